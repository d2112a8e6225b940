#pragma once
// The simulated DSP card as tests see it: its fault switches, its attached
// DSP-memory client and a few read-outs.
//
// Three pieces of hardware are DSP cards: a PC card (type = pccard, kind 1 or
// 2, keys in platform/sim/dspcard/pccard.cpp), a module on an ISA carrier
// (type = module, kind 1 or 2, beside a type = carrier entry; keys in
// platform/sim/dspcard/carrier.cpp) and the FPGA board (type = fpga, kind 3;
// keys in platform/sim/dspcard/fpgaboard.cpp).
//
// A PC card's hardware entry in the machine file:
//   [hardware card0]
//   type = pccard            ; a PC card behind the socket controller
//   controller = 0x3E0       ; index port of the socket controller (0x3E0 / 0x3E2)
//   socket = 0
//   kind = 1
//   io = 0x300               ; the card's I/O ports (16)
//   irq = 10
//   attribute = 0xD0000      ; physical address of the 4 KB attribute memory
//   signature = first        ; first | second | none
//   slotword = 0             ; word after the signature (the driver's slot word)
//   memclient = dspprog      ; optional DSP-memory client
//   fault.absent = 0         ; and the other fault.* switches below
#include <atomic>
#include <cstdint>
#include <string>

namespace kern {
class Instance;
}

namespace sim {

class DspMemoryAccess;
class DspMemoryClient;

struct DspCardSwitches {
    // The socket is empty: ports and attribute memory float (all ones).
    std::atomic<bool> absent{false};
    // Once configured (configuration option register written with 3), every
    // read of the card answers all ones.
    std::atomic<bool> allOnesAfterLoad{false};
    // A foreign claim sits on the card's I/O ports when the drivers start.
    std::atomic<bool> claimConflict{false};
    // A release leaves word 0 as it was (the DSP program does not start).
    std::atomic<bool> releaseKeepsWord0{false};
    // One DSP-memory word whose bits in stuckMask always read as in stuckValue.
    std::atomic<bool> stuckBit{false};
    std::atomic<uint32_t> stuckAddress{0};
    std::atomic<uint32_t> stuckMask{0};
    std::atomic<uint32_t> stuckValue{0};
    // Flash (kinds 1 and 2): an operation that never ends, one that fails
    // with DQ5, and how many status reads an operation lasts.
    std::atomic<bool> flashStuckBusy{false};
    std::atomic<bool> flashFail{false};
    std::atomic<uint32_t> flashBusyReads{4};
    // FPGA board (kind 3): a download that does not match the reference, and
    // a board whose FPGA is configured already at power-up (set before load).
    std::atomic<bool> bitstreamMismatch{false};
    std::atomic<bool> alreadyConfigured{false};
};

class DspCard {
public:
    virtual ~DspCard() = default;
    virtual DspCardSwitches &switches() = 0;
    virtual DspMemoryClient *memoryClient() = 0;    // null when none is attached
    virtual DspMemoryAccess &memory() = 0;
    virtual bool dspRunning() const = 0;
    virtual uint16_t controlA() const = 0;
    virtual uint16_t controlB() const = 0;
    // Latest values written to the address registers (+4, +6).
    virtual uint16_t addressLow() const = 0;
    virtual uint16_t addressHigh() const = 0;
    // Number of releases and holds seen so far.
    virtual uint32_t releases() const = 0;
    virtual uint32_t holds() const = 0;
    virtual uint8_t configOption() const = 0;

    // 1, 2 or 3.
    virtual int kind() const { return 1; }
    // Flash byte b (0 .. 512 KB - 1) as stored (not the status a busy chip answers).
    virtual uint8_t flashByte(uint32_t b) const { (void)b; return 0xFF; }
    virtual void setFlashByte(uint32_t b, uint8_t v) { (void)b, (void)v; }
    // Status reads answered by the flash so far, program and erase operations started.
    virtual uint32_t flashStatusReads() const { return 0; }
    virtual uint32_t flashPrograms() const { return 0; }
    virtual uint32_t flashErases() const { return 0; }
    // FPGA board: its two registers, whether the FPGA is configured, and the
    // bitstream bits shifted in since power-up.
    virtual uint16_t boardRegister1() const { return 0; }
    virtual uint16_t boardRegister2() const { return 0; }
    virtual bool fpgaConfigured() const { return false; }
    virtual uint32_t bitstreamBits() const { return 0; }
    // Interrupts the card has raised on its line (for a carrier module: its
    // pending bit rose), and, for a module, the carrier's pending register.
    virtual uint32_t interruptsRaised() const { return 0; }
    virtual uint8_t carrierPending() const { return 0; }

    // Its memory cleared and its flash as the machine file made it (erased,
    // the signature in place), as at power-up. Registers are left alone: the
    // driver keeps copies of those. A fuzzer uses it to undo what an input
    // wrote, keeping the instance.
    virtual void restoreContents() {}
};

// The index-th DSP card of the instance's machine, in machine-file order
// (null when there is none).
DspCard *dspCard(kern::Instance &instance, int index);
int dspCardCount(kern::Instance &instance);

} // namespace sim
