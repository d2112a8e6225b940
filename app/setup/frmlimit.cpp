/*
 * Edits the ten limit rows of one channel in a grid, on working copies of the project's limits,
 * types and enables. Form_Load takes the copies, lets FillChannelList choose the channel and then
 * has BuildLimitGrid draw its rows, an order that matters because the rows depend on
 * EditedChannel. Typed numbers pass from the GridEditor through CommitEdit and OrderXLimits into
 * WorkLimits, while clicks on picture columns flip their fields in gridClick; both redraw from the
 * copies. cmdOK_Click first commits an open edit box, then writes the edited channel back, saves
 * and refreshes the main window.
 */
#include "frmlimit.h"

#include "appstate.h"
#include "convert.h"
#include "format.h"
#include "limitfields.h"
#include "mainwindow_iface.h"
#include "projectfile.h"
#include "ui/grideditor.h"
#include "ui/textfit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QTableWidget>

namespace {

// One heading row plus ten limits, so a grid row number from 1 to 10 is also the limit number k.
constexpr int kRows = 11;
constexpr int kCols = 11;
constexpr int kButtonWidth = 1095;
constexpr int kButtonHeight = 375;

const char *const kHeadings[kCols] = {"ID",         "Enabled",    "Limit Type", "X Axis",     "X LO Range", "X LO Limit",
                                      "X HI Limit", "X HI Range", "Peak Type",  "Y LO Limit", "Y HI Limit"};

// Red sits in the lowest byte: read from the low end, FF, FF and C0 give 255, 255 and 192.
constexpr std::uint32_t kHeadingColour = 0x00C0FFFF; // RGB 255, 255, 192
constexpr std::uint32_t kButtonFace = 0x8000000F;
constexpr std::uint32_t kGreen = 0x0000FF00;

bool isNumberColumn(int col)
{
    return LimitFields::isNumber(col);
}

// At least one pixel, so that no row, column or control vanishes in the conversion.
int px(int twips)
{
    return std::max(1, twipsToPixels(twips));
}

} // namespace

frmLimit::frmLimit(AppState &state, MainWindowIface &window, QWidget *parent)
    : QWidget(parent, Qt::Window), m_s(state), m_window(window), m_copy(state)
{
    setObjectName(QStringLiteral("frmLimit"));
    // A closed window is hidden and its object stays alive, so cmdOK_Click and closeWithoutStoring
    // may still write m_closing after close().
    setAttribute(Qt::WA_DeleteOnClose, false);

    menuBar = new QMenuBar(this);
    mnuEdits = menuBar->addMenu(QStringLiteral("Edit"));
    mnuEdits->setObjectName(QStringLiteral("mnuEdits"));
    // The index is both the position in mnuEdit and the case in mnuEdit_Click. Number 3 is the
    // separator, and position 0 of the array stays null.
    const struct {
        int index;
        const char *text;
        QKeySequence key;
    } items[] = {{1, "Copy Channel", QKeySequence(Qt::CTRL | Qt::Key_C)},
                 {2, "Paste Channel", QKeySequence(Qt::CTRL | Qt::Key_V)},
                 {3, "-", {}},
                 {4, "Clear Limit", QKeySequence(Qt::CTRL | Qt::Key_X)},
                 {5, "Clear ALL Limits", QKeySequence(Qt::CTRL | Qt::Key_K)}};
    for (const auto &it : items) {
        QAction *a = it.index == 3 ? mnuEdits->addSeparator() : mnuEdits->addAction(QString::fromLatin1(it.text));
        a->setObjectName(QStringLiteral("mnuEdit%1").arg(it.index));
        if (!it.key.isEmpty()) {
            a->setShortcut(it.key);
            a->setShortcutContext(Qt::WindowShortcut);
            // Added to the window too, so the shortcut does not hang on the menu alone.
            addAction(a);
        }
        // Copied out of the table entry, because the lambda outlives the loop.
        const int index = it.index;
        connect(a, &QAction::triggered, this, [this, index] { mnuEdit_Click(index); });
        mnuEdit[std::size_t(it.index)] = a;
    }

    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("clientArea"));
    lblLimitChnl = new QLabel(client);
    lblLimitChnl->setObjectName(QStringLiteral("lblLimitChnl"));
    lblLimitChnl->setTextFormat(Qt::PlainText);
    // A heading row and eight channels, so the row number is the channel number.
    gridLimitCh = new QTableWidget(9, 2, client);
    gridLimitCh->setObjectName(QStringLiteral("gridLimitCh"));
    gridLimit = new QTableWidget(kRows, kCols, client);
    gridLimit->setObjectName(QStringLiteral("gridLimit"));
    txtLEdit = new QLineEdit(client);
    txtLEdit->setObjectName(QStringLiteral("txtLEdit"));
    auto button = [client](const QString &name, const QString &text) {
        auto *b = new QPushButton(text, client);
        b->setObjectName(name);
        b->setAutoDefault(false);
        // The click does not take the focus; OK and Apply move it themselves, once.
        b->setFocusPolicy(Qt::TabFocus);
        b->resize(px(kButtonWidth), px(kButtonHeight));
        return b;
    };
    cmdOK[0] = button(QStringLiteral("cmdOK0"), QStringLiteral("&OK"));
    cmdCancel = button(QStringLiteral("cmdCancel"), QStringLiteral("&Cancel"));
    cmdOK[1] = button(QStringLiteral("cmdOK1"), QStringLiteral("&Apply"));
    connect(cmdOK[0], &QPushButton::clicked, this, [this] { cmdOK_Click(0); });
    connect(cmdOK[1], &QPushButton::clicked, this, [this] { cmdOK_Click(1); });
    connect(cmdCancel, &QPushButton::clicked, this, &frmLimit::cmdCancel_Click);
    auto *help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    help->setContext(Qt::WindowShortcut);
    connect(help, &QShortcut::activated, this, [this] { m_window.mnuHelp_Click(1); });

    // Qt's own minimum section size could be larger than the widths and heights set later and
    // would override them.
    for (QTableWidget *g : {gridLimitCh, gridLimit}) {
        g->setTextElideMode(Qt::ElideNone);
        g->horizontalHeader()->setMinimumSectionSize(1);
        g->verticalHeader()->setMinimumSectionSize(1);
    }
    gridLimitCh->horizontalHeader()->hide();
    gridLimitCh->verticalHeader()->hide();
    // The list is for display: the edited channel comes from FillChannelList and not from a click
    // here.
    gridLimitCh->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gridLimitCh->setFocusPolicy(Qt::NoFocus);
    gridLimitCh->setSelectionMode(QAbstractItemView::NoSelection);

    gridLimit->setSelectionMode(QAbstractItemView::ContiguousSelection);
    QPalette pal = gridLimit->palette();
    pal.setColor(QPalette::Base, Qt::white);
    gridLimit->setPalette(pal);
    GridEditor::Options o;
    // Text in the box is stored through CommitEdit when the focus leaves it. The menu commands and
    // Cancel therefore call cancel() to drop it explicitly.
    o.commitOnFocusLoss = true;
    m_editor = new GridEditor(gridLimit, txtLEdit, o, this);
    m_editor->setCommitHook([this](const GridEditor::Commit &c) { CommitEdit(c.row, c.col, c.text); });
    m_editor->setKeyDownHook([this](QWidget *, std::int16_t &key, int shift) { txtLEdit_KeyDown(key, shift); });
    // Typing on a number cell opens the box with that key. Picture columns, and a window without
    // an edited channel, ignore it.
    m_editor->setGridKeyPressHook([this](std::int16_t &code) {
        if (EditedChannel != 0 && isNumberColumn(gridLimit->currentColumn()))
            ShowGridEditor(*gridLimit, *txtLEdit, code);
    });
    m_editor->setClickHook(
        [this](const GridEditor::Click &c) { gridClick(c.row, c.col, c.endRow, c.endCol); });
    m_editor->setDoubleClickHook([this](const GridEditor::Click &c) {
        // A double click opens the box as if Space had been typed on the cell.
        std::int16_t space = GridKey::Space;
        if (EditedChannel != 0 && isNumberColumn(c.col))
            ShowGridEditor(*gridLimit, *txtLEdit, space);
    });
    // Keeps EditRow, the row that "Clear Limit" works on, in step with the current cell. The
    // heading row, or no current cell (row -1), leaves the last limit row in place.
    connect(gridLimit->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex &i) {
        if (i.row() >= 1 && i.row() <= 10)
            EditRow = i.row();
    });
    // Lets eventFilter claim the box's copy, cut and paste keys before the menu shortcuts take
    // them.
    txtLEdit->installEventFilter(this);

    Form_Load();
}

frmLimit::~frmLimit() = default;

void frmLimit::Form_Load()
{
    // CommitEdit returns at once while this is set, so nothing is written into the working copies
    // during the load.
    Loading = true;
    // The guard is renewed together with the three copies, so that its check at OK concerns the
    // project they came from.
    m_copy.retake();
    WorkLimits = m_s.Project.Limits;
    WorkLimitType = m_s.Project.Prefs.LimitType;
    WorkLimitEnabled = m_s.Project.Prefs.LimitEnabled;
    EditRow = 1;
    FillChannelList();
    BuildLimitGrid();
    // Paste stays off until "Copy Channel" has recorded a source.
    mnuEdit[2]->setEnabled(false);
    setWindowTitle(QStringLiteral("Limit Values"));
    // Follows BuildLimitGrid, because the window is sized from the column widths after they have
    // grown to their texts.
    layoutAtLoad();
    Loading = false;
}

// Chooses the edited channel while it fills the list: the first one of type "R". With "R" on
// channels 3 and 5, channel 3 is edited and turns green, and 5 gets a plain background.
void frmLimit::FillChannelList()
{
    EditedChannel = 0;
    gridLimitCh->setRowCount(9);
    gridLimitCh->setColumnCount(2);
    for (int r = 0; r < 9; ++r)
        gridLimitCh->setRowHeight(r, px(375));
    gridLimitCh->setColumnWidth(0, px(375));
    gridLimitCh->setColumnWidth(1, px(1700));
    setCellText(*gridLimitCh, 0, 0, QStringLiteral("CH"));
    setCellText(*gridLimitCh, 0, 1, QStringLiteral("Name"));
    for (int c = 0; c < 2; ++c) {
        setCellBackground(*gridLimitCh, 0, c, kHeadingColour);
        setCellAlignment(*gridLimitCh, 0, c, Qt::AlignCenter);
    }
    for (int i = 1; i <= 8; ++i) {
        setCellText(*gridLimitCh, i, 0, QString::number(i));
        setCellBackground(*gridLimitCh, i, 0, kHeadingColour);
        setCellAlignment(*gridLimitCh, i, 0, Qt::AlignCenter);
        const QString type = m_s.Project.Channels.ChanType(i);
        setCellText(*gridLimitCh, i, 1, type == QLatin1String("U") ? QStringLiteral("Unused") : m_s.Project.Channels.ChanName(i));
        setCellAlignment(*gridLimitCh, i, 1, Qt::AlignLeft | Qt::AlignVCenter);
        if (type == QLatin1String("R") && EditedChannel == 0) {
            EditedChannel = i;
            setCellBackground(*gridLimitCh, i, 1, kGreen);
        } else if (type == QLatin1String("R")) {
            // An empty value removes the cell's own colour, so the grid's normal background shows
            // again.
            if (QTableWidgetItem *item = gridLimitCh->item(i, 1))
                item->setData(Qt::BackgroundRole, QVariant());
        } else {
            setCellBackground(*gridLimitCh, i, 1, kButtonFace);
        }
    }
    // Without an "R" channel EditedChannel stays 0, which the editing methods test before they
    // index the limits, and the grid is hidden.
    if (EditedChannel != 0) {
        lblLimitChnl->setText(QStringLiteral("Limits for Chnl %1, %2")
                                  .arg(EditedChannel)
                                  .arg(m_s.Project.Channels.ChanName(EditedChannel).trimmed()));
        gridLimit->show();
    } else {
        lblLimitChnl->clear();
        gridLimit->hide();
    }
}

void frmLimit::BuildLimitGrid()
{
    gridLimit->setRowCount(kRows);
    gridLimit->setColumnCount(kCols);
    for (int r = 0; r < kRows; ++r)
        gridLimit->setRowHeight(r, px(375));
    gridLimit->setColumnWidth(0, px(400));
    for (int c = 1; c < kCols; ++c)
        gridLimit->setColumnWidth(c, px(975));
    for (int c = 0; c < kCols; ++c) {
        setCellText(*gridLimit, 0, c, QString::fromLatin1(kHeadings[c]));
        setCellBackground(*gridLimit, 0, c, kHeadingColour);
        setCellAlignment(*gridLimit, 0, c, Qt::AlignCenter);
    }
    for (int k = 1; k <= 10; ++k) {
        setCellBackground(*gridLimit, k, 0, kHeadingColour);
        for (int c = 0; c < kCols; ++c)
            setCellAlignment(*gridLimit, k, c,
                             isNumberColumn(c) ? Qt::AlignRight | Qt::AlignVCenter : Qt::Alignment(Qt::AlignCenter));
    }
    if (EditedChannel != 0)
        for (int k = 1; k <= 10; ++k)
            FillLimitRow(k);
    // Done after the rows are filled, so that the values count as well as the headings.
    for (int c = 0; c < kCols; ++c)
        growColumnToText(*gridLimit, c);
    txtLEdit->hide();
}

// Redraws one limit row from the working copies. Callers change WorkLimits first and then call
// this, so the grid never serves as the source of a value.
void frmLimit::FillLimitRow(int k)
{
    const int c = EditedChannel;
    if (c < 1 || c > 8 || k < 1 || k > 10)
        return;
    // 64 + k turns the number into a letter: 1 gives 65, "A", and 10 gives 74, "J".
    setCellText(*gridLimit, k, 0, QString(QChar(64 + k)));
    for (int col : {4, 5, 6, 7, 9, 10})
        setCellText(*gridLimit, k, col, FormatValue(LimitFields::number(WorkLimits, c, k, col)));
    // With column 0 and the six number columns above, these four complete the eleven columns of
    // the row.
    for (int col : {1, 3, 8, 2})
        ShowLimitPicture(k, col);
}

// Does not check k; FillLimitRow and gridClick call it with rows from 1 to 10.
void frmLimit::ShowLimitPicture(int k, int column)
{
    const int c = EditedChannel;
    if (c < 1 || c > 8 || !LimitFields::isToggle(column))
        return;
    setCellPicture(*gridLimit, k, column,
                   LimitFields::picture(WorkLimits, WorkLimitType, WorkLimitEnabled, c, k, column));
}

// Flips the clicked field, or the same field in each limit row a drag covers: pressed on row 2 and
// released on row 4, it flips 2, 3 and 4. A drag that ends in another column does nothing.
void frmLimit::gridClick(int row, int col, int endRow, int endCol)
{
    const int c = EditedChannel;
    if (c == 0 || col != endCol || !LimitFields::isToggle(col))
        return;
    const int step = endRow >= row ? 1 : -1;
    // The end is tested after the work, so the last row is included and a plain click, where both
    // rows are equal, flips once. A drag upwards counts down. The heading row is passed over
    // without ending the loop.
    for (int k = row;; k += step) {
        if (k >= 1 && k <= 10) {
            LimitFields::flip(WorkLimits, WorkLimitType, WorkLimitEnabled, c, k, col);
            ShowLimitPicture(k, col);
        }
        if (k == endRow)
            break;
    }
}

void frmLimit::txtLEdit_KeyDown(std::int16_t &keyCode, int shift)
{
    // The general handling sees the key first. What follows acts on the key code as it stands
    // afterwards, and only when that is Enter.
    GridEditKeyDown(*gridLimit, *txtLEdit, keyCode, shift);
    if (keyCode != GridKey::Enter)
        return;
    int row = gridLimit->currentRow();
    int col = gridLimit->currentColumn();
    // From the heading row, the ID column or no cell at all, Enter starts at the first editable
    // cell.
    if (row < 1 || col < 1) {
        gridLimit->setCurrentCell(1, 1);
        return;
    }
    // Enter walks along the row and wraps past the ID column: (3, 10) goes to (4, 1), and (10, 10)
    // back to (1, 1).
    if (col < kCols - 1) {
        ++col;
    } else {
        col = 1;
        row = row < 10 ? row + 1 : 1;
    }
    gridLimit->setCurrentCell(row, col);
}

// Takes the text of a finished edit into WorkLimits. Text that fails the number checks changes
// nothing there, and the redraw through OrderXLimits puts the old value back in the cell.
void frmLimit::CommitEdit(int row, int col, const QString &text)
{
    if (Loading)
        return;
    const int c = EditedChannel;
    if (c < 1 || c > 8)
        return;
    // A row outside the limits falls back to the row last worked on, so k is a usable index from
    // here on.
    const int k = row >= 1 && row <= 10 ? row : EditRow;
    const NumberText n = ReadNumber(text);
    float v = 0;
    if (isNumberColumn(col) && !n.tooLarge && toSingle(n.value, v)) {
        // number() gives a reference into WorkLimits, so the assignment changes the working copy
        // directly.
        LimitFields::number(WorkLimits, c, k, col) = v;
        setCellText(*gridLimit, k, col, FormatValue(v));
    }
    OrderXLimits(k);
}

// Keeps the four X values of a row ascending: LO range, LO limit, HI limit, HI range. Equal
// neighbours are accepted, so a cleared row of zeros stays as it is.
void frmLimit::OrderXLimits(int row)
{
    const int c = EditedChannel;
    if (c < 1 || c > 8 || row < 1 || row > 10)
        return;
    EditRow = row;
    float a = WorkLimits.XRange(c, row, 1);
    float b = WorkLimits.XLimit(c, row, 1);
    float cc = WorkLimits.XLimit(c, row, 2);
    float d = WorkLimits.XRange(c, row, 2);
    const float step = 50.0f;
    // The first pair out of order decides, and the values to its right are rebuilt in steps of 50.
    // So 100, 80, 500, 600 becomes 100, 150, 200, 250, while 0, 100, 60, 300 keeps its first two
    // and becomes 0, 100, 150, 200.
    if (b < a) {
        b = a + step;
        cc = b + step;
        d = cc + step;
    } else if (cc < b) {
        cc = b + step;
        d = cc + step;
    } else if (d < cc) {
        d = cc + step;
    }
    WorkLimits.XRange(c, row, 1) = a;
    WorkLimits.XLimit(c, row, 1) = b;
    WorkLimits.XLimit(c, row, 2) = cc;
    WorkLimits.XRange(c, row, 2) = d;
    // Redraws the whole row, because a correction may have changed cells other than the one typed
    // in.
    FillLimitRow(row);
}

// Zeroes the six numbers of a row; peak type, X axis, limit type and enable keep their values. The
// caller redraws the row.
void frmLimit::ClearLimitWindow(int k)
{
    const int c = EditedChannel;
    if (c < 1 || c > 8 || k < 1 || k > 10)
        return;
    for (int e = 1; e <= 2; ++e) {
        WorkLimits.XRange(c, k, e) = 0;
        WorkLimits.YLimit(c, k, e) = 0;
        WorkLimits.XLimit(c, k, e) = 0;
    }
}

void frmLimit::mnuEdit_Click(int index)
{
    const int c = EditedChannel;
    switch (index) {
    case 1:
        // Only the channel number is kept, not its values: a paste reads WorkLimits as they are at
        // that time.
        CopiedChannel = c;
        mnuEdit[2]->setEnabled(true);
        break;
    case 2:
        // An open box is dropped: its old text must not land over the pasted values.
        m_editor->cancel();
        if (CopiedChannel < 1 || CopiedChannel > 8 || c == 0)
            break;
        for (int k = 1; k <= 10; ++k) {
            WorkLimits.PeakType(c, k) = WorkLimits.PeakType(CopiedChannel, k);
            WorkLimits.XAxis(c, k) = WorkLimits.XAxis(CopiedChannel, k);
            for (int e = 1; e <= 2; ++e) {
                WorkLimits.XRange(c, k, e) = WorkLimits.XRange(CopiedChannel, k, e);
                WorkLimits.YLimit(c, k, e) = WorkLimits.YLimit(CopiedChannel, k, e);
                WorkLimits.XLimit(c, k, e) = WorkLimits.XLimit(CopiedChannel, k, e);
            }
            FillLimitRow(k);
        }
        break;
    case 4:
        // As with paste, an open box would otherwise commit its old text over the zeros.
        m_editor->cancel();
        ClearLimitWindow(EditRow);
        FillLimitRow(EditRow);
        break;
    case 5:
        m_editor->cancel();
        for (int k = 1; k <= 10; ++k) {
            ClearLimitWindow(k);
            FillLimitRow(k);
        }
        break;
    default: break;
    }
}

void frmLimit::cmdOK_Click(int index)
{
    if (index < 0 || index > 1)
        return;
    cmdOK[index]->setFocus(Qt::OtherFocusReason);
    // A number still in the box must reach WorkLimits before the copy below. The test avoids a
    // second commit if the focus change has already ended the edit.
    if (m_editor->isEditing())
        m_editor->commit(GridEditor::CommitReason::FocusLost);
    // Both refusals come before the first write to the project, so a refused OK or Apply leaves
    // its limits as they were.
    if (m_copy.refuseWhenChanged()) {
        closeWithoutStoring();
        return;
    }
    if (m_s.UserLevel != 3) {
        closeWithoutStoring();
        return;
    }
    const int c = EditedChannel;
    if (c >= 1 && c <= 8) {
        // Only the edited channel: the others stay as the project holds them.
        for (int k = 0; k <= 10; ++k) {
            m_s.Project.Limits.PeakType(c, k) = WorkLimits.PeakType(c, k);
            m_s.Project.Limits.XAxis(c, k) = WorkLimits.XAxis(c, k);
            for (int e = 0; e <= 2; ++e) {
                m_s.Project.Limits.XRange(c, k, e) = WorkLimits.XRange(c, k, e);
                m_s.Project.Limits.YLimit(c, k, e) = WorkLimits.YLimit(c, k, e);
                m_s.Project.Limits.XLimit(c, k, e) = WorkLimits.XLimit(c, k, e);
            }
        }
        // The working types and enables are declared for limits 1 to 10, so this loop starts at 1,
        // while the one above also carries index 0.
        for (int k = 1; k <= 10; ++k) {
            m_s.Project.Prefs.LimitType(c, k) = WorkLimitType(c, k);
            m_s.Project.Prefs.LimitEnabled(c, k) = WorkLimitEnabled(c, k);
        }
    }
    // Set before the save, so that the header is already marked when SaveProject runs.
    m_s.ProjectHeader.Initialized = 1;
    (void)SaveProject(m_s, 2);
    // The main window is refreshed after the project holds the new limits, since neither call is
    // given the working copies.
    m_window.Refresh_Limits();
    m_window.Init_Channels();
    if (index == 0) {
        // Tells closeEvent that the edit box is already dealt with. The flag is cleared
        // afterwards, because the object survives and a later close may come from the close box.
        m_closing = true;
        close();
        m_closing = false;
    }
}

void frmLimit::cmdCancel_Click()
{
    closeWithoutStoring();
}

void frmLimit::closeWithoutStoring()
{
    // Dropped before closing, because hiding the window takes the focus from the box, and losing
    // the focus would commit its text.
    m_editor->cancel();
    m_closing = true;
    close();
    m_closing = false;
}

// m_closing separates a close started by the buttons, where the box has been committed or
// cancelled, from one by the window's close box, where an open edit still has to be dropped.
void frmLimit::closeEvent(QCloseEvent *event)
{
    // The close box: nothing is stored.
    if (!m_closing)
        m_editor->cancel();
    QWidget::closeEvent(event);
}

// Ctrl+C, V, X and K are also menu shortcuts. Accepting the ShortcutOverride makes Qt send the key
// to the text box as an ordinary key press; otherwise Ctrl+X in the box would clear the whole
// limit row.
bool frmLimit::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == txtLEdit && event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Compares the modifiers exactly, so a combination such as Ctrl+Shift+C is not claimed
        // here.
        if (key->modifiers() == Qt::ControlModifier &&
            (key->key() == Qt::Key_C || key->key() == Qt::Key_V || key->key() == Qt::Key_X || key->key() == Qt::Key_K))
            event->accept(); // the box's own text keys
    }
    return QWidget::eventFilter(watched, event);
}

void frmLimit::layoutAtLoad()
{
    const TwipsRect main = m_window.geometryTwips(MainArea::Window);
    const int fbo = m_s.FormBorderOffset;
    move(twipsToPixels(main.left + fbo), twipsToPixels(main.top + fbo));
    const int menuHeight = menuBar->sizeHint().height();
    // The client area has no member of its own and is reached as the label's parent.
    QWidget *client = lblLimitChnl->parentWidget();

    auto tw = [](int pixels) { return pixelsToTwips(pixels); };
    // Sums the real sizes, since growColumnToText may have widened columns beyond their design
    // width.
    int colsW = 0;
    for (int c = 0; c < kCols; ++c)
        colsW += tw(gridLimit->columnWidth(c));
    int rowsH = 0;
    for (int r = 0; r < kRows; ++r)
        rowsH += tw(gridLimit->rowHeight(r));
    const int listLeft = 60, top = 360;
    gridLimitCh->setGeometry(px(listLeft), px(top), px(2200), px(3500));
    // List margin 60, list width 2200 and a gap of 120 put the grid at 2380 twips.
    const int gridLeft = 60 + 2200 + 120;
    const int gridWidth = 120 + colsW;
    const int gridHeight = 120 + rowsH;
    gridLimit->setGeometry(px(gridLeft), px(top), px(gridWidth), px(gridHeight));
    lblLimitChnl->setGeometry(px(gridLeft), px(60), px(gridWidth), px(255));
    const int buttonsTop = top + gridHeight + 120;
    // Apply ends flush with the grid's right edge; Cancel and OK follow to its left, each 120
    // twips apart.
    const int applyLeft = gridLeft + gridWidth - kButtonWidth;
    const int cancelLeft = applyLeft - 120 - kButtonWidth;
    const int okLeft = cancelLeft - 120 - kButtonWidth;
    cmdOK[1]->move(px(applyLeft), px(buttonsTop));
    cmdCancel->move(px(cancelLeft), px(buttonsTop));
    cmdOK[0]->move(px(okLeft), px(buttonsTop));
    const int width = applyLeft + kButtonWidth + 120;
    const int height = buttonsTop + kButtonHeight + 2 * fbo + 120;
    const QSize margins = frameGeometry().size() - geometry().size();
    // The design height covers the window frame but not the menu bar, so the frame is taken off
    // and the menu height added.
    resize(std::max(1, px(width) - margins.width()), std::max(1, px(height) - margins.height()) + menuHeight);
    // Uses the width that resize() has just set, so it must come after it.
    menuBar->setGeometry(0, 0, this->width(), menuHeight);
    // The controls are children of this area, so their positions need no allowance for the menu
    // above.
    client->setGeometry(0, menuHeight, this->width(), this->height() - menuHeight);
}
