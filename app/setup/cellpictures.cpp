/*
 * Paints the small grid-cell pictures in code. Each public function keeps its pixmap in a local
 * static, painted at the first call by draw() and returned by reference from then on. The helpers
 * box, square, arrow and contact hold the shapes that several pictures share. Because these are
 * QPixmaps, the first call must come after the Qt GUI application object exists.
 */
#include "cellpictures.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <functional>

namespace {

// The paint callback runs once, before draw() returns, on a canvas of size x size pixels with y
// growing downwards.
QPixmap draw(int size, const std::function<void(QPainter &)> &paint)
{
    QPixmap pm(size, size);
    // A new QPixmap has undefined content, so it is cleared before the painter opens; whatever the
    // callback leaves unpainted stays transparent.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(p);
    return pm;
}

void box(QPainter &p)
{
    p.fillRect(0, 0, CellPictures::CheckBoxSize, CellPictures::CheckBoxSize, Qt::white);
    p.setPen(QColor(0x40, 0x40, 0x40));
    // A one-pixel outline reaches one pixel past the given width, so 12 is passed to cover columns
    // 0 to 12 of the 13.
    p.drawRect(0, 0, CellPictures::CheckBoxSize - 1, CellPictures::CheckBoxSize - 1);
}

// Fill and outline both cover pixels 2 to 16, which leaves a margin of two pixels on each side of
// the 19.
void square(QPainter &p, const QColor &fill)
{
    p.fillRect(2, 2, 15, 15, fill);
    p.setPen(Qt::black);
    p.drawRect(2, 2, 14, 14);
}

// Draws with the pen and render hints the caller has set. Tip 1 and tail 5 point up, and the head
// strokes then end at y = 1 + 3 = 4; tip 18 and tail 14 point down, and they end at y = 15.
void arrow(QPainter &p, qreal x, qreal tip, qreal tail)
{
    const qreal dir = tip < tail ? 1 : -1; // head opens towards the tail
    p.drawLine(QPointF(x, tail), QPointF(x, tip));
    p.drawLine(QPointF(x, tip), QPointF(x - 2.5, tip + 3 * dir));
    p.drawLine(QPointF(x, tip), QPointF(x + 2.5, tip + 3 * dir));
}

// The terminals are circles of radius 2 around x = 5.5 and 13.5, so the lead wires stop at 3.5 and
// start again at 15.5, just at their edges. Only the blade's far end depends on the state: it lies
// over the right terminal when closed and rises to y = 3.5 when open.
void contact(QPainter &p, bool closed)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1.5));
    p.drawLine(QPointF(0, 13), QPointF(3.5, 13));
    p.drawLine(QPointF(15.5, 13), QPointF(19, 13));
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(5.5, 13), 2, 2);
    p.drawEllipse(QPointF(13.5, 13), 2, 2);
    p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(6.5, 11.5), closed ? QPointF(14, 10.5) : QPointF(12.5, 3.5));
}

} // namespace

const QPixmap &CellPictures::checkBox(bool ticked)
{
    static const QPixmap empty = draw(CheckBoxSize, [](QPainter &p) { box(p); });
    static const QPixmap tick = draw(CheckBoxSize, [](QPainter &p) {
        box(p);
        // Switched on only after box(), so the frame keeps its sharp pixel edges and just the tick
        // is smoothed.
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::black, 2));
        const QPointF pts[3] = {{3, 6.5}, {5.5, 9}, {10, 3.5}};
        p.drawPolyline(pts, 3);
    });
    return ticked ? tick : empty;
}

const QPixmap &CellPictures::greenSquare()
{
    static const QPixmap pm = draw(PictureSize, [](QPainter &p) { square(p, QColor(0, 255, 0)); });
    return pm;
}

const QPixmap &CellPictures::redSquare()
{
    static const QPixmap pm = draw(PictureSize, [](QPainter &p) { square(p, QColor(255, 0, 0)); });
    return pm;
}

const QPixmap &CellPictures::spectrumSketch()
{
    static const QPixmap pm = draw(PictureSize, [](QPainter &p) {
        p.setPen(QPen(QColor(0, 0, 160), 1));
        p.drawLine(1, 17, 17, 17);
        const int heights[5] = {6, 12, 4, 9, 3};
        // Strokes stand at x = 3, 6, 9, 12 and 15 and rise from the base line at y = 17; height 12
        // ends at y = 5.
        for (int i = 0; i < 5; ++i)
            p.drawLine(3 + 3 * i, 17, 3 + 3 * i, 17 - heights[i]);
    });
    return pm;
}

const QPixmap &CellPictures::timeSketch()
{
    static const QPixmap pm = draw(PictureSize, [](QPainter &p) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0, 0, 160), 1.2));
        QPainterPath path(QPointF(1, 9.5));
        for (int x = 1; x <= 18; ++x) {
            // t runs from 0 at x = 1 to 1 at x = 18, which gives three full swings. The factor
            // exp(-2.5 t) shrinks the swing from 7.5 pixels to about 0.6 at the right end.
            const double t = (x - 1) / 17.0;
            path.lineTo(x, 9.5 - 7.5 * std::exp(-2.5 * t) * std::sin(2 * M_PI * 3 * t));
        }
        p.drawPath(path);
    });
    return pm;
}

const QPixmap &CellPictures::peakUp()
{
    static const QPixmap pm = draw(PictureSize, [](QPainter &p) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::black, 1.2));
        const QPointF pts[3] = {{1, 17}, {9, 6}, {17, 17}};
        p.drawPolyline(pts, 3);
        p.setPen(QPen(QColor(0, 128, 0), 1.4));
        arrow(p, 9, 1, 5);
    });
    return pm;
}

const QPixmap &CellPictures::valleyDown()
{
    static const QPixmap pm = draw(PictureSize, [](QPainter &p) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::black, 1.2));
        const QPointF pts[3] = {{1, 2}, {9, 13}, {17, 2}};
        p.drawPolyline(pts, 3);
        p.setPen(QPen(QColor(200, 0, 0), 1.4));
        arrow(p, 9, 18, 14);
    });
    return pm;
}

const QPixmap &CellPictures::openContact()
{
    static const QPixmap pm = draw(PictureSize, [](QPainter &p) { contact(p, false); });
    return pm;
}

const QPixmap &CellPictures::closedContact()
{
    static const QPixmap pm = draw(PictureSize, [](QPainter &p) { contact(p, true); });
    return pm;
}

const QPixmap &CellPictures::testStatus()
{
    static const QPixmap pm = draw(PictureSize, [](QPainter &p) {
        p.fillRect(2, 2, 8, 15, QColor(0, 200, 0));
        // The green half takes columns 2 to 9 and the red one 10 to 16, together the same 15
        // pixels as square(). The outline comes last because it lies on the fill's edge pixels.
        p.fillRect(10, 2, 7, 15, QColor(230, 0, 0));
        p.setPen(Qt::black);
        p.drawRect(2, 2, 14, 14);
    });
    return pm;
}

const QPixmap &CellPictures::consecutiveFails()
{
    static const QPixmap pm = draw(PictureSize, [](QPainter &p) {
        p.setPen(Qt::black);
        for (int i = 0; i < 3; ++i) {
            // Top and height change by the same 4 pixels, so all bars end at the same bottom edge:
            // 13 + 5, 9 + 9 and 5 + 13 are each 18.
            const QRect bar(2 + 6 * i, 13 - 4 * i, 4, 5 + 4 * i);
            p.fillRect(bar, QColor(230, 0, 0));
            p.drawRect(bar.adjusted(0, 0, -1, -1));
        }
    });
    return pm;
}

const QPixmap &CellPictures::acquisitionOn()
{
    static const QPixmap pm = draw(PictureSize, [](QPainter &p) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(QColor(0, 190, 0));
        const QPointF pts[3] = {{5, 3}, {16, 9.5}, {5, 16}};
        // drawPolygon closes the three points and fills them with the brush, which drawPolyline
        // would not do.
        p.drawPolygon(pts, 3);
    });
    return pm;
}
