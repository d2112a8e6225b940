#pragma once
// The DSP program model: what our DSP program image does on the card, as the
// simulated card's DSP-memory client. It boots when the card releases the DSP
// at the program's entry and finds our image there, answers the mailbox and
// posts its messages through the flag word, and keeps the card's calibration
// EEPROM. Its measuring half (arming, averaged measurements, time blocks and
// the struck part) is the MeasureUnit of measure.h.
//
// All of its state is guarded by the card lock: notifications arrive with it
// held, and each tick takes it.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "dspmap/dspmap.h"
#include "sim/dspcard/dspmem_client.h"

namespace dspprog
{

class MeasureUnit;

// Fault switches, reached by tests through the kernel layer's test hook
// (dspMemoryClientSwitches of the card).
struct Switches {
    std::atomic<bool> badCompletion{false};      // the completion word is set to 2, not 1
    std::atomic<bool> echoOtherCode{false};      // the command word gets the code + 1
    std::atomic<bool> ignoreMailbox{false};      // commands are never taken
    std::atomic<bool> neverReady{false};         // no ready message after a start
    std::atomic<bool> invalidCalibration{false}; // command 30 yields a block with byte 38 = 0
    std::atomic<int> moduleChannels{0};          // 0: as the EEPROM says; else byte 40 of the block

    // Strikes of the simulated part: on the model's own pace, only when a test
    // asks (each request strikes once, as soon as a measurement waits), or
    // never (for time-out tests).
    std::atomic<int> strikeMode{0}; // StrikeMode
    std::atomic<int> strikeRequests{0};
    // What the last strike was: its k (0 before the first since the release).
    std::atomic<uint64_t> lastStrike{0};
};

enum StrikeMode : int { StrikePaced = 0, StrikeOnDemand = 1, StrikeNever = 2 };

struct Config {
    int moduleChannels = 8; // the input module's channel count, byte 40 of the block
    int bootTicks = 3;      // ticks from the release until the ready message
};

// The calibration EEPROM's default contents: level groups at the nominal level,
// offsets 0, the check bytes, byte 38 = 1 and the channel count in byte 40.
std::vector<uint8_t> defaultCalibration(int moduleChannels);
// Recomputes the check bytes of a 512-byte block.
void sealCalibration(std::vector<uint8_t> &block);

// Where the program keeps its two window tables (published at 4192).
inline constexpr uint32_t kWindowTable1 = 0xC0100000u;
inline constexpr uint32_t kWindowTable2 = 0xC0120000u;
// Where it keeps the raw samples of the current record (published at 4172):
// room for 32,768 samples of eight channels.
inline constexpr uint32_t kRawSamples = 0xC0200000u;

class DspProgramModel : public sim::DspMemoryClient
{
  public:
    DspProgramModel(sim::DspMemoryAccess &memory, const Config &config);
    ~DspProgramModel() override;

    void onRelease(uint32_t startAddress) override;
    void onHalt() override;
    void onTick(int64_t nowNs) override;
    void onHostWrite(uint32_t byteAddress, const uint32_t *words, size_t count) override;
    void *switches() override { return &m_switches; }

    Switches &faults() { return m_switches; }
    bool running() const { return m_running; }
    bool ready() const { return m_ready; }
    uint32_t commandsTaken() const { return m_commandsTaken; }
    std::vector<uint8_t> eeprom() const;

    // What a command does once taken: its effect on DSP memory and the
    // messages it posts (the last one also ends a host wait). The set-up
    // commands are built in; further commands can be added.
    struct Outcome {
        std::vector<uint32_t> messages;
    };
    // The completion word is set once the handler returns. A long command
    // (arm, measure, stream) returns at once, which marks it accepted, and
    // posts its later messages from the tick handler with post().
    using CommandFn = std::function<Outcome(DspProgramModel &)>;
    void setCommand(uint32_t code, CommandFn fn);
    // Runs on every tick while the program runs and has initialised, after a
    // new command was taken and before the next message is posted.
    using TickFn = std::function<void(DspProgramModel &, int64_t nowNs)>;
    void setTickHandler(TickFn fn);
    // Further tick handlers (streaming, ...), run after that one in the order added.
    void addTickHandler(TickFn fn);
    // Releases at the entry that ran the program: a restart ends what a long
    // command (streaming) was doing.
    uint32_t starts() const { return m_starts; }
    // Messages queued and not yet posted (call with the card lock held).
    size_t pendingMessages() const { return m_pending.size(); }
    // Queues a message; `last` marks the last one of a command (it also ends
    // a host wait). Call with the card lock held (handlers run under it).
    void post(uint32_t message, bool last);

    sim::DspMemoryAccess &memory() { return m_mem; }
    MeasureUnit &measure() { return *m_measure; }

    // The number k of the next strike on the simulated part. It counts on for
    // the life of the card, across releases and whichever command strikes, so
    // a new arming never replays the parts already struck; a given seed still
    // gives the same parts in the same order from the start.
    uint64_t nextHit() { return ++m_hits; }

  private:
    void boot();
    void takeCommand();
    void postNext();
    Outcome calibration();
    Outcome done(int count = 1);

    sim::DspMemoryAccess &m_mem;
    Config m_config;
    Switches m_switches;
    std::map<uint32_t, CommandFn> m_commands;
    TickFn m_tick;
    std::vector<TickFn> m_moreTicks;
    uint32_t m_starts = 0;
    std::vector<uint8_t> m_eeprom;
    std::deque<uint32_t> m_pending; // messages not yet posted; back() is the last of its command
    bool m_running = false;
    bool m_ready = false;
    int m_bootCountdown = 0;
    uint32_t m_commandsTaken = 0;
    std::unique_ptr<MeasureUnit> m_measure;
    std::atomic<uint64_t> m_hits{0};
};

} // namespace dspprog
