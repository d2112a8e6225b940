// Value-label placement, the status grid's cell lookup and the wave-file bytes, worked
// out by hand.
#include "displaytools.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace displaytools;

// With fy above 0.9 the codes are 3, 5 and 4 for left, middle and right; at or below 0.9 they are
// 6, 8 and 7. Left means fx below 0.1 and right means fx above 0.9. There is no separate bottom
// row, so 0.05, 0.05 gives 6.
TEST(LabelPlacement, TheSideFollowsTheMarkersPlaceInThePlotArea)
{
    struct Case {
        float fx, fy;
        int code;
    };
    const Case cases[] = {
        {0.95f, 0.95f, 4}, {0.05f, 0.05f, 6}, {0.05f, 0.95f, 3}, {0.5f, 0.95f, 5}, {0.5f, 0.5f, 8},
        {0.95f, 0.5f, 7},
        // the limits themselves belong to the middle and to the lower row
        {0.1f, 0.5f, 8}, {0.9f, 0.5f, 8}, {0.5f, 0.9f, 8}, {0.09f, 0.91f, 3},
    };
    for (const Case &c : cases)
        EXPECT_EQ(labelPlacement(c.fx, c.fy), c.code) << c.fx << ", " << c.fy;
}

TEST(LabelPlacement, RelativePositionsInSingleFloatsAndAZeroWidthAxisInTheMiddle)
{
    // (2500 - 925) / (4075 - 925) = 1575 / 3150 = 0.5.
    EXPECT_FLOAT_EQ(relativePosition(2500.0f, 925.0f, 4075.0f), 0.5f);
    // 1000 on 0..10000 is exactly the single float 0.1: the middle column.
    EXPECT_EQ(relativePosition(1000.0f, 0.0f, 10000.0f), 0.1f);
    EXPECT_EQ(labelPlacement(relativePosition(1000.0f, 0.0f, 10000.0f), 0.5f), 8);
    // An axis whose ends are equal has no width to divide by, so the answer is fixed at 0.5
    // wherever the value lies, and the label takes the middle code 8.
    EXPECT_EQ(relativePosition(0.03f, 0.03f, 0.03f), 0.5f);
    EXPECT_EQ(labelPlacement(relativePosition(7.0f, 0.03f, 0.03f), relativePosition(1.0f, 2.0f, 2.0f)), 8);
}

// Rows count from 1, and a row's lower border still belongs to it. The borders here fall at 1, 22,
// 43, 44 and so on to 48, so 22.0 is row 2 and 22.5 row 3. Zero or less gives 0, and anything past
// 48 gives 9.
TEST(StatusGrid, RowLookupWalksTheRowHeights)
{
    const std::array<int, 8> heights = {1, 21, 21, 1, 1, 1, 1, 1};
    const std::pair<float, int> cases[] = {{0.0f, 0}, {-3.0f, 0}, {1.0f, 1}, {1.5f, 2}, {22.0f, 2},
                                           {22.5f, 3}, {48.0f, 8}, {48.5f, 9}, {1000.0f, 9}};
    for (const auto &[y, row] : cases)
        EXPECT_EQ(statusGridRowAt(y, heights), row) << y;
}

// A row of height 0 ends where the row before it ends, so no position lies past one border and
// within the other. 0.5 passes row 1 and lands in row 2; 21.5 passes all eight.
TEST(StatusGrid, AHiddenRowCanNeverBeHit)
{
    const std::array<int, 8> heights = {0, 21, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(statusGridRowAt(0.5f, heights), 2);
    EXPECT_EQ(statusGridRowAt(21.0f, heights), 2);
    EXPECT_EQ(statusGridRowAt(21.5f, heights), 9);
}

// Columns count from 0: a 93-wide first column, then ten of 25 for windows 1 to 10, ending at 343.
// Anything further right gives 11.
TEST(StatusGrid, ColumnLookupGivesTheWindowAndABorderToTheLeftColumn)
{
    std::vector<int> widths = {93};
    widths.insert(widths.end(), 10, 25);
    const std::pair<float, int> cases[] = {{0.0f, 0},    {50.0f, 0},   {93.0f, 0},  {93.5f, 1},
                                           {118.0f, 1},  {118.5f, 2},  {343.0f, 10}, {343.5f, 11},
                                           {5000.0f, 11}};
    for (const auto &[x, col] : cases)
        EXPECT_EQ(statusGridColAt(x, widths), col) << x;
}

namespace
{

// Reads without a bounds check, as do the two helpers below, so a test must assert the size of the
// bytes first.
quint32 u32(const QByteArray &b, int pos)
{
    return qFromLittleEndian<quint32>(b.constData() + pos);
}
quint16 u16(const QByteArray &b, int pos)
{
    return qFromLittleEndian<quint16>(b.constData() + pos);
}
// The samples start after the 44-byte header, two bytes each, so sample 1 is at offset 44 and
// sample 4 at 50.
qint16 sample(const QByteArray &b, int i) // from 1
{
    return qFromLittleEndian<qint16>(b.constData() + 44 + 2 * (i - 1));
}

} // namespace

// The 10000 Hz range means a sample rate of 2.56 times that, 25600, which is written unchanged.
// The RIFF size is the 52-byte file less its first 8 bytes.
TEST(WaveFile, AShortRecordAtTenKilohertzByteForByte)
{
    const std::vector<float> rec = {0.0f, 1.0f, -1.0f, 0.5f};
    const QByteArray b = waveFileBytes({rec, 4, 10000.0, 1.0, -1.0});
    ASSERT_EQ(b.size(), 44 + 8);
    EXPECT_EQ(b.left(4), "RIFF");
    EXPECT_EQ(u32(b, 4), 44u);
    EXPECT_EQ(b.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(b, 16), 16u);
    EXPECT_EQ(u16(b, 20), 1u);
    EXPECT_EQ(u16(b, 22), 1u);
    EXPECT_EQ(u32(b, 24), 25600u);
    EXPECT_EQ(u32(b, 28), 51200u);
    EXPECT_EQ(u16(b, 32), 2u);
    EXPECT_EQ(u16(b, 34), 16u);
    EXPECT_EQ(b.mid(36, 4), "data");
    EXPECT_EQ(u32(b, 40), 8u);
    // The range -1 to 1 is spread over 65536 steps from -32768: 0.5 lies at 0.75 of it, 49152 -
    // 32768 = 16384. The maximum would come to 32768, so it is held at 32767.
    const qint16 want[] = {0, 32767, -32768, 16384};
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(sample(b, i), want[i - 1]) << i;
}

TEST(WaveFile, AFasterRecordIsResampledTo48Kilohertz)
{
    const WaveShape s = waveShape(20000.0, 4096);
    EXPECT_TRUE(s.resample);
    EXPECT_EQ(s.rate, 48000u);
    EXPECT_EQ(s.count, 3840);
    EXPECT_FLOAT_EQ(s.step, 51200.0f / 48000.0f);

    std::vector<float> rec(4096, 0.0f);
    rec[1] = 0.75f; // sample 2
    const QByteArray b = waveFileBytes({rec, 4096, 20000.0, 1.0, -1.0});
    ASSERT_EQ(b.size(), 44 + 2 * 3840);
    EXPECT_EQ(u32(b, 24), 48000u);
    EXPECT_EQ(u32(b, 40), 2u * 3840u);
    // Sample 1 lies 0.0666667 of the way from source sample 1 to 2: 0.05, so 1638.4 -> 1638.
    EXPECT_EQ(sample(b, 1), 1638);
    // Sample 2 lies at 2.1333333: 0.75 - 0.1333333 x 0.75 = 0.65 -> 21299.2 -> 21299.
    EXPECT_EQ(sample(b, 2), 21299);
    // Sample 3 lies at 3.2, between source samples 3 and 4, which are both zero.
    EXPECT_EQ(sample(b, 3), 0);
}

TEST(WaveFile, PositionsBeyondTheRecordReadItsLastSample)
{
    // 256000 Hz: step 5.3333335, two samples from nine; the second lies at 10.67.
    const std::vector<float> rec = {0, 0, 0, 0, 0, 0, 0, 0, 0.5f};
    const QByteArray b = waveFileBytes({rec, 9, 100000.0, 1.0, -1.0});
    ASSERT_EQ(b.size(), 44 + 4);
    EXPECT_EQ(sample(b, 1), 0);
    EXPECT_EQ(sample(b, 2), 16384);
    // A block size beyond the record given reads no further than the record.
    const QByteArray longer = waveFileBytes({rec, 12, 10000.0, 1.0, -1.0});
    // The block size sets the length written, 12 samples or 24 bytes; samples 10 to 12 repeat the
    // ninth, the last one given.
    ASSERT_EQ(longer.size(), 44 + 24);
    EXPECT_EQ(sample(longer, 9), 16384);
    EXPECT_EQ(sample(longer, 12), 16384);
}

TEST(WaveFile, ValuesOutsideThePlottedRangeClipAndAnEmptyRangeIsSilence)
{
    const std::vector<float> rec = {-0.5f, 0.0f, 1.0f, 2.0f, 0.25f};
    const QByteArray b = waveFileBytes({rec, 5, 10000.0, 1.0, 0.0});
    // -0.5 below the minimum clips to -32768 (a mirror image would give +0.5 -> 0).
    const qint16 want[] = {-32768, -32768, 32767, 32767, -16384};
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(sample(b, i), want[i - 1]) << i;
    // Halves go to the even neighbour: 0.5 + 1/131072 of the range is -16383.5 -> -16384.
    const std::vector<float> half = {0.25f + 1.0f / 131072.0f};
    EXPECT_EQ(sample(waveFileBytes({half, 1, 10000.0, 1.0, 0.0}), 1), -16384);

    // Equal limits and a maximum below the minimum both count as an empty range. The file keeps
    // its full length of 44 + 5 x 2 = 54 bytes, but every sample is zero.
    for (const auto &[maxY, minY] : {std::pair{0.0, 0.0}, std::pair{0.3, 0.3}, std::pair{-1.0, 1.0}}) {
        const QByteArray quiet = waveFileBytes({rec, 5, 10000.0, maxY, minY});
        ASSERT_EQ(quiet.size(), 54);
        EXPECT_EQ(quiet.mid(44), QByteArray(10, '\0')) << maxY << " " << minY;
    }
    // An empty record has no last sample to repeat; with an empty range too, the three samples
    // asked for come out as six zero bytes.
    EXPECT_EQ(waveFileBytes({{}, 3, 10000.0, 0.0, 0.0}).mid(44), QByteArray(6, '\0'));
}
