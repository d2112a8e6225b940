// fenrow2k: the periodic worker threads and the small kernel services the
// driver's parts share.
#include <cstring>

#include "fenrow2k.h"

namespace fenrow2k {

// ---- memory, mutexes, time ------------------------------------------------------

void *allocMemory(size_t bytes, uint32_t tag, uint32_t kind)
{
    // Any kind other than kNonPaged gives null without asking the pool, so a caller that passes
    // one has to expect null.
    return kind == kNonPaged ? allocatePool(PoolType::NonPaged, bytes, tag) : nullptr;
}

void freeMemory(void *p, size_t, uint32_t)
{
    freePool(p);
}

KMutex *initMutex()
{
    return createMutex();
}

void acquire(KMutex *m)
{
    acquireMutex(m, -1);
}

void release(KMutex *m)
{
    releaseMutex(m);
}

int64_t elapsedTicks(int64_t start)
{
    int64_t frequency = 0;
    const int64_t now = queryPerformanceCounter(&frequency);
    // A start of 0 asks for the raw counter reading, which a later call takes as its start. That
    // reading is in counter units, while differences come back in 100-ns ticks.
    if (start == 0)
        return now;
    // At 10 MHz, 5,000 counts give 5,000 ticks, or 500 us. Multiplying first keeps the fraction
    // that an early division would drop, and a frequency of 0 divides by 1.
    return (now - start) * 10000000 / (frequency ? frequency : 1);
}

void delayExecution(DriverState *d, uint32_t us)
{
    traceWrite(d, TRACE_DELAY, "delayExecution: Entry...delay=%uus\n", us);
    // A busy wait: the layer's stall skips the time on the instance clock.
    const int64_t start = elapsedTicks(0);
    const int64_t ticks = int64_t(us) * 10;
    // Each round stalls for what is left, rounded up: 25 ticks ask for 3 us. Rounding down would
    // ask for 0 us once fewer than 10 ticks remain. A delay of 0 skips the loop.
    for (int64_t passed = 0; passed < ticks; passed = elapsedTicks(start))
        stallExecution(static_cast<uint32_t>((ticks - passed + 9) / 10));
    traceWrite(d, TRACE_DELAY, "delayExecution: Exit...\n");
}

namespace {
constexpr int64_t kSystemTimeWait = 200000;   // 20 ms in 100-ns units
}

void waitSystemTime20ms()
{
    const int64_t start = querySystemTime();
    // Equality keeps waiting, so the wait ends strictly after 20 ms.
    while (querySystemTime() - start <= kSystemTimeWait)
        stallExecution(kPollQuantumUs);
}

bool pollSystemTime20ms(bool (*condition)(void *), void *context)
{
    const int64_t start = querySystemTime();
    for (;;) {
        // Tested before the deadline, so the condition is asked at least once, and once more after
        // the last stall; a change during that stall still counts.
        if (condition(context))
            return true;
        if (querySystemTime() - start > kSystemTimeWait)
            return false;
        stallExecution(kPollQuantumUs);
    }
}

// ---- buffers, windows, physical addresses, registry ---------------------------------

void *utilLockBuffer(DriverState *d, Request *rq, uint32_t address, uint32_t bytes, LockedBuffer **mdl)
{
    *mdl = nullptr;
    if (address == 0 || bytes == 0) {
        traceWrite(d, 0, "utilLockBuffer: ERROR...invalid buffer, bufptr=0x%08x, buflen=%u\n", address, bytes);
        return nullptr;
    }
    if (!statusOk(lockCallerBuffer(rq, address, bytes, true, mdl)))
        return nullptr;
    // The buffer is locked from here on whatever the mapping returns, so the caller must hand *mdl
    // to utilUnlockBuffer.
    return mapLockedBuffer(*mdl);
}

void *utilLockKernelBuffer(DriverState *d, void *address, uint32_t bytes, LockedBuffer **mdl)
{
    *mdl = nullptr;
    if (!address || bytes == 0) {
        traceWrite(d, 0, "utilLockBuffer: ERROR...invalid buffer, bufptr=0x%08x, buflen=%u\n",
                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)), bytes);
        return nullptr;
    }
    if (!statusOk(lockPoolBuffer(address, bytes, mdl)))
        return nullptr;
    return mapLockedBuffer(*mdl);
}

void utilUnlockBuffer(LockedBuffer **mdl)
{
    // A null *mdl is accepted and the pointer is cleared afterwards, so a repeated call does
    // nothing.
    if (*mdl)
        unlockBuffer(*mdl);
    *mdl = nullptr;
}

void *utilMapIoSpace(DriverState *d, uint64_t physical, uint32_t bytes)
{
    void *va = mapIoSpace(physical, bytes, false);
    traceWrite(d, 0, "utilMapIoSpace: Address=0x%x, Count=0x%x, VirtualAddress=0x%x\n",
               static_cast<uint32_t>(physical), bytes, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(va)));
    return va;
}

void utilUnmapIoSpace(DriverState *d, void *address, uint32_t bytes)
{
    traceWrite(d, 0, "utilUnmapIoSpace: VirtualAddress=0x%x, Count=0x%x\n",
               static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)), bytes);
    unmapIoSpace(address, bytes);
}

uint32_t physicalAddress32(const void *address)
{
    // Keeps the low 32 bits, so the memory has to lie below 4 GB for the result to be its address.
    return static_cast<uint32_t>(physicalAddress(address));
}

// Returns the size the query reports, or 0 when the key or value cannot be read or has another
// type. Callers test this result, not the buffer.
uint32_t readRegistryValue(const char *keyPath, const char *name, uint32_t type, void *buffer, uint32_t size)
{
    std::memset(buffer, 0, size);
    RegKey *key = nullptr;
    if (!statusOk(regOpenKey(keyPath, &key)))
        return 0;
    uint32_t got = 0, needed = 0;
    const Status s = regQueryValue(key, name, &got, buffer, size, &needed);
    // Closed before the status is looked at, so the failing paths release the key too.
    regCloseKey(key);
    if (!statusOk(s) || got != type)
        return 0;
    return needed;
}

// ---- worker threads ------------------------------------------------------------------

bool timedWait(KEvent *e, uint32_t us)
{
    // A time of 0 means no limit. A worker whose period is 0 therefore sleeps until its wakeEvent
    // is set.
    return waitForEvent(e, us == 0 ? -1 : int64_t(us)) == STATUS_SUCCESS;
}

namespace {

// The outer loop sleeps until a resume or an exit; the inner one makes a pass per period while
// running is set. Leaving the inner loop signals idleEvent, which workerPause waits for.
void workerBody(void *arg)
{
    auto *w = static_cast<WorkerThread *>(arg);
    setEvent(w->startedEvent);
    setThreadPriority(31);   // recorded only: the layer leaves scheduling alone
    while (!w->stop.load()) {
        waitForEvent(w->goEvent, -1);
        while (!w->stop.load() && w->running.load()) {
            // The period waits are real time, as every wait of a driver's own thread.
            timedWait(w->wakeEvent, w->periodMs * 1000);
            // A pause that cleared the flag meanwhile runs no further pass.
            if (w->stop.load() || !w->running.load())
                break;
            // The pass decides whether the run goes on: a result of 0 ends the inner loop.
            w->running.store(w->pass(w->argument));
        }
        setEvent(w->idleEvent);
    }
    setEvent(w->exitedEvent);
}

void destroyEvents(WorkerThread *w)
{
    for (KEvent **e : {&w->startedEvent, &w->goEvent, &w->idleEvent, &w->exitedEvent, &w->wakeEvent}) {
        if (*e)
            destroyEvent(*e);
        *e = nullptr;
    }
}

} // namespace

uint32_t CreateDaqThread(DriverState *d, WorkerThread *w, PassFn pass, void *argument, uint32_t periodMs)
{
    // The thread reads these fields as soon as it exists, so they are filled before it is created.
    w->driver = d;
    w->pass = pass;
    w->argument = argument;
    w->periodMs = periodMs;
    w->running.store(0);
    w->stop.store(0);
    w->started.store(0);
    if (!pass)
        return 0;
    // Events of this type reset themselves when they release a waiter, so one signal serves one
    // wait.
    for (KEvent **e : {&w->startedEvent, &w->goEvent, &w->idleEvent, &w->exitedEvent, &w->wakeEvent})
        *e = createEvent(EventType::Synchronization, false);
    if (!statusOk(createSystemThread(&w->thread, workerBody, w))) {
        w->thread = nullptr;
        destroyEvents(w);
        return 0;
    }
    timedWait(w->startedEvent, 1000000);
    return 1;
}

void workerResume(WorkerThread *w)
{
    // The flag is set before goEvent, or the worker could wake, find it 0 and sleep again.
    // Clearing the two events drops signals left from an earlier run, which would end a pause or a
    // period too soon.
    w->running.store(1);
    resetEvent(w->idleEvent);
    resetEvent(w->wakeEvent);
    setEvent(w->goEvent);
}

void workerPause(WorkerThread *w)
{
    if (!w->running.load())
        return;
    // Gives the run up to 10 s to end through its own pass result; only then is the flag cleared
    // and the period wait cut short.
    timedWait(w->idleEvent, 10000000);
    if (w->running.load()) {
        w->running.store(0);
        setEvent(w->wakeEvent);
        timedWait(w->idleEvent, 10000000);
    }
}

bool ExitDaqThread(WorkerThread *w)
{
    if (!w->thread)
        return false;
    // Set before the pause and the goEvent, so that a worker woken by either sees it and leaves
    // both loops. Without goEvent a sleeping worker would never look.
    w->stop.store(1);
    workerPause(w);
    setEvent(w->goEvent);
    // False means only that the exit took more than 1 s; the join below still waits for it.
    const bool exited = timedWait(w->exitedEvent, 1000000);
    // Joined before anything the thread uses is freed; a pass is bounded.
    joinSystemThread(w->thread, -1);
    w->thread = nullptr;
    destroyEvents(w);
    return exited;
}

void StartAdcEvent(WorkerThread *w, uint32_t sideActive, uint32_t transferActive)
{
    if (w->started.load()) {
        traceWrite(w->driver, TRACE_EVENT, "StartAdcEvent: Info...adcEvent already started\n");
    } else if (!sideActive || !transferActive) {
        traceWrite(w->driver, TRACE_EVENT,
                   "StartAdcEvent: Info...not starting adcEvent, acquisition and transfer need to be active\n");
    } else {
        traceWrite(w->driver, TRACE_EVENT, "StartAdcEvent: Info...starting adcEvent\n");
        w->started.store(1);
        workerResume(w);
        // Signalled after workerResume, which clears this event; the first pass then runs at once
        // instead of a period later.
        setEvent(w->wakeEvent);
    }
}

void StopAdcEvent(WorkerThread *w, uint32_t transferActive, uint32_t sideActive, bool wait)
{
    if (!w->started.load()) {
        traceWrite(w->driver, TRACE_EVENT, "StopAdcEvent: Info...adcEvent not started\n");
    } else if (transferActive || sideActive) {
        // the worker keeps running
    } else {
        traceWrite(w->driver, TRACE_EVENT, "StopAdcEvent: Info...stopping adcEvent\n");
        // Without wait just this flag is cleared, and the thread goes on until a pass returns 0 or
        // something pauses it.
        w->started.store(0);
        if (wait)
            workerPause(w);
    }
}

void wakeWorker(WorkerThread *w)
{
    // Cuts the current period short. With the worker asleep the signal stays pending until
    // workerResume clears it.
    setEvent(w->wakeEvent);
}

} // namespace fenrow2k
