#pragma once
#include <QString>

// The folder that holds the station's own data (settings files, default project,
// sounds): $ORVO_HOME when it is set and not empty, otherwise the folder of the
// running executable. Returned without a trailing '/'.
QString programFolder();

// The folder of the running executable (the code folder), without a trailing '/'.
QString codeFolder();

// Why the station cannot keep its data in folder: it does not exist, is not a folder, or
// its mode has no owner write bit (the rule for read-only files, as root too). Empty when
// the folder is usable.
QString programFolderProblem(const QString &folder);
