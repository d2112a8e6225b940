// The simulated PC card with its socket controller.
//
// Hardware entry keys ([hardware <name>] with type = pccard):
//   controller  index port of the socket controller, 0x3E0 (sockets 0-3) or
//               0x3E2 (4-7); its data port is the next one. Cards on the same
//               controller share it. Default 0x3E0.
//   socket      0-7 (default 0); its registers sit at (socket AND 3) x 64.
//   kind        1 (default). The card answers as a kind-1 card: byte-addressed
//               DSP memory behind a word latch at +0/+2, address registers at
//               +4/+6, control register A at +8, control register B at +10.
//   io          I/O base of the card's 16 ports (default 0x300).
//   irq         interrupt line the card raises (default 10).
//   attribute   physical address of the 4 KB attribute memory (default 0xD0000).
//   manufacturer, model   texts of the version tuple (default "KXQ", "P3210").
//   signature   first | second | none: where the identification signature
//               sits in DSP memory (0x40050000 or 0x401FF400). Default first.
//   slotword    the word 0x34 bytes after the signature (default 0).
//   memclient   name of a DSP-memory client to attach (optional).
//   fault.absent, fault.allones, fault.conflict, fault.keepword0   0 or 1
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
#include "sim/dspcard/dspcard.h"
#include "sim/dspcard/dspmem_client.h"
#include "sparsemem.h"

namespace sim {

DspMemoryClientFactory findDspMemoryClient(const std::string &name);

namespace {

constexpr uint32_t kFirstPlace = 0x40050000;
constexpr uint32_t kSecondPlace = 0x401FF400;
constexpr uint32_t kConfigOption = 0x1E0;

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

class PcCard final : public kern::SimHardware,
                     public DspCard,
                     public kern::PortDevice,
                     public kern::MemoryDevice,
                     public kern::Ticker,
                     public DspMemoryAccess {
public:
    PcCard(kern::SimBus &bus, const kern::MachineSection &entry) : m_bus(bus)
    {
        m_controllerBase = static_cast<uint32_t>(entry.number("controller", 0x3E0));
        m_socket = static_cast<int>(entry.number("socket", 0));
        m_io = static_cast<uint32_t>(entry.number("io", 0x300));
        m_irq = static_cast<unsigned>(entry.number("irq", 10));
        m_attributePhys = entry.number("attribute", 0xD0000);
        m_sw.absent = entry.flag("fault.absent");
        m_sw.allOnesAfterLoad = entry.flag("fault.allones");
        m_sw.claimConflict = entry.flag("fault.conflict");
        m_sw.releaseKeepsWord0 = entry.flag("fault.keepword0");
        if (entry.has("fault.stuck")) {
            m_sw.stuckAddress = static_cast<uint32_t>(entry.number("fault.stuck"));
            m_sw.stuckMask = static_cast<uint32_t>(entry.number("fault.stuckmask", 1));
            m_sw.stuckValue = static_cast<uint32_t>(entry.number("fault.stuckvalue", 0));
            m_sw.stuckBit = true;
        }
        buildTuples(entry.get("manufacturer", "KXQ"), entry.get("model", "P3210"));
        std::string place = entry.get("signature", "first");
        for (auto &ch : place)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const uint32_t slotWord = static_cast<uint32_t>(entry.number("slotword", 0));
        if (place == "first" || place == "second") {
            const uint32_t at = place == "first" ? kFirstPlace : kSecondPlace;
            m_mem.write(at, 0x55);
            m_mem.write(at + 4, 0x02);
            m_mem.write(at + 0x34, slotWord);
        }

        if (auto *existing = dynamic_cast<SocketController *>(bus.portDeviceAt(m_controllerBase))) {
            m_controller = existing;
        } else {
            m_ownController = std::make_unique<SocketController>(m_controllerBase);
            m_controller = m_ownController.get();
            bus.mapPorts(m_controllerBase, 2, m_controller);
        }
        bus.mapPorts(m_io, 16, this);
        bus.mapMemory(m_attributePhys, 4096, this);
        bus.addTicker(this);

        const std::string clientName = entry.get("memclient");
        if (!clientName.empty())
            attachClient(clientName, entry);
    }

    ~PcCard() override
    {
        m_client.reset();
        m_bus.removeTicker(this);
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

    // ---- DspCard
    DspCardSwitches &switches() override { return m_sw; }
    DspMemoryClient *memoryClient() override { return m_client.get(); }
    DspMemoryAccess &memory() override { return *this; }
    bool dspRunning() const override { return m_running.load(); }
    uint16_t controlA() const override { return m_controlA.load(); }
    uint16_t controlB() const override { return m_controlB.load(); }
    uint16_t addressLow() const override { return m_addressLowSeen.load(); }
    uint16_t addressHigh() const override { return m_addressHighSeen.load(); }
    uint32_t releases() const override { return m_releases.load(); }
    uint32_t holds() const override { return m_holds.load(); }
    uint8_t configOption() const override { return m_configOption.load(); }

    // ---- ports
    uint32_t portRead(uint32_t port, unsigned width) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        const uint32_t off = port - m_io;
        if (floating())
            return width == 4 ? 0xFFFFFFFFu : (width == 2 ? 0xFFFFu : 0xFFu);
        uint32_t v = 0;
        switch (off & ~1u) {
        case 0:
            if (width == 4)
                v = (m_latch & 0xFFFF) | (readHigh() << 16);
            else
                v = m_latch & 0xFFFF;
            break;
        case 2:
            v = readHigh();
            break;
        case 4:
            v = m_counter;
            break;
        case 6:
            v = m_high;
            break;
        case 8:
            v = m_controlA.load();
            break;
        case 10:
            v = m_controlB.load();
            break;
        default:
            v = 0;
        }
        if (answersAllOnes())
            return width == 4 ? 0xFFFFFFFFu : (width == 2 ? 0xFFFFu : 0xFFu);
        return width == 1 ? (v & 0xFF) : v;
    }

    void portWrite(uint32_t port, unsigned width, uint32_t value) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (floating())
            return;
        const uint32_t off = port - m_io;
        switch (off & ~1u) {
        case 0:
            m_latch = (m_latch & 0xFFFF0000u) | (value & 0xFFFF);
            if (width == 4)
                writeHigh(value >> 16);
            break;
        case 2:
            writeHigh(value & 0xFFFF);
            break;
        case 4:
            m_counter = static_cast<uint16_t>(value);
            m_addressLowSeen = static_cast<uint16_t>(value);
            break;
        case 6:
            m_high = static_cast<uint16_t>(value);
            m_addressHighSeen = static_cast<uint16_t>(value);
            break;
        case 8:
            writeControlA(static_cast<uint16_t>(value));
            break;
        case 10:
            m_controlB = static_cast<uint16_t>(value);
            break;
        default:
            break;
        }
    }

    void portReadBlock(uint32_t port, unsigned width, void *buffer, size_t count) override
    {
        if (width != 4 || port != m_io) {
            PortDevice::portReadBlock(port, width, buffer, count);
            return;
        }
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (floating() || answersAllOnes()) {
            std::memset(buffer, 0xFF, count * 4);
            return;
        }
        // Each word: the latch, then the counter advances and fetches the next.
        // The caller's buffer need not be word aligned: bytes only here.
        auto *bytes = static_cast<uint8_t *>(buffer);
        const uint32_t first = m_latch;
        std::memcpy(bytes, &first, 4);
        readRun(static_cast<uint16_t>(m_counter + 1), bytes + 4, count - 1);
        m_counter = static_cast<uint16_t>(m_counter + count);
        m_latch = readMem(wordAddress(m_counter));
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
        const auto *in = static_cast<const uint8_t *>(buffer);
        // Each word: latched, the counter advances, the word is stored there.
        size_t done = 0;
        uint16_t c = static_cast<uint16_t>(m_counter + 1);
        while (done < count) {
            size_t n = 65536u - c;
            if (n > count - done)
                n = count - done;
            storeHostBytes(wordAddress(c), in + 4 * done, n);
            done += n;
            c = static_cast<uint16_t>(c + n);
        }
        m_counter = static_cast<uint16_t>(m_counter + count);
        std::memcpy(&m_latch, in + 4 * (count - 1), 4);
    }

    // ---- attribute memory
    uint32_t memRead(uint64_t offset, unsigned width) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (floating() || answersAllOnes())
            return width == 4 ? 0xFFFFFFFFu : (width == 2 ? 0xFFFFu : 0xFFu);
        uint32_t v = 0;
        for (unsigned i = 0; i < width && offset + i < 4096; ++i)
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

    // ---- ticks
    void tick(int64_t nowNs) override
    {
        if (m_client)
            m_client->onTick(nowNs);
    }

    // ---- DspMemoryAccess
    std::recursive_mutex &cardLock() override { return m_lock; }
    uint32_t readWord(uint32_t byteAddress) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        return readMem(byteAddress & ~3u);
    }
    void writeWord(uint32_t byteAddress, uint32_t value) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_mem.write(byteAddress & ~3u, value);
    }
    void readBlock(uint32_t byteAddress, uint32_t *words, size_t count) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        byteAddress &= ~3u;
        m_mem.readBlock(byteAddress, words, count);
        applyStuck(byteAddress, words, count);
    }
    void writeBlock(uint32_t byteAddress, const uint32_t *words, size_t count) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_mem.writeBlock(byteAddress & ~3u, words, count);
    }
    void watchHostWrites(uint32_t firstByte, uint32_t lastByte) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_watches.emplace_back(firstByte & ~3u, lastByte | 3u);
    }
    void raiseInterrupt() override { m_bus.raiseInterrupt(m_irq); }
    kern::Clock &clock() override { return m_bus.clock(); }
    std::string programFolder() const override { return m_bus.programFolder(); }
    std::string codeFolder() const override { return m_bus.codeFolder(); }

private:
    bool floating() { return m_sw.absent.load() || !m_controller->powered(m_socket); }
    bool answersAllOnes() const { return m_loaded && m_sw.allOnesAfterLoad.load(); }

    uint32_t wordAddress(uint16_t counter) const
    {
        return (uint32_t((m_high >> 14) & 3) << 30) | (uint32_t(m_high & 0x3FF) << 18) | (uint32_t(counter) << 2);
    }

    uint32_t readMem(uint32_t byteAddress) const
    {
        uint32_t v = m_mem.read(byteAddress);
        if (m_sw.stuckBit.load() && byteAddress == (m_sw.stuckAddress.load() & ~3u)) {
            const uint32_t mask = m_sw.stuckMask.load();
            v = (v & ~mask) | (m_sw.stuckValue.load() & mask);
        }
        return v;
    }

    void applyStuck(uint32_t byteAddress, uint32_t *words, size_t count) const
    {
        if (!m_sw.stuckBit.load() || count == 0)
            return;
        const uint32_t at = m_sw.stuckAddress.load() & ~3u;
        const uint32_t delta = at - byteAddress;   // wraps like the address space
        if (delta / 4 < count) {
            const uint32_t mask = m_sw.stuckMask.load();
            uint32_t &w = words[delta / 4];
            w = (w & ~mask) | (m_sw.stuckValue.load() & mask);
        }
    }

    // Words at counters c, c+1, ... (the counter wraps without carry) into
    // a byte buffer of any alignment.
    void readRun(uint16_t c, uint8_t *out, size_t count)
    {
        uint32_t bounce[1024];
        while (count) {
            size_t n = 65536u - c;
            if (n > count)
                n = count;
            const uint32_t a = wordAddress(c);
            if (reinterpret_cast<uintptr_t>(out) % alignof(uint32_t) == 0) {
                auto *words = reinterpret_cast<uint32_t *>(out);
                m_mem.readBlock(a, words, n);
                applyStuck(a, words, n);
            } else {
                for (size_t k = 0; k < n;) {
                    size_t m = n - k < 1024 ? n - k : 1024;
                    m_mem.readBlock(a + static_cast<uint32_t>(4 * k), bounce, m);
                    applyStuck(a + static_cast<uint32_t>(4 * k), bounce, m);
                    std::memcpy(out + 4 * k, bounce, 4 * m);
                    k += m;
                }
            }
            out += 4 * n;
            count -= n;
            c = static_cast<uint16_t>(c + n);
        }
    }

    void storeHostBytes(uint32_t byteAddress, const uint8_t *in, size_t count)
    {
        if (reinterpret_cast<uintptr_t>(in) % alignof(uint32_t) == 0) {
            storeHostBlock(byteAddress, reinterpret_cast<const uint32_t *>(in), count);
            return;
        }
        uint32_t bounce[1024];
        for (size_t k = 0; k < count;) {
            size_t m = count - k < 1024 ? count - k : 1024;
            std::memcpy(bounce, in + 4 * k, 4 * m);
            storeHostBlock(byteAddress + static_cast<uint32_t>(4 * k), bounce, m);
            k += m;
        }
    }

    uint32_t readHigh()
    {
        const uint32_t r = m_latch >> 16;
        m_counter = static_cast<uint16_t>(m_counter + 1);
        m_latch = readMem(wordAddress(m_counter));
        return r;
    }

    void writeHigh(uint32_t half)
    {
        m_latch = (m_latch & 0xFFFF) | (half << 16);
        m_counter = static_cast<uint16_t>(m_counter + 1);
        const uint32_t word = m_latch;
        storeHostBlock(wordAddress(m_counter), &word, 1);
    }

    void storeHostBlock(uint32_t byteAddress, const uint32_t *words, size_t count)
    {
        m_mem.writeBlock(byteAddress, words, count);
        if (!m_client || m_watches.empty())
            return;
        const uint64_t first = byteAddress, last = uint64_t(byteAddress) + count * 4 - 1;
        for (const auto &w : m_watches) {
            if (first <= w.second && w.first <= last) {
                m_client->onHostWrite(byteAddress, words, count);
                return;
            }
        }
    }

    void writeControlA(uint16_t v)
    {
        const bool release = (v & 0x80) != 0;
        m_controlA = v;
        if (release && !m_running.load()) {
            const uint32_t start = readMem(0);
            if (!m_sw.releaseKeepsWord0.load())
                m_mem.write(0, 0);
            m_running = true;
            ++m_releases;
            if (m_client)
                m_client->onRelease(start);
        } else if (!release && m_running.load()) {
            m_running = false;
            ++m_holds;
            if (m_client)
                m_client->onHalt();
        }
    }

    uint8_t attributeByte(uint32_t offset) const
    {
        if (offset == kConfigOption)
            return m_configOption.load();
        return m_attribute[offset];
    }

    // Identification tuples at even addresses: a device tuple, the version
    // tuple (manufacturer and model), the end mark.
    void buildTuples(const std::string &maker, const std::string &model)
    {
        std::memset(m_attribute, 0xFF, sizeof m_attribute);
        std::vector<uint8_t> t = {0x01, 0x03, 0x53, 0x05, 0xFF};
        std::vector<uint8_t> version = {0x04, 0x01};
        for (char c : maker)
            version.push_back(static_cast<uint8_t>(c));
        version.push_back(0);
        for (char c : model)
            version.push_back(static_cast<uint8_t>(c));
        version.push_back(0);
        version.push_back(0xFF);
        t.push_back(0x15);
        t.push_back(static_cast<uint8_t>(version.size()));
        t.insert(t.end(), version.begin(), version.end());
        t.push_back(0xFF);
        for (size_t i = 0; i < t.size() && 2 * i < sizeof m_attribute; ++i)
            m_attribute[2 * i] = t[i];
    }

    void attachClient(const std::string &name, const kern::MachineSection &entry)
    {
        DspMemoryClientFactory f = findDspMemoryClient(name);
        if (!f) {
            static std::mutex loadMutex;
            static std::set<std::string> tried;
            std::lock_guard<std::mutex> lock(loadMutex);
            if (!tried.count(name)) {
                tried.insert(name);
                const std::string path = m_bus.codeFolder() + "/lib" + name + ".so";
                // Kept loaded for the life of the process: clients may outlive
                // any one instance's bookkeeping.
                if (!dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE))
                    kern::debugPrint("pccard: DSP-memory client '%s' not found (%s)\n", name.c_str(), path.c_str());
            }
            f = findDspMemoryClient(name);
        }
        if (!f) {
            kern::debugPrint("pccard: running without DSP-memory client '%s'\n", name.c_str());
            return;
        }
        m_client = f(*this, entry);
    }

    kern::SimBus &m_bus;
    uint32_t m_controllerBase = 0x3E0;
    SocketController *m_controller = nullptr;
    std::unique_ptr<SocketController> m_ownController;
    int m_socket = 0;
    uint32_t m_io = 0x300;
    unsigned m_irq = 10;
    uint64_t m_attributePhys = 0xD0000;

    std::recursive_mutex m_lock;
    SparseMemory m_mem;
    uint8_t m_attribute[4096];
    std::atomic<uint8_t> m_configOption{0};
    bool m_loaded = false;
    uint16_t m_counter = 0;
    uint16_t m_high = 0;
    uint32_t m_latch = 0;
    std::atomic<uint16_t> m_controlA{0};
    std::atomic<uint16_t> m_controlB{0};
    std::atomic<uint16_t> m_addressLowSeen{0};
    std::atomic<uint16_t> m_addressHighSeen{0};
    std::atomic<bool> m_running{false};
    std::atomic<uint32_t> m_releases{0};
    std::atomic<uint32_t> m_holds{0};
    std::vector<std::pair<uint32_t, uint32_t>> m_watches;
    DspCardSwitches m_sw;
    std::unique_ptr<DspMemoryClient> m_client;
};

std::unique_ptr<kern::SimHardware> makePcCard(kern::SimBus &bus, const kern::MachineSection &entry,
                                              std::string *error)
{
    const uint64_t kind = entry.number("kind", 1);
    if (kind != 1) {
        *error = "pccard: kind " + std::to_string(kind) + " is not simulated";
        return nullptr;
    }
    const uint64_t socket = entry.number("socket", 0);
    if (socket > 7) {
        *error = "pccard: socket must be 0-7";
        return nullptr;
    }
    return std::make_unique<PcCard>(bus, entry);
}

struct Registrar {
    Registrar() { kern::registerHardwareType("pccard", &makePcCard); }
} g_registrar;

} // namespace
} // namespace sim
