// The library's card start and one mailbox round trip through the whole chain
// (library -> utility library -> kernel layer -> vexa1 -> simulated card -> DSP
// program model). The floor is the sum of the sleeps the library itself asked
// for; the driver's stalls are skipped time and cost nothing, reported beside.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "cardlink.h"
#include "dspmap/dspmap.h"
#include "gorlan.h"
#include "kernel/testhook.h"

namespace
{

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void report(benchmark::State &state, double wallMs, double floorMs, double skippedMs, int64_t n)
{
    state.counters["wall_ms"] = wallMs / double(n);
    state.counters["floor_ms"] = floorMs / double(n);
    state.counters["overhead_ratio"] = floorMs > 0 ? (wallMs - floorMs) / floorMs : 0.0;
    state.counters["skipped_ms"] = skippedMs / double(n);
}

void BM_Init32_8chBoot(benchmark::State &state)
{
    double wall = 0, floor = 0, skipped = 0;
    int64_t n = 0;
    for (auto _ : state) {
        gorlan::resetRequestedSleep();
        int64_t s0 = kern::testhook::skippedNs();
        auto t0 = Clock::now();
        int32_t r = Init32_8ch();
        wall += msSince(t0);
        floor += double(gorlan::requestedSleepMs());
        skipped += double(kern::testhook::skippedNs() - s0) / 1e6;
        ++n;
        if (r != 0) {
            state.SkipWithError("Init32_8ch did not give 0");
            break;
        }
    }
    report(state, wall, floor, skipped, n ? n : 1);
}
BENCHMARK(BM_Init32_8chBoot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_MailboxRoundTrip(benchmark::State &state)
{
    if (Init32_8ch() != 0) {
        state.SkipWithError("Init32_8ch did not give 0");
        return;
    }
    double wall = 0, floor = 0, skipped = 0;
    int64_t n = 0;
    for (auto _ : state) {
        gorlan::resetRequestedSleep();
        int64_t s0 = kern::testhook::skippedNs();
        auto t0 = Clock::now();
        int32_t status = CallDo32(dspmap::CmdApplyChannels);
        uint32_t message = gorlan::DspWaitDone();
        wall += msSince(t0);
        floor += double(gorlan::requestedSleepMs());
        skipped += double(kern::testhook::skippedNs() - s0) / 1e6;
        ++n;
        if (status != 1 || message != dspmap::MsgDone) {
            state.SkipWithError("the mailbox round trip failed");
            break;
        }
    }
    report(state, wall, floor, skipped, n ? n : 1);
}
BENCHMARK(BM_MailboxRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    // A shared block of our own, so the benchmark never touches a station's.
    std::string thist = "/thist-bench-" + std::to_string(getpid());
    setenv("ORVO_THIST", thist.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shm_unlink(thist.c_str());
    return 0;
}
