// fenrow2k: finding the boards on the PCI buses, identifying them, attaching
// them (windows mapped, FPGA programmed), their capabilities, and the
// load-time scan that publishes them in the registry.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

#include "fenrow2k.h"

namespace fenrow2k {

namespace {

// Turns PCI configuration space into attached board records. A walk over bus and slot numbers
// yields entries with a type and protocol; attaching takes such a location, or one from the
// registry, checks its vendor again, maps two memory windows and loads the FPGA. The mapped
// pointers and the attached flag live in the record's location, and detaching clears them. The
// load-time scan runs this path on a temporary record for each board it finds, publishes the
// result and detaches again. Capabilities depend on type and subtype alone and touch no hardware.
struct SubsystemType {
    uint16_t subsystem;
    uint32_t type;
};
const SubsystemType kFamily0409[] = {{0x0002, 17}, {0x0004, 18}, {0x3000, 19},
                                     {0xD004, 20}, {0x1004, 21}, {0x2000, 22}};
const SubsystemType kFamily045A[] = {{0x0002, 34}, {0x2000, 35}};
const SubsystemType kFamily0468[] = {{0x0002, 40}, {0x0004, 41}, {0x2000, 42}, {0x2800, 46}};

// Linear search by subsystem ID. No table holds type 0, so 0 can mean "no match", and pciIdentify
// rejects the board on it.
uint32_t typeOf(const SubsystemType *table, size_t n, uint16_t subsystem)
{
    for (size_t i = 0; i < n; ++i)
        if (table[i].subsystem == subsystem)
            return table[i].type;
    return 0;
}

// Laid out like PCI configuration dword 0, with the device ID in the high half and the vendor ID
// in the low half. daqPciAttach compares them with a register in the bridge window, not with
// configuration space.
constexpr uint32_t kId9056 = 0x905610B5;
constexpr uint32_t kId9080 = 0x908010B5;
const char *kPresent = "Tiro_Present_Devices";

} // namespace

// Returns 1 and fills the entry only when both vendor IDs match and the device and subsystem pair
// is in a table. On 0 the entry is left untouched, so the caller can offer the same one again.
uint32_t pciIdentify(uint32_t bus, uint32_t slot, PciBoardEntry *entry)
{
    uint32_t id = 0;
    const uint32_t n = readPciConfig(bus, slot, 0, &id, 4);
    if (n == 0 || n == 2)
        return 0;
    if ((id & 0xFFFF) != kVendorId)
        return 0;
    uint32_t sub = 0;
    // Offset 0x2C holds the subsystem vendor ID in its low half and the subsystem ID in its high
    // half. A short read counts as no board.
    if (readPciConfig(bus, slot, 0x2C, &sub, 4) != 4 || (sub & 0xFFFF) != kVendorId)
        return 0;
    const auto device = static_cast<uint16_t>(id >> 16), subsystem = static_cast<uint16_t>(sub >> 16);
    uint32_t type = 0, protocol = 400;
    switch (device) {
    case 0x0409:
        type = typeOf(kFamily0409, std::size(kFamily0409), subsystem);
        break;
    // Shares the 0x0409 table, so subsystem 0xD004 gives type 20 for both devices; only the
    // protocol differs, 500 instead of 400.
    case 0x0425:
        type = typeOf(kFamily0409, std::size(kFamily0409), subsystem);
        protocol = 500;
        break;
    case 0x045A:
        type = typeOf(kFamily045A, std::size(kFamily045A), subsystem);
        break;
    case 0x0468:
        type = typeOf(kFamily0468, std::size(kFamily0468), subsystem);
        break;
    default:
        // 0x0434 boards (protocol 200) are not counted and not served.
        return 0;
    }
    if (type == 0)
        return 0;
    *entry = {bus, slot, type, protocol};
    return 1;
}

// Results come out in bus order, then slot order, and the return value is the number of entries
// filled.
uint32_t pciScanBoards(PciBoardEntry *entries, uint32_t max)
{
    uint32_t found = 0;
    for (uint32_t bus = 0; bus < 32; ++bus)
        for (uint32_t slot = 0; slot < 32; ++slot) {
            // Tested before entries[found] is used, so a full array ends the scan without a write
            // past its end, and max 0 returns at once.
            if (found >= max)
                return found;
            if (pciIdentify(bus, slot, &entries[found]))
                ++found;
        }
    return found;
}

// Fills the counts by type and subtype first, then the settings that depend only on the board
// generation. A type without a case keeps the default counts but still gets the older-generation
// settings.
void deviceCapabilities(Capabilities *c, uint32_t type, uint32_t subtype)
{
    *c = Capabilities{};
    auto set = [&](uint32_t ai, uint32_t dio, uint32_t ctr, uint32_t ao, uint32_t wave) {
        c->analogInput = ai;
        c->digitalIO = dio;
        c->counters = ctr;
        c->analogOutputs = ao;
        c->waveformOutput = wave;
    };
    switch (type) {
    case 17: case 34: case 40: set(1, 1, 1, 2, 1); break;
    case 18: case 41: set(1, 1, 1, 4, 1); break;
    case 19: set(0, 1, 1, 0, 0); break;
    case 20: set(0, 0, 0, 4, 1); break;
    case 21: set(0, 1, 1, 4, 1); break;
    case 22: case 35: case 42: case 46: set(1, 1, 1, 0, 0); break;
    // Subtype 0 gives 2 analog outputs and subtype 1 gives 4, both with waveform output. Higher
    // subtypes give none of either, and subtype 3 also fixes the gain further down.
    case 44: set(1, 1, 1, subtype == 0 ? 2 : subtype == 1 ? 4 : 0, subtype <= 1); break;
    case 47: set(1, 1, 1, subtype == 0 ? 2 : (subtype == 1 || subtype == 4) ? 4 : 0,
                 subtype <= 1 || subtype == 4); break;
    case 48: case 49: set(1, 1, 0, subtype == 0 ? 2 : 0, subtype == 0); break;
    default: break;
    }
    // Selects one of two sets of values for nearly everything below. A new type left out of this
    // list gets the slower clocks and the older transfer settings.
    const bool newer = type == 40 || type == 41 || type == 42 || type == 44 || type == 46 || type == 47 ||
                       type == 48 || type == 49;
    c->newerBoard = newer;
    c->inputClockKHz = newer ? 48000 : 1000;
    c->outputClockKHz = newer ? 48000 : 100;
    // At 48000 kHz an input tick is about 20.8 ns, so 83 ns is close to four ticks; at 1000 kHz,
    // 5000 ns is five.
    c->shortestPeriodNs = newer ? 83 : 5000;
    c->pacerLowWordOnly = !newer;
    c->dma32Bit = newer;
    c->scanListWhole = newer;
    c->scanCountFromCounter = !newer;
    c->scanCountOffset = newer ? 256 : 0;
    c->scanCountResampleUs = newer ? 1000 : 0;
    c->outputScanCounter32 = newer;
    c->calTableInUse = !newer;
    c->counterInputsInScan = newer;
    c->bipolarOnly = newer;
    c->testPattern = newer || (type == 23 && subtype >= 2 && subtype <= 7) || type == 36 || type == 37;
    c->dmaLoopback = newer;
    c->gainFixedX1 = type == 46 || ((type == 44 || type == 47) && subtype == 3);
}

// Clearing the pointers and flags makes a second call do nothing and lets a later CommAttach
// create new mutexes.
void freeBoardRecordMutexes(BoardRecord *b)
{
    if (b->registerMutex)
        destroyMutex(b->registerMutex);
    if (b->auxMutex)
        destroyMutex(b->auxMutex);
    b->registerMutex = b->auxMutex = nullptr;
    b->registerMutexInitialised = b->auxMutexInitialised = 0;
}

// Needs bus and slot already set in the location. Returns 1 with both windows mapped and the FPGA
// loaded, or 0 with neither window left mapped by this call.
uint32_t daqPciAttach(BoardRecord *b)
{
    DriverState *d = b->driver;
    PciLocation &loc = b->location;
    bool described = false;
    // Stops at the first of bus types 0 to 15 that is described; if none is, the device is not
    // read at all.
    for (uint32_t type = 0; type < 16 && !described; ++type)
        described = pciBusDescribed(static_cast<BusType>(type));
    if (!described)
        return 0;
    uint8_t config[256] = {};
    // This snapshot also supplies the base addresses and the interrupt line byte used below, so
    // all 256 bytes must arrive.
    const uint32_t got = readPciConfig(loc.bus, loc.slot, 0, config, sizeof config);
    uint32_t id = 0, sub = 0;
    std::memcpy(&id, config, 4);
    std::memcpy(&sub, config + 0x2C, 4);
    // Nothing is written to a device that is not one of ours: a registry
    // location may name any slot.
    if (got != sizeof config || (id & 0xFFFF) != kVendorId || (sub & 0xFFFF) != kVendorId) {
        traceWrite(d, 0, "daqPciAttach: ERROR...no board of ours at bus=%u, slot=%u (id=0x%08x, subsystem=0x%08x)\n",
                   loc.bus, loc.slot, id, sub);
        loc.attached = 0;
        return 0;
    }
    // Clears the two low bits and writes the other six back as read. In a PCI power control
    // register those two bits select the power state, and 0 is full power.
    const uint8_t power = config[0x44] & ~0x3;
    writePciConfig(loc.bus, loc.slot, 0x44, &power, 1);
    uint16_t command = 0;
    std::memcpy(&command, config + 0x04, 2);
    // Bit 1 of the PCI command register enables memory decoding. Without it the device would not
    // answer reads through the windows mapped below, starting with the chip ID.
    command |= 0x2;
    writePciConfig(loc.bus, loc.slot, 0x04, &command, 2);
    uint32_t bar0 = 0, bar2 = 0;
    std::memcpy(&bar0, config + 0x10, 4);
    std::memcpy(&bar2, config + 0x18, 4);
    // The low four bits of a PCI memory base address are flags, not address: 0xFEB00008 maps at
    // 0xFEB00000. The board registers come from the base address at 0x18, the bridge from the one
    // at 0x10.
    loc.registers = static_cast<uint8_t *>(utilMapIoSpace(d, bar2 & ~0xFu, kRegisterWindowBytes));
    loc.bridge = static_cast<uint8_t *>(utilMapIoSpace(d, bar0 & ~0xFu, kBridgeWindowBytes));
    uint32_t loaded = 0;
    // If either mapping failed, loaded stays 0 and the cleanup at the end releases the one that
    // succeeded.
    if (loc.registers && loc.bridge) {
        const uint32_t chip = readRegister32(loc.bridge + 0x70);
        loc.bridge9080 = chip == kId9080;
        traceWrite(d, 0, "daqPciAttach: Info...PciChipId=0x%08x\n", chip);
        if (chip == kId9056 || chip == kId9080) {
            loaded = loadFpga(b, chip);
            traceWrite(d, 0, "daqPciAttach: Info...loadFpga %s\n", loaded ? "passed" : "FAILED");
            // Configuration byte 0x0D is the latency timer and 0x3C the interrupt line, which is
            // written back from the snapshot. Both writes happen whether or not the FPGA load
            // passed.
            const uint8_t latency = 0xFF;
            writePciConfig(loc.bus, loc.slot, 0x0D, &latency, 1);
            writePciConfig(loc.bus, loc.slot, 0x3C, &config[0x3C], 1);
        } else {
            traceWrite(d, 0, "daqPciAttach: ERROR...unrecognized PciChipId(0x%08x)\n", chip);
        }
    }
    if (loaded) {
        loc.attached = 1;
        return 1;
    }
    // Handles a half-finished attach because it tests each window for null. The mutexes stay with
    // the record.
    CommDetach(b);
    return 0;
}

// Finds the location if it is not known yet, then attaches. The mutexes are created before the
// first failure return, so a caller discarding the record must call freeBoardRecordMutexes even
// after a 0.
uint32_t CommAttach(BoardRecord *b)
{
    DriverState *d = b->driver;
    // The flags keep a repeated attach from replacing a mutex that already exists.
    if (!b->registerMutexInitialised) {
        b->registerMutex = initMutex();
        b->registerMutexInitialised = 1;
    }
    if (!b->auxMutexInitialised) {
        b->auxMutex = initMutex();
        b->auxMutexInitialised = 1;
    }
    if (!servedProtocol(b->protocol))
        return 0;
    PciLocation &loc = b->location;
    if (!loc.locationKnown) {
        uint32_t base = 0;
        readRegistryValue(b->keyPath, "BasePortAddress", REG_DWORD, &base, sizeof base);
        // The registry value packs the bus above the slot: 0x0002000A means bus 2, slot 10.
        // publish writes Location in the same layout.
        const uint32_t bus = base >> 16, slot = base & 0xFFFF;
        PciBoardEntry entries[kMaxBoards];
        const uint32_t found = pciScanBoards(entries, kMaxBoards);
        traceWrite(d, 0, "CommAttach: Info...nBoardsFound=%u\n", found);
        for (uint32_t i = 0; i < found && !loc.locationKnown; ++i) {
            traceWrite(d, 0, "CommAttach: Info...Testing Fenrow#%u for Bus=%u and Slot=%u\n", i, entries[i].bus,
                       entries[i].slot);
            if (entries[i].bus == bus && entries[i].slot == slot) {
                loc.bus = bus;
                loc.slot = slot;
                loc.deviceType = entries[i].deviceType;
                loc.protocol = entries[i].protocol;
                loc.locationKnown = 1;
                traceWrite(d, 0, "CommAttach: Info...Found Fenrow Bus=%u, Slot=%u, Protocol=%u, DevType=%u\n", bus,
                           slot, loc.protocol, loc.deviceType);
            }
        }
        // The scan did not confirm the location, so type and protocol come from the registry and
        // the record. locationKnown stays 0, which makes the next attach scan again; daqPciAttach
        // still checks the vendor IDs.
        if (!loc.locationKnown) {
            uint32_t type = 0;
            readRegistryValue(b->keyPath, "DeviceType", REG_DWORD, &type, sizeof type);
            loc.bus = bus;
            loc.slot = slot;
            loc.deviceType = type;
            loc.protocol = static_cast<uint32_t>(b->protocol);
            traceWrite(d, 0, "DaqDriverOpen: Info...bus=%d, slot=%u, deviceType=%u, protocol=%u\n",
                       static_cast<int>(bus), slot, type, loc.protocol);
        }
    }
    return daqPciAttach(b);
}

// Safe to repeat, since unmapped windows are null and are skipped. The sizes must equal those used
// for mapping in daqPciAttach.
void CommDetach(BoardRecord *b)
{
    PciLocation &loc = b->location;
    if (loc.registers)
        utilUnmapIoSpace(b->driver, const_cast<uint8_t *>(loc.registers), kRegisterWindowBytes);
    if (loc.bridge)
        utilUnmapIoSpace(b->driver, const_cast<uint8_t *>(loc.bridge), kBridgeWindowBytes);
    loc.registers = loc.bridge = nullptr;
    loc.attached = 0;
}

// Runs after a successful CommAttach and before publish, which writes the type and serial number
// set here. A serial of 0xFFFFFFFF means the board information could not be read.
void setDeviceType(BoardRecord *b)
{
    BoardInfo info;
    b->serialNumber = readBoardInfo(b, &info) ? info.serial : 0xFFFFFFFF;
    b->deviceType = b->location.deviceType;
    b->deviceSubtype = 0;
}

namespace {

// One PresentDeviceRecord; false (and no subkey left) when a value fails.
bool publish(uint32_t k, const BoardRecord &b)
{
    char path[64], alias[32];
    std::snprintf(path, sizeof path, "%s\\fenrw2K%u", kPresent, k);
    std::snprintf(alias, sizeof alias, "fenrowdev2K%u", k);
    RegKey *key = nullptr;
    if (!statusOk(regCreateKey(path, &key)))
        return false;
    const uint32_t location = b.location.bus << 16 | b.location.slot;
    const uint32_t protocol = static_cast<uint32_t>(b.protocol);
    // The chain stops at the first value that fails, and the partly written key is then closed and
    // deleted.
    const bool ok = statusOk(regSetValue(key, "AliasName", REG_SZ, alias, static_cast<uint32_t>(std::strlen(alias)))) &&
                    statusOk(regSetValue(key, "DeviceType", REG_DWORD, &b.deviceType, 4)) &&
                    statusOk(regSetValue(key, "Location", REG_DWORD, &location, 4)) &&
                    statusOk(regSetValue(key, "SerialNumber", REG_DWORD, &b.serialNumber, 4)) &&
                    statusOk(regSetValue(key, "Protocol", REG_DWORD, &protocol, 4));
    regCloseKey(key);
    if (!ok)
        regDeleteKey(path);
    return ok;
}

} // namespace

// Returns the number of boards published. The loop covers all kMaxBoards indexes, not just the
// boards found, so subkeys from an earlier, larger scan are removed too.
uint32_t loadTimeScan(DriverState *d)
{
    PciBoardEntry entries[kMaxBoards];
    const uint32_t found = pciScanBoards(entries, kMaxBoards);
    traceAttach(d, 11, true);
    RegKey *key = nullptr;
    // Opened only to make sure the parent key exists before subkeys are created under it.
    if (!statusOk(regCreateKey(kPresent, &key)))
        return 0;
    regCloseKey(key);
    uint32_t k = 0;
    for (uint32_t i = 0; i < kMaxBoards; ++i) {
        char path[64];
        std::snprintf(path, sizeof path, "%s\\fenrw2K%u", kPresent, i);
        regDeleteKey(path);
        if (i >= found)
            continue;
        auto *b = static_cast<BoardRecord *>(allocMemory(sizeof(BoardRecord), kPoolTag, kNonPaged));
        if (!b)
            continue;
        // allocMemory returns raw storage, so the record is constructed in place here and
        // destroyed explicitly before freeMemory.
        new (b) BoardRecord;
        b->driver = d;
        b->protocol = static_cast<int32_t>(entries[i].protocol);
        b->location.bus = entries[i].bus;
        b->location.slot = entries[i].slot;
        b->location.deviceType = entries[i].deviceType;
        b->location.protocol = entries[i].protocol;
        // With the location filled in from the scan, CommAttach skips its registry lookup, so
        // keyPath need not be set.
        b->location.locationKnown = 1;
        b->location.forceFpgaLoad = 1;
        if (CommAttach(b)) {
            setDeviceType(b);
            // k advances only on success, so published numbers have no gaps: if the second of
            // three boards fails, the others become 0 and 1. Since k never exceeds i, key k has
            // already been cleared, and later deletions cannot hit it.
            if (publish(k, *b))
                ++k;
            CommDetach(b);
        }
        // Outside the success branch because CommAttach creates the mutexes even when it fails. It
        // must come before the record is destroyed.
        freeBoardRecordMutexes(b);
        b->~BoardRecord();
        freeMemory(b, sizeof(BoardRecord), kNonPaged);
    }
    return k;
}

} // namespace fenrow2k
