#pragma once
// What the core needs of the main window. The core sets texts, switches and menu states and
// asks for windows only through this interface; the main window implements it, tests use
// MainWindowFake. Later parts extend this one interface rather than add another.
#include <QString>

#include "convert.h"
#include "instrumentport.h"

#include <cstdint>
#include <functional>

class QPoint;
class QWidget;
class TemplateOverlays;

// Records keep window geometry in twips; the conversions live with the other unit helpers.
constexpr int kTwipsPerPixel = TwipsPerPixel;

// Mouse pointer codes of the main window.
constexpr std::int16_t kPointerDefault = 0;
constexpr std::int16_t kPointerCross = 2;    // cross-hair
constexpr std::int16_t kPointerSizeNS = 7;   // north-south sizing arrow
constexpr std::int16_t kPointerSizeWE = 9;   // west-east sizing arrow
constexpr std::int16_t kPointerHourglass = 11;

// Where a graph marker stands, in the graph's axis units.
struct MarkerPosition {
    double x = 0;
    double y = 0;
    friend bool operator==(const MarkerPosition &, const MarkerPosition &) = default;
};

struct TwipsRect {
    std::int32_t top = 0;
    std::int32_t left = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const TwipsRect &, const TwipsRect &) = default;
};

// Places of the main window whose position the core reads.
enum class MainArea {
    Window,      // the main window's outer rectangle (frame included)
    ClientArea,  // its inner rectangle; outer minus inner height gives the dialogs' border offset
    ModeFrame,   // frameMode
    SpectrumGraph, // sGraph
    StatusGrid,    // gridStatus, on the screen (its place in frameOverall mapped to global)
    TemplateGrid   // gridTemplate, on the screen
};

// Entries of the main window the core enables, shows, checks or colours. Keyed by meaning,
// not by widget names; the comment gives the control and, for menu arrays, its index.
enum class MainEntry {
    FileNew,              // mnuFiles 0 "&New Project..."
    FileOpen,             // mnuFiles 1 "&Open Project..."
    FileSave,             // mnuFiles 3 "Save Project"
    FileSaveAs,           // mnuFiles 4 "Save As..."
    RecentProject1,       // mnuOldFile 1
    RecentProject2,       // mnuOldFile 2
    RecentProject3,       // mnuOldFile 3
    RecentProject4,       // mnuOldFile 4
    RecentProject5,       // mnuOldFile 5
    EditConfiguration,    // mnuEdits 0 "&Configuration..."
    EditLimits,           // mnuEdits 1 "&Limits..."
    EditDisplayPrefs,     // mnuEdits 2 "&Display Preferences..."
    EditLoadPicture,      // mnuEdits 6 "Load Picture..."
    EditRemovePicture,    // mnuEdits 7 "Remove Picture"
    EditEraseHistory,     // mnuEdits 9 "Erase History File..."
    ViewMenu,             // mnuViews, the "&View" menu
    DisplayMenu,          // mnuDisplays, the "&Display" menu
    ProjectMenu,          // mnuOptions, the "&Project" menu
    ProjectShowPicture,   // mnuOption 2 "Show Part Picture" (checked while the picture window is open)
    ControlDigitalIO,     // mnuControl 2 "Digital IO" (checked while digital I/O is on)
    ControlInvestigation, // mnuControl 6 "Investigation Mode"
    ControlRejectLast,    // mnuControl 8 "Reject Last Test"
    UserTechnician,       // mnuUser 2 "User Level 2 (Technician)"
    UserChangePassword,   // mnuUser 5 "Change Password..."
    ResetCountsButton,    // cmdResetCounts
    ShowRangeButton,      // cmdShowRange
    SpectrumButton,       // cmdSpec
    TimeButton,           // cmdTime
    LogButton,            // cmdLog
    ScaleYButton,         // cmdScaleY
    ScaleXButton,         // cmdScaleX
    ReportSaveSpectrum,   // mnuReport 3 "Save Spectral Data..."
    ReportSaveTimeWave,   // mnuReport 4 "Save Time WaveForm..."
    SpectrumGraph,        // sGraph
    TimeGraph,            // tGraph
    LevelOneFrame,        // frameUser1
    DisplayFrame,         // frameDisplay
    InvestigationOption,  // optMODE 1 "Investigation"
    PictureLoadPopup,     // mnuLoadPIC "Load Graphic Picture..."
    PictureRemovePopup,   // mnuRemovePic "Remove Graphic Picture"
    ShowPictureButton,    // cmdShowMTG (coloured green while the picture window is open)
    ListViewButton,       // cmdLView (coloured green while the project browser is open)
    ProjectShowProjects,  // mnuOption 1 "Show ORVO-NDT Projects" (checked while the browser is open)
    CursorButton,         // cmdCursor (coloured green while the graph cursors are on)
    DisplayShowCursor,    // mnuDisplay 4 "Show Cursor" (checked while the graph cursors are on)
};

enum class EntryProperty { Enabled, Visible, Checked, Colour };

// Short name of an entry for logs and test messages.
const char *mainEntryName(MainEntry entry);

class MainWindowIface
{
public:
    virtual ~MainWindowIface() = default;

    // Loads (newProject false) or creates (true) the project named by the open dialog's file
    // name and rebuilds the window for it.
    virtual void init_TProject(bool newProject) = 0;

    // The file name of the open dialog dlgOpen, which carries the project to load.
    virtual QString openDialogFileName() const = 0;
    virtual void setOpenDialogFileName(const QString &fileName) = 0;

    // The file name of the save dialog dlgSaveData, which carries the file a report or
    // the wave export writes.
    virtual QString saveDialogFileName() const = 0;
    virtual void setSaveDialogFileName(const QString &fileName) = 0;

    // Current geometry of a place of the main window, in twips.
    virtual TwipsRect geometryTwips(MainArea area) const = 0;

    // The window's mouse pointer (kPointerDefault, kPointerHourglass).
    virtual std::int16_t mousePointer() const = 0;
    virtual void setMousePointer(std::int16_t code) = 0;

    // Repaints what changed; never runs the event loop.
    virtual void yieldToUi() = 0;

    // Caption of the status label lblStatus.
    virtual void setStatusText(const QString &text) = 0;

    // Sets the value of the acquisition switch cwbACQ without running its handler.
    virtual void setAcquisitionSwitch(bool on) = 0;
    // The acquisition switch's handler: switches acquisition on or off.
    virtual void cwbACQ_Click() = 0;
    // Runs fn now when the test cycle is off, otherwise once the run has ended (a pass
    // under way completes first).
    virtual void whenOff(std::function<void()> fn) = 0;
    // The test cycle is off: no run, no pass under way.
    virtual bool cycleOff() const = 0;

    // Relay button r (cmdRelay 1..4): the picture of output state 0 ("Open") or 1
    // ("Closed"), and whether it takes clicks.
    virtual void setRelayButton(int r, int state) = 0;
    virtual void setRelayButtonEnabled(int r, bool enabled) = 0;
    // Sets the value of the digital-I/O switch cwbDIO without running its handler.
    virtual void setDioSwitch(bool on) = 0;
    // The digital-input label lblDI and the digital-I/O message label lblDIOmessage (plain text).
    virtual void setDiLabel(const QString &text) = 0;
    virtual void setDiLabelVisible(bool visible) = 0;
    virtual void setDioMessage(const QString &text) = 0;
    virtual void setDioMessageVisible(bool visible) = 0;

    virtual void setEntryEnabled(MainEntry entry, bool enabled) = 0;
    virtual void setEntryVisible(MainEntry entry, bool visible) = 0;
    virtual void setEntryChecked(MainEntry entry, bool checked) = 0;
    // A record colour: 0x00BBGGRR, or 0x800000nn for a system colour.
    virtual void setEntryColour(MainEntry entry, std::uint32_t colour) = 0;

    // Shows the part-picture window frmMTG, modeless and owned by the main window.
    virtual void showPictureWindow() = 0;
    // Shows the password window frmPassChange modally in its change mode (new manager
    // password and start-up options); returns when it has closed.
    virtual void showPasswordChange() = 0;

    // Asks the main window to end the program with a non-zero status, without the close
    // handler and without saving. Returns; the caller then unwinds.
    virtual void endProgram(int exitStatus) = 0;

    // ---- what the setup windows use (defaults do nothing, for windows that have none of it)

    // Redraws everything a configuration change touches (limits, status grid, channels, axes)
    // when ConfigApplied is set.
    virtual void Refresh_Graph() {}
    // Redraws the limit windows on both graphs, with the colours and range visibility.
    virtual void Refresh_Limits() {}
    // Rebuilds the trigger-channel label and the status-grid rows of the response channels.
    virtual void Init_Channels() {}
    // The Help menu; index 1 opens the help document (every dialog's F1).
    virtual void mnuHelp_Click(int /*index*/) {}
    // Shows the picture pop-up menu mnuPopupPicture ("Load Graphic Picture...") at a point
    // of the screen (global pixels); the part-picture window calls it on a right click.
    virtual void showPicturePopup(const QPoint & /*screenPoint*/) {}
    // The window that owns the owned windows (the main window itself).
    virtual QWidget *ownerWindow() { return nullptr; }
    // Makes a cell of gridStatus current (row: response-channel row, col: limit window).
    virtual void setStatusGridCell(int /*row*/, int /*col*/) {}
    // The relay module's port closed when it is open; relay-pulse timer r (1..4) started.
    virtual void closeSerialPort() {}
    virtual void startRelayTimer(int /*r*/, int /*intervalMs*/) {}
    // The application link's hidden receiver window loaded with the titles of DioSettings,
    // and unloaded.
    virtual void OpenDIOLink() {}
    virtual void CloseDIOLink() {}
    // The portable instrument.
    virtual InstrumentPort &instrument();
    // SetUserLevel has applied a level; the setup windows that need another close.
    virtual void userLevelApplied(std::int16_t /*level*/) {}
    // Applies the project's colours to the frames, option buttons and graphs.
    virtual void initBackGroundColors() {}
    // Measured-point marker k (1..10) of sGraph (spectrumGraph) or tGraph.
    virtual MarkerPosition markerPosition(bool /*spectrumGraph*/, int /*k*/) const { return {}; }
    // The current template slot's overlays shown or hidden and coloured on both graphs, and
    // its own cell of the template grid (row TemplateSlot, column TemplateSet) made current
    // and coloured.
    virtual void SetTemplatePlotAttributes() {}
    // The graphs, for removing a template slot's overlays (the default removes nothing).
    virtual TemplateOverlays &templateOverlays();
};
