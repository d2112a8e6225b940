#include "setupwindows.h"

#include "appstate.h"
#include "mainwindow_iface.h"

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
    return 0;
}
