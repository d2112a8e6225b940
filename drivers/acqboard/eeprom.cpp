// fenrow2k: the board's base EEPROM (reads, page writes, protection), the
// expansion module's EEPROM behind the utility port, the board record and
// the expansion descriptor.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fenrow2k.h"

namespace fenrow2k {

namespace {

// The base EEPROM's read: control 5, command 3; control 7, the address; then
// per word control 7 (3 for the last), data 0 and the word read back. Every
// data access waits for DacStatus bit 3.
bool readBaseEeprom(BoardRecord *b, uint16_t address, uint8_t *buffer, uint16_t count)
{
    writeCalEepromControl(b, 5);
    // Here and below the call stands to the left of "&& ok", so a failed step is remembered but
    // the rest of the sequence still runs through to its closing control value.
    bool ok = writeCalEeprom(b, 3) != 0;
    writeCalEepromControl(b, 7);
    ok = writeCalEeprom(b, address) && ok;
    // Rounds up to whole words: a count of 5 takes three words, and the high byte of the third is
    // dropped.
    const uint32_t words = (count + 1u) / 2;
    for (uint32_t i = 0; i < words; ++i) {
        writeCalEepromControl(b, i + 1 == words ? 3 : 7);
        ok = writeCalEeprom(b, 0) && ok;
        uint32_t waited = 0;
        const uint16_t word = readCalEeprom(b, &waited);
        // A wait result of 0 counts as a failed read. The word is still stored, so the buffer
        // holds valid data only when the function returns true.
        ok = waited && ok;
        buffer[2 * i] = static_cast<uint8_t>(word);
        if (2 * i + 1 < count)   // an odd count ends inside the last word
            buffer[2 * i + 1] = static_cast<uint8_t>(word >> 8);
    }
    return ok;
}

// Writes are split at multiples of this size, since a page write in a serial EEPROM does not carry
// over into the next page.
constexpr uint32_t kPageBytes = 32;
constexpr int64_t kPageWriteTicks = 2 * 10000000;   // 2 s in 100-ns units
// The page write's ready poll: a real chip needs some milliseconds, so the
// poll steps in larger stalls than the register waits.
constexpr uint32_t kPageWritePollUs = 1000;

// ---- the expansion EEPROM: bits through the utility port ----
constexpr uint16_t kSelect = 0x80, kClock = 0x40, kDataIn = 0x20;
constexpr int64_t kUtilityWaitTicks = 200 * 10000;       // 200 ms
constexpr int64_t kModuleReadyTicks = 20 * 10000;        // our bound on a written byte's ready wait

// Sends one pattern to the utility port and waits until it has been taken. After a failure the
// caller's read value is 0.
bool port(BoardRecord *b, uint16_t v, uint16_t *read = nullptr)
{
    uint16_t r = 0;
    const bool ok = ZuvWriteUtilAndWait(b, v, 0xFFFF, &r) != 0;
    if (read)
        *read = r;
    return ok;
}

// Sets the data line while the clock is low, then repeats it with the clock high, so the data is
// steady when the clock rises.
bool sendBit(BoardRecord *b, bool one)
{
    return port(b, one ? kSelect | kDataIn : kSelect) && port(b, one ? kSelect | kClock | kDataIn : kSelect | kClock);
}

// The highest bit goes first: 0b110 with three bits is sent as 1, 1, 0. The first failed bit ends
// the transfer.
bool sendBits(BoardRecord *b, uint32_t value, int bits)
{
    for (int i = bits - 1; i >= 0; --i)
        if (!sendBit(b, (value >> i) & 1))
            return false;
    return true;
}

// The bit is taken from the port value that comes back with the clock high. On reading, 0x80 is
// the chip's data output; on writing, the same bit is the select line.
bool readBit(BoardRecord *b, bool *one)
{
    uint16_t r = 0;
    if (!port(b, kSelect) || !port(b, kSelect | kClock, &r))
        return false;
    *one = (r & 0x80) != 0;
    return true;
}

// Starts with select low so that the chip sees a new command, then sends the read command and a
// nine-bit address. Addresses wrap at 512, and the output byte stays untouched unless all eight
// bits arrive.
bool readModuleByte(BoardRecord *b, uint32_t address, uint8_t *byte)
{
    if (!port(b, 0) || !sendBits(b, 0b110, 3) || !sendBits(b, address & 0x1FF, 9))
        return false;
    // The chip puts out one leading bit before the data. Without this read each byte would come
    // out shifted by one place.
    bool dummy = false;
    if (!readBit(b, &dummy))
        return false;
    uint8_t v = 0;
    for (int i = 0; i < 8; ++i) {
        bool one = false;
        if (!readBit(b, &one))
            return false;
        v = static_cast<uint8_t>(v << 1 | (one ? 1 : 0));
    }
    *byte = v;
    return port(b, 0);
}

bool writeModuleBytes(BoardRecord *b, uint32_t address, const uint8_t *bytes, uint32_t count)
{
    // Write enable: command 100 with the top two address bits set. If it cannot be sent, no byte
    // is attempted.
    if (!port(b, 0) || !sendBits(b, 0b100, 3) || !sendBits(b, 0x180, 9))
        return false;
    bool ok = true;
    for (uint32_t i = 0; i < count && ok; ++i) {
        // Each byte is a command of its own with its own address. Select drops at the end, which
        // starts the chip's internal write, and the ready poll below raises it again.
        ok = port(b, 0) && port(b, 0) && sendBits(b, 0b101, 3) && sendBits(b, (address + i) & 0x1FF, 9) &&
             sendBits(b, bytes[i], 8) && port(b, 0);
        // Ready (data-out 1) once the byte is written; bounded by our own limit.
        const int64_t start = elapsedTicks(0);
        for (bool ready = false; ok && !ready;) {
            ok = readBit(b, &ready);
            if (ok && !ready && elapsedTicks(start) > kModuleReadyTicks) {
                traceWrite(b->driver, 0, "WriteEepromDataBlock: ERROR...timeout waiting for the written byte\n");
                ok = false;
            }
        }
    }
    // Write disable, whatever happened before.
    const bool disabled = port(b, 0) && port(b, 0) && sendBits(b, 0b100, 3) && sendBits(b, 0, 9) && port(b, 0);
    return ok && disabled;
}

// The descriptor's serial text (at most eight bytes from +9), terminated.
void descriptorSerial(const uint8_t *d, char text[9])
{
    // Takes all eight bytes and adds the zero itself, since bytes read from an EEPROM need not
    // contain one.
    std::memcpy(text, d + 9, 8);
    text[8] = 0;
}

// Type in the high byte, subtype in the low one: type 43 with subtype 2 gives 0x2b02.
uint16_t versionId(const uint8_t *d)
{
    return static_cast<uint16_t>(d[5] | d[6] << 8);
}

// Types that get a board record in the base EEPROM; for others EepromSetBoardInfo reports success
// and writes nothing.
bool setBoardInfoType(uint32_t type)
{
    return (type >= 17 && type <= 23) || (type >= 34 && type <= 37) || (type >= 40 && type <= 44) ||
           (type >= 46 && type <= 49);
}

} // namespace

// ---- base EEPROM ------------------------------------------------------------------------

uint32_t WriteBaseCalEeprom(BoardRecord *b, uint16_t address, const uint8_t *buffer, uint16_t count)
{
    // The base EEPROM is written in 16-bit words. With address and count even, every piece below
    // is even too, so taking two bytes at a time never runs past the buffer.
    if (address % 2 || count % 2) {
        traceWrite(b->driver, 0, "WriteBaseCalEeprom: ERROR...cannot transfer on byte boundaries\n");
        return 0;
    }
    uint32_t at = address, done = 0;
    while (done < count) {
        // The first piece runs to the next page boundary: 48 bytes from address 24 go out as 8, 32
        // and 8.
        const uint32_t piece = std::min<uint32_t>(kPageBytes - at % kPageBytes, count - done);
        // Command 6 goes out by itself before each page's command 2 and address, and command 4
        // follows once the page is finished.
        writeCalEepromControl(b, 1);
        bool ok = writeCalEeprom(b, 6) != 0;
        writeCalEepromControl(b, 5);
        ok = writeCalEeprom(b, 2) && ok;
        writeCalEepromControl(b, 7);
        ok = writeCalEeprom(b, static_cast<uint16_t>(at)) && ok;
        for (uint32_t i = 0; i < piece; i += 2) {
            writeCalEepromControl(b, i + 2 >= piece ? 3 : 7);
            ok = writeCalEeprom(b, static_cast<uint16_t>(buffer[done + i] | buffer[done + i + 1] << 8)) && ok;
        }
        const int64_t start = elapsedTicks(0);
        // Repeats the status request until the low bit, set while the page is being written, is
        // clear. The status is looked at before the time, so a page that finishes late is still
        // accepted.
        for (;;) {
            writeCalEepromControl(b, 3);
            ok = writeCalEeprom(b, 0x0500) && ok;
            uint32_t waited = 0;
            const uint16_t status = readCalEeprom(b, &waited);
            ok = waited && ok;
            if (!(status & 1))
                break;
            if (elapsedTicks(start) > kPageWriteTicks) {
                traceWrite(b->driver, 0, "WriteBaseCalEeprom: ERROR...timed out waiting for eeprom to become ready\n");
                return 0;
            }
            stallExecution(kPageWritePollUs);
        }
        writeCalEepromControl(b, 1);
        ok = writeCalEeprom(b, 4) && ok;
        writeCalEepromControl(b, 0);
        // Pages written before the failure keep their new contents, so a result of 0 can mean a
        // partly written block.
        if (!ok)
            return 0;
        at += piece;
        done += piece;
    }
    return 1;
}

// Returns no result; writeBoardInfo learns whether the change worked from the write and the
// read-back that follow.
void writeEepromProtection(BoardRecord *b, uint16_t word)
{
    writeCalEepromControl(b, 3);
    writeCalEeprom(b, word);
}

// ---- expansion EEPROM -------------------------------------------------------------------

uint32_t ZuvWriteUtilAndWait(BoardRecord *b, uint16_t v, uint16_t mask, uint16_t *result)
{
    // Bit 0x100 goes with every value written, and bit 0x8000 reads as set while the port is still
    // busy. The result is stored only on success, cut down to the mask.
    DaqioWriteWord(b, kUtilityPort, static_cast<uint16_t>(v | 0x100));
    const int64_t start = elapsedTicks(0);
    for (;;) {
        const uint16_t read = DaqioReadWord(b, kUtilityPort);
        if (!(read & 0x8000)) {
            if (result)
                *result = read & mask;
            return 1;
        }
        if (elapsedTicks(start) > kUtilityWaitTicks) {
            traceWrite(b->driver, 0, "ZuvWriteUtilAndWait: ERROR...timeout occurred\n");
            return 0;
        }
        stallExecution(kPollQuantumUs);
    }
}

// Goes by board type first, so the port is not touched on boards outside the list. On the others
// bit 0x4000 must read 0; a port timeout counts as no module.
bool expansionEepromAvailable(BoardRecord *b)
{
    const uint32_t type = b->deviceType, subtype = b->deviceSubtype;
    const bool kind = (type >= 40 && type <= 42) || (type == 44 && subtype != 3) ||
                      (type == 47 && (subtype == 4 || subtype == 5));
    if (!kind)
        return false;
    uint16_t noModule = 0;
    return ZuvWriteUtilAndWait(b, 0, 0x4000, &noModule) && noModule == 0;
}

// ---- data blocks -------------------------------------------------------------------------

uint32_t ReadEepromDataBlock(BoardRecord *b, uint32_t descriptor, uint32_t bank, uint16_t address, uint8_t *buffer,
                             uint16_t count)
{
    traceWrite(b->driver, 0, "ReadEepromDataBlock: Entry...bDescriptor=%u, nBank=%u, wAddr=%u, wByteCount=%u\n",
               descriptor, bank, address, count);
    // An empty read is a failure, while WriteEepromDataBlock treats an empty write as success.
    // Base bank and descriptor do not go together.
    if (count == 0 || !buffer || (bank == 0 && descriptor))
        return 0;
    bool ok = true;
    if (bank == 0) {
        ok = readBaseEeprom(b, address, buffer, count);
    } else {
        // Module bytes are read one command at a time, and the first failure leaves the rest of
        // the buffer as it was.
        for (uint32_t i = 0; i < count && ok; ++i)
            ok = readModuleByte(b, address + i, &buffer[i]);
    }
    traceHexDump(b->driver, "ReadEepromDataBlock: Info...pBuffer=\n", address, buffer, count);
    return ok ? 1 : 0;
}

uint32_t WriteEepromDataBlock(BoardRecord *b, uint32_t descriptor, uint32_t bank, uint16_t address,
                              const uint8_t *buffer, uint16_t count)
{
    traceWrite(b->driver, 0, "WriteEepromDataBlock: Entry...bDescriptor=%u, nBank=%u, wAddr=%u, wByteCount=%u\n",
               descriptor, bank, address, count);
    if (count == 0 || !buffer)
        return 1;
    traceHexDump(b->driver, "WriteEepromDataBlock: Info...pBuffer=\n", address, buffer, count);
    if (bank != 0)
        return writeModuleBytes(b, address, buffer, count) ? 1 : 0;
    if (descriptor)
        return 1;   // nothing: the descriptor lives in an expansion EEPROM
    return WriteBaseCalEeprom(b, address, buffer, count);
}

// ---- the board record ------------------------------------------------------------------

uint32_t readBoardInfo(BoardRecord *b, BoardInfo *record)
{
    uint8_t bytes[sizeof(BoardInfo)] = {};
    const uint32_t read = ReadEepromDataBlock(b, 0, 0, kBoardInfoAddress, bytes, sizeof bytes);
    std::memcpy(record, bytes, sizeof bytes);
    traceWrite(b->driver, 0, "readBoardInfo: Info...password=%u, serial=%u, version=%u, type=%u,%u, checksum=0x%02x\n",
               record->validity, record->serial, record->version, record->type, record->subtype, record->checksum);
    // The stored checksum is part of this sum, so an intact record adds up to 0 in eight bits.
    uint8_t sum = 0;
    for (uint8_t v : bytes)
        sum = static_cast<uint8_t>(sum + v);
    bool ok = read != 0;
    if (sum != 0) {
        traceWrite(b->driver, 0, "readBoardInfo: ERROR...bad checksum\n");
        ok = false;
    }
    if (record->validity != kBoardInfoValidity) {
        traceWrite(b->driver, 0, "readBoardInfo: ERROR...bad password\n");
        ok = false;
    }
    // The record is filled in even when it is bad, for the trace; the serial of all ones marks it
    // as unusable.
    if (!ok)
        record->serial = 0xFFFFFFFF;
    return ok ? 1 : 0;
}

uint32_t writeBoardInfo(BoardRecord *b, BoardInfo *record)
{
    std::memset(record->zero, 0, sizeof record->zero);
    uint8_t bytes[sizeof(BoardInfo)];
    std::memcpy(bytes, record, sizeof bytes);
    // The checksum is the negative of the first 31 bytes' sum: a sum of 0x35 gives 0xCB, and
    // together they make 0x100, which is 0 in a byte.
    uint8_t sum = 0;
    for (uint32_t i = 0; i < 31; ++i)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    record->checksum = bytes[31] = static_cast<uint8_t>(-sum);
    traceWrite(b->driver, 0, "writeBoardInfo: Info...password=%u, serial=%u, version=%u, type=%u,%u, checksum=0x%02x\n",
               record->validity, record->serial, record->version, record->type, record->subtype, record->checksum);
    writeEepromProtection(b, kProtectNone);
    const uint32_t written = WriteEepromDataBlock(b, 0, 0, kBoardInfoAddress, bytes, sizeof bytes);
    // Protection comes back before the result is tested, so a failed write does not leave the
    // EEPROM open.
    writeEepromProtection(b, kProtectAll);
    if (!written)
        return 0;
    // Reads into a second record so that the caller's stays as written. Success means the stored
    // block passes the checksum and validity tests.
    BoardInfo back;
    return readBoardInfo(b, &back);
}

uint32_t EepromSetBoardInfo(BoardRecord *b, uint32_t bank, uint32_t type, uint32_t subtype, uint32_t serial)
{
    traceWrite(b->driver, 0, "EepromSetBoardInfo: Info...nBank=%u, DevType=%u,%u, SerNum=%u\n", bank, type, subtype,
               serial);
    // eepromAccess calls this and EepromSetDescriptorInfo for the same request, and each passes
    // over what is not its own: type 31 in bank 1 gets a descriptor, type 17 in bank 0 a board
    // record.
    if (bank != 0 || !setBoardInfoType(type))
        return 1;
    // The fields not set here, the zero bytes and the checksum, are filled in by writeBoardInfo.
    BoardInfo record;
    record.validity = kBoardInfoValidity;
    record.serial = serial;
    record.type = type;
    record.subtype = subtype;
    record.version = 1;
    return writeBoardInfo(b, &record);
}

// ---- the expansion descriptor ----------------------------------------------------------

void buildExpansionDescriptor(uint8_t *d, uint32_t type, uint32_t subtype, uint32_t serial)
{
    // A serial of 0 leaves the text already at +9 in place, apart from the closing zero at +16.
    d[0] = 0xC0;
    d[1] = 0x22;
    d[2] = 0x06;
    d[3] = 0x70;
    d[4] = 0x04;
    d[5] = static_cast<uint8_t>(subtype);
    d[6] = static_cast<uint8_t>(type);
    d[7] = 1;
    d[8] = 0x09;
    if (serial) {
        // Bounded: the text and its zero stay inside +9 .. +16.
        char text[16];
        // Serial 42 becomes "000042"; 1234567 uses all seven places.
        std::snprintf(text, sizeof text, "%06u", serial);
        std::memset(d + 9, 0, 8);
        std::memcpy(d + 9, text, std::min<size_t>(std::strlen(text), 7));
    }
    d[16] = 0;
}

uint32_t EepromSetDescriptorInfo(BoardRecord *b, uint32_t bank, uint32_t type, uint32_t subtype, uint32_t serial)
{
    traceWrite(b->driver, 0, "EepromSetDescriptorInfo: Info...nBank=%u, DevType=%u, DevSubType=%u, SerNum=%u\n", bank,
               type, subtype, serial);
    const bool acts = bank == 0 ? (type == 43 || type == 44 || type == 47 || type == 48 || type == 49)
                                : (type == 31 || type == 32);
    if (!acts)
        return 1;
    uint8_t d[kExpansionDescriptorBytes] = {};
    char text[9];
    // The stored descriptor is read first so that a serial of 0 can keep its old text. For bank 0
    // the block starts as zeros and is built for the trace alone.
    if (bank != 0 && !ReadEepromDataBlock(b, 1, bank, 0, d, sizeof d))
        return 0;
    descriptorSerial(d, text);
    traceWrite(b->driver, 0, "EepromSetDescriptorInfo: Info...current, version_id=%04x, serial=%s\n", versionId(d), text);
    buildExpansionDescriptor(d, type, subtype, serial);
    descriptorSerial(d, text);
    traceWrite(b->driver, 0, "EepromSetDescriptorInfo: Info...new, version_id=%04x, serial=%s\n", versionId(d), text);
    if (bank != 0) {
        if (!WriteEepromDataBlock(b, 1, bank, 0, d, sizeof d))
            return 0;
        // Cleared so that the values traced as verified come from the EEPROM and not from the
        // block just sent.
        std::memset(d, 0, sizeof d);
        if (!ReadEepromDataBlock(b, 1, bank, 0, d, sizeof d))
            return 0;
    }
    descriptorSerial(d, text);
    traceWrite(b->driver, 0, "EepromSetDescriptorInfo: Info...verify, version_id=%04x, serial=%s\n", versionId(d), text);
    return 1;
}

// Bank 0 is answered from the board record in memory. Other banks give 0 for both values if there
// is no module or its descriptor cannot be read.
void EepromGetChanType(BoardRecord *b, uint32_t bank, uint32_t *type, uint32_t *subtype)
{
    if (bank == 0) {
        *type = b->deviceType;
        *subtype = b->deviceSubtype;
        return;
    }
    *type = *subtype = 0;
    if (!expansionEepromAvailable(b))
        return;
    uint8_t d[kExpansionDescriptorBytes] = {};
    if (!ReadEepromDataBlock(b, 1, bank, 0, d, sizeof d))
        return;
    char text[9];
    descriptorSerial(d, text);
    traceWrite(b->driver, 0, "EepromGetChanType: Info...version_id=%04x, serial=%s\n", versionId(d), text);
    *type = d[6];
    *subtype = d[5];
}

// ---- IOCTL_ACQ_EEPROM ------------------------------------------------------------------

void eepromAccess(OpenContext *c, Request *rq, IoctlParams &p)
{
    // Runs under the calibration mutex, taken by ioctlDispatch, which has also set the error code
    // to 0; paths that set none therefore report success.
    BoardRecord *b = &c->board;
    const uint32_t kind = p.u32(8), operation = p.u32(4), bank = p.u32(12);
    const uint16_t address = p.u16(16), count = p.u16(20);
    const uint32_t buffer = p.u32(24);
    if (kind == 4) {
        if (operation > 1) {
            p.setErrorCode(128);
            return;
        }
        // A block without a buffer or bytes does nothing.
        if (!buffer || !count)
            return;
        // Driver memory for the block (and its read-back), never the stack.
        auto *data = static_cast<uint8_t *>(allocMemory(2u * count, kPoolTag, kNonPaged));
        if (!data) {
            p.setErrorCode(109);
            return;
        }
        // One allocation holds two halves, the data and the read-back. The count has 16 bits, so
        // twice its value cannot overflow.
        uint8_t *back = data + count;
        if (operation == 0) {
            // Tests the caller's buffer before the slow EEPROM read. The copy at the end can still
            // fail and is checked again.
            if (!statusOk(probeForWrite(rq, buffer, count)))
                p.setErrorCode(48);
            else if (!ReadEepromDataBlock(b, 0, bank, address, data, count))
                p.setErrorCode(109);
            else if (!statusOk(copyToCaller(rq, buffer, data, count)))
                p.setErrorCode(48);
        } else if (!statusOk(copyFromCaller(rq, data, buffer, count))) {
            p.setErrorCode(48);
        } else if (!WriteEepromDataBlock(b, 0, bank, address, data, count)) {
            p.setErrorCode(109);
        } else if (!ReadEepromDataBlock(b, 0, bank, address, back, count) || std::memcmp(back, data, count) != 0) {
            // A write that did not take (a protected byte) is not a success.
            p.setErrorCode(109);
        }
        // All outcomes of the chain above meet here, so the memory is freed once, with the size it
        // was allocated with.
        freeMemory(data, 2u * count, kNonPaged);
        return;
    }
    if (kind == 8 && operation == 2) {
        // The block is exactly three 32-bit words: type, subtype and serial.
        if (count != 12) {
            p.setErrorCode(17);
            return;
        }
        if (!buffer) {
            p.setErrorCode(53);
            return;
        }
        uint8_t words[12];
        if (!statusOk(copyFromCaller(rq, words, buffer, sizeof words))) {
            p.setErrorCode(48);
            return;
        }
        uint32_t v[3];
        std::memcpy(v, words, sizeof v);
        // The descriptor's text has room for seven digits.
        if (bank != 0 && v[2] >= 10000000u) {
            p.setErrorCode(17);
            return;
        }
        // The descriptor goes first, and if it fails the board record is left alone.
        if (!EepromSetDescriptorInfo(b, bank, v[0], v[1], v[2]) || !EepromSetBoardInfo(b, bank, v[0], v[1], v[2]))
            p.setErrorCode(109);
        return;
    }
    // Reached by any other pairing of kind and operation.
    p.setErrorCode(128);
}

} // namespace fenrow2k
