// fenrow2k: bus-master DMA through the bridge's chained mode: the
// descriptor chain over a ring, its start and stop, and the end mark of a
// chain that circles more than once.
#include <cstring>

#include "fenrow2k.h"

namespace fenrow2k {

namespace {

// Builds a closed list of 16-byte descriptors over a sample ring, points one of the bridge's two
// channels at it, and starts or stops the transfer. dmaProgram builds the chain and loads the
// registers, after which dmaStart sets it going. A total larger than one ring leaves its end
// position in endIndex and endBytes, for dmaMarkEnd to write into the chain later.
constexpr uint32_t kPage = 4096;
constexpr uint32_t kDescriptorBytes16 = 16;
constexpr uint32_t kNextPci = 1, kNextEnd = 2, kNextToPci = 8;
constexpr uint32_t kSkipped = 0xFFFFFFFFu;

struct ChannelRegisters {
    uint32_t mode, pciAddress, localAddress, byteCount, descriptorPointer, threshold, commandStatus;
};
// The command bytes of the two channels are neighbours at 0xA8 and 0xA9, so they need 8-bit
// access: a wider write to one would also reach the other.
constexpr ChannelRegisters kChannels[2] = {
    {0x80, 0x84, 0x88, 0x8C, 0x90, 0xB0, 0xA8},
    {0x94, 0x98, 0x9C, 0xA0, 0xA4, 0xB2, 0xA9},
};

uint8_t *descriptor(DmaChannel *c, uint32_t i)
{
    return c->descriptors + kDescriptorBytes16 * i;
}

uint32_t get32(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void put32(uint8_t *p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

uint8_t readCommand(BoardRecord *b, uint32_t channel)
{
    return readRegister8(b->location.bridge + kChannels[channel].commandStatus);
}

void writeCommand(BoardRecord *b, uint32_t channel, uint8_t v)
{
    writeRegister8(b->location.bridge + kChannels[channel].commandStatus, v);
}

constexpr int64_t kStopWaitTicks = 500 * 10000;   // 500 ms

} // namespace

// Returns the first descriptor's address with its flag bits, or 0 if the usable descriptors cannot
// cover the data. A total of 0 makes a chain that circles without an end mark. The flags share the
// low four bits of the next word, so descriptor addresses must be multiples of 16.
uint32_t dmaBuildChain(DmaChannel *c, uint32_t localAddress, uint32_t ringSamples, uint32_t totalSamples)
{
    const uint32_t direction = c->direction ? kNextToPci : 0;
    uint64_t remaining = uint64_t(ringSamples) * 2, overshoot = 0;
    bool lastPass = false;
    c->endIndex = c->endBytes = 0;
    if (totalSamples) {
        const uint64_t total = uint64_t(totalSamples) * 2;
        if (total <= remaining) {
            remaining = total;
            lastPass = true;
        } else {
            overshoot = total - remaining;
        }
    }
    const auto *ring = reinterpret_cast<const uint8_t *>(c->ring);
    uint32_t first = 0, previous = kSkipped;
    bool haveFirst = false;
    uint32_t used[kDescriptors] = {};
    uint32_t usedCount = 0;
    for (uint32_t i = 0; i < c->descriptorCount; ++i) {
        uint8_t *d = descriptor(c, i);
        const uint32_t at = physicalAddress32(d);
        // A descriptor is used only if its first and last byte lie 15 apart in physical memory,
        // since the bridge reads it as one block.
        const bool whole = at && physicalAddress32(d + 15) == at + 15;
        if (!whole || remaining == 0) {
            put32(d + 12, kSkipped);
            continue;
        }
        if (!haveFirst) {
            first = at;
            haveFirst = true;
        }
        const uint32_t data = physicalAddress32(ring);
        // A piece ends at the page end at the latest, because the next page may lie elsewhere:
        // data at page offset 4000 gives a count of 96.
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kPage - data % kPage, remaining));
        put32(d + 0, data);
        put32(d + 4, localAddress);
        put32(d + 8, count);
        remaining -= count;
        // Points back to the first descriptor for now. If another one follows, its address
        // replaces this link, so the last one closes the ring.
        put32(d + 12, first | kNextPci | direction | (lastPass && remaining == 0 ? kNextEnd : 0));
        if (previous != kSkipped)
            put32(descriptor(c, previous) + 12, at | kNextPci | direction);
        previous = i;
        if (usedCount < kDescriptors)
            used[usedCount++] = i;
        ring += count;
    }
    if (remaining > 0 || !haveFirst)
        return 0;
    // With two full pages, 8192 bytes, and a total of 20000 bytes, the overshoot is 11808. One
    // more round leaves 3616, so the end falls in the first descriptor.
    if (overshoot > 0) {
        // Around the chain again, from the first descriptor, until the
        // overshoot fits into one.
        for (uint32_t k = 0;; k = (k + 1) % usedCount) {
            const uint32_t count = get32(descriptor(c, used[k]) + 8);
            if (overshoot <= count) {
                c->endIndex = used[k];
                c->endBytes = static_cast<uint32_t>(overshoot);
                break;
            }
            overshoot -= count;
        }
    }
    return first | kNextPci | direction;
}

uint32_t dmaProgram(BoardRecord *b, DmaChannel *c, uint32_t channel, uint32_t localAddress, uint32_t ringSamples,
                    uint32_t totalSamples)
{
    const uint32_t chain = dmaBuildChain(c, localAddress, ringSamples, totalSamples);
    const ChannelRegisters &r = kChannels[channel & 1];
    volatile uint8_t *bridge = b->location.bridge;
    writeRegister32(bridge + r.mode, c->is32Bit ? 0x00021BC3u : 0x00021AC1u);
    writeRegister32(bridge + r.pciAddress, 0);
    writeRegister32(bridge + r.localAddress, 0);
    writeRegister32(bridge + r.byteCount, 0);
    writeRegister32(bridge + r.descriptorPointer, chain);
    writeRegister16(bridge + r.threshold, 0);
    return chain;
}

void dmaStart(BoardRecord *b, DmaChannel *c, uint32_t channel)
{
    writeCommand(b, channel & 1, 0x0B);
    c->active = 1;
    c->mayRun = 1;
}

// Clears bit 0, then polls for the done bit 0x10 for up to 500 ms. A channel whose bit 0 is
// already clear returns 1 without a wait; a timeout returns 0.
uint32_t adcStopDmaTransfer(BoardRecord *b, DmaChannel *c, uint32_t channel)
{
    channel &= 1;
    uint8_t s = readCommand(b, channel);
    uint32_t done = 1;
    if (s & 1) {
        writeCommand(b, channel, static_cast<uint8_t>(s & ~1));
        if (b->location.bridge9080) {
            s = readCommand(b, channel);
            if (!(s & 0x10))
                writeCommand(b, channel, static_cast<uint8_t>((s & ~1) | 4));
        } else {
            writeCommand(b, channel, static_cast<uint8_t>((s & ~1) | 6));
        }
        const int64_t start = elapsedTicks(0);
        for (;;) {
            s = readCommand(b, channel);
            if (s & 0x10)
                break;
            if (elapsedTicks(start) > kStopWaitTicks) {
                traceWrite(b->driver, 0, "adcStopDmaTransfer: ERROR...Timeout waiting for done, DmaStatus=%02x\n", s);
                done = 0;
                break;
            }
            stallExecution(kPollQuantumUs);
        }
    }
    c->active = 0;
    // A channel that never said "done" may still write into its ring.
    c->mayRun = done ? 0 : 1;
    return done;
}

void dmaMarkEnd(DmaChannel *c)
{
    // Zero covers an endless chain, a single pass and a chain already marked; the reset below
    // makes a second call do nothing.
    if (!c->endBytes)
        return;
    uint8_t *d = descriptor(c, c->endIndex);
    put32(d + 8, c->endBytes);
    put32(d + 12, (get32(d + 12) & ~0xFu) | kNextPci | kNextEnd | (c->direction ? kNextToPci : 0));
    c->endIndex = c->endBytes = 0;
}

uint32_t dmaDone(BoardRecord *b)
{
    return (readCommand(b, 1) & 0x10) ? 1 : 0;
}

} // namespace fenrow2k
