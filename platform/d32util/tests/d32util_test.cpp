// The utility library through the kernel layer on the shipped machine: words
// and blocks in both address areas, control requests, start and halt, and the
// absent-handle rule.
#include <gtest/gtest.h>

#include <vector>

#include "d32util.h"
#include "kernel/testhook.h"
#include "sim/dspcard/dspcard.h"

namespace
{

// Runs the D32 calls against a simulated card: the fixture opens a handle before each test and
// closes it afterwards, and the tests compare what the calls report with the card model reached
// through the test hook. The absent-handle test does without the fixture because it needs handle 0
// and a handle it closes itself.
class D32 : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        h = D32Open("dsp0a", 0);
        ASSERT_NE(h, 0u);
    }
    void TearDown() override { D32Close(h); }
    D32Handle h = 0;
};

TEST_F(D32, WordsAndBlocksInBothAreas)
{
    for (uint32_t base : {0x100u, 0xC0000000u}) {
        EXPECT_EQ(D32WriteWord(h, base, 0x12345678u), 1);
        EXPECT_EQ(D32ReadWord(h, base), 0x12345678u);
        std::vector<uint32_t> out(300), in(300);
        // Multiplying by an odd constant modulo 2^32 gives every index a different word, so a
        // shifted or repeated word breaks the comparison.
        for (uint32_t i = 0; i < out.size(); ++i)
            out[i] = base ^ (i * 2654435761u);
        EXPECT_EQ(D32WriteBlock(h, base + 64, uint32_t(out.size()), out.data()), 1);
        EXPECT_EQ(D32ReadBlock(h, base + 64, uint32_t(in.size()), in.data()), 1);
        EXPECT_EQ(in, out);
        // Addresses count bytes, so word 299 lies 1196 bytes in; reading the model directly shows
        // the write reached card memory.
        EXPECT_EQ(kern::testhook::dspCard(0)->memory().readWord(base + 64 + 4 * 299), out[299]);
    }
}

TEST_F(D32, ConfigHaltAndStart)
{
    uint32_t cfg[2] = {0, 0};
    EXPECT_EQ(D32IoControl(h, D32_IOCTL_DSP_GET_CONFIG, cfg), 1);
    // Select returns two 16-bit fields, here 0x000A0300 in all.
    EXPECT_EQ(cfg[0] & 0xFFFF, 0x300u);
    EXPECT_EQ(cfg[0] >> 16, 10u);
    EXPECT_EQ(cfg[1] & 0xFF, 1u); // kind 1
    uint32_t vpp[2] = {D32_SEL_PCCARD_VPP, 12};
    EXPECT_EQ(D32IoControl(h, D32_IOCTL_DSP_SET_CONTROL, vpp), 1);

    sim::DspCard *card = kern::testhook::dspCard(0);
    EXPECT_EQ(D32Halt(h), 1);
    EXPECT_FALSE(card->dspRunning());
    // Taken as a baseline, so the test does not depend on earlier releases.
    uint32_t releases = card->releases();
    EXPECT_EQ(D32Start(h, 0x2000), 1);
    EXPECT_TRUE(card->dspRunning());
    EXPECT_EQ(card->releases(), releases + 1);
    EXPECT_EQ(D32ReadWord(h, 0), 0u) << "the card took and cleared the start address";
    EXPECT_EQ(D32Halt(h), 1);
}

TEST(D32Absent, HandleZeroReadsAllOnesAndDropsWrites)
{
    EXPECT_EQ(D32Open("nosuchcard", 0), 0u);
    EXPECT_EQ(D32ReadWord(0, 0x100), 0xFFFFFFFFu);
    // Nonzero small values make the all-ones fill visible; checking the last word shows it covers
    // the full count.
    uint32_t block[3] = {1, 2, 3};
    EXPECT_EQ(D32ReadBlock(0, 0x100, 3, block), 0);
    EXPECT_EQ(block[2], 0xFFFFFFFFu);
    EXPECT_EQ(D32WriteWord(0, 0x100, 5), 0);
    EXPECT_EQ(D32WriteBlock(0, 0x100, 3, block), 0);
    uint32_t words[2] = {0, 0};
    EXPECT_EQ(D32IoControl(0, D32_IOCTL_DSP_GET_CONFIG, words), 0);
    EXPECT_EQ(D32Halt(0), 0);
    EXPECT_EQ(D32Start(0, 0x2000), 0);
    D32Close(0);

    D32Handle h = D32Open("dsp0a", 0);
    ASSERT_NE(h, 0u);
    D32Close(h);
    EXPECT_EQ(D32ReadWord(h, 0x100), 0xFFFFFFFFu) << "a closed handle is as good as none";
}

} // namespace
