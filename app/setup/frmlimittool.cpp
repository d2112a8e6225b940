/*
 * Edits one limit of one channel in working copies and writes them to the project only on Apply.
 * Activation loads the copies and fixes the channel and limit that later steps work on. Clicks
 * flip toggle rows and the edit box fills number rows, both in the copies alone. Apply checks the
 * selection, the project and the user level, then stores, refreshes the main window and saves. The
 * grid's row number is what tells LimitFields which value is meant.
 */
#include "frmlimittool.h"

#include "appstate.h"
#include "convert.h"
#include "format.h"
#include "limitfields.h"
#include "mainwindow_iface.h"
#include "projectfile.h"
#include "toolwindow.h"
#include "ui/grideditor.h"
#include "ui/textfit.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

namespace {

// Row 0 is the heading. The other positions are passed to LimitFields as row numbers, so moving a
// name here alone would put it beside another value.
constexpr int kRows = 11;
const char *const kRowNames[kRows] = {"Limit Setup", "Enabled",      "Limit Type",   "X Axis",
                                      "Low X Range", "Low X Limit",  "High X Limit", "High X Range",
                                      "Peak Type",   "Low Y Limit",  "High Y Limit"};

bool isNumberRow(int row)
{
    return LimitFields::isNumber(row);
}

int px(int twips)
{
    return std::max(1, twipsToPixels(twips));
}

} // namespace

frmLimitTool::frmLimitTool(AppState &state, MainWindowIface &window, QWidget *owner)
    : QWidget(owner, Qt::Tool), m_s(state), m_window(window), m_copy(state)
{
    setObjectName(QStringLiteral("frmLimitTool"));
    gridLimit = ToolWindow::makeGrid(this, kRows, 2, QStringLiteral("gridLimit"));
    txtLEdit = ToolWindow::makeEditBox(this);
    cmdApply = ToolWindow::makeApplyButton(this);
    connect(cmdApply, &QPushButton::clicked, this, &frmLimitTool::cmdApply_Click);

    // With commitOnFocusLoss the text leaves the box as soon as the focus does, which is why a
    // reload or a close without storing cancels the editor first.
    GridEditor::Options o;
    o.commitOnFocusLoss = true;
    m_editor = new GridEditor(gridLimit, txtLEdit, o, this);
    m_editor->setCommitHook([this](const GridEditor::Commit &c) { CommitEdit(c.row, c.text); });
    m_editor->setKeyDownHook([this](QWidget *, std::int16_t &key, int shift) { txtLEdit_KeyDown(key, shift); });
    m_editor->setGridKeyPressHook([this](std::int16_t &code) { openEditor(code); });
    m_editor->setClickHook([this](const GridEditor::Click &c) { gridClick(c.row, c.endRow); });
    m_editor->setDoubleClickHook([this](const GridEditor::Click &) {
        std::int16_t space = GridKey::Space;
        openEditor(space);
    });

    BuildToolGrid();
    placeWindow();
}

frmLimitTool::~frmLimitTool() = default;

void frmLimitTool::BuildToolGrid()
{
    gridLimit->setColumnWidth(0, px(1215));
    gridLimit->setColumnWidth(1, px(975));
    for (int r = 0; r < kRows; ++r) {
        gridLimit->setRowHeight(r, px(315));
        setCellText(*gridLimit, r, 0, QString::fromLatin1(kRowNames[r]));
        setCellAlignment(*gridLimit, r, 0, Qt::AlignLeft | Qt::AlignVCenter);
        setCellAlignment(*gridLimit, r, 1, Qt::AlignCenter);
    }
    setCellText(*gridLimit, 0, 1, QStringLiteral("Value"));
    for (int c = 0; c < 2; ++c)
        growColumnToText(*gridLimit, c);
    txtLEdit->hide();
}

// Works in twips and converts at the calls that set geometry. BuildToolGrid must run first,
// because the grid size read here follows from its rows and columns.
void frmLimitTool::placeWindow()
{
    auto tw = [](int pixels) { return pixelsToTwips(pixels); };
    const QSize gridSize = ToolWindow::placeGrid(*gridLimit);
    const int gridWidth = gridSize.width();
    const int gridHeight = gridSize.height();
    const int applyTop = gridHeight + 60;
    const int applyWidth = tw(cmdApply->sizeHint().width());
    cmdApply->setGeometry(px(gridWidth - applyWidth), px(applyTop), px(applyWidth), cmdApply->sizeHint().height());

    const QSize own = frameGeometry().size() - geometry().size();
    const int width = ToolWindow::frameAllowance(m_window) + gridWidth;
    const int height = applyTop + tw(cmdApply->height()) + 60;
    // Below the status grid as it stands on the screen.
    const TwipsRect status = m_window.geometryTwips(MainArea::StatusGrid);
    move(twipsToPixels(status.left + 120), twipsToPixels(status.top + status.height + 120));
    resize(std::max(1, px(width) - own.width()), px(height));
}

// The bounds match the index ranges of the working arrays, so this must hold before either number
// is used as an index.
bool frmLimitTool::hasSelection() const
{
    return m_channel >= 1 && m_channel <= 8 && m_limit >= 1 && m_limit <= 10;
}

void frmLimitTool::Form_Activate()
{
    // What was not applied goes; the open box with it.
    m_editor->cancel();
    m_copy.retake();
    WorkLimitType = m_s.Project.Prefs.LimitType;
    WorkLimitEnabled = m_s.Project.Prefs.LimitEnabled;
    WorkLimits = m_s.Project.Limits;
    m_channel = m_s.DisplayChannel;
    m_limit = m_s.SelectedLimit;
    FillToolGrid();
    QString caption;
    if (m_channel >= 1 && m_channel <= 8) {
        caption = m_s.Project.Channels.ChanName(m_channel);
        // Limits are lettered: 64 + 1 is 'A' and 64 + 10 is 'J'. Without a valid limit the title
        // stops at the channel name.
        if (hasSelection())
            caption += QStringLiteral(", Limit ") + QChar(64 + m_limit);
    }
    setWindowTitle(caption);
    // Once a toggle or an opened edit box has offered Apply, it stays offered over later
    // activations while a limit is selected.
    cmdApply->setEnabled(hasSelection() && m_applyOffered);
}

void frmLimitTool::FillToolGrid()
{
    if (!hasSelection()) {
        // Text and picture are both cleared, because some rows show one and some the other; row 0
        // keeps its heading.
        for (int r = 1; r < kRows; ++r) {
            setCellText(*gridLimit, r, 1, QString());
            setCellPicture(*gridLimit, r, 1, QPixmap());
        }
        return;
    }
    for (int r : {1, 3, 2, 8})
        ShowToolPicture(r);
    for (int row : {4, 5, 6, 7, 9, 10})
        setCellText(*gridLimit, row, 1, FormatValue(LimitFields::number(WorkLimits, m_channel, m_limit, row)));
}

void frmLimitTool::ShowToolPicture(int row)
{
    if (!hasSelection() || !LimitFields::isToggle(row))
        return;
    setCellPicture(*gridLimit, row, 1,
                   LimitFields::picture(WorkLimits, WorkLimitType, WorkLimitEnabled, m_channel, m_limit, row));
}

void frmLimitTool::gridClick(int row, int endRow)
{
    if (!hasSelection() || row != endRow)
        return;
    if (!LimitFields::isToggle(row))
        return;
    LimitFields::flip(WorkLimits, WorkLimitType, WorkLimitEnabled, m_channel, m_limit, row);
    ShowToolPicture(row);
    m_applyOffered = true;
    cmdApply->setEnabled(true);
}

void frmLimitTool::openEditor(std::int16_t code)
{
    if (!hasSelection() || !isNumberRow(gridLimit->currentRow()))
        return;
    ShowGridEditor(*gridLimit, *txtLEdit, code);
    // Opening the box is enough to offer Apply, since cmdApply_Click commits text that is still in
    // the box.
    m_applyOffered = true;
    cmdApply->setEnabled(true);
}

void frmLimitTool::txtLEdit_KeyDown(std::int16_t &keyCode, int shift)
{
    GridEditKeyDown(*gridLimit, *txtLEdit, keyCode, shift);
    if (keyCode != GridKey::Enter)
        return;
    const int row = gridLimit->currentRow();
    // Enter walks down through toggle rows as well and wraps: row 4 goes to 5, row 10 back to 1.
    gridLimit->setCurrentCell(row >= 1 && row < 10 ? row + 1 : 1, 1);
}

void frmLimitTool::CommitEdit(int row, const QString &text)
{
    if (!hasSelection() || !isNumberRow(row))
        return;
    const NumberText n = ReadNumber(text);
    float v = 0;
    if (n.tooLarge || !toSingle(n.value, v))
        return; // the old value and text stay
    LimitFields::number(WorkLimits, m_channel, m_limit, row) = v;
    // The cell is rewritten from the stored single, so it shows what was kept rather than what was
    // typed.
    setCellText(*gridLimit, row, 1, FormatValue(v));
}

void frmLimitTool::cmdApply_Click()
{
    // Moving the focus may already commit the box. The test below catches one that is still open,
    // so its text reaches WorkLimits before the copies are stored.
    cmdApply->setFocus(Qt::OtherFocusReason);
    if (m_editor->isEditing())
        m_editor->commit(GridEditor::CommitReason::FocusLost);
    if (!hasSelection())
        return;
    // A refusal is followed by a reload, which drops the edits made against the earlier project.
    if (m_copy.refuseWhenChanged()) {
        Form_Activate();
        return;
    }
    if (m_s.UserLevel != 3) {
        closeWithoutStoring();
        return;
    }
    m_s.Project.Limits = WorkLimits;
    m_s.Project.Prefs.LimitType = WorkLimitType;
    m_s.Project.Prefs.LimitEnabled = WorkLimitEnabled;
    m_window.Refresh_Limits();
    // Channels are passed counted from 0 but limits from 1: channel 3, limit 2 selects cell (2,
    // 2).
    m_window.setStatusGridCell(m_channel - 1, m_limit);
    m_window.Init_Channels();
    m_s.ProjectHeader.Initialized = 1;
    (void)SaveProject(m_s, 2);
}

void frmLimitTool::closeWithoutStoring()
{
    m_editor->cancel();
    close();
}

bool frmLimitTool::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate)
        Form_Activate();
    return QWidget::event(event);
}
