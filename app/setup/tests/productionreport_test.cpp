// The production report: the range of the ring, the slide's mapping, the walk, the text form.
#include "report_fixture.h"

#include "filelayer.h"
#include "format.h"
#include "reportutil.h"

#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using ReportTest = ReportFixture;

// The lines expected for the three results of storeP, each closed by a tab. A result with a
// position in both windows gives 11 fields. A3 has position 0 in window 2, so that window has no P
// or F field, the line has 10 fields and the serial number stands one column further left.
const QStringList kLinesOfP = {
    "05-Mar-2007 14:07:09\tPASSED \tCh 02\tP \t1500.0\t.25000\tP \t4500.0\t.50000\tA1\tQA-1\t",
    "05-Mar-2007 14:08:10\t FAILED\tCh 02\t F\t1520.0\t.75000\tP \t4400.0\t.50000\tA2\tQA-1\t",
    "05-Mar-2007 14:09:11\t FAILED\tCh 02\tP \t1480.0\t.50000\t  0.00\t  0.00\tA3\tQA-1\t",
};

// Compares the whole file except the report's date, so a single changed space or tab shows here.
// The 23 lines are 8 of heading, 3 results and 12 for the statistics with their blank lines.
TEST_F(ReportTest, TheDetailedTextReportOfP)
{
    storeP();
    ProductionReportRequest rq = request();
    EXPECT_EQ(rq.range.NewestSlot, 3);
    EXPECT_EQ(rq.range.OldestSlot, 1);
    EXPECT_FALSE(rq.range.RingWrapped);
    // request() fills both labels with plain words. The times of the oldest and newest result
    // replace them here, so that the Requested Range line can be compared with real dates.
    rq.startLabel = dateForm(rq.range.oldestTime);
    rq.endLabel = dateForm(rq.range.newestTime);
    std::vector<int> progress;
    // The returned error tests as true when something failed, so ASSERT_FALSE around such a call
    // means that it succeeded.
    ASSERT_FALSE(WriteTextReport(state, rq, textReport(), [&](int p) { progress.push_back(p); }));
    EXPECT_FALSE(state.ProjectFile.isOpen());

    const QByteArray raw = bytes(textReport());
    EXPECT_TRUE(raw.endsWith("\r\n"));
    EXPECT_EQ(raw.count('\n'), raw.count("\r\n")) << "every line ends with CR LF";
    QStringList got = lines(textReport());
    ASSERT_EQ(got.size(), 23);
    // Only the label of this line is checked; the text after it is overwritten and takes no part
    // in the comparison.
    ASSERT_TRUE(got[2].startsWith(QStringLiteral("Detailed Report:  ")));
    got[2] = QStringLiteral("Detailed Report:  <date>");
    QStringList want = QStringList{
                                 appVersionLine(),
                                 "Project Path:     " + state.ProjectPath,
                                 "Detailed Report:  <date>",
                                 "Requested Range:  05-Mar-2007 14:07:09  -  05-Mar-2007 14:09:11",
                                 "",
                                 "Company Name:     Plant 7",
                                 "Part No.:         P-100",
                                 "",
                             };
    want += kLinesOfP;
    // The left count goes by the result of the test, the others by each window's own. Window 1
    // passed at 1500 and 1480: mean 1490, deviation 10. Over its three positions the deviation is
    // sqrt((0 + 400 + 400) / 3) = 16.330, so the divisor is n and not n - 1. Window 2 counts 2 of
    // the 3 results, as A3 has no position there.
    want += QStringList{
                                 "",
                                 "TOTAL PASSED:\t\t1      \tCh 02\t2      \t\t\t2      \t\t\t",
                                 "AVERAGE PASSED:\t\t33.333%\tCh 02\t\t1490.0\t.37500\t\t4450.0\t.50000\t\t",
                                 "STD DEV PASSED:\t\t\tCh 02\t\t10.000\t.12500\t\t50.000\t  0.00\t\t",
                                 "",
                                 "TOTAL FAILED:\t\t2      \tCh 02\t1      \t\t\t0      \t\t\t",
                                 "AVERAGE FAILED:\t\t66.667%\tCh 02\t\t1520.0\t.75000\t\t  0.00\t  0.00\t\t",
                                 "STD DEV FAILED:\t\t\tCh 02\t\t  0.00\t  0.00\t\t  0.00\t  0.00\t\t",
                                 "",
                                 "TOTAL:\t\t\t3      \tCh 02\t3      \t\t\t2      \t\t\t",
                                 "AVERAGE TOTAL:\t\t100%\tCh 02\t\t1500.0\t.50000\t\t4450.0\t.50000\t\t",
                                 "STD DEV TOTAL:\t\t\tCh 02\t\t16.330\t.20412\t\t50.000\t  0.00\t\t",
                             };
    EXPECT_EQ(got, want);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(leftovers(), QStringList{"Hub7_report.txt"}) << "no temporary file stays";
}

// A summary drops columns, not lines: the count is still 23, and the rows for the deviation stay
// although only their label is left.
TEST_F(ReportTest, TheSummaryReportHasFourFieldsAndNoChannelParts)
{
    storeP();
    ASSERT_FALSE(WriteTextReport(state, request(0, 100, true), textReport()));
    const QStringList got = lines(textReport());
    ASSERT_EQ(got.size(), 23);
    EXPECT_TRUE(got[2].startsWith(QStringLiteral("Summary Report:   ")));
    EXPECT_EQ(got.mid(8, 3), (QStringList{"05-Mar-2007 14:07:09\tPASSED \tA1\tQA-1\t",
                                          "05-Mar-2007 14:08:10\t FAILED\tA2\tQA-1\t",
                                          "05-Mar-2007 14:09:11\t FAILED\tA3\tQA-1\t"}));
    // Index 11 is the blank line after the three results, so the totals start at 12.
    EXPECT_EQ(got.mid(12), (QStringList{"TOTAL PASSED:\t\t1      \t", "AVERAGE PASSED:\t\t33.333%\t",
                                        "STD DEV PASSED:\t\t\t", "", "TOTAL FAILED:\t\t2      \t",
                                        "AVERAGE FAILED:\t\t66.667%\t", "STD DEV FAILED:\t\t\t", "",
                                        "TOTAL:\t\t\t3      \t", "AVERAGE TOTAL:\t\t100%\t", "STD DEV TOTAL:\t\t\t"}));
}

// The serial numbers of the report lines, in order.
QStringList serials(const QStringList &report)
{
    QStringList out;
    for (const QString &l : report) {
        const QStringList f = l.split(QLatin1Char('\t'));
        // The closing tab leaves an empty last field, so the serial number is third from the end
        // however many window fields come before it: A3's line splits into 11 parts and the serial
        // number is at index 8. The exact words with their space keep out the heading and the
        // statistics.
        if (f.size() > 3 && (f[1] == QLatin1String("PASSED ") || f[1] == QLatin1String(" FAILED")))
            out << f[f.size() - 3];
    }
    return out;
}

QStringList serialRange(int first, int last)
{
    QStringList out;
    for (int i = first; i <= last; ++i)
        out << QStringLiteral("S%1").arg(i);
    return out;
}

TEST_F(ReportTest, TheSlideMapsPercentOntoTheRing)
{
    struct Ring {
        const char *name;
        int stored;        // results appended to a ring of 100
        int newest;        // HistoryIndex then (0: as stored)
        bool rejectAfter;  // the slot after the newest blanked by a rejected test
        std::vector<int> expected; // for 0, 25, 50, 75 and 100 %
    };
    const Ring rings[] = {
        {"five results", 5, 0, false, {1, 1, 2, 4, 5}},
        {"a full ring whose newest is 40", 100, 40, false, {41, 65, 90, 15, 40}},
        {"the same ring after a reject", 100, 40, true, {42, 66, 91, 15, 40}},
        {"newest on the ring's last slot", 100, 0, false, {1, 25, 50, 75, 100}},
    };
    storeMany(100);
    // The loop changes both the header in memory and the file, so both are kept here and put back
    // before each ring.
    const TProjectHeader full = state.ProjectHeader;
    const QByteArray fullFile = bytes(projectFileName(state));
    for (const Ring &ring : rings) {
        SCOPED_TRACE(ring.name);
        // Each ring from the same file: the results of slots 1..stored, the rest blank.
        ASSERT_FALSE(FileLayer::replaceFile(projectFileName(state), fullFile, "test"));
        state.ProjectHeader = full;
        // Moving the index alone turns the full ring: with 40 as the newest slot, slot 41 holds
        // the oldest result.
        state.ProjectHeader.HistoryIndex = ring.newest ? ring.newest : ring.stored;
        // A slot of zero bytes counts as empty. For five results this blanks slots 6 to 100.
        if (ring.stored < 100) {
            LayerFile f;
            ASSERT_FALSE(f.open(projectFileName(state), FileOpen::ReadWrite, "test"));
            ASSERT_FALSE(f.writeAt(historySlotOffset(ring.stored + 1), QByteArray(HistorySlotSize * (100 - ring.stored), '\0'), "test"));
        }
        // The slot after 40 is 41, which held the oldest result. Once it is blank the range starts
        // at 42 and has 99 results.
        if (ring.rejectAfter) {
            ASSERT_FALSE(ClearNextHistorySlot(state));
        }
        HistoryRange range;
        ASSERT_FALSE(TakeHistoryRange(state, range));
        std::vector<int> got;
        for (double p : {0.0, 25.0, 50.0, 75.0, 100.0})
            got.push_back(MapSlideValue(range, p).slot);
        EXPECT_EQ(got, ring.expected);
        EXPECT_FLOAT_EQ(MapSlideValue(range, 50).value, 50.0f);
        if (ring.rejectAfter) {
            EXPECT_EQ(range.count, 99);
            ASSERT_FALSE(WriteTextReport(state, request(), textReport()));
            const QStringList s = serials(lines(textReport()));
            EXPECT_EQ(s.size(), 99);
            EXPECT_FALSE(s.contains(QStringLiteral("S41"))) << "the blanked slot gives no line";
            EXPECT_EQ(s.front(), QStringLiteral("S42"));
            EXPECT_EQ(s.back(), QStringLiteral("S40"));
            EXPECT_TRUE(lines(textReport()).contains(QStringLiteral("TOTAL:\t\t\t99     \tCh 02\t99     \t\t\t99     \t\t\t")));
        }
        // 50 % is slot 90 and 75 % slot 15, so the walk has to go over the end of the ring: 11
        // results up to slot 100, then 15 from slot 1.
        if (ring.stored == 100 && ring.newest == 40 && !ring.rejectAfter) {
            ASSERT_FALSE(WriteTextReport(state, request(50, 75), textReport()));
            EXPECT_EQ(serials(lines(textReport())), serialRange(90, 100) + serialRange(1, 15));
        }
    }
}

// Both ends belong to the report, so equal ends give one line and not none. 50 % of five results
// is slot 2.
TEST_F(ReportTest, StartAndEndOnOneValueListOneTest)
{
    storeMany(5);
    ASSERT_FALSE(WriteTextReport(state, request(50, 50), textReport()));
    EXPECT_EQ(serials(lines(textReport())), QStringList{"S2"});
}

// The file holds 100 slots while the ring is now said to have 150. Slots 101 to 150 lie beyond the
// data and must add neither lines nor counts.
TEST_F(ReportTest, ARingEnlargedAfterWrappingCountsOnlyItsResults)
{
    storeMany(100);
    state.ProjectHeader.HistoryIndex = 40;
    state.Project.Acq.FifoRecords = 150;
    ProductionReportRequest rq = request();
    EXPECT_TRUE(rq.range.RingWrapped);
    EXPECT_EQ(rq.StartSlot, 41);
    EXPECT_EQ(rq.EndSlot, 40);
    // The walk covers 41 to 150 and then 1 to 40, which is 110 + 40 slots. It counts slots, not
    // results.
    EXPECT_EQ(WalkSlotCount(rq), 150);
    ASSERT_FALSE(WriteTextReport(state, rq, textReport()));
    const QStringList got = lines(textReport());
    EXPECT_EQ(serials(got), serialRange(41, 100) + serialRange(1, 40));
    EXPECT_TRUE(got.contains(QStringLiteral("TOTAL:\t\t\t100    \tCh 02\t100    \t\t\t100    \t\t\t")));
}

// With no passed value there is nothing to divide by, and the report must still show zeros. One
// result makes 8 + 1 + 12 = 21 lines, so the totals start at index 10.
TEST_F(ReportTest, NoPassedTestWritesZeroMeansAndPercent)
{
    store(at(2007, 3, 5, 14, 8, 10), false, "A2", "QA-1", {1520, 0.75f, false}, {4400, 0.5f, false});
    ASSERT_FALSE(WriteTextReport(state, request(), textReport()));
    const QStringList got = lines(textReport());
    ASSERT_EQ(got.size(), 21);
    EXPECT_EQ(got[10], QStringLiteral("TOTAL PASSED:\t\t0      \tCh 02\t0      \t\t\t0      \t\t\t"));
    EXPECT_EQ(got[11], QStringLiteral("AVERAGE PASSED:\t\t  0.00%\tCh 02\t\t  0.00\t  0.00\t\t  0.00\t  0.00\t\t"));
    EXPECT_EQ(got[12], QStringLiteral("STD DEV PASSED:\t\t\tCh 02\t\t  0.00\t  0.00\t\t  0.00\t  0.00\t\t"));
    EXPECT_EQ(got[19], QStringLiteral("AVERAGE TOTAL:\t\t100%\tCh 02\t\t1520.0\t.75000\t\t4400.0\t.50000\t\t"));
}

TEST_F(ReportTest, TheStatisticsHoldLargeCountsAndRoundingBelowZero)
{
    // 50,000 values in one window: n x n is far beyond 32 bits.
    ReportStatistics big;
    // Half the values are 1000 and half 3000, so the mean is 2000 and each value lies 1000 from
    // it, which is also the deviation.
    for (int i = 0; i < 50000; ++i)
        big.passed.add(2, 1, i % 2 ? 1000.0 : 3000.0, 0.5);
    big.PassedCount = 50000;
    big.finish(state);
    EXPECT_DOUBLE_EQ(big.passed.sumPosition(2, 1), 2000.0);
    EXPECT_DOUBLE_EQ(big.passed.devPosition(2, 1), 1000.0);
    // Only passed was filled; finish() has to bring its values into total.
    EXPECT_EQ(big.total.count(2, 1), 50000);
    EXPECT_TRUE(ReportStatisticsLines(state, big, false)[1].contains(QStringLiteral("\tCh 02\t50000  \t")));

    // 37 equal amplitudes of 0.123 (single): n x sum of squares - sum squared is just below 0.
    ReportStatistics equal;
    const double a = double(0.123f);
    for (int i = 0; i < 37; ++i)
        equal.passed.add(2, 1, 1500.0, a);
    // Repeats the sums outside the class to prove that these numbers do round below zero. Without
    // that the test could pass on a platform where the case does not arise. The square root of a
    // negative number would be NaN, where the report needs 0.
    double s = 0, s2 = 0;
    for (int i = 0; i < 37; ++i) {
        s += a;
        s2 += a * a;
    }
    ASSERT_LT(37 * s2 - s * s, 0.0) << "the case must round below zero";
    equal.finish(state);
    EXPECT_EQ(equal.passed.devAmplitude(2, 1), 0.0);
    EXPECT_EQ(ReportStatisticsLines(state, equal, false)[3],
              QStringLiteral("STD DEV PASSED:\t\t\tCh 02\t\t  0.00\t  0.00\t\t  0.00\t  0.00\t\t"));
}

// Channel 2 has windows 1 and 2 enabled and channel 3 window 4. With a marker for each window the
// line would have 15 fields; the two windows of channel 2 have no position above zero, so it has
// 13 and Ch 03 moves from the tenth place to the eighth.
TEST_F(ReportTest, AWindowWithoutPositionDropsItsMarkerAndLaterColumnsShift)
{
    state.Project.Channels.ChanType(3) = QStringLiteral("R");
    state.Project.Prefs.LimitEnabled(3, 4) = 1;
    TTestResult r;
    r.Info.TestTime = at(2007, 3, 5, 14, 7, 9);
    r.Info.Passed = BoolYes;
    r.Info.SerialNumber = QStringLiteral("=1+1");
    // A negative position is still printed, but it gets no marker and is left out of the
    // statistics.
    r.Limits.Position(2, 1) = -5;
    r.Limits.Amplitude(2, 1) = 0.5f;
    r.Limits.Position(3, 4) = 7000;
    r.Limits.Amplitude(3, 4) = 2.5f;
    r.Limits.LimitPass(3, 4) = BoolYes;
    ReportLine line;
    ReportStatistics st;
    BuildReportLine(state, r, false, line, st);
    QStringList fields;
    // line.size says how many entries of fields belong to this line.
    for (int i = 0; i < line.size; ++i)
        fields << line.fields[size_t(i)].text;
    EXPECT_EQ(fields, (QStringList{"05-Mar-2007 14:07:09", "PASSED ", "Ch 02", "-5.0000", ".50000", "  0.00", "  0.00",
                                   "Ch 03", "P ", "7000.0", "2.5000", "=1+1", ""}));
    EXPECT_EQ(st.passed.count(2, 1), 0) << "no position: no statistics";
    EXPECT_EQ(st.passed.count(3, 4), 1);
}

// ---- failures and hostile files ----------------------------------------------------------

TEST_F(ReportTest, AFailedWriteKeepsThePreviousReport)
{
    // The results and the earlier report are written before a fault is set, so the faults meet
    // only the new report.
    storeP();
    ASSERT_TRUE(FileLayer::replaceFile(textReport(), QByteArray("previous\r\n"), "test").number == 0);
    struct Case {
        const char *name;
        std::function<void(FileFaults &)> fault;
        int number;
    };
    // The first number is the index of the file layer's call, from 0: the write is call 0 and the
    // sync call 1. A write cut short after 10 bytes is reported as a full disk, just like ENOSPC.
    const Case cases[] = {
        {"a write fails", [](FileFaults &f) { f.failAt(0, EIO); }, ErrNo::DeviceIoError},
        {"the disk is full", [](FileFaults &f) { f.shortAt(0, 10); }, ErrNo::DiskFull},
        {"the sync fails", [](FileFaults &f) { f.failAt(1, ENOSPC); }, ErrNo::DiskFull},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FileFaults faults;
        c.fault(faults);
        const OrvoError e = WriteTextReport(state, request(), textReport());
        EXPECT_EQ(e.number, c.number);
        // A failure must leave three things as they were: the old report's bytes, a folder without
        // a temporary file, and a closed project file.
        EXPECT_EQ(bytes(textReport()), QByteArray("previous\r\n"));
        EXPECT_EQ(leftovers(), QStringList{"Hub7_report.txt"});
        EXPECT_FALSE(state.ProjectFile.isOpen());
    }
}

TEST_F(ReportTest, WhatStandsAtTheReportsNameIsReplacedNeverWrittenThrough)
{
    storeP();
    // A folder cannot be replaced, even by root.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Hub7_report.txt")));
    EXPECT_EQ(WriteTextReport(state, request(), textReport()).number, ErrNo::PathFileAccess);
    EXPECT_TRUE(QFileInfo(textReport()).isDir());
    EXPECT_FALSE(QFileInfo::exists(textReport() + QStringLiteral(".tmp~")));
    // The name must be free again, or the symlink call below would fail.
    ASSERT_TRUE(QDir(dir.path()).rmdir(QStringLiteral("Hub7_report.txt")));

    // A link and a named pipe are replaced by the report; what the link names stays.
    QTemporaryDir other;
    const QString victim = other.path() + QStringLiteral("/victim");
    ASSERT_FALSE(FileLayer::replaceFile(victim, QByteArray("keep"), "test"));
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(textReport()).constData()), 0);
    ASSERT_FALSE(WriteTextReport(state, request(), textReport()));
    EXPECT_FALSE(QFileInfo(textReport()).isSymLink());
    EXPECT_EQ(lines(textReport()).size(), 23);
    EXPECT_EQ(bytes(victim), QByteArray("keep"));

    // mkfifo fails on a name that exists, so the report just written goes first. Opening a pipe
    // for writing waits for a reader, so a writer that opened this name directly would hang here.
    ASSERT_TRUE(QFile::remove(textReport()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(textReport()).constData(), 0600), 0);
    ASSERT_FALSE(WriteTextReport(state, request(), textReport()));
    EXPECT_EQ(lines(textReport()).size(), 23);
}

TEST_F(ReportTest, AHugeOrDamagedRingIsWalkedWithoutReadingPastTheFile)
{
    storeP();
    // A header pointing far beyond the file: the walk steps over the empty slots at once.
    state.ProjectHeader.HistoryIndex = 2000000000;
    ProductionReportRequest rq = request();
    // The ring is as large as the greater of FifoRecords and HistoryIndex: here the index decides,
    // in the enlarged ring above it was FifoRecords.
    EXPECT_EQ(rq.range.ringSize, 2000000000);
    EXPECT_EQ(WalkSlotCount(rq), 2000000000);
    ASSERT_FALSE(WriteTextReport(state, rq, textReport()));
    EXPECT_EQ(serials(lines(textReport())), (QStringList{"A1", "A2", "A3"}));

    // Garbage in a slot and a file cut inside the last slot: read as what they hold.
    state.ProjectHeader.HistoryIndex = 3;
    {
        LayerFile f;
        ASSERT_FALSE(f.open(projectFileName(state), FileOpen::ReadWrite, "test"));
        // Slot 2 becomes all 0xFF bytes and slot 3 ends after 300 bytes. The inner block ends the
        // life of f before the report reads the file.
        QByteArray junk(HistorySlotSize, '\xFF');
        ASSERT_FALSE(f.writeAt(historySlotOffset(2), junk, "test"));
        ASSERT_EQ(::truncate(QFile::encodeName(projectFileName(state)).constData(), historySlotOffset(3) + 300), 0);
    }
    ASSERT_FALSE(WriteTextReport(state, request(), textReport()));
    const QStringList got = lines(textReport());
    // What slots 2 and 3 yield is left open. The intact first result must be listed and the report
    // must reach its last line; value(0) gives an empty string if there is no line at all.
    EXPECT_EQ(serials(got).value(0), QStringLiteral("A1"));
    EXPECT_TRUE(got.last().startsWith(QStringLiteral("STD DEV TOTAL:")));
}

// A history without results is not an error: the call succeeds and the range itself says that it
// is empty.
TEST_F(ReportTest, AnEmptyHistoryHasNoRange)
{
    HistoryRange range;
    EXPECT_FALSE(TakeHistoryRange(state, range));
    EXPECT_TRUE(range.empty());
}

} // namespace
