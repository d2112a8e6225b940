// Time-history recording, reading and the replay words.
#include <algorithm>
#include <cstring>

#include "cardlink.h"
#include "exportguard.h"
#include "gorlan.h"
#include "thistfile.h"
#include "thistrec.h"
#include "thistshm.h"

using namespace gorlan;

namespace
{

int32_t openThist(int32_t *records, char *file, int32_t *blockSize, int32_t *analysis, int32_t *channels,
                  char *id)
{
    ThistReader &r = thistReader();
    int32_t s = r.open(file);
    if (s != ThistOpened)
        return s;
    const ThistHeader &h = r.header();
    if (records)
        *records = h.records;
    if (blockSize)
        *blockSize = h.blockSize;
    if (analysis)
        std::memcpy(analysis, h.analysis, sizeof h.analysis);
    if (channels)
        *channels = h.id[0];
    if (id)
        std::memcpy(id, h.id, sizeof h.id);
    return ThistOpened;
}

int32_t readThist(int32_t *record, float *out, int32_t *channel)
{
    ThistReader &r = thistReader();
    if (!r.hasBuffer() && !r.isOpen() && !r.ensureOpenFromShared())
        return 0;
    if (!record)
        return 0;
    int32_t result = r.read(*record);
    if (!out || !result)
        return result;
    int32_t ch = channel ? *channel : 0;
    if (ch != 0) {
        const int64_t c = ch < 0 ? -int64_t(ch) : int64_t(ch);
        if (c > r.channels())
            return 0;
        r.channel(int(c - 1), out, r.blockSize());
    } else {
        r.allChannels(out);
    }
    return result;
}

// Copies at most 132 characters of the shared name, stopping at its terminator
// (which is not copied).
void copyNameOut(char *name)
{
    const char *src = thist().FileName;
    const size_t n = strnlen(src, kThistNameBytes);
    std::memcpy(name, src, n);
}

} // namespace

extern "C" {

int32_t StartThist(int32_t *records, char *file, int32_t *capacity, float *scales, int32_t *channels)
{
    return guarded<int32_t>("StartThist", ThistNoRing,
                            [&] { return startThist(records, file, capacity, scales, channels); });
}
int32_t _StartThist_VB_20(int32_t *records, char *file, int32_t *capacity, float *scales, int32_t *channels)
{
    return guarded<int32_t>("_StartThist_VB@20", ThistNoRing,
                            [&] { return startThist(records, file, capacity, scales, channels); });
}
int32_t ThistStatus(int32_t *record, int32_t *stop, ThistRecordInfo *info, float *scales, int16_t *maxima)
{
    return guarded<int32_t>("ThistStatus", 0,
                            [&] { return thistStatus(record, stop, info, scales, maxima); });
}
int32_t _ThistStatus_VB_20(int32_t *record, int32_t *stop, ThistRecordInfo *info, float *scales,
                           int16_t *maxima)
{
    return guarded<int32_t>("_ThistStatus_VB@20", 0,
                            [&] { return thistStatus(record, stop, info, scales, maxima); });
}
int32_t ThistData(int32_t *slot, float *out)
{
    return guarded<int32_t>("ThistData", 0, [&] { return thistData(slot, out); });
}
int32_t _ThistData_VB_8(int32_t *slot, float *out)
{
    return guarded<int32_t>("_ThistData_VB@8", 0, [&] { return thistData(slot, out); });
}
void ThistFree(void)
{
    guardedVoid("ThistFree", [] {
        thistFree();
        DspClose();
    });
}
void _ThistFree_VB_0(void)
{
    guardedVoid("_ThistFree_VB@0", [] { thistFree(); });
}
int32_t OpenThist(int32_t *records, char *file, int32_t *blockSize, int32_t *analysis, int32_t *channels,
                  char *id)
{
    return guarded<int32_t>("OpenThist", ThistNoMemory,
                            [&] { return openThist(records, file, blockSize, analysis, channels, id); });
}
int32_t _OpenThist_VB_24(int32_t *records, char *file, int32_t *blockSize, int32_t *analysis,
                         int32_t *channels, char *id)
{
    return guarded<int32_t>("_OpenThist_VB@24", ThistNoMemory,
                            [&] { return openThist(records, file, blockSize, analysis, channels, id); });
}
int32_t ReadThist(int32_t *record, int32_t *, int32_t *, float *out, int32_t *channel)
{
    return guarded<int32_t>("ReadThist", 0, [&] { return readThist(record, out, channel); });
}
int32_t _ReadThist_VB_20(int32_t *record, int32_t *, int32_t *, float *out, int32_t *channel)
{
    return guarded<int32_t>("_ReadThist_VB@20", 0, [&] { return readThist(record, out, channel); });
}
int32_t CloseThist(void)
{
    return guarded<int32_t>("CloseThist", 0, [] { return int32_t(thistReader().close()); });
}

int32_t GetThist(int32_t *state, int32_t *count, int32_t *current, int32_t *step, int32_t *extra, char *name)
{
    return guarded<int32_t>("GetThist", 0, [&] {
        const ThistSharedBlock &b = thist();
        if (state)
            *state = b.ReplayState;
        if (count)
            *count = b.Count;
        if (current)
            *current = b.Current;
        if (step)
            *step = b.Step;
        if (extra)
            *extra = b.Extra;
        if (name)
            copyNameOut(name);
        return 0;
    });
}
int32_t _GetThist_VB_24(int32_t *state, int32_t *count, int32_t *current, int32_t *step, int32_t *extra,
                        char *name)
{
    return GetThist(state, count, current, step, extra, name);
}
int32_t _SetThist_VB_24(int32_t *state, int32_t *count, int32_t *current, int32_t *step, int32_t *extra,
                        char *name)
{
    return guarded<int32_t>("_SetThist_VB@24", 0, [&] {
        ThistSharedBlock &b = thist();
        if (state)
            b.ReplayState = *state;
        if (count)
            b.Count = *count;
        if (current)
            b.Current = *current;
        if (step)
            b.Step = *step;
        if (extra)
            b.Extra = *extra;
        // Up to the terminator, at most 131 characters, always terminated: a
        // short caller's buffer is never read past its end.
        char copy[kThistNameBytes] = {};
        if (name)
            std::memcpy(copy, name, strnlen(name, kThistNameBytes - 1));
        std::memcpy(b.FileName, copy, sizeof copy);
        return 0;
    });
}
int32_t Get_Thist_Analset(int32_t *blockSize, int32_t *analysisValue)
{
    return guarded<int32_t>("Get_Thist_Analset", 0, [&] {
        if (blockSize)
            *blockSize = thist().BlockSize;
        if (analysisValue)
            *analysisValue = thist().AnalysisValue;
        return 0;
    });
}
int32_t _Get_Thist_Analset_VB_8(int32_t *blockSize, int32_t *analysisValue)
{
    return Get_Thist_Analset(blockSize, analysisValue);
}

} // extern "C"
