// The number box: checked at every real loss of focus, refusals keep the working value.
#include "numberbox.h"

#include "format.h"
#include "messages_fake.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFocusEvent>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace {

// Puts the box in a dialog with a second field to move to and a default button that counts its
// presses. The button is the default on purpose, so an Enter that slips past the box would show up
// in presses.
class NumberBoxTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        scope = std::make_unique<ScopedMessageService>(msgs);
        dialog = std::make_unique<QDialog>();
        box = new NumberBox(dialog.get());
        box->setGeometry(10, 10, 80, 22);
        next = new QLineEdit(dialog.get());
        next->setGeometry(10, 40, 80, 22);
        button = new QPushButton(QStringLiteral("&OK"), dialog.get());
        button->setGeometry(10, 80, 80, 30);
        button->setDefault(true);
        QObject::connect(button, &QPushButton::clicked, [this] { ++presses; });
        // The check both judges and stores: 49.5 is taken into value, while 50.4 shows the message
        // and leaves value as it was.
        box->setCheck([this](const QString &text) {
            const double v = ReadNumberValue(text);
            if (v < 1 || v > 50) {
                showMessage(QStringLiteral("Invalid Number of Averages\n1 < Averages < 50"));
                return false;
            }
            value = v;
            return true;
        });
        box->setText(QStringLiteral("4"));
        dialog->show();
        dialog->activateWindow();
        // Focus events reach the widgets only in an active window, so the box gets the focus after
        // this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
        box->setFocus();
    }

    // Declared before scope, and so destroyed after it, since scope refers to it.
    FakeMessageService msgs;
    std::unique_ptr<ScopedMessageService> scope;
    std::unique_ptr<QDialog> dialog;
    // The dialog owns the three widgets as their parent.
    NumberBox *box = nullptr;
    QLineEdit *next = nullptr;
    QPushButton *button = nullptr;
    double value = 4;
    int presses = 0;
};

TEST_F(NumberBoxTest, ARefusalShowsItsMessageKeepsTheValueAndReselects)
{
    box->selectAll();
    QTest::keyClicks(box, QStringLiteral("50.4"));
    // The refusal, the returned focus and the new selection are all expected as soon as setFocus
    // returns, without running the event loop.
    next->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(msgs.calls.size(), 1);
    EXPECT_EQ(msgs.calls[0].text, QStringLiteral("Invalid Number of Averages\n1 < Averages < 50"));
    EXPECT_EQ(msgs.calls[0].buttons, MessageService::Buttons::Ok);
    EXPECT_EQ(msgs.calls[0].icon, MessageService::Icon::None);
    EXPECT_EQ(value, 4);
    EXPECT_EQ(box->text(), QStringLiteral("50.4"));
    EXPECT_TRUE(box->hasFocus());
    EXPECT_EQ(box->selectedText(), QStringLiteral("50.4"));
    EXPECT_TRUE(box->refused());

    box->selectAll();
    QTest::keyClicks(box, QStringLiteral("49.5"));
    next->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(value, 49.5);
    EXPECT_TRUE(next->hasFocus());
    EXPECT_FALSE(box->refused());
    // Still the one message from the refusal above; the accepted value added none.
    EXPECT_EQ(msgs.calls.size(), 1);
}

TEST_F(NumberBoxTest, EnterMovesOnAsTabAndPressesNoButton)
{
    box->selectAll();
    QTest::keyClicks(box, QStringLiteral("7"));
    // Return here and Enter below are separate key codes in Qt, so both are tried.
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(presses, 0);
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(next->hasFocus());

    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, QStringLiteral("0"));
    QTest::keyClick(box, Qt::Key_Enter);
    EXPECT_EQ(presses, 0);
    EXPECT_TRUE(box->hasFocus()) << "a refused Enter stays in the box";
    EXPECT_EQ(value, 7);
}

TEST_F(NumberBoxTest, BorrowedFocusChecksNothing)
{
    box->selectAll();
    QTest::keyClicks(box, QStringLiteral("99"));
    for (Qt::FocusReason r : {Qt::ActiveWindowFocusReason, Qt::PopupFocusReason, Qt::MenuBarFocusReason}) {
        // The events are made by hand and the focus never really moves. 99 would be refused if it
        // were checked, so the lack of a message proves the check did not run.
        QFocusEvent out(QEvent::FocusOut, r);
        QApplication::sendEvent(box, &out);
    }
    EXPECT_TRUE(msgs.calls.isEmpty());
    EXPECT_EQ(value, 4);
}

} // namespace
