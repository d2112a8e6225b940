/*
 * Turns doubles, counts and OLE dates into text and reads typed numbers back. The rounded layouts
 * share one path: the sign is set aside, toDecimal cuts the magnitude to 15 decimal digits,
 * roundDigits rounds that digit string, and the caller places the point and pads. PlainNumberText
 * and ReadNumber go through std::to_chars and std::from_chars instead, which ignore the locale.
 * The functions share no state.
 */
#include "format.h"

#include "convert.h"

#include <QDate>
#include <QLocale>
#include <QTime>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <charconv>
#include <limits>
#include <string>

namespace {

// A positive finite number as its 15 significant decimal digits (what the older runtime
// rounded from), value = 0.d1d2...d15 x 10^point.
struct Decimal {
    std::string digits; // exactly 15 digits, first one non-zero
    // 123 is held as digits 123000000000000 with point 3, and 0.05 as 500000000000000 with point
    // -1.
    int point = 0;
};

// The argument must be finite and above zero: infinity and NaN print without the 'e' that strchr
// has to find, and zero would give a first digit of 0.
Decimal toDecimal(double x)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14e", x);
    Decimal d;
    for (const char *p = buf; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9')
            d.digits.push_back(*p);
    const char *e = std::strchr(buf, 'e');
    d.point = std::atoi(e + 1) + 1;
    return d;
}

// Keeps `keep` leading digits, rounding half away from zero on the decimal digits.
// Returns the kept digits; `point` moves up by one when the rounding carries over.
std::string roundDigits(const Decimal &d, int keep, int &point)
{
    point = d.point;
    // At 0 the first digit is the tenths of the last place wanted: 0.006 to two decimals has point
    // -2 and keep 0, so its 6 rounds up to "1" with point -1, which reads 0.01. Below 0 the value
    // is under a tenth of that place.
    if (keep <= 0) {
        // Everything is cut: the result is 0 or, when the first cut digit rounds up, one unit.
        if (keep == 0 && d.digits[0] >= '5') {
            point += 1;
            return "1";
        }
        return std::string();
    }
    std::string kept = d.digits.substr(0, std::min<std::size_t>(keep, d.digits.size()));
    while (static_cast<int>(kept.size()) < keep)
        kept.push_back('0');
    if (keep < static_cast<int>(d.digits.size()) && d.digits[keep] >= '5') {
        int i = keep - 1;
        while (i >= 0 && kept[i] == '9') {
            kept[i] = '0';
            --i;
        }
        if (i >= 0) {
            kept[i] += 1;
        } else {
            // All kept digits were 9 and are now 0. The new 1 replaces the last of them, so the
            // length stays at keep: 9.996 to two decimals turns 999 into 100 with point 2.
            kept.insert(kept.begin(), '1');
            kept.pop_back();
            point += 1;
        }
    }
    return kept;
}

// Fixed layout: at least `intDigits` integer digits (zero-padded; none at all when
// `intDigits` is 0 and the integer part is 0), the point, then `decimals` digits.
QString fixed(double x, int intDigits, int decimals)
{
    std::string intPart;
    std::string fracPart(decimals, '0');
    if (x > 0) {
        Decimal d = toDecimal(x);
        int point = 0;
        std::string kept = roundDigits(d, d.point + decimals, point);
        // kept holds the digits from 10^(point-1) down to 10^-decimals.
        int nInt = point;
        std::string all = kept;
        if (nInt < 0) {
            all.insert(0, static_cast<std::size_t>(-nInt), '0');
            nInt = 0;
        }
        // A carry raises point but not the digit count, and substr must not start past the end.
        // 9.99996 with four decimals arrives as 10000 with point 2, is padded to 100000 and splits
        // into 10 and 0000.
        while (static_cast<int>(all.size()) < nInt + decimals)
            all.push_back('0');
        intPart = all.substr(0, nInt);
        fracPart = all.substr(nInt, decimals);
        std::size_t nz = intPart.find_first_not_of('0');
        intPart = nz == std::string::npos ? std::string() : intPart.substr(nz);
    }
    while (static_cast<int>(intPart.size()) < intDigits)
        intPart.insert(intPart.begin(), '0');
    return QString::fromStdString(intPart + "." + fracPart);
}

// Scientific layout with one integer digit and one decimal; the exponent has at least two
// digits, its '+' written only when `plusSign`.
QString scientific(double x, bool plusSign)
{
    Decimal d = toDecimal(x);
    int point = 0;
    std::string kept = roundDigits(d, 2, point);
    // Taken after rounding, because a carry moves the exponent: 996000 keeps the digits 10 with
    // point 7 and gives 1.0E+06.
    int exponent = point - 1;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", std::abs(exponent));
    std::string out;
    out.push_back(kept[0]);
    out.push_back('.');
    out.push_back(kept[1]);
    out.push_back('E');
    if (exponent < 0)
        out.push_back('-');
    else if (plusSign)
        out.push_back('+');
    out += buf;
    return QString::fromStdString(out);
}

} // namespace

// The band is chosen from the unrounded magnitude. The digit counts handed to fixed add up to five
// in each band, six characters with the point: 1234.56 falls below 10000, keeps five digits and
// gives 1234.6.
QString FormatValue(double value)
{
    // Negative zero also compares equal to 0, so it gets no sign.
    if (value == 0)
        return QStringLiteral("  0.00");
    if (std::isnan(value))
        return QStringLiteral("NaN");
    const double a = std::fabs(value);
    const QString sign = value < 0 ? QStringLiteral("-") : QString();
    if (std::isinf(value))
        return sign + QStringLiteral("Inf");
    QString body;
    if (a < 1e-5)
        body = scientific(a, false);
    else if (a < 1)
        body = fixed(a, 0, 5);
    else if (a < 10)
        body = fixed(a, 1, 4);
    else if (a < 100)
        body = fixed(a, 2, 3);
    else if (a < 1000)
        body = fixed(a, 3, 2);
    else if (a < 10000)
        body = fixed(a, 4, 1);
    else if (a < 100000)
        body = fixed(a, 5, 0);
    else
        body = scientific(a, true);
    return sign + body;
}

QString dateForm(double ole)
{
    QDate d;
    QTime t;
    if (!oleToDateAndTime(ole, &d, &t) || d.year() < 100 || d.year() > 9999)
        oleToDateAndTime(0.0, &d, &t);
    const QLocale c = QLocale::c();
    return c.toString(d, QStringLiteral("dd-MMM-yyyy")) + QLatin1Char(' ') + c.toString(t, QStringLiteral("hh:mm:ss"));
}

QString numberForm(double value)
{
    const QString sign = value < 0 ? QStringLiteral("-") : QStringLiteral(" ");
    if (std::isnan(value))
        return QStringLiteral(" NaN");
    if (std::isinf(value))
        return sign + QStringLiteral("Inf");
    if (value == 0)
        return QStringLiteral(" 0");
    const Decimal d = toDecimal(std::fabs(value));
    std::string digits = d.digits;
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    const int n = static_cast<int>(digits.size());
    std::string out;
    // The point is weighed against the number of digits left: 0.05 has 5 with point -1 and gives
    // .05, 1200 has 12 with point 4 and gets two zeros, 12.5 has 125 with point 2 and is split.
    if (d.point <= 0) {
        out = "." + std::string(static_cast<std::size_t>(-d.point), '0') + digits;
    } else if (d.point >= n) {
        out = digits + std::string(static_cast<std::size_t>(d.point - n), '0');
    } else {
        out = digits.substr(0, static_cast<std::size_t>(d.point)) + "." + digits.substr(static_cast<std::size_t>(d.point));
    }
    return sign + QString::fromStdString(out);
}

QString FormatCount(std::int32_t count)
{
    if (count >= 10000000)
        return scientific(static_cast<double>(count), true);
    int width = 1;
    // Testing width first ends the loop with limit at 10000000 at most, so the multiplication
    // stays within 32 bits.
    for (std::int32_t limit = 10; width < 7 && count >= limit; limit *= 10)
        ++width;
    // Widened first because the smallest int32 has no positive counterpart in 32 bits.
    QString digits = QString::number(std::abs(static_cast<std::int64_t>(count)));
    QString text = (count < 0 ? QStringLiteral("-") : QString()) + digits.rightJustified(width, QLatin1Char('0'));
    // Every layout is seven characters; the digits are followed by blanks up to that width.
    return text + QString(7 - width, QLatin1Char(' '));
}

QString trimBlanks(const QString &text)
{
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && text[b] == QLatin1Char(' '))
        ++b;
    while (e > b && text[e - 1] == QLatin1Char(' '))
        --e;
    return text.mid(b, e - b);
}

// Copies the number into a plain ASCII string without its sign and lets std::from_chars convert
// it. The digit counters matter only on a range error, which does not say whether the number was
// too large or too small.
NumberText ReadNumber(const QString &text)
{
    NumberText out;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i) == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    auto isDigit = [&](qsizetype k) { return k < n && text.at(k) >= QLatin1Char('0') && text.at(k) <= QLatin1Char('9'); };
    std::string number; // digits, point and exponent only: no sign, no locale
    bool anyDigit = false;
    int intDigits = 0;     // significant digits before the point
    int leadingZeros = 0;  // zeros right after the point before the first significant digit
    bool seenSignificant = false;
    while (isDigit(i)) {
        const char c = static_cast<char>(text.at(i).unicode());
        if (c != '0' || seenSignificant) {
            seenSignificant = true;
            ++intDigits;
        }
        number.push_back(c);
        anyDigit = true;
        ++i;
    }
    if (i < n && text.at(i) == QLatin1Char('.')) {
        number.push_back('.');
        ++i;
        while (isDigit(i)) {
            const char c = static_cast<char>(text.at(i).unicode());
            if (!seenSignificant) {
                if (c == '0')
                    ++leadingZeros;
                else
                    seenSignificant = true;
            }
            number.push_back(c);
            anyDigit = true;
            ++i;
        }
    }
    if (!anyDigit)
        return out;
    long long exponent = 0;
    if (i < n && (text.at(i) == QLatin1Char('E') || text.at(i) == QLatin1Char('e'))) {
        qsizetype k = i + 1;
        bool expNegative = false;
        if (k < n && (text.at(k) == QLatin1Char('+') || text.at(k) == QLatin1Char('-'))) {
            expNegative = text.at(k) == QLatin1Char('-');
            ++k;
        }
        // The exponent is taken over only when a digit follows, so 12E and 12E+ read as 12.
        if (isDigit(k)) {
            std::string exp;
            while (isDigit(k)) {
                exp.push_back(static_cast<char>(text.at(k).unicode()));
                // The guard keeps the running value below one million, so a long row of digits
                // cannot overflow it; exp still receives them all.
                if (exponent < 100000)
                    exponent = exponent * 10 + (text.at(k).unicode() - '0');
                ++k;
            }
            number += 'e';
            if (expNegative)
                number += '-';
            number += exp;
            if (expNegative)
                exponent = -exponent;
        }
    }
    out.isNumber = true;
    if (number == "." || number.empty())
        return out;
    double v = 0;
    const auto res = std::from_chars(number.data(), number.data() + number.size(), v, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Too large, or too small to tell from 0: the magnitude decides which.
        const long long magnitude = seenSignificant ? (intDigits > 0 ? intDigits : -leadingZeros) + exponent : -1;
        // The magnitude is the place of the first significant digit: 1e400 gives 1 + 400 and is
        // too large, 0.001e-400 gives -2 - 400 and becomes 0. A number that is too large keeps
        // isNumber true and value 0.
        if (magnitude > 0) {
            out.tooLarge = true;
            return out;
        }
        v = 0;
    } else if (res.ec != std::errc()) {
        v = 0;
    }
    out.value = negative ? -v : v;
    return out;
}

double ReadNumberValue(const QString &text)
{
    return ReadNumber(text).value;
}

bool toSingle(double value, float &out)
{
    // Tested before the cast, because converting a double beyond the float range is undefined. On
    // false, out is left as it was.
    if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max())
        return false;
    out = static_cast<float>(value);
    return true;
}

namespace {
// The range is tested on the rounded value: for 16 bits 32767.4 fits as 32767, 32767.5 becomes
// 32768 and is refused, and -32768.5 fits as the even -32768. The limits must be exact as doubles,
// which the 64-bit maximum is not. On false, out is untouched.
template <typename Int>
bool toIntHalfEven(double value, Int &out)
{
    if (!std::isfinite(value))
        return false;
    const double r = std::nearbyint(value); // the default rounding mode: halves to even
    if (r < static_cast<double>(std::numeric_limits<Int>::min()) ||
        r > static_cast<double>(std::numeric_limits<Int>::max()))
        return false;
    out = static_cast<Int>(r);
    return true;
}

// F stays as given until the text is made, because to_chars finds the shortest digits for that
// type: 0.2 as a float gives 0.2, but widened to double it would give 0.20000000298023224.
template <typename F>
QString plainText(F value)
{
    if (!std::isfinite(value))
        return FormatValue(static_cast<double>(value));
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string s(buf, res.ptr);
    // Here to_chars picks the shorter of fixed and scientific, so 1e-30 is not spelled out in 32
    // characters.
    if (s.size() > 24) {
        res = std::to_chars(buf, buf + sizeof buf, value);
        s.assign(buf, res.ptr);
    }
    if (s == "-0")
        s = "0";
    return QString::fromStdString(s);
}
} // namespace

bool toInt16HalfEven(double value, std::int16_t &out)
{
    return toIntHalfEven(value, out);
}

bool toInt32HalfEven(double value, std::int32_t &out)
{
    return toIntHalfEven(value, out);
}

QString PlainNumberText(double value)
{
    return plainText(value);
}

QString PlainNumberText(float value)
{
    return plainText(value);
}

// Counts the places in the pattern, rounds the digits to them, drops optional zeros, then copies
// the pattern out around the digits. 1234.5 by ###0.00# rounds to 1234 and 500, loses the last
// zero to the # and gives 1234.50.
QString FormatPattern(double value, const QString &pattern)
{
    if (!std::isfinite(value))
        return FormatValue(value);
    auto isPlace = [](QChar c) { return c == QLatin1Char('0') || c == QLatin1Char('#'); };
    const qsizetype pointAt = pattern.indexOf(QLatin1Char('.'));
    const QString intPattern = pointAt < 0 ? pattern : pattern.left(pointAt);
    const QString fracPattern = pointAt < 0 ? QString() : pattern.mid(pointAt + 1);
    int decimals = 0;
    for (QChar c : fracPattern)
        if (isPlace(c))
            ++decimals;
    int minIntDigits = 0;
    bool seenZero = false;
    for (QChar c : intPattern) {
        if (c == QLatin1Char('0'))
            seenZero = true;
        // Once a 0 has been seen each later place counts, a # included: ###0 asks for one digit,
        // 0## for three.
        if (isPlace(c) && seenZero)
            ++minIntDigits;
    }

    // The digits, rounded on the decimals.
    std::string intDigits;
    std::string fracDigits(static_cast<std::size_t>(decimals), '0');
    const double a = std::fabs(value);
    if (a > 0) {
        const Decimal d = toDecimal(a);
        int point = 0;
        std::string kept = roundDigits(d, d.point + decimals, point);
        int nInt = point;
        if (nInt < 0) {
            kept.insert(0, static_cast<std::size_t>(-nInt), '0');
            nInt = 0;
        }
        while (static_cast<int>(kept.size()) < nInt + decimals)
            kept.push_back('0');
        intDigits = kept.substr(0, static_cast<std::size_t>(nInt));
        fracDigits = kept.substr(static_cast<std::size_t>(nInt), static_cast<std::size_t>(decimals));
        const std::size_t nz = intDigits.find_first_not_of('0');
        intDigits = nz == std::string::npos ? std::string() : intDigits.substr(nz);
    }
    while (static_cast<int>(intDigits.size()) < minIntDigits)
        intDigits.insert(intDigits.begin(), '0');

    // Optional decimal digits are dropped from the right while they are 0.
    int fracKeep = decimals;
    {
        int place = decimals;
        for (qsizetype k = fracPattern.size() - 1; k >= 0 && place > 0; --k) {
            if (!isPlace(fracPattern.at(k)))
                continue;
            // The test against fracKeep lets only an unbroken run of zeros at the right go: 1.05
            // by #.### has 050, loses the last 0 and keeps the first.
            if (fracPattern.at(k) == QLatin1Char('#') && place == fracKeep && fracDigits[static_cast<std::size_t>(place - 1)] == '0')
                --fracKeep;
            --place;
        }
    }

    QString out;
    if (value < 0)
        out += QLatin1Char('-');
    // Integer section: characters before the first digit place stand in front of the digits,
    // the others after them. A comma between two digit places groups the digits by thousands.
    QString before, after;
    bool seenPlace = false;
    bool grouped = false;
    // Found beforehand so that a comma after the last place is copied as text instead of switching
    // on grouping.
    qsizetype lastPlace = -1;
    for (qsizetype k = 0; k < intPattern.size(); ++k)
        if (isPlace(intPattern.at(k)))
            lastPlace = k;
    for (qsizetype k = 0; k < intPattern.size(); ++k) {
        const QChar c = intPattern.at(k);
        if (isPlace(c))
            seenPlace = true;
        else if (c == QLatin1Char(',') && seenPlace && k < lastPlace)
            grouped = true;
        else
            (seenPlace ? after : before) += c;
    }
    // Commas go in from the right so that positions still to come do not shift: 1234567 takes one
    // at 4, then at 1. The signed index ends the loop at once for three digits or fewer.
    if (grouped)
        for (auto at = static_cast<std::ptrdiff_t>(intDigits.size()) - 3; at > 0; at -= 3)
            intDigits.insert(static_cast<std::size_t>(at), 1, ',');
    out += before;
    out += QString::fromStdString(intDigits);
    out += after;
    if (pointAt >= 0) {
        out += QLatin1Char('.');
        int place = 0;
        for (QChar c : fracPattern) {
            if (isPlace(c)) {
                if (place < fracKeep)
                    out += QLatin1Char(fracDigits[static_cast<std::size_t>(place)]);
                ++place;
            } else {
                out += c;
            }
        }
    }
    return out;
}

// Runs the same scans as trimBlanks with the same result, so a change to what counts as blank
// concerns both.
QString withoutOuterBlanks(const QString &text)
{
    qsizetype from = 0, to = text.size();
    while (from < to && text.at(from) == QLatin1Char(' '))
        ++from;
    while (to > from && text.at(to - 1) == QLatin1Char(' '))
        --to;
    return text.mid(from, to - from);
}
