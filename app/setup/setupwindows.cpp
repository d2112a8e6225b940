/*
 * Opens the program's setup windows on request and keeps track of which are open. Modal dialogs
 * live on the stack and are noted in m_loaded while exec() runs, whereas modeless ones are heap
 * objects that delete themselves on close and are followed through QPointers. Windows that need
 * the main window are skipped with 0 until setMainWindow has supplied one, which also rebuilds the
 * report writer. When the user level changes to anything but 3, the modeless editors are closed
 * without storing.
 */
#include "setupwindows.h"

#include "appstate.h"
#include "datareports.h"
#include "frmabout.h"
#include "frmconfig.h"
#include "frmlimit.h"
#include "frmlimittool.h"
#include "mainwindow_iface.h"
#include "programfolder.h"
#include "errors.h"

#include <QTimer>

namespace
{
// Stands in while there is no main window, so m_reports is never null and a report asked for too
// early gets an error.
class NoWindowReports : public ReportWriterIface
{
  public:
    int GenerateReport(std::int16_t, std::int16_t) override { return ErrNo::ObjectNotSet; }
};
} // namespace

SetupWindows::SetupWindows(AppState &state)
    : m_state(state), m_ownPicture(std::make_unique<::frmMTG>(state)), m_picture(m_ownPicture.get()),
      m_reports(std::make_unique<NoWindowReports>())
{
}

SetupWindows::SetupWindows(AppState &state, PictureWindowIface &picture)
    : m_state(state), m_picture(&picture), m_reports(std::make_unique<NoWindowReports>())
{
}

SetupWindows::SetupWindows(AppState &state, ReportWriterIface &reports) : SetupWindows(state)
{
    // Kept apart from m_reports, which makeReportWriter goes on replacing.
    m_givenReports = &reports;
}

SetupWindows::SetupWindows(AppState &state, PictureWindowIface &picture, ReportWriterIface &reports)
    : SetupWindows(state, picture)
{
    m_givenReports = &reports;
}

// DataReports is built on the main window and the launcher, so this must run again whenever either
// changes; the earlier writer is destroyed here.
void SetupWindows::makeReportWriter()
{
    if (m_window)
        m_reports = std::make_unique<DataReports>(m_state, *m_window, launcher());
    else
        m_reports = std::make_unique<NoWindowReports>();
}

void SetupWindows::setLauncher(DocumentLauncher *launcher)
{
    m_launcher = launcher;
    makeReportWriter();
}

// Deleting directly sends no close event, and a QPointer whose window is already gone yields null,
// which delete ignores.
SetupWindows::~SetupWindows()
{
    // The editors never outlive the program's windows: they go storing nothing.
    delete m_limit.data();
    delete m_limitTool.data();
    delete m_displayPrefs.data();
    delete m_listView.data();
    delete m_cursors.data();
    delete m_masterTool.data();
    delete m_report.data();
}

void SetupWindows::setMainWindow(MainWindowIface *window)
{
    m_window = window;
    if (m_ownPicture)
        m_ownPicture->setMainWindow(window);
    makeReportWriter();
}

// Returns 0 when the window was shown, was already open or could not be shown for want of a main
// window; an error comes only from showReport.
int SetupWindows::show(SetupWindow window, bool /*modal*/)
{
    switch (window) {
    case SetupWindow::frmConfig:
        return showConfig();
    case SetupWindow::frmLimit:
        return showLimit();
    case SetupWindow::frmLimitTool:
        return showLimitTool();
    case SetupWindow::frmAbout:
        return showAbout();
    case SetupWindow::frmDisplayPrefs:
        // Modeless and without owner.
        return showModeless(m_displayPrefs, [this] { return new frmDisplayPrefs(m_state, *m_window); });
    case SetupWindow::frmListView:
        return showModeless(m_listView,
                            [this] { return new frmListView(m_state, *m_window, m_window->ownerWindow()); });
    case SetupWindow::frmCursors:
        return showModeless(m_cursors, [this] { return new frmCursors(m_state, *m_window, m_window->ownerWindow()); });
    case SetupWindow::frmMasterTool:
        return showMasterTool();
    case SetupWindow::frmMTG:
        m_picture->show();
        return 0;
    case SetupWindow::frmReport:
        return showReport();
    default:
        // Not built yet: nothing is shown.
        return 0;
    }
}

// A modeless window closed with WA_DeleteOnClose lives on until its deferred deletion, so
// visibility decides and not the pointer. The report window counts from its creation, so it is
// loaded during Form_Load as well.
bool SetupWindows::isLoaded(SetupWindow window) const
{
    if (window == SetupWindow::frmMTG)
        return m_picture->isLoaded();
    if (window == SetupWindow::frmLimit)
        return m_limit && m_limit->isVisible();
    if (window == SetupWindow::frmLimitTool)
        return m_limitTool && m_limitTool->isVisible();
    if (window == SetupWindow::frmDisplayPrefs)
        return m_displayPrefs && m_displayPrefs->isVisible();
    if (window == SetupWindow::frmListView)
        return m_listView && m_listView->isVisible();
    if (window == SetupWindow::frmCursors)
        return m_cursors && m_cursors->isVisible();
    if (window == SetupWindow::frmMasterTool)
        return m_masterTool && m_masterTool->isVisible();
    if (window == SetupWindow::frmReport)
        return !m_report.isNull();
    return m_loaded.count(window) != 0;
}

int SetupWindows::showConfig()
{
    // exec() runs an event loop, so a second request can arrive while the dialog is open; the
    // entry in m_loaded turns it away.
    if (!m_window || m_loaded.count(SetupWindow::frmConfig))
        return 0;
    frmConfig::Options options;
    options.programFolder = m_programFolder.isEmpty() ? programFolder() : m_programFolder;
    frmConfig dialog(m_state, *m_window, std::move(options), m_window->ownerWindow());
    m_loaded.insert(SetupWindow::frmConfig);
    // Fires inside exec(), once its event loop runs; with the dialog as context the call is
    // dropped if the dialog is gone.
    if (m_onModalShown)
        QTimer::singleShot(0, &dialog, [this, &dialog] { m_onModalShown(SetupWindow::frmConfig, &dialog); });
    dialog.exec();
    m_loaded.erase(SetupWindow::frmConfig);
    return 0;
}

int SetupWindows::showAbout()
{
    if (m_loaded.count(SetupWindow::frmAbout))
        return 0;
    frmAbout dialog(m_window ? m_window->ownerWindow() : nullptr);
    m_loaded.insert(SetupWindow::frmAbout);
    if (m_onModalShown)
        QTimer::singleShot(0, &dialog, [this, &dialog] { m_onModalShown(SetupWindow::frmAbout, &dialog); });
    dialog.exec();
    m_loaded.erase(SetupWindow::frmAbout);
    return 0;
}

template <class W, class Make> int SetupWindows::showModeless(QPointer<W> &slot, Make make)
{
    // Must come before make(), since the lambdas passed in dereference m_window.
    if (!m_window)
        return 0;
    if (slot && slot->isVisible()) {
        slot->raise();
        slot->activateWindow();
        return 0;
    }
    // A window still held here is not visible, such as one closed and awaiting deletion; it goes
    // now, so slot follows one window at a time.
    delete slot.data();
    slot = make();
    slot->setAttribute(Qt::WA_DeleteOnClose);
    slot->show();
    slot->activateWindow();
    return 0;
}

int SetupWindows::showLimit()
{
    if (!m_window)
        return 0;
    if (m_limit && m_limit->isVisible()) {
        // Open already: raised and activated, its copies kept.
        m_limit->raise();
        m_limit->activateWindow();
        return 0;
    }
    delete m_limit.data();
    m_limit = new frmLimit(m_state, *m_window);
    m_limit->setAttribute(Qt::WA_DeleteOnClose);
    m_limit->show();
    m_limit->activateWindow();
    return 0;
}

namespace {

// A tool window owned by the main window that edits the current selection: made and
// shown when closed; when open, reloaded for the new selection, since showing an open
// window activates nothing.
template <typename Tool> void showTool(AppState &state, MainWindowIface &window, QPointer<Tool> &tool)
{
    if (tool && tool->isVisible()) {
        tool->Form_Activate();
        tool->raise();
        tool->activateWindow();
        return;
    }
    delete tool.data();
    tool = new Tool(state, window, window.ownerWindow());
    tool->setAttribute(Qt::WA_DeleteOnClose);
    // Called before show(), so the window first appears with the current selection loaded.
    tool->Form_Activate();
    tool->show();
    tool->activateWindow();
}

} // namespace

int SetupWindows::showLimitTool()
{
    if (m_window)
        showTool(m_state, *m_window, m_limitTool);
    return 0;
}

int SetupWindows::showMasterTool()
{
    if (m_window)
        showTool(m_state, *m_window, m_masterTool);
    return 0;
}

int SetupWindows::showReport()
{
    if (!m_window)
        return 0;
    if (m_report) {
        // Open already: brought to the front with its range.
        m_report->raise();
        m_report->activateWindow();
        return 0;
    }
    auto *w = new frmReport(m_state, *m_window, launcher());
    w->setAttribute(Qt::WA_DeleteOnClose);
    // Set before Form_Load, so that isLoaded() answers true and a nested request finds this window
    // instead of making a second.
    m_report = w;
    // Loaded from its creation until it closes (deleted later, after its handlers).
    QObject::connect(w, &frmReport::closed, w, [this, w] {
        // The check keeps a late signal of an earlier window from clearing the pointer to its
        // successor.
        if (m_report == w)
            m_report.clear();
    });
    if (!w->Form_Load()) {
        m_report.clear();
        delete w;
        return ErrNo::ObjectUnloaded;
    }
    w->show();
    w->activateWindow();
    return 0;
}

void SetupWindows::userLevelChanged(std::int16_t level)
{
    // Level 3 keeps the editors open. At other levels they close without storing, while the list
    // view, cursors and report windows stay.
    if (level == 3)
        return;
    if (m_limit)
        m_limit->closeWithoutStoring();
    if (m_limitTool)
        m_limitTool->closeWithoutStoring();
    if (m_displayPrefs)
        m_displayPrefs->closeWithoutStoring();
    if (m_masterTool)
        m_masterTool->closeWithoutStoring();
}
