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
//   clock.dacexternal = 1000 ; the external output clock, ticks per second
//                           ;   (0-100000000; 0 stands still)
//   pins.base0 = 0x5A       ; input pins: 8255 ports base0-base3, the high-speed
//   pins.hs = 0x1234        ;   port hs, expansion ports exp0-exp31; a port with
//   pins.exp5 = 0x01        ;   pins reads them, any other reads its latch
//   acqbusyreads = 2        ; AcqStatus reads bit 3 (busy) lasts after AcqControl 3 (0-1000)
//   clock.external = 1000   ; the external scan clock, ticks per second (0-100000000; 0: none)
//   clock.comp = 1000       ; the "COMP" scan clock, likewise
//   ttl.rise = 1000000 5000000 ; times (ns of the clock) when the TTL trigger input
//   ttl.fall = 3000000      ;   goes high or low (blanks or commas between; low at 0)
//   source.0 = seq 1500 900 0x834 ; an analog channel's codes, per conversion (below):
//   source.3 = ramp 10 -2   ;   const CODE | seq CODE... (repeating) | ramp FIRST [STEP]
//   source.5 = const 0x7777 ;   (16-bit wrap) | sine AMPLITUDE OFFSET HZ; the channel as
//   source.trigger = seq 0 4000 ; AcqScanEntry numbers it; "trigger": the analog trigger input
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
//   reach a running input chain as the results FIFO delivers them (below;
//   feedInputDma offers bytes directly); a descriptor whose local address is
//   not 0x10 (AcqResultsFIFOLow) or whose next field lacks the direction bit
//   3 holds the input chain, as do 1,024 empty descriptors in a row. The
//   output chain (channel 0) fills the DAC FIFO whenever it has room, at once
//   after the start and then as the pacer takes samples: each descriptor is
//   kept from when the engine reaches it
//   until its bytes are moved (samples little-endian, a byte count may be
//   odd); one whose local address is not 0x24 (DacFIFOLow) or whose next
//   field has the direction bit 3 holds the chain (nothing moves).
// - The output side, on boards of either generation (below): newer ones
//   have the 32-bit output scan counter, the whole pacer divisor and the
//   underrun in DacStatus.
//   The DAC FIFO holds 4,096 samples; the output chain and writes of 18 fill
//   it. DacControl (16) writes: 0x04 clears the FIFO, the scan counter, the
//   tick count and the underrun and overrun latches (a running pacer keeps
//   running); 0x20-0x6F set channel (high nibble - 2)'s word: bit 0 enable,
//   bit 1 signed (kept for the read-out; samples go out as written); the
//   0x10 family (bits 4-7 = 1) is the pacer word: its clock is the
//   acquisition pacer's ticks with bit 2 (0x14), the external clock
//   (`clock.dacexternal`) with bit 1 (0x12, 0x112), else the internal pacer
//   (0x10, 0x18: bit 3 and bit 8 change nothing here). Every pacer word
//   clears the underrun and overrun latches. With bit 0 the output runs from
//   now (the divisor is read then); without it a running output stops and
//   the output runs again when the input side starts conversions with the
//   select bits 0x34 (from then, on the divisor and clock of then). Other
//   values are latched only.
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
//   (immediateOutputs), with their busy bits as above. The loopback (test
//   mode 2 of register 123) takes the FIFO's samples one per acquisition
//   tick; one that finds it empty latches the underrun as a pacer tick does.
// - The board's generation follows its device id: 0x0468 is a newer board
//   (48 MHz acquisition clock, scan-list words written whole, FIFOAlt, 32-bit
//   transfers), every other id an older one (1 MHz, scan-list words as two
//   byte writes, the 16-bit scan counter and the shadow).
// - Scan-list FIFO (1): cells of 8 bits (older, 4,096) or 16 bits (newer,
//   1,024); each write of register 1 stores one cell (its low byte on older
//   boards), writes beyond the depth are dropped. An older entry is four
//   words, each two cells low byte first; a newer entry one 32-bit word, low
//   cell first. AcqControl 4 empties it; AcqControl 7 empties it for the raw
//   write mode, which the AcqControl 0 right after it keeps (writes are stored
//   as written in every mode: nothing is decoded at a write); AcqControl 3
//   and then 0x15 enter the read mode, in which each read of register 1
//   returns the next cell (0 past the end), until the next AcqControl write.
//   Conversions use the entries up to the first with the last-entry bit,
//   decoded when they start (AcqScanEntry below). Fault switch: stuck cell
//   bits, stored as the switch says.
// - AcqControl (0) by value: 3 reset (conversions stop; the results FIFO,
//   the counters, the error bits and the shadow are cleared; busy for
//   `acqbusyreads` reads); 4, 7, 0x15 the scan-list FIFO (above); 0x30-0x3F
//   and 0x130-0x13F the pacer select: with bit 0 conversions start now (if
//   not running), without it they stop and the select waits for a trigger
//   word; bit 1 selects the external clock, else the internal pacer or, after
//   AcqControl 0x61, the "COMP" clock (0x60 goes back to the pacer); select
//   bits 0x34 tell the output side that conversions started; 0x40-0x4F the
//   conversion-control word (kept); 0x50-0x5F (0x54) empties the setpoint
//   FIFO; anything else (0x10, 0x11, 0x71) is taken and does nothing more.
// - Pacer: registers 2, 3, 5 hold a 48-bit divisor d (read when the pacer
//   starts); tick k comes at start + k x (d + 1) clock ticks (1 or 48 MHz),
//   k = 1, 2, ..., exact to the ns. The external and "COMP" clocks tick at
//   their rates (machine file or setClockRate; a new rate counts from now,
//   0 stops them). Each tick converts one scan: one sample per entry into the
//   results FIFO, all at the tick's time. An analog entry takes its channel's
//   source (sequence and ramp step once per conversion of the channel, from
//   their start at each conversion start; a sine follows the clock; a channel
//   without a source gives 0); a digital entry what its register reads then
//   (older: the code in word 2 is the register's byte offset, newer: the code
//   is its index: pins, ports, counters at that time).
// - Results FIFO, 16,384 samples, moved by DMA channel 1 while its chain runs:
//   older boards in bursts of 32 samples (and after every scan of more than
//   32 entries), newer boards in bursts of 256 and whenever the oldest
//   sample has waited 1 ms. When conversions stop or their clock stands,
//   every pair moves at once; a lone sample waits for its partner (older
//   boards: in "AcqResultsShadow", 10, with AcqStatus bit 1). What the chain
//   does not take waits; a full FIFO loses samples and sets AcqStatus bit 6.
// - Counting since the last reset: "AcqScanCounter" (4) the scans, 16 bits;
//   newer boards' "FIFOAlt" (126) the 32-bit transfers (sample pairs) into
//   the FIFO, two reads: the low half, which latches the high half, then the
//   high half. So the counter leads the samples in memory by fewer than 32
//   (older) or 256 (newer) samples, and newer samples counted 1 ms ago are
//   in memory.
// - AcqStatus (read of 0): bit 0 converting (the pacer runs and its clock
//   ticks; a test mode counts), 1 the shadow holds a sample (older boards,
//   not converting), 2 conversion error, 3 busy, 4 ready (not busy), 6 FIFO
//   overflow, 6-8 from the fault switches; bits 2 and 6-8 stay until a reset.
//   The output side adds bit 9.
// - Triggers: a pacer select written alone and then (or before) a
//   trigger-control word (89) with bit 0 make the conversions wait: bit 4 the
//   TTL input, else the analog trigger input sampled at the pacer's ticks
//   from the wait's start; bits 1-2: 0x01 rising edge, 0x05 falling edge,
//   0x03 above, 0x07 below (a level that holds at the start fires at once).
//   The analog levels are the trigger DACs' codes << 4: rising fires above
//   the threshold once a sample was below the hysteresis, falling below the
//   threshold once one was above it. Conversions then start at the trigger's
//   time and "TrigStatus" bit 3 reads 1 until the next trigger-control write
//   (which never stops running conversions).
// - Trigger DACs (94): bit 15 set the threshold latch, else the hysteresis
//   (12 bits each), with their busy bit. Setpoint FIFO (9): words after
//   AcqControl 0x54, five to a record.
// - Register 123: 1 runs the pacer with a ramp 0, 1, 2 ... (from 0 at each
//   enable), one sample per tick in place of the scan; 2 (loopback) one
//   sample per tick from the output side's FIFO; 0 ends them. Fault switch:
//   stuck ramp bits.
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
    // The acquisition side (scans count from 1 after each AcqControl 3;
    // 0: never). AcqStatus bit 2 rises when scan k is converted.
    std::atomic<uint32_t> conversionErrorAtScan{0};     // fault.converror = k
    // AcqStatus bit fifoErrorBit (6, 7 or 8) rises when scan k is converted.
    std::atomic<uint32_t> fifoErrorBit{6};              // fault.fifoerrorbit = 6 | 7 | 8
    std::atomic<uint32_t> fifoErrorAtScan{0};           // fault.fifoerror = k
    // AcqStatus bit 3 (busy) never clears.
    std::atomic<bool> acqBusyStuck{false};              // fault.acqbusy
    // Scan-list FIFO cells (8 bits on older boards, 16 on newer ones): the
    // bits in the mask are stored as in the value.
    std::atomic<uint16_t> scanListStuckMask{0};         // fault.scanlistmask
    std::atomic<uint16_t> scanListStuckValue{0};        // fault.scanlistvalue
    // Test mode 1's ramp: the bits in the mask read as in the value.
    std::atomic<uint16_t> rampStuckMask{0};             // fault.rampmask
    std::atomic<uint16_t> rampStuckValue{0};            // fault.rampvalue
    // The output side: the DACs' shortest period in ns (0: none); an output
    // pacer faster than that sets AcqStatus bit 9 at its ticks.
    std::atomic<uint32_t> dacShortestPeriodNs{0};       // fault.dacperiod = ns
    // The output DMA moves nothing more into the DAC FIFO (it falls behind).
    std::atomic<bool> dacDmaStall{false};               // fault.dacstall
};

// What an analog channel (or the trigger input) gives at each conversion, as
// 16-bit codes.
struct AcqSource {
    enum class Kind { Constant, Sequence, Ramp, Sine };
    Kind kind = Kind::Constant;
    uint16_t value = 0;              // Constant: the code; Ramp: the first code
    int32_t step = 1;                // Ramp: added at each conversion (16-bit wrap)
    std::vector<uint16_t> codes;     // Sequence: one per conversion, repeating
    double amplitude = 0;            // Sine: offset + amplitude x sin(2 pi hz t),
    double offset = 32768;           //   t the conversion's clock time in seconds,
    double hz = 0;                   //   rounded and kept to 0-0xFFFF

    static AcqSource constant(uint16_t code);
    static AcqSource sequence(std::vector<uint16_t> codes);
    static AcqSource ramp(uint16_t first, int32_t step = 1);
    static AcqSource sine(double amplitude, double offset, double hz);
};

// One entry of the scan-list FIFO, decoded in the board's format.
struct AcqScanEntry {
    bool digital = false;
    // Analog: older boards the table position (0-15), or 16 x (expansion
    // position + 1) + expansion channel where word 2 names one; newer boards
    // bank << 8 | sub-bank << 6 | channel. Digital: as the analog entry
    // before it (newer) or the register index it reads (older).
    uint32_t channel = 0;
    uint32_t gain = 0;            // older: gain index 0-6 from the gain code; newer: bits 24-27
    uint32_t input = 0;           // digital: the register index whose value the entry takes
    bool last = false;            // the last-entry bit
    bool differential = false;
    bool unipolar = false;        // older: word 3 bit 7
    bool internal = false;        // newer: an internal input (select 0x200000)
    uint32_t expansionGain = 0;   // older: word 2 bits 4-5
    uint32_t periodClass = 0;     // newer: bits 29-31
    uint16_t words[4] = {};       // as stored: older words 0-3, newer low and high
};

// Five words of the setpoint FIFO (9).
struct SetpointRecord {
    uint16_t limitA = 0, limitB = 0, output1 = 0, output2 = 0, typeFlags = 0;
};

enum class AcqClock { External, Comp };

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

    // The acquisition side. Sources apply from the clock's now on; a channel
    // without one gives 0. Channel numbers are those AcqScanEntry decodes.
    virtual void setChannelSource(uint32_t channel, const AcqSource &source) = 0;
    virtual void clearChannelSources() = 0;
    virtual void setTriggerInputSource(const AcqSource &source) = 0;
    // Ticks per second of the external and "COMP" scan clocks (0: stopped).
    virtual void setClockRate(AcqClock clock, uint32_t perSecond) = 0;
    // The TTL trigger input goes high (or low) at a time of the clock.
    virtual void addTtlEvent(int64_t atNs, bool high) = 0;
    // The scan-list FIFO: its cells as stored (8 bits each on older boards,
    // 16 on newer ones), and decoded into entries in the board's format.
    virtual std::vector<uint16_t> scanListCells() const = 0;
    virtual std::vector<AcqScanEntry> scanList() const = 0;
    virtual std::vector<SetpointRecord> setpoints() const = 0;
    // The trigger DACs' latches (12-bit codes) and every write to 94.
    virtual uint16_t triggerThresholdDac() const = 0;
    virtual uint16_t triggerHysteresisDac() const = 0;
    virtual std::vector<uint16_t> triggerDacWrites() const = 0;
    // Since the board was built: scans converted (pacer ticks that produced
    // samples) and samples put into the results FIFO.
    virtual uint64_t scansConverted() const = 0;
    virtual uint64_t samplesConverted() const = 0;
    // Samples still in the results FIFO (not yet in memory).
    virtual uint32_t resultsWaiting() const = 0;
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
