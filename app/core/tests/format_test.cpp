/*
 * Checks the texts that FormatValue makes from a double and FormatCount from a 32-bit integer.
 * Both choose a layout by the size of the number, and the tables hold rows at or near the limits
 * between layouts. Separate tests cover rounding at a tie and values that are not finite.
 */
#include "format.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <sstream>

#include <cstdint>
#include <limits>

namespace {

// A value and its exact text, leading blanks included.
struct ValueCase {
    double value;
    const char *text;
};

// Cases are named by their value, which stays the same from build to build.
std::string valueText(double v)
{
    // The stream writes six significant digits, so two values that agree in these would get the
    // same test name.
    std::ostringstream os;
    os << v;
    return os.str();
}
void PrintTo(const ValueCase &c, std::ostream *os)
{
    *os << valueText(c.value);
}

class FormatValueBands : public ::testing::TestWithParam<ValueCase> {};

TEST_P(FormatValueBands, MatchesLayoutOfBand)
{
    EXPECT_EQ(FormatValue(GetParam().value).toStdString(), GetParam().text) << GetParam().value;
}

// The band is chosen before rounding, so 9.99999 keeps the four decimals of its band and becomes
// "10.0000", one character wider than its neighbours. In the exponent bands a carry moves into the
// exponent instead: 9.96e-6 rounds to 10.0E-06 and is written "1.0E-05". Negative zero loses its
// sign.
INSTANTIATE_TEST_SUITE_P(
    AllBandsAndSigns, FormatValueBands,
    ::testing::Values(
        // exactly zero, both signs
        ValueCase{0.0, "  0.00"}, ValueCase{-0.0, "  0.00"},
        // below 1e-5: exponent with its sign only when negative
        ValueCase{0.0000012, "1.2E-06"}, ValueCase{-0.0000012, "-1.2E-06"}, ValueCase{9.96e-6, "1.0E-05"},
        ValueCase{1.25e-300, "1.3E-300"},
        // below 1: no integer digit
        ValueCase{1e-5, ".00001"}, ValueCase{0.25, ".25000"}, ValueCase{-0.5, "-.50000"},
        ValueCase{0.999996, "1.00000"},
        // below 10
        ValueCase{1.0, "1.0000"}, ValueCase{3.14159, "3.1416"}, ValueCase{9.99999, "10.0000"},
        ValueCase{-3.14159, "-3.1416"},
        // below 100
        ValueCase{10.0, "10.000"}, ValueCase{12.3456, "12.346"}, ValueCase{-99.5, "-99.500"},
        // below 1000
        ValueCase{100.0, "100.00"}, ValueCase{123.456, "123.46"}, ValueCase{-123.455, "-123.46"},
        // below 10000
        ValueCase{1000.0, "1000.0"}, ValueCase{2500.25, "2500.3"}, ValueCase{-9999.94, "-9999.9"},
        // below 100000: trailing point
        ValueCase{10000.0, "10000."}, ValueCase{12345.5, "12346."}, ValueCase{-54321.0, "-54321."},
        // 100000 and more: exponent with its sign always
        ValueCase{100000.0, "1.0E+05"}, ValueCase{123456.0, "1.2E+05"}, ValueCase{-2.5e12, "-2.5E+12"},
        ValueCase{9.96e9, "1.0E+10"}),
    [](const auto &info) { return caseName(valueText(info.param.value)); });

TEST(FormatValue, RoundsHalfAwayFromZeroOnDecimalDigits)
{
    // These are stored just below the tie; rounding works on their 15-digit decimal form.
    EXPECT_EQ(FormatValue(0.123455).toStdString(), ".12346");
    // The minus sign does not change the digits: a negative tie also moves to the larger
    // magnitude.
    EXPECT_EQ(FormatValue(-0.123455).toStdString(), "-.12346");
    EXPECT_EQ(FormatValue(1.00005).toStdString(), "1.0001");
}

// NaN compares false with every limit, so no band can be chosen for it by size; infinity keeps its
// sign.
TEST(FormatValue, NonFiniteValuesGiveReadableText)
{
    EXPECT_EQ(FormatValue(std::numeric_limits<double>::quiet_NaN()).toStdString(), "NaN");
    EXPECT_EQ(FormatValue(std::numeric_limits<double>::infinity()).toStdString(), "Inf");
    EXPECT_EQ(FormatValue(-std::numeric_limits<double>::infinity()).toStdString(), "-Inf");
}

// The blanks after the digits are part of the expected text.
struct CountCase {
    std::int32_t count;
    const char *text;
};

void PrintTo(const CountCase &c, std::ostream *os)
{
    *os << c.count;
}

class FormatCountBands : public ::testing::TestWithParam<CountCase> {};

TEST_P(FormatCountBands, DigitsThenBlanksToSeven)
{
    EXPECT_EQ(FormatCount(GetParam().count).toStdString(), GetParam().text) << GetParam().count;
}

// Counts from zero up fill exactly seven characters: 100 is three digits and four blanks, and from
// 10000000 on the exponent form keeps that width. Negative counts get six blanks whatever their
// length and never an exponent, so -12345 takes 12 characters and the smallest integer 17. Ties
// round up, 12500000 giving "1.3E+07", and 99999999 carries into the exponent as "1.0E+08".
INSTANTIATE_TEST_SUITE_P(
    AllBandsAndSigns, FormatCountBands,
    ::testing::Values(CountCase{0, "0      "}, CountCase{7, "7      "}, CountCase{-3, "-3      "},
                      CountCase{-12345, "-12345      "}, CountCase{9, "9      "}, CountCase{10, "10     "},
                      CountCase{99, "99     "}, CountCase{100, "100    "}, CountCase{999, "999    "},
                      CountCase{1000, "1000   "}, CountCase{9999, "9999   "}, CountCase{10000, "10000  "},
                      CountCase{99999, "99999  "}, CountCase{100000, "100000 "}, CountCase{999999, "999999 "},
                      CountCase{1000000, "1000000"}, CountCase{9999999, "9999999"},
                      CountCase{10000000, "1.0E+07"}, CountCase{12345678, "1.2E+07"},
                      CountCase{12500000, "1.3E+07"}, CountCase{99999999, "1.0E+08"},
                      CountCase{std::numeric_limits<std::int32_t>::max(), "2.1E+09"},
                      CountCase{std::numeric_limits<std::int32_t>::min(), "-2147483648      "}),
    [](const auto &info) { return caseName(std::to_string(info.param.count)); });

} // namespace
