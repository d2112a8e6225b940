// fenrow2k's analog-input run: the trigger search on the ring's samples,
// the copy into the caller's buffer, and the shadow sample's place, on the
// driver's own functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boardfixture.h"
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
