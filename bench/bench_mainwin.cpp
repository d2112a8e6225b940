// The main window's test cycle, through the real window and core, in a project folder on a
// memory file system when there is one (so the history fsync costs next to nothing):
//
//  - strike to result: from the hit being delivered ("Filling Data Arrays") to the result
//    shown (ShowResults done), 8,192 samples on 1 trigger + 3 response channels; beside the
//    record's own acquisition time (8,192 samples at 51,200 per second = 160 ms);
//  - the longest gap between two event-loop iterations during steady passes, seen by a
//    probe timer that fires on every iteration, with the time spent inside the DSP
//    library's calls taken out (its fixed 32 ms mailbox sleeps); the floor is 50 ms.
//
// "Scripted": a card that answers at once. "Live": the simulated card through libgorlan.so
// (when it is built), whose strike-to-result time includes the records' transfer.
#include <benchmark/benchmark.h>

#include "dsplibrary_fake.h"
#include "frmndt.h"
#include "mainwindow_fake.h"
#include "messages_fake.h"
#include "password.h"
#include "programfolder.h"
#include "projectfile.h"
#include "sounds.h"
#include "startup.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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

// Passes every call on and adds up the time spent inside the library.
class TimedLibrary final : public DspLibrary
{
  public:
    explicit TimedLibrary(DspLibrary &lib) : m(lib) {}
    DspResult Init32_8ch() override
    {
        return timed([&] { return m.Init32_8ch(); });
    }
    DspResult Init32() override
    {
        return timed([&] { return m.Init32(); });
    }
    DspResult SetAvgMode(qint32 a) override
    {
        return timed([&] { return m.SetAvgMode(a); });
    }
    DspResult SetFrange(double &r, double &q) override
    {
        return timed([&] { return m.SetFrange(r, q); });
    }
    DspResult SetBSize(qint32 &n) override
    {
        return timed([&] { return m.SetBSize(n); });
    }
    DspResult SetChannel(qint16 c, double &fs, double s, qint16 t, double l, qint16 d, qint32 n) override
    {
        return timed([&] { return m.SetChannel(c, fs, s, t, l, d, n); });
    }
    DspResult SetTrig(qint16 t, double l, qint16 d, qint32 n) override
    {
        return timed([&] { return m.SetTrig(t, l, d, n); });
    }
    DspResult StartMAV32C(qint32 &a) override
    {
        return timed([&] { return m.StartMAV32C(a); });
    }
    DspResult GetMAVGStatus(qint32 &n, qint32 &count, float *a, float *b, float *c) override
    {
        return timed([&] { return m.GetMAVGStatus(n, count, a, b, c); });
    }
    DspResult GetFloatArr(qint32 c, float *b, qint32 n, qint32 &o) override
    {
        return timed([&] { return m.GetFloatArr(c, b, n, o); });
    }

    Clock::duration inside{}; // since the last reset

  private:
    template <class F> DspResult timed(F f)
    {
        const auto t0 = Clock::now();
        DspResult r = f();
        inside += Clock::now() - t0;
        return r;
    }
    DspLibrary &m;
};

struct Station {
    FakeMessageService msgs;
    std::unique_ptr<ScopedMessageService> scoped;
    DspLibraryFake scripted;
    std::unique_ptr<TimedLibrary> lib;
    AppState state;
    RecordingSoundPlayer pass, fail;
    std::unique_ptr<TimedNdt> w;
    bool live = false;
    QString folder;

    Station(const QString &home, bool liveCard) : live(liveCard), folder(home)
    {
        scoped = std::make_unique<ScopedMessageService>(msgs);
        writeProject();
        if (live) {
            QFile sim(folder + QStringLiteral("/dspsim.ini"));
            if (sim.open(QIODevice::WriteOnly | QIODevice::Truncate))
                sim.write("bad_share = 0.3\nstrike_interval = 0.25\nseed = 11\n");
            lib = std::make_unique<TimedLibrary>(dspLibrary());
        } else {
            fillScriptedRecords();
            lib = std::make_unique<TimedLibrary>(scripted);
        }
        frmNDT::Deps d;
        d.state = &state;
        d.dsp = lib.get();
        d.programFolder = folder;
        d.passPlayer = &pass;
        d.failPlayer = &fail;
        w = std::make_unique<TimedNdt>(std::move(d));
        w->Form_Load();
        w->cwbACQ_Click();
    }
    ~Station()
    {
        if (w)
            w->close();
    }

    void fillScriptedRecords()
    {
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
            scripted.records[ch] = std::move(x);
        }
    }

    void writeProject()
    {
        AppState s;
        MainWindowFake fake;
        s.ProjectPath = folder + QStringLiteral("/ndt");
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

    // Runs the event loop until the next pass has ended (the scripted card gets its hit).
    bool onePass()
    {
        const int before = w->passes;
        if (!live)
            scripted.statuses.push_back({0, 1});
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (w->passes == before && Clock::now() < until && w->phase() != frmNDT::Phase::Off)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        return w->passes != before;
    }
};

QString g_home;
bool g_liveBuilt = false;
std::unique_ptr<Station> g_scripted, g_live;

Station *scriptedStation()
{
    if (!g_scripted && !g_live)
        g_scripted = std::make_unique<Station>(g_home + QStringLiteral("/scripted"), false);
    return g_scripted.get();
}

// One station at a time: the scripted one ends before the live one starts.
Station *liveStation()
{
    if (!g_liveBuilt)
        return nullptr;
    if (!g_live) {
        g_scripted.reset();
        g_live = std::make_unique<Station>(g_home, true);
    }
    return g_live.get();
}

void strikeToResult(benchmark::State &st, Station *s)
{
    if (!s || !s->onePass()) { // warm: plans made, files opened once
        st.SkipWithError("the card delivers no hits");
        return;
    }
    for (auto _ : st) {
        if (!s->onePass()) {
            st.SkipWithError("the card stopped delivering hits");
            return;
        }
        st.SetIterationTime(std::chrono::duration<double>(s->w->shown - s->w->filling).count());
    }
    st.counters["record_ms"] = kRecordMs;
}

void longestGap(benchmark::State &st, Station *s)
{
    if (!s || !s->onePass()) {
        st.SkipWithError("the card delivers no hits");
        return;
    }
    double worstMs = 0;
    for (auto _ : st) {
        // A probe that fires on every iteration of the event loop; a step holding the loop
        // shows as a gap between two firings, less the time spent inside the library.
        QTimer probe;
        probe.setInterval(0);
        Clock::time_point last = Clock::now();
        s->lib->inside = {};
        double gapMs = 0;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            const double ms = std::chrono::duration<double, std::milli>(now - last - s->lib->inside).count();
            gapMs = std::max(gapMs, ms);
            last = now;
            s->lib->inside = {};
        });
        probe.start();
        for (int i = 0; i < 10; ++i)
            if (!s->onePass()) {
                st.SkipWithError("the card stopped delivering hits");
                return;
            }
        probe.stop();
        worstMs = std::max(worstMs, gapMs);
        st.SetIterationTime(gapMs / 1000.0);
    }
    st.counters["worst_gap_ms"] = worstMs;
    st.counters["floor_ms"] = 50.0;
    st.counters["ratio_to_floor"] = worstMs / 50.0;
}

void BM_StrikeToResultShown_Scripted(benchmark::State &st)
{
    strikeToResult(st, scriptedStation());
}
void BM_LongestEventLoopGap_Scripted(benchmark::State &st)
{
    longestGap(st, scriptedStation());
}
void BM_StrikeToResultShown_Live(benchmark::State &st)
{
    strikeToResult(st, liveStation());
}
void BM_LongestEventLoopGap_Live(benchmark::State &st)
{
    longestGap(st, liveStation());
}

BENCHMARK(BM_StrikeToResultShown_Scripted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_LongestEventLoopGap_Scripted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StrikeToResultShown_Live)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_LongestEventLoopGap_Live)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The library's simulated card reads its part model from the program folder.
    const QString shm = QStringLiteral("/dev/shm");
    QTemporaryDir home(QDir(shm).exists() ? shm + QStringLiteral("/orvo-bench-XXXXXX")
                                          : QDir::tempPath() + QStringLiteral("/orvo-bench-XXXXXX"));
    QDir().mkpath(home.path() + QStringLiteral("/scripted"));
    qputenv("ORVO_HOME", QFile::encodeName(home.path()));

    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    g_home = home.path();
    g_liveBuilt = QFileInfo::exists(codeFolder() + QStringLiteral("/libgorlan.so"));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_live.reset();
    g_scripted.reset();
    return 0;
}
