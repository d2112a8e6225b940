#pragma once
// The acquisition engine of a simulated board: scan-list FIFO, pacer and
// scan clocks, triggers, conversions into the results FIFO that feeds the
// bridge's DMA channel 1, the counters that count them, AcqStatus, the
// setpoint FIFO, the trigger DACs' latches and the test modes of register
// 123. The board calls it under its own lock: advanceTo at every register
// access and tick, then read/write for the registers it serves. The model is
// described in sim/acqboard/acqboard.h.
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "sim/acqboard/acqboard.h"

namespace sim {

class AcqEngine {
public:
    // What the engine needs of the board around it.
    class Host {
    public:
        virtual ~Host() = default;
        // Offers samples to DMA channel 1; returns how many it took (the
        // rest stays in the results FIFO).
        virtual uint32_t moveToMemory(const uint16_t *samples, uint32_t count) = 0;
        // What register `index` reads at time atNs, without side effects
        // (a digital entry's sample: pins, ports, counters).
        virtual uint16_t digitalInput(uint32_t index, int64_t atNs) = 0;
    };

    struct Setup {
        bool newer = true;          // newer board: 48 MHz, 32-bit scan-list words, FIFOAlt
        uint32_t busyReads = 2;     // AcqStatus reads bit 3 lasts after AcqControl 3
        uint32_t externalHz = 0;    // external scan clock
        uint32_t compHz = 0;        // "COMP" scan clock
    };

    AcqEngine(Host &host, const AcqBoardSwitches &switches, const Setup &setup);

    // Runs everything up to nowNs (earlier times are ignored).
    void advanceTo(int64_t nowNs);
    // Register access, after advanceTo: read returns false for a register
    // the engine does not answer (the board's latch then reads).
    bool read(uint32_t index, uint16_t *value);
    void write(uint32_t index, uint16_t value);

    // ---- test API (after advanceTo) ----
    void setChannelSource(uint32_t channel, const AcqSource &source);
    void clearChannelSources();
    void setTriggerInputSource(const AcqSource &source);
    void setClockRate(AcqClock clock, uint32_t perSecond);
    void addTtlEvent(int64_t atNs, bool high);
    std::vector<uint16_t> scanListCells() const { return m_cells; }
    std::vector<AcqScanEntry> scanList() const;
    std::vector<SetpointRecord> setpoints() const;
    uint16_t thresholdDac() const { return m_threshold; }
    uint16_t hysteresisDac() const { return m_hysteresis; }
    std::vector<uint16_t> triggerDacWrites() const { return m_dacWrites; }
    uint64_t scansConverted() const { return m_scansTotal; }
    uint64_t samplesConverted() const { return m_samplesTotal; }
    uint32_t resultsWaiting() const { return m_count; }

    // ---- hooks for the output side (called under the board's lock) ----
    // Each acquisition-pacer tick, in time order, while the pacer runs
    // (conversions or a test mode), whatever the scan clock of the
    // conversions is: the output's clock source 2 and the loopback.
    void setPacerTickListener(std::function<void(int64_t tickNs)> listener) { m_tickListener = std::move(listener); }
    // Acquisition-pacer ticks so far (the board's life).
    uint64_t pacerTicks() const { return m_pacerTicks; }
    // Conversions start (at once or at the trigger) with select bits 0x34.
    void setOutputStartListener(std::function<void(int64_t atNs)> listener) { m_outputStart = std::move(listener); }
    // Test mode 2: at each pacer tick one sample from this source (false:
    // none to give) goes into the results FIFO in place of the scan.
    void setLoopbackSource(std::function<bool(int64_t tickNs, uint16_t *sample)> source)
    {
        m_loopback = std::move(source);
    }
    // Bits the output side adds to AcqStatus (bit 9).
    void setExtraStatus(std::function<uint16_t()> bits) { m_extraStatus = std::move(bits); }

private:
    struct Source {
        AcqSource shape;
        uint64_t position = 0;   // conversions since the start
        uint16_t next(int64_t atNs);
    };
    struct Slot {                // one decoded entry of the running scan
        bool digital = false;
        uint32_t input = 0;      // digital: register index
        Source *source = nullptr;
    };
    // t_k = start + floor(k x num / den) ns, k = 1, 2, ...
    struct Clock {
        bool ticking = false;
        int64_t start = 0;
        unsigned __int128 num = 0;
        uint64_t den = 1;
        uint64_t done = 0;       // ticks run
        uint64_t stepQ = 0, stepR = 0, q = 0, r = 0;
        void begin(int64_t at, unsigned __int128 n, uint64_t d);
        uint64_t dueBy(int64_t now) const;   // ticks with t_k <= now
        int64_t nextTime();                  // t of tick done + 1, and counts it
        void skip(uint64_t n);               // counts n ticks
        int64_t timeOf(uint64_t k) const;    // t_k
    };
    enum class ScanClock { Pacer, External, Comp };

    // AcqControl and its families.
    void control(uint16_t v);
    void reset();
    void startConversions(uint16_t select, int64_t at);
    void stopConversions();
    void pacerMaybeStart(int64_t at);
    void pacerMaybeStop();
    bool pacerWanted() const { return m_converting || m_testMode != 0; }
    void beginClock(int64_t at);
    void resolveSlots();
    void trigControl(uint16_t v);
    void checkTriggerWait(int64_t at);
    void runWait(int64_t now);
    void runTicks(int64_t now);
    void oneTick(int64_t t);
    bool runBatch(uint64_t due);
    bool analogTriggerPasses(uint16_t sample);

    // The results FIFO.
    void push(uint16_t v, int64_t t);
    void move(uint32_t n, int64_t t);
    void movePairs(int64_t t);
    uint16_t status();
    std::vector<AcqScanEntry> decode(bool toLast) const;

    Host &m_host;
    const AcqBoardSwitches &m_sw;
    Setup m_setup;
    int64_t m_now = 0;

    // scan-list FIFO: cells of 8 bits (older) or 16 bits (newer)
    std::vector<uint16_t> m_cells;
    bool m_rawKeep = false, m_readMode = false, m_afterReset = false;
    size_t m_readAt = 0;

    // sources
    std::unordered_map<uint32_t, Source> m_sources;
    Source m_trigSource;
    Source m_zero;
    std::vector<Slot> m_slots;

    // pacer, conversions, triggers
    uint64_t m_divisor[3] = {};   // registers 2, 3, 5
    bool m_compMode = false;
    bool m_converting = false;
    uint16_t m_select = 0;
    bool m_selectArmed = false;   // a select written alone waits for a trigger
    uint16_t m_trigWord = 0;
    bool m_waiting = false, m_trigSeen = false, m_trigArmed = false;
    int64_t m_waitFrom = 0;
    Clock m_waitClock;      // samples the trigger input while waiting
    std::vector<std::pair<int64_t, bool>> m_ttl;   // sorted by time
    bool m_pacerOn = false;
    Clock m_clock;          // the scan clock of the running pacer
    ScanClock m_clockKind = ScanClock::Pacer;
    int m_testMode = 0;
    uint16_t m_ramp = 0;
    uint64_t m_pacerTicks = 0;

    // results FIFO
    static constexpr uint32_t kFifo = 16384;
    std::vector<uint16_t> m_fifo;
    uint32_t m_head = 0, m_count = 0;
    int64_t m_oldestNs = 0;
    bool m_stalled = false;       // DMA took less than offered in this advance

    // counting and status
    uint64_t m_scans = 0;         // since the last reset
    uint64_t m_entered = 0;       // samples into the FIFO since the last reset
    uint64_t m_scansTotal = 0, m_samplesTotal = 0;
    bool m_altLatched = false;
    uint16_t m_altHigh = 0;
    uint16_t m_errors = 0;        // bits 2, 6-8
    uint32_t m_busy = 0;
    uint16_t m_conversionControl = 0;

    // setpoints and trigger DACs
    std::vector<uint16_t> m_setpointWords;
    uint16_t m_threshold = 0, m_hysteresis = 0;
    std::vector<uint16_t> m_dacWrites;

    std::function<void(int64_t)> m_tickListener;
    std::function<void(int64_t)> m_outputStart;
    std::function<bool(int64_t, uint16_t *)> m_loopback;
    std::function<uint16_t()> m_extraStatus;
};

} // namespace sim
