// Start-up, card link and mailbox exports.
#include "boot.h"
#include "cardlink.h"
#include "exportguard.h"
#include "gorlan.h"
#include "mailbox.h"
#include "thistshm.h"

using namespace gorlan;

extern "C" {

// An exception comes back as ImgNoMemory, a value callers already handle as an image status.
int32_t Init32(void)
{
    return guarded<int32_t>("Init32", ImgNoMemory, [] { return Init32Body(); });
}

int32_t Init32_8ch(void)
{
    return guarded<int32_t>("Init32_8ch", ImgNoMemory, [] { return Init32_8chBody(); });
}

int32_t HaltAndRerunFrontEnd(void)
{
    return guarded<int32_t>("HaltAndRerunFrontEnd", 0, [] {
        // In replay mode the card is left alone and the result is still 0.
        if (!replayMode()) {
            DspHalt();
            DspRun();
        }
        return 0;
    });
}

int32_t CallDo32(int32_t code)
{
    return guarded<int32_t>("CallDo32", MbNotTaken, [code] { return callDo32(code, false); });
}

// Differs from CallDo32 in the flag it passes and in the console label, whose "@4" an identifier
// cannot hold.
int32_t _CallDo32_VB_4(int32_t code)
{
    return guarded<int32_t>("_CallDo32_VB@4", MbNotTaken, [code] { return callDo32(code, true); });
}

int32_t GetDo32Status(void)
{
    return guarded<int32_t>("GetDo32Status", 0, [] { return getDo32Status(); });
}

} // extern "C"
