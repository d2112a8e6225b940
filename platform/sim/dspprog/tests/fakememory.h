/*
 * Gives the model under test a memory, a run line and a clock with no card behind them.
 * Single-word access rounds the address down to four bytes and takes one recursive lock, so code
 * already holding cardLock() can still read and write. Tests set the public members directly.
 * Nothing here tells the model of a change, so the test has to call its hooks itself.
 */
#pragma once
// An in-process stand-in for the simulated card's DSP-memory access: sparse
// words, a card lock, a run line and a clock the test steps.
#include <map>
#include <mutex>
#include <string>

#include "kernel/clock.h"
#include "sim/dspcard/dspmem_client.h"

namespace dspprog::test
{

class FakeClock : public kern::Clock
{
  public:
    int64_t nowNs() const override { return m_now; }
    int64_t skippedNs() const override { return 0; }
    void skip(int64_t ns) override { m_now += ns; }
    bool isVirtual() const override { return true; }
    void step(int64_t ns) override { m_now += ns; }
    uint64_t ticks() const override { return uint64_t(m_now / kern::kTickNs); }
    void setRunning(bool) override {}
    int64_t m_now = 0;
};

class FakeMemory : public sim::DspMemoryAccess
{
  public:
    std::recursive_mutex &cardLock() override { return m_lock; }
    uint32_t readWord(uint32_t a) override
    {
        std::lock_guard l(m_lock);
        // Addresses 0x1000 to 0x1003 name the same word. One never written reads as 0 and is not
        // added to the map.
        auto it = m_words.find(a & ~3u);
        return it == m_words.end() ? 0 : it->second;
    }
    void writeWord(uint32_t a, uint32_t v) override
    {
        std::lock_guard l(m_lock);
        m_words[a & ~3u] = v;
    }
    void readBlock(uint32_t a, uint32_t *w, size_t n) override
    {
        // The lock is taken per word, so a block is consistent only if the caller holds cardLock()
        // throughout.
        for (size_t i = 0; i < n; ++i)
            w[i] = readWord(a + 4 * uint32_t(i));
    }
    void writeBlock(uint32_t a, const uint32_t *w, size_t n) override
    {
        for (size_t i = 0; i < n; ++i)
            writeWord(a + 4 * uint32_t(i), w[i]);
    }
    void watchHostWrites(uint32_t, uint32_t) override {}
    void raiseInterrupt() override {}
    bool dspRunning() const override { return m_running; }
    kern::Clock &clock() override { return m_clock; }
    std::string programFolder() const override { return m_folder; }
    std::string codeFolder() const override { return "."; }

    bool m_running = false;
    std::string m_folder = ".";
    FakeClock m_clock;
    std::recursive_mutex m_lock;
    std::map<uint32_t, uint32_t> m_words;
};

} // namespace dspprog::test
