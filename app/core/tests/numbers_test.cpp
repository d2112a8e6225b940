// Reading the numbers operators type, whole-number conversion and number patterns.
#include "format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// One text and the three answers ReadNumber gives for it. A number too large for a double still
// counts as a number: isNumber and tooLarge are both true and the value is 0.
struct ReadCase {
    const char *name;
    const char *text;
    double value;
    bool isNumber;
    bool tooLarge;
};

// Named by their own name field, also where a value is printed.
void PrintTo(const ReadCase &c, std::ostream *os)
{
    *os << c.name;
}

// Carries the table rows into the test. PrintTo has to stay in the namespace of the row type,
// since GoogleTest finds it by argument lookup and would otherwise print raw bytes.
class ReadNumberCases : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadNumberCases, ReadsTheNumberAtTheStart)
{
    const ReadCase &c = GetParam();
    const NumberText r = ReadNumber(QString::fromUtf8(c.text));
    // Compared exactly, with no tolerance: the text must give the same double as the literal in
    // the table.
    EXPECT_EQ(r.value, c.value) << c.text;
    EXPECT_EQ(r.isNumber, c.isNumber) << c.text;
    EXPECT_EQ(r.tooLarge, c.tooLarge) << c.text;
}

// Reading takes the longest number at the start and ignores the rest. In " -2.5e1xyz" the blank is
// skipped, -2.5 x 10 gives -25 and the x ends it. An exponent without digits is not taken, so "1e"
// is 1, and "0x10" stops at the x with 0. Only blanks may come first, not a tab. Overflow is
// reported while underflow is quietly 0. The row names become test names, so they must be unique
// and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadNumberCases,
    ::testing::Values(ReadCase{"BlanksSignExponentThenJunk", " -2.5e1xyz", -25, true, false},
                      ReadCase{"DigitsThenLetters", "12abc", 12, true, false},
                      ReadCase{"PointFirst", ".5", 0.5, true, false},
                      ReadCase{"CommaIsNoPoint", "1,5", 1, true, false},
                      ReadCase{"ExponentWithoutDigits", "1e", 1, true, false},
                      ReadCase{"ExponentSignWithoutDigits", "2E+x", 2, true, false},
                      ReadCase{"PlusSign", "+7.25", 7.25, true, false},
                      ReadCase{"SecondPointStops", "1.2.3", 1.2, true, false},
                      ReadCase{"TrailingPoint", "100.", 100, true, false},
                      ReadCase{"Infinity", "inf", 0, false, false},
                      ReadCase{"NotANumber", "nan", 0, false, false},
                      ReadCase{"Hexadecimal", "0x10", 0, true, false},
                      ReadCase{"Empty", "", 0, false, false},
                      ReadCase{"OnlyBlanks", "   ", 0, false, false},
                      ReadCase{"LoneSign", "-", 0, false, false},
                      ReadCase{"LonePoint", ".", 0, false, false},
                      ReadCase{"TabIsNoBlank", "\t5", 0, false, false},
                      ReadCase{"TooLarge", "1e999", 0, true, true},
                      ReadCase{"TooLargeNegative", "-12e400", 0, true, true},
                      ReadCase{"TooSmallIsZero", "1e-999", 0, true, false},
                      ReadCase{"ManyZerosThenSmall", "0.0001e-400", 0, true, false}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

// A value of 0 alone does not show whether the operator typed it. Callers that must know have to
// look at isNumber, because ReadNumberValue gives 0 for "abc" as well.
TEST(ReadNumber, NoNumberReadsAsZeroButIsToldApart)
{
    EXPECT_FALSE(ReadNumber(QStringLiteral("abc")).isNumber);
    EXPECT_TRUE(ReadNumber(QStringLiteral("0")).isNumber);
    EXPECT_EQ(ReadNumberValue(QStringLiteral("abc")), 0);
    EXPECT_EQ(ReadNumberValue(QStringLiteral("0.25")), 0.25);
}

// One value converted to both widths. Where a fits flag is false, the number beside it is only a
// filler and is not compared.
struct RoundCase {
    const char *name;
    double value;
    bool fits16;
    std::int16_t v16;
    bool fits32;
    std::int32_t v32;
};

// Named by their own name field, also where a value is printed.
void PrintTo(const RoundCase &c, std::ostream *os)
{
    *os << c.name;
}

class HalfEvenCases : public ::testing::TestWithParam<RoundCase> {};

TEST_P(HalfEvenCases, RoundsHalvesToEvenAndReportsWhatDoesNotFit)
{
    const RoundCase &c = GetParam();
    // 99 is not the expected result of any row, so finding it afterwards shows that the conversion
    // did not write to its target.
    std::int16_t a = 99;
    std::int32_t b = 99;
    EXPECT_EQ(toInt16HalfEven(c.value, a), c.fits16);
    EXPECT_EQ(toInt32HalfEven(c.value, b), c.fits32);
    if (c.fits16) {
        EXPECT_EQ(a, c.v16);
    } else {
        EXPECT_EQ(a, 99) << "left alone";
    }
    if (c.fits32) {
        EXPECT_EQ(b, c.v32);
    }
}

// Rounding comes before the range check, and halves go to the even neighbour. So 32767.4 becomes
// 32767 and fits 16 bits, while 32767.5 becomes 32768 and does not. At the lower end -32768.5 goes
// to the even -32768 and fits, but -32768.6 becomes -32769 and is refused. The 32-bit limit
// behaves alike: 2147483647.5 would round to 2147483648. Infinity and not-a-number fit neither
// width.
INSTANTIATE_TEST_SUITE_P(
    Values, HalfEvenCases,
    ::testing::Values(RoundCase{"TwoAndAHalf", 2.5, true, 2, true, 2}, RoundCase{"ThreeAndAHalf", 3.5, true, 4, true, 4},
                      RoundCase{"MinusHalf", -0.5, true, 0, true, 0},
                      RoundCase{"FortyNineAndAHalf", 49.5, true, 50, true, 50},
                      RoundCase{"MinusOneAndAHalf", -1.5, true, -2, true, -2},
                      RoundCase{"Largest16", 32767.4, true, 32767, true, 32767},
                      RoundCase{"Past16", 32767.5, false, 0, true, 32768},
                      RoundCase{"Smallest16", -32768.5, true, -32768, true, -32768},
                      RoundCase{"Below16", -32768.6, false, 0, true, -32769},
                      RoundCase{"Largest32", 2147483647.4, false, 0, true, 2147483647},
                      RoundCase{"Past32", 2147483647.5, false, 0, false, 0},
                      RoundCase{"TwelveDigits", 123456789012.0, false, 0, false, 0},
                      RoundCase{"Infinite", std::numeric_limits<double>::infinity(), false, 0, false, 0},
                      RoundCase{"NotANumber", std::numeric_limits<double>::quiet_NaN(), false, 0, false, 0}),
    [](const ::testing::TestParamInfo<RoundCase> &info) { return std::string(info.param.name); });

TEST(ToSingle, RefusesWhatASingleCannotHold)
{
    float f = 7;
    EXPECT_TRUE(toSingle(0.1, f));
    EXPECT_EQ(f, 0.1f);
    // The largest single is about 3.4e38, so 1e39 is refused instead of becoming infinity.
    EXPECT_FALSE(toSingle(1e39, f));
    EXPECT_FALSE(toSingle(-1e39, f));
    EXPECT_FALSE(toSingle(std::numeric_limits<double>::infinity(), f));
    // Still the value of the one successful call: a refusal leaves the target alone.
    EXPECT_EQ(f, 0.1f);
}

// A value, the pattern and the exact text expected. Values cast from float carry the error of a
// single, which the pattern's rounding has to hide.
struct PatternCase {
    const char *name;
    double value;
    const char *pattern;
    const char *text;
};

// Named by their own name field, also where a value is printed.
void PrintTo(const PatternCase &c, std::ostream *os)
{
    *os << c.name;
}

class FormatPatternCases : public ::testing::TestWithParam<PatternCase> {};

TEST_P(FormatPatternCases, WritesTheValueByThePattern)
{
    const PatternCase &c = GetParam();
    EXPECT_EQ(FormatPattern(c.value, QString::fromLatin1(c.pattern)).toStdString(), c.text)
        << c.value << " " << c.pattern;
}

// A 0 in the pattern forces a digit, a # shows one only if needed. With "###0.00##", 0.2f is
// rounded to four decimals and loses its optional zeros down to "0.20". Halves go away from zero
// here, 0.125 to "0.13", unlike the half-even integer conversions. 0.105f is slightly below 0.105,
// so it gives 0.10 and then "0.1". The point stays even with no decimals behind it, as in "1000.".
// A comma between digit places groups thousands; at the end of a pattern it is plain text.
INSTANTIATE_TEST_SUITE_P(
    Patterns, FormatPatternCases,
    ::testing::Values(
        PatternCase{"TwoDecimals", 2.5, "###0.00", "2.50"},
        PatternCase{"SingleFifthKeepsTwo", static_cast<double>(0.2f), "###0.00##", "0.20"},
        PatternCase{"SingleOptionalThird", static_cast<double>(0.025f), "###0.00##", "0.025"},
        PatternCase{"WholeKeepsTwo", 25, "###0.00##", "25.00"},
        PatternCase{"SingleHundredth", static_cast<double>(0.01f), "###0.00#", "0.01"},
        PatternCase{"OneRequiredDecimal", 10, "###0.0##", "10.0"},
        PatternCase{"TrailingBlank", 5, "###0 ", "5 "},
        PatternCase{"NegativeWithBlank", -100, "###0 ", "-100 "},
        PatternCase{"ZeroWithoutRequiredDigit", 0, "####", ""},
        PatternCase{"IntegerPartInFull", 123456.5, "##0.00", "123456.50"},
        PatternCase{"RoundsHalfAwayFromZero", 0.125, "##0.00", "0.13"},
        PatternCase{"NegativeRoundsAwayFromZero", -0.125, "##0.00", "-0.13"},
        PatternCase{"RoundingCarriesIntoInteger", 9.996, "###0.00", "10.00"},
        PatternCase{"ChannelNumber", 3, "##", "3"},
        PatternCase{"OverloadLevel", 75, "###0.0", "75.0"},
        PatternCase{"DiskSpace", static_cast<double>(2002.7188f), "###0.00", "2002.72"},
        PatternCase{"SmallTriggerLevel", 0.0004, "###0.0##", "0.0"},
        // the bounds of the refusals of limit editing on the graphs
        PatternCase{"LimitBoundWhole", 1000, "####0.##", "1000."}, PatternCase{"LimitBoundZero", 0, "####0.##", "0."},
        PatternCase{"LimitBoundRecord", 0.16, "####0.##", "0.16"},
        PatternCase{"LimitBoundSpan", 20000, "####0.##", "20000."},
        PatternCase{"LimitBoundRounded", 0.125, "####0.##", "0.13"},
        PatternCase{"LimitBoundNoTrailingZero", static_cast<double>(0.105f), "####0.##", "0.1"},
        // the project browser's sizes
        PatternCase{"GroupedZeroIsEmpty", 0, "###,###,###", ""},
        PatternCase{"GroupedBelowAThousand", 2, "###,###,###", "2"},
        PatternCase{"GroupedThousands", 2930, "###,###,###", "2,930"},
        PatternCase{"GroupedExactThousand", 1000, "###,###,###", "1,000"},
        PatternCase{"GroupedMillions", 1234567, "###,###,###", "1,234,567"},
        PatternCase{"GroupedBeyondThePattern", 1234567890123.0, "###,###,###", "1,234,567,890,123"},
        PatternCase{"GroupedNegative", -45678, "###,###,###", "-45,678"},
        PatternCase{"GroupedWithDecimals", 1234.5, "#,##0.00", "1,234.50"},
        PatternCase{"TrailingCommaStandsAsItIs", 12, "##,", "12,"},
        // the template editor's analysis frequency and spectral lines
        PatternCase{"FmaxPointAlways", 2000, "#####0.", "2000."}, PatternCase{"FmaxZero", 0, "#####0.", "0."},
        PatternCase{"FmaxSingleRounded", static_cast<double>(12800.4f), "#####0.", "12800."},
        PatternCase{"LinesWhole", 1024 / 2.56, "#####0", "400"}, PatternCase{"LinesZero", 0, "#####0", "0"},
        PatternCase{"LinesRounded", 8191 / 2.56, "#####0", "3200"}),
    [](const ::testing::TestParamInfo<PatternCase> &info) { return std::string(info.param.name); });

TEST(PlainNumberText, ShortestTextThatReadsBack)
{
    // The float must be handled as a single: widened to double it would need many more digits,
    // about 0.200000003.
    EXPECT_EQ(PlainNumberText(0.2f).toStdString(), "0.2");
    EXPECT_EQ(PlainNumberText(1000.0f).toStdString(), "1000");
    EXPECT_EQ(PlainNumberText(25.0).toStdString(), "25");
    // The sign of a negative zero is dropped, so a field does not show "-0".
    EXPECT_EQ(PlainNumberText(-0.0).toStdString(), "0");
    // Small values are written out in full, without an exponent.
    EXPECT_EQ(PlainNumberText(1e-7f).toStdString(), "0.0000001");
    // Includes values near both ends of the normal single range, where a fixed number of decimals
    // would lose the value.
    for (float f : {0.1f, 123.456f, 1e-7f, 3.4e38f, 1.17549435e-38f}) {
        const QString t = PlainNumberText(f);
        float back = 0;
        // The text is read as a double and then narrowed, so the digits written must survive both
        // steps and give the identical single.
        ASSERT_TRUE(toSingle(ReadNumberValue(t), back)) << t.toStdString();
        EXPECT_EQ(back, f) << t.toStdString();
    }
    // 5e-324 is the smallest double above zero, and 2050772 has seven digits, one more than the
    // usual six-digit default would keep.
    for (double d : {0.1, 1e300, 5e-324, 2050772.0}) {
        const QString t = PlainNumberText(d);
        EXPECT_EQ(ReadNumberValue(t), d) << t.toStdString();
    }
}

} // namespace
