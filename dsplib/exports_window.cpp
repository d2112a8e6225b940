// Window exports. Until their operations are built they keep their final
// signatures and report on the console.
#include "exportguard.h"
#include "gorlan.h"

using namespace gorlan;

extern "C" {

int32_t calc_window(int32_t, float, int32_t, int32_t, int32_t, float, float *, int32_t)
{
    return notYet("calc_window");
}
int32_t loadw(int32_t, int32_t, double, int32_t, int32_t, int32_t, int32_t, int32_t)
{
    return notYet("loadw");
}
int32_t _loadw_VB_36(int32_t, int32_t, double, int32_t, int32_t, int32_t, int32_t, int32_t)
{
    return notYet("_loadw_VB@36");
}

} // extern "C"
