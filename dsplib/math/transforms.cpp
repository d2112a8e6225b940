// Host transforms: the replay engine turns recorded records into spectra
// with these, so their arithmetic (table construction, butterfly order,
// recombination) is fixed and must not be swapped for another FFT.
#include "gorlan_math.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

namespace gorlan {

namespace {

// Computes power-of-two FFTs in place with cached tables, direct transforms of any positive
// length, and window multiplication of complex arrays. Both fft and inverseFft check their
// arguments and call transform, which reuses or builds a twiddle table, runs the butterflies and
// then undoes their bit-reversed order. For real input, realFft treats the samples as half as many
// complex ones, runs transform one power lower and separates the spectrum with a second table. It
// shares the forward table with fft, so mixing sizes between the two forces rebuilds. A table
// holds the power it was built for, or -1 when it must not be used.
constexpr int kMaxLog2 = 30;

const double kPi = 4.0 * std::atan(1.0);

// Size-keyed tables. The replay engine transforms eight channels of one size
// per record, so each table is built once and kept until the size changes.
// Kept per thread: a second thread gets its own tables instead of a race.
struct TwiddleTable {
    int m = -1;
    std::vector<Complex32> w; // w[k] = W^k, k = 1 .. n/2 - 1 (w[0] unused)
};

struct RecombTable {
    int m = -1;
    std::vector<std::pair<float, float>> cs; // (cos, sin) of 2 pi i / n, i = 1 .. n/2 - 1 (cs[0] unused)
};

// A table does not record its sign, so each direction needs its own; with one shared table, a
// matching m would reuse factors of the wrong direction.
thread_local TwiddleTable t_forward;
thread_local TwiddleTable t_inverse;
thread_local RecombTable t_recomb;

// Table builds the tests make fail, as if memory had run out.
std::atomic<int> g_failTableBuilds{0};

bool tableBuildFails()
{
    int n = g_failTableBuilds.load();
    // A failed exchange reloads n, so threads racing here each take a different failure and the
    // counter never drops below zero.
    while (n > 0)
        if (g_failTableBuilds.compare_exchange_weak(n, n - 1))
            return true;
    return false;
}

inline bool tableBuildFailsPending()
{
    // Tested beside the size checks so that a requested failure also reaches a table that is
    // already cached and would otherwise not be rebuilt.
    return g_failTableBuilds.load() > 0;
}

// A library must never end its caller's process: say so and let the caller skip the transform.
bool outOfMemory(const char *message)
{
    std::printf("%s\n", message);
    std::fflush(stdout);
    return false;
}

// Rotation by W^1 in double precision, stored in single precision.
bool buildTwiddles(TwiddleTable &t, int m, double sign)
{
    const std::size_t n = std::size_t{1} << m;
    try {
        if (tableBuildFails())
            throw std::bad_alloc();
        t.w.assign(n / 2 > 0 ? n / 2 : 1, Complex32{});
    } catch (const std::bad_alloc &) {
        // The old contents may be gone, so the table is marked unusable and the next call builds
        // it again.
        t.m = -1;
        return outOfMemory("Unable to allocate complex W array");
    }
    const double angle = 2.0 * kPi / static_cast<double>(n);
    const double w1r = std::cos(angle);
    const double w1i = sign * std::sin(angle);
    double r = w1r;
    double i = w1i;
    // Each factor is the previous one turned by the same angle, so rounding accumulates along k in
    // double before the store to float. For n = 8 and sign -1, w[1] is about 0.7071 - 0.7071i and
    // w[2] about -i.
    for (std::size_t k = 1; k < n / 2; ++k) {
        t.w[k] = Complex32(static_cast<float>(r), static_cast<float>(i));
        const double nr = r * w1r - i * w1i;
        const double ni = r * w1i + i * w1r;
        r = nr;
        i = ni;
    }
    t.m = m;
    return true;
}

inline Complex32 mul(Complex32 a, Complex32 b)
{
    return Complex32(a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real());
}

// False when the twiddle table could not be had (x is left as it was).
bool transform(Complex32 *x, int m, TwiddleTable &t, double sign)
{
    // One point is its own transform; the cached table is released, so the next larger transform
    // in this direction builds afresh.
    if (m == 0) {
        t.m = -1;
        t.w.clear();
        t.w.shrink_to_fit();
        return true;
    }
    if ((t.m != m || tableBuildFailsPending()) && !buildTwiddles(t, m, sign))
        return false;

    const std::size_t n = std::size_t{1} << m;
    const Complex32 *w = t.w.data();
    std::size_t h = n / 2;
    std::size_t c = 1;
    // Natural-order input is split into halves h apart. With n = 8, h runs 4, 2, 1 while the table
    // stride c runs 1, 2, 4, so j * c stays below n / 2.
    for (int stage = 0; stage < m; ++stage) {
        // The j = 0 factor is 1, so these pairs skip the multiplication and w[0] is never read.
        for (std::size_t d = 0; d < n; d += 2 * h) {
            const Complex32 a = x[d];
            const Complex32 b = x[d + h];
            x[d] = a + b;
            x[d + h] = a - b;
        }
        for (std::size_t j = 1; j < h; ++j) {
            const Complex32 wj = w[j * c];
            for (std::size_t d = 0; d < n; d += 2 * h) {
                const Complex32 a = x[d + j];
                const Complex32 b = x[d + j + h];
                x[d + j] = a + b;
                x[d + j + h] = mul(a - b, wj);
            }
        }
        h /= 2;
        c *= 2;
    }

    for (std::size_t j = 0; j < n; ++j) {
        // Reverses the m low bits of j: with m = 3, j = 1 gives r = 4 and j = 3 gives r = 6.
        // Swapping only when j < r exchanges each pair once; a second swap would undo it.
        std::size_t r = 0;
        for (int b = 0; b < m; ++b)
            r |= ((j >> b) & 1u) << (m - 1 - b);
        if (j < r)
            std::swap(x[j], x[r]);
    }
    return true;
}

bool buildRecomb(int m)
{
    const std::size_t n = std::size_t{1} << m;
    try {
        if (tableBuildFails())
            throw std::bad_alloc();
        t_recomb.cs.assign(n / 2 > 0 ? n / 2 : 1, {0.0f, 0.0f});
    } catch (const std::bad_alloc &) {
        t_recomb.m = -1;
        return outOfMemory("Unable to allocate trig recomb coefficients.");
    }
    for (std::size_t i = 1; i < n / 2; ++i) {
        const double a = 2.0 * kPi * static_cast<double>(i) / static_cast<double>(n);
        t_recomb.cs[i] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
    }
    t_recomb.m = m;
    return true;
}

// O(n^2) sum with no power-of-two limit. The arrays must not overlap, because all of in is read
// again for every out[k].
void directTransform(const Complex32 *in, Complex32 *out, int n, double sign, bool scale)
{
    if (!in || !out || n <= 0)
        return;
    std::vector<std::pair<double, double>> table;
    try {
        table.resize(static_cast<std::size_t>(n));
    } catch (const std::bad_alloc &) {
        outOfMemory("Unable to allocate memory for coefficients.");
        return;
    }
    for (int k = 0; k < n; ++k) {
        const double a = 2.0 * kPi * static_cast<double>(k) / static_cast<double>(n);
        table[static_cast<std::size_t>(k)] = {std::cos(a), sign * std::sin(a)};
    }
    std::printf("\n");
    for (int k = 0; k < n; ++k) {
        double re = 0.0;
        double im = 0.0;
        for (int j = 0; j < n; ++j) {
            // The factor repeats every n steps, so the exponent is reduced: n = 8, j = 3, k = 5
            // gives 15 % 8 = 7. The product is formed in 64 bits because it can exceed int.
            const auto &w = table[static_cast<std::size_t>((static_cast<long long>(j) * k) % n)];
            const double xr = in[j].real();
            const double xi = in[j].imag();
            re += xr * w.first - xi * w.second;
            im += xr * w.second + xi * w.first;
        }
        if (scale) {
            re /= n;
            im /= n;
        }
        out[k] = Complex32(static_cast<float>(re), static_cast<float>(im));
        if (k % 32 == 0)
            std::printf("*");
    }
    std::printf("\n");
    std::fflush(stdout);
}

template <typename F>
int applyComplex(Complex32 *x, int n, F value)
{
    if (!x || n <= 0)
        return n;
    for (int i = 0; i < n; ++i) {
        const float v = static_cast<float>(value(i));
        x[i] = Complex32(x[i].real() * v, x[i].imag() * v);
    }
    return n;
}

// 2 pi i / (n - 1); a one-point array takes the value at i = 0.
inline double ySym(int i, int n)
{
    // Dividing by n - 1 puts the last point at a full 2 pi, which makes both ends of the window
    // equal.
    return n > 1 ? 2.0 * kPi * i / (n - 1) : 0.0;
}

} // namespace

void fft(Complex32 *x, int m)
{
    // The upper limit keeps 2^m within int. A null x is accepted only for m = 0, where no element
    // is touched.
    if (m < 0 || m > kMaxLog2 || (!x && m > 0))
        return;
    transform(x, m, t_forward, -1.0);
}

int inverseFft(Complex32 *x, int m)
{
    if (m < 0 || m > kMaxLog2 || (!x && m > 0))
        return 0;
    transform(x, m, t_inverse, +1.0);
    const std::size_t n = std::size_t{1} << m;
    if (m > 0) {
        // The forward direction is unscaled, so the whole 1/n is applied here and a forward and
        // inverse pair restores the input.
        const float s = 1.0f / static_cast<float>(n);
        for (std::size_t k = 0; k < n; ++k)
            x[k] = Complex32(x[k].real() * s, x[k].imag() * s);
    }
    return static_cast<int>(n);
}

bool realFft(float *in, float *out, int m)
{
    if (m < 1 || m > kMaxLog2 || !in || !out)
        return false;
    const std::size_t n = std::size_t{1} << m;
    const std::size_t half = n / 2;
    // The standard allows viewing a float array as complex<float> pairs.
    Complex32 *z = reinterpret_cast<Complex32 *>(in);
    // Overwrites in with the half-size transform, except for m = 1, where the single complex point
    // needs none.
    if (m > 1 && !transform(z, m - 1, t_forward, -1.0))
        return false;
    if ((t_recomb.m != m || tableBuildFailsPending()) && !buildRecomb(m))
        return false;

    // Only bins 0 to n/2 - 1 are stored, as n floats. The value at n/2, the real minus the
    // imaginary part of z[0], is left out.
    out[0] = z[0].real() + z[0].imag();
    out[1] = 0.0f;
    for (std::size_t i = 1; i < half; ++i) {
        const Complex32 q = z[half - i];
        const Complex32 zi = z[i];
        const float cosI = t_recomb.cs[i].first;
        const float sinI = t_recomb.cs[i].second;
        // The spectrum of the odd samples is c - i d; the even one comes from the half sums and
        // differences below. Both z[i] and its mirror z[half - i] are needed, so out must not
        // overlap in.
        const float c = (q.imag() + zi.imag()) / 2.0f;
        const float d = (zi.real() - q.real()) / 2.0f;
        // Adds the even part to the odd part turned by cos - i sin. Input 1, 2, 3, 4 gives z[1] =
        // -2 - 2i, so c = -2, d = 0 and bin 1 becomes about -2 + 2i.
        out[2 * i] = cosI * c + (q.real() + zi.real()) / 2.0f - sinI * d;
        out[2 * i + 1] = (zi.imag() - q.imag()) / 2.0f - c * sinI - d * cosI;
    }
    return true;
}

namespace test
{
void failNextTableBuilds(int count)
{
    g_failTableBuilds.store(count > 0 ? count : 0);
}
} // namespace test

void dft(const Complex32 *in, Complex32 *out, int n)
{
    directTransform(in, out, n, -1.0, false);
}

void inverseDft(const Complex32 *in, Complex32 *out, int n)
{
    directTransform(in, out, n, +1.0, true);
}

int hammingComplex(Complex32 *x, int n)
{
    return applyComplex(x, n, [n](int i) { return 0.54 - 0.46 * std::cos(ySym(i, n)); });
}

int hanningComplex(Complex32 *x, int n)
{
    return applyComplex(x, n, [n](int i) { return 0.5 - 0.5 * std::cos(ySym(i, n)); });
}

int blackmanComplex(Complex32 *x, int n)
{
    return applyComplex(x, n, [n](int i) {
        const double y = ySym(i, n);
        return 0.42 - 0.5 * std::cos(y) + 0.08 * std::cos(2.0 * y);
    });
}

int triangleComplex(Complex32 *x, int n)
{
    return applyComplex(x, n, [n](int i) {
        if (n <= 1)
            return 0.0;
        const double q = static_cast<double>(n - 1);
        // Rises to the middle and falls back: n = 5 gives 0, 0.5, 1, 0.5, 0, and n = 4 gives 0,
        // 2/3, 2/3, 0.
        return i <= (n - 1) / 2 ? 2.0 * i / q : 2.0 - 2.0 * i / q;
    });
}

int blackmanHarrisComplex(Complex32 *x, int n)
{
    return applyComplex(x, n, [n](int i) {
        // Divides by n, not n - 1 as the other cosine windows here do, so the last point is one
        // step short of the full period.
        const double y = 2.0 * kPi * i / n;
        return 0.35875 - 0.48829 * std::cos(y) + 0.14128 * std::cos(2.0 * y) - 0.01168 * std::cos(3.0 * y);
    });
}

} // namespace gorlan
