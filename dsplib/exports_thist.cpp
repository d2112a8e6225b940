// Time-history recording and replay exports. Until their operations are built they keep their final
// signatures and report on the console.
#include "exportguard.h"
#include "gorlan.h"

using namespace gorlan;

extern "C" {

// The parameters have no names because the body uses none of them: nothing is read through the
// pointers, and output arguments keep whatever the caller had put there.
int32_t StartThist(int32_t *, char *, int32_t *, float *, int32_t *)
{
    return notYet("StartThist");
}
// The 20 counts five arguments of four bytes each on a 32-bit stack. The reported text keeps the
// classic '@', while the symbol itself has to use an underscore.
int32_t _StartThist_VB_20(int32_t *, char *, int32_t *, float *, int32_t *)
{
    return notYet("_StartThist_VB@20");
}
int32_t ThistStatus(int32_t *, int32_t *, ThistRecordInfo *, float *, int16_t *)
{
    return notYet("ThistStatus");
}
int32_t _ThistStatus_VB_20(int32_t *, int32_t *, ThistRecordInfo *, float *, int16_t *)
{
    return notYet("_ThistStatus_VB@20");
}
int32_t ThistData(int32_t *, float *)
{
    return notYet("ThistData");
}
int32_t _ThistData_VB_8(int32_t *, float *)
{
    return notYet("_ThistData_VB@8");
}
// Being void, this drops the value of notYet, so the console report is the only sign a caller
// gets.
void ThistFree(void)
{
    notYet("ThistFree");
}
void _ThistFree_VB_0(void)
{
    notYet("_ThistFree_VB@0");
}
int32_t OpenThist(int32_t *, char *, int32_t *, int32_t *, int32_t *, char *)
{
    return notYet("OpenThist");
}
int32_t _OpenThist_VB_24(int32_t *, char *, int32_t *, int32_t *, int32_t *, char *)
{
    return notYet("_OpenThist_VB@24");
}
int32_t ReadThist(int32_t *, int32_t *, int32_t *, float *, int32_t *)
{
    return notYet("ReadThist");
}
int32_t _ReadThist_VB_20(int32_t *, int32_t *, int32_t *, float *, int32_t *)
{
    return notYet("_ReadThist_VB@20");
}
int32_t CloseThist(void)
{
    return notYet("CloseThist");
}
int32_t GetThist(int32_t *, int32_t *, int32_t *, int32_t *, int32_t *, char *)
{
    return notYet("GetThist");
}
int32_t _GetThist_VB_24(int32_t *, int32_t *, int32_t *, int32_t *, int32_t *, char *)
{
    return notYet("_GetThist_VB@24");
}
// Takes the same six pointers as _GetThist_VB_24, hence 6 x 4 = 24, but has no plain form beside
// it.
int32_t _SetThist_VB_24(int32_t *, int32_t *, int32_t *, int32_t *, int32_t *, char *)
{
    return notYet("_SetThist_VB@24");
}
int32_t Get_Thist_Analset(int32_t *, int32_t *)
{
    return notYet("Get_Thist_Analset");
}
int32_t _Get_Thist_Analset_VB_8(int32_t *, int32_t *)
{
    return notYet("_Get_Thist_Analset_VB@8");
}

} // extern "C"
