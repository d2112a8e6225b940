#include "setupwindows.h"

#include "appstate.h"
#include "frmconfig.h"
#include "mainwindow_iface.h"
#include "programfolder.h"

#include <QTimer>

SetupWindows::SetupWindows(AppState &state, PictureWindowIface &picture, ReportWriterIface &reports)
    : m_state(state), m_picture(picture), m_reports(reports)
{
}

SetupWindows::~SetupWindows() = default;

int SetupWindows::show(SetupWindow window, bool /*modal*/)
{
    switch (window) {
    case SetupWindow::frmConfig:
        return showConfig();
    default:
        // Not built yet: nothing is shown.
        return 0;
    }
}

bool SetupWindows::isLoaded(SetupWindow window) const
{
    if (window == SetupWindow::frmMTG)
        return m_picture.isLoaded();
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
