#pragma once
// The hourglass pointer for as long as the object lives, optionally with the mouse captured
// for a window. Nested objects restore in reverse order, each to what it found.
#include "mainwindow_iface.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>

class ClsWaitCursor
{
public:
    // Remembers the window's current pointer and shows the hourglass.
    explicit ClsWaitCursor(MainWindowIface &window);
    // Restores the remembered pointer and releases a capture it made.
    ~ClsWaitCursor();
    ClsWaitCursor(const ClsWaitCursor &) = delete;
    ClsWaitCursor &operator=(const ClsWaitCursor &) = delete;

    // Sets the pointer (kPointerDefault, kPointerHourglass, ...).
    void setCursor(std::int16_t code);
    // The pointer as it is now (not the remembered one).
    std::int16_t cursor() const;

    // Captures the mouse for `window` when it still exists and is shown; without a window,
    // or when it is gone, nothing happens.
    void Show(QPointer<QWidget> window = {});

private:
    MainWindowIface &m_window;
    std::int16_t m_saved;
    bool m_captured = false;
    QPointer<QWidget> m_capturedWidget;
};
