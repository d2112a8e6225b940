// The spectra module against an independent NumPy/SciPy reference and against
// the amplitudes the station's window factors promise.
#include "sigproc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "testsupport.h"

namespace
{

namespace fs = std::filesystem;

constexpr std::size_t kN = 8192;

// Takes the element count from the file size and copies the bytes unconverted, so T and the byte
// order must match what the script wrote. A file that cannot be opened records a failure and gives
// an empty vector, which is why callers check the size before they index.
template <typename T> std::vector<T> readRaw(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    EXPECT_TRUE(in.good()) << p;
    std::vector<T> v;
    if (!in)
        return v;
    // The position at the end is the byte count. Without the seek back to 0 the read would start
    // at the end and get nothing.
    in.seekg(0, std::ios::end);
    const auto bytes = static_cast<std::size_t>(in.tellg());
    in.seekg(0);
    v.resize(bytes / sizeof(T));
    in.read(reinterpret_cast<char *>(v.data()), std::streamsize(v.size() * sizeof(T)));
    return v;
}

// Every line within 1e-5 of the largest reference line.
void expectClose(std::span<const float> got, const std::vector<double> &want, const char *what)
{
    // The loop below indexes want by the size of got, so unequal sizes must stop here. The
    // assertion leaves only this helper; the calling test goes on with its next check.
    ASSERT_EQ(got.size(), want.size()) << what;
    double top = 0;
    for (double v : want)
        top = std::max(top, std::fabs(v));
    // An empty or all-zero reference would give a tolerance of 0 and no scale to judge by, so it
    // counts as a failure.
    ASSERT_GT(top, 0) << what;
    std::size_t worst = 0;
    double worstErr = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const double e = std::fabs(double(got[i]) - want[i]);
        if (e > worstErr) {
            worstErr = e;
            worst = i;
        }
    }
    // One absolute tolerance serves all lines: with a largest line of 0.28 each may be off by
    // 2.8e-6. Small lines are therefore held less tightly in relative terms. Only the worst line
    // is reported.
    EXPECT_LE(worstErr, 1e-5 * top) << what << ": line " << worst << " got " << got[worst] << " want "
                                    << want[worst];
}

// Works on its own copy, so one record can be passed through several windows. The mean has to go
// first: after windowing, an offset would have taken the window's shape and spread into the lines
// next to DC. The force bounds follow from the record's own length.
std::vector<float> windowed(std::vector<float> x, int kind, int delay = -10)
{
    sigproc::removeMean(x);
    sigproc::applyWindow(x, kind, sigproc::kFlatTopCoeffs,
                         sigproc::forceWindowBounds(delay, static_cast<long long>(x.size())));
    return x;
}

// Runs the Python reference script once for the whole suite. It leaves its files in s_dir, where
// tests fetch input records as 32-bit floats and expected results as 64-bit doubles, by file name.
class SigprocReference : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        s_dir = fs::path(orvoTestHome().empty() ? fs::temp_directory_path().string() : orvoTestHome()) /
                "sigproc-reference";
        const std::string cmd = std::string(ORVO_PYTHON) + " '" + ORVO_SOURCE_DIR +
                                "/app/core/tests/sigproc_reference.py' '" + s_dir.string() + "'";
        // The exit status is only stored here; SetUp judges it before each test, so a failed
        // script fails every test of the fixture instead of letting them read stale or absent
        // files.
        s_status = std::system(cmd.c_str());
    }
    void SetUp() override { ASSERT_EQ(s_status, 0) << "reference script failed"; }

    static std::vector<float> record(const char *name) { return readRaw<float>(s_dir / name); }
    static std::vector<double> expected(const std::string &name) { return readRaw<double>(s_dir / name); }

    static fs::path s_dir;
    static int s_status;
};
fs::path SigprocReference::s_dir;
// Starts as a failure value, so only a script that ran and returned 0 lets the tests proceed.
int SigprocReference::s_status = -1;

TEST_F(SigprocReference, WindowsMatchTheReference)
{
    const struct {
        int kind;
        const char *file;
    } cases[] = {{sigproc::WindowHanning, "win_hanning.f64"},
                 {sigproc::WindowFlatTop, "win_flattop.f64"},
                 {sigproc::WindowExponential, "win_exponential.f64"},
                 {sigproc::WindowForce, "win_force.f64"}};
    for (const auto &c : cases) {
        // A record of ones times the window is the window itself, so the samples can be compared
        // with the reference curve directly.
        std::vector<float> ones(kN, 1.0f);
        sigproc::applyWindow(ones, c.kind, sigproc::kFlatTopCoeffs, sigproc::forceWindowBounds(-10, kN));
        const std::vector<double> want = expected(c.file);
        ASSERT_EQ(want.size(), kN) << c.file;
        for (std::size_t i = 0; i < kN; ++i)
            ASSERT_NEAR(ones[i], want[i], 1e-6) << c.file << " sample " << i;
    }
}

TEST_F(SigprocReference, PowerSpectraOfASinePerWindow)
{
    const std::vector<float> sine = record("sine.f32");
    ASSERT_EQ(sine.size(), kN);
    const struct {
        int kind;
        const char *name;
    } cases[] = {{sigproc::WindowNone, "none"},
                 {sigproc::WindowHanning, "hanning"},
                 {sigproc::WindowFlatTop, "flattop"},
                 {sigproc::WindowExponential, "exponential"},
                 {sigproc::WindowForce, "force"}};
    for (const auto &c : cases) {
        // Room for every line from DC to Nyquist, since expectClose demands the same number of
        // lines as the reference.
        std::vector<float> p(kN / 2 + 1);
        sigproc::powerSpectrum(windowed(sine, c.kind), p);
        expectClose(p, expected(std::string("sine_") + c.name + "_power.f64"), c.name);
    }
}

TEST_F(SigprocReference, StruckModePowerAndCrossSpectra)
{
    // The two channels take different windows: force on the trigger, exponential on the response.
    // The cross spectrum must use these same windowed records, or it would not fit the two power
    // spectra.
    const std::vector<float> x = windowed(record("strike_trigger.f32"), sigproc::WindowForce);
    const std::vector<float> y = windowed(record("strike_response.f32"), sigproc::WindowExponential);
    ASSERT_EQ(x.size(), kN);
    const std::size_t lines = kN / 2 + 1;
    std::vector<float> px(lines), py(lines), re(lines), im(lines);
    sigproc::powerSpectrum(x, px);
    sigproc::autoPowerSpectrum(y, py);
    sigproc::crossSpectrum(x, y, re, im);
    expectClose(px, expected("strike_trigger_power.f64"), "trigger power");
    expectClose(py, expected("strike_response_power.f64"), "response power");
    expectClose(re, expected("strike_cross_re.f64"), "cross re");
    expectClose(im, expected("strike_cross_im.f64"), "cross im");

    // The same lines through one kept transform, from line 1 on as the shared
    // arrays store them, added to sums.
    sigproc::RecordSpectrum tx, ty;
    tx.compute(x);
    ty.compute(y);
    // Start values other than 0 show that addCross adds to the sums; an overwrite would lose the 1
    // and the -1.
    std::vector<float> sumRe(3200, 1.0f), sumIm(3200, -1.0f);
    sigproc::addCross(tx, ty, sumRe, sumIm, 1);
    for (std::size_t k = 0; k < 3200; ++k) {
        ASSERT_FLOAT_EQ(sumRe[k], 1.0f + re[k + 1]) << k;
        ASSERT_FLOAT_EQ(sumIm[k], -1.0f + im[k + 1]) << k;
    }
}

TEST_F(SigprocReference, AverageOfFiveHitsIsTheMeanOfTheirPowerSpectra)
{
    const std::size_t lines = kN / 2 + 1;
    std::vector<float> sum(lines, 0.0f);
    // One transform object serves all five records; each compute replaces the spectrum that
    // addPower then adds to the sum.
    sigproc::RecordSpectrum t;
    for (int h = 0; h < 5; ++h) {
        const std::vector<float> r =
            windowed(record(("avg_" + std::to_string(h) + ".f32").c_str()), sigproc::WindowHanning);
        ASSERT_EQ(r.size(), kN);
        t.compute(r);
        t.addPower(sum);
    }
    std::vector<float> avg(lines);
    // Powers are averaged, not amplitudes. For powers 1 and 9 the mean is 5, while squaring the
    // mean amplitude 2 would give 4.
    for (std::size_t i = 0; i < lines; ++i)
        avg[i] = sum[i] / 5.0f;
    expectClose(avg, expected("avg_power.f64"), "average");
}

// A sine of amplitude A centred on line k reads back as A/sqrt2 through the
// window factor, with the known shortfalls of flat top and exponential.
TEST(Sigproc, BinCentredSineAmplitudePerWindow)
{
    // relative is the reading divided by the true A/sqrt2. Flat top reads 0.998 with factor 3.55,
    // so the window itself passes about 0.998 / 3.55 = 0.281 of the amplitude.
    const struct {
        int kind;
        float factor;
        double relative;
        double tol;
    } cases[] = {
        {sigproc::WindowNone, 1.0f, 1.0, 1e-5},           {sigproc::WindowHanning, 2.0f, 1.0, 1e-5},
        {sigproc::WindowForce, 1.0f, 1.0, 1e-5},          {sigproc::WindowFlatTop, 3.55f, 0.998, 5e-4},
        {sigproc::WindowExponential, 3.15f, 0.789, 5e-4},
    };
    const double amp = 0.75;
    // Exactly 400 cycles fit in the 8192 samples, so without a window the sine falls on one line
    // with no leakage. Its mean is 0 apart from rounding, so removing the mean does not disturb
    // it.
    const std::size_t k = 400;
    std::vector<float> sine(kN);
    for (std::size_t n = 0; n < kN; ++n)
        sine[n] = float(amp * std::sin(2 * std::numbers::pi * double(k * n) / double(kN)));
    for (const auto &c : cases) {
        EXPECT_EQ(sigproc::windowFactor(c.kind), c.factor);
        // Delay 0: the force window leaves the record as it is.
        std::vector<float> x = windowed(sine, c.kind, 0);
        std::vector<float> p(1);
        sigproc::powerSpectrum(x, p, k);
        // The line holds the power A^2/2. For A = 0.75 that is 0.28125, whose root 0.5303 is
        // A/sqrt2, so a full reading gives 1.
        const double got = std::sqrt(double(p[0])) * c.factor / (amp / std::numbers::sqrt2);
        EXPECT_NEAR(got, c.relative, c.tol) << "window " << c.kind;
    }
    // A kind outside the known windows gets the neutral factor 1.
    EXPECT_EQ(sigproc::windowFactor(99), 1.0f);
}

// y = g x gives a cross spectrum g P(x) with no imaginary part; a circular
// shift by one sample gives conj(X) Y = |X|^2 e^{-2 pi j i / N}, which pins the
// sign of the imaginary part.
TEST(Sigproc, FrequencyResponseRelation)
{
    // A decaying sine spreads over many lines, which gives the ratio checks below enough lines
    // above the threshold.
    std::vector<float> x(kN);
    for (std::size_t n = 0; n < kN; ++n)
        x[n] = float(std::exp(-double(n) / 900.0) * std::sin(0.37 * double(n)) +
                     0.001 * std::cos(1.9 * double(n)));
    const float g = 2.5f;
    std::vector<float> y(kN), shifted(kN);
    for (std::size_t n = 0; n < kN; ++n) {
        y[n] = g * x[n];
        // The last sample wraps round to index 0. The phase relation holds exactly only for such a
        // circular shift; dropping the sample would break it.
        shifted[(n + 1) % kN] = x[n];
    }
    const std::size_t lines = kN / 2 + 1;
    std::vector<float> p(lines), re(lines), im(lines), sre(lines), sim(lines);
    sigproc::powerSpectrum(x, p);
    sigproc::crossSpectrum(x, y, re, im);
    sigproc::crossSpectrum(x, shifted, sre, sim);
    // Both transforms carry single-precision rounding of the order of 1e-7 of
    // the largest line, so the ratio is exact only where the trigger's line is
    // well above that; every line agrees within 1e-5 of the largest.
    const float top = *std::max_element(p.begin(), p.end());
    int checked = 0;
    for (std::size_t i = 1; i < lines; ++i) {
        ASSERT_NEAR(re[i], g * p[i], 1e-5 * g * top) << i;
        ASSERT_NEAR(im[i], 0.0, 1e-5 * g * top) << i;
        if (!(p[i] > 1e-6f * top))
            continue;
        ++checked;
        ASSERT_NEAR(re[i] / p[i], g, 1e-4 * g) << i;
        ASSERT_NEAR(im[i] / p[i], 0.0, 1e-4) << i;
        const double ph = -2 * std::numbers::pi * double(i) / double(kN);
        ASSERT_NEAR(sre[i] / p[i], std::cos(ph), 2e-4) << i;
        ASSERT_NEAR(sim[i] / p[i], std::sin(ph), 2e-4) << i;
    }
    // A factor of two scales every rounding step exactly: the relation is exact.
    std::vector<float> twice(kN), tre(lines), tim(lines);
    for (std::size_t n = 0; n < kN; ++n)
        twice[n] = 2.0f * x[n];
    sigproc::crossSpectrum(x, twice, tre, tim);
    for (std::size_t i = 1; i < lines; ++i) {
        // Keeps lines at or near 0 out of the division.
        if (p[i] > 1e-17f) {
            ASSERT_FLOAT_EQ(tre[i] / p[i], 2.0f) << i;
        }
    }
    // Guards against an empty proof: if nearly every line were skipped as too weak, the ratio
    // checks would pass without having run.
    EXPECT_GT(checked, 100);
}

TEST(Sigproc, ForceWindowBounds)
{
    // The expected bounds fit a centre at -delay percent of n, give or take 1 percent of n, cut at
    // 0 below. For -10 and 8192 that is 819.2 +/- 81.92, so 737.28 and 901.12 round to 737 and
    // 901. For -1 the lower bound would be 0 and the upper 163.84 rounds to 164. The upper bound
    // may lie past the record, as 1034 does for 1024 samples.
    const struct {
        int delay;
        long long n;
        bool active;
        long long a, b;
    } cases[] = {
        {-10, 8192, true, 737, 901},    {0, 8192, false, 0, 8191},
        {10, 8192, false, 0, 8191},     {-1, 8192, true, 0, 164},
        {-100, 1024, true, 1014, 1034}, {-24, 2, true, 0, 0}, // b = 0.5 rounds to the even 0
        {-76, 2, true, 2, 2},                                 // a = 1.5 rounds to the even 2
    };
    for (const auto &c : cases) {
        const sigproc::ForceBounds b = sigproc::forceWindowBounds(c.delay, c.n);
        EXPECT_EQ(b.active, c.active) << c.delay << "/" << c.n;
        EXPECT_EQ(b.a, c.a) << c.delay << "/" << c.n;
        EXPECT_EQ(b.b, c.b) << c.delay << "/" << c.n;
    }
}

TEST(Sigproc, ForceWindowZeroesExactlyTheOuterSamples)
{
    std::vector<float> x(kN, 1.0f);
    sigproc::forceWindow(x, sigproc::forceWindowBounds(-10, kN));
    for (std::size_t j = 0; j < kN; ++j) {
        // Both bounds are themselves zeroed, so samples 738 to 900 survive, 163 in all.
        const bool zero = j <= 737 || j >= 901;
        ASSERT_EQ(x[j], zero ? 0.0f : 1.0f) << j;
    }
    // Bounds past the record are cut to it, a delay of 0 or more leaves it.
    std::vector<float> y(100, 1.0f);
    // The bounds are 149 and 151, both past the last index 99, so every sample lies at or below
    // the lower bound and becomes 0.
    sigproc::forceWindow(y, sigproc::forceWindowBounds(-150, 100));
    EXPECT_EQ(std::count(y.begin(), y.end(), 0.0f), 100);
    std::vector<float> z(100, 1.0f);
    sigproc::forceWindow(z, sigproc::forceWindowBounds(0, 100));
    EXPECT_EQ(std::count(z.begin(), z.end(), 1.0f), 100);
}

TEST(Sigproc, MeanRemovalAndOddSizes)
{
    std::vector<float> x = {1.0f, 2.0f, 3.0f, 6.0f};
    // The mean (1 + 2 + 3 + 6) / 4 = 3 is returned while the record is changed in place.
    EXPECT_FLOAT_EQ(sigproc::removeMean(x), 3.0f);
    EXPECT_EQ(x, (std::vector<float>{-2.0f, -1.0f, 0.0f, 3.0f}));
    std::vector<float> empty;
    EXPECT_EQ(sigproc::removeMean(empty), 0.0f);

    // DC and Nyquist lines are not doubled; odd N has no Nyquist line.
    std::vector<float> dc(8, 1.0f), alt(8);
    for (std::size_t n = 0; n < 8; ++n)
        alt[n] = (n % 2) ? -1.0f : 1.0f;
    std::vector<float> p(6, -1.0f);
    sigproc::powerSpectrum(dc, p);
    EXPECT_FLOAT_EQ(p[0], 1.0f);
    EXPECT_EQ(p[5], 0.0f); // past N/2
    sigproc::powerSpectrum(alt, p);
    EXPECT_FLOAT_EQ(p[4], 1.0f);
    std::vector<float> odd(7);
    for (std::size_t n = 0; n < 7; ++n)
        odd[n] = float(std::cos(2 * std::numbers::pi * 3.0 * double(n) / 7.0));
    std::vector<float> po(4);
    sigproc::powerSpectrum(odd, po);
    EXPECT_NEAR(po[3], 0.5, 1e-6); // amplitude 1 -> A^2/2
    // Nothing to transform: every requested line is 0, sums are untouched.
    sigproc::powerSpectrum(empty, po);
    EXPECT_EQ(po, (std::vector<float>(4, 0.0f)));
    // Filled with 7 so that the zeros checked below must have been written by the call.
    std::vector<float> r(2, 7.0f), i(2, 7.0f);
    sigproc::crossSpectrum(dc, odd, r, i); // sizes differ
    EXPECT_EQ(r, (std::vector<float>(2, 0.0f)));
}

TEST(Sigproc, MeanOfLongRecordsAndLineArithmetic)
{
    // Whole blocks, a tail, and a block-sized record.
    for (std::size_t n : {1000u, 256u, 65536u, 7u}) {
        std::vector<float> x(n);
        double want = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // Multiples of 0.25 from -3 to 21 are exact in a float, so the double sum is exact too
            // and any difference comes from mean itself.
            x[i] = float(i % 97) * 0.25f - 3.0f;
            want += x[i];
        }
        EXPECT_FLOAT_EQ(sigproc::mean(x), float(want / double(n))) << n;
    }
    const std::vector<float> sum = {10.0f, 0.0f, -1e-9f, 2.5f};
    std::vector<float> avg(4), amp(4);
    sigproc::divideLines(sum, 5.0f, avg);
    EXPECT_EQ(avg, (std::vector<float>{2.0f, 0.0f, -1e-9f / 5.0f, 0.5f}));
    // Each line becomes sqrt(power) times the factor: sqrt(2) * 3 is about 4.243. A power below 0
    // gives 0 instead of the root's NaN.
    sigproc::amplitudeLines(avg, 3.0f, amp);
    EXPECT_FLOAT_EQ(amp[0], std::sqrt(2.0f) * 3.0f);
    EXPECT_EQ(amp[1], 0.0f);
    EXPECT_EQ(amp[2], 0.0f) << "a rounding residue below 0 is no non-number";
    EXPECT_FLOAT_EQ(amp[3], std::sqrt(0.5f) * 3.0f);
}

// Plans are shared between threads; each thread's workspaces are its own.
TEST(Sigproc, ConcurrentUseOfOneSize)
{
    std::vector<float> x(4096);
    for (std::size_t n = 0; n < x.size(); ++n)
        x[n] = float(std::sin(0.1 * double(n)) + 0.5 * std::sin(1.3 * double(n)));
    std::vector<float> want(x.size() / 2 + 1);
    sigproc::powerSpectrum(x, want);
    std::vector<std::thread> threads;
    // One element per thread, so the counts need no lock.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            std::vector<float> p(want.size());
            for (int rep = 0; rep < 20; ++rep) {
                // Lengths are 2050, 4098, 6146 and 8194 for the four threads, never 4096, so each
                // round makes the thread change size and come back.
                std::vector<float> y(x.size() * std::size_t(t + 1) / 2 + 2);
                sigproc::powerSpectrum(y, std::span<float>(p).first(3)); // another size in between
                sigproc::powerSpectrum(x, p);
                // The comparison is exact, not within a tolerance: the same input and size must
                // give the same bits on every thread.
                mismatches[std::size_t(t)] += p != want;
            }
        });
    // The threads use this function's locals by reference, so they must end before the counts are
    // read and the locals go.
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(mismatches, (std::vector<int>(4, 0)));
}

} // namespace
