// The portable instrument on the real instrument library: connection and matching, set-up,
// arming, polling and the device selection dialog, with the library's simulation controls.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QPushButton>
#include <QTest>

#include "../acq_default_project.h"
#include "datafill.h"
#include "dsplibrary_fake.h"
#include "mainwindow_fake.h"
#include "messages_fake.h"
#include "portable.h"
#include "testsupport.h"
#include "tirosim.h"
#include "ui/frmdevsel.h"
#include "ui/textfit.h"
#include "textsfit.h"

// gtest finds this by argument-dependent lookup, so it has to stand in QString's own namespace,
// the global one. Inside the anonymous namespace below it would not be found, and failed
// comparisons would not print as readable text.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace
{

QString home()
{
    return QString::fromStdString(orvoTestHome());
}

// Plays real clicks and keys on the shown dialog; by default it accepts the chosen unit.
struct ScriptedRunner : DeviceDialogRunner {
    int shown = 0;
    std::function<void(frmDevSel &)> act = [](frmDevSel &d) { QTest::mouseClick(d.btnOk, Qt::LeftButton); };
    QStringList listed; // the names the dialog offered, each time
    void run(frmDevSel &dialog) override
    {
        // The dialog is shown without a modal loop, so the test keeps control. The names are taken
        // before act runs, because act may change the units or close the dialog; what act chose is
        // left in the dialog for the caller.
        ++shown;
        dialog.show();
        QStringList names;
        for (int i = 0; i < dialog.lbDevices->count(); ++i)
            names << dialog.lbDevices->item(i)->text();
        listed << names.join(QLatin1Char(','));
        act(dialog);
    }
};

int triggerState(const PortableInstrument &inst)
{
    // -1 stands for a state that could not be read, so a missing device fails the comparison
    // instead of stopping the test. The tests here expect 1 after arming and 2 after a stop.
    return inst.InstrDevice().TriggerState().valueOr(-1);
}

QString moduleIdentity(const PortableInstrument &inst)
{
    auto modules = inst.InstrDevice().Modules();
    if (!modules)
        return {};
    // The library's collections count from 1. A failure on the way gives an empty string, which
    // matches none of the expected names.
    auto m = modules->Item(1);
    return m ? m->as<tiro::AcqModule>()->Identity().valueOr(QString()) : QString();
}

class PortableTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The reset comes first, since the clock and strike settings belong to the simulation it
        // clears. From here simulated time moves by stepClock and hits come from strikeNow, so no
        // test depends on real waiting.
        tirosim::reset();
        tirosim::useSteppedClock();
        tirosim::setStrikes(tirosim::Strikes::OnDemand);
        // A configuration left by an earlier test would count as a saved one and change the course
        // of the connection: a search for the saved unit instead of the dialog at once.
        for (const char *f : {"tirosim.ini", "orvondt.xml", "dspsim.ini"})
            QFile::remove(home() + QLatin1Char('/') + QLatin1String(f));
        setupDefaultProject(s);
        // Kind 2 goes with the 1038 unit, which is the first one offered. The tests below pair
        // kind 3 with 1054 and kind 4 with 1055.
        s.Project.Prefs.HardwareKind = 2;
        // Tells SetupAndArm to connect before it sets up. With BoolNo and no device held it
        // reports error 91 instead.
        s.InstrConnectPending = BoolYes;
        s.InstrConfigPath = home() + QStringLiteral("/orvondt.xml");
        inst.setDialogRunner(&runner);
        inst.createSystem();
    }
    // Units and faults live in the simulation, outside the fixture, and would otherwise reach the
    // next test.
    void TearDown() override { tirosim::reset(); }

    // A first start that connects the first unit offered, then saves and releases as the
    // program does at its end.
    void connectAndSave()
    {
        // The order matters: the save has to come while the device is held, because a
        // configuration saved without one does not lead to a search. The records are cleared last,
        // so a test sees just what its own calls add. A failed assertion here leaves this helper
        // but not the calling test.
        ASSERT_EQ(inst.SetupAndArm(), 0);
        ASSERT_FALSE(inst.SaveConfiguration(s.InstrConfigPath));
        ASSERT_FALSE(inst.ShutdownHardware());
        win.statusHistory.clear();
        msgs.calls.clear();
        runner.shown = 0;
    }

    // A copy taken at the time of the call, so calls made later do not show in it. It needs a held
    // device, hence the successful set-up before its uses.
    tirosim::DeviceRecord record() const { return *tirosim::recordOf(inst.InstrDevice()); }

    // The instrument is declared last because it is built from s and win. Members are destroyed in
    // reverse order, so it also goes first, while the state, window and runner it uses still
    // exist.
    AppState s;
    MainWindowFake win;
    FakeMessageService msgs;
    ScopedMessageService scoped{msgs};
    ScriptedRunner runner;
    PortableInstrument inst{s, win};
};

// ---- connection ---------------------------------------------------------------------------

TEST_F(PortableTest, WithoutASavedConfigurationTheDialogComesUpAtOnce)
{
    EXPECT_EQ(inst.SetupAndArm(), 0);
    EXPECT_EQ(runner.shown, 1);
    // One showing gives one entry, with the offered names joined by commas in the order of the
    // list.
    EXPECT_EQ(runner.listed, QStringList{"Sim1038-1,Sim1054-1,Sim1055-1"});
    EXPECT_FALSE(win.statusHistory.contains(QStringLiteral("Scanning Hardware")));
    EXPECT_EQ(win.statusHistory,
              (QStringList{"Looking for Hardware Device", "Querying Hardware Device: Sim1038-1", "Initializing Hardware",
                           "Connected to Sim1038-1", "Arming Acquisition"}));
    EXPECT_EQ(msgs.messageCount(), 0);
    EXPECT_EQ(triggerState(inst), 1);
}

TEST_F(PortableTest, TheSavedUnitPresentConnectsWithoutAQuestion)
{
    connectAndSave();
    EXPECT_EQ(inst.SetupAndArm(), 0);
    EXPECT_EQ(runner.shown, 0);
    EXPECT_EQ(msgs.messageCount(), 0);
    EXPECT_EQ(win.statusHistory, (QStringList{"Looking for Hardware Device", "Scanning Hardware", "Initializing Hardware",
                                              "Connected to Sim1038-1", "Arming Acquisition"}));
    // 4 is the result of a successful connection, whether the device was just found or is already
    // held.
    EXPECT_EQ(inst.ConnectHardware(), 4); // held now: no search, the set-up again
    EXPECT_EQ(runner.shown, 0);
    EXPECT_EQ(win.statusHistory.last(), QStringLiteral("Connected to Sim1038-1"));
}

TEST_F(PortableTest, ARenamedUnitIsOfferedWithAQuestion)
{
    connectAndSave();
    // The name has changed but type 1038 is still there, so the search by exact name fails and the
    // search by type finds Bench A. That second kind of match is not taken without asking.
    tirosim::setUnits({{QStringLiteral("Bench A"), 1038, {}}, {QStringLiteral("Sim1054-1"), 1054, {}}});
    msgs.answers = {MessageService::Answer::Yes};
    EXPECT_EQ(inst.SetupAndArm(), 0);
    ASSERT_EQ(msgs.messageCount(), 1);
    EXPECT_EQ(msgs.calls[0].icon, MessageService::Icon::Question);
    EXPECT_EQ(msgs.calls[0].buttons, MessageService::Buttons::YesNo);
    EXPECT_EQ(msgs.calls[0].text, QString("The Hardware device used in your last monitoring session could not be found."
                                          "\n\nHowever, a device matching the same configuration was found.  Do you want to"
                                          "\nuse the hardware configuration named: Bench A"));
    EXPECT_EQ(runner.shown, 0);
    // The next save holds the new name.
    ASSERT_FALSE(inst.SaveConfiguration(s.InstrConfigPath));
    // Had the old name stayed in the file, the next start would ask the same question again.
    QFile f(s.InstrConfigPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("name=\"Bench A\" typeCode=\"1038\" identity=\"Bench A\""));
}

TEST_F(PortableTest, NoToTheQuestionEndsInTheDialogAndACancelThereGivesMinus13)
{
    connectAndSave();
    tirosim::setUnits({{QStringLiteral("Bench A"), 1038, {}}});
    msgs.answers = {MessageService::Answer::No};
    runner.act = [](frmDevSel &d) { QTest::mouseClick(d.btnCancel, Qt::LeftButton); };
    // -13 is the result when a saved unit could not be used and the user was told so. Cancelling a
    // dialog that came up at once, with no saved device, gives -15 instead.
    EXPECT_EQ(inst.ConnectHardware(), -13);
    ASSERT_EQ(msgs.messageCount(), 2);
    EXPECT_EQ(msgs.texts()[1], PortableInstrument::notDetectedText());
    EXPECT_EQ(msgs.calls[1].icon, MessageService::Icon::Information);
    EXPECT_EQ(runner.shown, 1);
}

TEST_F(PortableTest, ASaved1038UnitUnderKind3IsNotEquivalent)
{
    connectAndSave();
    // The saved unit is still present under its own name, yet kind 3 rules it out. No question is
    // asked: the not-detected message comes straight away, followed by the dialog.
    s.Project.Prefs.HardwareKind = 3;
    runner.act = [](frmDevSel &d) { QTest::mouseClick(d.btnCancel, Qt::LeftButton); };
    EXPECT_EQ(inst.ConnectHardware(), -13);
    EXPECT_EQ(msgs.texts(), QStringList{PortableInstrument::notDetectedText()});
    EXPECT_EQ(runner.shown, 1);
}

TEST_F(PortableTest, ASavedFileWithoutADeviceBringsTheDialogAndTwoModulesAreIgnored)
{
    // As the configuration dialog leaves it: released before it saved.
    ASSERT_FALSE(inst.SaveConfiguration(s.InstrConfigPath));
    EXPECT_EQ(inst.SetupAndArm(), 0);
    EXPECT_EQ(runner.shown, 1);
    EXPECT_FALSE(win.statusHistory.contains(QStringLiteral("Scanning Hardware")));

    QFile f(s.InstrConfigPath);
    // Replaces the saved file by one with two modules. Both name units that are present, so the
    // dialog can only come from the number of modules and not from a failed match.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("<TiroConfiguration version=\"1\"><Device><Module name=\"Sim1038-1\" typeCode=\"1038\"/>"
            "<Module name=\"Sim1054-1\" typeCode=\"1054\"/></Device></TiroConfiguration>");
    // Closing writes the buffered text to disk before the instrument reads it. The release after
    // it is needed too, since a held device is kept without a search.
    f.close();
    ASSERT_FALSE(inst.ReleaseHardware());
    EXPECT_EQ(inst.SetupAndArm(), 0);
    EXPECT_EQ(runner.shown, 2);
}

// The close box and the Escape key have to end like the Cancel button. Neither round leaves a
// device behind, so the second starts as freshly as the first.
TEST_F(PortableTest, ACancelledDialogGivesMinus15AndAnEmptyStatus)
{
    for (bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox);
        runner.act = [closeBox](frmDevSel &d) {
            if (closeBox)
                d.close();
            else
                QTest::keyClick(d.lbDevices, Qt::Key_Escape);
        };
        EXPECT_EQ(inst.SetupAndArm(), -15);
        EXPECT_EQ(win.status, QString());
        EXPECT_FALSE(inst.hasDevice());
        // No device that existed during the attempt may have received a scan list entry: the
        // set-up has to stop before the channels.
        for (const auto &r : tirosim::deviceRecords())
            EXPECT_TRUE(r.trace.filter(QStringLiteral("ScanList.Add")).isEmpty());
    }
}

TEST_F(PortableTest, AChosenUnitGoneUnderTheDialogTakesTheLastUnit)
{
    s.Project.Prefs.HardwareKind = 3;
    runner.act = [](frmDevSel &d) {
        d.lbDevices->setCurrentRow(1); // Sim1054-1
        // The inventory changes after the choice but before OK, so the chosen Sim1054-1 no longer
        // exists when the connection is made. The last unit of the new inventory is taken; its
        // type 1054 suits kind 3, so the set-up goes through, while the query status still shows
        // the chosen name.
        tirosim::setUnits({{QStringLiteral("Other"), 1038, {}}, {QStringLiteral("Last"), 1054, {}}});
        QTest::mouseClick(d.btnOk, Qt::LeftButton);
    };
    EXPECT_EQ(inst.SetupAndArm(), 0) << msgs.texts().join('|').toStdString();
    EXPECT_TRUE(win.statusHistory.contains(QStringLiteral("Querying Hardware Device: Sim1054-1")));
    EXPECT_EQ(win.statusHistory.filter(QStringLiteral("Connected to")), QStringList{"Connected to Last"});
    EXPECT_EQ(moduleIdentity(inst), QStringLiteral("Last"));

    // The last unit of another type code: -11.
    ASSERT_FALSE(inst.ReleaseHardware());
    tirosim::clearUnits();
    runner.act = [](frmDevSel &d) {
        tirosim::setUnits({{QStringLiteral("Odd"), 4711, {}}});
        QTest::mouseClick(d.btnOk, Qt::LeftButton);
    };
    EXPECT_EQ(inst.SetupAndArm(), -11);
}

// ---- set-up -------------------------------------------------------------------------------

TEST_F(PortableTest, ScanRateAndBufferFollowTheKindFrequencyAndBlock)
{
    // The rate is 2.56 times the analysis frequency: 20000 gives 51200 and 1000 gives 2560. The
    // buffer is a whole number of blocks in each row, for example 6 * 8192 = 49152 at 51200 scans
    // per second and 9 * 4096 = 36864 at 12800.
    struct Case {
        qint16 kind;
        double freq;
        qint32 block;
        float rate;
        qint32 buffer;
    } cases[] = {
        {2, 20000, 8192, 51200, 49152}, {3, 20000, 8192, 51200, 49152}, {3, 1000, 8192, 2560, 65536},
        {3, 5000, 4096, 12800, 36864},  {4, 10000, 8192, 25600, 49152}, {2, 2000, 2048, 5120, 4096},
    };
    tirosim::setUnits({{QStringLiteral("K"), 1038, {}}, {QStringLiteral("I4"), 1054, {}}, {QStringLiteral("I5"), 1055, {}}});
    for (const Case &k : cases) {
        SCOPED_TRACE(k.freq);
        s.Project.Prefs.HardwareKind = k.kind;
        s.Project.Acq.AnalysisFreq = k.freq;
        s.Project.Acq.BlockSize = k.block;
        ASSERT_FALSE(inst.ReleaseHardware());
        // The list rows follow the order of setUnits above, so kind 2 takes row 0, kind 3 row 1
        // and kind 4 row 2. A unit that does not suit the kind would end the set-up with an error.
        const int unit = k.kind == 2 ? 0 : k.kind == 3 ? 1 : 2;
        runner.act = [unit](frmDevSel &d) {
            d.lbDevices->setCurrentRow(unit);
            QTest::mouseClick(d.btnOk, Qt::LeftButton);
        };
        ASSERT_EQ(inst.SetupAndArm(), 0) << msgs.texts().join('|').toStdString();
        const auto r = record();
        EXPECT_EQ(r.settings.scanRate, k.rate);
        EXPECT_EQ(r.settings.bufferScans, k.buffer);
        // The comparison covers the whole list, so an extra, missing or reordered buffer call
        // fails as well as a wrong size.
        const QStringList buffer = r.trace.filter(QRegularExpression("^Buffer\\."));
        EXPECT_EQ(buffer, (QStringList{"Buffer.OptionD(false)", "Buffer.OptionE(true)", "Buffer.OptionF(true)",
                                       "Buffer.OptionG(true)", "Buffer.OptionC(false)",
                                       QStringLiteral("Buffer.SetBufferScans(%1)").arg(k.buffer), "Buffer.OptionB(true)",
                                       "Buffer.OptionA(false)"}));
    }
}

TEST_F(PortableTest, TheTriggerFollowsLevelAndDelay)
{
    // The delay is a percentage of the 8192-scan block. -25 puts 2048 scans before the trigger and
    // leaves 6144 after it; 50 adds to the end, 8192 * 1.5 = 12288. Results are rounded to whole
    // scans: 5 gives 8601.6, so 8602, and -10 gives 819.2, so 819 before and 7373 after. Level 0
    // selects type 10, level 10 type 9.
    struct Case {
        double level;
        qint16 delay;
        int type;
        qint32 pre, post;
    } cases[] = {
        {10, -25, 9, 2048, 6144}, {0, 0, 10, 0, 8192}, {10, 50, 9, 0, 12288}, {10, 5, 9, 0, 8602}, {10, -10, 9, 819, 7373},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.delay);
        auto &ch = s.Project.Channels;
        ch.TriggerLevel(1) = k.level;
        ch.FullScale(1) = 1.0;
        ch.Sensitivity(1) = 1000;
        ch.TriggerDelay(1) = k.delay;
        s.Project.Acq.BlockSize = 8192;
        // The device stays held from one row to the next, so this also shows that a new set-up
        // replaces the trigger settings of the one before.
        ASSERT_EQ(inst.SetupAndArm(), 0) << msgs.texts().join('|').toStdString();
        const auto r = record();
        EXPECT_EQ(r.settings.triggerType, k.type);
        EXPECT_EQ(r.settings.triggerChannel, QStringLiteral("Sim1038-1/1/1"));
        EXPECT_EQ(r.settings.preTriggerScans, k.pre);
        EXPECT_EQ(r.settings.postTriggerScans, k.post);
        if (k.delay == -25) {
            // Level 10 at full scale 1.0 and sensitivity 1000 gives 0.1, and the second value is a
            // tenth of it. They are floats widened to double, which shows at nine digits as
            // 0.100000001, so a text made from a plain 0.1 would not match.
            EXPECT_TRUE(r.trace.contains(QStringLiteral("Sim1038-1/1/1/9/1.SetValue(%1)").arg(double(0.1f), 0, 'g', 9)));
            EXPECT_TRUE(r.trace.contains(QStringLiteral("Sim1038-1/1/1/9/2.SetValue(%1)").arg(double(0.01f), 0, 'g', 9)));
        }
        EXPECT_EQ(r.settings.selectedOption, 0);
    }
}

TEST_F(PortableTest, ACountMismatchNamesBothCountsAndEndsNotDetected)
{
    // The runner accepts the first unit, which has 8 channels, while kind 3 expects 4 and kind 1
    // expects 0. The mismatch is found after the unit was taken, so the device has to be let go
    // again, as checked at the end of the loop.
    for (qint16 kind : {qint16(3), qint16(1)}) {
        SCOPED_TRACE(kind);
        msgs.calls.clear();
        s.Project.Prefs.HardwareKind = kind;
        ASSERT_FALSE(inst.ReleaseHardware());
        EXPECT_EQ(inst.SetupAndArm(), -7);
        ASSERT_EQ(msgs.messageCount(), 2);
        EXPECT_EQ(msgs.texts()[0], PortableInstrument::channelCountText(8, kind == 3 ? 4 : 0));
        EXPECT_TRUE(msgs.texts()[0].endsWith(kind == 3 ? "have been set for 4 channels." : "have been set for 0 channels."));
        EXPECT_EQ(msgs.texts()[1], PortableInstrument::notDetectedText());
        EXPECT_FALSE(inst.hasDevice());
        EXPECT_EQ(win.status, QString());
    }
}

TEST_F(PortableTest, ALibraryFailureInTheSetUpIsReportedWithItsNumber)
{
    // A blank stands where a negative number has its minus sign. That is why 91 follows two blanks
    // after the equals sign and -2147220988 follows one.
    EXPECT_EQ(PortableInstrument::setupFailedText(91), QStringLiteral("Unable to Setup Hardware Device,  Error =  91"));
    EXPECT_EQ(PortableInstrument::setupFailedText(-2147220988),
              QStringLiteral("Unable to Setup Hardware Device,  Error = -2147220988"));
    // The first SetBufferScans call fails with the simulation's default error, -2147220985. The
    // return value is 21 whatever the cause, so the number in the message is what tells failures
    // apart.
    tirosim::failOn(QStringLiteral("SetBufferScans"), 1);
    EXPECT_EQ(inst.SetupAndArm(), 21);
    EXPECT_EQ(msgs.texts().last(), PortableInstrument::setupFailedText(-2147220985));
    // A block size of zero ends in the same 21 with its own number, 11, in the message.
    s.Project.Acq.BlockSize = 0;
    EXPECT_EQ(inst.SetupAndArm(), 21);
    EXPECT_EQ(msgs.texts().last(), QStringLiteral("Unable to Setup Hardware Device,  Error =  11"));
}

// Error 91 as the set-up meets it: no device to set up (never connected, or released, with
// no connection asked for), or the library's own 91 at the arming. One message, OK only,
// with two blanks before the digits; a later set-up that connects works again.
TEST_F(PortableTest, AnEmptyDeviceInTheSetUpReportsError91)
{
    const QString text = QStringLiteral("Unable to Setup Hardware Device,  Error =  91");
    struct Case {
        const char *name;
        std::function<void()> arrange;
    };
    // The first two cases have no device when the set-up starts. The third keeps a working one and
    // lets just the arming fail, so the same message is reached by a different way.
    const std::vector<Case> cases = {
        {"never connected", [&] { s.InstrConnectPending = BoolNo; }}, // first: the fixture's fresh start
        {"released",
         [&] {
             ASSERT_EQ(inst.SetupAndArm(), 0);
             ASSERT_FALSE(inst.ReleaseHardware());
             s.InstrConnectPending = BoolNo;
         }},
        {"the library's 91 at Arm",
         [&] {
             ASSERT_EQ(inst.SetupAndArm(), 0);
             s.InstrConnectPending = BoolNo;
             // The explicit error replaces the default number used by the other failures, so that
             // the library itself reports 91.
             tirosim::failOn(QStringLiteral("AcqDevice.Arm"), 1,
                             tiro::Error{91, QStringLiteral("Arm"), QStringLiteral("Object not set.")});
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The release and the pending connection come before arrange, because two of the cases
        // make a successful set-up of their own. The messages and the dialog count are cleared
        // after it, so that set-up is not counted.
        ASSERT_FALSE(inst.ReleaseHardware()); // the case's own start, on a fresh system
        s.InstrConnectPending = BoolYes;
        c.arrange();
        msgs.calls.clear();
        runner.shown = 0;
        EXPECT_EQ(inst.SetupAndArm(), 21);
        ASSERT_EQ(msgs.texts(), QStringList{text});
        EXPECT_EQ(msgs.calls.last().buttons, MessageService::Buttons::Ok);
        EXPECT_EQ(msgs.calls.last().icon, MessageService::Icon::None);
        EXPECT_EQ(runner.shown, 0) << "no connection attempt without one asked for";
        // A fault still waiting could fail the arming that follows.
        tirosim::clearFaults();
        // Asked to connect again, the set-up arms.
        s.InstrConnectPending = BoolYes;
        msgs.calls.clear();
        EXPECT_EQ(inst.SetupAndArm(), 0);
        EXPECT_EQ(msgs.messageCount(), 0);
        EXPECT_EQ(triggerState(inst), 1);
    }
}

TEST_F(PortableTest, RangesFollowTheFullScaleOnKind2)
{
    // A larger full scale gives a smaller range number: 1.0 takes 4, 0.2 takes 7 and 0.025 takes
    // 10. The first pair is written out because the type of the list is deduced from it; the
    // braces alone would not do.
    for (auto [fs, range] : {std::pair{0.2, 7}, {1.0, 4}, {0.025, 10}}) {
        SCOPED_TRACE(fs);
        s.Project.Channels.FullScale(2) = fs;
        ASSERT_EQ(inst.SetupAndArm(), 0);
        // Trace names read unit, group, channel, so this is channel 2 of group 1, the channel
        // whose full scale was changed.
        EXPECT_TRUE(record().trace.contains(QStringLiteral("Sim1038-1/1/2.SetRange(%1)").arg(range)));
        ASSERT_FALSE(inst.ReleaseHardware());
    }
}

// The trace lines of one channel's set-up calls, "<op>(<value>)", in the order made.
QStringList channelCalls(const tirosim::DeviceRecord &r, const QString &channel, const QStringList &ops)
{
    QStringList calls;
    for (const QString &line : r.trace) {
        // The dot ends the channel name. Without it a search for .../1/1 would also take .../1/10
        // and deeper names such as .../1/1/9/1, under which the trigger values are recorded.
        if (!line.startsWith(channel + QLatin1Char('.')))
            continue;
        const QString call = line.mid(channel.size() + 1);
        // The bracket makes the operation match as a whole name. The result keeps the order of the
        // trace, not that of ops, so callers can check the order of the calls.
        for (const QString &op : ops)
            if (call.startsWith(op + QLatin1Char('(')))
                calls << call;
    }
    return calls;
}

TEST_F(PortableTest, TheKrx18FilterStepFollowsTheAnalysisFrequency)
{
    const struct {
        // The step rises with the frequency up to 11 for 30000 and 50000, then drops back to 0 at
        // 60000.
        double freq;
        int step;
    } cases[] = {{10, 0}, {15, 1}, {50, 2}, {1000, 6}, {20000, 10}, {30000, 11}, {50000, 11}, {60000, 0}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.freq);
        s.Project.Acq.AnalysisFreq = k.freq;
        ASSERT_FALSE(inst.ReleaseHardware());
        inst.SetupAndArm(); // the module is set up while connecting, whatever the arming says
        ASSERT_TRUE(inst.hasDevice()) << msgs.texts().join('|').toStdString();
        const auto r = record();
        // The list must hold exactly one entry, so a cutoff that is set twice on a channel fails
        // too.
        for (int ch = 1; ch <= 8; ++ch)
            EXPECT_EQ(channelCalls(r, QStringLiteral("Sim1038-1/1/%1").arg(ch), {QStringLiteral("SetFilterCutoff")}),
                      QStringList{QStringLiteral("SetFilterCutoff(%1)").arg(k.step)})
                << ch;
    }
}

TEST_F(PortableTest, TheKrx18GroupSetsCouplingIcpAndOverloadPerChannel)
{
    auto &p = s.Project.Prefs;
    auto &c = s.Project.Channels;
    // T is the trigger channel, R a response and U an unused one. Channel 4 is unused but has IEPE
    // on, which separates the two rules: its ICP is still switched on, while its overload
    // detection stays off.
    const char *types[8] = {"T", "R", "R", "U", "R", "U", "R", "R"};
    for (int ch = 1; ch <= 8; ++ch) {
        c.ChanType(ch) = QLatin1String(types[ch - 1]);
        p.Coupling(ch) = ch % 3 == 1 ? 1 : 2; // 1, 4 and 7 AC
        p.IepeOn(ch) = ch == 2 || ch == 4 || ch == 8 ? 1 : 0;
    }
    p.OverloadLevel = 80.0f;
    // The second round switches detection off. The overload level is still sent to the group in
    // both rounds; just the switch of the single channels changes.
    for (qint16 detect : {qint16(1), qint16(0)}) {
        SCOPED_TRACE(detect);
        p.OverloadDetect = detect;
        ASSERT_FALSE(inst.ReleaseHardware());
        ASSERT_EQ(inst.SetupAndArm(), 0) << msgs.texts().join('|').toStdString();
        const auto r = record();
        EXPECT_TRUE(r.trace.contains(QStringLiteral("Sim1038-1/1.SetOverloadLevel(80)"))) << r.trace.join('\n').toStdString();
        for (int ch = 1; ch <= 8; ++ch) {
            SCOPED_TRACE(ch);
            const int coupling = ch % 3 == 1 ? 1 : 2;
            const int icp = ch == 2 || ch == 4 || ch == 8 ? 1 : 0;
            // Detection needs the general setting and a channel in use. With detect 1, channels 4
            // and 6 get 0 and the other six get 1; with detect 0, the eight channels get 0.
            const int overload = detect != 0 && QLatin1String(types[ch - 1]) != QLatin1String("U") ? 1 : 0;
            EXPECT_EQ(channelCalls(r, QStringLiteral("Sim1038-1/1/%1").arg(ch),
                                   {"SetCoupling", "SetFilterType", "SetFilterCutoff", "SetIcp", "SetOverloadDetect"}),
                      (QStringList{QStringLiteral("SetCoupling(%1)").arg(coupling), "SetFilterType(2)",
                                   "SetFilterCutoff(10)", QStringLiteral("SetIcp(%1)").arg(icp),
                                   QStringLiteral("SetOverloadDetect(%1)").arg(overload)}));
        }
    }
}

TEST_F(PortableTest, AnIcpGroupTakesCouplingOneOrZeroAndIcpTrueOrFalse)
{
    s.Project.Prefs.HardwareKind = 3;
    tirosim::setUnits({{QStringLiteral("Sim1054-1"), 1054, {}}});
    auto &p = s.Project.Prefs;
    for (int ch = 1; ch <= 8; ++ch) {
        // The four channels run through the combinations of coupling and IEPE. Coupling 1 is
        // passed on as 1 and 2 becomes 0, unlike the 1038 unit, which receives 2 unchanged.
        // Settings 5 to 8 have no channel on this unit.
        p.Coupling(ch) = ch == 1 || ch == 3 ? 1 : 2;
        p.IepeOn(ch) = ch == 2 || ch == 3 ? 1 : 0;
    }
    ASSERT_EQ(inst.SetupAndArm(), 0) << msgs.texts().join('|').toStdString();
    const auto r = record();
    // Here the ICP switch comes before the coupling, the reverse of the order on the 1038 unit,
    // and it is written as true or false instead of 1 or 0.
    const char *expected[4][2] = {{"SetIcp(false)", "SetCoupling(1)"},
                                  {"SetIcp(true)", "SetCoupling(0)"},
                                  {"SetIcp(true)", "SetCoupling(1)"},
                                  {"SetIcp(false)", "SetCoupling(0)"}};
    for (int ch = 1; ch <= 4; ++ch)
        EXPECT_EQ(channelCalls(r, QStringLiteral("Sim1054-1/1/%1").arg(ch), {"SetIcp", "SetCoupling"}),
                  (QStringList{expected[ch - 1][0], expected[ch - 1][1]}))
            << ch << "\n"
            << r.trace.join('\n').toStdString();
}

TEST_F(PortableTest, TheIcpChargingCountShowsOncePerRunAndOnlyWithIcpOn)
{
    // The count depends on how long a block lasts. At 20000 the rate is 51200, so 8192 scans take
    // 0.16 s and the count is 31; at 5000 they take 0.64 s, four times as long, and it is 8.
    const struct {
        double freq;
        bool icpOn;
        const char *shown; // null: no ICP texts
    } cases[] = {{20000, true, "Charging ICP... 31"}, {5000, true, "Charging ICP... 8"}, {5000, false, nullptr}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.freq);
        // Set again for each case, because a set-up clears it. It is cleared even when no channel
        // has ICP on, as the third case shows.
        s.IcpChargePending = BoolYes;
        s.Project.Acq.AnalysisFreq = k.freq;
        s.Project.Acq.BlockSize = 8192;
        for (int ch = 1; ch <= 8; ++ch)
            s.Project.Prefs.IepeOn(ch) = k.icpOn && ch == 2 ? 1 : 0;
        ASSERT_FALSE(inst.ReleaseHardware());
        win.statusHistory.clear();
        ASSERT_EQ(inst.SetupAndArm(), 0) << msgs.texts().join('|').toStdString();
        const QStringList icp = win.statusHistory.filter(QRegularExpression("ICP"));
        if (k.shown)
            EXPECT_EQ(icp, (QStringList{"Initializing ICP", k.shown}));
        else
            EXPECT_TRUE(icp.isEmpty()) << icp.join('|').toStdString();
        EXPECT_EQ(s.IcpChargePending, BoolNo);
        // The next start of the run shows nothing of it.
        win.statusHistory.clear();
        ASSERT_EQ(inst.SetupAndArm(), 0);
        EXPECT_TRUE(win.statusHistory.filter(QRegularExpression("ICP")).isEmpty());
    }
}

TEST_F(PortableTest, AnAddDeviceFailingInTheFallbackAsksToContinue)
{
    for (auto answer : {MessageService::Answer::No, MessageService::Answer::Yes}) {
        SCOPED_TRACE(answer == MessageService::Answer::Yes);
        // Each round starts on an empty simulation, which also brings back the default units. The
        // system is created anew because the old one belongs to the simulation before the reset.
        tirosim::reset();
        tirosim::useSteppedClock();
        tirosim::setStrikes(tirosim::Strikes::OnDemand);
        inst.releaseSystem();
        inst.createSystem();
        connectAndSave();
        // The saved unit is gone and nothing of its type is there: the search falls back.
        tirosim::setUnits({{QStringLiteral("Other"), 1054, {}}, {QStringLiteral("Sim1038-2"), 1038, {}}});
        s.Project.Prefs.HardwareKind = 3; // a 1038 never matches, so neither pass takes a unit
        tirosim::failOn(QStringLiteral("AddDevice"), 2); // 1: the scratch device, 2: the fallback's
        // One answer for each message in the order they come: Ok for the not-detected notice, then
        // the answer under test for the question whether to continue.
        msgs.answers = {MessageService::Answer::Ok, answer};
        runner.act = [](frmDevSel &d) {
            d.lbDevices->setCurrentRow(0); // the 1054 unit
            QTest::mouseClick(d.btnOk, Qt::LeftButton);
        };
        // No ends at once with -13 and no dialog. Yes leads to the dialog, where the second try at
        // adding a device succeeds because just the second AddDevice call was set to fail.
        const qint32 r = inst.ConnectHardware();
        ASSERT_EQ(msgs.messageCount(), 2) << msgs.texts().join('|').toStdString();
        EXPECT_EQ(msgs.texts()[0], PortableInstrument::notDetectedText());
        EXPECT_EQ(msgs.texts()[1], QStringLiteral("Orvo-NDT has detected a new hardware configuration, Continue?"));
        EXPECT_EQ(msgs.calls[1].icon, MessageService::Icon::Exclamation);
        EXPECT_EQ(msgs.calls[1].buttons, MessageService::Buttons::YesNo);
        if (answer == MessageService::Answer::No) {
            EXPECT_EQ(r, -13);
            EXPECT_EQ(runner.shown, 0);
        } else {
            EXPECT_EQ(r, 4); // one more choice, which takes the unit
            EXPECT_EQ(runner.shown, 1);
            EXPECT_EQ(moduleIdentity(inst), QStringLiteral("Other"));
        }
        // The next round saves a 1038 unit first, which needs kind 2. The row 0 chosen by the
        // runner is then Sim1038-1, so its act can stay as it is.
        s.Project.Prefs.HardwareKind = 2;
        ASSERT_FALSE(inst.ReleaseHardware());
    }
}

TEST_F(PortableTest, AnAttachFailingInTheFirstTrialGoesOnWithTheNextPair)
{
    connectAndSave();
    // The saved unit is present under its own name, so without this fault it would connect without
    // a question.
    tirosim::failOn(QStringLiteral("Attach"), 1);
    msgs.answers = {MessageService::Answer::Yes};
    EXPECT_EQ(inst.ConnectHardware(), 4);
    // The exact pair's trial failed; the type pass tried the pair again and asked.
    ASSERT_EQ(msgs.messageCount(), 1);
    EXPECT_EQ(msgs.texts()[0], PortableInstrument::otherDeviceQuestion(QStringLiteral("Sim1038-1")));
    EXPECT_EQ(runner.shown, 0);
    EXPECT_EQ(moduleIdentity(inst), QStringLiteral("Sim1038-1"));
}

// ---- the mends ------------------------------------------------------------------------------

TEST_F(PortableTest, AHeldDeviceRebuildsItsScanListInChannelOrder)
{
    // Two channels are in use by default, so this makes three. Channel 2 is then taken out while
    // the device is held: the list has to be emptied and filled again, or it would keep the old
    // entry or grow beyond two.
    s.Project.Channels.ChanType(3) = QStringLiteral("R");
    ASSERT_EQ(inst.SetupAndArm(), 0);
    EXPECT_EQ(inst.InstrAcq().Count().value(), 3);
    s.Project.Channels.ChanType(2) = QStringLiteral("U");
    ASSERT_EQ(inst.SetupAndArm(), 0);
    ASSERT_EQ(inst.InstrAcq().Count().value(), 2);
    EXPECT_EQ(inst.InstrAcq().Item(1)->as<tiro::AcqChannel>()->Number().value(), 1);
    // The second entry is channel 3: positions in the list close up over unused channels and so
    // differ from channel numbers.
    EXPECT_EQ(inst.InstrAcq().Item(2)->as<tiro::AcqChannel>()->Number().value(), 3);
}

TEST_F(PortableTest, ATriggerAfterAnUnusedChannelArmsAndTriggersOnItsEntry)
{
    auto &ch = s.Project.Channels;
    ch.ChanType(1) = QStringLiteral("R");
    ch.ChanType(2) = QStringLiteral("U");
    ch.ChanType(3) = QStringLiteral("T");
    // The trigger channel is kept in the state, so it has to be looked up again after the types
    // change and before the set-up uses it.
    FindTriggerChannel(s);
    ASSERT_EQ(s.TriggerChannel, 3);
    ASSERT_EQ(inst.SetupAndArm(), 0) << msgs.texts().join('|').toStdString();
    // Channel 3 is the second entry of the list, since channel 2 is left out. The hit below shows
    // that the trigger follows the entry: with 3 taken as the position, it would point past the
    // two entries.
    EXPECT_EQ(inst.InstrTriggerPos(), 2);
    EXPECT_EQ(record().settings.triggerChannel, QStringLiteral("Sim1038-1/1/3"));
    s.Acquiring = BoolYes;
    tirosim::strikeNow();
    tirosim::stepClock(1.0);
    EXPECT_EQ(inst.PollPortable(), BoolYes);
}

TEST_F(PortableTest, AChannelWhoseAddFailedGetsAZeroRecord)
{
    auto &ch = s.Project.Channels;
    ch.ChanType(1) = QStringLiteral("T");
    ch.ChanType(2) = QStringLiteral("R");
    ch.ChanType(3) = QStringLiteral("R");
    FindTriggerChannel(s);
    // The third Add is the one for channel 3. The set-up still succeeds, so the state has three
    // channels in use while the list holds two, and the filling has to cope with the difference.
    tirosim::failOn(QStringLiteral("AcqScanList.Add"), 3); // channel 3 stays out of the list
    ASSERT_EQ(inst.SetupAndArm(), 0) << msgs.texts().join('|').toStdString();
    ASSERT_EQ(inst.InstrAcq().Count().value(), 2);
    s.Acquiring = BoolYes;
    tirosim::strikeNow();
    tirosim::stepClock(1.0);
    ASSERT_EQ(inst.PollPortable(), BoolYes);
    DspLibraryFake dsp;
    DataFill fill(s, dsp, win, &inst);
    fill.FillDataArrays();
    const int n = s.Project.Acq.BlockSize;
    // A sum of squares is zero only when every sample is zero, so one stray value from another
    // channel would show. Samples and channels count from 1.
    auto energy = [&](int channel) {
        double e = 0;
        for (int i = 1; i <= n; ++i)
            e += double(s.TimeData(i, channel)) * double(s.TimeData(i, channel));
        return e;
    };
    EXPECT_GT(energy(1), 0.0);
    EXPECT_GT(energy(2), 0.0);
    EXPECT_EQ(energy(3), 0.0) << "read beyond the scan list";
}

TEST_F(PortableTest, Kind3TakesRangeOneOnEveryChannel)
{
    s.Project.Prefs.HardwareKind = 3;
    tirosim::setUnits({{QStringLiteral("Sim1054-1"), 1054, {}}});
    for (int c = 1; c <= 4; ++c)
        s.Project.Channels.FullScale(c) = 0.025 * c;
    ASSERT_EQ(inst.SetupAndArm(), 0) << msgs.texts().join('|').toStdString();
    const auto r = record();
    for (int c = 1; c <= 4; ++c)
        EXPECT_EQ(channelCalls(r, QStringLiteral("Sim1054-1/1/%1").arg(c), {"SetRange"}), QStringList{"SetRange(1)"})
            << c;
}

// ---- polling and reading ----------------------------------------------------------------------

TEST_F(PortableTest, PollingShowsTheCountsAndAStopDisarms)
{
    ASSERT_EQ(inst.SetupAndArm(), 0);
    s.Acquiring = BoolYes;
    s.Project.Acq.Averages = 5;
    // The counts show while hits are still due. Once the five averages are reached, the text ends
    // after the dots.
    s.HitCount = 2;
    EXPECT_EQ(inst.PollPortable(), BoolNo);
    EXPECT_EQ(win.status, QStringLiteral("Waiting Trigger... 2/5"));
    s.HitCount = 5;
    EXPECT_EQ(inst.PollPortable(), BoolNo);
    EXPECT_EQ(win.status, QStringLiteral("Waiting Trigger... "));

    // With Acquiring off, a poll works as the stop: it disarms the device and drops data marked as
    // ready. DataReady is set beforehand so that the clearing can be seen.
    s.Acquiring = BoolNo;
    s.DataReady = BoolYes;
    EXPECT_EQ(inst.PollPortable(), BoolNo);
    EXPECT_EQ(s.DataReady, BoolNo);
    EXPECT_EQ(s.StopRequested, BoolYes);
    EXPECT_EQ(inst.InstrDevice().TriggerState().value(), 2);
}

TEST_F(PortableTest, AHitIsReadAsOneBlockAndAReadFailureIsKeptForTheCycle)
{
    ASSERT_EQ(inst.SetupAndArm(), 0);
    s.Acquiring = BoolYes;
    tirosim::strikeNow();
    // A second of simulated time lets the block after the strike fill up, so that the poll can
    // report it.
    tirosim::stepClock(1.0);
    ASSERT_EQ(inst.PollPortable(), BoolYes);
    EXPECT_EQ(win.statusHistory.last(), QStringLiteral("Triggered"));
    std::vector<float> scans;
    qint32 channels = 0;
    ASSERT_TRUE(inst.ReadScanBlock(s.Project.Acq.BlockSize, scans, channels));
    EXPECT_EQ(channels, 2);
    // Two channels times the block size, and one element more than the data needs.
    EXPECT_EQ(scans.size(), size_t(2 * s.Project.Acq.BlockSize + 1));
    EXPECT_FALSE(inst.takeError());

    // A second hit needs a new arming. The fault is set after the poll, so the hit is reported as
    // usual and just the reading fails.
    ASSERT_FALSE(inst.Rearm());
    tirosim::strikeNow();
    tirosim::stepClock(1.0);
    ASSERT_EQ(inst.PollPortable(), BoolYes);
    tirosim::failOn(QStringLiteral("ReadScans"), 1);
    EXPECT_FALSE(inst.ReadScanBlock(s.Project.Acq.BlockSize, scans, channels));
    // The failed read returns false and keeps its error until it is asked for. Taking the error
    // also clears it, which is why the second call finds none.
    const OrvoError e = inst.takeError();
    EXPECT_EQ(e.number, -2147220985);
    EXPECT_EQ(e.description, QStringLiteral("Simulated failure."));
    EXPECT_FALSE(inst.takeError());
}

TEST_F(PortableTest, TwoPollsWithinTwoSecondsKeepTheFirstPollsIepeFlags)
{
    s.Project.Prefs.HardwareKind = 3;
    s.Project.Prefs.IepeOn(2) = 1;
    tirosim::setUnits({{QStringLiteral("Sim1054-1"), 1054, {false, true}}});
    // The clock counts in days, so 1.5 / 86400 is a second and a half. The instrument reads it
    // through the reference, and changing now moves its time.
    double now = 46000.0;
    inst.setClock([&] { return now; });
    ASSERT_EQ(inst.SetupAndArm(), 0) << msgs.texts().join('|').toStdString();
    EXPECT_TRUE(win.statusHistory.contains(QStringLiteral("Charging ICP... 31")));
    s.Acquiring = BoolYes;
    inst.PollPortable();
    EXPECT_EQ(s.IepeFault, BoolYes);
    EXPECT_EQ(s.ChannelIepeFault(2), BoolYes);
    // The fault is gone from the unit, but 1.5 s after the first poll the old flags are kept. At
    // 2.5 s they are read again and cleared.
    tirosim::setUnits({{QStringLiteral("Sim1054-1"), 1054, {}}});
    now += 1.5 / 86400;
    inst.PollPortable();
    EXPECT_EQ(s.ChannelIepeFault(2), BoolYes);
    now += 1.0 / 86400;
    inst.PollPortable();
    EXPECT_EQ(s.IepeFault, BoolNo);
    EXPECT_EQ(s.ChannelIepeFault(2), BoolNo);
}

// ---- the dialog -------------------------------------------------------------------------------

class DevSelTest : public PortableTest
{
};

TEST_F(DevSelTest, WithoutOfferedUnitsTheWarningShowsAndAcceptStaysOff)
{
    // A unit is present, but type 1020 is not among those the dialog offers, so it counts as
    // finding none.
    tirosim::setUnits({{QStringLiteral("X"), 1020, {}}});
    tiro::AcqSystem sys = tiro::createAcqSystem();
    {
        // The inner block ends the dialog's life before the last check: its scratch device has to
        // leave the system again when the dialog is destroyed. The dialog is shown because
        // isVisible is false for the children of a hidden window.
        frmDevSel d(sys, win, nullptr);
        d.show();
        EXPECT_FALSE(d.lbDevices->isVisible());
        EXPECT_TRUE(d.lblWarn->isVisible());
        EXPECT_EQ(d.lblWarn->text(),
                  QStringLiteral("No configured hardware devices found.  Use Tiro Configuration utility to add a configuration."));
        EXPECT_EQ(d.lblSelDev->text(), QStringLiteral("None"));
        EXPECT_FALSE(d.btnOk->isEnabled());
        EXPECT_EQ(sys.Count().value(), 1); // the scratch device
        expectTextsFit(d, QStringLiteral("frmdevsel_empty.png"));
    }
    EXPECT_EQ(sys.Count().value(), 0);
}

TEST_F(DevSelTest, OfferedUnitsAreListedAndAClickChoosesOne)
{
    tirosim::setUnits({{QStringLiteral("A"), 1038, {}}, {QStringLiteral("X"), 1020, {}}, {QStringLiteral("B"), 1054, {}}});
    tiro::AcqSystem sys = tiro::createAcqSystem();
    frmDevSel d(sys, win, nullptr);
    d.show();
    // X is left out because of its type, so B stands in row 1 although it is the third unit.
    ASSERT_EQ(d.lbDevices->count(), 2);
    EXPECT_EQ(d.SelDeviceName, QStringLiteral("A"));
    EXPECT_EQ(d.SelTypeCode, 1038);
    EXPECT_TRUE(d.btnOk->isEnabled());
    // An item view receives mouse events on its viewport, and visualItemRect gives its position in
    // the viewport's coordinates.
    QTest::mouseClick(d.lbDevices->viewport(), Qt::LeftButton, {}, d.lbDevices->visualItemRect(d.lbDevices->item(1)).center());
    EXPECT_EQ(d.lblSelDev->text(), QStringLiteral("B"));
    EXPECT_EQ(d.SelDeviceName, QStringLiteral("B"));
    EXPECT_EQ(d.SelTypeCode, 1054);

    // Refresh picks up a changed inventory and chooses its first unit again.
    tirosim::setUnits({{QStringLiteral("C"), 1055, {}}});
    QTest::mouseClick(d.btnRefresh, Qt::LeftButton);
    ASSERT_EQ(d.lbDevices->count(), 1);
    EXPECT_EQ(d.SelDeviceName, QStringLiteral("C"));

    // Shift+F1 and F1 open the two help entries.
    QTest::keyClick(d.lbDevices, Qt::Key_F1, Qt::ShiftModifier);
    QTest::keyClick(d.btnOk, Qt::Key_F1);
    EXPECT_EQ(win.calls.filter(QStringLiteral("mnuHelp_Click")),
              (QStringList{"mnuHelp_Click(1)", "mnuHelp_Click(2)"}));

    for (QWidget *w : d.findChildren<QWidget *>()) {
        // Hidden widgets, such as the warning when units are offered, are passed over. Those
        // without a text to measure give no result and are skipped by the next condition.
        if (!w->isVisible())
            continue;
        if (auto fit = measureText(*w)) {
            EXPECT_TRUE(fit->fits()) << w->objectName().toStdString() << " \"" << fit->text.toStdString() << "\"";
        }
    }
    tirosim::setUnits({{QStringLiteral("Sim1038-1"), 1038, {}}, {QStringLiteral("Sim1054-1"), 1054, {}}});
    QTest::mouseClick(d.btnRefresh, Qt::LeftButton);
    expectTextsFit(d, QStringLiteral("frmdevsel.png"));
    // The ampersand marks the shortcut letter and the blank at the end is part of the text.
    EXPECT_EQ(d.btnConfig->text(), QStringLiteral("&Run Tiro Configuration "));
}

TEST_F(DevSelTest, TheButtonRunsTheRealAppletAndTheConnectionStartsOver)
{
    QFile script(home() + QStringLiteral("/dialog.txt"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("add \"From the applet\" 1054\n");
    // The file has to be closed, and so written out, before the applet reads it.
    script.close();
    qputenv("ORVO_TIRO_SCRIPT", QFile::encodeName(script.fileName()));
    int round = 0;
    runner.act = [&](frmDevSel &d) {
        // The dialog comes up twice in one connection: the first time the applet is started from
        // it, and after that the search begins again with a new dialog, which is cancelled.
        QTest::mouseClick(round++ == 0 ? d.btnConfig : d.btnCancel, Qt::LeftButton);
    };
    EXPECT_EQ(inst.ConnectHardware(), -15);
    // Removed at once, because the environment belongs to the whole test process and later tests
    // would inherit the script.
    qunsetenv("ORVO_TIRO_SCRIPT");
    ASSERT_EQ(runner.listed.size(), 2);
    // The unit added by the script stands last, which shows that the second dialog read the
    // inventory again.
    EXPECT_EQ(runner.listed[1], QStringLiteral("Sim1038-1,Sim1054-1,Sim1055-1,From the applet"));
    EXPECT_EQ(msgs.messageCount(), 0);
}

} // namespace
