/*
 * Splits a byte address into a page number (upper 16 bits) and a word index (bits 2 to 15), and
 * keeps the pages in a hash map. Single and block accesses find their page through page() or
 * makePage(), which share a cache of the last page found, so runs within one page skip the lookup.
 * Reads update that cache too, so threads sharing an object need an outside lock even for const
 * calls.
 */
#pragma once
// Sparse 32-bit memory of the simulated DSP: 64 KB pages made on first write;
// words never written read 0.
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace sim {

class SparseMemory {
public:
    // Must stay a power of two, since the index is masked with kPageWords - 1, and must match
    // kPageShift.
    static constexpr uint32_t kPageWords = 16384;   // 64 KB
    static constexpr uint32_t kPageShift = 16;

    uint32_t read(uint32_t byteAddress) const
    {
        const uint32_t *p = page(byteAddress >> kPageShift);
        // For example 0x40050006 gives page 0x4005, word 1; the low two address bits drop out.
        return p ? p[(byteAddress >> 2) & (kPageWords - 1)] : 0;
    }

    void write(uint32_t byteAddress, uint32_t value)
    {
        makePage(byteAddress >> kPageShift)[(byteAddress >> 2) & (kPageWords - 1)] = value;
    }

    // Consecutive words from byteAddress (wrapping at the end of the space).
    void readBlock(uint32_t byteAddress, uint32_t *out, size_t count) const
    {
        while (count) {
            const uint32_t index = (byteAddress >> 2) & (kPageWords - 1);
            // Each pass stops at the page end: 5 words from 0x1FFF8 are copied as 2, then 3 from
            // 0x20000.
            size_t n = kPageWords - index;
            if (n > count)
                n = count;
            const uint32_t *p = page(byteAddress >> kPageShift);
            if (p)
                std::memcpy(out, p + index, n * 4);
            else
                std::memset(out, 0, n * 4);
            out += n;
            count -= n;
            byteAddress += static_cast<uint32_t>(n * 4);
        }
    }

    void writeBlock(uint32_t byteAddress, const uint32_t *in, size_t count)
    {
        while (count) {
            const uint32_t index = (byteAddress >> 2) & (kPageWords - 1);
            size_t n = kPageWords - index;
            if (n > count)
                n = count;
            std::memcpy(makePage(byteAddress >> kPageShift) + index, in, n * 4);
            in += n;
            count -= n;
            byteAddress += static_cast<uint32_t>(n * 4);
        }
    }

private:
    // Null for a page never written. A miss is not cached, so a page made later is found.
    const uint32_t *page(uint32_t number) const
    {
        if (number == m_lastNumber && m_last)
            return m_last;
        auto it = m_pages.find(number);
        if (it == m_pages.end())
            return nullptr;
        m_lastNumber = number;
        m_last = it->second.get();
        return m_last;
    }

    uint32_t *makePage(uint32_t number)
    {
        if (number == m_lastNumber && m_last)
            return m_last;
        auto &slot = m_pages[number];
        if (!slot) {
            slot.reset(new uint32_t[kPageWords]);
            // new[] leaves the words uninitialised; the fill makes unwritten ones read 0.
            std::memset(slot.get(), 0, kPageWords * 4);
        }
        m_lastNumber = number;
        m_last = slot.get();
        return m_last;
    }

    // Pages are separate allocations and never removed, so m_last stays valid when the map
    // rehashes.
    std::unordered_map<uint32_t, std::unique_ptr<uint32_t[]>> m_pages;
    mutable uint32_t m_lastNumber = 0xFFFFFFFFu;
    mutable uint32_t *m_last = nullptr;
};

} // namespace sim
