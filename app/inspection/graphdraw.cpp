/*
 * Puts limit windows, range markers, labels and colours on a GraphView and keeps nothing between
 * calls, so the view holds all the drawn state. Window k ties together plot k, marker k, two range
 * markers and one label, whose numbers are worked out from k and the view's constants. Rectangles,
 * range markers and labels take the Y axis limits at the moment of the call, so the Y range has to
 * be set first and these items placed again after it changes. Placing new measured-point markers
 * reads their position back from the view to see whether they still need one.
 */
#include "graphdraw.h"

namespace graphdraw {

using graphaxes::LimitWindow;
using graphaxes::WindowCount;
using Axis = GraphView::Axis;

void placeWindowLabel(GraphView &g, const LimitWindow &w, int k, bool shown, const QString &text)
{
    const int label = GraphView::FirstWindowLabel - 1 + k;
    if (!shown) {
        g.hideLabel(label);
        return;
    }
    // Added in double and narrowed once at the end: limits 100 and 250 give 175.
    const float centre = float((double(w.xLimitLow) + double(w.xLimitHigh)) / 2);
    g.setLabelText(label, text);
    g.setLabelPosition(label, centre, g.maximum(Axis::Y));
    g.setLabelPlacement(label, 5);
}

void drawLimitWindows(GraphView &g, const ChannelWindows &w, int kind, const WindowLabelTexts &labels)
{
    const bool yLog = g.isLogScale(Axis::Y);
    for (int k = 1; k <= WindowCount; ++k) {
        const LimitWindow &win = w[std::size_t(k - 1)];
        const int low = GraphView::FirstLowRangeMarker - 1 + k;
        const int high = GraphView::FirstHighRangeMarker - 1 + k;
        const graphaxes::WindowDrawing d = graphaxes::windowDrawing(win, kind, yLog, g.minimum(Axis::Y));
        // The view keeps the old points and base of a disabled window, so each item tied to k has
        // to be switched off here or it would stay on the graph.
        if (!d.enabled) {
            g.setPlotVisible(k, false);
            g.setMarkerVisible(k, false);
            g.setMarkerVisible(low, false);
            g.setMarkerVisible(high, false);
            placeWindowLabel(g, win, k, false, QString());
            continue;
        }
        g.setPlotBaseValue(k, d.base);
        const float xs[2] = {d.xLeft, d.xRight};
        const float ys[2] = {d.top, d.top};
        g.setPlotData(k, std::span<const float>(xs), std::span<const float>(ys));
        g.setPlotVisible(k, d.onGraph);
        g.setMarkerVisible(k, d.onGraph);
        const double top = g.maximum(Axis::Y);
        g.setMarkerPosition(low, d.rangeLow, top);
        g.setMarkerVisible(low, d.onGraph);
        g.setMarkerPosition(high, d.rangeHigh, top);
        g.setMarkerVisible(high, d.onGraph);
        placeWindowLabel(g, win, k, d.onGraph, labels[std::size_t(k - 1)]);
    }
}

void showWindowsByKind(GraphView &spectrum, GraphView &time, const ChannelWindows &w, bool inspectionView,
                       bool showRanges)
{
    for (int k = 1; k <= WindowCount; ++k) {
        const LimitWindow &win = w[std::size_t(k - 1)];
        // Both graphs are set for every window, so a window whose kind has changed also disappears
        // from the graph it left.
        for (GraphView *g : {&spectrum, &time}) {
            const graphaxes::WindowVisibility v =
                graphaxes::windowVisibility(win, g == &spectrum, inspectionView, showRanges);
            g->setPlotVisible(k, v.plot);
            g->setMarkerVisible(k, v.marker);
            g->setMarkerVisible(GraphView::FirstLowRangeMarker - 1 + k, v.rangeMarkers);
            g->setMarkerVisible(GraphView::FirstHighRangeMarker - 1 + k, v.rangeMarkers);
        }
    }
}

void fixLogWindowBases(GraphView &spectrum, const ChannelWindows &w)
{
    // Neither the axis scale nor the enabled flag is looked at: the caller decides when the Y axis
    // is logarithmic, and windows with a base above 0 keep it.
    for (int k = 1; k <= WindowCount; ++k)
        if (w[std::size_t(k - 1)].yLimitLow <= 0)
            spectrum.setPlotBaseValue(k, spectrum.minimum(Axis::Y));
}

void moveRangeMarkersToTop(GraphView &g)
{
    const double top = g.maximum(Axis::Y);
    // Relies on the low and high range markers being numbered without a gap up to the last marker.
    for (int m = GraphView::FirstLowRangeMarker; m <= GraphView::MarkerCount; ++m)
        g.setMarkerPosition(m, g.markerX(m), top);
}

void placeNewSpectrumMarkers(GraphView &spectrum, const ChannelWindows &w)
{
    for (int k = 1; k <= WindowCount; ++k) {
        const LimitWindow &win = w[std::size_t(k - 1)];
        // With a trace loaded the view moves the marker to the trace point nearest to this X, so
        // it may land slightly beside the centre.
        if (win.enabled >= 1 && spectrum.markerX(k) <= 0)
            spectrum.setMarkerX(k, graphaxes::spectrumMarkerX(win));
    }
}

void placeNewTimeMarkers(GraphView &time, const ChannelWindows &w, double analysisFreq)
{
    // While the time graph has no trace the view stores the index as given and fits it to the
    // points when they arrive.
    for (int k = 1; k <= WindowCount; ++k)
        if (time.markerVisible(k) && time.markerPointIndex(k) <= 0)
            time.setMarkerPointIndex(k, graphaxes::timeMarkerIndex(w[std::size_t(k - 1)], analysisFreq));
}

colors::ColorResult applyGraphColors(GraphView &g, const GraphColors &c)
{
    colors::ColorResult r = g.setPlotAreaColor(c.plotArea);
    if (r)
        r = g.setBorderColor(c.border);
    if (r)
        r = g.setGridColor(c.grid);
    return r;
}

colors::ColorResult applyPlotColors(GraphView &g, const ChannelWindows &w, bool channelValid, quint32 passColor,
                                    quint32 failColor, quint32 traceColor)
{
    // Starts as an accepted result, so the loop can begin and a view without plots reports
    // success.
    colors::ColorResult r{QColor(), 0, QString()};
    for (int i = 1; i <= g.plotCount() && r; ++i) {
        if (i <= WindowCount && channelValid)
            r = g.setPlotColor(i, w[std::size_t(i - 1)].limitType == 0 ? passColor : failColor);
        else if (i == GraphView::TracePlot)
            r = g.setPlotColor(i, traceColor);
    }
    return r;
}

colors::ColorResult applyMarkerColors(GraphView &g, quint32 traceColor, quint32 rangeLowColor,
                                      quint32 rangeHighColor)
{
    colors::ColorResult r{QColor(), 0, QString()};
    for (int i = 1; i <= g.markerCount() && r; ++i) {
        const quint32 c = i <= WindowCount ? traceColor : i < GraphView::FirstHighRangeMarker ? rangeLowColor
                                                                                              : rangeHighColor;
        r = g.setMarkerColor(i, c);
    }
    return r;
}

} // namespace graphdraw
