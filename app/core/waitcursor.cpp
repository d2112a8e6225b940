/*
 * Shows the hourglass on construction, puts back the saved pointer on destruction and then
 * releases a mouse grab that Show took.
 */
#include "waitcursor.h"

ClsWaitCursor::ClsWaitCursor(MainWindowIface &window) : m_window(window), m_saved(window.mousePointer())
{
    m_window.setMousePointer(kPointerHourglass);
}

ClsWaitCursor::~ClsWaitCursor()
{
    m_window.setMousePointer(m_saved);
    // The QPointer is null if the widget was destroyed meanwhile.
    if (m_captured && m_capturedWidget)
        m_capturedWidget->releaseMouse();
}

void ClsWaitCursor::setCursor(std::int16_t code)
{
    m_window.setMousePointer(code);
}

std::int16_t ClsWaitCursor::cursor() const
{
    return m_window.mousePointer();
}

void ClsWaitCursor::Show(QPointer<QWidget> window)
{
    if (!window || !window->isVisible())
        return;
    window->grabMouse();
    m_capturedWidget = window;
    m_captured = true;
}
