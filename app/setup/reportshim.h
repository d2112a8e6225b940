/*
 * Formats OLE dates, the program's version and plain numbers as report text.
 */
#pragma once
// SHIM until the shared report utilities are on main: remove on merge.
#include "version.h"
#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>
#include <cmath>
inline QString dateForm(double ole)
{
    double days = std::trunc(ole);
    // The fraction counts forward from midnight even for negative dates: -1.25 is 06:00 on
    // 29-Dec-1899.
    qint64 ms = qint64(std::llround(std::fabs(ole - days) * 86400000.0));
    if (ms >= 86400000) { ms -= 86400000; days += ole < 0 ? -1 : 1; }
    const QDate d = QDate(1899, 12, 30).addDays(qint64(days));
    // Whole seconds only: 1999 ms gives one second, not two.
    const QTime t = QTime::fromMSecsSinceStartOfDay(int(ms / 1000 * 1000));
    return QLocale::c().toString(d, QStringLiteral("dd-MMM-yyyy")) + QLatin1Char(' ') + t.toString(QStringLiteral("hh:mm:ss"));
}
inline QString versionLine()
{
    return QStringLiteral("Orvo-NDT v.%1.%2.%3").arg(AppVersionMajor).arg(AppVersionMinor).arg(AppVersionRevision, 2, 10, QLatin1Char('0'));
}
inline QString N(double x) { return (x < 0 ? QString() : QStringLiteral(" ")) + QString::number(x, 'g', 15); }
