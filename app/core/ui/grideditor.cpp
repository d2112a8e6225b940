#include "grideditor.h"

#include "mainwindow_iface.h"

#include <QApplication>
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

    // Over the cell, 8 twips smaller, in the edit box's parent's coordinates.
    const QRect cell = grid.visualRect(current);
    QPoint topLeft = grid.viewport()->mapToGlobal(cell.topLeft());
    if (QWidget *parent = editBox.parentWidget())
        topLeft = parent->mapFromGlobal(topLeft);
    const int width = (pixelsToTwips(cell.width()) - 8) / kTwipsPerPixel;
    const int height = (pixelsToTwips(cell.height()) - 8) / kTwipsPerPixel;
    editBox.setGeometry(topLeft.x(), topLeft.y(), std::max(width, 1), std::max(height, 1));

    if (GridEditor *editor = GridEditor::of(&editBox))
        editor->opened(current.row(), current.column());
    editBox.show();
    editBox.raise();
    editBox.setFocus(Qt::OtherFocusReason);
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
    m_grid->setProperty(kEditorProperty, QVariant::fromValue<QObject *>(this));
    m_grid->setProperty(kFixedRowsProperty, m_options.fixedRows);
    m_edit->setProperty(kEditorProperty, QVariant::fromValue<QObject *>(this));

    // Fixed rows and columns are real rows and columns; Qt's headers would shift the numbers.
    m_grid->horizontalHeader()->hide();
    m_grid->verticalHeader()->hide();
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);

    QItemSelectionModel *old = m_grid->selectionModel();
    m_grid->setSelectionModel(new GridEditorSelectionModel(m_grid->model(), this, m_grid));
    if (old)
        old->deleteLater();

    m_edit->hide();
    m_edit->installEventFilter(this);
    m_grid->installEventFilter(this);

    connect(m_grid->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (m_options.commitOnScroll)
            commit(CommitReason::Scroll);
    });
    connect(m_grid->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (m_options.commitOnScroll)
            commit(CommitReason::Scroll);
    });

    QAbstractItemModel *model = m_grid->model();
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
    if (m_edit)
        m_edit->removeEventFilter(this);
    if (m_grid) {
        m_grid->removeEventFilter(this);
        m_grid->setProperty(kEditorProperty, QVariant());
    }
}

GridEditor *GridEditor::of(const QObject *gridOrEditBox)
{
    if (!gridOrEditBox)
        return nullptr;
    return qobject_cast<GridEditor *>(gridOrEditBox->property(kEditorProperty).value<QObject *>());
}

bool GridEditor::isEditing() const
{
    return m_edit && !m_edit->isHidden();
}

bool GridEditor::isFixedCell(int row, int col) const
{
    return row < m_options.fixedRows || col < m_options.fixedCols;
}

void GridEditor::fixCell(int row, int col)
{
    QTableWidgetItem *item = m_grid->item(row, col);
    m_fixing = true;
    if (!item) {
        item = new QTableWidgetItem;
        m_grid->setItem(row, col, item);
    }
    // Not enabled: neither the mouse nor the keys can make it current or select it; the
    // explicit colours keep it from being drawn greyed out.
    const Qt::ItemFlags flags = Qt::NoItemFlags;
    if (item->flags() != flags)
        item->setFlags(flags);
    const QPalette pal = m_grid->palette();
    if (!item->data(Qt::BackgroundRole).isValid())
        item->setBackground(pal.brush(QPalette::Active, QPalette::Button));
    if (!item->data(Qt::ForegroundRole).isValid())
        item->setForeground(pal.brush(QPalette::Active, QPalette::ButtonText));
    m_fixing = false;
}

void GridEditor::refreshFixedCells()
{
    if (!m_grid)
        return;
    const int rows = m_grid->rowCount();
    const int cols = m_grid->columnCount();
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

void GridEditor::opened(int row, int col)
{
    m_row = row;
    m_col = col;
}

void GridEditor::commit(CommitReason reason)
{
    if (m_busy || !isEditing())
        return;
    m_busy = true;
    const QString text = m_edit->text();
    // Hand the focus back to the grid, not to whatever follows the hidden box.
    if (m_edit->hasFocus() && m_grid)
        m_grid->setFocus(Qt::OtherFocusReason);
    m_edit->hide();
    m_busy = false;
    int row = m_row;
    int col = m_col;
    if (row < 0 && m_grid) {
        row = m_grid->currentRow();
        col = m_grid->currentColumn();
    }
    m_row = m_col = -1;
    if (m_commit)
        m_commit(row, col, text, reason);
}

void GridEditor::cancel()
{
    if (!isEditing())
        return;
    m_busy = true;
    if (m_edit->hasFocus() && m_grid)
        m_grid->setFocus(Qt::OtherFocusReason);
    m_edit->hide();
    m_busy = false;
    m_row = m_col = -1;
}

bool GridEditor::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit) {
        if (event->type() == QEvent::FocusOut) {
            const auto reason = static_cast<QFocusEvent *>(event)->reason();
            // The focus is only borrowed: by another window, a pop-up, a message box
            // (which activates its own window) or the menu bar.
            const bool borrowed = reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason ||
                                  reason == Qt::MenuBarFocusReason;
            if (!borrowed && m_options.commitOnFocusLoss)
                commit(CommitReason::FocusLost);
        } else if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            std::int16_t code = classicKeyCode(*key);
            const int shift = classicShiftState(*key);
            const bool navigation = code == GridKey::Tab || code == GridKey::Enter || code == GridKey::Escape ||
                                    code == GridKey::Up || code == GridKey::Down;
            if (code == 0 && !navigation)
                return false;
            if (m_keyDown)
                m_keyDown(code, shift);
            else if (m_grid)
                GridEditKeyDown(*m_grid, *m_edit, code, shift);
            return navigation || code == 0;
        }
        return false;
    }
    if (watched == m_grid && event->type() == QEvent::KeyPress && m_keyPress) {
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
