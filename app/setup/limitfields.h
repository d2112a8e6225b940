#pragma once
// What the two limit editors share about one limit window's fields. A field is numbered
// as the table's column and the tool's row: 1 Enabled, 2 Limit Type, 3 X Axis, 8 Peak Type
// (toggled by a click); 4 X LO Range, 5 X LO Limit, 6 X HI Limit, 7 X HI Range,
// 9 Y LO Limit, 10 Y HI Limit (typed numbers).
#include "records.h"

#include <QPixmap>

namespace LimitFields {

using Flags = Bounded<qint16, 1, 8, 1, 10>;

bool isNumber(int field);
bool isToggle(int field);

// The number of field `field` of window k of channel c.
float &number(TLimitSet &limits, int c, int k, int field);

// The toggled value of field `field`; flips it (0 becomes 1, anything else 0).
qint16 &toggle(TLimitSet &limits, Flags &type, Flags &enabled, int c, int k, int field);
void flip(TLimitSet &limits, Flags &type, Flags &enabled, int c, int k, int field);

// The picture a toggled field shows (a value other than 0 shows the picture of 1).
const QPixmap &picture(const TLimitSet &limits, const Flags &type, const Flags &enabled, int c, int k, int field);

} // namespace LimitFields
