#pragma once
// The drawing steps that put the limit windows, their markers and labels and the
// colour scheme on a GraphView, one graph at a time. The caller owns the order
// of graphs, the checks of user level and display channel, and the yields.
#include "graphaxes.h"
#include "graphview.h"

#include <array>

namespace graphdraw {

using graphaxes::ChannelWindows;

// Window label texts 1..10 at index k - 1 (the status grid's cells of the channel).
using WindowLabelTexts = std::array<QString, graphaxes::WindowCount>;

// Windows 1..10 of the displayed channel on graph g of the given kind (1 spectrum,
// 0 time): every enabled window gets its rectangle, its range markers at the top of
// the Y axis and its label, shown when the window's kind is the graph's; a disabled
// window's plot, markers and label are hidden.
void drawLimitWindows(GraphView &g, const ChannelWindows &w, int kind, const WindowLabelTexts &labels);

// Label k + 10: at the window's centre and the top of the Y axis with placement 5, or hidden.
void placeWindowLabel(GraphView &g, const graphaxes::LimitWindow &w, int k, bool shown, const QString &text);

// Shows each enabled window, its measured-point marker (inspectionView) and range
// markers (showRanges) on the graph of its kind only. Labels are not touched.
void showWindowsByKind(GraphView &spectrum, GraphView &time, const ChannelWindows &w, bool inspectionView,
                       bool showRanges);

// Windows whose low amplitude limit is <= 0 take the spectrum graph's Y minimum as base.
void fixLogWindowBases(GraphView &spectrum, const ChannelWindows &w);

// After a Y range change: range markers 11..30 at the new Y maximum (the window labels
// follow through placeWindowLabel).
void moveRangeMarkersToTop(GraphView &g);

// Measured-point markers not placed yet go to the centre of their search range: on the
// spectrum by X (X <= 0 = not placed; enabled >= 1), on the time graph by point index
// (index <= 0 = not placed; only shown markers).
void placeNewSpectrumMarkers(GraphView &spectrum, const ChannelWindows &w);
void placeNewTimeMarkers(GraphView &time, const ChannelWindows &w, double analysisFreq);

// ---- colours ------------------------------------------------------------------------------
// Each step stops at the first colour refused and returns it (number 380); what was
// coloured before keeps its new colour.
struct GraphColors {
    quint32 plotArea = 0x00FFFFFF;
    quint32 grid = 0x00FFFF00;
    quint32 border = 0x80000018;
};
colors::ColorResult applyGraphColors(GraphView &g, const GraphColors &c);
// Plots 1..10 by their window's type (channelValid: the displayed channel is 1..8;
// otherwise they keep their colours), plot 21 the trace colour; templates are untouched.
colors::ColorResult applyPlotColors(GraphView &g, const ChannelWindows &w, bool channelValid, quint32 passColor,
                                    quint32 failColor, quint32 traceColor);
// Markers 1..10 the trace colour, 11..20 the low range colour, 21..30 the high one.
colors::ColorResult applyMarkerColors(GraphView &g, quint32 traceColor, quint32 rangeLowColor,
                                      quint32 rangeHighColor);

} // namespace graphdraw
