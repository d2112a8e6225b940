// fenrow2k: the calibration table (defaults, read, verify, save), the
// reference DACs, and the requests that read and change the table and the
// board information: IOCTL_ACQ_CAL_CONFIGURE, IOCTL_ACQ_CAL_SET_CONSTANT and
// IOCTL_ACQ_GET_HW_INFO.
#include <cstdio>
#include <cstring>

#include "fenrow2k.h"

namespace fenrow2k {

namespace {

// Reads a little-endian value one byte at a time, so the table layout does not depend on the byte
// order of the host and `at` need not be aligned: bytes 34 12 give 0x1234. Nothing checks `at`;
// the caller must keep at + 1 inside the table.
uint16_t get16(const uint8_t *t, uint32_t at)
{
    return static_cast<uint16_t>(t[at] | t[at + 1] << 8);
}

void put16(uint8_t *t, uint32_t at, uint16_t v)
{
    t[at] = static_cast<uint8_t>(v);
    t[at + 1] = static_cast<uint8_t>(v >> 8);
}

uint32_t get32(const uint8_t *t, uint32_t at)
{
    // Both halves are widened before the shift. A uint16_t would otherwise be promoted to int, and
    // a high half of 0x8000 or more would be shifted into the sign bit.
    return uint32_t(get16(t, at)) | uint32_t(get16(t, at + 2)) << 16;
}

void put32(uint8_t *t, uint32_t at, uint32_t v)
{
    put16(t, at, static_cast<uint16_t>(v));
    put16(t, at + 2, static_cast<uint16_t>(v >> 16));
}

// Adds the bytes modulo 256. stampTable runs it over the bytes below the checksum to derive that
// checksum, and verifyCalConstants runs it over the whole table, where the result has to be 0.
uint8_t byteSum(const uint8_t *t, uint32_t n)
{
    uint8_t sum = 0;
    for (uint32_t i = 0; i < n; ++i)
        sum = static_cast<uint8_t>(sum + t[i]);
    return sum;
}

// The trigger-DAC pair of selector 0-3 (+4 of commands 10 and 11).
uint32_t trigDacPair(uint32_t selector)
{
    static const uint32_t pairs[4] = {cal::ThresholdFalling, cal::HysteresisFalling, cal::ThresholdRising,
                                      cal::HysteresisRising};
    // Offset 0 stands for "no such pair"; calConfigure turns it into error 16 instead of touching
    // the table.
    return selector < 4 ? pairs[selector] : 0;
}

// Stamps a table for saving: time, date and time of day (UTC, as the system
// keeps it), preamble, postamble and checksum.
void stampTable(uint8_t *t)
{
    const int64_t now = querySystemTime();
    TimeFields f;
    systemTimeToFields(now, &f);
    // Only the low 32 bits of the time are kept. They also serve as the mark by which
    // writeCalConstants tells the table it has just written from an older one.
    put32(t, cal::SaveTime, static_cast<uint32_t>(now));
    char date[11], time[9];
    // The remainders cap each number at its field width, so the date is exactly 10 characters and
    // the time 8, and both fit their buffers with the closing zero. 5 March 2024 gives 03/05/2024.
    std::snprintf(date, sizeof date, "%02u/%02u/%04u", unsigned(f.month) % 100, unsigned(f.day) % 100,
                  unsigned(f.year) % 10000);
    std::snprintf(time, sizeof time, "%02u:%02u:%02u", unsigned(f.hour) % 100, unsigned(f.minute) % 100,
                  unsigned(f.second) % 100);
    std::memcpy(t + cal::SaveDate, date, sizeof date);
    std::memcpy(t + cal::SaveTimeText, time, sizeof time);
    put32(t, cal::Preamble, cal::kPreamble);
    put32(t, cal::Postamble, cal::kPostamble);
    // This has to be the last step, since the sum covers the stamps and the preamble written
    // above. If the bytes below the checksum add up to 0x30, it becomes 0xD0, and together they
    // give 0x100, which is 0 in eight bits.
    t[cal::Checksum] = static_cast<uint8_t>(-byteSum(t, cal::Checksum));
}

// A {u16 offset, u16 gain} pair of the table to +20 and +16, or from them.
void transferPair(IoctlParams &p, uint8_t *pair, bool get)
{
    if (get) {
        // The order is reversed between the two sides: the offset comes first in the table but
        // goes to the higher position, +20, while the gain goes to +16.
        p.setU32(20, get16(pair, 0));
        p.setU32(16, get16(pair, 2));
    } else {
        // Only the low 16 bits of each parameter are stored, without a range check: 0x10800 ends
        // up as 0x0800.
        put16(pair, 0, static_cast<uint16_t>(p.u32(20)));
        put16(pair, 2, static_cast<uint16_t>(p.u32(16)));
    }
}

void traceSetReference(OpenContext *c)
{
    traceWrite(c->board.driver, 0, "calConfigure -- CoSetRefDacConstants -- Pos=%x, Neg=%x\r\n",
               c->calTable[cal::PositiveReference], c->calTable[cal::NegativeReference]);
}

} // namespace

// Puts defaults into the working copy in memory only. The EEPROM and the DACs stay as they are, so
// a caller that wants the default references in effect must call activateReferenceDacs afterwards.
// No checksum is computed here; stampTable does that on the copy being saved.
void initCalConstants(OpenContext *c)
{
    uint8_t *t = c->calTable;
    // Each step of 4 covers one offset and gain pair. The loop relies on the range from
    // SingleEnded up to ThresholdRising holding nothing but such pairs; a field of another kind
    // placed there would be overwritten.
    for (uint32_t at = cal::SingleEnded; at < cal::ThresholdRising; at += 4) {
        put16(t, at, 0x800);
        put16(t, at + 2, 0xC00);
    }
    for (uint32_t at : {cal::ThresholdRising, cal::ThresholdFalling, cal::HysteresisRising, cal::HysteresisFalling}) {
        put16(t, at, 0x000);
        put16(t, at + 2, 0xFFF);
    }
    t[cal::PositiveReference] = 0x80;
    t[cal::NegativeReference] = 0x80;
}

// Returns 1 for a usable table, and also when the context has no table in use, so callers need no
// separate case for that. The table is passed in because writeCalConstants checks its read-back
// buffer and not the working copy.
uint32_t verifyCalConstants(OpenContext *c, const uint8_t *table)
{
    if (!c->calTableInUse)
        return 1;
    DriverState *d = c->board.driver;
    // The sum alone is not enough: a block of zeros also adds up to 0. The preamble and postamble
    // comparisons below catch blocks of that kind.
    if (byteSum(table, kCalTableBytes) != 0) {
        traceWrite(d, 0, "verifyCalConstants: ERROR...bad checksum\n");
        return 0;
    }
    if (get32(table, cal::Preamble) != cal::kPreamble) {
        traceWrite(d, 0, "verifyCalConstants: ERROR...bad preamble\n");
        return 0;
    }
    if (get32(table, cal::Postamble) != cal::kPostamble) {
        traceWrite(d, 0, "verifyCalConstants: ERROR...bad postamble\n");
        return 0;
    }
    return 1;
}

// Loads the user table (nonzero `user`) or the factory table straight into the working copy, so
// the previous constants are lost even when the read fails. Returns 0 on failure.
uint32_t readCalConstants(OpenContext *c, uint32_t user)
{
    if (!c->calTableInUse)
        return 1;
    DriverState *d = c->board.driver;
    traceWrite(d, 0, user ? "readCalConstants -- User Table\r\n" : "readCalConstants -- Factory Table\r\n");
    traceWrite(d, 0, "readCalConstants -- Send the read command to the eeprom\r\n");
    const uint32_t read = ReadEepromDataBlock(&c->board, 0, 0, user ? kUserTableAddress : kFactoryTableAddress,
                                              c->calTable, kCalTableBytes);
    traceWrite(d, 0, "readCalConstants -- Verify the cal constants\r\n");
    // A failed transfer and a corrupt table are handled alike. Defaults replace whatever the read
    // left behind, so that later conversions never work from a half-filled table.
    if (!read || !verifyCalConstants(c, c->calTable)) {
        traceWrite(d, 0, "readCalConstants -- bad cal table -- corrupt\r\n");
        initCalConstants(c);
        return 0;
    }
    traceWrite(d, 0, "readCalConstants -- Cal table successfully read \r\n");
    return 1;
}

// Saves a stamped copy of the working table and reads it back before reporting success. On any
// failure the working copy keeps its contents, including its old stamps, and 0 is returned.
uint32_t writeCalConstants(OpenContext *c, uint32_t user)
{
    if (!c->calTableInUse)
        return 1;
    DriverState *d = c->board.driver;
    BoardRecord *b = &c->board;
    // The stamped table and the read-back live apart from the working copy,
    // which takes the stamped table only once it has been read back equal.
    auto *stamped = static_cast<uint8_t *>(allocMemory(2 * kCalTableBytes, kPoolTag, kNonPaged));
    if (!stamped)
        return 0;
    // One allocation holds both tables, the stamped one first and the read-back right behind it,
    // so the single free at the end covers both.
    uint8_t *back = stamped + kCalTableBytes;
    std::memcpy(stamped, c->calTable, kCalTableBytes);
    stampTable(stamped);
    const uint16_t address = static_cast<uint16_t>(user ? kUserTableAddress : kFactoryTableAddress);
    uint32_t ok = 0;
    // Write protection is opened only around the transfer: the user table is written with the
    // upper half still protected, the factory table with none. It is closed again before the
    // result is looked at, so a failed write also leaves the EEPROM protected.
    writeEepromProtection(b, user ? kProtectUpperHalf : kProtectNone);
    const uint32_t written = WriteEepromDataBlock(b, 0, 0, address, stamped, kCalTableBytes);
    writeEepromProtection(b, kProtectAll);
    if (!written) {
        traceWrite(d, 0, "writeCalConstants -- 32 byte write FAILED...\r\n");
    } else if (!ReadEepromDataBlock(b, 0, 0, address, back, kCalTableBytes)) {
        traceWrite(d, 0, "writeCalConstants -- Could not read back calibration table\r\n");
    } else if (!verifyCalConstants(c, back)) {
        // Comparing save times catches a write that had no effect: the older table still in the
        // EEPROM would pass the checksum and both marks, but carry a different stamp.
        traceWrite(d, 0, "writeCalConstants -- Could not verify calibration table\r\n");
    } else if (get32(back, cal::SaveTime) != get32(stamped, cal::SaveTime)) {
        traceWrite(d, 0, "writeCalConstants -- Could not write calibration table\r\n");
    } else {
        std::memcpy(c->calTable, back, kCalTableBytes);
        ok = 1;
    }
    freeMemory(stamped, 2 * kCalTableBytes, kNonPaged);
    return ok;
}

void activateReferenceDacs(OpenContext *c)
{
    if (!c->calTableInUse)
        return;
    const uint8_t pos = c->calTable[cal::PositiveReference], neg = c->calTable[cal::NegativeReference];
    traceWrite(c->board.driver, 0, "activateReferenceDacs -- write pos = %x and neg ref = %x \r\n", pos, neg);
    writePosRefDac(&c->board, pos);
    writeNegRefDac(&c->board, neg);
}

void calConfigure(OpenContext *c, IoctlParams &p)
{
    DriverState *d = c->board.driver;
    uint8_t *t = c->calTable;
    traceWrite(d, 0, "calConfigure -- configure calibration \r\n");
    const uint32_t command = p.u32(32), selector = p.u32(4);
    switch (command) {
    case 0:
    case 1: {
        traceWrite(d, 0, "calConfigure --CoGetConstants or CoSetConstants \r\n");
        if (!c->calTableInUse)
            return;
        const uint32_t table = p.u32(12), gain = p.u32(8);
        // Tables 0 and 1 are differential, 2 and 3 single-ended, and the lowest bit picks the
        // polarity. Table 3 is thus single-ended with polarity 1. Differential inputs have
        // selectors 0-7, single-ended ones 0-15.
        const bool differential = table < 2;
        if (table > 3) {
            p.setErrorCode(124);
        } else if (selector > 15 || (differential && selector > 7)) {
            p.setErrorCode(16);
        } else if (gain > 6) {
            p.setErrorCode(20);
        } else {
            transferPair(p, t + cal::entry(differential, selector, gain, table & 1), command == 0);
        }
        return;
    }
    case 3: {
        traceWrite(d, 0, "calConfigure -- CoSelectTable \r\n");
        const uint32_t which = p.u32(24);
        if (which == 0 || which == 1) {
            if (!readCalConstants(c, which)) {
                p.setErrorCode(47);
                return;
            }
        } else if (which == 2) {
            initCalConstants(c);
        } else {
            p.setErrorCode(125);
            return;
        }
        // A newly selected table takes effect on the reference outputs only here, after a
        // successful read or a reset to defaults.
        activateReferenceDacs(c);
        return;
    }
    case 7: {
        traceWrite(d, 0, "calConfigure -- CoSaveTable \r\n");
        const uint32_t which = p.u32(24);
        if (which == 1) {
            if (!writeCalConstants(c, 1))
                p.setErrorCode(120);
            return;
        }
        // Saving the factory table also rewrites the board information, so it needs the validity
        // value at +40 as a key; without it the request ends with error 125 and nothing is
        // written.
        if (which != 0 || p.u32(40) != kBoardInfoValidity) {
            p.setErrorCode(125);
            return;
        }
        BoardInfo record;
        record.validity = kBoardInfoValidity;
        record.serial = p.u32(4);
        // A zero type at +28 means "keep the present board": type and subtype then both come from
        // the board record, and the subtype at +12 is ignored.
        record.type = p.u32(28) ? p.u32(28) : c->board.deviceType;
        record.subtype = p.u32(28) ? p.u32(12) : c->board.deviceSubtype;
        record.version = 1;
        EepromSetDescriptorInfo(&c->board, 0, record.type, record.subtype, record.serial);
        // The order matters on failure: if the board information cannot be written, the factory
        // table is not attempted.
        if (!writeBoardInfo(&c->board, &record) || !writeCalConstants(c, 0))
            p.setErrorCode(120);
        return;
    }
    case 8:
        traceWrite(d, 0, "calConfigure -- CoGetRefDacConstants \r\n");
        if (!c->calTableInUse)
            return;
        if (selector == 0)
            p.setU32(20, t[cal::PositiveReference]);
        else if (selector == 1)
            p.setU32(20, t[cal::NegativeReference]);
        else
            p.setErrorCode(16);
        return;
    case 9:
        if (!c->calTableInUse) {
            traceSetReference(c);
            return;
        }
        if (selector == 0) {
            // The table is changed first and the DAC is loaded from it, so both hold the same low
            // byte of +20. The change lasts in memory only until command 7 saves it.
            t[cal::PositiveReference] = static_cast<uint8_t>(p.u32(20));
            writePosRefDac(&c->board, t[cal::PositiveReference]);
        } else if (selector == 1) {
            t[cal::NegativeReference] = static_cast<uint8_t>(p.u32(20));
            writeNegRefDac(&c->board, t[cal::NegativeReference]);
        } else {
            p.setErrorCode(16);
        }
        traceSetReference(c);
        return;
    case 10:
    case 11: {
        if (command == 10)
            traceWrite(d, 0, "calConfigure -- CoGetTrigDacConstants \r\n");
        if (!c->calTableInUse)
            return;
        const uint32_t at = trigDacPair(selector);
        if (!at) {
            p.setErrorCode(16);
        } else {
            transferPair(p, t + at, command == 10);
        }
        return;
    }
    default:
        traceWrite(d, 0, "calConfigure -- Invalid Cal Configuration Command \r\n");
        p.setErrorCode(114);
    }
}

// Changes one constant per request: kind 0 an offset, 1 a gain, 2 the negative and 3 the positive
// reference. Other kinds are ignored without an error.
void calSetConstant(OpenContext *c, IoctlParams &p)
{
    if (!c->calTableInUse)
        return;
    const uint32_t kind = p.u32(4);
    const uint16_t value = p.u16(16);
    uint8_t *t = c->calTable;
    if (kind == 0 || kind == 1) {
        const uint16_t channel = p.u16(10), polarity = p.u16(14);
        const bool differential = p.u16(12) != 0;
        uint32_t position = channel, gain = p.u8(8) & 0x1Fu;
        if (channel >= 16) {
            // An expansion channel: its module's position and a coarser gain.
            position = (channel >> 4) - 1u;
            gain >>= 2;
        }
        if (position > (differential ? 7u : 15u)) {
            p.setErrorCode(16);
        } else if (gain > 6) {
            p.setErrorCode(20);
        } else if (polarity > 1) {
            p.setErrorCode(124);
        } else {
            // The gain is the second half of the pair, hence the 2 added for kind 1.
            put16(t, cal::entry(differential, position, gain, polarity) + (kind == 1 ? 2 : 0), value);
        }
        return;
    }
    if (kind == 2) {
        t[cal::NegativeReference] = static_cast<uint8_t>(value);
        writeNegRefDac(&c->board, t[cal::NegativeReference]);
    } else if (kind == 3) {
        t[cal::PositiveReference] = static_cast<uint8_t>(value);
        writePosRefDac(&c->board, t[cal::PositiveReference]);
    }
}

void adcGetHWInfo(OpenContext *c, Request *rq, IoctlParams &p)
{
    DriverState *d = c->board.driver;
    const uint32_t chan = p.u32(4), option = p.u32(8), usrPtr = p.u32(12), item = p.u32(16);
    traceWrite(d, TRACE_DETAIL, "adcGetHWInfo: Param...adcHWInfo=0x%08x\n",
               static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&p)));
    traceWrite(d, TRACE_DETAIL, "adcGetHWInfo: Param...chan=%u\n", chan);
    traceWrite(d, TRACE_DETAIL, "adcGetHWInfo: Param...option=%u\n", option);
    traceWrite(d, TRACE_DETAIL, "adcGetHWInfo: Param...dtEnum=%u\n", item);
    traceWrite(d, TRACE_DETAIL, "adcGetHWInfo: Param...usrPtr=0x%08x\n", usrPtr);
    // A text up to its first zero (at most `limit` characters) and a zero.
    auto copyText = [&](const char *text, uint32_t limit) {
        // All callers pass a limit of at most 11, so the text and its zero fit the 16-byte buffer,
        // and n + 1 sends the closing zero along.
        const uint32_t n = static_cast<uint32_t>(strnlen(text, limit));
        char out[16] = {};
        std::memcpy(out, text, n);
        if (!statusOk(copyToCaller(rq, usrPtr, out, n + 1)))
            p.setErrorCode(48);
    };
    switch (item) {
    case 0:
    case 1:
        if (c->calTableInUse && usrPtr) {
            if (item == 0)
                copyText(reinterpret_cast<const char *>(c->calTable + cal::SaveTimeText), 8);
            else
                copyText(reinterpret_cast<const char *>(c->calTable + cal::SaveDate), 10);
        }
        return;
    case 3:
        // Channels 0-255 ask for the board itself and 256-511 for the expansion. A nonzero option
        // or a higher channel yields zeros, not an error.
        if (chan < 256 && option == 0) {
            p.setU32(20, c->board.deviceType);
            p.setU32(24, c->board.deviceSubtype);
        } else if (chan >> 8 == 1 && option == 0) {
            p.setU32(20, c->expansionType);
            p.setU32(24, c->expansionSubtype);
        } else {
            p.setU32(20, 0);
            p.setU32(24, 0);
        }
        return;
    case 9:
        if (usrPtr) {
            // Ten digits are the longest 32-bit number, so the text fits. A serial number of 0 is
            // returned as an empty string.
            char text[12] = {};
            if (c->board.serialNumber)
                std::snprintf(text, sizeof text, "%u", c->board.serialNumber);
            traceWrite(d, TRACE_DETAIL, "Get HW Info <Serial Number = %d\r\n", static_cast<int>(c->board.serialNumber));
            copyText(text, sizeof text - 1);
        }
        return;
    case 11:
    case 12:
    case 13:
        p.setErrorCode(114);
        return;
    case 14:
        if (usrPtr) {
            const uint32_t v = DaqioReadWord(&c->board, SetpointResult);
            if (!statusOk(copyToCaller(rq, usrPtr, &v, 4)))
                p.setErrorCode(48);
        }
        return;
    default:
        // Items above 14 are unknown and get 114; the remaining ones up to 14, such as 2 or 10,
        // get 128.
        p.setErrorCode(item > 14 ? 114 : 128);
    }
}

} // namespace fenrow2k
