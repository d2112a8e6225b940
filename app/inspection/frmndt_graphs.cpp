// Graph set-up, limit-window drawing, plotting, axis ranges and the colour scheme.
#include "frmndt_graphs.h"

#include "frmndt.h"
#include "graphdraw.h"
#include "graphproject.h"
#include "messages.h"
#include "startup.h"

#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>

namespace
{

// Both values are in the numeric colour form the project records use, so they reach a widget
// through paintWidget and its conversion, not as a ready QColor.
constexpr quint32 kGreen = 0x00FF00;
constexpr quint32 kButtonFace = 0x8000000F;
constexpr const char *kColourProperty = "orvoRecordColour"; // what frmNDT::widgetColour reads

using Axis = GraphView::Axis;

} // namespace

// m_s is a reference to the window's own state, so project changes are seen here without copying.
// The graph pointers start as null, so the build calls must come before connectGraphEvents, which
// dereferences both graphs.
NdtGraphs::NdtGraphs(frmNDT &window) : QObject(&window), m_w(window), m_s(window.state())
{
    buildControls();
    buildDisplayTools();
    connectGraphEvents(*sGraph, false);
    connectGraphEvents(*tGraph, true);
    // The Display menu's check marks at start: spectrum shown, ranges shown, nothing else.
    for (int i : {1, 2, 4, 5, 6, 7, 8})
        m_w.menus().setChecked({MenuArray::mnuDisplay, i}, i == 1 || i == 8);
}

NdtGraphs::~NdtGraphs() = default;

bool NdtGraphs::InspectionView() const
{
    return m_s.TestMode == 0;
}

// Channels are numbered from 1 to 8. Zero means that no response channel is configured, and
// callers that index a grid row or plot a channel return early on it.
bool NdtGraphs::displayChannelValid() const
{
    return m_s.DisplayChannel >= 1 && m_s.DisplayChannel <= 8;
}

int NdtGraphs::replots(bool spectrumGraph) const
{
    return (spectrumGraph ? sGraph : tGraph)->replotCount();
}

void NdtGraphs::yieldToUi()
{
    m_w.yieldToUi();
}

// Changes made outside RefreshPlots are drawn once, when control is back in the event loop.
void NdtGraphs::markDirty()
{
    m_dirty = true;
    // One timer serves a whole burst of changes: ten calls before control returns to the event
    // loop give one call of drawPending.
    if (m_drawQueued)
        return;
    m_drawQueued = true;
    // Passing this as the context drops the pending call if the object is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // The flag is cleared before drawing, so a change marked during the drawing can queue
        // another pass instead of being lost.
        m_drawQueued = false;
        drawPending();
    });
}

void NdtGraphs::drawPending()
{
    // RefreshPlots clears the mark after drawing the graphs itself, so a timer queued earlier can
    // arrive here with nothing left to do.
    if (!m_dirty)
        return;
    m_dirty = false;
    // A graph hidden by its toggle is skipped; ShowGraphs marks the graphs again when visibility
    // changes. While the main window is hidden its children report themselves invisible too, so in
    // that case both graphs are drawn regardless.
    if (sGraph->isVisible() || !m_w.isVisible())
        sGraph->replot();
    if (tGraph->isVisible() || !m_w.isVisible())
        tGraph->replot();
}

QWidget *NdtGraphs::entryWidget(MainEntry entry) const
{
    switch (entry) {
    case MainEntry::SpectrumGraph:
        return sGraph;
    case MainEntry::TimeGraph:
        return tGraph;
    case MainEntry::ShowRangeButton:
        return cmdShowRange;
    case MainEntry::SpectrumButton:
        return cmdSpec;
    case MainEntry::TimeButton:
        return cmdTime;
    case MainEntry::LogButton:
        return cmdLog;
    case MainEntry::ScaleYButton:
        return cmdScaleY;
    case MainEntry::ScaleXButton:
        return cmdScaleX;
    case MainEntry::ShowPictureButton:
        return cmdShowMTG;
    case MainEntry::CursorButton:
        return cmdCursor;
    // A null result tells the caller that the entry is not one of the controls kept here.
    default:
        return nullptr;
    }
}

MarkerPosition NdtGraphs::markerPosition(bool spectrumGraph, int k) const
{
    const GraphView *g = spectrumGraph ? sGraph : tGraph;
    if (!g || k < 1 || k > GraphView::WindowCount)
        return {};
    return {g->markerX(k), g->markerY(k)};
}

std::optional<QRect> NdtGraphs::spectrumGraphGeometry() const
{
    // Relative to its container frameDisplay, as every control position is.
    if (!sGraph)
        return std::nullopt;
    return sGraph->geometry();
}

// Converts the colour first and changes the widget only if that succeeds, so a refused value
// leaves the old look in place. With a null widget just the conversion result is returned.
colors::ColorResult NdtGraphs::paintWidget(QWidget *w, quint32 colour)
{
    colors::ColorResult r = colors::toQColor(colour, QApplication::palette());
    if (!r || !w)
        return r;
    // The original number is kept beside the palette because a palette entry holds only the
    // resolved colour. applyColours reads the number back to pass one frame's colour on to the
    // controls that go with it.
    w->setProperty(kColourProperty, qint64(colour));
    QPalette p = w->palette();
    // Both roles are set so that the same call works for frames, which fill with Window, and for
    // push buttons, which draw with Button.
    p.setColor(QPalette::Window, r.color);
    p.setColor(QPalette::Button, r.color);
    w->setPalette(p);
    w->setAutoFillBackground(true);
    return r;
}

// ---- graph set-up ---------------------------------------------------------------------------

void NdtGraphs::formatGraph(GraphView &g, const QString &xCaption)
{
    g.format(xCaption);
    CreateMarkersAndLabels(g);
    // Set-up draws at once and does not wait for the queued drawing.
    g.replot();
}

void NdtGraphs::FormatTimeGraph()
{
    // Every project load passes here: the axes the reports read follow the new set-up.
    SizePlotArrays();
    formatGraph(*tGraph, QStringLiteral("Seconds"));
}

void NdtGraphs::FormatSpectrumGraph()
{
    formatGraph(*sGraph, QStringLiteral("Hz"));
}

void NdtGraphs::CreateMarkersAndLabels(GraphView &g)
{
    g.createMarkersAndLabels();
}

void NdtGraphs::SizePlotArrays()
{
    graphproject::sizePlotArrays(m_s);
}

void NdtGraphs::DrawLimitWindows(int kind)
{
    if (!displayChannelValid())
        return;
    const int c = m_s.DisplayChannel;
    // Kind 0 selects the time graph and any other value the spectrum graph.
    GraphView &g = kind != 0 ? *sGraph : *tGraph;
    graphdraw::WindowLabelTexts labels;
    // Grid rows count channels from 0, while window k sits in column k. For channel 3 and window 2
    // the text comes from row 2, column 2 and goes to labels[1]. A cell that has no item leaves
    // its label empty.
    for (int k = 1; k <= 10; ++k)
        if (QTableWidgetItem *item = m_w.gridStatus->item(c - 1, k))
            labels[std::size_t(k - 1)] = item->text();
    graphdraw::drawLimitWindows(g, graphproject::channelWindows(m_s.Project, c), kind, labels);
    markDirty();
}

// Does for one window what DrawLimitWindows does for ten, taking the label text from the same
// status-grid cell. SetYAxisRanges calls it again after each range change.
void NdtGraphs::PlaceWindowLabel(GraphView &g, int k, bool shown)
{
    if (!displayChannelValid() || k < 1 || k > 10)
        return;
    const int c = m_s.DisplayChannel;
    QString text;
    if (QTableWidgetItem *item = m_w.gridStatus->item(c - 1, k))
        text = item->text();
    const auto w = graphproject::channelWindows(m_s.Project, c);
    graphdraw::placeWindowLabel(g, w[std::size_t(k - 1)], k, shown, text);
    markDirty();
}

void NdtGraphs::ShowWindowsByKind()
{
    if (m_s.UserLevel < 2 || !displayChannelValid())
        return;
    graphdraw::showWindowsByKind(*sGraph, *tGraph,
                                 graphproject::channelWindows(m_s.Project, m_s.DisplayChannel),
                                 InspectionView(), ShowRanges);
    markDirty();
    yieldToUi();
}

void NdtGraphs::FixLogWindowBases()
{
    graphdraw::fixLogWindowBases(*sGraph, graphproject::channelWindows(m_s.Project, m_s.DisplayChannel));
    markDirty();
}

// Visibility is settled last, after both sets of windows are drawn and coloured. ShowWindowsByKind
// returns without effect below user level 2, while the drawing and colouring still run.
void NdtGraphs::Refresh_Limits()
{
    DrawLimitWindows(0);
    DrawLimitWindows(1);
    initBackGroundColors();
    ShowWindowsByKind();
}

void NdtGraphs::Refresh_Graph()
{
    if (!m_s.ConfigApplied)
        return;
    // Cleared before the axis calls further down, which read it to choose between the range of one
    // selected window and the general range.
    m_s.SelectedLimit = 0;
    // A configuration apply may change the block size or analysis frequency: the axes the
    // reports read follow it even when nothing is plotted (user level 1). Traces plotted on
    // axes that stay the same are kept for the reports.
    std::vector<float> freqAxis = m_s.FreqAxis, specTrace = m_s.SpecTrace;
    // The copies must be taken before SizePlotArrays, which sizes the arrays in m_s anew.
    std::vector<float> timeAxis = m_s.TimeAxis, timeTrace = m_s.TimeTrace;
    SizePlotArrays();
    // Compares only length and last value. Two axes of 400 points that end at 1000 and 2000
    // differ, so the newly sized arrays stay; two empty axes count as equal.
    auto same = [](const std::vector<float> &a, const std::vector<float> &b) {
        return a.size() == b.size() && (a.empty() || a.back() == b.back());
    };
    // The trace must also be as long as its axis. Axis and trace are put back as a pair, so a
    // restored trace cannot end up with a different number of points from its axis.
    if (same(freqAxis, m_s.FreqAxis) && specTrace.size() == freqAxis.size()) {
        m_s.FreqAxis = std::move(freqAxis);
        m_s.SpecTrace = std::move(specTrace);
    }
    if (same(timeAxis, m_s.TimeAxis) && timeTrace.size() == timeAxis.size()) {
        m_s.TimeAxis = std::move(timeAxis);
        m_s.TimeTrace = std::move(timeTrace);
    }
    LayoutStatusGrid();
    Init_Channels();
    m_w.RefreshHeader();
    Refresh_Limits();
    SetYAxisRanges();
    SetXAxisRanges();
    SetYAxisCaptions();
    ShowGraphs();
}

void NdtGraphs::InitGraphButtons()
{
    paintWidget(cmdSpec, m_s.SpecGraphShown ? kGreen : kButtonFace);
    paintWidget(cmdTime, m_s.TimeGraphShown ? kGreen : kButtonFace);
    // The log switch acts on the spectrum's Y axis, so it is available only while that graph is
    // shown, and only from user level 2.
    cmdLog->setEnabled(m_s.UserLevel >= 2 && m_s.SpecGraphShown);
    SetXAxisRanges();
    SetYAxisRanges();
    SetYAxisCaptions();
}

// ---- the limit view's marker side and the blink ---------------------------------------------

void NdtGraphs::moveSpectrumMarker(int window, int point)
{
    if (window < 1 || window > 10)
        return;
    sGraph->setMarkerPointIndex(window, point);
    markDirty();
}

void NdtGraphs::moveTimeMarker(int window, int point)
{
    if (window < 1 || window > 10)
        return;
    tGraph->setMarkerPointIndex(window, point);
    markDirty();
}

void NdtGraphs::setWindowPlotVisible(int k, bool spectrumGraph, bool visible)
{
    // Plots 1 to 10 are the limit windows. The check keeps callers from hiding a template overlay
    // or the trace, whose plot numbers lie higher.
    if (k < 1 || k > 10)
        return;
    GraphView &g = spectrumGraph ? *sGraph : *tGraph;
    g.setPlotVisible(k, visible);
    markDirty();
}

bool NdtGraphs::windowPlotVisible(int k, bool spectrumGraph) const
{
    if (k < 1 || k > 10)
        return false;
    return (spectrumGraph ? sGraph : tGraph)->plotVisible(k);
}

// ---- plotting -------------------------------------------------------------------------------

void NdtGraphs::RefreshPlots()
{
    const bool level2 = m_s.UserLevel >= 2;
    if (level2) {
        if (m_s.SpecGraphShown) {
            PlotSpectrum();
            yieldToUi();
        }
        if (m_s.TimeGraphShown) {
            PlotTimeRecord();
            yieldToUi();
        }
    }
    if (m_s.Project.Prefs.CursorWindow.Shown) {
        UpdateCursorLabels();
        yieldToUi();
    }
    if (level2) {
        // One drawing per shown graph for everything set since the last one.
        if (m_s.SpecGraphShown)
            sGraph->replot();
        if (m_s.TimeGraphShown)
            tGraph->replot();
        // The graphs have just been drawn, so clearing the mark spares a second drawing by a timer
        // that is still queued.
        m_dirty = false;
        yieldToUi();
    }
}

void NdtGraphs::PlotSpectrum()
{
    const int c = m_s.DisplayChannel;
    const bool inspection = m_s.TestMode == 0;
    if (inspection && c >= 0 && c <= 8) {
        // The extremes start reversed for a running search: with MaxY at 10 the maximum starts at
        // -10 and the minimum at 10. Outside inspection they are not reset, so the values of the
        // previous plot are passed on.
        SpecMaxY = -double(m_s.Project.Channels.MaxY(c));
        SpecMinY = double(m_s.Project.Channels.MaxY(c));
    }
    if (c == 0) {
        showMessage(
            QStringLiteral("There must be at least one channel configured as a Response channel.") +
                QStringLiteral("\r\n") +
                QStringLiteral("To add a Response Channel, Select the Edit - Confguration menu, then Input "
                               "Channels Tab."),
            MessageService::Icon::None, MessageService::Buttons::Ok);
        return;
    }
    // Channel 0 has already been answered with a message; any other number outside 1 to 8 ends
    // quietly.
    if (!displayChannelValid())
        return;
    const GraphView::Range xr = sGraph->range(Axis::X);
    // The extremes go in by reference and are read back afterwards, because SetYAxisRanges takes
    // them from the members.
    graphaxes::Extremes ex{SpecMaxY, SpecMinY};
    graphproject::spectrumPlotPoints(m_s, graphaxes::Range{xr.minimum, xr.maximum}, m_plotX, m_plotY, ex);
    SpecMaxY = ex.maxY;
    SpecMinY = ex.minY;
    if (m_s.TestMode != 1) {
        sGraph->setPlotData(GraphView::TracePlot, std::span<const float>(m_plotX),
                            std::span<const float>(m_plotY));
        graphdraw::placeNewSpectrumMarkers(*sGraph, graphproject::channelWindows(m_s.Project, c));
    } else {
        // Each template set takes five plot numbers. Set 1 with slot 3 gives 1 * 5 + 10 + 3 = 18,
        // above the ten limit windows. The range check drops a number that would fall on a window
        // plot or on the trace.
        const int p = m_s.TemplateSet * 5 + 10 + m_s.TemplateSlot;
        if (p >= GraphView::FirstTemplatePlot && p < GraphView::TracePlot) {
            sGraph->setPlotData(p, std::span<const float>(m_plotX), std::span<const float>(m_plotY));
            sGraph->setPlotVisible(p, true);
        }
    }
    yieldToUi();
    // Must follow the extremes, since the Y range is worked out from them.
    SetYAxisRanges();
    yieldToUi();
}

void NdtGraphs::PlotTimeRecord()
{
    // Zeroed before the channel check, so an invalid channel leaves a flat 0 to 0 instead of the
    // previous channel's extremes.
    TimeMaxY = 0;
    TimeMinY = 0;
    const int c = m_s.DisplayChannel;
    if (!displayChannelValid())
        return;
    graphaxes::Extremes ex;
    graphproject::timePlotPoints(m_s, m_plotX, m_plotY, ex);
    TimeMaxY = ex.maxY;
    TimeMinY = ex.minY;
    if (m_s.TestMode == 0) {
        tGraph->setPlotData(GraphView::TracePlot, std::span<const float>(m_plotX),
                            std::span<const float>(m_plotY));
        graphdraw::placeNewTimeMarkers(*tGraph, graphproject::channelWindows(m_s.Project, c),
                                       m_s.Project.Acq.AnalysisFreq);
    } else {
        // Uses the same numbering as PlotSpectrum, so one slot has the same plot number on both
        // graphs.
        const int p = m_s.TemplateSet * 5 + 10 + m_s.TemplateSlot;
        if (p >= GraphView::FirstTemplatePlot && p < GraphView::TracePlot)
            tGraph->setPlotData(p, std::span<const float>(m_plotX), std::span<const float>(m_plotY));
    }
    yieldToUi();
    SetYAxisRanges();
    yieldToUi();
}

// ---- axes -----------------------------------------------------------------------------------

void NdtGraphs::SetXAxisRanges()
{
    const int c = m_s.DisplayChannel;
    const auto w = graphproject::channelWindows(m_s.Project, c);
    // A selection outside 0 to 10 is treated as 0, no window selected. AutoScaleX is passed for
    // the spectrum only.
    const int k = (m_s.SelectedLimit >= 0 && m_s.SelectedLimit <= 10) ? m_s.SelectedLimit : 0;
    const graphaxes::Range sx = graphaxes::spectrumXRange(w, m_s.Project.Acq.AnalysisFreq, k, AutoScaleX);
    sGraph->setRange(Axis::X, sx.minimum, sx.maximum);
    yieldToUi();
    const graphaxes::Range tx =
        graphaxes::timeXRange(w, m_s.Project.Acq.AnalysisFreq, m_s.Project.Acq.BlockSize, k);
    tGraph->setRange(Axis::X, tx.minimum, tx.maximum);
    markDirty();
    yieldToUi();
}

void NdtGraphs::SetYAxisRanges()
{
    const int c = m_s.DisplayChannel;
    const auto w = graphproject::channelWindows(m_s.Project, c);
    const int k = (m_s.SelectedLimit >= 0 && m_s.SelectedLimit <= 10) ? m_s.SelectedLimit : 0;
    // Both graphs' ranges come from one calculation, which takes the scale switches, the extremes
    // left by the last plots and the selected window.
    const graphaxes::YRanges r =
        graphaxes::yAxisRanges(graphproject::yRangeInput(m_s.Project, c, AutoScaleY, LogScaleY,
                                                         graphaxes::Extremes{SpecMaxY, SpecMinY},
                                                         graphaxes::Extremes{TimeMaxY, TimeMinY}, k),
                               w);
    tGraph->setRange(Axis::Y, r.time.minimum, r.time.maximum);
    yieldToUi();
    // The scale type is set before the range, so the limits are applied to an axis that is already
    // linear or logarithmic as needed.
    sGraph->setLogScale(Axis::Y, LogScaleY);
    sGraph->setRange(Axis::Y, r.spectrum.minimum, r.spectrum.maximum);
    yieldToUi();
    if (m_s.SpecGraphShown && LogScaleY)
        FixLogWindowBases();
    // Range markers and labels are placed relative to the axes, so they follow the new ranges and
    // would be left at their old places if moved earlier.
    graphdraw::moveRangeMarkersToTop(*sGraph);
    graphdraw::moveRangeMarkersToTop(*tGraph);
    if (displayChannelValid())
        for (int i = 1; i <= 10; ++i)
            if (w[std::size_t(i - 1)].enabled == 1)
                PlaceWindowLabel(w[std::size_t(i - 1)].xAxis != 0 ? *sGraph : *tGraph, i, true);
    markDirty();
    yieldToUi();
}

void NdtGraphs::SetYAxisCaptions()
{
    // The present caption is handed in as well, so the new one can depend on it.
    sGraph->setCaption(Axis::Y, graphproject::spectrumYCaption(m_s, sGraph->caption(Axis::Y)));
    tGraph->setCaption(Axis::Y, graphproject::timeYCaption(m_s));
    markDirty();
    yieldToUi();
}

void NdtGraphs::ShowGraphs()
{
    if (m_s.UserLevel < 2)
        return;
    LayoutGraphArea();
    sGraph->setVisible(m_s.SpecGraphShown != 0);
    tGraph->setVisible(m_s.TimeGraphShown != 0);
    for (GraphView *g : {sGraph, tGraph})
        g->setPlotVisible(GraphView::TracePlot, InspectionView());
    markDirty();
    yieldToUi();
}

// ---- colour scheme --------------------------------------------------------------------------

bool NdtGraphs::applyColours(colors::ColorResult &failed)
{
    const TColors &col = m_s.Project.Colors;
    const quint32 panel = quint32(col.PanelColor);
    auto ok = [&failed](const colors::ColorResult &r) {
        if (!r)
            failed = r;
        return bool(r);
    };
    for (QWidget *f : {static_cast<QWidget *>(m_w.frameCorp), static_cast<QWidget *>(m_w.frameACQ),
                       static_cast<QWidget *>(frameRelay), static_cast<QWidget *>(m_w.frameMode),
                       static_cast<QWidget *>(m_w.frameOverall), static_cast<QWidget *>(m_w.frameTChnl),
                       static_cast<QWidget *>(m_w.frameDisplay)})
        if (!ok(paintWidget(f, panel)))
            return false;
    // The mode options and the switch take the acquisition frame's colour; the switch keeps
    // its on colour while acquisition runs.
    const quint32 acqColour = quint32(frmNDT::widgetColour(m_w.frameACQ));
    for (QWidget *o : {static_cast<QWidget *>(m_w.optMODE[0]), static_cast<QWidget *>(m_w.optMODE[1])})
        if (!ok(paintWidget(o, acqColour)))
            return false;
    if (!m_w.cwbACQ->isChecked() && !ok(paintWidget(m_w.cwbACQ, acqColour)))
        return false;
    // The digital-I/O switch takes its frame's colour, and keeps its on colour likewise.
    if (m_w.cwbDIO && !m_w.cwbDIO->isChecked() &&
        !ok(paintWidget(m_w.cwbDIO, quint32(frmNDT::widgetColour(frameRelay)))))
        return false;

    const graphdraw::GraphColors gc{quint32(col.GraphColor(1)), quint32(col.GraphColor(2)),
                                    quint32(col.GraphColor(3))};
    for (GraphView *g : {sGraph, tGraph})
        if (!ok(graphdraw::applyGraphColors(*g, gc)))
            return false;
    const auto w = graphproject::channelWindows(m_s.Project, m_s.DisplayChannel);
    for (GraphView *g : {tGraph, sGraph})
        if (!ok(graphdraw::applyPlotColors(*g, w, displayChannelValid(), quint32(col.PassColor),
                                           quint32(col.FailColor), quint32(col.TraceColor))))
            return false;
    for (GraphView *g : {tGraph, sGraph})
        if (!ok(graphdraw::applyMarkerColors(*g, quint32(col.TraceColor), quint32(col.RangeColor(1)),
                                             quint32(col.RangeColor(2)))))
            return false;
    return true;
}

void NdtGraphs::initBackGroundColors()
{
    colors::ColorResult failed;
    const bool applied = applyColours(failed);
    // Marked before the result is looked at, because a refused colour can come after some graph
    // colours have already changed.
    markDirty();
    if (applied)
        return;
    const OrvoError e = graphproject::colorError(failed, QStringLiteral("initBackGroundColors"));
    showMessage(QStringLiteral("Invalid Color Defined...  Error=") + QLatin1Char(' ') +
                    QString::number(e.number) + QStringLiteral("\r\nReseting Colors..."),
                MessageService::Icon::None, MessageService::Buttons::Ok);
    SetDefaults(m_s, m_w, 0, 0, 0, 0, 0, 1, 0, 0);
}
