/*
 * Sends raw command codes to the DSP card and fetches its message, with one shared atomic
 * remembering the last plain command; replay mode bypasses the card.
 */
#include "mailbox.h"

#include <atomic>

#include "cardlink.h"
#include "dspmap/dspmap.h"
#include "thistshm.h"

namespace gorlan
{

namespace
{
std::atomic<int32_t> g_lastRaw{0};
}

int32_t lastRawCommand()
{
    return g_lastRaw.load();
}

int32_t callDo32(int32_t code, bool twin)
{
    if (replayMode())
        return 1;
    if (!twin)
        g_lastRaw.store(code);
    if (code == -1) {
        DspRun();
        dspSleep(twin ? 256 : 100);
        return int32_t(DspWaitDone());
    }
    // Preset so that the result is MbNotTaken unless DspCommand stores another status.
    int32_t status = MbNotTaken;
    DspCommand(uint32_t(code), &status);
    return status;
}

int32_t getDo32Status()
{
    if (replayMode())
        return 1;
    // Read before the possible DspClose below, while the link is still open.
    uint32_t message = DspReadMessage();
    if (g_lastRaw.load() == int32_t(dspmap::CmdRaw36))
        DspClose();
    return int32_t(message);
}

} // namespace gorlan
