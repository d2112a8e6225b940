// vexa1: driver entry, registry scan, devices, interrupts, unload.
#include <cstdlib>
#include <cstring>
#include <new>

#include "vexa1.h"

namespace vexa1 {

// Brings the driver up from its registry keys and takes it down again. DriverEntry makes the
// driver state and a temporary interrupt table; the carrier and device scans fill that table,
// ConnectInterrupts turns its entries into live interrupts, and the dispatch routines are
// installed last. A bad subkey is logged and skipped, while a failed step runs DspUnload on
// whatever exists so far. The logged numbers tell the step and, within the scans, the subkey's
// index, as in 0x1200 + index.
void LogError(Driver *driver, uint32_t uniqueValue, Status status)
{
    ErrorLogEntry e;
    e.errorCode = status;
    e.uniqueValue = uniqueValue;
    e.finalStatus = status;
    writeErrorLogEntry(driver, e);
}

namespace {

// The decimal number after `prefix` in a subkey name; -1 when there is none.
long numberAfter(const char *name, const char *prefix)
{
    const size_t n = std::strlen(prefix);
    if (strncasecmp(name, prefix, n) != 0)
        return -1;
    // strtol would accept blanks or a sign, so the first character must be a digit, and nothing
    // may follow the number: clip2 gives 2, while clip, clip-1 and clip2x give -1.
    const char *digits = name + n;
    if (*digits < '0' || *digits > '9')
        return -1;
    char *end = nullptr;
    long v = std::strtol(digits, &end, 10);
    if (*end != '\0')
        return -1;
    return v;
}

// Missing values read as 0; a value of another type is a query failure.
bool queryDwords(const std::string &path, const char *const names[], uint32_t *values, int count)
{
    RegKey *key = nullptr;
    if (!statusOk(regOpenKey(path, &key)))
        return false;
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        // The loop goes on after a failure, so the key is closed in one place. A missing Interrupt
        // value reads as 0, which the carrier scan takes as no interrupt.
        values[i] = 0;
        Status s = regQueryDword(key, names[i], &values[i]);
        if (s == STATUS_OBJECT_NAME_NOT_FOUND)
            values[i] = 0;
        else if (!statusOk(s))
            ok = false;
    }
    regCloseKey(key);
    return ok;
}

bool claimsFor(Driver *driver, const void *owner, const std::vector<Resource> &list)
{
    // The owner ties the claim to one carrier. ScanCarriers gives it back by reporting an empty
    // list under the same owner.
    return statusOk(reportResourceUsage(driver, owner, list));
}

bool ScanCarriers(Driver *driver, InterruptTable &table)
{
    DriverState *st = state(driver);
    RegKey *key = nullptr;
    if (!statusOk(regOpenKey(driver->registryPath + "\\clip", &key))) {
        // A missing carrier key is no failure: a PC Card board does not need one, so the device
        // scan still runs.
        LogError(driver, 0x1005, STATUS_UNSUCCESSFUL);
        return true;
    }
    Status last = STATUS_SUCCESS;
    char name[kSubkeyBuffer];
    for (uint32_t index = 0; index < 4; ++index) {
        last = regEnumSubkey(key, index, name, sizeof name);
        if (last == STATUS_NO_MORE_ENTRIES)
            break;
        if (last == STATUS_BUFFER_TOO_SMALL) {
            LogError(driver, 0x1100 + index, STATUS_UNSUCCESSFUL);
            continue;
        }
        if (!statusOk(last))
            break;
        // index counts subkeys, but the number in the name picks the record: clip3 fills
        // carriers[3] even if it comes first.
        const long n = numberAfter(name, "clip");
        if (n < 0 || n >= 4) {
            LogError(driver, 0x1200 + index, STATUS_UNSUCCESSFUL);
            continue;
        }
        static const char *const names[] = {"PortAddress", "Interrupt"};
        uint32_t v[2];
        if (!queryDwords(driver->registryPath + "\\clip\\" + name, names, v, 2)) {
            LogError(driver, 0x1300 + index, STATUS_UNSUCCESSFUL);
            continue;
        }
        const uint32_t portAddress = v[0], interrupt = v[1];
        // An interrupt beyond the sixteen-entry table is refused like a conflict.
        if (interrupt > 15) {
            LogError(driver, 0x1400 + index, STATUS_UNSUCCESSFUL);
            continue;
        }
        std::vector<Resource> list;
        // Eight ranges of 16 ports lie 1024 apart: from 0x300 they start at 0x300, 0x700 and so on
        // up to 0x1F00. The 64-bit sum cannot wrap.
        for (uint32_t k = 0; k < 8; ++k)
            list.push_back({ResourceType::Port, uint64_t(portAddress) + k * 1024, 16});
        if (interrupt)
            list.push_back({ResourceType::Interrupt, interrupt, 1});
        CarrierRecord *carrier = &st->carriers[n];
        if (!claimsFor(driver, carrier, list)) {
            LogError(driver, 0x1400 + index, STATUS_UNSUCCESSFUL);
            continue;
        }
        uint32_t space = 1;
        uint64_t port = 0;
        if (!translateBusAddress(BusType::Isa, 0, portAddress & 0x3FF, &space, &port)) {
            reportResourceUsage(driver, carrier, {});
            LogError(driver, 0x1400 + index, STATUS_UNSUCCESSFUL);
            continue;
        }
        if (interrupt) {
            // ConnectInterrupts uses this entry later. The context must be the carrier record,
            // since DspCarrierIsr casts it back to one and reads its port.
            InterruptEntry &e = table[interrupt];
            e.vector = getInterruptVector(BusType::Isa, 0, interrupt, &e.irql, &e.affinity);
            e.context = carrier;
            e.routine = DspCarrierIsr;
            e.carrier = 1;
        }
        carrier->port = static_cast<uint32_t>(port);
        carrier->irq = static_cast<uint8_t>(interrupt);
        writePort8(carrier->port + 12, 0xFF);   // acknowledge every slot
    }
    regCloseKey(key);
    // Running out of subkeys is the normal end. When this returns false, DriverEntry fails with
    // step 2.
    return statusOk(last) || last == STATUS_NO_MORE_ENTRIES;
}

void DeleteDspDevice(Driver *driver, Device *device)
{
    DriverState *st = state(driver);
    DspDeviceExtension *e = ext(device);
    // The link goes first, since its name lives in the extension destroyed next. That destructor
    // is called by hand because CreateDspDevice built the extension with placement new.
    if (e->linkCreated)
        deleteSymbolicLink(e->linkName);
    e->~DspDeviceExtension();
    std::erase(st->devices, device);
    // No slot may keep the pointer, because DspCarrierIsr follows the ones that are not null.
    for (auto &c : st->carriers)
        for (auto &s : c.slots)
            if (s == device)
                s = nullptr;
    deleteDevice(device);
}

Device *CreateDspDevice(Driver *driver, const std::string &name)
{
    Device *device = nullptr;
    if (!statusOk(createDevice(driver, sizeof(DspDeviceExtension), "\\Device\\" + name + "a", DSP_DEVICE_TYPE,
                               false, &device))) {
        LogError(driver, 0x4001, STATUS_UNSUCCESSFUL);
        return nullptr;
    }
    auto *e = new (device->extension) DspDeviceExtension();
    // The device is listed at once, so DspUnload finds it if a later step fails.
    state(driver)->devices.push_back(device);
    // Sized from the device name: a long subkey name cannot overrun it.
    e->linkName = "\\DosDevices\\" + name + "a";
    if (!statusOk(createSymbolicLink(e->linkName, device->name))) {
        // linkCreated is still false here, so DeleteDspDevice does not try to remove a link that
        // was never made.
        LogError(driver, 0x4003, STATUS_UNSUCCESSFUL);
        DeleteDspDevice(driver, device);
        return nullptr;
    }
    e->linkCreated = true;
    // With direct I/O, reads and writes arrive with a locked buffer, which DspStartIo demands.
    device->flags |= DO_DIRECT_IO;
    return device;
}

int CreateDspDevices(Driver *driver, InterruptTable &table)
{
    DriverState *st = state(driver);
    RegKey *key = nullptr;
    if (!statusOk(regOpenKey(driver->registryPath + "\\dsp", &key))) {
        LogError(driver, 0x2004, STATUS_UNSUCCESSFUL);
        return 0;
    }
    int count = 0;
    char name[kSubkeyBuffer];
    for (uint32_t index = 0; index < 32; ++index) {
        Status s = regEnumSubkey(key, index, name, sizeof name);
        if (s == STATUS_NO_MORE_ENTRIES)
            break;
        if (s == STATUS_BUFFER_TOO_SMALL) {
            LogError(driver, 0x2100 + index, STATUS_UNSUCCESSFUL);
            continue;
        }
        if (!statusOk(s))
            break;
        const long n = numberAfter(name, "dsp");
        if (n < 0 || n >= 32) {
            LogError(driver, 0x2200 + index, STATUS_UNSUCCESSFUL);
            continue;
        }
        static const char *const names[] = {"Class", "Socket", "PortAddress", "Interrupt"};
        uint32_t v[4];
        if (!queryDwords(driver->registryPath + "\\dsp\\" + name, names, v, 4)) {
            LogError(driver, 0x2300 + index, STATUS_UNSUCCESSFUL);
            continue;
        }
        const uint32_t cls = v[0], socket = v[1];
        // The device exists before its class is checked, so a refused class must leave ok false to
        // have it deleted again below.
        Device *device = CreateDspDevice(driver, name);
        if (!device)
            continue;
        DspDeviceExtension *e = ext(device);
        bool ok = false;
        if (cls <= 3) {
            // Carrier modules are identified by the carrier path, which this
            // build does not serve yet; a socket beyond the eight slots never is.
            LogError(driver, 0x2400 + index, STATUS_UNSUCCESSFUL);
        } else if (cls == 4) {
            if (socket > 7) {
                LogError(driver, 0x2600 + index, STATUS_UNSUCCESSFUL);
            } else if (st->pcCardConfigured) {
                // One PC Card at most: the socket ports, register offset and attribute window are
                // held once for the whole driver.
                LogError(driver, 0x2500 + index, STATUS_UNSUCCESSFUL);
            } else if (!SetUpPcCard(driver, device, table, index)) {
                LogError(driver, 0x2600 + index, STATUS_UNSUCCESSFUL);
            } else {
                e->slotWord = static_cast<uint16_t>(socket);
                e->flags |= DSP_FLAG_PCCARD;
                st->pcCardConfigured = true;
                // Sockets 0 to 3 sit behind one index port and 4 to 7 behind the other. Socket 5
                // gives 0x3E2, data port 0x3E3 and offset 320, which socketRegister cuts to 64.
                st->socketIndexPort = socket < 4 ? 0x3E0 : 0x3E2;
                st->socketDataPort = st->socketIndexPort + 1;
                st->socketRegisterOffset = socket * 64;
                ok = true;
            }
        } else if (cls == 5) {
            // The FPGA board is set up by a later build; an interrupt beyond
            // the sixteen-entry table is refused as its claim conflict already.
            if (v[3] > 15)
                LogError(driver, 0x6002, STATUS_CONFLICTING_ADDRESSES);
            LogError(driver, 0x2700 + index, STATUS_UNSUCCESSFUL);
        } else {
            LogError(driver, 0x2800 + index, STATUS_UNSUCCESSFUL);
        }
        if (!ok) {
            DeleteDspDevice(driver, device);
            continue;
        }
        // This must come before ConnectInterrupts, after which an interrupt may queue the DPC at
        // any time.
        initializeDpc(&e->waitDpc, DspWaitDpc, device);
        ++count;
    }
    regCloseKey(key);
    return count;
}

bool ConnectInterrupts(Driver *driver, InterruptTable &table)
{
    DriverState *st = state(driver);
    initializeSpinLock(&st->interruptLock);
    Level sync = 0;
    // The routines share one spin lock, so they must all run at the highest level among them. At a
    // lower one, an interrupt could arrive on the processor that holds the lock and wait for it
    // forever.
    for (auto &e : table)
        if (e.vector && e.irql > sync)
            sync = e.irql;
    for (int i = 0; i < kInterrupts; ++i) {
        InterruptEntry &e = table[i];
        if (!e.vector)
            continue;
        if (!statusOk(connectInterrupt(&st->interrupts[i], e.routine, e.context, &st->interruptLock, e.vector, e.irql,
                                       sync, true, false, e.affinity))) {
            LogError(driver, 0x3001 + i, STATUS_UNSUCCESSFUL);
            // Interrupts connected so far stay in the driver state, where DspUnload finds and
            // disconnects them.
            return false;
        }
        // The context is a carrier record or a device, as e.carrier tells. interruptConnected is
        // what lets a wait request past DspDispatchControl.
        if (e.carrier) {
            for (Device *d : static_cast<CarrierRecord *>(e.context)->slots)
                if (d)
                    ext(d)->interruptConnected = 1;
        } else {
            ext(static_cast<Device *>(e.context))->interruptConnected = 1;
        }
    }
    return true;
}

} // namespace

void DspUnload(Driver *driver)
{
    DriverState *st = state(driver);
    if (!st)
        return;
    // Interrupts go first, because their routines use the devices and carriers released below.
    // Null entries are skipped, so this also works after a partial start.
    for (auto &i : st->interrupts) {
        if (i) {
            disconnectInterrupt(i);
            i = nullptr;
        }
    }
    if (st->attributeWindow) {
        unmapIoSpace(st->attributeWindow, 4096);
        st->attributeWindow = nullptr;
    }
    // DeleteDspDevice takes the device off the list, so the loop picks the last one until none is
    // left.
    while (!st->devices.empty()) {
        Device *d = st->devices.back();
        DspDeviceExtension *e = ext(d);
        if (e->kind == DSP_KIND_P3210 || e->kind == DSP_KIND_NOX32) {
            writePort16(e->port + 8, 0);
        } else if (e->kind == DSP_KIND_FPGA) {
            (void)readPort16(e->port);
            writePort16(e->port, 1);
            writePort16(e->port, 0x48);
            (void)readPort16(e->port);
            writePort16(e->port, 0);
        }
        DeleteDspDevice(driver, d);
    }
    reportResourceUsage(driver, nullptr, {});
    delete st;
    // A null extension makes a second call return at once.
    driver->extension = nullptr;
}

} // namespace vexa1

using namespace vexa1;

extern "C" kern::Status DriverEntry(kern::Driver *driver, const char *)
{
    driver->extension = new DriverState;
    state(driver)->driver = driver;

    auto *table = static_cast<InterruptTable *>(allocatePool(PoolType::NonPaged, sizeof(InterruptTable), kPoolTag));
    if (!table) {
        LogError(driver, 1, STATUS_INSUFFICIENT_RESOURCES);
        DspUnload(driver);
        return STATUS_UNSUCCESSFUL;
    }
    new (table) InterruptTable();
    // DspUnload is called directly here because a failed entry never gets as far as setting
    // driver->unload. The table lies outside the driver state and is freed separately.
    auto fail = [&](uint32_t step) {
        LogError(driver, step, STATUS_UNSUCCESSFUL);
        DspUnload(driver);
        freePool(table);
        return STATUS_UNSUCCESSFUL;
    };
    if (!ScanCarriers(driver, *table))
        return fail(2);
    // A driver without a single working device does not stay loaded.
    if (CreateDspDevices(driver, *table) == 0)
        return fail(3);
    if (!ConnectInterrupts(driver, *table))
        return fail(4);

    // The routines are installed last, so no request reaches them before setup is complete.
    driver->dispatch[MJ_CREATE] = DspDispatchControl;
    driver->dispatch[MJ_CLOSE] = DspDispatchControl;
    driver->dispatch[MJ_DEVICE_CONTROL] = DspDispatchControl;
    driver->dispatch[MJ_READ] = DspQueueTransfer;
    driver->dispatch[MJ_WRITE] = DspQueueTransfer;
    driver->dispatch[MJ_CLEANUP] = DspCleanup;
    driver->startIo = DspStartIo;
    driver->unload = DspUnload;
    freePool(table);
    return STATUS_SUCCESS;
}
