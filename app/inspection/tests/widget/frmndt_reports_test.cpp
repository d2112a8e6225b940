// The text reports the main window writes: after each stored test when the project asks for
// them, from the store-spectrum button, and through the setup windows' writer with its launcher.
#include "frmndt_graphs.h"
#include "launcher_fake.h"
#include "ndt_fixture.h"
#include "setupwindows.h"
#include "textsfit.h"

#include <QLineEdit>
#include <QPushButton>

namespace
{

// Reads the reports back from the project folder. A report's name is the project stem, the serial
// number and a letter for its kind, so serial G1 gives ndt_G1s.txt for the spectrum and
// ndt_G1t.txt for the time data.
class ReportsTest : public NdtTest
{
  protected:
    QString report(const QString &serial, const char *kind) const
    {
        return stem() + QLatin1Char('_') + serial + QLatin1String(kind) + QStringLiteral(".txt");
    }
    // The report's lines without their CR LF.
    static QStringList lines(const QString &path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QByteArray b = f.readAll();
        // A format error comes back as a single marker line, so the size check that follows in a
        // test fails and prints no misleading row.
        if (!b.endsWith("\r\n"))
            return {QStringLiteral("<no CR LF at the end>")};
        QList<QByteArray> parts = b.split('\n');
        // "a\r\nb\r\n" splits into "a\r", "b\r" and an empty piece; the last is dropped here and
        // the CR is checked and cut below.
        parts.removeLast();
        QStringList out;
        for (const QByteArray &l : parts) {
            if (!l.endsWith('\r'))
                return {QStringLiteral("<a line without CR>")};
            out << QString::fromLatin1(l.chopped(1));
        }
        return out;
    }
    static QString firstColumn(const QString &line) { return line.section(QLatin1Char('\t'), 0, 0); }
    // Files beside the project that are no project files.
    QStringList reportFiles() const
    {
        // The underscore in the pattern keeps ndt.ndt itself out. Directories are listed too, so a
        // folder created by mistake would also show up.
        QStringList out =
            QDir(folder()).entryList({QStringLiteral("ndt_*")}, QDir::AllEntries | QDir::System | QDir::Hidden);
        out.sort();
        return out;
    }
};

// An overloaded test is kept out of the history but still gets both reports, so the four files
// stand beside one stored test.
TEST_F(ReportsTest, BothAutomaticReportsFollowAStoredAndAnOverloadedTest)
{
    writeProject(1, [](AppState &s) {
        s.Project.Prefs.StoreSpectra = 1;
        s.Project.Prefs.StoreTimeData = 1;
    });
    start();
    w->serialNo->setText(QStringLiteral("G1"));
    runHits({Part::Good});
    w->serialNo->setText(QStringLiteral("O1"));
    runHits({Part::Overload});
    EXPECT_EQ(storedHeader().HistoryIndex, 1); // the overloaded test is not stored
    EXPECT_EQ(reportFiles(), (QStringList{QStringLiteral("ndt_G1s.txt"), QStringLiteral("ndt_G1t.txt"),
                                          QStringLiteral("ndt_O1s.txt"), QStringLiteral("ndt_O1t.txt")}));

    // The plotted spectrum sits lines below the 20 Hz high-pass on its line; the report
    // gives every row its own frequency.
    ASSERT_GE(state.FreqAxis.size(), 3u);
    // 18.75 is the third line of 6.25 Hz. A report that took its first column from the plotted
    // axis would start there instead of at 6.2500.
    EXPECT_EQ(state.FreqAxis[0], 18.75f);
    const QStringList s = lines(report(QStringLiteral("G1"), "s"));
    // Header 0 to 8, status 9 to 17, table heading 18 to 20, then the rows from index 21. With
    // 3200 rows of 6.25 Hz the last one is 20000 Hz.
    ASSERT_EQ(s.size(), 9 + 9 + 3 + 3200); // header, status with four windows, table
    EXPECT_EQ(s[6], QStringLiteral("Serial Number:    G1"));
    EXPECT_EQ(s[9], QStringLiteral("Test Status:\tPASS"));
    EXPECT_EQ(s[18], QStringLiteral("Spectrum - Inspection Mode"));
    EXPECT_EQ(s[19], QStringLiteral("(Hz)\t") + state.Project.Channels.ChanName(1).trimmed() + QLatin1Char('\t') +
                         state.Project.Channels.ChanName(2).trimmed());
    EXPECT_EQ(firstColumn(s[21]), QStringLiteral("6.2500"));
    EXPECT_EQ(firstColumn(s[22]), QStringLiteral("12.500"));
    EXPECT_EQ(firstColumn(s[23]), QStringLiteral("18.750"));
    EXPECT_EQ(firstColumn(s.last()), QStringLiteral("20000."));
    const QStringList t = lines(report(QStringLiteral("O1"), "t"));
    // The 8192 rows end at 0.16 s, so one step is 0.16 / 8192, about 0.0000195 s, printed as
    // .00002.
    ASSERT_EQ(t.size(), 9 + 9 + 3 + 8192);
    EXPECT_EQ(t[6], QStringLiteral("Serial Number:    O1"));
    EXPECT_EQ(firstColumn(t[21]), QStringLiteral(".00002"));
    EXPECT_EQ(firstColumn(t.last()), QStringLiteral(".16000"));
}

// The slash turns the name into a file 12s.txt in a folder ndt_AB, which does not exist, so
// writing fails with 52. The run stops without a second click, but the test is already in the
// history under its full serial number.
TEST_F(ReportsTest, ASerialNumberWithASlashEndsTheRunAfterTheTestIsStored)
{
    writeProject(1, [](AppState &s) { s.Project.Prefs.StoreSpectra = 1; });
    start();
    w->serialNo->setText(QStringLiteral("AB/12"));
    w->cwbACQ_Click();
    deliver({Part::Good});
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->phase() == frmNDT::Phase::Off; }));
    EXPECT_EQ(storedHeader().HistoryIndex, 1);
    EXPECT_EQ(storedSlot(1).Info.SerialNumber, QStringLiteral("AB/12"));
    ASSERT_FALSE(msgs.texts().isEmpty());
    EXPECT_TRUE(msgs.texts().last().endsWith(QStringLiteral("(GenerateReport)   Err No. = 52")))
        << msgs.texts().last().toStdString();
    EXPECT_TRUE(reportFiles().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder() + QStringLiteral("/ndt_AB")));
}

TEST_F(ReportsTest, AtUserLevelOneWithNothingPlottedTheFirstColumnIsStillTheLines)
{
    writeProject(1, [](AppState &s) {
        s.ProjectHeader.LastUserLevel = 1;
        s.ProjectHeader.StartupLevel = 1;
    });
    start();
    ASSERT_EQ(state.UserLevel, 1);
    state.FreqAxis.clear(); // nothing plotted, nothing sized
    state.TimeAxis.clear();
    state.TestResult.Info.SerialNumber = QStringLiteral("L1");
    // The first argument picks the report: 1 is the time data, 2 the spectrum, 3 the
    // configuration. The second says whether the launcher opens it.
    ASSERT_EQ(w->reports().GenerateReport(2, 0), 0);
    ASSERT_EQ(w->reports().GenerateReport(1, 0), 0);
    const QStringList s = lines(report(QStringLiteral("L1"), "s"));
    ASSERT_GT(s.size(), 3200);
    // Counted back from the end, so the check does not depend on how many status lines stand above
    // the table at this user level.
    EXPECT_EQ(firstColumn(s[s.size() - 3200]), QStringLiteral("6.2500"));
    EXPECT_EQ(firstColumn(s.last()), QStringLiteral("20000."));
    const QStringList t = lines(report(QStringLiteral("L1"), "t"));
    ASSERT_GT(t.size(), 8192);
    EXPECT_EQ(firstColumn(t[t.size() - 8192]), QStringLiteral(".00002"));
}

// The window given the setup windows: their writer, with the launcher main.cpp hands them.
class ReportsThroughSetupWindows : public ReportsTest
{
  protected:
    void SetUp() override
    {
        ReportsTest::SetUp();
        windows = std::make_unique<SetupWindows>(state);
        windows->setLauncher(&launcher);
        // Both hooks run later, during start(). The window gets the setup windows through its
        // dependencies, and the setup windows get the window before the project loads, so each
        // knows the other in time.
        adjustDeps = [this](frmNDT::Deps &d) { d.windows = windows.get(); };
        beforeLoad = [this](RecordingNdt &ndt) { windows->setMainWindow(&ndt); };
    }
    void TearDown() override
    {
        // The base goes first because the main window was given a plain pointer to the setup
        // windows, which must stay valid during its teardown.
        ReportsTest::TearDown();
        windows.reset();
    }
    void startWithWindows()
    {
        writeProject(1);
        start();
    }

    // Declared before `windows`, so it is destroyed after the object that holds its address.
    DocumentRecorder launcher;
    std::unique_ptr<SetupWindows> windows;
};

TEST_F(ReportsThroughSetupWindows, OpeningHandsThePathUnsplitAndNothingElse)
{
    startWithWindows();
    // The same object, not merely an equal one: the main window uses the setup windows' writer
    // and, with it, their launcher.
    EXPECT_EQ(&w->reports(), &windows->reports());
    // Blanks, quotes and a semicolon would break a path that was put together as a command line.
    // It has to arrive whole, with an empty argument list.
    state.TestResult.Info.SerialNumber = QStringLiteral("A \"B\" 'c'; x");
    ASSERT_EQ(w->reports().GenerateReport(1, 0), 0);
    EXPECT_TRUE(launcher.calls.empty());
    ASSERT_EQ(w->reports().GenerateReport(2, 1), 0);
    ASSERT_EQ(w->reports().GenerateReport(3, 1), 0);
    ASSERT_EQ(launcher.calls.size(), 2u);
    EXPECT_EQ(launcher.calls[0].file, report(QStringLiteral("A \"B\" 'c'; x"), "s"));
    EXPECT_TRUE(launcher.calls[0].arguments.isEmpty());
    EXPECT_EQ(launcher.calls[1].file, stem() + QStringLiteral("_config.txt"));
    EXPECT_TRUE(launcher.calls[1].arguments.isEmpty());
    // The save dialog starts from the last report's name.
    EXPECT_EQ(w->saveDialogFileName(), stem() + QStringLiteral("_config.txt"));

    launcher.answer = false;
    // The old file is removed so that its presence afterwards proves this call wrote it. A
    // launcher that fails gives 53, but the report stays on disk.
    QFile::remove(stem() + QStringLiteral("_config.txt"));
    EXPECT_EQ(w->reports().GenerateReport(3, 1), 53);
    EXPECT_TRUE(QFileInfo(stem() + QStringLiteral("_config.txt")).isFile());
}

TEST_F(ReportsThroughSetupWindows, ReportMenuItemsWriteAndOpenTheirReports)
{
    startWithWindows();
    state.TestResult.Info.SerialNumber = QStringLiteral("M5");
    w->mnuReport_Click(3);
    w->mnuReport_Click(4);
    w->mnuReport_Click(6);
    EXPECT_TRUE(msgs.texts().isEmpty()) << msgs.texts().join(QLatin1Char('|')).toStdString();
    ASSERT_EQ(launcher.calls.size(), 3u);
    EXPECT_EQ(launcher.calls[0].file, report(QStringLiteral("M5"), "s"));
    EXPECT_EQ(launcher.calls[1].file, report(QStringLiteral("M5"), "t"));
    EXPECT_EQ(launcher.calls[2].file, stem() + QStringLiteral("_config.txt"));
    EXPECT_EQ(reportFiles(), (QStringList{QStringLiteral("ndt_M5s.txt"), QStringLiteral("ndt_M5t.txt"),
                                          QStringLiteral("ndt_config.txt")}));

    // A failure reaches the operator as the menu reports it; nothing is opened.
    state.TestResult.Info.SerialNumber = QStringLiteral("../M6");
    // The name becomes "ndt_../M6s.txt". Its folder part is "ndt_..", not the parent folder, and
    // does not exist, so the result is 52 and the launcher is not called.
    w->mnuReport_Click(3);
    ASSERT_EQ(msgs.texts().size(), 1);
    EXPECT_EQ(msgs.texts()[0], QStringLiteral("Error from Report Window:  52"));
    EXPECT_EQ(launcher.calls.size(), 3u);
}

TEST_F(ReportsThroughSetupWindows, TheStoreSpectrumButtonWritesTheReportAtOnce)
{
    startWithWindows();
    state.TestResult.Info.SerialNumber = QStringLiteral("B7");
    NdtGraphs &g = *w->findChild<NdtGraphs *>();
    // Does two things: it writes the spectrum report of the current result without opening it, and
    // it turns on StoreSpectra, which makes the stored test below leave its own report.
    g.cmdStoreSpec_Click();
    EXPECT_EQ(state.Project.Prefs.StoreSpectra, 1);
    EXPECT_EQ(reportFiles(), QStringList{QStringLiteral("ndt_B7s.txt")});
    EXPECT_TRUE(launcher.calls.empty());
    EXPECT_TRUE(msgs.texts().isEmpty());

    // Then every stored test leaves its spectrum report.
    w->serialNo->setText(QStringLiteral("C8"));
    runHits({Part::Good});
    EXPECT_TRUE(reportFiles().contains(QStringLiteral("ndt_C8s.txt")));
    w->showNormal();
    w->resize(1280, 800);
    QApplication::processEvents();
    expectTextsFit(*w, QStringLiteral("mainwindow-store-spectrum-on.png"));
}

} // namespace
