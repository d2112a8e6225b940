#pragma once
// What simulated hardware sees of its kernel instance: the port space, the
// physical memory space, interrupt lines and the clock's ticks. Hardware types
// register a factory by the `type` of their hardware entry in the machine file.
//
// Port and memory callbacks run in the thread of the driver code that made the
// access, possibly at a raised level: a device guards its state with its own
// lock and never waits on anything else.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kernel/ddk.h"

namespace kern {

class Clock;

// One section of the machine file: "[hardware card0]" or "[registry ...]".
struct MachineSection {
    std::string kind;   // "hardware" or "registry"
    std::string name;   // the rest of the header
    std::vector<std::pair<std::string, std::string>> values; // in file order, keys as written
    int line = 0;       // header line, for messages

    bool has(const std::string &key) const;                  // keys compare case-insensitively
    std::string get(const std::string &key, const std::string &fallback = {}) const;
    // Decimal, 0x hexadecimal or 0 octal; `fallback` when missing or not a number.
    uint64_t number(const std::string &key, uint64_t fallback = 0) const;
    bool flag(const std::string &key, bool fallback = false) const; // 1/0, yes/no, true/false, on/off

    // What a device can hold for one of its numeric keys.
    struct Range {
        const char *key;
        uint64_t lo, hi;
    };
    // True when every listed key that is present is a number within its
    // range. Otherwise false, with *why naming the first key that is not
    // ("tuplesat = 4294967295 is outside 0-2047"); a factory refuses the
    // entry then, before it builds anything from the value.
    bool numbersWithin(const std::vector<Range> &ranges, std::string *why) const;
};

// A file name the machine file may give: it names a file in the folder it is
// looked up in and nothing else (not empty, no '/', no "..").
bool isBareFileName(const std::string &name);

class PortDevice {
public:
    virtual ~PortDevice() = default;
    // width: 1, 2 or 4 bytes; `port` is the absolute port number.
    virtual uint32_t portRead(uint32_t port, unsigned width) = 0;
    virtual void portWrite(uint32_t port, unsigned width, uint32_t value) = 0;
    // A string transfer: `count` accesses of `width` at one port. The default
    // repeats the single access; devices override it for speed.
    virtual void portReadBlock(uint32_t port, unsigned width, void *buffer, size_t count);
    virtual void portWriteBlock(uint32_t port, unsigned width, const void *buffer, size_t count);
};

class MemoryDevice {
public:
    virtual ~MemoryDevice() = default;
    // offset from the start of the device's mapped range.
    virtual uint32_t memRead(uint64_t offset, unsigned width) = 0;
    virtual void memWrite(uint64_t offset, unsigned width, uint32_t value) = 0;
};

// The configuration space of one PCI function (256 bytes). Offsets and
// lengths given to it always lie inside the space.
class PciFunction {
public:
    virtual ~PciFunction() = default;
    virtual void configRead(uint32_t offset, void *buffer, uint32_t length) = 0;
    virtual void configWrite(uint32_t offset, const void *buffer, uint32_t length) = 0;
};

// Pool blocks take their page frames from this physical range and never from
// a device window inside it; simulated devices place their windows outside.
constexpr uint64_t kPoolFramesBegin = 0x20000000;
constexpr uint64_t kPoolFramesEnd = 0xE0000000;
constexpr uint64_t kPageSize = 4096;

class Ticker {
public:
    virtual ~Ticker() = default;
    // Once per 1 ms of the instance clock, on the simulation thread (or in
    // the thread of a test that steps a virtual clock). No kernel lock held.
    virtual void tick(int64_t nowNs) = 0;
};

class SimHardware {
public:
    virtual ~SimHardware() = default;
    virtual std::string type() const = 0;
    // Called once the whole machine is built, before any driver starts.
    virtual void machineReady() {}
    // Called before the instance stops its threads (drivers already unloaded).
    virtual void shutdown() {}
};

class SimBus {
public:
    virtual ~SimBus() = default;
    virtual Instance &instance() = 0;
    virtual Clock &clock() = 0;
    // Accesses to unmapped ports or memory read all ones and drop writes.
    virtual void mapPorts(uint32_t base, uint32_t length, PortDevice *device) = 0;
    virtual void unmapPorts(PortDevice *device) = 0;
    // The device mapped at `port` (null when none): lets hardware share a port
    // device, such as the socket controller of several PC cards.
    virtual PortDevice *portDeviceAt(uint32_t port) const = 0;
    virtual void mapMemory(uint64_t physical, uint64_t length, MemoryDevice *device) = 0;
    virtual void unmapMemory(MemoryDevice *device) = 0;
    // Latched interrupt line: each call makes one interrupt pending on `line`,
    // delivered by the interrupt thread to the routine connected to it. Any
    // thread, any time; no effect when nothing is connected.
    virtual void raiseInterrupt(unsigned line) = 0;
    virtual void addTicker(Ticker *ticker) = 0;
    virtual void removeTicker(Ticker *ticker) = 0;
    // A claim held by nobody the drivers know (a conflict a fixture plants).
    virtual void plantForeignClaim(const Resource &resource) = 0;
    // PCI: function 0 of (bus, slot), buses 0-255 and slots 0-31; false when
    // out of range or taken. Bus 0 always exists, as do a bus that holds a
    // function and a bus added here. The description (pciBusDescribed) is on
    // unless switched off.
    virtual bool addPciFunction(uint32_t bus, uint32_t slot, PciFunction *function) = 0;
    virtual void removePciFunction(PciFunction *function) = 0;
    virtual void addPciBus(uint32_t bus) = 0;
    virtual void setPciDescribed(bool described) = 0;
    // Bus-master access to the pool's physical memory. A range that touches
    // any byte outside a live pool block moves nothing, is recorded
    // (Instance::badPhysicalAccesses) and returns false.
    virtual bool readPhysical(uint64_t physical, void *buffer, size_t bytes) = 0;
    virtual bool writePhysical(uint64_t physical, const void *buffer, size_t bytes) = 0;
    // The code folder (modules) and the program folder (data files).
    virtual std::string codeFolder() const = 0;
    virtual std::string programFolder() const = 0;
    // All sections of the machine file, in file order.
    virtual const std::vector<MachineSection> &machineSections() const = 0;
};

// Builds the hardware of one "[hardware <name>]" entry; null with *error set
// when the entry is unusable (the instance reports it in its debug output).
using HardwareFactory = std::unique_ptr<SimHardware> (*)(SimBus &bus, const MachineSection &entry,
                                                        std::string *error);
// Registers a hardware type; a later registration of the same type replaces it.
void registerHardwareType(const std::string &type, HardwareFactory factory);

} // namespace kern
