#pragma once
// The DSP-memory hook of the simulated DSP card: how a model of the program
// running on the card's DSP (the DSP program model) sits on the card.
//
// The machine builder attaches a client to a card when the card's hardware
// entry names one (`memclient = <name>`). It looks the name up among the
// registered factories; when the name is unknown it loads
// "<code folder>/lib<name>.so" once, whose static initialisers are expected to
// register the factory, and looks again. A card whose client cannot be found
// runs without one (the instance's debug output says so).
//
// A factory receives the card's memory access and the card's hardware entry
// (so a client can read its own keys from it, e.g. `memclient.seed = 7`).
//
// Threads and locks: every notification (release, halt, host write) arrives
// with the card lock held, in the thread of the driver access that caused it,
// often at dispatch level: do not sleep or wait there. Ticks arrive without
// the card lock on the simulation thread (or a test stepping a virtual clock).
// The access functions take the card lock themselves (it is recursive); hold
// cardLock() around several of them to make them one step. Take the client's
// own locks only after the card lock, never before.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kern {
class Clock;
struct MachineSection;
} // namespace kern

namespace sim {

class DspMemoryAccess {
public:
    virtual ~DspMemoryAccess() = default;
    virtual std::recursive_mutex &cardLock() = 0;
    // Byte addresses of the DSP (word aligned: the low two bits are ignored).
    // These do not notify the client and do not count as host accesses.
    virtual uint32_t readWord(uint32_t byteAddress) = 0;
    virtual void writeWord(uint32_t byteAddress, uint32_t value) = 0;
    virtual void readBlock(uint32_t byteAddress, uint32_t *words, size_t count) = 0;
    virtual void writeBlock(uint32_t byteAddress, const uint32_t *words, size_t count) = 0;
    // Host writes to words in [firstByte, lastByte] reach onHostWrite.
    virtual void watchHostWrites(uint32_t firstByte, uint32_t lastByte) = 0;
    // Makes the card's interrupt pending (delivered to the driver's routine).
    virtual void raiseInterrupt() = 0;
    // True while the card releases the DSP from reset.
    virtual bool dspRunning() const = 0;
    virtual kern::Clock &clock() = 0;
    virtual std::string programFolder() const = 0;
    virtual std::string codeFolder() const = 0;
};

class DspMemoryClient {
public:
    virtual ~DspMemoryClient() = default;
    // The DSP left reset; startAddress is word 0 as the card took it (the card
    // has cleared word 0 already, unless its fault switch says otherwise).
    virtual void onRelease(uint32_t startAddress) { (void)startAddress; }
    // The DSP is held in reset.
    virtual void onHalt() {}
    // The host wrote `count` words from byteAddress on, inside a watched range
    // (already stored; a block may run past the range).
    virtual void onHostWrite(uint32_t byteAddress, const uint32_t *words, size_t count)
    {
        (void)byteAddress, (void)words, (void)count;
    }
    // Once per 1 ms of the instance clock.
    virtual void onTick(int64_t nowNs) { (void)nowNs; }
    // The client's own fault switches for tests (its type is the client's business).
    virtual void *switches() { return nullptr; }
};

using DspMemoryClientFactory =
    std::function<std::unique_ptr<DspMemoryClient>(DspMemoryAccess &memory, const kern::MachineSection &entry)>;

// Registers (or replaces) the factory for `name`; thread-safe, any time
// before the machine that uses it is built.
void registerDspMemoryClient(const std::string &name, DspMemoryClientFactory factory);
bool dspMemoryClientRegistered(const std::string &name);

} // namespace sim
