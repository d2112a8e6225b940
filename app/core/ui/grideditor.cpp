/*
 * Lays edit widgets over the cells of a QTableWidget and decides when their text goes to the
 * window's commit hook. A replacement selection model asks aboutToMove before the current cell
 * changes, so an edit is closed while its cell is still current; scrolling and focus loss reach
 * the same commit through signals and the event filter. That filter also turns key and mouse
 * events into classic codes and hook calls. Free functions and the editor object find one another
 * through dynamic properties on the widgets. A widget has to be joined with addEditor before it is
 * opened, or the cell it edits is not recorded.
 */
#include "grideditor.h"

#include "colors.h"
#include "mainwindow_iface.h"

#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QFocusEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableWidget>

namespace {
// Holds the GridEditor as a QObject pointer on the grid and on its in-cell editors; GridEditor::of
// reads it back.
const char *const kEditorProperty = "orvoGridEditor";
// A copy of Options::fixedRows for GridEditKeyDown, which receives the bare table. A grid without
// the property counts as having no fixed rows.
const char *const kFixedRowsProperty = "orvoFixedRows";
// Set once the picture delegate is installed, so that further pictures do not create another one.
const char *const kPictureDelegateProperty = "orvoPictureDelegate";
// A role above Qt::UserRole is ignored by the standard painting, which leaves the pixmap to
// CellPictureDelegate.
constexpr int kCellPictureRole = Qt::UserRole + 0x4F52;

// Draws a cell as usual, then its picture centred over it.
class CellPictureDelegate : public QStyledItemDelegate
{
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        const QVariant v = index.data(kCellPictureRole);
        if (!v.isValid())
            return;
        const QPixmap pm = v.value<QPixmap>();
        if (pm.isNull())
            return;
        // The cell's rectangle is in logical units, so the picture's size must be too: 32 pixels
        // at a device ratio of 2 count as 16. In a cell 40 wide at x 100 it is then drawn at 100 +
        // (40 - 16) / 2 = 112.
        const QSize size = pm.deviceIndependentSize().toSize();
        const QRect r = option.rect;
        painter->drawPixmap(QRect(QPoint(r.x() + (r.width() - size.width()) / 2, r.y() + (r.height() - size.height()) / 2), size),
                            pm);
    }
};

// Returns the cell's item and creates it when there is none, so the setters below also work on
// cells nobody has filled. setItem hands the new item to the table, which deletes it.
QTableWidgetItem *itemOf(QTableWidget &grid, int row, int col)
{
    QTableWidgetItem *item = grid.item(row, col);
    if (!item) {
        item = new QTableWidgetItem;
        grid.setItem(row, col, item);
    }
    return item;
}
} // namespace

// Sees every change of the current cell before it happens, whoever makes it (mouse,
// keys, program), so that the cell being left is committed while it is still current.
class GridEditorSelectionModel : public QItemSelectionModel
{
public:
    GridEditorSelectionModel(QAbstractItemModel *model, GridEditor *editor, QObject *parent)
        : QItemSelectionModel(model, parent), m_editor(editor)
    {
    }

    void setCurrentIndex(const QModelIndex &index, QItemSelectionModel::SelectionFlags command) override
    {
        const QModelIndex old = currentIndex();
        // A drag extends the selection only; the current cell stays where the press went down.
        if (m_editor && m_editor->m_mouseDown && index.isValid() &&
            (index.row() != m_editor->m_pressRow || index.column() != m_editor->m_pressCol))
            return;
        // An invalid index (clearing the current cell) and a repeat of the present one pass
        // without asking. When aboutToMove refuses, the base class is not called, so neither the
        // current cell nor the selection changes through this call.
        if (m_editor && index.isValid() && index != old) {
            if (!m_editor->aboutToMove(old.row(), old.column(), index.row(), index.column()))
                return;
        }
        QItemSelectionModel::setCurrentIndex(index, command);
    }

    // The model belongs to the grid and can outlive the editor; the pointer is then null and the
    // model behaves as a plain one.
    QPointer<GridEditor> m_editor;
};

// Maps by offset within Qt's contiguous key ranges: Key_C gives 65 + 2 = 67 and F5 gives 112 + 4 =
// 116. Digits of the keypad carry the same Qt keys as the upper row and so get the same codes.
std::int16_t classicKeyCode(const QKeyEvent &event)
{
    const int k = event.key();
    if (k >= Qt::Key_A && k <= Qt::Key_Z)
        return static_cast<std::int16_t>(65 + (k - Qt::Key_A));
    if (k >= Qt::Key_0 && k <= Qt::Key_9)
        return static_cast<std::int16_t>(48 + (k - Qt::Key_0));
    if (k >= Qt::Key_F1 && k <= Qt::Key_F12)
        return static_cast<std::int16_t>(112 + (k - Qt::Key_F1));
    switch (k) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return GridKey::Tab;
    case Qt::Key_Return:
    case Qt::Key_Enter: return GridKey::Enter;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Alt: return 18;
    case Qt::Key_Escape: return GridKey::Escape;
    case Qt::Key_Space: return GridKey::Space;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return GridKey::Up;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return GridKey::Down;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return GridKey::Delete;
    case Qt::Key_Comma: return 188;
    case Qt::Key_Minus: return 189;
    case Qt::Key_Period: return GridKey::Period;
    // eventFilter takes 0 as "no code" and leaves such a key to the widget without calling the
    // key-down hook.
    default: return 0;
    }
}

int classicShiftState(const QKeyEvent &event)
{
    const Qt::KeyboardModifiers m = event.modifiers();
    int shift = 0;
    // Backtab counts as Shift by its key alone, since its classic code is the same as Tab's. Ctrl
    // and Shift together give 1 + 2 = 3.
    if (m & Qt::ShiftModifier || event.key() == Qt::Key_Backtab)
        shift |= kShiftMask;
    if (m & Qt::ControlModifier)
        shift |= kCtrlMask;
    if (m & Qt::AltModifier)
        shift |= kAltMask;
    return shift;
}

void ShowGridEditor(QTableWidget &grid, QLineEdit &editBox, std::int16_t &charCode)
{
    const QModelIndex current = grid.currentIndex();
    if (!current.isValid())
        return;
    // The code is a signed 16-bit value, so characters from U+8000 up arrive negative: U+AC00
    // comes as -21504. The cast to char16_t restores the character.
    if (charCode < 0 || charCode > GridKey::Space) {
        editBox.setText(QString(QChar(static_cast<char16_t>(charCode))));
        editBox.setCursorPosition(1);
    } else {
        const QTableWidgetItem *item = grid.item(current.row(), current.column());
        editBox.setText(item ? item->text() : QString());
        editBox.setCursorPosition(static_cast<int>(editBox.text().size()));
    }

    placeOverCurrentCell(grid, editBox);
    // The cell is recorded before the box is shown, because the Show branch of eventFilter fills
    // in a cell just when none is recorded yet. A box joined to no GridEditor is still opened, but
    // nothing commits it.
    if (GridEditor *editor = GridEditor::of(&editBox))
        editor->opened(&editBox);
    editBox.show();
    editBox.raise();
    editBox.setFocus(Qt::OtherFocusReason);
}

namespace {
// The current cell's rectangle, its top-left corner in the coordinates of the editor's parent.
bool currentCellFor(QTableWidget &grid, const QWidget &editor, QRect &cell, QPoint &topLeft)
{
    // visualRect is relative to the grid's viewport, while the editor may have a different parent,
    // so the corner goes through global coordinates. An editor without a parent keeps the global
    // position. False means there is no current cell, and the outputs are untouched.
    const QModelIndex current = grid.currentIndex();
    if (!current.isValid())
        return false;
    cell = grid.visualRect(current);
    topLeft = grid.viewport()->mapToGlobal(cell.topLeft());
    if (const QWidget *parent = editor.parentWidget())
        topLeft = parent->mapFromGlobal(topLeft);
    return true;
}

// A cell's extent less 8 twips, in pixels.
int lessEightTwips(int pixels)
{
    // Integer division drops the fraction, so taking off less than a pixel still costs a whole
    // one: at 15 twips per pixel, 80 pixels become 1192 / 15 = 79. The lower limit of 1 keeps a
    // usable size for a cell of no width or height.
    return std::max((pixelsToTwips(pixels) - 8) / kTwipsPerPixel, 1);
}
} // namespace

// Without a current cell the editor keeps its old geometry.
void placeOverCurrentCell(QTableWidget &grid, QWidget &editor)
{
    QRect cell;
    QPoint topLeft;
    if (currentCellFor(grid, editor, cell, topLeft))
        editor.setGeometry(topLeft.x(), topLeft.y(), lessEightTwips(cell.width()), lessEightTwips(cell.height()));
}

void ShowListEditor(QTableWidget &grid, QComboBox &list)
{
    QRect cell;
    QPoint topLeft;
    if (!currentCellFor(grid, list, cell, topLeft))
        return;
    list.setGeometry(topLeft.x(), topLeft.y(), lessEightTwips(cell.width()), list.sizeHint().height());
    // As in ShowGridEditor, the cell must be recorded before the list is shown and takes the
    // focus, so that a later commit goes to the cell it was opened on.
    if (GridEditor *editor = GridEditor::of(&list))
        editor->opened(&list);
    list.show();
    list.raise();
    list.setFocus(Qt::OtherFocusReason);
}

void setCellText(QTableWidget &grid, int row, int col, const QString &text)
{
    QTableWidgetItem *item = itemOf(grid, row, col);
    // An equal text is not written again, so repeated filling raises no needless change signals.
    if (item->text() != text)
        item->setText(text);
}

// Creates no item, so reading leaves the table as it is; an absent item and an empty one both give
// an empty string.
QString cellText(const QTableWidget &grid, int row, int col)
{
    const QTableWidgetItem *item = grid.item(row, col);
    return item ? item->text() : QString();
}

void setCellAlignment(QTableWidget &grid, int row, int col, Qt::Alignment alignment)
{
    itemOf(grid, row, col)->setTextAlignment(alignment);
}

void setCellBackground(QTableWidget &grid, int row, int col, std::uint32_t colour)
{
    // System colours are resolved against the grid's own palette. A colour that cannot be
    // converted falls back to white.
    const colors::ColorResult c = colors::toQColor(colour, grid.palette());
    itemOf(grid, row, col)->setBackground(c ? c.color : QColor(Qt::white));
}

void setCellPicture(QTableWidget &grid, int row, int col, const QPixmap &picture)
{
    // The delegate is set for the whole grid with the first picture, replacing the one in place;
    // cells without a picture are still drawn by the base class. The grid is its parent and
    // deletes it.
    if (!grid.property(kPictureDelegateProperty).toBool()) {
        grid.setItemDelegate(new CellPictureDelegate(&grid));
        grid.setProperty(kPictureDelegateProperty, true);
    }
    QTableWidgetItem *item = itemOf(grid, row, col);
    // An invalid variant removes the picture, which paint sees at its first test.
    if (picture.isNull())
        item->setData(kCellPictureRole, QVariant());
    else
        item->setData(kCellPictureRole, QVariant::fromValue(picture));
}

QPixmap cellPicture(const QTableWidget &grid, int row, int col)
{
    const QTableWidgetItem *item = grid.item(row, col);
    return item ? item->data(kCellPictureRole).value<QPixmap>() : QPixmap();
}

void GridEditKeyDown(QTableWidget &grid, QLineEdit &editBox, std::int16_t &keyCode, int shift)
{
    Q_UNUSED(shift);
    // Changed before the switch, where 46 matches no case, so the period reaches the caller as 46
    // and has no other effect here.
    if (keyCode == GridKey::Period)
        keyCode = GridKey::Delete;
    // Focus changes deliver their focus events at once, so the edit box's lost-focus
    // handling has run when the row moves below; no yield to the event loop is needed.
    switch (keyCode) {
    case GridKey::Tab:
        // The caller sees 13 afterwards and can treat Tab and Enter alike.
        keyCode = GridKey::Enter;
        grid.setFocus(Qt::OtherFocusReason);
        break;
    case GridKey::Enter:
        grid.setFocus(Qt::OtherFocusReason);
        break;
    case GridKey::Escape:
        // Hidden before the focus moves: the FocusOut branch of eventFilter skips a hidden editor,
        // so the text is dropped even where losing the focus commits. With the two lines swapped,
        // Esc could commit.
        editBox.hide();
        grid.setFocus(Qt::OtherFocusReason);
        break;
    case GridKey::Up:
    case GridKey::Down: {
        // The focus goes first, so an edit that commits on focus loss does so on the old row.
        // Otherwise setCurrentCell below commits it through the selection model, if
        // commitOnLeaveCell is set.
        grid.setFocus(Qt::OtherFocusReason);
        const int fixedRows = grid.property(kFixedRowsProperty).isValid() ? grid.property(kFixedRowsProperty).toInt() : 0;
        const int row = grid.currentRow();
        const int col = grid.currentColumn();
        if (row < 0 || col < 0)
            break;
        // The limits keep the move within the data rows. With one fixed row out of five, Up stops
        // at row 1 and Down at row 4.
        if (keyCode == GridKey::Up && row > fixedRows)
            grid.setCurrentCell(row - 1, col);
        else if (keyCode == GridKey::Down && row < grid.rowCount() - 1)
            grid.setCurrentCell(row + 1, col);
        break;
    }
    default:
        break;
    }
}

GridEditor::GridEditor(QTableWidget *grid, QLineEdit *editBox, const Options &options, QObject *parent)
    : QObject(parent ? parent : grid), m_grid(grid), m_edit(editBox), m_options(options)
{
    grid->setProperty(kEditorProperty, QVariant::fromValue<QObject *>(this));
    grid->setProperty(kFixedRowsProperty, m_options.fixedRows);

    // Fixed rows and columns are real rows and columns; Qt's headers would shift the numbers.
    grid->horizontalHeader()->hide();
    grid->verticalHeader()->hide();
    // Editing goes through the joined widgets, so Qt's own item editor must not open beside them.
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab on the grid moves to the next control, as on the older grids, not to the next cell.
    grid->setTabKeyNavigation(false);

    // setSelectionModel does not delete the model it replaces, so the old one is fetched first and
    // released afterwards.
    QItemSelectionModel *old = grid->selectionModel();
    auto *selection = new GridEditorSelectionModel(grid->model(), this, grid);
    grid->setSelectionModel(selection);
    if (old)
        old->deleteLater();
    // The table's own current-cell and selection signals stay with the model it made; give
    // them the new one's changes so the grid reports as any table does.
    connect(selection, &QItemSelectionModel::currentChanged, grid,
            [grid](const QModelIndex &current, const QModelIndex &previous) {
                // An invalid index has row and column -1, so a missing previous or current cell is
                // reported as -1 with a null item.
                emit grid->currentCellChanged(current.row(), current.column(), previous.row(), previous.column());
                emit grid->currentItemChanged(grid->item(current.row(), current.column()),
                                              grid->item(previous.row(), previous.column()));
            });
    connect(selection, &QItemSelectionModel::selectionChanged, grid, [grid] { emit grid->itemSelectionChanged(); });

    addEditor(editBox);
    grid->installEventFilter(this);
    m_viewport = grid->viewport();
    // An item view receives the mouse on its viewport but the keys on itself, so both need the
    // filter.
    m_viewport->installEventFilter(this);

    // An open editor is placed once and does not follow its cell, so after scrolling it would lie
    // over another one.
    connect(grid->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (m_options.commitOnScroll)
            commit(CommitReason::Scroll);
    });
    connect(grid->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (m_options.commitOnScroll)
            commit(CommitReason::Scroll);
    });

    QAbstractItemModel *model = grid->model();
    connect(model, &QAbstractItemModel::rowsInserted, this, [this] { refreshFixedCells(); });
    connect(model, &QAbstractItemModel::columnsInserted, this, [this] { refreshFixedCells(); });
    // Catches items replaced or changed in the fixed area. fixCell changes items itself and would
    // come back here, hence the m_fixing test.
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &tl, const QModelIndex &br) {
                if (m_fixing)
                    return;
                for (int r = tl.row(); r <= br.row(); ++r)
                    for (int c = tl.column(); c <= br.column(); ++c)
                        if (isFixedCell(r, c))
                            fixCell(r, c);
            });
    // Rows and columns the grid had before this object joined it raised no signal here, so they
    // are treated now.
    refreshFixedCells();
}

// The widgets may live on or already be gone. Those still there lose the filter and the property,
// so that GridEditor::of returns null for them instead of a dangling pointer.
GridEditor::~GridEditor()
{
    for (Slot &slot : m_editors) {
        if (slot.widget) {
            slot.widget->removeEventFilter(this);
            slot.widget->setProperty(kEditorProperty, QVariant());
        }
    }
    if (m_viewport)
        m_viewport->removeEventFilter(this);
    if (m_grid) {
        m_grid->removeEventFilter(this);
        m_grid->setProperty(kEditorProperty, QVariant());
    }
}

void GridEditor::addEditor(QWidget *editor)
{
    // A second registration is ignored, which keeps one slot per widget.
    if (!editor || slotOf(editor))
        return;
    editor->setProperty(kEditorProperty, QVariant::fromValue<QObject *>(this));
    editor->hide();
    editor->installEventFilter(this);
    // The class is noted now so that eventFilter can tell a widget already partly destroyed; -1
    // means no cell recorded. Adding may move the slots in memory, so a pointer from slotOf must
    // not be kept across this call.
    m_editors.push_back({editor, editor->metaObject(), -1, -1});
}

GridEditor::Slot *GridEditor::slotOf(const QObject *editor)
{
    for (Slot &slot : m_editors)
        if (slot.widget && slot.widget == editor)
            return &slot;
    return nullptr;
}

GridEditor *GridEditor::of(const QObject *gridOrEditor)
{
    if (!gridOrEditor)
        return nullptr;
    // A widget without the property yields a null pointer, which the cast passes on as null.
    return qobject_cast<GridEditor *>(gridOrEditor->property(kEditorProperty).value<QObject *>());
}

// Tests isHidden and not isVisible, so an editor stays open while its window is off screen. If
// several are shown, the one joined first is returned.
QWidget *GridEditor::openEditor() const
{
    for (const Slot &slot : m_editors)
        if (slot.widget && !slot.widget->isHidden())
            return slot.widget;
    return nullptr;
}

bool GridEditor::isEditing() const
{
    return openEditor() != nullptr;
}

bool GridEditor::isFixedCell(int row, int col) const
{
    // A row or column of -1 also counts as fixed, so callers check that the index is valid before
    // asking.
    return row < m_options.fixedRows || col < m_options.fixedCols;
}

void GridEditor::fixCell(int row, int col)
{
    QTableWidget *table = grid();
    if (!table)
        return;
    QTableWidgetItem *item = table->item(row, col);
    // Raised before setItem, because inserting an item and changing its flags or colours emit
    // dataChanged, which would call this method again.
    m_fixing = true;
    if (!item) {
        item = new QTableWidgetItem;
        table->setItem(row, col, item);
    }
    // Not enabled: neither the mouse nor the keys can make it current or select it; the
    // explicit colours keep it from being drawn greyed out.
    const Qt::ItemFlags flags = Qt::NoItemFlags;
    if (item->flags() != flags)
        item->setFlags(flags);
    const QPalette pal = table->palette();
    // Colours are filled in just where none is set, so a fixed cell coloured through
    // setCellBackground keeps its colour on later refreshes.
    if (!item->data(Qt::BackgroundRole).isValid())
        item->setBackground(pal.brush(QPalette::Active, QPalette::Button));
    if (!item->data(Qt::ForegroundRole).isValid())
        item->setForeground(pal.brush(QPalette::Active, QPalette::ButtonText));
    m_fixing = false;
}

// Walks the whole table and is therefore run on insertion, not on each change. With one fixed row
// and one fixed column, a table of 10 rows and 4 columns has 4 + 9 = 13 fixed cells.
void GridEditor::refreshFixedCells()
{
    QTableWidget *table = grid();
    if (!table)
        return;
    const int rows = table->rowCount();
    const int cols = table->columnCount();
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            if (isFixedCell(r, c))
                fixCell(r, c);
}

bool GridEditor::aboutToMove(int fromRow, int fromCol, int toRow, int toCol)
{
    // Refused before anything is committed, so pressing on a header cell leaves an open edit as it
    // is.
    if (isFixedCell(toRow, toCol))
        return false;
    // There was no current cell, hence nothing to commit and nothing to report as left.
    if (fromRow < 0 || fromCol < 0)
        return true;
    // The commit comes before the leave hook, so the hook finds the grid with the edited value
    // already handed over.
    if (m_options.commitOnLeaveCell)
        commit(CommitReason::LeaveCell);
    if (m_leave)
        m_leave(fromRow, fromCol);
    return true;
}

void GridEditor::opened(QWidget *editor)
{
    if (Slot *slot = slotOf(editor)) {
        QTableWidget *table = grid();
        slot->row = table ? table->currentRow() : -1;
        slot->col = table ? table->currentColumn() : -1;
    }
}

void GridEditor::commit(CommitReason reason)
{
    QWidget *editor = openEditor();
    QTableWidget *table = grid();
    // Moving the focus below sends a FocusOut to this same editor, which can call commit again;
    // m_busy stops that second pass.
    if (m_busy || !editor || !table)
        return;
    Slot *slot = slotOf(editor);
    // Copied before the editor is hidden, since its Hide event resets the slot to -1.
    int row = slot->row;
    int col = slot->col;
    // No cell was recorded for this editor, so the grid's current cell stands in.
    if (row < 0) {
        row = table->currentRow();
        col = table->currentColumn();
    }
    m_busy = true;
    QString text;
    if (auto *line = qobject_cast<QLineEdit *>(editor))
        text = line->text();
    else if (auto *list = qobject_cast<QComboBox *>(editor))
        text = list->currentText();
    // Hand the focus back to the grid, not to whatever follows the hidden editor.
    if (editor->hasFocus())
        table->setFocus(Qt::OtherFocusReason);
    editor->hide();
    m_busy = false;
    // Runs last, with the editor hidden and m_busy cleared, so the hook may itself move the
    // current cell or open another editor without committing this edit twice.
    if (m_commit)
        m_commit({row, col, text, reason, editor});
}

void GridEditor::cancel()
{
    QWidget *editor = openEditor();
    if (!editor)
        return;
    // Keeps the focus change below from committing the text that is being dropped.
    m_busy = true;
    if (QTableWidget *table = grid(); table && editor->hasFocus())
        table->setFocus(Qt::OtherFocusReason);
    editor->hide();
    m_busy = false;
}

bool GridEditor::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true from here on means the widget does not get the event; false lets it act as
    // usual.
    if (Slot *slot = slotOf(watched)) {
        QWidget *editor = slot->widget;
        if (editor->metaObject() != slot->type)
            return false; // being destroyed
        if (event->type() == QEvent::Show) {
            // A list shown by its window: remember the cell it edits.
            if (slot->row < 0)
                opened(editor);
        } else if (event->type() == QEvent::Hide) {
            // Forgets the cell, so the next opening records its own.
            slot->row = slot->col = -1;
        } else if (event->type() == QEvent::FocusOut) {
            const auto reason = static_cast<QFocusEvent *>(event)->reason();
            // The focus is only borrowed: by another window, a pop-up (a list's own drop-down
            // included), a message box (which activates its own window) or the menu bar.
            const QWidget *next = QApplication::focusWidget();
            const bool borrowed = reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason ||
                                  reason == Qt::MenuBarFocusReason || (next && next->window() != editor->window());
            // The isHidden test leaves out an editor that Esc or a commit has already closed.
            if (!borrowed && m_options.commitOnFocusLoss && !editor->isHidden())
                commit(CommitReason::FocusLost);
        } else if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            std::int16_t code = classicKeyCode(*key);
            const int shift = classicShiftState(*key);
            // Worked out before the handler runs, because the handler may rewrite the code: Tab
            // becomes 13, yet the edit box must still not receive the key.
            const bool navigation = code == GridKey::Tab || code == GridKey::Enter || code == GridKey::Escape ||
                                    code == GridKey::Up || code == GridKey::Down;
            if (code == 0)
                return false;
            const bool isEditBox = editor == m_edit;
            // A hook replaces the default handling altogether. A list without a hook gets none.
            if (m_keyDown)
                m_keyDown(editor, code, shift);
            else if (QTableWidget *table = grid(); isEditBox && table)
                GridEditKeyDown(*table, *editBox(), code, shift);
            // The edit box's navigation keys are its window's; a list keeps Up, Down and Esc
            // for itself unless its handler takes them.
            if (code == 0)
                return true;
            if (isEditBox)
                return navigation;
            // Uses the code as the handler left it, so a handler that turns Down into 13 keeps the
            // key from the list.
            return code == GridKey::Tab || code == GridKey::Enter;
        }
        return false;
    }
    if (watched == m_viewport && m_viewport && grid())
        return viewportEvent(event);
    if (watched == m_grid && grid() && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const QString text = key->text();
        // Keys without text, such as the arrows, go on to the table's own navigation, and Tab goes
        // on to change the focus.
        if (text.isEmpty() || key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
            return false;
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
            return false;
        // Typed characters are the window's: no keyboard search, and Enter or Esc never
        // reach the dialog's buttons.
        std::int16_t code = static_cast<std::int16_t>(text.at(0).unicode());
        if (m_keyPress)
            m_keyPress(code);
        // The key is consumed even when no hook is set.
        return true;
    }
    return false;
}

GridEditor::Click GridEditor::clickAt(const QPoint &pos, Qt::MouseButton button) const
{
    QTableWidget *table = grid();
    // Starts from the last end cell noted by the press or the drag, which stays valid if the
    // button is released outside the cells.
    Click c{table->currentRow(), table->currentColumn(), m_endRow, m_endCol, button};
    const QModelIndex at = table->indexAt(pos);
    if (at.isValid()) {
        // The end is held within the data area: with one fixed row, a release over row 0 reports
        // row 1.
        c.endRow = std::max(at.row(), m_options.fixedRows);
        c.endCol = std::max(at.column(), m_options.fixedCols);
    }
    if (c.endRow < 0) {
        c.endRow = c.row;
        c.endCol = c.col;
    }
    return c;
}

bool GridEditor::viewportEvent(QEvent *event)
{
    QTableWidget *table = grid();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto *me = static_cast<QMouseEvent *>(event);
        const QModelIndex at = table->indexAt(me->position().toPoint());
        const bool onCell = at.isValid() && !isFixedCell(at.row(), at.column());
        // A double click counts as one just on the cell of the preceding press; on another cell it
        // is handled as a fresh press.
        const bool again = event->type() == QEvent::MouseButtonDblClick && onCell && at.row() == m_pressRow &&
                           at.column() == m_pressCol;
        // Forgetting the press makes the moves and the release that follow pass to the view
        // without a report.
        if (!onCell) {
            m_mouseDown = false;
            m_pressRow = m_pressCol = -1;
            return false;
        }
        m_mouseDown = true;
        // Qt sends press, release, double click, release. The first release reports the click, so
        // the last one must stay silent.
        m_skipRelease = again;
        m_pressRow = at.row();
        m_pressCol = at.column();
        m_endRow = at.row();
        m_endCol = at.column();
        if (again && m_doubleClick) {
            // The view's own double-click handling goes first, so the hook sees the grid as
            // the double click left it.
            m_mouseDown = false;
            // The filter is taken off while the event is sent again, or it would land here once
            // more. The pointer is tested afterwards because the view's handling may have
            // destroyed the viewport.
            m_viewport->removeEventFilter(this);
            QCoreApplication::sendEvent(m_viewport, event);
            if (m_viewport)
                m_viewport->installEventFilter(this);
            m_mouseDown = true;
            if (grid())
                m_doubleClick(clickAt(me->position().toPoint(), me->button()));
            // The view has already had the event, so it must not be delivered a second time.
            return true;
        }
        return false;
    }
    case QEvent::MouseMove: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (!m_mouseDown)
            return false;
        const QModelIndex at = table->indexAt(me->position().toPoint());
        if (at.isValid()) {
            m_endRow = std::max(at.row(), m_options.fixedRows);
            m_endCol = std::max(at.column(), m_options.fixedCols);
        }
        return false;
    }
    case QEvent::MouseButtonRelease: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (!m_mouseDown)
            return false;
        const bool skip = m_skipRelease;
        m_skipRelease = false;
        // The view finishes the release (its selection) before the click is reported.
        m_viewport->removeEventFilter(this);
        // m_mouseDown is still set here, so the current cell stays at the press while the view
        // ends the drag. It is cleared before the hook, which may then move the current cell
        // freely.
        QCoreApplication::sendEvent(m_viewport, event);
        if (m_viewport)
            m_viewport->installEventFilter(this);
        m_mouseDown = false;
        if (!skip && m_click && grid())
            m_click(clickAt(me->position().toPoint(), me->button()));
        return true;
    }
    default:
        return false;
    }
}
