// Client-side transfers to the simulated DSP card through vexa1, on the
// shipped machine file (the default instance), beside memcpy of the same bytes.
//   ns_per_word   time per 32-bit word moved
//   x_memcpy      ratio to memcpy of the same number of bytes
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/client.h"

namespace {

// Measures reads and writes through the kernel client, one word at a time and in large blocks,
// against memcpy. The device is opened on first use and its handle is shared by all the card
// benchmarks; a failed open ends the program, as nothing could be measured without it. Each card
// benchmark first gets its floor from memcpyNs, then times its loop with its own clock for the
// x_memcpy ratio, while report adds the figures common to all.
kern::Handle device()
{
    static kern::Handle h = [] {
        kern::Handle d = nullptr;
        if (kern::kOpen("dsp0a", &d) != kern::STATUS_SUCCESS)
            std::abort();
        return d;
    }();
    return h;
}

// Nanoseconds memcpy takes for `bytes`, measured over enough repetitions.
double memcpyNs(size_t bytes)
{
    std::vector<uint8_t> a(bytes, 1), b(bytes);
    // Small copies need many repetitions to stand out from the clock's resolution: 4 bytes are
    // copied 2,000,000 times, the 1 MiB of the block runs 200 times.
    const int reps = bytes < 1024 ? 2000000 : 200;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
        // Changes the source each time so that the copies cannot be merged into one. bytes must
        // not be 0 because of the modulo, and this small step is part of the measured time.
        a[i % bytes] ^= 1;
    }
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / reps;
}

void report(benchmark::State &state, size_t words, double floorNs)
{
    // A rate would be words per second; inverted it is seconds per word, which the console shows
    // with an n suffix for nanoseconds. For example, 262,144 words moved 100 times in 0.5 s give
    // about 19 ns. The library divides by its own measured time, whereas x_memcpy rests on the
    // steady clock.
    state.counters["ns_per_word"] = benchmark::Counter(
        double(words) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["memcpy_ns"] = floorNs;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(words) * 4);
}

void BM_ReadWord(benchmark::State &state)
{
    kern::Handle h = device();
    // Taken before t0, so the memcpy runs do not count as transfer time.
    const double floorNs = memcpyNs(4);
    uint32_t w = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        kern::kRead(h, 0xC0000000, &w, 4);
        benchmark::DoNotOptimize(w);
    }
    auto t1 = std::chrono::steady_clock::now();
    report(state, 1, floorNs);
    // The iteration count is read after the loop, when it holds the number of passes made.
    const double per = std::chrono::duration<double, std::nano>(t1 - t0).count() / double(state.iterations());
    state.counters["x_memcpy"] = per / floorNs;
}

void BM_WriteWord(benchmark::State &state)
{
    kern::Handle h = device();
    const double floorNs = memcpyNs(4);
    uint32_t w = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Gives each write a new value.
        ++w;
        kern::kWrite(h, 0xC0000000, &w, 4);
    }
    auto t1 = std::chrono::steady_clock::now();
    report(state, 1, floorNs);
    const double per = std::chrono::duration<double, std::nano>(t1 - t0).count() / double(state.iterations());
    state.counters["x_memcpy"] = per / floorNs;
}

// One transfer is 32,768 words or 131,072 bytes, and eight of them make 262,144 words or 1 MiB.
// Block 7 starts at 0xC00E0000, so the blocks lie end to end without overlapping.
constexpr size_t kBlockWords = 32768;
constexpr int kBlocks = 8;

void BM_ReadBlocks(benchmark::State &state)
{
    kern::Handle h = device();
    std::vector<uint32_t> buf(kBlockWords * kBlocks, 0x9E3779B9);
    // Written once first, so the reads come from memory the card holds.
    for (int b = 0; b < kBlocks; ++b)
        kern::kWrite(h, 0xC0000000u + uint32_t(b * kBlockWords * 4), buf.data() + b * kBlockWords,
                     uint32_t(kBlockWords * 4));
    // The floor is a single memcpy of the full 1 MiB, while the loop moves the same bytes in eight
    // calls.
    const double floorNs = memcpyNs(buf.size() * 4);
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b)
            kern::kRead(h, 0xC0000000u + uint32_t(b * kBlockWords * 4), buf.data() + b * kBlockWords,
                        uint32_t(kBlockWords * 4));
        benchmark::DoNotOptimize(buf.data());
    }
    auto t1 = std::chrono::steady_clock::now();
    report(state, buf.size(), floorNs);
    const double per = std::chrono::duration<double, std::nano>(t1 - t0).count() / double(state.iterations());
    state.counters["x_memcpy"] = per / floorNs;
}

void BM_WriteBlocks(benchmark::State &state)
{
    kern::Handle h = device();
    std::vector<uint32_t> buf(kBlockWords * kBlocks, 0x12345678);
    const double floorNs = memcpyNs(buf.size() * 4);
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b)
            kern::kWrite(h, 0xC0000000u + uint32_t(b * kBlockWords * 4), buf.data() + b * kBlockWords,
                         uint32_t(kBlockWords * 4));
        // Only the first word differs from one pass to the next.
        buf[0]++;
    }
    auto t1 = std::chrono::steady_clock::now();
    report(state, buf.size(), floorNs);
    const double per = std::chrono::duration<double, std::nano>(t1 - t0).count() / double(state.iterations());
    state.counters["x_memcpy"] = per / floorNs;
}

void BM_Memcpy(benchmark::State &state)
{
    const size_t bytes = size_t(state.range(0));
    std::vector<uint8_t> a(bytes, 1), b(bytes);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    // The floor is given as 0 because this benchmark is itself the reference; memcpy_ns then reads
    // 0 and no ratio is formed.
    report(state, bytes / 4, 0);
}

} // namespace

BENCHMARK(BM_ReadWord);
BENCHMARK(BM_WriteWord);
BENCHMARK(BM_ReadBlocks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteBlocks)->Unit(benchmark::kMicrosecond);
// The two sizes equal one word and the full set of blocks, so ns_per_word can be compared directly
// with the card benchmarks above.
BENCHMARK(BM_Memcpy)->Arg(4)->Arg(kBlockWords * kBlocks * 4);

BENCHMARK_MAIN();
