// frmConfig: the Automation tab.
#include "automationtab.h"

#include "appstate.h"
#include "automation.h"
#include "cellpictures.h"
#include "convert.h"
#include "format.h"
#include "frmconfig.h"
#include "messages.h"
#include "programfolder.h"
#include "projectfile.h"
#include "storablepath.h"
#include "ui/grideditor.h"
#include "ui/textfit.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>

namespace {

// Row 0 of both grids is the heading row, so the output grid holds outputs 1 to 4 and the input
// grid holds patterns 0 to 15 in rows 1 to 16. InitDoGrid, InitDiGrid and the row limits in the
// handlers depend on this.
constexpr int kDoRows = 5;
constexpr int kDoCols = 10;
constexpr int kDiRows = 17;
constexpr int kDiCols = 3;
constexpr int kRowHeight = 315;
// In twips, like the row height. The 17 input rows need 17 * 315 = 5355, so the input grid shows
// fewer than six rows and scrolls vertically.
constexpr int kDiHeight = 1815;
constexpr int kPatternLength = 256;
constexpr qint32 kWhite = 0x00FFFFFF;

// Only the first six columns have fixed headings. InitDoGrid makes up "Ch1" to "Ch4" for columns 6
// to 9.
const char *const kDoHeaders[6] = {"No.", "Active", "NO / NC", "Timer", "Type", "Count"};
const int kDoWidths[kDoCols] = {375, 675, 775, 775, 775, 775, 575, 575, 575, 575};

// Used for sizes, not positions: the floor of 1 keeps a small twip value from rounding to an
// invisible zero-pixel width or height.
int px(int twips)
{
    return std::max(1, twipsToPixels(twips));
}

int tw(int pixels)
{
    return pixelsToTwips(pixels);
}

// All four numbers are twips. Left and top skip the floor of px, so an offset of 0 stays 0.
void place(QWidget *w, int left, int top, int width, int height)
{
    w->setGeometry(twipsToPixels(left), twipsToPixels(top), px(width), px(height));
}

// A fixed text without its surrounding blanks (and the zero bytes of a never-written one).
QString stripped(const QString &text)
{
    qsizetype b = 0, e = text.size();
    auto pad = [](QChar c) { return c == QLatin1Char(' ') || c == QChar(0); };
    while (b < e && pad(text.at(b)))
        ++b;
    // The e > b test stops the two scans from crossing, so a text made only of blanks and zero
    // bytes gives an empty string.
    while (e > b && pad(text.at(e - 1)))
        --e;
    return text.mid(b, e - b);
}

// Walks the rows from `row` to `endRow` (either way), within first..last.
template <typename F> void eachRow(int row, int endRow, int first, int last, F &&f)
{
    // The step always points towards endRow and the exit test comes after the call, so both ends
    // are visited and a single row runs once. With row 3, endRow 0 and limits 1 to 4, f gets 3, 2
    // and 1, and row 0 is skipped.
    const int step = endRow >= row ? 1 : -1;
    for (int r = row;; r += step) {
        if (r >= first && r <= last)
            f(r);
        if (r == endRow)
            break;
    }
}

const QPixmap &noPicture()
{
    // The picture functions below return references, so the empty picture has to outlive the call.
    static const QPixmap none;
    return none;
}

} // namespace

// Only creates and wires the controls. The values from the dialog's working copies arrive later,
// through FillAutomationTab.
AutomationTab::AutomationTab(frmConfig &dialog, AppState &state) : m_dlg(dialog), m_s(state)
{
    build();
}

AutomationTab::~AutomationTab()
{
    // The grids and their editors outlive this object by a moment; nothing may call back.
    for (GridEditor *e : {m_doEditor, m_diEditor}) {
        if (!e)
            continue;
        e->setCommitHook({});
        e->setKeyDownHook({});
        e->setGridKeyPressHook({});
        e->setClickHook({});
        e->setDoubleClickHook({});
    }
    // These connections use the page as their context object while their lambdas capture this, so
    // Qt would not drop them when this object goes. They must be cut by hand, and any new
    // connection belongs in m_connections.
    for (const QMetaObject::Connection &c : m_connections)
        QObject::disconnect(c);
}

// ---- the controls ---------------------------------------------------------------------------

void AutomationTab::build()
{
    // Every control is parented to the dialog's page or to a frame on it, so Qt deletes them with
    // the page and the destructor leaves them alone.
    QWidget *page = m_dlg.automationPage();
    auto name = [](QWidget *w, const QString &n) {
        w->setObjectName(n);
        return w;
    };
    auto label = [&](QWidget *parent, const QString &objectName, const QString &text) {
        auto *l = new QLabel(text, parent);
        l->setObjectName(objectName);
        l->setTextFormat(Qt::PlainText);
        return l;
    };
    auto frame = [&](const QString &objectName, const QString &title) {
        auto *f = new QGroupBox(title, page);
        f->setObjectName(objectName);
        return f;
    };

    // The transport, left column.
    const char *const options[3] = {"Relay Module", "ASCII File", "Application COM"};
    optDIOGroup = new QButtonGroup(page);
    for (int i = 0; i < 3; ++i) {
        optDIO[std::size_t(i)] = new QRadioButton(QString::fromLatin1(options[i]), page);
        name(optDIO[std::size_t(i)], QStringLiteral("optDIO%1").arg(i));
        // The button id is the DioMode value that optDIO_Click stores: 0 relay, 1 ASCII file, 2
        // COM application. Reordering the captions would change the meaning of stored settings.
        optDIOGroup->addButton(optDIO[std::size_t(i)], i);
        place(optDIO[std::size_t(i)], 240, 180 + 300 * i, 2100, 255);
    }
    // idClicked follows a click, not setChecked, so selecting a button in FillAutomationTab does
    // not write DioMode back.
    m_connections << QObject::connect(optDIOGroup, &QButtonGroup::idClicked, page, [this](int id) { optDIO_Click(id); });

    // The three transport frames share the same top left corner. ShowDioFrames makes one of them
    // visible at a time.
    constexpr int leftX = 120, leftW = 4140, frameTop = 1200;
    frameDIOrelay = frame(QStringLiteral("frameDIOrelay"), QStringLiteral("Relay IO Hardware Module"));
    place(frameDIOrelay, leftX, frameTop, leftW, 1380);
    lblComPort = label(frameDIOrelay, QStringLiteral("lblComPort"), QStringLiteral("RS232 COM Port:"));
    place(lblComPort, 240, 435, 1560, 255);
    cwnPort = new QSpinBox(frameDIOrelay);
    name(cwnPort, QStringLiteral("cwnPort"));
    // Setting the range lifts a new spin box from 0 to 1. Doing it before the connection keeps
    // that change from overwriting WorkAutomation.ComPort.
    cwnPort->setRange(1, 9);
    cwnPort->setSingleStep(1);
    place(cwnPort, 1920, 405, 840, 315);
    m_connections << QObject::connect(cwnPort, &QSpinBox::valueChanged, page,
                                      [this](int v) { m_dlg.WorkAutomation.ComPort = static_cast<qint16>(v); });
    lblModel = label(frameDIOrelay, QStringLiteral("lblModel"), QStringLiteral("Model Number:"));
    place(lblModel, 240, 915, 1560, 255);
    cmbRelayType = new QComboBox(frameDIOrelay);
    name(cmbRelayType, QStringLiteral("cmbRelayType"));
    cmbRelayType->setEditable(false);
    // The item position is stored as RelayModel, and InitDiGrid offers the digital inputs only for
    // position 1, so the order of these items matters.
    cmbRelayType->addItems({QStringLiteral("LineSwitch1"), QStringLiteral("LineSwitch2")});
    cmbRelayType->setToolTip(QStringLiteral("Output Relay Hardware Model Number"));
    place(cmbRelayType, 1920, 885, 1980, 315);
    // Only the operator's pick runs the handler; the selection at load does not.
    m_connections << QObject::connect(cmbRelayType, &QComboBox::activated, page, [this] { cmbRelayType_Click(); });

    frameDIOascii = frame(QStringLiteral("frameDIOascii"), QStringLiteral("ASCII File Digital IO"));
    place(frameDIOascii, leftX, frameTop, leftW, 1800);
    lblDIOascii = label(frameDIOascii, QStringLiteral("lblDIOascii"), QString());
    lblDIOascii->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place(lblDIOascii, 240, 360, leftW - 360, 1320);

    frameDIOxFer = frame(QStringLiteral("frameDIOxFer"), QStringLiteral("Form Identification"));
    place(frameDIOxFer, leftX, frameTop, leftW, 1860);
    const char *const captions[2] = {"Orvo-NDT Application - Form Name", "COM Application - Form Name"};
    const char *const tips[2] = {"Enter the Form Name expected by the COM application (up to 32 chars)",
                                 "Enter the Form Name used on the COM application (up to 32 chars)"};
    for (int i = 0; i < 2; ++i) {
        lblXfer[std::size_t(i)] =
            label(frameDIOxFer, QStringLiteral("lblXfer%1").arg(i), QString::fromLatin1(captions[i]));
        place(lblXfer[std::size_t(i)], 240, 360 + 690 * i, leftW - 360, 255);
        txtXfer[std::size_t(i)] = new QLineEdit(frameDIOxFer);
        name(txtXfer[std::size_t(i)], QStringLiteral("txtXfer%1").arg(i));
        txtXfer[std::size_t(i)]->setToolTip(QString::fromLatin1(tips[i]));
        place(txtXfer[std::size_t(i)], 240, 615 + 690 * i, leftW - 360, 315);
        // Unlike the model list, textChanged also fires for setText, so loading a title that
        // differs from the box's text runs txtXfer_Change too.
        m_connections << QObject::connect(txtXfer[std::size_t(i)], &QLineEdit::textChanged, page,
                                          [this, i] { txtXfer_Change(i); });
    }

    // The outputs and inputs, right column.
    constexpr int rightX = 4380, rightW = 6810;
    frameDO = frame(QStringLiteral("frameDO"), QStringLiteral("Digital Outputs"));
    place(frameDO, rightX, 120, rightW, 2055);
    gridDO = new QTableWidget(kDoRows, kDoCols, frameDO);
    name(gridDO, QStringLiteral("gridDO"));
    gridDO->move(twipsToPixels(120), twipsToPixels(240));
    txtDIO = new QLineEdit(frameDO);
    name(txtDIO, QStringLiteral("txtDIO"));

    frameDI = frame(QStringLiteral("frameDI"), QStringLiteral("Digital Inputs"));
    place(frameDI, rightX, 2295, rightW, 2175);
    gridDI = new QTableWidget(kDiRows, kDiCols, frameDI);
    name(gridDI, QStringLiteral("gridDI"));
    gridDI->move(twipsToPixels(120), twipsToPixels(240));

    for (QTableWidget *g : {gridDO, gridDI}) {
        g->setSelectionMode(QAbstractItemView::ContiguousSelection);
        g->setTextElideMode(Qt::ElideNone);
        g->setWordWrap(false);
        g->horizontalHeader()->setMinimumSectionSize(1);
        g->verticalHeader()->setMinimumSectionSize(1);
        g->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        QPalette pal = g->palette();
        pal.setColor(QPalette::Base, Qt::white);
        g->setPalette(pal);
    }
    // Sized to its rows, the output grid never scrolls.
    gridDO->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    GridEditor::Options o;
    o.fixedRows = 1;
    o.fixedCols = 1;
    // Needed by txtDIO_KeyDown, which commits on Enter simply by moving to another cell.
    o.commitOnLeaveCell = true;
    o.commitOnScroll = false;
    o.commitOnFocusLoss = false; // OK, Apply and a tab change leave a typed value untaken
    m_doEditor = new GridEditor(gridDO, txtDIO, o, page);
    m_doEditor->setCommitHook([this](const GridEditor::Commit &c) { CommitDoEdit(c.text); });
    m_doEditor->setKeyDownHook([this](QWidget *, std::int16_t &key, int shift) {
        // Copied first because txtDIO_KeyDown takes the key by reference and may change it. The
        // Enter test below needs the key as it was typed.
        std::int16_t typed = key;
        txtDIO_KeyDown(key, shift);
        if (typed == GridKey::Enter) {
            txtDIO_KeyPress(typed);
            // txtDIO_KeyPress turns Enter into 0, and passing that back as key 0 keeps Enter from
            // being handled further.
            if (typed == 0)
                key = 0;
        }
    });
    m_doEditor->setGridKeyPressHook([this](std::int16_t &code) {
        const int row = gridDO->currentRow();
        const int col = gridDO->currentColumn();
        // Checked before DoType is asked, so the heading row or a missing current cell (-1) never
        // becomes an output number.
        if (row < 1 || row > 4)
            return;
        // Only the timer, and the count of a type 1 output, are typed. The other columns change by
        // clicking, through ToggleDoCells.
        if (col == 3 || (col == 5 && m_dlg.WorkAutomation.DoType(row) == 1))
            ShowDoEditor(code);
    });
    m_doEditor->setClickHook([this](const GridEditor::Click &c) {
        if (c.button == Qt::LeftButton)
            ToggleDoCells(c.row, c.endRow, c.col, c.endCol);
    });
    m_doEditor->setDoubleClickHook([this](const GridEditor::Click &c) {
        if (c.button != Qt::LeftButton || c.row < 1 || c.row > 4)
            return;
        // The same cells as for typing, but with no typed character to hand over, so a space key
        // opens the editor.
        if (c.col == 3 || (c.col == 5 && m_dlg.WorkAutomation.DoType(c.row) == 1))
            ShowDoEditor(GridKey::Space);
    });

    GridEditor::Options di = o;
    // The input grid gets no edit box: its active flag and project are changed by clicks alone, in
    // PickDiPattern.
    m_diEditor = new GridEditor(gridDI, nullptr, di, page);
    m_diEditor->setClickHook([this](const GridEditor::Click &c) {
        if (c.button == Qt::LeftButton)
            PickDiPattern(c.row, c.endRow, c.col, c.endCol);
    });
}

// ---- pictures -------------------------------------------------------------------------------

const QPixmap &AutomationTab::cmdActive(int value)
{
    // A value outside 0 and 1 shows an empty cell instead of a misleading box. The other picture
    // functions treat unknown values the same way.
    return value == 0 || value == 1 ? CellPictures::checkBox(value == 1) : noPicture();
}

const QPixmap &AutomationTab::cmdNormal(int value)
{
    return value == 0 ? CellPictures::openContact() : value == 1 ? CellPictures::closedContact() : noPicture();
}

const QPixmap &AutomationTab::cmdDOtype(int value)
{
    // The type decides which other cells of the row are in use: 0 uses the channel columns, 1 uses
    // the count, and 2 uses neither. ShowDoCell greys the rest.
    switch (value) {
    case 0: return CellPictures::testStatus();
    case 1: return CellPictures::consecutiveFails();
    case 2: return CellPictures::acquisitionOn();
    default: return noPicture();
    }
}

const QPixmap &AutomationTab::cmdStatus(int value)
{
    return value == 0 ? CellPictures::redSquare() : value == 1 ? CellPictures::greenSquare() : noPicture();
}

QString AutomationTab::dioAsciiText(const QString &folder)
{
    const QString crlf = QStringLiteral("\r\n");
    return QStringLiteral("DO File: ") + crlf + folder + QLatin1Char('/') + Automation::doFileName() + crlf + crlf +
           QStringLiteral("DI File: ") + crlf + folder + QLatin1Char('/') + Automation::diFileName();
}

// ---- filling --------------------------------------------------------------------------------

void AutomationTab::FillAutomationTab()
{
    TAutomation &a = m_dlg.WorkAutomation;
    // Corrected in the working copy, not just in the box: if the box already shows 1, setValue(1)
    // sends no signal and a stored 0 would remain. It also makes a stored 12 become 1, where the
    // spin box would have limited it to 9.
    if (a.ComPort < 1 || a.ComPort > 9)
        a.ComPort = 1;
    cwnPort->setValue(a.ComPort);
    // An unknown model leaves the list without a selection and RelayModel unchanged until the
    // operator picks one.
    cmbRelayType->setCurrentIndex(a.RelayModel >= 0 && a.RelayModel < cmbRelayType->count() ? a.RelayModel : -1);
    // The output grid must come first, because InitDiGrid takes its width from the finished
    // gridDO.
    InitDoGrid();
    InitDiGrid();
    lblDIOascii->setText(dioAsciiText(programFolder()));
    // A long program folder widens the label and its frame.
    if (growToText(*lblDIOascii)) {
        // QRect::right() is the last pixel inside the label, hence the + 1. The 240 twips match
        // the label's left margin.
        const int need = lblDIOascii->geometry().right() + 1 + px(240);
        if (frameDIOascii->width() < need)
            frameDIOascii->resize(need, frameDIOascii->height());
    }
    const qint32 mode = m_dlg.WorkPrefs.DioMode;
    // Any mode other than 1 and 2 counts as relay, the same rule as in ShowDioFrames, so the
    // checked button and the visible frame agree.
    optDIO[mode == 1 ? 1 : mode == 2 ? 2 : 0]->setChecked(true);
    txtXfer[0]->setText(stripped(m_dlg.WorkDio.LinkOwnTitle.text()));
    txtXfer[1]->setText(stripped(m_dlg.WorkDio.LinkPartnerTitle.text()));
    // Runs last because InitDiGrid may have hidden the ASCII and COM frames; the final visibility
    // follows the mode.
    ShowDioFrames();
}

void AutomationTab::ShowDioFrames()
{
    const qint32 mode = m_dlg.WorkPrefs.DioMode;
    frameDIOascii->setVisible(mode == 1);
    frameDIOxFer->setVisible(mode == 2);
    frameDIOrelay->setVisible(mode != 1 && mode != 2);
}

void AutomationTab::InitDoGrid()
{
    gridDO->setRowCount(kDoRows);
    gridDO->setColumnCount(kDoCols);
    for (int r = 0; r < kDoRows; ++r)
        gridDO->setRowHeight(r, px(kRowHeight));
    for (int c = 0; c < kDoCols; ++c) {
        gridDO->setColumnWidth(c, px(kDoWidths[c]));
        // The headings are ordinary cells in row 0. For the channel columns c - 5 gives the
        // channel number, so column 6 reads "Ch1" and column 9 "Ch4".
        setCellText(*gridDO, 0, c, c < 6 ? QString::fromLatin1(kDoHeaders[c]) : QStringLiteral("Ch%1").arg(c - 5));
        for (int r = 0; r < kDoRows; ++r)
            setCellAlignment(*gridDO, r, c, Qt::AlignCenter);
    }
    for (int r = 1; r <= 4; ++r)
        FillDoRow(r, 0);
    // Adds up the sizes the grid really took, so pixel rounding and minimum sizes are included.
    // The extra 120 twips leave room for the border, which matters because both scroll bars are
    // off.
    int height = 0, width = 0;
    for (int r = 0; r < kDoRows; ++r)
        height += tw(gridDO->rowHeight(r));
    for (int c = 0; c < kDoCols; ++c)
        width += tw(gridDO->columnWidth(c));
    gridDO->resize(px(width + 120), px(height + 120));
}

// Column 0 means the whole row. Any other c redraws that cell, while the number and the timer are
// rewritten on every call, which is why CommitDoEdit can pass 3 although ShowDoCell ignores it.
void AutomationTab::FillDoRow(int r, int c)
{
    if (r < 1 || r > 4)
        return;
    setCellText(*gridDO, r, 0, QString::number(r));
    setCellText(*gridDO, r, 3, FormatPattern(m_dlg.WorkAutomation.DoPulse(r), QStringLiteral("###0.00")));
    if (c == 0) {
        for (int k = 1; k <= 9; ++k)
            ShowDoCell(r, k);
    } else {
        ShowDoCell(r, c);
    }
}

void AutomationTab::ShowDoCell(int r, int c)
{
    if (r < 1 || r > 4)
        return;
    const TAutomation &a = m_dlg.WorkAutomation;
    switch (c) {
    case 1: setCellPicture(*gridDO, r, c, cmdActive(a.DoActive(r))); break;
    case 2: setCellPicture(*gridDO, r, c, cmdNormal(a.DoNormal(r))); break;
    case 4: setCellPicture(*gridDO, r, c, cmdDOtype(a.DoType(r))); break;
    case 5:
        // The count applies to type 1 only. For other types the cell is grey and blank, but the
        // stored DoCount is kept and reappears when the type returns to 1.
        if (a.DoType(r) == 1) {
            setCellBackground(*gridDO, r, c, kWhite);
            setCellText(*gridDO, r, c, FormatPattern(a.DoCount(r), QStringLiteral("####")));
        } else {
            setCellBackground(*gridDO, r, c, std::uint32_t(SysButtonFace));
            setCellText(*gridDO, r, c, QString());
        }
        break;
    case 6:
    case 7:
    case 8:
    case 9: {
        const int k = c - 5;
        // A channel cell is live only when that channel's type is "R" and the output is type 0.
        // Otherwise the picture is cleared and the cell greyed, with DoMatrix left as it is.
        if (m_dlg.WorkChannels.ChanType(k) == QLatin1String("R") && a.DoType(r) == 0) {
            setCellPicture(*gridDO, r, c, cmdStatus(a.DoMatrix(r, k)));
            setCellBackground(*gridDO, r, c, kWhite);
        } else {
            setCellPicture(*gridDO, r, c, QPixmap());
            setCellBackground(*gridDO, r, c, std::uint32_t(SysButtonFace));
        }
        break;
    }
    default: break; // 0 and 3 are written by FillDoRow
    }
}

void AutomationTab::ShowDoEditor(std::int16_t keyCode)
{
    ShowGridEditor(*gridDO, *txtDIO, keyCode);
}

void AutomationTab::InitDiGrid()
{
    // Digital inputs and the two other transports belong to model 1. For any other model the input
    // grid is not filled here, so it has to be rebuilt when the model changes, as
    // cmbRelayType_Click does.
    if (m_dlg.WorkAutomation.RelayModel != 1) {
        for (QWidget *w : {static_cast<QWidget *>(frameDI), static_cast<QWidget *>(optDIO[1]),
                           static_cast<QWidget *>(optDIO[2]), static_cast<QWidget *>(frameDIOxFer),
                           static_cast<QWidget *>(frameDIOascii)})
            w->hide();
        return;
    }
    optDIO[1]->show();
    optDIO[2]->show();
    frameDI->show();
    const int width = tw(gridDO->width());
    gridDI->setColumnCount(kDiCols);
    gridDI->setRowCount(kDiRows);
    gridDI->resize(gridDO->width(), px(kDiHeight));
    for (int r = 0; r < kDiRows; ++r)
        gridDI->setRowHeight(r, px(kRowHeight));
    gridDI->setColumnWidth(0, px(1095));
    gridDI->setColumnWidth(1, px(655));
    // 1750 is the sum of the first two columns, 1095 + 655, and 375 more stays free. With a grid
    // about 6570 twips wide, the project column gets about 4445.
    gridDI->setColumnWidth(2, px(width - 1750 - 375));
    setCellText(*gridDI, 0, 0, QStringLiteral("(DI) Pattern"));
    setCellText(*gridDI, 0, 1, QStringLiteral("Active"));
    setCellText(*gridDI, 0, 2, QStringLiteral("Orvo-NDT Project"));
    for (int r = 0; r < kDiRows; ++r) {
        setCellAlignment(*gridDI, r, 0, Qt::AlignCenter);
        setCellAlignment(*gridDI, r, 1, Qt::AlignCenter);
        setCellAlignment(*gridDI, r, 2, r == 0 ? Qt::Alignment(Qt::AlignCenter) : Qt::AlignLeft | Qt::AlignVCenter);
    }
    for (int r = 1; r <= 16; ++r)
        FillDiRow(r);
}

void AutomationTab::FillDiRow(int row)
{
    // Rows count from 1 and patterns from 0, so row 16 is pattern 15. The heading row gives -1 and
    // is refused.
    const int n = row - 1;
    if (n < 0 || n > 15)
        return;
    TDioSettings &d = m_dlg.WorkDio;
    setCellText(*gridDI, row, 0, QStringLiteral("(%1)  ").arg(n) + m_s.BitPatternText(n).text());
    const QString project = stripped(d.PatternProject(n).text());
    // The stripped text is also written back, so drawing a row removes the padding from the
    // working copy as well as from the display.
    d.PatternProject(n) = project;
    setCellText(*gridDI, row, 2, project);
    setCellPicture(*gridDI, row, 1, cmdActive(d.PatternActive(n)));
}

// ---- handlers -------------------------------------------------------------------------------

void AutomationTab::optDIO_Click(int index)
{
    m_dlg.WorkPrefs.DioMode = index;
    ShowDioFrames();
}

void AutomationTab::cmbRelayType_Click()
{
    const int position = cmbRelayType->currentIndex();
    // activated also fires when the operator picks the current entry again; there is then nothing
    // to rebuild.
    if (position == m_dlg.WorkAutomation.RelayModel)
        return;
    m_dlg.WorkAutomation.RelayModel = static_cast<qint16>(position);
    InitDiGrid();
}

void AutomationTab::txtXfer_Change(int index)
{
    if (index == 0)
        m_dlg.WorkDio.LinkOwnTitle = txtXfer[0]->text();
    else if (index == 1)
        m_dlg.WorkDio.LinkPartnerTitle = txtXfer[1]->text();
    m_dlg.LinkTitlesChanged = true;
}

void AutomationTab::ToggleDoCells(int row, int endRow, int col, int endCol)
{
    // A drag across several columns is ignored, since each column holds a different kind of value.
    if (col != endCol)
        return;
    TAutomation &a = m_dlg.WorkAutomation;
    // Steps to the next value and wraps to 0 after last; for the type, 0, 1, 2, then 0. A stored
    // value out of range, such as 7 or -5, also goes to 0. The sum is made in int, so it cannot
    // overflow the 16-bit field.
    auto flip = [](qint16 &v, int last) { v = v + 1 > last || v + 1 < 0 ? 0 : static_cast<qint16>(v + 1); };
    // Each row steps from its own value, so a selection with mixed settings stays mixed. A drag
    // that starts on the heading changes only rows 1 to 4.
    eachRow(row, endRow, 1, 4, [&](int r) {
        switch (col) {
        case 1:
            flip(a.DoActive(r), 1);
            ShowDoCell(r, 1);
            break;
        case 2:
            flip(a.DoNormal(r), 1);
            ShowDoCell(r, 2);
            break;
        case 4:
            flip(a.DoType(r), 2);
            // The count and channel cells depend on the type, so they are redrawn along with it.
            for (int k = 4; k <= 9; ++k)
                ShowDoCell(r, k);
            break;
        case 6:
        case 7:
        case 8:
        case 9:
            if (a.DoType(r) == 0) {
                flip(a.DoMatrix(r, col - 5), 1);
                ShowDoCell(r, col);
            }
            break;
        default: break; // the timer and the count go through the edit box
        }
    });
}

// Finds the far end of the selection as seen from the current cell: with rows 2 to 4 selected,
// current row 2 gives 4 and current row 4 gives 2. Without a current cell it gives -1, and a
// current cell outside the selection stands for itself.
int AutomationTab::selectionEndRow(const QTableWidget &grid)
{
    const QModelIndex current = grid.currentIndex();
    if (!current.isValid())
        return -1;
    for (const QItemSelectionRange &range : grid.selectionModel()->selection())
        if (range.contains(current))
            return current.row() == range.top() ? range.bottom() : range.top();
    return current.row();
}

void AutomationTab::CommitDoEdit(const QString &text)
{
    // Runs for an open edit only: the editor has just hidden txtDIO.
    if (m_dlg.Loading)
        return;
    // The target is the grid's current cell, so this must run while the edited cell is still
    // current. One typed value then goes to every selected output row.
    const int col = gridDO->currentColumn();
    const int row = gridDO->currentRow();
    const int endRow = selectionEndRow(*gridDO);
    if (row < 1 || (col != 3 && col != 5))
        return;
    float v = 0;
    const bool single = toSingle(ReadNumberValue(text), v);
    TAutomation &a = m_dlg.WorkAutomation;
    if (col == 3) {
        // Both limits are accepted, 0.1 and 60 included. Writing the test as a negated range also
        // refuses a NaN, for which every comparison is false. A refused entry changes nothing, so
        // the row keeps its old timer.
        if (!single || !(v >= 0.1f && v <= 60.0f)) {
            showMessage(QStringLiteral("Invalid Timer Value.\n(0.1 < Value < 60.)"), MessageService::Icon::None,
                        MessageService::Buttons::Ok);
            return;
        }
        eachRow(row, endRow, 1, 4, [&](int r) {
            a.DoPulse(r) = v;
            FillDoRow(r, 3);
        });
        return;
    }
    std::int32_t count = 0;
    // The range is tested before the conversion to a whole number, so 0.6 and 100.4 are refused
    // rather than rounded into range. The conversion runs only for a value that passed.
    if (!single || !(v >= 1.0f && v <= 100.0f) || !toInt32HalfEven(v, count)) {
        showMessage(QStringLiteral("Invalid Count Value.\n(1 < Value < 100)"), MessageService::Icon::None,
                    MessageService::Buttons::Ok);
        return;
    }
    eachRow(row, endRow, 1, 4, [&](int r) {
        a.DoCount(r) = count;
        FillDoRow(r, 5);
    });
}

void AutomationTab::txtDIO_KeyDown(std::int16_t &keyCode, int shift)
{
    GridEditKeyDown(*gridDO, *txtDIO, keyCode, shift);
    // Looks at the key after GridEditKeyDown has had its turn, so an Enter changed there does not
    // move the cell.
    if (keyCode != GridKey::Enter)
        return;
    const int row = gridDO->currentRow();
    const int col = gridDO->currentColumn();
    if (row < 1 || col < 1)
        return;
    // Leaving the cell commits the value.
    gridDO->setCurrentCell(row >= 4 ? 1 : row + 1, col);
}

void AutomationTab::txtDIO_KeyPress(std::int16_t &charCode)
{
    if (charCode == GridKey::Enter)
        charCode = 0;
}

void AutomationTab::PickDiPattern(int row, int endRow, int col, int endCol)
{
    if (col != endCol)
        return;
    TDioSettings &d = m_dlg.WorkDio;
    eachRow(row, endRow, 1, 16, [&](int r) {
        const int n = r - 1;
        if (col == 1) {
            const int next = d.PatternActive(n) + 1;
            // Switches between 0 and 1; a stored value outside that range becomes 0, meaning not
            // active.
            d.PatternActive(n) = next >= 0 && next <= 1 ? static_cast<qint16>(next) : 0;
            FillDiRow(r);
        } else if (col == 2) {
            // This runs for each selected row, so choosing projects for three patterns opens the
            // file dialog three times.
            MessageService::FileRequest request;
            request.folder = GetProjectFolder(m_s);
            request.filter = QStringLiteral("Orvo-NDT Projects (*.ndt)");
            // A cancelled dialog clears the pattern's project.
            const QString chosen = messages().openFileName(request).value_or(QString());
            // A path that fails the check leaves the previous project in place, and the redraw
            // below shows it again.
            if (checkStorablePath(chosen, kPatternLength))
                d.PatternProject(n) = chosen;
            FillDiRow(r);
        }
    });
}
