#pragma once
// A test of the driver module fenrow2k.so on one simulated board, reached
// through the small client as the outside acquisition interface reaches it:
// the instance runs on virtual time with a fixed system-time base, and the
// board's register log and EEPROMs are at hand.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "acqclient.h"
#include "kernel/instance.h"
#include "sim/acqboard/acqboard.h"

class ClientFixture : public ::testing::Test {
protected:
    // 2024-03-05 14:07:09.5 UTC in 100-ns units since 1601.
    static constexpr int64_t kSystemTimeBase = 133541212295000000;

    // One board from its machine-file lines (type, bus and slot are given).
    void boot(const std::string &board)
    {
        kern::Instance::Options o;
        o.machineText = "[registry fenrow2k]\nImagePath = sz:fenrow2k.so\n[hardware board]\ntype = acqboard\nbus = 1\n"
                        "slot = 4\nfault.configured = 1\n" +
                        board;
        o.virtualClock = !realClock;
        o.systemTimeBase = kSystemTimeBase;
        std::string error;
        inst = kern::Instance::create(o, &error);
        ASSERT_TRUE(inst) << error;
        client = std::make_unique<acqclient::AcqClient>(inst.get());
        this->board = sim::acqBoard(*inst, 0);
    }
    // Starts the driver and opens device 0 for the board.
    void open()
    {
        ASSERT_EQ(client->start(), kern::STATUS_SUCCESS) << inst->debugOutput();
        const auto boards = client->presentDevices();
        ASSERT_EQ(boards.size(), 1u);
        ASSERT_EQ(client->writeDeviceKey(0, boards[0]), kern::STATUS_SUCCESS);
        ASSERT_EQ(client->open(0), kern::STATUS_SUCCESS);
    }
    void reopen()
    {
        client->close();
        ASSERT_EQ(client->open(0), kern::STATUS_SUCCESS);
    }
    void TearDown() override
    {
        client.reset();
        if (inst) {
            inst->shutdown();
            EXPECT_EQ(inst->poolBlocksOutstanding(), 0u) << inst->poolLeakReport();
            EXPECT_EQ(inst->mappingsOutstanding(), 0u);
            EXPECT_EQ(inst->lockedBuffersOutstanding(), 0u);
        }
        inst.reset();
    }
    // The unread trace, which is then read.
    std::string readTrace()
    {
        void *host = nullptr;
        const uint32_t at = client->alloc(100000, true, &host);
        kern::acq::IoctlParams p;
        p.setU32(4, 2);
        p.setU32(12, 100000);
        p.setU32(16, at);
        EXPECT_EQ(client->request(kern::acq::IOCTL_ACQ_TRACE, p), kern::STATUS_SUCCESS);
        std::string t(static_cast<char *>(host), p.u32(20));
        client->free(at);
        return t;
    }
    // The trace mask (3 after an open: stamped lines).
    void setTraceMask(uint32_t mask)
    {
        kern::acq::IoctlParams p;
        p.setU32(4, 1);
        p.setU32(8, mask);
        EXPECT_EQ(client->request(kern::acq::IOCTL_ACQ_TRACE, p), kern::STATUS_SUCCESS);
    }
    std::vector<std::pair<uint32_t, uint16_t>> writes() const
    {
        std::vector<std::pair<uint32_t, uint16_t>> w;
        for (const auto &r : board->registerWrites())
            w.emplace_back(r.index, r.value);
        return w;
    }
    // Caller memory whose last byte ends the region, so that any byte past
    // `bytes` falls outside it.
    uint32_t callerTail(uint32_t bytes, uint8_t **host, uint32_t regionBytes = 4096)
    {
        void *h = nullptr;
        const uint32_t at = client->alloc(regionBytes, true, &h);
        *host = static_cast<uint8_t *>(h) + regionBytes - bytes;
        return at + regionBytes - bytes;
    }

    std::unique_ptr<kern::Instance> inst;
    std::unique_ptr<acqclient::AcqClient> client;
    sim::AcqBoard *board = nullptr;
    // Set before boot(): the instance runs on the real-time clock (for the
    // cases that sleep while the workers run).
    bool realClock = false;
};

// Boards of the tests.
inline const std::string kOlderBoard = "device = 0x0409\nsubsystem = 0x0002\neeprom = board\nserial = 1234\n"
                                       "boardtype = 17\n";
inline const std::string kNewerWithModule = "device = 0x0468\nsubsystem = 0x0002\neeprom = board\nserial = 555\n"
                                            "boardtype = 40\nmodule = descriptor\nmoduletype = 32\n"
                                            "modulesubtype = 1\nmoduleserial = 77\n";
inline const std::string kNewerWithoutModule = "device = 0x0468\nsubsystem = 0x2000\neeprom = board\nserial = 99\n"
                                               "boardtype = 42\n";
