// One graph update after a hit, beside its floor: setData plus one replot of a
// bare QCustomPlot graph with the same points, at the same size, offscreen.
//   spectrum: 25,600 lines and ten limit windows; time: 65,536 samples.
#include "graphaxes.h"
#include "graphdraw.h"
#include "graphview.h"

#include <benchmark/benchmark.h>
#include <qcustomplot.h>

#include <QApplication>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

// Measures how long GraphView takes to show new data, beside a plain QCustomPlot of the same size
// and points. makeSpectrum and makeTime build synthetic data once, and the run functions switch
// between its two sets on each iteration. floorRun times the plain plot, viewPlotRun the trace and
// markers, and viewFullRun also the point building, limit windows and Y range. pairedRun does
// floor and view in one loop and reports their ratio. The BM_ functions only choose data, axis
// ranges and mode.
constexpr int Width = 1000;
constexpr int Height = 450;
constexpr int Lines = 25600;
constexpr int Samples = 65536;
constexpr double AnalysisFreq = 25600.0; // block 65,536: dF 1 Hz

// Two data sets, used in turn, so every iteration draws new values.
struct Data {
    // The same points in two forms: float for the view and double for QCustomPlot, converted in
    // advance so that no conversion is timed in the floor.
    std::vector<float> x;
    std::vector<float> y[2];
    QVector<double> xd;
    QVector<double> yd[2];
};

Data makeSpectrum()
{
    Data d;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(0.001f, 0.01f);
    d.x.resize(Lines);
    for (int s = 0; s < 2; ++s)
        d.y[s].resize(Lines);
    for (int i = 0; i < Lines; ++i) {
        d.x[std::size_t(i)] = float((i + 1) * 1.0);
        for (int s = 0; s < 2; ++s) {
            float v = noise(rng);
            // Each peak is 0.8 high and falls to half 15 lines from its centre. Set 1 is moved up
            // by 40 lines: the first peak is at 2500 in set 0 and at 2540 in set 1.
            for (double f : {2500.0, 5500.0, 8500.0, 11500.0})
                v += float(0.8 / (1 + std::pow((i + 1 - f - 40 * s) / 15.0, 2)));
            d.y[s][std::size_t(i)] = v;
        }
    }
    d.xd = QVector<double>(d.x.begin(), d.x.end());
    for (int s = 0; s < 2; ++s)
        d.yd[s] = QVector<double>(d.y[s].begin(), d.y[s].end());
    return d;
}

Data makeTime()
{
    Data d;
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    // 1/65536 s per sample, so the 65,536 samples end at about 1 s, which the time benchmarks use
    // as the right end of the axis.
    const double dt = 1.0 / (AnalysisFreq * 2.56);
    d.x.resize(Samples);
    for (int s = 0; s < 2; ++s)
        d.y[s].resize(Samples);
    for (int i = 0; i < Samples; ++i) {
        const double t = (i + 1) * dt;
        d.x[std::size_t(i)] = float(t);
        // A decaying pair of tones with noise: the envelope falls to 1/e in 25 ms, and the
        // stronger tone is at 2500 Hz in set 0 and 2530 Hz in set 1.
        for (int s = 0; s < 2; ++s)
            d.y[s][std::size_t(i)] =
                float(std::exp(-t * 40) * (0.6 * std::sin(2 * M_PI * (2500 + 30 * s) * t) +
                                           0.3 * std::sin(2 * M_PI * 5500 * t))) +
                noise(rng);
    }
    d.xd = QVector<double>(d.x.begin(), d.x.end());
    for (int s = 0; s < 2; ++s)
        d.yd[s] = QVector<double>(d.y[s].begin(), d.y[s].end());
    return d;
}

const Data &spectrumData()
{
    // Built on the first call and kept until the program ends. The callers ask for it before their
    // loop starts, so building it is not timed.
    static const Data d = makeSpectrum();
    return d;
}

const Data &timeData()
{
    static const Data d = makeTime();
    return d;
}

graphaxes::ChannelWindows tenWindows(bool time)
{
    graphaxes::ChannelWindows w{};
    for (int k = 1; k <= 10; ++k) {
        graphaxes::LimitWindow &x = w[std::size_t(k - 1)];
        // Has to match the axis number that is given to drawLimitWindows, which is also 0 for time
        // and 1 for the spectrum.
        x.xAxis = time ? 0 : 1;
        x.enabled = 1;
        x.limitType = qint16(k % 2);
        // Ten spans fill 24,000 Hz of the spectrum, or the first 0.1 s of the time record.
        const double span = time ? 0.1 / 10 : 2400.0;
        // A 5 % gap at both ends keeps neighbours apart, and the limits take the middle fifth of
        // the range. For spectrum window 1 that gives a range of 120 to 2280 and limits of 984 to
        // 1416.
        x.xRangeLow = float((k - 1) * span + span * 0.05);
        x.xRangeHigh = float(k * span - span * 0.05);
        x.xLimitLow = float(x.xRangeLow + 0.4 * (x.xRangeHigh - x.xRangeLow));
        x.xLimitHigh = float(x.xRangeLow + 0.6 * (x.xRangeHigh - x.xRangeLow));
        x.yLimitLow = time ? -0.5f : 0.0f;
        x.yLimitHigh = time ? 0.5f : 1.0f;
    }
    return w;
}

void floorRun(benchmark::State &state, const Data &d, double xMax, double yMin, double yMax)
{
    QCustomPlot plot;
    plot.resize(Width, Height);
    plot.show();
    QCPGraph *g = plot.addGraph();
    plot.xAxis->setRange(0, xMax);
    plot.yAxis->setRange(yMin, yMax);
    int s = 0;
    for (auto _ : state) {
        // The x values rise steadily, so the plot is told they are sorted and does not sort them
        // again.
        g->setData(d.xd, d.yd[s], true);
        plot.replot();
        s ^= 1;
    }
}

// The view with its whole layout in use: windows drawn, markers and labels placed.
struct ViewRig {
    GraphView view;
    graphaxes::ChannelWindows windows;
    graphdraw::WindowLabelTexts labels;

    // All of this runs before the timed loops. windows and labels stay as members because the full
    // runs hand them to drawLimitWindows again on each iteration.
    ViewRig(bool time, double xMax, double yMin, double yMax) : windows(tenWindows(time))
    {
        view.resize(Width, Height);
        view.show();
        view.format(time ? QStringLiteral("Seconds") : QStringLiteral("Hz"));
        view.setRange(GraphView::Axis::X, 0, xMax);
        view.setRange(GraphView::Axis::Y, yMin, yMax);
        // The texts must be filled before drawLimitWindows below receives them.
        for (int k = 1; k <= 10; ++k)
            labels[std::size_t(k - 1)] = QStringLiteral("PASS %1").arg(k);
        graphdraw::drawLimitWindows(view, windows, time ? 0 : 1, labels);
        graphdraw::applyPlotColors(view, windows, true, 0x0000FF00, 0x000000FF, 0);
        graphdraw::applyMarkerColors(view, 0, 0x0080C0FF, 0x00FF80FF);
        view.setPlotVisible(GraphView::TracePlot, true);
        for (int k = 1; k <= 10; ++k) {
            view.setLabelText(k, QStringLiteral("%1, %2").arg(k * 1000).arg(0.5));
            view.setLabelPosition(k, k * 1000, 0.5);
            view.setLabelPlacement(k, 8);
        }
    }
};

// What one plot after a hit asks of the view: new trace points, the measured markers
// moved to the peaks found, then one replot.
void viewPlotRun(benchmark::State &state, const Data &d, bool time, double xMax, double yMin, double yMax)
{
    ViewRig rig(time, xMax, yMin, yMax);
    const int n = int(d.x.size());
    int s = 0;
    for (auto _ : state) {
        rig.view.setPlotData(GraphView::TracePlot, std::span<const float>(d.x), std::span<const float>(d.y[s]));
        // Spreads the markers evenly over the trace: with 25,600 points marker 1 sits at index
        // 2327 and marker 10 at 23272. Adding s shifts each by one point on alternate iterations,
        // so the index given is always a new one.
        for (int k = 1; k <= 10; ++k)
            rig.view.setMarkerPointIndex(k, (k * n) / 11 + s);
        rig.view.replot();
        s ^= 1;
    }
}

// The whole graph side of a hit: trace points from the measurement array, limit windows
// redrawn, Y range and the items that follow it, markers, one replot.
void viewFullRun(benchmark::State &state, const Data &d, bool time, double xMax, double yMin, double yMax)
{
    ViewRig rig(time, xMax, yMin, yMax);
    // Kept outside the loop so that storage gained in one iteration can serve the next.
    std::vector<float> px, py;
    const int n = int(d.x.size());
    // The step between points: 1/65536 s for time, 1 Hz for the spectrum, the same as in the
    // prepared data.
    const double spacing = time ? 1.0 / (AnalysisFreq * 2.56) : 1.0;
    int s = 0;
    for (auto _ : state) {
        graphaxes::Extremes e;
        if (time)
            graphaxes::timePoints(d.y[s], n, spacing, px, py, e);
        else
            graphaxes::spectrumPoints(d.y[s], n, spacing, 20, graphaxes::Range{0, xMax}, px, py, e);
        rig.view.setPlotData(GraphView::TracePlot, std::span<const float>(px), std::span<const float>(py));
        graphdraw::drawLimitWindows(rig.view, rig.windows, time ? 0 : 1, rig.labels);
        // The top alternates between yMax and yMax + 0.001, so each iteration brings a real change
        // of range. The range must be set before the markers are moved to its top. It comes from
        // the arguments and not from the extremes in e, which keeps the drawing comparable with
        // the floor.
        rig.view.setRange(GraphView::Axis::Y, yMin, yMax + 0.001 * s);
        graphdraw::moveRangeMarkersToTop(rig.view);
        for (int k = 1; k <= 10; ++k)
            rig.view.setMarkerPointIndex(k, (k * n) / 11 + s);
        rig.view.replot();
        s ^= 1;
    }
}

// The view and the floor in turn within one run, so that both see the same machine
// load; the counters give the floor's time and the ratio of the two. full: the whole
// graph side of a hit (trace points from the measurement array, windows, Y range and
// the items that follow it, markers); otherwise new trace points and markers only.
void pairedRun(benchmark::State &state, const Data &d, bool time, double xMax, double yMin, double yMax, bool full)
{
    // Both plots are built and shown before the loop, at the same size and with the same starting
    // ranges.
    ViewRig rig(time, xMax, yMin, yMax);
    QCustomPlot plot;
    plot.resize(Width, Height);
    plot.show();
    QCPGraph *g = plot.addGraph();
    plot.xAxis->setRange(0, xMax);
    plot.yAxis->setRange(yMin, yMax);
    const int n = int(d.x.size());
    const double spacing = time ? 1.0 / (AnalysisFreq * 2.56) : 1.0;
    std::vector<float> px, py;
    using Clock = std::chrono::steady_clock;
    // Summed over all iterations, so the ratio compares total times and is not an average of
    // single ratios.
    Clock::duration viewTotal{}, floorTotal{};
    int s = 0;
    for (auto _ : state) {
        // The floor lies between t0 and t1, the view between t1 and t2. Anything added to the loop
        // has to go on the proper side of t1 or it shifts the ratio.
        const auto t0 = Clock::now();
        g->setData(d.xd, d.yd[s], true);
        plot.replot();
        const auto t1 = Clock::now();
        if (full) {
            graphaxes::Extremes e;
            if (time)
                graphaxes::timePoints(d.y[s], n, spacing, px, py, e);
            else
                graphaxes::spectrumPoints(d.y[s], n, spacing, 20, graphaxes::Range{0, xMax}, px, py, e);
            rig.view.setPlotData(GraphView::TracePlot, std::span<const float>(px), std::span<const float>(py));
            graphdraw::drawLimitWindows(rig.view, rig.windows, time ? 0 : 1, rig.labels);
            rig.view.setRange(GraphView::Axis::Y, yMin, yMax + 0.001 * s);
            graphdraw::moveRangeMarkersToTop(rig.view);
        } else {
            // The short mode passes the prepared floats directly and leaves windows and Y range as
            // the rig set them.
            rig.view.setPlotData(GraphView::TracePlot, std::span<const float>(d.x), std::span<const float>(d.y[s]));
        }
        for (int k = 1; k <= 10; ++k)
            rig.view.setMarkerPointIndex(k, (k * n) / 11 + s);
        rig.view.replot();
        const auto t2 = Clock::now();
        floorTotal += t1 - t0;
        viewTotal += t2 - t1;
        // Only the view's share becomes the benchmark's time; the floor is reported through
        // floor_ms.
        state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
        s ^= 1;
    }
    const double iterations = double(state.iterations());
    state.counters["floor_ms"] = std::chrono::duration<double, std::milli>(floorTotal).count() / iterations;
    state.counters["ratio"] = floorTotal.count() > 0 ? double(viewTotal.count()) / double(floorTotal.count()) : 0.0;
}

void BM_SpectrumFloor(benchmark::State &state)
{
    floorRun(state, spectrumData(), AnalysisFreq, 0, 1);
}
void BM_SpectrumView(benchmark::State &state)
{
    viewPlotRun(state, spectrumData(), false, AnalysisFreq, 0, 1);
}
void BM_SpectrumViewFull(benchmark::State &state)
{
    viewFullRun(state, spectrumData(), false, AnalysisFreq, 0, 1);
}
void BM_TimeFloor(benchmark::State &state)
{
    floorRun(state, timeData(), timeData().x.back(), -1, 1);
}
void BM_TimeView(benchmark::State &state)
{
    viewPlotRun(state, timeData(), true, timeData().x.back(), -1, 1);
}
void BM_TimeViewFull(benchmark::State &state)
{
    viewFullRun(state, timeData(), true, timeData().x.back(), -1, 1);
}

void BM_SpectrumViewVsFloor(benchmark::State &state)
{
    pairedRun(state, spectrumData(), false, AnalysisFreq, 0, 1, false);
}
void BM_SpectrumViewFullVsFloor(benchmark::State &state)
{
    pairedRun(state, spectrumData(), false, AnalysisFreq, 0, 1, true);
}
void BM_TimeViewVsFloor(benchmark::State &state)
{
    pairedRun(state, timeData(), true, timeData().x.back(), -1, 1, false);
}
void BM_TimeViewFullVsFloor(benchmark::State &state)
{
    pairedRun(state, timeData(), true, timeData().x.back(), -1, 1, true);
}

// pairedRun sets its own iteration times, so these four need UseManualTime; without it the
// reported time would include the floor as well.
BENCHMARK(BM_SpectrumViewVsFloor)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpectrumViewFullVsFloor)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimeViewVsFloor)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimeViewFullVsFloor)->UseManualTime()->Unit(benchmark::kMillisecond);
// These use the library's own timer, which covers the whole loop body. Floor and view run one
// after the other here, so a change in machine load between them can distort a comparison.
BENCHMARK(BM_SpectrumFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpectrumView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpectrumViewFull)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimeFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimeView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimeViewFull)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // An existing choice of platform is kept. It has to be settled before QApplication is
    // constructed, which loads the platform plugin.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt removes the options it knows from argc and argv, then benchmark removes its own, so
    // whatever the check below finds is unknown to both.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
