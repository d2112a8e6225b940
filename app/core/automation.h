#pragma once
// The four relay outputs and the digital-I/O switch.
//
// Each output r (1..4) is in state 0 or 1; the core holds the states and the window's
// relay buttons show them. After a test an output may pulse when chosen channels pass or
// fail, or on every N-th consecutive fail; an "Acquisition ON" output is active while
// digital I/O and acquisition are both on. Every change goes out through the transport
// TPreferences.DioMode chooses: 1 the output file, 2 the application link, any other value
// the serial relay module.
#include "automationport.h"
#include "relaymodule.h"
#include "serialport.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class AppState;
class MainWindowIface;
class QTimer;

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
    Automation(AppState &s, MainWindowIface &window, SerialPort::PortLookup ports, QObject *parent = nullptr);
    ~Automation() override;

    // Output changes go to `transport` (null: this object's own).
    void setTransport(OutputTransport *transport) { m_transport = transport ? transport : this; }

    // ---- AutomationPort
    void InitRelayOutputs(bool startUp) override;
    void SetTestRelays() override;
    void ResetPulseRelays() override;
    void cwbDIO_Click() override;
    void cmdRelay_Click(int r) override;
    void closeSerialPort() override;
    void startRelayTimer(int r, int intervalMs) override;
    void shutdown() override;

    // ---- OutputTransport (this object's own: the file and link transports come later)
    void SaveDOscii() override {}
    void SendDOxfer() override {}
    void relayCommand(int relayIndex, int state) override;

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
    RelayModule &module() { return m_module; }

  private:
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
};
