// fenrow2k's calibration tables, board record, expansion descriptor and
// board information, through the driver module and its client, against
// the simulated boards' EEPROMs and register log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "clientfixture.h"
#include "kernel/instance.h"

using namespace kern;
using namespace kern::acq;

namespace {

// Low byte first. Indexing is unchecked, so `at + 1` must lie inside the table.
uint16_t get16(const std::vector<uint8_t> &t, uint32_t at)
{
    return static_cast<uint16_t>(t[at] | t[at + 1] << 8);
}

// The counterpart of get16: 0x0123 is stored as 0x23, 0x01.
void put16(std::vector<uint8_t> &t, uint32_t at, uint16_t v)
{
    t[at] = static_cast<uint8_t>(v);
    t[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Built from two 16-bit halves, low half first, so the bytes 98 BA DC FE read as 0xFEDCBA98.
// Widening before the shift keeps the high half out of signed arithmetic.
uint32_t get32(const std::vector<uint8_t> &t, uint32_t at)
{
    return uint32_t(get16(t, at)) | uint32_t(get16(t, at + 2)) << 16;
}

// Adds the bytes from `from` up to but not including `to`, modulo 256. Tables and the board record
// carry a last byte that makes the sum over the whole block 0.
uint8_t sum(const std::vector<uint8_t> &t, size_t from, size_t to)
{
    uint8_t s = 0;
    for (size_t i = from; i < to; ++i)
        s = static_cast<uint8_t>(s + t[i]);
    return s;
}

// A valid table: every entry offset 0x700 + i, gain 0x900; references pos
// and neg; the trailer and checksum right, `checksumError` added to the sum.
std::vector<uint8_t> table(uint8_t pos, uint8_t neg, uint8_t checksumError = 0)
{
    std::vector<uint8_t> t(1400, 0);
    t[0] = 0x98, t[1] = 0xBA, t[2] = 0xDC, t[3] = 0xFE;
    // (1348 - 4) / 4 gives 336 entries of four bytes, offset word first and gain word second.
    // Single-ended entries take 16 channels x 7 gains x 2 polarities = 224 of them, and the
    // remaining 112 match 8 x 7 x 2 for the differential ones. Numbering the offsets lets a test
    // see which entry was read.
    for (uint32_t i = 0; i < (1348 - 4) / 4; ++i) {
        put16(t, 4 + 4 * i, static_cast<uint16_t>(0x700 + i));
        put16(t, 6 + 4 * i, 0x900);
    }
    t[1364] = pos;
    t[1365] = neg;
    t[1392] = 0x67, t[1393] = 0x45, t[1394] = 0x23, t[1395] = 0x01;
    // The negated sum of the first 1399 bytes brings the total to 0. With `checksumError` 1 the
    // total is 1, while the leading and trailing marks stay right.
    t[1399] = static_cast<uint8_t>(-sum(t, 0, 1399) + checksumError);
    return t;
}

// Single-ended entry (channel, gain, polarity), as the table lays it out.
uint32_t seEntry(uint32_t channel, uint32_t gain, uint32_t polarity)
{
    // Channel 5, gain 3, polarity 1 is entry (5 * 7 + 3) * 2 + 1 = 77, at byte 4 + 4 * 77 = 312.
    // Holds for channels 0 to 15 and gains 0 to 6; polarity 1 is bipolar.
    return 4 + 4 * ((channel * 7 + gain) * 2 + polarity);
}

// Drives the driver through `client` and checks the result on the simulated `board`. In its EEPROM
// the user table starts at 0, the factory table at 2048 and the 32-byte board record at 4064.
class Fenrow2kCalibration : public ClientFixture {
protected:
    // The type-17 board with `factory` as its factory table.
    void openOlder(const std::vector<uint8_t> &factory = table(0x81, 0x7E))
    {
        boot(kOlderBoard);
        // Must come between boot and open, because the open loads the factory table and sets the
        // reference DACs from it.
        board->setEeprom(2048, factory.data(), static_cast<uint32_t>(factory.size()));
        open();
    }
    // CAL_CONFIGURE get (command 0) of single-ended bipolar channel/gain: {offset, gain}.
    std::pair<uint32_t, uint32_t> getConstant(uint32_t channel, uint32_t gain, uint32_t tableSel = 3)
    {
        IoctlParams p;
        p.setU32(4, channel);
        p.setU32(8, gain);
        p.setU32(12, tableSel);
        EXPECT_EQ(client->calConfigure(0, p), 0u);
        // The gain comes back at 16 and the offset at 20, so the pair is built in the opposite
        // order. Table 3, the default, is single-ended bipolar; table 1 is differential bipolar.
        return {p.u32(20), p.u32(16)};
    }
    // Changes the loaded working copy; the EEPROM gets the value at the next save. The status is
    // returned unchecked for the caller to assert.
    uint32_t setConstant(uint32_t channel, uint32_t gain, uint32_t offset, uint32_t gainValue)
    {
        IoctlParams p;
        p.setU32(4, channel);
        p.setU32(8, gain);
        p.setU32(12, 3);
        p.setU32(20, offset);
        p.setU32(16, gainValue);
        return client->calConfigure(1, p);
    }
    // Command 3 loads the working copy from another source: 1 is the user table in the EEPROM, 2
    // the built-in defaults.
    uint32_t selectTable(uint32_t which)
    {
        IoctlParams p;
        p.setU32(24, which);
        return client->calConfigure(3, p);
    }
    // Command 7 with selector 1 saves the working copy as the user table. Selector 0 is the
    // factory save, which also needs the board record's fields.
    uint32_t saveUser()
    {
        IoctlParams p;
        p.setU32(24, 1);
        return client->calConfigure(7, p);
    }
    // Picks the values sent to register 22 out of the log, in order. The positive reference
    // carries bit 0x100 and the negative one does not, so a pair 0x10, 0x20 shows up as 0x110,
    // 0x20.
    std::vector<uint16_t> refDacWrites() const
    {
        std::vector<uint16_t> v;
        for (const auto &[index, value] : writes())
            if (index == 22)
                v.push_back(value);
        return v;
    }
};

// `address` is a byte address in the EEPROM, while the length is in 16-bit words.
struct Piece {
    uint16_t address;
    uint32_t words;
};

// The page writes of the register log: the address and word count of each.
std::vector<Piece> pageWrites(const std::vector<std::pair<uint32_t, uint16_t>> &w)
{
    std::vector<Piece> pieces;
    // A page starts with {27, 5}, {92, 2}; the second pair after that brings the address in its
    // value. The bound keeps w[i + 3] inside the log.
    for (size_t i = 0; i + 3 < w.size(); ++i) {
        if (w[i] != std::pair<uint32_t, uint16_t>{27, 5} || w[i + 1] != std::pair<uint32_t, uint16_t>{92, 2})
            continue;
        Piece p{w[i + 3].second, 0};
        // Data follows as pairs of a write to 27 and the word itself. The value 3 in register 27
        // marks the last word, which is counted before the loop ends.
        for (size_t j = i + 4; j + 1 < w.size() && w[j].first == 27; j += 2) {
            ++p.words;
            if (w[j].second == 3)
                break;
        }
        pieces.push_back(p);
    }
    return pieces;
}

// Looks for a word sent right after {27, 3} and gives the index of the first match at or after
// `from`. The last data word of a page is also preceded by {27, 3}, so the value sought should not
// occur there.
size_t find(const std::vector<std::pair<uint32_t, uint16_t>> &w, uint16_t protection, size_t from = 0)
{
    for (size_t i = from; i + 1 < w.size(); ++i)
        if (w[i] == std::pair<uint32_t, uint16_t>{27, 3} && w[i + 1] == std::pair<uint32_t, uint16_t>{92, protection})
            return i;
    return std::string::npos;
}

TEST_F(Fenrow2kCalibration, AUserSaveWritesPagesInsideItsProtectionStampsItAndSurvivesAReopen)
{
    openOlder();
    ASSERT_EQ(setConstant(5, 3, 0x0123, 0x0456), 0u);
    // Drops the register writes of the open, so that the log holds the save alone.
    board->clearLogs();
    const int64_t before = inst->clock().nowNs();
    ASSERT_EQ(saveUser(), 0u) << readTrace();
    const int64_t after = inst->clock().nowNs();

    const auto w = writes();
    const auto pieces = pageWrites(w);
    // 1400 bytes are 43 pages of 32 bytes plus 24 left over, hence 44 pages with 12 words in the
    // last.
    ASSERT_EQ(pieces.size(), 44u);
    for (size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].address, 32 * i);
        EXPECT_EQ(pieces[i].words, i + 1 < pieces.size() ? 16u : 12u) << i;
    }
    const size_t open = find(w, 0x0108), close = find(w, 0x018C);
    ASSERT_NE(open, std::string::npos);
    ASSERT_NE(close, std::string::npos);
    // 0x0500 is the word sent when the driver polls the EEPROM. The first poll must fall between
    // the opening and the closing protection word, or pages would be written while still
    // protected.
    EXPECT_LT(open, find(w, 0x0500));
    EXPECT_GT(close, find(w, 0x0500));
    EXPECT_EQ(board->eepromProtection(), 0x8C);

    const auto ee = board->eeprom();
    const std::vector<uint8_t> user(ee.begin(), ee.begin() + 1400);
    EXPECT_EQ(sum(user, 0, 1400), 0);
    EXPECT_EQ(get32(user, 0), 0xFEDCBA98u);
    EXPECT_EQ(get32(user, 1392), 0x01234567u);
    EXPECT_EQ(get16(user, seEntry(5, 3, 1)), 0x0123);
    EXPECT_EQ(get16(user, seEntry(5, 3, 1) + 2), 0x0456);
    // The stamp: the system time's low 32 bits and its UTC fields as text.
    const uint32_t low = get32(user, 1368);
    EXPECT_GE(low, static_cast<uint32_t>(kSystemTimeBase + before / 100));
    EXPECT_LE(low, static_cast<uint32_t>(kSystemTimeBase + after / 100));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&user[1372])), "03/05/2024");
    EXPECT_EQ(user[1382], 0);
    const std::string time(reinterpret_cast<const char *>(&user[1383]));
    // The seconds are left out, since they depend on how much clock time passed before the save.
    EXPECT_EQ(time.substr(0, 6), "14:07:");
    EXPECT_EQ(time.size(), 8u);
    EXPECT_EQ(user[1391], 0);
    // GET_HW_INFO items 0 and 1 give the loaded table's texts.
    uint8_t *host = nullptr;
    // Eleven bytes fit the ten characters of the date and its zero, with nothing to spare.
    const uint32_t at = callerTail(11, &host);
    ASSERT_EQ(client->getHwInfo(1, 0, 0, at, nullptr), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(host)), "03/05/2024");

    // After a reopen (the factory table loaded), the user table reads back.
    reopen();
    // The factory table was not saved, so entry 77 still has its original offset, 0x700 + 77 =
    // 0x74D. This shows that the new constants went to the user table alone.
    EXPECT_EQ(getConstant(5, 3), (std::pair<uint32_t, uint32_t>{0x700 + (5 * 7 + 3) * 2 + 1, 0x900}));
    ASSERT_EQ(selectTable(1), 0u);
    EXPECT_EQ(getConstant(5, 3), (std::pair<uint32_t, uint32_t>{0x0123, 0x0456}));
    // Neither the reopen nor selecting a table may write to the EEPROM.
    EXPECT_EQ(board->eeprom(), ee);
}

TEST_F(Fenrow2kCalibration, SelectingATableChecksItsSumAndWritesTheReferenceDacsOnlyFromAGoodOne)
{
    openOlder();
    // A good preamble and postamble, but a byte sum one off: invalid.
    const auto bad = table(0x10, 0x20, 1);
    board->setEeprom(0, bad.data(), 1400);
    board->clearLogs();
    EXPECT_EQ(selectTable(1), 47u);
    EXPECT_TRUE(refDacWrites().empty());
    // After a failed selection the working copy holds the defaults, 0x800 and 0xC00. It keeps
    // neither the rejected table nor the factory values loaded before.
    EXPECT_EQ(getConstant(0, 0), (std::pair<uint32_t, uint32_t>{0x800, 0xC00}));
    EXPECT_NE(readTrace().find("verifyCalConstants: ERROR...bad checksum\n"), std::string::npos);

    const auto good = table(0x10, 0x20);
    board->setEeprom(0, good.data(), 1400);
    board->clearLogs();
    EXPECT_EQ(selectTable(1), 0u);
    EXPECT_EQ(refDacWrites(), (std::vector<uint16_t>{0x110, 0x20}));
    // Channel 0, gain 0, bipolar is entry 1, so a good table gives 0x700 + 1.
    EXPECT_EQ(getConstant(0, 0).first, 0x701u);
    // The defaults (selector 2) and then their reference values.
    board->clearLogs();
    EXPECT_EQ(selectTable(2), 0u);
    EXPECT_EQ(refDacWrites(), (std::vector<uint16_t>{0x180, 0x80}));
    EXPECT_EQ(selectTable(3), 125u);
}

TEST_F(Fenrow2kCalibration, TheReferenceDacsAreWrittenAtOpenFromTheFactoryTableOnlyOnOlderBoards)
{
    openOlder(table(0x81, 0x7E));
    EXPECT_EQ(refDacWrites(), (std::vector<uint16_t>{0x181, 0x7E}));
    IoctlParams p;
    p.setU32(4, 0);
    // Command 8 reads back the plain reference byte, 0x81, without the 0x100 that goes to the DAC.
    EXPECT_EQ(client->calConfigure(8, p), 0u);
    EXPECT_EQ(p.u32(20), 0x81u);
    // Called by hand to close the first machine, so that a second one can be booted in the same
    // test.
    TearDown();

    boot(kNewerWithoutModule);
    const auto t = table(0x81, 0x7E);
    // The newer board gets the same valid table, so the missing DAC writes are due to the kind of
    // board and not to a blank EEPROM.
    board->setEeprom(2048, t.data(), 1400);
    open();
    EXPECT_TRUE(refDacWrites().empty());
}

TEST_F(Fenrow2kCalibration, AFactorySaveNeedsTheValidityValueAndThenWritesTheRecordAndTheTable)
{
    openOlder();
    const auto untouched = board->eeprom();
    // For this save, 24 selects the factory table, 4 is the serial number, 28 the type, 12 the
    // subtype and 40 the validity value. One wrong validity value must leave the whole EEPROM as
    // it was.
    IoctlParams p;
    p.setU32(24, 0);
    p.setU32(4, 4321);
    p.setU32(28, 18);
    p.setU32(12, 2);
    p.setU32(40, kBoardInfoValidity + 1);
    EXPECT_EQ(client->calConfigure(7, p), 125u);
    EXPECT_EQ(board->eeprom(), untouched);

    // A changed constant proves that the factory table is written from the working copy and not
    // merely kept.
    ASSERT_EQ(setConstant(1, 1, 0x0AAA, 0x0BBB), 0u);
    p.setU32(40, kBoardInfoValidity);
    ASSERT_EQ(client->calConfigure(7, p), 0u) << readTrace();
    const auto ee = board->eeprom();
    // The record fills the last 32 bytes: validity, serial, type and subtype as 32-bit values,
    // then a byte that is 1 here, with the checksum over all 32.
    const std::vector<uint8_t> record(ee.begin() + 4064, ee.end());
    EXPECT_EQ(get32(record, 0), kBoardInfoValidity);
    EXPECT_EQ(get32(record, 4), 4321u);
    EXPECT_EQ(get32(record, 8), 18u);
    EXPECT_EQ(get32(record, 12), 2u);
    EXPECT_EQ(record[16], 1);
    EXPECT_EQ(sum(record, 0, 32), 0);
    const std::vector<uint8_t> factory(ee.begin() + 2048, ee.begin() + 2048 + 1400);
    EXPECT_EQ(sum(factory, 0, 1400), 0);
    EXPECT_EQ(get16(factory, seEntry(1, 1, 1)), 0x0AAA);
    // The protection words: none for the factory parts, everything after.
    const auto w = writes();
    EXPECT_NE(find(w, 0x0100), std::string::npos);
    EXPECT_EQ(find(w, 0x0108), std::string::npos);

    // A reopen reads the record (serial 4321) and the factory table.
    reopen();
    uint8_t *host = nullptr;
    const uint32_t at = callerTail(5, &host);
    ASSERT_EQ(client->getHwInfo(9, 0, 0, at), 0u);
    // The length of 5 is given so that the terminating zero is compared too.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(host), 5), std::string("4321\0", 5));
    EXPECT_EQ(getConstant(1, 1), (std::pair<uint32_t, uint32_t>{0x0AAA, 0x0BBB}));
}

TEST_F(Fenrow2kCalibration, AnEepromThatStaysBusyFailsTheSaveAfterTwoSecondsInBoundedReads)
{
    openOlder();
    board->switches().eepromBusyStuck = true;
    board->clearLogs();
    // Read for its effect and not its result: the trace checked later should hold just the failing
    // save's text.
    readTrace();
    const int64_t before = inst->clock().nowNs();
    EXPECT_EQ(saveUser(), 120u);
    const int64_t took = inst->clock().nowNs() - before;
    EXPECT_GE(took, 2000000000);
    EXPECT_LT(took, 3000000000);
    const auto w = writes();
    // At most 2100 polls in a little over two seconds is about one per millisecond, so the driver
    // has to wait between reads instead of spinning on the register.
    EXPECT_LE(std::count(w.begin(), w.end(), std::pair<uint32_t, uint16_t>{92, 0x0500}), 2100);
    const std::string t = readTrace();
    EXPECT_NE(t.find("WriteBaseCalEeprom: ERROR...timed out waiting for eeprom to become ready\n"), std::string::npos);
    EXPECT_NE(t.find("writeCalConstants -- 32 byte write FAILED...\r\n"), std::string::npos);
    // The protection word closes the failed save too.
    EXPECT_NE(find(w, 0x018C), std::string::npos);
}

TEST_F(Fenrow2kCalibration, AReadBackErrorFailsTheSaveAndKeepsTheWorkingCopy)
{
    openOlder();
    ASSERT_EQ(setConstant(2, 0, 0x0321, 0x0654), 0u);
    // Byte 100 lies inside the user table, so the pages are accepted and the fault comes out when
    // the table is read back.
    board->switches().eepromBadByte = 100;
    readTrace();
    EXPECT_EQ(saveUser(), 120u);
    EXPECT_NE(readTrace().find("writeCalConstants -- Could not verify calibration table\r\n"), std::string::npos);
    EXPECT_EQ(getConstant(2, 0), (std::pair<uint32_t, uint32_t>{0x0321, 0x0654}));
    // The copy's texts are the loaded table's, not the failed stamp's.
    uint8_t *host = nullptr;
    const uint32_t at = callerTail(9, &host);
    ASSERT_EQ(client->getHwInfo(0, 0, 0, at), 0u);
    // table() leaves the text bytes at 0, so the time text of the loaded table is empty. A stamp
    // left behind by the failed save would show here.
    EXPECT_EQ(host[0], 0);
}

TEST_F(Fenrow2kCalibration, RawBlocksReadExactlyTheirBytesAndAWriteThatDidNotTakeIsAnError)
{
    openOlder();
    const uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    board->setEeprom(600, bytes, 8);
    // An odd count that ends the caller region: exactly seven bytes.
    uint8_t *host = nullptr;
    const uint32_t at = callerTail(7, &host);
    // The arguments are direction (0 reads, 1 writes), bank, EEPROM address, caller address and
    // byte count. An odd count matters because the EEPROM is handled in 16-bit words, and one byte
    // too many would run past the caller's region.
    ASSERT_EQ(client->eepromBlock(0, 0, 600, at, 7), 0u);
    EXPECT_EQ(std::vector<uint8_t>(host, host + 7), std::vector<uint8_t>(bytes, bytes + 7));
    // Past the caller's space: 48; no buffer: nothing.
    EXPECT_EQ(client->eepromBlock(0, 0, 600, at, 8), 48u);
    // A caller address of 0 counts as success with nothing transferred, whereas direction 3 is
    // refused.
    EXPECT_EQ(client->eepromBlock(0, 0, 600, 0, 8), 0u);
    EXPECT_EQ(client->eepromBlock(3, 0, 600, at, 2), 128u);

    // Unprotected, a raw write takes.
    uint8_t *in = nullptr;
    const uint32_t src = callerTail(4, &in);
    std::memcpy(in, "\xA1\xA2\xA3\xA4", 4);
    EXPECT_EQ(client->eepromBlock(1, 0, 700, src, 4), 0u);
    EXPECT_EQ(board->eeprom()[701], 0xA2);
    // After a table save everything is protected: the write changes nothing, 109.
    ASSERT_EQ(saveUser(), 0u);
    const auto saved = board->eeprom();
    // The source bytes are the ones that were accepted at 700 before, so the protection left by
    // the save is what stops them. The caller must get an error and not a silent success.
    EXPECT_EQ(client->eepromBlock(1, 0, 40, src, 4), 109u);
    EXPECT_EQ(board->eeprom(), saved);
}

TEST_F(Fenrow2kCalibration, ConfigureCommandsAndBoundsOnABoardThatUsesTheTable)
{
    openOlder();
    // The rows sit on both sides of each limit. Channel 15 with gain 6 is the last single-ended
    // entry; in differential table 1 channel 8 is already refused with 16. Gain 7 gives 20 and
    // table 4 gives 124. The row with channel 16, gain 7 and table 9 expects 124, so the table
    // selector is checked first. References take selectors 0 and 1, trigger pairs 0 to 3, and
    // commands 5 and 12 are unknown.
    struct Case {
        uint32_t command, selector, gain, tableSel, which;
        uint32_t expected;
    } cases[] = {
        {0, 3, 2, 3, 0, 0},   {1, 3, 2, 3, 0, 0},    {0, 15, 6, 2, 0, 0}, {0, 16, 0, 3, 0, 16},
        {0, 8, 0, 1, 0, 16},  {0, 7, 0, 0, 0, 0},    {0, 0, 7, 3, 0, 20}, {0, 0, 0, 4, 0, 124},
        {1, 16, 7, 9, 0, 124}, {3, 0, 0, 0, 7, 125}, {7, 0, 0, 0, 2, 125}, {8, 0, 0, 0, 0, 0},
        {8, 2, 0, 0, 0, 16},  {9, 2, 0, 0, 0, 16},   {10, 3, 0, 0, 0, 0}, {11, 4, 0, 0, 0, 16},
        {5, 0, 0, 0, 0, 114}, {12, 0, 0, 0, 0, 114},
    };
    for (const auto &c : cases) {
        IoctlParams p;
        p.setU32(4, c.selector);
        p.setU32(8, c.gain);
        p.setU32(12, c.tableSel);
        p.setU32(24, c.which);
        EXPECT_EQ(client->calConfigure(c.command, p), c.expected) << c.command << " " << c.selector;
    }
    // References and trigger-DAC pairs round-trip; setting a reference writes its DAC.
    board->clearLogs();
    IoctlParams p;
    p.setU32(4, 1);
    p.setU32(20, 0x1234);
    ASSERT_EQ(client->calConfigure(9, p), 0u);
    // The reference keeps the low byte of 0x1234, and as selector 1 is the negative one no 0x100
    // is added.
    EXPECT_EQ(refDacWrites(), (std::vector<uint16_t>{0x34}));
    // Cleared before the read, so the values checked cannot be left over from the set call.
    p = {};
    p.setU32(4, 1);
    ASSERT_EQ(client->calConfigure(8, p), 0u);
    EXPECT_EQ(p.u32(20), 0x34u);
    p = {};
    p.setU32(4, 2);
    p.setU32(20, 0x0111);
    p.setU32(16, 0x0EEE);
    ASSERT_EQ(client->calConfigure(11, p), 0u);
    p = {};
    p.setU32(4, 2);
    ASSERT_EQ(client->calConfigure(10, p), 0u);
    EXPECT_EQ(p.u32(20), 0x0111u);
    EXPECT_EQ(p.u32(16), 0x0EEEu);
    // Differential entries are their own.
    IoctlParams d;
    d.setU32(4, 7);
    d.setU32(8, 6);
    d.setU32(12, 1);
    d.setU32(20, 0x0ABC);
    d.setU32(16, 0x0DEF);
    ASSERT_EQ(client->calConfigure(1, d), 0u);
    EXPECT_EQ(getConstant(7, 6, 1), (std::pair<uint32_t, uint32_t>{0x0ABC, 0x0DEF}));
    EXPECT_NE(getConstant(7, 6, 3).first, 0x0ABCu);
}

TEST_F(Fenrow2kCalibration, ABoardWithoutTheTableChangesNothingButStillSavesItsRecord)
{
    boot(kNewerWithoutModule);
    open();
    const auto untouched = board->eeprom();
    // These commands succeed without looking at their arguments: the index 99 would be refused on
    // an older board, and the marks at 16 and 20 must come back untouched.
    for (uint32_t command : {0u, 1u, 8u, 9u, 10u, 11u}) {
        IoctlParams p;
        p.setU32(4, 99);
        p.setU32(8, 99);
        p.setU32(12, 99);
        p.setU32(16, 0xAAAA);
        p.setU32(20, 0xBBBB);
        EXPECT_EQ(client->calConfigure(command, p), 0u) << command;
        EXPECT_EQ(p.u32(16), 0xAAAAu);
        EXPECT_EQ(p.u32(20), 0xBBBBu);
    }
    IoctlParams sel;
    sel.setU32(24, 4);
    // Selectors are still checked on this board, so a bad one is an error and not a quiet success.
    EXPECT_EQ(client->calConfigure(3, sel), 125u);
    EXPECT_EQ(client->calConfigure(7, sel), 125u);
    EXPECT_EQ(client->calSetConstant(0, 0, 0, 0, 0, 0x123), 0u);
    EXPECT_EQ(board->eeprom(), untouched);
    IoctlParams save;
    save.setU32(24, 0);
    save.setU32(4, 777);
    // The right validity value allows the record to be written even though the tables are not
    // used.
    save.setU32(40, kBoardInfoValidity);
    ASSERT_EQ(client->calConfigure(7, save), 0u);
    const auto ee = board->eeprom();
    EXPECT_EQ(get32(std::vector<uint8_t>(ee.begin() + 4064, ee.end()), 4), 777u);
    // Only the record changed: the tables are not in use here.
    EXPECT_TRUE(std::equal(ee.begin(), ee.begin() + 4064, untouched.begin()));
}

TEST_F(Fenrow2kCalibration, SetConstantKeepsItsIndicesInsideTheTables)
{
    openOlder();
    // Channels from 16 up belong to expansion boards and use the entry of their position. The rows
    // fit channel / 16 - 1: 16 gives 0 and is accepted, 0x110 gives 16 and is refused. There the
    // gain code is shifted right by two, so 0x1C becomes 7 and fails with 20.
    struct Case {
        uint8_t gain;
        uint16_t channel, differential, polarity;
        uint32_t expected;
    } cases[] = {
        {0, 15, 0, 1, 0},  {0, 8, 1, 0, 16}, {0, 7, 1, 0, 0},    {7, 0, 0, 0, 20},
        {0, 0, 0, 2, 124}, {0, 16, 0, 0, 0}, {0, 0x110, 0, 0, 16}, {0x1C, 32, 0, 0, 20},
    };
    for (const auto &c : cases)
        EXPECT_EQ(client->calSetConstant(0, c.gain, c.channel, c.differential, c.polarity, 0x0777), c.expected)
            << c.channel << " " << int(c.gain);
    // Channel 32: the expansion position 1 and gain 0x0E >> 2 = 3.
    ASSERT_EQ(client->calSetConstant(1, 0x0E, 32, 0, 1, 0x0999), 0u);
    EXPECT_EQ(getConstant(1, 3).second, 0x0999u);
    ASSERT_EQ(client->calSetConstant(0, 0x0E, 32, 0, 1, 0x0888), 0u);
    EXPECT_EQ(getConstant(1, 3).first, 0x0888u);
    // The references write their DACs.
    board->clearLogs();
    ASSERT_EQ(client->calSetConstant(3, 0, 0, 0, 0, 0x1F5), 0u);
    ASSERT_EQ(client->calSetConstant(2, 0, 0, 0, 0, 0x0A), 0u);
    EXPECT_EQ(refDacWrites(), (std::vector<uint16_t>{0x1F5, 0x0A}));
}

// ---- board information and the expansion descriptor ----

class Fenrow2kBoardInfo : public ClientFixture {
protected:
    // The block is three 32-bit values: type, subtype and serial. `count` is passed on separately,
    // so a test can claim a wrong length while the buffer stays 12 bytes. Bank 1 is the expansion
    // module, bank 0 the base board.
    uint32_t setInfo(uint32_t bank, uint32_t type, uint32_t subtype, uint32_t serial, uint16_t count = 12)
    {
        uint8_t *host = nullptr;
        const uint32_t at = callerTail(12, &host);
        const uint32_t v[3] = {type, subtype, serial};
        std::memcpy(host, v, 12);
        return client->eepromSetInfo(bank, at, count);
    }
};

TEST_F(Fenrow2kBoardInfo, TheModuleDescriptorIsWrittenByteForByteAndReadAtTheNextOpen)
{
    boot(kNewerWithModule);
    open();
    uint32_t pair[2] = {};
    // Item 3 answers with a type and subtype pair; 0x100 asks for the module. The 32 and 1 come
    // from the descriptor the module starts with, shown in the trace as version 2001.
    ASSERT_EQ(client->getHwInfo(3, 0x100, 0, 0, pair), 0u);
    EXPECT_EQ(pair[0], 32u);
    EXPECT_EQ(pair[1], 1u);
    ASSERT_EQ(setInfo(1, 31, 2, 1234), 0u) << readTrace();
    const auto m = board->moduleEeprom();
    // Subtype 0x02 comes before type 0x1F, which read as one word is the 1f02 in the trace. The
    // serial starts at +9 as text, padded to six digits: 1234 becomes 001234.
    const std::vector<uint8_t> expected = {0xC0, 0x22, 0x06, 0x70, 0x04, 0x02, 0x1F, 0x01, 0x09,
                                           0x30, 0x30, 0x31, 0x32, 0x33, 0x34, 0x00, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(m.begin(), m.begin() + 17), expected);
    const std::string t = readTrace();
    EXPECT_NE(t.find("EepromSetDescriptorInfo: Info...current, version_id=2001, serial=000077\n"), std::string::npos)
        << t;
    EXPECT_NE(t.find("EepromSetDescriptorInfo: Info...verify, version_id=1f02, serial=001234\n"), std::string::npos);
    // The type is taken from the descriptor at open, so the new one is checked after a reopen.
    // Selector 5 then still gives the base board's own type 40.
    reopen();
    ASSERT_EQ(client->getHwInfo(3, 0x100, 0, 0, pair), 0u);
    EXPECT_EQ(pair[0], 31u);
    EXPECT_EQ(pair[1], 2u);
    ASSERT_EQ(client->getHwInfo(3, 5, 0, 0, pair), 0u);
    EXPECT_EQ(pair[0], 40u);
    EXPECT_EQ(pair[1], 0u);
    ASSERT_EQ(client->getHwInfo(3, 0x200, 0, 0, pair), 0u);
    EXPECT_EQ(pair[0], 0u);
    ASSERT_EQ(client->getHwInfo(3, 5, 1, 0, pair), 0u);
    EXPECT_EQ(pair[0], 0u);
}

TEST_F(Fenrow2kBoardInfo, SetInfoChecksItsBlockAndTheSerialsRoom)
{
    boot(kNewerWithModule);
    open();
    EXPECT_EQ(setInfo(1, 31, 2, 1234, 11), 17u);
    EXPECT_EQ(client->eepromSetInfo(1, 0, 12), 53u);
    const auto before = board->moduleEeprom();
    // 10000000 has eight digits. The text starts at +9 and its zero may go no further than +16,
    // which leaves room for seven, so the call must fail before it writes.
    EXPECT_EQ(setInfo(1, 31, 2, 10000000), 17u);
    EXPECT_EQ(board->moduleEeprom(), before);
    // Seven digits: the text's zero lands on +16.
    ASSERT_EQ(setInfo(1, 31, 2, 9999999), 0u);
    const auto m = board->moduleEeprom();
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&m[9]), 8), std::string("9999999\0", 8));
    // Bank 0 on this board (type 40): no descriptor, the board record.
    readTrace();
    ASSERT_EQ(setInfo(0, 40, 0, 123456789), 0u);
    const auto ee = board->eeprom();
    // Puts the serial together from the record's bytes 4 to 7, low byte first.
    EXPECT_EQ(ee[4064 + 4] | ee[4065 + 4] << 8 | ee[4066 + 4] << 16 | uint32_t(ee[4067 + 4]) << 24, 123456789u);
    EXPECT_EQ(board->moduleEeprom(), m);
    // Bank 0 with a descriptor type: only the traces, the long serial cut.
    ASSERT_EQ(setInfo(0, 43, 0, 123456789), 0u);
    EXPECT_NE(readTrace().find("EepromSetDescriptorInfo: Info...new, version_id=2b00, serial=1234567\n"),
              std::string::npos);
    EXPECT_EQ(board->moduleEeprom(), m);
}

TEST_F(Fenrow2kBoardInfo, WithoutAModuleTheExpansionTypeIsZero)
{
    boot(kNewerWithoutModule);
    open();
    // Preset to 7, so the zeros must have been stored by the call.
    uint32_t pair[2] = {7, 7};
    ASSERT_EQ(client->getHwInfo(3, 0x100, 0, 0, pair), 0u);
    EXPECT_EQ(pair[0], 0u);
    EXPECT_EQ(pair[1], 0u);
}

TEST_F(Fenrow2kBoardInfo, TheItemsAnswerAsTheyShould)
{
    boot(kOlderBoard + "setpointresult = 0xBEEF\n");
    open();   // blank tables: the defaults, with the blank bytes' texts
    uint8_t *host = nullptr;
    const uint32_t at = callerTail(9, &host);
    // At most eight characters and a zero, inside the caller's nine bytes.
    ASSERT_EQ(client->getHwInfo(0, 0, 0, at), 0u);
    EXPECT_EQ(host[8], 0);
    const uint32_t date = callerTail(11, &host);
    ASSERT_EQ(client->getHwInfo(1, 0, 0, date), 0u);
    EXPECT_EQ(host[10], 0);
    // One byte further on, ten bytes remain for a text that needs eleven, so the whole request is
    // refused.
    ASSERT_EQ(client->getHwInfo(1, 0, 0, date + 1), 48u);
    EXPECT_EQ(client->getHwInfo(1, 0, 0, 0), 0u);

    const uint32_t serial = callerTail(5, &host);
    ASSERT_EQ(client->getHwInfo(9, 0, 0, serial), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(host), 5), std::string("1234\0", 5));
    const uint32_t word = callerTail(4, &host);
    ASSERT_EQ(client->getHwInfo(14, 0, 0, word), 0u);
    uint32_t v = 0;
    std::memcpy(&v, host, 4);
    EXPECT_EQ(v, 0xBEEFu);
    // Two kinds of refusal are kept apart: 128 for the items in this list and 114 for the numbers
    // in the next.
    for (uint32_t item : {2u, 4u, 5u, 6u, 7u, 8u, 10u})
        EXPECT_EQ(client->getHwInfo(item, 0, 0, 0), 128u) << item;
    for (uint32_t item : {11u, 12u, 13u, 15u, 0xFFFFFFFFu})
        EXPECT_EQ(client->getHwInfo(item, 0, 0, 0), 114u) << item;
}

TEST_F(Fenrow2kBoardInfo, SerialZeroIsAnEmptyText)
{
    boot("device = 0x0468\nsubsystem = 0x2000\neeprom = board\nserial = 0\nboardtype = 42\n");
    open();
    uint8_t *host = nullptr;
    // There is room for a single byte, so a text "0" with its terminator would not fit. The 'x'
    // shows that the zero is really written.
    const uint32_t at = callerTail(1, &host);
    host[0] = 'x';
    ASSERT_EQ(client->getHwInfo(9, 0, 0, at), 0u);
    EXPECT_EQ(host[0], 0);
}

} // namespace

namespace {

TEST_F(Fenrow2kBoardInfo, AUtilityPortThatStaysBusyTimesOutAndTheOpenStillSucceeds)
{
    boot(kNewerWithModule + "fault.portbusy = 1\n");
    open();
    uint32_t pair[2] = {7, 7};
    // The open could not read the descriptor, so the module's type is reported as 0 although a
    // module is fitted.
    ASSERT_EQ(client->getHwInfo(3, 0x100, 0, 0, pair), 0u);
    EXPECT_EQ(pair[0], 0u);
    // The timeout's ERROR line is expected even with the trace mask at 0.
    setTraceMask(0);
    readTrace();
    uint8_t *host = nullptr;
    const uint32_t at = callerTail(2, &host);
    const int64_t before = inst->clock().nowNs();
    EXPECT_EQ(client->eepromBlock(0, 1, 0, at, 2), 109u);
    // The wait on the port must end well before the two seconds allowed for a busy EEPROM, since
    // one transfer can need the port several times.
    EXPECT_LT(inst->clock().nowNs() - before, 300000000);
    const std::string t = readTrace();
    EXPECT_NE(t.find("FENRW2K: ZuvWriteUtilAndWait: ERROR...timeout occurred\n"), std::string::npos) << t;
    // Once the port answers again, the module's descriptor reads back.
    board->switches().portBusyStuck = false;
    // The same call on the same open now works, so an earlier timeout must not leave the port
    // marked as failed.
    EXPECT_EQ(client->eepromBlock(0, 1, 0, at, 2), 0u);
    EXPECT_EQ(host[0], 0xC0);
}

} // namespace
