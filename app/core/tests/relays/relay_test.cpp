// The relay outputs, the module's commands and the digital-I/O switch, over a recording
// transport and over a pseudo-terminal playing the serial module.
#include "appstate.h"
#include "automation.h"
#include "mainwindow_fake.h"
#include "messages_fake.h"
#include "filelayer.h"
#include "ptymodule.h"
#include "relaymodule.h"
#include "serialport.h"
#include "startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <sys/stat.h>

namespace
{

// Timers and the port need an event loop.
class CoreApp : public ::testing::Environment
{
  public:
    void SetUp() override
    {
        // Qt allows one application object at a time, so an existing one is used and only an own
        // one is destroyed afterwards.
        if (!QCoreApplication::instance())
            m_app = std::make_unique<QCoreApplication>(m_argc, m_argv);
    }
    void TearDown() override { m_app.reset(); }

  private:
    // QCoreApplication keeps referring to argc and argv, so they are members declared before m_app
    // and outlive it. The list ends with a null pointer, as argv must.
    int m_argc = 1;
    char m_name[12] = "relay_tests";
    char *m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QCoreApplication> m_app;
};
// Registered before the tests run; the test framework takes ownership of the object and deletes
// it.
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new CoreApp);

// Records every output change; relay commands may go on to the real module.
class RecordingTransport : public OutputTransport
{
  public:
    void SaveDOscii() override { log.push_back("file"); }
    void SendDOxfer() override { log.push_back("link"); }
    void relayCommand(int relayIndex, int state) override
    {
        // The index counts from 0, so output 1 appears as "relay 0". The entry is made before the
        // throw, so a failed command still shows in the log.
        log.push_back("relay " + std::to_string(relayIndex) + " " + std::to_string(state));
        if (throwOnRelay)
            throw std::runtime_error("transport failed");
        if (forward)
            forward->relayCommand(relayIndex, state);
    }
    std::vector<std::string> log;
    // Not owned; null means that commands are only recorded.
    OutputTransport *forward = nullptr;
    bool throwOnRelay = false;
};

class Relays : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The defaults are set before Automation gets the state and the window, so it starts from
        // a complete project.
        ASSERT_TRUE(dir.isValid());
        SetAllDefaults(s, w);
        a = std::make_unique<Automation>(s, w, dir.path());
    }
    void record(bool toModule = false)
    {
        // From here on changes go to the log instead of Automation's own transport. With toModule,
        // relay commands are passed back to Automation after they are logged, while the file and
        // link entries end here.
        a->setTransport(&rec);
        rec.forward = toModule ? a.get() : nullptr;
    }
    std::string folder() const { return dir.path().toStdString(); }
    // Output r in use, of a type, normally open (0) or closed (1), with a pulse length.
    void output(int r, qint16 type, qint16 normal = 0, float pulse = 0.5f)
    {
        TAutomation &t = s.Project.Automation;
        t.DoActive(r) = 1;
        t.DoType(r) = type;
        t.DoNormal(r) = normal;
        t.DoPulse(r) = pulse;
    }

    QTemporaryDir dir;
    AppState s;
    MainWindowFake w;
    RecordingTransport rec;
    // Declared last and so destroyed first, while the state, the window and the recording
    // transport it was given still exist.
    std::unique_ptr<Automation> a;
};

// ---- the module's commands ------------------------------------------------------------------

TEST(RelayCommand, FormsOfBothModels)
{
    // Model 0 puts the relay number less one before a two-digit state, so relay 4 on is "#011301".
    // Models 1 and 2 share a form with S or R for the state and the same index, so relay 4 on is
    // "SK3". A carriage return ends each command.
    struct Case {
        qint16 model;
        int relay;
        int state;
        const char *bytes;
    } cases[] = {
        {0, 1, 1, "#011001\r"}, {0, 1, 0, "#011000\r"}, {0, 4, 1, "#011301\r"}, {0, 4, 0, "#011300\r"},
        {1, 1, 1, "SK0\r"},     {1, 1, 0, "RK0\r"},     {1, 4, 1, "SK3\r"},     {1, 4, 0, "RK3\r"},
        {2, 1, 1, "SK0\r"},     {2, 1, 0, "RK0\r"},     {2, 4, 1, "SK3\r"},     {2, 4, 0, "RK3\r"},
    };
    AppState s;
    for (const Case &c : cases) {
        s.Project.Automation.RelayModel = c.model;
        // Takes the index from 0, while the table and the messages count relays from 1.
        BuildRelayCommand(s, qint16(c.relay - 1), qint16(c.state ? BoolYes : 0));
        EXPECT_EQ(s.RelayCommand.toStdString(), c.bytes) << c.model << " " << c.relay << " " << c.state;
    }
}

// ---- decisions ------------------------------------------------------------------------------

TEST_F(Relays, TestStatusOutputsFireOnAMatchingResponseChannel)
{
    // A matrix value of 1 fires when the channel passed, 0 when it failed, and 2 on neither. Only
    // channels of type "R" are looked at, so "T" and "U" never fire, whatever the matrix says.
    record();
    struct Case {
        const char *type; // of channel 1
        qint16 matrix;    // DoMatrix(1, 1)
        bool passed;      // channel 1
        bool fires;
    } cases[] = {
        {"R", 1, true, true},   {"R", 1, false, false}, {"R", 0, false, true}, {"R", 0, true, false},
        {"R", 2, true, false},  {"R", 2, false, false}, {"T", 0, false, false}, {"T", 1, true, false},
        {"U", 0, false, false}, {"U", 1, true, false},
    };
    for (const Case &c : cases) {
        // Every channel is first set so that it cannot fire, leaving channel 1 alone to decide the
        // case.
        for (int ch = 1; ch <= 8; ++ch) {
            s.Project.Channels.ChanType(ch) = QStringLiteral("U");
            s.Project.Automation.DoMatrix(1, ch) = 2;
            s.ChannelPass(ch) = BoolNo;
        }
        // Channels 5..8 match but are never read.
        for (int ch = 5; ch <= 8; ++ch) {
            s.Project.Channels.ChanType(ch) = QStringLiteral("R");
            s.Project.Automation.DoMatrix(1, ch) = 0;
        }
        output(1, 0);
        s.Project.Channels.ChanType(1) = QString::fromLatin1(c.type);
        s.Project.Automation.DoMatrix(1, 1) = c.matrix;
        s.ChannelPass(1) = c.passed ? BoolYes : BoolNo;
        rec.log.clear();
        a->SetTestRelays();
        EXPECT_EQ(!rec.log.empty(), c.fires) << c.type << " matrix " << c.matrix << " passed " << c.passed;
        // Ends the pulse of a case that fired, so the next one starts with an idle timer.
        a->relayTimer(1)->stop();
    }

    // One matching response channel is enough.
    s.Project.Channels.ChanType(2) = QStringLiteral("R");
    // Channel 2 wants a pass and channel 3 a fail, and both failed, so only channel 3 matches.
    s.Project.Channels.ChanType(3) = QStringLiteral("R");
    s.Project.Automation.DoMatrix(1, 2) = 1; // fire on pass: channel 2 fails
    s.Project.Automation.DoMatrix(1, 3) = 0; // fire on fail: channel 3 fails
    s.ChannelPass(2) = BoolNo;
    s.ChannelPass(3) = BoolNo;
    rec.log.clear();
    a->SetTestRelays();
    // One entry shows that the output is pulsed once for the test and not once for each channel.
    EXPECT_EQ(rec.log, (std::vector<std::string>{"relay 0 1"}));
    EXPECT_TRUE(w.relayEnabled[1]);
}

TEST_F(Relays, ConsecutiveFailsCountTheRunBeforeThisTest)
{
    record();
    output(1, 1);
    s.Project.Automation.DoCount(1) = 3;
    // An output of type 1 fires when the test failed and |run| + 1 reaches the count: a run of -2
    // gives 3 and fires at 3, a run of -1 gives 2 and does not. The sign of the run does not
    // matter, and a count of zero or less switches the rule off.
    struct Case {
        qint32 run;
        qint16 passed;
        qint32 count;
        bool fires;
    } cases[] = {
        {-2, 0, 3, true},  {2, 0, 3, true},  {-5, 0, 3, true},  {-1, 0, 3, false}, {0, 0, 3, false},
        {-2, BoolYes, 3, false}, {-2, 0, 0, false}, {-2, 0, -3, false},
        {std::numeric_limits<qint32>::min(), 0, 1, true}, // |run| + 1 computed in 64 bits
    };
    for (const Case &c : cases) {
        s.ProjectHeader.CurrentRun = c.run;
        s.TestPassed = c.passed;
        s.Project.Automation.DoCount(1) = c.count;
        rec.log.clear();
        a->SetTestRelays();
        EXPECT_EQ(!rec.log.empty(), c.fires) << "run " << c.run << " passed " << c.passed << " count " << c.count;
        a->relayTimer(1)->stop();
    }
}

TEST_F(Relays, AcquisitionOutputsAndUnusedOutputsDoNothingAfterATest)
{
    record();
    // Type 2 outputs follow acquisition and are left alone here.
    output(1, 2);
    s.Project.Automation.DoActive(2) = 0;
    s.Project.Automation.DoType(2) = 0;
    s.Project.Automation.DoMatrix(2, 2) = 0; // would fire on channel 2's fail
    s.ChannelPass(2) = BoolNo;
    // Ten seconds is far longer than the test, so only SetTestRelays can have stopped this timer.
    a->relayTimer(2)->start(10000);
    a->SetTestRelays();
    EXPECT_TRUE(rec.log.empty());
    EXPECT_FALSE(a->relayTimer(2)->isActive()) << "an unused output's timer is disabled";
}

TEST_F(Relays, AFailureEndsTheLoopAndSwitchesDigitalIoOff)
{
    record();
    s.Project.Prefs.DioMode = 1; // no port needed to switch on
    a->cwbDIO_Click();
    ASSERT_TRUE(s.DioOn);
    s.Project.Prefs.DioMode = 0;
    for (int r = 1; r <= 2; ++r) {
        output(r, 0);
        s.Project.Automation.DoMatrix(r, 2) = 0;
    }
    s.ChannelPass(2) = BoolNo;
    // Set after the switch-on, with the mode back at 0, so that the failure comes from the relay
    // command inside SetTestRelays.
    rec.throwOnRelay = true;
    rec.log.clear();
    a->SetTestRelays();
    // Both outputs were due to fire. The exception is caught within SetTestRelays, which ends the
    // loop and switches digital I/O off instead of letting it reach the caller.
    EXPECT_EQ(rec.log, (std::vector<std::string>{"relay 0 1"})) << "output 2 is not reached";
    EXPECT_FALSE(s.DioOn);
    EXPECT_FALSE(w.dioSwitch);
}

TEST(PulseLength, SecondsToMillisecondsWithTheDefaultForNonsense)
{
    // Zero, negative, infinite and not-a-number lengths become 500 ms. So does 0.0004 s, which
    // comes to 0 ms, and 100 s, which is too long, while 65.535 s is still taken as it is.
    struct Case {
        float seconds;
        int ms;
    } cases[] = {
        {0.5f, 500},  {2.25f, 2250}, {0.1f, 100},  {59.9f, 59900}, {0.0f, 500},
        {-1.0f, 500}, {100.0f, 500}, {65.535f, 65535}, {0.0004f, 500},
        {std::numeric_limits<float>::quiet_NaN(), 500}, {std::numeric_limits<float>::infinity(), 500},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Automation::pulseMs(c.seconds), c.ms) << c.seconds;
}

// ---- pulses ---------------------------------------------------------------------------------

TEST_F(Relays, PulsesGoFromNormalToActiveAndBack)
{
    record();
    // Output 1 rests at 0 and pulses to 1; output 2 rests at 1 and pulses to 0. The active state
    // is the opposite of the normal one.
    output(1, 0, 0, 0.05f);
    output(2, 0, 1, 0.05f);
    a->PulseRelay(1);
    a->PulseRelay(2);
    EXPECT_EQ(a->relayState(1), 1);
    EXPECT_EQ(a->relayState(2), 0);
    EXPECT_EQ(w.relayState[1], 1);
    EXPECT_EQ(w.relayState[2], 0);
    EXPECT_EQ(a->relayTimer(1)->interval(), 50);
    // The timers fire only while this wait runs the event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !a->relayTimer(1)->isActive() && !a->relayTimer(2)->isActive(); },
                                5000));
    // Both lengths are equal, so the output that was pulsed first also returns first.
    EXPECT_EQ(rec.log, (std::vector<std::string>{"relay 0 1", "relay 1 0", "relay 0 0", "relay 1 1"}));
    EXPECT_EQ(w.relayState[1], 0);
    EXPECT_EQ(w.relayState[2], 1);
    EXPECT_GE(w.yields, 2) << "each pulse yields once";
}

TEST_F(Relays, ASecondPulseRestartsTheTimer)
{
    record();
    output(1, 0, 0, 0.4f);
    a->PulseRelay(1);
    QTest::qWait(250);
    a->PulseRelay(1);
    // The first request would have only about 150 of its 400 ms left here, so more than 300 means
    // that the timer was started afresh.
    EXPECT_GT(a->relayTimer(1)->remainingTime(), 300) << "a full length from the latest request";
    QTest::qWait(250); // 500 ms after the first request: still active
    EXPECT_EQ(a->relayState(1), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return a->relayState(1) == 0; }, 5000));
}

TEST_F(Relays, ButtonsPulseExceptAcquisitionOutputs)
{
    record();
    // Output 1 is of type 2 and ignores its button. Output 2 is of type 1 and may be pulsed by
    // hand at any time, without a failed test.
    output(1, 2);
    output(2, 1);
    a->cmdRelay_Click(1);
    EXPECT_TRUE(rec.log.empty());
    a->cmdRelay_Click(2);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"relay 1 1"}));
    EXPECT_TRUE(a->relayTimer(2)->isActive());
}

TEST_F(Relays, AcquisitionOutputsFollowDigitalIoAndAcquisitionEvenWhenUnused)
{
    record();
    output(3, 2, 0);
    s.Project.Automation.DoActive(3) = 0;
    output(4, 2, 1);
    // Type 2 outputs are active only while digital I/O and acquisition are both on, and go to
    // normal in the other three cases. Output 3 rests at 0 and output 4 at 1, so their states are
    // always opposite.
    struct Case {
        qint16 dio, acq;
        int state3, state4;
    } cases[] = {{BoolYes, BoolYes, 1, 0}, {BoolYes, BoolNo, 0, 1}, {BoolNo, BoolYes, 0, 1}, {BoolNo, BoolNo, 0, 1}};
    for (const Case &c : cases) {
        s.DioOn = c.dio;
        s.Acquiring = c.acq;
        // A pulse still running must be cancelled, or its end would later overwrite the state set
        // here.
        a->relayTimer(3)->start(10000);
        rec.log.clear();
        a->ResetPulseRelays();
        EXPECT_EQ(rec.log, (std::vector<std::string>{"relay 2 " + std::to_string(c.state3),
                                                     "relay 3 " + std::to_string(c.state4)}))
            << c.dio << " " << c.acq;
        EXPECT_EQ(w.relayState[3], c.state3);
        EXPECT_FALSE(a->relayTimer(3)->isActive());
    }
}

TEST_F(Relays, ResetRelayPortWithoutAPortNumberTouchesNoOutput)
{
    record();
    // A type 2 output would get a command from a reset that carried on, so the empty log shows
    // that it stopped at the port error.
    output(1, 2);
    s.Project.Automation.ComPort = 0;
    a->ResetRelayPort();
    EXPECT_EQ(w.diLabel, QStringLiteral("ResetRelay Port Error"));
    // The missing number is replaced by 1, so the next attempt has a port to try.
    EXPECT_EQ(s.Project.Automation.ComPort, 1);
    EXPECT_TRUE(rec.log.empty());
    EXPECT_FALSE(w.calls.join(' ').contains(QStringLiteral("setRelayButton")));
}

TEST_F(Relays, OutputsInitialisedWhenDigitalIoComesOn)
{
    record();
    // The three outputs have one type each, and the fourth is unused, so one call shows how each
    // kind is set up.
    output(1, 0, 0, 0.7f);
    output(2, 1, 0, 2.0f);
    output(3, 2, 0);
    s.Project.Automation.DoActive(4) = 0;
    s.DioOn = BoolYes;
    a->relayTimer(4)->start(10000);
    // Outputs of types 0 and 1 get no command now: their timers start with their own pulse length,
    // 0.7 s being 700 ms, and the timer's end sets the normal state. The type 2 output is set at
    // once and needs no timer.
    a->InitRelayOutputs(false);
    EXPECT_TRUE(w.relayEnabled[1] && w.relayEnabled[2] && w.relayEnabled[3]);
    EXPECT_FALSE(w.relayEnabled[4]);
    EXPECT_TRUE(a->relayTimer(1)->isActive());
    EXPECT_EQ(a->relayTimer(1)->interval(), 700);
    EXPECT_TRUE(a->relayTimer(2)->isActive());
    EXPECT_EQ(a->relayTimer(2)->interval(), 2000);
    EXPECT_FALSE(a->relayTimer(3)->isActive());
    EXPECT_FALSE(a->relayTimer(4)->isActive());
    EXPECT_EQ(rec.log, (std::vector<std::string>{"relay 2 0"})) << "type 2 set by ResetPulseRelays";

    // Digital I/O off: every button and timer off.
    s.DioOn = BoolNo;
    a->InitRelayOutputs(false);
    for (int r = 1; r <= 4; ++r) {
        EXPECT_FALSE(w.relayEnabled[r]);
        EXPECT_FALSE(a->relayTimer(r)->isActive());
    }
}

TEST_F(Relays, ATransportChoosesWhereChangesGo)
{
    record();
    output(1, 0, 0, 0.02f);
    // Mode 1 goes to the file and mode 2 to the link. The other values, an unknown 7 included, go
    // to the relay module.
    for (qint32 mode : {1, 2, 0, 7}) {
        s.Project.Prefs.DioMode = mode;
        rec.log.clear();
        a->PulseRelay(1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !a->relayTimer(1)->isActive(); }, 5000));
        const std::string each = mode == 1 ? "file" : mode == 2 ? "link" : "relay 0 ";
        // Two entries, for the start and the end of the pulse. The relay entry is compared without
        // its state, which differs between the two.
        ASSERT_EQ(rec.log.size(), 2u) << mode;
        EXPECT_EQ(rec.log[0].substr(0, each.size()), each);
        EXPECT_EQ(rec.log[1].substr(0, each.size()), each);
    }
}

// ---- on the pseudo-terminal ---------------------------------------------------------------

class ModuleRelays : public Relays
{
  protected:
    // The base fixture makes the folder first. The machine file, which ties the COM number to the
    // pseudo-terminal, has to be there before a test opens the port.
    void SetUp() override
    {
        Relays::SetUp();
        ASSERT_TRUE(pty.ok());
        pty.writeMachineFile(folder());
    }
    PtyModule pty;
};

TEST_F(ModuleRelays, SwitchingOnEnablesTheEventsOfLineSwitch2Only)
{
    a->cwbDIO_Click();
    // These are the commands sent when digital I/O is switched on with the default relay model.
    EXPECT_TRUE(pty.waitFor("TL1\rCE\rIE\r", 2000));
    EXPECT_EQ(pty.take(), "TL1\rCE\rIE\r");
    EXPECT_TRUE(s.DioOn);
    EXPECT_TRUE(w.dioSwitch);
    EXPECT_TRUE(w.entry(MainEntry::ControlDigitalIO).checked);
    EXPECT_EQ(s.LinkWarnings, BoolYes);
    EXPECT_FALSE(w.dioMessageVisible);

    a->cwbDIO_Click();
    EXPECT_FALSE(a->MSComm1().isOpen()) << "switching off closes the port";
    EXPECT_FALSE(w.entry(MainEntry::ControlDigitalIO).checked);
    EXPECT_EQ(s.LinkWarnings, BoolNo);
    for (int r = 1; r <= 4; ++r)
        EXPECT_FALSE(w.relayEnabled[r]);

    s.Project.Automation.RelayModel = 0;
    // Model 0 opens the port too, but gets no start-up commands.
    a->cwbDIO_Click();
    EXPECT_TRUE(a->MSComm1().isOpen());
    // Gives late bytes time to arrive; without the wait an empty result would prove nothing.
    pty.settle(200);
    EXPECT_EQ(pty.take(), "");
}

TEST_F(ModuleRelays, StartUpReturnsEveryOutputToNormalASecondLater)
{
    const auto t0 = PtyModule::Clock::now();
    // At start-up the buttons stay disabled and each output is set to normal when its timer ends.
    // The defaults rest closed, hence the SK commands; after the normal state is changed to 0 the
    // same call sends RK.
    a->InitRelayOutputs(true);
    for (int r = 1; r <= 4; ++r)
        EXPECT_FALSE(w.relayEnabled[r]);
    EXPECT_TRUE(pty.waitFor("SK3\r", 5000));
    EXPECT_EQ(pty.take(), "SK0\rSK1\rSK2\rSK3\r");
    // Somewhat less than a second, because a coarse Qt timer may fire up to five percent early.
    EXPECT_GE(pty.arrival(0) - t0, std::chrono::milliseconds(900));

    for (int r = 1; r <= 4; ++r)
        s.Project.Automation.DoNormal(r) = 0;
    a->InitRelayOutputs(true);
    EXPECT_TRUE(pty.waitFor("RK3\r", 5000));
    EXPECT_EQ(pty.take(), "RK0\rRK1\rRK2\rRK3\r");
}

TEST_F(ModuleRelays, APulsesResetComesAfterItsLength)
{
    output(2, 0, 0, 0.5f);
    a->PulseRelay(2);
    ASSERT_TRUE(pty.waitFor("RK1\r", 5000));
    const std::string got = pty.received();
    ASSERT_EQ(got, "SK1\rRK1\r");
    // The arrival times go by byte position, so the offset of "RK1" in the received text finds the
    // time of the second command. The bound leaves 50 ms of slack on a length of 500 ms.
    EXPECT_GE(pty.arrival(got.find("RK1")) - pty.arrival(0), std::chrono::milliseconds(450));
}

TEST_F(ModuleRelays, AnAbsentPortShowsItsErrorAndNothingIsWrittenForTheRun)
{
    // Each function writes a machine.ini under which COM1 cannot be opened as a serial device. The
    // cases share one folder and run in order: the last one links to the file "plain" that the
    // case before it made.
    struct Case {
        const char *name;
        std::function<void(const std::string &folder)> machine;
    } cases[] = {
        {"no entry", [](const std::string &f) { std::ofstream(f + "/machine.ini") << "[serial]\nCOM2 = /dev/null\n"; }},
        {"missing device",
         [](const std::string &f) { std::ofstream(f + "/machine.ini") << "[serial]\nCOM1 = /dev/orvo-none\n"; }},
        {"regular file",
         [](const std::string &f) {
             std::ofstream(f + "/plain") << "x";
             std::ofstream(f + "/machine.ini") << "[serial]\nCOM1 = " << f << "/plain\n";
         }},
        {"link to a regular file",
         [](const std::string &f) {
             QFile::link(QString::fromStdString(f + "/plain"), QString::fromStdString(f + "/tty"));
             std::ofstream(f + "/machine.ini") << "[serial]\nCOM1 = " << f << "/tty\n";
         }},
    };
    for (const Case &c : cases) {
        // Each case needs its own state, window and Automation, because a failed port stays marked
        // for the rest of a run.
        AppState st;
        MainWindowFake win;
        SetAllDefaults(st, win);
        c.machine(folder());
        Automation au(st, win, dir.path());
        au.cwbDIO_Click();
        EXPECT_EQ(win.dioMessage.toStdString(), "COM Error: 8002") << c.name;
        EXPECT_TRUE(win.dioMessageVisible) << c.name;
        EXPECT_EQ(st.RelayPortOk, BoolNo) << c.name;
        // The switch itself stays on; only writing to the port is barred.
        EXPECT_TRUE(st.DioOn) << c.name;

        // Even with a working port named afterwards, nothing goes out for the rest of the run.
        pty.writeMachineFile(folder(), 3);
        st.Project.Automation.ComPort = 3;
        // The first click switches off and the second on again, which opens the newly named port.
        au.cwbDIO_Click();
        au.cwbDIO_Click();
        EXPECT_TRUE(au.MSComm1().isOpen()) << c.name;
        au.cmdRelay_Click(1);
        au.InitRelayOutputs(true);
        // Longer than the second after which the start-up timers return the outputs to normal, so
        // their commands would have arrived too.
        pty.settle(1200);
        EXPECT_EQ(pty.take(), "") << c.name;
    }
}

TEST_F(ModuleRelays, APortThatWentAwayShowsFireDoErrorsOnlyWhileDigitalIoIsOn)
{
    // Five seconds, so that the end of the pulse does not fall into the test.
    output(1, 0, 0, 5.0f);
    a->cwbDIO_Click();
    ASSERT_TRUE(pty.waitFor("IE\r", 2000));
    a->closeSerialPort(); // as the configuration dialog does
    // The closed port is opened again by the next command, which now asks for a number that cannot
    // be opened.
    s.Project.Automation.ComPort = 4;
    a->PulseRelay(1);
    EXPECT_EQ(w.dioMessage, QStringLiteral("FireDO Error: <8002>"));
    EXPECT_TRUE(w.dioMessageVisible);
    EXPECT_EQ(s.RelayPortOk, BoolNo);
    // The busy flag has to be cleared on the failing path as well.
    EXPECT_EQ(s.SerialBusy, BoolNo);

    // The same failure with digital I/O off shows nothing.
    AppState st;
    MainWindowFake win;
    SetAllDefaults(st, win);
    st.Project.Automation.ComPort = 4;
    Automation au(st, win, dir.path());
    win.dioMessage.clear();
    // A fresh Automation with digital I/O never switched on: the click fails in the same way and
    // marks the port, but leaves the message empty.
    au.cmdRelay_Click(1);
    EXPECT_EQ(st.RelayPortOk, BoolNo);
    EXPECT_TRUE(win.dioMessage.isEmpty());
}

TEST_F(Relays, TheFileTransportNeedsNoPort)
{
    record();
    s.Project.Prefs.DioMode = 1;
    // One active input pattern is what turns polling on and makes the input label visible.
    s.DioSettings.PatternActive(3) = 1;
    output(1, 0);
    a->cwbDIO_Click();
    EXPECT_FALSE(a->MSComm1().isOpen());
    EXPECT_FALSE(w.dioMessageVisible);
    EXPECT_EQ(s.RelayPortOk, BoolYes);
    EXPECT_TRUE(a->DiPollEnabled());
    EXPECT_TRUE(w.diLabelVisible);
    rec.log.clear();
    a->cmdRelay_Click(1);
    // One entry only, as the event loop has not run and the pulse has not ended.
    EXPECT_EQ(rec.log, (std::vector<std::string>{"file"}));

    // LineSwitch1 polls nothing, and the label goes.
    a->cwbDIO_Click();
    s.Project.Automation.RelayModel = 0;
    a->cwbDIO_Click();
    EXPECT_FALSE(a->DiPollEnabled());
    EXPECT_FALSE(w.diLabelVisible);
}

TEST_F(ModuleRelays, CommandsWaitingForAReplyAreDropped)
{
    a->cwbDIO_Click();
    ASSERT_TRUE(pty.waitFor("IE\r", 2000));
    pty.take();
    // Set by hand to stand for a query whose reply has not come, during which output commands must
    // not go out.
    s.SerialReplyPending = BoolYes;
    output(1, 0);
    a->cmdRelay_Click(1);
    s.SerialReplyPending = BoolNo;
    pty.settle(100);
    EXPECT_EQ(pty.take(), "") << "dropped, not held back";
    // Sent directly once the flag is clear, which shows that the port still works and that the
    // earlier command was lost for good.
    a->module().FireDO(QStringLiteral("RK0\r"));
    EXPECT_TRUE(pty.waitFor("RK0\r", 2000));
}

TEST_F(ModuleRelays, ShutdownStopsTheTimersAndClosesThePort)
{
    output(1, 0, 0, 0.2f);
    a->PulseRelay(1);
    // The pulse opened the port by itself; digital I/O was never switched on.
    ASSERT_TRUE(a->MSComm1().isOpen());
    a->shutdown();
    EXPECT_FALSE(a->MSComm1().isOpen());
    for (int r = 1; r <= 4; ++r)
        EXPECT_FALSE(a->relayTimer(r)->isActive());
    // Shutdown does not bar a later start. When this timer ends, the command opens the closed port
    // again and sends output 2 to its normal state.
    a->startRelayTimer(2, 250);
    EXPECT_EQ(a->relayTimer(2)->interval(), 250);
    EXPECT_TRUE(pty.waitFor("SK1\r", 2000)) << "a started timer returns its output to normal";
}

// ---- the port alone -------------------------------------------------------------------------

TEST(SerialPortAlone, WritesExactBytesAndPassesOnWhatArrives)
{
    PtyModule pty;
    ASSERT_TRUE(pty.ok());
    const QString slave = QString::fromStdString(pty.slavePath());
    // The function supplies the table from port numbers to devices. It names port 2 only, so
    // opening port 1 fails without touching a device.
    SerialPort port([slave] { return SerialPort::PortMap{{2, slave}}; });
    port.setPortNumber(1);
    EXPECT_EQ(port.open().number, 8002);
    port.setPortNumber(2);
    ASSERT_FALSE(port.open().isError());
    EXPECT_EQ(port.open().number, 8005) << "already open";
    EXPECT_FALSE(port.write(QByteArray("#011001\r")).isError());
    EXPECT_TRUE(pty.waitFor("#011001\r", 1000));
    EXPECT_EQ(pty.take(), "#011001\r");

    QByteArray got;
    // Bytes may come in several pieces, so they are collected until the whole text is there. The
    // signal needs the running event loop of the wait below.
    QObject::connect(&port, &SerialPort::received, [&](const QByteArray &b) { got += b; });
    pty.send("05\r");
    EXPECT_TRUE(QTest::qWaitFor([&] { return got == "05\r"; }, 2000)) << got.toStdString();

    port.close();
    EXPECT_FALSE(port.isOpen());
    // A write on a closed port gives back an error value and not an exception, and does not spoil
    // the port for the next open.
    EXPECT_EQ(port.write(QByteArray("x")).number, 57);
    ASSERT_FALSE(port.open().isError()) << "reopens";
    EXPECT_FALSE(port.write(QByteArray("RK0\r")).isError());
    EXPECT_TRUE(pty.waitFor("RK0\r", 1000));
}

} // namespace

// ---- the output and input files ------------------------------------------------------------

namespace
{

class DioFiles : public Relays
{
  protected:
    void SetUp() override
    {
        Relays::SetUp();
        // Mode 1 exchanges patterns through files, so these tests need no module and no port.
        s.Project.Prefs.DioMode = 1;
        s.DioOn = BoolYes;
        s.Project.Automation.RelayModel = 1;
        s.DioSettings.PatternActive(0) = 1; // polling on
        // Comes after the settings above, since polling depends on the mode, the relay model and
        // an active pattern.
        a->UpdateDiLabel();
    }
    QString path(const QString &name) const { return dir.filePath(name); }
    void writeInput(const QByteArray &bytes) const
    {
        QFile f(path(Automation::diFileName()));
        // Truncated each time, so a short field never keeps the tail of a longer one from an
        // earlier case.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // A project file for pattern n.
    QString project(int n)
    {
        const QString p = path(QStringLiteral("p%1.ndt").arg(n));
        QFile f(p);
        // Opening creates an empty file. That is enough here, because the fake window only records
        // which project it was asked to load.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        s.DioSettings.PatternActive(n) = 1;
        // The blanks around the path have to be trimmed before the file is looked for.
        s.DioSettings.PatternProject(n) = QStringLiteral("  ") + p + QStringLiteral("  ");
        return p;
    }
    FakeMessageService msgs;
    // Declared after the service it refers to, so it is gone before that service is destroyed.
    ScopedMessageService scoped{msgs};
};

} // namespace

TEST_F(DioFiles, OutputsOneAndThreeWriteTheirPattern)
{
    for (int r = 1; r <= 4; ++r)
        s.Project.Automation.DoNormal(r) = 0;
    // Ten seconds keep both outputs active until the file has been read.
    output(1, 0, 0, 10.0f);
    output(3, 0, 0, 10.0f);
    a->PulseRelay(1);
    a->PulseRelay(3);
    QFile f(path(Automation::doFileName()));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The bytes read "05", two blanks, "0101" and a line end. Output 1 counts 1 and output 3
    // counts 4, which makes 5, and in the bit text output 1 is the rightmost digit.
    EXPECT_EQ(f.readAll(), QByteArray("\x30\x35\x20\x20\x30\x31\x30\x31\x0D\x0A"));
    EXPECT_TRUE(msgs.texts().isEmpty());
}

TEST_F(DioFiles, AFailedWriteShowsTheTwoLineMessage)
{
    FileFaults faults;
    // Makes the first file step fail as on a full disk. ENOSPC is not shown as such but as the
    // error number 61.
    faults.failAt(0, ENOSPC);
    a->cmdRelay_Click(1);
    ASSERT_EQ(msgs.messageCount(), 1);
    EXPECT_EQ(msgs.texts()[0], QStringLiteral("An error occurred.  Attempting to Save DO into ASCII File.\r\n"
                                                 "(SaveDOscii)   Err No. =  61"));
    // Never through a link.
    QFile::remove(path(Automation::doFileName()));
    QFile::link(path(QStringLiteral("elsewhere")), path(Automation::doFileName()));
    // The target of the link does not exist, so writing through the link would have created it.
    a->cmdRelay_Click(1);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("elsewhere"))));
    EXPECT_EQ(msgs.messageCount(), 2) << "the link is refused";
}

TEST_F(DioFiles, TheInputFieldSelectsAPattern)
{
    // The field ends at a comma or a line end and is read as a number, so "1e1" is 10. Halves go
    // to the even neighbour: 4.5 becomes 4 and 5.5 becomes 6. A single character is too short, and
    // 16, 101 and -1 lie outside the patterns 0 to 15.
    struct Case {
        QByteArray field;
        int pattern; // -1: nothing
    } cases[] = {
        {"05", 5},   {"15,x", 15}, {"4.5", 4},  {"5.5", 6},   {"  07\r\nrest", 7}, {"1e1", 10},
        {"5", -1},   {"0101", -1}, {"16", -1},  {"ab", -1},   {"x5", -1},          {"-1", -1},
    };
    for (const Case &c : cases) {
        // Both texts are emptied for each case; otherwise a rejected field could not be told from
        // the result of the case before.
        s.DiText.clear();
        w.diLabel.clear();
        writeInput(c.field);
        a->ReadDIascii();
        if (c.pattern < 0) {
            EXPECT_TRUE(s.DiText.isEmpty()) << c.field.toStdString();
            EXPECT_TRUE(w.diLabel.isEmpty()) << c.field.toStdString();
        } else {
            EXPECT_EQ(s.DiText, s.BitPatternText(c.pattern).text()) << c.field.toStdString();
            EXPECT_EQ(w.diLabel, QStringLiteral("DI:  ") + s.BitPatternText(c.pattern).text());
        }
    }
    EXPECT_TRUE(msgs.texts().isEmpty()) << "inactive patterns do nothing";

    // No file, and a pipe in its place that must not block.
    QFile::remove(path(Automation::diFileName()));
    s.DiText.clear();
    a->ReadDIascii();
    // Opening a pipe for reading normally waits for a writer, and there is none, so an ordinary
    // open would hang the test here.
    ASSERT_EQ(mkfifo(QFile::encodeName(path(Automation::diFileName())).constData(), 0600), 0);
    a->ReadDIascii();
    EXPECT_TRUE(s.DiText.isEmpty());
}

TEST_F(DioFiles, AReadFailureShowsItsNumberInTheLabel)
{
    writeInput("05");
    FileFaults faults;
    // The open itself fails. EIO appears as number 57 in the label, and no message box is
    // involved.
    faults.failOpen(path(Automation::diFileName()), EIO);
    a->ReadDIascii();
    EXPECT_EQ(w.diLabel, QStringLiteral("< ASCII File - Read DI Error:  57 >"));
}

TEST_F(DioFiles, ANewPatternLoadsItsProjectOnceWithTheCycleOff)
{
    const QString p3 = project(3);
    writeInput("03");
    // The fake window holds back the report that the cycle is off until releaseOff is called, so
    // the test can look at the state in between.
    w.holdOff = true; // a run is still ending
    s.Acquiring = BoolYes;
    a->TimerDI_Timer();
    EXPECT_EQ(w.acqClicks, 1) << "acquisition switched off first";
    EXPECT_TRUE(w.initCalls.empty()) << "waits for the cycle";
    EXPECT_TRUE(a->switching());
    s.Acquiring = BoolNo;
    writeInput("05");
    a->TimerDI_Timer(); // the poll does nothing during a switch
    // Pattern 3 as bits. Reading the new "05" during the switch would have changed this text.
    EXPECT_EQ(s.DiText, QStringLiteral("0011"));

    // Loading a project switches digital I/O off. It is done by hand here, so the check below
    // shows that the switch itself turns it on again.
    s.DioOn = BoolNo; // init_TProject switched it off
    w.releaseOff();
    EXPECT_EQ(w.openFileName, p3);
    EXPECT_EQ(w.initCalls, (std::vector<bool>{false}));
    EXPECT_TRUE(s.DioOn) << "digital I/O on again";
    // One click switched acquisition off before the load and the second starts it again with the
    // new project.
    EXPECT_EQ(w.acqClicks, 2) << "and acquisition";
    EXPECT_EQ(s.DioSettings.PatternProject(3).trimmed(), p3) << "stored without its blanks";

    // The same pattern again loads nothing.
    writeInput("03");
    a->TimerDI_Timer();
    // The count stays at one because a project is loaded only when the pattern changes.
    EXPECT_EQ(w.initCalls.size(), 1u);
}

TEST_F(DioFiles, ACycleStillOnAfterFiveSecondsIsNamedOnceAndTheSwitchStillWaits)
{
    const QString p3 = project(3);
    const QString p5 = project(5);
    const QString text = QStringLiteral("Unable to Shutdown Acquistion.\r\n<<DIO Event Counter>>");
    // The cycle goes off in time: no message.
    writeInput("05");
    w.holdOff = true;
    s.Acquiring = BoolYes;
    a->TimerDI_Timer();
    ASSERT_TRUE(a->stopWatch()->isActive());
    // The watch starts with the switch and is stopped when the cycle goes off, so the message
    // comes only if the cycle outlasts it.
    EXPECT_EQ(a->stopWatch()->interval(), 5000);
    EXPECT_TRUE(a->stopWatch()->isSingleShot());
    s.Acquiring = BoolNo;
    w.releaseOff();
    EXPECT_FALSE(a->stopWatch()->isActive());
    EXPECT_EQ(w.initCalls.size(), 1u);
    EXPECT_EQ(w.openFileName, p5);
    EXPECT_TRUE(msgs.texts().isEmpty());

    // Still on when the 5 s are up (run short here): the message once, and the switch waits on.
    w.holdOff = true;
    s.Acquiring = BoolYes;
    writeInput("03");
    a->TimerDI_Timer();
    ASSERT_TRUE(a->stopWatch()->isActive());
    // Cuts the five seconds to one millisecond. The timer and its handler are still the real ones.
    a->stopWatch()->setInterval(1);
    a->stopWatch()->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return msgs.messageCount() == 1; }, 2000));
    EXPECT_EQ(msgs.texts(), QStringList{text});
    EXPECT_EQ(msgs.calls[0].icon, MessageService::Icon::None);
    EXPECT_EQ(msgs.calls[0].buttons, MessageService::Buttons::Ok);
    // Time enough for a repeating timer of 1 ms to fire many times, so the single message shows
    // that it fires once.
    QTest::qWait(50);
    EXPECT_EQ(msgs.messageCount(), 1);
    EXPECT_EQ(w.initCalls.size(), 1u) << "the switch waits for the pass to end";
    s.Acquiring = BoolNo;
    // The late release still completes the switch; running out of time gives a warning and does
    // not cancel anything.
    w.releaseOff();
    EXPECT_EQ(w.initCalls.size(), 2u);
    EXPECT_EQ(w.openFileName, p3);
    EXPECT_EQ(msgs.messageCount(), 1);
}

TEST_F(DioFiles, AMissingProjectIsNamedAndNothingChanges)
{
    s.DioSettings.PatternActive(6) = 1;
    // The pattern is active and names a file that does not exist, so the failure comes from the
    // project and not from the input.
    s.DioSettings.PatternProject(6) = dir.filePath(QStringLiteral("gone.ndt"));
    writeInput("06");
    a->TimerDI_Timer();
    ASSERT_EQ(msgs.messageCount(), 1);
    EXPECT_EQ(msgs.texts()[0], QStringLiteral("Digital Input:  0110\r\nNDT Project:   ") +
                                      dir.filePath(QStringLiteral("gone.ndt")) +
                                      QStringLiteral("\r\n\r\nERROR - NDT Project Does NOT Exist.\r\n"
                                                     "(Select Edit-Configuration Menu, Automation Tab,\r\n"
                                                     "specify a valid NDT Project for this Digital Input.)"));
    EXPECT_TRUE(w.initCalls.empty());
    // The project is looked for before acquisition is touched, so a running measurement goes on.
    EXPECT_EQ(w.acqClicks, 0);
}

// ---- the module's inputs -------------------------------------------------------------------

namespace
{

class ModuleInputs : public ModuleRelays
{
  protected:
    void SetUp() override
    {
        ModuleRelays::SetUp();
        for (int n : {3, 5}) {
            const QString p = dir.filePath(QStringLiteral("p%1.ndt").arg(n));
            QFile f(p);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            s.DioSettings.PatternActive(n) = 1;
            s.DioSettings.PatternProject(n) = p;
        }
        // Stands in for the real load, which switches digital I/O off. The click is made only
        // while it is on, as a click when off would switch it on.
        w.onInitTProject = [this](bool) {
            if (s.DioOn)
                a->cwbDIO_Click();
        };
        // The fake button flips the acquisition flag, so tests can read the outcome from the
        // state.
        w.onCwbACQClick = [this] { s.Acquiring = s.Acquiring ? BoolNo : BoolYes; };
        a->cwbDIO_Click();
        ASSERT_TRUE(pty.waitFor("TL1\rCE\rIE\r", 2000));
        // Removes the switch-on commands, so each test sees only what its own input brought about.
        pty.take();
    }
    // Sends the module's bytes and waits for the program's.
    void exchange(const std::string &send, const std::string &expect, int timeoutMs = 2000)
    {
        pty.send(send);
        EXPECT_TRUE(pty.waitFor(expect, timeoutMs)) << "sent " << send << " got " << pty.received();
    }
    FakeMessageService msgs;
    ScopedMessageService scoped{msgs};
};

} // namespace

TEST_F(ModuleInputs, ANewPatternSwitchesTheProjectAndStartsAgain)
{
    // The module's first line is only a notice. The program answers with the query "PA", and the
    // next line is taken as the reply.
    exchange("05\r", "PA\r");
    EXPECT_EQ(pty.take(), "PA\r");
    EXPECT_EQ(s.SerialReplyPending, BoolYes);
    exchange("03\r", "TL1\rCE\rIE\r");
    // The first CE and IE follow the reply. TL1, CE and IE come after them because digital I/O is
    // switched on again once the new project is loaded. The value comes from the reply, 3, and not
    // from the 5 in the notice.
    EXPECT_EQ(pty.take(), "CE\rIE\rTL1\rCE\rIE\r");
    EXPECT_TRUE(w.calls.contains(QStringLiteral("setDiLabel(DI:  03)")));
    EXPECT_EQ(w.diLabel, QString()) << "emptied by the switch-off";
    EXPECT_EQ(w.openFileName, dir.filePath(QStringLiteral("p3.ndt")));
    EXPECT_EQ(w.initCalls, (std::vector<bool>{false}));
    EXPECT_EQ(s.LastSerialDi, 3);
    EXPECT_TRUE(s.DioOn);
    EXPECT_TRUE(s.Acquiring);
}

TEST_F(ModuleInputs, RepliesAreReadAsTheirDigits)
{
    // "16" is beyond the last pattern and "x1" is no number, so both leave the value at 0. "7" is
    // a valid value, but its pattern is not active, so no project is loaded. A leading blank does
    // no harm.
    struct Case {
        const char *reply;
        int value;     // LastSerialDi after
        bool switched; // a project was loaded
    } cases[] = {{"05\r", 5, true}, {"16\r", 0, false}, {"x1\r", 0, false}, {"7\r", 7, false}, {" 3\r", 3, true}};
    for (const Case &c : cases) {
        s.LastSerialDi = 0;
        w.initCalls.clear();
        w.diLabel = QStringLiteral("before");
        exchange("05\r", "PA\r");
        pty.take();
        exchange(c.reply, "CE\rIE\r");
        pty.settle(50);
        pty.take();
        EXPECT_EQ(s.LastSerialDi, c.value) << c.reply;
        EXPECT_EQ(!w.initCalls.empty(), c.switched) << c.reply;
        if (c.value == 0) {
            EXPECT_EQ(w.diLabel, QStringLiteral("before")) << c.reply;
        }
        // Each case needs digital I/O on, since a notice is handled only then.
        if (!s.DioOn)
            a->cwbDIO_Click();
        pty.settle(50);
        pty.take();
    }
}

TEST_F(ModuleInputs, TheSameValueStartsAcquisitionWithoutReloading)
{
    // With the value already known, the reply counts as no change: the project is kept and
    // acquisition just starts.
    s.LastSerialDi = 5;
    exchange("05\r", "PA\r");
    exchange("05\r", "CE\rIE\r");
    pty.settle(50);
    EXPECT_TRUE(w.initCalls.empty());
    EXPECT_TRUE(s.Acquiring);
    EXPECT_TRUE(s.DioOn);
}

TEST_F(ModuleInputs, FramesSplitOrJoinedAreTheSame)
{
    // Notice and reply come in one write. The carriage return alone separates them, so the second
    // must be kept until the query is out and then be read as its reply.
    exchange("05\r03\r", "TL1\rCE\rIE\r");
    EXPECT_EQ(pty.take(), "PA\rCE\rIE\rTL1\rCE\rIE\r");
    EXPECT_EQ(s.LastSerialDi, 3);

    // Back to 0, or the second 3 would count as the same pattern and load nothing.
    s.LastSerialDi = 0;
    a->cwbDIO_Click();
    a->cwbDIO_Click();
    pty.settle(50);
    pty.take();
    exchange("05\r", "PA\r");
    // Half a reply, followed by a pause. It has to be kept until the rest arrives with its
    // carriage return.
    pty.send("0");
    pty.settle(20);
    exchange("3\r", "TL1\rCE\rIE\r");
    EXPECT_EQ(s.LastSerialDi, 3);
    EXPECT_TRUE(w.calls.contains(QStringLiteral("setDiLabel(DI:  03)")));
}

TEST_F(ModuleInputs, ALostReplyEndsTheWaitAfterASecond)
{
    // Output 1 rests closed, so its click sends "RK0", a command that nothing else in this test
    // sends.
    output(1, 0, 1, 10.0f);
    exchange("05\r", "PA\r");
    a->cmdRelay_Click(1); // dropped while the reply is pending
    const std::string got = pty.take();
    EXPECT_EQ(got, "PA\r");
    // Sends nothing, so only the program's own time limit can end the wait for the reply.
    exchange("", "CE\rIE\r", 3000);
    // The search from the end finds the latest query and the latest CE, whose arrival times give
    // the length of the wait.
    const auto waited = pty.arrival(pty.all().rfind("CE\r")) - pty.arrival(pty.all().rfind("PA\r"));
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_EQ(w.dioMessage, QStringLiteral("ReadDI Error: 57"));
    EXPECT_TRUE(w.dioMessageVisible);
    // A lost reply does not mark the port as failed, so later commands still go out.
    EXPECT_EQ(s.RelayPortOk, BoolYes);
    pty.take();
    a->cmdRelay_Click(1);
    EXPECT_TRUE(pty.waitFor("RK0\r", 1000)) << "a later click reaches the wire";
    // The first and the last place are the same, so the command was sent exactly once.
    EXPECT_EQ(pty.all().find("RK0\r"), pty.all().rfind("RK0\r")) << "the dropped one never went out";
}

TEST_F(ModuleInputs, ANoticeDuringARunWaitsForTheCycle)
{
    s.Acquiring = BoolYes;
    // Keeps the cycle from reporting its end, which is the moment the query waits for.
    w.holdOff = true;
    exchange("05\r", "", 50);
    pty.send("05\r"); // a second notice while the query waits is ignored
    pty.settle(100);
    EXPECT_EQ(pty.take(), "") << "no query before the cycle is off";
    EXPECT_FALSE(s.Acquiring) << "acquisition switched off";
    // The reply counts as pending only once the query has been sent, not while it waits for the
    // cycle.
    EXPECT_EQ(s.SerialReplyPending, BoolNo);
    w.releaseOff();
    EXPECT_TRUE(pty.waitFor("PA\r", 1000));
    pty.settle(50);
    // One query, although two notices came in.
    EXPECT_EQ(pty.take(), "PA\r");
}

// ---- the application link --------------------------------------------------------------------

namespace
{

// The program listens under the first title and looks for its partner under the second. The
// partner process gets the two the other way round.
const QString kOwn = QStringLiteral("Invisible Window 2");
const QString kPartner = QStringLiteral("Invisible Window 1");

class Link : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        folder = DioLink::endpointFolder();
        ASSERT_FALSE(folder.isEmpty());
        s.DioSettings.LinkOwnTitle = kOwn;
        s.DioSettings.LinkPartnerTitle = kPartner;
        s.LinkWarnings = BoolYes;
    }
    void TearDown() override
    {
        for (auto &p : partners) {
            // Closing its input asks the partner to end. One that has not finished after three
            // seconds is killed, so no process outlives its test.
            p->closeWriteChannel();
            if (!p->waitForFinished(3000))
                p->kill();
            p->waitForFinished(1000);
        }
    }
    // Starts the partner; modes that listen are waited for until they are ready.
    QProcess &partner(const QStringList &args, const QString &ownTitle = kPartner, const QString &partnerTitle = kOwn)
    {
        // Held by pointer, so the reference returned to a test stays valid when another partner is
        // added to the vector.
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::SeparateChannels);
        p->start(QStringLiteral(ORVO_PYTHON),
                 QStringList{QStringLiteral(ORVO_LINK_PARTNER), folder, ownTitle, partnerTitle} + args);
        EXPECT_TRUE(p->waitForStarted(5000));
        // These modes must have set up their endpoint before the test goes on, or it could look
        // for the partner too early. The list of arguments must not be empty.
        if (QStringList{QStringLiteral("serve"), QStringLiteral("silent"), QStringLiteral("stale")}.contains(args[0])) {
            EXPECT_EQ(readLine(*p), "ready");
        }
        partners.push_back(std::move(p));
        return *partners.back();
    }
    static std::string readLine(QProcess &p, int ms = 5000)
    {
        // Blocks this thread: the receiver must answer on its own.
        while (!p.canReadLine() && p.waitForReadyRead(ms)) {
        }
        // Reads a single line and leaves further output for the next call. After a timeout the
        // text is empty, and the comparison in the test fails.
        QByteArray line = p.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        return line.toStdString();
    }
    QString folder;
    AppState s;
    FakeMessageService msgs;
    ScopedMessageService scoped{msgs};
    std::vector<std::unique_ptr<QProcess>> partners;
};

} // namespace

TEST(LinkNames, TitlesBecomeEndpoints)
{
    EXPECT_EQ(DioLink::endpointName(QStringLiteral("Invisible Window 2")), QStringLiteral("Invisible%20Window%202"));
    EXPECT_EQ(DioLink::endpointName(QStringLiteral("  Invisible Window 2        ")),
              QStringLiteral("Invisible%20Window%202"));
    // Letters, digits, "-" and "_" stay; other characters become "%" and two hex digits. Dots and
    // slashes are included, so a title cannot lead out of the endpoint folder.
    EXPECT_EQ(DioLink::endpointName(QStringLiteral("a-b_c/../d\u00e9")), QStringLiteral("a-b_c%2F%2E%2E%2Fd%E9"));
    // A zero character ends the title, so "cd" does not count.
    EXPECT_EQ(DioLink::endpointName(QString::fromUtf16(u"ab\0cd", 5)), QStringLiteral("ab"));
    EXPECT_TRUE(DioLink::endpointName(QStringLiteral("   ")).isEmpty());
    // A Unix socket path has room for only about a hundred bytes, so the path is given up as empty
    // instead of being cut short to a different name.
    EXPECT_TRUE(DioLink::endpointPath(QString(300, QLatin1Char('x'))).isEmpty()) << "too long for a socket";
}

TEST_F(Link, ThePartnerIsAnsweredWhileTheWindowThreadIsBlocked)
{
    DioLink link(s);
    link.OpenDIOLink();
    ASSERT_TRUE(link.listening());
    QProcess &p = partner({QStringLiteral("send"), QStringLiteral("0011abc")});
    // No event loop runs on this thread during the read, so the answer can come only if the link
    // receives on a thread of its own.
    EXPECT_EQ(readLine(p), "answer 1");
    EXPECT_EQ(link.receivedText(), QStringLiteral("0011abc"));

    // Two raw requests the link does not accept: the first gets the answer 0, the second no answer
    // but a closed connection.
    for (const auto &[args, want] : std::vector<std::pair<QStringList, std::string>>{
             {{QStringLiteral("raw"), QStringLiteral("13"), QStringLiteral("0")}, "answer 0"},
             {{QStringLiteral("raw"), QStringLiteral("12"), QStringLiteral("4097")}, "closed"}})
        EXPECT_EQ(readLine(partner(args)), want) << args.join(' ').toStdString();
    link.CloseDIOLink();
    EXPECT_FALSE(QFile::exists(DioLink::endpointPath(kOwn))) << "its own endpoint removed";
}

TEST_F(Link, OurSendIsAnsweredAndAnOwnTitlePartnerReachesUs)
{
    QProcess &p = partner({QStringLiteral("serve")});
    DioLink link(s);
    link.OpenDIOLink();
    // The handle stands for an open connection and is good for one send, so a new one is needed
    // before each message.
    const quint32 h = link.fGetTextBoxHandle(link.PartnerTitle());
    ASSERT_NE(h, 0u);
    EXPECT_EQ(link.SendTextMessage(h, 12, 0, QStringLiteral("1 0 1 0 ")), 1);
    EXPECT_EQ(readLine(p), "got 12 1 0 1 0 ");
    EXPECT_EQ(link.SendTextMessage(h, 12, 0, QStringLiteral("x")), 0) << "the connection is closed after a send";

    // The link looks up its own title, so sender and receiver are the same object. The send waits
    // for an answer that the same object must give meanwhile.
    const quint32 self = link.fGetTextBoxHandle(kOwn);
    ASSERT_NE(self, 0u);
    EXPECT_EQ(link.SendTextMessage(self, 12, 0, QStringLiteral("0101xyz")), 1) << "no deadlock";
    EXPECT_EQ(link.receivedText(), QStringLiteral("0101xyz"));
}

TEST_F(Link, AMissingPartnerWarnsOncePerSwitchOn)
{
    MainWindowFake w;
    SetAllDefaults(s, w);
    // Set after the defaults, so that these titles are the ones in force.
    s.DioSettings.LinkOwnTitle = kOwn;
    s.DioSettings.LinkPartnerTitle = kPartner;
    s.Project.Prefs.DioMode = 2;
    Automation a(s, w, QString());
    a.OpenDIOLink();
    a.cwbDIO_Click();
    a.cmdRelay_Click(1);
    a.cmdRelay_Click(2);
    ASSERT_EQ(msgs.messageCount(), 1);
    EXPECT_EQ(msgs.texts()[0], QStringLiteral("Unable to find DIO Communications Window.\r\n(fGetTextBoxHandle)"));
    EXPECT_EQ(msgs.calls[0].icon, MessageService::Icon::Exclamation);
    // Off and on again: the switch-on allows the warning once more, and the two clicks after it
    // add just one message.
    a.cwbDIO_Click();
    a.cwbDIO_Click();
    a.cmdRelay_Click(1);
    a.cmdRelay_Click(1);
    EXPECT_EQ(msgs.messageCount(), 2);

    // A stale partner endpoint: the "TextBox" warning.
    partner({QStringLiteral("stale")});
    a.cwbDIO_Click();
    a.cwbDIO_Click();
    a.cmdRelay_Click(1);
    ASSERT_EQ(msgs.messageCount(), 3);
    EXPECT_EQ(msgs.texts()[2], QStringLiteral("Unable to find DIO Communications TextBox.\r\n(fGetTextBoxHandle)"));
}

TEST_F(Link, APartnerThatNeverAnswersIsLeftAfterTheBound)
{
    MainWindowFake w;
    SetAllDefaults(s, w);
    s.DioSettings.LinkPartnerTitle = kPartner;
    s.Project.Prefs.DioMode = 2;
    // This partner accepts the connection and then says nothing, so only the sender's own limit
    // can end the wait.
    partner({QStringLiteral("silent")});
    Automation a(s, w, QString());
    a.OpenDIOLink();
    a.cwbDIO_Click();
    const auto t0 = std::chrono::steady_clock::now();
    a.cmdRelay_Click(1);
    const auto took = std::chrono::steady_clock::now() - t0;
    // The send blocks for about a second and then gives up. The bounds are wide enough for a slow
    // machine and still catch a send that returns at once or hangs.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    EXPECT_EQ(w.dioMessage, QStringLiteral("SendDOxfer Error: <57>"));
    EXPECT_TRUE(w.dioMessageVisible);
    EXPECT_EQ(msgs.messageCount(), 0);
}

TEST_F(Link, TheStartUpReturnToNormalReachesThePartner)
{
    MainWindowFake w;
    SetAllDefaults(s, w);
    s.Project.Prefs.DioMode = 2;
    // The number tells the partner to serve four messages, one for each output.
    QProcess &p = partner({QStringLiteral("serve"), QStringLiteral("4")});
    Automation a(s, w, QString());
    a.OpenDIOLink();
    a.InitRelayOutputs(true);
    std::string last;
    for (int i = 0; i < 4; ++i) {
        // This wait runs the event loop that the start-up timers need; readLine alone would block
        // them and no message would be sent.
        ASSERT_TRUE(QTest::qWaitFor([&] { return p.canReadLine(); }, 5000)) << i;
        last = readLine(p);
    }
    // Each message carries the states of all four outputs, so only the last one has to show every
    // output at its normal 1.
    EXPECT_EQ(last, "got 12 1 1 1 1 ");
}

TEST_F(Link, AStaleOwnEndpointIsTakenOverALiveOneLeftAlone)
{
    // The partner leaves an endpoint under the program's own title, as a crashed run would.
    partner({QStringLiteral("stale")}, kOwn);
    DioLink link(s);
    link.OpenDIOLink();
    EXPECT_TRUE(link.listening()) << "stale: removed and taken";
    DioLink second(s);
    // Must find out that the endpoint is answered before removing anything; deleting a live one
    // would cut off the first link.
    second.OpenDIOLink();
    EXPECT_FALSE(second.listening()) << "live: left to the other program";
    EXPECT_TRUE(link.listening());
    QProcess &p = partner({QStringLiteral("send"), QStringLiteral("0001abc")});
    EXPECT_EQ(readLine(p), "answer 1");
    EXPECT_EQ(link.receivedText(), QStringLiteral("0001abc"));
}

TEST_F(Link, AnInputTextOfSevenCharactersSelectsAPattern)
{
    MainWindowFake w;
    SetAllDefaults(s, w);
    s.DioSettings.LinkOwnTitle = kOwn;
    s.Project.Prefs.DioMode = 2;
    Automation a(s, w, QString());
    a.OpenDIOLink();
    QProcess &p = partner({QStringLiteral("send"), QStringLiteral("001100")});
    // Answered with 1 although the text is too short: the link takes any text, and the length is
    // judged only when ReadDIxfer looks at it.
    EXPECT_EQ(readLine(p), "answer 1");
    a.ReadDIxfer();
    EXPECT_TRUE(s.DiText.isEmpty()) << "six characters are ignored";
    QProcess &q = partner({QStringLiteral("send"), QStringLiteral("0011abc")});
    EXPECT_EQ(readLine(q), "answer 1");
    a.ReadDIxfer();
    // The full seven characters are kept, "0011" and what follows it.
    EXPECT_EQ(s.DiText, QStringLiteral("0011abc"));
    EXPECT_EQ(w.diLabel, QStringLiteral("DI:  0011abc"));
}

TEST(LinkFolder, OnlyAPrivateFolderOfOurOwnIsUsed)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    // The variable belongs to the whole process, so it is put back at the end for the tests that
    // follow.
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(base.path()));
    const QString folder = base.path() + QStringLiteral("/orvo-dio");
    // The call also creates the folder, open to its owner only, as the permission check shows.
    EXPECT_EQ(DioLink::endpointFolder(), folder);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0750), 0);
    // An empty path means that there is no usable folder. The wrong permissions are refused and
    // not corrected.
    EXPECT_TRUE(DioLink::endpointFolder().isEmpty()) << "group bits";
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    // Only root can give a folder to another user, so this step is left out in an ordinary run.
    if (getuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        EXPECT_TRUE(DioLink::endpointFolder().isEmpty()) << "another user's";
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 0, 0), 0);
    }
    QDir().rmdir(folder);
    // The target is private and belongs to this user, so the link is the only reason left to
    // refuse it.
    QDir().mkdir(base.path() + QStringLiteral("/real"));
    ::chmod(QFile::encodeName(base.path() + QStringLiteral("/real")).constData(), 0700);
    QFile::link(base.path() + QStringLiteral("/real"), folder);
    EXPECT_TRUE(DioLink::endpointFolder().isEmpty()) << "a symbolic link";

    AppState s;
    s.DioSettings.LinkOwnTitle = kOwn;
    DioLink link(s);
    link.OpenDIOLink();
    // Without a folder the link does not listen, and opening it is no error for the caller.
    EXPECT_FALSE(link.listening());
    qputenv("XDG_RUNTIME_DIR", saved);
}

TEST_F(Link, AnotherUserCannotConnect)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to switch users";
    DioLink link(s);
    link.OpenDIOLink();
    QProcess &p = partner({QStringLiteral("asuser"), QStringLiteral("65534"), QStringLiteral("1111abc")});
    const std::string got = readLine(p);
    // The system may refuse the connection, or the link may close it without an answer. Either
    // will do, as long as the text is not taken over.
    EXPECT_TRUE(got == "refused" || got == "closed") << got;
    EXPECT_TRUE(link.receivedText().isEmpty());
}
