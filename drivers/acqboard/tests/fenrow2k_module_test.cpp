// The driver module fenrow2k.so as the layer loads it, reached through the
// small client: load-time scan and registry records, devices and links, one
// open per device, the dispatcher's order of checks and the requests that
// need no board.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "acqclient.h"
#include "kernel/instance.h"
#include "sim/acqboard/acqboard.h"

using namespace kern;
using namespace kern::acq;
using acqclient::AcqClient;

namespace {

// Two boards on different buses, a PCI device that is no board, and an extra bus. Only the newer
// board has an EEPROM entry, so only it can report serial 1234 and type 40. Tests edit this text
// or replace it to get other machines.
const std::string kMachine = R"(
[registry fenrow2k]
ImagePath = sz:fenrow2k.so
[hardware newer]
type = acqboard
bus = 1
slot = 4
device = 0x0468
subsystem = 0x0002
eeprom = board
serial = 1234
boardtype = 40
[hardware older]
type = acqboard
bus = 2
slot = 0
device = 0x0409
subsystem = 0x0002
bridge = 9080
[hardware foreign]
type = pcidevice
bus = 0
slot = 7
[hardware bus3]
type = pcibus
bus = 3
)";

// Runs the whole module in a simulated machine: boot builds the instance and a client, openFirst
// starts the driver and opens device 0, and the tests then send requests through the client.
// TearDown closes the client, shuts the instance down and fails the test if pool blocks or
// mappings are left, so every test here is a leak test as well. The trace is read back by request,
// through an open device.
class Fenrow2kModule : public ::testing::Test {
protected:
    // The clock is virtual, so the driver's waits cost no real time. The ASSERT leaves only this
    // helper, not the test that called it.
    void boot(const std::string &text = kMachine)
    {
        Instance::Options o;
        o.machineText = text;
        o.virtualClock = true;
        std::string error;
        inst = Instance::create(o, &error);
        ASSERT_TRUE(inst) << error;
        client = std::make_unique<AcqClient>(inst.get());
    }
    void TearDown() override
    {
        // The client works on the raw instance pointer, so it has to go before the shutdown.
        client.reset();
        // inst is empty when the create failed. A test may have shut the instance down already, so
        // shutdown has to bear a second call.
        if (inst) {
            inst->shutdown();
            EXPECT_EQ(inst->poolBlocksOutstanding(), 0u) << inst->poolLeakReport();
            EXPECT_EQ(inst->mappingsOutstanding(), 0u);
        }
        inst.reset();
    }
    // Starts the drivers and opens device 0 for the first published board.
    void openFirst()
    {
        ASSERT_EQ(client->start(), STATUS_SUCCESS) << inst->debugOutput();
        const auto boards = client->presentDevices();
        ASSERT_FALSE(boards.empty());
        // The order matters: the records to choose from exist only after the start, and an open
        // without a device key is refused as off line.
        ASSERT_EQ(client->writeDeviceKey(0, boards[0]), STATUS_SUCCESS);
        ASSERT_EQ(client->open(0), STATUS_SUCCESS);
    }
    // Lends the driver a buffer of 100000 bytes in the client's space and gets the length of the
    // text back at offset 20. The text is copied into the string before the buffer is freed. It
    // needs a client with an open device.
    std::string readTrace()
    {
        void *host = nullptr;
        const uint32_t at = client->alloc(100000, true, &host);
        IoctlParams p;
        p.setU32(4, 2);
        p.setU32(12, 100000);
        p.setU32(16, at);
        EXPECT_EQ(client->request(IOCTL_ACQ_TRACE, p), STATUS_SUCCESS);
        std::string t(static_cast<char *>(host), p.u32(20));
        client->free(at);
        return t;
    }

    // Members are destroyed in reverse order, so inst stands first and outlives the client that
    // points to it.
    std::unique_ptr<Instance> inst;
    std::unique_ptr<AcqClient> client;
};

TEST_F(Fenrow2kModule, TheLoadPublishesBothBoardsAndCreatesThirtyTwoDevices)
{
    boot();
    ASSERT_EQ(client->start(), STATUS_SUCCESS) << inst->debugOutput();
    EXPECT_TRUE(inst->driverStarted("fenrow2k"));
    const auto boards = client->presentDevices();
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_EQ(boards[0].key, "fenrw2K0");
    EXPECT_EQ(boards[0].aliasName, "fenrowdev2K0");
    // The location is the bus in the upper half and the slot in the lower: bus 1, slot 4 gives
    // 0x00010004, and bus 2, slot 0 gives 0x00020000.
    EXPECT_EQ(boards[0].location, 0x00010004u);
    EXPECT_EQ(boards[0].deviceType, 40u);
    EXPECT_EQ(boards[0].serialNumber, 1234u);
    EXPECT_EQ(boards[0].protocol, 400u);
    EXPECT_EQ(boards[1].location, 0x00020000u);
    // The older board has no EEPROM entry: it is still published, but with type 17 and 0xFFFFFFFF
    // for its serial.
    EXPECT_EQ(boards[1].deviceType, 17u);
    EXPECT_EQ(boards[1].serialNumber, 0xFFFFFFFFu);
    const auto links = inst->links();
    // The instance lists names in lower case, hence the small k here against fenrw2K0 in the
    // record. There are 32 links whatever the number of boards.
    EXPECT_EQ(std::count_if(links.begin(), links.end(),
                            [](const std::string &l) { return l.rfind("\\dosdevices\\fenrw2k", 0) == 0; }),
              32);
    const auto devices = inst->devices();
    // Devices count from 0, so 31 is the last of the 32.
    EXPECT_NE(std::find(devices.begin(), devices.end(), "\\device\\fenrowdev2k31"), devices.end());
    // Both FPGAs were loaded at the load.
    EXPECT_TRUE(sim::acqBoard(*inst, 0)->fpgaConfigured());
    EXPECT_TRUE(sim::acqBoard(*inst, 1)->fpgaConfigured());
}

// The only PCI device is a foreign one. The start fails as a whole, and with no link made the open
// cannot even find a name.
TEST_F(Fenrow2kModule, WithoutABoardTheDriverDoesNotLoad)
{
    boot("[registry fenrow2k]\nImagePath = sz:fenrow2k.so\n[hardware f]\ntype = pcidevice\nbus = 0\nslot = 1\n");
    EXPECT_EQ(client->start(), STATUS_DEVICE_DOES_NOT_EXIST);
    EXPECT_FALSE(inst->driverStarted("fenrow2k"));
    EXPECT_EQ(client->open(0), STATUS_OBJECT_NAME_NOT_FOUND);
}

// The boards are there but their records cannot be written. That ends the load with the same
// status as a machine without boards, and no device may be left.
TEST_F(Fenrow2kModule, WithoutARecordWrittenTheDriverDoesNotLoad)
{
    boot();
    inst->failRegistryWritesUnder("Tiro_Present_Devices");
    EXPECT_EQ(client->start(), STATUS_DEVICE_DOES_NOT_EXIST);
    EXPECT_FALSE(inst->driverStarted("fenrow2k"));
    EXPECT_TRUE(inst->devices().empty());
}

TEST_F(Fenrow2kModule, OneOpenPerDeviceAndTheSmallRequests)
{
    boot();
    openFirst();
    AcqClient second(inst.get());
    EXPECT_EQ(second.open(0), STATUS_DEVICE_ALREADY_ATTACHED);

    IoctlParams p;
    // The 77 is planted so that a zero error code has to come from the driver and not from a fresh
    // block.
    p.setU32(0, 77);
    EXPECT_EQ(client->request(IOCTL_ACQ_IS_PCI, p), STATUS_SUCCESS);
    EXPECT_EQ(p.errorCode(), 0u);
    EXPECT_EQ(p.u32(4), 1u);

    // GET_VERSION: the text, cut to the buffer, and the number in every case.
    void *host = nullptr;
    const uint32_t text = client->alloc(64, true, &host);
    // The text has 8 characters and needs 9 bytes with its zero. Size 8 therefore gets 7
    // characters, the zero and error 110, and size 5 gets 4. The count leaves the zero out. Size 0
    // copies nothing and is no error.
    struct Case {
        uint32_t size;
        const char *copied;
        uint32_t count, error;
    } cases[] = {{64, "V4.9.003", 8, 0}, {9, "V4.9.003", 8, 0}, {8, "V4.9.00", 7, 110}, {5, "V4.9", 4, 110},
                 {0, "", 0, 0}};
    for (const auto &c : cases) {
        // With this filling, a missing end zero breaks the string comparison, and a write to a
        // buffer of size 0 shows in its first byte.
        std::memset(host, 0x7E, 64);
        IoctlParams v;
        v.setU32(4, text);
        v.setU32(8, c.size);
        uint32_t returned = 0;
        EXPECT_EQ(client->request(IOCTL_ACQ_GET_VERSION, v, &returned), STATUS_SUCCESS);
        // The whole parameter block comes back: 26 values of 4 bytes.
        EXPECT_EQ(returned, 104u);
        EXPECT_EQ(v.u32(16), 0x00040903u);
        EXPECT_EQ(v.u32(12), c.count) << c.size;
        EXPECT_EQ(v.errorCode(), c.error) << c.size;
        if (c.size) {
            EXPECT_STREQ(static_cast<char *>(host), c.copied);
        } else {
            EXPECT_EQ(static_cast<uint8_t *>(host)[0], 0x7E);
        }
    }
    IoctlParams none;
    none.setU32(8, 16);   // no pointer: only the number
    client->request(IOCTL_ACQ_GET_VERSION, none);
    EXPECT_EQ(none.errorCode(), 0u);
    EXPECT_EQ(none.u32(12), 0u);
    EXPECT_EQ(none.u32(16), 0x00040903u);
    IoctlParams bad;
    bad.setU32(4, 0x1000);   // not in the caller's space
    bad.setU32(8, 16);
    client->request(IOCTL_ACQ_GET_VERSION, bad);
    // A bad pointer is an error, unlike a missing one, but the version number is still filled in.
    EXPECT_EQ(bad.errorCode(), 48u);
    EXPECT_EQ(bad.u32(16), 0x00040903u);

    // GET_DRIVER_ID: appended while it fits; the length grows by 27 every time.
    std::memset(host, 0, 64);
    IoctlParams id;
    // Offset 4 is the capacity, 8 the buffer and 12 the length used so far. The same block is sent
    // three times, so each call appends behind the text of the one before.
    id.setU32(4, 64);
    id.setU32(8, text);
    client->request(IOCTL_ACQ_GET_DRIVER_ID, id);
    EXPECT_EQ(id.u32(12), 27u);
    EXPECT_STREQ(static_cast<char *>(host), "fenrow2k.sys(4.9.3 Build 6)");
    client->request(IOCTL_ACQ_GET_DRIVER_ID, id);
    EXPECT_EQ(id.u32(12), 54u);
    EXPECT_STREQ(static_cast<char *>(host), "fenrow2k.sys(4.9.3 Build 6)fenrow2k.sys(4.9.3 Build 6)");
    // 54 characters are in use, and 27 more with a zero would need 82 bytes of the 64. The text is
    // left out without an error, while the length goes on to 81.
    client->request(IOCTL_ACQ_GET_DRIVER_ID, id);   // no room left: only the length
    EXPECT_EQ(id.u32(12), 81u);
    EXPECT_EQ(id.errorCode(), 0u);
    // Room for the text and its zero: capacities 10 and 28 are too small, 29 is enough.
    for (const auto &[capacity, copies] : {std::pair{10u, false}, std::pair{28u, false}, std::pair{29u, true}}) {
        std::memset(host, 0, 64);
        IoctlParams small;
        small.setU32(4, capacity);
        small.setU32(8, text);
        client->request(IOCTL_ACQ_GET_DRIVER_ID, small);
        // The length reaches 27 whether or not the text was copied, so only the buffer's first
        // byte tells the two apart.
        EXPECT_EQ(small.u32(12), 27u) << capacity;
        EXPECT_EQ(static_cast<char *>(host)[0] != 0, copies) << capacity;
    }
    IoctlParams outside;
    outside.setU32(4, 64);
    outside.setU32(8, 0x2000);
    client->request(IOCTL_ACQ_GET_DRIVER_ID, outside);
    EXPECT_EQ(outside.errorCode(), 48u);
    // A used length near 2^32 never passes the room test.
    IoctlParams wrap;
    wrap.setU32(4, 64);
    wrap.setU32(8, text);
    // Adding the text's 27 to this length wraps to 11, which would look like plenty of room in 64
    // bytes. The text must not be copied on the strength of the wrapped sum; the returned length
    // does wrap.
    wrap.setU32(12, 0xFFFFFFF0u);
    client->request(IOCTL_ACQ_GET_DRIVER_ID, wrap);
    EXPECT_EQ(wrap.errorCode(), 0u);
    EXPECT_EQ(wrap.u32(12), 0xFFFFFFF0u + 27);
    IoctlParams nobuffer;
    nobuffer.setU32(4, 64);
    client->request(IOCTL_ACQ_GET_DRIVER_ID, nobuffer);
    // A missing buffer is error 53 here, while GET_VERSION takes it as a wish for the number
    // alone.
    EXPECT_EQ(nobuffer.errorCode(), 53u);
}

TEST_F(Fenrow2kModule, TheDispatcherChecksInItsOrder)
{
    boot();
    openFirst();
    // Code 0xFFFFFFFF returns the block unchanged, errorCode included.
    IoctlParams same;
    // 26 different values fill all 104 bytes, so a change to any field breaks the comparison.
    for (uint32_t i = 0; i < 26; ++i)
        same.setU32(4 * i, 0xA0000000u + i);
    IoctlParams before = same;
    EXPECT_EQ(client->request(0xFFFFFFFFu, same), STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(same.bytes, before.bytes, 104), 0);
    // Not in the table, or a side that is not ready: 128.
    for (uint32_t code : {0x50002430u, 0x50002438u, 0x5000244Cu}) {
        IoctlParams p;
        // The request itself succeeds; the refusal is only in the block's error code. A caller has
        // to look at both.
        EXPECT_EQ(client->request(code, p), STATUS_SUCCESS);
        EXPECT_EQ(p.errorCode(), 128u) << std::hex << code;
    }
    // The register test passed at the open: register requests are served.
    IoctlParams w;
    // Requests address registers by byte offset, so register 93 is at 186.
    w.setU16(4, 2 * 93);
    w.setU16(8, 0x00A5);
    client->request(IOCTL_ACQ_WRITE_REGISTER, w);
    EXPECT_EQ(w.errorCode(), 0u);
    IoctlParams r;
    r.setU16(4, 2 * 93);
    client->request(IOCTL_ACQ_READ_REGISTER, r);
    EXPECT_EQ(r.u16(8), 0x00A5);
    IoctlParams far;
    // Past the last register, the request gets 124 instead of a value.
    far.setU16(4, 0x2000);
    client->request(IOCTL_ACQ_READ_REGISTER, far);
    EXPECT_EQ(far.errorCode(), 124u);
    // A short block is not served at all.
    uint8_t shortBlock[100] = {};
    uint32_t returned = 7;
    // Goes to the handle directly, to pass 100 bytes where the block has 104. Here the status
    // itself reports the failure, and the 7 put into returned must become 0.
    EXPECT_EQ(kIoControl(client->handle(), IOCTL_ACQ_IS_PCI, shortBlock, 100, shortBlock, 100, &returned),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(returned, 0u);
    // The trace holds the attach of this open.
    const std::string t = readTrace();
    EXPECT_NE(t.find("Start of Attach Process"), std::string::npos);
    EXPECT_NE(t.find("FENRW2K: InitializeAndTestComm: Status...FPGA 16-bit register IO is synchronized\n"),
              std::string::npos);
    EXPECT_NE(t.find("End of Attach Process"), std::string::npos);
}

TEST_F(Fenrow2kModule, AFailedRegisterTestStillOpensButServesOnlyTheSmallRequests)
{
    std::string text = kMachine;
    // The text occurs only in the newer board's section, so the fault lands there. The 15
    // characters replaced include the line break.
    text.replace(text.find("boardtype = 40\n"), 15, "boardtype = 40\nfault.stuckmask = 0xFFFF\n");
    boot(text);
    openFirst();
    // Both codes need the board and get 128 once the register test has failed, though the open
    // succeeded; IS_PCI is still answered.
    for (uint32_t code : {IOCTL_ACQ_READ_REGISTER, IOCTL_ACQ_ADC_CONFIGURE}) {
        IoctlParams r;
        client->request(code, r);
        EXPECT_EQ(r.errorCode(), 128u);
    }
    IoctlParams p;
    client->request(IOCTL_ACQ_IS_PCI, p);
    EXPECT_EQ(p.u32(4), 1u);
    const std::string t = readTrace();
    // With every bit stuck at 0, the first pattern 0xfe reads back as 0x00, so no test completes.
    EXPECT_NE(t.find("FENRW2K: entryTestBaseAddressValid: ERROR...test loop, ByteWritten=0xfe, ByteRead=0x00, bRet=0\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("FENRW2K: entryTestBaseAddressValid: Info...0 FPGA 16-bit register tests completed\n"),
              std::string::npos);
    EXPECT_NE(t.find("register IO is OUT OF SYNC\n"), std::string::npos);
}

// Covers a device that was opened and closed, one still open and thirty never opened. After the
// shutdown, names, links, locked buffers, mappings and pool blocks must all be gone.
TEST_F(Fenrow2kModule, AnUnloadLeavesNothingBehind)
{
    boot();
    openFirst();
    AcqClient other(inst.get());
    const auto boards = client->presentDevices();
    ASSERT_EQ(client->writeDeviceKey(1, boards[1]), STATUS_SUCCESS);
    ASSERT_EQ(other.open(1), STATUS_SUCCESS);
    other.close();
    // Device 0 is still open when the instance goes down.
    inst->shutdown();
    const auto devices = inst->devices();
    EXPECT_TRUE(std::none_of(devices.begin(), devices.end(),
                             [](const std::string &n) { return n.find("fenrow") != std::string::npos; }));
    EXPECT_TRUE(inst->links().empty());
    EXPECT_EQ(inst->lockedBuffersOutstanding(), 0u);
    EXPECT_EQ(inst->mappingsOutstanding(), 0u);
    EXPECT_EQ(inst->poolBlocksOutstanding(), 0u) << inst->poolLeakReport();
}

TEST_F(Fenrow2kModule, AnOpenThatCannotAttachFailsAndADeviceWithoutAnOpenIsOffLine)
{
    boot();
    ASSERT_EQ(client->start(), STATUS_SUCCESS);
    // No device key: protocol 0 never attaches.
    EXPECT_EQ(client->open(3), STATUS_DEVICE_OFF_LINE);
    // A key that names the foreign device: refused, nothing written to it.
    acqclient::PresentDevice foreign;
    foreign.protocol = 400;
    // Bus 0, slot 7 is where the machine text puts the foreign device. The rest of the key looks
    // like that of a real board, so the driver has to find out from the device itself.
    foreign.location = 0x00000007;
    foreign.deviceType = 40;
    ASSERT_EQ(client->writeDeviceKey(4, foreign), STATUS_SUCCESS);
    EXPECT_EQ(client->open(4), STATUS_DEVICE_OFF_LINE);
    EXPECT_TRUE(sim::foreignPciDevice(*inst, 0)->configWrites().empty());
    EXPECT_EQ(inst->mappingsOutstanding(), 0u);
    // Two opens of two devices on the two boards at the same time.
    const auto boards = client->presentDevices();
    ASSERT_EQ(client->writeDeviceKey(0, boards[0]), STATUS_SUCCESS);
    ASSERT_EQ(client->writeDeviceKey(1, boards[1]), STATUS_SUCCESS);
    AcqClient other(inst.get());
    Status a = 0, b = 0;
    // The two attaches may overlap, so neither may rely on state the other is changing. The result
    // a is read only after the join.
    std::thread t([&] { a = client->open(0); });
    b = other.open(1);
    t.join();
    EXPECT_EQ(a, STATUS_SUCCESS);
    EXPECT_EQ(b, STATUS_SUCCESS);
    // Two mapped windows for each open board.
    EXPECT_EQ(inst->mappingsOutstanding(), 4u);
    other.close();
    client->close();
    EXPECT_EQ(inst->mappingsOutstanding(), 0u);
}

// The trace ring and its mask are shared by the driver's devices, so a failed open of device 3
// changes what the open device 0 traces. Each round needs mask 3 at its start, lets two opens
// fail, reads the ring through device 0 and closes that device to see its lines under mask 0.
TEST_F(Fenrow2kModule, AnUnservedProtocolFailsEveryOpenAndLeavesTheTraceMaskAtZero)
{
    boot();
    openFirst();   // mask 3 from here on: lines stamped and sent to the debugger
    const auto boards = client->presentDevices();
    ASSERT_FALSE(boards.empty());
    for (uint32_t protocol : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 300u}) {
        SCOPED_TRACE(protocol);
        acqclient::PresentDevice key = boards[0];
        key.protocol = protocol;
        ASSERT_EQ(client->writeDeviceKey(3, key), STATUS_SUCCESS);
        inst->clearDebugOutput();
        AcqClient failing(inst.get());
        // The second attempt must be refused for the same reason as the first.
        // STATUS_DEVICE_ALREADY_ATTACHED would mean that the failed open had kept the device.
        for (int attempt = 0; attempt < 2; ++attempt)
            EXPECT_EQ(failing.open(3), STATUS_DEVICE_OFF_LINE) << attempt;
        EXPECT_FALSE(failing.isOpen());
        EXPECT_EQ(inst->mappingsOutstanding(), 2u);   // only device 0's windows
        // Each attempt cleared the ring and wrote its start line under the old mask; the
        // attach ran with mask 0 and no end line restored a mask after it.
        const std::string t = readTrace();
        // The stamp takes the first 13 characters. The comparison that follows covers all the
        // rest, so the start line is the only line in the ring.
        EXPECT_EQ(t.find("FENRW2K: "), 13u) << t;   // stamped, as mask 3 was on
        EXPECT_EQ(t.substr(13), "FENRW2K: ********************* Start of Attach Process ************************\n");
        EXPECT_EQ(inst->debugOutput().find("End of Attach Process"), std::string::npos);
        // With mask 0 a line is kept unstamped and reaches the debugger only when flushed.
        inst->clearDebugOutput();
        client->close();
        const std::string out = inst->debugOutput();
        // The first line ends in a carriage return and a line feed, the next in a line feed alone.
        // The walk below splits at the line feed and so handles both.
        EXPECT_EQ(out.rfind("FENRW2K: entryUninitDevice -- Start\r\nFENRW2K: uninitializeDac: Entry...\n", 0), 0u) << out;
        EXPECT_NE(out.find("FENRW2K: uninitializeDac: Exit...\nFENRW2K: utilUnmapIoSpace: "), std::string::npos) << out;
        for (size_t at = 0; at < out.size();) {
            EXPECT_EQ(out.compare(at, 9, "FENRW2K: "), 0) << out;   // no line stamped
            const size_t end = out.find('\n', at);
            at = end == std::string::npos ? out.size() : end + 1;
        }
        // The new attach brings mask 3 back for the next protocol, along with the two mappings
        // counted above.
        ASSERT_EQ(client->open(0), STATUS_SUCCESS);
    }
}

TEST_F(Fenrow2kModule, TwoCreatesOfOneDeviceTogetherOpenOnce)
{
    boot();
    openFirst();
    // The first open was needed only for the start and the device key. It is closed so that the
    // four clients meet a free device.
    client->close();
    std::vector<std::unique_ptr<AcqClient>> clients;
    for (int i = 0; i < 4; ++i)
        clients.push_back(std::make_unique<AcqClient>(inst.get()));
    std::vector<Status> got(4);
    std::vector<std::thread> threads;
    // Each thread has its own client and its own element of got, which is read only after the
    // joins, so the driver is all they share.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] { got[i] = clients[i]->open(0); });
    for (auto &t : threads)
        t.join();
    // No client closes before the count, so exactly one may win, whichever it is, and the other
    // three must be told that the device is taken.
    EXPECT_EQ(std::count(got.begin(), got.end(), STATUS_SUCCESS), 1);
    EXPECT_EQ(std::count(got.begin(), got.end(), STATUS_DEVICE_ALREADY_ATTACHED), 3);
    // Destroying the clients closes the winner's open, which releases its windows.
    clients.clear();
    EXPECT_EQ(inst->mappingsOutstanding(), 0u);
}

} // namespace
