#include "acquisition.h"

#include "messages.h"

#include <algorithm>

void EraseAcqArrays(AppState &s)
{
    s.HitCount = 0;
    // Beyond what was in use the arrays are zero already: clearing that much leaves them
    // exactly as clearing all of them would, at the first hit of every test.
    AppState::AcqArraysInUse &u = s.AcqInUse;
    const auto rows = std::size_t(std::clamp<qint32>(u.timeRows, 0, qint32(s.TimeData.columnLength())));
    const auto lines = std::size_t(std::clamp<qint32>(u.lineRows, 0, qint32(s.PowerSum.columnLength())));
    for (int ch = 1; ch <= 8; ++ch) {
        if (!(u.channels & (1u << ch)))
            continue;
        std::fill_n(s.TimeData.column(ch), rows, 0.0f);
        for (auto *a : {&s.PowerAvg, &s.Spectrum, &s.SpectrumIm, &s.CrossSumRe, &s.CrossSumIm, &s.PowerSum})
            std::fill_n(a->column(ch), lines, 0.0f);
    }
    u = {0, 0, 0};
}

void noteAcqArraysInUse(AppState &s, quint16 channels, qint32 timeRows, qint32 lineRows)
{
    AppState::AcqArraysInUse &u = s.AcqInUse;
    u.channels |= channels;
    u.timeRows = std::max(u.timeRows, timeRows);
    u.lineRows = std::max(u.lineRows, lineRows);
}

namespace AcqText
{

QString signedNumber(qint64 n)
{
    return n < 0 ? QString::number(n) : QStringLiteral(" ") + QString::number(n);
}

QString noTriggerChannel()
{
    return QStringLiteral("No Trigger Channel is currently defined.\n"
                          "Use the 'Edit - Instru' menu option to define a Trigger channel");
}

QString sixteenChannelModule()
{
    return QStringLiteral("A 16 Channel Input Module is NOT a valid.\n"
                          "Input Device for ORVO-NDT.\n"
                          "Please use a 4 or 8 Channel Input Module.");
}

QString unableToInitialize(qint32 r)
{
    return QStringLiteral("Unable to initialize Gorlan.\nError ") + signedNumber(r) +
           QStringLiteral(" occurred.\nVerify the power and data cables.\nYou may need to reboot your PC.");
}

QString acquisitionError(const OrvoError &e)
{
    QString description = e.description;
    if (description.isEmpty()) {
        if (e.number == ErrNo::DllLoad)
            description = QStringLiteral("Error in loading DLL");
        else if (e.number == ErrNo::DllEntryNotFound)
            description = QStringLiteral("Specified DLL function not found");
        else
            description = classicErrorDescription(e.number);
    }
    return QStringLiteral("Gorlan Acquisition Error ") + signedNumber(e.number) + QStringLiteral("\n") +
           description;
}

} // namespace AcqText

namespace
{
bool validTriggerChannel(qint32 tc)
{
    return tc >= 1 && tc <= 8;
}
} // namespace

Acquisition::Acquisition(AppState &state, DspLibrary &dsp, MainWindowIface &window,
                         PortableAcquisition *portable)
    : m_state(state), m_dsp(dsp), m_window(window), m_portable(portable)
{
}

void Acquisition::status(const QString &text)
{
    m_window.setStatusText(text);
    m_window.yieldToUi();
}

void Acquisition::InitHardware(qint16 &ok)
{
    // A new run: its first poll failure is shown again, and no measurement is pending.
    m_shownPollError = 0;
    m_measuring = false;

    // No kind of hardware can produce a usable hit without a trigger channel.
    if (!validTriggerChannel(m_state.TriggerChannel)) {
        ok = BoolNo;
        showMessage(AcqText::noTriggerChannel());
        m_window.cwbACQ_Click();
        return;
    }
    if (m_state.Project.Prefs.HardwareKind != 0) {
        ok = BoolNo;
        if (m_portable && m_portable->SetupAndArm() == 0)
            ok = BoolYes;
        return;
    }
    ArmDspCard(ok);
}

void Acquisition::StopAcquisition()
{
    m_state.Acquiring = BoolNo;
    m_window.setAcquisitionSwitch(false);
    m_state.StopRequested = BoolYes;
    m_state.DataReady = BoolNo;
    m_measuring = false;
}

qint16 Acquisition::PollDataReady()
{
    if (m_state.Project.Prefs.HardwareKind != 0)
        return m_portable ? m_portable->PollPortable() : BoolNo;
    PollOutcome o;
    do {
        o = PollDsp();
    } while (o == PollOutcome::Pending);
    return yesNo(o == PollOutcome::Hit);
}

PollOutcome Acquisition::PollStep()
{
    if (m_state.Project.Prefs.HardwareKind != 0) {
        const qint16 hit = m_portable ? m_portable->PollPortable() : BoolNo;
        return hit ? PollOutcome::Hit : PollOutcome::None;
    }
    return PollDsp();
}

void Acquisition::pollFailure(const OrvoError &e)
{
    m_measuring = false;
    m_state.DataReady = BoolNo;
    const QString text = AcqText::acquisitionError(e);
    if (m_shownPollError == e.number) {
        // Shown once this run already: a box per poll would keep the operator from the switch.
        m_window.setStatusText(text.section(QLatin1Char('\n'), 0, 0));
        return;
    }
    m_shownPollError = e.number;
    showMessage(text, MessageService::Icon::Critical);
}

PollOutcome Acquisition::PollDsp()
{
    AppState &s = m_state;
    if (s.DataReady)
        return PollOutcome::None; // the hit has not been consumed yet

    if (!m_measuring) {
        qint32 averages = 1; // one average per measurement: the program averages on the host
        const DspResult r = m_dsp.StartMAV32C(averages);
        if (r.failed()) {
            pollFailure(r.error);
            return PollOutcome::None;
        }
        m_measuring = true;
        m_window.yieldToUi();
        return PollOutcome::Pending;
    }

    if (s.StopRequested) {
        m_measuring = false;
        s.DataReady = BoolNo;
        return PollOutcome::None;
    }
    qint32 count = 0;
    const DspResult r = m_dsp.GetMAVGStatus(s.Project.Acq.BlockSize, count, s.DspAutoSpectra.column(1),
                                            s.DspAutoSpectra.column(2), s.DspCrossSpectrum.column(1));
    if (r.failed()) {
        pollFailure(r.error);
        return PollOutcome::None;
    }
    m_window.yieldToUi();
    if (r.value > 0)
        return PollOutcome::Pending;
    m_measuring = false;
    if (r.value == 0 && count > 0) {
        s.DataReady = BoolYes;
        return PollOutcome::Hit;
    }
    s.DataReady = BoolNo;
    return PollOutcome::None;
}

void Acquisition::armFailureExit(qint16 &ok)
{
    m_window.setStatusText(QString());
    m_window.setMousePointer(kPointerDefault);
    m_window.setAcquisitionSwitch(false);
    ok = BoolNo;
}

void Acquisition::ArmDspCard(qint16 &ok)
{
    AppState &s = m_state;
    const qint32 tc = s.TriggerChannel;
    if (!validTriggerChannel(tc)) {
        showMessage(AcqText::noTriggerChannel());
        m_window.cwbACQ_Click();
        return;
    }

    // A library or entry that cannot be reached ends the arming like a card that fails.
    auto unreachable = [&](const DspResult &r) {
        if (!r.failed())
            return false;
        showMessage(AcqText::acquisitionError(r.error), MessageService::Icon::Critical);
        armFailureExit(ok);
        return true;
    };

    m_window.setMousePointer(kPointerHourglass);
    status(QStringLiteral("Initializing Gorlan"));

    if (s.NeedDspInit) {
        const DspResult init8 = m_dsp.Init32_8ch();
        if (unreachable(init8))
            return;
        // The full 32-bit status: narrowed to 16 bits, 65,536 would read as "ready".
        const qint32 r = init8.value;
        if (r == 0) {
            s.NeedDspInit = BoolNo;
        } else {
            qint32 shown = r;
            if (r == -5) {
                const DspResult init = m_dsp.Init32();
                if (unreachable(init))
                    return;
                if (init.value == 0) {
                    // It started, so the card carries a 16-channel module, which this program refuses.
                    showMessage(AcqText::sixteenChannelModule());
                    armFailureExit(ok);
                    return;
                }
                shown = init.value;
            }
            showMessage(AcqText::unableToInitialize(shown), MessageService::Icon::Critical);
            armFailureExit(ok);
            return;
        }
    }

    // The set-up calls' results are not examined; only an unreachable entry stops the arming.
    if (unreachable(m_dsp.SetAvgMode(1)))
        return;

    status(QStringLiteral("setting frequency range"));
    double range = s.Project.Acq.AnalysisFreq; // the library writes the reachable range into the copy
    double ratio = 2.56;
    if (unreachable(m_dsp.SetFrange(range, ratio)))
        return;

    status(QStringLiteral("setting blocksize"));
    if (unreachable(m_dsp.SetBSize(s.Project.Acq.BlockSize)))
        return;

    status(QStringLiteral("setting channel inputs"));
    const auto &chans = s.Project.Channels;
    const qint16 tc16 = qint16(tc);
    for (int ch = 1; ch <= 8; ++ch) {
        if (chans.ChanType(ch) == QLatin1String("U"))
            continue;
        double fullScale = chans.FullScale(ch); // copy: the reachable full scale is dropped
        // Sensitivity 1.0 at the card: the program applies the channel's own in the data fill.
        if (unreachable(m_dsp.SetChannel(qint16(ch), fullScale, 1.0, tc16, chans.TriggerLevel(tc),
                                         chans.TriggerDelay(tc), s.Project.Acq.BlockSize)))
            return;
    }

    status(QStringLiteral("setting trigger conditions"));
    if (unreachable(
            m_dsp.SetTrig(tc16, chans.TriggerLevel(tc), chans.TriggerDelay(tc), s.Project.Acq.BlockSize)))
        return;

    m_window.setMousePointer(kPointerDefault);
    status(QStringLiteral("Waiting Trigger"));
    ok = BoolYes;
}
