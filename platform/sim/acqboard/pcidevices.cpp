// The configuration space shared by the simulated PCI functions, the checked
// reading of their machine-file entries, and two plain hardware types: a
// foreign function (type = pcidevice) and a further bus (type = pcibus).
#include <memory>

#include "kernel/instance.h"
#include "outsidefile.h"
#include "pciconfig.h"

namespace sim {

// ---- configuration space ----------------------------------------------------------

PciConfigSpace::PciConfigSpace() = default;

// Stores the low byte first, as PCI configuration space is little-endian: 0x8086 at offset 0
// becomes 86 80. Like the other set and get helpers it takes no lock, so configChanged() can call
// it while configWrite() holds m_configLock.
void PciConfigSpace::set16(uint32_t offset, uint16_t v)
{
    m_bytes[offset] = static_cast<uint8_t>(v);
    m_bytes[offset + 1] = static_cast<uint8_t>(v >> 8);
}

void PciConfigSpace::set32(uint32_t offset, uint32_t v)
{
    set16(offset, static_cast<uint16_t>(v));
    set16(offset + 2, static_cast<uint16_t>(v >> 16));
}

// Both bytes are promoted to int and the shift binds tighter than the or, so bytes 86 80 give
// 0x8086.
uint16_t PciConfigSpace::get16(uint32_t offset) const
{
    return static_cast<uint16_t>(m_bytes[offset] | m_bytes[offset + 1] << 8);
}

uint32_t PciConfigSpace::get32(uint32_t offset) const
{
    return uint32_t(get16(offset)) | uint32_t(get16(offset + 2)) << 16;
}

// The range is not checked here: offset + length must stay within the 256 bytes, for reads and
// writes alike.
void PciConfigSpace::configRead(uint32_t offset, void *buffer, uint32_t length)
{
    std::lock_guard<std::mutex> lock(m_configLock);
    std::memcpy(buffer, m_bytes + offset, length);
}

void PciConfigSpace::configWrite(uint32_t offset, const void *buffer, uint32_t length)
{
    std::lock_guard<std::mutex> lock(m_configLock);
    const auto *b = static_cast<const uint8_t *>(buffer);
    uint32_t value = 0;
    // The log entry keeps at most the first four bytes as a number, low byte first; its length
    // field still tells the full size of a longer write.
    for (uint32_t i = 0; i < length && i < 4; ++i)
        value |= uint32_t(b[i]) << (8 * i);
    // A full log drops further entries, but the write itself still takes effect below.
    if (m_log.size() < 4096)
        m_log.push_back({offset, length, value});
    // Bits under the mask come from the caller, the others stay. With 0x12 stored and mask 0x0F,
    // writing 0xFF gives 0x1F.
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t mask = m_writable[offset + i];
        m_bytes[offset + i] = static_cast<uint8_t>((m_bytes[offset + i] & ~mask) | (b[i] & mask));
    }
    // The lock is still held and is not recursive, so an override has to use the get and set
    // helpers; configRead() or configWrites() would deadlock.
    configChanged();
}

std::vector<PciConfigWrite> PciConfigSpace::configWrites() const
{
    std::lock_guard<std::mutex> lock(m_configLock);
    return m_log;
}

void PciConfigSpace::clearConfigWrites()
{
    std::lock_guard<std::mutex> lock(m_configLock);
    m_log.clear();
}

// ---- entries -------------------------------------------------------------------------

void EntryReader::refuse(const std::string &key, const std::string &why)
{
    // A later problem does not replace the first, so the reported line names the earliest bad key.
    if (m_error.empty())
        m_error = m_entry.get("type") + ": " + key + " " + why;
}

uint64_t EntryReader::number(const std::string &key, uint64_t lo, uint64_t hi, uint64_t fallback)
{
    if (!m_entry.has(key))
        return fallback;
    std::string why;
    // The reason already names the key, as in "bus = 32 is outside 0-31", so only the type goes in
    // front; refuse() would print the key twice.
    if (!m_entry.numbersWithin({{key.c_str(), lo, hi}}, &why)) {
        if (m_error.empty())
            m_error = m_entry.get("type") + ": " + why;
        // Returning the fallback lets a caller read all its keys in a row and test ok() once at
        // the end.
        return fallback;
    }
    return m_entry.number(key, fallback);
}

bool EntryReader::flag(const std::string &key, bool fallback)
{
    if (!m_entry.has(key))
        return fallback;
    // The value is read with both fallbacks. A recognised one gives the same answer twice, while
    // an unrecognised one such as "maybe" gives back the two fallbacks, which differ.
    const bool a = m_entry.flag(key, false), b = m_entry.flag(key, true);
    if (a != b) {
        refuse(key, "= " + m_entry.get(key) + " is not 0 or 1");
        return fallback;
    }
    return a;
}

bool EntryReader::file(const std::string &key, const std::string &name, size_t maxBytes, std::vector<uint8_t> *bytes)
{
    bytes->clear();
    if (!kern::isBareFileName(name)) {
        refuse(key, "'" + name + "' refused: a bare file name in the code or the program folder is needed");
        return false;
    }
    // The code folder is tried first and wins when both hold the name. A refused file ends the
    // search, so the program folder's copy does not stand in for it.
    for (const std::string &folder : {m_bus.codeFolder(), m_bus.programFolder()}) {
        const std::string path = folder + "/" + name;
        std::string text, why;
        const orvo::OutsideRead r = orvo::readOutsideFile(path, &text, &why, maxBytes);
        if (r == orvo::OutsideRead::Refused) {
            refuse(key, path + " " + why);
            return false;
        }
        if (r == orvo::OutsideRead::Ok) {
            bytes->assign(text.begin(), text.end());
            return true;
        }
    }
    // Found in neither folder: no error is recorded, so a caller that needs the file has to report
    // this itself.
    return false;
}

namespace {

// ---- a foreign function -----------------------------------------------------------

class ForeignDevice final : public kern::SimHardware, public PciConfigSpace, public ForeignPciDevice {
public:
    explicit ForeignDevice(kern::SimBus &bus) : m_bus(bus) {}
    // The bus was given a plain pointer to this object, so the function has to leave the bus
    // before the object dies.
    ~ForeignDevice() override { m_bus.removePciFunction(this); }
    std::string type() const override { return "pcidevice"; }
    // The qualified name picks the configuration space's log; without it the method would call
    // itself.
    std::vector<PciConfigWrite> configWrites() const override { return PciConfigSpace::configWrites(); }

    // The device number goes in the high half: 0x100E with vendor 0x8086 reads as 0x100E8086. No
    // bit is made writable, so configuration writes are logged but change nothing.
    void init(uint16_t vendor, uint16_t device, uint16_t subsystem)
    {
        set32(0x00, uint32_t(device) << 16 | vendor);
        set32(0x08, 0x02000001);   // a network controller, revision 1
        set32(0x2C, uint32_t(subsystem) << 16 | vendor);
    }

private:
    kern::SimBus &m_bus;
};

std::unique_ptr<kern::SimHardware> makeForeign(kern::SimBus &bus, const kern::MachineSection &entry,
                                               std::string *error)
{
    EntryReader r(bus, entry);
    // The ranges fit the narrower types, so the casts lose nothing.
    const auto busNo = static_cast<uint32_t>(r.number("bus", 0, 31, 0));
    const auto slot = static_cast<uint32_t>(r.number("slot", 0, 31, 0));
    const auto vendor = static_cast<uint16_t>(r.number("vendor", 0, 0xFFFF, 0x8086));
    const auto device = static_cast<uint16_t>(r.number("device", 0, 0xFFFF, 0x1234));
    const auto subsystem = static_cast<uint16_t>(r.number("subsystem", 0, 0xFFFF, 0));
    if (!r.ok()) {
        *error = r.error();
        return nullptr;
    }
    auto d = std::make_unique<ForeignDevice>(bus);
    d->init(vendor, device, subsystem);
    // The bus does not own the device. When the slot is taken, the unique_ptr destroys it on
    // return.
    if (!bus.addPciFunction(busNo, slot, d.get())) {
        *error = "pcidevice: slot = " + entry.get("slot") + " is taken on bus " + std::to_string(busNo);
        return nullptr;
    }
    return d;
}

// ---- a further bus ----------------------------------------------------------------------

class PciBusEntry final : public kern::SimHardware {
public:
    std::string type() const override { return "pcibus"; }
};

std::unique_ptr<kern::SimHardware> makeBus(kern::SimBus &bus, const kern::MachineSection &entry, std::string *error)
{
    EntryReader r(bus, entry);
    const auto busNo = static_cast<uint32_t>(r.number("bus", 0, 255, 0));
    const bool described = r.flag("described", true);
    if (!r.ok()) {
        *error = r.error();
        return nullptr;
    }
    bus.addPciBus(busNo);
    // An entry can turn the description off but not on again, so one such entry decides for the
    // whole machine, whatever a later one says.
    if (!described)
        bus.setPciDescribed(false);
    // The bus number now lives in the SimBus; this object only gives the entry something to own.
    return std::make_unique<PciBusEntry>();
}

// Constructing g_registrar during static initialisation makes both type names known without a call
// from elsewhere.
struct Registrar {
    Registrar()
    {
        kern::registerHardwareType("pcidevice", &makeForeign);
        kern::registerHardwareType("pcibus", &makeBus);
    }
} g_registrar;

} // namespace

// The index counts foreign devices alone, from 0 in hardware order, skipping boards and buses. An
// index past the last gives nullptr.
ForeignPciDevice *foreignPciDevice(kern::Instance &instance, int index)
{
    int n = 0;
    for (size_t i = 0; i < instance.hardwareCount(); ++i)
        if (auto *d = dynamic_cast<ForeignPciDevice *>(instance.hardware(i)))
            if (n++ == index)
                return d;
    return nullptr;
}

} // namespace sim
