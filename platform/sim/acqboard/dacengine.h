#pragma once
// The output side of a simulated acquisition board: the DAC FIFO, the output
// pacer with its scan counter, DacControl's channel and pacer words, the
// captured output streams and the immediate outputs. It runs under the
// board's lock: the board forwards the register accesses and advances it to
// the clock's now before each one. The model is described in
// sim/acqboard/acqboard.h.
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/acqboard/acqboard.h"

namespace sim {

class DacEngine {
public:
    static constexpr uint32_t kFifoDepth = 4096;             // samples
    static constexpr uint32_t kChannels = 5;                 // analog 0-3, the high-speed port 4
    static constexpr size_t kCaptureLimit = size_t(1) << 22; // samples kept per channel

    struct Setup {
        bool newer = false;          // 32-bit scan counter, whole pacer divisor, underrun in DacStatus
        uint32_t clockKHz = 100;     // the internal pacer's clock
        uint32_t externalRate = 0;   // ticks per second of the external output clock
    };
    // Moves up to `max` samples from the output DMA chain into `out`;
    // returns how many it moved.
    using Feed = std::function<uint32_t(uint16_t *out, uint32_t max)>;
    // The acquisition pacer's ticks so far.
    using TickCount = std::function<uint64_t()>;

    // `regs` is the board's register latch array: the pacer divisor is read
    // from 21, 23 and 17 when the pacer starts; channel 4 drives 25.
    DacEngine(const Setup &setup, const AcqBoardSwitches &sw, uint16_t *regs);

    void setFeed(Feed feed) { m_feed = std::move(feed); }
    void setAcquisitionTicks(TickCount ticks) { m_acqTicks = std::move(ticks); }

    // Runs the pacer ticks due by `nowNs` and tops the FIFO up from the DMA.
    void advanceTo(int64_t nowNs);
    // The DMA has (re)started: the FIFO fills at once.
    void refill() { topUp(); }

    // ---- register accesses ----
    void writeControl(uint16_t value);              // 16
    uint16_t statusBits() const;                    // DacStatus bits of the output: 0, and 1 on newer boards
    uint16_t acqStatusBits() const;                 // AcqStatus bit 9
    uint16_t readScanCounter();                     // 14
    void writeFifo(uint16_t sample);                // 18
    void writeImmediate(uint32_t channel, uint16_t value);   // 28 + channel

    // The input side started its conversions with the select bits 0x34 at
    // `atNs`: an output stopped by a pacer word starts then.
    void inputStarted(int64_t atNs);
    // Test mode 2: one sample out of the FIFO into the results FIFO; false
    // (and the underrun) when the FIFO is empty.
    bool loopbackSample(uint16_t *sample);

    // ---- read-outs ----
    std::vector<uint16_t> stream(uint32_t channel) const;
    uint64_t streamCount(uint32_t channel) const;
    std::vector<uint16_t> immediates(uint32_t channel) const;
    void clearStreams();
    DacState state() const;
    void setExternalRate(uint32_t perSecond);

private:
    enum class Source { Internal, Acquisition, External };

    uint64_t ticksDue() const;
    void rebase();
    void runTicks(uint64_t n);
    void topUp();
    bool pop(uint16_t *sample);
    void underrun();
    void start();
    void capture(uint32_t channel, uint16_t value);

    Setup m_setup;
    const AcqBoardSwitches &m_sw;
    uint16_t *m_regs;
    Feed m_feed;
    TickCount m_acqTicks;
    int64_t m_now = 0;

    // The FIFO, a ring of kFifoDepth samples.
    std::vector<uint16_t> m_fifo;
    uint32_t m_head = 0, m_count = 0;

    uint16_t m_pacerWord = 0;
    uint16_t m_channelWord[kChannels];
    bool m_running = false;
    bool m_waitsForInput = false;
    Source m_source = Source::Internal;
    uint64_t m_divisor = 0;
    // Ticks are counted from an epoch: the start, or a rate change since.
    int64_t m_epochNs = 0;
    uint64_t m_epochTicks = 0, m_epochAcq = 0, m_ticksDone = 0;

    uint64_t m_ticks = 0;          // since the last clear
    uint32_t m_scanCount = 0;
    bool m_highPending = false;    // newer boards: the next read of 14 gives the latched high word
    uint16_t m_highLatch = 0;
    bool m_underrun = false;       // DacStatus bit 1 (newer boards)
    bool m_acqBit9 = false;        // AcqStatus bit 9
    uint64_t m_loopbackSamples = 0;

    std::vector<uint16_t> m_streams[kChannels];
    uint64_t m_streamCounts[kChannels] = {};
    std::vector<uint16_t> m_immediates[4];
};

} // namespace sim
