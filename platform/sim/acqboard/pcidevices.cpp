// The configuration space shared by the simulated PCI functions, the checked
// reading of their machine-file entries, and two plain hardware types: a
// foreign function (type = pcidevice) and a further bus (type = pcibus).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "kernel/instance.h"
#include "pciconfig.h"

namespace sim {

// ---- configuration space ----------------------------------------------------------

PciConfigSpace::PciConfigSpace() = default;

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

uint16_t PciConfigSpace::get16(uint32_t offset) const
{
    return static_cast<uint16_t>(m_bytes[offset] | m_bytes[offset + 1] << 8);
}

uint32_t PciConfigSpace::get32(uint32_t offset) const
{
    return uint32_t(get16(offset)) | uint32_t(get16(offset + 2)) << 16;
}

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
    for (uint32_t i = 0; i < length && i < 4; ++i)
        value |= uint32_t(b[i]) << (8 * i);
    if (m_log.size() < 4096)
        m_log.push_back({offset, length, value});
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t mask = m_writable[offset + i];
        m_bytes[offset + i] = static_cast<uint8_t>((m_bytes[offset + i] & ~mask) | (b[i] & mask));
    }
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
    if (m_error.empty())
        m_error = "[hardware " + m_entry.name + "] " + key + ": " + why;
}

uint64_t EntryReader::number(const std::string &key, uint64_t lo, uint64_t hi, uint64_t fallback)
{
    if (!m_entry.has(key))
        return fallback;
    const std::string text = m_entry.get(key);
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (text.empty() || text[0] == '-' || errno != 0 || end == text.c_str() || *end != '\0' || v < lo || v > hi) {
        refuse(key, "'" + text + "' is not a number from " + std::to_string(lo) + " to " + std::to_string(hi));
        return fallback;
    }
    return v;
}

bool EntryReader::flag(const std::string &key, bool fallback)
{
    if (!m_entry.has(key))
        return fallback;
    const bool a = m_entry.flag(key, false), b = m_entry.flag(key, true);
    if (a != b) {
        refuse(key, "'" + m_entry.get(key) + "' is not 0 or 1");
        return fallback;
    }
    return a;
}

bool EntryReader::file(const std::string &key, const std::string &name, size_t maxBytes, std::vector<uint8_t> *bytes)
{
    bytes->clear();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos) {
        refuse(key, "'" + name + "' must be a bare file name");
        return false;
    }
    for (const std::string &folder : {m_bus.codeFolder(), m_bus.programFolder()}) {
        const std::string path = folder + "/" + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st{};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > maxBytes) {
            ::close(fd);
            refuse(key, "'" + path + "' is not a regular file of at most " + std::to_string(maxBytes) + " bytes");
            return false;
        }
        bytes->resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < bytes->size()) {
            const ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        ::close(fd);
        bytes->resize(got);
        return true;
    }
    return false;
}

namespace {

// ---- a foreign function -----------------------------------------------------------

class ForeignDevice final : public kern::SimHardware, public PciConfigSpace, public ForeignPciDevice {
public:
    ForeignDevice(kern::SimBus &bus, uint32_t busNo, uint32_t slot) : m_bus(bus), m_busNo(busNo), m_slot(slot) {}
    ~ForeignDevice() override { m_bus.removePciFunction(this); }
    std::string type() const override { return "pcidevice"; }
    std::vector<PciConfigWrite> configWrites() const override { return PciConfigSpace::configWrites(); }

    void init(uint16_t vendor, uint16_t device, uint16_t subsystem)
    {
        set32(0x00, uint32_t(device) << 16 | vendor);
        set32(0x08, 0x02000001);   // a network controller, revision 1
        set32(0x2C, uint32_t(subsystem) << 16 | vendor);
    }

private:
    kern::SimBus &m_bus;
    uint32_t m_busNo, m_slot;
};

std::unique_ptr<kern::SimHardware> makeForeign(kern::SimBus &bus, const kern::MachineSection &entry,
                                               std::string *error)
{
    EntryReader r(bus, entry);
    const auto busNo = static_cast<uint32_t>(r.number("bus", 0, 31, 0));
    const auto slot = static_cast<uint32_t>(r.number("slot", 0, 31, 0));
    const auto vendor = static_cast<uint16_t>(r.number("vendor", 0, 0xFFFF, 0x8086));
    const auto device = static_cast<uint16_t>(r.number("device", 0, 0xFFFF, 0x1234));
    const auto subsystem = static_cast<uint16_t>(r.number("subsystem", 0, 0xFFFF, 0));
    if (!r.ok()) {
        *error = r.error();
        return nullptr;
    }
    auto d = std::make_unique<ForeignDevice>(bus, busNo, slot);
    d->init(vendor, device, subsystem);
    if (!bus.addPciFunction(busNo, slot, d.get())) {
        *error = "[hardware " + entry.name + "] slot: bus " + std::to_string(busNo) + " slot " +
                 std::to_string(slot) + " is taken";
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
    if (!described)
        bus.setPciDescribed(false);
    return std::make_unique<PciBusEntry>();
}

struct Registrar {
    Registrar()
    {
        kern::registerHardwareType("pcidevice", &makeForeign);
        kern::registerHardwareType("pcibus", &makeBus);
    }
} g_registrar;

} // namespace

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
