/*
 * Converts between stored numbers and Qt values: OLE dates, which are days from 30 December 1899
 * with the time as a fraction, and 32-bit colours. For dates, zero means no date and corresponds
 * to an invalid QDateTime. For colours, a system colour is resolved through the palette when read,
 * whereas writing stores plain red, green and blue, so the link to the palette is not kept.
 */
#include "convert.h"

#include <cmath>

namespace
{

const QDate kOleEpoch(1899, 12, 30);
constexpr double kMsPerDay = 86400000.0;

} // namespace

bool oleToDateAndTime(double ole, QDate *date, QTime *time)
{
    // NaN, infinities and values beyond three million days are refused before the integer casts,
    // and the outputs stay untouched.
    if (!std::isfinite(ole) || std::fabs(ole) > 3.0e6)
        return false;
    // The fraction counts forward in the day even for negative values: -1.25 gives day -1 and
    // 0.25, which is 29 December 1899 at 06:00.
    double days = std::trunc(ole);
    double frac = std::fabs(ole - days);
    qint64 ms = qint64(std::llround(frac * kMsPerDay));
    // QTime needs fewer than 86400000 milliseconds, so a full day is carried over: 2.9999999999
    // rounds to 86400000 and becomes day 3 at 00:00.
    if (ms >= qint64(kMsPerDay)) { // rounding up to midnight
        ms -= qint64(kMsPerDay);
        days += ole < 0 ? -1 : 1;
    }
    *date = kOleEpoch.addDays(qint64(days));
    *time = QTime::fromMSecsSinceStartOfDay(int(ms));
    return true;
}

QDateTime oleToDateTime(double ole)
{
    QDate d;
    QTime t;
    if (ole == 0.0 || !oleToDateAndTime(ole, &d, &t))
        return QDateTime();
    return QDateTime(d, t);
}

double dateTimeToOle(const QDateTime &dt)
{
    if (!dt.isValid())
        return 0.0;
    qint64 days = kOleEpoch.daysTo(dt.date());
    double frac = dt.time().msecsSinceStartOfDay() / kMsPerDay;
    // Before the epoch the fraction is subtracted to keep it a forward time of day: day -1 at
    // 06:00 becomes -1.25, matching oleToDateAndTime.
    return days >= 0 ? double(days) + frac : double(days) - frac;
}

double oleNow()
{
    return dateTimeToOle(QDateTime::currentDateTime());
}

// The position in the table is the colour index, so entries must keep their order and have no
// gaps. On false, group and role are not written.
bool systemColorRole(int index, QPalette::ColorGroup *group, QPalette::ColorRole *role)
{
    struct Entry {
        QPalette::ColorGroup group;
        QPalette::ColorRole role;
    };
    // Index = the classic system colour number.
    static const Entry table[] = {
        {QPalette::Active, QPalette::Mid},             // 0 scroll bar
        {QPalette::Active, QPalette::Window},          // 1 desktop
        {QPalette::Active, QPalette::Highlight},       // 2 active caption
        {QPalette::Inactive, QPalette::Highlight},     // 3 inactive caption
        {QPalette::Active, QPalette::Window},          // 4 menu bar
        {QPalette::Active, QPalette::Base},            // 5 window background
        {QPalette::Active, QPalette::Shadow},          // 6 window frame
        {QPalette::Active, QPalette::WindowText},      // 7 menu text
        {QPalette::Active, QPalette::Text},            // 8 window text
        {QPalette::Active, QPalette::HighlightedText}, // 9 caption text
        {QPalette::Active, QPalette::Window},          // 10 active border
        {QPalette::Inactive, QPalette::Window},        // 11 inactive border
        {QPalette::Active, QPalette::Mid},             // 12 application workspace
        {QPalette::Active, QPalette::Highlight},       // 13 highlight
        {QPalette::Active, QPalette::HighlightedText}, // 14 highlight text
        {QPalette::Active, QPalette::Button},          // 15 button face
        {QPalette::Active, QPalette::Dark},            // 16 button shadow
        {QPalette::Disabled, QPalette::Text},          // 17 grey text
        {QPalette::Active, QPalette::ButtonText},      // 18 button text
        {QPalette::Inactive, QPalette::WindowText},    // 19 inactive caption text
        {QPalette::Active, QPalette::Light},           // 20 button highlight
        {QPalette::Active, QPalette::Shadow},          // 21 3-D dark shadow
        {QPalette::Active, QPalette::Midlight},        // 22 3-D light
        {QPalette::Active, QPalette::ToolTipText},     // 23 tool-tip text
        {QPalette::Active, QPalette::ToolTipBase},     // 24 tool-tip background
    };
    if (index < 0 || index >= int(sizeof table / sizeof table[0]))
        return false;
    *group = table[index].group;
    *role = table[index].role;
    return true;
}

QColor colorFromRecord(qint32 c, const QPalette &palette)
{
    if (isSystemColor(c)) {
        QPalette::ColorGroup g;
        QPalette::ColorRole r;
        // Only the low byte selects the system colour; an index past the table falls back to
        // black.
        if (systemColorRole(int(quint32(c) & 0xFFu), &g, &r))
            return palette.color(g, r);
        return QColor(Qt::black);
    }
    quint32 v = quint32(c);
    // Red sits in the lowest byte: 0x00FF8000 gives red 0, green 128 and blue 255.
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

qint32 colorToRecord(const QColor &c)
{
    // Alpha is not passed on, so a translucent colour is stored as its opaque counterpart.
    return rgbColor(c.red(), c.green(), c.blue());
}
