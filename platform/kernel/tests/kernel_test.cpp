// The kernel layer on its own: machine file, registry, resources, the device
// queue and cancelling, close after outstanding requests, levels, DPCs,
// interrupts, the clock, port and window routing, the pool's leak report.
// A driver linked into the test stands in for a module.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/client.h"
#include "kernel/ddk.h"
#include "kernel/instance.h"
#include "kernel/simbus.h"
#include "kernel/testhook.h"
#include "testsupport.h"

using namespace kern;

namespace {

// ---- a test device on the bus ---------------------------------------------------

struct TestHardware : SimHardware, PortDevice, MemoryDevice, Ticker {
    explicit TestHardware(SimBus &b, const MachineSection &e) : bus(b)
    {
        base = static_cast<uint32_t>(e.number("port", 0x200));
        line = static_cast<unsigned>(e.number("irq", 5));
        bus.mapPorts(base, 8, this);
        bus.mapMemory(e.number("window", 0xE0000), 256, this);
        bus.addTicker(this);
    }
    ~TestHardware() override
    {
        // Undone in the reverse order of the constructor, so that the bus holds no pointer to this
        // object once it is gone.
        bus.removeTicker(this);
        bus.unmapMemory(this);
        bus.unmapPorts(this);
    }
    std::string type() const override { return "testhw"; }
    // The answer encodes both the offset and the access width, so a test can tell from one value
    // where a read landed. A 16-bit read of base + 2 gives 2 * 0x11 + 2 = 0x24.
    uint32_t portRead(uint32_t port, unsigned width) override { return (port - base) * 0x11 + width; }
    void portWrite(uint32_t port, unsigned, uint32_t value) override
    {
        last = value;
        // The line is raised from inside the port write, which lets a driver under test trigger
        // its own interrupt with an ordinary write.
        if (port == base + 4)
            bus.raiseInterrupt(line);
    }
    // Calls and elements are counted apart: five words sent as one block leave 1 and 5, while a
    // split into single transfers would show in the first counter.
    void portWriteBlock(uint32_t, unsigned, const void *, size_t count) override
    {
        ++blockCalls;
        blockCount += count;
    }
    // The offset is relative to the start of the window, not a bus address, so the byte at 0xE0010
    // reads as 0xB0.
    uint32_t memRead(uint64_t offset, unsigned) override { return static_cast<uint32_t>(0xA0 + offset); }
    void memWrite(uint64_t offset, unsigned, uint32_t v) override { windowWrites.emplace_back(offset, v); }
    void tick(int64_t) override { ++ticks; }

    SimBus &bus;
    uint32_t base = 0;
    unsigned line = 0;
    // Atomic because the test thread reads these while another thread may be changing them, as
    // when it polls the tick count of a real clock.
    std::atomic<uint32_t> last{0};
    std::atomic<int> blockCalls{0};
    std::atomic<size_t> blockCount{0};
    std::atomic<int> ticks{0};
    std::vector<std::pair<uint64_t, uint32_t>> windowWrites;
};

// The constant exists for the side effect of its initialiser, which makes the type name known
// before a machine text with "type = testhw" is parsed.
const bool g_hw = [] {
    registerHardwareType("testhw", [](SimBus &b, const MachineSection &e, std::string *) {
        return std::unique_ptr<SimHardware>(new TestHardware(b, e));
    });
    return true;
}();

// ---- a driver linked into the test ------------------------------------------------

struct Recorded {
    Major major;
    FileHandle *file;
};

// What one test plugs into the driver. The entry hook runs inside the driver's entry routine,
// before the device exists; the start-I/O hook serves queued requests. Either may stay empty, and
// the default behaviour then applies.
struct TestDriver {
    std::function<Status(Driver *)> entry;
    std::function<void(Device *, Request *)> startIo;
    // Guards the list of seen requests, since dispatch can run on several threads at once.
    std::mutex m;
    std::vector<Recorded> seen;
    Device *device = nullptr;
    Driver *driver = nullptr;
};
// The driver's routines are plain functions without a context argument and find the running test's
// hooks here. It has to stay set until the instance is gone, because unloading still reads it.
TestDriver *g_drv = nullptr;

// Records each request, then splits by kind: reads, writes and controls go through the device
// queue and finish in start-I/O or in the cancel routine, and the rest, such as create, cleanup
// and close, succeed on the spot.
Status testDispatch(Device *d, Request *rq)
{
    {
        // The lock is dropped before the request is queued. Start-I/O may run inside startPacket
        // and block on a gate there, and a lock held that long would stop every other request, as
        // well as a test that wants to look at the list.
        std::lock_guard<std::mutex> l(g_drv->m);
        g_drv->seen.push_back({rq->major, rq->file});
    }
    if (rq->major == MJ_READ || rq->major == MJ_WRITE || rq->major == MJ_DEVICE_CONTROL) {
        // Marked before queueing, because the request can already be completed when startPacket
        // returns. For the same reason the code after it leaves the request alone and returns a
        // fixed STATUS_PENDING.
        markPending(rq);
        startPacket(d, rq, [](Device *dev, Request *r) {
            // The cancel routine is entered with the cancel lock held and must release it on both
            // paths. The level to restore is stored in the request, so it is copied out while the
            // lock still protects it.
            const Level level = r->cancelLevel;
            // Removal decides who completes the request. On success it was still waiting and
            // belongs to this routine; on failure start-I/O has already taken it and will complete
            // it, so completing it here too would finish it twice.
            if (removeQueuedRequest(dev, r)) {
                releaseCancelSpinLock(level);
                r->ioStatus = {STATUS_CANCELLED, 0};
                completeRequest(r);
                return;
            }
            releaseCancelSpinLock(level);
        });
        return STATUS_PENDING;
    }
    rq->ioStatus = {STATUS_SUCCESS, 0};
    completeRequest(rq);
    return STATUS_SUCCESS;
}

// Takes a request off the cancel path, has it served by the hook or by default in full, then asks
// for the next one.
void testStartIo(Device *d, Request *rq)
{
    Level old;
    acquireCancelSpinLock(&old);
    // Cleared under the cancel lock, so a cancel either ran before this point or finds no routine
    // any more. From here on only the start-I/O path completes the request.
    setCancelRoutine(rq, nullptr);
    releaseCancelSpinLock(old);
    // A hook has to complete the request itself; nothing after it does so.
    if (g_drv->startIo) {
        g_drv->startIo(d, rq);
    } else {
        rq->ioStatus = {STATUS_SUCCESS, rq->length};
        completeRequest(rq);
    }
    // Comes after completion and passes just the device, since the completed request may no longer
    // be touched. Without this call the queue would stop after one request.
    startNextPacket(d, false);
}

// Sends every major code to one dispatch routine, runs the test's hook, and creates the device and
// its link last.
Status testEntry(Driver *driver, const char *)
{
    g_drv->driver = driver;
    for (int m = 0; m < MJ_COUNT; ++m)
        driver->dispatch[m] = testDispatch;
    driver->startIo = testStartIo;
    driver->unload = [](Driver *) {
        // Unloading copes with an entry that failed before the device was created. The link goes
        // before the device it names.
        if (g_drv->device) {
            deleteSymbolicLink("\\DosDevices\\t0");
            deleteDevice(g_drv->device);
            g_drv->device = nullptr;
        }
    };
    // A failing hook ends the entry here, with neither device nor link created.
    if (g_drv->entry) {
        Status s = g_drv->entry(driver);
        if (!statusOk(s))
            return s;
    }
    Status s = createDevice(driver, 24, "\\Device\\t0", 0x8000, false, &g_drv->device);
    // The link is attempted just when the device exists, and a failure of either step becomes the
    // result of the entry.
    if (statusOk(s))
        s = createSymbolicLink("\\DosDevices\\t0", "\\Device\\t0");
    return s;
}

std::vector<std::string> g_faults;
std::mutex g_faultsMutex;
// Stands in for the fault handler during a test, so that a fault becomes a text to check
// afterwards. The lock is there because faults may be reported from different threads.
void recordFault(const char *what)
{
    std::lock_guard<std::mutex> l(g_faultsMutex);
    g_faults.push_back(what);
}

// Several details are relied on by the tests: card1 stands before card0 to show file order,
// "deeper" is a grandchild that must not be listed among the cards, and the 29-character name does
// not fit a 16-byte buffer.
const char *kMachine = R"(
[registry test]
ImagePath = sz:builtin
[registry test\cards\card1]
Number = dword:7
Name = sz:first card
[registry test\cards\card0]
Number = 0x10
[registry test\cards\card0\deeper]
[registry test\cards\an-extremely-long-subkey-name]
[hardware box]
type = testhw
port = 0x200
irq = 5
window = 0xE0000
)";

// Gives each test its own driver hooks and instance. A test usually sets its hooks, boots, and
// then either starts the drivers or opens the device; both make the driver's entry routine run,
// while boot alone does not.
class Kernel : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_drv = &drv;
        g_faults.clear();
        previous = Instance::setFaultHandler(recordFault);
    }
    void TearDown() override
    {
        // The order matters: the handle is closed while its instance lives, the instance is shut
        // down and destroyed while the fault recorder and the hooks are still in place, and only
        // then are those taken away.
        if (h)
            kClose(h);
        if (inst)
            inst->shutdown();
        inst.reset();
        Instance::setFaultHandler(previous);
        g_drv = nullptr;
    }
    // Creates the instance without running the driver's entry, which leaves room to prepare the
    // bus first, as the resource test does with a foreign claim.
    void boot(bool virtualClock = true, const std::string &text = kMachine)
    {
        Instance::Options o;
        o.machineText = text;
        o.virtualClock = virtualClock;
        o.builtinDrivers.push_back({"test", testEntry});
        std::string error;
        inst = Instance::create(o, &error);
        ASSERT_TRUE(inst) << error;
    }
    void open() { ASSERT_EQ(kOpen("t0", &h, inst.get()), STATUS_SUCCESS); }
    // Index 0 is the single hardware section of the default machine text. The cast gives null for
    // hardware of another type.
    TestHardware *hw() { return dynamic_cast<TestHardware *>(inst->hardware(0)); }

    TestDriver drv;
    std::unique_ptr<Instance> inst;
    Handle h = nullptr;
    Instance::FaultHandler previous = nullptr;
};

// ---- machine file ------------------------------------------------------------------

TEST(MachineFile, MalformedFilesAreRefusedWithTheirLine)
{
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {"[registry a\n", ":1: section header without ']'"},
        {"; c\n[nothing]\n", ":2: section header needs a kind and a name"},
        {"[other x]\n", ":1: unknown section kind 'other'"},
        {"Key = 1\n", ":1: value outside any section"},
        {"[registry a]\njunk\n", ":2: expected 'key = value'"},
        {"[registry a]\nV = dword:zz\n", "bad dword value"},
        {"[registry a]\nV = -3\n", "value must be"},
        {"\n[hardware x]\ntype = nosuch\n", ":2: unknown hardware type 'nosuch'"},
    };
    for (const auto &c : cases) {
        Instance::Options o;
        o.machineText = c.text;
        o.virtualClock = true;
        std::string error;
        EXPECT_FALSE(Instance::create(o, &error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    Instance::Options o;
    // A missing file must fail with its own message and not be taken for an empty machine.
    o.machineFile = "/nonexistent/machine.ini";
    std::string error;
    EXPECT_FALSE(Instance::create(o, &error));
    EXPECT_NE(error.find("not found"), std::string::npos);
}

TEST(MachineFile, SectionValuesReadAsNumbersAndFlags)
{
    MachineSection s;
    // Names are looked up without regard to case. A value must parse as a whole: "4x" does not
    // become 4 but yields the caller's default, just as a missing name does.
    s.values = {{"Port", "0x3E0"}, {"Dec", "42"}, {"Bad", "4x"}, {"On", "yes"}, {"Off", "0"}};
    EXPECT_EQ(s.number("port"), 0x3E0u);
    EXPECT_EQ(s.number("DEC"), 42u);
    EXPECT_EQ(s.number("bad", 9), 9u);
    EXPECT_EQ(s.number("missing", 5), 5u);
    EXPECT_TRUE(s.flag("on"));
    // A value that is present wins over the default, so "0" reads as false although the default is
    // true.
    EXPECT_FALSE(s.flag("off", true));
    EXPECT_TRUE(s.flag("missing", true));
}

TEST(DefaultInstance, ReadsTheMachineFileOfTheProgramFolderFirst)
{
    // The shared test main points ORVO_HOME at a fresh folder of this process.
    std::ofstream(orvoTestHome() + "/machine.ini") << "[hardware mine]\ntype = testhw\nport = 0x280\n";
    // The temporary stream above closes at the end of its statement, so the file is complete on
    // disk before this call brings up the default instance.
    Instance &d = testhook::instance();
    ASSERT_EQ(d.hardwareCount(), 1u);
    EXPECT_EQ(d.hardwareName(0), "mine");
    EXPECT_EQ(testhook::dspCard(0), nullptr);
    Handle h = nullptr;
    EXPECT_EQ(kOpen("dsp0a", &h), STATUS_OBJECT_NAME_NOT_FOUND);
    // The test hook and the public accessor must hand out the same object, or tests would prepare
    // one instance and clients use another.
    EXPECT_EQ(&Instance::defaultInstance(), &d);
}

// ---- registry ------------------------------------------------------------------------

TEST_F(Kernel, RegistryKeysValuesAndEnumeration)
{
    std::vector<std::string> names;
    std::vector<Status> statuses;
    size_t needed = 0;
    uint32_t number = 0;
    std::string text;
    Status mismatch = 0, missing = 0, relative = 0, absent = 0;
    // The registry calls are made from the driver's entry routine. Their results go into locals,
    // which can be checked as soon as startDrivers returns because the entry has finished by then.
    drv.entry = [&](Driver *d) {
        RegKey *k = nullptr;
        EXPECT_EQ(regOpenKey(d->registryPath + "\\cards", &k), STATUS_SUCCESS);
        char buf[16];
        // Runs past the end on purpose. Index 2 meets the name that is too long and fails without
        // ending the enumeration; indexes 3 and 4 lie behind the last of the three direct subkeys.
        for (uint32_t i = 0; i < 5; ++i) {
            Status s = regEnumSubkey(k, i, buf, sizeof buf, &needed);
            statuses.push_back(s);
            // The buffer counts only after a success; otherwise it might still hold the name from
            // an earlier round.
            names.push_back(s == STATUS_SUCCESS ? buf : "");
        }
        regCloseKey(k);
        EXPECT_EQ(regOpenKey("test\\Cards\\CARD1", &k), STATUS_SUCCESS);   // relative, any case
        regQueryDword(k, "number", &number);
        regQueryString(k, "Name", &text);
        // Asking for a string as a number fails, and so does the missing value after it. Both must
        // leave the output alone, which is why the number is still 7 in the check below.
        mismatch = regQueryDword(k, "Name", &number);
        missing = regQueryDword(k, "Other", &number);
        regCloseKey(k);
        relative = regOpenKey("test\\cards\\card0\\deeper", &k);
        regCloseKey(k);
        // No close follows, since a failed open yields no key to close.
        absent = regOpenKey("\\Registry\\Machine\\Software\\test", &k);
        return STATUS_SUCCESS;
    };
    boot();
    EXPECT_EQ(inst->startDrivers(), STATUS_SUCCESS);
    EXPECT_EQ(statuses, (std::vector<Status>{STATUS_SUCCESS, STATUS_SUCCESS, STATUS_BUFFER_TOO_SMALL,
                                             STATUS_NO_MORE_ENTRIES, STATUS_NO_MORE_ENTRIES}));
    EXPECT_EQ(names[0], "card1");   // file order
    EXPECT_EQ(names[1], "card0");
    EXPECT_EQ(number, 7u);
    EXPECT_EQ(text, "first card");
    EXPECT_EQ(mismatch, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(missing, STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(relative, STATUS_SUCCESS);
    EXPECT_EQ(absent, STATUS_OBJECT_NAME_NOT_FOUND);
}

// ---- resources ----------------------------------------------------------------------

TEST_F(Kernel, ClaimsAccumulatePerOwnerAndAConflictClaimsNothing)
{
    std::vector<Status> r;
    // Just the addresses of these two variables matter; they serve as two distinct owners under
    // one driver.
    int a = 0, b = 0;
    drv.entry = [&](Driver *d) {
        const Resource ports{ResourceType::Port, 0x300, 16}, irq{ResourceType::Interrupt, 10, 1};
        // Takes ports 0x300 to 0x30F and interrupt 10. The next request starts at 0x30F and so
        // collides in a single port.
        r.push_back(reportResourceUsage(d, &a, {ports, irq}));
        // Another owner cannot take an overlapping range, nor the interrupt.
        r.push_back(reportResourceUsage(d, &b, {{ResourceType::Port, 0x30F, 4}}));
        r.push_back(reportResourceUsage(d, &b, {{ResourceType::Port, 0x400, 8}, irq}));
        // ...and the refused list claimed nothing: its free part is still free.
        r.push_back(reportResourceUsage(d, &b, {{ResourceType::Port, 0x400, 8}}));
        // A foreign claim conflicts; a free range and a port at the same number do not.
        r.push_back(reportResourceUsage(d, &b, {{ResourceType::Memory, 0xD0000, 4096}}));
        // The planted claim is the one byte at 0xD0800. It lies inside the 4096 bytes from 0xD0000
        // refused above, but not in the 16 bytes asked for here.
        r.push_back(reportResourceUsage(d, &b, {{ResourceType::Memory, 0xD2000, 16}}));
        r.push_back(reportResourceUsage(d, &b, {{ResourceType::Port, 0xD0000, 16}}));
        // An owner's empty list withdraws its claims only.
        r.push_back(reportResourceUsage(d, &a, {}));
        // Succeeds only because the first owner has just withdrawn. The roles are now swapped, so
        // that owner's request for port 0x30C, inside the range, is refused next.
        r.push_back(reportResourceUsage(d, &b, {ports, irq}));
        r.push_back(reportResourceUsage(d, &a, {{ResourceType::Port, 0x30C, 1}}));
        // The driver's empty list withdraws everything.
        r.push_back(reportResourceUsage(d, nullptr, {}));
        // Both ranges were last held by the other owner, which shows that the withdrawal without
        // an owner covered all owners of the driver.
        r.push_back(reportResourceUsage(d, &a, {{ResourceType::Port, 0x400, 1}, ports}));
        return STATUS_SUCCESS;
    };
    boot();
    // Planted before the drivers start, because the entry routine makes its claims during
    // startDrivers.
    inst->bus().plantForeignClaim({ResourceType::Memory, 0xD0800, 1});
    inst->startDrivers();
    const Status C = STATUS_CONFLICTING_ADDRESSES, S = STATUS_SUCCESS;
    EXPECT_EQ(r, (std::vector<Status>{S, C, C, S, C, S, S, S, S, C, S, S}));
}

// ---- requests, queue, cancel, close ------------------------------------------------------

TEST_F(Kernel, RequestsCarryTheirHandleAndCloseFollowsCleanup)
{
    boot();
    open();
    Handle second = nullptr;
    ASSERT_EQ(kOpen("\\DosDevices\\t0", &second, inst.get()), STATUS_SUCCESS);
    uint8_t b[4];
    EXPECT_EQ(kRead(h, 0, b, 4), STATUS_SUCCESS);
    EXPECT_EQ(kWrite(second, 0, b, 4), STATUS_SUCCESS);
    EXPECT_EQ(kClose(second), STATUS_SUCCESS);
    std::vector<std::pair<Major, bool>> seen;
    // Each request is compared with the first handle, so true marks that handle and false the
    // second. The calls above were all synchronous, hence the list is read without its lock.
    for (const auto &s : drv.seen)
        seen.emplace_back(s.major, s.file == h);
    EXPECT_EQ(seen, (std::vector<std::pair<Major, bool>>{{MJ_CREATE, true},
                                                       {MJ_CREATE, false},
                                                       {MJ_READ, true},
                                                       {MJ_WRITE, false},
                                                       {MJ_CLEANUP, false},
                                                       {MJ_CLOSE, false}}));
    EXPECT_EQ(kOpen("nosuch", &second, inst.get()), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(Kernel, AHandleOutlivesItsInstanceHarmlessly)
{
    boot();
    open();
    AsyncRequest op = nullptr;
    uint8_t b[4];
    // Success rather than pending: the queue is idle and the default start-I/O completes the
    // request before the call returns. The operation still has to be released by the test.
    EXPECT_EQ(kReadAsync(h, 0, b, 4, &op), STATUS_SUCCESS);
    inst.reset();   // closes the handle on its way down
    EXPECT_EQ(kRead(h, 0, b, 4), STATUS_INVALID_HANDLE);
    EXPECT_TRUE(kDone(op));
    kRelease(op);
    // The client's handle outlives the instance's own close and still takes one kClose, which
    // succeeds. It is then cleared so that the teardown does not close it again.
    EXPECT_EQ(kClose(h), STATUS_SUCCESS);
    h = nullptr;
    std::lock_guard<std::mutex> l(drv.m);
    EXPECT_EQ(drv.seen.back().major, MJ_CLOSE);
}

TEST_F(Kernel, BufferedControlGetsMaxOfBothLengthsZeroFilled)
{
    std::vector<uint8_t> sysbuf;
    drv.startIo = [&](Device *, Request *rq) {
        auto *p = static_cast<uint8_t *>(rq->systemBuffer);
        // Input and output share one buffer, so the input is copied out before the loop overwrites
        // it. With lengths 2 and 6 the buffer holds 6 bytes: 7, 8 and four zeros.
        sysbuf.assign(p, p + std::max(rq->inputLength, rq->outputLength));
        for (uint32_t i = 0; i < rq->outputLength; ++i)
            p[i] = static_cast<uint8_t>(0xF0 + i);
        // All six bytes were written but three are reported, so the caller gets F0, F1 and F2 and
        // its fourth byte stays 0.
        rq->ioStatus = {STATUS_SUCCESS, 3};
        completeRequest(rq);
    };
    boot();
    open();
    const uint8_t in[2] = {7, 8};
    uint8_t out[6] = {0, 0, 0, 0, 0, 0};
    uint32_t got = 0;
    EXPECT_EQ(kIoControl(h, 0x1234, in, 2, out, 6, &got), STATUS_SUCCESS);
    EXPECT_EQ(sysbuf, (std::vector<uint8_t>{7, 8, 0, 0, 0, 0}));
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(out[0], 0xF0);
    EXPECT_EQ(out[2], 0xF2);
    EXPECT_EQ(out[3], 0);   // only the information's bytes come back
}

// A start-I/O that holds its request until the test lets it go.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int entered = 0;
    // The arrival is counted before blocking, so a waiter learns that the holder is inside even if
    // it starts to wait later. Both directions share one condition variable, hence notify_all.
    void pass()
    {
        std::unique_lock<std::mutex> l(m);
        ++entered;
        cv.notify_all();
        cv.wait(l, [&] { return open; });
    }
    void waitEntered(int n)
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return entered >= n; });
    }
    void release()
    {
        std::lock_guard<std::mutex> l(m);
        // Stays open for good: a pass after the release goes straight through.
        open = true;
        cv.notify_all();
    }
};

TEST_F(Kernel, QueueRunsOneAtATimeAndCancelTakesAQueuedRequestOut)
{
    Gate gate;
    std::atomic<int> running{0}, most{0};
    drv.startIo = [&](Device *, Request *rq) {
        int now = ++running;
        most = std::max(most.load(), now);
        EXPECT_EQ(currentLevel(), DISPATCH_LEVEL);
        // Only the read at offset 1 is held; the later ones run freely once the device is theirs.
        if (rq->byteOffset == 1)
            gate.pass();
        --running;
        rq->ioStatus = {STATUS_SUCCESS, rq->length};
        completeRequest(rq);
    };
    boot();
    open();
    uint8_t b[16];
    AsyncRequest first = nullptr, second = nullptr, third = nullptr;
    // The first read runs start-I/O inside the call and blocks at the gate, so it needs its own
    // thread. Waiting for its arrival then makes sure that the next two reads find the device busy
    // and are queued.
    std::thread t([&] { kReadAsync(h, 1, b, 4, &first); });
    gate.waitEntered(1);
    EXPECT_EQ(kReadAsync(h, 2, b + 4, 4, &second), STATUS_PENDING);
    EXPECT_EQ(kReadAsync(h, 3, b + 8, 4, &third), STATUS_PENDING);
    // The second read is still in the queue, so the cancel routine takes it out and completes it
    // while the gate is closed. The wait below therefore ends without the first read having moved.
    EXPECT_TRUE(kCancel(second));
    EXPECT_EQ(kWait(second, 1000), STATUS_CANCELLED);
    // Closing now: cleanup at once, the close only after the last request.
    EXPECT_EQ(kClose(h), STATUS_SUCCESS);
    h = nullptr;
    {
        std::lock_guard<std::mutex> l(drv.m);
        EXPECT_EQ(drv.seen.back().major, MJ_CLEANUP);
    }
    gate.release();
    // The thread stores the operation in "first", so it must have ended before that variable is
    // read.
    t.join();
    uint32_t info = 0;
    EXPECT_EQ(kWait(first, 1000, &info), STATUS_SUCCESS);
    EXPECT_EQ(info, 4u);
    EXPECT_EQ(kWait(third, 1000), STATUS_SUCCESS);
    EXPECT_EQ(most.load(), 1);
    kRelease(first);
    kRelease(second);
    kRelease(third);
    // The close request may reach the driver slightly after the last waiter wakes, so this polls
    // for up to about a second (200 times 5 ms) before the final check.
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard<std::mutex> l(drv.m);
            if (drv.seen.back().major == MJ_CLOSE)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard<std::mutex> l(drv.m);
    EXPECT_EQ(drv.seen.back().major, MJ_CLOSE);
}

TEST_F(Kernel, StartNextFromStartIoDoesNotNest)
{
    int depth = 0, deepest = 0, served = 0;
    Gate gate;
    drv.startIo = [&](Device *, Request *rq) {
        ++depth;
        deepest = std::max(deepest, depth);
        if (rq->byteOffset == 0)
            gate.pass();
        ++served;
        rq->ioStatus = {STATUS_SUCCESS, 0};
        completeRequest(rq);
        --depth;
    };
    boot();
    open();
    uint8_t b[4];
    std::vector<AsyncRequest> ops(50);
    std::thread t([&] { kReadAsync(h, 0, b, 1, &ops[0]); });
    gate.waitEntered(1);
    // While the read at offset 0 holds the device, the other 49 pile up behind it. Opening the
    // gate then lets the whole backlog drain in one go.
    for (size_t i = 1; i < ops.size(); ++i)
        kReadAsync(h, i, b, 1, &ops[i]);
    gate.release();
    t.join();
    for (auto op : ops) {
        EXPECT_EQ(kWait(op, 1000), STATUS_SUCCESS);
        kRelease(op);
    }
    EXPECT_EQ(served, 50);
    EXPECT_EQ(deepest, 1);
}

// Runs a driver-side call in the instance's context, through a request.
void disconnectFrom(Interrupt *intr);

// ---- levels, DPCs, interrupts ------------------------------------------------------------

TEST_F(Kernel, WaitingAtARaisedLevelIsAFault)
{
    drv.startIo = [&](Device *, Request *rq) {
        // Start-I/O runs at dispatch level, where blocking is not allowed. This delay is the first
        // fault, the wait with a timeout of 10 the second; that wait fails at once with its own
        // status instead of blocking.
        delayExecution(1000);
        KEvent *e = createEvent(EventType::Notification, false);
        EXPECT_EQ(waitForEvent(e, 0), STATUS_TIMEOUT);   // a poll is allowed
        EXPECT_EQ(waitForEvent(e, 10), STATUS_UNSUCCESSFUL);
        destroyEvent(e);
        rq->ioStatus = {STATUS_SUCCESS, 0};
        completeRequest(rq);
    };
    boot();
    open();
    uint8_t b[1];
    EXPECT_EQ(kRead(h, 0, b, 1), STATUS_SUCCESS);
    std::lock_guard<std::mutex> l(g_faultsMutex);
    ASSERT_EQ(g_faults.size(), 2u);
    EXPECT_NE(g_faults[0].find("level 2"), std::string::npos);
}

TEST_F(Kernel, ADpcIsQueuedAtMostOnceAndRunsAtDispatchLevel)
{
    // Static because the DPC routine is a lambda without captures and cannot reach locals. The
    // values are set anew before use.
    static Gate *gate;
    static std::atomic<int> runs;
    static std::atomic<int> level;
    Gate g;
    gate = &g;
    runs = 0;
    Dpc dpc;
    std::vector<bool> inserted;
    drv.entry = [&](Driver *) {
        initializeDpc(&dpc, [](Dpc *, void *, void *, void *) {
            level = currentLevel();
            // Only the first run stops at the gate. The entry routine can wait for it because the
            // DPC runs on a different thread.
            if (runs++ == 0)
                gate->pass();
        }, nullptr);
        inserted.push_back(insertQueueDpc(&dpc, nullptr, nullptr));
        gate->waitEntered(1);   // running now, no longer queued
        // The first run has already left the queue, so this insertion is accepted although the
        // routine is still busy. The one after it finds the DPC queued and is refused, which makes
        // two runs in all.
        inserted.push_back(insertQueueDpc(&dpc, nullptr, nullptr));
        inserted.push_back(insertQueueDpc(&dpc, nullptr, nullptr));
        gate->release();
        // The DPC and the gate are locals of the test, so both runs must be over before they go
        // out of scope.
        flushQueuedDpcs();
        return STATUS_SUCCESS;
    };
    boot();
    inst->startDrivers();
    EXPECT_EQ(inserted, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(level.load(), DISPATCH_LEVEL);
}

TEST_F(Kernel, InterruptRunsItsRoutineOnTheInterruptThreadUnderItsLock)
{
    static std::atomic<int> calls;
    static std::atomic<int> level;
    static std::thread::id where;
    // Passed in at connect time so that the routine can see whether the lock around it is held.
    static SpinLock lock;
    calls = 0;
    Interrupt *intr = nullptr;
    drv.entry = [&](Driver *) {
        Level irql;
        uint64_t aff;
        const uint32_t vector = getInterruptVector(BusType::Isa, 0, 5, &irql, &aff);
        return connectInterrupt(&intr, [](Interrupt *, void *) {
            level = currentLevel();
            where = std::this_thread::get_id();
            EXPECT_TRUE(lock.held.load());
            // Counted last, after the level and the thread id are stored. The test waits on this
            // atomic counter, and that order makes the plain thread id visible to it.
            ++calls;
            return true;
        }, nullptr, &lock, vector, irql, irql, true, false, aff);
    };
    boot();
    // The first open runs the entry routine and so connects the interrupt, which must be done
    // before the read below raises the line.
    open();
    // The test device raises its line when port +4 is written.
    drv.startIo = [&](Device *, Request *rq) {
        writePort8(0x204, 1);
        rq->ioStatus = {STATUS_SUCCESS, 0};
        completeRequest(rq);
    };
    uint8_t b[1];
    kRead(h, 0, b, 1);
    // The routine runs on another thread, so the read can return before it has been called; the
    // loop allows it about 400 ms.
    for (int i = 0; i < 200 && calls.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(level.load(), 27 - 5);
    EXPECT_NE(where, std::this_thread::get_id());
    drv.startIo = nullptr;
    // Disconnected, the line reaches nobody.
    drv.entry = nullptr;
    disconnectFrom(intr);
    hw()->bus.raiseInterrupt(5);
    // An absent call cannot be waited for, so a wrongly delivered interrupt gets 20 ms to show
    // itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls.load(), 1);
}

void disconnectFrom(Interrupt *intr)
{
    disconnectInterrupt(intr);
}

// ---- ports, windows, pool, clock -------------------------------------------------------------

TEST_F(Kernel, PortsAndWindowsRouteToTheirDevice)
{
    uint32_t reads[4] = {};
    uint8_t win[2] = {};
    bool faulted = false;
    drv.entry = [&](Driver *) {
        reads[0] = readPort16(0x202);
        // Offset 3 and width 4 give 3 * 0x11 + 4 = 0x37.
        reads[1] = readPort32(0x203);
        reads[2] = readPort8(0x900);     // nothing there: all ones
        const uint16_t block[5] = {1, 2, 3, 4, 5};
        writePortBuffer16(0x200, block, 5);
        // The mapping starts 0x10 into the device's window, and the device sees offsets from its
        // own start: byte 3 of the mapping reads offset 0x13, and the write at byte 2 arrives as
        // 0x12.
        void *w = mapIoSpace(0xE0010, 16, false);
        win[0] = readRegister8(w);
        win[1] = readRegister8(static_cast<uint8_t *>(w) + 3);
        writeRegister16(static_cast<uint8_t *>(w) + 2, 0xBEEF);
        (void)readRegister8(static_cast<uint8_t *>(w) + 16);   // past the window
        // Sampled before unmapping, so a fault raised by the unmap could not pass for the one from
        // the access past the end.
        faulted = !g_faults.empty();
        unmapIoSpace(w, 16);
        return STATUS_SUCCESS;
    };
    boot();
    inst->startDrivers();
    EXPECT_EQ(reads[0], 2u * 0x11 + 2);
    EXPECT_EQ(reads[1], 3u * 0x11 + 4);
    EXPECT_EQ(reads[2], 0xFFu);
    EXPECT_EQ(hw()->blockCalls.load(), 1);   // one call for the whole string
    EXPECT_EQ(hw()->blockCount.load(), 5u);
    EXPECT_EQ(win[0], 0xA0 + 0x10);
    EXPECT_EQ(win[1], 0xA0 + 0x13);
    EXPECT_EQ(hw()->windowWrites, (std::vector<std::pair<uint64_t, uint32_t>>{{0x12, 0xBEEF}}));
    EXPECT_TRUE(faulted);
}

TEST_F(Kernel, PoolReportsWhatADriverLeaves)
{
    void *kept = nullptr;
    drv.entry = [&](Driver *) {
        void *p = allocatePool(PoolType::NonPaged, 40, poolTag("Ddk "));
        kept = allocatePool(PoolType::NonPaged, 12, poolTag("Leak"));
        freePool(p);
        return STATUS_SUCCESS;
    };
    boot();
    inst->startDrivers();
    // Checked while the instance is alive. The 40-byte block was freed and leaves no trace; the
    // 12-byte one is listed with its tag.
    EXPECT_EQ(inst->poolBlocksOutstanding(), 1u);
    EXPECT_EQ(inst->poolLeakReport(), "leak: tag 'Leak' 12 bytes\n");
    (void)kept;
}

TEST_F(Kernel, StallsSkipTimeAndAVirtualClockTicksWhenStepped)
{
    drv.entry = [&](Driver *) {
        // 100000 microseconds are added to the clock as 100,000,000 ns; under a virtual clock
        // nothing has to wait for them.
        stallExecution(100000);
        return STATUS_SUCCESS;
    };
    boot(true);
    inst->startDrivers();
    Clock &c = inst->clock();
    EXPECT_EQ(c.skippedNs(), 100000000);
    EXPECT_EQ(c.nowNs(), 100000000);
    // Taken after the stall but before any step. The stalled time has not ticked yet, and the
    // first step delivers its 100 ticks together with its own 5.
    const int before = hw()->ticks.load();
    c.step(5 * kTickNs);
    EXPECT_EQ(hw()->ticks.load() - before, 105);   // the stall's 100 ms catch up too
    // Half a tick is kept rather than lost: no tick now, and exactly one when the second half
    // arrives.
    c.step(kTickNs / 2);
    EXPECT_EQ(hw()->ticks.load() - before, 105);
    c.step(kTickNs / 2);
    EXPECT_EQ(hw()->ticks.load() - before, 106);
}

TEST_F(Kernel, ARealClockTicksOnItsOwnAndCatchesUpAfterAStall)
{
    boot(false);
    const auto t0 = std::chrono::steady_clock::now();
    // The time limit turns a clock that never ticks into a failed check instead of a hang.
    while (hw()->ticks.load() < 5 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_GE(hw()->ticks.load(), 5);
    const int before = hw()->ticks.load();
    inst->clock().step(50 * kTickNs);
    // At least 50, not exactly, since real time keeps running and may add ticks of its own. The
    // step has delivered its ticks by the time it returns.
    EXPECT_GE(hw()->ticks.load() - before, 50);

    // Stopped, the clock moves only when stepped, and the step ticks at once.
    Clock &c = inst->clock();
    c.setRunning(false);
    // Lets a tick that was already under way finish before the time and the count are taken as the
    // frozen state.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int64_t frozen = c.nowNs();
    const int stopped = hw()->ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(c.nowNs(), frozen);
    EXPECT_EQ(hw()->ticks.load(), stopped);
    c.step(3 * kTickNs);
    // Exact this time, because a stopped clock has no real time to add to the step.
    EXPECT_EQ(c.nowNs(), frozen + 3 * kTickNs);
    EXPECT_GE(hw()->ticks.load() - stopped, 2);
    c.setRunning(true);
    const int resumed = hw()->ticks.load();
    const auto t1 = std::chrono::steady_clock::now();
    while (hw()->ticks.load() < resumed + 3 && std::chrono::steady_clock::now() - t1 < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_GE(hw()->ticks.load(), resumed + 3);
    // Resuming continues from the stepped time; it must not fall back to where the clock was
    // stopped.
    EXPECT_GE(c.nowNs(), frozen + 3 * kTickNs);
}

} // namespace
