/*
 * Decides whether a path survives being stored as Windows-1252 text within a length limit.
 * checkStorablePath runs the silent test and, on refusal, shows the text that pathRefusalText
 * builds.
 */
#include "storablepath.h"

#include "cp1252.h"
#include "messages.h"

bool isStorablePath(const QString &path, qsizetype maxLength)
{
    qsizetype characters = 0;
    for (qsizetype i = 0; i < path.size(); ++i) {
        const QChar ch = path.at(i);
        // Characters beyond the basic plane (and stray surrogate halves) have no byte.
        if (ch.isSurrogate())
            return false;
        // A '?' from cp1252Byte is taken to mean that the character has no byte, so a real
        // question mark has to be let through before the lookup.
        if (ch != QLatin1Char('?') && cp1252Byte(ch.unicode()) == '?')
            return false;
        ++characters;
    }
    // A limit of 0 or less means any length passes.
    return maxLength <= 0 || characters <= maxLength;
}

QString pathRefusalText(const QString &path, qsizetype maxLength)
{
    const QString limit = maxLength > 0
                              ? QStringLiteral("(at most %1 characters, Windows-1252 characters only)").arg(maxLength)
                              : QStringLiteral("(Windows-1252 characters only)");
    return QStringLiteral("The path cannot be stored:\r\n") + path + QStringLiteral("\r\n") + limit;
}

bool checkStorablePath(const QString &path, qsizetype maxLength)
{
    if (isStorablePath(path, maxLength))
        return true;
    showMessage(pathRefusalText(path, maxLength), MessageService::Icon::Exclamation, MessageService::Buttons::Ok);
    return false;
}
