#pragma once
// Fixed-width number texts for grids, read-outs and reports (C locale, '.' decimal point).
#include <QString>
#include <cstdint>

// A number as text, the layout chosen by its magnitude:
// 0 -> "  0.00"; < 1e-5 -> "#0.0E-00"; < 1 -> ".00000"; < 10 -> "0.0000"; < 100 -> "00.000";
// < 1000 -> "000.00"; < 10000 -> "0000.0"; < 100000 -> "00000."; otherwise "#0.0E+00".
// A band's lower bound belongs to it; negative values get a leading '-'.
QString FormatValue(double value);

// A count left-aligned in seven characters ("0      " .. "0000000"), from 10,000,000 on "0.0E+00".
QString FormatCount(std::int32_t count);
