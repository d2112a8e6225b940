// Memory transfers of a kind-1 card: byte-addressed DSP memory behind a word
// latch (+0 low half, +2 high half), address registers at +4 and +6.
#include <cstring>

#include "vexa1.h"

namespace vexa1 {

namespace {
constexpr uint32_t kPageWords = 65536;   // the address is set again at each such boundary
}

void Kind1SetAddress(uint32_t port, uint32_t a)
{
    writePort16(port + 4, static_cast<uint16_t>(((a >> 2) - 1) & 0xFFFF));
    writePort16(port + 6, static_cast<uint16_t>(((a >> 30) << 14) | ((a >> 18) & 0x3FF)));
}

uint32_t Kind1ReadWord(uint32_t port, uint32_t a)
{
    Kind1SetAddress(port, a);
    (void)readPort16(port + 2);   // the dummy read fetches the first word
    return readPort32(port);
}

void Kind1WriteWord(uint32_t port, uint32_t a, uint32_t value)
{
    Kind1SetAddress(port, a);
    writePort32(port, value);
}

namespace {
uint32_t wordsToBoundary(uint32_t a)
{
    return kPageWords - ((a >> 2) & (kPageWords - 1));
}
} // namespace

void Kind1Read(uint32_t port, uint32_t a, uint8_t *p, uint32_t length)
{
    if (a & 3) {
        const uint32_t w = Kind1ReadWord(port, a & ~3u);
        const uint32_t off = a & 3;
        uint32_t n = 4 - off;
        if (n > length)
            n = length;
        std::memcpy(p, reinterpret_cast<const uint8_t *>(&w) + off, n);
        p += n;
        length -= n;
        a = (a & ~3u) + 4;
    }
    uint32_t words = length / 4;
    while (words) {
        uint32_t k = wordsToBoundary(a);
        if (k > words)
            k = words;
        Kind1SetAddress(port, a);
        (void)readPort16(port + 2);
        readPortBuffer32(port, reinterpret_cast<uint32_t *>(p), k);
        p += 4 * k;
        a += 4 * k;
        words -= k;
    }
    const uint32_t tail = length & 3;
    if (tail) {
        const uint32_t w = Kind1ReadWord(port, a);
        std::memcpy(p, &w, tail);
    }
}

void Kind1Write(uint32_t port, uint32_t a, const uint8_t *p, uint32_t length)
{
    if (a & 3) {
        const uint32_t base = a & ~3u;
        uint32_t w = Kind1ReadWord(port, base);
        const uint32_t off = a & 3;
        uint32_t n = 4 - off;
        if (n > length)
            n = length;
        std::memcpy(reinterpret_cast<uint8_t *>(&w) + off, p, n);
        Kind1WriteWord(port, base, w);
        p += n;
        length -= n;
        a = base + 4;
    }
    uint32_t words = length / 4;
    while (words) {
        uint32_t k = wordsToBoundary(a);
        if (k > words)
            k = words;
        Kind1SetAddress(port, a);
        writePortBuffer32(port, reinterpret_cast<const uint32_t *>(p), k);
        p += 4 * k;
        a += 4 * k;
        words -= k;
    }
    const uint32_t tail = length & 3;
    if (tail) {
        uint32_t w = Kind1ReadWord(port, a);
        std::memcpy(&w, p, tail);
        Kind1WriteWord(port, a, w);
    }
}

} // namespace vexa1

// ---- kind 2: word-addressed DSP memory; the 10-bit counter wraps within its
// 1,024-word page, so the address is set again at every page boundary.

namespace vexa1 {

namespace {
constexpr uint32_t kKind2PageWords = 1024;
constexpr uint32_t kKind3PageWords = 8192;
} // namespace

void Kind2SetAddress(uint32_t port, uint32_t w)
{
    writePort16(port + 4, static_cast<uint16_t>((w & 0xFC00) | ((w - 1) & 0x3FF)));
    writePort16(port + 6, static_cast<uint16_t>((w >> 16) & 0xFF));
}

uint32_t Kind2ReadWord(uint32_t port, uint32_t w)
{
    Kind2SetAddress(port, w);
    (void)readPort16(port + 2);
    return readPort32(port);
}

void Kind2WriteWord(uint32_t port, uint32_t w, uint32_t value)
{
    Kind2SetAddress(port, w);
    writePort32(port, value);
}

void Kind2Read(uint32_t port, uint32_t w, uint8_t *p, uint32_t length)
{
    uint32_t words = length / 4;
    while (words) {
        uint32_t k = kKind2PageWords - (w & (kKind2PageWords - 1));
        if (k > words)
            k = words;
        Kind2SetAddress(port, w);
        (void)readPort16(port + 2);
        readPortBuffer32(port, reinterpret_cast<uint32_t *>(p), k);
        p += 4 * k;
        w += k;
        words -= k;
    }
}

void Kind2Write(uint32_t port, uint32_t w, const uint8_t *p, uint32_t length)
{
    uint32_t words = length / 4;
    while (words) {
        uint32_t k = kKind2PageWords - (w & (kKind2PageWords - 1));
        if (k > words)
            k = words;
        Kind2SetAddress(port, w);
        writePortBuffer32(port, reinterpret_cast<const uint32_t *>(p), k);
        p += 4 * k;
        w += k;
        words -= k;
    }
}

// ---- kind 3: the FPGA board. Its register-1 shadow lives in the slot word,
// its register-2 shadow in the control A shadow.

void Kind3WriteRegister1(DspDeviceExtension *e)
{
    (void)readPort16(e->port);
    writePort16(e->port, e->slotWord);
    (void)readPort16(e->port);
}

void Kind3WriteRegister2(DspDeviceExtension *e)
{
    (void)readPort16(e->port);
    writePort16(e->port, static_cast<uint16_t>(e->slotWord | 1));
    writePort16(e->port, e->controlA);
    (void)readPort16(e->port);
}

void Kind3SetAddress(uint32_t port, uint32_t a)
{
    writePort16(port + 2, static_cast<uint16_t>(a >> 2));
    writePort16(port + 2, static_cast<uint16_t>(a >> 15));
}

namespace {

void kind3Mode(DspDeviceExtension *e, uint16_t clear, uint16_t set)
{
    e->slotWord = static_cast<uint16_t>((e->slotWord & ~clear) | set);
    Kind3WriteRegister1(e);
}

uint32_t kind3Data(uint32_t port)
{
    const uint32_t low = readPort16(port + 4);
    return low | uint32_t(readPort16(port + 4)) << 16;
}

} // namespace

uint32_t Kind3ReadWord(DspDeviceExtension *e, uint32_t a)
{
    kind3Mode(e, 0x100, 0x40);
    Kind3SetAddress(e->port, a);
    return kind3Data(e->port);
}

void Kind3WriteWord(DspDeviceExtension *e, uint32_t a, uint32_t value)
{
    kind3Mode(e, 0x140, 0);
    Kind3SetAddress(e->port, a);
    writePort16(e->port + 4, static_cast<uint16_t>(value));
    writePort16(e->port + 4, static_cast<uint16_t>(value >> 16));
}

namespace {
uint32_t kind3WordsToBoundary(uint32_t a)
{
    return kKind3PageWords - ((a >> 2) & (kKind3PageWords - 1));
}
} // namespace

void Kind3Read(DspDeviceExtension *e, uint32_t a, uint8_t *p, uint32_t length)
{
    if (a & 3) {
        const uint32_t w = Kind3ReadWord(e, a & ~3u);
        const uint32_t off = a & 3;
        uint32_t n = 4 - off;
        if (n > length)
            n = length;
        std::memcpy(p, reinterpret_cast<const uint8_t *>(&w) + off, n);
        p += n;
        length -= n;
        a = (a & ~3u) + 4;
    }
    uint32_t words = length / 4;
    if (words)
        kind3Mode(e, 0, 0x140);
    while (words) {
        uint32_t k = kind3WordsToBoundary(a);
        if (k > words)
            k = words;
        Kind3SetAddress(e->port, a);
        readPortBuffer16(e->port + 4, reinterpret_cast<uint16_t *>(p), 2 * k);
        p += 4 * k;
        a += 4 * k;
        words -= k;
    }
    const uint32_t tail = length & 3;
    if (tail) {
        const uint32_t w = Kind3ReadWord(e, a);
        std::memcpy(p, &w, tail);
    }
}

void Kind3Write(DspDeviceExtension *e, uint32_t a, const uint8_t *p, uint32_t length)
{
    if (a & 3) {
        const uint32_t base = a & ~3u;
        uint32_t w = Kind3ReadWord(e, base);
        const uint32_t off = a & 3;
        uint32_t n = 4 - off;
        if (n > length)
            n = length;
        std::memcpy(reinterpret_cast<uint8_t *>(&w) + off, p, n);
        Kind3WriteWord(e, base, w);
        p += n;
        length -= n;
        a = base + 4;
    }
    uint32_t words = length / 4;
    if (words)
        kind3Mode(e, 0x40, 0x100);
    while (words) {
        uint32_t k = kind3WordsToBoundary(a);
        if (k > words)
            k = words;
        // Block writes pre-increment: the counter starts one word early,
        // while the page stays the first word's, so a block that starts on
        // an 8,192-word boundary still lands in its own page.
        writePort16(e->port + 2, static_cast<uint16_t>(((a >> 2) - 1) & 0xFFFF));
        writePort16(e->port + 2, static_cast<uint16_t>(a >> 15));
        writePortBuffer16(e->port + 4, reinterpret_cast<const uint16_t *>(p), 2 * k);
        p += 4 * k;
        a += 4 * k;
        words -= k;
    }
    const uint32_t tail = length & 3;
    if (tail) {
        uint32_t w = Kind3ReadWord(e, a);
        std::memcpy(&w, p, tail);
        Kind3WriteWord(e, a, w);
    }
}

// ---- byte-wide access: one flash byte per DSP word ---------------------------

namespace {

constexpr uint32_t kPollTries = 1048576;

struct FlashMap {
    uint32_t unlock1, unlock2;
    uint32_t step;        // address step between bytes (kind 1: 4 bytes; kind 2: 1 word)
    uint32_t readOffset;  // read address = byte's address - readOffset
};

FlashMap flashMap(const DspDeviceExtension *e)
{
    if (e->kind == DSP_KIND_NOX32)
        return {0x985555, 0x982AAA, 1, 0x80000};
    return {0x40015554, 0x4000AAA8, 4, 0};
}

uint32_t readAt(const DspDeviceExtension *e, uint32_t a)
{
    return e->kind == DSP_KIND_NOX32 ? Kind2ReadWord(e->port, a) : Kind1ReadWord(e->port, a);
}

void writeAt(const DspDeviceExtension *e, uint32_t a, uint32_t v)
{
    if (e->kind == DSP_KIND_NOX32)
        Kind2WriteWord(e->port, a, v);
    else
        Kind1WriteWord(e->port, a, v);
}

bool poll(const DspDeviceExtension *e, uint8_t expected, uint32_t p)
{
    for (uint32_t i = 0; i < kPollTries; ++i) {
        const uint32_t w = readAt(e, p);
        if ((w & 0x80) == (expected & 0x80u) || (w & 0x20)) {
            return (readAt(e, p) & 0xFF) == expected;
        }
    }
    return false;
}

} // namespace

void ByteWideRead(DspDeviceExtension *e, uint32_t a, uint8_t *p, uint32_t length)
{
    // Kind 1 re-addresses at every 65,536-word boundary, kind 2 at every
    // 1,024-word one, as their word transfers do.
    const bool kind2 = e->kind == DSP_KIND_NOX32;
    uint32_t words[256];
    while (length) {
        uint32_t k = kind2 ? kKind2PageWords - (a & (kKind2PageWords - 1)) : 65536 - ((a >> 2) & 0xFFFF);
        if (k > length)
            k = length;
        if (kind2) {
            Kind2SetAddress(e->port, a);
        } else {
            Kind1SetAddress(e->port, a);
        }
        (void)readPort16(e->port + 2);
        for (uint32_t done = 0; done < k;) {
            const uint32_t n = k - done < 256 ? k - done : 256;
            readPortBuffer32(e->port, words, n);
            for (uint32_t i = 0; i < n; ++i)
                p[done + i] = static_cast<uint8_t>(words[i]);
            done += n;
        }
        p += k;
        length -= k;
        a += kind2 ? k : 4 * k;
    }
}

uint32_t ProgramFlash(DspDeviceExtension *e, uint32_t a, const uint8_t *p, uint32_t length)
{
    const FlashMap m = flashMap(e);
    uint32_t done = 0;
    for (; done < length; ++done, a += m.step) {
        const uint32_t readAddress = a - m.readOffset;
        if ((readAt(e, readAddress) & 0xFF) != 0xFF)
            break;   // not erased
        writeAt(e, m.unlock1, 0xAA);
        writeAt(e, m.unlock2, 0x55);
        writeAt(e, m.unlock1, 0xA0);
        writeAt(e, a, p[done]);
        if (!poll(e, p[done], readAddress))
            break;
    }
    return done;
}

bool EraseSector(DspDeviceExtension *e, uint32_t sector)
{
    const FlashMap m = flashMap(e);
    writeAt(e, m.unlock1, 0xAA);
    writeAt(e, m.unlock2, 0x55);
    writeAt(e, m.unlock1, 0x80);
    writeAt(e, m.unlock1, 0xAA);
    writeAt(e, m.unlock2, 0x55);
    writeAt(e, sector, 0x30);
    return poll(e, 0xFF, sector - m.readOffset);
}

} // namespace vexa1
