#include "grideditor.h"

#include "mainwindow_iface.h"

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableWidget>

namespace {
const char *const kEditorProperty = "orvoGridEditor";
const char *const kFixedRowsProperty = "orvoFixedRows";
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
        if (m_editor && index.isValid() && index != old) {
            if (!m_editor->aboutToMove(old.row(), old.column(), index.row(), index.column()))
                return;
        }
        QItemSelectionModel::setCurrentIndex(index, command);
    }

    QPointer<GridEditor> m_editor;
};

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
    default: return 0;
    }
}

int classicShiftState(const QKeyEvent &event)
{
    const Qt::KeyboardModifiers m = event.modifiers();
    int shift = 0;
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
    if (charCode < 0 || charCode > GridKey::Space) {
        editBox.setText(QString(QChar(static_cast<char16_t>(charCode))));
        editBox.setCursorPosition(1);
    } else {
        const QTableWidgetItem *item = grid.item(current.row(), current.column());
        editBox.setText(item ? item->text() : QString());
        editBox.setCursorPosition(static_cast<int>(editBox.text().size()));
    }

    placeOverCurrentCell(grid, editBox);
    if (GridEditor *editor = GridEditor::of(&editBox))
        editor->opened(&editBox);
    editBox.show();
    editBox.raise();
    editBox.setFocus(Qt::OtherFocusReason);
}

void placeOverCurrentCell(QTableWidget &grid, QWidget &editor)
{
    const QModelIndex current = grid.currentIndex();
    if (!current.isValid())
        return;
    const QRect cell = grid.visualRect(current);
    QPoint topLeft = grid.viewport()->mapToGlobal(cell.topLeft());
    if (QWidget *parent = editor.parentWidget())
        topLeft = parent->mapFromGlobal(topLeft);
    const int width = (pixelsToTwips(cell.width()) - 8) / kTwipsPerPixel;
    const int height = (pixelsToTwips(cell.height()) - 8) / kTwipsPerPixel;
    editor.setGeometry(topLeft.x(), topLeft.y(), std::max(width, 1), std::max(height, 1));
}

void GridEditKeyDown(QTableWidget &grid, QLineEdit &editBox, std::int16_t &keyCode, int shift)
{
    Q_UNUSED(shift);
    if (keyCode == GridKey::Period)
        keyCode = GridKey::Delete;
    // Focus changes deliver their focus events at once, so the edit box's lost-focus
    // handling has run when the row moves below; no yield to the event loop is needed.
    switch (keyCode) {
    case GridKey::Tab:
        keyCode = GridKey::Enter;
        grid.setFocus(Qt::OtherFocusReason);
        break;
    case GridKey::Enter:
        grid.setFocus(Qt::OtherFocusReason);
        break;
    case GridKey::Escape:
        editBox.hide();
        grid.setFocus(Qt::OtherFocusReason);
        break;
    case GridKey::Up:
    case GridKey::Down: {
        grid.setFocus(Qt::OtherFocusReason);
        const int fixedRows = grid.property(kFixedRowsProperty).isValid() ? grid.property(kFixedRowsProperty).toInt() : 0;
        const int row = grid.currentRow();
        const int col = grid.currentColumn();
        if (row < 0 || col < 0)
            break;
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
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab on the grid moves to the next control, as on the older grids, not to the next cell.
    grid->setTabKeyNavigation(false);

    QItemSelectionModel *old = grid->selectionModel();
    grid->setSelectionModel(new GridEditorSelectionModel(grid->model(), this, grid));
    if (old)
        old->deleteLater();

    addEditor(editBox);
    grid->installEventFilter(this);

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
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &tl, const QModelIndex &br) {
                if (m_fixing)
                    return;
                for (int r = tl.row(); r <= br.row(); ++r)
                    for (int c = tl.column(); c <= br.column(); ++c)
                        if (isFixedCell(r, c))
                            fixCell(r, c);
            });
    refreshFixedCells();
}

GridEditor::~GridEditor()
{
    for (Slot &slot : m_editors) {
        if (slot.widget) {
            slot.widget->removeEventFilter(this);
            slot.widget->setProperty(kEditorProperty, QVariant());
        }
    }
    if (m_grid) {
        m_grid->removeEventFilter(this);
        m_grid->setProperty(kEditorProperty, QVariant());
    }
}

void GridEditor::addEditor(QWidget *editor)
{
    if (!editor || slotOf(editor))
        return;
    editor->setProperty(kEditorProperty, QVariant::fromValue<QObject *>(this));
    editor->hide();
    editor->installEventFilter(this);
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
    return qobject_cast<GridEditor *>(gridOrEditor->property(kEditorProperty).value<QObject *>());
}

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
    return row < m_options.fixedRows || col < m_options.fixedCols;
}

void GridEditor::fixCell(int row, int col)
{
    QTableWidget *table = grid();
    if (!table)
        return;
    QTableWidgetItem *item = table->item(row, col);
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
    if (!item->data(Qt::BackgroundRole).isValid())
        item->setBackground(pal.brush(QPalette::Active, QPalette::Button));
    if (!item->data(Qt::ForegroundRole).isValid())
        item->setForeground(pal.brush(QPalette::Active, QPalette::ButtonText));
    m_fixing = false;
}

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
    if (isFixedCell(toRow, toCol))
        return false;
    if (fromRow < 0 || fromCol < 0)
        return true;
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
    if (m_busy || !editor || !table)
        return;
    Slot *slot = slotOf(editor);
    int row = slot->row;
    int col = slot->col;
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
    if (m_commit)
        m_commit({row, col, text, reason, editor});
}

void GridEditor::cancel()
{
    QWidget *editor = openEditor();
    if (!editor)
        return;
    m_busy = true;
    if (QTableWidget *table = grid(); table && editor->hasFocus())
        table->setFocus(Qt::OtherFocusReason);
    editor->hide();
    m_busy = false;
}

bool GridEditor::eventFilter(QObject *watched, QEvent *event)
{
    if (Slot *slot = slotOf(watched)) {
        QWidget *editor = slot->widget;
        if (editor->metaObject() != slot->type)
            return false; // being destroyed
        if (event->type() == QEvent::Show) {
            // A list shown by its window: remember the cell it edits.
            if (slot->row < 0)
                opened(editor);
        } else if (event->type() == QEvent::Hide) {
            slot->row = slot->col = -1;
        } else if (event->type() == QEvent::FocusOut) {
            const auto reason = static_cast<QFocusEvent *>(event)->reason();
            // The focus is only borrowed: by another window, a pop-up (a list's own drop-down
            // included), a message box (which activates its own window) or the menu bar.
            const QWidget *next = QApplication::focusWidget();
            const bool borrowed = reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason ||
                                  reason == Qt::MenuBarFocusReason || (next && next->window() != editor->window());
            if (!borrowed && m_options.commitOnFocusLoss && !editor->isHidden())
                commit(CommitReason::FocusLost);
        } else if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            std::int16_t code = classicKeyCode(*key);
            const int shift = classicShiftState(*key);
            const bool navigation = code == GridKey::Tab || code == GridKey::Enter || code == GridKey::Escape ||
                                    code == GridKey::Up || code == GridKey::Down;
            if (code == 0)
                return false;
            const bool isEditBox = editor == m_edit;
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
            return code == GridKey::Tab || code == GridKey::Enter;
        }
        return false;
    }
    if (watched == m_grid && grid() && event->type() == QEvent::KeyPress && m_keyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const QString text = key->text();
        if (text.isEmpty() || key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
            return false;
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
            return false;
        std::int16_t code = static_cast<std::int16_t>(text.at(0).unicode());
        m_keyPress(code);
        return code == 0 || isEditing();
    }
    return false;
}
