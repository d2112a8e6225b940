// The simulated PCI acquisition board: its configuration space, the bridge
// window with the local control register, the configuration logic (CPLD)
// that loads the FPGA, the FPGA's registers, the base EEPROM, the expansion
// module's EEPROM behind the utility port, the counters and the digital ports.
// The model is described in sim/acqboard/acqboard.h.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <cmath>
#include <sstream>

#include "acqengine.h"
#include "kernel/acqboard_ioctl.h"
#include "kernel/clock.h"
#include "kernel/ddk.h"
#include "kernel/instance.h"
#include "dacengine.h"
#include "pciconfig.h"

namespace sim {

namespace {

// Both window sizes double as alignment requirements: makeBoard refuses a base address that is not
// a multiple of its window's size.
constexpr uint32_t kBridgeWindow = 256;
constexpr uint32_t kBoardWindow = 8192;
constexpr uint32_t kCpldOffset = 0x1000;
constexpr uint32_t kFpgaRegisters = 128;
constexpr uint32_t kEepromBytes = 4096;
// The board record takes the last 32 bytes of the 4096-byte EEPROM, since 4064 + 32 = 4096;
// boardInfo writes exactly that range.
constexpr uint32_t kBoardInfoAt = 4064;
constexpr uint32_t kId9056 = 0x905610B5;
constexpr uint32_t kId9080 = 0x908010B5;
constexpr uint32_t kCntrl = 0x6C;
constexpr uint32_t kBridgeId = 0x70;
// The start and reset bits act only on a 0 to 1 change, which cntrlWrite works out. The done bit
// is not stored from writes: cntrlValue replaces it with m_configured on every read.
constexpr uint32_t kCntrlStart = 1u << 16;
constexpr uint32_t kCntrlDone = 1u << 17;
constexpr uint32_t kCntrlResets = (1u << 29) | (1u << 30);
// Smallest time between two configuration words that a 9080 board accepts when its signature is
// not 5; cpldWrite counts a faster word as a data error.
constexpr int64_t kWordGap9080Ns = 14000;
// The register log and the two DMA command logs each stop growing at 65536 entries. Later writes
// still take effect but are no longer recorded.
constexpr size_t kLogLimit = 1u << 16;

// Register indices with behaviour of their own.
constexpr uint32_t kDacScanCounter = 14;
// These are indices of 16-bit registers, not byte offsets. An offset in the board window is twice
// the index, so DacStatus, index 16, sits at byte 0x20.
constexpr uint32_t kDacStatus = 16;
constexpr uint32_t kDacFifo = 18;
constexpr uint32_t kRefDacs = 22;
constexpr uint32_t kCalEepromControl = 27;
constexpr uint32_t kDacSetting0 = 28;
constexpr uint32_t kCalEeprom = 92;
constexpr uint32_t kDigitalMark = 93;
constexpr uint32_t kTriggerDacs = 94;
constexpr uint32_t kUtilityPort = 7;
constexpr uint32_t kSetpointResult = 11;
constexpr uint32_t kDioControl = 24;
constexpr uint32_t kHsDio = 25;
constexpr uint32_t kPorts8255 = 32;
constexpr uint32_t kCounterCounts = 48;
constexpr uint32_t kCtrInput0 = 68;
// The digital control register must hold exactly this value for indices 32 to 63 to reach the
// expansion latches; see expansionRouted.
constexpr uint16_t kExpansionRouting = 0x32;
constexpr uint32_t kModuleBytes = 512;
constexpr uint32_t kPageBytes = 32;
// The DMA tables are indexed by channel: element 0 serves the output chain, element 1 the input
// chain. All are byte offsets in the bridge window. The two command registers are neighbouring
// single bytes, so one wide write can command both channels.
constexpr uint32_t kDmaMode[2] = {0x80, 0x94};
constexpr uint32_t kDmaDescriptor[2] = {0x90, 0xA4};
constexpr uint32_t kDmaCommand[2] = {0xA8, 0xA9};
// The DAC FIFO's local address, where the output chain's descriptors point.
constexpr uint32_t kDacFifoLocal = 2 * kDacFifo;
constexpr uint32_t kResultsFifoLocal = 0x10;   // AcqResultsFIFOLow (8)
// Flags in the low four bits of a descriptor's fourth word. The remaining bits are the next
// descriptor's address, which is why descriptors are aligned to 16 bytes and the address is masked
// with ~0xF.
constexpr uint32_t kNextToPci = 8, kNextEnd = 2;
// Empty descriptors the output engine walks through in one go before it
// leaves the rest for later (a chain of nothing but empty ones).
constexpr uint32_t kEmptyDescriptorLimit = 1024;

// The level applied to a port from outside. While `set` is false the port reads back its own
// latch, so an applied 0 and nothing applied are different states.
struct Pins {
    bool set = false;
    uint16_t value = 0;
};

// One board, driven from three directions: window accesses, the clock's ticks and the test-side
// read-outs. Each takes m_lock before touching the board's state, and window accesses first bring
// the engines up to the present time. The Host callbacks run inside the engine's work with m_lock
// already held, so they must not lock it again. The configuration space has its own lock; the
// atomic m_enabled carries its result over to the window path.
class Board final : public kern::SimHardware,
                    public PciConfigSpace,
                    public AcqBoard,
                    public kern::Ticker,
                    private AcqEngine::Host {
public:
    struct Setup {
        uint32_t bus = 0, slot = 0;
        uint16_t vendor = kern::acq::kVendorId, device = 0, subsystem = 0;
        uint32_t bridgeId = kId9056;
        // Initial value of the power state bits at configuration offset 0x44. Anything but 0 keeps
        // both windows closed until software writes the state back to 0.
        uint8_t power = 0;
        uint8_t signature = 4;
        // readyReads is how many CPLD reads after a word still show "not ready": with 1, the first
        // read is not ready and the second is. busyReads is how many DacStatus reads show a busy
        // bit after the write that set it; 0 means the bits do not appear.
        uint32_t readyReads = 1, busyReads = 1;
        uint8_t irq = 11;
        uint64_t bar0 = 0, bar2 = 0;
        std::vector<uint8_t> reference;
        std::vector<uint8_t> eeprom;
        // The EEPROM's status byte at power-on; bits 2 and 3 select the protected range, see
        // eepromProtected.
        uint8_t eepromProtection = 0;
        uint32_t eepromBusyReads = 3;
        bool module = false;
        std::vector<uint8_t> moduleEeprom;
        // Both delays are counted in accesses, not in time: portBusyReads in reads of the utility
        // port, moduleWriteReads in clock pulses sent to the idle module with its data line low.
        uint32_t portBusyReads = 1;
        uint32_t moduleWriteReads = 2;
        // Pulses per second. An input's count is read as one 16-bit register, a channel's as a
        // 32-bit count spread over two registers.
        uint32_t inputRate[4] = {};
        uint32_t channelRate[4] = {};
        uint16_t setpointResult = 0;
        DacEngine::Setup dac;
        Pins basePins[4];
        Pins hsPins;
        Pins expansionPins[32];
        AcqEngine::Setup acq;
        std::vector<std::pair<uint32_t, AcqSource>> sources;
        bool hasTriggerSource = false;
        AcqSource triggerSource;
        // Trigger-line changes as pairs of time in ns and new level, true for high.
        std::vector<std::pair<int64_t, bool>> ttl;
    };

    // The engines are constructed from m_setup and m_sw, so those members have to stay declared
    // before m_dac and m_acq; members are initialised in declaration order, whatever the order of
    // this list.
    Board(kern::SimBus &bus, Setup s)
        : m_bus(bus), m_setup(std::move(s)), m_bridgeDevice(this), m_boardDevice(this), m_dac(m_setup.dac, m_sw, m_regs),
          m_acq(static_cast<AcqEngine::Host &>(*this), m_sw, m_setup.acq)
    {
        // The output engine pulls its samples through this hook. It is called while m_lock is
        // held, and so dmaFeed takes no lock of its own.
        m_dac.setFeed([this](uint16_t *out, uint32_t max) { return dmaFeed(out, max); });
        // The two sides meet here: the output's clock source 2 counts the
        // acquisition pacer's ticks, select bits 0x34 start a waiting output,
        // the loopback takes the output's FIFO, and AcqStatus shows bit 9.
        m_dac.setAcquisitionTicks([this] { return m_acq.pacerTicks(); });
        m_acq.setOutputStartListener([this](int64_t atNs) { m_dac.inputStarted(atNs); });
        m_acq.setLoopbackSource([this](int64_t, uint16_t *sample) { return m_dac.loopbackSample(sample); });
        m_acq.setExtraStatus([this] { return m_dac.acqStatusBits(); });
        for (const auto &[channel, source] : m_setup.sources)
            m_acq.setChannelSource(channel, source);
        if (m_setup.hasTriggerSource)
            m_acq.setTriggerInputSource(m_setup.triggerSource);
        for (const auto &[at, high] : m_setup.ttl)
            m_acq.addTtlEvent(at, high);
        // Has to be known before buildExpected below, which chooses the image layout by it.
        m_9080 = m_setup.bridgeId == kId9080;
        // The register is little-endian with the vendor in its low half: device 0x0468 puts 0x0468
        // in the upper 16 bits.
        set32(0x00, uint32_t(m_setup.device) << 16 | m_setup.vendor);
        set16(0x06, 0x0290);                 // capability list, medium timing
        set32(0x08, 0x11800001);             // a data-acquisition controller, revision 1
        set32(0x10, static_cast<uint32_t>(m_setup.bar0));
        set32(0x18, static_cast<uint32_t>(m_setup.bar2));
        set32(0x2C, uint32_t(m_setup.subsystem) << 16 | m_setup.vendor);
        // The capability pointer leads to offset 0x40, where the only entry, power management, is
        // filled in below.
        set8(0x34, 0x40);
        set8(0x3C, m_setup.irq);
        set8(0x3D, 1);
        set16(0x40, 0x0001);                 // power management, last capability
        set16(0x42, 0x0002);
        set8(0x44, m_setup.power);
        // The masks name the bits that software may change: all of the command word's low byte and
        // three bits of its high byte, the cache line, latency and interrupt line bytes, and only
        // the two power state bits at 0x44.
        writable(0x04, 0xFF);
        writable(0x05, 0x07);
        writable(0x0C, 0xFF);
        writable(0x0D, 0xFF);
        writable(0x3C, 0xFF);
        writable(0x44, 0x03);
        // Works out m_enabled from the values just set, so that window accesses start from the
        // right state.
        configChanged();
        buildExpected();
        m_eeprom = m_setup.eeprom;
        // Pads or cuts the image to exactly 4096 bytes, which lets the EEPROM code index it with
        // an address taken modulo that size.
        m_eeprom.resize(kEepromBytes, 0xFF);
        m_eeProtection = m_setup.eepromProtection;
        if (m_setup.module)
            m_setup.moduleEeprom.resize(kModuleBytes, 0xFF);
        // m_regs has no initialiser in its declaration, so this line is what makes the registers
        // start at 0.
        std::fill(std::begin(m_regs), std::end(m_regs), 0);
    }

    // The bus holds plain pointers to the board and its two window members, so they are withdrawn
    // before any member is destroyed. The ticker goes first, to stop the clock from advancing a
    // board that is being taken apart. This also runs for a board that makeBoard gives up before
    // attaching it.
    ~Board() override
    {
        m_bus.removeTicker(this);
        m_bus.unmapMemory(&m_bridgeDevice);
        m_bus.unmapMemory(&m_boardDevice);
        m_bus.removePciFunction(this);
    }

    // Puts the board on the bus. Claiming the slot is the one step that is checked for failure,
    // and it comes first, so a refusal leaves no window mapped and no ticker added.
    bool attach(std::string *error)
    {
        if (!m_bus.addPciFunction(m_setup.bus, m_setup.slot, this)) {
            *error = "acqboard: slot = " + std::to_string(m_setup.slot) + " is taken on bus " +
                     std::to_string(m_setup.bus);
            return false;
        }
        // Read here and not in the constructor because makeBoard sets the switches only after the
        // board has been constructed.
        m_configured = m_sw.configuredAtPowerOn.load();
        m_bus.mapMemory(m_setup.bar0, kBridgeWindow, &m_bridgeDevice);
        m_bus.mapMemory(m_setup.bar2, kBoardWindow, &m_boardDevice);
        // Last, so that ticks begin when the windows and the starting state are in place.
        m_bus.addTicker(this);
        return true;
    }

    AcqBoardSwitches &switches() override { return m_sw; }

    // ---- kern::SimHardware, Ticker ----
    std::string type() const override { return "acqboard"; }
    void tick(int64_t nowNs) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        advanceTo(nowNs);
    }

    // ---- read-outs ----
    uint32_t bus() const override { return m_setup.bus; }
    uint32_t slot() const override { return m_setup.slot; }
    uint64_t bridgeWindow() const override { return m_setup.bar0; }
    uint64_t boardWindow() const override { return m_setup.bar2; }
    bool is9080() const override { return m_9080; }
    uint32_t bridgeId() const override { return m_setup.bridgeId; }
    // The configuration read-outs take m_configLock, not m_lock: these bytes belong to the
    // configuration space.
    uint16_t commandWord() const override
    {
        std::lock_guard<std::mutex> lock(m_configLock);
        return get16(0x04);
    }
    uint8_t powerState() const override
    {
        std::lock_guard<std::mutex> lock(m_configLock);
        return get8(0x44) & 3;
    }
    uint8_t latencyTimer() const override
    {
        std::lock_guard<std::mutex> lock(m_configLock);
        return get8(0x0D);
    }
    uint8_t interruptLine() const override
    {
        std::lock_guard<std::mutex> lock(m_configLock);
        return get8(0x3C);
    }
    std::vector<PciConfigWrite> configWrites() const override { return PciConfigSpace::configWrites(); }
    uint32_t cntrl() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return cntrlValue();
    }
    // The mask rounds down to a 32-bit register and folds larger offsets into the window: 0x6E
    // gives 0x6C, the control register, and 0x172 gives 0x70. Control and identity are worked out,
    // the others come from the stored bytes.
    uint32_t bridgeRegister(uint32_t offset) const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        offset &= 0xFC;
        if (offset == kCntrl)
            return cntrlValue();
        if (offset == kBridgeId)
            return m_setup.bridgeId;
        return uint32_t(m_bridge[offset]) | uint32_t(m_bridge[offset + 1]) << 8 | uint32_t(m_bridge[offset + 2]) << 16 |
               uint32_t(m_bridge[offset + 3]) << 24;
    }
    bool fpgaConfigured() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_configured;
    }
    uint32_t configurationsStarted() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_started;
    }
    uint32_t configurationsDone() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_done;
    }
    uint32_t cpldWords() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_words;
    }
    uint32_t dataErrors() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_dataErrors;
    }
    uint32_t cpldReads() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_cpldReads;
    }
    // Shows the latch without the effects of a read through the window, so no busy bit counts
    // down. What was written while the expansion was routed is not here but in expansionPort.
    uint16_t fpgaRegister(uint32_t index) const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return index < kFpgaRegisters ? m_regs[index] : 0;
    }
    std::vector<RegisterWrite> registerWrites() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_regLog;
    }
    uint32_t dacStatusReads() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_dacStatusReads;
    }
    std::vector<uint8_t> eeprom() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_eeprom;
    }
    // Changes the image directly, in the order a reader sees the bytes, with no regard to write
    // enable, protection or busy. Bytes that would fall past the end are dropped.
    void setEeprom(uint32_t address, const void *bytes, uint32_t count) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto *b = static_cast<const uint8_t *>(bytes);
        for (uint32_t i = 0; i < count && address + i < kEepromBytes; ++i)
            m_eeprom[address + i] = b[i];
    }
    uint8_t eepromProtection() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_eeProtection;
    }
    void setEepromProtection(uint8_t value) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_eeProtection = value;
    }
    bool moduleFitted() const override { return m_setup.module; }
    std::vector<uint8_t> moduleEeprom() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_setup.moduleEeprom;
    }
    void setModuleEeprom(uint32_t address, const void *bytes, uint32_t count) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto *b = static_cast<const uint8_t *>(bytes);
        for (uint32_t i = 0; i < count && address + i < m_setup.moduleEeprom.size(); ++i)
            m_setup.moduleEeprom[address + i] = b[i];
    }
    // A port number outside its kind's range is ignored, because pinsOf then returns null.
    void setInputPins(DioPort kind, uint32_t port, uint16_t value) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (Pins *p = pinsOf(kind, port))
            *p = {true, value};
    }
    void clearInputPins(DioPort kind, uint32_t port) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (Pins *p = pinsOf(kind, port))
            *p = {};
    }
    uint16_t expansionPort(uint32_t port) const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return port < 32 ? m_expansionLatch[port] : 0;
    }
    // Counts are computed as rate times the clock's time, not accumulated. After 2 s a rate of
    // 1000 reads 2000; setting 500 at that moment makes the register read 1000.
    void setInputRate(uint32_t n, uint32_t perSecond) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (n < 4)
            m_setup.inputRate[n] = perSecond;
    }
    void setChannelRate(uint32_t n, uint32_t perSecond) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (n < 4)
            m_setup.channelRate[n] = perSecond;
    }
    // The mask maps any channel number to 0 or 1, so the array index stays in range.
    std::vector<uint8_t> dmaCommandWrites(int channel) const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_dma[channel & 1].log;
    }
    bool dmaRunning(int channel) const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_dma[channel & 1].running;
    }
    // Pushes bytes into the input chain as if the results FIFO had delivered them, and returns how
    // many found room. A smaller number than `count` means that the chain ended, was held, or was
    // not running.
    uint32_t feedInputDma(const void *bytes, uint32_t count) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return dmaMove(1, static_cast<const uint8_t *>(bytes), count);
    }
    std::vector<uint16_t> outputStream(uint32_t channel) const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        catchUp();
        return m_dac.stream(channel);
    }
    uint64_t outputCount(uint32_t channel) const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        catchUp();
        return m_dac.streamCount(channel);
    }
    std::vector<uint16_t> immediateOutputs(uint32_t channel) const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_dac.immediates(channel);
    }
    void clearOutputStreams() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_dac.clearStreams();
    }
    DacState dacState() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        catchUp();
        return m_dac.state();
    }
    // Time up to now is first played out at the old rate; otherwise the engine would apply the new
    // rate to a period that has already passed.
    void setDacExternalRate(uint32_t perSecond) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        advanceTo(m_bus.clock().nowNs());
        m_dac.setExternalRate(perSecond);
    }
    // Empties the recorded writes only. Counters such as configurationsStarted and cpldReads keep
    // their values, so a caller compares them before and after.
    void clearLogs() override
    {
        clearConfigWrites();
        std::lock_guard<std::mutex> lock(m_lock);
        m_regLog.clear();
        m_dma[0].log.clear();
        m_dma[1].log.clear();
    }

    // ---- the acquisition side (acqengine.h) ----
    void setChannelSource(uint32_t channel, const AcqSource &source) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The engine runs up to now with its old source before the new one is set, so samples
        // already due still come from the old one. The setters below do the same.
        advanceTo(m_bus.clock().nowNs());
        m_acq.setChannelSource(channel, source);
    }
    void clearChannelSources() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        advanceTo(m_bus.clock().nowNs());
        m_acq.clearChannelSources();
    }
    void setTriggerInputSource(const AcqSource &source) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        advanceTo(m_bus.clock().nowNs());
        m_acq.setTriggerInputSource(source);
    }
    void setClockRate(AcqClock clock, uint32_t perSecond) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        advanceTo(m_bus.clock().nowNs());
        m_acq.setClockRate(clock, perSecond);
    }
    void addTtlEvent(int64_t atNs, bool high) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        advanceTo(m_bus.clock().nowNs());
        m_acq.addTtlEvent(atNs, high);
    }
    std::vector<uint16_t> scanListCells() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        catchUp();
        return m_acq.scanListCells();
    }
    std::vector<AcqScanEntry> scanList() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        catchUp();
        return m_acq.scanList();
    }
    std::vector<SetpointRecord> setpoints() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        catchUp();
        return m_acq.setpoints();
    }
    uint16_t triggerThresholdDac() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        catchUp();
        return m_acq.thresholdDac();
    }
    uint16_t triggerHysteresisDac() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        catchUp();
        return m_acq.hysteresisDac();
    }
    std::vector<uint16_t> triggerDacWrites() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        catchUp();
        return m_acq.triggerDacWrites();
    }
    uint64_t scansConverted() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        catchUp();
        return m_acq.scansConverted();
    }
    uint64_t samplesConverted() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        catchUp();
        return m_acq.samplesConverted();
    }
    uint32_t resultsWaiting() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        catchUp();
        return m_acq.resultsWaiting();
    }

private:
    // The two windows route to the board with their own offsets.
    struct Window : kern::MemoryDevice {
        // Both windows share this routing and differ only in the flag. `board` points back to the
        // object that contains the window, so it stays valid as long as the window does.
        Window(Board *b, bool bridge) : board(b), isBridge(bridge) {}
        uint32_t memRead(uint64_t offset, unsigned width) override { return board->windowRead(isBridge, offset, width); }
        void memWrite(uint64_t offset, unsigned width, uint32_t value) override
        {
            board->windowWrite(isBridge, offset, width, value);
        }
        Board *board;
        bool isBridge;
    };
    struct BridgeWindow : Window {
        explicit BridgeWindow(Board *b) : Window(b, true) {}
    };
    struct BoardWindow : Window {
        explicit BoardWindow(Board *b) : Window(b, false) {}
    };

    // Read-outs show what the board has done by now.
    void catchUp() const { const_cast<Board *>(this)->advanceTo(m_bus.clock().nowNs()); }

    // Every part that runs by itself advances here to the clock's now: the
    // input side first, so that the output side sees the acquisition pacer's
    // ticks in time order through the engine's hooks.
    void advanceTo(int64_t nowNs)
    {
        // Board time does not run backwards: a tick or an access with an earlier time leaves m_now
        // as it is, which keeps word gaps and counts from shrinking.
        m_now = std::max(m_now, nowNs);
        m_acq.advanceTo(m_now);
        m_dac.advanceTo(m_now);
    }

    // ---- AcqEngine::Host ----
    uint32_t moveToMemory(const uint16_t *samples, uint32_t count) override
    {
        // dmaMove works in bytes, the engine in 16-bit samples, hence the factor 2 in and out: 100
        // samples go in as 200 bytes, and 120 bytes moved are reported as 60 samples.
        return dmaMove(1, reinterpret_cast<const uint8_t *>(samples), count * 2) / 2;
    }
    // What a digital channel in the scan list reads. It follows boardRead16's choice of source,
    // but has no side effects and takes counter values at the sample's own time `atNs` instead of
    // at m_now, because the engine may be converting samples from the past. A change to the port
    // or counter mapping belongs in both methods.
    uint16_t digitalInput(uint32_t index, int64_t atNs) override
    {
        if (index >= kFpgaRegisters)
            return 0xFFFF;
        if (expansionRouted(index))
            return portRead(m_setup.expansionPins[index - kPorts8255], m_expansionLatch[index - kPorts8255]);
        if (index >= kPorts8255 && index < kPorts8255 + 4)
            return portRead(m_setup.basePins[index - kPorts8255], m_regs[index]);
        if (index >= kCounterCounts && index < kCounterCounts + 8) {
            const uint32_t c = countAt(m_setup.channelRate[(index - kCounterCounts) / 2], atNs);
            return static_cast<uint16_t>((index - kCounterCounts) % 2 ? c >> 16 : c);
        }
        if (index >= kCtrInput0 && index < kCtrInput0 + 4)
            return static_cast<uint16_t>(countAt(m_setup.inputRate[index - kCtrInput0], atNs));
        if (index == kSetpointResult)
            return m_setup.setpointResult;
        if (index == kHsDio)
            return portRead(m_setup.hsPins, m_regs[index]);
        return m_regs[index];
    }

    // Kept in step with the configuration space, so a window access takes
    // no second lock.
    void configChanged() override { m_enabled = (get8(0x44) & 3) == 0 && (get16(0x04) & 2) != 0; }
    // True when the power state is 0 and the memory bit of the command word is set. The flag is
    // atomic, so it is read here without either lock.
    bool windowsEnabled() const { return m_enabled.load(); }

    uint32_t windowRead(bool bridge, uint64_t offset, unsigned width)
    {
        // What a read of this width gives when nobody answers: 0xFF, 0xFFFF or 0xFFFFFFFF. Width 4
        // is a case of its own because shifting a 32-bit value by 32 is undefined.
        const uint32_t ones = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
        // A closed window returns before anything is touched: no register is read and no read is
        // counted.
        if (!windowsEnabled())
            return ones;
        std::lock_guard<std::mutex> lock(m_lock);
        advanceTo(m_bus.clock().nowNs());
        if (bridge) {
            uint32_t v = 0;
            for (unsigned i = 0; i < width; ++i)
                v |= uint32_t(bridgeByte(static_cast<uint32_t>(offset) + i)) << (8 * i);
            return v;
        }
        // A 32-bit access is two register reads, each with its own side effects.
        if (width == 4)
            return boardRead16(offset) | uint32_t(boardRead16(offset + 2)) << 16;
        // A single byte is also cut out of a full register read. Offset 0x21 reads register 16 and
        // returns its bits 8 to 15, so reading DacStatus as two bytes counts its busy bits down
        // twice.
        const uint16_t v = boardRead16(offset & ~uint64_t(1));
        return width == 1 ? (v >> (8 * (offset & 1))) & 0xFF : v;
    }

    void windowWrite(bool bridge, uint64_t offset, unsigned width, uint32_t value)
    {
        if (!windowsEnabled())
            return;
        std::lock_guard<std::mutex> lock(m_lock);
        advanceTo(m_bus.clock().nowNs());
        if (bridge) {
            bridgeWrite(static_cast<uint32_t>(offset), width, value);
            return;
        }
        if (width == 4) {
            // Low half first: a 32-bit write at offset 0x38 writes register 28 and then register
            // 29.
            boardWrite16(offset, static_cast<uint16_t>(value));
            boardWrite16(offset + 2, static_cast<uint16_t>(value >> 16));
        } else if (width == 2) {
            boardWrite16(offset, static_cast<uint16_t>(value));
        } else {
            // A byte write changes one half of a latch.
            const uint64_t at = offset & ~uint64_t(1);
            const uint32_t index = static_cast<uint32_t>(at / 2);
            // The other half comes from the latch: with 0x1234 stored, writing 0xAB to the odd
            // byte gives 0xAB34. Beyond the registers, as at the CPLD, the other half is 0.
            uint16_t old = index < kFpgaRegisters ? m_regs[index] : 0;
            const unsigned shift = 8 * (offset & 1);
            old = static_cast<uint16_t>((old & ~(0xFF << shift)) | ((value & 0xFF) << shift));
            boardWrite16(at, old);
        }
    }

    // ---- the bridge ----
    uint32_t cntrlValue() const { return (m_cntrl & ~kCntrlDone) | (m_configured ? kCntrlDone : 0); }

    // Registers with behaviour are picked out before the stored bytes. Control and identity are
    // shifted by byte position: offset 0x6E returns bits 16 to 23, where the start and done bits
    // are. An access that runs past the window reads 0xFF there.
    uint8_t bridgeByte(uint32_t offset) const
    {
        if (offset == kDmaCommand[0] || offset == kDmaCommand[1])
            return dmaStatus(offset == kDmaCommand[1]);
        if (offset >= kCntrl && offset < kCntrl + 4)
            return static_cast<uint8_t>(cntrlValue() >> (8 * (offset - kCntrl)));
        if (offset >= kBridgeId && offset < kBridgeId + 4)
            return static_cast<uint8_t>(m_setup.bridgeId >> (8 * (offset - kBridgeId)));
        return offset < kBridgeWindow ? m_bridge[offset] : 0xFF;
    }

    void bridgeWrite(uint32_t offset, unsigned width, uint32_t value)
    {
        // Control bytes are collected on top of the current value and applied once after the loop.
        // A write of one byte thus keeps the other three, and a wide write is judged for rising
        // bits as a whole, not byte by byte.
        uint32_t cntrl = m_cntrl;
        bool touchesCntrl = false;
        for (unsigned i = 0; i < width; ++i) {
            const uint32_t o = offset + i;
            const auto b = static_cast<uint8_t>(value >> (8 * i));
            if (o >= kCntrl && o < kCntrl + 4) {
                const unsigned shift = 8 * (o - kCntrl);
                cntrl = (cntrl & ~(0xFFu << shift)) | uint32_t(b) << shift;
                touchesCntrl = true;
            } else if (o >= kBridgeId && o < kBridgeId + 4) {
                // read-only
            } else if (o == kDmaCommand[0] || o == kDmaCommand[1]) {
                // DMA commands act at once, in rising address order: a 16-bit write at 0xA8
                // commands channel 0 and then channel 1.
                dmaCommand(o == kDmaCommand[1], b);
            } else if (o < kBridgeWindow) {
                m_bridge[o] = b;
            }
        }
        if (touchesCntrl)
            cntrlWrite(cntrl);
    }

    void cntrlWrite(uint32_t v)
    {
        // Only bits that go from 0 to 1 count. Writing the start bit twice gives a rising bit the
        // first time and none the second, so software has to clear it before it can start another
        // load.
        const uint32_t rising = v & ~m_cntrl;
        m_cntrl = v;
        if (rising & kCntrlResets)
            resetLoader();
        if (rising & kCntrlStart)
            startConfiguration();
    }

    // Abandons a load in progress and forgets its error. m_configured is left alone, so a reset by
    // itself does not take away an FPGA that is already loaded.
    void resetLoader()
    {
        m_loading = false;
        m_words = 0;
        m_error = false;
        m_init = false;
        m_readsSinceWord = 0;
        m_readyShown = false;
    }

    // Begins a new load from the first word. Clearing m_configured drops the done bit and makes
    // the FPGA's registers unreachable until the load completes, though their stored values are
    // kept.
    void startConfiguration()
    {
        resetLoader();
        ++m_started;
        m_configured = false;
        m_loading = true;
        // Only the 9080 logic has an init bit, which says that words are being accepted. With the
        // switch set it stays low, and cpldWrite then ignores every word.
        m_init = m_9080 && !m_sw.initNeverRises.load();
        // The first word of this load must not be timed against the last word of an earlier one.
        m_hasLastWord = false;
    }

    // ---- the chained DMA engine, two channels ----
    uint32_t bridge32(uint32_t offset) const
    {
        return uint32_t(m_bridge[offset]) | uint32_t(m_bridge[offset + 1]) << 8 | uint32_t(m_bridge[offset + 2]) << 16 |
               uint32_t(m_bridge[offset + 3]) << 24;
    }

    // The low four bits read back the last command, bit 4 is done. A channel that has not been
    // used reads 0x10, since `done` starts as true.
    uint8_t dmaStatus(int ch) const
    {
        const Dma &e = m_dma[ch];
        return static_cast<uint8_t>((e.command & 0x0F) | (e.done ? 0x10 : 0));
    }

    // Interprets one write to a channel's command byte. A start needs enable and start together
    // (value 3), an idle channel and the chained bit 0x200 in its mode register; the descriptor
    // pointer must therefore be written before the command. A start while the chain is running
    // changes nothing but the stored bits.
    void dmaCommand(int ch, uint8_t v)
    {
        Dma &e = m_dma[ch];
        if (e.log.size() < kLogLimit)
            e.log.push_back(v);
        const bool enable = v & 1;
        const bool chained = bridge32(kDmaMode[ch]) & 0x200;
        if (enable && (v & 2) && !e.running && chained) {
            e.running = true;
            e.done = false;
            e.current = bridge32(kDmaDescriptor[ch]) & ~0xFu;
            e.offset = 0;
            e.reached = false;
            e.carry = -1;
            // The output chain begins to move at once by having the output engine ask for samples.
            // The input chain waits until the acquisition has some to deliver.
            if (ch == 0)
                m_dac.refill();
        }
        // The 9080 aborts on bit 2 with enable clear; the 9056 on bits 1 and 2.
        const bool abort = !enable && (m_9080 ? (v & 4) != 0 : (v & 6) == 6);
        // Value 6 aborts on either bridge, value 4 only on the 9080. An abort also sets done; with
        // the dmaNeverDone switch the channel goes on running and the software waiting for done
        // does not see it.
        if (abort && e.running && !m_sw.dmaNeverDone.load()) {
            e.running = false;
            e.done = true;
        }
        e.command = static_cast<uint8_t>(v & 0x0F);
    }

    // Input samples the engine moves along its chain (channel 1), as the
    // results FIFO would deliver them; what finds no running chain is lost.
    uint32_t dmaMove(int ch, const uint8_t *bytes, uint32_t count)
    {
        // Spreads the bytes over the descriptors' buffers and keeps its place in `current` and
        // `offset` between calls. With two 2048-byte buffers, 3000 bytes fill the first and put
        // 952 in the second; the next call carries on at offset 952. The descriptor is read again
        // on each pass, so changes the driver makes to it are seen.
        Dma &e = m_dma[ch];
        uint32_t moved = 0, empty = 0;
        while (moved < count && e.running) {
            uint32_t d[4];
            // A bad descriptor or buffer address stops the chain without setting done.
            if (!m_bus.readPhysical(e.current, d, sizeof d)) {
                e.running = false;
                break;
            }
            // A descriptor for another register or the other direction holds
            // the chain; so does a ring of empty ones.
            if (d[1] != kResultsFifoLocal || !(d[3] & kNextToPci))
                break;
            // Never more than the descriptor has left. If its size has been lowered below the
            // offset already reached, nothing is left and the engine goes on to the next.
            const uint32_t n = std::min(count - moved, d[2] > e.offset ? d[2] - e.offset : 0);
            // Without this limit a ring of zero-length descriptors would loop here forever with
            // m_lock held.
            if (n == 0 && ++empty > kEmptyDescriptorLimit)
                break;
            if (n && !m_bus.writePhysical(uint64_t(d[0]) + e.offset, bytes + moved, n)) {
                e.running = false;
                break;
            }
            moved += n;
            e.offset += n;
            if (e.offset < d[2])
                continue;
            e.offset = 0;
            // At the end of the chain the loop stops even if bytes remain; the return value tells
            // the caller how many were taken.
            if (d[3] & 2) {
                e.running = false;
                e.done = !m_sw.dmaNeverDone.load();
            } else {
                e.current = d[3] & ~0xFu;
            }
        }
        return moved;
    }

    // The output chain (channel 0): samples from memory into the DAC FIFO, at
    // most `max`. A descriptor is read from memory when the engine reaches
    // it and kept until its bytes are moved, so an end marked meanwhile
    // takes effect on the next pass. One that does not lead to the FIFO
    // (another local address, or the direction to memory) holds the chain.
    uint32_t dmaFeed(uint16_t *out, uint32_t max)
    {
        Dma &e = m_dma[0];
        uint32_t got = 0, empty = 0;
        // One pass reads at most this much. A larger descriptor is taken in several passes, with
        // `offset` keeping the place.
        uint8_t bytes[2 * DacEngine::kFifoDepth];
        while (got < max && e.running) {
            // Reads the descriptor only on first reaching it. Later calls go on with the kept copy
            // until `reached` is cleared below.
            if (!e.reached) {
                if (!m_bus.readPhysical(e.current, e.descriptor, sizeof e.descriptor)) {
                    e.running = false;
                    break;
                }
                e.reached = true;
                e.offset = 0;
            }
            const uint32_t *d = e.descriptor;
            if (d[1] != kDacFifoLocal || (d[3] & kNextToPci))
                break;
            const uint32_t left = d[2] > e.offset ? d[2] - e.offset : 0;
            // A waiting low byte already supplies half a sample, so one byte less is needed: for 4
            // samples with a carry, 7 bytes are enough. This keeps the loop below from writing
            // past `max`.
            const uint32_t want = 2 * (max - got) - (e.carry >= 0 ? 1 : 0);
            const uint32_t n = std::min<uint32_t>({left, want, sizeof bytes});
            if (n && !m_bus.readPhysical(uint64_t(d[0]) + e.offset, bytes, n)) {
                e.running = false;
                break;
            }
            // Bytes are paired low byte first, across descriptor limits too: if one buffer ends
            // with 0x34 and the next begins with 0x12, the sample is 0x1234.
            for (uint32_t i = 0; i < n; ++i) {
                if (e.carry < 0) {
                    e.carry = bytes[i];
                } else {
                    out[got++] = static_cast<uint16_t>(e.carry | bytes[i] << 8);
                    e.carry = -1;
                }
            }
            e.offset += n;
            if (e.offset < d[2])
                continue;
            if (n == 0 && ++empty > kEmptyDescriptorLimit)
                break;
            e.reached = false;
            // The chain ends when this descriptor's bytes have been moved. The channel stops in
            // either case; the switch only keeps done from showing.
            if (d[3] & kNextEnd) {
                e.running = false;
                e.done = !m_sw.dmaNeverDone.load();
            } else {
                e.current = d[3] & ~0xFu;
            }
        }
        return got;
    }

    // ---- the CPLD ----
    void buildExpected()
    {
        // Works out from the reference image the words that cpldWrite compares against. Bytes pair
        // high byte first, so 0x12 0x34 is the word 0x1234, and an odd last byte is dropped. With
        // no reference the list is empty and a load cannot complete.
        m_expected.clear();
        const auto &ref = m_setup.reference;
        if (!m_9080) {
            for (size_t i = kern::acq::kImage9056HeaderSize; i + 1 < ref.size(); i += 2)
                m_expected.push_back(static_cast<uint16_t>(ref[i] << 8 | ref[i + 1]));
            return;
        }
        // The data begin at the first 0xFF that is followed, after any further
        // 0xFF, by 0x20; the logic expects 0xFF20 and then the bytes after it.
        for (size_t i = 0; i < ref.size(); ++i) {
            if (ref[i] != 0xFF)
                continue;
            size_t j = i;
            while (j < ref.size() && ref[j] == 0xFF)
                ++j;
            // For example FF FF 20 AA 55 yields the words 0xFF20 and 0xAA55: the run of 0xFF is
            // reduced to one, however long it is.
            if (j < ref.size() && ref[j] == 0x20) {
                m_expected.push_back(0xFF20);
                for (size_t k = j + 1; k + 1 < ref.size(); k += 2)
                    m_expected.push_back(static_cast<uint16_t>(ref[k] << 8 | ref[k + 1]));
            }
            return;
        }
    }

    uint16_t signatureRead() const
    {
        // The signature fills the top four bits, so 4 reads as 0x4000. The switch shows the next
        // value instead, with 15 wrapping to 0.
        const uint8_t sig = m_sw.wrongSignature.load() ? (m_setup.signature + 1) & 0xF : m_setup.signature;
        return static_cast<uint16_t>(sig << 12);
    }

    uint16_t cpldRead()
    {
        ++m_cpldReads;
        // Judged before this read is counted, so with readyReads of 1 the first read after a word,
        // or after the start, is not ready and the second is. Outside a load the logic does not
        // report ready.
        const bool ready = m_loading && m_readsSinceWord >= m_setup.readyReads;
        ++m_readsSinceWord;
        if (m_9080) {
            // Remembered for cpldWrite: a 9080 board with signature 5 accepts a word only if
            // software has seen ready since the last one.
            if (ready)
                m_readyShown = true;
            // The 9080 reports init in bit 1 and ready in bit 2 separately. The 9056 path below
            // raises both together, so a ready board with signature 4 reads 0x4006.
            return static_cast<uint16_t>(signatureRead() | (m_init ? 2 : 0) | (ready ? 4 : 0));
        }
        return static_cast<uint16_t>(signatureRead() | (ready && !m_sw.neverReady.load() ? 6 : 0));
    }

    // The number of words after which the FPGA reports done. A nonzero doneAfterWord decides
    // alone. Otherwise a 9080 needs the whole image, while a 9056 is done four words early: with
    // 1000 words, at word 996. The last four then arrive when the load is already over, and
    // cpldWrite ignores them.
    uint32_t doneTarget() const
    {
        const auto total = static_cast<uint32_t>(m_expected.size());
        if (const uint32_t k = m_sw.doneAfterWord.load())
            return k;
        if (m_9080 || m_sw.doneOnlyAfterLast.load())
            return total;
        return total > 4 ? total - 4 : 1;
    }

    void cpldWrite(uint16_t word)
    {
        // Outside a load, or with no reference to compare with, a word has no effect and is not
        // counted.
        if (!m_loading || m_expected.empty())
            return;
        if (m_9080 && !m_init)
            return;   // after a data error nothing more is taken
        const uint32_t n = m_words + 1;   // this word's number
        // Words are numbered from 1. The size test comes first, so a word beyond the image counts
        // as bad and m_expected is not indexed past its end.
        bool bad = n > m_expected.size() || word != m_expected[n - 1] || m_sw.dataErrorAtWord.load() == n;
        if (m_9080) {
            // The pacing rule: with signature 5 software has to poll for ready, otherwise it has
            // to leave 14000 ns between words. Words at 10000 and 20000 ns are too close, and the
            // second is a data error.
            if (m_setup.signature == 5)
                bad = bad || !m_readyShown;
            else
                bad = bad || (m_hasLastWord && m_now - m_lastWordNs < kWordGap9080Ns);
        }
        m_readsSinceWord = 0;
        m_readyShown = false;
        m_lastWordNs = m_now;
        m_hasLastWord = true;
        if (bad) {
            // The two bridges fail differently. A 9080 drops init and takes nothing more until a
            // new start. A 9056 goes on counting words, but m_error keeps it from reaching done,
            // so software notices only at the end.
            ++m_dataErrors;
            m_error = true;
            if (m_9080) {
                m_init = false;
                return;
            }
        }
        m_words = n;
        // Completing the load sets the done bit through cntrlValue and opens the FPGA's registers
        // to boardRead16 and boardWrite16.
        if (!m_error && !m_sw.neverDone.load() && m_words >= doneTarget()) {
            m_configured = true;
            m_loading = false;
            ++m_done;
        }
    }

    // ---- the board window ----
    Pins *pinsOf(DioPort kind, uint32_t port)
    {
        switch (kind) {
        case DioPort::Base:
            return port < 4 ? &m_setup.basePins[port] : nullptr;
        case DioPort::HighSpeed:
            return port == 0 ? &m_setup.hsPins : nullptr;
        case DioPort::Expansion:
            return port < 32 ? &m_setup.expansionPins[port] : nullptr;
        }
        return nullptr;
    }
    // With nothing applied to the pins, a port reads back what was last written to it.
    static uint16_t portRead(const Pins &pins, uint16_t latch) { return pins.set ? pins.value : latch; }
    // Routing covers indices 32 to 63, which takes in the four base ports and also the channel
    // counters at 48 to 55. The readers test it first, so while it is on those registers are
    // hidden behind the expansion.
    bool expansionRouted(uint32_t index) const
    {
        return m_regs[kDioControl] == kExpansionRouting && index >= kPorts8255 && index < kPorts8255 + 32;
    }
    // Counts since the board was built, at `perSecond`.
    uint32_t count(uint32_t perSecond) const { return countAt(perSecond, m_now); }
    // Computes a count from the time instead of keeping one: 1000 per second at 2.5 s gives 2500.
    // The product needs 128 bits because at 100000000 per second it would pass 64 bits after about
    // three minutes. The result is cut to 32 bits, so the count wraps as a counter does.
    static uint32_t countAt(uint32_t perSecond, int64_t atNs)
    {
        return static_cast<uint32_t>(static_cast<unsigned __int128>(perSecond) * uint64_t(std::max<int64_t>(atNs, 0)) /
                                     1000000000u);
    }

    uint16_t boardRead16(uint64_t offset)
    {
        // The configuration logic answers before the test for a loaded FPGA, since it is what
        // software talks to while loading.
        if (offset == kCpldOffset)
            return cpldRead();
        // Without a loaded FPGA its registers do not respond, and reads give all ones.
        if (offset >= 2 * kFpgaRegisters || !m_configured)
            return 0xFFFF;
        const auto index = static_cast<uint32_t>(offset / 2);
        if (expansionRouted(index))
            return portRead(m_setup.expansionPins[index - kPorts8255], m_expansionLatch[index - kPorts8255]);
        if (index >= kPorts8255 && index < kPorts8255 + 4)
            return portRead(m_setup.basePins[index - kPorts8255], m_regs[index]);
        if (index >= kCounterCounts && index < kCounterCounts + 8) {
            // Each channel takes two registers, the low half at the even index: 50 is channel 1's
            // low half and 51 its high half.
            const uint32_t c = count(m_setup.channelRate[(index - kCounterCounts) / 2]);
            return static_cast<uint16_t>((index - kCounterCounts) % 2 ? c >> 16 : c);
        }
        if (index >= kCtrInput0 && index < kCtrInput0 + 4)
            return static_cast<uint16_t>(count(m_setup.inputRate[index - kCtrInput0]));
        // The acquisition engine is asked next; an index that it answers does not reach the cases
        // below.
        if (uint16_t v; m_acq.read(index, &v))
            return v;
        switch (index) {
        case kUtilityPort:
            return utilityPortRead();
        case kSetpointResult:
            return m_setup.setpointResult;
        case kHsDio:
            return portRead(m_setup.hsPins, m_regs[index]);
        case kDacStatus:
            // Joins the busy bits, which this read counts down, with the output engine's own
            // status bits.
            return static_cast<uint16_t>(dacStatusRead() | m_dac.statusBits());
        case kDacScanCounter:
            return m_dac.readScanCounter();
        case kDigitalMark: {
            // Bits in the mask read as the switch's value, whatever was written: with 0x1234
            // stored, mask 0x00F0 and value 0x0050, the read gives 0x1254.
            const uint16_t mask = m_sw.stuckMask.load();
            return static_cast<uint16_t>((m_regs[index] & ~mask) | (m_sw.stuckValue.load() & mask));
        }
        case kCalEeprom:
            // A read returns what the last transfer shifted out and does not clock the chip.
            // Software therefore writes a value to run a transfer and then reads the result.
            setBusy(3);
            return m_eeData;
        default:
            return m_regs[index];
        }
    }

    void boardWrite16(uint64_t offset, uint16_t value)
    {
        if (offset == kCpldOffset) {
            cpldWrite(value);
            return;
        }
        // A write to an FPGA that is not loaded is lost and is not logged either.
        if (offset >= 2 * kFpgaRegisters || !m_configured)
            return;
        const auto index = static_cast<uint32_t>(offset / 2);
        // Logged before routing, so writes to the expansion ports appear here too, under the same
        // indices 32 to 63.
        if (m_regLog.size() < kLogLimit)
            m_regLog.push_back({index, value});
        // A routed write changes only the expansion latch: the base register keeps its value, and
        // the acquisition engine is not told.
        if (expansionRouted(index)) {
            m_expansionLatch[index - kPorts8255] = value;
            return;
        }
        // The latch is updated before the engines and the handlers below run, so they find the new
        // value in m_regs.
        m_regs[index] = value;
        m_acq.write(index, value);
        if (index == kUtilityPort)
            utilityPortWrite(value);
        else if (index == kRefDacs)
            setBusy(1);
        else if (index == kTriggerDacs)
            setBusy(2);
        else if (index >= kDacSetting0 && index < kDacSetting0 + 4) {
            // The four DAC settings use busy bits 4 to 7, one each; bits 1, 2 and 3 belong to the
            // reference DACs, the trigger DACs and the calibration EEPROM.
            setBusy(4 + (index - kDacSetting0));
            m_dac.writeImmediate(index - kDacSetting0, value);
        } else if (index == kDacStatus)
            m_dac.writeControl(value);
        else if (index == kDacFifo)
            m_dac.writeFifo(value);
        else if (index == kCalEepromControl)
            eepromControl(value);
        else if (index == kCalEeprom) {
            setBusy(3);
            eepromTransfer(value);
        }
    }

    // ---- DacStatus busy bits ----
    void setBusy(unsigned bit)
    {
        // A new write starts the count again; it does not add to what is left. With busyReads of 0
        // the bit is not raised.
        if (m_setup.busyReads)
            m_busy[bit] = m_setup.busyReads;
    }

    uint16_t dacStatusRead()
    {
        ++m_dacStatusReads;
        const uint16_t held = m_sw.holdBusy.load();
        uint16_t v = 0;
        for (unsigned b = 0; b < 16; ++b) {
            if (!m_busy[b])
                continue;
            v = static_cast<uint16_t>(v | 1u << b);
            // Each read uses up one count: with busyReads of 2, two reads show the bit and the
            // third does not. A bit named in holdBusy stops counting down, but it still appears
            // only after a write has raised it.
            if (!(held & (1u << b)))
                --m_busy[b];
        }
        return v;
    }

    // ---- the base EEPROM (serial, 4 KB, 32-byte pages) ----
    enum class Phase { Command, AddressHigh, AddressLow, Data, Status, StatusWrite, PageHigh, PageLow, PageData, Ignore };

    void eepromControl(uint16_t value)
    {
        // Bit 0 selects the chip, bit 1 asks for 16-bit transfers and bit 2 keeps the chip
        // selected after a transfer. Clearing bit 0 is one of the two ways in which a page write
        // is completed.
        m_eeControl = value;
        if (!(value & 1))
            eepromDeselect();
    }

    // Bits 2 and 3 of the status byte choose the range: 1 protects from address 3072, 2 from 2048,
    // 3 the whole chip, 0 nothing. The comparison uses the chip's own address, before the byte
    // swap.
    bool eepromProtected(uint32_t chipAddress) const
    {
        switch ((m_eeProtection >> 2) & 3) {
        case 1:
            return chipAddress >= kEepromBytes * 3 / 4;
        case 2:
            return chipAddress >= kEepromBytes / 2;
        case 3:
            return true;
        default:
            return false;
        }
    }

    // A page write is taken when the chip is deselected, if write-enabled.
    void eepromDeselect()
    {
        // Only a write that has got as far as its data bytes is carried out. After any other
        // command, or without write enable, the deselect just discards what was collected.
        if (m_eeSelected && m_eePhase == Phase::PageData && !m_eePending.empty() && m_eeWriteEnabled) {
            for (const auto &[chip, byte] : m_eePending)
                if (!eepromProtected(chip))
                    m_eeprom[(chip ^ 1u) % kEepromBytes] = byte;
            // Write enable lasts for one page write, so software has to send 0x06 again before the
            // next. It is used up, and the chip goes busy, even if protection kept every byte from
            // being stored.
            m_eeWriteEnabled = false;
            // A stuck chip has to show busy at least once to stay busy, hence the minimum of 1
            // when the configured count is 0.
            m_eeBusy = m_sw.eepromBusyStuck.load() ? std::max<uint32_t>(m_setup.eepromBusyReads, 1)
                                                   : m_setup.eepromBusyReads;
            m_eeBusyStuck = m_sw.eepromBusyStuck.load();
        }
        m_eePending.clear();
        m_eeSelected = false;
    }

    // Exchanges one byte with the chip: takes `out` and returns what the chip sends at the same
    // moment. The phase says what the byte means; the first after a select is the command, and
    // Ignore lasts until the next select. 0xFF stands for a chip that is not driving its output.
    uint8_t eepromShift(uint8_t out)
    {
        switch (m_eePhase) {
        case Phase::Command:
            if (m_eeBusy && out != 0x05) {
                m_eePhase = Phase::Ignore;   // busy: only the status is answered
                return 0xFF;
            }
            switch (out) {
            case 0x03:
                m_eePhase = Phase::AddressHigh;
                break;
            case 0x05:
                m_eePhase = Phase::Status;
                break;
            case 0x01:
                m_eePhase = Phase::StatusWrite;
                break;
            case 0x02:
                m_eePhase = Phase::PageHigh;
                break;
            case 0x06:
                m_eeWriteEnabled = true;
                m_eePhase = Phase::Ignore;
                break;
            case 0x04:
                m_eeWriteEnabled = false;
                m_eePhase = Phase::Ignore;
                break;
            default:
                m_eePhase = Phase::Ignore;
            }
            return 0xFF;
        case Phase::StatusWrite:
            m_eeProtection = out;
            m_eePhase = Phase::Ignore;
            return 0xFF;
        case Phase::PageHigh:
            m_eeAddress = static_cast<uint16_t>(out << 8);
            m_eePhase = Phase::PageLow;
            return 0xFF;
        case Phase::PageLow:
            // The high byte came first and was shifted up. The remainder keeps 12 bits: 0x1F then
            // 0xF0 gives 0xFF0.
            m_eeAddress = static_cast<uint16_t>((m_eeAddress | out) % kEepromBytes);
            m_eePhase = Phase::PageData;
            return 0xFF;
        case Phase::PageData:
            m_eePending.emplace_back(m_eeAddress, out);
            // The address wraps inside its 32-byte page: after 0x3F comes 0x20, not 0x40. A write
            // longer than a page thus comes round to the earlier addresses, where the later byte
            // wins.
            m_eeAddress = static_cast<uint16_t>((m_eeAddress & ~(kPageBytes - 1)) | ((m_eeAddress + 1) & (kPageBytes - 1)));
            return 0xFF;
        case Phase::AddressHigh:
            m_eeAddress = static_cast<uint16_t>(out << 8);
            m_eePhase = Phase::AddressLow;
            return 0xFF;
        case Phase::AddressLow:
            m_eeAddress = static_cast<uint16_t>(m_eeAddress | out);
            m_eePhase = Phase::Data;
            return 0xFF;
        case Phase::Data: {
            // The chip holds each pair of a reader's bytes high byte first.
            const uint32_t reader = (m_eeAddress ^ 1u) % kEepromBytes;
            uint8_t b = m_eeprom[reader];
            if (reader == m_sw.eepromBadByte.load())
                b = static_cast<uint8_t>(~b);
            // Reading goes on through the whole chip without a new command, and starts at 0 again
            // after the last byte.
            m_eeAddress = static_cast<uint16_t>((m_eeAddress + 1) % kEepromBytes);
            return b;
        }
        case Phase::Status: {
            // Bit 0 is busy, bit 1 write enable; of the stored status only bits 2, 3 and 7 are
            // shown.
            const uint8_t v = static_cast<uint8_t>((m_eeBusy ? 1 : 0) | (m_eeWriteEnabled ? 2 : 0) | (m_eeProtection & 0x8C));
            // Busy time passes only through status reads: with a count of 3, three polls see busy
            // and the fourth does not.
            if (m_eeBusy && !m_eeBusyStuck)
                --m_eeBusy;
            return v;
        }
        case Phase::Ignore:
            break;
        }
        return 0xFF;
    }

    void eepromTransfer(uint16_t value)
    {
        // With the chip not selected nothing is shifted, and the last data stay readable.
        if (!(m_eeControl & 1))
            return;
        if (!m_eeSelected) {
            m_eeSelected = true;
            m_eePhase = Phase::Command;
        }
        // A 16-bit transfer is two bytes, high byte first: 0x0300 sends the read command 0x03 and
        // then an address high byte of 0. For data at an even address the swap makes the result a
        // little-endian word: from address 0 it is byte 1 in the upper half and byte 0 in the
        // lower.
        if (m_eeControl & 2) {
            const uint8_t hi = eepromShift(static_cast<uint8_t>(value >> 8));
            const uint8_t lo = eepromShift(static_cast<uint8_t>(value));
            m_eeData = static_cast<uint16_t>(hi << 8 | lo);
        } else {
            m_eeData = eepromShift(static_cast<uint8_t>(value));
        }
        // Without the keep bit this transfer ends the command, so the last data transfer of a page
        // write has to clear it to get the page stored.
        if (!(m_eeControl & 4))
            eepromDeselect();
    }

    // ---- the expansion utility port and the module's EEPROM (512 x 8) ----
    enum class Wire { Idle, Command, ReadOut, WriteIn, Done };

    uint16_t utilityPortRead()
    {
        uint16_t v = 0;
        // Bit 15 is busy and each read uses up one count. Bit 14 says that no module is fitted,
        // bit 7 carries the module's data line.
        if (m_portBusy || m_sw.portBusyStuck.load())
            v |= 0x8000;
        if (m_portBusy)
            --m_portBusy;
        if (!m_setup.module)
            return static_cast<uint16_t>(v | 0x4000);
        return static_cast<uint16_t>(v | (moduleDataOut() ? 0x80 : 0));
    }

    void utilityPortWrite(uint16_t value)
    {
        // Bit 8 marks a write meant for the port; without it neither the busy count nor the
        // module's lines change.
        if (!(value & 0x100))
            return;
        m_portBusy = m_setup.portBusyReads;
        if (!m_setup.module)
            return;
        // Three bits drive the module's serial lines directly: 7 selects, 6 is the clock and 5 the
        // data. Software makes a clock pulse by writing the port twice.
        const bool select = value & 0x80, clock = value & 0x40, in = value & 0x20;
        if (!select) {
            moduleDeselect();
        } else if (clock && !m_wireClock) {
            // The first clock after a select begins a new command, whatever was left unfinished
            // before.
            if (!m_wireSelected)
                m_wire = Wire::Idle;
            m_wireSelected = true;
            moduleClock(in);
        }
        m_wireSelected = select;
        // Kept for the next write: the module acts only when the clock goes from low to high, so
        // writing the same level again does nothing.
        m_wireClock = clock;
    }

    // While a read is running this is the current data bit. Selected and idle, the line shows
    // ready instead: 1 when no write is pending. A module that is not selected reads 0.
    bool moduleDataOut() const
    {
        if (!m_wireSelected)
            return false;
        if (m_wire == Wire::ReadOut)
            return m_wireOut;
        return m_wire == Wire::Idle && m_moduleBusy == 0;
    }

    void moduleDeselect()
    {
        // A write is stored on deselect, and only if all eight data bits have arrived (Wire::Done
        // with opcode 1) and writing is enabled. Unlike in the base EEPROM, the enable stays on
        // afterwards.
        if (m_wireSelected && m_wire == Wire::Done && m_wireOp == 1 && m_wireWriteEnabled) {
            m_setup.moduleEeprom[m_wireAddress] = static_cast<uint8_t>(m_wireShift);
            m_moduleBusy = m_setup.moduleWriteReads;
        }
        m_wire = Wire::Idle;
        m_wireSelected = false;
    }

    // Handles one rising clock edge with the data line at `in`. A command is a start bit of 1, two
    // opcode bits and nine address bits; a read or write then goes on with data.
    void moduleClock(bool in)
    {
        switch (m_wire) {
        case Wire::Idle:
            // A 1 is the start bit. Zeros before it are idle clocks, and they are what lets a
            // pending write finish.
            if (in) {
                m_wire = Wire::Command;
                m_wireBits = 0;
                m_wireShift = 0;
            } else if (m_moduleBusy) {
                --m_moduleBusy;
            }
            return;
        case Wire::Command:
            m_wireShift = (m_wireShift << 1) | (in ? 1 : 0);
            // Eleven bits follow the start bit. For example 10 and 000000101 collect to 0x405,
            // which splits into opcode 2, a read, and address 5.
            if (++m_wireBits < 11)
                return;
            m_wireOp = (m_wireShift >> 9) & 3;
            m_wireAddress = m_wireShift & 0x1FF;
            m_wireBits = 0;
            m_wireShift = 0;
            if (m_wireOp == 2) {
                m_wire = Wire::ReadOut;
                m_wireOut = false;
            } else if (m_wireOp == 1) {
                m_wire = Wire::WriteIn;
            } else {
                // Opcode 0 is told apart by the top two address bits: 11 enables writing, 00
                // disables it. The remaining combinations, and opcode 3, end the command without
                // any effect.
                if (m_wireOp == 0 && (m_wireAddress >> 7) == 3)
                    m_wireWriteEnabled = true;
                else if (m_wireOp == 0 && (m_wireAddress >> 7) == 0)
                    m_wireWriteEnabled = false;
                m_wire = Wire::Done;
            }
            return;
        case Wire::ReadOut:
            // A dummy 0 first, then the byte's bits, most significant first;
            // on through the next bytes.
            if (++m_wireBits == 1) {
                m_wireOut = false;
                return;
            }
            // Counts 2 to 9 give bits 7 to 0 of the byte, as the dummy bit took count 1.
            m_wireOut = (m_setup.moduleEeprom[m_wireAddress] >> (9 - m_wireBits)) & 1;
            if (m_wireBits == 9) {
                // Back to 1 and not 0, so the next byte follows with no dummy bit in front. After
                // address 511 comes 0.
                m_wireBits = 1;
                m_wireAddress = (m_wireAddress + 1) % kModuleBytes;
            }
            return;
        case Wire::WriteIn:
            m_wireShift = (m_wireShift << 1) | (in ? 1 : 0);
            // The eighth bit completes the byte. It stays in m_wireShift until moduleDeselect
            // stores it, and further clocks are ignored.
            if (++m_wireBits == 8)
                m_wire = Wire::Done;
            return;
        case Wire::Done:
            return;
        }
    }

    kern::SimBus &m_bus;
    // Not just the starting values: pins, rates and the module's EEPROM image live on here and
    // change while the board runs, under m_lock.
    Setup m_setup;
    AcqBoardSwitches m_sw;
    BridgeWindow m_bridgeDevice;
    BoardWindow m_boardDevice;
    bool m_9080 = false;
    // Written when the configuration space changes and read by every window access, without a
    // shared lock.
    std::atomic<bool> m_enabled{false};

    // Guards the board state below, the engines included. It is not recursive, so private methods
    // leave the locking to the public method that calls them.
    mutable std::mutex m_lock;
    int64_t m_now = 0;
    uint8_t m_bridge[kBridgeWindow] = {};
    uint32_t m_cntrl = 0;
    bool m_configured = false;
    bool m_loading = false;
    bool m_error = false;
    bool m_init = false;
    bool m_readyShown = false;
    bool m_hasLastWord = false;
    int64_t m_lastWordNs = 0;
    uint32_t m_words = 0;
    uint32_t m_readsSinceWord = 0;
    uint32_t m_started = 0, m_done = 0, m_dataErrors = 0, m_cpldReads = 0;
    std::vector<uint16_t> m_expected;

    uint16_t m_regs[kFpgaRegisters];
    std::vector<RegisterWrite> m_regLog;
    uint32_t m_busy[16] = {};
    uint32_t m_dacStatusReads = 0;

    std::vector<uint8_t> m_eeprom;
    uint16_t m_eeControl = 0;
    bool m_eeSelected = false;
    Phase m_eePhase = Phase::Command;
    uint16_t m_eeAddress = 0;
    uint16_t m_eeData = 0xFFFF;
    uint8_t m_eeProtection = 0;
    bool m_eeWriteEnabled = false;
    uint32_t m_eeBusy = 0;
    bool m_eeBusyStuck = false;
    std::vector<std::pair<uint16_t, uint8_t>> m_eePending;   // chip address, byte

    uint32_t m_portBusy = 0;
    bool m_wireSelected = false, m_wireClock = false, m_wireOut = false, m_wireWriteEnabled = false;
    Wire m_wire = Wire::Idle;
    uint32_t m_wireBits = 0, m_wireShift = 0, m_wireOp = 0, m_wireAddress = 0;
    uint32_t m_moduleBusy = 0;

    uint16_t m_expansionLatch[32] = {};

    struct Dma {
        bool running = false;
        // An idle channel counts as done, so software that looks at the status before its first
        // start is not kept waiting.
        bool done = true;
        uint8_t command = 0;
        uint32_t current = 0, offset = 0;
        std::vector<uint8_t> log;
        // The output chain: the descriptor it has reached, and a low byte
        // waiting for its high byte (-1: none).
        bool reached = false;
        uint32_t descriptor[4] = {};
        int carry = -1;
    };
    Dma m_dma[2];
    DacEngine m_dac;
    AcqEngine m_acq;
};

// ---- the machine-file entry ----------------------------------------------------------

void boardInfo(std::vector<uint8_t> *ee, uint32_t serial, uint32_t type, uint32_t subtype, bool goodMarker,
               bool goodChecksum)
{
    // Fills in the record that identifies the board, in the last 32 bytes. The image must already
    // have its full 4096 bytes. The four words are stored low byte first, and a bad marker is the
    // complement of the right one, so it differs in every bit.
    uint8_t *r = ee->data() + kBoardInfoAt;
    std::fill(r, r + 32, 0);
    const uint32_t words[4] = {goodMarker ? kern::acq::kBoardInfoValidity : ~kern::acq::kBoardInfoValidity, serial,
                               type, subtype};
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b)
            r[4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
    r[16] = 1;
    uint8_t sum = 0;
    // The last byte makes all 32 add up to 0 modulo 256: a sum of 0x30 gives 0xD0. With
    // goodChecksum false it is one more, 0xD1, and the check fails.
    for (int i = 0; i < 31; ++i)
        sum = static_cast<uint8_t>(sum + r[i]);
    r[31] = static_cast<uint8_t>(-sum + (goodChecksum ? 0 : 1));
}

// The module's descriptor: C0, 0x0622, 0x0470, type << 8 | subtype, 1, 9,
// the serial as six digits and its zero, 0.
void expansionDescriptor(uint8_t *d, uint32_t type, uint32_t subtype, uint32_t serial)
{
    // The 16-bit values stand low byte first, so 0x0622 is written as 22 06 and the subtype comes
    // before the type.
    const uint8_t head[] = {0xC0, 0x22, 0x06, 0x70, 0x04, static_cast<uint8_t>(subtype), static_cast<uint8_t>(type), 1, 9};
    std::fill(d, d + 17, 0);
    std::copy(std::begin(head), std::end(head), d);
    char text[8] = {};
    // Padded with zeros to six digits: 42 becomes 000042. A seven-digit serial takes the place of
    // the terminator in the copy, and the zero left by the fill above then ends it. The remainder
    // keeps the text within its buffer.
    std::snprintf(text, sizeof text, "%06u", serial % 10000000u);
    std::copy(text, text + 7, d + 9);
}

// "const 1234" | "seq 1500 900 0x834" | "ramp 0 1" | "sine 1000 32768 50"; false when malformed.
bool parseSource(const std::string &text, AcqSource *out)
{
    // Turns the value of a source key into an AcqSource. Words are split at blanks, and `out` is
    // assigned only when the whole text is valid.
    std::istringstream in(text);
    std::string kind;
    in >> kind;
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    // Base 0 lets a number be decimal, 0x hexadecimal or, with a leading 0, octal, so 010 is 8.
    // Comparing `used` with the length refuses trailing characters, as in 12x; std::stol throws
    // for text that is no number or is too large, and that counts as malformed as well.
    auto code = [](const std::string &w, long lo, long hi, long *v) {
        try {
            size_t used = 0;
            *v = std::stol(w, &used, 0);
            return used == w.size() && *v >= lo && *v <= hi;
        } catch (...) {
            return false;
        }
    };
    auto real = [](const std::string &w, double *v) {
        try {
            size_t used = 0;
            *v = std::stod(w, &used);
            // std::stod also accepts words such as inf and nan, which this test refuses.
            return used == w.size() && std::isfinite(*v);
        } catch (...) {
            return false;
        }
    };
    long v = 0;
    if (kind == "const" && words.size() == 1 && code(words[0], 0, 0xFFFF, &v)) {
        *out = AcqSource::constant(static_cast<uint16_t>(v));
        return true;
    }
    if (kind == "seq" && !words.empty() && words.size() <= 65536) {
        std::vector<uint16_t> codes;
        for (const auto &w : words) {
            if (!code(w, 0, 0xFFFF, &v))
                return false;
            codes.push_back(static_cast<uint16_t>(v));
        }
        *out = AcqSource::sequence(std::move(codes));
        return true;
    }
    if (kind == "ramp" && (words.size() == 1 || words.size() == 2) && code(words[0], 0, 0xFFFF, &v)) {
        // The step is optional: "ramp 5" rises by 1 from 5, and a negative step makes the ramp
        // fall.
        long step = 1;
        if (words.size() == 2 && !code(words[1], -0xFFFF, 0xFFFF, &step))
            return false;
        *out = AcqSource::ramp(static_cast<uint16_t>(v), static_cast<int32_t>(step));
        return true;
    }
    double a = 0, o = 0, hz = 0;
    if (kind == "sine" && words.size() == 3 && real(words[0], &a) && real(words[1], &o) && real(words[2], &hz) &&
        std::fabs(a) <= 65536 && std::fabs(o) <= 131072 && hz >= 0 && hz <= 1e9) {
        *out = AcqSource::sine(a, o, hz);
        return true;
    }
    return false;
}

// Times in ns, separated by blanks or commas; false when one is not a time.
bool parseTimes(const std::string &text, std::vector<int64_t> *out)
{
    // Commas become blanks so that one extraction loop handles both. Empty text gives true and no
    // times, which is how an absent key passes.
    std::string t = text;
    std::replace(t.begin(), t.end(), ',', ' ');
    std::istringstream in(t);
    for (std::string w; in >> w;) {
        try {
            size_t used = 0;
            const long long v = std::stoll(w, &used, 0);
            // Bounded to 2^62 ns, which leaves room to add to a time without overflowing 64 bits.
            if (used != w.size() || v < 0 || v > (1LL << 62))
                return false;
            out->push_back(v);
        } catch (...) {
            return false;
        }
    }
    return true;
}

// Builds a board from one section of the machine file. Every value passes through `r`, which
// gathers refusals while reading goes on, so the function checks for failure once, near the end.
// Only a board whose entry was read without error is attached to the bus.
std::unique_ptr<kern::SimHardware> makeBoard(kern::SimBus &bus, const kern::MachineSection &entry, std::string *error)
{
    EntryReader r(bus, entry);
    Board::Setup s;
    s.bus = static_cast<uint32_t>(r.number("bus", 0, 31, 0));
    s.slot = static_cast<uint32_t>(r.number("slot", 0, 31, 0));
    s.vendor = static_cast<uint16_t>(r.number("vendor", 0, 0xFFFF, kern::acq::kVendorId));
    s.device = static_cast<uint16_t>(r.number("device", 0, 0xFFFF, 0x0468));
    s.subsystem = static_cast<uint16_t>(r.number("subsystem", 0, 0xFFFF, 0x0002));
    // The bridge is given as one of two names or as a raw identity number. Any identity other than
    // the 9080's makes the board behave as a 9056.
    const std::string bridge = r.text("bridge", "9056");
    if (bridge == "9056")
        s.bridgeId = kId9056;
    else if (bridge == "9080")
        s.bridgeId = kId9080;
    else
        s.bridgeId = static_cast<uint32_t>(r.number("bridge", 0, 0xFFFFFFFFu, kId9056));
    const bool is9080 = s.bridgeId == kId9080;
    s.power = static_cast<uint8_t>(r.number("power", 0, 3, 0));
    // The default signature also sets the pacing rule in cpldWrite: a 9080 board with 5 is loaded
    // by polling for ready, and with another value by timed words.
    s.signature = static_cast<uint8_t>(r.number("cpld", 0, 15, is9080 ? 5 : 4));
    s.readyReads = static_cast<uint32_t>(r.number("readyreads", 0, 1000, 1));
    s.busyReads = static_cast<uint32_t>(r.number("busyreads", 0, 1000, 1));
    s.irq = static_cast<uint8_t>(r.number("irq", 0, 255, 11));
    // Every slot gets 0x4000 bytes of its own. Bus 1, slot 2 is number 34 and starts at
    // 0xF0088000, with the board window at 0xF008A000, so boards with default addresses do not
    // overlap.
    const uint64_t defaultBase = 0xF0000000u + uint64_t(s.bus * 32 + s.slot) * 0x4000;
    s.bar0 = r.number("bar0", 0, 0xFFFFFFFFu, defaultBase);
    s.bar2 = r.number("bar2", 0, 0xFFFFFFFFu, defaultBase + 0x2000);
    auto checkWindow = [&](const char *key, uint64_t base, uint64_t size) {
        // A base of 0 is a multiple of any size and would pass the first test, so it is refused
        // separately.
        if (base % size || base + size > (uint64_t(1) << 32) ||
            (base < kern::kPoolFramesEnd && base + size > kern::kPoolFramesBegin) || base == 0)
            r.refuse(key, "= " + r.text(key, "") + " is not a window aligned to its size, below 4 GB and outside "
                          "the pool's memory");
    };
    checkWindow("bar0", s.bar0, kBridgeWindow);
    checkWindow("bar2", s.bar2, kBoardWindow);
    // Two ranges overlap when each begins before the other ends; the checks above look at one
    // window at a time and cannot see this.
    if (s.bar0 < s.bar2 + kBoardWindow && s.bar2 < s.bar0 + kBridgeWindow)
        r.refuse("bar2", "= " + r.text("bar2", "") + " overlaps bar0");

    const std::string refName = r.text("reference", is9080 ? kern::acq::kImage9080FileName : kern::acq::kImage9056FileName);
    // A missing image is an error only if the entry names one. When the default file is absent the
    // board is still made, and the message near the end says that its FPGA cannot be configured.
    if (!r.file("reference", refName, 1u << 20, &s.reference) && r.ok() && r.has("reference"))
        r.refuse("reference", "'" + refName + "' is in neither the code nor the program folder");

    // An erased EEPROM reads 0xFF. The full size is set here because boardInfo writes into the
    // image in place.
    s.eeprom.assign(kEepromBytes, 0xFF);
    const std::string ee = r.text("eeprom", "blank");
    if (ee == "board") {
        const auto serial = static_cast<uint32_t>(r.number("serial", 0, 0xFFFFFFFFu, 0));
        const auto type = static_cast<uint32_t>(r.number("boardtype", 0, 0xFFFFFFFFu, 0));
        const auto subtype = static_cast<uint32_t>(r.number("subtype", 0, 0xFFFFFFFFu, 0));
        const std::string marker = r.text("marker", "good"), checksum = r.text("checksum", "good");
        if (marker != "good" && marker != "bad")
            r.refuse("marker", "= " + marker + " is not good or bad");
        if (checksum != "good" && checksum != "bad")
            r.refuse("checksum", "= " + checksum + " is not good or bad");
        boardInfo(&s.eeprom, serial, type, subtype, marker == "good", checksum == "good");
    } else if (ee != "blank") {
        std::vector<uint8_t> image;
        if (r.file("eeprom", ee, kEepromBytes, &image)) {
            // An image has to be complete: a shorter one is refused, not padded.
            if (image.size() != kEepromBytes)
                r.refuse("eeprom", "'" + ee + "' does not hold 4096 bytes");
            else
                s.eeprom = image;
        } else if (r.ok()) {
            r.refuse("eeprom", "'" + ee + "' is in neither the code nor the program folder");
        }
    }

    s.eepromProtection = static_cast<uint8_t>(r.number("eeprotect", 0, 0xFF, 0));
    s.eepromBusyReads = static_cast<uint32_t>(r.number("eebusyreads", 0, 1000, 3));
    const std::string module = r.text("module", "none");
    if (module == "descriptor") {
        s.module = true;
        s.moduleEeprom.assign(kModuleBytes, 0xFF);
        const auto type = static_cast<uint32_t>(r.number("moduletype", 0, 0xFF, 0));
        const auto subtype = static_cast<uint32_t>(r.number("modulesubtype", 0, 0xFF, 0));
        const auto serial = static_cast<uint32_t>(r.number("moduleserial", 0, 9999999, 0));
        expansionDescriptor(s.moduleEeprom.data(), type, subtype, serial);
    } else if (module == "blank") {
        s.module = true;
        s.moduleEeprom.assign(kModuleBytes, 0xFF);
    } else if (module != "none") {
        s.module = true;
        if (r.file("module", module, kModuleBytes, &s.moduleEeprom)) {
            if (s.moduleEeprom.size() != kModuleBytes)
                r.refuse("module", "'" + module + "' does not hold 512 bytes");
        } else if (r.ok()) {
            r.refuse("module", "'" + module + "' is in neither the code nor the program folder");
        }
    }
    s.portBusyReads = static_cast<uint32_t>(r.number("portbusyreads", 0, 1000, 1));
    s.moduleWriteReads = static_cast<uint32_t>(r.number("modulewritereads", 0, 1000, 2));
    for (int n = 0; n < 4; ++n) {
        s.inputRate[n] = static_cast<uint32_t>(r.number("rate.input" + std::to_string(n), 0, 100000000, 0));
        s.channelRate[n] = static_cast<uint32_t>(r.number("rate.channel" + std::to_string(n), 0, 100000000, 0));
    }
    s.setpointResult = static_cast<uint16_t>(r.number("setpointresult", 0, 0xFFFF, 0));
    // The generation: the newer boards are device 0x0468.
    const bool newer = s.device == 0x0468;
    s.dac.newer = newer;
    s.dac.clockKHz = static_cast<uint32_t>(r.number("dacclock", 1, 1000000, newer ? 48000 : 100));
    s.dac.externalRate = static_cast<uint32_t>(r.number("clock.dacexternal", 0, 100000000, 0));
    // Marks the pins as driven only when the key is present, so an entry can apply a level of 0,
    // which differs from leaving the port to read its latch.
    auto pins = [&](const std::string &key, Pins *p) {
        if (r.has(key))
            *p = {true, static_cast<uint16_t>(r.number(key, 0, 0xFFFF, 0))};
    };
    for (int n = 0; n < 4; ++n)
        pins("pins.base" + std::to_string(n), &s.basePins[n]);
    pins("pins.hs", &s.hsPins);
    for (int n = 0; n < 32; ++n)
        pins("pins.exp" + std::to_string(n), &s.expansionPins[n]);

    s.acq.newer = newer;
    s.acq.busyReads = static_cast<uint32_t>(r.number("acqbusyreads", 0, 1000, 2));
    s.acq.externalHz = static_cast<uint32_t>(r.number("clock.external", 0, 100000000, 0));
    s.acq.compHz = static_cast<uint32_t>(r.number("clock.comp", 0, 100000000, 0));
    // The fifth character of the key tells the two apart: r for rise gives high, f for fall gives
    // low. All rises are added before the falls, so the list as a whole is not in order of time.
    for (const char *key : {"ttl.rise", "ttl.fall"}) {
        std::vector<int64_t> times;
        if (!parseTimes(r.text(key, ""), &times))
            r.refuse(key, "= " + r.text(key, "") + " is not a list of times in ns");
        for (int64_t t : times)
            s.ttl.emplace_back(t, key[4] == 'r');
    }
    // Source keys end in a channel number, so they are found by going through all the entry's
    // values. The key is lowered first, which makes its case irrelevant; the value is passed on as
    // written.
    for (const auto &[key, value] : entry.values) {
        std::string k = key;
        std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return std::tolower(c); });
        if (k.rfind("source.", 0) != 0)
            continue;
        AcqSource source;
        if (!parseSource(value, &source)) {
            r.refuse(key, "= " + value + " is not const CODE, seq CODE..., ramp FIRST [STEP] or sine AMPLITUDE OFFSET HZ");
            continue;
        }
        const std::string which = k.substr(7);
        if (which == "trigger") {
            s.hasTriggerSource = true;
            s.triggerSource = source;
            continue;
        }
        size_t used = 0;
        unsigned long channel = 0;
        try {
            // Accepts decimal, octal and 0x forms. A negative number such as -1 wraps to a very
            // large one in std::stoul, and the range check below refuses it.
            channel = std::stoul(which, &used, 0);
        } catch (...) {
            used = 0;
        }
        if (which.empty() || used != which.size() || channel > 0xFFFF)
            r.refuse(key, "does not name a channel (0-65535) or the trigger input");
        else
            s.sources.emplace_back(static_cast<uint32_t>(channel), source);
    }

    // The board gets a copy of the setup, as the settings are still needed below. It is
    // constructed before errors are checked because its switches can be set only on an existing
    // board.
    auto board = std::make_unique<Board>(bus, s);
    AcqBoardSwitches &sw = board->switches();
    sw.wrongSignature = r.flag("fault.signature", false);
    sw.neverReady = r.flag("fault.neverready", false);
    const uint32_t words = is9080 ? 20582u : (kern::acq::kImage9056Size - kern::acq::kImage9056HeaderSize) / 2;
    sw.doneAfterWord = static_cast<uint32_t>(r.number("fault.doneafter", 0, std::max<size_t>(words, s.reference.size()), 0));
    sw.doneOnlyAfterLast = r.flag("fault.donelate", false);
    sw.neverDone = r.flag("fault.nodone", false);
    sw.initNeverRises = r.flag("fault.noinit", false);
    sw.dataErrorAtWord = static_cast<uint32_t>(r.number("fault.dataerror", 0, std::max<size_t>(words, s.reference.size()), 0));
    sw.configuredAtPowerOn = r.flag("fault.configured", false);
    sw.stuckMask = static_cast<uint16_t>(r.number("fault.stuckmask", 0, 0xFFFF, 0));
    sw.stuckValue = static_cast<uint16_t>(r.number("fault.stuckvalue", 0, 0xFFFF, 0));
    sw.holdBusy = static_cast<uint16_t>(r.number("fault.holdbusy", 0, 0xFFFF, 0));
    sw.eepromBusyStuck = r.flag("fault.eebusy", false);
    // The default matches no byte of the EEPROM, so nothing is inverted unless the entry asks for
    // it.
    sw.eepromBadByte = static_cast<uint32_t>(r.number("fault.eebadbyte", 0, 0xFFFFFFFFu, 0xFFFFFFFFu));
    sw.portBusyStuck = r.flag("fault.portbusy", false);
    sw.dmaNeverDone = r.flag("fault.dmanodone", false);
    sw.conversionErrorAtScan = static_cast<uint32_t>(r.number("fault.converror", 0, 0xFFFFFFFFu, 0));
    sw.fifoErrorBit = static_cast<uint32_t>(r.number("fault.fifoerrorbit", 6, 8, 6));
    sw.fifoErrorAtScan = static_cast<uint32_t>(r.number("fault.fifoerror", 0, 0xFFFFFFFFu, 0));
    sw.acqBusyStuck = r.flag("fault.acqbusy", false);
    sw.scanListStuckMask = static_cast<uint16_t>(r.number("fault.scanlistmask", 0, 0xFFFF, 0));
    sw.scanListStuckValue = static_cast<uint16_t>(r.number("fault.scanlistvalue", 0, 0xFFFF, 0));
    sw.rampStuckMask = static_cast<uint16_t>(r.number("fault.rampmask", 0, 0xFFFF, 0));
    sw.rampStuckValue = static_cast<uint16_t>(r.number("fault.rampvalue", 0, 0xFFFF, 0));
    sw.dacShortestPeriodNs = static_cast<uint32_t>(r.number("fault.dacperiod", 0, 1000000000, 0));
    sw.dacDmaStall = r.flag("fault.dacstall", false);
    // The single check for everything read above. Returning here destroys the board before it has
    // been put on the bus.
    if (!r.ok()) {
        *error = r.error();
        return nullptr;
    }
    if (s.reference.empty())
        kern::debugPrint("acqboard %s: no FPGA reference image; the FPGA cannot be configured\n", entry.name.c_str());
    std::string why;
    // Only now does the board become visible to the machine; a taken slot is reported the same way
    // as a bad entry.
    if (!board->attach(&why)) {
        *error = why;
        return nullptr;
    }
    return board;
}

// The constructor of the static object registers the type during static initialisation, so no
// other code has to call into here for "acqboard" entries to be recognised.
struct Registrar {
    Registrar() { kern::registerHardwareType("acqboard", &makeBoard); }
} g_registrar;

} // namespace

// Finds a board by its position among the boards alone: other hardware in between is not counted.
// With a board, another device and a second board, index 1 is the second board. An index that is
// negative or too large gives nullptr.
AcqBoard *acqBoard(kern::Instance &instance, int index)
{
    int n = 0;
    for (size_t i = 0; i < instance.hardwareCount(); ++i)
        if (auto *b = dynamic_cast<AcqBoard *>(instance.hardware(i)))
            if (n++ == index)
                return b;
    return nullptr;
}

// Uses the same test as acqBoard, so the valid indices there run from 0 to this count less one.
int acqBoardCount(kern::Instance &instance)
{
    int n = 0;
    for (size_t i = 0; i < instance.hardwareCount(); ++i)
        if (dynamic_cast<AcqBoard *>(instance.hardware(i)))
            ++n;
    return n;
}

} // namespace sim
