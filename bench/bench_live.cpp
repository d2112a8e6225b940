// One averaged hit on the simulated card, as the main program takes it:
// StartMAV32C, the status poll until the data, then the time records of the
// trigger and one response channel. The strike is asked for on demand as soon
// as the measurement has been started.
//
// Floor: the time from the strike to the record's last sample, plus the sleeps
// the library asked for in the calls other than the empty status polls (the
// mailbox handshakes), plus one 32 ms poll period (the poll that finds the
// record complete comes up to one period after it). Reported: overhead / floor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "cardlink.h"
#include "dspprog.h"
#include "gorlan.h"
#include "kernel/testhook.h"

namespace
{

using Clock = std::chrono::steady_clock;
constexpr double kRate = 51200.0;
constexpr int16_t kDelay = 10; // the default project's trigger delay, percent

dspprog::Switches *model()
{
    static dspprog::Switches *m = [] {
        kern::testhook::instance();
        auto *s = static_cast<dspprog::Switches *>(kern::testhook::dspMemoryClientSwitches(0));
        if (s && Init32_8ch() != 0)
            s = nullptr;
        if (s) {
            _SetAvgMode_VB_4(1);
            double range = 20000.0, ratio = 2.56;
            _SetFrange_VB_8(&range, &ratio);
        }
        return s;
    }();
    return m;
}

void BM_LiveHit(benchmark::State &state)
{
    dspprog::Switches *sw = model();
    if (!sw) {
        state.SkipWithError("no simulated DSP card with the program model");
        return;
    }
    int32_t n = int32_t(state.range(0));
    _SetBSize_VB_4(&n);
    for (int16_t ch : {int16_t(1), int16_t(2)}) {
        double fs = 0.2;
        _SetChannel_VB_36(ch, &fs, 1.0, 1, 10.0, kDelay, n);
    }
    _SetTrig_VB_20(1, 10.0, kDelay, n);
    sw->strikeMode = dspprog::StrikeOnDemand;
    sw->strikeRequests = 0;

    const size_t len = static_cast<size_t>(n);
    std::vector<float> a(len), b(len), c(2 * len), rec(65536);
    // The record's last sample after the strike: the trigger (a sample or two
    // into the pulse), the delay, the block.
    const double recordMs = (2.0 + double(kDelay) / 100.0 * n + n) / kRate * 1000.0;
    double wall = 0, floor = 0, reads = 0;
    int64_t hits = 0, empty = 0;
    for (auto _ : state) {
        gorlan::resetRequestedSleep();
        const auto t0 = Clock::now();
        int32_t one = 1;
        _StartMAV32C_VB_4(&one);
        sw->strikeRequests = 1;
        int32_t r, count = 0, bs = n;
        int guard = 0;
        do
            r = _GetMAVGStatus_VB_20(&bs, &count, a.data(), b.data(), c.data());
        while (r > 0 && ++guard < 1000);
        int32_t ov = 0;
        const auto tr = Clock::now();
        _GetFloatArr_VB_16(1, rec.data(), n, &ov);
        _GetFloatArr_VB_16(2, rec.data(), n, &ov);
        reads += std::chrono::duration<double, std::milli>(Clock::now() - tr).count() - 64.0;
        wall += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        const int32_t polls = _GetMAVGStub_VB_4(0);
        empty += polls;
        floor += recordMs + double(gorlan::requestedSleepMs() - 32 * int64_t(polls)) + 32.0;
        ++hits;
        if (r != 0 || count != 1) {
            state.SkipWithError("the hit did not come");
            break;
        }
    }
    sw->strikeMode = dspprog::StrikePaced;
    const double h = double(hits ? hits : 1);
    state.counters["wall_ms"] = wall / h;
    state.counters["floor_ms"] = floor / h;
    state.counters["overhead_ratio"] = floor > 0 ? (wall - floor) / floor : 0.0;
    state.counters["empty_polls"] = double(empty) / h;
    state.counters["records_beyond_sleeps_ms"] = reads / h;
}
BENCHMARK(BM_LiveHit)
    ->Arg(1024)
    ->Arg(2048)
    ->Arg(4096)
    ->Arg(8192)
    ->Arg(16384)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(8);

} // namespace

BENCHMARK_MAIN();
