/*
 * Works out what the two graphs draw: the points of the spectrum and time curves, the axis ranges,
 * the Y caption, and the place and visibility of limit windows. The functions keep no state
 * between calls; everything comes in through arguments. The point builders also widen an Extremes
 * object owned by the caller, and yAxisRanges turns such extremes into axis ranges when
 * autoscaling. Line and sample numbers count from 1 here, while the vectors behind them count from
 * 0. The sample rate is taken as 2.56 times the analysis frequency throughout.
 */
#include "graphaxes.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>

namespace graphaxes {
namespace {

// Limits are numbered from 1, so 0 and numbers past WindowCount give null, which callers must
// test.
const LimitWindow *window(const ChannelWindows &w, int k)
{
    return k >= 1 && k <= WindowCount ? &w[std::size_t(k - 1)] : nullptr;
}

// The graph takes its ranges as single floats.
double asSingle(double v)
{
    return double(float(v));
}

} // namespace

// Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. NaN gives 0.
qint64 roundHalfEven(double v)
{
    // rint rounds halves to even in the default rounding mode; say so rather than rely on it.
    const int mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::rint(v);
    std::fesetround(mode);
    // Saturate instead of overflowing the conversion.
    if (std::isnan(r))
        return 0;
    // The bound lies just below the qint64 maximum of about 9.223e18, so whatever passes both
    // tests converts without overflow. Infinities are caught here too.
    if (r >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (r <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    return qint64(r);
}

// A block of 1024 gives exactly 400 lines; 1000 gives 390.625, rounded to 391.
int lineCount(qint32 blockSize)
{
    return int(roundHalfEven(double(blockSize) / 2.56));
}

// A zero block size or frequency yields 0 in the quotients instead of an infinity. For 1000 Hz and
// 1024 samples the rate is 2560, the spacing 2.5 and the record length 0.4 s.
AcqDerived deriveAcq(double analysisFreq, qint32 blockSize)
{
    AcqDerived d;
    d.sampleRate = analysisFreq * 2.56;
    d.lineSpacing = blockSize != 0 ? d.sampleRate / double(blockSize) : 0.0;
    d.samplePeriod = d.sampleRate != 0 ? 1.0 / d.sampleRate : 0.0;
    d.recordLength = d.sampleRate != 0 ? double(blockSize) / d.sampleRate : 0.0;
    d.lineCount = lineCount(blockSize);
    return d;
}

int highPassLine(double hpfFreq, double lineSpacing)
{
    if (!(lineSpacing > 0))
        return 0;
    const double lines = hpfFreq / lineSpacing;
    if (!std::isfinite(lines))
        return 0;
    return int(std::clamp<qint64>(roundHalfEven(lines), -(1 << 30), 1 << 30));
}

void spectrumPoints(std::span<const float> spectrum, int n, double lineSpacing, int hp, Range visibleX,
                    std::vector<float> &x, std::vector<float> &y, Extremes &extremes)
{
    n = std::max(n, 0);
    x.resize(std::size_t(n));
    y.resize(std::size_t(n));
    const int stored = int(std::min<std::size_t>(spectrum.size(), std::size_t(1) << 30));
    auto line = [&](int i) -> float { return i >= 1 && i <= stored ? spectrum[std::size_t(i - 1)] : 0.0f; };
    // Lines below the high-pass line sit on its point.
    const int first = std::clamp(hp, 1, n + 1);
    const float hpX = float(hp * lineSpacing);
    const float hpY = line(hp);
    for (int i = 1; i < first; ++i) {
        x[std::size_t(i - 1)] = hpX;
        y[std::size_t(i - 1)] = hpY;
    }
    // From the high-pass line on: the lines themselves; past the stored lines, 0.
    const int last = std::min(n, stored);
    for (int i = first; i <= n; ++i)
        x[std::size_t(i - 1)] = float(i * lineSpacing);
    // When the high-pass line lies beyond the stored lines, last is below first and the copy range
    // would run backwards, hence the test.
    if (last >= first)
        std::copy(spectrum.begin() + (first - 1), spectrum.begin() + last, y.begin() + (first - 1));
    if (n > std::max(first - 1, last))
        std::fill(y.begin() + std::max(first - 1, last), y.begin() + n, 0.0f);
    // Extremes over the plotted lines whose X lies in the visible range (ends included).
    // X grows with the line, so the visible lines are one run of them.
    int lo = first;
    int hi = n + 1; // one past
    if (lineSpacing > 0) {
        const auto begin = x.begin() + (first - 1);
        const auto end = x.begin() + n;
        lo = first + int(std::lower_bound(begin, end, visibleX.minimum,
                                          [](float v, double m) { return double(v) < m; }) -
                         begin);
        hi = first + int(std::upper_bound(begin, end, visibleX.maximum,
                                          [](double m, float v) { return m < double(v); }) -
                         begin);
    }
    float maxY = -std::numeric_limits<float>::infinity();
    float minY = std::numeric_limits<float>::infinity();
    bool any = false;
    const float *py = y.data();
    const float *px = x.data();
    for (int i = lo; i < hi; ++i) {
        const float v = py[i - 1];
        if (lineSpacing > 0 || (px[i - 1] >= visibleX.minimum && px[i - 1] <= visibleX.maximum)) {
            // A NaN fails both comparisons and so leaves the extremes as they were.
            maxY = v > maxY ? v : maxY;
            minY = v < minY ? v : minY;
            any = true;
        }
    }
    if (any) {
        extremes.maxY = std::max(extremes.maxY, double(maxY));
        extremes.minY = std::min(extremes.minY, double(minY));
    }
}

// The whole block counts towards the extremes, including the zeros that stand in for samples past
// the end of the record. Sample 1 is placed at one sample period, not at 0.
void timePoints(std::span<const float> record, int blockSize, double samplePeriod, std::vector<float> &x,
                std::vector<float> &y, Extremes &extremes)
{
    blockSize = std::max(blockSize, 0);
    x.resize(std::size_t(blockSize));
    y.resize(std::size_t(blockSize));
    const int stored = int(std::min<std::size_t>(record.size(), std::size_t(1) << 30));
    double maxY = extremes.maxY;
    double minY = extremes.minY;
    for (int i = 1; i <= blockSize; ++i) {
        const float py = i <= stored ? record[std::size_t(i - 1)] : 0.0f;
        x[std::size_t(i - 1)] = float(i * samplePeriod);
        y[std::size_t(i - 1)] = py;
        maxY = std::max(maxY, double(py));
        minY = std::min(minY, double(py));
    }
    extremes.maxY = maxY;
    extremes.minY = minY;
}

float spectrumMarkerX(const LimitWindow &w)
{
    return (w.xRangeLow + w.xRangeHigh) / 2;
}

// Returns an index from 0, hence the final - 1: a centre of 0.2 s at 1000 Hz is sample 512, index
// 511. The result is not limited to the record, and a centre of 0 gives -1.
int timeMarkerIndex(const LimitWindow &w, double analysisFreq)
{
    const double centre = (double(w.xRangeLow) + double(w.xRangeHigh)) / 2;
    return int(roundHalfEven(analysisFreq * 2.56 * centre)) - 1;
}

// A selected limit takes precedence over autoscaling, and with neither the full span from 0 to the
// analysis frequency is used. A selected window of 100..200 gets a 2 % margin and becomes 98..202.
Range spectrumXRange(const ChannelWindows &w, double analysisFreq, int selectedLimit, bool autoScaleX)
{
    const float span = float(analysisFreq);
    float lo = 0;
    float hi = span;
    if (selectedLimit != 0) {
        const LimitWindow *sel = window(w, selectedLimit);
        if (sel && sel->xAxis == 1) {
            lo = sel->xRangeLow;
            hi = sel->xRangeHigh;
        }
    } else if (autoScaleX) {
        // Starting inverted lets the first matching window set both ends. If none matches, a span
        // of 1000 ends up as 980..20 after the margin, and the lo >= hi test below restores the
        // full span.
        lo = span;
        hi = 0;
        for (const LimitWindow &k : w) {
            if (k.enabled == 1 && k.xAxis == 1) {
                lo = std::min(lo, k.xRangeLow);
                hi = std::max(hi, k.xRangeHigh);
            }
        }
    }
    if (selectedLimit != 0 || autoScaleX) {
        const float margin = std::fabs(hi - lo) * 0.02f;
        lo -= margin;
        hi += margin;
    }
    if (lo < 0)
        lo = 0;
    if (hi > span)
        hi = span;
    if (lo >= hi) {
        lo = 0;
        hi = span;
    }
    return Range{lo, hi};
}

// Only a selected window on the time axis (xAxis 0) narrows the range, and it gets no margin;
// otherwise the whole record is shown.
Range timeXRange(const ChannelWindows &w, double analysisFreq, qint32 blockSize, int selectedLimit)
{
    const LimitWindow *sel = selectedLimit > 0 ? window(w, selectedLimit) : nullptr;
    if (sel && sel->xAxis == 0)
        return Range{sel->xRangeLow, sel->xRangeHigh};
    return Range{0.0, asSingle(deriveAcq(analysisFreq, blockSize).recordLength)};
}

// Zero and negative values have no logarithm and pass through unchanged even on the dB scale. A
// value ten times the reference gives 20.
double dbValue(double v, qint16 yScale, double dbReference)
{
    if (yScale == 1 && v > 0)
        return 20.0 * std::log10(v / dbReference);
    return v;
}

YRanges yAxisRanges(const YRangeInput &in, const ChannelWindows &w)
{
    double tTop, tBottom, sTop, sBottom;
    if (!in.autoScaleY) {
        tTop = in.maxY;
        tBottom = -in.maxY;
        sTop = dbValue(in.maxY, in.yScale, in.dbReference);
        sBottom = dbValue(in.minY, in.yScale, in.dbReference);
    } else {
        // The margin uses the absolute value so that it always points outwards: a maximum of -2
        // becomes -1.8, whereas multiplying by 1.1 would cut the curve off.
        tTop = in.time.maxY + std::fabs(in.time.maxY * 0.1);
        tBottom = in.time.minY - std::fabs(in.time.minY * 0.1);
        sBottom = in.spectrum.minY;
        sTop = in.spectrum.maxY;
        auto widen = [&](const LimitWindow &k) {
            sBottom = std::min(sBottom, double(k.yLimitLow));
            sTop = std::max(sTop, double(k.yLimitHigh));
        };
        // A selected limit widens the range whether or not it is enabled; without a selection only
        // the enabled ones count.
        if (in.selectedLimit != 0) {
            if (const LimitWindow *sel = window(w, in.selectedLimit))
                widen(*sel);
        } else {
            for (const LimitWindow &k : w)
                if (k.enabled == 1)
                    widen(k);
        }
        sBottom -= std::fabs(sBottom * 0.05);
        sTop += std::fabs(sTop * 0.05);
    }
    float sb = float(sBottom);
    float st = float(sTop);
    // A logarithmic axis cannot start at or below 0. The test follows the conversion to float, so
    // a tiny value that became 0 there is caught as well.
    if (in.logScaleY) {
        if (sb <= 0)
            sb = 1e-9f;
        if (st <= 0)
            st = 1.0f;
    }
    return YRanges{Range{asSingle(tBottom), asSingle(tTop)}, Range{sb, st}};
}

// Scales other than 0 and 1 leave the caption as it is.
QString spectrumYCaption(qint16 yScale, qint16 calculation, const QString &chanType, const QString &units,
                         const QString &triggerUnits, const QString &currentCaption)
{
    if (yScale == 1)
        return chanType == QLatin1String("R") ? QStringLiteral("dB") : units;
    if (yScale == 0)
        return calculation == 1 ? units + QStringLiteral(" / ") + triggerUnits : units;
    return currentCaption;
}

WindowDrawing windowDrawing(const LimitWindow &w, int kind, bool yLog, double yAxisMinimum)
{
    WindowDrawing d;
    d.enabled = w.enabled == 1;
    d.onGraph = w.xAxis == kind;
    d.base = w.yLimitLow;
    // A base of 0 or less cannot be drawn on a logarithmic axis, so the window then stands on the
    // axis minimum.
    if (yLog && d.base <= 0)
        d.base = yAxisMinimum;
    d.xLeft = w.xLimitLow;
    d.xRight = w.xLimitHigh;
    d.top = w.yLimitHigh;
    d.rangeLow = w.xRangeLow;
    d.rangeHigh = w.xRangeHigh;
    d.labelX = float((double(w.xLimitLow) + double(w.xLimitHigh)) / 2);
    return d;
}

// The spectrum graph takes windows whose xAxis is 1 and the time graph takes all others, so an
// enabled window belongs to exactly one graph.
WindowVisibility windowVisibility(const LimitWindow &w, bool spectrumGraph, bool inspectionView, bool showRanges)
{
    if (w.enabled != 1)
        return {};
    const bool ofThisGraph = spectrumGraph ? w.xAxis == 1 : w.xAxis != 1;
    if (!ofThisGraph)
        return {};
    return WindowVisibility{true, inspectionView, showRanges};
}

} // namespace graphaxes
