/*
 * Gives the rest of the library word, block and control access to one card through a replaceable
 * table of driver functions. A single shared handle is opened by the first access that finds it
 * zero, and closing sets it back to zero, so callers need no explicit open. On top of that access
 * sits a protocol in DSP memory: a command frame goes into the mailbox, the flag word is polled,
 * and reading the message clears its flag for the next one. The calibration transfers combine all
 * three steps.
 */
#include "cardlink.h"

#include <bit>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include "dspmap/dspmap.h"

namespace gorlan
{

namespace
{

// The entries are matched by position, so their order must follow the fields of D32Api.
const D32Api kReal = {D32Open,       D32Close,     D32ReadWord, D32WriteWord, D32ReadBlock,
                      D32WriteBlock, D32IoControl, D32Halt,     D32Start};
std::atomic<const D32Api *> g_api{&kReal};
// The library takes no locks: its callers must not use the card from two
// threads at once (the recorder thread owns it while a recording runs).
std::atomic<D32Handle> g_card{0};
// Sums the milliseconds asked of dspSleep, not the time that really passed.
std::atomic<int64_t> g_requestedSleep{0};

const char kDevice[] = "dsp0a";

} // namespace

const D32Api &realD32Api()
{
    return kReal;
}
void setD32Api(const D32Api *api)
{
    g_api.store(api ? api : &kReal);
    // A handle belongs to the table that opened it, so it is forgotten here without a close, and
    // the next access opens the card through the new table.
    g_card.store(0);
}
const D32Api &d32()
{
    return *g_api.load();
}

int64_t steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void dspSleep(int64_t ms)
{
    if (ms <= 0)
        return;
    g_requestedSleep.fetch_add(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
int64_t requestedSleepMs()
{
    return g_requestedSleep.load();
}
void resetRequestedSleep()
{
    g_requestedSleep.store(0);
}

void consoleLine(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stdout, fmt, ap);
    va_end(ap);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

D32Handle cardHandle()
{
    return g_card.load();
}

void lazyOpen()
{
    // Zero stands for "not open", so an open that yields 0 is tried again by the next access.
    if (g_card.load() == 0)
        g_card.store(d32().open(kDevice, 0));
}

void DspClose()
{
    lazyOpen();
    d32().close(g_card.load());
    g_card.store(0);
}

uint32_t DspReadWord(uint32_t address)
{
    lazyOpen();
    return d32().readWord(g_card.load(), address);
}

void DspWriteWord(uint32_t address, uint32_t value)
{
    lazyOpen();
    d32().writeWord(g_card.load(), address, value);
}

void DspWriteFloat(uint32_t address, float value)
{
    // The bit pattern is sent, not a converted number: 1.0f goes out as 0x3F800000.
    DspWriteWord(address, std::bit_cast<uint32_t>(value));
}
float DspReadFloat(uint32_t address)
{
    return std::bit_cast<float>(DspReadWord(address));
}

uint32_t DspPollFlag(uint32_t *flag)
{
    uint32_t f = DspReadWord(dspmap::kFlagWord);
    if (flag)
        *flag = f;
    return f;
}

uint32_t DspReadMessage(uint32_t *message)
{
    // The message is taken before its flag is cleared, so one posted after the clearing cannot
    // replace it. The other flag bits are written back as read. With no message pending, the word
    // is returned as it stands.
    uint32_t m = DspReadWord(dspmap::kMessageWord);
    if (message)
        *message = m;
    uint32_t f = DspReadWord(dspmap::kFlagWord);
    DspWriteWord(dspmap::kFlagWord, f & ~dspmap::kFlagMessage);
    return m;
}

void DspHalt()
{
    lazyOpen();
    // Programming voltage to 12 V before the hold, as the card has always been
    // halted; it stays there after the halt.
    uint32_t words[2] = {D32_SEL_PCCARD_VPP, 12};
    d32().ioControl(g_card.load(), D32_IOCTL_DSP_SET_CONTROL, words);
    d32().halt(g_card.load());
}

void DspRun()
{
    lazyOpen();
    dspSleep(1);
    // Halting first makes this a restart from kProgramEntry even when the program is already
    // running. One call sleeps at least 258 ms in total.
    d32().halt(g_card.load());
    dspSleep(1);
    d32().start(g_card.load(), dspmap::kProgramEntry);
    // The DSP program initialises itself within this pause.
    dspSleep(256);
}

int32_t DspWriteWords(const uint32_t *src, uint32_t address, uint32_t count)
{
    lazyOpen();
    return d32().writeBlock(g_card.load(), address, count, src);
}

void DspReadWords(uint32_t *dst, uint32_t address, uint32_t count)
{
    lazyOpen();
    d32().readBlock(g_card.load(), address, count, dst);
}

void DspCommand(uint32_t code, int32_t *status)
{
    using namespace dspmap;
    const uint32_t frame0[5] = {0, 0, 0, code, 0};
    DspWriteWords(frame0, kMailbox, 5);

    uint32_t mb[kMailboxWords];
    int64_t t0 = steadyMs();
    int64_t t = steadyMs();
    dspSleep(32);
    DspReadWords(mb, kMailbox, kMailboxWords);
    // t is taken before each sleep, so the limit of 1 ms allows about one more look: the first
    // read comes after 32 ms, t then becomes at least t0 + 32, and the read after the second sleep
    // is the last.
    while (mb[MbAnswer] == 0 && t < t0 + 1) {
        t = steadyMs();
        dspSleep(32);
        DspReadWords(mb, kMailbox, kMailboxWords);
    }

    // Later tests override earlier ones: a wrong command code outranks a missing completion, and
    // all ones outranks both.
    int32_t s = MbNotTaken;
    if (mb[MbAnswer] != 0) {
        s = MbCarriedOut;
        if (mb[MbCompletion] != 1)
            s = MbNotCompleted;
        if (mb[MbCommand] != code)
            s = MbOtherCode;
    }
    if ((mb[MbCommand] & mb[MbAnswer] & mb[MbRate]) == 0xFFFFFFFFu)
        s = MbAllOnes;
    // The boot word is read only after a failure; if its mark is absent, MbNoProgram replaces the
    // more specific status.
    if (s != MbCarriedOut && s != MbAllOnes) {
        if (DspReadWord(kBootWord) != kBootMark)
            s = MbNoProgram;
    }
    if (status)
        *status = s;
}

uint32_t DspWaitDone(uint32_t *message, int64_t timeoutMs)
{
    using namespace dspmap;
    int64_t deadline = steadyMs() + timeoutMs;
    // The flag is looked at before the deadline, so even a timeout of 0 polls once. kFlagEndWait
    // also ends the wait, and the result is then whatever the message word holds.
    uint32_t f = DspPollFlag();
    while ((f & (kFlagMessage | kFlagEndWait)) == 0) {
        if (steadyMs() >= deadline) {
            consoleLine("DspWaitDone: no message from the DSP program within %lld ms", (long long)timeoutMs);
            if (message)
                *message = kWaitTimedOut;
            return kWaitTimedOut;
        }
        dspSleep(2);
        f = DspPollFlag();
    }
    return DspReadMessage(message);
}

namespace
{

// Polls the flag word every millisecond until a message is posted; false when
// none came within limitMs.
bool waitMessageFlag(int64_t limitMs)
{
    int64_t deadline = steadyMs() + limitMs;
    while ((DspPollFlag() & dspmap::kFlagMessage) == 0) {
        if (steadyMs() >= deadline)
            return false;
        dspSleep(1);
    }
    return true;
}

} // namespace

uint32_t ReadCalibration(uint32_t *buffer)
{
    using namespace dspmap;
    // Reading and writing share CmdCalibration; this control word selects the direction, so it
    // must be set before the command.
    DspWriteWord(kEepromControl, kEepromRead);
    int32_t status = 0;
    DspCommand(CmdCalibration, &status);
    dspSleep(512);
    // The outcome rests on the message alone; the status from DspCommand is not examined. On a
    // timeout the buffer is left untouched.
    if (!waitMessageFlag(kCalReadPollMs)) {
        consoleLine("ReadCalibration: the DSP program did not answer within %lld ms",
                    (long long)kCalReadPollMs);
        return kWaitTimedOut;
    }
    uint32_t message = DspReadMessage();
    DspReadWords(buffer, kCalibrationBlock, kCalibrationWords);
    dspSleep(5);
    return message;
}

uint32_t WriteCalibration(const uint32_t *buffer)
{
    using namespace dspmap;
    DspWriteWord(kEepromControl, kEepromWrite);
    // The block must be in DSP memory before the command starts the program working on it.
    DspWriteWords(buffer, kCalibrationBlock, kCalibrationWords);
    int32_t status = 0;
    DspCommand(CmdCalibration, &status);
    dspSleep(2048);
    if (!waitMessageFlag(kCalWritePollMs)) {
        consoleLine("WriteCalibration: the DSP program did not answer within %lld ms",
                    (long long)kCalWritePollMs);
        return kWaitTimedOut;
    }
    uint32_t message = DspReadMessage();
    dspSleep(5);
    return message;
}

uint8_t CalChecksum(const uint8_t *bytes)
{
    return dspmap::cal::checksum(bytes, 16);
}

} // namespace gorlan
