// The relay outputs and the digital-I/O switch in the main window, with a pseudo-terminal
// as the serial module: real clicks on the switch and the relay buttons, the colours, the
// cycle's relay step, and screenshots of frameRelay for a reviewer.
#include "ndt_fixture.h"

#include "automation.h"
#include "diofile.h"
#include "frmndt_graphs.h"
#include "ptymodule.h"
#include "textsfit.h"
#include "tirosim.h"
#include "ui/frmdevsel.h"

#include <QDir>
#include <QProcess>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <fstream>

namespace
{

constexpr qint64 kGreen = 0x00FF00;

// Runs the main window against a pseudo-terminal. On the wire outputs count from zero: output r is
// addressed as r - 1, with SK making it active and RK returning it to normal. Expected strings
// such as "SK1\r" therefore mean output 2. The base SetUp comes first, and the machine file has to
// be in the project folder before digital I/O is used.
class RelaysTest : public NdtTest
{
  protected:
    void SetUp() override
    {
        NdtTest::SetUp();
        ASSERT_TRUE(pty.ok());
        pty.writeMachineFile(folder().toStdString());
    }

    // Outputs 1..4 normally open; output r of a type, in use, with a pulse length.
    static void openOutputs(AppState &s)
    {
        for (int r = 1; r <= 4; ++r)
            s.Project.Automation.DoNormal(r) = 0;
    }
    static void use(AppState &s, int r, qint16 type, float pulse = 0.3f)
    {
        s.Project.Automation.DoActive(r) = 1;
        s.Project.Automation.DoType(r) = type;
        s.Project.Automation.DoPulse(r) = pulse;
    }

    // Starts the window and waits for the start-up return to normal (on the module).
    void startAndSettle(bool onTheModule = true)
    {
        start();
        if (!onTheModule)
            return;
        // RK3 is output 4. Emptying the record afterwards lets later comparisons start with the
        // bytes the test itself causes.
        ASSERT_TRUE(pty.waitFor("RK3\r", 5000)) << pty.received();
        pty.take();
    }

    // A failed ASSERT leaves this helper but not the calling test, which goes on to its own
    // checks; the object name in the message tells which button was meant.
    void click(QWidget *b)
    {
        ASSERT_TRUE(b->isVisible() && b->isEnabled()) << b->objectName().toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }

    // The window and frameRelay (enlarged three times) in the test artifacts.
    void saveShots(const QString &name)
    {
        // A fixed size and one round of events lay the window out before it is measured and
        // grabbed, so the pictures do not depend on the window's earlier state.
        w->showNormal();
        w->resize(1280, 800);
        QCoreApplication::processEvents();
        expectTextsFit(*w, QStringLiteral("relays_") + name + QStringLiteral(".png"));
        const QImage f = w->cwbDIO->parentWidget()->grab().toImage();
        EXPECT_TRUE(f.scaled(f.size() * 3).save(QStringLiteral(ORVO_TEST_ARTIFACTS "/relays_frame_") + name +
                                                QStringLiteral(".png")));
    }

    PtyModule pty;
};

// Takes the switch through on, off, on with a failing port, and off again. State, button, colour,
// menu mark and message are checked separately because each has to follow the switch.
TEST_F(RelaysTest, TheSwitchTogglesDigitalIoItsMarkAndTheMessage)
{
    writeProject(1, openOutputs);
    startAndSettle();
    ASSERT_TRUE(w->cwbDIO->isVisible());
    EXPECT_FALSE(w->lblDIOmessage->isVisible()) << "hidden at start";
    const MenuItemRef mark{MenuArray::mnuControl, 2};

    click(w->cwbDIO);
    EXPECT_TRUE(state.DioOn);
    EXPECT_TRUE(w->cwbDIO->isChecked());
    EXPECT_EQ(w->cwbDIO->text(), QStringLiteral("DIO ON"));
    EXPECT_EQ(frmNDT::widgetColour(w->cwbDIO), kGreen);
    EXPECT_TRUE(w->menus().isChecked(mark));
    EXPECT_TRUE(pty.waitFor("TL1\rCE\rIE\r", 2000));

    click(w->cwbDIO);
    EXPECT_FALSE(state.DioOn);
    EXPECT_FALSE(w->cwbDIO->isChecked());
    EXPECT_EQ(w->cwbDIO->text(), QStringLiteral("DIO"));
    EXPECT_FALSE(w->menus().isChecked(mark));

    // A port error while switching on shows the message; the next switch hides it.
    std::ofstream(folder().toStdString() + "/machine.ini") << "[serial]\n";
    // machine.ini now has the section heading without any setting under it, and the temporary
    // stream was closed at the end of its statement, so the file is complete before the click.
    // Digital I/O counts as on even though the port failed.
    click(w->cwbDIO);
    EXPECT_TRUE(state.DioOn);
    EXPECT_TRUE(w->lblDIOmessage->isVisible());
    EXPECT_EQ(w->lblDIOmessage->text(), QStringLiteral("COM Error: 8002"));
    EXPECT_EQ(w->lblDIOmessage->textFormat(), Qt::PlainText);
    saveShots(QStringLiteral("error"));
    click(w->cwbDIO);
    EXPECT_FALSE(w->lblDIOmessage->isVisible());
}

// Output 2 is a pulsed output, output 3 an acquisition output, and outputs 1 and 4 are not put in
// use, so the three kinds of button behaviour are covered in one project.
TEST_F(RelaysTest, ARelayButtonPulsesItsOutputAndShowsItsState)
{
    writeProject(1, [](AppState &s) {
        openOutputs(s);
        use(s, 2, 0, 0.4f);
        use(s, 3, 2);
    });
    startAndSettle();
    for (int r = 1; r <= 4; ++r) {
        // Labels count from zero like the wire: cmdRelay[2] reads "Output Relay 1" and sends SK1.
        EXPECT_EQ(w->cmdRelay[r]->text(), QStringLiteral("Output Relay %1").arg(r - 1));
        EXPECT_FALSE(w->cmdRelay[r]->isEnabled()) << "disabled until digital I/O is on";
        EXPECT_EQ(w->relayButtonState(r), 0);
    }
    click(w->cwbDIO);
    ASSERT_TRUE(pty.waitFor("IE\r", 2000));
    pty.take();
    // Digital I/O being on is not enough: a button also needs its output in use, and output 1 was
    // given a resting state but not use().
    EXPECT_FALSE(w->cmdRelay[1]->isEnabled());
    EXPECT_TRUE(w->cmdRelay[2]->isEnabled());
    EXPECT_TRUE(w->cmdRelay[3]->isEnabled());

    // Icons have no useful equality of their own, so their rendered pixels are compared. This
    // picture has to be taken before the click.
    const QImage normal = w->cmdRelay[2]->icon().pixmap(16, 16).toImage();
    click(w->cmdRelay[2]);
    EXPECT_EQ(w->relayButtonState(2), 1);
    EXPECT_NE(w->cmdRelay[2]->icon().pixmap(16, 16).toImage(), normal) << "the closed contact";
    EXPECT_TRUE(pty.waitFor("SK1\r", 1000));
    saveShots(QStringLiteral("on"));
    ASSERT_TRUE(pty.waitFor("RK1\r", 3000));
    // The exact string shows one pulse and nothing for the other outputs; a repeated SK1 or a
    // stray byte would fail here.
    EXPECT_EQ(pty.take(), "SK1\rRK1\r");
    EXPECT_EQ(w->relayButtonState(2), 0);
    EXPECT_EQ(w->cmdRelay[2]->icon().pixmap(16, 16).toImage(), normal);

    click(w->cmdRelay[3]); // an acquisition output does not react
    // Silence cannot be waited for, so the test allows a short time for bytes to arrive and then
    // expects none.
    pty.settle(100);
    EXPECT_EQ(pty.take(), "");
}

TEST_F(RelaysTest, TheSwitchTakesItsFramesColourWhileOff)
{
    writeProject(1, [](AppState &s) { s.Project.Colors.PanelColor = 0x00C0E0F0; });
    start();
    NdtGraphs &g = *w->findChild<NdtGraphs *>();
    EXPECT_EQ(frmNDT::widgetColour(g.frameRelay), 0x00C0E0F0);
    EXPECT_EQ(frmNDT::widgetColour(w->cwbDIO), 0x00C0E0F0);
    w->automation().cwbDIO_Click();
    // The recolouring is run again after each toggle, since it is this call that must tell the two
    // states apart: panel colour while off, green while on.
    g.initBackGroundColors();
    EXPECT_EQ(frmNDT::widgetColour(w->cwbDIO), kGreen) << "keeps its green while on";
    w->automation().cwbDIO_Click();
    g.initBackGroundColors();
    EXPECT_EQ(frmNDT::widgetColour(w->cwbDIO), 0x00C0E0F0);
}

// Follows all the outputs through one acquisition: the return to normal at switch-on, the
// acquisition output going active, a pulse for a good part, one for a bad part, and the
// acquisition output going back.
TEST_F(RelaysTest, TheRelayStepPulsesOnPassAndFailAndAcquisitionOutputsFollow)
{
    writeProject(1, [](AppState &s) {
        openOutputs(s);
        use(s, 1, 0);
        use(s, 2, 0);
        use(s, 3, 2);
        // The matrix is indexed by output and channel; 1 selects the pass and 0 the fail. A good
        // part should thus give SK0, RK0 and a bad one SK1, RK1.
        s.Project.Automation.DoMatrix(1, 2) = 1; // output 1 on channel 2's pass
        s.Project.Automation.DoMatrix(2, 2) = 0; // output 2 on its fail
    });
    startAndSettle();
    click(w->cwbDIO);
    // Outputs of types 0 and 1 return to normal after a pulse length; type 2 follows at once.
    ASSERT_TRUE(pty.waitFor("RK1\r", 2000)) << pty.received();
    // Output 3 is of type 2, so its RK2 precedes the port's opening commands, while RK0 and RK1
    // come a pulse length later. Output 4 is not in use and sends nothing.
    EXPECT_EQ(pty.take(), "RK2\rTL1\rCE\rIE\rRK0\rRK1\r");

    w->cwbACQ_Click();
    ASSERT_TRUE(pty.waitFor("SK2\r", 2000)) << "the acquisition output goes active";
    pty.take();
    deliver({Part::Good});
    ASSERT_TRUE(settle());
    ASSERT_TRUE(pty.waitFor("RK0\r", 2000)) << pty.received();
    // Comparing the whole record also shows that output 2, set for the fail, stayed quiet on a
    // pass.
    EXPECT_EQ(pty.take(), "SK0\rRK0\r");
    EXPECT_EQ(state.ProjectHeader.PassCount, 1);

    deliver({Part::Bad});
    ASSERT_TRUE(settle());
    ASSERT_TRUE(pty.waitFor("RK1\r", 2000)) << pty.received();
    const std::string bad = pty.take();
    EXPECT_EQ(bad.substr(0, 4), "SK1\r");
    EXPECT_EQ(bad.find("SK0"), std::string::npos);
    EXPECT_EQ(state.ProjectHeader.FailCount, 1);

    w->cwbACQ_Click();
    // Stopping is not immediate; the event loop has to run until the phase is Off.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->phase() == frmNDT::Phase::Off; }, 5000));
    ASSERT_TRUE(pty.waitFor("RK2\r", 2000)) << "and back with acquisition off";
    EXPECT_EQ(w->relayButtonState(3), 0);
}

TEST_F(RelaysTest, ShutdownStopsThePulsesAndClosesThePort)
{
    writeProject(1, [](AppState &s) {
        openOutputs(s);
        // The long pulse keeps the timer running while the window closes. With a short one the
        // timer could have run out by itself and the last check would prove nothing.
        use(s, 1, 0, 2.0f);
    });
    startAndSettle();
    click(w->cwbDIO);
    click(w->cmdRelay[1]);
    ASSERT_TRUE(pty.waitFor("SK0\r", 1000));
    // Fetched before the close and used after it: closing the window must leave the object alive,
    // with its port and timers stopped.
    Automation *a = w->ownAutomation();
    ASSERT_TRUE(a);
    w->close();
    EXPECT_FALSE(a->MSComm1().isOpen());
    EXPECT_FALSE(a->relayTimer(1)->isActive());
}

} // namespace

// ---- automation end to end -------------------------------------------------------------------

namespace
{

// Adds input patterns that select a project. DioMode picks the transport: 0 is the serial module,
// 1 the input file, 2 the link. The order in a test matters: secondProject(), then writeProject()
// for the station, then assignPatterns(), and the window last.
class AutomationTest : public RelaysTest
{
  protected:
    // A second project beside the station's, and pattern n assigned to it (or to `path`).
    QString secondProject(qint32 transport)
    {
        // This writes over the station's own project and then copies it, so the caller has to
        // write the station's project again afterwards. The part number tells the two apart once
        // loaded.
        writeProject(1, [transport](AppState &s) {
            lineSwitch2(s, transport);
            s.Project.Acq.PartNumber = QStringLiteral("Second part");
        });
        const QString second = folder() + QStringLiteral("/second.ndt");
        // QFile::copy does not replace an existing file, so a second call in the same test would
        // fail here.
        EXPECT_TRUE(QFile::copy(stem() + QStringLiteral(".ndt"), second));
        return second;
    }
    void assignPatterns(const std::vector<std::pair<int, QString>> &patterns)
    {
        // Starts from a fresh state, so the written settings hold just the patterns given here.
        // The link titles mirror the ones the partner script is started with.
        AppState s;
        for (const auto &[n, path] : patterns) {
            s.DioSettings.PatternActive(n) = 1;
            s.DioSettings.PatternProject(n) = path;
        }
        s.DioSettings.LinkOwnTitle = QStringLiteral("Invisible Window 2");
        s.DioSettings.LinkPartnerTitle = QStringLiteral("Invisible Window 1");
        ASSERT_FALSE(WriteDioFile(s, dioFilePath(folder())).isError());
    }
    void writeInput(const QByteArray &bytes) const
    {
        // Truncating drops the previous pattern, and the file is closed when f goes out of scope,
        // so the bytes are written out by the time the helper returns.
        QFile f(folder() + QLatin1Char('/') + Automation::diFileName());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    static void lineSwitch2(AppState &s, qint32 transport)
    {
        // RelayModel 1 is line switch 2, the one that takes patterns; LineSwitch1PollsNothing sets
        // it back to 0.
        s.Project.Automation.RelayModel = 1;
        s.Project.Prefs.DioMode = transport;
    }
};

} // namespace

TEST_F(AutomationTest, OnTheFileTransportANewPatternLoadsItsProject)
{
    const QString second = secondProject(1);
    writeProject(1, [](AppState &s) { lineSwitch2(s, 1); });
    // Pattern 5 names a project that is not created, for the message at the end; pattern 4 stays
    // unassigned.
    assignPatterns({{3, second}, {5, folder() + QStringLiteral("/nothing.ndt")}});
    startAndSettle(false);
    w->automation().cwbDIO_Click();
    ASSERT_TRUE(state.DioOn);
    EXPECT_TRUE(w->lblDI->isVisible());

    // The input is accepted with a line end, as here, and without one, as in the later writes.
    // ProjectPath holds the path without ".ndt".
    writeInput("03\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.ProjectPath == folder() + QStringLiteral("/second"); }, 3000));
    EXPECT_TRUE(state.DioOn);
    EXPECT_TRUE(state.Acquiring);
    EXPECT_EQ(state.Project.Acq.PartNumber, QStringLiteral("Second part"));
    w->cwbACQ_Click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->phase() == frmNDT::Phase::Off; }, 5000));

    // The same pattern again loads nothing; an inactive one does nothing; a missing project
    // is named.
    const quint64 loads = state.projectGeneration;
    // The file still holds 03 while the polling goes on. The generation counter would show a
    // reload that leaves the path unchanged.
    QTest::qWait(700);
    EXPECT_EQ(state.projectGeneration, loads);
    writeInput("04");
    QTest::qWait(700);
    EXPECT_EQ(state.projectGeneration, loads);
    EXPECT_EQ(msgs.messageCount(), 0);
    writeInput("05");
    ASSERT_TRUE(QTest::qWaitFor([&] { return msgs.messageCount() == 1; }, 3000));
    // The message gives the pattern as four bits: 5 is 0101.
    EXPECT_TRUE(msgs.texts()[0].startsWith(QStringLiteral("Digital Input:  0101\r\nNDT Project:   ")));
    EXPECT_EQ(state.projectGeneration, loads);
}

TEST_F(AutomationTest, LineSwitch1PollsNothing)
{
    const QString second = secondProject(1);
    writeProject(1, [](AppState &s) {
        lineSwitch2(s, 1);
        // Set after lineSwitch2() so that it wins. Everything else matches the file transport
        // test, so the relay model alone explains why pattern 3 is ignored.
        s.Project.Automation.RelayModel = 0;
    });
    assignPatterns({{3, second}});
    startAndSettle(false);
    w->automation().cwbDIO_Click();
    EXPECT_FALSE(w->lblDI->isVisible());
    writeInput("03");
    QTest::qWait(800);
    EXPECT_EQ(state.ProjectPath, stem());
}

// The serial exchange has three steps: the module sends a notice, the program asks with PA, and
// the module answers with the pattern. The notice "05" is therefore not pattern 5; the project is
// chosen by the later answer "03".
TEST_F(AutomationTest, ASerialNoticeDuringAPassWaitsForItsEnd)
{
    const QString second = secondProject(0);
    writeProject(1, [](AppState &s) {
        lineSwitch2(s, 0);
        openOutputs(s);
        use(s, 1, 0);
        s.Project.Automation.DoMatrix(1, 2) = 1; // output 1 on channel 2's pass
    });
    assignPatterns({{3, second}});
    startAndSettle();
    click(w->cwbDIO);
    ASSERT_TRUE(pty.waitFor("RK0\r", 2000));
    pty.take();
    w->cwbACQ_Click();
    // The notice arrives while the pass is under way.
    onHit = [this](int) { pty.send("05\r"); };
    deliver({Part::Good});
    ASSERT_TRUE(pty.waitFor("PA\r", 5000)) << pty.received();
    const std::string before = pty.received();
    // The record was emptied before the run, so both positions belong to this pass. A missing SK0
    // makes find return npos, the largest value, and the comparison fails as it should.
    EXPECT_LT(before.find("SK0\r"), before.find("PA\r")) << "the pass's pulse goes out first: " << before;
    EXPECT_EQ(state.ProjectHeader.PassCount, 1) << "the pass completed";
    EXPECT_EQ(w->phase(), frmNDT::Phase::Off);
    pty.send("03\r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.ProjectPath == folder() + QStringLiteral("/second"); }, 3000));
    // The opening commands appear a second time because loading the second project sets the port
    // up again.
    EXPECT_TRUE(pty.waitFor("TL1\rCE\rIE\r", 2000)) << pty.received();
    EXPECT_TRUE(state.Acquiring);
    w->cwbACQ_Click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->phase() == frmNDT::Phase::Off; }, 5000));
}

TEST_F(AutomationTest, OnTheLinkANewPatternLoadsItsProject)
{
    const QString second = secondProject(2);
    writeProject(1, [](AppState &s) { lineSwitch2(s, 2); });
    assignPatterns({{3, second}});
    startAndSettle(false);
    w->automation().cwbDIO_Click();
    ASSERT_TRUE(state.DioOn);
    QProcess partner;
    partner.start(QStringLiteral(ORVO_PYTHON),
                  {QStringLiteral(ORVO_SOURCE_DIR "/app/core/tests/relays/link_partner.py"),
                   w->ownAutomation()->link().endpointFolder(), QStringLiteral("Invisible Window 1"),
                   QStringLiteral("Invisible Window 2"), QStringLiteral("send"), QStringLiteral("0011 from the line")});
    // This wait blocks the test's own event loop. The load itself can therefore start later,
    // inside qWaitFor, which runs events.
    ASSERT_TRUE(partner.waitForFinished(5000)); // the receiver answers on its own thread
    EXPECT_EQ(partner.readAllStandardOutput(), QByteArray("answer 1\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.ProjectPath == folder() + QStringLiteral("/second"); }, 3000));
    EXPECT_TRUE(state.DioOn);
    EXPECT_TRUE(state.Acquiring);
    // The leading bits 0011 select pattern 3, and the whole text is kept for display.
    EXPECT_EQ(state.DiText, QStringLiteral("0011 from the line"));
    w->cwbACQ_Click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->phase() == frmNDT::Phase::Off; }, 5000));
}

namespace
{

// Runs `during` inside the first message box whose text contains `marker`, as a modal box
// runs the event loop while it is up.
class BoxHook : public FakeMessageService
{
  public:
    QString marker;
    std::function<void()> during;
    Answer message(Icon icon, Buttons buttons, const QString &title, const QString &text) override
    {
        const Answer a = FakeMessageService::message(icon, buttons, title, text);
        // The hook is emptied before it runs, so a message box raised from inside it cannot start
        // it again. The base class has already recorded the text and chosen the answer, which is
        // returned once the hook is done.
        if (during && text.contains(marker))
            std::exchange(during, nullptr)();
        return a;
    }
};

} // namespace

// The message is compared in full, with 6 shown as 0110. Digital I/O stays on so that a later
// pattern can still work, and acquisition must not start.
TEST_F(AutomationTest, AMissingProjectShowsTheWholeMessageAndChangesNothing)
{
    writeProject(1, [](AppState &s) { lineSwitch2(s, 1); });
    const QString gone = folder() + QStringLiteral("/gone.ndt");
    assignPatterns({{6, gone}});
    startAndSettle(false);
    w->automation().cwbDIO_Click();
    ASSERT_TRUE(state.DioOn);
    const quint64 loads = state.projectGeneration;
    writeInput("06");
    ASSERT_TRUE(QTest::qWaitFor([&] { return msgs.messageCount() == 1; }, 3000));
    EXPECT_EQ(msgs.texts()[0], QStringLiteral("Digital Input:  0110\r\nNDT Project:   ") + gone +
                                   QStringLiteral("\r\n\r\nERROR - NDT Project Does NOT Exist.\r\n"
                                                  "(Select Edit-Configuration Menu, Automation Tab,\r\n"
                                                  "specify a valid NDT Project for this Digital Input.)"));
    EXPECT_EQ(state.projectGeneration, loads);
    EXPECT_EQ(state.ProjectPath, stem());
    EXPECT_TRUE(state.DioOn);
    EXPECT_FALSE(state.Acquiring);
}

// Two notices and two answers with the same pattern. The first round loads the project and is held
// up by the read-only question; the second notice arrives during that question and has to wait,
// then only restarts acquisition.
TEST_F(AutomationTest, AnInputDuringAMessageBoxOfTheLoadIsHandledAfterItAndTheProjectLoadsOnce)
{
    const QString second = secondProject(0);
    ASSERT_TRUE(QFile::setPermissions(second, QFileDevice::ReadOwner | QFileDevice::ReadGroup)); // asks at the load
    writeProject(1, [](AppState &s) {
        lineSwitch2(s, 0);
        openOutputs(s);
    });
    assignPatterns({{3, second}});
    BoxHook hooked;
    hooked.marker = QStringLiteral("Read Only");
    bool sentInside = false;
    hooked.during = [&] {
        // The module's next notice arrives while the box is up.
        pty.send("05\r");
        QTest::qWait(400);
        // The record was emptied after the first query, so a PA found here could only be a second
        // query sent while the load was still waiting for its answer.
        EXPECT_EQ(pty.received().find("PA\r"), std::string::npos) << pty.received();
        sentInside = true;
    };
    scoped.reset(); // the fixture's service first, so that ours is the one in place
    // Assigning without the reset above would construct the new service before destroying the old
    // one, and the old one's clean-up would then run last.
    scoped = std::make_unique<ScopedMessageService>(hooked);
    startAndSettle();
    click(w->cwbDIO);
    ASSERT_TRUE(pty.waitFor("CE\rIE\r", 2000)) << pty.received();
    const quint64 loads = state.projectGeneration;
    pty.take();
    pty.send("05\r");
    ASSERT_TRUE(pty.waitFor("PA\r", 3000)) << pty.received();
    pty.take();
    pty.send("03\r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return sentInside; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.ProjectPath == folder() + QStringLiteral("/second"); }, 3000));
    // After the box: the waiting notice is handled, its query goes out and the same pattern
    // starts acquisition again without a second load.
    ASSERT_TRUE(pty.waitFor("PA\r", 5000)) << pty.received();
    // One load so far, counted from before the first notice. The same count is checked again after
    // the repeated pattern.
    EXPECT_EQ(state.projectGeneration, loads + 1);
    pty.send("03\r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.Acquiring == BoolYes && w->phase() == frmNDT::Phase::Waiting; },
                                5000));
    // Leaves time for a late second load to show up in the counter.
    QTest::qWait(200);
    EXPECT_EQ(state.projectGeneration, loads + 1);
    EXPECT_EQ(hooked.texts().filter(QStringLiteral("Read Only")).size(), 1);
    w->cwbACQ_Click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->phase() == frmNDT::Phase::Off; }, 5000));
    QFile::setPermissions(second, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST_F(AutomationTest, ASwitchAskedForWhileTheDeviceDialogIsOpenRunsAfterTheArming)
{
    // The simulator's state is shared by the whole program, so it is reset before use and again at
    // the end for the tests that follow.
    tirosim::reset();
    tirosim::useSteppedClock();
    tirosim::setStrikes(tirosim::Strikes::OnDemand);
    const QString second = secondProject(0);
    writeProject(1, [](AppState &s) {
        lineSwitch2(s, 0);
        openOutputs(s);
        s.Project.Prefs.HardwareKind = 2;
    });
    assignPatterns({{3, second}});
    // Takes the place of the modal run of the device dialog: returning from run() means the dialog
    // is finished, so `act` has to press a button itself. `shown` counts the calls.
    struct Runner : DeviceDialogRunner {
        std::function<void(frmDevSel &)> act;
        int shown = 0;
        void run(frmDevSel &dialog) override
        {
            ++shown;
            dialog.show();
            act(dialog);
        }
    } runner;
    runner.act = [this](frmDevSel &dialog) {
        // While the dialog is up the window is still arming. The notice must not lead to a query,
        // a stop or a load until the dialog has been answered.
        pty.send("05\r");
        QTest::qWait(400); // the dialog's own event loop
        EXPECT_EQ(pty.received().find("PA\r"), std::string::npos) << pty.received();
        EXPECT_EQ(state.ProjectPath, stem());
        EXPECT_EQ(w->phase(), frmNDT::Phase::Arming);
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    };
    // Set before the window starts, since the dependencies are adjusted for its creation. The
    // runner is passed by address and has to outlive the window's use of it.
    adjustDeps = [&](frmNDT::Deps &d) { d.deviceDialogs = &runner; };
    startAndSettle();
    click(w->cwbDIO);
    ASSERT_TRUE(pty.waitFor("CE\rIE\r", 2000)) << pty.received();
    pty.take();
    w->statusLog.clear();
    w->cwbACQ_Click();
    ASSERT_TRUE(pty.waitFor("PA\r", 5000)) << pty.received();
    // The dialog belongs to the first project's HardwareKind. The second project was written
    // without that setting, so its start does not run the dialog checks again, which expect the
    // first project's path.
    EXPECT_EQ(runner.shown, 1);
    EXPECT_TRUE(w->statusLog.contains(QStringLiteral("Arming Acquisition"))) << w->statusLog.join('|').toStdString();
    EXPECT_EQ(w->phase(), frmNDT::Phase::Off);
    pty.send("03\r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.ProjectPath == folder() + QStringLiteral("/second"); }, 3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->phase() == frmNDT::Phase::Waiting; }, 5000));
    w->cwbACQ_Click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->phase() == frmNDT::Phase::Off; }, 5000));
    tirosim::reset();
}
