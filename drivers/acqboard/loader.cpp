// fenrow2k: the FPGA download through the board's configuration logic
// (CPLD), driven by the bridge's local control register, for boards with the
// 9056 and with the 9080 bridge.
#include <initializer_list>

#include "fenrow2k.h"

namespace fenrow2k {

// The images, generated at build time (the simulated boards' references).
extern const uint8_t kFpgaImage9056[];
extern const size_t kFpgaImage9056Size;
extern const uint8_t kFpgaImage9080[];
extern const size_t kFpgaImage9080Size;

namespace {

constexpr uint32_t kCntrl = 0x6C;
// Bit 17, 0x20000. None of the control values written by the two loaders sets it, so a 1 read back
// comes from the hardware.
constexpr uint32_t kDoneBit = 1u << 17;

uint32_t readCntrl(BoardRecord *b)
{
    return readRegister32(b->location.bridge + kCntrl);
}

void writeCntrl(BoardRecord *b, uint32_t v)
{
    writeRegister32(b->location.bridge + kCntrl, v);
}

uint16_t readCpld(BoardRecord *b)
{
    // A refused register access reads as 0, so here it looks like a CPLD with no ready bit and no
    // signature.
    return regReadRaw(b, kCpldRegister);
}

void writeCpld(BoardRecord *b, uint16_t v)
{
    regWriteRaw(b, kCpldRegister, v);
}

} // namespace

// Has three outcomes: 1 when the CPLD can take a word, 0 with *done set to 1 when the FPGA is
// programmed, and 0 with *done left at 0 on timeout. The caller must look at *done before treating
// 0 as a failure.
uint32_t waitForCPLDBit(BoardRecord *b, uint32_t timeoutUs, uint32_t *done)
{
    *done = 0;
    const int64_t start = elapsedTicks(0);
    for (;;) {
        // The done bit first, then the CPLD's ready bits.
        if (readCntrl(b) & kDoneBit) {
            traceWrite(b->driver, 0, "waitForCPLDBit: Info...FPGA Programmed\n");
            *done = 1;
            return 0;
        }
        const uint16_t cpld = readCpld(b);
        // Both bits are needed: a CPLD value of 0x4004 masks to 0x4 and the wait goes on.
        if ((cpld & 0x6) == 0x6)
            return 1;
        // Ten ticks make a microsecond, so 10000 us is 100,000 ticks. Widening before the
        // multiplication keeps long timeouts from wrapping in 32 bits.
        if (elapsedTicks(start) > int64_t(timeoutUs) * 10) {
            traceWrite(b->driver, 0, "waitForCPLDBit: ERROR...timeout occured after %uus (CPLD=0x%04x)\n", timeoutUs,
                       cpld);
            return 0;
        }
        stallExecution(kPollQuantumUs);
    }
}

uint32_t loadFpga9056(BoardRecord *b)
{
    DriverState *d = b->driver;
    traceWrite(d, 0, "<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<< loadFpga9056 >>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>\n");
    writeCntrl(b, 0x000C767C);
    // A forced load goes ahead even when the done bit is already set.
    if (!b->location.forceFpgaLoad && (readCntrl(b) & kDoneBit)) {
        traceWrite(d, 0, "loadFpga9056: Info...FPGA already programmed\n");
        return 1;
    }
    const uint8_t *data = kFpgaImage9056 + kImage9056HeaderSize;
    // Counts 16-bit words after the header, dropping an odd last byte. The image must be at least
    // as long as the header, because the subtraction is unsigned.
    const auto words = static_cast<uint32_t>((kFpgaImage9056Size - kImage9056HeaderSize) / 2);
    bool ok = false;
    for (int attempt = 0; attempt < 5 && !ok; ++attempt) {
        traceWrite(d, 0, "loadFpga9056: Info...Attempting to reset PLX chip and load FPGA image\n");
        // Bit 30 is pulsed first, then bit 29 is raised and stays up through the delay until the
        // next sequence clears it.
        for (uint32_t v : {0x000C767Cu, 0x400C767Cu, 0x000C767Cu, 0x200C767Cu})
            writeCntrl(b, v);
        delayExecution(d, 70000);
        // The third write raises bit 16 and the fourth lowers it again.
        for (uint32_t v : {0x000C767Cu, 0x000C767Cu, 0x000D767Cu, 0x000C767Cu})
            writeCntrl(b, v);
        const uint16_t cpld = readCpld(b);
        // The top four bits carry the signature: 0x4006 gives 4 and passes. Any other value uses
        // up this attempt, and the next one repeats the whole reset.
        if ((cpld >> 12) != 4) {
            traceWrite(d, 0, "loadFpga9056: ERROR...Invalid CPLD signature after PLX reset (0x%04x)\n", cpld);
            continue;
        }
        uint32_t i = 0;
        bool stopped = false;
        for (; i < words; ++i) {
            uint32_t done = 0;
            // The done bit is noticed in the wait ahead of a word, so a finished FPGA ends the
            // loop with words still unsent.
            if (!waitForCPLDBit(b, 10000, &done)) {
                stopped = true;
                if (done) {
                    traceWrite(d, 0, "loadFpga9056: Info...FPGA Programmed (%u bytes left)\n", words - i);
                    ok = true;
                } else {
                    traceWrite(d, 0, "loadFpga9056: ERROR...timed out waiting for INIT|TXDONE bits (%u bytes left)\n",
                               words - i);
                    traceWrite(d, 0, "loadFpga9056: ERROR...Failed to program FPGA\n");
                }
                break;
            }
            // The file's first byte goes to bits 15-8.
            writeCpld(b, static_cast<uint16_t>(data[2 * i] << 8 | data[2 * i + 1]));
            stallExecution(1);
        }
        // Reached with every word sent and no done bit seen by the waits, which counts as a failed
        // attempt.
        if (!stopped)
            traceWrite(d, 0, "loadFpga9056: ERROR...Failed to program FPGA\n");
    }
    traceWrite(d, 0, "<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<< %s >>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>\n", ok ? "SUCCESS" : "FAILURE");
    return ok ? 1 : 0;
}

namespace {

// Takes a void pointer, like doneBit, so that pollSystemTime20ms can call it with the board as its
// context.
bool initBit(void *b)
{
    return (readCpld(static_cast<BoardRecord *>(b)) & 0x2) != 0;
}

bool doneBit(void *b)
{
    return (readCntrl(static_cast<BoardRecord *>(b)) & kDoneBit) != 0;
}

void cntrlSequence(BoardRecord *b, std::initializer_list<uint32_t> values)
{
    for (uint32_t v : values) {
        writeCntrl(b, v);
        waitSystemTime20ms();
    }
}

// Before each word: the bit-2 handshake (at most 10,000 reads) or 14 us.
void beforeWord(BoardRecord *b, bool handshake)
{
    if (!handshake) {
        stallExecution(14);
        return;
    }
    // Running out of reads is not reported; the caller writes its word anyway and then checks bit
    // 0x2.
    for (int i = 0; i < 10000; ++i)
        if (readCpld(b) & 0x4)
            return;
}

} // namespace

// Makes up to three attempts, each starting again from the reset sequence. It has no shortcut for
// an FPGA that is already programmed.
uint32_t loadFpga9080(BoardRecord *b)
{
    const uint8_t *image = kFpgaImage9080;
    const auto size = static_cast<uint32_t>(kFpgaImage9080Size);
    bool handshake = false;
    bool ok = false;
    for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
        cntrlSequence(b, {0xC000767E, 0x8000767E, 0x8000767E, 0xA000767E, 0x8000767E, 0x8001767E, 0x8000767E});
        if (!pollSystemTime20ms(initBit, b))
            continue;
        waitSystemTime20ms();
        if ((readCpld(b) >> 12) == 5)
            handshake = true;   // stays on for later attempts
        // The data begin at the first 0xFF followed, after any further 0xFF, by 0x20.
        uint32_t at = 0;
        bool found = false;
        // With the bytes 00 FF FF 20 AA, the run starts at 1, j stops at 3 on the 0x20, and at
        // becomes 3. After a run without 0x20, the loop's increment skips the byte that ended it,
        // which cannot be 0xFF.
        for (; at < size && !found; ++at) {
            if (image[at] != 0xFF)
                continue;
            uint32_t j = at;
            while (j < size && image[j] == 0xFF)
                ++j;
            if (j < size && image[j] == 0x20) {
                at = j;
                found = true;
                break;
            }
            at = j;
        }
        if (!found)
            continue;
        beforeWord(b, handshake);
        // Stands for the last 0xFF and the 0x20 found above, so the loop below goes on at at + 1.
        writeCpld(b, 0xFF20);
        if (!(readCpld(b) & 0x2))
            continue;
        bool broken = false;
        // Bytes go out in pairs, the first in the high half; a single byte left at the end is not
        // sent.
        for (uint32_t k = at + 1; k + 1 < size; k += 2) {
            beforeWord(b, handshake);
            writeCpld(b, static_cast<uint16_t>(image[k] << 8 | image[k + 1]));
            // Bit 0x2 has to stay up after every word; once it drops, the rest of the image is
            // abandoned.
            if (!(readCpld(b) & 0x2)) {
                broken = true;
                break;
            }
        }
        if (broken)
            continue;
        ok = pollSystemTime20ms(doneBit, b);
    }
    // Runs after success and failure alike, repeating the opening sequence without its pulse on
    // bit 16.
    cntrlSequence(b, {0xC000767E, 0x8000767E, 0x8000767E, 0xA000767E, 0x8000767E});
    return ok ? 1 : 0;
}

// The ID holds the PCI device number in the high half and the vendor number in the low half. An
// unknown bridge returns 0, just like a failed load, without any register being touched.
uint32_t loadFpga(BoardRecord *b, uint32_t bridgeId)
{
    if (bridgeId == 0x905610B5)
        return loadFpga9056(b);
    if (bridgeId == 0x908010B5)
        return loadFpga9080(b);
    return 0;
}

} // namespace fenrow2k
