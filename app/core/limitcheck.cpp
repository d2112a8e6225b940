/*
 * Turns the spectra and time records of a test into window verdicts, pass flags and display
 * colours. CheckLimits drives the work: for a response channel it searches the range of an enabled
 * window, copies the chosen point into TestResult, and lets the pass or fail window test set the
 * verdict. The pass flags start at yes and are only lowered during the run, so one failed window
 * or fault decides the channel and the test. SavePreviousResult must run before CheckLimits
 * overwrites these flags.
 */
#include "limitcheck.h"

#include <cmath>
#include <limits>

// ---- the recording view

void LimitViewFake::setStatusCellColour(int row, int column, std::uint32_t colour)
{
    // Negative indices leave the grid as it is, yet the call is still logged below. Rows and
    // columns grow on demand, and new cells start at -1 so that an unset cell differs from black,
    // which is 0.
    if (row >= 0 && column >= 0) {
        if (m_cells.size() <= std::size_t(row))
            m_cells.resize(std::size_t(row) + 1);
        auto &r = m_cells[std::size_t(row)];
        if (r.size() <= std::size_t(column))
            r.resize(std::size_t(column) + 1, -1);
        r[std::size_t(column)] = colour;
    }
    calls << QStringLiteral("cell(%1,%2)=0x%3").arg(row).arg(column).arg(colour, 6, 16, QLatin1Char('0'));
}

void LimitViewFake::setTriggerFrameColour(std::uint32_t colour)
{
    frame = colour;
    calls << QStringLiteral("frame=0x%1").arg(colour, 6, 16, QLatin1Char('0'));
}

void LimitViewFake::moveSpectrumMarker(int window, int point)
{
    // Index 0 of the array stays unused; a window outside 1..10 appears only in the log.
    if (window >= 1 && window <= 10)
        spectrumMarker[window] = point;
    calls << QStringLiteral("sMarker(%1)=%2").arg(window).arg(point);
}

void LimitViewFake::moveTimeMarker(int window, int point)
{
    if (window >= 1 && window <= 10)
        timeMarker[window] = point;
    calls << QStringLiteral("tMarker(%1)=%2").arg(window).arg(point);
}

qint64 LimitViewFake::cell(int row, int column) const
{
    if (row < 0 || column < 0 || std::size_t(row) >= m_cells.size())
        return -1;
    // Rows differ in length because each grows by itself, so the column is checked against its own
    // row.
    const auto &r = m_cells[std::size_t(row)];
    return std::size_t(column) < r.size() ? r[std::size_t(column)] : -1;
}

// ---- previous result

void SavePreviousResult(AppState &s, PreviousFaults &prev)
{
    s.PrevProjectHeader = s.ProjectHeader;
    // Without a test time, LastResult keeps the earlier result instead of being overwritten by an
    // empty one.
    if (s.TestResult.Info.TestTime > 0)
        s.LastResult = s.TestResult;
    for (int ch = 1; ch <= 8; ++ch)
        s.PrevChannelPass(ch) = s.ChannelPass(ch);
    prev.Overload = s.Overload;
    prev.ChannelOverload = s.ChannelOverload;
}

void RestorePreviousFaults(AppState &s, const PreviousFaults &prev)
{
    // Only the fault flags come back here; PrevChannelPass and LastResult are left to the caller.
    s.Overload = prev.Overload;
    s.ChannelOverload = prev.ChannelOverload;
}

// ---- searches

RangeBound roundBound(double v)
{
    // The default RangeBound has valid false, which both searches turn into an empty range.
    if (std::isnan(v))
        return {};
    constexpr double lo = double(std::numeric_limits<qint32>::min());
    constexpr double hi = double(std::numeric_limits<qint32>::max());
    const double r = std::nearbyint(v); // the default rounding mode: halves to even
    // The clamp happens while the value is still a double, because converting an out-of-range
    // double to an integer is undefined. So 1e12 gives 2147483647, an infinity gives the nearer
    // end, and 2.5 gives 2 while 3.5 gives 4.
    return {true, qint64(r < lo ? lo : r > hi ? hi : r)};
}

namespace
{

float finiteOr0(float v)
{
    // An infinity would otherwise win its search against every real value.
    return std::isfinite(v) ? v : 0.0f;
}

std::uint32_t colourOf(Colour c)
{
    return std::uint32_t(c);
}

// The point the peak type chooses, or false when the window passes without one.
bool chosenPoint(qint16 peakType, const SearchResult &r, float &x, float &y)
{
    // Peak types other than 0 and 1 leave x and y untouched, so the caller must not use them after
    // false.
    if (peakType == 0) {
        x = r.maxPosition;
        y = r.maxAmplitude;
        return true;
    }
    if (peakType == 1) {
        x = r.minPosition;
        y = r.minAmplitude;
        return true;
    }
    return false;
}

void setVerdict(AppState &s, qint16 ch, qint16 k, bool pass)
{
    // A pass marks only its own window. It must not raise the channel or test flag, or a later
    // window would hide an earlier failure.
    if (pass) {
        s.TestResult.Limits.LimitPass(ch, k) = BoolYes;
        return;
    }
    s.TestPassed = BoolNo;
    s.ChannelPass(ch) = BoolNo;
    s.TestResult.Limits.LimitPass(ch, k) = BoolNo;
}

constexpr qint64 kSpectrumLines = 32768;
constexpr qint64 kTimeSamples = 65536;

} // namespace

// A disabled window returns before r is touched, so r still holds the values of the search before
// it.
void FindSpectrumPeak(AppState &s, LimitView &view, qint16 ch, qint16 k, SearchResult &r)
{
    if (s.Project.Prefs.LimitEnabled(ch, k) < 1)
        return;
    // The seeds lie far outside the expected data, so the first line searched normally becomes
    // both minimum and maximum. They remain as the amplitudes when the range is empty.
    r.minAmplitude = 1e9f;
    r.maxAmplitude = -1e9f;

    const auto &lim = s.Project.Limits;
    const float fr = s.FreqResolution;
    RangeBound lowB = roundBound(double(lim.XRange(ch, k, 1) / fr));
    RangeBound highB = roundBound(double(lim.XRange(ch, k, 2) / fr));
    qint64 low = lowB.value, high = highB.value;
    if (low < 2 || low > high)
        low = 2;
    // The search stops one line short of the usable lines: a block of 8192 has 3200, so high is at
    // most 3199.
    const double lastLine = double(s.Project.Acq.BlockSize) / 2.56 - 1.0;
    if (lastLine < double(high))
        high = roundBound(lastLine).value;
    if (high > kSpectrumLines)
        high = kSpectrumLines; // never beyond the array
    if (!lowB.valid || !highB.valid)
        high = low - 1; // not a number: empty

    // Markers count points from zero, so line i is point i - 1. An empty range leaves both at
    // point 0.
    int minPoint = 0, maxPoint = 0;
    const float *line = s.Spectrum.column(ch) - 1; // line[i] = Spectrum(i, ch)
    for (qint64 i = low; i <= high; ++i) {
        const float v = finiteOr0(line[i]);
        // The strict comparison keeps the first of several equal peaks.
        if (v > r.maxAmplitude) {
            r.maxAmplitude = v;
            r.maxPosition = fr * float(i);
            maxPoint = int(i - 1);
        }
        if (v < r.minAmplitude) {
            r.minAmplitude = v;
            r.minPosition = fr * float(i);
            minPoint = int(i - 1);
        }
    }
    // Every peak type except 0 marks the minimum, and the marker moves even when nothing was
    // found.
    view.moveSpectrumMarker(k, lim.PeakType(ch, k) != 0 ? minPoint : maxPoint);
}

void MeasureTimeWindow(AppState &s, LimitView &view, qint16 ch, qint16 k, SearchResult &r)
{
    const float maxY = float(s.Project.Channels.MaxY(ch));
    // The seeds are the channel's full scale, so a sample must lie above -MaxY to become the
    // maximum and below MaxY to become the minimum.
    r.maxAmplitude = -maxY;
    r.minAmplitude = maxY;

    const qint32 n = s.Project.Acq.BlockSize;
    // Record length in seconds: 8192 samples at an analysis frequency of 5000 last 8192 / 12800 =
    // 0.64 s, so a bound of 0.1 s becomes sample 1280.
    const double t = double(n) / (2.56 * s.Project.Acq.AnalysisFreq);
    const auto &lim = s.Project.Limits;
    const qint16 type = s.Project.Prefs.LimitType(ch, k);
    RangeBound lowB{true, 0}, highB{true, 0};
    // Other limit types keep both bounds at 0, which the clamps below widen to the whole record
    // from sample 2.
    if (type == 0 || type == 1) {
        lowB = roundBound(double(lim.XRange(ch, k, 1)) / t * double(n));
        highB = roundBound(double(lim.XRange(ch, k, 2)) / t * double(n));
    }
    qint64 low = lowB.value, high = highB.value;
    // Each bound is corrected by itself and they are not compared. Unlike in the spectrum search,
    // a reversed range inside the record therefore finds nothing.
    if (low < 2 || low > n)
        low = 2;
    if (high < 2 || high > n)
        high = n;
    if (high > kTimeSamples)
        high = kTimeSamples; // never beyond the array
    if (!lowB.valid || !highB.valid)
        high = low - 1; // not a number: empty

    qint64 minSample = 0, maxSample = 0;
    const float *sample = s.TimeData.column(ch) - 1; // sample[i] = TimeData(i, ch)
    for (qint64 i = low; i <= high; ++i) {
        const float v = finiteOr0(sample[i]);
        const float pos = float(double(i) / double(n) * t);
        if (v > r.maxAmplitude) {
            r.maxAmplitude = v;
            r.maxPosition = pos;
            maxSample = i;
        }
        if (v < r.minAmplitude) {
            r.minAmplitude = v;
            r.minPosition = pos;
            minSample = i;
        }
    }
    // No sample found (point -1): the marker stays where it was.
    const qint16 peak = lim.PeakType(ch, k);
    if (peak == 0 && maxSample > 0)
        view.moveTimeMarker(k, int(maxSample - 1));
    else if (peak == 1 && minSample > 0)
        view.moveTimeMarker(k, int(minSample - 1));
}

void TestPassWindow(AppState &s, qint16 ch, qint16 k, const SearchResult &r)
{
    float x = 0, y = 0;
    if (!chosenPoint(s.Project.Limits.PeakType(ch, k), r, x, y)) {
        setVerdict(s, ch, k, true);
        return;
    }
    const auto &lim = s.Project.Limits;
    // The limits belong to the window: with Y limits 10 and 20, a point at exactly 20 passes.
    const bool outside = x < lim.XLimit(ch, k, 1) || x > lim.XLimit(ch, k, 2) || y < lim.YLimit(ch, k, 1) ||
                         y > lim.YLimit(ch, k, 2);
    setVerdict(s, ch, k, !outside);
}

void TestFailWindow(AppState &s, qint16 ch, qint16 k, const SearchResult &r)
{
    float x = 0, y = 0;
    if (!chosenPoint(s.Project.Limits.PeakType(ch, k), r, x, y)) {
        setVerdict(s, ch, k, true);
        return;
    }
    const auto &lim = s.Project.Limits;
    // Here the limits lie outside the forbidden area, so a point exactly on an edge passes as
    // well.
    const bool inside = lim.XLimit(ch, k, 1) < x && x < lim.XLimit(ch, k, 2) && lim.YLimit(ch, k, 1) < y &&
                        y < lim.YLimit(ch, k, 2);
    setVerdict(s, ch, k, !inside);
}

void CheckLimits(AppState &s, LimitView &view)
{
    const auto &chans = s.Project.Channels;
    const auto &prefs = s.Project.Prefs;
    const auto &colors = s.Project.Colors;
    auto &res = s.TestResult.Limits;

    // The flags are set to yes before the faults and windows can lower them; a fault fails the
    // test whatever the windows show.
    s.TestPassed = BoolYes;
    if (s.Overload)
        s.TestPassed = BoolNo;
    if (s.IepeFault)
        s.TestPassed = BoolNo;

    SearchResult r; // one set for the whole evaluation
    for (qint16 ch = 1; ch <= 8; ++ch) {
        const QString &type = chans.ChanType(ch);
        if (type == QLatin1String("T")) {
            // An overload takes precedence over an IEPE fault. The trigger channel has no windows
            // to judge, so its pass flag stays unchanged.
            view.setTriggerFrameColour(s.ChannelOverload(ch)    ? kOverloadColour
                                       : s.ChannelIepeFault(ch) ? kIepeFaultColour
                                                                : colourOf(colors.PanelColor));
            continue;
        }
        if (type != QLatin1String("R"))
            continue;

        s.ChannelPass(ch) = BoolYes;
        // A fault on any channel fails every response channel, but the windows are still measured
        // and shown.
        if (s.Overload)
            s.ChannelPass(ch) = BoolNo;
        if (s.IepeFault)
            s.ChannelPass(ch) = BoolNo;
        const int row = ch - 1;

        for (qint16 k = 1; k <= 10; ++k) {
            // A disabled window counts as passed with a zero point, and its status cell keeps its
            // present colour.
            if (prefs.LimitEnabled(ch, k) != 1) {
                res.Position(ch, k) = 0;
                res.Amplitude(ch, k) = 0;
                res.LimitPass(ch, k) = BoolYes;
                continue;
            }
            if (s.Project.Limits.XAxis(ch, k) == 1)
                FindSpectrumPeak(s, view, ch, k, r);
            else
                MeasureTimeWindow(s, view, ch, k, r);
            // Peak types other than 1 store the maximum, including those that the window tests
            // pass without looking at a point.
            if (s.Project.Limits.PeakType(ch, k) == 1) {
                res.Position(ch, k) = r.minPosition;
                res.Amplitude(ch, k) = r.minAmplitude;
            } else {
                res.Position(ch, k) = r.maxPosition;
                res.Amplitude(ch, k) = r.maxAmplitude;
            }
            if (prefs.LimitType(ch, k) == 1)
                TestFailWindow(s, ch, k, r);
            else
                TestPassWindow(s, ch, k, r);
            // The colour is read back from LimitPass, so it must follow the window test.
            view.setStatusCellColour(row, k,
                                     colourOf(res.LimitPass(ch, k) ? colors.PassColor : colors.FailColor));
        }

        std::uint32_t label;
        // Under a fault every channel has failed, so the label shows instead which channels caused
        // it; the rest turn neutral.
        if (s.Overload)
            label = s.ChannelOverload(ch) ? kOverloadColour : kNeutralColour;
        else if (s.IepeFault)
            label = s.ChannelIepeFault(ch) ? kIepeFaultColour : kNeutralColour;
        else
            label = colourOf(s.ChannelPass(ch) ? colors.PassColor : colors.FailColor);
        view.setStatusCellColour(row, 0, label);
    }
}
