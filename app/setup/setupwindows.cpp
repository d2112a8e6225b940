#include "setupwindows.h"

#include "appstate.h"
#include "frmconfig.h"
#include "frmlimit.h"
#include "frmlimittool.h"
#include "mainwindow_iface.h"
#include "programfolder.h"
#include "errors.h"

#include <QTimer>

SetupWindows::SetupWindows(AppState &state, ReportWriterIface &reports)
    : m_state(state), m_ownPicture(std::make_unique<::frmMTG>(state)), m_picture(m_ownPicture.get()),
      m_reports(reports)
{
}

SetupWindows::SetupWindows(AppState &state, PictureWindowIface &picture, ReportWriterIface &reports)
    : m_state(state), m_picture(&picture), m_reports(reports)
{
}

SetupWindows::~SetupWindows()
{
    // The editors never outlive the program's windows: they go storing nothing.
    delete m_limit.data();
    delete m_limitTool.data();
    delete m_masterTool.data();
    delete m_report.data();
}

void SetupWindows::setMainWindow(MainWindowIface *window)
{
    m_window = window;
    if (m_ownPicture)
        m_ownPicture->setMainWindow(window);
}

int SetupWindows::show(SetupWindow window, bool /*modal*/)
{
    switch (window) {
    case SetupWindow::frmConfig:
        return showConfig();
    case SetupWindow::frmLimit:
        return showLimit();
    case SetupWindow::frmLimitTool:
        return showLimitTool();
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

bool SetupWindows::isLoaded(SetupWindow window) const
{
    if (window == SetupWindow::frmMTG)
        return m_picture->isLoaded();
    if (window == SetupWindow::frmLimit)
        return m_limit && m_limit->isVisible();
    if (window == SetupWindow::frmLimitTool)
        return m_limitTool && m_limitTool->isVisible();
    if (window == SetupWindow::frmMasterTool)
        return m_masterTool && m_masterTool->isVisible();
    if (window == SetupWindow::frmReport)
        return !m_report.isNull();
    return m_loaded.count(window) != 0;
}

int SetupWindows::showConfig()
{
    if (!m_window || m_loaded.count(SetupWindow::frmConfig))
        return 0;
    frmConfig::Options options;
    options.programFolder = m_programFolder.isEmpty() ? programFolder() : m_programFolder;
    options.automationTab = m_automationTab;
    frmConfig dialog(m_state, *m_window, std::move(options), m_window->ownerWindow());
    m_loaded.insert(SetupWindow::frmConfig);
    if (m_onModalShown)
        QTimer::singleShot(0, &dialog, [this, &dialog] { m_onModalShown(SetupWindow::frmConfig, &dialog); });
    dialog.exec();
    m_loaded.erase(SetupWindow::frmConfig);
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

int SetupWindows::showLimitTool()
{
    if (!m_window)
        return 0;
    if (m_limitTool && m_limitTool->isVisible()) {
        // Showing an open window does not activate it: reload for the new selection.
        m_limitTool->Form_Activate();
        m_limitTool->raise();
        m_limitTool->activateWindow();
        return 0;
    }
    delete m_limitTool.data();
    m_limitTool = new frmLimitTool(m_state, *m_window, m_window->ownerWindow());
    m_limitTool->setAttribute(Qt::WA_DeleteOnClose);
    m_limitTool->Form_Activate();
    m_limitTool->show();
    m_limitTool->activateWindow();
    return 0;
}

int SetupWindows::showMasterTool()
{
    if (!m_window)
        return 0;
    if (m_masterTool && m_masterTool->isVisible()) {
        // Showing an open window activates nothing: it follows the new slot here.
        m_masterTool->Form_Activate();
        m_masterTool->raise();
        m_masterTool->activateWindow();
        return 0;
    }
    delete m_masterTool.data();
    m_masterTool = new frmMasterTool(m_state, *m_window, m_window->ownerWindow());
    m_masterTool->Form_Activate();
    m_masterTool->show();
    m_masterTool->activateWindow();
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
    m_report = w;
    // Loaded from its creation until it closes (deleted later, after its handlers).
    QObject::connect(w, &frmReport::closed, w, [this, w] {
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
    if (level == 3)
        return;
    if (m_limit)
        m_limit->closeWithoutStoring();
    if (m_limitTool)
        m_limitTool->closeWithoutStoring();
    if (m_masterTool)
        m_masterTool->closeWithoutStoring();
}
