#pragma once
// The simulated PCI acquisition boards as tests see them: read-outs, logs and
// fault switches.
//
// Hardware entries of the machine file (every number is range-checked; an
// entry with a value outside what the board holds is refused with a line
// naming the key):
//
//   [hardware board0]
//   type = acqboard
//   bus = 1                 ; 0-31
//   slot = 4                ; 0-31 (function 0)
//   device = 0x0468         ; PCI device id
//   subsystem = 0x0002      ; PCI subsystem id
//   vendor = 0x4F52         ; vendor and subsystem vendor (default: the boards' own)
//   bridge = 9056           ; 9056 | 9080 | the bridge's 32-bit id word (0x...)
//   power = 0               ; power state at start, 0 (D0) - 3 (D3)
//   cpld = 4                ; CPLD signature 0-15 (default 4 on a 9056 board, 5 else)
//   readyreads = 1          ; CPLD reads before its ready bits show, per word (0-1000)
//   busyreads = 1           ; DacStatus reads a busy bit lasts (0-1000)
//   irq = 11                ; interrupt line byte (0-255)
//   bar0 = 0xF0000000       ; bridge window (256 bytes) and board window (8 KB):
//   bar2 = 0xF0002000       ;   aligned, below 4 GB, outside the pool's frames;
//                           ;   by default one pair per bus and slot from 0xF0000000
//   reference = fenrow2k_9056.bin ; the image the download is checked against
//                           ;   (a bare file name, in the code folder or the
//                           ;   program folder; default: the image of the bridge kind)
//   eeprom = blank          ; blank (all 0xFF) | board (generated, below) | a bare
//                           ;   file name of a 4,096-byte image (code or program folder)
//   serial = 1234           ; eeprom = board: the BoardInfo record at 4064
//   boardtype = 40
//   subtype = 0
//   marker = good           ; good | bad (the validity value)
//   checksum = good         ; good | bad
//   fault.signature = 1     ; and the other fault.* keys of AcqBoardSwitches below
//
//   [hardware other]
//   type = pcidevice        ; another vendor's function: configuration space only
//   bus = 0
//   slot = 7
//   vendor = 0x8086
//   device = 0x1234
//   subsystem = 0           ; subsystem id (subsystem vendor = vendor)
//
//   [hardware bus3]
//   type = pcibus           ; a further bus that exists without a function
//   bus = 3                 ; 0-255
//   described = 1           ; 0 switches the PCI hardware description off
//
// The registry part of a machine with boards holds the driver's service key
// and, where a client's set-up is wanted, its device keys:
//   [registry fenrow2k]
//   ImagePath = sz:fenrow2k.so
//   [registry tiro\fenrw2K0]
//   Protocol = dword:400
//   BasePortAddress = dword:0x00010004   ; bus << 16 | slot
//   DeviceType = dword:40
//   Flags = dword:0
// Tests build the same machines in code with Instance::Options::machineText.
//
// The board model (what the hardware sees; every part advances to the clock's
// now at each access and tick, so skipped time has its effect):
// - Configuration space: vendor/device at 0, command at 4 (bit 1 memory
//   enable honoured), BAR 0 at 0x10 and BAR 2 at 0x18 (fixed), latency timer
//   at 0x0D, subsystem at 0x2C, interrupt line at 0x3C, a power-management
//   capability at 0x40 with the power state in bits 0-1 of 0x44. Only the
//   command word, the cache line and latency bytes, the interrupt line and
//   the power state are writable; every write is logged. Outside D0 or with
//   memory disabled both windows read all ones and ignore writes.
// - Bridge window (BAR 0): the id word at 0x70; CNTRL at 0x6C, where a rising
//   bit 16 starts a configuration (the FPGA is unconfigured until it is done),
//   bit 17 reads 1 while the FPGA is configured and a rising bit 29 or 30
//   resets the loader (not a finished configuration); the rest are latches.
// - Board window (BAR 2): FPGA registers 0-127 at 2 x index (0xFFFF and no
//   effect until configured), the CPLD at 0x1000: signature in bits 15-12.
//   9056: bits 1 and 2 show after `readyreads` reads since the last word;
//   the words arrive byte-swapped (the image's first byte in bits 15-8) and
//   must match; by default "done" rises 4 words before the end of the data.
//   9080: bit 1 rises at the start pulse and drops at a data error; the
//   logic expects 0xFF20, then the data words (first byte in bits 15-8); with
//   signature 5 a word written before bit 2 was read as 1, with any other a
//   word less than 14 us after the one before, is a data error; "done" rises
//   once the last word is in. Bit 2 shows after `readyreads` reads.
// - FPGA registers: latches, except 93 (a latch with the stuck-bits switch)
//   and the busy bits of 16: a write to 22 sets bit 1, to 94 bit 2, to 28 + n
//   bit 4 + n, a write or read of 92 bit 3; each clears after `busyreads`
//   reads of 16 (the read that finds it set counts).
// - The base EEPROM (4 KB) behind 27 (control: bit 0 enable, bit 1 16-bit
//   transfer, bit 2 keep selected) and 92 (data): the read command 0x03 with
//   a 16-bit address; in a 16-bit transfer the first byte on the wire is the
//   high byte. Contents are given as the bytes a reader's buffer holds.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kern {
class Instance;
}

namespace sim {

struct AcqBoardSwitches {
    // The CPLD answers a signature other than its own (its own + 1).
    std::atomic<bool> wrongSignature{false};            // fault.signature
    // 9056: the ready bits never show.
    std::atomic<bool> neverReady{false};                // fault.neverready
    // "Done": after word k (counting the words of this configuration from 1;
    // 0: the default), only after the last word, or never.
    std::atomic<uint32_t> doneAfterWord{0};             // fault.doneafter = k
    std::atomic<bool> doneOnlyAfterLast{false};         // fault.donelate
    std::atomic<bool> neverDone{false};                 // fault.nodone
    // 9080: bit 1 never rises.
    std::atomic<bool> initNeverRises{false};            // fault.noinit
    // Word k (from 1) of a configuration is a data error (0: none).
    std::atomic<uint32_t> dataErrorAtWord{0};           // fault.dataerror = k
    // The FPGA is configured at power-on (read when the board is built).
    std::atomic<bool> configuredAtPowerOn{false};       // fault.configured
    // Register 93: bits in stuckMask read as in stuckValue.
    std::atomic<uint16_t> stuckMask{0};                 // fault.stuckmask
    std::atomic<uint16_t> stuckValue{0};                // fault.stuckvalue
    // DacStatus busy bits that never clear once set.
    std::atomic<uint16_t> holdBusy{0};                  // fault.holdbusy
};

struct PciConfigWrite {
    uint32_t offset;
    uint32_t length;
    uint32_t value;   // the bytes written, little-endian
};

struct RegisterWrite {
    uint32_t index;   // FPGA register index (0-127)
    uint16_t value;
};

class AcqBoard {
public:
    virtual ~AcqBoard() = default;
    virtual AcqBoardSwitches &switches() = 0;
    virtual uint32_t bus() const = 0;
    virtual uint32_t slot() const = 0;
    virtual uint64_t bridgeWindow() const = 0;      // BAR 0
    virtual uint64_t boardWindow() const = 0;       // BAR 2
    virtual bool is9080() const = 0;
    virtual uint32_t bridgeId() const = 0;
    virtual uint16_t commandWord() const = 0;
    virtual uint8_t powerState() const = 0;
    virtual uint8_t latencyTimer() const = 0;
    virtual uint8_t interruptLine() const = 0;
    virtual std::vector<PciConfigWrite> configWrites() const = 0;

    virtual uint32_t cntrl() const = 0;
    virtual uint32_t bridgeRegister(uint32_t offset) const = 0;   // 32 bits at offset & ~3
    virtual bool fpgaConfigured() const = 0;
    // Configurations started (rising CNTRL bit 16) and finished so far.
    virtual uint32_t configurationsStarted() const = 0;
    virtual uint32_t configurationsDone() const = 0;
    // Words accepted in the current configuration, data errors seen, CPLD reads.
    virtual uint32_t cpldWords() const = 0;
    virtual uint32_t dataErrors() const = 0;
    virtual uint32_t cpldReads() const = 0;

    virtual uint16_t fpgaRegister(uint32_t index) const = 0;      // the latch
    virtual std::vector<RegisterWrite> registerWrites() const = 0;
    virtual uint32_t dacStatusReads() const = 0;

    virtual std::vector<uint8_t> eeprom() const = 0;              // 4,096 bytes
    virtual void setEeprom(uint32_t address, const void *bytes, uint32_t count) = 0;

    virtual void clearLogs() = 0;
};

// A foreign PCI function (type = pcidevice): its configuration writes.
class ForeignPciDevice {
public:
    virtual ~ForeignPciDevice() = default;
    virtual std::vector<PciConfigWrite> configWrites() const = 0;
};

// The index-th board (or foreign device) of the instance, in machine-file
// order; null when there is none.
AcqBoard *acqBoard(kern::Instance &instance, int index);
int acqBoardCount(kern::Instance &instance);
ForeignPciDevice *foreignPciDevice(kern::Instance &instance, int index);

} // namespace sim
