// Window tables against their closed forms, and loadw's traffic to the card
// and to the replay block.
#include "gorlan_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

using namespace gorlan;

// The DSP program's pi.
constexpr double kPi0 = 3.14159;

std::vector<float> window(int type, float shape, int start, int end, int taper, float level, int n)
{
    // The -7 fill makes an entry that calcWindow skipped stand out in the comparisons.
    std::vector<float> out(static_cast<std::size_t>(n), -7.0f);
    EXPECT_EQ(calcWindow(type, shape, start, end, taper, level, out.data(), n), 0);
    return out;
}

TEST(Windows, HanningOfEightPoints)
{
    const std::vector<float> w = window(WindowHanning, 0, 0, 0, 0, 0, 8);
    // 0.5 - 0.5 cos(2 pi i / 8): 0, 0.1464, 0.5, 0.8536, 1, 0.8536, 0.5, 0.1464
    const double expected[8] = {0.0, 0.14644661, 0.5, 0.85355339, 1.0, 0.85355339, 0.5, 0.14644661};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(w[i], expected[i], 5e-6) << "i=" << i;
    EXPECT_EQ(w[0], 0.0f);
}

TEST(Windows, CosineSumsMatchTheirCoefficients)
{
    struct Case {
        int type;
        // The coefficients, with as many terms as the window has. Flat top starts at 0.2811 -
        // 0.5209 + 0.198 = -0.0418, below zero, and reaches 0.2811 + 0.5209 + 0.198 = 1 in the
        // middle.
        std::vector<double> a; // a0 - a1 cos x + a2 cos 2x - a3 cos 3x
    };
    const Case cases[] = {
        {WindowHanning, {0.5, 0.5}},
        {WindowFourTermCosine, {0.2395, 0.4581, 0.2585, 0.0439}},
        {WindowBlackmanHarris3, {0.42323, 0.49755, 0.07922}},
        {WindowBlackmanHarris4, {0.35875, 0.48829, 0.14128, 0.01168}},
        {WindowFlatTop, {0.2811, 0.5209, 0.198}},
    };
    const int n = 100;
    for (const Case &c : cases) {
        const std::vector<float> w = window(c.type, 0, 0, 0, 0, 0, n);
        for (int i = 0; i < n; ++i) {
            // Uses the DSP's shortened pi and divides by n, not n - 1, so that the angles match
            // those of the tables.
            const double x = i * 2.0 * kPi0 / n;
            double v = 0;
            for (std::size_t k = 0; k < c.a.size(); ++k)
                v += (k % 2 ? -1.0 : 1.0) * c.a[k] * std::cos(static_cast<double>(k) * x);
            ASSERT_NEAR(w[i], v, 2e-6) << "type " << c.type << " i=" << i;
        }
    }
}

std::vector<double> scipyWindow(const char *name, int n)
{
    const std::string out = orvoTestHome() + "/window-" + name + ".bin";
    const std::string cmd = std::string("'") + ORVO_PYTHON + "' '" + GORLAN_MATH_TEST_DIR + "/window_reference.py' " +
                            name + " " + std::to_string(n) + " '" + out + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // The size comes from n, not from the file, so the caller can index it safely by point; a
    // short file would leave zeros.
    std::vector<double> r(static_cast<std::size_t>(n));
    std::ifstream(out, std::ios::binary).read(reinterpret_cast<char *>(r.data()), n * 8);
    return r;
}

TEST(Windows, PeriodicWindowsMatchScipy)
{
    struct Case {
        int type;
        const char *name;
    };
    // The DSP's pi (3.14159) shifts the angle by under 3e-6 of it.
    for (const Case c : {Case{WindowHanning, "hann"}, Case{WindowBlackmanHarris4, "blackmanharris"}}) {
        const int n = 1024;
        const std::vector<double> ref = scipyWindow(c.name, n);
        // The shortened pi puts the angle off by at most about 5.3e-6 over a full turn. The
        // steeper of the two curves changes by about 0.8 per radian at most, so the error stays
        // under the 1e-5 allowed.
        const std::vector<float> w = window(c.type, 0, 0, 0, 0, 0, n);
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(w[i], ref[static_cast<std::size_t>(i)], 1e-5) << c.name << " i=" << i;
    }
}

TEST(Windows, TypesOutsideTheTableAreHanning)
{
    const std::vector<float> hann = window(WindowHanning, 0, 0, 0, 0, 0, 64);
    // The other arguments are deliberately not zero: the fallback has to ignore them. Type 0 is
    // Hanning here, while loadWindow turns it into ones.
    for (int type : {0, -1, 10, 1000})
        EXPECT_EQ(window(type, 0.3f, 5, 9, 2, 40, 64), hann) << "type " << type;
}

TEST(Windows, GateIsOneInsideItsBounds)
{
    // Both bounds belong to the gate, so 100 to 199 is 100 points, which the sum confirms.
    const std::vector<float> w = window(WindowGate, 0, 100, 199, 0, 0, 512);
    double sum = 0;
    for (int i = 0; i < 512; ++i) {
        EXPECT_EQ(w[i], (i >= 100 && i <= 199) ? 1.0f : 0.0f) << "i=" << i;
        sum += w[i];
    }
    EXPECT_EQ(sum, 100.0);
}

TEST(Windows, TaperedGateEdges)
{
    // The taper lies outside the gate: 10 points before 100 and 10 after 199, while the gate
    // itself stays at 1.
    const std::vector<float> w = window(WindowTaperedGate, 0, 100, 199, 10, 0, 512);
    for (int i = 0; i < 90; ++i)
        ASSERT_EQ(w[i], 0.0f) << "i=" << i;
    // Rising quarter sine over 90..99, starting at 0.
    EXPECT_EQ(w[90], 0.0f);
    // Halfway up, at i = 95, the value is sin(5 pi / 20), about 0.707.
    for (int i = 90; i < 100; ++i)
        EXPECT_NEAR(w[i], std::sin((i - 90) * kPi0 / 20.0), 1e-6) << "i=" << i;
    // The ramp stops just short of 1, at sin(9 pi / 20) or about 0.988, so the gate's first full
    // point is 100.
    EXPECT_LT(w[99], 1.0f);
    EXPECT_GT(w[99], w[98]);
    for (int i = 100; i <= 199; ++i)
        ASSERT_EQ(w[i], 1.0f) << "i=" << i;
    // Falling quarter cosine over 200..209, ending near 0.
    for (int i = 200; i <= 209; ++i)
        EXPECT_NEAR(w[i], std::cos((i - 199) * kPi0 / 20.0), 1e-6) << "i=" << i;
    // With the shortened pi, cos(10 pi / 20) is about 1.3e-6 and not exactly 0.
    EXPECT_NEAR(w[209], 0.0f, 1e-5);
    EXPECT_LT(w[200], 1.0f);
    for (int i = 210; i < 512; ++i)
        ASSERT_EQ(w[i], 0.0f) << "i=" << i;

    // Without a taper it is the plain gate.
    EXPECT_EQ(window(WindowTaperedGate, 0, 100, 199, 0, 0, 512), window(WindowGate, 0, 100, 199, 0, 0, 512));
}

TEST(Windows, ExponentialEndsAtShape)
{
    const int n = 256;
    const std::vector<float> w = window(WindowExponential, 0.1f, 0, 0, 0, 0, n);
    // Point i is shape to the power (i + 1) / n, so the last point is the shape itself and the
    // first is already below 1: 0.1^(1/256) is about 0.991.
    EXPECT_NEAR(w[n - 1], 0.1f, 1e-7);
    EXPECT_NEAR(w[0], std::pow(0.1, 1.0 / n), 1e-6);
    for (int i = 1; i < n; ++i)
        ASSERT_LT(w[i], w[i - 1]);
}

TEST(Windows, LevelIsAPercentage)
{
    for (float v : window(WindowLevel, 0, 0, 0, 0, 50.0f, 16))
        EXPECT_FLOAT_EQ(v, 0.5f);
}

TEST(Windows, EmptyOrNegativeLengthWritesNothing)
{
    float guard = -3.0f;
    // A length of zero or less counts as success here, whereas loadWindow refuses it with -1.
    EXPECT_EQ(calcWindow(WindowHanning, 0, 0, 0, 0, 0, &guard, 0), 0);
    EXPECT_EQ(calcWindow(WindowHanning, 0, 0, 0, 0, 0, &guard, -5), 0);
    EXPECT_EQ(guard, -3.0f);
}

TEST(Windows, CorrectionTable)
{
    // Indexed by window type. Hanning, type 1, averages 0.5, and its factor is 1 / 0.5 = 2.
    const float expected[10] = {1.0f, 2.0f, 4.1726f, 2.381f, 2.778f, 1.0f, 1.0f, 1.0f, 3.5545f, 1.0f};
    for (int t = 0; t < 10; ++t) {
        EXPECT_EQ(windowCorrection(0, t), expected[t]) << "type " << t;
        // The first argument is the data type; with 2 the factor is 1 whatever the window.
        EXPECT_EQ(windowCorrection(2, t), 1.0f) << "type " << t;
    }
    // Outside the table the window is Hanning, and so is its correction.
    EXPECT_EQ(windowCorrection(0, 17), 2.0f);
    EXPECT_EQ(windowCorrection(0, -4), 2.0f);
    // -1 is the exception among the types outside 0 to 9: it yields 0 instead of the Hanning
    // factor.
    EXPECT_EQ(windowCorrection(0, -1), 0.0f) << "the table's first entry";
}

// A card memory that records every access.
class FakeCard : public DspWordSink {
public:
    // Keyed by byte address, one entry per 32-bit word. Tests use count() to prove that an address
    // was not touched.
    std::map<std::uint32_t, std::uint32_t> mem;
    // Keeps order and block size, so a test can check the sequence of the writes and not just the
    // final memory.
    std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> writes;
    int reads = 0;

    int readWords(std::uint32_t a, std::uint32_t *w, std::size_t n) override
    {
        ++reads;
        // Words lie 4 bytes apart. Reading an unset address yields 0 and also creates its entry,
        // which a later count() would see.
        for (std::size_t i = 0; i < n; ++i)
            w[i] = mem[a + 4 * static_cast<std::uint32_t>(i)];
        return 0;
    }
    int writeWords(std::uint32_t a, const std::uint32_t *w, std::size_t n) override
    {
        writes.emplace_back(a, std::vector<std::uint32_t>(w, w + n));
        for (std::size_t i = 0; i < n; ++i)
            mem[a + 4 * static_cast<std::uint32_t>(i)] = w[i];
        return 0;
    }
    float f32(std::uint32_t a)
    {
        float f;
        // Copies the bits, since the card holds floats as raw words. Like a read, this creates the
        // entry if there is none.
        std::memcpy(&f, &mem[a], 4);
        return f;
    }
};

class LoadWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The card holds a pointer to the table of each channel, channel 1 first. loadWindow has
        // to look the address up here before it writes.
        card.mem[kWindowTableAddresses] = 0x20000;
        card.mem[kWindowTableAddresses + 4] = 0x30000;
    }
    FakeCard card;
};

TEST_F(LoadWindow, ChannelTwoIntoTheCard)
{
    // A null shared block sends the window to the card.
    ASSERT_EQ(loadWindow(card, nullptr, 2, WindowHanning, 0.0, 0, 8, 0, 0, 0), 0);
    const std::vector<float> hann = window(WindowHanning, 0, 0, 0, 0, 0, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(card.f32(0x30000 + 4 * i), hann[i]);
    // Checked with count(), because a lookup through f32 would itself create the entry.
    EXPECT_EQ(card.mem.count(0x20000), 0u) << "channel 1's table untouched";
    // Flag: 0 first, then the type; then the channel-2 correction.
    ASSERT_EQ(card.writes.size(), 4u);
    // The first write, index 0, is the whole table in one block. The flag follows it, so a nonzero
    // type appears on the card after the values are in place.
    EXPECT_EQ(card.writes[1].first, kWindowFlag);
    EXPECT_EQ(card.writes[1].second, std::vector<std::uint32_t>{0});
    EXPECT_EQ(card.writes[2].first, kWindowFlag);
    EXPECT_EQ(card.writes[2].second, std::vector<std::uint32_t>{1});
    EXPECT_EQ(card.writes[3].first, kWindowCorrection2);
    EXPECT_EQ(card.f32(kWindowCorrection2), 2.0f);
}

TEST_F(LoadWindow, TypeZeroIsAllOnesOnChannelOne)
{
    ASSERT_EQ(loadWindow(card, nullptr, 1, WindowNone, 0.0, 0, 16, 0, 0, 0), 0);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(card.f32(0x20000 + 4 * i), 1.0f);
    EXPECT_EQ(card.mem[kWindowFlag], 0u);
    EXPECT_EQ(card.f32(kWindowCorrection1), 1.0f);
    // A channel 1 load must leave the other channel's correction alone.
    EXPECT_EQ(card.mem.count(kWindowCorrection2), 0u);
}

TEST_F(LoadWindow, ShapeIsAlsoTheLevel)
{
    // There is no separate level argument, so the shape 25 is used as the percentage and gives
    // 0.25.
    ASSERT_EQ(loadWindow(card, nullptr, 1, WindowLevel, 25.0, 2, 4, 0, 0, 0), 0);
    EXPECT_FLOAT_EQ(card.f32(0x20000), 0.25f);
    EXPECT_EQ(card.f32(kWindowCorrection1), 1.0f) << "data type 2 takes no correction";
}

TEST_F(LoadWindow, ReplayGoesToTheSharedBlockOnly)
{
    // Four entries more than the 16 announced below, as guards against writing past the table's
    // end.
    std::vector<float> t1(20, -1.0f), t2(20, -1.0f);
    float correction = -1.0f;
    std::int32_t type2 = -1;
    const SharedWindowWords shared{t1.data(), t2.data(), 16, &correction, &type2};

    ASSERT_EQ(loadWindow(card, &shared, 1, WindowFlatTop, 0.0, 0, 8, 0, 0, 0), 0);
    const std::vector<float> flat = window(WindowFlatTop, 0, 0, 0, 0, 0, 8);
    EXPECT_EQ(std::vector<float>(t1.begin(), t1.begin() + 8), flat);
    EXPECT_EQ(t1[8], -1.0f);
    // Loading channel 1 also resets the shared channel 2 type to 0, which was -1 before.
    EXPECT_EQ(type2, 0);
    EXPECT_EQ(correction, 3.5545f);

    ASSERT_EQ(loadWindow(card, &shared, 2, WindowBlackmanHarris3, 0.0, 0, 8, 0, 0, 0), 0);
    EXPECT_EQ(std::vector<float>(t2.begin(), t2.begin() + 8), window(WindowBlackmanHarris3, 0, 0, 0, 0, 0, 8));
    EXPECT_EQ(type2, WindowBlackmanHarris3);
    EXPECT_EQ(correction, 3.5545f) << "a channel-2 window leaves the shared correction";

    // A window longer than the table is cut at its end.
    ASSERT_EQ(loadWindow(card, &shared, 1, WindowGate, 0.0, 0, 40, 0, 39, 0), 0);
    // The gate is 1 over its full 40 points, so the first 16 are 1 and the guards keep their -1.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(t1[i], 1.0f);
    for (int i = 16; i < 20; ++i)
        EXPECT_EQ(t1[i], -1.0f) << "i=" << i;

    // With a shared block not even the table addresses are fetched from the card.
    EXPECT_EQ(card.reads, 0);
    EXPECT_TRUE(card.writes.empty());
}

TEST_F(LoadWindow, RefusedArgumentsWriteNothing)
{
    // Channels other than 1 and 2, and lengths of zero or less, are turned down before the first
    // write, so an existing window on the card survives.
    EXPECT_EQ(loadWindow(card, nullptr, 3, WindowHanning, 0.0, 0, 8, 0, 0, 0), -1);
    EXPECT_EQ(loadWindow(card, nullptr, 0, WindowHanning, 0.0, 0, 8, 0, 0, 0), -1);
    EXPECT_EQ(loadWindow(card, nullptr, 1, WindowHanning, 0.0, 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(loadWindow(card, nullptr, 1, WindowHanning, 0.0, 0, -8, 0, 0, 0), -1);
    EXPECT_TRUE(card.writes.empty());
}

} // namespace
