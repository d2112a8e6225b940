#pragma once
// Bringing a project into memory and making it safe to use: the boot, the project
// initialisation with its defaults and load checks, and the core's half of the main
// window's init_TProject.
//
// At program start the main window calls BootProject, which chooses the project and
// calls the window's init_TProject; that calls initTProjectLoad (the path, the legacy
// check, a new project by copy or defaults, the read-only check, InitProject and
// CheckPasswordSet), then EraseAcqArrays, rebuilds itself, calls UpdateRecentFiles and
// initTProjectStoreBoot (boot path and settings file) and reports the error value that
// returns with iniStoreErrorText. initTProjectCore runs both core halves, for tests and
// for fakes of the window.
#include "appstate.h"
#include "errors.h"
#include "mainwindow_iface.h"

#include <QString>

// What the start-up works on: the state, the window, and the program folder's files.
struct ProjectStartup {
    ProjectStartup(AppState &state, MainWindowIface &window, const QString &folder);

    AppState &state;
    MainWindowIface &window;
    QString programFolder; // the default project "ndt" and the settings files live here
    QString iniFile;       // the settings file, resolved once
    // Set when the core asked the window to end the program (a corrupt older project);
    // nothing else may run then.
    bool programEnding = false;
    // Set when the last init_TProject did not load its project (another program holds it,
    // or it cannot be read): the operator was told and the project in memory is unchanged.
    bool loadRefused = false;
    // While the boot falls back to the default project, a refusal because that one is in
    // use too says nothing more: the boot project's message was the one message.
    bool quietWhenInUse = false;
};

// The program folder's default project, without extension.
QString defaultProjectPath(const QString &programFolder);

// Chooses the boot project, opens it through the window's init_TProject, then finds
// the trigger and response channels, makes sure a manager password exists and puts the
// default pointer back. A boot project that is refused (in use, unreadable) is replaced
// by the program folder's default project; when that is the same file or is refused too,
// the program ends with status 1.
void BootProject(ProjectStartup &ctx);

// Steps of init_TProject up to and including InitProject and CheckPasswordSet. The
// project comes from the window's open-dialog file name (".ndt", or ".ndt1" for an older
// project, which is imported first). Returns false when the project was not initialised:
// the program is ending, or the project was refused (ProjectStartup::loadRefused; nothing
// in memory or on disk changed). The loaded project's file is locked for as long as it
// stays loaded. Raises AppState::projectGeneration on success.
bool initTProjectLoad(ProjectStartup &ctx, bool newProject);

// The boot path := ProjectPath, then the settings file is written; its error value is
// returned for the caller's "Problem storing data" message.
OrvoError initTProjectStoreBoot(ProjectStartup &ctx);

// Both halves in order (what a window without graphs does for init_TProject).
OrvoError initTProjectCore(ProjectStartup &ctx, bool newProject);

// Loads the project named by ProjectPath: header with its checks, defaults for a project
// never initialised (stored at once) or the stored setup, the load checks, derived values,
// picture window or its menu entries, the last result and the template files.
void InitProject(AppState &s, MainWindowIface &window);

// The defaults of every group whose flag is not 0 (the seventh flag is ignored). The
// windows group reads the main window's layout.
void SetDefaults(AppState &s, const MainWindowIface &window, qint16 acquisition, qint16 channels,
                 qint16 limits, qint16 automation, qint16 counters, qint16 colours, qint16 ignored,
                 qint16 windows);
void SetAllDefaults(AppState &s, const MainWindowIface &window);

// Header checks run right after the header is read. An out-of-range LastUserLevel
// becomes 3 while no manager password is set and 1 when one is. Texts that make the header
// too large for its region (a damaged length field) are shortened, the longest first,
// the manager password last.
void CheckHeaderSettings(AppState &s);

// Load checks, in the order InitProject runs them.
void CheckChannelTypes(AppState &s);
void CheckAutomationSettings(AppState &s);
void CheckGeneralSettings(AppState &s);
// Values that size loops and buffers later (block size, analysis frequency, averages,
// ring size, sensitivities, trigger delays, history index); needs a valid HardwareKind,
// so it runs after CheckGeneralSettings.
void CheckAcquisitionRanges(AppState &s);
// Every single or double of the setup that is not a finite number gets its SetDefaults
// value; finite values are never changed here.
void CheckFiniteValues(AppState &s, const MainWindowIface &window);
// Texts (one with a damaged length field, say) shortened, the longest first, until the
// setup fits its region again.
void CheckSetupTexts(AppState &s);
void CheckColours(AppState &s);
void CheckWindowPositions(AppState &s, const MainWindowIface &window);
void CheckLimitEnables(AppState &s);

void FindTriggerChannel(AppState &s);
void FindResponseChannel(AppState &s);
void CalcChannelFactors(AppState &s);

// Asks for a manager password (the password window in its change mode) when none is set.
void CheckPasswordSet(AppState &s, MainWindowIface &window);

// The largest history ring the load checks accept.
inline constexpr qint32 MaxFifoRecords = 2050772;
