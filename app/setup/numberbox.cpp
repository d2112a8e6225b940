/*
 * Checks the text on each real loss of focus and pulls the focus back when the check refuses.
 * Enter only moves the focus, so it reaches checkNow by way of focusOutEvent.
 */
#include "numberbox.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>

NumberBox::NumberBox(QWidget *parent) : QLineEdit(parent) {}

bool NumberBox::focusBorrowed(Qt::FocusReason reason, const QWidget *self, const QWidget *next)
{
    return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason ||
           reason == Qt::MenuBarFocusReason || (next && self && next->window() != self->window());
}

bool NumberBox::checkNow()
{
    // If the check itself moves the focus, this can be entered again; the nested call then repeats
    // the last verdict instead of asking twice. A box without a check refuses nothing.
    if (!m_check || m_checking)
        return !m_refused;
    m_checking = true;
    const bool ok = m_check(text());
    m_checking = false;
    m_refused = !ok;
    if (!ok) {
        setFocus(Qt::OtherFocusReason);
        selectAll();
        emit textRefused();
    }
    return ok;
}

void NumberBox::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    if (!isVisible() || focusBorrowed(event->reason(), this, QApplication::focusWidget()))
        return;
    checkNow();
}

void NumberBox::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        // As Tab: the focus moves on and the check runs; no button is pressed.
        event->accept();
        focusNextChild();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
