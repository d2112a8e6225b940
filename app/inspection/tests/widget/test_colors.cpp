// Stored colours to screen colours: explicit values byte for byte, system colours
// through the palette table, and the refusal a window raises as error 380.
#include "colors.h"
#include "graphdraw.h"
#include "graphview.h"

#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QApplication>

namespace {

// Each entry has its own colour and is set in one colour group, so a lookup that takes the wrong
// role or group does not match. Grey text is the one that must come from the Disabled group.
QPalette testPalette()
{
    QPalette p;
    p.setColor(QPalette::Active, QPalette::ToolTipBase, QColor(1, 2, 3));
    p.setColor(QPalette::Active, QPalette::Button, QColor(4, 5, 6));
    p.setColor(QPalette::Active, QPalette::Base, QColor(7, 8, 9));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(10, 11, 12));
    return p;
}

TEST(Colors, MapsStoredValues)
{
    const QPalette pal = testPalette();
    struct Case {
        quint32 value;
        QColor expected;
    } cases[] = {
        {0x00000000, QColor(0, 0, 0)},
        {0x000000FF, QColor(255, 0, 0)},       // red byte lowest
        {0x0000FF00, QColor(0, 255, 0)},
        {0x00FF0000, QColor(0, 0, 255)},
        {0x0080C0FF, QColor(255, 192, 128)},   // light orange
        {0x00FF80FF, QColor(255, 128, 255)},   // light magenta
        {0x80000018, QColor(1, 2, 3)},         // tooltip background
        {0x8000000F, QColor(4, 5, 6)},         // button face
        {0x80000005, QColor(7, 8, 9)},         // window background
        {0x80000011, QColor(10, 11, 12)},      // grey text
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        // Bytes are read from the lowest up as red, green, blue: 0x0080C0FF gives 0xFF = 255, 0xC0
        // = 192 and 0x80 = 128.
        const colors::ColorResult r = colors::toQColor(c.value, pal);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.color, c.expected);
        EXPECT_TRUE(colors::isAcceptedColor(c.value));
        // A system colour cannot make the way back, since its index is lost once resolved:
        // QColor(1, 2, 3) would return as 0x00030201, not as 0x80000018.
        if (!colors::isSystemColor(c.value)) {
            EXPECT_EQ(colors::fromQColor(r.color), c.value);
        }
    }
}

TEST(Colors, RefusesValuesNoWindowCanShow)
{
    const quint32 refused[] = {
        0x01000000, // high byte neither 0x00 nor 0x80
        0x7F00FF00, 0x81000018, 0xFF000000, 0xFFFFFFFF,
        0x80000000, // system colours without a palette role
        0x80000001, 0x80000002, 0x80000019, 0x800000FF,
        0x80010018, // not a system colour index at all
    };
    // 0x80010018 ends in the accepted index 0x18, so it is refused only if the bits above the low
    // byte are checked as well.
    for (quint32 v : refused) {
        SCOPED_TRACE(v);
        const colors::ColorResult r = colors::toQColor(v, testPalette());
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.number, 380);
        EXPECT_EQ(r.description, "Invalid property value");
        EXPECT_FALSE(colors::isAcceptedColor(v));
    }
    // The indexes are decimal here: 25 is the refused 0x80000019 and 24 the accepted 0x80000018.
    EXPECT_FALSE(colors::systemColorRole(25).has_value());
    ASSERT_TRUE(colors::systemColorRole(24).has_value());
    EXPECT_EQ(colors::systemColorRole(24)->role, QPalette::ToolTipBase);
}

TEST(Colors, RefusedColourLeavesTheGraphAsItWas)
{
    GraphView view;
    ASSERT_TRUE(view.setPlotColor(5, 0x000000FF));
    // A refusal must change neither the stored value nor the pen and brush, so all three are
    // compared with the colour set before.
    const colors::ColorResult r = view.setPlotColor(5, 0x12000000);
    EXPECT_EQ(r.number, 380);
    EXPECT_EQ(view.plotColor(5), 0x000000FFu);
    EXPECT_EQ(view.plottable(5)->pen().color(), QColor(255, 0, 0));
    EXPECT_EQ(view.plottable(5)->brush().color(), QColor(255, 0, 0)); // windows fill in their colour

    ASSERT_TRUE(view.setMarkerColor(12, 0x0080C0FF));
    // Refused for another reason than the plot colour: the high byte is valid, but this system
    // colour has no palette role.
    EXPECT_EQ(view.setMarkerColor(12, 0x80000000).number, 380);
    EXPECT_EQ(view.markerColor(12), 0x0080C0FFu);

    ASSERT_TRUE(view.setGridColor(0x00FFFF00));
    EXPECT_EQ(view.setGridColor(0x80000003).number, 380);
    EXPECT_EQ(view.gridColor(), 0x00FFFF00u);
    // 0x00FFFF00 has red 0, green 255 and blue 255, and one grid colour serves both axes.
    EXPECT_EQ(view.customPlot()->xAxis->grid()->pen().color(), QColor(0, 255, 255));
    EXPECT_EQ(view.customPlot()->yAxis->grid()->pen().color(), QColor(0, 255, 255));
}

TEST(Colors, SystemColoursFollowTheGraphsPalette)
{
    GraphView view;
    // Set before the colours, so that the system value below is resolved through the test palette
    // and not the application's.
    view.setColorPalette(testPalette());
    ASSERT_TRUE(view.setBorderColor(0x80000018));
    ASSERT_TRUE(view.setPlotAreaColor(0x00FFFFFF));
    view.resize(400, 300);
    view.replot();
    const QImage img = view.customPlot()->toPixmap(400, 300).toImage();
    // Reads a painted pixel in the corner, which shows that the resolved colour reaches the
    // drawing.
    EXPECT_EQ(img.pixelColor(1, 1), QColor(1, 2, 3)); // outside the axes
    EXPECT_EQ(view.customPlot()->axisRect()->backgroundBrush().color(), QColor(255, 255, 255));
    // The getter still returns the system value as stored, not the colour it was resolved to.
    EXPECT_EQ(view.borderColor(), 0x80000018u);
}

} // namespace
