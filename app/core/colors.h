#pragma once
// Colours as the project stores them: 0x00BBGGRR for an explicit colour, or
// 0x80000000 plus the index of a system colour, which the window takes from
// its palette through one table. A value the window cannot show is refused
// with the classic "Invalid property value" (380), which the caller raises.
//
// Needs only Qt Gui and the core's error table, so the display-preferences
// dialog can apply the same rule.
#include "errors.h"

#include <QColor>
#include <QPalette>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace colors {

inline constexpr int InvalidPropertyValue = ErrNo::InvalidPropertyValue;

// The outcome of turning a stored colour into a QColor: the colour, or the
// classic error number and description for the caller to raise.
struct ColorResult {
    QColor color;
    int number = 0; // 0: accepted
    QString description;

    bool ok() const { return number == 0; }
    explicit operator bool() const { return number == 0; }
};

// The palette group and role a system colour index stands for.
struct SystemColorRole {
    QPalette::ColorGroup group = QPalette::Active;
    QPalette::ColorRole role = QPalette::NoRole;
};

// The one table of system colours: the role for index n, none when the index
// has no counterpart in a palette.
std::optional<SystemColorRole> systemColorRole(int index);

inline constexpr bool isSystemColor(quint32 value)
{
    return (value & 0xFF000000u) == 0x80000000u;
}

// True when the value would be accepted (high byte 0x00, or 0x80 with an index in the table).
bool isAcceptedColor(quint32 value);

// Explicit colours map byte for byte; system colours come from the palette
// (the application's when none is given). Refused: a high byte other than 0x00
// or 0x80, or a system colour whose index has no palette role.
ColorResult toQColor(quint32 value, const QPalette &palette);
ColorResult toQColor(quint32 value);

// 0x00BBGGRR of a colour (alpha dropped).
quint32 fromQColor(const QColor &color);

} // namespace colors
