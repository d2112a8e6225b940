// Time-history files read back, the replay words of the shared block, and the
// replay engine stepped through its states.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "gorlan.h"
#include "gorlan_math.h"
#include "replay.h"
#include "testsupport.h"
#include "thistfile.h"
#include "thistfixture.h"
#include "thistshm.h"

namespace
{

using namespace gorlan;
using gorlan::test::ThistFixture;

// Checks the time-history exports against synthetic recordings whose sample values can be computed
// independently. The reader and the shared block behind thist() are process-wide state, so this
// fixture zeroes the block before and after a test and closes the reader's file. Opening a file
// fills the block from its header, and setThist adds the state, position and name that the replay
// engine works from. The replay tests below build on this fixture: a poll plays one record,
// advances the position, and its spectra are compared with a plain DFT. The window tests at the
// end need no file.
class ThistFiles : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        std::memset(&thist(), 0, sizeof(ThistSharedBlock));
        file = orvoTestHome() + "/fixture.thi";
    }
    void TearDown() override
    {
        // The reader keeps its file open between calls, since ReadThist takes no path. It is
        // closed here because the next test may write a new recording under the same name.
        CloseThist();
        std::memset(&thist(), 0, sizeof(ThistSharedBlock));
    }
    // The export takes its arguments by pointer, so the by-value parameters serve as its variables
    // and callers can pass literals.
    void setThist(int state, int count, int current, int step, const std::string &name)
    {
        int extra = 0;
        std::vector<char> n(name.begin(), name.end());
        // The iterators of a std::string leave out its terminator, and the export receives no
        // length.
        n.push_back(0);
        _SetThist_VB_24(&state, &count, &current, &step, &extra, n.data());
    }
    std::string file;
};

TEST_F(ThistFiles, OpenThistReportsTheHeaderAndSetsTheReplayWords)
{
    ThistFixture fx;
    fx.write(file);
    int32_t records = 0, n = 0, channels = 0, analysis[3] = {};
    // Sixteen bytes without room for a terminator: one binary byte, then fifteen digits. Hence the
    // explicit length of 15 in the comparison below.
    char id[16];
    ASSERT_EQ(OpenThist(&records, file.data(), &n, analysis, &channels, id), 0);
    EXPECT_EQ(records, 10);
    EXPECT_EQ(n, 16);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(uint32_t(analysis[1]), fx.analysis[1]);
    EXPECT_EQ(std::string(id + 1, 15), "000000000000001");
    EXPECT_EQ(id[0], 2);
    const ThistSharedBlock &b = thist();
    EXPECT_EQ(b.BlockSize, 16);
    EXPECT_EQ(uint32_t(b.AnalysisValue), fx.analysis[1]);
    EXPECT_FLOAT_EQ(b.Ratio, 2.56f);
    EXPECT_EQ(b.ChannelCount, 2);
    EXPECT_EQ(b.Count, 10);
    int32_t bs = 0, av = 0;
    // Reads the block size and analysis word back from the shared block, so it needs neither a
    // path nor an output from OpenThist.
    Get_Thist_Analset(&bs, &av);
    EXPECT_EQ(bs, 16);
    EXPECT_EQ(uint32_t(av), fx.analysis[1]);
}

TEST_F(ThistFiles, ReadThistGivesOneChannelOrAllScaled)
{
    ThistFixture fx;
    fx.write(file);
    int32_t records, n, channels, analysis[3];
    char id[16];
    ASSERT_EQ(OpenThist(&records, file.data(), &n, analysis, &channels, id), 0);
    // Channel numbers start at 1. Both 2 and -2 deliver the second channel, and 0 delivers both
    // channels one after the other, 16 values each.
    for (int32_t ch : {2, -2, 0}) {
        // Room for two channels, filled with a value the fixture is not expected to give, so a
        // one-channel read that runs past its 16 values shows up at index 16.
        std::vector<float> out(2 * 16, -99.0f);
        int32_t rec = 3;
        // Success is nonzero here and 0 means nothing was read, the reverse of OpenThist, where 0
        // is success.
        EXPECT_NE(ReadThist(&rec, nullptr, nullptr, out.data(), &ch), 0) << ch;
        for (int c = 0; c < 2; ++c) {
            if (ch != 0 && c != 1)
                continue;
            const float *o = ch == 0 ? out.data() + 16 * c : out.data();
            for (int i = 0; i < 16; ++i)
                ASSERT_FLOAT_EQ(o[i], ThistFixture::sample(3, c, i, 16) * fx.scale[c])
                    << ch << " " << c << " " << i;
        }
        if (ch != 0) {
            EXPECT_EQ(out[16], -99.0f) << "one channel writes N values only";
        }
    }
    // Records outside the file and channels outside it read nothing.
    std::vector<float> out(32, -99.0f);
    // The file holds records 0 to 9, so 10 is the first one past it. With 64 bytes per record (2
    // channels, 16 samples, 2 bytes), record 1 << 30 would start at 2^36, beyond a 32-bit offset.
    for (int32_t rec : {10, -1, 1 << 30}) {
        int32_t ch = 1;
        EXPECT_EQ(ReadThist(&rec, nullptr, nullptr, out.data(), &ch), 0) << rec;
    }
    int32_t rec = 0, ch = 3;
    EXPECT_EQ(ReadThist(&rec, nullptr, nullptr, out.data(), &ch), 0);
    // Still the fill value after the four refused reads, which shared this buffer.
    EXPECT_EQ(out[0], -99.0f);
}

TEST_F(ThistFiles, EqualIdentificationBytesMeanEightChannels)
{
    ThistFixture fx;
    fx.equalIdBytes = true;
    fx.write(file);
    int32_t records, n, channels, analysis[3];
    char id[16];
    ASSERT_EQ(OpenThist(&records, file.data(), &n, analysis, &channels, id), 0);
    EXPECT_EQ(thist().ChannelCount, 8);
    std::vector<float> out(16);
    // The last record and last channel prove the stride: with eight channels of 16 two-byte
    // samples, record 9 starts 9 * 256 = 2304 bytes after the header, against 576 with two
    // channels.
    int32_t rec = 9, ch = 8;
    ASSERT_NE(ReadThist(&rec, nullptr, nullptr, out.data(), &ch), 0);
    EXPECT_FLOAT_EQ(out[5], ThistFixture::sample(9, 7, 5, 16) * fx.scale[7]);
}

TEST_F(ThistFiles, UnusableHeadersAreRefusedBeforeAnythingIsSized)
{
    struct Case {
        const char *what;
        int channels, blockSize, records;
    };
    // Each row breaks one rule, and the rest of the header stays usable. 65536 is itself a power
    // of two, so the upper limit has to catch it.
    const Case cases[] = {{"block size not a power of two", 2, 24, 1},
                          {"block size above 32768", 2, 65536, 0},
                          {"block size 0", 2, 0, 0},
                          {"no channels", 0, 16, 1},
                          {"nine channels", 9, 16, 1},
                          {"negative records", 2, 16, -5}};
    for (const Case &c : cases) {
        ThistFixture fx;
        fx.channels = c.channels;
        fx.blockSize = c.blockSize;
        // The fixture cannot produce a negative number of records, so the body is built with none
        // and the raw count goes into the header afterwards.
        fx.records = std::max(c.records, 0);
        std::vector<uint8_t> b = fx.bytes();
        // The record count follows the 16 identification bytes. For the rows with a count of 0 or
        // more this writes the value already there.
        std::memcpy(&b[16], &c.records, 4);
        std::FILE *f = std::fopen(file.c_str(), "wb");
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
        int32_t records, n, channels, analysis[3];
        char id[16];
        EXPECT_EQ(OpenThist(&records, file.data(), &n, analysis, &channels, id), -2) << c.what;
    }
    std::FILE *f = std::fopen(file.c_str(), "wb");
    std::fwrite("0000", 1, 4, f); // a short header
    std::fclose(f);
    int32_t records, n, channels, analysis[3];
    char id[16];
    EXPECT_EQ(OpenThist(&records, file.data(), &n, analysis, &channels, id), -2);
    std::string missing = orvoTestHome() + "/missing.thi";
    // A missing file gives the same -2 as a bad header, so the return value does not tell the two
    // apart.
    EXPECT_EQ(OpenThist(&records, missing.data(), &n, analysis, &channels, id), -2);
}

TEST_F(ThistFiles, ReplayWordsRoundTripAndNamesAreBounded)
{
    setThist(2, 10, 3, 1, "rec.thi");
    int32_t s, c, cur, st, ex;
    char name[160];
    // The fill makes visible which bytes GetThist writes.
    std::memset(name, 'x', sizeof name);
    GetThist(&s, &c, &cur, &st, &ex, name);
    EXPECT_EQ(s, 2);
    EXPECT_EQ(c, 10);
    EXPECT_EQ(cur, 3);
    EXPECT_EQ(st, 1);
    // Seven characters are copied and the eighth is still x: GetThist adds no terminator, so a
    // caller has to clear its buffer first or know the length.
    EXPECT_EQ(std::string(name, 8), "rec.thix") << "the caller's buffer stays untouched after the name";

    // A name of 200 characters is cut to 131 and terminated.
    setThist(0, 0, 0, 0, std::string(200, 'a'));
    // 131 characters and the terminator make 132 bytes. The bound on strnlen keeps a missing
    // terminator from running the check further.
    EXPECT_EQ(strnlen(thist().FileName, 132), 131u);
    std::memset(name, 'x', sizeof name);
    GetThist(&s, &c, &cur, &st, &ex, name);
    EXPECT_EQ(std::string(name, 132), std::string(131, 'a') + "x");
}

// The reference spectra: an independent DFT in double precision.
std::vector<std::complex<double>> spectrum(const ThistFixture &fx, int rec, int c,
                                           const std::vector<float> &window, double s)
{
    // Bins 0 to n/2 - 1 are enough: for real samples the upper half mirrors the lower one.
    const int n = fx.blockSize;
    std::vector<std::complex<double>> x(size_t(n / 2));
    for (int k = 0; k < n / 2; ++k)
        for (int i = 0; i < n; ++i)
            x[size_t(k)] += double(ThistFixture::sample(rec, c, i, n)) * fx.scale[c] * window[size_t(i)] *
                            std::polar(1.0, -2.0 * M_PI * k * i / n);
    // The factor applies to amplitudes, so it enters the powers and cross products squared.
    for (auto &v : x)
        v *= s;
    return x;
}

class Replay : public ThistFiles
{
  protected:
    void SetUp() override
    {
        // The base set-up has to come first, because it zeroes the block that is filled below.
        ThistFiles::SetUp();
        fx.write(file);
        ThistSharedBlock &b = thist();
        // What a viewer sets up: its window (Hanning), correction, pairs.
        window.resize(16);
        // Type 1 is the Hanning window, checked against its formula in WindowExports.
        calc_window(1, 0, 0, 0, 0, 0, window.data(), 16);
        b.ReplayState = 2;
        b.BlockSize = 16;
        b.ChannelCount = 2;
        std::copy(window.begin(), window.end(), b.WindowTable1);
        // A Hanning window averages 0.5, so 2 restores the amplitude. expectSpectraOf has this
        // value built into its own factor, and the two must change together.
        b.Correction = 2.0f;
        // Two pairs of channel numbers counted from 1: (1, 2) and (2, 1).
        b.PairTable[0] = 1;
        b.PairTable[1] = 2;
        b.PairTable[2] = 2;
        b.PairTable[3] = 1;
    }
    // Runs one replay step. The outputs are refilled with -1 first; a power cannot be negative, so
    // -1 left in autoA or autoB means that no data was delivered.
    int32_t poll()
    {
        int32_t n = 16, avg = -7;
        autoA.assign(8, -1);
        autoB.assign(8, -1);
        cross.assign(16, -1);
        int32_t r = gorlan::replayPoll(&n, &avg, autoA.data(), autoB.data(), cross.data());
        EXPECT_EQ(avg, -7) << "the averages are not written";
        return r;
    }
    void expectSpectraOf(int rec)
    {
        // 0.25 for this set-up: the window correction 2, times 2, over the block size 16.
        const double s = 2.0 * 2.0 / 16.0;
        auto xa = spectrum(fx, rec, 0, window, s), xb = spectrum(fx, rec, 1, window, s);
        // The tolerance is relative to the strongest bin of both channels. Rounding in a float
        // transform follows the largest values, so a relative check of a nearly empty bin would
        // fail.
        double top = 0;
        for (int i = 0; i < 8; ++i)
            top = std::max({top, std::norm(xa[size_t(i)]), std::norm(xb[size_t(i)])});
        for (int i = 0; i < 8; ++i) {
            // For the pair (1, 2) the first output carries channel 2 and the second channel 1. The
            // cross spectrum is channel 1 times the conjugate of channel 2, stored as real and
            // imaginary parts in turn.
            EXPECT_NEAR(autoA[size_t(i)], std::norm(xb[size_t(i)]), 1e-5 * top) << rec << " " << i;
            EXPECT_NEAR(autoB[size_t(i)], std::norm(xa[size_t(i)]), 1e-5 * top) << rec << " " << i;
            const auto cr = xa[size_t(i)] * std::conj(xb[size_t(i)]);
            EXPECT_NEAR(cross[size_t(2 * i)], cr.real(), 1e-5 * top) << rec << " " << i;
            EXPECT_NEAR(cross[size_t(2 * i + 1)], cr.imag(), 1e-5 * top) << rec << " " << i;
        }
        // GetAuto and GetSyx from the same rows.
        std::vector<float> a(8), sy(16);
        EXPECT_EQ(replayAuto(1, a.data()), 8);
        EXPECT_NEAR(a[2], std::norm(xa[2]), 1e-5 * top);
        // Pairs are counted from 0 here, while replayAuto above counts channels from 1. The
        // elements 6 and 7 checked below are the two parts of bin 3.
        EXPECT_EQ(replaySyx(1, sy.data()), 8); // pair 1 is (2, 1)
        const auto cr = xb[3] * std::conj(xa[3]);
        EXPECT_NEAR(sy[6], cr.real(), 1e-5 * top);
        EXPECT_NEAR(sy[7], cr.imag(), 1e-5 * top);
        // GetFloatArr serves the record just played.
        std::vector<float> t(16);
        replayFloatArr(2, t.data(), 16);
        EXPECT_FLOAT_EQ(t[4], ThistFixture::sample(rec, 1, 4, 16) * fx.scale[1]);
    }
    ThistFixture fx;
    std::vector<float> window, autoA, autoB, cross;
};

TEST_F(Replay, TheLastRecordGivesFiveThenOneThenFour)
{
    // Record 9 is the last of ten, so the first poll already meets the end.
    setThist(2, 10, 9, 1, file);
    EXPECT_EQ(poll(), ReplayLastRecord);
    expectSpectraOf(9);
    EXPECT_EQ(thist().ReplayState, 5);
    // The position advances by the step even after the last record, from 9 to 10.
    EXPECT_EQ(thist().Current, 10);
    EXPECT_EQ(poll(), ReplayEnded);
    EXPECT_EQ(autoA[0], -1) << "no data with 1";
    EXPECT_EQ(thist().ReplayState, 3);
    // State 3 is stable: another poll reports nothing and leaves it unchanged.
    EXPECT_EQ(poll(), ReplayNothing);
    EXPECT_EQ(thist().ReplayState, 3);
}

TEST_F(Replay, PlayStepsThroughTheFileAndASingleStepPauses)
{
    // A position of -1 is taken as record 0 and the step counts from there; adding 3 to -1 would
    // have played record 2.
    setThist(2, 10, -1, 3, file);
    // -1 plays the first record; then 3, 6 and 9 (the last).
    const int expected[][2] = {{0, ReplayData}, {3, ReplayData}, {6, ReplayData}, {9, ReplayLastRecord}};
    for (const auto &e : expected) {
        EXPECT_EQ(poll(), e[1]) << e[0];
        expectSpectraOf(e[0]);
    }
    EXPECT_EQ(poll(), ReplayEnded);

    // State 1 plays one record and moves to state 4. The position is already 5, but polls deliver
    // nothing more in that state. Setting the words again also revives a replay that has ended.
    setThist(1, 10, 4, 1, file);
    EXPECT_EQ(poll(), ReplayData);
    expectSpectraOf(4);
    EXPECT_EQ(thist().ReplayState, 4);
    EXPECT_EQ(poll(), ReplayNothing);
    EXPECT_EQ(thist().Current, 5);
}

TEST_F(Replay, APassWhoseTransformIsSkippedReportsNothingNewAndPlaysTheRecordAgain)
{
    setThist(2, 10, 0, 1, file);
    EXPECT_EQ(poll(), ReplayData);
    expectSpectraOf(0);
    // A second good pass leaves the spectra of record 1 in the rows, which the failed pass below
    // must not hand out.
    EXPECT_EQ(poll(), ReplayData);
    expectSpectraOf(1);

    gorlan::test::failNextTableBuilds(1); // the transform's table cannot be had
    EXPECT_EQ(poll(), ReplayNothing);
    EXPECT_EQ(autoA[0], -1) << "no stale spectra reported";
    // Data and position go together: the position moves on when a record was delivered, so the
    // retry below gets record 2 instead of skipping to 3.
    EXPECT_EQ(thist().Current, 2) << "the record was not played";
    std::vector<float> a(8, -1);
    replayAuto(1, a.data());
    EXPECT_EQ(a, std::vector<float>(8, 0.0f)) << "the rows hold no stale spectrum";

    gorlan::test::failNextTableBuilds(0);
    EXPECT_EQ(poll(), ReplayData);
    expectSpectraOf(2);
}

TEST_F(Replay, UnusableSharedWordsGiveFourWithNoData)
{
    struct Case {
        const char *what;
        void (*spoil)(ThistSharedBlock &);
    };
    const Case cases[] = {
        {"pair entry 9", [](ThistSharedBlock &b) { b.PairTable[1] = 9; }},
        {"pair entry -1", [](ThistSharedBlock &b) { b.PairTable[0] = -1; }},
        {"block size 12", [](ThistSharedBlock &b) { b.BlockSize = 12; }},
        {"block size 65536", [](ThistSharedBlock &b) { b.BlockSize = 65536; }},
        {"channel count 9", [](ThistSharedBlock &b) { b.ChannelCount = 9; }},
        {"channel count 3 in a two-channel file", [](ThistSharedBlock &b) { b.ChannelCount = 3; }},
        {"record past the file", [](ThistSharedBlock &b) { b.Current = 12, b.Count = 20; }},
        {"no such file",
         [](ThistSharedBlock &b) {
             CloseThist();
             std::strcpy(b.FileName, "/nonexistent/x.thi");
         }},
    };
    for (const Case &c : cases) {
        // Starts each row from a closed file and good words, because the row before may have
        // spoilt either.
        CloseThist();
        setThist(2, 10, 2, 1, file);
        // The file is opened before the words are spoilt, since opening takes words from its
        // header. The poll then meets the bad values with a file already open, except in the last
        // row, which closes it again.
        ASSERT_TRUE(thistReader().ensureOpenFromShared());
        thist().BlockSize = 16;
        thist().ChannelCount = 2;
        thist().PairTable[0] = 1;
        thist().PairTable[1] = 2;
        // The row with record 12 raises the count to 20 as well, so the shared count alone would
        // let it pass; the ten records in the file must refuse it.
        c.spoil(thist());
        EXPECT_EQ(poll(), ReplayNothing) << c.what;
        EXPECT_EQ(autoA[0], -1) << c.what;
        EXPECT_EQ(cross[0], -1) << c.what;
    }
}

TEST(WindowExports, TablesAgainstTheirFormulas)
{
    std::vector<float> w(8);
    EXPECT_EQ(calc_window(1, 0, 0, 0, 0, 0, w.data(), 8), 0);
    // The cosine is divided by 8, not 7, so the window is periodic: w[4] is 1 and the last value
    // is not 0.
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(w[size_t(i)], 0.5 - 0.5 * std::cos(2 * M_PI * i / 8), 2e-6) << i;

    std::vector<float> g(512, -1);
    // Type 6 is a rectangle with both ends included, here 100 ones. The -1 fill proves that the
    // zeros outside are written too.
    calc_window(6, 0, 100, 199, 0, 0, g.data(), 512);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(g[size_t(i)], i >= 100 && i <= 199 ? 1.0f : 0.0f) << i;

    // Type 9 puts a 10-point taper on each side, outside the flat part. The rise is sin((i - 90) *
    // pi / 20), so g[95] is sin(pi / 4), about 0.707. The fall is cos((i - 199) * pi / 20), about
    // 0.988 at 200 and 0 at 209.
    calc_window(9, 0, 100, 199, 10, 0, g.data(), 512);
    EXPECT_EQ(g[89], 0.0f);
    EXPECT_NEAR(g[90], 0.0, 1e-7);
    EXPECT_NEAR(g[95], std::sin(M_PI / 4), 2e-6);
    EXPECT_NEAR(g[99], std::sin(9 * M_PI / 20), 2e-6);
    EXPECT_EQ(g[100], 1.0f);
    EXPECT_EQ(g[199], 1.0f);
    EXPECT_NEAR(g[200], std::cos(M_PI / 20), 2e-6);
    EXPECT_NEAR(g[209], std::cos(M_PI / 2), 1e-5);
    EXPECT_EQ(g[210], 0.0f);
}

TEST(WindowExports, LoadwInReplayModeFillsTheSharedBlock)
{
    ThistSharedBlock &b = thist();
    std::memset(&b, 0, sizeof b);
    // The replay state decides where loadw writes. Without it the window would go to the card,
    // which this test does not set up.
    b.ReplayState = 2;
    EXPECT_EQ(loadw(1, 6, 0.0, 0, 64, 10, 19, 0), 0);
    EXPECT_EQ(b.WindowTable1[9], 0.0f);
    EXPECT_EQ(b.WindowTable1[10], 1.0f);
    EXPECT_EQ(b.WindowTable1[19], 1.0f);
    EXPECT_EQ(b.WindowTable1[20], 0.0f);
    EXPECT_EQ(b.Correction, 1.0f);
    // Type 0 fills the whole length with ones and ignores the limits, which are both 0 here.
    EXPECT_EQ(_loadw_VB_36(2, 0, 0.0, 0, 64, 0, 0, 0), 0);
    EXPECT_EQ(b.WindowTable2[63], 1.0f);
    EXPECT_EQ(b.WindowType2, 0);
    EXPECT_EQ(loadw(3, 1, 0.0, 0, 64, 0, 0, 0), -1) << "only channels 1 and 2 have tables";
    // There is no fixture to tidy up here, and a block left in replay mode would redirect the
    // set-up calls of later tests.
    std::memset(&b, 0, sizeof b);
}

} // namespace
