#include "replay.h"

#include <algorithm>

#include "cardlink.h"
#include "gorlan_math.h"
#include "thistfile.h"
#include "thistshm.h"

namespace gorlan
{

namespace
{

// Rows of the work area: 0 scratch, 1-8 the channels.
inline bool validRow(int32_t r)
{
    return r >= 0 && r < int32_t(kThistWorkRows);
}

// The shared block size as the spectra use it, or 0 when unusable.
int32_t sharedBlockSize()
{
    int32_t n = thist().BlockSize;
    return validBlockSize(n) ? n : 0;
}

// X_k[i] of a row.
struct Bin {
    float re, im;
};
inline Bin bin(const float *row, int64_t i)
{
    return {row[2 * i], row[2 * i + 1]};
}

// Reads record `index` when the reader needs it, opening the shared file first.
bool readRecord(int64_t index)
{
    ThistReader &r = thistReader();
    if (!r.ensureOpenFromShared())
        return false;
    return r.read(index) != 0;
}

} // namespace

int32_t replayPoll(int32_t *blockSize, int32_t * /*averagesDone*/, float *autoA, float *autoB, float *cross)
{
    ThistSharedBlock &b = thist();
    const int32_t state = b.ReplayState;
    if (state == 3 || state == 4)
        return ReplayNothing;
    if (state == 5) {
        b.ReplayState = 3;
        return ReplayEnded;
    }
    if (state == 1)
        b.ReplayState = 4; // one step, then paused

    // One snapshot of the words another process may be changing.
    int32_t current = b.Current;
    const int32_t count = b.Count;
    const int32_t step = b.Step;
    const int32_t result = int64_t(current) + 1 < count ? ReplayData : ReplayLastRecord;

    // A current below 0 plays the first record.
    const int64_t index = std::max<int32_t>(current, 0);
    if (!readRecord(index)) {
        consoleLine("GetMAVGStatus: replay record %lld cannot be read", (long long)index);
        return ReplayNothing;
    }
    ThistReader &r = thistReader();
    const int32_t n = r.blockSize();
    const int32_t shared = sharedBlockSize();
    const int32_t channels = b.ChannelCount;
    const int32_t pa = b.PairTable[0], pb = b.PairTable[1];
    if (!blockSize || shared == 0 || channels < 1 || channels > r.channels() || !validRow(pa) ||
        !validRow(pb)) {
        consoleLine("GetMAVGStatus: the replay settings in the shared block are not usable");
        return ReplayNothing;
    }

    for (int32_t j = 1; j <= channels; ++j)
        r.channel(j - 1, b.Work[j], n);

    const float s = b.Correction * 2.0f / float(shared);
    const int m = log2Of(n);
    for (int j = 1; j <= kThistMaxChannels; ++j) {
        float *row = b.Work[j];
        for (int32_t i = 0; i < n; ++i)
            row[i] *= b.WindowTable1[i];
        if (!realFft(row, b.Work[0], m)) {
            // No spectra this pass: nothing new, and rows that hold no stale
            // spectrum. The record is played again at the next poll.
            for (int k = 1; k <= kThistMaxChannels; ++k)
                std::fill_n(b.Work[k], n, 0.0f);
            consoleLine("GetMAVGStatus: replay record %lld could not be transformed", (long long)index);
            return ReplayNothing;
        }
        for (int32_t i = 0; i < n; ++i)
            row[i] = b.Work[0][i] * s;
    }

    if (result == ReplayLastRecord)
        b.ReplayState = 5;
    if (current < 0)
        current = 0;
    if (current < count)
        current += step;
    b.Current = current;

    // The caller's arrays hold *blockSize / 2 lines; the rows hold N / 2.
    const int64_t lines = std::min<int64_t>(std::max<int32_t>(*blockSize, 0) / 2, n / 2);
    const float *xa = b.Work[pa];
    const float *xb = b.Work[pb];
    for (int64_t i = 0; i < lines; ++i) {
        const Bin a = bin(xa, i), c = bin(xb, i);
        if (autoA)
            autoA[i] = c.re * c.re + c.im * c.im;
        if (autoB)
            autoB[i] = a.re * a.re + a.im * a.im;
        if (cross) {
            cross[2 * i] = a.re * c.re + a.im * c.im;
            cross[2 * i + 1] = a.im * c.re - a.re * c.im;
        }
    }
    return result;
}

int32_t replayAuto(int32_t channel, float *out)
{
    const int32_t n = sharedBlockSize();
    if (!out || n == 0 || !validRow(channel))
        return 0;
    const float *x = thist().Work[channel];
    for (int32_t i = 0; i < n / 2; ++i) {
        const Bin v = bin(x, i);
        out[i] = v.re * v.re + v.im * v.im;
    }
    return n / 2;
}

int32_t replaySyx(int32_t pair, float *cross)
{
    const int32_t n = sharedBlockSize();
    if (!cross || n == 0 || pair < 0 || pair >= 8)
        return 0;
    ThistSharedBlock &b = thist();
    const int32_t pa = b.PairTable[2 * pair], pb = b.PairTable[2 * pair + 1];
    if (!validRow(pa) || !validRow(pb))
        return 0;
    for (int32_t i = 0; i < n / 2; ++i) {
        const Bin a = bin(b.Work[pa], i), c = bin(b.Work[pb], i);
        cross[2 * i] = a.re * c.re + a.im * c.im;
        cross[2 * i + 1] = a.im * c.re - a.re * c.im;
    }
    return n / 2;
}

int32_t replayFloatArr(int32_t channel, float *data, int32_t count)
{
    ThistReader &r = thistReader();
    if (!r.hasRecord()) {
        const int64_t current = std::max<int32_t>(thist().Current, 0);
        if (!readRecord(current))
            return 0;
    }
    if (!r.channel(channel - 1, data, std::max<int32_t>(count, 0)))
        consoleLine("GetFloatArr: channel %d is not in the replay file", channel);
    return 0;
}

} // namespace gorlan
