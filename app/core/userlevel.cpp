/*
 * Turns a user level into a list of switches for the main window and applies them.
 * UserLevelSettings only builds the list from the level and the two graph flags; SetUserLevel
 * walks it in order, sends each item to the window as enabled or visible, then records the level
 * and notifies the window.
 */
#include "userlevel.h"

std::vector<UserLevelSetting> UserLevelSettings(std::int16_t level, bool spectrumGraphShown, bool timeGraphShown)
{
    // Level 3 passes both tests, so a manager also gets what a technician has. LevelOneFrame and
    // DisplayFrame take opposite values, so one of the two is shown at each level; level 0 gives
    // the same list as level 1.
    const bool tech = isTechnicianLevel(level);
    const bool manager = isManagerLevel(level);
    using E = MainEntry;
    const EntryProperty en = EntryProperty::Enabled;
    const EntryProperty vis = EntryProperty::Visible;
    return {
        {E::FileNew, en, manager},
        {E::FileOpen, en, true},
        {E::FileSave, en, manager},
        {E::FileSaveAs, en, manager},
        {E::RecentProject1, en, true},
        {E::RecentProject2, en, true},
        {E::RecentProject3, en, true},
        {E::RecentProject4, en, true},
        {E::RecentProject5, en, true},
        {E::EditConfiguration, en, manager},
        {E::EditLimits, en, manager},
        {E::EditDisplayPrefs, en, manager},
        {E::EditEraseHistory, en, manager},
        {E::ViewMenu, en, tech},
        {E::DisplayMenu, en, tech},
        {E::ProjectMenu, en, tech},
        {E::ControlInvestigation, en, manager},
        {E::ControlRejectLast, en, tech},
        {E::UserTechnician, en, tech},
        {E::UserChangePassword, en, manager},
        {E::ResetCountsButton, en, tech},
        {E::ShowRangeButton, en, tech},
        {E::SpectrumButton, en, tech},
        {E::TimeButton, en, tech},
        {E::LogButton, en, tech},
        {E::ScaleYButton, en, tech},
        {E::ScaleXButton, en, tech},
        {E::ReportSaveSpectrum, en, tech},
        {E::ReportSaveTimeWave, en, tech},
        {E::SpectrumGraph, vis, tech && spectrumGraphShown},
        {E::TimeGraph, vis, tech && timeGraphShown},
        {E::LevelOneFrame, vis, !tech},
        {E::DisplayFrame, vis, tech},
        {E::InvestigationOption, en, manager},
    };
}

void SetUserLevel(MainWindowIface &window, std::int16_t level, bool spectrumGraphShown, bool timeGraphShown,
                  std::int16_t &lastUserLevel)
{
    for (const UserLevelSetting &s : UserLevelSettings(level, spectrumGraphShown, timeGraphShown)) {
        if (s.property == EntryProperty::Visible)
            window.setEntryVisible(s.entry, s.value);
        else
            window.setEntryEnabled(s.entry, s.value);
    }
    // Recorded before the window is told, so userLevelApplied already finds it in place.
    lastUserLevel = level;
    // Windows that need the manager level close when it is gone.
    window.userLevelApplied(level);
}
