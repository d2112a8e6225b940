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
//   eeprotect = 0x00        ; the base EEPROM's protection byte at start (0x00-0xFF)
//   eebusyreads = 3         ; status reads a page write stays busy (0-1000)
//   module = none           ; the expansion module: none | blank (all 0xFF) |
//                           ;   descriptor (generated, below) | a bare file name
//                           ;   of a 512-byte image (code or program folder)
//   moduletype = 31         ; module = descriptor: the ExpansionDescriptor at 0
//   modulesubtype = 2
//   moduleserial = 1234     ; 0-9999999
//   portbusyreads = 1       ; reads of register 7 bit 15 stays busy (0-1000)
//   modulewritereads = 2    ; ready/busy polls a written module byte takes (0-1000)
//   rate.input0 = 1000      ; CtrInput0-3 (68-71): counts per second (0-100000000)
//   rate.channel0 = 1000    ; counter/timer channels 0-3 (48-55): counts per second
//   setpointresult = 0x1234 ; what SetpointResult (11) reads (0-0xFFFF)
//   dacclock = 48000        ; the output pacer's clock in kHz (1-1000000; default
//                           ;   48000 on the newer boards, device 0x0468, else 100)
//   rate.dacexternal = 1000 ; the external output clock, ticks per second (0-100000000)
//   pins.base0 = 0x5A       ; input pins: 8255 ports base0-base3, the high-speed
//   pins.hs = 0x1234        ;   port hs, expansion ports exp0-exp31; a port with
//   pins.exp5 = 0x01        ;   pins reads them, any other reads its latch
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
// - FPGA registers: latches, except 93 (a latch with the stuck-bits switch),
//   the output side's (below) and the busy bits of 16: a write to 22 sets
//   bit 1, to 94 bit 2, to 28 + n bit 4 + n, a write or read of 92 bit 3;
//   each clears after `busyreads` reads of 16 (the read that finds it set
//   counts). A read of 16 also shows the output side's bits 0 (the DAC FIFO
//   holds data) and, on newer boards, 1 (underrun, latched): bit 1 then
//   reads 1 while either the reference DACs are busy or the underrun is
//   latched. No busy wait masks bit 0; the underrun clears with the pacer
//   word that ends the run, so the reference DACs' waits work after it.
//   Reads of 0 show the latch with bit 9 from the output side.
// - The base EEPROM (4 KB) behind 27 (control: bit 0 enable, bit 1 16-bit
//   transfer, bit 2 keep selected) and 92 (data); in a 16-bit transfer the
//   first byte on the wire is the high byte. Contents are given as the bytes
//   a reader's buffer holds. Commands: 0x03 read (16-bit address); 0x06 write
//   enable, 0x04 write disable; 0x02 page write (16-bit address, then the
//   bytes; 32-byte pages, the address wrapping inside its page), taken when
//   the chip is deselected if write-enabled, which then clears; 0x05 status
//   read: bit 0 busy for `eebusyreads` status reads after a page write, bit 1
//   write enabled, bits 2-3 and 7 the protection byte; 0x01 status write of
//   the protection byte (no write enable needed; kept for the instance's
//   life, as a non-volatile chip keeps it): bits 2-3 = 1 protect the upper
//   quarter, 2 the upper half, 3 everything. A protected byte is not changed.
//   While busy only the status read is answered.
// - The expansion utility port (7): a write of v | 0x100 updates the module's
//   pins from v (select 0x80, clock 0x40, data-in 0x20) and then reads bit 15
//   busy for `portbusyreads` reads; a write without 0x100 changes nothing.
//   Reads: bit 15 busy, bit 14 set when no module is fitted, bit 7 the
//   module EEPROM's data-out. The module EEPROM (512 x 8, three-wire) takes
//   on rising clocks while selected a start bit 1, two opcode bits and nine
//   address bits: 10 read (a dummy 0 and then the eight data bits, most
//   significant first), 01 write (eight data bits; once deselected while
//   write-enabled the byte is written and data-out shows busy (0) for
//   `modulewritereads` rising clocks, then ready (1)), 00 with address
//   11xxxxxxx write enable and 00xxxxxxx write disable.
// - Digital I/O: DioControl (24) is a latch; while its last value is 0x32,
//   registers 32-63 are the expansion ports 0-31 (latches) and nothing else;
//   otherwise 32-35 are the 8255 ports and 40-63 the counter/timer block.
//   The high-speed port (25) is a latch. A port with input pins (machine
//   file or setInputPins) reads them, any other its latch.
// - Counters: 64, 40-47, 80-87 are latches; CtrInput0-3 (68-71) read the low
//   16 bits of the input's count, and 48 + 2n / 49 + 2n the low and high
//   words of counter/timer channel n's 32-bit count; counts are the rate
//   times the clock's time since the board was built.
// - SetpointResult (11) reads `setpointresult`; the reference DACs (22) are
//   latches with their busy bit.
// - The bridge's chained DMA engine, channels 0 and 1: mode (0x80, 0x94;
//   chaining, bit 9, is required), descriptor pointer (0x90, 0xA4) and
//   command/status bytes (0xA8, 0xA9: bit 0 enable, 1 start, 2 abort, 3
//   clear interrupt, 4 done, read-only). Enable with start runs the chain
//   from the descriptor pointer; each descriptor {PCI address, local
//   address, count, next (bit 1 end of chain)} is read from physical memory
//   when the engine reaches it, so a marked end takes effect on the next
//   pass. The chain's end raises "done"; so does an abort: on the 9080 bit 2
//   with enable clear, on the 9056 bits 1 and 2 with enable clear. Data
//   reach a running input chain as the results FIFO delivers them
//   (feedInputDma for now). The output chain (channel 0) fills the DAC FIFO
//   whenever it has room, at once after the start and then as the pacer
//   takes samples: each descriptor is kept from when the engine reaches it
//   until its bytes are moved (samples little-endian, a byte count may be
//   odd); one whose local address is not 0x24 (DacFIFOLow) or whose next
//   field has the direction bit 3 holds the chain (nothing moves).
// - The output side, boards of both generations: newer ones are device
//   0x0468 (the 32-bit output scan counter, the whole pacer divisor, the
//   underrun in DacStatus), the others older.
//   The DAC FIFO holds 4,096 samples; the output chain and writes of 18 fill
//   it. DacControl (16) writes: 0x04 clears the FIFO, the scan counter, the
//   tick count and the underrun and overrun latches (a running pacer keeps
//   running); 0x20-0x6F set channel (high nibble - 2)'s word: bit 0 enable,
//   bit 1 signed (kept for the read-out; samples go out as written); the
//   0x10 family (bits 4-7 = 1) is the pacer word: its clock is the
//   acquisition pacer's ticks with bit 2 (0x14), the external clock
//   (`rate.dacexternal`) with bit 1 (0x12, 0x112), else the internal pacer
//   (0x10, 0x18: bit 3 and bit 8 change nothing here). Every pacer word
//   clears the underrun and overrun latches. With bit 0 the output runs from
//   now (the divisor is read then); without it a running output stops and
//   the output runs again when the input side starts conversions with the
//   select bits 0x34. Other values are latched only.
//   The internal pacer ticks every (divisor + 1) periods of `dacclock`,
//   the first tick one period after the start; the divisor is 21 | 23 << 16
//   | 17 << 32 on newer boards and 21 alone on older ones. At each tick one
//   sample per enabled channel leaves the FIFO, channels in order 0-4, into
//   the channel's captured stream (outputStream); channel 4's sample also
//   goes to the high-speed port's latch (25). A tick that finds the FIFO
//   empty latches the underrun: DacStatus bit 1 on newer boards, AcqStatus
//   bit 9 on older ones; the ticks after it put out nothing. With
//   fault.dacperiod set, an internal or external pacer whose period is
//   shorter latches AcqStatus bit 9 at its ticks on either generation.
//   The output scan counter (14) counts the ticks since the last clear: 16
//   bits on older boards; on newer ones a read gives the low word and
//   latches the high word, which the next read gives.
//   Writes of 28 + n (the immediate outputs) are captured in order
//   (immediateOutputs), with their busy bits as above.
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
    // The base EEPROM stays busy after a page write.
    std::atomic<bool> eepromBusyStuck{false};           // fault.eebusy
    // Reads of this base-EEPROM byte (as a reader's buffer holds it) come
    // back inverted (0xFFFFFFFF: none).
    std::atomic<uint32_t> eepromBadByte{0xFFFFFFFFu};   // fault.eebadbyte = address
    // Register 7 bit 15 never clears.
    std::atomic<bool> portBusyStuck{false};             // fault.portbusy
    // A DMA channel's "done" never rises; an abort leaves it running.
    std::atomic<bool> dmaNeverDone{false};              // fault.dmanodone
    // The output side: the DACs' shortest period in ns (0: none); an output
    // pacer faster than that sets AcqStatus bit 9 at its ticks.
    std::atomic<uint32_t> dacShortestPeriodNs{0};       // fault.dacperiod = ns
    // The output DMA moves nothing more into the DAC FIFO (it falls behind).
    std::atomic<bool> dacDmaStall{false};               // fault.dacstall
};

enum class DioPort { Base, HighSpeed, Expansion };

struct PciConfigWrite {
    uint32_t offset;
    uint32_t length;
    uint32_t value;   // the bytes written, little-endian
};

struct RegisterWrite {
    uint32_t index;   // FPGA register index (0-127)
    uint16_t value;
};

// The output side as it stands.
struct DacState {
    bool running = false;          // the output pacer runs
    bool waitsForInput = false;    // stopped by a pacer word: runs at the input's start with 0x34
    uint16_t pacerWord = 0;        // the last pacer word (0x10 family) written
    uint16_t channelWord[5] = {};  // the last channel word of channels 0-4 (bit 0 enable, bit 1 signed)
    uint32_t fifoCount = 0;        // samples in the DAC FIFO
    uint64_t ticks = 0;            // pacer ticks since the last clear (0x04)
    uint32_t scanCount = 0;        // the output scan counter (32 bits; older boards show the low 16)
    uint64_t divisor = 0;          // the pacer divisor taken at the last start
    bool underrun = false;         // DacStatus bit 1 latched (newer boards)
    bool acqBit9 = false;          // AcqStatus bit 9 latched
    uint64_t loopbackSamples = 0;  // samples moved to the input by test mode 2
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
    virtual uint8_t eepromProtection() const = 0;
    virtual void setEepromProtection(uint8_t value) = 0;

    // The expansion module and its EEPROM (512 bytes; empty without a module).
    virtual bool moduleFitted() const = 0;
    virtual std::vector<uint8_t> moduleEeprom() const = 0;
    virtual void setModuleEeprom(uint32_t address, const void *bytes, uint32_t count) = 0;

    // Digital ports: input pins (a port with pins reads them) and the
    // expansion ports' latches.
    virtual void setInputPins(DioPort kind, uint32_t port, uint16_t value) = 0;
    virtual void clearInputPins(DioPort kind, uint32_t port) = 0;
    virtual uint16_t expansionPort(uint32_t port) const = 0;
    // Counts per second of CtrInput n and of counter/timer channel n.
    virtual void setInputRate(uint32_t n, uint32_t perSecond) = 0;
    virtual void setChannelRate(uint32_t n, uint32_t perSecond) = 0;

    // The bridge's DMA channels (0, 1): the command bytes written, whether
    // the channel runs, and bytes delivered to channel 1 as the results FIFO
    // would (the bytes moved; the rest finds no running chain).
    virtual std::vector<uint8_t> dmaCommandWrites(int channel) const = 0;
    virtual bool dmaRunning(int channel) const = 0;
    virtual uint32_t feedInputDma(const void *bytes, uint32_t count) = 0;

    // The output side. Streams: what each output channel put out at its
    // pacer ticks (0-3 the analog outputs as codes, 4 the high-speed digital
    // port as port values), in order, the first 4,194,304 samples kept; the
    // count goes on. Immediate outputs: the values written to DacSetting n
    // (28 + n), in order. Clearing empties both.
    virtual std::vector<uint16_t> outputStream(uint32_t channel) const = 0;
    virtual uint64_t outputCount(uint32_t channel) const = 0;
    virtual std::vector<uint16_t> immediateOutputs(uint32_t channel) const = 0;
    virtual void clearOutputStreams() = 0;
    virtual DacState dacState() const = 0;
    // Ticks per second of the external output clock (0x12 / 0x112).
    virtual void setDacExternalRate(uint32_t perSecond) = 0;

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
