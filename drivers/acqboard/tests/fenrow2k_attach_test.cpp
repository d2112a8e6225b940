// fenrow2k's discovery, identification, attach and capabilities, and the
// load-time scan that publishes the boards, against simulated machines.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fenrow2k.h"
#include "kernel/client.h"
#include "kernel/instance.h"
#include "sim/acqboard/acqboard.h"

using namespace fenrow2k;

namespace {

// Numbers are printed in decimal, so device 0x0468 comes out as 1128. The section name is built
// from bus and slot, which keeps entries apart as long as no two share a place. `more` is appended
// as it stands and must end in a newline, because the next section header follows directly.
std::string boardEntry(uint32_t bus, uint32_t slot, uint32_t device, uint32_t subsystem, const std::string &more = "")
{
    return "[hardware b" + std::to_string(bus) + "_" + std::to_string(slot) + "]\ntype = acqboard\nbus = " +
           std::to_string(bus) + "\nslot = " + std::to_string(slot) + "\ndevice = " + std::to_string(device) +
           "\nsubsystem = " + std::to_string(subsystem) + "\n" + more;
}

// A test calls boot() once with its machine text, works through `d`, and leaves the cleanup to
// TearDown(), which also checks for leaks. A test must therefore detach its boards and free its
// own pool blocks before it ends.
class Fenrow2kAttach : public ::testing::Test {
protected:
    // The scope is entered before createDriverState, which is given no instance of its own;
    // TearDown() undoes the steps in reverse.
    void boot(const std::string &text)
    {
        Instance::Options o;
        o.machineText = text;
        o.virtualClock = true;
        std::string error;
        inst = Instance::create(o, &error);
        ASSERT_TRUE(inst) << error;
        scope = std::make_unique<InstanceScope>(*inst);
        d = createDriverState(nullptr);
    }
    // The driver state goes first so that what it holds is not counted as a leak. The two counts
    // must be read before the instance is released.
    void TearDown() override
    {
        if (!inst)
            return;
        destroyDriverState(d);
        EXPECT_EQ(inst->mappingsOutstanding(), 0u);
        EXPECT_EQ(inst->poolBlocksOutstanding(), 0u) << inst->poolLeakReport();
        scope.reset();
        inst.reset();
    }
    // Does not move the read position, so a later call returns the earlier text again, with the
    // new text after it. It copies one contiguous range, which holds while the write position has
    // not fallen below the read position.
    std::string trace() const
    {
        return std::string(d->traceRing + d->traceReadPos, d->traceWritePos - d->traceReadPos);
    }
    // `v` starts at 0, so a key that cannot be opened reads as 0. Expected values should be
    // nonzero to prove that something was stored.
    uint32_t dword(const std::string &key, const char *name)
    {
        RegKey *k = nullptr;
        uint32_t v = 0;
        if (statusOk(kRegOpenKey(key.c_str(), &k, inst.get()))) {
            kRegQueryValue(k, name, nullptr, &v, 4);
            kRegCloseKey(k);
        }
        return v;
    }
    // Names come back in enumeration order. A key that cannot be opened and a key with no subkeys
    // both give an empty list.
    std::vector<std::string> subkeys(const char *key)
    {
        std::vector<std::string> names;
        RegKey *k = nullptr;
        if (!statusOk(kRegOpenKey(key, &k, inst.get())))
            return names;
        char name[64];
        for (uint32_t i = 0; kRegEnumSubkey(k, i, name, sizeof name) == STATUS_SUCCESS; ++i)
            names.push_back(name);
        kRegCloseKey(k);
        return names;
    }

    // Members are destroyed in reverse order, so the scope ends before the instance even without
    // TearDown(). `d` is a plain pointer that TearDown() has to destroy.
    std::unique_ptr<Instance> inst;
    std::unique_ptr<InstanceScope> scope;
    DriverState *d = nullptr;
};

TEST_F(Fenrow2kAttach, TheIdentificationTableNamesTypesAndProtocols)
{
    // In rows with `served` 0 the type and protocol are not compared. Device 0x0468 appears with
    // three subsystems: 0x0002 gives type 40, 0x2800 gives type 46 and 0x0003 is refused, so the
    // device number alone does not decide.
    struct Case {
        uint32_t device, subsystem;
        uint32_t served, type, protocol;
    } cases[] = {
        {0x0409, 0x0002, 1, 17, 400}, {0x0409, 0x2000, 1, 22, 400}, {0x0425, 0xD004, 1, 20, 500},
        {0x045A, 0x0002, 1, 34, 400}, {0x045A, 0x2000, 1, 35, 400}, {0x0468, 0x0002, 1, 40, 400},
        {0x0468, 0x2800, 1, 46, 400}, {0x0434, 0x0002, 0, 0, 0},    {0x0468, 0x0003, 0, 0, 0},
        {0x0999, 0x0002, 0, 0, 0},
    };
    std::string machine;
    // The row index doubles as the slot number. The ten rows fill slots 0 to 9, which leaves 20 to
    // 22 free for the special cases below.
    for (uint32_t i = 0; i < std::size(cases); ++i)
        machine += boardEntry(0, i, cases[i].device, cases[i].subsystem);
    // Device and subsystem equal those of the served row in slot 5, so the vendor is the one thing
    // that can get this board refused.
    machine += boardEntry(0, 20, 0x0468, 0x0002, "vendor = 0x1234\n");   // another vendor
    machine += "[hardware f]\ntype = pcidevice\nbus = 0\nslot = 21\n";
    boot(machine);
    for (uint32_t i = 0; i < std::size(cases); ++i) {
        PciBoardEntry e;
        EXPECT_EQ(pciIdentify(0, i, &e), cases[i].served) << i;
        if (cases[i].served) {
            EXPECT_EQ(e.deviceType, cases[i].type) << i;
            EXPECT_EQ(e.protocol, cases[i].protocol) << i;
        }
    }
    PciBoardEntry e;
    EXPECT_EQ(pciIdentify(0, 20, &e), 0u);
    EXPECT_EQ(pciIdentify(0, 21, &e), 0u);
    EXPECT_EQ(pciIdentify(0, 22, &e), 0u);   // empty slot
    EXPECT_EQ(pciIdentify(9, 0, &e), 0u);    // no bus
}

// Needs no instance: deviceCapabilities works from the two numbers alone, hence a plain TEST
// without the fixture.
TEST(Fenrow2kCapabilities, TheTablesByTypeAndSubtype)
{
    // The subtype matters for some types: 44/0 has two analog outputs, 44/1 has four and 44/3 has
    // none. `testPattern` is not a copy of `newer`, since 23/2 and 36/0 have the first without the
    // second. The last row is a type with no capabilities at all.
    struct Case {
        uint32_t type, subtype;
        uint32_t ai, dio, ctr, ao, wave, newer, gainFixed, testPattern;
    } cases[] = {
        {17, 0, 1, 1, 1, 2, 1, 0, 0, 0}, {18, 0, 1, 1, 1, 4, 1, 0, 0, 0}, {19, 0, 0, 1, 1, 0, 0, 0, 0, 0},
        {20, 0, 0, 0, 0, 4, 1, 0, 0, 0}, {21, 0, 0, 1, 1, 4, 1, 0, 0, 0}, {22, 0, 1, 1, 1, 0, 0, 0, 0, 0},
        {40, 0, 1, 1, 1, 2, 1, 1, 0, 1}, {46, 0, 1, 1, 1, 0, 0, 1, 1, 1}, {44, 0, 1, 1, 1, 2, 1, 1, 0, 1},
        {44, 1, 1, 1, 1, 4, 1, 1, 0, 1}, {44, 3, 1, 1, 1, 0, 0, 1, 1, 1}, {47, 4, 1, 1, 1, 4, 1, 1, 0, 1},
        {47, 2, 1, 1, 1, 0, 0, 1, 0, 1}, {48, 0, 1, 1, 0, 2, 1, 1, 0, 1}, {49, 1, 1, 1, 0, 0, 0, 1, 0, 1},
        {23, 2, 0, 0, 0, 0, 0, 0, 0, 1}, {23, 8, 0, 0, 0, 0, 0, 0, 0, 0}, {36, 0, 0, 0, 0, 0, 0, 0, 0, 1},
        {99, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        Capabilities k;
        deviceCapabilities(&k, c.type, c.subtype);
        // Comparing vectors prints all eight values on a mismatch. The order here must stay the
        // same as in the expected vector below.
        const std::vector<uint32_t> got{k.analogInput, k.digitalIO, k.counters,   k.analogOutputs, k.waveformOutput,
                                        k.newerBoard,  k.gainFixedX1, k.testPattern};
        EXPECT_EQ(got, (std::vector<uint32_t>{c.ai, c.dio, c.ctr, c.ao, c.wave, c.newer, c.gainFixed, c.testPattern}))
            << c.type << "/" << c.subtype;
        // These four follow from `newer` alone. Type 40 expects 48000, 83, 0 and 256; type 17
        // expects 1000, 5000, 1 and 0.
        EXPECT_EQ(k.inputClockKHz, c.newer ? 48000u : 1000u);
        EXPECT_EQ(k.shortestPeriodNs, c.newer ? 83u : 5000u);
        EXPECT_EQ(k.calTableInUse, c.newer ? 0u : 1u);
        EXPECT_EQ(k.scanCountOffset, c.newer ? 256u : 0u);
    }
}

// The entries are listed in neither bus nor slot order, so the numbering must come from the scan.
// Slot 2 becomes fenrw2K0 and slot 5 fenrw2K1; the 0x0434 board and the foreign device get no
// record, and the old fenrw2K5 key must be gone.
TEST_F(Fenrow2kAttach, TheScanPublishesEachBoardInBusThenSlotOrderAndRemovesStaleRecords)
{
    boot("[registry Tiro_Present_Devices\\fenrw2K5]\nAliasName = sz:stale\n" +
         boardEntry(1, 5, 0x0409, 0x0002, "bridge = 9080\n") +
         boardEntry(1, 2, 0x0468, 0x0002, "eeprom = board\nserial = 1234\nboardtype = 40\n") +
         boardEntry(0, 3, 0x0434, 0x0002) + "[hardware f]\ntype = pcidevice\nbus = 0\nslot = 1\n");
    EXPECT_EQ(loadTimeScan(d), 2u);
    EXPECT_EQ(subkeys("Tiro_Present_Devices"), (std::vector<std::string>{"fenrw2K0", "fenrw2K1"}));
    const std::string k0 = "Tiro_Present_Devices\\fenrw2K0", k1 = "Tiro_Present_Devices\\fenrw2K1";
    // The bus is in the upper 16 bits and the slot in the lower 16, so bus 1, slot 2 gives
    // 0x00010002.
    EXPECT_EQ(dword(k0, "Location"), 0x00010002u);
    EXPECT_EQ(dword(k0, "DeviceType"), 40u);
    EXPECT_EQ(dword(k0, "SerialNumber"), 1234u);
    EXPECT_EQ(dword(k0, "Protocol"), 400u);
    EXPECT_EQ(dword(k1, "Location"), 0x00010005u);
    EXPECT_EQ(dword(k1, "DeviceType"), 17u);
    EXPECT_EQ(dword(k1, "SerialNumber"), 0xFFFFFFFFu);   // a blank EEPROM
    RegKey *k = nullptr;
    ASSERT_EQ(kRegOpenKey(k1.c_str(), &k, inst.get()), STATUS_SUCCESS);
    // Zero-filled, so the text ends properly for the string comparison whether or not the query
    // stores a terminator.
    char alias[32] = {};
    uint32_t needed = 0;
    EXPECT_EQ(kRegQueryValue(k, "AliasName", nullptr, alias, sizeof alias, &needed), STATUS_SUCCESS);
    // "fenrowdev2K1" has 12 characters, so the reported size leaves out a terminating zero.
    EXPECT_EQ(needed, 12u);
    EXPECT_STREQ(alias, "fenrowdev2K1");
    kRegCloseKey(k);
    // Both FPGAs were loaded (forced), and the boards are detached again.
    EXPECT_EQ(sim::acqBoard(*inst, 0)->configurationsDone(), 1u);
    EXPECT_EQ(sim::acqBoard(*inst, 1)->configurationsDone(), 1u);
    EXPECT_EQ(d->traceMask.load(), 11u);
}

TEST_F(Fenrow2kAttach, ARecordThatCannotBeWrittenIsLeftOut)
{
    boot(boardEntry(1, 2, 0x0468, 0x0002) + boardEntry(1, 3, 0x0468, 0x0002));
    // The first board can still be published. The second must drop out of the count and also leave
    // no partly written key behind.
    inst->failRegistryWritesUnder("Tiro_Present_Devices\\fenrw2K1");
    EXPECT_EQ(loadTimeScan(d), 1u);
    EXPECT_EQ(subkeys("Tiro_Present_Devices"), (std::vector<std::string>{"fenrw2K0"}));
    inst->failRegistryWritesUnder("");
    // With the parent key refusing writes, neither board can be recorded, so the count falls to 0
    // although both are still in the machine.
    inst->failRegistryWritesUnder("Tiro_Present_Devices");
    EXPECT_EQ(loadTimeScan(d), 0u);
}

// BasePortAddress holds the location as the scan publishes it: 0x00030004 is bus 3, slot 4. The
// three keys lead to a served board, a foreign device and a 0x0434 board, in that order.
TEST_F(Fenrow2kAttach, AnOpenAttachesTheBoardItsRegistryKeyNames)
{
    boot("[registry tiro\\fenrw2K0]\nBasePortAddress = dword:0x00010002\n"
         "[registry tiro\\fenrw2K1]\nBasePortAddress = dword:0x00000001\nDeviceType = dword:40\n"
         "[registry tiro\\fenrw2K2]\nBasePortAddress = dword:0x00030004\nDeviceType = dword:44\n" +
         boardEntry(1, 2, 0x0468, 0x0002, "fault.configured = 1\n") +
         "[hardware f]\ntype = pcidevice\nbus = 0\nslot = 1\n" +
         boardEntry(3, 4, 0x0434, 0x0002, "fault.configured = 1\n"));
    // The location is not filled in, so CommAttach has to find it through the key path. The
    // mutexes need freeBoardRecordMutexes before the record is replaced or released, as the
    // unique_ptr is not relied on for that.
    auto open = [&](const char *key, int32_t protocol) {
        auto b = std::make_unique<BoardRecord>();
        b->driver = d;
        b->protocol = protocol;
        std::snprintf(b->keyPath, sizeof b->keyPath, "%s", key);
        return b;
    };
    // The key's location matches a scanned board.
    auto b = open("tiro\\fenrw2K0", 400);
    EXPECT_EQ(CommAttach(b.get()), 1u);
    EXPECT_EQ(b->location.attached, 1);
    EXPECT_EQ(b->location.deviceType, 40u);
    // An attached board holds two mappings; CommDetach has to bring the count back to 0.
    EXPECT_EQ(inst->mappingsOutstanding(), 2u);
    EXPECT_EQ(sim::acqBoard(*inst, 0)->configurationsStarted(), 0u);   // configured: not reloaded
    EXPECT_EQ(sim::acqBoard(*inst, 0)->latencyTimer(), 0xFF);
    // D0, memory enable, the latency timer, the interrupt line: in that order.
    std::vector<uint32_t> offsets;
    for (const auto &w : sim::acqBoard(*inst, 0)->configWrites())
        offsets.push_back(w.offset);
    EXPECT_EQ(offsets, (std::vector<uint32_t>{0x44, 0x04, 0x0D, 0x3C}));
    EXPECT_NE(trace().find("FENRW2K: CommAttach: Info...Found Fenrow Bus=1, Slot=2, Protocol=400, DevType=40\n"),
              std::string::npos);
    CommDetach(b.get());
    EXPECT_EQ(b->location.attached, 0);
    EXPECT_EQ(inst->mappingsOutstanding(), 0u);
    freeBoardRecordMutexes(b.get());

    // A location that matches no scanned board: a 0x0434 board there is
    // opened with the registry's type.
    b = open("tiro\\fenrw2K2", 500);
    EXPECT_EQ(CommAttach(b.get()), 1u);
    EXPECT_EQ(b->location.deviceType, 44u);
    EXPECT_NE(trace().find("FENRW2K: DaqDriverOpen: Info...bus=3, slot=4, deviceType=44, protocol=500\n"),
              std::string::npos);
    CommDetach(b.get());
    freeBoardRecordMutexes(b.get());

    // A foreign device there: nothing written, nothing mapped.
    sim::ForeignPciDevice *foreign = sim::foreignPciDevice(*inst, 0);
    // The key's DeviceType of 40 must not be enough to claim the slot, or the driver would write
    // into the configuration space of someone else's device.
    b = open("tiro\\fenrw2K1", 400);
    EXPECT_EQ(CommAttach(b.get()), 0u);
    EXPECT_TRUE(foreign->configWrites().empty());
    EXPECT_EQ(inst->mappingsOutstanding(), 0u);
    EXPECT_NE(trace().find("FENRW2K: daqPciAttach: ERROR...no board of ours at bus=0, slot=1"), std::string::npos);
    freeBoardRecordMutexes(b.get());

    // Protocols other than 400 and 500 never attach.
    for (int32_t protocol : {300, 7, 0, 1, 2, 3, 4, 5, 6}) {
        b = open("tiro\\fenrw2K0", protocol);
        EXPECT_EQ(CommAttach(b.get()), 0u) << protocol;
        freeBoardRecordMutexes(b.get());
    }
    EXPECT_EQ(inst->mappingsOutstanding(), 0u);
}

// The attach is broken at two points: slot 2 fails while its FPGA is loaded, slot 3 has a bridge
// chip that is not recognized. Either way the mappings made so far must be undone by CommAttach
// itself, as no CommDetach follows.
TEST_F(Fenrow2kAttach, AFailedLoadOrAnUnknownBridgeLeavesNothingMapped)
{
    boot(boardEntry(1, 2, 0x0468, 0x0002, "fault.signature = 1\n") +
         boardEntry(1, 3, 0x0468, 0x0002, "bridge = 0x12345678\n") + "[hardware off]\ntype = pcibus\nbus = 9\n");
    for (uint32_t slot : {2u, 3u}) {
        BoardRecord b;
        b.driver = d;
        b.protocol = 400;
        b.location = PciLocation{};
        b.location.bus = 1;
        b.location.slot = slot;
        // With the location marked as known, no registry key is needed. forceFpgaLoad makes the
        // load run, which is where slot 2's fault shows.
        b.location.locationKnown = 1;
        b.location.forceFpgaLoad = 1;
        EXPECT_EQ(CommAttach(&b), 0u) << slot;
        EXPECT_EQ(b.location.attached, 0) << slot;
        EXPECT_EQ(inst->mappingsOutstanding(), 0u) << slot;
        freeBoardRecordMutexes(&b);
    }
    const std::string t = trace();
    EXPECT_NE(t.find("FENRW2K: daqPciAttach: Info...loadFpga FAILED\n"), std::string::npos);
    EXPECT_NE(t.find("FENRW2K: daqPciAttach: ERROR...unrecognized PciChipId(0x12345678)\n"), std::string::npos);
    EXPECT_NE(t.find("FENRW2K: utilUnmapIoSpace: VirtualAddress="), std::string::npos);
}

TEST_F(Fenrow2kAttach, AnOpensAttachLeavesTheMaskAtThreeOrAtZeroWhenItFails)
{
    boot("[registry tiro\\fenrw2K0]\nProtocol = dword:400\nBasePortAddress = dword:0x00010002\n" +
         boardEntry(1, 2, 0x0468, 0x0002, "fault.configured = 1\n"));
    // One pass succeeds and one fails on the same board and key; the protocol is the sole
    // difference.
    for (const auto &[protocol, mask] : {std::pair{400, 3u}, std::pair{0, 0u}}) {
        auto *c = new OpenContext;
        c->inputRing = static_cast<uint8_t *>(allocMemory(kRingBytes, kPoolTag, kNonPaged));
        c->inputDescriptors = static_cast<uint8_t *>(allocMemory(kDescriptorBytes, kPoolTag, kNonPaged));
        c->outputRing = static_cast<uint8_t *>(allocMemory(kRingBytes, kPoolTag, kNonPaged));
        c->outputDescriptors = static_cast<uint8_t *>(allocMemory(kDescriptorBytes, kPoolTag, kNonPaged));
        std::snprintf(c->board.keyPath, sizeof c->board.keyPath, "tiro\\fenrw2K0");
        c->board.driver = d;
        c->board.protocol = protocol;
        // Starts from the mask that the load-time scan leaves, so both 3 and 0 are visible
        // changes.
        d->traceMask = 11;
        EXPECT_EQ(entryInitDevice(d, c), protocol == 400);
        EXPECT_EQ(d->traceMask.load(), mask) << protocol;
        // The rings start on 16-byte physical boundaries.
        EXPECT_EQ(physicalAddress32(c->board.input.ring) % 16, 0u);
        EXPECT_EQ(physicalAddress32(c->board.output.descriptors) % 16, 0u);
        const std::string t = trace();
        EXPECT_EQ(t.find("CommAttach passed"), std::string::npos);   // category 0x800 is off during the attach
        // A failed open gets no entryUninitDevice. What the test made itself is freed below on
        // both paths.
        if (protocol == 400) {
            EXPECT_EQ(c->registerTestPassed, 1u);
            EXPECT_EQ(c->caps.analogInput, 1u);
            EXPECT_EQ(c->board.deviceType, 40u);
            entryUninitDevice(d, c);
        }
        freeBoardRecordMutexes(&c->board);
        // Frees the addresses that allocMemory returned and not the ring pointers in the board
        // record, which may have been moved up to a boundary.
        for (uint8_t *p : {c->inputRing, c->inputDescriptors, c->outputRing, c->outputDescriptors})
            freeMemory(p, 0, kNonPaged);
        delete c;
    }
}

// The board is one that attaches in the test before. With `described = 0` the attach must fail
// before the first configuration write.
TEST_F(Fenrow2kAttach, WithoutAHardwareDescriptionNothingIsAttached)
{
    boot(boardEntry(1, 2, 0x0468, 0x0002, "fault.configured = 1\n") +
         "[hardware off]\ntype = pcibus\nbus = 9\ndescribed = 0\n");
    BoardRecord b;
    b.driver = d;
    b.protocol = 400;
    b.location.bus = 1;
    b.location.slot = 2;
    b.location.locationKnown = 1;
    EXPECT_EQ(CommAttach(&b), 0u);
    EXPECT_TRUE(sim::acqBoard(*inst, 0)->configWrites().empty());
    freeBoardRecordMutexes(&b);
}

} // namespace
