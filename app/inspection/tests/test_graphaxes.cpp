// Axis ranges, trace points, captions and window geometry of the two graphs.
#include "graphaxes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "default_windows.h"

namespace {

using namespace graphaxes;

TEST(GraphAxes, DerivesSpacingFromTheSetup)
{
    // The numbers trace as 20000 x 2.56 = 51200 samples per second, 51200 / 8192 = 6.25 between
    // lines, 8192 / 51200 = 0.16 for the record and 8192 / 2.56 = 3200 lines. The last line then
    // falls on 3200 x 6.25 = 20000, the span itself.
    const AcqDerived d = deriveAcq(20000, 8192);
    EXPECT_DOUBLE_EQ(d.sampleRate, 51200);
    EXPECT_DOUBLE_EQ(d.lineSpacing, 6.25);
    EXPECT_DOUBLE_EQ(d.samplePeriod, 1 / 51200.0);
    EXPECT_DOUBLE_EQ(d.recordLength, 0.16);
    EXPECT_EQ(d.lineCount, 3200);
    EXPECT_EQ(lineCount(65536), 25600);
    EXPECT_EQ(lineCount(32), 12); // 12.5: halves to even
    EXPECT_EQ(lineCount(96), 38); // 37.5
    EXPECT_EQ(lineCount(100), 39);
    const AcqDerived empty = deriveAcq(0, 0); // no division by zero
    EXPECT_EQ(empty.lineSpacing, 0);
    EXPECT_EQ(empty.recordLength, 0);

    // The cutoff is turned into the nearest line number: 20 / 6.25 = 3.2 gives 3.
    EXPECT_EQ(highPassLine(20, 6.25), 3);
    EXPECT_EQ(highPassLine(0, 6.25), 0);
    EXPECT_EQ(highPassLine(20, 0), 0);
    EXPECT_EQ(highPassLine(18.75 + 3.125, 6.25), 4); // 3.5: halves to even
    // The quotient would be 1e60, far outside an int, so the result is capped at 2 to the 30th.
    EXPECT_EQ(highPassLine(1e30, 1e-30), 1 << 30);    // no overflow
}

TEST(GraphAxes, SpectrumPointsStartAtTheHighPassLine)
{
    // Line i is stored at index i - 1. The array is much longer than the 10 lines asked for, so
    // the size check below shows that the count argument decides how many points come out.
    std::vector<float> lines(32768, 0.0f);
    for (int i = 1; i <= 10; ++i)
        lines[std::size_t(i - 1)] = float(i);
    std::vector<float> x, y;
    Extremes e{-1, 1}; // as the plotting starts them: -MaxY, +MaxY
    spectrumPoints(lines, 10, 6.25, 3, Range{0, 50}, x, y, e);
    ASSERT_EQ(x.size(), 10u);
    EXPECT_EQ(x[0], 18.75f); // lines 1 and 2 on line 3's point
    EXPECT_EQ(y[0], 3.0f);
    EXPECT_EQ(x[1], 18.75f);
    EXPECT_EQ(x[2], 18.75f);
    EXPECT_EQ(x[3], 25.0f);
    EXPECT_EQ(y[9], 10.0f);
    // Only lines inside the X range count: 62.5 (line 10) lies beyond 50.
    EXPECT_EQ(e.maxY, 8.0);
    EXPECT_EQ(e.minY, 1.0); // the start value, as nothing smaller was plotted

    // A line that is not a number widens nothing; with no line spacing every line sits at 0.
    lines[4] = NAN;
    lines[5] = 50;
    Extremes flat{0, 0};
    spectrumPoints(lines, 10, 0.0, 0, Range{0, 0}, x, y, flat);
    EXPECT_EQ(flat.maxY, 50.0);
    EXPECT_EQ(flat.minY, 0.0);
    Extremes visible{0, 0};
    spectrumPoints(lines, 10, 6.25, 0, Range{30, 32}, x, y, visible); // line 5 (31.25) only: NaN
    EXPECT_EQ(visible.maxY, 0.0);
    spectrumPoints(lines, 10, 6.25, 0, Range{31.25, 37.5}, x, y, visible); // lines 5 and 6, ends included
    EXPECT_EQ(visible.maxY, 50.0);

    // A high-pass line beyond the lines plotted and beyond the array reads nothing outside it.
    spectrumPoints(std::span<const float>(lines.data(), 8), 10, 6.25, 40000, Range{0, 1e9}, x, y, e);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(x[i], float(40000 * 6.25));
        EXPECT_EQ(y[i], 0.0f);
    }
}

TEST(GraphAxes, TimePointsStartOneSampleIn)
{
    const std::vector<float> rec = {0.5f, -0.5f, 0.8f, 0.1f};
    std::vector<float> x, y;
    Extremes e;
    // Sample k, counted from 1, is plotted at k x 0.25, so the first point is at 0.25 and the
    // fourth at 1.0, the full record length.
    timePoints(rec, 4, 0.25, x, y, e);
    EXPECT_EQ(x, (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
    EXPECT_EQ(y, rec);
    EXPECT_EQ(e.maxY, 0.8f);
    EXPECT_EQ(e.minY, -0.5f);
    Extremes positive;
    timePoints(std::vector<float>{0.2f, 0.4f}, 3, 1.0, x, y, positive); // short record: zeros
    EXPECT_EQ(y.back(), 0.0f);
    EXPECT_EQ(positive.minY, 0.0); // the extremes always include 0
}

TEST(GraphAxes, PlacesNewMarkersAtTheSearchRangeCentre)
{
    LimitWindow w;
    w.xRangeLow = 0.01f;
    w.xRangeHigh = 0.03f;
    EXPECT_EQ(timeMarkerIndex(w, 20000), 1023); // 51200 x 0.02 = 1024, 0-based
    w.xRangeLow = 1000;
    w.xRangeHigh = 4000;
    EXPECT_EQ(spectrumMarkerX(w), 2500.0f);
}

// One row for spectrumXRange. The selected number counts from 1, so 5 means w[4], and 0 means no
// selection.
struct XCase {
    const char *name;
    int selected;
    bool autoX;
    Range spectrum;
};

TEST(GraphAxes, SpectrumXRange)
{
    ChannelWindows w = defaultWindows();
    w[4] = LimitWindow{1, 0, 0, 1000, 3000, 1500, 2500, 0, 1}; // window 5: 1000..3000, disabled
    w[5] = LimitWindow{0, 1, 0, 0.01f, 0.03f, 0.015f, 0.02f, 0, 1}; // window 6: a time window
    w[6] = LimitWindow{1, 1, 0, 19900, 20500, 20000, 20100, 0, 1}; // window 7: beyond the span
    // Window 5 is 2000 wide, so 2 % adds 40 on both sides. Window 7 is 600 wide and becomes
    // 19888..20512, cut at 20000. Autoscale spans 1000..20500, whose 2 % is 390, giving 610 at the
    // bottom and the span's 20000 at the top; the disabled window 5 and the time window 6 have no
    // part in it.
    const XCase cases[] = {
        {"full span", 0, false, {0, 20000}},
        {"selected window, 2 % margin", 5, false, {960, 3040}},
        {"selected time window", 6, false, {0, 20000}},
        {"selected window kept inside the span", 7, false, {19888, 20000}},
        {"autoscale over enabled frequency windows", 0, true, {1000 - 0.02f * 19500, 20000}},
        {"selection wins over autoscale", 5, true, {960, 3040}},
    };
    for (const XCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Range r = spectrumXRange(w, 20000, c.selected, c.autoX);
        EXPECT_FLOAT_EQ(float(r.minimum), float(c.spectrum.minimum));
        EXPECT_FLOAT_EQ(float(r.maximum), float(c.spectrum.maximum));
    }
    // Autoscale without any enabled frequency window falls back to the full span.
    ChannelWindows none{};
    // Value initialisation leaves every window disabled, so autoscale has nothing to work from.
    EXPECT_EQ(spectrumXRange(none, 20000, 0, true), (Range{0, 20000}));
    // A selection that collapses to nothing inside the span does the same.
    w[7] = LimitWindow{1, 1, 0, 25000, 30000, 26000, 27000, 0, 1};
    EXPECT_EQ(spectrumXRange(w, 20000, 8, false), (Range{0, 20000}));
}

TEST(GraphAxes, TimeXRange)
{
    ChannelWindows w = defaultWindows();
    w[5] = LimitWindow{0, 1, 0, 0.01f, 0.03f, 0.015f, 0.02f, 0, 1};
    w[6] = LimitWindow{0, 1, 0, 0.05f, 0.05f, 0, 0, 0, 1}; // zero width, kept
    w[7] = LimitWindow{0, 1, 0, 0.09f, 0.02f, 0, 0, 0, 1}; // reversed, kept
    // 0.16 is the record length 8192 / 51200. It is written as a float because the range is
    // compared exactly.
    EXPECT_EQ(timeXRange(w, 20000, 8192, 0), (Range{0, 0.16f}));
    EXPECT_EQ(timeXRange(w, 20000, 8192, 1), (Range{0, 0.16f})); // a frequency window
    // A selected time window is taken exactly as it stands, without the 2 % margin that the
    // spectrum adds.
    EXPECT_EQ(timeXRange(w, 20000, 8192, 6), (Range{0.01f, 0.03f}));
    EXPECT_EQ(timeXRange(w, 20000, 8192, 7), (Range{0.05f, 0.05f}));
    EXPECT_EQ(timeXRange(w, 20000, 8192, 8), (Range{0.09f, 0.02f}));
    // A negative selection is treated like no selection.
    EXPECT_EQ(timeXRange(w, 20000, 8192, -1), (Range{0, 0.16f}));
}

struct YCase {
    const char *name;
    YRangeInput in;
    Range time;
    Range spectrum;
};

TEST(GraphAxes, YRanges)
{
    const ChannelWindows w = defaultWindows();
    YRangeInput base;
    base.maxY = 1.0;
    base.minY = 0.0;
    base.dbReference = 2e-5;
    // Each case starts from a fresh copy of base, so a change made for one row cannot reach the
    // next.
    auto with = [&](auto change) {
        YRangeInput in = base;
        change(in);
        return in;
    };
    // 20 x log10(50000) is about 93.98, the dB value of the top 1.0 over the reference 2e-5.
    const double db1 = 20 * std::log10(1.0 / 2e-5);
    const YCase cases[] = {
        {"display range", base, {-1, 1}, {0, 1}},
        {"dB: top converted, a bottom <= 0 kept", with([](YRangeInput &i) { i.yScale = 1; }), {-1, 1}, {0, db1}},
        {"dB: both converted",
         with([](YRangeInput &i) {
             i.yScale = 1;
             i.minY = 2e-5;
         }),
         {-1, 1},
         {0, db1}},
        {"log: bottom 0 becomes 1e-9", with([](YRangeInput &i) { i.logScaleY = true; }), {-1, 1}, {1e-9f, 1}},
        {"log: top <= 0 becomes 1",
         with([](YRangeInput &i) {
             i.logScaleY = true;
             // The time range is built as -maxY..maxY, so a negative top comes out reversed as
             // 2..-2. The spectrum has no use for -3..-2 on a log axis and gets 1e-9..1 instead.
             i.maxY = -2;
             i.minY = -3;
         }),
         {2, -2},
         {1e-9f, 1}},
        {"autoscale: time margin 10 %, spectrum over enabled windows 5 %",
         with([](YRangeInput &i) {
             i.autoScaleY = true;
             // Extremes are written with the maximum first. The time range is 0.8 and -0.5 each
             // times 1.1; for the spectrum the enabled windows' top of 1 beats 0.6, so the result
             // is 1 x 1.05.
             i.time = {0.8, -0.5};
             i.spectrum = {0.6, 0.1};
         }),
         {-0.55f, 0.88f},
         {0, 1.05f}},
        {"autoscale: all-positive record keeps 0",
         with([](YRangeInput &i) {
             i.autoScaleY = true;
             i.time = {0.8, 0};
             i.spectrum = {2.0, -0.2};
         }),
         {0, 0.88f},
         {-0.21f, 2.1f}},
        {"autoscale: selected window only",
         with([](YRangeInput &i) {
             i.autoScaleY = true;
             // The selected window has a top of 0, so the trace's 0.5 wins and gives 0.5 x 1.05 =
             // 0.525; the enabled windows' top of 1 is ignored.
             i.spectrum = {0.5, 0.2};
             i.selectedLimit = 9; // disabled, all zero: still taken
         }),
         {0, 0},
         {0, 0.525f}},
    };
    for (const YCase &c : cases) {
        SCOPED_TRACE(c.name);
        const YRanges r = yAxisRanges(c.in, w);
        EXPECT_FLOAT_EQ(float(r.time.minimum), float(c.time.minimum));
        EXPECT_FLOAT_EQ(float(r.time.maximum), float(c.time.maximum));
        EXPECT_FLOAT_EQ(float(r.spectrum.minimum), float(c.spectrum.minimum));
        EXPECT_FLOAT_EQ(float(r.spectrum.maximum), float(c.spectrum.maximum));
        // Ranges reach the graph as single floats.
        EXPECT_EQ(r.spectrum.maximum, double(float(r.spectrum.maximum)));
    }
}

TEST(GraphAxes, YCaptions)
{
    // The first argument picks the scale and the second the ratio form. The text "dB" needs scale
    // 1 together with "R"; scale 2 leaves the old caption in place.
    EXPECT_EQ(spectrumYCaption(1, 0, "R", "Pa", "lbf", "old"), "dB");
    EXPECT_EQ(spectrumYCaption(1, 0, "U", "Pa", "lbf", "old"), "Pa");
    EXPECT_EQ(spectrumYCaption(0, 1, "R", "Pa", "lbf", "old"), "Pa / lbf");
    EXPECT_EQ(spectrumYCaption(0, 0, "R", "Pa", "lbf", "old"), "Pa");
    EXPECT_EQ(spectrumYCaption(2, 0, "R", "Pa", "lbf", "old"), "old");
    EXPECT_EQ(timeYCaption("Pa"), "Pa");
}

TEST(GraphAxes, WindowGeometryAndVisibility)
{
    // The values are axis kind 1, enabled, then the outer range 1000..4000, the limit 2200..2800,
    // the base 0 and the top 1. The drawing is on the graph only when the axis kind passed in
    // matches the window's own.
    const LimitWindow w{1, 1, 0, 1000, 4000, 2200, 2800, 0, 1};
    WindowDrawing d = windowDrawing(w, 1, false, 0.5);
    EXPECT_TRUE(d.enabled);
    EXPECT_TRUE(d.onGraph);
    EXPECT_EQ(d.base, 0.0);
    EXPECT_EQ(d.xLeft, 2200);
    EXPECT_EQ(d.xRight, 2800);
    EXPECT_EQ(d.top, 1);
    EXPECT_EQ(d.rangeLow, 1000);
    EXPECT_EQ(d.rangeHigh, 4000);
    EXPECT_EQ(d.labelX, 2500);
    EXPECT_FALSE(windowDrawing(w, 0, false, 0).onGraph);
    EXPECT_EQ(windowDrawing(w, 1, true, 1e-9).base, 1e-9); // log axis: base 0 -> axis minimum
    // A base above zero can be drawn on a log axis, so it is kept and not moved to the axis
    // minimum.
    const LimitWindow raised{1, 1, 0, 1000, 4000, 2200, 2800, 0.25f, 1};
    EXPECT_EQ(windowDrawing(raised, 1, true, 1e-9).base, 0.25);

    struct Case {
        qint16 xAxis, enabled;
        bool spectrum, inspection, ranges;
        WindowVisibility v;
    } cases[] = {
        {1, 1, true, true, true, {true, true, true}},
        {1, 1, false, true, true, {false, false, false}},
        {0, 1, true, true, true, {false, false, false}},
        {0, 1, false, true, false, {true, true, false}},
        {2, 1, false, true, true, {true, true, true}}, // any kind but 1 belongs to the time graph
        {1, 1, true, false, true, {true, false, true}}, // investigation: no measured marker
        {1, 0, true, true, true, {false, false, false}},
    };
    // Only the axis kind and the enabled flag vary between rows; the geometry stays that of w, as
    // visibility does not depend on it here.
    for (const Case &c : cases) {
        LimitWindow x = w;
        x.xAxis = c.xAxis;
        x.enabled = c.enabled;
        const WindowVisibility v = windowVisibility(x, c.spectrum, c.inspection, c.ranges);
        EXPECT_EQ(v.plot, c.v.plot);
        EXPECT_EQ(v.marker, c.v.marker);
        EXPECT_EQ(v.rangeMarkers, c.v.rangeMarkers);
    }
}

} // namespace
