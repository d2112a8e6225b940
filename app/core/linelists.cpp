/*
 * Offers fixed lists of lines and frequencies per hardware kind and moves a requested value up to
 * the nearest entry, or down to the last when it exceeds them all. The block size functions share
 * linesListIndex, so the index shown and the size used agree. The lists are static, so the
 * returned references stay valid.
 */
#include "linelists.h"

#include <cmath>
#include <limits>

const std::vector<int> &spectralLinesList(int hardwareKind)
{
    // The entries must ascend, because the searches below take the first one that is large enough.
    static const std::vector<int> dsp{200, 400, 800, 1600, 3200, 6400};
    static const std::vector<int> other{200, 400, 800, 1600, 3200, 6400, 12800, 25600};
    return hardwareKind == 0 ? dsp : other;
}

const std::vector<double> &analysisFreqList(int hardwareKind)
{
    static const std::vector<double> dsp{100,  200,   500,   1000,  2000,  4000,  5000,  6000,
                                         8000, 10000, 12000, 14000, 15000, 16000, 18000, 20000};
    static const std::vector<double> wide{100,   200,   500,   1000,  2000,  4000,  5000,  6000,  8000,
                                          10000, 12000, 14000, 15000, 16000, 18000, 20000, 22000, 24000,
                                          26000, 28000, 30000, 32000, 34000, 36000, 38000, 40000};
    static const std::vector<double> instr{100,   200,   500,   1000,  2000,  5000, 10000,
                                           15000, 20000, 25000, 30000, 40000, 50000};
    if (hardwareKind == 0)
        return dsp;
    if (hardwareKind == 3 || hardwareKind == 4)
        return wide;
    return instr;
}

double roundHalfEven(double v)
{
    if (!std::isfinite(v))
        return v;
    // std::round takes halves away from zero, so exact halves are redone on half the value: 2.5
    // gives 2 x round(1.25) = 2, and 3.5 gives 4.
    double r = std::round(v);
    if (std::fabs(v - std::trunc(v)) == 0.5)
        r = 2.0 * std::round(v / 2.0);
    return r;
}

int linesListIndex(int hardwareKind, int32_t blockSize)
{
    const auto &lines = spectralLinesList(hardwareKind);
    // Rounding keeps a tiny division error for 8192 from skipping the 3200 entry. A block of 1000
    // gives 391, which selects 400 and fits to 1024.
    const double wanted = roundHalfEven(static_cast<double>(blockSize) / 2.56);
    for (size_t i = 0; i < lines.size(); ++i)
        if (static_cast<double>(lines[i]) >= wanted)
            return static_cast<int>(i);
    return static_cast<int>(lines.size()) - 1;
}

int32_t fitBlockSizeToLines(int hardwareKind, int32_t blockSize)
{
    const auto &lines = spectralLinesList(hardwareKind);
    const int entry = lines[static_cast<size_t>(linesListIndex(hardwareKind, blockSize))];
    return static_cast<int32_t>(roundHalfEven(entry * 2.56));
}

double fitAnalysisFreq(int hardwareKind, double freq)
{
    const auto &list = analysisFreqList(hardwareKind);
    // On kind 0, 4500 becomes 5000 and 50000 becomes 20000.
    for (double f : list)
        if (f >= freq)
            return f;
    return list.back();
}

float sampleTime(int i, double analysisFreq)
{
    const double sampleRate = analysisFreq * 2.56;
    const double samplePeriod = sampleRate != 0 ? 1.0 / sampleRate : 0.0;
    return float(i * samplePeriod);
}

float lineFrequency(int i, double analysisFreq, int32_t blockSize)
{
    const double sampleRate = analysisFreq * 2.56;
    const double lineSpacing = blockSize != 0 ? sampleRate / double(blockSize) : 0.0;
    return float(i * lineSpacing);
}
