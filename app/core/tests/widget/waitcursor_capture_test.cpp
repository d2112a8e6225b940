/*
 * Checks that a wait cursor shown on a visible window makes it Qt's mouse grabber until the cursor
 * object leaves its scope, with the fake's pointer then at its default, and that a deleted or
 * hidden window is not captured.
 */
#include "mainwindow_fake.h"
#include "waitcursor.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

namespace {

TEST(WaitCursorCapture, CapturesAShownWindowUntilReleased)
{
    MainWindowFake w;
    QWidget window;
    window.resize(100, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    {
        ClsWaitCursor wait(w);
        wait.Show(&window);
        EXPECT_EQ(QWidget::mouseGrabber(), &window);
    }
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_EQ(w.pointer, kPointerDefault);
}

TEST(WaitCursorCapture, GoneWindowCapturesNothing)
{
    MainWindowFake w;
    // QPointer becomes null when its widget is deleted, so Show is given null and not a dangling
    // pointer.
    QPointer<QWidget> gone = new QWidget;
    delete gone.data();
    {
        ClsWaitCursor wait(w);
        wait.Show(gone);
        EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
        QWidget hidden;
        wait.Show(&hidden); // never shown: no capture either
        EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    }
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

} // namespace
