// fenrow2k's analog-input run: the trigger search on the ring's samples,
// the copy into the caller's buffer and the shadow sample's place on the
// driver's own functions; then whole runs of known sources through the
// client on both board generations.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "boardfixture.h"
#include "clientfixture.h"
#include "fenrow2k.h"

using namespace fenrow2k;

namespace {

class Fenrow2kAdcRunParts : public BoardFixture {
protected:
    OpenContext *context(uint32_t channels)
    {
        bootBoard("fault.configured = 1\n", 0, 9, 500);
        OpenContext *c = makeContext(40);
        c->statusBlock.mutex = initMutex();
        c->inputBufferMutex = initMutex();
        c->acquisitionEvent = kern::createEvent(kern::EventType::Notification, false);
        c->inputWorker.driver = d;
        c->board.input.ring = ring.data();
        c->channelsPerScan = channels;
        c->ringScans = kRingSamples / channels;
        return c;
    }
    void TearDown() override
    {
        if (ctx) {
            kern::destroyMutex(ctx->statusBlock.mutex);
            kern::destroyMutex(ctx->inputBufferMutex);
            kern::destroyEvent(ctx->acquisitionEvent);
        }
        BoardFixture::TearDown();
    }
    // The ring's first samples.
    void fill(const std::vector<uint16_t> &samples)
    {
        for (size_t i = 0; i < samples.size(); ++i)
            ring[i] = samples[i];
    }
    static void trigger(TriggerBlock &t, uint32_t type, uint32_t mode, uint32_t level, uint32_t hysteresis,
                        uint32_t channelIndex = 0, uint32_t flags = 0)
    {
        t.record[3] = type;
        t.record[4] = mode;
        t.record[5] = level;
        t.record[6] = hysteresis;
        t.record[7] = channelIndex;
        t.record[10] = flags;
    }
    // Runs the state machine over `scans` new scans as the worker's passes
    // would, a pass of `perPass` scans at a time; the last result.
    uint32_t passes(OpenContext *c, uint32_t scans, uint32_t perPass)
    {
        uint32_t result = 3;
        for (uint32_t done = 0; done < scans; done += perPass) {
            uint32_t n = std::min(perPass, scans - done);
            c->currentTotal += n;
            result = triggerStateMachine(c, &n);
            if (result == 0 || result == 1)
                break;
        }
        return result;
    }

    std::vector<uint16_t> ring = std::vector<uint16_t>(kRingSamples, 0);
};

struct SearchCase {
    const char *name;
    uint32_t type, mode, level, hysteresis, flags;
    uint32_t channels, channelIndex, preScans;
    std::vector<uint16_t> samples;
    int found;   // the scan of the start trigger, -1 for none
};

TEST_F(Fenrow2kAdcRunParts, TheStartTriggerIsFoundOnTheTriggerChannelsSamples)
{
    const std::vector<SearchCase> cases = {
        {"rising: armed below the hysteresis, then above the level", 6, 0, 2000, 1000, 0, 1, 0, 0,
         {1500, 900, 1500, 2100}, 3},
        {"rising: above the level before it is armed does not count", 6, 0, 2000, 1000, 0, 1, 0, 0,
         {2100, 2500, 900, 2001}, 3},
        {"rising: equal to the level is not above it", 6, 0, 2000, 1000, 0, 1, 0, 0, {900, 2000}, -1},
        {"falling: armed above the hysteresis, then below the level", 6, 1, 1000, 2000, 0, 1, 0, 0,
         {1500, 2100, 1500, 900}, 3},
        {"above the level", 6, 2, 2000, 0, 0, 1, 0, 0, {2000, 2001}, 1},
        {"below the level", 6, 3, 2000, 0, 0, 1, 0, 0, {2000, 1999}, 1},
        {"inside the window, its edges included", 6, 8, 1000, 100, 0, 1, 0, 0, {800, 899, 900}, 2},
        {"outside the window", 6, 9, 1000, 100, 0, 1, 0, 0, {900, 1100, 1101}, 2},
        {"signed values with flags bit 2", 6, 2, 0xFFF0, 0, 4, 1, 0, 0, {0xFFF0, 0x8000, 0x0005}, 2},
        {"the same samples unsigned", 6, 2, 0xFFF0, 0, 0, 1, 0, 0, {0xFFF0, 0x8000, 0x0005}, -1},
        {"pattern above the level under the mask", 8, 2, 0x0030, 0x00F0, 0, 1, 0, 0, {0x0F3F, 0x0041}, 1},
        {"pattern below the level under the mask", 8, 3, 0x0030, 0x00F0, 0, 1, 0, 0, {0x0035, 0x002F}, 1},
        {"pattern equal under the mask", 8, 8, 0x0005, 0x000F, 0, 1, 0, 0, {0x0014, 0x00A5}, 1},
        {"pattern not equal under the mask", 8, 9, 0x0005, 0x000F, 0, 1, 0, 0, {0x0015, 0x0016}, 1},
        {"a mode the type does not have", 6, 5, 2000, 0, 0, 1, 0, 0, {3000, 3000}, -1},
        {"only the trigger channel of each scan", 6, 2, 2000, 0, 0, 2, 1, 0, {3000, 100, 3000, 200, 100, 2500}, 2},
        {"not before the pre-trigger scans", 6, 2, 2000, 0, 0, 1, 0, 2, {3000, 3000, 1000, 2500}, 3},
    };
    for (const SearchCase &k : cases) {
        SCOPED_TRACE(k.name);
        for (uint32_t perPass : {100u, 1u, 2u}) {
            OpenContext *c = context(k.channels);
            fill(k.samples);
            trigger(c->startBlock, k.type, k.mode, k.level, k.hysteresis, k.channelIndex, k.flags);
            c->startBlock.scans = c->startBlock.countdown = k.preScans;
            c->currentTotal = 0;
            setupStartEvent(c);
            const auto scans = static_cast<uint32_t>(k.samples.size() / k.channels);
            const uint32_t result = passes(c, scans, perPass);
            if (k.found < 0) {
                EXPECT_EQ(result, 3u) << perPass;
            } else {
                EXPECT_EQ(result, 0u) << perPass;
                EXPECT_EQ(c->startBlock.position, uint32_t(k.found)) << perPass;
            }
            TearDown();
        }
    }
}

TEST_F(Fenrow2kAdcRunParts, TheStopComesAfterThePostTriggerScans)
{
    struct Case {
        const char *name;
        uint32_t type, mode, level;
        bool fired;
        std::vector<uint16_t> samples;   // from the start trigger's scan on
        int stop;                         // the scan of the stop, -1 for none
    };
    // The start trigger at scan 10, four post-trigger scans.
    const std::vector<Case> cases = {
        {"the post-trigger count", 10, 0, 0, false, std::vector<uint16_t>(20, 0), 14},
        {"a software stop not asked for", 1, 0, 0, false, std::vector<uint16_t>(20, 0), -1},
        {"a software stop asked for", 1, 0, 0, true, std::vector<uint16_t>(20, 0), 14},
        {"a level on the samples after the post-trigger scans", 6, 2, 2000,
         false, {3000, 3000, 3000, 3000, 100, 100, 2500, 100}, 16},
        {"never", kStopNever, 0, 0, true, std::vector<uint16_t>(20, 0), -1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        OpenContext *c = context(1);
        for (size_t i = 0; i < k.samples.size(); ++i)
            ring[10 + i] = k.samples[i];
        trigger(c->stopBlock, k.type, k.mode, k.level, 0);
        c->stopBlock.scans = c->stopBlock.countdown = 4;
        c->startBlock.position = 10;
        c->stopBlock.fired = k.fired;
        c->currentTotal = 10;
        setupStopEvent(c);
        EXPECT_EQ(c->phase, 1u);
        const uint32_t result = passes(c, static_cast<uint32_t>(k.samples.size()), 3);
        if (k.stop < 0) {
            EXPECT_EQ(result, 4u);
        } else {
            EXPECT_EQ(result, 1u);
            EXPECT_EQ(c->stopBlock.position, uint32_t(k.stop));
        }
        TearDown();
    }
}

TEST_F(Fenrow2kAdcRunParts, ACircularBufferTakesChunksThatEndAtTheRingAndAtItsOwnEnd)
{
    OpenContext *c = context(1);
    // The caller's ten samples inside guards, so a write past either end shows.
    std::vector<uint16_t> memory(14, 0xEEEE);
    uint16_t *buffer = memory.data() + 2;
    c->inputBuffer.system = buffer;
    c->inputBuffer.write = buffer + 6;
    c->inputBuffer.samples = 10;
    c->inputBuffer.circular = 1;
    c->statusWords[kStatusBits] = kAcqActive | kTransferActive;
    c->bufferScans = 10;
    for (uint32_t i = 0; i < 3; ++i)
        ring[kRingSamples - 3 + i] = static_cast<uint16_t>(100 + i);
    for (uint32_t i = 0; i < 5; ++i)
        ring[i] = static_cast<uint16_t>(103 + i);
    c->ringReadIndex = kRingSamples - 3;
    moveScansToUser(c, 8);
    // Three samples to the ring's end, one to the buffer's end, then four from its start.
    EXPECT_EQ(memory, std::vector<uint16_t>({0xEEEE, 0xEEEE, 104, 105, 106, 107, 0xEEEE, 0xEEEE, 100, 101, 102, 103,
                                             0xEEEE, 0xEEEE}));
    EXPECT_EQ(c->ringReadIndex, 5u);
    EXPECT_EQ(c->inputBuffer.write, buffer + 4);
    EXPECT_EQ(c->statusWords[kStatusScansMoved], 8u);
    EXPECT_TRUE(c->statusWords[kStatusBits] & kTransferActive);
}

TEST_F(Fenrow2kAdcRunParts, AOneShotBufferTakesWhatFitsAndTheTransferStops)
{
    OpenContext *c = context(4);
    std::vector<uint16_t> memory(12, 0xEEEE);
    c->inputBuffer.system = c->inputBuffer.write = memory.data();
    c->inputBuffer.samples = 10;   // two whole scans of four channels
    c->statusWords[kStatusBits] = kAcqActive | kTransferActive;
    c->bufferScans = 10 / 4;
    for (uint32_t i = 0; i < 12; ++i)
        ring[i] = static_cast<uint16_t>(i + 1);
    moveScansToUser(c, 3);
    EXPECT_EQ(memory, std::vector<uint16_t>({1, 2, 3, 4, 5, 6, 7, 8, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE}));
    EXPECT_EQ(c->statusWords[kStatusScansMoved], 2u);
    EXPECT_EQ(c->pendingScans, 1u);
    EXPECT_FALSE(c->statusWords[kStatusBits] & kTransferActive);
    EXPECT_EQ(c->inputBuffer.system, nullptr);
    EXPECT_TRUE(kern::readEventState(c->acquisitionEvent));
    // Without a transfer the scans wait, and the ring's read position stays.
    moveScansToUser(c, 5);
    EXPECT_EQ(c->pendingScans, 6u);
    EXPECT_EQ(c->ringReadIndex, 8u);
}

TEST_F(Fenrow2kAdcRunParts, ThePacerSelectFollowsTheClockSourceAndTakesTheOutputAlongOnce)
{
    struct Case {
        uint32_t source;
        bool withOutput;
        uint16_t select;
        uint16_t control;   // the AcqControl word before the divisor, 0 for none
    };
    const Case cases[] = {
        {0x0000, false, 0x30, 0x60}, {0x1000, false, 0x38, 0x60}, {0x0004, false, 0x30, 0x61},
        {0x1004, false, 0x38, 0x61}, {0x0103, false, 0x32, 0},    {0x0003, false, 0x132, 0},
        {0x0000, true, 0x34, 0x60},  {0x1000, true, 0x3C, 0x60},  {0x0003, true, 0x136, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.source);
        OpenContext *c = context(1);
        c->clockSource = k.source;
        c->periodNs = 10000;
        c->dacStartWithInput = k.withOutput;
        board->clearLogs();
        setupPacerClock(c);
        EXPECT_EQ(c->pacerSelect, k.select);
        EXPECT_EQ(c->dacStartWithInput, 0u);
        std::vector<std::pair<uint32_t, uint16_t>> w;
        for (const auto &r : board->registerWrites())
            w.emplace_back(r.index, r.value);
        using W = std::vector<std::pair<uint32_t, uint16_t>>;
        // 10 us: 480 ticks of the newer boards' 48 MHz, less one.
        EXPECT_EQ(w, k.control ? W({{0, k.control}, {2, 479}, {3, 0}, {5, 0}}) : W{});
        // The request is taken once.
        setupPacerClock(c);
        EXPECT_EQ(c->pacerSelect, k.select & ~0x04);
        TearDown();
    }
}

TEST_F(Fenrow2kAdcRunParts, TheShadowSampleNeverGoesBeforeTheRing)
{
    struct Case {
        uint32_t channels, accepted, index;
    };
    for (const Case &k : std::vector<Case>{{3, 1, 2},
                                           {3, 10, 29},
                                           {1, 0, kRingSamples - 1},
                                           {1, kRingSamples, kRingSamples - 1},
                                           {3, kRingSamples, kRingSamples - 1},
                                           {3, 2 * kRingSamples, kRingSamples - 1},
                                           {5, kRingSamples + 1, 4}})
        EXPECT_EQ(shadowSampleIndex(k.channels, k.accepted), k.index) << k.channels << " x " << k.accepted;
}

} // namespace

// ---- whole runs through the client, on a clock only the test moves ----------------------------

namespace {

using acqclient::AcqClient;
using acqclient::AdcConfiguration;
using acqclient::ScanListEntry;
using acqclient::Triggers;
using kern::acq::IoctlParams;

constexpr uint32_t kWakes = kStartStatusWakesWorker;

// Samples of a ramp from `first`, as the board's 16-bit codes.
std::vector<uint16_t> rampOf(uint32_t first, size_t count, uint32_t step = 1)
{
    std::vector<uint16_t> v(count);
    for (size_t i = 0; i < count; ++i)
        v[i] = static_cast<uint16_t>(first + i * step);
    return v;
}

struct BoardKind {
    const char *name;
    const std::string *entry;
    uint32_t type;
};
void PrintTo(const BoardKind &k, std::ostream *os)
{
    *os << k.name;
}

class Fenrow2kAdcRun : public ClientFixture, public ::testing::WithParamInterface<BoardKind> {
protected:
    void bootOpen(const std::string &extra = "")
    {
        boot(*GetParam().entry + extra);
        open();
    }
    bool older() const { return GetParam().type == 17; }
    // Analog entries of channels 0..n-1 (bipolar, 5 us each).
    static std::vector<ScanListEntry> channels(uint32_t n)
    {
        std::vector<ScanListEntry> list(n);
        for (uint32_t i = 0; i < n; ++i) {
            list[i].channel = i;
            list[i].flags = ScanListEntry::kBipolar;
        }
        return list;
    }
    uint32_t configure(const std::vector<ScanListEntry> &list, const Triggers &triggers, uint32_t mode,
                       uint32_t pre, uint32_t post, uint32_t periodNs, uint32_t clockSource = 0)
    {
        AdcConfiguration cfg;
        cfg.mode = mode;
        cfg.preTrigger = pre;
        cfg.postTrigger = post;
        cfg.periodNs = periodNs;
        cfg.scanList = client->writeScanList(list);
        cfg.scanLength = static_cast<uint32_t>(list.size());
        cfg.clockSource = clockSource;
        cfg.triggerBlock = client->writeTriggerBlock(triggers);
        const uint32_t e = client->adcConfigure(cfg);
        client->free(cfg.scanList);
        client->free(cfg.triggerBlock);
        return e;
    }
    // Continuous (mode 2), started at once.
    uint32_t configureFreeRun(uint32_t n, uint32_t periodNs)
    {
        return configure(channels(n), Triggers{}, 2, 0, 0, periodNs);
    }
    // A continuous run of a ramp on channel 0 at 10 us, armed and started
    // into a buffer of `samples`; false when a request refused.
    bool freeRun(uint32_t samples, uint32_t flags, uint16_t **host = nullptr)
    {
        board->setChannelSource(0, sim::AcqSource::ramp(0));
        uint32_t at = 0;
        uint16_t *h = buffer(samples, &at);
        if (host)
            *host = h;
        return configureFreeRun(1, 10000) == 0 && client->adcArm() == 0 && client->adcStart(at, samples, flags) == 0;
    }
    // The caller's buffer of `samples`, ending where its region ends.
    uint16_t *buffer(uint32_t samples, uint32_t *address)
    {
        uint8_t *host = nullptr;
        const uint32_t bytes = samples * 2;
        *address = callerTail(bytes, &host, (bytes + 4095) / 4096 * 4096 + 4096);
        std::fill_n(reinterpret_cast<uint16_t *>(host), samples, 0xEEEE);
        return reinterpret_cast<uint16_t *>(host);
    }
    void step(int64_t us) { inst->clock().step(us * 1000); }
    using Done = std::function<bool(const AcqClient::AdcStatus &)>;
    // One status (a worker pass with it when the start asked so), keeping
    // any error it reports; then a short real-time pause unless `done` holds.
    bool poll(const Done &done, int pauseUs)
    {
        client->adcStatus(&last);
        if (last.error)
            errors.push_back(last.error);
        if (done(last))
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
        return false;
    }
    // Polls until `done` holds, for at most 20 s of real time.
    bool until(const Done &done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end)
            if (poll(done, 200))
                return true;
        return false;
    }
    // Steps the clock by `us` at a time until `done` holds after a step's polls.
    bool stepUntil(int64_t us, const Done &done, int steps = 2000, int polls = 3)
    {
        for (int i = 0; i < steps; ++i) {
            step(us);
            for (int k = 0; k < polls; ++k)
                if (poll(done, 300))
                    return true;
        }
        return false;
    }
    static bool transferEnded(const AcqClient::AdcStatus &s) { return !(s.bits & kTransferActive); }
    // Channel n ramps from 10,000 x n.
    void fourRamps()
    {
        for (uint32_t ch = 0; ch < 4; ++ch)
            board->setChannelSource(ch, sim::AcqSource::ramp(static_cast<uint16_t>(10000 * ch)));
    }
    // The first `scans` scans of those four ramps, in order.
    static void expectFourRamps(const uint16_t *host, uint32_t scans)
    {
        for (uint32_t i = 0; i < scans; ++i)
            for (uint32_t ch = 0; ch < 4; ++ch)
                ASSERT_EQ(host[4 * i + ch], static_cast<uint16_t>(10000 * ch + i)) << i << " " << ch;
    }

    AcqClient::AdcStatus last;
    std::vector<uint32_t> errors;
};

const BoardKind kBoards[] = {{"Older9080", &kOlderBoard, 17}, {"Newer9056", &kNewerWithModule, 40}};

TEST_P(Fenrow2kAdcRun, ALevelTriggerArmsBelowTheHysteresisAndFiresAboveTheLevel)
{
    bootOpen();
    board->setChannelSource(0, sim::AcqSource::sequence({1500, 900, 1500, 2100, 2200, 2300, 2400, 2500}));
    Triggers t;
    t.records[0].type = 6;
    t.records[0].mode = 0;
    t.records[0].level = 2000;
    t.records[0].hysteresis = 1000;
    ASSERT_EQ(configure(channels(1), t, 0, 0, 4, 10000), 0u);
    uint32_t at = 0;
    uint16_t *host = buffer(8, &at);
    ASSERT_EQ(client->adcStart(at, 8, kWakes), 0u);
    ASSERT_EQ(client->adcArm(), 0u);
    ASSERT_TRUE(stepUntil(100, transferEnded));
    EXPECT_EQ(std::vector<uint16_t>(host, host + 8),
              std::vector<uint16_t>({2100, 2200, 2300, 2400, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE}));
    EXPECT_EQ(last.samples, 4u);
    // The stop trigger disarmed the acquisition; the event is set.
    EXPECT_EQ(last.bits & (kAcqActive | kTransferActive), 0u);
    bool expired = true;
    EXPECT_EQ(client->adcWaitEvent(0, &expired), 0u);
    EXPECT_FALSE(expired);
    EXPECT_TRUE(errors.empty());
}

TEST_P(Fenrow2kAdcRun, AOneShotBufferEndsTheTransferAndReleasesAWaitingCaller)
{
    bootOpen();
    fourRamps();
    ASSERT_EQ(configureFreeRun(4, 40000), 0u);
    uint32_t at = 0;
    uint16_t *host = buffer(1000, &at);
    ASSERT_EQ(client->adcArm(), 0u);
    ASSERT_EQ(client->adcStart(at, 1000, kWakes), 0u);
    // The stop at the open does not count for this transfer.
    bool expired = false;
    EXPECT_EQ(client->adcWaitEvent(0, &expired), 0u);
    EXPECT_TRUE(expired);
    // A second caller of the same open waits for the end.
    std::atomic<bool> released{false};
    expired = true;
    std::thread waiter([&] {
        client->adcWaitEvent(20000, &expired);
        released = true;
    });
    const bool ended = stepUntil(200, transferEnded);
    waiter.join();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(released);
    EXPECT_FALSE(expired);
    EXPECT_EQ(last.samples, 1000u);
    expectFourRamps(host, 250);
    // Still armed: the scans that follow wait for the next start.
    EXPECT_TRUE(last.bits & kAcqActive);
    EXPECT_EQ(client->adcDisarm(), 0u);
    EXPECT_TRUE(errors.empty());
}

TEST_P(Fenrow2kAdcRun, ABufferStartedBeforeANewConfigurationTakesScansOfItsWidth)
{
    bootOpen();
    fourRamps();
    ASSERT_EQ(configureFreeRun(1, 40000), 0u);
    uint32_t at = 0;
    uint16_t *host = buffer(1000, &at);
    ASSERT_EQ(client->adcStart(at, 1000, kWakes), 0u);
    // Not armed yet, so the list may change: four channels a scan now.
    ASSERT_EQ(configureFreeRun(4, 40000), 0u);
    ASSERT_EQ(client->adcArm(), 0u);
    ASSERT_TRUE(stepUntil(200, transferEnded));
    EXPECT_EQ(last.samples, 1000u);
    expectFourRamps(host, 250);
    EXPECT_EQ(client->adcDisarm(), 0u);
    EXPECT_TRUE(errors.empty());
}

TEST_P(Fenrow2kAdcRun, ACircularBufferKeepsWrappingUntilTheStop)
{
    bootOpen();
    // 997 samples: the passes' chunks cross the buffer's end at changing places.
    constexpr uint32_t kSize = 997;
    uint16_t *host = nullptr;
    ASSERT_TRUE(freeRun(kSize, kWakes | kStartCircular, &host));
    ASSERT_TRUE(stepUntil(300, [](const AcqClient::AdcStatus &s) { return s.samples > 5 * kSize; }));
    EXPECT_TRUE(last.bits & kTransferActive);
    ASSERT_EQ(client->adcStop(), 0u);
    ASSERT_EQ(client->adcStatus(&last), 0u);
    const uint32_t moved = last.samples;
    EXPECT_FALSE(last.bits & kTransferActive);
    // Sample j of the run sits at j mod kSize; the buffer holds the newest kSize.
    for (uint32_t j = moved - kSize; j < moved; ++j)
        ASSERT_EQ(host[j % kSize], static_cast<uint16_t>(j)) << j;
    ASSERT_EQ(client->adcDisarm(), 0u);
    EXPECT_TRUE(errors.empty());
}

TEST_P(Fenrow2kAdcRun, ScansOfAnArmedAcquisitionWaitForTheStartUpToTheRing)
{
    bootOpen();
    board->setChannelSource(0, sim::AcqSource::ramp(0));
    ASSERT_EQ(configureFreeRun(1, 10000), 0u);
    ASSERT_EQ(client->adcArm(), 0u);
    step(5000);   // 500 scans before any buffer
    uint32_t at = 0;
    uint16_t *host = buffer(400, &at);
    ASSERT_EQ(client->adcStart(at, 400, kWakes), 0u);
    ASSERT_TRUE(until(transferEnded));
    EXPECT_EQ(std::vector<uint16_t>(host, host + 400), rampOf(0, 400));
    ASSERT_EQ(client->adcDisarm(), 0u);
    EXPECT_TRUE(errors.empty());

    // More than the ring holds before the start: an overrun, reported once.
    // Sixteen channels, so that the older boards' 16-bit scan counter does
    // not wrap over the ring's 32,768 scans.
    ASSERT_EQ(configureFreeRun(16, 80000), 0u);
    ASSERT_EQ(client->adcArm(), 0u);
    step(int64_t(40000) * 80);
    ASSERT_EQ(client->adcStart(at, 400, kWakes), 0u);
    ASSERT_TRUE(until([](const AcqClient::AdcStatus &s) { return s.error != 0; }));
    EXPECT_EQ(errors, std::vector<uint32_t>({44}));
    EXPECT_FALSE(last.bits & kAcqActive);
    ASSERT_EQ(client->adcStop(), 0u);
    ASSERT_EQ(client->adcStatus(&last), 0u);
    EXPECT_EQ(last.error, 0u);
}

TEST_P(Fenrow2kAdcRun, EachHardwareErrorEndsTheRunAndIsReportedOnce)
{
    struct Case {
        const char *key;
        uint32_t error;
    };
    for (const Case &k : {Case{"fault.converror = 300\n", 5}, Case{"fault.fifoerror = 300\nfault.fifoerrorbit = 6\n", 146},
                          Case{"fault.fifoerror = 300\nfault.fifoerrorbit = 7\n", 147},
                          Case{"fault.fifoerror = 300\nfault.fifoerrorbit = 8\n", 145}}) {
        SCOPED_TRACE(k.key);
        bootOpen(k.key);
        ASSERT_TRUE(freeRun(100000, kWakes));
        ASSERT_TRUE(stepUntil(500, [](const AcqClient::AdcStatus &s) { return s.error != 0; }));
        EXPECT_EQ(last.error, k.error);
        EXPECT_EQ(last.bits & (kAcqActive | kTransferActive), 0u);
        // Once: neither the next status nor one after a stop and a disarm repeat it.
        ASSERT_EQ(client->adcStatus(&last), 0u);
        EXPECT_EQ(last.error, 0u);
        ASSERT_EQ(client->adcStop(), 0u);
        ASSERT_EQ(client->adcDisarm(), 0u);
        ASSERT_EQ(client->adcStatus(&last), 0u);
        EXPECT_EQ(last.error, 0u);
        TearDown();
        errors.clear();
    }
}

TEST_P(Fenrow2kAdcRun, ATtlEdgeStartsTheConversions)
{
    bootOpen();
    board->setChannelSource(0, sim::AcqSource::ramp(100));
    Triggers t;
    t.records[0].type = 4;
    t.records[0].mode = 0;
    ASSERT_EQ(configure(channels(1), t, 2, 0, 0, 10000), 0u);
    const int64_t edge = inst->clock().nowNs() + 3000000;
    board->addTtlEvent(edge, true);
    uint32_t at = 0;
    uint16_t *host = buffer(300, &at);
    ASSERT_EQ(client->adcArm(), 0u);
    ASSERT_EQ(client->adcStart(at, 300, kWakes), 0u);
    // Before the edge nothing converts.
    step(2000);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(client->adcStatus(&last), 0u);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    ASSERT_LT(inst->clock().nowNs(), edge);
    EXPECT_EQ(last.samples, 0u);
    EXPECT_FALSE(last.bits & kStartTriggerPassed);
    ASSERT_TRUE(stepUntil(200, transferEnded));
    EXPECT_EQ(std::vector<uint16_t>(host, host + 300), rampOf(100, 300));
    EXPECT_TRUE(last.bits & kStartTriggerPassed);
    ASSERT_EQ(client->adcDisarm(), 0u);
}

TEST_P(Fenrow2kAdcRun, TheStopTriggersEndTheTransferWhereTheyFire)
{
    // Channel 0 is a ramp from 0, so sample j is j.
    struct Case {
        const char *name;
        uint32_t type, mode, level, hysteresis;
        bool software;
        uint32_t post;
    };
    const Case cases[] = {
        {"level above 3000, after 100 post-trigger samples", 6, 2, 3000, 0, false, 100},
        {"pattern: low byte 0x80 after 100 post-trigger samples", 8, 8, 0x0080, 0x00FF, false, 100},
        {"software", 1, 0, 0, 0, true, 100},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        bootOpen();
        board->setChannelSource(0, sim::AcqSource::ramp(0));
        Triggers t;
        t.kind = 2;
        t.records[1].type = 0;
        t.records[2].type = k.type;
        t.records[2].mode = k.mode;
        t.records[2].level = k.level;
        t.records[2].hysteresis = k.hysteresis;
        ASSERT_EQ(configure(channels(1), t, 0, 0, k.post, 10000), 0u);
        uint32_t at = 0;
        uint16_t *host = buffer(20000, &at);
        ASSERT_EQ(client->adcArm(), 0u);
        ASSERT_EQ(client->adcStart(at, 20000, kWakes), 0u);
        uint32_t stop = 0;
        if (k.software) {
            ASSERT_TRUE(stepUntil(500, [](const AcqClient::AdcStatus &s) { return s.samples >= 1000; }));
            ASSERT_EQ(client->adcSoftTrigger(), 0u);
            ASSERT_TRUE(stepUntil(500, transferEnded));
            // It stops where the next pass finds the request: after what
            // was moved when it came.
            stop = last.samples;
            EXPECT_GE(stop, 1000u);
        } else {
            ASSERT_TRUE(stepUntil(500, transferEnded));
            stop = k.type == 6 ? 3001 : 0x80;
            EXPECT_EQ(last.samples, stop);
        }
        EXPECT_EQ(std::vector<uint16_t>(host, host + stop), rampOf(0, stop));
        EXPECT_EQ(host[stop], 0xEEEE);
        EXPECT_EQ(last.bits & kAcqActive, 0u);
        // Nothing follows.
        step(10000);
        ASSERT_TRUE(until([](const AcqClient::AdcStatus &) { return true; }));
        EXPECT_EQ(last.samples, stop);
        TearDown();
        errors.clear();
    }
}

TEST_P(Fenrow2kAdcRun, AContinuousAcquisitionNeverStopsOnItsOwn)
{
    bootOpen();
    ASSERT_TRUE(freeRun(1000, kWakes | kStartCircular));
    ASSERT_TRUE(stepUntil(1000, [](const AcqClient::AdcStatus &s) { return s.samples > 20000; }));
    EXPECT_EQ(last.bits & (kAcqActive | kTransferActive), kAcqActive | kTransferActive);
    ASSERT_EQ(client->adcStop(), 0u);
    ASSERT_EQ(client->adcDisarm(), 0u);
    EXPECT_TRUE(errors.empty());
}

TEST_P(Fenrow2kAdcRun, TheRequestsRefuseWhatTheStateDoesNotAllow)
{
    bootOpen();
    uint32_t at = 0;
    buffer(1000, &at);
    // Unconfigured.
    EXPECT_EQ(client->adcArm(), 134u);
    EXPECT_EQ(client->adcStart(at, 1000, 0), 134u);
    ASSERT_EQ(configureFreeRun(1, 10000), 0u);
    // A buffer the lock cannot take.
    // 2^31 samples and more: no 32-bit byte count (nor the few bytes it would wrap to).
    EXPECT_EQ(client->adcStart(at, 0x80000000u, 0), 48u);
    EXPECT_EQ(client->adcStart(at, 0x80000001u, 0), 48u);
    EXPECT_EQ(client->adcStart(at, 0, 0), 48u);
    EXPECT_EQ(client->adcStart(at, 1001, 0), 48u);   // one sample past the region
    // A wait of 0 does not wait. The stop at the open set the event; the
    // wait resets it, so the next one says the time ran out.
    bool expired = true;
    EXPECT_EQ(client->adcWaitEvent(0, &expired), 0u);
    EXPECT_FALSE(expired);
    EXPECT_EQ(client->adcWaitEvent(0, &expired), 0u);
    EXPECT_TRUE(expired);
    ASSERT_EQ(client->adcArm(), 0u);
    EXPECT_EQ(client->adcArm(), 99u);
    ASSERT_EQ(client->adcStart(at, 1000, 0), 0u);
    EXPECT_EQ(client->adcStart(at, 1000, 0), 36u);
    EXPECT_EQ(configureFreeRun(1, 10000), 99u);
    ASSERT_EQ(client->adcStop(), 0u);
    ASSERT_EQ(client->adcDisarm(), 0u);
    EXPECT_EQ(configureFreeRun(1, 10000), 0u);
}

TEST_P(Fenrow2kAdcRun, ClosingDuringARunLeavesNothingBehind)
{
    bootOpen();
    ASSERT_TRUE(freeRun(1000, kWakes | kStartCircular));
    ASSERT_TRUE(stepUntil(1000, [](const AcqClient::AdcStatus &s) { return s.samples > 2000; }));
    client->close();
    EXPECT_EQ(inst->lockedBuffersOutstanding(), 0u);
    EXPECT_FALSE(board->dmaRunning(1));
    // The fixture's end checks that the unload leaves no pool block or mapping.
}

TEST_P(Fenrow2kAdcRun, AChannelThatNeverSaysDoneKeepsItsRingUntilUnload)
{
    bootOpen("fault.dmanodone = 1\n");
    board->setChannelSource(0, sim::AcqSource::ramp(0));
    ASSERT_EQ(configureFreeRun(1, 10000), 0u);
    ASSERT_EQ(client->adcArm(), 0u);
    step(2000);
    client->close();
    // The engine still writes into the ring, which is still there.
    EXPECT_TRUE(board->dmaRunning(1));
    step(20000);
    EXPECT_TRUE(inst->badPhysicalAccesses().empty());
}

TEST_P(Fenrow2kAdcRun, TheScanCountersLagBehindTheDataInMemory)
{
    bootOpen();
    board->setChannelSource(0, sim::AcqSource::ramp(1));
    // Older boards: past 65,536 scans of the 16-bit counter, in 2 ms steps.
    // Newer boards: in steps shorter than FIFOAlt's lead over memory.
    const uint32_t samples = older() ? 70000 : 60000;
    ScanListEntry e = channels(1)[0];
    if (!older())
        e.flags |= ScanListEntry::period(7);
    ASSERT_EQ(configure({e}, Triggers{}, 2, 0, 0, older() ? 5000 : 1000), 0u);
    uint32_t at = 0;
    uint16_t *host = buffer(samples, &at);
    ASSERT_EQ(client->adcArm(), 0u);
    ASSERT_EQ(client->adcStart(at, samples, kWakes), 0u);
    ASSERT_TRUE(older() ? stepUntil(2000, transferEnded) : stepUntil(37, transferEnded, 4000, 1));
    // Every sample is the one the board converted, none a place of the ring
    // the data had not reached.
    const std::vector<uint16_t> got(host, host + samples);
    EXPECT_EQ(got, rampOf(1, samples));
    EXPECT_EQ(last.samples, samples);
    ASSERT_EQ(client->adcDisarm(), 0u);
    EXPECT_TRUE(errors.empty());
}

TEST_P(Fenrow2kAdcRun, TheRampTestModeFollowsTheTraceMask)
{
    bootOpen();
    board->setChannelSource(0, sim::AcqSource::constant(0x5555));
    setTraceMask(3 | kRampTestMask);
    ScanListEntry e = channels(1)[0];
    ASSERT_EQ(configure({e}, Triggers{}, 2, 0, 0, 10000), 0u);
    uint32_t at = 0;
    uint16_t *host = buffer(500, &at);
    board->clearLogs();
    ASSERT_EQ(client->adcArm(), 0u);
    ASSERT_EQ(client->adcStart(at, 500, kWakes), 0u);
    ASSERT_TRUE(stepUntil(200, transferEnded));
    ASSERT_EQ(client->adcDisarm(), 0u);
    setTraceMask(3);
    auto w = writes();
    const auto mode = [&](uint16_t v) { return std::find(w.begin(), w.end(), std::pair<uint32_t, uint16_t>{123, v}); };
    if (older()) {
        // The older boards have no test pattern: the channel's samples.
        EXPECT_EQ(std::vector<uint16_t>(host, host + 500), std::vector<uint16_t>(500, 0x5555));
        EXPECT_EQ(mode(1), w.end());
    } else {
        EXPECT_EQ(std::vector<uint16_t>(host, host + 500), rampOf(0, 500));
        ASSERT_NE(mode(1), w.end());
        EXPECT_NE(std::find(mode(1), w.end(), std::pair<uint32_t, uint16_t>{123, 0}), w.end());
    }
}

TEST_P(Fenrow2kAdcRun, AnAnalogStartTriggerUsesTheTriggerDacs)
{
    bootOpen();
    board->setChannelSource(0, sim::AcqSource::ramp(7));
    board->setTriggerInputSource(sim::AcqSource::ramp(0, 64));
    Triggers t;
    t.records[0].type = 5;
    t.records[0].mode = 0;
    t.records[0].level = 0x8000;
    t.records[0].hysteresis = 0x1000;
    ASSERT_EQ(configure(channels(1), t, 2, 0, 0, 10000), 0u);
    uint32_t at = 0;
    uint16_t *host = buffer(300, &at);
    ASSERT_EQ(client->adcArm(), 0u);
    ASSERT_EQ(client->adcStart(at, 300, kWakes), 0u);
    ASSERT_TRUE(stepUntil(200, transferEnded));
    EXPECT_EQ(std::vector<uint16_t>(host, host + 300), rampOf(7, 300));
    EXPECT_TRUE(last.bits & kStartTriggerPassed);
    if (!older()) {
        // Without a calibration table the codes are the levels' top 12 bits.
        EXPECT_EQ(board->triggerThresholdDac(), 0x800);
        EXPECT_EQ(board->triggerHysteresisDac(), 0x100);
    }
    ASSERT_EQ(client->adcDisarm(), 0u);
}

// The newer boards only: counter/timer channels in the scan list.
class Fenrow2kAdcRunNewer : public Fenrow2kAdcRun {};

TEST_P(Fenrow2kAdcRunNewer, ACounterTimerChannelInTheScanListIsNotReadDirectlyWhileArmed)
{
    bootOpen();
    std::vector<ScanListEntry> list = channels(1);
    ScanListEntry counter;
    counter.channel = 0;
    counter.flags = ScanListEntry::kCounterTimer0;
    list.push_back(counter);
    ASSERT_EQ(configure(list, Triggers{}, 2, 0, 0, 20000), 0u);
    uint32_t value = 0;
    EXPECT_EQ(client->counterRead(3, 0, 0, &value), 0u);
    ASSERT_EQ(client->adcArm(), 0u);
    EXPECT_EQ(client->counterRead(3, 0, 0, &value), 43u);
    EXPECT_EQ(client->counterRead(3, 0, 1, &value), 0u);
    ASSERT_EQ(client->adcDisarm(), 0u);
    EXPECT_EQ(client->counterRead(3, 0, 0, &value), 0u);
}

TEST_P(Fenrow2kAdcRunNewer, TheTransferCountLosesNoSampleOverManyPasses)
{
    bootOpen();
    board->setChannelSource(0, sim::AcqSource::ramp(0));
    board->setClockRate(sim::AcqClock::External, 100000);
    ASSERT_EQ(configure(channels(1), Triggers{}, 2, 0, 0, 0, 3), 0u);
    uint32_t at = 0;
    uint16_t *host = buffer(1000, &at);
    const uint64_t base = board->samplesConverted();
    ASSERT_EQ(client->adcArm(), 0u);
    ASSERT_EQ(client->adcStart(at, 1000, kWakes | kStartCircular), 0u);
    // Steps of 3.7 samples: the passes meet odd numbers of 32-bit transfers.
    for (int i = 0; i < 400; ++i) {
        step(37);
        poll([](const AcqClient::AdcStatus &) { return true; }, 0);
    }
    board->setClockRate(sim::AcqClock::External, 0);
    const auto converted = static_cast<uint32_t>(board->samplesConverted() - base);
    // Once the clock stands, every converted sample arrives but those of a
    // last group of four (the count takes whole pairs of 32-bit transfers).
    ASSERT_TRUE(stepUntil(1000, [&](const AcqClient::AdcStatus &s) { return s.samples + 4 > converted; }, 20));
    EXPECT_LE(last.samples, converted);
    EXPECT_EQ(last.samples % 4, 0u);
    EXPECT_EQ(host[(last.samples - 1) % 1000], static_cast<uint16_t>(last.samples - 1));
    ASSERT_EQ(client->adcStop(), 0u);
    ASSERT_EQ(client->adcDisarm(), 0u);
}

// The older boards only: a lone last sample waits in the shadow register.
class Fenrow2kAdcRunOlder : public Fenrow2kAdcRun {};

TEST_P(Fenrow2kAdcRunOlder, AnOddScanEndsWithTheShadowSampleWhenTheClockStops)
{
    bootOpen();
    for (uint32_t ch = 0; ch < 3; ++ch)
        board->setChannelSource(ch, sim::AcqSource::ramp(static_cast<uint16_t>(1000 * ch + 1)));
    board->setClockRate(sim::AcqClock::External, 1000);
    ASSERT_EQ(configure(channels(3), Triggers{}, 2, 0, 0, 0, 3), 0u);
    uint32_t at = 0;
    uint16_t *host = buffer(3000, &at);
    const uint64_t base = board->scansConverted();
    ASSERT_EQ(client->adcArm(), 0u);
    ASSERT_EQ(client->adcStart(at, 3000, kWakes | kStartCircular), 0u);
    // Run the clock for an odd number of scans, then stop it.
    while (board->scansConverted() - base < 7 || (board->scansConverted() - base) % 2 == 0)
        step(100);
    board->setClockRate(sim::AcqClock::External, 0);
    const auto scans = static_cast<uint32_t>(board->scansConverted() - base);
    ASSERT_TRUE(until([&](const AcqClient::AdcStatus &s) { return s.samples >= 3 * scans; }));
    EXPECT_EQ(last.samples, 3 * scans);
    for (uint32_t i = 0; i < scans; ++i)
        for (uint32_t ch = 0; ch < 3; ++ch)
            ASSERT_EQ(host[3 * i + ch], static_cast<uint16_t>(1000 * ch + 1 + i)) << i << " " << ch;
    ASSERT_EQ(client->adcStop(), 0u);
    ASSERT_EQ(client->adcDisarm(), 0u);
}

TEST_P(Fenrow2kAdcRun, ATransferKeptOverADisarmGetsTheScansOfTheNextArm)
{
    bootOpen();
    ASSERT_TRUE(freeRun(1000, kWakes | kStartCircular));
    ASSERT_TRUE(stepUntil(200, [](const AcqClient::AdcStatus &s) { return s.samples > 0; }));
    ASSERT_EQ(client->adcDisarm(), 0u);
    // Time for the worker's passes, which find the input DMA stopped.
    for (int i = 0; i < 10; ++i) {
        client->adcStatus(&last);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(last.bits & (kAcqActive | kTransferActive), kTransferActive);
    ASSERT_EQ(client->adcArm(), 0u);
    ASSERT_TRUE(stepUntil(200, [](const AcqClient::AdcStatus &s) { return s.samples > 3000; }));
    ASSERT_EQ(client->adcStop(), 0u);
    ASSERT_EQ(client->adcDisarm(), 0u);
    EXPECT_TRUE(errors.empty());
}

TEST_P(Fenrow2kAdcRun, TheRunsLinesFollowTheirTraceCategories)
{
    bootOpen();
    ASSERT_EQ(configureFreeRun(1, 10000), 0u);
    uint32_t at = 0;
    buffer(1000, &at);
    readTrace();
    setTraceMask(3 | TRACE_EVENT);
    ASSERT_EQ(client->adcArm(), 0u);
    std::string t = readTrace();
    // The pacer at 10 us: 10 ticks of the older boards' 1 MHz, 480 of the newer boards' 48 MHz.
    EXPECT_NE(t.find(older() ? "writeAcqPacerClock: Info...KHzClock=1000, mSecPeriod=0, nSecPeriod=10000, "
                               "divisorLow=9, divisorHigh=0\n"
                             : "writeAcqPacerClock: Info...KHzClock=48000, mSecPeriod=0, nSecPeriod=10000, "
                               "divisorLow=479, divisorHigh=0\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("setupPacerClock -- MASTER (default) Mode -- SETUP master\r\n"), std::string::npos);
    EXPECT_NE(t.find("adcArm: <Transfer NOT Active...>\r\n"), std::string::npos);
    ASSERT_EQ(client->adcStart(at, 1000, 0), 0u);
    EXPECT_EQ(readTrace().find("adcStart: Entry..."), std::string::npos);
    ASSERT_EQ(client->adcStop(), 0u);
    setTraceMask(3 | TRACE_RUN);
    ASSERT_EQ(client->adcStart(at, 1000, 0), 0u);
    t = readTrace();
    EXPECT_NE(t.find("adcStart: Entry...\n"), std::string::npos);
    EXPECT_NE(t.find("adcStart: <Acq Active...>\r\n"), std::string::npos);
    EXPECT_EQ(t.find("StartAdcEvent"), std::string::npos);
    setTraceMask(3);
    ASSERT_EQ(client->adcStop(), 0u);
    ASSERT_EQ(client->adcDisarm(), 0u);
}

auto boardName = [](const ::testing::TestParamInfo<BoardKind> &i) { return std::string(i.param.name); };
INSTANTIATE_TEST_SUITE_P(Boards, Fenrow2kAdcRun, ::testing::ValuesIn(kBoards), boardName);
INSTANTIATE_TEST_SUITE_P(Boards, Fenrow2kAdcRunOlder, ::testing::Values(kBoards[0]), boardName);
INSTANTIATE_TEST_SUITE_P(Boards, Fenrow2kAdcRunNewer, ::testing::Values(kBoards[1]), boardName);

} // namespace
