// Window exports: windows for the caller, and windows loaded into the DSP
// program's tables or, in replay mode, into the shared block.
#include "cardlink.h"
#include "exportguard.h"
#include "gorlan.h"
#include "gorlan_math.h"
#include "thistshm.h"

using namespace gorlan;

namespace
{

// The card link as loadw's word sink.
class CardWords : public DspWordSink
{
  public:
    int readWords(uint32_t address, uint32_t *words, size_t count) override
    {
        DspReadWords(words, address, uint32_t(count));
        return 0;
    }
    int writeWords(uint32_t address, const uint32_t *words, size_t count) override
    {
        return DspWriteWords(words, address, uint32_t(count));
    }
};

int32_t loadWindowExport(int32_t channel, int32_t type, double shape, int32_t dataType, int32_t length,
                         int32_t start, int32_t end, int32_t taper)
{
    CardWords card;
    ThistSharedBlock &b = thist();
    SharedWindowWords shared{b.WindowTable1, b.WindowTable2, kThistTableLength, &b.Correction,
                             &b.WindowType2};
    return loadWindow(card, replayMode() ? &shared : nullptr, channel, type, shape, dataType, length, start,
                      end, taper);
}

} // namespace

extern "C" {

int32_t calc_window(int32_t type, float shape, int32_t start, int32_t end, int32_t taper, float level,
                    float *out, int32_t length)
{
    return guarded<int32_t>("calc_window", 0,
                            [&] { return calcWindow(type, shape, start, end, taper, level, out, length); });
}
int32_t loadw(int32_t channel, int32_t type, double shape, int32_t dataType, int32_t length, int32_t start,
              int32_t end, int32_t taper)
{
    return guarded<int32_t>("loadw", -1, [&] {
        return loadWindowExport(channel, type, shape, dataType, length, start, end, taper);
    });
}
int32_t _loadw_VB_36(int32_t channel, int32_t type, double shape, int32_t dataType, int32_t length,
                     int32_t start, int32_t end, int32_t taper)
{
    return guarded<int32_t>("_loadw_VB@36", -1, [&] {
        return loadWindowExport(channel, type, shape, dataType, length, start, end, taper);
    });
}

} // extern "C"
