#pragma once
// A kernel instance: one machine (its registry, its simulated hardware, its
// clock, its threads) with the drivers its registry starts.
//
// The process's default instance serves every client that does not name one
// (the card utility library, the program). It is built on first use from the
// machine file "machine.ini", looked up in the program folder ($ORVO_HOME, or
// the code folder when unset) and then in the code folder (the directory of
// the running executable), where the build installs the default one. Its
// drivers start on the first open. At process exit it closes the handles
// still open, unloads its drivers and stops its threads.
//
// Tests build their own instances from their own machine text or file:
//
//   kern::Instance::Options o;
//   o.machineText = "[registry vexa1]\nImagePath = sz:vexa1.so\n...";
//   o.virtualClock = true;              // no simulation thread; step the clock
//   auto inst = kern::Instance::create(o);
//   kern::Handle h;
//   kern::kOpen("dsp0a", &h, inst.get());   // starts the drivers
//
// The format of the machine file is described in platform/kernel/machine.cpp.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kernel/clock.h"
#include "kernel/ddk.h"
#include "kernel/status.h"

namespace kern {

class SimBus;
class SimHardware;

class Instance {
public:
    struct Options {
        std::string machineFile;  // a path; used when machineText is empty
        std::string machineText;  // the machine file's content itself
        bool virtualClock = false;
        std::string codeFolder;    // default: the directory of the running executable
        std::string programFolder; // default: $ORVO_HOME, else the code folder
        // Services whose entry point is linked into the caller instead of
        // loaded from a module (tests of the layer itself).
        using DriverEntryFn = Status (*)(Driver *, const char *registryPath);
        std::vector<std::pair<std::string, DriverEntryFn>> builtinDrivers;
        // System time at clock 0, in 100-ns units since 1601-01-01 UTC;
        // negative: the real UTC time when the instance is built.
        int64_t systemTimeBase = -1;
    };

    // Builds the machine (registry and hardware); drivers start on the first
    // open or on startDrivers(). Null with *error when the machine file is
    // missing or malformed.
    static std::unique_ptr<Instance> create(const Options &options, std::string *error = nullptr);
    // The default instance, built on first use. When its machine file cannot
    // be read it says so on stderr and runs an empty machine (opens fail).
    static Instance &defaultInstance();
    static bool defaultInstanceExists();

    ~Instance();
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    // Starts every driver the registry lists (a service key with ImagePath),
    // once: a driver that failed to start is not started again. Returns
    // STATUS_SUCCESS when every listed driver started.
    Status startDrivers();
    bool driverStarted(const std::string &service) const;
    // The status DriverEntry returned (STATUS_NOT_FOUND: module missing or
    // without entry point; STATUS_PENDING: not tried yet).
    Status driverStatus(const std::string &service) const;

    Clock &clock();
    SimBus &bus();
    // Hardware built from the machine file, in file order.
    size_t hardwareCount() const;
    SimHardware *hardware(size_t index) const;
    std::string hardwareName(size_t index) const;

    std::vector<ErrorLogEntry> errorLog() const;
    void clearErrorLog();
    std::string debugOutput() const;
    void clearDebugOutput();
    // Pool blocks still allocated: count, and one line per block (tag, bytes).
    size_t poolBlocksOutstanding() const;
    std::string poolLeakReport() const;
    // Memory windows (mapIoSpace) still mapped.
    size_t mappingsOutstanding() const;
    // Descriptors of lockCallerBuffer / lockPoolBuffer still locked (the leak
    // report lists them too).
    size_t lockedBuffersOutstanding() const;

    // How the page frames of the next pool blocks are placed: consecutive or
    // scattered (no page's frame follows the one before it), and the offset
    // in its first page of a block's first byte (0-4095). The default is
    // contiguous frames at offset 0.
    struct FramePlacement {
        bool scattered = false;
        uint32_t firstByteOffset = 0;
    };
    void setFramePlacement(const FramePlacement &placement);
    // Bus-master accesses that hit no live block's bytes (refused, nothing moved).
    struct BadPhysicalAccess {
        uint64_t physical = 0;
        uint64_t bytes = 0;
        bool write = false;
    };
    std::vector<BadPhysicalAccess> badPhysicalAccesses() const;

    // Fault switches. Registry writes (create, delete, set) at or under the
    // key path (relative to the services key) fail with STATUS_ACCESS_DENIED;
    // an empty path clears every such switch.
    void failRegistryWritesUnder(const std::string &path);
    // The system thread created after `successes` more successful creations
    // fails with STATUS_INSUFFICIENT_RESOURCES (0: the next one), once;
    // negative: off.
    void failSystemThreadCreation(int successes);

    // Links and devices that exist, in lower case ("\dosdevices\dsp0a"), for tests.
    std::vector<std::string> links() const;
    std::vector<std::string> devices() const;

    // Ends the instance's life early (what the destructor does): closes open
    // handles, cancels what is left, unloads drivers, stops threads.
    void shutdown();

    // What a fault of driver code does (a wait at a raised level, a bad
    // argument). The default prints the text and aborts; tests may record it.
    using FaultHandler = void (*)(const char *what);
    static FaultHandler setFaultHandler(FaultHandler handler);

    struct Impl;
    Impl *impl() const { return m_impl.get(); }

private:
    explicit Instance(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// Makes the calling thread work for `instance` for the scope's lifetime, as
// the layer does around every entry into driver code: a test that links a
// driver's static library calls its routines inside one.
class InstanceScope {
public:
    explicit InstanceScope(Instance &instance);
    ~InstanceScope();
    InstanceScope(const InstanceScope &) = delete;
    InstanceScope &operator=(const InstanceScope &) = delete;

private:
    Instance::Impl *m_previous;
};

} // namespace kern
