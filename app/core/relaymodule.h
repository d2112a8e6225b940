#pragma once
// The relay and digital-input module's commands on the serial line MSComm1.
//
// "LineSwitch1" (relay model 0) and "LineSwitch2" (any other model) differ in the relay
// commands; only "LineSwitch2" takes the input-event commands. A command is sent only
// while RelayPortOk is set and no input reply is pending; after one port error nothing is
// sent again until the program restarts.
#include "appstate.h"

#include <QString>

class MainWindowIface;
class SerialPort;

// Relay relayIndex (0..3) to state 1 (on) or 0: "#011n01\r" / "#011n00\r" with model 0,
// "SKn\r" / "RKn\r" with any other.
QString relayCommandText(qint16 relayModel, int relayIndex, bool on);

// Sets RelayCommand; sends nothing.
void BuildRelayCommand(AppState &s, qint16 relayIndex, qint16 on);

class RelayModule
{
  public:
    RelayModule(AppState &s, MainWindowIface &window, SerialPort &port);

    // Sends the command, or drops it (not queued, not retried) while RelayPortOk is off or
    // a reply is pending. Opens the port on TAutomation.ComPort when it is closed. A failure
    // clears RelayPortOk and SerialBusy and, while digital I/O is on, shows
    // "FireDO Error: <n>" in lblDIOmessage.
    void FireDO(const QString &command);
    // With "LineSwitch2": "TL1\r" when first is 1, then "CE\r" and "IE\r".
    void RearmSerialDio(qint16 first);

    SerialPort &port() { return m_port; }

  private:
    AppState &m_s;
    MainWindowIface &m_w;
    SerialPort &m_port;
};
