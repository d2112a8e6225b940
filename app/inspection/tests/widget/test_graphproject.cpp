// The graphs fed from the default project: ranges, windows, plot arrays and trace points.
#include "graphdraw.h"
#include "graphproject.h"
#include "graphview.h"

#include "appstate.h"
#include "mainwindow_fake.h"
#include "startup.h"

#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <memory>

namespace {

using graphaxes::Range;
using Axis = GraphView::Axis;

// Each test gets its own fixture object, so it starts from a freshly filled AppState and may
// change the project without affecting the others.
class DefaultProject : public ::testing::Test
{
protected:
    std::unique_ptr<AppState> s = std::make_unique<AppState>();
    MainWindowFake window;

    void SetUp() override
    {
        // The defaults must come first: the two channel choices below are set on top of what
        // SetAllDefaults leaves in the state.
        SetAllDefaults(*s, window);
        s->DisplayChannel = 2; // the default response channel
        s->TriggerChannel = 1;
    }
};

// Takes the default limit windows the whole way: read from the project, turned into axis ranges,
// then drawn and coloured on two views.
TEST_F(DefaultProject, SpectrumGraphRangesAndWindows)
{
    const TProject &p = s->Project;
    const graphaxes::ChannelWindows w = graphproject::channelWindows(p, 2);
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        // Windows are numbered from 1 but stored from index 0, hence k - 1.
        const graphaxes::LimitWindow &x = w[std::size_t(k - 1)];
        EXPECT_EQ(x.enabled, 1);
        EXPECT_EQ(x.xAxis, 1);
        EXPECT_EQ(x.limitType, 0);
        // The ranges join end to end: window 1 covers 1000 to 4000 and window 4 covers 10000 to
        // 13000.
        EXPECT_EQ(x.xRangeLow, float(1000 + 3000 * (k - 1)));
        EXPECT_EQ(x.xRangeHigh, float(1000 + 3000 * k));
    }
    for (int k = 6; k <= 10; ++k)
        EXPECT_EQ(w[std::size_t(k - 1)].enabled, 0) << k;

    EXPECT_EQ(graphaxes::spectrumXRange(w, p.Acq.AnalysisFreq, 0, false), (Range{0, 20000}));
    // The time axis ends at the block length in seconds: 8192 samples at 51200 per second give
    // 0.16.
    EXPECT_EQ(graphaxes::timeXRange(w, p.Acq.AnalysisFreq, p.Acq.BlockSize, 0), (Range{0, 0.16f}));
    const graphaxes::YRanges y =
        graphaxes::yAxisRanges(graphproject::yRangeInput(p, 2, false, false, {}, {}, 0), w);
    EXPECT_EQ(y.spectrum, (Range{0, 1}));
    EXPECT_EQ(y.time, (Range{-1, 1}));
    EXPECT_EQ(graphproject::spectrumYCaption(*s, "x"), "Pa");
    EXPECT_EQ(graphproject::timeYCaption(*s), "Pa");

    GraphView spectrum;
    GraphView time;
    spectrum.format("Hz");
    time.format("Seconds");
    spectrum.setRange(Axis::Y, y.spectrum.minimum, y.spectrum.maximum);
    time.setRange(Axis::Y, y.time.minimum, y.time.maximum);
    // The windows have xAxis 1, so drawing with 0 leaves plots 1 to 4 hidden on the time view,
    // while drawing with 1 shows them on the spectrum.
    graphdraw::drawLimitWindows(time, w, 0, {});
    graphdraw::drawLimitWindows(spectrum, w, 1, {});
    // The four position windows 2.2-2.8, 5.2-5.8, 8.2-8.8 and 11.2-11.8 kHz, 0 to 1.
    const double edges[4][2] = {{2200, 2800}, {5200, 5800}, {8200, 8800}, {11200, 11800}};
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(spectrum.plotVisible(k));
        EXPECT_EQ(spectrum.plotBaseValue(k), 0.0);
        // The drawn edges lie inside the xRange pair checked above: window 1 spans 1000 to 4000
        // there, but its rectangle runs from 2200 to 2800.
        EXPECT_NEAR(spectrum.plotPoint(k, 0).x(), edges[k - 1][0], 1e-3);
        EXPECT_NEAR(spectrum.plotPoint(k, 1).x(), edges[k - 1][1], 1e-3);
        EXPECT_EQ(spectrum.plotPoint(k, 0).y(), 1.0);
        EXPECT_FALSE(time.plotVisible(k));
    }
    for (GraphView *g : {&time, &spectrum}) {
        ASSERT_TRUE(graphdraw::applyPlotColors(*g, w, true, p.Colors.PassColor, p.Colors.FailColor,
                                               p.Colors.TraceColor));
        ASSERT_TRUE(graphdraw::applyMarkerColors(*g, p.Colors.TraceColor, p.Colors.RangeColor(1),
                                                 p.Colors.RangeColor(2)));
        ASSERT_TRUE(graphdraw::applyGraphColors(
            *g, graphdraw::GraphColors{quint32(p.Colors.GraphColor(1)), quint32(p.Colors.GraphColor(2)),
                                       quint32(p.Colors.GraphColor(3))}));
    }
    // Window plots are coloured through their brush and the trace, plot 21, through its pen.
    EXPECT_EQ(spectrum.plottable(1)->brush().color(), QColor(0, 255, 0));
    EXPECT_EQ(spectrum.plottable(21)->pen().color(), QColor(0, 0, 0));
}

// The arrays must be sized and their axes filled from the acquisition settings alone, with no
// measurement made.
TEST_F(DefaultProject, PlotArraysCarryTheAxesBeforeAnyPlot)
{
    graphproject::sizePlotArrays(*s);
    ASSERT_EQ(s->TimeAxis.size(), 8192u);
    // The spectrum has one line per 2.56 samples: 8192 / 2.56 = 3200.
    ASSERT_EQ(s->FreqAxis.size(), 3200u);
    EXPECT_EQ(s->TimeTrace.size(), 8192u);
    EXPECT_EQ(s->SpecTrace.size(), 3200u);
    // Both axes start one step above zero. The first time is 1/51200 s and the first frequency
    // 20000 / 3200 = 6.25 Hz, so the last entries land exactly on 0.16 s and 20000 Hz.
    EXPECT_FLOAT_EQ(s->TimeAxis.front(), float(1 / 51200.0));
    EXPECT_FLOAT_EQ(s->TimeAxis.back(), 0.16f);
    EXPECT_EQ(s->FreqAxis.front(), 6.25f);
    EXPECT_EQ(s->FreqAxis.back(), 20000.0f);
    EXPECT_EQ(s->SpecTrace.back(), 0.0f);

    // A block size beyond the measurement arrays is kept within them.
    s->Project.Acq.BlockSize = 1 << 20;
    graphproject::sizePlotArrays(*s);
    // 1 << 20 asks for 1048576 samples but is held to 65536, and the spectrum follows the held
    // size: 65536 / 2.56 = 25600.
    EXPECT_EQ(s->TimeAxis.size(), 65536u);
    EXPECT_EQ(s->FreqAxis.size(), 25600u);
    s->Project.Acq.BlockSize = -5;
    graphproject::sizePlotArrays(*s);
    EXPECT_TRUE(s->TimeAxis.empty());
}

TEST_F(DefaultProject, TracePointsOfTheDisplayChannel)
{
    for (int i = 1; i <= 32768; ++i)
        s->Spectrum(i, 2) = float(i % 100) / 100;
    // Starts with a maximum above the data, so the 0.99 expected below shows that the call
    // replaces the old extremes and does not merge with them.
    graphaxes::Extremes e{-1, 1};
    std::vector<float> x, y;
    graphproject::spectrumPlotPoints(*s, Range{0, 20000}, x, y, e);
    ASSERT_EQ(x.size(), 3200u);
    EXPECT_EQ(x[0], 18.75f); // 20 Hz high-pass: lines 1 and 2 on line 3
    EXPECT_EQ(y[0], 0.03f);
    EXPECT_EQ(x[3], 25.0f);
    // The same points are also kept in the state.
    EXPECT_EQ(s->FreqAxis, x);
    EXPECT_EQ(s->SpecTrace, y);
    EXPECT_FLOAT_EQ(float(e.maxY), 0.99f);

    for (int i = 1; i <= 8192; ++i)
        s->TimeData(i, 2) = i == 100 ? -0.7f : 0.25f;
    graphproject::timePlotPoints(*s, x, y, e);
    ASSERT_EQ(x.size(), 8192u);
    // The float is widened for the comparison because the double -0.7 is a slightly different
    // number.
    EXPECT_EQ(e.minY, double(-0.7f));
    EXPECT_EQ(e.maxY, 0.25);
    // Sample 100, counted from 1, is stored at index 99.
    EXPECT_EQ(s->TimeTrace[99], -0.7f);

    // No response channel: nothing plotted, the arrays the reports read are left alone.
    graphproject::sizePlotArrays(*s);
    // The arrays were just sized again, so the 20000 Hz expected below can only remain if the two
    // plot calls do not touch them.
    s->DisplayChannel = 0;
    graphproject::spectrumPlotPoints(*s, Range{0, 20000}, x, y, e);
    graphproject::timePlotPoints(*s, x, y, e);
    EXPECT_TRUE(x.empty());
    EXPECT_EQ(s->FreqAxis.back(), 20000.0f);
    // The extremes are reset even though nothing is plotted; the previous maximum was 0.25.
    EXPECT_EQ(e.maxY, 0.0);
    EXPECT_EQ(graphproject::channelWindows(s->Project, 0)[0].enabled, 0);
}

TEST(GraphProject, RefusedColourBecomesError380)
{
    // A colour value uses the low 24 bits. 0x12345678 has its top byte set and becomes an error
    // carrying the caller's name as source, while 0x00FF00 gives none.
    const OrvoError e = graphproject::colorError(colors::toQColor(0x12345678), "initBackGroundColors");
    EXPECT_EQ(e.number, 380);
    EXPECT_EQ(e.source, "initBackGroundColors");
    EXPECT_EQ(e.description, "Invalid property value");
    EXPECT_FALSE(graphproject::colorError(colors::toQColor(0x00FF00), "x").isError());
}

} // namespace
