#pragma once
// The portable instrument, reached through the instrument library (libtiro): the
// connection and device matching, the channel, ICP and trigger set-up, arming, polling and
// the read of a scan block. It is the program's one PortableAcquisition and InstrumentPort.
//
// Library failures: where a routine catches them per step, the step is skipped; where they
// reach the caller, SetupAndArm reports them ("Unable to Setup Hardware Device,  Error = n")
// and the poll, the read and the re-arm leave them in takeError() for the test cycle.
#include <functional>
#include <vector>

#include "acquisition.h"
#include "appstate.h"
#include "errors.h"
#include "instrumentport.h"
#include "mainwindow_iface.h"
#include "tiro.h"
#include "ui/frmdevsel.h"

class PortableInstrument : public PortableAcquisition, public InstrumentPort
{
  public:
    PortableInstrument(AppState &state, MainWindowIface &window);

    // PortableAcquisition
    qint32 SetupAndArm() override;
    qint16 PollPortable() override;
    bool ReadScanBlock(qint32 n, std::vector<float> &scanBuffer, qint32 &channels) override;
    OrvoError takeError() override;

    // InstrumentPort
    void createSystem() override;
    void releaseSystem() override;
    bool hasDevice() const override { return !m_device.isNull(); }
    OrvoError ReleaseHardware() override;
    OrvoError SaveConfiguration(const QString &path) override;
    OrvoError ShutdownHardware() override;
    OrvoError Rearm() override;

    // Connection and matching.
    qint32 ConnectHardware();
    qint32 FindMatchingHardware();
    qint32 OpenDevice(tiro::AcqDevice &device);
    bool ModulesMatch(const tiro::AcqModule &configured, const tiro::AcqModule &trial);

    // Set-up.
    qint32 InitICP();
    qint16 SetupChannels(const tiro::AcqCollection &groups);
    void SetupModule(const tiro::Object &group);
    void SetupModuleChannels(const tiro::AcqCollection &channels);
    void SetupKrx18Icp(const tiro::Object &group);
    void SetupChannelIcp(const tiro::Object &group);
    void CheckIEPE();

    // For tests: the dialog runner, the applet and "now" in days (OLE date).
    void setDialogRunner(DeviceDialogRunner *runner) { m_runner = runner ? runner : &m_execRunner; }
    void setAppletRunner(frmDevSel::AppletRunner applet) { m_applet = std::move(applet); }
    void setClock(std::function<double()> nowDays) { m_now = std::move(nowDays); }

    const tiro::AcqSystem &InstrSystem() const { return m_system; }
    const tiro::AcqDevice &InstrDevice() const { return m_device; }
    const tiro::AcqScanList &InstrAcq() const { return m_acq; }
    const std::vector<float> &ScanBuffer() const { return m_scanBuffer; }
    qint32 InstrChannelCount() const { return m_channelCount; }
    qint32 InstrTriggerPos() const { return m_triggerPos; }
    float IcpChargeCount() const { return m_icpChargeCount; }

    // The messages of this part, exact.
    static QString notDetectedText();
    static QString otherDeviceQuestion(const QString &name);
    static QString newConfigurationQuestion();
    static QString channelCountText(int total, int expected);
    static QString setupFailedText(int number);

  private:
    void status(const QString &text);
    void releaseHardware(); // throws on a library failure
    bool trial(tiro::AcqDevice &scratch, int unit, const tiro::AcqModule &configured);
    void identify(const tiro::AcqModule &module, const QString &name);
    qint32 chooseAgain();
    qint32 setupAndArm();

    AppState &m_s;
    MainWindowIface &m_window;
    DeviceDialogRunner m_execRunner;
    DeviceDialogRunner *m_runner = &m_execRunner;
    frmDevSel::AppletRunner m_applet;
    std::function<double()> m_now;

    tiro::AcqSystem m_system;
    tiro::AcqDevice m_device;
    tiro::AcqScanList m_acq;
    std::vector<float> m_scanBuffer;
    qint32 m_channelCount = 0;
    qint32 m_groupBase = 0;
    qint32 m_triggerPos = 0;
    float m_icpChargeCount = 0;
    double m_iepeLastCheck = 0;
    OrvoError m_error;
};
