// fenrow2k's analog-input configuration through the client: the checks in
// their order, the scan-list words both board generations receive, the
// period written back, setpoints, the conversion-control word, the
// line-cycle rate, the trigger preparation and the caller's records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "clientfixture.h"

using namespace kern::acq;
using acqclient::AcqClient;
using acqclient::AdcConfiguration;
using acqclient::ScanListEntry;
using acqclient::SetpointEntry;
using acqclient::TriggerRecord;
using acqclient::Triggers;

namespace {

constexpr uint32_t kScanListFifo = 1, kAcqControl = 0, kSetpointFifo = 9, kVariableConvRate = 15,
                   kDioControl = 24, kCtrTmrControl = 64;
constexpr uint32_t kTraceEvent = 0x100020, kTraceDetail = 0x100100;

ScanListEntry analog(uint32_t channel, uint16_t gain, uint32_t flags = ScanListEntry::kBipolar)
{
    return {channel, gain, flags};
}

ScanListEntry digital(uint32_t type, uint32_t number, uint32_t extra = 0)
{
    return {number, 0, type | extra};
}

Triggers startBy(const TriggerRecord &start, uint32_t kind = 1)
{
    Triggers t;
    t.kind = kind;
    t.records[kind == 0 ? 0 : 1] = start;
    return t;
}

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

class Fenrow2kAdcConfig : public ClientFixture {
protected:
    void start(const std::string &machine)
    {
        boot(machine);
        open();
        older = machine.find("boardtype = 17") != std::string::npos;
    }
    // Where the register log stands now.
    size_t mark() const { return board->registerWrites().size(); }
    std::vector<sim::RegisterWrite> writesSince(size_t from) const
    {
        const auto all = board->registerWrites();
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
        for (size_t i = 0; i + 1 < raw.size(); i += 2) {
            if (older) {
                EXPECT_LE(raw[i], 0xFF);
                EXPECT_LE(raw[i + 1], 0xFF);
                words.push_back(raw[i] | raw[i + 1] << 8);
            } else {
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
        if (!config.scanLength)
            config.scanLength = static_cast<uint32_t>(list.size());
        config.triggerBlock = client->writeTriggerBlock(triggers);
        config.setpoints = client->writeSetpoints(setpoints);
        config.setpointCount = static_cast<uint32_t>(setpoints.size());
        const uint32_t e = client->adcConfigure(config);
        for (uint32_t at : {config.scanList, config.triggerBlock, config.setpoints})
            if (at)
                client->free(at);
        return e;
    }
    void setOptions(uint32_t option7, uint32_t option8)
    {
        EXPECT_EQ(client->setOption(7, option7), 0u);
        EXPECT_EQ(client->setOption(8, option8), 0u);
    }

    // Each case configures after the previous one; a refused one writes nothing.
    void runChecks(const std::vector<CheckCase> &cases)
    {
        for (const CheckCase &k : cases) {
            SCOPED_TRACE(k.name);
            setOptions(k.option7, 0);
            readTrace();
            const size_t from = mark();
            AdcConfiguration c = k.config;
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
    const ScanListEntry fiveUs = analog(0, 1);
    const std::vector<ScanListEntry> longest(512, fiveUs);
    std::vector<ScanListEntry> tooLong(513, fiveUs);
    TriggerRecord channel6{6, 0, 100, 50, 1, 0};
    TriggerRecord index2 = channel6;
    index2.channelIndex = 2;
    TriggerRecord analogLow{5, 0, 10, 20, 0, 0};
    TriggerRecord ttl{4, 4, 0, 0, 0, 0};
    TriggerRecord pattern{8, 0, 0, 0xFF, 0, 0};
    TriggerRecord signedOrder{6, 0, 0xFFFB, 3, 0, TriggerRecord::kSigned};
    TriggerRecord unsignedOrder{6, 0, 0xFFFB, 3, 0, 0};
    TriggerRecord hardwareStop{5, 0, 0, 0, 0, 0};
    AdcConfiguration pre1 = config();
    pre1.preTrigger = 1;
    AdcConfiguration preMax = config();
    preMax.preTrigger = 100001;
    AdcConfiguration shortPost = config(1, 0, 1);
    AdcConfiguration continuous = config(1, 0, 1);
    continuous.mode = 2;
    AdcConfiguration external = config(0, 0);
    external.clockSource = 0x103;
    AdcConfiguration comp = config(0, 5000);
    comp.clockSource = 4;
    AdcConfiguration badClock = config();
    badClock.clockSource = 5;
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
    const ScanListEntry oneUs = analog(0, 0, 2 | ScanListEntry::period(3));
    const ScanListEntry free = analog(0, 0, 2 | ScanListEntry::period(7));
    AdcConfiguration comp = config();
    comp.clockSource = 4;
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

} // namespace
