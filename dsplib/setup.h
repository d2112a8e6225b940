#pragma once
// The measurement set-up's internal operations, behind the set-up exports.
#include <cstdint>

namespace gorlan
{

// Integer part of v (towards zero) clamped to lo..hi; a non-number gives lo.
// No non-number or out-of-range value is ever converted to an integer.
int32_t clampedInt(double v, int32_t lo, int32_t hi);

// The gain law: decade range 0-3 and fine step 0-15 for a requested full scale
// at nominal level `nominal`, and the full scale they reach. Full scales below
// 0.001 V (and non-numbers) are taken as 0.001 V before the logarithm.
struct Gain {
    int decade = 0;
    int step = 0;
    float reached = 0;
};
Gain gainFor(float nominal, float fullScale, bool decadeAllowed = true);

int32_t ApplyAvgMode(int32_t mode);
int32_t ApplyFrequencyRange(float *range, float *ratio);
int32_t ApplyBlockSize(int32_t *size);
int32_t SetupChannel(int16_t *channel, float *fullScale, float *sensitivity);
int32_t WriteTriggerWords(int16_t *channel, int32_t *pretrigger, float *levelFraction);
void SetWindowCorrection(int which, int32_t dataType, int32_t windowType);
void ApplyBank(int32_t channel, int32_t bank);

// Pre-trigger samples for a percentage of a block, in 32 bits.
int32_t pretriggerSamples(int16_t percent, int32_t blockSize);

} // namespace gorlan
