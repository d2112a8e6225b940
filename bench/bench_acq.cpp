// FillDataArrays for 1 trigger + 3 response channels on pre-filled RawData
// (the card's reads stubbed) beside its floor, the bare FFTW transforms of the
// same four records, and beside the same pipeline written plainly with NumPy
// (timed by /usr/bin/python3 in a second process). Then CheckLimits with 10
// windows on each of 3 response channels. The ratios are printed at the end
// (with --benchmark_repetitions=n, of the fastest repetition of each).
#include <benchmark/benchmark.h>

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "datafill.h"
#include "limitcheck.h"

#ifndef ORVO_PYTHON
// The build can define ORVO_PYTHON to choose another interpreter; it needs NumPy for the
// comparison to appear.
#define ORVO_PYTHON "/usr/bin/python3"
#endif

namespace
{

constexpr int kChannels = 4; // 1 trigger + 3 responses

// The card's reads leave RawData as the benchmark filled it.
class StubLibrary : public DspLibrary
{
  public:
    DspResult Init32_8ch() override { return {}; }
    DspResult Init32() override { return {}; }
    DspResult SetAvgMode(qint32) override { return {}; }
    DspResult SetFrange(double &, double &) override { return {}; }
    DspResult SetBSize(qint32 &) override { return {}; }
    DspResult SetChannel(qint16, double &, double, qint16, double, qint16, qint32) override { return {}; }
    DspResult SetTrig(qint16, double, qint16, qint32) override { return {}; }
    DspResult StartMAV32C(qint32 &) override { return {}; }
    DspResult GetMAVGStatus(qint32 &, qint32 &, float *, float *, float *) override { return {}; }
    // The buffer and the count are left untouched, so the samples that setup wrote survive each
    // call and every timed hit works on the same record.
    DspResult GetFloatArr(qint32, float *, qint32, qint32 &) override { return {}; }
};

// Stands in for the main window with fixed answers, so DataFill can run without a GUI and no
// painting enters the timing. The status text is the one thing it stores.
class QuietWindow : public MainWindowIface
{
  public:
    void init_TProject(bool) override {}
    QString openDialogFileName() const override { return {}; }
    void setOpenDialogFileName(const QString &) override {}
    QString saveDialogFileName() const override { return {}; }
    void setSaveDialogFileName(const QString &) override {}
    TwipsRect geometryTwips(MainArea) const override { return {}; }
    std::int16_t mousePointer() const override { return 0; }
    void setMousePointer(std::int16_t) override {}
    void yieldToUi() override {}
    void setStatusText(const QString &text) override { m_status = text; }
    void setAcquisitionSwitch(bool) override {}
    void cwbACQ_Click() override {}
    // The callback runs at once, which agrees with cycleOff always answering true: there is no
    // running cycle to wait for.
    void whenOff(std::function<void()> fn) override { fn(); }
    bool cycleOff() const override { return true; }
    void setRelayButton(int, int) override {}
    void setRelayButtonEnabled(int, bool) override {}
    void setDioSwitch(bool) override {}
    void setDiLabel(const QString &) override {}
    void setDiLabelVisible(bool) override {}
    void setDioMessage(const QString &) override {}
    void setDioMessageVisible(bool) override {}
    void setEntryEnabled(MainEntry, bool) override {}
    void setEntryVisible(MainEntry, bool) override {}
    void setEntryChecked(MainEntry, bool) override {}
    void setEntryColour(MainEntry, std::uint32_t) override {}
    void showPictureWindow() override {}
    void showPasswordChange() override {}
    void endProgram(int) override {}

  private:
    QString m_status;
};

// Discards colours and marker moves, so the CheckLimits timing holds the checking and the bare
// virtual calls, not any drawing.
class QuietView : public LimitView
{
  public:
    void setStatusCellColour(int, int, std::uint32_t) override {}
    void setTriggerFrameColour(std::uint32_t) override {}
    void moveSpectrumMarker(int, int) override {}
    void moveTimeMarker(int, int) override {}
};

// One sample of channel c, counted from 0, at 51,200 samples per second: an offset, a decaying
// sine and a small ripple. Channel 0 rings at 2500 Hz and channel 3 at 11,500 Hz. The sum stays
// within 0.056 in size, well below the 0.18 overload level that the NumPy script uses (90 % of the
// 0.2 full scale). The script repeats this formula, so a change here must be made there too.
double sample(int c, std::size_t i)
{
    const double t = double(i) / 51200.0;
    return 0.01 + 0.045 * std::exp(-t / 0.05) * std::sin(2 * std::numbers::pi * (2500 + 3000 * c) * t) +
           0.001 * std::sin(double(i * std::size_t(c + 3)));
}

// The default project's channel layout with three responses.
void setup(AppState &s, int n)
{
    auto &c = s.Project.Channels;
    for (int ch = 1; ch <= 8; ++ch)
        c.ChanType(ch) = QStringLiteral("U");
    // All eight channels were marked U above; now 1 becomes T and 2 to 4 become R, which leaves 5
    // to 8 as U.
    c.ChanType(1) = QStringLiteral("T");
    c.Sensitivity(1) = 1000.0;
    c.FftWindow(1) = sigproc::WindowForce;
    c.TriggerDelay(1) = -10;
    for (int ch = 2; ch <= kChannels; ++ch) {
        c.ChanType(ch) = QStringLiteral("R");
        c.Sensitivity(ch) = 40.0;
        c.FftWindow(ch) = sigproc::WindowExponential;
        c.FullScale(ch) = 0.2;
        c.MaxY(ch) = 1.0;
    }
    c.FullScale(1) = 0.2;
    s.TriggerChannel = 1;
    s.Project.Acq.Averages = 5;
    s.Project.Acq.BlockSize = n;
    s.Project.Acq.AnalysisFreq = 20000.0;
    s.Project.Prefs.OverloadDetect = 1;
    s.Project.Prefs.OverloadLevel = 90.0f;
    // The factor 2.56 turns the analysis frequency into the sample rate: 20,000 * 2.56 = 51,200,
    // the rate used in sample(). With n = 8192 the resolution is 6.25 Hz.
    s.FreqResolution = float(20000.0 * 2.56 / n);
    // The factors are derived from the window types, so this must come after those are set.
    for (int ch = 1; ch <= kChannels; ++ch)
        s.WindowFactor(ch) = sigproc::windowFactor(c.FftWindow(ch));
    // RawData counts samples and channels from 1 while sample() counts both from 0, hence the two
    // subtractions.
    for (int ch = 1; ch <= kChannels; ++ch)
        for (int i = 1; i <= n; ++i)
            s.RawData(i, ch) = float(sample(ch - 1, std::size_t(i - 1)));
}

// A hit inside a test (averages 32,767: the sums keep growing, nothing is erased).
void BM_FillDataArrays(benchmark::State &state)
{
    const int n = int(state.range(0));
    auto s = std::make_unique<AppState>();
    setup(*s, n);
    // Replaces the 5 averages from setup, so that the timed hits all fall inside one long test.
    s->Project.Acq.Averages = 32767;
    StubLibrary lib;
    QuietWindow win;
    DataFill fill(*s, lib, win);
    s->DataReady = BoolYes;
    fill.FillDataArrays(); // plans and buffers made before timing
    for (auto _ : state) {
        // Going back at 32,000 keeps the count short of the 32,767 averages however many
        // iterations the library chooses. It restarts at 1, not 0, so that a test still counts as
        // under way.
        if (s->HitCount >= 32000)
            s->HitCount = 1;
        // The flag is raised before each call, as a finished acquisition would leave it, so that
        // every iteration has a hit to process.
        s->DataReady = BoolYes;
        fill.FillDataArrays();
        // Reading a result and clobbering memory oblige the compiler to carry out the writes,
        // although nothing else uses the spectrum.
        benchmark::DoNotOptimize(s->Spectrum(100, 2));
        benchmark::ClobberMemory();
    }
}

// The first hit of a test (averages 1, as the shipped project has): it also erases what the
// previous test wrote first.
void BM_FillDataArraysFirstHit(benchmark::State &state)
{
    const int n = int(state.range(0));
    auto s = std::make_unique<AppState>();
    setup(*s, n);
    // With one average each hit completes a test and the next call starts a new one, so no hit
    // count has to be reset in the loop. The untimed call below leaves data for the first timed
    // call to erase.
    s->Project.Acq.Averages = 1;
    StubLibrary lib;
    QuietWindow win;
    DataFill fill(*s, lib, win);
    s->DataReady = BoolYes;
    fill.FillDataArrays();
    for (auto _ : state) {
        s->DataReady = BoolYes;
        fill.FillDataArrays();
        benchmark::DoNotOptimize(s->Spectrum(100, 2));
        benchmark::ClobberMemory();
    }
}

// The most an erase can cost: every channel written to the largest block.
void BM_EraseAcqArrays(benchmark::State &state)
{
    auto s = std::make_unique<AppState>();
    for (auto _ : state) {
        // 0x1FE has bits 1 to 8 set, one for each channel counted from 1. The extent is noted
        // again in each iteration so that every erase has the full range to clear; the noting is
        // therefore part of the measured time.
        noteAcqArraysInUse(*s, 0x1FE, 65536, 32768);
        EraseAcqArrays(*s);
        benchmark::ClobberMemory();
    }
}

// Times four real-to-complex transforms with nothing around them but the copy of each record into
// the plan's input. The result is the divisor of the ratios printed by main.
void BM_BareTransforms(benchmark::State &state)
{
    const std::size_t n = std::size_t(state.range(0));
    std::vector<std::vector<float>> raw(kChannels, std::vector<float>(n));
    for (int c = 0; c < kChannels; ++c)
        for (std::size_t i = 0; i < n; ++i)
            raw[std::size_t(c)][i] = float(sample(c, i));
    float *in = fftwf_alloc_real(n);
    // A real transform of n samples yields n / 2 + 1 complex values, for example 4097 for 8192.
    fftwf_complex *out = fftwf_alloc_complex(n / 2 + 1);
    // FFTW_ESTIMATE picks a plan without measuring and leaves the arrays alone. One plan serves
    // all channels because it stays bound to this pair of buffers.
    const fftwf_plan plan = fftwf_plan_dft_r2c_1d(int(n), in, out, FFTW_ESTIMATE);
    for (auto _ : state) {
        for (int c = 0; c < kChannels; ++c) {
            std::copy(raw[std::size_t(c)].begin(), raw[std::size_t(c)].end(), in);
            fftwf_execute(plan);
            benchmark::DoNotOptimize(out[1][0]);
        }
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}

// Fills the spectra and time records once through DataFill, then times only the limit checks,
// which run on the same data in each iteration.
void BM_CheckLimits(benchmark::State &state)
{
    auto s = std::make_unique<AppState>();
    setup(*s, 8192);
    StubLibrary lib;
    QuietWindow win;
    DataFill fill(*s, lib, win);
    s->DataReady = BoolYes;
    fill.FillDataArrays();
    auto &l = s->Project.Limits;
    for (int ch = 2; ch <= kChannels; ++ch)
        for (int k = 1; k <= 10; ++k) {
            s->Project.Prefs.LimitEnabled(ch, k) = 1;
            l.XAxis(ch, k) = k <= 8 ? 1 : 0; // two time windows per channel
            // Odd windows get peak type 1 and even ones 0, so both kinds are timed.
            l.PeakType(ch, k) = k % 2;
            if (k <= 8) {
                // The eight windows adjoin: the first runs from 500 to 2900 and the eighth from
                // 17,300 to 19,700, just under the 20,000 analysis frequency.
                l.XRange(ch, k, 1) = float(500 + 2400 * (k - 1));
                l.XRange(ch, k, 2) = float(500 + 2400 * k);
            } else {
                // Window 9 spans 0.01 to 0.05 s and window 10 spans 0.02 to 0.10 s, both inside
                // the 0.16 s that 8192 samples last.
                l.XRange(ch, k, 1) = 0.01f * float(k - 8);
                l.XRange(ch, k, 2) = 0.05f * float(k - 8);
            }
            // The X limits repeat the search range, so a peak found inside the range also lies
            // within them.
            l.XLimit(ch, k, 1) = l.XRange(ch, k, 1);
            l.XLimit(ch, k, 2) = l.XRange(ch, k, 2);
            l.YLimit(ch, k, 2) = 1.0f;
        }
    QuietView view;
    for (auto _ : state) {
        CheckLimits(*s, view);
        benchmark::DoNotOptimize(s->TestPassed);
    }
}

// The size becomes part of the name, as in BM_FillDataArrays/8192, and main looks results up by
// that name. A modifier that adds a suffix to the name would make main leave the line out. The
// unit must stay microseconds here and below, since main prints the times as such.
BENCHMARK(BM_FillDataArrays)->Arg(8192)->Arg(65536)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FillDataArraysFirstHit)->Arg(8192)->Arg(65536)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EraseAcqArrays)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareTransforms)->Arg(8192)->Arg(65536)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CheckLimits)->Unit(benchmark::kMicrosecond);

// The same hit written plainly with NumPy; prints "N microseconds-per-hit".
const char *kNumpyScript = R"PY(
import sys, time
import numpy as np
def run(n, reps):
    t = np.arange(n) / 51200.0
    raw = [0.01 + 0.045*np.exp(-t/0.05)*np.sin(2*np.pi*(2500+3000*c)*t) + 0.001*np.sin(np.arange(n)*(c+3.0))
           for c in range(4)]
    raw = [r.astype(np.float32) for r in raw]
    L = int(round(n / 2.56))
    a, b = int(round(9 * n / 100)), int(round(11 * n / 100))
    expw = 0.02 ** (np.arange(n) / (n - 1))
    psum = np.zeros((4, L)); cre = np.zeros((4, L)); cim = np.zeros((4, L))
    def hit(h):
        X0 = None
        for c in range(4):
            x = raw[c] - raw[c].mean()
            if c == 0:
                x = x.copy(); x[:a+1] = 0; x[b:] = 0
            else:
                x = x * expw
            X = np.fft.rfft(x)
            psum[c] += (2 * np.abs(X)**2 / n**2)[1:L+1]
            if c == 0:
                X0 = X
            else:
                cr = 2 * np.conj(X0) * X / n**2
                cre[c] += cr.real[1:L+1]; cim[c] += cr.imag[1:L+1]
            amp = np.sqrt(psum[c] / h) * (1.0 if c == 0 else 3.15) * (1000.0 if c == 0 else 40.0)
            over = np.max(np.abs(x)) > 0.18
        return amp
    hit(1)
    t0 = time.perf_counter()
    for h in range(reps):
        hit(h + 2)
    return (time.perf_counter() - t0) / reps * 1e6
for n, reps in ((8192, 400), (65536, 60)):
    print(n, run(n, reps))
)PY";

// Runs the script in a second process and returns its microseconds per hit, keyed by the block
// size as text. The script makes one hit before its clock starts, then averages 400 hits at 8192
// and 60 at 65536. If the script cannot be written, or the interpreter prints no results, the map
// stays empty and main omits the NumPy figures.
std::map<std::string, double> numpyTimes()
{
    std::map<std::string, double> out;
    const std::string path = "/tmp/orvo_bench_acq_numpy.py";
    if (FILE *f = std::fopen(path.c_str(), "w")) {
        std::fputs(kNumpyScript, f);
        std::fclose(f);
    } else {
        return out;
    }
    const std::string cmd = std::string(ORVO_PYTHON) + " " + path;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char n[32];
        double us = 0;
        // The width of 31 leaves room for the terminating null in n. Reading stops at the end of
        // output or at the first line that does not give a word and a number.
        while (std::fscanf(p, "%31s %lf", n, &us) == 2)
            out[n] = us;
        // pclose waits for the interpreter to end, so the script is removed only after it has been
        // used.
        pclose(p);
    }
    std::remove(path.c_str());
    return out;
}

// Prints the usual console table and also keeps one time per benchmark name, which main needs for
// its ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // Only real measurement runs count; the mean, median and deviation rows that repetitions
        // add are passed over.
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                // The fastest repetition: the machine is shared, slow runs are other load.
                const auto [it, fresh] = times.emplace(r.benchmark_name(), r.GetAdjustedRealTime());
                // emplace inserts only a new name, so a repeat falls to the minimum: times of 120
                // and then 110 leave 110.
                if (!fresh)
                    it->second = std::min(it->second, r.GetAdjustedRealTime());
            }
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
    // Python starts only after all the benchmarks have finished, so the two do not compete for the
    // processor.
    const auto numpy = numpyTimes();
    for (const char *size : {"8192", "65536"}) {
        const auto f = reporter.times.find(std::string("BM_FillDataArrays/") + size);
        const auto b = reporter.times.find(std::string("BM_BareTransforms/") + size);
        // A command-line filter can leave either result out; that size is then skipped, and the
        // last test keeps the division below valid.
        if (f == reporter.times.end() || b == reporter.times.end() || b->second <= 0)
            continue;
        // 8192 samples last 160,000 us, so a fill of 800 us would be 0.5 % of the record.
        const double record = std::atof(size) / 51200.0 * 1e6; // acquisition time of a record, us
        std::printf("N = %s: FillDataArrays %.1f us, bare transforms %.1f us, ratio %.2f (goal <= 2); "
                    "%.3f %% of the record's acquisition time (goal < 1 %%)",
                    size, f->second, b->second, f->second / b->second, 100.0 * f->second / record);
        // The NumPy part joins the same line when there is a time for this size; a quotient above
        // 1 means that NumPy is slower.
        if (const auto np = numpy.find(size); np != numpy.end() && np->second > 0)
            std::printf("; NumPy %.1f us, NumPy / ours %.2f", np->second, np->second / f->second);
        std::printf("\n");
        // The first hit is set against the same bare transforms, so its ratio compares directly
        // with the one above.
        if (const auto e = reporter.times.find(std::string("BM_FillDataArraysFirstHit/") + size);
            e != reporter.times.end())
            std::printf("N = %s: first hit of a test (one average: erases what the previous test used) "
                        "%.1f us, ratio %.2f (goal <= 2), %.3f %% of the record's acquisition time\n",
                        size, e->second, e->second / b->second, 100.0 * e->second / record);
    }
    if (const auto c = reporter.times.find("BM_CheckLimits"); c != reporter.times.end())
        std::printf("CheckLimits, 10 windows x 3 channels: %.2f us, %.4f %% of one 8,192-sample record\n",
                    c->second, 100.0 * c->second / (8192.0 / 51200.0 * 1e6));
    benchmark::Shutdown();
    return 0;
}
