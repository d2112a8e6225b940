// The kernel layer's services for PCI board drivers: PCI configuration, the
// pool's physical memory and bus-master access, the caller's address space
// with probes and locked buffers, registry writes, system time and the
// thread-creation switch. A small PCI test device and a driver linked into
// the test stand in for a board and its module.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/client.h"
#include "kernel/ddk.h"
#include "kernel/instance.h"
#include "kernel/simbus.h"
#include "testsupport.h"

using namespace kern;

namespace {

// ---- a PCI test device ------------------------------------------------------------

struct TestPci : SimHardware, PciFunction, MemoryDevice {
    // The machine entry chooses the role: a slot registers a PCI function, listbus makes a bus
    // known without a function on it, and a window maps device memory. An entry may leave out the
    // ones it does not need.
    TestPci(SimBus &b, const MachineSection &e) : bus(b)
    {
        // Each byte holds its own offset, so a read shows where it came from: a word read at
        // offset 250 is 0xFBFA.
        for (uint32_t i = 0; i < 256; ++i)
            space[i] = static_cast<uint8_t>(i);
        // The id bytes replace the pattern at offsets 0 and 1. Read as a little-endian word they
        // give 0x4F52, the value the read cases expect.
        space[0] = 0x52;
        space[1] = 0x4F;
        if (e.has("slot"))
            bus.addPciFunction(static_cast<uint32_t>(e.number("bus")), static_cast<uint32_t>(e.number("slot")), this);
        if (e.has("listbus"))
            bus.addPciBus(static_cast<uint32_t>(e.number("listbus")));
        // The default is true, so an entry has to say described = 0 to switch the description off.
        if (!e.flag("described", true))
            bus.setPciDescribed(false);
        // A device window inside the pool's physical range: no frame may lie there.
        if (e.has("window")) {
            window = e.number("window");
            bus.mapMemory(window, 0x10000, this);
        }
    }
    // The bus was given plain pointers to this object, so both registrations must go before its
    // memory does.
    ~TestPci() override
    {
        bus.removePciFunction(this);
        bus.unmapMemory(this);
    }
    std::string type() const override { return "testpci"; }
    // Copies without a range check, so offset plus length must not exceed 256 when this is
    // reached. The case that asks for 16 bytes at 250 expects the cut to 6 to be made before.
    void configRead(uint32_t offset, void *buffer, uint32_t length) override
    {
        std::memcpy(buffer, space + offset, length);
    }
    // Records the write and leaves the space as it is, so later reads still return the starting
    // pattern.
    void configWrite(uint32_t offset, const void *buffer, uint32_t length) override
    {
        std::lock_guard<std::mutex> l(m);
        writes.emplace_back(offset, std::vector<uint8_t>(static_cast<const uint8_t *>(buffer),
                                                         static_cast<const uint8_t *>(buffer) + length));
    }
    // The window exists to occupy physical addresses; its contents do not matter to the tests.
    uint32_t memRead(uint64_t, unsigned) override { return 0; }
    void memWrite(uint64_t, unsigned, uint32_t) override {}

    SimBus &bus;
    uint8_t space[256];
    uint64_t window = 0;
    std::mutex m;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> writes;
};

// Registers the hardware type while static objects are initialised, before a test can boot a
// machine that names it. The bool is there so that the lambda has something to initialise.
const bool g_hw = [] {
    registerHardwareType("testpci", [](SimBus &b, const MachineSection &e, std::string *) {
        return std::unique_ptr<SimHardware>(new TestPci(b, e));
    });
    return true;
}();

// ---- a driver whose device control runs the test's routine ----------------------------

std::function<void(Request *)> g_control;
// When set, runs inside the driver's entry routine before the device is created; a failing status
// from it ends the entry.
std::function<Status(Driver *)> g_entry;
Device *g_device = nullptr;

// Serves all major codes. The test's routine runs before the request is completed, while the
// request is still pending and can be used for probes and locks. The request succeeds whatever the
// routine found, so results travel through variables it captured.
Status probeDispatch(Device *, Request *rq)
{
    if (rq->major == MJ_DEVICE_CONTROL && g_control)
        g_control(rq);
    rq->ioStatus = {STATUS_SUCCESS, 0};
    completeRequest(rq);
    return STATUS_SUCCESS;
}

Status probeEntry(Driver *driver, const char *)
{
    // One routine takes every code, so opening and closing the device succeed without handlers of
    // their own.
    for (int m = 0; m < MJ_COUNT; ++m)
        driver->dispatch[m] = probeDispatch;
    driver->unload = [](Driver *) {
        // Undoes probeEntry() in reverse: the link goes before the device it names.
        deleteSymbolicLink("\\DosDevices\\p0");
        deleteDevice(g_device);
        g_device = nullptr;
    };
    if (g_entry) {
        Status s = g_entry(driver);
        if (!statusOk(s))
            return s;
    }
    Status s = createDevice(driver, 0, "\\Device\\p0", 0x5000, false, &g_device);
    if (statusOk(s))
        s = createSymbolicLink("\\DosDevices\\p0", "\\Device\\p0");
    return s;
}

// The hardware sections are used by position: pci(0) is the function at bus 0 slot 3 and pci(1)
// the one at bus 1 slot 2. The window covers 0x20004000 up to, but not including, 0x20014000,
// which the placement test checks for.
const char *kMachine = R"(
[registry probe]
ImagePath = sz:builtin
Start = dword:1
[registry probe\devices\first]
[registry probe\devices\second]
[hardware foreign]
type = testpci
bus = 0
slot = 3
[hardware board]
type = testpci
bus = 1
slot = 2
[hardware listed]
type = testpci
listbus = 5
[hardware window]
type = testpci
window = 0x20004000
)";

class KernelPci : public ::testing::Test {
protected:
    // The order matters: the handle is closed while its instance exists, and the caller space it
    // was opened with goes after the instance. The two routines are cleared because they may
    // capture locals of the finished test by reference.
    void TearDown() override
    {
        if (h)
            kClose(h);
        inst.reset();
        if (space)
            kDestroyCallerSpace(space);
        g_control = nullptr;
        g_entry = nullptr;
    }
    // A failed ASSERT here leaves boot() but not the test that called it. A timeBase of -1 takes
    // the real time as the base.
    void boot(const std::string &text = kMachine, int64_t timeBase = -1)
    {
        Instance::Options o;
        o.machineText = text;
        o.virtualClock = true;
        o.systemTimeBase = timeBase;
        o.builtinDrivers.push_back({"probe", probeEntry});
        std::string error;
        inst = Instance::create(o, &error);
        ASSERT_TRUE(inst) << error;
    }
    // Opens the device with a caller space and runs fn inside a request.
    void inRequest(const std::function<void(Request *)> &fn)
    {
        // The first call opens the device and later calls reuse the handle. A test that wants its
        // own regions must therefore create the space before its first request.
        if (!h) {
            if (!space)
                space = kCreateCallerSpace();
            ASSERT_EQ(kOpen("p0", &h, inst.get(), space), STATUS_SUCCESS);
        }
        // Set for this one call only, since fn usually refers to locals of the test.
        g_control = fn;
        uint32_t block[26] = {};
        EXPECT_EQ(kIoControl(h, 0x50002408, block, sizeof block, block, sizeof block), STATUS_SUCCESS);
        g_control = nullptr;
    }
    // Gives null if the hardware at that index is not a TestPci.
    TestPci *pci(size_t i) { return dynamic_cast<TestPci *>(inst->hardware(i)); }

    std::unique_ptr<Instance> inst;
    CallerSpace *space = nullptr;
    Handle h = nullptr;
};

// ---- PCI configuration ---------------------------------------------------------------------

TEST_F(KernelPci, ConfigurationReadsAnswerForBusesSlotsAndFunctions)
{
    boot();
    // The result is the returned byte count. An empty slot on a known bus answers 2 with 0xFFFF in
    // the buffer, while an unknown bus and an offset past the space answer 0.
    struct Case {
        const char *what;
        uint32_t bus, slot, offset, length, result;
        uint16_t first;   // the first two bytes read
    } cases[] = {
        {"an empty slot of bus 0", 0, 0, 0, 4, 2, 0xFFFF},
        {"a slot past the last one", 0, 32, 0, 4, 2, 0xFFFF},
        {"a bus that is not there", 7, 0, 0, 4, 0, 0xABAB},
        {"a bus the machine lists", 5, 9, 0, 4, 2, 0xFFFF},
        {"an empty slot of a bus that holds a function", 1, 0, 0, 4, 2, 0xFFFF},
        {"a function's id word", 0, 3, 0, 4, 4, 0x4F52},
        {"a whole space", 1, 2, 0, 256, 256, 0x4F52},
        {"a read cut at the end of the space", 1, 2, 250, 16, 6, 0xFBFA},
        {"a read past the end", 1, 2, 256, 4, 0, 0xABAB},
    };
    InstanceScope scope(*inst);
    for (const auto &c : cases) {
        uint8_t b[256];
        // The filler makes an untouched buffer visible: where nothing may be written, the first
        // word must still read 0xABAB.
        std::memset(b, 0xAB, sizeof b);
        EXPECT_EQ(readPciConfig(c.bus, c.slot, c.offset, b, c.length), c.result) << c.what;
        EXPECT_EQ(uint16_t(b[0] | b[1] << 8), c.first) << c.what;
        if (c.length == 256 && c.result == 256) {
            EXPECT_EQ(b[0x2C], 0x2C) << c.what;
        }
    }
}

TEST_F(KernelPci, ConfigurationWritesReachTheFunctionAndTheDescriptionCanBeOff)
{
    boot();
    {
        // Driver-side calls such as writePciConfig() take no instance and work on the one the
        // scope makes current. The block ends the scope before the instance is replaced below.
        InstanceScope scope(*inst);
        const uint8_t command[2] = {0x06, 0x00};
        EXPECT_EQ(writePciConfig(1, 2, 4, command, 2), 2u);
        EXPECT_EQ(writePciConfig(1, 3, 4, command, 2), 2u);   // empty slot: nothing written
        EXPECT_EQ(writePciConfig(9, 3, 4, command, 2), 0u);   // no bus
        EXPECT_TRUE(pciBusDescribed(BusType::Pci));
        EXPECT_FALSE(pciBusDescribed(BusType::Isa));
        EXPECT_FALSE(pciBusDescribed(BusType::Internal));
        EXPECT_FALSE(pciBusDescribed(static_cast<BusType>(5)));
    }
    // Three writes were made and two of them returned 2, but only the one to an occupied slot may
    // arrive at a device.
    ASSERT_EQ(pci(1)->writes.size(), 1u);
    EXPECT_EQ(pci(1)->writes[0].first, 4u);
    EXPECT_EQ(pci(1)->writes[0].second, (std::vector<uint8_t>{0x06, 0x00}));
    EXPECT_TRUE(pci(0)->writes.empty());

    // Dropped first because the assignment in boot() would build the new instance while the old
    // one still lived.
    inst.reset();
    boot(std::string(kMachine) + "[hardware off]\ntype = testpci\ndescribed = 0\n");
    InstanceScope scope(*inst);
    EXPECT_FALSE(pciBusDescribed(BusType::Pci));
    uint8_t b[4];
    EXPECT_EQ(readPciConfig(0, 3, 0, b, 4), 4u);   // the bus is still there
}

// ---- physical memory --------------------------------------------------------------------------

TEST_F(KernelPci, EachPlacementGivesThePhysicalAddressesItPromises)
{
    boot();
    struct Case {
        bool scattered;
        uint32_t offset;
    } cases[] = {{false, 0}, {false, 0x10}, {false, 0xFF8}, {true, 0}, {true, 0x10}, {true, 0xFF8}};
    const size_t bytes = 3 * 4096 + 100;   // four or five pages
    InstanceScope scope(*inst);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.scattered ? "scattered" : "contiguous") + " at " + std::to_string(c.offset));
        // The placement has to be set before the allocation it is meant to shape.
        inst->setFramePlacement({c.scattered, c.offset});
        auto *p = static_cast<uint8_t *>(allocatePool(PoolType::NonPaged, bytes, poolTag("Phys")));
        ASSERT_NE(p, nullptr);
        const uint64_t first = physicalAddress(p);
        EXPECT_EQ(first % 4096, c.offset);
        int pageSteps = 0;
        // Compares each byte's address with the one before. Inside a page the step must be exactly
        // 1; where a new page begins, contiguous frames go on by 1 and scattered ones must not.
        for (size_t k = 1; k < bytes; ++k) {
            const uint64_t a = physicalAddress(p + k), before = physicalAddress(p + k - 1);
            ASSERT_GE(a, kPoolFramesBegin);
            ASSERT_LT(a, kPoolFramesEnd);
            // Never inside the device window at 0x20004000.
            ASSERT_FALSE(a >= 0x20004000 && a < 0x20014000) << k;
            if (a % 4096 != 0) {
                ASSERT_EQ(a, before + 1) << k;
                continue;
            }
            ++pageSteps;
            if (c.scattered)
                EXPECT_NE(a, before + 1) << k;
            else
                EXPECT_EQ(a, before + 1) << k;
        }
        // Counts the page borders crossed, with the block being 12388 bytes long. From offset 0
        // the last byte is at 12387, which gives 3 crossings; from 0xFF8 it is at 16475, which
        // gives 4.
        EXPECT_EQ(pageSteps, int((c.offset + bytes - 1) / 4096));
        freePool(p);
    }
    int local = 0;
    // Memory that does not come from the pool has no physical address here, and 0 stands for that.
    EXPECT_EQ(physicalAddress(&local), 0u);
    EXPECT_EQ(physicalAddress(nullptr), 0u);
}

TEST_F(KernelPci, BusMastersReachLiveBlocksOnlyAndBadAccessesAreRecorded)
{
    boot();
    InstanceScope scope(*inst);
    inst->setFramePlacement({true, 0x10});
    const size_t bytes = 2 * 4096;
    auto *p = static_cast<uint8_t *>(allocatePool(PoolType::NonPaged, bytes, poolTag("Dma ")));
    ASSERT_NE(p, nullptr);
    // A write that crosses from the first page into the second lands in the
    // block's bytes although the frames are not consecutive.
    uint8_t pattern[40];
    for (int i = 0; i < 40; ++i)
        pattern[i] = static_cast<uint8_t>(0xC0 + i);
    // The block starts 0x10 into its first frame, so 4096 - 16 - 20 = 4060 leaves exactly 20 bytes
    // before the frame ends. The 40-byte pattern is split evenly across the border.
    const size_t at = 4096 - 0x10 - 20;
    const uint64_t pa = physicalAddress(p + at);
    std::vector<uint8_t> back(40);
    // The second half of the range lies in the block's second frame.
    auto write = [&](size_t k, uint8_t v) { return inst->bus().writePhysical(physicalAddress(p + k), &v, 1); };
    EXPECT_TRUE(inst->bus().writePhysical(pa, pattern, 20));
    // The second half needs an address of its own: with scattered frames, pa + 20 does not lead to
    // the block's next byte.
    EXPECT_TRUE(inst->bus().writePhysical(physicalAddress(p + at + 20), pattern + 20, 20));
    EXPECT_EQ(std::memcmp(p + at, pattern, 40), 0);
    EXPECT_TRUE(inst->bus().readPhysical(pa, back.data(), 20));
    EXPECT_EQ(std::memcmp(back.data(), pattern, 20), 0);
    EXPECT_TRUE(write(bytes - 1, 0x5A));
    EXPECT_EQ(p[bytes - 1], 0x5A);

    // Past the block's last byte (the rest of its last frame), past its last
    // frame, and a freed block: refused, recorded, nothing moved.
    const uint64_t last = physicalAddress(p + bytes - 1);
    const uint64_t firstByte = physicalAddress(p);
    uint8_t probe[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The first of the two bytes is still inside the block and the second is not. The access must
    // be refused as a whole, which the unchanged last byte confirms below.
    EXPECT_FALSE(inst->bus().writePhysical(last, probe, 2));
    EXPECT_FALSE(inst->bus().readPhysical(last + 4096, probe, 1));
    EXPECT_FALSE(inst->bus().readPhysical(firstByte - 1, probe, 1));   // before the first byte
    EXPECT_EQ(p[bytes - 1], 0x5A);
    freePool(p);
    EXPECT_FALSE(inst->bus().readPhysical(firstByte, probe, 8));
    EXPECT_FALSE(inst->bus().writePhysical(firstByte, probe, 8));
    // The end of this range wraps round to 0x10, so a plain comparison of the end would let it
    // pass. The refusal must come before any byte moves, as probe holds just 8.
    EXPECT_FALSE(inst->bus().readPhysical(0xFFFFFFFFFFFFFFF0ull, probe, 0x20));
    const auto bad = inst->badPhysicalAccesses();
    // One record for each refused access, in the order made. Index 3 is therefore the first read
    // after the free.
    ASSERT_EQ(bad.size(), 6u);
    EXPECT_EQ(bad[0].physical, last);
    EXPECT_EQ(bad[0].bytes, 2u);
    EXPECT_TRUE(bad[0].write);
    EXPECT_EQ(bad[3].physical, firstByte);
    EXPECT_FALSE(bad[3].write);
    // The refused reads had this buffer as their target and must have left it alone.
    EXPECT_EQ(probe[0], 1);
}

// ---- probes and copies ------------------------------------------------------------------------

TEST_F(KernelPci, ProbesAcceptExactlyTheRegionsOfTheCallersSpace)
{
    boot();
    // Created before the first request, so that the handle is opened with this space and the
    // probes see its regions.
    space = kCreateCallerSpace();
    void *host = nullptr;
    const uint32_t w = kCallerAlloc(space, 0x100, true, &host);
    const uint32_t r = kCallerAlloc(space, 0x40, false);
    const uint32_t top = kCallerAlloc(space, 0x1000, true, nullptr, 0xFFFFF000u);
    ASSERT_EQ(w, 0x10000u);   // the lowest valid address
    ASSERT_NE(r, 0u);
    ASSERT_EQ(top, 0xFFFFF000u);
    EXPECT_EQ(kCallerAlloc(space, 0x10, true, nullptr, 0x8000), 0u);        // below 0x10000
    // The address 0x10100 is itself free, but a new region may not adjoin an old one. Otherwise a
    // range running past the first region would land in the second and look valid.
    EXPECT_EQ(kCallerAlloc(space, 0x10, true, nullptr, w + 0x100), 0u);     // touching a region
    EXPECT_EQ(kCallerAlloc(space, 0, true), 0u);
    // The top of the space is the delicate part: 0xFFFFFFF0 plus 0x10 ends exactly at 4 GiB and is
    // accepted, while plus 0x20 wraps to 0x10 and is refused. Length 0 succeeds at any of the
    // addresses tried.
    struct Case {
        const char *what;
        bool write;
        uint32_t address, length;
        Status result;
    } cases[] = {
        {"address 0", false, 0, 1, STATUS_ACCESS_VIOLATION},
        {"address 0xFFFF", false, 0xFFFF, 1, STATUS_ACCESS_VIOLATION},
        {"a region's first byte", true, w, 1, STATUS_SUCCESS},
        {"a region's last byte", true, w + 0xFF, 1, STATUS_SUCCESS},
        {"a whole region", true, w, 0x100, STATUS_SUCCESS},
        {"one byte past its end", false, w + 0x100, 1, STATUS_ACCESS_VIOLATION},
        {"a range one byte too long", false, w, 0x101, STATUS_ACCESS_VIOLATION},
        {"length 0 at 0", false, 0, 0, STATUS_SUCCESS},
        {"length 0 at the top", true, 0xFFFFFFFFu, 0, STATUS_SUCCESS},
        {"a range whose end wraps", false, 0xFFFFFFF0u, 0x20, STATUS_ACCESS_VIOLATION},
        {"the top region's last bytes", false, 0xFFFFFFF0u, 0x10, STATUS_SUCCESS},
        {"a read-only region read", false, r, 0x40, STATUS_SUCCESS},
        {"a read-only region written", true, r, 1, STATUS_ACCESS_VIOLATION},
    };
    std::vector<Status> got;
    inRequest([&](Request *rq) {
        for (const auto &c : cases)
            got.push_back(c.write ? probeForWrite(rq, c.address, c.length) : probeForRead(rq, c.address, c.length));
    });
    // Also catches the case that the routine never ran, which would leave the list empty and the
    // loop below with nothing to check.
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], cases[i].result) << cases[i].what;

    // Copies probe first and move exactly the bytes asked for.
    std::memset(host, 0x11, 0x100);
    Status in = 0, out = 0, refused = 0, readOnly = 0;
    uint8_t local[8] = {};
    inRequest([&](Request *rq) {
        in = copyFromCaller(rq, local, w + 0xF8, 8);
        const uint8_t data[4] = {9, 8, 7, 6};
        out = copyToCaller(rq, w + 4, data, 4);
        refused = copyToCaller(rq, w + 0xFE, data, 4);
        readOnly = copyToCaller(rq, r, data, 1);
    });
    EXPECT_EQ(in, STATUS_SUCCESS);
    EXPECT_EQ(local[7], 0x11);
    EXPECT_EQ(out, STATUS_SUCCESS);
    EXPECT_EQ(static_cast<uint8_t *>(host)[4], 9);
    EXPECT_EQ(refused, STATUS_ACCESS_VIOLATION);
    // The refused copy began at 0xFE, where two of its four bytes would have fitted. The old
    // filler shows that not even those were moved.
    EXPECT_EQ(static_cast<uint8_t *>(host)[0xFE], 0x11);
    EXPECT_EQ(readOnly, STATUS_ACCESS_VIOLATION);
}

TEST_F(KernelPci, AHandleWithoutACallerSpaceHasNoValidAddress)
{
    boot();
    // Opened without a space argument, so the request has no regions to match an address against.
    ASSERT_EQ(kOpen("p0", &h, inst.get()), STATUS_SUCCESS);
    // Both start with values other than the expected ones, so a routine that did not run would
    // fail the checks.
    Status s = 0, empty = 1;
    g_control = [&](Request *rq) {
        s = probeForRead(rq, 0x10000, 1);
        empty = probeForRead(rq, 0x10000, 0);
    };
    uint32_t block[26] = {};
    kIoControl(h, 0x50002408, block, sizeof block, block, sizeof block);
    EXPECT_EQ(s, STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(empty, STATUS_SUCCESS);
}

// ---- locked buffers ------------------------------------------------------------------------------

TEST_F(KernelPci, LockedBuffersCountUntilUnlockedAndBadRangesLeaveNoDescriptor)
{
    boot();
    space = kCreateCallerSpace();
    void *host = nullptr;
    const uint32_t w = kCallerAlloc(space, 0x200, true, &host);
    const uint32_t r = kCallerAlloc(space, 0x40, false);
    // One row per step: the status, whether a descriptor came back, and how many locks were
    // outstanding at that moment.
    struct Seen {
        Status status;
        bool descriptor;
        size_t count;
    };
    std::vector<Seen> seen;
    void *mapped = nullptr;
    inRequest([&](Request *rq) {
        auto note = [&](Status s, LockedBuffer *d) { seen.push_back({s, d != nullptr, inst->lockedBuffersOutstanding()}); };
        // The pointer starts as a non-null dummy so that a failing lock must clear it to pass.
        // Each lock call is a statement of its own, because as an argument of note() it could be
        // evaluated after d had been read.
        LockedBuffer *d = reinterpret_cast<LockedBuffer *>(1);
        { const Status st = lockCallerBuffer(rq, w + 0x10, 0x100, true, &d); note(st, d); }
        // Mapped while the lock is held. After the unlock the address is compared but no longer
        // used to reach the bytes.
        mapped = mapLockedBuffer(d);
        unlockBuffer(d);
        note(STATUS_SUCCESS, nullptr);
        d = reinterpret_cast<LockedBuffer *>(1);
        { const Status st = lockCallerBuffer(rq, w + 0x180, 0x100, true, &d); note(st, d); }   // past the region
        d = reinterpret_cast<LockedBuffer *>(1);
        { const Status st = lockCallerBuffer(rq, 0x1000, 4, false, &d); note(st, d); }          // outside the space
        d = reinterpret_cast<LockedBuffer *>(1);
        { const Status st = lockCallerBuffer(rq, r, 4, true, &d); note(st, d); }                // read-only, for writing
        d = reinterpret_cast<LockedBuffer *>(1);
        { const Status st = lockCallerBuffer(rq, w, 0, true, &d); note(st, d); }                // empty

        // A self-test buffer at the end of a larger pool block locks as
        // kernel memory; a range that runs past its block does not.
        auto *block = static_cast<uint8_t *>(allocatePool(PoolType::NonPaged, 6000, poolTag("Self")));
        // 2000 + 4000 is exactly the block's 6000 bytes and locks; the next attempt asks for 4001
        // and runs one byte over.
        d = reinterpret_cast<LockedBuffer *>(1);
        { const Status st = lockPoolBuffer(block + 2000, 4000, &d); note(st, d); }
        // Pool memory is mapped at its own address, with no second view.
        EXPECT_EQ(mapLockedBuffer(d), block + 2000);
        unlockBuffer(d);
        d = reinterpret_cast<LockedBuffer *>(1);
        { const Status st = lockPoolBuffer(block + 2000, 4001, &d); note(st, d); }
        int local = 0;
        d = reinterpret_cast<LockedBuffer *>(1);
        { const Status st = lockPoolBuffer(&local, 4, &d); note(st, d); }
        freePool(block);
    });
    const Status S = STATUS_SUCCESS, AV = STATUS_ACCESS_VIOLATION, IP = STATUS_INVALID_PARAMETER;
    ASSERT_EQ(seen.size(), 9u);
    // Rows follow the order of the note() calls. An empty range is an invalid parameter here,
    // unlike in the probes, where length 0 succeeds. The count returns to 0 after both good locks
    // and is not raised by a failed one.
    const Seen want[] = {{S, true, 1}, {S, false, 0}, {AV, false, 0}, {AV, false, 0}, {AV, false, 0},
                         {IP, false, 0}, {S, true, 1}, {AV, false, 0}, {AV, false, 0}};
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(seen[i].status, want[i].status) << i;
        EXPECT_EQ(seen[i].descriptor, want[i].descriptor) << i;
        EXPECT_EQ(seen[i].count, want[i].count) << i;
    }
    EXPECT_EQ(mapped, static_cast<uint8_t *>(host) + 0x10);
    EXPECT_EQ(inst->poolBlocksOutstanding(), 0u);
}

TEST_F(KernelPci, ARegionFreedWhileLockedStaysUntilUnlockedAndALeftLockIsReported)
{
    boot();
    space = kCreateCallerSpace();
    void *host = nullptr;
    const uint32_t w = kCallerAlloc(space, 64, true, &host);
    std::memset(host, 0x77, 64);
    LockedBuffer *d = nullptr, *left = nullptr;
    inRequest([&](Request *rq) {
        ASSERT_EQ(lockCallerBuffer(rq, w, 64, true, &d), STATUS_SUCCESS);
        // A second lock inside the same region. It is left in place on purpose, so the region
        // stays partly locked after d is released and the report at the end has something to name.
        ASSERT_EQ(lockCallerBuffer(rq, w + 8, 8, false, &left), STATUS_SUCCESS);
    });
    // The free takes effect for addresses at once: a second free finds nothing and probes fail,
    // although the bytes live on for the locks.
    EXPECT_TRUE(kCallerFree(space, w));
    EXPECT_FALSE(kCallerFree(space, w));
    inRequest([&](Request *rq) { EXPECT_EQ(probeForRead(rq, w, 1), STATUS_ACCESS_VIOLATION); });
    // The bytes behind the descriptor are still there (the sanitizers would see otherwise).
    auto *bytes = static_cast<uint8_t *>(mapLockedBuffer(d));
    bytes[63] = 0x42;
    EXPECT_EQ(bytes[0], 0x77);
    unlockBuffer(d);
    EXPECT_EQ(inst->lockedBuffersOutstanding(), 1u);

    // A pool block freed while locked likewise goes with its last unlock.
    InstanceScope scope(*inst);
    auto *block = static_cast<uint8_t *>(allocatePool(PoolType::NonPaged, 32, poolTag("Ring")));
    LockedBuffer *pd = nullptr;
    ASSERT_EQ(lockPoolBuffer(block, 32, &pd), STATUS_SUCCESS);
    const uint64_t pa = physicalAddress(block);
    freePool(block);
    // A freed block no longer counts as outstanding, even while a lock keeps its bytes.
    EXPECT_EQ(inst->poolBlocksOutstanding(), 0u);
    static_cast<uint8_t *>(mapLockedBuffer(pd))[31] = 1;
    uint8_t one = 0;
    // The bus still reaches the frames while the lock holds. After the unlock the same physical
    // address is refused.
    EXPECT_TRUE(inst->bus().readPhysical(pa + 31, &one, 1));
    EXPECT_EQ(one, 1);
    unlockBuffer(pd);
    uint8_t b = 0;
    EXPECT_FALSE(inst->bus().readPhysical(pa, &b, 1));

    // The descriptor left locked is named by the leak report.
    EXPECT_EQ(inst->poolLeakReport(), "leak: locked caller buffer of 8 bytes\n");
    (void)left;
}

// ---- registry --------------------------------------------------------------------------------------

TEST_F(KernelPci, RegistryWritesAreReadBackRawAndDeletesTakeSubkeys)
{
    // The machine comes from a real file here, because the test ends by comparing the file's bytes
    // with those read before.
    const std::string file = orvoTestHome() + "/pci-machine.ini";
    std::ofstream(file) << kMachine;
    std::string before;
    {
        std::ifstream in(file, std::ios::binary);
        before.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<Status> driverSide;
    // Runs during startDrivers(), so these calls exercise the driver side. The statuses are
    // collected and compared once the start is over.
    g_entry = [&](Driver *) {
        RegKey *k = nullptr;
        driverSide.push_back(regCreateKey("Tiro_Present_Devices\\fenrw2K0", &k));
        // The 12 bytes are the text without its terminating zero, which the raw read further down
        // relies on.
        driverSide.push_back(regSetValue(k, "AliasName", REG_SZ, "fenrowdev2K0", 12));
        const uint32_t location = 0x00010002;
        driverSide.push_back(regSetValue(k, "Location", REG_DWORD, &location, 4));
        driverSide.push_back(regSetValue(k, "Short", REG_DWORD, &location, 2));   // a DWORD is 4 bytes
        driverSide.push_back(regSetValue(k, "Binary", 3, &location, 4));          // no other type
        regCloseKey(k);
        for (const char *name : {"fenrw2K1", "fenrw2K2"}) {
            // Uses the full path with mixed case where the first create used a relative one; both
            // must lead to the same parent. Creating "deeper" also creates the key above it.
            driverSide.push_back(regCreateKey(std::string("\\Registry\\Machine\\System\\CurrentControlSet\\Services\\"
                                                          "Tiro_Present_Devices\\") + name + "\\deeper",
                                              &k));
            regCloseKey(k);
        }
        // Takes "deeper" along with the key. Repeating the delete must then report not found.
        driverSide.push_back(regDeleteKey("Tiro_Present_Devices\\fenrw2K1"));
        driverSide.push_back(regDeleteKey("Tiro_Present_Devices\\fenrw2K1"));
        return STATUS_SUCCESS;
    };
    Instance::Options o;
    o.machineFile = file;
    o.virtualClock = true;
    o.builtinDrivers.push_back({"probe", probeEntry});
    inst = Instance::create(o);
    ASSERT_TRUE(inst);
    ASSERT_EQ(inst->startDrivers(), STATUS_SUCCESS);
    const Status S = STATUS_SUCCESS, IP = STATUS_INVALID_PARAMETER, NF = STATUS_OBJECT_NAME_NOT_FOUND;
    EXPECT_EQ(driverSide, (std::vector<Status>{S, S, S, IP, IP, S, S, S, NF}));

    RegKey *k = nullptr;
    ASSERT_EQ(kRegOpenKey("Tiro_Present_Devices\\fenrw2K0", &k, inst.get()), STATUS_SUCCESS);
    char data[32];
    std::memset(data, 0x55, sizeof data);
    uint32_t type = 0, needed = 0;
    EXPECT_EQ(kRegQueryValue(k, "aliasname", &type, data, sizeof data, &needed), STATUS_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(needed, 12u);
    EXPECT_EQ(std::string(data, 12), "fenrowdev2K0");
    EXPECT_EQ(data[12], 0x55);   // no zero was written
    // One byte short of the 12. The needed size is still reported, so a caller can retry with
    // enough room.
    EXPECT_EQ(kRegQueryValue(k, "AliasName", &type, data, 11, &needed), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(needed, 12u);
    uint32_t location = 0;
    EXPECT_EQ(kRegQueryValue(k, "Location", &type, &location, 4), STATUS_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(location, 0x00010002u);
    const uint32_t serial = 1234;
    EXPECT_EQ(kRegSetValue(k, "SerialNumber", REG_DWORD, &serial, 4), STATUS_SUCCESS);
    EXPECT_EQ(kRegQueryValue(k, "Missing", &type, data, sizeof data), STATUS_OBJECT_NAME_NOT_FOUND);
    kRegCloseKey(k);

    // Enumeration sees what is left after the deletes, in order of creation.
    ASSERT_EQ(kRegOpenKey("Tiro_Present_Devices", &k, inst.get()), STATUS_SUCCESS);
    std::vector<std::string> names;
    // Ends at the first status other than success, which is the one for an index past the last
    // subkey.
    for (uint32_t i = 0; kRegEnumSubkey(k, i, data, sizeof data) == STATUS_SUCCESS; ++i)
        names.push_back(data);
    EXPECT_EQ(names, (std::vector<std::string>{"fenrw2K0", "fenrw2K2"}));
    EXPECT_EQ(kRegDeleteKey("Tiro_Present_Devices\\fenrw2K2", inst.get()), STATUS_SUCCESS);
    // With fenrw2K2 gone, just index 0 is left, so index 1 is past the end.
    EXPECT_EQ(kRegEnumSubkey(k, 1, data, sizeof data), STATUS_NO_MORE_ENTRIES);
    kRegCloseKey(k);

    // The machine file's strings keep their zero; the text is what precedes it.
    ASSERT_EQ(kRegOpenKey("probe", &k, inst.get()), STATUS_SUCCESS);
    EXPECT_EQ(kRegQueryValue(k, "ImagePath", &type, data, sizeof data, &needed), STATUS_SUCCESS);
    EXPECT_EQ(needed, 8u);
    EXPECT_EQ(std::string(data, 8), std::string("builtin\0", 8));
    kRegCloseKey(k);

    std::string after;
    {
        std::ifstream in(file, std::ios::binary);
        after.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The creates, value writes and deletes above all stayed in memory.
    EXPECT_EQ(after, before);
}

TEST_F(KernelPci, TheWriteSwitchRefusesWritesUnderItsKeyOnly)
{
    boot();
    inst->failRegistryWritesUnder("Tiro_Present_Devices");
    RegKey *k = nullptr;
    EXPECT_EQ(kRegCreateKey("Tiro_Present_Devices", &k, inst.get()), STATUS_ACCESS_DENIED);
    // The out pointer must be null after a refusal, not left as it was.
    EXPECT_EQ(k, nullptr);
    EXPECT_EQ(kRegCreateKey("tiro_present_devices\\fenrw2K0", &k, inst.get()), STATUS_ACCESS_DENIED);
    // Shares the switched key's name as a prefix, but goes on with an underscore instead of a
    // backslash, so it is a different key.
    EXPECT_EQ(kRegCreateKey("Tiro_Present_Devices_Other", &k, inst.get()), STATUS_SUCCESS);
    kRegCloseKey(k);
    // A key opened before the switch: its value writes fail too.
    inst->failRegistryWritesUnder("");
    ASSERT_EQ(kRegCreateKey("Tiro_Present_Devices\\fenrw2K0", &k, inst.get()), STATUS_SUCCESS);
    inst->failRegistryWritesUnder("Tiro_Present_Devices\\fenrw2K0");
    const uint32_t v = 400;
    EXPECT_EQ(kRegSetValue(k, "Protocol", REG_DWORD, &v, 4), STATUS_ACCESS_DENIED);
    EXPECT_EQ(kRegDeleteKey("Tiro_Present_Devices\\fenrw2K0", inst.get()), STATUS_ACCESS_DENIED);
    // The parent is not switched itself, but deleting it would take the switched key along.
    EXPECT_EQ(kRegDeleteKey("Tiro_Present_Devices", inst.get()), STATUS_ACCESS_DENIED);
    inst->failRegistryWritesUnder("");
    // The same open key works again, since the refused deletes left its node in the tree.
    EXPECT_EQ(kRegSetValue(k, "Protocol", REG_DWORD, &v, 4), STATUS_SUCCESS);
    kRegCloseKey(k);
}

// ---- system time --------------------------------------------------------------------------------------

TEST_F(KernelPci, SystemTimeIsTheBasePlusTheClockInUtcFields)
{
    // The distance from the start of 1601 to the start of 1970 in units of 100 ns, the unit of
    // system time.
    constexpr int64_t kUnixEpoch = 116444736000000000LL;
    struct Case {
        const char *what;
        int64_t base;
        int64_t stepNs;
        TimeFields want;
    } cases[] = {
        {"the start of the count", 0, 0, {1601, 1, 1, 0, 0, 0, 0, 1}},
        {"a leap day's last millisecond", kUnixEpoch + 17092511999990000LL, 0, {2024, 2, 29, 23, 59, 59, 999, 4}},
        {"a second stepped into the new century", kUnixEpoch + 9466847990000000LL, 1000000000,
         {2000, 1, 1, 0, 0, 0, 0, 6}},
    };
    for (const auto &c : cases) {
        // The base is fixed when an instance is created, so each case needs a fresh one.
        boot(kMachine, c.base);
        inst->clock().step(c.stepNs);
        InstanceScope scope(*inst);
        const int64_t now = querySystemTime();
        EXPECT_EQ(now, c.base + c.stepNs / 100) << c.what;
        TimeFields f;
        systemTimeToFields(now, &f);
        const int got[] = {f.year, f.month, f.day, f.hour, f.minute, f.second, f.milliseconds, f.weekday};
        // The fields are widened to int and compared as one list, so a failure prints the whole
        // date and not a single field.
        const int want[] = {c.want.year,   c.want.month,  c.want.day,          c.want.hour,
                            c.want.minute, c.want.second, c.want.milliseconds, c.want.weekday};
        EXPECT_EQ(std::vector<int>(got, got + 8), std::vector<int>(want, want + 8)) << c.what;
        inst.reset();
    }
    // By default the base is the real time when the instance is built.
    boot();
    InstanceScope scope(*inst);
    const int64_t real = kUnixEpoch + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                              .count() /
                                          100;
    EXPECT_LT(std::llabs(querySystemTime() - real), 600000000LL);   // within a minute
}

// ---- threads, windows -------------------------------------------------------------------------------------

TEST_F(KernelPci, TheThreadSwitchFailsExactlyTheCreationItNames)
{
    boot();
    InstanceScope scope(*inst);
    // Makes n threads one after the other and returns which creations succeeded. A failed one must
    // also clear the pointer, which starts as a non-null dummy.
    auto createAll = [&](int n) {
        std::vector<bool> ok;
        for (int i = 0; i < n; ++i) {
            SystemThread *t = reinterpret_cast<SystemThread *>(1);
            const Status s = createSystemThread(&t, [](void *) {}, nullptr);
            ok.push_back(statusOk(s));
            if (statusOk(s)) {
                EXPECT_EQ(joinSystemThread(t), STATUS_SUCCESS);
            } else {
                EXPECT_EQ(s, STATUS_INSUFFICIENT_RESOURCES);
                EXPECT_EQ(t, nullptr);
            }
        }
        return ok;
    };
    inst->failSystemThreadCreation(0);
    EXPECT_EQ(createAll(3), (std::vector<bool>{false, true, true}));
    // Three creations have gone by, yet index 1 hits the second of the next three: the count
    // starts anew with each call. The switch fires once, as the third creation succeeds.
    inst->failSystemThreadCreation(1);
    EXPECT_EQ(createAll(3), (std::vector<bool>{true, false, true}));
    inst->failSystemThreadCreation(2);
    // A negative index withdraws the switch just set; otherwise the third creation below would
    // fail.
    inst->failSystemThreadCreation(-1);
    EXPECT_EQ(createAll(3), (std::vector<bool>{true, true, true}));
}

TEST_F(KernelPci, MappingsAreCountedUntilUnmapped)
{
    boot();
    InstanceScope scope(*inst);
    // The scope makes this instance current, so the mappings made below are counted on it.
    EXPECT_EQ(currentInstance(), inst.get());
    void *a = mapIoSpace(0x20004000, 256, false);
    void *b = mapIoSpace(0x20005000, 16, false);
    EXPECT_EQ(inst->mappingsOutstanding(), 2u);
    unmapIoSpace(a, 256);
    EXPECT_EQ(inst->mappingsOutstanding(), 1u);
    unmapIoSpace(b, 16);
    EXPECT_EQ(inst->mappingsOutstanding(), 0u);
}

} // namespace
