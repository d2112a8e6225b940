#pragma once
// The program's title and version; the numbers come from the build (project VERSION).
#include <QString>

#ifndef ORVO_VERSION_MAJOR
#error "ORVO_VERSION_MAJOR/MINOR/PATCH come from the top-level CMake project version"
#endif
#ifndef ORVO_LEGAL_NOTICE
#error "ORVO_LEGAL_NOTICE comes from the top-level CMake file, beside the version"
#endif

inline constexpr const char *AppTitleText = "Orvo-NDT";
inline constexpr int AppVersionMajor = ORVO_VERSION_MAJOR;
inline constexpr int AppVersionMinor = ORVO_VERSION_MINOR;
inline constexpr int AppVersionRevision = ORVO_VERSION_PATCH;
// The legal notice of the version information (one line).
inline constexpr const char *AppLegalNotice = ORVO_LEGAL_NOTICE;

inline QString appTitle()
{
    return QString::fromLatin1(AppTitleText);
}
