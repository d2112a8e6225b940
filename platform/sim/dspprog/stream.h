#pragma once
// Time-history streaming of the DSP program model (commands 34 and 25): after
// 34 prepares and 25 starts it, the program acquires one block of N samples
// per channel after another at the sample rate and posts one message per
// block, with the block's raw samples at the address published at 4172 (C x N
// i16, channel after channel), the block counter at 6000, the record status at
// 6064 (bit 9: the trigger is in this block), the peaks at 4988, the
// information words at 6008 and 6012 and the overload flags at 4556.
//
// A block that completes while the host has not yet acknowledged the previous
// message is counted and skipped; the buffer then keeps the block the host is
// reading. The flag is the acknowledgement: the blocks the host reports as
// consumed at 6004 leave out the trigger block of a triggered recording, so
// they cannot tell whether the last block was read. A free-running stream ends after the records requested at 5996
// (0: no end); a restart of the program always ends it. Strikes of the
// struck-part model follow the model's strike switches: paced, 0.3 s after
// command 25 and then at the strike interval of `dspsim.ini`; on demand, one
// per request at the start of the next block; or never. strikeNow() strikes
// once in any mode but never.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "dspprog.h"
#include "struckpart.h"

namespace dspprog
{

class Streamer
{
  public:
    // Command 34: takes the set-up words and the part's settings; two messages.
    DspProgramModel::Outcome prepare(DspProgramModel &m);
    // Command 25: streaming starts at the next tick; one message.
    DspProgramModel::Outcome start(DspProgramModel &m);
    void tick(DspProgramModel &m, int64_t nowNs);
    // A strike at the start of the next block (any thread), unless strikes are off.
    void strikeNow() { m_strikeRequest.store(true); }
    bool streaming() const { return m_active.load(); }
    int64_t blocksAcquired() const { return m_blocks.load(); }
    int64_t blocksPosted() const { return m_posted.load(); }

  private:
    struct Strike {
        int64_t at;      // first sample of the strike, counted from the stream's start
        int64_t trigger; // the trigger sample, or -1 when the pulse never reaches the level
        uint64_t k;
    };
    void acquire(DspProgramModel &m, int64_t block);
    void addStrike(DspProgramModel &m, int64_t at);

    simpart::PartSettings m_settings;
    int m_n = 0, m_c = 1, m_trigger = 0;
    double m_rate = 51200.0, m_level = 0.1;
    float m_fullScale[8] = {};
    uint32_t m_toTake = 0;
    uint32_t m_starts = 0;
    bool m_prepared = false;
    int64_t m_startNs = -1;
    int64_t m_nextStrike = 0;
    std::vector<Strike> m_strikes;
    std::vector<uint32_t> m_words;
    std::vector<int16_t> m_counts;
    std::atomic<bool> m_active{false};
    std::atomic<bool> m_strikeRequest{false};
    std::atomic<int64_t> m_blocks{0};
    std::atomic<int64_t> m_posted{0};
};

// Registers commands 34 and 25 and the streaming tick with the model.
std::shared_ptr<Streamer> installStreaming(DspProgramModel &model);

} // namespace dspprog
