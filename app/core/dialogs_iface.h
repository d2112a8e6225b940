#pragma once
// What the setup, limit-editing and report windows offer the core and the main window.
// Declared here so that lower layers can call them; the windows implement them above.
#include <QString>

#include <cstdint>

// The windows of the setup subsystem, by their names.
enum class SetupWindow {
    frmMTG,          // part picture, modeless, owned by the main window
    frmPassChange,   // password entry or change
    frmConfig,       // configuration, modal
    frmLimit,        // limit editor of one channel, modeless
    frmLimitTool,    // editor of one limit window, modeless, owned by the main window
    frmMasterTool,   // editor of one template record, modeless, owned by the main window
    frmDisplayPrefs, // display colours, modeless
    frmReport,       // production report, modeless
    frmListView,     // project browser, modeless, owned by the main window
    frmAbout,        // About, modal
    frmCursors,      // cursor read-out, modeless, owned by the main window (nothing opens it)
};

// The part-picture window's public procedures.
class PictureWindowIface
{
public:
    virtual ~PictureWindowIface() = default;
    // Loads the window (placed at the stored position, picture loaded, main-window entries set)
    // and shows it modeless, owned by the main window.
    virtual void show() = 0;
    virtual bool isLoaded() const = 0;
    // Stores the position, marks the window not shown, resets the main-window entries, closes.
    virtual void Form_Unload(std::int16_t &cancel) = 0;
    // Loads the header's picture file into the picture box when it names an existing file.
    virtual void LoadPartPicture() = 0;
    // Empties the picture box ("Remove Picture").
    virtual void clearPicture() = 0;
    // Stores the window's top, left, width and height (whole twips) into the preferences.
    virtual void CheckMTGwinPos() = 0;
};

// The per-test text reports written next to the project.
class ReportWriterIface
{
public:
    virtual ~ReportWriterIface() = default;
    // kind 1 time record, 2 spectrum, 3 configuration listing; openInEditor non-zero opens
    // the written file for reading. Returns 0, or an error number when the file cannot be written.
    virtual int GenerateReport(std::int16_t kind, std::int16_t openInEditor) = 0;
};

class SetupWindowsIface
{
public:
    virtual ~SetupWindowsIface() = default;

    // Shows a window the way it is always shown (modal or modeless, owner). The password
    // window reads the program's password-entry mode when it is activated; frmLimitTool and
    // frmMasterTool edit the limit window or template slot made current before the call.
    // Returns 0, or 364 (object unloaded) when the window closed itself while loading
    // (frmReport with an empty history).
    virtual int show(SetupWindow window, bool modal) = 0;
    // Whether a window is loaded (the main window refuses New, Open and Save As while
    // frmPassChange, frmConfig, frmReport or frmAbout is).
    virtual bool isLoaded(SetupWindow window) const = 0;

    virtual PictureWindowIface &frmMTG() = 0;
    virtual ReportWriterIface &reports() = 0;

    // The user level now in force: windows that need the manager level (3) close without
    // storing when it is another. The default does nothing.
    virtual void userLevelChanged(std::int16_t /*level*/) {}
};
