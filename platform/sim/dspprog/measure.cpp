/*
 * Runs one averaged measurement at a time as a state machine that moves on with each 1 ms tick. A
 * command snapshots the set-up words and clears the sums, then waits; a due strike fixes where the
 * record lies relative to the strike, and once that record would have ended it is rendered,
 * transformed and added to the sums. The unit then waits for the next strike or, after the
 * requested number of averages, writes the result buffer and posts the closing messages. The last
 * record outlives the measurement, so a time block can be read from it afterwards.
 */
#include "measure.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "dspprog.h"
#include "dspsimini.h"

namespace dspprog
{

using namespace dspmap;

namespace
{

constexpr int kMaxBlock = 65536;
// In words: 32768 x 4 bytes is 0x20000, exactly the distance from kWindowTable1 to kWindowTable2.
constexpr int kTableLength = 32768;       // each window table's room
constexpr float kTopFullScale = 25.704f;  // the widest input range, for a word never set
constexpr double kDefaultRate = 51200.0; // for a rate word never set

int32_t asInt(uint32_t w)
{
    return int32_t(w);
}

float asFloat(uint32_t w)
{
    return std::bit_cast<float>(w);
}

uint32_t bits(float f)
{
    return std::bit_cast<uint32_t>(f);
}

// Signed on purpose: a half of 0xFFFF becomes -1, which isChannel() and the range test on the pair
// index then reject.
int16_t lowHalf(uint32_t w)
{
    return int16_t(w & 0xFFFFu);
}

int16_t highHalf(uint32_t w)
{
    return int16_t(w >> 16);
}

bool isChannel(int c)
{
    return c >= 1 && c <= 8;
}

// In-place radix-2 transform of a power-of-two length (forward, e^-i).
void transform(std::vector<std::complex<double>> &x)
{
    const size_t n = x.size();
    // Bit-reversal reordering: j runs through the mirrored index of i, so for n = 8 element 1
    // changes places with element 4. Swapping only when i < j keeps a pair from being swapped
    // back.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    // Butterflies over ever longer groups, doubling up to n. This halving scheme works only for a
    // power of two, which readSetup() ensures by rounding the block size down.
    for (size_t len = 2; len <= n; len <<= 1) {
        const double a = -2 * std::numbers::pi / double(len);
        const std::complex<double> wl(std::cos(a), std::sin(a));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1, 0);
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = x[i + k], v = x[i + k + len / 2] * w;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

} // namespace

MeasureUnit::MeasureUnit(DspProgramModel &model) : m_model(model) {}

// Sums and the last record are left alone here; startMeasurement() clears the sums itself. The
// pace is reset to -1 so that the first measurement after a release starts it afresh.
void MeasureUnit::onRelease()
{
    m_state = State::Idle;
    m_nextStrikeMs = -1;
    const std::string folder = m_model.memory().programFolder();
    const auto ini = simpart::readDspSimIni(folder + "/" + simpart::kDspSimIniName);
    m_settings = ini.settings;
    // Done once in the life of the unit, so window tables loaded by the host survive a later
    // release.
    if (!m_tablesReady) {
        // Until the host loads its windows the tables are rectangular.
        std::vector<uint32_t> ones(kTableLength, bits(1.0f));
        m_model.memory().writeBlock(kWindowTable1, ones.data(), ones.size());
        m_model.memory().writeBlock(kWindowTable2, ones.data(), ones.size());
        m_tablesReady = true;
    }
}

void MeasureUnit::onHalt()
{
    m_state = State::Idle;
}

// For a command that starts a measurement this has to run before startMeasurement(), or it would
// drop the measurement just begun.
void MeasureUnit::onCommand(uint32_t)
{
    // Ended without data; the new command is taken at once.
    m_state = State::Idle;
}

// Takes one consistent copy of the host's words and replaces unusable ones with defaults, so the
// steps that follow need no checks of their own for lengths, rates and channel numbers.
MeasureUnit::Setup MeasureUnit::readSetup()
{
    sim::DspMemoryAccess &mem = m_model.memory();
    Setup s;
    int32_t n = asInt(mem.readWord(kBlockSize));
    n = std::clamp(n, 2, kMaxBlock);
    // Rounds down to a power of two: a block size of 3000 measures 2048 samples.
    s.n = int(std::bit_floor(uint32_t(n)));
    const int32_t adc = asInt(mem.readWord(kAdcRate));
    const int32_t dec = asInt(mem.readWord(kDecimation));
    s.sampleRate = adc > 0 ? double(adc) / double(dec > 1 ? dec : 1) : kDefaultRate;
    for (uint32_t c = 0; c < 8; ++c) {
        float fs = asFloat(mem.readWord(kFullScales + 4 * c));
        s.fullScale[c] = (std::isfinite(fs) && fs > 0) ? fs : kTopFullScale;
        float sc = asFloat(mem.readWord(kScales + 4 * c));
        s.scale[c] = std::isfinite(sc) ? sc : 0.0f;
    }
    s.triggerChannel = asInt(mem.readWord(kTriggerChannel));
    s.preTrigger = asInt(mem.readWord(kPretrigger));
    s.level = asFloat(mem.readWord(kTriggerLevel));
    s.avgMode = asInt(mem.readWord(kAvgMode));
    s.averages = std::max<int32_t>(1, asInt(mem.readWord(kAvgRequested)));
    const uint32_t pair = mem.readWord(kCurrentPair);
    // Channel A is in the low half and B in the high half: 0x00040003 selects channels 3 and 4.
    // Each half falls back on its own.
    s.pairA = isChannel(lowHalf(pair)) ? lowHalf(pair) : 1;
    s.pairB = isChannel(highHalf(pair)) ? highHalf(pair) : 2;
    // The cross pair starts as {A, B} and is replaced only when the table entry holds two valid
    // channels, never by half an entry.
    s.crossA = s.pairA;
    s.crossB = s.pairB;
    const int p = lowHalf(mem.readWord(kCrossPair));
    if (p >= 0 && p < 8) {
        const uint32_t entry = mem.readWord(kPairTable + 4 * uint32_t(p));
        if (isChannel(lowHalf(entry)) && isChannel(highHalf(entry))) {
            s.crossA = lowHalf(entry);
            s.crossB = highHalf(entry);
        }
    }
    const float c1 = asFloat(mem.readWord(kWindowCorrection1));
    const float c2 = asFloat(mem.readWord(kWindowCorrection2));
    s.correction1 = std::isfinite(c1) ? c1 : 1.0f;
    s.correction2 = std::isfinite(c2) ? c2 : 1.0f;
    return s;
}

void MeasureUnit::startMeasurement(uint32_t code)
{
    m_code = code;
    m_setup = readSetup();
    m_done = 0;
    // Half the block length gives the number of spectral lines kept; the cross sum needs two
    // values a line, real then imaginary.
    const size_t l = size_t(m_setup.n / 2);
    m_sumA.assign(l, 0.0);
    m_sumB.assign(l, 0.0);
    m_sumCross.assign(2 * l, 0.0);
    m_model.memory().writeWord(kAvgDone, 0);
    m_state = State::Waiting;
    // A measurement that finds the pace lapsed starts it afresh.
    if (m_nextStrikeMs < m_nowMs)
        m_nextStrikeMs = m_nowMs + int64_t(std::lround(simpart::kFirstStrikeDelay * 1000));
    // Not the last message of the command: the host's wait goes on until finish() posts the
    // closing one.
    m_model.post(MsgArmed, false);
}

// Asked only while a measurement waits, so requests made at other times stay counted until one
// does.
bool MeasureUnit::strikeDue()
{
    Switches &sw = m_model.faults();
    switch (sw.strikeMode.load()) {
    case StrikeNever:
        return false;
    case StrikeOnDemand: {
        int r = sw.strikeRequests.load();
        // A failed exchange reloads r, so a request added by another thread meanwhile is not lost
        // and each one is used up exactly once.
        while (r > 0)
            if (sw.strikeRequests.compare_exchange_weak(r, r - 1))
                return true;
        return false;
    }
    default:
        return m_nowMs >= m_nextStrikeMs;
    }
}

void MeasureUnit::strike()
{
    m_k = m_model.nextHit();
    m_model.faults().lastStrike = m_k;
    m_strikeMs = m_nowMs;
    // A missing, negative or NaN interval becomes 1.5 s; the limits keep the pace at one tick or
    // more and the product below within range.
    const double interval = std::clamp(m_settings.strikeInterval > 0 ? m_settings.strikeInterval : 1.5, 0.001, 1e6);
    m_nextStrikeMs = m_nowMs + std::llround(interval * 1000);

    const Setup &s = m_setup;
    int64_t trigger = 0;
    if (isChannel(s.triggerChannel)) {
        const simpart::StruckPart hit(m_settings, m_k);
        const simpart::ChannelSpec channel{s.sampleRate, s.fullScale[s.triggerChannel - 1],
                                        simpart::ChannelRole::Trigger, s.triggerChannel};
        const auto at = hit.triggerSample(channel, s.level);
        // The strike has still used up its number k and moved the pace on, so the next attempt is
        // a different hit.
        if (!at)
            return; // this strike stayed below the level: keep waiting
        trigger = *at;
    }
    m_recordStart = simpart::recordStart(trigger, s.preTrigger);
    const double lastSample = double(m_recordStart + s.n);
    // At most a day: no rate or pre-trigger word can overflow the clock.
    const double ms = std::clamp(std::ceil(lastSample / s.sampleRate * 1000.0), 0.0, 86400e3);
    m_recordEndMs = m_strikeMs + int64_t(ms);
    m_state = State::Recording;
}

void MeasureUnit::tick()
{
    ++m_nowMs;
    if (m_state == State::Waiting && strikeDue())
        strike();
    // Tested after the strike and not as its alternative, so a record with no time left to run is
    // captured in the same tick.
    if (m_state == State::Recording && m_nowMs >= m_recordEndMs)
        capture();
}

// Needs m_record and m_recordN already filled by capture(). Scales come from the snapshot, but the
// window is read from DSP memory at each call; a non-finite window value counts as 0.
void MeasureUnit::spectrum(int channel, uint32_t windowTable, float correction,
                           std::vector<std::complex<double>> &x)
{
    const int n = m_recordN;
    std::vector<uint32_t> w(static_cast<size_t>(n));
    m_model.memory().readBlock(windowTable, w.data(), w.size());
    const int16_t *rec = &m_record[size_t(channel - 1) * size_t(n)];
    const double scale = m_setup.scale[channel - 1];
    x.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        const float wi = asFloat(w[size_t(i)]);
        x[size_t(i)] = double(rec[i]) * scale * (std::isfinite(wi) ? double(wi) : 0.0);
    }
    transform(x);
    // A sine of amplitude 1 centred on a line sums to N/2 in the transform, so 2/N brings it back
    // to 1 before the window correction.
    const double g = double(correction) * 2.0 / double(n);
    for (auto &v : x)
        v *= g;
}

void MeasureUnit::capture()
{
    const Setup &s = m_setup;
    sim::DspMemoryAccess &mem = m_model.memory();
    // Built again from the same settings and k as in strike(), so the samples belong to the hit
    // whose trigger placed the record.
    const simpart::StruckPart hit(m_settings, m_k);
    m_recordN = s.n;
    m_record.assign(size_t(8) * size_t(s.n), 0);
    uint32_t overloads = 0;
    uint32_t peaks[4] = {};
    for (int c = 1; c <= 8; ++c) {
        const auto role = c == s.triggerChannel ? simpart::ChannelRole::Trigger : simpart::ChannelRole::Response;
        const simpart::ChannelSpec channel{s.sampleRate, s.fullScale[c - 1], role, c};
        std::span<int16_t> counts(&m_record[size_t(c - 1) * size_t(s.n)], size_t(s.n));
        if (hit.recordCounts(channel, m_recordStart, counts))
            overloads |= 1u << (c - 1);
        int peak = 0;
        for (int16_t v : counts)
            peak = std::max(peak, std::abs(int(v)));
        // The magnitude is taken as int because -32768 has no positive 16-bit counterpart; it is
        // reported as 32767. Odd channels go in the low half and even ones in the high half, so
        // channels 3 and 4 share peaks[1].
        const uint32_t half = uint32_t(std::min(peak, 32767)) & 0xFFFFu;
        peaks[(c - 1) / 2] |= (c % 2 == 1) ? half : half << 16;
    }
    mem.writeWord(kOverloadFlags, overloads);
    mem.writeBlock(kPeaks, peaks, 4);

    // This average's spectra.
    const uint32_t table1 = mem.readWord(kWindowTables), table2 = mem.readWord(kWindowTables + 4);
    spectrum(s.pairA, table1, s.correction1, m_xa);
    spectrum(s.pairB, table2, s.correction2, m_xb);
    const size_t l = size_t(s.n / 2);
    for (size_t i = 0; i < l; ++i) {
        m_sumA[i] += std::norm(m_xa[i]);
        m_sumB[i] += std::norm(m_xb[i]);
    }
    // The transforms of {A, B} serve the cross-spectrum too when the pairs agree. Otherwise m_xa
    // and m_xb are overwritten, which is possible only because the auto-spectra have already been
    // added.
    if (s.crossA != s.pairA || s.crossB != s.pairB) {
        spectrum(s.crossA, table1, s.correction1, m_xa);
        spectrum(s.crossB, table2, s.correction2, m_xb);
    }
    for (size_t i = 0; i < l; ++i) {
        const std::complex<double> c = m_xa[i] * std::conj(m_xb[i]);
        m_sumCross[2 * i] += c.real();
        m_sumCross[2 * i + 1] += c.imag();
    }
    ++m_done;
    mem.writeWord(kAvgDone, uint32_t(m_done));
    if (m_done >= s.averages)
        finish();
    else
        m_state = State::Waiting;
}

void MeasureUnit::finish()
{
    const Setup &s = m_setup;
    const size_t l = size_t(s.n / 2);
    // With mode 1 the host takes the spectra as they are: leave the averages.
    const double div = s.avgMode == 1 ? double(m_done) : 1.0;
    // Layout for n = 2048, in words: A at 0 to 1023, B at 1024 to 2047, then the interleaved
    // cross-spectrum at 2048 to 4095.
    std::vector<uint32_t> out(4 * l);
    for (size_t i = 0; i < l; ++i) {
        out[i] = bits(float(m_sumA[i] / div));
        out[l + i] = bits(float(m_sumB[i] / div));
        out[2 * l + 2 * i] = bits(float(m_sumCross[2 * i] / div));
        out[2 * l + 2 * i + 1] = bits(float(m_sumCross[2 * i + 1] / div));
    }
    m_model.memory().writeBlock(kResultBuffer, out.data(), out.size());
    const uint32_t avg = m_done <= 255 ? uint32_t(m_done) << kMessageAvgShift : 0; // 0: read 4268
    // Posted only after the buffer is written, so a host that reacts to a message finds the
    // finished result. Just the second one ends the host's wait.
    m_model.post(MsgTriggered | avg, false);
    m_model.post((m_code == CmdArm ? MsgFinished : MsgDataReady) | avg, true);
    m_state = State::Idle;
}

// Writes to the same buffer as finish(), so the spectra there are replaced. With no record yet it
// yields zeros at the current block length.
void MeasureUnit::timeBlock()
{
    sim::DspMemoryAccess &mem = m_model.memory();
    const int channel = lowHalf(mem.readWord(kCurrentPair));
    const int n = m_recordN > 0 ? m_recordN : readSetup().n;
    std::vector<uint32_t> out(static_cast<size_t>(n), bits(0.0f));
    if (isChannel(channel) && m_recordN > 0) {
        // Read now and not from the snapshot, so a scale changed since the measurement applies to
        // the old counts.
        const float sc = asFloat(mem.readWord(kScales + 4 * uint32_t(channel - 1)));
        const float scale = std::isfinite(sc) ? sc : 0.0f;
        const int16_t *rec = &m_record[size_t(channel - 1) * size_t(n)];
        for (int i = 0; i < n; ++i)
            out[size_t(i)] = bits(float(rec[i]) * scale);
    }
    mem.writeBlock(kResultBuffer, out.data(), out.size());
}

} // namespace dspprog
