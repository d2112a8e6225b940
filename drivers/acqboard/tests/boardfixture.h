/*
 * Builds one simulated machine on a virtual clock and gives a test direct access to the driver's
 * internal functions, without a client or a request in between. bootBoard comes first, because the
 * driver state, the board record and the contexts all rest on the instance it creates. makeContext
 * takes its protocol from that record and replaces the context of an earlier call. TearDown goes
 * the opposite way: mappings and mutexes, then the driver state, the scope and at last the
 * instance.
 */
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
        // Bit 1 of the PCI command register, at offset 4, turns on memory decoding for the windows
        // that setUpRecord maps next.
        const uint16_t command = 2;
        kern::writePciConfig(bus, slot, 4, &command, 2);
        b = std::make_unique<fenrow2k::BoardRecord>();
        setUpRecord(b.get(), protocol);
    }
    // An open's context on the same board, with the capabilities of its type.
    fenrow2k::OpenContext *makeContext(uint32_t deviceType, uint32_t subtype = 0)
    {
        // The old context's windows and mutex are released by hand, since destroying the object
        // alone does not do it. Pointers from an earlier call dangle afterwards.
        if (ctx)
            tearDownRecord(&ctx->board);
        ctx = std::make_unique<fenrow2k::OpenContext>();
        setUpRecord(&ctx->board, b->protocol);
        ctx->board.deviceType = deviceType;
        ctx->board.deviceSubtype = subtype;
        fenrow2k::deviceCapabilities(&ctx->caps, deviceType, subtype);
        ctx->calTableInUse = ctx->caps.calTableInUse;
        // Set directly, so that a test can configure input without first running a register test.
        ctx->registerTestPassed = ctx->analogInputReady = 1;
        fenrow2k::resetCounterTables(ctx.get());
        return ctx.get();
    }
    void TearDown() override
    {
        // A failed assertion in bootBoard can leave no instance, and then there is nothing to
        // undo.
        if (!inst)
            return;
        if (ctx)
            tearDownRecord(&ctx->board);
        ctx.reset();
        tearDownRecord(b.get());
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

    void setUpRecord(fenrow2k::BoardRecord *r, int32_t protocol)
    {
        r->driver = d;
        r->protocol = protocol;
        r->registerMutex = fenrow2k::initMutex();
        r->registerMutexInitialised = 1;
        r->location.registers =
            static_cast<uint8_t *>(kern::mapIoSpace(board->boardWindow(), fenrow2k::kRegisterWindowBytes, false));
        r->location.bridge =
            static_cast<uint8_t *>(kern::mapIoSpace(board->bridgeWindow(), fenrow2k::kBridgeWindowBytes, false));
    }
    static void tearDownRecord(fenrow2k::BoardRecord *r)
    {
        // The sizes have to match the ones used for mapping in setUpRecord.
        kern::unmapIoSpace(const_cast<uint8_t *>(r->location.registers), fenrow2k::kRegisterWindowBytes);
        kern::unmapIoSpace(const_cast<uint8_t *>(r->location.bridge), fenrow2k::kBridgeWindowBytes);
        kern::destroyMutex(r->registerMutex);
    }

    std::unique_ptr<kern::Instance> inst;
    std::unique_ptr<kern::InstanceScope> scope;
    fenrow2k::DriverState *d = nullptr;
    sim::AcqBoard *board = nullptr;
    std::unique_ptr<fenrow2k::BoardRecord> b;
    std::unique_ptr<fenrow2k::OpenContext> ctx;
};
