#pragma once
// Fixed-width number texts for grids, read-outs and reports (C locale, '.' decimal point).
#include <QString>
#include <cstdint>

// A number as text, the layout chosen by its magnitude:
// 0 -> "  0.00"; < 1e-5 -> "#0.0E-00"; < 1 -> ".00000"; < 10 -> "0.0000"; < 100 -> "00.000";
// < 1000 -> "000.00"; < 10000 -> "0000.0"; < 100000 -> "00000."; otherwise "#0.0E+00".
// A band's lower bound belongs to it; negative values get a leading '-'.
QString FormatValue(double value);

// An OLE date-time as "dd-mmm-yyyy hh:mm:ss" (05-Mar-2007 14:07:09), C locale: the value's own
// day and time of day, never shifted by a time zone, the fraction of a second dropped. 0, and a
// value that is no date at all (not finite, or outside the years 100 to 9999), give "30-Dec-1899 00:00:00".
QString dateForm(double ole);

// The number form of the report listings: a blank before a value that is not negative, '-'
// before a negative one; at most 15 significant digits in plain decimal, no zero before the
// point, trailing zeros and a trailing point dropped (5 -> " 5", 0.5 -> " .5", -0.25 -> "-.25").
QString numberForm(double value);

// The text without the blanks at its start and end; tabs and other white space stay.
QString withoutOuterBlanks(const QString &text);

// A count left-aligned in seven characters ("0      " .. "0000000"), from 10,000,000 on "0.0E+00".
QString FormatCount(std::int32_t count);

// The text without the blanks (spaces only) at either end; tabs and other characters stay.
QString trimBlanks(const QString &text);

// ---- reading numbers typed by the operator ----------------------------------------------

// The number at the start of a text: blanks skipped, then an optional sign, digits, one
// decimal point and an exponent (E or e, optional sign, digits); reading stops at the first
// character that cannot continue it. Only '.' is a decimal point; "inf", "nan" and
// hexadecimal texts are no number.
struct NumberText {
    double value = 0;      // 0 when there is no number or it is too large
    bool isNumber = false; // the text starts with a number
    bool tooLarge = false; // the number does not fit a double
};
NumberText ReadNumber(const QString &text);

// The reader's value, with "no number" as 0.
double ReadNumberValue(const QString &text);

// A double in single precision; false when it is beyond the single range (or not finite).
bool toSingle(double value, float &out);

// Rounded to a whole number, halves to the even neighbour (2.5 -> 2, 3.5 -> 4); false when
// the result does not fit the target type (or the value is not finite).
bool toInt16HalfEven(double value, std::int16_t &out);
bool toInt32HalfEven(double value, std::int32_t &out);

// The shortest plain decimal text that reads back as the same double ("0.2", "25", "1e-07").
QString PlainNumberText(double value);
// The same for a single: the shortest text that reads back as the same single ("0.2").
QString PlainNumberText(float value);

// A number written by a pattern such as "###0.00#": '0' a digit always written, '#' a digit
// written only when significant, a comma between two digit places groups the integer digits
// by thousands ("###,###,###": 2930 -> "2,930", 0 -> ""), any other character stands as it is. The integer part is
// written in full, the point whenever the pattern has one; rounding is half away from zero
// on the decimal digits, as FormatValue rounds. A negative value gets a leading '-'.
QString FormatPattern(double value, const QString &pattern);
