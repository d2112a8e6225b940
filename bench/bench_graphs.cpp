// The plotting step after a hit through the real main window (RefreshPlots: spectrum and
// time record of the displayed channel, ten limit windows, the Y ranges and what follows
// them, the yields, one drawing per graph), beside its floor: setData plus one replot of
// a bare QCustomPlot graph per graph, at the graphs' own sizes, with the same points.
// Spectrum 25,600 lines, time record 65,536 samples, when the load checks keep them.
#include <benchmark/benchmark.h>

#include "dsplibrary_fake.h"
#include "frmndt.h"
#include "frmndt_graphs.h"
#include "mainwindow_fake.h"
#include "messages_fake.h"
#include "password.h"
#include "projectfile.h"
#include "sounds.h"
#include "startup.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>

namespace
{

using Clock = std::chrono::steady_clock;

// Times the main window's plot refresh against bare QCustomPlot drawings of the same points. Rig
// saves a project into a temporary folder, opens the real window on that folder and keeps two sets
// of random data; main builds one Rig that serves every run of the benchmark. In each iteration
// one data set is copied into the shared state, RefreshPlots is timed, and the two Floor plots
// then draw that same set. The window holds pointers to dsp, state and the players, so w is
// declared after them and is destroyed before them.
struct Rig {
    FakeMessageService msgs;
    std::unique_ptr<ScopedMessageService> scoped;
    DspLibraryFake dsp;
    AppState state;
    RecordingSoundPlayer pass, fail;
    std::unique_ptr<frmNDT> w;
    NdtGraphs *g = nullptr;
    std::vector<float> spectra[2], records[2];

    explicit Rig(const QString &folder)
    {
        scoped = std::make_unique<ScopedMessageService>(msgs);
        // This state is local and separate from the member state that the window gets; its
        // settings reach the window through the project that SaveProject writes under folder.
        AppState s;
        MainWindowFake fake;
        s.ProjectPath = folder + QStringLiteral("/ndt");
        s.ProjectHeader.Initialized = 1;
        SetAllDefaults(s, fake);
        // The portable instrument's line list reaches 25,600 lines (the card's stops at 6,400);
        // nothing is armed here, only plotted.
        s.Project.Prefs.HardwareKind = 1;
        s.Project.Acq.BlockSize = 65536;
        s.Project.Acq.AnalysisFreq = 25600.0f;
        // Ten windows side by side, 2400 Hz apart. Window 1 covers 100 to 2300 with limits 900 to
        // 1500, window 10 covers 21700 to 23900, so all stay below 25600. The limit type
        // alternates between 1 for odd k and 0 for even k.
        for (int k = 1; k <= 10; ++k) {
            s.Project.Limits.XAxis(2, k) = 1;
            s.Project.Limits.XRange(2, k, 1) = float(2400 * (k - 1) + 100);
            s.Project.Limits.XRange(2, k, 2) = float(2400 * k - 100);
            s.Project.Limits.XLimit(2, k, 1) = float(2400 * (k - 1) + 900);
            s.Project.Limits.XLimit(2, k, 2) = float(2400 * (k - 1) + 1500);
            s.Project.Limits.YLimit(2, k, 1) = 0.0f;
            s.Project.Limits.YLimit(2, k, 2) = 0.8f;
            s.Project.Prefs.LimitEnabled(2, k) = 1;
            s.Project.Prefs.LimitType(2, k) = qint16(k % 2);
        }
        s.ProjectHeader.LastUserLevel = 3;
        s.ProjectHeader.Password(2) =
            ManagerPassword::hashWithSalt(QStringLiteral("B"), QByteArray(16, '\x01'), 1000);
        (void)SaveProject(s, 0);

        frmNDT::Deps d;
        d.state = &state;
        d.dsp = &dsp;
        d.programFolder = folder;
        d.passPlayer = &pass;
        d.failPlayer = &fail;
        w = std::make_unique<frmNDT>(std::move(d));
        w->Form_Load();
        // Owned by the window, so g is valid only as long as w is.
        g = w->findChild<NdtGraphs *>();
        state.TimeGraphShown = BoolYes;
        w->showNormal();
        w->resize(1280, 800);
        g->ShowGraphs();
        // Lets the pending show and resize events run, because the benchmark takes the floor's
        // plot sizes from the two graphs.
        QCoreApplication::processEvents();

        // A fixed seed, so each program run plots the same values.
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        for (int s2 = 0; s2 < 2; ++s2) {
            spectra[s2].resize(32768);
            records[s2].resize(65536);
            for (float &v : spectra[s2])
                v = 0.05f * u(rng);
            for (float &v : records[s2])
                v = u(rng) - 0.5f;
        }
    }
    ~Rig()
    {
        // Closing here, before any member is destroyed, means the window's close handling still
        // finds the state, DSP library and players it points to.
        if (w)
            w->close();
    }
    void load(int s2)
    {
        // Nothing checks the sizes: the target columns must have room for 32,768 and 65,536
        // values.
        std::copy(spectra[s2].begin(), spectra[s2].end(), state.Spectrum.column(2));
        std::copy(records[s2].begin(), records[s2].end(), state.TimeData.column(2));
    }
};

struct Floor {
    QCustomPlot plot;
    QCPGraph *graph;
    Floor(QSize size, double xMax, double yMin, double yMax)
    {
        plot.resize(size);
        plot.show();
        graph = plot.addGraph();
        plot.xAxis->setRange(0, xMax);
        plot.yAxis->setRange(yMin, yMax);
    }
    void draw(const QVector<double> &x, const QVector<double> &y)
    {
        // true says the keys are already ascending, which skips a sort; the benchmark fills x in
        // rising order.
        graph->setData(x, y, true);
        plot.replot();
    }
};

std::unique_ptr<Rig> g_rig;

void BM_RefreshPlotsVsFloor(benchmark::State &st)
{
    Rig &r = *g_rig;
    // The line count comes from the window's own frequency axis. It must not exceed the 32,768
    // values in each spectrum, since the floor copies that many from it.
    const int lines = int(r.state.FreqAxis.size());
    const int samples = r.state.Project.Acq.BlockSize;
    // With 25600 Hz and 65,536 samples this is 65536 / 65536 = 1 Hz per line, and dt below is
    // 1/65536 s, so the record lasts 1 s.
    const double dF = r.state.Project.Acq.AnalysisFreq * 2.56 / samples;
    const double dt = 1.0 / (r.state.Project.Acq.AnalysisFreq * 2.56);
    Floor fs(r.g->sGraph->size(), r.state.Project.Acq.AnalysisFreq, 0, 1);
    Floor ft(r.g->tGraph->size(), samples * dt, -1, 1);
    QVector<double> fx(lines), tx(samples), fy[2], ty[2];
    // Points start one step after zero, so the last sample of the time record falls on the right
    // edge of the floor's axis.
    for (int i = 0; i < lines; ++i)
        fx[i] = (i + 1) * dF;
    for (int i = 0; i < samples; ++i)
        tx[i] = (i + 1) * dt;
    for (int s2 = 0; s2 < 2; ++s2) {
        fy[s2] = QVector<double>(r.spectra[s2].begin(), r.spectra[s2].begin() + lines);
        ty[s2] = QVector<double>(r.records[s2].begin(), r.records[s2].begin() + samples);
    }
    double viewSum = 0, floorSum = 0;
    int s2 = 0;
    for (auto _ : st) {
        // Copied before t0, so the cost of bringing in new data is not counted as plotting.
        r.load(s2);
        const auto t0 = Clock::now();
        r.g->RefreshPlots();
        const auto t1 = Clock::now();
        fs.draw(fx, fy[s2]);
        ft.draw(tx, ty[s2]);
        const auto t2 = Clock::now();
        const double view = std::chrono::duration<double>(t1 - t0).count();
        viewSum += view;
        floorSum += std::chrono::duration<double>(t2 - t1).count();
        // Only the window's time is reported as the iteration time; the floor drawn in the same
        // iteration shows up in the counters alone.
        st.SetIterationTime(view);
        s2 ^= 1;
    }
    st.counters["lines"] = lines;
    st.counters["samples"] = samples;
    st.counters["floor_ms"] = 1000.0 * floorSum / double(st.iterations());
    st.counters["ratio"] = floorSum > 0 ? viewSum / floorSum : 0;
}

BENCHMARK(BM_RefreshPlotsVsFloor)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Both variables must be set before the QApplication and the window exist, as the platform
    // plugin is chosen when the application is constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("ORVO_HOME", home.path().toLocal8Bit());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    g_rig = std::make_unique<Rig>(home.path());
    benchmark::RunSpecifiedBenchmarks();
    // The rig is a global and would outlive app, but widgets must be destroyed while the
    // QApplication still exists.
    g_rig.reset();
    benchmark::Shutdown();
    return 0;
}
