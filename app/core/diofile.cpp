/*
 * Loads, creates and saves the digital-input pattern record held in AppState::DioSettings.
 * InitDioFile is the start-up entry: it chooses between WriteDioFile for a missing file and
 * ReadDioFile for an existing one, then repairs the link titles in memory. Errors travel back as
 * OrvoError values, and InitDioFile alone also shows them to the user.
 */
#include "diofile.h"

#include "filelayer.h"
#include "messages.h"
#include "recordcodec.h"
#include "version.h"

#include <QDir>

// The usual parts add up to 4 + 3 + 1 + 3 + 1 + 4 = 16 characters. A wider number is not shortened
// itself but pushes the end out, and the tag loses its last characters.
QByteArray dioVersionTag(int major, int minor, int revision)
{
    // The separators are the C locale's decimal point.
    QByteArray tag = "NDT_" + QByteArray::number(major).rightJustified(3, '0') + '.' +
                     QByteArray::number(minor).rightJustified(3, '0') + '.' +
                     QByteArray::number(revision).rightJustified(4, '0');
    // Always exactly 16 bytes on disk, whatever the numbers.
    return tag.leftJustified(int(DioTagSize), ' ', true);
}

QString dioFilePath(const QString &folder)
{
    return QDir(folder).filePath(QString::fromLatin1(DioFileName));
}

OrvoError ReadDioFile(AppState &state, const QString &dioFile)
{
    const QString source = QStringLiteral("ReadDioFile");
    // Cleared before the open, so a failed open leaves default settings and not those of an
    // earlier file.
    state.DioSettings = TDioSettings{};
    LayerFile f;
    if (OrvoError e = f.open(dioFile, FileOpen::Read, source))
        return e;
    const QByteArray bytes = f.readAt(DioTagSize, TDioSettingsSize);
    f.close();
    decodeRecord(state.DioSettings, bytes);
    return {};
}

OrvoError WriteDioFile(const AppState &state, const QString &dioFile)
{
    const QString source = QStringLiteral("WriteDioFile");
    // Replaced through a temporary file, never written through: a link there is replaced.
    return FileLayer::overwriteStart(
        dioFile, dioVersionTag(AppVersionMajor, AppVersionMinor, AppVersionRevision) + encodeRecord(state.DioSettings),
        source);
}

OrvoError InitDioFile(AppState &state, const QString &dioFile)
{
    OrvoError error;
    if (!FileLayer::exists(dioFile)) {
        for (int n = 0; n <= 15; ++n) {
            state.DioSettings.PatternActive(n) = 0;
            state.DioSettings.PatternProject(n) = QString();
        }
        error = WriteDioFile(state, dioFile);
    } else {
        error = ReadDioFile(state, dioFile);
    }
    auto repair = [](FixedText<32> &title, const char *fallback) {
        // The cast keeps a title starting with a byte such as 0xC4 from comparing as negative and
        // being replaced.
        if (static_cast<unsigned char>(title.bytes[0]) < 33)
            title = QString::fromLatin1(fallback);
    };
    repair(state.DioSettings.LinkOwnTitle, RecordDefaults::LinkOwnTitle);
    repair(state.DioSettings.LinkPartnerTitle, RecordDefaults::LinkPartnerTitle);
    if (error) {
        showMessage(QStringLiteral("The digital-input pattern file could not be read or written.\n") +
                        dioFile + QStringLiteral("\n") + errorFooter(error),
                    MessageService::Icon::Exclamation, MessageService::Buttons::Ok);
    }
    return error;
}
