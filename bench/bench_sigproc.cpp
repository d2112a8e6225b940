// The spectra pipeline of one hit (1 trigger + 3 response records: mean
// removal, windows, power spectra, cross spectra, sums, averages and the
// linear spectrum) beside its floor, the bare FFTW transforms of the same four
// records. At the end the ratio pipeline / floor is printed per block size.
#include <benchmark/benchmark.h>

#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "sigproc.h"

namespace
{

constexpr int kRecords = 4; // record 0 is the trigger

struct Hit {
    std::size_t n = 0;
    std::size_t lines = 0; // N / 2.56
    std::vector<std::vector<float>> raw;
    std::vector<float> work;
    std::vector<std::vector<float>> powerSum, powerAvg, crossRe, crossIm, spectrum;
    sigproc::RecordSpectrum trigger, response;

    explicit Hit(std::size_t size) : n(size), lines(std::size_t(std::lround(double(size) / 2.56)))
    {
        raw.assign(kRecords, std::vector<float>(n));
        for (int c = 0; c < kRecords; ++c)
            for (std::size_t i = 0; i < n; ++i) {
                const double t = double(i) / 51200.0;
                raw[std::size_t(c)][i] =
                    float(0.01 + 0.045 * std::exp(-t / 0.05) * std::sin(2 * std::numbers::pi * 2500 * t) +
                          0.001 * std::sin(double(i * (c + 3))));
            }
        work.resize(n);
        for (auto *v : {&powerSum, &powerAvg, &crossRe, &crossIm, &spectrum})
            v->assign(kRecords, std::vector<float>(lines));
    }

    // One hit as the data fill processes it (lines 1..L kept, 0 Hz dropped).
    void process(int hitCount)
    {
        const sigproc::ForceBounds force = sigproc::forceWindowBounds(-10, (long long)n);
        for (int c = 0; c < kRecords; ++c) {
            work.assign(raw[std::size_t(c)].begin(), raw[std::size_t(c)].end());
            sigproc::removeMean(work);
            sigproc::applyWindow(work, c == 0 ? sigproc::WindowForce : sigproc::WindowExponential,
                                 sigproc::kFlatTopCoeffs, force);
            sigproc::RecordSpectrum &s = c == 0 ? trigger : response;
            s.compute(work);
            s.addPower(powerSum[std::size_t(c)], 1);
            if (c > 0)
                sigproc::addCross(trigger, response, crossRe[std::size_t(c)], crossIm[std::size_t(c)], 1);
            const float wf =
                sigproc::windowFactor(c == 0 ? sigproc::WindowForce : sigproc::WindowExponential);
            const float sens = c == 0 ? 1000.0f : 40.0f;
            sigproc::divideLines(powerSum[std::size_t(c)], float(hitCount), powerAvg[std::size_t(c)]);
            sigproc::amplitudeLines(powerAvg[std::size_t(c)], wf * sens, spectrum[std::size_t(c)]);
        }
    }
};

void BM_Pipeline(benchmark::State &state)
{
    Hit hit(std::size_t(state.range(0)));
    hit.process(1); // plans and tables made before timing
    int count = 1;
    for (auto _ : state) {
        hit.process(++count);
        benchmark::DoNotOptimize(hit.spectrum[1].data());
        benchmark::ClobberMemory();
    }
}

void BM_BareTransforms(benchmark::State &state)
{
    const std::size_t n = std::size_t(state.range(0));
    Hit hit(n);
    float *in = fftwf_alloc_real(n);
    fftwf_complex *out = fftwf_alloc_complex(n / 2 + 1);
    const fftwf_plan plan = fftwf_plan_dft_r2c_1d(int(n), in, out, FFTW_ESTIMATE);
    for (auto _ : state) {
        for (int c = 0; c < kRecords; ++c) {
            std::copy(hit.raw[std::size_t(c)].begin(), hit.raw[std::size_t(c)].end(), in);
            fftwf_execute(plan);
            benchmark::DoNotOptimize(out[1][0]);
        }
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}

BENCHMARK(BM_Pipeline)->Arg(8192)->Arg(65536)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareTransforms)->Arg(8192)->Arg(65536)->Unit(benchmark::kMicrosecond);

// Keeps the real time per iteration of each run to print the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char *size : {"8192", "65536"}) {
        const auto p = reporter.times.find(std::string("BM_Pipeline/") + size);
        const auto b = reporter.times.find(std::string("BM_BareTransforms/") + size);
        if (p != reporter.times.end() && b != reporter.times.end() && b->second > 0) {
            // Acquisition time of one record at 51,200 samples per second, in the
            // reported unit (microseconds).
            const double record = std::atof(size) / 51200.0 * 1e6;
            std::printf(
                "N = %s: pipeline %.1f us, bare transforms %.1f us, ratio %.2f; %.3f %% of the record's "
                "acquisition time\n",
                size, p->second, b->second, p->second / b->second, 100.0 * p->second / record);
        }
    }
    benchmark::Shutdown();
    return 0;
}
