// Memory transfers of a kind-1 card: byte-addressed DSP memory behind a word
// latch (+0 low half, +2 high half), address registers at +4 and +6.
#include <cstring>

#include "vexa1.h"

namespace vexa1 {

namespace {
constexpr uint32_t kPageWords = 65536;   // the address is set again at each such boundary
}

// The low register gets the word address minus one, a step that the dummy read or the first write
// makes up. The borrow stays out of the high register: for a = 0x40000 the low register gets
// 0xFFFF and the high one 1. Bits 28 and 29 of a are dropped.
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
// For a = 0x3FFF8 this is 65536 - 65534 = 2 words. On a boundary it gives the full 65536 and never
// 0, so the transfer loops always advance.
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
        // A short request can end inside this word: two bytes from offset 1 give n = 2, and the
        // remaining length of 0 skips the word loop and the tail.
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
        // The port takes whole words, so the word is read first and only n of its bytes are
        // replaced; the others go back as they were read.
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
        // The last 1 to 3 bytes need the same merge, or the bytes after the caller's range would
        // be overwritten.
        uint32_t w = Kind1ReadWord(port, a);
        std::memcpy(&w, p, tail);
        Kind1WriteWord(port, a, w);
    }
}

} // namespace vexa1
