#pragma once
// Small signal-processing module of the data fill: mean removal, the FFT
// windows and single-sided power and cross spectra on FFTW single precision.
//
// Everything works on plain float spans indexed from 0: element n of a record
// is sample n, element i of a spectrum is line i (line 0 = 0 Hz). The shared
// measurement arrays are indexed from 1 and hold no 0 Hz line; callers map
// that themselves, usually by asking for lines from `firstLine` = 1 straight
// into a column (see the spectrum functions).
//
// Scaling, fixed here once for every caller. For a record x of N samples with
// discrete Fourier transform X[i] = sum_n x[n] e^{-2 pi j i n / N}:
//   power line i          P[i] = 2 |X[i]|^2 / N^2        for 0 < i < N/2
//   cross line i          C[i] = 2 conj(X[i]) Y[i] / N^2  for 0 < i < N/2
// Line 0 and (for even N) line N/2 are not doubled: |X|^2 / N^2 and
// conj(X) Y / N^2. A sine of amplitude A centred on a line therefore gives
// sqrt(P) = A / sqrt(2) times the window's coherent gain; the window factors
// below restore the amplitude, as the station has always used them:
//   none, force 1.0 -> A/sqrt2;  Hanning 2.0 -> A/sqrt2;
//   flat top 3.55 -> 0.998 A/sqrt2;  exponential to 0.02 with 3.15 -> 0.789 A/sqrt2
// (3.15 would fit a decay to 0.05; the factor is kept because stored limit
// sets were made with it).
//
// Costs: one FFTW plan per record size, made once under a process-wide lock
// and kept for the life of the process; transform buffers and window tables
// are sized once per record size and reused, so repeated calls of one size
// allocate nothing. The free functions use per-thread workspaces; a
// `RecordSpectrum` object keeps its own transform for reuse (the trigger's
// transform serves every response channel's cross spectrum).
//
// One hit as the data fill uses it (L lines kept from line 1, columns of the
// 1-based shared arrays passed as spans that start at their line 1):
//   static sigproc::RecordSpectrum trig, resp;    // kept between hits
//   const auto force = sigproc::forceWindowBounds(delayOfTrigger, N);
//   sigproc::removeMean(x);  sigproc::applyWindow(x, windowOfTrigger, FlatTopCoeffs, force);
//   trig.compute(x);  trig.addPower(powerSumOfTrigger /* L lines */, 1);
//   per response channel y:
//     sigproc::removeMean(y);  sigproc::applyWindow(y, windowOfChannel, FlatTopCoeffs, force);
//     resp.compute(y);  resp.addPower(powerSum, 1);  sigproc::addCross(trig, resp, crossRe, crossIm, 1);
//   sigproc::divideLines(powerSum, hits, powerAvg);  sigproc::amplitudeLines(powerAvg, factor, spectrum);
//
// Precision: transforms are single precision, so every line carries rounding
// of about 1e-7 of the record's largest line. Ratios of lines (an FRF) are
// therefore exact only where the trigger's line stands well above that.

#include <complex>
#include <cstddef>
#include <memory>
#include <span>

namespace sigproc
{

// Values of `TChannelSetup.FftWindow`.
enum FftWindowKind : int {
    WindowNone = 0,
    WindowHanning = 1,
    WindowFlatTop = 2,
    WindowExponential = 3,
    WindowForce = 4,
};

// Amplitude corrections per window kind, as the station applies them.
inline constexpr float kWindowFactorHanning = 2.0f;
inline constexpr float kWindowFactorFlatTop = 3.55f;
inline constexpr float kWindowFactorExponential = 3.15f;
inline constexpr float kWindowFactorOther = 1.0f; // none and force

// The amplitude correction of a window kind (any unknown kind counts as none).
float windowFactor(int fftWindow);

// The three flat-top coefficients a0, a1, a2 the program starts with.
inline constexpr float kFlatTopCoeffs[3] = {0.28106391f, 0.52089721f, 0.19803990f};

// Value the exponential window reaches at the last sample.
inline constexpr double kExponentialFinal = 0.02;

// Mean of a record, summed in double and returned as a single float (0 for an
// empty record).
float mean(std::span<const float> x);

// x[n] -= mean(x), the mean taken as a single float; returns that mean.
float removeMean(std::span<float> x);

// Periodic Hanning: w[n] = 0.5 - 0.5 cos(2 pi n / N), n = 0..N-1.
void hanningWindow(std::span<float> x);

// Three-term general cosine window
//   w[n] = a0 - a1 cos(2 pi n / N) + a2 cos(4 pi n / N), n = 0..N-1,
// with a0..a2 = coeffs[0..2] (the flat-top window with `FlatTopCoeffs`).
void generalCosineWindow(std::span<float> x, std::span<const float, 3> coeffs);

// Exponential window decaying to `finalValue` at the last sample:
//   w[n] = finalValue^(n / (N-1)), w[0] = 1 (a record of 1 sample is kept).
// A finalValue that is not a positive finite number leaves x unchanged.
void exponentialWindow(std::span<float> x, double finalValue = kExponentialFinal);

// Bounds of the force window for the trigger channel's delay d (percent of
// the block) and N samples. Active only for d < 0; then
//   a = nearest integer to (|d| - 1) N / 100, b = nearest integer to (|d| + 1) N / 100
// (halves to the even neighbour). For d >= 0: inactive, a = 0, b = N - 1.
// For d = -10 and N = 8192: a = 737, b = 901.
struct ForceBounds {
    bool active = false;
    long long a = 0;
    long long b = 0;
};
ForceBounds forceWindowBounds(int triggerDelayPercent, long long n);

// Force window: when active, x[j] = 0 for j = 0..a and for j = b..N-1 (both
// inclusive, samples a+1..b-1 around the trigger instant stay); inactive bounds
// leave x unchanged. Bounds beyond the record are cut to it.
void forceWindow(std::span<float> x, const ForceBounds &bounds);

// The window of `TChannelSetup.FftWindow`: 1 Hanning, 2 general cosine with
// `flatTop`, 3 exponential to 0.02, 4 force with `force`; 0 or any other value
// leaves the record unchanged.
void applyWindow(std::span<float> x, int fftWindow, std::span<const float, 3> flatTop,
                 const ForceBounds &force);

// Line arithmetic of the averaged spectra (count = the shorter span):
// out[i] = sum[i] / divisor, as single floats (sum and out may be the same span).
void divideLines(std::span<const float> sum, float divisor, std::span<float> out);
// out[i] = sqrt(power[i]) x scale. A power line below 0 (the rounding residue a
// rejected hit can leave in a sum) reads as 0, never as a non-number.
void amplitudeLines(std::span<const float> power, float scale, std::span<float> out);

// Number of lines of an N-sample record: 0..N/2, i.e. N/2 + 1 (0 for N = 0).
std::size_t lineCount(std::size_t n);

// The transform of one record, kept so that several spectra can use it. The
// buffers are made for the first record size and kept while the size stays.
class RecordSpectrum
{
  public:
    RecordSpectrum();
    ~RecordSpectrum();
    RecordSpectrum(RecordSpectrum &&) noexcept;
    RecordSpectrum &operator=(RecordSpectrum &&) noexcept;
    RecordSpectrum(const RecordSpectrum &) = delete;
    RecordSpectrum &operator=(const RecordSpectrum &) = delete;

    // Transforms x (N = x.size() samples; x is not changed).
    void compute(std::span<const float> x);

    std::size_t size() const; // N of the last compute, 0 before
    std::size_t lines() const { return lineCount(size()); }
    std::complex<float> line(std::size_t i) const; // X[i], unscaled; 0 outside

    // Power lines firstLine .. firstLine + out.size() - 1 into out; lines past
    // N/2 are written as 0.
    void power(std::span<float> out, std::size_t firstLine = 0) const;
    // The same lines added to sum (sum[k] += P[firstLine + k]); lines past N/2 add nothing.
    void addPower(std::span<float> sum, std::size_t firstLine = 0) const;

    // The raw transform lines X[0..N/2] as (re, im) pairs, null before compute.
    using Line = float[2];
    const Line *lineData() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Cross spectrum 2 conj(X) Y / N^2 of two transforms of the same size, real
// parts into re and imaginary parts into im (the shorter span sets the count),
// lines from firstLine. Lines past N/2, or a size mismatch, give 0.
void cross(const RecordSpectrum &x, const RecordSpectrum &y, std::span<float> re, std::span<float> im,
           std::size_t firstLine = 0);
// The same lines added to the sums; lines past N/2 or a size mismatch add nothing.
void addCross(const RecordSpectrum &x, const RecordSpectrum &y, std::span<float> sumRe,
              std::span<float> sumIm, std::size_t firstLine = 0);

// One-shot forms on per-thread workspaces: the power spectrum of the trigger
// record and the auto-power spectrum of a response record are the same
// operation; the cross spectrum of trigger x with response y.
void powerSpectrum(std::span<const float> x, std::span<float> out, std::size_t firstLine = 0);
void autoPowerSpectrum(std::span<const float> y, std::span<float> out, std::size_t firstLine = 0);
void crossSpectrum(std::span<const float> x, std::span<const float> y, std::span<float> re,
                   std::span<float> im, std::size_t firstLine = 0);

} // namespace sigproc
