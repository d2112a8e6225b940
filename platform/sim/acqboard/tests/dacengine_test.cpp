// The simulated boards' output side, driven by raw register sequences as a
// driver sends them: the output chain of the bridge's DMA channel 0 feeding
// the DAC FIFO from memory, DacControl's words, the output pacer and its
// scan counter on both board generations, the captured streams, the underrun
// bits beside the busy bits, and the immediate outputs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/clock.h"
#include "kernel/ddk.h"
#include "kernel/instance.h"
#include "boardwindows.h"
#include "sim/acqboard/acqboard.h"

using namespace kern;

namespace {

constexpr const char *kNewer = "device = 0x0468\n";   // 48 MHz output clock, 32-bit scan counter
constexpr const char *kOlder = "device = 0x0409\n";   // 100 kHz, 16 bits, the pacer's low word only
constexpr uint32_t kDacControl = 16, kAcqStatus = 0, kScanCounter = 14, kTestMode = 123;
constexpr uint32_t kFifoLocal = 0x24;

// A chain over a block of samples in memory: one descriptor per piece, each
// `piece` bytes long, circular unless `ended`.
struct Chain {
    uint16_t *samples = nullptr;
    uint32_t *descriptors = nullptr;
    uint32_t count = 0;

    uint32_t address(uint32_t i) const { return static_cast<uint32_t>(physicalAddress(descriptors + 4 * i)); }
    void mark(uint32_t i, uint32_t bytes) { descriptors[4 * i + 2] = bytes, descriptors[4 * i + 3] |= 2; }
};

class DacModel : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (void *p : blocks)
            freePool(p);
        blocks.clear();
        BoardWindows{bridge, regs}.unmap();
        regs = bridge = nullptr;
        scope.reset();
        inst.reset();
    }
    void boot(const std::string &entry)
    {
        Instance::Options o;
        o.machineText = "[hardware b]\ntype = acqboard\nbus = 0\nslot = 1\nfault.configured = 1\n" + entry;
        o.virtualClock = true;
        std::string error;
        inst = Instance::create(o, &error);
        ASSERT_TRUE(inst) << error;
        scope = std::make_unique<InstanceScope>(*inst);
        BoardWindows w;
        w.map(0, 1);
        bridge = w.bridge;
        regs = w.regs;
        board = sim::acqBoard(*inst, 0);
    }
    uint16_t reg(uint32_t i) const { return readRegister16(regs + 2 * i); }
    void setReg(uint32_t i, uint16_t v) const { writeRegister16(regs + 2 * i, v); }
    uint32_t scanCount32() const
    {
        const uint32_t low = reg(kScanCounter);
        return low | uint32_t(reg(kScanCounter)) << 16;
    }
    void step(int64_t ns) { inst->clock().step(ns); }

    // `samples` samples from `first` up, in pieces of `piece` bytes.
    Chain chain(uint32_t samples, uint32_t piece, bool ended, uint16_t first = 0)
    {
        Chain c;
        c.samples = static_cast<uint16_t *>(allocatePool(PoolType::Contiguous, samples * 2, 0));
        c.count = (samples * 2 + piece - 1) / piece;
        c.descriptors = static_cast<uint32_t *>(allocatePool(PoolType::Contiguous, c.count * 16, 0));
        blocks.push_back(c.samples);
        blocks.push_back(c.descriptors);
        for (uint32_t i = 0; i < samples; ++i)
            c.samples[i] = static_cast<uint16_t>(first + i);
        for (uint32_t i = 0; i < c.count; ++i) {
            uint32_t *d = c.descriptors + 4 * i;
            d[0] = static_cast<uint32_t>(physicalAddress(reinterpret_cast<uint8_t *>(c.samples) + i * piece));
            d[1] = kFifoLocal;
            d[2] = std::min(piece, samples * 2 - i * piece);
            const bool last = i + 1 == c.count;
            d[3] = (last ? c.address(0) : c.address(i + 1)) | 1 | (last && ended ? 2 : 0);
        }
        return c;
    }
    // As a driver starts the output chain: chained mode, the pointer, enable and start.
    void startDma(const Chain &c)
    {
        writeRegister32(bridge + 0x80, 0x00021BC3);
        writeRegister32(bridge + 0x90, c.address(0) | 1);
        writeRegister8(bridge + 0xA8, 0x0B);
    }
    // The input chain (channel 1) into `samples` samples of memory, circular.
    uint16_t *startInputDma(uint32_t samples)
    {
        Chain c = chain(samples, samples * 2, false);
        std::memset(c.samples, 0, samples * 2);
        c.descriptors[1] = 0x10;
        c.descriptors[3] |= 8;
        writeRegister32(bridge + 0x94, 0x00021BC3);
        writeRegister32(bridge + 0xA4, c.address(0) | 1 | 8);
        writeRegister8(bridge + 0xA9, 0x0B);
        return c.samples;
    }
    void acquisitionPacer(uint16_t low)
    {
        setReg(2, low);
        setReg(3, 0);
        setReg(5, 0);
    }
    uint8_t dmaStatus() const { return readRegister8(bridge + 0xA8); }
    void divisor(uint16_t low, uint16_t med = 0, uint16_t high = 0)
    {
        setReg(21, low);
        setReg(23, med);
        setReg(17, high);
    }

    std::unique_ptr<Instance> inst;
    std::unique_ptr<InstanceScope> scope;
    sim::AcqBoard *board = nullptr;
    uint8_t *bridge = nullptr, *regs = nullptr;
    std::vector<void *> blocks;
};

std::vector<uint16_t> ramp(uint32_t from, uint32_t count, uint32_t stride = 1)
{
    std::vector<uint16_t> v;
    for (uint32_t i = 0; i < count; ++i)
        v.push_back(static_cast<uint16_t>(from + i * stride));
    return v;
}

// ---- the DAC FIFO and the output chain ----------------------------------------------------------------------

TEST_F(DacModel, TheOutputChainFillsTheFifoFromMemoryAndBit0ShowsIt)
{
    boot(kNewer);
    EXPECT_EQ(reg(kDacControl) & 1, 0);
    Chain c = chain(10000, 4096, false);
    startDma(c);
    EXPECT_EQ(board->dacState().fifoCount, 4096u);
    EXPECT_EQ(reg(kDacControl) & 1, 1);
    EXPECT_TRUE(board->dmaRunning(0));
    // The samples come in memory order: two channels take them in turn.
    setReg(kDacControl, 0x21);
    setReg(kDacControl, 0x31);
    divisor(47);   // 1 us
    setReg(kDacControl, 0x11);
    step(10000);
    EXPECT_EQ(board->outputStream(0), ramp(0, 10, 2));
    EXPECT_EQ(board->outputStream(1), ramp(1, 10, 2));
    // The clear empties it; the running chain fills it again at once, on
    // from where it stood (the 20 samples taken were replaced before).
    setReg(kDacControl, 0x10);
    setReg(kDacControl, 0x04);
    setReg(kDacControl, 0x11);
    step(1000);
    EXPECT_EQ(board->outputStream(0).back(), 4096 + 20);
    EXPECT_EQ(reg(kDacControl) & 1, 1);
    EXPECT_TRUE(inst->badPhysicalAccesses().empty());
}

TEST_F(DacModel, AnEndMarkedWhileTheEngineIsInsideTheDescriptorTakesEffectOnTheNextPass)
{
    boot(kNewer);
    // Two descriptors of 8,192 samples each, circular; the engine is inside the first.
    Chain c = chain(16384, 16384, false);
    startDma(c);
    ASSERT_EQ(board->dacState().fifoCount, 4096u);
    c.mark(0, 1000);   // as a driver marks the end of a longer total
    setReg(kDacControl, 0x21);
    divisor(47);
    setReg(kDacControl, 0x11);
    step(20 * 1000000);
    std::vector<uint16_t> want = ramp(0, 16384);
    const auto second = ramp(0, 500);
    want.insert(want.end(), second.begin(), second.end());
    EXPECT_EQ(board->outputStream(0), want);
    EXPECT_FALSE(board->dmaRunning(0));
    EXPECT_EQ(dmaStatus() & 0x10, 0x10);
}

TEST_F(DacModel, AChainThatDoesNotLeadToTheFifoHoldsAndTheFifoRegisterTakesWrites)
{
    struct Case {
        const char *what;
        uint32_t local, nextBits;
    } cases[] = {
        {"another local address", 0x10, 0},
        {"the direction to memory", kFifoLocal, 8},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        boot(kNewer);
        Chain c = chain(100, 200, true);
        c.descriptors[1] = k.local;
        c.descriptors[3] |= k.nextBits;
        startDma(c);
        step(1000000);
        EXPECT_EQ(board->dacState().fifoCount, 0u);
        EXPECT_TRUE(board->dmaRunning(0));
        setReg(18, 0x1234);
        setReg(18, 0x5678);
        EXPECT_EQ(board->dacState().fifoCount, 2u);
        setReg(kDacControl, 0x21);
        divisor(47);
        setReg(kDacControl, 0x11);
        step(5000);
        EXPECT_EQ(board->outputStream(0), (std::vector<uint16_t>{0x1234, 0x5678}));
        TearDown();
    }
}

TEST_F(DacModel, OddByteCountsJoinAcrossDescriptorsAndAStalledChainUnderruns)
{
    boot(kOlder);
    // 7 + 9 bytes: the fourth sample spans the two descriptors.
    Chain c = chain(8, 7, true);
    ASSERT_EQ(c.count, 3u);   // 7, 7, 2 bytes
    c.descriptors[2] = 7;
    c.descriptors[4 + 2] = 9;
    c.descriptors[4 + 3] |= 2;
    startDma(c);
    EXPECT_EQ(board->dacState().fifoCount, 8u);
    EXPECT_EQ(dmaStatus() & 0x10, 0x10);
    TearDown();

    boot(std::string(kOlder) + "fault.dacstall = 1\n");
    c = chain(1000, 2000, false);
    startDma(c);
    EXPECT_EQ(board->dacState().fifoCount, 0u);
    setReg(kDacControl, 0x21);
    divisor(0);
    setReg(kDacControl, 0x11);
    step(100000);
    EXPECT_EQ(reg(kAcqStatus) & 0x200, 0x200);
    EXPECT_TRUE(board->outputStream(0).empty());
}

// ---- the pacer and the scan counter ----------------------------------------------------------------------

TEST_F(DacModel, ThePacerTicksAtTheBoardsClockWithTheDivisorItReads)
{
    struct Case {
        const char *what;
        std::string entry;
        uint16_t low, med, high;
        int64_t stepNs;
        uint64_t ticks;
    } cases[] = {
        {"newer, 1 us", kNewer, 47, 0, 0, 1000000, 1000},
        {"newer, medium word", kNewer, 0, 1, 0, 10000000, 7},            // 65,537 / 48 MHz
        {"newer, high word", kNewer, 0, 0, 1, 1000000000, 0},            // hours per tick
        {"older, 100 us", kOlder, 9, 0, 0, 10000000, 100},
        {"older, low word only", kOlder, 9, 0xFFFF, 0xFFFF, 10000000, 100},
        {"own clock", std::string(kOlder) + "dacclock = 1000\n", 9, 0, 0, 1000000, 100},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        boot(k.entry);
        divisor(k.low, k.med, k.high);
        setReg(kDacControl, 0x11);
        step(k.stepNs);
        EXPECT_EQ(board->dacState().ticks, k.ticks);
        EXPECT_TRUE(board->dacState().running);
        TearDown();
    }
}

TEST_F(DacModel, TheScanCounterReads16BitsOnOlderBoardsAnd32BitsInTwoReadsOnNewerOnes)
{
    boot(kNewer);
    divisor(0);   // 48 million ticks a second
    setReg(kDacControl, 0x11);
    step(2000000);
    EXPECT_EQ(scanCount32(), 96000u);
    // The high word is the one latched with the low word.
    const uint16_t low = reg(kScanCounter);
    step(2000000);
    EXPECT_EQ(reg(kScanCounter), 1);
    EXPECT_EQ(low, 96000 & 0xFFFF);
    EXPECT_EQ(scanCount32(), 192000u);
    setReg(kDacControl, 0x04);
    EXPECT_EQ(scanCount32(), 0u);
    TearDown();

    boot(kOlder);
    divisor(0);   // 100,000 a second
    setReg(kDacControl, 0x11);
    step(1000000000);
    EXPECT_EQ(reg(kScanCounter), 100000 & 0xFFFF);
    EXPECT_EQ(reg(kScanCounter), 100000 & 0xFFFF);
    setReg(kDacControl, 0x04);
    EXPECT_EQ(reg(kScanCounter), 0);
}

TEST_F(DacModel, APacerWordWithoutBit0StopsTheOutputAndAnotherStartsItAgain)
{
    boot(kNewer);
    Chain c = chain(4000, 4000, false);
    startDma(c);
    setReg(kDacControl, 0x21);
    divisor(479);   // 10 us
    setReg(kDacControl, 0x19);
    step(1000000);
    EXPECT_EQ(board->outputCount(0), 100u);
    // The disarm's word: stopped, waiting for the input.
    setReg(kDacControl, 0x18);
    const sim::DacState stopped = board->dacState();
    EXPECT_FALSE(stopped.running);
    EXPECT_TRUE(stopped.waitsForInput);
    EXPECT_EQ(stopped.pacerWord, 0x18);
    step(1000000);
    EXPECT_EQ(board->outputCount(0), 100u);
    // Started again: on from where the FIFO stands.
    setReg(kDacControl, 0x11);
    step(100000);
    EXPECT_EQ(board->outputStream(0), ramp(0, 110));
}

TEST_F(DacModel, ChannelWordsEnableChannelsInOrderAndChannel4DrivesTheHighSpeedPort)
{
    boot(kNewer);
    Chain c = chain(3000, 4096, false, 0x100);
    startDma(c);
    // Channel 1 off, channel 0 signed, channel 4 on: samples go to 0, 2, 4.
    for (uint16_t w : {0x23, 0x30, 0x41, 0x60, 0x61})
        setReg(kDacControl, w);
    divisor(47);
    setReg(kDacControl, 0x11);
    step(5000);
    EXPECT_EQ(board->outputStream(0), ramp(0x100, 5, 3));
    EXPECT_TRUE(board->outputStream(1).empty());
    EXPECT_EQ(board->outputStream(2), ramp(0x101, 5, 3));
    EXPECT_EQ(board->outputStream(4), ramp(0x102, 5, 3));
    EXPECT_EQ(reg(25), 0x100 + 14);
    const sim::DacState s = board->dacState();
    EXPECT_EQ(s.channelWord[0], 0x23);
    EXPECT_EQ(s.channelWord[1], 0x30);
    EXPECT_EQ(s.channelWord[4], 0x61);
    board->clearOutputStreams();
    EXPECT_TRUE(board->outputStream(0).empty());
    EXPECT_EQ(board->outputCount(0), 0u);
}

TEST_F(DacModel, TheExternalClockTicksAtItsRate)
{
    boot(std::string(kNewer) + "clock.dacexternal = 1000\n");
    divisor(0);   // not used by the external clock
    for (uint16_t w : {0x112, 0x113}) {   // stopped: no ticks; then running
        setReg(kDacControl, w);
        step(10000000);
    }
    EXPECT_EQ(board->dacState().ticks, 10u);
    board->setDacExternalRate(0);
    step(10000000);
    EXPECT_EQ(board->dacState().ticks, 10u);
    board->setDacExternalRate(100000);
    setReg(kDacControl, 0x13);
    step(1000000);
    EXPECT_EQ(board->dacState().ticks, 110u);
}

// ---- underrun and overrun beside the busy bits ------------------------------------------------------------

TEST_F(DacModel, AnEmptyFifoAtATickSetsTheUnderrunBitOfTheBoardsGeneration)
{
    struct Case {
        const char *entry;
        uint16_t dacStatus, acqStatus;
    } cases[] = {
        {kNewer, 0x02, 0},
        {kOlder, 0, 0x200},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.entry);
        boot(std::string(k.entry) + "busyreads = 2\n");
        Chain c = chain(10, 20, true, 0x40);
        startDma(c);
        setReg(kDacControl, 0x04);   // cleared after the start: the chain has ended already
        setReg(kDacControl, 0x21);
        setReg(18, 0x11);
        divisor(0);
        setReg(kDacControl, 0x11);
        step(1000000);
        EXPECT_EQ(board->outputStream(0), (std::vector<uint16_t>{0x11}));
        EXPECT_EQ(reg(kDacControl) & 0x03, k.dacStatus);
        EXPECT_EQ(reg(kAcqStatus) & 0x200, k.acqStatus);
        // Latched until a pacer word or the clear.
        step(1000000);
        EXPECT_EQ(reg(kDacControl) & 0x03, k.dacStatus);
        setReg(kDacControl, 0x10);
        EXPECT_EQ(reg(kDacControl), 0);
        EXPECT_EQ(reg(kAcqStatus) & 0x200, 0);
        // The reference DACs' busy bit still lasts its reads and clears.
        setReg(22, 0x180);
        EXPECT_EQ(reg(kDacControl), 0x02);
        EXPECT_EQ(reg(kDacControl), 0x02);
        EXPECT_EQ(reg(kDacControl), 0);
        TearDown();
    }
}

TEST_F(DacModel, AFiniteChainOutputsExactlyItsSamplesThenUnderruns)
{
    boot(kNewer);
    Chain c = chain(5000, 4096, true);
    startDma(c);
    setReg(kDacControl, 0x21);
    divisor(47);
    setReg(kDacControl, 0x11);
    step(4000000);
    EXPECT_EQ(reg(kDacControl) & 0x02, 0);
    step(2000000);
    EXPECT_EQ(board->outputStream(0), ramp(0, 5000));
    EXPECT_EQ(reg(kDacControl) & 0x03, 0x02);
    EXPECT_EQ(dmaStatus() & 0x10, 0x10);
    EXPECT_GE(scanCount32(), 5000u);
}

TEST_F(DacModel, APacerFasterThanTheDacsShortestPeriodSetsAcqStatusBit9)
{
    struct Case {
        uint16_t divisor;   // at 48 MHz
        uint16_t acqStatus;
    } cases[] = {{23, 0x200}, {47, 0}, {95, 0}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.divisor);
        boot(std::string(kNewer) + "fault.dacperiod = 1000\n");
        Chain c = chain(1000, 2000, false);
        startDma(c);
        setReg(kDacControl, 0x21);
        divisor(k.divisor);
        setReg(kDacControl, 0x11);
        step(100000);
        EXPECT_EQ(reg(kAcqStatus) & 0x200, k.acqStatus);
        EXPECT_EQ(reg(kDacControl) & 0x02, 0);
        TearDown();
    }
}

// ---- with the input side -----------------------------------------------------------------------------------

TEST_F(DacModel, AStoppedOutputRunsWhenConversionsStartWithSelect0x34)
{
    boot(kNewer);
    Chain c = chain(4000, 4000, false);
    startDma(c);
    setReg(kDacControl, 0x21);
    divisor(47);
    setReg(kDacControl, 0x10);   // trigger source 2: armed, not running
    acquisitionPacer(479);
    setReg(kAcqStatus, 3);
    setReg(kAcqStatus, 0x31);    // conversions without the output's bits
    step(1000000);
    EXPECT_EQ(board->outputCount(0), 0u);
    EXPECT_TRUE(board->dacState().waitsForInput);
    setReg(kAcqStatus, 0x30);
    setReg(kAcqStatus, 0x35);
    step(100000);
    EXPECT_EQ(board->outputStream(0), ramp(0, 100));
    EXPECT_TRUE(board->dacState().running);
    // A running output is not restarted by the next start.
    setReg(kAcqStatus, 0x30);
    setReg(kAcqStatus, 0x35);
    step(10000);
    EXPECT_EQ(board->outputCount(0), 110u);
}

TEST_F(DacModel, ClockSource2TicksWithTheAcquisitionPacer)
{
    boot(kNewer);
    Chain c = chain(4000, 4000, false);
    startDma(c);
    setReg(kDacControl, 0x21);
    divisor(0);                  // not used by this clock
    setReg(kDacControl, 0x15);
    step(1000000);
    EXPECT_EQ(board->dacState().ticks, 0u);
    acquisitionPacer(479);       // 10 us
    setReg(kAcqStatus, 3);
    setReg(kTestMode, 1);        // the ramp runs the pacer
    step(1000000);
    setReg(kTestMode, 0);
    step(1000000);
    EXPECT_EQ(board->dacState().ticks, 100u);
    EXPECT_EQ(board->outputStream(0), ramp(0, 100));
}

TEST_F(DacModel, TheLoopbackMovesTheFifosSamplesToTheInputAndUnderrunsWhenItIsEmpty)
{
    struct Case {
        const char *entry;
        uint16_t pacer;   // 1 us
        uint16_t dacStatus, acqStatus;
    } cases[] = {
        {kNewer, 47, 0x02, 0},
        {kOlder, 0, 0, 0x200},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.entry);
        boot(k.entry);
        uint16_t *in = startInputDma(2000);
        Chain out = chain(1000, 4096, true, 0x4000);
        setReg(kDacControl, 0x04);
        for (uint16_t w : {0x20, 0x30, 0x40, 0x50, 0x61})
            setReg(kDacControl, w);
        startDma(out);
        setReg(kAcqStatus, 3);
        acquisitionPacer(k.pacer);
        setReg(kTestMode, 2);
        step(900000);
        EXPECT_EQ(reg(kDacControl) & 0x02, 0);
        EXPECT_EQ(reg(kAcqStatus) & 0x200, 0);
        step(1000000);
        setReg(kTestMode, 0);
        step(1000000);
        EXPECT_EQ(std::vector<uint16_t>(in, in + 1000), ramp(0x4000, 1000));
        EXPECT_EQ(in[1000], 0);
        EXPECT_EQ(board->dacState().loopbackSamples, 1000u);
        // Nothing went to the outputs; the empty FIFO is the underrun of the generation.
        EXPECT_EQ(board->outputCount(4), 0u);
        EXPECT_EQ(reg(kDacControl) & 0x03, k.dacStatus);
        EXPECT_EQ(reg(kAcqStatus) & 0x200, k.acqStatus);
        TearDown();
    }
}

// ---- immediate outputs --------------------------------------------------------------------------------------

TEST_F(DacModel, ImmediateOutputsAreCapturedWithTheirBusyBits)
{
    boot(std::string(kOlder) + "busyreads = 1\n");
    for (uint32_t n = 0; n < 4; ++n) {
        setReg(28 + n, static_cast<uint16_t>(0x1000 * n + 1));
        setReg(28 + n, static_cast<uint16_t>(0x1000 * n + 2));
        EXPECT_EQ(reg(kDacControl), 0x10 << n);
        EXPECT_EQ(reg(kDacControl), 0);
    }
    for (uint32_t n = 0; n < 4; ++n)
        EXPECT_EQ(board->immediateOutputs(n), (std::vector<uint16_t>{uint16_t(0x1000 * n + 1), uint16_t(0x1000 * n + 2)}));
    EXPECT_TRUE(board->outputStream(0).empty());
    board->clearOutputStreams();
    EXPECT_TRUE(board->immediateOutputs(3).empty());
}

} // namespace
