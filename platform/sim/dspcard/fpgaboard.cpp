// The FPGA board (kind 3): byte-addressed DSP memory behind an FPGA that the
// driver configures by shifting its bitstream in bit by bit.
//
// Hardware entry ([hardware <name>] with type = fpga):
//   port        I/O base of its 16 ports (default 0x340)
//   irq         its interrupt line (default 11)
//   bitstream   the reference the download is checked against: a bare file
//               name in the code folder or else the program folder (default
//               "vexa1_fpga.bin", written into the code folder by the build's
//               placeholder generator); without one the FPGA never configures
//   memclient, fault.absent, fault.keepword0, fault.stuck*   as for the PC card
//   fault.bitstream = 1   a download never matches
//   fault.configured = 1  the FPGA is configured at power-up
//
// Ports:
//   +0  read: the status word (bits 0-3 configuration state A: 0xE while
//       unconfigured, 0x5 once configured; 0x10 the DSP runs; 0x20 the
//       interrupt is enabled); a read also arms the next write as a
//       register-1 write. Write: register 1; when the value has bit 0 set the
//       write after it (without a read between) goes to register 2.
//   +2  read: configuration state B inverted in the low nibble (0xFFFF while
//       unconfigured, 0xFFFA once configured). Write: the address, in two
//       writes: the first gives the 13-bit word counter (its low 13 bits),
//       the second the page (byte address >> 15); the byte address is
//       page << 15 | counter << 2.
//   +4  data: a 32-bit word as two 16-bit accesses, low half first. With
//       register-1 bit 0x100 (block mode) a read advances the counter after
//       the high half and a write advances it before storing (pre-increment);
//       without it the counter stays. The counter wraps at 8,192 words
//       without carry into the page.
//   While unconfigured, every write to +0 shifts in a 1 bit and every write
//   to +2 a 0 bit (least significant bit of each byte first); once the
//   reference's length has arrived the board compares, and configures when
//   it matches (else it waits for a new download).
// Register 1: bit 0x80 releases and holds the DSP as control A of a kind-1
// card does. Register 2: bit 0 enables the board's interrupt; the interrupt
// source raises the line only while it is enabled.
#include <cstdio>
#include <cstring>
#include <memory>

#include "dspbase.h"
#include "kernel/ddk.h"
#include "outsidefile.h"

namespace sim {

namespace {

class FpgaBoard final : public SimDspCard, public kern::PortDevice {
public:
    FpgaBoard(kern::SimBus &bus, const kern::MachineSection &entry) : SimDspCard(bus, entry, 3)
    {
        m_port = static_cast<uint32_t>(entry.number("port", 0x340));
        m_irq = static_cast<unsigned>(entry.number("irq", 11));
        loadReference(bus, entry.get("bitstream", "vexa1_fpga.bin"));
        m_received.assign(m_reference.size(), 0);
        m_configured = m_sw.alreadyConfigured.load();
        bus.mapPorts(m_port, 16, this);
    }
    ~FpgaBoard() override { m_bus.unmapPorts(this); }

    std::string type() const override { return "fpga"; }
    void machineReady() override
    {
        if (m_sw.claimConflict.load())
            m_bus.plantForeignClaim({kern::ResourceType::Port, m_port, 16});
    }

    uint16_t boardRegister1() const override { return m_reg1.load(); }
    uint16_t boardRegister2() const override { return m_reg2.load(); }
    bool fpgaConfigured() const override { return m_configured.load(); }
    uint32_t bitstreamBits() const override { return m_bitsTotal.load(); }

    uint32_t portRead(uint32_t port, unsigned width) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (floating())
            return ones(width);
        const uint32_t off = (port - m_port) & ~1u;
        if (off == 0) {
            m_next = Next::Register1;
            m_secondAddress = false;
            uint32_t v = m_configured ? 0x5 : 0xE;
            if (m_running.load())
                v |= 0x10;
            if (m_reg2.load() & 1)
                v |= 0x20;
            return width == 1 ? v & 0xFF : v;
        }
        if (off == 2)
            return (m_configured ? 0xFFFAu : 0xFFFFu) & (width == 1 ? 0xFF : 0xFFFF);
        if (off == 4 && m_configured) {
            const uint32_t low = readHalf();
            if (width != 4)
                return low;
            return low | (readHalf() << 16);
        }
        return 0;
    }

    void portWrite(uint32_t port, unsigned width, uint32_t value) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (floating())
            return;
        const uint32_t off = (port - m_port) & ~1u;
        if (!m_configured) {
            if (off == 0 || off == 2)
                shiftBit(off == 0);
            return;
        }
        if (off == 0) {
            m_secondAddress = false;
            if (m_next == Next::Register2) {
                m_reg2 = static_cast<uint16_t>(value);
                m_next = Next::Register1;
            } else {
                m_reg1 = static_cast<uint16_t>(value);
                releaseBit((value & 0x80) != 0);
                m_next = (value & 1) ? Next::Register2 : Next::Register1;
            }
        } else if (off == 2) {
            if (!m_secondAddress) {
                m_counter = value & 0x1FFF;
                m_addressLowSeen = static_cast<uint16_t>(value);
            } else {
                m_page = value & 0xFFFF;
                m_addressHighSeen = static_cast<uint16_t>(value);
            }
            m_secondAddress = !m_secondAddress;
            m_readHigh = m_writeHigh = false;
        } else if (off == 4) {
            if (width == 4) {
                writeHalf(value & 0xFFFF);
                writeHalf(value >> 16);
            } else {
                writeHalf(value & 0xFFFF);
            }
        }
    }

    void portReadBlock(uint32_t port, unsigned width, void *buffer, size_t count) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (width != 2 || port != m_port + 4 || floating() || !m_configured) {
            PortDevice::portReadBlock(port, width, buffer, count);
            return;
        }
        auto *out = static_cast<uint8_t *>(buffer);
        for (size_t i = 0; i < count; ++i) {
            const uint16_t h = static_cast<uint16_t>(readHalf());
            std::memcpy(out + 2 * i, &h, 2);
        }
    }

    void portWriteBlock(uint32_t port, unsigned width, const void *buffer, size_t count) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (width != 2 || port != m_port + 4 || floating() || !m_configured) {
            PortDevice::portWriteBlock(port, width, buffer, count);
            return;
        }
        const auto *in = static_cast<const uint8_t *>(buffer);
        for (size_t i = 0; i < count; ++i) {
            uint16_t h;
            std::memcpy(&h, in + 2 * i, 2);
            writeHalf(h);
        }
    }

protected:
    void signalInterrupt() override
    {
        if (!(m_reg2.load() & 1))
            return;
        ++m_interrupts;
        m_bus.raiseInterrupt(m_irq);
    }

private:
    // The reference is a bare file name, looked for in the code folder, then
    // in the program folder; a name that could lead elsewhere is refused.
    void loadReference(kern::SimBus &bus, const std::string &name)
    {
        if (!kern::isBareFileName(name)) {
            std::fprintf(stderr,
                         "fpga: bitstream '%s' refused: a bitstream is a bare file name in the code or the "
                         "program folder\n",
                         name.c_str());
            return;
        }
        for (const std::string &folder : {bus.codeFolder(), bus.programFolder()}) {
            std::string text, why;
            const std::string path = folder + "/" + name;
            const orvo::OutsideRead r = orvo::readOutsideFile(path, &text, &why);
            if (r == orvo::OutsideRead::Refused) {
                std::fprintf(stderr, "fpga: bitstream %s %s\n", path.c_str(), why.c_str());
                return;
            }
            if (r == orvo::OutsideRead::Ok) {
                m_reference.assign(text.begin(), text.end());
                break;
            }
        }
        if (m_reference.empty())
            kern::debugPrint("fpga: no bitstream reference '%s'; the board cannot be configured\n", name.c_str());
    }

    enum class Next { Register1, Register2 };

    uint32_t address() const { return (m_page << 15) | (m_counter << 2); }
    bool blockMode() const { return (m_reg1.load() & 0x100) != 0; }

    uint32_t readHalf()
    {
        if (!m_readHigh) {
            m_latch = hostRead(address());
            m_readHigh = true;
            return m_latch & 0xFFFF;
        }
        m_readHigh = false;
        if (blockMode())
            m_counter = (m_counter + 1) & 0x1FFF;
        return m_latch >> 16;
    }

    void writeHalf(uint32_t half)
    {
        if (!m_writeHigh) {
            m_latch = (m_latch & 0xFFFF0000u) | half;
            m_writeHigh = true;
            return;
        }
        m_writeHigh = false;
        m_latch = (m_latch & 0xFFFF) | (half << 16);
        if (blockMode())
            m_counter = (m_counter + 1) & 0x1FFF;
        const uint32_t w = m_latch;
        hostStore(address(), &w, 1);
    }

    void shiftBit(bool one)
    {
        ++m_bitsTotal;
        if (m_reference.empty())
            return;
        if (one)
            m_received[m_bit / 8] = static_cast<uint8_t>(m_received[m_bit / 8] | (1u << (m_bit % 8)));
        if (++m_bit < m_reference.size() * 8)
            return;
        if (m_received == m_reference && !m_sw.bitstreamMismatch.load())
            m_configured = true;
        m_bit = 0;
        std::fill(m_received.begin(), m_received.end(), 0);
    }

    uint32_t m_port = 0x340;
    unsigned m_irq = 11;
    std::vector<uint8_t> m_reference, m_received;
    size_t m_bit = 0;
    std::atomic<uint32_t> m_bitsTotal{0};
    std::atomic<bool> m_configured{false};
    std::atomic<uint16_t> m_reg1{0};
    std::atomic<uint16_t> m_reg2{0};
    Next m_next = Next::Register1;
    bool m_secondAddress = false;
    uint32_t m_counter = 0;
    uint32_t m_page = 0;
    uint32_t m_latch = 0;
    bool m_readHigh = false;
    bool m_writeHigh = false;
};

std::unique_ptr<kern::SimHardware> makeFpgaBoard(kern::SimBus &bus, const kern::MachineSection &entry,
                                                 std::string *error)
{
    std::string why;
    if (!cardNumbersWithin(entry, {{"port", 0, kLastPort - 15}, {"irq", 0, kLastIrq}}, &why)) {
        *error = "fpga: " + why;
        return nullptr;
    }
    return std::make_unique<FpgaBoard>(bus, entry);
}

struct Registrar {
    Registrar() { kern::registerHardwareType("fpga", &makeFpgaBoard); }
} g_registrar;

} // namespace
} // namespace sim
