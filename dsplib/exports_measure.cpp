// Averaged measurement and data-read exports. A measurement runs from
// StartMAV32C (or Arm) until the DSP program posts its data; each status poll
// reads and acknowledges at most one message (plus the ones it drains). Every
// wait is bounded, and a wait that gives up never hands out data: the poll
// says "nothing new" and the data reads give zeros.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "dspmap/dspmap.h"
#include "exportguard.h"
#include "gorlan.h"
#include "measure_replay.h"
#include "thistshm.h"

using namespace gorlan;
using namespace dspmap;

namespace
{

// What a status poll returns; only 0 means that the spectra were read.
constexpr int32_t kPollNothing = 4, kPollTriggered = 3, kPollArmed = 2, kPollData = 0;
// Caps block sizes that come from the card or the caller, and so the length of the reads based on
// them.
constexpr int32_t kMaxBlock = 65536;
constexpr int64_t kArmLimitMs = 30000;

// Host copies kept between calls.
std::atomic<int32_t> g_hostAvgMode{0};
// Empty polls made by the twin since the last start of either kind.
std::atomic<int32_t> g_emptyPolls{0};

static_assert(sizeof(float) == sizeof(uint32_t));

// A null destination or a count of zero or less reads nothing, so callers can pass optional arrays
// straight through.
void readFloats(float *dst, uint32_t address, int32_t count)
{
    if (dst && count > 0)
        DspReadWords(reinterpret_cast<uint32_t *>(dst), address, uint32_t(count));
}

void zeroFloats(float *dst, int32_t count)
{
    if (dst && count > 0)
        std::fill(dst, dst + count, 0.0f);
}

// The block size the card works with, as far as a read may trust it.
int32_t cardBlockSize()
{
    // The word is taken as signed, so 0xFFFFFFFF becomes -1 and is clamped to 0, which makes the
    // following read empty.
    return std::clamp(int32_t(DspReadWord(kBlockSize)), 0, kMaxBlock);
}

// a goes into the low half and b into the high half. The narrowing to 16 bits keeps a negative a
// out of b's half: (1, -1) gives 0xFFFF0001.
uint32_t pairOf(int32_t a, int32_t b)
{
    return uint32_t(uint16_t(int16_t(a))) | uint32_t(uint16_t(int16_t(b))) << 16;
}

// Starts an averaged measurement and returns the average count. A count of 0, or a null pointer,
// is answered with the card's count of averages done. The twin goes to the card even in replay
// mode.
int32_t startMav(int32_t *averages, bool twin)
{
    g_emptyPolls = 0;
    if (!twin && replayMode())
        return 0;
    // The mode is noted at the start because the polls choose their scaling by it; a mode set
    // later does not alter this measurement's scale.
    g_hostAvgMode = int32_t(DspReadWord(kAvgMode));
    int32_t value = averages ? *averages : 0;
    DspWriteWord(kAvgRequested, uint32_t(value));
    if (value == 0) {
        value = int32_t(DspReadWord(kAvgDone));
        if (averages)
            *averages = value;
    }
    int32_t status = 0;
    DspCommand(CmdMeasureAverage, &status);
    return value;
}

// One poll: without a message it sleeps briefly and reports nothing; otherwise the message code
// decides between a progress value and reading the spectra.
int32_t mavgStatus(bool twin, int32_t *blockSize, int32_t *averagesDone, float *autoA, float *autoB, float *cross)
{
    if (!twin && replayMode())
        return replayPoll(blockSize, averagesDone, autoA, autoB, cross);

    if ((DspPollFlag() & kFlagMessage) == 0) {
        if (twin) {
            // The longer sleep slows a caller that polls in a tight loop, and the count is what
            // _GetMAVGStub_VB_4 hands out.
            dspSleep(32);
            ++g_emptyPolls;
        } else {
            dspSleep(2);
        }
        return kPollNothing;
    }
    uint32_t message = DspReadMessage();
    uint32_t avg = messageAverages(message);
    // A message that carries no count falls back to the card's counter, which may be 0 as well;
    // the scale below allows for that.
    if (avg == 0)
        avg = DspReadWord(kAvgDone);
    // Stored for every message, including those that bring no data.
    if (averagesDone)
        *averagesDone = int32_t(avg);

    switch (messageCode(message)) {
    case 2:
    case 6:
        return kPollTriggered;
    case 4:
        return kPollArmed;
    case 1:
    case 3:
    case 5:
    case 7:
        // Odd codes have two more messages read off before the wait, whereas code 8 goes straight
        // to it.
        DspReadMessage();
        DspReadMessage();
        break;
    case 8:
        break;
    default:
        return kPollNothing;
    }

    // No averages reported: the spectra stay unscaled rather than infinite.
    const float scale = (g_hostAvgMode.load() == 1 || avg == 0) ? 1.0f : 1.0f / float(avg);
    // After a timeout the spectra stay as the caller had them, though averagesDone has already
    // been updated.
    if (DspWaitDone(nullptr, kMeasurementWaitMs) == kWaitTimedOut)
        return kPollNothing;
    // Half the block size is the number of lines. A size of 2048 gives 1024: autoA at byte 0,
    // autoB at 4096 and cross at 8192 with 2048 floats.
    const int32_t l = blockSize ? std::clamp(*blockSize / 2, 0, kMaxBlock / 2) : 0;
    readFloats(autoA, kResultBuffer, l);
    readFloats(autoB, kResultBuffer + 4 * uint32_t(l), l);
    readFloats(cross, kResultBuffer + 8 * uint32_t(l), 2 * l);
    // In modes other than 1 the values are divided by the average count, so 4 averages give a
    // factor of 0.25.
    if (scale != 1.0f) {
        for (float *a : {autoA, autoB})
            if (a)
                for (int32_t i = 0; i < l; ++i)
                    a[i] *= scale;
        if (cross)
            for (int32_t i = 0; i < 2 * l; ++i)
                cross[i] *= scale;
    }
    return kPollData;
}

// A measurement's result read after its two messages; zeros when they never came.
bool measureAndWait()
{
    int32_t status = 0;
    DspCommand(CmdMeasureAverage, &status);
    // The second wait starts only if the first was answered, so a silent program costs one timeout
    // rather than two.
    return DspWaitDone(nullptr, kMeasurementWaitMs) != kWaitTimedOut &&
           DspWaitDone(nullptr, kMeasurementWaitMs) != kWaitTimedOut;
}

// Borrows the card's current pair: both halves are set to the channel for one measurement, and the
// saved word is put back whether or not the result arrived.
int32_t getAuto(int32_t channel, float *out, bool twin)
{
    if (!twin && replayMode())
        return replayAuto(channel, out);
    const int32_t n = cardBlockSize();
    const uint32_t saved = DspReadWord(kCurrentPair);
    DspWriteWord(kCurrentPair, pairOf(channel, channel));
    if (measureAndWait())
        readFloats(out, kResultBuffer, n / 2);
    else
        zeroFloats(out, n / 2);
    DspWriteWord(kCurrentPair, saved);
    return 0;
}

int32_t getSyx(int32_t pair, float *out, bool twin)
{
    if (!twin && replayMode())
        return replaySyx(pair, out);
    const int32_t n = cardBlockSize();
    const uint32_t saved = DspReadWord(kCrossPair);
    DspWriteWord(kCrossPair, uint32_t(pair));
    // The cross spectrum follows two auto spectra of n/2 floats each: with n = 2048 it starts at
    // byte 8192, the same place the status poll reads it from.
    if (measureAndWait())
        readFloats(out, kResultBuffer + 4 * uint32_t(n), n);
    else
        zeroFloats(out, n);
    DspWriteWord(kCrossPair, saved);
    return 0;
}

int32_t overloadWord()
{
    if (replayMode())
        return 0;
    return int32_t(DspReadWord(kOverloadFlags));
}

// One time block of a channel into data; zeros when the program never answered.
void timeBlock(uint32_t code, int32_t channel, float *data, int32_t count, int waits)
{
    // The pair in force is saved first, since the block is taken with the channel in both halves
    // and the caller's choice must survive it.
    const uint32_t saved = DspReadWord(kCurrentPair);
    DspWriteWord(kCurrentPair, pairOf(channel, channel));
    int32_t status = 0;
    DspCommand(code, &status);
    bool answered = true;
    // The loop ends at the first timeout, and one missing answer is enough to give zeros.
    for (int i = 0; i < waits && answered; ++i)
        answered = DspWaitDone() != kWaitTimedOut;
    if (answered)
        readFloats(data, kResultBuffer, count);
    else
        zeroFloats(data, count);
    DspWriteWord(kCurrentPair, saved);
}

int32_t getFloatArr(int32_t channel, float *data, int32_t count)
{
    timeBlock(CmdTimeBlock, channel, data, count, 1);
    // Read after the block, so the flags are those on the card once the data has been fetched.
    return overloadWord();
}

// Fetches a single sample, yet runs a whole time block on each call. The index counts floats, so
// index 3 is read 12 bytes into the result buffer; a timeout gives 0.
float getFloatExcel(int32_t channel, int32_t index)
{
    const uint32_t saved = DspReadWord(kCurrentPair);
    DspWriteWord(kCurrentPair, pairOf(channel, channel));
    int32_t status = 0;
    DspCommand(CmdTimeBlock, &status);
    float v = 0.0f;
    if (DspWaitDone() != kWaitTimedOut && DspWaitDone() != kWaitTimedOut)
        v = std::bit_cast<float>(DspReadWord(kResultBuffer + 4 * uint32_t(index)));
    DspWriteWord(kCurrentPair, saved);
    return v;
}

// In place of a key that aborts the wait, a bound: after it the program is
// restarted exactly as an abort does.
int32_t arm()
{
    int32_t status = 0;
    DspCommand(CmdArm, &status);
    // One deadline covers the whole call: messages that do not end the wait do not extend it.
    const int64_t deadline = steadyMs() + kArmLimitMs;
    for (;;) {
        while ((DspPollFlag() & kFlagMessage) == 0) {
            if (steadyMs() >= deadline) {
                consoleLine("Arm: no measurement within %lld ms", (long long)kArmLimitMs);
                DspHalt();
                DspRun();
                return 1;
            }
            dspSleep(1);
        }
        // Only the low three bits count. Odd codes end the wait, while 8 becomes 0 and, like the
        // other even codes, is read and passed over.
        const uint32_t code = DspReadMessage() & 7u;
        if (code % 2 == 1) {
            DspReadMessage();
            DspReadMessage();
            DspWaitDone();
            return 0;
        }
    }
}

int32_t doubleHammer(int32_t end, int32_t start, float upper, float lower, int32_t count, int32_t type, float *data)
{
    // Type 1 sends command 21 and type 2 sends 22; any other type takes a plain time block.
    const uint32_t code = (type == 1 || type == 2) ? uint32_t(20 + type) : uint32_t(CmdTimeBlock);
    int32_t status = 0;
    DspCommand(code, &status);
    if (DspWaitDone() == kWaitTimedOut) {
        zeroFloats(data, count);
        return 0;
    }
    // Tested after the command, so the block is taken even when there is nowhere to put it.
    if (!data || count <= 0)
        return 0;
    readFloats(data, kResultBuffer, count);
    // Samples strictly between start and end are ignored. With start 10 and end 50, samples 11 to
    // 49 may have any value, while 10 and 50 are tested; reaching a limit exactly counts as a hit.
    for (int32_t i = 0; i < count; ++i)
        if ((i <= start || i >= end) && (data[i] <= lower || data[i] >= upper))
            return 1;
    return 0;
}

} // namespace

extern "C" {

int32_t StartMAV32C(int32_t *averages)
{
    return guarded("StartMAV32C", 0, [&] { return startMav(averages, false); });
}
int32_t _StartMAV32C_VB_4(int32_t *averages)
{
    return guarded("_StartMAV32C_VB@4", 0, [&] { return startMav(averages, true); });
}

int32_t GetMAVGStatus(int32_t *blockSize, int32_t *averagesDone, float *autoA, float *autoB, float *cross)
{
    return guarded("GetMAVGStatus", kPollNothing,
                   [&] { return mavgStatus(false, blockSize, averagesDone, autoA, autoB, cross); });
}
int32_t _GetMAVGStatus_VB_20(int32_t *blockSize, int32_t *averagesDone, float *autoA, float *autoB, float *cross)
{
    return guarded("_GetMAVGStatus_VB@20", kPollNothing,
                   [&] { return mavgStatus(true, blockSize, averagesDone, autoA, autoB, cross); });
}
// The argument has no effect, and reading the count does not reset it.
int32_t _GetMAVGStub_VB_4(int32_t)
{
    return g_emptyPolls.load();
}

int32_t GetAuto(int32_t channel, float *autoSpectrum)
{
    return guarded("GetAuto", 0, [&] { return getAuto(channel, autoSpectrum, false); });
}
int32_t _GetAuto_VB_8(int32_t channel, float *autoSpectrum)
{
    return guarded("_GetAuto_VB@8", 0, [&] { return getAuto(channel, autoSpectrum, true); });
}

int32_t GetSyx(int32_t pair, float *cross)
{
    return guarded("GetSyx", 0, [&] { return getSyx(pair, cross, false); });
}
int32_t _GetSyx_VB_8(int32_t pair, float *cross)
{
    return guarded("_GetSyx_VB@8", 0, [&] { return getSyx(pair, cross, true); });
}

int32_t GetFloatArr(int32_t channel, float *data, int32_t count, float)
{
    return guarded("GetFloatArr", 0, [&] {
        // Replay is decided here and not in the helper, because the twin calls the helper directly
        // and goes to the card.
        if (replayMode())
            return replayFloatArr(channel, data, count);
        return getFloatArr(channel, data, count);
    });
}
int32_t _GetFloatArr_VB_16(int32_t channel, float *data, int32_t count, int32_t *overloads)
{
    return guarded("_GetFloatArr_VB@16", 0, [&] {
        const int32_t r = getFloatArr(channel, data, count);
        if (overloads)
            *overloads = r;
        return r;
    });
}

float GetFloatExcel(int32_t channel, int32_t index)
{
    return guarded("GetFloatExcel", 0.0f, [&] { return getFloatExcel(channel, index); });
}

int32_t Getoverloads(void)
{
    return guarded("Getoverloads", 0, [&] { return overloadWord(); });
}

// An exception gives 1, the same answer as a wait that ran out.
int32_t Arm(void)
{
    return guarded("Arm", 1, [&] { return arm(); });
}

// The end of the window comes before its start in the argument list, and the helper keeps that
// order.
int32_t IsDoubleHammerFound(int32_t windowEnd, int32_t windowStart, float upper, float lower, int32_t count,
                            int32_t type, float *data)
{
    return guarded("IsDoubleHammerFound", 0,
                   [&] { return doubleHammer(windowEnd, windowStart, upper, lower, count, type, data); });
}

} // extern "C"
