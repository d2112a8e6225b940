// ReadScans of one block right after a strike, 4 scan-list entries, beside its
// floor: the struck-part model writing the same four records into plain arrays.
// The read runs on the window thread, so the 8,192-scan time is also set
// against the main window's 50 ms budget.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "fastest_reporter.h"
#include "struckpart.h"
#include "tiro.h"
#include "tirosim.h"

namespace
{

using Clock = std::chrono::steady_clock;
// Serves both as the unit's scan rate and to turn a block length into simulated time: 8,192 scans
// last 0.16 s.
constexpr double kRate = 51200.0;
constexpr int kEntries = 4;

// ok turns true only when makeRig has got as far as a successful Arm, so a caller checks it before
// touching the buffer.
struct Rig {
    tiro::AcqSystem system;
    tiro::AcqDevice device;
    tiro::AcqBuffer buffer;
    bool ok = false;
};

Rig makeRig(int scans)
{
    // The simulator calls take no instance, so what an earlier benchmark run set up is cleared
    // before the new settings go in.
    tirosim::reset();
    tirosim::useSteppedClock();
    tirosim::setStrikes(tirosim::Strikes::OnDemand);
    tirosim::setUnits(tiro::defaultUnits());
    Rig r;
    r.system = tiro::createAcqSystem();
    r.device = r.system.AddDevice().value();
    auto module = r.device.Units()->Attach(1).value();
    if (!module.Activate() || !tiro::Object(module).as<tiro::AcqModuleDetail>()->Refresh())
        return r;
    auto groups = tiro::Object(module).as<tiro::AcqModuleDetail>()->ChannelGroups().value();
    auto channels = groups.Item(1)->as<tiro::AcqChannelGroup>()->Channels().value();
    auto config = r.device.Acquisition().value();
    auto list = config.ScanList().value();
    for (int n = 1; n <= kEntries; ++n) {
        auto c = channels.Item(n)->as<tiro::AcqChannel>().value();
        // Enable runs only when Add gave 0, and a failed Enable returns the rig with ok still
        // false.
        if (list.Add(c).value() == 0 && !c.Enable())
            return r;
        (void)tiro::Object(c).as<tiro::AcqAnalogChannel>()->SetRange(7);
        // Only the first entry gets a trigger type, which matches the model benchmark, where
        // record 0 has the Trigger role.
        if (n == 1) {
            auto type = c.TriggerTypes()->Item(10).value();
            (void)type.Select();
        }
    }
    r.buffer = r.device.Buffer().value();
    (void)config.SetScanRate(float(kRate));
    (void)r.buffer.SetBufferScans(scans);
    (void)config.SetPostTriggerScans(scans);
    r.ok = r.device.Arm().ok();
    return r;
}

// Times the read alone by hand: rearming, the strike and the clock step happen before t0 in each
// iteration.
void BM_ReadScans(benchmark::State &state)
{
    const int n = int(state.range(0));
    Rig r = makeRig(n);
    if (!r.ok) {
        state.SkipWithError("the simulated unit could not be set up");
        return;
    }
    // Holds the whole block of all entries: 8,192 scans of 4 entries need 32,768 floats.
    std::vector<float> scans(size_t(n) * kEntries);
    for (auto _ : state) {
        (void)r.device.Rearm();
        tirosim::strikeNow();
        // Moves the simulated clock past the end of the block, 0.16 + 0.01 = 0.17 s for 8,192
        // scans, so the whole block is due before the timed read begins.
        tirosim::stepClock(double(n) / kRate + 0.01);
        const auto t0 = Clock::now();
        const auto got = r.buffer.ReadScans(scans, n);
        const auto t1 = Clock::now();
        // A short block is an error too, because its time would not compare with a full one.
        if (!got || got.value() != n) {
            state.SkipWithError("no block to read");
            return;
        }
        benchmark::DoNotOptimize(scans.data());
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

// Builds a new hit with the next number k in each iteration, so the cost of constructing the part
// is in the time as well as the four records.
void BM_ModelRecords(benchmark::State &state)
{
    const int n = int(state.range(0));
    const simpart::PartSettings settings;
    std::vector<std::vector<float>> records(kEntries, std::vector<float>(size_t(n)));
    std::uint64_t k = 1;
    for (auto _ : state) {
        const simpart::StruckPart hit(settings, k++);
        for (int e = 0; e < kEntries; ++e) {
            const auto role = e == 0 ? simpart::ChannelRole::Trigger : simpart::ChannelRole::Response;
            hit.recordVolts({kRate, double(0.2f), role, e + 1}, 0, records[size_t(e)]);
        }
        benchmark::DoNotOptimize(records[0].data());
    }
}

BENCHMARK(BM_ReadScans)->Arg(8192)->Arg(65536)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK(BM_ModelRecords)->Arg(8192)->Arg(65536)->Unit(benchmark::kMicrosecond)->Repetitions(3);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    FastestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char *size : {"8192", "65536"}) {
        const auto r = reporter.times.find(std::string("BM_ReadScans/") + size);
        const auto f = reporter.times.find(std::string("BM_ModelRecords/") + size);
        // A run that was filtered out or failed has no entry in the map; the test for a positive
        // floor keeps the division below valid.
        if (r == reporter.times.end() || f == reporter.times.end() || f->second <= 0)
            continue;
        // The budget of 50 ms is 50,000 us, so a read of 1,000 us prints as 2.00 %.
        std::printf("N = %s x %d entries: ReadScans %.1f us, model records %.1f us, ratio %.2f (goal <= 1.5); "
                    "%.2f %% of the window's 50 ms budget\n",
                    size, kEntries, r->second, f->second, r->second / f->second, 100.0 * r->second / 50000.0);
    }
    benchmark::Shutdown();
    return 0;
}
