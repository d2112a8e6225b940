/*
 * Adds a step to the digits at the end of a serial number, working on decimal strings so that no
 * integer type limits their length. IncrementSerialNo splits off the digits, then picks add or
 * subtract by the step's sign and by which magnitude is larger.
 */
#include "serialno.h"

#include <algorithm>
#include <string>

namespace {

bool isDigit(QChar c)
{
    // Only ASCII digits count, because the arithmetic below subtracts '0' from each character.
    return c >= u'0' && c <= u'9';
}

// Decimal digit strings, most significant first, no leading zeros ("0" for zero).
std::string stripZeros(std::string s)
{
    const auto first = s.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : s.substr(first);
}

int compare(const std::string &a, const std::string &b)
{
    // Without leading zeros the longer string is the larger number; equal lengths compare as text.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

std::string add(const std::string &a, const std::string &b)
{
    std::string out;
    int carry = 0;
    // A leftover carry runs the loop once more: 99 + 1 yields 0, 0, 1, reversed to 100.
    for (size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
        int d = carry;
        if (i < a.size())
            d += a[a.size() - 1 - i] - '0';
        if (i < b.size())
            d += b[b.size() - 1 - i] - '0';
        out.push_back(char('0' + d % 10));
        carry = d / 10;
    }
    std::reverse(out.begin(), out.end());
    return stripZeros(out);
}

// a - b for a >= b.
std::string subtract(const std::string &a, const std::string &b)
{
    std::string out;
    int borrow = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        int d = (a[a.size() - 1 - i] - '0') - borrow;
        if (i < b.size())
            d -= b[b.size() - 1 - i] - '0';
        borrow = d < 0 ? 1 : 0;
        // d lies in -10..9, so adding 10 keeps the remainder non-negative: 100 - 1 yields 9, 9, 0,
        // reversed to 099 and stripped to 99.
        out.push_back(char('0' + (d + 10) % 10));
    }
    std::reverse(out.begin(), out.end());
    return stripZeros(out);
}

} // namespace

QString IncrementSerialNo(const QString &serial, int step)
{
    qsizetype p = serial.size();
    while (p > 0 && isDigit(serial.at(p - 1)))
        --p;
    if (p == serial.size())
        return serial; // empty, or no digit at the end

    const std::string run = stripZeros(serial.mid(p).toStdString());
    // Widened before negating, since the lowest int has no positive counterpart in int.
    const long long magnitude = step < 0 ? -static_cast<long long>(step) : step;
    const std::string s = std::to_string(magnitude);
    std::string value;
    if (step >= 0)
        value = add(run, s);
    else if (compare(run, s) >= 0)
        value = subtract(run, s);
    else
        value = "-" + subtract(s, run);
    return serial.left(p) + QString::fromStdString(value);
}
