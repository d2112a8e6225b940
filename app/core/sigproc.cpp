#include "sigproc.h"

#include <fftw3.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <numbers>
#include <vector>

extern "C" {
// From libfftw3f_threads: puts every planner call of the process, whichever
// library makes it, under FFTW's own lock.
void fftwf_make_planner_thread_safe(void);
}

namespace sigproc
{

namespace
{

// 64-byte aligned storage: satisfies every SIMD alignment FFTW plans for, so
// the new-array execute may use any of these buffers with any plan.
struct AlignedFree {
    void operator()(void *p) const { std::free(p); }
};
template <typename T> using AlignedPtr = std::unique_ptr<T[], AlignedFree>;

template <typename T> AlignedPtr<T> alignedArray(std::size_t count)
{
    std::size_t bytes = std::max<std::size_t>(count * sizeof(T), 64);
    bytes = (bytes + 63) / 64 * 64;
    return AlignedPtr<T>(static_cast<T *>(std::aligned_alloc(64, bytes)));
}

// One plan per record size, made once and kept for the process's life.
fftwf_plan planFor(std::size_t n)
{
    static std::mutex lock;
    // Never destroyed: a plan may still run on another thread while the
    // process exits, and a kept table stays reachable for leak checkers.
    static auto &plans = *new std::map<std::size_t, fftwf_plan>;
    static bool threadSafe = false;
    std::lock_guard<std::mutex> guard(lock);
    if (!threadSafe) {
        fftwf_make_planner_thread_safe();
        threadSafe = true;
    }
    auto it = plans.find(n);
    if (it != plans.end())
        return it->second;
    // FFTW_ESTIMATE plans at once and never touches the arrays, so the first
    // hit of a new block size is not held up by planning.
    AlignedPtr<float> in = alignedArray<float>(n);
    AlignedPtr<fftwf_complex> out = alignedArray<fftwf_complex>(n / 2 + 1);
    fftwf_plan p = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in.get(), out.get(), FFTW_ESTIMATE);
    plans.emplace(n, p);
    return p;
}

// Window tables per thread, made once per record size (and parameter).
struct WindowTables {
    std::vector<float> hanning;
    std::vector<float> cosine;
    float cosineCoeffs[3] = {0, 0, 0};
    std::vector<float> exponential;
    double exponentialFinal = 0;
};

WindowTables &tables()
{
    thread_local WindowTables t;
    return t;
}

void multiply(std::span<float> x, const std::vector<float> &w)
{
    const float *wp = w.data();
    float *xp = x.data();
    const std::size_t n = x.size();
    for (std::size_t i = 0; i < n; ++i)
        xp[i] *= wp[i];
}

} // namespace

float windowFactor(int fftWindow)
{
    switch (fftWindow) {
    case WindowHanning:
        return kWindowFactorHanning;
    case WindowFlatTop:
        return kWindowFactorFlatTop;
    case WindowExponential:
        return kWindowFactorExponential;
    default:
        return kWindowFactorOther;
    }
}

float mean(std::span<const float> x)
{
    const std::size_t n = x.size();
    if (n == 0)
        return 0.0f;
    // Sixteen float lanes over blocks of 256 samples (vectorised), each block
    // total added in double: the order is fixed, so the result does not depend
    // on the machine, and the float part never sums more than 16 samples.
    constexpr std::size_t kLanes = 16, kBlock = 256;
    const float *p = x.data();
    double total = 0;
    std::size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        float acc[kLanes] = {};
        for (std::size_t j = 0; j < kBlock; j += kLanes)
            for (std::size_t l = 0; l < kLanes; ++l)
                acc[l] += p[i + j + l];
        double block = 0;
        for (float a : acc)
            block += a;
        total += block;
    }
    for (; i < n; ++i)
        total += p[i];
    return static_cast<float>(total / static_cast<double>(n));
}

float removeMean(std::span<float> x)
{
    const float m = mean(x);
    for (float &v : x)
        v -= m;
    return m;
}

void hanningWindow(std::span<float> x)
{
    const std::size_t n = x.size();
    if (n == 0)
        return;
    std::vector<float> &w = tables().hanning;
    if (w.size() != n) {
        w.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            w[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(n)));
    }
    multiply(x, w);
}

void generalCosineWindow(std::span<float> x, std::span<const float, 3> coeffs)
{
    const std::size_t n = x.size();
    if (n == 0)
        return;
    WindowTables &t = tables();
    std::vector<float> &w = t.cosine;
    if (w.size() != n || std::memcmp(t.cosineCoeffs, coeffs.data(), sizeof t.cosineCoeffs) != 0) {
        w.resize(n);
        std::memcpy(t.cosineCoeffs, coeffs.data(), sizeof t.cosineCoeffs);
        const double a0 = coeffs[0], a1 = coeffs[1], a2 = coeffs[2];
        for (std::size_t i = 0; i < n; ++i) {
            const double ph = 2.0 * std::numbers::pi * double(i) / double(n);
            w[i] = static_cast<float>(a0 - a1 * std::cos(ph) + a2 * std::cos(2.0 * ph));
        }
    }
    multiply(x, w);
}

void exponentialWindow(std::span<float> x, double finalValue)
{
    const std::size_t n = x.size();
    if (n < 2 || !(finalValue > 0) || !std::isfinite(finalValue))
        return;
    WindowTables &t = tables();
    std::vector<float> &w = t.exponential;
    if (w.size() != n || t.exponentialFinal != finalValue) {
        w.resize(n);
        t.exponentialFinal = finalValue;
        const double k = std::log(finalValue) / double(n - 1);
        for (std::size_t i = 0; i < n; ++i)
            w[i] = static_cast<float>(std::exp(k * double(i)));
    }
    multiply(x, w);
}

ForceBounds forceWindowBounds(int triggerDelayPercent, long long n)
{
    ForceBounds b;
    if (triggerDelayPercent >= 0) {
        b.a = 0;
        b.b = n - 1;
        return b;
    }
    const double d = std::fabs(double(triggerDelayPercent));
    // Halves go to the even neighbour, as the station's integer conversion does.
    b.a = static_cast<long long>(std::nearbyint((d - 1.0) * double(n) / 100.0));
    b.b = static_cast<long long>(std::nearbyint((d + 1.0) * double(n) / 100.0));
    b.active = true;
    return b;
}

void forceWindow(std::span<float> x, const ForceBounds &bounds)
{
    if (!bounds.active || x.empty())
        return;
    const long long n = static_cast<long long>(x.size());
    // Cut both ranges to the record: a delay beyond the block must not write
    // outside it.
    const long long headEnd = std::min(bounds.a, n - 1);
    for (long long j = 0; j <= headEnd; ++j)
        x[std::size_t(j)] = 0.0f;
    for (long long j = std::max(bounds.b, 0LL); j < n; ++j)
        x[std::size_t(j)] = 0.0f;
}

void applyWindow(std::span<float> x, int fftWindow, std::span<const float, 3> flatTop,
                 const ForceBounds &force)
{
    switch (fftWindow) {
    case WindowHanning:
        hanningWindow(x);
        break;
    case WindowFlatTop:
        generalCosineWindow(x, flatTop);
        break;
    case WindowExponential:
        exponentialWindow(x, kExponentialFinal);
        break;
    case WindowForce:
        forceWindow(x, force);
        break;
    default:
        break;
    }
}

void divideLines(std::span<const float> sum, float divisor, std::span<float> out)
{
    const std::size_t n = std::min(sum.size(), out.size());
    const float *a = sum.data();
    float *o = out.data();
    for (std::size_t i = 0; i < n; ++i)
        o[i] = a[i] / divisor;
}

void amplitudeLines(std::span<const float> power, float scale, std::span<float> out)
{
    const std::size_t n = std::min(power.size(), out.size());
    const float *a = power.data();
    float *o = out.data();
    for (std::size_t i = 0; i < n; ++i)
        o[i] = std::sqrt(std::max(a[i], 0.0f)) * scale;
}

std::size_t lineCount(std::size_t n)
{
    return n == 0 ? 0 : n / 2 + 1;
}

struct RecordSpectrum::Impl {
    std::size_t n = 0;
    fftwf_plan plan = nullptr;
    AlignedPtr<float> in;
    AlignedPtr<fftwf_complex> out;

    void resize(std::size_t size)
    {
        if (size == n && plan)
            return;
        n = 0;
        plan = nullptr;
        in.reset();
        out.reset();
        if (size == 0 || size > std::size_t(INT_MAX))
            return;
        plan = planFor(size);
        in = alignedArray<float>(size);
        out = alignedArray<fftwf_complex>(size / 2 + 1);
        n = size;
    }
};

RecordSpectrum::RecordSpectrum() : m_impl(std::make_unique<Impl>()) {}
RecordSpectrum::~RecordSpectrum() = default;
RecordSpectrum::RecordSpectrum(RecordSpectrum &&) noexcept = default;
RecordSpectrum &RecordSpectrum::operator=(RecordSpectrum &&) noexcept = default;

void RecordSpectrum::compute(std::span<const float> x)
{
    if (!m_impl)
        m_impl = std::make_unique<Impl>();
    Impl &d = *m_impl;
    d.resize(x.size());
    if (d.n == 0)
        return;
    std::memcpy(d.in.get(), x.data(), d.n * sizeof(float));
    fftwf_execute_dft_r2c(d.plan, d.in.get(), d.out.get());
}

std::size_t RecordSpectrum::size() const
{
    return m_impl ? m_impl->n : 0;
}

std::complex<float> RecordSpectrum::line(std::size_t i) const
{
    if (!m_impl || i >= lines())
        return {};
    return {m_impl->out[i][0], m_impl->out[i][1]};
}

namespace
{

// Power lines first .. first + count - 1 of an n-sample transform, as
// f(k, P) calls. Lines 0 and n/2 are handled on their own so that the loop in
// between carries no test and vectorises.
template <typename Store>
inline void powerLines(const fftwf_complex *X, std::size_t n, std::size_t first, std::size_t count,
                       Store store)
{
    const std::size_t lines = lineCount(n);
    const std::size_t end = std::min(first + count, lines);
    if (first >= end)
        return;
    const float single = static_cast<float>(1.0 / (double(n) * double(n)));
    const float twice = 2.0f * single;
    std::size_t i = first;
    auto at = [&](std::size_t j, float f) {
        const float re = X[j][0], im = X[j][1];
        store(j - first, f * (re * re + im * im));
    };
    if (i == 0)
        at(i++, single);
    // Doubled lines: 0 < i and 2i < n.
    const std::size_t doubledEnd = std::min(end, (n + 1) / 2);
    for (; i < doubledEnd; ++i)
        at(i, twice);
    for (; i < end; ++i)
        at(i, single); // the Nyquist line of an even n
}

} // namespace

void RecordSpectrum::power(std::span<float> out, std::size_t firstLine) const
{
    const std::size_t n = size();
    std::fill(out.begin(), out.end(), 0.0f);
    if (n == 0)
        return;
    float *o = out.data();
    powerLines(m_impl->out.get(), n, firstLine, out.size(), [o](std::size_t k, float v) { o[k] = v; });
}

void RecordSpectrum::addPower(std::span<float> sum, std::size_t firstLine) const
{
    const std::size_t n = size();
    if (n == 0)
        return;
    float *o = sum.data();
    powerLines(m_impl->out.get(), n, firstLine, sum.size(), [o](std::size_t k, float v) { o[k] += v; });
}

const RecordSpectrum::Line *RecordSpectrum::lineData() const
{
    return m_impl ? m_impl->out.get() : nullptr;
}

namespace
{

// Cross lines conj(X) Y scaled as the power lines, as f(k, re, im) calls.
template <typename Store>
inline void crossLines(const RecordSpectrum &x, const RecordSpectrum &y, std::size_t first, std::size_t count,
                       Store store)
{
    const std::size_t n = x.size();
    if (n == 0 || n != y.size())
        return;
    const fftwf_complex *X = x.lineData();
    const fftwf_complex *Y = y.lineData();
    const std::size_t end = std::min(first + count, lineCount(n));
    if (first >= end)
        return;
    const float single = static_cast<float>(1.0 / (double(n) * double(n)));
    const float twice = 2.0f * single;
    auto at = [&](std::size_t j, float f) {
        const float xr = X[j][0], xi = X[j][1], yr = Y[j][0], yi = Y[j][1];
        // conj(X) Y = (xr yr + xi yi) + j (xr yi - xi yr)
        store(j - first, f * (xr * yr + xi * yi), f * (xr * yi - xi * yr));
    };
    std::size_t i = first;
    if (i == 0)
        at(i++, single);
    const std::size_t doubledEnd = std::min(end, (n + 1) / 2);
    for (; i < doubledEnd; ++i)
        at(i, twice);
    for (; i < end; ++i)
        at(i, single);
}

} // namespace

void cross(const RecordSpectrum &x, const RecordSpectrum &y, std::span<float> re, std::span<float> im,
           std::size_t firstLine)
{
    const std::size_t count = std::min(re.size(), im.size());
    std::fill(re.begin(), re.begin() + std::ptrdiff_t(count), 0.0f);
    std::fill(im.begin(), im.begin() + std::ptrdiff_t(count), 0.0f);
    float *r = re.data(), *m = im.data();
    crossLines(x, y, firstLine, count, [r, m](std::size_t k, float a, float b) {
        r[k] = a;
        m[k] = b;
    });
}

void addCross(const RecordSpectrum &x, const RecordSpectrum &y, std::span<float> sumRe,
              std::span<float> sumIm, std::size_t firstLine)
{
    const std::size_t count = std::min(sumRe.size(), sumIm.size());
    float *r = sumRe.data(), *m = sumIm.data();
    crossLines(x, y, firstLine, count, [r, m](std::size_t k, float a, float b) {
        r[k] += a;
        m[k] += b;
    });
}

namespace
{

struct OneShot {
    RecordSpectrum x;
    RecordSpectrum y;
};

OneShot &oneShot()
{
    thread_local OneShot s;
    return s;
}

} // namespace

void powerSpectrum(std::span<const float> x, std::span<float> out, std::size_t firstLine)
{
    OneShot &s = oneShot();
    s.x.compute(x);
    s.x.power(out, firstLine);
}

void autoPowerSpectrum(std::span<const float> y, std::span<float> out, std::size_t firstLine)
{
    powerSpectrum(y, out, firstLine);
}

void crossSpectrum(std::span<const float> x, std::span<const float> y, std::span<float> re,
                   std::span<float> im, std::size_t firstLine)
{
    OneShot &s = oneShot();
    s.x.compute(x);
    s.y.compute(y);
    cross(s.x, s.y, re, im, firstLine);
}

} // namespace sigproc
