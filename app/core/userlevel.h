#pragma once
// User levels: 1 inspector, 2 technician, 3 manager. A level decides which entries of the
// main window are usable or shown; any other value acts like level 1.
#include "mainwindow_iface.h"

#include <cstdint>
#include <vector>

inline bool isTechnicianLevel(std::int16_t level) { return level == 2 || level == 3; }
inline bool isManagerLevel(std::int16_t level) { return level == 3; }

struct UserLevelSetting {
    MainEntry entry;
    EntryProperty property; // Enabled or Visible
    bool value;
};

// What a level sets, in the order it is applied. Entries not listed keep their state.
std::vector<UserLevelSetting> UserLevelSettings(std::int16_t level, bool spectrumGraphShown, bool timeGraphShown);

// Applies `level` to the main window and stores it as the header's last user level
// (`lastUserLevel`, in memory; saved with the next header save). Does not change the
// program's current user level: the caller sets that first. A technician sees each graph
// whose flag is set.
void SetUserLevel(MainWindowIface &window, std::int16_t level, bool spectrumGraphShown, bool timeGraphShown,
                  std::int16_t &lastUserLevel);
