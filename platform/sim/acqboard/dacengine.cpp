// The simulated board's output side; see dacengine.h and the board model in
// sim/acqboard/acqboard.h.
#include "dacengine.h"

#include <algorithm>

namespace sim {

namespace {

constexpr uint16_t kClear = 0x04;
constexpr uint16_t kRun = 0x01;
constexpr uint16_t kFromAcquisition = 0x04;
constexpr uint16_t kExternal = 0x02;
constexpr uint32_t kDacPacerLow = 21, kDacPacerMed = 23, kDacPacerHigh = 17, kHsDio = 25;
// Bits 4 to 7 of each word hold the number, 2 to 6, by which writeControl finds the channel. Bit 0
// is clear, so no channel takes samples until its word is written with that bit set.
constexpr uint16_t kInitialChannelWord[DacEngine::kChannels] = {0x20, 0x30, 0x40, 0x50, 0x60};

} // namespace

// The engine reads its divisor from regs at each start and writes channel 4's values back there,
// so the array must outlive it. The FIFO gets its full size here because topUp lets the feed write
// straight into it.
DacEngine::DacEngine(const Setup &setup, const AcqBoardSwitches &sw, uint16_t *regs)
    : m_setup(setup), m_sw(sw), m_regs(regs), m_fifo(kFifoDepth)
{
    std::copy(std::begin(kInitialChannelWord), std::end(kInitialChannelWord), m_channelWord);
}

// ---- time ----

uint64_t DacEngine::ticksDue() const
{
    using u128 = unsigned __int128;
    switch (m_source) {
    case Source::Internal: {
        // The count is worked out afresh from the epoch, so rounding never builds up. With
        // clockKHz 48000 and divisor 47, per is 48000000 and 1000 ns give one tick. The product
        // can outgrow 64 bits, hence u128.
        const u128 elapsed = static_cast<uint64_t>(std::max<int64_t>(m_now - m_epochNs, 0));
        const u128 per = u128(m_divisor + 1) * 1000000u;
        return m_epochTicks + static_cast<uint64_t>(elapsed * m_setup.clockKHz / per);
    }
    case Source::External: {
        auto at = [&](int64_t t) {
            return static_cast<uint64_t>(u128(static_cast<uint64_t>(std::max<int64_t>(t, 0))) *
                                         m_setup.externalRate / 1000000000u);
        };
        // Subtracting two rounded counts keeps external ticks on a grid fixed at time zero, not at
        // the start. At 1000 per second, an epoch at 1.5 ms and now at 2 ms give 2 - 1 = 1 tick.
        return m_epochTicks + at(m_now) - at(m_epochNs);
    }
    case Source::Acquisition: {
        const uint64_t now = m_acqTicks ? m_acqTicks() : m_epochAcq;
        return m_epochTicks + (now >= m_epochAcq ? now - m_epochAcq : 0);
    }
    }
    return m_ticksDone;
}

// From now on ticks are counted from here (the start, or a changed rate).
void DacEngine::rebase()
{
    // Ticks already run stay in m_ticksDone and become the new base, so a changed rate cannot
    // replay or drop them.
    m_epochNs = m_now;
    m_epochTicks = m_ticksDone;
    m_epochAcq = m_acqTicks ? m_acqTicks() : 0;
}

void DacEngine::advanceTo(int64_t nowNs)
{
    m_now = std::max(m_now, nowNs);
    if (m_running) {
        const uint64_t due = ticksDue();
        if (due > m_ticksDone) {
            const uint64_t n = due - m_ticksDone;
            m_ticksDone = due;
            runTicks(n);
        }
    }
    // Refilling comes after the ticks have drained the FIFO, and also happens while the output is
    // stopped, so data can be queued before a start.
    topUp();
}

void DacEngine::setExternalRate(uint32_t perSecond)
{
    m_setup.externalRate = perSecond;
    rebase();
}

// ---- the FIFO ----

void DacEngine::topUp()
{
    if (!m_feed || m_count == kFifoDepth || m_sw.dacDmaStall.load())
        return;
    // The free space in at most two runs of the ring.
    while (m_count < kFifoDepth) {
        const uint32_t tail = (m_head + m_count) % kFifoDepth;
        const uint32_t room = std::min(kFifoDepth - m_count, kFifoDepth - tail);
        const uint32_t got = m_feed(m_fifo.data() + tail, room);
        m_count += got;
        // A short delivery means the feed has no more for now; asking again could loop forever.
        if (got < room)
            return;
    }
}

bool DacEngine::pop(uint16_t *sample)
{
    // Refilling on demand lets one long advance play more samples than the FIFO holds.
    if (m_count == 0)
        topUp();
    if (m_count == 0)
        return false;
    *sample = m_fifo[m_head];
    m_head = (m_head + 1) % kFifoDepth;
    --m_count;
    return true;
}

void DacEngine::writeFifo(uint16_t sample)
{
    // A sample written to a full FIFO is dropped, and no status bit records it.
    if (m_count == kFifoDepth)
        return;
    m_fifo[(m_head + m_count) % kFifoDepth] = sample;
    ++m_count;
}

void DacEngine::underrun()
{
    // Newer boards show this through statusBits, older ones through acqStatusBits. The flag stays
    // set until a clear or a new pacer word.
    if (m_setup.newer)
        m_underrun = true;
    else
        m_acqBit9 = true;
}

// ---- the pacer ----

void DacEngine::capture(uint32_t channel, uint16_t value)
{
    if (m_streams[channel].size() < kCaptureLimit)
        m_streams[channel].push_back(value);
    // The count goes on after the stored stream reaches its limit, so it can exceed the stream's
    // size.
    ++m_streamCounts[channel];
    if (channel == 4)
        m_regs[kHsDio] = value;
}

void DacEngine::runTicks(uint64_t n)
{
    m_ticks += n;
    m_scanCount = static_cast<uint32_t>(m_scanCount + n);
    // A pacer faster than the DACs can follow.
    const uint32_t shortest = m_sw.dacShortestPeriodNs.load();
    // Compares the period (divisor + 1) x 1000000 / clockKHz ns with the limit, cross-multiplied
    // to avoid rounding. A limit of 0 turns the check off, and a period equal to the limit passes.
    if (shortest && m_source == Source::Internal &&
        (unsigned __int128)(m_divisor + 1) * 1000000u < (unsigned __int128)shortest * m_setup.clockKHz)
        m_acqBit9 = true;
    if (shortest && m_source == Source::External && m_setup.externalRate &&
        uint64_t(shortest) * m_setup.externalRate > 1000000000u)
        m_acqBit9 = true;

    uint32_t enabled[kChannels];
    uint32_t count = 0;
    for (uint32_t c = 0; c < kChannels; ++c)
        if (m_channelWord[c] & 1)
            enabled[count++] = c;
    // Ticks still count with no channel enabled, but the FIFO is left untouched.
    if (count == 0)
        return;
    // Samples are interleaved in channel order: with channels 0 and 2 enabled, a b c d gives a, c
    // to channel 0 and b, d to channel 2.
    for (uint64_t t = 0; t < n; ++t) {
        for (uint32_t i = 0; i < count; ++i) {
            uint16_t v;
            if (!pop(&v)) {
                // The rest of these ticks find it empty too.
                underrun();
                return;
            }
            capture(enabled[i], v);
        }
    }
}

void DacEngine::start()
{
    m_running = true;
    m_waitsForInput = false;
    // The acquisition bit wins if both source bits are set.
    m_source = (m_pacerWord & kFromAcquisition) ? Source::Acquisition
               : (m_pacerWord & kExternal)      ? Source::External
                                                : Source::Internal;
    // The divisor is taken only here, so later register writes wait for the next start. Newer
    // boards build 48 bits from three registers; older ones use the low 16 alone.
    m_divisor = m_regs[kDacPacerLow];
    if (m_setup.newer)
        m_divisor |= uint64_t(m_regs[kDacPacerMed]) << 16 | uint64_t(m_regs[kDacPacerHigh]) << 32;
    rebase();
}

void DacEngine::writeControl(uint16_t value)
{
    // Only the exact value 4 clears. The output keeps running if it was, and the channel words and
    // captured streams stay.
    if (value == kClear) {
        m_head = m_count = 0;
        m_scanCount = 0;
        m_ticks = 0;
        m_highPending = false;
        m_underrun = m_acqBit9 = false;
        return;
    }
    const uint32_t nibble = (value >> 4) & 0xF;
    if (nibble >= 2 && nibble <= 6) {
        // For example 0x31 has nibble 3, so it goes to channel 1 and enables it.
        m_channelWord[nibble - 2] = value & 0xFF;
        return;
    }
    if (nibble != 1)
        return;
    // The pacer word: bit 0 runs the output now; without it a running output
    // stops and waits for the input's start.
    m_pacerWord = value;
    m_underrun = m_acqBit9 = false;
    if (value & kRun) {
        start();
    } else {
        m_running = false;
        m_waitsForInput = true;
    }
}

void DacEngine::inputStarted(int64_t atNs)
{
    if (!m_waitsForInput || m_running)
        return;
    // Time moves up first because start takes m_now as the epoch from which ticks count.
    m_now = std::max(m_now, atNs);
    start();
}

uint16_t DacEngine::statusBits() const
{
    return static_cast<uint16_t>((m_count ? 1 : 0) | (m_setup.newer && m_underrun ? 2 : 0));
}

uint16_t DacEngine::acqStatusBits() const
{
    // An older board's underrun and a too-fast pacer on either board share this bit.
    return m_acqBit9 ? 0x200 : 0;
}

uint16_t DacEngine::readScanCounter()
{
    if (!m_setup.newer)
        return static_cast<uint16_t>(m_scanCount);
    // Low word first (latching the high word), then the high word.
    if (m_highPending) {
        m_highPending = false;
        return m_highLatch;
    }
    // Latching keeps the two halves consistent: at 0x1FFFF the reads give 0xFFFF then 1, even if
    // the counter moves on between them.
    m_highLatch = static_cast<uint16_t>(m_scanCount >> 16);
    m_highPending = true;
    return static_cast<uint16_t>(m_scanCount);
}

bool DacEngine::loopbackSample(uint16_t *sample)
{
    // This takes from the same FIFO as the pacer ticks, so a sample looped back never reaches a
    // channel's stream.
    if (pop(sample)) {
        ++m_loopbackSamples;
        return true;
    }
    underrun();
    return false;
}

void DacEngine::writeImmediate(uint32_t channel, uint16_t value)
{
    if (channel >= 4)
        return;
    if (m_immediates[channel].size() < kCaptureLimit)
        m_immediates[channel].push_back(value);
}

// ---- read-outs ----

std::vector<uint16_t> DacEngine::stream(uint32_t channel) const
{
    return channel < kChannels ? m_streams[channel] : std::vector<uint16_t>{};
}

uint64_t DacEngine::streamCount(uint32_t channel) const
{
    return channel < kChannels ? m_streamCounts[channel] : 0;
}

std::vector<uint16_t> DacEngine::immediates(uint32_t channel) const
{
    return channel < 4 ? m_immediates[channel] : std::vector<uint16_t>{};
}

void DacEngine::clearStreams()
{
    for (uint32_t c = 0; c < kChannels; ++c) {
        m_streams[c].clear();
        // Clearing alone keeps the capacity; this asks for the memory of a long capture to be
        // released.
        m_streams[c].shrink_to_fit();
        m_streamCounts[c] = 0;
    }
    for (auto &v : m_immediates)
        v.clear();
}

DacState DacEngine::state() const
{
    DacState s;
    s.running = m_running;
    s.waitsForInput = m_waitsForInput && !m_running;
    s.pacerWord = m_pacerWord;
    std::copy(std::begin(m_channelWord), std::end(m_channelWord), s.channelWord);
    s.fifoCount = m_count;
    s.ticks = m_ticks;
    s.scanCount = m_scanCount;
    s.divisor = m_divisor;
    s.underrun = m_underrun;
    s.acqBit9 = m_acqBit9;
    s.loopbackSamples = m_loopbackSamples;
    return s;
}

} // namespace sim
