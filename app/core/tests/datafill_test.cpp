// The data fill of one hit on the DSP-card path: hit counting and status,
// averaging, the three kinds of final spectrum, the force window's bounds
// taken from the trigger channel, overload as the OR over a test's hits, and
// the portable instrument's scan layout. The spectra themselves come from
// sigproc, whose own tests check them against an independent reference.
#include "acq_testutil.h"
#include "datafill.h"
#include "dsplibrary_fake.h"
#include "mainwindow_fake.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

namespace
{

constexpr int N = 8192;
constexpr int L = 3200;

std::vector<float> sine(double amplitude, double line, double offset = 0.01)
{
    std::vector<float> x(N);
    for (int n = 0; n < N; ++n)
        x[std::size_t(n)] = float(offset + amplitude * std::sin(2 * std::numbers::pi * line * n / N));
    return x;
}

std::vector<float> noise(unsigned seed, double sigma)
{
    std::mt19937 gen(seed);
    std::normal_distribution<double> d(0.0, sigma);
    std::vector<float> x(N);
    for (auto &v : x)
        v = float(d(gen));
    return x;
}

// The power lines 1..L of a record after the fill's own steps (mean, window).
std::vector<float> powerOf(std::vector<float> x, int window, int delay)
{
    sigproc::removeMean(x);
    sigproc::applyWindow(x, window, sigproc::kFlatTopCoeffs, sigproc::forceWindowBounds(delay, N));
    std::vector<float> p(L);
    sigproc::powerSpectrum(x, p, 1);
    return p;
}

float maxOf(const std::vector<float> &v)
{
    float m = 0;
    for (float x : v)
        m = std::max(m, std::fabs(x));
    return m;
}

class FillTest : public ::testing::Test
{
  protected:
    FillTest() : fill(s, dsp, win)
    {
        setupSmallProject(s);
        s.DataReady = BoolYes;
    }
    void hit(const std::vector<float> &trigger, const std::vector<float> &response)
    {
        dsp.records[1] = trigger;
        dsp.records[2] = response;
        s.DataReady = BoolYes;
        fill.FillDataArrays();
    }

    AppState s;
    DspLibraryFake dsp;
    MainWindowFake win;
    DataFill fill;
};

TEST_F(FillTest, NothingHappensWithoutAHitOrWithoutATriggerChannel)
{
    s.PowerSum(5, 2) = 1.0f;
    s.DataReady = BoolNo;
    fill.FillDataArrays();
    s.DataReady = BoolYes;
    s.TriggerChannel = 0;
    fill.FillDataArrays();
    EXPECT_EQ(s.HitCount, 0);
    EXPECT_EQ(s.PowerSum(5, 2), 1.0f);
    EXPECT_TRUE(win.statusHistory.isEmpty());
    EXPECT_TRUE(dsp.calls.isEmpty());
}

TEST_F(FillTest, FiveHitsAverageTheirPowerSpectraAndTheSixthStartsANewTest)
{
    s.Project.Acq.Averages = 5;
    s.Project.Channels.TriggerDelay(1) = -10;
    std::vector<float> mean(L, 0.0f);
    const auto trig = noise(1, 0.01);
    for (int h = 1; h <= 5; ++h) {
        const auto resp = sine(0.01 * h, 400.0 + 0.5 * h);
        hit(trig, resp);
        EXPECT_EQ(s.HitCount, h);
        EXPECT_EQ(win.status, QStringLiteral("Analyzing Data. \n%1 / 5").arg(h));
        const auto p = powerOf(resp, sigproc::WindowExponential, -10);
        for (int i = 0; i < L; ++i)
            mean[std::size_t(i)] += p[std::size_t(i)] / 5.0f;
    }
    EXPECT_EQ(dsp.calls.mid(0, 2), (QStringList{"GetFloatArr(1, 8192)", "GetFloatArr(2, 8192)"}));
    const float tol = 1e-5f * maxOf(mean);
    for (int i = 1; i <= L; ++i) {
        ASSERT_NEAR(s.PowerAvg(i, 2), mean[std::size_t(i - 1)], tol) << i;
        // Linear: sqrt(PowerAvg) x window factor x sensitivity.
        ASSERT_NEAR(s.Spectrum(i, 2), std::sqrt(s.PowerAvg(i, 2)) * 3.15f * 40.0f,
                    1e-4f * s.Spectrum(i, 2) + 1e-9f);
    }
    // Time data: mean removed, in engineering units, not windowed.
    const auto last = sine(0.05, 402.5);
    EXPECT_NEAR(s.TimeData(N, 2), (last[N - 1] - sigproc::mean(last)) * 40.0f, 1e-5f);

    hit(trig, sine(0.01, 401.0));
    EXPECT_EQ(s.HitCount, 1);
    EXPECT_EQ(win.status, "Analyzing Data. \n1 / 5");
    const auto p = powerOf(sine(0.01, 401.0), sigproc::WindowExponential, -10);
    EXPECT_NEAR(s.PowerSum(401, 2), p[400], 1e-5f * maxOf(p));
}

// The first hit of a test clears only what earlier tests wrote: afterwards every measurement
// array holds exactly what the same hit gives after clearing everything.
TEST_F(FillTest, AFirstHitLeavesEveryArrayAsIfAllWereErased)
{
    EraseAcqArrays(s); // as loading the project does
    // An earlier test with a larger block, one more response channel and FRF lines.
    s.Project.Acq.BlockSize = 4 * N;
    s.Project.Channels.ChanType(3) = QStringLiteral("R");
    s.Project.Prefs.Calculation = 1;
    for (int ch = 1; ch <= 3; ++ch) {
        std::vector<float> x = noise(unsigned(10 + ch), 0.02);
        x.resize(4 * N, 0.003f);
        dsp.records[ch] = x;
    }
    s.DataReady = BoolYes;
    fill.FillDataArrays();
    ASSERT_NE(s.TimeData(4 * N, 3), 0.0f);
    ASSERT_NE(s.SpectrumIm(3000, 3), 0.0f);

    // This test: the small block, channel 3 unused, linear lines.
    s.Project.Channels.ChanType(3) = QStringLiteral("U");
    s.Project.Prefs.Calculation = 0;
    s.Project.Acq.BlockSize = N;
    const auto trig = noise(1, 0.01), resp = sine(0.02, 700.0);
    hit(trig, resp);

    AppState fresh;
    setupSmallProject(fresh);
    DspLibraryFake freshDsp;
    MainWindowFake freshWin;
    DataFill freshFill(fresh, freshDsp, freshWin);
    freshDsp.records[1] = trig;
    freshDsp.records[2] = resp;
    fresh.DataReady = BoolYes;
    freshFill.FillDataArrays();

    const auto same = [](const auto &a, const auto &b) {
        return std::memcmp(a.begin(), b.begin(), a.Count * sizeof(float)) == 0;
    };
    EXPECT_TRUE(same(s.TimeData, fresh.TimeData));
    EXPECT_TRUE(same(s.Spectrum, fresh.Spectrum));
    EXPECT_TRUE(same(s.SpectrumIm, fresh.SpectrumIm));
    EXPECT_TRUE(same(s.PowerAvg, fresh.PowerAvg));
    EXPECT_TRUE(same(s.PowerSum, fresh.PowerSum));
    EXPECT_TRUE(same(s.CrossSumRe, fresh.CrossSumRe));
    EXPECT_TRUE(same(s.CrossSumIm, fresh.CrossSumIm));
}

TEST_F(FillTest, ANegativeHitCountCountsAsACompletedTest)
{
    s.Project.Acq.Averages = 5;
    s.HitCount = -1;
    s.PowerSum(400, 2) = 1e3f;
    const auto resp = sine(0.02, 400.0);
    hit(noise(2, 0.01), resp);
    EXPECT_EQ(s.HitCount, 1);
    const auto p = powerOf(resp, sigproc::WindowExponential, 10);
    EXPECT_NEAR(s.PowerAvg(400, 2), p[399], 1e-5f * maxOf(p));
}

TEST_F(FillTest, ForceWindowTakesTheTriggerChannelsBoundsForEveryChannel)
{
    s.Project.Channels.TriggerDelay(1) = -10;
    s.Project.Channels.FftWindow(2) = sigproc::WindowForce;
    s.Project.Channels.TriggerDelay(2) = 0; // its own delay would leave it unwindowed
    const auto trig = noise(3, 0.01), resp = noise(4, 0.01);
    hit(trig, resp);
    const auto pt = powerOf(trig, sigproc::WindowForce, -10);
    const auto pr = powerOf(resp, sigproc::WindowForce, -10);
    for (int i = 1; i <= L; i += 7) {
        ASSERT_NEAR(s.PowerSum(i, 1), pt[std::size_t(i - 1)], 1e-5f * maxOf(pt)) << i;
        ASSERT_NEAR(s.PowerSum(i, 2), pr[std::size_t(i - 1)], 1e-5f * maxOf(pr)) << i;
    }
}

TEST_F(FillTest, FrfOfAScaledResponseIsTheGainTimesTheFixedScale)
{
    s.Project.Prefs.Calculation = 1;
    s.Project.Acq.YScale = 1; // the trigger in dB, the FRF stays linear
    s.Project.Acq.Averages = 3;
    for (int ch = 1; ch <= 2; ++ch) {
        s.Project.Channels.FftWindow(ch) = sigproc::WindowHanning;
        s.WindowFactor(ch) = 2.0f;
    }
    const float g = 0.37f;
    for (unsigned h = 0; h < 3; ++h) {
        auto trig = noise(10 + h, 0.02);
        auto resp = trig;
        for (auto &v : resp)
            v *= g;
        hit(trig, resp);
    }
    const float scale = std::sqrt(2.0f * 40.0f * 2.0f / 1000.0f);
    for (int i = 1; i <= L; ++i) {
        ASSERT_GT(std::fabs(s.PowerSum(i, 1)), 1e-17f);
        ASSERT_NEAR(s.Spectrum(i, 2), g * scale, 1e-4f * g * scale) << i;
        ASSERT_LT(s.SpectrumIm(i, 2), 1e-8f) << i;
    }
    const double db = 20.0 * std::log10(std::sqrt(double(s.PowerAvg(100, 1))) * 1000.0 / 2e-5);
    EXPECT_NEAR(s.Spectrum(100, 1), db, 1e-3);
}

TEST_F(FillTest, FrfLinesWithoutTriggerPowerAreZero)
{
    s.Project.Prefs.Calculation = 1;
    s.Project.Channels.FftWindow(1) = sigproc::WindowNone;
    hit(std::vector<float>(N, 0.5f), noise(5, 0.01)); // a constant trigger: no power after the mean
    for (int i = 1; i <= L; i += 13) {
        ASSERT_EQ(s.Spectrum(i, 2), 0.0f) << i;
        ASSERT_EQ(s.SpectrumIm(i, 2), 0.0f) << i;
    }
}

TEST_F(FillTest, DecibelLinesLeaveTheWindowFactorOutAndGiveZeroWithoutPower)
{
    s.Project.Acq.YScale = 1;
    hit(noise(6, 0.01), std::vector<float>(N, 0.25f));
    for (int i = 1; i <= L; i += 11)
        ASSERT_EQ(s.Spectrum(i, 2), 0.0f) << i;
    hit(noise(6, 0.01), sine(0.05, 500.0));
    const double p = s.PowerAvg(500, 2);
    EXPECT_NEAR(s.Spectrum(500, 2), 20.0 * std::log10(std::sqrt(p) * 40.0 / 2e-5), 1e-3);
}

TEST(IsOverloaded, PeakInVoltsAgainstTheLevelOfTheFullScale)
{
    AppState s;
    setupSmallProject(s);
    s.Project.Channels.Sensitivity(2) = 100.0; // limit 0.18 V = 18 units
    struct Case {
        float peak;
        bool over;
    };
    for (const Case c : {Case{17.9f, false}, Case{18.1f, true}, Case{-18.1f, true}, Case{18.0f, false}}) {
        s.TimeData.fill(0.0f);
        s.TimeData(4000, 2) = c.peak;
        EXPECT_EQ(IsOverloaded(s, 2), yesNo(c.over)) << c.peak;
    }
    // Without a positive sensitivity the peak stays in engineering units.
    s.Project.Channels.Sensitivity(2) = 0.0;
    s.TimeData(4000, 2) = 0.19f;
    EXPECT_EQ(IsOverloaded(s, 2), BoolYes);
}

TEST_F(FillTest, OverloadIsTheOrOverTheHitsOfATestAndARejectRestoresIt)
{
    s.Project.Acq.Averages = 3;
    auto big = sine(0.19, 300.0, 0.0); // 0.19 V > 90 % of 0.2 V
    auto small = sine(0.05, 300.0, 0.0);
    const auto trig = noise(7, 0.001);

    hit(trig, small);
    EXPECT_EQ(s.Overload, BoolNo);
    hit(trig, big);
    EXPECT_EQ(s.Overload, BoolYes);
    EXPECT_EQ(s.ChannelOverload(2), BoolYes);
    EXPECT_EQ(s.ChannelOverload(1), BoolNo);
    // Before this hit the test was clean: a reject of it restores that.
    const PreviousFaults beforeBig = fill.previous;
    EXPECT_EQ(beforeBig.Overload, BoolNo);

    hit(trig, small); // still overloaded: an earlier hit of the test was
    EXPECT_EQ(s.Overload, BoolYes);
    EXPECT_EQ(fill.previous.Overload, BoolYes);
    RestorePreviousFaults(s, beforeBig);
    EXPECT_EQ(s.Overload, BoolNo);
    EXPECT_EQ(s.ChannelOverload(2), BoolNo);

    s.Overload = BoolYes;
    hit(trig, small); // a new test starts clear
    EXPECT_EQ(s.HitCount, 1);
    EXPECT_EQ(s.Overload, BoolNo);

    hit(trig, big);
    s.Project.Prefs.OverloadDetect = 0;
    hit(trig, big);
    EXPECT_EQ(s.Overload, BoolNo);
    EXPECT_EQ(s.ChannelOverload(2), BoolNo);
}

class ScanFake : public PortableAcquisition
{
  public:
    std::vector<float> scans;
    qint32 channels = 3;
    bool available = true;
    qint32 SetupAndArm() override { return 0; }
    qint16 PollPortable() override { return BoolNo; }
    bool ReadScanBlock(qint32, std::vector<float> &buffer, qint32 &n) override
    {
        if (!available)
            return false;
        buffer = scans;
        n = channels;
        return true;
    }
};

TEST(FillPortable, ScansHoldOneSamplePerTriggerOrResponseChannelInChannelOrder)
{
    AppState s;
    setupSmallProject(s);
    auto &c = s.Project.Channels;
    c.ChanType(1) = QStringLiteral("R");
    c.ChanType(2) = QStringLiteral("T");
    c.ChanType(3) = QStringLiteral("R");
    for (int ch = 1; ch <= 3; ++ch)
        c.Sensitivity(ch) = 1.0;
    s.TriggerChannel = 2;
    s.Project.Prefs.HardwareKind = 2;
    ScanFake portable;
    portable.scans.resize(3 * N);
    for (int i = 0; i < N; ++i)
        for (int k = 0; k < 3; ++k)
            portable.scans[std::size_t(3 * i + k)] = float((k + 1) * ((i % 2) ? 1 : -1)); // mean 0
    DspLibraryFake dsp;
    MainWindowFake win;
    DataFill fill(s, dsp, win, &portable);
    s.DataReady = BoolYes;
    fill.FillDataArrays();
    EXPECT_EQ(s.TimeData(2, 1), 1.0f);
    EXPECT_EQ(s.TimeData(2, 2), 2.0f);
    EXPECT_EQ(s.TimeData(2, 3), 3.0f);
    EXPECT_TRUE(dsp.calls.isEmpty());

    // Fewer scans than a block: every record of the hit is zero, the hit still counts.
    portable.available = false;
    s.DataReady = BoolYes;
    fill.FillDataArrays();
    EXPECT_EQ(s.HitCount, 1); // Averages 1: a new test
    EXPECT_EQ(s.TimeData(2, 3), 0.0f);
    EXPECT_EQ(s.PowerSum(100, 3), 0.0f);
}

} // namespace

namespace
{

TEST(FillLevels, BinCentredSineReadsItsRmsTimesTheSensitivityPerWindow)
{
    // sqrt(P) x window factor = A / sqrt 2 (none, Hanning), 0.998 A / sqrt 2 (flat top).
    struct Case {
        int window;
        double expected; // of A / sqrt 2
    };
    for (const Case c : {Case{sigproc::WindowNone, 1.0}, Case{sigproc::WindowHanning, 1.0},
                         Case{sigproc::WindowFlatTop, 0.998}}) {
        SCOPED_TRACE(c.window);
        AppState s;
        setupSmallProject(s);
        s.Project.Channels.FftWindow(2) = qint16(c.window);
        s.WindowFactor(2) = sigproc::windowFactor(c.window);
        DspLibraryFake dsp;
        MainWindowFake win;
        DataFill fill(s, dsp, win);
        dsp.records[1] = noise(9, 0.01);
        dsp.records[2] = sine(0.1, 400.0);
        s.DataReady = BoolYes;
        fill.FillDataArrays();
        EXPECT_NEAR(s.Spectrum(400, 2), c.expected * 0.1 / std::sqrt(2.0) * 40.0, 2e-3);
    }
}

} // namespace
