#pragma once
// Driver side of the kernel-services layer: what a driver module (vexa1.so,
// fenrow2k.so) is written against.
//
// A driver module exports
//     extern "C" kern::Status DriverEntry(kern::Driver *driver, const char *registryPath);
// The layer dlopens the module its service key names (value ImagePath) and
// calls DriverEntry with the key's full path
// ("\Registry\Machine\System\CurrentControlSet\Services\<name>"). A module may
// serve several instances of the layer at once (tests make their own), so it
// keeps its driver-wide state in Driver::extension, never in file-scope data.
//
// Execution levels are tracked per thread: dispatch routines run at passive
// level, start-I/O and DPCs at dispatch level, interrupt routines at their
// device level. Waiting or sleeping above passive level (a nonzero time-out)
// is a fault: the layer reports it through its fault handler (by default it
// prints and aborts), so tests notice.
//
// Port and memory-window accesses are routed by address to the simulated
// devices of the instance the calling thread works for; every entry of the
// layer into driver code sets that context.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/status.h"

namespace kern {

class Instance;
struct FileHandle;
struct CallerSpace;

// ---- execution levels --------------------------------------------------
using Level = uint8_t;
constexpr Level PASSIVE_LEVEL = 0;
constexpr Level APC_LEVEL = 1;
constexpr Level DISPATCH_LEVEL = 2;
constexpr Level HIGH_LEVEL = 31;

Level currentLevel();
Level raiseLevel(Level to);      // returns the previous level; to >= current
void lowerLevel(Level to);       // to <= current
// Reports a fault of the calling driver code (wrong level, bad argument)
// through the instance's fault handler; when the handler returns, the call
// that faulted fails or does nothing.
void bugCheck(const char *what);

// ---- objects -----------------------------------------------------------
struct Driver;
struct Device;
struct Request;
struct Interrupt;
struct Dpc;

enum Major : uint8_t {
    MJ_CREATE = 0,
    MJ_CLOSE,
    MJ_READ,
    MJ_WRITE,
    MJ_DEVICE_CONTROL,
    MJ_CLEANUP,
    MJ_COUNT
};

using DispatchFn = Status (*)(Device *, Request *);
using StartIoFn = void (*)(Device *, Request *);
using UnloadFn = void (*)(Driver *);
using CancelFn = void (*)(Device *, Request *);   // entered holding the cancel spin lock
using IsrFn = bool (*)(Interrupt *, void *context); // true: the interrupt was ours
using DpcFn = void (*)(Dpc *, void *context, void *arg1, void *arg2);

struct Driver {
    DispatchFn dispatch[MJ_COUNT] = {};
    StartIoFn startIo = nullptr;
    UnloadFn unload = nullptr;
    void *extension = nullptr;     // the driver's own state, owned by the driver
    std::string name;              // service name ("vexa1")
    std::string registryPath;      // full path of the service key
    Instance *instance = nullptr;  // the instance that started it
};

constexpr uint32_t DO_BUFFERED_IO = 0x4;
constexpr uint32_t DO_DIRECT_IO = 0x10;

struct Device {
    Driver *driver = nullptr;
    void *extension = nullptr;     // zero-filled, extensionSize bytes, aligned for any type
    size_t extensionSize = 0;
    uint32_t type = 0;
    uint32_t flags = 0;            // DO_BUFFERED_IO / DO_DIRECT_IO for reads and writes
    bool exclusive = false;
    Request *currentRequest = nullptr; // the request start-I/O works on (device queue)
    std::string name;              // "\Device\..."
};

struct LockRecord;
// Locked-buffer descriptor: the caller's buffer of a direct read or write, or
// a range locked with lockCallerBuffer / lockPoolBuffer (below).
struct LockedBuffer {
    void *address = nullptr;
    uint32_t length = 0;
    LockRecord *record = nullptr;  // the layer's, for descriptors it locked
};
// The system-space address of a locked buffer (never null for a valid descriptor).
void *mapLockedBuffer(LockedBuffer *mdl);

struct IoStatus {
    Status status = STATUS_SUCCESS;
    uintptr_t information = 0;
};

struct Request {
    Major major = MJ_CREATE;
    FileHandle *file = nullptr;    // the handle that issued it
    // device control
    uint32_t controlCode = 0;
    uint32_t inputLength = 0;
    uint32_t outputLength = 0;
    // read and write
    uint32_t length = 0;
    int64_t byteOffset = 0;
    // buffers: device control is buffered (systemBuffer, max(in, out) bytes,
    // zero beyond the input); reads and writes are direct (lockedBuffer, null
    // for zero length).
    void *systemBuffer = nullptr;
    LockedBuffer *lockedBuffer = nullptr;
    IoStatus ioStatus;
    bool pendingReturned = false;
    std::atomic<bool> cancel{false};
    Level cancelLevel = PASSIVE_LEVEL; // level to restore when a cancel routine releases the lock
    std::atomic<CancelFn> cancelRoutine{nullptr};
    void *driverContext[4] = {};   // free for the driver that owns the request
    // The requester's 32-bit address space (null when its handle has none):
    // what pointers inside its buffers refer to.
    CallerSpace *caller = nullptr;
};

// ---- devices and links -------------------------------------------------
Status createDevice(Driver *driver, size_t extensionSize, const std::string &name, uint32_t type,
                    bool exclusive, Device **out);
// Waits for the DPCs still queued, then removes the device. Its links must be
// gone already or go with it.
void deleteDevice(Device *device);
// link and target are full object names ("\DosDevices\dsp0a", "\Device\dsp0a").
Status createSymbolicLink(const std::string &link, const std::string &target);
Status deleteSymbolicLink(const std::string &link);

// ---- requests ----------------------------------------------------------
void markPending(Request *rq);
// Completes the request: copies buffered output back, wakes the waiter.
void completeRequest(Request *rq);
// Device queue: when the device is idle, start-I/O runs at once in the
// calling thread at dispatch level; else the request waits in the queue.
void startPacket(Device *device, Request *rq, CancelFn cancel);
// Starts the next queued request (or marks the device idle). Called from
// start-I/O it runs the next request after the current start-I/O returns,
// so the stack does not grow with the queue.
void startNextPacket(Device *device, bool cancelable);
// Takes a request out of the device queue; false when it is not queued there.
bool removeQueuedRequest(Device *device, Request *rq);
CancelFn setCancelRoutine(Request *rq, CancelFn fn); // returns the previous one
void acquireCancelSpinLock(Level *old);
void releaseCancelSpinLock(Level old);

// ---- registry (the registry part of the machine file) -----------------
struct RegKey;
// Full path ("\Registry\Machine\System\CurrentControlSet\Services\vexa1\dsp")
// or a path relative to the services key ("vexa1\Parameters").
Status regOpenKey(const std::string &path, RegKey **out);
void regCloseKey(RegKey *key);
// STATUS_OBJECT_NAME_NOT_FOUND when missing; STATUS_INVALID_PARAMETER for a
// value of the other type.
Status regQueryDword(RegKey *key, const std::string &name, uint32_t *value);
Status regQueryString(RegKey *key, const std::string &name, std::string *value);
// Subkey `index` in file order: its name (NUL-terminated) into buffer.
// STATUS_NO_MORE_ENTRIES past the last; STATUS_BUFFER_TOO_SMALL (with
// *needed = name length + 1) when the name does not fit.
Status regEnumSubkey(RegKey *key, uint32_t index, char *buffer, size_t bufferSize, size_t *needed = nullptr);
// Opens the key, creating the missing keys on the way.
Status regCreateKey(const std::string &path, RegKey **out);
// Deletes the key with all its subkeys (keys still open on them see nothing more).
Status regDeleteKey(const std::string &path);
// REG_DWORD (exactly 4 bytes) or REG_SZ (8-bit text, stored as given: a
// terminating zero is part of the data only when the writer gives it).
Status regSetValue(RegKey *key, const std::string &name, uint32_t type, const void *data, uint32_t bytes);
// The raw data. *needed (optional) receives their size; STATUS_BUFFER_TOO_SMALL
// when they do not fit in `size` bytes (nothing is copied then).
Status regQueryValue(RegKey *key, const std::string &name, uint32_t *type, void *data, uint32_t size,
                     uint32_t *needed = nullptr);

// ---- resources ---------------------------------------------------------
enum class ResourceType : uint8_t { Port, Memory, Interrupt };
struct Resource {
    ResourceType type = ResourceType::Port;
    uint64_t start = 0;   // port, physical address or interrupt number
    uint64_t length = 0;  // bytes (1 for an interrupt)
};
// Replaces the claims that `owner` (a card, a carrier: any pointer of the
// driver's choice) holds for the driver. A list that conflicts with another
// owner's claim, or a foreign one, claims nothing and leaves the previous
// claims in place: STATUS_CONFLICTING_ADDRESSES. An empty list withdraws the
// owner's claims; an empty list with a null owner withdraws every claim of the
// driver.
Status reportResourceUsage(Driver *driver, const void *owner, const std::vector<Resource> &list);

enum class BusType : uint8_t { Internal, Isa, Pci };
// Bus address → system address. *addressSpace: 1 port, 0 memory (in and out).
bool translateBusAddress(BusType bus, uint32_t busNumber, uint64_t busAddress, uint32_t *addressSpace,
                         uint64_t *translated);
// Interrupt vector, level and affinity of a bus interrupt line.
uint32_t getInterruptVector(BusType bus, uint32_t busNumber, uint32_t line, Level *irql, uint64_t *affinity);

// ---- PCI configuration -----------------------------------------------
// Function 0 of a slot. The result is the number of bytes moved: 0 when the
// bus does not exist, 2 for an empty slot (0xFFFF in the buffer), else
// `length` (cut at the end of the 256-byte space).
uint32_t readPciConfig(uint32_t bus, uint32_t slot, uint32_t offset, void *buffer, uint32_t length);
uint32_t writePciConfig(uint32_t bus, uint32_t slot, uint32_t offset, const void *buffer, uint32_t length);
// Whether the hardware description lists a bus of this interface type: the
// PCI type while the machine's description is on, never another type.
bool pciBusDescribed(BusType interfaceType);

// ---- port I/O ----------------------------------------------------------
uint8_t readPort8(uint32_t port);
uint16_t readPort16(uint32_t port);
uint32_t readPort32(uint32_t port);
void writePort8(uint32_t port, uint8_t v);
void writePort16(uint32_t port, uint16_t v);
void writePort32(uint32_t port, uint32_t v);
// String forms: `count` transfers at the one port, delivered to the device as one block.
void readPortBuffer8(uint32_t port, uint8_t *buffer, size_t count);
void readPortBuffer16(uint32_t port, uint16_t *buffer, size_t count);
void readPortBuffer32(uint32_t port, uint32_t *buffer, size_t count);
void writePortBuffer8(uint32_t port, const uint8_t *buffer, size_t count);
void writePortBuffer16(uint32_t port, const uint16_t *buffer, size_t count);
void writePortBuffer32(uint32_t port, const uint32_t *buffer, size_t count);

// ---- memory windows ----------------------------------------------------
// Maps a physical range. The result is a routing address: use the register
// functions below on it; dereferencing it faults.
void *mapIoSpace(uint64_t physical, size_t length, bool cached);
void unmapIoSpace(void *address, size_t length);
uint8_t readRegister8(const volatile void *address);
uint16_t readRegister16(const volatile void *address);
uint32_t readRegister32(const volatile void *address);
void writeRegister8(volatile void *address, uint8_t v);
void writeRegister16(volatile void *address, uint16_t v);
void writeRegister32(volatile void *address, uint32_t v);

// ---- spin locks, mutexes, events ---------------------------------------
struct SpinLock {
    std::atomic<bool> held{false};
};
void initializeSpinLock(SpinLock *lock);
void acquireSpinLock(SpinLock *lock, Level *old);  // raises to dispatch level
void releaseSpinLock(SpinLock *lock, Level old);
void acquireSpinLockAtDpcLevel(SpinLock *lock);    // caller already at >= dispatch
void releaseSpinLockFromDpcLevel(SpinLock *lock);

struct KMutex;   // recursive for its owner thread
KMutex *createMutex();
void destroyMutex(KMutex *m);
Status acquireMutex(KMutex *m, int64_t timeoutUs = -1); // STATUS_TIMEOUT; passive level only
void releaseMutex(KMutex *m);

enum class EventType : uint8_t { Notification, Synchronization };
struct KEvent;
KEvent *createEvent(EventType type, bool signalled);
void destroyEvent(KEvent *e);
void setEvent(KEvent *e);
void resetEvent(KEvent *e);
bool readEventState(KEvent *e);
// Negative: no limit; 0: poll (any level). STATUS_SUCCESS or STATUS_TIMEOUT.
Status waitForEvent(KEvent *e, int64_t timeoutUs);

// ---- interrupts and DPCs -----------------------------------------------
// The routine runs on the instance's interrupt thread at `irql`, holding `lock`
// (or the interrupt's own lock when null).
Status connectInterrupt(Interrupt **out, IsrFn routine, void *context, SpinLock *lock, uint32_t vector,
                        Level irql, Level syncIrql, bool latched, bool shared, uint64_t affinity);
// Returns once the routine is not running and will not run again.
void disconnectInterrupt(Interrupt *interrupt);
// Runs fn(context) at the interrupt's level under its lock.
bool synchronizeExecution(Interrupt *interrupt, bool (*fn)(void *), void *context);

struct Dpc {
    DpcFn routine = nullptr;
    void *context = nullptr;
    void *arg1 = nullptr;
    void *arg2 = nullptr;
    std::atomic<bool> queued{false};
    Instance *instance = nullptr;
};
void initializeDpc(Dpc *dpc, DpcFn routine, void *context);
// At most one instance of a DPC is queued: false when it already is.
bool insertQueueDpc(Dpc *dpc, void *arg1, void *arg2);
bool removeQueueDpc(Dpc *dpc);
// Waits until no DPC is queued or running (passive level).
void flushQueuedDpcs();

// ---- memory ------------------------------------------------------------
enum class PoolType : uint8_t { Paged, NonPaged, Contiguous, NonCached };
// Zero-filled. Outstanding blocks are listed by the instance's leak report.
void *allocatePool(PoolType type, size_t bytes, uint32_t tag);
void freePool(void *p);
// Pool tag from four characters as they read ("Ddk ").
constexpr uint32_t poolTag(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// ---- physical memory ---------------------------------------------------
// Every pool block lies in page frames below 4 GB that no device window
// overlaps; how the frames of new blocks are placed is the instance's
// (Instance::setFramePlacement). The physical address of any byte of a live
// block, 0 for any other address.
uint64_t physicalAddress(const void *address);

// ---- the caller's address space and locked buffers ----------------------
// Caller addresses are the 32-bit words that requests carry; they are valid
// only inside the regions of the requester's space (Request::caller), never
// below 0x10000. A length of 0 always passes; the end is computed in 64 bits.
// STATUS_SUCCESS or STATUS_ACCESS_VIOLATION.
Status probeForRead(Request *rq, uint32_t address, uint32_t length);
Status probeForWrite(Request *rq, uint32_t address, uint32_t length);   // read-only regions fail
// Probe and copy in one step.
Status copyFromCaller(Request *rq, void *to, uint32_t address, uint32_t length);
Status copyToCaller(Request *rq, uint32_t address, const void *from, uint32_t length);
// Locks a caller range as user memory of the requester (probed for write
// access when `write`). On failure *out is null and nothing stays locked.
Status lockCallerBuffer(Request *rq, uint32_t address, uint32_t length, bool write, LockedBuffer **out);
// Locks a range inside one live non-paged pool block of the instance as
// kernel memory. On failure *out is null.
Status lockPoolBuffer(void *address, uint32_t length, LockedBuffer **out);
// Unlocks and frees the descriptor. A region freed while locked goes now.
void unlockBuffer(LockedBuffer *mdl);

// ---- threads, time -----------------------------------------------------
struct SystemThread;
// Runs fn(arg) at passive level in a new thread working for the caller's instance.
Status createSystemThread(SystemThread **out, void (*fn)(void *), void *arg);
// Waits for the thread to end and frees it; STATUS_TIMEOUT leaves it running.
Status joinSystemThread(SystemThread *t, int64_t timeoutUs = -1);
void setThreadPriority(int priority);   // recorded only

// Real sleep at passive level (a step on a virtual clock); a fault above it.
void delayExecution(int64_t us);
// Busy wait: skips the time on the instance clock and returns at once.
void stallExecution(uint32_t us);
// The instance clock in 100-ns units, and its frequency (10 MHz).
int64_t queryPerformanceCounter(int64_t *frequency = nullptr);
// 100-ns units since 1601-01-01 UTC: the instance's base plus its clock.
int64_t querySystemTime();
struct TimeFields {
    int year = 0;
    int month = 0;        // 1-12
    int day = 0;          // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int milliseconds = 0;
    int weekday = 0;      // 0 Sunday .. 6 Saturday
};
// A system time (>= 0) in UTC fields.
void systemTimeToFields(int64_t time, TimeFields *fields);

// ---- error log and debug output ----------------------------------------
struct ErrorLogEntry {
    Status errorCode = 0;
    uint32_t uniqueValue = 0;
    Status finalStatus = 0;
    uint8_t majorFunction = 0;
    uint8_t retryCount = 0;
    uint16_t dumpDataSize = 0;
    uint32_t sequenceNumber = 0;
    uint32_t ioControlCode = 0;
    int64_t deviceOffset = 0;
    std::string source;   // driver name, filled by the layer
};
// source: the driver (or any of its devices) the entry is for.
void writeErrorLogEntry(Driver *source, const ErrorLogEntry &entry);
// printf-style text into the instance's captured debug sink.
void debugPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The instance the calling thread works for (null outside any).
Instance *currentInstance();

} // namespace kern
