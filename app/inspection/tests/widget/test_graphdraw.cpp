// Limit windows, their markers and labels and the colour scheme on the two graphs.
#include "graphdraw.h"

#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <vector>

#include "../default_windows.h"

namespace {

using namespace graphdraw;
using graphaxes::LimitWindow;
using Axis = GraphView::Axis;

// Window k has its text at index k - 1, so a label that shows the wrong number reveals an index
// slip.
WindowLabelTexts labelTexts()
{
    WindowLabelTexts t;
    for (int k = 1; k <= 10; ++k)
        t[std::size_t(k - 1)] = QStringLiteral("W%1").arg(k);
    return t;
}

// Two graphs share one set of windows. A test changes the windows or ranges first and then draws,
// as drawing copies positions, base values and visibility into the graphs. The upper Y limit of 1
// set here is the height the tests expect for range markers and labels.
class GraphDrawTest : public ::testing::Test
{
protected:
    GraphView spectrum;
    GraphView time;
    ChannelWindows windows = defaultWindows();

    void SetUp() override
    {
        spectrum.format(QStringLiteral("Hz"));
        time.format(QStringLiteral("Seconds"));
        spectrum.setRange(Axis::X, 0, 20000);
        spectrum.setRange(Axis::Y, 0, 1);
        time.setRange(Axis::X, 0, 0.16);
        time.setRange(Axis::Y, -1, 1);
    }

    void drawBoth()
    {
        // The third argument is the kind of X axis the graph stands for, 0 for time and 1 for
        // spectrum. Both graphs get all windows, and the ones of the other kind stay hidden.
        drawLimitWindows(time, windows, 0, labelTexts());
        drawLimitWindows(spectrum, windows, 1, labelTexts());
    }
};

TEST_F(GraphDrawTest, DefaultProjectWindowsOnTheSpectrumGraph)
{
    drawBoth();
    // Window k owns plot k, marker k, the range markers 10 + k and 20 + k, and label 10 + k.
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        // For k = 2 the search range is 4000 to 7000, the position limits are 5200 and 5800, and
        // the label sits in the middle at 5500.
        const float lo = float(1000 + 3000 * (k - 1));
        EXPECT_TRUE(spectrum.plotVisible(k));
        ASSERT_EQ(spectrum.plotPointCount(k), 2);
        EXPECT_EQ(spectrum.plotPoint(k, 0), QPointF(double(float(lo + 1200)), 1.0));
        EXPECT_EQ(spectrum.plotPoint(k, 1), QPointF(double(float(lo + 1800)), 1.0));
        EXPECT_EQ(spectrum.plotBaseValue(k), 0.0);
        EXPECT_TRUE(spectrum.markerVisible(k));
        EXPECT_EQ(spectrum.markerX(10 + k), lo);
        EXPECT_EQ(spectrum.markerY(10 + k), 1.0); // the top of the Y axis
        EXPECT_EQ(spectrum.markerX(20 + k), lo + 3000);
        EXPECT_TRUE(spectrum.markerVisible(10 + k));
        EXPECT_TRUE(spectrum.markerVisible(20 + k));
        EXPECT_EQ(spectrum.labelText(10 + k), QStringLiteral("W%1").arg(k));
        EXPECT_EQ(spectrum.labelPosition(10 + k), QPointF(lo + 1500, 1.0));
        EXPECT_EQ(spectrum.labelPlacement(10 + k), 5);

        // The same points on the time graph, but nothing of them shown.
        EXPECT_EQ(time.plotPointCount(k), 2);
        EXPECT_FALSE(time.plotVisible(k));
        EXPECT_FALSE(time.markerVisible(k));
        EXPECT_FALSE(time.markerVisible(10 + k));
        EXPECT_EQ(time.labelText(10 + k), "");
    }
    for (int k = 5; k <= 10; ++k) { // disabled: hidden everywhere
        SCOPED_TRACE(k);
        for (GraphView *g : {&spectrum, &time}) {
            EXPECT_FALSE(g->plotVisible(k));
            EXPECT_FALSE(g->markerVisible(k));
            EXPECT_FALSE(g->markerVisible(10 + k));
            EXPECT_FALSE(g->markerVisible(20 + k));
            // Hidden labels are parked far outside the axis ranges.
            EXPECT_EQ(g->labelPosition(10 + k), QPointF(-1000, -1000));
        }
    }
}

TEST_F(GraphDrawTest, TimeWindowBelongsToTheTimeGraph)
{
    // Index 1 is window 2, hence plot 2, markers 12 and 22 and label 12 below. The search range is
    // 0.01 to 0.05 s, the position limits 0.02 to 0.04 s.
    windows[1] = LimitWindow{0, 1, 1, 0.01f, 0.05f, 0.02f, 0.04f, -0.5f, 0.5f};
    drawBoth();
    EXPECT_TRUE(time.plotVisible(2));
    // On a linear axis the base is the lower Y limit itself, even below zero. The expected value
    // is widened from float, because 0.5 is exact but values such as 0.01f are not equal to the
    // double 0.01.
    EXPECT_EQ(time.plotBaseValue(2), double(-0.5f));
    EXPECT_EQ(time.labelText(12), "W2");
    EXPECT_EQ(time.labelPosition(12).y(), 1.0);
    EXPECT_EQ(time.markerX(12), double(0.01f));
    EXPECT_FALSE(spectrum.plotVisible(2));
    EXPECT_EQ(spectrum.plotPointCount(2), 2);
    EXPECT_EQ(spectrum.labelText(12), "");

    // Switching it off hides it again on both.
    windows[1].enabled = 0;
    drawBoth();
    EXPECT_FALSE(time.plotVisible(2));
    EXPECT_FALSE(time.markerVisible(22));
}

TEST_F(GraphDrawTest, LogAxisWindowsReachDownToTheAxisMinimum)
{
    // Zero has no place on a logarithmic axis, so a window whose lower limit is 0 starts at the
    // axis minimum, while window 3 with 0.25 keeps its own base.
    spectrum.setLogScale(Axis::Y, true);
    spectrum.setRange(Axis::Y, 1e-9, 1);
    windows[2].yLimitLow = 0.25f;
    drawBoth();
    EXPECT_EQ(spectrum.plotBaseValue(1), 1e-9);
    EXPECT_EQ(spectrum.plotBaseValue(3), 0.25);
    EXPECT_EQ(time.plotBaseValue(1), 0.0); // the time graph stays linear

    // A later range change: the windows with a base <= 0 follow the new minimum.
    spectrum.setRange(Axis::Y, 1e-6, 10);
    // Has to follow the range change, since it takes the base from the axis as it now is.
    fixLogWindowBases(spectrum, windows);
    EXPECT_EQ(spectrum.plotBaseValue(1), 1e-6);
    EXPECT_EQ(spectrum.plotBaseValue(6), 1e-6); // enabled or not
    EXPECT_EQ(spectrum.plotBaseValue(3), 0.25);
    // The range markers got their height from the old maximum of 1; this lifts both groups, 11 to
    // 20 and 21 to 30, to the new one of 10.
    moveRangeMarkersToTop(spectrum);
    for (int m = 11; m <= 30; ++m)
        EXPECT_EQ(spectrum.markerY(m), 10.0) << m;
}

TEST_F(GraphDrawTest, ShowWindowsByKindFollowsViewAndRanges)
{
    // Moves window 2 to the time graph, so each graph has a window of its own to show.
    windows[1].xAxis = 0;
    drawBoth();
    // The first flag controls the markers 1 to 10, the second the range markers from 11 on; the
    // window plots show in either case.
    showWindowsByKind(spectrum, time, windows, false, true); // investigation mode
    EXPECT_TRUE(spectrum.plotVisible(1));
    EXPECT_FALSE(spectrum.markerVisible(1));
    EXPECT_TRUE(spectrum.markerVisible(11));
    EXPECT_TRUE(spectrum.markerVisible(21));
    EXPECT_TRUE(time.plotVisible(2));
    EXPECT_FALSE(time.markerVisible(2));
    EXPECT_FALSE(spectrum.plotVisible(2));

    showWindowsByKind(spectrum, time, windows, true, false); // ranges off
    EXPECT_TRUE(spectrum.markerVisible(1));
    EXPECT_FALSE(spectrum.markerVisible(11));
    EXPECT_FALSE(spectrum.markerVisible(21));
    EXPECT_TRUE(time.markerVisible(2));
    EXPECT_FALSE(time.markerVisible(12));
    EXPECT_EQ(spectrum.labelText(11), "W1"); // labels untouched
}

TEST_F(GraphDrawTest, NewMarkersGoToTheSearchRangeCentre)
{
    std::vector<float> x(3200), y(3200);
    for (int i = 1; i <= 3200; ++i) {
        x[std::size_t(i - 1)] = float(i * 6.25);
        y[std::size_t(i - 1)] = 0.01f * float(i % 7);
    }
    spectrum.setPlotData(GraphView::TracePlot, std::span<const float>(x), std::span<const float>(y));
    // Without this placement marker 2 would go to the centre of its own range, 5500 Hz, which is
    // point 879.
    spectrum.setMarkerPointIndex(2, 100); // placed by an evaluation: stays
    placeNewSpectrumMarkers(spectrum, windows);
    EXPECT_EQ(spectrum.markerX(1), 2500.0); // line 400, point 399
    EXPECT_EQ(spectrum.markerPointIndex(1), 399);
    EXPECT_EQ(spectrum.markerPointIndex(2), 100);
    EXPECT_EQ(spectrum.markerX(5), 0.0); // disabled window

    std::vector<float> tx(8192), ty(8192, 0.0f);
    for (int i = 1; i <= 8192; ++i)
        tx[std::size_t(i - 1)] = float(i / 51200.0);
    time.setPlotData(GraphView::TracePlot, std::span<const float>(tx), std::span<const float>(ty));
    // The centre is 0.02 s; at 51200 samples per second that is sample 1024, so point 1023.
    windows[0].xRangeLow = 0.01f;
    windows[0].xRangeHigh = 0.03f;
    time.setMarkerVisible(3, false);
    placeNewTimeMarkers(time, windows, 20000);
    EXPECT_EQ(time.markerPointIndex(1), 1023);
    EXPECT_EQ(time.markerPointIndex(3), 0); // hidden markers are left alone
}

TEST_F(GraphDrawTest, DefaultColours)
{
    // Makes window 2 a fail window, so one call has to hand out both the pass and the fail colour.
    windows[1].limitType = 1;
    drawBoth();
    for (GraphView *g : {&time, &spectrum}) {
        ASSERT_TRUE(applyGraphColors(*g, GraphColors{}));
        ASSERT_TRUE(applyPlotColors(*g, windows, true, 0x0000FF00, 0x000000FF, 0));
        ASSERT_TRUE(applyMarkerColors(*g, 0, 0x0080C0FF, 0x00FF80FF));
    }
    for (GraphView *g : {&time, &spectrum}) {
        EXPECT_EQ(g->plottable(1)->brush().color(), QColor(0, 255, 0)); // pass window
        EXPECT_EQ(g->plottable(2)->brush().color(), QColor(255, 0, 0)); // fail window
        EXPECT_EQ(g->plottable(21)->pen().color(), QColor(0, 0, 0));    // trace
        // Plot 15 lies between the window plots 1 to 10 and the trace 21, and must get neither
        // colour.
        EXPECT_EQ(g->plotColor(15), 0u);                                 // templates untouched
        // Markers 11 and 30 are the first of the low group and the last of the high group, so both
        // ends of the numbering are checked.
        auto *low = qobject_cast<QCPItemLine *>(g->markerItem(11));
        auto *high = qobject_cast<QCPItemLine *>(g->markerItem(30));
        EXPECT_EQ(low->pen().color(), QColor(255, 192, 128));
        EXPECT_EQ(high->pen().color(), QColor(255, 128, 255));
        EXPECT_EQ(g->customPlot()->axisRect()->backgroundBrush().color(), QColor(255, 255, 255));
        EXPECT_EQ(g->customPlot()->xAxis->grid()->pen().color(), QColor(0, 255, 255));
    }

    // A channel outside 1..8 leaves the windows' colours alone.
    ASSERT_TRUE(applyPlotColors(spectrum, windows, false, 0x00123456, 0x00123456, 0x00FFFFFF));
    EXPECT_EQ(spectrum.plotColor(1), 0x0000FF00u);
    // The trace colour is applied even when the window colours are skipped.
    EXPECT_EQ(spectrum.plotColor(21), 0x00FFFFFFu);
}

TEST_F(GraphDrawTest, RefusedColourStopsWhereItIsMet)
{
    ASSERT_TRUE(applyPlotColors(spectrum, windows, true, 0x0000FF00, 0x000000FF, 0));
    // Window 4 is the first that needs the fail colour, so the refusal comes after three windows
    // are already recoloured.
    windows[3].limitType = 1;
    // The fail colour is refused: windows 1..3 take the new pass colour, 4 on keep the old.
    const colors::ColorResult r = applyPlotColors(spectrum, windows, true, 0x00808080, 0x40000000, 0x00FFFFFF);
    EXPECT_EQ(r.number, 380);
    EXPECT_EQ(r.description, "Invalid property value");
    EXPECT_EQ(spectrum.plotColor(3), 0x00808080u);
    EXPECT_EQ(spectrum.plotColor(4), 0x0000FF00u); // the refused one keeps its old colour
    EXPECT_EQ(spectrum.plotColor(5), 0x0000FF00u);
    // The trace comes after the windows, so it is not reached. Nothing is rolled back either:
    // after a refusal a graph can hold a mix of old and new colours.
    EXPECT_EQ(spectrum.plotColor(21), 0u);

    EXPECT_EQ(applyGraphColors(spectrum, GraphColors{0x00FFFFFF, 0x00FFFF00, 0x8000001F}).number, 380);
    EXPECT_EQ(applyMarkerColors(spectrum, 0, 0x8000000F, 0xAB000000).number, 380);
    // Markers 20 and 21 are the border between the groups: the low group has taken its colour
    // before the high one is refused.
    EXPECT_EQ(spectrum.markerColor(20), 0x8000000Fu);
    EXPECT_EQ(spectrum.markerColor(21), 0u);
}

} // namespace
