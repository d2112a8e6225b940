// The measuring commands of the DSP program model on a fake card with a clock
// the test steps: the strike pace, records placed by the trigger and the
// pre-trigger word, spectra in the result buffer, time blocks, overloads, the
// settings file read at each release, and a command that ends a waiting
// measurement.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "dspprog.h"
#include "fakememory.h"
#include "measure.h"

namespace
{

using namespace dspmap;
using dspprog::DspProgramModel;
using dspprog::test::FakeMemory;

constexpr int kN = 8192;
constexpr double kRate = 51200.0;
constexpr float kFull = 0.2163f;

class Measure : public ::testing::Test
{
  protected:
    FakeMemory mem;
    DspProgramModel model{mem, dspprog::Config{}};

    void SetUp() override
    {
        mem.m_folder = ::testing::TempDir() + "measure-" + std::to_string(getpid());
        std::filesystem::create_directories(mem.m_folder);
        std::filesystem::remove(mem.m_folder + "/dspsim.ini");
        setup(kN, -819);
        release();
    }
    void TearDown() override { std::filesystem::remove_all(mem.m_folder); }

    void release()
    {
        mem.writeWord(kBootWord, kBootMark);
        mem.writeWord(kSignatureWord, kProgramSignature);
        mem.m_running = true;
        model.onRelease(kProgramEntry);
        ticks(5);
        readMessage(); // ready
    }
    // The default project's set-up as the library writes it.
    void setup(int n, int32_t pretrigger, float full = kFull, int32_t avgMode = 1, int32_t averages = 1)
    {
        mem.writeWord(kBlockSize, uint32_t(n));
        mem.writeWord(kAdcRate, uint32_t(kRate));
        mem.writeWord(kDecimation, 0);
        for (uint32_t c = 0; c < 8; ++c) {
            f(kFullScales + 4 * c, full);
            f(kScales + 4 * c, full / 32767.0f);
        }
        mem.writeWord(kTriggerChannel, 1);
        mem.writeWord(kPretrigger, uint32_t(pretrigger));
        f(kTriggerLevel, 0.1f);
        mem.writeWord(kAvgMode, uint32_t(avgMode));
        mem.writeWord(kAvgRequested, uint32_t(averages));
        mem.writeWord(kCurrentPair, 0x00020001u);
        f(kWindowCorrection1, 1.0f);
        f(kWindowCorrection2, 1.0f);
    }
    void f(uint32_t a, float v) { mem.writeWord(a, std::bit_cast<uint32_t>(v)); }
    float rf(uint32_t a) { return std::bit_cast<float>(mem.readWord(a)); }
    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            model.onTick(0);
        now += n;
    }
    int64_t now = 0;
    void command(uint32_t code)
    {
        const uint32_t frame[5] = {0, 0, 0, code, 0};
        mem.writeBlock(kMailbox, frame, 5);
    }
    // 0 when nothing is posted.
    uint32_t readMessage()
    {
        if (!(mem.readWord(kFlagWord) & kFlagMessage))
            return 0;
        uint32_t m = mem.readWord(kMessageWord);
        mem.writeWord(kFlagWord, mem.readWord(kFlagWord) & ~kFlagMessage);
        return m;
    }
    // Ticks until a message comes (at most `limit` ticks); returns it and the ticks taken.
    std::pair<uint32_t, int> waitMessage(int limit)
    {
        for (int t = 1; t <= limit; ++t) {
            ticks(1);
            if (uint32_t m = readMessage())
                return {m, t};
        }
        return {0, limit};
    }
    void onDemand() { model.faults().strikeMode = dspprog::StrikeOnDemand; }
    // One averaged hit struck on demand; returns the data message.
    uint32_t hit(uint32_t code = CmdMeasureAverage)
    {
        onDemand();
        command(code);
        EXPECT_EQ(waitMessage(5).first, uint32_t(MsgArmed));
        model.faults().strikeRequests = 1;
        const auto [trig, t] = waitMessage(2000);
        EXPECT_EQ(messageCode(trig), uint32_t(MsgTriggered));
        return waitMessage(5).first;
    }
    std::vector<float> block(uint32_t address, int n)
    {
        std::vector<float> v(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            v[size_t(i)] = rf(address + 4 * uint32_t(i));
        return v;
    }
    std::vector<float> timeBlock(int channel)
    {
        mem.writeWord(kCurrentPair, uint32_t(channel) | uint32_t(channel) << 16);
        command(CmdTimeBlock);
        EXPECT_EQ(waitMessage(5).first, uint32_t(MsgDone));
        return block(kResultBuffer, kN);
    }
};

TEST_F(Measure, PacedStrikesComeAfterTheFirstDelayThenEveryIntervalWhileMeasurementsKeepComing)
{
    // With -819 the record ends 7,373 samples after the trigger, which comes
    // a sample or two after the strike.
    const double recordMs = (8192 - 819) / kRate * 1000;
    const int64_t t0 = now;
    command(CmdMeasureAverage);
    EXPECT_EQ(waitMessage(5).first, uint32_t(MsgArmed));
    EXPECT_EQ(messageCode(waitMessage(1000).first), uint32_t(MsgTriggered));
    const int64_t first = now - t0;
    EXPECT_NEAR(double(first), 300 + recordMs, 4);
    EXPECT_EQ(waitMessage(2).first, uint32_t(MsgDataReady | 1u << 8));
    EXPECT_EQ(model.faults().lastStrike.load(), 1u);

    // Re-armed in time: the next strike comes 1.5 s after the first.
    command(CmdMeasureAverage);
    waitMessage(5);
    EXPECT_EQ(messageCode(waitMessage(2000).first), uint32_t(MsgTriggered));
    EXPECT_NEAR(double(now - t0), 300 + 1500 + recordMs, 4);
    EXPECT_EQ(model.faults().lastStrike.load(), 2u);

    // Re-armed late: the pace starts afresh, 0.3 s after the command.
    waitMessage(5);
    ticks(3000);
    const int64_t t3 = now;
    command(CmdMeasureAverage);
    waitMessage(5);
    EXPECT_EQ(messageCode(waitMessage(2000).first), uint32_t(MsgTriggered));
    EXPECT_NEAR(double(now - t3), 300 + recordMs, 4);
}

TEST_F(Measure, NeverStrikesForTimeOutTestsAndANewCommandEndsTheWaitWithoutData)
{
    model.faults().strikeMode = dspprog::StrikeNever;
    command(CmdMeasureAverage);
    EXPECT_EQ(waitMessage(5).first, uint32_t(MsgArmed));
    EXPECT_EQ(waitMessage(5000).first, 0u);
    // The host clears the answer word and writes another code: taken at once.
    command(CmdApplyChannels);
    ticks(1);
    EXPECT_EQ(mem.readWord(kAnswerWord), 1u);
    EXPECT_EQ(mem.readWord(kCompletionWord), 1u);
    EXPECT_EQ(waitMessage(2).first, uint32_t(MsgDone));
    // The ended measurement posts nothing, even once strikes come again.
    model.faults().strikeMode = dspprog::StrikePaced;
    EXPECT_EQ(waitMessage(3000).first, 0u);
    EXPECT_EQ(model.faults().lastStrike.load(), 0u);
}

TEST_F(Measure, RecordIsPlacedByThePreTriggerWordAsTheCallerReadsIt)
{
    struct Case {
        int32_t pretrigger;
        const char *what;
    };
    for (const Case &c : {Case{-819, "negative: the trigger at sample 819"}, Case{819, "positive: after the trigger"},
                          Case{0, "zero: the trigger at sample 0"}}) {
        SCOPED_TRACE(c.what);
        setup(kN, c.pretrigger);
        hit();
        const std::vector<float> trig = timeBlock(1);
        const simpart::StruckPart part(model.measure().settings(), model.faults().lastStrike.load());
        const auto at = part.triggerSample({kRate, kFull, simpart::ChannelRole::Trigger, 1}, 0.1);
        ASSERT_TRUE(at);
        const double level = 0.1 * kFull;
        if (c.pretrigger < 0) {
            EXPECT_GE(trig[819], level * 0.999f);
            EXPECT_LT(trig[818], level);
        } else if (c.pretrigger == 0) {
            EXPECT_GE(trig[0], level * 0.999f);
        } else {
            // The force pulse is over long before the record starts.
            float peak = 0;
            for (float v : trig)
                peak = std::max(peak, std::abs(v));
            EXPECT_LT(peak, 0.01f * kFull);
        }
        // The response record is the same strike: it agrees with the part model sample for sample.
        const std::vector<float> resp = timeBlock(2);
        std::vector<int16_t> counts(kN);
        part.recordCounts({kRate, kFull, simpart::ChannelRole::Response, 2}, *at + c.pretrigger, counts);
        for (int i : {0, 1, 100, 4000, kN - 1})
            EXPECT_FLOAT_EQ(resp[size_t(i)], float(counts[size_t(i)]) * (kFull / 32767.0f)) << i;
    }
}

TEST_F(Measure, SpectraInTheResultBufferShowTheModesAtTheirLines)
{
    EXPECT_EQ(hit(), uint32_t(MsgDataReady | 1u << 8));
    EXPECT_EQ(mem.readWord(kAvgDone), 1u);
    const int l = kN / 2;
    const std::vector<float> autoB = block(kResultBuffer + 4 * l, l);
    const double df = kRate / kN;
    const simpart::StruckPart part(model.measure().settings(), model.faults().lastStrike.load());
    for (const simpart::Mode &m : part.modes()) {
        const int lo = int((m.frequency - 400) / df), hi = int((m.frequency + 400) / df);
        int best = lo;
        for (int i = lo; i <= hi; ++i)
            if (autoB[size_t(i)] > autoB[size_t(best)])
                best = i;
        EXPECT_NEAR(best * df, m.frequency, df) << m.frequency;
    }
    // The cross-spectrum of {1, 2} is X1 conj(X2): its magnitude is the geometric mean of the autos.
    const std::vector<float> autoA = block(kResultBuffer, l);
    const std::vector<float> cross = block(kResultBuffer + 8 * l, 2 * l);
    for (int i : {10, 400, 1000}) {
        const double mag = std::hypot(cross[size_t(2 * i)], cross[size_t(2 * i + 1)]);
        EXPECT_NEAR(mag, std::sqrt(double(autoA[size_t(i)]) * autoB[size_t(i)]), 1e-3 * mag + 1e-20);
    }
    EXPECT_EQ(mem.readWord(kOverloadFlags), 0u);
}

TEST_F(Measure, AveragesLeaveSumsUnlessTheModeIsOne)
{
    // Without noise and bad parts every strike is the same part.
    std::ofstream(mem.m_folder + "/dspsim.ini") << "bad_share = 0\nnoise = 0\n";
    std::vector<float> single;
    for (int32_t mode : {1, 0}) {
        SCOPED_TRACE(mode);
        release();
        setup(kN, -819, kFull, mode, 2);
        onDemand();
        command(CmdMeasureAverage);
        EXPECT_EQ(waitMessage(5).first, uint32_t(MsgArmed));
        model.faults().strikeRequests = 2;
        EXPECT_EQ(messageCode(waitMessage(2000).first), uint32_t(MsgTriggered));
        EXPECT_EQ(waitMessage(5).first, uint32_t(MsgDataReady | 2u << 8));
        EXPECT_EQ(mem.readWord(kAvgDone), 2u);
        const std::vector<float> a = block(kResultBuffer + 4 * 100, 1);
        if (mode == 1)
            single = a;
        else
            EXPECT_NEAR(a[0], 2 * single[0], 1e-6 * a[0]);
    }
}

TEST_F(Measure, OverloadWordMarksTheClippedChannels)
{
    setup(kN, -819, 0.05f); // the modes reach 0.18 V
    hit();
    EXPECT_EQ(mem.readWord(kOverloadFlags), 0xFEu) << "every response channel, not the trigger";
}

TEST_F(Measure, ArmPostsFinishedAsTheLastMessage)
{
    EXPECT_EQ(hit(CmdArm), uint32_t(MsgFinished | 1u << 8));
    EXPECT_EQ(mem.readWord(kFlagWord) & kFlagEndWait, kFlagEndWait);
}

TEST_F(Measure, SettingsFileIsReadAtEveryReleaseAndKCountsOn)
{
    hit();
    hit();
    EXPECT_EQ(model.faults().lastStrike.load(), 2u);
    {
        std::ofstream ini(mem.m_folder + "/dspsim.ini");
        ini << "bad_share = 1\nseed = 9\nstrike_interval = 0.5\n";
    }
    EXPECT_EQ(model.measure().settings().badShare, 0.25) << "not before the release";
    release();
    EXPECT_EQ(model.measure().settings().badShare, 1.0);
    EXPECT_EQ(model.measure().settings().seed, 9u);
    hit();
    EXPECT_EQ(model.faults().lastStrike.load(), 3u) << "a release does not replay the parts struck";
    const std::vector<float> resp = timeBlock(2);
    const simpart::StruckPart part(model.measure().settings(), 3);
    EXPECT_TRUE(part.bad());
    const auto at = part.triggerSample({kRate, kFull, simpart::ChannelRole::Trigger, 1}, 0.1);
    std::vector<int16_t> counts(kN);
    part.recordCounts({kRate, kFull, simpart::ChannelRole::Response, 2}, *at - 819, counts);
    EXPECT_FLOAT_EQ(resp[1234], float(counts[1234]) * (kFull / 32767.0f));
}

TEST_F(Measure, SampleRateComesFromTheRateAndDecimationWords)
{
    // 12,800 Hz at the converter, decimated by 4: 3,200 samples/s, so a
    // 1,024-sample record takes 320 ms after the strike.
    setup(1024, 0);
    mem.writeWord(kAdcRate, 12800);
    mem.writeWord(kDecimation, 4);
    onDemand();
    command(CmdMeasureAverage);
    waitMessage(5);
    model.faults().strikeRequests = 1;
    auto [m, t] = waitMessage(2000);
    EXPECT_EQ(messageCode(m), uint32_t(MsgTriggered));
    EXPECT_NEAR(t, 320, 3);
}

} // namespace

namespace
{

// The card tells the program of host writes to the flag word: the next
// message follows at once when the host clears the flag by itself, never on
// the frame of a new command (which would let an unread message slip out).
TEST_F(Measure, NextMessageFollowsAtOnceWhenTheHostClearsTheFlag)
{
    onDemand();
    command(CmdMeasureAverage);
    EXPECT_EQ(waitMessage(5).first, uint32_t(MsgArmed));
    model.faults().strikeRequests = 1;
    EXPECT_EQ(messageCode(waitMessage(2000).first), uint32_t(MsgTriggered));
    // The host's read cleared the flag word with one write.
    const uint32_t flag = mem.readWord(kFlagWord);
    model.onHostWrite(kFlagWord, &flag, 1);
    EXPECT_EQ(mem.readWord(kFlagWord) & kFlagMessage, kFlagMessage);
    EXPECT_EQ(mem.readWord(kMessageWord), uint32_t(MsgDataReady | 1u << 8));

    // A command frame clears the flag word too, but posts nothing.
    command(CmdMeasureAverage);
    EXPECT_EQ(waitMessage(5).first, uint32_t(MsgArmed));
    model.faults().strikeRequests = 1;
    EXPECT_EQ(messageCode(waitMessage(2000).first), uint32_t(MsgTriggered));
    const uint32_t frame[5] = {0, 0, 0, 0, 0};
    mem.writeBlock(kMailbox, frame, 5);
    model.onHostWrite(kMailbox, frame, 5);
    EXPECT_EQ(mem.readWord(kFlagWord), 0u);
}

} // namespace
