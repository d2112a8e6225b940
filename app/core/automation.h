#pragma once
// The four relay outputs and the digital-I/O switch.
//
// Each output r (1..4) is in state 0 or 1; the core holds the states and the window's
// relay buttons show them. After a test an output may pulse when chosen channels pass or
// fail, or on every N-th consecutive fail; an "Acquisition ON" output is active while
// digital I/O and acquisition are both on. Every change goes out through the transport
// TPreferences.DioMode chooses: 1 the output file, 2 the application link, any other value
// the serial relay module.
//
// The inputs are a 4-bit pattern: the serial module reports a change by itself ("05", then
// the reply to "PA"); the input file and the link are polled while acquisition is off. A
// new pattern with a project assigned loads that project, always with the cycle off (a
// pass under way completes first), and switches digital I/O and acquisition on again. One
// pattern switch runs at a time: meanwhile the poll does nothing and module frames wait.
#include "automationport.h"
#include "diolink.h"
#include "relaymodule.h"
#include "serialport.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class AppState;
class MainWindowIface;
class QTimer;

// The pattern an input file's bytes select: its first field (up to a comma or line end) of
// at least two characters, read as a leading number and rounded half to even; -1 when that
// is no number or outside 0..15.
int diFieldPattern(const QByteArray &bytes);

// Where output changes go; tests record it.
class OutputTransport
{
  public:
    virtual ~OutputTransport() = default;
    // Transport 1: the four states into the output file.
    virtual void SaveDOscii() = 0;
    // Transport 2: the four states to the link partner.
    virtual void SendDOxfer() = 0;
    // Any other transport: BuildRelayCommand with relayIndex (0..3) and state, then FireDO.
    virtual void relayCommand(int relayIndex, int state) = 0;
};

class Automation : public QObject, public AutomationPort, public OutputTransport
{
    Q_OBJECT
  public:
    // Ports from the machine file of programFolder (else the code folder's).
    Automation(AppState &s, MainWindowIface &window, const QString &programFolder, QObject *parent = nullptr);
    // Ports from the caller's lookup (tests).
    Automation(AppState &s, MainWindowIface &window, const QString &programFolder, SerialPort::PortLookup ports,
               QObject *parent = nullptr);
    ~Automation() override;

    // Output changes go to `transport` (null: this object's own).
    void setTransport(OutputTransport *transport) { m_transport = transport ? transport : this; }

    // ---- AutomationPort
    void InitRelayOutputs(bool startUp) override;
    void SetTestRelays() override;
    void ResetPulseRelays() override;
    void cwbDIO_Click() override;
    void cmdRelay_Click(int r) override;
    void setTimerDIEnabled(bool enabled) override;
    void OpenDIOLink() override;
    void CloseDIOLink() override;
    void closeSerialPort() override;
    void startRelayTimer(int r, int intervalMs) override;
    void shutdown() override;

    // ---- OutputTransport (this object's own)
    void SaveDOscii() override;
    void SendDOxfer() override;
    void relayCommand(int relayIndex, int state) override;

    // ---- inputs and pattern switching
    void TimerDI_Timer();
    void ReadDIascii();
    void ReadDIxfer();
    void ApplyDIPattern();
    void ApplySerialDIPattern();
    // Switches acquisition off and runs `then` once the cycle is off; after 5 s still on,
    // says so once.
    void StopAcqForDIO(std::function<void()> then);
    void ReadDI();
    // One frame of the module (the text up to a CR).
    void MSComm1_OnComm(const QByteArray &frame);
    // Bytes from the port, framed: up to a CR, line feeds dropped, empty frames skipped, text
    // without a CR after 50 ms of silence; at most 256 bytes held.
    void receiveBytes(const QByteArray &bytes);
    QTimer *TimerDI() const { return m_timerDI; }
    QTimer *stopWatch() const { return m_stopWatch; } // StopAcqForDIO's 5 s (tests)
    bool switching() const { return m_switching; }

    static QString doFileName() { return QStringLiteral("orvo-ndt-do.txt"); }
    static QString diFileName() { return QStringLiteral("orvo-ndt-di.txt"); }

    // ---- relay outputs
    void PulseRelay(int r);
    bool IsRelayCountDue(int r) const;
    void Timer_Timer(int r);
    void ResetRelayPort();
    void UpdateDiLabel();

    // The pulse length of output r in milliseconds: DoPulse seconds to the nearest
    // millisecond, 500 when that is not 1..65,535.
    static int pulseMs(float seconds);

    int relayState(int r) const;
    int normalState(int r) const;
    int activeState(int r) const;
    QTimer *relayTimer(int r) const;
    bool DiPollEnabled() const { return m_diPollEnabled; }

    SerialPort &MSComm1() { return *m_port; }
    DioLink &link() { return *m_link; }
    RelayModule &module() { return m_module; }

  private:
    void initInputs();
    void switchToProject(const QString &path);
    void endSwitch();
    void showMissingProject(const QString &input, const QString &path);
    bool patternProject(int n, QString &path);
    void frameDone();
    void replyTimedOut();
    void setOutput(int r, int state); // the button's picture, then the transport
    void output(int r, int state);
    bool validOutput(int r) const { return r >= 1 && r <= 4; }

    AppState &m_s;
    MainWindowIface &m_w;
    std::unique_ptr<SerialPort> m_port;
    RelayModule m_module;
    OutputTransport *m_transport;
    QTimer *m_timers[5] = {}; // Timer 1..4 at [1..4]
    int m_states[5] = {};
    bool m_diPollEnabled = false;

    QString m_programFolder;
    std::unique_ptr<DioLink> m_link;
    QTimer *m_timerDI = nullptr;
    QTimer *m_stopWatch = nullptr;  // StopAcqForDIO's 5 s
    QTimer *m_replyTimer = nullptr; // a reply to "PA" within 1 s
    QTimer *m_silence = nullptr;    // a frame without CR after 50 ms
    bool m_switching = false;
    bool m_noticeWaiting = false;   // a notice waits for the cycle to go off
    QByteArray m_rx;
    bool m_rxDiscarding = false;
    std::deque<QByteArray> m_frames; // frames that wait for a switch to end
};
