#pragma once
// Private state of a kernel instance, shared by the layer's source files.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kernel/client.h"
#include "kernel/clock.h"
#include "kernel/ddk.h"
#include "kernel/instance.h"
#include "kernel/simbus.h"

namespace kern {

struct Impl;

// ---- per-thread context -------------------------------------------------
Instance::Impl *threadInstance();
// Makes the calling thread work for `impl` for the scope's lifetime.
class ContextScope {
public:
    explicit ContextScope(Instance::Impl *impl);
    ~ContextScope();
    ContextScope(const ContextScope &) = delete;
    ContextScope &operator=(const ContextScope &) = delete;

private:
    Instance::Impl *m_previous;
};
// Reports a fault; returns when the handler returns.
void reportFault(const std::string &what);
// The calling thread's instance; a fault naming `what` when it has none.
Instance::Impl *instanceOrFault(const char *what);
bool levelAllowsWait(int64_t timeout);

// ---- clock ----------------------------------------------------------------
class ClockImpl : public Clock {
public:
    explicit ClockImpl(bool isVirtual);
    int64_t nowNs() const override;
    int64_t skippedNs() const override { return m_skipped.load(); }
    void skip(int64_t ns) override;
    bool isVirtual() const override { return m_virtual.load(); }
    void step(int64_t ns) override;
    uint64_t ticks() const override { return m_ticks.load(); }
    void setRunning(bool running) override;

    // Runs every tick due up to now (the simulation thread, or a step).
    void runDueTicks();
    std::function<void(int64_t)> onTick;   // set by the instance
    std::atomic<bool> stopping{false};
    std::mutex tickWaitMutex;
    std::condition_variable tickWaitCv;

private:
    const bool m_bornVirtual;
    std::atomic<bool> m_virtual;
    std::atomic<int64_t> m_start;     // steady time at which real time began counting
    std::atomic<int64_t> m_frozen{0}; // real time counted when the clock was stopped
    std::mutex m_modeMutex;
    std::atomic<int64_t> m_skipped{0};
    std::atomic<uint64_t> m_ticks{0};
    std::mutex m_tickMutex;        // one tick runner at a time
    std::atomic<int64_t> m_lastTick{0};
};

// ---- registry -------------------------------------------------------------
struct RegValue {
    std::string name;
    uint32_t type = REG_DWORD;
    std::string data;                  // raw bytes (a DWORD: 4, little-endian)
};
struct RegNode {
    std::string name;                  // as written
    RegNode *parent = nullptr;
    bool deleted = false;
    std::vector<RegValue> values;
    std::vector<RegNode *> children;   // in file order, then in order of creation
};
struct RegKey {
    Instance::Impl *impl = nullptr;
    RegNode *node = nullptr;
};

// ---- pool, physical memory, caller spaces, locked buffers -------------------
struct PoolBlock {
    uint32_t tag = 0;
    size_t bytes = 0;
    PoolType type = PoolType::NonPaged;
    uint32_t firstOffset = 0;          // of the block's first byte in its first frame
    std::vector<uint32_t> frames;      // the frame number of each page
    int locks = 0;
    bool freed = false;                // freed while locked: goes with its last unlock
};

// Page frames of the pool range, handed out next-fit so that a freed frame is
// reused as late as possible (a stale bus-master address then hits nothing).
class FrameAllocator {
public:
    FrameAllocator();
    void reserve(uint64_t physical, uint64_t length);
    bool allocate(size_t pages, bool scattered, std::vector<uint32_t> *frames);
    void release(const std::vector<uint32_t> &frames);

private:
    bool takeRun(uint32_t count, uint32_t *first);
    void give(uint32_t first, uint32_t count);
    std::map<uint32_t, uint32_t> m_free;   // first frame -> frames in the run
    uint32_t m_cursor;
};

struct CallerRegion {
    uint32_t start = 0;
    uint32_t bytes = 0;
    bool writable = true;
    std::unique_ptr<uint8_t[]> host;
};

struct LockRecord {
    Instance::Impl *impl = nullptr;
    std::shared_ptr<CallerRegion> region;  // caller memory: kept while locked
    uintptr_t poolBlock = 0;               // pool memory: the block's address
};

// ---- objects --------------------------------------------------------------
struct DeviceImpl : Device {
    std::mutex queueMutex;
    bool busy = false;
    std::deque<Request *> queue;
    std::unique_ptr<std::max_align_t[]> extensionStorage;
    bool deleted = false;
    std::atomic<int> openHandles{0};
};

struct RequestImpl;

} // namespace kern

struct kern::CallerSpace {
    std::mutex mutex;
    std::map<uint32_t, std::shared_ptr<kern::CallerRegion>> regions;   // by start
    uint32_t next = 0x10000;
};

struct kern::FileHandle {
    Instance::Impl *impl = nullptr;
    CallerSpace *caller = nullptr;
    DeviceImpl *device = nullptr;
    std::mutex mutex;
    int outstanding = 0;               // requests issued and not completed
    bool closing = false;
    bool closeSent = false;
    std::set<RequestImpl *> inFlight;
    std::atomic<int> refs{1};      // the instance's, the user's, one per request
    bool userClosed = false;
    // Set when the instance closed the handle on its way down: from then on
    // the handle answers every call with an error and touches nothing else.
    std::atomic<bool> dead{false};
};

namespace kern {

struct RequestImpl : Request {
    std::atomic<int> refs{1};
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    void *userOut = nullptr;           // buffered device control: where the output goes
    uint32_t userOutLength = 0;
    std::vector<uint8_t> systemStorage;
    LockedBuffer mdl;
    FileHandle *handle = nullptr;      // holds a reference
    bool counted = false;              // counted in handle->outstanding
};

} // namespace kern

// Every request of a client is one of these; the asynchronous forms hand it out.
struct kern::AsyncOp : kern::RequestImpl {
};

namespace kern {

struct InterruptImpl;
struct Interrupt {
    InterruptImpl *impl;
};

struct DriverRecord {
    std::string service;
    std::string image;
    void *module = nullptr;
    Instance::Options::DriverEntryFn entry = nullptr;
    std::unique_ptr<Driver> driver;
    Status status = STATUS_PENDING;
    bool loaded = false;
};

struct Claim {
    Driver *driver;        // null: foreign
    const void *owner;
    Resource resource;
};

struct Mapping {
    uintptr_t base;
    size_t length;         // reserved bytes
    uint64_t physical;
};

class BusImpl;

} // namespace kern

struct kern::Instance::Impl {
    Instance *self = nullptr;
    Options options;
    std::string codeFolder;
    std::string programFolder;
    std::vector<MachineSection> sections;

    // registry
    mutable std::mutex regMutex;
    std::vector<std::unique_ptr<RegNode>> regNodes;
    RegNode *regRoot = nullptr;
    std::vector<std::string> regWriteFaults;   // lower-case relative paths

    std::unique_ptr<ClockImpl> clock;
    std::unique_ptr<BusImpl> bus;
    std::vector<std::unique_ptr<SimHardware>> hardware;
    std::vector<std::string> hardwareNames;
    std::vector<void *> clientModules;   // DSP-memory client libraries loaded for the machine

    // drivers
    mutable std::mutex driversMutex;
    std::vector<std::unique_ptr<DriverRecord>> drivers;
    bool driversTried = false;

    // object namespace
    mutable std::mutex nsMutex;
    std::map<std::string, DeviceImpl *> deviceNames;   // lower-case full names
    std::map<std::string, std::string> links;          // lower-case link → target (lower-case)
    std::vector<std::unique_ptr<DeviceImpl>> allDevices;

    // resources
    std::mutex claimsMutex;
    std::vector<Claim> claims;

    // memory windows
    std::mutex mappingsMutex;
    std::vector<Mapping> mappings;

    // cancel spin lock
    SpinLock cancelLock;

    // interrupts
    std::mutex irqMutex;
    std::condition_variable irqCv;
    uint64_t pendingLines = 0;
    std::vector<InterruptImpl *> interrupts;
    InterruptImpl *runningInterrupt = nullptr;
    std::thread irqThread;

    // DPCs
    std::mutex dpcMutex;
    std::condition_variable dpcCv;
    std::deque<Dpc *> dpcQueue;
    bool dpcRunning = false;
    std::thread dpcThread;
    std::thread::id dpcThreadId;

    // passive-level work (deferred closes)
    std::mutex workMutex;
    std::condition_variable workCv;
    std::deque<std::function<void()>> work;
    int workRunning = 0;
    std::thread workThread;

    // simulation thread
    std::thread simThread;

    std::atomic<bool> stopThreads{false};   // set under each thread's own mutex
    std::atomic<bool> shutDown{false};

    // pool and physical memory
    mutable std::mutex poolMutex;
    std::map<uintptr_t, PoolBlock> pool;                 // by address
    std::unordered_map<uint32_t, std::pair<uintptr_t, uint32_t>> frameOwner;  // frame -> block, page
    FrameAllocator frames;
    Instance::FramePlacement placement;
    std::vector<Instance::BadPhysicalAccess> badAccesses;
    std::set<LockedBuffer *> locked;
    bool physicalAccess(uint64_t physical, void *buffer, size_t bytes, bool write);
    void releaseBlock(std::map<uintptr_t, PoolBlock>::iterator it);

    // time and thread-creation faults
    int64_t systemTimeBase = 0;
    std::mutex threadFaultMutex;
    int threadFailAfter = -1;

    // error log and debug sink
    mutable std::mutex logMutex;
    std::vector<ErrorLogEntry> errorLog;
    std::string debugText;

    // handles
    std::mutex handlesMutex;
    std::set<FileHandle *> handles;

    // system threads
    std::mutex sysThreadsMutex;
    std::set<SystemThread *> sysThreads;

    Status build(std::string *error);
    void startThreads();
    void stopAllThreads();
    void shutdownAll();
    void postWork(std::function<void()> fn);
    void waitWorkIdle();
    void appendDebug(const std::string &text);
    Status startDriversLocked();
    Status loadDriver(DriverRecord &rec);
    void unloadDrivers();
    DeviceImpl *resolve(const std::string &name);
    void deliverInterrupts();
    void runDpcs();
    void runWork();
    void runSimulation();
    void tickHardware(int64_t nowNs);
    std::vector<Ticker *> tickers;
};

namespace kern {

class BusImpl : public SimBus {
public:
    explicit BusImpl(Instance::Impl *impl) : m_impl(impl) {}
    Instance &instance() override { return *m_impl->self; }
    Clock &clock() override { return *m_impl->clock; }
    void mapPorts(uint32_t base, uint32_t length, PortDevice *device) override;
    void unmapPorts(PortDevice *device) override;
    PortDevice *portDeviceAt(uint32_t port) const override;
    void mapMemory(uint64_t physical, uint64_t length, MemoryDevice *device) override;
    void unmapMemory(MemoryDevice *device) override;
    void raiseInterrupt(unsigned line) override;
    void addTicker(Ticker *ticker) override;
    void removeTicker(Ticker *ticker) override;
    void plantForeignClaim(const Resource &resource) override;
    bool addPciFunction(uint32_t bus, uint32_t slot, PciFunction *function) override;
    void removePciFunction(PciFunction *function) override;
    void addPciBus(uint32_t bus) override;
    void setPciDescribed(bool described) override { pciDescribed.store(described); }
    bool readPhysical(uint64_t physical, void *buffer, size_t bytes) override
    {
        return m_impl->physicalAccess(physical, buffer, bytes, false);
    }
    bool writePhysical(uint64_t physical, const void *buffer, size_t bytes) override
    {
        return m_impl->physicalAccess(physical, const_cast<void *>(buffer), bytes, true);
    }
    std::string codeFolder() const override { return m_impl->codeFolder; }
    std::string programFolder() const override { return m_impl->programFolder; }
    const std::vector<MachineSection> &machineSections() const override { return m_impl->sections; }

    struct PortRange {
        uint32_t base;
        uint32_t end;     // exclusive
        PortDevice *device;
    };
    struct MemRange {
        uint64_t base;
        uint64_t end;
        MemoryDevice *device;
    };
    // Mapped while the machine is built and removed when it is torn down, so
    // lookups need no lock while drivers run.
    std::vector<PortRange> ports;
    std::vector<MemRange> memory;
    // PCI functions by bus << 8 | slot, and the buses that exist without one.
    std::map<uint32_t, PciFunction *> pciFunctions;
    std::set<uint32_t> pciBuses;
    std::atomic<bool> pciDescribed{true};

    PortDevice *findPort(uint32_t port, uint32_t *) const;

private:
    Instance::Impl *m_impl;
};

// machine.cpp
bool parseMachine(const std::string &text, const std::string &origin, std::vector<MachineSection> *out,
                  std::string *error);
std::string lower(std::string s);
std::string executableFolder();
std::string libraryFolder();

// sim hardware registry (simbus.cpp)
HardwareFactory findHardwareType(const std::string &type);

// io.cpp
void releaseHandleRef(FileHandle *h);
void releaseRequestRef(RequestImpl *rq);
void closeHandle(FileHandle *h);   // cleanup now, close after outstanding requests

} // namespace kern
