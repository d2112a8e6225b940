// fenrow2k on a simulated 9056 board (its ready bits set at the first read):
//   BM_RegRead / BM_RegWrite     regReadRaw / regWriteRaw, tracing off, no DMA;
//                                x_floor: ratio to a std::mutex lock, a 16-bit
//                                load or store of a plain array and the unlock
//   BM_DaqioReadWordTraceOff     x_raw: DaqioReadWord with its category off
//                                against regReadRaw
//   BM_ForcedLoad                the attach of the board with the force flag
//                                set (the load-time scan's), then its detach;
//                                x_floor: ratio to the same register traffic
//                                by hand (the CNTRL writes, then per word one
//                                CNTRL read, one CPLD read and one byte-swapped
//                                CPLD write), skipped_ms: the clock it skips
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "fenrow2k.h"
#include "kernel/instance.h"
#include "sim/acqboard/acqboard.h"

using namespace fenrow2k;

namespace fenrow2k {
extern const uint8_t kFpgaImage9056[];   // the driver's embedded image
}

namespace {

struct Bench {
    std::unique_ptr<Instance> inst;
    std::unique_ptr<InstanceScope> scope;
    DriverState *d = nullptr;
    BoardRecord b;
    sim::AcqBoard *board = nullptr;
};

Bench &bench()
{
    static Bench *x = [] {
        auto *p = new Bench;
        Instance::Options o;
        o.machineText = "[hardware b]\ntype = acqboard\nbus = 1\nslot = 4\nreadyreads = 0\nfault.configured = 1\n";
        o.virtualClock = true;
        p->inst = Instance::create(o);
        if (!p->inst)
            std::abort();
        p->scope = std::make_unique<InstanceScope>(*p->inst);
        p->d = createDriverState(nullptr);
        p->board = sim::acqBoard(*p->inst, 0);
        p->b.driver = p->d;
        p->b.protocol = 400;
        p->b.location.bus = 1;
        p->b.location.slot = 4;
        p->b.location.deviceType = 40;
        p->b.location.protocol = 400;
        p->b.location.locationKnown = 1;
        if (!CommAttach(&p->b))
            std::abort();
        return p;
    }();
    return *x;
}

double floorAccessNs()
{
    std::mutex m;
    static volatile uint16_t regs[2048];
    const int reps = 2000000;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) {
        std::lock_guard<std::mutex> l(m);
        regs[93] = static_cast<uint16_t>(regs[93] + 1);
    }
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / (2.0 * reps);   // a load and a store
}

template <typename Fn>
double perIteration(benchmark::State &state, Fn fn)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        fn();
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / double(state.iterations());
}

void BM_RegRead(benchmark::State &state)
{
    Bench &x = bench();
    const double floor = floorAccessNs();
    const double ns = perIteration(state, [&] { benchmark::DoNotOptimize(regReadRaw(&x.b, DigitalMark)); });
    state.counters["ns"] = ns;
    state.counters["x_floor"] = ns / floor;
}

void BM_RegWrite(benchmark::State &state)
{
    Bench &x = bench();
    const double floor = floorAccessNs();
    uint16_t v = 0;
    const double ns = perIteration(state, [&] { regWriteRaw(&x.b, 40, ++v); });
    state.counters["ns"] = ns;
    state.counters["x_floor"] = ns / floor;
}

void BM_DaqioReadWordTraceOff(benchmark::State &state)
{
    Bench &x = bench();
    x.d->traceMask = 0;
    double raw = 0;
    {
        const int reps = 200000;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < reps; ++i)
            benchmark::DoNotOptimize(regReadRaw(&x.b, DigitalMark));
        raw = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / reps;
    }
    const double ns = perIteration(state, [&] { benchmark::DoNotOptimize(DaqioReadWord(&x.b, DigitalMark)); });
    state.counters["ns"] = ns;
    state.counters["x_raw"] = ns / raw;
}

// The same register traffic as the 9056 loader's, by hand, nothing traced.
void handLoad(Bench &x, const uint8_t *data, uint32_t words)
{
    volatile uint8_t *bridge = x.b.location.bridge, *regs = x.b.location.registers;
    for (uint32_t v : {0x000C767Cu, 0x000C767Cu, 0x400C767Cu, 0x000C767Cu, 0x200C767Cu, 0x000C767Cu, 0x000C767Cu,
                       0x000D767Cu, 0x000C767Cu})
        writeRegister32(bridge + 0x6C, v);
    (void)readRegister16(regs + 0x1000);
    for (uint32_t i = 0; i < words; ++i) {
        if (readRegister32(bridge + 0x6C) & (1u << 17))
            return;
        (void)readRegister16(regs + 0x1000);
        writeRegister16(regs + 0x1000, static_cast<uint16_t>(data[2 * i] << 8 | data[2 * i + 1]));
    }
}

void BM_ForcedLoad(benchmark::State &state)
{
    Bench &x = bench();
    CommDetach(&x.b);
    x.b.location.forceFpgaLoad = 1;
    x.d->traceMask = 0;
    // The floor: the same traffic by hand on the same board.
    double floorNs = 0;
    {
        x.b.location.registers = static_cast<uint8_t *>(mapIoSpace(x.board->boardWindow(), kRegisterWindowBytes, false));
        x.b.location.bridge = static_cast<uint8_t *>(mapIoSpace(x.board->bridgeWindow(), kBridgeWindowBytes, false));
        const auto t0 = std::chrono::steady_clock::now();
        handLoad(x, kFpgaImage9056 + kImage9056HeaderSize, (kImage9056Size - kImage9056HeaderSize) / 2);
        floorNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        if (!x.board->fpgaConfigured())
            state.SkipWithError("the hand-written load did not configure the board");
        unmapIoSpace(const_cast<uint8_t *>(x.b.location.registers), kRegisterWindowBytes);
        unmapIoSpace(const_cast<uint8_t *>(x.b.location.bridge), kBridgeWindowBytes);
        x.b.location.registers = x.b.location.bridge = nullptr;
    }
    const int64_t skipped0 = x.inst->clock().skippedNs();
    int64_t loads = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        x.d->traceReadPos = x.d->traceWritePos = 0;
        if (!CommAttach(&x.b))
            state.SkipWithError("the attach failed");
        CommDetach(&x.b);
        ++loads;
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
                      double(loads);
    state.counters["wall_ms"] = ns / 1e6;
    state.counters["floor_ms"] = floorNs / 1e6;
    state.counters["x_floor"] = ns / floorNs;
    state.counters["skipped_ms"] = double(x.inst->clock().skippedNs() - skipped0) / 1e6 / double(loads);
}

} // namespace

BENCHMARK(BM_RegRead);
BENCHMARK(BM_RegWrite);
BENCHMARK(BM_DaqioReadWordTraceOff);
BENCHMARK(BM_ForcedLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
