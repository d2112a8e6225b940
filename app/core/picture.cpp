/*
 * Copies windows into pixmaps and prints a pixmap scaled to the page. The two whole-window
 * functions measure the outer frame and leave the copying to WindowToPicture. PrintPictureToFit
 * takes its target from FitPictureRect, which is plain arithmetic and needs no printer.
 */
#include "picture.h"

#include <QApplication>
#include <QPainter>
#include <QPrinter>
#include <QWidget>

QPixmap WindowToPicture(QWidget *window, bool clientArea, int left, int top, int width, int height)
{
    if (!window || width <= 0 || height <= 0)
        return QPixmap();
    QWidget *source = clientArea ? window : window->window();
    const QRect asked(left, top, width, height);
    const QRect inside = asked.intersected(source->rect());
    QPixmap picture(width, height);
    picture.fill(Qt::black); // what lies outside the window
    if (!inside.isEmpty()) {
        QPainter painter(&picture);
        // The offset keeps the copied part in place: asking for 100 x 50 at left -10 of a 200 x
        // 200 window grabs 90 columns and draws them from x = 10, leaving ten black.
        painter.drawPixmap(inside.topLeft() - asked.topLeft(), source->grab(inside));
    }
    return picture;
}

QPixmap FormToPicture(QWidget *form)
{
    if (!form)
        return QPixmap();
    const QSize outer = form->frameGeometry().size();
    return WindowToPicture(form, false, 0, 0, outer.width(), outer.height());
}

QPixmap ForegroundWindowToPicture()
{
    QWidget *active = QApplication::activeWindow();
    if (!active)
        return QPixmap();
    const QSize outer = active->frameGeometry().size();
    return WindowToPicture(active, false, 0, 0, outer.width(), outer.height());
}

QRectF FitPictureRect(const QSizeF &picture, const QSizeF &printable)
{
    if (picture.width() <= 0 || picture.height() <= 0 || printable.width() <= 0 || printable.height() <= 0)
        return QRectF();
    const double pictureRatio = picture.width() / picture.height();
    const double printerRatio = printable.width() / printable.height();
    // A 400 x 200 picture on a 600 x 800 area has ratio 2 against 0.75 and becomes 600 x 300; a
    // 200 x 400 one becomes 400 x 800.
    if (pictureRatio >= printerRatio)
        return QRectF(0, 0, printable.width(), printable.width() / pictureRatio);
    return QRectF(0, 0, printable.height() * pictureRatio, printable.height());
}

QRectF PrintPictureToFit(QPrinter &printer, const QPixmap &picture)
{
    if (picture.isNull())
        return QRectF();
    // Must come before the size is read, since turning the page swaps the printer's width and
    // height. A square picture prints portrait.
    printer.setPageOrientation(picture.width() > picture.height() ? QPageLayout::Landscape : QPageLayout::Portrait);
    const QRectF target = FitPictureRect(QSizeF(picture.size()), QSizeF(printer.width(), printer.height()));
    if (target.isEmpty())
        return QRectF();
    QPainter painter;
    if (!painter.begin(&printer))
        return QRectF();
    painter.drawPixmap(target, picture, QRectF(picture.rect()));
    painter.end();
    return target;
}
