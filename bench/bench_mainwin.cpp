// The main window's test cycle, through the real window and core, on a scripted card that
// answers at once (so the library's own mailbox sleeps are left out), in a project folder
// on a memory file system when there is one (so the history fsync costs next to nothing):
//
//  - strike to result: from the hit being delivered ("Filling Data Arrays") to the result
//    shown (ShowResults done), 8,192 samples on 1 trigger + 3 response channels; beside the
//    record's own acquisition time (8,192 samples at 51,200 per second = 160 ms);
//  - the longest gap between two event-loop iterations during steady passes, seen by a
//    probe timer that fires on every iteration; the floor is 50 ms.
#include <benchmark/benchmark.h>

#include "dsplibrary_fake.h"
#include "frmndt.h"
#include "mainwindow_fake.h"
#include "messages_fake.h"
#include "password.h"
#include "projectfile.h"
#include "sounds.h"
#include "startup.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

namespace
{

constexpr int kSamples = 8192;
constexpr double kRate = 20000.0 * 2.56;
constexpr double kRecordMs = 1000.0 * kSamples / kRate;

using Clock = std::chrono::steady_clock;

class TimedNdt : public frmNDT
{
  public:
    using frmNDT::frmNDT;
    void setStatusText(const QString &text) override
    {
        if (text == QLatin1String("Filling Data Arrays"))
            filling = Clock::now();
        else if (text == QLatin1String("Play Sound Wave"))
            shown = Clock::now();
        else if (text == QLatin1String("Waiting Trigger"))
            ++passes;
        frmNDT::setStatusText(text);
    }
    Clock::time_point filling, shown;
    int passes = 0;
};

struct Station {
    std::unique_ptr<QTemporaryDir> dir;
    FakeMessageService msgs;
    std::unique_ptr<ScopedMessageService> scoped;
    DspLibraryFake dsp;
    AppState state;
    RecordingSoundPlayer pass, fail;
    std::unique_ptr<TimedNdt> w;

    Station()
    {
        const QString shm = QStringLiteral("/dev/shm");
        dir = std::make_unique<QTemporaryDir>(QDir(shm).exists()
                                                  ? shm + QStringLiteral("/orvo-bench-XXXXXX")
                                                  : QDir::tempPath() + QStringLiteral("/orvo-bench-XXXXXX"));
        scoped = std::make_unique<ScopedMessageService>(msgs);
        writeProject();
        for (int ch = 1; ch <= 4; ++ch) {
            std::vector<float> x(kSamples, 0.0f);
            for (int i = 0; i < kSamples; ++i) {
                if (ch == 1)
                    x[std::size_t(i)] =
                        i >= 820 && i < 860 ? float(0.05 * std::sin(M_PI * (i - 820) / 40.0)) : 0.0f;
                else
                    for (double f : {2500.0, 5500.0, 8500.0, 11500.0})
                        x[std::size_t(i)] += float(0.01 * std::sin(2.0 * M_PI * f * i / kRate));
            }
            dsp.records[ch] = std::move(x);
        }
        frmNDT::Deps d;
        d.state = &state;
        d.dsp = &dsp;
        d.programFolder = dir->path();
        d.passPlayer = &pass;
        d.failPlayer = &fail;
        w = std::make_unique<TimedNdt>(std::move(d));
        w->Form_Load();
        w->cwbACQ_Click();
    }

    void writeProject()
    {
        AppState s;
        MainWindowFake fake;
        s.ProjectPath = dir->path() + QStringLiteral("/ndt");
        s.ProjectHeader.Initialized = 1;
        SetAllDefaults(s, fake);
        s.Project.Prefs.HardwareKind = 0;
        s.Project.Acq.Flashes = 0;
        s.Project.Acq.FifoRecords = 1000;
        for (int ch = 2; ch <= 4; ++ch) {
            s.Project.Channels.ChanType(ch) = QStringLiteral("R");
            s.Project.Channels.ChanName(ch) = QStringLiteral("Response %1").arg(ch);
            for (int k = 1; k <= 4; ++k) {
                s.Project.Limits.XRange(ch, k, 1) = float(1000 + 3000 * (k - 1));
                s.Project.Limits.XRange(ch, k, 2) = float(1000 + 3000 * k);
                s.Project.Limits.XLimit(ch, k, 1) = float(1000 + 3000 * (k - 1) + 1200);
                s.Project.Limits.XLimit(ch, k, 2) = float(1000 + 3000 * (k - 1) + 1800);
                s.Project.Limits.YLimit(ch, k, 1) = 0.0f;
                s.Project.Limits.YLimit(ch, k, 2) = 1e9f;
                s.Project.Limits.XAxis(ch, k) = 1;
                s.Project.Prefs.LimitEnabled(ch, k) = 1;
            }
        }
        s.ProjectHeader.LastUserLevel = 3;
        s.ProjectHeader.Password(2) =
            ManagerPassword::hashWithSalt(QStringLiteral("B"), QByteArray(16, '\x01'), 1000);
        (void)SaveProject(s, 0);
    }

    // Delivers one hit and runs the event loop until its pass has ended.
    void onePass()
    {
        const int before = w->passes;
        dsp.statuses.push_back({0, 1});
        while (w->passes == before)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
};

Station *g_station = nullptr;

void BM_StrikeToResultShown(benchmark::State &st)
{
    Station &s = *g_station;
    s.onePass(); // warm: plans made, files open once
    for (auto _ : st) {
        s.onePass();
        st.SetIterationTime(std::chrono::duration<double>(s.w->shown - s.w->filling).count());
    }
    st.counters["record_ms"] = kRecordMs;
}
BENCHMARK(BM_StrikeToResultShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_LongestEventLoopGap(benchmark::State &st)
{
    Station &s = *g_station;
    s.onePass();
    double worstMs = 0;
    for (auto _ : st) {
        // A probe that fires on every iteration of the event loop; a step holding the loop
        // shows as a gap between two firings.
        QTimer probe;
        probe.setInterval(0);
        Clock::time_point last = Clock::now();
        double gapMs = 0;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            gapMs = std::max(gapMs, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        });
        probe.start();
        for (int i = 0; i < 10; ++i)
            s.onePass();
        probe.stop();
        worstMs = std::max(worstMs, gapMs);
        st.SetIterationTime(gapMs / 1000.0);
    }
    st.counters["worst_gap_ms"] = worstMs;
    st.counters["floor_ms"] = 50.0;
    st.counters["ratio_to_floor"] = worstMs / 50.0;
}
BENCHMARK(BM_LongestEventLoopGap)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Station station;
    g_station = &station;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    station.w->close();
    return 0;
}
