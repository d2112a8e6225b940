// Arming the DSP card, the resumable card poll and the run's flags, against a
// recording library and a recording main window.
#include "acq_testutil.h"
#include "acquisition.h"
#include "dsplibrary_fake.h"
#include "mainwindow_fake.h"
#include "messages_fake.h"

#include <gtest/gtest.h>

namespace
{

using Icon = MessageService::Icon;

// Stands in for the portable instrument when arming is tested: it counts the arm calls and returns
// a result the test chooses, while polling and reading never deliver anything.
class PortableFake : public PortableAcquisition
{
  public:
    qint32 armResult = 0;
    int arms = 0;
    qint32 SetupAndArm() override
    {
        ++arms;
        return armResult;
    }
    qint16 PollPortable() override { return BoolNo; }
    bool ReadScanBlock(qint32, std::vector<float> &, qint32 &) override { return false; }
};

// Wires one Acquisition to recording doubles. Members are built in declaration order, so msgs must
// stand before scoped, and acq comes last because it is given the state, library, window and
// portable layer declared above it. NeedDspInit is set so that the first arm() of a test boots the
// card.
class AcqTest : public ::testing::Test
{
  protected:
    AcqTest() : scoped(msgs), acq(s, dsp, win, &portable)
    {
        setupSmallProject(s);
        s.NeedDspInit = BoolYes;
    }
    // Starts from BoolNo, so a returned BoolYes proves that InitHardware wrote the flag. Tests
    // that want to see a refusal written call InitHardware themselves with BoolYes.
    qint16 arm()
    {
        qint16 ok = BoolNo;
        acq.InitHardware(ok);
        return ok;
    }

    AppState s;
    DspLibraryFake dsp;
    MainWindowFake win;
    FakeMessageService msgs;
    ScopedMessageService scoped;
    PortableFake portable;
    Acquisition acq;
};

// The status texts of one full arming in order. The window is expected to yield six times, once
// for each text, so that the operator sees every step.
const QStringList kArmStatus = {"Initializing Gorlan",    "setting frequency range",    "setting blocksize",
                                "setting channel inputs", "setting trigger conditions", "Waiting Trigger"};

TEST_F(AcqTest, FirstArmingBootsTheCardAndSetsEveryUsedChannelWithTheTriggersLevelAndDelay)
{
    s.Project.Channels.ChanType(3) = QStringLiteral("R");
    s.Project.Channels.FullScale(3) = 0.5;
    // Only the trigger channel's level and delay reach the card.
    s.Project.Channels.TriggerLevel(3) = 55.0;
    s.Project.Channels.TriggerDelay(3) = -7;
    // The project asks for 8000 and the card applies 8192. SetBSize must therefore receive 8000,
    // while the later SetChannel and SetTrig calls must already carry 8192, which holds only if
    // the applied size is stored before the channels are set.
    s.Project.Acq.BlockSize = 8000;
    dsp.blockSizeApplied = 8192;   // written back into the project
    dsp.rangeReached = 19999.0;    // dropped
    dsp.fullScaleReached = 0.2163; // dropped

    EXPECT_EQ(arm(), BoolYes);
    // The arguments of SetChannel are channel, full scale, sensitivity, trigger channel, level,
    // delay and block size. The sensitivity sent is 1 although the project holds 1000 and 40, and
    // channels 4 to 8 get no call because their type is "U". Channel 3 keeps its own full scale of
    // 0.5 but gets level 10 and delay 10 from channel 1.
    EXPECT_EQ(dsp.calls,
              (QStringList{"Init32_8ch()", "SetAvgMode(1)", "SetFrange(20000, 2.56)", "SetBSize(8000)",
                           "SetChannel(1, 0.2, 1, 1, 10, 10, 8192)", "SetChannel(2, 0.2, 1, 1, 10, 10, 8192)",
                           "SetChannel(3, 0.5, 1, 1, 10, 10, 8192)", "SetTrig(1, 10, 10, 8192)"}));
    EXPECT_EQ(win.statusHistory, kArmStatus);
    EXPECT_EQ(win.yields, 6);
    EXPECT_EQ(win.pointerHistory, (std::vector<std::int16_t>{kPointerHourglass, kPointerDefault}));
    EXPECT_EQ(s.NeedDspInit, BoolNo);
    EXPECT_EQ(s.Project.Acq.BlockSize, 8192);
    EXPECT_EQ(s.Project.Acq.AnalysisFreq, 20000.0);
    EXPECT_EQ(s.Project.Channels.FullScale(3), 0.5);
    EXPECT_TRUE(msgs.calls.isEmpty());

    // The second arming of the program skips the boot.
    dsp.calls.clear();
    EXPECT_EQ(arm(), BoolYes);
    EXPECT_EQ(dsp.names(), (QStringList{"SetAvgMode", "SetFrange", "SetBSize", "SetChannel", "SetChannel",
                                        "SetChannel", "SetTrig"}));
}

// Unlike the result of the card start, those of the set-up calls do not stop the arming, whether
// negative, positive or too large for 16 bits. SetChannel needs two results here because the small
// project uses two channels.
TEST_F(AcqTest, SetUpResultsAreNotExamined)
{
    dsp.results["SetAvgMode"] = {-1};
    dsp.results["SetChannel"] = {7, 7};
    dsp.results["SetTrig"] = {70000};
    EXPECT_EQ(arm(), BoolYes);
    EXPECT_EQ(win.status, "Waiting Trigger");
}

// One scripted card start: the results queued for Init32_8ch and Init32, the message and icon they
// must lead to, and the library calls expected.
struct InitCase {
    const char *name;
    std::deque<qint32> init8;
    std::deque<qint32> init32;
    QString text;
    Icon icon;
    QStringList calls;
};

// A result of -5 from Init32_8ch makes the arming try Init32. If that returns 0, a 16-channel
// module is reported; otherwise the message carries the code of Init32, so -5 followed by -3 shows
// "Error -2" for neither call but "Error -3". Other nonzero results are shown directly, without a
// second call.
TEST_F(AcqTest, FailedCardStartsTakeTheFailureExitAndTryAgainNextTime)
{
    const QString fail3 =
        "Unable to initialize Gorlan.\nError  3 occurred.\nVerify the power and data cables.\n"
        "You may need to reboot your PC.";
    const QString failM2 =
        "Unable to initialize Gorlan.\nError -2 occurred.\nVerify the power and data cables.\n"
        "You may need to reboot your PC.";
    const QString failM3 =
        "Unable to initialize Gorlan.\nError -3 occurred.\nVerify the power and data cables.\n"
        "You may need to reboot your PC.";
    // Narrowed to 16 bits this status would read as 0, "ready".
    const QString fail65536 =
        "Unable to initialize Gorlan.\nError  65536 occurred.\nVerify the power and data "
        "cables.\nYou may need to reboot your PC.";
    const QString sixteen = "A 16 Channel Input Module is NOT a valid.\nInput Device for ORVO-NDT.\n"
                            "Please use a 4 or 8 Channel Input Module.";
    const InitCase cases[] = {
        {"positive error", {3}, {}, fail3, Icon::Critical, {"Init32_8ch()"}},
        {"negative error", {-2}, {}, failM2, Icon::Critical, {"Init32_8ch()"}},
        {"32-bit error", {65536}, {}, fail65536, Icon::Critical, {"Init32_8ch()"}},
        {"16-channel module", {-5}, {0}, sixteen, Icon::None, {"Init32_8ch()", "Init32()"}},
        {"no module, Init32 fails", {-5}, {-3}, failM3, Icon::Critical, {"Init32_8ch()", "Init32()"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AppState st;
        setupSmallProject(st);
        st.NeedDspInit = BoolYes;
        DspLibraryFake lib;
        lib.results["Init32_8ch"] = c.init8;
        lib.results["Init32"] = c.init32;
        MainWindowFake w;
        w.acquisitionSwitch = true;
        FakeMessageService m;
        ScopedMessageService sc(m);
        Acquisition a(st, lib, w);
        // Starts as BoolYes so that the check below proves the failure exit wrote BoolNo.
        qint16 ok = BoolYes;
        a.InitHardware(ok);
        EXPECT_EQ(ok, BoolNo);
        EXPECT_EQ(lib.calls, c.calls);
        ASSERT_EQ(m.calls.size(), 1);
        EXPECT_EQ(m.calls[0].text, c.text);
        EXPECT_EQ(m.calls[0].icon, c.icon);
        EXPECT_EQ(m.calls[0].buttons, MessageService::Buttons::Ok);
        EXPECT_EQ(w.status, "");
        EXPECT_EQ(w.pointer, kPointerDefault);
        EXPECT_FALSE(w.acquisitionSwitch);
        // The flag has to survive a failed start, otherwise the next arming would skip the boot
        // and set up a card that never started.
        EXPECT_EQ(st.NeedDspInit, BoolYes);

        // The next arming tries the start again.
        lib.calls.clear();
        // The queued results are used up by now, so the library double reports success and the
        // same object arms normally.
        a.InitHardware(ok);
        EXPECT_EQ(lib.calls.value(0), "Init32_8ch()");
        EXPECT_EQ(ok, BoolYes);
    }
}

// An entry that cannot be called is an error of its own, not a card status: the message gives the
// error number and its description, and the window is reset as after a failed start.
TEST_F(AcqTest, AnUnreachableLibraryWhileArmingShowsTheAcquisitionErrorAndFails)
{
    dsp.failEntry("Init32_8ch", ErrNo::DllLoad);
    win.acquisitionSwitch = true;
    EXPECT_EQ(arm(), BoolNo);
    ASSERT_EQ(msgs.calls.size(), 1);
    EXPECT_EQ(msgs.calls[0].text, "Gorlan Acquisition Error  48\nError in loading DLL");
    EXPECT_EQ(msgs.calls[0].icon, Icon::Critical);
    EXPECT_EQ(win.status, "");
    EXPECT_EQ(win.pointer, kPointerDefault);
    EXPECT_FALSE(win.acquisitionSwitch);
    EXPECT_EQ(s.NeedDspInit, BoolYes);

    // A missing set-up entry ends the arming the same way, after the card started.
    dsp.failures.clear();
    dsp.failEntry("SetTrig", ErrNo::DllEntryNotFound);
    msgs.calls.clear();
    EXPECT_EQ(arm(), BoolNo);
    EXPECT_EQ(msgs.texts(), QStringList{"Gorlan Acquisition Error  453\nSpecified DLL function not found"});
    EXPECT_EQ(win.status, "");
}

// The trigger check comes before anything depends on the hardware kind. The empty pointer history
// shows that the refusal happens even before the hourglass, and neither the card library nor the
// portable layer is called.
TEST_F(AcqTest, NoTriggerChannelRefusesEveryHardwareKindWithoutTouchingIt)
{
    for (qint16 kind : {0, 2}) {
        SCOPED_TRACE(kind);
        s.Project.Prefs.HardwareKind = kind;
        s.TriggerChannel = 0;
        msgs.calls.clear();
        win.acqClicks = 0;
        qint16 ok = BoolYes;
        acq.InitHardware(ok);
        EXPECT_EQ(ok, BoolNo);
        ASSERT_EQ(msgs.calls.size(), 1);
        EXPECT_EQ(msgs.calls[0].text, "No Trigger Channel is currently defined.\n"
                                      "Use the 'Edit - Instru' menu option to define a Trigger channel");
        EXPECT_EQ(msgs.calls[0].icon, Icon::None);
        EXPECT_EQ(win.acqClicks, 1);
        EXPECT_TRUE(dsp.calls.isEmpty());
        EXPECT_TRUE(win.pointerHistory.empty());
        EXPECT_EQ(portable.arms, 0);
    }
}

// Kind 2 never reaches the card library. A SetupAndArm result of 0 means armed, and -7 is turned
// into a refusal.
TEST_F(AcqTest, PortableKindsArmThroughTheirOwnLayer)
{
    s.Project.Prefs.HardwareKind = 2;
    EXPECT_EQ(arm(), BoolYes);
    portable.armResult = -7;
    EXPECT_EQ(arm(), BoolNo);
    EXPECT_EQ(portable.arms, 2);
    EXPECT_TRUE(dsp.calls.isEmpty());
}

// ---- the resumable poll

TEST_F(AcqTest, PollStartsOneMeasurementThenStepsUntilAHit)
{
    // Each pair is a status and a count. The first PollDsp call only starts the measurement and
    // uses none of them, so four pairs take five calls: three answers leave it pending, and {0, 1}
    // is the hit. Each call also yields once, which gives the five yields below.
    dsp.statuses = {{4, 0}, {2, 0}, {3, 0}, {0, 1}};
    EXPECT_EQ(acq.PollDsp(), PollOutcome::Pending);
    EXPECT_EQ(dsp.calls, QStringList{"StartMAV32C(1)"});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(acq.PollDsp(), PollOutcome::Pending) << i;
    EXPECT_EQ(acq.PollDsp(), PollOutcome::Hit);
    EXPECT_EQ(s.DataReady, BoolYes);
    EXPECT_EQ(dsp.names(), (QStringList{"StartMAV32C", "GetMAVGStatus", "GetMAVGStatus", "GetMAVGStatus",
                                        "GetMAVGStatus"}));
    EXPECT_EQ(dsp.calls[1], "GetMAVGStatus(8192)");
    EXPECT_EQ(win.yields, 5);

    // An unconsumed hit: nothing is started.
    EXPECT_EQ(acq.PollDsp(), PollOutcome::None);
    EXPECT_EQ(dsp.calls.size(), 5);
    // Consumed: the next call starts a new measurement.
    s.DataReady = BoolNo;
    EXPECT_EQ(acq.PollDsp(), PollOutcome::Pending);
    EXPECT_EQ(dsp.calls.last(), "StartMAV32C(1)");
}

// Three ways for a measurement to end without data. Status 0 alone is not a hit, as its count must
// also be above 0, and a negative status ends it even with a count of 3. A stop is looked at
// before the card is asked, so the waiting {0, 1} is never fetched and the status count stays 0.
TEST_F(AcqTest, PollEndsWithoutAHitOnAnEmptyAnswerANegativeStatusOrAStop)
{
    struct Case {
        const char *name;
        DspLibraryFake::Status status;
        bool stop;
    };
    const Case cases[] = {{"status 0, count 0", {0, 0}, false},
                          {"negative status", {-1, 3}, false},
                          {"stop while waiting", {0, 1}, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        s.DataReady = BoolNo;
        s.StopRequested = BoolNo;
        dsp.calls.clear();
        dsp.statuses = {c.status};
        ASSERT_EQ(acq.PollDsp(), PollOutcome::Pending);
        s.StopRequested = yesNo(c.stop);
        EXPECT_EQ(acq.PollDsp(), PollOutcome::None);
        EXPECT_EQ(s.DataReady, BoolNo);
        EXPECT_EQ(dsp.count("GetMAVGStatus"), c.stop ? 0 : 1);
        EXPECT_FALSE(acq.measuring());
        // The next call starts a new measurement.
        s.StopRequested = BoolNo;
        EXPECT_EQ(acq.PollDsp(), PollOutcome::Pending);
        EXPECT_EQ(dsp.calls.last(), "StartMAV32C(1)");
        // Without this the next case would find a measurement still running, and its first PollDsp
        // would ask for a status instead of starting one. It also sets StopRequested, which is why
        // every case clears that flag first.
        acq.StopAcquisition(); // ends the pending measurement
    }
}

// The poll is repeated by its caller, so a lasting failure would otherwise raise a message box on
// every round. Three failing rounds give one message, and the status label keeps only the first
// line of the text.
TEST_F(AcqTest, APollFailureIsShownOncePerRunThenOnlyInTheStatusLabel)
{
    ASSERT_EQ(arm(), BoolYes);
    dsp.failEntry("GetMAVGStatus", ErrNo::DllEntryNotFound);
    const QString text = "Gorlan Acquisition Error  453\nSpecified DLL function not found";
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(acq.PollDsp(), PollOutcome::Pending);
        EXPECT_EQ(acq.PollDsp(), PollOutcome::None);
        EXPECT_EQ(s.DataReady, BoolNo);
    }
    EXPECT_EQ(msgs.texts(), QStringList{text});
    EXPECT_EQ(msgs.calls[0].icon, Icon::Critical);
    EXPECT_EQ(win.status, "Gorlan Acquisition Error  453");

    // A different failure is news; a new run shows the first again.
    dsp.failures.clear();
    dsp.failEntry("StartMAV32C", ErrNo::DllLoad);
    // A failing start ends this call at once with None, as no measurement exists that could be
    // pending.
    EXPECT_EQ(acq.PollDsp(), PollOutcome::None);
    EXPECT_EQ(msgs.texts().last(), "Gorlan Acquisition Error  48\nError in loading DLL");
    dsp.failures.clear();
    // Arming begins a new run and forgets which failure was shown, so the error 48 just reported
    // appears again. That makes three messages: 453, 48 and 48.
    ASSERT_EQ(arm(), BoolYes);
    dsp.failEntry("StartMAV32C", ErrNo::DllLoad);
    EXPECT_EQ(acq.PollDsp(), PollOutcome::None);
    EXPECT_EQ(msgs.messageCount(), 3);
}

// The blocking form repeats the single steps until one is no longer pending. With a card that
// never has data only a stop can end it, and the stop has to arrive through a yield because the
// loop holds the thread.
TEST_F(AcqTest, PollDataReadyLoopsTheStepsAndHonoursAStopFromAYield)
{
    dsp.statuses = {{4, 0}, {4, 0}, {0, 1}};
    EXPECT_EQ(acq.PollDataReady(), BoolYes);
    EXPECT_EQ(dsp.count("GetMAVGStatus"), 3);

    s.DataReady = BoolNo;
    dsp.statuses.clear(); // the card keeps answering "nothing new"
    int yields = 0;
    win.onYield = [&] {
        if (++yields == 4)
            acq.StopAcquisition(); // the operator presses the switch
    };
    EXPECT_EQ(acq.PollDataReady(), BoolNo);
    EXPECT_EQ(s.StopRequested, BoolYes);
    EXPECT_EQ(s.DataReady, BoolNo);
}

// An unconsumed hit is dropped along with the run, so nothing is left for a later data fill.
TEST_F(AcqTest, StopAcquisitionEndsTheRunWithoutTouchingTheCard)
{
    s.Acquiring = BoolYes;
    s.DataReady = BoolYes;
    win.acquisitionSwitch = true;
    acq.StopAcquisition();
    EXPECT_EQ(s.Acquiring, BoolNo);
    EXPECT_EQ(s.StopRequested, BoolYes);
    EXPECT_EQ(s.DataReady, BoolNo);
    EXPECT_FALSE(win.acquisitionSwitch);
    EXPECT_TRUE(dsp.calls.isEmpty());
}

// Marks the first and last elements of the arrays, so that an erase covering only the current
// block size or the used channels would be noticed. DspAutoSpectra is marked in the same loop but
// must keep its values, like RawData and DspCrossSpectrum.
TEST(EraseAcqArrays, ClearsCountSumsAndSpectraButNotTheCardsBuffers)
{
    AppState s;
    s.HitCount = 4;
    for (auto *a : {&s.PowerAvg, &s.Spectrum, &s.SpectrumIm, &s.PowerSum, &s.CrossSumRe, &s.CrossSumIm,
                    &s.DspAutoSpectra})
        (*a)(32768, 8) = 1.5f, (*a)(1, 1) = 2.0f;
    s.TimeData(65536, 3) = 1.0f;
    s.RawData(7, 2) = 3.0f;
    s.DspCrossSpectrum(9, 1) = 4.0f;
    EraseAcqArrays(s);
    EXPECT_EQ(s.HitCount, 0);
    for (auto *a : {&s.PowerAvg, &s.Spectrum, &s.SpectrumIm, &s.PowerSum, &s.CrossSumRe, &s.CrossSumIm}) {
        EXPECT_EQ((*a)(32768, 8), 0.0f);
        EXPECT_EQ((*a)(1, 1), 0.0f);
    }
    EXPECT_EQ(s.TimeData(65536, 3), 0.0f);
    EXPECT_EQ(s.RawData(7, 2), 3.0f);
    EXPECT_EQ(s.DspAutoSpectra(1, 1), 2.0f);
    EXPECT_EQ(s.DspCrossSpectrum(9, 1), 4.0f);
}

} // namespace
