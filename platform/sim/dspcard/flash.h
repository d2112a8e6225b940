#pragma once
// 512 KB of byte-wide flash (8 sectors of 64 KB) with JEDEC-style command
// cycles: unlock 0xAA at 0x5555 and 0x55 at 0x2AAA, then 0xA0 (program the
// next byte written) or 0x80, 0xAA, 0x55 and 0x30 at a sector (erase it);
// 0xF0 returns to reading. Programming only clears bits.
//
// While an operation runs, every read answers a status byte: DQ7 the inverse
// of bit 7 of the data being written (0 while erasing), DQ6 toggling. The
// operation lasts a number of status reads, so polling ends deterministically.
// A failing operation answers DQ5 set (and DQ7 inverted) until the next
// command write, as a real chip does until it is reset.
#include <cstdint>
#include <vector>

namespace sim {

class Flash {
public:
    static constexpr uint32_t kSize = 512 * 1024;
    static constexpr uint32_t kSectorSize = 64 * 1024;

    Flash() : m_data(kSize, 0xFF) {}

    // Behaviour of the operations that start from now on.
    bool stuckBusy = false;     // an operation never ends
    bool fail = false;          // an operation fails (DQ5), changing nothing
    uint32_t busyReads = 4;     // status reads an operation lasts

    uint8_t byte(uint32_t b) const { return m_data[b % kSize]; }
    void setByte(uint32_t b, uint8_t v) { m_data[b % kSize] = v; }
    uint32_t statusReads() const { return m_statusReads; }
    uint32_t programs() const { return m_programs; }
    uint32_t erases() const { return m_erases; }

    uint8_t read(uint32_t b)
    {
        b %= kSize;
        if (m_mode == Mode::Busy || m_mode == Mode::Failed) {
            ++m_statusReads;
            m_toggle ^= 0x40;
            uint8_t status = static_cast<uint8_t>((~m_expected & 0x80) | m_toggle);
            if (m_mode == Mode::Failed)
                return static_cast<uint8_t>(status | 0x20);
            if (!m_stuck && m_left > 0 && --m_left == 0)
                m_mode = Mode::Read;
            return status;
        }
        return m_data[b];
    }

    void write(uint32_t b, uint8_t v)
    {
        b %= kSize;
        if (m_mode == Mode::Busy)
            return;   // ignored while the chip works
        if (m_mode == Mode::Failed)
            m_mode = Mode::Read;   // any command write resets a failed chip
        if (v == 0xF0) {
            m_cycle = Cycle::None;
            return;
        }
        const uint32_t a = b & 0x7FFF;   // the unlock cycles decode the low 15 address lines
        switch (m_cycle) {
        case Cycle::None:
            m_cycle = (a == 0x5555 && v == 0xAA) ? Cycle::Unlocked1 : Cycle::None;
            return;
        case Cycle::Unlocked1:
            m_cycle = (a == 0x2AAA && v == 0x55) ? Cycle::Unlocked2 : Cycle::None;
            return;
        case Cycle::Unlocked2:
            if (a == 0x5555 && v == 0xA0)
                m_cycle = Cycle::Program;
            else if (a == 0x5555 && v == 0x80)
                m_cycle = Cycle::EraseSetup;
            else
                m_cycle = Cycle::None;
            return;
        case Cycle::Program:
            m_cycle = Cycle::None;
            ++m_programs;
            start(v);
            if (m_mode == Mode::Busy)
                m_data[b] &= v;
            return;
        case Cycle::EraseSetup:
            m_cycle = (a == 0x5555 && v == 0xAA) ? Cycle::Erase1 : Cycle::None;
            return;
        case Cycle::Erase1:
            m_cycle = (a == 0x2AAA && v == 0x55) ? Cycle::Erase2 : Cycle::None;
            return;
        case Cycle::Erase2:
            m_cycle = Cycle::None;
            if (v != 0x30)
                return;
            ++m_erases;
            start(0xFF);
            if (m_mode == Mode::Busy) {
                const uint32_t first = b & ~(kSectorSize - 1);
                for (uint32_t i = 0; i < kSectorSize; ++i)
                    m_data[first + i] = 0xFF;
            }
            return;
        }
    }

private:
    enum class Mode { Read, Busy, Failed };
    enum class Cycle { None, Unlocked1, Unlocked2, Program, EraseSetup, Erase1, Erase2 };

    void start(uint8_t expected)
    {
        m_expected = expected;
        m_stuck = stuckBusy;
        m_left = busyReads ? busyReads : 1;
        m_mode = fail ? Mode::Failed : Mode::Busy;
    }

    std::vector<uint8_t> m_data;
    Mode m_mode = Mode::Read;
    Cycle m_cycle = Cycle::None;
    uint8_t m_expected = 0xFF;
    uint8_t m_toggle = 0;
    bool m_stuck = false;
    uint32_t m_left = 0;
    uint32_t m_statusReads = 0;
    uint32_t m_programs = 0;
    uint32_t m_erases = 0;
};

} // namespace sim
