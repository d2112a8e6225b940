#pragma once
// The settings file "Orvo-NDT.ini" in the program folder: one TIniSettings record at
// its first byte and nothing else (despite the extension it is not a text file).
#include "appstate.h"
#include "errors.h"

#include <QString>

inline constexpr const char *IniFileName = "Orvo-NDT.ini";

// The settings file of a program folder. A file whose name matches "Orvo-NDT.ini"
// without regard to case is the settings file (the exact spelling wins when several
// match); when none exists the result names "Orvo-NDT.ini" in that folder, which the
// first write creates. Resolve once and use the result for every read and write.
QString resolveIniFile(const QString &folder);

// Empties the texts of IniSettings and reads the record from the file's first byte.
// A missing file is error 53 and leaves IniSettings empty.
OrvoError ReadIniFile(AppState &state, const QString &iniFile);

// Writes IniSettings at the file's first byte (a longer old record's tail stays); a path
// that Windows-1252 cannot carry is stored as an empty entry, never as another name. A
// read-only file is not touched: the operator is told and the result is no error,
// since the program goes on with the values in memory. Other failures come back as
// an error value for the caller's "Problem storing data" message.
OrvoError WriteIniFile(AppState &state, const QString &iniFile);

// The text of the message that reports a failed settings write.
QString iniStoreErrorText(const OrvoError &error);
