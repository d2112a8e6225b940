// The acquisition engine of the simulated boards (see acqengine.h; the model
// is described in sim/acqboard/acqboard.h).
#include "acqengine.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// Index 4 lies between the pacer registers and is the scan counter, so the three parts of the
// divisor are not consecutive.
constexpr uint32_t kAcqControl = 0;
constexpr uint32_t kScanListFifo = 1;
constexpr uint32_t kPacerLow = 2, kPacerMed = 3, kPacerHigh = 5;
constexpr uint32_t kScanCounter = 4;
constexpr uint32_t kSetpointFifo = 9;
constexpr uint32_t kShadow = 10;
constexpr uint32_t kTrigControl = 89;
constexpr uint32_t kTriggerDacs = 94;
constexpr uint32_t kTestMode = 123;
constexpr uint32_t kFifoAlt = 126;

// The capacities count cells, not entries: 4096 / 8 and 1024 / 2 both give 512 scan list entries.
// Writes beyond them are dropped.
constexpr uint32_t kOlderCells = 4096;   // bytes
constexpr uint32_t kNewerCells = 1024;   // 16-bit words
constexpr uint32_t kOlderBurst = 32;
constexpr uint32_t kNewerBurst = 256;
constexpr int64_t kNewerLatencyNs = 1000000;
// Bounds the logs of setpoint words and of trigger DAC writes; what comes after the limit is not
// recorded.
constexpr size_t kLogLimit = 1u << 16;

} // namespace

AcqSource AcqSource::constant(uint16_t code)
{
    AcqSource s;
    s.kind = Kind::Constant;
    s.value = code;
    return s;
}

AcqSource AcqSource::sequence(std::vector<uint16_t> codes)
{
    AcqSource s;
    s.kind = Kind::Sequence;
    s.codes = std::move(codes);
    return s;
}

AcqSource AcqSource::ramp(uint16_t first, int32_t step)
{
    AcqSource s;
    s.kind = Kind::Ramp;
    s.value = first;
    s.step = step;
    return s;
}

AcqSource AcqSource::sine(double amplitude, double offset, double hz)
{
    AcqSource s;
    s.kind = Kind::Sine;
    s.amplitude = amplitude;
    s.offset = offset;
    s.hz = hz;
    return s;
}

// Sequence and ramp depend on how many samples were drawn, the sine on the time alone. A sequence
// starts again after its last code, and an empty one gives 0.
uint16_t AcqEngine::Source::next(int64_t atNs)
{
    switch (shape.kind) {
    case AcqSource::Kind::Constant:
        return shape.value;
    case AcqSource::Kind::Sequence: {
        if (shape.codes.empty())
            return 0;
        const uint16_t v = shape.codes[position % shape.codes.size()];
        ++position;
        return v;
    }
    case AcqSource::Kind::Ramp: {
        // The sum is taken in 64 bits and cut to 16, so the ramp wraps: first 65535 with step 1
        // gives 65535, 0, 1.
        const auto v = static_cast<uint16_t>(shape.value + static_cast<int64_t>(shape.step) * static_cast<int64_t>(position));
        ++position;
        return v;
    }
    case AcqSource::Kind::Sine: {
        constexpr double kTwoPi = 6.283185307179586;
        // The time is absolute, so the phase does not depend on when conversions began. Peaks
        // beyond the code range are clamped: amplitude 40000 around 32768 flattens at 0 and 65535.
        const double x = shape.offset + shape.amplitude * std::sin(kTwoPi * shape.hz * static_cast<double>(atNs) * 1e-9);
        return static_cast<uint16_t>(std::clamp(std::lround(x), 0L, 65535L));
    }
    }
    return 0;
}

// The period is n / d nanoseconds, kept as a fraction, and the first tick falls one period after
// the start. A zero n or d gives a clock that never ticks; den becomes 1 then so that the
// divisions below stay defined.
void AcqEngine::Clock::begin(int64_t at, unsigned __int128 n, uint64_t d)
{
    ticking = n != 0 && d != 0;
    start = at;
    num = n;
    den = d ? d : 1;
    done = 0;
    stepQ = static_cast<uint64_t>(num / den);
    stepR = static_cast<uint64_t>(num % den);
    q = r = 0;
}

// Counts the ticks since the start whose time, rounded down to whole nanoseconds, is not after
// now. With num 100000000 and den 48000 the second tick is at 4166: an elapsed 4165 gives 1, 4166
// gives 2.
uint64_t AcqEngine::Clock::dueBy(int64_t now) const
{
    if (!ticking || now < start)
        return 0;
    // t_k <= now  <=>  k x num < (now - start + 1) x den
    const unsigned __int128 limit = static_cast<unsigned __int128>(now - start + 1) * den - 1;
    const unsigned __int128 k = limit / num;
    return k > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(k);
}

// Computes quotient and remainder afresh for the new tick number, so that nextTime() goes on
// exactly as if it had been called n times.
void AcqEngine::Clock::skip(uint64_t n)
{
    const unsigned __int128 total = static_cast<unsigned __int128>(done + n) * num;
    q = static_cast<uint64_t>(total / den);
    r = static_cast<uint64_t>(total % den);
    done += n;
}

// Carries the remainder from tick to tick so that rounding never adds up. A period of 2083 1/3 ns
// gives 2083, 4166, 6250. Both r and stepR stay below den, so one carry is enough.
int64_t AcqEngine::Clock::nextTime()
{
    q += stepQ;
    r += stepR;
    if (r >= den) {
        ++q;
        r -= den;
    }
    ++done;
    return start + static_cast<int64_t>(q);
}

AcqEngine::AcqEngine(Host &host, const AcqBoardSwitches &switches, const Setup &setup)
    : m_host(host), m_sw(switches), m_setup(setup), m_fifo(kFifo, 0)
{
}

// ---- time ----

void AcqEngine::advanceTo(int64_t nowNs)
{
    // Time does not run backwards: a call with an earlier time changes nothing.
    if (nowNs < m_now)
        return;
    // A stall lasts until the next advance, which offers the host the held samples again.
    m_stalled = false;
    // The wait must come before the ticks: a trigger found here starts the clock at a moment
    // before nowNs, and runTicks then makes up the scans from there on.
    if (m_waiting)
        runWait(nowNs);
    runTicks(nowNs);
    m_now = nowNs;
    // What the DMA could not take before, and what waited long enough.
    if (m_count) {
        const uint32_t burst = m_setup.newer ? kNewerBurst : kOlderBurst;
        if (m_count >= burst)
            move(m_count - m_count % burst, nowNs);
        // Less than a burst stays in the FIFO while the clock runs, except on newer boards once
        // the oldest sample has waited 1 ms. With the clock stopped no burst will fill up, so the
        // pairs go at once.
        const bool converting = m_pacerOn && m_clock.ticking;
        if (!converting || (m_setup.newer && m_count && nowNs - m_oldestNs >= kNewerLatencyNs))
            movePairs(nowNs);
    }
}

void AcqEngine::runTicks(int64_t now)
{
    if (!m_pacerOn || !m_clock.ticking)
        return;
    const uint64_t due = m_clock.dueBy(now);
    // Both ways advance done, runBatch by at least two ticks and oneTick by way of nextTime() by
    // one, so the loop ends.
    while (m_clock.done < due) {
        if (!runBatch(due))
            oneTick(m_clock.nextTime());
    }
}

// Gives the time of tick k, counted from 1, without moving the clock; runBatch needs it to look
// ahead before it commits.
int64_t AcqEngine::Clock::timeOf(uint64_t k) const
{
    return start + static_cast<int64_t>(static_cast<unsigned __int128>(k) * num / den);
}

// The common case in bulk: ticks whose samples come from the ramp or from
// analog sources, up to the next burst, with nothing else to do at a tick
// (no listener, no fault switch, no long scan, no sample reaching its 1 ms).
// It gives what oneTick would; false when it does not apply now.
bool AcqEngine::runBatch(uint64_t due)
{
    if (m_tickListener || m_testMode == 2 || m_stalled || m_sw.conversionErrorAtScan.load(std::memory_order_relaxed) ||
        m_sw.fifoErrorAtScan.load(std::memory_order_relaxed))
        return false;
    // Samples per tick: the test ramp gives one whatever the scan list holds.
    const size_t per = m_testMode == 1 ? 1 : m_slots.size();
    if (per == 0 || (!m_setup.newer && per > kOlderBurst))
        return false;
    for (const Slot &slot : m_slots)
        if (m_testMode == 0 && slot.digital)
            return false;
    // Rounded up to whole scans. On a newer board with 250 samples held and 4 per scan, 6 are
    // missing, so 2 ticks are taken; 258 are then held, 256 move and 2 remain. The last limit
    // keeps the batch within the free space, so the loops below need no overflow check.
    const uint32_t burst = m_setup.newer ? kNewerBurst : kOlderBurst;
    const uint64_t toBurst = (burst - m_count % burst + per - 1) / per;
    const uint64_t ticks = std::min<uint64_t>({due - m_clock.done, toBurst, (kFifo - m_count) / per});
    if (ticks < 2)
        return false;
    // If a sample would reach its age limit within the batch, oneTick has to do the work, since it
    // checks the age at every tick.
    const int64_t first = m_clock.timeOf(m_clock.done + 1), last = m_clock.timeOf(m_clock.done + ticks);
    if (m_setup.newer && (last - first >= kNewerLatencyNs || (m_count && last - m_oldestNs >= kNewerLatencyNs)))
        return false;
    if (!m_count)
        m_oldestNs = first;
    const uint32_t mask = kFifo - 1;
    uint32_t at = (m_head + m_count) & mask;
    if (m_testMode == 1) {
        // Stuck bits replace those of the ramp while the counter underneath runs on: mask 1 with
        // value 1 turns 0, 1, 2, 3 into 1, 1, 3, 3.
        const uint16_t stuck = m_sw.rampStuckMask.load(std::memory_order_relaxed);
        const uint16_t value = m_sw.rampStuckValue.load(std::memory_order_relaxed) & stuck;
        for (uint64_t k = 0; k < ticks; ++k) {
            m_fifo[at] = static_cast<uint16_t>((m_ramp++ & ~stuck) | value);
            at = (at + 1) & mask;
        }
        // The ramp needs no tick times, so the clock jumps in one step. The other branch already
        // moves it through nextTime() and must not skip as well.
        m_clock.skip(ticks);
    } else {
        for (uint64_t k = 0; k < ticks; ++k) {
            const int64_t t = m_clock.nextTime();
            // Slots of the same channel share one source. A channel listed twice with the sequence
            // 1, 2, 3 gets 1, 2 in the first scan and 3, 1 in the second.
            for (const Slot &slot : m_slots) {
                m_fifo[at] = slot.source->next(t);
                at = (at + 1) & mask;
            }
        }
    }
    const auto samples = static_cast<uint32_t>(ticks * per);
    m_count += samples;
    m_entered += samples;
    m_samplesTotal += samples;
    m_scans += ticks;
    m_scansTotal += ticks;
    m_pacerTicks += ticks;
    // The move comes after the counters, since it works on m_count and lowers it.
    if (m_count >= burst)
        move(m_count - m_count % burst, last);
    return true;
}

void AcqEngine::oneTick(int64_t t)
{
    ++m_pacerTicks;
    if (m_tickListener)
        m_tickListener(t);
    // Old samples leave before this tick adds its own, so the age is judged on what was held
    // before.
    if (m_setup.newer && m_count && t - m_oldestNs >= kNewerLatencyNs)
        movePairs(t);
    if (m_testMode == 1) {
        const uint16_t mask = m_sw.rampStuckMask.load(std::memory_order_relaxed);
        const uint16_t v = static_cast<uint16_t>((m_ramp & ~mask) | (m_sw.rampStuckValue.load(std::memory_order_relaxed) & mask));
        ++m_ramp;
        push(v, t);
    } else if (m_testMode == 2) {
        // Without a loopback, or when it returns false, no sample enters, yet the tick still
        // counts as a scan.
        uint16_t v = 0;
        if (m_loopback && m_loopback(t, &v))
            push(v, t);
    } else {
        // resolveSlots sets no source for digital slots, so the digital flag has to be tested
        // first.
        for (const Slot &s : m_slots)
            push(s.digital ? m_host.digitalInput(s.input, t) : s.source->next(t), t);
    }
    ++m_scans;
    ++m_scansTotal;
    // Compared after the increment, so N means the Nth scan since the last reset, whose samples
    // are already in the FIFO. The error bit then stays until reset().
    if (m_scans == m_sw.conversionErrorAtScan.load(std::memory_order_relaxed))
        m_errors |= 0x04;
    if (m_scans == m_sw.fifoErrorAtScan.load(std::memory_order_relaxed)) {
        // The clamp confines the fault to the bits 0x40, 0x80 and 0x100; a setting of 0 gives
        // 0x40, the same bit as an overflow.
        const uint32_t bit = m_sw.fifoErrorBit.load(std::memory_order_relaxed);
        m_errors |= static_cast<uint16_t>(1u << std::clamp<uint32_t>(bit, 6, 8));
    }
    // A long scan leaves nothing behind it but an odd sample.
    if (!m_setup.newer && m_slots.size() > kOlderBurst && m_testMode == 0)
        movePairs(t);
}

// ---- the results FIFO ----

void AcqEngine::push(uint16_t v, int64_t t)
{
    if (m_count == kFifo) {
        m_errors |= 0x40;   // overflow: the sample is lost
        return;
    }
    if (!m_count)
        m_oldestNs = t;
    m_fifo[(m_head + m_count) & (kFifo - 1)] = v;
    ++m_count;
    ++m_entered;
    ++m_samplesTotal;
    // During a stall samples pile up here until the FIFO is full, and further ones are then lost.
    const uint32_t burst = m_setup.newer ? kNewerBurst : kOlderBurst;
    if (m_count >= burst && !m_stalled)
        move(m_count - m_count % burst, t);
}

void AcqEngine::move(uint32_t n, int64_t t)
{
    while (n && !m_stalled) {
        // The host takes contiguous memory, so a block that crosses the end of the ring goes in
        // two parts: 32 samples starting 10 before the end go as 10 and 22.
        const uint32_t seg = std::min(n, kFifo - m_head);
        // A count above the request is cut to it, which keeps m_count from running below zero. A
        // smaller one means that the host is full for now and sets the stall.
        const uint32_t got = std::min(seg, m_host.moveToMemory(&m_fifo[m_head], seg));
        m_head = (m_head + got) & (kFifo - 1);
        m_count -= got;
        n -= got;
        if (got < seg)
            m_stalled = true;
    }
    // No times are kept per sample, so what remains counts its age from this move.
    if (m_count)
        m_oldestNs = t;
}

// Moves an even number and keeps an odd sample back until it has a partner: of 7 samples, 6 go and
// 1 stays.
void AcqEngine::movePairs(int64_t t)
{
    if (m_count >= 2 && !m_stalled)
        move(m_count & ~1u, t);
}

// ---- registers ----

bool AcqEngine::read(uint32_t index, uint16_t *value)
{
    // False means that the register cannot be read on this board or in this mode. Some reads
    // change state: the status counts down its busy reads, the scan list moves on, and kFifoAlt
    // switches halves.
    switch (index) {
    case kAcqControl:
        *value = status();
        return true;
    case kScanListFifo:
        // Reading back needs the read mode that control() enters. Past the end of the list it
        // gives 0.
        if (!m_readMode)
            return false;
        *value = m_readAt < m_cells.size() ? m_cells[m_readAt] : 0;
        ++m_readAt;
        return true;
    case kScanCounter:
        *value = static_cast<uint16_t>(m_scans);
        return true;
    case kShadow:
        // Older boards show the newest sample still in the FIFO, without removing it.
        if (m_setup.newer)
            return false;
        *value = m_count ? m_fifo[(m_head + m_count - 1) & (kFifo - 1)] : 0;
        return true;
    case kTrigControl:
        *value = static_cast<uint16_t>((m_trigWord & ~0x08) | (m_trigSeen ? 0x08 : 0));
        return true;
    case kFifoAlt: {
        if (!m_setup.newer)
            return false;
        const auto transfers = static_cast<uint32_t>(m_entered / 2);
        // The 32-bit count of sample pairs comes in two reads, low half first. The high half is
        // latched with it, so both belong together: 0x1FFFF reads as 0xFFFF and then 1, even if
        // samples enter in between.
        if (!m_altLatched) {
            m_altLatched = true;
            m_altHigh = static_cast<uint16_t>(transfers >> 16);
            *value = static_cast<uint16_t>(transfers);
        } else {
            m_altLatched = false;
            *value = m_altHigh;
        }
        return true;
    }
    default:
        return false;
    }
}

uint16_t AcqEngine::status()
{
    uint16_t s = m_errors;
    const bool converting = m_pacerOn && m_clock.ticking;
    if (converting)
        s |= 0x01;
    if (!m_setup.newer && !converting && (m_count & 1))
        s |= 0x02;
    // After a reset the first busyReads status reads show 0x08 and later ones 0x10. The count
    // falls by reads, not by time, so polling gets through without advancing the clock.
    if (m_busy || m_sw.acqBusyStuck.load(std::memory_order_relaxed)) {
        s |= 0x08;
        if (m_busy)
            --m_busy;
    } else {
        s |= 0x10;
    }
    if (m_extraStatus)
        s |= m_extraStatus();
    return s;
}

void AcqEngine::write(uint32_t index, uint16_t value)
{
    switch (index) {
    case kAcqControl:
        control(value);
        return;
    case kScanListFifo: {
        if (m_readMode)
            return;
        // Older boards store one byte per cell, so the high byte of the written word is lost. The
        // stuck mask is narrowed to the same width.
        const uint16_t width = m_setup.newer ? 0xFFFF : 0x00FF;
        const uint16_t mask = m_sw.scanListStuckMask.load() & width;
        const auto cell = static_cast<uint16_t>(((value & width) & ~mask) | (m_sw.scanListStuckValue.load() & mask));
        if (m_cells.size() < (m_setup.newer ? kNewerCells : kOlderCells))
            m_cells.push_back(cell);
        return;
    }
    // The divisor parts are just stored: a running clock keeps its period until beginClock() is
    // called again.
    case kPacerLow:
        m_divisor[0] = value;
        return;
    case kPacerMed:
        m_divisor[1] = value;
        return;
    case kPacerHigh:
        m_divisor[2] = value;
        return;
    case kSetpointFifo:
        if (m_setpointWords.size() < kLogLimit)
            m_setpointWords.push_back(value);
        return;
    case kTrigControl:
        trigControl(value);
        return;
    case kTriggerDacs:
        // The top bit picks the target and the low 12 bits are the value: 0x8800 sets the
        // threshold to 0x800, 0x0700 the hysteresis to 0x700.
        if (value & 0x8000)
            m_threshold = value & 0x0FFF;
        else
            m_hysteresis = value & 0x0FFF;
        if (m_dacWrites.size() < kLogLimit)
            m_dacWrites.push_back(value);
        return;
    case kTestMode: {
        const int mode = value == 1 ? 1 : value == 2 ? 2 : 0;
        // The ramp restarts when the mode is entered; writing 1 again while it runs lets it go on.
        if (mode == 1 && m_testMode != 1)
            m_ramp = 0;
        m_testMode = mode;
        if (mode)
            pacerMaybeStart(m_now);
        else
            pacerMaybeStop();
        return;
    }
    default:
        return;
    }
}

void AcqEngine::control(uint16_t v)
{
    // Taken before the flag is cleared, so that 0x15 counts only as the very next control write
    // after the reset. A 0 in between already ends that chance.
    const bool afterReset = m_afterReset;
    m_afterReset = false;
    // The raw write mode of AcqControl 7 holds through the 0 that follows it.
    if (v == 0 && m_rawKeep) {
        m_rawKeep = false;
        return;
    }
    m_rawKeep = false;
    m_readMode = false;
    if (v == 3) {
        reset();
        m_afterReset = true;
        return;
    }
    if (v == 4) {
        m_cells.clear();
        return;
    }
    if (v == 7) {
        m_cells.clear();
        m_rawKeep = true;
        return;
    }
    // The reset keeps the scan list cells, which is why they can be read back here from the first
    // one.
    if (v == 0x15 && afterReset) {
        m_readMode = true;
        m_readAt = 0;
        return;
    }
    switch (v & 0xF0) {
    case 0x30:   // the pacer select
        // With bit 0 the conversions start at once, unless they already run. Without it, running
        // conversions stop and the select word is kept armed for a trigger.
        if (v & 1) {
            m_selectArmed = false;
            m_waiting = false;
            if (!m_converting)
                startConversions(v, m_now);
        } else {
            stopConversions();
            m_select = v;
            m_selectArmed = true;
            checkTriggerWait(m_now);
        }
        return;
    case 0x40:
        m_conversionControl = v;
        return;
    case 0x50:
        m_setpointWords.clear();
        return;
    case 0x60:
        m_compMode = (v & 1) != 0;
        return;
    default:
        return;   // 0x10, 0x11, 0x71 ...: accepted, nothing to model
    }
}

void AcqEngine::reset()
{
    // Comes first because stopping may still move pairs out of the FIFO, which the lines below
    // empty. Divisors, scan list, trigger settings, test mode and the total counters outlive the
    // reset.
    stopConversions();
    m_selectArmed = false;
    m_head = m_count = 0;
    m_scans = m_entered = 0;
    m_altLatched = false;
    m_errors = 0;
    m_busy = m_setup.busyReads;
    m_readAt = 0;
}

// ---- conversions and the pacer ----

void AcqEngine::startConversions(uint16_t select, int64_t at)
{
    m_converting = true;
    m_select = select;
    // Sequences and ramps begin again at their first value with every start of conversions.
    for (auto &[channel, source] : m_sources)
        source.position = 0;
    // The list is decoded here, so cells written later do not by themselves alter the running
    // scans.
    resolveSlots();
    // Without this pacerMaybeStart() would return early and the old clock would keep its own start
    // and rate.
    if (m_pacerOn && m_testMode)
        m_pacerOn = false;   // the scan clock of the conversions takes over
    pacerMaybeStart(at);
    // Bit 0x04 of the select word starts the outputs at the same instant as the scan clock, for a
    // triggered start at the time of the trigger.
    if ((select & 0x34) == 0x34 && m_outputStart)
        m_outputStart(at);
}

void AcqEngine::stopConversions()
{
    m_waiting = false;
    if (!m_converting)
        return;
    m_converting = false;
    pacerMaybeStop();
}

void AcqEngine::pacerMaybeStart(int64_t at)
{
    // A running pacer is left alone, so a second request does not shift its phase.
    if (m_pacerOn || !pacerWanted())
        return;
    m_pacerOn = true;
    beginClock(at);
}

void AcqEngine::pacerMaybeStop()
{
    if (!m_pacerOn || pacerWanted())
        return;
    m_pacerOn = false;
    m_clock.ticking = false;
    // The clock no longer fills a burst, so the samples held go out now, but for an odd one.
    movePairs(m_now);
}

// The external clock goes before the comp mode, and both apply only during conversions; the pacer
// serves otherwise.
void AcqEngine::beginClock(int64_t at)
{
    m_clockKind = ScanClock::Pacer;
    if (m_converting && (m_select & 0x02))
        m_clockKind = ScanClock::External;
    else if (m_converting && m_compMode)
        m_clockKind = ScanClock::Comp;
    switch (m_clockKind) {
    case ScanClock::Pacer: {
        // The period is divisor + 1 counts of 1 us on older boards and of 1/48 us on newer ones:
        // 999 and 47999 both give 1 ms.
        const uint64_t divisor = m_divisor[0] | m_divisor[1] << 16 | m_divisor[2] << 32;
        const uint64_t khz = m_setup.newer ? 48000 : 1000;
        m_clock.begin(at, static_cast<unsigned __int128>(divisor + 1) * 1000000u, khz);
        return;
    }
    // A rate of 0 leaves the pacer on with a clock that does not tick; setClockRate() can set it
    // going later.
    case ScanClock::External:
        m_clock.begin(at, 1000000000u, m_setup.externalHz);
        return;
    case ScanClock::Comp:
        m_clock.begin(at, 1000000000u, m_setup.compHz);
        return;
    }
}

// Slots point into m_sources, so they are rebuilt when conversions start and when sources change
// while conversions run. A channel without a source falls back to the shared m_zero.
void AcqEngine::resolveSlots()
{
    m_slots.clear();
    for (const AcqScanEntry &e : decode(true)) {
        Slot s;
        s.digital = e.digital;
        s.input = e.input;
        if (!e.digital) {
            auto it = m_sources.find(e.channel);
            s.source = it != m_sources.end() ? &it->second : &m_zero;
        }
        m_slots.push_back(s);
    }
}

// ---- triggers ----

void AcqEngine::trigControl(uint16_t v)
{
    // Writing the trigger control ends a wait in progress and clears the seen flag, then begins a
    // new wait if the conditions hold.
    m_trigWord = v;
    m_trigSeen = false;
    m_waiting = false;
    checkTriggerWait(m_now);
}

// Called after a select word and after a trigger word, so the two may be written in either order.
// The wait needs both the armed select and bit 0 of the trigger word.
void AcqEngine::checkTriggerWait(int64_t at)
{
    if (!m_selectArmed || m_converting || !(m_trigWord & 1))
        return;
    m_waiting = true;
    m_waitFrom = at;
    m_trigArmed = false;
    // Without bit 0x10 the trigger is analog and is sampled at the pacer rate on a clock of its
    // own, since the scan clock does not run for conversions yet.
    if (!(m_trigWord & 0x10)) {
        m_trigSource.position = 0;
        const uint64_t divisor = m_divisor[0] | m_divisor[1] << 16 | m_divisor[2] << 32;
        m_waitClock.begin(at, static_cast<unsigned __int128>(divisor + 1) * 1000000u, m_setup.newer ? 48000 : 1000);
    }
}

// The 12-bit levels are shifted to the 16-bit scale of the samples. An edge must first pass the
// hysteresis level: with threshold 0x800 and hysteresis 0x700, 0x6000 arms, 0x7800 does nothing
// and 0x8001 fires. A signal that starts above the threshold does not fire a rising edge.
bool AcqEngine::analogTriggerPasses(uint16_t sample)
{
    const uint32_t level = uint32_t(m_threshold) << 4, hysteresis = uint32_t(m_hysteresis) << 4;
    switch ((m_trigWord >> 1) & 3) {
    case 0:   // rising edge
        if (m_trigArmed)
            return sample > level;
        m_trigArmed = sample < hysteresis;
        return false;
    case 2:   // falling edge
        if (m_trigArmed)
            return sample < level;
        m_trigArmed = sample > hysteresis;
        return false;
    case 1:   // above
        return sample > level;
    default:  // below
        return sample < level;
    }
}

void AcqEngine::runWait(int64_t now)
{
    int64_t fired = -1;
    if (m_trigWord & 0x10) {
        const unsigned mode = (m_trigWord >> 1) & 3;
        bool level = false;
        // The events are replayed from the beginning at each call, so no level has to be kept
        // between calls. Those before the wait give the starting level, which is low if there are
        // none.
        auto it = m_ttl.begin();
        for (; it != m_ttl.end() && it->first < m_waitFrom; ++it)
            level = it->second;
        // The level modes fire at once if the level already holds; the edge modes need a change
        // during the wait.
        if ((mode == 1 && level) || (mode == 3 && !level))
            fired = m_waitFrom;
        for (; fired < 0 && it != m_ttl.end() && it->first <= now; ++it) {
            const bool high = it->second;
            if ((mode == 0 && high && !level) || (mode == 2 && !high && level) || (mode == 1 && high) ||
                (mode == 3 && !high))
                fired = it->first;
            level = high;
        }
    } else {
        const uint64_t due = m_waitClock.dueBy(now);
        // This clock remembers its ticks, so a later call goes on with the next sample. It stops
        // at the first one that fires.
        while (fired < 0 && m_waitClock.done < due) {
            const int64_t t = m_waitClock.nextTime();
            if (analogTriggerPasses(m_trigSource.next(t)))
                fired = t;
        }
    }
    if (fired < 0)
        return;
    m_waiting = false;
    m_trigSeen = true;
    // The trigger works once: another wait needs a new select word.
    m_selectArmed = false;
    // Starts at the time of the trigger, not at now, so the first scan falls one period after the
    // trigger however far the caller advanced.
    startConversions(m_select, fired);
}

// ---- test API ----

void AcqEngine::setChannelSource(uint32_t channel, const AcqSource &source)
{
    Source &s = m_sources[channel];
    s.shape = source;
    s.position = 0;
    // A slot that used m_zero until now has to be pointed at the new source.
    if (m_converting)
        resolveSlots();
}

void AcqEngine::clearChannelSources()
{
    m_sources.clear();
    if (m_converting)
        resolveSlots();
}

void AcqEngine::setTriggerInputSource(const AcqSource &source)
{
    m_trigSource.shape = source;
    m_trigSource.position = 0;
}

void AcqEngine::setClockRate(AcqClock clock, uint32_t perSecond)
{
    (clock == AcqClock::External ? m_setup.externalHz : m_setup.compHz) = perSecond;
    const bool affected = m_pacerOn && ((clock == AcqClock::External && m_clockKind == ScanClock::External) ||
                                        (clock == AcqClock::Comp && m_clockKind == ScanClock::Comp));
    // The rate is stored in either case and serves the next start; the running clock changes only
    // if it is the one concerned.
    if (!affected)
        return;
    // The ticks count anew from m_now, so the first one at the new rate comes a full period later.
    m_clock.begin(m_now, 1000000000u, perSecond);
    if (!m_clock.ticking)
        movePairs(m_now);   // the clock stands: the FIFO empties but for an odd sample
}

void AcqEngine::addTtlEvent(int64_t atNs, bool high)
{
    // Keeps the list sorted by time, as runWait() needs it; events at the same time stay in the
    // order they were added.
    auto at = std::upper_bound(m_ttl.begin(), m_ttl.end(), atNs,
                               [](int64_t t, const std::pair<int64_t, bool> &e) { return t < e.first; });
    m_ttl.insert(at, {atNs, high});
}

std::vector<SetpointRecord> AcqEngine::setpoints() const
{
    std::vector<SetpointRecord> out;
    // Five words make a record, and an incomplete one at the end is left out: 12 words give 2
    // records.
    for (size_t i = 0; i + 5 <= m_setpointWords.size(); i += 5) {
        const uint16_t *w = &m_setpointWords[i];
        out.push_back({w[0], w[1], w[2], w[3], w[4]});
    }
    return out;
}

std::vector<AcqScanEntry> AcqEngine::scanList() const
{
    // Gives the whole list, including entries behind the one marked last, which the scans do not
    // use.
    return decode(false);
}

// Older boards: four 16-bit words per entry, each stored as two byte cells
// (low byte first). Newer boards: one 32-bit word as two cells, low first.
std::vector<AcqScanEntry> AcqEngine::decode(bool toLast) const
{
    std::vector<AcqScanEntry> out;
    const size_t per = m_setup.newer ? 2 : 8;
    // Cells that do not fill an entry are ignored, so a list can be decoded while it is still
    // being written.
    for (size_t at = 0; at + per <= m_cells.size(); at += per) {
        AcqScanEntry e;
        if (m_setup.newer) {
            e.words[0] = m_cells[at];
            e.words[1] = m_cells[at + 1];
            const uint32_t w = uint32_t(e.words[0]) | uint32_t(e.words[1]) << 16;
            e.digital = w & 1;
            e.last = w & 4;
            e.gain = (w >> 24) & 0xF;
            e.periodClass = w >> 29;
            if (e.digital) {
                e.input = (w >> 17) & 0x7F;
                e.channel = (w >> 4) & 0x7F;
            } else {
                // The channel number is spread over three places: 0x1050 gives 5 from the middle
                // bits plus 0x80, that is 133.
                e.channel = ((w >> 4) & 0x7F) | ((w & 0x1000) ? 0x80 : 0) | ((w & 0x800000) ? 0x100 : 0);
                e.differential = w & 0x400000;
                e.internal = w & 0x200000;
            }
        } else {
            for (int k = 0; k < 4; ++k)
                e.words[k] = static_cast<uint16_t>((m_cells[at + 2 * k] & 0xFF) | (m_cells[at + 2 * k + 1] & 0xFF) << 8);
            const uint16_t w1 = e.words[1], w2 = e.words[2], w3 = e.words[3];
            e.digital = w1 & 1;
            e.last = w1 & 4;
            if (e.digital) {
                // The low byte counts in steps of two per input: 6 means input 3.
                e.input = (w2 & 0xFF) / 2;
                e.channel = e.input;
            } else {
                uint32_t base = 0;
                // Each selection covers four positions, and two bits of the third word pick one:
                // 0x41 with 0x80 gives 8 + 2 = 10. Patterns not listed fall to base 0.
                switch (w3 & 0x47) {
                case 0x01: base = 0; e.differential = true; break;
                case 0x02: base = 4; e.differential = true; break;
                case 0x05: base = 0; break;
                case 0x06: base = 4; break;
                case 0x41: base = 8; break;
                case 0x42: base = 12; break;
                default: break;
                }
                const uint32_t position = base + ((w2 >> 6) & 3);
                e.unipolar = w3 & 0x80;
                // Codes 0 and 1 both mean gain index 0, and code 2 means 1.
                const uint32_t code = (w3 >> 3) & 7;
                e.gain = code ? code - 1 : 0;
                e.expansionGain = (w2 >> 4) & 3;
                // Nonzero low six bits mean an expansion input, numbered from 16 on in groups of
                // 16 per position: base 0 with 0x45 gives position 1 and input 5, so 16 * 2 + 5 =
                // 37.
                e.channel = (w2 & 0x3F) ? 16 * (position + 1) + (w2 & 0x0F) : position;
            }
        }
        out.push_back(e);
        // Checked after the entry is added, since the last one is part of the scan.
        if (toLast && e.last)
            break;
    }
    return out;
}

} // namespace sim
