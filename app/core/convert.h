#pragma once
// Conversions between the records' units and Qt's: OLE date-times, colours and twips.
#include <QColor>
#include <QDateTime>
#include <QPalette>

// OLE date-time: days since 1899-12-30 as a double; 0 means no date.
// Values before that day keep the time of day as the absolute fraction (-1.25 is 1899-12-29 06:00).
QDateTime oleToDateTime(double ole);       // local time; invalid for 0
// The OLE value's own day and time of day (to the millisecond), with no time zone involved:
// 0 is 1899-12-30 00:00:00. False for a value that is not finite or lies beyond any real date.
bool oleToDateAndTime(double ole, QDate *date, QTime *time);
double dateTimeToOle(const QDateTime &dt); // 0 for an invalid date-time
double oleNow();

// Colours: 0x00BBGGRR, or 0x80000000 + a system colour index.
inline constexpr qint32 SysColorFlag = qint32(0x80000000u);
inline constexpr qint32 SysButtonFace = qint32(0x8000000Fu);
inline constexpr qint32 SysInfoBackground = qint32(0x80000018u);

inline constexpr qint32 rgbColor(int r, int g, int b)
{
    return qint32((unsigned(b & 0xFF) << 16) | (unsigned(g & 0xFF) << 8) | unsigned(r & 0xFF));
}
inline constexpr bool isSystemColor(qint32 c)
{
    return (quint32(c) & 0xFFFFFF00u) == 0x80000000u;
}
// The palette role and group standing in for system colour index nn; false when nn is unknown.
bool systemColorRole(int index, QPalette::ColorGroup *group, QPalette::ColorRole *role);
// A record colour as a QColor; system colours resolve through palette.
QColor colorFromRecord(qint32 c, const QPalette &palette = QPalette());
qint32 colorToRecord(const QColor &c);

// Window geometry: records keep twips, the screen has 15 twips per pixel (96 dpi logical).
inline constexpr int TwipsPerPixel = 15;
inline int twipsToPixels(qint64 twips)
{
    return int(twips >= 0 ? (twips + TwipsPerPixel / 2) / TwipsPerPixel
                          : -((-twips + TwipsPerPixel / 2) / TwipsPerPixel));
}
inline qint32 pixelsToTwips(int pixels)
{
    return qint32(pixels) * TwipsPerPixel;
}
