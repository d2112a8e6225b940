#pragma once
// The replay engine: in replay mode the plain analysis exports serve a recorded
// time-history file instead of the card, one record per poll, steered by the
// shared block's state, count, current and step (another process may change
// them between polls through _SetThist_VB@24).
#include <cstdint>

namespace gorlan
{

// Poll codes of the replay engine (those of GetMAVGStatus plus 5 and 1).
enum ReplayPoll : int32_t {
    ReplayData = 0,
    ReplayEnded = 1,
    ReplayNothing = 4,
    ReplayLastRecord = 5,
};

// The plain GetMAVGStatus in replay mode (the averages done are not written).
// Any unusable shared word or file (block size, channel count, pair table,
// record index) gives 4 with no data.
int32_t replayPoll(int32_t *blockSize, int32_t *averagesDone, float *autoA, float *autoB, float *cross);
// The plain GetAuto in replay mode: |X_channel|^2 from the rows the engine
// left; returns N / 2 (0 with nothing written for a channel outside 0..8).
int32_t replayAuto(int32_t channel, float *out);
// The plain GetSyx in replay mode: X_a conj(X_b) of pair `pair`; N / 2 or 0.
int32_t replaySyx(int32_t pair, float *cross);
// The plain GetFloatArr in replay mode: channel `channel` of the buffered
// record (record `current` is read first when none is buffered), at most
// `count` values. Returns 0.
int32_t replayFloatArr(int32_t channel, float *data, int32_t count);

} // namespace gorlan
