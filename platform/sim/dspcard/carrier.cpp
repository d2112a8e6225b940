// The ISA carrier board and the DSP modules in its slots.
//
// Carrier entry ([hardware <name>] with type = carrier):
//   port        I/O base (default 0x200); slot k answers at port + k x 1,024
//               (16 ports each)
//   irq         the carrier's interrupt line (default 0: none)
// The carrier answers at port + 14 with one pending bit per slot (read) and
// takes acknowledgements at port + 12 (a write clears the bits it holds);
// both sit in the ports of slot 0, whose module takes the +14 writes (and
// answers +14 reads while it is in identification mode). A pending bit that
// rises raises the carrier's latched interrupt line once.
//
// Module entry (type = module), after its carrier's entry:
//   carrier     the carrier's port (default 0x200)
//   slot        0-7
//   kind        1 (default) or 2: the registers of pccard.cpp's kinds
//   manufacturer, model, signature, slotword, tuplesat, memclient, flash.busyreads,
//   fault.*     as for the PC card (pccard.cpp); fault.conflict plants a
//               foreign claim on the slot's ports, so the carrier's claim fails
// Identification mode: a write to +14 with bit 0x80 selects page
// (value AND 0x7F) of the identification bytes, byte page x 8 + k then being
// the low 8 bits of +2k; the value 0x9E selects the configuration page, whose
// option register is read and written at +0; a write without 0x80 leaves the
// mode. The identification bytes are the tuples of the PC card, one per byte.
#include <cstring>
#include <memory>
#include <mutex>

#include "dspbase.h"
#include "kernel/ddk.h"

namespace sim {

namespace {

class Module;

constexpr size_t kIdentBytes = 256;   // a module's identification bytes

// What the carrier and its modules share; it outlives whichever goes first.
struct CarrierCore {
    kern::SimBus *bus = nullptr;
    unsigned irq = 0;
    std::mutex mutex;
    Module *slots[8] = {};
    uint8_t pending = 0;

    Module *slot(int k)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return slots[k];
    }

    // True when the bit rose (and the line was raised).
    bool setPending(int k)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (pending & (1u << k))
                return false;
            pending = static_cast<uint8_t>(pending | (1u << k));
        }
        if (irq)
            bus->raiseInterrupt(irq);
        return true;
    }

    uint8_t readPending()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return pending;
    }

    void acknowledge(uint8_t bits)
    {
        std::lock_guard<std::mutex> lock(mutex);
        pending = static_cast<uint8_t>(pending & ~bits);
    }
};

class Module final : public SimDspCard {
public:
    Module(kern::SimBus &bus, const kern::MachineSection &entry, int kind, std::shared_ptr<CarrierCore> core,
           int slot, uint32_t port)
        : SimDspCard(bus, entry, kind), m_core(std::move(core)), m_slot(slot), m_port(port)
    {
        std::memset(m_ident, 0xFF, sizeof m_ident);
        const auto tuples = identificationTuples(entry.get("manufacturer", "KXQ"),
                                                 entry.get("model", kind == 2 ? "NOX32" : "P3210"),
                                                 static_cast<uint32_t>(entry.number("tuplesat", 0)));
        for (size_t i = 0; i < tuples.size() && i < sizeof m_ident; ++i)
            m_ident[i] = tuples[i];
        plantSignature(*this, kind, entry.get("signature", "first"),
                       static_cast<uint8_t>(entry.number("slotword", 0)));
        std::lock_guard<std::mutex> lock(m_core->mutex);
        m_core->slots[m_slot] = this;
    }

    ~Module() override
    {
        std::lock_guard<std::mutex> lock(m_core->mutex);
        if (m_core->slots[m_slot] == this)
            m_core->slots[m_slot] = nullptr;
    }

    std::string type() const override { return "module"; }
    void machineReady() override
    {
        // The carrier claims all eight slots' ports, so a foreign claim on
        // this slot makes the carrier's claim conflict.
        if (m_sw.claimConflict.load())
            m_bus.plantForeignClaim({kern::ResourceType::Port, m_port, 16});
    }
    uint8_t carrierPending() const override { return m_core->readPending(); }

    bool identifying()
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        return m_idMode;
    }

    uint32_t read(uint32_t off, unsigned width)
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (floating())
            return ones(width);
        if (m_idMode) {
            if (off >= 16 || (off & 1))
                return 0;
            if (m_configPage)
                return off == 0 ? m_configOption.load() : 0;
            return m_ident[(m_page * 8 + off / 2) % sizeof m_ident];
        }
        if (off >= 12)
            return 0;
        return latchRead(off, width);
    }

    void write(uint32_t off, unsigned width, uint32_t value)
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (floating())
            return;
        if ((off & ~1u) == 14) {
            m_idMode = (value & 0x80) != 0;
            m_configPage = value == 0x9E;
            m_page = value & 0x7F;
            return;
        }
        if (m_idMode) {
            if (m_configPage && off == 0) {
                m_configOption = static_cast<uint8_t>(value);
                if ((value & 3) == 3)
                    m_loaded = true;
            }
            return;
        }
        if (off < 12)
            latchWrite(off, width, value);
    }

    void readBlock32(void *buffer, size_t count)
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (floating() || m_idMode) {
            std::memset(buffer, 0xFF, count * 4);
            return;
        }
        latchReadBlock(buffer, count);
    }

    void writeBlock32(const void *buffer, size_t count)
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (floating() || m_idMode)
            return;
        latchWriteBlock(buffer, count);
    }

protected:
    void signalInterrupt() override
    {
        if (m_core->setPending(m_slot))
            ++m_interrupts;
    }

private:
    std::shared_ptr<CarrierCore> m_core;
    const int m_slot;
    const uint32_t m_port;
    uint8_t m_ident[kIdentBytes];
    bool m_idMode = false;
    bool m_configPage = false;
    uint32_t m_page = 0;
};

class Carrier final : public kern::SimHardware, public kern::PortDevice {
public:
    Carrier(kern::SimBus &bus, const kern::MachineSection &entry) : m_bus(bus)
    {
        m_port = static_cast<uint32_t>(entry.number("port", 0x200));
        m_core = std::make_shared<CarrierCore>();
        m_core->bus = &bus;
        m_core->irq = static_cast<unsigned>(entry.number("irq", 0));
        for (uint32_t k = 0; k < 8; ++k)
            bus.mapPorts(m_port + k * 1024, 16, this);
    }
    ~Carrier() override { m_bus.unmapPorts(this); }

    std::string type() const override { return "carrier"; }
    const std::shared_ptr<CarrierCore> &core() const { return m_core; }
    uint32_t port() const { return m_port; }

    uint32_t portRead(uint32_t port, unsigned width) override
    {
        int slot;
        uint32_t off;
        split(port, &slot, &off);
        Module *m = m_core->slot(slot);
        if (slot == 0 && (off & ~1u) == 14 && !(m && m->identifying()))
            return m_core->readPending();
        if (!m)
            return ones(width);
        return m->read(off, width);
    }

    void portWrite(uint32_t port, unsigned width, uint32_t value) override
    {
        int slot;
        uint32_t off;
        split(port, &slot, &off);
        if (slot == 0 && (off & ~1u) == 12)
            m_core->acknowledge(static_cast<uint8_t>(value));
        if (Module *m = m_core->slot(slot))
            m->write(off, width, value);
    }

    void portReadBlock(uint32_t port, unsigned width, void *buffer, size_t count) override
    {
        int slot;
        uint32_t off;
        split(port, &slot, &off);
        Module *m = m_core->slot(slot);
        if (width != 4 || off != 0 || !m) {
            PortDevice::portReadBlock(port, width, buffer, count);
            return;
        }
        m->readBlock32(buffer, count);
    }

    void portWriteBlock(uint32_t port, unsigned width, const void *buffer, size_t count) override
    {
        int slot;
        uint32_t off;
        split(port, &slot, &off);
        Module *m = m_core->slot(slot);
        if (width != 4 || off != 0 || !m) {
            PortDevice::portWriteBlock(port, width, buffer, count);
            return;
        }
        m->writeBlock32(buffer, count);
    }

private:
    static uint32_t ones(unsigned width) { return width == 4 ? 0xFFFFFFFFu : (width == 2 ? 0xFFFFu : 0xFFu); }
    void split(uint32_t port, int *slot, uint32_t *off) const
    {
        *slot = static_cast<int>(((port - m_port) / 1024) & 7);
        *off = (port - m_port) % 1024;
    }

    kern::SimBus &m_bus;
    uint32_t m_port = 0x200;
    std::shared_ptr<CarrierCore> m_core;
};

std::unique_ptr<kern::SimHardware> makeCarrier(kern::SimBus &bus, const kern::MachineSection &entry,
                                               std::string *error)
{
    std::string why;
    if (!entry.numbersWithin({{"port", 0, kLastPort - (7 * 1024 + 15)},   // eight slots of 16 ports
                              {"irq", 0, kLastIrq}},
                             &why)) {
        *error = "carrier: " + why;
        return nullptr;
    }
    return std::make_unique<Carrier>(bus, entry);
}

std::unique_ptr<kern::SimHardware> makeModule(kern::SimBus &bus, const kern::MachineSection &entry,
                                              std::string *error)
{
    const uint64_t kind = entry.number("kind", 1);
    if (kind != 1 && kind != 2) {
        *error = "module: kind " + std::to_string(kind) + " is not simulated";
        return nullptr;
    }
    const uint64_t slot = entry.number("slot", 0);
    if (slot > 7) {
        *error = "module: slot must be 0-7";
        return nullptr;
    }
    std::string why;
    if (!cardNumbersWithin(entry,
                           {{"carrier", 0, kLastPort}, {"slotword", 0, 0xFF},
                            {"tuplesat", 0, kIdentBytes - 1}},   // one tuple byte per identification byte
                           &why)) {
        *error = "module: " + why;
        return nullptr;
    }
    const auto port = static_cast<uint32_t>(entry.number("carrier", 0x200));
    auto *carrier = dynamic_cast<Carrier *>(bus.portDeviceAt(port));
    if (!carrier || carrier->port() != port) {
        *error = "module: no carrier at port " + std::to_string(port) + " (list the carrier first)";
        return nullptr;
    }
    if (carrier->core()->slot(static_cast<int>(slot))) {
        *error = "module: slot " + std::to_string(slot) + " is taken";
        return nullptr;
    }
    return std::make_unique<Module>(bus, entry, static_cast<int>(kind), carrier->core(), static_cast<int>(slot),
                                    port + static_cast<uint32_t>(slot) * 1024);
}

struct Registrar {
    Registrar()
    {
        kern::registerHardwareType("carrier", &makeCarrier);
        kern::registerHardwareType("module", &makeModule);
    }
} g_registrar;

} // namespace
} // namespace sim
