// The measurement set-up and the status poll on the in-process fake card: the
// parameter-block words each export writes, the differences between the plain
// and standard-call forms, and the replay switch.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "cardlink.h"
#include "dspmap/dspmap.h"
#include "gorlan.h"
#include "rig.h"
#include "setup.h"
#include "thistshm.h"

namespace
{

using namespace dspmap;
using gorlan::test::Rig;

// One fake rig serves the whole suite and is started once; every test then drives the exported
// functions and reads the resulting words straight from the card with peek. SetUp restores only
// the replay state, the strike mode and the four pair words. Whatever else a test changes, such as
// calibration, averaging mode or the mailbox switch, it has to put back itself.
class Setup : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        // The rig comes first because it installs the utility-library functions that Init32_8ch
        // then works through.
        rig().reset(gorlan::test::makeFakeRig());
        ASSERT_EQ(Init32_8ch(), 0);
    }
    static void TearDownTestSuite()
    {
        // Closed while the rig still exists: destroying the rig restores the real utility-library
        // functions, and the close would go to those.
        gorlan::DspClose();
        rig().reset();
    }
    // Returns a reference to the one holder, so the suite's set-up and tear-down can replace or
    // clear the rig that the tests use.
    static std::unique_ptr<Rig> &rig()
    {
        static std::unique_ptr<Rig> r;
        return r;
    }
    void SetUp() override
    {
        // Live mode first: with ReplayState at 2 many of the exports write to the shared block
        // instead of the card.
        gorlan::thist().ReplayState = 0;
        rig()->model().strikeMode = dspprog::StrikeNever;
        for (uint32_t p = 0; p < 4; ++p)
            rig()->poke(kChannelConfig + 4 * p, kDefaultPairWord);
    }
    // Runs after a failed ASSERT too, so a test that breaks off in replay mode does not leave that
    // mode to the next one.
    void TearDown() override
    {
        gorlan::thist().ReplayState = 0;
        rig()->model().strikeMode = dspprog::StrikePaced;
    }
    static uint32_t w(uint32_t a) { return rig()->peek(a); }
    // Card words are raw 32-bit patterns. The cast reinterprets the bits and converts nothing:
    // 0x3F800000 reads as 1.0f. pokeF does the reverse.
    static float f(uint32_t a) { return std::bit_cast<float>(rig()->peek(a)); }
    static void pokeF(uint32_t a, float v) { rig()->poke(a, std::bit_cast<uint32_t>(v)); }
};

TEST_F(Setup, ChannelGainRangeAndFullScaleForATableOfFullScales)
{
    // The reached value is 18.36 x 1.4 / 10^(decade + 1.5 x step / 20). For 0.2 the quotient is
    // 128.52: decade 2 leaves 1.2852, or 2.18 dB, which is one whole step of 1.5 dB, and so
    // 0.2163. Steps round down, so a request within the range is never given less than it asked
    // for. Decade 3 with step 15 is the lowest setting.
    struct Case {
        double request;
        double reached;
        uint32_t decade, step;
    } cases[] = {
        {10.0, 10.84, 0, 5},   // 18.36 x 1.4 / 9.99999 = 2.5704: 7.5 dB
        {0.2, 0.2163, 2, 1},   // the default project's response channels
        {0.1, 0.1084, 2, 5},   // decade 2; its offsets come from group 3
        {1.0, 1.084, 1, 5},
        {100.0, 25.70, 0, 0},  // above the widest range: step 0
        {0.0, 0.0019275, 3, 15}, // not above 0: 0.001 V before the logarithm
        {-3.0, 0.0019275, 3, 15},
        {0.0005, 0.0019275, 3, 15},
        {std::numeric_limits<double>::quiet_NaN(), 0.0019275, 3, 15},
        {std::numeric_limits<double>::infinity(), 25.70, 0, 0},
    };
    // Channels 1 and 2 share the first pair word, and nothing resets it between the two passes.
    // The expected word is built from the default, so the table's last row has to leave channel 1
    // at step 0, decade 0; keep such a row last when adding cases.
    for (int16_t ch : {int16_t(1), int16_t(2)}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << "channel " << ch << " full scale " << c.request);
            double fs = c.request;
            // The full scale goes in as the request and comes back as the value reached. The
            // trigger arguments give 10.0 / 200 = 0.05 and -10 % of 8,192 = -819.2, cut towards
            // zero to -819.
            EXPECT_EQ(_SetChannel_VB_36(ch, &fs, 2.0, 1, 10.0, -10, 8192), 0);
            EXPECT_NEAR(fs, c.reached, c.reached * 1e-3);
            EXPECT_NEAR(f(kFullScales + 4 * uint32_t(ch - 1)), fs, 1e-6 * fs);
            EXPECT_FLOAT_EQ(f(kSensitivities + 4 * uint32_t(ch - 1)), 2.0f);
            // Full scale times sensitivity over 32,767. The calibration level does not show,
            // because it is nominal here and its ratio is 1.
            EXPECT_NEAR(f(kScales + 4 * uint32_t(ch - 1)), fs * 2.0 / 32767.0, 1e-6 * fs);
            const uint32_t word = w(kChannelConfig);
            EXPECT_EQ(word, withGainRange(kDefaultPairWord, ch, c.step, c.decade));
            // The trigger words of SetChannel: level / 200, the pre-trigger count.
            EXPECT_EQ(w(kTriggerChannel), 1u);
            EXPECT_EQ(int32_t(w(kPretrigger)), -819);
            EXPECT_FLOAT_EQ(f(kTriggerLevel), 0.05f);
        }
    }
}

TEST_F(Setup, EachChannelsScaleUsesTheCalibrationLevelOfItsOwnRange)
{
    // A calibration block whose level groups differ per range: 18.36 x 1.1,
    // 1.2, 1.3 and 1.4 for ranges 0 to 3, with valid check bytes.
    uint32_t words[kCalibrationWords];
    // The card is read in 32-bit words, but level groups and check bytes are addressed by byte, so
    // the block is copied to a byte array, edited there and copied back.
    for (uint32_t i = 0; i < kCalibrationWords; ++i)
        words[i] = w(kCalibrationBlock + 4 * i);
    uint8_t b[kCalibrationBytes];
    std::memcpy(b, words, sizeof b);
    for (size_t g = 0; g < 4; ++g) {
        for (size_t c = 0; c < 8; ++c) {
            const float level = cal::kNominalLevel * (1.1f + 0.1f * float(g));
            std::memcpy(&b[cal::levelGroup(g) + 4 * c], &level, 4);
        }
        // Computed after the levels are in place; a group whose check byte does not match is
        // ignored in favour of the nominal level.
        b[cal::levelCheck(g)] = cal::checksum(&b[cal::levelGroup(g)], 16);
    }
    std::memcpy(words, b, sizeof b);
    for (uint32_t i = 0; i < kCalibrationWords; ++i)
        rig()->poke(kCalibrationBlock + 4 * i, words[i]);

    // By the full-scale table above, 10.0 selects decade 0 and 0.2 decade 2, so the two channels
    // must use the factors 1.1 and 1.3. Both are checked after both calls, which shows that
    // setting channel 2 leaves channel 1's scale alone.
    double fs1 = 10.0, fs2 = 0.2;
    _SetChannel_VB_36(1, &fs1, 1.0, 1, 10.0, 10, 8192); // range 0
    _SetChannel_VB_36(2, &fs2, 1.0, 1, 10.0, 10, 8192); // range 2
    EXPECT_NEAR(f(kScales), 1.1 * fs1 / 32767.0, 1e-6 * fs1) << "channel 1 keeps range 0's level";
    EXPECT_NEAR(f(kScales + 4), 1.3 * fs2 / 32767.0, 1e-6 * fs2) << "channel 2 has range 2's level";

    // A level group whose check byte is wrong falls back to the nominal level.
    b[cal::levelCheck(2)] ^= 0x5A;
    std::memcpy(words, b, sizeof b);
    // Only the word that holds the changed check byte is written: byte offset / 4 is its index.
    rig()->poke(kCalibrationBlock + 4 * (cal::levelCheck(2) / 4), words[cal::levelCheck(2) / 4]);
    _SetChannel_VB_36(2, &fs2, 1.0, 1, 10.0, 10, 8192);
    EXPECT_NEAR(f(kScales + 4), fs2 / 32767.0, 1e-6 * fs2);
    EXPECT_NEAR(f(kScales), 1.1 * fs1 / 32767.0, 1e-6 * fs1);

    // Neutral calibration again for the other tests.
    std::memcpy(b, words, sizeof b);
    // The rig outlives this test and SetUp does not touch calibration. Recomputing the check bytes
    // also repairs the one spoiled above.
    for (size_t g = 0; g < 4; ++g) {
        for (size_t c = 0; c < 8; ++c)
            std::memcpy(&b[cal::levelGroup(g) + 4 * c], &cal::kNominalLevel, 4);
        b[cal::levelCheck(g)] = cal::checksum(&b[cal::levelGroup(g)], 16);
    }
    std::memcpy(words, b, sizeof b);
    for (uint32_t i = 0; i < kCalibrationWords; ++i)
        rig()->poke(kCalibrationBlock + 4 * i, words[i]);
}

TEST_F(Setup, BankAndGainChangesKeepEachOthersBitsAndTouchOnlyTheirPairWord)
{
    // Channels 3 and 4 share the second pair word, at offset 4, so the first word must stay at its
    // default throughout.
    EXPECT_EQ(SelectBank(3, 5), 0);
    EXPECT_EQ(w(kChannelConfig + 4), withBank(kDefaultPairWord, 3, 5));
    EXPECT_EQ(w(kChannelConfig), kDefaultPairWord);
    // Back to bank 1, the default, because the word expected after the gain change is built from
    // the default word.
    EXPECT_EQ(SelectBank(3, 1), 0);
    double fs = 0.2;
    _SetChannel_VB_36(3, &fs, 1.0, 1, 10.0, 10, 8192);
    const uint32_t gained = w(kChannelConfig + 4);
    EXPECT_EQ(gained, withGainRange(kDefaultPairWord, 3, 1, 2));
    EXPECT_EQ(_SelectBank_VB_8(3, 2), 0);
    EXPECT_EQ(w(kChannelConfig + 4), withBank(gained, 3, 2)) << "the gain bits stay";
    EXPECT_EQ(w(kChannelConfig), kDefaultPairWord);
    // On a bank other than 1 the channel's nominal level is 2.0 and no decade is set.
    fs = 0.2;
    _SetChannel_VB_36(3, &fs, 1.0, 1, 10.0, 10, 8192);
    EXPECT_EQ(bankOf(w(kChannelConfig + 4), 3), 2u);
    // Without a decade the step stops at 15: 2.8 / 10^1.125 = 0.21 for the 0.2 requested.
    EXPECT_NEAR(fs, 2.0 * 1.4 / std::pow(10.0, 1.5 * 15 / 20), 1e-4);
    SelectBank(3, 1);
}

TEST_F(Setup, FrequencyRangeGivesRateDecimationAndAnalysisWords)
{
    // The block size is set first because the frequency step is worked out from it: 5,000 x 2.56 /
    // 4,096 = 3.125.
    int32_t n = 4096;
    _SetBSize_VB_4(&n);
    // The converter rate is range x ratio, kept between 4,000 and 64,000. For 1,000 Hz the product
    // is 2,560, too slow, so the converter runs at 5,120 and decimation by 2 brings it back. A
    // decimation word of 0 means none.
    struct Case {
        double range;
        uint32_t adc, decimation;
        double actual;
    } cases[] = {
        {5000.0, 12800, 0, 5000.0},
        {20000.0, 51200, 0, 20000.0},
        {100000.0, 64000, 0, 25000.0}, // capped at a 64,000 rate
        {1.0, 4000, 256, 4000 / 2.56 / 256}, // raised to 15.625 Hz, k = 8
        {1000.0, 5120, 2, 1000.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.range);
        double range = c.range, ratio = 2.56;
        EXPECT_EQ(_SetFrange_VB_8(&range, &ratio), 0);
        EXPECT_NEAR(range, c.actual, c.actual * 1e-6);
        EXPECT_EQ(w(kAdcRate), c.adc);
        EXPECT_EQ(w(kDecimation), c.decimation);
        EXPECT_EQ(w(kAnalysisWords), 0u);
        EXPECT_NEAR(f(kAnalysisWords + 4), c.actual, c.actual * 1e-6);
        EXPECT_NEAR(f(kAnalysisWords + 8), c.actual * 2.56 / 4096, c.actual * 1e-6);
        // Block size over ratio: 4,096 / 2.56.
        EXPECT_EQ(w(kAnalysisWords + 12), 1600u);
        double plain = c.range;
        EXPECT_NEAR(SetFrange(&plain, &ratio), c.actual, c.actual * 1e-6);
        EXPECT_EQ(plain, c.range) << "the plain form returns the range, it does not write it";
    }
    // A ratio of 0 reaches no integer conversion of a non-number.
    double range = 5000.0, ratio = 0.0;
    // The product is 0 here, which the lower limit turns into a rate of 4,000.
    _SetFrange_VB_8(&range, &ratio);
    EXPECT_EQ(w(kAdcRate), 4000u);
}

TEST_F(Setup, BlockSizeIsThePowerOfTwoNotAboveTheRequestPlusOne)
{
    // Fixes the range at 5,000, since setting the block size also rewrites the analysis words that
    // depend on it.
    double range = 5000.0, ratio = 2.56;
    _SetFrange_VB_8(&range, &ratio);
    // A request of 1000 gives 512, the largest power of two up to 1001, while 1023 just reaches
    // 1024. The half-inverse is taken from the request, not from the resulting size, and it alone
    // tells the two forms apart at 32767.
    struct Case {
        int32_t request;
        bool plain;
        int32_t n;
        uint32_t log2;
        float halfInv;
    } cases[] = {
        {1000, false, 512, 9, 0.5f / 1000},      {1023, false, 1024, 10, 0.5f / 1023},
        {8192, false, 8192, 13, 0.5f / 8192},    {32767, false, 32768, 15, 0.5f / 32767},
        {32767, true, 32768, 15, 0.5f / 32768}, // the plain form asks for 32768 instead
        {32768, true, 32768, 15, 0.5f / 32768},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.request << (c.plain ? " plain" : " twin"));
        int32_t size = c.request;
        EXPECT_EQ(c.plain ? SetBSize(&size) : _SetBSize_VB_4(&size), c.n);
        EXPECT_EQ(size, c.n);
        EXPECT_EQ(int32_t(w(kBlockSize)), c.n);
        EXPECT_EQ(w(kLog2BlockSize), c.log2);
        EXPECT_FLOAT_EQ(f(kHalfInvBlockSize), c.halfInv);
        EXPECT_EQ(w(kAnalysisWords + 12), 1649u);
        EXPECT_FLOAT_EQ(f(kAnalysisWords + 8), 5000.0f / 1649.0f);
    }
}

TEST_F(Setup, TriggerWordsWithThirtyTwoBitPretriggerCounts)
{
    // Half of 65,536 is 32,768, one more than a 16-bit count can hold, and -100 % needs -65,536.
    // Fractions are cut towards zero: 819.2 gives 819 and -819.2 gives -819.
    struct Case {
        int16_t percent;
        int32_t block;
        int32_t samples;
    } cases[] = {{10, 8192, 819}, {-10, 8192, -819}, {50, 65536, 32768}, {-100, 65536, -65536}, {0, 1024, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.percent);
        EXPECT_EQ(_SetTrig_VB_20(2, 25.0, c.percent, c.block), 0);
        EXPECT_EQ(w(kTriggerChannel), 2u);
        EXPECT_EQ(int32_t(w(kPretrigger)), c.samples);
        // SetTrig divides the level by 100, where SetChannel divides it by 200.
        EXPECT_FLOAT_EQ(f(kTriggerLevel), 0.25f);
        EXPECT_EQ(gorlan::thist().Pretrigger, c.percent) << "kept for the recorder in live mode too";
    }
}

TEST_F(Setup, WindowCorrectionsByDataTypeAndWindowType)
{
    struct Case {
        int32_t dataType, w1, w2;
        float c1, c2;
    } cases[] = {
        {0, 1, 8, 2.0f, 3.5545f}, {0, 0, 2, 1.0f, 4.1726f}, {0, 3, 4, 2.381f, 2.778f}, {0, 5, 9, 1.0f, 1.0f},
        {2, 1, 8, 1.0f, 1.0f},    // data type 2: always 1
        {0, -1, 10, 0.0f, 2.0f},  // -1 reads the table's first entry; beyond 9 Hanning
        {0, -7, 1000, 2.0f, 2.0f},
    };
    for (const Case &c : cases) {
        // The two entries are looked up independently, the first for kWindowCorrection1 and the
        // second for kWindowCorrection2.
        int32_t types[2] = {c.w1, c.w2};
        EXPECT_EQ(_SetDataType_VB_8(c.dataType, types), 0);
        EXPECT_FLOAT_EQ(f(kWindowCorrection1), c.c1) << c.w1;
        EXPECT_FLOAT_EQ(f(kWindowCorrection2), c.c2) << c.w2;
    }
}

TEST_F(Setup, SetDataTypeAndLoadwGiveOneCorrectionForEveryWindowType)
{
    for (const bool replay : {false, true}) {
        for (int32_t type : {-1000, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1000}) {
            SCOPED_TRACE(::testing::Message() << (replay ? "replay" : "live") << " type " << type);
            gorlan::thist().ReplayState = replay ? 2 : 0;
            // The correction lands on the card in live mode and in the shared block in replay
            // mode, so the mode decides where to look.
            auto correction = [&] { return replay ? gorlan::thist().Correction : f(kWindowCorrection1); };
            int32_t types[2] = {type, 1};
            ASSERT_EQ(_SetDataType_VB_8(0, types), 0);
            const float set = correction();
            // Both places are overwritten with a negative value, which no window type gives, so a
            // loadw that stored nothing could not pass on what SetDataType left.
            gorlan::thist().Correction = -1.0f;
            pokeF(kWindowCorrection1, -1.0f);
            ASSERT_EQ(loadw(1, type, 0.5, 0, 64, 4, 40, 2), 0);
            EXPECT_EQ(correction(), set);
        }
    }
}

TEST_F(Setup, PairsGeneratorsAndReachableFullScale)
{
    int16_t pairs[16];
    for (int i = 0; i < 16; ++i)
        pairs[i] = int16_t(i % 8 + 1);
    EXPECT_EQ(_setscp_VB_4(pairs), 0);
    // Two 16-bit entries share a word, the earlier one in the low half: 1 and 2 make 0x00020001.
    // The last word, at offset 28, holds entries 14 and 15, which are 7 and 8.
    EXPECT_EQ(w(kPairTable), 0x00020001u);
    EXPECT_EQ(w(kPairTable + 28), 0x00080007u);
    EXPECT_NE(SetCurrentChannel(3, 4, 5), 0);
    EXPECT_EQ(w(kCurrentPair), 0x00040003u);
    EXPECT_EQ(w(kCrossPair), 5u);
    SetCurrentChannel(1, 2, 0);

    double freq = 1234.5, amp = 0.5;
    EXPECT_EQ(SetSineWave(&freq, &amp), 0);
    EXPECT_FLOAT_EQ(f(kSineFrequency), 1234.5f);
    // The sine is scaled by 16,384, so 0.5 gives 8,192; the noise below is scaled by 32,768 / 3
    // instead, so 0.3 gives 3,276.8.
    EXPECT_FLOAT_EQ(f(kSineAmplitude), 8192.0f);
    amp = 0.3;
    EXPECT_EQ(SetRandomWave(&amp), 0);
    EXPECT_FLOAT_EQ(f(kNoiseAmplitude), float(0.3 * 32768 / 3));

    // One nominal level per channel, with channel 2 set apart at 2.0. For a request of 1.0 its
    // quotient is 2.8, or 8.94 dB, which is five whole steps and so 1.18.
    double nominal[8] = {18.36, 2.0, 18.36, 18.36, 18.36, 18.36, 18.36, 18.36};
    double fs = 10.0;
    EXPECT_NEAR(get_actual_fsv(1, &fs, nominal), 10.84, 0.01);
    EXPECT_NEAR(fs, 10.84, 0.01);
    fs = 1.0;
    EXPECT_NEAR(get_actual_fsv(2, &fs, nominal), 2.0 * 1.4 / std::pow(10.0, 1.5 * 5 / 20), 1e-4)
        << "its own nominal level decides";
    fs = 0.0;
    EXPECT_NEAR(get_actual_fsv(1, &fs, nominal), 0.0019275, 1e-6);
}

TEST_F(Setup, ReplaySwitchSendsTheMarkedFormsToTheSharedBlock)
{
    gorlan::ThistSharedBlock &b = gorlan::thist();
    // The card gets known values while still live; the checks below compare against them to show
    // which calls leave it alone.
    int32_t n = 8192;
    _SetBSize_VB_4(&n);
    double fs = 0.2;
    _SetChannel_VB_36(1, &fs, 1.0, 1, 10.0, 10, 8192);
    const uint32_t config = w(kChannelConfig);
    b.ReplayState = 2;

    EXPECT_EQ(SetAvgMode(3), 0);
    EXPECT_EQ(b.AvgMode, 3);
    double range = 5000.0, ratio = 3.0;
    _SetFrange_VB_8(&range, &ratio);
    EXPECT_FLOAT_EQ(b.Ratio, 3.0f);
    EXPECT_EQ(range, 5000.0);
    int32_t size = 1000;
    // In replay the request comes back unrounded, where live mode would give 512.
    EXPECT_EQ(_SetBSize_VB_4(&size), 1000);
    EXPECT_EQ(size, 1000);
    EXPECT_EQ(w(kBlockSize), 8192u) << "no change";

    fs = 10.0;
    EXPECT_EQ(SetChannel(1, &fs, 1.0, 1, 10.0, 10, 8192), 0);
    EXPECT_EQ(fs, 10.0);
    EXPECT_EQ(w(kChannelConfig), config) << "the plain form returns at once";
    // A full scale of 10.0 needs another step and decade than the 0.2 set before, so the pair word
    // must change if the card is programmed at all.
    _SetChannel_VB_36(1, &fs, 1.0, 1, 10.0, 10, 8192);
    EXPECT_NE(w(kChannelConfig), config) << "the twin programs the card";

    // The count is now 819 from the call above; the -20 % asked for next would make it -1,638, so
    // a stray write to the card would be seen.
    const uint32_t before = w(kPretrigger);
    EXPECT_EQ(SetTrig(3, 12.5, -20, 8192), 0);
    EXPECT_EQ(b.TriggerChannel, 3);
    EXPECT_FLOAT_EQ(b.TriggerLevel, 12.5f) << "in percent, not divided";
    EXPECT_EQ(b.Pretrigger, -20);
    EXPECT_EQ(w(kPretrigger), before);

    int32_t types[2] = {8, 1};
    // A marker value: if the replay call wrote to the card as well, 7.0 would be gone.
    pokeF(kWindowCorrection1, 7.0f);
    SetDataType(0, types);
    EXPECT_FLOAT_EQ(b.Correction, 3.5545f);
    EXPECT_FLOAT_EQ(f(kWindowCorrection1), 7.0f);

    int16_t pairs[16] = {2, 1, 3, 4};
    setscp(pairs);
    EXPECT_EQ(b.PairTable[0], 2);
    EXPECT_EQ(b.PairTable[3], 4);

    rig()->poke(kAvgRequested, 9);
    int32_t avg = 5;
    StartMAV32C(&avg);
    EXPECT_EQ(w(kAvgRequested), 9u) << "the plain form returns at once";
    EXPECT_EQ(Getoverloads(), 0);
    b.ReplayState = 0;
}

TEST_F(Setup, StatusPollScalesByTheAveragesUnlessTheModeIsOneOrNoneAreReported)
{
    // The low byte of the message is its code and the next byte the number of averages: 5u | 3u <<
    // 8 has code 5 and three averages, hence the factor 1/3. When that byte is 0 the averages-done
    // word is used, so 4 gives 0.25.
    struct Case {
        int32_t mode;
        uint32_t message;
        uint32_t avgWord;
        float factor;
        int32_t avgOut;
    } cases[] = {
        {0, 5u | 3u << 8, 0, 1.0f / 3, 3}, // finished: two more are drained, then the data
        {1, 8u | 3u << 8, 0, 1.0f, 3},     // mode 1: unscaled
        {0, 8u, 4, 0.25f, 4},              // no count in the message: the averages-done word
        {0, 8u, 0, 1.0f, 0},               // none reported at all: unscaled, never infinite
    };
    constexpr int32_t kBlock = 16;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "message " << c.message << " mode " << c.mode);
        rig()->poke(kAvgMode, uint32_t(c.mode));
        int32_t one = 1;
        _StartMAV32C_VB_4(&one);
        int32_t n = kBlock, count = -1;
        std::vector<float> a(kBlock / 2), b(kBlock / 2), x(kBlock);
        int32_t r;
        // A status of 4 means nothing new yet. Polling on until 2 makes sure the start has been
        // dealt with before a message is planted.
        while ((r = _GetMAVGStatus_VB_20(&n, &count, a.data(), b.data(), x.data())) == 4) {
        }
        ASSERT_EQ(r, 2) << "armed";
        // The buffer holds 1 to 32 and is read in sequence: 8 values for a, 8 for b from 9 on,
        // then 16 for x, ending with 32.
        for (uint32_t i = 0; i < 2 * kBlock; ++i)
            pokeF(kResultBuffer + 4 * i, float(i + 1));
        rig()->poke(kAvgDone, c.avgWord);
        rig()->poke(kMessageWord, c.message);
        // Written last, since the flag announces the message, and the data and both counts have to
        // be in place by then.
        rig()->poke(kFlagWord, kFlagMessage | kFlagEndWait);
        EXPECT_EQ(_GetMAVGStatus_VB_20(&n, &count, a.data(), b.data(), x.data()), 0);
        EXPECT_EQ(count, c.avgOut);
        EXPECT_FLOAT_EQ(a[0], 1.0f * c.factor);
        EXPECT_FLOAT_EQ(b[0], float(kBlock / 2 + 1) * c.factor);
        EXPECT_FLOAT_EQ(x[kBlock - 1], float(2 * kBlock) * c.factor);
    }
    // SetUp does not reset the averaging mode, so the last row's 0 would otherwise carry over into
    // later tests.
    rig()->poke(kAvgMode, 1);
}

TEST_F(Setup, EmptyPollsSleepAndCountByForm)
{
    int32_t one = 1;
    _StartMAV32C_VB_4(&one);
    EXPECT_EQ(_GetMAVGStub_VB_4(0), 0);
    int32_t n = 16, count = 0;
    std::vector<float> a(8), b(8), x(16);
    while (_GetMAVGStatus_VB_20(&n, &count, a.data(), b.data(), x.data()) != 2) {
    }
    // The polls that waited for the armed status may have counted as well, so the checks compare
    // with this starting value, not with 0.
    const int32_t counted = _GetMAVGStub_VB_4(0);
    gorlan::resetRequestedSleep();
    EXPECT_EQ(GetMAVGStatus(&n, &count, a.data(), b.data(), x.data()), 4);
    EXPECT_EQ(gorlan::requestedSleepMs(), 2);
    EXPECT_EQ(_GetMAVGStub_VB_4(0), counted) << "the plain form does not count";
    EXPECT_EQ(_GetMAVGStatus_VB_20(&n, &count, a.data(), b.data(), x.data()), 4);
    // The requests add up: 2 ms from the plain form and 32 ms from the twin.
    EXPECT_EQ(gorlan::requestedSleepMs(), 34);
    EXPECT_EQ(_GetMAVGStub_VB_4(0), counted + 1);
    StartMAV32C(&one);
    EXPECT_EQ(_GetMAVGStub_VB_4(0), 0) << "a new measurement resets the count";
}

// The bounded waits of a measurement (30 s each): what they give when the
// program never delivers.
TEST_F(Setup, DataMessageWithoutItsResultIsNothingNewAfterTheBound)
{
    int32_t one = 1;
    _StartMAV32C_VB_4(&one);
    int32_t n = 16, count = -1;
    // Filled with 5.0 so that any copied result would show.
    std::vector<float> a(8, 5.0f), b(8, 5.0f), x(16, 5.0f);
    while (_GetMAVGStatus_VB_20(&n, &count, a.data(), b.data(), x.data()) != 2) {
    }
    // A data message whose wait for the result never ends.
    rig()->poke(kMessageWord, 8u | 1u << 8);
    // Only the message flag is set. The poll tests above also raise kFlagEndWait, and without it
    // the wait for the result runs to its limit.
    rig()->poke(kFlagWord, kFlagMessage);
    rig()->model().ignoreMailbox = true;
    const int64_t t0 = gorlan::steadyMs();
    EXPECT_EQ(_GetMAVGStatus_VB_20(&n, &count, a.data(), b.data(), x.data()), 4);
    EXPECT_GE(gorlan::steadyMs() - t0, gorlan::kMeasurementWaitMs);
    EXPECT_EQ(a[0], 5.0f) << "nothing read";
    // SetUp does not restore this switch, and with it on, later tests would get no answers from
    // the model.
    rig()->model().ignoreMailbox = false;
}

// Really waits about 30 seconds, as the data-message test does. The boot mark and the answered
// command at the end show that the program was started anew and is usable by the next test.
TEST_F(Setup, ArmEndsAfterItsBoundAsAnAbortDoesAndRestartsTheProgram)
{
    const int64_t t0 = gorlan::steadyMs();
    EXPECT_EQ(Arm(), 1);
    EXPECT_GE(gorlan::steadyMs() - t0, 30000);
    EXPECT_EQ(w(kBootWord), kBootMark);
    // The restarted program answers commands again.
    EXPECT_EQ(CallDo32(CmdApplyChannels), 1);
}

// Needs no rig. Converting a NaN or an out-of-range double to an integer is undefined in C++, so
// NaN gives the lower bound and large values the nearer bound. Values inside the range are cut
// towards zero: -2.9 gives -2.
TEST(SetupMath, ClampedIntNeverConvertsANonNumber)
{
    EXPECT_EQ(gorlan::clampedInt(std::nan(""), -5, 5), -5);
    EXPECT_EQ(gorlan::clampedInt(1e300, -5, 5), 5);
    EXPECT_EQ(gorlan::clampedInt(-1e300, -5, 5), -5);
    EXPECT_EQ(gorlan::clampedInt(-2.9, -5, 5), -2);
    EXPECT_EQ(gorlan::clampedInt(2.9, -5, 5), 2);
}

} // namespace
