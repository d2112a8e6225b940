#pragma once
// What the small tool windows above the main window share (the one-window limit editor and
// the template editor): a grid sized to its cells with an in-cell edit box, an "Apply"
// button, and the window's size from the grid and the main window's frame.
#include <QSize>
#include <QString>

class MainWindowIface;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QWidget;

namespace ToolWindow {

// A grid sized to its cells: no frame or scroll bars to take their room, texts never
// elided, rows and columns of any size, a contiguous selection.
QTableWidget *makeGrid(QWidget *parent, int rows, int columns, const QString &name);
// The in-cell edit box "txtLEdit".
QLineEdit *makeEditBox(QWidget *parent);
// "Apply", disabled until an edit offers it; never the default button, no focus by a click.
QPushButton *makeApplyButton(QWidget *parent);
// Places the grid at 0, 0, as wide as its columns and 60 twips higher than its rows;
// returns that size in twips.
QSize placeGrid(QTableWidget &grid);
// The main window's outer minus inner width, in twips (at least 0).
int frameAllowance(const MainWindowIface &window);

} // namespace ToolWindow
