/*
 * Works out axis positions, label placements and status-grid cells, and builds the bytes of a wave
 * file. Both grid lookups share walk and differ only in how they number the result. waveFileBytes
 * takes rate, length and step from waveShape, then writes the header and one scaled sample after
 * another.
 */
#include "displaytools.h"

#include "linelists.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace displaytools {

float relativePosition(float v, float minimum, float maximum)
{
    // The result is not clamped: values outside the axis give less than 0 or more than 1.
    const float width = maximum - minimum;
    if (width == 0.0f || !std::isfinite(width))
        return 0.5f;
    return (v - minimum) / width;
}

int labelPlacement(float fx, float fy)
{
    const float low = 0.1f;
    const float high = 0.9f;
    const bool top = fy > high;
    if (fx < low)
        return top ? 3 : 6;
    if (fx > high)
        return top ? 4 : 7;
    return top ? 5 : 8;
}

namespace {

// The walk both lookups share: the 0-based boundary count reached before `at`.
int walk(float at, std::span<const int> sizes)
{
    // With sizes 0, 20, 20 a position of 15 passes the sums 0 and 0 and stops at 20, giving 2; 50
    // passes them all and gives 4.
    float sum = 0;
    const int n = int(sizes.size());
    for (int i = 0;; ++i) {
        if (at <= sum)
            return i;
        if (i == n)
            return n + 1;
        sum += float(sizes[std::size_t(i)]);
    }
}

void putU32(QByteArray &b, int pos, quint32 v)
{
    qToLittleEndian<quint32>(v, b.data() + pos);
}

void putU16(QByteArray &b, int pos, quint16 v)
{
    qToLittleEndian<quint16>(v, b.data() + pos);
}

} // namespace

int statusGridRowAt(float y, std::span<const int> heights)
{
    return walk(y, heights);
}

int statusGridColAt(float x, std::span<const int> widths)
{
    const int r = walk(x, widths);
    return r >= 1 ? r - 1 : r;
}

WaveShape waveShape(double analysisFreq, qint32 blockSize)
{
    WaveShape s;
    const double r = roundHalfEven(analysisFreq * 2.56);
    const qint32 block = std::max<qint32>(blockSize, 0);
    // Written as a negation so that a NaN rate takes this branch and ends as 0.
    if (!(r > 48000.0)) {
        s.rate = r > 0 ? quint32(r) : 0;
        s.count = block;
        return s;
    }
    s.step = float(r / 48000.0);
    // A frequency of 25000 gives 64000, a step of 1.3333, and 3072 samples from a block of 4096.
    s.count = qint32(roundHalfEven(double(block) / double(s.step)));
    s.rate = 48000;
    s.resample = true;
    return s;
}

QByteArray waveFileBytes(const WaveInput &in)
{
    const WaveShape shape = waveShape(in.analysisFreq, in.blockSize);
    const qint32 n = shape.count;
    const qint64 last = std::min<qint64>(std::max<qint32>(in.blockSize, 0), qint64(in.record.size()));
    // Sample j (from 1) of the record; nothing beyond it is read.
    auto T = [&](qint64 j) -> float {
        if (last <= 0)
            return 0.0f;
        return in.record[std::size_t(std::clamp<qint64>(j, 1, last) - 1)];
    };
    const double span = in.maxY - in.minY;

    QByteArray b(44 + 2 * qsizetype(n), '\0');
    b.replace(0, 4, "RIFF");
    putU32(b, 4, quint32(36 + 2 * qint64(n)));
    b.replace(8, 4, "WAVE");
    b.replace(12, 4, "fmt ");
    putU32(b, 16, 16);
    putU16(b, 20, 1);
    putU16(b, 22, 1);
    putU32(b, 24, shape.rate);
    putU32(b, 28, 2 * shape.rate);
    putU16(b, 32, 2);
    putU16(b, 34, 16);
    b.replace(36, 4, "data");
    putU32(b, 40, quint32(2 * qint64(n)));

    for (qint32 i = 1; i <= n; ++i) {
        float x;
        if (!shape.resample) {
            x = T(i);
        } else {
            const float p = shape.step * float(i);
            const qint64 k = qint64(std::floor(p));
            const float f = p - float(k);
            // At position 1.25 this is sample 1 plus a quarter of the way to sample 2.
            if (f > 0.0f && k < in.blockSize)
                x = T(k) + f * (T(k + 1) - T(k));
            else
                x = T(k);
        }
        double y = 0;
        // For a range of -1 to 1, 0 maps to 0, and 1 maps to 32768, which clips to 32767.
        if (span > 0) // values below the minimum clip; they are not mirrored
            y = (double(x) - in.minY) * 65536.0 / span - 32768.0;
        y = std::clamp(y, -32768.0, 32767.0);
        if (std::isnan(y))
            y = 0;
        putU16(b, 44 + 2 * (i - 1), quint16(qint16(roundHalfEven(y))));
    }
    return b;
}

} // namespace displaytools
