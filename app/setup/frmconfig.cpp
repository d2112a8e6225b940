// frmConfig: the frame - working copies, load, commit, OK / Apply / Cancel, F1, tabs, layout.
#include "frmconfig.h"

#include "appstate.h"
#include "convert.h"
#include "diofile.h"
#include "errors.h"
#include "mainwindow_iface.h"
#include "messages.h"
#include "numberbox.h"
#include "projectfile.h"
#include "startup.h"
#include "ui/grideditor.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>

#include <cmath>

namespace {
constexpr int kButtonWidth = 1095;
constexpr int kButtonHeight = 375;

int tw(int pixels)
{
    return pixelsToTwips(pixels);
}

// A sensitivity the dialog can turn into the other unit and back.
bool usableSensitivity(double v)
{
    // Testing the quotient as well keeps out positive values too small to invert: for 1e-310, 1000
    // / v overflows to infinity.
    return std::isfinite(v) && v > 0 && std::isfinite(1000.0 / v);
}
} // namespace

// The order of the steps counts. buildFrame creates the pages that the tab builders fill, the
// event filter goes on once the tabs have their line edits, and Form_Load comes last because it
// fills and places controls of all three tabs.
frmConfig::frmConfig(AppState &state, MainWindowIface &window, Options options, QWidget *parent)
    : QDialog(parent), m_s(state), m_window(window), m_programFolder(std::move(options.programFolder)), m_copy(state)
{
    setObjectName(QStringLiteral("frmConfig"));
    setWindowTitle(QStringLiteral("Configuration"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    buildFrame();
    buildAcquisitionTab();
    buildChannelsTab();
    m_automation = std::make_unique<AutomationTab>(*this, m_s);
    // Keys a line edit uses for its own text stay with it (Ctrl+C, Ctrl+V, ...).
    for (QLineEdit *e : findChildren<QLineEdit *>())
        e->installEventFilter(this);
    Form_Load();
}

frmConfig::~frmConfig() = default;

void frmConfig::buildFrame()
{
    menuBar = new QMenuBar(this);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    mnuEdit = menuBar->addMenu(QStringLiteral("Edit..."));
    mnuEdit->setObjectName(QStringLiteral("mnuEdit"));
    auto action = [this](const QString &name, const QString &text, const QKeySequence &key) {
        QAction *a = mnuEdit->addAction(text);
        a->setObjectName(name);
        // Set Defaults passes an empty key and so can be reached through the menu only.
        if (!key.isEmpty()) {
            a->setShortcut(key);
            a->setShortcutContext(Qt::WindowShortcut);
        }
        return a;
    };
    mnuSetDefaults = action(QStringLiteral("mnuSetDefaults"), QStringLiteral("Set Defaults"), {});
    mnuEdit->addSeparator();
    mnuCopyChnl = action(QStringLiteral("mnuCopyChnl"), QStringLiteral("Copy Channel"), QKeySequence(Qt::CTRL | Qt::Key_C));
    mnuPasteChnl =
        action(QStringLiteral("mnuPasteChnl"), QStringLiteral("Paste Channel"), QKeySequence(Qt::CTRL | Qt::Key_V));
    mnuEdit->addSeparator();
    mnuFillDown = action(QStringLiteral("mnuFillDown"), QStringLiteral("Fill Down"), QKeySequence(Qt::CTRL | Qt::Key_D));
    mnuFillUp = action(QStringLiteral("mnuFillUp"), QStringLiteral("Fill Up"), QKeySequence(Qt::CTRL | Qt::Key_U));
    // The actions stay reachable by their keys while the menu is closed.
    addActions({mnuSetDefaults, mnuCopyChnl, mnuPasteChnl, mnuFillDown, mnuFillUp});
    connect(mnuSetDefaults, &QAction::triggered, this, &frmConfig::mnuSetDefaults_Click);
    connect(mnuCopyChnl, &QAction::triggered, this, &frmConfig::mnuCopyChnl_Click);
    connect(mnuPasteChnl, &QAction::triggered, this, &frmConfig::mnuPasteChnl_Click);
    connect(mnuFillDown, &QAction::triggered, this, &frmConfig::mnuFillDown_Click);
    connect(mnuFillUp, &QAction::triggered, this, &frmConfig::mnuFillUp_Click);

    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("clientArea"));

    SSTab1 = new QTabWidget(m_client);
    SSTab1->setObjectName(QStringLiteral("SSTab1"));
    m_pageAcq = new QWidget;
    m_pageAcq->setObjectName(QStringLiteral("tabAcquisition"));
    m_pageChnl = new QWidget;
    m_pageChnl->setObjectName(QStringLiteral("tabInputChannels"));
    m_pageAuto = new QWidget;
    m_pageAuto->setObjectName(QStringLiteral("tabAutomation"));
    SSTab1->addTab(m_pageAcq, QStringLiteral("Acquisition"));
    SSTab1->addTab(m_pageChnl, QStringLiteral("Input Channels"));
    SSTab1->addTab(m_pageAuto, QStringLiteral("Automation"));
    SSTab1->tabBar()->installEventFilter(this);
    // Connected after the pages are added: adding the first page already changes the current
    // index, and SSTab1_Click would then overwrite LastConfigTab with 0 before Form_Load has read
    // it.
    connect(SSTab1, &QTabWidget::currentChanged, this, [this](int index) { SSTab1_Click(index); });

    auto button = [this](const QString &name, const QString &text) {
        auto *b = new QPushButton(text, m_client);
        b->setObjectName(name);
        // Push buttons inside a QDialog are auto-default unless told otherwise, and Enter in a box
        // could then press one of them.
        b->setAutoDefault(false);
        b->setDefault(false);
        // A click does not take the focus by itself: OK and Apply move it in their first
        // step (so an open box is checked once), Cancel takes none.
        b->setFocusPolicy(Qt::TabFocus);
        b->resize(twipsToPixels(kButtonWidth), twipsToPixels(kButtonHeight));
        return b;
    };
    cmdOK[0] = button(QStringLiteral("cmdOK0"), QStringLiteral("&OK"));
    cmdCancel = button(QStringLiteral("cmdCancel"), QStringLiteral("&Cancel"));
    cmdOK[1] = button(QStringLiteral("cmdOK1"), QStringLiteral("&Apply"));
    connect(cmdOK[0], &QPushButton::clicked, this, [this] { cmdOK_Click(0); });
    connect(cmdOK[1], &QPushButton::clicked, this, [this] { cmdOK_Click(1); });
    connect(cmdCancel, &QPushButton::clicked, this, &frmConfig::cmdCancel_Click);

    auto *help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    help->setContext(Qt::WindowShortcut);
    connect(help, &QShortcut::activated, this, [this] { Form_KeyDown(112, 0); });
}

// ---- load ---------------------------------------------------------------------------------

void frmConfig::Form_Load()
{
    // Stays BoolNo until cmdOK_Click has committed, so a dialog closed without OK or Apply reports
    // no change.
    m_s.ConfigApplied = BoolNo;
    // While this is set, the handlers and checks of the Acquisition tab return early, so filling
    // the controls does not write back into the working copies.
    Loading = true;
    LoadWorkingCopies();

    // The tab shown last; the tab change runs for it also when it is already current.
    const int tab = m_s.LastConfigTab >= 0 && m_s.LastConfigTab < SSTab1->count() ? m_s.LastConfigTab : 0;
    {
        const QSignalBlocker block(SSTab1);
        SSTab1->setCurrentIndex(tab);
    }
    SSTab1_Click(tab);

    // SSTab1_Click above ran before the row was chosen and the grid filled, which is why the
    // current cell is set once more below when the channels tab is showing.
    SelectFirstResponse();
    InitCellEditorLists();
    InitChannelGrid();
    FillAcquisitionTab();
    ShowAcqInfo();
    m_automation->FillAutomationTab();
    mnuPasteChnl->setEnabled(false);
    ShowDiskSpace(static_cast<float>(WorkAcq.FifoRecords));
    if (tab == 1)
        gridCHNL->setCurrentCell(CurrentRow, 1);

    layoutAtLoad();
    Loading = false;
    // Cleared last, so a mark set while the tabs were being filled does not make the commit reopen
    // the DIO link.
    LinkTitlesChanged = false;
}

void frmConfig::LoadWorkingCopies()
{
    // Taken together with the copies below, so that refuseWhenChanged later compares against the
    // project these copies came from.
    m_copy.retake();
    WorkChannels = m_s.Project.Channels;
    WorkAcq = m_s.Project.Acq;
    WorkPrefs = m_s.Project.Prefs;
    WorkAutomation = m_s.Project.Automation;
    WorkDio = m_s.DioSettings;
    // The dialog works with the reciprocal of the stored figure: a stored 10 is edited as 100, and
    // the commit's 1000 / 100 gives 10 again. Only channels 1 to 4 are converted; the others are
    // copied as they are.
    for (int ch = 1; ch <= 4; ++ch) {
        const double v = m_s.Project.Channels.Sensitivity(ch);
        // A damaged stored value shows as 0 and is not written back.
        WorkChannels.Sensitivity(ch) = usableSensitivity(v) ? 1000.0 / v : 0.0;
    }
    // CommitWorkingCopies compares the kind against this to decide whether the instrument has to
    // be released.
    LoadedHardwareKind = WorkPrefs.HardwareKind;
}

// ---- OK, Apply, Cancel ----------------------------------------------------------------------

void frmConfig::cmdOK_Click(int index)
{
    if (index < 0 || index > 1)
        return;
    // 1. The pressed button takes the focus: an open box or cell is checked first.
    m_refusal = false;
    // Moving the focus makes the box that had it run its check. A refusal comes back through
    // textRefused, which sets m_refusal, so the flag is cleared before this step and read after
    // it.
    if (cmdOK[index]->isVisible())
        cmdOK[index]->setFocus(Qt::OtherFocusReason);
    // A cell editor can still be open after the focus has moved, so it is committed explicitly
    // before the refusal flag is read.
    if (m_gridEditor->isEditing())
        m_gridEditor->commit(GridEditor::CommitReason::FocusLost);
    if (m_refusal) {
        m_refusal = false;
        m_committed = false;
        return; // the refusal keeps the dialog open with the focus where it put it
    }
    // The working copies belong to the project that was current at load. Writing them into another
    // one would overwrite its settings, so the dialog closes here for Apply as well as for OK.
    if (m_copy.refuseWhenChanged()) {
        m_committed = false;
        m_s.ConfigApplied = BoolNo;
        unload();
        return;
    }
    // The commit comes before the calls to the main window, so the graph is refreshed from the new
    // settings and not from the old ones.
    CommitWorkingCopies();
    m_committed = true;
    m_s.ConfigApplied = BoolYes;
    m_window.Refresh_Graph();
    m_window.closeSerialPort();
    RearmRelayTimers();
    if (index == 0)
        unload();
}

// Copies the five working records into the application state, restores derived and converted
// values, then saves and tells the devices. The state in memory is complete before the first file
// is written, and a failed write does not roll it back.
void frmConfig::CommitWorkingCopies()
{
    // Kept before the assignment below replaces the channels. A stored -5 was shown as 0; 0 cannot
    // be inverted, so the loop puts -5 back from this copy.
    const Bounded<double, 0, 8> stored = m_s.Project.Channels.Sensitivity;
    m_s.Project.Channels = WorkChannels;
    m_s.Project.Acq = WorkAcq;
    m_s.Project.Prefs = WorkPrefs;
    m_s.Project.Automation = WorkAutomation;
    m_s.DioSettings = WorkDio;

    FindTriggerChannel(m_s);
    FindResponseChannel(m_s);

    // Until this loop has run, the project holds the dialog's millivolts per unit in channels 1 to
    // 4, so nothing that reads sensitivities may be moved above it.
    for (int ch = 1; ch <= 4; ++ch) {
        const double mv = WorkChannels.Sensitivity(ch);
        m_s.Project.Channels.Sensitivity(ch) = usableSensitivity(mv) ? 1000.0 / mv : stored(ch);
    }
    // Needs the sensitivities in their stored form, hence after the loop, and before the save.
    CalcChannelFactors(m_s);
    m_s.ProjectHeader.Initialized = 1;
    (void)SaveProject(m_s, 2); // reports its own failures; a read-only project stays silent

    auto report = [](const OrvoError &e) {
        showMessage(QStringLiteral("An error occurred.  Attempting to Save the Configuration.\n") + e.description +
                        QLatin1Char('\n') + errorFooter(e),
                    MessageService::Icon::Critical, MessageService::Buttons::Ok);
    };
    // The error object tests true on failure. The failure is shown to the user, and the remaining
    // steps of the commit still run.
    if (const OrvoError e = WriteDioFile(m_s, dioFilePath(m_programFolder)))
        report(e);

    // Reopened after the new DIO settings are in the state and written out, so the link starts
    // from the new titles.
    if (LinkTitlesChanged) {
        m_window.CloseDIOLink();
        m_window.OpenDIOLink();
    }

    // Reopening the hardware is not done here: a changed kind only releases the instrument and
    // saves its configuration, and only when there is a device or an existing configuration file
    // to act on.
    if (m_s.Project.Prefs.HardwareKind != LoadedHardwareKind) {
        InstrumentPort &instrument = m_window.instrument();
        const QFileInfo config(m_s.InstrConfigPath);
        if (instrument.hasDevice() || (!m_s.InstrConfigPath.isEmpty() && config.exists())) {
            instrument.ReleaseHardware();
            instrument.SaveConfiguration(m_s.InstrConfigPath);
        }
    }
}

void frmConfig::RearmRelayTimers()
{
    for (int r = 1; r <= 4; ++r)
        m_window.startRelayTimer(r, 250);
}

// Nothing is rolled back, because edits live in the working copies. What an earlier Apply
// committed stays, as do values written straight to the state, such as LastConfigTab.
void frmConfig::cmdCancel_Click()
{
    m_s.ConfigApplied = BoolNo;
    unload();
}

// The common way out for OK, Cancel and a changed project. The flag tells reject and closeEvent
// that closing is already under way; without it they could start Cancel again and reset
// ConfigApplied after OK had set it. The result code is Rejected in each case, so callers must
// look at ConfigApplied or committed().
void frmConfig::unload()
{
    if (m_unloading)
        return;
    m_unloading = true;
    if (m_gridEditor)
        m_gridEditor->cancel();
    done(QDialog::Rejected);
    m_unloading = false;
}

void frmConfig::reject()
{
    // Esc and the title-bar close both arrive here: Esc is ignored by the key handler, the
    // close acts as Cancel.
    if (m_unloading) {
        // Reached only from within unload, where running cmdCancel_Click again would undo the
        // BoolYes set by OK.
        QDialog::reject();
        return;
    }
    cmdCancel_Click();
}

// For the title-bar close of a visible dialog the base class calls reject, which leads through
// cmdCancel_Click to unload. The flag and the cell editor are dealt with here first, so they are
// also settled when the base class does not call reject.
void frmConfig::closeEvent(QCloseEvent *event)
{
    if (!m_unloading) {
        m_s.ConfigApplied = BoolNo;
        if (m_gridEditor)
            m_gridEditor->cancel();
    }
    QDialog::closeEvent(event);
}

// ---- keys -----------------------------------------------------------------------------------

void frmConfig::Form_KeyDown(int keyCode, int /*shift*/)
{
    if (keyCode == 112)
        m_window.mnuHelp_Click(1);
}

void frmConfig::keyPressEvent(QKeyEvent *event)
{
    // Every key but F1 (a shortcut of the whole dialog) is ignored here: no Esc closing,
    // no default button.
    event->accept();
}

bool frmConfig::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride && qobject_cast<QLineEdit *>(watched)) {
        auto *key = static_cast<QKeyEvent *>(event);
        // The comparison is exact, so Ctrl+Shift+C is not covered. Accepting the override makes Qt
        // deliver the key to the box as an ordinary key press; otherwise Ctrl+C in a box would run
        // Copy Channel.
        if (key->modifiers() == Qt::ControlModifier &&
            (key->key() == Qt::Key_C || key->key() == Qt::Key_V || key->key() == Qt::Key_D || key->key() == Qt::Key_U)) {
            event->accept(); // the box's own text keys
            return false;
        }
    }
    if (watched == SSTab1->tabBar()) {
        // Changing the tab first checks the box or cell that has the focus; a refusal keeps
        // its tab shown.
        bool change = false;
        if (event->type() == QEvent::MouseButtonPress) {
            auto *me = static_cast<QMouseEvent *>(event);
            const int at = SSTab1->tabBar()->tabAt(me->position().toPoint());
            // tabAt gives -1 beside the tabs, and a press on the current tab changes nothing, so
            // neither triggers a check.
            change = at >= 0 && at != SSTab1->currentIndex();
        } else if (event->type() == QEvent::KeyPress) {
            const int k = static_cast<QKeyEvent *>(event)->key();
            change = k == Qt::Key_Left || k == Qt::Key_Right || k == Qt::Key_Home || k == Qt::Key_End;
        }
        // Returning true swallows the press or key before the tab bar sees it, and that alone
        // keeps the old tab in place.
        if (change && !checkFocusedEditor())
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

// The checks report through m_refusal and not through a return value, so the flag is cleared, the
// checks are run, and the flag is turned into the result. It is cleared again at the end to leave
// no stale refusal behind.
bool frmConfig::checkFocusedEditor()
{
    m_refusal = false;
    // The focus may be in another window of the program, so only a box that belongs to this dialog
    // is checked.
    if (auto *box = qobject_cast<NumberBox *>(QApplication::focusWidget()); box && box->window() == this)
        box->checkNow();
    if (m_gridEditor->isEditing())
        m_gridEditor->commit(GridEditor::CommitReason::FocusLost);
    const bool ok = !m_refusal;
    m_refusal = false;
    return ok;
}

// ---- tabs -----------------------------------------------------------------------------------

void frmConfig::SSTab1_Click(int index)
{
    // Written straight to the application state, so the tab is remembered even when the dialog is
    // cancelled.
    m_s.LastConfigTab = static_cast<qint16>(index);
    if (index == 1) {
        mnuEdit->menuAction()->setEnabled(true);
        for (QAction *a : {mnuEdit->menuAction(), mnuSetDefaults, mnuFillUp, mnuFillDown, mnuCopyChnl})
            a->setEnabled(true);
        mnuPasteChnl->setEnabled(false);
        // Rows are used from 1 up, so CurrentRow must lie between 1 and rowCount - 1; with fewer
        // rows the current cell is left alone.
        if (gridCHNL && gridCHNL->rowCount() > CurrentRow && CurrentRow >= 1)
            gridCHNL->setCurrentCell(CurrentRow, 1);
        frameIChnl->show();
    } else {
        mnuEdit->menuAction()->setEnabled(false);
        // Their keys act only on the Input Channels tab.
        for (QAction *a : {mnuSetDefaults, mnuFillUp, mnuFillDown, mnuCopyChnl, mnuPasteChnl})
            a->setEnabled(false);
        if (frameIChnl)
            frameIChnl->hide();
    }
}

// ---- layout ---------------------------------------------------------------------------------

void frmConfig::placeOnTab(QWidget *w, int leftTw, int topTw, int widthTw, int heightTw)
{
    // Positions count from the tab control's corner, tab strip included.
    QWidget *page = w->parentWidget();
    // A widget is placed relative to its page, which starts below the tab strip. With the page at
    // (2, 24) and 15 twips to the pixel, a wanted 120, 480 is 8, 32 from the tab control and
    // becomes 6, 8 on the page.
    const QPoint offset = page ? page->mapTo(SSTab1, QPoint(0, 0)) : QPoint();
    w->setGeometry(twipsToPixels(leftTw) - offset.x(), twipsToPixels(topTw) - offset.y(), twipsToPixels(widthTw),
                   twipsToPixels(heightTw));
}

// Places the window and gives it its designed size. The sums close on the design: Apply starts at
// 60 + 11310 - 1095 = 10275, and 10275 + 1095 + 120 is 11490 again, the designed width.
void frmConfig::layoutAtLoad()
{
    const TwipsRect main = m_window.geometryTwips(MainArea::Window);
    const int fbo = m_s.FormBorderOffset;
    // The designed outer width; the frame allowances are what the window system adds.
    const int designWidth = 11490;
    const int tabLeft = 60, tabTop = 60, tabHeight = 5895;
    const int tabWidth = designWidth - 180;
    const int applyTop = tabTop + tabHeight + 120;
    const int applyLeft = tabLeft + tabWidth - kButtonWidth;
    const int cancelLeft = applyLeft - kButtonWidth - 120;
    const int okLeft = cancelLeft - kButtonWidth - 120;
    const int dialogWidth = applyLeft + kButtonWidth + 120;
    const int dialogHeight = applyTop + kButtonHeight + 2 * fbo + 120;

    move(twipsToPixels(main.left + fbo), twipsToPixels(main.top + fbo));
    const int menuHeight = menuBar->sizeHint().height();
    const int outerW = twipsToPixels(dialogWidth);
    const int outerH = twipsToPixels(dialogHeight);
    // The designed size includes the window frame while resize sets the inside, so the frame's
    // share is taken off first.
    const QSize margins = frameGeometry().size() - geometry().size();
    resize(std::max(1, outerW - margins.width()), std::max(1, outerH - margins.height()));
    menuBar->setGeometry(0, 0, width(), menuHeight);
    m_client->setGeometry(0, menuHeight, this->width(), std::max(0, this->height() - menuHeight));
    SSTab1->setGeometry(twipsToPixels(tabLeft), twipsToPixels(tabTop), twipsToPixels(tabWidth), twipsToPixels(tabHeight));
    cmdOK[1]->move(twipsToPixels(applyLeft), twipsToPixels(applyTop));
    cmdCancel->move(twipsToPixels(cancelLeft), twipsToPixels(applyTop));
    cmdOK[0]->move(twipsToPixels(okLeft), twipsToPixels(applyTop));
    // A hidden window gets its resize event only when it is shown, so the inner layout is run by
    // hand. It replaces the positions set above unless the window is too small for it, in which
    // case they remain.
    Form_Resize();
}

void frmConfig::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // A resize may arrive before buildFrame has run. The menu bar is created ahead of m_client, so
    // a set m_client means both exist.
    if (!m_client)
        return;
    const int menuHeight = menuBar->sizeHint().height();
    menuBar->setGeometry(0, 0, width(), menuHeight);
    m_client->setGeometry(0, menuHeight, width(), std::max(0, height() - menuHeight));
    Form_Resize();
}

// Lays the dialog out from the bottom right: the buttons keep their size, the tab control takes
// the rest, and the channel frame and grid follow from that. All sums are in twips and are
// converted only when a widget is placed.
void frmConfig::Form_Resize()
{
    const int innerW = tw(m_client->width());
    const int innerH = tw(m_client->height());
    const int cancelW = tw(cmdCancel->width());
    const int cancelH = tw(cmdCancel->height());
    // With buttons of 1095 by 375 the limits are 3645 and 1500. Below either one the last layout
    // stays as it was.
    if (innerW < 3 * cancelW + 360 || innerH < 4 * cancelH)
        return;
    const int tabLeft = 0, tabTop = 0;
    const int tabWidth = innerW;
    // The 240 is made up of 120 above the buttons and 120 below them.
    const int tabHeight = innerH - cancelH - 240;
    SSTab1->setGeometry(0, 0, twipsToPixels(tabWidth), twipsToPixels(tabHeight));
    const int applyTop = tabTop + tabHeight + 120;
    const int applyLeft = tabLeft + tabWidth - tw(cmdOK[1]->width()) - 120;
    const int cancelLeft = applyLeft - cancelW - 120;
    const int okLeft = cancelLeft - tw(cmdOK[0]->width()) - 120;
    cmdOK[1]->move(twipsToPixels(applyLeft), twipsToPixels(applyTop));
    cmdCancel->move(twipsToPixels(cancelLeft), twipsToPixels(applyTop));
    cmdOK[0]->move(twipsToPixels(okLeft), twipsToPixels(applyTop));

    const int frameLeft = 120, frameTop = 480;
    const int frameWidth = tabWidth - frameLeft - 120;
    const int frameHeight = tabHeight - frameTop - 120;
    placeOnTab(frameIChnl, frameLeft, frameTop, frameWidth, frameHeight);

    const int gridLeft = 120, gridTop = 240;
    int rowsH = 0;
    for (int r = 0; r < gridCHNL->rowCount(); ++r)
        rowsH += tw(gridCHNL->rowHeight(r));
    int colsW = 0;
    for (int c = 0; c < gridCHNL->columnCount(); ++c)
        colsW += tw(gridCHNL->columnWidth(c));
    // The grid takes its natural height while that fits the frame, otherwise what the frame
    // leaves. With 3000 of rows the natural height is 3720: a frame of 5000 gives 3720, a frame of
    // 3600 gives 3600 - 720 = 2880. The width follows the same pattern.
    const int gridHeight = gridTop + rowsH + 480 < frameHeight ? gridTop + rowsH + 480 : frameHeight - gridTop - 480;
    const int gridWidth = gridLeft + colsW + 240 < frameWidth ? gridLeft + colsW + 240 : frameWidth - gridLeft - 240;
    // Close to the minimum window the remainder turns negative: an inner height of 1500 leaves a
    // tab of 885, a frame of 285 and a grid of -435, hence the floor of one pixel.
    gridCHNL->setGeometry(twipsToPixels(gridLeft), twipsToPixels(gridTop), std::max(1, twipsToPixels(gridWidth)),
                          std::max(1, twipsToPixels(gridHeight)));
}
