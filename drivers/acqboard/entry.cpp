// fenrow2k: driver entry and unload, the 32 devices and their links, the
// open (one per device) with the board start-up, and the close.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "fenrow2k.h"

namespace fenrow2k {

namespace {

DriverState *stateOf(Device *device)
{
    return static_cast<DriverState *>(device->driver->extension);
}

DeviceExtension *extOf(Device *device)
{
    return static_cast<DeviceExtension *>(device->extension);
}

void complete(Request *rq, Status status, uintptr_t information)
{
    rq->ioStatus = {status, information};
    // Completion comes last because the request may belong to its caller again from then on; the
    // entry points therefore return their own copy of the status.
    completeRequest(rq);
}

// The open's memory: the context, zeroed, and its four DMA areas.
void freeContext(OpenContext *c)
{
    if (!c)
        return;
    // Goes first, while the context is still whole: it reads the area pointers and both channels'
    // mayRun from it.
    releaseDmaAreas(c->board.driver, c);
    for (KMutex *m : {c->inputBufferMutex, c->outputBufferMutex, c->inputMutex, c->outputMutex, c->countersMutex,
                      c->calibrationMutex})
        if (m)
            destroyMutex(m);
    freeBoardRecordMutexes(&c->board);
    // The context was built by placement new in pool memory, so its destructor is called by hand
    // before the memory goes back.
    c->~OpenContext();
    freeMemory(c, sizeof(OpenContext), kNonPaged);
}

OpenContext *allocContext()
{
    void *p = allocMemory(sizeof(OpenContext), kPoolTag, kNonPaged);
    if (!p)
        return nullptr;
    auto *c = new (p) OpenContext;
    c->inputRing = static_cast<uint8_t *>(allocMemory(kRingBytes, kPoolTag, kNonPaged));
    c->inputDescriptors = static_cast<uint8_t *>(allocMemory(kDescriptorBytes, kPoolTag, kNonPaged));
    c->outputRing = static_cast<uint8_t *>(allocMemory(kRingBytes, kPoolTag, kNonPaged));
    c->outputDescriptors = static_cast<uint8_t *>(allocMemory(kDescriptorBytes, kPoolTag, kNonPaged));
    // One missing area gives up the whole context. The mutex pointers and board.driver are still
    // null here, so freeContext skips the mutexes and releaseDmaAreas cannot take its keep path.
    if (!c->inputRing || !c->inputDescriptors || !c->outputRing || !c->outputDescriptors) {
        freeContext(c);
        return nullptr;
    }
    for (KMutex **m : {&c->inputBufferMutex, &c->outputBufferMutex, &c->inputMutex, &c->outputMutex,
                       &c->countersMutex, &c->calibrationMutex})
        *m = initMutex();
    return c;
}

} // namespace

// A node of the list headed by DriverState::keptDmaAreas and guarded by keptLock. It holds the
// addresses as allocated, not the aligned ones of the channel records, because only the former can
// be freed.
struct KeptDmaAreas {
    uint8_t *areas[4];
    KeptDmaAreas *next;
};

void releaseDmaAreas(DriverState *d, OpenContext *c)
{
    uint8_t *areas[4] = {c->inputRing, c->inputDescriptors, c->outputRing, c->outputDescriptors};
    c->inputRing = c->inputDescriptors = c->outputRing = c->outputDescriptors = nullptr;
    // One running channel is enough to keep all four areas, those of the idle channel included.
    if (d && (c->board.input.mayRun || c->board.output.mayRun)) {
        if (auto *k = static_cast<KeptDmaAreas *>(allocMemory(sizeof(KeptDmaAreas), kPoolTag, kNonPaged))) {
            traceWrite(d, 0, "entryClose: Info...a DMA channel may still run, its areas are kept until unload\n");
            std::memcpy(k->areas, areas, sizeof areas);
            acquire(d->keptLock);
            k->next = d->keptDmaAreas;
            d->keptDmaAreas = k;
            release(d->keptLock);
            return;
        }
    }
    for (uint8_t *a : areas)
        freeMemory(a, 0, kNonPaged);
}

// Takes each record off the head before freeing it, so the list is empty on return and a second
// call finds nothing to do.
void freeKeptDmaAreas(DriverState *d)
{
    acquire(d->keptLock);
    while (KeptDmaAreas *k = d->keptDmaAreas) {
        d->keptDmaAreas = k->next;
        for (uint8_t *a : k->areas)
            freeMemory(a, 0, kNonPaged);
        freeMemory(k, sizeof *k, kNonPaged);
    }
    release(d->keptLock);
}

// Leaves is32Bit alone, which is why entryInitDevice sets that field itself.
void dmaSetup(DmaChannel *c, void *ring, uint32_t ringSamples, void *descriptors, uint32_t count, uint32_t direction)
{
    auto align = [](void *p) {
        auto *b = static_cast<uint8_t *>(p);
        // Steps on by at most 15 bytes: a physical address ending in 5 moves up 11 to the next
        // multiple of 16. The 16 spare bytes in kRingBytes (524288 * 2 + 16 = 1048592) and
        // kDescriptorBytes (260 * 16 + 16 = 4176) leave room for this.
        while (physicalAddress32(b) % 16)
            ++b;
        return b;
    };
    c->active = 0;
    c->direction = direction;
    c->ring = reinterpret_cast<uint16_t *>(align(ring));
    c->ringSamples = ringSamples;
    c->descriptors = align(descriptors);
    c->descriptorCount = count;
    c->endIndex = 0;
    c->endBytes = 0;
    c->mayRun = 0;
}

// False only when CommAttach fails. A failed register test still gives true, so the open succeeds
// with registerTestPassed and both ready flags at 0.
bool entryInitDevice(DriverState *d, OpenContext *c)
{
    c->attachTraceFlags = 3;
    traceAttach(d, c->attachTraceFlags, true);
    dmaSetup(&c->board.input, c->inputRing, kRingSamples, c->inputDescriptors, kDescriptors, 1);
    dmaSetup(&c->board.output, c->outputRing, kRingSamples, c->outputDescriptors, kDescriptors, 0);
    c->board.input.is32Bit = c->board.output.is32Bit = 0;
    if (!CommAttach(&c->board)) {
        traceWrite(d, TRACE_ATTACH, "entryInitDevice: failed\n");
        return false;
    }
    traceWrite(d, TRACE_ATTACH, "CommAttach passed\r\n");
    if (InitializeAndTestComm(&c->board)) {
        c->registerTestPassed = 1;
        // Must come before deviceCapabilities, which takes the board's type and subtype as its
        // inputs; the DMA width and the table flag are then copied from the capabilities.
        setDeviceType(&c->board);
        deviceCapabilities(&c->caps, c->board.deviceType, c->board.deviceSubtype);
        c->board.input.is32Bit = c->board.output.is32Bit = c->caps.dma32Bit;
        c->calTableInUse = c->caps.calTableInUse;
        EepromGetChanType(&c->board, 1, &c->expansionType, &c->expansionSubtype);
        // A side that fails to start does not fail the open. Its ready flag stays 0, and
        // entryUninitDevice then skips that side.
        c->analogOutputReady = initializeDac(c);
        traceWrite(d, TRACE_ATTACH, "initializeDac %s\n", c->analogOutputReady ? "passed" : "failed");
        c->analogInputReady = adcCreateAdcEventTask(c);
        traceWrite(d, TRACE_ATTACH, "initializeAdc %s\n", c->analogInputReady ? "passed" : "failed");
        resetCounterTables(c);
    }
    traceAttach(d, c->attachTraceFlags, false);
    return true;
}

void entryUninitDevice(DriverState *d, OpenContext *c)
{
    traceWrite(d, 0, "entryUninitDevice -- Start\r\n");
    if (c->analogOutputReady) {
        uninitializeDac(c);
        c->analogOutputReady = 0;
    }
    if (c->analogInputReady) {
        uninitializeAdc(c);
        c->analogInputReady = 0;
    }
    // Detached last, so that both sides are ended while the board is still attached.
    CommDetach(&c->board);
    if (!(d->traceMask.load() & TRACE_TO_DEBUGGER))
        traceFlush(d);
}

// Holds the device's lock through the whole board start-up, so a second open waits and then sees
// the first one's outcome. Each path releases the lock before it completes the request.
Status entryCreate(Device *device, Request *rq)
{
    DriverState *d = stateOf(device);
    DeviceExtension *e = extOf(device);
    // One open at a time, made atomic: the context is published only once
    // the open has succeeded.
    acquire(e->lock);
    if (e->context) {
        release(e->lock);
        complete(rq, STATUS_DEVICE_ALREADY_ATTACHED, 0);
        return STATUS_DEVICE_ALREADY_ATTACHED;
    }
    OpenContext *c = allocContext();
    if (!c) {
        release(e->lock);
        complete(rq, STATUS_INSUFFICIENT_RESOURCES, 0);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Device 3, for example, gets the key path tiro\fenrw2K3. The board record's copy has the same
    // 80 bytes, so the whole array can be copied.
    std::snprintf(c->keyPath, sizeof c->keyPath, "tiro\\%s%u", "fenrw2K", e->deviceNumber);
    std::memcpy(c->board.keyPath, c->keyPath, sizeof c->keyPath);
    c->board.driver = d;
    uint32_t protocol = 0, flags = 0;
    readRegistryValue(c->keyPath, "Protocol", REG_DWORD, &protocol, sizeof protocol);
    // Read as the open always did; the attach sets the flags to 3 before use.
    readRegistryValue(c->keyPath, "Flags", REG_DWORD, &flags, sizeof flags);
    c->attachTraceFlags = flags;
    c->board.protocol = static_cast<int32_t>(protocol);
    if (!entryInitDevice(d, c)) {
        // No entryUninitDevice is needed here: entryInitDevice fails only before it has started
        // the output or input side.
        freeContext(c);
        release(e->lock);
        complete(rq, STATUS_DEVICE_OFF_LINE, 0);
        return STATUS_DEVICE_OFF_LINE;
    }
    e->context = c;
    release(e->lock);
    complete(rq, STATUS_SUCCESS, 0);
    return STATUS_SUCCESS;
}

// Succeeds even when no context is open. The device is ended before freeContext, which looks at
// mayRun to decide whether the DMA areas can go, and the pointer is cleared under the lock so that
// the next open finds the device free.
Status entryClose(Device *device, Request *rq)
{
    DeviceExtension *e = extOf(device);
    acquire(e->lock);
    if (OpenContext *c = e->context) {
        entryUninitDevice(stateOf(device), c);
        freeContext(c);
        e->context = nullptr;
    }
    release(e->lock);
    complete(rq, STATUS_SUCCESS, 0);
    return STATUS_SUCCESS;
}

namespace {

// The cast must name the very type DriverEntry stores, since DriverState holds the list as a plain
// void pointer.
std::vector<Device *> *devicesOf(DriverState *d)
{
    return static_cast<std::vector<Device *> *>(d->devices);
}

} // namespace

// Ends any open still in place, then the devices, then the driver state. That state must outlast
// the contexts, because freeContext may still add DMA areas to its kept list.
void entryUnload(Driver *driver)
{
    auto *d = static_cast<DriverState *>(driver->extension);
    if (!d)
        return;
    if (auto *devices = devicesOf(d)) {
        for (Device *device : *devices) {
            DeviceExtension *e = extOf(device);
            if (e->context) {
                entryUninitDevice(d, e->context);
                freeContext(e->context);
                e->context = nullptr;
            }
            if (e->linkCreated) {
                char link[64];
                // Rebuilt from the device number, so the format must stay the same as the one in
                // DriverEntry.
                std::snprintf(link, sizeof link, "\\DosDevices\\fenrw2K%u", e->deviceNumber);
                deleteSymbolicLink(link);
            }
            // The lock pointer lives in the device's extension, so the mutex is destroyed before
            // the device is deleted.
            destroyMutex(e->lock);
            deleteDevice(device);
        }
        delete devices;
    }
    destroyDriverState(d);
    driver->extension = nullptr;
}

} // namespace fenrow2k

using namespace fenrow2k;

extern "C" kern::Status DriverEntry(kern::Driver *driver, const char *)
{
    DriverState *d = createDriverState(driver);
    if (!d)
        return STATUS_INSUFFICIENT_RESOURCES;
    driver->extension = d;
    // With no board found the load fails here, before any device or link exists.
    if (loadTimeScan(d) == 0) {
        destroyDriverState(d);
        driver->extension = nullptr;
        return STATUS_DEVICE_DOES_NOT_EXIST;
    }
    auto *devices = new std::vector<Device *>;
    d->devices = devices;
    for (uint32_t n = 0; n < kDevices; ++n) {
        char name[64], link[64];
        std::snprintf(name, sizeof name, "\\Device\\fenrowdev2K%u", n);
        std::snprintf(link, sizeof link, "\\DosDevices\\fenrw2K%u", n);
        Device *device = nullptr;
        // A device that cannot be made is skipped and the loop goes on. If number 3 fails, 4 keeps
        // its own name but moves up in the list, so deviceNumber, not the list position,
        // identifies a device.
        if (!statusOk(createDevice(driver, sizeof(DeviceExtension), name, kDeviceType, false, &device)))
            continue;
        device->flags |= DO_DIRECT_IO;
        auto *e = new (device->extension) DeviceExtension;
        e->deviceNumber = n;
        if (!statusOk(createSymbolicLink(link, name))) {
            // The lock is not made and the device not listed yet, so deleting the device is all
            // there is to undo.
            deleteDevice(device);
            continue;
        }
        e->linkCreated = 1;
        e->lock = initMutex();
        devices->push_back(device);
    }
    if (devices->empty()) {
        delete devices;
        destroyDriverState(d);
        driver->extension = nullptr;
        return STATUS_NO_SUCH_DEVICE;
    }
    // The entry points are set only once at least one device is listed; the failure returns above
    // leave them untouched.
    driver->dispatch[MJ_CREATE] = entryCreate;
    driver->dispatch[MJ_CLOSE] = entryClose;
    driver->dispatch[MJ_DEVICE_CONTROL] = entryDeviceControl;
    driver->unload = entryUnload;
    return STATUS_SUCCESS;
}
