// The serial-number increment: which run of digits, leading zeros, long runs.
#include "serialno.h"

#include <gtest/gtest.h>

TEST(IncrementSerialNo, AdvancesTheTrailingRunOfDigits)
{
    struct Case {
        const char *serial;
        int step;
        const char *expected;
    };
    const Case cases[] = {
        {"AB0099", 1, "AB100"},
        {"12", 1, "13"},
        {"A-7", 1, "A-8"},       // the minus is a character before the run, not a sign
        {"0099", 1, "100"},
        {"9", 1, "10"},
        {"A000", 1, "A1"},       // leading zeros are dropped even when nothing carries
        {"0", 1, "1"},
        {"X7Y12", 1, "X7Y13"},   // only the last run
        {"A 12", 1, "A 13"},
        {"SN2147483647", 1, "SN2147483648"}, // past 32 bits
        {"99999999999999999999999999", 1, "100000000000000000000000000"},
        {"Z0000000000000000000000001", 1, "Z2"},
        {"A10", 5, "A15"},
        {"A99", 32767, "A32866"},
        {"A10", -1, "A9"},
        {"A0", -1, "A-1"},
        {"A5", -32768, "A-32763"},
        // unchanged
        {"", 1, ""},
        {"X", 1, "X"},
        {"A12 ", 1, "A12 "},     // a trailing blank ends with a non-digit
        {"12A", 1, "12A"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IncrementSerialNo(QString::fromLatin1(c.serial), c.step), QString::fromLatin1(c.expected))
            << c.serial << " + " << c.step;
}

TEST(IncrementSerialNo, OnlyAsciiDigitsFormTheRun)
{
    // Arabic-Indic digit five and a full-width seven are characters, not digits here.
    EXPECT_EQ(IncrementSerialNo(QString::fromUtf8("A\u0665")), QString::fromUtf8("A\u0665"));
    EXPECT_EQ(IncrementSerialNo(QString::fromUtf8("\u00e9\uff17")), QString::fromUtf8("\u00e9\uff17"));
    EXPECT_EQ(IncrementSerialNo(QString::fromUtf8("\u00e9\u20ac09")), QString::fromUtf8("\u00e9\u20ac10"));
}
