#pragma once
#include <QString>

// The folder that holds the station's own data (settings files, default project,
// sounds): $ORVO_HOME when it is set and not empty, otherwise the folder of the
// running executable. Returned without a trailing '/'.
QString programFolder();

// The folder of the running executable (the code folder), without a trailing '/'.
QString codeFolder();
