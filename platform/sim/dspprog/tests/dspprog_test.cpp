// The DSP program model on a fake card: boot rules, the mailbox, messages and
// the calibration EEPROM, with each fault switch.
#include <gtest/gtest.h>

#include <cstring>

#include "dspprog.h"
#include "fakememory.h"

namespace
{

using namespace dspmap;
using dspprog::DspProgramModel;
using dspprog::test::FakeMemory;

// Here the test plays both sides: the card through release(), halt() and ticks(), and the host
// through command() and readMessage(). Memory outlives a halt, so a test that restarts the model
// has to reset whatever words the last run left behind.
class Model : public ::testing::Test
{
  protected:
    FakeMemory mem;
    DspProgramModel model{mem, dspprog::Config{}};

    void loadImage(uint32_t signature = kProgramSignature)
    {
        mem.writeWord(kBootWord, kBootMark);
        mem.writeWord(kSignatureWord, signature);
    }
    // What the card does on a release.
    void release(uint32_t start = kProgramEntry)
    {
        mem.m_running = true;
        model.onRelease(start);
    }
    void halt()
    {
        mem.m_running = false;
        model.onHalt();
    }
    // Time is passed as 0 on each call, so what these tests see depends on the number of ticks and
    // not on elapsed time.
    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            model.onTick(0);
    }
    uint32_t w(uint32_t a) { return mem.readWord(a); }
    // The host's half of the mailbox: the frame, then the command.
    void command(uint32_t code)
    {
        // The zeros matter as much as the code: they clear the flag word and the answer word, so
        // the model may take the command, and a message still unread is dropped.
        const uint32_t frame[5] = {0, 0, 0, code, 0};
        mem.writeBlock(kMailbox, frame, 5);
    }
    // Reads a message as the host does: the word, then bit 0x40 cleared.
    uint32_t readMessage()
    {
        // The word is fetched before the flag is cleared, because a clear flag lets the model post
        // its next message over it.
        uint32_t m = w(kMessageWord);
        mem.writeWord(kFlagWord, w(kFlagWord) & ~kFlagMessage);
        return m;
    }
    // A failed ASSERT_TRUE leaves only this helper, not the test that called it. Five ticks are
    // enough, since the ready message is due by the fourth.
    void bootReady()
    {
        loadImage();
        release();
        ticks(5);
        ASSERT_TRUE(w(kFlagWord) & kFlagMessage);
        EXPECT_EQ(readMessage(), uint32_t(MsgReady));
    }
};

TEST_F(Model, BootsOnlyFromTheEntryWithOurImage)
{
    struct Case {
        const char *what;
        uint32_t start, bootWord, signature;
        bool runs;
    } cases[] = {
        {"our image", kProgramEntry, kBootMark, kProgramSignature, true},
        {"other start address", 0x4, kBootMark, kProgramSignature, false},
        {"boot word missing", kProgramEntry, 0, kProgramSignature, false},
        {"foreign image", kProgramEntry, kBootMark, 0x12345678u, false},
    };
    for (const Case &c : cases) {
        halt();
        // Without this the ready message of the first case would still be in memory and would make
        // the refused boots look like running ones.
        mem.m_words.clear();
        mem.writeWord(kBootWord, c.bootWord);
        mem.writeWord(kSignatureWord, c.signature);
        // This bit is not kFlagMessage, so the check below can only be met by a message the model
        // posted itself.
        mem.writeWord(kFlagWord, kFlagEndWait); // left over from before
        release(c.start);
        ticks(10);
        EXPECT_EQ(model.running(), c.runs) << c.what;
        EXPECT_EQ((w(kFlagWord) & kFlagMessage) != 0, c.runs) << c.what;
        if (c.runs) {
            EXPECT_EQ(w(kMessageWord), uint32_t(MsgReady));
            EXPECT_EQ(w(kWindowTables), dspprog::kWindowTable1);
            EXPECT_EQ(w(kWindowTables + 4), dspprog::kWindowTable2);
        }
    }
}

TEST_F(Model, ReadyComesWithinAFewTicksAndNotWhileHeld)
{
    loadImage();
    release();
    ticks(1);
    EXPECT_EQ(w(kFlagWord), 0u); // the flag word is cleared at the start
    ticks(3);
    EXPECT_TRUE(w(kFlagWord) & kFlagMessage);

    halt();
    // The ready message of the first boot was never read, so the flag is zeroed by hand; a bit
    // found at the end can then only come from the second release.
    mem.writeWord(kFlagWord, 0);
    release();
    // Only the run line drops; onHalt() is not called. The model has to notice through
    // dspRunning() during its ticks.
    mem.m_running = false; // held again before it initialised
    ticks(10);
    EXPECT_EQ(w(kFlagWord), 0u);
}

TEST_F(Model, TakesACommandOnlyWhenTheAnswerWordIsClear)
{
    bootReady();
    // The code is written alone, not through command(), because the full frame would also clear
    // the answer word and let the command be taken.
    mem.writeWord(kCommandWord, CmdApplyChannels);
    mem.writeWord(kAnswerWord, 7); // not cleared by the host
    ticks(3);
    EXPECT_EQ(model.commandsTaken(), 0u);

    command(CmdApplyChannels);
    ticks(1);
    EXPECT_EQ(model.commandsTaken(), 1u);
    EXPECT_NE(w(kAnswerWord), 0u);
    EXPECT_EQ(w(kCommandWord), uint32_t(CmdApplyChannels));
    EXPECT_EQ(w(kCompletionWord), 1u);
    ticks(1);
    // This command has a single message, so its first is also its last and carries the end mark
    // with the message bit.
    EXPECT_EQ(w(kFlagWord), kFlagMessage | kFlagEndWait);
    EXPECT_EQ(w(kMessageWord), uint32_t(MsgDone));
    ticks(5);
    EXPECT_EQ(model.commandsTaken(), 1u); // the answer word stays set: taken once
}

TEST_F(Model, PostsTheNextMessageOnlyAfterTheHostReadTheLastAndMarksTheLast)
{
    bootReady();
    command(CmdAvgMode4);
    ticks(3);
    // Leaving the message unread is the point of the next five ticks: the second message, and with
    // it the end mark, must not appear until readMessage() clears the bit.
    EXPECT_EQ(w(kFlagWord), kFlagMessage); // the first of two: no end mark
    ticks(5);
    EXPECT_EQ(w(kFlagWord), kFlagMessage); // waits for the host
    readMessage();
    ticks(1);
    EXPECT_EQ(w(kFlagWord), kFlagMessage | kFlagEndWait);
    readMessage();
    EXPECT_EQ(w(kFlagWord), kFlagEndWait); // only 0x40 is the host's to clear
}

TEST_F(Model, LongCommandsAreAcceptedAtOnceAndPostLaterFromTheTickHandler)
{
    bootReady();
    // Both lambdas refer to this local, so the model must not be ticked after the test body
    // returns. At -1 or 0 the tick handler stays idle.
    int ticksLeft = -1;
    model.setCommand(CmdArm, [&](DspProgramModel &) {
        ticksLeft = 3;
        return DspProgramModel::Outcome{};
    });
    // After the command the count goes 3, 2, 1, 0 and the message goes out on the handler's third
    // call. At 0 the first condition fails, so it is posted once.
    model.setTickHandler([&](DspProgramModel &m, int64_t) {
        if (ticksLeft > 0 && --ticksLeft == 0)
            m.post(MsgFinished, true);
    });
    command(CmdArm);
    ticks(1);
    EXPECT_EQ(w(kCompletionWord), 1u) << "accepted";
    EXPECT_EQ(w(kFlagWord), 0u) << "nothing to report yet";
    ticks(3);
    EXPECT_EQ(w(kFlagWord), kFlagMessage | kFlagEndWait);
    EXPECT_EQ(w(kMessageWord), uint32_t(MsgFinished));
}

// The switches stay set in the model until cleared, so each one is put back before the next is
// tried.
TEST_F(Model, MailboxFaultSwitches)
{
    bootReady();
    model.faults().badCompletion = true;
    command(CmdBlockSize);
    ticks(2);
    EXPECT_EQ(w(kCompletionWord), 2u);
    model.faults().badCompletion = false;

    model.faults().echoOtherCode = true;
    command(CmdBlockSize);
    ticks(2);
    // The fault returns the code sent plus one, which a host comparing the echo would notice.
    EXPECT_EQ(w(kCommandWord), uint32_t(CmdBlockSize) + 1);
    model.faults().echoOtherCode = false;

    model.faults().ignoreMailbox = true;
    command(CmdBlockSize);
    ticks(5);
    EXPECT_EQ(w(kAnswerWord), 0u);
    EXPECT_EQ(w(kFlagWord), 0u);
    model.faults().ignoreMailbox = false;

    halt();
    // The ignored command still waits with its answer word at 0. Clearing its code keeps the
    // restarted model from finding it.
    mem.writeWord(kCommandWord, 0);
    model.faults().neverReady = true;
    release();
    ticks(10);
    // The image was accepted and runs but stays silent, unlike a refused boot, where running() is
    // false.
    EXPECT_TRUE(model.running());
    EXPECT_EQ(w(kFlagWord), 0u);
}

TEST_F(Model, CalibrationReadGivesAValidBlockWithItsChecksAndChannelCount)
{
    bootReady();
    struct Case {
        int switchChannels;
        bool invalid;
        // A switch value of 0 leaves the channel count at its usual 8, while 4 and 16 replace it.
        uint8_t channels, valid;
    } cases[] = {{0, false, 8, 1}, {4, false, 4, 1}, {16, false, 16, 1}, {0, true, 8, 0}};
    for (const Case &c : cases) {
        model.faults().moduleChannels = c.switchChannels;
        model.faults().invalidCalibration = c.invalid;
        // Reading and writing the EEPROM share one command; this control word, set before the
        // command goes out, picks the direction.
        mem.writeWord(kEepromControl, kEepromRead);
        command(CmdCalibration);
        ticks(2);
        EXPECT_EQ(w(kCompletionWord), 1u);
        EXPECT_EQ(readMessage(), kCalibrationOk);
        uint8_t b[kCalibrationBytes];
        uint32_t words[kCalibrationWords];
        mem.readBlock(kCalibrationBlock, words, kCalibrationWords);
        // The block is defined by byte offsets but travels as words, hence the copy. It needs
        // kCalibrationWords * 4 to be at least kCalibrationBytes.
        std::memcpy(b, words, sizeof b);
        EXPECT_EQ(b[cal::kModuleChannels], c.channels);
        EXPECT_EQ(b[cal::kValidMark], c.valid);
        if (c.valid) // an invalid block carries byte 38 = 0 under the check of a valid one
            EXPECT_EQ(b[cal::kIdCheck], cal::checksum(b + cal::kIdBytes, 16));
        else
            EXPECT_NE(b[cal::kIdCheck], cal::checksum(b + cal::kIdBytes, 16));
        for (size_t g = 0; g < cal::kGroups; ++g) {
            EXPECT_EQ(b[cal::offsetCheck(g)], cal::checksum(b + cal::offsetGroup(g), 16));
            EXPECT_EQ(b[cal::levelCheck(g)], cal::checksum(b + cal::levelGroup(g), 16));
            float level;
            // Byte 28 is the eighth four-byte slot of the group (7 * 4). The copy avoids reading a
            // float through a byte pointer that may not be aligned.
            std::memcpy(&level, b + cal::levelGroup(g) + 28, 4);
            EXPECT_FLOAT_EQ(level, 18.36f);
        }
    }
}

TEST_F(Model, CalibrationWriteStoresTheBlockInTheEeprom)
{
    bootReady();
    std::vector<uint8_t> block = dspprog::defaultCalibration(4);
    // The byte is changed before sealing so that the stored checks cover it. With four channels
    // instead of the usual eight, the block also differs from the one the model gives by default,
    // so the final comparison needs a real write.
    block[cal::kIdBytes] = 'Z';
    dspprog::sealCalibration(block);
    std::vector<uint32_t> words(kCalibrationWords);
    std::memcpy(words.data(), block.data(), kCalibrationBytes);
    mem.writeBlock(kCalibrationBlock, words.data(), words.size());
    mem.writeWord(kEepromControl, kEepromWrite);
    command(CmdCalibration);
    ticks(2);
    EXPECT_EQ(readMessage(), kCalibrationOk);
    EXPECT_EQ(model.eeprom(), block);
}

} // namespace
