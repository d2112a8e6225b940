/*
 * Settles where the station's data lives and whether that folder can hold it. programFolder
 * prefers ORVO_HOME and falls back to codeFolder; programFolderProblem turns a folder into the
 * operator's message, or an empty string. No state is kept, so the environment is read afresh at
 * each call.
 */
#include "programfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace
{

QString withoutTrailingSlash(QString path)
{
    // Stops at one character so that the root folder stays "/" instead of becoming empty.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

QString codeFolder()
{
    if (QCoreApplication::instance())
        return withoutTrailingSlash(QCoreApplication::applicationDirPath());
    // Tests and tools may run without an application object.
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    const QString target = exe.canonicalFilePath();
    // canonicalFilePath resolves the link and is empty when it cannot, which leaves the current
    // folder as the last resort.
    if (!target.isEmpty())
        return withoutTrailingSlash(QFileInfo(target).absolutePath());
    return withoutTrailingSlash(QDir::currentPath());
}

QString programFolder()
{
    const QString home = qEnvironmentVariable("ORVO_HOME");
    if (!home.isEmpty())
        return withoutTrailingSlash(QDir::cleanPath(home));
    return codeFolder();
}

QString programFolderProblem(const QString &folder)
{
    struct stat st {
    };
    const QString head = QStringLiteral("The program folder\n\n  ") + folder + QStringLiteral("\n\n");
    if (folder.isEmpty() || ::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return head + QStringLiteral("does not exist. Set ORVO_HOME to the folder that holds the station's data.");
    if (!S_ISDIR(st.st_mode))
        return head + QStringLiteral("is not a folder. Set ORVO_HOME to the folder that holds the station's data.");
    if (!(st.st_mode & S_IWUSR))
        return head + QStringLiteral("is read-only. The station stores its projects and settings there.");
    return {};
}
