// Averaged measurement and data-read exports. Until their operations are built they keep their final
// signatures and report on the console.
#include "exportguard.h"
#include "gorlan.h"

using namespace gorlan;

extern "C" {

int32_t StartMAV32C(int32_t *)
{
    return notYet("StartMAV32C");
}
int32_t _StartMAV32C_VB_4(int32_t *)
{
    return notYet("_StartMAV32C_VB@4");
}
int32_t GetMAVGStatus(int32_t *, int32_t *, float *, float *, float *)
{
    return notYet("GetMAVGStatus");
}
int32_t _GetMAVGStatus_VB_20(int32_t *, int32_t *, float *, float *, float *)
{
    return notYet("_GetMAVGStatus_VB@20");
}
int32_t _GetMAVGStub_VB_4(int32_t)
{
    return notYet("_GetMAVGStub_VB@4");
}
int32_t GetAuto(int32_t, float *)
{
    return notYet("GetAuto");
}
int32_t _GetAuto_VB_8(int32_t, float *)
{
    return notYet("_GetAuto_VB@8");
}
int32_t GetSyx(int32_t, float *)
{
    return notYet("GetSyx");
}
int32_t _GetSyx_VB_8(int32_t, float *)
{
    return notYet("_GetSyx_VB@8");
}
int32_t GetFloatArr(int32_t, float *, int32_t, float)
{
    return notYet("GetFloatArr");
}
int32_t _GetFloatArr_VB_16(int32_t, float *, int32_t, int32_t *)
{
    return notYet("_GetFloatArr_VB@16");
}
float GetFloatExcel(int32_t, int32_t)
{
    return float(notYet("GetFloatExcel"));
}
int32_t Getoverloads(void)
{
    return notYet("Getoverloads");
}
int32_t Arm(void)
{
    return notYet("Arm");
}
int32_t IsDoubleHammerFound(int32_t, int32_t, float, float, int32_t, int32_t, float *)
{
    return notYet("IsDoubleHammerFound");
}

} // extern "C"
