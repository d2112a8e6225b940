/*
 * Stateless helpers that turn stored record values into display form.
 */
#include "recordui.h"

#include "convert.h"
#include "format.h"

#include <QLocale>

#include <cmath>

QColor recordColour(qint32 colour, const QPalette &palette)
{
    return colorFromRecord(colour, palette);
}

double nowOle()
{
    return oleNow();
}

QString formatStamp(double ole)
{
    // The labels stay empty where no date is stored.
    if (!oleToDateTime(ole).isValid())
        return QString();
    return dateForm(ole);
}

qint64 oleDifferenceMs(double a, double b)
{
    // OLE dates count days and a day has 86400000 ms, so 0.5 gives 43200000.
    return qint64(std::llround((b - a) * 86400000.0));
}

QString formatCountText(qint64 n)
{
    const bool negative = n < 0;
    QString digits = QString::number(negative ? -n : n);
    // Going from the right keeps later positions valid: 1234567 gets commas at 4, then 1.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return negative ? QLatin1Char('-') + digits : digits;
}
