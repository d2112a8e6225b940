/*
 * Turns elapsed time into whole sample blocks and renders each from the strikes placed on a
 * running sample axis. Preparing fixes the block length, channels and buffers; starting resets the
 * counters and makes the stream active; each tick then acquires the blocks completed since the
 * last. A block reaches the host only if the message before it has been dealt with, but time,
 * strikes and the block counter run on regardless. Sample 0 is the first tick after the start.
 */
#include "stream.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <span>

#include "measure.h"

namespace dspprog
{

using namespace dspmap;

namespace
{

constexpr double kDefaultRate = 51200.0;

// A power of two has a single bit set, so 1024 & 1023 is 0. The lower limit also guarantees an
// even length, which the packing of two samples a word relies on.
bool powerOfTwo(uint32_t n)
{
    return n >= 2 && n <= 32768 && (n & (n - 1)) == 0;
}

} // namespace

DspProgramModel::Outcome Streamer::prepare(DspProgramModel &m)
{
    sim::DspMemoryAccess &mem = m.memory();
    // A stream still running stops first, because its buffers and lengths are about to change.
    m_active = false;
    const uint32_t n = mem.readWord(kBlockSize);
    const uint32_t c = mem.readWord(kThistChannels);
    m_prepared = powerOfTwo(n);
    m_n = int(n);
    m_c = c >= 1 && c <= 8 ? int(c) : 1;
    m_trigger = int(mem.readWord(kTriggerChannel));
    if (m_trigger < 0 || m_trigger > 8)
        m_trigger = 0;
    const float level = std::bit_cast<float>(mem.readWord(kTriggerLevel));
    // The level is a fraction of full scale, so values outside 0 to 1, and 0 itself, fall back to
    // 0.1.
    m_level = std::isfinite(level) && level > 0.0f && level <= 1.0f ? level : 0.1;
    const uint32_t adc = mem.readWord(kAdcRate);
    const uint32_t dec = mem.readWord(kDecimation);
    m_rate = adc > 0 ? double(adc) / double(dec > 0 ? dec : 1) : kDefaultRate;
    for (int i = 0; i < 8; ++i) {
        const float fs = std::bit_cast<float>(mem.readWord(kFullScales + 4u * uint32_t(i)));
        m_fullScale[i] = std::isfinite(fs) && fs > 0.0f ? fs : 1.0f;
    }
    m_toTake = mem.readWord(kThistRecordsToTake);
    // The part as the program read it at its last release.
    m_settings = m.measure().settings();
    if (m_prepared) {
        // Two 16-bit samples fit in a word: 1024 samples of 3 channels take 1536 words.
        m_words.assign(size_t(m_n) * size_t(m_c) / 2, 0);
        m_counts.assign(size_t(m_n), 0);
    }
    return DspProgramModel::Outcome{{MsgDone, MsgDone}};
}

DspProgramModel::Outcome Streamer::start(DspProgramModel &m)
{
    // Without a valid preparation the command is still answered, but no stream begins. One
    // preparation can serve several starts.
    if (m_prepared) {
        m_starts = m.starts();
        // The first tick sets the time origin, since this command is not given the time.
        m_startNs = -1;
        m_blocks = 0;
        m_posted = 0;
        m_strikes.clear();
        // In samples from the start: a delay of 0.3 s at 51200 Hz is sample 15360.
        m_nextStrike = std::llround(simpart::kFirstStrikeDelay * m_rate);
        m_active = true;
        m.memory().writeWord(kThistBlockCounter, 0);
    }
    return DspProgramModel::Outcome{{MsgDone}};
}

void Streamer::addStrike(DspProgramModel &m, int64_t at)
{
    const uint64_t k = m.nextHit();
    simpart::StruckPart hit(m_settings, k);
    // Block starts are never negative, so -1 cannot fall inside a block and no trigger is flagged
    // for it.
    int64_t trigger = -1;
    if (m_trigger > 0) {
        simpart::ChannelSpec channel{m_rate, m_fullScale[m_trigger - 1], simpart::ChannelRole::Trigger,
                                  m_trigger};
        if (auto t = hit.triggerSample(channel, m_level))
            trigger = at + *t;
    }
    m_strikes.push_back({at, trigger, k});
    // Older strikes have rung out long ago; keep the list short.
    if (m_strikes.size() > 4)
        m_strikes.erase(m_strikes.begin());
}

void Streamer::acquire(DspProgramModel &m, int64_t block)
{
    sim::DspMemoryAccess &mem = m.memory();
    const int64_t first = block * m_n, end = first + m_n;
    Switches &sw = m.faults();
    const int mode = sw.strikeMode.load();
    // Places every paced strike that begins before this block ends. The step of at least one
    // sample keeps the loop finite when the interval is 0.
    while (mode == StrikePaced && m_nextStrike < end) {
        addStrike(m, m_nextStrike);
        m_nextStrike += std::max<int64_t>(1, std::llround(m_settings.strikeInterval * m_rate));
    }
    // Taken and cleared in one step, so several calls of strikeNow() between two blocks give one
    // strike.
    bool requested = m_strikeRequest.exchange(false);
    if (mode == StrikeOnDemand) {
        int r = sw.strikeRequests.load();
        // Takes at most one request: r stays above 0 on success and reaches 0 when none is left.
        // Three requests therefore strike in three successive blocks.
        while (r > 0 && !sw.strikeRequests.compare_exchange_weak(r, r - 1)) {
        }
        requested = requested || r > 0;
    }
    if (requested && mode != StrikeNever)
        addStrike(m, first);
    if (!m_strikes.empty())
        sw.lastStrike.store(m_strikes.back().k);

    mem.writeWord(kThistBlockCounter, uint32_t(block + 1));
    // The host still reads the previous block: count this one and skip it.
    if ((mem.readWord(kFlagWord) & kFlagMessage) != 0 || m.pendingMessages() != 0)
        return;

    const Strike *last = nullptr;
    bool trig = false;
    for (const Strike &s : m_strikes) {
        if (s.at < end)
            last = &s;
        if (s.trigger >= first && s.trigger < end)
            trig = true;
    }
    uint32_t overloads = 0;
    int16_t peaks[8] = {};
    // In free run channel 1 takes the trigger role, so the rendered data still has a channel in
    // that role.
    const int forceChannel = m_trigger > 0 ? m_trigger : 1;
    for (int ch = 1; ch <= m_c; ++ch) {
        std::fill(m_counts.begin(), m_counts.end(), int16_t(0));
        if (last) {
            simpart::StruckPart hit(m_settings, last->k);
            simpart::ChannelSpec channel{
                m_rate, m_fullScale[ch - 1],
                ch == forceChannel ? simpart::ChannelRole::Trigger : simpart::ChannelRole::Response, ch};
            // The offset is relative to the strike: with 1024-sample blocks and a strike at 15360,
            // block 15 starts at offset 0 and block 16 at 1024.
            if (hit.recordCounts(channel, first - last->at, std::span<int16_t>(m_counts)))
                overloads |= 1u << (ch - 1);
        }
        int peak = 0;
        for (int16_t v : m_counts)
            peak = std::max(peak, std::abs(int(v)));
        peaks[ch - 1] = int16_t(std::min(peak, 32767));
        // Two samples a word, the earlier one in the low half; channel after channel.
        for (int i = 0; i < m_n; i += 2) {
            const size_t w = (size_t(ch - 1) * size_t(m_n) + size_t(i)) / 2;
            m_words[w] =
                uint32_t(uint16_t(m_counts[size_t(i)])) | (uint32_t(uint16_t(m_counts[size_t(i + 1)])) << 16);
        }
    }
    mem.writeBlock(kRawSamples, m_words.data(), m_words.size());
    mem.writeWord(kRawSampleBlock, kRawSamples);
    mem.writeWord(kThistRecordStatus, trig ? kThistTriggerBit : 0);
    for (int i = 0; i < 4; ++i)
        mem.writeWord(kPeaks + 4u * uint32_t(i),
                      uint32_t(uint16_t(peaks[2 * i])) | (uint32_t(uint16_t(peaks[2 * i + 1])) << 16));
    mem.writeWord(kThistInfoA, uint32_t(first));
    mem.writeWord(kThistInfoB, last ? uint32_t(last->k) : 0);
    mem.writeWord(kOverloadFlags, overloads);
    // Comes last, after samples, status, peaks and information words, because the message tells
    // the host that they can be read.
    m.post(MsgDataReady, true);
    ++m_posted;
    // Only posted blocks count towards the requested number, not skipped ones. Clearing m_active
    // also ends the loop in tick().
    if (m_trigger == 0 && m_toTake > 0 && uint64_t(m_posted.load()) >= m_toTake)
        m_active = false;
}

void Streamer::tick(DspProgramModel &m, int64_t nowNs)
{
    if (!m_active.load())
        return;
    if (m.starts() != m_starts) {
        m_active = false; // a restart ends streaming
        return;
    }
    if (m_startNs < 0)
        m_startNs = nowNs;
    const double elapsed = double(nowNs - m_startNs) * 1e-9 * m_rate;
    // Only whole blocks count: after 50 ms at 51200 Hz there are 2560 samples, which is 2 blocks
    // of 1024.
    const int64_t complete = int64_t(elapsed) / m_n;
    // A late tick catches up on several blocks. Once one is posted its message is pending, so the
    // rest are counted and skipped.
    while (m_active.load() && m_blocks.load() < complete) {
        acquire(m, m_blocks.load());
        ++m_blocks;
    }
}

// The three handlers share ownership of the streamer, so it lives as long as the model holds them,
// even if the caller drops the returned pointer.
std::shared_ptr<Streamer> installStreaming(DspProgramModel &model)
{
    auto s = std::make_shared<Streamer>();
    model.setCommand(CmdPrepareStream, [s](DspProgramModel &m) { return s->prepare(m); });
    model.setCommand(CmdStream, [s](DspProgramModel &m) { return s->start(m); });
    model.addTickHandler([s](DspProgramModel &m, int64_t nowNs) { s->tick(m, nowNs); });
    return s;
}

} // namespace dspprog
