// The production report over a full 10,000-slot ring (one response channel, four windows
// enabled), detailed, in both forms, each beside its floor:
// - text: one sequential read of the ring's bytes, FormatValue and the date form of the same
//   fields into one buffer, encoded, and one write with fdatasync;
// - workbook: one sequential read of the ring's bytes, then bare libxlsxwriter in
//   constant-memory mode writing the same cells, prepared beforehand.
// Then the workbook over a 200,000-slot ring, for the growth of the peak resident memory.
// Work files go beside the executable so that syncs reach a real disk.
#include "appstate.h"
#include "cp1252.h"
#include "format.h"
#include "messages_fake.h"
#include "productionreport.h"
#include "projectfile.h"
#include "recordcodec.h"
#include "reportutil.h"
#include "reportworkbook.h"

#include "workfolder.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <xlsxwriter.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace
{

// The floors loop over slots 1 to kSlots without asking the project, so this must match the ring
// size given to makeProject for them.
constexpr int kSlots = 10000;
// Sizes the RawSlot arrays and the report columns. A workbook row holds 3 + 3 * 4 + 2 = 17 cells
// with four windows.
constexpr int kWindows = 4;

QString g_dir;
FakeMessageService g_messages;

// The result depends on k alone, so two projects of the same size get the same ring contents and a
// report can be compared with its floor. Multiples of 7 fail, both in the windows and overall. For
// k = 100 and w = 2 the position is 5000 + 100 % 97 = 5003.
TTestResult sampleResult(int k)
{
    TTestResult r;
    for (int w = 1; w <= kWindows; ++w) {
        r.Limits.Position(2, w) = float(2500 * w + k % 97);
        r.Limits.Amplitude(2, w) = 0.25f + float(k % 13) * 0.01f;
        r.Limits.LimitPass(2, w) = k % 7 ? BoolYes : BoolNo;
    }
    // Successive records lie 1/86400 apart, one second on a scale of days, so the times rise with
    // the slot number and slot 1 is the oldest.
    r.Info.TestTime = 46000.0 + k / 86400.0;
    // Padding to eight digits (k = 42 gives SN00000042) keeps the serial number at ten characters,
    // so the variable part of the record has the same length throughout the ring.
    r.Info.SerialNumber = QStringLiteral("SN%1").arg(k, 8, 10, QLatin1Char('0'));
    r.Info.Inspector = QStringLiteral("Inspector");
    r.Info.Passed = k % 7 ? BoolYes : BoolNo;
    return r;
}

// A project whose ring of `slotCount` is full, its file written in pieces of 1,000 slotCount.
std::unique_ptr<AppState> makeProject(const QString &stem, int slotCount)
{
    auto s = std::make_unique<AppState>();
    s->ProjectPath = stem;
    s->Project.Acq.FifoRecords = slotCount;
    s->ProjectHeader.Initialized = 1;
    // Channel 2 ends up as the one response channel, the same one that sampleResult fills and
    // whose limits are enabled below.
    for (int c = 1; c <= 8; ++c)
        s->Project.Channels.ChanType(c) = QStringLiteral("U");
    s->Project.Channels.ChanType(1) = QStringLiteral("T");
    s->Project.Channels.ChanType(2) = QStringLiteral("R");
    for (int w = 1; w <= kWindows; ++w)
        s->Project.Prefs.LimitEnabled(2, w) = 1;
    // A file left by an earlier run must not lend its old contents to the new ring.
    QFile::remove(stem + ".ndt");
    SaveProject(*s, 0);
    QFile f(stem + ".ndt");
    if (f.open(QIODevice::ReadWrite)) {
        constexpr int kPiece = 1000;
        for (int first = 1; first <= slotCount; first += kPiece) {
            // Slots count from 1, hence the + 1. The last piece is cut to what remains: with
            // 10,000 slots it starts at 9001 and holds 1,000.
            const int n = std::min(kPiece, slotCount - first + 1);
            // An encoded record may be shorter than its slot, and the zero fill defines the bytes
            // after it. A record must not be longer than HistorySlotSize, or it would run into the
            // next slot.
            QByteArray piece(HistorySlotSize * n, '\0');
            for (int i = 0; i < n; ++i) {
                QByteArray r = encodeRecord(sampleResult(first + i));
                std::memcpy(piece.data() + HistorySlotSize * i, r.constData(), size_t(r.size()));
            }
            // One seek serves a whole piece because the slots follow one another without gaps,
            // HistorySlotSize bytes apart.
            f.seek(historySlotOffset(first));
            f.write(piece);
        }
        // The flush hands QFile's own buffer to the kernel; fsync can sync just what the kernel
        // already has.
        f.flush();
        ::fsync(f.handle());
    }
    // The index moves to the last slot after the records are written, which makes that slot the
    // newest, in line with the rising test times. The project is then saved again with the new
    // index.
    s->ProjectHeader.HistoryIndex = slotCount;
    SaveProject(*s, 1);
    ::sync();
    return s;
}

// Picks the whole ring as a user would with the sliders at 0 and 100. The range must be taken
// first, since the slots and both labels are derived from it.
ProductionReportRequest fullRange(AppState &s)
{
    ProductionReportRequest rq;
    TakeHistoryRange(s, rq.range);
    rq.StartSlot = MapSlideValue(rq.range, 0).slot;
    rq.EndSlot = MapSlideValue(rq.range, 100).slot;
    rq.startLabel = dateForm(rq.range.oldestTime);
    rq.endLabel = dateForm(rq.range.newestTime);
    return rq;
}

// Returns an empty array when the file can't be opened, and just the bytes obtained when reading
// stops early.
QByteArray readWhole(const QString &file)
{
    const QByteArray path = QFile::encodeName(file);
    QByteArray buf;
    int fd = ::open(path.constData(), O_RDONLY);
    if (fd < 0)
        return buf;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    buf.resize(qsizetype(size));
    qsizetype got = 0;
    ssize_t r;
    // A read may deliver less than was asked for, so the loop goes on from where the last one
    // ended. pread takes its own offset, so it does not matter that lseek left the file position
    // at the end.
    while (got < buf.size() && (r = ::pread(fd, buf.data() + got, size_t(buf.size() - got), got)) > 0)
        got += r;
    ::close(fd);
    buf.resize(got);
    return buf;
}

// The fields of a slot straight from its bytes.
struct RawSlot {
    // Index 0 stands for window 1 here and in the two arrays below.
    float position[kWindows];
    float amplitude[kWindows];
    qint16 pass[kWindows];
    double time;
    QString serial;
    QString inspector;
    qint16 passed;
};

// p points to the first byte of a slot. Three arrays of 8 channels by 10 windows come first:
// amplitudes at 0 (80 * 4 = 320 bytes), positions at 320, pass flags at 640 (80 * 2 = 160 bytes),
// which puts the time at 800. These offsets are written by hand and must follow any change in the
// record's encoding.
RawSlot rawSlot(const char *p)
{
    RawSlot s;
    for (int w = 0; w < kWindows; ++w) {
        // Window 4 (w = 3) gives element 25: amplitude at byte 100, position at 420 and pass flag
        // at 690.
        const int at = 1 + 8 * w; // (channel 2, window w + 1), first index fastest
        std::memcpy(&s.amplitude[w], p + 4 * at, 4);
        std::memcpy(&s.position[w], p + 320 + 4 * at, 4);
        std::memcpy(&s.pass[w], p + 640 + 2 * at, 2);
    }
    std::memcpy(&s.time, p + 800, 8);
    // From here on the positions depend on the strings, each stored as a two-byte length and then
    // its characters. A ten-character serial number takes bytes 812 to 823, the nine-character
    // inspector 824 to 834, and the overall flag follows at 835. That odd address is one reason
    // for memcpy in place of a cast pointer.
    const char *q = p + 812;
    quint16 n;
    std::memcpy(&n, q, 2);
    s.serial = fromCp1252(q + 2, n);
    q += 2 + n;
    std::memcpy(&n, q, 2);
    s.inspector = fromCp1252(q + 2, n);
    q += 2 + n;
    std::memcpy(&s.passed, q, 2);
    return s;
}

// ---- text ---------------------------------------------------------------------------------

void BM_TextReport(benchmark::State &state)
{
    // The project is built before the loop and so is not timed. A nonzero return from
    // WriteTextReport counts as failure.
    auto s = makeProject(g_dir + "/text", kSlots);
    const ProductionReportRequest rq = fullRange(*s);
    const QString out = s->ProjectPath + "_report.txt";
    for (auto _ : state)
        if (WriteTextReport(*s, rq, out))
            state.SkipWithError("report failed");
}

void BM_TextFloor(benchmark::State &state)
{
    auto s = makeProject(g_dir + "/text-floor", kSlots);
    const QByteArray out = QFile::encodeName(s->ProjectPath + "_floor.txt");
    const QString tab = QStringLiteral("\t");
    for (auto _ : state) {
        // Read anew on each pass, because the floor is meant to include the cost of fetching the
        // ring.
        const QByteArray file = readWhole(s->ProjectPath + ".ndt");
        QString text;
        // Reserved up front so that growing the string adds little or nothing to the floor.
        text.reserve(kSlots * 120);
        for (int n = 1; n <= kSlots; ++n) {
            const RawSlot r = rawSlot(file.constData() + historySlotOffset(n));
            // Both outcomes are padded to seven characters, and the window marks below to two, so
            // the verdict columns keep one width.
            text += dateForm(r.time) + tab + (r.passed ? QStringLiteral("PASSED ") : QStringLiteral(" FAILED")) + tab +
                    QStringLiteral("Ch 02") + tab;
            for (int w = 0; w < kWindows; ++w)
                text += (r.pass[w] ? QStringLiteral("P ") : QStringLiteral(" F")) + tab + FormatValue(r.position[w]) +
                        tab + FormatValue(r.amplitude[w]) + tab;
            text += r.serial + tab + r.inspector + tab + QStringLiteral("\r\n");
        }
        const QByteArray bytes = toCp1252(text);
        int fd = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The chain stops at the first failure. A write that takes fewer bytes than offered counts
        // as failed, and the sync is reached only after a complete one.
        const bool ok = fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size() &&
                        ::fdatasync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!ok)
            state.SkipWithError("floor write failed");
    }
}

// ---- workbook -----------------------------------------------------------------------------

void BM_WorkbookReport(benchmark::State &state)
{
    auto s = makeProject(g_dir + "/book", kSlots);
    const ProductionReportRequest rq = fullRange(*s);
    const QString out = s->ProjectPath + "_report.xls";
    for (auto _ : state) {
        // Created inside the loop, so the time of setting up a writer counts towards the report.
        auto writer = makeXlsxWorkbookWriter();
        if (WriteWorkbookReport(*s, rq, out, *writer))
            state.SkipWithError("report failed");
    }
}

// isText decides which of the two values is used; the other is ignored. The text is UTF-8, as
// libxlsxwriter expects.
struct Cell {
    bool isText;
    double number;
    std::string text;
};

void BM_WorkbookFloor(benchmark::State &state)
{
    auto s = makeProject(g_dir + "/book-floor", kSlots);
    const QByteArray out = QFile::encodeName(s->ProjectPath + "_floor.xls");
    // The options below keep a bare pointer into this array, so it has to outlive the loop.
    const QByteArray tmpdir = QFile::encodeName(g_dir);
    // The cells, prepared beforehand.
    std::vector<std::vector<Cell>> rows;
    {
        const QByteArray file = readWhole(s->ProjectPath + ".ndt");
        for (int n = 1; n <= kSlots; ++n) {
            const RawSlot r = rawSlot(file.constData() + historySlotOffset(n));
            std::vector<Cell> row;
            row.push_back({false, workbookDateTime(r.time), {}});
            row.push_back({true, 0, r.passed ? "PASSED " : " FAILED"});
            row.push_back({true, 0, "Ch 02"});
            for (int w = 0; w < kWindows; ++w) {
                row.push_back({true, 0, r.pass[w] ? "P " : " F"});
                // Going through the formatted text gives the cell the value as FormatValue shows
                // it, not the raw float.
                row.push_back({false, ReadNumberValue(FormatValue(r.position[w])), {}});
                row.push_back({false, ReadNumberValue(FormatValue(r.amplitude[w])), {}});
            }
            row.push_back({true, 0, r.serial.toStdString()});
            row.push_back({true, 0, r.inspector.toStdString()});
            rows.push_back(std::move(row));
        }
    }
    for (auto _ : state) {
        // The cells are already prepared, so the bytes go unused; the read is there for its cost,
        // and DoNotOptimize keeps the compiler from dropping it.
        const QByteArray file = readWhole(s->ProjectPath + ".ndt");
        benchmark::DoNotOptimize(file.constData());
        lxw_workbook_options o{};
        // In this mode the library holds just the current row in memory, so rows must be written
        // in ascending order, as the loop below does.
        o.constant_memory = LXW_TRUE;
        o.tmpdir = const_cast<char *>(tmpdir.constData());
        lxw_workbook *book = workbook_new_opt(out.constData(), &o);
        lxw_worksheet *sheet = workbook_add_worksheet(book, nullptr);
        lxw_format *date = workbook_add_format(book), *centre = workbook_add_format(book),
                   *number = workbook_add_format(book);
        format_set_align(date, LXW_ALIGN_LEFT);
        format_set_num_format(date, "dd-mmm-yyyy hh:mm");
        format_set_align(centre, LXW_ALIGN_CENTER);
        format_set_align(number, LXW_ALIGN_RIGHT);
        format_set_num_format(number, "#####0.0####");
        for (int c = 0; c <= 33; ++c)
            worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), columnWidthOf(c), nullptr);
        // The format goes by column, not by cell type: the P and F marks and both strings also
        // take the number format, which for text matters only through its right alignment.
        auto fmt = [&](int c) { return c == 0 ? date : c <= 2 ? centre : number; };
        for (int c = 0; c < 36; ++c)
            worksheet_write_blank(sheet, 0, lxw_col_t(c), fmt(c));
        // Row 0 holds the formatted blanks, so the count is raised before writing and the data
        // starts at row 1.
        lxw_row_t rowNo = 0;
        for (const auto &row : rows) {
            ++rowNo;
            for (int k = 0; k < 36; ++k) {
                if (k < int(row.size())) {
                    const Cell &cell = row[size_t(k)];
                    if (cell.isText)
                        worksheet_write_string(sheet, rowNo, lxw_col_t(k), cell.text.c_str(), fmt(k));
                    else
                        worksheet_write_number(sheet, rowNo, lxw_col_t(k), cell.number, fmt(k));
                } else {
                    // A row has 17 cells, so columns 17 to 35 are written as blanks. They need a
                    // format, since the library skips a blank cell without one.
                    worksheet_write_blank(sheet, rowNo, lxw_col_t(k), fmt(k));
                }
            }
        }
        // Closing assembles the file and frees the book with its sheet and formats, so none of
        // these pointers may be used afterwards.
        if (workbook_close(book) != LXW_NO_ERROR)
            state.SkipWithError("floor workbook failed");
    }
}

// Lets the peak resident memory start again from what the process holds now (Linux), so
// that the growth of one report is not hidden under an earlier benchmark's peak.
void resetPeak()
{
    // If the file can't be opened, the old peak stays and the growth measured after it may come
    // out too small.
    if (FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// Linux gives ru_maxrss in KiB.
long peakKiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Stays negative until the large-ring benchmark has run, which tells Finalize to leave its line
// out.
double g_growthMiB = -1;

// One report over 200,000 slotCount: how much the peak resident memory grows.
void BM_WorkbookLargeRing(benchmark::State &state)
{
    auto s = makeProject(g_dir + "/large", 200000);
    const ProductionReportRequest rq = fullRange(*s);
    const QString out = s->ProjectPath + "_report.xls";
    // Must come after makeProject, whose own buffers would otherwise raise the peak, and before
    // the first reading.
    resetPeak();
    const long before = peakKiB();
    for (auto _ : state) {
        auto writer = makeXlsxWorkbookWriter();
        if (WriteWorkbookReport(*s, rq, out, *writer))
            state.SkipWithError("report failed");
    }
    g_growthMiB = double(peakKiB() - before) / 1024.0;
    state.counters["peak_growth_MiB"] = g_growthMiB;
    QFile::remove(s->ProjectPath + ".ndt");
    QFile::remove(out);
}

// Benchmarks run in the order of registration. Running this one first keeps heap memory left over
// from the others from hiding part of the growth.
BENCHMARK(BM_WorkbookLargeRing)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TextReport)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_TextFloor)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_WorkbookReport)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_WorkbookFloor)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// Prints each report's ratio to its floor (medians) and the memory figure.
class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    // Keeps the median of the three repetitions under the plain function name, without the
    // suffixes of the printed name, so that Finalize can find it. The base class still prints the
    // table.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const auto &r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                m_times[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const std::pair<const char *, const char *> pairs[] = {{"BM_TextReport", "BM_TextFloor"},
                                                               {"BM_WorkbookReport", "BM_WorkbookFloor"}};
        for (const auto &[name, floor] : pairs) {
            // A filter on the command line may leave out one half of a pair; then no ratio is
            // printed. A report of 90 ms beside a floor of 60 ms prints 1.50x.
            auto a = m_times.find(name), b = m_times.find(floor);
            if (a != m_times.end() && b != m_times.end() && b->second > 0)
                std::printf("ratio %-18s %.2fx its floor (goal: within 2x)\n", name, a->second / b->second);
        }
        if (g_growthMiB >= 0)
            std::printf("peak resident growth of the 200,000-slot workbook: %.1f MiB (goal: under 100 MB)\n",
                        g_growthMiB);
    }

  private:
    std::map<std::string, double> m_times;
};

} // namespace

int main(int argc, char **argv)
{
    // Set before the benchmarks run, since they call into the project and report code.
    setMessageService(&g_messages);
    RatioReporter reporter;
    return benchwork::runInWorkFolder(argc, argv, "bench-prodreport.work", g_dir, reporter);
}
