/*
 * Builds and runs the main window: it creates and places the controls, shows results, counts and
 * the status grid, and answers the core's calls for menus, pointer, colours and timers.
 * Collaborators such as graphs, menus, instrument and automation come in through Deps, or the
 * window supplies its own. The shared AppState in m_s carries project, header and latest result
 * between the methods. Form_Load starts the station up, init_TProject sets the window up anew for
 * a project, and Form_QueryUnload saves and shuts down, stopping the timers before it lets go of
 * the hardware.
 */
#include "frmndt.h"

#include "automation.h"
#include "diofile.h"
#include "displaytools.h"
#include "filelayer.h"
#include "frmndt_graphs.h"
#include "frmpasschange.h"
#include "inifile.h"
#include "launcher.h"
#include "messages.h"
#include "password.h"
#include "picture.h"
#include "programfolder.h"
#include "projectfile.h"
#include "recordui.h"
#include "reportutil.h"
#include "serialno.h"
#include "userlevel.h"
#include "version.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QCoreApplication>
#include <QDebug>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

#include <cstdlib>

namespace
{

// Colours hold blue, green and red from the high byte to the low one, so 0x00FFFF is yellow and
// 0xFFFF00 cyan. The button face has its top bit set and is turned into a real colour by
// recordColour. As qint64 they all stay positive, which leaves -1 free to mean that no colour was
// set.
constexpr qint64 kButtonFace = qint64(0x8000000F);
constexpr qint64 kGreen = 0x00FF00;
constexpr qint64 kWhite = 0xFFFFFF;
constexpr qint64 kYellow = 0x00FFFF;
constexpr qint64 kCyan = 0xFFFF00;
// Keeps the colour as it was given, so widgetColour can return that exact value instead of reading
// it back from a palette.
constexpr const char *kColourProperty = "orvoRecordColour";

// The reference returned may point into `own`, so the member passed there must be constructed
// before m_sounds and must stay untouched while m_sounds is in use.
ResultSoundPlayer &playerOr(ResultSoundPlayer *given, std::unique_ptr<ResultSoundPlayer> &own)
{
    if (given)
        return *given;
    own = std::make_unique<SoundEffectPlayer>();
    return *own;
}

// Channels count from 1. Those of type "R" are judged in the status grid, and "T" drives the
// colour of frameTChnl.
bool isType(const AppState &s, int ch, const char *type)
{
    return s.Project.Channels.ChanType(ch) == QLatin1String(type);
}

// "Orvo-NDT v.5.8.04   <project path>"
QString windowCaption(const TProjectHeader &h, const QString &projectPath)
{
    return versionLine(h.Version[0], h.Version[1], h.Version[2]) + QStringLiteral("   ") + projectPath;
}

} // namespace

// deps.state and deps.dsp are dereferenced at once and must not be null. Members are initialised
// in the order the class declares them, not in the order of this list, so the owned objects have
// to be declared before the pointers that fall back on them. m_noWindows dereferences m_ownReports
// only when neither windows nor reports were given, which is the very case in which m_ownReports
// is made.
frmNDT::frmNDT(Deps deps, QWidget *parent)
    : QMainWindow(parent), m_s(*deps.state), m_dsp(*deps.dsp), m_programFolder(deps.programFolder),
      m_menuBar(deps.menus ? nullptr : new NdtMenuBar(*this)),
      m_codeFolder(deps.codeFolder), m_launcher(deps.launcher ? deps.launcher : &m_desktopLauncher),
      m_printPicture(deps.printPicture ? std::move(deps.printPicture)
                                       : [](QPrinter &p, const QPixmap &pic) { return PrintPictureToFit(p, pic); }),
      m_ownInstrument(deps.instrument && deps.portable ? nullptr
                                                       : std::make_unique<PortableInstrument>(*deps.state, *this)),
      m_ownReports(deps.windows || deps.reports ? nullptr
                                                : std::make_unique<DataReports>(*deps.state, *this, *m_launcher)),
      // declared before the pointers below, so it takes its objects from deps itself
      m_noWindows(deps.windows ? nullptr
                               : std::make_unique<SetupWindowsStandIn>(deps.picture,
                                                                       deps.reports ? *deps.reports : *m_ownReports)),
      m_graphs(deps.graphs ? deps.graphs : &m_noGraphs),
      m_automation(deps.automation),
      m_menuCommands(deps.menuCommands ? deps.menuCommands : &m_ownMenuCommands),
      m_menus(deps.menus ? deps.menus : m_menuBar),
      m_instrument(deps.instrument ? deps.instrument : m_ownInstrument.get()),
      m_portable(deps.portable ? deps.portable : m_ownInstrument.get()),
      m_givenReports(deps.reports),
      m_picture(deps.picture),
      m_windows(deps.windows ? deps.windows : m_noWindows.get()), m_exitProgram(std::move(deps.exitProgram)),
      m_startup(m_s, *this, deps.programFolder), m_acq(m_s, m_dsp, *this, m_portable),
      m_fill(m_s, m_dsp, *this, m_portable),
      m_sounds(playerOr(deps.passPlayer, m_ownPass), playerOr(deps.failPlayer, m_ownFail), [](int number) {
          showMessage(waveErrorText(number), MessageService::Icon::Exclamation, MessageService::Buttons::Ok,
                      QString::fromLatin1(WaveError::kTitle));
      })
{
    setObjectName(QStringLiteral("frmNDT"));
    if (m_ownInstrument)
        m_ownInstrument->setDialogRunner(deps.deviceDialogs);
    setWindowTitle(QStringLiteral("Orvo-NDT RI"));
    // -1 marks a cell that has not been coloured yet; statusCellColour returns the same value for
    // a cell outside the grid.
    for (auto &row : m_cellColour)
        for (qint64 &c : row)
            c = -1;

    m_cycleTimer = new QTimer(this);
    // Single shot, so each tick has to be scheduled by a new start; the other two timers repeat
    // until they are stopped.
    m_cycleTimer->setSingleShot(true);
    connect(m_cycleTimer, &QTimer::timeout, this, &frmNDT::tick);
    m_timer1 = new QTimer(this);
    m_timer1->setInterval(555);
    connect(m_timer1, &QTimer::timeout, this, &frmNDT::Timer1_Timer);
    m_timer2 = new QTimer(this);
    m_timer2->setInterval(222);
    connect(m_timer2, &QTimer::timeout, this, &frmNDT::Timer2_Timer);

    buildControls();
    // Until NdtGraphs exists, m_graphs points at m_noGraphs, so calls made while the controls are
    // being built have a target. The graphs follow buildControls because they work on this window,
    // and buildRelayControls follows them because it takes their frameRelay, or null when the
    // graphs were given from outside.
    if (!deps.graphs) {
        m_ownGraphs = std::make_unique<NdtGraphs>(*this);
        m_graphs = m_ownGraphs.get();
        m_ownGraphs->showMasterTool = [this] { m_windows->show(SetupWindow::frmMasterTool, false); };
    }
    buildRelayControls(m_ownGraphs ? static_cast<QWidget *>(m_ownGraphs->frameRelay) : nullptr);
    // Without a given automation the pointer is null up to here, so nothing earlier in the
    // constructor may call a method that forwards to it.
    if (!m_automation) {
        m_ownAutomation = std::make_unique<Automation>(m_s, *this, m_programFolder);
        m_automation = m_ownAutomation.get();
    }
    if (m_menuBar)
        m_menuBar->setHandler([this](MenuItemRef item) { menuItemTriggered(item); });
    installKeyPreview();
    m_timer1->start(); // the clock runs whenever the window exists
}

frmNDT::~frmNDT()
{
    // Only the window's own timers: the ports may already be gone.
    m_cycleTimer->stop();
    m_timer1->stop();
    m_timer2->stop();
    removeKeyPreview();
    setMousePointer(kPointerDefault); // no hourglass outlives the window
}

// ---- controls -------------------------------------------------------------------------

void frmNDT::buildControls()
{
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("central"));
    setCentralWidget(central);

    // Returns a plain QWidget pointer, so each caller casts back to the type it has just created;
    // the two types must agree.
    auto named = [](QWidget *w, const char *name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };

    frameCorp = static_cast<QGroupBox *>(named(new QGroupBox(central), "frameCorp"));
    lblCustomer = static_cast<QLabel *>(named(new QLabel(frameCorp), "lblCustomer"));
    // Plain text is forced on labels that show project data; otherwise a name containing markup
    // characters could be taken for rich text.
    lblCustomer->setTextFormat(Qt::PlainText);
    lblDateTime = static_cast<QLabel *>(named(new QLabel(frameCorp), "lblDateTime"));
    lblDateTime->setTextFormat(Qt::PlainText);
    auto *lblSerial = new QLabel(QStringLiteral("Serial No:"), frameCorp);
    lblSerial->setGeometry(8, 80, 70, 22);
    serialNo = static_cast<QLineEdit *>(named(new QLineEdit(frameCorp), "serialNo"));
    cmdSNinc[0] =
        static_cast<QPushButton *>(named(new QPushButton(QStringLiteral("Auto"), frameCorp), "cmdSNinc0"));
    cmdSNinc[1] =
        static_cast<QPushButton *>(named(new QPushButton(QStringLiteral("+1"), frameCorp), "cmdSNinc1"));
    auto *lblInspector = new QLabel(QStringLiteral("Inspector:"), frameCorp);
    lblInspector->setGeometry(8, 112, 70, 22);
    inspectorName = static_cast<QLineEdit *>(named(new QLineEdit(frameCorp), "inspectorName"));
    lblCustomer->setGeometry(8, 18, 330, 38);
    lblDateTime->setGeometry(8, 58, 330, 18);
    serialNo->setGeometry(80, 80, 150, 24);
    cmdSNinc[0]->setGeometry(236, 80, 50, 24);
    cmdSNinc[1]->setGeometry(290, 80, 46, 24);
    inspectorName->setGeometry(80, 112, 150, 24);
    // The three top frames share the height 232. layoutControls takes only frameACQ's height to
    // find where the display area starts, so a change to one must be made to all.
    frameCorp->setFixedSize(346, 232);

    frameACQ =
        static_cast<QGroupBox *>(named(new QGroupBox(QStringLiteral("Acquisition"), central), "frameACQ"));
    cwbACQ = static_cast<QPushButton *>(named(new QPushButton(QStringLiteral("ACQ"), frameACQ), "cwbACQ"));
    cwbACQ->setCheckable(true);
    cwbACQ->setGeometry(10, 22, 100, 44);
    lblStatus = static_cast<QLabel *>(named(new QLabel(frameACQ), "lblStatus"));
    lblStatus->setTextFormat(Qt::PlainText);
    lblStatus->setWordWrap(true);
    lblStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblStatus->setGeometry(10, 72, 190, 48);
    cmdPlayWave =
        static_cast<QPushButton *>(named(new QPushButton(QStringLiteral("Sound"), frameACQ), "cmdPlayWave"));
    cmdPlayWave->setGeometry(10, 128, 90, 28);
    cmdReject =
        static_cast<QPushButton *>(named(new QPushButton(QStringLiteral("Reject"), frameACQ), "cmdReject"));
    cmdReject->setGeometry(110, 128, 90, 28);
    cmdReject->setEnabled(false);
    cmdLView = static_cast<QPushButton *>(
        named(new QPushButton(QStringLiteral("Projects"), frameACQ), "cmdLView"));
    cmdLView->setToolTip(QStringLiteral("Show ORVO-NDT Projects"));
    cmdLView->setGeometry(10, 164, 90, 28);
    frameACQ->setFixedSize(210, 232);

    frameMode = static_cast<QGroupBox *>(
        named(new QGroupBox(QStringLiteral("Inspection Mode"), central), "frameMode"));
    optMODE[0] = static_cast<QRadioButton *>(
        named(new QRadioButton(QStringLiteral("Inspection"), frameMode), "optMODE0"));
    optMODE[1] = static_cast<QRadioButton *>(
        named(new QRadioButton(QStringLiteral("Investigation"), frameMode), "optMODE1"));
    optMODE[0]->setGeometry(10, 20, 110, 22);
    optMODE[1]->setGeometry(124, 20, 120, 22);
    optMODE[0]->setChecked(true);
    frameTChnl = static_cast<QFrame *>(named(new QFrame(frameMode), "frameTChnl"));
    frameTChnl->setFrameShape(QFrame::Box);
    frameTChnl->setGeometry(10, 46, 93, 24);
    lblTChnl = static_cast<QLabel *>(named(new QLabel(frameTChnl), "lblTChnl"));
    lblTChnl->setTextFormat(Qt::PlainText);
    lblTChnl->setGeometry(3, 2, 87, 20);

    frameOverall = static_cast<QFrame *>(named(new QFrame(frameMode), "frameOverall"));
    frameOverall->setGeometry(6, 72, 360, 156);
    // Row r belongs to channel r + 1. Column 0 is the label column and columns 1 to 10 are the
    // windows.
    gridStatus = static_cast<QTableWidget *>(named(new QTableWidget(8, 11, frameOverall), "gridStatus"));
    gridStatus->horizontalHeader()->hide();
    gridStatus->verticalHeader()->hide();
    gridStatus->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gridStatus->setSelectionMode(QAbstractItemView::NoSelection);
    gridStatus->setFocusPolicy(Qt::NoFocus);
    gridStatus->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    gridStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without a minimum of 1 the headers' default minimum section size could keep the narrow
    // design rows and columns larger than asked.
    gridStatus->verticalHeader()->setMinimumSectionSize(1);
    gridStatus->horizontalHeader()->setMinimumSectionSize(1);
    // The fixed design grid: label column 1400 twips, window columns 375, rows 225.
    gridStatus->setColumnWidth(0, twipsToPixels(1400));
    for (int k = 1; k <= 10; ++k)
        gridStatus->setColumnWidth(k, twipsToPixels(375));
    for (int r = 0; r < 8; ++r) {
        gridStatus->setRowHeight(r, twipsToPixels(225));
        for (int c = 0; c <= 10; ++c) {
            // Every cell gets its item here, because setStatusCellColour paints only where an item
            // exists.
            auto *item = new QTableWidgetItem;
            item->setTextAlignment(Qt::AlignCenter);
            gridStatus->setItem(r, c, item);
        }
    }
    // Adds up the converted widths instead of converting the total, so rounding comes out the same
    // as in the setColumnWidth calls above.
    gridStatus->setGeometry(0, 0, twipsToPixels(1400) + 10 * twipsToPixels(375) + 2,
                            8 * twipsToPixels(225) + 2);
    lblOverall = static_cast<QLabel *>(named(new QLabel(frameOverall), "lblOverall"));
    lblOverall->setTextFormat(Qt::PlainText);
    lblOverall->setGeometry(0, gridStatus->height() + 2, gridStatus->width(), 22);
    lblSummary = static_cast<QLabel *>(named(new QLabel(frameMode), "lblSummary"));
    lblSummary->setTextFormat(Qt::PlainText);
    lblSummary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblSummary->setGeometry(376, 20, 170, 120);
    cmdResetCounts = static_cast<QPushButton *>(
        named(new QPushButton(QStringLiteral("Reset Counts"), frameMode), "cmdResetCounts"));
    cmdResetCounts->setGeometry(376, 146, 110, 28);
    frameMode->setMinimumSize(560, 232);

    frameDisplay = static_cast<QFrame *>(named(new QFrame(central), "frameDisplay"));
    frameDisplay->setFrameShape(QFrame::StyledPanel);
    frameUser1 = static_cast<QFrame *>(named(new QFrame(central), "frameUser1"));
    frameUser1->setFrameShape(QFrame::StyledPanel);
    lblUser1 = static_cast<QLabel *>(named(new QLabel(frameUser1), "lblUser1"));
    lblUser1->setTextFormat(Qt::PlainText);
    lblUser1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont big = lblUser1->font();
    // Relies on a font sized in points: with the application font's 8 pt the label gets 16 pt.
    big.setPointSize(big.pointSize() * 2);
    lblUser1->setFont(big);
    // frameUser1 and frameDisplay cover the same area, so one of them has to be hidden; from here
    // on the user level decides which.
    frameUser1->hide();

    // clicked comes from a press, not from setChecked, so setAcquisitionSwitch can show a new
    // state without running cwbACQ_Click.
    connect(cwbACQ, &QPushButton::clicked, this, [this] { cwbACQ_Click(); });
    connect(cmdReject, &QPushButton::clicked, this, [this] { cmdReject_Click(); });
    connect(cmdLView, &QPushButton::clicked, this, [this] { cmdLView_Click(); });
    // A QLabel has no clicked signal, so eventFilter recognises the click.
    lblTChnl->installEventFilter(this);
    connect(cmdResetCounts, &QPushButton::clicked, this, [this] { cmdResetCounts_Click(); });
    connect(cmdPlayWave, &QPushButton::clicked, this, [this] { cmdPlayWave_Click(); });
    connect(cmdSNinc[0], &QPushButton::clicked, this, [this] { cmdSNinc_Click(0); });
    connect(cmdSNinc[1], &QPushButton::clicked, this, [this] { cmdSNinc_Click(1); });
    for (int i = 0; i < 2; ++i)
        connect(optMODE[i], &QRadioButton::clicked, this, [this, i] { optMODE_Click(i); });
    // serialNo_Change / inspectorName_Change: the boxes always mirror the current result.
    connect(serialNo, &QLineEdit::textChanged, this,
            [this](const QString &t) { m_s.TestResult.Info.SerialNumber = t; });
    connect(inspectorName, &QLineEdit::textChanged, this,
            [this](const QString &t) { m_s.TestResult.Info.Inspector = t; });
    serialNo->installEventFilter(this);
    inspectorName->installEventFilter(this);
    // frameACQ_MouseMove, frameMode_MouseMove: leaving the graphs there undoes a handle's pointer.
    for (QWidget *f : {static_cast<QWidget *>(frameACQ), static_cast<QWidget *>(frameMode)}) {
        // Without tracking, moves arrive only while a button is held down.
        f->setMouseTracking(true);
        f->installEventFilter(this);
    }

    resize(1280, 800);
    layoutControls();
}

void frmNDT::layoutControls()
{
    QWidget *c = centralWidget();
    if (!c)
        return;
    const int margin = 4;
    frameCorp->move(margin, 0);
    frameACQ->move(frameCorp->x() + frameCorp->width(), 0);
    frameMode->move(frameACQ->x() + frameACQ->width(), 0);
    // The mode frame takes what is left of the width, but not less than its minimum. In a central
    // widget 1280 pixels wide it starts at 4 + 346 + 210 = 560 and becomes 1280 - 560 - 4 = 716
    // wide.
    frameMode->resize(std::max(frameMode->minimumWidth(), c->width() - frameMode->x() - margin),
                      frameMode->height());
    const int top = frameACQ->y() + frameACQ->height();
    // Clamped to 0 for a window smaller than the top frames. Both lower frames get the same
    // rectangle, so switching between them moves nothing.
    const QRect area(margin, top, std::max(0, c->width() - 2 * margin), std::max(0, c->height() - top));
    frameDisplay->setGeometry(area);
    frameUser1->setGeometry(area);
    lblUser1->setGeometry(8, 8, std::max(0, area.width() - 16), std::max(0, area.height() - 16));
}

void frmNDT::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    layoutControls();
    // Told last, when frameDisplay already has its new size.
    m_graphs->Form_Resize();
}

bool frmNDT::eventFilter(QObject *watched, QEvent *event)
{
    // serialNo_KeyPress / inspectorName_KeyPress: Enter moves the focus on like Tab.
    // serialNo_GotFocus ... inspectorName_LostFocus: typing there is not a shortcut.
    if ((watched == serialNo || watched == inspectorName) &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        m_keyPreview = event->type() == QEvent::FocusOut;
    // The release must lie inside the label, so a press can be called off by dragging away before
    // letting go.
    if (watched == lblTChnl && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton && lblTChnl->rect().contains(static_cast<QMouseEvent *>(event)->position().toPoint()))
        lblTChnl_Click();
    if ((watched == serialNo || watched == inspectorName) && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            focusNextChild();
            // Enter is used up here; the other events handled in this filter go on to their widget
            // as usual.
            return true;
        }
    }
    if ((watched == frameACQ || watched == frameMode) && event->type() == QEvent::MouseMove)
        setMousePointer(kPointerDefault);
    return QMainWindow::eventFilter(watched, event);
}

// Colours frames, labels and buttons alike: frames and labels paint the Window role and buttons
// the Button role, so both are set. Filling the background must be switched on, or a label would
// stay transparent.
void frmNDT::setWidgetColour(QWidget *w, qint64 colour)
{
    if (!w)
        return;
    w->setProperty(kColourProperty, colour);
    // The two casts keep the bit pattern: 0x8000000F becomes the negative 32-bit number with the
    // same bits, the form recordColour takes.
    const QColor qc = recordColour(qint32(quint32(colour)), QApplication::palette());
    QPalette p = w->palette();
    p.setColor(QPalette::Window, qc);
    p.setColor(QPalette::Button, qc);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

// Gives -1 for a null widget and for one that setWidgetColour has not touched, which lets
// Form_Load choose a default.
qint64 frmNDT::widgetColour(const QWidget *w)
{
    if (!w)
        return -1;
    const QVariant v = w->property(kColourProperty);
    return v.isValid() ? v.toLongLong() : -1;
}

qint64 frmNDT::statusCellColour(int row, int column) const
{
    if (row < 0 || row > 7 || column < 0 || column > 10)
        return -1;
    return m_cellColour[row][column];
}

// ---- MainWindowIface --------------------------------------------------------------------

TwipsRect frmNDT::geometryTwips(MainArea area) const
{
    // TwipsRect takes top before left, so y is passed first.
    auto rect = [](const QRect &r) {
        return TwipsRect{pixelsToTwips(r.y()), pixelsToTwips(r.x()), pixelsToTwips(r.width()),
                         pixelsToTwips(r.height())};
    };
    switch (area) {
    case MainArea::Window:
        return rect(frameGeometry());
    case MainArea::ClientArea:
        return rect(geometry());
    case MainArea::ModeFrame:
        return rect(frameMode->geometry());
    case MainArea::StatusGrid:
        // The two grids are reported in screen coordinates, while the mode frame stays relative to
        // its parent; callers must not mix them.
        return rect(QRect(gridStatus->mapToGlobal(QPoint(0, 0)), gridStatus->size()));
    case MainArea::TemplateGrid:
        return rect(m_graphs->templateGridScreenGeometry().value_or(QRect()));
    case MainArea::SpectrumGraph: {
        // The spectrum graph fills the display frame until the graph part places it.
        return rect(m_graphs->spectrumGraphGeometry().value_or(frameDisplay->geometry()));
    }
    }
    return {};
}

void frmNDT::setMousePointer(std::int16_t code)
{
    // The early return matters for more than speed. Qt keeps override cursors on a stack, and a
    // second hourglass request would push a second one that the single restore below could not
    // remove.
    if (code == m_pointer)
        return;
    // The override hides a cursor set on the window, so it is taken off before another pointer is
    // chosen. Going from hourglass to cross pops the override and then sets the cross on the
    // window.
    if (m_pointer == kPointerHourglass)
        QApplication::restoreOverrideCursor();
    m_pointer = code;
    switch (code) {
    case kPointerHourglass:
        QApplication::setOverrideCursor(Qt::WaitCursor);
        break;
    case kPointerCross:
        setCursor(Qt::CrossCursor);
        break;
    case kPointerSizeNS:
        setCursor(Qt::SizeVerCursor);
        break;
    case kPointerSizeWE:
        setCursor(Qt::SizeHorCursor);
        break;
    // The default pointer and codes not listed above both give the arrow.
    default:
        setCursor(Qt::ArrowCursor);
        break;
    }
}

void frmNDT::yieldToUi()
{
    // Paints the regions marked dirty since the last paint, now; no other event is delivered.
    if (isVisible())
        QCoreApplication::sendPostedEvents(this, QEvent::UpdateRequest);
}

void frmNDT::setStatusText(const QString &text)
{
    lblStatus->setText(text);
}

void frmNDT::setAcquisitionSwitch(bool on)
{
    cwbACQ->setChecked(on);
    cwbACQ->setText(on ? QStringLiteral("ACQ ON") : QStringLiteral("ACQ"));
    setWidgetColour(cwbACQ, on ? kGreen : kButtonFace);
}

// An entry nobody has set yet reports the default state and is not added to the map.
frmNDT::EntryState frmNDT::entryState(MainEntry entry) const
{
    const auto it = m_entries.find(entry);
    return it == m_entries.end() ? EntryState{} : it->second;
}

void frmNDT::applyEntry(MainEntry entry, EntryProperty changed)
{
    const EntryState st = entryState(entry);
    // Only the property that was set goes on: the others may have been set by the menus'
    // own procedures since (a recent item hidden while empty, a mode's check mark).
    if (const auto item = menuItemFor(entry)) {
        switch (changed) {
        case EntryProperty::Enabled:
            // A menu entry is usable only if both the stored state and the acquisition allow it.
            // The stored state is left unchanged, so applying the entry again after acquisition
            // brings it back as the user level set it.
            m_menus->setEnabled(*item, st.enabled && acquisitionAllows(entry));
            break;
        case EntryProperty::Visible:
            m_menus->setVisible(*item, st.visible);
            break;
        case EntryProperty::Checked:
            m_menus->setChecked(*item, st.checked);
            break;
        case EntryProperty::Colour:
            break;
        }
        // An entry that has a menu item is finished here and does not reach the widgets below.
        return;
    }
    QWidget *w = nullptr;
    switch (entry) {
    case MainEntry::ResetCountsButton:
        w = cmdResetCounts;
        break;
    case MainEntry::ListViewButton:
        w = cmdLView;
        break;
    case MainEntry::LevelOneFrame:
        w = frameUser1;
        break;
    case MainEntry::DisplayFrame:
        w = frameDisplay;
        break;
    case MainEntry::InvestigationOption:
        w = optMODE[1];
        break;
    default:
        w = m_graphs->entryWidget(entry); // graphs and their buttons
        break;
    }
    // Entries with no widget, for instance where no graphs exist, are remembered in m_entries but
    // change nothing on screen.
    if (!w)
        return;
    switch (changed) {
    case EntryProperty::Enabled:
        w->setEnabled(st.enabled);
        break;
    case EntryProperty::Visible:
        w->setVisible(st.visible);
        break;
    case EntryProperty::Colour:
        if (st.colour >= 0)
            setWidgetColour(w, st.colour);
        break;
    case EntryProperty::Checked:
        break;
    }
}

// Like the three setters after it, this stores the value before applying it, because applyEntry
// reads the state back from m_entries.
void frmNDT::setEntryEnabled(MainEntry entry, bool enabled)
{
    m_entries[entry].enabled = enabled;
    applyEntry(entry, EntryProperty::Enabled);
}

void frmNDT::setEntryVisible(MainEntry entry, bool visible)
{
    m_entries[entry].visible = visible;
    applyEntry(entry, EntryProperty::Visible);
}

void frmNDT::setEntryChecked(MainEntry entry, bool checked)
{
    m_entries[entry].checked = checked;
    applyEntry(entry, EntryProperty::Checked);
}

void frmNDT::setEntryColour(MainEntry entry, std::uint32_t colour)
{
    m_entries[entry].colour = qint64(colour);
    applyEntry(entry, EntryProperty::Colour);
}

void frmNDT::showPictureWindow()
{
    picture().show();
}

TemplateOverlays &frmNDT::templateOverlays()
{
    // The graphs' overlays are used where there are any; otherwise the interface's own default
    // answers.
    if (TemplateOverlays *o = m_graphs->templateOverlays())
        return *o;
    return MainWindowIface::templateOverlays();
}

void frmNDT::showPasswordChange()
{
    // Change mode, modal: the forced first set while no manager password exists.
    m_s.PasswordEntryMode = BoolNo;
    // The dialog gets this window as parent only if it is on screen; during start-up the window is
    // still hidden.
    frmPassChange dlg(m_s, *this, passwordHooks(), isVisible() ? this : nullptr);
    dlg.setObjectName(QStringLiteral("frmPassChange"));
    m_passChange = &dlg;
    dlg.exec();
}

frmPassChange::Hooks frmNDT::passwordHooks()
{
    frmPassChange::Hooks hooks;
    // Copied so that the password hook holds its own string; the help hook, in contrast, captures
    // this window and must not outlive it.
    const QString folder = m_programFolder;
    hooks.fallbackPasswords = [folder] { return FallbackManagerPasswords::load(folder); };
    hooks.help = [this] { mnuHelp_Click(1); };
    return hooks;
}

void frmNDT::Refresh_Graph()
{
    m_graphs->Refresh_Graph();
}

void frmNDT::Refresh_Limits()
{
    m_graphs->Refresh_Limits();
}

void frmNDT::Init_Channels()
{
    m_graphs->Init_Channels();
}

void frmNDT::mnuHelp_Click(int index)
{
    m_menuCommands->mnuHelp_Click(index);
}

void frmNDT::setStatusGridCell(int row, int col)
{
    gridStatus->setCurrentCell(row, col);
}

void frmNDT::closeSerialPort()
{
    m_automation->closeSerialPort();
}

void frmNDT::startRelayTimer(int r, int intervalMs)
{
    m_automation->startRelayTimer(r, intervalMs);
}

void frmNDT::OpenDIOLink()
{
    m_automation->OpenDIOLink();
}

void frmNDT::CloseDIOLink()
{
    m_automation->CloseDIOLink();
}

void frmNDT::endProgram(int exitStatus)
{
    // The core found the project unusable: end without the close handler and without saving.
    m_ending = true;
    // The methods that led here carry on once this returns, so they have to test m_ending
    // themselves, as Form_Load does after BootProject. The flag also makes Form_QueryUnload return
    // at once and closeEvent accept without shutting down again.
    m_exitStatus = exitStatus;
    stopAllTimers();
    m_phase = Phase::Off;
    if (m_exitProgram)
        m_exitProgram(exitStatus);
}

// ---- LimitView -------------------------------------------------------------------------

void frmNDT::setStatusCellColour(int row, int column, std::uint32_t colour)
{
    if (row < 0 || row > 7 || column < 0 || column > 10)
        return;
    // The exact value is kept beside the item's brush, because Timer2_Timer compares it to decide
    // which colour comes next in a flash.
    m_cellColour[row][column] = qint64(colour);
    if (QTableWidgetItem *item = gridStatus->item(row, column))
        item->setBackground(recordColour(qint32(colour), QApplication::palette()));
}

void frmNDT::setTriggerFrameColour(std::uint32_t colour)
{
    setWidgetColour(frameTChnl, qint64(colour));
}

void frmNDT::moveSpectrumMarker(int window, int point)
{
    m_graphs->moveSpectrumMarker(window, point);
}

void frmNDT::moveTimeMarker(int window, int point)
{
    m_graphs->moveTimeMarker(window, point);
}

// ---- start-up, re-initialisation, shutdown ---------------------------------------------

void frmNDT::InitGlobals()
{
    TProjectHeader &h = m_s.ProjectHeader;
    h.Version = {qint16(AppVersionMajor), qint16(AppVersionMinor), qint16(AppVersionRevision)};
    m_s.setStartValues();
    m_countFormat = QStringLiteral("#,###,##0");
    // The starting point for Timer1_Timer, which measures from here when the clock text is next
    // due.
    m_clockStamp = nowOle();
    m_instrument->createSystem();
    // The instrument's settings are saved to this path again in Form_QueryUnload.
    m_s.InstrConfigPath = m_programFolder + QStringLiteral("/orvondt.xml");
}

// Runs the start-up in a fixed order: DIO link, globals, project, user level, graphs, and only
// then the window itself. WindowLoading stays set until nearly the end, which keeps init_TProject
// from pressing the DIO and acquisition switches in the meantime; that is done here as the last
// step.
void frmNDT::Form_Load()
{
    // Without its folder the station can keep nothing: one message instead of one per file.
    if (const QString problem = programFolderProblem(m_programFolder); !problem.isEmpty()) {
        showMessage(problem, MessageService::Icon::Critical, MessageService::Buttons::Ok);
        endProgram(1);
        return;
    }
    m_s.WindowLoading = BoolYes;
    lblUser1->clear();

    (void)InitDioFile(m_s, dioFilePath(m_programFolder));
    m_automation->OpenDIOLink();

    InitGlobals();

    BootProject(m_startup);
    // The program may have been ended during BootProject, through endProgram or with the
    // start-up's own flag. In both cases nothing further may be set up or shown.
    if (m_ending || m_startup.programEnding)
        return;

    // A user level outside 1..3 never opens the manager's functions once a password guards them.
    const bool passwordSet = ManagerPassword::isSet(m_s.ProjectHeader.Password(2));
    // With a password set, a level out of range drops to 1; without one it becomes 3. A bad last
    // level replaces the current level too, even a valid one, while a bad current level alone is
    // replaced on its own.
    const qint16 repaired = passwordSet ? 1 : 3;
    if (m_s.ProjectHeader.LastUserLevel < 1 || m_s.ProjectHeader.LastUserLevel > 3) {
        m_s.ProjectHeader.LastUserLevel = repaired;
        m_s.UserLevel = repaired;
    }
    if (m_s.UserLevel < 1 || m_s.UserLevel > 3)
        m_s.UserLevel = repaired;
    // Also writes the level into the header's LastUserLevel, so the two agree from here on.
    SetUserLevel(*this, m_s.UserLevel, m_s.SpecGraphShown != BoolNo, m_s.TimeGraphShown != BoolNo,
                 m_s.ProjectHeader.LastUserLevel);
    // Comes after the repair above, because the check marks are read from m_s.UserLevel.
    CheckUserLevelMenu();

    m_graphs->SizePlotArrays();
    m_graphs->InitGraphButtons();
    m_automation->InitRelayOutputs(true);

    lblOverall->clear();
    // The label takes the mode frame's recorded colour, or the button face while none is recorded.
    setWidgetColour(lblOverall, widgetColour(frameMode) >= 0 ? widgetColour(frameMode) : kButtonFace);

    m_graphs->ShowGraphs();
    m_graphs->RefreshPlots();
    m_graphs->ZoomToSelectedLimit();

    showMaximized();

    // These two only show the present state; the presses that start something come at the end.
    setAcquisitionSwitch(m_s.Acquiring != BoolNo);
    setDioSwitch(m_s.DioOn != BoolNo);

    m_menuCommands->UpdateRecentFiles();
    m_sounds.OpenPassWave(m_programFolder);
    m_sounds.OpenFailWave(m_programFolder);

    m_s.WindowLoading = BoolNo;
    m_s.MasterToolOpen = BoolNo;

    // The start-up presses wait until the window is shown, the sounds are opened and WindowLoading
    // is cleared. DIO goes first, so it has been switched before acquisition begins.
    if (m_s.ProjectHeader.StartupDio == 1)
        m_automation->cwbDIO_Click();
    if (m_s.ProjectHeader.StartupAcq == 1)
        cwbACQ_Click();
}

void frmNDT::init_TProject(bool newProject)
{
    // Pressed only while DioOn is set, just as the press further down requires it to be clear. DIO
    // is thus dealt with before the new project loads and comes back only if that project asks for
    // it.
    if (m_s.DioOn)
        m_automation->cwbDIO_Click();

    if (!initTProjectLoad(m_startup, newProject))
        return; // the program is ending: nothing more is initialised
    // A picture window left open shows the new project's part, or none.
    if (PictureWindowIface &pic = picture(); pic.isLoaded()) {
        pic.clearPicture();
        pic.LoadPartPicture();
    }
    setWindowTitle(windowCaption(m_s.ProjectHeader, m_s.ProjectPath));
    // Samples and the right to reject belong to the previous project. The flag and the button are
    // cleared together so that they cannot disagree.
    EraseAcqArrays(m_s);
    m_rejectAllowed = false;
    cmdReject->setEnabled(false);

    // An older file kept the manager password in the clear: hold its hash from now on
    // (written with the next header save).
    (void)ManagerPassword::upgradeInPlace(m_s.ProjectHeader.Password(2));

    // A limit selected in the old project must not carry over into the drawing that follows.
    m_s.SelectedLimit = 0;

    m_graphs->LayoutStatusGrid();
    m_graphs->Init_Channels();
    RefreshHeader();
    m_graphs->FormatTimeGraph();
    m_graphs->FormatSpectrumGraph();
    m_graphs->initBackGroundColors();
    m_graphs->SetXAxisRanges();
    m_graphs->SetYAxisRanges();
    m_graphs->ShowGraphs();
    m_graphs->RefreshPlots();
    m_graphs->InitTemplateGrid();
    m_graphs->Refresh_Limits();
    m_graphs->SetTemplateGridTip();
    setMousePointer(kPointerDefault);

    m_menuCommands->UpdateRecentFiles();

    // From here on a failure does not stop the re-initialisation; it is reported once at the end.
    const OrvoError stored = initTProjectStoreBoot(m_startup);
    SetUserLevel(*this, m_s.UserLevel, m_s.SpecGraphShown != BoolNo, m_s.TimeGraphShown != BoolNo,
                 m_s.ProjectHeader.LastUserLevel);
    m_automation->InitRelayOutputs(true);
    // While the window is loading, Form_Load makes these presses instead. The tests on DioOn and
    // Acquiring keep a switch that is already on from being pressed again.
    if (m_s.ProjectHeader.StartupDio == 1 && !m_s.WindowLoading && !m_s.DioOn)
        m_automation->cwbDIO_Click();
    if (m_s.ProjectHeader.StartupAcq == 1 && !m_s.WindowLoading && !m_s.Acquiring)
        cwbACQ_Click();
    if (stored.isError())
        showMessage(iniStoreErrorText(stored), MessageService::Icon::None, MessageService::Buttons::Ok);
}

void frmNDT::Form_QueryUnload()
{
    // The shutdown runs once, and not at all after endProgram, which has to leave the project
    // unsaved.
    if (m_closed || m_ending)
        return;
    m_closed = true;
    // The cycle and every timer stop first: nothing may reach the hardware once it is released.
    stopAllTimers();
    m_phase = Phase::Off;
    // Steps still waiting are dropped, so that none of them runs after the hardware has been
    // released.
    m_idleQueue.clear();
    m_offQueue.clear();

    // Comes before SaveProject, so that whatever it changes in the project is still saved.
    if (m_s.Project.Prefs.PictureWindow.Shown)
        picture().CheckMTGwinPos();
    (void)SaveProject(m_s, 0);
    m_s.ProjectLock.close(); // the project is free for the next program
    // A failure here is shown once; the shutdown goes on.
    OrvoError instrumentFailure;
    // The configuration is saved while the device is still there, so this has to come before
    // ShutdownHardware.
    if (m_instrument->hasDevice())
        instrumentFailure = m_instrument->SaveConfiguration(m_s.InstrConfigPath);
    // Shutdown runs even if saving failed. Only the first failure is kept: when both steps fail,
    // the message describes the save.
    if (OrvoError e = m_instrument->ShutdownHardware(); e && !instrumentFailure)
        instrumentFailure = e;
    // Follows ShutdownHardware, which still needs the system; the message waits until after this,
    // so an open box does not hold up the release.
    m_instrument->releaseSystem();
    if (instrumentFailure)
        showMessage(QStringLiteral("An error occurred.  Attempting to shut down the portable instrument.\n%1\n%2")
                        .arg(errorFooter(instrumentFailure), instrumentFailure.description),
                    MessageService::Icon::Critical);
    m_automation->CloseDIOLink();
    m_automation->shutdown();
    setMousePointer(kPointerDefault);
}

void frmNDT::closeEvent(QCloseEvent *event)
{
    // The program is already ending, so the window may go without saving and without calling
    // m_exitProgram a second time.
    if (m_ending) {
        event->accept();
        return;
    }
    if (m_inStep) {
        // A step is on the stack (a message box inside it): shut down once it has returned.
        m_closeDeferred = true;
        event->ignore();
        return;
    }
    Form_QueryUnload();
    event->accept();
    // Closing the window ends with status 0, while endProgram passes on the status it was given.
    if (m_exitProgram)
        m_exitProgram(0);
}

void frmNDT::stopAllTimers()
{
    if (m_cycleTimer)
        m_cycleTimer->stop();
    if (m_timer1)
        m_timer1->stop();
    if (m_timer2)
        m_timer2->stop();
    // The automation part has a timer of its own, which has to stop together with the window's.
    m_automation->setTimerDIEnabled(false);
}

// ---- results, counters, serial numbers --------------------------------------------------

void frmNDT::RefreshHeader()
{
    lblCustomer->setText(m_s.Project.Acq.CompanyName + QLatin1Char('\n') + m_s.Project.Acq.PartNumber);
    lblDateTime->setText(formatStamp(nowOle()));
    // If the last stored result is newer than the current one, its serial number and inspector are
    // carried over, so work goes on from the latest entry.
    if (m_s.LastResult.Info.TestTime > m_s.TestResult.Info.TestTime) {
        m_s.TestResult.Info.SerialNumber = m_s.LastResult.Info.SerialNumber;
        m_s.TestResult.Info.Inspector = m_s.LastResult.Info.Inspector;
    }
    // Both strings are copied first, because setText fires textChanged, whose handler assigns to
    // the very field that would otherwise be passed by reference.
    const QString serial = m_s.TestResult.Info.SerialNumber;
    const QString inspector = m_s.TestResult.Info.Inspector;
    serialNo->setText(serial);
    inspectorName->setText(inspector);
    ShowCountSummary();
    yieldToUi();
}

void frmNDT::CheckUserLevelMenu()
{
    // Marks one item for a level from 1 to 3 and clears the others; any other level leaves all
    // three unmarked.
    for (int i = 1; i <= 3; ++i)
        m_menus->setChecked({MenuArray::mnuUser, i}, i == m_s.UserLevel);
}

void frmNDT::ShowCountSummary()
{
    const TProjectHeader &h = m_s.ProjectHeader;
    const QString crlf = QStringLiteral("\r\n");
    // The sign tells the kind of run: -3 is shown as "3 Fail" and 5 as "5 Pass". The wider type
    // lets even the smallest 32-bit value be negated without overflow.
    const qint64 run = h.CurrentRun;
    lblSummary->setText(QStringLiteral("Pass: ") + formatCountText(h.PassCount) + crlf +
                        QStringLiteral("Fail: ") + formatCountText(h.FailCount) + crlf +
                        QStringLiteral("Curr: ") + formatCountText(run < 0 ? -run : run) +
                        (run >= 1 ? QStringLiteral(" Pass") : QStringLiteral(" Fail")) + crlf + crlf +
                        QStringLiteral("Since: ") + crlf + formatStamp(h.CountsSince));
}

void frmNDT::ShowResults()
{
    FillStatusGrid();
    QString result;
    // An overload outranks an IEPE fault, and both outrank pass or fail. CountResult leaves the
    // counters alone for either fault, so the summary is refreshed only in the last branch.
    if (m_s.Overload) {
        result = QStringLiteral("OVERLOAD");
    } else if (m_s.IepeFault) {
        result = QStringLiteral("IEPE FAULT");
    } else {
        // Reads the flag that CountResult sets, so the result must be counted before it is shown.
        result = m_s.TestResult.Info.Passed ? QStringLiteral("PASSED") : QStringLiteral("FAILED");
        ShowCountSummary();
        const QString serial = m_s.TestResult.Info.SerialNumber;
        serialNo->setText(serial);
    }
    const QString serial = m_s.TestResult.Info.SerialNumber;
    lblUser1->setText(QStringLiteral("\n\nPart/Ser No's: ") + m_s.Project.Acq.PartNumber +
                      QStringLiteral(" , ") + (serial.isEmpty() ? QStringLiteral("n/a") : serial) +
                      QStringLiteral("\nDate/Time:     ") + formatStamp(m_s.TestResult.Info.TestTime) +
                      QStringLiteral("\nStatus:        ") + result);
    yieldToUi();
}

void frmNDT::ResetStatusGrid()
{
    // White marks the label column and the windows in use, button face the rest. Windows set above
    // 1 turn white here too, but FillStatusGrid colours only those set to exactly 1, so they stay
    // white.
    for (int ch = 1; ch <= 8; ++ch)
        for (int k = 0; k <= 10; ++k)
            setStatusCellColour(
                ch - 1, k,
                std::uint32_t(k == 0 || m_s.Project.Prefs.LimitEnabled(ch, k) >= 1 ? kWhite : kButtonFace));
    setWidgetColour(frameUser1, kButtonFace);
    setWidgetColour(lblUser1, kButtonFace);
    lblUser1->clear();
}

void frmNDT::FillStatusGrid()
{
    const TColors &col = m_s.Project.Colors;
    for (int ch = 1; ch <= 8; ++ch) {
        // Rows of other channel types keep the colours they had, normally those from
        // ResetStatusGrid.
        if (!isType(m_s, ch, "R"))
            continue;
        for (int k = 1; k <= 10; ++k) {
            if (m_s.Project.Prefs.LimitEnabled(ch, k) != 1)
                continue;
            setStatusCellColour(
                ch - 1, k,
                std::uint32_t(m_s.TestResult.Limits.LimitPass(ch, k) ? col.PassColor : col.FailColor));
        }
        qint64 c;
        // During a fault the label column shows which channels caused it: if only channel 3 is
        // overloaded, row 2 turns yellow and the other "R" rows white. Only without a fault does
        // it show pass or fail.
        if (m_s.Overload)
            c = m_s.ChannelOverload(ch) ? kYellow : kWhite;
        else if (m_s.IepeFault)
            c = m_s.ChannelIepeFault(ch) ? kCyan : kWhite;
        else
            c = m_s.ChannelPass(ch) ? col.PassColor : col.FailColor;
        setStatusCellColour(ch - 1, 0, std::uint32_t(c));
    }
    QString caption;
    qint64 back;
    // The same order of precedence as in ShowResults, so caption and text agree. The colour also
    // goes to frameUser1 and lblUser1, which show the outcome at level 1, where the grid's display
    // frame is hidden.
    if (m_s.Overload) {
        caption = QStringLiteral("Last Test:  Overload,    ");
        back = kYellow;
    } else if (m_s.IepeFault) {
        caption = QStringLiteral("Last Test:  IEPE Fault,    ");
        back = kCyan;
    } else if (m_s.TestResult.Info.Passed) {
        caption = QStringLiteral("Last Test:  PASS,    ");
        back = col.PassColor;
    } else {
        caption = QStringLiteral("Last Test:  FAIL,    ");
        back = col.FailColor;
    }
    lblOverall->setText(caption + formatStamp(m_s.TestResult.Info.TestTime));
    setWidgetColour(lblOverall, back);
    setWidgetColour(frameUser1, back);
    setWidgetColour(lblUser1, back);
}

void frmNDT::CountResult()
{
    TProjectHeader &h = m_s.ProjectHeader;
    // A faulted measurement says nothing about the part, so neither the counters nor Info.Passed
    // change.
    if (!m_s.Overload && !m_s.IepeFault) {
        if (m_s.TestPassed) {
            m_s.TestResult.Info.Passed = BoolYes;
            ++h.PassCount;
            // A pass ends a run of failures: from -3, max(-3, 0) + 1 gives 1, and the next pass
            // gives 2. The failure branch mirrors this, so a run of 5 passes becomes -1.
            h.CurrentRun = std::max<qint32>(h.CurrentRun, 0) + 1;
        } else {
            m_s.TestResult.Info.Passed = BoolNo;
            ++h.FailCount;
            h.CurrentRun = std::min<qint32>(h.CurrentRun, 0) - 1;
        }
    }
    // Outside the block above, so faults start the flash timer as well.
    if (m_s.Project.Acq.Flashes >= 1)
        m_timer2->start();
}

void frmNDT::IncrementSerialNo(int step)
{
    // The leading :: reaches the free function of the same name, which this member hides.
    m_s.TestResult.Info.SerialNumber = ::IncrementSerialNo(m_s.TestResult.Info.SerialNumber, step);
}

void frmNDT::cmdResetCounts_Click()
{
    TProjectHeader &h = m_s.ProjectHeader;
    h.CurrentRun = 0;
    // The time of the reset becomes the "Since" line of the summary, and RefreshHeader shows it
    // together with the cleared counts.
    h.CountsSince = nowOle();
    h.FailCount = 0;
    h.PassCount = 0;
    (void)SaveProject(m_s, 1);
    RefreshHeader();
}

void frmNDT::cmdSNinc_Click(int index)
{
    // Index 0 only switches automatic counting on or off and leaves the number as it is; index 1
    // advances it by one at once.
    if (index == 0) {
        m_autoIncrementSerial = !m_autoIncrementSerial;
        setWidgetColour(cmdSNinc[0], m_autoIncrementSerial ? kGreen : kButtonFace);
    } else if (index == 1) {
        IncrementSerialNo(1);
        const QString serial = m_s.TestResult.Info.SerialNumber;
        serialNo->setText(serial);
    }
}

void frmNDT::cmdPlayWave_Click()
{
    // The button's colour and the menu's check mark both follow the returned state, so they cannot
    // drift apart.
    const bool on = m_sounds.toggleSoundOn();
    setWidgetColour(cmdPlayWave, on ? kGreen : kButtonFace);
    m_menus->setChecked({MenuArray::mnuControl, 10}, on);
}

void frmNDT::SaveHeaderAndSetup()
{
    (void)SaveProject(m_s, 0);
}

bool frmNDT::SaveWaveData()
{
    const QString path = m_saveFileName;
    // Only a regular file (or a new one) takes the export: never a pipe or a device.
    const QFileInfo info(path);
    if (path.isEmpty() || (info.exists() && !info.isFile()))
        return false;
    displaytools::WaveInput in;
    in.blockSize = m_s.Project.Acq.BlockSize;
    in.analysisFreq = m_s.Project.Acq.AnalysisFreq;
    const int c = m_s.DisplayChannel;
    // The plotted extremes are members of NdtGraphs itself, not reached through m_graphs, so
    // another graph object gives a silent file.
    const auto *graphs = dynamic_cast<const NdtGraphs *>(m_graphs);
    if (c >= 1 && c <= 8 && graphs) {
        // The smaller of block size and stored column length is used. A negative block size
        // becomes 0 first, as the conversion to an unsigned size would make it enormous.
        const std::size_t n = std::min<std::size_t>(std::size_t(std::max(in.blockSize, 0)),
                                                    m_s.TimeData.columnLength());
        // The span only refers to TimeData, which must not be resized until waveFileBytes has
        // returned.
        in.record = std::span<const float>(m_s.TimeData.column(c), n);
        in.maxY = graphs->TimeMaxY;
        in.minY = graphs->TimeMinY;
    } // otherwise no column to read and no plotted range: silence
    // The bytes are complete before the file is opened, since opening it with CreateTruncate
    // discards what it held.
    const QByteArray bytes = displaytools::waveFileBytes(in);
    LayerFile f;
    if (f.open(path, FileOpen::CreateTruncate, QStringLiteral("SaveWaveData")).isError())
        return false;
    const bool written = !f.writeAt(0, bytes, QStringLiteral("SaveWaveData")).isError();
    // Closed whether or not the write succeeded; the result of the write is returned afterwards.
    f.close();
    return written;
}

void frmNDT::Timer1_Timer()
{
    const double now = nowOle();
    const qint64 ms = oleDifferenceMs(m_clockStamp, now);
    // The difference read as a time of day: its seconds field.
    const qint64 seconds = ((ms / 1000) % 60 + 60) % 60;
    // The timer ticks every 555 ms: the first tick after a refresh gives 0 seconds, the second, at
    // 1110 ms, gives 1 and redraws. A difference of exactly 60 s also gives 0 and waits for the
    // next tick. A clock set back by one second gives 59, so the display follows it at once.
    if (seconds >= 1) {
        lblDateTime->setText(formatStamp(now));
        m_clockStamp = now;
    }
}

void frmNDT::Timer2_Timer()
{
    ++m_flashTicks;
    const TColors &col = m_s.Project.Colors;
    qint64 c;
    if (m_s.Overload)
        c = kYellow;
    else if (m_s.IepeFault)
        c = kCyan;
    else if (m_s.TestPassed)
        c = col.PassColor;
    else
        c = col.FailColor;

    // After a pass no cell changes; the timer only counts its ticks until it stops.
    if (!m_s.TestPassed) {
        for (int ch = 1; ch <= 8; ++ch) {
            if (isType(m_s, ch, "T")) {
                // The trigger frame does not blink: each tick sets it to its fault colour, or to
                // the panel colour when there is no fault.
                setWidgetColour(frameTChnl, m_s.ChannelOverload(ch)    ? kYellow
                                            : m_s.ChannelIepeFault(ch) ? kCyan
                                                                       : qint64(col.PanelColor));
            } else if (isType(m_s, ch, "R")) {
                for (int k = 1; k <= 10; ++k) {
                    if (m_s.Project.Prefs.LimitEnabled(ch, k) != 1 || m_s.TestResult.Limits.LimitPass(ch, k))
                        continue;
                    const qint64 now = statusCellColour(ch - 1, k);
                    // Alternates between white and the outcome's colour. After a plain failure the
                    // cell starts in the fail colour, so the first tick turns it white and the
                    // second turns it back. In an overload the first tick changes the fail colour
                    // to yellow.
                    setStatusCellColour(ch - 1, k, std::uint32_t(now == c ? kWhite : c));
                    // Only the displayed channel has its windows plotted, so only its plots blink;
                    // a nonzero XAxis selects the spectrum plot, zero the time plot.
                    if (ch == m_s.DisplayChannel) {
                        const bool spectrum = m_s.Project.Limits.XAxis(ch, k) != 0;
                        m_graphs->setWindowPlotVisible(k, spectrum,
                                                       !m_graphs->windowPlotVisible(k, spectrum));
                    }
                }
            }
        }
    }

    // Two ticks make one flash, off and on again: 3 flashes take 6 ticks of 222 ms, about 1.3
    // seconds.
    if (m_flashTicks >= 2 * m_s.Project.Acq.Flashes) {
        m_flashTicks = 0;
        m_timer2->stop();
        // Failed windows end in the fail colour with their plots visible, whichever half of a
        // flash came last. Without this a cell could stay white or yellow, or a plot hidden.
        for (int ch = 1; ch <= 8; ++ch) {
            if (!isType(m_s, ch, "R"))
                continue;
            for (int k = 1; k <= 10; ++k) {
                if (m_s.Project.Prefs.LimitEnabled(ch, k) != 1 || m_s.TestResult.Limits.LimitPass(ch, k))
                    continue;
                setStatusCellColour(ch - 1, k, std::uint32_t(col.FailColor));
                if (ch == m_s.DisplayChannel)
                    m_graphs->setWindowPlotVisible(k, m_s.Project.Limits.XAxis(ch, k) != 0, true);
            }
        }
    }
}
