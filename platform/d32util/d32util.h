#pragma once
// The card utility library: opens a DSP card's device and moves 32-bit words
// between the host and DSP memory, and issues the card driver's control
// requests. A plain C interface, so that any caller can bind it.
//
// DSP addresses are byte addresses; counts are in 32-bit words. With handle 0
// (no card) every read gives all ones and every write is dropped, so an absent
// card shows up as an error status of the caller rather than a hang.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define D32_EXPORT __attribute__((visibility("default")))
#else
#define D32_EXPORT
#endif

typedef uint32_t D32Handle; /* 0 = not open */

/* The card driver's control requests and their two-word buffer {Select, Value}. */
#define D32_IOCTL_DSP_SET_CONTROL 0x80002004u
#define D32_IOCTL_DSP_GET_CONTROL 0x80002008u
#define D32_IOCTL_DSP_GET_CONFIG 0x8000200Cu
#define D32_IOCTL_DSP_START 0x80002010u
#define D32_IOCTL_DSP_HALT 0x80002014u

#define D32_SEL_CONTROL_A 0u
#define D32_SEL_CONTROL_B 1u
#define D32_SEL_PCCARD_VCC 5u
#define D32_SEL_PCCARD_VPP 6u

/* Opens the device named by its link ("dsp0a"); flags must be 0. Returns 0 on failure. */
D32_EXPORT D32Handle D32Open(const char *device, uint32_t flags);
/* Releases the handle; 0 and unknown handles are ignored. */
D32_EXPORT void D32Close(D32Handle h);
/* One word at a DSP address; 0xFFFFFFFF when the read fails. */
D32_EXPORT uint32_t D32ReadWord(D32Handle h, uint32_t address);
/* One word; returns 1 when written, 0 when dropped. */
D32_EXPORT int32_t D32WriteWord(D32Handle h, uint32_t address, uint32_t value);
/* count consecutive words into dst (all ones when the read fails); returns 1 or 0. */
D32_EXPORT int32_t D32ReadBlock(D32Handle h, uint32_t address, uint32_t count, uint32_t *dst);
/* count consecutive words from src; returns 1 when written, 0 when dropped. */
D32_EXPORT int32_t D32WriteBlock(D32Handle h, uint32_t address, uint32_t count, const uint32_t *src);
/* One control request with words[0] = Select, words[1] = Value as its buffer, in
   and out (GET requests write their answer back into words). Returns 1 or 0. */
D32_EXPORT int32_t D32IoControl(D32Handle h, uint32_t code, uint32_t *words);
/* Holds the DSP in reset. Returns 1 or 0. */
D32_EXPORT int32_t D32Halt(D32Handle h);
/* Writes startValue at DSP address 0 and releases the DSP from reset. Returns 1
   when the driver saw the program start, 0 otherwise. */
D32_EXPORT int32_t D32Start(D32Handle h, uint32_t startValue);

#ifdef __cplusplus
}
#endif
