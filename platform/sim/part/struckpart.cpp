/*
 * Works out what a converter would record from one strike. The constructor settles whether the
 * part is bad and which mode moves; after that the object is constant and each record is computed
 * afresh. recordCounts builds the noiseless volts, adds noise and rounds to counts. recordVolts
 * scales those counts, and triggerSample runs findTrigger over such a record, so the trigger is
 * found on the same noisy, rounded samples the channel's own record would hold.
 */
#include "struckpart.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace simpart
{

namespace
{

// Counter-based generator: a strong 64-bit mix of the key words. Every random
// number of the model is one call on (seed, k, purpose, ...), never a state.
inline std::uint64_t mix(std::uint64_t z)
{
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

inline std::uint64_t hash(std::uint64_t a, std::uint64_t b, std::uint64_t c = 0, std::uint64_t d = 0)
{
    std::uint64_t h = mix(a);
    h = mix(h ^ b);
    h = mix(h ^ c);
    return mix(h ^ d);
}

// Uniform in [0, 1) from the top 53 bits.
inline double uniform(std::uint64_t h)
{
    // A double holds 53 bits exactly, so the largest result is 1 - 2^-53 and never rounds up to 1;
    // the bad-share test relies on that.
    return double(h >> 11) * (1.0 / 9007199254740992.0);
}

// Keeps the kinds of draw apart. Values must stay below 256, because noiseSample puts the channel
// number in the bits from 8 up.
enum Purpose : std::uint64_t { PurposeBad = 1, PurposeWhichMode = 2, PurposeNoise = 3 };

inline std::int16_t quantise(double volts, double fullScale, bool &clipped)
{
    const double c = std::nearbyint(volts / fullScale * kCountsFullScale);
    // The negated test also catches NaN, which ends at -32768. The range is lopsided: +fullScale
    // gives 32768 and clips to 32767, while -fullScale fits. clipped is only ever set here, so it
    // adds up over a record.
    if (!(c >= -32768.0 && c <= 32767.0)) {
        clipped = true;
        return c > 0 ? std::int16_t(32767) : std::int16_t(-32768);
    }
    return std::int16_t(c);
}

} // namespace

std::vector<Mode> defaultModes()
{
    return {{2500.0, 0.050, 0.045}, {5500.0, 0.050, 0.045}, {8500.0, 0.050, 0.045}, {11500.0, 0.050, 0.045}};
}

PartSettings::PartSettings() : modes(defaultModes()) {}

StruckPart::StruckPart(const PartSettings &settings, std::uint64_t k)
    : m_seed(settings.seed), m_k(k), m_noise(settings.noise), m_modes(settings.modes)
{
    if (!(m_noise >= 0) || !std::isfinite(m_noise))
        m_noise = 0;
    // u < share with u in [0, 1): share 0 is never bad, share 1 always.
    const bool isBad = !m_modes.empty() && uniform(hash(m_seed, k, PurposeBad)) < settings.badShare;
    if (isBad) {
        // A bad part has at least one mode, so the modulo never divides by zero. The shift lands
        // in this hit's own copy: 2500 Hz becomes 3300 Hz and the caller's settings stay as they
        // were.
        m_shiftedMode = int(hash(m_seed, k, PurposeWhichMode) % m_modes.size());
        m_modes[std::size_t(m_shiftedMode)].frequency += kBadShift;
    }
}

double StruckPart::force(double t, double fullScale) const
{
    if (t < 0 || t > kPulseWidth)
        return 0;
    return kPulsePeak * fullScale * std::sin(std::numbers::pi * t / kPulseWidth);
}

double StruckPart::response(double t) const
{
    if (t < 0)
        return 0;
    double v = 0;
    for (const Mode &m : m_modes)
        if (m.decay > 0)
            v += m.amplitude * std::exp(-t / m.decay) * std::sin(2 * std::numbers::pi * m.frequency * t);
    return v;
}

double StruckPart::noiseSample(int channel, std::int64_t s) const
{
    if (m_noise == 0)
        return 0;
    // Box-Muller on two 32-bit halves of one hash of the sample's own key.
    const std::uint64_t h =
        hash(m_seed, m_k, PurposeNoise ^ (std::uint64_t(std::uint32_t(channel)) << 8), std::uint64_t(s));
    // The added 1 keeps log away from 0: the smallest u1 is 1 / (2^32 + 1), which bounds the noise
    // at about 6.7 sigma.
    const double u1 = (double(h >> 32) + 1.0) * (1.0 / 4294967297.0); // (0, 1)
    const double u2 = double(h & 0xFFFFFFFFull) * (1.0 / 4294967296.0);
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
}

bool StruckPart::recordCounts(const ChannelSpec &ch, std::int64_t start, std::span<std::int16_t> counts) const
{
    bool clipped = false;
    const double fs = ch.sampleRate;
    const double full = ch.fullScale;
    if (!(fs > 0) || !(full > 0) || !std::isfinite(fs) || !std::isfinite(full)) {
        std::fill(counts.begin(), counts.end(), std::int16_t(0));
        return false;
    }
    const double sigma = m_noise * full;
    const std::size_t n = counts.size();

    std::vector<double> v(n, 0.0);
    if (ch.role == ChannelRole::Trigger) {
        for (std::size_t i = 0; i < n; ++i)
            v[i] = force(double(start + std::int64_t(i)) / fs, full);
    } else if (ch.role == ChannelRole::Response) {
        // Each mode as a damped rotation from the first sample at or after the
        // strike: one complex multiply per sample instead of exp and sin.
        const std::int64_t first = std::max<std::int64_t>(start, 0);
        // False for a record that ends before the strike: start -10 with 5 samples gives 0 < -5.
        // With 100 samples the inner loop begins at i = 10.
        if (first < start + std::int64_t(n)) {
            for (const Mode &m : m_modes) {
                if (!(m.decay > 0) || !(m.frequency > 0) || m.frequency >= fs / 2)
                    continue;
                const double w = 2 * std::numbers::pi * m.frequency / fs;
                const double r = std::exp(-1.0 / (m.decay * fs));
                const double t0 = double(first);
                // z starts with the phase and decay of sample first itself, so overlapping records
                // agree up to rounding wherever they start. It is read before it is turned, or the
                // signal would come one sample early.
                std::complex<double> z = std::polar(m.amplitude * std::exp(-t0 / (m.decay * fs)), w * t0);
                const std::complex<double> step = std::polar(r, w);
                for (std::size_t i = std::size_t(first - start); i < n; ++i) {
                    v[i] += z.imag();
                    z *= step;
                }
            }
        }
    }
    // Noise is keyed by the strike-relative sample, not by i, which keeps it the same in
    // overlapping records. An Unused channel gets here with v all zero and so carries noise only.
    for (std::size_t i = 0; i < n; ++i)
        counts[i] = quantise(v[i] + sigma * noiseSample(ch.channel, start + std::int64_t(i)), full, clipped);
    return clipped;
}

bool StruckPart::recordVolts(const ChannelSpec &ch, std::int64_t start, std::span<float> volts) const
{
    std::vector<std::int16_t> counts(volts.size());
    const bool clipped = recordCounts(ch, start, counts);
    const double scale = voltsPerCount(ch.fullScale);
    for (std::size_t i = 0; i < volts.size(); ++i)
        volts[i] = float(counts[i] * scale);
    return clipped;
}

std::optional<std::int64_t> StruckPart::triggerSample(const ChannelSpec &trigger, double levelFraction) const
{
    if (!(trigger.sampleRate > 0) || !std::isfinite(trigger.sampleRate) || !std::isfinite(levelFraction))
        return std::nullopt;
    // From two samples before the strike to two after the pulse: later the
    // channel carries noise only, which stays far below any usable level.
    const std::int64_t from = -2;
    // At 51200 samples/s the pulse spans 25.6 samples, so to is 26 + 2 = 28 and v holds 31
    // samples; a find at index 5 is then sample 3.
    const std::int64_t to = std::int64_t(std::ceil(kPulseWidth * trigger.sampleRate)) + 2;
    ChannelSpec ch = trigger;
    ch.role = ChannelRole::Trigger;
    std::vector<float> v(std::size_t(to - from + 1));
    recordVolts(ch, from, v);
    const std::optional<std::size_t> i = findTrigger(v, levelFraction, trigger.fullScale);
    if (!i)
        return std::nullopt;
    return from + std::int64_t(*i);
}

std::optional<std::size_t> findTrigger(std::span<const float> volts, double levelFraction, double fullScale)
{
    const double threshold = levelFraction * fullScale;
    if (!std::isfinite(threshold))
        return std::nullopt;
    for (std::size_t n = 1; n < volts.size(); ++n)
        if (double(volts[n]) >= threshold && double(volts[n - 1]) < threshold)
            return n;
    return std::nullopt;
}

} // namespace simpart
