// Stand-in bodies of the replay branches of the plain measurement exports,
// replaced by the replay engine's own.
#include "measure_replay.h"

#include "cardlink.h"

namespace gorlan
{

int32_t replayPoll(int32_t *, int32_t *, float *, float *, float *)
{
    consoleLine("GetMAVGStatus: replay not available in this build");
    return 4;
}

int32_t replayAuto(int32_t, float *)
{
    consoleLine("GetAuto: replay not available in this build");
    return 0;
}

int32_t replaySyx(int32_t, float *)
{
    consoleLine("GetSyx: replay not available in this build");
    return 0;
}

int32_t replayFloatArr(int32_t, float *, int32_t)
{
    consoleLine("GetFloatArr: replay not available in this build");
    return 0;
}

} // namespace gorlan
