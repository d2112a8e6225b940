// vexa1 through the client side of the kernel layer, as the card utility
// library uses it, on the shipped machine file and on small fixture machines.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/client.h"
#include "kernel/dspcard_ioctl.h"
#include "kernel/instance.h"
#include "kernel/simbus.h"
#include "kernel/testhook.h"
#include "sim/dspcard/dspcard.h"
#include "sim/dspcard/dspmem_client.h"

using namespace kern;
using namespace kern::dsp;

namespace {

// A DSP-memory client that records what the card tells it.
struct Recorder : sim::DspMemoryClient {
    // Both ends are inclusive, so eight words are watched.
    explicit Recorder(sim::DspMemoryAccess &m) : memory(m) { memory.watchHostWrites(0x1000, 0x101F); }
    void onRelease(uint32_t start) override { releases.push_back(start); }
    void onHalt() override { ++halts; }
    // Flattens a block into one entry per word, so tests need not know how the driver split the
    // transfer. Four words from 0x1008 become entries for 0x1008, 0x100C, 0x1010 and 0x1014.
    void onHostWrite(uint32_t a, const uint32_t *w, size_t n) override
    {
        for (size_t i = 0; i < n; ++i)
            writes.emplace_back(a + uint32_t(4 * i), w[i]);
    }
    sim::DspMemoryAccess &memory;
    std::vector<uint32_t> releases;
    int halts = 0;
    std::vector<std::pair<uint32_t, uint32_t>> writes;
};

// Registered during static initialisation, ahead of the first boot(), because machine() names
// "recorder" in its text.
const bool g_registered = [] {
    sim::registerDspMemoryClient("recorder", [](sim::DspMemoryAccess &m, const MachineSection &) {
        return std::unique_ptr<sim::DspMemoryClient>(new Recorder(m));
    });
    return true;
}();

// The argument positions in the text matter. The registry argument lands between two sections and
// must bring its own section headers; the card argument is appended to the last section, so it
// holds plain key lines for card0. Each piece has to end with a newline, or it would run into the
// next.
std::string machine(const std::string &card = "", const std::string &registry = "",
                    const std::string &params = "IoBaseAddress = 0x300\nInterruptNumber = 10\n"
                                                "PCCARDAttributeMemoryAddress = 0xD0000\n")
{
    return "[registry vexa1]\nImagePath = sz:vexa1.so\n" + registry + "[registry vexa1\\Parameters]\n" + params +
           "[hardware card0]\ntype = pccard\nio = 0x300\nirq = 10\nattribute = 0xD0000\nmemclient = recorder\n" +
           card;
}

const std::string kOneCard = "[registry vexa1\\dsp\\dsp0]\nClass = 4\nSocket = 0\n";

class Vexa1 : public ::testing::Test {
protected:
    // Replaces inst, so a test that boots more than once must call TearDown() in between to close
    // the handle and shut the old instance down. The card pointer is fetched anew because it
    // belongs to the new instance.
    void boot(const std::string &text)
    {
        Instance::Options o;
        o.machineText = text;
        o.virtualClock = true;
        std::string error;
        inst = Instance::create(o, &error);
        ASSERT_TRUE(inst) << error;
        card = sim::dspCard(*inst, 0);
    }

    // Tests call this before they look at the error log, since it is the open that makes the
    // driver load. Those that expect a refused load pass the status that the open should return.
    void open(Status expect = STATUS_SUCCESS)
    {
        ASSERT_EQ(kOpen("dsp0a", &h, inst.get()), expect);
    }

    // May run more than once in a test: GetConfigWords calls it after each case and the framework
    // calls it again at the end. Clearing h keeps the handle from being closed twice, whereas
    // shutdown() is repeated on the last instance.
    void TearDown() override
    {
        if (h) {
            EXPECT_EQ(kClose(h), STATUS_SUCCESS);
        }
        h = nullptr;
        if (inst) {
            inst->shutdown();
            // Counted after the close and the shutdown, so a block still outstanding here was
            // leaked by the driver or the kernel layer; the report says which.
            EXPECT_EQ(inst->poolBlocksOutstanding(), 0u) << inst->poolLeakReport();
        }
    }

    // Keeps the order of the log. Tests compare the whole vector, so an extra entry, a lost one or
    // a changed order fails them.
    std::vector<uint32_t> uniqueValues() const
    {
        std::vector<uint32_t> v;
        for (const auto &e : inst->errorLog())
            v.push_back(e.uniqueValue);
        return v;
    }

    // The cast holds only for machines whose text asks for the recorder client, as machine() does.
    // A test with hand-written text must not call this unless it names that client too.
    Recorder *recorder() const { return static_cast<Recorder *>(card->memoryClient()); }

    // Uses EXPECT rather than ASSERT because a function that returns a value cannot hold a fatal
    // assertion. If the read delivers nothing, the result is 0.
    uint32_t readWord(uint32_t a)
    {
        uint32_t w = 0, done = 0;
        EXPECT_EQ(kRead(h, a, &w, 4, &done), STATUS_SUCCESS);
        EXPECT_EQ(done, 4u);
        return w;
    }

    void writeWord(uint32_t a, uint32_t v)
    {
        uint32_t done = 0;
        EXPECT_EQ(kWrite(h, a, &v, 4, &done), STATUS_SUCCESS);
        EXPECT_EQ(done, 4u);
    }

    // Passes both an input and an output buffer, whichever way the control moves data. The result
    // starts zeroed, so a call that returns no data leaves zeros in out.
    Status control(uint32_t code, uint32_t select, uint32_t value, DspIoctlBuffer *out = nullptr)
    {
        DspIoctlBuffer in{select, value};
        DspIoctlBuffer result{};
        Status s = kIoControl(h, code, &in, sizeof in, &result, sizeof result);
        if (out)
            *out = result;
        return s;
    }

    std::unique_ptr<Instance> inst;
    sim::DspCard *card = nullptr;
    Handle h = nullptr;
};

// Opens without naming an instance and so uses the default one. The fixture's inst and h stay
// null, TearDown() has nothing to do, and the test closes its own handle.
TEST_F(Vexa1, DefaultInstanceOnTheShippedMachineServesBothAreasAndStartsAndHalts)
{
    Handle d = nullptr;
    ASSERT_EQ(kOpen(kFirstDspLink, &d), STATUS_SUCCESS);
    for (uint32_t a : {0x1000u, 0x2000u, 0xC0000000u, 0xC0001FFCu}) {
        // Ties the value to the address, so a write that landed at another of the four addresses
        // would show: 0x1000 gives 0x5A5A0234.
        const uint32_t v = a ^ 0x5A5A1234u;
        ASSERT_EQ(kWrite(d, a, &v, 4), STATUS_SUCCESS);
        uint32_t back = 0;
        ASSERT_EQ(kRead(d, a, &back, 4), STATUS_SUCCESS);
        EXPECT_EQ(back, v) << std::hex << a;
    }
    sim::DspCard *c = testhook::dspCard(0);
    ASSERT_NE(c, nullptr);
    // The start value travels in the second field; the first is the select, which a start leaves
    // at 0.
    DspIoctlBuffer start{0, 0x2000};
    EXPECT_EQ(kIoControl(d, IOCTL_DSP_START, &start, sizeof start, nullptr, 0), STATUS_SUCCESS);
    EXPECT_TRUE(c->dspRunning());
    EXPECT_GE(testhook::skippedNs(), 400000000);   // four 100 ms stalls, skipped
    EXPECT_EQ(kIoControl(d, IOCTL_DSP_HALT, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
    EXPECT_FALSE(c->dspRunning());
    EXPECT_EQ(kClose(d), STATUS_SUCCESS);
    EXPECT_TRUE(testhook::instance().driverStarted("vexa1"));
    // The test hook must hand out the card's own switches, not a copy, so the addresses are
    // compared.
    EXPECT_EQ(orvoKernelTestHook()->dspCardSwitches(0), &c->switches());
}

TEST_F(Vexa1, LoadCreatesTheDeviceAndItsLink)
{
    boot(machine("", kOneCard));
    open();
    EXPECT_TRUE(inst->driverStarted("vexa1"));
    const auto links = inst->links();
    EXPECT_NE(std::find(links.begin(), links.end(), "\\dosdevices\\dsp0a"), links.end());
    const auto devices = inst->devices();
    EXPECT_NE(std::find(devices.begin(), devices.end(), "\\device\\dsp0a"), devices.end());
    EXPECT_EQ(uniqueValues(), std::vector<uint32_t>{0x1005});   // no carriers configured
    // Loading leaves 3 in the configuration option register; ControlSelects later changes it from
    // there.
    EXPECT_EQ(card->configOption(), 3);
}

// The digits of the subkey are kept as written, so dsp007 becomes dsp007a and not dsp7a. The entry
// has no Socket value and still loads. Both the short name and the full device path open it, the
// second through h so that TearDown() closes it.
TEST_F(Vexa1, DeviceNamesFollowTheSubkey)
{
    boot(machine("", "[registry vexa1\\dsp\\dsp007]\nClass = 4\n"));
    Handle d = nullptr;
    ASSERT_EQ(kOpen("dsp007a", &d, inst.get()), STATUS_SUCCESS);
    EXPECT_EQ(kOpen("\\Device\\dsp007a", &h, inst.get()), STATUS_SUCCESS);
    kClose(d);
}

// One refused load. The card, registry and params members go to machine(), and log is the complete
// list of unique values expected, in order. A case with no params text gets the three usual
// parameter lines.
struct LoadFailure {
    const char *name;
    std::string card;
    std::string registry;
    std::string params;
    std::vector<uint32_t> log;
    // Found by the test framework through argument-dependent lookup; failure messages then show
    // the case name instead of raw bytes.
    friend void PrintTo(const LoadFailure &c, std::ostream *os) { *os << c.name; }
};

class Vexa1Load : public Vexa1, public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(Vexa1Load, LogsItsStepsAndDoesNotLoad)
{
    const auto &c = GetParam();
    boot(machine(c.card, c.registry,
                 c.params.empty() ? "IoBaseAddress = 0x300\nInterruptNumber = 10\nPCCARDAttributeMemoryAddress = 0xD0000\n"
                                  : c.params));
    open(STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(uniqueValues(), c.log);
    // The log vector holds only unique values, so the status of the closing entry is checked
    // through the debug output.
    EXPECT_NE(inst->debugOutput().find("error log: vexa1 unique 0x3 status 0xC0000001"), std::string::npos);
    EXPECT_FALSE(inst->driverStarted("vexa1"));
    // Checked before the instance shuts down: the failed load must have given back its memory by
    // itself.
    EXPECT_EQ(inst->poolBlocksOutstanding(), 0u);
    // A driver that failed is not started again by a later open.
    inst->clearErrorLog();
    open(STATUS_OBJECT_NAME_NOT_FOUND);
    // The log was cleared just before, so an empty log shows that the second open did not run the
    // load again.
    EXPECT_TRUE(uniqueValues().empty());
}

// Each log starts with 0x1005, as no case configures a carrier, and ends with the final entry 3.
// What lies between tells how far the load came: a Class 4 card that is absent gives 0x2600 alone,
// while a conflicting claim adds 0x5004 before it. The names become part of the test names, so
// they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Vexa1Load,
    ::testing::Values(
        LoadFailure{"nocard", "", "", "", {0x1005, 0x2004, 3}},
        LoadFailure{"absent", "fault.absent = 1\n", kOneCard, "", {0x1005, 0x2600, 3}},
        LoadFailure{"conflict", "fault.conflict = 1\n", kOneCard, "", {0x1005, 0x5004, 0x2600, 3}},
        LoadFailure{"socket8", "", "[registry vexa1\\dsp\\dsp0]\nClass = 4\nSocket = 8\n", "", {0x1005, 0x2600, 3}},
        LoadFailure{"irq16", "", kOneCard,
                    "IoBaseAddress = 0x300\nInterruptNumber = 16\nPCCARDAttributeMemoryAddress = 0xD0000\n",
                    {0x1005, 0x5004, 0x2600, 3}},
        LoadFailure{"maker", "manufacturer = KXR\n", kOneCard, "", {0x1005, 0x2600, 3}},
        LoadFailure{"nosignature", "signature = none\n", kOneCard, "", {0x1005, 0x2600, 3}},
        LoadFailure{"fpga", "", "[registry vexa1\\dsp\\dsp0]\nClass = 5\nPortAddress = 0x340\n", "", {0x1005, 0x2700, 3}},
        LoadFailure{"fpgairq", "", "[registry vexa1\\dsp\\dsp0]\nClass = 5\nInterrupt = 20\n", "",
                    {0x1005, 0x6002, 0x2700, 3}},
        LoadFailure{"class9", "", "[registry vexa1\\dsp\\dsp0]\nClass = 9\n", "", {0x1005, 0x2800, 3}},
        LoadFailure{"carrierless", "", "[registry vexa1\\dsp\\dsp0]\nClass = 0\nSocket = 3\n", "", {0x1005, 0x2400, 3}},
        LoadFailure{"number", "", "[registry vexa1\\dsp\\dsp32]\nClass = 4\n", "", {0x1005, 0x2200, 3}},
        LoadFailure{"longname", "", "[registry vexa1\\dsp\\dsp" + std::string(600, '0') + "]\nClass = 4\n", "",
                    {0x1005, 0x2100, 3}},
        LoadFailure{"noparams", "", kOneCard, "Other = 1\n", {0x1005, 0x2600, 3}}),
    [](const auto &info) { return std::string(info.param.name); });

// Carrier entries are handled before the DSP entries, so their log values come first. The 0x1005
// of the other tests is not expected here because carriers are configured.
TEST_F(Vexa1, CarrierEntriesAreCheckedAndLoggedWhileThePcCardLoads)
{
    boot(machine("", "[registry vexa1\\clip\\clip0]\nPortAddress = 0x200\nInterrupt = 16\n"
                     "[registry vexa1\\clip\\clip4]\nPortAddress = 0x280\n"
                     "[registry vexa1\\clip\\clip1]\nPortAddress = 0x300\n"   // on the PC card's ports
                     "[registry vexa1\\clip\\clip2]\nPortAddress = 0x240\nInterrupt = 10\n" +
                         kOneCard));
    // clip2 takes interrupt 10 first, so the PC card's claim conflicts.
    open(STATUS_OBJECT_NAME_NOT_FOUND);
    // The last three values are the same ones the conflict case of Vexa1Load gets for its PC card.
    EXPECT_EQ(uniqueValues(), (std::vector<uint32_t>{0x1400, 0x1201, 0x5004, 0x2600, 3}));
}

// Written by hand because machine() always adds a Parameters section. Compare the noparams case:
// there the key exists without the needed values and 0x2600 stands alone, while here the failed
// query logs 0x5002 first.
TEST_F(Vexa1, MissingParametersKeyIsAQueryFailure)
{
    boot("[registry vexa1]\nImagePath = sz:vexa1.so\n" + kOneCard +
         "[hardware card0]\ntype = pccard\n");
    open(STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(uniqueValues(), (std::vector<uint32_t>{0x1005, 0x5002, 0x2600, 3}));
}

// The log cannot tell whether the card was touched, so the test looks at its registers: a
// successful load leaves 3 in the option register, and here it is still 0.
TEST_F(Vexa1, SocketAboveSevenIsRefusedBeforeAnyProbe)
{
    boot(machine("", "[registry vexa1\\dsp\\dsp0]\nClass = 4\nSocket = 9\n"));
    open(STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(card->addressLow(), 0u);
    EXPECT_EQ(card->addressHigh(), 0u);
    EXPECT_EQ(card->configOption(), 0u);
}

// One refused entry does not fail the load. The log has 0x2501 for dsp1 but no closing 3, and only
// dsp0 gets a device.
TEST_F(Vexa1, SecondPcCardIsRefusedAndTheFirstKeepsWorking)
{
    boot(machine("", kOneCard + "[registry vexa1\\dsp\\dsp1]\nClass = 4\nSocket = 1\n"));
    open();
    EXPECT_EQ(uniqueValues(), (std::vector<uint32_t>{0x1005, 0x2501}));
    writeWord(0x100, 77);
    EXPECT_EQ(readWord(0x100), 77u);
    Handle other = nullptr;
    EXPECT_EQ(kOpen("dsp1a", &other, inst.get()), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(Vexa1, GetConfigWords)
{
    struct Case {
        std::string card;
        std::string registry;
        // word0 holds the interrupt above the port: 10 << 16 | 0x300 is 0x000A0300. word1 holds
        // the socket in its upper half and the kind in its lowest byte, so socket 2 gives
        // 0x00022301. The second signature changes the byte in between from 0x23 to 0x03.
        uint32_t word0, word1;
    } cases[] = {
        {"", kOneCard, 10u << 16 | 0x300, 0x2301},
        {"signature = second\n", kOneCard, 10u << 16 | 0x300, 0x0301},
        {"socket = 2\nslotword = 0x77\n", "[registry vexa1\\dsp\\dsp0]\nClass = 4\nSocket = 2\n", 10u << 16 | 0x300,
         2u << 16 | 0x2301},
    };
    for (const auto &c : cases) {
        // Every case needs its own instance, since card and registry are read from the machine
        // text.
        boot(machine(c.card, c.registry));
        open();
        uint32_t w[2] = {};
        uint32_t got = 0;
        EXPECT_EQ(kIoControl(h, IOCTL_DSP_GET_CONFIG, nullptr, 0, w, sizeof w, &got), STATUS_SUCCESS);
        EXPECT_EQ(got, 8u);
        EXPECT_EQ(w[0], c.word0);
        EXPECT_EQ(w[1], c.word1) << std::hex << w[1];
        const DspConfig cfg = decodeDspConfig(w);
        EXPECT_EQ(cfg.kind, DSP_KIND_P3210);
        // Closes the handle and shuts the instance down before the next boot() replaces it.
        TearDown();
    }
}

// Expected register values after a one-word write. Low is the word index (address / 4) less one,
// cut to 16 bits, so index 0 wraps to 0xFFFF without a borrow from high. High keeps the top two
// address bits and adds the address bits from 18 up. For 0x40050000 the low half of the index is
// 0x4000, giving low 0x3FFF; high is 0x4000 plus 0x50000 >> 18, which is 1, hence 0x4001.
TEST_F(Vexa1, AddressRegistersForADspAddress)
{
    boot(machine("", kOneCard));
    open();
    struct Case {
        uint32_t address;
        uint16_t low, high;
    } cases[] = {
        {0x00000000, 0xFFFF, 0x0000}, {0x00001000, 0x03FF, 0x0000}, {0x00040000, 0xFFFF, 0x0001},
        {0xC0000000, 0xFFFF, 0xC000}, {0xC0001000, 0x03FF, 0xC000}, {0x40050000, 0x3FFF, 0x4001},
    };
    for (const auto &c : cases) {
        writeWord(c.address, 1);
        EXPECT_EQ(card->addressLow(), c.low) << std::hex << c.address;
        EXPECT_EQ(card->addressHigh(), c.high) << std::hex << c.address;
        // Read from the card's memory directly, so a driver that was wrong in the same way for
        // reads and writes would still be caught.
        EXPECT_EQ(card->memory().readWord(c.address), 1u);
    }
}

TEST_F(Vexa1, WordsAndBlocksRoundTripInBothAreas)
{
    boot(machine("", kOneCard));
    open();
    // A block is 160,000 bytes. From the first two bases it stays below the next multiple of
    // 0x40000, while the third starts four words short of one and has to cross it.
    for (uint32_t base : {0x4000u, 0xC0000000u, 0xC003FFF0u /* crosses a 65,536-word boundary */}) {
        std::vector<uint32_t> out(40000), in(40000);
        // The multiplier is odd, so no two words of a block are equal modulo 2^32, and a shifted
        // or repeated stretch cannot pass the comparison.
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = base + uint32_t(i) * 2654435761u;
        uint32_t done = 0;
        ASSERT_EQ(kWrite(h, base, out.data(), uint32_t(out.size() * 4), &done), STATUS_SUCCESS);
        EXPECT_EQ(done, out.size() * 4);
        ASSERT_EQ(kRead(h, base, in.data(), uint32_t(in.size() * 4), &done), STATUS_SUCCESS);
        EXPECT_EQ(in, out) << std::hex << base;
        // The card holds each word at its own address.
        EXPECT_EQ(card->memory().readWord(base + 4 * 39999), out[39999]);
        // Word 16388 lies 65,552 bytes into the block, just past 64 KiB; from base 0xC003FFF0 that
        // is address 0xC0050000.
        EXPECT_EQ(card->memory().readWord(base + 4 * 16388), out[16388]);
    }
}

// Writes byte ranges that begin or end inside a word and checks that the neighbouring bytes of
// those words survive.
TEST_F(Vexa1, UnalignedRangesMergeHeadAndTail)
{
    boot(machine("", kOneCard));
    open();
    auto &m = card->memory();
    struct Case {
        uint32_t address;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {0x101, {1, 2, 3, 4, 5, 6}},            // three bytes into 0x100, three into 0x104
        {0x202, {0xAB}},                        // one byte of 0x200
        {0x303, {9, 8, 7, 6, 5, 4, 3, 2, 1}},   // head 1, one word, tail 4... plus
        {0x402, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    for (const auto &c : cases) {
        const uint32_t first = c.address & ~3u;
        // Fills four words with 0xEE through the card's own memory, not through the driver.
        // Sixteen bytes are enough, as the longest cases end at offset 12.
        for (uint32_t a = first; a < first + 16; a += 4)
            m.writeWord(a, 0xEEEEEEEE);
        uint32_t done = 0;
        ASSERT_EQ(kWrite(h, c.address, c.bytes.data(), uint32_t(c.bytes.size()), &done), STATUS_SUCCESS);
        EXPECT_EQ(done, c.bytes.size());
        uint8_t expect[16];
        std::memset(expect, 0xEE, sizeof expect);
        // Builds the expected bytes by laying the data over the filler. For address 0x101 they
        // read EE 01 02 03, then 04 05 06 EE, so the first word is 0x030201EE on a little-endian
        // host.
        std::memcpy(expect + (c.address - first), c.bytes.data(), c.bytes.size());
        for (uint32_t k = 0; k < 4; ++k) {
            uint32_t w;
            std::memcpy(&w, expect + 4 * k, 4);
            EXPECT_EQ(m.readWord(first + 4 * k), w) << std::hex << c.address << " word " << k;
        }
        // One guard byte stands on each side of the target, so a read that copies whole words
        // instead of the requested bytes overwrites 0x11 and is noticed. Starting at +1 also makes
        // the host address odd.
        std::vector<uint8_t> back(c.bytes.size() + 2, 0x11);
        ASSERT_EQ(kRead(h, c.address, back.data() + 1, uint32_t(c.bytes.size()), &done), STATUS_SUCCESS);
        EXPECT_EQ(std::vector<uint8_t>(back.begin() + 1, back.end() - 1), c.bytes);
        EXPECT_EQ(back.front(), 0x11);
        EXPECT_EQ(back.back(), 0x11);
    }
}

TEST_F(Vexa1, ZeroLengthAndHighOffsetTransfers)
{
    boot(machine("", kOneCard));
    open();
    uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Starts at 99 because the expected count is 0 and must be seen to be written.
    uint32_t done = 99;
    EXPECT_EQ(kRead(h, 0x100, b, 0, &done), STATUS_SUCCESS);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(kWrite(h, 0x100, b, 0, &done), STATUS_SUCCESS);
    EXPECT_EQ(done, 0u);
    card->memory().writeWord(0x100, 0x12345678);
    // Bit 32 of the offset is set while the low half names a valid word. A driver that dropped the
    // upper half would read 0x78 into b[0], which has to stay 1.
    EXPECT_EQ(kRead(h, (1ull << 32) | 0x100, b, 4, &done), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(kWrite(h, (1ull << 32) | 0x100, b, 4, &done), STATUS_INVALID_PARAMETER);
    // The refused write must not have reached the word that the low half of the offset names.
    EXPECT_EQ(card->memory().readWord(0x100), 0x12345678u);
}

TEST_F(Vexa1, StartReleasesAtTheStartValueAndHaltHolds)
{
    boot(machine("", kOneCard));
    open();
    EXPECT_EQ(control(IOCTL_DSP_START, 0, 0x2000), STATUS_SUCCESS);
    EXPECT_TRUE(card->dspRunning());
    EXPECT_EQ(recorder()->releases, std::vector<uint32_t>{0x2000});
    // A start succeeds only once word 0 reads zero again; StartFailsWhenWordZeroStaysSet shows the
    // other outcome, with the start value still in it.
    EXPECT_EQ(readWord(0), 0u);
    EXPECT_EQ(card->controlA(), 0x80);
    // An exact figure is possible because boot() made a fresh instance with a virtual clock, and
    // only this one start has stalled on it.
    EXPECT_EQ(inst->clock().skippedNs(), 400000000);
    DspIoctlBuffer got{};
    EXPECT_EQ(control(IOCTL_DSP_GET_CONTROL, DSP_SEL_CONTROL_A, 0, &got), STATUS_SUCCESS);
    EXPECT_EQ(got.Value, 0x80u);

    EXPECT_EQ(kIoControl(h, IOCTL_DSP_HALT, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
    EXPECT_FALSE(card->dspRunning());
    // Counts from the creation of the client, so it also shows that neither the load nor the start
    // reported a halt.
    EXPECT_EQ(recorder()->halts, 1);
    // A start value of 0 is taken as 4.
    EXPECT_EQ(control(IOCTL_DSP_START, 0, 0), STATUS_SUCCESS);
    EXPECT_EQ(recorder()->releases, (std::vector<uint32_t>{0x2000, 4}));
}

// The fault makes the card keep word 0, so the start value 0x2000 is still there when the driver
// looks for zero, and the start is reported as failed.
TEST_F(Vexa1, StartFailsWhenWordZeroStaysSet)
{
    boot(machine("fault.keepword0 = 1\n", kOneCard));
    open();
    EXPECT_EQ(control(IOCTL_DSP_START, 0, 0x2000), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(card->dspRunning());   // the DSP may still run
    EXPECT_EQ(readWord(0), 0x2000u);
}

TEST_F(Vexa1, HostWritesReachTheWatchingClient)
{
    boot(machine("", kOneCard));
    open();
    const uint32_t block[4] = {1, 2, 3, 4};
    ASSERT_EQ(kWrite(h, 0x1008, block, sizeof block), STATUS_SUCCESS);
    writeWord(0x3000, 5);   // outside the watched range
    // The whole list is compared, so it proves two things: the four words arrive in address order,
    // and the write to 0x3000 adds nothing.
    const std::vector<std::pair<uint32_t, uint32_t>> expect = {{0x1008, 1}, {0x100C, 2}, {0x1010, 3}, {0x1014, 4}};
    EXPECT_EQ(recorder()->writes, expect);
}

TEST_F(Vexa1, FaultSwitchesAfterLoad)
{
    boot(machine("", kOneCard));
    open();
    writeWord(0xC0000010, 0x0000FFFF);
    // Address, mask and value are set before stuckBit turns the fault on, so a half-filled setting
    // is never active.
    card->switches().stuckAddress = 0xC0000010;
    card->switches().stuckMask = 0x00000100;
    card->switches().stuckValue = 0;
    card->switches().stuckBit = true;
    // The masked bit is forced to the stuck value, here 0: 0x0000FFFF without 0x100 is 0x0000FEFF.
    EXPECT_EQ(readWord(0xC0000010), 0x0000FEFFu);
    uint32_t block[8] = {};
    ASSERT_EQ(kRead(h, 0xC0000000, block, sizeof block), STATUS_SUCCESS);
    // Word 4 of the block is 16 bytes in, which is the stuck address again; the fault must show in
    // block reads as well as in single words.
    EXPECT_EQ(block[4], 0x0000FEFFu);
    card->switches().stuckBit = false;

    card->switches().allOnesAfterLoad = true;
    EXPECT_EQ(readWord(0xC0000010), 0xFFFFFFFFu);
    uint32_t w[2] = {};
    EXPECT_EQ(kIoControl(h, IOCTL_DSP_GET_CONFIG, nullptr, 0, w, sizeof w), STATUS_SUCCESS);
    EXPECT_EQ(w[1] & 0xFF, DSP_KIND_P3210);   // from the driver's record, not the card
    card->switches().allOnesAfterLoad = false;
    // The faults change only what is read. The stored word comes back unharmed once both are off.
    EXPECT_EQ(readWord(0xC0000010), 0x0000FFFFu);
}

TEST_F(Vexa1, AllOnesFromTheMachineFileStartsOnceTheCardIsLoaded)
{
    // Both faults are asked for in the machine text. While all-ones is active it hides the stuck
    // bit, so the test turns it off before it reads 0x2000. Nothing was written there, so only the
    // forced top bit shows.
    boot(machine("fault.allones = 1\nfault.stuck = 0x2000\nfault.stuckmask = 0x80000000\nfault.stuckvalue = "
                 "0x80000000\n",
                 kOneCard));
    open();   // identification still sees the real card
    EXPECT_EQ(readWord(0x100), 0xFFFFFFFFu);
    card->switches().allOnesAfterLoad = false;
    EXPECT_EQ(readWord(0x2000), 0x80000000u);
}

TEST_F(Vexa1, ControlSelects)
{
    boot(machine("", kOneCard));
    open();
    DspIoctlBuffer got{};
    // Control A: high half clears, low half sets; bit 0x40 does not stay without 0x20.
    EXPECT_EQ(control(IOCTL_DSP_SET_CONTROL, DSP_SEL_CONTROL_A, 0x00000041), STATUS_SUCCESS);
    // The card's register holds both written bits, while the read-back through the driver gives
    // only 0x01.
    EXPECT_EQ(card->controlA(), 0x41);
    EXPECT_EQ(control(IOCTL_DSP_GET_CONTROL, DSP_SEL_CONTROL_A, 0, &got), STATUS_SUCCESS);
    EXPECT_EQ(got.Value, 0x01u);
    EXPECT_EQ(control(IOCTL_DSP_SET_CONTROL, DSP_SEL_CONTROL_B, 0x00000306), STATUS_SUCCESS);
    EXPECT_EQ(control(IOCTL_DSP_SET_CONTROL, DSP_SEL_CONTROL_B, 0x00020000), STATUS_SUCCESS);
    // The second call has its bits in the upper half and so clears: 0x306 without 0x002 leaves
    // 0x304.
    EXPECT_EQ(card->controlB(), 0x304);
    EXPECT_EQ(control(IOCTL_DSP_GET_CONTROL, DSP_SEL_CONTROL_B, 0, &got), STATUS_SUCCESS);
    EXPECT_EQ(got.Value, 0x304u);
    // Board selects belong to another kind.
    EXPECT_EQ(control(IOCTL_DSP_SET_CONTROL, DSP_SEL_BOARD_CONTROL_A, 1), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(control(IOCTL_DSP_GET_CONTROL, DSP_SEL_STATUS, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(control(IOCTL_DSP_SET_CONTROL, 9, 1), STATUS_INVALID_PARAMETER);
    // Configuration option register.
    EXPECT_EQ(control(IOCTL_DSP_SET_CONTROL, DSP_SEL_PCCARD_CONFIG_BIT, 0), STATUS_SUCCESS);
    // This select works the other way round on bit 0x04: writing 0 sets it (3 becomes 7) and
    // writing 1 clears it.
    EXPECT_EQ(card->configOption(), 0x07);
    EXPECT_EQ(control(IOCTL_DSP_SET_CONTROL, DSP_SEL_PCCARD_CONFIG_BIT, 1), STATUS_SUCCESS);
    EXPECT_EQ(card->configOption(), 0x03);
    EXPECT_EQ(control(IOCTL_DSP_SET_CONTROL, DSP_SEL_PCCARD_CONFIG, 0), STATUS_SUCCESS);
    EXPECT_EQ(control(IOCTL_DSP_GET_CONTROL, DSP_SEL_PCCARD_CONFIG, 0, &got), STATUS_SUCCESS);
    EXPECT_EQ(got.Value, 0u);
    EXPECT_EQ(control(IOCTL_DSP_SET_CONTROL, DSP_SEL_PCCARD_CONFIG, 0x103), STATUS_SUCCESS);
    // Only the low eight bits of 0x103 reach the register. Reading this select back gives 1 and
    // not the raw 3.
    EXPECT_EQ(card->configOption(), 0x03);
    EXPECT_EQ(control(IOCTL_DSP_GET_CONTROL, DSP_SEL_PCCARD_CONFIG, 0, &got), STATUS_SUCCESS);
    EXPECT_EQ(got.Value, 1u);
    // Socket power: off floats the card, on brings it back; 12 V keeps it powered.
    writeWord(0x500, 0x600D);
    EXPECT_EQ(control(IOCTL_DSP_SET_CONTROL, DSP_SEL_PCCARD_VCC, 0), STATUS_SUCCESS);
    // An unpowered card does not fail the read; the call succeeds and delivers all ones.
    EXPECT_EQ(readWord(0x500), 0xFFFFFFFFu);
    EXPECT_EQ(control(IOCTL_DSP_SET_CONTROL, DSP_SEL_PCCARD_VCC, 1), STATUS_SUCCESS);
    EXPECT_EQ(control(IOCTL_DSP_SET_CONTROL, DSP_SEL_PCCARD_VPP, 12), STATUS_SUCCESS);
    // The word written before the power went off is still there, so the simulated memory outlasts
    // the power cycle.
    EXPECT_EQ(readWord(0x500), 0x600Du);
}

TEST_F(Vexa1, BufferRulesOfDeviceControls)
{
    boot(machine("", kOneCard));
    open();
    DspIoctlBuffer b{0, 0};
    // Four bytes is half of what these controls need, so the first three calls must be refused for
    // their buffer size alone.
    uint8_t small[4] = {};
    EXPECT_EQ(kIoControl(h, IOCTL_DSP_GET_CONFIG, nullptr, 0, small, sizeof small), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(kIoControl(h, IOCTL_DSP_SET_CONTROL, small, sizeof small, nullptr, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(kIoControl(h, IOCTL_DSP_START, small, sizeof small, nullptr, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(kIoControl(h, 0x80002020, &b, sizeof b, &b, sizeof b), STATUS_INVALID_PARAMETER);
    // The wait and the erase are not served on this path yet.
    EXPECT_EQ(kIoControl(h, IOCTL_DSP_WAIT_INTERRUPT, &b, sizeof b, &b, sizeof b), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(kIoControl(h, IOCTL_DSP_ERASE_SECTOR, &b, sizeof b, nullptr, 0), STATUS_INVALID_PARAMETER);
    // GET_CONTROL reads its select from a zero-filled buffer when no input is given.
    uint32_t got = 0;
    EXPECT_EQ(kIoControl(h, IOCTL_DSP_GET_CONTROL, nullptr, 0, &b, sizeof b, &got), STATUS_SUCCESS);
    // The full 8 bytes are returned although no input was passed.
    EXPECT_EQ(got, 8u);
}

TEST_F(Vexa1, AsynchronousFormsCompleteAndCanBeWaitedFor)
{
    boot(machine("", kOneCard));
    open();
    uint32_t v = 0xCAFEF00D, back = 0;
    AsyncRequest w = nullptr, r = nullptr;
    // On an idle card the asynchronous forms finish within the call and return STATUS_SUCCESS,
    // where a busy card gives STATUS_PENDING. A request handle comes back all the same.
    EXPECT_EQ(kWriteAsync(h, 0xC0000100, &v, 4, &w), STATUS_SUCCESS);
    EXPECT_EQ(kReadAsync(h, 0xC0000100, &back, 4, &r), STATUS_SUCCESS);
    uint32_t info = 0;
    EXPECT_EQ(kWait(r, 1000, &info), STATUS_SUCCESS);
    EXPECT_EQ(info, 4u);
    EXPECT_EQ(back, v);
    EXPECT_TRUE(kDone(w));
    // Cancelling a finished request reports false and leaves its result alone.
    EXPECT_FALSE(kCancel(w));   // already done
    // A handle can be waited on, asked and cancelled after completion, so it lives until kRelease;
    // every request needs exactly one.
    kRelease(w);
    kRelease(r);
}

} // namespace
