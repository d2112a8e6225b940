#pragma once
// The in-cell editor of the grids: an edit box placed over the current cell of a
// QTableWidget, with the key codes the grid windows rely on.
//
// The grid's fixed rows and columns are ordinary rows and columns of the table (Qt's own
// headers are hidden), so row and column numbers are the windows' own; fixed cells are
// never editable and never become current. A GridEditor joins one grid and one edit box:
// it commits an open edit through the caller's hook when the grid leaves the cell, when
// it scrolls, and, where the caller asks for it, when the edit box loses the focus. Esc
// never commits, and every edit is committed at most once. Focus taken by a window
// deactivation, a pop-up, a message box or the menu bar is not a loss of focus.
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QPixmap>
#include <QTableWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QComboBox;
class QKeyEvent;

// Key codes of the edit box's key-down handling.
namespace GridKey {
constexpr std::int16_t Tab = 9;
constexpr std::int16_t Enter = 13;
constexpr std::int16_t Escape = 27;
constexpr std::int16_t Space = 32;
constexpr std::int16_t Up = 38;
constexpr std::int16_t Down = 40;
constexpr std::int16_t Delete = 46;
constexpr std::int16_t Period = 190;
} // namespace GridKey

// Shift-state bits passed with a key code.
constexpr int kShiftMask = 1;
constexpr int kCtrlMask = 2;
constexpr int kAltMask = 4;

// The classic key code of a key event (letters 65..90, digits 48..57, F1 112, ...; 0 for
// keys without one) and its shift state. Backtab is Tab with Shift.
std::int16_t classicKeyCode(const QKeyEvent &event);
int classicShiftState(const QKeyEvent &event);

// Opens `editBox` over the grid's current cell. A character code below 0 or above 32 (a
// printable character) becomes the box's text with the caret after it; any other code
// (control keys, Enter, the blank a double click passes) starts the box with the cell's text
// and the caret at its end. The box is placed over the cell (8 twips smaller), shown and
// focused. Without a current cell nothing happens.
void ShowGridEditor(QTableWidget &grid, QLineEdit &editBox, std::int16_t &charCode);

// Key-down handling of the edit box: 190 (period) becomes 46 for the caller; Tab becomes
// 13 and gives the grid the focus; Enter gives the grid the focus; Esc hides the box (no
// commit) and gives the grid the focus; Up and Down give the grid the focus and move the
// current row by one within the data rows. Other keys are left alone.
void GridEditKeyDown(QTableWidget &grid, QLineEdit &editBox, std::int16_t &keyCode, int shift);

// Places `editor` over the grid's current cell (8 twips smaller), in the coordinates of the
// editor's parent. Used by ShowGridEditor and by windows that open a list over a cell.
void placeOverCurrentCell(QTableWidget &grid, QWidget &editor);

// Opens a list editor (a non-editable QComboBox joined with GridEditor::addEditor) over the
// grid's current cell: left and top of the cell, the cell's width less 8 twips, the list's
// own height; shown and focused. The caller selects its item first.
void ShowListEditor(QTableWidget &grid, QComboBox &list);

// ---- cell contents that never move the current cell

// A cell's text, created when the cell has no item yet.
void setCellText(QTableWidget &grid, int row, int col, const QString &text);
QString cellText(const QTableWidget &grid, int row, int col);
void setCellAlignment(QTableWidget &grid, int row, int col, Qt::Alignment alignment);
// A cell's background, as a record colour (0x00BBGGRR or a 0x800000nn system colour).
void setCellBackground(QTableWidget &grid, int row, int col, std::uint32_t colour);
// A small picture drawn centred in the cell over its background (a null pixmap removes it).
void setCellPicture(QTableWidget &grid, int row, int col, const QPixmap &picture);
// The picture a cell shows (null when none).
QPixmap cellPicture(const QTableWidget &grid, int row, int col);


class GridEditor : public QObject
{
    Q_OBJECT
public:
    enum class CommitReason { LeaveCell, Scroll, FocusLost, Explicit };

    struct Options {
        int fixedRows = 1;
        int fixedCols = 1;
        bool commitOnLeaveCell = true;
        bool commitOnScroll = true;
        bool commitOnFocusLoss = false;
    };

    struct Commit {
        int row;          // the cell the edit was opened on
        int col;
        QString text;     // the edit box's text, or a list's current text
        CommitReason reason;
        QWidget *editor;  // which in-cell editor was open (already hidden)
    };

    // Called once per edit.
    using CommitHook = std::function<void(const Commit &commit)>;
    // An in-cell editor's key-down handler; the default runs GridEditKeyDown for the edit
    // box. A handler that sets the code to 0 swallows the key.
    using KeyDownHook = std::function<void(QWidget *editor, std::int16_t &keyCode, int shift)>;
    // A character typed on the grid (Enter 13, Backspace 8, Esc 27, blank 32, printable
    // characters by their code). Setting the code to 0, or opening an editor, swallows it.
    using KeyPressHook = std::function<void(std::int16_t &charCode)>;
    // The grid is about to leave (row, col); reported before the current cell and the
    // selection move.
    using LeaveCellHook = std::function<void(int row, int col)>;

    // A click, reported on the button's release. The current cell is where the press went
    // down (a drag extends only the selection); end is the selection's other corner.
    struct Click {
        int row;
        int col;
        int endRow;
        int endCol;
        Qt::MouseButton button;
        bool spansOneColumn() const { return endCol == col; }
        // The selection was dragged upwards from the current row.
        bool upwards() const { return endRow < row; }
    };
    using ClickHook = std::function<void(const Click &click)>;

    GridEditor(QTableWidget *grid, QLineEdit *editBox, const Options &options, QObject *parent = nullptr);
    ~GridEditor() override;

    // Another in-cell editor of the same grid (a drop-down list); it commits on the same
    // occasions as the edit box. The caller places and shows it (placeOverCurrentCell).
    void addEditor(QWidget *editor);

    void setCommitHook(CommitHook hook) { m_commit = std::move(hook); }
    void setKeyDownHook(KeyDownHook hook) { m_keyDown = std::move(hook); }
    void setGridKeyPressHook(KeyPressHook hook) { m_keyPress = std::move(hook); }
    void setLeaveCellHook(LeaveCellHook hook) { m_leave = std::move(hook); }
    // Clicks and double clicks on the grid's cells (never on fixed cells). A double click
    // gives one click, then one double click.
    void setClickHook(ClickHook hook) { m_click = std::move(hook); }
    void setDoubleClickHook(ClickHook hook) { m_doubleClick = std::move(hook); }

    // Some in-cell editor is open (shown and not yet committed or cancelled).
    bool isEditing() const;
    // The open editor, or null.
    QWidget *openEditor() const;
    // Commits an open edit now (for the windows' fill commands); nothing when none is open.
    void commit(CommitReason reason = CommitReason::Explicit);
    // Closes an open edit without committing.
    void cancel();

    // Makes the fixed cells non-editable and styled as headers; runs by itself when rows or
    // columns are added or items replaced.
    void refreshFixedCells();
    bool isFixedCell(int row, int col) const;

    const Options &options() const { return m_options; }
    // Null once the grid or the edit box is being destroyed.
    QTableWidget *grid() const { return qobject_cast<QTableWidget *>(m_grid.data()); }
    QLineEdit *editBox() const { return qobject_cast<QLineEdit *>(m_edit.data()); }

    // The editor joined to a grid or to one of its in-cell editors, if any.
    static GridEditor *of(const QObject *gridOrEditor);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class GridEditorSelectionModel;
    friend void ShowGridEditor(QTableWidget &, QLineEdit &, std::int16_t &);
    friend void ShowListEditor(QTableWidget &, QComboBox &);
    struct Slot {
        QPointer<QWidget> widget;
        const QMetaObject *type = nullptr; // its class; differs while it is being destroyed
        int row = -1;
        int col = -1;
    };
    // Returns false when the move must not happen (a fixed cell).
    bool aboutToMove(int fromRow, int fromCol, int toRow, int toCol);
    void opened(QWidget *editor);
    void fixCell(int row, int col);
    Slot *slotOf(const QObject *editor);

    // Held as plain widgets: a widget's children (this object among them) go while the widget
    // is already no longer its subclass, so every use goes through a checked cast.
    QPointer<QWidget> m_grid;
    QPointer<QWidget> m_edit;
    std::vector<Slot> m_editors; // the edit box first
    Options m_options;
    CommitHook m_commit;
    KeyDownHook m_keyDown;
    KeyPressHook m_keyPress;
    LeaveCellHook m_leave;
    ClickHook m_click;
    ClickHook m_doubleClick;
    bool viewportEvent(QEvent *event);
    Click clickAt(const QPoint &pos, Qt::MouseButton button) const;
    QPointer<QWidget> m_viewport;
    bool m_mouseDown = false;
    bool m_skipRelease = false;
    int m_pressRow = -1;
    int m_pressCol = -1;
    int m_endRow = -1;
    int m_endCol = -1;
    bool m_busy = false;
    bool m_fixing = false;
};
