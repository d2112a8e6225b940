#pragma once
// The number side of the main window's display tools: where a marker's value label is
// drawn, which status-grid cell lies under the pointer, and the bytes of a wave-file
// export. Plain values in, plain values out.
#include <QByteArray>
#include <QtGlobal>

#include <span>

namespace displaytools {

// A value's relative position on an axis as the graphs compute it, in single floats:
// (v - minimum) / (maximum - minimum). An axis of zero width gives the middle (0.5).
float relativePosition(float v, float minimum, float maximum);

// The placement code of a marker's value label from its relative position in the plot
// area (GraphView::placementAlignment): 3/6 near the left edge, 4/7 near the right,
// 5/8 in between; the first of each pair near the top (fy > 0.9).
int labelPlacement(float fx, float fy);

// The status grid's row under y, counted from 1 (the channel): y <= 0 gives 0, a point
// inside row r or on its lower border gives r + 1, a point below the last row the row
// count + 1. heights are the rows' heights in the grid's pixels (a hidden row 0).
int statusGridRowAt(float y, std::span<const int> heights);
// The column under x, counted from 0 (the window; 0 the label column): a point inside
// column c or on its right border gives c, x <= 0 gives 0, a point right of the last
// column the column count.
int statusGridColAt(float x, std::span<const int> widths);

// ---- wave-file export ---------------------------------------------------------------------
struct WaveShape {
    quint32 rate = 0;   // samples per second written
    qint32 count = 0;   // samples written
    bool resample = false;
    float step = 1;     // source samples per written sample
};
// The rate follows the acquisition (analysis frequency x 2.56, halves to even) up to
// 48000 Hz; a faster record is resampled to 48000 Hz.
WaveShape waveShape(double analysisFreq, qint32 blockSize);

struct WaveInput {
    std::span<const float> record; // the displayed channel's samples 1..blockSize
    qint32 blockSize = 0;
    double analysisFreq = 0;
    double maxY = 0; // the time record's extremes as last plotted
    double minY = 0;
};
// The whole file: the 44-byte RIFF/WAVE header of 16-bit mono PCM, then the samples,
// scaled so that minY..maxY fills -32768..32767 and clipped outside it. An empty plotted
// range gives silence. Positions beyond the record read its last sample; an empty record
// reads 0.
QByteArray waveFileBytes(const WaveInput &in);

} // namespace displaytools
