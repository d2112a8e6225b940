// The simulated PC card with its socket controller.
//
// Hardware entry keys ([hardware <name>] with type = pccard):
//   controller  index port of the socket controller, 0x3E0 (sockets 0-3) or
//               0x3E2 (4-7); its data port is the next one. Cards on the same
//               controller share it. Default 0x3E0.
//   socket      0-7 (default 0); its registers sit at (socket AND 3) x 64.
//   kind        1 (default) or 2. Kind 1: byte-addressed DSP memory behind a
//               word latch at +0/+2, address registers at +4/+6 (16-bit
//               counter), control register A at +8, control register B at
//               +10. Kind 2: word-addressed, a 10-bit counter in +4 that wraps
//               without carry, bits 16-23 in +6, no control B.
//   io          I/O base of the card's 16 ports (default 0x300).
//   irq         interrupt line the card raises (default 10).
//   attribute   physical address of the 4 KB attribute memory (default 0xD0000).
//   manufacturer, model   texts of the version tuple (default "KXQ", and
//               "P3210" for kind 1, "NOX32" for kind 2).
//   signature   first | second | none: where the identification signature
//               sits in flash (kind 1: 0x40050000 or 0x401FF400; kind 2 has
//               one place, word 0x97FD00). Default first.
//   slotword    the flash byte 13 words after the signature (default 0).
//   tuplesat    tuple byte where the device tuple starts, after filler tuples
//               (default 0; a tuple byte n sits at attribute offset 2n).
//   flash.busyreads  status reads a flash operation lasts (default 4).
//   memclient   name of a DSP-memory client to attach (optional).
//   fault.absent, fault.allones, fault.conflict, fault.keepword0,
//   fault.flashbusy, fault.flashfail   0 or 1
//   fault.stuck = <byte address>, fault.stuckmask, fault.stuckvalue
//               the fault switches of sim/dspcard/dspcard.h.
//
// The socket's power register (controller register 2 of the socket) starts
// with bit 0x10 set (powered); without it the card floats like an empty socket.
#include <dlfcn.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "kernel/clock.h"
#include "kernel/ddk.h"
#include "kernel/instance.h"
#include "kernel/simbus.h"
#include "dspbase.h"

namespace sim {

namespace {

constexpr uint32_t kConfigOption = 0x1E0;
constexpr size_t kAttributeBytes = 4096;

// The 82365-style socket controller: an index port and a data port in front
// of 256 byte registers, 64 per socket.
class SocketController : public kern::PortDevice {
public:
    explicit SocketController(uint32_t base) : m_base(base)
    {
        for (int s = 0; s < 4; ++s)
            m_regs[s * 64 + 2] = 0x10;   // powered
    }

    uint32_t portRead(uint32_t port, unsigned) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (port == m_base)
            return m_index;
        if (port == m_base + 1)
            return m_regs[m_index];
        return 0xFF;
    }

    void portWrite(uint32_t port, unsigned, uint32_t value) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (port == m_base)
            m_index = static_cast<uint8_t>(value);
        else if (port == m_base + 1)
            m_regs[m_index] = static_cast<uint8_t>(value);
    }

    bool powered(int socket)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return (m_regs[(socket & 3) * 64 + 2] & 0x10) != 0;
    }

    uint8_t reg(uint8_t index)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_regs[index];
    }

private:
    uint32_t m_base;
    std::mutex m_mutex;
    uint8_t m_index = 0;
    uint8_t m_regs[256] = {};
};

class PcCard final : public SimDspCard, public kern::PortDevice, public kern::MemoryDevice {
public:
    PcCard(kern::SimBus &bus, const kern::MachineSection &entry, int kind) : SimDspCard(bus, entry, kind)
    {
        m_controllerBase = static_cast<uint32_t>(entry.number("controller", 0x3E0));
        m_socket = static_cast<int>(entry.number("socket", 0));
        m_io = static_cast<uint32_t>(entry.number("io", 0x300));
        m_irq = static_cast<unsigned>(entry.number("irq", 10));
        m_attributePhys = entry.number("attribute", 0xD0000);
        std::memset(m_attribute, 0xFF, sizeof m_attribute);
        const auto tuples = identificationTuples(entry.get("manufacturer", "KXQ"),
                                                 entry.get("model", kind == 2 ? "NOX32" : "P3210"),
                                                 static_cast<uint32_t>(entry.number("tuplesat", 0)));
        for (size_t i = 0; i < tuples.size() && 2 * i < sizeof m_attribute; ++i)
            m_attribute[2 * i] = tuples[i];
        plantSignature(*this, kind, entry.get("signature", "first"),
                       static_cast<uint8_t>(entry.number("slotword", 0)));

        if (auto *existing = dynamic_cast<SocketController *>(bus.portDeviceAt(m_controllerBase))) {
            m_controller = existing;
        } else {
            m_ownController = std::make_unique<SocketController>(m_controllerBase);
            m_controller = m_ownController.get();
            bus.mapPorts(m_controllerBase, 2, m_controller);
        }
        bus.mapPorts(m_io, 16, this);
        bus.mapMemory(m_attributePhys, kAttributeBytes, this);
    }

    ~PcCard() override
    {
        m_bus.unmapMemory(this);
        m_bus.unmapPorts(this);
        if (m_ownController)
            m_bus.unmapPorts(m_ownController.get());
    }

    // ---- SimHardware
    std::string type() const override { return "pccard"; }
    void machineReady() override
    {
        if (m_sw.claimConflict.load())
            m_bus.plantForeignClaim({kern::ResourceType::Port, m_io, 16});
    }

    // ---- ports
    uint32_t portRead(uint32_t port, unsigned width) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (floating())
            return ones(width);
        return latchRead(port - m_io, width);
    }

    void portWrite(uint32_t port, unsigned width, uint32_t value) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (floating())
            return;
        latchWrite(port - m_io, width, value);
    }

    void portReadBlock(uint32_t port, unsigned width, void *buffer, size_t count) override
    {
        if (width != 4 || port != m_io) {
            PortDevice::portReadBlock(port, width, buffer, count);
            return;
        }
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (floating()) {
            std::memset(buffer, 0xFF, count * 4);
            return;
        }
        latchReadBlock(buffer, count);
    }

    void portWriteBlock(uint32_t port, unsigned width, const void *buffer, size_t count) override
    {
        if (width != 4 || port != m_io) {
            PortDevice::portWriteBlock(port, width, buffer, count);
            return;
        }
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (floating())
            return;
        latchWriteBlock(buffer, count);
    }

    // ---- attribute memory
    uint32_t memRead(uint64_t offset, unsigned width) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (floating() || answersAllOnes())
            return ones(width);
        uint32_t v = 0;
        for (unsigned i = 0; i < width && offset + i < kAttributeBytes; ++i)
            v |= uint32_t(attributeByte(static_cast<uint32_t>(offset + i))) << (8 * i);
        return v;
    }

    void memWrite(uint64_t offset, unsigned, uint32_t value) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (floating())
            return;
        if (offset == kConfigOption) {
            m_configOption = static_cast<uint8_t>(value);
            if ((value & 3) == 3)
                m_loaded = true;
        }
    }

protected:
    void signalInterrupt() override
    {
        ++m_interrupts;
        m_bus.raiseInterrupt(m_irq);
    }

    bool floating() override { return m_sw.absent.load() || !m_controller->powered(m_socket); }

private:
    uint8_t attributeByte(uint32_t offset) const
    {
        if (offset == kConfigOption)
            return m_configOption.load();
        return m_attribute[offset];
    }

    uint32_t m_controllerBase = 0x3E0;
    SocketController *m_controller = nullptr;
    std::unique_ptr<SocketController> m_ownController;
    int m_socket = 0;
    uint32_t m_io = 0x300;
    unsigned m_irq = 10;
    uint64_t m_attributePhys = 0xD0000;
    uint8_t m_attribute[kAttributeBytes];
};

std::unique_ptr<kern::SimHardware> makePcCard(kern::SimBus &bus, const kern::MachineSection &entry,
                                              std::string *error)
{
    const uint64_t kind = entry.number("kind", 1);
    if (kind != 1 && kind != 2) {
        *error = "pccard: kind " + std::to_string(kind) + " is not simulated";
        return nullptr;
    }
    const uint64_t socket = entry.number("socket", 0);
    if (socket > 7) {
        *error = "pccard: socket must be 0-7";
        return nullptr;
    }
    std::string why;
    if (!cardNumbersWithin(entry,
                           {{"controller", 0, kLastPort - 1},           // index and data port
                            {"io", 0, kLastPort - 15},                  // 16 ports
                            {"irq", 0, kLastIrq},
                            {"attribute", 0, 0x100000000ull - kAttributeBytes},   // below 4 GB
                            {"slotword", 0, 0xFF},
                            {"tuplesat", 0, kAttributeBytes / 2 - 1}},   // tuple byte n at 2n
                           &why)) {
        *error = "pccard: " + why;
        return nullptr;
    }
    return std::make_unique<PcCard>(bus, entry, static_cast<int>(kind));
}

struct Registrar {
    Registrar() { kern::registerHardwareType("pccard", &makePcCard); }
} g_registrar;

} // namespace
} // namespace sim
