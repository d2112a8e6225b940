// Start-up, the first start's password, results and counters, timers and the repaint-only
// yield of the main window.
#include "ndt_fixture.h"

#include "frmpasschange.h"
#include "inifile.h"
#include "templatefile.h"
#include "version.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace
{

// Answers the modal password window with `password` each time it appears; counts them.
struct PasswordAnswerer {
    QString password;
    // Counts the windows answered, not the timer ticks.
    int shown = 0;
    QTimer timer;
    explicit PasswordAnswerer(QString pw) : password(std::move(pw))
    {
        timer.setInterval(10);
        // The modal window holds up start() in its own event loop, where timers still run; that
        // lets this handler type the password while the test is waiting.
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto *dlg = qobject_cast<frmPassChange *>(QApplication::activeModalWidget());
            // Ticks that find no visible password window, or one already answered, do nothing. The
            // mark sits on the dialog itself, so a new window is answered again.
            if (!dlg || !dlg->isVisible() || dlg->property("answered").toBool())
                return;
            // Marked before the keys are sent, so a tick that arrives during the save cannot
            // answer the same window twice.
            dlg->setProperty("answered", true);
            ++shown;
            QTest::keyClicks(dlg->txtChangePswd(), password);
            dlg->cmdSave()->click();
        });
        timer.start();
    }
};

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST_F(NdtTest, FirstStartInAnEmptyFolderCreatesTheProjectAndAsksOnceForAPassword)
{
    // Has to exist before start(), which does not return until the password window has been
    // answered.
    PasswordAnswerer answer(QStringLiteral("Line7"));
    start();
    EXPECT_EQ(answer.shown, 1);

    // The project file has a fixed size after the first start: 1024 + 5648 + 71 = 6743 bytes.
    EXPECT_EQ(QFileInfo(stem() + QStringLiteral(".ndt")).size(), 1024 + 5648 + 71);
    EXPECT_TRUE(QFile::exists(stem() + QStringLiteral(".n01")));
    EXPECT_TRUE(QFile::exists(stem() + QStringLiteral(".n02")));
    EXPECT_EQ(QFileInfo(folder() + QStringLiteral("/orvondt.dio")).size(), 4208);
    EXPECT_TRUE(QFile::exists(folder() + QStringLiteral("/Orvo-NDT.ini")));

    const TProjectHeader h = storedHeader();
    EXPECT_TRUE(h.Password(2).startsWith(QLatin1String(ManagerPassword::kPrefix)));
    // "Line7" was typed, yet "line7" is accepted: letter case does not count in the check.
    EXPECT_TRUE(ManagerPassword::verify(QStringLiteral("line7"), h.Password(2)));
    const QByteArray bytes = fileBytes(stem() + QStringLiteral(".ndt"));
    // Neither the typed form nor the upper-case form may stand readable in the file.
    EXPECT_FALSE(bytes.contains("LINE7"));
    EXPECT_FALSE(bytes.contains("Line7"));

    // The revision is padded to two digits, so revision 5 would show as 05.
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Orvo-NDT v.%1.%2.%3   %4")
                                    .arg(AppVersionMajor)
                                    .arg(AppVersionMinor)
                                    .arg(AppVersionRevision, 2, 10, QLatin1Char('0'))
                                    .arg(stem()));
    EXPECT_EQ(w->phase(), frmNDT::Phase::Off);
    EXPECT_TRUE(w->isVisible());
}

TEST_F(NdtTest, AnOlderClearTextPasswordIsHashedOnLoadAndWrittenWithTheNextHeaderSave)
{
    writeProject(1, [](AppState &s) { s.ProjectHeader.Password(2) = QStringLiteral("SECRET"); });
    start();
    // The load replaces the clear text in memory first; the file keeps the old bytes until a
    // header save.
    EXPECT_TRUE(state.ProjectHeader.Password(2).startsWith(QLatin1String(ManagerPassword::kPrefix)));
    EXPECT_TRUE(ManagerPassword::verify(QStringLiteral("secret"), state.ProjectHeader.Password(2)));
    w->cmdResetCounts_Click(); // saves the header
    EXPECT_FALSE(fileBytes(stem() + QStringLiteral(".ndt")).contains("SECRET"));
    EXPECT_TRUE(ManagerPassword::verify(QStringLiteral("SECRET"), storedHeader().Password(2)));
}

TEST_F(NdtTest, AnOutOfRangeUserLevelFailsClosedOnceAPasswordIsSet)
{
    writeProject(1, [](AppState &s) {
        // Neither 9 nor 0 is a usable level here, so the start falls back to level 1, where
        // editing the configuration is disabled.
        s.ProjectHeader.LastUserLevel = 9;
        s.ProjectHeader.StartupLevel = 0;
    });
    start();
    EXPECT_EQ(state.UserLevel, 1);
    EXPECT_TRUE(w->entryState(MainEntry::LevelOneFrame).visible);
    EXPECT_FALSE(w->entryState(MainEntry::EditConfiguration).enabled);
    EXPECT_TRUE(w->menus().isChecked({MenuArray::mnuUser, 1}));
}

TEST_F(NdtTest, StartupAcquisitionStartsAfterTheWindowIsShown)
{
    writeProject(1, [](AppState &s) { s.ProjectHeader.StartupAcq = 1; });
    bool shownAtArming = false;
    // Lets the DSP initialisation report 0, so the acquisition can get going during the start.
    dsp.results[QStringLiteral("Init32_8ch")] = {0};
    start();
    shownAtArming = w->isVisible();
    EXPECT_TRUE(shownAtArming);
    EXPECT_EQ(state.Acquiring, BoolYes);
    EXPECT_EQ(dsp.count(QStringLiteral("Init32_8ch")), 1); // armed once, by the load handler only
    // The same button stops the running acquisition before the fixture takes the window down.
    w->cwbACQ_Click();
}

TEST_F(NdtTest, CounterResetZeroesAndStoresTheCounts)
{
    writeProject(1, [](AppState &s) {
        s.ProjectHeader.PassCount = 1234567;
        s.ProjectHeader.FailCount = 3;
        // The sign carries the kind of run: -3 means three failures in a row and is shown as "3
        // Fail".
        s.ProjectHeader.CurrentRun = -3;
    });
    start();
    EXPECT_TRUE(
        w->lblSummary->text().startsWith(QStringLiteral("Pass: 1,234,567\r\nFail: 3\r\nCurr: 3 Fail\r\n")));
    w->cmdResetCounts->click();
    // Read back from the file, so the reset has to be stored at once, without waiting for the
    // window to close.
    const TProjectHeader h = storedHeader();
    EXPECT_EQ(h.PassCount, 0);
    EXPECT_EQ(h.FailCount, 0);
    EXPECT_EQ(h.CurrentRun, 0);
    EXPECT_GT(h.CountsSince, 0.0);
    // A run of zero is worded as "0 Fail". The text is compared up to the line after "Since:",
    // leaving the rest open.
    EXPECT_TRUE(w->lblSummary->text().startsWith(
        QStringLiteral("Pass: 0\r\nFail: 0\r\nCurr: 0 Fail\r\n\r\nSince: \r\n")));
}

TEST_F(NdtTest, CountResultKeepsTheCurrentRun)
{
    writeProject(1);
    start();
    struct Case {
        qint32 run;
        bool passed;
        qint32 expected;
    };
    // A result of the same kind lengthens the run, 4 passed to 5; the other kind starts a new one,
    // -3 to 1 and 2 to -1. From zero a failure gives -1.
    for (const Case c : {Case{-3, true, 1}, Case{2, false, -1}, Case{4, true, 5}, Case{0, false, -1}}) {
        state.ProjectHeader.CurrentRun = c.run;
        state.TestPassed = yesNo(c.passed);
        state.Overload = BoolNo;
        w->CountResult();
        EXPECT_EQ(state.ProjectHeader.CurrentRun, c.expected) << c.run << " " << c.passed;
        EXPECT_EQ(state.TestResult.Info.Passed, yesNo(c.passed));
    }
    // With an overload the result must not count at all, so the whole header is compared with this
    // copy.
    const TProjectHeader h = state.ProjectHeader;
    state.Overload = BoolYes;
    state.TestPassed = BoolNo;
    w->CountResult();
    EXPECT_EQ(state.ProjectHeader, h);
}

TEST_F(NdtTest, SerialButtonsAdvanceAndToggle)
{
    writeProject(1);
    start();
    struct Case {
        const char *before, *after;
    };
    // The digits at the end are counted up and lose their leading zeros: AB0099 becomes AB100. A
    // text without digits stays as it is. The long run of nines is beyond a signed 64-bit integer,
    // so the carry has to work at that length too.
    for (const Case c : {Case{"AB0099", "AB100"}, Case{"12", "13"}, Case{"A-7", "A-8"}, Case{"X", "X"},
                         Case{"", ""}, Case{"S99999999999999999999", "S100000000000000000000"}}) {
        w->serialNo->setText(QString::fromLatin1(c.before));
        w->cmdSNinc[1]->click();
        EXPECT_EQ(w->serialNo->text(), QString::fromLatin1(c.after));
        EXPECT_EQ(state.TestResult.Info.SerialNumber, QString::fromLatin1(c.after));
    }
    // Button 0 switches the automatic increment on and off and shows it in its colour, while
    // button 1 above counts up once.
    w->cmdSNinc[0]->click();
    EXPECT_TRUE(w->AutoIncrementSerial());
    EXPECT_EQ(frmNDT::widgetColour(w->cmdSNinc[0]), 0x00FF00);
    w->cmdSNinc[0]->click();
    EXPECT_FALSE(w->AutoIncrementSerial());
    EXPECT_EQ(frmNDT::widgetColour(w->cmdSNinc[0]), qint64(0x8000000F));
}

TEST_F(NdtTest, FailedWindowsBlinkAndEndInTheFailColour)
{
    writeProject(1, [](AppState &s) { s.Project.Acq.Flashes = 2; });
    start();
    w->cwbACQ_Click();
    deliver({Part::Bad});
    ASSERT_TRUE(settle());
    w->cwbACQ_Click();
    EXPECT_TRUE(w->timer2()->isActive());
    w->timer2()->stop(); // ticks by hand from here
    // Runs a blink already begun to its end, so that the count below starts from zero ticks; the
    // guard keeps a blink that never ends from hanging the test.
    for (int guard = 0; w->FlashTicks() != 0 && guard < 10; ++guard)
        w->Timer2_Timer(); // ends a blink the event loop may have begun
    ASSERT_EQ(w->statusCellColour(1, 1), 0x0000FF);
    std::vector<qint64> seen;
    // Two flashes make four changes, white and fail colour in turn, which brings the tick count
    // back to 0.
    for (int i = 0; i < 4; ++i) {
        w->Timer2_Timer();
        seen.push_back(w->statusCellColour(1, 1));
    }
    EXPECT_EQ(w->FlashTicks(), 0);
    // fail, white, fail, white, then the fail colour for good.
    EXPECT_EQ(seen, (std::vector<qint64>{0xFFFFFF, 0x0000FF, 0xFFFFFF, 0x0000FF}));
    EXPECT_EQ(w->statusCellColour(1, 2), 0x00FF00); // a passed window never blinks
    // The timer was stopped by hand above, so this shows that the handler does not start it again.
    EXPECT_FALSE(w->timer2()->isActive());
}

TEST_F(NdtTest, YieldRepaintsWithoutRunningTheEventLoop)
{
    writeProject(1);
    start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    // Lets paints still pending from the start-up go by before they are counted.
    QTest::qWait(20);
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                ++paints;
            // False passes the event on, so the label still paints itself.
            return false;
        }
    } counter;
    w->lblStatus->installEventFilter(&counter);
    bool timerRan = false;
    // A zero timer fires as soon as the event loop turns, so it betrays a yield that handles more
    // than painting.
    QTimer::singleShot(0, [&] { timerRan = true; });
    // The new text leaves the label in need of a repaint, which gives yieldToUi something to do.
    w->setStatusText(QStringLiteral("Waiting Trigger"));
    w->yieldToUi();
    EXPECT_GE(counter.paints, 1);
    EXPECT_FALSE(timerRan);
    QTest::qWait(5);
    EXPECT_TRUE(timerRan);
}

TEST_F(NdtTest, ClockShowsTheTimeOncePerSecond)
{
    writeProject(1);
    start();
    // Emptied first, so an update shows up as text.
    w->lblDateTime->clear();
    w->Timer1_Timer(); // less than a second since the last update
    EXPECT_TRUE(w->lblDateTime->text().isEmpty());
    QTest::qWait(1100);
    w->Timer1_Timer();
    // The lengths alone are compared, 20 characters, because the time itself changes from run to
    // run.
    EXPECT_EQ(w->lblDateTime->text().size(), QStringLiteral("19-Dec-2026 05:30:00").size());
    EXPECT_TRUE(w->timer1()->isActive());
}

TEST_F(NdtTest, StoredResultsSurviveAnotherStartWithTheirHistoryAndCounters)
{
    writeProject(1);
    start();
    w->serialNo->setText(QStringLiteral("P-1"));
    w->cwbACQ_Click();
    deliver({Part::Good, Part::Bad});
    ASSERT_TRUE(settle());
    w->cwbACQ_Click();
    w->close();
    w.reset();

    // A second, empty state makes sure that the values checked below come from the files. The
    // dependencies are filled in by hand because start() would use the fixture's own state.
    AppState again;
    frmNDT::Deps d;
    d.state = &again;
    d.dsp = &dsp;
    d.programFolder = folder();
    d.passPlayer = &passPlayer;
    d.failPlayer = &failPlayer;
    auto second = std::make_unique<RecordingNdt>(std::move(d));
    // Called directly, so the load runs without the fixture's hooks.
    second->Form_Load();
    EXPECT_EQ(again.ProjectPath, stem());
    EXPECT_EQ(again.ProjectHeader.PassCount, 1);
    EXPECT_EQ(again.ProjectHeader.FailCount, 1);
    // Two results were stored: the good part is in slot 1, and the bad one, being the later, comes
    // back as LastResult.
    EXPECT_EQ(again.ProjectHeader.HistoryIndex, 2);
    EXPECT_EQ(again.LastResult.Info.Passed, BoolNo);
    EXPECT_EQ(again.LastResult.Info.SerialNumber, QStringLiteral("P-1"));
    EXPECT_EQ(second->serialNo->text(), QStringLiteral("P-1"));
    EXPECT_TRUE(second->lblSummary->text().startsWith(QStringLiteral("Pass: 1\r\nFail: 1\r\n")));
    EXPECT_EQ(storedSlot(1).Info.Passed, BoolYes);
    second->close();
}

TEST_F(NdtTest, EndingAtTheCoresRequestSkipsTheShutdownAndItsSave)
{
    writeProject(1);
    int exitStatus = -1;
    // Takes the place of the real exit, which would end the test program; the status is just
    // noted.
    adjustDeps = [&](frmNDT::Deps &d) { d.exitProgram = [&](int st) { exitStatus = st; }; };
    start();
    w->cwbACQ_Click();
    // A count that exists in memory alone: a save during close() would carry 77 into the file,
    // while the stored header still has 0.
    state.ProjectHeader.PassCount = 77;
    w->endProgram(3);
    EXPECT_EQ(exitStatus, 3);
    EXPECT_TRUE(w->programEnding());
    // The timers have to be stopped by endProgram itself, since the window lives on for a while
    // after it.
    EXPECT_FALSE(w->cycleTimer()->isActive());
    EXPECT_FALSE(w->timer1()->isActive());
    w->close();
    EXPECT_EQ(storedHeader().PassCount, 0); // nothing saved
}
