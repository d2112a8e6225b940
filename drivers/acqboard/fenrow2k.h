#pragma once
// fenrow2k, the PCI acquisition-board driver: its driver-wide state, the
// trace ring, the worker threads and the small kernel services its parts
// share.
#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "kernel/acqboard_ioctl.h"
#include "kernel/ddk.h"

namespace fenrow2k {

using namespace kern;
using namespace kern::acq;

constexpr uint32_t kPoolTag = poolTag("Fnrw");

// ---- trace ring --------------------------------------------------------------
constexpr uint32_t kTraceRingBytes = 100000;
constexpr uint32_t kTraceWrap = 99999;   // the ring's wrap length
constexpr size_t kTraceLineBytes = 256;

// Line categories: a line is recorded when all bits of its category are in
// the mask; category 0 lines always are.
constexpr uint32_t TRACE_ATTACH = 0x800;
constexpr uint32_t TRACE_DELAY = 0x12000;
constexpr uint32_t TRACE_REGISTER = 0x40200;
constexpr uint32_t TRACE_EVENT = 0x100020;
constexpr uint32_t TRACE_RUN = 0x100080;
constexpr uint32_t TRACE_DETAIL = 0x100100;
constexpr uint32_t TRACE_WORKER_FAILED = 0x100800;
// Mask bits of their own.
constexpr uint32_t TRACE_TO_DEBUGGER = 0x1;
constexpr uint32_t TRACE_STAMPS = 0x2;

// Everything that would be a global of the driver lives here, so one module
// can serve several kernel instances at once.
struct DriverState {
    Driver *driver = nullptr;
    char traceRing[kTraceRingBytes] = {};
    uint32_t traceWritePos = 0;
    uint32_t traceReadPos = 0;
    std::atomic<uint32_t> traceMask{0};
    bool firstStamp = true;
    int64_t timeBase = 0;
    KMutex *traceLock = nullptr;
    void *devices = nullptr;   // the devices created (a std::vector<Device *>)
    // DMA areas of closed opens whose channel may still run: kept until unload.
    struct KeptDmaAreas *keptDmaAreas = nullptr;
    KMutex *keptLock = nullptr;
};

// The driver-wide state of a fresh driver (null when out of memory) and its end.
DriverState *createDriverState(Driver *driver);
void destroyDriverState(DriverState *d);

void traceWrite(DriverState *d, uint32_t category, const char *format, ...) __attribute__((format(printf, 3, 4)));
// The message is formatted first and then written as a category-0 line.
void traceWriteUnmasked(DriverState *d, const char *format, ...) __attribute__((format(printf, 2, 3)));
void traceHexDump(DriverState *d, const char *title, uint32_t base, const uint8_t *bytes, uint32_t count);
bool traceEnabled(const DriverState *d, uint32_t bits);
void traceAttach(DriverState *d, uint32_t flags, bool start);
void traceFlush(DriverState *d);
uint32_t traceUnread(DriverState *d);
// IOCTL_ACQ_TRACE: +4 operations (1 set mask, 2 read, 4 reset), +8 mask,
// +12 buffer size, +16 buffer; out +20 bytes copied, +24 bytes unread.
void traceControl(DriverState *d, Request *rq, IoctlParams &p);

// ---- worker threads ------------------------------------------------------------
using PassFn = uint32_t (*)(void *argument);

struct WorkerThread {
    SystemThread *thread = nullptr;
    KEvent *startedEvent = nullptr;
    KEvent *goEvent = nullptr;
    KEvent *idleEvent = nullptr;
    KEvent *exitedEvent = nullptr;
    KEvent *wakeEvent = nullptr;
    std::atomic<uint32_t> stop{0};
    std::atomic<uint32_t> running{0};   // the last pass asked to go on
    std::atomic<uint32_t> started{0};   // the side has started the worker
    PassFn pass = nullptr;
    void *argument = nullptr;
    uint32_t periodMs = 0;
    DriverState *driver = nullptr;       // for its traces
};

// 1 when the worker runs (idle, waiting for its go event), else 0.
uint32_t CreateDaqThread(DriverState *d, WorkerThread *w, PassFn pass, void *argument, uint32_t periodMs);
void workerResume(WorkerThread *w);
void workerPause(WorkerThread *w);
// Ends the worker; true when it signalled its end within 1 s. It is joined
// before anything it uses goes.
bool ExitDaqThread(WorkerThread *w);
void StartAdcEvent(WorkerThread *w, uint32_t sideActive, uint32_t transferActive);
void StopAdcEvent(WorkerThread *w, uint32_t transferActive, uint32_t sideActive, bool wait);
void wakeWorker(WorkerThread *w);
// A wait of up to us microseconds (0: no limit); true unless the time ran out.
bool timedWait(KEvent *e, uint32_t us);

// ---- kernel services -------------------------------------------------------------
// Of the allocation kinds only 1 (non-paged) is built: the driver uses no other.
constexpr uint32_t kNonPaged = 1;
void *allocMemory(size_t bytes, uint32_t tag, uint32_t kind);
void freeMemory(void *p, size_t bytes, uint32_t kind);
KMutex *initMutex();
void acquire(KMutex *m);
void release(KMutex *m);
// 100-ns units since a performance-counter reading (0: the reading now).
int64_t elapsedTicks(int64_t start);
// A busy wait, traced under TRACE_DELAY.
void delayExecution(DriverState *d, uint32_t us);

// Every poll that has a time-out stalls this long between its reads, so it
// ends after at most time-out / quantum reads on any clock.
constexpr uint32_t kPollQuantumUs = 10;
// The 9080 loader's waits: until the system time has advanced by more than
// 20 ms; and a polled condition with the same limit (true once it holds).
void waitSystemTime20ms();
bool pollSystemTime20ms(bool (*condition)(void *), void *context);

// A caller's buffer, locked for modify access as user memory of the
// request's caller; a null address or a length of 0 is traced and fails.
void *utilLockBuffer(DriverState *d, Request *rq, uint32_t address, uint32_t bytes, LockedBuffer **mdl);
// The driver's own buffer (inside one of its pool blocks), as kernel memory.
void *utilLockKernelBuffer(DriverState *d, void *address, uint32_t bytes, LockedBuffer **mdl);
void utilUnlockBuffer(LockedBuffer **mdl);
void *utilMapIoSpace(DriverState *d, uint64_t physical, uint32_t bytes);
void utilUnmapIoSpace(DriverState *d, void *address, uint32_t bytes);
uint32_t physicalAddress32(const void *address);
// The value's bytes into a zeroed buffer; the number of bytes read, 0 when
// the value is missing, of another type or larger than the buffer.
uint32_t readRegistryValue(const char *keyPath, const char *name, uint32_t type, void *buffer, uint32_t size);

// ---- board records --------------------------------------------------------------
constexpr uint32_t kRegisterWindowBytes = 4098;   // 2,049 registers of 16 bits
constexpr uint32_t kBridgeWindowBytes = 256;
constexpr uint32_t kCpldRegister = 2048;
constexpr uint32_t kLastRegister = 2048;

struct DmaChannel {
    std::atomic<uint32_t> active{0};   // read by every register access
    uint32_t direction = 0;            // 1 board-to-memory, 0 memory-to-board
    uint32_t is32Bit = 0;
    uint16_t *ring = nullptr;          // first byte on a 16-byte physical boundary
    uint32_t ringSamples = 0;
    uint8_t *descriptors = nullptr;    // 16-byte aligned
    uint32_t descriptorCount = 0;
    uint32_t endIndex = 0;
    uint32_t endBytes = 0;
    // Ours: started and not seen "done" since, so the bus master may still
    // write into the ring and read the descriptors.
    uint32_t mayRun = 0;
};

struct PciLocation {
    uint8_t attached = 0;
    uint32_t bus = 0;
    uint32_t slot = 0;
    uint32_t deviceType = 0;
    uint32_t protocol = 0;
    uint8_t locationKnown = 0;
    uint8_t forceFpgaLoad = 0;
    uint8_t bridge9080 = 0;
    volatile uint8_t *registers = nullptr;   // BAR 2, kRegisterWindowBytes
    volatile uint8_t *bridge = nullptr;      // BAR 0, kBridgeWindowBytes
};

struct BoardRecord {
    DriverState *driver = nullptr;
    char keyPath[80] = {};
    int32_t protocol = 0;
    KMutex *auxMutex = nullptr;
    uint32_t auxMutexInitialised = 0;
    KMutex *registerMutex = nullptr;
    uint32_t registerMutexInitialised = 0;
    DmaChannel input;
    DmaChannel output;
    PciLocation location;
    uint32_t deviceType = 0;
    uint32_t deviceSubtype = 0;
    uint32_t serialNumber = 0;
    // The input run's scan counting, set at arm.
    struct ScanCount {
        uint32_t mode = 0;              // 1: AcqScanCounter x channels; 0: FIFOAlt
        uint32_t channels = 0;
        uint32_t offset = 0;            // samples
        int64_t stamp = 0;
        uint32_t resampleUs = 0;
        uint64_t previousTotal = 0;
        uint64_t maximum = 0;
        uint64_t runningTotal = 0;
        uint32_t lastRaw = 0;
        uint32_t active = 0;
    } scanCount;
};

// ---- register layer ---------------------------------------------------------------
// Register indices by name.
enum Reg : uint32_t {
    AcqControl = 0,
    AcqScanListFIFO = 1,
    AcqPacerClockDivLow = 2,
    AcqPacerClockDivMed = 3,
    AcqScanCounter = 4,
    AcqPacerClockDivHigh = 5,
    SetpointFIFO = 9,
    SetpointResult = 11,
    VariableConvRate = 15,
    DacControl = 16,
    RefDacs = 22,
    DioControl = 24,
    DioP3hsioData = 25,
    CalEepromControl = 27,
    DacSetting0 = 28,
    DioP28255A = 32,
    CtrTmrControl = 64,
    CtrInput0 = 68,
    TimerDivisor0 = 80,
    DmaControl = 88,
    TrigControl = 89,
    CalEeprom = 92,
    DigitalMark = 93,
    TriggerDacs = 94,
    FIFOAlt = 126,
};
const char *registerName(uint32_t index);
bool servedProtocol(int32_t protocol);   // 400 or 500
void regWriteRaw(BoardRecord *b, uint32_t index, uint16_t value);
uint16_t regReadRaw(BoardRecord *b, uint32_t index);
void DaqioWriteWord(BoardRecord *b, uint32_t index, uint16_t value);
uint16_t DaqioReadWord(BoardRecord *b, uint32_t index);
// 1 once (read & mask) == (value & mask), 0 after timeoutUs.
uint32_t DaqioWait(BoardRecord *b, uint32_t index, uint16_t mask, uint16_t value, uint32_t timeoutUs);
constexpr uint32_t kDacStatusWaitUs = 20000;

// One-register accessors.
void writeAcqControl(BoardRecord *b, uint16_t v);
uint16_t readAcqStatus(BoardRecord *b);
void writeScanListWord(BoardRecord *b, uint16_t v, bool whole);
uint16_t readScanCounter(BoardRecord *b);
void writeVariableConvRate(BoardRecord *b, uint16_t v);
void writeDacControl(BoardRecord *b, uint16_t v);
uint16_t readDacStatus(BoardRecord *b);
uint32_t writePosRefDac(BoardRecord *b, uint16_t v);
uint32_t writeNegRefDac(BoardRecord *b, uint16_t v);
void writeDioControl(BoardRecord *b, uint16_t v);
void writeHsDio(BoardRecord *b, uint16_t v);
uint16_t readHsDio(BoardRecord *b);
void writeCalEepromControl(BoardRecord *b, uint16_t v);
uint32_t writeCalEeprom(BoardRecord *b, uint16_t v);
uint16_t readCalEeprom(BoardRecord *b, uint32_t *ok = nullptr);
uint32_t writeDacSetting(BoardRecord *b, uint32_t n, uint16_t v);
void write8255(BoardRecord *b, uint32_t n, uint16_t v);
uint16_t read8255(BoardRecord *b, uint32_t n);
void writeCtrTmrControl(BoardRecord *b, uint16_t v);
uint16_t readCtrInput(BoardRecord *b, uint32_t n);
void writeTimerDivisor(BoardRecord *b, uint32_t n, uint16_t v);
void writeDmaControl(BoardRecord *b, uint16_t v);
void writeTrigControl(BoardRecord *b, uint16_t v);
uint16_t readTrigStatus(BoardRecord *b);
void writeDigitalMark(BoardRecord *b, uint16_t v);
uint16_t readDigitalMark(BoardRecord *b);
uint32_t writeTrigHysteresis(BoardRecord *b, uint16_t v);
uint32_t writeTrigThreshold(BoardRecord *b, uint16_t v);
uint32_t readTransferCount(BoardRecord *b);

// IOCTL_ACQ_READ_REGISTER / IOCTL_ACQ_WRITE_REGISTER: +4 byte offset, +8 value
// (offset 4: +8 and +10, the pacer divisor pair). An index beyond 2048 is 124.
void registerRequest(BoardRecord *b, IoctlParams &p, bool write);
// The register test of register 93; true when all eight bytes read back.
bool entryTestBaseAddressValid(BoardRecord *b);
bool InitializeAndTestComm(BoardRecord *b);

// ---- FPGA download ---------------------------------------------------------------
// 1 when the FPGA is programmed. The bridge id selects the loader.
uint32_t loadFpga(BoardRecord *b, uint32_t bridgeId);
uint32_t loadFpga9056(BoardRecord *b);
uint32_t loadFpga9080(BoardRecord *b);
// 1: the CPLD is ready for the next word; 0 with *done set: the FPGA is
// programmed; 0 without: timed out.
uint32_t waitForCPLDBit(BoardRecord *b, uint32_t timeoutUs, uint32_t *done);

// ---- base EEPROM and board information ----------------------------------------------
constexpr uint32_t kBoardInfoAddress = 4064;

struct BoardInfo {
    uint32_t validity = 0;   // the trace calls it "password"
    uint32_t serial = 0;
    uint32_t type = 0;
    uint32_t subtype = 0;
    uint8_t version = 0;
    uint8_t zero[14] = {};
    uint8_t checksum = 0;
};
static_assert(sizeof(BoardInfo) == 32);

constexpr uint32_t kExpansionDescriptorBytes = 17;
constexpr uint32_t kUtilityPort = 7;

// 1 when count bytes were read (or written). Bank 0 without the descriptor
// flag is the base EEPROM, any other bank the expansion EEPROM; bank 0 with
// the flag does nothing. No buffer or a count of 0 does nothing (a write
// then succeeds, a read does not).
uint32_t ReadEepromDataBlock(BoardRecord *b, uint32_t descriptor, uint32_t bank, uint16_t address, uint8_t *buffer,
                             uint16_t count);
uint32_t WriteEepromDataBlock(BoardRecord *b, uint32_t descriptor, uint32_t bank, uint16_t address,
                              const uint8_t *buffer, uint16_t count);
// The base EEPROM's page writes; address and count even.
uint32_t WriteBaseCalEeprom(BoardRecord *b, uint16_t address, const uint8_t *buffer, uint16_t count);
// The protection word before (0x0100, 0x0108) and after (0x018C) a write.
void writeEepromProtection(BoardRecord *b, uint16_t word);
constexpr uint16_t kProtectNone = 0x0100;
constexpr uint16_t kProtectUpperHalf = 0x0108;
constexpr uint16_t kProtectAll = 0x018C;
// The expansion utility port: v | 0x100, then reads until bit 15 clears
// (200 ms); 1 with *result = read & mask, 0 after the time-out.
uint32_t ZuvWriteUtilAndWait(BoardRecord *b, uint16_t v, uint16_t mask, uint16_t *result);
bool expansionEepromAvailable(BoardRecord *b);
// 1 when the record's checksum and validity value hold; else 0 with the
// record's serial 0xFFFFFFFF.
uint32_t readBoardInfo(BoardRecord *b, BoardInfo *record);
uint32_t writeBoardInfo(BoardRecord *b, BoardInfo *record);
uint32_t EepromSetBoardInfo(BoardRecord *b, uint32_t bank, uint32_t type, uint32_t subtype, uint32_t serial);
uint32_t EepromSetDescriptorInfo(BoardRecord *b, uint32_t bank, uint32_t type, uint32_t subtype, uint32_t serial);
void EepromGetChanType(BoardRecord *b, uint32_t bank, uint32_t *type, uint32_t *subtype);
// The descriptor's fixed bytes, version id and (for a non-zero serial) its
// text over `d`; the text is cut to the seven digits that fit.
void buildExpansionDescriptor(uint8_t *d, uint32_t type, uint32_t subtype, uint32_t serial);

// ---- discovery, attach, capabilities ---------------------------------------------------
struct PciBoardEntry {
    uint32_t bus = 0;
    uint32_t slot = 0;
    uint32_t deviceType = 0;
    uint32_t protocol = 0;
};
constexpr uint32_t kMaxBoards = 32;

// The capability and timing fields that every part of the driver consults.
struct Capabilities {
    uint32_t analogInput = 0;
    uint32_t digitalIO = 0;
    uint32_t counters = 0;
    uint32_t analogOutputs = 0;
    uint32_t waveformOutput = 0;
    uint32_t newerBoard = 0;
    uint32_t inputClockKHz = 0;
    uint32_t outputClockKHz = 0;
    uint32_t shortestPeriodNs = 0;
    uint32_t pacerLowWordOnly = 0;
    uint32_t dma32Bit = 0;
    uint32_t scanListWhole = 0;
    uint32_t scanCountFromCounter = 0;
    uint32_t scanCountOffset = 0;
    uint32_t scanCountResampleUs = 0;
    uint32_t outputScanCounter32 = 0;
    uint32_t calTableInUse = 0;
    uint32_t counterInputsInScan = 0;
    uint32_t bipolarOnly = 0;
    uint32_t testPattern = 0;
    uint32_t dmaLoopback = 0;
    uint32_t gainFixedX1 = 0;
};

uint32_t pciIdentify(uint32_t bus, uint32_t slot, PciBoardEntry *entry);
uint32_t pciScanBoards(PciBoardEntry *entries, uint32_t max);
void deviceCapabilities(Capabilities *c, uint32_t deviceType, uint32_t subtype);
// Mutexes of a record: made at its first attach, freed with the record.
void freeBoardRecordMutexes(BoardRecord *b);
uint32_t CommAttach(BoardRecord *b);
void CommDetach(BoardRecord *b);
uint32_t daqPciAttach(BoardRecord *b);
void setDeviceType(BoardRecord *b);
// The load-time scan: every served board attached (its FPGA loaded),
// published under Tiro_Present_Devices and detached; the records written.
uint32_t loadTimeScan(DriverState *d);

// ---- bus-master DMA: the channel records ------------------------------------------------
constexpr uint32_t kRingSamples = 524288;
constexpr size_t kRingBytes = 1048592;          // the samples and 16 bytes for the alignment
constexpr uint32_t kDescriptors = 260;
constexpr size_t kDescriptorBytes = 4176;       // 260 descriptors of 16 bytes and 16 bytes
// Fills the record; the ring and the descriptors start at their first
// 16-byte-aligned physical address.
void dmaSetup(DmaChannel *c, void *ring, uint32_t ringSamples, void *descriptors, uint32_t count, uint32_t direction);
// The bridge's channels: 1 carries the input (from register 8, local
// address 0x10), 0 the output (to register 18, 0x24).
constexpr uint32_t kInputDmaChannel = 1, kOutputDmaChannel = 0;
constexpr uint32_t kInputFifoLocal = 0x10, kOutputFifoLocal = 0x24;
// The chain over the ring (a total of 0: a ring for ever; up to the ring: one
// pass; more: around until dmaMarkEnd); the descriptor-pointer value, 0 when
// the descriptors cannot cover the ring.
uint32_t dmaBuildChain(DmaChannel *c, uint32_t localAddress, uint32_t ringSamples, uint32_t totalSamples);
// The chain and the channel's registers.
uint32_t dmaProgram(BoardRecord *b, DmaChannel *c, uint32_t channel, uint32_t localAddress, uint32_t ringSamples,
                    uint32_t totalSamples);
void dmaStart(BoardRecord *b, DmaChannel *c, uint32_t channel);
// 1 when the channel said "done" (or was not enabled); 0 after 500 ms, and
// the channel is then remembered as one that may still run.
uint32_t adcStopDmaTransfer(BoardRecord *b, DmaChannel *c, uint32_t channel);
void dmaMarkEnd(DmaChannel *c);
uint32_t dmaDone(BoardRecord *b);

// ---- devices, opens and the request dispatch ------------------------------------------------
constexpr uint32_t kDevices = 32;
constexpr uint32_t kDeviceType = 0x5000;
constexpr uint32_t kVersion = 0x00040903;
constexpr const char *kDriverId = "fenrow2k.sys(4.9.3 Build 6)";

// ---- calibration table ---------------------------------------------------------------
constexpr uint32_t kCalTableBytes = 1400;
constexpr uint32_t kUserTableAddress = 0;
constexpr uint32_t kFactoryTableAddress = 2048;
namespace cal {
constexpr uint32_t Preamble = 0;
constexpr uint32_t SingleEnded = 4;
constexpr uint32_t Differential = 900;
constexpr uint32_t ThresholdRising = 1348;
constexpr uint32_t ThresholdFalling = 1352;
constexpr uint32_t HysteresisRising = 1356;
constexpr uint32_t HysteresisFalling = 1360;
constexpr uint32_t PositiveReference = 1364;
constexpr uint32_t NegativeReference = 1365;
constexpr uint32_t SaveTime = 1368;
constexpr uint32_t SaveDate = 1372;     // 11 bytes
constexpr uint32_t SaveTimeText = 1383; // 9 bytes
constexpr uint32_t Postamble = 1392;
constexpr uint32_t Checksum = 1399;
constexpr uint32_t kPreamble = 0xFEDCBA98;
constexpr uint32_t kPostamble = 0x01234567;
// The byte offset of an entry {u16 offset, u16 gain}.
constexpr uint32_t entry(bool differential, uint32_t channel, uint32_t gain, uint32_t polarity)
{
    return (differential ? Differential : SingleEnded) + 4 * ((channel * 7 + gain) * 2 + polarity);
}
} // namespace cal

// ---- counters, timers, digital I/O ---------------------------------------------------------
struct TimerEntry {
    uint16_t code = 0;
    uint16_t divisor = 0;
    uint16_t enabled = 0;
};
struct CounterEntry {
    uint16_t code = 0;
    uint16_t a = 0, b = 0, c = 1, d = 0;
};
struct CounterTimerChannel {
    uint32_t mode = 0x100;
    uint16_t f2105 = 0;
    uint16_t f2106 = 0;
    uint16_t f2101 = 16;
    uint16_t f2103 = 0;
    uint16_t f2102 = 0;
    uint16_t f2107 = 1;
    uint32_t directRead = 0;
    uint32_t scanUse = 0;
    uint32_t inScan = 0;
    uint32_t rewriteMode = 1;   // the first rewrite flag (register 40 + n)
    uint32_t rewritePair = 1;   // the second (register 44 + n / 2)
};
constexpr uint32_t kDioShadows = 35;

// ---- analog input: configuration and run state -------------------------------------------
struct StatusBlock {
    KMutex *mutex = nullptr;
    uint32_t snapshot[8] = {};
};

constexpr uint32_t kScanListEntryBytes = 16;
constexpr uint32_t kTriggerRecordBytes = 48;
constexpr uint32_t kTriggerBlockBytes = 3 * kTriggerRecordBytes;
// The stop type of a continuous acquisition (mode 2).
constexpr uint32_t kStopNever = 0xFFFFFFFFu;

// A start or stop trigger: the caller's record and the run's fields.
struct TriggerBlock {
    uint32_t record[12] = {};   // the TriggerRecord copy
    uint32_t type() const { return record[3]; }
    uint32_t mode() const { return record[4]; }
    uint32_t level() const { return record[5]; }
    uint32_t hysteresis() const { return record[6]; }   // type 8: the mask
    uint32_t channelIndex() const { return record[7]; }
    uint32_t flags() const { return record[10]; }
    uint32_t scans = 0;         // pre- or post-trigger count in scans
    uint32_t countdown = 0;
    uint32_t armed = 0;
    uint32_t fired = 0;         // software trigger requested
    uint32_t hwSeen = 0;
    uint16_t trigControl = 0;
    uint32_t position = 0;      // the scan at which it happened
    // Type 5: the trigger-DAC codes prepared at configuration.
    uint16_t dacThreshold = 0;
    uint16_t dacHysteresis = 0;
};

// The caller's sample buffer of a transfer.
struct CallerBuffer {
    uint16_t *system = nullptr;   // mapped start
    uint16_t *write = nullptr;    // write pointer
    LockedBuffer *mdl = nullptr;
    uint32_t samples = 0;
    uint64_t bytes = 0;
    uint32_t circular = 0;
};

// ---- analog and waveform output: the channel records and the waveform state ----------------
constexpr uint32_t kDacChannels = 5;            // analog outputs 0-3 and the digital output channel 4
constexpr uint32_t kDigitalOutputChannel = 4;
constexpr uint32_t kOutputPeriodMs = 10;
// Word 0 of the output's status words.
constexpr uint32_t kDacArmed = 1, kDacRunning = 2, kDacBufferAttached = 4;

struct DacChannelRecord {
    uint32_t mode = 0;                 // 0 off, 1 per-channel buffers, 2 one interleaved buffer
    uint16_t *bufferStart = nullptr;   // system address
    uint16_t *current = nullptr;
    uint64_t bufferBytes = 0;
    LockedBuffer *mdl = nullptr;       // null for a buffer of the driver's own
    uint32_t bufferSamples = 0;
    uint16_t control = 0;              // bit 0 enable, bit 1 signed samples
    uint32_t scaling = 0;
    uint32_t signedSamples = 0;
    uint16_t gain = 0x8000;            // 0x8000 = 1.0
    int16_t offset = 0;
};

struct DacState {
    DacChannelRecord channels[kDacChannels];
    uint32_t usableRing = 0;           // samples
    uint32_t outputMode = 0;           // 0 and 1 one pass of the total, 2 continuous
    uint32_t triggerSource = 0;        // 0 immediate, 1 software, 2 with the input pacer
    uint32_t clockFlags = 0;
    uint32_t lowWordOnly = 0;
    uint32_t clockKHz = 0;
    uint32_t periodMs = 0;
    uint32_t periodNs = 0;
    uint16_t pacerWord = 0;
    uint16_t waveChannels = 0;
    uint32_t samplesPerChannel = 0;
    uint64_t totalSamples = 0;
    uint32_t interleaved = 0;
    uint32_t frameSamples = 0;
    uint32_t frameCount = 0;
    uint64_t written = 0;              // samples written to the ring
    uint64_t output = 0;               // samples output by the board
    uint32_t scanCurrent = 0;
    uint32_t scanPrevious = 0;
    uint32_t scanLastLow = 0;
    // The run as the arm set it up: the worker reads these, never the
    // configuration a later request may change.
    uint32_t runContinuous = 0;
    uint32_t runTrigger = 0;
    uint8_t runOrder[kDacChannels] = {};   // the channels taking part, in order
    StatusBlock statusBlock;
    std::atomic<uint32_t> status[8] = {};  // 0 bits, 1 error, 6 written, 7 output
    WorkerThread worker;
};

struct OpenContext {
    char keyPath[80] = {};
    BoardRecord board;
    uint32_t registerTestPassed = 0;
    uint32_t analogInputReady = 0;
    uint32_t analogOutputReady = 0;
    uint32_t attachTraceFlags = 0;
    uint8_t *inputRing = nullptr;
    uint8_t *inputDescriptors = nullptr;
    uint8_t *outputRing = nullptr;
    uint8_t *outputDescriptors = nullptr;
    uint32_t expansionType = 0;
    uint32_t expansionSubtype = 0;
    // the analog-input run (status, worker, pending scans, the event)
    StatusBlock statusBlock;
    uint32_t statusWords[8] = {};
    WorkerThread inputWorker;
    uint32_t pendingScans = 0;
    KEvent *acquisitionEvent = nullptr;
    Capabilities caps;
    uint8_t calTable[kCalTableBytes] = {};
    uint32_t calTableInUse = 0;
    TimerEntry timers[3];
    CounterEntry counters[5];
    CounterTimerChannel ctChannels[4];
    uint16_t counterScanControl[4] = {};
    uint16_t dioShadow[kDioShadows] = {};
    uint16_t hsShadow = 0;
    uint32_t hsMode = 0;
    KMutex *inputBufferMutex = nullptr;
    uint32_t option7 = 0;
    uint32_t option8 = 0;
    uint32_t statusWakesWorker = 0;
    // analog-input configuration
    uint32_t configured = 0;
    uint32_t acqMode = 0;
    uint32_t channelsPerScan = 0;
    uint32_t clockSource = 0;
    uint32_t periodMs = 0;
    uint32_t periodNs = 0;
    uint16_t pacerSelect = 0;
    TriggerBlock startBlock;
    TriggerBlock stopBlock;
    // analog-input run: ring bookkeeping, phase and the scan-count tracking
    uint32_t ringReadIndex = 0;
    uint32_t triggerSampleIndex = 0;
    uint32_t lastPassScans = 0;
    uint32_t ringScans = 0;
    uint32_t bufferScans = 0;
    uint32_t phase = 0;
    uint32_t resync = 0;
    uint32_t lastRaw16 = 0;
    uint32_t maxLagStep = 0;
    uint32_t acceptedCount = 0;
    uint32_t lastAcceptedLow = 0;
    uint32_t previousTotal = 0;
    uint32_t currentTotal = 0;
    CallerBuffer inputBuffer;
    // The waveform output armed to start with the input: the input arm adds
    // 0x34 to its pacer select and clears this. The output worker's ending
    // disarm clears it too, outside the input's mutex.
    std::atomic<uint32_t> dacStartWithInput{0};
    // The test mode the input arm switched on (register 123: 1 ramp, 2 loopback).
    uint32_t inputTestMode = 0;
    KMutex *outputBufferMutex = nullptr;
    DacState dac;
    uint16_t selfTestBuffer[2000] = {};
    // One mutex per part, taken by the dispatcher (in this order) for the
    // requests that read or change that part's state.
    KMutex *inputMutex = nullptr;
    KMutex *outputMutex = nullptr;
    KMutex *countersMutex = nullptr;
    KMutex *calibrationMutex = nullptr;
};

// The device extension: three fields and our lock over create and close.
struct DeviceExtension {
    uint32_t deviceNumber = 0;
    uint8_t linkCreated = 0;
    OpenContext *context = nullptr;
    KMutex *lock = nullptr;
};

Status entryCreate(Device *device, Request *rq);
Status entryClose(Device *device, Request *rq);
Status entryDeviceControl(Device *device, Request *rq);
void entryUnload(Driver *driver);
bool entryInitDevice(DriverState *d, OpenContext *c);
void entryUninitDevice(DriverState *d, OpenContext *c);
// The open's four DMA areas: freed, or kept until unload while one of its
// channels may still run; the context's pointers are cleared either way.
void releaseDmaAreas(DriverState *d, OpenContext *c);
void freeKeptDmaAreas(DriverState *d);
void ioctlDispatch(OpenContext *c, uint32_t code, IoctlParams &p, Request *rq);

// ---- calibration and board information --------------------------------------------------------
void initCalConstants(OpenContext *c);
// user 1: the user table at 0, else the factory table at 2048. 1 on
// success (or when the table is not in use); an invalid table loads the
// defaults and gives 0.
uint32_t readCalConstants(OpenContext *c, uint32_t user);
uint32_t verifyCalConstants(OpenContext *c, const uint8_t *table);
// Stamps and writes the working copy; it is replaced by the stamped table
// only once that has been read back equal.
uint32_t writeCalConstants(OpenContext *c, uint32_t user);
void activateReferenceDacs(OpenContext *c);
void calConfigure(OpenContext *c, IoctlParams &p);
void calSetConstant(OpenContext *c, IoctlParams &p);
void eepromAccess(OpenContext *c, Request *rq, IoctlParams &p);
void adcGetHWInfo(OpenContext *c, Request *rq, IoctlParams &p);

// ---- counters, timers and digital I/O ----------------------------------------------------------
void resetCounterTables(OpenContext *c);
void ctrWriteControl(OpenContext *c, uint32_t n, uint16_t extra);
uint16_t counterTimerModeWord(const CounterTimerChannel &ch, uint32_t n, uint32_t mode);
uint16_t counterTimerPairWord(const CounterTimerChannel &even, const CounterTimerChannel &odd);
void writeCounterTimerMode(OpenContext *c, uint32_t n);
void writeCounterTimerPair(OpenContext *c, uint32_t n);
void dioWrite(OpenContext *c, IoctlParams &p);
void dioRead(OpenContext *c, IoctlParams &p);
void ctrRead(OpenContext *c, IoctlParams &p);
void adcChannelOption(OpenContext *c, IoctlParams &p);
void ctrChannelOption(OpenContext *c, IoctlParams &p);
// The counters' part of an arm and of a disarm.
void ctrArmSetup(OpenContext *c);
void ctrDisarmClear(OpenContext *c);

// ---- analog input configuration ----------------------------------------------------------------
// IOCTL_ACQ_SET_OPTION: +4 option, +8 value. Option 7: the oversampling
// shift (the highest set bit among bits 14-1); option 8: a flag.
void setOption(OpenContext *c, IoctlParams &p);
// The entry's sample period in ticks of the input clock (times 2^shift); 0
// with a trace when it has none (a mains-cycle code without oversampling, or
// one whose count does not fit the rate register).
uint32_t getAnalogSamplePeriod(OpenContext *c, uint32_t flags, uint32_t *ticks);
// Newer boards: 0 and the channel's select bits, or 16.
uint32_t GetScanSeq3KInfo(OpenContext *c, uint32_t channel, uint32_t flags, uint32_t *select);
// The trigger DAC's code of a 16-bit level through the calibration pair at
// pairOffset of the table (without the table: value >> 4), within 0..0xFFF.
uint16_t trigDacCode(OpenContext *c, uint32_t pairOffset, uint16_t value);
// The setpoint list (count entries of 24 bytes, in driver memory) into the
// setpoint FIFO: AcqControl 0x54, then five words an entry.
constexpr uint32_t kSetpointEntryBytes = 24;
void adcSetSetPoints(OpenContext *c, const uint8_t *entries, uint32_t count);
// AcqControl's conversion-control word from the oversampling shift and option 8.
uint16_t conversionControlWord(const OpenContext *c);
// The newer boards' scan list (one 32-bit word an entry, in driver memory),
// with the counter and counter/timer tables it sets.
void adcSetScanSeq3K(OpenContext *c, const uint8_t *list, uint32_t length);
// The trigger blocks' run fields from a checked configuration block; 135
// for a hardware start trigger of another mode.
uint32_t adcSetTrig(OpenContext *c, const IoctlParams &p);
// A configuration of the driver's own: the block's counts and fields as for
// IOCTL_ACQ_ADC_CONFIGURE, its records in driver memory (its pointers unused).
void adcConfigureFrom(OpenContext *c, IoctlParams &p, const uint8_t *scanList, const uint8_t *triggerBlock,
                      const uint8_t *setpoints);

// ---- analog input run -------------------------------------------------------------------------
constexpr uint32_t kInputPeriodMs = 2;
uint32_t adcCreateAdcEventTask(OpenContext *c);
void uninitializeAdc(OpenContext *c);
uint32_t adcEvent(void *context);
void adcDisarmAcquisition(OpenContext *c, bool wait);
void adcStop(OpenContext *c, bool wait);
// Status word 0 bits, and the words of the status block the run uses.
constexpr uint32_t kAcqActive = 1, kStartTriggerPassed = 2, kTransferActive = 4;
constexpr uint32_t kStatusBits = 0, kStatusError = 1, kStatusScansMoved = 5;
// Registers of the run without an accessor.
constexpr uint32_t kAcqResultsShadow = 10;
constexpr uint32_t kTestModeRegister = 123;
// The trace-mask bits that switch the test modes on (all of each).
constexpr uint32_t kRampTestMask = 0x08000400, kLoopbackMask = 0x08000800;
// IOCTL_ACQ_ADC_START +8 bits.
constexpr uint32_t kStartCircular = 0x1, kStartStatusWakesWorker = 0x40;
// The arm's steps; adcArm gives 0 or the request's error.
uint32_t adcArm(OpenContext *c);
void setupStartEvent(OpenContext *c);
void setupPacerClock(OpenContext *c);
void writeAcqPacerClock(OpenContext *c);
void setupStopEvent(OpenContext *c);
// The worker pass's steps, called with the input-buffer mutex held.
// triggerStateMachine(n): 0 start found, 1 stop found, 3 nothing, 4 move;
// n is what remains after the countdown.
uint32_t triggerStateMachine(OpenContext *c, uint32_t *n);
bool swTriggerTest(OpenContext *c, uint32_t sampleIndex);
uint32_t acquiredScans(OpenContext *c);
// The scan counting of the board record, for a run of `channels` per scan.
void setUpScanCount(OpenContext *c, uint32_t channels);
// The samples the board has delivered into the input ring, counted as the
// arm set the counting up (the scan counter's reading, when it is the one
// read, into *counterReading).
uint64_t deliveredSamples(BoardRecord *b, uint32_t channels, uint32_t *counterReading);
// Where the shadow register's sample goes: the last sample of scan
// `accepted` - 1, wrapping to the ring's end rather than before its start.
uint32_t shadowSampleIndex(uint32_t channels, uint32_t accepted);
void moveScansToUser(OpenContext *c, uint32_t scans);
// True when it stopped the acquisition.
bool adcCheckFatalErrors(OpenContext *c, uint32_t n);
// The live status words into the snapshot, under the status mutex.
void updateSnapshot(OpenContext *c);

// ---- request handlers of the acquisition sides --------------------------------------------------
// Analog input (under the input mutex; see the dispatcher for the others each takes).
void adcConfigure(OpenContext *c, Request *rq, IoctlParams &p);
void adcArmRequest(OpenContext *c, IoctlParams &p);
void adcDisarmRequest(OpenContext *c, IoctlParams &p);
void adcStart(OpenContext *c, Request *rq, IoctlParams &p);
// The start's hand-over of a buffer already locked (the caller's, or the
// self-test's own) to the run; flags as the request's +8.
void adcStartTransfer(OpenContext *c, LockedBuffer *mdl, void *system, uint32_t samples, uint32_t flags);
void adcStopRequest(OpenContext *c, IoctlParams &p);
void adcSoftTrig(OpenContext *c, IoctlParams &p);
void adcTransferStatus(OpenContext *c, IoctlParams &p);
void adcWaitEvent(OpenContext *c, IoctlParams &p);
// Analog output (under the output mutex).
void dacSetMode(OpenContext *c, IoctlParams &p);
void dacWriteImmediate(OpenContext *c, Request *rq, IoctlParams &p);
void dacConfigure(OpenContext *c, Request *rq, IoctlParams &p);
void dacStart(OpenContext *c, Request *rq, IoctlParams &p);
void dacStop(OpenContext *c, IoctlParams &p);
void dacArm(OpenContext *c, IoctlParams &p);
void dacDisarmRequest(OpenContext *c, IoctlParams &p);
void dacSoftTrig(OpenContext *c, IoctlParams &p);
void dacTransferStatus(OpenContext *c, IoctlParams &p);
// The output's start-up at open (1: analog output ready) and its end at close.
uint32_t initializeDac(OpenContext *c);
void uninitializeDac(OpenContext *c);
// The output's internal interface, also used by the self-test: the arm (0 or
// an errorCode; selfTest also counts mode-1 channels whose buffer is the
// driver's own), the disarm, the stop (every buffer released), the sample
// scaling of a channel, the pacer divisor and the 10 ms worker pass.
uint32_t dacArmOutput(OpenContext *c, uint32_t type, bool selfTest);
void dacDisarm(OpenContext *c, bool wait);
void dacStopOutput(OpenContext *c);
uint16_t dacScaleSample(const DacChannelRecord &ch, uint16_t sample);
void writeDacPacerClock(OpenContext *c);
uint32_t dacWorkerPass(void *context);
// Diagnostics (under all four part mutexes).
void diagDispatch(OpenContext *c, Request *rq, IoctlParams &p);

// ---- diagnostics ----------------------------------------------------------------------------
// What the data checks of a test carry from one block of samples to the next.
struct FifoVerifyState {
    uint32_t budget = 50;    // mismatches traced before the checking ends
    uint16_t expected = 0;   // the next sample
};
// Checks buffer[at .. at + count) against the ramp (each sample the one
// before plus 1), tracing each mismatch with its neighbours; acqIndex is
// the acquisition's number of the sample at `at`. True when all matched.
bool VerifyFifoIOData(DriverState *d, FifoVerifyState *state, const uint16_t *buffer, uint32_t bufferSamples,
                      uint32_t at, uint32_t count, uint64_t acqIndex);
// One second's worth of samples at periodNs through the input DMA, from
// the board's ramp pattern or looped back from the output ring; +12 := 1
// when it ran, +16 := the samples per second, 0 when it failed.
void DaqTestAndVerifyDmaInput(OpenContext *c, IoctlParams &p, uint32_t periodNs, bool loopback);
// Test 13: a pattern through the scan-list FIFO; +16 := the failures.
void adcScanListFifoTest(OpenContext *c, IoctlParams &p);

} // namespace fenrow2k

extern "C" kern::Status DriverEntry(kern::Driver *driver, const char *registryPath);
