// fenrow2k's bus-master DMA: descriptor chains over rings placed in every
// way the pool can place them, the channel's registers, both stop
// sequences, and the areas of a channel that never says "done".
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boardfixture.h"
#include "fenrow2k.h"

using namespace fenrow2k;

namespace {

// A descriptor is four 32-bit words: the ring's physical address at 0, the FIFO's local address at
// 4, the byte count at 8 and the link to the next at 12. The copy by memcpy needs no alignment, as
// one test shifts the area by 8 bytes.
uint32_t field(const DmaChannel &c, uint32_t i, uint32_t at)
{
    uint32_t v;
    std::memcpy(&v, c.descriptors + 16 * i + at, 4);
    return v;
}

// Tests with several cases boot and tear down inside their loops, so each case has a new board and
// new areas, while the channel object stays and is set up again by areas().
class Fenrow2kDma : public BoardFixture {
protected:
    void boot(const std::string &entry = "") { bootBoard("fault.configured = 1\n" + entry, 0, 9, 500); }
    // A ring and a descriptor area placed as asked, set up for the input.
    void areas(bool scattered, uint32_t offset)
    {
        // The placement applies to both allocations and is then put back to its default, so that
        // later pool blocks are not placed by it. The offset is the position within a page.
        inst->setFramePlacement({scattered, offset});
        ring = static_cast<uint8_t *>(allocMemory(kRingBytes, kPoolTag, kNonPaged));
        descriptors = static_cast<uint8_t *>(allocMemory(kDescriptorBytes, kPoolTag, kNonPaged));
        inst->setFramePlacement({});
        dmaSetup(&channel, ring, kRingSamples, descriptors, kDescriptors, 1);
    }
    void TearDown() override
    {
        // Called by the loops and once more by gtest. The pointers are nulled below so that a
        // second call cannot free an area twice.
        if (inst) {
            freeMemory(ring, kRingBytes, kNonPaged);
            freeMemory(descriptors, kDescriptorBytes, kNonPaged);
        }
        ring = descriptors = nullptr;
        BoardFixture::TearDown();
    }

    uint8_t *ring = nullptr;
    uint8_t *descriptors = nullptr;
    DmaChannel channel;
};

// The ring is 1 MiB, or 256 pages. Starting at 0x10 it has 4,080 bytes in its first page, 255 full
// pages and 16 bytes left, so it needs 257 descriptors. Contiguous memory is split by page as
// well.
TEST_F(Fenrow2kDma, ChainsCoverTheRingPageByPageHoweverItIsPlaced)
{
    struct Case {
        uint32_t offset;
        bool scattered;
        uint32_t total;   // samples
        uint32_t used, firstBytes;
        uint32_t endIndex, endBytes;
    } cases[] = {
        {0, false, 0, 256, 4096, 0, 0},
        {0x10, false, 0, 257, 4080, 0, 0},
        {0xFF0, true, 0, 257, 16, 0, 0},
        {0, true, kRingSamples, 256, 4096, 0, 0},
        {0x10, true, kRingSamples, 257, 4080, 0, 0},
        {0, false, 2 * kRingSamples + 50, 256, 4096, 0, 100},
        {0x10, true, 2 * kRingSamples + 50, 257, 4080, 0, 100},
        {0xFF0, false, 2 * kRingSamples + 50, 257, 16, 1, 84},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::to_string(k.offset) + (k.scattered ? " scattered " : " contiguous ") +
                     std::to_string(k.total));
        boot();
        areas(k.scattered, k.offset);
        // Asserted first, because the expected counts hold only if the pool really placed the ring
        // at this offset.
        ASSERT_EQ(physicalAddress32(channel.ring) % 4096, k.offset);
        const uint32_t chain = dmaBuildChain(&channel, kInputFifoLocal, kRingSamples, k.total);
        const uint32_t first = physicalAddress32(channel.descriptors);
        EXPECT_EQ(chain, first | 1 | 8);
        uint32_t covered = 0;
        for (uint32_t i = 0; i < k.used; ++i) {
            EXPECT_EQ(field(channel, i, 0), physicalAddress32(reinterpret_cast<uint8_t *>(channel.ring) + covered)) << i;
            EXPECT_EQ(field(channel, i, 4), kInputFifoLocal);
            // Links carry flags in their low bits, and the last one leads back to the first,
            // closing the ring. Its end flag, 2, is set at once only when the total is exactly one
            // pass; a longer total would otherwise stop after the first.
            const uint32_t next = i + 1 < k.used ? physicalAddress32(channel.descriptors + 16 * (i + 1)) | 1 | 8
                                                 : first | 1 | 8 | (k.total == kRingSamples ? 2 : 0);
            EXPECT_EQ(field(channel, i, 12), next) << i;
            covered += field(channel, i, 8);
        }
        EXPECT_EQ(field(channel, 0, 8), k.firstBytes);
        EXPECT_EQ(covered, kRingSamples * 2);
        // Descriptors left over keep 0xFFFFFFFF as their link, which tells them from those in the
        // chain.
        for (uint32_t i = k.used; i < kDescriptors; ++i)
            EXPECT_EQ(field(channel, i, 12), 0xFFFFFFFFu) << i;
        EXPECT_EQ(channel.endIndex, k.endIndex);
        EXPECT_EQ(channel.endBytes, k.endBytes);
        TearDown();
    }
}

TEST_F(Fenrow2kDma, DescriptorsThatCrossAPageAreSkippedAndTooFewFailTheChain)
{
    boot();
    areas(true, 0);
    // A descriptor area off its 16-byte grid: the one across the page is skipped.
    channel.descriptors = descriptors + 8;
    ASSERT_NE(dmaBuildChain(&channel, kInputFifoLocal, kRingSamples, 0), 0u);
    // (4096 - 8) / 16 = 255: that descriptor starts at byte 4088 of the page and would run to
    // 4104. On scattered pages its halves need not be neighbours in physical memory, so 254 links
    // straight to 256.
    const uint32_t crossing = (4096 - 8) / 16;
    EXPECT_EQ(field(channel, crossing, 12), 0xFFFFFFFFu);
    EXPECT_EQ(field(channel, crossing - 1, 12), physicalAddress32(channel.descriptors + 16 * (crossing + 1)) | 9);
    EXPECT_EQ(field(channel, 256, 12) & 1u, 1u);   // 256 used of the 259 whole ones
    EXPECT_EQ(field(channel, 257, 12), 0xFFFFFFFFu);
    // An unaligned ring needs 257: 256 descriptors cannot cover it.
    TearDown();
    boot();
    areas(false, 0x10);
    channel.descriptorCount = 256;
    // A return of 0 means that no chain was built; a part of the ring is not accepted instead.
    EXPECT_EQ(dmaBuildChain(&channel, kInputFifoLocal, kRingSamples, 0), 0u);
}

TEST_F(Fenrow2kDma, ProgramWritesTheChannelsRegistersByWidth)
{
    for (uint32_t is32 : {1u, 0u}) {
        boot();
        areas(false, 0);
        channel.is32Bit = is32;
        const uint32_t chain = dmaProgram(b.get(), &channel, kInputDmaChannel, kInputFifoLocal, kRingSamples, 0);
        // The two widths change bits 1 and 8 of the mode value and nothing else. The remaining
        // registers are the same for both.
        EXPECT_EQ(board->bridgeRegister(0x94), is32 ? 0x00021BC3u : 0x00021AC1u);
        EXPECT_EQ(board->bridgeRegister(0xA4), chain);
        EXPECT_EQ(board->bridgeRegister(0x98), 0u);
        EXPECT_EQ(board->bridgeRegister(0xA0), 0u);
        EXPECT_EQ(board->bridgeRegister(0xB0) >> 16, 0u);
        TearDown();
    }
}

TEST_F(Fenrow2kDma, SamplesFollowTheChainAndAMarkedEndTakesEffectOnTheNextPass)
{
    boot();
    areas(true, 0x10);
    std::vector<uint8_t> bytes(kRingSamples * 2);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    // One pass of 100 samples: 200 bytes, then "done".
    dmaProgram(b.get(), &channel, kInputDmaChannel, kInputFifoLocal, kRingSamples, 100);
    dmaStart(b.get(), &channel, kInputDmaChannel);
    EXPECT_EQ(channel.active.load(), 1u);
    // 300 bytes are offered and 200 taken: the return value is what the engine accepted before the
    // chain ended. The stop below leaves the channel ready to be programmed again.
    EXPECT_EQ(board->feedInputDma(bytes.data(), 300), 200u);
    EXPECT_EQ(std::memcmp(channel.ring, bytes.data(), 200), 0);
    EXPECT_EQ(dmaDone(b.get()), 1u);
    EXPECT_EQ(adcStopDmaTransfer(b.get(), &channel, kInputDmaChannel), 1u);

    // Around the ring and 50 samples more: the end is marked during the second pass.
    dmaProgram(b.get(), &channel, kInputDmaChannel, kInputFifoLocal, kRingSamples, kRingSamples + 50);
    dmaStart(b.get(), &channel, kInputDmaChannel);
    EXPECT_EQ(board->feedInputDma(bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
    EXPECT_EQ(std::memcmp(channel.ring, bytes.data(), bytes.size()), 0);
    // Marked after the first pass has filled the ring, so the engine meets the end on its second
    // pass and takes 100 of the 300 bytes. endBytes at 0 says that no end is left to mark.
    dmaMarkEnd(&channel);
    EXPECT_EQ(channel.endBytes, 0u);
    EXPECT_EQ(board->feedInputDma(bytes.data() + 1000, 300), 100u);
    EXPECT_EQ(dmaDone(b.get()), 1u);
    EXPECT_FALSE(board->dmaRunning(1));
    EXPECT_TRUE(inst->badPhysicalAccesses().empty());
}

TEST_F(Fenrow2kDma, BothStopSequencesEndWithDone)
{
    struct Case {
        const char *bridge;
        bool chainEnded;
        // 0x0B starts the channel, 0x0A drops its enable bit and 0x0E adds the abort bit. When the
        // chain has ended the done bit, 0x10, is read along, giving 0x1A and 0x1E.
        std::vector<uint8_t> writes;
    } cases[] = {
        // The status read is written back (its done bit, read-only, included).
        {"bridge = 9056\n", false, {0x0B, 0x0A, 0x0E}},
        {"bridge = 9056\n", true, {0x0B, 0x1A, 0x1E}},
        {"bridge = 9080\n", false, {0x0B, 0x0A, 0x0E}},
        {"bridge = 9080\n", true, {0x0B, 0x1A}},   // already done: no abort
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.bridge) + (k.chainEnded ? "ended" : "running"));
        boot(k.bridge);
        // The stop sequence is chosen by this field, so it has to match the simulated bridge
        // before the channel is used.
        b->location.bridge9080 = board->is9080();
        areas(false, 0);
        dmaProgram(b.get(), &channel, kInputDmaChannel, kInputFifoLocal, kRingSamples, 8);
        dmaStart(b.get(), &channel, kInputDmaChannel);
        if (k.chainEnded) {
            const uint8_t bytes[16] = {};
            // 8 samples are 16 bytes, so this feed uses up the chain and the engine reports done
            // before the stop is asked for.
            board->feedInputDma(bytes, 16);
        }
        EXPECT_EQ(adcStopDmaTransfer(b.get(), &channel, kInputDmaChannel), 1u);
        EXPECT_EQ(board->dmaCommandWrites(1), k.writes);
        EXPECT_EQ(channel.active.load(), 0u);
        EXPECT_EQ(channel.mayRun, 0u);
        EXPECT_FALSE(board->dmaRunning(1));
        // A channel that is not enabled is left alone.
        board->clearLogs();
        EXPECT_EQ(adcStopDmaTransfer(b.get(), &channel, kInputDmaChannel), 1u);
        EXPECT_TRUE(board->dmaCommandWrites(1).empty());
        TearDown();
    }
}

// The context's own areas are used here and not the fixture's. The point is that memory the engine
// may still write to must not return to the pool.
TEST_F(Fenrow2kDma, AChannelThatNeverSaysDoneKeepsItsAreasUntilUnload)
{
    boot("fault.dmanodone = 1\n");
    OpenContext *c = makeContext(40);
    c->inputRing = static_cast<uint8_t *>(allocMemory(kRingBytes, kPoolTag, kNonPaged));
    c->inputDescriptors = static_cast<uint8_t *>(allocMemory(kDescriptorBytes, kPoolTag, kNonPaged));
    c->outputRing = static_cast<uint8_t *>(allocMemory(kRingBytes, kPoolTag, kNonPaged));
    c->outputDescriptors = static_cast<uint8_t *>(allocMemory(kDescriptorBytes, kPoolTag, kNonPaged));
    dmaSetup(&c->board.input, c->inputRing, kRingSamples, c->inputDescriptors, kDescriptors, 1);
    dmaProgram(&c->board, &c->board.input, kInputDmaChannel, kInputFifoLocal, kRingSamples, 0);
    dmaStart(&c->board, &c->board.input, kInputDmaChannel);
    takeTrace();
    const int64_t before = inst->clock().nowNs();
    EXPECT_EQ(adcStopDmaTransfer(&c->board, &c->board.input, kInputDmaChannel), 0u);
    // The stop waits at least 500 ms, by the instance's clock, before it gives up and returns 0.
    // mayRun then stays 1, which is what makes the release below keep the areas.
    EXPECT_GE(inst->clock().nowNs() - before, 500000000);
    EXPECT_EQ(takeTrace(), "FENRW2K: adcStopDmaTransfer: ERROR...Timeout waiting for done, DmaStatus=0e\n");
    EXPECT_EQ(c->board.input.mayRun, 1u);
    const size_t blocks = inst->poolBlocksOutstanding();
    releaseDmaAreas(d, c);
    EXPECT_EQ(c->inputRing, nullptr);
    EXPECT_NE(takeTrace().find("its areas are kept until unload"), std::string::npos);
    // The input alone was started, yet the four areas are kept together: the count does not fall
    // and rises by one for the record.
    EXPECT_EQ(inst->poolBlocksOutstanding(), blocks + 1);   // the areas and their record
    // The engine still writes: into memory that is still there.
    std::vector<uint8_t> bytes(10000, 0x5A);
    // Over two pages of data are written through the old chain after the release. An area already
    // freed would show up as a bad physical access.
    EXPECT_EQ(board->feedInputDma(bytes.data(), 10000), 10000u);
    EXPECT_TRUE(inst->badPhysicalAccesses().empty());
    freeKeptDmaAreas(d);
    // The record and the four areas go together: from blocks + 1 down by five is blocks - 4.
    EXPECT_EQ(inst->poolBlocksOutstanding(), blocks - 4);
    // Without a channel that may run, the areas go at once.
    c->inputRing = static_cast<uint8_t *>(allocMemory(kRingBytes, kPoolTag, kNonPaged));
    // Cleared by hand to stand for a confirmed stop. The one new ring is then freed directly, with
    // no record made, and the count returns to blocks - 4.
    c->board.input.mayRun = 0;
    releaseDmaAreas(d, c);
    EXPECT_EQ(inst->poolBlocksOutstanding(), blocks - 4);
}

} // namespace
