#include "inifile.h"

#include "filelayer.h"
#include "messages.h"
#include "recordcodec.h"

#include <QDir>
#include <QFileInfo>

namespace
{

// A settings record never needs more than its fixed part and six full-length texts.
constexpr qint64 MaxIniRecordBytes = TIniSettingsFixedSize + 6 * MaxTextBytes;

// A path that Windows-1252 cannot carry would be stored naming another file: such an
// entry is stored empty (no boot project falls back to the default project).
QString storable(const QString &path)
{
    return fromCp1252(toCp1252(path)) == path ? path : QString();
}

} // namespace

QString resolveIniFile(const QString &folder)
{
    const QString wanted = QString::fromLatin1(IniFileName);
    const QDir dir(folder);
    if (FileLayer::exists(dir.filePath(wanted)))
        return dir.filePath(wanted);
    QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : names)
        if (name.compare(wanted, Qt::CaseInsensitive) == 0 && FileLayer::exists(dir.filePath(name)))
            return dir.filePath(name);
    return dir.filePath(wanted);
}

OrvoError ReadIniFile(AppState &state, const QString &iniFile)
{
    const QString source = QStringLiteral("ReadIniFile");
    state.IniSettings = TIniSettings{};
    LayerFile f;
    if (OrvoError e = f.open(iniFile, FileOpen::Read, source))
        return e;
    const qint64 size = f.size();
    const QByteArray bytes = f.readAt(0, qBound<qint64>(0, size, MaxIniRecordBytes));
    f.close();
    decodeRecord(state.IniSettings, bytes);
    return {};
}

OrvoError WriteIniFile(AppState &state, const QString &iniFile)
{
    const QString source = QStringLiteral("WriteIniFile");
    if (FileLayer::isReadOnly(iniFile)) {
        showMessage(
            QStringLiteral("The INI file is a Read Only file.\nUnCheck the file's Read Only Property.\n\n ") +
                iniFile + QStringLiteral("\n"),
            MessageService::Icon::Exclamation, MessageService::Buttons::Ok);
        return {};
    }
    TIniSettings stored = state.IniSettings;
    stored.BootProject = storable(stored.BootProject);
    for (QString &recent : stored.RecentProjects)
        recent = storable(recent);
    // Replaced through a temporary file, never written through: a link there is replaced.
    return FileLayer::overwriteStart(iniFile, encodeRecord(stored), source);
}

QString iniStoreErrorText(const OrvoError &error)
{
    return QStringLiteral("Error:  ") + QString::number(error.number) +
           QStringLiteral("\nProblem storing data to Orvo-NDT.ini");
}
