#include "format.h"

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A positive finite number as its 15 significant decimal digits (what the older runtime
// rounded from), value = 0.d1d2...d15 x 10^point.
struct Decimal {
    std::string digits; // exactly 15 digits, first one non-zero
    int point = 0;
};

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

QString FormatValue(double value)
{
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

QString FormatCount(std::int32_t count)
{
    if (count >= 10000000)
        return scientific(static_cast<double>(count), true);
    int width = 1;
    for (std::int32_t limit = 10; width < 7 && count >= limit; limit *= 10)
        ++width;
    QString digits = QString::number(std::abs(static_cast<std::int64_t>(count)));
    QString text = (count < 0 ? QStringLiteral("-") : QString()) + digits.rightJustified(width, QLatin1Char('0'));
    // Every layout is seven characters; the digits are followed by blanks up to that width.
    return text + QString(7 - width, QLatin1Char(' '));
}
