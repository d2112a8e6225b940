// Devices, links, requests and the device queue; the client side.
#include <chrono>
#include <cstring>

#include "internal.h"

namespace kern {

namespace {

// Written in lower case because resolve() prepends it to names that have already been folded.
const char *kDosDevices = "\\dosdevices\\";

// Reports the fault and still returns null, since the fault handler may return. Callers must test
// the result and give up themselves.
Instance::Impl *needInstance(const char *what)
{
    Instance::Impl *impl = threadInstance();
    if (!impl)
        reportFault(std::string(what) + " called outside any kernel instance");
    return impl;
}

} // namespace

// ---- devices and links ----------------------------------------------------------

Status createDevice(Driver *driver, size_t extensionSize, const std::string &name, uint32_t type, bool exclusive,
                    Device **out)
{
    *out = nullptr;
    // The driver's own instance comes first; the calling thread's instance is the fallback. With a
    // null driver the call still fails below, whatever the thread's instance is.
    Instance::Impl *impl = driver && driver->instance ? driver->instance->impl() : needInstance("createDevice");
    if (!impl || !driver)
        return STATUS_INVALID_PARAMETER;
    if (name.empty() || name[0] != '\\')
        return STATUS_OBJECT_NAME_INVALID;
    std::lock_guard<std::mutex> lock(impl->nsMutex);
    // Names are compared by their lower-case key, while d->name keeps the spelling given. A name
    // that differs only in case therefore collides.
    const std::string key = lower(name);
    if (impl->deviceNames.count(key))
        return STATUS_OBJECT_NAME_COLLISION;
    auto d = std::make_unique<DeviceImpl>();
    d->driver = driver;
    d->type = type;
    d->exclusive = exclusive;
    d->name = name;
    // Rounds up to whole max_align_t units, so the extension is aligned for any ordinary type.
    // With a 16-byte unit, 20 bytes become (20 + 15) / 16 = 2 units, or 32 bytes. extensionSize
    // keeps the requested 20, and a size of 0 allocates nothing.
    const size_t units = (extensionSize + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    if (units) {
        d->extensionStorage.reset(new std::max_align_t[units]);
        std::memset(d->extensionStorage.get(), 0, units * sizeof(std::max_align_t));
        d->extension = d->extensionStorage.get();
    }
    d->extensionSize = extensionSize;
    impl->deviceNames[key] = d.get();
    *out = d.get();
    // The map and the caller hold plain pointers to the device. They stay valid because the move
    // transfers ownership without moving the object, and deleteDevice() leaves it in this list.
    impl->allDevices.push_back(std::move(d));
    return STATUS_SUCCESS;
}

// Takes the device out of the namespace so that it can no longer be opened by name. Handles that
// are already open keep a usable pointer.
void deleteDevice(Device *device)
{
    if (!device)
        return;
    Instance::Impl *impl = device->driver->instance->impl();
    // No DPC of the device may still run once it is gone.
    {
        // The calling thread may belong to no instance, so the device's own is set for the flush.
        // The flush comes before nsMutex is taken, so a DPC that needs the namespace lock is not
        // blocked by this thread.
        ContextScope ctx(impl);
        flushQueuedDpcs();
    }
    std::lock_guard<std::mutex> lock(impl->nsMutex);
    auto *d = static_cast<DeviceImpl *>(device);
    // Tested before the name is erased: after a first delete, a new device may have taken the same
    // name, and a second delete must not remove that one.
    if (d->deleted)
        return;
    const std::string key = lower(d->name);
    impl->deviceNames.erase(key);
    // Link targets are stored in lower case, so they compare directly with the key. Only links
    // that point straight at this device go; a link to such a link stays and then resolves to
    // nothing.
    std::erase_if(impl->links, [&](const auto &kv) { return kv.second == key; });
    d->deleted = true;
    // The object itself stays until the instance ends: handles may still name it.
}

// The target is not looked up here, so a link may be made before its device exists. Only other
// links count as a collision; if a device has the same name, resolve() finds the device first.
Status createSymbolicLink(const std::string &link, const std::string &target)
{
    Instance::Impl *impl = needInstance("createSymbolicLink");
    if (!impl)
        return STATUS_UNSUCCESSFUL;
    if (link.empty() || link[0] != '\\')
        return STATUS_OBJECT_NAME_INVALID;
    std::lock_guard<std::mutex> lock(impl->nsMutex);
    const std::string key = lower(link);
    if (impl->links.count(key))
        return STATUS_OBJECT_NAME_COLLISION;
    impl->links[key] = lower(target);
    return STATUS_SUCCESS;
}

Status deleteSymbolicLink(const std::string &link)
{
    Instance::Impl *impl = needInstance("deleteSymbolicLink");
    if (!impl)
        return STATUS_UNSUCCESSFUL;
    std::lock_guard<std::mutex> lock(impl->nsMutex);
    return impl->links.erase(lower(link)) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

// Turns a name into a device by following links. For example "COM1" becomes "\dosdevices\com1",
// and if that links to "\device\serial0" the second pass finds the device. Returns null for an
// empty, unknown or deleted name.
DeviceImpl *Instance::Impl::resolve(const std::string &name)
{
    std::lock_guard<std::mutex> lock(nsMutex);
    std::string key = lower(name);
    if (key.empty())
        return nullptr;
    if (key[0] != '\\')
        key = kDosDevices + key;
    // The limit ends link cycles. Eight lookups allow the name itself plus seven links; a longer
    // chain counts as not found.
    for (int hops = 0; hops < 8; ++hops) {
        auto d = deviceNames.find(key);
        if (d != deviceNames.end())
            return d->second->deleted ? nullptr : d->second;
        auto l = links.find(key);
        if (l == links.end())
            return nullptr;
        key = l->second;
    }
    return nullptr;
}

// ---- requests -------------------------------------------------------------------

void markPending(Request *rq)
{
    rq->pendingReturned = true;
}

// fetch_sub returns the count before the decrement, so 1 means this was the last reference. The
// request's hold on its handle is given back at that moment, which can free the handle too.
void releaseRequestRef(RequestImpl *rq)
{
    if (rq->refs.fetch_sub(1) == 1) {
        if (rq->handle)
            releaseHandleRef(rq->handle);
        // Requests are allocated as AsyncOp in newRequest(), so they are deleted as that type.
        delete static_cast<AsyncOp *>(rq);
    }
}

void releaseHandleRef(FileHandle *h)
{
    if (h->refs.fetch_sub(1) == 1)
        delete h;
}

namespace {

void sendClose(FileHandle *h);

// The handle's bookkeeping when one of its requests completes.
void requestFinished(RequestImpl *rq)
{
    FileHandle *h = rq->handle;
    // Create, cleanup and close requests are not counted, so they never hold up the close or
    // trigger it.
    if (!h || !rq->counted)
        return;
    bool closeNow = false;
    {
        std::lock_guard<std::mutex> lock(h->mutex);
        h->inFlight.erase(rq);
        --h->outstanding;
        // closeHandle() makes the same test under the same mutex, and closeSent lets just one of
        // the two send the close. With two reads outstanding at close time, the second completion
        // brings the count to 0 and sends it from here.
        if (h->closing && h->outstanding == 0 && !h->closeSent) {
            h->closeSent = true;
            closeNow = true;
        }
    }
    if (closeNow) {
        // The close dispatch runs at passive level, never in the completing thread.
        h->refs.fetch_add(1);
        // The extra reference keeps the handle alive until the work item has run, as the request
        // and the user may drop theirs before then.
        h->impl->postWork([h] {
            sendClose(h);
            releaseHandleRef(h);
        });
    }
}

} // namespace

// Finishes a request in a fixed order: output copied, cancel routine cleared, handle bookkeeping
// done, waiters woken, reference dropped. A waiter that sees done can therefore rely on its output
// and on the handle's counts.
void completeRequest(Request *request)
{
    auto *rq = static_cast<RequestImpl *>(request);
    {
        std::lock_guard<std::mutex> lock(rq->doneMutex);
        if (rq->done) {
            reportFault("request completed twice");
            return;
        }
    }
    if (rq->major == MJ_DEVICE_CONTROL && rq->userOut && rq->systemBuffer) {
        // The driver's byte count is capped at the caller's buffer: 64 reported for a 16-byte
        // buffer copies 16. A failed request copies nothing.
        size_t n = rq->ioStatus.information;
        if (n > rq->userOutLength)
            n = rq->userOutLength;
        if (statusOk(rq->ioStatus.status) && n)
            std::memcpy(rq->userOut, rq->systemBuffer, n);
    }
    rq->cancelRoutine.store(nullptr);
    requestFinished(rq);
    {
        std::lock_guard<std::mutex> lock(rq->doneMutex);
        rq->done = true;
    }
    // A woken waiter may release its own reference at once. The in-flight reference, dropped only
    // afterwards, keeps the condition variable alive during this call.
    rq->doneCv.notify_all();
    releaseRequestRef(rq);   // the reference the request held while in flight
}

// The exchange is atomic and kCancel() takes the routine the same way, so just one side gets it. A
// null result when clearing means that no routine was set or that another thread has already taken
// it.
CancelFn setCancelRoutine(Request *rq, CancelFn fn)
{
    return rq->cancelRoutine.exchange(fn);
}

// One lock serves the whole instance. It is always taken before a device's queueMutex here, and
// new code must keep that order.
void acquireCancelSpinLock(Level *old)
{
    Instance::Impl *impl = needInstance("acquireCancelSpinLock");
    if (!impl)
        return;
    acquireSpinLock(&impl->cancelLock, old);
}

void releaseCancelSpinLock(Level old)
{
    Instance::Impl *impl = needInstance("releaseCancelSpinLock");
    if (!impl)
        return;
    releaseSpinLock(&impl->cancelLock, old);
}

// ---- device queue ---------------------------------------------------------------

namespace {

// Marks a start-I/O loop running on this thread for one device. startNextPacket() leaves the next
// request in deferred instead of calling start-I/O again.
struct StartIoFrame {
    DeviceImpl *device;
    Request *deferred;
};
thread_local std::vector<StartIoFrame *> t_frames;

// Start-I/O holds a reference of its own on the request: a cancel routine on
// another thread may complete it (and its owner release it) meanwhile.
void holdRequest(Request *rq)
{
    static_cast<RequestImpl *>(rq)->refs.fetch_add(1);
}

// Runs start-I/O for a request and then for each one deferred to it. If A is running with B and C
// queued, and each calls startNextPacket() from its start-I/O, the loop runs B and then C at the
// same stack depth. The caller must already have taken a reference with holdRequest(); each pass
// gives one back.
void runStartIo(DeviceImpl *d, Request *rq)
{
    StartIoFrame frame{d, nullptr};
    t_frames.push_back(&frame);
    while (rq) {
        d->driver->startIo(d, rq);
        releaseRequestRef(static_cast<RequestImpl *>(rq));
        rq = frame.deferred;
        frame.deferred = nullptr;
    }
    t_frames.pop_back();
}

} // namespace

// Starts the request at once if the device is idle, otherwise queues it for startNextPacket().
void startPacket(Device *device, Request *rq, CancelFn cancel)
{
    auto *d = static_cast<DeviceImpl *>(device);
    if (!d->driver->startIo) {
        reportFault("startPacket on a driver without start-I/O");
        return;
    }
    Level old;
    // Held from setting the cancel routine until the request is queued or current. kCancel() needs
    // the same lock, so it cannot run the routine in between and miss the request.
    acquireCancelSpinLock(&old);
    if (cancel)
        setCancelRoutine(rq, cancel);
    {
        std::lock_guard<std::mutex> lock(d->queueMutex);
        if (d->busy) {
            d->queue.push_back(rq);
            releaseCancelSpinLock(old);
            return;
        }
        d->busy = true;
        d->currentRequest = rq;
        // Taken before the cancel lock is released, because from then on a cancel routine may
        // complete the request and its owner may free it.
        holdRequest(rq);
    }
    releaseCancelSpinLock(old);
    Level was = raiseLevel(DISPATCH_LEVEL);
    runStartIo(d, rq);
    lowerLevel(was);
}

// Moves the device on to its next queued request, or marks it idle. busy stays true across a
// handover, so a startPacket() arriving meanwhile queues behind the others.
void startNextPacket(Device *device, bool)
{
    auto *d = static_cast<DeviceImpl *>(device);
    Request *next = nullptr;
    Level old;
    acquireCancelSpinLock(&old);
    {
        std::lock_guard<std::mutex> lock(d->queueMutex);
        if (!d->queue.empty()) {
            next = d->queue.front();
            d->queue.pop_front();
            d->currentRequest = next;
            holdRequest(next);
        } else {
            d->busy = false;
            d->currentRequest = nullptr;
        }
    }
    releaseCancelSpinLock(old);
    if (!next)
        return;
    // A frame for this device means the call came from inside its start-I/O on this thread, so the
    // request is left for that loop. All frames are searched, since start-I/O of one device may
    // have led to that of another.
    for (StartIoFrame *f : t_frames) {
        if (f->device == d) {
            f->deferred = next;
            return;
        }
    }
    Level was = raiseLevel(DISPATCH_LEVEL);
    runStartIo(d, next);
    lowerLevel(was);
}

// True means the request was still waiting and is now out of the queue. False means it was not
// there, for instance because start-I/O already has it, so a cancel routine can tell the two cases
// apart.
bool removeQueuedRequest(Device *device, Request *rq)
{
    auto *d = static_cast<DeviceImpl *>(device);
    std::lock_guard<std::mutex> lock(d->queueMutex);
    for (auto it = d->queue.begin(); it != d->queue.end(); ++it) {
        if (*it == rq) {
            d->queue.erase(it);
            return true;
        }
    }
    return false;
}

// ---- the client side --------------------------------------------------------------

namespace {

// Calls the driver's routine for the request's major code within the handle's instance. The caller
// must hold its own reference, because the request may complete before the routine returns and is
// still examined afterwards.
Status dispatch(FileHandle *h, RequestImpl *rq)
{
    DeviceImpl *d = h->device;
    DispatchFn fn = d->driver->dispatch[rq->major];
    ContextScope ctx(h->impl);
    if (currentLevel() != PASSIVE_LEVEL) {
        reportFault("a request issued above passive level");
    }
    // A driver without a routine for this code still gets a completed request, so waiters wake and
    // the in-flight reference is dropped as usual.
    if (!fn) {
        rq->ioStatus.status = STATUS_INVALID_DEVICE_REQUEST;
        rq->ioStatus.information = 0;
        completeRequest(rq);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    Status s = fn(d, rq);
    if (s != STATUS_PENDING) {
        std::lock_guard<std::mutex> lock(rq->doneMutex);
        if (!rq->done) {
            // A dispatch routine must complete what it does not pend.
            reportFault("dispatch returned without completing or pending");
        }
    }
    return s;
}

AsyncOp *newRequest(FileHandle *h, Major major)
{
    auto *rq = new AsyncOp;
    rq->major = major;
    rq->file = h;
    rq->caller = h->caller;
    rq->handle = h;
    h->refs.fetch_add(1);
    rq->refs.store(2);   // the caller's reference and the in-flight one
    return rq;
}

// Issues a request and returns what the dispatch routine returned.
Status issue(FileHandle *h, AsyncOp *rq, bool count)
{
    if (count) {
        // Counted before dispatch, because the driver may complete the request inside the dispatch
        // call and requestFinished() then takes it off again.
        std::lock_guard<std::mutex> lock(h->mutex);
        ++h->outstanding;
        h->inFlight.insert(rq);
        rq->counted = true;
    }
    return dispatch(h, rq);
}

// A negative timeout waits without limit and 0 only polls. After a timeout the request is still in
// flight and can be waited for again.
Status waitDone(RequestImpl *rq, int64_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(rq->doneMutex);
    if (timeoutMs < 0) {
        rq->doneCv.wait(lock, [&] { return rq->done; });
    } else if (!rq->doneCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return rq->done; })) {
        return STATUS_TIMEOUT;
    }
    return rq->ioStatus.status;
}

// Sends a create, cleanup or close and waits for its end. It goes uncounted, so a cleanup does not
// delay the close that follows.
Status simpleRequest(FileHandle *h, Major major)
{
    AsyncOp *rq = newRequest(h, major);
    Status s = issue(h, rq, false);
    if (s == STATUS_PENDING)
        s = waitDone(rq, -1);
    else
        s = rq->ioStatus.status;
    releaseRequestRef(rq);
    return s;
}

// The open count drops only after the driver has handled the close, so an exclusive device stays
// refused until then. The caller must hold a reference, as the instance's may be given back here;
// the erase result ensures that happens once.
void sendClose(FileHandle *h)
{
    simpleRequest(h, MJ_CLOSE);
    h->device->openHandles.fetch_sub(1);
    std::lock_guard<std::mutex> lock(h->impl->handlesMutex);
    if (h->impl->handles.erase(h))
        releaseHandleRef(h);   // the instance's reference
}

bool validHandle(FileHandle *h)
{
    return h && !h->dead.load() && h->impl && h->device;
}

// The driver works on the caller's buffer directly, so it must stay valid until the request is
// done. A zero length attaches no buffer.
AsyncOp *makeTransfer(FileHandle *h, Major major, uint64_t offset, void *buffer, uint32_t length)
{
    AsyncOp *rq = newRequest(h, major);
    rq->length = length;
    rq->byteOffset = static_cast<int64_t>(offset);
    if (length) {
        rq->mdl.address = buffer;
        rq->mdl.length = length;
        rq->lockedBuffer = &rq->mdl;
    }
    return rq;
}

AsyncOp *makeControl(FileHandle *h, uint32_t code, const void *in, uint32_t inLength, void *out, uint32_t outLength)
{
    AsyncOp *rq = newRequest(h, MJ_DEVICE_CONTROL);
    rq->controlCode = code;
    rq->inputLength = inLength;
    rq->outputLength = outLength;
    // Input and output share one buffer of the larger size. With 8 bytes in and 32 out it has 32
    // bytes: the input, then 24 zeros. The driver overwrites it and completeRequest() copies the
    // result out.
    const size_t n = inLength > outLength ? inLength : outLength;
    if (n) {
        rq->systemStorage.assign(n, 0);
        if (in && inLength)
            std::memcpy(rq->systemStorage.data(), in, inLength);
        rq->systemBuffer = rq->systemStorage.data();
    }
    rq->userOut = out;
    rq->userOutLength = out ? outLength : 0;
    return rq;
}

Status runSync(FileHandle *h, AsyncOp *rq, uint32_t *done)
{
    Status s = issue(h, rq, true);
    if (s == STATUS_PENDING)
        s = waitDone(rq, -1);
    else
        s = rq->ioStatus.status;
    // The count is passed on even when the request failed, and must be read before the reference
    // is released.
    if (done)
        *done = static_cast<uint32_t>(rq->ioStatus.information);
    releaseRequestRef(rq);
    return s;
}

Status runAsync(FileHandle *h, AsyncOp *rq, AsyncRequest *op)
{
    *op = rq;
    Status s = issue(h, rq, true);
    if (s == STATUS_PENDING) {
        std::lock_guard<std::mutex> lock(rq->doneMutex);
        // The driver may have completed the request on another thread since dispatch returned, in
        // which case the final status is given. Whatever the status, op is set and the caller must
        // release it with kRelease().
        return rq->done ? rq->ioStatus.status : STATUS_PENDING;
    }
    return rq->ioStatus.status;
}

} // namespace

Status kOpen(const char *name, Handle *out, Instance *instance, CallerSpace *caller)
{
    if (!out)
        return STATUS_INVALID_PARAMETER;
    *out = nullptr;
    if (!name || !*name)
        return STATUS_OBJECT_NAME_INVALID;
    Instance *inst = instance ? instance : &Instance::defaultInstance();
    Instance::Impl *impl = inst->impl();
    if (impl->shutDown.load())
        return STATUS_DELETE_PENDING;
    // Drivers create the devices and links, so they are started before the name is looked up.
    inst->startDrivers();
    DeviceImpl *d = impl->resolve(name);
    if (!d)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    if (d->exclusive && d->openHandles.load() > 0)
        return STATUS_ACCESS_DENIED;
    auto *h = new FileHandle;
    h->impl = impl;
    h->caller = caller;
    h->device = d;
    // Counted before the create request goes out and taken back if the driver refuses it. The
    // handle joins the instance's set only on success.
    d->openHandles.fetch_add(1);
    Status s = simpleRequest(h, MJ_CREATE);
    if (!statusOk(s)) {
        d->openHandles.fetch_sub(1);
        releaseHandleRef(h);
        return s;
    }
    {
        std::lock_guard<std::mutex> lock(impl->handlesMutex);
        impl->handles.insert(h);
    }
    h->refs.fetch_add(1);   // the user's reference, given back by kClose
    *out = h;
    return STATUS_SUCCESS;
}

Status kClose(Handle h)
{
    if (!h)
        return STATUS_INVALID_HANDLE;
    bool wasClosing = false;
    {
        // The flag is tested and set under the lock, so of two concurrent closes only one goes on
        // to give back the user's reference.
        std::lock_guard<std::mutex> lock(h->mutex);
        if (h->userClosed)
            return STATUS_INVALID_HANDLE;
        h->userClosed = true;
        wasClosing = h->closing;
    }
    // A handle the instance already closed on its way down only goes away.
    if (!wasClosing && !h->dead.load())
        closeHandle(h);
    releaseHandleRef(h);
    return STATUS_SUCCESS;
}

void closeHandle(FileHandle *h)
{
    {
        std::lock_guard<std::mutex> lock(h->mutex);
        if (h->closing)
            return;
        h->closing = true;
    }
    // Cleanup goes out while reads, writes or controls may still be pending. If some remain
    // afterwards, the last of them to complete sends the close instead.
    simpleRequest(h, MJ_CLEANUP);
    bool closeNow = false;
    {
        std::lock_guard<std::mutex> lock(h->mutex);
        if (h->outstanding == 0 && !h->closeSent) {
            h->closeSent = true;
            closeNow = true;
        }
    }
    if (closeNow) {
        h->refs.fetch_add(1);
        sendClose(h);
        releaseHandleRef(h);
    }
}

// Waits for the transfer to finish. done is zeroed before the checks, so a rejected call reports 0
// bytes; a null buffer is accepted when the length is 0.
Status kRead(Handle h, uint64_t offset, void *buffer, uint32_t length, uint32_t *done)
{
    if (done)
        *done = 0;
    if (!validHandle(h))
        return STATUS_INVALID_HANDLE;
    if (!buffer && length)
        return STATUS_INVALID_PARAMETER;
    return runSync(h, makeTransfer(h, MJ_READ, offset, buffer, length), done);
}

Status kWrite(Handle h, uint64_t offset, const void *buffer, uint32_t length, uint32_t *done)
{
    if (done)
        *done = 0;
    if (!validHandle(h))
        return STATUS_INVALID_HANDLE;
    if (!buffer && length)
        return STATUS_INVALID_PARAMETER;
    return runSync(h, makeTransfer(h, MJ_WRITE, offset, const_cast<void *>(buffer), length), done);
}

Status kIoControl(Handle h, uint32_t code, const void *in, uint32_t inLength, void *out, uint32_t outLength,
                  uint32_t *returned)
{
    if (returned)
        *returned = 0;
    if (!validHandle(h))
        return STATUS_INVALID_HANDLE;
    if ((!in && inLength) || (!out && outLength))
        return STATUS_INVALID_PARAMETER;
    return runSync(h, makeControl(h, code, in, inLength, out, outLength), returned);
}

// op stays null when an argument is rejected, and then there is nothing to release. Once the
// request is issued, op is set even if it fails.
Status kReadAsync(Handle h, uint64_t offset, void *buffer, uint32_t length, AsyncRequest *op)
{
    if (!op)
        return STATUS_INVALID_PARAMETER;
    *op = nullptr;
    if (!validHandle(h))
        return STATUS_INVALID_HANDLE;
    if (!buffer && length)
        return STATUS_INVALID_PARAMETER;
    return runAsync(h, makeTransfer(h, MJ_READ, offset, buffer, length), op);
}

Status kWriteAsync(Handle h, uint64_t offset, const void *buffer, uint32_t length, AsyncRequest *op)
{
    if (!op)
        return STATUS_INVALID_PARAMETER;
    *op = nullptr;
    if (!validHandle(h))
        return STATUS_INVALID_HANDLE;
    if (!buffer && length)
        return STATUS_INVALID_PARAMETER;
    return runAsync(h, makeTransfer(h, MJ_WRITE, offset, const_cast<void *>(buffer), length), op);
}

Status kIoControlAsync(Handle h, uint32_t code, const void *in, uint32_t inLength, void *out, uint32_t outLength,
                       AsyncRequest *op)
{
    if (!op)
        return STATUS_INVALID_PARAMETER;
    *op = nullptr;
    if (!validHandle(h))
        return STATUS_INVALID_HANDLE;
    if ((!in && inLength) || (!out && outLength))
        return STATUS_INVALID_PARAMETER;
    return runAsync(h, makeControl(h, code, in, inLength, out, outLength), op);
}

Status kWait(AsyncRequest op, int64_t timeoutMs, uint32_t *information)
{
    if (!op)
        return STATUS_INVALID_HANDLE;
    Status s = waitDone(op, timeoutMs);
    // On a timeout the caller's value is left untouched, since the count is not final yet.
    if (s != STATUS_TIMEOUT && information)
        *information = static_cast<uint32_t>(op->ioStatus.information);
    return s;
}

bool kDone(AsyncRequest op)
{
    if (!op)
        return false;
    std::lock_guard<std::mutex> lock(op->doneMutex);
    return op->done;
}

// True means a cancel routine was run, not that the request has finished; use kWait() for that.
// False means it was already done or had no routine to run, though the cancel flag may have been
// set.
bool kCancel(AsyncRequest op)
{
    if (!op || kDone(op))
        return false;
    FileHandle *h = op->handle;
    // The cancel lock is found through the thread's instance, and a client thread may have none.
    ContextScope ctx(h->impl);
    Level old;
    acquireCancelSpinLock(&old);
    op->cancel.store(true);
    CancelFn fn = op->cancelRoutine.exchange(nullptr);
    if (!fn) {
        releaseCancelSpinLock(old);
        return false;
    }
    // The routine releases the lock itself, so it needs the level that was in force before the
    // lock was taken.
    op->cancelLevel = old;
    fn(h->device, op);   // releases the cancel spin lock
    return true;
}

void kRelease(AsyncRequest op)
{
    if (!op)
        return;
    // An unfinished request may still use the caller's buffers, so it is cancelled and then waited
    // for without limit. If it cannot be cancelled, this blocks until the driver completes it.
    if (!kDone(op)) {
        kCancel(op);
        waitDone(op, -1);
    }
    releaseRequestRef(op);
}

} // namespace kern
