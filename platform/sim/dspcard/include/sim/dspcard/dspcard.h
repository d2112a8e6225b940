#pragma once
// The simulated DSP card as tests see it: its fault switches, its attached
// DSP-memory client and a few read-outs.
//
// Hardware entry in the machine file (see platform/sim/dspcard/pccard.cpp):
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
};

// The index-th DSP card of the instance's machine, in machine-file order
// (null when there is none).
DspCard *dspCard(kern::Instance &instance, int index);
int dspCardCount(kern::Instance &instance);

} // namespace sim
