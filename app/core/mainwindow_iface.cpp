/*
 * Gives each main-window entry a fixed text for logs and supplies the two interface defaults that
 * must return a reference. A window that does not override instrument() or templateOverlays()
 * hands its callers a shared do-nothing object, so they can call through the result without a null
 * test. The overlay default needs the full TemplateOverlays type, which the interface header only
 * forward-declares.
 */
#include "mainwindow_iface.h"

#include "templatefile.h"

// Returns string literals, which live as long as the program: callers may keep the pointer and
// must not free it.
const char *mainEntryName(MainEntry entry)
{
    // Without a default label, a compiler that checks switches over enums can report a new
    // MainEntry that has no case here.
    switch (entry) {
    case MainEntry::FileNew: return "FileNew";
    case MainEntry::FileOpen: return "FileOpen";
    case MainEntry::FileSave: return "FileSave";
    case MainEntry::FileSaveAs: return "FileSaveAs";
    case MainEntry::RecentProject1: return "RecentProject1";
    case MainEntry::RecentProject2: return "RecentProject2";
    case MainEntry::RecentProject3: return "RecentProject3";
    case MainEntry::RecentProject4: return "RecentProject4";
    case MainEntry::RecentProject5: return "RecentProject5";
    case MainEntry::EditConfiguration: return "EditConfiguration";
    case MainEntry::EditLimits: return "EditLimits";
    case MainEntry::EditDisplayPrefs: return "EditDisplayPrefs";
    case MainEntry::EditLoadPicture: return "EditLoadPicture";
    case MainEntry::EditRemovePicture: return "EditRemovePicture";
    case MainEntry::EditEraseHistory: return "EditEraseHistory";
    case MainEntry::ViewMenu: return "ViewMenu";
    case MainEntry::DisplayMenu: return "DisplayMenu";
    case MainEntry::ProjectMenu: return "ProjectMenu";
    case MainEntry::ProjectShowPicture: return "ProjectShowPicture";
    case MainEntry::ControlDigitalIO: return "ControlDigitalIO";
    case MainEntry::ControlInvestigation: return "ControlInvestigation";
    case MainEntry::ControlRejectLast: return "ControlRejectLast";
    case MainEntry::UserTechnician: return "UserTechnician";
    case MainEntry::UserChangePassword: return "UserChangePassword";
    case MainEntry::ResetCountsButton: return "ResetCountsButton";
    case MainEntry::ShowRangeButton: return "ShowRangeButton";
    case MainEntry::SpectrumButton: return "SpectrumButton";
    case MainEntry::TimeButton: return "TimeButton";
    case MainEntry::LogButton: return "LogButton";
    case MainEntry::ScaleYButton: return "ScaleYButton";
    case MainEntry::ScaleXButton: return "ScaleXButton";
    case MainEntry::ReportSaveSpectrum: return "ReportSaveSpectrum";
    case MainEntry::ReportSaveTimeWave: return "ReportSaveTimeWave";
    case MainEntry::SpectrumGraph: return "SpectrumGraph";
    case MainEntry::TimeGraph: return "TimeGraph";
    case MainEntry::LevelOneFrame: return "LevelOneFrame";
    case MainEntry::DisplayFrame: return "DisplayFrame";
    case MainEntry::InvestigationOption: return "InvestigationOption";
    case MainEntry::PictureLoadPopup: return "PictureLoadPopup";
    case MainEntry::PictureRemovePopup: return "PictureRemovePopup";
    case MainEntry::ShowPictureButton: return "ShowPictureButton";
    case MainEntry::ListViewButton: return "ListViewButton";
    case MainEntry::ProjectShowProjects: return "ProjectShowProjects";
    case MainEntry::CursorButton: return "CursorButton";
    case MainEntry::DisplayShowCursor: return "DisplayShowCursor";
    }
    // Reached only by a value outside the enumerators, such as a cast from -1; the caller still
    // gets a printable string.
    return "?";
}

// The object is built on the first call and outlives every window that returns it. InstrumentPort
// is instantiated directly, so adding a pure virtual to it would break this default.
InstrumentPort &MainWindowIface::instrument()
{
    // A window without an instrument library: every call does nothing.
    static InstrumentPort none;
    return none;
}

TemplateOverlays &MainWindowIface::templateOverlays()
{
    // A window without graphs: nothing to remove, nothing to repaint.
    class NoOverlays : public TemplateOverlays
    {
      public:
        // Both arguments are ignored, so any graph and number are accepted.
        void clearOverlay(Graph, int) override {}
        void yieldToUi() override {}
    };
    // One instance serves every window that uses this default; it holds no state, so sharing it
    // cannot mix windows up.
    static NoOverlays none;
    return none;
}
