// Built when the kernel layer is not part of the build: no card can be opened,
// so every caller sees the absent-card behaviour.
#include "d32util.h"

extern "C" {

D32Handle D32Open(const char *, uint32_t)
{
    return 0;
}
void D32Close(D32Handle) {}
uint32_t D32ReadWord(D32Handle, uint32_t)
{
    return 0xFFFFFFFFu;
}
int32_t D32WriteWord(D32Handle, uint32_t, uint32_t)
{
    return 0;
}
int32_t D32ReadBlock(D32Handle, uint32_t, uint32_t count, uint32_t *dst)
{
    for (uint32_t i = 0; dst && i < count; ++i)
        dst[i] = 0xFFFFFFFFu;
    return 0;
}
int32_t D32WriteBlock(D32Handle, uint32_t, uint32_t, const uint32_t *)
{
    return 0;
}
int32_t D32IoControl(D32Handle, uint32_t, uint32_t *)
{
    return 0;
}
int32_t D32Halt(D32Handle)
{
    return 0;
}
int32_t D32Start(D32Handle, uint32_t)
{
    return 0;
}
}
