#include "colors.h"

#include <QGuiApplication>

#include <array>

namespace colors {
namespace {

struct Entry {
    int index;
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
};

// Indices are the classic system colour numbers; the ones without a palette
// counterpart (scroll bar, desktop, captions, borders, frame, workspace, …)
// are absent and so refused.
constexpr std::array<Entry, 16> Table{{
    {4, QPalette::Active, QPalette::Window},           // menu background
    {5, QPalette::Active, QPalette::Base},             // window (text box) background
    {7, QPalette::Active, QPalette::WindowText},       // menu text
    {8, QPalette::Active, QPalette::Text},             // window text
    {13, QPalette::Active, QPalette::Highlight},       // selected item
    {14, QPalette::Active, QPalette::HighlightedText}, // selected item text
    {15, QPalette::Active, QPalette::Button},          // button face
    {16, QPalette::Active, QPalette::Dark},            // button shadow
    {17, QPalette::Disabled, QPalette::Text},          // grey (disabled) text
    {18, QPalette::Active, QPalette::ButtonText},      // button text
    {20, QPalette::Active, QPalette::Light},           // button highlight
    {21, QPalette::Active, QPalette::Shadow},          // dark 3-D shadow
    {22, QPalette::Active, QPalette::Midlight},        // light 3-D edge
    {23, QPalette::Active, QPalette::ToolTipText},     // tooltip text
    {24, QPalette::Active, QPalette::ToolTipBase},     // tooltip background
    {26, QPalette::Active, QPalette::Link},            // hot-tracked item
}};

ColorResult refused()
{
    return ColorResult{QColor(), InvalidPropertyValue, classicErrorDescription(InvalidPropertyValue)};
}

} // namespace

std::optional<SystemColorRole> systemColorRole(int index)
{
    for (const Entry &e : Table)
        if (e.index == index)
            return SystemColorRole{e.group, e.role};
    return std::nullopt;
}

bool isAcceptedColor(quint32 value)
{
    const quint32 high = value & 0xFF000000u;
    if (high == 0)
        return true;
    if (high != 0x80000000u)
        return false;
    // The index is the whole low part: 0x80010018 is no system colour.
    return (value & 0x00FFFF00u) == 0 && systemColorRole(int(value & 0xFFu)).has_value();
}

ColorResult toQColor(quint32 value, const QPalette &palette)
{
    if (!isAcceptedColor(value))
        return refused();
    if (isSystemColor(value)) {
        const SystemColorRole r = *systemColorRole(int(value & 0xFFu));
        return ColorResult{palette.color(r.group, r.role), 0, QString()};
    }
    return ColorResult{QColor(int(value & 0xFFu), int((value >> 8) & 0xFFu), int((value >> 16) & 0xFFu)), 0,
                       QString()};
}

ColorResult toQColor(quint32 value)
{
    return toQColor(value, QGuiApplication::palette());
}

quint32 fromQColor(const QColor &color)
{
    const QColor c = color.toRgb();
    return quint32(c.red()) | (quint32(c.green()) << 8) | (quint32(c.blue()) << 16);
}

} // namespace colors
