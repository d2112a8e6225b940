#pragma once
// Import of an older multi-file project: ProjectPath + ".ndt1" .. ".ndt8" (7 unused)
// converted once into the single project file ProjectPath + ".ndt".
//
//   .ndt1  one TProjectHeader at byte 1; its Initialized field holds n, the newest setup set
//   .ndt2  TAcqSetup in 256-byte slots        .ndt3  TChannelSetup in 2,048-byte slots
//   .ndt4  one TLegacyLimitSet at byte 1       .ndt5  TAutomation in 2,048-byte slots
//   .ndt6  TTestInfo in 512-byte slots         .ndt8  TLimitResults in 1,024-byte slots
#include "appstate.h"
#include "mainwindow_iface.h"
#include "projectfile.h"

#include <optional>

inline constexpr qint64 LegacyAcqSlot = 256;
inline constexpr qint64 LegacyChannelSlot = 2048;
inline constexpr qint64 LegacyAutomationSlot = 2048;
inline constexpr qint64 LegacyInfoSlot = 512;
inline constexpr qint64 LegacyLimitResultSlot = 1024;
// A legacy test is present when its time is at least this date-time (14 March 1905).
inline constexpr double LegacyFirstTestTime = 1900.0;

enum class LegacyImportResult {
    Imported,  // the project file holds header, setup and history; the old files are gone
    Ended,     // no valid setup set: the operator was told and the program asked to end
    NotStored, // the new project file could not be written; the old files are kept
};

// stem + ".ndt" + k; when no such file exists but one whose extension differs only in
// case does, that one.
QString legacyFileName(const QString &stem, int k);
QString legacyFileName(const AppState &s, int k); // of ProjectPath
// An older project (its ".ndt1" file, in any case) exists at stem.
bool legacyProjectExists(const QString &stem);

// The whole import. ProjectPath names the legacy project (without extension) while it
// runs. The old files are deleted only after header, setup and history are stored.
// When no valid setup set exists the program is asked to end through the window
// (nothing is saved) and Ended comes back: the caller must not go on initialising.
LegacyImportResult ImportLegacyProject(AppState &s, MainWindowIface &window);

// Reads ProjectHeader from ".ndt1" and stores it with SaveProject (1).
SaveResult ReadLegacyHeader(AppState &s);

// Reads the newest valid set (walking down from n, which is the header's Initialized
// field) into Project, converts the limits and stores the setup with SaveProject (2).
// n starts at most at the number of sets ".ndt2" holds; n < 1 means no valid set.
// Returns nullopt after asking the program to end.
std::optional<SaveResult> ImportLegacySetup(AppState &s, MainWindowIface &window, qint32 &n);

// Copies the legacy tests 1.. into history slots 1.. up to the first absent test or
// FifoRecords; TestResult holds the last record read.
OrvoError ImportLegacyHistory(AppState &s);

// LegacyLimits into Project.Limits (channels 1..8, windows 1..10, elements 1..2).
void ConvertLegacyLimits(AppState &s);

// Deletes ".ndt1" .. ".ndt6" and ".ndt8"; a ".ndt7" stays.
OrvoError DeleteLegacyFiles(AppState &s);
