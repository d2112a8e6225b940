// Levels, locks, ports and memory windows, resources, interrupts and DPCs,
// pool, events, threads, time, the registry functions, the error log.
#include <sys/mman.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <thread>

#include "internal.h"

namespace kern {

namespace {

// Held per thread: raising the level changes what the calling thread may do, while exclusion
// between threads comes from the lock word.
thread_local Level t_level = PASSIVE_LEVEL;

} // namespace

// ---- levels ---------------------------------------------------------------------

Level currentLevel()
{
    return t_level;
}

// Returns the previous level so the caller can hand it back to lowerLevel. A request below the
// current level is reported and changes nothing; an equal one is accepted.
Level raiseLevel(Level to)
{
    Level old = t_level;
    if (to < old) {
        reportFault("raiseLevel to a lower level");
        return old;
    }
    t_level = to;
    return old;
}

void lowerLevel(Level to)
{
    if (to > t_level) {
        reportFault("lowerLevel to a higher level");
        return;
    }
    t_level = to;
}

// Gate for the blocking calls below. A timeout of 0 is a poll and passes at any level; a nonzero
// one, including the negative "wait forever", is refused from DISPATCH_LEVEL upward.
bool levelAllowsWait(int64_t timeout)
{
    if (timeout != 0 && t_level >= DISPATCH_LEVEL) {
        reportFault("wait or sleep at level " + std::to_string(t_level));
        return false;
    }
    return true;
}

// ---- spin locks -----------------------------------------------------------------

void initializeSpinLock(SpinLock *lock)
{
    lock->held.store(false);
}

// Leaves the level alone, so the caller must have set it already, as acquireSpinLock and
// deliverInterrupts do. The lock is not recursive: a thread that takes it twice spins forever.
void acquireSpinLockAtDpcLevel(SpinLock *lock)
{
    int spins = 0;
    // The acquire exchange pairs with the release store in releaseSpinLockFromDpcLevel, so the
    // next holder sees the writes made under the lock.
    while (lock->held.exchange(true, std::memory_order_acquire)) {
        // The first 64 failed attempts spin without pause; from the 65th on the thread yields, so
        // a holder that has lost its processor can run.
        if (++spins > 64)
            std::this_thread::yield();
    }
}

void releaseSpinLockFromDpcLevel(SpinLock *lock)
{
    lock->held.store(false, std::memory_order_release);
}

void acquireSpinLock(SpinLock *lock, Level *old)
{
    Level was = t_level;
    // The level goes up before the spinning starts and is never brought down here: a caller
    // already above DISPATCH_LEVEL stays where it is.
    if (was < DISPATCH_LEVEL)
        t_level = DISPATCH_LEVEL;
    if (old)
        *old = was;
    acquireSpinLockAtDpcLevel(lock);
}

// The old argument must be the value acquireSpinLock stored. It is written straight to the
// thread's level, without the check lowerLevel makes.
void releaseSpinLock(SpinLock *lock, Level old)
{
    releaseSpinLockFromDpcLevel(lock);
    t_level = old;
}

// ---- ports ----------------------------------------------------------------------

namespace {

// Gives nullptr both when the thread has no instance and when no device answers the port. The
// callers treat the two alike: reads yield all ones and writes are dropped.
PortDevice *portAt(uint32_t port)
{
    Instance::Impl *impl = instanceOrFault("port access");
    if (!impl)
        return nullptr;
    return impl->bus->findPort(port, nullptr);
}

} // namespace

uint8_t readPort8(uint32_t port)
{
    PortDevice *d = portAt(port);
    return d ? static_cast<uint8_t>(d->portRead(port, 1)) : 0xFF;
}

uint16_t readPort16(uint32_t port)
{
    PortDevice *d = portAt(port);
    return d ? static_cast<uint16_t>(d->portRead(port, 2)) : 0xFFFF;
}

uint32_t readPort32(uint32_t port)
{
    PortDevice *d = portAt(port);
    return d ? d->portRead(port, 4) : 0xFFFFFFFFu;
}

void writePort8(uint32_t port, uint8_t v)
{
    if (PortDevice *d = portAt(port))
        d->portWrite(port, 1, v);
}

void writePort16(uint32_t port, uint16_t v)
{
    if (PortDevice *d = portAt(port))
        d->portWrite(port, 2, v);
}

void writePort32(uint32_t port, uint32_t v)
{
    if (PortDevice *d = portAt(port))
        d->portWrite(port, 4, v);
}

// Builds a block read and write for one width. The count is in elements, so 3 entries at width 2
// cover 6 bytes. The device is looked up once, from the one port number, and handles the whole
// block.
#define KERN_PORT_BLOCK(NAME, TYPE, WIDTH)                                                                      \
    void read##NAME(uint32_t port, TYPE *buffer, size_t count)                                              \
    {                                                                                                       \
        if (!count)                                                                                         \
            return;                                                                                         \
        if (PortDevice *d = portAt(port))                                                                   \
            d->portReadBlock(port, WIDTH, buffer, count);                                                   \
        else                                                                                                \
            std::memset(buffer, 0xFF, count * WIDTH);                                                       \
    }                                                                                                       \
    void write##NAME(uint32_t port, const TYPE *buffer, size_t count)                                       \
    {                                                                                                       \
        if (!count)                                                                                         \
            return;                                                                                         \
        if (PortDevice *d = portAt(port))                                                                   \
            d->portWriteBlock(port, WIDTH, buffer, count);                                                  \
    }

KERN_PORT_BLOCK(PortBuffer8, uint8_t, 1)
KERN_PORT_BLOCK(PortBuffer16, uint16_t, 2)
KERN_PORT_BLOCK(PortBuffer32, uint32_t, 4)
#undef KERN_PORT_BLOCK

// ---- memory windows ----------------------------------------------------------------

void *mapIoSpace(uint64_t physical, size_t length, bool)
{
    Instance::Impl *impl = instanceOrFault("mapIoSpace");
    if (!impl || length == 0)
        return nullptr;
    const size_t page = 4096;
    // Rounds up to whole pages: a length of 5000 gives (5000 + 4095) / 4096 = 2 pages, or 8192
    // bytes.
    const size_t reserved = (length + page - 1) / page * page;
    // Reserved without access: a driver that dereferences the window faults
    // instead of silently reading memory no device sees.
    void *p = mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    std::lock_guard<std::mutex> lock(impl->mappingsMutex);
    // The requested length is stored, not the rounded one, so windowDevice refuses accesses in the
    // unused tail of the last page.
    impl->mappings.push_back({reinterpret_cast<uintptr_t>(p), length, physical});
    return p;
}

// The size argument is ignored in favour of the recorded length. The address must be the exact
// base mapIoSpace returned; one inside the window is reported as a fault, and null does nothing.
void unmapIoSpace(void *address, size_t)
{
    Instance::Impl *impl = instanceOrFault("unmapIoSpace");
    if (!impl || !address)
        return;
    std::lock_guard<std::mutex> lock(impl->mappingsMutex);
    for (auto it = impl->mappings.begin(); it != impl->mappings.end(); ++it) {
        if (it->base == reinterpret_cast<uintptr_t>(address)) {
            const size_t page = 4096;
            // Must repeat the rounding of mapIoSpace, since the record holds the unrounded length;
            // otherwise part of the reservation would stay behind.
            munmap(address, (it->length + page - 1) / page * page);
            impl->mappings.erase(it);
            return;
        }
    }
    reportFault("unmapIoSpace of an address that is not mapped");
}

namespace {

// Translates in two steps: window address to physical address, then physical address to a device
// and an offset in its range. An address outside the windows is a fault; a mapped one that no
// device covers quietly gives nullptr, which windowRead turns into all ones.
MemoryDevice *windowDevice(const volatile void *address, unsigned width, uint64_t *offset)
{
    Instance::Impl *impl = instanceOrFault("register access");
    if (!impl)
        return nullptr;
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    uint64_t physical = 0;
    bool found = false;
    {
        // The lock covers just the search of the mapping list, so it is no longer held when the
        // device's own code runs.
        std::lock_guard<std::mutex> lock(impl->mappingsMutex);
        for (const auto &m : impl->mappings) {
            // The whole access must fit: in a 16-byte window, a 4-byte read at offset 14 would end
            // at 18 and is refused.
            if (a >= m.base && a + width <= m.base + m.length) {
                physical = m.physical + (a - m.base);
                found = true;
                break;
            }
        }
    }
    if (!found) {
        reportFault("register access outside any mapped window");
        return nullptr;
    }
    for (const auto &r : impl->bus->memory) {
        // The end of a range is exclusive, so an access may finish exactly on it. One that
        // straddles two ranges matches neither.
        if (physical >= r.base && physical + width <= r.end) {
            *offset = physical - r.base;
            return r.device;
        }
    }
    return nullptr;
}

uint32_t windowRead(const volatile void *address, unsigned width)
{
    uint64_t off = 0;
    MemoryDevice *d = windowDevice(address, width, &off);
    if (!d)
        return 0xFFFFFFFFu;
    return d->memRead(off, width);
}

void windowWrite(volatile void *address, unsigned width, uint32_t v)
{
    uint64_t off = 0;
    if (MemoryDevice *d = windowDevice(address, width, &off))
        d->memWrite(off, width, v);
}

} // namespace

uint8_t readRegister8(const volatile void *a)
{
    return static_cast<uint8_t>(windowRead(a, 1));
}
uint16_t readRegister16(const volatile void *a)
{
    return static_cast<uint16_t>(windowRead(a, 2));
}
uint32_t readRegister32(const volatile void *a)
{
    return windowRead(a, 4);
}
void writeRegister8(volatile void *a, uint8_t v)
{
    windowWrite(a, 1, v);
}
void writeRegister16(volatile void *a, uint16_t v)
{
    windowWrite(a, 2, v);
}
void writeRegister32(volatile void *a, uint32_t v)
{
    windowWrite(a, 4, v);
}

// ---- resources ------------------------------------------------------------------

namespace {

// Compares half-open ranges, with a zero length counted as 1. Starts 0x300 and 0x308, both of
// length 8, do not overlap because 0x308 < 0x300 + 8 is false; moving the second to 0x307 makes
// them collide.
bool overlaps(const Resource &a, const Resource &b)
{
    if (a.type != b.type)
        return false;
    const uint64_t al = a.length ? a.length : 1, bl = b.length ? b.length : 1;
    return a.start < b.start + bl && b.start < a.start + al;
}

} // namespace

// A list replaces everything claimed earlier under the same driver and owner pair. An empty list
// releases instead, and there a null owner stands for all owners of that driver; with a non-empty
// list null is an ordinary owner value.
Status reportResourceUsage(Driver *driver, const void *owner, const std::vector<Resource> &list)
{
    Instance::Impl *impl = driver && driver->instance ? driver->instance->impl() : instanceOrFault("reportResourceUsage");
    if (!impl || !driver)
        return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(impl->claimsMutex);
    if (list.empty()) {
        std::erase_if(impl->claims, [&](const Claim &c) {
            return c.driver == driver && (owner == nullptr || c.owner == owner);
        });
        return STATUS_SUCCESS;
    }
    // The conflict check finishes before the claims are touched, so a refused list leaves the
    // earlier claims in force. Entries are compared with existing claims, not with one another.
    for (const auto &r : list) {
        for (const auto &c : impl->claims) {
            if (c.driver == driver && c.owner == owner)
                continue;   // replaced by this list
            if (overlaps(r, c.resource))
                return STATUS_CONFLICTING_ADDRESSES;
        }
    }
    std::erase_if(impl->claims, [&](const Claim &c) { return c.driver == driver && c.owner == owner; });
    for (const auto &r : list)
        impl->claims.push_back({driver, owner, r});
    return STATUS_SUCCESS;
}

// The translation is the identity, so the work lies in the range checks. The address space is read
// as input and left unchanged, and nothing is written to the result on failure.
bool translateBusAddress(BusType bus, uint32_t, uint64_t busAddress, uint32_t *addressSpace, uint64_t *translated)
{
    if (!addressSpace || !translated)
        return false;
    if (bus == BusType::Isa && *addressSpace == 1 && busAddress > 0xFFFF)
        return false;
    if (busAddress > 0xFFFFFFFFull)
        return false;
    *translated = busAddress;
    return true;
}

// Added to the line by getInterruptVector and subtracted again by connectInterrupt, so both must
// use the same base.
constexpr uint32_t kVectorBase = 0x30;

uint32_t getInterruptVector(BusType, uint32_t, uint32_t line, Level *irql, uint64_t *affinity)
{
    if (line > 23) {
        if (irql)
            *irql = 0;
        if (affinity)
            *affinity = 0;
        return 0;
    }
    if (irql)
        *irql = static_cast<Level>(27 - line);
    if (affinity)
        *affinity = 1;
    return kVectorBase + line;
}

// ---- PCI configuration ------------------------------------------------------------

namespace {

constexpr uint32_t kPciConfigSize = 256;

// 0: no bus; 2: an empty slot; else the function.
PciFunction *pciAt(uint32_t bus, uint32_t slot, uint32_t *result)
{
    Instance::Impl *impl = instanceOrFault("PCI configuration access");
    *result = 0;
    if (!impl || bus > 255)
        return nullptr;
    const BusImpl &b = *impl->bus;
    // The key is the bus number shifted left by 8, joined with the slot. Without the limit of 32,
    // slot 0x100 on bus 0 would form the key of slot 0 on bus 1.
    auto f = slot < 32 ? b.pciFunctions.find(bus << 8 | slot) : b.pciFunctions.end();
    if (f != b.pciFunctions.end())
        return f->second;
    // A bus counts as present if it is bus 0, is listed, or holds a function. The two lower_bound
    // calls differ exactly when some key lies in the bus's block, 0x200 to 0x2FF for bus 2, which
    // relies on the map being ordered.
    const bool exists = bus == 0 || b.pciBuses.count(bus) ||
                        b.pciFunctions.lower_bound(bus << 8) != b.pciFunctions.lower_bound((bus + 1) << 8);
    *result = exists ? 2 : 0;
    return nullptr;
}

} // namespace

uint32_t readPciConfig(uint32_t bus, uint32_t slot, uint32_t offset, void *buffer, uint32_t length)
{
    uint32_t result = 0;
    PciFunction *f = pciAt(bus, slot, &result);
    if (!buffer || length == 0)
        return 0;
    if (!f) {
        // An empty slot reads as all ones in the first two bytes; the rest of the buffer is left
        // as it was. The minimum keeps a 1-byte buffer from being overrun.
        if (result == 2)
            std::memset(buffer, 0xFF, std::min<uint32_t>(length, 2));
        return result;
    }
    if (offset >= kPciConfigSize)
        return 0;
    // Clips the transfer at the end of configuration space: offset 250 with length 16 moves 6
    // bytes, and that count is returned.
    const uint32_t n = std::min(length, kPciConfigSize - offset);
    f->configRead(offset, buffer, n);
    return n;
}

uint32_t writePciConfig(uint32_t bus, uint32_t slot, uint32_t offset, const void *buffer, uint32_t length)
{
    uint32_t result = 0;
    PciFunction *f = pciAt(bus, slot, &result);
    if (!buffer || length == 0)
        return 0;
    // A write to an empty slot stores nothing yet returns 2, so a nonzero result alone does not
    // prove that a function took the data.
    if (!f)
        return result;
    if (offset >= kPciConfigSize)
        return 0;
    const uint32_t n = std::min(length, kPciConfigSize - offset);
    f->configWrite(offset, buffer, n);
    return n;
}

bool pciBusDescribed(BusType interfaceType)
{
    Instance::Impl *impl = instanceOrFault("pciBusDescribed");
    return impl && interfaceType == BusType::Pci && impl->bus->pciDescribed.load();
}

// ---- interrupts ---------------------------------------------------------------

struct InterruptImpl {
    // This member is the handle given to the driver; its impl pointer leads back to the enclosing
    // object.
    Interrupt outer;
    IsrFn routine;
    void *context;
    SpinLock ownLock;
    // Points at the caller's lock or at ownLock in this same object, so the object must stay at
    // its address once connected.
    SpinLock *lock;
    unsigned line;
    Level irql;
    Instance::Impl *impl;
};

// Valid vectors run from 0x30 to 0x47, the range getInterruptVector hands out. The two flags and
// the affinity are ignored, and a line that already has a routine accepts another. On failure a
// non-null out receives nullptr.
Status connectInterrupt(Interrupt **out, IsrFn routine, void *context, SpinLock *lock, uint32_t vector, Level irql,
                        Level syncIrql, bool, bool, uint64_t)
{
    Instance::Impl *impl = instanceOrFault("connectInterrupt");
    if (!out)
        return STATUS_INVALID_PARAMETER;
    *out = nullptr;
    if (!impl || !routine || vector < kVectorBase || vector >= kVectorBase + 24)
        return STATUS_INVALID_PARAMETER;
    auto *ii = new InterruptImpl{};
    ii->outer.impl = ii;
    ii->routine = routine;
    ii->context = context;
    ii->lock = lock ? lock : &ii->ownLock;
    ii->line = vector - kVectorBase;
    // The higher of the two levels is used both for the routine and for synchronizeExecution.
    ii->irql = syncIrql > irql ? syncIrql : irql;
    ii->impl = impl;
    {
        std::lock_guard<std::mutex> l(impl->irqMutex);
        impl->interrupts.push_back(ii);
    }
    *out = &ii->outer;
    return STATUS_SUCCESS;
}

void disconnectInterrupt(Interrupt *interrupt)
{
    if (!interrupt)
        return;
    InterruptImpl *ii = interrupt->impl;
    Instance::Impl *impl = ii->impl;
    {
        std::unique_lock<std::mutex> l(impl->irqMutex);
        std::erase(impl->interrupts, ii);
        // The delivery thread drops irqMutex while a routine runs and uses the object again
        // afterwards, so deletion has to wait for it. Calling this from the interrupt's own
        // routine would therefore wait for itself.
        impl->irqCv.wait(l, [&] { return impl->runningInterrupt != ii; });
    }
    delete ii;
}

// Runs fn under the same lock and at least the same level as the interrupt routine, so the two
// cannot overlap. It must not be called by a thread already holding that lock, which includes the
// routine itself.
bool synchronizeExecution(Interrupt *interrupt, bool (*fn)(void *), void *context)
{
    InterruptImpl *ii = interrupt->impl;
    Level was = t_level;
    if (was < ii->irql)
        t_level = ii->irql;
    acquireSpinLockAtDpcLevel(ii->lock);
    bool r = fn(context);
    releaseSpinLockFromDpcLevel(ii->lock);
    t_level = was;
    return r;
}

void Instance::Impl::deliverInterrupts()
{
    ContextScope ctx(this);
    std::unique_lock<std::mutex> lock(irqMutex);
    for (;;) {
        // Stopping wins over pending work: lines still marked when stopThreads is seen are not
        // delivered.
        irqCv.wait(lock, [&] { return stopThreads || pendingLines != 0; });
        if (stopThreads)
            return;
        // Takes the whole set and clears it under the mutex. A line marked again while the
        // routines run stays in pendingLines for the next pass.
        const uint64_t lines = pendingLines;
        pendingLines = 0;
        for (unsigned line = 0; line < 64; ++line) {
            if (!(lines & (uint64_t(1) << line)))
                continue;
            // Several routines may share a line; each is called in turn.
            for (size_t i = 0; i < interrupts.size(); ++i) {
                InterruptImpl *ii = interrupts[i];
                if (ii->line != line)
                    continue;
                // Published before the mutex is released, so disconnectInterrupt can tell that
                // this object is in use. With the mutex free, the routine may itself call
                // functions that take it, such as connectInterrupt.
                runningInterrupt = ii;
                lock.unlock();
                Level was = t_level;
                t_level = ii->irql;
                acquireSpinLockAtDpcLevel(ii->lock);
                ii->routine(&ii->outer, ii->context);
                releaseSpinLockFromDpcLevel(ii->lock);
                t_level = was;
                lock.lock();
                runningInterrupt = nullptr;
                // Wakes a disconnectInterrupt that is waiting for this routine to end.
                irqCv.notify_all();
            }
        }
    }
}

// ---- DPCs -------------------------------------------------------------------------

void initializeDpc(Dpc *dpc, DpcFn routine, void *context)
{
    dpc->routine = routine;
    dpc->context = context;
    dpc->queued.store(false);
    // Binds the DPC to the current instance, so it can later be queued from a thread that has
    // none. If there is none now, the queueing thread's instance is used instead.
    Instance::Impl *impl = threadInstance();
    dpc->instance = impl ? impl->self : nullptr;
}

// A DPC sits in the queue at most once. Queueing it again before it starts returns false, and the
// arguments of the first call stand.
bool insertQueueDpc(Dpc *dpc, void *arg1, void *arg2)
{
    Instance::Impl *impl = dpc->instance ? dpc->instance->impl() : instanceOrFault("insertQueueDpc");
    if (!impl)
        return false;
    std::lock_guard<std::mutex> lock(impl->dpcMutex);
    if (dpc->queued.load())
        return false;
    dpc->queued.store(true);
    dpc->arg1 = arg1;
    dpc->arg2 = arg2;
    impl->dpcQueue.push_back(dpc);
    impl->dpcCv.notify_all();
    return true;
}

// True means the DPC was taken off the queue before it ran. False also covers one that is running
// at this moment, so it does not show that the routine has ended.
bool removeQueueDpc(Dpc *dpc)
{
    Instance::Impl *impl = dpc->instance ? dpc->instance->impl() : instanceOrFault("removeQueueDpc");
    if (!impl)
        return false;
    std::lock_guard<std::mutex> lock(impl->dpcMutex);
    for (auto it = impl->dpcQueue.begin(); it != impl->dpcQueue.end(); ++it) {
        if (*it == dpc) {
            impl->dpcQueue.erase(it);
            dpc->queued.store(false);
            return true;
        }
    }
    return false;
}

void flushQueuedDpcs()
{
    Instance::Impl *impl = instanceOrFault("flushQueuedDpcs");
    if (!impl)
        return;
    std::unique_lock<std::mutex> lock(impl->dpcMutex);
    if (std::this_thread::get_id() == impl->dpcThreadId)
        return;   // a DPC cannot wait for itself
    // An empty queue is not enough: runDpcs removes an entry before calling it, and dpcRunning
    // covers that gap. DPCs queued during the wait are waited for too.
    impl->dpcCv.wait(lock, [&] { return impl->stopThreads || (impl->dpcQueue.empty() && !impl->dpcRunning); });
}

void Instance::Impl::runDpcs()
{
    ContextScope ctx(this);
    // The thread stays at this level for its whole loop, so a routine that tries a wait with a
    // nonzero timeout is refused by levelAllowsWait.
    t_level = DISPATCH_LEVEL;
    std::unique_lock<std::mutex> lock(dpcMutex);
    dpcThreadId = std::this_thread::get_id();
    for (;;) {
        dpcCv.wait(lock, [&] { return stopThreads || !dpcQueue.empty(); });
        // Unlike interrupt delivery, stopping drains the queue first: the loop ends only once
        // nothing is left in it.
        if (dpcQueue.empty() && stopThreads)
            break;
        Dpc *dpc = dpcQueue.front();
        dpcQueue.pop_front();
        // Cleared before the call so the routine can queue its own DPC again. From then on
        // insertQueueDpc may overwrite the arguments, hence the copies taken while the mutex is
        // still held. The object is not touched after the routine returns.
        dpc->queued.store(false);
        DpcFn fn = dpc->routine;
        void *c = dpc->context, *a1 = dpc->arg1, *a2 = dpc->arg2;
        dpcRunning = true;
        lock.unlock();
        fn(dpc, c, a1, a2);
        lock.lock();
        dpcRunning = false;
        dpcCv.notify_all();
    }
    t_level = PASSIVE_LEVEL;
}

// ---- mutexes and events ------------------------------------------------------------

struct KMutex {
    // Recursive, so the owning thread may acquire it again and must release it as many times;
    // timed, so acquireMutex can give up.
    std::recursive_timed_mutex m;
};

KMutex *createMutex()
{
    return new KMutex;
}

void destroyMutex(KMutex *m)
{
    delete m;
}

// A negative timeout waits forever, 0 tries without waiting, and a positive one is in
// microseconds. The thread that acquired the mutex must be the one to release it.
Status acquireMutex(KMutex *m, int64_t timeoutUs)
{
    if (!levelAllowsWait(timeoutUs))
        return STATUS_UNSUCCESSFUL;
    if (timeoutUs < 0) {
        m->m.lock();
        return STATUS_SUCCESS;
    }
    return m->m.try_lock_for(std::chrono::microseconds(timeoutUs)) ? STATUS_SUCCESS : STATUS_TIMEOUT;
}

void releaseMutex(KMutex *m)
{
    m->m.unlock();
}

// The flag is guarded by the mutex and outlives the call that set it, so an event set before the
// wait begins is not lost. A Notification event stays set until resetEvent; a Synchronization
// event is used up by one successful wait.
struct KEvent {
    std::mutex m;
    std::condition_variable cv;
    bool signalled = false;
    EventType type = EventType::Notification;
};

KEvent *createEvent(EventType type, bool signalled)
{
    auto *e = new KEvent;
    e->type = type;
    e->signalled = signalled;
    return e;
}

void destroyEvent(KEvent *e)
{
    delete e;
}

void setEvent(KEvent *e)
{
    {
        std::lock_guard<std::mutex> l(e->m);
        e->signalled = true;
    }
    // Wakes all waiters even for a Synchronization event: the first to retake the mutex clears the
    // flag, and the others find it false and go on waiting.
    e->cv.notify_all();
}

void resetEvent(KEvent *e)
{
    std::lock_guard<std::mutex> l(e->m);
    e->signalled = false;
}

bool readEventState(KEvent *e)
{
    std::lock_guard<std::mutex> l(e->m);
    return e->signalled;
}

Status waitForEvent(KEvent *e, int64_t timeoutUs)
{
    if (!levelAllowsWait(timeoutUs))
        return STATUS_UNSUCCESSFUL;
    std::unique_lock<std::mutex> l(e->m);
    bool ok = true;
    if (timeoutUs < 0)
        e->cv.wait(l, [&] { return e->signalled; });
    else
        ok = e->cv.wait_for(l, std::chrono::microseconds(timeoutUs), [&] { return e->signalled; });
    if (!ok)
        return STATUS_TIMEOUT;
    // Cleared under the same hold of the mutex that saw it set, so two waiters cannot both use one
    // signal.
    if (e->type == EventType::Synchronization)
        e->signalled = false;
    return STATUS_SUCCESS;
}

// ---- system threads ---------------------------------------------------------------

struct SystemThread {
    std::thread thread;
    std::mutex m;
    std::condition_variable cv;
    // Lets joinSystemThread wait with a time limit, which std::thread::join does not offer.
    bool finished = false;
};

Status createSystemThread(SystemThread **out, void (*fn)(void *), void *arg)
{
    Instance::Impl *impl = instanceOrFault("createSystemThread");
    if (!out || !fn || !impl)
        return STATUS_INVALID_PARAMETER;
    *out = nullptr;
    {
        std::lock_guard<std::mutex> l(impl->threadFaultMutex);
        // A countdown to one forced failure: with 2, two calls succeed, the third returns
        // STATUS_INSUFFICIENT_RESOURCES, and the reset to -1 lets later calls through.
        if (impl->threadFailAfter == 0) {
            impl->threadFailAfter = -1;
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        if (impl->threadFailAfter > 0)
            --impl->threadFailAfter;
    }
    auto *t = new SystemThread;
    t->thread = std::thread([t, fn, arg, impl] {
        {
            // The new thread runs under its creator's instance. The inner block destroys the scope
            // before finished is set, so a joiner does not return while the scope is still active.
            ContextScope ctx(impl);
            fn(arg);
        }
        std::lock_guard<std::mutex> l(t->m);
        t->finished = true;
        t->cv.notify_all();
    });
    *out = t;
    return STATUS_SUCCESS;
}

// Success frees the object, so the handle must not be used again. After a timeout or a refusal
// because of the level the handle stays valid and the join can be repeated.
Status joinSystemThread(SystemThread *t, int64_t timeoutUs)
{
    if (!t)
        return STATUS_INVALID_PARAMETER;
    if (!levelAllowsWait(timeoutUs))
        return STATUS_UNSUCCESSFUL;
    {
        std::unique_lock<std::mutex> l(t->m);
        if (timeoutUs < 0)
            t->cv.wait(l, [&] { return t->finished; });
        else if (!t->cv.wait_for(l, std::chrono::microseconds(timeoutUs), [&] { return t->finished; }))
            return STATUS_TIMEOUT;
    }
    // The thread sets finished while it still holds the mutex inside the object, so the join must
    // come before the delete.
    t->thread.join();
    delete t;
    return STATUS_SUCCESS;
}

void setThreadPriority(int) {}

// ---- time ---------------------------------------------------------------------

void delayExecution(int64_t us)
{
    if (!levelAllowsWait(us))
        return;
    if (us <= 0)
        return;
    Instance::Impl *impl = threadInstance();
    // With a virtual clock the delay advances the clock, in nanoseconds, instead of sleeping. A
    // thread without an instance sleeps in real time and reports no fault.
    if (impl && impl->clock->isVirtual()) {
        impl->clock->step(us * 1000);
        return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

// Has no level check, so it may be used where delayExecution is refused. Widening before the
// multiplication matters: 5,000,000 microseconds become 5,000,000,000 nanoseconds, more than 32
// bits hold.
void stallExecution(uint32_t us)
{
    Instance::Impl *impl = instanceOrFault("stallExecution");
    if (impl)
        impl->clock->skip(int64_t(us) * 1000);
}

// Counts in units of 100 ns, which gives the fixed frequency of 10,000,000 per second: one
// millisecond is 10,000 counts.
int64_t queryPerformanceCounter(int64_t *frequency)
{
    if (frequency)
        *frequency = 10000000;
    Instance::Impl *impl = instanceOrFault("queryPerformanceCounter");
    return impl ? impl->clock->nowNs() / 100 : 0;
}

int64_t querySystemTime()
{
    Instance::Impl *impl = instanceOrFault("querySystemTime");
    return impl ? impl->systemTimeBase + impl->clock->nowNs() / 100 : 0;
}

// The input counts 100 ns units from 1601-01-01, and negative times are clamped to that date. The
// remainder within the day gives the clock fields; the whole days are then split into 400, 100, 4
// and 1 year blocks.
void systemTimeToFields(int64_t time, TimeFields *f)
{
    if (!f)
        return;
    if (time < 0)
        time = 0;
    constexpr int64_t kPerDay = 864000000000LL;
    int64_t days = time / kPerDay;
    const int64_t rest = time % kPerDay;
    f->hour = static_cast<int>(rest / 36000000000LL);
    f->minute = static_cast<int>(rest / 600000000LL % 60);
    f->second = static_cast<int>(rest / 10000000LL % 60);
    f->milliseconds = static_cast<int>(rest / 10000LL % 1000);
    // Sunday is 0, so day 0 gives 1.
    f->weekday = static_cast<int>((days + 1) % 7);   // 1601-01-01 was a Monday
    // Days since 1601-01-01 to a civil date (the Gregorian 400-year cycle
    // starts there, so no shift is needed).
    const int64_t cycle = days / 146097;
    days %= 146097;
    // A 400-year cycle has one day more than four centuries of 36524 days. On its last day,
    // 146096, the division gives 4; the cap keeps it in the fourth century, so it comes out as
    // 2000-12-31 and not in 2001.
    const int64_t century = std::min<int64_t>(days / 36524, 3);
    days -= century * 36524;
    const int64_t four = days / 1461;
    days %= 1461;
    // The same cap for the leap day that ends a four-year block: day 1460 / 365 is 4, and capping
    // at 3 leaves day 365, December 31 of the leap year.
    const int64_t year = std::min<int64_t>(days / 365, 3);
    days -= year * 365;
    f->year = static_cast<int>(1601 + cycle * 400 + century * 100 + four * 4 + year);
    const bool leap = (f->year % 4 == 0 && f->year % 100 != 0) || f->year % 400 == 0;
    static const int kMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int m = 0;
    // Takes off whole months until the rest fits. Day 59 of the year, counted from 0, becomes
    // March 1 in a common year and February 29 in a leap year.
    while (m < 11) {
        const int len = kMonth[m] + (m == 1 && leap ? 1 : 0);
        if (days < len)
            break;
        days -= len;
        ++m;
    }
    f->month = m + 1;
    f->day = static_cast<int>(days) + 1;
}

// ---- error log and debug output -----------------------------------------------------

void writeErrorLogEntry(Driver *source, const ErrorLogEntry &entry)
{
    Instance::Impl *impl = source && source->instance ? source->instance->impl() : instanceOrFault("writeErrorLogEntry");
    if (!impl)
        return;
    // Works on a copy so the source can be set from the driver, replacing whatever the caller
    // filled in; without a driver it becomes empty.
    ErrorLogEntry e = entry;
    e.source = source ? source->name : std::string();
    char line[160];
    // A long driver name is cut in this debug line, but the stored entry keeps it whole.
    std::snprintf(line, sizeof line, "error log: %s unique 0x%X status 0x%08X\n", e.source.c_str(), e.uniqueValue,
                  static_cast<uint32_t>(e.errorCode));
    impl->appendDebug(line);
    std::lock_guard<std::mutex> lock(impl->logMutex);
    impl->errorLog.push_back(std::move(e));
}

void debugPrint(const char *format, ...)
{
    // Uses threadInstance, not instanceOrFault, so printing from a thread without an instance is
    // no fault; that text goes to stderr if the environment variable is set and is dropped
    // otherwise. Output beyond 1023 characters is cut.
    Instance::Impl *impl = threadInstance();
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (impl)
        impl->appendDebug(buf);
    else if (std::getenv("ORVO_KERNEL_DEBUG"))
        std::fputs(buf, stderr);
}

} // namespace kern
