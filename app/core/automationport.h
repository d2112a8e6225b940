#pragma once
// What the main window and the configuration dialog ask of the relay outputs, the
// digital-I/O automation and the application link. Automation implements it; this base
// does nothing, for tests that leave the outputs out.
class AutomationPort
{
  public:
    virtual ~AutomationPort() = default;
    virtual void InitRelayOutputs(bool /*startup*/) {}
    virtual void SetTestRelays() {}
    virtual void ResetPulseRelays() {}
    // The digital-I/O switch's handler (toggles DioOn).
    virtual void cwbDIO_Click() {}
    // Relay button r (1..4) clicked: a pulse by hand.
    virtual void cmdRelay_Click(int /*r*/) {}
    // The digital-input poll timer runs only while acquisition is off.
    virtual void setTimerDIEnabled(bool /*enabled*/) {}
    virtual void OpenDIOLink() {}
    virtual void CloseDIOLink() {}
    // Closes the relay module's port when it is open; the next command opens it again on
    // the port then configured.
    virtual void closeSerialPort() {}
    // Starts relay-pulse timer r (1..4) with an interval; when it fires, output r returns to
    // its normal state through the configured transport.
    virtual void startRelayTimer(int /*r*/, int /*intervalMs*/) {}
    // The program's shutdown: the relay timers stop and the port closes.
    virtual void shutdown() {}
};
