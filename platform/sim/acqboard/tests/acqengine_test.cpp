// The acquisition engine of the simulated boards at register level, with a
// host that stands for the bridge's DMA channel 1 and the board's digital
// inputs: scan-list formats, the pacer, conversions from the sources, the
// counters and their lag, the shadow, AcqStatus, triggers, the test modes
// and the fault switches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../acqengine.h"

using sim::AcqEngine;
using sim::AcqSource;

namespace {

// Registers the engine serves.
enum : uint32_t {
    // Register 0 is written as a command word and read back as the status word: bit 0 converting,
    // bit 1 a sample in the shadow, bits 3 and 4 busy and ready, bits 2 and 6 to 8 the errors.
    AcqControl = 0,
    ScanList = 1,
    PacerLow = 2,
    PacerMed = 3,
    ScanCounter = 4,
    PacerHigh = 5,
    Setpoints = 9,
    Shadow = 10,
    TrigControl = 89,
    TriggerDacs = 94,
    TestMode = 123,
    // A read gives the low half of a transfer count and latches the high half, which the next read
    // returns; the tests on the newer generation therefore read it in pairs or alike on both rigs.
    FifoAlt = 126,
};

// Receives the engine's samples in a plain vector, so a test can compare the whole stream, and
// answers digital reads with a value that tells when they were made.
class FakeHost : public AcqEngine::Host {
public:
    // The return value is the number of samples accepted. Returning 0 leaves them with the engine,
    // which is how the overflow test makes its result FIFO fill up.
    uint32_t moveToMemory(const uint16_t *samples, uint32_t count) override
    {
        if (!running)
            return 0;
        // The difference is unsigned, so limit must not be set below what memory already holds.
        // The 64-bit min keeps the default limit of UINT64_MAX from being cut to 32 bits.
        const uint32_t n = std::min<uint64_t>(count, limit - memory.size());
        memory.insert(memory.end(), samples, samples + n);
        return n;
    }
    // The low 12 bits carry the time in whole microseconds, so a conversion at 10000 ns yields
    // 0xD00A and a test can check the moment as well as the routing. The count wraps after 4096
    // us.
    uint16_t digitalInput(uint32_t index, int64_t atNs) override
    {
        lastDigitalIndex = index;
        return static_cast<uint16_t>(0xD000 | ((atNs / 1000) & 0xFFF));
    }
    bool running = true;
    uint64_t limit = UINT64_MAX;
    std::vector<uint16_t> memory;
    uint32_t lastDigitalIndex = 0;
};

// Ties one engine to its host, its fault switches and a simulated clock. Time moves only when a
// test moves it, so results are exact to the nanosecond and two rigs can be compared sample by
// sample.
struct Rig {
    // busyReads is how many status reads after a reset still show busy. The external and comp
    // rates are set apart from any pacer rate used here, so a scan count shows which clock ran.
    explicit Rig(bool newer, uint32_t busyReads = 2)
        : engine(host, sw, [&] {
              AcqEngine::Setup s;
              s.newer = newer;
              s.busyReads = busyReads;
              s.externalHz = 1000000;
              s.compHz = 10000;
              return s;
          }())
        , newer(newer)
    {
    }
    // Takes an absolute time, while step() is relative to the current one. Both run the engine up
    // to the new time before they return.
    void at(int64_t ns)
    {
        now = ns;
        engine.advanceTo(ns);
    }
    void step(int64_t ns) { at(now + ns); }
    // The engine is first brought up to now, so that ticks due before the write are handled under
    // the old register state. This also lets a test set now directly and then write.
    void w(uint32_t index, uint16_t v)
    {
        engine.advanceTo(now);
        engine.write(index, v);
    }
    // Fails the test if the engine does not serve the register; tests that expect a refusal call
    // engine.read() themselves. The 0xEEEE shows up in the result if read() leaves v untouched.
    uint16_t r(uint32_t index)
    {
        engine.advanceTo(now);
        uint16_t v = 0xEEEE;
        EXPECT_TRUE(engine.read(index, &v)) << index;
        return v;
    }
    // Splits the 48-bit divisor over three registers, which are not consecutive. For 2^32 - 1 the
    // words are 0xFFFF, 0xFFFF and 0. A tick takes divisor + 1 clock periods.
    void pacer(uint64_t divisor)
    {
        w(PacerLow, static_cast<uint16_t>(divisor));
        w(PacerMed, static_cast<uint16_t>(divisor >> 16));
        w(PacerHigh, static_cast<uint16_t>(divisor >> 32));
    }
    // Older format: four words, each as two byte writes.
    void olderEntry(uint16_t w0, uint16_t w1, uint16_t w2, uint16_t w3)
    {
        // The low byte goes first, so 0xC0A6 is written as 0xA6 and then 0xC0. One entry therefore
        // takes eight writes and eight byte cells of the list.
        for (uint16_t v : {w0, w1, w2, w3}) {
            w(ScanList, v & 0xFF);
            w(ScanList, v >> 8);
        }
    }
    // Low half first. A field that starts at bit 17, such as a digital input code, lands in the
    // second write: 25 << 17 becomes 50 there.
    void newerEntry(uint32_t word)
    {
        w(ScanList, static_cast<uint16_t>(word));
        w(ScanList, static_cast<uint16_t>(word >> 16));
    }
    // A one-entry analog scan of `channel`, the last entry.
    void oneChannel(uint32_t channel) { channels({channel}); }
    // Empties the list and then loads one analog entry per channel at gain 0. The last bit goes on
    // the final entry, because a scan ends at it and ignores what follows.
    void channels(const std::vector<uint32_t> &list)
    {
        w(AcqControl, 4);
        for (size_t i = 0; i < list.size(); ++i) {
            const bool last = i + 1 == list.size();
            // The newer word holds the channel from bit 4 up, so channel 2 as last entry is 2 | 4
            // | 0x20 = 0x26. The older one picks a bank of four by its low bits and the position
            // in it by bits 6 and 7: channel 13 gives 0x0040 and 0xC042. This covers channels 0 to
            // 15.
            if (newer)
                newerEntry(2 | (last ? 4 : 0) | (list[i] & 0x7F) << 4);
            else
                olderEntry(0, last ? 4 : 0, static_cast<uint16_t>((list[i] & 3) << 6), static_cast<uint16_t>(
                                                                                           0xC000 | (list[i] < 4 ? 5 : list[i] < 8 ? 6 : list[i] < 12 ? 0x41 : 0x42)));
        }
    }
    // Reset, internal pacer, start.
    void start(uint64_t divisor, uint16_t select = 0x30)
    {
        // The reset comes first because it also clears old errors and makes the board busy again;
        // it leaves the scan list loaded by channels() in place.
        w(AcqControl, 3);
        // 0x60 keeps the pacer on its internal clock; the comp clock test writes 0x61 at this
        // point instead.
        w(AcqControl, 0x60);
        pacer(divisor);
        // Bit 0 starts conversions, so the divisor has to be loaded by now. The first scan comes
        // one full pacer period after this write, not at it.
        w(AcqControl, static_cast<uint16_t>(select | 0x31));
    }

    // Members are built in the order declared, so host and sw must stay above engine, whose
    // constructor receives them. Tests change both after construction and expect the engine to
    // follow.
    FakeHost host;
    sim::AcqBoardSwitches sw;
    AcqEngine engine;
    bool newer;
    int64_t now = 0;
};

// ---- the scan-list FIFO ---------------------------------------------------------------

TEST(AcqEngineScanList, BothFormatsDecodeIntoChannelsGainsDigitalEntriesAndTheLastBit)
{
    // One entry's raw words beside the fields they must decode to.
    struct Case {
        const char *name;
        bool newer;
        std::vector<uint16_t> words;   // older: 4 per entry; newer: low, high per entry
        bool digital, last, differential, unipolar, internal;
        // The input code is compared for digital entries alone.
        uint32_t channel, gain, input;
    } cases[] = {
        // older: single-ended 6 (mux 6 -> base 4, bits (6 & 3) << 6), gain index 3 (code 0x20), unipolar
        {"older single-ended", false, {0, 0x0000, 0x0080, 0xC0A6}, false, false, false, true, false, 6, 3, 0},
        // differential 5 (mux 2, base 4), gain index 6 (0x38), last entry
        {"older differential", false, {0, 0x0004, 0x0040, 0xC03A}, false, true, true, false, false, 5, 6, 0},
        // position 13 (mux 0x42), gain 0
        {"older high bank", false, {0, 0, 0x0040, 0xC042}, false, false, false, false, false, 13, 0, 0},
        // expansion position 1 (mux 5, bits 1 << 6), expansion channel 9 -> 16 x 2 + 9
        {"older expansion", false, {0, 0, 0x0049, 0xC005}, false, false, false, false, false, 41, 0, 0},
        // digital: counter input 2 (0x88 + 4 = 0x8C -> register 70)
        {"older counter", false, {0, 0x0005, 0x088C, 0xC005}, true, true, false, false, false, 70, 0, 70},
        // newer: channel 9, gain 3, last
        {"newer analog", true, {0x0096, 0x0300}, false, true, false, false, false, 9, 3, 0},
        // differential (0x400000), channel 3
        {"newer differential", true, {0x0032, 0x0040}, false, false, true, false, false, 3, 0, 0},
        // internal (0x200000), channel 12
        {"newer internal", true, {0x00C2, 0x0020}, false, false, false, false, true, 12, 0, 0},
        // bank 1 sub-bank 2 (0x801000), channel 5 -> 0x100 | 0x80 | 5
        {"newer expansion sub-bank", true, {0x1052, 0x0080}, false, false, false, false, false, 0x185, 0, 0},
        // digital: the high-speed port (code 25 << 17)
        {"newer digital", true, {0x0007, 25 << 1}, true, true, false, false, false, 0, 0, 25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.newer);
        // Starts from an empty list, so the words below form exactly entry 0.
        rig.w(AcqControl, 4);
        for (uint16_t v : c.words) {
            if (c.newer) {
                rig.w(ScanList, v);
            } else {
                rig.w(ScanList, v & 0xFF);
                rig.w(ScanList, v >> 8);
            }
        }
        const auto list = rig.engine.scanList();
        ASSERT_EQ(list.size(), 1u);
        const auto &e = list[0];
        EXPECT_EQ(e.digital, c.digital);
        EXPECT_EQ(e.last, c.last);
        EXPECT_EQ(e.differential, c.differential);
        EXPECT_EQ(e.unipolar, c.unipolar);
        EXPECT_EQ(e.internal, c.internal);
        EXPECT_EQ(e.channel, c.channel);
        EXPECT_EQ(e.gain, c.gain);
        if (c.digital) {
            EXPECT_EQ(e.input, c.input);
        }
        // The decoded entry also keeps its raw words. For the older format this proves that the
        // byte writes were joined again in the right order.
        for (size_t k = 0; k < c.words.size(); ++k)
            EXPECT_EQ(e.words[k], c.words[k]) << k;
    }
}

TEST(AcqEngineScanList, ResetEmptiesItAndItHoldsWhatEachGenerationHolds)
{
    for (bool newer : {false, true}) {
        Rig rig(newer);
        // 5000 writes exceed both capacities, 1024 words of 16 bits and 4096 bytes.
        for (int i = 0; i < 5000; ++i)
            rig.w(ScanList, static_cast<uint16_t>(0x1234 + i));
        const auto cells = rig.engine.scanListCells();
        ASSERT_EQ(cells.size(), newer ? 1024u : 4096u);
        // The second write must still be in cell 1, so writes to a full list are dropped. Had the
        // newer list wrapped, write 4097 would have left 0x2235 here. The older list keeps the low
        // byte alone.
        EXPECT_EQ(cells[1], newer ? 0x1235 : 0x35);
        rig.w(AcqControl, 4);
        EXPECT_TRUE(rig.engine.scanListCells().empty());
    }
}

// The diagnostic's sequence: 0x30, 0x10, 7, 0, writes; 3, 0x15, reads; 0x10, 4, 0.
TEST(AcqEngineScanList, RawWriteAndReadBackModesReturnTheWritesInOrder)
{
    struct Case {
        bool newer;
        // Bits in stuckMask read as they stand in stuckValue: 0x04 with 0 holds bit 2 low, 0x8000
        // with 0x8000 holds bit 15 high.
        uint16_t stuckMask, stuckValue;
    } cases[] = {{false, 0, 0}, {true, 0, 0}, {false, 0x04, 0}, {true, 0x8000, 0x8000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "newer " << c.newer << " mask " << c.stuckMask);
        Rig rig(c.newer);
        rig.sw.scanListStuckMask = c.stuckMask;
        rig.sw.scanListStuckValue = c.stuckValue;
        // Two entries must be gone before the pattern goes in, or every comparison by index below
        // would be shifted.
        rig.channels({1, 2});   // left over from before
        const uint32_t length = c.newer ? 1024 : 4096;
        const uint16_t width = c.newer ? 0xFFFF : 0xFF;
        // The 7 includes the bit that empties the list, and the 0 after it leaves the list open
        // for raw writes.
        for (uint16_t v : {0x30, 0x10, 7, 0})
            rig.w(AcqControl, v);
        std::vector<uint16_t> written;
        for (uint32_t j = 0; j < length; ++j) {
            // Odd cells get their index and even ones its complement, so neighbours differ in most
            // bits. Adding j >> 8 keeps byte-wide cells from repeating every 256: cell 1 gets
            // 0x01, cell 257 gets 0x02.
            const auto v = static_cast<uint16_t>(((j >> 8) + ((j & 1) ? j : (j ^ 0xFFFF))) & width);
            rig.w(ScanList, v);
            written.push_back(v);
        }
        // The 3 must directly precede 0x15 to open the read mode, and reading then starts at cell
        // 0.
        rig.w(AcqControl, 3);
        rig.w(AcqControl, 0x15);
        uint32_t failures = 0;
        for (uint32_t j = 0; j < length; ++j) {
            // Stuck bits are replaced and the others kept: with mask 0x04 and value 0, a written
            // 0xFF must read 0xFB.
            const uint16_t want = static_cast<uint16_t>((written[j] & ~c.stuckMask) | (c.stuckValue & c.stuckMask));
            EXPECT_EQ(rig.r(ScanList), want) << j;
            // Reading does not consume the cells, so the stored copy can still be compared by
            // index. It shows the stuck bits too, which is why failures appear exactly when a mask
            // is set.
            failures += rig.engine.scanListCells()[j] != written[j];
        }
        EXPECT_EQ(failures > 0, c.stuckMask != 0);
        // Out of the read mode register 1 is a plain latch again.
        rig.w(AcqControl, 0x10);
        uint16_t v;
        EXPECT_FALSE(rig.engine.read(ScanList, &v));
        rig.w(AcqControl, 4);
        EXPECT_TRUE(rig.engine.scanListCells().empty());
    }
}

// 0x15 without a preceding 3 must leave register 1 unreadable. The list is empty throughout, so
// being served depends on the mode and not on the contents.
TEST(AcqEngineScanList, ReadModeNeedsTheResetJustBeforeIt)
{
    Rig rig(true);
    rig.w(AcqControl, 0x15);
    uint16_t v;
    EXPECT_FALSE(rig.engine.read(ScanList, &v));
    rig.w(AcqControl, 3);
    rig.w(AcqControl, 0x15);
    EXPECT_TRUE(rig.engine.read(ScanList, &v));
}

// ---- the pacer and the scan clocks ------------------------------------------------

TEST(AcqEnginePacer, TicksComeAtDivisorPlusOneClockTicksOverAll48Bits)
{
    // The newer pacer counts a 48 MHz clock and the older one 1 MHz. The pairs that differ by a
    // nanosecond or two pin the moment of a tick.
    struct Case {
        const char *name;
        bool newer;
        uint64_t divisor;
        int64_t elapsedNs;
        uint64_t scans;
    } cases[] = {
        {"newer, 4 ticks of 48 MHz", true, 3, 1000000, 12000},
        {"newer, just before tick 12001", true, 3, 1000082, 12000},   // t = floor(12001 x 83.33) = 1000083
        {"newer, at tick 12001", true, 3, 1000083, 12001},
        {"older, 5 us at 1 MHz", false, 4, 1000000, 200},
        {"older, middle word", false, 0x10000 - 1 + 0x10000, 262144000, 2},   // 131072 us each
        {"newer, high word", true, (uint64_t(1) << 32) - 1, 89478485334, 1},  // 2^32 / 48 MHz = 89.478485333 s
        {"newer, high word, just before", true, (uint64_t(1) << 32) - 1, 89478485332, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.newer);
        rig.oneChannel(0);
        rig.start(c.divisor);
        // One single step, even for the case of 89 seconds, so the engine has to work out the tick
        // count for a long gap correctly.
        rig.step(c.elapsedNs);
        EXPECT_EQ(rig.engine.scansConverted(), c.scans);
    }
}

// Two rigs with the same set-up cover 5 ms, one in a single jump and one in 5000 steps of one scan
// each. What reaches memory must not depend on how often the engine is called.
TEST(AcqEnginePacer, SkippedTimeGivesTheSamplesSmallStepsWouldHave)
{
    Rig big(true), small(true);
    for (Rig *r : {&big, &small}) {
        r->channels({0, 1, 2});
        r->engine.setChannelSource(0, AcqSource::ramp(100, 3));
        r->engine.setChannelSource(1, AcqSource::sine(1000, 20000, 1000));
        r->engine.setChannelSource(2, AcqSource::sequence({7, 8, 9, 10, 11}));
        r->start(47);   // 1 us
    }
    big.step(5000000);
    for (int i = 0; i < 5000; ++i)
        small.step(1000);
    EXPECT_EQ(big.host.memory, small.host.memory);
    EXPECT_EQ(big.engine.scansConverted(), 5000u);
}

// Ticks run in bulk where nothing else happens at them; a tick listener
// makes the engine take them one by one. Both must give the same samples.
TEST(AcqEnginePacer, BulkTicksGiveWhatSingleTicksGive)
{
    // The cases vary generation, scan length and pacer rate, since these decide how many ticks
    // could be taken together.
    struct Case {
        const char *name;
        bool newer;
        std::vector<uint32_t> channels;
        uint64_t divisor;
        bool ramp;           // test mode 1
        // Steps such as 7919 ns against ticks of 83.33 ns, about 95.03 ticks, make an access fall
        // between two ticks and at a shifting phase.
        int64_t step;        // ns per access
    } cases[] = {
        {"newer, one channel at 83 ns", true, {0}, 3, false, 7919},
        {"newer, three channels", true, {0, 1, 2}, 47, false, 104729},
        {"newer, slow pacer (the 1 ms rule)", true, {0, 1}, 4799, false, 333333},
        {"newer, ramp", true, {0}, 3, true, 2000000},
        {"older, one channel", false, {0}, 4, false, 31337},
        {"older, five channels", false, {0, 1, 2, 3, 4}, 9, false, 77777},
        {"older, ramp", false, {0}, 4, true, 9999},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig bulk(c.newer), single(c.newer);
        uint64_t ticks = 0;
        // Installing the listener on one rig alone is what puts the two engines on different
        // paths. Its count also serves as the reference for bulk.engine.pacerTicks() at the end.
        single.engine.setPacerTickListener([&](int64_t) { ++ticks; });
        for (Rig *r : {&bulk, &single}) {
            r->channels(c.channels);
            r->engine.setChannelSource(0, AcqSource::ramp(7, 3));
            r->engine.setChannelSource(1, AcqSource::sine(9000, 30000, 1234));
            r->engine.setChannelSource(2, AcqSource::sequence({5, 6, 7}));
            r->w(AcqControl, 3);
            r->pacer(c.divisor);
            // Test mode 1 runs off the pacer by itself, so the ramp cases never write the start
            // command.
            if (c.ramp)
                r->w(TestMode, 1);
            else
                r->w(AcqControl, 0x31);
        }
        for (int i = 0; i < 60; ++i) {
            bulk.step(c.step);
            single.step(c.step);
            ASSERT_EQ(bulk.host.memory.size(), single.host.memory.size()) << i;
            // Both rigs are read equally often, because a FifoAlt read changes which half comes
            // next. On the newer boards even rounds compare the low half and odd rounds the high
            // half.
            ASSERT_EQ(bulk.r(c.newer ? FifoAlt : ScanCounter), single.r(c.newer ? FifoAlt : ScanCounter)) << i;
        }
        EXPECT_EQ(bulk.host.memory, single.host.memory);
        EXPECT_EQ(bulk.engine.pacerTicks(), ticks);
        EXPECT_EQ(bulk.engine.resultsWaiting(), single.engine.resultsWaiting());
        // Two empty memories would also be equal; this makes sure samples were really compared.
        EXPECT_GT(bulk.host.memory.size(), 0u);
    }
}

TEST(AcqEnginePacer, ExternalAndCompClocksRunAtTheirRatesAndStandWhenStopped)
{
    Rig rig(false);
    rig.oneChannel(0);
    rig.w(AcqControl, 3);
    rig.w(AcqControl, 0x60);
    rig.w(AcqControl, 0x33);   // external
    rig.step(1000000);
    EXPECT_EQ(rig.engine.scansConverted(), 1000u);   // 1 MHz
    EXPECT_EQ(rig.r(AcqControl) & 1, 1);
    // A rate of 0 stands for a stopped clock: scans cease and the converting bit drops, although
    // the start command is still in the register. Setting a rate again resumes without a new
    // start.
    rig.engine.setClockRate(sim::AcqClock::External, 0);
    rig.step(1000000);
    EXPECT_EQ(rig.engine.scansConverted(), 1000u);
    EXPECT_EQ(rig.r(AcqControl) & 1, 0);
    rig.engine.setClockRate(sim::AcqClock::External, 2000);
    rig.step(1000000);
    // 2000 Hz gives two scans in 1 ms on top of the 1000 counted before.
    EXPECT_EQ(rig.engine.scansConverted(), 1002u);

    Rig comp(false);
    comp.oneChannel(0);
    comp.w(AcqControl, 3);
    // 0x61 selects the comp clock. With the divisor of 4 on the internal clock, 1 ms would give
    // 200 scans, so a count of 10 shows that the pacer is not used.
    comp.w(AcqControl, 0x61);
    comp.pacer(4);
    comp.w(AcqControl, 0x31);
    comp.step(1000000);
    EXPECT_EQ(comp.engine.scansConverted(), 10u);   // 10 kHz, the divisor aside
}

// ---- conversions ---------------------------------------------------------------------------

TEST(AcqEngineConversions, EachEntryTakesItsChannelsSourceOrTheDigitalInput)
{
    // A four-entry scan mixes a sequence, a constant, a channel without a source and a digital
    // input, and a fifth entry lies beyond the last bit.
    Rig rig(true);
    rig.w(AcqControl, 4);
    rig.newerEntry(2 | 4 << 4);                 // channel 4
    rig.newerEntry(2 | 1 << 4);                 // channel 1
    rig.newerEntry(2 | 5 << 4);                 // channel 5: no source
    // Bit 0 marks a digital entry, and the code from bit 17 up is the index handed to the host.
    rig.newerEntry(2 | 4 | 1 | 68u << 17);      // counter input 0, last
    rig.newerEntry(2 | 9 << 4);                 // after the last entry: not converted
    rig.engine.setChannelSource(4, AcqSource::sequence({1500, 900, 1500, 2100}));
    rig.engine.setChannelSource(1, AcqSource::constant(0x1234));
    rig.engine.setChannelSource(9, AcqSource::constant(0x9999));
    rig.start(479);   // 10 us
    // 60 us at 10 us a scan makes six scans of four samples. The sequence has four values, so
    // scans 5 and 6 take its first two again.
    rig.step(60000);
    const std::vector<uint16_t> want = {1500, 0x1234, 0, 0xD000 | 10, 900,  0x1234, 0, 0xD000 | 20,
                                        1500, 0x1234, 0, 0xD000 | 30, 2100, 0x1234, 0, 0xD000 | 40,
                                        1500, 0x1234, 0, 0xD000 | 50, 900,  0x1234, 0, 0xD000 | 60};
    // 24 samples are neither a full burst nor 1 ms old, so they are still in the engine until this
    // stop pushes them out.
    rig.w(AcqControl, 0x30);   // stop: everything reaches memory
    EXPECT_EQ(rig.host.memory, want);
    EXPECT_EQ(rig.host.lastDigitalIndex, 68u);
    // A new start begins each sequence again.
    rig.host.memory.clear();
    rig.w(AcqControl, 0x31);
    rig.step(10000);
    rig.w(AcqControl, 0x30);
    ASSERT_EQ(rig.host.memory.size(), 4u);
    EXPECT_EQ(rig.host.memory[0], 1500);
}

TEST(AcqEngineConversions, RampsWrapAndSinesFollowTheClock)
{
    Rig rig(true);
    rig.channels({0, 1});
    rig.engine.setChannelSource(0, AcqSource::ramp(0xFFFE, 1));
    // Scans fall on the quarter periods: 30000 + 10000 at 1 ms, 30000 at 2 ms, 20000 at 3 ms and
    // 30000 at 4 ms. The ramp beside it wraps from 0xFFFF to 0.
    rig.engine.setChannelSource(1, AcqSource::sine(10000, 30000, 250));   // 4 ms period
    rig.start(47999);   // 1 ms
    rig.step(4000000);
    rig.w(AcqControl, 0x30);
    const std::vector<uint16_t> want = {0xFFFE, 40000, 0xFFFF, 30000, 0, 20000, 1, 30000};
    EXPECT_EQ(rig.host.memory, want);
}

// ---- counting, the lag and the shadow -------------------------------------------------

TEST(AcqEngineCounting, OlderScanCounterLeadsMemoryByFewerThan66SamplesAndStopFlushesPairs)
{
    // Scans of odd and even length, and one of 40 entries, where a few scans already exceed the
    // permitted lag.
    for (uint32_t channels : {1u, 3u, 4u, 40u}) {
        SCOPED_TRACE(channels);
        Rig rig(false);
        std::vector<uint32_t> list;
        for (uint32_t i = 0; i < channels; ++i)
            list.push_back(i % 16);
        rig.channels(list);
        rig.start(99);   // 100 us
        uint16_t lastCount = 0;
        uint64_t scans = 0;
        for (int i = 0; i < 700; ++i) {
            rig.step(37000);
            const uint16_t count = rig.r(ScanCounter);
            // The difference is taken in 16 bits, so the running total would stay right across a
            // wrap of the counter.
            scans += static_cast<uint16_t>(count - lastCount);
            lastCount = count;
            // The counter may lead memory but never trail it: a host that trusts the count must
            // allow for up to 65 samples that have not arrived.
            ASSERT_LE(rig.host.memory.size(), scans * channels);
            ASSERT_LT(scans * channels - rig.host.memory.size(), 66u);
        }
        // 700 steps of 37 us are 25.9 ms, which holds 259 whole periods of 100 us.
        EXPECT_EQ(scans, 259u);
        rig.w(AcqControl, 0x30);
        const uint64_t total = scans * channels;
        // Memory takes samples in pairs. One channel gives 259 samples, so 258 arrive and the last
        // one is left for the shadow, which status bit 1 announces.
        EXPECT_EQ(rig.host.memory.size(), total & ~uint64_t(1));
        const uint16_t status = rig.r(AcqControl);
        EXPECT_EQ(status & 1, 0);
        EXPECT_EQ((status & 2) != 0, total % 2 == 1);
        if (total % 2) {
            EXPECT_EQ(rig.r(Shadow), 0);   // channel 0's source gives 0
        }
    }
}

TEST(AcqEngineCounting, TheShadowHoldsTheLoneLastSampleUntilItsPartnerArrives)
{
    Rig rig(false);
    rig.channels({0, 1, 2});
    rig.engine.setChannelSource(2, AcqSource::ramp(500, 1));
    rig.w(AcqControl, 3);
    rig.w(AcqControl, 0x33);   // external clock, 1 MHz
    rig.step(5000);            // 5 scans, 15 samples
    // Stopping the clock also flushes the complete pairs, so 14 of the 15 samples are in memory at
    // once, though the lag alone would have allowed more to wait.
    rig.engine.setClockRate(sim::AcqClock::External, 0);
    EXPECT_EQ(rig.host.memory.size(), 14u);
    EXPECT_EQ(rig.r(AcqControl) & 3, 2);
    // Sample 15 is the fifth one of channel 2, whose ramp began at 500, hence 504.
    EXPECT_EQ(rig.r(Shadow), 504);
    EXPECT_EQ(rig.r(ScanCounter), 5);
    // Its partner comes with the next scan.
    rig.engine.setClockRate(sim::AcqClock::External, 1000000);
    rig.step(1000);
    rig.engine.setClockRate(sim::AcqClock::External, 0);
    // The sixth scan brings the total to 18, an even number. The held sample goes to its proper
    // place at index 14 and bit 1 clears.
    EXPECT_EQ(rig.host.memory.size(), 18u);
    EXPECT_EQ(rig.host.memory[14], 504);
    EXPECT_EQ(rig.r(AcqControl) & 2, 0);
}

TEST(AcqEngineCounting, NewerFifoAltCountsTransfersLatchesItsHighHalfAndLeadsByAtMost256)
{
    Rig rig(true);
    rig.oneChannel(0);
    rig.engine.setChannelSource(0, AcqSource::ramp(0));
    rig.start(3);   // 83 ns
    uint64_t previous = 0;
    int64_t previousAt = 0;
    for (int i = 0; i < 300; ++i) {
        // Every seventh step is longer than 1 ms, which lets the age rule below be checked; the
        // short ones check the lag.
        rig.step(i % 7 == 0 ? 1000001 : 13000);
        const uint32_t low = rig.r(FifoAlt);
        // The time between the two reads lets about 1200 more samples come in. Without the latch,
        // the halves could belong to different counts.
        rig.step(100000);   // the high half was latched with the low half
        const uint32_t high = rig.r(FifoAlt);
        // The counter counts transfers of two samples, hence the factor of 2.
        const uint64_t counted = (uint64_t(high) << 16 | low) * 2;
        // The allowance of 2400 is twice what is converted in the 100 us since the low half was
        // read.
        ASSERT_GE(counted + 256, rig.engine.samplesConverted() - 2400);   // read 100 us earlier
        // What was counted more than 1 ms ago is in memory; what is counted now, all but 256.
        if (rig.now - 100000 - previousAt > 1000000) {
            ASSERT_GE(rig.host.memory.size(), previous);
        }
        ASSERT_LT(rig.engine.samplesConverted() - rig.host.memory.size(), 256u);
        previous = counted;
        previousAt = rig.now - 100000;
    }
    // The loop covers about 76 ms, some 916000 samples, so the transfer count goes well past 16
    // bits.
    EXPECT_GT(rig.engine.samplesConverted(), 65536u * 2);   // the high half has moved
    // The source counts up by one, so any lost, doubled or swapped sample shows at its index.
    for (size_t i = 0; i < rig.host.memory.size(); ++i)
        ASSERT_EQ(rig.host.memory[i], static_cast<uint16_t>(i)) << i;
}

TEST(AcqEngineCounting, NewerSamplesReachMemoryWithin1msOfClock)
{
    Rig rig(true);
    rig.oneChannel(0);
    rig.start(4799);   // 100 us: far fewer than a burst
    // One nanosecond before the eleventh tick, and before the oldest sample has waited its full 1
    // ms.
    rig.step(1099999);
    EXPECT_EQ(rig.engine.samplesConverted(), 10u);
    // Five transfers are counted while memory is still empty: the count tells what was converted,
    // not what arrived.
    EXPECT_EQ(rig.r(FifoAlt), 5);
    EXPECT_EQ(rig.host.memory.size(), 0u);
    // The eleventh sample is converted at this moment too, but having no partner it stays behind.
    rig.step(1);   // the first, from 100 us, has waited 1 ms
    EXPECT_EQ(rig.host.memory.size(), 10u);
    // A lone sample is no transfer: it waits for its partner however long.
    rig.w(AcqControl, 0x30);
    rig.step(5000000);
    EXPECT_EQ(rig.engine.samplesConverted(), 11u);
    EXPECT_EQ(rig.host.memory.size(), 10u);
    EXPECT_EQ(rig.r(AcqControl) & 2, 0);   // the shadow is the older boards'
}

TEST(AcqEngineCounting, ResultsWaitInTheFifoForTheDmaAndOverflowSetsBit6)
{
    Rig rig(true);
    rig.oneChannel(0);
    rig.host.running = false;
    rig.start(47);   // 1 us
    // 20000 samples are converted with no one taking them, more than the 16384 the FIFO holds.
    rig.step(20000000);
    EXPECT_EQ(rig.engine.resultsWaiting(), 16384u);
    EXPECT_EQ(rig.r(AcqControl) & 0x1C0, 0x40);
    rig.host.running = true;
    // Once the DMA runs again, a single nanosecond is enough for the backlog to move, and it moves
    // in whole bursts of 256.
    rig.step(1);
    EXPECT_EQ(rig.host.memory.size() % 256, 0u);
    EXPECT_GE(rig.host.memory.size(), 16384u - 256);
    // A reset clears the error.
    rig.w(AcqControl, 3);
    EXPECT_EQ(rig.r(AcqControl) & 0x1C4, 0);
}

// ---- AcqStatus --------------------------------------------------------------------------

TEST(AcqEngineStatus, BusyAfterAResetForItsReadsThenReady)
{
    // Busy is counted in status reads and not in time: nothing here advances the clock, and zero
    // reads means ready at once.
    for (uint32_t reads : {0u, 1u, 3u}) {
        Rig rig(true, reads);
        EXPECT_EQ(rig.r(AcqControl), 0x10);
        rig.w(AcqControl, 3);
        for (uint32_t i = 0; i < reads; ++i)
            EXPECT_EQ(rig.r(AcqControl) & 0x18, 0x08) << i;
        EXPECT_EQ(rig.r(AcqControl) & 0x18, 0x10);
        // The switch takes effect on a running engine and overrides the read count, so the board
        // never becomes ready.
        rig.sw.acqBusyStuck = true;
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(rig.r(AcqControl) & 0x18, 0x08);
    }
}

TEST(AcqEngineStatus, FaultSwitchesRaiseTheirBitAtTheChosenScan)
{
    struct Case {
        const char *name;
        // A scan number of 0 turns a fault off: the first case names FIFO bit 6 but expects only
        // the conversion error.
        uint32_t conversionError, fifoBit, fifoScan;
        uint16_t bits;
    } cases[] = {
        {"conversion error", 5, 6, 0, 0x04},
        {"FIFO bit 6", 0, 6, 5, 0x40},
        {"FIFO bit 7", 0, 7, 5, 0x80},
        {"FIFO bit 8", 0, 8, 5, 0x100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(false);
        rig.sw.conversionErrorAtScan = c.conversionError;
        rig.sw.fifoErrorBit = c.fifoBit;
        rig.sw.fifoErrorAtScan = c.fifoScan;
        rig.oneChannel(0);
        rig.start(999);   // 1 ms
        // Scans come 1 ms apart, so this ends 1 ns before the fifth, and the next step lands on
        // it.
        rig.step(4999999);
        EXPECT_EQ(rig.r(AcqControl) & 0x1C4, 0);
        rig.step(1);
        EXPECT_EQ(rig.r(AcqControl) & 0x1C4, c.bits);
        rig.step(10000000);
        EXPECT_EQ(rig.r(AcqControl) & 0x1C4, c.bits);   // kept until a reset
        rig.w(AcqControl, 3);
        EXPECT_EQ(rig.r(AcqControl) & 0x1C4, 0);
    }
}

// The arm's sequence: 3, then 0x71, 0x11; ready, nothing converting; start.
TEST(AcqEngineStatus, TheArmSequenceSeesReadyThenConverting)
{
    Rig rig(true);
    rig.oneChannel(0);
    rig.w(AcqControl, 0x30);
    rig.w(AcqControl, 0x10);
    rig.w(AcqControl, 3);
    // 0x71 and 0x11 carry bit 0 as well, yet nothing may convert until 0x31 is written.
    for (uint16_t v : {0x60, 3, 0x71, 0x11})
        rig.w(AcqControl, v);
    rig.pacer(47);
    uint16_t s = 0;
    // Polls as a driver would, with a bound so that a board stuck in busy fails the test and does
    // not hang it. Two busy reads are the default, so the third shows ready.
    for (int i = 0; i < 10 && (s & 0x18) != 0x10; ++i)
        s = rig.r(AcqControl);
    EXPECT_EQ(s & 0x1DF, 0x10);
    rig.w(AcqControl, 0x31);
    rig.step(1000);
    EXPECT_EQ(rig.r(AcqControl) & 0x1DF, 0x11);
    EXPECT_EQ(rig.engine.scansConverted(), 1u);
}

// ---- triggers ---------------------------------------------------------------------------

TEST(AcqEngineTriggers, TtlEdgesAndLevelsStartTheWaitingConversions)
{
    // The words share 0x11 for an armed TTL trigger. Bit 1 chooses level over edge, and bit 2
    // falling or below over rising or above.
    struct Case {
        const char *name;
        uint16_t word;
        int64_t startsAt;   // ns
    } cases[] = {
        {"rising edge", 0x11, 3000000},    // the first rise after the wait began
        {"falling edge", 0x15, 2000000},
        {"above", 0x13, 1500000},          // high already when the wait began
        {"below", 0x17, 2000000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(true);
        rig.engine.addTtlEvent(1000000, true);
        rig.engine.addTtlEvent(2000000, false);
        rig.engine.addTtlEvent(3000000, true);
        rig.oneChannel(0);
        // The line is already high when the wait begins. That satisfies the level at once, but the
        // edge case has to wait for the next rise at 3 ms.
        rig.at(1500000);
        rig.w(AcqControl, 3);
        rig.pacer(47);                    // 1 us
        // Without bit 0 this only selects the clock; the trigger armed next takes the place of the
        // start command.
        rig.w(AcqControl, 0x30);          // the select alone
        rig.w(TrigControl, c.word);
        // Status bit 3 of the trigger register tells that it has fired, here without any time
        // passing for the level that already holds.
        EXPECT_EQ(rig.r(TrigControl) & 8, c.startsAt == 1500000 ? 8 : 0);
        rig.at(4000000);
        EXPECT_EQ(rig.r(TrigControl), c.word | 8);
        // The pacer runs from the trigger on, so a start at 2 ms gives 2000 scans by 4 ms.
        EXPECT_EQ(rig.engine.scansConverted(), static_cast<uint64_t>((4000000 - c.startsAt) / 1000));
    }
}

TEST(AcqEngineTriggers, AnalogLevelCrossesTheThresholdDacScaledTo16Bits)
{
    // A 12-bit code counts in steps of 16, so 1000 / 16 = 62 stands for 992. An edge must first
    // pass the hysteresis level: rising needs 900 before 2100 counts, and falling ignores that
    // same 900 because the input had not yet been above 2000.
    struct Case {
        const char *name;
        uint16_t word;
        uint16_t threshold, hysteresis;   // 12-bit DAC codes
        size_t firesAtSample;             // of the trigger input, from 1
    } cases[] = {
        // samples 1500, 900, 1500, 2100, 3000, 500: rising over 2000 with hysteresis 1000
        {"rising", 0x01, 2000 / 16, 1000 / 16, 4},
        {"falling", 0x05, 1000 / 16, 2000 / 16, 6},
        {"above", 0x03, 1400 / 16, 0, 1},
        {"below", 0x07, 1000 / 16, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(false);
        rig.engine.setTriggerInputSource(AcqSource::sequence({1500, 900, 1500, 2100, 3000, 500, 500, 500}));
        rig.oneChannel(0);
        rig.w(AcqControl, 3);
        rig.pacer(9);   // 10 us
        rig.w(TriggerDacs, c.hysteresis);
        // Both DACs share one register; bit 15 sends the code to the threshold.
        rig.w(TriggerDacs, 0x8000 | c.threshold);
        rig.w(AcqControl, 0x30);
        rig.w(TrigControl, c.word);
        // The trigger input takes one sample per pacer tick while waiting, so sample n is due at n
        // x 10 us and this stops 1 ns short of it.
        rig.step(10000 * c.firesAtSample - 1);
        EXPECT_EQ(rig.r(TrigControl) & 8, 0);
        rig.step(1);
        EXPECT_EQ(rig.r(TrigControl) & 8, 8);
        rig.step(50000);
        // The tick that fires the trigger is not itself a scan; the first follows one period
        // later.
        EXPECT_EQ(rig.engine.scansConverted(), 5u);
    }
}

TEST(AcqEngineTriggers, DisablingTheTriggerKeepsConversionsThatRunAndADisarmStopsThem)
{
    Rig rig(true);
    rig.engine.addTtlEvent(1000, true);
    rig.oneChannel(0);
    rig.w(AcqControl, 3);
    rig.pacer(47);
    rig.w(AcqControl, 0x30);
    rig.w(TrigControl, 0x11);
    // The edge comes at 1 us, which leaves 100 us of scans.
    rig.step(101000);
    EXPECT_EQ(rig.engine.scansConverted(), 100u);
    rig.w(TrigControl, 0);      // the stop event's set-up
    // 0x10 keeps the TTL choice with the trigger disabled. That ends the waiting for triggers but
    // not a run already under way.
    rig.w(TrigControl, 0x10);
    rig.step(100000);
    EXPECT_EQ(rig.engine.scansConverted(), 200u);
    rig.w(AcqControl, 0x30);
    // The register already held 0x30, so the change here is dropping its clock select; after it no
    // more scans may come.
    rig.w(AcqControl, 0x10);
    rig.step(100000);
    EXPECT_EQ(rig.engine.scansConverted(), 200u);
}

// ---- setpoints, trigger DACs and the hooks --------------------------------------------

TEST(AcqEngineLatches, SetpointRecordsAndTriggerDacLatches)
{
    Rig rig(true);
    rig.w(Setpoints, 99);   // before the reset: dropped
    rig.w(AcqControl, 0x54);
    // Five values make a record, with the type flags last. The eleventh value starts a third
    // record, which is not listed until it is complete.
    for (uint16_t v : {1, 2, 3, 4, 0x35, 10, 20, 30, 40, 0x12, 77})
        rig.w(Setpoints, v);
    const auto records = rig.engine.setpoints();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].limitA, 1);
    EXPECT_EQ(records[0].typeFlags, 0x35);
    EXPECT_EQ(records[1].output2, 40);
    rig.w(TriggerDacs, 0x0123);
    rig.w(TriggerDacs, 0x8FED);
    EXPECT_EQ(rig.engine.hysteresisDac(), 0x123);
    EXPECT_EQ(rig.engine.thresholdDac(), 0xFED);
    // The log keeps the words as written, including the bit that chose the DAC, while the two
    // getters return the 12-bit codes.
    EXPECT_EQ(rig.engine.triggerDacWrites(), (std::vector<uint16_t>{0x0123, 0x8FED}));
}

TEST(AcqEngineHooks, PacerTicksAndTheOutputStartReachTheOutputSide)
{
    Rig rig(true);
    std::vector<int64_t> ticks, starts;
    rig.engine.setPacerTickListener([&](int64_t t) { ticks.push_back(t); });
    rig.engine.setOutputStartListener([&](int64_t t) { starts.push_back(t); });
    rig.engine.setExtraStatus([] { return uint16_t(0x200); });
    rig.oneChannel(0);
    rig.start(3, 0x30);
    rig.step(300);
    EXPECT_TRUE(starts.empty());
    // Each time is the floor of n x 83.33 ns, worked out from the tick number. Adding 83 three
    // times would give 249 and drift.
    EXPECT_EQ(ticks, (std::vector<int64_t>{83, 166, 250}));
    EXPECT_EQ(rig.engine.pacerTicks(), 3u);
    // The hook's bits are merged into the status word, so the output side can report through the
    // same register.
    EXPECT_EQ(rig.r(AcqControl) & 0x200, 0x200);
    rig.w(AcqControl, 0x30);
    // Moves the clock without running the engine; the write that follows catches up first, and the
    // listener must get this time.
    rig.now = 1000;
    rig.w(AcqControl, 0x35);   // select 0x34 | 1
    EXPECT_EQ(starts, (std::vector<int64_t>{1000}));
}

// ---- the test modes of register 123 -------------------------------------------------

TEST(AcqEngineTestModes, TheRampRunsAtThePacerRateFromZeroAtEachEnable)
{
    // The second round forces bit 4 of the ramp to 0, as a faulty data line would.
    for (uint16_t mask : {0, 0x0010}) {
        SCOPED_TRACE(mask);
        Rig rig(true);
        rig.sw.rampStuckMask = mask;
        rig.sw.rampStuckValue = 0;
        rig.channels({0, 1, 2});   // the ramp replaces the scan
        rig.w(AcqControl, 3);
        rig.pacer(3);
        // The enable starts the ramp by itself, and the status shows converting although no start
        // command was given.
        rig.w(TestMode, 1);
        EXPECT_EQ(rig.r(AcqControl) & 1, 1);
        // One value per tick, whatever the list holds: 1 ms at 12 MHz is 12000 values, not three
        // times as many.
        rig.step(1000000);
        // Leaving the mode flushes what is waiting; 12000 is not a multiple of 256, so full bursts
        // alone would fall short.
        rig.w(TestMode, 0);
        ASSERT_EQ(rig.host.memory.size(), 12000u);
        size_t wrong = 0;
        for (size_t i = 0; i < rig.host.memory.size(); ++i)
            wrong += rig.host.memory[i] != static_cast<uint16_t>(i);
        EXPECT_EQ(wrong > 0, mask != 0);
        // 0x10 has no other bit than the stuck one, so it becomes 0.
        EXPECT_EQ(rig.host.memory[0x10], mask ? 0 : 0x10);
        rig.host.memory.clear();
        rig.w(TestMode, 1);
        rig.step(1000);
        rig.w(TestMode, 0);
        ASSERT_FALSE(rig.host.memory.empty());
        EXPECT_EQ(rig.host.memory[0], 0);
    }
}

TEST(AcqEngineTestModes, LoopbackTakesOneSamplePerTickFromTheOutputSide)
{
    Rig rig(true);
    uint16_t next = 0x4000;
    int calls = 0;
    // Called once per tick. A false return means no sample for that tick, and the engine then
    // stores nothing in its place.
    rig.engine.setLoopbackSource([&](int64_t, uint16_t *v) {
        if (++calls > 6)
            return false;   // the output's FIFO ran dry
        *v = next++;
        return true;
    });
    rig.w(AcqControl, 3);
    rig.pacer(47);
    rig.w(TestMode, 2);
    // Ten ticks pass but the source has six samples, so exactly six may reach memory.
    rig.step(10000);
    rig.w(TestMode, 0);
    EXPECT_EQ(rig.host.memory, (std::vector<uint16_t>{0x4000, 0x4001, 0x4002, 0x4003, 0x4004, 0x4005}));
}

} // namespace
