#pragma once
#include <cstdint>
#include <vector>

// The choices the acquisition settings offer per hardware kind: spectral lines
// (block size = lines x 2.56) and analysis frequencies in Hz. The configuration
// dialog fills its lists from these; the load checks fit damaged values with them.

// Spectral-line entries: 200 .. 6400 on kind 0, 200 .. 25600 on every other kind.
const std::vector<int> &spectralLinesList(int hardwareKind);

// Analysis-frequency entries (Hz) of the kind, in list order.
const std::vector<double> &analysisFreqList(int hardwareKind);

// Round to the nearest whole number, halves to the even neighbour (2.5 -> 2).
double roundHalfEven(double v);

// The axes of a record, computed in double and kept as single, so that the graphs and the
// reports carry the same values: the time in seconds of sample i (from 1) at the sample rate
// analysisFreq x 2.56, and the frequency in Hz of spectral line i (from 1), i x rate / blockSize.
// 0 where the rate or the block size is 0.
float sampleTime(int i, double analysisFreq);
float lineFrequency(int i, double analysisFreq, int32_t blockSize);

// The block size the lines list settles on: the first entry whose number is at
// least round(blockSize / 2.56), else the last; the result is that entry x 2.56,
// rounded (3200 -> 8192).
int32_t fitBlockSizeToLines(int hardwareKind, int32_t blockSize);

// The list index chosen for blockSize by the same rule.
int linesListIndex(int hardwareKind, int32_t blockSize);

// The frequency the frequency list settles on: the first entry >= freq, else the last.
double fitAnalysisFreq(int hardwareKind, double freq);
