#pragma once
// Pictures of windows (for the clipboard and the printer) and printing one to fit the page.
#include <QPixmap>
#include <QRectF>
#include <QSizeF>

class QPrinter;
class QWidget;

// The rectangle (left, top, width, height; pixels) of `window`: of the widget itself when
// `clientArea`, else of its top-level window. Parts outside the window stay black. A null
// picture when there is no window.
QPixmap WindowToPicture(QWidget *window, bool clientArea, int left, int top, int width, int height);
// The whole of a window at its outer size.
QPixmap FormToPicture(QWidget *form);
// The whole of the active window; a null picture when no window of the program is active.
QPixmap ForegroundWindowToPicture();

// Where a picture of `picture` size lands on a printable area of `printable` size: across
// the full width when the picture is at least as wide (relative to its height) as the area,
// else across the full height; at the origin.
QRectF FitPictureRect(const QSizeF &picture, const QSizeF &printable);

// Turns the page landscape for a picture wider than high (portrait otherwise) and prints
// the picture at the origin, as large as fits, as a one-page document. Returns the rectangle
// drawn in device pixels, or an empty one when nothing could be printed.
QRectF PrintPictureToFit(QPrinter &printer, const QPixmap &picture);
