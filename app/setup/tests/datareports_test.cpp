// The per-test text reports and the configuration listing: their lines, their names and the
// way GenerateReport writes them (whole or not at all, beside the project, opened on request).
#include "datareports.h"

#include "appstate.h"
#include "filelayer.h"
#include "launcher_fake.h"
#include "mainwindow_fake.h"
#include "projectfile.h"
#include "reportutil.h"
#include "startup.h"
#include "version.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

using namespace datareports;

namespace
{

// Gives a day count from 30 December 1899 with the time of day as a fraction of 86400 seconds. For
// 5 March 2007 14:07:09 that is 39146 whole days plus 50829 / 86400, about 39146.588.
double ole(int y, int m, int d, int hh, int mm, int ss)
{
    return double(QDate(1899, 12, 30).daysTo(QDate(y, m, d))) + ((hh * 60 + mm) * 60 + ss) / 86400.0;
}

QByteArray fileBytes(const QString &path)
{
    // The result of the read is dropped on purpose: a failed read shows up only when the caller
    // compares the bytes.
    QByteArray b;
    (void)FileLayer::readAll(path, &b, QString());
    return b;
}

void putFile(const QString &path, const QByteArray &bytes)
{
    // ASSERT needs a function that returns void, and it leaves only this helper. The calling test
    // runs on after a failure here, though it is marked as failed.
    ASSERT_FALSE(FileLayer::replaceFile(path, bytes, QString()));
}

// A report file's lines (CR LF taken off), with the date of line 3 masked.
QStringList fileLines(const QString &path)
{
    QByteArray b = fileBytes(path);
    QStringList out;
    qsizetype start = 0;
    // The loop stops once start reaches the size, so a file that ends in CR LF gives no extra
    // empty line: "a\r\nb\r\n" becomes two entries, not three.
    while (start < b.size()) {
        const qsizetype end = b.indexOf("\r\n", start);
        if (end < 0) {
            // A tail without CR LF is kept under a marker instead of being taken as a line, so a
            // comparison with the expected text fails visibly.
            out << QStringLiteral("<no CR LF>") + QString::fromLatin1(b.mid(start));
            break;
        }
        out << QString::fromLatin1(b.mid(start, end - start));
        start = end + 2;
    }
    // The label and its blanks take 18 characters ("Spectrum Data:" is 14, then 4 blanks), and
    // what follows is the moment of writing. Masking it lets whole lines be compared; the form of
    // the date is checked separately in SpectrumReportOfP.
    if (out.size() >= 3)
        out[2] = out[2].left(18) + QStringLiteral("<date>");
    return out;
}

// Project P, written through the project store and read back as a loaded project is:
// <tmp>/Hub7, channel 1 "Trigger 1", channel 2 "Response 2", windows (2, 1) and (2, 2) on,
// one stored test.
class ReportsTest : public ::testing::Test
{
  protected:
    // A fatal failure inside writeProject or load ends only that helper, but GoogleTest then skips
    // the test body, so no test runs on a half-made project.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        writeProject();
        load(state);
    }

    // The project path without an extension. The project file is this plus ".ndt", and the reports
    // add "_" and their own ending, so both lie in the same folder.
    QString stem() const { return dir.filePath(QStringLiteral("Hub7")); }

    void writeProject()
    {
        // A separate state does the writing, so that the fixture's state holds only what reading
        // the file gives back.
        AppState s;
        s.ProjectPath = stem();
        s.ProjectHeader.Initialized = 1;
        SetAllDefaults(s, fake);
        TProject &p = s.Project;
        p.Acq.CompanyName = QStringLiteral("Plant 7");
        p.Acq.PartNumber = QStringLiteral("P-100");
        // These two values fix the size of both tables. 8192 samples give 8192 / 2.56 = 3200
        // spectral lines, spaced 20000 / 3200 = 6.25 Hz, and the sampling rate is 2.56 * 20000 =
        // 51200 per second.
        p.Acq.BlockSize = 8192;
        p.Acq.AnalysisFreq = 20000.0;
        // Every channel is first set to "U", so that whatever types the defaults chose cannot add
        // columns or status blocks. Channels 1 and 2 then get their real types.
        for (int ch = 1; ch <= 8; ++ch)
            p.Channels.ChanType(ch) = QStringLiteral("U");
        p.Channels.ChanType(1) = QStringLiteral("T");
        p.Channels.ChanName(1) = QStringLiteral("Trigger 1");
        p.Channels.ChanType(2) = QStringLiteral("R");
        p.Channels.ChanName(2) = QStringLiteral("Response 2");
        // The whole window matrix is written, not just the two cells wanted, because the exact
        // line counts in the tests depend on no other window being on.
        for (int ch = 1; ch <= 8; ++ch)
            for (int k = 1; k <= 10; ++k)
                p.Prefs.LimitEnabled(ch, k) = ch == 2 && k <= 2 ? 1 : 0;
        // The project is saved before the result is filled in and appended, because the history
        // record goes into the project file that this save creates.
        ASSERT_EQ(SaveProject(s, 0), SaveResult::Written);
        TTestResult &r = s.TestResult;
        r.Info.TestTime = ole(2007, 3, 5, 14, 7, 9);
        r.Info.Passed = 1;
        r.Info.SerialNumber = QStringLiteral("A1");
        r.Info.Inspector = QStringLiteral("QA-1");
        // Position becomes the (Hz) column and Amplitude the last column of the status rows. Only
        // windows (2, 1) and (2, 2) need values, as the others are off and are not listed.
        r.Limits.Position(2, 1) = 1500.0f;
        r.Limits.Amplitude(2, 1) = 0.25f;
        r.Limits.LimitPass(2, 1) = 1;
        r.Limits.Position(2, 2) = 4500.0f;
        r.Limits.Amplitude(2, 2) = 0.5f;
        r.Limits.LimitPass(2, 2) = 1;
        ASSERT_FALSE(AppendHistoryRecord(s).isError());
    }

    void load(AppState &s)
    {
        s.ProjectPath = stem();
        // The header has to be read first, as it supplies the HistoryIndex that decides which
        // record is fetched. With an index of 0 no record is read and TestResult stays as it was.
        ASSERT_FALSE(ReadProjectHeader(s).isError());
        ASSERT_FALSE(ReadProjectSetup(s).isError());
        if (s.ProjectHeader.HistoryIndex > 0) {
            ASSERT_FALSE(ReadHistoryRecord(s, s.ProjectHeader.HistoryIndex, s.TestResult).isError());
        }
    }

    // Every file under the temporary folder, by its path below it.
    QStringList allFiles() const
    {
        QStringList out;
        // Hidden and system entries are included and subfolders are searched, so a temporary file
        // left behind by a failed write would show up in the comparison.
        QDirIterator it(dir.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            out << QDir(dir.path()).relativeFilePath(it.next());
        // The directory iterator promises no order, so the list is sorted before tests compare it
        // with a fixed one.
        out.sort();
        return out;
    }
    QStringList reportFiles() const
    {
        // With the project file taken out, the rest is what the report writer left. Tests compare
        // this whole list, which proves both that the report exists and that nothing else does.
        QStringList out = allFiles();
        out.removeAll(QStringLiteral("Hub7.ndt"));
        return out;
    }

    // Kind 1 is the time report, 2 the spectrum report and 3 the configuration listing. A non-zero
    // open also hands the finished file to the launcher.
    int generate(int kind, int open = 0) { return writer.GenerateReport(std::int16_t(kind), std::int16_t(open)); }

    // The order of these members matters. The writer is built from state, fake and launcher, so it
    // must be declared after them; the folder comes first and is therefore removed last.
    QTemporaryDir dir;
    MainWindowFake fake;
    AppState state;
    DocumentRecorder launcher;
    DataReports writer{state, fake, launcher};
};

// ---- the spectrum and time reports of P

TEST_F(ReportsTest, SpectrumReportOfP)
{
    state.Spectrum(1, 1) = 0.5f;
    state.Spectrum(1, 2) = 1.25f;
    state.Spectrum(3200, 2) = -0.001f;
    ASSERT_EQ(generate(2), 0);
    const QString path = stem() + QStringLiteral("_A1s.txt");
    EXPECT_EQ(fake.saveFileName, path);
    const QStringList lines = fileLines(path);
    // 16 lines of header and status block, 3 of title, column names and blank, then 3200 rows make
    // 3219.
    ASSERT_EQ(lines.size(), 3219);
    const QStringList head = {
        versionLine(AppVersionMajor, AppVersionMinor, AppVersionRevision),
        QStringLiteral("Project Path:     ") + stem(),
        QStringLiteral("Spectrum Data:    <date>"),
        QString(),
        QStringLiteral("Company Name:     Plant 7"),
        QStringLiteral("Part Number:      P-100"),
        QStringLiteral("Serial Number:    A1"),
        QStringLiteral("Inspector:        QA-1"),
        QString(),
        QStringLiteral("Test Status:\tPASS"),
        QString(),
        QStringLiteral("Channel:\tResponse 2"),
        QStringLiteral("Status\t(Hz)\tAmplitude"),
        QStringLiteral("Pass\t1500.0\t.25000"),
        QStringLiteral("Pass\t4500.0\t.50000"),
        QString(),
        QStringLiteral("Spectrum - Inspection Mode"),
        QStringLiteral("(Hz)\tTrigger 1\tResponse 2"),
        QString(),
        QStringLiteral("6.2500\t.50000\t1.2500"),
        QStringLiteral("12.500\t  0.00\t  0.00"),
        QStringLiteral("18.750\t  0.00\t  0.00"),
    };
    // Numbers keep five significant digits with the decimal point moving: 6.2500, 12.500, 20000.
    // with a bare point, and .50000 without a leading zero. A zero is written as "  0.00".
    EXPECT_EQ(lines.mid(0, head.size()), head);
    EXPECT_EQ(lines.last(), QStringLiteral("20000.\t  0.00\t-.00100"));
    // Rows start at index 19. Two tabs mean three columns: the frequency and one for each of the
    // two channels in use. Channels of type "U" get no column, and no row ends in a tab.
    for (qsizetype i = 19; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].count(QLatin1Char('\t')), 2) << i;
        ASSERT_FALSE(lines[i].endsWith(QLatin1Char('\t'))) << i;
    }
    // The date line is this moment in the date form.
    const QByteArray third = fileBytes(path).split('\n').at(2);
    // The bytes are split at LF only, so the CR is still at the end of the line and the pattern
    // has to include it.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Spectrum Data:    \\d\\d-[A-Z][a-z][a-z]-\\d{4} \\d\\d:\\d\\d:\\d\\d\r$"))
                    .match(QString::fromLatin1(third))
                    .hasMatch())
        << third.toStdString();
}

TEST_F(ReportsTest, TimeReportOfP)
{
    // The last sample lies at 8192 / 51200 = 0.16 s, written .16000. The first lies at 1 / 51200 =
    // 0.0000195 s, which rounds to .00002.
    state.TimeData(8192, 1) = 2.5f;
    ASSERT_EQ(generate(1), 0);
    const QStringList lines = fileLines(stem() + QStringLiteral("_A1t.txt"));
    // The same 16 and 3 leading lines as in the spectrum report, followed by 8192 rows, make 8211.
    ASSERT_EQ(lines.size(), 8211);
    EXPECT_EQ(lines[2], QStringLiteral("Time Waveform:    <date>"));
    EXPECT_EQ(lines[16], QStringLiteral("Time WaveForm - Inspection Mode"));
    EXPECT_EQ(lines[17], QStringLiteral("(Sec)\tTrigger 1\tResponse 2"));
    EXPECT_EQ(lines[19], QStringLiteral(".00002\t  0.00\t  0.00"));
    EXPECT_EQ(lines.last(), QStringLiteral(".16000\t2.5000\t  0.00"));
}

TEST_F(ReportsTest, TheFirstColumnIsComputedWhateverThePlotBuffersHold)
{
    // A plotted spectrum leaves lines below the high-pass on its line's frequency; a window
    // that never plotted leaves the buffers empty.
    for (const std::vector<float> &axis : {std::vector<float>(3200, 18.75f), std::vector<float>()}) {
        // Both axis buffers get the wrong content in the first pass and none in the second. The
        // first column must still come out as 6.2500, 12.500 and so on, so it can depend only on
        // the row number and the acquisition settings.
        state.FreqAxis = axis;
        state.TimeAxis = axis;
        QStringList s, t;
        ASSERT_FALSE(spectrumTable(state, &s));
        ASSERT_FALSE(timeTable(state, &t));
        ASSERT_EQ(s.size(), 3 + 3200);
        EXPECT_EQ(s[3].section(QLatin1Char('\t'), 0, 0), QStringLiteral("6.2500"));
        EXPECT_EQ(s[4].section(QLatin1Char('\t'), 0, 0), QStringLiteral("12.500"));
        EXPECT_EQ(s.last().section(QLatin1Char('\t'), 0, 0), QStringLiteral("20000."));
        ASSERT_EQ(t.size(), 3 + 8192);
        EXPECT_EQ(t[3].section(QLatin1Char('\t'), 0, 0), QStringLiteral(".00002"));
    }
}

TEST_F(ReportsTest, InvestigationModeHasNoStatusBlock)
{
    state.TestMode = 1;
    ASSERT_EQ(generate(2), 0);
    const QStringList lines = fileLines(stem() + QStringLiteral("_A1s.txt"));
    // The status block of P is seven lines long (result, blank, channel, headings, two windows,
    // blank), so 3219 - 7 = 3212 and the title moves up to index 9.
    ASSERT_EQ(lines.size(), 3212);
    EXPECT_EQ(lines[8], QString());
    EXPECT_EQ(lines[9], QStringLiteral("Spectrum - Investigation Mode"));
    EXPECT_TRUE(testStatusLines(state).isEmpty());
    // Another mode value gives no title line at all.
    state.TestMode = 2;
    QStringList t;
    ASSERT_FALSE(timeTable(state, &t));
    EXPECT_EQ(t[0], QStringLiteral("(Sec)\tTrigger 1\tResponse 2"));
}

TEST_F(ReportsTest, StatusBlockListsEveryResponseChannelAndOnlyItsEnabledWindows)
{
    state.TestResult.Info.Passed = 0;
    // Window (2, 2) alone is failed, which shows that each row takes its own flag while the first
    // line takes the overall result.
    state.TestResult.Limits.LimitPass(2, 2) = 0;
    state.Project.Channels.ChanType(4) = QStringLiteral("R");
    state.Project.Channels.ChanName(4) = QStringLiteral(" Resp 4 ");
    const QStringList expected = {
        QStringLiteral("Test Status:\tFAIL"),   QString(),
        QStringLiteral("Channel:\tResponse 2"), QStringLiteral("Status\t(Hz)\tAmplitude"),
        QStringLiteral("Pass\t1500.0\t.25000"), QStringLiteral("Fail\t4500.0\t.50000"),
        QStringLiteral("Channel:\t Resp 4 "),   QStringLiteral("Status\t(Hz)\tAmplitude"),
        QString(),
    };
    // Channel 4 has no window switched on, so its two heading lines stand without rows. Its name
    // keeps its blanks here, unlike in the table headings checked below.
    EXPECT_EQ(testStatusLines(state), expected);
    // The tables name the channels without the blanks around them.
    QStringList s;
    ASSERT_FALSE(spectrumTable(state, &s));
    EXPECT_EQ(s[1], QStringLiteral("(Hz)\tTrigger 1\tResponse 2\tResp 4"));
}

TEST_F(ReportsTest, ABlockSizeBeyondTheArraysIsASubscriptError)
{
    state.Project.Acq.BlockSize = 70000;
    QStringList t{QStringLiteral("kept")};
    // 9 is the error for a subscript out of range. The list passed in must come back unchanged, so
    // a caller never gets part of a table.
    EXPECT_EQ(timeTable(state, &t).number, 9);
    EXPECT_EQ(t, QStringList{QStringLiteral("kept")});
    state.Project.Acq.BlockSize = 0;
    ASSERT_FALSE(spectrumTable(state, &t));
    // A block size of 0 is no error: the table has its three heading lines and no rows. The
    // earlier entry is still there, because the table functions append to the list instead of
    // replacing it.
    EXPECT_EQ(t.size(), 1 + 3);
}

// ---- names

struct NameCase {
    const char *name;
    QString serial;
    int result;
    const char *file; // below <tmp>; null when nothing may be written
};

// GoogleTest finds this function by argument lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const NameCase &c, std::ostream *os)
{
    *os << c.name;
}

class ReportNames : public ReportsTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ReportNames, SerialNumberMakesTheName)
{
    state.TestResult.Info.SerialNumber = GetParam().serial;
    EXPECT_EQ(generate(1), GetParam().result);
    if (GetParam().file) {
        // The whole folder is compared, so a second file or one under another name fails the case
        // too.
        EXPECT_EQ(reportFiles(), QStringList{QString::fromUtf8(GetParam().file)});
        const QStringList lines = fileLines(dir.filePath(QString::fromUtf8(GetParam().file)));
        ASSERT_GT(lines.size(), 7);
        // The header line carries the serial number exactly as entered, blanks included, although
        // the file name has lost them.
        EXPECT_EQ(lines[6], QStringLiteral("Serial Number:    ") + GetParam().serial);
    } else {
        // Error 52, bad file name, has to come without leaving anything behind, not even a folder.
        EXPECT_TRUE(reportFiles().isEmpty()) << reportFiles().join(QLatin1Char(' ')).toStdString();
    }
}

// The serial number stands between "Hub7_" and "t.txt", so an empty one gives "Hub7_t.txt". Blanks
// around it are dropped but tabs are kept. A slash or a NUL refuses the whole report instead of
// being replaced, so "../x" cannot move the file to another folder.
INSTANTIATE_TEST_SUITE_P(Cases, ReportNames,
                         ::testing::Values(NameCase{"BlanksAround", QStringLiteral("  A17 "), 0, "Hub7_A17t.txt"},
                                           NameCase{"Empty", QString(), 0, "Hub7_t.txt"},
                                           NameCase{"Slash", QStringLiteral("AB/12"), 52, nullptr},
                                           NameCase{"ParentFolder", QStringLiteral("../x"), 52, nullptr},
                                           NameCase{"Nul", QStringLiteral("A") + QChar(0) + QStringLiteral("B"), 52,
                                                    nullptr},
                                           NameCase{"TabsStay", QStringLiteral("\tA\t"), 0, "Hub7_\tA\tt.txt"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ReportsTest, HeaderTextIsWindows1252)
{
    // The first special letter has a Windows-1252 code, 0xEB, and the second has none and becomes
    // "?". The file name is not converted and keeps both letters.
    state.TestResult.Info.SerialNumber = QStringLiteral("Zo\u00EB\u03A9");
    ASSERT_EQ(generate(2), 0);
    const QByteArray bytes = fileBytes(stem() + QStringLiteral("_Zo\u00EB\u03A9s.txt"));
    EXPECT_TRUE(bytes.contains("\r\nSerial Number:    Zo\xEB?\r\n")) << bytes.left(300).toStdString();
}

TEST_F(ReportsTest, ANameTooLongForTheFileSystemIsABadFileName)
{
    // 300 characters exceed the 255 that common file systems allow for one name. The failure is
    // reported as 52, the same number as for a forbidden character.
    state.TestResult.Info.SerialNumber = QString(300, QLatin1Char('Z'));
    EXPECT_EQ(generate(2), 52);
    EXPECT_TRUE(reportFiles().isEmpty());
}

TEST_F(ReportsTest, ConfigurationAndOtherKinds)
{
    state.TestResult.Info.SerialNumber = QStringLiteral("AB/12"); // no part of this name
    ASSERT_EQ(generate(3), 0);
    EXPECT_EQ(reportFiles(), QStringList{QStringLiteral("Hub7_config.txt")});
    EXPECT_EQ(fake.saveFileName, stem() + QStringLiteral("_config.txt"));
    // An unknown kind returns 5 before the save dialog's name is touched, and the request to open
    // leads to no launcher call.
    for (int kind : {0, 4, -1}) {
        fake.saveFileName = QStringLiteral("unchanged");
        EXPECT_EQ(generate(kind, 1), 5) << kind;
        EXPECT_EQ(fake.saveFileName, QStringLiteral("unchanged"));
    }
    EXPECT_EQ(reportFiles(), QStringList{QStringLiteral("Hub7_config.txt")});
    EXPECT_TRUE(launcher.calls.empty());
}

TEST_F(ReportsTest, TheNameIsReadBackFromTheSaveDialog)
{
    // The dialog's name is the one written.
    class Renaming : public MainWindowFake
    {
      public:
        // The report writer must ask the dialog for the name after proposing its own. Returning
        // something different here shows which of the two is used for the file.
        QString saveDialogFileName() const override { return saveFileName + QStringLiteral(".copy"); }
    } renaming;
    // The fixture's writer is bound to the plain fake, so this test needs a writer of its own on
    // the renaming window.
    DataReports w(state, renaming, launcher);
    ASSERT_EQ(w.GenerateReport(3, 0), 0);
    EXPECT_EQ(reportFiles(), QStringList{QStringLiteral("Hub7_config.txt.copy")});
}

// ---- opening

TEST_F(ReportsTest, OpeningHandsThePathAsOneDocument)
{
    // Quotes, blanks and a semicolon would be split or interpreted if the path ever went through a
    // command line. It must arrive as one file with an empty argument list.
    const QString folder = dir.filePath(QStringLiteral("a \"quoted\" folder; rm -rf x"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Only the path in memory changes, and that is enough to send the report to the new folder.
    state.ProjectPath = folder + QStringLiteral("/Hub 7");
    ASSERT_EQ(generate(2, 0), 0);
    EXPECT_TRUE(launcher.calls.empty());
    ASSERT_EQ(generate(2, 1), 0);
    ASSERT_EQ(launcher.calls.size(), 1u);
    EXPECT_EQ(launcher.calls[0].file, folder + QStringLiteral("/Hub 7_A1s.txt"));
    EXPECT_TRUE(launcher.calls[0].arguments.isEmpty());
}

TEST_F(ReportsTest, ALauncherThatRefusesIsFileNotFoundAndTheReportStays)
{
    launcher.answer = false;
    // The file is written before the launcher is asked, so a refusal gives 53 but does not take
    // the report back.
    EXPECT_EQ(generate(3, 1), 53);
    EXPECT_EQ(launcher.calls.size(), 1u);
    EXPECT_TRUE(QFileInfo(stem() + QStringLiteral("_config.txt")).isFile());
}

// ---- failures keep the previous report

TEST_F(ReportsTest, FailuresLeaveThePreviousReportByteForByte)
{
    const QString config = stem() + QStringLiteral("_config.txt");
    const QString spectrum = stem() + QStringLiteral("_A1s.txt");
    putFile(config, "previous config\r\n");
    putFile(spectrum, "previous spectrum\r\n");
    const QStringList before = allFiles();

    // Each damaged setting is put back before the next step, so that every error number comes from
    // one cause only.
    state.Project.Channels.FftWindow(2) = 7;
    EXPECT_EQ(generate(3), 9);
    state.Project.Channels.FftWindow(2) = 3;
    state.Project.Channels.Sensitivity(1) = 0;
    EXPECT_EQ(generate(3), 11);
    state.Project.Channels.Sensitivity(1) = 40;
    {
        // The object lives only in this block, so it is gone before the next fault is set up. A
        // full disk (ENOSPC) comes back as 61 and an I/O error (EIO) as 57.
        FileFaults faults;
        faults.failAt(0, ENOSPC);
        EXPECT_EQ(generate(2), 61);
    }
    {
        FileFaults faults;
        faults.failAt(1, EIO); // the sync
        EXPECT_EQ(generate(3, 1), 57);
    }
    EXPECT_TRUE(launcher.calls.empty());
    EXPECT_EQ(fileBytes(config), QByteArray("previous config\r\n"));
    EXPECT_EQ(fileBytes(spectrum), QByteArray("previous spectrum\r\n"));
    // The list was taken before the first failure. Equal lists show that no temporary file remains
    // from any of the four attempts.
    EXPECT_EQ(allFiles(), before);
}

TEST_F(ReportsTest, AFolderAtTheReportsNameFailsEvenAsRoot)
{
    // Permissions do not stop root, but a file cannot replace a folder that has something in it,
    // so this failure is the same for every user. It comes back as 75.
    ASSERT_TRUE(QDir().mkpath(stem() + QStringLiteral("_A1t.txt/inside")));
    EXPECT_EQ(generate(1), 75);
    EXPECT_EQ(reportFiles(), (QStringList{QStringLiteral("Hub7_A1t.txt"), QStringLiteral("Hub7_A1t.txt/inside")}));
}

// ---- the configuration listing

// The default project's listing, as the project store gives it back.
class ConfigListing : public ReportsTest
{
  protected:
    // Replaces the base class's SetUp, so project P is not written: no channel is renamed or
    // retyped and no test is stored. What is listed are the defaults after one trip through the
    // file.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        AppState s;
        s.ProjectPath = stem();
        s.ProjectHeader.Initialized = 1;
        SetAllDefaults(s, fake);
        ASSERT_EQ(SaveProject(s, 0), SaveResult::Written);
        load(state);
    }
    QStringList listing()
    {
        QStringList lines;
        const OrvoError e = configReport(state, &lines);
        // EXPECT is used because ASSERT cannot stand in a function that returns a value. After an
        // error the lines come back as they are.
        EXPECT_FALSE(e) << e.number;
        return lines;
    }
};

TEST_F(ConfigListing, DefaultProject)
{
    ASSERT_EQ(generate(3), 0);
    const QStringList lines = fileLines(stem() + QStringLiteral("_config.txt"));
    ASSERT_EQ(lines.size(), 90);
    EXPECT_EQ(lines[2], QStringLiteral("Configuration:    <date>"));
    EXPECT_EQ(lines.mid(3, 4), (QStringList{QString(), QStringLiteral("Company Name:     ") + state.Project.Acq.CompanyName,
                                            QStringLiteral("Part Number:      ") + state.Project.Acq.PartNumber, QString()}));
    // The first seven lines are version, path, date, blank, company, part number and blank. The
    // body is what follows, 83 of the 90 lines.
    const QStringList body = lines.mid(7);
    for (const QString &expected :
         {QStringLiteral("Analysis Rate: \t 20000 Hz"), QStringLiteral("Spectral Lines:\t 3200"),
          QStringLiteral("Averages:      \t 1"), QStringLiteral("EU / dB:       \tEU Amplitude"),
          QStringLiteral("Password:      \t"), QStringLiteral("Channel 1:\tTRIGGER"),
          QStringLiteral("\tFFT Window: \tExponential"), QStringLiteral("Channel  2:"),
          QStringLiteral("\tFreq Range:\t7000.0\t10000.\t(Hz)"), QStringLiteral("COM Port:   1"),
          QStringLiteral("Digital Output  0:\tNOT Enabled"), QStringLiteral("Digital Inputs:")})
        EXPECT_TRUE(body.contains(expected)) << expected.toStdString();
    // The number of blanks matters: "Channel 2:" with one blank heads the channel's settings,
    // while "Channel  2:" with two heads its limit windows.
    const qsizetype ch2 = body.indexOf(QStringLiteral("Channel 2:\tRESPONSE"));
    ASSERT_GE(ch2, 0);
    EXPECT_EQ(body[ch2 + 6], QStringLiteral("\tmV/EU:      \t25.000"));
    const qsizetype inputs = body.indexOf(QStringLiteral("Digital Inputs:"));
    // One line for each of the 16 input patterns, 0000 to 1111, and nothing after them.
    ASSERT_EQ(body.size() - inputs - 1, 16);
    EXPECT_EQ(body[inputs + 1], QStringLiteral("\t0000\tNOT Enabled\t"));
    EXPECT_EQ(body.last(), QStringLiteral("\t1111\tNOT Enabled\t"));
    // As many CR LF pairs as lines, so the last line is terminated as well.
    EXPECT_EQ(fileBytes(stem() + QStringLiteral("_config.txt")).count("\r\n"), 90);
}

TEST_F(ConfigListing, LegacyTriggerIsListedAsTrigger)
{
    state.Project.Channels.ChanType(1) = QStringLiteral("F");
    const QStringList lines = listing();
    const qsizetype at = lines.indexOf(QStringLiteral("Channel 1:\tTRIGGER"));
    ASSERT_GE(at, 0);
    // Type "F" must bring the trigger's own lines with it, not just the heading, and these follow
    // the blank line at offset 8.
    EXPECT_EQ(lines[at + 8], QString());
    EXPECT_TRUE(lines[at + 9].startsWith(QStringLiteral("\tTrigger (%FSV):   \t")));
    EXPECT_TRUE(lines[at + 10].startsWith(QStringLiteral("\tTrigger Delay (%):\t")));
}

TEST_F(ConfigListing, OutputsByType)
{
    // Outputs are counted from 1 in the arrays but from 0 in the listing, so DoActive(1) belongs
    // to "Digital Output  0".
    TAutomation &a = state.Project.Automation;
    state.Project.Channels.ChanType(3) = QStringLiteral("R");
    a.DoActive(1) = 1;
    a.DoNormal(1) = 1;
    a.DoPulse(1) = 0.5f;
    a.DoType(1) = 0;
    // The second index is the channel: 1 is listed as PASS and 0 as FAIL. Channel 3 was made a
    // response channel above so that both words appear, and trigger channel 1 is left out.
    a.DoMatrix(1, 2) = 1;
    a.DoMatrix(1, 3) = 0;
    a.DoActive(2) = 1;
    a.DoType(2) = 1;
    a.DoCount(2) = 5;
    a.DoActive(3) = 1;
    a.DoType(3) = 2;
    a.DoActive(4) = 0;
    const QStringList lines = listing();
    const qsizetype o0 = lines.indexOf(QStringLiteral("Digital Output  0:\tENABLED    "));
    ASSERT_GE(o0, 0);
    EXPECT_EQ(lines.mid(o0, 5), (QStringList{QStringLiteral("Digital Output  0:\tENABLED    "),
                                             QStringLiteral("\tState:      \tNormally Closed"),
                                             QStringLiteral("\tDO Time:    \t.50000 (sec)"),
                                             QStringLiteral("\tDO Type:    \tTest Status"),
                                             QStringLiteral("\tCh Status:  \t 2-PASS\t 3-FAIL\t")}));
    // Output 0 takes five lines and a blank, so output 1 starts at offset 6 and its fifth line,
    // the fail count, is at 10.
    EXPECT_EQ(lines[o0 + 10], QStringLiteral("\tFail Count: \t5"));
    const qsizetype o2 = lines.indexOf(QStringLiteral("Digital Output  2:\tENABLED    "));
    ASSERT_GE(o2, 0);
    EXPECT_EQ(lines[o2 + 3], QStringLiteral("\tDO Type:    \tAcquisition ON"));
    // Type 2 has no fifth line, so the blank follows the type directly. An output that is off has
    // one line and no details.
    EXPECT_EQ(lines.mid(o2 + 4, 2), (QStringList{QString(), QStringLiteral("Digital Output  3:\tNOT Enabled")}));
    EXPECT_EQ(lines[o2 + 6], QString());
}

TEST_F(ConfigListing, ChannelStatusLineStandsWithoutResponseChannels)
{
    for (int ch = 1; ch <= 4; ++ch)
        state.Project.Channels.ChanType(ch) = QStringLiteral("U");
    state.Project.Automation.DoActive(1) = 1;
    state.Project.Automation.DoType(1) = 0;
    // With no response channel to name, the label and its tab remain and nothing follows them.
    EXPECT_TRUE(listing().contains(QStringLiteral("\tCh Status:  \t")));
}

TEST_F(ConfigListing, PatternProjectsWithoutBlanksAround)
{
    // The index is the value of the input bits, so pattern 5 is listed as 0101. The first pattern
    // has index 0.
    state.DioSettings.PatternActive(5) = 1;
    state.DioSettings.PatternProject(5) = QStringLiteral("  /data/Hub 9  ");
    EXPECT_TRUE(listing().contains(QStringLiteral("\t0101\tENABLED    \t/data/Hub 9")));
}

TEST_F(ConfigListing, AResponseChannelWithoutWindowsHasItsHeadingOnly)
{
    for (int k = 1; k <= 10; ++k)
        state.Project.Prefs.LimitEnabled(2, k) = 0;
    const QStringList lines = listing();
    const qsizetype at = lines.indexOf(QStringLiteral("Channel  2:"));
    // The next check reads the line before the heading, so the index has to be at least 1.
    ASSERT_GE(at, 1);
    EXPECT_EQ(lines[at - 1], QString());
    EXPECT_EQ(lines[at + 1], QString());
    EXPECT_EQ(lines[at + 2], QStringLiteral("DIGITAL IO CONFIGURATION ------------ "));
}

struct BadIndexCase {
    const char *name;
    // Changes one loaded project so that the listing must fail with the given number.
    std::function<void(AppState &)> damage;
    int number;
};

class ConfigListingFailures : public ConfigListing, public ::testing::WithParamInterface<BadIndexCase> {};

TEST_P(ConfigListingFailures, ReturnTheirNumberAndWriteNothing)
{
    putFile(stem() + QStringLiteral("_config.txt"), "previous\r\n");
    GetParam().damage(state);
    QStringList lines{QStringLiteral("kept")};
    // The listing is first called directly, to see that the list is left alone, and then through
    // GenerateReport, to see that the old file stays and nothing is opened.
    EXPECT_EQ(configReport(state, &lines).number, GetParam().number);
    EXPECT_EQ(lines, QStringList{QStringLiteral("kept")});
    EXPECT_EQ(generate(3, 1), GetParam().number);
    EXPECT_EQ(fileBytes(stem() + QStringLiteral("_config.txt")), QByteArray("previous\r\n"));
    EXPECT_TRUE(launcher.calls.empty());
}

// Most cases put an index just outside its table of words, which gives 9; a sensitivity of 0 gives
// 11, division by zero. The last case damages pattern 15, the final line, so even a failure at the
// very end must leave no partial listing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigListingFailures,
    ::testing::Values(BadIndexCase{"FftWindow", [](AppState &s) { s.Project.Channels.FftWindow(2) = 7; }, 9},
                      BadIndexCase{"FftWindowNegative", [](AppState &s) { s.Project.Channels.FftWindow(1) = -1; }, 9},
                      BadIndexCase{"Sensitivity", [](AppState &s) { s.Project.Channels.Sensitivity(2) = 0; }, 11},
                      BadIndexCase{"OutputEnable", [](AppState &s) { s.Project.Automation.DoActive(2) = 2; }, 9},
                      BadIndexCase{"OutputState",
                                   [](AppState &s) {
                                       // The output has to be switched on first: one that is off
                                       // is listed in a single line, and its state, type and
                                       // channel matrix are not looked up.
                                       s.Project.Automation.DoActive(1) = 1;
                                       s.Project.Automation.DoNormal(1) = 2;
                                   },
                                   9},
                      BadIndexCase{"OutputType",
                                   [](AppState &s) {
                                       s.Project.Automation.DoActive(1) = 1;
                                       s.Project.Automation.DoType(1) = 3;
                                   },
                                   9},
                      BadIndexCase{"PassFail",
                                   [](AppState &s) {
                                       s.Project.Automation.DoActive(1) = 1;
                                       // Type 0 is the one that lists the channel matrix, so
                                       // without it the bad value for channel 2 would not be
                                       // reached.
                                       s.Project.Automation.DoType(1) = 0;
                                       s.Project.Automation.DoMatrix(1, 2) = 2;
                                   },
                                   9},
                      BadIndexCase{"PatternEnable", [](AppState &s) { s.DioSettings.PatternActive(15) = -1; }, 9}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ConfigListing, NeverListsThePassword)
{
    // Both passwords are set, so the empty field cannot be explained by there being none. The
    // label must still be there with nothing after its tab.
    state.ProjectHeader.Password(1) = QStringLiteral("SECRET1");
    state.ProjectHeader.Password(2) = QStringLiteral("SECRET2");
    ASSERT_EQ(generate(3), 0);
    const QByteArray bytes = fileBytes(stem() + QStringLiteral("_config.txt"));
    EXPECT_FALSE(bytes.contains("SECRET"));
    EXPECT_TRUE(bytes.contains("\r\nPassword:      \t\r\n"));
}

} // namespace
