// fenrow2k's analog-input worker pass on a simulated newer board (9056, 48 MHz)
// at its shortest scan period, 83 ns with one channel (the pacer at 4 ticks,
// some 24,000 samples every 2 ms), continuous, into a circular buffer:
//   BM_InputPass   one pass over the 2 ms of scans that the clock, stepped
//                  before it (outside the timing), brought into the ring;
//                  x_floor: ratio to memcpy of the same bytes from the ring
//                  into a buffer like the caller's, at the same place;
//                  period_pct: the pass's share of
//                  the 2 ms period; samples: moved per pass
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fenrow2k.h"
#include "kernel/instance.h"
#include "sim/acqboard/acqboard.h"

using namespace fenrow2k;

namespace {

constexpr int64_t kPeriodNs = 2000000;
constexpr uint32_t kBufferSamples = 1000003;   // no multiple of a pass: the copies wrap anywhere

struct Run {
    std::unique_ptr<Instance> inst;
    std::unique_ptr<InstanceScope> scope;
    DriverState *d = nullptr;
    OpenContext *c = nullptr;
    sim::AcqBoard *board = nullptr;
    std::vector<uint16_t> user = std::vector<uint16_t>(kBufferSamples);
    std::vector<uint16_t> scratch = std::vector<uint16_t>(kBufferSamples);
};

void put32(uint8_t *p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

Run *setUp()
{
    auto *x = new Run;
    Instance::Options o;
    o.machineText = "[hardware b]\ntype = acqboard\nbus = 1\nslot = 4\ndevice = 0x0468\nsubsystem = 0x0002\n"
                    "eeprom = board\nserial = 1\nboardtype = 40\nfault.configured = 1\n";
    o.virtualClock = true;
    x->inst = Instance::create(o);
    if (!x->inst)
        return nullptr;
    x->scope = std::make_unique<InstanceScope>(*x->inst);
    x->d = createDriverState(nullptr);
    x->board = sim::acqBoard(*x->inst, 0);
    OpenContext *c = x->c = new OpenContext;
    c->inputRing = static_cast<uint8_t *>(allocMemory(kRingBytes, kPoolTag, kNonPaged));
    c->inputDescriptors = static_cast<uint8_t *>(allocMemory(kDescriptorBytes, kPoolTag, kNonPaged));
    c->outputRing = static_cast<uint8_t *>(allocMemory(kRingBytes, kPoolTag, kNonPaged));
    c->outputDescriptors = static_cast<uint8_t *>(allocMemory(kDescriptorBytes, kPoolTag, kNonPaged));
    for (KMutex **m : {&c->outputBufferMutex, &c->inputMutex, &c->outputMutex, &c->countersMutex,
                       &c->calibrationMutex})
        *m = initMutex();
    c->board.driver = x->d;
    c->board.protocol = 400;
    c->board.location.bus = 1;
    c->board.location.slot = 4;
    c->board.location.deviceType = 40;
    c->board.location.protocol = 400;
    c->board.location.locationKnown = 1;
    if (!entryInitDevice(x->d, c) || !c->analogInputReady)
        return nullptr;
    x->d->traceMask = 0;

    // One analog entry without a sample period, continuous, started at once.
    uint8_t entry[16] = {};
    put32(entry + 8, 0x2 | 7u << 23);
    uint8_t triggers[kTriggerBlockBytes] = {};
    IoctlParams p;
    p.setU32(4, 2);
    p.setU32(20, 83);
    p.setU32(44, 1);
    adcConfigureFrom(c, p, entry, triggers, nullptr);
    if (p.errorCode() || !c->configured)
        return nullptr;
    x->board->setChannelSource(0, sim::AcqSource::ramp(0));
    if (adcArm(c))
        return nullptr;
    // The caller's circular buffer, handed over as the start would; no
    // worker runs, the benchmark makes the passes.
    acquire(c->inputBufferMutex);
    c->inputBuffer.system = c->inputBuffer.write = x->user.data();
    c->inputBuffer.samples = kBufferSamples;
    c->inputBuffer.bytes = uint64_t(kBufferSamples) * 2;
    c->inputBuffer.circular = 1;
    c->bufferScans = kBufferSamples;
    c->statusWords[kStatusBits] |= kTransferActive;
    release(c->inputBufferMutex);
    return x;
}

Run &run()
{
    static Run *x = setUp();
    if (!x)
        std::abort();
    return *x;
}

void BM_InputPass(benchmark::State &state)
{
    Run &x = run();
    OpenContext *c = x.c;
    // Settle the counting: a few periods first.
    for (int i = 0; i < 5; ++i) {
        x.inst->clock().step(kPeriodNs);
        adcEvent(c);
    }
    double passNs = 0, floorNs = 0;
    uint64_t samples = 0, passes = 0;
    for (auto _ : state) {
        x.inst->clock().step(kPeriodNs);
        // The board catches up with the clock at its next access: that one
        // comes before the timing, so the pass meets only its own stalls.
        benchmark::DoNotOptimize(regReadRaw(&c->board, DigitalMark));
        const uint32_t before = c->statusWords[kStatusScansMoved];
        const uint32_t readAt = c->ringReadIndex;
        const auto writeAt = static_cast<uint32_t>(c->inputBuffer.write - c->inputBuffer.system);
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(adcEvent(c));
        const auto t1 = std::chrono::steady_clock::now();
        const uint32_t moved = c->statusWords[kStatusScansMoved] - before;
        // The floor: the same bytes from the ring into a buffer like the
        // caller's, at the same place (so as cold), in as few pieces as the
        // two ends allow.
        const auto f0 = std::chrono::steady_clock::now();
        for (uint32_t left = moved, from = readAt, to = writeAt; left > 0;) {
            const uint32_t n = std::min({left, kRingSamples - from, kBufferSamples - to});
            std::memcpy(x.scratch.data() + to, c->board.input.ring + from, size_t(n) * 2);
            from = (from + n) % kRingSamples;
            to = (to + n) % kBufferSamples;
            left -= n;
        }
        benchmark::ClobberMemory();
        const auto f1 = std::chrono::steady_clock::now();
        const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
        state.SetIterationTime(ns / 1e9);
        passNs += ns;
        floorNs += std::chrono::duration<double, std::nano>(f1 - f0).count();
        samples += moved;
        ++passes;
    }
    if (c->statusWords[kStatusError])
        state.SkipWithError("the run ended with an error");
    state.counters["samples"] = double(samples) / double(passes);
    state.counters["x_floor"] = passNs / floorNs;
    state.counters["period_pct"] = 100.0 * passNs / double(passes) / double(kPeriodNs);
}

} // namespace

BENCHMARK(BM_InputPass)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500)->Repetitions(3);

BENCHMARK_MAIN();
