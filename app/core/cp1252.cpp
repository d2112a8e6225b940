/*
 * Converts between QString's UTF-16 and Windows-1252 bytes. Bytes outside 0x80..0x9F equal their
 * code point, so both directions need kHigh just for those 32 values: fromCp1252 indexes it,
 * cp1252Byte searches it.
 */
#include "cp1252.h"

namespace
{

// Code points of bytes 0x80..0x9F.
const char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

char cp1252Byte(char32_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return char(c);
    // The index gives the byte: U+20AC sits at 0 and becomes 0x80. U+0080 is not in the table, so
    // it ends as '?'.
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == c)
            return char(0x80 + i);
    return '?';
}

qsizetype cp1252Length(const QString &text)
{
    qsizetype n = 0;
    const qsizetype len = text.size();
    for (qsizetype i = 0; i < len; ++i) {
        // A surrogate pair counts once because toCp1252 writes one '?' for it; both loops must
        // step alike.
        if (text.at(i).isHighSurrogate() && i + 1 < len && text.at(i + 1).isLowSurrogate())
            ++i;
        ++n;
    }
    return n;
}

QByteArray toCp1252(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    const qsizetype len = text.size();
    for (qsizetype i = 0; i < len; ++i) {
        QChar ch = text.at(i);
        if (ch.isHighSurrogate() && i + 1 < len && text.at(i + 1).isLowSurrogate()) {
            ++i;
            out.append('?');
            continue;
        }
        out.append(cp1252Byte(ch.unicode()));
    }
    return out;
}

QString fromCp1252(const char *bytes, qsizetype n)
{
    QString out(n, Qt::Uninitialized);
    QChar *d = out.data();
    for (qsizetype i = 0; i < n; ++i) {
        // Without the unsigned cast, bytes from 0x80 up could turn negative and miss the table.
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        d[i] = (b >= 0x80 && b < 0xA0) ? QChar(kHigh[b - 0x80]) : QChar(b);
    }
    return out;
}
