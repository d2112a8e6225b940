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

#include "station.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

namespace
{

using namespace benchstation;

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
        GapProbe probe(*s->lib);
        for (int i = 0; i < 10; ++i)
            if (!s->onePass()) {
                st.SkipWithError("the card stopped delivering hits");
                return;
            }
        const double gapMs = probe.longestMs();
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
