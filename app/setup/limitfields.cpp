/*
 * Ties the field numbers shared by the limit editors to the places in the limit set and the flag
 * arrays where the values live. A field should be sorted with isNumber or isToggle before number,
 * toggle or picture is asked, because the default case of each switch takes every number it does
 * not name.
 */
#include "limitfields.h"

#include "cellpictures.h"

namespace LimitFields {

bool isNumber(int field)
{
    return (field >= 4 && field <= 7) || field == 9 || field == 10;
}

bool isToggle(int field)
{
    return field == 1 || field == 2 || field == 3 || field == 8;
}

float &number(TLimitSet &limits, int c, int k, int field)
{
    switch (field) {
    case 4: return limits.XRange(c, k, 1);
    case 5: return limits.XLimit(c, k, 1);
    case 6: return limits.XLimit(c, k, 2);
    case 7: return limits.XRange(c, k, 2);
    case 9: return limits.YLimit(c, k, 1);
    default: return limits.YLimit(c, k, 2);
    }
}

qint16 &toggle(TLimitSet &limits, Flags &type, Flags &enabled, int c, int k, int field)
{
    switch (field) {
    case 1: return enabled(c, k);
    case 2: return type(c, k);
    case 3: return limits.XAxis(c, k);
    default: return limits.PeakType(c, k);
    }
}

void flip(TLimitSet &limits, Flags &type, Flags &enabled, int c, int k, int field)
{
    qint16 &v = toggle(limits, type, enabled, c, k, field);
    // The sum is an int, so 32767 cannot overflow. 0 gives 1; 1 gives 2 and so 0; -1 gives 0.
    const int next = v + 1;
    v = next == 0 || next == 1 ? static_cast<qint16>(next) : 0;
}

const QPixmap &picture(const TLimitSet &limits, const Flags &type, const Flags &enabled, int c, int k, int field)
{
    switch (field) {
    case 1: return CellPictures::checkBox(enabled(c, k) != 0);
    case 2: return type(c, k) != 0 ? CellPictures::redSquare() : CellPictures::greenSquare();
    case 3: return limits.XAxis(c, k) != 0 ? CellPictures::spectrumSketch() : CellPictures::timeSketch();
    default: return limits.PeakType(c, k) != 0 ? CellPictures::valleyDown() : CellPictures::peakUp();
    }
}

} // namespace LimitFields
