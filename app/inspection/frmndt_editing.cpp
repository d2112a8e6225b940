// Cursors and limit editing on the graphs: track modes, the value box, hovering and
// dragging the handles of a limit window, the search-range markers, stepping the
// measured-point markers and the splitter between the graphs.
#include "frmndt_graphs.h"

#include "convert.h"
#include "format.h"
#include "frmndt.h"
#include "messages.h"

#include <QFrame>
#include <QLabel>

#include <algorithm>
#include <cmath>
#include <optional>

namespace
{

using Axis = GraphView::Axis;

bool on(qint16 flag)
{
    return flag != BoolNo;
}

// Writes the bounds in the refusal messages with at most two decimals, so a message can show a
// rounded bound while the test used the exact one.
QString number(double v)
{
    return FormatPattern(v, QStringLiteral("####0.##"));
}

} // namespace

// Wires one graph to the editing handlers. The pointer signals carry positions on the widget in
// twips, the plot signals carry axis values, so the two kinds of coordinates must not be mixed.
// The time graph also holds the splitter strip along its top.
void NdtGraphs::connectGraphEvents(GraphView &g, bool timeGraph)
{
    GraphView *gp = &g;
    connect(gp, &GraphView::pointerPressed, this, [this, gp, timeGraph](int button, int shift, float, float) {
        if (timeGraph && m_w.mousePointer() == kPointerSizeNS) {
            SplitterDragging = true;
            return;
        }
        SetPlotTrackMode(*gp, button, shift);
    });
    connect(gp, &GraphView::pointerMoved, this, [this, gp, timeGraph](int, int, float x, float y) {
        if (timeGraph) {
            // The top twentieth of the time graph is the splitter strip: with a height of 4000
            // twips it covers y below 200. Inside it the value box is not moved.
            if (y < 0.05f * float(pixelsToTwips(gp->height()))) {
                m_w.setMousePointer(kPointerSizeNS);
                return;
            }
            if (!SplitterDragging && m_w.mousePointer() == kPointerSizeNS)
                m_w.setMousePointer(kPointerDefault);
        }
        PlaceValueFrame(*gp, x, y);
    });
    connect(gp, &GraphView::pointerReleased, this,
            [this, gp, timeGraph](int, int, float, float y) { pointerReleased(*gp, timeGraph, y); });
    // The shift state picks a track mode while a key is down; letting any key go returns the graph
    // to mode 0.
    connect(gp, &GraphView::keyDown, this, [this, gp](int, int shift) { SetTrackMode(*gp, shift); });
    connect(gp, &GraphView::keyUp, this, [gp](int, int) { gp->setTrackMode(0); });
    connect(gp, &GraphView::markerMoved, this,
            [this, gp](int index, double x, double y) { ShowCursorValue(*gp, index, x, y); });
    connect(gp, &GraphView::plotPressed, this, [this, timeGraph](int button, int, double x, double y) {
        // While the splitter is dragged the time graph neither starts nor follows a limit drag.
        // The release below is not filtered, so EndLimitDrag still clears the drag state.
        if (!(timeGraph && SplitterDragging))
            BeginLimitDrag(button, x, y);
    });
    connect(gp, &GraphView::plotMoved, this, [this, gp, timeGraph](int, int, double x, double y) {
        if (!(timeGraph && SplitterDragging))
            GraphMouseMove(*gp, x, y);
    });
    connect(gp, &GraphView::plotReleased, this,
            [this, gp](int, int, double x, double y) { EndLimitDrag(*gp, x, y); });
}

void NdtGraphs::pointerReleased(GraphView &g, bool timeGraph, float y)
{
    frameValue->hide();
    // EndLimitDrag does not store a dragged range marker and clears HandleRange, so the value has
    // to be checked here while the mark is still set.
    if (HandleRange)
        ValidateRangeValue(g);
    SetTrackMode(g, 0);
    if (!timeGraph || !SplitterDragging)
        return;
    // The border between the graphs goes where the pointer was let go.
    SplitterDragging = false;
    const float sTop = float(pixelsToTwips(sGraph->y()));
    const float sHeight = float(pixelsToTwips(sGraph->height()));
    const float tTop = float(pixelsToTwips(tGraph->y()));
    const float total = float(pixelsToTwips(tGraph->height())) + sHeight;
    // Leaves the layout alone when the graphs have no height, which also avoids dividing by zero.
    if (total <= 0)
        return;
    // y counts from the top of the time graph and is negative above it. With the spectrum graph at
    // 0, the time graph at 3000, a total of 6000 and y at 600, the ratio is 0.6: the spectrum
    // graph gets 3600 and the time graph 2400. The clamp leaves each graph at least a fifth of the
    // height.
    GraphSplitRatio = std::clamp((tTop + y) / total, 0.2f, 0.8f);
    const float newSpecHeight = total * GraphSplitRatio;
    sGraph->resize(sGraph->width(), twipsToPixels(qint64(std::lround(newSpecHeight))));
    tGraph->setGeometry(tGraph->x(), twipsToPixels(qint64(std::lround(sTop + newSpecHeight))), tGraph->width(),
                        twipsToPixels(qint64(std::lround((1.0f - GraphSplitRatio) * total))));
}

// ---- track modes ------------------------------------------------------------------------------

void NdtGraphs::SetPlotTrackMode(GraphView &g, int /*button*/, int shift)
{
    // A grabbed marker overrides the keys: shift 1 leads to track mode 2, whatever is held down.
    SetTrackMode(g, MarkerGrab ? 1 : shift);
}

void NdtGraphs::SetTrackMode(GraphView &g, int shift)
{
    int mode = 0;
    // Only these four shift values have a mode; other combinations, such as 3 or 5, end in mode 0.
    switch (shift) {
    case 1:
        mode = 2;
        break;
    case 2:
        mode = 7;
        break;
    case 4:
        mode = 8;
        break;
    case 6:
        mode = 6;
        break;
    default:
        break;
    }
    // A mode that is already active is not set again, but mode 0 is passed on each time, so a
    // reset reaches the graph in any case.
    if (mode == 0 || g.trackMode() != mode)
        g.setTrackMode(mode);
}

// ---- the value box ----------------------------------------------------------------------------

void NdtGraphs::setValueBoxWidths(int boxTwips, int labelTwips)
{
    // Both widths are in twips and the heights stay as they are. The label has to be a little
    // narrower than the box to leave its border visible.
    frameValue->resize(twipsToPixels(boxTwips), frameValue->height());
    lblValue->resize(twipsToPixels(labelTwips), lblValue->height());
}

void NdtGraphs::setValueBoxColour(quint32 colour)
{
    paintWidget(frameValue, colour);
    paintWidget(lblValue, colour);
}

void NdtGraphs::PlaceValueFrame(GraphView &g, float x, float y)
{
    const float boxHeight = float(pixelsToTwips(frameValue->height()));
    const float boxWidth = float(pixelsToTwips(frameValue->width()));
    const float graphTop = float(pixelsToTwips(g.y()));
    const float base = float(pixelsToTwips(m_w.frameDisplay->y())) + graphTop + y - boxHeight;
    // A hidden box is not moved, so it can appear at its last place until the next pointer move
    // puts it right.
    if (frameValue->isHidden())
        return;
    const float w = float(pixelsToTwips(g.width()));
    float left;
    // Keeps the box within reach of the graph's sides. With a graph 8000 wide and a box of 775, a
    // pointer at 500 puts the left edge at 500, one at 4000 centres it at 3612.5, and one at 7600
    // puts it at 6825.
    if (x < 0.1f * w)
        left = x;
    else if (x > 0.9f * w)
        left = x - boxWidth;
    else
        left = x - boxWidth / 2;
    // The graph's top counts twice and the box height three times, as the station always placed it.
    const float top = graphTop + base - 2 * boxHeight;
    frameValue->move(twipsToPixels(qint64(std::lround(left))), twipsToPixels(qint64(std::lround(top))));
    frameValue->raise();
}

// ---- hovering and dragging --------------------------------------------------------------------

double NdtGraphs::xMaximum() const
{
    const double af = m_s.Project.Acq.AnalysisFreq;
    if (on(m_s.SpecGraphShown))
        return af;
    // Length of the time block, with 2.56 samples per unit of analysis frequency: a block of 1024
    // at 400 gives 1024 / 1024 = 1.0. A frequency of 0 or less gives 0 instead of a division by
    // zero.
    return af > 0 ? double(m_s.Project.Acq.BlockSize) / (af * 2.56) : 0.0;
}

void NdtGraphs::clearHandleMarks()
{
    // Resets what a hover found. MarkerGrab and LimitDragging are not touched; the callers set
    // those themselves.
    HandlePosition = HandleAmplitude = HandleRange = HandleMove = false;
    HandleWindow = 0;
    HandleEnd = 0;
}

void NdtGraphs::HitTestLimitHandles(GraphView &g, double x, double y)
{
    const GraphView::Range xr = g.range(Axis::X), yr = g.range(Axis::Y);
    // The comparisons are strict, so a point that passes proves both axis ranges are wider than
    // zero, and the divisions below can rely on it.
    const bool inPlot = x > xr.minimum && x < xr.maximum && y > yr.minimum && y < yr.maximum;
    const int ch = m_s.DisplayChannel;
    if (inPlot && m_s.TestMode == 0) {
        for (int k = 1; k <= GraphView::WindowCount; ++k) {
            // Distances are taken as a share of the axis, so the catch area does not depend on the
            // zoom. On an axis from 0 to 1000 the pointer must be within 10 of the marker, and
            // equally close on the other axis.
            const double dx = std::abs(g.markerX(k) - x) / (xr.maximum - xr.minimum);
            const double dy = std::abs(g.markerY(k) - y) / (yr.maximum - yr.minimum);
            if (dx < double(0.01f) && dy < double(0.01f)) {
                // A marker hit drops the marks of an earlier hover: the release must not
                // move or re-store the window the marker sits in.
                clearHandleMarks();
                MarkerGrab = true;
                g.setGrabMarker(k);
                m_w.setMousePointer(kPointerSizeWE);
                return;
            }
        }
    }
    if (inPlot && LimitEditOn != 0 && displayChannelValid()) {
        // With a window selected only that one is tested, otherwise all ten. A selection above 10
        // makes the loop empty.
        const int first = m_s.SelectedLimit >= 1 ? m_s.SelectedLimit : 1;
        const int last = m_s.SelectedLimit >= 1 ? std::min(m_s.SelectedLimit, 10) : 10;
        const bool selected = m_s.SelectedLimit >= 1;
        const double tolX = 0.005 * (xr.maximum - xr.minimum);
        const double tolY = 0.005 * (yr.maximum - yr.minimum);
        const TLimitSet &lim = m_s.Project.Limits;
        for (int k = first; k <= last; ++k) {
            if (m_s.Project.Prefs.LimitEnabled(ch, k) <= 0)
                continue;
            const double xl1 = lim.XLimit(ch, k, 1), xl2 = lim.XLimit(ch, k, 2);
            const double yl1 = lim.YLimit(ch, k, 1), yl2 = lim.YLimit(ch, k, 2);
            const bool inY = yl1 < y && y < yl2;
            const bool inX = xl1 < x && x < xl2;
            struct Hit {
                const char *text;
                bool *mark;
                int end; // 0 leaves HandleEnd
                qint16 pointer;
            };
            std::optional<Hit> hit;
            // The order matters: a point just inside an edge also passes the Move test, so the
            // edges come first. They respond only in a selected window; without a selection the
            // same point moves the whole window. The range markers are tried last and need only a
            // match in x.
            if (inY && std::abs(x - xl1) < tolX && selected)
                hit = Hit{"LFL (", &HandlePosition, 1, kPointerSizeWE};
            else if (inY && std::abs(x - xl2) < tolX && selected)
                hit = Hit{"HFL (", &HandlePosition, 2, kPointerSizeWE};
            else if (inX && std::abs(y - yl1) < tolY && selected)
                hit = Hit{"LAL (", &HandleAmplitude, 1, kPointerSizeNS};
            else if (inX && std::abs(y - yl2) < tolY && selected)
                hit = Hit{"HAL (", &HandleAmplitude, 2, kPointerSizeNS};
            else if (inY && inX)
                hit = Hit{"Move (", &HandleMove, 0, kPointerCross};
            else if (std::abs(x - g.markerX(k + 10)) < tolX)
                hit = Hit{"LFR (", &HandleRange, 1, kPointerSizeWE};
            else if (std::abs(x - g.markerX(k + 20)) < tolX)
                hit = Hit{"HFR (", &HandleRange, 2, kPointerSizeWE};
            if (!hit)
                continue;
            // Saved because clearHandleMarks sets it to 0; a Move hit has no end of its own and
            // keeps the earlier one. The clearing must come before the new mark is set, or it
            // would wipe it.
            const qint16 end = HandleEnd;
            clearHandleMarks();
            MarkerGrab = false;
            *hit->mark = true;
            HandleWindow = qint16(k);
            HandleEnd = hit->end != 0 ? qint16(hit->end) : end;
            m_w.setMousePointer(hit->pointer);
            // 64 + k turns the window number into a letter, 1 to A and 10 to J, so the low edge of
            // window 3 reads "LFL (C)".
            lblValue->setText(QString::fromLatin1(hit->text) + QChar(64 + k) + QLatin1Char(')'));
            if (HandleRange) {
                // The range markers of window k are numbered k + 10 for the low end and k + 20 for
                // the high end: window 3 has 13 and 23. MarkerGrab then makes the next press start
                // in track mode 2.
                const int marker = k + (HandleEnd == 1 ? 10 : 20);
                MarkerGrab = true;
                g.setGrabMarker(marker);
                // A click without a drag stores the value already there.
                RangeMarkerValue = float(g.markerX(marker));
                setValueBoxColour(quint32(m_s.Project.Colors.RangeColor(HandleEnd)));
            } else {
                setValueBoxColour(g.plotColor(k));
            }
            frameValue->show();
            frameValue->raise();
            return;
        }
    }
    if (LimitDragging)
        return;
    MarkerGrab = false;
    clearHandleMarks();
    frameValue->hide();
    m_w.setMousePointer(kPointerDefault);
}

void NdtGraphs::BeginLimitDrag(int /*button*/, double x, double /*y*/)
{
    if (m_s.UserLevel < 3)
        return;
    if (HandleMove)
        MoveStartX = float(x);
    // The marks come from the last hover, so a press that follows no hit starts nothing. The width
    // is set again because ShowCursorValue may have left the wider box of a measured point.
    if (HandlePosition || HandleAmplitude || HandleRange || HandleMove) {
        setValueBoxWidths(775, 745);
        frameValue->show();
        frameValue->raise();
        LimitDragging = true;
    }
    yieldToUi();
}

void NdtGraphs::GraphMouseMove(GraphView &g, double x, double y)
{
    // During a drag only the text follows the pointer; the stored limits change on release.
    // Testing for handles again here could swap the one being dragged.
    if (LimitDragging) {
        if (HandleAmplitude)
            lblValue->setText(FormatValue(y));
        else if (HandleMove || HandlePosition || HandleRange)
            lblValue->setText(FormatValue(x));
        return;
    }
    if (m_s.UserLevel == 3)
        HitTestLimitHandles(g, x, y);
}

void NdtGraphs::refuse(const QString &what, double lo, const char *between, double hi)
{
    showMessage(what + QStringLiteral("\r\n") + number(lo) + QString::fromLatin1(between) + number(hi),
                MessageService::Icon::None, MessageService::Buttons::Ok);
}

void NdtGraphs::EndLimitDrag(GraphView &g, double x, double y)
{
    const int ch = m_s.DisplayChannel;
    const int k = HandleWindow;
    // Taken before the flags are cleared, as it decides about saving at the end. A range marker
    // counts here, though its value is stored by ValidateRangeValue.
    const bool any = HandlePosition || HandleAmplitude || HandleRange || HandleMove;
    if (displayChannelValid() && k >= 1 && k <= 10 && (HandlePosition || HandleAmplitude || HandleMove)) {
        TLimitSet &lim = m_s.Project.Limits;
        const QString limitText = QStringLiteral("The Limit Value must be: ");
        if (HandlePosition) {
            // Keeps the order range low, limit low, limit high, range high. With a range of 100 to
            // 500 and limits of 200 and 300, the low edge may go from 100 to 300 and the high edge
            // from 200 to 500, bounds included.
            const double lo = HandleEnd == 1 ? lim.XRange(ch, k, 1) : lim.XLimit(ch, k, 1);
            const double hi = HandleEnd == 1 ? lim.XLimit(ch, k, 2) : lim.XRange(ch, k, 2);
            if (lo <= x && x <= hi)
                lim.XLimit(ch, k, HandleEnd == 1 ? 1 : 2) = float(x);
            else
                refuse(limitText, lo, "  < Value < ", hi);
        } else if (HandleAmplitude) {
            // An amplitude edge may not pass the other edge or leave the visible Y axis, so the
            // present zoom limits how far it can be set.
            const GraphView::Range yr = g.range(Axis::Y);
            const double lo = HandleEnd == 1 ? yr.minimum : lim.YLimit(ch, k, 1);
            const double hi = HandleEnd == 1 ? lim.YLimit(ch, k, 2) : yr.maximum;
            if (lo <= y && y <= hi)
                lim.YLimit(ch, k, HandleEnd == 1 ? 1 : 2) = float(y);
            else
                refuse(limitText, lo, "  < Value < ", hi);
        } else {
            // A move shifts range and limits by the same amount, so their widths stay the same.
            // Pressing at 250 and releasing at 280 turns a range of 100 to 500 into 130 to 530.
            // Testing the outer range is enough, since the limits lie inside it.
            const float delta = float(x) - MoveStartX;
            const float newLow = lim.XRange(ch, k, 1) + delta;
            const float newHigh = lim.XRange(ch, k, 2) + delta;
            const double xMax = xMaximum();
            if (newLow <= 0 || newHigh >= xMax) {
                refuse(QStringLiteral("The Range Value must be: "), 0, "  < Value < ", xMax);
            } else {
                for (int e = 1; e <= 2; ++e) {
                    lim.XRange(ch, k, e) += delta;
                    lim.XLimit(ch, k, e) += delta;
                }
            }
        }
        DrawLimitWindows(lim.XAxis(ch, k) != 0 ? 1 : 0);
    }
    if (any)
        m_w.SaveHeaderAndSetup();
    HandlePosition = HandleAmplitude = HandleMove = HandleRange = false;
    MarkerGrab = false;
    LimitDragging = false;
    frameValue->hide();
    m_w.setMousePointer(kPointerDefault);
    g.setTrackMode(0);
}

void NdtGraphs::ValidateRangeValue(GraphView &g)
{
    const int ch = m_s.DisplayChannel;
    const int k = HandleWindow;
    const int end = HandleEnd == 2 ? 2 : 1;
    if (displayChannelValid() && k >= 1 && k <= 10) {
        TLimitSet &lim = m_s.Project.Limits;
        // A range end must stay outside the limits: with limits of 200 and 300 and a maximum of
        // 1000, the low end must lie between 0 and 200 and the high end between 300 and 1000,
        // bounds excluded.
        const double lo = end == 1 ? 0.0 : double(lim.XLimit(ch, k, 2));
        const double hi = end == 1 ? double(lim.XLimit(ch, k, 1)) : xMaximum();
        const double v = RangeMarkerValue;
        if (lo < v && v < hi) {
            lim.XRange(ch, k, end) = RangeMarkerValue;
        } else {
            refuse(QStringLiteral("The Range Value must be: "), lo, " < Value < ", hi);
            // Back on the graph it was dragged on.
            const int marker = k + (end == 1 ? 10 : 20);
            // The drag has already moved the marker, so a refused value needs it put back at the
            // stored range; its height is kept.
            g.setMarkerPosition(marker, lim.XRange(ch, k, end), g.markerY(marker));
            markDirty();
        }
    }
    if (HandleRange)
        m_w.SaveHeaderAndSetup();
    HandleRange = false;
    frameValue->hide();
    m_w.setMousePointer(kPointerDefault);
    g.setTrackMode(0);
    if (m_s.SelectedLimit > 0)
        Refresh_Limits();
}

// ---- markers ----------------------------------------------------------------------------------

void NdtGraphs::ShowCursorValue(GraphView &g, int index, double x, double y)
{
    if (m_s.UserLevel < 3)
        return;
    // Indexes above 10 are range markers: only x counts, and it is kept for ValidateRangeValue to
    // check on release. Indexes 1 to 10 are measured points, whose x and y also go to the marker's
    // own label, hence the wider box.
    if (index > 10) {
        lblValue->setText(FormatValue(x));
        setValueBoxColour(g.markerColor(index));
        RangeMarkerValue = float(x);
        setValueBoxWidths(775, 745);
    } else if (index >= 1) {
        const QString text = FormatValue(x) + QStringLiteral(", ") + FormatValue(y);
        lblValue->setText(text);
        setValueBoxColour(g.plotColor(index));
        setValueBoxWidths(1350, 1300);
        g.setLabelText(index, text);
        g.setLabelPosition(index, x, y);
        g.setLabelPlacement(index, LabelPlacement(index, g));
    }
    if (m_s.Project.Prefs.CursorWindow.Shown)
        UpdateCursorLabels();
    markDirty();
}

void NdtGraphs::NudgePeakCursors(int step)
{
    const bool spectrum = on(m_s.SpecGraphShown);
    GraphView &g = spectrum ? *sGraph : *tGraph;
    const qint32 block = m_s.Project.Acq.BlockSize;
    // Last valid point index. A block of 1024 gives 1024 / 2.56 = 400 spectrum lines, so the last
    // is 399; on the time graph it is 1023.
    const qint64 last = spectrum ? qint64(std::lround(double(block) / 2.56)) - 1 : qint64(block) - 1;
    if (m_s.TestMode == 1)
        return;
    // Steps the selected window's marker alone, or all ten without a selection. Markers that are
    // not visible stay where they are.
    const int first = m_s.SelectedLimit >= 1 ? m_s.SelectedLimit : 1;
    const int lastK = m_s.SelectedLimit >= 1 ? std::min(m_s.SelectedLimit, 10) : 10;
    for (int k = first; k <= lastK; ++k)
        if (g.markerPointIndex(k) < last && g.markerVisible(k))
            g.setMarkerPointIndex(k, g.markerPointIndex(k) + step);
    if (m_s.Project.Prefs.CursorWindow.Shown)
        UpdateCursorLabels();
    markDirty();
}
