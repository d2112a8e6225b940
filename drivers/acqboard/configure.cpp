// fenrow2k: pieces of the analog-input configuration: the sample period of
// a scan entry, the newer boards' channel selects, and the trigger-DAC
// codes of a level.
#include <algorithm>

#include "fenrow2k.h"

namespace fenrow2k {

uint32_t getAnalogSamplePeriod(OpenContext *c, uint32_t flags, uint32_t *ticks)
{
    const uint32_t clock = c->caps.inputClockKHz, shift = c->option7, code = (flags >> 23) & 7;
    const uint64_t factor = uint64_t(1) << shift;
    switch (code) {
    case 0:
        *ticks = static_cast<uint32_t>(clock / 200 * factor);
        return 1;
    case 1:
        *ticks = static_cast<uint32_t>(clock / 100 * factor);
        return 1;
    case 2:
        *ticks = static_cast<uint32_t>(clock / 50 * factor);
        return 1;
    case 3:
        *ticks = static_cast<uint32_t>(clock / 1000 * factor);
        return 1;
    case 4:
        *ticks = static_cast<uint32_t>(clock * factor);
        return 1;
    case 5:
    case 6: {
        if (shift == 0) {
            traceWrite(c->board.driver, 0, "LCR ERROR - LCR Flag enabled with no oversample value\n");
            return 0;
        }
        const uint64_t mains = code == 5 ? 50 : 60;
        const uint64_t q = (uint64_t(clock) * 1000 / mains + factor / 2) / factor;
        // The rate register holds q - 1 in 16 bits: a longer count would
        // give a period that is not one mains cycle.
        if (q == 0 || q - 1 > 0xFFFF) {
            traceWrite(c->board.driver, 0,
                       "getAnalogSamplePeriod: ERROR...mains-cycle count %llu does not fit 16 bits, shift=%u\n",
                       static_cast<unsigned long long>(q), shift);
            return 0;
        }
        *ticks = static_cast<uint32_t>(factor * q);
        return 1;
    }
    default:
        *ticks = 0;
        return 1;
    }
}

uint32_t GetScanSeq3KInfo(OpenContext *c, uint32_t channel, uint32_t flags, uint32_t *select)
{
    DriverState *d = c->board.driver;
    const uint32_t bank = channel >> 8, subBank = (channel >> 6) & 3, local = channel & 0x3F;
    const bool differential = flags & 8;
    const uint32_t type = c->board.deviceType;
    uint32_t err = 16;
    *select = 0;
    traceWrite(d, TRACE_DETAIL, "GetScanSeq3KInfo: Info...Chan=%u\n", channel);
    auto localChannel = [&](bool ok, uint32_t bits) {
        if (ok) {
            *select = bits;
            err = 0;
        } else {
            traceWrite(d, TRACE_DETAIL, "GetScanSeq3KInfo -- invalid local channel\n");
        }
    };
    auto subBankZero = [&] {
        if (flags & 0x8000 && local < 13)
            localChannel(true, 0x200000);
        else if (differential)
            localChannel(local < 8, 0x400000);
        else
            localChannel(local < 16, 0);
    };
    if (bank == 0) {
        if (type == 40 || type == 41 || type == 42 || type == 46) {
            if (subBank == 0)
                subBankZero();
            else
                localChannel(false, 0);
        } else if (type == 44 || type == 47 || type == 48 || type == 49) {
            if (subBank == 0)
                subBankZero();
            else if (subBank == 2)
                localChannel(local < 8, 0x1000);
            else
                localChannel(false, 0);
        } else {
            traceWrite(d, TRACE_DETAIL, "GetScanSeq3KInfo -- unsupported base unit type\n");
        }
    } else if (bank == 1) {
        const uint32_t low = channel & 0xFF;
        if (c->expansionType != 31 && c->expansionType != 32) {
            traceWrite(d, TRACE_DETAIL, "GetScanSeq3KInfo -- unsupported expansion type\n");
        } else if (subBank == 2 && local < 8) {
            *select = 0x801000;
            err = 0;
        } else if (subBank == 0 && differential && (low < 8 || (low >= 16 && low < 24) || (low >= 32 && low < 40))) {
            *select = 0xC00000;
            err = 0;
        } else if (subBank == 0 && !differential && low < 48) {
            *select = 0x800000;
            err = 0;
        } else {
            traceWrite(d, TRACE_DETAIL, "GetScanSeq3KInfo -- invalid zuv channel\n");
        }
    } else {
        traceWrite(d, TRACE_DETAIL, "GetScanSeq3KInfo -- invalid bank\n");
    }
    traceWrite(d, TRACE_DETAIL, "GetScanSeq3KInfo: Info...Chan=%u, Bank=%u, SubBank=%u, err=%u\n", channel, bank,
               subBank, err);
    return err;
}

uint16_t trigDacCode(OpenContext *c, uint32_t pairOffset, uint16_t value)
{
    if (!c->calTableInUse)
        return static_cast<uint16_t>(value >> 4);
    const uint8_t *t = c->calTable + pairOffset;
    const int64_t off = t[0] | t[1] << 8, gain = t[2] | t[3] << 8;
    // In 64 bits and clamped: the top levels would otherwise reach 0x1000,
    // which the DAC's 12-bit mask turns into 0.
    const int64_t code = off + (((gain - off + 1) * int64_t(value) + 0x8000) >> 16);
    return static_cast<uint16_t>(std::clamp<int64_t>(code, 0, 0xFFF));
}

void adcSetSetPoints(OpenContext *c, const uint8_t *entries, uint32_t count)
{
    DriverState *d = c->board.driver;
    writeAcqControl(&c->board, 0x54);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *e = entries + kSetpointEntryBytes * i;
        auto u16 = [&](uint32_t at) { return static_cast<uint16_t>(e[at] | e[at + 1] << 8); };
        auto u32 = [&](uint32_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
        const uint16_t limitA = u16(0), limitB = u16(4), output1 = u16(16), output2 = u16(20);
        const uint32_t flags = u32(8), type = u32(12);
        const auto typeFlags = static_cast<uint16_t>(type << 4 | flags);
        const int n = static_cast<int>(i);
        traceWrite(d, TRACE_DETAIL, "adcSetSetPoints: Point# %d limitA = 0x%X \n", n, limitA);
        traceWrite(d, TRACE_DETAIL, "adcSetSetPoints: Point# %d limitB = 0x%X  \n", n, limitB);
        traceWrite(d, TRACE_DETAIL, "adcSetSetPoints: Point# %d setpointFlags = 0x%X  \n", n, flags);
        traceWrite(d, TRACE_DETAIL, "adcSetSetPoints: Point# %d setpointOutputType = 0x%X  \n", n, type);
        traceWrite(d, TRACE_DETAIL, "adcSetSetPoints: Point# %d output1 = 0x%X  \n", n, output1);
        traceWrite(d, TRACE_DETAIL, "adcSetSetPoints: Point# %d output2 = 0x%X  \n", n, output2);
        traceWrite(d, TRACE_DETAIL, "adcSetSetPoints: Point# %d typeFlags = 0x%X  \n", n, typeFlags);
        for (uint16_t w : {limitA, limitB, output1, output2, typeFlags})
            DaqioWriteWord(&c->board, SetpointFIFO, w);
    }
}

uint16_t conversionControlWord(const OpenContext *c)
{
    const uint32_t s = c->option7;
    const uint32_t word = (s ? ((s - 1) << 8) | 0x42 : 0x40) | (c->option8 ? 1 : 0);
    return static_cast<uint16_t>(word);
}

// Not served yet.
void adcConfigure(OpenContext *, Request *, IoctlParams &p)
{
    p.setErrorCode(128);
}

} // namespace fenrow2k
