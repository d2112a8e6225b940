#pragma once
// Record values as the main window shows them: colours, date-times and counts.
// Kept apart from the window's own file because the conversions header and the
// main-window interface both define the twips helpers.
#include <QColor>
#include <QPalette>
#include <QString>

// A record colour (0x00BBGGRR, or 0x800000nn for a system colour) as a QColor.
QColor recordColour(qint32 colour, const QPalette &palette);
// The current date and time as an OLE date-time.
double nowOle();
// An OLE date-time as "dd-mmm-yyyy hh:mm:ss" ("19-Dec-2026 05:30:00"); empty for 0.
QString formatStamp(double ole);
// Milliseconds between two OLE date-times (b - a).
qint64 oleDifferenceMs(double a, double b);
// A count with the format "#,###,##0": thousands separated by commas, at least one digit.
QString formatCountText(qint64 n);
