// frmConfig: the Input Channels tab.
#include "frmconfig.h"

#include "appstate.h"
#include "cellpictures.h"
#include "convert.h"
#include "format.h"
#include "messages.h"
#include "ui/grideditor.h"
#include "ui/textfit.h"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QTableWidget>

#include <cmath>

// Both full-scale tables run from the largest range to the smallest. A committed edit uses the
// position in the cmbFSV list directly as the index, so the list must hold the same ranges in the
// same order. Hardware kind 0 uses this table; the other kinds use FullScaleInstr, except kinds 3
// and 4, whose range is fixed.
const std::array<float, 16> frmConfig::FullScaleDsp = {25.0f, 20.0f, 16.0f, 12.0f, 10.0f, 8.0f, 6.0f,  4.0f,
                                                       2.0f,  1.0f,  0.5f,  0.2f,  0.1f,  0.05f, 0.02f, 0.01f};
const std::array<float, 9> frmConfig::FullScaleInstr = {25.0f, 5.0f, 2.5f, 1.0f, 0.5f, 0.25f, 0.1f, 0.05f, 0.025f};

namespace {

// Row 0 holds the headings and rows 1 to 4 the channels, so a grid row number is also the channel
// number.
constexpr int kRows = 5;
constexpr int kCols = 13;

// The first letter of each name is the stored channel type (T, R or U), so the names must keep
// distinct first letters.
const char *const kTypeNames[3] = {"Trigger", "Response", "Unused"};
// The position is the stored window number: 3 (Exponential) is the default for a response and 4
// (Force) the default for a trigger.
const char *const kFftWindowNames[5] = {"None", "Hanning", "Flat Top", "Exponential", "Force"};

struct Column {
    const char *header;
    int width; // twips
    Qt::Alignment align;
};

// The position in this table is the column number, which the switch statements below use as plain
// numbers. Moving an entry means changing them as well.
const Column kColumns[kCols] = {
    {"NO. ", 400, Qt::AlignCenter},        {"Type ", 1200, Qt::AlignCenter},
    {"Name ", 1200, Qt::AlignCenter},      {"FS Voltage", 1200, Qt::AlignRight | Qt::AlignVCenter},
    {"IEPE", 595, Qt::AlignCenter},        {"Cplg", 595, Qt::AlignCenter},
    {"mV / EU ", 935, Qt::AlignRight | Qt::AlignVCenter}, {"Min Y", 935, Qt::AlignRight | Qt::AlignVCenter},
    {"Max Y", 935, Qt::AlignRight | Qt::AlignVCenter},    {"Units ", 935, Qt::AlignCenter},
    {"Trigger (%)", 935, Qt::AlignRight | Qt::AlignVCenter}, {"Delay (%)", 935, Qt::AlignRight | Qt::AlignVCenter},
    {"FFT Window", 1200, Qt::AlignCenter},
};

int px(int twips)
{
    // The lower limit keeps the 1-twip columns from ending up 0 pixels wide. At 96 dpi a pixel is
    // 15 twips, so 345 twips give 23 pixels but 1 twip is only a fraction of one.
    return std::max(1, twipsToPixels(twips));
}

void refuse(const QString &text)
{
    showMessage(text, MessageService::Icon::None, MessageService::Buttons::Ok);
}

} // namespace

// Creates the grid with one shared text field and three shared lists, then hands them to
// GridEditor, whose hooks lead back into this class. The lists are still empty afterwards.
// InitCellEditorLists must run before InitChannelGrid, because the type names in the rows are
// looked up in cmbIType.
void frmConfig::buildChannelsTab()
{
    frameIChnl = new QFrame(m_pageChnl);
    frameIChnl->setObjectName(QStringLiteral("frameIChnl"));
    frameIChnl->setFrameShape(QFrame::Box);
    gridCHNL = new QTableWidget(kRows, kCols, frameIChnl);
    gridCHNL->setObjectName(QStringLiteral("gridCHNL"));
    gridCHNL->setSelectionMode(QAbstractItemView::ContiguousSelection);
    gridCHNL->setWordWrap(true);
    gridCHNL->setTextElideMode(Qt::ElideNone);
    // The IEPE and coupling columns collapse to 1 twip on the DSP card.
    gridCHNL->horizontalHeader()->setMinimumSectionSize(1);
    gridCHNL->verticalHeader()->setMinimumSectionSize(1);
    QPalette pal = gridCHNL->palette();
    pal.setColor(QPalette::Base, Qt::white);
    gridCHNL->setPalette(pal);
    txtEdit = new QLineEdit(frameIChnl);
    txtEdit->setObjectName(QStringLiteral("txtEdit"));
    auto list = [this](const QString &name) {
        auto *c = new QComboBox(frameIChnl);
        c->setObjectName(name);
        c->setEditable(false);
        return c;
    };
    cmbIType = list(QStringLiteral("cmbIType"));
    cmbFSV = list(QStringLiteral("cmbFSV"));
    cmbFFTwin = list(QStringLiteral("cmbFFTwin"));

    GridEditor::Options o;
    o.fixedRows = 1;
    o.fixedCols = 1;
    // With these three set, an edit is stored when the user moves to another cell, scrolls or goes
    // to another widget. Code here that must drop an edit calls cancel() first.
    o.commitOnLeaveCell = true;
    o.commitOnScroll = true;
    o.commitOnFocusLoss = true;
    m_gridEditor = new GridEditor(gridCHNL, txtEdit, o, this);
    for (QComboBox *c : {cmbIType, cmbFSV, cmbFFTwin})
        m_gridEditor->addEditor(c);
    m_gridEditor->setCommitHook(
        [this](const GridEditor::Commit &c) { CommitCellEdit(c.row, c.col, c.editor, c.text); });
    // Enter in the text field stops at the last column, while in a list it wraps round to column
    // 1, so the two kinds of editor have separate handlers.
    m_gridEditor->setKeyDownHook([this](QWidget *editor, std::int16_t &key, int shift) {
        if (editor == txtEdit)
            txtEdit_KeyDown(key, shift);
        else
            ComboEditorKeyDown(key, shift);
    });
    m_gridEditor->setGridKeyPressHook([this](std::int16_t &code) { gridKeyPress(code); });
    m_gridEditor->setClickHook([this](const GridEditor::Click &c) { gridClick(c.row, c.col, c.spansOneColumn()); });
    m_gridEditor->setDoubleClickHook(
        [this](const GridEditor::Click &c) { gridDblClick(c.row, c.col, c.spansOneColumn()); });
    // The grid enters a cell (the editor's selection model reports it; the table's own
    // current-cell signal stays with the model it replaced).
    connect(gridCHNL->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) {
                if (current.row() >= 1)
                    SyncCurrentRow();
            });
}

// Searches the filled cmbIType by first letter, so "R" gives "Response". An empty or unknown code,
// or a list that is not filled yet, gives an empty string.
QString frmConfig::typeNameOf(const QString &code) const
{
    for (int i = 0; i < cmbIType->count(); ++i)
        if (cmbIType->itemText(i).left(1) == code.left(1))
            return cmbIType->itemText(i);
    return QString();
}

// Makes the first response channel the current one: with types T, U, R, R that is row 3. Without a
// response, row 1 stays current.
void frmConfig::SelectFirstResponse()
{
    CurrentRow = 1;
    for (int ch = 1; ch <= 4; ++ch) {
        if (WorkChannels.ChanType(ch) == QLatin1String("R")) {
            CurrentRow = ch;
            return;
        }
    }
}

void frmConfig::InitCellEditorLists()
{
    FillFullScaleList();
    FillFreqList();
    FillLinesList();
    // Clearing first lets this method run again without doubling the entries. The entries go in
    // table order, because the position in cmbFFTwin is what gets stored.
    cmbIType->clear();
    for (const char *n : kTypeNames)
        cmbIType->addItem(QString::fromLatin1(n));
    cmbFFTwin->clear();
    for (const char *n : kFftWindowNames)
        cmbFFTwin->addItem(QString::fromLatin1(n));
}

void frmConfig::InitChannelGrid()
{
    // An open editor is dropped before its cell is rewritten.
    m_gridEditor->cancel();
    const int kind = WorkPrefs.HardwareKind;
    gridCHNL->setRowCount(kRows);
    gridCHNL->setColumnCount(kCols);
    gridCHNL->setRowHeight(0, px(600));
    for (int r = 1; r < kRows; ++r)
        gridCHNL->setRowHeight(r, px(345));
    for (int c = 0; c < kCols; ++c) {
        int width = kColumns[c].width;
        // The two columns are narrowed rather than removed, so the column numbers stay the same
        // for each hardware kind.
        if ((c == 4 || c == 5) && kind == 0)
            width = 1;
        gridCHNL->setColumnWidth(c, px(width));
        setCellText(*gridCHNL, 0, c, QString::fromLatin1(kColumns[c].header));
        setCellAlignment(*gridCHNL, 0, c, Qt::AlignCenter);
    }
    // The rows are filled before the growth loop below, which needs the final texts to size the
    // columns.
    for (int n = 1; n <= 4; ++n)
        FillChannelRow(n);
    // A column whose texts do not fit the application font grows to them.
    for (int c = 0; c < kCols; ++c)
        growColumnToText(*gridCHNL, c);
    for (QWidget *e : {static_cast<QWidget *>(txtEdit), static_cast<QWidget *>(cmbIType),
                       static_cast<QWidget *>(cmbFSV), static_cast<QWidget *>(cmbFFTwin)})
        e->hide();
}

// Shows the stored values of channel n and changes none of them. Calling it after a refused edit
// therefore brings the old value back into the cell.
void frmConfig::FillChannelRow(int n)
{
    if (n < 1 || n > 4)
        return;
    const int kind = WorkPrefs.HardwareKind;
    for (int c = 0; c < kCols; ++c)
        setCellAlignment(*gridCHNL, n, c, kColumns[c].align);
    setCellText(*gridCHNL, n, 0, FormatPattern(n, QStringLiteral("##")));
    setCellText(*gridCHNL, n, 1, typeNameOf(WorkChannels.ChanType(n)));
    const QString type = WorkChannels.ChanType(n).left(1);
    // An unused channel shows just its number and type, while its stored values stay in
    // WorkChannels. The check box is a picture, so it is cleared separately from the texts.
    if (type == QLatin1String("U")) {
        for (int c = 2; c < kCols; ++c)
            setCellText(*gridCHNL, n, c, QString());
        setCellPicture(*gridCHNL, n, 4, QPixmap());
        return;
    }
    setCellText(*gridCHNL, n, 2, WorkChannels.ChanName(n));
    setCellText(*gridCHNL, n, 7, FormatValue(WorkChannels.MinY(n)));
    setCellText(*gridCHNL, n, 8, FormatValue(WorkChannels.MaxY(n)));
    setCellText(*gridCHNL, n, 9, WorkChannels.Units(n));
    setCellText(*gridCHNL, n, 3, QStringLiteral("+/- ") + FormatPattern(WorkChannels.FullScale(n), QStringLiteral("###0.00##")));
    setCellText(*gridCHNL, n, 6, FormatValue(WorkChannels.Sensitivity(n)));
    // Level and delay apply to a trigger channel. A response shows dashes, and gridDblClick and
    // gridKeyPress open no editor on them.
    if (type == QLatin1String("R")) {
        setCellText(*gridCHNL, n, 10, QStringLiteral("-"));
        setCellText(*gridCHNL, n, 11, QStringLiteral("-"));
    } else {
        setCellText(*gridCHNL, n, 10, FormatPattern(WorkChannels.TriggerLevel(n), QStringLiteral("###0.0##")));
        setCellText(*gridCHNL, n, 11, FormatPattern(WorkChannels.TriggerDelay(n), QStringLiteral("###0 ")));
    }
    const int w = WorkChannels.FftWindow(n);
    // A window number outside the name table leaves the cell empty instead of reading past the
    // array.
    setCellText(*gridCHNL, n, 12, w >= 0 && w <= 4 ? QString::fromLatin1(kFftWindowNames[w]) : QString());
    if (kind >= 1 && kind <= 4) {
        setCellPicture(*gridCHNL, n, 4, CellPictures::checkBox(WorkPrefs.IepeOn(n) == 1));
        // Coupling 2 is DC; any other stored value is shown as AC.
        setCellText(*gridCHNL, n, 5, WorkPrefs.Coupling(n) == 2 ? QStringLiteral("DC") : QStringLiteral("AC"));
    } else {
        setCellPicture(*gridCHNL, n, 4, QPixmap());
        setCellText(*gridCHNL, n, 5, QString());
    }
}

// CurrentRow is the channel that the editors and most menu commands act on. The heading row, or no
// current cell (row -1), leaves it at the last valid channel.
void frmConfig::SyncCurrentRow()
{
    const int row = gridCHNL->currentRow();
    if (row >= 1 && row <= 4)
        CurrentRow = row;
}

// On an unused row only the type cell reacts to clicks and keys.
static bool cellReacts(const TChannelSetup &channels, int row, int col)
{
    // The row range is tested before ChanType(row) is read, so the heading row never reaches the
    // channel record. Column 0, the channel number, does not react in any row.
    return row >= 1 && row <= 4 && col >= 1 && (channels.ChanType(row).left(1) != QLatin1String("U") || col == 1);
}

// A single click opens a list or flips a switch, while the text cells wait for a double click.
// CurrentRow is brought up to date first, because the editors and toggles work on it and not on
// the row passed in. A click that spans several columns is taken as a selection and goes no
// further.
void frmConfig::gridClick(int row, int col, bool oneColumn)
{
    SyncCurrentRow();
    if (!oneColumn || !cellReacts(WorkChannels, row, col))
        return;
    const int kind = WorkPrefs.HardwareKind;
    switch (col) {
    case 1:
    case 12: ShowComboEditor(); break;
    case 3:
        // Kinds 3 and 4 have a fixed range (10 and 40), so no list is offered.
        if (kind != 3 && kind != 4)
            ShowComboEditor();
        break;
    case 4: toggleIepe(CurrentRow); break;
    case 5: toggleCoupling(CurrentRow); break;
    default: break;
    }
}

void frmConfig::gridDblClick(int row, int col, bool oneColumn)
{
    SyncCurrentRow();
    if (row < 1 || row > 4 || !oneColumn)
        return;
    const QString type = WorkChannels.ChanType(CurrentRow).left(1);
    if (type == QLatin1String("U"))
        return;
    switch (col) {
    case 2:
    case 6:
    case 7:
    case 8:
    // 32 is the character code of a space, passed because a double click has no typed key to hand
    // over.
    case 9: ShowTextEditor(32); break;
    case 10:
    case 11:
        if (type == QLatin1String("T"))
            ShowTextEditor(32);
        break;
    default: break;
    }
}

// Typing in a text cell starts an edit with that character. Cells that take no typing, such as
// IEPE, coupling or the dashes of a response, move the cursor one column to the right instead, so
// the user can key along a row.
void frmConfig::gridKeyPress(std::int16_t &charCode)
{
    const int row = gridCHNL->currentRow();
    const int col = gridCHNL->currentColumn();
    if (!cellReacts(WorkChannels, row, col))
        return;
    const QString type = WorkChannels.ChanType(row).left(1);
    const int kind = WorkPrefs.HardwareKind;
    switch (col) {
    case 1:
    case 12: ShowComboEditor(); break;
    case 3:
        if (kind == 3 || kind == 4)
            moveColumn(1);
        else
            ShowComboEditor();
        break;
    case 4:
    case 5: moveColumn(1); break;
    case 10:
    case 11:
        if (type == QLatin1String("T"))
            ShowTextEditor(charCode);
        else
            moveColumn(1);
        break;
    default: ShowTextEditor(charCode); break;
    }
}

// Stays in the same row and within columns 1 to 12. From column 12 a step of 1 gives 13, which
// equals kCols, so the cursor does not move.
void frmConfig::moveColumn(int delta)
{
    const int row = gridCHNL->currentRow();
    const int col = gridCHNL->currentColumn() + delta;
    if (row >= 1 && col >= 1 && col < kCols)
        gridCHNL->setCurrentCell(row, col);
}

// The grid supplies the column, but PlaceComboEditor takes the row from CurrentRow, so the two
// must agree by now. Clicks synchronise it themselves; key presses rely on the currentChanged
// connection made in buildChannelsTab.
void frmConfig::ShowComboEditor()
{
    switch (gridCHNL->currentColumn()) {
    case 1: PlaceComboEditor(*cmbIType); break;
    case 3: PlaceComboEditor(*cmbFSV); break;
    case 12: PlaceComboEditor(*cmbFFTwin); break;
    default: break;
    }
}

void frmConfig::PlaceComboEditor(QComboBox &list)
{
    const int n = CurrentRow;
    if (&list == cmbIType) {
        const QString name = typeNameOf(WorkChannels.ChanType(n));
        list.setCurrentIndex(name.isEmpty() ? -1 : list.findText(name));
    } else if (&list == cmbFSV) {
        // The tables hold floats, so the stored value is narrowed before comparing. A double 0.02
        // lies slightly above 0.02f, and without the cast the search would end at 0.05.
        const float fs = static_cast<float>(WorkChannels.FullScale(n));
        int chosen = -1;
        if (WorkPrefs.HardwareKind == 0) {
            // The table descends and the last match wins, which gives the smallest range that
            // still covers the stored one. For 0.3 the last entry not below it is 0.5, so index 10
            // is chosen.
            for (int i = 0; i < static_cast<int>(FullScaleDsp.size()); ++i)
                if (FullScaleDsp[std::size_t(i)] >= fs)
                    chosen = i;
        } else {
            for (int i = 0; i < static_cast<int>(FullScaleInstr.size()); ++i)
                if (FullScaleInstr[std::size_t(i)] >= fs)
                    chosen = i;
        }
        if (chosen >= 0 && chosen < list.count())
            list.setCurrentIndex(chosen);
    } else if (&list == cmbFFTwin) {
        const int w = WorkChannels.FftWindow(n);
        list.setCurrentIndex(w >= 0 && w < list.count() ? w : -1);
    }
    // An unknown type or window number leaves the list without a selection, so the first entry is
    // taken and the list opens with a valid one.
    if (list.currentIndex() < 0 && list.count() > 0)
        list.setCurrentIndex(0);
    ShowListEditor(*gridCHNL, list);
}

void frmConfig::ShowTextEditor(std::int16_t keyCode)
{
    ShowGridEditor(*gridCHNL, *txtEdit, keyCode);
}

// The shared key handling runs first; Enter then moves one column to the right.
void frmConfig::txtEdit_KeyDown(std::int16_t &keyCode, int shift)
{
    GridEditKeyDown(*gridCHNL, *txtEdit, keyCode, shift);
    if (keyCode == GridKey::Enter)
        moveColumn(1);
}

// Enter and Tab step to the right, or to the left with Shift, and wrap within the row: 12 goes on
// to 1, and 1 goes back to 12. Column 0 is passed over.
void frmConfig::ComboEditorKeyDown(std::int16_t &keyCode, int shift)
{
    if (keyCode != GridKey::Enter && keyCode != GridKey::Tab)
        return;
    // The list's loss of focus commits the cell.
    gridCHNL->setFocus(Qt::OtherFocusReason);
    // The position is read after the focus change, so the step starts from the cell as the commit
    // left it.
    const int row = gridCHNL->currentRow();
    int col = gridCHNL->currentColumn();
    if (row < 1)
        return;
    if (shift != 0)
        col = col <= 1 ? 12 : col - 1;
    else
        col = col >= 12 ? 1 : col + 1;
    gridCHNL->setCurrentCell(row, col);
}

// Takes a finished edit into the working records and repaints the row. Each editable column
// accepts its own editor only, so a commit from another widget stores nothing. A refused number
// leaves the record alone and sets m_refusal, and the repaint at the end shows the old value
// again.
void frmConfig::CommitCellEdit(int row, int col, QWidget *editor, const QString &text)
{
    if (Loading)
        return;
    // A commit that names no channel row is applied to CurrentRow.
    const int n = row >= 1 && row <= 4 ? row : CurrentRow;
    const int kind = WorkPrefs.HardwareKind;
    const double v = ReadNumberValue(text);
    switch (col) {
    case 1: {
        if (editor != cmbIType)
            break;
        const QString code = cmbIType->currentText().left(1);
        // Choosing the type the channel already has must end here, or SetChannelDefaults would
        // overwrite the user's settings.
        if (code.isEmpty() || code == WorkChannels.ChanType(n))
            return;
        WorkChannels.ChanType(n) = code;
        const int keep = CurrentRow;
        CurrentRow = n;
        SetChannelDefaults(n);
        CurrentRow = keep;
        bool rebuilt = false;
        if (code == QLatin1String("T")) {
            const int keepRow = CurrentRow;
            // ClearOtherTriggers spares the row in CurrentRow, so CurrentRow has to point at n
            // during the call and is put back afterwards.
            CurrentRow = n;
            rebuilt = ClearOtherTriggers();
            CurrentRow = keepRow;
        }
        // The digital-output grid follows every type change.
        m_automation->InitDoGrid();
        // Cleared triggers change other rows too, so the whole grid is rebuilt; otherwise one row
        // is enough.
        if (rebuilt)
            InitChannelGrid();
        else
            FillChannelRow(n);
        return;
    }
    case 2:
        if (editor == txtEdit)
            WorkChannels.ChanName(n) = text;
        break;
    case 3: {
        if (editor != cmbFSV)
            break;
        const int i = cmbFSV->currentIndex();
        if (kind == 0) {
            if (i >= 0 && i < static_cast<int>(FullScaleDsp.size()))
                WorkChannels.FullScale(n) = FullScaleDsp[std::size_t(i)];
        } else if (kind == 3) {
            WorkChannels.FullScale(n) = 10.0f;
        } else if (kind == 4) {
            WorkChannels.FullScale(n) = 40.0f;
        } else if (i >= 0 && i < static_cast<int>(FullScaleInstr.size())) {
            WorkChannels.FullScale(n) = FullScaleInstr[std::size_t(i)];
        }
        // The new range can force DC coupling, which switches IEPE off, so the rule runs before
        // the row is repainted.
        ApplyIepeRule(n);
        break;
    }
    case 6:
        if (editor != txtEdit)
            break;
        // Written as !(v > 0) so that NaN is refused as well. The last test rejects values so
        // small that 1000 / v overflows: 1e-306 would give 1e309, above the largest double of
        // about 1.8e308.
        if (!(v > 0) || !std::isfinite(v) || !std::isfinite(1000.0 / v)) {
            refuse(QStringLiteral("Invalid Value Entered.\n(0. < mV / EU)"));
            m_refusal = true;
        } else {
            WorkChannels.Sensitivity(n) = v;
        }
        break;
    case 7:
        if (editor == txtEdit)
            WorkChannels.MinY(n) = v;
        break;
    case 8:
        if (editor == txtEdit)
            WorkChannels.MaxY(n) = v;
        break;
    case 9:
        if (editor == txtEdit)
            WorkChannels.Units(n) = text;
        break;
    case 10:
        if (editor != txtEdit)
            break;
        if (v >= 0 && v <= 100) {
            WorkChannels.TriggerLevel(n) = v;
        } else {
            refuse(QStringLiteral("Invalid Value Entered.\n(0. < Trigger Level % < 100.)"));
            m_refusal = true;
        }
        break;
    case 11: {
        if (editor != txtEdit)
            break;
        std::int16_t d = 0;
        // The delay is kept as a 16-bit whole number, so d is stored only when the range test and
        // then the conversion have both succeeded.
        if (v >= -100 && v <= 200 && toInt16HalfEven(v, d)) {
            WorkChannels.TriggerDelay(n) = d;
        } else {
            refuse(QStringLiteral("Invalid Value Entered.\n(-100. < Trigger Delay < 200.)"));
            m_refusal = true;
        }
        break;
    }
    case 12: {
        if (editor != cmbFFTwin)
            break;
        const int i = cmbFFTwin->currentIndex();
        // A list without a selection reports -1, which must not be stored as a window number.
        if (i >= 0)
            WorkChannels.FftWindow(n) = static_cast<qint16>(i);
        break;
    }
    default: break;
    }
    FillChannelRow(n);
}

// Replaces the settings of channel n with the defaults for its type, so the type has to be set
// before the call. The grid is not touched; callers repaint afterwards. An unused channel gets a
// new name and keeps its other values.
void frmConfig::SetChannelDefaults(int n)
{
    if (n < 1 || n > 4)
        return;
    const int kind = WorkPrefs.HardwareKind;
    const QString type = WorkChannels.ChanType(n).left(1);
    // Kinds 3 and 4 override the default range of the type. A trigger gets 0.2 on other kinds, but
    // 10 on kind 3 and 40 on kind 4.
    auto fullScale = [kind](float other) -> double {
        if (kind == 3)
            return 10.0f;
        if (kind == 4)
            return 40.0f;
        return other;
    };
    if (type == QLatin1String("T")) {
        WorkChannels.ChanName(n) = QStringLiteral("Hammer");
        WorkChannels.Units(n) = QStringLiteral("lbf");
        WorkChannels.Sensitivity(n) = 1.0;
        WorkChannels.MinY(n) = 0.0;
        WorkChannels.MaxY(n) = 1.0;
        WorkChannels.TriggerLevel(n) = 10.0;
        WorkChannels.TriggerDelay(n) = 5;
        WorkChannels.FullScale(n) = fullScale(0.2f);
        WorkChannels.FftWindow(n) = 4;
        // Making a channel a trigger also switches off its limits 1 to 10; the other types leave
        // them as they are.
        for (int k = 1; k <= 10; ++k)
            WorkPrefs.LimitEnabled(n, k) = 0;
    } else if (type == QLatin1String("R")) {
        WorkChannels.ChanName(n) = QStringLiteral("Microphone");
        WorkChannels.Units(n) = QStringLiteral("Pa");
        WorkChannels.Sensitivity(n) = 25.0;
        WorkChannels.MinY(n) = 0.0;
        WorkChannels.MaxY(n) = 1.0;
        WorkChannels.TriggerLevel(n) = 0.0;
        WorkChannels.TriggerDelay(n) = 0;
        WorkChannels.FullScale(n) = fullScale(1.0f);
        WorkChannels.FftWindow(n) = 3;
    } else if (type == QLatin1String("U")) {
        WorkChannels.ChanName(n) = QStringLiteral("Unused");
    }
}

// Turns each trigger outside CurrentRow into an unused channel. If row 1 is a trigger and row 3
// has just become one, row 1 changes to U and the result is true, which tells the caller that more
// than one row needs repainting.
bool frmConfig::ClearOtherTriggers()
{
    bool changed = false;
    for (int ch = 1; ch <= 4; ++ch) {
        if (ch != CurrentRow && WorkChannels.ChanType(ch) == QLatin1String("T")) {
            WorkChannels.ChanType(ch) = QStringLiteral("U");
            changed = true;
        }
    }
    return changed;
}

// Keeps IEPE off whenever the coupling is DC (2). On kind 2 the 25 range also forces DC. Kind 0 is
// left alone.
void frmConfig::ApplyIepeRule(int n)
{
    const int kind = WorkPrefs.HardwareKind;
    if (kind == 0)
        return;
    if (kind == 2 && WorkChannels.FullScale(n) == 25.0) {
        WorkPrefs.IepeOn(n) = 0;
        WorkPrefs.Coupling(n) = 2;
    }
    if (kind >= 1 && kind <= 4 && WorkPrefs.Coupling(n) == 2)
        WorkPrefs.IepeOn(n) = 0;
}

// Does nothing where ApplyIepeRule holds IEPE off: with DC coupling, or at range 25 on kind 2.
// Nothing else in the row depends on IEPE, so just this picture is redrawn.
void frmConfig::toggleIepe(int n)
{
    const int kind = WorkPrefs.HardwareKind;
    if (kind == 0)
        return;
    if ((kind == 2 && WorkChannels.FullScale(n) == 25.0) || WorkPrefs.Coupling(n) == 2)
        return;
    WorkPrefs.IepeOn(n) = WorkPrefs.IepeOn(n) == 0 ? 1 : 0;
    setCellPicture(*gridCHNL, n, 4, CellPictures::checkBox(WorkPrefs.IepeOn(n) == 1));
}

// Swaps AC (1) and DC (2); any other stored value becomes 1. Going to DC can switch IEPE off too,
// so the whole row is redrawn.
void frmConfig::toggleCoupling(int n)
{
    const int kind = WorkPrefs.HardwareKind;
    if (kind == 0)
        return;
    if (kind == 2 && WorkChannels.FullScale(n) == 25.0)
        return;
    WorkPrefs.Coupling(n) = WorkPrefs.Coupling(n) == 1 ? 2 : 1;
    ApplyIepeRule(n);
    FillChannelRow(n);
}

// ---- the Edit menu ----------------------------------------------------------------------------

void frmConfig::mnuSetDefaults_Click()
{
    // An open editor is dropped, so its old text cannot land over the defaults later.
    m_gridEditor->cancel();
    SetChannelDefaults(CurrentRow);
    FillChannelRow(CurrentRow);
}

// Remembers the row number and not the values, so a later paste takes what the source channel
// holds at that moment. The number may lie outside 1 to 4 here; mnuPasteChnl_Click checks it.
void frmConfig::mnuCopyChnl_Click()
{
    const int row = gridCHNL->currentRow();
    CopiedChannel = row;
    mnuPasteChnl->setEnabled(true);
}

void frmConfig::mnuPasteChnl_Click()
{
    if (CopiedChannel < 1 || CopiedChannel > 4)
        return;
    m_gridEditor->cancel();
    const int target = gridCHNL->currentRow();
    if (target < 1 || target > 4)
        return;
    const int s = CopiedChannel;
    WorkChannels.ChanType(target) = WorkChannels.ChanType(s);
    WorkChannels.ChanName(target) = WorkChannels.ChanName(s);
    WorkChannels.Sensitivity(target) = WorkChannels.Sensitivity(s);
    WorkChannels.MinY(target) = WorkChannels.MinY(s);
    WorkChannels.MaxY(target) = WorkChannels.MaxY(s);
    WorkChannels.Units(target) = WorkChannels.Units(s);
    WorkChannels.FullScale(target) = WorkChannels.FullScale(s);
    WorkChannels.TriggerLevel(target) = WorkChannels.TriggerLevel(s);
    WorkChannels.TriggerDelay(target) = WorkChannels.TriggerDelay(s);
    WorkChannels.FftWindow(target) = WorkChannels.FftWindow(s);
    FillChannelRow(target);
}

// Copies one column from CurrentRow to the rows below it: from row 2 to rows 3 and 4.
// CopiedChannel is shared with the Copy command, so a later paste takes this row as its source.
void frmConfig::mnuFillDown_Click()
{
    const int col = gridCHNL->currentColumn();
    CopiedChannel = CurrentRow;
    // An open edit is stored first, so the other rows receive the new value and not the one before
    // it.
    m_gridEditor->commit();
    for (int r = CurrentRow + 1; r <= 4; ++r)
        FillChannelCell(r, col);
}

// Works upwards in the same way: from row 3 it fills 2 and then 1, and from row 1 the loop does
// not run.
void frmConfig::mnuFillUp_Click()
{
    const int col = gridCHNL->currentColumn();
    CopiedChannel = CurrentRow;
    m_gridEditor->commit();
    for (int r = CurrentRow - 1; r >= 1; --r)
        FillChannelCell(r, col);
}

// Rows whose type differs from the source are passed over, so a response's values do not land on a
// trigger channel.
void frmConfig::FillChannelCell(int r, int col)
{
    const int s = CopiedChannel;
    if (s < 1 || s > 4 || r < 1 || r > 4 || WorkChannels.ChanType(r) != WorkChannels.ChanType(s))
        return;
    switch (col) {
    case 1: WorkChannels.ChanType(r) = WorkChannels.ChanType(s); break;
    case 2: WorkChannels.ChanName(r) = WorkChannels.ChanName(s); break;
    case 3: WorkChannels.FullScale(r) = WorkChannels.FullScale(s); break;
    case 4: WorkPrefs.IepeOn(r) = WorkPrefs.IepeOn(s); break;
    case 5: WorkPrefs.Coupling(r) = WorkPrefs.Coupling(s); break;
    case 6: WorkChannels.Sensitivity(r) = WorkChannels.Sensitivity(s); break;
    case 7: WorkChannels.MinY(r) = WorkChannels.MinY(s); break;
    case 8: WorkChannels.MaxY(r) = WorkChannels.MaxY(s); break;
    case 9: WorkChannels.Units(r) = WorkChannels.Units(s); break;
    case 10: WorkChannels.TriggerLevel(r) = WorkChannels.TriggerLevel(s); break;
    case 11: WorkChannels.TriggerDelay(r) = WorkChannels.TriggerDelay(s); break;
    case 12: WorkChannels.FftWindow(r) = WorkChannels.FftWindow(s); break;
    default: break;
    }
    FillChannelRow(r);
}
