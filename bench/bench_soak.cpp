// A soak of the station: 10,000 tests through the real window and core on the scripted card
// (a hit the moment it is asked for), as fast as they go, into a history ring of 10,000
// slots in a program folder on a memory file system when there is one. Reports the tests per
// second, the growth of the resident memory from test 1,000 to test 10,000 (goal under 2 MB),
// the longest time the event loop was held (goal under 50 ms), and whether every result was
// stored.
#include <benchmark/benchmark.h>

#include "station.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

namespace
{

using namespace benchstation;

constexpr int kTests = 10000;
constexpr int kBaseline = 1000;

QString g_home;

double residentMb()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Every slot of the ring holds a result: the header counts them all, and each of the
// 10,000 slots reads back with a date.
bool everyResultStored(const Station &s)
{
    AppState stored;
    stored.ProjectPath = s.state.ProjectPath;
    if (ReadProjectHeader(stored).isError())
        return false;
    const TProjectHeader &h = stored.ProjectHeader;
    if (h.PassCount + h.FailCount != kTests)
        return false;
    for (int n = 1; n <= kTests; ++n) {
        TTestResult r;
        if (ReadHistoryRecord(stored, n, r).isError() || r.Info.TestTime == 0)
            return false;
    }
    return true;
}

void BM_Soak_10000Tests_Scripted(benchmark::State &st)
{
    for (auto _ : st) {
        Station s(g_home, false, kTests);
        GapProbe probe(*s.lib);
        double baselineMb = 0;
        const auto t0 = Clock::now();
        for (int i = 1; i <= kTests; ++i) {
            if (!s.onePass()) {
                st.SkipWithError("the card stopped delivering hits");
                return;
            }
            // The fakes keep a log of every call; that is theirs, not the station's memory.
            s.forgetCalls();
            if (i == kBaseline)
                baselineMb = residentMb();
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        const double growthMb = residentMb() - baselineMb;
        const double gapMs = probe.longestMs();
        s.w->cwbACQ_Click();
        while (s.w->phase() != frmNDT::Phase::Off)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        const bool stored = everyResultStored(s);
        st.SetIterationTime(seconds);
        st.counters["tests_per_s"] = kTests / seconds;
        st.counters["rss_growth_MB"] = growthMb;
        st.counters["longest_gap_ms"] = gapMs;
        st.counters["all_stored"] = stored ? 1 : 0;
        std::printf("soak: %d tests, %.0f tests/s; resident memory from test %d to %d: %+.2f MB (goal < 2 MB, "
                    "ratio %.2f); longest event-loop gap %.1f ms (goal < 50 ms, ratio %.2f); every result "
                    "stored: %s\n",
                    kTests, kTests / seconds, kBaseline, kTests, growthMb, growthMb / 2.0, gapMs, gapMs / 50.0,
                    stored ? "yes" : "NO");
        if (!stored)
            st.SkipWithError("a result is missing from the history");
    }
}

BENCHMARK(BM_Soak_10000Tests_Scripted)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString shm = QStringLiteral("/dev/shm");
    QTemporaryDir home(QDir(shm).exists() ? shm + QStringLiteral("/orvo-soak-XXXXXX")
                                          : QDir::tempPath() + QStringLiteral("/orvo-soak-XXXXXX"));
    qputenv("ORVO_HOME", QFile::encodeName(home.path()));

    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    g_home = home.path();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
