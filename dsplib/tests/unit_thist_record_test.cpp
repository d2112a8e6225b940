// Recordings on the in-process card: the DSP program model streams blocks of
// the struck part, the recorder writes them into its ring and the file, and
// the readers give them back.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "cardlink.h"
#include "dspmap/dspmap.h"
#include "gorlan.h"
#include "rig.h"
#include "stream.h"
#include "struckpart.h"
#include "testsupport.h"
#include "thistfile.h"
#include "thistrec.h"
#include "thistshm.h"

namespace
{

using namespace gorlan;
using namespace dspmap;

// Runs recordings end to end against a simulated card and checks the file, the status calls and
// the replay. The fixture starts the card's program, then pokes the acquisition set-up into card
// memory, which StartThist takes its block size, scales and trigger from. The recorder works in
// the background while a test polls ThistStatus or waitEnd, so counts read during a recording are
// lower limits. Files are compared with the simulated signal, or their size with the count in
// their own header. Teardown has to end the recorder before the card goes away.
constexpr int kN = 256;
constexpr float kScale = 1.0f / 32768.0f; // volts per count at 1 V full scale

class Recording : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        std::memset(&thist(), 0, sizeof(ThistSharedBlock));
        rig.reset(gorlan::test::makeFakeRig());
        // The mark and signature are in place before DspRun, and the set-up words follow after the
        // ready message, once the program has published its addresses.
        rig->poke(kBootWord, kBootMark);
        rig->poke(kSignatureWord, kProgramSignature);
        DspRun();
        ASSERT_NE(DspWaitDone(), kWaitTimedOut) << "the program's ready message";
        ASSERT_EQ(rig->peek(kRawSampleBlock), dspprog::kRawSamples) << "published at start-up";
        rig->poke(kBlockSize, kN);
        // The base-2 logarithm of kN: 2^8 = 256. Both words have to change together.
        rig->poke(kLog2BlockSize, 8);
        rig->poke(kAdcRate, 51200);
        rig->poke(kDecimation, 0);
        // Channel 0 means free run: recording starts without waiting for a trigger. The pretrigger
        // tests poke 1 instead.
        rig->poke(kTriggerChannel, 0);
        rig->poke(kTriggerLevel, std::bit_cast<uint32_t>(0.1f));
        // Card memory holds 32-bit words, so floats are stored as their bit patterns, and word i
        // lies at byte offset 4 * i.
        const uint32_t analysis[4] = {0, std::bit_cast<uint32_t>(20000.0f), std::bit_cast<uint32_t>(200.0f),
                                      128};
        for (int i = 0; i < 4; ++i)
            rig->poke(kAnalysisWords + 4 * i, analysis[i]);
        for (int i = 0; i < 8; ++i) {
            // Every channel gets a different scale, kScale times its number, so data scaled as the
            // wrong channel cannot match.
            rig->poke(kScales + 4 * i, std::bit_cast<uint32_t>(kScale * float(i + 1)));
            rig->poke(kFullScales + 4 * i, std::bit_cast<uint32_t>(1.0f));
        }
        file = orvoTestHome() + "/rec.thi";
    }
    void TearDown() override
    {
        // Stops a recording that is still running. This must precede rig.reset(), or the recorder
        // would go on using a destroyed card.
        ThistFree();
        CloseThist();
        rig.reset();
        std::memset(&thist(), 0, sizeof(ThistSharedBlock));
    }
    // Polls about once per millisecond and gives up after ms rounds, so a recorder that hangs
    // fails the test instead of blocking it.
    bool waitEnd(int ms = 5000)
    {
        for (int i = 0; i < ms && thistRecording(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return !thistRecording();
    }
    // Takes its arguments by value because StartThist wants pointers. It also checks that the
    // card's scales are handed back.
    int32_t start(int32_t records, int32_t capacity, int32_t channels = 2)
    {
        float scales[8] = {};
        int32_t r = StartThist(&records, file.data(), &capacity, scales, &channels);
        EXPECT_FLOAT_EQ(scales[1], 2 * kScale);
        return r;
    }
    // Gives -1 for a file that does not exist, distinct from 0 for an empty one.
    static off_t sizeOf(const std::string &path)
    {
        struct stat st {
        };
        return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
    }
    // Reads the raw bytes from disk, also while the recorder is still writing. The header starts
    // zeroed, so a missing file gives zeros rather than leftovers.
    ThistHeader header() const
    {
        ThistHeader h{};
        std::ifstream(file, std::ios::binary).read(reinterpret_cast<char *>(&h), sizeof h);
        return h;
    }
    std::unique_ptr<gorlan::test::Rig> rig;
    std::string file;
};

TEST_F(Recording, FreeRunFileHoldsTheHeaderAndEveryRecordOfTheStrike)
{
    rig->streamer()->strikeNow(); // the strike lands in the first block
    ASSERT_EQ(start(10, 4), 0);
    // A caller converting the newest slot while the recorder runs.
    std::vector<float> out(2 * kN);
    // On input -1 asks for the newest block; on return it holds the ring slot used, here 0 to 3
    // for a capacity of 4.
    int32_t slot = -1;
    EXPECT_GE(ThistData(&slot, out.data()), 0);
    EXPECT_GE(slot, 0);
    EXPECT_LT(slot, 4);
    ASSERT_TRUE(waitEnd());

    // 68 header bytes, then 10 records of 256 samples, 2 channels and 2 bytes each: 68 + 10240 =
    // 10308.
    EXPECT_EQ(sizeOf(file), off_t(68 + 10 * kN * 2 * 2));
    const ThistHeader h = header();
    EXPECT_EQ(h.id[0], 2);
    EXPECT_EQ(std::memcmp(h.id + 1, "000000000000001", 15), 0);
    EXPECT_EQ(h.records, 10);
    EXPECT_EQ(h.blockSize, kN);
    EXPECT_EQ(h.analysis[1], std::bit_cast<uint32_t>(20000.0f));
    // The header carries the scales of eight channels although two are recorded.
    EXPECT_FLOAT_EQ(h.scale[7], 8 * kScale);

    int32_t records, n, channels, analysis[3];
    char id[16];
    ASSERT_EQ(OpenThist(&records, file.data(), &n, analysis, &channels, id), 0);
    ASSERT_EQ(records, 10);
    // Each record is the block the program acquired: the struck part's signal
    // from the sample its information word names.
    const simpart::StruckPart hit(simpart::PartSettings{}, 1);
    // Guards against a hollow pass: silent records would match a silent reference just as well.
    bool sawSignal = false;
    for (int32_t r = 0; r < 10; ++r) {
        ThistRecordInfo info{};
        int32_t rec = r, stop = 0;
        // The return value is the number of records written, whichever record is asked for; the
        // details of that record go to info.
        EXPECT_EQ(ThistStatus(&rec, &stop, &info, nullptr, nullptr), 10);
        for (int32_t ch : {1, 2}) {
            std::vector<int16_t> counts(kN);
            // Rebuilds the expected counts from the same part model, starting at the sample given
            // by infoA.
            hit.recordCounts(
                {51200, 1.0, ch == 1 ? simpart::ChannelRole::Trigger : simpart::ChannelRole::Response, ch},
                info.infoA, std::span<int16_t>(counts));
            std::vector<float> got(kN);
            ASSERT_NE(ReadThist(&rec, nullptr, nullptr, got.data(), &ch), 0);
            for (int i = 0; i < kN; ++i) {
                ASSERT_FLOAT_EQ(got[size_t(i)], counts[size_t(i)] * kScale * float(ch))
                    << r << " " << ch << " " << i;
                sawSignal = sawSignal || counts[size_t(i)] != 0;
            }
        }
        if (r > 0) {
            ThistRecordInfo prev{};
            int32_t p = r - 1;
            ThistStatus(&p, &stop, &prev, nullptr, nullptr);
            // The start sample has to rise strictly, which rules out repeated blocks as well as
            // swapped ones.
            EXPECT_GT(info.infoA, prev.infoA) << "records in the order acquired";
        }
    }
    EXPECT_TRUE(sawSignal);
    int32_t past = 10, ch = 1;
    EXPECT_EQ(ReadThist(&past, nullptr, nullptr, out.data(), &ch), 0);
}

TEST_F(Recording, AStopCutsTheFileAndTheHeaderSaysWhatItHolds)
{
    // 1000 records of 256 / 51200 s = 5 ms would take 5 s, so the stop below comes well before the
    // natural end.
    ASSERT_EQ(start(1000, 4), 0);
    int32_t rec = -1, stop = 0;
    ThistRecordInfo info{};
    // The call replaces rec with the record it found, so -1 has to be set again before each round
    // to ask for the newest.
    while (ThistStatus(&rec, &stop, &info, nullptr, nullptr) < 3)
        rec = -1;
    stop = 1;
    // A nonzero stop ends the recording, and the call returns after the recorder has finished, so
    // the file can be examined at once.
    const int32_t written = ThistStatus(&rec, &stop, &info, nullptr, nullptr);
    EXPECT_GE(written, 3);
    EXPECT_FALSE(thistRecording());
    // The stop returns the count read on entry; the recorder may finish one
    // more block before it sees the request. The header says what the file holds.
    EXPECT_GE(header().records, written);
    EXPECT_EQ(sizeOf(file), off_t(68 + header().records * kN * 2 * 2));
}

TEST_F(Recording, PretriggerHistoryPrecedesTheRecordsAfterTheTrigger)
{
    rig->poke(kTriggerChannel, 1);
    // A negative value asks for that many blocks of history, here 2. It is set before the start
    // because the ring is sized for it there.
    thist().Pretrigger = -2;
    // Three records are asked for, and the two history blocks come on top: the header will show 3
    // + 2 = 5.
    ASSERT_EQ(start(3, 1), 0) << "a ring of one slot grows to hold the history";
    EXPECT_GE(thistCapacity(), 4);
    int32_t rec = -1, stop = 0;
    ThistRecordInfo info{};
    // Until two blocks without the trigger came in, the history is incomplete.
    while (ThistStatus(&rec, &stop, &info, nullptr, nullptr) == -1)
        rec = -1;
    EXPECT_EQ(header().records, 5) << "the header promises the history ahead";
    // The strike waits until the history is complete, so the trigger is sure to have two silent
    // blocks ahead of it.
    rig->streamer()->strikeNow();
    ASSERT_TRUE(waitEnd());
    EXPECT_EQ(header().records, 5);
    EXPECT_EQ(sizeOf(file), off_t(68 + 5 * kN * 2 * 2));
    // The last history record is silent (before the strike); the first after the
    // trigger block rings.
    int32_t records, n, channels, analysis[3];
    char id[16];
    ASSERT_EQ(OpenThist(&records, file.data(), &n, analysis, &channels, id), 0);
    std::vector<float> before(kN), after(kN);
    // Records 0 and 1 are history, and record 2 is the first one after the trigger. Channel 2 is
    // the responding one.
    int32_t r1 = 1, r2 = 2, ch = 2;
    ASSERT_NE(ReadThist(&r1, nullptr, nullptr, before.data(), &ch), 0);
    ASSERT_NE(ReadThist(&r2, nullptr, nullptr, after.data(), &ch), 0);
    float b = 0, a = 0;
    for (int i = 0; i < kN; ++i) {
        b = std::max(b, std::abs(before[size_t(i)]));
        a = std::max(a, std::abs(after[size_t(i)]));
    }
    // Exactly zero, not merely small: the simulated part gives no counts before the strike.
    EXPECT_EQ(b, 0.0f);
    EXPECT_GT(a, 0.001f);
}

TEST_F(Recording, AStopBeforeTheTriggerLeavesAnEmptyButTruthfulFile)
{
    rig->poke(kTriggerChannel, 1);
    thist().Pretrigger = -3;
    ASSERT_EQ(start(5, 4), 0);
    // About six block times of 5 ms, enough for the three history blocks, while no strike supplies
    // a trigger.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    int32_t rec = 0, stop = 1;
    // The history in the ring does not count as recorded. Without a trigger the header goes to 0
    // records and the file keeps its 68 header bytes alone.
    EXPECT_EQ(ThistStatus(&rec, &stop, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(header().records, 0);
    EXPECT_EQ(sizeOf(file), off_t(68));
}

TEST_F(Recording, ThistFreeDuringARecordingStopsItFirst)
{
    // At 5 ms a block this would run for over eight minutes, so ThistFree must be what ends it.
    ASSERT_EQ(start(100000, 8), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(thistRecording());
    ThistFree();
    EXPECT_FALSE(thistRecording());
    EXPECT_EQ(thistCapacity(), 0);
    // Nothing runs: the waits return at once.
    int32_t slot = -1;
    std::vector<float> out(2 * kN);
    const auto t0 = std::chrono::steady_clock::now();
    ThistData(&slot, out.data());
    EXPECT_EQ(slot, -1) << "no ring, nothing converted";
    int32_t rec = -1, stop = 0;
    ThistStatus(&rec, &stop, nullptr, nullptr, nullptr);
    // Well below the 2 s that these calls wait for a block while a recording is active.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    // A record takes 256 * 2 * 2 = 1024 bytes, so the size after the header gives the count the
    // header must show.
    EXPECT_EQ(header().records, int32_t((sizeOf(file) - 68) / (kN * 2 * 2)));
}

TEST_F(Recording, StatusAndDataGiveUpWhenNoBlockComes)
{
    ASSERT_EQ(start(100000, 4), 0);
    int32_t rec = -1, stop = 0;
    ThistRecordInfo info{};
    while (ThistStatus(&rec, &stop, &info, nullptr, nullptr) < 1)
        rec = -1;
    DspHalt(); // the program stops streaming without a word
    // Gives a block already under way time to finish, so the count read next is final.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int32_t written = ThistStatus(&rec, &stop, nullptr, nullptr, nullptr);
    // A recognisable byte pattern: any copy into info would change it, and infoA is checked for it
    // below.
    std::memset(&info, 0x5A, sizeof info);
    std::vector<float> out(2 * kN, -1.0f);
    const auto t0 = std::chrono::steady_clock::now();
    // Asking for the newest record makes the call wait for another block, which cannot come now.
    rec = -1;
    EXPECT_EQ(ThistStatus(&rec, &stop, &info, nullptr, nullptr), written);
    const auto waited = std::chrono::steady_clock::now() - t0;
    // The lower limit sits a little under 2 s to allow for timer tolerance.
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::milliseconds(4000)) << "2 s plus two block times of 5 ms";
    EXPECT_EQ(info.infoA, 0x5A5A5A5A) << "nothing copied";
    int32_t slot = -1;
    // The time-out is not reported as an error: the count comes back as usual, and the slot left
    // at -1 shows that nothing was converted.
    EXPECT_EQ(ThistData(&slot, out.data()), written);
    EXPECT_EQ(slot, -1);
    EXPECT_EQ(out[0], -1.0f) << "nothing converted";
}

// What a viewer does with a recording: it switches another process's plain
// analysis exports to the file and steps them through it.
TEST_F(Recording, ReplayServesThePlainFormsFromARecording)
{
    rig->streamer()->strikeNow();
    ASSERT_EQ(start(5, 4), 0);
    ASSERT_TRUE(waitEnd());
    // Frees the ring first, so the replay below has to take its samples from the file.
    _ThistFree_VB_0();

    int32_t state = 2, count = 5, current = 0, step = 1, extra = 0;
    // Replay mode must be on before the pairs and the window are set, since the state decides
    // where those calls write.
    ASSERT_EQ(_SetThist_VB_24(&state, &count, &current, &step, &extra, file.data()), 0);
    // In replay mode the set-up goes to the shared block, not the card.
    int16_t pairs[16] = {1, 2, 2, 1};
    ASSERT_EQ(setscp(pairs), 0);
    int32_t windows[2] = {1, 1};
    ASSERT_EQ(SetDataType(0, windows), 0);
    ASSERT_EQ(loadw(1, 1, 0.0, 0, kN, 0, 0, 0), 0);
    int32_t records, n, channels, analysis[3];
    char id[16];
    // Opening also puts the block size and channel count into the shared block, which the polls
    // below depend on.
    ASSERT_EQ(OpenThist(&records, file.data(), &n, analysis, &channels, id), 0);

    std::vector<float> a(kN / 2), b(kN / 2), x(kN), t(kN), fromFile(kN), autoSpec(kN / 2);
    int32_t bs = kN, avg = 0;
    // Four records with 0, the last one with 5, then 1 once for the end and 4 from there on.
    const int32_t expected[] = {0, 0, 0, 0, 5, 1, 4};
    for (int p = 0; p < 7; ++p) {
        EXPECT_EQ(GetMAVGStatus(&bs, &avg, a.data(), b.data(), x.data()), expected[p]) << "poll " << p;
        if (expected[p] != 0 && expected[p] != 5)
            continue;
        // The record just played, as GetFloatArr gives it and as the file holds it.
        int32_t rec = p, ch = 2;
        // Poll p has played record p, because the replay starts at 0 with a step of 1.
        EXPECT_EQ(GetFloatArr(2, t.data(), kN, 0.0f), 0);
        EXPECT_EQ(GetAuto(2, autoSpec.data()), kN / 2);
        EXPECT_EQ(autoSpec, a) << "auto A is channel b = 2 of the pair";
        ASSERT_NE(ReadThist(&rec, nullptr, nullptr, fromFile.data(), &ch), 0);
        // Exact equality is intended: both paths scale the same stored counts.
        EXPECT_EQ(t, fromFile) << "record " << p;
    }
    EXPECT_EQ(Getoverloads(), 0);
    // State 0 leaves replay mode, so the plain analysis calls go to the card again.
    state = 0;
    _SetThist_VB_24(&state, &count, &current, &step, &extra, file.data());
}

// loadw on the booted card: the window goes to the table the program published.
class CardWindows : public Recording
{
};

TEST_F(CardWindows, LoadwWritesThePublishedTablesTheFlagAndTheCorrection)
{
    // The shared block was zeroed in the set-up, so its state is 0 and the window goes to the
    // card. Table entries are 4 bytes apart.
    ASSERT_EQ(loadw(1, 6, 0.0, 0, 64, 10, 19, 0), 0);
    EXPECT_EQ(rig->peek(dspprog::kWindowTable1 + 4 * 9), 0u);
    EXPECT_EQ(rig->peek(dspprog::kWindowTable1 + 4 * 10), std::bit_cast<uint32_t>(1.0f));
    EXPECT_EQ(rig->peek(dspprog::kWindowTable1 + 4 * 19), std::bit_cast<uint32_t>(1.0f));
    EXPECT_EQ(rig->peek(kWindowFlag), 0u);
    EXPECT_EQ(rig->peek(kWindowCorrection1), std::bit_cast<uint32_t>(1.0f));
    // The middle of a 64-point Hanning window is entry 32, where 0.5 - 0.5 * cos(pi) = 1. Its mean
    // of 0.5 leads to the correction 2 checked below.
    ASSERT_EQ(_loadw_VB_36(2, 1, 0.0, 0, 64, 0, 0, 0), 0);
    EXPECT_EQ(rig->peek(dspprog::kWindowTable2 + 4 * 32), std::bit_cast<uint32_t>(1.0f))
        << "Hanning's middle";
    EXPECT_EQ(rig->peek(dspprog::kWindowTable2), 0u);
    EXPECT_EQ(rig->peek(kWindowFlag), 1u) << "the channel-2 window's type";
    EXPECT_EQ(rig->peek(kWindowCorrection2), std::bit_cast<uint32_t>(2.0f));
    EXPECT_EQ(thist().WindowTable1[10], 0.0f) << "live mode leaves the shared block alone";
}

TEST_F(Recording, UnusableSetupStartsNothing)
{
    // Nine channels exceed the eight the card set-up has scales for.
    int32_t records = 5, capacity = 4, channels = 9;
    float scales[8];
    EXPECT_EQ(StartThist(&records, file.data(), &capacity, scales, &channels), -4);
    channels = 2;
    // A block size of 100 is not a power of two. It is put back before the third call, so that one
    // can fail on its path alone.
    rig->poke(kBlockSize, 100);
    EXPECT_EQ(StartThist(&records, file.data(), &capacity, scales, &channels), -4);
    rig->poke(kBlockSize, kN);
    std::string bad = orvoTestHome() + "/no/such/folder/rec.thi";
    EXPECT_EQ(StartThist(&records, bad.data(), &capacity, scales, &channels), -2);
    // A refused start must leave no recorder running, whether the set-up or the file was at fault.
    EXPECT_FALSE(thistRecording());
}

} // namespace
