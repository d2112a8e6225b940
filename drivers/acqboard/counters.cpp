// fenrow2k: the counters, timers, counter/timer channels and digital ports:
// the driver's copy of their settings, the words it writes to the board, and
// IOCTL_ACQ_DIO_WRITE, IOCTL_ACQ_DIO_READ, IOCTL_ACQ_COUNTER_READ and
// IOCTL_ACQ_CHANNEL_OPTION.
//
// Two things are kept as the boards' driver always had them. Shadow entry 3
// serves both the 8255 control register and expansion port 0, so a masked
// write to one merges with the other's last bits. Expansion port n is
// register 32 + n, which the board routes to the expansion ports while
// DioControl's last value is 0x32; nothing restores the routing afterwards,
// so a counter access right after an expansion-port access reaches the
// expansion port.
#include "fenrow2k.h"

namespace fenrow2k {

namespace {

// These are base registers for the four counter/timer channels: one mode word per channel at 40 to
// 43, one word per pair of channels at 44 and 45, and two count words per channel from 48, so
// channel 2's count is at 52 and 53.
constexpr uint32_t kModeWords = 40;
constexpr uint32_t kPairWords = 44;
constexpr uint32_t kCounts = 48;

// Bit 0 of the word is the enable flag and the rest is the entry's fixed code, so timer 1 is
// written as 0x11 when enabled and 0x10 when not. The caller stores the new flag first, because
// the word is built from the table.
void writeTimer(OpenContext *c, uint32_t n)
{
    const TimerEntry &t = c->timers[n];
    writeCtrTmrControl(&c->board, static_cast<uint16_t>(t.code | (t.enabled == 1 ? 1 : 0)));
}

// Counters 0 and 2 share the even word and 1 and 3 the odd one. Reading entry 0 or 1 is enough
// because option 0x2001 stores the same a in both entries of a pair.
uint16_t pairSelect(OpenContext *c, bool odd)
{
    return odd ? static_cast<uint16_t>(0x60 | (c->counters[1].a == 1 ? 1 : 0))
               : static_cast<uint16_t>(0x50 | (c->counters[0].a == 1 ? 1 : 0));
}

// The control word of counter entry n.
void writeCounterControl(OpenContext *c, uint32_t n, uint16_t extra)
{
    // Field b is inverted on its way to the board: 0 sets bit 2. Entry 1 with b = 0, c = 0 and d =
    // 1 gives 0x80 | 4 | 1 = 0x85. The extra bits are ORed in, so they can set bits for this one
    // write but never clear any.
    const CounterEntry &e = c->counters[n];
    writeCtrTmrControl(&c->board, static_cast<uint16_t>(extra | e.code | (e.b == 0 ? 4 : 0) | (e.c == 1 ? 8 : 0) |
                                                        (e.d == 1 ? 1 : 0)));
}

// One channel's half of a pair word. With f2107 = 1, f2101 = 3 and the other two fields 0 it is
// 0x80 | 0x10 | 3 = 0x93.
uint8_t pairByte(const CounterTimerChannel &ch)
{
    uint32_t v = ((ch.f2107 & 1u) << 7) | ((ch.f2102 & 1u) << 6) | ((ch.f2103 & 1u) << 5);
    // The value 16 stands for no selection and leaves the low five bits 0. Bit 4 marks a selection
    // as present, which keeps a selection of 0 (0x10) distinct from none.
    if (ch.f2101 != 16)
        v |= (ch.f2101 & 0xFu) | 0x10;
    return static_cast<uint8_t>(v);
}

} // namespace

// Resets the driver's copy alone; no register is written here. The codes leave the low four bits
// clear for the flags that are ORed in when a control word is built.
void resetCounterTables(OpenContext *c)
{
    static const uint16_t timerCodes[3] = {0x00, 0x10, 0x40};
    static const uint16_t counterCodes[5] = {0x70, 0x80, 0x90, 0xA0, 0xF0};
    for (uint32_t n = 0; n < 3; ++n)
        c->timers[n] = {timerCodes[n], 0, 0};
    for (uint32_t n = 0; n < 5; ++n) {
        c->counters[n] = CounterEntry{};
        c->counters[n].code = counterCodes[n];
    }
    for (auto &ch : c->ctChannels)
        ch = CounterTimerChannel{};
}

// The pair word goes out before the counter's own control word. Entry 4 belongs to both pairs, so
// it sends the even word, the odd word and then its own.
void ctrWriteControl(OpenContext *c, uint32_t n, uint16_t extra)
{
    if (n == 0 || n == 2 || n == 4)
        writeCtrTmrControl(&c->board, pairSelect(c, false));
    if (n == 1 || n == 3 || n == 4)
        writeCtrTmrControl(&c->board, pairSelect(c, true));
    writeCounterControl(c, n, extra);
}

// The mode is a parameter rather than taken from ch, so that a reload can build the word for mode
// 0 while the channel's stored mode stays as it is.
uint16_t counterTimerModeWord(const CounterTimerChannel &ch, uint32_t n, uint32_t mode)
{
    // Mode bits 0 to 6 move to word bits 3 to 9, and bits 8 to 10 to word bits 0 to 2; mode bit 7
    // is dropped. Mode 0x105 becomes 0x28 | 1 = 0x29.
    uint32_t e = ((mode << 3) & 0x3FF) | ((mode >> 8) & 7);
    // For class 0x400 the mask removes word bits 7 to 9, which are mode bits 4 to 6.
    if ((mode & 0xF00) == 0x400)
        e &= 0x7F;
    uint32_t word = e | ((uint32_t(ch.f2105) << 14) & 0xFFFF);
    // A direct read takes over bits 10 to 12 with n + 4, so f2106 and the scan bit 0x2000 are left
    // out while directRead is set. Channel 2 in mode 0x105 with f2105 = 0 gives 0x29 | 0x1800 |
    // 0x40 = 0x1869.
    if (ch.directRead)
        word |= ((n + 4) << 10) | 0x40;
    else
        word |= (ch.inScan ? 0x2000u : 0u) | ((ch.f2106 & 7u) << 10);
    return static_cast<uint16_t>(word);
}

// The even channel takes the high byte and the odd one the low byte: 0x93 and 0x10 make 0x9310.
uint16_t counterTimerPairWord(const CounterTimerChannel &even, const CounterTimerChannel &odd)
{
    return static_cast<uint16_t>(pairByte(odd) | pairByte(even) << 8);
}

// Sends the stored settings, so a caller changes the channel's fields first. Clearing rewriteMode
// records that the board now has them, and later unchanged settings can be skipped.
void writeCounterTimerMode(OpenContext *c, uint32_t n)
{
    CounterTimerChannel &ch = c->ctChannels[n];
    DaqioWriteWord(&c->board, kModeWords + n, counterTimerModeWord(ch, n, ch.mode));
    ch.rewriteMode = 0;
}

// Either channel of a pair may be named: 2 and 3 both lead to register 45. The word carries both
// channels' settings, so both pending flags are cleared.
void writeCounterTimerPair(OpenContext *c, uint32_t n)
{
    const uint32_t k = n / 2;
    CounterTimerChannel &even = c->ctChannels[2 * k], &odd = c->ctChannels[2 * k + 1];
    DaqioWriteWord(&c->board, kPairWords + k, counterTimerPairWord(even, odd));
    even.rewritePair = odd.rewritePair = 0;
}

// ---- digital ports -----------------------------------------------------------------------

void dioWrite(OpenContext *c, IoctlParams &p)
{
    DriverState *d = c->board.driver;
    BoardRecord *b = &c->board;
    if (!c->caps.digitalIO) {
        traceWrite(d, 0, "dioWrite ERROR - Not Capable \r\n");
        p.setErrorCode(43);
        return;
    }
    const uint16_t value = p.u16(4), mask = p.u16(20);
    const uint32_t type = p.u32(8), port = p.u32(12), group = p.u32(16);
    // Bits set in the mask come from the caller and the others from the last value written, not
    // from the port. Shadow 0x00F0, value 0x0005 and mask 0x000F give 0x00F5.
    auto merge = [&](uint16_t shadow) { return static_cast<uint16_t>((value & mask) | (shadow & ~mask)); };
    if (type == 1 && group == 1) {
        if (port >= 4) {
            traceWrite(d, 0, "dioWrite ERROR - Invalid Port Number(1) \r\n");
            p.setErrorCode(23);
            return;
        }
        // DioControl has to select the 8255 before the port is touched, since an earlier
        // expansion-port access leaves its own routing in place.
        writeDioControl(b, 0x30);
        c->dioShadow[port] = merge(c->dioShadow[port]);
        write8255(b, port, c->dioShadow[port]);
    } else if (type == 1 && group == 2) {
        if (port != 0) {
            // With a port other than 0 the value is a mode, stored whole without the mask. Any
            // nonzero value selects 0x52.
            c->hsMode = value;
            writeDioControl(b, c->hsMode ? 0x52 : 0x50);
        } else {
            c->hsShadow = merge(c->hsShadow);
            writeHsDio(b, c->hsShadow);
        }
    } else if (type == 1) {
        traceWrite(d, 0, "dioWrite ERROR - Invalid Port Number (2) \r\n");
        p.setErrorCode(23);
    } else if (type == 2) {
        if (port >= 32) {
            traceWrite(d, 0, "dioWrite ERROR - Invalid Port Number(3) \r\n");
            p.setErrorCode(23);
            return;
        }
        // Entry port + 3: expansion port 0 shares entry 3 with the 8255's
        // control register, as the board's driver always kept it.
        writeDioControl(b, 0x32);
        c->dioShadow[port + 3] = merge(c->dioShadow[port + 3]);
        DaqioWriteWord(b, DioP28255A + port, c->dioShadow[port + 3]);
    } else {
        traceWrite(d, 0, "dioWrite ERROR - Invalid IO type \r\n");
        p.setErrorCode(111);
    }
}

// Port values are read from the board and leave the shadows alone, so a later masked write still
// merges with what was last written rather than with what was read here.
void dioRead(OpenContext *c, IoctlParams &p)
{
    BoardRecord *b = &c->board;
    if (!c->caps.digitalIO) {
        p.setErrorCode(43);
        return;
    }
    const uint32_t type = p.u32(8), port = p.u32(12), group = p.u32(16);
    if (type == 1 && group == 1) {
        if (port > 3) {
            p.setErrorCode(23);
            return;
        }
        writeDioControl(b, 0);
        writeDioControl(b, 0x30);
        p.setU16(4, read8255(b, port));
    } else if (type == 1 && group == 2) {
        // The mode is answered from the driver's copy; the data port is read from the board.
        p.setU16(4, port != 0 ? static_cast<uint16_t>(c->hsMode) : readHsDio(b));
    } else if (type == 1) {
        p.setErrorCode(23);
    } else if (type == 2) {
        if (port >= 32) {
            p.setErrorCode(23);
            return;
        }
        writeDioControl(b, 0x32);
        p.setU16(4, DaqioReadWord(b, DioP28255A + port));
    } else {
        p.setErrorCode(111);
    }
}

// ---- counters --------------------------------------------------------------------------

void ctrRead(OpenContext *c, IoctlParams &p)
{
    BoardRecord *b = &c->board;
    if (!c->caps.counters) {
        p.setErrorCode(43);
        return;
    }
    const uint32_t kind = p.u32(4);
    // The two kinds use different fields of the block: kind 0 takes its input number at 24, kind 3
    // its channel at 12 and its width at 8. Both return the count at 28.
    if (kind == 0) {
        const uint16_t n = p.u16(24);
        if (n > 3) {
            p.setErrorCode(29);
            return;
        }
        p.setU32(28, readCtrInput(b, n));
        return;
    }
    if (kind != 3) {
        p.setErrorCode(111);
        return;
    }
    const uint16_t n = p.u16(12);
    const uint32_t width = p.u32(8);
    if (n > 3 || width >= 2) {
        p.setErrorCode(29);
        return;
    }
    CounterTimerChannel &ch = c->ctChannels[n];
    if (ch.scanUse) {   // sampled by an armed acquisition
        p.setErrorCode(43);
        return;
    }
    const uint32_t cls = ch.mode & 0xF00;
    // Direct reads are limited to classes 0x000 and 0x100, and to 0x500 with bit 5 clear; mode
    // 0x520 is refused with 43.
    if (!(cls == 0x000 || cls == 0x100 || (cls == 0x500 && !(ch.mode & 0x20)))) {
        p.setErrorCode(43);
        return;
    }
    // The first direct read switches the channel over, and the flag must be set before the write
    // because the mode word is built from it. Later reads skip this until an arm puts the channel
    // back into the scan.
    if (!ch.directRead) {
        ch.directRead = 1;
        writeCounterTimerMode(c, n);
    }
    uint32_t v = DaqioReadWord(b, kCounts + 2 * n);
    // Width 1 returns the low 16 bits alone. Width 0 adds the second register as the high half:
    // 0x5678 then 0x1234 give 0x12345678.
    if (width != 1)
        v |= uint32_t(DaqioReadWord(b, kCounts + 2 * n + 1)) << 16;
    p.setU32(28, v);
}

// Reads and sets the options of the counter and timer tables. Everything is checked before the
// tables or the board are touched, so a refused request changes nothing. The value is checked for
// reads too: reading a divisor with 70000 left in the value field fails with 37.
void adcChannelOption(OpenContext *c, IoctlParams &p)
{
    if (!c->caps.counters) {
        p.setErrorCode(43);
        return;
    }
    uint32_t first = p.u32(8), last = p.u32(12);
    if (first > 3 || last > 3 || last < first) {
        p.setErrorCode(29);
        return;
    }
    const uint32_t option = p.u32(20), value = p.u32(24);
    bool valueOk = false;
    switch (option) {
    case 0x2001:
    case 0x2002:
    case 0x2005:
        valueOk = value < 2;
        break;
    case 0x2003:
    case 0x2004:
        valueOk = value <= 2;
        break;
    case 0x4001:
        // The timer table has three entries.
        if (last >= 3) {
            p.setErrorCode(29);
            return;
        }
        if (value >= 0x10000) {
            p.setErrorCode(37);
            return;
        }
        valueOk = true;
        break;
    case 0x4002:
    case 0x4003:
        if (last >= 2) {
            p.setErrorCode(29);
            return;
        }
        valueOk = value <= 1;
        break;
    default:
        p.setErrorCode(67);
        return;
    }
    if (!valueOk) {
        p.setErrorCode(68);
        return;
    }
    const uint32_t direction = p.u32(4);
    if (direction > 1) {
        p.setErrorCode(31);
        return;
    }
    // Options 0x2004 and 0x4003 act on the common entries, counter 4 and timer 2, which the range
    // checks keep a caller from naming directly. The caller's range is still checked but then
    // replaced.
    if (option == 0x2004) {
        first = last = 4;
        c->counters[4].b = c->counters[3].b;
    } else if (option == 0x4003) {
        first = last = 2;
    }
    // A read answers for the first entry of the range, from the driver's copy.
    if (direction == 0) {
        switch (option) {
        case 0x4001:
            p.setU32(24, c->timers[first].divisor);
            break;
        case 0x4002:
        case 0x4003:
            p.setU32(24, c->timers[first].enabled);
            break;
        case 0x2001:
            p.setU32(24, c->counters[first].a);
            break;
        case 0x2002:
            p.setU32(24, c->counters[first].b);
            break;
        case 0x2003:
        case 0x2004:
            p.setU32(24, c->counters[first].d);
            break;
        default:
            p.setErrorCode(67);
        }
        return;
    }
    const auto v = static_cast<uint16_t>(value);
    for (uint32_t n = first; n <= last; ++n) {
        switch (option) {
        case 0x2001: {
            const bool odd = n % 2;
            const uint32_t e0 = odd ? 1 : 0, e1 = odd ? 3 : 2;
            // Both entries of the pair get the value, because one select word serves both. Setting
            // counter 3 therefore also changes counter 1, and both control words are sent again
            // after the select word.
            c->counters[e0].a = c->counters[e1].a = v;
            writeCtrTmrControl(&c->board, pairSelect(c, odd));
            writeCounterControl(c, e0, 0);
            writeCounterControl(c, e1, 0);
            break;
        }
        case 0x2002:
            c->counters[n].b = v;
            ctrWriteControl(c, n, 0);
            break;
        case 0x2003:
            // The value 2 is a one-time action: bit 2 is added to this write and nothing is
            // stored, so d reads back as before.
            if (v == 2) {
                ctrWriteControl(c, n, 0x04);
            } else {
                c->counters[n].d = v;
                ctrWriteControl(c, n, 0);
                // Once a single counter is set, the common entry no longer describes them all, so
                // its stored flag drops to 0. No word is sent for entry 4.
                c->counters[4].d = 0;
            }
            break;
        case 0x2004:
            if (v == 2) {
                ctrWriteControl(c, 4, 0x02);
            } else {
                // The copies of all entries follow, but one control word, that of entry 4, is
                // sent.
                for (auto &e : c->counters)
                    e.d = v;
                ctrWriteControl(c, 4, 0);
            }
            break;
        case 0x2005:
            c->counters[n].c = v;
            ctrWriteControl(c, n, 0);
            break;
        case 0x4001:
            c->timers[n].divisor = v;
            writeTimerDivisor(&c->board, n, v);
            break;
        case 0x4002:
            c->timers[n].enabled = v;
            writeTimer(c, n);
            // As with the counters, a change to one timer ends the common state. After 0x4003 with
            // 1 and then 0x4002 with 0 on timer 0, the flags are 0, 1, 0 and 0x4003 reads 0.
            c->timers[2].enabled = 0;
            break;
        case 0x4003:
            for (auto &t : c->timers)
                t.enabled = v;
            writeTimer(c, 2);
            break;
        }
    }
}

// Reads and sets the counter/timer channels' fields. A set reaches the board when a value changes
// or a rewrite is pending; a read takes the driver's copy of the first channel and ignores the end
// of the range.
void ctrChannelOption(OpenContext *c, IoctlParams &p)
{
    if (!c->caps.counterInputsInScan) {
        p.setErrorCode(43);
        return;
    }
    const uint32_t direction = p.u32(4), first = p.u32(8), last = p.u32(12), option = p.u32(20), value = p.u32(24);
    if (direction == 0) {
        if (first >= 4) {
            p.setErrorCode(16);
            return;
        }
        const CounterTimerChannel &ch = c->ctChannels[first];
        switch (option) {
        case 0x2101:
            p.setU32(24, ch.f2101);
            break;
        case 0x2102:
            p.setU32(24, ch.f2102);
            break;
        case 0x2103:
            p.setU32(24, ch.f2103);
            break;
        case 0x2104:
            p.setU32(24, ch.mode);
            break;
        case 0x2105:
            p.setU32(24, ch.f2105);
            break;
        case 0x2106:
            p.setU32(24, ch.f2106);
            break;
        case 0x2107:
            p.setU32(24, ch.f2107);
            break;
        default:
            p.setErrorCode(67);
        }
        return;
    }
    if (direction != 1) {
        p.setErrorCode(31);
        return;
    }
    uint32_t from = first, to = last, code = option;
    if (option == 0x2108) {
        // Passes the range check only when the block's range is empty, and
        // is then 0x2107 on every channel.
        if (first <= last) {
            p.setErrorCode(68);
            return;
        }
        from = 0;
        to = 3;
        code = 0x2107;
    } else if (first > 3 || last > 3 || option < 0x2101 || option > 0x2107) {
        p.setErrorCode(68);
        return;
    }
    // The fields hold 16 bits, so higher bits of the value are lost on storing. The tests for
    // 0x2107 and the mode use the full value.
    const auto v = static_cast<uint16_t>(value);
    for (uint32_t n = from; n <= to; ++n) {
        CounterTimerChannel &ch = c->ctChannels[n];
        uint16_t *field = nullptr;
        // Tells which word carries the field: f2101, f2102, f2103 and f2107 are in the pair word,
        // f2105 and f2106 in the mode word.
        bool pair = true;
        switch (code) {
        case 0x2101:
            field = &ch.f2101;
            break;
        case 0x2102:
            field = &ch.f2102;
            break;
        case 0x2103:
            field = &ch.f2103;
            break;
        case 0x2105:
            field = &ch.f2105;
            pair = false;
            break;
        case 0x2106:
            field = &ch.f2106;
            pair = false;
            break;
        case 0x2107:
            if (value == 2) {
                // A reload: mode 0, then the stored mode; nothing stored.
                DaqioWriteWord(&c->board, kModeWords + n, counterTimerModeWord(ch, n, 0));
                DaqioWriteWord(&c->board, kModeWords + n, counterTimerModeWord(ch, n, ch.mode));
                continue;
            }
            // Values above 2 are passed over without an error, and the channel keeps its setting.
            if (value > 1)
                continue;
            field = &ch.f2107;
            break;
        case 0x2104: {
            const bool changed = ch.mode != value;
            ch.mode = value;
            if (changed || ch.rewriteMode)
                writeCounterTimerMode(c, n);
            continue;
        }
        }
        // The comparison has to come before the store, or no change would ever be seen.
        const bool changed = *field != v;
        *field = v;
        if (pair && (changed || ch.rewritePair))
            writeCounterTimerPair(c, n);
        else if (!pair && (changed || ch.rewriteMode))
            writeCounterTimerMode(c, n);
    }
}

// ---- arm and disarm ---------------------------------------------------------------------

void ctrArmSetup(OpenContext *c)
{
    for (uint32_t n = 0; n < 4; ++n) {
        // A word of 0 means the counter has no part in the scan, and its entry is left alone.
        const uint16_t w = c->counterScanControl[n];
        if (!w)
            continue;
        writeCtrTmrControl(&c->board, w);
        c->counters[n].d = 1;
        // The driver's copy is brought into line with the word just sent, undoing the inversion of
        // bit 2: 0x85 gives b = 0 and 0x81 gives b = 1.
        c->counters[n].b = (w & 4) ? 0 : 1;
    }
    for (uint32_t n = 0; n < 4; ++n) {
        CounterTimerChannel &ch = c->ctChannels[n];
        if (!ch.inScan)
            continue;
        // Leaving direct reading must come before the mode write, so that the word carries the
        // scan bit and f2106 again. From here scanUse makes ctrRead refuse the channel, which
        // would otherwise be switched out of the running scan.
        ch.directRead = 0;
        ch.scanUse = 1;
        writeCounterTimerMode(c, n);
        writeCounterTimerPair(c, n);
    }
}

// Lets ctrRead use the channels again. Nothing is written to the board: directRead is still 0 on
// the scanned channels, so the next direct read switches the channel over itself.
void ctrDisarmClear(OpenContext *c)
{
    for (auto &ch : c->ctChannels)
        ch.scanUse = 0;
}

} // namespace fenrow2k
