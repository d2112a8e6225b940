// The graph view: fixed item numbering, kept axis ranges, filled windows,
// markers on trace points, labels, colours and explicit replots.
#include "graphview.h"

#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QApplication>
#include <QImage>

#include <cmath>
#include <vector>

namespace {

using Axis = GraphView::Axis;

// Each test starts with a new view that is already formatted, so items 1 to 21 (plots) and 1 to 30
// (markers, labels) exist and are empty.
class GraphViewTest : public ::testing::Test
{
protected:
    GraphView view;

    void SetUp() override
    {
        // The size matches the image made in render(), so that axis positions and image pixels
        // agree.
        view.resize(800, 400);
        view.format(QStringLiteral("Hz"));
    }

    // A trace of n points at X = i * 0.5, Y = i * i.
    void setTrace(int n, double yScale = 1.0)
    {
        // Point 10 is at X = 5, Y = 100. A different yScale gives new values at the same X, which
        // lets a test replace the data without moving the points sideways.
        std::vector<double> x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            x[std::size_t(i)] = i * 0.5;
            y[std::size_t(i)] = i * i * yScale;
        }
        view.setPlotData(GraphView::TracePlot, std::span<const double>(x), std::span<const double>(y));
    }

    // The replot comes first because it lays out the axes; pixel() then finds the same places in
    // the returned image.
    QImage render()
    {
        view.replot();
        return view.customPlot()->toPixmap(800, 400).toImage();
    }

    // Uses the axis layout of the last replot, so call render() before it when ranges or labels
    // have changed.
    QPoint pixel(double x, double y) const
    {
        return QPoint(int(view.customPlot()->xAxis->coordToPixel(x)), int(view.customPlot()->yAxis->coordToPixel(y)));
    }
};

// The numbers are the interface: callers address plots, markers and labels by fixed numbers from
// 1, so the order in which the items are created must not change.
TEST_F(GraphViewTest, FormattingLaysOutTheNumberedItems)
{
    QCustomPlot *qcp = view.customPlot();
    ASSERT_EQ(qcp->plottableCount(), 21);
    for (int i = 1; i <= 21; ++i) {
        SCOPED_TRACE(i);
        // Plot i is the plot's i-th plottable: windows drawn first, the trace last.
        EXPECT_EQ(view.plottable(i), qcp->plottable(i - 1));
        EXPECT_FALSE(view.plotVisible(i));
        EXPECT_FALSE(view.plottable(i)->visible());
        // Plots 1 to 10 are the filled windows; 11 to 21 are drawn as lines only.
        EXPECT_EQ(view.plotFilled(i), i <= 10);
        EXPECT_EQ(view.plotPointCount(i), 0);
    }
    EXPECT_EQ(view.caption(Axis::X), "Hz");
    EXPECT_EQ(qcp->xAxis->label(), "Hz");

    // 30 markers and 30 labels.
    ASSERT_EQ(qcp->itemCount(), 60);
    for (int m = 1; m <= 30; ++m) {
        SCOPED_TRACE(m);
        EXPECT_TRUE(view.markerVisible(m));
        EXPECT_EQ(view.markerX(m), 0.0);
        // Markers 1 to 10 are tracers, which sit on trace points; 11 to 30 are lines, which can
        // stand anywhere.
        if (m <= 10) {
            EXPECT_NE(qobject_cast<QCPItemTracer *>(view.markerItem(m)), nullptr);
        } else {
            EXPECT_NE(qobject_cast<QCPItemLine *>(view.markerItem(m)), nullptr);
        }
    }
    for (int l = 1; l <= 30; ++l) {
        SCOPED_TRACE(l);
        EXPECT_EQ(view.labelText(l), "");
        // A label without a place is parked at (-1000, -1000), and with an empty text its item is
        // hidden too.
        EXPECT_EQ(view.labelPosition(l), QPointF(-1000, -1000));
        EXPECT_FALSE(view.labelItem(l)->visible());
    }
    // Out-of-range numbers are ignored, not crashes.
    view.setPlotVisible(0, true);
    // 22 and 31 are each one past the last valid number. Setters do nothing there, and the getters
    // answer false or null.
    view.setPlotVisible(22, true);
    view.setMarkerX(31, 5);
    view.setLabelText(31, "x");
    EXPECT_FALSE(view.plotVisible(22));
    EXPECT_EQ(view.plottable(22), nullptr);
}

TEST_F(GraphViewTest, FormattingDiscardsWhatWasDrawn)
{
    // Puts one change into each kind of item, so that the second format() has something to discard
    // everywhere.
    setTrace(50);
    const float xs[2] = {1, 2}, ys[2] = {3, 3};
    view.setPlotData(4, std::span<const float>(xs), std::span<const float>(ys));
    view.setPlotVisible(4, true);
    view.setMarkerPointIndex(2, 7);
    view.setLabelText(12, "A");
    view.setRange(Axis::X, 10, 20);

    view.format(QStringLiteral("Seconds"));

    EXPECT_EQ(view.plotPointCount(GraphView::TracePlot), 0);
    EXPECT_EQ(view.plotPointCount(4), 0);
    EXPECT_FALSE(view.plotVisible(4));
    EXPECT_EQ(view.markerX(2), 0.0);
    EXPECT_EQ(view.markerPointIndex(2), 0);
    EXPECT_EQ(view.labelText(12), "");
    EXPECT_EQ(view.caption(Axis::X), "Seconds");
    EXPECT_EQ(view.range(Axis::X), (GraphView::Range{10, 20})); // ranges are the plotting's
}

// One range to set on the Y axis, with the scale to use and whether the axis must then run
// backwards.
struct RangeCase {
    const char *name;
    bool log;
    double min, max;
    bool reversedShown;
};

// The view keeps two ranges: the one set, which the getters return unchanged, and the one given to
// QCustomPlot, which is adjusted wherever the plot could not draw it.
TEST_F(GraphViewTest, KeepsEveryRangeAsSetAndShowsAUsableOne)
{
    const RangeCase cases[] = {
        {"plain", false, 0, 1000, false},
        {"zero width", false, 5, 5, false},
        {"zero width at 0", false, 0, 0, false},
        {"reversed", false, 10, 2, true},
        {"negative", false, -3, -1, false},
        {"log plain", true, 1e-9, 1.0, false},
        {"log from zero", true, 0, 1.0, false},
        {"log all negative", true, -2, -1, false},
        {"log zero width", true, 0.5, 0.5, false},
        {"infinite", false, -INFINITY, 1, false},
    };
    for (const RangeCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The same view serves every case, so each one sets its own scale; otherwise it would
        // inherit the scale of the case before.
        view.setLogScale(Axis::Y, c.log);
        view.setRange(Axis::Y, c.min, c.max);
        EXPECT_EQ(view.minimum(Axis::Y), c.min);
        EXPECT_EQ(view.maximum(Axis::Y), c.max);
        const QCPRange shown = view.customPlot()->yAxis->range();
        EXPECT_LT(shown.lower, shown.upper);
        EXPECT_EQ(view.customPlot()->yAxis->rangeReversed(), c.reversedShown);
        if (c.log) {
            // A logarithmic axis has no place for zero or negative values, so even -2 to -1 must
            // be shown as something positive.
            EXPECT_GT(shown.lower, 0.0);
        }
        // A range that can be drawn as it stands must be shown without adjustment. The condition
        // leaves out infinite, empty and reversed ranges, and log ranges that start at or below
        // zero.
        if (std::isfinite(c.min) && c.min < c.max && (!c.log || c.min > 0)) {
            EXPECT_DOUBLE_EQ(shown.lower, c.min);
            EXPECT_DOUBLE_EQ(shown.upper, c.max);
        }
        // An empty range such as 5 to 5 is widened on both sides, which keeps the value off the
        // edge of the plot.
        if (c.min == c.max && (!c.log || c.min > 0)) { // the value sits inside what is shown
            EXPECT_LT(shown.lower, c.min);
            EXPECT_GT(shown.upper, c.min);
        }
        // For 10 to 2 the axis holds 2 to 10 and is flipped, since QCPRange wants the lower bound
        // first.
        if (c.reversedShown) {
            EXPECT_DOUBLE_EQ(shown.lower, c.max);
            EXPECT_DOUBLE_EQ(shown.upper, c.min);
        }
    }
}

// Switching to log and back must not lose the range that was set, even when the log axis could not
// show it.
TEST_F(GraphViewTest, SwitchesAxesBetweenLogAndLinear)
{
    view.setRange(Axis::Y, 0, 1);
    view.setLogScale(Axis::Y, true);
    QCPAxis *y = view.customPlot()->yAxis;
    EXPECT_TRUE(view.isLogScale(Axis::Y));
    EXPECT_EQ(y->scaleType(), QCPAxis::stLogarithmic);
    // The ticker has to change with the scale; a linear ticker would place its ticks badly over
    // several decades.
    EXPECT_NE(qSharedPointerDynamicCast<QCPAxisTickerLog>(y->ticker()), nullptr);
    EXPECT_EQ(view.range(Axis::Y), (GraphView::Range{0, 1})); // kept, though not showable
    EXPECT_GT(y->range().lower, 0.0);

    view.setLogScale(Axis::Y, false);
    EXPECT_EQ(y->scaleType(), QCPAxis::stLinear);
    EXPECT_EQ(qSharedPointerDynamicCast<QCPAxisTickerLog>(y->ticker()), nullptr);
    EXPECT_DOUBLE_EQ(y->range().lower, 0.0); // the kept range comes back
    EXPECT_DOUBLE_EQ(y->range().upper, 1.0);
    EXPECT_FALSE(view.isLogScale(Axis::X));
}

// Two points give the top edge of a window and the base value gives its bottom: here the corners
// are (20, 8) and (40, 8), filled down to 2.
TEST_F(GraphViewTest, LimitWindowIsARectangleFilledDownToItsBase)
{
    view.setRange(Axis::X, 0, 100);
    view.setRange(Axis::Y, 0, 10);
    ASSERT_TRUE(view.setPlotColor(3, 0x0000FF00));
    view.setPlotBaseValue(3, 2);
    const float xs[2] = {20, 40}, ys[2] = {8, 8};
    view.setPlotData(3, std::span<const float>(xs), std::span<const float>(ys));
    view.setPlotVisible(3, true);

    EXPECT_EQ(view.plotPointCount(3), 2);
    EXPECT_EQ(view.plotPoint(3, 1), QPointF(40, 8));
    EXPECT_EQ(view.plotBaseValue(3), 2.0);

    QImage img = render();
    const QColor green(0, 255, 0);
    EXPECT_EQ(img.pixelColor(pixel(30, 5)), green);   // inside
    EXPECT_EQ(img.pixelColor(pixel(30, 3)), green);   // just above the base
    EXPECT_NE(img.pixelColor(pixel(30, 1)), green);   // below the base
    EXPECT_NE(img.pixelColor(pixel(30, 9)), green);   // above the top
    EXPECT_NE(img.pixelColor(pixel(50, 5)), green);   // right of the window
    EXPECT_NE(img.pixelColor(pixel(10, 5)), green);   // left of it

    // A new base redraws the rectangle down to it; a hidden plot draws nothing.
    view.setPlotBaseValue(3, 0);
    img = render();
    EXPECT_EQ(img.pixelColor(pixel(30, 1)), green);
    view.setPlotVisible(3, false);
    img = render();
    EXPECT_NE(img.pixelColor(pixel(30, 5)), green);
}

// With more than two points the fill follows the outline instead of forming a rectangle.
TEST_F(GraphViewTest, OtherFilledPlotsFillTheirOutlineDownToTheBase)
{
    view.setRange(Axis::X, 0, 100);
    view.setRange(Axis::Y, 0, 10);
    ASSERT_TRUE(view.setPlotColor(2, 0x0000FF00));
    view.setPlotBaseValue(2, 2);
    const double xs[3] = {20, 30, 40}, ys[3] = {8, 4, 8};
    view.setPlotData(2, std::span<const double>(xs), std::span<const double>(ys));
    view.setPlotVisible(2, true);
    const QImage img = render();
    const QColor green(0, 255, 0);
    EXPECT_EQ(img.pixelColor(pixel(30, 3)), green);
    // The outline falls from 8 at X = 20 to 4 at X = 30, so at 25 it stands at 6 and a point at 5
    // is inside.
    EXPECT_EQ(img.pixelColor(pixel(25, 5)), green);
    EXPECT_NE(img.pixelColor(pixel(30, 6)), green); // above the dip
    EXPECT_NE(img.pixelColor(pixel(30, 1)), green);
}

// Base 0 has no position on a log axis, so the fill must run to the bottom edge of the plot
// instead of vanishing.
TEST_F(GraphViewTest, WindowBelowALogAxisReachesItsBottom)
{
    view.setRange(Axis::X, 0, 100);
    view.setLogScale(Axis::Y, true);
    view.setRange(Axis::Y, 1e-3, 10);
    // Red is the lowest byte of a colour value, the reverse of the usual 0xRRGGBB order.
    ASSERT_TRUE(view.setPlotColor(1, 0x000000FF));
    const float xs[2] = {20, 40}, ys[2] = {1, 1};
    view.setPlotData(1, std::span<const float>(xs), std::span<const float>(ys)); // base 0
    view.setPlotVisible(1, true);
    const QImage img = render();
    const QColor red(255, 0, 0);
    // 2e-3 is just above the axis minimum of 1e-3, so red here means that the fill reaches the
    // bottom.
    EXPECT_EQ(img.pixelColor(pixel(30, 2e-3)), red);
    EXPECT_EQ(img.pixelColor(pixel(30, 0.5)), red);
    EXPECT_NE(img.pixelColor(pixel(30, 5)), red);
    // The two conversions must undo each other on the log axis as well; they keep fractions of a
    // pixel, which is why the tolerance can be so small.
    const QPointF px = view.coordsToPixel(30, 0.5);
    const QPointF back = view.pixelToCoords(px);
    EXPECT_NEAR(back.x(), 30, 1e-9);
    EXPECT_NEAR(back.y(), 0.5, 1e-9);
}

// Checks the placement codes by looking for ink in the rendered image, not by reading the
// alignment back.
TEST_F(GraphViewTest, LabelTextLiesOnTheSideItsPlacementSays)
{
    view.setRange(Axis::X, 0, 100);
    view.setRange(Axis::Y, 0, 10);
    // Dark pixels in a box beside the label's position, by quadrant.
    auto inked = [&](const QImage &img, int dx, int dy) {
        const QPoint p = pixel(50, 5);
        // Starts two pixels out so that the anchor point itself does not count. Pixel Y grows
        // downwards, so dy = +1 searches below the label's position.
        for (int y = 2; y < 9; ++y)
            for (int x = 2; x < 24; ++x)
                if (img.pixelColor(p.x() + dx * x, p.y() + dy * y).lightness() < 128)
                    return true;
        return false;
    };
    struct Case {
        int code;
        int dx, dy; // where the text is: +1 right/below, -1 left/above
    } cases[] = {{3, 1, 1}, {4, -1, 1}, {6, 1, -1}, {7, -1, -1}};
    view.setLabelText(15, "MMMMMMMM");
    view.setLabelPosition(15, 50, 5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        view.setLabelPlacement(15, c.code);
        const QImage img = render();
        EXPECT_TRUE(inked(img, c.dx, c.dy));
        // Only the diagonally opposite box must be empty: for code 3 the text is right and below,
        // so left and above is searched.
        EXPECT_FALSE(inked(img, -c.dx, -c.dy));
    }
    view.setLabelText(15, "");
    EXPECT_FALSE(inked(render(), 1, 1));
}

// A measured marker is tied to an index in the trace, and its X and Y are read from that point;
// these steps build on each other, so their order matters.
TEST_F(GraphViewTest, MeasuredMarkersSitOnTracePointsByIndex)
{
    setTrace(100);
    view.setMarkerPointIndex(3, 10);
    EXPECT_EQ(view.markerPointIndex(3), 10);
    EXPECT_EQ(view.markerX(3), 5.0);
    EXPECT_EQ(view.markerY(3), 100.0);
    auto *tracer = qobject_cast<QCPItemTracer *>(view.markerItem(3));
    EXPECT_EQ(tracer->position->coords(), QPointF(5, 100));

    // An index beyond the trace means its last point; no point (-1) leaves the marker.
    view.setMarkerPointIndex(3, 500);
    EXPECT_EQ(view.markerPointIndex(3), 99);
    view.setMarkerPointIndex(3, -1);
    EXPECT_EQ(view.markerPointIndex(3), 99);
    // The last of 100 points is index 99, at 99 * 0.5 = 49.5.
    EXPECT_EQ(view.markerX(3), 49.5);
    view.setMarkerPointIndex(5, -1); // never placed: still unplaced at X = 0
    EXPECT_EQ(view.markerX(5), 0.0);
    setTrace(100, 3.0);
    EXPECT_EQ(view.markerX(5), 0.0);

    // X goes to the nearest point: 7.3 lies nearer 7.5 (index 15) than 7.0 (14).
    view.setMarkerX(4, 7.3);
    EXPECT_EQ(view.markerPointIndex(4), 15);
    EXPECT_EQ(view.markerX(4), 7.5);
    view.setMarkerX(4, 7.25); // halfway: the lower point
    EXPECT_EQ(view.markerPointIndex(4), 14);
    // An X far beyond the trace ends on its last point.
    view.setMarkerX(4, 1e9);
    EXPECT_EQ(view.markerPointIndex(4), 99);

    // New trace data: a placed marker keeps its point index and follows its value.
    view.setMarkerPointIndex(4, 20);
    setTrace(100, 2.0);
    EXPECT_EQ(view.markerPointIndex(4), 20);
    // Point 20 now has the value 20 * 20 * 2 = 800.
    EXPECT_EQ(view.markerY(4), 800.0);
    setTrace(10); // shorter: onto the last point
    // Ten points end at index 9, where X is 4.5.
    EXPECT_EQ(view.markerPointIndex(4), 9);
    EXPECT_EQ(view.markerX(4), 4.5);
}

// X = 0 and index 0 serve as the sign of an unplaced marker, so the arrival of a trace must not
// change either.
TEST_F(GraphViewTest, UnplacedMarkersStayAtZeroWhenTheTraceArrives)
{
    // The plotting places markers whose X (spectrum) or index (time) is still 0.
    setTrace(100);
    for (int k = 1; k <= 10; ++k) {
        EXPECT_EQ(view.markerX(k), 0.0);
        EXPECT_EQ(view.markerPointIndex(k), 0);
    }
    // A point index set before the trace has points takes effect when it comes.
    GraphView fresh;
    // This view was never formatted by the test: its markers must be usable straight after
    // construction. With no trace yet, the index is remembered and X stays 0.
    fresh.setMarkerPointIndex(1, 30);
    EXPECT_EQ(fresh.markerX(1), 0.0);
    std::vector<float> x(50), y(50);
    for (int i = 0; i < 50; ++i) {
        x[std::size_t(i)] = float(i);
        // Negative values keep X and Y apart, so a marker that mixed them up would show at 30
        // instead of -30.
        y[std::size_t(i)] = float(-i);
    }
    fresh.setPlotData(GraphView::TracePlot, std::span<const float>(x), std::span<const float>(y));
    EXPECT_EQ(fresh.markerPointIndex(1), 30);
    EXPECT_EQ(fresh.markerX(1), 30.0);
    EXPECT_EQ(fresh.markerY(1), -30.0);
}

// Unlike the measured markers, these keep the exact X they are given: 7.3 is not moved to the
// trace point at 7.5.
TEST_F(GraphViewTest, RangeMarkersAreFreeVerticalLines)
{
    setTrace(100);
    view.setRange(Axis::Y, 0, 10);
    view.setMarkerPosition(11, 7.3, 10);
    view.setMarkerPosition(21, 12.1, 10);
    view.setMarkerPointIndex(11, 5); // no point index for a range marker
    EXPECT_EQ(view.markerX(11), 7.3);
    EXPECT_EQ(view.markerY(11), 10.0);
    EXPECT_EQ(view.markerX(21), 12.1);
    auto *line = qobject_cast<QCPItemLine *>(view.markerItem(11));
    ASSERT_NE(line, nullptr);
    // Both ends share one X, which makes the line vertical.
    EXPECT_EQ(line->start->coords().x(), 7.3);
    EXPECT_EQ(line->end->coords().x(), 7.3);
    // Top to bottom of the plot area, on a log axis as well.
    view.setLogScale(Axis::Y, true);
    // The ends are tied to the plot area and not to a Y value, and their pixel positions are only
    // settled after a replot has laid out the axes.
    view.replot();
    const QRect rect = view.customPlot()->axisRect()->rect();
    EXPECT_NEAR(line->start->pixelPosition().y(), rect.top(), 1);
    EXPECT_NEAR(line->end->pixelPosition().y(), rect.bottom(), 1);
    view.setMarkerVisible(11, false);
    EXPECT_FALSE(view.markerVisible(11));
    EXPECT_FALSE(line->visible());
}

TEST_F(GraphViewTest, LabelsKeepTextPositionAndPlacement)
{
    view.setLabelText(12, "FAIL 1.2");
    view.setLabelPosition(12, 2500, 1.0);
    // Code 5 is kept as given and also turned into the alignment checked below: centred, with the
    // top of the text at the position.
    view.setLabelPlacement(12, 5);
    EXPECT_EQ(view.labelText(12), "FAIL 1.2");
    EXPECT_EQ(view.labelPosition(12), QPointF(2500, 1.0));
    EXPECT_EQ(view.labelPlacement(12), 5);
    QCPItemText *item = view.labelItem(12);
    EXPECT_TRUE(item->visible());
    EXPECT_EQ(item->text(), "FAIL 1.2");
    EXPECT_EQ(item->position->coords(), QPointF(2500, 1.0));
    EXPECT_EQ(item->positionAlignment(), Qt::AlignHCenter | Qt::AlignTop);

    // Hiding puts the label back into its freshly formatted state, so its text and position must
    // be set again before it can be seen.
    view.hideLabel(12);
    EXPECT_EQ(view.labelText(12), "");
    EXPECT_EQ(view.labelPosition(12), QPointF(-1000, -1000));
    EXPECT_FALSE(item->visible());
}

// The alignment names the part of the text that touches the position. AlignLeft with AlignTop
// therefore puts the text to the right and below, which keeps a label near the left edge and the
// top inside the plot.
TEST(GraphViewPlacement, CodesDrawTowardsTheInside)
{
    struct Case {
        int code;
        Qt::Alignment alignment;
    } cases[] = {
        {3, Qt::AlignLeft | Qt::AlignTop},        // near the left edge and the top
        {4, Qt::AlignRight | Qt::AlignTop},       // near the right edge and the top
        {5, Qt::AlignHCenter | Qt::AlignTop},     // mid-width near the top
        {6, Qt::AlignLeft | Qt::AlignBottom},     // near the left edge
        {7, Qt::AlignRight | Qt::AlignBottom},    // near the right edge
        {8, Qt::AlignHCenter | Qt::AlignBottom},  // mid-width
        {0, Qt::AlignHCenter | Qt::AlignBottom},  // unknown: as 8
        {42, Qt::AlignHCenter | Qt::AlignBottom},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GraphView::placementAlignment(c.code), c.alignment) << c.code;
}

// Setters only record changes. The caller makes as many as it needs and then pays for one drawing,
// so a setter that replotted by itself would break this test.
TEST_F(GraphViewTest, DrawsOnlyOnExplicitReplot)
{
    int drawn = 0;
    // Connected after SetUp, so only drawings caused by the test itself are counted.
    QObject::connect(view.customPlot(), &QCustomPlot::afterReplot, [&] { ++drawn; });
    setTrace(1000);
    view.setRange(Axis::X, 0, 500);
    view.setRange(Axis::Y, 0, 1e6);
    view.setLogScale(Axis::Y, true);
    view.setMarkerPointIndex(1, 3);
    view.setPlotVisible(GraphView::TracePlot, true);
    view.setLabelText(1, "x");
    view.setPlotColor(21, 0x000000FF);
    EXPECT_EQ(drawn, 0);
    view.replot();
    EXPECT_EQ(drawn, 1);
    // The view's own count agrees, so SetUp's resizing and formatting left no replot in it.
    EXPECT_EQ(view.replotCount(), 1);
    view.replot();
    EXPECT_EQ(drawn, 2);
}

// Adaptive sampling lets QCPGraph merge points that fall on the same pixel column, which keeps
// long traces quick to draw. The setting belongs to QCPGraph, hence the cast.
TEST_F(GraphViewTest, LongTracesUseAdaptiveSampling)
{
    for (int i = GraphView::FirstTemplatePlot; i <= GraphView::TracePlot; ++i)
        EXPECT_TRUE(qobject_cast<QCPGraph *>(view.plottable(i))->adaptiveSampling()) << i;
}

// Sorting must move X and Y together: the first pair given, (3, 30), ends up at index 3.
TEST_F(GraphViewTest, UnsortedPointsAreOrderedByX)
{
    const double x[4] = {3, 1, 2, 0}, y[4] = {30, 10, 20, 0};
    view.setPlotData(12, std::span<const double>(x), std::span<const double>(y));
    ASSERT_EQ(view.plotPointCount(12), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(view.plotPoint(12, i), QPointF(i, i * 10));
    // An index past the last point gives a default QPointF, that is (0, 0), which looks the same
    // as a real point at the origin; compare with plotPointCount() to tell them apart.
    EXPECT_EQ(view.plotPoint(12, 4), QPointF());
}

} // namespace
