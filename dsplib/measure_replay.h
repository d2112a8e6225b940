#pragma once
// Where the plain measurement exports hand over to the replay engine when the
// replay switch is on. The engine (time-history side) provides the bodies;
// until it does, measure_replay.cpp answers "nothing new" and empty data.
#include <cstdint>

namespace gorlan
{

// GetMAVGStatus in replay mode: one step of the engine; its poll code.
int32_t replayPoll(int32_t *blockSize, int32_t *averagesDone, float *autoA, float *autoB, float *cross);
// GetAuto, GetSyx and GetFloatArr in replay mode, from the engine's rows and
// its record buffer; their results.
int32_t replayAuto(int32_t channel, float *autoSpectrum);
int32_t replaySyx(int32_t pair, float *cross);
int32_t replayFloatArr(int32_t channel, float *data, int32_t count);

} // namespace gorlan
