#pragma once
// A test of fenrow2k's internals on one simulated board: an instance built
// from the board's entry, the calling thread working for it, a driver state,
// and a board record whose windows are mapped as the attach would map them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fenrow2k.h"
#include "kernel/instance.h"
#include "sim/acqboard/acqboard.h"

class BoardFixture : public ::testing::Test {
protected:
    void bootBoard(const std::string &entry, uint32_t bus, uint32_t slot, int32_t protocol)
    {
        kern::Instance::Options o;
        o.machineText = "[hardware b]\ntype = acqboard\nbus = " + std::to_string(bus) + "\nslot = " +
                        std::to_string(slot) + "\n" + entry;
        o.virtualClock = true;
        std::string error;
        inst = kern::Instance::create(o, &error);
        ASSERT_TRUE(inst) << error;
        scope = std::make_unique<kern::InstanceScope>(*inst);
        d = fenrow2k::createDriverState(nullptr);
        board = sim::acqBoard(*inst, 0);
        const uint16_t command = 2;
        kern::writePciConfig(bus, slot, 4, &command, 2);
        b = std::make_unique<fenrow2k::BoardRecord>();
        b->driver = d;
        b->protocol = protocol;
        b->registerMutex = fenrow2k::initMutex();
        b->registerMutexInitialised = 1;
        b->location.registers =
            static_cast<uint8_t *>(kern::mapIoSpace(board->boardWindow(), fenrow2k::kRegisterWindowBytes, false));
        b->location.bridge =
            static_cast<uint8_t *>(kern::mapIoSpace(board->bridgeWindow(), fenrow2k::kBridgeWindowBytes, false));
    }
    void TearDown() override
    {
        if (!inst)
            return;
        kern::unmapIoSpace(const_cast<uint8_t *>(b->location.registers), fenrow2k::kRegisterWindowBytes);
        kern::unmapIoSpace(const_cast<uint8_t *>(b->location.bridge), fenrow2k::kBridgeWindowBytes);
        kern::destroyMutex(b->registerMutex);
        fenrow2k::destroyDriverState(d);
        scope.reset();
        inst.reset();
    }
    // The unread trace, which is then read.
    std::string takeTrace()
    {
        std::string t(d->traceRing + d->traceReadPos, d->traceWritePos - d->traceReadPos);
        d->traceReadPos = d->traceWritePos;
        return t;
    }

    std::unique_ptr<kern::Instance> inst;
    std::unique_ptr<kern::InstanceScope> scope;
    fenrow2k::DriverState *d = nullptr;
    sim::AcqBoard *board = nullptr;
    std::unique_ptr<fenrow2k::BoardRecord> b;
};
