#pragma once
// The named shared block "thist": the replay switch and the replay settings,
// window tables and work area that one process (a viewer) can steer while
// another runs the analysis exports. Shared between processes without locks.
#include <cstddef>
#include <cstdint>
#include <string>

namespace gorlan
{

inline constexpr size_t kThistBlockBytes = 0x249000;
inline constexpr size_t kThistNameBytes = 132;
inline constexpr size_t kThistTableLength = 32768;
inline constexpr size_t kThistWorkRows = 9;

// Word layout of the block (w = word index, byte offset 4w).
struct ThistSharedBlock {
    int32_t ReplayState;                           // w0: 0 live, 1-5 steer the replay engine
    int32_t Current;                               // w1: current record of the replay
    int32_t Step;                                  // w2: added to Current after each record
    int32_t Count;                                 // w3: records in the replay file
    int32_t Extra;                                 // w4: kept for the caller
    char FileName[kThistNameBytes];                // w5-37
    int32_t Unused38[31];                          // w38-68
    float WindowTable1[kThistTableLength];         // w69-32836, applied by the replay engine
    float WindowTable2[kThistTableLength];         // w32837-65604
    float Correction;                              // w65605: window amplitude correction
    int32_t WindowType2;                           // w65606
    int32_t AvgMode;                               // w65607
    int32_t BlockSize;                             // w65608
    int32_t AnalysisValue;                         // w65609: bit pattern of the f32 range word
    float Ratio;                                   // w65610
    int32_t TriggerChannel;                        // w65611
    float TriggerLevel;                            // w65612: percent
    int32_t Pretrigger;                            // w65613: percent (a record count when negative)
    int32_t ChannelCount;                          // w65614
    int32_t PairTable[16];                         // w65615-65630
    float Work[kThistWorkRows][kThistTableLength]; // w65631-360542: row 0 scratch, rows 1-8 channels
};

#define GORLAN_WORD(field) (offsetof(ThistSharedBlock, field) / 4)
static_assert(GORLAN_WORD(Current) == 1 && GORLAN_WORD(Extra) == 4 && GORLAN_WORD(FileName) == 5);
static_assert(offsetof(ThistSharedBlock, FileName) == 20 && offsetof(ThistSharedBlock, Unused38) == 152);
static_assert(GORLAN_WORD(WindowTable1) == 69 && GORLAN_WORD(WindowTable2) == 32837);
static_assert(GORLAN_WORD(Correction) == 65605 && GORLAN_WORD(WindowType2) == 65606 &&
              GORLAN_WORD(AvgMode) == 65607);
static_assert(GORLAN_WORD(BlockSize) == 65608 && GORLAN_WORD(AnalysisValue) == 65609 &&
              GORLAN_WORD(Ratio) == 65610);
static_assert(GORLAN_WORD(TriggerChannel) == 65611 && GORLAN_WORD(TriggerLevel) == 65612);
static_assert(GORLAN_WORD(Pretrigger) == 65613 && GORLAN_WORD(ChannelCount) == 65614);
static_assert(GORLAN_WORD(PairTable) == 65615 && GORLAN_WORD(Work) == 65631);
static_assert(sizeof(ThistSharedBlock) == 360543 * 4);
static_assert(sizeof(ThistSharedBlock) <= kThistBlockBytes);
#undef GORLAN_WORD

// One mapping of a named block. The first mapping of a name (no other holds it)
// clears the whole block, as a new one would be; every mapping then keeps a
// shared lock on the segment for as long as it lives. An existing segment is
// used only when it belongs to this user, has mode 0600 and the block's size.
// When the named segment cannot be had or is refused, a private zeroed block
// stands in (with one line on standard error).
class ThistMapping
{
  public:
    explicit ThistMapping(const std::string &name);
    ~ThistMapping();
    ThistMapping(const ThistMapping &) = delete;
    ThistMapping &operator=(const ThistMapping &) = delete;
    ThistSharedBlock *block() const { return m_block; }
    bool shared() const { return m_shared; }
    bool cleared() const { return m_cleared; } // this mapping was the first
  private:
    ThistSharedBlock *m_block = nullptr;
    bool m_shared = false;
    bool m_cleared = false;
    int m_fd = -1;
};

// The block of this process: maps it on first use (the library maps it when it
// is loaded). Never null: when the shared mapping fails, a private zeroed block
// stands in (live mode).
ThistSharedBlock &thist();
// Whether the block in use is the named shared one.
bool thistIsShared();
// Maps the block now; called when the library is loaded.
void thistAttach();
// Unmaps it; called when the library is unloaded.
void thistDetach();
// The name used: ORVO_THIST when set, else "/thist".
const char *thistName();

// The replay switch.
inline bool replayMode()
{
    return thist().ReplayState != 0;
}

} // namespace gorlan
