/*
 * Reads the project records and the shared state into the plain values that graphaxes works on,
 * and stores the computed trace points back in the state. The shared plot arrays are first sized
 * and given axes from the set-up, then replaced by the points of each successful plotting call.
 * Block size and line count are held to the rows of the data tables, and channel numbers are
 * checked before they index a record.
 */
#include "graphproject.h"

#include "linelists.h"

#include <algorithm>

namespace graphproject {

using graphaxes::ChannelWindows;
using graphaxes::LimitWindow;

namespace {

constexpr int MaxSamples = 65536; // rows of TimeData
constexpr int MaxLines = 32768;   // rows of Spectrum

// Channels with measured data, limit flags and limit types. The limit and channel tables also have
// an entry 0, so code that reads only those checks for 0..8 instead.
bool validChannel(int c)
{
    return c >= 1 && c <= 8;
}

int blockSize(const AppState &s)
{
    // A negative size gives 0 and 100000 gives 65536, which also keeps the later casts to size_t
    // from wrapping.
    return std::clamp<qint32>(s.Project.Acq.BlockSize, 0, MaxSamples);
}

int lines(const AppState &s)
{
    // A block of 1024 gives 400 lines; the largest block gives 25600, which is still below
    // MaxLines.
    return std::clamp(graphaxes::lineCount(blockSize(s)), 0, MaxLines);
}

} // namespace

ChannelWindows channelWindows(const TProject &p, int channel)
{
    ChannelWindows w{};
    // An unknown channel gives ten default windows, all of them disabled.
    if (channel < 0 || channel > 8)
        return w;
    const TLimitSet &l = p.Limits;
    for (int k = 1; k <= graphaxes::WindowCount; ++k) {
        LimitWindow &x = w[std::size_t(k - 1)];
        x.xAxis = l.XAxis(channel, k);
        x.xRangeLow = l.XRange(channel, k, 1);
        x.xRangeHigh = l.XRange(channel, k, 2);
        x.xLimitLow = l.XLimit(channel, k, 1);
        x.xLimitHigh = l.XLimit(channel, k, 2);
        x.yLimitLow = l.YLimit(channel, k, 1);
        x.yLimitHigh = l.YLimit(channel, k, 2);
        if (validChannel(channel)) {
            x.enabled = p.Prefs.LimitEnabled(channel, k);
            x.limitType = p.Prefs.LimitType(channel, k);
        }
    }
    return w;
}

graphaxes::YRangeInput yRangeInput(const TProject &p, int channel, bool autoScaleY, bool logScaleY,
                                   const graphaxes::Extremes &spectrum, const graphaxes::Extremes &time,
                                   int selectedLimit)
{
    graphaxes::YRangeInput in;
    in.autoScaleY = autoScaleY;
    in.logScaleY = logScaleY;
    // For any other channel the display range stays 0..0.
    if (channel >= 0 && channel <= 8) {
        in.maxY = p.Channels.MaxY(channel);
        in.minY = p.Channels.MinY(channel);
    }
    in.yScale = p.Acq.YScale;
    in.dbReference = p.Prefs.DbReference;
    in.spectrum = spectrum;
    in.time = time;
    in.selectedLimit = selectedLimit;
    return in;
}

QString spectrumYCaption(const AppState &s, const QString &currentCaption)
{
    const int c = s.DisplayChannel;
    const int t = s.TriggerChannel;
    const TChannelSetup &ch = s.Project.Channels;
    // The two channels are checked separately, so a trigger channel out of range blanks only its
    // own units.
    const bool cOk = c >= 0 && c <= 8;
    const bool tOk = t >= 0 && t <= 8;
    return graphaxes::spectrumYCaption(s.Project.Acq.YScale, s.Project.Prefs.Calculation,
                                       cOk ? ch.ChanType(c) : QString(), cOk ? ch.Units(c) : QString(),
                                       tOk ? ch.Units(t) : QString(), currentCaption);
}

QString timeYCaption(const AppState &s)
{
    const int c = s.DisplayChannel;
    return c >= 0 && c <= 8 ? s.Project.Channels.Units(c) : QString();
}

void sizePlotArrays(AppState &s)
{
    const int n = blockSize(s);
    const int m = lines(s);
    s.TimeAxis.assign(std::size_t(n), 0.0f);
    s.TimeTrace.assign(std::size_t(n), 0.0f);
    s.FreqAxis.assign(std::size_t(m), 0.0f);
    s.SpecTrace.assign(std::size_t(m), 0.0f);
    for (int i = 1; i <= n; ++i)
        s.TimeAxis[std::size_t(i - 1)] = sampleTime(i, s.Project.Acq.AnalysisFreq);
    for (int i = 1; i <= m; ++i)
        s.FreqAxis[std::size_t(i - 1)] = lineFrequency(i, s.Project.Acq.AnalysisFreq, s.Project.Acq.BlockSize);
}

void spectrumPlotPoints(AppState &s, graphaxes::Range visibleX, std::vector<float> &x, std::vector<float> &y,
                        graphaxes::Extremes &extremes)
{
    const int c = s.DisplayChannel;
    const graphaxes::AcqDerived d = graphaxes::deriveAcq(s.Project.Acq.AnalysisFreq, s.Project.Acq.BlockSize);
    const int n = lines(s);
    // Unlike timePlotPoints, nothing here resets the extremes: they go on widening from call to
    // call until the caller clears them. On this early return FreqAxis and SpecTrace also keep
    // their last contents.
    if (!validChannel(c)) {
        x.clear();
        y.clear();
        return;
    }
    const int hp = graphaxes::highPassLine(s.Project.Prefs.HpfFreq, d.lineSpacing);
    // A view of the whole column without a copy, so it may be longer than the n lines that are
    // plotted.
    const std::span<const float> column(s.Spectrum.column(c), decltype(s.Spectrum)::columnLength());
    graphaxes::spectrumPoints(column, n, d.lineSpacing, hp, visibleX, x, y, extremes);
    s.FreqAxis = x;
    s.SpecTrace = y;
}

void timePlotPoints(AppState &s, std::vector<float> &x, std::vector<float> &y, graphaxes::Extremes &extremes)
{
    // Reset before the channel check, so a channel without data leaves 0..0 and not the extremes
    // of the last record.
    extremes = graphaxes::Extremes{};
    const int c = s.DisplayChannel;
    if (!validChannel(c)) {
        x.clear();
        y.clear();
        return;
    }
    const graphaxes::AcqDerived d = graphaxes::deriveAcq(s.Project.Acq.AnalysisFreq, s.Project.Acq.BlockSize);
    const std::span<const float> column(s.TimeData.column(c), decltype(s.TimeData)::columnLength());
    graphaxes::timePoints(column, blockSize(s), d.samplePeriod, x, y, extremes);
    s.TimeAxis = x;
    s.TimeTrace = y;
}

OrvoError colorError(const colors::ColorResult &r, const QString &source)
{
    // An accepted colour becomes a default OrvoError, so callers can pass on each result without
    // testing it first.
    if (r.ok())
        return OrvoError{};
    return makeError(r.number, source, r.description);
}

} // namespace graphproject
