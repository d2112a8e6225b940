#pragma once
// Windows-1252 text as the record files hold it. The five bytes the code page
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to U+0081, U+008D,
// U+008F, U+0090 and U+009D, so every byte value round-trips; a character
// with no byte is written as '?'.
#include <QByteArray>
#include <QString>

QByteArray toCp1252(const QString &text);
QString fromCp1252(const char *bytes, qsizetype n);
inline QString fromCp1252(const QByteArray &bytes)
{
    return fromCp1252(bytes.constData(), bytes.size());
}
// Number of bytes toCp1252(text) gives, without building them.
qsizetype cp1252Length(const QString &text);
// The byte of one character, or '?' when the code page has none.
char cp1252Byte(char32_t c);
