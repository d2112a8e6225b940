#pragma once
// A main window that records what the core asks of it, for tests of every folder.
// Hooks let a test play the real window's part (init_TProject loading a project, the
// password window storing a password, the acquisition handler toggling the cycle).
#include "mainwindow_iface.h"
#include "templatefile_fake.h"

#include <QStringList>

#include <functional>
#include <map>
#include <vector>

class MainWindowFake : public MainWindowIface
{
public:
    struct EntryState {
        bool enabled = true;
        bool visible = true;
        bool checked = false;
        std::uint32_t colour = 0;
    };
    struct EntryCall {
        MainEntry entry;
        EntryProperty property;
        std::uint32_t value;
    };

    MainWindowFake();

    // MainWindowIface
    void init_TProject(bool newProject) override;
    QString openDialogFileName() const override { return openFileName; }
    void setOpenDialogFileName(const QString &fileName) override;
    QString saveDialogFileName() const override { return saveFileName; }
    void setSaveDialogFileName(const QString &fileName) override;
    TwipsRect geometryTwips(MainArea area) const override;
    std::int16_t mousePointer() const override { return pointer; }
    void setMousePointer(std::int16_t code) override;
    void yieldToUi() override;
    void setStatusText(const QString &text) override;
    void setAcquisitionSwitch(bool on) override;
    void cwbACQ_Click() override;
    // Runs fn at once unless holdOff is set; then releaseOff() runs what waits.
    void whenOff(std::function<void()> fn) override;
    bool cycleOff() const override { return !holdOff; }
    void releaseOff();
    void setRelayButton(int r, int state) override;
    void setRelayButtonEnabled(int r, bool enabled) override;
    void setDioSwitch(bool on) override;
    void setDiLabel(const QString &text) override;
    void setDiLabelVisible(bool visible) override;
    void setDioMessage(const QString &text) override;
    void setDioMessageVisible(bool visible) override;
    void setEntryEnabled(MainEntry entry, bool enabled) override;
    void setEntryVisible(MainEntry entry, bool visible) override;
    void setEntryChecked(MainEntry entry, bool checked) override;
    void setEntryColour(MainEntry entry, std::uint32_t colour) override;
    void showPictureWindow() override;
    void showPasswordChange() override;
    void endProgram(int exitStatus) override;
    void Refresh_Graph() override;
    void Refresh_Limits() override;
    void Init_Channels() override;
    void mnuHelp_Click(int index) override;
    // Logged as "showPicturePopup(x,y)".
    void showPicturePopup(const QPoint &screenPoint) override;
    QWidget *ownerWindow() override { return owner; }
    void setStatusGridCell(int row, int col) override;
    void closeSerialPort() override;
    void startRelayTimer(int r, int intervalMs) override;
    void OpenDIOLink() override;
    void CloseDIOLink() override;
    InstrumentPort &instrument() override { return m_instrument; }
    void userLevelApplied(std::int16_t level) override;
    void initBackGroundColors() override;
    // Answers from `markers` (nothing set: 0, 0); logged as "markerPosition(<s|t>,k)".
    MarkerPosition markerPosition(bool spectrumGraph, int k) const override;
    void SetTemplatePlotAttributes() override;
    TemplateOverlays &templateOverlays() override { return overlays; }

    // State of an entry: everything starts enabled, visible, unchecked, colour 0.
    EntryState entry(MainEntry e) const;
    // Entry calls for one entry, in the order made.
    std::vector<EntryCall> callsFor(MainEntry e) const;

    // Every call, in order, as "name(args)" ("setMousePointer(11)", "init_TProject(1)", ...).
    QStringList calls;
    // The marker reads, which a const call logs apart from `calls`.
    mutable QStringList markerReads;

    QString openFileName;
    QString saveFileName;
    std::map<MainArea, TwipsRect> geometry; // filled with a plausible layout at construction
    std::int16_t pointer = kPointerDefault;
    std::vector<std::int16_t> pointerHistory;
    int yields = 0;
    QString status;
    QStringList statusHistory;
    bool acquisitionSwitch = false;
    std::vector<bool> acquisitionSwitchHistory;
    int acqClicks = 0;
    // Relay buttons 1..4 at [1..4]: state picture (-1 never set) and enabled state.
    int relayState[5] = {-1, -1, -1, -1, -1};
    bool relayEnabled[5] = {true, true, true, true, true};
    std::vector<std::pair<int, int>> relayHistory; // (r, state) in the order set
    bool dioSwitch = false;
    QString diLabel;
    bool diLabelVisible = true;
    QString dioMessage;
    bool dioMessageVisible = true;
    std::map<MainEntry, EntryState> entries;
    std::vector<EntryCall> entryCalls;
    std::vector<bool> initCalls; // the newProject flag of every init_TProject
    int pictureWindowShows = 0;
    // What ClearTemplate removed through templateOverlays().
    FakeTemplateOverlays overlays;
    int passwordChangeShows = 0;
    bool endRequested = false;
    // Marker positions by (spectrum graph, k).
    std::map<std::pair<bool, int>, MarkerPosition> markers;
    int endStatus = 0;

    // The owner handed to owned windows (null: none).
    QWidget *owner = nullptr;
    // What the instrument answers to hasDevice(); its calls are logged in `calls` as
    // "ReleaseHardware()" and "SaveConfiguration(<path>)".
    bool instrumentHasDevice = false;

    bool holdOff = false;
    std::vector<std::function<void()>> offWaiting;

    std::function<void(bool newProject)> onInitTProject;
    std::function<void()> onCwbACQClick;
    std::function<void()> onPasswordChange;
    std::function<void()> onPictureWindow;
    std::function<void()> onYield;
    std::function<void()> onRefreshGraph;
    // Plays the real window's forwarding to its setup windows.
    std::function<void(std::int16_t level)> onUserLevelApplied;

  private:
    class RecordingInstrument : public InstrumentPort
    {
      public:
        explicit RecordingInstrument(MainWindowFake &owner) : m_owner(owner) {}
        bool hasDevice() const override { return m_owner.instrumentHasDevice; }
        OrvoError ReleaseHardware() override
        {
            m_owner.calls << QStringLiteral("ReleaseHardware()");
            return {};
        }
        OrvoError SaveConfiguration(const QString &path) override
        {
            m_owner.calls << QStringLiteral("SaveConfiguration(%1)").arg(path);
            return {};
        }

      private:
        MainWindowFake &m_owner;
    };
    RecordingInstrument m_instrument{*this};
};
