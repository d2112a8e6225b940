// The Qt message service shows texts as plain text, whatever they contain.
#include "messages.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

TEST(QtMessageService, ShowsPlainTextWithTheGivenTitleAndReturnsTheButtonPressed)
{
    const QString text = "<b>SN &lt;42&gt;</b>\n  second line";
    QString seenText, seenTitle;
    Qt::TextFormat seenFormat = Qt::AutoText;
    bool found = false;
    // Queued before showMessage because that call returns only once the box is answered; the
    // lambda runs in the box's own event loop, so the locals it captures by reference are still
    // alive.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        found = true;
        seenText = box->text();
        seenTitle = box->windowTitle();
        // The text getter hands back the stored string under any format, so the format is what
        // proves that the tags are not interpreted.
        seenFormat = box->textFormat();
        box->button(QMessageBox::No)->click();
    });
    auto answer = showMessage(text, MessageService::Icon::Question, MessageService::Buttons::YesNo);
    // Checked first, since without a box the seen values are only their initial ones.
    ASSERT_TRUE(found);
    EXPECT_EQ(seenFormat, Qt::PlainText);
    EXPECT_EQ(seenText, text);
    EXPECT_EQ(seenTitle, "Orvo-NDT");
    EXPECT_EQ(answer, MessageService::Answer::No);
}
