/*
 * Checks that a wait cursor puts back the pointer it found, and that separate connector objects
 * reach one common sender and receiver. NotConnector hands out the sender and MsgConnector the
 * receiver; a value sent by reference reaches the receiver's callback, which may change it.
 * Because this state is shared between connectors, the tests rely on earlier ones having destroyed
 * theirs: a sender still handed out would make the next request come back empty.
 */
#include "mainwindow_fake.h"
#include "notify.h"
#include "waitcursor.h"

#include <gtest/gtest.h>

namespace {

TEST(WaitCursor, HourglassWhileAliveThenWhatItFound)
{
    MainWindowFake w;
    w.pointer = 5;
    {
        ClsWaitCursor wait(w);
        EXPECT_EQ(w.pointer, kPointerHourglass);
        wait.setCursor(kPointerDefault);
        EXPECT_EQ(wait.cursor(), kPointerDefault); // the current pointer, not the remembered one
        wait.Show();                               // no window: nothing
    }
    EXPECT_EQ(w.pointer, 5);
}

TEST(WaitCursor, NestedObjectsRestoreInReverseOrder)
{
    MainWindowFake w;
    auto outer = std::make_unique<ClsWaitCursor>(w);
    outer->setCursor(kPointerDefault);
    // The inner object remembers the default pointer set just above, not the hourglass, so its end
    // brings back the default.
    auto inner = std::make_unique<ClsWaitCursor>(w);
    EXPECT_EQ(w.pointer, kPointerHourglass);
    inner.reset();
    EXPECT_EQ(w.pointer, kPointerDefault);
    outer.reset();
    EXPECT_EQ(w.pointer, kPointerDefault);
    // In order: outer hourglass, the explicit default, inner hourglass, inner restore, outer
    // restore. The last 0 is written although the pointer is already 0.
    EXPECT_EQ(w.pointerHistory, (std::vector<std::int16_t>{11, 0, 11, 0, 0}));
}

TEST(Notification, NothingWithoutReceiver)
{
    NotConnector nc;
    auto sender = nc.Notifier();
    ASSERT_TRUE(sender);
    std::int16_t v = 7;
    sender->OutChangeNotify(v);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(sender->GetReceiverCount(), 0);
}

TEST(Notification, ListenersShareOneReceiverAndMayChangeTheValue)
{
    NotConnector nc;
    auto sender = nc.Notifier();
    ASSERT_TRUE(sender);
    std::vector<int> heard;
    auto a = std::make_unique<MsgConnector>();
    auto b = std::make_unique<MsgConnector>();
    auto ra = a->MsgReceiver();
    auto rb = b->MsgReceiver();
    EXPECT_EQ(ra, rb);
    EXPECT_EQ(a->MsgReceiver(), ra); // asking again does not count twice
    // The count follows connectors that asked for the receiver, not calls: a asked twice and b
    // once, which makes 2.
    EXPECT_EQ(sender->GetReceiverCount(), 2);
    ra->onNotification([&](std::int16_t &v) {
        heard.push_back(v);
        v = 42;
    });
    std::int16_t v = 3;
    sender->OutChangeNotify(v);
    EXPECT_EQ(heard, std::vector<int>{3});
    EXPECT_EQ(v, 42);

    a.reset();
    EXPECT_EQ(sender->GetReceiverCount(), 1);
    v = 4;
    sender->OutChangeNotify(v);
    // The callback set through the first connector outlives it, because b still holds the shared
    // receiver.
    EXPECT_EQ(heard.size(), 2u);

    b.reset();
    EXPECT_EQ(sender->GetReceiverCount(), 0);
    v = 5;
    sender->OutChangeNotify(v);
    EXPECT_EQ(heard.size(), 2u);

    // The next listener gets a fresh receiver.
    MsgConnector c;
    EXPECT_NE(c.MsgReceiver(), ra);
    EXPECT_EQ(sender->GetReceiverCount(), 1);
}

TEST(Notification, ConnectorThatNeverAskedDoesNotDropTheReceiver)
{
    MsgConnector a;
    // Only a connector that asked may lower the count when it goes; the idle one below must leave
    // it at 1.
    auto r = a.MsgReceiver();
    { MsgConnector idle; }
    NotConnector nc;
    auto sender = nc.Notifier();
    ASSERT_TRUE(sender);
    EXPECT_EQ(sender->GetReceiverCount(), 1);
    int calls = 0;
    r->onNotification([&](std::int16_t &) { ++calls; });
    std::int16_t v = 1;
    sender->OutChangeNotify(v);
    EXPECT_EQ(calls, 1);
}

TEST(Notification, OnlyTheFirstSenderRequestGetsTheSender)
{
    auto first = std::make_unique<NotConnector>();
    NotConnector second;
    auto s1 = first->Notifier();
    EXPECT_TRUE(s1);
    EXPECT_FALSE(second.Notifier());
    EXPECT_FALSE(first->Notifier());
    first.reset(); // one connector still alive: the sender stays
    EXPECT_FALSE(second.Notifier());
}

TEST(Notification, SenderFreedWhenLastConnectorGoes)
{
    {
        NotConnector a;
        EXPECT_TRUE(a.Notifier());
    }
    // With no connector left after the block the sender was released, so a new connector can
    // obtain it again.
    NotConnector b;
    EXPECT_TRUE(b.Notifier());
}

} // namespace
