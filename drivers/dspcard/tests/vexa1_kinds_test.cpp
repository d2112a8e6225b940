// vexa1 on every class and kind, each on its own fixture machine file
// (tests/fixtures): kind-1 and kind-2 PC cards, kind-1 and kind-2 modules on
// carriers, the FPGA board. Identification, address registers, transfers
// across the re-addressing boundaries, flash programming and erasing, the
// bitstream download and the interrupt wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/client.h"
#include "kernel/dspcard_ioctl.h"
#include "kernel/instance.h"
#include "sim/dspcard/dspcard.h"
#include "sim/dspcard/dspmem_client.h"
#include "testsupport.h"

using namespace kern;
using namespace kern::dsp;

namespace {

// Bit 32 of the file offset. The low 32 bits still carry the DSP address, so the two are combined
// with OR. Kinds 1 and 2 then move one flash byte per buffer byte, while kind 3 ignores the bit.
constexpr uint64_t kByteWide = 1ull << 32;
constexpr uint32_t kKind1Flash = 0x40000000;   // flash byte b at + 4b
constexpr uint32_t kKind2FlashRead = 0x900000;  // word + b
// Kind 2 reaches the same flash byte at two addresses, 0x80000 apart. Byte 0x20000 is read at
// 0x920000 and programmed at 0x9A0000.
constexpr uint32_t kKind2FlashCommand = 0x980000;

// The stream state is not checked, so a fixture that cannot be opened gives an empty machine text
// instead of an error here.
std::string fixture(const std::string &name)
{
    std::ifstream in(std::string(ORVO_SOURCE_DIR) + "/drivers/dspcard/tests/fixtures/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Holds one driver instance, the main handle and any further handles for a test. Tests that loop
// over several machine files call boot and TearDown once per round, so both must leave the fixture
// ready for another round.
class Kinds : public ::testing::Test {
protected:
    // `extra` lands in the fixture's last section (its last piece of hardware).
    void boot(const std::string &name, const std::string &extra = "", Status expect = STATUS_SUCCESS,
              const char *link = "dsp0a")
    {
        Instance::Options o;
        o.machineText = fixture(name) + extra;
        // With a virtual clock the driver's delays are skipped and counted instead of waited for.
        // Kind2StartAndHalt reads that count.
        o.virtualClock = true;
        std::string error;
        inst = Instance::create(o, &error);
        // A failed ASSERT in a helper returns from the helper only. The test itself goes on after
        // boot, with inst or h possibly still null.
        ASSERT_TRUE(inst) << error;
        ASSERT_EQ(kOpen(link, &h, inst.get()), expect);
    }

    // Handles are closed first, then the driver is shut down, and only then must the pool count be
    // zero. Looping tests call this by hand and the framework calls it once more at the end. The
    // cleared handles make that harmless, but shutdown then runs twice on the last instance.
    void TearDown() override
    {
        for (Handle x : extra)
            kClose(x);
        extra.clear();
        if (h) {
            EXPECT_EQ(kClose(h), STATUS_SUCCESS);
        }
        h = nullptr;
        if (inst) {
            inst->shutdown();
            EXPECT_EQ(inst->poolBlocksOutstanding(), 0u) << inst->poolLeakReport();
        }
    }

    // The handle is recorded in extra so that TearDown closes it, even when the test stops early.
    Handle openAnother(const char *link)
    {
        Handle x = nullptr;
        EXPECT_EQ(kOpen(link, &x, inst.get()), STATUS_SUCCESS);
        extra.push_back(x);
        return x;
    }

    void closeAnother(Handle x)
    {
        // The handle must leave the list before it is closed, or TearDown would close it a second
        // time.
        std::erase(extra, x);
        EXPECT_EQ(kClose(x), STATUS_SUCCESS);
    }

    // The index counts the simulated cards of the machine file. In carriers.ini card 0 belongs to
    // dsp0a and card 1 to dsp1a.
    sim::DspCard *card(int i = 0) { return sim::dspCard(*inst, i); }

    // Gives the codes of the error log in log order. Tests compare the whole list, so an
    // unexpected extra entry fails them just as a missing one does.
    std::vector<uint32_t> uniqueValues() const
    {
        std::vector<uint32_t> v;
        for (const auto &e : inst->errorLog())
            v.push_back(e.uniqueValue);
        return v;
    }

    // Sends one select and value pair and takes back a buffer of the same shape. The output starts
    // as zeros, so a request that writes nothing back yields 0 in got.
    Status control(Handle x, uint32_t code, uint32_t select, uint32_t value, uint32_t *got = nullptr)
    {
        DspIoctlBuffer in{select, value}, out{};
        Status s = kIoControl(x, code, &in, sizeof in, &out, sizeof out);
        if (got)
            *got = out.Value;
        return s;
    }

    DspConfig config(Handle x)
    {
        // The configuration comes back packed in two 32-bit words, which decodeDspConfig takes
        // apart.
        uint32_t w[2] = {};
        EXPECT_EQ(kIoControl(x, IOCTL_DSP_GET_CONFIG, nullptr, 0, w, sizeof w), STATUS_SUCCESS);
        return decodeDspConfig(w);
    }

    // An armed interrupt wait, asynchronous.
    struct Wait {
        // The request is asynchronous and uses these buffers until it ends. A Wait object must
        // therefore stay alive until kWait has returned for it.
        DspIoctlBuffer in{0, 0}, out{0, 0};
        AsyncRequest rq = nullptr;
    };
    void arm(Handle x, Wait &w)
    {
        // Byte 4 is the first byte of the second word of the buffer. A nonzero value there arms
        // the wait and zero disarms it. Only this byte is set, so the rest of the input stays
        // zero.
        reinterpret_cast<uint8_t *>(&w.in)[4] = 1;
        EXPECT_EQ(kIoControlAsync(x, IOCTL_DSP_WAIT_INTERRUPT, &w.in, sizeof w.in, &w.out, sizeof w.out, &w.rq),
                  STATUS_PENDING);
    }

    std::unique_ptr<Instance> inst;
    // The handle opened by boot, normally on dsp0a. It stays null when the open is expected to
    // fail, and TearDown then skips it.
    Handle h = nullptr;
    std::vector<Handle> extra;
};

// Waits (really) for a condition the interrupt and DPC threads bring about.
template <typename F> bool eventually(F f)
{
    // Up to 2,000 tries with a sleep of at least 1 ms after each give a limit of about two seconds
    // or more. The last call after the loop catches a condition that became true during the final
    // sleep.
    for (int i = 0; i < 2000; ++i) {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return f();
}

// ---- load, identification, configuration words ------------------------------

TEST_F(Kinds, EveryFixtureLoadsWithTheConfigurationOfItsCards)
{
    struct Card {
        const char *link;
        uint32_t port;
        uint8_t irq, kind, flags;
        // For a module this is the carrier number times 32 plus the slot. Slot 5 of carrier 1
        // gives 37, and its port is the carrier's port plus 1,024 per slot: 0x280 + 5 * 1024 =
        // 0x1680.
        uint16_t slotWord;
    };
    struct Case {
        const char *file;
        std::vector<uint32_t> log;
        std::vector<Card> cards;
    } cases[] = {
        {"pccard_kind1.ini", {0x1005}, {{"dsp0a", 0x300, 10, 1, 0x23, 0}}},
        {"pccard_kind2.ini", {0x1005}, {{"dsp0a", 0x300, 10, 2, 0x03, 1}}},
        {"carriers.ini",
         {},
         {{"dsp0a", 0x200 + 3 * 1024, 5, 1, 0x25, 3},
          {"dsp1a", 0x200, 5, 2, 0x05, 0},
          {"dsp2a", 0x280 + 5 * 1024, 7, 1, 0x05, 37},
          {"dsp3a", 0x2C0 + 1024, 0, 2, 0x05, 3 * 32 + 1}}},
        {"fpga.ini", {0x1005}, {{"dsp0a", 0x340, 11, 3, 0x01, 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        boot(c.file);
        EXPECT_EQ(uniqueValues(), c.log);
        for (const auto &k : c.cards) {
            SCOPED_TRACE(k.link);
            // The boot call has already opened dsp0a, so only the other links need a handle of
            // their own.
            Handle x = std::string(k.link) == "dsp0a" ? h : openAnother(k.link);
            const DspConfig cfg = config(x);
            EXPECT_EQ(cfg.port, k.port);
            EXPECT_EQ(cfg.irq, k.irq);
            EXPECT_EQ(cfg.kind, k.kind);
            EXPECT_EQ(cfg.flags, k.flags);
            EXPECT_EQ(cfg.slotWord, k.slotWord);
        }
        // Ends this instance before the next round replaces it, so that a pool leak is reported
        // under the file that caused it.
        TearDown();
    }
}

// The final value 3 matters. SetUpPcCard writes 1 before it probes and 3 only after a match, so a
// 1 here would mean that identification stopped halfway.
TEST_F(Kinds, CardsAreConfiguredAfterIdentification)
{
    boot("carriers.ini");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(card(i)->configOption(), 3) << i;
    TearDown();
    boot("pccard_kind2.ini");
    EXPECT_EQ(card()->configOption(), 3);
}

TEST_F(Kinds, IdentificationFailuresLeaveNoDevice)
{
    struct Case {
        const char *name;
        std::string file, extra;
        std::vector<uint32_t> log;
    } cases[] = {
        // Another maker, even with the right model.
        {"modulemaker", "carriers.ini", "manufacturer = KXR\n", {0x2403}},
        {"moduleless", "carriers.ini", "signature = none\n", {0x2403}},
        {"moduleclass", "carriers.ini", "model = P3211\n", {0x2403}},
        {"nox32nosig", "pccard_kind2.ini", "signature = none\n", {0x1005, 0x2600, 3}},
        {"nox32maker", "pccard_kind2.ini", "manufacturer = QXK\n", {0x1005, 0x2600, 3}},
        // The walk ends at identification offset 128 (a module) or 254 bytes
        // into the attribute memory (a PC card): a version tuple beyond is not seen.
        {"moduletuplesfar", "carriers.ini", "tuplesat = 124\n", {0x2403}},
        {"pccardtuplesfar", "pccard_kind1.ini", "tuplesat = 124\n", {0x1005, 0x2600, 3}},
        // A foreign claim on slot 1 of carrier 3: the carrier is left out, so is its module.
        {"carrierconflict", "carriers.ini", "fault.conflict = 1\n", {0x1402, 0x2403}},
        {"bitstream", "fpga.ini", "fault.bitstream = 1\n", {0x1005, 0x2700, 3}},
        {"fpgaconflict", "fpga.ini", "fault.conflict = 1\n", {0x1005, 0x6002, 0x2700, 3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A log that ends in 3 stands for a driver that did not load, so dsp0a cannot be opened.
        // With {0x1005, 0x2600, 3} loads is false. With {0x2403} only one module is lost and dsp0a
        // still opens.
        const bool loads = c.log.back() != 3;
        boot(c.file, c.extra, loads ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND);
        EXPECT_EQ(uniqueValues(), c.log);
        // The extra line changes the last module of the fixture only. That one must be missing,
        // while boot has already shown that the first one works.
        if (std::string(c.file) == "carriers.ini") {
            Handle x = nullptr;
            EXPECT_EQ(kOpen("dsp3a", &x, inst.get()), STATUS_OBJECT_NAME_NOT_FOUND);
        }
        TearDown();
    }
}

TEST_F(Kinds, AVersionTupleJustInsideTheWalkIsFound)
{
    for (const char *file : {"carriers.ini", "pccard_kind1.ini", "pccard_kind2.ini"}) {
        SCOPED_TRACE(file);
        // Together with the cases at 124 in the test above, this brackets the end of the walk: a
        // version tuple is still found with 120 and no longer with 124.
        boot(file, "tuplesat = 120\n");
        const std::vector<uint32_t> log = std::string(file) == "carriers.ini" ? std::vector<uint32_t>{}
                                                                              : std::vector<uint32_t>{0x1005};
        EXPECT_EQ(uniqueValues(), log);
        TearDown();
    }
}

TEST_F(Kinds, TheBitstreamIsABareNameInTheCodeOrTheProgramFolder)
{
    namespace fs = std::filesystem;
    // The code folder is taken to be the one that holds the running test program. It is found
    // through the proc file system, so this test needs Linux.
    const fs::path code = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path reference = code / "vexa1_fpga.bin";
    ASSERT_TRUE(fs::exists(reference));
    const fs::path outside = fs::path(orvoTestHome()) / "outside" / "code";
    fs::create_directories(outside);
    // Both copies are valid bitstreams. A refusal further down can then come only from the form of
    // the name, not from missing or bad contents.
    fs::copy_file(reference, outside.parent_path() / "planted.bin");
    fs::copy_file(reference, fs::path(orvoTestHome()) / "board.bin");

    // A name in the program folder is taken.
    boot("fpga.ini", "bitstream = board.bin\n");
    EXPECT_TRUE(card()->fpgaConfigured());
    TearDown();

    // Names that lead anywhere else are refused: the board cannot be
    // configured and the driver does not load, as without a reference.
    for (const std::string &name : {(outside.parent_path() / "planted.bin").string(), std::string("../planted.bin"),
                                   std::string("outside/../board.bin")}) {
        SCOPED_TRACE(name);
        // The message is printed while the instance starts, so the capture has to begin before
        // boot. It must be collected in the same round, because captures cannot be nested.
        testing::internal::CaptureStderr();
        boot("fpga.ini", "bitstream = " + name + "\n", STATUS_OBJECT_NAME_NOT_FOUND);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "fpga: bitstream '" + name +
                      "' refused: a bitstream is a bare file name in the code or the program folder\n");
        // The simulated card belongs to the instance and can be examined even though the driver
        // did not load and no handle exists.
        EXPECT_FALSE(card()->fpgaConfigured());
        EXPECT_EQ(uniqueValues(), (std::vector<uint32_t>{0x1005, 0x2700, 3}));
        TearDown();
    }
}

TEST_F(Kinds, RestoredContentsReadAsAtPowerUpAndTheCardStaysInService)
{
    for (const char *file : {"pccard_kind1.ini", "pccard_kind2.ini", "fpga.ini"}) {
        SCOPED_TRACE(file);
        boot(file, std::string(file) == "fpga.ini" ? "fault.configured = 1\n" : "");
        uint32_t v = 0x600DCAFE, back = 0;
        ASSERT_EQ(kWrite(h, 0x1000, &v, 4), STATUS_SUCCESS);
        // In the kind-1 layout flash byte 0x14000 is at 0x40000000 + 4 * 0x14000 = 0x40050000, the
        // first place where ProbeP3210 looks for the signature. Restoring the contents must not
        // lose it.
        const uint8_t signature = card()->flashByte(0x14000);
        // The contents are restored under an open handle. The read must then give 0 instead of the
        // written word, and the second write and read show that the driver can go on using the
        // card without a new set-up.
        card()->restoreContents();
        ASSERT_EQ(kRead(h, 0x1000, &back, 4), STATUS_SUCCESS);
        EXPECT_EQ(back, 0u);
        EXPECT_EQ(card()->flashByte(0x14000), signature);
        ASSERT_EQ(kWrite(h, 0x1000, &v, 4), STATUS_SUCCESS);
        ASSERT_EQ(kRead(h, 0x1000, &back, 4), STATUS_SUCCESS);
        EXPECT_EQ(back, v);
        TearDown();
    }
}

TEST_F(Kinds, AFailedFpgaSetUpGivesBackItsClaims)
{
    // No board answers at 0x300: its set-up claims the PC card's ports and
    // interrupt, fails, and must leave them to the PC card that follows.
    Instance::Options o;
    // The text is put together by hand because the board's section has to come before the fixture.
    // The boot helper can only append to the end.
    o.machineText = "[registry vexa1\\dsp\\dsp9]\nClass = 5\nPortAddress = 0x300\nInterrupt = 10\n" +
                    fixture("pccard_kind1.ini");
    o.virtualClock = true;
    inst = Instance::create(o);
    ASSERT_TRUE(inst);
    ASSERT_EQ(kOpen("dsp0a", &h, inst.get()), STATUS_SUCCESS);
    // There is no closing 3 in the log: the failed board costs only its own device, and the driver
    // loads for the PC card.
    EXPECT_EQ(uniqueValues(), (std::vector<uint32_t>{0x1005, 0x2700}));
    Handle x = nullptr;
    EXPECT_EQ(kOpen("dsp9a", &x, inst.get()), STATUS_OBJECT_NAME_NOT_FOUND);
    Wait w;
    arm(h, w);
    // Opening the card does not prove that its interrupt is connected. The completed wait does, so
    // the failed board cannot have kept interrupt 10.
    card()->memory().raiseInterrupt();
    EXPECT_EQ(kWait(w.rq, 5000), STATUS_SUCCESS);
    kRelease(w.rq);
}

TEST_F(Kinds, ModuleRegistryEntriesAreChecked)
{
    struct Case {
        const char *name;
        std::string registry;
        // All four faulty registry entries give 0x2404. A module that is present but cannot be
        // identified gives 0x2403 in the tests above.
        std::vector<uint32_t> log;
    } cases[] = {
        {"socket9", "[registry vexa1\\dsp\\dsp4]\nClass = 1\nSocket = 9\n", {0x2404}},
        {"nocarrier", "[registry vexa1\\dsp\\dsp4]\nClass = 2\nSocket = 0\n", {0x2404}},
        {"emptyslot", "[registry vexa1\\dsp\\dsp4]\nClass = 0\nSocket = 6\n", {0x2404}},
        {"slottaken", "[registry vexa1\\dsp\\dsp4]\nClass = 0\nSocket = 3\n", {0x2404}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The entry follows the fixture's four, so its index is 4.
        boot("carriers.ini", c.registry);
        EXPECT_EQ(uniqueValues(), c.log);
        Handle x = nullptr;
        EXPECT_EQ(kOpen("dsp4a", &x, inst.get()), STATUS_OBJECT_NAME_NOT_FOUND);
        // The module that owns slot 3 keeps its device.
        EXPECT_EQ(config(h).slotWord, 3);
        TearDown();
    }
}

// ---- address registers and transfers ------------------------------------------

TEST_F(Kinds, Kind2AddressRegisters)
{
    boot("pccard_kind2.ini");
    struct Case {
        uint32_t word;
        // The low register holds the word address less one, but the subtraction wraps within the
        // 1,024-word page. Word 0x400 gives 0x7FF, not 0x3FF, and word 0x12345 gives 0x2344. The
        // high register keeps bits 16 to 23 unchanged.
        uint16_t low, high;
    } cases[] = {
        {0x000000, 0x03FF, 0x00}, {0x000400, 0x07FF, 0x00}, {0x012345, 0x2344, 0x01},
        {0x97FD00, 0xFCFF, 0x97}, {0xFF0001, 0x0000, 0xFF},
    };
    for (const auto &c : cases) {
        uint32_t v = 0x1234 ^ c.word;
        ASSERT_EQ(kWrite(h, c.word, &v, 4), STATUS_SUCCESS);
        EXPECT_EQ(card()->addressLow(), c.low) << std::hex << c.word;
        EXPECT_EQ(card()->addressHigh(), c.high) << std::hex << c.word;
        // From 0x900000 upwards the address belongs to the flash, so only the registers are
        // compared there. Below that the written word must also be in memory, which the simulator
        // addresses in bytes, four to a word.
        if (c.word < kKind2FlashRead) {
            EXPECT_EQ(card()->memory().readWord(4 * c.word), v) << std::hex << c.word;
        }
    }
}

TEST_F(Kinds, Kind2BlocksCrossTheirPagesAndOddLengthsAreRefused)
{
    for (const char *file : {"pccard_kind2.ini", "carriers.ini"}) {
        SCOPED_TRACE(file);
        boot(file);
        Handle x = std::string(file) == "carriers.ini" ? openAnother("dsp1a") : h;
        sim::DspCard *c = std::string(file) == "carriers.ini" ? card(1) : card(0);
        ASSERT_EQ(c->kind(), 2);
        std::vector<uint32_t> out(3000), in(3000);
        // Multiplying by an odd number gives a different value for every index, so a word stored
        // in the wrong place cannot match by chance.
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = uint32_t(i) * 2654435761u + 7;
        const uint32_t first = 0x103F0;   // 16 words before a 1,024-word boundary
        uint32_t done = 0;
        ASSERT_EQ(kWrite(x, first, out.data(), uint32_t(out.size() * 4), &done), STATUS_SUCCESS);
        EXPECT_EQ(done, out.size() * 4);
        // The indexes lie on both sides of the page boundaries. The first boundary, 0x10400, is
        // reached at index 16 and the next one, 0x10800, at index 1040. The first and the last
        // word are checked as well.
        for (uint32_t i : {0u, 15u, 16u, 1039u, 1040u, 2999u})
            EXPECT_EQ(c->memory().readWord(4 * (first + i)), out[i]) << i;
        ASSERT_EQ(kRead(x, first, in.data(), uint32_t(in.size() * 4), &done), STATUS_SUCCESS);
        EXPECT_EQ(in, out);

        // Kind 2 moves whole words: other lengths are refused before anything moves.
        uint8_t bytes[7] = {1, 2, 3, 4, 5, 6, 7};
        EXPECT_EQ(kWrite(x, 0x500, bytes, sizeof bytes, &done), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(done, 0u);
        EXPECT_EQ(c->memory().readWord(4 * 0x500), 0u);
        EXPECT_EQ(kRead(x, first, bytes, 6, &done), STATUS_INVALID_PARAMETER);
        // The caller's buffer still holds its old first byte, so the refused read copied nothing
        // into it.
        EXPECT_EQ(bytes[0], 1);
        TearDown();
    }
}

TEST_F(Kinds, Kind1ModuleTransfersMergeHeadAndTail)
{
    boot("carriers.ini");
    auto &m = card(0)->memory();
    m.writeWord(0x100, 0xEEEEEEEE);
    m.writeWord(0x104, 0xEEEEEEEE);
    const uint8_t six[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(kWrite(h, 0x101, six, 6), STATUS_SUCCESS);
    // The write starts one byte into the word. Bytes 1, 2 and 3 fill its upper three bytes and 4,
    // 5 and 6 the lower three bytes of the next word. The remaining EE in each word shows that the
    // driver merged the old contents.
    EXPECT_EQ(m.readWord(0x100), 0x030201EEu);
    EXPECT_EQ(m.readWord(0x104), 0xEE060504u);
    std::vector<uint32_t> out(70000), in(70000);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint32_t(i) ^ 0xA5A50000u;
    ASSERT_EQ(kWrite(h, 0xC0000000, out.data(), uint32_t(out.size() * 4)), STATUS_SUCCESS);
    ASSERT_EQ(kRead(h, 0xC0000000, in.data(), uint32_t(in.size() * 4)), STATUS_SUCCESS);
    EXPECT_EQ(in, out);
    // Index 65536 is the first word after the 65,536-word boundary, where the transfer must set
    // the address again. The simulator is asked directly, because a write and a read with the same
    // addressing error would still agree with each other.
    EXPECT_EQ(m.readWord(0xC0000000 + 4 * 65536), out[65536]);
}

TEST_F(Kinds, Kind3AddressWritesPutTheBlockWritesEarlyWordInTheCounterOnly)
{
    boot("fpga.ini");
    struct Case {
        uint32_t address;
        uint32_t words;
        // The first value is the low 16 bits of the word address less one; the second is the
        // undiminished word address shifted right by 13. Byte address 0x8000 is word 0x2000, which
        // gives 0x1FFF and 1. Taking the page from the reduced address would give 0 instead.
        uint16_t first, second;
    } cases[] = {
        {0x12344, 2, 0x48D0, 0x0002},   // a block write: one word early, counter only
        {0x8000, 2, 0x1FFF, 0x0001},    // on an 8,192-word boundary: the page stays
        {0x40000000, 4, 0xFFFF, 0x8000},
    };
    for (const auto &c : cases) {
        std::vector<uint32_t> w(c.words, 0x11111111u * c.words);
        ASSERT_EQ(kWrite(h, c.address, w.data(), c.words * 4), STATUS_SUCCESS);
        EXPECT_EQ(card()->addressLow(), c.first) << std::hex << c.address << " " << c.words;
        EXPECT_EQ(card()->addressHigh(), c.second) << std::hex << c.address << " " << c.words;
        EXPECT_EQ(card()->memory().readWord(c.address), w[0]);
    }
    // A single word (here the merge of an unaligned pair of bytes) takes its own address.
    const uint8_t pair[2] = {0xAA, 0xBB};
    ASSERT_EQ(kWrite(h, 0x12345, pair, 2), STATUS_SUCCESS);
    EXPECT_EQ(card()->addressLow(), 0x48D1);
    EXPECT_EQ(card()->addressHigh(), 0x0002);
    // The two-word case above left 0x22222222 here. The pair replaces bytes 1 and 2, which gives
    // 0x22BBAA22.
    EXPECT_EQ(card()->memory().readWord(0x12344), 0x22BBAA22u);
    // Reads post-increment, so a block read starts at its own word.
    uint32_t two[2];
    ASSERT_EQ(kRead(h, 0x8000, two, 8), STATUS_SUCCESS);
    EXPECT_EQ(card()->addressLow(), 0x2000);
}

TEST_F(Kinds, Kind3BlocksCrossTheirPagesAndKeepTheFirstWordInItsPage)
{
    boot("fpga.ini");
    auto &m = card()->memory();
    struct Case {
        uint32_t address;
        size_t words;
    } cases[] = {
        {0x8000, 20},                        // starts on an 8,192-word boundary
        {0x10000 - 40, 30},                  // crosses one
        {0x20000 - 4, 20000},                // crosses three
        {0x40000000, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        std::vector<uint32_t> out(c.words), in(c.words);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = c.address + uint32_t(i) * 0x01000193u;
        // A block write loads the counter one word early, so an error of one would land on the
        // word in front of the block. This marker shows whether that word was touched.
        m.writeWord(c.address - 4, 0x0BADF00D);
        ASSERT_EQ(kWrite(h, c.address, out.data(), uint32_t(out.size() * 4)), STATUS_SUCCESS);
        // The step takes at most three samples from a block: for 20 words it is 7, and indexes 0,
        // 7 and 14 are read. The last word is checked separately below.
        for (size_t i = 0; i < c.words; i += c.words / 3 + 1)
            EXPECT_EQ(m.readWord(c.address + uint32_t(4 * i)), out[i]) << i;
        EXPECT_EQ(m.readWord(c.address + uint32_t(4 * (c.words - 1))), out.back());
        EXPECT_EQ(m.readWord(c.address - 4), 0x0BADF00Du);   // the word before stays
        ASSERT_EQ(kRead(h, c.address, in.data(), uint32_t(in.size() * 4)), STATUS_SUCCESS);
        EXPECT_EQ(in, out);
    }
    // Single bytes and unaligned ranges use single-word accesses.
    m.writeWord(0x100, 0x44332211);
    const uint8_t one = 0xAB;
    ASSERT_EQ(kWrite(h, 0x102, &one, 1), STATUS_SUCCESS);
    EXPECT_EQ(m.readWord(0x100), 0x44AB2211u);
    const uint8_t six[6] = {1, 2, 3, 4, 5, 6};
    m.writeWord(0x204, 0xEEEEEEEE);
    ASSERT_EQ(kWrite(h, 0x201, six, 6), STATUS_SUCCESS);
    // The low byte of this word is not part of the write and was not given a known value here, so
    // it is shifted out before the comparison.
    EXPECT_EQ(m.readWord(0x200) >> 8, 0x030201u);
    EXPECT_EQ(m.readWord(0x204), 0xEE060504u);
    uint8_t back[6] = {};
    ASSERT_EQ(kRead(h, 0x201, back, 6), STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(back, six, 6), 0);
    // The high part of the offset does not select byte-wide access on kind 3.
    uint32_t w = 0;
    ASSERT_EQ(kRead(h, kByteWide | 0x100, &w, 4), STATUS_SUCCESS);
    EXPECT_EQ(w, 0x44AB2211u);
}

// ---- control requests ------------------------------------------------------------

TEST_F(Kinds, ControlSelectsByKind)
{
    struct Case {
        const char *file;
        const char *link;
        // The accepted selects depend on the way a card is attached as well as on its kind. The
        // kind-2 PC card takes 0 and 5 to 8, while the kind-2 module on a carrier takes 0 but
        // refuses 5 to 8.
        std::vector<uint32_t> valid, invalid;   // SET_CONTROL selects
    } cases[] = {
        {"pccard_kind2.ini", "dsp0a", {0, 5, 6, 7, 8}, {1, 2, 3, 4, 9}},
        {"carriers.ini", "dsp0a", {0, 1}, {2, 3, 4, 5, 6, 7, 8}},
        {"carriers.ini", "dsp1a", {0}, {1, 2, 3, 5, 6, 7, 8}},
        {"fpga.ini", "dsp0a", {2, 3}, {0, 1, 4, 5, 6, 7, 8}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.link);
        boot(c.file);
        Handle x = std::string(c.link) == "dsp0a" ? h : openAnother(c.link);
        for (uint32_t s : c.invalid)
            EXPECT_EQ(control(x, IOCTL_DSP_SET_CONTROL, s, 0x10), STATUS_INVALID_PARAMETER) << s;
        for (uint32_t s : c.valid)
            EXPECT_EQ(control(x, IOCTL_DSP_SET_CONTROL, s, s == 8 ? 3 : 0), STATUS_SUCCESS) << s;
        TearDown();
    }
}

TEST_F(Kinds, Kind2ControlAHasNoControlB)
{
    boot("pccard_kind2.ini");
    uint32_t got = 0;
    EXPECT_EQ(control(h, IOCTL_DSP_SET_CONTROL, DSP_SEL_CONTROL_A, 0x00000041), STATUS_SUCCESS);
    EXPECT_EQ(card()->controlA(), 0x41);
    // Only kind 1 drops 0x40 after the write.
    EXPECT_EQ(control(h, IOCTL_DSP_GET_CONTROL, DSP_SEL_CONTROL_A, 0, &got), STATUS_SUCCESS);
    EXPECT_EQ(got, 0x41u);
    EXPECT_EQ(control(h, IOCTL_DSP_GET_CONTROL, DSP_SEL_CONTROL_B, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(control(h, IOCTL_DSP_SET_CONTROL, DSP_SEL_PCCARD_CONFIG, 0x03), STATUS_SUCCESS);
    EXPECT_EQ(control(h, IOCTL_DSP_GET_CONTROL, DSP_SEL_PCCARD_CONFIG, 0, &got), STATUS_SUCCESS);
    // This select does not read back what was written: 3 goes in and 1 comes out.
    EXPECT_EQ(got, 1u);
}

TEST_F(Kinds, Kind2StartAndHalt)
{
    boot("pccard_kind2.ini");
    EXPECT_EQ(control(h, IOCTL_DSP_START, 0, 0x123), STATUS_SUCCESS);
    EXPECT_TRUE(card()->dspRunning());
    EXPECT_EQ(card()->controlA(), 0x80);
    // The start request waits 10 microseconds. The virtual clock skips that time and records it,
    // so the exact delay can be checked.
    EXPECT_EQ(inst->clock().skippedNs(), 10000);
    EXPECT_EQ(kIoControl(h, IOCTL_DSP_HALT, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
    EXPECT_FALSE(card()->dspRunning());
    EXPECT_EQ(card()->controlA(), 0);
}

TEST_F(Kinds, FpgaBoardRegistersStartAndHalt)
{
    boot("fpga.ini");
    sim::DspCard *b = card();
    EXPECT_TRUE(b->fpgaConfigured());
    // The whole bitstream of 6,626 bytes was clocked in, which makes 53,008 bits.
    EXPECT_EQ(b->bitstreamBits(), 6626u * 8);
    EXPECT_EQ(b->boardRegister2(), 0x48);
    EXPECT_EQ(b->boardRegister1(), 0);
    uint32_t got = 0;
    // Register 1: set and clear halves; 0x04 stays only with 0x08.
    EXPECT_EQ(control(h, IOCTL_DSP_SET_CONTROL, DSP_SEL_BOARD_CONTROL_A, 0x0204), STATUS_SUCCESS);
    EXPECT_EQ(b->boardRegister1(), 0x0204);
    EXPECT_EQ(control(h, IOCTL_DSP_GET_CONTROL, DSP_SEL_BOARD_CONTROL_A, 0, &got), STATUS_SUCCESS);
    // The board received 0x0204, but the value read back has already lost 0x04, because 0x08 was
    // not set along with it.
    EXPECT_EQ(got, 0x0200u);
    // The upper half names the bits to clear and the lower half the bits to set. From 0x0200 this
    // clears 0x0200 and sets 0x0C, and 0x04 now stays because 0x08 is there too.
    EXPECT_EQ(control(h, IOCTL_DSP_SET_CONTROL, DSP_SEL_BOARD_CONTROL_A, 0x0200000C), STATUS_SUCCESS);
    EXPECT_EQ(control(h, IOCTL_DSP_GET_CONTROL, DSP_SEL_BOARD_CONTROL_A, 0, &got), STATUS_SUCCESS);
    EXPECT_EQ(got, 0x000Cu);
    EXPECT_EQ(control(h, IOCTL_DSP_SET_CONTROL, DSP_SEL_BOARD_CONTROL_A, 0x000C0000), STATUS_SUCCESS);
    // Register 2.
    EXPECT_EQ(control(h, IOCTL_DSP_SET_CONTROL, DSP_SEL_BOARD_CONTROL_B, 0x00080002), STATUS_SUCCESS);
    // Register 2 starts at 0x48. Clearing 0x08 leaves 0x40, and setting 0x02 gives 0x42.
    EXPECT_EQ(b->boardRegister2(), 0x42);
    EXPECT_EQ(control(h, IOCTL_DSP_GET_CONTROL, DSP_SEL_BOARD_CONTROL_B, 0, &got), STATUS_SUCCESS);
    EXPECT_EQ(got, 0x42u);
    // The status word: configured.
    EXPECT_EQ(control(h, IOCTL_DSP_GET_CONTROL, DSP_SEL_STATUS, 0, &got), STATUS_SUCCESS);
    EXPECT_EQ(got & 0xF, 0x5u);
    // Select 0 is not the board's: nothing changes.
    EXPECT_EQ(control(h, IOCTL_DSP_SET_CONTROL, DSP_SEL_CONTROL_A, 0x80), STATUS_INVALID_PARAMETER);
    EXPECT_FALSE(b->dspRunning());
    EXPECT_EQ(config(h).kind, DSP_KIND_FPGA);

    EXPECT_EQ(control(h, IOCTL_DSP_START, 0, 0), STATUS_SUCCESS);
    EXPECT_TRUE(b->dspRunning());
    EXPECT_EQ(b->memory().readWord(0), 0u);   // the board took its start value 4 and cleared it
    EXPECT_EQ(b->boardRegister1(), 0xC0);
    EXPECT_EQ(control(h, IOCTL_DSP_GET_CONTROL, DSP_SEL_STATUS, 0, &got), STATUS_SUCCESS);
    EXPECT_TRUE(got & 0x10);
    EXPECT_EQ(kIoControl(h, IOCTL_DSP_HALT, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
    EXPECT_FALSE(b->dspRunning());
    EXPECT_EQ(b->boardRegister1(), 0);
    // The halt brings register 2 back to its value after loading and so also undoes the 0x42 set
    // earlier in this test.
    EXPECT_EQ(b->boardRegister2(), 0x48);
}

TEST_F(Kinds, FpgaStartFailsWhenWordZeroStays)
{
    boot("fpga.ini", "fault.keepword0 = 1\n");
    EXPECT_EQ(control(h, IOCTL_DSP_START, 0, 0x77), STATUS_UNSUCCESSFUL);
    // The failed start does not halt the DSP again. A caller that gets this status still has a
    // running DSP and has to halt it.
    EXPECT_TRUE(card()->dspRunning());
}

TEST_F(Kinds, AnFpgaAlreadyConfiguredIsNotReloaded)
{
    boot("fpga.ini", "fault.configured = 1\n");
    EXPECT_TRUE(card()->fpgaConfigured());
    // A count of zero shows that the driver sent no bitstream. The write and read below then show
    // that the board works with the configuration it already had.
    EXPECT_EQ(card()->bitstreamBits(), 0u);
    uint32_t v = 0x600DCAFE, back = 0;
    ASSERT_EQ(kWrite(h, 0x1000, &v, 4), STATUS_SUCCESS);
    ASSERT_EQ(kRead(h, 0x1000, &back, 4), STATUS_SUCCESS);
    EXPECT_EQ(back, v);
}

// ---- flash --------------------------------------------------------------------

struct FlashCase {
    const char *file;
    const char *link;
    int card;
    // DSP addresses of flash byte b: where it is written (commands) and read.
    uint32_t (*writeAt)(uint32_t b);
    uint32_t (*readAt)(uint32_t b);
    // Gives the address to pass in an erase request for sector s. A sector holds 0x10000 flash
    // bytes.
    uint32_t (*sector)(uint32_t s);
    // Lets the test framework name a failing case by its file and link instead of dumping the
    // bytes of the structure.
    friend void PrintTo(const FlashCase &c, std::ostream *os) { *os << c.file << " " << c.link; }
};

uint32_t k1(uint32_t b)
{
    return kKind1Flash + 4 * b;
}
// Each flash byte takes up one 32-bit word in the byte-addressed space of kind 1, hence the factor
// 4. Sector 2 begins at 0x40080000.
uint32_t k1Sector(uint32_t s)
{
    return kKind1Flash + 4 * s * 0x10000;
}
uint32_t k2Write(uint32_t b)
{
    return kKind2FlashCommand + b;
}
uint32_t k2Read(uint32_t b)
{
    return kKind2FlashRead + b;
}
// Kind 2 addresses count words, and each word carries one flash byte, so no factor is needed.
// Sector 2 begins at 0x9A0000.
uint32_t k2Sector(uint32_t s)
{
    return kKind2FlashCommand + s * 0x10000;
}

// Runs each flash test on both kinds, as PC card and as module. Tests speak of flash byte numbers
// only, and the functions in the parameter turn these into the addresses of the card at hand.
class Flash : public Kinds, public ::testing::WithParamInterface<FlashCase> {
protected:
    // A test must call this first, since x and c are null until then. Both are chosen to refer to
    // the same card, one through the driver and one through the simulator.
    void bootCase(const std::string &extra = "")
    {
        boot(GetParam().file, extra);
        x = std::string(GetParam().link) == "dsp0a" ? h : openAnother(GetParam().link);
        c = card(GetParam().card);
    }

    // Returns how many bytes were programmed. A write that stops at a bad location still ends with
    // STATUS_SUCCESS, so the count is the only sign of it and callers have to compare it.
    uint32_t program(uint32_t b, const std::vector<uint8_t> &bytes, Status expect = STATUS_SUCCESS)
    {
        uint32_t done = 0;
        EXPECT_EQ(kWrite(x, kByteWide | GetParam().writeAt(b), bytes.data(), uint32_t(bytes.size()), &done), expect);
        return done;
    }

    std::vector<uint8_t> readBytes(uint32_t b, size_t n)
    {
        std::vector<uint8_t> out(n);
        uint32_t done = 0;
        EXPECT_EQ(kRead(x, kByteWide | GetParam().readAt(b), out.data(), uint32_t(n), &done), STATUS_SUCCESS);
        EXPECT_EQ(done, n);
        return out;
    }

    Status erase(uint32_t s) { return control(x, IOCTL_DSP_ERASE_SECTOR, 0, GetParam().sector(s)); }

    Handle x = nullptr;
    sim::DspCard *c = nullptr;
};

TEST_P(Flash, ProgramsReadsAndErases)
{
    bootCase();
    const std::vector<uint8_t> data = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};
    EXPECT_EQ(program(0x20000, data), data.size());
    // The chip is examined through the simulator first, so that an error in the driver's read path
    // cannot hide one in its programming.
    for (size_t i = 0; i < data.size(); ++i)
        EXPECT_EQ(c->flashByte(0x20000 + uint32_t(i)), data[i]);
    EXPECT_EQ(c->flashPrograms(), data.size());
    EXPECT_GT(c->flashStatusReads(), 0u);   // the driver polled a busy chip
    EXPECT_EQ(readBytes(0x20000, data.size()), data);

    // A location that is not erased stops the programming there.
    EXPECT_EQ(program(0x20003, {0x00, 0x11}), 0u);
    // The first write filled 0x20000 to 0x20006, so these three bytes go to locations that are
    // still erased and all of them count.
    EXPECT_EQ(program(0x20007, {0x01, 0x02, 0x03}), 3u);
    // The byte at 0x2000B is made non-erased beforehand. The next write programs 0x2000A, stops
    // there and reports 1 of its 3 bytes.
    c->setFlashByte(0x2000B, 0x00);
    EXPECT_EQ(program(0x2000A, {0x0A, 0x0B, 0x0C}), 1u);

    // Erasing the sector brings back 0xFF; other sectors keep their bytes.
    c->setFlashByte(0x30000, 0x42);
    EXPECT_EQ(erase(2), STATUS_SUCCESS);
    EXPECT_EQ(c->flashErases(), 1u);
    EXPECT_EQ(c->flashByte(0x20000), 0xFF);
    // These two addresses are the last byte of sector 2 and the first byte of sector 3, so they
    // show the exact end of the erased range.
    EXPECT_EQ(c->flashByte(0x2FFFF), 0xFF);
    EXPECT_EQ(c->flashByte(0x30000), 0x42);
    // The same location refused a byte before the erase and takes one now.
    EXPECT_EQ(program(0x20003, {0x00}), 1u);
}

TEST_P(Flash, ByteWideReadsReAddressAtTheirBoundaries)
{
    bootCase();
    // Across a 65,536-word boundary (kind 1) and several 1,024-word ones (kind 2).
    std::vector<uint8_t> expect(3000);
    for (size_t i = 0; i < expect.size(); ++i) {
        expect[i] = uint8_t(i * 7 + 3);
        // The bytes are placed in the chip directly, so this test depends on the read path alone.
        // The range starts 256 bytes before flash byte 0x10000 and runs past it.
        c->setFlashByte(0xFF00 + uint32_t(i), expect[i]);
    }
    EXPECT_EQ(readBytes(0xFF00, expect.size()), expect);
    // Odd lengths are fine byte-wide.
    EXPECT_EQ(readBytes(0xFF01, 5), std::vector<uint8_t>(expect.begin() + 1, expect.begin() + 6));
}

TEST_P(Flash, FailureAndStuckBusyAreReported)
{
    bootCase();
    c->switches().flashFail = true;
    // A chip failure shows up differently in the two requests: programming succeeds with a count
    // of 0, while the erase below returns an error status.
    EXPECT_EQ(program(0x100, {0x5A, 0x5B}), 0u);
    EXPECT_EQ(c->flashByte(0x100), 0xFF);
    EXPECT_EQ(erase(0), STATUS_UNSUCCESSFUL);
    c->switches().flashFail = false;
    // The erase's command cycles reset the chip, so it works again.
    EXPECT_EQ(erase(0), STATUS_SUCCESS);
    EXPECT_EQ(program(0x100, {0x5A}), 1u);

    c->switches().flashStuckBusy = true;
    // The counter keeps growing during the life of the card, so the polls of this one erase are
    // found as a difference. A chip that stays busy must be polled at least 1,048,576 times, that
    // is 2 to the power of 20, before the driver gives up.
    const uint32_t before = c->flashStatusReads();
    EXPECT_EQ(erase(1), STATUS_UNSUCCESSFUL);
    EXPECT_GE(c->flashStatusReads() - before, 1048576u);   // the whole poll bound
}

// In carriers.ini dsp0a is a kind-1 module and dsp1a a kind-2 module, so they take different
// address functions. The board is left out because it has no sector to erase. Cases are named by
// index, since test names may not contain dots or spaces.
INSTANTIATE_TEST_SUITE_P(Cards, Flash,
                         ::testing::Values(FlashCase{"pccard_kind1.ini", "dsp0a", 0, k1, k1, k1Sector},
                                           FlashCase{"pccard_kind2.ini", "dsp0a", 0, k2Write, k2Read, k2Sector},
                                           FlashCase{"carriers.ini", "dsp0a", 0, k1, k1, k1Sector},
                                           FlashCase{"carriers.ini", "dsp1a", 1, k2Write, k2Read, k2Sector}),
                         [](const auto &info) { return std::to_string(info.index); });

TEST_F(Kinds, FpgaBoardHasNoSectorToErase)
{
    boot("fpga.ini");
    auto &m = card()->memory();
    EXPECT_EQ(control(h, IOCTL_DSP_ERASE_SECTOR, 0, 0x40000000), STATUS_INVALID_PARAMETER);
    // In the kind-1 layout this address is flash byte 0x5555, as 4 * 0x5555 = 0x15554. On the
    // board both addresses are plain memory, and the zeros show that the refused erase wrote to
    // neither.
    EXPECT_EQ(m.readWord(0x40015554), 0u);
    EXPECT_EQ(m.readWord(0x40000000), 0u);
}

// ---- the interrupt wait ---------------------------------------------------------

struct WaitCase {
    const char *file;
    const char *link;
    int card;
    friend void PrintTo(const WaitCase &c, std::ostream *os) { *os << c.file << " " << c.link; }
};

// Runs the wait tests on every kind of attachment that has an interrupt. As in Flash, x and c
// refer to the same card, but here SetUp boots the machine, so tests can start at once.
class Waits : public Kinds, public ::testing::WithParamInterface<WaitCase> {
protected:
    void SetUp() override
    {
        boot(GetParam().file);
        x = std::string(GetParam().link) == "dsp0a" ? h : openAnother(GetParam().link);
        c = card(GetParam().card);
    }
    // Only the board has an interrupt enable of its own, bit 0 of its register 2. The tests check
    // that bit where this is true and skip the check for the other kinds.
    bool fpga() const { return c->kind() == 3; }
    Handle x = nullptr;
    sim::DspCard *c = nullptr;
};

TEST_P(Waits, AnInterruptCompletesTheWaitAndTheQueueMovesOn)
{
    Wait w;
    arm(x, w);
    if (fpga()) {
        EXPECT_EQ(c->boardRegister2() & 1, 1);
    }
    // The armed wait does not hold up the device's other requests.
    uint32_t v = 0x5EED, back = 0;
    EXPECT_EQ(kWrite(x, 0x400, &v, 4), STATUS_SUCCESS);
    EXPECT_EQ(kRead(x, 0x400, &back, 4), STATUS_SUCCESS);
    EXPECT_EQ(back, v);
    // The write and the read have finished while the wait is still open, so an armed wait must not
    // occupy the queue that transfers go through.
    EXPECT_FALSE(kDone(w.rq));

    c->memory().raiseInterrupt();
    uint32_t info = 0;
    EXPECT_EQ(kWait(w.rq, 5000, &info), STATUS_SUCCESS);
    // The 8 is the size of the output buffer, both words of which are returned. The value 1 below
    // marks a wait that an interrupt ended.
    EXPECT_EQ(info, 8u);
    EXPECT_EQ(w.out.Value, 1u);
    kRelease(w.rq);
    // The acknowledgement at the carrier is done by other threads and need not be visible yet when
    // the wait ends, so it is polled for.
    EXPECT_TRUE(eventually([&] { return c->carrierPending() == 0; }));

    // Disarming answers at once.
    DspIoctlBuffer in{0, 0}, out{9, 9};
    // Starts at a value other than zero, so the 0 expected below must really have been stored by
    // the call. Disarming returns no output bytes.
    uint32_t got = 9;
    EXPECT_EQ(kIoControl(x, IOCTL_DSP_WAIT_INTERRUPT, &in, 8, &out, 8, &got), STATUS_SUCCESS);
    EXPECT_EQ(got, 0u);
    if (fpga()) {
        EXPECT_EQ(c->boardRegister2() & 1, 0);
    }
}

TEST_P(Waits, ASecondWaitTakesThePlaceOfTheFirst)
{
    Wait first, second;
    arm(x, first);
    arm(x, second);
    // A device keeps one armed wait at a time. Arming again cancels the earlier request instead of
    // refusing the new one, and the interrupt then goes to the second request.
    EXPECT_EQ(kWait(first.rq, 5000), STATUS_CANCELLED);
    EXPECT_FALSE(kDone(second.rq));
    c->memory().raiseInterrupt();
    EXPECT_EQ(kWait(second.rq, 5000), STATUS_SUCCESS);
    kRelease(first.rq);
    kRelease(second.rq);
}

TEST_P(Waits, ACancelledWaitEndsAndDisablesTheBoardInterrupt)
{
    Wait w;
    arm(x, w);
    EXPECT_TRUE(kCancel(w.rq));
    EXPECT_EQ(kWait(w.rq, 5000), STATUS_CANCELLED);
    kRelease(w.rq);
    if (fpga()) {
        EXPECT_EQ(c->boardRegister2() & 1, 0);
        // The simulator counts only interrupts that get past the board's enable bit. An unchanged
        // count therefore proves that the cancel switched it off on the board and did not just
        // drop the request.
        const uint32_t before = c->interruptsRaised();
        c->memory().raiseInterrupt();   // disabled on the board: nothing is raised
        EXPECT_EQ(c->interruptsRaised(), before);
    }
    // A later wait still works.
    Wait again;
    // Arming has to set the enable bit again after the cancel cleared it; without that the board
    // would never complete this wait.
    arm(x, again);
    c->memory().raiseInterrupt();
    EXPECT_EQ(kWait(again.rq, 5000), STATUS_SUCCESS);
    kRelease(again.rq);
}

TEST_P(Waits, CleanupEndsOnlyTheWaitOfItsOwnHandle)
{
    // A second handle on the same device. The driver must remember which handle armed the wait,
    // since closing any other one may not end it.
    Handle other = openAnother(GetParam().link);
    Wait w;
    arm(x, w);
    // Closing another handle leaves this wait (and the board interrupt) alone.
    closeAnother(other);
    EXPECT_FALSE(kDone(w.rq));
    if (fpga()) {
        EXPECT_EQ(c->boardRegister2() & 1, 1);
    }
    c->memory().raiseInterrupt();
    EXPECT_EQ(kWait(w.rq, 5000), STATUS_SUCCESS);
    kRelease(w.rq);

    // Its own handle's cleanup ends it.
    Handle mine = openAnother(GetParam().link);
    Wait own;
    arm(mine, own);
    closeAnother(mine);
    // The request outlives its handle. It can still be waited for after the close and must be
    // released separately.
    EXPECT_EQ(kWait(own.rq, 5000), STATUS_CANCELLED);
    kRelease(own.rq);
    if (fpga()) {
        EXPECT_EQ(c->boardRegister2() & 1, 0);
    }
}

// Of the modules on carriers, dsp3a is missing because its carrier has no interrupt and refuses to
// arm a wait. ACarrierWithoutInterruptServesTransfersButRefusesWaits covers it.
INSTANTIATE_TEST_SUITE_P(Cards, Waits,
                         ::testing::Values(WaitCase{"pccard_kind1.ini", "dsp0a", 0},
                                           WaitCase{"pccard_kind2.ini", "dsp0a", 0},
                                           WaitCase{"carriers.ini", "dsp0a", 0},
                                           WaitCase{"carriers.ini", "dsp1a", 1},
                                           WaitCase{"carriers.ini", "dsp2a", 2},
                                           WaitCase{"fpga.ini", "dsp0a", 0}),
                         [](const auto &info) { return std::to_string(info.index); });

TEST_F(Kinds, CarrierInterruptsAreAcknowledgedAndRoutedBySlot)
{
    boot("carriers.ini");
    // The modules dsp0a in slot 3 and dsp1a in slot 0 sit on the same carrier and share interrupt
    // 5. The driver has to find out from the carrier which slot raised it.
    Handle slot0 = openAnother("dsp1a");
    Wait w;
    arm(slot0, w);
    // Slot 3 has no armed wait: acknowledged, otherwise ignored.
    card(0)->memory().raiseInterrupt();
    EXPECT_TRUE(eventually([&] { return card(0)->carrierPending() == 0; }));
    EXPECT_FALSE(kDone(w.rq));
    // Slot 0's own interrupt completes its wait.
    card(1)->memory().raiseInterrupt();
    EXPECT_EQ(kWait(w.rq, 5000), STATUS_SUCCESS);
    kRelease(w.rq);
}

TEST_F(Kinds, ACarrierWithoutInterruptServesTransfersButRefusesWaits)
{
    boot("carriers.ini");
    Handle quiet = openAnother("dsp3a");
    uint32_t v = 77, back = 0;
    EXPECT_EQ(kWrite(quiet, 0x40, &v, 4), STATUS_SUCCESS);
    EXPECT_EQ(kRead(quiet, 0x40, &back, 4), STATUS_SUCCESS);
    EXPECT_EQ(back, 77u);
    DspIoctlBuffer in{0, 0}, out{};
    reinterpret_cast<uint8_t *>(&in)[4] = 1;
    // Without an interrupt nothing could ever complete the wait, so the request is refused at once
    // and is not left pending.
    EXPECT_EQ(kIoControl(quiet, IOCTL_DSP_WAIT_INTERRUPT, &in, 8, &out, 8), STATUS_INVALID_PARAMETER);
}

TEST_F(Kinds, UnloadHaltsEveryKind)
{
    for (const char *file : {"pccard_kind2.ini", "fpga.ini", "carriers.ini"}) {
        SCOPED_TRACE(file);
        boot(file);
        EXPECT_EQ(control(h, IOCTL_DSP_START, 0, 0x10), STATUS_SUCCESS);
        EXPECT_TRUE(card()->dspRunning());
        // The pointer is fetched before the shutdown and used after it. The simulated card lives
        // as long as the instance, so it must not be touched after the reset below.
        sim::DspCard *c = card();
        kClose(h);
        // The test closes the handle and destroys the instance itself. Clearing both keeps
        // TearDown from doing it again at the end.
        h = nullptr;
        inst->shutdown();
        EXPECT_FALSE(c->dspRunning());
        EXPECT_EQ(inst->poolBlocksOutstanding(), 0u);
        inst.reset();
    }
}

} // namespace

namespace {

// Waits armed and cancelled on the FPGA board from one handle while another
// moves blocks: the board-register writes of cancel and start-I/O never
// interleave with a block transfer, and the locks never deadlock.
TEST_F(Kinds, FpgaWaitsAndTransfersFromTwoHandlesStayApart)
{
    boot("fpga.ini");
    // Opens the same device a second time, so that transfers and waits come from different handles
    // but meet at the same board registers.
    Handle mover = openAnother("dsp0a");
    std::atomic<bool> stop{false};
    // The transfer thread only counts failures here. The main thread checks the count after the
    // join, when no other thread can still change it.
    std::atomic<int> bad{0};
    std::thread transfers([&] {
        std::vector<uint32_t> out(3000), in(3000);
        for (uint32_t round = 0; round < 60 && !bad; ++round) {
            // The contents change with each round, so data left over from the round before cannot
            // pass for a correct transfer.
            for (size_t i = 0; i < out.size(); ++i)
                out[i] = round * 0x10001u + uint32_t(i);
            const uint32_t at = 0x7000 + 4 * round;   // crosses an 8,192-word boundary
            if (kWrite(mover, at, out.data(), uint32_t(out.size() * 4)) != STATUS_SUCCESS ||
                kRead(mover, at, in.data(), uint32_t(in.size() * 4)) != STATUS_SUCCESS || in != out)
                ++bad;
        }
        // Set on an early end too, since the round loop also stops after the first bad transfer.
        // Otherwise the main loop would run forever.
        stop = true;
    });
    int waits = 0;
    while (!stop) {
        // An interrupt of an earlier round whose DPC is still queued may
        // complete this wait at once.
        Wait w;
        reinterpret_cast<uint8_t *>(&w.in)[4] = 1;
        const Status armed =
            kIoControlAsync(h, IOCTL_DSP_WAIT_INTERRUPT, &w.in, sizeof w.in, &w.out, sizeof w.out, &w.rq);
        EXPECT_TRUE(armed == STATUS_PENDING || armed == STATUS_SUCCESS) << std::hex << armed;
        // An interrupt is raised in every third round, so some waits race between completion and
        // the cancel that follows. Either end is accepted, but each wait must end within the time
        // limit, or the locks are stuck.
        if (waits % 3 == 0)
            card()->memory().raiseInterrupt();
        kCancel(w.rq);
        const Status s = kWait(w.rq, 5000);
        EXPECT_TRUE(s == STATUS_SUCCESS || s == STATUS_CANCELLED) << std::hex << s;
        kRelease(w.rq);
        ++waits;
    }
    transfers.join();
    EXPECT_EQ(bad, 0);
    // Guards against an empty run: if the transfers had finished before the first wait, nothing
    // would have been tested together.
    EXPECT_GT(waits, 0);
    // A wait the interrupt completed leaves the board's interrupt enabled;
    // disarming turns it off.
    DspIoctlBuffer in{0, 0}, out{};
    EXPECT_EQ(kIoControl(h, IOCTL_DSP_WAIT_INTERRUPT, &in, 8, &out, 8), STATUS_SUCCESS);
    EXPECT_EQ(card()->boardRegister2() & 1, 0);
}

} // namespace
