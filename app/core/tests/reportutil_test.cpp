// What the text reports share: the date and number forms, the version line and the
// all-or-nothing report file.
#include "convert.h"
#include "filelayer.h"
#include "format.h"
#include "reportutil.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

double ole(int y, int m, int d, int hh, int mm, int ss, int ms = 0)
{
    const double days = double(QDate(1899, 12, 30).daysTo(QDate(y, m, d)));
    return days + (((hh * 60 + mm) * 60 + ss) * 1000.0 + ms) / 86400000.0;
}

QByteArray fileBytes(const QString &path)
{
    // The result is dropped, so a failed read shows only through the bytes the caller compares.
    QByteArray b;
    (void)FileLayer::readAll(path, &b, QString());
    return b;
}

// Written plainly, not through the writer under test.
void putFile(const QString &path, const QByteArray &bytes)
{
    // Binary mode keeps CR LF as given on every platform.
    FILE *f = std::fopen(QFile::encodeName(path).constData(), "wb");
    // A failed assertion returns from this helper only; the calling test runs on.
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f);
    std::fclose(f);
}

// Restores TZ when a test changes it.
class ZoneScope
{
  public:
    explicit ZoneScope(const char *zone)
    {
        // The old value must be copied before setenv, which may invalidate the pointer getenv
        // returned.
        const char *old = std::getenv("TZ");
        // Tells an unset TZ from one set to an empty string, so the destructor can put back either
        // state.
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneScope()
    {
        if (m_had)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

  private:
    bool m_had = false;
    std::string m_old;
};

struct DateCase {
    const char *name;
    double value;
    const char *text;
};

// The test library finds this by argument lookup and prints the case name instead of the raw bytes
// of the struct.
void PrintTo(const DateCase &c, std::ostream *os)
{
    *os << c.name;
}

class DateForm : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateForm, WritesDayMonthYearAndTime)
{
    EXPECT_EQ(dateForm(GetParam().value).toStdString(), GetParam().text);
}

// The 999 ms case would read 14:07:10 if the time were rounded. In -1.25 the whole part goes back
// one day to 29 December and the .25 still counts forward from midnight, giving 06:00. NaN and
// values beyond the calendar fall back to the text of day zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateForm,
    ::testing::Values(DateCase{"Example", ole(2007, 3, 5, 14, 7, 9), "05-Mar-2007 14:07:09"},
                      DateCase{"Zero", 0.0, "30-Dec-1899 00:00:00"},
                      DateCase{"FractionDropped", ole(2007, 3, 5, 14, 7, 9, 999), "05-Mar-2007 14:07:09"},
                      DateCase{"LastSecondOfYear", ole(2026, 12, 31, 23, 59, 59), "31-Dec-2026 23:59:59"},
                      DateCase{"BeforeTheEpoch", -1.25, "29-Dec-1899 06:00:00"},
                      DateCase{"NotANumber", std::nan(""), "30-Dec-1899 00:00:00"},
                      DateCase{"BeyondAnyDate", 1e300, "30-Dec-1899 00:00:00"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DateFormZone, ShowsATimeInADaylightSavingGapAsStored)
{
    // 02:30 on 29 March 2026 does not exist in Berlin; the report shows what the record holds.
    ZoneScope zone("Europe/Berlin");
    // Clocks there jump from 02:00 to 03:00 that night, so a conversion through local time could
    // not keep 02:30.
    EXPECT_EQ(dateForm(ole(2026, 3, 29, 2, 30, 0)).toStdString(), "29-Mar-2026 02:30:00");
}

struct NumberCase {
    double value;
    const char *text;
};

class NumberForm : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberForm, SignBlankThenShortestPlainDecimal)
{
    EXPECT_EQ(numberForm(GetParam().value).toStdString(), GetParam().text) << GetParam().value;
}

// A blank stands where a minus would, and the zero before the point is dropped. Fifteen
// significant digits remain: 123456789.123456789 keeps six decimals, and 0.1 + 0.2, stored as
// 0.30000000000000004, comes out as .3. Large and small values stay free of exponents, and
// negative zero loses its sign.
INSTANTIATE_TEST_SUITE_P(Cases, NumberForm,
                         ::testing::Values(NumberCase{5, " 5"}, NumberCase{8192 / 2.56, " 3200"},
                                           NumberCase{390.625, " 390.625"}, NumberCase{0.5, " .5"},
                                           NumberCase{-1.5, "-1.5"}, NumberCase{-0.25, "-.25"},
                                           NumberCase{0, " 0"}, NumberCase{-0.0, " 0"},
                                           NumberCase{1e15, " 1000000000000000"},
                                           NumberCase{123456789.123456789, " 123456789.123457"},
                                           NumberCase{0.1 + 0.2, " .3"}, NumberCase{1.5e-7, " .00000015"},
                                           NumberCase{20000, " 20000"}, NumberCase{-32768, "-32768"}),
                         [](const auto &info) { return "Case" + std::to_string(info.index); });

TEST(NumberForm, NonFiniteValuesStayReadable)
{
    EXPECT_EQ(numberForm(std::nan("")).toStdString(), " NaN");
    EXPECT_EQ(numberForm(HUGE_VAL).toStdString(), " Inf");
    EXPECT_EQ(numberForm(-HUGE_VAL).toStdString(), "-Inf");
}

TEST(VersionLine, RevisionHasAtLeastTwoDigits)
{
    // The revision is padded but never cut: 0 gives 00, 7 gives 07 and 123 stays whole. The middle
    // number gets no padding.
    EXPECT_EQ(versionLine(1, 0, 0).toStdString(), "Orvo-NDT v.1.0.00");
    EXPECT_EQ(versionLine(2, 1, 7).toStdString(), "Orvo-NDT v.2.1.07");
    EXPECT_EQ(versionLine(5, 12, 123).toStdString(), "Orvo-NDT v.5.12.123");
}

class ReportFile : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running without a folder.
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("Hub7_A1s.txt"));
    }
    // Everything in the folder, so a left temporary file shows.
    QStringList entries() const { return QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System); }

    // Each test gets its own folder, which is removed together with the fixture.
    QTemporaryDir dir;
    QString path;
};

TEST_F(ReportFile, LinesAreWindows1252WithCrLf)
{
    // The returned OrvoError tests true when it holds an error, so ASSERT_FALSE means the write
    // succeeded.
    ASSERT_FALSE(writeReportFile(path, {QStringLiteral("Serial Number:    Zo\u00EB"), QString(), QStringLiteral("x\t\u03A9")},
                                 QStringLiteral("GenerateReport")));
    // U+00EB becomes the single byte EB, while the Greek letter has no place in Windows-1252 and
    // turns into a question mark. The empty string still yields its own CR LF, and the last line
    // is terminated too.
    EXPECT_EQ(fileBytes(path), QByteArray("Serial Number:    Zo\xEB\r\n\r\nx\t?\r\n"));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("Hub7_A1s.txt")});
}

TEST_F(ReportFile, ReplacesAnEarlierReportWhole)
{
    // The old content is far longer than the new five bytes, so any tail left behind would show.
    putFile(path, QByteArray(10000, 'x'));
    ASSERT_FALSE(writeReportFile(path, {QStringLiteral("new")}, QStringLiteral("GenerateReport")));
    EXPECT_EQ(fileBytes(path), QByteArray("new\r\n"));
}

TEST_F(ReportFile, NoLinesGiveAnEmptyFile)
{
    ASSERT_FALSE(writeReportFile(path, {}, QStringLiteral("GenerateReport")));
    // Size 0 is also reported for a file that does not exist, so existence is checked separately.
    EXPECT_TRUE(QFileInfo(path).isFile());
    EXPECT_EQ(QFileInfo(path).size(), 0);
}

struct FaultCase {
    const char *name;
    int op; // 0 the write, 1 the sync
    // Used only when shortWrite is false.
    int err;
    bool shortWrite;
    int number;
};

// ReportFile already derives from Test, so the parameter comes in through the interface class;
// TestWithParam would add a second Test base.
class ReportFileFaults : public ReportFile, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ReportFileFaults, LeaveThePreviousReportAndNoTemporaryFile)
{
    putFile(path, "old report\r\n");
    // Declared outside the block so that it outlives the fault object, whose life ends before the
    // folder is read back.
    OrvoError e;
    {
        FileFaults faults;
        if (GetParam().shortWrite)
            faults.shortAt(GetParam().op, 3);
        else
            faults.failAt(GetParam().op, GetParam().err);
        e = writeReportFile(path, {QStringLiteral("new report")}, QStringLiteral("GenerateReport"));
    }
    EXPECT_EQ(e.number, GetParam().number);
    EXPECT_EQ(e.source, QStringLiteral("GenerateReport"));
    EXPECT_EQ(fileBytes(path), QByteArray("old report\r\n"));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("Hub7_A1s.txt")});
}

// A short write carries no errno yet must report the same 61 as a full disk. EIO gives 57 whether
// the write or the sync fails.
INSTANTIATE_TEST_SUITE_P(Cases, ReportFileFaults,
                         ::testing::Values(FaultCase{"DiskFullOnWrite", 0, ENOSPC, false, 61},
                                           FaultCase{"ShortWrite", 0, 0, true, 61},
                                           FaultCase{"IoErrorOnWrite", 0, EIO, false, 57},
                                           FaultCase{"IoErrorOnSync", 1, EIO, false, 57}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ReportFile, AFolderAtTheNameFailsEvenForRoot)
{
    // Permission bits would not stop root, but a plain file cannot be renamed over a folder by any
    // user.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Hub7_A1s.txt")));
    const OrvoError e = writeReportFile(path, {QStringLiteral("x")}, QStringLiteral("GenerateReport"));
    EXPECT_EQ(e.number, ErrNo::PathFileAccess);
    EXPECT_TRUE(QFileInfo(path).isDir());
    EXPECT_EQ(entries(), QStringList{QStringLiteral("Hub7_A1s.txt")});
}

TEST_F(ReportFile, ALinkAtTheNameIsReplacedNotFollowed)
{
    const QString victim = dir.filePath(QStringLiteral("victim"));
    putFile(victim, "keep");
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(path).constData()), 0);
    ASSERT_FALSE(writeReportFile(path, {QStringLiteral("report")}, QStringLiteral("GenerateReport")));
    // Opening the path for writing would have gone through the link and changed this file.
    EXPECT_EQ(fileBytes(victim), QByteArray("keep"));
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(fileBytes(path), QByteArray("report\r\n"));
}

TEST_F(ReportFile, APipeAtTheNameIsReplacedWithoutWaiting)
{
    // Opening a pipe for writing normally blocks until a reader appears, so a writer that opened
    // this name would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    ASSERT_FALSE(writeReportFile(path, {QStringLiteral("report")}, QStringLiteral("GenerateReport")));
    EXPECT_TRUE(QFileInfo(path).isFile());
    EXPECT_EQ(fileBytes(path), QByteArray("report\r\n"));
}

TEST_F(ReportFile, AMissingFolderIsReportedAndNothingIsMade)
{
    const QString inside = dir.filePath(QStringLiteral("gone/Hub7_config.txt"));
    const OrvoError e = writeReportFile(inside, {QStringLiteral("x")}, QStringLiteral("GenerateReport"));
    EXPECT_TRUE(e.isError());
    // Neither the folder "gone" nor a temporary file may appear.
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(ReportFile, ANameTooLongIsABadFileName)
{
    // The name has 305 characters, above the 255-byte limit usual for one path component.
    const QString longName = dir.filePath(QString(300, QLatin1Char('a')) + QStringLiteral("t.txt"));
    const OrvoError e = writeReportFile(longName, {QStringLiteral("x")}, QStringLiteral("GenerateReport"));
    EXPECT_EQ(e.number, ErrNo::BadFileName);
    EXPECT_TRUE(entries().isEmpty());
}

} // namespace
