// fenrow2k: the analog and waveform output.
#include "fenrow2k.h"

namespace fenrow2k {

// Not served yet: analog output never becomes ready.
void dacSetMode(OpenContext *, IoctlParams &p)
{
    p.setErrorCode(128);
}

void dacWriteImmediate(OpenContext *, Request *, IoctlParams &p)
{
    p.setErrorCode(128);
}

void dacConfigure(OpenContext *, Request *, IoctlParams &p)
{
    p.setErrorCode(128);
}

void dacStart(OpenContext *, Request *, IoctlParams &p)
{
    p.setErrorCode(128);
}

void dacStop(OpenContext *, IoctlParams &p)
{
    p.setErrorCode(128);
}

void dacArm(OpenContext *, IoctlParams &p)
{
    p.setErrorCode(128);
}

void dacDisarmRequest(OpenContext *, IoctlParams &p)
{
    p.setErrorCode(128);
}

void dacSoftTrig(OpenContext *, IoctlParams &p)
{
    p.setErrorCode(128);
}

void dacTransferStatus(OpenContext *, IoctlParams &p)
{
    p.setErrorCode(128);
}

} // namespace fenrow2k
