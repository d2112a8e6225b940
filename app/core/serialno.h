#pragma once
// Advancing a part's serial number: the run of decimal digits at its end is
// increased and written without leading zeros ("AB0099" becomes "AB100").
// The run may be as long as the text; there is no limit on its value.
#include <QString>

// The serial number `serial` advanced by `step`. Unchanged when it is empty or
// does not end with a digit "0".."9". A negative step that takes the run below
// zero writes the minus sign before the digits.
QString IncrementSerialNo(const QString &serial, int step = 1);
