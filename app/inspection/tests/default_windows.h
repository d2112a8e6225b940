#pragma once
// The default project's response channel as limit windows: four frequency windows
// 1000 + 3000 (k - 1) .. 1000 + 3000 k Hz, position limits at 40 % and 60 % of the
// range, 0 .. 1 units; windows 5 to 10 unused.
#include "graphaxes.h"

inline graphaxes::ChannelWindows defaultWindows()
{
    graphaxes::ChannelWindows w{};
    for (int k = 1; k <= 4; ++k) {
        graphaxes::LimitWindow &x = w[std::size_t(k - 1)];
        x.xAxis = 1;
        x.enabled = 1;
        x.xRangeLow = float(1000 + 3000 * (k - 1));
        x.xRangeHigh = float(1000 + 3000 * k);
        x.xLimitLow = float(x.xRangeLow + 0.4 * 3000);
        x.xLimitHigh = float(x.xRangeLow + 0.6 * 3000);
        x.yLimitLow = 0;
        x.yLimitHigh = 1;
    }
    for (int k = 5; k <= 10; ++k)
        w[std::size_t(k - 1)].xAxis = 1;
    return w;
}
