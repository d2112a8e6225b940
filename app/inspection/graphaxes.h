#pragma once
// The number side of the two graphs: line and sample spacing, the points handed
// to the data trace, X and Y axis ranges, Y captions and the geometry of the
// limit windows. Plain values in, plain values out, so the main window can feed
// them from the project records and the tests from tables.
#include <QString>
#include <QtGlobal>

#include <array>
#include <span>
#include <vector>

namespace graphaxes {

// An axis range as handed to the graph (minimum may equal or exceed maximum).
struct Range {
    double minimum = 0;
    double maximum = 0;
    bool operator==(const Range &) const = default;
};

// One limit window k of the displayed channel, from the limit set and the preferences.
struct LimitWindow {
    qint16 xAxis = 1;     // 1 frequency window (spectrum graph), 0 time window (time graph)
    qint16 enabled = 0;   // LimitEnabled: 1 = drawn
    qint16 limitType = 0; // 0 pass window, 1 fail window
    float xRangeLow = 0;  // search range
    float xRangeHigh = 0;
    float xLimitLow = 0; // position limits: left and right edge
    float xLimitHigh = 0;
    float yLimitLow = 0; // amplitude limits: base and top
    float yLimitHigh = 0;
};
inline constexpr int WindowCount = 10;
// Window k (1..10) at index k - 1.
using ChannelWindows = std::array<LimitWindow, WindowCount>;

// Nearest whole number, halves to even; saturates beyond the 64-bit range, NaN gives 0.
qint64 roundHalfEven(double v);

// ---- quantities derived from the acquisition set-up ---------------------------------------
struct AcqDerived {
    double sampleRate = 0;   // analysis frequency x 2.56
    double lineSpacing = 0;  // dF, Hz
    double samplePeriod = 0; // dt, s
    double recordLength = 0; // s
    int lineCount = 0;       // block size / 2.56, nearest
};
AcqDerived deriveAcq(double analysisFreq, qint32 blockSize);
int lineCount(qint32 blockSize);
// The display high-pass line: hpfFreq / dF to the nearest line, 0 when dF <= 0.
int highPassLine(double hpfFreq, double lineSpacing);

// ---- points of the data trace ------------------------------------------------------------
// Running extremes of the plotted values (SpecMaxY/SpecMinY, TimeMaxY/TimeMinY).
struct Extremes {
    double maxY = 0;
    double minY = 0;
};

// The spectrum trace: for line i = 1..n (spectrum[i - 1] is line i), X = i x dF and the
// line's value; lines below the high-pass line hp are drawn on hp's point. Lines from hp
// on whose X lies inside visibleX (ends included) widen the extremes. A line beyond the
// given spectrum reads as 0, so no line outside the array is ever read.
void spectrumPoints(std::span<const float> spectrum, int n, double lineSpacing, int hp, Range visibleX,
                    std::vector<float> &x, std::vector<float> &y, Extremes &extremes);
// The time trace: sample i = 1..blockSize at i x dt (the first sample at dt), every value
// widening the extremes. Samples beyond the given record read as 0.
void timePoints(std::span<const float> record, int blockSize, double samplePeriod, std::vector<float> &x,
                std::vector<float> &y, Extremes &extremes);

// Where the plotting puts a measured-point marker that was not placed yet: the centre of
// the search range on the spectrum (as X), the sample at that centre on the time record
// (as a point index, 0-based).
float spectrumMarkerX(const LimitWindow &w);
int timeMarkerIndex(const LimitWindow &w, double analysisFreq);

// ---- axis ranges -------------------------------------------------------------------------
// Spectrum X: the full span 0..analysisFreq, the selected frequency window's search range,
// or with autoScaleX the span of all enabled frequency windows, with a 2 % margin and kept
// inside the full span. selectedLimit 0 = none. Computed in single floats.
Range spectrumXRange(const ChannelWindows &w, double analysisFreq, int selectedLimit, bool autoScaleX);
// Time X: the whole record, or exactly a selected time window's search range.
Range timeXRange(const ChannelWindows &w, double analysisFreq, qint32 blockSize, int selectedLimit);

struct YRangeInput {
    bool autoScaleY = false;
    bool logScaleY = false;
    double maxY = 0; // the channel's display range
    double minY = 0;
    qint16 yScale = 0; // 1 = dB
    double dbReference = 0;
    Extremes spectrum; // plotted extremes
    Extremes time;
    int selectedLimit = 0;
};
struct YRanges {
    Range time;
    Range spectrum;
};
// 20 log10(v / reference) on a dB scale for v > 0, else v.
double dbValue(double v, qint16 yScale, double dbReference);
YRanges yAxisRanges(const YRangeInput &in, const ChannelWindows &w);

// Y captions. currentCaption is kept for a Y scale other than 0 and 1.
QString spectrumYCaption(qint16 yScale, qint16 calculation, const QString &chanType, const QString &units,
                         const QString &triggerUnits, const QString &currentCaption);
inline QString timeYCaption(const QString &units)
{
    return units;
}

// ---- limit windows -----------------------------------------------------------------------
// How window k is drawn on a graph: a filled plot of two points (xLeft, top), (xRight, top)
// down to base, the range markers at the search-range edges, the window label at the
// window's centre. On a log Y axis a base <= 0 becomes the axis minimum.
struct WindowDrawing {
    bool enabled = false;
    bool onGraph = false; // the window's kind is the graph's
    double base = 0;
    float xLeft = 0;
    float xRight = 0;
    float top = 0;
    float rangeLow = 0;
    float rangeHigh = 0;
    float labelX = 0;
};
// kind: 1 spectrum graph, 0 time graph.
WindowDrawing windowDrawing(const LimitWindow &w, int kind, bool yLog, double yAxisMinimum);

// Which items of window k are shown on a graph after the windows are drawn.
struct WindowVisibility {
    bool plot = false;
    bool marker = false;      // the measured-point marker
    bool rangeMarkers = false; // both search-range edges
};
WindowVisibility windowVisibility(const LimitWindow &w, bool spectrumGraph, bool inspectionView, bool showRanges);

} // namespace graphaxes
