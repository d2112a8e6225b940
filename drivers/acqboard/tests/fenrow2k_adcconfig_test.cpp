// fenrow2k's analog-input configuration through the client: the checks in
// their order, the scan-list words both board generations receive, the
// period written back, setpoints, the conversion-control word, the
// line-cycle rate, the trigger preparation and the caller's records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <tuple>
#include <string>
#include <vector>

#include "boardfixture.h"
#include "clientfixture.h"
#include "fenrow2k.h"

using namespace kern::acq;
using acqclient::AcqClient;
using acqclient::AdcConfiguration;
using acqclient::ScanListEntry;
using acqclient::SetpointEntry;
using acqclient::TriggerRecord;
using acqclient::Triggers;

namespace {

// Register indices as the board's register log records them, not byte offsets into a window.
constexpr uint32_t kScanListFifo = 1, kAcqControl = 0, kSetpointFifo = 9, kVariableConvRate = 15,
                   kDioControl = 24, kCtrTmrControl = 64;
constexpr uint32_t kTraceEvent = 0x100020, kTraceDetail = 0x100100;

// The default flags are 2, bipolar. Passing 0 makes the entry unipolar, which older boards refuse
// at gain 0 and bipolar-only boards refuse altogether.
ScanListEntry analog(uint32_t channel, uint16_t gain, uint32_t flags = ScanListEntry::kBipolar)
{
    return {channel, gain, flags};
}

// The entry's kind travels in its flags and its port or counter number in the channel field; the
// gain stays 0.
ScanListEntry digital(uint32_t type, uint32_t number, uint32_t extra = 0)
{
    return {number, 0, type | extra};
}

// The start goes into record 0 for kind 0 and into record 1 for every other kind. Kind 3 exists
// for the case that expects error 136.
Triggers startBy(const TriggerRecord &start, uint32_t kind = 1)
{
    Triggers t;
    t.kind = kind;
    t.records[kind == 0 ? 0 : 1] = start;
    return t;
}

// Kind 2 is the one with a stop of its own, in record 2; record 0 stays at its defaults.
Triggers startStop(const TriggerRecord &start, const TriggerRecord &stop)
{
    Triggers t;
    t.kind = 2;
    t.records[1] = start;
    t.records[2] = stop;
    return t;
}

// A period that the checks accept on both generations unless a case says otherwise.
AdcConfiguration config(uint32_t ms = 1, uint32_t ns = 0, uint32_t post = 100)
{
    AdcConfiguration c;
    c.periodMs = ms;
    c.periodNs = ns;
    c.postTrigger = post;
    return c;
}

// A scan list and what the board receives for it.
struct ScanCase {
    // The words are whole entries as scanWords joins them, so one older entry takes four of them
    // and a newer entry one.
    const char *name;
    std::vector<ScanListEntry> list;
    std::vector<uint32_t> words;
    std::vector<std::pair<uint32_t, uint16_t>> controls;   // CtrTmrControl and DioControl writes
    uint32_t ms, ns;                                       // the period written back from 1 ms
};

// A case with an error also claims that the board saw no write at all; runChecks tests that
// without a field for it.
struct CheckCase {
    const char *name;
    std::vector<ScanListEntry> list;
    AdcConfiguration config;
    Triggers triggers;
    uint32_t option7;
    uint32_t error;
    uint32_t ms, ns;         // written back (checked when the error is 0)
    const char *traceLine;   // a line the trace must hold, or null
};

// The tests take mark() before a request and afterwards read just what was added to the register
// log, through writesSince and the helpers built on it. start() has to run first, since it boots
// the board and settles how scanWords joins the raw writes.
class Fenrow2kAdcConfig : public ClientFixture {
protected:
    void start(const std::string &machine)
    {
        boot(machine);
        open();
        // The generation is taken from the machine text, so an older board with another boardtype
        // would have its words joined the newer way.
        older = machine.find("boardtype = 17") != std::string::npos;
    }
    // Where the register log stands now.
    size_t mark() const { return board->registerWrites().size(); }
    std::vector<sim::RegisterWrite> writesSince(size_t from) const
    {
        const auto all = board->registerWrites();
        // The clamp turns a mark beyond the end of the log into an empty result instead of an
        // invalid range.
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }
    std::vector<uint16_t> valuesOf(uint32_t index, size_t from) const
    {
        std::vector<uint16_t> v;
        for (const auto &w : writesSince(from))
            if (w.index == index)
                v.push_back(w.value);
        return v;
    }
    // The scan-list entries written since `from`: older boards' 16-bit words
    // from their byte pairs, newer boards' 32-bit words from their halves.
    std::vector<uint32_t> scanWords(size_t from) const
    {
        const auto raw = valuesOf(kScanListFifo, from);
        std::vector<uint32_t> words;
        // Stops before an unpaired last write, so the loop never reads past the end; the parity
        // check after it then reports the odd count.
        for (size_t i = 0; i + 1 < raw.size(); i += 2) {
            if (older) {
                EXPECT_LE(raw[i], 0xFF);
                EXPECT_LE(raw[i + 1], 0xFF);
                // The low byte comes first: 0x08 then 0xAB is the word 0xAB08. The two checks
                // above catch a write that is wider than a byte.
                words.push_back(raw[i] | raw[i + 1] << 8);
            } else {
                // The low half comes first: 0x094A then 0x43C0 is the entry 0x43C0094A.
                words.push_back(raw[i] | uint32_t(raw[i + 1]) << 16);
            }
        }
        EXPECT_EQ(raw.size() % 2, 0u);
        return words;
    }

    // One configuration from its records; the records' regions are freed after it.
    uint32_t configure(const std::vector<ScanListEntry> &list, AdcConfiguration &config, const Triggers &triggers = {},
                       const std::vector<SetpointEntry> &setpoints = {})
    {
        config.scanList = client->writeScanList(list);
        // A length set by the caller is kept, so it can differ from the list. An empty list leaves
        // it at 0, which is what the "no entries" case sends.
        if (!config.scanLength)
            config.scanLength = static_cast<uint32_t>(list.size());
        config.triggerBlock = client->writeTriggerBlock(triggers);
        config.setpoints = client->writeSetpoints(setpoints);
        config.setpointCount = static_cast<uint32_t>(setpoints.size());
        // config is a reference because the driver writes the accepted period back into it, and
        // the tests read it there after the call.
        const uint32_t e = client->adcConfigure(config);
        // An address of 0 stands for a record that was not written. The regions are freed after a
        // refusal as well, so a failing case leaves nothing behind.
        for (uint32_t at : {config.scanList, config.triggerBlock, config.setpoints})
            if (at)
                client->free(at);
        return e;
    }
    // Both options last from one configuration to the next, so they are set together to keep an
    // earlier case from showing through.
    void setOptions(uint32_t option7, uint32_t option8)
    {
        EXPECT_EQ(client->setOption(7, option7), 0u);
        EXPECT_EQ(client->setOption(8, option8), 0u);
    }

    // The counter and digital-I/O control writes since `from`.
    std::vector<std::pair<uint32_t, uint16_t>> controlWrites(size_t from) const
    {
        std::vector<std::pair<uint32_t, uint16_t>> controls;
        for (const auto &w : writesSince(from))
            if (w.index == kCtrTmrControl || w.index == kDioControl)
                controls.emplace_back(w.index, w.value);
        return controls;
    }
    void checkScanList(const ScanCase &k)
    {
        SCOPED_TRACE(k.name);
        // Taken before the request, so words from an earlier list on the same board do not count.
        const size_t from = mark();
        AdcConfiguration c = config();
        ASSERT_EQ(configure(k.list, c), 0u);
        EXPECT_EQ(scanWords(from), k.words);
        EXPECT_EQ(controlWrites(from), k.controls);
        EXPECT_EQ(c.periodMs, k.ms);
        EXPECT_EQ(c.periodNs, k.ns);
        // The FIFO is reset first.
        ASSERT_FALSE(writesSince(from).empty());
        EXPECT_EQ(writesSince(from)[0].index, kAcqControl);
        EXPECT_EQ(writesSince(from)[0].value, 4);
    }
    // The driver's calibration pair of a single-ended entry (offset, gain).
    void setAnalogPair(uint16_t channel, uint8_t gain, uint16_t polarity, uint16_t offset, uint16_t gainValue)
    {
        ASSERT_EQ(client->calSetConstant(0, gain, channel, 0, polarity, offset), 0u);
        ASSERT_EQ(client->calSetConstant(1, gain, channel, 0, polarity, gainValue), 0u);
    }
    // A trigger-DAC pair: 0 threshold falling, 1 hysteresis falling, 2
    // threshold rising, 3 hysteresis rising.
    void setTriggerPair(uint32_t selector, uint32_t offset, uint32_t gain)
    {
        // Selectors 0 and 1 serve the falling direction and 2 and 3 the rising one, so a test of
        // both directions sets all four.
        IoctlParams p;
        p.setU32(4, selector);
        p.setU32(20, offset);
        p.setU32(16, gain);
        ASSERT_EQ(client->calConfigure(11, p), 0u);
    }
    // IOCTL_ACQ_CHANNEL_OPTION get of one channel.
    uint32_t channelOption(uint32_t option, uint32_t channel)
    {
        uint32_t v = 0;
        EXPECT_EQ(client->channelOption(0, channel, channel, option, &v), 0u);
        return v;
    }

    // Each case configures after the previous one; a refused one writes nothing.
    void runChecks(const std::vector<CheckCase> &cases)
    {
        for (const CheckCase &k : cases) {
            SCOPED_TRACE(k.name);
            setOptions(k.option7, 0);
            // Throws away older trace text, so a line found afterwards was produced by this case.
            readTrace();
            const size_t from = mark();
            AdcConfiguration c = k.config;
            // The period is compared after this call, because c holds the caller's numbers before
            // it and the driver's afterwards.
            EXPECT_EQ(configure(k.list, c, k.triggers), k.error);
            if (k.error == 0) {
                EXPECT_EQ(c.periodMs, k.ms);
                EXPECT_EQ(c.periodNs, k.ns);
            } else {
                // Nothing reaches the board before every check has passed.
                EXPECT_TRUE(writesSince(from).empty());
            }
            if (k.traceLine) {
                EXPECT_NE(readTrace().find(k.traceLine), std::string::npos);
            }
        }
    }

    bool older = false;
};

TEST_F(Fenrow2kAdcConfig, OlderBoardChecksInTheirOrder)
{
    start(kOlderBoard);
    // With no period code an entry at gain 1 takes 5 us here: 3 entries raise a 6 us period to
    // 15,000 ns, and 512 entries raise 1 ms to 2 ms and 560,000 ns.
    const ScanListEntry fiveUs = analog(0, 1);
    const std::vector<ScanListEntry> longest(512, fiveUs);
    // One entry past the limit of 512. The count is refused with 17 before the entries or the
    // period matter.
    std::vector<ScanListEntry> tooLong(513, fiveUs);
    // The fields are type, mode, level, hysteresis, channel index and flags. Index 1 is the last
    // entry of a two-entry scan and passes; the copy below with index 2 is the first value out of
    // range.
    TriggerRecord channel6{6, 0, 100, 50, 1, 0};
    TriggerRecord index2 = channel6;
    index2.channelIndex = 2;
    // Level 10 lies below hysteresis 20, which mode 0 refuses with 19.
    TriggerRecord analogLow{5, 0, 10, 20, 0, 0};
    TriggerRecord ttl{4, 4, 0, 0, 0, 0};
    TriggerRecord pattern{8, 0, 0, 0xFF, 0, 0};
    // The same bits with two readings: 0xFFFB is -5 when signed, below the hysteresis of 3 and
    // refused, but 65,531 when unsigned, above it and accepted.
    TriggerRecord signedOrder{6, 0, 0xFFFB, 3, 0, TriggerRecord::kSigned};
    TriggerRecord unsignedOrder{6, 0, 0xFFFB, 3, 0, 0};
    TriggerRecord hardwareStop{5, 0, 0, 0, 0, 0};
    AdcConfiguration pre1 = config();
    pre1.preTrigger = 1;
    AdcConfiguration preMax = config();
    preMax.preTrigger = 100001;
    // One above the limit of 100,000, paired with a software start because an immediate start is
    // refused for having any pre-trigger count.
    AdcConfiguration shortPost = config(1, 0, 1);
    // One sample is fewer than the two entries of its scan, so it is refused with 17. The next
    // configuration has the same count in mode 2, where the check does not apply.
    AdcConfiguration continuous = config(1, 0, 1);
    continuous.mode = 2;
    // The period is 0 on purpose: with this clock source it passes unchecked and is written back
    // as 0.
    AdcConfiguration external = config(0, 0);
    external.clockSource = 0x103;
    // This source sets the period from the entry count alone: two entries at 10 us each turn the
    // 5,000 ns asked for into 20,000 ns.
    AdcConfiguration comp = config(0, 5000);
    comp.clockSource = 4;
    AdcConfiguration badClock = config();
    badClock.clockSource = 5;
    // The order matters, since a case may break just the rule it names and must satisfy the ones
    // tested before it. The 512-entry case asks for 512 post-trigger samples for that reason; with
    // the default of 100 it would be refused with 17. The mixed 50 and 60 Hz case sets option 7 to
    // 8, because without oversampling the first mains entry alone would fail. In the last case the
    // digital entry adds 10 us to the 5 us of the analog one, giving 15,000 ns.
    runChecks({
        {"512 entries", longest, config(1, 0, 512), {}, 0, 0, 2, 560000, nullptr},
        {"513 entries", tooLong, config(), {}, 0, 17, 0, 0,
         "adcTestConfiguration -- Invalid Channel Count = 513 \r\n"},
        {"no entries", {}, config(), {}, 0, 17, 0, 0, "adcTestConfiguration -- Invalid Channel Count = 0 \r\n"},
        {"channel 272", {analog(272, 0)}, config(), {}, 0, 16, 0, 0,
         "adcTestConfiguration -- Invalid Analog Input Channel Number = 272 flags = 2 \r\n"},
        {"differential channel 8", {analog(8, 0, 0xA)}, config(), {}, 0, 124, 0, 0,
         "adcTestConfiguration -- Invalid Diff Channel = 8 \r\n"},
        {"gain 7", {analog(3, 7)}, config(), {}, 0, 20, 0, 0, "adcTestConfiguration -- Invalid Local Gain = 7 \r\n"},
        // An expansion channel's gain index is bits 2-4 of its gain word.
        {"expansion gain index 7", {analog(0x25, 7 << 2)}, config(), {}, 0, 20, 0, 0,
         "adcTestConfiguration -- Invalid Local Gain = 7 \r\n"},
        {"expansion gain index 6", {analog(0x25, 6 << 2 | 3)}, config(), {}, 0, 0, 1, 0, nullptr},
        {"unipolar at gain 0", {analog(3, 0, 0)}, config(), {}, 0, 20, 0, 0,
         "adcTestConfiguration -- Invalid Local Gain on X1 Range = 0 \r\n"},
        {"mains cycle without oversampling", {analog(0, 1, 2 | ScanListEntry::period(5))}, config(), {}, 0, 100, 0,
         0, "LCR ERROR - LCR Flag enabled with no oversample value\n"},
        {"50 and 60 Hz together",
         {analog(0, 1, 2 | ScanListEntry::period(5)), analog(1, 1, 2 | ScanListEntry::period(6))}, config(100), {}, 8,
         100, 0, 0, "BAD!!!! 50 and 60 hz LCR flags in scanlist\n"},
        {"unknown digital type", {digital(0x0301, 0)}, config(), {}, 0, 129, 0, 0,
         "adcTestConfiguration: Invalid DIO \n"},
        {"counter 4", {digital(ScanListEntry::kCounter, 4)}, config(), {}, 0, 16, 0, 0, nullptr},
        {"counter after a pair of its parity",
         {digital(ScanListEntry::kCounterPairLow, 3), digital(ScanListEntry::kCounter, 1)}, config(), {}, 0, 100, 0,
         0, nullptr},
        {"pair after a counter of its parity",
         {digital(ScanListEntry::kCounter, 2), digital(ScanListEntry::kCounterPairHigh, 0)}, config(), {}, 0, 100, 0,
         0, nullptr},
        {"counter and a pair of the other parity",
         {digital(ScanListEntry::kCounter, 2), digital(ScanListEntry::kCounterPairHigh, 1)}, config(), {}, 0, 0, 1, 0,
         nullptr},
        {"8255 port after an expansion port",
         {digital(ScanListEntry::kExpansionPort, 31), digital(ScanListEntry::k8255Port, 0)}, config(), {}, 0, 100, 0,
         0, nullptr},
        {"expansion port 32", {digital(ScanListEntry::kExpansionPort, 32)}, config(), {}, 0, 16, 0, 0, nullptr},
        {"counter/timer input on an older board", {digital(ScanListEntry::kCounterTimer0, 0)}, config(), {}, 0, 43, 0,
         0, nullptr},
        {"pre-trigger count above 100,000", {fiveUs}, preMax, startBy({1}), 0, 17, 0, 0, nullptr},
        {"post-trigger count below the scan length", {fiveUs, fiveUs}, shortPost, {}, 0, 17, 0, 0, nullptr},
        {"continuous mode has no post-trigger check", {fiveUs, fiveUs}, continuous, {}, 0, 0, 1, 0, nullptr},
        {"trigger kind 3", {fiveUs}, config(), startBy({}, 3), 0, 136, 0, 0, nullptr},
        {"immediate start with a pre-trigger count", {fiveUs}, pre1, {}, 0, 17, 0, 0, nullptr},
        {"trigger index equal to the scan length", {fiveUs, fiveUs}, config(), startBy(index2), 0, 137, 0, 0, nullptr},
        {"trigger index last in the scan", {fiveUs, fiveUs}, config(), startBy(channel6), 0, 0, 1, 0, nullptr},
        {"TTL start in mode 4", {fiveUs}, config(), startBy(ttl), 0, 135, 0, 0, nullptr},
        {"hardware analog level below its hysteresis", {fiveUs}, config(), startBy(analogLow), 0, 19, 0, 0, nullptr},
        {"pattern start in mode 0", {fiveUs}, config(), startBy(pattern), 0, 135, 0, 0, nullptr},
        {"signed levels in the wrong order", {fiveUs}, config(), startBy(signedOrder), 0, 19, 0, 0, nullptr},
        {"the same levels unsigned", {fiveUs}, config(), startBy(unsignedOrder), 0, 0, 1, 0, nullptr},
        {"start type 2", {fiveUs}, config(), startBy({2}), 0, 18, 0, 0, nullptr},
        {"hardware stop trigger", {fiveUs}, config(), startStop({1}, hardwareStop), 0, 18, 0, 0, nullptr},
        {"stop by the post-trigger count", {fiveUs}, config(), startStop({1}, {10}), 0, 0, 1, 0, nullptr},
        {"external clock: no period check", {fiveUs}, external, {}, 0, 0, 0, 0, nullptr},
        {"COMP pacer: clock / 100 an entry", {fiveUs, fiveUs}, comp, {}, 0, 0, 0, 20000, nullptr},
        {"clock source 5", {fiveUs}, badClock, {}, 0, 106, 0, 0,
         "adcTestConfiguration -- Invalid Clock source =5\r\n"},
        {"0 ms and 4,999 ns", {fiveUs}, config(0, 4999), {}, 0, 65, 0, 0, nullptr},
        // The shortest sample period bounds a 0 ms period; it is not raised.
        {"0 ms and 3,000 ns", {fiveUs}, config(0, 3000), {}, 0, 65, 0, 0, nullptr},
        {"0 ms and 5,000 ns", {fiveUs}, config(0, 5000), {}, 0, 0, 0, 5000, nullptr},
        {"rounded to whole microseconds", {fiveUs}, config(0, 7499), {}, 0, 0, 0, 7000, nullptr},
        {"raised to the shortest scan time", {fiveUs, fiveUs, fiveUs}, config(0, 6000), {}, 0, 0, 0, 15000, nullptr},
        {"the longest period", {fiveUs}, config(68719476, 740000), {}, 0, 0, 68719476, 740000, nullptr},
        {"beyond the longest period", {fiveUs}, config(68719476, 740001), {}, 0, 65, 0, 0, nullptr},
        {"far beyond it", {fiveUs}, config(68719477, 0), {}, 0, 65, 0, 0, nullptr},
        // The digital entries' periods count on older boards.
        {"a digital entry's period counts",
         {fiveUs, digital(ScanListEntry::kDigitalPort, 0, ScanListEntry::period(1))}, config(0, 5000), {}, 0, 0, 0,
         15000, nullptr},
    });
}

TEST_F(Fenrow2kAdcConfig, NewerBoardChecksInTheirOrder)
{
    start(kNewerWithModule);
    // Period code 3 stands for 1 us here, so two such entries raise a 1,500 ns period to 2,000 ns.
    const ScanListEntry oneUs = analog(0, 0, 2 | ScanListEntry::period(3));
    // Period code 7 adds the least time, which lets the lower limit of the period itself show: 82
    // ns is refused and 83 ns accepted.
    const ScanListEntry free = analog(0, 0, 2 | ScanListEntry::period(7));
    AdcConfiguration comp = config();
    comp.clockSource = 4;
    // At 48 MHz, 1,234 ns is 59.2 ticks; 59 ticks last 1,229.2 ns and are written back as 1,229.
    // Two digital entries take 8 ticks, or 166.7 ns, written back as 166. For 50 Hz a shift of 3
    // needs 48,000,000 / (50 x 8) = 120,000 counts, more than 16 bits hold, while a shift of 4
    // needs 60,000 and fits. That accepted entry lasts one mains cycle, so the 83 ns period is
    // raised to 20 ms.
    runChecks({
        {"digital then analog", {digital(ScanListEntry::kDigitalPort, 0), digital(ScanListEntry::kFixedCode, 0), oneUs},
         config(), {}, 0, 16, 0, 0, "adcTestConfiguration -- Digital channel followed by an analog channel (2)\n"},
        {"analog then digital", {oneUs, digital(ScanListEntry::kDigitalPort, 0)}, config(), {}, 0, 0, 1, 0, nullptr},
        {"digital entry with a period code", {oneUs, digital(ScanListEntry::kDigitalPort, 0, ScanListEntry::period(1))},
         config(), {}, 0, 34, 0, 0, nullptr},
        {"unipolar on a bipolar-only board", {analog(0, 1, 0)}, config(), {}, 0, 124, 0, 0,
         "adcTestConfiguration -- Unipolar channel configured on bipolar only device\n"},
        {"channel outside the banks", {analog(16, 0)}, config(), {}, 0, 16, 0, 0,
         "adcTestConfiguration -- Invalid Analog Input Channel Number = 16 flags = 2\n"},
        {"expansion channel 47", {analog(0x100 + 47, 0)}, config(), {}, 0, 0, 1, 0, nullptr},
        {"counter/timer input 4", {oneUs, digital(ScanListEntry::kCounterTimer2, 4)}, config(), {}, 0, 16, 0, 0,
         nullptr},
        {"COMP pacer on a newer board", {oneUs}, comp, {}, 0, 106, 0, 0, nullptr},
        // 48 MHz: whole ticks of 20.83 ns, and at least the scan's time.
        {"rounded to clock ticks", {oneUs}, config(0, 1234), {}, 0, 0, 0, 1229, nullptr},
        {"raised to the shortest scan time", {oneUs, oneUs}, config(0, 1500), {}, 0, 0, 0, 2000, nullptr},
        {"82 ns", {free}, config(0, 82), {}, 0, 65, 0, 0, nullptr},
        {"83 ns", {free}, config(0, 83), {}, 0, 0, 0, 83, nullptr},
        // Only digital entries: 4 ticks each.
        {"digital entries only", {digital(ScanListEntry::kDigitalPort, 0), digital(ScanListEntry::kFixedCode, 0)},
         config(0, 100), {}, 0, 0, 0, 166, nullptr},
        // 48 MHz with a shift of 3 has no 16-bit mains-cycle count.
        {"50 Hz with shift 3", {analog(0, 0, 2 | ScanListEntry::period(5))}, config(100), {}, 8, 100, 0, 0,
         "adcTestConfiguration -- getAnalogSamplePeriod Failed\n"},
        {"50 Hz with shift 4", {analog(0, 0, 2 | ScanListEntry::period(5))}, config(0, 83), {}, 16, 0, 20, 0, nullptr},
    });
}

TEST_F(Fenrow2kAdcConfig, OlderBoardsGetFourWordsAnEntryAsBytePairs)
{
    start(kOlderBoard);
    // The gain word is 3 << 2 | 2 = 14, the same number the scan entry carries, so the pair is
    // found under it. Polarity 0 is unipolar, as in that entry's flags.
    setAnalogPair(5, 2, 1, 0x9AB, 0xDEF);
    // Expansion channel 0x25: position 1, channel 5 on it, gain index 3, expansion gain 2.
    setAnalogPair(0x25, 3 << 2 | 2, 0, 0x123, 0x456);
    // For channel 5 the offset 0x9AB and gain 0xDEF give 0xAB00 | 8 = 0xAB08, then 0x40 | 0x900 |
    // 0xF000 = 0xF940, then 0xDE00 | 0x1E = 0xDE1E. The counter entry after it repeats 0xAB, 0xF9
    // and 0xDE1E: a digital entry keeps the calibration and multiplexer bits of the analog entry
    // before it and changes just its own bits. The second list has no analog entry, so its digital
    // entries build on fixed starting words.
    const ScanCase cases[] = {
        {"analog, counter, expansion analog, 8255 port",
         {analog(5, 2, 2 | 0x10), digital(ScanListEntry::kCounter, 2, 1u << 16),
          analog(0x25, 3 << 2 | 2, 0x4 | ScanListEntry::period(2)),
          digital(ScanListEntry::k8255Port, 1, ScanListEntry::period(1))},
         // Word 1: offset low byte << 8, | 8 (flags bit 4), | 1 digital, | 0x10 (bit 2), | 2 (bit 23), | 4 last.
         // Word 2: (l & 3) << 6 | expansion channel | expansion gain << 4 | offset & 0xF00 | gain << 12.
         // Word 3: mux code | 0x80 unipolar | gain code | (gain & 0xFFF0) << 4, | 0x44 (bit 24).
         {0x0000, 0xAB08, 0xF940, 0xDE1E, 0x0000, 0xAB09, 0xF98C, 0xDE1E,
          0x0000, 0x2310, 0x6165, 0x45E5, 0x0000, 0x2317, 0x6142, 0x45E5},
         {{kCtrTmrControl, 0x50}, {kDioControl, 0x30}},
         1, 0},
        {"digital entries from the starting words",
         {digital(ScanListEntry::kDigitalPort, 0), digital(ScanListEntry::kCounterPairHigh, 3, 1u << 18),
          digital(ScanListEntry::kExpansionPort, 7)},
         {0x0000, 0x0001, 0x0832, 0xC001, 0x0000, 0x0001, 0x088E, 0xC001, 0x0000, 0x0005, 0x084E, 0xC001},
         {{kCtrTmrControl, 0x61}, {kDioControl, 0x32}},
         1, 0},
        {"differential channels 2 and 6 at gains 0 and 6 with the board's pairs",
         {analog(2, 0, 0xA), analog(6, 6, 0xA)},
         {0x0000, 0x0000, 0x0080, 0x0001, 0x0000, 0x0004, 0x0080, 0x0038 | 0x0002},
         {},
         1, 0},
    };
    // The differential pairs of channels 2 and 6: offset 0, gain 0 (written by CAL_CONFIGURE set).
    for (const auto &[channel, gain] : {std::pair{2u, 0u}, std::pair{6u, 6u}}) {
        // Offset and gain of 0 remove the calibration bits from the words expected for the two
        // differential entries. Word 2 is then 0x80 for both, since channels 2 and 6 share the low
        // bits (l & 3) = 2.
        IoctlParams p;
        p.setU32(4, channel);
        p.setU32(8, gain);
        p.setU32(12, 1);   // differential bipolar
        p.setU32(16, 0);
        p.setU32(20, 0);
        ASSERT_EQ(client->calConfigure(1, p), 0u);
    }
    for (const ScanCase &k : cases)
        checkScanList(k);
    // The last list's counter pair 3 (odd) set counters 1 and 3 to setting A 1.
    AdcConfiguration pair = config();
    // Counters 1 and 3 share their parity and change together. Counter 0 is read as well, to show
    // that the even ones are left alone.
    ASSERT_EQ(configure({digital(ScanListEntry::kCounterPairLow, 3)}, pair), 0u);
    EXPECT_EQ(channelOption(0x2001, 1), 1u);
    EXPECT_EQ(channelOption(0x2001, 3), 1u);
    EXPECT_EQ(channelOption(0x2001, 0), 0u);
    // A counter entry sets them back to 0.
    AdcConfiguration again = config();
    // Naming counter 1 alone is enough to release counter 3 too, as the setting belongs to the
    // pair and not to one counter.
    ASSERT_EQ(configure({digital(ScanListEntry::kCounter, 1)}, again), 0u);
    EXPECT_EQ(channelOption(0x2001, 1), 0u);
    EXPECT_EQ(channelOption(0x2001, 3), 0u);
}

TEST_F(Fenrow2kAdcConfig, NewerBoardsGetOneWholeWordAnEntry)
{
    start(kNewerWithModule);
    // In the first list, channel 0x114 gives 0x14 << 4 = 0x140; with 10, bit 11, the selects
    // 0xC00000, gain 3 and class 2 the entry is 0x43C0094A. The counter/timer entry after it keeps
    // 0x140, the gain and the class, drops bit 11 and the selects, and puts its code 0x32 << 17 =
    // 0x640000 in their place. The last entry of each list has 4 added. With no analog entry
    // before them, digital entries have gain, class and channel bits of 0, as in 0x00320003.
    const ScanCase cases[] = {
        {"expansion analog and the digital kinds after it",
         {analog(0x114, 3, 2 | 8 | 0x10 | 1u << 27 | ScanListEntry::period(1)),
          digital(ScanListEntry::kCounterTimer1, 1, 1u << 16 | 1u << 17), digital(ScanListEntry::kCounterPairHigh, 1),
          digital(ScanListEntry::kExpansionPort, 5), digital(ScanListEntry::kFixedCode, 0)},
         // Bits 1-3: 10 with flags bit 4, else 2; bits 4-10 the analog channel; bit 11 flags bit 27;
         // bits 12-23 the selects or the digital code << 17; gain << 24; period class << 29.
         {0x43C0094A, 0x43640143, 0x438E0143, 0x434A0143, 0x43160147},
         {{kCtrTmrControl, 0x61}, {kDioControl, 0x32}},
         1, 0},
        {"internal input and a 1 ms entry",
         {analog(12, 1, 2 | ScanListEntry::kInternal), analog(3, 0, 2 | ScanListEntry::period(4))},
         {0x212000C2, 0x60000036},
         {},
         // 240 + 48,000 ticks at 48 MHz: raised to 1 ms and 5,000 ns.
         1, 5000},
        {"digital entries before any analog one",
         {digital(ScanListEntry::kDigitalPort, 0), digital(ScanListEntry::kCounter, 3),
          digital(ScanListEntry::k8255Port, 2)},
         {0x00320003, 0x008E0003, 0x00440007},
         {{kCtrTmrControl, 0x60}, {kDioControl, 0x30}},
         1, 0},
    };
    for (const ScanCase &k : cases)
        checkScanList(k);
}

TEST_F(Fenrow2kAdcConfig, CounterTimerInputsMarkTheirChannels)
{
    start(kNewerWithModule);
    // The cases run on one board and depend on their order. Bit 2 of the mode follows the input
    // type: clear for kCounterTimer0, set for the other two. The lowest mode bit follows flag bit
    // 17 or 18, and the last case, with neither, keeps the 0 that the third one left: 0x104
    // becomes 0x100. Option 0x2103 reports flag bit 16.
    struct Case {
        uint32_t type, flags;
        uint32_t mode, f2103;
    } cases[] = {
        {ScanListEntry::kCounterTimer0, 1u << 17, 0x101, 0},              // bit 17: mode 0x101, bit 2 cleared
        {ScanListEntry::kCounterTimer1, 1u << 16 | 1u << 17, 0x105, 1},   // bit 2 set
        {ScanListEntry::kCounterTimer2, 1u << 18, 0x104, 0},              // bit 18: mode 0x100
        {ScanListEntry::kCounterTimer0, 1u << 16, 0x100, 1},              // neither: the mode stays
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.type);
        AdcConfiguration c = config();
        // An analog entry comes first because newer boards accept digital entries after analog
        // ones but not the reverse.
        ASSERT_EQ(configure({analog(0, 0), digital(k.type, 2, k.flags)}, c), 0u);
        EXPECT_EQ(channelOption(0x2104, 2), k.mode);
        EXPECT_EQ(channelOption(0x2103, 2), k.f2103);
        // Configuring the input marks its channel in each case, whatever the type and flags are.
        EXPECT_EQ(channelOption(0x2107, 2), 1u);
    }
}

TEST_F(Fenrow2kAdcConfig, SetpointsConversionControlAndTheLineCycleRate)
{
    // The control word is 0x40, plus 1 for option 8, plus 2 and (shift - 1) << 8 with
    // oversampling: option 7 of 8 is shift 3 and gives 0x242, and 0xFFFF is shift 14 and gives
    // 0xD42. The rate is clock / (mains frequency x 2^shift) - 1: 1,000,000 / (60 x 8) = 2,083.3
    // gives 2082, and 48,000,000 / (50 x 16) = 60,000 gives 59999. Without a mains code no rate is
    // written.
    struct Case {
        const char *name;
        const std::string *machine;
        uint32_t option7, option8, code;
        uint16_t control;
        std::vector<uint16_t> rate;   // VariableConvRate writes
    } cases[] = {
        {"no options", &kOlderBoard, 0, 0, 0, 0x40, {}},
        {"option 8", &kOlderBoard, 0, 1, 0, 0x41, {}},
        {"oversampling 8 and option 8, no mains code", &kOlderBoard, 8, 1, 0, 0x243, {}},
        {"option 7 of 1 is no oversampling", &kOlderBoard, 1, 0, 0, 0x40, {}},
        {"the highest bit among 14 to 1", &kOlderBoard, 0xFFFF, 0, 0, 0xD42, {}},
        {"60 Hz with shift 3 at 1,000 kHz", &kOlderBoard, 8, 0, 6, 0x242, {2082}},
        {"50 Hz with shift 4 at 1,000 kHz", &kOlderBoard, 16, 0, 5, 0x342, {1249}},
        {"50 Hz with shift 4 at 48 MHz", &kNewerWithModule, 16, 0, 5, 0x342, {59999}},
    };
    // Each setpoint becomes five FIFO words, and the third and fourth fields share the last one: 3
    // and 2 give 2 << 4 | 3 = 0x23, and 0 and 1 give 0x10. The two values behind them in the
    // record are written before that word.
    const std::vector<SetpointEntry> setpoints = {{0x1234, 0x5678, 3, 2, 0xAAAA, 0x5555}, {0xFFFF, 0, 0, 1, 1, 2}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Each case boots a board of its own, so options and register log start fresh; the end of
        // the loop takes the instance down again for the same reason.
        start(*k.machine);
        setOptions(k.option7, k.option8);
        const size_t from = mark();
        // 100 ms leaves room for a whole mains cycle of 20 ms, so the period check does not
        // interfere.
        AdcConfiguration c = config(100);
        ASSERT_EQ(configure({analog(0, 1, 2 | ScanListEntry::period(k.code))}, c, {}, setpoints), 0u);
        // After the scan list: the setpoint FIFO, the conversion-control word, the rate.
        std::vector<std::pair<uint32_t, uint16_t>> tail;
        for (const auto &w : writesSince(from))
            if (w.index != kScanListFifo)
                tail.emplace_back(w.index, w.value);
        // The comparison covers the order as well as the values. Both setpoints have to be in
        // their FIFO before the conversion-control word is written, and the rate comes last when
        // there is one.
        std::vector<std::pair<uint32_t, uint16_t>> expected = {
            {kAcqControl, 4},           {kAcqControl, 0x54},        {kSetpointFifo, 0x1234}, {kSetpointFifo, 0x5678},
            {kSetpointFifo, 0xAAAA},    {kSetpointFifo, 0x5555},    {kSetpointFifo, 0x23},   {kSetpointFifo, 0xFFFF},
            {kSetpointFifo, 0},         {kSetpointFifo, 1},         {kSetpointFifo, 2},      {kSetpointFifo, 0x10},
            {kAcqControl, k.control}};
        for (uint16_t r : k.rate)
            expected.emplace_back(kVariableConvRate, r);
        EXPECT_EQ(tail, expected);
        // The client goes before the instance it works on. Shutting down here checks each board
        // for leaked pool blocks, while TearDown would see no more than the last one.
        client.reset();
        inst->shutdown();
        EXPECT_EQ(inst->poolBlocksOutstanding(), 0u) << inst->poolLeakReport();
        inst.reset();
    }
}

TEST_F(Fenrow2kAdcConfig, SetOptionKeepsTheHighestBitAndIgnoresOtherOptions)
{
    start(kOlderBoard);
    readTrace();
    // An unknown option is accepted with 0 and leaves nothing but a trace line, so a caller cannot
    // tell from the result that it was ignored.
    EXPECT_EQ(client->setOption(9, 5), 0u);
    EXPECT_NE(readTrace().find("setOption NOT DEFINED = 9 \r\n"), std::string::npos);
    // Option 7 with 8, 0 and 1: shift 3, 0, 0, as the conversion-control word shows.
    for (const auto &[value, control] : {std::pair{8u, 0x242}, std::pair{0u, 0x40}, std::pair{1u, 0x40}}) {
        SCOPED_TRACE(value);
        ASSERT_EQ(client->setOption(7, value), 0u);
        const size_t from = mark();
        AdcConfiguration c = config();
        ASSERT_EQ(configure({analog(0, 1)}, c), 0u);
        // The last write to this register is the one to read, since resetting the FIFO writes to
        // the same register earlier in the request.
        EXPECT_EQ(valuesOf(kAcqControl, from).back(), control);
    }
}

TEST_F(Fenrow2kAdcConfig, HardwareTriggersGetTheirControlWordAndDacCodes)
{
    // Modes 0 to 3 give control words 1, 5, 3 and 7: 1 in each, 4 for falling or below, 2 for a
    // level instead of an edge. A TTL start adds 0x10. For the rising case, (0xF00 - 0x10 + 1) x
    // 0x8000, rounded and shifted, is 0x779, and the offset 0x10 makes it 0x789. For the falling
    // one, 0xDE1 x 0x1000 comes to 0xDE, plus 0x20 is 0xFE.
    struct Case {
        const char *name;
        const std::string *machine;
        TriggerRecord start;
        std::vector<std::string> lines;
    } cases[] = {
        // off + (((gain - off + 1) x value + 0x8000) >> 16) with the rising pairs.
        {"rising level with a calibration pair", &kOlderBoard, {5, 0, 0x8000, 0x1000},
         {"adcSetTrig -- HW RISING EDGE  -- <trigControl = 0001>\r\n",
          "adcSetTrig -- HW ANALOG  -- <trigControl = 0001>\r\n",
          "adcSetTrig -- HW ANALOG  -- <Threshold = 0789>, Hist = 0100\r\n"}},
        {"falling level with the falling pairs", &kOlderBoard, {5, 1, 0x1000, 0x4000},
         {"adcSetTrig -- HW FALLING EDGE  -- <trigControl = 0005>\r\n",
          "adcSetTrig -- HW ANALOG  -- <Threshold = 00fe>, Hist = 0204\r\n"}},
        // The top levels stay at 0xFFF instead of wrapping to 0.
        {"above 0xFFF8", &kOlderBoard, {5, 2, 0xFFF8, 0},
         {"adcSetTrig -- HW ABOVE LEVEL  -- <trigControl = 0003>\r\n",
          "adcSetTrig -- HW ANALOG  -- <Threshold = 0fff>, Hist = 0000\r\n"}},
        {"without the table: value >> 4", &kNewerWithModule, {5, 3, 0x8000, 0x1230},
         {"adcSetTrig -- HW BELOW LEVEL  -- <trigControl = 0007>\r\n",
          "adcSetTrig -- HW ANALOG  -- <Threshold = 0800>, Hist = 0123\r\n"}},
        {"TTL falling edge", &kNewerWithModule, {4, 1},
         {"adcSetTrig -- HW FALLING EDGE  -- <trigControl = 0005>\r\n",
          "adcSetTrig -- HW TTL  -- <trigControl = 0015>\r\n"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        start(*k.machine);
        // Pairs are set for the older board alone; the newer one's codes are the values shifted
        // right by 4, so 0x1230 becomes 0x123.
        if (*k.machine == kOlderBoard) {
            setTriggerPair(2, 0x10, 0xF00);
            setTriggerPair(3, 0, 0xFFF);
            setTriggerPair(0, 0x20, 0xE00);
            setTriggerPair(1, 5, 0x800);
            // The rising pair above ends near 0xF00 and could not show the limit. With offset 0
            // and gain 0xFFF the formula gives 0x1000 for 0xFFF8, one more than the DAC's 12 bits
            // hold.
            if (k.start.level == 0xFFF8)
                setTriggerPair(2, 0, 0xFFF);
        }
        // Trigger lines belong to this category. The mask is set after the pairs, and the trace is
        // then emptied, so the text holds little besides the configuration.
        setTraceMask(kTraceEvent);
        readTrace();
        AdcConfiguration c = config();
        ASSERT_EQ(configure({analog(0, 1)}, c, startBy(k.start)), 0u);
        const std::string t = readTrace();
        size_t at = 0;
        for (const std::string &line : k.lines) {
            // Searching on from the last hit makes the order of the lines part of the test. Once a
            // line is missing the position is npos, and the lines after it are reported as missing
            // too.
            at = t.find(line, at);
            EXPECT_NE(at, std::string::npos) << line << "\n" << t;
        }
        client.reset();
        inst->shutdown();
        inst.reset();
    }
}

TEST_F(Fenrow2kAdcConfig, TraceCategoriesOfTheScanListAndTheTriggers)
{
    start(kNewerWithModule);
    const TriggerRecord ttl{4, 0};
    // Each mask must show its own lines and hide the other's; mask 3, the one in force after an
    // open, shows neither group.
    for (const auto &[mask, scanLines, triggerLines] :
         {std::tuple{kTraceDetail, true, false}, std::tuple{kTraceEvent, false, true}, std::tuple{3u, false, false}}) {
        SCOPED_TRACE(mask);
        setTraceMask(mask);
        readTrace();
        AdcConfiguration c = config();
        // The list, the TTL start and one setpoint together make each of the expected lines
        // possible. The digital entry builds on channel 3 at gain 2: 0x30 for the channel, 2 <<
        // 24, class 1 << 29 and the port's 0x320000, with the low bits 7, make 0x22320037.
        ASSERT_EQ(configure({analog(3, 2), digital(ScanListEntry::kDigitalPort, 0)}, c, startBy(ttl),
                            {{1, 2, 0, 0, 3, 4}}),
                  0u);
        const std::string t = readTrace();
        for (const char *line : {"adcSetScanSeq: Entry...adcScanLength=2\n",
                                 "adcSetScanSeq3K: Info...Analog Channel, channel=3, gains=2, flags=0x2\n",
                                 "adcSetScanSeq3K: Info...Digital Channel, channel=0, gains=0, flags=0x1\n",
                                 "adcSetScanSeq3K: Info...ScanListEntry[ 1]=0x22320037\n",
                                 "GetScanSeq3KInfo: Info...Chan=3, Bank=0, SubBank=0, err=0\n",
                                 "adcSetSetPoints: Point# 0 typeFlags = 0x0  \n"})
            EXPECT_EQ(t.find(line) != std::string::npos, scanLines) << line;
        EXPECT_EQ(t.find("adcSetTrig -- HW TTL  -- <trigControl = 0011>\r\n") != std::string::npos, triggerLines);
    }
}

TEST_F(Fenrow2kAdcConfig, RecordsAreReadFromTheCallersMemoryOnlyWhereTheChecksNeedThem)
{
    start(kOlderBoard);
    // The longest list that passes the count check, so the region's size is what decides the case
    // that asks for 512.
    const std::vector<ScanListEntry> list(512, analog(0, 1));
    uint8_t *host = nullptr;
    // A scan list region one entry short of 512 entries.
    const uint32_t shortList = callerTail(511 * ScanListEntry::kBytes, &host, 511 * ScanListEntry::kBytes);
    // The 511 entries that fit are valid, so a refusal comes from the missing one and not from bad
    // contents.
    for (uint32_t i = 0; i < 511; ++i)
        list[i].encode(host + i * ScanListEntry::kBytes);
    const uint32_t triggers = client->writeTriggerBlock({});
    uint8_t *shortHost = nullptr;
    // A region one byte smaller than the block: reading the whole block has to fail even though
    // its start is readable.
    const uint32_t shortTriggers = callerTail(Triggers::kBytes - 1, &shortHost, Triggers::kBytes - 1);
    const uint32_t oneEntry = client->writeScanList({analog(0, 1)});
    // A gain the entry check refuses with 20. Next to an unreadable trigger block, which would
    // give 48, the error shows which record was looked at first.
    const uint32_t badGain = client->writeScanList({analog(0, 7)});
    const uint32_t setpoints = client->writeSetpoints({{1, 2, 0, 0, 3, 4}, {5, 6, 0, 0, 7, 8}});
    uint8_t *spHost = nullptr;
    const uint32_t shortSetpoints = callerTail(2 * SetpointEntry::kBytes - 1, &spHost, 2 * SetpointEntry::kBytes - 1);
    // A pointer of 0 gives 53 and a region that cannot be read in full gives 48, for each of the
    // three records. In the last case 0x0AAAAAAB x 24 is 4,294,967,304, which in 32 bits wraps to
    // 8; a size computed that way would fit the region and hide the bad count.
    struct Case {
        const char *name;
        uint32_t list, length, triggers, setpoints, count;
        uint32_t error;
    } cases[] = {
        {"513 entries are refused before the list is read", shortList, 513, triggers, 0, 0, 17},
        {"512 entries in a region of 511", shortList, 512, triggers, 0, 0, 48},
        {"no scan list", 0, 1, triggers, 0, 0, 53},
        {"no trigger block", oneEntry, 1, 0, 0, 0, 53},
        {"a trigger block one byte short", oneEntry, 1, shortTriggers, 0, 0, 48},
        // The trigger block is read only once the scan list has passed.
        {"a failing entry before an unreadable trigger block", badGain, 1, 0x1000, 0, 0, 20},
        {"no setpoints: the pointer is not followed", oneEntry, 1, triggers, 0x1000, 0, 0},
        {"two setpoints", oneEntry, 1, triggers, setpoints, 2, 0},
        {"two setpoints one byte short", oneEntry, 1, triggers, shortSetpoints, 2, 48},
        {"setpoints without a pointer", oneEntry, 1, triggers, 0, 1, 53},
        // count x 24 beyond 32 bits.
        {"a setpoint count past the address space", oneEntry, 1, triggers, setpoints, 0x0AAAAAABu, 48},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // 1,000 post-trigger samples cover the longest list, so no case stops at the post-trigger
        // check. The 512-entry region case needs this.
        AdcConfiguration c = config(1, 0, 1000);
        c.scanList = k.list;
        c.scanLength = k.length;
        c.triggerBlock = k.triggers;
        c.setpoints = k.setpoints;
        c.setpointCount = k.count;
        const size_t from = mark();
        EXPECT_EQ(client->adcConfigure(c), k.error);
        if (k.error) {
            EXPECT_TRUE(writesSince(from).empty());
            // A refused request does not leave an earlier configuration usable: arming answers 134
            // even after a case that succeeded.
            EXPECT_EQ(client->adcArm(), 134u);   // left unconfigured
        } else {
            // Each setpoint is five FIFO words, so a count of 0 also proves that nothing was
            // written for the pointer 0x1000.
            EXPECT_EQ(valuesOf(kSetpointFifo, from).size(), 5 * k.count);
        }
    }
}

TEST_F(Fenrow2kAdcConfig, AConfigurationWhileArmedIsRefused)
{
    start(kOlderBoard);
    AdcConfiguration c = config();
    // The counter entry is there for its control word: it is kept with the configuration and
    // written again when the acquisition is armed.
    ASSERT_EQ(configure({analog(0, 1), digital(ScanListEntry::kCounter, 1, 1u << 18)}, c), 0u);
    size_t from = mark();
    ASSERT_EQ(client->adcArm(), 0u);
    // The arm writes the counter scan-control word the list set (0x181 | 8).
    const auto control = valuesOf(kCtrTmrControl, from);
    EXPECT_NE(std::find(control.begin(), control.end(), 0x189), control.end());
    from = mark();
    AdcConfiguration again = config();
    EXPECT_EQ(configure({analog(1, 1)}, again), 99u);
    // Looks at the scan-list FIFO alone: the list in use by the running acquisition must not be
    // disturbed.
    EXPECT_TRUE(valuesOf(kScanListFifo, from).empty());
    ASSERT_EQ(client->adcDisarm(), 0u);
    // The refused request still left the acquisition unconfigured.
    EXPECT_EQ(client->adcArm(), 134u);
    // A full new configuration is the way back after a refusal; disarming alone does not restore
    // the earlier one.
    AdcConfiguration third = config();
    EXPECT_EQ(configure({analog(1, 1)}, third), 0u);
    EXPECT_EQ(client->adcArm(), 0u);
    EXPECT_EQ(client->adcDisarm(), 0u);
}

// What the simulated board decodes from the words the driver wrote.
struct Decoded {
    bool digital;
    uint32_t channel, gain, input;
    bool last, differential, unipolar, internal;
    // Compares every field, so a stray flag on an entry fails the test even when channel and gain
    // are right.
    bool operator==(const Decoded &) const = default;
};

// Lets a failed comparison print the entries readably, with the channel in hexadecimal as the
// tests write it.
std::ostream &operator<<(std::ostream &o, const Decoded &d)
{
    return o << "{" << d.digital << ", 0x" << std::hex << d.channel << std::dec << ", " << d.gain << ", " << d.input
             << ", " << d.last << ", " << d.differential << ", " << d.unipolar << ", " << d.internal << "}";
}

TEST_F(Fenrow2kAdcConfig, TheBoardDecodesTheEntriesAsTheyWereMeant)
{
    // Flags of 0 make expansion channel 0x25 unipolar, and its gain word 3 << 2 | 2 decodes to
    // gain 3, since the low two bits are the expansion gain. On the newer board channel 0x183
    // leaves 0x03 and gain 2 in the digital entries after it, while on the older one a digital
    // entry's channel is its register number.
    struct Case {
        const char *name;
        const std::string *machine;
        std::vector<ScanListEntry> list;
        std::vector<Decoded> decoded;
    } cases[] = {
        {"older",
         &kOlderBoard,
         {analog(5, 2), analog(0x25, 3 << 2 | 2, 0), analog(6, 1, 0xA), digital(ScanListEntry::kCounter, 2),
          digital(ScanListEntry::kDigitalPort, 0), digital(ScanListEntry::k8255Port, 3)},
         {{false, 5, 2, 0, false, false, false, false},
          {false, 0x25, 3, 0, false, false, true, false},
          {false, 6, 1, 0, false, true, false, false},
          // Digital entries read a register: the counter input, the high-speed port, 8255 port C.
          {true, 70, 0, 70, false, false, false, false},
          {true, 25, 0, 25, false, false, false, false},
          {true, 35, 0, 35, true, false, false, false}}},
        {"newer",
         &kNewerWithModule,
         {analog(0x114, 3, 0xA), analog(12, 1, 2 | ScanListEntry::kInternal), analog(0x183, 2),
          digital(ScanListEntry::kCounterTimer1, 1), digital(ScanListEntry::kCounter, 3),
          digital(ScanListEntry::kExpansionPort, 5)},
         {{false, 0x114, 3, 0, false, true, false, false},
          {false, 12, 1, 0, false, false, false, true},
          {false, 0x183, 2, 0, false, false, false, false},
          // Digital entries keep the channel bits (not the bank selects) and the gain of the analog
          // entry before them.
          {true, 0x03, 2, 50, false, false, false, false},
          {true, 0x03, 2, 71, false, false, false, false},
          {true, 0x03, 2, 37, true, false, false, false}}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        start(*k.machine);
        AdcConfiguration c = config();
        ASSERT_EQ(configure(k.list, c), 0u);
        std::vector<Decoded> got;
        // The input is a register number for digital entries alone, so it is set to 0 for analog
        // ones, and the expected lists can leave it at 0.
        for (const sim::AcqScanEntry &e : board->scanList())
            got.push_back({e.digital, e.channel, e.gain, e.digital ? e.input : 0, e.last, e.differential, e.unipolar,
                           e.internal});
        EXPECT_EQ(got, k.decoded);
        client.reset();
        inst->shutdown();
        inst.reset();
    }
}

// Calls the trigger preparation directly on a context, so the blocks it works out can be read;
// through the client just their effects would show.
class Fenrow2kTriggerPreparation : public BoardFixture {
protected:
    void SetUp() override { bootBoard("fault.configured = 1\n", 0, 9, 500); }
};

TEST_F(Fenrow2kTriggerPreparation, CountsInScansSignedLevelsAndTheStopType)
{
    // Sample counts become scans by whole division: with 3 channels, 10 before the trigger are 3
    // scans and 25 after it are 8. Signed levels are flipped in bit 15 for newer boards, 0xFFFB to
    // 0x7FFB and 3 to 0x8003, which keeps their order in an unsigned comparison. Their flag of 4
    // is cleared as well, so they count as unsigned from then on.
    struct Case {
        const char *name;
        uint32_t deviceType, mode, pre, post, channels;
        uint32_t startType, startFlags, level, hysteresis, stopType;
        uint32_t preScans, postScans, levelOut, hysteresisOut, flagsOut, stopTypeOut;
    } cases[] = {
        {"counts in whole scans", 40, 0, 10, 25, 3, 1, 0, 0, 0, 10, 3, 8, 0, 0, 0, 10},
        {"an immediate start has no pre-trigger scans", 40, 0, 10, 25, 3, 0, 0, 0, 0, 10, 0, 8, 0, 0, 0, 10},
        {"continuous: the stop never comes", 17, 2, 0, 0, 1, 1, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0xFFFFFFFFu},
        // Newer boards compare offset-binary codes: -5 and 3 become 0x7FFB and 0x8003.
        {"signed levels on a newer board", 40, 0, 4, 4, 1, 6, 4, 0xFFFB, 3, 6, 4, 4, 0x7FFB, 0x8003, 0, 6},
        {"unsigned levels stay", 40, 0, 4, 4, 1, 6, 0, 0xFFFB, 3, 6, 4, 4, 0xFFFB, 3, 0, 6},
        {"older boards keep signed levels", 17, 0, 4, 4, 1, 6, 4, 0xFFFB, 3, 6, 4, 4, 0xFFFB, 3, 4, 6},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // A new context for each case, so no converted level or cleared flag carries over to the
        // next.
        fenrow2k::OpenContext *c = makeContext(k.deviceType);
        // The divisor for the scan counts, which the scan list would otherwise have set; it has to
        // be set before adcSetTrig runs.
        c->channelsPerScan = k.channels;
        fenrow2k::TriggerBlock &start = c->startBlock, &stop = c->stopBlock;
        start.record[3] = k.startType;
        start.record[5] = k.level;
        start.record[6] = k.hysteresis;
        start.record[10] = k.startFlags;
        // The stop block gets the start's level, hysteresis and flags, so one set of expected
        // numbers serves for both.
        stop.record[3] = k.stopType;
        stop.record[5] = k.level;
        stop.record[6] = k.hysteresis;
        stop.record[10] = k.startFlags;
        IoctlParams p;
        p.setU32(4, k.mode);
        p.setU32(8, k.pre);
        p.setU32(12, k.post);
        ASSERT_EQ(fenrow2k::adcSetTrig(c, p), 0u);
        EXPECT_EQ(start.scans, k.preScans);
        EXPECT_EQ(stop.scans, k.postScans);
        EXPECT_EQ(start.level(), k.levelOut);
        EXPECT_EQ(start.hysteresis(), k.hysteresisOut);
        EXPECT_EQ(start.flags(), k.flagsOut);
        EXPECT_EQ(stop.type(), k.stopTypeOut);
        // The stop's level and flags are compared only for a stop of type 6; with the other types
        // the test makes no claim about them.
        if (k.stopTypeOut == 6) {
            EXPECT_EQ(stop.level(), k.levelOut);
            EXPECT_EQ(stop.flags(), k.flagsOut);
        }
    }
}

} // namespace
