// The simulated PCI acquisition boards, driven by raw register sequences as a
// driver would send them: configuration space, windows, the bridge's control
// register, FPGA downloads on both bridge kinds with their fault switches,
// the FPGA's registers and the base EEPROM's read path.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "kernel/acqboard_ioctl.h"
#include "kernel/ddk.h"
#include "kernel/instance.h"
#include "kernel/simbus.h"
#include "kernel/testhook.h"
#include "sim/acqboard/acqboard.h"
#include "testsupport.h"

using namespace kern;

namespace {

// A file that cannot be opened gives an empty vector rather than an error, so tests that depend on
// the image assert its size first.
std::vector<uint8_t> readImage(const char *name)
{
    std::ifstream in(std::string(ORVO_BIN_DIR) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bit 17 of the bridge's control register, 0x20000: set once the FPGA's configuration is finished.
constexpr uint32_t kDone = 1u << 17;

// One board as a driver sees it once it has mapped both windows.
struct Windows {
    uint32_t bus = 0, slot = 0;
    uint8_t *bridge = nullptr;
    uint8_t *regs = nullptr;

    uint32_t cntrl() const { return readRegister32(bridge + 0x6C); }
    void setCntrl(uint32_t v) const { writeRegister32(bridge + 0x6C, v); }
    // The CPLD word shares the second window with the FPGA's registers but sits above them, at
    // byte 0x1000; its top four bits are the signature.
    uint16_t cpld() const { return readRegister16(regs + 0x1000); }
    void setCpld(uint16_t v) const { writeRegister16(regs + 0x1000, v); }
    // Registers are 16 bits wide and numbered by word, so register 93 is at byte offset 186.
    uint16_t reg(uint32_t i) const { return readRegister16(regs + 2 * i); }
    void setReg(uint32_t i, uint16_t v) const { writeRegister16(regs + 2 * i, v); }
};

// What a loader run saw. The loaders stop at the first failure, so the flags and the count
// together tell where a run ended.
struct Download {
    bool signatureOk = true;
    bool done = false;          // "done" seen while polling before a word
    uint32_t wordsLeft = 0;     // words not sent when it was seen
    bool timedOut = false;      // a poll that never saw its ready bits
    // Also set when the bit is already 0 after the start sequence; sent is then still 0.
    bool initDropped = false;   // 9080: bit 1 read 0 after a word
    // Includes the word that caused a failure, since it is counted before the check that follows
    // it.
    uint32_t sent = 0;
};

class AcqBoardModel : public ::testing::Test {
protected:
    // The order matters: windows are unmapped while the instance still exists, and the scope,
    // which was made from the instance, goes before it.
    void TearDown() override
    {
        for (auto &w : mapped) {
            unmapIoSpace(w.bridge, 256);
            unmapIoSpace(w.regs, 8192);
        }
        scope.reset();
        inst.reset();
    }
    // A failed assertion here leaves boot() but not the calling test. The virtual clock keeps gaps
    // exact, which the 13 and 14 us cases need: on a busy host a real 13 us wait could stretch
    // past the limit.
    void boot(const std::string &text)
    {
        Instance::Options o;
        o.machineText = text;
        o.virtualClock = true;
        std::string error;
        inst = Instance::create(o, &error);
        ASSERT_TRUE(inst) << error;
        scope = std::make_unique<InstanceScope>(*inst);
    }
    // A failed read is reported but returns 0, and the test goes on.
    uint32_t config32(uint32_t bus, uint32_t slot, uint32_t offset)
    {
        uint32_t v = 0;
        EXPECT_EQ(readPciConfig(bus, slot, offset, &v, 4), 4u);
        return v;
    }
    void config8(uint32_t bus, uint32_t slot, uint32_t offset, uint8_t v)
    {
        EXPECT_EQ(writePciConfig(bus, slot, offset, &v, 1), 1u);
    }
    // Enables memory decoding (as the attach does) and maps both windows.
    Windows map(uint32_t bus, uint32_t slot, bool enable = true)
    {
        // The power test passes false because it drives the command register itself.
        if (enable) {
            // Bit 1 of the PCI command register enables memory decoding.
            const uint16_t command = 2;
            writePciConfig(bus, slot, 4, &command, 2);
        }
        Windows w;
        w.bus = bus;
        w.slot = slot;
        // The base addresses are used unmasked, which works because their low flag bits are zero.
        // The lengths must match those given to unmapIoSpace() in TearDown().
        w.bridge = static_cast<uint8_t *>(mapIoSpace(config32(bus, slot, 0x10), 256, false));
        w.regs = static_cast<uint8_t *>(mapIoSpace(config32(bus, slot, 0x18), 8192, false));
        mapped.push_back(w);
        return w;
    }
    sim::AcqBoard *board(int i) { return sim::acqBoard(*inst, i); }

    // The 9056 sequence: reset and start pulses, then each word after a poll
    // that tests "done" first and then the CPLD's ready bits.
    static Download load9056(const Windows &w, const std::vector<uint8_t> &image, bool swap, uint32_t pollLimit = 64)
    {
        Download d;
        // 0x400C767C raises bit 30 and 0x200C767C raises bit 29, each from a value where that bit
        // was low, because the bridge acts on rising bits.
        for (uint32_t v : {0x000C767Cu, 0x400C767Cu, 0x000C767Cu, 0x200C767Cu})
            w.setCntrl(v);
        stallExecution(70000);
        // The third value differs from its neighbours by 0x10000: bit 16 rises and starts the
        // configuration, then falls so that a later start is a rise again.
        for (uint32_t v : {0x000C767Cu, 0x000C767Cu, 0x000D767Cu, 0x000C767Cu})
            w.setCntrl(v);
        // This read also counts towards the reads the first word has to wait for.
        if ((w.cpld() >> 12) != 4) {
            d.signatureOk = false;
            return d;
        }
        // The header is not sent; what follows it is counted in 16-bit words.
        const size_t words = (image.size() - acq::kImage9056HeaderSize) / 2;
        for (size_t i = 0; i < words; ++i) {
            bool ready = false;
            for (uint32_t p = 0; p < pollLimit && !ready; ++p) {
                // "Done" comes before the ready bits because the board finishes with words still
                // unsent. With 106196 words it is seen at i = 106192, which leaves 4.
                if (w.cntrl() & kDone) {
                    d.done = true;
                    d.wordsLeft = static_cast<uint32_t>(words - i);
                    return d;
                }
                // Bits 1 and 2 must both be set in the same read; one of them alone keeps the poll
                // going.
                ready = (w.cpld() & 6) == 6;
            }
            if (!ready) {
                d.timedOut = true;
                return d;
            }
            // For file bytes 12 34 a swapped word is 0x1234 and an unswapped one 0x3412. The board
            // takes the swapped form.
            const uint8_t a = image[acq::kImage9056HeaderSize + 2 * i], b = image[acq::kImage9056HeaderSize + 2 * i + 1];
            w.setCpld(static_cast<uint16_t>(swap ? (a << 8 | b) : (b << 8 | a)));
            ++d.sent;
            stallExecution(1);
        }
        // "Done" is not polled again after the last word, so a board that finishes on that word
        // returns with done false.
        return d;
    }

    // The 9080 sequence: 0xFF20, then the data words, each after the bit-2
    // handshake or a fixed gap, and bit 1 checked after each.
    static Download load9080(const Windows &w, const std::vector<uint8_t> &image, bool handshake, uint32_t gapUs,
                             uint32_t earlyWord = 0)
    {
        Download d;
        // Bit 31 stays high throughout. Bit 30 is high at first, then 0xA000767E pulses bit 29,
        // and 0x8001767E pulses bit 16 to start the configuration.
        for (uint32_t v : {0xC000767Eu, 0x8000767Eu, 0x8000767Eu, 0xA000767Eu, 0x8000767Eu, 0x8001767Eu, 0x8000767Eu})
            w.setCntrl(v);
        // Bit 1 has to read 1 before the first word; if it does not, nothing is sent.
        if (!(w.cpld() & 2)) {
            d.initDropped = true;
            return d;
        }
        // 0xFF20 takes the place of the first word after the header, which is why the copy starts
        // two bytes further on.
        std::vector<uint16_t> words{0xFF20};
        // Testing k + 1 keeps a single odd byte at the end from being read as half a word.
        for (size_t k = acq::kImage9080HeaderSize + 2; k + 1 < image.size(); k += 2)
            words.push_back(static_cast<uint16_t>(image[k] << 8 | image[k + 1]));
        for (size_t i = 0; i < words.size(); ++i) {
            // earlyWord counts from 1, so its default of 0 matches no word. The chosen word skips
            // the handshake here, or gets a gap 1 us shorter below.
            if (handshake && i + 1 != earlyWord) {
                bool ready = false;
                for (int p = 0; p < 10000 && !ready; ++p)
                    ready = (w.cpld() & 4) != 0;
                if (!ready) {
                    d.timedOut = true;
                    return d;
                }
            } else if (!handshake) {
                // With gapUs = 14 and earlyWord = 100, word 100 goes out 13 us after word 99 and
                // the others keep 14 us.
                stallExecution(i + 1 == earlyWord ? gapUs - 1 : gapUs);
            }
            w.setCpld(words[i]);
            ++d.sent;
            // Bit 1 falls as soon as the board rejects a word, so the run ends at the word that
            // caused it instead of at the end of the image.
            if (!(w.cpld() & 2)) {
                d.initDropped = true;
                return d;
            }
        }
        // Read once after the last word, unlike the 9056 sequence, which looks before each word.
        d.done = (w.cntrl() & kDone) != 0;
        return d;
    }

    // Declared before the scope so that, should TearDown() not run, the scope is still destroyed
    // first.
    std::unique_ptr<Instance> inst;
    std::unique_ptr<InstanceScope> scope;
    std::vector<Windows> mapped;
};

// The order of the sections fixes the indices: "newer" is board 0, "older" is board 1, and a board
// appended by a test becomes board 2. The foreign device and the plain bus are not counted as
// boards.
const char *kTwoBoards = R"(
[hardware newer]
type = acqboard
bus = 1
slot = 4
device = 0x0468
subsystem = 0x0002
bridge = 9056
eeprom = board
serial = 1234
boardtype = 40
subtype = 0
[hardware older]
type = acqboard
bus = 2
slot = 0
device = 0x0409
subsystem = 0x0002
bridge = 9080
irq = 5
[hardware foreign]
type = pcidevice
bus = 0
slot = 7
vendor = 0x8086
device = 0x100E
[hardware bus3]
type = pcibus
bus = 3
)";

// ---- configuration space and windows -----------------------------------------------------

TEST_F(AcqBoardModel, TheScanFindsTheBoardsTheForeignDeviceAndTheListedBus)
{
    boot(kTwoBoards);
    // What a scan of buses 0-31, slots 0-31 reads at offset 0.
    std::vector<std::string> found;
    std::vector<uint32_t> buses;
    for (uint32_t bus = 0; bus < 32; ++bus) {
        bool exists = false;
        for (uint32_t slot = 0; slot < 32; ++slot) {
            uint32_t id = 0;
            const uint32_t n = readPciConfig(bus, slot, 0, &id, 4);
            // An empty slot on an existing bus still returns a nonzero count, though not 4. That
            // is how bus 3, which holds no function, shows up in buses but not in found.
            exists = exists || n != 0;
            if (n == 4)
                found.push_back(std::to_string(bus) + "/" + std::to_string(slot) + " " + std::to_string(id));
        }
        if (exists)
            buses.push_back(bus);
    }
    // Each number is the device in the high half over the vendor in the low half, as in 0x0468
    // over 0x4F52.
    EXPECT_EQ(found, (std::vector<std::string>{"0/7 " + std::to_string(0x100E8086u),
                                              "1/4 " + std::to_string(0x04684F52u),
                                              "2/0 " + std::to_string(0x04094F52u)}));
    EXPECT_EQ(buses, (std::vector<uint32_t>{0, 1, 2, 3}));
    // The subsystem words carry the boards' vendor too; the windows lie below
    // 4 GB and outside the pool's frames.
    EXPECT_EQ(config32(1, 4, 0x2C), 0x00024F52u);
    EXPECT_EQ(config32(0, 7, 0x2C) & 0xFFFF, 0x8086u);
    for (auto [bus, slot] : {std::pair{1u, 4u}, std::pair{2u, 0u}}) {
        const uint32_t bar0 = config32(bus, slot, 0x10), bar2 = config32(bus, slot, 0x18);
        EXPECT_EQ(bar0 % 256, 0u);
        EXPECT_EQ(bar2 % 8192, 0u);
        // The two ranges are disjoint when one starts at or after the other's end, so a window may
        // lie on either side of the pool.
        EXPECT_TRUE(bar0 >= kPoolFramesEnd || bar0 + 256 <= kPoolFramesBegin);
        EXPECT_TRUE(bar2 >= kPoolFramesEnd || bar2 + 8192 <= kPoolFramesBegin);
    }
    uint8_t b[256];
    ASSERT_EQ(readPciConfig(2, 0, 0, b, 256), 256u);
    // Offset 0x3C is the interrupt line, taken from irq = 5 in the entry.
    EXPECT_EQ(b[0x3C], 5);
    // The low two bits at 0x44 hold the power state, where 0 is D0.
    EXPECT_EQ(b[0x44] & 3, 0);
    EXPECT_TRUE(pciBusDescribed(BusType::Pci));
    EXPECT_EQ(sim::acqBoardCount(*inst), 2);
}

TEST_F(AcqBoardModel, ABoardOutsideD0OrWithMemoryOffIgnoresItsWindows)
{
    boot(kTwoBoards);
    // The answering case comes last because its write stays in the latch; the earlier cases need
    // to find 0 there.
    struct Case {
        const char *what;
        uint8_t power;
        uint16_t command;
        bool answers;
    } cases[] = {
        {"memory disabled", 0, 0x0000, false},
        {"D3 with memory enabled", 3, 0x0002, false},
        {"D1", 1, 0x0002, false},
        {"D0 with memory enabled", 0, 0x0002, true},
    };
    // The windows can be mapped while the board ignores them; whether it answers is decided at
    // each access.
    Windows w = map(1, 4, false);
    for (const auto &c : cases) {
        config8(1, 4, 0x44, c.power);
        writePciConfig(1, 4, 4, &c.command, 2);
        writeRegister32(w.bridge + 0x84, 0x12345678);   // a DMA latch
        const uint32_t id = readRegister32(w.bridge + 0x70);
        if (c.answers) {
            EXPECT_EQ(id, 0x905610B5u) << c.what;
            EXPECT_EQ(readRegister32(w.bridge + 0x84), 0x12345678u) << c.what;
        } else {
            // A read that no device answers gives all ones at its width.
            EXPECT_EQ(id, 0xFFFFFFFFu) << c.what;
            EXPECT_EQ(readRegister16(w.regs + 0x1000), 0xFFFF) << c.what;
            // The latch is read from the model directly, since the window itself would show all
            // ones either way.
            EXPECT_EQ(board(0)->bridgeRegister(0x84), 0u) << c.what;   // the write went nowhere
        }
    }
    // Only the writable bits change; every write is logged.
    board(0)->clearLogs();
    const uint32_t ones = 0xFFFFFFFF;
    writePciConfig(1, 4, 0x00, &ones, 4);
    writePciConfig(1, 4, 0x10, &ones, 4);
    // 0xFC has its low two bits clear, so the power state stays 0 although the other bits were
    // written as ones.
    config8(1, 4, 0x44, 0xFC);
    config8(1, 4, 0x0D, 0xFF);
    EXPECT_EQ(config32(1, 4, 0x00), 0x04684F52u);
    EXPECT_EQ(config32(1, 4, 0x10), board(0)->bridgeWindow());
    EXPECT_EQ(board(0)->powerState(), 0);
    EXPECT_EQ(board(0)->latencyTimer(), 0xFF);
    const auto log = board(0)->configWrites();
    // Four writes were made since clearLogs(), and the log holds them all, including the ones that
    // changed no byte.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].offset, 0u);
    EXPECT_EQ(log[0].length, 4u);
    EXPECT_EQ(log[2].offset, 0x44u);
    EXPECT_EQ(log[2].value, 0xFCu);
}

// ---- the bridge's control register ---------------------------------------------------------------

TEST_F(AcqBoardModel, DoneReadsTheConfigurationAndOnlyAStartPulseUndoesIt)
{
    boot(std::string(kTwoBoards) + "[hardware ready]\ntype = acqboard\nbus = 4\nslot = 1\nfault.configured = 1\n");
    const Windows fresh = map(1, 4), ready = map(4, 1);
    // fault.configured = 1 makes the appended board start with its FPGA already configured, so
    // "done" differs between the two without a download.
    EXPECT_EQ(fresh.cntrl() & kDone, 0u);
    EXPECT_EQ(ready.cntrl() & kDone, kDone);
    // Rising bits 29 and 30 reset the loader, not a finished configuration.
    for (uint32_t v : {0x000C767Cu, 0x400C767Cu, 0x000C767Cu, 0x200C767Cu, 0x000C767Cu})
        ready.setCntrl(v);
    EXPECT_EQ(ready.cntrl() & kDone, kDone);
    EXPECT_TRUE(board(2)->fpgaConfigured());
    EXPECT_EQ(ready.reg(93), 0);   // registers answer
    // A rising bit 16 starts a configuration: unconfigured until it is done.
    ready.setCntrl(0x000D767C);
    EXPECT_EQ(ready.cntrl() & kDone, 0u);
    // The FPGA's registers stop answering as soon as the new configuration starts, so reads give
    // all ones.
    EXPECT_EQ(ready.reg(93), 0xFFFF);
    EXPECT_EQ(board(2)->configurationsStarted(), 1u);
    // Bit 16 held high is no new pulse; the written bits read back.
    ready.setCntrl(0x000D767C);
    EXPECT_EQ(board(2)->configurationsStarted(), 1u);
    // The D in 0x000D767C is bits 19, 18 and 16. Bit 17 was written as 0, so equality also shows
    // that "done" has not risen.
    EXPECT_EQ(ready.cntrl(), 0x000D767Cu);
}

// ---- FPGA downloads ------------------------------------------------------------------------------------

TEST_F(AcqBoardModel, A9056DownloadOfTheImageConfiguresTheBoardFourWordsEarly)
{
    // With readyreads = 3 a word's ready bits appear on the fourth read, well inside the loader's
    // default limit of 64 polls.
    boot(std::string(kTwoBoards) + "[hardware slow]\ntype = acqboard\nbus = 4\nslot = 2\nreadyreads = 3\n");
    const auto image = readImage(acq::kImage9056FileName);
    ASSERT_EQ(image.size(), acq::kImage9056Size);
    const Windows w = map(4, 2);
    const uint32_t readsBefore = board(2)->cpldReads();
    const Download d = load9056(w, image, true);
    EXPECT_TRUE(d.signatureOk);
    EXPECT_TRUE(d.done);
    EXPECT_EQ(d.wordsLeft, 4u);
    // The four words left over were never needed: the board is configured after 106192.
    EXPECT_EQ(d.sent, 106196u - 4);
    EXPECT_TRUE(board(2)->fpgaConfigured());
    EXPECT_EQ(board(2)->dataErrors(), 0u);
    // Each word waited for three reads that showed no ready bits and a fourth
    // that did (the signature read counts as the first word's first).
    EXPECT_EQ(board(2)->cpldReads() - readsBefore, 4 * d.sent);
    // A register that answers 0 instead of 0xFFFF confirms that the FPGA itself responds.
    EXPECT_EQ(w.reg(93), 0);

    // The same download with the bytes in file order is refused: "done" never rises.
    const Download unswapped = load9056(w, image, false);
    EXPECT_FALSE(unswapped.done);
    // The ready bits keep coming for wrong data too, so the loader sends the whole image and the
    // missing "done" is the only sign it gets.
    EXPECT_FALSE(unswapped.timedOut);
    EXPECT_EQ(unswapped.sent, 106196u);
    EXPECT_EQ(w.cntrl() & kDone, 0u);
    // The board was configured by the first run, so this also shows that the second start pulse
    // undid that.
    EXPECT_FALSE(board(2)->fpgaConfigured());
    EXPECT_GT(board(2)->dataErrors(), 0u);
}

TEST_F(AcqBoardModel, A9080DownloadKeepsItsHandshakeOrItsPace)
{
    const auto image = readImage(acq::kImage9080FileName);
    ASSERT_EQ(image.size(), acq::kImage9080Size);
    // cpld = 6 gives the second 9080 board another signature, one that is paced by time instead of
    // by bit 2.
    boot(std::string(kTwoBoards) + "[hardware paced]\ntype = acqboard\nbus = 5\nslot = 0\nbridge = 9080\ncpld = 6\n");
    const Windows handshake = map(2, 0), paced = map(5, 0);
    EXPECT_EQ(handshake.cpld() >> 12, 5);
    EXPECT_EQ(paced.cpld() >> 12, 6);
    // Each board gets its failing run before its good one, so the good run also proves that a new
    // start sequence recovers from a rejected word.
    struct Case {
        const char *what;
        const Windows *w;
        bool handshake;
        uint32_t gapUs, earlyWord;
        bool done;
        uint32_t sent;
    } cases[] = {
        {"signature 5, word 3 written before bit 2 was read", &handshake, true, 0, 3, false, 3},
        {"signature 5 with the handshake", &handshake, true, 0, 0, true, 20582},
        {"signature 6, word 100 13 us after the one before", &paced, false, 14, 100, false, 100},
        {"signature 6, 14 us apart", &paced, false, 14, 0, true, 20582},
    };
    for (const auto &c : cases) {
        const Download d = load9080(*c.w, image, c.handshake, c.gapUs, c.earlyWord);
        EXPECT_EQ(d.done, c.done) << c.what;
        // In these cases a run either finishes or loses bit 1, so one flag is the opposite of the
        // other.
        EXPECT_EQ(d.initDropped, !c.done) << c.what;
        EXPECT_EQ(d.sent, c.sent) << c.what;
        // Read again from the bridge because a loader that stops early returns before it looks at
        // "done".
        EXPECT_EQ((c.w->cntrl() & kDone) != 0, c.done) << c.what;
    }
    // One early word in two runs: the count is not cleared by the second, successful start.
    EXPECT_EQ(board(1)->dataErrors(), 1u);
    // The closing resets leave a finished configuration alone.
    for (uint32_t v : {0xC000767Eu, 0x8000767Eu, 0x8000767Eu, 0xA000767Eu, 0x8000767Eu})
        handshake.setCntrl(v);
    EXPECT_TRUE(board(1)->fpgaConfigured());
}

TEST_F(AcqBoardModel, EachLoaderFaultSwitchActs)
{
    const auto i56 = readImage(acq::kImage9056FileName), i80 = readImage(acq::kImage9080FileName);
    // The same switch shows differently on the two bridges: a data error lets the 9056 run send
    // all 106196 words without "done", but stops the 9080 run at the bad word.
    struct Case {
        const char *fault;
        bool is9080;
        bool signatureOk, done, timedOut, initDropped;
        uint32_t sent;
    } cases[] = {
        {"fault.signature = 1", false, false, false, false, false, 0},
        {"fault.neverready = 1", false, true, false, true, false, 0},
        {"fault.doneafter = 10", false, true, true, false, false, 10},
        {"fault.donelate = 1", false, true, false, false, false, 106196},
        {"fault.nodone = 1", false, true, false, false, false, 106196},
        {"fault.dataerror = 5", false, true, false, false, false, 106196},
        {"fault.noinit = 1", true, true, false, false, true, 0},
        {"fault.dataerror = 7", true, true, false, false, true, 7},
        {"fault.nodone = 1", true, true, false, false, false, 20582},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.fault) + (c.is9080 ? " on a 9080 board" : " on a 9056 board"));
        // The switches come from the machine text, so each case boots an instance of its own.
        boot(std::string("[hardware b]\ntype = acqboard\nbus = 1\nslot = 1\nbridge = ") + (c.is9080 ? "9080" : "9056") +
             "\n" + c.fault + "\n");
        const Windows w = map(1, 1);
        // Eight polls are enough for a healthy board here and keep the never-ready case short.
        const Download d = c.is9080 ? load9080(w, i80, true, 0) : load9056(w, i56, true, 8);
        EXPECT_EQ(d.signatureOk, c.signatureOk);
        EXPECT_EQ(d.done, c.done);
        EXPECT_EQ(d.timedOut, c.timedOut);
        EXPECT_EQ(d.initDropped, c.initDropped);
        EXPECT_EQ(d.sent, c.sent);
        // With fault.donelate the FPGA is configured by the last word, after the loader's final
        // look, so the model says configured while the loader reports no "done".
        EXPECT_EQ(board(0)->fpgaConfigured(), c.done || (c.sent == 106196 && std::string(c.fault) == "fault.donelate = 1"));
        // Called by hand so that the windows and the scope are gone before the next boot()
        // replaces the instance.
        TearDown();
        // TearDown() leaves the list filled and runs again after the test, so without this the
        // same windows would be unmapped twice.
        mapped.clear();
    }
}

// ---- the FPGA's registers ---------------------------------------------------------------------------------

TEST_F(AcqBoardModel, RegistersAnswerOnlyOnceConfiguredAndMarkHoldsItsStuckBits)
{
    boot(std::string(kTwoBoards) +
         "[hardware ready]\ntype = acqboard\nbus = 4\nslot = 1\nfault.configured = 1\nfault.stuckmask = 0x0101\n"
         "fault.stuckvalue = 0x0001\n");
    const Windows fresh = map(1, 4), ready = map(4, 1);
    for (uint32_t i = 0; i < 128; ++i) {
        fresh.setReg(i, static_cast<uint16_t>(i));
        ASSERT_EQ(fresh.reg(i), 0xFFFF) << i;
    }
    // Writes to an unconfigured FPGA are not merely unreadable; they do not reach the log either.
    EXPECT_TRUE(board(0)->registerWrites().empty());
    // Once configured, a latch; register 93's stuck bits read as the switch says.
    ready.setReg(40, 0xBEEF);
    EXPECT_EQ(ready.reg(40), 0xBEEF);
    // Mask 0x0101 with value 0x0001 holds bit 0 at 1 and bit 8 at 0, so 0xFFFF reads back as
    // 0xFEFF and 0x0000 as 0x0001.
    for (uint16_t v : {0x00FE, 0x0002, 0xFFFF, 0x0000}) {
        ready.setReg(93, v);
        EXPECT_EQ(ready.reg(93), (v & ~0x0101) | 0x0001) << v;
    }
    // The switches can be changed on a running board and apply from the next access.
    board(2)->switches().stuckMask = 0;
    ready.setReg(93, 0x00FE);
    EXPECT_EQ(ready.reg(93), 0x00FE);
    const auto log = board(2)->registerWrites();
    // Six writes: one to register 40, four in the loop and one after the mask was cleared. Reads
    // are not logged.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0].index, 40u);
    EXPECT_EQ(log[0].value, 0xBEEF);
}

TEST_F(AcqBoardModel, DacStatusBusyBitsClearAfterTheirReadsUnlessHeld)
{
    boot("[hardware b]\ntype = acqboard\nbus = 0\nslot = 1\nfault.configured = 1\nbusyreads = 2\n");
    const Windows w = map(0, 1);
    struct Case {
        uint32_t reg;
        uint16_t bit;
    } cases[] = {{22, 0x02}, {94, 0x04}, {28, 0x10}, {31, 0x80}, {92, 0x08}};
    for (const auto &c : cases) {
        w.setReg(c.reg, 0x0123);
        // With busyreads = 2 the bit shows in two status reads and is gone in the third, so the
        // three lines have to stay separate reads.
        EXPECT_EQ(w.reg(16), c.bit) << c.reg;
        EXPECT_EQ(w.reg(16), c.bit) << c.reg;
        EXPECT_EQ(w.reg(16), 0) << c.reg;
    }
    // A read of the EEPROM data register is busy too.
    (void)w.reg(92);
    // The unchecked read after this one uses up the second busy read.
    EXPECT_EQ(w.reg(16), 0x08);
    (void)w.reg(16);
    EXPECT_EQ(w.reg(16), 0);
    // Held by its switch, the bit never clears.
    board(0)->switches().holdBusy = 0x04;
    // Two bits are raised here: bit 2, which the switch holds, and bit 1, which runs out after two
    // of the five reads below.
    w.setReg(94, 0x8123);
    w.setReg(22, 0x0180);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(w.reg(16) & 0x04, 0x04);
    EXPECT_EQ(w.reg(16), 0x04);   // bit 1 cleared meanwhile
}

// ---- the base EEPROM ---------------------------------------------------------------------------------------

// The read protocol: control 5, command 3; control 7, the address; then per
// word control 7 (3 for the last), data 0, read, each access followed by a
// wait for DacStatus bit 3.
std::vector<uint8_t> readEeprom(const Windows &w, uint16_t address, uint16_t bytes, int *busyWaits)
{
    // Gives up after 100 reads so that a stuck bit cannot hang the test. Only reads that found the
    // bit set are counted, and the count adds up over calls.
    auto waitBusy = [&] {
        for (int i = 0; i < 100 && (w.reg(16) & 0x08); ++i)
            ++*busyWaits;
    };
    std::vector<uint8_t> out;
    w.setReg(27, 5);
    w.setReg(92, 3);
    waitBusy();
    w.setReg(27, 7);
    w.setReg(92, address);
    waitBusy();
    // The count is in 16-bit words, so an odd last byte would not be read.
    for (uint16_t i = 0; i < bytes / 2; ++i) {
        // Control bit 2 is dropped for the last word, 7 becoming 3, which ends the sequential
        // read.
        w.setReg(27, i + 1 == bytes / 2 ? 3 : 7);
        // Writing 0 makes the EEPROM shift out the next word; the read below then collects it.
        w.setReg(92, 0);
        waitBusy();
        const uint16_t word = w.reg(92);
        // Reading the data register raises the busy bit as well, so the next access has to wait
        // again.
        waitBusy();
        // The low byte comes first in the EEPROM: the marker's "OR" arrives as the word 0x524F.
        out.push_back(static_cast<uint8_t>(word));
        out.push_back(static_cast<uint8_t>(word >> 8));
    }
    return out;
}

TEST_F(AcqBoardModel, TheEepromReadPathGivesTheBoardInfoBytes)
{
    boot(std::string(kTwoBoards) + "[hardware bad]\ntype = acqboard\nbus = 4\nslot = 1\neeprom = board\n"
                                   "serial = 7\nboardtype = 41\nsubtype = 2\nmarker = bad\nchecksum = bad\n");
    // The fixture's record, written out by hand.
    std::vector<uint8_t> want(32, 0);
    // Serial 1234 is 0x04D2, stored low byte first as D2 04 00 00; the 40 after it is the board
    // type.
    const uint8_t head[] = {'O', 'R', 'V', 'O', 0xD2, 0x04, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 1};
    std::memcpy(want.data(), head, sizeof head);
    unsigned sum = 0;
    for (int i = 0; i < 31; ++i)
        sum += want[i];
    // The last byte makes all 32 add up to 0 modulo 256. The first 31 sum to 581, which is 69
    // modulo 256, so it is 187.
    want[31] = static_cast<uint8_t>(-sum);

    const auto image = readImage(acq::kImage9056FileName);
    const Windows w = map(1, 4);
    ASSERT_TRUE(load9056(w, image, true).done);   // the registers answer once configured
    int waits = 0;
    // The record fills the last 32 of the 4096 bytes, hence address 4064.
    EXPECT_EQ(readEeprom(w, 4064, 32, &waits), want);
    EXPECT_GT(waits, 0);
    // The same path reads anywhere: the blank calibration table area.
    EXPECT_EQ(readEeprom(w, 0, 8, &waits), std::vector<uint8_t>(8, 0xFF));
    const auto all = board(0)->eeprom();
    ASSERT_EQ(all.size(), 4096u);
    // Compares the model's own contents too, so an error in the read path cannot hide one in the
    // record.
    EXPECT_EQ(std::vector<uint8_t>(all.begin() + 4064, all.end()), want);

    // A bad marker and a bad checksum, from the fields.
    const auto bad = board(2)->eeprom();
    EXPECT_NE(std::memcmp(bad.data() + 4064, "ORVO", 4), 0);
    unsigned badSum = 0;
    for (int i = 0; i < 32; ++i)
        badSum += bad[4064 + i];
    EXPECT_NE(badSum % 256, 0u);
    // The serial is still stored as given; the two bad settings affect the marker and the
    // checksum.
    EXPECT_EQ(bad[4064 + 4], 7);
    // A blank EEPROM reads all ones.
    EXPECT_EQ(board(1)->eeprom(), std::vector<uint8_t>(4096, 0xFF));
}

// ---- the machine file ---------------------------------------------------------------------------------------

TEST(AcqBoardEntries, ValuesOutsideWhatTheBoardHoldsAreRefusedByKey)
{
    // The temporary stream closes at the end of the statement, so the nine bytes are on disk
    // before an instance looks for them.
    std::ofstream(orvoTestHome() + "/short.bin") << "too short";
    // The texts show the value as the entry wrote it and the limits in decimal: 0x10000 is outside
    // 0-65535.
    const struct {
        const char *entry;
        const char *error;
    } cases[] = {
        {"type = acqboard\nbus = 32\n", "acqboard: bus = 32 is outside 0-31"},
        {"type = acqboard\nslot = 0x20\n", "acqboard: slot = 0x20 is outside 0-31"},
        {"type = acqboard\ndevice = 0x10000\n", "acqboard: device = 0x10000 is outside 0-65535"},
        {"type = acqboard\npower = 4\n", "acqboard: power = 4 is outside 0-3"},
        {"type = acqboard\ncpld = 16\n", "acqboard: cpld = 16 is outside 0-15"},
        {"type = acqboard\nreadyreads = x\n", "acqboard: readyreads = x is not a number"},
        {"type = acqboard\nbar0 = 0x30000000\n", "acqboard: bar0 = 0x30000000 is not a window aligned"},
        {"type = acqboard\nbar2 = 0xF0001000\n", "acqboard: bar2 = 0xF0001000 is not a window aligned"},
        {"type = acqboard\nbar0 = 0x100000000\n", "acqboard: bar0 = 0x100000000 is outside 0-4294967295"},
        {"type = acqboard\nreference = ../fenrow2k_9056.bin\n", "acqboard: reference '../fenrow2k_9056.bin' refused"},
        {"type = acqboard\nreference = nosuch.bin\n", "acqboard: reference 'nosuch.bin' is in neither"},
        {"type = acqboard\neeprom = /etc/passwd\n", "acqboard: eeprom '/etc/passwd' refused"},
        {"type = acqboard\neeprom = short.bin\n", "acqboard: eeprom 'short.bin' does not hold 4096 bytes"},
        {"type = acqboard\neeprom = board\nmarker = fine\n", "acqboard: marker = fine is not good or bad"},
        {"type = acqboard\nfault.dataerror = 999999\n", "acqboard: fault.dataerror = 999999 is outside"},
        {"type = pcidevice\nslot = 40\n", "pcidevice: slot = 40 is outside 0-31"},
        {"type = pcibus\nbus = 256\n", "pcibus: bus = 256 is outside 0-255"},
        {"type = pcibus\ndescribed = maybe\n", "pcibus: described = maybe is not 0 or 1"},
    };
    for (const auto &c : cases) {
        Instance::Options o;
        o.machineText = std::string("[hardware b]\n") + c.entry;
        o.virtualClock = true;
        std::string error;
        EXPECT_FALSE(Instance::create(o, &error)) << c.entry;
        // A substring is enough, so the tables above can leave off the end of a longer message.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // Two functions in one slot.
    Instance::Options o;
    // The board is listed first and gets the slot, so it is the pcidevice entry that reports the
    // clash.
    o.machineText = "[hardware a]\ntype = acqboard\nbus = 1\nslot = 2\n[hardware b]\ntype = pcidevice\nbus = 1\nslot = 2\n";
    o.virtualClock = true;
    std::string error;
    EXPECT_FALSE(Instance::create(o, &error));
    EXPECT_NE(error.find("pcidevice: slot = 2 is taken on bus 1"), std::string::npos) << error;
}

TEST(AcqBoardEntries, AnEepromImageAndAReferenceComeFromTheProgramFolder)
{
    std::vector<uint8_t> ee(4096);
    // Multiples of 7 modulo 256 make neighbouring bytes differ, so a shifted or byte-swapped read
    // would show.
    for (size_t i = 0; i < ee.size(); ++i)
        ee[i] = static_cast<uint8_t>(i * 7);
    std::ofstream(orvoTestHome() + "/board.eeprom", std::ios::binary).write(reinterpret_cast<const char *>(ee.data()), 4096);
    Instance::Options o;
    // One file serves both keys: a reference need not have the size of a real image for the
    // instance to start.
    o.machineText = "[hardware a]\ntype = acqboard\neeprom = board.eeprom\nreference = board.eeprom\n";
    o.virtualClock = true;
    // The names in the entry are bare, so the folder they are looked up in has to be given here.
    o.programFolder = orvoTestHome();
    std::string error;
    auto inst = Instance::create(o, &error);
    ASSERT_TRUE(inst) << error;
    EXPECT_EQ(sim::acqBoard(*inst, 0)->eeprom(), ee);
}

TEST(AcqBoardTestHook, TheDefaultInstancesBoardsAreReachedByIndex)
{
    // The file has to be written before the hook is first asked for a board, since the default
    // instance takes its hardware from it.
    std::ofstream(orvoTestHome() + "/machine.ini") << "[hardware b]\ntype = acqboard\nbus = 3\nslot = 9\n";
    // The version is asserted first because the call below depends on the hook's layout.
    ASSERT_EQ(orvoKernelTestHook()->version, 2u);
    sim::AcqBoard *b = orvoKernelTestHook()->acqBoard(0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->bus(), 3u);
    EXPECT_EQ(b->slot(), 9u);
    // One board is listed, so index 1 is past the end and gives a null pointer.
    EXPECT_EQ(testhook::acqBoard(1), nullptr);
}

} // namespace
