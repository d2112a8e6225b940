/*
 * Draws a 0 to 100 axis with two handles and turns mouse drags into values. Drawing and hit
 * testing agree because xOf and valueAt convert between a percentage and a widget x for the
 * current width. A press picks the handle through handleRect, moves store its value directly, and
 * the release offers the value to the handler before setValue stores what came back. Values and
 * colours are indexed by 1 and 2, and a dragged index of 0 means no drag.
 */
#include "rangeslide.h"

#include "convert.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace
{
constexpr int kHandleHalfWidth = 6;
constexpr int kHandleHeight = 16;
constexpr int kAxisY = 18; // the axis line, from the top
} // namespace

RangeSlide::RangeSlide(QWidget *parent) : QWidget(parent)
{
    setMinimumHeight(kAxisY + kHandleHeight + 4);
    setFocusPolicy(Qt::NoFocus);
}

double RangeSlide::value(int index) const
{
    return index == 1 || index == 2 ? m_values[index] : 0;
}

void RangeSlide::setValue(int index, double value)
{
    if (index != 1 && index != 2)
        return;
    m_values[index] = std::clamp(value, 0.0, 100.0);
    update();
}

void RangeSlide::setHandleColour(int index, unsigned colour)
{
    if (index != 1 && index != 2)
        return;
    m_colours[index] = colour;
    update();
}

int RangeSlide::left() const
{
    return kHandleHalfWidth + 2;
}

int RangeSlide::right() const
{
    // At least one pixel right of left(), so that valueAt never divides by zero in a very narrow
    // widget.
    return std::max(left() + 1, width() - kHandleHalfWidth - 3);
}

int RangeSlide::xOf(double value) const
{
    // With a width of 117 the axis runs from 8 to 108, so 25 lands on x 33, and valueAt(33) gives
    // 25 back.
    return left() + int(std::lround((right() - left()) * value / 100.0));
}

double RangeSlide::valueAt(int x) const
{
    const double v = 100.0 * (x - left()) / double(right() - left());
    return std::clamp(v, 0.0, 100.0);
}

QRect RangeSlide::handleRect(int index) const
{
    // The start handle stands above the axis, the end handle below it, so both can be
    // taken when they stand on one value.
    const int x = xOf(m_values[index]);
    const int top = index == 1 ? kAxisY - kHandleHeight : kAxisY;
    // The added pixel makes the sizes odd, so the centre falls exactly on x and both handles
    // include the axis row 18.
    return QRect(x - kHandleHalfWidth, top, 2 * kHandleHalfWidth + 1, kHandleHeight + 1);
}

QPoint RangeSlide::handleCentre(int index) const
{
    return handleRect(index).center();
}

void RangeSlide::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QPalette &pal = palette();
    const int y = kAxisY;
    p.setPen(pal.color(QPalette::WindowText));
    p.drawLine(left(), y, right(), y);
    for (int t = 0; t <= 100; t += 10) {
        const int x = xOf(t);
        const int len = t % 50 == 0 ? 4 : 2;
        p.drawLine(x, y - len, x, y + len);
    }
    for (int i : {1, 2}) {
        const QRect r = handleRect(i);
        p.setBrush(colorFromRecord(qint32(m_colours[i]), pal));
        p.setPen(pal.color(QPalette::Shadow));
        QPolygon shape;
        if (i == 1) // points down at the axis
            shape << r.topLeft() << r.topRight() << QPoint(r.right(), r.bottom() - 5) << QPoint(r.center().x(), r.bottom())
                  << QPoint(r.left(), r.bottom() - 5);
        else // points up at the axis
            shape << QPoint(r.center().x(), r.top()) << QPoint(r.right(), r.top() + 5) << r.bottomRight() << r.bottomLeft()
                  << QPoint(r.left(), r.top() + 5);
        p.drawPolygon(shape);
    }
}

void RangeSlide::mousePressEvent(QMouseEvent *event)
{
    m_dragged = 0;
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    // The end handle is tried first, so it wins in the rows round the axis where the enlarged
    // rectangles overlap.
    for (int i : {2, 1}) {
        if (handleRect(i).adjusted(-2, -2, 2, 2).contains(at)) {
            m_dragged = i;
            return;
        }
    }
}

void RangeSlide::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragged)
        return;
    m_values[m_dragged] = valueAt(event->position().toPoint().x());
    update();
}

void RangeSlide::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dragged || event->button() != Qt::LeftButton)
        return;
    const int index = m_dragged;
    m_dragged = 0;
    double v = valueAt(event->position().toPoint().x());
    m_values[index] = v;
    // v goes by reference: the handler may change it, and setValue then clamps the result to
    // 0..100.
    if (onPointerValueChanged)
        onPointerValueChanged(index, v);
    setValue(index, v);
}
