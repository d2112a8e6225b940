// Measurement set-up exports. Until their operations are built they keep their final
// signatures and report on the console.
#include "exportguard.h"
#include "gorlan.h"

using namespace gorlan;

extern "C" {

int32_t SetAvgMode(int32_t)
{
    return notYet("SetAvgMode");
}
int32_t _SetAvgMode_VB_4(int32_t)
{
    return notYet("_SetAvgMode_VB@4");
}
double SetFrange(double *, double *)
{
    return notYet("SetFrange");
}
int32_t _SetFrange_VB_8(double *, double *)
{
    return notYet("_SetFrange_VB@8");
}
int32_t SetBSize(int32_t *)
{
    return notYet("SetBSize");
}
int32_t _SetBSize_VB_4(int32_t *)
{
    return notYet("_SetBSize_VB@4");
}
int32_t SetChannel(int16_t, double *, double, int16_t, double, int16_t, int32_t)
{
    return notYet("SetChannel");
}
int32_t _SetChannel_VB_36(int16_t, double *, double, int16_t, double, int16_t, int32_t)
{
    return notYet("_SetChannel_VB@36");
}
int32_t SetTrig(int16_t, double, int16_t, int32_t)
{
    return notYet("SetTrig");
}
int32_t _SetTrig_VB_20(int16_t, double, int16_t, int32_t)
{
    return notYet("_SetTrig_VB@20");
}
int32_t SetDataType(int32_t, int32_t *)
{
    return notYet("SetDataType");
}
int32_t _SetDataType_VB_8(int32_t, int32_t *)
{
    return notYet("_SetDataType_VB@8");
}
int32_t SelectBank(int32_t, int32_t)
{
    return notYet("SelectBank");
}
int32_t _SelectBank_VB_8(int32_t, int32_t)
{
    return notYet("_SelectBank_VB@8");
}
int32_t setscp(int16_t *)
{
    return notYet("setscp");
}
int32_t _setscp_VB_4(int16_t *)
{
    return notYet("_setscp_VB@4");
}
int32_t SetCurrentChannel(int32_t, int32_t, int32_t)
{
    return notYet("SetCurrentChannel");
}
int32_t SetSineWave(double *, double *)
{
    return notYet("SetSineWave");
}
int32_t SetRandomWave(double *)
{
    return notYet("SetRandomWave");
}
double get_actual_fsv(int32_t, double *, double *)
{
    return notYet("get_actual_fsv");
}

} // extern "C"
