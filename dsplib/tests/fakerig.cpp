// An in-process card for the library's tests: the DSP program model on sparse
// memory, with the card's release and hold, its all-ones and stuck-bit faults,
// and a thread ticking the model every millisecond.
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "cardlink.h"
#include "fakememory.h"
#include "rig.h"

namespace gorlan::test
{

namespace
{

class FakeCard;
// The functions of the D32Api table take a handle but no object pointer, so they reach the card
// through this global; one FakeCard can exist at a time.
FakeCard *g_card = nullptr;

class FakeCard : public Rig
{
  public:
    FakeCard() : m_model(m_mem, dspprog::Config{})
    {
        g_card = this;
        // Started in the constructor's body, when the memory, the model and the stop flag are
        // already built.
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                m_model.onTick(0);
            }
        });
    }
    ~FakeCard() override
    {
        // The thread is joined before any member is destroyed, since it ticks the model; the table
        // is withdrawn before the pointer its functions use is cleared.
        m_stop = true;
        m_thread.join();
        setD32Api(nullptr);
        g_card = nullptr;
    }
    dspprog::Switches &model() override { return m_model.faults(); }
    void setAllOnes(bool on) override { m_allOnes = on; }
    void setStuckBit(bool on, uint32_t address) override
    {
        m_stuck = on;
        m_stuckAt = address;
    }
    uint32_t peek(uint32_t a) override { return m_mem.readWord(a); }
    void poke(uint32_t a, uint32_t v) override { m_mem.writeWord(a, v); }

    // What the library sees, faults included, while peek shows the true memory. All ones wins over
    // the stuck bit, which clears bit 2 of one word: 7 reads as 3. The address is rounded down to
    // its word, so the stuck address must be a multiple of 4.
    uint32_t read(uint32_t a)
    {
        if (m_allOnes)
            return 0xFFFFFFFFu;
        uint32_t v = m_mem.readWord(a);
        if (m_stuck && (a & ~3u) == m_stuckAt)
            v &= ~4u;
        return v;
    }
    void write(uint32_t a, uint32_t v) { m_mem.writeWord(a, v); }
    // Takes the entry value from word 0, then clears the word before the program is released: the
    // zero is what fStart checks for. The lock is held throughout, so a block transfer or a halt
    // cannot fall in between.
    void start(uint32_t value)
    {
        std::lock_guard l(m_mem.cardLock());
        write(0, value);
        uint32_t at = m_mem.readWord(0);
        m_mem.writeWord(0, 0);
        m_mem.m_running = true;
        m_model.onRelease(at);
    }
    void halt()
    {
        std::lock_guard l(m_mem.cardLock());
        m_mem.m_running = false;
        m_model.onHalt();
    }

    // Must stay declared before m_model, which is constructed on it.
    dspprog::test::FakeMemory m_mem;
    dspprog::DspProgramModel m_model;
    std::atomic<bool> m_allOnes{false}, m_stuck{false}, m_stop{false};
    std::atomic<uint32_t> m_stuckAt{0};
    std::thread m_thread;
};

constexpr D32Handle kHandle = 7;

D32Handle fOpen(const char *name, uint32_t)
{
    return std::strcmp(name, "dsp0a") == 0 ? kHandle : 0;
}
void fClose(D32Handle) {}
uint32_t fReadWord(D32Handle h, uint32_t a)
{
    return h == kHandle ? g_card->read(a) : 0xFFFFFFFFu;
}
int32_t fWriteWord(D32Handle h, uint32_t a, uint32_t v)
{
    if (h != kHandle)
        return 0;
    g_card->write(a, v);
    return 1;
}
// n counts words and a counts bytes, hence the step of 4. Holding the lock over the loop keeps
// start and halt from falling between two words. An unknown handle fills the buffer with ones and
// returns 0.
int32_t fReadBlock(D32Handle h, uint32_t a, uint32_t n, uint32_t *d)
{
    std::lock_guard l(g_card->m_mem.cardLock());
    for (uint32_t i = 0; i < n; ++i)
        d[i] = fReadWord(h, a + 4 * i);
    return h == kHandle;
}
int32_t fWriteBlock(D32Handle h, uint32_t a, uint32_t n, const uint32_t *s)
{
    std::lock_guard l(g_card->m_mem.cardLock());
    for (uint32_t i = 0; i < n; ++i)
        fWriteWord(h, a + 4 * i, s[i]);
    return h == kHandle;
}
int32_t fIoControl(D32Handle h, uint32_t, uint32_t *)
{
    return h == kHandle;
}
int32_t fHalt(D32Handle h)
{
    if (h == kHandle)
        g_card->halt();
    return h == kHandle;
}
int32_t fStart(D32Handle h, uint32_t v)
{
    if (h != kHandle)
        return 0;
    g_card->start(v);
    // With all ones switched on the word reads 0xFFFFFFFF, so the start is reported as failed
    // although the model was released.
    return g_card->read(0) == 0;
}

const D32Api kFakeApi = {fOpen,       fClose,     fReadWord, fWriteWord, fReadBlock,
                         fWriteBlock, fIoControl, fHalt,     fStart};

} // namespace

// The card is built first, as its constructor sets the pointer the table's functions go through.
// The caller owns the rig, and deleting it withdraws the table.
Rig *makeFakeRig()
{
    auto *card = new FakeCard();
    setD32Api(&kFakeApi);
    return card;
}

} // namespace gorlan::test
