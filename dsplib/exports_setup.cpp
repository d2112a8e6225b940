// Measurement set-up exports: the caller's values become parameter-block words,
// often with some arithmetic of their own, and the DSP program hears of them by a
// command or a restart. None of them reports a card failure.
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

#include "dspmap/dspmap.h"
#include "exportguard.h"
#include "gorlan.h"
#include "gorlan_math.h"
#include "setup.h"
#include "thistshm.h"

using namespace gorlan;
using namespace dspmap;

namespace gorlan
{

namespace
{

// Scales 16-bit counts so that 32767 becomes 1.0.
constexpr float kCountScale = 1.0f / 32767.0f;
// The floor also keeps the divisor in gainFor positive after its small subtraction: 0.001 leaves
// 0.00099.
constexpr float kMinFullScale = 0.001f;

// Each number is cut to 16 bits, so a negative low half does not spill into the high one: (2, -1)
// gives 0xFFFF0002.
uint32_t pairWord(int32_t low, int32_t high)
{
    return (uint32_t(uint16_t(int16_t(low)))) | (uint32_t(uint16_t(int16_t(high))) << 16);
}

// The decade a channel's configuration word has set (its two range bits).
int decadeOf(uint32_t word, int channel)
{
    // Entries 1 and 2 of the mask table stand for 1 and 2, so both bits set mean decade 3. Odd and
    // even channels have separate masks because two of them share one word.
    const uint32_t *bitsFor = isOddChannel(channel) ? kOddRangeBits : kEvenRangeBits;
    return ((word & bitsFor[1]) ? 1 : 0) | ((word & bitsFor[2]) ? 2 : 0);
}

float levelAt(const uint8_t *cal, int group, int channelIndex)
{
    float v;
    // Copied bytewise, since a float inside a byte array need not be aligned.
    std::memcpy(&v, cal + cal::levelGroup(size_t(group)) + 4 * size_t(channelIndex), 4);
    return v;
}

void setLevel(uint8_t *cal, int group, int channelIndex, float v)
{
    // Changes the caller's byte copy only; the card's calibration block is not written.
    std::memcpy(cal + cal::levelGroup(size_t(group)) + 4 * size_t(channelIndex), &v, 4);
}

bool levelGroupValid(const uint8_t *cal, int group)
{
    return cal[cal::kValidMark] != 0 &&
           cal[cal::levelCheck(size_t(group))] == cal::checksum(cal + cal::levelGroup(size_t(group)), 16);
}

} // namespace

// Truncates towards zero, so 3.9 gives 3. The bounds are compared before the cast because
// converting an out-of-range double to int32_t is undefined; a non-number gives lo.
int32_t clampedInt(double v, int32_t lo, int32_t hi)
{
    if (std::isnan(v))
        return lo;
    v = std::trunc(v);
    if (v <= double(lo))
        return lo;
    if (v >= double(hi))
        return hi;
    return int32_t(v);
}

Gain gainFor(float nominal, float fullScale, bool decadeAllowed)
{
    // Written as a negated comparison so that a non-number also takes the floor.
    if (!(fullScale >= kMinFullScale))
        fullScale = kMinFullScale;
    const float x = nominal * 1.4f / (fullScale - 0.00001f);
    const float lx = std::log10(x);
    Gain g;
    g.decade = decadeAllowed ? clampedInt(lx, 0, 3) : 0;
    g.step = clampedInt((lx - float(g.decade)) * 20.0f / 1.5f, 0, 15);
    const float db = (1.5f * float(g.step) + 20.0f * float(g.decade)) / 20.0f;
    g.reached = nominal * 1.4f / std::pow(10.0f, db);
    return g;
}

// 25 percent of 2048 gives 512. A negative percentage gives a negative count, and fractions are
// dropped.
int32_t pretriggerSamples(int16_t percent, int32_t blockSize)
{
    return clampedInt(double(percent) / 100.0 * double(blockSize), INT32_MIN, INT32_MAX);
}

int32_t ApplyAvgMode(int32_t mode)
{
    DspWriteWord(kAvgMode, uint32_t(mode));
    // Only mode 4 needs the program's help, with one command and two answers; for the other modes
    // the written word is enough.
    if (mode == 4) {
        int32_t status = 0;
        DspCommand(CmdAvgMode4, &status);
        DspWaitDone();
        DspWaitDone();
    }
    return 0;
}

// Sets the sampling for a wanted range and puts the range really obtained back into it. In replay
// mode only the ratio is kept and the range stays as given.
int32_t ApplyFrequencyRange(float *range, float *ratio)
{
    if (replayMode()) {
        thist().Ratio = *ratio;
        return 0;
    }
    const float inv = 1.0f / *ratio;
    float rate = *range / inv;
    if (rate > 64000.0f)
        rate = 64000.0f;
    // The floor is 15.625, which eight doublings raise to exactly 4000; this is why the loop below
    // can stop at 8.
    if (!(rate >= 4000.0f / 256.0f)) // also a non-number
        rate = 4000.0f / 256.0f;
    int k = 0;
    // Doubles the rate until the converter runs at 4000 or more. Range 300 with ratio 4 wants
    // 1200: k = 2 gives 4800 and a decimation of 4, and 4800 / 4 / 4 is 300 again.
    if (rate < 4000.0f)
        while (k < 8 && clampedInt(float(1 << k) * rate, 0, INT32_MAX) < 4000)
            ++k;
    const float pow2 = float(1 << k);
    // No decimation is written as 0, not as 1.
    DspWriteWord(kDecimation, k > 0 ? uint32_t(1u << k) : 0u);
    // The converter rate is a whole number, so the range handed back can be slightly below the one
    // asked for.
    const int32_t adc = clampedInt(pow2 * rate, 0, INT32_MAX);
    DspWriteWord(kAdcRate, uint32_t(adc));
    const float actual = float(adc) * inv / pow2;
    *range = actual;

    // The block size comes from the card, so the words suit the size set there at this moment.
    // Range 300, ratio 4 and 2048 samples give 300 * 4 / 2048, about 0.586, and 2048 / 4 = 512.
    const int32_t n = int32_t(DspReadWord(kBlockSize));
    const uint32_t words[4] = {0, std::bit_cast<uint32_t>(actual),
                               std::bit_cast<uint32_t>(actual * *ratio / float(n)),
                               uint32_t(clampedInt(float(n) / *ratio, INT32_MIN, INT32_MAX))};
    DspWriteWords(words, kAnalysisWords, 4);
    DspHalt();
    DspRun();
    DspWaitDone();
    return 0;
}

int32_t ApplyBlockSize(int32_t *size)
{
    if (replayMode())
        return 0;
    const int64_t n = *size;
    const int64_t limit = int64_t(1) << 30;
    // Adding one before rounding down lets 1023 count as 1024, while 1000 still falls to 512. The
    // sum is 64-bit so the largest int32_t cannot overflow; zero and negative sizes end as 1, and
    // the top is 2^30.
    const int64_t m = n + 1 < 1 ? 1 : (n + 1 > limit ? limit : n + 1);
    const uint32_t blockN = std::bit_floor(uint32_t(m));
    // For a power of two the number of trailing zeros is its logarithm: 1024 gives 10.
    const uint32_t k = uint32_t(std::countr_zero(blockN));
    DspWriteFloat(kHalfInvBlockSize, 0.5f / float(n));
    DspWriteWord(kBlockSize, blockN);
    DspWriteWord(kLog2BlockSize, k);

    uint32_t words[4];
    DspReadWords(words, kAnalysisWords, 4);
    words[3] = 1649;
    words[2] = std::bit_cast<uint32_t>(std::bit_cast<float>(words[1]) / 1649.0f);
    DspWriteWords(words, kAnalysisWords, 4);

    int32_t status = 0;
    DspCommand(CmdBlockSize, &status);
    DspWaitDone();
    *size = int32_t(blockN);
    return 0;
}

// Sets one channel's gain, full scale and sensitivity, then recomputes the scales of all eight.
// Most tables on the card are shared between channels, so they are read, changed in this channel's
// place and written back. The full scale really reached replaces the caller's value.
int32_t SetupChannel(int16_t *channel, float *fullScale, float *sensitivity)
{
    const int ch = *channel;
    if (ch < 1 || ch > 8) {
        consoleLine("SetupChannel: no channel %d", ch);
        return 0;
    }
    const int c = ch - 1;
    // Two channels share a configuration word: channels 5 and 6 both use word 2.
    const uint32_t p = uint32_t(c / 2);
    float nominal[8];
    for (float &v : nominal)
        v = cal::kNominalLevel;
    if (!(*fullScale >= kMinFullScale))
        *fullScale = kMinFullScale;

    uint32_t config[4];
    DspReadWords(config, kChannelConfig, 4);
    // The bank is taken from the card, so it has to be selected before this call for the gain to
    // suit it.
    const uint32_t bank = bankOf(config[p], ch);

    uint32_t calWords[kCalibrationWords];
    DspReadWords(calWords, kCalibrationBlock, kCalibrationWords);
    uint8_t calBytes[kCalibrationBytes];
    std::memcpy(calBytes, calWords, sizeof calBytes);

    // Banks other than 1 work from a nominal level of 2.0 and get no decade, only the 1.5 dB
    // steps.
    if (bank != 1)
        nominal[c] = 2.0f;
    const Gain g = gainFor(nominal[c], *fullScale, bank == 1);
    // The range index of this channel is the decade it gets.
    const int r = g.decade;
    if (bank != 1)
        setLevel(calBytes, r, c, 2.0f);
    *fullScale = g.reached;

    config[p] = withGainRange(config[p], ch, uint32_t(g.step), uint32_t(g.decade));
    DspWriteWords(config, kChannelConfig, 4);

    // Both tables are kept whole because the scale loop below needs the values of all channels.
    uint32_t fs[8], sens[8];
    DspReadWords(fs, kFullScales, 8);
    fs[c] = std::bit_cast<uint32_t>(*fullScale);
    DspWriteWords(fs, kFullScales, 8);
    DspReadWords(sens, kSensitivities, 8);
    sens[c] = std::bit_cast<uint32_t>(*sensitivity);
    DspWriteWords(sens, kSensitivities, 8);

    // Each channel's scale uses the calibration level of its own range.
    uint32_t scales[8];
    for (int i = 0; i < 8; ++i) {
        const int ri = i == c ? r : decadeOf(config[i / 2], i + 1);
        // Without a valid calibration group the level equals the nominal one and the ratio becomes
        // 1. Full scale 1 and sensitivity 2 then give 2 / 32767, so a count of 32767 reads as 2.
        const float level = levelGroupValid(calBytes, ri) ? levelAt(calBytes, ri, i) : nominal[i];
        const float s = level / nominal[i] * kCountScale * std::bit_cast<float>(fs[i]) *
                        std::bit_cast<float>(sens[i]);
        scales[i] = std::bit_cast<uint32_t>(s);
    }
    DspWriteWords(scales, kScales, 8);

    // Offsets use the group one above the decade, held at 3: decades 0, 1, 2 and 3 take groups 1,
    // 2, 3 and 3.
    const size_t s = size_t(g.decade + 1 > 3 ? 3 : g.decade + 1);
    // If the mark or the checksum fails, the offsets on the card stay as they are.
    if (calBytes[cal::kValidMark] != 0 &&
        calBytes[cal::offsetCheck(s)] == cal::checksum(calBytes + cal::offsetGroup(s), 16)) {
        uint32_t offWords[4];
        DspReadWords(offWords, kOffsets, 4);
        // Eight 16-bit offsets are packed into four words; they are unpacked so that only this
        // channel's entry changes.
        int16_t offsets[8];
        std::memcpy(offsets, offWords, sizeof offsets);
        uint8_t *own = calBytes + cal::offsetGroup(s) + 2 * size_t(c);
        // Zeroed after the checksum test, since changing the bytes earlier could make the group
        // fail it.
        if (bank != 1)
            std::memset(own, 0, 2);
        std::memcpy(&offsets[c], own, 2);
        std::memcpy(offWords, offsets, sizeof offsets);
        DspWriteWords(offWords, kOffsets, 4);
    }

    int32_t status = 0;
    // Sent last, when all the tables it concerns are on the card.
    DspCommand(CmdApplyChannels, &status);
    DspWaitDone();
    return 0;
}

int32_t WriteTriggerWords(int16_t *channel, int32_t *pretrigger, float *levelFraction)
{
    // Channel and pretrigger are neighbouring words and go out in one write; a negative pretrigger
    // keeps its two's complement form.
    const uint32_t words[2] = {uint32_t(int32_t(*channel)), uint32_t(*pretrigger)};
    DspWriteWords(words, kTriggerChannel, 2);
    DspWriteFloat(kTriggerLevel, *levelFraction);
    return 0;
}

void SetWindowCorrection(int which, int32_t dataType, int32_t windowType)
{
    const float value = windowCorrection(dataType, windowType);
    // Replay has room for one correction, so the value for the second window is dropped there.
    if (replayMode()) {
        if (which == 1)
            thist().Correction = value;
        return;
    }
    DspWriteFloat(which == 2 ? kWindowCorrection2 : kWindowCorrection1, value);
}

void ApplyBank(int32_t channel, int32_t bank)
{
    // The check protects the index below: channels 1 to 8 map to words 0 to 3, and anything else
    // would leave the array.
    if (channel < 1 || channel > 8) {
        consoleLine("SelectBank: no channel %d", int(channel));
        return;
    }
    uint32_t config[4];
    DspReadWords(config, kChannelConfig, 4);
    const uint32_t p = uint32_t((channel - 1) / 2);
    config[p] = withBank(config[p], channel, uint32_t(bank));
    DspWriteWords(config, kChannelConfig, 4);
    int32_t status = 0;
    DspCommand(CmdApplyChannels, &status);
}

} // namespace gorlan

namespace
{

int32_t setAvgMode(int32_t mode)
{
    if (replayMode()) {
        thist().AvgMode = mode;
        return 0;
    }
    return ApplyAvgMode(mode);
}

// Returns the size after rounding, which is also left in the caller's variable; replay returns it
// unchanged.
int32_t setBSize(int32_t *size)
{
    if (!size)
        return 0;
    if (replayMode())
        return *size;
    ApplyBlockSize(size);
    return *size;
}

int32_t setChannel(int16_t channel, double *fullScale, double sensitivity, int16_t triggerChannel,
                   double levelPercent, int16_t pretriggerPercent, int32_t blockSize)
{
    if (!fullScale)
        return 0;
    float fs = float(*fullScale);
    float sens = float(sensitivity);
    int32_t status = SetupChannel(&channel, &fs, &sens);
    *fullScale = double(fs);
    // 50 percent becomes 0.25 here, whereas setTrig divides by 100 and gives 0.5.
    float level = float(levelPercent / 200.0);
    int32_t pre = pretriggerSamples(pretriggerPercent, blockSize);
    status += WriteTriggerWords(&triggerChannel, &pre, &level);
    return status;
}

int32_t setTrig(int16_t channel, double levelPercent, int16_t pretriggerPercent, int32_t blockSize)
{
    ThistSharedBlock &b = thist();
    // The pretrigger percentage is stored in the shared block in both modes; channel and level go
    // there only in replay, with the level still in percent.
    b.Pretrigger = pretriggerPercent;
    if (replayMode()) {
        b.TriggerChannel = channel;
        b.TriggerLevel = float(levelPercent);
        return 0;
    }
    float level = float(levelPercent / 100.0);
    int32_t pre = pretriggerSamples(pretriggerPercent, blockSize);
    return WriteTriggerWords(&channel, &pre, &level);
}

int32_t setDataType(int32_t dataType, int32_t *windowTypes)
{
    // A non-null windowTypes must hold two entries, one for each correction.
    if (!windowTypes)
        return 0;
    SetWindowCorrection(1, dataType, windowTypes[0]);
    SetWindowCorrection(2, dataType, windowTypes[1]);
    return 0;
}

int32_t setScp(int16_t *pairs)
{
    if (!pairs)
        return 0;
    if (replayMode()) {
        for (int i = 0; i < 16; ++i)
            thist().PairTable[i] = pairs[i];
        return 0;
    }
    // The sixteen numbers are packed two to a word with the first in the low half, so the caller's
    // array must have all sixteen.
    uint32_t words[8];
    for (int i = 0; i < 8; ++i)
        words[i] = pairWord(pairs[2 * i], pairs[2 * i + 1]);
    DspWriteWords(words, kPairTable, 8);
    return 0;
}

} // namespace

extern "C" {

int32_t SetAvgMode(int32_t mode)
{
    return guarded("SetAvgMode", 0, [&] { return setAvgMode(mode); });
}
int32_t _SetAvgMode_VB_4(int32_t mode)
{
    return guarded("_SetAvgMode_VB@4", 0, [&] { return setAvgMode(mode); });
}

double SetFrange(double *range, double *ratio)
{
    return guarded("SetFrange", 0.0, [&] {
        if (!range || !ratio)
            return 0.0;
        // Works on copies: the caller's variables stay unchanged and the reached range is only
        // returned.
        float r = float(*range), q = float(*ratio);
        ApplyFrequencyRange(&r, &q);
        return double(r);
    });
}
int32_t _SetFrange_VB_8(double *range, double *ratio)
{
    return guarded("_SetFrange_VB@8", 0, [&] {
        if (!range || !ratio)
            return 0;
        float r = float(*range), q = float(*ratio);
        const bool replay = replayMode();
        ApplyFrequencyRange(&r, &q);
        // In replay the range was not recalculated, and writing it back would merely round the
        // caller's double to float.
        if (!replay)
            *range = double(r);
        return 0;
    });
}

int32_t SetBSize(int32_t *size)
{
    return guarded("SetBSize", 0, [&] {
        // Rounding on the card path would reach 32768 anyway, but replay returns the size as given
        // and relies on this step.
        if (size && *size == 32767)
            *size = 32768;
        return setBSize(size);
    });
}
int32_t _SetBSize_VB_4(int32_t *size)
{
    return guarded("_SetBSize_VB@4", 0, [&] { return setBSize(size); });
}

int32_t SetChannel(int16_t channel, double *fullScale, double sensitivity, int16_t triggerChannel,
                   double triggerLevelPercent, int16_t pretriggerPercent, int32_t blockSize)
{
    return guarded("SetChannel", 0, [&] {
        // Replay leaves fullScale untouched. The twin below has no such test and goes to the card.
        if (replayMode())
            return 0;
        return setChannel(channel, fullScale, sensitivity, triggerChannel, triggerLevelPercent, pretriggerPercent,
                          blockSize);
    });
}
int32_t _SetChannel_VB_36(int16_t channel, double *fullScale, double sensitivity, int16_t triggerChannel,
                          double triggerLevelPercent, int16_t pretriggerPercent, int32_t blockSize)
{
    return guarded("_SetChannel_VB@36", 0, [&] {
        return setChannel(channel, fullScale, sensitivity, triggerChannel, triggerLevelPercent, pretriggerPercent,
                          blockSize);
    });
}

int32_t SetTrig(int16_t channel, double levelPercent, int16_t pretriggerPercent, int32_t blockSize)
{
    return guarded("SetTrig", 0, [&] { return setTrig(channel, levelPercent, pretriggerPercent, blockSize); });
}
int32_t _SetTrig_VB_20(int16_t channel, double levelPercent, int16_t pretriggerPercent, int32_t blockSize)
{
    return guarded("_SetTrig_VB@20", 0,
                   [&] { return setTrig(channel, levelPercent, pretriggerPercent, blockSize); });
}

int32_t SetDataType(int32_t dataType, int32_t *windowTypes)
{
    return guarded("SetDataType", 0, [&] { return setDataType(dataType, windowTypes); });
}
int32_t _SetDataType_VB_8(int32_t dataType, int32_t *windowTypes)
{
    return guarded("_SetDataType_VB@8", 0, [&] { return setDataType(dataType, windowTypes); });
}

int32_t SelectBank(int32_t channel, int32_t bank)
{
    return guarded("SelectBank", 0, [&] {
        ApplyBank(channel, bank);
        return 0;
    });
}
int32_t _SelectBank_VB_8(int32_t channel, int32_t bank)
{
    return guarded("_SelectBank_VB@8", 0, [&] {
        ApplyBank(channel, bank);
        return 0;
    });
}

int32_t setscp(int16_t *pairs)
{
    return guarded("setscp", 0, [&] { return setScp(pairs); });
}
int32_t _setscp_VB_4(int16_t *pairs)
{
    return guarded("_setscp_VB@4", 0, [&] { return setScp(pairs); });
}

int32_t SetCurrentChannel(int32_t channelA, int32_t channelB, int32_t crossChannel)
{
    return guarded("SetCurrentChannel", 0, [&] {
        // The writes below use the utility library directly, so the handle must be opened first.
        // The result of the second write goes to the caller.
        lazyOpen();
        d32().writeWord(cardHandle(), kCurrentPair, pairWord(channelA, channelB));
        return d32().writeWord(cardHandle(), kCrossPair, pairWord(crossChannel, 0));
    });
}

int32_t SetSineWave(double *frequency, double *amplitude)
{
    return guarded("SetSineWave", 0, [&] {
        if (!frequency || !amplitude)
            return 0;
        DspWriteFloat(kSineFrequency, float(*frequency));
        // An amplitude of 1.0 becomes 16384.
        DspWriteFloat(kSineAmplitude, float(*amplitude * 32768.0 / 2.0));
        return 0;
    });
}

int32_t SetRandomWave(double *amplitude)
{
    return guarded("SetRandomWave", 0, [&] {
        if (!amplitude)
            return 0;
        // The divisor is 3 where the sine uses 2, so 1.5 gives 16384 here.
        DspWriteFloat(kNoiseAmplitude, float(*amplitude * 32768.0 / 3.0));
        return 0;
    });
}

// Calculates the full scale the gain steps can reach without touching the card, then both stores
// and returns it. A missing level table or a channel outside 1 to 8 falls back to the standard
// nominal level.
double get_actual_fsv(int32_t channel, double *fullScale, double *nominalLevels)
{
    return guarded("get_actual_fsv", 0.0, [&] {
        if (!fullScale)
            return 0.0;
        const bool known = nominalLevels && channel >= 1 && channel <= 8;
        const float nominal = known ? float(nominalLevels[channel - 1]) : cal::kNominalLevel;
        const Gain g = gainFor(nominal, float(*fullScale));
        *fullScale = double(g.reached);
        return *fullScale;
    });
}

} // extern "C"
