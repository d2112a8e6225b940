// vexa1: identifying and setting up a PC card.
#include "vexa1.h"

namespace vexa1 {

namespace {

// A byte offset from the start of the mapped attribute window. It lies beyond offset 254, the last
// place where the tuple walk in SetUpPcCard looks for a tuple code.
constexpr uint32_t kConfigOption = 0x1E0;

uint8_t attr(void *window, uint32_t offset)
{
    return readRegister8(static_cast<uint8_t *>(window) + offset);
}

void setConfigOption(void *window, uint8_t v)
{
    writeRegister8(static_cast<uint8_t *>(window) + kConfigOption, v);
}

// The address is set once and the data port is then read twice. The two low bytes must differ
// (0x55, then 0x02), so the card has to give a new value on the second read by itself. The upper
// 24 bits of both reads are ignored.
bool signatureAt(uint32_t port, uint32_t a)
{
    Kind1SetAddress(port, a);
    (void)readPort16(port + 2);
    const uint32_t first = readPort32(port);
    const uint32_t second = readPort32(port);
    return (first & 0xFF) == 0x55 && (second & 0xFF) == 0x02;
}

} // namespace

// The fields port, irq and kind are filled in before the signature check, so they are changed even
// when the result is false. The fields flags, slotWord and controlA are set only on a match. The
// caller must go by the return value.
bool ProbeP3210(uint32_t port, uint8_t irq, DspDeviceExtension *e)
{
    e->port = port;
    e->irq = irq;
    e->kind = DSP_KIND_P3210;
    uint32_t place = 0;
    if (signatureAt(port, 0x40050000)) {
        place = 0x40050000;
        e->flags = DSP_FLAG_PRESENT | DSP_FLAG_FIRST_PLACE;
    } else if (signatureAt(port, 0x401FF400)) {
        place = 0x401FF400;
        e->flags = DSP_FLAG_PRESENT;
    } else {
        return false;
    }
    e->slotWord = static_cast<uint16_t>(Kind1ReadWord(port, place + 0x34));
    e->controlA = 0;
    writePort16(port + 8, 0);
    return true;
}

// Each failure after the resource claim leaves through undo, so a false result leaves neither a
// claim nor a mapping behind. On success the mapping stays in use and passes to the driver state.
bool SetUpPcCard(Driver *driver, Device *device, InterruptTable &table, uint32_t)
{
    DriverState *st = state(driver);
    DspDeviceExtension *e = ext(device);

    // 1. Parameters.
    RegKey *key = nullptr;
    if (!statusOk(regOpenKey(driver->registryPath + "\\Parameters", &key))) {
        LogError(driver, 0x5002, STATUS_UNSUCCESSFUL);
        return false;
    }
    // A value missing from the registry is accepted. Any other query error only clears ok, so that
    // the loop ends normally and the key is closed in one place.
    uint32_t ioBase = 0, interrupt = 0, attribute = 0;
    bool ok = true;
    for (auto [name, out] : {std::pair<const char *, uint32_t *>{"IoBaseAddress", &ioBase},
                             {"InterruptNumber", &interrupt},
                             {"PCCARDAttributeMemoryAddress", &attribute}}) {
        Status s = regQueryDword(key, name, out);
        if (!statusOk(s) && s != STATUS_OBJECT_NAME_NOT_FOUND)
            ok = false;
    }
    regCloseKey(key);
    if (!ok) {
        LogError(driver, 0x5002, STATUS_UNSUCCESSFUL);
        return false;
    }

    // 2. Claims. An interrupt beyond the sixteen-entry table is refused as a conflict.
    if (interrupt > 15) {
        LogError(driver, 0x5004, STATUS_CONFLICTING_ADDRESSES);
        return false;
    }
    std::vector<Resource> list = {{ResourceType::Memory, attribute, 4096}, {ResourceType::Port, ioBase, 16}};
    if (interrupt)
        list.push_back({ResourceType::Interrupt, interrupt, 1});
    Status claim = reportResourceUsage(driver, device, list);
    if (!statusOk(claim)) {
        LogError(driver, 0x5004, claim);
        return false;
    }
    // Unmaps first, then reports an empty resource list in place of the claim. It returns false so
    // that a failing step can end with a single return statement.
    auto undo = [&](void *window) {
        if (window)
            unmapIoSpace(window, 4096);
        reportResourceUsage(driver, device, {});
        return false;
    };

    // 3. Translation and mapping.
    uint32_t space = 0;
    uint64_t physical = 0;
    if (!translateBusAddress(BusType::Isa, 0, attribute, &space, &physical)) {
        LogError(driver, 0x5005, STATUS_UNSUCCESSFUL);
        return undo(nullptr);
    }
    void *window = mapIoSpace(physical, 4096, false);
    if (!window) {
        LogError(driver, 0x5006, STATUS_INSUFFICIENT_RESOURCES);
        return undo(nullptr);
    }
    space = 1;
    uint64_t port = 0;
    // Only the low ten bits of the port address are translated: 0x300 stays 0x300.
    if (!translateBusAddress(BusType::Isa, 0, ioBase & 0x3FF, &space, &port)) {
        LogError(driver, 0x5005, STATUS_UNSUCCESSFUL);
        return undo(window);
    }

    // 4. The tuple walk: even addresses, at most 254 bytes in.
    uint32_t pos = 0;
    bool found = false;
    while (pos <= 254) {
        const uint8_t code = attr(window, pos);
        if (code == 0xFF)
            break;
        const uint32_t linkPos = pos + 2;
        if (code == 0x15) {
            // For a tuple at 0 the link byte is at 2, two skipped bytes are at 4 and 6, and the
            // maker's three letters are at 8, 10 and 12. The terminator at 14 is stepped over, and
            // the model starts at 16.
            uint32_t p = linkPos + 6;
            char maker[4] = {};
            for (int i = 0; i < 3; ++i, p += 2)
                maker[i] = static_cast<char>(attr(window, p));
            if (std::string(maker) != "KXQ")
                break;
            p += 2;   // the terminator
            char model[6] = {};
            for (int i = 0; i < 5; ++i, p += 2)
                model[i] = static_cast<char>(attr(window, p));
            // The option is set to 1 before the probe uses the card's ports, and to 3 only once
            // the signature has been found.
            setConfigOption(window, 1);
            if (std::string(model) == "P3210")
                found = ProbeP3210(static_cast<uint32_t>(port), static_cast<uint8_t>(interrupt), e);
            // Kind-2 cards ("NOX32") are served by a later build of this driver.
            if (found && (e->flags & DSP_FLAG_PRESENT))
                setConfigOption(window, 3);
            break;
        }
        // The link counts body bytes, each two addresses apart. With pos 0 and link 3 the next
        // tuple is at 2 + 6 + 2 = 10. A link of 0 still advances by 4, so the walk ends.
        pos = linkPos + attr(window, linkPos) * 2u + 2;
    }
    if (!found)
        return undo(window);

    // Only now, with every step done, may an interrupt reach this device.
    if (interrupt) {
        InterruptEntry &entry = table[interrupt];
        entry.vector = getInterruptVector(BusType::Isa, 0, interrupt, &entry.irql, &entry.affinity);
        entry.context = device;
        entry.routine = DspDeviceIsr;
        entry.carrier = 0;
    }
    st->attributeWindow = window;
    return true;
}

} // namespace vexa1
