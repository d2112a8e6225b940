// Streaming of the DSP program model on a fake card with a stepped clock: one
// message per block, skipped blocks keep the buffer, bit 9 on the trigger's
// block, the records requested, and a restart ends it.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "dspprog.h"
#include "fakememory.h"
#include "stream.h"

namespace
{

using namespace dspmap;
using dspprog::DspProgramModel;
using dspprog::test::FakeMemory;

constexpr int kN = 64;
// 64 * 1,000,000,000 / 51,200 is exactly 1,250,000 ns, so repeated block steps gather no rounding
// error. Multiplying first needs the 64-bit type.
constexpr int64_t kBlockNs = int64_t(kN) * 1000000000 / 51200; // 1.25 ms

// Streaming is installed on the model before any boot, and the shared pointer is kept so that
// tests can strike and ask whether a stream is on. Each test calls boot() and then startStream(),
// which relies on the ready message having been read.
class Stream : public ::testing::Test
{
  protected:
    FakeMemory mem;
    DspProgramModel model{mem, dspprog::Config{}};
    std::shared_ptr<dspprog::Streamer> streamer = dspprog::installStreaming(model);
    // The model is given its time from this count through onTick(); the clock inside mem is not
    // stepped by these tests.
    int64_t now = 0;

    uint32_t w(uint32_t a) { return mem.readWord(a); }
    void tick(int64_t ns = 1000000)
    {
        now += ns;
        model.onTick(now);
    }
    void boot()
    {
        mem.writeWord(kBootWord, kBootMark);
        mem.writeWord(kSignatureWord, kProgramSignature);
        mem.m_running = true;
        model.onRelease(kProgramEntry);
        for (int i = 0; i < 5; ++i)
            tick();
        ASSERT_EQ(readMessage(), uint32_t(MsgReady));
        EXPECT_EQ(w(kRawSampleBlock), dspprog::kRawSamples);
    }
    uint32_t readMessage()
    {
        uint32_t m = w(kMessageWord);
        mem.writeWord(kFlagWord, w(kFlagWord) & ~kFlagMessage);
        return m;
    }
    bool posted() { return (w(kFlagWord) & kFlagMessage) != 0; }
    // Unlike a bare mailbox write, this also advances 1 ms, so the command has been taken when it
    // returns.
    void command(uint32_t code)
    {
        const uint32_t frame[5] = {0, 0, 0, code, 0};
        mem.writeBlock(kMailbox, frame, 5);
        tick();
    }
    // The host's start: set-up words, 34 (two messages), 25 (one message).
    void startStream(uint32_t trigger, uint32_t records, uint32_t channels = 2)
    {
        mem.writeWord(kBlockSize, kN);
        mem.writeWord(kAdcRate, 51200);
        mem.writeWord(kTriggerChannel, trigger);
        mem.writeWord(kTriggerLevel, std::bit_cast<uint32_t>(0.1f));
        mem.writeWord(kThistChannels, channels);
        mem.writeWord(kThistRecordsToTake, records);
        for (int i = 0; i < 8; ++i)
            mem.writeWord(kFullScales + 4 * i, std::bit_cast<uint32_t>(1.0f));
        command(CmdPrepareStream);
        EXPECT_EQ(readMessage(), uint32_t(MsgDone));
        // One nanosecond is enough for the second message to be posted while time hardly moves.
        tick(1);
        EXPECT_EQ(readMessage(), uint32_t(MsgDone));
        command(CmdStream);
        EXPECT_TRUE(streamer->streaming());
        EXPECT_EQ(readMessage(), uint32_t(MsgDone));
    }
    std::vector<int16_t> buffer(int channels = 2)
    {
        // Two 16-bit samples share a word: 64 samples on 2 channels make 128 samples, 64 words or
        // 256 bytes.
        std::vector<uint32_t> words(size_t(kN * channels / 2));
        mem.readBlock(dspprog::kRawSamples, words.data(), words.size());
        std::vector<int16_t> s(size_t(kN * channels));
        std::memcpy(s.data(), words.data(), s.size() * 2);
        return s;
    }
};

TEST_F(Stream, OneMessagePerBlockAndUnreadBlocksAreSkippedWithoutOverwriting)
{
    boot();
    // Striking before the stream starts puts the pulse at the very start of the first block, which
    // the check on first[0] relies on.
    streamer->strikeNow();
    startStream(0, 0);
    tick(kBlockNs);
    ASSERT_TRUE(posted());
    EXPECT_EQ(w(kThistBlockCounter), 1u);
    EXPECT_EQ(w(kThistInfoA), 0u) << "the block's first sample";
    EXPECT_EQ(w(kThistInfoB), 1u) << "the strike it holds";
    const std::vector<int16_t> first = buffer();
    EXPECT_NE(first[0], 0) << "the force pulse starts the first block";
    uint32_t peaks = w(kPeaks);
    // The low half of the word is read as a signed 16-bit peak. 40 % of 32,767 is about 13,107, so
    // 10,000 leaves some margin.
    EXPECT_GT(int16_t(peaks & 0xFFFF), 10000) << "the force channel's peak (40 % of full scale)";

    // The host reads slowly: three more blocks complete meanwhile.
    tick(3 * kBlockNs);
    // Skipped blocks are counted too: one read block plus the three that passed in a single tick
    // make 4. The host can tell from the gap that it missed data.
    EXPECT_EQ(w(kThistBlockCounter), 4u);
    EXPECT_EQ(buffer(), first) << "skipped blocks leave the buffer alone";
    readMessage();
    tick(kBlockNs);
    ASSERT_TRUE(posted());
    EXPECT_EQ(w(kThistBlockCounter), 5u);
    // The fifth block starts after four blocks of 64, at sample 256. The position counts samples
    // per channel and runs on through skipped blocks.
    EXPECT_EQ(w(kThistInfoA), uint32_t(4 * kN));
    EXPECT_NE(buffer(), first);
}

TEST_F(Stream, FreeRunEndsAfterTheRecordsRequested)
{
    boot();
    startStream(0, 3);
    int messages = 0;
    // Each message is read at once, so no block is skipped for want of a reader. Twenty block
    // times leave seventeen in which a message too many would show.
    for (int i = 0; i < 20; ++i) {
        tick(kBlockNs);
        if (posted()) {
            ++messages;
            readMessage();
        }
    }
    EXPECT_EQ(messages, 3);
    EXPECT_FALSE(streamer->streaming());
}

TEST_F(Stream, TheTriggersBlockCarriesBitNine)
{
    boot();
    startStream(1, 0);
    int trig = 0, blocks = 0;
    // Channel 1 is the trigger, yet blocks are posted without waiting for it: ten block times give
    // ten messages, all with a status of 0.
    for (int i = 0; i < 10; ++i) {
        tick(kBlockNs);
        if (posted()) {
            ++blocks;
            EXPECT_EQ(w(kThistRecordStatus), 0u) << "no strike yet";
            readMessage();
        }
    }
    streamer->strikeNow();
    for (int i = 0; i < 10; ++i) {
        tick(kBlockNs);
        if (posted()) {
            // The comparison adds 1 for each block with the bit set, so a total of 1 means no
            // later block repeats it.
            trig += (w(kThistRecordStatus) & kThistTriggerBit) != 0;
            readMessage();
        }
    }
    EXPECT_EQ(blocks, 10);
    EXPECT_EQ(trig, 1);
}

TEST_F(Stream, StrikesFollowTheModelsStrikeSwitches)
{
    boot();
    model.faults().strikeMode = dspprog::StrikeOnDemand;
    startStream(0, 0);
    auto nextBlock = [&] {
        tick(kBlockNs);
        EXPECT_TRUE(posted());
        // This word holds the number of the latest strike, 0 before the first, and keeps its value
        // over blocks without a new one.
        const uint32_t k = w(kThistInfoB);
        readMessage();
        return k;
    };
    EXPECT_EQ(nextBlock(), 0u) << "no strike without a request";
    model.faults().strikeRequests = 1;
    EXPECT_EQ(nextBlock(), 1u);
    EXPECT_EQ(model.faults().strikeRequests.load(), 0) << "one strike per request";
    EXPECT_EQ(model.faults().lastStrike.load(), 1u);
    model.faults().strikeMode = dspprog::StrikeNever;
    // With strikes off, neither the direct call nor a pending request may produce one, so the
    // number stays at 1.
    streamer->strikeNow();
    model.faults().strikeRequests = 1;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(nextBlock(), 1u) << "strikes are off";
    model.faults().strikeMode = dspprog::StrikePaced;
}

TEST_F(Stream, ARestartEndsStreaming)
{
    boot();
    startStream(0, 0);
    tick(kBlockNs);
    ASSERT_TRUE(posted());
    readMessage();
    mem.m_running = false;
    model.onHalt();
    mem.m_running = true;
    // The boot and signature words written by boot() are still in memory, so this release starts
    // the same image again.
    model.onRelease(kProgramEntry);
    for (int i = 0; i < 5; ++i)
        tick();
    EXPECT_EQ(readMessage(), uint32_t(MsgReady));
    // Five block times pass with the flag clear, so a stream that had survived the restart would
    // have posted by now.
    for (int i = 0; i < 5; ++i)
        tick(kBlockNs);
    EXPECT_FALSE(posted());
    EXPECT_FALSE(streamer->streaming());
}

} // namespace
