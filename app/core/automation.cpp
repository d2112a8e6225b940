/*
 * Decides when the four relay outputs change and carries each change to the window and the chosen
 * transport. A test result, a button click or the acquisition switch leads to setOutput, which
 * stores the state, redraws the button and sends it out. Pulsed outputs are brought back by one
 * timer per output, while outputs of type 2 follow digital I/O and acquisition and have their
 * timers stopped. Setup, pulses and shutdown all share those timers, so starting one replaces
 * whatever it was waiting for.
 */
#include "automation.h"

#include "appstate.h"
#include "mainwindow_iface.h"

#include <QTimer>

#include <cmath>
#include <cstdlib>

namespace
{

constexpr int kDefaultPulseMs = 500;
constexpr int kStartUpResetMs = 1000;

} // namespace

// The lookup holds its own copy of the folder name, because it is kept after the constructor's
// argument is gone.
Automation::Automation(AppState &s, MainWindowIface &window, const QString &programFolder, QObject *parent)
    : Automation(s, window, programFolder,
                 SerialPort::PortLookup([programFolder] { return SerialPort::machinePorts(programFolder); }), parent)
{
}

Automation::Automation(AppState &s, MainWindowIface &window, const QString &programFolder,
                       SerialPort::PortLookup ports, QObject *parent)
    : QObject(parent), m_s(s), m_w(window), m_port(std::make_unique<SerialPort>(std::move(ports))),
      m_module(s, window, *m_port), m_transport(this), m_programFolder(programFolder)
{
    initInputs();
    for (int r = 1; r <= 4; ++r) {
        // A coarse timer may move a 500 ms pulse by 25 ms.
        auto *t = new QTimer(this);
        t->setSingleShot(true);
        t->setTimerType(Qt::PreciseTimer);
        connect(t, &QTimer::timeout, this, [this, r] { Timer_Timer(r); });
        // Timers and states are indexed by output number, so slot 0 stays unused.
        m_timers[r] = t;
    }
}

Automation::~Automation()
{
    // The timers are child objects, deleted only after this class's own members, so they are
    // stopped here while the port still exists.
    shutdown();
}

int Automation::pulseMs(float seconds)
{
    const double ms = std::round(double(seconds) * 1000.0);
    // The range is checked before the cast, since converting NaN or an oversized value to int is
    // undefined. 0.25 s gives 250; 0.0004 s rounds to 0 and 70 s gives 70,000, so both fall back
    // to 500.
    if (!std::isfinite(ms) || ms < 1.0 || ms > 65535.0)
        return kDefaultPulseMs;
    return int(ms);
}

int Automation::relayState(int r) const
{
    return validOutput(r) ? m_states[r] : 0;
}

int Automation::normalState(int r) const
{
    // Only 0 and 1 are states; any other stored value counts as 1, as the load check repairs it.
    return m_s.Project.Automation.DoNormal(r) == 0 ? 0 : 1;
}

int Automation::activeState(int r) const
{
    // Relies on normalState returning just 0 or 1: a normal state of 0 gives active 1, and 1 gives
    // 0.
    return 1 - normalState(r);
}

QTimer *Automation::relayTimer(int r) const
{
    return validOutput(r) ? m_timers[r] : nullptr;
}

void Automation::relayCommand(int relayIndex, int state)
{
    // The command travels through the shared RelayCommand, so it must be built immediately before
    // it is sent.
    BuildRelayCommand(m_s, qint16(relayIndex), qint16(state));
    m_module.FireDO(m_s.RelayCommand);
}

void Automation::output(int r, int state)
{
    switch (m_s.Project.Prefs.DioMode) {
    case 1:
        m_transport->SaveDOscii();
        break;
    case 2:
        m_transport->SendDOxfer();
        break;
    default:
        // Outputs count from 1 but relay indexes from 0, so output 4 goes out as index 3.
        m_transport->relayCommand(r - 1, state);
        break;
    }
}

void Automation::setOutput(int r, int state)
{
    // Stored before sending, because the file and link transports receive no arguments and have to
    // take all four states from this object.
    m_states[r] = state;
    m_w.setRelayButton(r, state);
    output(r, state);
}

// ---- relay outputs ------------------------------------------------------------------------

void Automation::SetTestRelays()
{
    const TAutomation &a = m_s.Project.Automation;
    bool failed = false;
    try {
        for (int r = 1; r <= 4; ++r) {
            if (a.DoActive(r) != 1) {
                m_timers[r]->stop();
                continue;
            }
            bool fire = false;
            // Type 0 looks at channels 1 to 4 of type "R" and fires on the first match: matrix
            // value 1 matches a pass, 0 a fail, and other values match nothing. Type 1 needs a
            // failed test and a due count. Type 2 is not fired from here.
            if (a.DoType(r) == 0) {
                for (int ch = 1; ch <= 4 && !fire; ++ch) {
                    if (m_s.Project.Channels.ChanType(ch) != QLatin1String("R"))
                        continue;
                    const bool passed = m_s.ChannelPass(ch) != 0;
                    const qint16 m = a.DoMatrix(r, ch);
                    fire = (passed && m == 1) || (!passed && m == 0);
                }
            } else if (a.DoType(r) == 1 && m_s.TestPassed == 0) {
                fire = IsRelayCountDue(r);
            }
            if (fire) {
                m_w.setRelayButtonEnabled(r, true);
                PulseRelay(r);
            }
        }
    } catch (...) {
        failed = true; // nothing crosses the event loop
    }
    // cwbDIO_Click toggles, so without the DioOn test a failure while the switch is off would turn
    // it on.
    if (failed && m_s.DioOn)
        cwbDIO_Click();
}

bool Automation::IsRelayCountDue(int r) const
{
    const qint64 n = m_s.Project.Automation.DoCount(r);
    // Also keeps the remainder below from dividing by zero.
    if (n <= 0)
        return false;
    // The sign of CurrentRun is dropped and one is added. With DoCount 3, a CurrentRun of -2 gives
    // 3 and is due, while -3 gives 4 and is not.
    const qint64 run = std::llabs(qint64(m_s.ProjectHeader.CurrentRun)) + 1;
    return run % n == 0;
}

void Automation::PulseRelay(int r)
{
    if (!validOutput(r))
        return;
    setOutput(r, activeState(r));
    // A pulse asked for while one runs lasts a full length from the latest request.
    m_timers[r]->start(pulseMs(m_s.Project.Automation.DoPulse(r)));
    m_w.yieldToUi();
}

void Automation::Timer_Timer(int r)
{
    if (!validOutput(r))
        return;
    // Ends a pulse and also serves the delayed resets started by InitRelayOutputs and
    // startRelayTimer.
    setOutput(r, normalState(r));
    m_timers[r]->stop();
}

void Automation::cmdRelay_Click(int r)
{
    // Type 2 outputs follow the acquisition state, so a click must not pulse them.
    if (validOutput(r) && m_s.Project.Automation.DoType(r) != 2)
        PulseRelay(r);
}

void Automation::ResetPulseRelays()
{
    for (int r = 1; r <= 4; ++r) {
        if (m_s.Project.Automation.DoType(r) != 2)
            continue;
        setOutput(r, m_s.DioOn && m_s.Acquiring ? activeState(r) : normalState(r));
        // A timer left running would drop the output to its normal state while acquisition is
        // still on.
        m_timers[r]->stop();
    }
}

void Automation::ResetRelayPort()
{
    // A reference, so the correction below changes the loaded project's record itself.
    qint16 &port = m_s.Project.Automation.ComPort;
    if (port >= 1 && port <= 9) {
        InitRelayOutputs(false);
        UpdateDiLabel();
    } else {
        m_w.setDiLabel(QStringLiteral("ResetRelay Port Error"));
        port = 1; // in memory only
    }
}

// ---- the switch and the output initialisation ---------------------------------------------

void Automation::cwbDIO_Click()
{
    m_w.setDioMessageVisible(false);
    // Flipped before anything else is set up, because ResetRelayPort and the methods it calls read
    // DioOn to choose states, buttons and the label.
    m_s.DioOn = m_s.DioOn ? BoolNo : BoolYes;
    m_w.setDioSwitch(m_s.DioOn != 0);
    m_w.setEntryChecked(MainEntry::ControlDigitalIO, m_s.DioOn != 0);
    m_s.LinkWarnings = m_s.DioOn;

    if (m_s.DioOn) {
        // Only the serial module's transport uses the port: the file and link transports
        // work on a machine without one.
        const qint32 mode = m_s.Project.Prefs.DioMode;
        const bool serial = mode != 1 && mode != 2;
        // A port that is already open is kept, and its number is not set again.
        if (serial && !m_port->isOpen()) {
            m_port->setPortNumber(m_s.Project.Automation.ComPort);
            if (const OrvoError e = m_port->open()) {
                m_s.RelayPortOk = BoolNo;
                m_w.setDioMessage(QStringLiteral("COM Error: ") + QString::number(e.number));
                m_w.setDioMessageVisible(true);
                return;
            }
        }
        ResetRelayPort();
        if (serial)
            m_module.RearmSerialDio(1);
    } else {
        if (m_port->isOpen())
            m_port->close();
        for (int r = 1; r <= 4; ++r)
            m_w.setRelayButtonEnabled(r, false);
        m_w.setDiLabel(QString());
    }
}

void Automation::InitRelayOutputs(bool startUp)
{
    const TAutomation &a = m_s.Project.Automation;
    for (int r = 1; r <= 4; ++r) {
        QTimer *t = m_timers[r];
        if (startUp) {
            // A second from now every output, in use or not, returns to its normal state.
            t->setInterval(kStartUpResetMs);
            t->start();
            m_w.setRelayButtonEnabled(r, false);
            continue;
        }
        // Nothing is switched active here: for an enabled output of a type other than 2 the timer
        // is started alone, so the output goes to its normal state after one pulse length, for
        // example 500 ms for a DoPulse of 0.5.
        t->setInterval(pulseMs(a.DoPulse(r)));
        if (m_s.DioOn && a.DoActive(r) == 1) {
            m_w.setRelayButtonEnabled(r, true);
            if (a.DoType(r) == 2)
                t->stop();
            else
                t->start();
        } else {
            m_w.setRelayButtonEnabled(r, false);
            t->stop();
        }
    }
    // Must come last: it sets the type 2 outputs at once and stops the timers that the loop may
    // have started for them.
    ResetPulseRelays();
}

void Automation::UpdateDiLabel()
{
    // Cleared first, so that one active pattern among the sixteen is enough to set it and none
    // leaves it off. Relay models other than 1 keep it off.
    m_diPollEnabled = false;
    if (m_s.Project.Automation.RelayModel == 1)
        for (int n = 0; n <= 15; ++n)
            if (m_s.DioSettings.PatternActive(n) == 1)
                m_diPollEnabled = true;
    m_w.setDiLabelVisible(m_s.DioOn && m_diPollEnabled);
}

// ---- the configuration dialog and the shutdown ---------------------------------------------

void Automation::closeSerialPort()
{
    // DioOn is left alone; the next switch-on finds the port closed and opens it with the
    // project's current port number.
    if (m_port->isOpen())
        m_port->close();
}

void Automation::startRelayTimer(int r, int intervalMs)
{
    if (!validOutput(r))
        return;
    // When the time is up the output returns to its normal state. A negative interval becomes 0,
    // which fires as soon as the event loop runs.
    m_timers[r]->start(std::max(0, intervalMs));
}

void Automation::shutdown()
{
    // Timers stop before the port closes, so no timeout can send a relay change to a closed port.
    // The null checks and repeatable stops let this run more than once, as the destructor calls it
    // again.
    for (int r = 1; r <= 4; ++r)
        if (m_timers[r])
            m_timers[r]->stop();
    for (QTimer *t : {m_timerDI, m_stopWatch, m_replyTimer, m_silence})
        if (t)
            t->stop();
    if (m_port)
        m_port->close();
}
