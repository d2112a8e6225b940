#include "programfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace
{

QString withoutTrailingSlash(QString path)
{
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
