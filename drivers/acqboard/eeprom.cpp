// fenrow2k: the read side of the board's base EEPROM and the board record.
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
    bool ok = writeCalEeprom(b, 3) != 0;
    writeCalEepromControl(b, 7);
    ok = writeCalEeprom(b, address) && ok;
    const uint32_t words = (count + 1u) / 2;
    for (uint32_t i = 0; i < words; ++i) {
        writeCalEepromControl(b, i + 1 == words ? 3 : 7);
        ok = writeCalEeprom(b, 0) && ok;
        uint32_t waited = 0;
        const uint16_t word = readCalEeprom(b, &waited);
        ok = waited && ok;
        buffer[2 * i] = static_cast<uint8_t>(word);
        if (2 * i + 1 < count)   // an odd count ends inside the last word
            buffer[2 * i + 1] = static_cast<uint8_t>(word >> 8);
    }
    return ok;
}

} // namespace

uint32_t ReadEepromDataBlock(BoardRecord *b, uint32_t descriptor, uint32_t bank, uint16_t address, uint8_t *buffer,
                             uint16_t count)
{
    traceWrite(b->driver, 0, "ReadEepromDataBlock: Entry...bDescriptor=%u, nBank=%u, wAddr=%u, wByteCount=%u\n",
               descriptor, bank, address, count);
    if (count == 0 || !buffer || bank != 0 || descriptor)
        return 0;
    const bool ok = readBaseEeprom(b, address, buffer, count);
    traceHexDump(b->driver, "ReadEepromDataBlock: Info...pBuffer=\n", address, buffer, count);
    return ok ? 1 : 0;
}

uint32_t readBoardInfo(BoardRecord *b, BoardInfo *record)
{
    uint8_t bytes[sizeof(BoardInfo)] = {};
    const uint32_t read = ReadEepromDataBlock(b, 0, 0, kBoardInfoAddress, bytes, sizeof bytes);
    std::memcpy(record, bytes, sizeof bytes);
    traceWrite(b->driver, 0, "readBoardInfo: Info...password=%u, serial=%u, version=%u, type=%u,%u, checksum=0x%02x\n",
               record->validity, record->serial, record->version, record->type, record->subtype, record->checksum);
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
    if (!ok)
        record->serial = 0xFFFFFFFF;
    return ok ? 1 : 0;
}

} // namespace fenrow2k
