#pragma once
// frmNDT, the operator's main window: start-up, project re-initialisation and shutdown,
// the test cycle, results, counters and serial numbers, and the result sounds.
//
// The test cycle is a state machine driven by one single-shot timer; nothing here runs a
// nested event loop. A pass (from "Filling Data Arrays" to the re-arm) runs step by step
// and always completes: a stop, a reject, a mode switch or a project switch that arrives
// meanwhile is acted on when the pass has ended. Code that must wait for the cycle uses
// whenIdle (the cycle is off or waiting for a trigger) or whenOff (the run has ended).
//
// The graphs and the relay outputs with the digital-I/O switch are owned here unless Deps
// gives others. What later parts build (the menus, the portable instrument, reports, the
// picture window) is reached through the interfaces of standins.h, whose defaults do
// nothing.
#include "acquisition.h"
#include "appstate.h"
#include "datafill.h"
#include "datareports.h"
#include "frmpasschange.h"
#include "launcher.h"
#include "limitcheck.h"
#include "mainwindow_iface.h"
#include "menubar.h"
#include "menustate.h"
#include "sounds.h"
#include "portable.h"
#include "standins.h"
#include "startup.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>

class Automation;
class NdtGraphs;
class QFrame;
class QGroupBox;
class QPixmap;
class QPrinter;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

class frmNDT : public QMainWindow, public MainWindowIface, public LimitView
{
    Q_OBJECT
  public:
    struct Deps {
        AppState *state = nullptr;
        DspLibrary *dsp = nullptr;
        QString programFolder; // settings files, default project, sounds
        // Result-sound players; null: QSoundEffect players owned by the window.
        ResultSoundPlayer *passPlayer = nullptr;
        ResultSoundPlayer *failPlayer = nullptr;
        // Null: the window's own graphs and relay outputs.
        GraphPort *graphs = nullptr;
        AutomationPort *automation = nullptr;
        // Later parts; null: the do-nothing stand-ins.
        MenuCommands *menuCommands = nullptr; // null: the window's own commands
        MenuIface *menus = nullptr;           // null: the window's menu bar
        // The folder the build puts the program's documents in; empty: the executable's own.
        QString codeFolder;
        // Opens the help document (and, without `windows`, the reports); null: the desktop's opener.
        DocumentLauncher *launcher = nullptr;
        // Prints one copy of a picture as a document of its own; null: PrintPictureToFit.
        std::function<QRectF(QPrinter &, const QPixmap &)> printPicture;
        // Null: the window's own PortableInstrument serves as both.
        InstrumentPort *instrument = nullptr;
        PortableAcquisition *portable = nullptr;
        // Shows the device selection dialog of the own instrument; null: modal exec().
        DeviceDialogRunner *deviceDialogs = nullptr;
        // The report writer (tests); null: the setup windows' writer, asked at each use.
        ReportWriterIface *reports = nullptr;
        // The part-picture window; null: the setup windows' frmMTG() (tests give their own).
        PictureWindowIface *picture = nullptr;
        // The setup, limit-editing and report windows. Null: a stand-in that shows nothing
        // and hands out the window's own picture window and report writer.
        SetupWindowsIface *windows = nullptr;
        // Ends the program with a status (the event loop's exit); called after the close
        // handler and when the core asks to end. Null: nothing (tests).
        std::function<void(int status)> exitProgram;
    };

    // Phases of the test cycle.
    enum class Phase {
        Off,
        Arming,
        Waiting,       // polling for a hit
        Filling,       // "Filling Data Arrays": the pass begins
        LimitChecking, // inspection steps
        RelayOutputs,
        ShowResults,
        PlaySound,
        StoreResults,
        Capturing, // investigation: the slot is stored
        Plotting,
        Rearm, // the pass ends after this step
    };

    explicit frmNDT(Deps deps, QWidget *parent = nullptr);
    ~frmNDT() override;

    // The program's start-up: InitGlobals, the boot, user level, sounds, the window shown
    // maximised, then the start-up options.
    void Form_Load();
    // The program's shutdown (also run by closing the window).
    void Form_QueryUnload();

    // ---- MainWindowIface
    void init_TProject(bool newProject) override;
    QString openDialogFileName() const override { return m_openFileName; }
    void setOpenDialogFileName(const QString &fileName) override { m_openFileName = fileName; }
    QString saveDialogFileName() const override { return m_saveFileName; }
    void setSaveDialogFileName(const QString &fileName) override { m_saveFileName = fileName; }
    TwipsRect geometryTwips(MainArea area) const override;
    std::int16_t mousePointer() const override { return m_pointer; }
    void setMousePointer(std::int16_t code) override;
    void yieldToUi() override;
    void setStatusText(const QString &text) override;
    void setAcquisitionSwitch(bool on) override;
    void cwbACQ_Click() override;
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
    // What the password window needs of the program: the fallback passwords of the program
    // folder and the help entry (the User menu's entry mode uses the same).
    frmPassChange::Hooks passwordHooks();
    void endProgram(int exitStatus) override;
    void Refresh_Graph() override;
    void Refresh_Limits() override;
    void Init_Channels() override;
    void mnuHelp_Click(int index) override;
    void showPicturePopup(const QPoint &screenPoint) override;
    QWidget *ownerWindow() override { return this; }
    void setStatusGridCell(int row, int col) override;
    void closeSerialPort() override;
    void startRelayTimer(int r, int intervalMs) override;
    void OpenDIOLink() override;
    void CloseDIOLink() override;
    InstrumentPort &instrument() override { return *m_instrument; }
    void userLevelApplied(std::int16_t level) override { m_windows->userLevelChanged(level); }
    void initBackGroundColors() override { m_graphs->initBackGroundColors(); }
    MarkerPosition markerPosition(bool spectrumGraph, int k) const override
    {
        return m_graphs->markerPosition(spectrumGraph, k);
    }
    void SetTemplatePlotAttributes() override { m_graphs->SetTemplatePlotAttributes(); }
    TemplateOverlays &templateOverlays() override;

    // ---- LimitView
    void setStatusCellColour(int row, int column, std::uint32_t colour) override;
    void setTriggerFrameColour(std::uint32_t colour) override;
    void moveSpectrumMarker(int window, int point) override;
    void moveTimeMarker(int window, int point) override;

    // ---- the test cycle
    Phase phase() const { return m_phase; }
    // From "Filling Data Arrays" to the end of the re-arm.
    bool inPass() const { return m_phase >= Phase::Filling; }
    // Runs fn now when the cycle is off or waiting for a trigger, otherwise when the pass
    // (or the arming) has ended; a stop requested meanwhile completes first.
    void whenIdle(std::function<void()> fn);
    // Runs fn now when acquisition is off, otherwise once the run has ended.
    void whenOff(std::function<void()> fn) override;
    bool cycleOff() const override { return m_phase == Phase::Off && !m_inStep; }

    void optMODE_Click(int index);
    void cmdReject_Click();
    // The reject command (button, Control menu, key): acts only while cmdReject is enabled.
    void RejectLastHit();

    // ---- results, counters, serial numbers, sounds
    void RefreshHeader();
    void ShowCountSummary();
    void ShowResults();
    void ResetStatusGrid();
    void FillStatusGrid();
    void CountResult();
    void IncrementSerialNo(int step);
    void cmdResetCounts_Click();
    void cmdSNinc_Click(int index);
    void cmdPlayWave_Click();
    // Writes the displayed channel's time record as a 16-bit mono wave file to the save
    // dialog's file name, scaled by the record's extremes as last plotted. Shows nothing;
    // returns whether the whole file was written.
    bool SaveWaveData();
    // Saves the project header and setup (a failed write is reported by the save).
    void SaveHeaderAndSetup();
    // "An error occurred.  Attempting to <attempt>." with the error's description and
    // footer, on three lines, OK only.
    void reportAttemptError(const QString &attempt, const QString &procedure, int number,
                            const QString &description);
    void CheckUserLevelMenu();
    void UpdateModeMenu();
    void ShowStatusOff();
    void Timer1_Timer();
    void Timer2_Timer();

    // ---- menus and commands
    // One handler per item array, by the item's index; an index without an action does nothing.
    void mnuFiles_Click(int index);
    void mnuOldFile_Click(int index);
    void mnuFileItem_Click(int index);
    void mnuEdits_Click(int index);
    void mnuOption_Click(int index);
    void mnuControl_Click(int index);
    void mnuReport_Click(int index);
    void mnuUser_Click(int index);
    void mnuView_Click(int index);
    void mnuLoadPIC_Click() { SelectPartPicture(); }
    void mnuRemovePic_Click();
    // New (0), Open (1) or Save As (4) of a project, once; returns whether the command
    // starts over (a refused extension, No to the overwrite question).
    bool ProjectFileAction(int index);
    void UpdateMenusByState();
    void UpdateRecentFiles();
    void EnableViewMenu();
    void EraseHistory(bool ask);
    void SelectPartPicture();
    void PrintMainWindow();
    void CopyWindow();
    void cmdLView_Click();
    void lblTChnl_Click();
    // The help document: in the program folder, else in the code folder; empty when missing.
    QString helpDocumentPath() const;
    // Key preview: the window sees each key typed in it before the control that has the focus.
    void Form_KeyDown(int key, Qt::KeyboardModifiers modifiers);
    void Form_KeyPress(QChar c);
    bool keyPreview() const { return m_keyPreview; }
    void serialNo_GotFocus() { m_keyPreview = false; }
    void inspectorName_GotFocus() { m_keyPreview = false; }
    void serialNo_LostFocus() { m_keyPreview = true; }
    void inspectorName_LostFocus() { m_keyPreview = true; }
    // The menu bar the window built (null when Deps gave the menus).
    NdtMenuBar *menuItems() const { return m_menuBar; }
    // The modeless password window in change mode, while it is open.
    frmPassChange *passwordWindow() const { return m_passChange; }

    // ---- state for the later parts and the tests
    AppState &state() { return m_s; }
    ProjectStartup &startup() { return m_startup; }
    MenuIface &menus() { return *m_menus; }
    GraphPort &graphs() { return *m_graphs; }
    // The Display menu: item i runs the handler of its graph button.
    void mnuDisplay_Click(int index) { m_graphs->mnuDisplay_Click(index); }
    AutomationPort &automation() { return *m_automation; }
    // The window's own relay outputs (null when Deps gave the automation).
    Automation *ownAutomation() const { return m_ownAutomation.get(); }
    // The state picture relay button r shows (0 or 1; -1 none yet).
    int relayButtonState(int r) const;
    SetupWindowsIface &windows() { return *m_windows; }
    PictureWindowIface &picture() { return m_picture ? *m_picture : m_windows->frmMTG(); }
    // Asked at each use: the setup windows make their writer once they know this window.
    ReportWriterIface &reports() { return m_givenReports ? *m_givenReports : m_windows->reports(); }
    ResultSounds &sounds() { return m_sounds; }
    Acquisition &acquisition() { return m_acq; }
    DataFill &dataFill() { return m_fill; }
    bool AutoIncrementSerial() const { return m_autoIncrementSerial; }
    bool programEnding() const { return m_ending; }
    int exitStatus() const { return m_exitStatus; }
    // The record colour last given to a status cell (-1 never), a widget (-1 never), an entry.
    qint64 statusCellColour(int row, int column) const;
    static qint64 widgetColour(const QWidget *w);
    // Entry states set through the interface (for entries whose widget a later part builds).
    struct EntryState {
        bool enabled = true;
        bool visible = true;
        bool checked = false;
        qint64 colour = -1;
    };
    EntryState entryState(MainEntry entry) const;
    QTimer *timer1() const { return m_timer1; }
    QTimer *timer2() const { return m_timer2; }
    QTimer *cycleTimer() const { return m_cycleTimer; }
    int FlashTicks() const { return m_flashTicks; }

    // ---- controls by their classic names
    QPushButton *cwbACQ = nullptr;
    QRadioButton *optMODE[2] = {nullptr, nullptr};
    QLabel *lblStatus = nullptr;
    QGroupBox *frameCorp = nullptr;
    QGroupBox *frameACQ = nullptr;
    QGroupBox *frameMode = nullptr;
    QFrame *frameOverall = nullptr;
    QLabel *lblOverall = nullptr;
    QFrame *frameUser1 = nullptr;
    QLabel *lblUser1 = nullptr;
    QFrame *frameDisplay = nullptr;
    QLabel *lblSummary = nullptr;
    QLabel *lblCustomer = nullptr;
    QLabel *lblDateTime = nullptr;
    QFrame *frameTChnl = nullptr;
    QLabel *lblTChnl = nullptr;
    QLineEdit *serialNo = nullptr;
    QLineEdit *inspectorName = nullptr;
    QPushButton *cmdSNinc[2] = {nullptr, nullptr};
    QPushButton *cmdResetCounts = nullptr;
    QPushButton *cmdPlayWave = nullptr;
    QPushButton *cmdReject = nullptr;
    QPushButton *cmdLView = nullptr; // the project browser
    QTableWidget *gridStatus = nullptr;
    // In frameRelay: the digital-I/O switch, relay buttons 1..4 (at [1..4]) and the labels.
    QPushButton *cwbDIO = nullptr;
    QPushButton *cmdRelay[5] = {};
    QLabel *lblDI = nullptr;
    QLabel *lblDIOmessage = nullptr;

  protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // The clock that times a poll, to tell a poll that slept in the library from an instant
    // one (tests give their own).
    virtual std::chrono::steady_clock::time_point cycleNow() const { return std::chrono::steady_clock::now(); }

  private:
    void buildControls();
    void buildRelayControls(QWidget *frame);
    void layoutControls();
    void InitGlobals();
    void setWidgetColour(QWidget *w, qint64 colour);
    void applyEntry(MainEntry entry, EntryProperty changed);
    // Whether the acquisition side lets a gated menu entry be enabled (see UpdateMenusByState).
    bool acquisitionAllows(MainEntry entry) const;
    void menuItemTriggered(MenuItemRef item);
    void instrumentStep();
    void afterProjectChange();
    void showReportError(int number);
    class KeyPreviewFilter;
    friend class KeyPreviewFilter;
    void installKeyPreview();
    void removeKeyPreview();

    // cycle
    void RunTestLoop();
    void scheduleTick(int ms);
    void tick();
    void runStep(Phase step);
    void stepWaiting();
    void stepFilling();
    void stepInspection(Phase step);
    void stepCapturing();
    void stepPlotting();
    void stepRearm();
    void endOfPass();
    void switchOffBranch();
    void setAcquisitionState(bool on);
    void completeStop(bool showOff);
    void runIdleContinuations();
    void runOffContinuations();
    void stopAllTimers();
    void reportStepError(const QString &procedure, int number, const QString &description);
    void snapshotSums();
    void restoreSums();

    AppState &m_s;
    DspLibrary &m_dsp;
    QString m_programFolder;

    // owned stand-ins and defaults
    std::unique_ptr<ResultSoundPlayer> m_ownPass, m_ownFail;
    GraphPort m_noGraphs;
    std::unique_ptr<NdtGraphs> m_ownGraphs; // the real graphs unless Deps gave others
    std::unique_ptr<Automation> m_ownAutomation; // unless Deps gave the automation
    QPointer<QWidget> m_ownRelayFrame;           // holds the relay controls without the graphs' frame
    // The window's own menu commands, forwarding to the procedures above.
    struct OwnMenuCommands : MenuCommands {
        frmNDT &w;
        explicit OwnMenuCommands(frmNDT &window) : w(window) {}
        void UpdateMenusByState() override { w.UpdateMenusByState(); }
        void UpdateRecentFiles() override { w.UpdateRecentFiles(); }
        void mnuHelp_Click(int index) override { w.helpCommand(index); }
    };
    void helpCommand(int index);
    OwnMenuCommands m_ownMenuCommands{*this};
    NdtMenuBar *m_menuBar = nullptr; // owned by the window (a QObject child)
    QString m_codeFolder;
    DesktopLauncher m_desktopLauncher;
    DocumentLauncher *m_launcher;
    std::function<QRectF(QPrinter &, const QPixmap &)> m_printPicture;
    KeyPreviewFilter *m_keyFilter = nullptr;
    bool m_keyPreview = true;
    // The acquisition switch as UpdateMenusByState last read it.
    bool m_menusAcquiring = false;
    QPointer<frmPassChange> m_passChange; // the password window while it exists, either mode
    std::unique_ptr<PortableInstrument> m_ownInstrument; // unless Deps gave both instrument sides
    // Without Deps::reports and Deps::windows the window writes its reports itself, opening
    // them through its own launcher.
    std::unique_ptr<DataReports> m_ownReports;
    std::unique_ptr<SetupWindowsStandIn> m_noWindows;

    GraphPort *m_graphs;
    AutomationPort *m_automation;
    MenuCommands *m_menuCommands;
    MenuIface *m_menus;
    InstrumentPort *m_instrument;
    PortableAcquisition *m_portable;
    ReportWriterIface *m_givenReports; // Deps::reports, else the setup windows' writer
    PictureWindowIface *m_picture; // given by Deps, else the setup windows' own, asked at each use
    SetupWindowsIface *m_windows;
    std::function<void(int)> m_exitProgram;

    ProjectStartup m_startup;
    Acquisition m_acq;
    DataFill m_fill;
    ResultSounds m_sounds;

    QString m_openFileName;
    QString m_saveFileName;
    std::int16_t m_pointer = kPointerDefault;
    std::map<MainEntry, EntryState> m_entries;
    qint64 m_cellColour[8][11];

    // form-level state
    bool m_autoIncrementSerial = false;
    QString m_countFormat;
    double m_clockStamp = 0;
    int m_flashTicks = 0;

    // cycle state
    Phase m_phase = Phase::Off;
    QTimer *m_cycleTimer = nullptr;
    QTimer *m_timer1 = nullptr;
    QTimer *m_timer2 = nullptr;
    bool m_inStep = false;        // a step (or the arming) is running
    QString m_procedure;          // what the running step is doing, for its error report
    bool m_stopPending = false;   // the switch went off during a pass or inside a step
    bool m_rejectAllowed = false; // the last hit's contribution to the sums is still known
    std::deque<std::function<void()>> m_idleQueue;
    std::deque<std::function<void()>> m_offQueue;
    // The running sums before the newest hit, for rejecting it (used channels, kept lines).
    struct SumSnapshot {
        bool empty = true; // the hit began a test: rejecting it leaves empty sums
        int lines = 0;
        std::vector<int> channels;
        std::vector<float> power, crossRe, crossIm;
    } m_sums;

    bool m_closing = false;
    bool m_closeDeferred = false;
    bool m_closed = false;
    bool m_ending = false;
    int m_exitStatus = 0;
};
