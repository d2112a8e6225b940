/*
 * Shows the template in the selected slot and edits a working copy of its visibility, trace colour
 * and serial number. Activation refills the copy, clicks and the edit box change it, Apply writes
 * it to the slot and the template file, and Delete clears the slot. Both buttons go through
 * mayStore first. Dialogs opened here run inside ownDialog, otherwise the activation on their
 * return would reload the copy and lose the edits. The open flag in AppState is set at
 * construction and cleared on closing.
 */
#include "frmmastertool.h"

#include "appstate.h"
#include "cellpictures.h"
#include "convert.h"
#include "errors.h"
#include "format.h"
#include "mainwindow_iface.h"
#include "messages.h"
#include "templatefile.h"
#include "toolwindow.h"
#include "ui/grideditor.h"
#include "ui/textfit.h"

#include <QCloseEvent>
#include <QEvent>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QTableWidget>

namespace {

// The rows above this one show stored data and take no edits.
constexpr int kFirstEditableRow = frmMasterTool::RowVisible;

int px(int twips)
{
    return std::max(1, twipsToPixels(twips));
}

// Must hold before the slot number is used to fetch a record from TemplateInfo.
bool slotValid(const AppState &s)
{
    return s.TemplateSlot >= 1 && s.TemplateSlot <= 5;
}

// The serial number without the blanks (and never-assigned zero bytes) around it.
QString trimmedSerial(const FixedText<32> &serial)
{
    // Blanks inside the number stay: two zero bytes, "A 1" and a blank give "A 1". A text of
    // blanks alone gives an empty string, because the two ends stop where they meet.
    QString t = serial.text();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QChar(0); };
    int first = 0;
    int last = int(t.size());
    while (first < last && blank(t.at(first)))
        ++first;
    while (last > first && blank(t.at(last - 1)))
        --last;
    return t.mid(first, last - first);
}

// The delete button's picture: a waste bin, our own drawing.
QIcon binIcon()
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1.2));
    p.setBrush(QColor(0xD8, 0xD8, 0xD8));
    p.drawRect(QRectF(3.5, 4.5, 9, 10)); // the bin
    p.drawLine(QPointF(1.5, 3.5), QPointF(14.5, 3.5)); // the lid
    p.drawRect(QRectF(6, 1.5, 4, 2)); // its handle
    for (qreal x : {6.0, 8.0, 10.0})
        p.drawLine(QPointF(x, 6.5), QPointF(x, 12.5));
    return QIcon(pm);
}

} // namespace

frmMasterTool::frmMasterTool(AppState &state, MainWindowIface &window, QWidget *owner)
    : QWidget(owner, Qt::Tool), m_s(state), m_window(window), m_copy(state)
{
    setObjectName(QStringLiteral("frmMasterTool"));
    // Qt deletes the closed window later, from the event loop, so a method that has called
    // closeWithoutStoring can still return normally.
    setAttribute(Qt::WA_DeleteOnClose);
    m_s.MasterToolOpen = BoolYes;

    gridMaster = ToolWindow::makeGrid(this, RowCount, 2, QStringLiteral("gridMaster"));
    gridMaster->setWordWrap(true); // the date and time may take two lines
    txtLEdit = ToolWindow::makeEditBox(this);
    cmdApply = ToolWindow::makeApplyButton(this);
    connect(cmdApply, &QPushButton::clicked, this, &frmMasterTool::cmdApply_Click);

    cmdDelete = new QPushButton(this);
    cmdDelete->setObjectName(QStringLiteral("cmdDelete"));
    cmdDelete->setIcon(binIcon());
    cmdDelete->setIconSize(QSize(16, 16));
    cmdDelete->setToolTip(QStringLiteral("Erase the Template Data"));
    cmdDelete->setAutoDefault(false);
    cmdDelete->setFocusPolicy(Qt::TabFocus);
    connect(cmdDelete, &QPushButton::clicked, this, &frmMasterTool::cmdDelete_Click);

    GridEditor::Options o;
    o.fixedRows = RowVisible; // rows 0 to 3
    o.fixedCols = 1;
    o.commitOnFocusLoss = true;
    m_editor = new GridEditor(gridMaster, txtLEdit, o, this);
    m_editor->setCommitHook([this](const GridEditor::Commit &c) { CommitEdit(c.row, c.text); });
    m_editor->setKeyDownHook([this](QWidget *, std::int16_t &key, int shift) { txtLEdit_KeyDown(key, shift); });
    m_editor->setGridKeyPressHook([this](std::int16_t &code) {
        if (gridMaster->currentRow() == RowSerial) {
            openEditor();
            code = 0; // the character itself is not typed
        }
    });
    m_editor->setClickHook([this](const GridEditor::Click &c) {
        if (c.button == Qt::LeftButton)
            gridClick(c.row, c.endRow);
    });
    m_editor->setDoubleClickHook([this](const GridEditor::Click &) {
        if (gridMaster->currentRow() == RowSerial)
            openEditor();
    });

    BuildMasterGrid();
    placeWindow();
}

frmMasterTool::~frmMasterTool() = default;

void frmMasterTool::BuildMasterGrid()
{
    static const char *const names[RowCount] = {"Template",   "Date/Time",   "Fmax (Hz)", "Spec Lines",
                                                "Visible",    "Trace Color", "Serial No"};
    gridMaster->setColumnWidth(0, px(1215));
    gridMaster->setColumnWidth(1, px(1075));
    for (int r = 0; r < RowCount; ++r) {
        gridMaster->setRowHeight(r, px(r == RowDate ? 545 : 315));
        setCellText(*gridMaster, r, 0, QString::fromLatin1(names[r]));
        setCellAlignment(*gridMaster, r, 0, Qt::AlignLeft | Qt::AlignVCenter);
        setCellAlignment(*gridMaster, r, 1, Qt::AlignCenter);
    }
    setCellText(*gridMaster, RowHeader, 1, QStringLiteral("Value"));
    // Only the name column grows to its text. The value column keeps its set width, and the date
    // wraps in its taller row instead.
    growColumnToText(*gridMaster, 0);
    txtLEdit->hide();
    gridMaster->setCurrentCell(kFirstEditableRow, 1);
}

void frmMasterTool::placeWindow()
{
    auto tw = [](int pixels) { return pixelsToTwips(pixels); };
    const QSize gridSize = ToolWindow::placeGrid(*gridMaster);
    const int gridWidth = gridSize.width();
    const int gridHeight = gridSize.height();

    const int applyTop = gridHeight + 60;
    const int applyWidth = tw(cmdApply->sizeHint().width());
    const int applyHeight = tw(cmdApply->sizeHint().height());
    cmdApply->setGeometry(px(gridWidth - applyWidth), px(applyTop), px(applyWidth), px(applyHeight));
    cmdDelete->setGeometry(px(60), px(applyTop), px(375), px(375));

    // The frame's share is taken off the width below, because resize sets the client area only.
    const QSize own = frameGeometry().size() - geometry().size();
    const int width = ToolWindow::frameAllowance(m_window) + gridWidth;
    const int height = applyTop + std::max(applyHeight, 375) + 60;
    resize(std::max(1, px(width) - own.width()), px(height));
    // Under the template grid as it stands on the screen, right edges lined up.
    const TwipsRect grid = m_window.geometryTwips(MainArea::TemplateGrid);
    // `width` is the outer width. With a grid at 6000 that is 3000 wide and a window of 2400, the
    // left edge goes to 6600 and both right edges stand at 9000.
    move(twipsToPixels(grid.left + grid.width - width), twipsToPixels(grid.top + grid.height));
}

void frmMasterTool::Form_Activate()
{
    // What was not applied goes; the open box with it.
    m_editor->cancel();
    m_copy.retake();
    // Without a valid slot an empty record fills the grid, and mayStore later keeps it from being
    // stored.
    WorkTemplate = slotValid(m_s) ? m_s.TemplateInfo(m_s.TemplateSlot) : TTemplateInfo{};
    FillMasterGrid();
    setWindowTitle((m_s.TemplateSet != 0 ? QStringLiteral("Fail Template ") : QStringLiteral("Pass Template ")) +
                   QString::number(m_s.TemplateSlot));
}

void frmMasterTool::FillMasterGrid()
{
    // Brings the current cell into the value column and off the fixed rows; an editable row keeps
    // its place.
    if (gridMaster->currentColumn() != 1 || gridMaster->currentRow() < kFirstEditableRow)
        gridMaster->setCurrentCell(std::max(gridMaster->currentRow(), kFirstEditableRow), 1);
    RefreshMasterCell(RowVisible);
    RefreshMasterCell(RowColor);
    setCellText(*gridMaster, RowDate, 1, dateForm(WorkTemplate.SavedAt));
    setCellText(*gridMaster, RowFmax, 1, FormatPattern(WorkTemplate.AnalysisFreq, QStringLiteral("#####0.")));
    // A block size of 1024 gives 1024 / 2.56 = 400 lines.
    setCellText(*gridMaster, RowLines, 1, FormatPattern(WorkTemplate.BlockSize / 2.56, QStringLiteral("#####0")));
    setCellText(*gridMaster, RowSerial, 1, trimmedSerial(WorkTemplate.SerialNo));
}

void frmMasterTool::RefreshMasterCell(int row)
{
    if (row == RowVisible)
        // The overlay shows for any value but 0: so does the tick.
        setCellPicture(*gridMaster, RowVisible, 1, CellPictures::checkBox(WorkTemplate.Visible != 0));
    else if (row == RowColor)
        setCellBackground(*gridMaster, RowColor, 1, std::uint32_t(WorkTemplate.TraceColor));
}

// Counts a dialog as open for as long as `f` runs. The count drops in a destructor, so a return
// and an exception both restore it. event() reads it to tell a deactivation during such a dialog
// from the user going elsewhere.
template <typename F> auto frmMasterTool::ownDialog(F &&f)
{
    ++m_ownDialogs;
    struct Leave {
        int &n;
        ~Leave() { --n; }
    } leave{m_ownDialogs};
    return f();
}

void frmMasterTool::gridClick(int row, int endRow)
{
    if (row != endRow)
        return;
    switch (row) {
    case RowVisible:
        // 0 becomes 1; 1 steps to 2 and is put back to 0; another stored value such as 5 also ends
        // at 0. One click therefore clears a box that shows a tick.
        WorkTemplate.Visible += 1;
        if (WorkTemplate.Visible != 0 && WorkTemplate.Visible != 1)
            WorkTemplate.Visible = 0;
        RefreshMasterCell(RowVisible);
        cmdApply->setEnabled(true);
        break;
    case RowColor: {
        const std::optional<qint32> colour = ownDialog([] { return messages().chooseColor(0, QString()); });
        if (!colour)
            return; // cancelled: nothing changes
        WorkTemplate.TraceColor = *colour;
        RefreshMasterCell(RowColor);
        cmdApply->setEnabled(true);
        break;
    }
    // A single click only offers Apply; a double click or a key press opens the box.
    case RowSerial:
        cmdApply->setEnabled(true);
        break;
    default:
        break;
    }
}

void frmMasterTool::openEditor()
{
    std::int16_t code = GridKey::Space; // the box opens on the stored number
    ShowGridEditor(*gridMaster, *txtLEdit, code);
}

void frmMasterTool::txtLEdit_KeyDown(std::int16_t &keyCode, int shift)
{
    GridEditKeyDown(*gridMaster, *txtLEdit, keyCode, shift);
    if (keyCode != GridKey::Enter)
        return;
    // The next row, or from the last row the first cell that may be current (rows 1 to 3
    // are fixed).
    const int row = gridMaster->currentRow();
    const int next = row >= kFirstEditableRow && row < RowCount - 1 ? row + 1 : kFirstEditableRow;
    gridMaster->setCurrentCell(next, 1);
}

void frmMasterTool::CommitEdit(int row, const QString &text)
{
    if (row != RowSerial)
        return;
    // Changes the working copy alone; the slot's record waits for Apply.
    WorkTemplate.SerialNo = text; // blank-padded or cut to 32 characters
    setCellText(*gridMaster, RowSerial, 1, text);
    // Reached by the keyboard as well as by a click: a typed number can be applied.
    cmdApply->setEnabled(true);
}

// Decides for Apply and Delete whether the slot may be changed, and deals with a refusal itself: a
// changed project is reported and reloaded, and a user level other than 3 closes the window. The
// caller must stop on false.
bool frmMasterTool::mayStore()
{
    if (m_copy.projectChanged()) {
        // Returning from an own dialog does not reload, so Form_Activate is called explicitly
        // afterwards.
        ownDialog([this] { return m_copy.refuseWhenChanged(); });
        Form_Activate();
        return false;
    }
    if (m_s.UserLevel != 3) {
        closeWithoutStoring();
        return false;
    }
    return slotValid(m_s);
}

void frmMasterTool::cmdApply_Click()
{
    cmdApply->setFocus(Qt::OtherFocusReason);
    // Text still in the box is committed to WorkTemplate before the checks, so it is part of what
    // gets stored.
    if (m_editor->isEditing())
        m_editor->commit(GridEditor::CommitReason::FocusLost);
    if (!mayStore())
        return;
    // `record` refers to the live slot while `before` is a copy. WriteTemplateInfo is given only
    // the application state, so the new data must be in the slot before the call and is taken back
    // if the write fails.
    TTemplateInfo &record = m_s.TemplateInfo(m_s.TemplateSlot);
    const TTemplateInfo before = record;
    record = WorkTemplate;
    if (const OrvoError e = WriteTemplateInfo(m_s)) {
        // Nothing stored: memory keeps what the file holds, the window its copy.
        record = before;
        ownDialog([&] {
            return showMessage(templateSaveErrorText(e), MessageService::Icon::Critical);
        });
        return;
    }
    // Reached only after a successful write, so the plot is not updated for attributes that were
    // not stored.
    m_window.SetTemplatePlotAttributes();
}

void frmMasterTool::cmdDelete_Click()
{
    // Open text is dropped instead of committed, since the record it belongs to is about to be
    // cleared.
    m_editor->cancel();
    if (!mayStore())
        return;
    ownDialog([this] { return ClearTemplate(m_s, m_window.templateOverlays()); });
    // The copy is read back from the slot, so the grid shows whatever ClearTemplate left there.
    WorkTemplate = m_s.TemplateInfo(m_s.TemplateSlot);
    FillMasterGrid();
    m_window.SetTemplatePlotAttributes();
}

void frmMasterTool::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_placed) {
        // The window's own frame is known now: the outer width is what lines up.
        m_placed = true;
        placeWindow();
    }
}

void frmMasterTool::closeWithoutStoring()
{
    m_editor->cancel();
    close();
}

void frmMasterTool::closeEvent(QCloseEvent *event)
{
    // The close box arrives here without passing closeWithoutStoring, so an open edit is cancelled
    // here too.
    m_editor->cancel();
    m_s.MasterToolOpen = BoolNo;
    event->accept();
}

bool frmMasterTool::event(QEvent *event)
{
    // The flag can outlive the counter, because the activation may arrive after the dialog call
    // has ended and the count is 0 again. With the colour dialog, the deactivation sets the flag,
    // the return clears it and WorkTemplate stays. A switch to the main window leaves it unset, so
    // coming back reloads.
    if (event->type() == QEvent::WindowDeactivate && m_ownDialogs > 0) {
        m_returnFromDialog = true;
    } else if (event->type() == QEvent::WindowActivate) {
        if (m_returnFromDialog)
            m_returnFromDialog = false; // back from an own dialog: the copy stays
        else
            Form_Activate();
    }
    return QWidget::event(event);
}
