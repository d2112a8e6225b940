// The test cycle of the main window on a scripted card: status texts, counting and
// storing, overload, rejection, investigation captures, stopping.
#include "ndt_fixture.h"

#include "inifile.h"
#include "recordui.h"
#include "templatefile.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>

namespace
{

// The part of the log from the first occurrence of the text to its end, or an empty list when the
// text is absent. The check keeps the -1 of a failed search from being used as a start position.
QStringList fromFirst(const QStringList &log, const QString &text)
{
    const qsizetype at = log.indexOf(text);
    return at < 0 ? QStringList() : log.mid(at);
}

} // namespace

// Three averages make one test, so four good parts complete a single test and leave a second one
// begun with one hit.
TEST_F(NdtTest, ThreeAveragesShowTheirStepsAndTheFourthHitStartsANewTest)
{
    writeProject(3);
    start();
    w->cwbACQ_Click();
    EXPECT_TRUE(w->menus().isChecked({MenuArray::mnuControl, 1}));
    deliver({Part::Good, Part::Good, Part::Good, Part::Good});
    ASSERT_TRUE(settle());

    // The steps of a hit that does not complete the test: it is added, analyzed and plotted, but
    // not evaluated. The second number in the text is the project's number of averages.
    const QStringList perHit{QStringLiteral("Filling Data Arrays"), QStringLiteral("Analyzing Data. \n1 / 3"),
                             QStringLiteral("Plotting Data"), QStringLiteral("Waiting Trigger")};
    QStringList expected = perHit;
    expected << QStringLiteral("Filling Data Arrays") << QStringLiteral("Analyzing Data. \n2 / 3")
             << QStringLiteral("Plotting Data") << QStringLiteral("Waiting Trigger");
    // The third of three hits completes the average, so the evaluation steps come between
    // analyzing and plotting. Storing precedes the plot.
    expected << QStringLiteral("Filling Data Arrays") << QStringLiteral("Analyzing Data. \n3 / 3")
             << QStringLiteral("Limit Checking") << QStringLiteral("Relay Outputs")
             << QStringLiteral("Show Results") << QStringLiteral("Play Sound Wave")
             << QStringLiteral("Store Results") << QStringLiteral("Plotting Data")
             << QStringLiteral("Waiting Trigger");
    // The fourth hit repeats the list of the first one, "1 / 3" included, because the count begins
    // again after a completed test.
    expected << perHit;
    // Whatever was logged before the first hit is cut off. From there on the whole sequence is
    // compared, so an extra, missing or reordered status text fails the test.
    EXPECT_EQ(fromFirst(w->statusLog, QStringLiteral("Filling Data Arrays")), expected);

    EXPECT_EQ(state.HitCount, 1);
    EXPECT_EQ(state.ProjectHeader.PassCount, 1);
    EXPECT_EQ(storedHeader().HistoryIndex, 1);
    EXPECT_TRUE(w->lblUser1->text().endsWith(QStringLiteral("PASSED")));
    EXPECT_TRUE(w->lblOverall->text().startsWith(QStringLiteral("Last Test:  PASS,    ")));
}

TEST_F(NdtTest, PassAndFailAreCountedAndAppendedWithTheSerialNumber)
{
    writeProject(1);
    start();
    w->serialNo->setText(QStringLiteral("AB0099"));
    // The number is advanced before a test is stored, so the first result carries the entered
    // number plus one. AB0099 becomes AB100, without the leading zero, and the second test takes
    // AB101.
    w->cmdSNinc_Click(0); // auto-increment on
    w->cwbACQ_Click();
    deliver({Part::Good, Part::Bad});
    ASSERT_TRUE(settle());

    EXPECT_EQ(state.ProjectHeader.PassCount, 1);
    EXPECT_EQ(state.ProjectHeader.FailCount, 1);
    // The run is signed: one pass gives 1, and a fail after it turns the run to -1 instead of
    // counting on. The summary shows the same run as "Curr: 1 Fail".
    EXPECT_EQ(state.ProjectHeader.CurrentRun, -1);
    // Read back from the project file, so these checks show that the counters were saved and not
    // only changed in memory.
    const TProjectHeader h = storedHeader();
    EXPECT_EQ(h.HistoryIndex, 2);
    EXPECT_EQ(h.PassCount, 1);
    EXPECT_EQ(h.FailCount, 1);
    const TTestResult first = storedSlot(1), second = storedSlot(2);
    EXPECT_EQ(first.Info.SerialNumber, QStringLiteral("AB100"));
    EXPECT_EQ(first.Info.Passed, BoolYes);
    EXPECT_EQ(second.Info.SerialNumber, QStringLiteral("AB101"));
    EXPECT_EQ(second.Info.Passed, BoolNo);
    // The field shows the number used last, not the one the next test will get.
    EXPECT_EQ(w->serialNo->text(), QStringLiteral("AB101"));
    EXPECT_EQ(w->lblUser1->text(), QStringLiteral("\n\nPart/Ser No's: ") + state.Project.Acq.PartNumber +
                                       QStringLiteral(" , AB101\nDate/Time:     ") +
                                       formatStamp(state.TestResult.Info.TestTime) +
                                       QStringLiteral("\nStatus:        FAILED"));
    // The first window of the response row failed, the others passed.
    EXPECT_EQ(w->statusCellColour(1, 1), 0x0000FF);
    EXPECT_EQ(w->statusCellColour(1, 2), 0x00FF00);
    EXPECT_TRUE(w->lblSummary->text().startsWith(
        QStringLiteral("Pass: 1\r\nFail: 1\r\nCurr: 1 Fail\r\n\r\nSince: \r\n")));
}

TEST_F(NdtTest, AnOverloadedTestIsShownButNeitherCountedNorStored)
{
    writeProject(1);
    start();
    w->cwbACQ_Click();
    deliver({Part::Overload});
    ASSERT_TRUE(settle());

    EXPECT_EQ(state.Overload, BoolYes);
    // The sum covers both counters at once: an overload is neither a pass nor a fail.
    EXPECT_EQ(state.ProjectHeader.PassCount + state.ProjectHeader.FailCount, 0);
    EXPECT_EQ(storedHeader().HistoryIndex, 0);
    // The sum is 6743 bytes. A slot written without advancing the index would pass the check above
    // but show here as a longer file.
    EXPECT_EQ(projectFileSize(), 1024 + 5648 + 71); // no history slot written
    EXPECT_TRUE(w->lblUser1->text().endsWith(QStringLiteral("\nStatus:        OVERLOAD")));
    EXPECT_TRUE(w->lblUser1->text().contains(QStringLiteral(" , n/a\nDate/Time:     "))); // no serial entered
    EXPECT_TRUE(w->lblOverall->text().startsWith(QStringLiteral("Last Test:  Overload,    ")));
    EXPECT_EQ(frmNDT::widgetColour(w->lblOverall), 0x00FFFF);
    EXPECT_EQ(w->statusCellColour(1, 0), 0x00FFFF);
}

TEST_F(NdtTest, RejectDuringAveragingTakesOnlyTheLastHitOut)
{
    writeProject(3);
    start();
    // Filled by the hook at the second hit. At that moment the sums still hold the first hit
    // alone, which is the state that the reject has to bring back.
    std::vector<float> afterFirst;
    const int lines = keptLines(kSamples);
    onHit = [&](int hit) {
        if (hit == 2) // the sums of the first hit, before the second one is added
            afterFirst.assign(state.PowerSum.column(2), state.PowerSum.column(2) + lines);
    };
    w->cwbACQ_Click();
    deliver({Part::Good, Part::Bad});
    ASSERT_TRUE(settle());
    ASSERT_EQ(state.HitCount, 2);
    // Two of three hits complete no test, so the header has nothing to take back, and the reject
    // must leave it as it is.
    const TProjectHeader before = state.ProjectHeader;
    ASSERT_TRUE(w->cmdReject->isEnabled());

    w->cmdReject->click();
    EXPECT_EQ(state.HitCount, 1);
    EXPECT_EQ(state.ProjectHeader, before);
    // If the hook had not run, the vector would be empty and the comparison below would succeed
    // without comparing anything.
    ASSERT_EQ(afterFirst.size(), std::size_t(lines));
    // Exact equality is intended. Taking the second hit off again by float subtraction could leave
    // rounding differences in the sums.
    EXPECT_TRUE(std::equal(afterFirst.begin(), afterFirst.end(), state.PowerSum.column(2)));
    EXPECT_EQ(state.Spectrum(400, 2), 0.0f);
    EXPECT_FALSE(w->cmdReject->isEnabled()); // the hit before is not known any more

    // Two more good hits complete the test again, as a pass.
    deliver({Part::Good, Part::Good});
    // The one hit kept and two new ones make the three averages. The bad hit must have left no
    // trace in the sums for the result to be a pass.
    ASSERT_TRUE(settle());
    EXPECT_EQ(state.ProjectHeader.PassCount, 1);
    EXPECT_EQ(state.ProjectHeader.FailCount, 0);
}

TEST_F(NdtTest, RejectAfterAStoredTestRestoresCountersAndBlanksItsSlot)
{
    writeProject(1);
    start();
    w->cwbACQ_Click();
    deliver({Part::Good, Part::Bad});
    ASSERT_TRUE(settle());
    ASSERT_EQ(storedHeader().HistoryIndex, 2);
    // Kept whole, to show later that blanking slot 2 does not touch its neighbour.
    const TTestResult firstStored = storedSlot(1);

    // One hit is a complete test here, so the reject has to undo the evaluation as well: counters,
    // run, history index, the stored slot and the result shown.
    w->cmdReject->click();
    EXPECT_EQ(state.ProjectHeader.PassCount, 1);
    EXPECT_EQ(state.ProjectHeader.FailCount, 0);
    // The run goes back from -1 to the 1 it had after the first part.
    EXPECT_EQ(state.ProjectHeader.CurrentRun, 1);
    EXPECT_EQ(state.ProjectHeader.HistoryIndex, 1);
    const TProjectHeader h = storedHeader();
    EXPECT_EQ(h.HistoryIndex, 1);
    EXPECT_EQ(h.FailCount, 0);
    // The index alone would already leave the slot out of the history. The zero test time shows
    // that its contents were blanked too.
    EXPECT_EQ(storedSlot(2).Info.TestTime, 0.0);
    EXPECT_EQ(storedSlot(1), firstStored);
    EXPECT_EQ(state.TestResult.Info.Passed, BoolYes); // the result of the test before
    EXPECT_TRUE(w->lblUser1->text().endsWith(QStringLiteral("PASSED")));

    // The next test takes the index from 1 to 2 again, so the rejected test leaves no gap in the
    // history.
    deliver({Part::Bad});
    ASSERT_TRUE(settle());
    EXPECT_EQ(storedHeader().HistoryIndex, 2);
    EXPECT_EQ(state.ProjectHeader.FailCount, 1);
}

// The last hit was a complete test but wrote no slot. A reject that blanked a slot regardless
// would write after the stored one or destroy it.
TEST_F(NdtTest, RejectAfterAnOverloadedTestBlanksNothingAndRestoresTheFaults)
{
    writeProject(1);
    start();
    w->cwbACQ_Click();
    deliver({Part::Good, Part::Overload});
    ASSERT_TRUE(settle());
    ASSERT_EQ(state.Overload, BoolYes);
    // Taken after the overload. The two bounds below place the end of the file behind the start of
    // slot 1 and not beyond the start of slot 2, so just the good part was stored. Blanking a
    // second slot would make the file longer.
    const qint64 size = projectFileSize();
    ASSERT_GT(size, historySlotOffset(1)); // one slot stored
    ASSERT_LE(size, historySlotOffset(2));

    w->cmdReject->click();
    EXPECT_EQ(projectFileSize(), size); // no slot blanked after the stored one
    EXPECT_EQ(state.Overload, BoolNo);  // the faults of the test before
    EXPECT_EQ(state.ProjectHeader.PassCount, 1);
    EXPECT_EQ(storedHeader().HistoryIndex, 1);
    EXPECT_TRUE(w->lblUser1->text().endsWith(QStringLiteral("PASSED")));
}

TEST_F(NdtTest, RejectDoesNothingWithoutAHitOrWhileDisabled)
{
    writeProject(1);
    start();
    // Called directly, because a click on a disabled button does not reach its handler and would
    // leave the method's own check untested.
    w->RejectLastHit();
    EXPECT_EQ(state.HitCount, 0);
    w->cwbACQ_Click();
    deliver({Part::Good});
    ASSERT_TRUE(settle());
    // Choosing the mode that is already set still withdraws the reject. The completed test
    // therefore stays counted, as the unchanged header below shows.
    w->optMODE_Click(0); // back to inspection: nothing to reject until the next hit
    EXPECT_FALSE(w->cmdReject->isEnabled());
    const TProjectHeader h = state.ProjectHeader;
    w->RejectLastHit();
    EXPECT_EQ(state.ProjectHeader, h);
}

TEST_F(NdtTest, InvestigationFillsTheTemplateSlotAndLeavesTheCounters)
{
    writeProject(1);
    start();
    w->optMODE_Click(1);
    EXPECT_EQ(w->frameMode->title(), QStringLiteral("Investigation Mode"));
    // The two mode entries of the menu exclude each other: item 6 is checked for investigation and
    // item 5 is cleared.
    EXPECT_TRUE(w->menus().isChecked({MenuArray::mnuControl, 6}));
    EXPECT_FALSE(w->menus().isChecked({MenuArray::mnuControl, 5}));
    // The slot has to be empty beforehand, otherwise finding it visible after the hit would prove
    // nothing.
    ASSERT_EQ(state.TemplateInfo(1).Visible, 0);
    w->cwbACQ_Click();
    deliver({Part::Good});
    ASSERT_TRUE(settle());

    EXPECT_EQ(state.TemplateInfo(1).Visible, 1);
    EXPECT_EQ(state.ProjectHeader.PassCount + state.ProjectHeader.FailCount, 0);
    EXPECT_EQ(storedHeader().HistoryIndex, 0);
    // An investigation hit fills the template slot and skips the evaluation, which is why the
    // counters and the history stay at zero.
    EXPECT_FALSE(w->statusLog.contains(QStringLiteral("Limit Checking")));

    // A second state reads the template back from disk, so the values compared cannot come from
    // the window's memory. Path, set and slot say what is to be read and are filled in first.
    AppState s;
    s.ProjectPath = stem();
    s.TemplateSet = 0;
    s.TemplateSlot = 1;
    ASSERT_FALSE(ReadTemplateData(s, 2).isError());
    EXPECT_EQ(s.TemplateInfo(1).Visible, 1);
    // Guards the access to element 399 below.
    ASSERT_GE(s.TemplateSpectrum.size(), std::size_t(400));
    EXPECT_NEAR(s.TemplateSpectrum[399], state.Spectrum(400, 2),
                1e-6f * std::abs(state.Spectrum(400, 2)) + 1e-12f);
    // Two spectra of zeros would also agree, so the value must be positive as well.
    EXPECT_GT(s.TemplateSpectrum[399], 0.0f);
}

TEST_F(NdtTest, StopWhileWaitingShowsOff)
{
    writeProject(1);
    start();
    w->cwbACQ_Click();
    // Waits for a first poll, so that the stop meets a cycle that is really running and not one
    // that was only just switched on.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return w->phase() == frmNDT::Phase::Waiting && dsp.count("GetMAVGStatus") > 0; }));
    // The same handler starts and stops. While the cycle waits there is no pass to finish, so the
    // window is off as soon as the call returns.
    w->cwbACQ_Click();
    EXPECT_EQ(w->phase(), frmNDT::Phase::Off);
    EXPECT_EQ(w->lblStatus->text(), QStringLiteral("Off"));
    EXPECT_EQ(state.Acquiring, BoolNo);
    EXPECT_FALSE(w->cwbACQ->isChecked());
    EXPECT_FALSE(w->menus().isChecked({MenuArray::mnuControl, 1}));
    EXPECT_FALSE(w->cycleTimer()->isActive());
    const int polls = dsp.count("GetMAVGStatus");
    // The wait between instant polls is 32 ms, so a cycle still running would poll about three
    // times in these 100 ms.
    QTest::qWait(100);
    EXPECT_EQ(dsp.count("GetMAVGStatus"), polls);
    // The switch state is saved at the stop. A separate state reads it from the ini file.
    AppState s;
    ASSERT_FALSE(ReadIniFile(s, w->startup().iniFile).isError());
    EXPECT_EQ(s.IniSettings.AcquisitionOn, BoolNo);
}

TEST_F(NdtTest, StopPressedDuringAPassCompletesThePassAndStoresNothingTwice)
{
    writeProject(1);
    start();
    // Collects the status text at the moment the idle callback runs, which shows whether it ran
    // before or after the stop.
    std::vector<QString> idleRan;
    onHit = [&](int hit) {
        if (hit == 1) {
            w->cwbACQ_Click(); // pressed while the records are fetched
            EXPECT_FALSE(w->cwbACQ->isChecked());
            // Called in the middle of a pass, the callback must be held back until the pass and
            // the requested stop are done. The empty list below shows that it does not run at
            // once.
            w->whenIdle([&] { idleRan.push_back(w->lblStatus->text()); });
            EXPECT_TRUE(idleRan.empty());
        }
    };
    w->cwbACQ_Click();
    deliver({Part::Good, Part::Good});
    // Waits for the end of the run and not for all parts to be taken, since the second part is
    // meant to stay unfetched.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->phase() == frmNDT::Phase::Off; }));
    // Gives a cycle that wrongly went on the time to fetch the second part, which the hit count
    // below would show.
    QTest::qWait(150);

    EXPECT_EQ(hits, 1);
    EXPECT_EQ(state.ProjectHeader.PassCount, 1);
    EXPECT_EQ(storedHeader().HistoryIndex, 1);
    EXPECT_LE(projectFileSize(), historySlotOffset(2)); // nothing of a second slot
    EXPECT_EQ(w->lblStatus->text(), QStringLiteral("Off"));
    EXPECT_EQ(w->statusLog.count(QStringLiteral("Store Results")), 1);
    ASSERT_EQ(idleRan.size(), 1u);
    EXPECT_EQ(idleRan[0], QStringLiteral("Off")); // after the stop completed
}

TEST_F(NdtTest, ModeSwitchDuringAPassWaitsForItsEnd)
{
    writeProject(1);
    start();
    // Switches to investigation while the records of the first hit are fetched, that is, before
    // this hit is evaluated.
    onHit = [&](int hit) {
        if (hit == 1)
            w->optMODE_Click(1);
    };
    w->cwbACQ_Click();
    deliver({Part::Good});
    ASSERT_TRUE(settle());
    EXPECT_EQ(state.ProjectHeader.PassCount, 1); // evaluated in the mode it began in
    EXPECT_EQ(state.TestMode, 1);
    // The postponed switch also starts the count afresh, so the completed inspection hit does not
    // carry over into the new mode.
    EXPECT_EQ(state.HitCount, 0);
}

TEST_F(NdtTest, WhenOffRunsOnceTheRunHasEnded)
{
    writeProject(1);
    start();
    int ran = 0;
    // With no run in progress the callback runs at once, inside this call.
    w->whenOff([&] { ++ran; });
    EXPECT_EQ(ran, 1);
    w->cwbACQ_Click();
    // During a run the callback is kept, and the count stays at 1 until the stop below.
    w->whenOff([&] { ++ran; });
    EXPECT_EQ(ran, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->phase() == frmNDT::Phase::Waiting; }));
    w->cwbACQ_Click();
    // No event loop runs between the stop and this check, so the callback was called from within
    // the stop itself. The first callback does not run again.
    EXPECT_EQ(ran, 2);
}

TEST_F(NdtTest, ClosingDuringARunStopsTheCycleAndSaves)
{
    writeProject(1);
    start();
    w->cwbACQ_Click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dsp.count("GetMAVGStatus") > 0; }));
    // Changed in memory only. No test completes in this run, so the 41 found in the file at the
    // end was written by the closing.
    state.ProjectHeader.PassCount = 41; // saved by the shutdown
    w->close();
    const int polls = dsp.count("GetMAVGStatus");
    QTest::qWait(100);
    EXPECT_EQ(dsp.count("GetMAVGStatus"), polls);
    EXPECT_FALSE(w->cycleTimer()->isActive());
    EXPECT_FALSE(w->timer1()->isActive());
    EXPECT_EQ(storedHeader().PassCount, 41);
}

TEST_F(NdtTest, AFailedArmingSwitchesOffWithTheLayersMessage)
{
    writeProject(1);
    start();
    // Makes this library entry fail with code 48. The arming runs inside the click, so the checks
    // below need no waiting.
    dsp.failEntry(QStringLiteral("Init32_8ch"), 48);
    w->cwbACQ_Click();
    EXPECT_EQ(w->phase(), frmNDT::Phase::Off);
    EXPECT_EQ(state.Acquiring, BoolNo);
    EXPECT_FALSE(w->cwbACQ->isChecked());
    // Keeps last() from being called on an empty list.
    ASSERT_FALSE(msgs.texts().isEmpty());
    EXPECT_TRUE(msgs.texts().last().startsWith(QStringLiteral("Gorlan Acquisition Error ")));
}

TEST_F(NdtTest, APortableInstrumentAsksForItsUnitAndACancelSwitchesOffQuietly)
{
    // Stands in for the user at the device dialog: it counts how often the dialog is asked for,
    // checks its title and presses Cancel.
    struct Cancelling : DeviceDialogRunner {
        int shown = 0;
        void run(frmDevSel &dialog) override
        {
            ++shown;
            EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Select Hardware From Configuration List"));
            QTest::mouseClick(dialog.btnCancel, Qt::LeftButton);
        }
    } runner;
    // Must be set before start(), which builds the window with these dependencies.
    adjustDeps = [&](frmNDT::Deps &d) { d.deviceDialogs = &runner; };
    writeProject(1, [](AppState &s) { s.Project.Prefs.HardwareKind = 2; });
    start();
    // Start-up may already have produced messages, so the count is compared with this one and not
    // with zero.
    const int before = int(msgs.texts().size());
    w->cwbACQ_Click();
    EXPECT_EQ(runner.shown, 1);
    EXPECT_EQ(w->phase(), frmNDT::Phase::Off);
    EXPECT_EQ(state.Acquiring, BoolNo);
    EXPECT_EQ(int(msgs.texts().size()), before); // a cancel is no failure
    // The unit is asked for before the first library call, so a cancel leaves the library
    // untouched.
    EXPECT_EQ(dsp.calls.size(), 0);
}

TEST_F(NdtTest, ResultSoundsFollowTheTestWhenSwitchedOn)
{
    writeProject(1);
    // Both files must be in the project folder before start(), because the window loads its sounds
    // while starting.
    QFile::copy(QStringLiteral(ORVO_SOURCE_DIR "/resources/pass.wav"),
                folder() + QStringLiteral("/pass.wav"));
    QFile::copy(QStringLiteral(ORVO_SOURCE_DIR "/resources/fail.wav"),
                folder() + QStringLiteral("/fail.wav"));
    start();
    ASSERT_TRUE(w->sounds().PassWaveOk());
    w->cmdPlayWave->click();
    EXPECT_EQ(frmNDT::widgetColour(w->cmdPlayWave), 0x00FF00);
    EXPECT_TRUE(w->menus().isChecked({MenuArray::mnuControl, 10}));
    // Drops the calls recorded up to here, so that the lists below hold only what the three tests
    // played.
    passPlayer.calls.clear();
    failPlayer.calls.clear();
    w->cwbACQ_Click();
    deliver({Part::Good, Part::Bad, Part::Overload});
    ASSERT_TRUE(settle());
    // Three tests give one pass sound and two fail sounds. Each sound is rewound before it is
    // played, so it starts from its beginning.
    EXPECT_EQ(passPlayer.calls, (QStringList{"rewind", "play"}));
    EXPECT_EQ(failPlayer.calls,
              (QStringList{"rewind", "play", "rewind", "play"})); // overload sounds as a fail

    w->cmdPlayWave->click();
    // 0x8000000F does not fit a signed 32-bit integer, so the comparison is made with 64 bits.
    EXPECT_EQ(frmNDT::widgetColour(w->cmdPlayWave), qint64(0x8000000F));
    EXPECT_FALSE(w->menus().isChecked({MenuArray::mnuControl, 10}));
}

namespace
{

// Refuses each report with a file access error and notes the kind asked for, to bring an error
// into the middle of a step of the cycle.
class FailingReports : public ReportWriterIface
{
  public:
    int GenerateReport(std::int16_t kind, std::int16_t) override
    {
        kinds.push_back(kind);
        return ErrNo::PathFileAccess;
    }
    std::vector<int> kinds;
};

} // namespace

namespace
{

// A window whose poll clock moves only when its library says it slept.
class SteppedClockNdt : public RecordingNdt
{
  public:
    using RecordingNdt::RecordingNdt;
    // Starts at the clock's zero point and is moved on by TimedLibrary alone, so the speed of the
    // machine cannot change which wait the cycle chooses.
    std::chrono::steady_clock::time_point now{};
    std::chrono::steady_clock::time_point cycleNow() const override { return now; }
};

// A status poll that sleeps `sleeps` in the library (on the window's clock); each call notes
// how long the cycle waited before the tick that made it.
class TimedLibrary : public DspLibraryFake
{
  public:
    // Not owned. It stays null until the window exists, because the window needs the library for
    // its own construction, and it is cleared again before the window is destroyed.
    SteppedClockNdt *window = nullptr;
    std::chrono::milliseconds sleeps{0};
    std::vector<int> waitedBefore;
    DspResult GetMAVGStatus(qint32 &n, qint32 &count, float *a, float *b, float *c) override
    {
        if (window) {
            // The interval still set here is the wait that led to this tick, chosen after the
            // previous poll. It is noted before the clock moves on, so entry i reflects the sleep
            // of poll i - 1.
            waitedBefore.push_back(window->cycleTimer()->interval());
            window->now += sleeps;
        }
        return DspLibraryFake::GetMAVGStatus(n, count, a, b, c);
    }
};

} // namespace

TEST_F(NdtTest, AnInstantPollWaitsBetweenCallsAndASleepingOneFollowsAtOnce)
{
    writeProject(1);
    // An instant poll is followed by the 32 ms wait, so it never spins; one that slept 20 ms
    // or more is followed at once.
    for (const auto &[sleepMs, waitMs] : {std::pair{0, 32}, std::pair{19, 32}, std::pair{20, 0}, std::pair{25, 0}}) {
        // Names the sleep time in a failure message. The pairs 19 and 20 lie on either side of the
        // limit at which the wait drops from 32 ms to 0.
        SCOPED_TRACE(sleepMs);
        TimedLibrary lib;
        lib.sleeps = std::chrono::milliseconds(sleepMs);
        // Each round builds its own state, library and window, so no timing carries over from the
        // previous sleep time.
        AppState again;
        frmNDT::Deps d;
        d.state = &again;
        d.dsp = &lib;
        d.programFolder = folder();
        d.passPlayer = &passPlayer;
        d.failPlayer = &failPlayer;
        auto win = std::make_unique<SteppedClockNdt>(std::move(d));
        lib.window = win.get();
        win->Form_Load();
        win->cwbACQ_Click();
        // Five polls give four waits to check, since the first entry belongs to the arming.
        ASSERT_TRUE(QTest::qWaitFor([&] { return lib.waitedBefore.size() >= 5; }, 10000));
        win->cwbACQ_Click();
        win->close();
        lib.window = nullptr;
        win.reset(); // before the state it uses
        // The first poll follows the arming; every later one waited as its forerunner asked.
        for (std::size_t i = 1; i < 5; ++i)
            EXPECT_EQ(lib.waitedBefore[i], waitMs) << i;
    }
}

TEST_F(NdtTest, AFailingPollIsReportedOnceAndKeepsPollingUntilStopped)
{
    writeProject(1);
    start();
    dsp.failEntry(QStringLiteral("GetMAVGStatus"), 453);
    w->cwbACQ_Click();
    // Three failing polls show that the cycle goes on after an error, while the single message box
    // below shows that a repeated error is not announced again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dsp.count("GetMAVGStatus") >= 3; }));
    // Only acquisition errors are counted, so an unrelated message cannot disturb the result.
    const QStringList boxes = msgs.texts().filter(QStringLiteral("Gorlan Acquisition Error"));
    EXPECT_EQ(boxes.size(), 1);
    EXPECT_TRUE(w->lblStatus->text().startsWith(QStringLiteral("Gorlan Acquisition Error")));
    // Unlike a failed arming, a failing poll does not switch the acquisition off; it takes the
    // press below.
    EXPECT_EQ(state.Acquiring, BoolYes);
    w->cwbACQ_Click();
    EXPECT_EQ(w->lblStatus->text(), QStringLiteral("Off"));
}

TEST_F(NdtTest, AnErrorInsideAStepIsReportedAndEndsTheRunCleanly)
{
    // Storing spectra makes the cycle ask for a report after the result is stored, and that
    // request is the one that fails here.
    writeProject(1, [](AppState &s) { s.Project.Prefs.StoreSpectra = 1; });
    FailingReports reports;
    adjustDeps = [&](frmNDT::Deps &d) { d.reports = &reports; };
    start();
    w->cwbACQ_Click();
    deliver({Part::Good});
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->phase() == frmNDT::Phase::Off; }));
    // Exactly one report was asked for, of kind 2; the error did not lead to a second try.
    EXPECT_EQ(reports.kinds, std::vector<int>{2});
    EXPECT_EQ(state.Acquiring, BoolNo);
    EXPECT_FALSE(w->cwbACQ->isChecked());
    EXPECT_EQ(w->lblStatus->text(), QStringLiteral("Off"));
    EXPECT_EQ(storedHeader().HistoryIndex, 1); // stored before the report failed
    ASSERT_FALSE(msgs.texts().isEmpty());
    // The error number the writer returned reaches the user together with the name of the failing
    // step.
    EXPECT_TRUE(msgs.texts().last().endsWith(QStringLiteral("(GenerateReport)   Err No. = 75")))
        << msgs.texts().last().toStdString();
}

TEST_F(NdtTest, ASoundFileThatIsNoWaveIsReportedAsAnInvalidFileName)
{
    writeProject(1);
    QFile bad(folder() + QStringLiteral("/pass.wav"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a wave file at all");
    bad.close();
    // Lets the player look at the file it is given. This has to be set before start(), which loads
    // the sounds.
    passPlayer.checkFiles = true;
    start();
    EXPECT_FALSE(w->sounds().PassWaveOk());
    EXPECT_FALSE(w->sounds().FailWaveOk()); // missing: silent
    // One message for two unusable sounds: the damaged file is reported, the missing one is not.
    ASSERT_EQ(msgs.calls.size(), 1);
    EXPECT_EQ(msgs.calls[0].title, QStringLiteral("ORVO-NDT Wavefile"));
    EXPECT_EQ(msgs.calls[0].text, QStringLiteral("Invalid filename."));
    EXPECT_EQ(msgs.calls[0].icon, MessageService::Icon::Exclamation);
}

namespace
{

// Writes each call down as text in the order received, so a test can look for a single call with
// its arguments or check which came last.
class RecordingGraphs : public GraphPort
{
  public:
    void RefreshPlots() override { calls << QStringLiteral("RefreshPlots"); }
    void moveSpectrumMarker(int window, int point) override
    {
        calls << QStringLiteral("sMarker(%1,%2)").arg(window).arg(point);
    }
    void clearTemplateOverlay(int plot) override { calls << QStringLiteral("clearOverlay(%1)").arg(plot); }
    void setTemplateCellColour(std::uint32_t colour) override
    {
        // Pads the colour to six hexadecimal digits: 255 is noted as 0x0000ff.
        calls << QStringLiteral("templateCell(0x%1)").arg(colour, 6, 16, QLatin1Char('0'));
    }
    QStringList calls;
};

} // namespace

TEST_F(NdtTest, TheGraphsHearOfPeaksCapturesAndRejectedCaptures)
{
    writeProject(1);
    RecordingGraphs graphs;
    adjustDeps = [&](frmNDT::Deps &d) { d.graphs = &graphs; };
    start();
    w->cwbACQ_Click();
    deliver({Part::Good});
    ASSERT_TRUE(settle());
    // The peak of window 1 sits on the 2,500 Hz line, trace point 399 (line 400).
    EXPECT_TRUE(graphs.calls.contains(QStringLiteral("sMarker(1,399)")))
        << graphs.calls.join(' ').toStdString();
    EXPECT_EQ(graphs.calls.last(), QStringLiteral("RefreshPlots"));

    // Ends the inspection run before the mode and the slot are changed, so that the next run
    // begins with both in place.
    w->cwbACQ_Click();
    w->optMODE_Click(1);
    state.TemplateSlot = 2;
    // From here on the list holds only the calls of the investigation run.
    graphs.calls.clear();
    w->cwbACQ_Click();
    deliver({Part::Good});
    ASSERT_TRUE(settle());
    // Built with the same format as the recorder uses, so the texts match digit for digit.
    const QString colour = QStringLiteral("templateCell(0x%1)")
                               .arg(quint32(state.TemplateInfo(2).TraceColor), 6, 16, QLatin1Char('0'));
    EXPECT_TRUE(graphs.calls.contains(colour)) << graphs.calls.join(' ').toStdString();
    ASSERT_TRUE(w->cmdReject->isEnabled());
    w->cmdReject->click();
    EXPECT_TRUE(graphs.calls.contains(QStringLiteral("clearOverlay(12)")));
    // Rejecting a capture takes its curve off the plot but does not empty the template slot, so
    // the slot stays marked visible.
    EXPECT_EQ(state.TemplateInfo(2).Visible, 1); // the file keeps what was stored
}

TEST_F(NdtTest, NoTriggerChannelStopsTheRunOnceWithoutArming)
{
    // With this type on channel 1 the project has no trigger channel, which the check after
    // start() confirms.
    writeProject(1, [](AppState &s) { s.Project.Channels.ChanType(1) = QStringLiteral("U"); });
    start();
    ASSERT_EQ(state.TriggerChannel, 0);
    w->cwbACQ_Click(); // the arming's own switch-off comes from inside the step
    EXPECT_EQ(w->phase(), frmNDT::Phase::Off);
    EXPECT_EQ(state.Acquiring, BoolNo);
    EXPECT_FALSE(w->cwbACQ->isChecked());
    // The whole list is compared, so a second message, or a different one from start-up, would
    // fail here.
    EXPECT_EQ(msgs.texts(), QStringList{AcqText::noTriggerChannel()});
    EXPECT_EQ(dsp.calls.size(), 0);
    // Lets the event loop run, so that a press wrongly queued by the inner switch-off would have
    // time to start the run again.
    QTest::qWait(80);
    EXPECT_EQ(w->phase(), frmNDT::Phase::Off); // the inner press is not replayed
    EXPECT_EQ(state.Acquiring, BoolNo);
}
