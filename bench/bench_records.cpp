// The history ring of a 10,000-slot project: appending one test result through
// SaveProject and reading the whole ring back through GetHistoryRecord, each
// beside a floor written by hand (the same file, the bare system calls).
// Work files go beside the executable so that syncs reach a real disk.
#include "appstate.h"
#include "messages_fake.h"
#include "projectfile.h"
#include "recordcodec.h"

#include "workfolder.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// Sets the ring size, the wrap of the floors' slot counter and the number of items reported for a
// read.
constexpr int kSlots = 10000;

QString g_dir;
FakeMessageService g_messages;

// Fills all 8 channels by 10 windows. Just the time and the serial number depend on k, and the
// padded number keeps its length, so the records encode to equal sizes.
TTestResult sampleResult(int k)
{
    TTestResult r;
    for (int c = 1; c <= 8; ++c)
        for (int w = 1; w <= 10; ++w) {
            r.Limits.Amplitude(c, w) = float(c * w) * 0.01f;
            r.Limits.Position(c, w) = float(1000 * w + c);
            r.Limits.LimitPass(c, w) = BoolYes;
        }
    r.Info.TestTime = 46000.0 + k / 86400.0;
    r.Info.SerialNumber = QStringLiteral("SN%1").arg(k, 8, 10, QLatin1Char('0'));
    r.Info.Inspector = QStringLiteral("Inspector");
    r.Info.Passed = BoolYes;
    return r;
}

// A project with every slot of its ring filled.
std::unique_ptr<AppState> makeProject(const QString &stem)
{
    auto s = std::make_unique<AppState>();
    s->ProjectPath = stem;
    s->Project.Acq.FifoRecords = kSlots;
    s->ProjectHeader.Initialized = 1;
    QFile::remove(stem + ".ndt");
    SaveProject(*s, 0);
    // The whole ring is built in memory and written in one go at HistoryOffset. Slot n starts at
    // HistorySlotSize * (n - 1), and the zero fill covers whatever a record leaves free.
    QByteArray ring(HistorySlotSize * kSlots, '\0');
    for (int n = 1; n <= kSlots; ++n) {
        QByteArray r = encodeRecord(sampleResult(n));
        std::memcpy(ring.data() + HistorySlotSize * (n - 1), r.constData(), size_t(r.size()));
    }
    QFile f(stem + ".ndt");
    if (f.open(QIODevice::ReadWrite)) {
        f.seek(HistoryOffset);
        f.write(ring);
        f.flush();
        ::fsync(f.handle());
    }
    // Marks the ring as full with its last slot the newest, once the records are in the file.
    s->ProjectHeader.HistoryIndex = kSlots;
    SaveProject(*s, 1);
    ::sync(); // start from a quiet disk, so no benchmark pays for another's writeback
    return s;
}

// Making the sample result is part of the timed loop here, while BM_AppendPaired keeps it outside
// its clock readings.
void BM_AppendResult(benchmark::State &state)
{
    auto s = makeProject(g_dir + "/append");
    int k = 0;
    for (auto _ : state) {
        s->TestResult = sampleResult(++k);
        if (SaveProject(*s, 3) != SaveResult::Written)
            state.SkipWithError("SaveProject failed");
    }
}

// open, pwrite the slot, fdatasync, pwrite the header, fdatasync, close.
void BM_AppendFloor(benchmark::State &state)
{
    auto s = makeProject(g_dir + "/append-floor");
    const QByteArray path = QFile::encodeName(s->ProjectPath + ".ndt");
    // Record and header are encoded once, before the loop, so the floor holds system calls and
    // next to no work of its own.
    const QByteArray record = encodeRecord(sampleResult(1));
    const QByteArray header = encodeRecord(s->ProjectHeader);
    qint64 slot = 0;
    for (auto _ : state) {
        // Runs from 1 to 10,000 and then wraps: 9,999 gives 10,000, and 10,000 gives 1.
        slot = slot % kSlots + 1;
        int fd = ::open(path.constData(), O_RDWR);
        // The order matters: the record is synced before the header is written, so the header
        // can't reach the disk ahead of the record. The chain stops at the first step that fails.
        bool ok = fd >= 0 &&
                  ::pwrite(fd, record.constData(), size_t(record.size()), historySlotOffset(slot)) > 0 &&
                  ::fdatasync(fd) == 0 && ::pwrite(fd, header.constData(), size_t(header.size()), 0) > 0 &&
                  ::fdatasync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!ok)
            state.SkipWithError("floor write failed");
    }
}

// The two side by side, alternating every iteration, so that the load of the
// machine and the disk's mood fall on both alike; the ratio is the counter.
void BM_AppendPaired(benchmark::State &state)
{
    // Two projects, so that neither side writes to the other's file.
    auto s = makeProject(g_dir + "/paired");
    auto floorProject = makeProject(g_dir + "/paired-floor");
    const QByteArray path = QFile::encodeName(floorProject->ProjectPath + ".ndt");
    const QByteArray record = encodeRecord(sampleResult(1));
    const QByteArray header = encodeRecord(floorProject->ProjectHeader);
    using Clock = std::chrono::steady_clock;
    // The braces start the sums at zero; a plain declaration would leave them undefined.
    Clock::duration ours{}, floor{};
    qint64 slot = 0;
    int k = 0;
    for (auto _ : state) {
        s->TestResult = sampleResult(++k);
        // t1 ends one measurement and starts the other, so nothing between the two goes uncounted.
        // The sample result is made before t0, and the floor's close falls before t2.
        auto t0 = Clock::now();
        bool ok = SaveProject(*s, 3) == SaveResult::Written;
        auto t1 = Clock::now();
        slot = slot % kSlots + 1;
        int fd = ::open(path.constData(), O_RDWR);
        // When SaveProject has failed, the floor's writes are skipped and the run is reported as
        // an error.
        ok = ok && fd >= 0 &&
             ::pwrite(fd, record.constData(), size_t(record.size()), historySlotOffset(slot)) > 0 &&
             ::fdatasync(fd) == 0 && ::pwrite(fd, header.constData(), size_t(header.size()), 0) > 0 &&
             ::fdatasync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        auto t2 = Clock::now();
        ours += t1 - t0;
        floor += t2 - t1;
        if (!ok)
            state.SkipWithError("append failed");
    }
    const double n = double(state.iterations());
    state.counters["ours_us"] = std::chrono::duration<double, std::micro>(ours).count() / n;
    state.counters["floor_us"] = std::chrono::duration<double, std::micro>(floor).count() / n;
    // Total over total, so long iterations weigh more: 300 ms against 200 ms gives 1.5. A floor of
    // zero gives 0, which Finalize takes as no result.
    state.counters["ratio"] = floor.count() > 0 ? double(ours.count()) / double(floor.count()) : 0.0;
}

void BM_ReadRing(benchmark::State &state)
{
    auto s = makeProject(g_dir + "/read");
    TTestResult r;
    for (auto _ : state) {
        // One open and one close enclose the 10,000 reads, just as the floor opens and closes its
        // file once per pass.
        OpenProjectFile(*s);
        for (qint32 n = 1; n <= kSlots; ++n) {
            GetHistoryRecord(*s, n, r);
            benchmark::DoNotOptimize(r.Info.TestTime);
        }
        CloseProjectFile(*s);
    }
    // Both read benchmarks report slots as items, so their rates compare directly.
    state.SetItemsProcessed(state.iterations() * kSlots);
}

// One sequential read of the whole file.
void BM_ReadRingFloor(benchmark::State &state)
{
    auto s = makeProject(g_dir + "/read-floor");
    const QByteArray path = QFile::encodeName(s->ProjectPath + ".ndt");
    // Header and ring together, allocated once so that the floor does not pay for it in each pass.
    std::vector<char> buf(size_t(HistoryOffset + HistorySlotSize * kSlots));
    for (auto _ : state) {
        int fd = ::open(path.constData(), O_RDONLY);
        size_t got = 0;
        ssize_t r;
        // The loop ends at the end of the file, on an error, or when the buffer is full, since a
        // read of zero bytes returns 0. A failed open skips it and leaves got at 0, which is
        // reported below.
        while (fd >= 0 && (r = ::read(fd, buf.data() + got, buf.size() - got)) > 0)
            got += size_t(r);
        if (fd >= 0)
            ::close(fd);
        benchmark::DoNotOptimize(buf.data());
        if (got == 0)
            state.SkipWithError("floor read failed");
    }
    state.SetItemsProcessed(state.iterations() * kSlots);
}

// Disk syncs vary from run to run: the medians of a few repetitions are compared.
BENCHMARK(BM_AppendResult)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_AppendFloor)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
// No repetitions here: the alternation inside the run already evens out the load, so this one
// reports a plain run and no median.
BENCHMARK(BM_AppendPaired)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_ReadRing)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadRingFloor)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// Prints each benchmark's ratio to its floor after the usual table.
class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    // Takes medians from the repeated benchmarks and the plain run from BM_AppendPaired, the one
    // that sets a ratio counter. Failed runs are left out, so they can't enter a ratio.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const auto &r : runs)
            if (!r.error_occurred && (r.run_type != Run::RT_Aggregate || r.aggregate_name == "median")) {
                m_times[r.run_name.function_name] = r.GetAdjustedRealTime();
                auto ratio = r.counters.find("ratio");
                if (ratio != r.counters.end())
                    m_paired = ratio->second.value;
            }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const std::pair<const char *, const char *> pairs[] = {{"BM_AppendResult", "BM_AppendFloor"},
                                                               {"BM_ReadRing", "BM_ReadRingFloor"}};
        for (const auto &[name, floor] : pairs) {
            // Both halves of a pair must have run, which a command-line filter can prevent. The
            // two share a time unit, so their quotient needs no conversion.
            auto a = m_times.find(name), b = m_times.find(floor);
            if (a != m_times.end() && b != m_times.end() && b->second > 0)
                std::printf("ratio %-16s %.2fx its floor\n", name, a->second / b->second);
        }
        if (m_paired > 0)
            std::printf("ratio %-16s %.2fx its floor (alternating in one run)\n", "BM_AppendPaired",
                        m_paired);
    }

  private:
    std::map<std::string, double> m_times;
    // Zero means that no paired ratio was seen, and its line is then not printed.
    double m_paired = 0;
};

} // namespace

int main(int argc, char **argv)
{
    // The message service has to be in place before the benchmarks call SaveProject. The reporter
    // lives in main until the run is over, and the run's return value becomes the exit code.
    setMessageService(&g_messages);
    RatioReporter reporter;
    return benchwork::runInWorkFolder(argc, argv, "bench-records.work", g_dir, reporter);
}
