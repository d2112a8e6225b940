#pragma once
// The request interface of the DSP-card driver (vexa1), shared by the driver
// and its user-space clients (the card utility library, tests, benchmarks).
//
// Reads and writes: the low 32 bits of the file offset are the DSP address (a
// byte address on kinds 1 and 3, a word address on kind 2); a nonzero high
// part selects byte-wide access (one byte per DSP word, flash memory) on kinds
// 1 and 2. Lengths are bytes.
//
// Device controls carry a DspIoctlBuffer {Select, Value} in and/or out.
#include <cstdint>

namespace kern::dsp {

struct DspIoctlBuffer {
    uint32_t Select;
    uint32_t Value;
};
static_assert(sizeof(DspIoctlBuffer) == 8);

constexpr uint32_t DSP_DEVICE_TYPE = 0x8000;

// Device type 0x8000, buffered, any access.
constexpr uint32_t IOCTL_DSP_SET_CONTROL = 0x80002004;     // in >= 8: {select, clear<<16 | set}
constexpr uint32_t IOCTL_DSP_GET_CONTROL = 0x80002008;     // in {select}, out >= 8: {select, value}
constexpr uint32_t IOCTL_DSP_GET_CONFIG = 0x8000200C;      // out >= 8: two words, see below
constexpr uint32_t IOCTL_DSP_START = 0x80002010;           // in >= 8: Value = start value (0 means 4)
constexpr uint32_t IOCTL_DSP_HALT = 0x80002014;            // no buffers
constexpr uint32_t IOCTL_DSP_WAIT_INTERRUPT = 0x80002018;  // in and out >= 8; byte 4 of the input = arm flag
constexpr uint32_t IOCTL_DSP_ERASE_SECTOR = 0x8000201C;    // in >= 8: Value = sector address

// Selects of SET_CONTROL / GET_CONTROL.
constexpr uint32_t DSP_SEL_CONTROL_A = 0;
constexpr uint32_t DSP_SEL_CONTROL_B = 1;
constexpr uint32_t DSP_SEL_BOARD_CONTROL_A = 2;
constexpr uint32_t DSP_SEL_BOARD_CONTROL_B = 3;
constexpr uint32_t DSP_SEL_STATUS = 4;
constexpr uint32_t DSP_SEL_PCCARD_VCC = 5;
constexpr uint32_t DSP_SEL_PCCARD_VPP = 6;
constexpr uint32_t DSP_SEL_PCCARD_CONFIG_BIT = 7;
constexpr uint32_t DSP_SEL_PCCARD_CONFIG = 8;

// Card kinds.
constexpr uint8_t DSP_KIND_P3210 = 1;
constexpr uint8_t DSP_KIND_NOX32 = 2;
constexpr uint8_t DSP_KIND_FPGA = 3;

// Card flags (GET_CONFIG word 1, bits 8-15).
constexpr uint8_t DSP_FLAG_PRESENT = 0x01;
constexpr uint8_t DSP_FLAG_PCCARD = 0x02;
constexpr uint8_t DSP_FLAG_CARRIER = 0x04;
constexpr uint8_t DSP_FLAG_FIRST_PLACE = 0x20;

// GET_CONFIG: word 0 = irq << 16 | port; word 1 = slot word << 16 | flags << 8 | kind.
struct DspConfig {
    uint32_t port;
    uint8_t irq;
    uint8_t kind;
    uint8_t flags;
    uint16_t slotWord;
};

inline DspConfig decodeDspConfig(const uint32_t words[2])
{
    DspConfig c{};
    c.port = words[0] & 0xFFFF;
    c.irq = static_cast<uint8_t>(words[0] >> 16);
    c.kind = static_cast<uint8_t>(words[1] & 0xFF);
    c.flags = static_cast<uint8_t>((words[1] >> 8) & 0xFF);
    c.slotWord = static_cast<uint16_t>(words[1] >> 16);
    return c;
}

// The link name of the first card.
constexpr const char *kFirstDspLink = "dsp0a";

} // namespace kern::dsp
