// vexa1's device queue under load from several threads: a request that waits
// behind a busy card can be cancelled; closing a handle runs its cleanup at
// once and its close after the last request; the transfers stay serialised.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel/client.h"
#include "kernel/dspcard_ioctl.h"
#include "kernel/instance.h"
#include "kernel/simbus.h"
#include "sim/dspcard/dspcard.h"
#include "sim/dspcard/dspmem_client.h"

using namespace kern;
using namespace kern::dsp;

namespace {

// Holds the host write to 0x1000 inside the card until released.
struct Gate {
    // Guards both flags; the one condition variable carries news both ways, from the card to the
    // test and back.
    std::mutex m;
    std::condition_variable cv;
    // Open by default, so a write to the watched word passes straight through unless a test closed
    // the gate first.
    bool open = true;
    bool inside = false;
};
// Global because the client is built from the machine file and has no other way to share state
// with the fixture. It outlives each test, so TearDown has to leave it open.
Gate g_gate;

struct GatedClient : sim::DspMemoryClient {
    // The range is inclusive and covers the single word at 0x1000; host writes elsewhere do not
    // block.
    explicit GatedClient(sim::DspMemoryAccess &m) { m.watchHostWrites(0x1000, 0x1003); }
    void onHostWrite(uint32_t, const uint32_t *, size_t) override
    {
        std::unique_lock<std::mutex> l(g_gate.m);
        g_gate.inside = true;
        g_gate.cv.notify_all();
        // The wait drops the mutex while it sleeps, which lets release() take it and open the
        // gate.
        g_gate.cv.wait(l, [] { return g_gate.open; });
        g_gate.inside = false;
    }
};

// Runs during static initialisation, so the name "gated" is known before a test creates an
// instance whose machine text asks for it.
const bool g_registered = [] {
    sim::registerDspMemoryClient("gated", [](sim::DspMemoryAccess &m, const MachineSection &) {
        return std::unique_ptr<sim::DspMemoryClient>(new GatedClient(m));
    });
    return true;
}();

const char *kMachine = R"(
[registry vexa1]
ImagePath = sz:vexa1.so
[registry vexa1\dsp\dsp0]
Class = 4
[registry vexa1\Parameters]
IoBaseAddress = 0x300
InterruptNumber = 10
PCCARDAttributeMemoryAddress = 0xD0000
[hardware card0]
type = pccard
memclient = gated
)";

class Vexa1Queue : public ::testing::Test {
protected:
    void SetUp() override
    {
        Instance::Options o;
        o.machineText = kMachine;
        o.virtualClock = true;
        std::string error;
        inst = Instance::create(o, &error);
        ASSERT_TRUE(inst) << error;
        ASSERT_EQ(kOpen("dsp0a", &h, inst.get()), STATUS_SUCCESS);
        card = sim::dspCard(*inst, 0);
    }
    // Order matters: a test that stopped early may leave the holder thread blocked in the card, so
    // the gate opens first, then the thread is joined, and only then is the handle it uses closed.
    void TearDown() override
    {
        release();
        if (holder.joinable())
            holder.join();
        if (h)
            kClose(h);
        inst->shutdown();
        EXPECT_EQ(inst->poolBlocksOutstanding(), 0u);
    }
    // Starts a write to 0x1000 on another thread and waits until the card holds it.
    void holdTheCard()
    {
        {
            // The gate must be closed before the thread starts; otherwise the write could pass and
            // clear inside again before the wait below looks at it.
            std::lock_guard<std::mutex> l(g_gate.m);
            g_gate.open = false;
        }
        // kWrite blocks until the card is let go, so it needs a thread of its own.
        holder = std::thread([this] {
            const uint32_t v = 0x11;
            EXPECT_EQ(kWrite(h, 0x1000, &v, 4), STATUS_SUCCESS);
        });
        std::unique_lock<std::mutex> l(g_gate.m);
        // On return the card is busy for certain, which is why the tests can expect STATUS_PENDING
        // from what they send next.
        g_gate.cv.wait(l, [] { return g_gate.inside; });
    }
    void release()
    {
        std::lock_guard<std::mutex> l(g_gate.m);
        g_gate.open = true;
        g_gate.cv.notify_all();
    }

    std::unique_ptr<Instance> inst;
    sim::DspCard *card = nullptr;
    Handle h = nullptr;
    std::thread holder;
};

TEST_F(Vexa1Queue, AQueuedRequestIsCancelledAndTheOthersRun)
{
    holdTheCard();
    uint32_t a = 0, b = 0;
    AsyncRequest queued = nullptr, next = nullptr;
    EXPECT_EQ(kReadAsync(h, 0x1000, &a, 4, &queued), STATUS_PENDING);
    DspIoctlBuffer halt{};
    EXPECT_EQ(kIoControlAsync(h, IOCTL_DSP_HALT, &halt, 8, nullptr, 0, &next), STATUS_PENDING);
    EXPECT_TRUE(kCancel(queued));
    // Starts at 99 so that the 0 expected below must have been written by kWait.
    uint32_t info = 99;
    EXPECT_EQ(kWait(queued, 1000, &info), STATUS_CANCELLED);
    EXPECT_EQ(info, 0u);
    // Cancelling the read in front does not move the halt past the write the card still holds.
    EXPECT_FALSE(kDone(next));
    release();
    holder.join();
    EXPECT_EQ(kWait(next, 1000), STATUS_SUCCESS);
    kRelease(queued);
    kRelease(next);
    EXPECT_EQ(card->memory().readWord(0x1000), 0x11u);
    // A fresh synchronous read shows that the queue still serves requests after a cancellation.
    EXPECT_EQ(kRead(h, 0x1000, &b, 4), STATUS_SUCCESS);
    EXPECT_EQ(b, 0x11u);
}

TEST_F(Vexa1Queue, CloseWaitsForOutstandingRequestsAndReleaseCancels)
{
    holdTheCard();
    Handle second = nullptr;
    ASSERT_EQ(kOpen("dsp0a", &second, inst.get()), STATUS_SUCCESS);
    uint32_t words[3] = {};
    AsyncRequest r1 = nullptr, r2 = nullptr, r3 = nullptr;
    EXPECT_EQ(kReadAsync(second, 0x1000, &words[0], 4, &r1), STATUS_PENDING);
    EXPECT_EQ(kReadAsync(second, 0x1004, &words[1], 4, &r2), STATUS_PENDING);
    EXPECT_EQ(kReadAsync(second, 0x1008, &words[2], 4, &r3), STATUS_PENDING);
    EXPECT_EQ(kClose(second), STATUS_SUCCESS);   // returns at once
    // The close has returned, yet its first read still sits behind the held write.
    EXPECT_FALSE(kDone(r1));
    kRelease(r3);   // still queued: cancelled, then released
    release();
    holder.join();
    EXPECT_EQ(kWait(r1, 1000), STATUS_SUCCESS);
    EXPECT_EQ(kWait(r2, 1000), STATUS_SUCCESS);
    // The held write was sent first, so a read of the same word queued behind it must see 0x11.
    EXPECT_EQ(words[0], 0x11u);
    kRelease(r1);
    kRelease(r2);
}

TEST_F(Vexa1Queue, TransfersFromManyThreadsStaySerialised)
{
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            // Each thread has its own 64 KiB range, thread 5 for example from 0xC0050000, so a
            // mismatch can only come from transfers disturbing each other.
            const uint32_t base = 0xC0000000u + uint32_t(t) * 0x10000;
            std::vector<uint32_t> out(257), in(257);
            for (int round = 0; round < 40; ++round) {
                // Thread, round and index fill separate bit fields: thread 2, round 3, word 5
                // gives 0x02003005. A word from another thread or an older round is thus
                // recognised.
                for (size_t i = 0; i < out.size(); ++i)
                    out[i] = uint32_t(t << 24 | round << 12 | int(i));
                // Unaligned on purpose: head and tail merges take several card accesses.
                if (kWrite(h, base + 1, out.data(), 1021) != STATUS_SUCCESS ||
                    kRead(h, base + 1, in.data(), 1021) != STATUS_SUCCESS ||
                    std::memcmp(in.data(), out.data(), 1021) != 0)
                    ++bad;
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
}

} // namespace
