#pragma once
// The setup windows' number box: a line edit whose text is checked whenever it loses the
// focus (a focus only borrowed by another window, a pop-up, a message box or the menu bar
// does not count). A refused text stays in the box, the focus comes back to it with the
// whole text selected, and the window's working value keeps its value. Enter moves the
// focus on as Tab does and presses no button.
#include <QLineEdit>

#include <functional>

class NumberBox : public QLineEdit
{
    Q_OBJECT
public:
    // Takes the box's text into the working value and returns true, or shows the refusal
    // and returns false.
    using Check = std::function<bool(const QString &text)>;

    explicit NumberBox(QWidget *parent = nullptr);

    void setCheck(Check check) { m_check = std::move(check); }

    // Runs the check now, as a loss of focus does; on a refusal the focus returns to the box
    // with its text selected. Returns whether the text was taken.
    bool checkNow();

    // Whether the last check refused its text (cleared by the next accepted check).
    bool refused() const { return m_refused; }

    // Whether a focus change of this kind (to `next`) only borrows the focus.
    static bool focusBorrowed(Qt::FocusReason reason, const QWidget *self, const QWidget *next);

signals:
    // A check refused its text.
    void textRefused();

protected:
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    Check m_check;
    bool m_checking = false;
    bool m_refused = false;
};
