// The view's interaction layer: pointer, plot-area and key events for the window, and the
// drags the track modes stand for (markers, rectangle zoom, pan).
#include "graphview.h"

#include <qcustomplot.h>

#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

constexpr float kTwipsPerPixel = 15.0f;
constexpr double kGrabPixels = 5.0;

} // namespace

int GraphView::buttonCode(Qt::MouseButtons buttons)
{
    int code = 0;
    if (buttons & Qt::LeftButton)
        code |= 1;
    if (buttons & Qt::RightButton)
        code |= 2;
    if (buttons & Qt::MiddleButton)
        code |= 4;
    return code;
}

int GraphView::shiftMask(Qt::KeyboardModifiers modifiers)
{
    int mask = 0;
    if (modifiers & Qt::ShiftModifier)
        mask |= 1;
    if (modifiers & Qt::ControlModifier)
        mask |= 2;
    if (modifiers & Qt::AltModifier)
        mask |= 4;
    return mask;
}

bool GraphView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_plot)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        mouseEvent(static_cast<QMouseEvent *>(event));
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return keyEvent(static_cast<QKeyEvent *>(event));
    default:
        break;
    }
    return false; // the plot still sees the event (its own zoom and pan)
}

void GraphView::mouseEvent(QMouseEvent *e)
{
    const QPointF local = e->position();
    const QPointF inView = local + QPointF(m_plot->pos());
    const float tx = float(inView.x()) * kTwipsPerPixel;
    const float ty = float(inView.y()) * kTwipsPerPixel;
    const int shift = shiftMask(e->modifiers());
    const QPointF c = pixelToCoords(inView);
    const bool inside = m_plot->axisRect()->rect().contains(local.toPoint());

    if (e->type() == QEvent::MouseButtonPress) {
        const int button = buttonCode(e->button());
        emit pointerPressed(button, shift, tx, ty);
        // The mode now in force (the window may just have set it) applies to this drag.
        const int mode = m_trackMode;
        m_dragMarker = 0;
        m_gesture = mode == 6 || mode == 7 || mode == 8;
        m_plot->setSelectionRectMode(mode == 6 || mode == 7 ? QCP::srmZoom : QCP::srmNone);
        // The rectangle zoom acts on the zoom axes: X alone in mode 6.
        m_plot->axisRect()->setRangeZoomAxes(m_plot->xAxis, mode == 6 ? nullptr : m_plot->yAxis);
        m_plot->setInteraction(QCP::iRangeDrag, mode == 8);
        if (mode == 2 && inside) {
            if (validMarker(m_grabMarker) && m_markers[std::size_t(m_grabMarker)].visible)
                m_dragMarker = m_grabMarker;
            else
                m_dragMarker = markerNear(inView);
        }
        if (inside) {
            m_plotPressOpen = true;
            emit plotPressed(button, shift, c.x(), c.y());
        }
        return;
    }
    if (e->type() == QEvent::MouseMove) {
        const int button = buttonCode(e->buttons());
        emit pointerMoved(button, shift, tx, ty);
        // A marker drag is the graph's own: its moves report the marker, not the plot area
        // (a hit test there would take the window under the dragged marker).
        if (m_dragMarker != 0 && (e->buttons() & (Qt::LeftButton | Qt::RightButton | Qt::MiddleButton))) {
            dragMarker(c);
            return;
        }
        if (inside)
            emit plotMoved(button, shift, c.x(), c.y());
        return;
    }
    const int button = buttonCode(e->button());
    emit pointerReleased(button, shift, tx, ty);
    m_dragMarker = 0;
    m_grabMarker = 0;
    if (m_plotPressOpen) {
        m_plotPressOpen = false;
        emit plotReleased(button, shift, c.x(), c.y());
    }
}

bool GraphView::keyEvent(QKeyEvent *e)
{
    int shift = shiftMask(e->modifiers());
    // The modifier being pressed or let go is not always in the event's own modifiers.
    int own = 0;
    switch (e->key()) {
    case Qt::Key_Shift:
        own = 1;
        break;
    case Qt::Key_Control:
        own = 2;
        break;
    case Qt::Key_Alt:
        own = 4;
        break;
    default:
        break;
    }
    if (e->type() == QEvent::KeyPress) {
        shift |= own;
        emit keyDown(e->key(), shift);
    } else {
        shift &= ~own;
        emit keyUp(e->key(), shift);
    }
    return false;
}

// The nearest shown marker within a few pixels of the pointer: measured-point markers by
// their point, range markers (vertical lines) by their X alone.
int GraphView::markerNear(const QPointF &pixel) const
{
    int best = 0;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (int k = 1; k <= MarkerCount; ++k) {
        const MarkerState &m = m_markers[std::size_t(k)];
        if (!m.visible)
            continue;
        const QPointF p = coordsToPixel(m.x, m.y);
        const double d = k <= WindowCount ? std::hypot(p.x() - pixel.x(), p.y() - pixel.y())
                                          : std::abs(p.x() - pixel.x());
        if (d <= kGrabPixels && d < bestDistance) {
            best = k;
            bestDistance = d;
        }
    }
    return best;
}

void GraphView::dragMarker(const QPointF &coords)
{
    const int k = m_dragMarker;
    if (k <= WindowCount) {
        setMarkerX(k, coords.x());
    } else {
        const Range r = m_x.range;
        const double lo = std::min(r.minimum, r.maximum);
        const double hi = std::max(r.minimum, r.maximum);
        setMarkerPosition(k, std::clamp(coords.x(), lo, hi), markerY(k));
    }
    // Queued: a drag over a long trace keeps up with the pointer.
    m_plot->replot(QCustomPlot::rpQueuedReplot);
    emit markerMoved(k, markerX(k), markerY(k));
}
