// Paths that the Windows-1252 records can or cannot hold.
#include "messages_fake.h"
#include "storablepath.h"

#include <gtest/gtest.h>

TEST(StorablePath, TakesWhatTheCodePageHoldsWithinTheLimit)
{
    // A limit of 0 switches the length check off, so 5000 characters pass, while a limit of 256
    // takes 256 and refuses 257. U+0081 is storable because byte 0x81 has no character and maps to
    // the same code both ways; byte 0x80 is the euro sign, so U+0080 has nowhere to go.
    const struct {
        const char *name;
        QString path;
        qsizetype limit;
        bool storable;
    } cases[] = {
        {"plain", QStringLiteral("/p/job.ndt"), 256, true},
        {"accents and euro", QString::fromUtf8("/p/pi\u00E8ce \u20AC.ndt"), 0, true},
        {"a question mark is a character of its own", QStringLiteral("/p/a?.ndt"), 0, true},
        {"undefined bytes round-trip", QString(QChar(0x81)) + QStringLiteral(".ndt"), 0, true},
        {"no byte", QString::fromUtf8("/p/\u4E2D.ndt"), 0, false},
        {"U+0080 has no byte", QStringLiteral("/p/") + QChar(0x80), 0, false},
        {"beyond the basic plane", QString::fromUtf8("/p/\U0001F600.ndt"), 0, false},
        {"a stray surrogate half", QStringLiteral("/p/") + QChar(0xD800), 0, false},
        {"exactly the limit", QString(256, QLatin1Char('a')), 256, true},
        {"one past the limit", QString(257, QLatin1Char('a')), 256, false},
        {"no limit", QString(5000, QLatin1Char('a')), 0, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isStorablePath(c.path, c.limit), c.storable) << c.name;
}

TEST(StorablePath, TheRefusalNamesThePathAndTheRule)
{
    FakeMessageService msgs;
    // Routes messages to the fake while in scope, so each refusal can be read back from its list
    // of calls.
    ScopedMessageService scope(msgs);
    const QString path = QString::fromUtf8("/p/\u4E2D.ndt");
    // A storable path must pass silently; a message here would also shift the indexes used below.
    EXPECT_TRUE(checkStorablePath(QStringLiteral("/p/a.ndt"), 256));
    EXPECT_TRUE(msgs.calls.isEmpty());
    EXPECT_FALSE(checkStorablePath(path, 256));
    // Without a limit argument the message leaves out the part about the length.
    EXPECT_FALSE(checkStorablePath(path));
    // Stops the test before calls[0] and calls[1] are read from a shorter list.
    ASSERT_EQ(msgs.calls.size(), 2);
    EXPECT_EQ(msgs.calls[0].text, QStringLiteral("The path cannot be stored:\r\n") + path +
                                      QStringLiteral("\r\n(at most 256 characters, Windows-1252 characters only)"));
    EXPECT_EQ(msgs.calls[1].text,
              QStringLiteral("The path cannot be stored:\r\n") + path + QStringLiteral("\r\n(Windows-1252 characters only)"));
    EXPECT_EQ(msgs.calls[0].icon, MessageService::Icon::Exclamation);
    EXPECT_EQ(msgs.calls[0].buttons, MessageService::Buttons::Ok);
    EXPECT_EQ(msgs.calls[0].title, QStringLiteral("Orvo-NDT"));
}
