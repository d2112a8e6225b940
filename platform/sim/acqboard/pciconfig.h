#pragma once
// Pieces shared by the simulated PCI functions: a 256-byte configuration
// space with its writable bits and write log, and the checked reading of a
// machine-file entry's numbers and file names.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/simbus.h"
#include "sim/acqboard/acqboard.h"

namespace sim {

class PciConfigSpace : public kern::PciFunction {
public:
    PciConfigSpace();
    void configRead(uint32_t offset, void *buffer, uint32_t length) override;
    void configWrite(uint32_t offset, const void *buffer, uint32_t length) override;

    std::vector<PciConfigWrite> configWrites() const;
    void clearConfigWrites();

protected:
    // Called under the space's lock after a write changed the bytes.
    virtual void configChanged() {}
    void set8(uint32_t offset, uint8_t v) { m_bytes[offset] = v; }
    void set16(uint32_t offset, uint16_t v);
    void set32(uint32_t offset, uint32_t v);
    uint8_t get8(uint32_t offset) const { return m_bytes[offset]; }
    uint16_t get16(uint32_t offset) const;
    uint32_t get32(uint32_t offset) const;
    void writable(uint32_t offset, uint8_t mask) { m_writable[offset] = mask; }

    mutable std::mutex m_configLock;

private:
    uint8_t m_bytes[256] = {};
    uint8_t m_writable[256] = {};
    std::vector<PciConfigWrite> m_log;
};

// Reads the numbers and file names of one hardware entry, range-checked; the
// first problem is kept as one line naming the key.
class EntryReader {
public:
    EntryReader(kern::SimBus &bus, const kern::MachineSection &entry) : m_bus(bus), m_entry(entry) {}
    // The key's number within [lo, hi], or `fallback` when the key is absent.
    uint64_t number(const std::string &key, uint64_t lo, uint64_t hi, uint64_t fallback);
    bool flag(const std::string &key, bool fallback);
    std::string text(const std::string &key, const std::string &fallback) const { return m_entry.get(key, fallback); }
    bool has(const std::string &key) const { return m_entry.has(key); }
    // A bare file name in the code folder or the program folder, read whole
    // when it is a regular file of at most maxBytes.
    bool file(const std::string &key, const std::string &name, size_t maxBytes, std::vector<uint8_t> *bytes);
    void refuse(const std::string &key, const std::string &why);
    bool ok() const { return m_error.empty(); }
    const std::string &error() const { return m_error; }

private:
    kern::SimBus &m_bus;
    const kern::MachineSection &m_entry;
    std::string m_error;
};

} // namespace sim
