// The production report window over project P.
#include "../quiet_windows.h"
#include "../report_fixture.h"

#include "dialogs_iface.h"
#include "frmreport.h"
#include "launcher.h"
#include "mainwindow_fake.h"
#include "rangeslide.h"
#include "reportutil.h"
#include "setupwindows.h"
#include "textsfit.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace
{

// Records the documents it is handed; opens nothing.
struct RecordingLauncher : DocumentLauncher {
    // The call is noted before the answer is given, so a refused launch still leaves its file and
    // arguments in the lists. The third argument is not kept.
    bool launch(const QString &file, const QStringList &arguments, const QString &) override
    {
        documents << file;
        argumentLists << arguments;
        return accept;
    }
    QStringList documents;
    QList<QStringList> argumentLists;
    // The answer launch gives; a test sets it to false before pressing OK to play a refusal.
    bool accept = true;
};

// Notes, with each message, whether the workbook was in place when it was shown.
struct WitnessMessages : FakeMessageService {
    QString watched;
    QList<bool> inPlace;
    // The disk is looked at before the message goes on to the fake, so inPlace holds one entry per
    // message, in order, with the state at the moment it came up rather than at the end of the
    // test.
    Answer message(Icon icon, Buttons buttons, const QString &title, const QString &text) override
    {
        inPlace << QFileInfo(watched).isFile();
        return FakeMessageService::message(icon, buttons, title, text);
    }
};

// Hands the whole content to a real xlsx writer and fails only at the last step. Its close returns
// PathFileAccess without reaching m_real, so the report code learns of the failure after all cells
// have been handed over.
class FailingAtClose : public WorkbookWriter
{
  public:
    OrvoError open(const QString &f, const QString &d) override { return m_real->open(f, d); }
    OrvoError columnWidth(int c, double w) override { return m_real->columnWidth(c, w); }
    OrvoError number(int r, int c, double v, CellStyle s) override { return m_real->number(r, c, v, s); }
    OrvoError text(int r, int c, const QString &t, CellStyle s) override { return m_real->text(r, c, t, s); }
    OrvoError blank(int r, int c, CellStyle s) override { return m_real->blank(r, c, s); }
    OrvoError close() override { return makeError(ErrNo::PathFileAccess, QStringLiteral("test")); }

  private:
    std::unique_ptr<WorkbookWriter> m_real = makeXlsxWorkbookWriter();
};

// Runs the real window through SetupWindows, with fakes around it for messages, main window and
// launcher. The tests act on the widgets and then read the outcome from the witness, the launcher,
// the shared state and the files. A test that needs a history calls storeP before open.
class ReportWindowTest : public ReportFixture
{
  protected:
    void SetUp() override
    {
        ReportFixture::SetUp();
        witness.watched = workbook();
        scope2 = std::make_unique<ScopedMessageService>(witness);
        state.FormBorderOffset = 300;
        windows = std::make_unique<SetupWindows>(state, noPicture);
        windows->setMainWindow(&window);
        windows->setLauncher(&launcher);
    }
    void TearDown() override
    {
        // The reverse of SetUp: the windows go first, while the message service and the state they
        // were built on still exist.
        windows.reset();
        scope2.reset();
        ReportFixture::TearDown();
    }

    // Uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
    // The result may therefore be null, and each caller has to assert on it before using it.
    frmReport *open()
    {
        EXPECT_EQ(windows->show(SetupWindow::frmReport, false), 0);
        frmReport *w = windows->reportWindow();
        EXPECT_NE(w, nullptr);
        if (w) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        }
        return w;
    }
    // Drags a handle of the slide to a value and lets it go there.
    static void drag(RangeSlide *slide, int index, double value)
    {
        // The y of the handle is kept, so the drag is purely sideways. Points are whole pixels, so
        // the value reached can differ slightly from the one asked for; tests compare a dragged
        // value with a tolerance.
        const QPoint from = slide->handleCentre(index);
        const QPoint to(slide->xOf(value), from.y());
        QTest::mousePress(slide, Qt::LeftButton, {}, from);
        QTest::mouseMove(slide, (from + to) / 2);
        QTest::mouseMove(slide, to);
        QTest::mouseRelease(slide, Qt::LeftButton, {}, to);
    }
    // Lets a closed window really go away. processEvents alone doesn't carry out deleteLater when
    // called outside an event loop, so the deferred deletes are sent explicitly. Don't use the
    // window pointer after this.
    void waitClosed()
    {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QStringList messages() const { return witness.texts(); }

    WitnessMessages witness;
    std::unique_ptr<ScopedMessageService> scope2;
    MainWindowFake window;
    RecordingLauncher launcher;
    NoPicture noPicture;
    std::unique_ptr<SetupWindows> windows;
};

TEST_F(ReportWindowTest, AnEmptyHistoryShowsTheMessageAndNoWindow)
{
    // No storeP here, so there is no history to report on. The refusal must come back as an error
    // code, leave no window registered and leave the project file closed.
    EXPECT_EQ(windows->show(SetupWindow::frmReport, false), ErrNo::ObjectUnloaded);
    EXPECT_EQ(messages(), QStringList{"No data has been stored.\nReport can not be generated."});
    EXPECT_EQ(witness.calls.value(0).title, QStringLiteral("Orvo-NDT"));
    EXPECT_FALSE(windows->isLoaded(SetupWindow::frmReport));
    EXPECT_EQ(windows->reportWindow(), nullptr);
    EXPECT_FALSE(state.ProjectFile.isOpen());
}

TEST_F(ReportWindowTest, TheWindowAsItOpens)
{
    storeP();
    // Both options start at the opposite of the defaults, so the checks below can only pass if
    // opening the window resets them.
    state.ReportSummaryOnly = BoolYes;
    state.ReportAsXls = 1;
    frmReport *w = open();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(windows->isLoaded(SetupWindow::frmReport));
    EXPECT_EQ(state.ReportSummaryOnly, BoolNo) << "every opening resets to detailed";
    EXPECT_EQ(state.ReportAsXls, 0) << "and text";
    EXPECT_EQ(w->windowTitle(), QStringLiteral("ORVO-NDT Production Report"));
    EXPECT_EQ(w->parentWidget(), nullptr) << "modeless, without owner";
    EXPECT_FALSE(w->testAttribute(Qt::WA_QuitOnClose)) << "it never keeps the program running alone";
    EXPECT_EQ(w->frameFormat->title(), QStringLiteral("Report Format"));
    EXPECT_EQ(w->Frame1->title(), QStringLiteral("Report Type"));
    EXPECT_EQ(w->frameReport->title(), QStringLiteral("History File Contents"));
    EXPECT_EQ(w->findChild<QRadioButton *>("optFormat0")->text(), QStringLiteral("TXT"));
    EXPECT_EQ(w->optFormat[0]->toolTip(), QStringLiteral("Report saved in Text Format"));
    EXPECT_EQ(w->findChild<QRadioButton *>("optFormat1")->text(), QStringLiteral("XLS"));
    EXPECT_EQ(w->optFormat[1]->toolTip(), QStringLiteral("Report saved in XLS format"));
    EXPECT_TRUE(w->optFormat[0]->isChecked());
    EXPECT_EQ(w->findChild<QRadioButton *>("optReport0")->text(), QStringLiteral("Summary"));
    EXPECT_EQ(w->findChild<QRadioButton *>("optReport1")->text(), QStringLiteral("Detailed"));
    EXPECT_TRUE(w->optReport[1]->isChecked());
    for (QPushButton *b : {w->cmdOK, w->cmdCancel}) {
        // Both flags matter: in a Qt dialog an auto-default button can take Enter even when it was
        // not made the default.
        EXPECT_FALSE(b->isDefault());
        EXPECT_FALSE(b->autoDefault());
    }
    EXPECT_EQ(w->cmdOK->text(), QStringLiteral("&OK"));
    EXPECT_EQ(w->cmdCancel->text(), QStringLiteral("&Cancel"));
    // The labels start at the first and last stored slots, matching the handles at 0 and 100.
    EXPECT_EQ(w->findChild<QLabel *>("startLabel")->text(), QStringLiteral("05-Mar-2007 14:07:09"));
    EXPECT_EQ(w->findChild<QLabel *>("endLabel")->text(), QStringLiteral("05-Mar-2007 14:09:11"));
    EXPECT_EQ(w->histSlide->value(1), 0.0);
    EXPECT_EQ(w->histSlide->value(2), 100.0);
    EXPECT_FALSE(w->progressPointer->isVisible());
    // QRect's bottom is the last row inside the button, hence the + 1; 8 pixels stay free below. A
    // button at y 200 and 25 high has bottom 224, which asks for a window height of 233.
    EXPECT_EQ(w->height(), w->cmdCancel->geometry().bottom() + 1 + 8);
    EXPECT_FALSE(state.ProjectFile.isOpen());
    expectTextsFit(*w, QStringLiteral("frmreport.png"));

    // A second request brings the open window to the front.
    EXPECT_EQ(windows->show(SetupWindow::frmReport, false), 0);
    // The same pointer shows that no second window was built.
    EXPECT_EQ(windows->reportWindow(), w);

    // The options reach the state at the click itself, before OK is pressed.
    w->optFormat[1]->click();
    w->optReport[0]->click();
    EXPECT_EQ(state.ReportAsXls, 1);
    EXPECT_EQ(state.ReportSummaryOnly, BoolYes);

    // The key goes to a button, yet the help call has to arrive at the main window.
    QTest::keyClick(w->cmdOK, Qt::Key_F1);
    EXPECT_TRUE(window.calls.contains(QStringLiteral("mnuHelp_Click(1)")));

    w->cmdCancel->click();
    waitClosed();
    EXPECT_FALSE(windows->isLoaded(SetupWindow::frmReport));
    EXPECT_EQ(leftovers(), QStringList{}) << "Cancel writes nothing";
    EXPECT_TRUE(launcher.documents.isEmpty());
}

TEST_F(ReportWindowTest, DraggingAHandleShowsItsSlot)
{
    storeP();
    frmReport *w = open();
    ASSERT_NE(w, nullptr);
    // The three slots are stamped 14:07:09, 14:08:10 and 14:09:11, so the middle of the slide has
    // to pick the second.
    drag(w->histSlide, 1, 50);
    EXPECT_EQ(w->startLabel->text(), QStringLiteral("05-Mar-2007 14:08:10")) << "50 % of three is slot 2";
    EXPECT_EQ(w->StartSlot, 2);
    EXPECT_NEAR(w->histSlide->value(1), 50.0, 1.0);
    EXPECT_TRUE(messages().isEmpty());

    // The end before the start: the message, and the end handle back to its default.
    drag(w->histSlide, 2, 10);
    // 10 lies before the start at 50, so the end returns to 100 and slot 3. The start keeps slot
    // 2, as the requested range in the report shows further down.
    EXPECT_EQ(messages(), QStringList{"The END must be greater than the START\nThe default value will be set."});
    EXPECT_EQ(w->histSlide->value(2), 100.0);
    EXPECT_EQ(w->EndSlot, 3);
    EXPECT_EQ(w->endLabel->text(), QStringLiteral("05-Mar-2007 14:09:11"));
    expectTextsFit(*w, QStringLiteral("frmreport_range.png"));

    w->cmdOK->click();
    waitClosed();
    const QStringList got = lines(textReport());
    // The full range gives 23 lines; leaving out slot 1 takes one away. This is an ASSERT because
    // got[3] is read next.
    ASSERT_EQ(got.size(), 22);
    EXPECT_EQ(got[3], QStringLiteral("Requested Range:  05-Mar-2007 14:08:10  -  05-Mar-2007 14:09:11"));
}

TEST_F(ReportWindowTest, OkWritesTheTextReportAndOpensIt)
{
    storeP();
    frmReport *w = open();
    ASSERT_NE(w, nullptr);
    w->cmdOK->click();
    waitClosed();
    EXPECT_EQ(launcher.documents, QStringList{textReport()});
    EXPECT_EQ(launcher.argumentLists.value(0), QStringList{});
    EXPECT_EQ(lines(textReport()).size(), 23);
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_FALSE(windows->isLoaded(SetupWindow::frmReport));
    EXPECT_FALSE(state.ProjectFile.isOpen());
    // The first pointer set must be the hourglass and the one left at the end the default, so the
    // pointer is also put back.
    EXPECT_TRUE(window.pointerHistory.size() >= 2 && window.pointerHistory.front() == kPointerHourglass &&
                window.pointer == kPointerDefault)
        << "the hourglass while writing";
}

TEST_F(ReportWindowTest, ALauncherThatRefusesIsReported)
{
    storeP();
    launcher.accept = false;
    frmReport *w = open();
    ASSERT_NE(w, nullptr);
    w->cmdOK->click();
    waitClosed();
    // The launcher is asked only once the text file is written, so its refusal is shown as error
    // 53 while the report stays on disk and the window still closes.
    EXPECT_EQ(messages(), QStringList{"Error:   53\nUnable to open the specified file.  OR \nUnable to access the "
                                      "application needed to create the file."});
    EXPECT_EQ(lines(textReport()).size(), 23) << "the written file stays";
    EXPECT_FALSE(windows->isLoaded(SetupWindow::frmReport));
}

TEST_F(ReportWindowTest, OkInXlsFormShowsSuccessOnceTheWorkbookIsInPlace)
{
    storeP();
    frmReport *w = open();
    ASSERT_NE(w, nullptr);
    w->optFormat[1]->click();
    w->cmdOK->click();
    waitClosed();
    // Exactly one message is expected, and the single true in inPlace proves the workbook was
    // already there when it appeared. Unlike the text report, a workbook is not handed to the
    // launcher.
    EXPECT_EQ(messages(), QStringList{"ORVO-NDT Report Created.  Filename:\n" + workbook()});
    EXPECT_EQ(witness.inPlace, QList<bool>{true});
    EXPECT_TRUE(launcher.documents.isEmpty());
    EXPECT_FALSE(windows->isLoaded(SetupWindow::frmReport));
}

TEST_F(ReportWindowTest, AFailedWorkbookShowsTheErrorAndNeverSuccess)
{
    storeP();
    frmReport *w = open();
    ASSERT_NE(w, nullptr);
    // The factory has to be replaced before OK, which is when the report is written. Comparing the
    // whole message list also proves that no success message follows the error.
    w->setWriterFactory([] { return std::make_unique<FailingAtClose>(); });
    w->optFormat[1]->click();
    w->cmdOK->click();
    waitClosed();
    EXPECT_EQ(messages(), QStringList{"Error:   75\nUnable to open the specified file.  OR \nUnable to access the "
                                      "application needed to create the file."});
    // Neither the workbook nor any partial file may remain after the failed close.
    EXPECT_FALSE(QFileInfo::exists(workbook()));
    EXPECT_EQ(leftovers(), QStringList{});
    EXPECT_FALSE(windows->isLoaded(SetupWindow::frmReport));
}

TEST_F(ReportWindowTest, AnotherProjectLoadedMeanwhileWritesNothing)
{
    storeP();
    // The hook stands in for loading another project by raising projectGeneration. It must run
    // after open: the window then belongs to the earlier generation, and OK has to refuse, write
    // nothing and close.
    window.onInitTProject = [this](bool) { ++state.projectGeneration; };
    frmReport *w = open();
    ASSERT_NE(w, nullptr);
    window.init_TProject(false);
    w->cmdOK->click();
    waitClosed();
    EXPECT_EQ(messages(), QStringList{"The project was changed while this window was open.\nNothing was stored."});
    EXPECT_EQ(leftovers(), QStringList{});
    EXPECT_TRUE(launcher.documents.isEmpty());
    EXPECT_FALSE(windows->isLoaded(SetupWindow::frmReport));
}

} // namespace
