#pragma once
// The digital-input pattern file "orvondt.dio" in the program folder: a 16-character
// version tag, then one TDioSettings record at byte 17 (4,208 bytes in all).
#include "appstate.h"
#include "errors.h"

#include <QByteArray>
#include <QString>

inline constexpr const char *DioFileName = "orvondt.dio";
inline constexpr qint64 DioTagSize = 16;
inline constexpr qint64 DioFileSize = DioTagSize + 4192;

// "NDT_" + major "000." + minor "000." + revision "0000" (1.2.3 gives NDT_001.002.0003).
QByteArray dioVersionTag(int major, int minor, int revision);

// The pattern file of a program folder.
QString dioFilePath(const QString &folder);

// Creates the file with 16 inactive patterns when it is missing, reads it otherwise, then
// gives a link title that starts below character 33 its default (in memory only: the
// repaired titles reach the file with the next WriteDioFile). A failure is reported in a
// message box and the program goes on with the values in memory; it is also returned.
OrvoError InitDioFile(AppState &state, const QString &dioFile);

// Empties DioSettings and reads it from byte 17; the version tag is not looked at.
OrvoError ReadDioFile(AppState &state, const QString &dioFile);

// Writes the program's version tag at byte 1 and DioSettings at byte 17.
OrvoError WriteDioFile(const AppState &state, const QString &dioFile);
