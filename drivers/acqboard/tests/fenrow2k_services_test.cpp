// fenrow2k's trace ring, worker threads and kernel services, called directly
// inside an instance scope.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "fenrow2k.h"
#include "kernel/client.h"
#include "kernel/instance.h"

using namespace fenrow2k;

namespace {

// Each test gets its own kernel instance with a virtual clock, enters its scope and calls the
// driver's functions on a new driver state. Most results are checked through the trace ring:
// readTrace takes text out, so one read decides what the next can still see. Driver times move
// when the test steps the clock or a driver wait advances it, while the worker tests run a real
// thread and sleep in real time. On the way out the driver state goes first, and whatever pool
// blocks then remain count as a leak.
const char *kMachine = R"(
[registry tiro\fenrw2K0]
Protocol = dword:400
Name = sz:fenrowdev2K0
)";

class Fenrow2kServices : public ::testing::Test {
protected:
    void SetUp() override
    {
        Instance::Options o;
        o.machineText = kMachine;
        o.virtualClock = true;
        std::string error;
        inst = Instance::create(o, &error);
        ASSERT_TRUE(inst) << error;
        scope = std::make_unique<InstanceScope>(*inst);
        d = createDriverState(nullptr);
        ASSERT_NE(d, nullptr);
    }
    void TearDown() override
    {
        // The state is destroyed before the pool is counted, so that only blocks left behind show
        // up, and while the instance and its scope still exist.
        destroyDriverState(d);
        EXPECT_EQ(inst->poolBlocksOutstanding(), 0u) << inst->poolLeakReport();
        // The scope was built on a reference to the instance, so it must go first.
        scope.reset();
        inst.reset();
        if (space)
            kDestroyCallerSpace(space);
    }
    // The unread text, read out through the trace request into a caller buffer.
    std::string readTrace(uint32_t size, uint32_t ops = 2, IoctlParams *out = nullptr)
    {
        // The caller space is made on first use and kept for later reads; a test that makes its
        // own is given that one here, and TearDown destroys either.
        if (!space)
            space = kCreateCallerSpace();
        void *host = nullptr;
        // A size of 0 still allocates one byte, so the address in the request is good and the size
        // alone makes the lock fail.
        const uint32_t at = kCallerAlloc(space, size ? size : 1, true, &host);
        Request rq;
        rq.caller = space;
        IoctlParams p;
        // The word at byte 4 holds operation bits: 1 sets the mask from the word at 8, 2 reads, 4
        // resets the ring. The words at 12 and 16 give the buffer's size and address. On return
        // the word at 20 is the number of bytes copied and the word at 24 the number still unread.
        p.setU32(4, ops);
        p.setU32(12, size);
        p.setU32(16, at);
        traceControl(d, &rq, p);
        // The string is copied before the caller block is freed, and its length is the driver's
        // own count, so a failed read that reports 0 gives an empty string.
        std::string text(static_cast<char *>(host), p.u32(20));
        kCallerFree(space, at);
        if (out)
            *out = p;
        return text;
    }

    std::unique_ptr<Instance> inst;
    // Declared after inst, so that C++'s reverse order of destruction also drops the scope before
    // the instance it refers to.
    std::unique_ptr<InstanceScope> scope;
    DriverState *d = nullptr;
    CallerSpace *space = nullptr;
};

// ---- the trace ring ------------------------------------------------------------------

TEST_F(Fenrow2kServices, WithMaskZeroOnlyCategoryZeroLinesAreRecordedBare)
{
    traceWrite(d, 0, "first %u\n", 1u);
    traceWrite(d, TRACE_ATTACH, "attach line\n");
    traceWrite(d, TRACE_REGISTER, "register line\n");
    traceWriteUnmasked(d, "unmasked %s\n", "text");
    EXPECT_EQ(readTrace(200), "FENRW2K: first 1\nFENRW2K: unmasked text\n");
    // Lines reach the debugger as they are written only with TRACE_TO_DEBUGGER in the mask, and
    // the mask is still 0 here.
    EXPECT_EQ(inst->debugOutput(), "");

    // A category is recorded when all its bits are in the mask.
    d->traceMask = 0x40000;
    // The mask holds one of this category's bits but not the other, 0x200. A test for any common
    // bit would wrongly record the line.
    traceWrite(d, TRACE_REGISTER, "half the bits\n");
    d->traceMask = 0x40200 | TRACE_TO_DEBUGGER;
    traceWrite(d, TRACE_REGISTER, "all the bits\n");
    EXPECT_TRUE(traceEnabled(d, TRACE_REGISTER));
    EXPECT_FALSE(traceEnabled(d, TRACE_ATTACH));
    EXPECT_EQ(readTrace(200), "FENRW2K: all the bits\n");
    EXPECT_EQ(inst->debugOutput(), "FENRW2K: all the bits\n");
}

TEST_F(Fenrow2kServices, StampsAreBlankForTenMillisecondsThenSecondsAndTicks)
{
    d->traceMask = TRACE_STAMPS;
    traceWrite(d, 0, "a\n");   // sets the time base
    // 9 ms after the time base is still inside the blank 10 ms.
    inst->clock().step(9 * 1000000);
    traceWrite(d, 0, "b\n");
    // The two steps add up to 1,234,567,800 ns, which prints as 1.2345678: whole seconds, then
    // seven digits of 100 ns ticks.
    inst->clock().step(1234567800 - 9000000);
    traceWrite(d, 0, "c\n");
    inst->clock().step(2500000000LL - 1234567800);
    traceWrite(d, 0, "d\n");
    EXPECT_EQ(readTrace(200), "    .        FENRW2K: a\n"
                              "    .        FENRW2K: b\n"
                              "   1.2345678 FENRW2K: c\n"
                              "   2.5000000 FENRW2K: d\n");
}

TEST_F(Fenrow2kServices, ReadsTakeTheOldestBytesAndAResetEmptiesTheRing)
{
    traceWrite(d, 0, "0123456789abcdef\n");   // 26 bytes with the tag
    IoctlParams p;
    EXPECT_EQ(readTrace(10, 2, &p), "FENRW2K: 0");
    EXPECT_EQ(p.u32(20), 10u);
    EXPECT_EQ(p.u32(24), 16u);
    EXPECT_EQ(p.errorCode(), 0u);
    // Of the 16 bytes left, 4 are read and the reset drops the other 12, so the unread count
    // reported is the one after the reset.
    EXPECT_EQ(readTrace(4, 2 | 4, &p), "1234");
    EXPECT_EQ(p.u32(24), 0u);
    EXPECT_EQ(traceUnread(d), 0u);
    EXPECT_EQ(readTrace(100), "");
    traceWrite(d, 0, "x\n");
    readTrace(0, 2, &p);   // a buffer of size 0 cannot be locked
    EXPECT_EQ(p.errorCode(), 48u);
    EXPECT_GT(p.u32(24), 11u);   // the line and the lock's own error line
    // Drains both lines, so that the 14 counted below can only be the 9-byte tag and the 5 bytes
    // of "kept\n".
    readTrace(100);
    // Setting the mask goes with the same request; a buffer that cannot be
    // locked is error 48 and the ring is not reset.
    traceWrite(d, 0, "kept\n");
    Request rq;
    IoctlParams q;
    q.setU32(4, 1 | 2 | 4);
    q.setU32(8, 0x800);
    q.setU32(12, 16);
    q.setU32(16, 0x10000);   // no caller space at all
    traceControl(d, &rq, q);
    EXPECT_EQ(q.errorCode(), 48u);
    EXPECT_EQ(q.u32(20), 0u);
    // Exactly 14: the line survived the requested reset, and this failed lock, unlike the one for
    // size 0, added no line of its own.
    EXPECT_EQ(q.u32(24), 14u);
    // The mask is set even though the read in the same request failed.
    EXPECT_EQ(d->traceMask.load(), 0x800u);
}

TEST_F(Fenrow2kServices, AnOverrunKeepsOnlyTheNewestBytesModuloTheWrapLength)
{
    traceWrite(d, 0, "old\n");   // 13 bytes unread
    std::string written;
    const std::string body(200, 'x');
    // Each line is 217 bytes with its tag, so the loop stops after 464 lines, at 100,688 bytes.
    for (int i = 0; written.size() < 100500; ++i) {
        char line[256];
        std::snprintf(line, sizeof line, "FENRW2K: %06d %s\n", i, body.c_str());
        written += line;
        traceWrite(d, 0, "%06d %s\n", i, body.c_str());
    }
    // The unread count is a distance between two ring positions, so whole laps drop out of it.
    // With the 13 old bytes, 100,701 were written, and only the remainder after division by the
    // wrap length is left to read.
    const size_t unread = (13 + written.size()) % kTraceWrap;
    EXPECT_EQ(traceUnread(d), unread);
    const std::string got = readTrace(200000);
    ASSERT_EQ(got.size(), unread);
    EXPECT_EQ(got, written.substr(written.size() - unread));
}

TEST_F(Fenrow2kServices, ALongLineIsCutAndADumpShowsSixteenBytesALine)
{
    traceWrite(d, 0, "%s", std::string(400, 'y').c_str());
    const std::string cut = readTrace(1000);
    // The limit includes the tag: 9 bytes of tag and 246 of the 400 letters.
    EXPECT_EQ(cut.size(), 255u);
    EXPECT_EQ(cut.substr(0, 10), "FENRW2K: y");

    uint8_t bytes[20];
    for (int i = 0; i < 20; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    // The offset 4064 is 0xfe0, so the second line starts at 0xff0 and holds the 4 bytes left of
    // 20. The tag is repeated on each line.
    traceHexDump(d, "ReadEepromDataBlock: Info...pBuffer=\n", 4064, bytes, 20);
    EXPECT_EQ(readTrace(1000), "FENRW2K: ReadEepromDataBlock: Info...pBuffer=\n"
                               "FENRW2K:    00000fe0: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n"
                               "FENRW2K:    00000ff0: 10 11 12 13\n");
}

TEST_F(Fenrow2kServices, AnAttachEmptiesTheRingAndSetsTheMaskAsItsFlagsSay)
{
    traceWrite(d, 0, "before\n");
    traceAttach(d, 3, true);
    EXPECT_EQ(d->traceMask.load(), 0u);   // bit 3 clear: no categories during the attach
    traceWrite(d, TRACE_ATTACH, "hidden\n");
    // The second call, with false, ends the attach, and only now do the flags become the mask.
    traceAttach(d, 3, false);
    EXPECT_EQ(d->traceMask.load(), 3u);
    traceWrite(d, TRACE_ATTACH, "hidden too\n");   // category 0x800 is not in 3
    const std::string text = readTrace(2000);
    EXPECT_EQ(text.find("before"), std::string::npos);
    // Both banners are recorded although 0x800 was in neither mask, so they do not depend on the
    // attach category.
    EXPECT_NE(text.find("FENRW2K: ********************* Start of Attach Process ************************\n"),
              std::string::npos);
    EXPECT_NE(text.find("FENRW2K: ********************* End of Attach Process ************************\n"),
              std::string::npos);
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    // Flags with bit 2 keep the ring; with bit 3 categories stay on.
    traceWrite(d, 0, "kept\n");
    traceAttach(d, 4 | 8 | 0x800, true);
    // The flags 4, 8 and 0x800 are the mask at once, not only after the attach has ended.
    EXPECT_EQ(d->traceMask.load(), 0x80Cu);
    traceWrite(d, TRACE_ATTACH, "shown\n");
    const std::string kept = readTrace(2000);
    // The order shows that the ring was kept. If "kept" were missing, find would give npos, the
    // largest value, and the comparison would fail too.
    EXPECT_LT(kept.find("FENRW2K: kept\n"), kept.find("Start of Attach"));
    EXPECT_NE(kept.find("FENRW2K: shown\n"), std::string::npos);
}

TEST_F(Fenrow2kServices, AFlushPrintsTheUnreadTextAcrossTheRingsEnd)
{
    // Move the positions near the ring's end first.
    const std::string filler(99000, 'f');
    // 495 lines of 200 bytes, 9 of tag and 191 of filler, move the write position on by 99,000;
    // the read below brings the read position up to it.
    for (size_t i = 0; i < filler.size(); i += 200)
        traceWrite(d, 0, "%s", filler.substr(0, 191).c_str());
    readTrace(200000);
    // With the mask at 0 the lines below do not go to the debugger when written, so what is found
    // there later comes from the flush alone.
    inst->clearDebugOutput();
    std::string text;
    for (int i = 0; i < 20; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "line %02d of the flush\n", i);
        text += std::string("FENRW2K: ") + line;
        traceWrite(d, 0, "%s", line);
    }
    traceFlush(d);
    EXPECT_EQ(inst->debugOutput(), text);
    EXPECT_EQ(traceUnread(d), 0u);
}

// ---- workers ----------------------------------------------------------------------------

struct Passes {
    // Atomic because the worker's thread counts while the test's thread reads, and a test may
    // change goOnFor during a run.
    std::atomic<int> calls{0};
    std::atomic<int> goOnFor{0};
};

uint32_t countingPass(void *arg)
{
    auto *p = static_cast<Passes *>(arg);
    // With goOnFor at 3, passes 1 and 2 return 1 and pass 3 returns 0. A value of 0 ends the run
    // at the next pass.
    return ++p->calls < p->goOnFor ? 1 : 0;
}

bool waitFor(const std::function<bool()> &done)
{
    // Polls in real time, for at least two seconds before giving up, because the worker is a real
    // thread that the virtual clock does not drive.
    for (int i = 0; i < 2000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

TEST_F(Fenrow2kServices, AWorkerRunsPassesUntilOneReturnsZeroThenIdles)
{
    // Turns on the start and stop lines that are compared at the end of the test.
    d->traceMask = TRACE_EVENT;
    WorkerThread w;
    Passes passes;
    passes.goOnFor = 3;
    ASSERT_EQ(CreateDaqThread(d, &w, countingPass, &passes, 2), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(passes.calls.load(), 0);   // idle until its side starts it
    StartAdcEvent(&w, 1, 0);
    StartAdcEvent(&w, 1, 1);
    ASSERT_TRUE(waitFor([&] { return passes.calls.load() == 3; }));
    ASSERT_TRUE(timedWait(w.idleEvent, 2000000));
    EXPECT_EQ(w.running.load(), 0u);
    // Still marked started: a second start only says so.
    StartAdcEvent(&w, 1, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(passes.calls.load(), 3);
    StopAdcEvent(&w, 1, 0, false);   // a transfer still active: nothing
    EXPECT_EQ(w.started.load(), 1u);
    StopAdcEvent(&w, 0, 0, true);
    StopAdcEvent(&w, 0, 0, true);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(ExitDaqThread(&w));
    // Finishing below the exit's 1 s wait shows that the idle worker answered and no wait ran out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    EXPECT_EQ(w.thread, nullptr);
    EXPECT_EQ(readTrace(4000), "FENRW2K: StartAdcEvent: Info...not starting adcEvent, acquisition and transfer "
                               "need to be active\n"
                               "FENRW2K: StartAdcEvent: Info...starting adcEvent\n"
                               "FENRW2K: StartAdcEvent: Info...adcEvent already started\n"
                               "FENRW2K: StopAdcEvent: Info...stopping adcEvent\n"
                               "FENRW2K: StopAdcEvent: Info...adcEvent not started\n");
}

TEST_F(Fenrow2kServices, APausedWorkerStopsAndAFailedCreationLeavesNothing)
{
    WorkerThread w;
    Passes passes;
    passes.goOnFor = 1 << 30;   // would go on for ever
    ASSERT_EQ(CreateDaqThread(d, &w, countingPass, &passes, 1), 1u);
    StartAdcEvent(&w, 1, 1);
    ASSERT_TRUE(waitFor([&] { return passes.calls.load() >= 3; }));
    // Clearing the flag by hand does not end the run, since the passes still return 1; the pause
    // has to wait for one that returns 0.
    w.started.store(0);
    // The pause waits for the worker to fall idle: here its next pass says so.
    std::atomic<bool> paused{false};
    std::thread pauser([&] {
        workerPause(&w);
        paused = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(paused.load());
    passes.goOnFor = 0;
    pauser.join();
    EXPECT_EQ(w.running.load(), 0u);
    // Sampled after the pause has returned, so any later pass would change the count.
    const int after = passes.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(passes.calls.load(), after);
    EXPECT_TRUE(ExitDaqThread(&w));

    WorkerThread none;
    EXPECT_EQ(CreateDaqThread(d, &none, nullptr, nullptr, 2), 0u);
    // Makes the next thread creation fail. The worker must then be left with neither a thread nor
    // an event, and an exit on it just returns false.
    inst->failSystemThreadCreation(0);
    WorkerThread failed;
    EXPECT_EQ(CreateDaqThread(d, &failed, countingPass, &passes, 2), 0u);
    EXPECT_EQ(failed.thread, nullptr);
    EXPECT_EQ(failed.goEvent, nullptr);
    EXPECT_FALSE(ExitDaqThread(&failed));
}

TEST_F(Fenrow2kServices, AnExitWaitsForAPassHeldPastEveryTimeOutBeforeItFrees)
{
    // The pass holds on past the pause's two 10 s waits and the exit's 1 s
    // wait; the exit then returns only once the thread has ended.
    struct Held {
        // These flags live on the test's stack and the pass uses them until it returns, so the
        // exit must not come back while the thread still runs.
        std::atomic<bool> release{false};
        std::atomic<bool> entered{false};
        std::atomic<bool> returned{false};
    } held;
    WorkerThread w;
    ASSERT_EQ(CreateDaqThread(d, &w,
                              [](void *arg) -> uint32_t {
                                  auto *h = static_cast<Held *>(arg);
                                  h->entered = true;
                                  while (!h->release.load())
                                      std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                  h->returned = true;
                                  // Asks for another pass even after the release, so the thread
                                  // ends because of the exit and not because the work ran out.
                                  return 1;
                              },
                              &held, 2),
              1u);
    StartAdcEvent(&w, 1, 1);
    ASSERT_TRUE(waitFor([&] { return held.entered.load(); }));
    std::thread releaser([&] {
        // Two waits of 10 s and one of 1 s make 21 s; the extra half second holds the pass beyond
        // all three.
        std::this_thread::sleep_for(std::chrono::milliseconds(21500));
        held.release = true;
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(ExitDaqThread(&w));   // the exited event did not come within its second
    EXPECT_TRUE(held.returned.load());
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(21));
    EXPECT_EQ(w.thread, nullptr);
    releaser.join();
}

// ---- services ----------------------------------------------------------------------------

TEST_F(Fenrow2kServices, BusyWaitsSkipTheirTimeAndPollsAreBounded)
{
    const int64_t t0 = inst->clock().nowNs();
    delayExecution(d, 70000);
    // 70,000 us is 70,000,000 ns, and the virtual clock moves by exactly that without a real
    // delay.
    EXPECT_EQ(inst->clock().nowNs() - t0, 70000000);
    EXPECT_EQ(readTrace(100), "");   // category 0x12000 is off
    d->traceMask = TRACE_DELAY;
    delayExecution(d, 5);
    EXPECT_EQ(readTrace(200), "FENRW2K: delayExecution: Entry...delay=5us\nFENRW2K: delayExecution: Exit...\n");
    const int64_t start = elapsedTicks(0);
    inst->clock().step(1500);
    // Ticks are 100 ns long, so 1,500 ns are 15 of them.
    EXPECT_EQ(elapsedTicks(start), 15);

    const int64_t s0 = querySystemTime();
    waitSystemTime20ms();
    const int64_t waited = querySystemTime() - s0;
    EXPECT_GT(waited, 200000);
    // 20 ms are 200,000 ticks. The wait may overshoot by at most one poll quantum, turned from
    // microseconds into ticks by the factor 10.
    EXPECT_LE(waited, 200000 + kPollQuantumUs * 10);
    int polls = 0;
    auto never = [](void *c) {
        ++*static_cast<int *>(c);
        return false;
    };
    EXPECT_FALSE(pollSystemTime20ms(never, &polls));
    // One poll for each quantum in 20,000 us, with two to spare for the rounding and the ends. The
    // bound keeps a condition that stays false from hanging the caller.
    EXPECT_LE(polls, 20000 / int(kPollQuantumUs) + 2);
    const int64_t s1 = querySystemTime();
    EXPECT_TRUE(pollSystemTime20ms([](void *) { return true; }, nullptr));
    // A condition that holds at the first poll costs no time at all.
    EXPECT_EQ(querySystemTime(), s1);
}

TEST_F(Fenrow2kServices, BuffersLockOnlyWhenTheCallerCanReachThem)
{
    space = kCreateCallerSpace();
    void *host = nullptr;
    const uint32_t at = kCallerAlloc(space, 64, true, &host);
    Request rq;
    rq.caller = space;
    // Starts as a non-null value, so that the null found afterwards proves the failed lock cleared
    // it.
    LockedBuffer *mdl = reinterpret_cast<LockedBuffer *>(1);
    EXPECT_EQ(utilLockBuffer(d, &rq, at, 0, &mdl), nullptr);
    EXPECT_EQ(mdl, nullptr);
    EXPECT_EQ(utilLockBuffer(d, &rq, 0, 8, &mdl), nullptr);
    // Bytes 60 to 67 of a 64-byte block: the last four lie outside it. This failure leaves no
    // trace line, while the zero length and the null address above each leave one.
    EXPECT_EQ(utilLockBuffer(d, &rq, at + 60, 8, &mdl), nullptr);
    EXPECT_EQ(mdl, nullptr);
    EXPECT_EQ(inst->lockedBuffersOutstanding(), 0u);
    // The result is the host's view of the same bytes, with the offset of 8 kept.
    EXPECT_EQ(utilLockBuffer(d, &rq, at + 8, 8, &mdl), static_cast<uint8_t *>(host) + 8);
    EXPECT_EQ(inst->lockedBuffersOutstanding(), 1u);
    utilUnlockBuffer(&mdl);
    EXPECT_EQ(mdl, nullptr);
    EXPECT_EQ(inst->lockedBuffersOutstanding(), 0u);
    EXPECT_EQ(readTrace(400), "FENRW2K: utilLockBuffer: ERROR...invalid buffer, bufptr=0x00010000, buflen=0\n"
                              "FENRW2K: utilLockBuffer: ERROR...invalid buffer, bufptr=0x00000000, buflen=8\n");

    // The self-test buffer at the end of a larger block, as kernel memory.
    auto *block = static_cast<uint8_t *>(allocMemory(8000, kPoolTag, kNonPaged));
    EXPECT_EQ(allocMemory(16, kPoolTag, 0), nullptr);   // paged memory is not built
    EXPECT_EQ(utilLockKernelBuffer(d, block + 4000, 4000, &mdl), block + 4000);
    utilUnlockBuffer(&mdl);
    // The range above ended exactly at the block's end; one byte more must be refused.
    EXPECT_EQ(utilLockKernelBuffer(d, block + 4000, 4001, &mdl), nullptr);
    EXPECT_NE(physicalAddress32(block), 0u);
    freeMemory(block, 8000, kNonPaged);
}

TEST_F(Fenrow2kServices, RegistryValuesAreReadIntoAZeroedBufferWhenTheyFit)
{
    uint8_t b[8];
    // The fill pattern shows whether the buffer was cleared: after the missing value below, the
    // first byte must be 0 and not 0x55.
    std::memset(b, 0x55, sizeof b);
    EXPECT_EQ(readRegistryValue("tiro\\fenrw2K0", "Protocol", REG_DWORD, b, 4), 4u);
    // 400 is 0x190, stored low byte first as 0x90 and 0x01.
    EXPECT_EQ(b[0] | b[1] << 8, 400);
    std::memset(b, 0x55, sizeof b);
    EXPECT_EQ(readRegistryValue("tiro\\fenrw2K0", "Missing", REG_DWORD, b, 4), 0u);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(readRegistryValue("tiro\\fenrw2K0", "Name", REG_SZ, b, 8), 0u);   // 13 bytes do not fit
    // The value would fit no better here, but the type asked for is also wrong: the value is a
    // string, not a dword.
    EXPECT_EQ(readRegistryValue("tiro\\fenrw2K0", "Name", REG_DWORD, b, 8), 0u);
    EXPECT_EQ(readRegistryValue("tiro\\fenrw2K9", "Protocol", REG_DWORD, b, 4), 0u);
    char text[16];
    // The length counts the terminating zero: 12 characters and 1.
    EXPECT_EQ(readRegistryValue("tiro\\fenrw2K0", "Name", REG_SZ, text, 16), 13u);
    EXPECT_STREQ(text, "fenrowdev2K0");
}

TEST_F(Fenrow2kServices, WindowsAreMappedAndTracedByTheirLow32Bits)
{
    void *va = utilMapIoSpace(d, 0xF0002000, 4098);
    ASSERT_NE(va, nullptr);
    EXPECT_EQ(inst->mappingsOutstanding(), 1u);
    utilUnmapIoSpace(d, va, 4098);
    EXPECT_EQ(inst->mappingsOutstanding(), 0u);
    char expect[200];
    // The trace prints only 32 bits of an address, so a 64-bit host pointer has to be cut the same
    // way before the texts can match.
    const auto low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(va));
    std::snprintf(expect, sizeof expect,
                  "FENRW2K: utilMapIoSpace: Address=0xf0002000, Count=0x1002, VirtualAddress=0x%x\n"
                  "FENRW2K: utilUnmapIoSpace: VirtualAddress=0x%x, Count=0x1002\n",
                  low, low);
    EXPECT_EQ(readTrace(400), expect);
}

} // namespace
