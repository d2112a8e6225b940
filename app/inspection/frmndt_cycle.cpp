// The test cycle of frmNDT: the acquisition switch, the state machine from arming
// through "Waiting Trigger", one pass per hit, the mode switch and the rejection of the
// last hit.
#include "frmndt.h"

#include "inifile.h"
#include "messages.h"
#include "projectfile.h"
#include "recordui.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace
{

// A failure inside a step that the step itself does not handle (it ends the run).
struct StepFailure {
    // The catch in runStep passes these three unchanged to reportStepError, so a step that throws
    // supplies the whole text of the error message.
    QString procedure;
    int number = 0;
    QString description;
};

// A poll call that took this long slept in the library: the next one may follow at once.
constexpr auto kSleptInPoll = std::chrono::milliseconds(20);
// Otherwise the next poll waits this long, so a failing or instant poll never spins.
constexpr int kPollIntervalMs = 32;

} // namespace

// ---- the switch ------------------------------------------------------------------------

void frmNDT::cwbACQ_Click()
{
    // A press that arrives after the window has closed, or while the program is ending, changes
    // nothing.
    if (m_closed || m_ending)
        return;
    if (m_inStep || m_phase == Phase::Arming || inPass()) {
        // Inside a step or a pass the press only marks the stop; the runner completes it when
        // the step or pass has ended, and the press is never replayed afterwards.
        if (m_s.Acquiring) {
            // Clearing the flag at once makes a second press in the same pass skip this block, so
            // it can neither mark the stop twice nor switch acquisition back on.
            m_s.Acquiring = BoolNo;
            m_s.StopRequested = BoolYes;
            m_stopPending = true;
            m_menus->setChecked({MenuArray::mnuControl, 1}, false);
        }
        // The button is put off on every press here, also when the stop is already pending, so it
        // cannot be left showing on.
        setAcquisitionSwitch(false);
        return;
    }

    // The direction comes from the Acquiring flag and not from how the button looks, so the two
    // cannot drift apart.
    const bool on = !m_s.Acquiring;
    if (!on) {
        // The switching off comes first because it clears Acquiring: completeStop writes "Off"
        // through ShowStatusOff, which does so only when that flag is clear.
        switchOffBranch();
        completeStop(true);
        return;
    }
    // Acquiring must be on before the loop starts, since stepWaiting ends the run when it finds
    // the flag clear. If the arming fails, RunTestLoop takes all of this back through
    // switchOffBranch.
    setAcquisitionState(true);
    RunTestLoop();
}

// Switching on and off set the same things the other way round: the flag, the switch,
// the Control menu mark, the stored start-up state and the digital-input poll.
void frmNDT::setAcquisitionState(bool on)
{
    // The flag is set ahead of the menu update below, which reads the acquisition switch.
    m_s.Acquiring = on ? BoolYes : BoolNo;
    setAcquisitionSwitch(on);
    m_menus->setChecked({MenuArray::mnuControl, 1}, on);
    m_menuCommands->UpdateMenusByState();
    m_s.DataReady = BoolNo;
    // This has to precede WriteIniFile, which then stores the new state. A run that fails to arm
    // is therefore written twice, first as on and then as off.
    m_s.IniSettings.AcquisitionOn = on ? BoolYes : BoolNo;
    (void)WriteIniFile(m_s, m_startup.iniFile);
    // The digital-input poll runs only while acquisition is off, so it and the test cycle take
    // turns.
    m_automation->setTimerDIEnabled(!on);
}

// What switching off does besides ending the loop: menus, settings file, the digital-input
// poll, the reject button, the acquisition layer's stop and the pulse relays.
void frmNDT::switchOffBranch()
{
    setAcquisitionState(false);
    // RejectLastHit tests this button as well as m_rejectAllowed, so disabling it blocks a
    // rejection even though the flag is left as it was.
    cmdReject->setEnabled(false);
    m_acq.StopAcquisition();
    m_automation->ResetPulseRelays();
}

// The common end of a run. The timer is stopped, the phase set to Off and the pending stop cleared
// before any continuation runs, because whenIdle, whenOff and cwbACQ_Click all decide by these. A
// failed arming passes showOff as false, which leaves the status text alone.
void frmNDT::completeStop(bool showOff)
{
    m_cycleTimer->stop();
    m_phase = Phase::Off;
    m_stopPending = false;
    if (showOff)
        ShowStatusOff();
    m_automation->ResetPulseRelays();
    // Work that waited for the run to end goes before work that only waited for a pause. If one of
    // the first starts a new run, the idle queue tests the phase again and holds its entries back.
    runOffContinuations();
    runIdleContinuations();
}

// While acquisition is on this leaves the status text alone and only yields, which is why
// stepWaiting can call it before every poll without wiping "Waiting Trigger".
void frmNDT::ShowStatusOff()
{
    if (!m_s.Acquiring)
        setStatusText(QStringLiteral("Off"));
    yieldToUi();
}

// ---- continuations ------------------------------------------------------------------------

void frmNDT::whenIdle(std::function<void()> fn)
{
    // Calling an empty std::function throws, so it is dropped here and never reaches a queue.
    if (!fn)
        return;
    // The phase stays Waiting while PollStep runs, so m_inStep is what marks that time as busy. A
    // pending stop also counts as busy, so that it completes before fn runs.
    const bool idle = !m_inStep && !m_stopPending && (m_phase == Phase::Off || m_phase == Phase::Waiting);
    if (idle)
        fn();
    else
        m_idleQueue.push_back(std::move(fn));
}

// This does not ask for a stop: during a run fn just waits in the queue until completeStop drains
// it. Waiting for a trigger is not enough here, unlike in whenIdle.
void frmNDT::whenOff(std::function<void()> fn)
{
    if (!fn)
        return;
    if (m_phase == Phase::Off && !m_inStep)
        fn();
    else
        m_offQueue.push_back(std::move(fn));
}

void frmNDT::runOffContinuations()
{
    while (!m_offQueue.empty() && !m_closed && !m_ending) {
        // The entry is moved out and removed before it is called, because the call may add to this
        // queue or close the window. The loop tests both again before the next one.
        auto fn = std::move(m_offQueue.front());
        m_offQueue.pop_front();
        fn();
    }
}

void frmNDT::runIdleContinuations()
{
    // Each one may start a pass or arm again; the rest then wait for that to end.
    while (!m_idleQueue.empty() && !m_closed && !m_ending && !m_inStep && !m_stopPending &&
           (m_phase == Phase::Off || m_phase == Phase::Waiting)) {
        // Taken off the queue before the call, so a function that has to wait again can queue
        // itself anew without being run twice.
        auto fn = std::move(m_idleQueue.front());
        m_idleQueue.pop_front();
        fn();
    }
}

// ---- the loop ---------------------------------------------------------------------------------

void frmNDT::RunTestLoop()
{
    // A stop left over from the previous run would otherwise end this one at the first
    // stepWaiting.
    m_s.StopRequested = BoolNo;
    m_stopPending = false;
    m_automation->setTimerDIEnabled(false);

    // Arming together with m_inStep sends a press of the switch during InitHardware into the
    // marking branch of cwbACQ_Click, and the pending stop is then handled below.
    m_phase = Phase::Arming;
    // InitHardware reports through this reference. It starts as BoolNo, so a call that leaves it
    // untouched counts as a failed arming.
    qint16 ok = BoolNo;
    bool failed = false;
    m_inStep = true;
    try {
        m_acq.InitHardware(ok);
    } catch (const std::bad_alloc &) {
        failed = true;
        reportStepError(QStringLiteral("InitHardware"), ErrNo::OutOfMemory,
                        classicErrorDescription(ErrNo::OutOfMemory));
    } catch (...) {
        failed = true;
        reportStepError(QStringLiteral("InitHardware"), ErrNo::InvalidCall,
                        classicErrorDescription(ErrNo::InvalidCall));
    }
    m_inStep = false;
    // A deferred close is carried out once the step has unwound, and the method returns at once
    // because the window's state must not be used for a run any more.
    if (m_closeDeferred) {
        close();
        return;
    }
    if (m_closed || m_ending)
        return;
    if (failed || !ok) {
        // The arming said why; acquisition is off again and the settings file says so.
        switchOffBranch();
        completeStop(false);
        return;
    }
    // The press during arming cleared only the flag, the switch and the menu mark. The hardware
    // has been initialised since, so the full switching off is still needed, including the
    // settings file and StopAcquisition.
    if (m_stopPending) {
        switchOffBranch();
        completeStop(true);
        return;
    }

    // The new run starts with empty spectra and time data. PowerSum and the two cross sums are not
    // touched here.
    m_s.Spectrum.fill(0.0f);
    m_s.SpectrumIm.fill(0.0f);
    m_s.PowerAvg.fill(0.0f);
    m_s.TimeData.fill(0.0f);
    m_automation->ResetPulseRelays();

    m_phase = Phase::Waiting;
    runIdleContinuations(); // arming counted as busy
    // A continuation may have switched acquisition off or moved the phase on, so the first poll is
    // scheduled only if the cycle is still waiting.
    if (m_phase == Phase::Waiting)
        scheduleTick(0);
}

// Starting a QTimer that is already running restarts it, so at most one tick is pending. An
// interval of 0 still goes through the event loop, which lets input and painting in between two
// steps.
void frmNDT::scheduleTick(int ms)
{
    if (m_closed || m_ending || m_phase == Phase::Off)
        return;
    m_cycleTimer->start(ms);
}

void frmNDT::tick()
{
    // A tick that arrives inside a running step is dropped without loss, since the step schedules
    // its own successor when it ends.
    if (m_closed || m_ending || m_inStep)
        return;
    if (m_phase == Phase::Waiting)
        stepWaiting();
    else if (inPass())
        runStep(m_phase);
}

// Makes one poll per tick and then decides what follows. The order of the checks after the poll
// matters: a deferred close comes first, then a failure or a stop, then the hit, and last the
// queued continuations.
void frmNDT::stepWaiting()
{
    if (m_s.StopRequested || !m_s.Acquiring) {
        if (m_s.Acquiring)
            switchOffBranch();
        completeStop(true);
        return;
    }
    ShowStatusOff();
    yieldToUi();

    PollOutcome outcome = PollOutcome::None;
    bool failed = false;
    m_inStep = true;
    // The measured time covers the poll and the error query, and serves only to choose the delay
    // before the next poll.
    const auto started = cycleNow();
    try {
        outcome = m_acq.PollStep();
    } catch (const std::bad_alloc &) {
        failed = true;
        reportStepError(QStringLiteral("PollDataReady"), ErrNo::OutOfMemory,
                        classicErrorDescription(ErrNo::OutOfMemory));
    } catch (...) {
        failed = true;
        reportStepError(QStringLiteral("PollDataReady"), ErrNo::InvalidCall,
                        classicErrorDescription(ErrNo::InvalidCall));
    }
    // With this kind of hardware an error may be held by the portable acquisition instead of
    // arriving as an exception, so it is fetched after each poll.
    if (!failed && m_s.Project.Prefs.HardwareKind > 0) {
        if (const OrvoError e = m_portable->takeError()) {
            failed = true;
            reportStepError(QStringLiteral("PollDataReady"), e.number, e.description);
        }
    }
    const auto took = cycleNow() - started;
    m_inStep = false;

    if (m_closeDeferred) {
        close();
        return;
    }
    if (m_closed || m_ending)
        return;
    // This is tested before the outcome, so a hit found by the same poll in which the stop was
    // pressed is discarded and no pass begins.
    if (failed || m_stopPending) {
        switchOffBranch();
        completeStop(true);
        return;
    }
    // From here inPass() is true, so queued continuations are not run now but wait for endOfPass.
    if (outcome == PollOutcome::Hit) {
        m_phase = Phase::Filling;
        scheduleTick(0);
        return;
    }
    // A poll that took 25 ms is followed by the next one at once, while one that returned after 3
    // ms is followed after 32 ms.
    runIdleContinuations();
    if (m_phase == Phase::Waiting)
        scheduleTick(took >= kSleptInPoll ? 0 : kPollIntervalMs);
}

// Runs one phase of the pass per tick and picks the next. Every exception is caught here, so
// m_inStep is always cleared and a failure always ends the run in an orderly way.
void frmNDT::runStep(Phase step)
{
    Phase next = Phase::Off;
    bool failed = false;
    m_inStep = true;
    // The steps overwrite this before each larger call, so the general handlers below can name the
    // call that threw.
    m_procedure = QStringLiteral("RunTestLoop");
    try {
        switch (step) {
        case Phase::Filling:
            stepFilling();
            // With Averages at 4, hits 1 to 3 go straight to Plotting. The fourth completes the
            // test and goes first to LimitChecking in mode 0, or to Capturing otherwise.
            if (m_s.HitCount == m_s.Project.Acq.Averages)
                next = m_s.TestMode == 0 ? Phase::LimitChecking : Phase::Capturing;
            else
                next = Phase::Plotting;
            break;
        case Phase::LimitChecking:
        case Phase::RelayOutputs:
        case Phase::ShowResults:
        case Phase::PlaySound:
        case Phase::StoreResults:
            stepInspection(step);
            // Adding 1 relies on the five inspection phases standing in this order in the Phase
            // enum. StoreResults is the exception because Capturing follows it there, so it names
            // Plotting itself.
            next = step == Phase::StoreResults ? Phase::Plotting : Phase(int(step) + 1);
            break;
        case Phase::Capturing:
            stepCapturing();
            next = Phase::Plotting;
            break;
        case Phase::Plotting:
            stepPlotting();
            next = Phase::Rearm;
            break;
        case Phase::Rearm:
            stepRearm();
            next = Phase::Waiting;
            break;
        default:
            break;
        }
    } catch (const StepFailure &f) {
        failed = true;
        reportStepError(f.procedure, f.number, f.description);
    } catch (const std::bad_alloc &) {
        failed = true;
        reportStepError(m_procedure, ErrNo::OutOfMemory, classicErrorDescription(ErrNo::OutOfMemory));
    } catch (...) {
        failed = true;
        reportStepError(m_procedure, ErrNo::InvalidCall, classicErrorDescription(ErrNo::InvalidCall));
    }
    m_inStep = false;

    if (m_closeDeferred) {
        close();
        return;
    }
    if (m_closed || m_ending)
        return;
    if (failed) {
        // The phase leaves the pass first, so inPass() is already false while the switching off
        // runs.
        m_phase = Phase::Off;
        switchOffBranch();
        completeStop(true);
        return;
    }
    if (next == Phase::Waiting) {
        endOfPass();
        return;
    }
    // A pending stop is deliberately not looked at here, so the remaining steps of the pass still
    // run and endOfPass completes the stop.
    m_phase = next;
    scheduleTick(0);
}

void frmNDT::endOfPass()
{
    m_phase = Phase::Waiting;
    // The stop goes before the continuations. completeStop runs the idle queue itself, so a mode
    // switch queued in the same pass is then made with the phase at Off.
    if (m_stopPending) {
        switchOffBranch();
        completeStop(true);
        return;
    }
    runIdleContinuations();
    if (m_phase == Phase::Waiting)
        scheduleTick(0);
}

void frmNDT::reportStepError(const QString &procedure, int number, const QString &description)
{
    reportAttemptError(QStringLiteral("run the test cycle"), procedure, number, description);
}

void frmNDT::reportAttemptError(const QString &attempt, const QString &procedure, int number,
                                const QString &description)
{
    const OrvoError e = makeError(number, procedure, description);
    showMessage(QStringLiteral("An error occurred.  Attempting to ") + attempt + QStringLiteral(".\n") +
                    e.description + QLatin1Char('\n') + errorFooter(e),
                MessageService::Icon::Critical, MessageService::Buttons::Ok);
}

// ---- the steps of a pass ------------------------------------------------------------------------

void frmNDT::snapshotSums()
{
    SumSnapshot &snap = m_sums;
    const AppState &s = m_s;
    snap.channels.clear();
    // HitCount stays at Averages after a completed test until the next hit arrives. With Averages
    // at 4, a count of 4 means a new test with nothing to keep, while a count of 2 means the sums
    // of two hits are saved.
    snap.empty = s.HitCount >= s.Project.Acq.Averages || s.HitCount < 0; // the hit begins a test
    if (snap.empty)
        return;
    // The line count is limited to the column length, so the copies stay inside the arrays
    // whatever the block size is.
    snap.lines = std::clamp(keptLines(s.Project.Acq.BlockSize), 0, int(s.PowerSum.columnLength()));
    for (int ch = 1; ch <= 8; ++ch)
        if (s.Project.Channels.ChanType(ch) != QLatin1String("U"))
            snap.channels.push_back(ch);
    // The used channels are packed one after the other, n floats each. With channels 1 and 3 in
    // use and 400 lines, channel 3 starts at element 400.
    const std::size_t n = std::size_t(snap.lines);
    snap.power.resize(n * snap.channels.size());
    snap.crossRe.resize(n * snap.channels.size());
    snap.crossIm.resize(n * snap.channels.size());
    for (std::size_t i = 0; i < snap.channels.size(); ++i) {
        const int ch = snap.channels[i];
        std::memcpy(snap.power.data() + i * n, s.PowerSum.column(ch), n * sizeof(float));
        std::memcpy(snap.crossRe.data() + i * n, s.CrossSumRe.column(ch), n * sizeof(float));
        std::memcpy(snap.crossIm.data() + i * n, s.CrossSumIm.column(ch), n * sizeof(float));
    }
}

void frmNDT::restoreSums()
{
    const SumSnapshot &snap = m_sums;
    // Clearing everything first gives zeros to unused channels and to lines beyond the saved ones.
    // After the first hit of a test that is already the whole restoration.
    m_s.PowerSum.fill(0.0f);
    m_s.CrossSumRe.fill(0.0f);
    m_s.CrossSumIm.fill(0.0f);
    if (snap.empty)
        return;
    // Lines and channels come from the snapshot and not from the project, so the layout matches
    // the one used when saving.
    const std::size_t n = std::size_t(snap.lines);
    for (std::size_t i = 0; i < snap.channels.size(); ++i) {
        const int ch = snap.channels[i];
        std::memcpy(m_s.PowerSum.column(ch), snap.power.data() + i * n, n * sizeof(float));
        std::memcpy(m_s.CrossSumRe.column(ch), snap.crossRe.data() + i * n, n * sizeof(float));
        std::memcpy(m_s.CrossSumIm.column(ch), snap.crossIm.data() + i * n, n * sizeof(float));
    }
}

void frmNDT::stepFilling()
{
    // No rejection from here to the end of the pass.
    cmdReject->setEnabled(false);
    m_rejectAllowed = false;
    setStatusText(QStringLiteral("Filling Data Arrays"));
    yieldToUi();
    // The copy must be taken before FillDataArrays changes the sums. With fewer than 2 averages
    // none is needed, because RejectLastHit then simply clears them.
    if (m_s.Project.Acq.Averages >= 2)
        snapshotSums();
    m_procedure = QStringLiteral("FillDataArrays");
    m_fill.FillDataArrays();
    // Throwing here makes runStep report the error and end the run before the incomplete data is
    // checked or plotted.
    if (m_s.Project.Prefs.HardwareKind > 0)
        if (const OrvoError e = m_portable->takeError())
            throw StepFailure{QStringLiteral("FillDataArrays"), e.number, e.description};
}

void frmNDT::stepInspection(Phase step)
{
    AppState &s = m_s;
    switch (step) {
    case Phase::LimitChecking:
        // Only the hit that completes a test gets here, so with Averages at 4 the serial number
        // advances once per four hits.
        if (m_autoIncrementSerial) {
            IncrementSerialNo(1);
        } else {
            s.TestResult.Info.SerialNumber = serialNo->text();
        }
        s.TestResult.Info.Inspector = inspectorName->text();
        s.TestResult.Info.TestTime = nowOle();
        setStatusText(QStringLiteral("Limit Checking"));
        yieldToUi();
        m_procedure = QStringLiteral("CheckLimits");
        // The window passes itself as the LimitView, through which the check colours status cells
        // and moves markers.
        CheckLimits(s, *this);
        break;
    case Phase::RelayOutputs:
        setStatusText(QStringLiteral("Relay Outputs"));
        yieldToUi();
        m_procedure = QStringLiteral("SetTestRelays");
        if (s.DioOn)
            m_automation->SetTestRelays();
        break;
    case Phase::ShowResults:
        setStatusText(QStringLiteral("Show Results"));
        yieldToUi();
        m_procedure = QStringLiteral("CountResult");
        CountResult();
        m_procedure = QStringLiteral("ShowResults");
        ShowResults();
        break;
    case Phase::PlaySound:
        setStatusText(QStringLiteral("Play Sound Wave"));
        yieldToUi();
        m_procedure = QStringLiteral("PlayResultWave");
        if (m_sounds.SoundOn()) {
            m_sounds.RewindResultWave(s.TestPassed != BoolNo);
            m_sounds.PlayResultWave(s.TestPassed != BoolNo);
        }
        break;
    case Phase::StoreResults: {
        setStatusText(QStringLiteral("Store Results"));
        yieldToUi();
        m_procedure = QStringLiteral("SaveProject");
        // A test with an overload or an IEPE fault is not added to the project. RejectLastHit uses
        // the same condition to decide whether there is a stored test to take back.
        if (!s.Overload && !s.IepeFault)
            (void)SaveProject(s, 3); // a failed write is reported by the save itself
        if (s.Project.Prefs.StoreSpectra != 0) {
            // A nonzero return is an error number and ends the run, so a failure here also skips
            // the time data report below.
            if (const int e = reports().GenerateReport(2, 0))
                throw StepFailure{QStringLiteral("GenerateReport"), e, classicErrorDescription(e)};
        }
        if (s.Project.Prefs.StoreTimeData != 0) {
            if (const int e = reports().GenerateReport(1, 0))
                throw StepFailure{QStringLiteral("GenerateReport"), e, classicErrorDescription(e)};
        }
        break;
    }
    default:
        break;
    }
}

void frmNDT::stepCapturing()
{
    AppState &s = m_s;
    // A slot outside the range is pulled to the nearest end: 0 becomes 1 and 9 becomes 5.
    const int slot = std::clamp<int>(s.TemplateSlot, 1, 5);
    TTemplateInfo &info = s.TemplateInfo(slot);
    // Only the first capture into a hidden slot shows it and colours its cell; a slot already
    // visible is left as it is.
    if (info.Visible == 0) {
        info.Visible = 1;
        m_graphs->setTemplateCellColour(std::uint32_t(info.TraceColor));
    }
    // The flag is on only around this save. A failed write does not end the run, as the result is
    // ignored.
    s.CaptureTemplate = BoolYes;
    m_procedure = QStringLiteral("SaveProject");
    (void)SaveProject(s, 5);
    s.CaptureTemplate = BoolNo;
}

void frmNDT::stepPlotting()
{
    setStatusText(QStringLiteral("Plotting Data"));
    yieldToUi();
    m_procedure = QStringLiteral("RefreshPlots");
    m_graphs->RefreshPlots();
    m_s.DataReady = BoolNo;
    // The button comes back before the pass is over, but RejectLastHit still refuses until
    // endOfPass has set the phase to Waiting.
    cmdReject->setEnabled(true);
    m_rejectAllowed = true;
}

void frmNDT::stepRearm()
{
    m_procedure = QStringLiteral("Rearm");
    if (m_s.Project.Prefs.HardwareKind > 0)
        if (const OrvoError e = m_instrument->Rearm())
            throw StepFailure{QStringLiteral("Rearm"), e.number, e.description};
    // This text stays up during the polling that follows, because ShowStatusOff leaves it alone
    // while acquisition is on.
    setStatusText(QStringLiteral("Waiting Trigger"));
    yieldToUi();
}

// ---- mode switch and rejection ------------------------------------------------------------------

void frmNDT::optMODE_Click(int index)
{
    if (index != 0 && index != 1)
        return;
    // Clicks made during one pass are queued and made in order afterwards, so the last one decides
    // the mode.
    if (m_inStep || m_phase == Phase::Arming || inPass()) {
        // The pass completes first; the switch is made when it has ended.
        whenIdle([this, index] { optMODE_Click(index); });
        return;
    }
    AppState &s = m_s;
    // Set before the menu and graph calls below; UpdateModeMenu reads it, and runStep uses it to
    // choose the branch of the next pass.
    s.TestMode = qint16(index);
    optMODE[index]->setChecked(true);
    EraseAcqArrays(s);
    m_rejectAllowed = false;
    cmdReject->setEnabled(false);
    if (s.Project.Prefs.CursorWindow.Shown)
        m_graphs->UpdateCursorLabels();
    ShowStatusOff();
    frameMode->setTitle(index == 0 ? QStringLiteral("Inspection Mode")
                                   : QStringLiteral("Investigation Mode"));
    frameOverall->show();
    // Nothing to reject until the next hit, in either mode.
    m_menus->setEnabled({MenuArray::mnuUser, 1}, index == 0);
    m_menus->setEnabled({MenuArray::mnuUser, 2}, index == 0);
    UpdateModeMenu();
    m_graphs->ShowGraphs();
    m_graphs->ShowWindowsByKind();
    m_graphs->SetTemplateGridTip();
}

// Items 5 and 6 act as a pair with one mark between them. A TestMode other than 0 or 1 leaves both
// as they are.
void frmNDT::UpdateModeMenu()
{
    if (m_s.TestMode == 0) {
        m_menus->setChecked({MenuArray::mnuControl, 5}, true);
        m_menus->setChecked({MenuArray::mnuControl, 6}, false);
    } else if (m_s.TestMode == 1) {
        m_menus->setChecked({MenuArray::mnuControl, 5}, false);
        m_menus->setChecked({MenuArray::mnuControl, 6}, true);
    }
}

void frmNDT::cmdReject_Click()
{
    RejectLastHit();
}

void frmNDT::RejectLastHit()
{
    AppState &s = m_s;
    // The button and the flag must both allow it, and a hit must have been counted since the
    // arrays were last cleared.
    if (!cmdReject->isEnabled() || !m_rejectAllowed || s.HitCount == 0)
        return;
    // Unlike the mode switch, a rejection asked for at this point is not queued; it has to be
    // asked for again.
    if (m_inStep || inPass() || m_phase == Phase::Arming)
        return;
    const qint16 averages = s.Project.Acq.Averages;

    // With fewer than 2 averages each hit is a test of its own, so no earlier hits remain in the
    // sums.
    if (averages < 2) {
        s.PowerSum.fill(0.0f);
        s.CrossSumRe.fill(0.0f);
        s.CrossSumIm.fill(0.0f);
    } else {
        restoreSums(); // the sums as they were before the rejected hit
    }
    s.TimeData.fill(0.0f);
    s.PowerAvg.fill(0.0f);
    s.Spectrum.fill(0.0f);
    s.SpectrumIm.fill(0.0f);

    // Whether the rejected test went into the history: by its own faults (the OR over its hits).
    const bool rejectedStored = !s.Overload && !s.IepeFault;
    if (s.TestMode == 0) {
        // Only a completed test has a result to take back. With Averages at 4, rejecting hit 2
        // undoes just the sums and faults, while rejecting hit 4 also restores the header, the
        // last result and the channel verdicts.
        if (s.HitCount >= averages) {
            s.ProjectHeader = s.PrevProjectHeader;
            // Without a test time there is no earlier result to return to, and TestResult stays as
            // it is.
            if (s.LastResult.Info.TestTime > 0)
                s.TestResult = s.LastResult;
            for (int ch = 1; ch <= 8; ++ch)
                s.ChannelPass(ch) = s.PrevChannelPass(ch);
            if (rejectedStored)
                (void)SaveProject(s, 4);
        }
        // The earlier faults go back before ShowResults so that it shows them. rejectedStored was
        // worked out above because this call replaces the faults it depends on.
        RestorePreviousFaults(s, m_fill.previous);
        ShowResults();
    } else {
        RestorePreviousFaults(s, m_fill.previous);
        // Each template set takes five overlay numbers: set 0 with slot 3 gives 13, and set 1 with
        // slot 2 gives 17.
        m_graphs->clearTemplateOverlay(s.TemplateSet * 5 + 10 + s.TemplateSlot);
    }
    m_graphs->RefreshPlots();
    // Going from 4 back to 3 with Averages at 4 makes the next hit complete the test again. With
    // fewer than 2 averages the count is left alone.
    if (averages >= 2)
        s.HitCount = qint16(s.HitCount - 1);
    // One hit can be taken back: the one before it is no longer known.
    m_rejectAllowed = false;
    cmdReject->setEnabled(false);
    ShowStatusOff();
}
