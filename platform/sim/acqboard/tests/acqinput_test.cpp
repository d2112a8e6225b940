// The simulated boards' input side as a driver and a test see it: samples
// of the machine file's sources reaching physical memory through DMA
// channel 1 as the clock runs, the entries that configure them, and the
// test hook's sources, clocks and read-outs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ddk.h"
#include "kernel/instance.h"
#include "kernel/simbus.h"
#include "boardwindows.h"
#include "sim/acqboard/acqboard.h"
#include "testsupport.h"

using namespace kern;

namespace {

class AcqInput : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (ring)
            freePool(ring);
        if (descriptors)
            freePool(descriptors);
        BoardWindows{bridge, regs}.unmap();
        ring = nullptr;
        descriptors = nullptr;
        bridge = regs = nullptr;
        scope.reset();
        inst.reset();
    }
    bool boot(const std::string &entry, std::string *error = nullptr)
    {
        Instance::Options o;
        o.machineText = "[hardware b]\ntype = acqboard\nbus = 0\nslot = 3\nfault.configured = 1\n" + entry;
        o.virtualClock = true;
        std::string why;
        inst = Instance::create(o, &why);
        if (error)
            *error = why;
        if (!inst)
            return false;
        scope = std::make_unique<InstanceScope>(*inst);
        BoardWindows w;
        w.map(0, 3);
        bridge = w.bridge;
        regs = w.regs;
        board = sim::acqBoard(*inst, 0);
        return board != nullptr;
    }
    void setReg(uint32_t i, uint16_t v) { writeRegister16(regs + 2 * i, v); }
    uint16_t reg(uint32_t i) { return readRegister16(regs + 2 * i); }
    // A ring of `samples` in contiguous memory behind one descriptor that
    // points back at itself (or ends the chain), run on channel 1.
    void startDma(uint32_t samples, bool circular = true)
    {
        ringSamples = samples;
        ring = static_cast<uint16_t *>(allocatePool(PoolType::Contiguous, samples * 2, poolTag("test")));
        descriptors = static_cast<uint8_t *>(allocatePool(PoolType::Contiguous, 64, poolTag("test")));
        uint8_t *d = descriptors + ((16 - physicalAddress(descriptors) % 16) % 16);
        const auto self = static_cast<uint32_t>(physicalAddress(d));
        const uint32_t words[4] = {static_cast<uint32_t>(physicalAddress(ring)), 0x10, samples * 2,
                                   self | 1 | 8 | (circular ? 0 : 2)};
        std::memcpy(d, words, sizeof words);
        writeRegister32(bridge + 0x94, 0x00021BC3);
        writeRegister32(bridge + 0xA4, self | 1 | 8);
        writeRegister8(bridge + 0xA9, 0x0B);
    }
    std::vector<uint16_t> memory(uint32_t n) const { return std::vector<uint16_t>(ring, ring + n); }
    void step(int64_t ns) { inst->clock().step(ns); }
    // The driver's newer-format entry for analog channel c (last when asked).
    void newerEntry(uint32_t c, bool last)
    {
        const uint32_t w = 2 | (last ? 4 : 0) | (c & 0x7F) << 4;
        setReg(1, static_cast<uint16_t>(w));
        setReg(1, static_cast<uint16_t>(w >> 16));
    }

    std::unique_ptr<Instance> inst;
    std::unique_ptr<InstanceScope> scope;
    sim::AcqBoard *board = nullptr;
    uint8_t *bridge = nullptr, *regs = nullptr;
    uint16_t *ring = nullptr;
    uint8_t *descriptors = nullptr;
    uint32_t ringSamples = 0;
};

TEST_F(AcqInput, MachineFileSourcesReachMemoryThroughChannel1AsTheClockRuns)
{
    ASSERT_TRUE(boot("device = 0x0468\nsource.0 = seq 1500 900 0x834\nsource.3 = ramp 10 -2\n"
                     "source.5 = const 0x7777\npins.hs = 0x00A5\n"));
    startDma(4096);
    setReg(0, 4);
    newerEntry(0, false);
    newerEntry(3, false);
    newerEntry(5, false);
    const uint32_t digital = 2 | 4 | 1 | 25u << 17;   // the high-speed port, last
    setReg(1, static_cast<uint16_t>(digital));
    setReg(1, static_cast<uint16_t>(digital >> 16));
    setReg(0, 3);
    setReg(0, 0x60);
    setReg(2, 479);   // 10 us
    setReg(3, 0);
    setReg(5, 0);
    setReg(0, 0x31);
    // 64 scans of 4 samples fill one burst; nothing reaches memory before.
    // (Memory is read after an access, as the driver does: the board catches up then.)
    step(639999);
    EXPECT_EQ(board->scansConverted(), 63u);
    EXPECT_EQ(ring[0], 0);
    step(1);
    EXPECT_EQ(board->scansConverted(), 64u);
    const std::vector<uint16_t> want = {1500, 10, 0x7777, 0xA5, 900, 8, 0x7777, 0xA5, 0x834, 6, 0x7777, 0xA5, 1500, 4};
    EXPECT_EQ(memory(14), want);
    EXPECT_EQ(board->samplesConverted(), 256u);
    // FIFOAlt: transfers, the high half with the low half.
    EXPECT_EQ(reg(126), 128);
    EXPECT_EQ(reg(126), 0);
    // The ring wraps: after 1,100 scans the first samples are from scan 1024.
    step(11000000 - 640000);
    setReg(0, 0x30);
    EXPECT_EQ(board->samplesConverted(), 4400u);
    EXPECT_EQ(ring[0], 900);   // scan 1024 (from 0): the sequence at 1024 % 3
    EXPECT_EQ(ring[1], static_cast<uint16_t>(10 - 2 * 1024));
    EXPECT_EQ(board->resultsWaiting(), 0u);
}

TEST_F(AcqInput, AChainThatEndsLeavesTheRestInTheFifoUntilAnotherRuns)
{
    ASSERT_TRUE(boot("device = 0x0409\nsource.2 = ramp 0\n"));
    startDma(100, false);
    setReg(0, 4);
    // older format: single-ended 2 (mux 5, bits 2 << 6), the last entry
    for (uint16_t v : {0, 4, 0x80, 0xC005}) {
        setReg(1, v & 0xFF);
        setReg(1, v >> 8);
    }
    setReg(0, 3);
    setReg(0, 0x60);
    setReg(2, 9);   // 10 us at 1 MHz
    setReg(0, 0x31);
    step(2000000);
    EXPECT_EQ(board->samplesConverted(), 200u);
    EXPECT_FALSE(board->dmaRunning(1));
    EXPECT_EQ(board->resultsWaiting(), 100u);
    for (uint32_t i = 0; i < 100; ++i)
        ASSERT_EQ(ring[i], i);
    EXPECT_EQ(reg(4), 200);
    EXPECT_EQ(reg(0) & 0x1C1, 0x01);
}

// The input chain moves nothing through a descriptor meant for the output
// (local address 0x24 or the direction bit clear), nor loops for ever on a
// ring of empty descriptors; the samples wait in the FIFO.
TEST_F(AcqInput, DescriptorsThatAreNoInputHoldTheChain)
{
    struct Case {
        const char *name;
        uint32_t local, count, next;   // next: added to the descriptor's own address
    } cases[] = {
        {"output register", 0x24, 64, 1 | 8},
        {"memory to board", 0x10, 64, 1},
        {"empty ring", 0x10, 0, 1 | 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(boot("device = 0x0468\nsource.0 = const 0x4242\n"));
        startDma(64);
        uint8_t *d = descriptors + ((16 - physicalAddress(descriptors) % 16) % 16);
        const auto self = static_cast<uint32_t>(physicalAddress(d));
        const uint32_t words[4] = {static_cast<uint32_t>(physicalAddress(ring)), c.local, c.count, self | c.next};
        std::memcpy(d, words, sizeof words);
        setReg(0, 4);
        newerEntry(0, true);
        setReg(0, 3);
        setReg(2, 47);
        setReg(0, 0x31);
        step(2000000);
        setReg(0, 0x30);
        EXPECT_EQ(board->resultsWaiting(), 2000u);
        EXPECT_EQ(ring[0], 0);
        EXPECT_TRUE(board->dmaRunning(1));
        TearDown();   // the next case boots its own machine
    }
}

TEST_F(AcqInput, TestHookSourcesClocksAndTtlEventsApplyFromNowOn)
{
    ASSERT_TRUE(boot("device = 0x0468\nclock.external = 1000\nttl.rise = 5000000\n"));
    startDma(1024);
    setReg(0, 4);
    newerEntry(7, true);
    board->setChannelSource(7, sim::AcqSource::constant(11));
    setReg(0, 3);
    setReg(0, 0x132);    // external clock, waiting
    setReg(89, 0x11);    // TTL rising edge
    step(4000000);
    EXPECT_EQ(board->scansConverted(), 0u);
    EXPECT_EQ(reg(89), 0x11);
    step(2000000);       // fired at 5 ms: one scan at 6 ms
    EXPECT_EQ(reg(89), 0x19);
    EXPECT_EQ(board->scansConverted(), 1u);
    board->setChannelSource(7, sim::AcqSource::constant(22));
    board->setClockRate(sim::AcqClock::External, 100000);
    step(1000000);
    EXPECT_EQ(board->scansConverted(), 101u);
    setReg(0, 0x130);
    EXPECT_EQ(ring[0], 11);
    for (int i = 1; i < 100; ++i)
        ASSERT_EQ(ring[i], 22) << i;
    EXPECT_EQ(board->resultsWaiting(), 1u);   // a lone sample waits for its partner
    board->addTtlEvent(8000000, false);
    EXPECT_EQ(board->scanList().size(), 1u);
    EXPECT_EQ(board->scanList()[0].channel, 7u);
    EXPECT_EQ(board->scanListCells().size(), 2u);
}

// Where the two sides meet: an output waiting for the input runs when
// conversions start with the select bits 0x34, paced by the acquisition
// pacer (0x14); the loopback moves the output's FIFO into the input's.
TEST_F(AcqInput, TheOutputSideRunsWithTheInputAndLoopsBackIntoIt)
{
    ASSERT_TRUE(boot("device = 0x0468\nsource.0 = const 0x0101\n"));
    startDma(1024);
    setReg(16, 0x04);
    setReg(16, 0x21);   // output channel 0 on
    for (uint16_t v = 0; v < 40; ++v)
        setReg(18, static_cast<uint16_t>(0x500 + v));
    setReg(16, 0x14);   // the acquisition pacer's ticks, waiting
    setReg(0, 4);
    newerEntry(0, true);
    setReg(0, 3);
    setReg(2, 47);      // 1 us
    step(50000);
    EXPECT_EQ(board->outputCount(0), 0u);
    setReg(0, 0x35);
    step(10000);
    EXPECT_EQ(board->scansConverted(), 10u);
    EXPECT_EQ(board->outputCount(0), 10u);
    EXPECT_EQ(board->outputStream(0)[9], 0x509);
    setReg(16, 0x10);   // the output stops
    setReg(0, 0x34);
    setReg(0, 3);
    // Loopback: one sample of the output's FIFO per pacer tick.
    setReg(123, 2);
    step(6000);
    setReg(123, 0);
    EXPECT_EQ(board->scansConverted(), 16u);
    EXPECT_EQ(ring[0], 0x0101);
    for (uint16_t i = 0; i < 6; ++i)
        EXPECT_EQ(ring[10 + i], 0x50A + i) << i;
    EXPECT_EQ(board->dacState().loopbackSamples, 6u);
}

TEST_F(AcqInput, RegistersTheBoardKeepsAsLatchesStayLatches)
{
    ASSERT_TRUE(boot("device = 0x0468\n"));
    setReg(15, 0x1234);   // VariableConvRate
    EXPECT_EQ(reg(15), 0x1234);
    setReg(94, 0x8ABC);
    EXPECT_EQ(board->triggerThresholdDac(), 0xABC);
    EXPECT_EQ(reg(16) & 4, 4);   // the trigger DACs' busy bit
    setReg(0, 0x54);
    for (uint16_t v : {1, 2, 3, 4, 5})
        setReg(9, v);
    ASSERT_EQ(board->setpoints().size(), 1u);
    EXPECT_EQ(board->setpoints()[0].output2, 4);
}

TEST(AcqInputEntries, MalformedSourcesTimesAndSwitchesAreRefusedByKey)
{
    struct Case {
        const char *line;
        const char *error;
    } cases[] = {
        {"source.0 = wobble 3", "acqboard: source.0 = wobble 3 is not const CODE"},
        {"source.0 = const 65536", "acqboard: source.0 = const 65536 is not"},
        {"source.1 = seq", "acqboard: source.1 = seq is not"},
        {"source.x = const 1", "acqboard: source.x does not name a channel"},
        {"source.trigger = sine 1 2", "acqboard: source.trigger = sine 1 2 is not"},
        {"ttl.rise = 100 soon", "acqboard: ttl.rise = 100 soon is not a list of times"},
        {"clock.external = 200000000", "acqboard: clock.external = 200000000 is outside"},
        {"fault.fifoerrorbit = 5", "acqboard: fault.fifoerrorbit = 5 is outside 6-8"},
        {"acqbusyreads = 1001", "acqboard: acqbusyreads = 1001 is outside"},
    };
    for (const Case &c : cases) {
        Instance::Options o;
        o.machineText = std::string("[hardware b]\ntype = acqboard\nbus = 0\nslot = 3\n") + c.line + "\n";
        o.virtualClock = true;
        std::string error;
        EXPECT_FALSE(Instance::create(o, &error)) << c.line;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

} // namespace
