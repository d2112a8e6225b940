// Host transforms against NumPy's, through a small peer script.
#include "gorlan_math.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport.h"

namespace {

using namespace gorlan;

// A linear congruential generator, so a seed gives the same signal on each run. Dropping the low 8
// bits of s leaves a 24-bit number; subtracting 2^23 and dividing by 2^23 maps it to [-1, 1),
// exactly representable in a float. Seed 0, for example, starts with 1013904223 >> 8 = 3960563,
// which becomes about -0.527864.
std::vector<float> noise(std::size_t n, std::uint32_t seed)
{
    std::vector<float> v(n);
    std::uint32_t s = seed;
    for (float &x : v) {
        s = s * 1664525u + 1013904223u;
        x = static_cast<float>(static_cast<std::int32_t>(s >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
    }
    return v;
}

// Runs the NumPy peer on `input` (f32) and returns its f64 output.
std::vector<double> reference(const char *kind, const std::vector<float> &input)
{
    const std::string in = orvoTestHome() + "/fft-in.bin";
    const std::string out = orvoTestHome() + "/fft-out.bin";
    {
        // The inner scope closes the stream, so the samples are flushed to disk before the script
        // opens them.
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char *>(input.data()), static_cast<std::streamsize>(input.size() * 4));
    }
    // The output name is shared by all calls. Removing the old file keeps a failed script from
    // passing off the previous call's result as this one's.
    std::remove(out.c_str());
    const std::string cmd = std::string("'") + ORVO_PYTHON + "' '" + GORLAN_MATH_TEST_DIR + "/fft_reference.py' " +
                            kind + " '" + in + "' '" + out + "'";
    // EXPECT rather than ASSERT, because googletest's fatal assertions need a function that
    // returns void.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(out, std::ios::binary | std::ios::ate);
    // The stream was opened at its end, so tellg() is the file size in bytes; 8 bytes make one
    // double.
    std::vector<double> r(static_cast<std::size_t>(f.tellg()) / 8);
    f.seekg(0);
    f.read(reinterpret_cast<char *>(r.data()), static_cast<std::streamsize>(r.size() * 8));
    return r;
}

// Relative to the largest reference magnitude: single-precision butterflies
// keep about 1e-6 of it per stage.
void expectClose(const float *got, const std::vector<double> &ref, double relTol, const std::string &what)
{
    double peak = 0;
    for (double v : ref)
        peak = std::max(peak, std::fabs(v));
    // An empty or all-zero reference would leave the loop below with nothing to check or a
    // tolerance of zero. A fatal failure here leaves this helper, not the test that called it.
    ASSERT_GT(peak, 0.0);
    for (std::size_t i = 0; i < ref.size(); ++i)
        ASSERT_NEAR(got[i], ref[i], relTol * peak) << what << " value " << i;
}

TEST(Transforms, FftMatchesNumpyAcrossSizeChanges)
{
    // Changing sizes back and forth catches a stale cached table.
    for (int m : {10, 3, 10, 1, 15, 4}) {
        const std::size_t n = std::size_t{1} << m;
        // n complex points are stored as 2n floats, real and imaginary parts alternating: m = 10
        // gives 1024 points and 2048 floats.
        std::vector<float> data = noise(2 * n, static_cast<std::uint32_t>(m));
        // The reference has to be taken first, because fft overwrites data with its result.
        const std::vector<double> ref = reference("fft", data);
        ASSERT_EQ(ref.size(), 2 * n);
        fft(reinterpret_cast<Complex32 *>(data.data()), m);
        expectClose(data.data(), ref, 1e-5, "fft m=" + std::to_string(m));
    }
}

TEST(Transforms, InverseFftMatchesNumpyAndReturnsTheSize)
{
    for (int m : {6, 12}) {
        const std::size_t n = std::size_t{1} << m;
        std::vector<float> data = noise(2 * n, 77u + static_cast<std::uint32_t>(m));
        const std::vector<double> ref = reference("ifft", data);
        // The return value is the point count 2^m, so 64 for m = 6 and 4096 for m = 12.
        EXPECT_EQ(inverseFft(reinterpret_cast<Complex32 *>(data.data()), m), static_cast<int>(n));
        expectClose(data.data(), ref, 1e-5, "ifft m=" + std::to_string(m));
    }
}

// The inverse has to carry the whole 1/n factor for this to hold. Without it the record would come
// back 256 times too large. The tolerance can be absolute because the noise lies within [-1, 1).
TEST(Transforms, RoundTripRestoresTheRecord)
{
    const std::vector<float> orig = noise(2 * 256, 5);
    std::vector<float> data = orig;
    fft(reinterpret_cast<Complex32 *>(data.data()), 8);
    inverseFft(reinterpret_cast<Complex32 *>(data.data()), 8);
    for (std::size_t i = 0; i < orig.size(); ++i)
        ASSERT_NEAR(data[i], orig[i], 1e-5) << i;
}

TEST(Transforms, RealFftMatchesNumpyWithoutNyquist)
{
    // Size 9 comes back after 13, so the real transform also has to return to a size it has left.
    for (int m : {2, 9, 13, 9}) {
        const std::size_t n = std::size_t{1} << m;
        std::vector<float> in = noise(n, 1000u + static_cast<std::uint32_t>(m));
        const std::vector<double> ref = reference("rfft", in);
        // n real samples give n floats, that is bins 0 to n/2 - 1 as real and imaginary pairs. For
        // m = 9 that is 256 bins; the Nyquist bin has no place in the output.
        ASSERT_EQ(ref.size(), n);
        std::vector<float> out(n, -99.0f);
        realFft(in.data(), out.data(), m);
        // This is the imaginary part of bin 0. The -99 fill shows that realFft really stores the
        // zero.
        EXPECT_EQ(out[1], 0.0f);
        expectClose(out.data(), ref, 1e-5, "rfft m=" + std::to_string(m));
    }
}

TEST(Transforms, RealFftSaysWhenATableCannotBeHadAndLeavesItsOutputAlone)
{
    // m = 1 needs only the recombination table, m = 3 the half-size twiddles first.
    for (int m : {1, 3}) {
        SCOPED_TRACE(m);
        std::vector<float> in(size_t(1) << m, 1.0f), out(size_t(1) << m, -5.0f);
        // Makes the next table build fail, so the transform has to give up before it has written a
        // value; the -5 fill shows whether it did.
        gorlan::test::failNextTableBuilds(1);
        EXPECT_FALSE(realFft(in.data(), out.data(), m));
        EXPECT_EQ(out, std::vector<float>(out.size(), -5.0f));
        gorlan::test::failNextTableBuilds(0);
        // Refilled so that the second attempt does not depend on what the refused call did to its
        // input.
        std::fill(in.begin(), in.end(), 1.0f);
        EXPECT_TRUE(realFft(in.data(), out.data(), m));
        // Bin 0 is the sum of the samples, here 2 for m = 1 and 8 for m = 3. It also shows that a
        // failed build is not remembered.
        EXPECT_FLOAT_EQ(out[0], float(in.size()));
    }
    float x[2] = {1, 1}, y[2];
    // Sizes outside the accepted range are refused too. The buffers hold two floats, so the
    // refusal must come before any access by size.
    EXPECT_FALSE(realFft(x, y, 0));
    EXPECT_FALSE(realFft(x, y, 31));
}

TEST(Transforms, RealFftOfOnes)
{
    std::vector<float> in(8, 1.0f);
    std::vector<float> out(8, -1.0f);
    realFft(in.data(), out.data(), 3);
    EXPECT_EQ(out[0], 8.0f);
    for (int i = 1; i < 8; ++i)
        EXPECT_NEAR(out[i], 0.0f, 1e-6) << i;
}

TEST(Transforms, RealFftOfTwoPoints)
{
    // Bin 0 is 3 + (-1) = 2. The difference, 4, would be the Nyquist bin, which this output format
    // leaves out.
    float in[2] = {3.0f, -1.0f};
    float out[2] = {-9.0f, -9.0f};
    realFft(in, out, 1);
    EXPECT_EQ(out[0], 2.0f);
    EXPECT_EQ(out[1], 0.0f);
}

TEST(Transforms, DirectTransformsMatchNumpyAndPrintProgress)
{
    // Neither length is a power of two, which the direct transforms must accept. They write to a
    // separate array, so data stays valid for the inverse and for both references.
    for (int n : {12, 70}) {
        std::vector<float> data = noise(2 * static_cast<std::size_t>(n), 31u + static_cast<std::uint32_t>(n));
        const auto *in = reinterpret_cast<const Complex32 *>(data.data());
        std::vector<Complex32> out(static_cast<std::size_t>(n));

        ::testing::internal::CaptureStdout();
        dft(in, out.data(), n);
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed, n == 12 ? "\n*\n" : "\n***\n");
        expectClose(reinterpret_cast<const float *>(out.data()), reference("dft", data), 1e-6, "dft");

        ::testing::internal::CaptureStdout();
        // Captured and dropped, just to keep the progress stars out of the test log.
        inverseDft(in, out.data(), n);
        ::testing::internal::GetCapturedStdout();
        expectClose(reinterpret_cast<const float *>(out.data()), reference("idft", data), 1e-6, "idft");
    }
}

TEST(Transforms, ThreadsOfDifferentSizesKeepTheirOwnTables)
{
    // Each size rebuilds the cached tables; two threads alternating sizes
    // must still get their own size's results.
    auto expected = [](int m) {
        std::vector<float> in = noise(std::size_t{1} << m, 9u + static_cast<std::uint32_t>(m));
        std::vector<float> out(in.size());
        realFft(in.data(), out.data(), m);
        return out;
    };
    // Both expected results are computed on one thread before the others start, so they cannot be
    // disturbed by the sharing under test.
    const std::vector<float> want6 = expected(6);
    const std::vector<float> want11 = expected(11);
    bool ok6 = true;
    bool ok11 = true;
    std::atomic<int> ready{0};
    auto run = [&ready](int m, const std::vector<float> &want, bool &ok) {
        ready.fetch_add(1);
        // Spins until both threads have arrived, so that their loops really overlap.
        while (ready.load() < 2) {
        }
        for (int k = 0; k < 2000 && ok; ++k) {
            std::vector<float> in = noise(std::size_t{1} << m, 9u + static_cast<std::uint32_t>(m));
            std::vector<float> out(in.size());
            realFft(in.data(), out.data(), m);
            // Exact comparison: the same input through the same tables must repeat bit for bit, so
            // a single value taken from the other size's table ends the loop.
            ok = out == want;
        }
    };
    // std::thread copies its arguments, so the references need wrappers. Each flag is written by
    // one thread and read after the joins.
    std::thread a(run, 6, std::cref(want6), std::ref(ok6));
    std::thread b(run, 11, std::cref(want11), std::ref(ok11));
    a.join();
    b.join();
    EXPECT_TRUE(ok6);
    EXPECT_TRUE(ok11);
}

TEST(Transforms, ComplexWindowApplicators)
{
    struct Case {
        const char *name;
        int (*apply)(Complex32 *, int);
        // The factor for points 0 to 4. Blackman at i = 1 has y = pi/2, so 0.42 - 0.5 * 0 + 0.08 *
        // (-1) = 0.34.
        double expected[5];
    };
    // n = 5: y = 2 pi i / 4 for the symmetric ones, 2 pi i / 5 for Blackman-Harris.
    const Case cases[] = {
        {"hamming", hammingComplex, {0.08, 0.54, 1.0, 0.54, 0.08}},
        {"hanning", hanningComplex, {0.0, 0.5, 1.0, 0.5, 0.0}},
        {"blackman", blackmanComplex, {0.0, 0.34, 1.0, 0.34, 0.0}},
        {"triangle", triangleComplex, {0.0, 0.5, 1.0, 0.5, 0.0}},
        {"blackman-harris", blackmanHarrisComplex, {6e-5, 0.10301149, 0.79383351, 0.79383351, 0.10301149}},
    };
    for (const Case &c : cases) {
        // Different real and imaginary parts, with opposite signs, show that both are scaled by
        // the same real factor and not mixed.
        std::vector<Complex32> x(5, Complex32(2.0f, -4.0f));
        EXPECT_EQ(c.apply(x.data(), 5), 5) << c.name;
        for (int i = 0; i < 5; ++i) {
            EXPECT_NEAR(x[i].real(), 2.0 * c.expected[i], 1e-6) << c.name << " i=" << i;
            EXPECT_NEAR(x[i].imag(), -4.0 * c.expected[i], 2e-6) << c.name << " i=" << i;
        }
    }
}

} // namespace
