#pragma once
// The application font, and the room a control's text takes against the room it has.
//
// The windows' geometry comes from twips made for a small proportional font; the
// application font keeps the texts close to the widths that geometry expects, and a
// control whose text still does not fit grows to it (keeping its left and top).
#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

#include <initializer_list>
#include <optional>
#include <vector>

class QTableView;
class QWidget;

// Liberation Sans 8 pt where it is installed, else the system's sans at 8 pt.
QFont applicationFont();
// Sets applicationFont() for the whole application (once, before windows are built).
void useApplicationFont();

// One text of a control: the size it takes and the rectangle it may take (control
// coordinates). Only the label, button, check box, radio button and group-box title kinds
// (and grid cells) are measured.
struct TextFit {
    QString kind; // "label", "button", "check box", "radio button", "group-box title", "cell"
    QString text;
    QSize need;
    QRect room;
    Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter; // of the text within its room
    int row = -1, column = -1; // cells only

    bool fits() const { return need.width() <= room.width() && need.height() <= room.height(); }
    // Where the text stands (as far as it fits).
    QRect textRect() const;
};

// The text of a label, push button, check box, radio button or group box; nothing for
// another kind of control or an empty text.
std::optional<TextFit> measureText(const QWidget &control);
// Every non-empty cell of the grid's shown rows and columns (rows or columns of 1 pixel or
// less count as not shown), room in the grid's viewport coordinates.
std::vector<TextFit> measureCells(const QTableView &grid);

// Widens (and for a wrapping label heightens) `control` until its text fits, keeping its
// left and top; true when it grew.
bool growToText(QWidget &control);
// Grows each control of a row (left to right, siblings) to its text, moving the ones after
// a grown control right by its growth so that the gaps stay; returns how much wider the
// row became.
int growRowToTexts(std::initializer_list<QWidget *> row);
// Widens `column` of `grid` until every text in it fits; true when it grew.
bool growColumnToText(QTableView &grid, int column);
