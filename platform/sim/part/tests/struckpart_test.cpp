// The struck-part model judged the way the station judges a part: records
// placed by the trigger and the pre-trigger word, mean removed, exponential
// window, single-sided amplitude x window factor x sensitivity, and the peak
// search of the default project's four limit windows. The spectrum lines are
// computed by a small direct DFT here, so this test needs nothing above the
// platform layer.
#include "struckpart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

namespace
{

using namespace simpart;

// The default project as the station sets up the card.
constexpr double kRate = 51200.0;         // 2.56 x 20 kHz
constexpr std::size_t kN = 8192;          // block size
constexpr double kFullScale = 0.2163;     // 0.2 V asked, range reached
constexpr double kSensitivity = 40.0;     // units per volt
constexpr double kWindowFactor = 3.15;    // exponential window
constexpr double kTriggerLevel = 0.10;    // 10 % of full scale
constexpr std::int32_t kPreTrigger = 819; // +10 % of 8192: the record starts 819 samples after the trigger
constexpr double kOverloadVolts = 0.18;   // 90 % of the 0.2 V full scale
constexpr double kLineStep = kRate / double(kN);

const ChannelSpec kTrigger{kRate, kFullScale, ChannelRole::Trigger, 1};
const ChannelSpec kResponse{kRate, kFullScale, ChannelRole::Response, 2};

struct WindowResult {
    double position = 0;  // Hz
    double amplitude = 0; // units
    bool pass = false;
};

struct Judgement {
    bool triggered = false;
    bool overload = false;
    double peakVolts = 0;
    WindowResult windows[4];
    int failures() const
    {
        int f = 0;
        for (const auto &w : windows)
            f += !w.pass;
        return f;
    }
};

// |X[i]| of lines lo..hi by direct summation.
std::vector<double> amplitudeLines(const std::vector<double> &x, std::size_t lo, std::size_t hi)
{
    const std::size_t n = x.size();
    std::vector<double> c(n), s(n);
    for (std::size_t k = 0; k < n; ++k) {
        c[k] = std::cos(2 * std::numbers::pi * double(k) / double(n));
        s[k] = std::sin(2 * std::numbers::pi * double(k) / double(n));
    }
    std::vector<double> out(hi + 1, 0.0);
    for (std::size_t i = lo; i <= hi; ++i) {
        double re = 0, im = 0;
        std::size_t idx = 0;
        for (std::size_t m = 0; m < n; ++m) {
            re += x[m] * c[idx];
            im -= x[m] * s[idx];
            idx += i;
            if (idx >= n)
                idx -= n;
        }
        // sqrt(2 |X|^2 / N^2) x window factor x sensitivity
        out[i] = std::sqrt(2.0 * (re * re + im * im)) / double(n) * kWindowFactor * kSensitivity;
    }
    return out;
}

Judgement judge(const StruckPart &hit, std::size_t responseChannels = 1)
{
    Judgement j;
    const auto trig = hit.triggerSample(kTrigger, kTriggerLevel);
    if (!trig)
        return j;
    j.triggered = true;
    const std::int64_t start = recordStart(*trig, kPreTrigger);

    std::vector<float> t(kN);
    j.overload |= hit.recordVolts(kTrigger, start, t);
    std::vector<float> r(kN);
    for (std::size_t c = 0; c < responseChannels; ++c) {
        ChannelSpec ch = kResponse;
        ch.channel = int(2 + c);
        j.overload |= hit.recordVolts(ch, start, r);
    }

    double mean = 0;
    for (float v : r)
        mean += v;
    mean /= double(kN);
    std::vector<double> x(kN);
    for (std::size_t n = 0; n < kN; ++n) {
        x[n] = (double(r[n]) - mean);
        j.peakVolts = std::max(j.peakVolts, std::fabs(x[n]));
        x[n] *= std::pow(0.02, double(n) / double(kN - 1));
    }
    const std::vector<double> lines = amplitudeLines(x, 160, 2080);
    for (int k = 1; k <= 4; ++k) {
        const double lo = 1000 + 3000 * (k - 1), hi = 1000 + 3000 * k;
        const std::size_t first = std::size_t(std::nearbyint(lo / kLineStep));
        const std::size_t last = std::size_t(std::nearbyint(hi / kLineStep));
        WindowResult &w = j.windows[k - 1];
        w.amplitude = -1e9;
        for (std::size_t i = first; i <= last; ++i)
            if (lines[i] > w.amplitude) {
                w.amplitude = lines[i];
                w.position = kLineStep * double(i);
            }
        const double xlo = lo + 0.4 * (hi - lo), xhi = lo + 0.6 * (hi - lo);
        w.pass = w.position >= xlo && w.position <= xhi && w.amplitude >= 0.0 && w.amplitude <= 1.0;
    }
    return j;
}

PartSettings settingsWithShare(double share, std::uint64_t seed = 1)
{
    PartSettings s;
    s.badShare = share;
    s.seed = seed;
    return s;
}

TEST(StruckPart, GoodPartPassesTheDefaultProject)
{
    const PartSettings settings = settingsWithShare(0.0);
    for (std::uint64_t k : {1u, 2u, 37u}) {
        const StruckPart hit(settings, k);
        ASSERT_FALSE(hit.bad());
        const Judgement j = judge(hit, 3);
        ASSERT_TRUE(j.triggered);
        EXPECT_FALSE(j.overload) << k;
        EXPECT_LT(j.peakVolts, kOverloadVolts) << k;
        for (int w = 0; w < 4; ++w) {
            const WindowResult &r = j.windows[w];
            EXPECT_TRUE(r.pass) << "hit " << k << " window " << w + 1 << " at " << r.position << " Hz, "
                                << r.amplitude;
            // The mode itself, not noise: on its line and well inside the amplitude window.
            EXPECT_NEAR(r.position, settings.modes[std::size_t(w)].frequency, kLineStep) << w;
            EXPECT_GT(r.amplitude, 0.2) << w;
            EXPECT_LT(r.amplitude, 0.8) << w;
            if (k == 1)
                std::printf("good part, window %d: peak %.4f at %.2f Hz\n", w + 1, r.amplitude, r.position);
        }
    }
}

TEST(StruckPart, BadPartFailsExactlyTheWindowOfItsMovedMode)
{
    const PartSettings settings = settingsWithShare(1.0);
    std::vector<bool> seen(4, false);
    for (std::uint64_t k = 1; k <= 12; ++k) {
        const StruckPart hit(settings, k);
        ASSERT_TRUE(hit.bad());
        const int moved = hit.shiftedMode();
        ASSERT_GE(moved, 0);
        ASSERT_LT(moved, 4);
        seen[std::size_t(moved)] = true;
        EXPECT_DOUBLE_EQ(hit.modes()[std::size_t(moved)].frequency,
                         settings.modes[std::size_t(moved)].frequency + kBadShift);
        const Judgement j = judge(hit);
        ASSERT_TRUE(j.triggered);
        EXPECT_FALSE(j.overload);
        EXPECT_EQ(j.failures(), 1) << "hit " << k;
        EXPECT_FALSE(j.windows[moved].pass) << "hit " << k;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 4) << "every mode can be the moved one";
}

TEST(StruckPart, BadShareAndReproducibility)
{
    // About one part in four is bad by default; the choice is fixed by (seed, k).
    const PartSettings defaults;
    int bad = 0;
    for (std::uint64_t k = 1; k <= 400; ++k) {
        const bool b = StruckPart(defaults, k).bad();
        EXPECT_EQ(b, StruckPart(defaults, k).bad());
        bad += b;
    }
    EXPECT_GT(bad, 70);
    EXPECT_LT(bad, 130);

    // The same hit gives the same samples, also when made in another order or
    // placed differently; another hit or seed gives other noise.
    const PartSettings a = settingsWithShare(0.0, 7);
    std::vector<std::int16_t> r1(2000), r2(2000), later(1000), other(2000), otherSeed(2000);
    StruckPart(a, 5).recordCounts(kResponse, 800, r1);
    StruckPart(a, 4).recordCounts(kResponse, 800, other);
    StruckPart(a, 5).recordCounts(kResponse, 800, r2);
    StruckPart(a, 5).recordCounts(kResponse, 1800, later);
    StruckPart(settingsWithShare(0.0, 8), 5).recordCounts(kResponse, 800, otherSeed);
    EXPECT_EQ(r1, r2);
    EXPECT_TRUE(std::equal(later.begin(), later.end(), r1.begin() + 1000));
    EXPECT_NE(r1, other);
    EXPECT_NE(r1, otherSeed);
    // Each channel has its own noise.
    ChannelSpec third = kResponse;
    third.channel = 3;
    std::vector<std::int16_t> r3(2000);
    StruckPart(a, 5).recordCounts(third, 800, r3);
    EXPECT_NE(r1, r3);
}

TEST(StruckPart, ForcePulseNoiseAndTrigger)
{
    const PartSettings settings = settingsWithShare(0.0);
    const StruckPart hit(settings, 1);
    // Half-sine of 0.5 ms peaking at 40 % of full scale.
    std::vector<float> t(200);
    hit.recordVolts(kTrigger, -50, t);
    const float peak = *std::max_element(t.begin(), t.end());
    EXPECT_NEAR(peak, 0.4 * kFullScale, 0.002 * kFullScale);
    const auto width = std::count_if(t.begin(), t.end(), [](float v) { return v > 0.05 * kFullScale; });
    EXPECT_NEAR(double(width), 0.0005 * kRate * (1 - 2 * std::asin(0.125) / std::numbers::pi), 1.5);

    // The trigger: the first sample at or above 10 % of full scale.
    std::int64_t expected = 0;
    while (hit.force(double(expected) / kRate, kFullScale) < kTriggerLevel * kFullScale)
        ++expected;
    EXPECT_EQ(hit.triggerSample(kTrigger, kTriggerLevel), expected);
    EXPECT_EQ(hit.triggerSample(kTrigger, 0.5), std::nullopt) << "a level above the pulse never triggers";

    // Noise after the pulse: sigma as set, at most 0.1 % of full scale.
    std::vector<float> quiet(8192);
    hit.recordVolts(kTrigger, 1000, quiet);
    double s2 = 0;
    for (float v : quiet)
        s2 += double(v) * double(v);
    const double sigma = std::sqrt(s2 / double(quiet.size()));
    EXPECT_NEAR(sigma, settings.noise * kFullScale, 0.1 * settings.noise * kFullScale);
    EXPECT_LE(settings.noise, 0.001);

    // Record placement by the pre-trigger word.
    EXPECT_EQ(recordStart(3, 819), 822);
    EXPECT_EQ(recordStart(822, -819), 3);
}

TEST(StruckPart, FindTrigger)
{
    const struct {
        std::vector<float> v;
        double level;
        std::optional<std::size_t> at;
    } cases[] = {
        {{0.0f, 0.1f, 0.5f, 0.9f}, 0.5, 2}, // at the level counts
        {{0.7f, 0.8f, 0.1f, 0.9f}, 0.5, 3}, // a record that starts high must fall and rise again
        {{0.1f, 0.2f, 0.3f}, 0.5, std::nullopt},
        {{}, 0.5, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(findTrigger(c.v, c.level, 1.0), c.at);
}

TEST(StruckPart, ConverterClipsAndFiltersAndCountsScaleToVolts)
{
    PartSettings loud = settingsWithShare(0.0);
    loud.noise = 0;
    loud.modes = {{1000.0, 0.05, 1.0}};
    const StruckPart hit(loud, 1);
    std::vector<std::int16_t> c(2000);
    EXPECT_TRUE(hit.recordCounts(kResponse, 0, c));
    EXPECT_EQ(*std::max_element(c.begin(), c.end()), 32767);
    EXPECT_EQ(*std::min_element(c.begin(), c.end()), -32768);

    loud.modes = {{1000.0, 0.05, 0.1}};
    const StruckPart quiet(loud, 1);
    std::vector<std::int16_t> q(100);
    EXPECT_FALSE(quiet.recordCounts(kResponse, -10, q));
    for (std::size_t i = 0; i < q.size(); ++i) {
        const double v = quiet.response(double(std::int64_t(i) - 10) / kRate);
        ASSERT_EQ(q[i], std::int16_t(std::nearbyint(v / kFullScale * 32768))) << i;
    }
    std::vector<float> volts(100);
    quiet.recordVolts(kResponse, -10, volts);
    EXPECT_FLOAT_EQ(volts[30], float(q[30] * kFullScale / 32768));

    // A mode at or above half the sample rate does not reach the converter.
    loud.modes = {{30000.0, 0.05, 0.1}};
    std::vector<std::int16_t> alias(100);
    StruckPart(loud, 1).recordCounts(kResponse, 0, alias);
    EXPECT_EQ(std::count(alias.begin(), alias.end(), 0), 100);
}

} // namespace
