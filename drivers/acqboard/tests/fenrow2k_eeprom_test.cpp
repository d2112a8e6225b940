// fenrow2k's read of the base EEPROM and of the board record, against the
// simulated board's EEPROM.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "boardfixture.h"
#include "fenrow2k.h"
#include "kernel/instance.h"
#include "sim/acqboard/acqboard.h"

using namespace fenrow2k;

namespace {

// Boots a simulated board whose FPGA counts as configured, so the tests reach the EEPROM without a
// download. They call the driver's read functions on b and compare what comes back with the trace
// text; the block test also compares the board's log of register writes.
class Fenrow2kEeprom : public BoardFixture {
protected:
    void boot(const std::string &entry) { bootBoard("fault.configured = 1\n" + entry, 0, 9, 500); }
    std::string trace() { return takeTrace(); }
};

TEST_F(Fenrow2kEeprom, TheReadProtocolGivesTheBytesAndTracesThem)
{
    boot("eeprom = board\nserial = 1234\nboardtype = 40\n");
    // 0x55 is none of the expected bytes, so a byte that the read skips shows up.
    std::vector<uint8_t> bytes(8, 0x55);
    const uint8_t bytesIn[] = {1, 2, 3, 4, 5, 6, 7, 8};
    board->setEeprom(100, bytesIn, 8);
    board->clearLogs();
    EXPECT_EQ(ReadEepromDataBlock(b.get(), 0, 0, 100, bytes.data(), 8), 1u);
    EXPECT_EQ(bytes, std::vector<uint8_t>(bytesIn, bytesIn + 8));
    std::vector<std::pair<uint32_t, uint16_t>> writes;
    for (const auto &w : board->registerWrites())
        writes.emplace_back(w.index, w.value);
    // Each transfer is a control write to 27 followed by a data write to 92. First go 3 and the
    // address 100, then four zeros, one for every two of the eight bytes. The control value is 5
    // for the first transfer, 7 in between and 3 for the last.
    EXPECT_EQ(writes, (std::vector<std::pair<uint32_t, uint16_t>>{
                          {27, 5}, {92, 3}, {27, 7}, {92, 100}, {27, 7}, {92, 0}, {27, 7}, {92, 0}, {27, 7}, {92, 0},
                          {27, 3}, {92, 0}}));
    EXPECT_EQ(trace(), "FENRW2K: ReadEepromDataBlock: Entry...bDescriptor=0, nBank=0, wAddr=100, wByteCount=8\n"
                       "FENRW2K: ReadEepromDataBlock: Info...pBuffer=\n"
                       "FENRW2K:    00000064: 01 02 03 04 05 06 07 08\n");
    // Nothing for an empty block or the descriptor flag on bank 0.
    board->clearLogs();
    EXPECT_EQ(ReadEepromDataBlock(b.get(), 0, 0, 100, bytes.data(), 0), 0u);
    // A null buffer is refused as well; the count of 8 keeps the empty-block rule from being what
    // stops it.
    EXPECT_EQ(ReadEepromDataBlock(b.get(), 0, 0, 100, nullptr, 8), 0u);
    EXPECT_EQ(ReadEepromDataBlock(b.get(), 1, 0, 100, bytes.data(), 8), 0u);
    EXPECT_TRUE(board->registerWrites().empty());
}

TEST_F(Fenrow2kEeprom, TheBoardRecordIsCheckedForItsSumAndItsValidityValue)
{
    struct Case {
        const char *entry;
        uint32_t result, serial;
        const char *error;
    } cases[] = {
        {"eeprom = board\nserial = 1234\nboardtype = 40\n", 1, 1234, nullptr},
        {"eeprom = board\nserial = 1234\nboardtype = 40\nmarker = bad\n", 0, 0xFFFFFFFF,
         "FENRW2K: readBoardInfo: ERROR...bad password\n"},
        {"eeprom = board\nserial = 1234\nboardtype = 40\nchecksum = bad\n", 0, 0xFFFFFFFF,
         "FENRW2K: readBoardInfo: ERROR...bad checksum\n"},
        {"eeprom = blank\n", 0, 0xFFFFFFFF, "FENRW2K: readBoardInfo: ERROR...bad checksum\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry);
        boot(c.entry);
        BoardInfo r;
        EXPECT_EQ(readBoardInfo(b.get(), &r), c.result);
        // The serial is checked on failure too: a record that is refused reads as 0xFFFFFFFF.
        EXPECT_EQ(r.serial, c.serial);
        const std::string t = trace();
        if (c.error) {
            EXPECT_NE(t.find(c.error), std::string::npos) << t;
        } else {
            EXPECT_EQ(r.type, 40u);
            EXPECT_EQ(r.version, 1);
            EXPECT_NE(t.find("FENRW2K: readBoardInfo: Info...password=1331057231, serial=1234, version=1, type=40,0, "
                             "checksum=0x"),
                      std::string::npos)
                << t;
            // The raw record holds the same values low byte first: 4f 52 56 4f is 1331057231, d2
            // 04 00 00 is 1234 and 28 00 is 40.
            EXPECT_NE(t.find("FENRW2K:    00000fe0: 4f 52 56 4f d2 04 00 00 28 00"), std::string::npos) << t;
            EXPECT_EQ(t.find("ERROR"), std::string::npos) << t;
        }
        // Every row boots its own board, so the loop tears the last one down itself. gtest calls
        // TearDown once more after the body, when inst is already empty.
        TearDown();
        inst.reset();
    }
}

} // namespace
