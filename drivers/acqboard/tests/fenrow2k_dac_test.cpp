// fenrow2k's analog and waveform output: the sample scaling through the
// driver's own function, and the requests through the driver module and its
// client, checked against the simulated board's register log, the output
// DMA chain and ring in physical memory, and the driver's status.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clientfixture.h"
#include "fenrow2k.h"
#include "kernel/simbus.h"

using namespace kern;
using namespace kern::acq;
using Writes = std::vector<std::pair<uint32_t, uint16_t>>;

namespace {

// The simulated clock counts in nanoseconds, so a step of 10 * kMs is 10 ms. The type is 64 bits
// wide because a run of 11 s is 11,000,000,000 ns, more than 32 bits hold.
constexpr int64_t kMs = 1000000;

// ---- scaling -------------------------------------------------------------------------

struct ScaleCase {
    bool isSigned;
    uint16_t gain;
    int16_t offset;
    // Raw 16-bit patterns: isSigned decides how they are read, so 0x9000 is -0x7000 in a signed
    // case and 36,864 in an unsigned one.
    uint16_t sample;
    uint16_t output;
};

// The expected words are written out by hand, since a later test uses dacScaleSample itself to
// compute its expectations and can be no better than this one.
TEST(Fenrow2kDacScaling, EachSampleGoesThroughItsChannelsGainAndOffset)
{
    // The offset is added before the gain, and a gain of 0x8000 is 1.0. The last case tells the
    // order apart: (0x1000 + 0x100) x 0.5 is 0x0880, while scaling first would give 0x0900. The
    // clamp comes last: 0x7000 + 0x4000 is 0xB000, above the signed maximum, so 0x7FFF comes out.
    // In the case beyond 32 bits, 0x17FFE x 0xC000 cut to 32 bits would come out as 0x3FFD.
    const ScaleCase cases[] = {
        {true, 0x8000, 0x4000, 0x7000, 0x7FFF},
        {true, 0x8000, -0x4000, 0x9000, 0x8000},
        {true, 0x4000, 0, 0x7FFF, 0x3FFF},
        {false, 0x8000, -0x100, 0x8000, 0x7F00},
        // Gain 1.0 without offset copies, signed or not.
        {true, 0x8000, 0, 0x8001, 0x8001},
        {false, 0x8000, 0, 0xFFFF, 0xFFFF},
        // An unsigned value below zero is 0, not full scale.
        {false, 0x8000, -0x100, 0x0010, 0x0000},
        // A product beyond 32 bits is full scale, not wrapped.
        {false, 0xC000, 0x7FFF, 0xFFFF, 0xFFFF},
        // A signed gain above 1.0 clamps at both ends.
        {true, 0xC000, 0, 0x7FFF, 0x7FFF},
        {true, 0xFFFF, 0, 0x8000, 0x8000},
        {true, 0xC000, 0, 0x2000, 0x3000},
        {true, 0x6000, 0, 0xF000, 0xF400},
        {false, 0x4000, 0x100, 0x1000, 0x0880},
    };
    for (const ScaleCase &k : cases) {
        fenrow2k::DacChannelRecord ch;
        ch.signedSamples = k.isSigned;
        ch.gain = k.gain;
        ch.offset = k.offset;
        // Gain and offset count only while this is set; the record at the end of the test leaves
        // it at its default and gets its sample back unchanged.
        ch.scaling = 1;
        EXPECT_EQ(fenrow2k::dacScaleSample(ch, k.sample), k.output)
            << (k.isSigned ? "signed" : "unsigned") << std::hex << " gain 0x" << k.gain << " offset " << std::dec
            << k.offset << " sample 0x" << std::hex << k.sample;
    }
    // Without active scaling the sample is copied whatever the gain.
    fenrow2k::DacChannelRecord off;
    off.gain = 0x1234;
    off.offset = 99;
    EXPECT_EQ(fenrow2k::dacScaleSample(off, 0xBEEF), 0xBEEF);
}

// ---- the requests --------------------------------------------------------------------

const std::string kType17 = kOlderBoard;
// The newer board of these tests. Its pacer divisor goes out in three words where kType17 has one,
// and it reports an empty FIFO as 159 instead of 144.
const std::string kType40 = "device = 0x0468\nsubsystem = 0x0002\neeprom = board\nserial = 5\nboardtype = 40\n";
// Analog outputs without digital I/O.
const std::string kType20 = "device = 0x0409\nsubsystem = 0xD004\neeprom = board\nserial = 5\nboardtype = 20\n";

// One element of the DMA chain exactly as it lies in physical memory, four 32-bit words, so the
// field order and size must not change. count is in bytes. The low four bits of next are flags: 1
// is set in every link of a looping chain, and 2 marks the last element of a chain that ends.
struct Descriptor {
    uint32_t pci, local, count, next;
};

// Requests go in through client, and their effects are read back from board and from physical
// memory. Tests that walk several boards call TearDown and start themselves for each one, so state
// kept in the fixture, such as runError, lives on from one board to the next within a test.
class Fenrow2kDac : public ClientFixture {
public:
    // The request table's steps reach the fixture through a reference.
    using ClientFixture::board;
    using ClientFixture::client;
    using ClientFixture::inst;
    void start(const std::string &b)
    {
        boot(b);
        open();
    }
    // A caller buffer of 16-bit samples.
    uint32_t samples(const std::vector<uint16_t> &v, uint16_t **host = nullptr)
    {
        void *h = nullptr;
        // The returned value is the address in the caller's 32-bit space that requests take; h
        // points to the same memory from the test's side, which is how the samples get in.
        const uint32_t at = client->alloc(static_cast<uint32_t>(v.size() * 2), true, &h);
        std::memcpy(h, v.data(), v.size() * 2);
        if (host)
            *host = static_cast<uint16_t *>(h);
        return at;
    }
    // Values wrap at 16 bits. A step other than 0 makes neighbouring samples differ, so a copy
    // that is shifted by one sample does not compare equal.
    static std::vector<uint16_t> ramp(uint32_t n, uint16_t first = 0, uint16_t step = 1)
    {
        std::vector<uint16_t> v(n);
        for (uint32_t i = 0; i < n; ++i)
            v[i] = static_cast<uint16_t>(first + i * step);
        return v;
    }
    // A channel in a mode with a buffer of its own.
    void attach(uint32_t type, uint32_t channel, uint32_t mode, const std::vector<uint16_t> &v, uint16_t gain = 0x8000,
                int16_t offset = 0)
    {
        ASSERT_EQ(client->dacMode(type, channel, mode, gain, offset), 0u);
        ASSERT_EQ(client->dacStart(type, channel, static_cast<uint32_t>(v.size()), samples(v)), 0u);
    }
    // A continuous mode-1 waveform of one channel, armed and started.
    void armRunning()
    {
        ASSERT_EQ(client->dacConfigure(0, 2, 0, 1, 0, 0), 0u);
        attach(0, 0, 1, ramp(1000));
        ASSERT_EQ(client->dacArm(0), 0u);
    }
    // Reading empties the log, so two calls in a row split the writes between them. A test that
    // checks one request in several ways keeps the result and filters it with only.
    Writes take()
    {
        Writes w = writes();
        board->clearLogs();
        return w;
    }
    // The order of the remaining writes is kept, so comparing the result also checks the sequence
    // across the chosen registers.
    static Writes only(const Writes &w, std::initializer_list<uint32_t> registers)
    {
        Writes out;
        for (const auto &x : w)
            if (std::find(registers.begin(), registers.end(), x.first) != registers.end())
                out.push_back(x);
        return out;
    }
    // Bit 0 (1) is set while the output is armed and bit 2 (4) while a channel has a buffer
    // attached. The error of this poll is dropped, and a run error is reported by one poll only,
    // so this must not come before a check for such an error.
    uint32_t statusBits()
    {
        acqclient::AcqClient::DacStatus s;
        client->dacStatus(&s);
        return s.bits;
    }
    // DAC_STATUS until `done` holds for it, polled in real time while the
    // worker runs (at most 10 s); the error of the poll that ended the wait.
    struct Seen {
        uint32_t error = 0;
        acqclient::AcqClient::DacStatus status;
        bool held = false;
    };
    // A run error is handed out once, so the caller must use the error kept in the result: a
    // further dacStatus would return 0. If time runs out, held stays false and the result carries
    // the last poll.
    Seen waitFor(const std::function<bool(uint32_t, const acqclient::AcqClient::DacStatus &)> &done)
    {
        Seen seen;
        // A real-time limit, because the worker is a real thread that the simulated clock does not
        // drive; stepping the clock alone would not let it catch up.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            seen.error = client->dacStatus(&seen.status);
            if (done(seen.error, seen.status)) {
                seen.held = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return seen;
    }
    // The samples the board's output channels have put out.
    uint64_t boardOutput() const
    {
        uint64_t n = 0;
        // Channels 0 to 4 cover every output these tests use, the digital channel being number 4.
        // The sum is comparable with the output count in the status, which counts the samples of
        // all channels together.
        for (uint32_t ch = 0; ch < 5; ++ch)
            n += board->outputCount(ch);
        return n;
    }
    // Steps the clock by `ns` in pieces of `piece`; after each, waits until
    // the worker has counted (and refilled behind) at least what the board
    // put out in it, or the run has ended. The first run error seen is kept
    // in runError.
    bool play(int64_t ns, int64_t piece)
    {
        for (int64_t t = 0; t < ns; t += piece) {
            // The last step is cut to what is left, so the clock is stepped by ns in all even when
            // piece does not divide it.
            inst->clock().step(std::min(piece, ns - t));
            // Cut to 32 bits to match the status count. The signed difference in the condition
            // stays correct when that count wraps, as long as the two are less than 2^31 samples
            // apart.
            const auto target = static_cast<uint32_t>(boardOutput());
            // Each poll passes through this function, so an error is caught here even if the poll
            // that delivers it is not the one that ends the wait.
            const Seen seen = waitFor([&](uint32_t e, const acqclient::AcqClient::DacStatus &st) {
                if (e && !runError)
                    runError = e;
                // The worker's own register accesses move the clock on a little.
                return (st.bits & 1) == 0 || static_cast<int32_t>(st.output - target) >= 0;
            });
            if (!seen.held)
                return false;
            if (!(seen.status.bits & 1))
                return true;
        }
        return true;
    }
    // Set by play to the first error and not cleared by it; a test that loops over boards would
    // still see the error of an earlier one.
    uint32_t runError = 0;
    // The output chain from the descriptor pointer, up to its end or once round.
    std::vector<Descriptor> chain()
    {
        std::vector<Descriptor> out;
        // The low four bits of the pointer are flags and not part of the address.
        const uint32_t first = board->bridgeRegister(0x90) & ~0xFu;
        uint32_t at = first;
        // The bound keeps a chain that closes on some later element from looping forever. It
        // leaves room for a full ring, which takes 256 descriptors of 4,096 bytes. A pointer of 0
        // gives an empty chain.
        for (int i = 0; i < 300 && at; ++i) {
            Descriptor d{};
            if (!inst->bus().readPhysical(at, &d, sizeof d))
                break;
            out.push_back(d);
            // Checked after the element is stored, so the last descriptor of a chain that ends is
            // part of the result.
            if (d.next & 2)
                break;
            at = d.next & ~0xFu;
            if (at == first)
                break;
        }
        return out;
    }
    // The samples one pass of the chain plays, as the bus master reads them.
    std::vector<uint16_t> pass()
    {
        std::vector<uint16_t> out;
        for (const Descriptor &d : chain()) {
            std::vector<uint16_t> part(d.count / 2);
            EXPECT_TRUE(inst->bus().readPhysical(d.pci, part.data(), d.count));
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    }
};

// What a request does to a fresh open of a board after its preparation.
struct RequestCase {
    const char *what;
    // A pointer to one of the board strings above, so the table holds no copies.
    const std::string *board;
    std::function<void(Fenrow2kDac &)> prepare;
    std::function<uint32_t(Fenrow2kDac &)> request;
    uint32_t expected;
};

using F = Fenrow2kDac;

// Every case gets a freshly booted board, so an error can come only from its own preparation and
// request. Several cases break two rules at once to fix the order of the checks: a write with
// channel 9 and a type 2 entry must give 111 for the type, not 16 for the channel.
TEST_F(Fenrow2kDac, EachRequestChecksItsFieldsAndChangesNothingWhenOneFails)
{
    auto none = [](F &) {};
    const RequestCase cases[] = {
        // IOCTL_ACQ_DAC_MODE
        {"mode: digital channel without digital I/O", &kType20, none,
         [](F &f) { return f.client->dacMode(2, 0, 1); }, 43},
        {"mode: a channel beyond the outputs", &kType17, none, [](F &f) { return f.client->dacMode(0, 2, 1); }, 43},
        {"mode: a type of neither kind", &kType17, none, [](F &f) { return f.client->dacMode(1, 0, 1); }, 111},
        {"mode: mode 3", &kType17, none, [](F &f) { return f.client->dacMode(0, 0, 3); }, 101},
        {"mode: mode 3, signed", &kType17, none, [](F &f) { return f.client->dacMode(0, 0, 7); }, 101},
        {"mode: a running channel", &kType17, [](F &f) { f.armRunning(); },
         [](F &f) { return f.client->dacMode(0, 0, 0); }, 139},
        {"mode: an off channel into a mode while running", &kType17, [](F &f) { f.armRunning(); },
         [](F &f) { return f.client->dacMode(0, 1, 1); }, 139},
        // IOCTL_ACQ_DAC_WRITE
        {"write: count 0", &kType17, none, [](F &f) { return f.client->dacWrite({}); }, 16},
        {"write: more entries than outputs", &kType17, none,
         [](F &f) { return f.client->dacWrite({{0, 0, 1}, {0, 1, 2}, {0, 0, 3}}); }, 16},
        {"write: a channel beyond the outputs", &kType17, none,
         [](F &f) { return f.client->dacWrite({{0, 0, 1}, {0, 2, 2}}); }, 16},
        {"write: a type other than 0, before the channels", &kType17, none,
         [](F &f) { return f.client->dacWrite({{0, 9, 1}, {2, 0, 2}}); }, 111},
        {"write: a channel in mode 1", &kType17, [](F &f) { ASSERT_EQ(f.client->dacMode(0, 1, 1), 0u); },
         [](F &f) { return f.client->dacWrite({{0, 0, 1}, {0, 1, 2}}); }, 101},
        {"write: the channels before the modes", &kType17, [](F &f) { ASSERT_EQ(f.client->dacMode(0, 0, 1), 0u); },
         [](F &f) { return f.client->dacWrite({{0, 0, 1}, {0, 5, 2}}); }, 16},
        {"write: arrays outside the caller's memory", &kType17, none,
         [](F &f) { return f.client->dacWrite(0xF0000000, 0xF0000000, 0xF0000000, 1); }, 48},
        {"write: no arrays", &kType17, none, [](F &f) { return f.client->dacWrite(0, 0, 0, 1); }, 53},
        // IOCTL_ACQ_DAC_CONFIGURE
        {"configure: type 1", &kType17, none, [](F &f) { return f.client->dacConfigure(1, 0, 10, 1, 0, 0); }, 111},
        {"configure: mode 3", &kType17, none, [](F &f) { return f.client->dacConfigure(0, 3, 10, 1, 0, 0); }, 33},
        {"configure: no samples, one pass", &kType17, none,
         [](F &f) { return f.client->dacConfigure(0, 1, 0, 1, 0, 0); }, 17},
        {"configure: trigger source 3", &kType17, none,
         [](F &f) { return f.client->dacConfigure(0, 0, 10, 1, 0, 0x10003); }, 18},
        {"configure: clock source 1", &kType17, none,
         [](F &f) { return f.client->dacConfigure(0, 0, 10, 1, 0, 0, 0x101); }, 27},
        {"configure: clock source 4", &kType17, none,
         [](F &f) { return f.client->dacConfigure(0, 0, 10, 1, 0, 0, 4); }, 27},
        {"configure: continuous without samples, trigger bit 16", &kType17, none,
         [](F &f) { return f.client->dacConfigure(2, 2, 0, 1, 0, 0x10002, 0x1103); }, 0},
        // IOCTL_ACQ_DAC_START
        {"start: digital channel without digital I/O", &kType20, none,
         [](F &f) { return f.client->dacStart(2, 0, 4, f.samples({1, 2, 3, 4})); }, 43},
        {"start: a channel beyond the outputs", &kType17, none,
         [](F &f) { return f.client->dacStart(0, 2, 4, f.samples({1, 2, 3, 4})); }, 43},
        {"start: a type of neither kind", &kType17, none,
         [](F &f) { return f.client->dacStart(3, 0, 4, f.samples({1, 2, 3, 4})); }, 111},
        {"start: size 0", &kType17, none, [](F &f) { return f.client->dacStart(0, 0, 0, f.samples({1})); }, 53},
        {"start: a buffer outside the caller's memory", &kType17, none,
         [](F &f) { return f.client->dacStart(0, 0, 4, 0xF0000000); }, 48},
        {"start: a size of 2^31 samples over a small buffer", &kType17, none,
         [](F &f) { return f.client->dacStart(0, 0, 0x80000000u, f.samples({1, 2})); }, 48},
        // IOCTL_ACQ_DAC_ARM
        {"arm: type 1", &kType17, [](F &f) { f.attach(0, 0, 1, ramp(10)); },
         [](F &f) { return f.client->dacArm(1); }, 111},
        {"arm: already armed", &kType17, [](F &f) { f.armRunning(); }, [](F &f) { return f.client->dacArm(0); },
         139},
        {"arm: modes 1 and 2 mixed", &kType17,
         [](F &f) {
             // Both buffers have the same size and reach the 256 samples mode 2 needs, so the
             // mixed modes are what is left to refuse. The continuous configuration rules out 17,
             // the answer to a single pass without a total.
             ASSERT_EQ(f.client->dacConfigure(0, 2, 0, 1, 0, 0), 0u);
             f.attach(0, 0, 1, ramp(300));
             f.attach(0, 1, 2, ramp(300));
         },
         [](F &f) { return f.client->dacArm(0); }, 101},
        {"arm: no channel with a buffer", &kType17,
         [](F &f) {
             // A channel in a mode but without a buffer does not count towards the output.
             ASSERT_EQ(f.client->dacConfigure(0, 2, 0, 1, 0, 0), 0u);
             ASSERT_EQ(f.client->dacMode(0, 0, 1), 0u);
         },
         [](F &f) { return f.client->dacArm(0); }, 101},
        {"arm: buffers of different sizes", &kType17,
         [](F &f) {
             // One sample apart is enough: mode 1 takes one sample from each buffer per scan, so
             // the buffers must have the same length.
             ASSERT_EQ(f.client->dacConfigure(0, 2, 0, 1, 0, 0), 0u);
             f.attach(0, 0, 1, ramp(300));
             f.attach(0, 1, 1, ramp(301));
         },
         [](F &f) { return f.client->dacArm(0); }, 141},
        {"arm: mode 2 on different buffers", &kType17,
         [](F &f) {
             // Equal sizes, but two allocations. In mode 2 all channels read one interleaved
             // buffer, so the addresses must agree as well.
             ASSERT_EQ(f.client->dacConfigure(0, 2, 0, 1, 0, 0), 0u);
             f.attach(0, 0, 2, ramp(300));
             f.attach(0, 1, 2, ramp(300));
         },
         [](F &f) { return f.client->dacArm(0); }, 141},
        {"arm: mode 2 below 256 samples", &kType17,
         [](F &f) {
             // One sample below the limit of 256.
             ASSERT_EQ(f.client->dacConfigure(0, 2, 0, 1, 0, 0), 0u);
             f.attach(0, 0, 2, ramp(255));
         },
         [](F &f) { return f.client->dacArm(0); }, 142},
        {"arm: a mode-1 frame larger than the ring", &kType17,
         [](F &f) {
             // Two channels of 300,000 samples make 1,200,000 bytes, more than the ring's
             // 1,048,576. One such channel alone, at 600,000 bytes, would fit.
             ASSERT_EQ(f.client->dacConfigure(0, 2, 0, 1, 0, 0), 0u);
             f.attach(0, 0, 1, ramp(300000));
             f.attach(0, 1, 1, ramp(300000));
         },
         [](F &f) { return f.client->dacArm(0); }, 140},
        {"arm: a single pass never configured", &kType17, [](F &f) { f.attach(0, 0, 1, ramp(10)); },
         [](F &f) { return f.client->dacArm(0); }, 17},
        // IOCTL_ACQ_DAC_SOFT_TRIGGER
        {"soft trigger: not armed", &kType17, none, [](F &f) { return f.client->dacSoftTrigger(); }, 138},
        {"soft trigger: armed to start at once", &kType17, [](F &f) { f.armRunning(); },
         [](F &f) { return f.client->dacSoftTrigger(); }, 18},
    };
    for (const RequestCase &k : cases) {
        SCOPED_TRACE(k.what);
        TearDown();
        start(*k.board);
        k.prepare(*this);
        // Some preparations leave a run going. A refused request must not stop it any more than it
        // may start one, so the state from before the request is what is compared afterwards.
        const bool armed = statusBits() & 1;
        const size_t locked = inst->lockedBuffersOutstanding();
        // Drops the writes of the open and the preparation, leaving only those of the request.
        board->clearLogs();
        EXPECT_EQ(k.request(*this), k.expected);
        if (k.expected == 0)
            continue;
        const Writes w = take();
        // Nothing reaches a channel's setting or the output pacer, nothing
        // more is locked, and an arm that fails starts nothing.
        EXPECT_EQ(only(w, {28, 29, 30, 31, 21, 23, 17}), Writes{});
        EXPECT_EQ(inst->lockedBuffersOutstanding(), locked);
        EXPECT_EQ(board->dmaRunning(0), armed);
        EXPECT_EQ(statusBits() & 1, armed ? 1u : 0u);
        // Register 16 is left out of the check for the other requests, because arming disarms
        // first and so writes stop words to it.
        if (std::string(k.what).rfind("mode:", 0) == 0 || std::string(k.what).rfind("write:", 0) == 0) {
            EXPECT_EQ(only(w, {16}), Writes{});
        }
    }
}

// A channel's control word is (channel + 2) x 16, with 1 added to enable it and 2 for signed
// samples; the digital channel's is 0x60. Channel 1 in a signed mode gives 0x30 + 2 = 0x32. The
// enable bit is added by the arm, not by dacMode, and whether the mode is 1 or 2 does not show in
// the word.
TEST_F(Fenrow2kDac, TheOpenSetsEveryChannelOffAndAModeWritesItsControlWordDisabled)
{
    boot(kType17);
    open();
    // The open's disarm: the pacer word's stop, then each channel disabled.
    const Writes atOpen = only(writes(), {16});
    // Stops the test here if there are fewer writes, since the slice below would run past the end.
    ASSERT_GE(atOpen.size(), 6u);
    EXPECT_EQ(Writes(atOpen.begin(), atOpen.begin() + 6),
              (Writes{{16, 0x10}, {16, 0x20}, {16, 0x30}, {16, 0x40}, {16, 0x50}, {16, 0x60}}));
    board->clearLogs();
    ASSERT_EQ(client->dacMode(0, 1, 1 | 4, 0x4000, 3), 0u);   // signed
    ASSERT_EQ(client->dacMode(2, 0, 2), 0u);                    // the digital channel
    ASSERT_EQ(client->dacMode(0, 1, 0), 0u);                    // unsigned again
    EXPECT_EQ(take(), (Writes{{16, 0x32}, {16, 0x60}, {16, 0x30}}));
}

TEST_F(Fenrow2kDac, ImmediateWritesGoToTheirChannelsInOrder)
{
    start(kType17);
    board->clearLogs();
    // Channel 1 comes first on purpose: the writes must follow the caller's order, not the channel
    // numbers. Channel n has data register 28 + n.
    ASSERT_EQ(client->dacWrite({{0, 1, 0x1234}, {0, 0, 0xABCD}}), 0u);
    EXPECT_EQ(take(), (Writes{{29, 0x1234}, {28, 0xABCD}}));
    EXPECT_EQ(board->fpgaRegister(28), 0xABCD);
    EXPECT_EQ(board->fpgaRegister(29), 0x1234);
    // A channel set back to off takes immediate writes again.
    ASSERT_EQ(client->dacMode(0, 0, 1), 0u);
    EXPECT_EQ(client->dacWrite({{0, 0, 7}}), 101u);
    ASSERT_EQ(client->dacMode(0, 0, 0), 0u);
    board->clearLogs();
    EXPECT_EQ(client->dacWrite({{0, 0, 7}}), 0u);
    EXPECT_EQ(only(take(), {28, 29}), (Writes{{28, 7}}));
}

// The requests themselves succeed as IOCTLs and carry error 128 in their parameters, so both
// levels are checked.
TEST_F(Fenrow2kDac, AnOutputWorkerThatCannotBeMadeLeavesOnlyTheOutputNotReady)
{
    boot(kType17);
    // Must come after the boot and before the open, as the open is what creates the output worker.
    inst->failSystemThreadCreation(0);
    open();
    for (uint32_t code : {IOCTL_ACQ_DAC_MODE, IOCTL_ACQ_DAC_WRITE, IOCTL_ACQ_DAC_CONFIGURE, IOCTL_ACQ_DAC_START,
                          IOCTL_ACQ_DAC_STOP, IOCTL_ACQ_DAC_ARM, IOCTL_ACQ_DAC_DISARM, IOCTL_ACQ_DAC_SOFT_TRIGGER,
                          IOCTL_ACQ_DAC_STATUS}) {
        IoctlParams p;
        p.setU32(16, 1);
        ASSERT_EQ(client->request(code, p), STATUS_SUCCESS);
        EXPECT_EQ(p.errorCode(), 128u) << std::hex << code;
    }
    EXPECT_NE(readTrace().find("initializeDac: CreateDaqThread - FAILURE\n"), std::string::npos);
    // The analog-input requests work: digital I/O and the options.
    EXPECT_EQ(client->dioWrite(1, 0, 1, 0x12), 0u);
    IoctlParams option;
    option.setU32(4, 8);
    option.setU32(8, 1);
    ASSERT_EQ(client->request(IOCTL_ACQ_SET_OPTION, option), STATUS_SUCCESS);
    EXPECT_EQ(option.errorCode(), 0u);
    // The next open makes its worker.
    reopen();
    EXPECT_EQ(client->dacMode(0, 0, 1), 0u);
}

// A channel holds at most one lock: a second start replaces the buffer and gives the first one's
// lock back. Two channels hold one each, and a single stop releases them all.
TEST_F(Fenrow2kDac, StartingAChannelTwiceKeepsOneLockAndStopReleasesIt)
{
    start(kType17);
    const uint32_t first = samples(ramp(100)), second = samples(ramp(200));
    ASSERT_EQ(client->dacStart(0, 0, 100, first), 0u);
    EXPECT_EQ(inst->lockedBuffersOutstanding(), 1u);
    EXPECT_EQ(statusBits(), 4u);
    ASSERT_EQ(client->dacStart(0, 0, 200, second), 0u);
    EXPECT_EQ(inst->lockedBuffersOutstanding(), 1u);
    // A start that fails leaves the channel's buffer attached.
    EXPECT_EQ(client->dacStart(0, 0, 200, 0xF0000000), 48u);
    EXPECT_EQ(inst->lockedBuffersOutstanding(), 1u);
    ASSERT_EQ(client->dacStart(2, 0, 100, first), 0u);
    EXPECT_EQ(inst->lockedBuffersOutstanding(), 2u);
    ASSERT_EQ(client->dacStop(), 0u);
    EXPECT_EQ(inst->lockedBuffersOutstanding(), 0u);
    EXPECT_EQ(statusBits(), 0u);
}

// The pacer register holds one tick less than the period: 100 ticks are written as 99. The word to
// register 16 starts the run with 0x11, and the clock flags add to it: 8 for flag 0x1000, 4 for
// clock source 2, 2 for source 3. Source 3 also gets 0x100 unless flag 0x100 is given.
struct PacerCase {
    const std::string *board;
    uint32_t clockFlags, ms, ns;
    Writes pacer;   // the writes to 16 from the channel set-up on, and to 21, 23, 17
};

// Sources 2 and 3 write no divisor at all, so their expected lists go straight from the set-up to
// the start word. On the newer board 96,024 - 1 is 0x17717, which goes out as 0x7717 to register
// 21, 1 to 23 and 0 to 17. On the older one 1,000 ms would need 99,999, which does not fit in 16
// bits and becomes 0xFFFF.
TEST_F(Fenrow2kDac, TheArmSetsUpTheChannelsAndThePacerWordByTheClockFlags)
{
    const PacerCase cases[] = {
        // Older boards write the divisor's low word only: 100 kHz x 1 ms = 100 ticks.
        {&kType17, 0, 1, 0, {{16, 4}, {16, 0x21}, {16, 4}, {21, 99}, {16, 0x11}}},
        {&kType17, 0x1000, 1, 0, {{16, 4}, {16, 0x21}, {16, 4}, {21, 99}, {16, 0x19}}},
        // A divisor beyond the low word is the slowest the pacer holds.
        {&kType17, 0, 1000, 0, {{16, 4}, {16, 0x21}, {16, 4}, {21, 0xFFFF}, {16, 0x11}}},
        // A period of 0 is the fastest, not a wrapped divisor.
        {&kType17, 0, 0, 0, {{16, 4}, {16, 0x21}, {16, 4}, {21, 0}, {16, 0x11}}},
        {&kType17, 2, 1, 0, {{16, 4}, {16, 0x21}, {16, 4}, {16, 0x15}}},
        {&kType17, 3, 1, 0, {{16, 4}, {16, 0x21}, {16, 4}, {16, 0x113}}},
        {&kType17, 0x103, 1, 0, {{16, 4}, {16, 0x21}, {16, 4}, {16, 0x13}}},
        // Newer boards: 48,000 kHz x 2.0005 ms = 96,024 ticks in three words.
        {&kType40, 0, 2, 500, {{16, 4}, {16, 0x21}, {16, 4}, {21, 0x7717}, {23, 1}, {17, 0}, {16, 0x11}}},
    };
    for (const PacerCase &k : cases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << k.clockFlags << std::dec << ", " << k.ms
                                        << " ms " << k.ns << " ns");
        TearDown();
        start(*k.board);
        ASSERT_EQ(client->dacConfigure(0, 2, 0, k.ms, k.ns, 0, k.clockFlags), 0u);
        attach(0, 0, 1, ramp(1000));
        // Comes after the attach, whose mode request writes a channel control word that would
        // otherwise stand before the arm's own writes.
        board->clearLogs();
        ASSERT_EQ(client->dacArm(0), 0u);
        const Writes w = only(take(), {16, 21, 23, 17});
        // The arm's disarm first: stop word and every channel disabled.
        ASSERT_GE(w.size(), 6u);
        EXPECT_EQ(Writes(w.begin(), w.begin() + 6),
                  (Writes{{16, 0x10}, {16, 0x20}, {16, 0x30}, {16, 0x40}, {16, 0x50}, {16, 0x60}}));
        EXPECT_EQ(Writes(w.begin() + 6, w.end()), k.pacer);
        EXPECT_EQ(statusBits(), 1u | 4u);
        EXPECT_TRUE(board->dmaRunning(0));
    }
}

// With trigger source 1 the arm does everything but the last step: its final word to register 16
// is the set-up's 4, and the start word 0x11 follows only with the trigger.
TEST_F(Fenrow2kDac, TheSoftwareTriggerStartsAnOutputArmedForIt)
{
    start(kType17);
    ASSERT_EQ(client->dacConfigure(0, 2, 0, 1, 0, 1), 0u);
    attach(0, 0, 1, ramp(1000));
    board->clearLogs();
    ASSERT_EQ(client->dacArm(0), 0u);
    const Writes armed = only(take(), {16});
    ASSERT_FALSE(armed.empty());
    EXPECT_EQ(armed.back(), (std::pair<uint32_t, uint16_t>{16, 4}));
    ASSERT_EQ(client->dacSoftTrigger(), 0u);
    EXPECT_EQ(only(take(), {16}), (Writes{{16, 0x11}}));
    ASSERT_EQ(client->dacDisarm(), 0u);
    EXPECT_FALSE(board->dmaRunning(0));
    EXPECT_EQ(client->dacSoftTrigger(), 138u);
}

// The ring holds whole copies of the waveform, so going from its end back to its start continues
// the wave without a jump. A copy is 2,000 bytes and 1,048,576 / 2,000 leaves 524 whole ones; the
// remaining 576 bytes are left out of the chain.
TEST_F(Fenrow2kDac, AModeOneChannelFillsTheRingWithWholeCopiesOverAPageChain)
{
    start(kType17);
    ASSERT_EQ(client->dacConfigure(0, 2, 0, 1, 0, 0), 0u);
    const std::vector<uint16_t> wave = ramp(1000, 0x100, 3);
    attach(0, 0, 1, wave);
    ASSERT_EQ(client->dacArm(0), 0u);
    const std::vector<Descriptor> c = chain();
    // 524 copies: 1,048,000 bytes in 255 whole pages and 3,520 bytes, round and round.
    ASSERT_EQ(c.size(), 256u);
    for (size_t i = 0; i + 1 < c.size(); ++i) {
        EXPECT_EQ(c[i].count, 4096u) << i;
        // The same local address in each descriptor: all samples go to one place on the board, so
        // it must not advance from page to page.
        EXPECT_EQ(c[i].local, 0x24u);
        EXPECT_EQ(c[i].next & 0xF, 1u) << i;
    }
    EXPECT_EQ(c.back().count, 3520u);
    // The last link leads back to the first descriptor, which makes the chain a ring that the bus
    // master can go round without the driver.
    EXPECT_EQ(c.back().next, (board->bridgeRegister(0x90) & ~0xFu) | 1u);
    const std::vector<uint16_t> played = pass();
    ASSERT_EQ(played.size(), 524000u);
    // Stops at the first difference, as one shift would otherwise report up to 524,000 failures.
    for (size_t i = 0; i < played.size(); ++i)
        if (played[i] != wave[i % 1000]) {
            ADD_FAILURE() << "sample " << i << " is " << played[i] << ", not " << wave[i % 1000];
            break;
        }
    acqclient::AcqClient::DacStatus s;
    EXPECT_EQ(client->dacStatus(&s), 0u);
    // The whole first fill is counted as written as soon as the arm returns, before the worker has
    // refilled anything.
    EXPECT_EQ(s.written, 524000u);
}

// The total counts per channel: 700 samples on three channels give 2,100 in the ring, and each
// buffer of 350 is played twice. Within a scan the order is channel 0, channel 1, digital,
// although channel 1 is attached first here.
TEST_F(Fenrow2kDac, ModeOneInterleavesTheChannelsThroughTheirScalingAndEndsAShortTotal)
{
    start(kType17);
    // One pass of 2 x 700 samples: a total below the ring ends the chain.
    ASSERT_EQ(client->dacConfigure(2, 0, 700, 1, 0, 0), 0u);
    // b starts at 0x7000 and rises by 0x40, so from sample 64 on it is 0x8000 or more and negative
    // as a signed value. That makes the halving prove the sign handling as well.
    const std::vector<uint16_t> a = ramp(350, 0x1000), b = ramp(350, 0x7000, 0x40), d = ramp(350, 0x10);
    attach(0, 1, 1 | 4, b, 0x4000, 0);   // signed, half gain
    attach(0, 0, 1, a);
    attach(2, 0, 1, d, 0x8000, -0x10);   // the digital channel, unsigned with an offset
    ASSERT_EQ(client->dacArm(2), 0u);
    const std::vector<Descriptor> c = chain();
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c.back().next & 2, 2u);
    const std::vector<uint16_t> played = pass();
    ASSERT_EQ(played.size(), 2100u);
    for (uint32_t k = 0; k < 700; ++k) {
        const uint32_t i = k % 350;
        // The signed cast before the shift keeps the sign: 0x8000 becomes 0xC000, not 0x4000. The
        // values are multiples of 0x40, so no rounding is involved.
        const auto half = static_cast<uint16_t>(static_cast<int16_t>(b[i]) >> 1);
        const auto shifted = static_cast<uint16_t>(d[i] >= 0x10 ? d[i] - 0x10 : 0);
        ASSERT_EQ(played[3 * k], a[i]) << k;
        ASSERT_EQ(played[3 * k + 1], half) << k;
        ASSERT_EQ(played[3 * k + 2], shifted) << k;
    }
}

// In mode 2 the caller's buffer holds the scans already interleaved, and the arm copies only its
// first half: 1,500 of 3,000 samples. The position in the buffer selects the scaling, even samples
// using channel 0's and odd ones channel 1's.
TEST_F(Fenrow2kDac, ModeTwoFillsHalfTheInterleavedBufferWithTheScalingCyclingPerChannel)
{
    start(kType40);
    ASSERT_EQ(client->dacConfigure(0, 2, 0, 0, 100000, 0), 0u);
    const std::vector<uint16_t> buffer = ramp(3000, 0x8000, 7);
    const uint32_t at = samples(buffer);
    ASSERT_EQ(client->dacMode(0, 0, 2, 0x8000, 0x100), 0u);
    ASSERT_EQ(client->dacMode(0, 1, 2 | 4, 0x8000, 0), 0u);
    ASSERT_EQ(client->dacStart(0, 0, 3000, at), 0u);
    ASSERT_EQ(client->dacStart(0, 1, 3000, at), 0u);
    ASSERT_EQ(client->dacArm(0), 0u);
    acqclient::AcqClient::DacStatus s;
    ASSERT_EQ(client->dacStatus(&s), 0u);
    EXPECT_EQ(s.written, 1500u);
    const std::vector<uint16_t> played = pass();
    // The chain spans the whole ring of 524,288 samples here, not a multiple of the buffer as in
    // mode 1; only the first 1,500 hold waveform data so far.
    ASSERT_EQ(played.size(), 524288u);
    for (uint32_t i = 0; i < 1500; ++i) {
        // Channel 0 adds 0x100 at gain 1.0. Channel 1 has gain 1.0 and no offset, which copies the
        // sample although it is signed.
        const uint16_t expected =
            i % 2 == 0 ? static_cast<uint16_t>(std::min<uint32_t>(buffer[i] + 0x100u, 0xFFFF)) : buffer[i];
        ASSERT_EQ(played[i], expected) << i;
    }
}

// A start is accepted while the output runs, unlike a mode change, so close has to release buffers
// of channels that are not part of the run too.
TEST_F(Fenrow2kDac, CloseDuringARunEndsTheWorkerAndUnlocksEveryBuffer)
{
    start(kType17);
    armRunning();
    // A buffer attached while the run goes on is released too.
    ASSERT_EQ(client->dacStart(2, 0, 20, samples(ramp(20))), 0u);
    EXPECT_EQ(inst->lockedBuffersOutstanding(), 2u);
    client->close();
    EXPECT_EQ(inst->lockedBuffersOutstanding(), 0u);
    EXPECT_FALSE(board->dmaRunning(0));
    // The open's trace mask sends every line to the debugger as well.
    const std::string t = inst->debugOutput();
    const size_t before = t.find("uninitializeDac -- before ExitDaqThread");
    ASSERT_NE(before, std::string::npos);
    EXPECT_LT(before, t.find("uninitializeDac -- after ExitDaqThread"));
    EXPECT_LT(t.find("uninitializeDac: Entry"), before);
}

// Mode 2 goes on reading the caller's buffer during the run, so releasing it takes the source away
// and the worker ends the run with 143. The next test shows the opposite for mode 1, which plays
// from its copies in the ring.
TEST_F(Fenrow2kDac, StopDuringAnInterleavedRunEndsItOnceWithATransferError)
{
    start(kType17);
    ASSERT_EQ(client->dacConfigure(0, 2, 0, 1, 0, 0), 0u);
    uint16_t *host = nullptr;
    const uint32_t at = samples(ramp(4000), &host);
    // Both channels are started on the same address, as mode 2 requires; separate buffers would
    // make the arm fail with 141.
    ASSERT_EQ(client->dacMode(0, 0, 2), 0u);
    ASSERT_EQ(client->dacMode(0, 1, 2), 0u);
    ASSERT_EQ(client->dacStart(0, 0, 4000, at), 0u);
    ASSERT_EQ(client->dacStart(0, 1, 4000, at), 0u);
    ASSERT_EQ(client->dacArm(0), 0u);
    // 1,000 scans a second: the worker refills from the caller's buffer.
    ASSERT_TRUE(play(300 * kMs, 50 * kMs));
    // 300 ms at 1,000 scans per second is about 300 samples per channel; the limit leaves some
    // slack.
    EXPECT_GT(board->outputCount(1), 250u);
    // Drops the trace lines so far, so the error line found below belongs to the stop.
    readTrace();
    // Released, the buffer ends the run.
    ASSERT_EQ(client->dacStop(), 0u);
    EXPECT_EQ(inst->lockedBuffersOutstanding(), 0u);
    const Seen seen = waitFor([](uint32_t e, const auto &) { return e != 0; });
    ASSERT_TRUE(seen.held);
    EXPECT_EQ(seen.error, 143u);
    EXPECT_EQ(seen.status.bits & 1, 0u);
    EXPECT_FALSE(board->dmaRunning(0));
    EXPECT_NE(readTrace().find("dacCheckFatalErrors: ERROR...transfer error 143\n"), std::string::npos);
    // Reported once, also after a later disarm updates the snapshot.
    ASSERT_EQ(client->dacDisarm(), 0u);
    EXPECT_EQ(client->dacStatus(), 0u);
}

TEST_F(Fenrow2kDac, AModeOneRunKeepsPlayingFromTheRingAfterItsBuffersAreReleased)
{
    start(kType17);
    armRunning();
    ASSERT_EQ(client->dacStop(), 0u);
    // A few worker periods pass: the run stays armed without an error.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    acqclient::AcqClient::DacStatus s;
    EXPECT_EQ(client->dacStatus(&s), 0u);
    // Only the armed bit is left: the buffers are released and their bit is gone, yet the run goes
    // on.
    EXPECT_EQ(s.bits, 1u);
    EXPECT_TRUE(board->dmaRunning(0));
}

// ---- waveforms on the simulated boards' output side ---------------------------------------

struct BoardClock {
    const std::string *board;
    uint32_t periodNs;   // a whole number of output clock ticks
    int64_t piece;       // a step: below the 16-bit counter's wrap on older boards and the ring's time
    const char *ignored; // the line of a finite waveform's end
};
// On the older board 500 ms at 10,000 ns a sample is 50,000 samples, below the 65,536 at which its
// counter wraps. On the newer one 50 ms at 1,000 ns is also 50,000 samples, about a tenth of the
// ring. Longer steps could let the output get ahead of what the worker can count or refill.
const BoardClock kClocks[] = {
    {&kType17, 10000, 500 * kMs, "dacCheckFatalErrors: Info...ignoring dac pacer overrun\n"},
    {&kType40, 1000, 50 * kMs, "dacCheckFatalErrors: Info...ignoring dac fifo underrun\n"},
};

// Shows that the worker refills behind the output: the first fill ends after 524,000 samples, and
// everything beyond depends on later writes to the ring.
TEST_F(Fenrow2kDac, AContinuousModeOneWaveformRepeatsItsBufferAcrossRingPasses)
{
    for (const BoardClock &k : kClocks) {
        SCOPED_TRACE(*k.board);
        TearDown();
        start(*k.board);
        ASSERT_EQ(client->dacConfigure(0, 2, 0, 0, k.periodNs, 0), 0u);
        const std::vector<uint16_t> wave = ramp(1000, 0x4000, 13);
        attach(0, 1, 1, wave);
        ASSERT_EQ(client->dacArm(0), 0u);
        // Two ring passes of 524,000 samples and a part of a third.
        const int64_t time = int64_t(1100000) * k.periodNs;
        ASSERT_TRUE(play(time, k.piece));
        EXPECT_EQ(runError, 0u);
        const std::vector<uint16_t> out = board->outputStream(1);
        ASSERT_GE(out.size(), 1099000u);
        EXPECT_EQ(board->outputCount(0), 0u);
        for (size_t i = 0; i < out.size(); ++i)
            if (out[i] != wave[i % 1000]) {
                ADD_FAILURE() << "sample " << i << " is " << out[i] << ", not " << wave[i % 1000];
                break;
            }
        acqclient::AcqClient::DacStatus st;
        EXPECT_EQ(client->dacStatus(&st), 0u);
        EXPECT_EQ(st.bits, 1u | 2u | 4u);
        EXPECT_GE(st.output, 1099000u);
        // The board may be slightly ahead of the status, because the worker's register accesses go
        // on moving the clock, so the counts are compared as a range.
        EXPECT_LE(st.output, board->outputCount(1));
        // The worker writes exactly as much as it has counted as output, so the ring always holds
        // 524,000 samples that have not been played when a pass of the worker is done.
        EXPECT_EQ(st.written, st.output + 524000);
        ASSERT_EQ(client->dacDisarm(), 0u);
        // Taken after the disarm; stepping the clock further must not add to it.
        const uint64_t stopped = board->outputCount(1);
        inst->clock().step(10 * kMs);
        EXPECT_EQ(board->outputCount(1), stopped);
    }
}

// The caller's buffer is passed as well as the ring: 660,000 samples are 2.2 times its 300,000.
// Both lengths must wrap correctly and independently of each other.
TEST_F(Fenrow2kDac, AnInterleavedWaveformIsRefilledFromTheCallersBufferPastTheRing)
{
    start(kType40);
    // Three channels at 100,000 scans per second from one buffer of
    // 300,000 samples, each through its own scaling.
    ASSERT_EQ(client->dacConfigure(0, 2, 0, 0, 10000, 0), 0u);
    std::vector<uint16_t> buffer(300000);
    // The i % 3 term moves each channel's samples to a different level, so a slip from one channel
    // into the next is visible.
    for (uint32_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<uint16_t>(i * 37 + (i % 3) * 0x5000);
    const uint32_t at = samples(buffer);
    ASSERT_EQ(client->dacMode(0, 0, 2, 0x6000, 0x10), 0u);
    ASSERT_EQ(client->dacMode(0, 1, 2 | 4, 0xA000, 0), 0u);
    ASSERT_EQ(client->dacMode(2, 0, 2, 0x8000, -0x100), 0u);
    for (uint32_t ch : {0u, 1u})
        ASSERT_EQ(client->dacStart(0, ch, 300000, at), 0u);
    ASSERT_EQ(client->dacStart(2, 0, 300000, at), 0u);
    ASSERT_EQ(client->dacArm(0), 0u);
    // 220,000 scans: 660,000 samples, past the 524,288 of the ring.
    ASSERT_TRUE(play(2200 * kMs, 50 * kMs));
    EXPECT_EQ(runError, 0u);
    // The same settings as in the mode requests above. The third record leaves its gain alone and
    // relies on the default being 1.0, the value the digital channel was given.
    fenrow2k::DacChannelRecord scale[3];
    scale[0].scaling = scale[1].scaling = scale[2].scaling = 1;
    scale[0].gain = 0x6000;
    scale[0].offset = 0x10;
    scale[1].gain = 0xA000;
    scale[1].signedSamples = 1;
    scale[2].offset = -0x100;
    // The digital channel is number 4 on the board's side, though requests address it as type 2,
    // channel 0.
    const uint32_t channels[3] = {0, 1, 4};
    for (uint32_t j = 0; j < 3; ++j) {
        const std::vector<uint16_t> out = board->outputStream(channels[j]);
        ASSERT_GE(out.size(), 219000u) << j;
        for (size_t k = 0; k < out.size(); ++k) {
            // Scan k starts at sample 3k, and channel j is the j-th sample in it. After 100,000
            // scans the index is back at 0, since 300,000 divides by 3.
            const uint16_t expected = fenrow2k::dacScaleSample(scale[j], buffer[(3 * k + j) % buffer.size()]);
            if (out[k] != expected) {
                ADD_FAILURE() << "channel " << channels[j] << " scan " << k << ": " << out[k] << ", not " << expected;
                break;
            }
        }
    }
    acqclient::AcqClient::DacStatus st;
    EXPECT_EQ(client->dacStatus(&st), 0u);
    EXPECT_GE(st.output, 3 * 219000u);
    EXPECT_LE(st.output, boardOutput());
}

// When the last sample is out the board reports an overrun or an underrun, depending on its type.
// At the end of a finite waveform the worker must take that as normal, disarm and release the
// buffers without reporting an error.
TEST_F(Fenrow2kDac, AFiniteWaveformOutputsExactlyItsTotalAndEndsWithoutAnError)
{
    for (const BoardClock &k : kClocks)
        for (uint32_t perChannel : {2500u, 2 * 524000u + 1234u}) {
            SCOPED_TRACE(testing::Message() << *k.board << perChannel << " samples");
            TearDown();
            start(*k.board);
            ASSERT_EQ(client->dacConfigure(0, 0, perChannel, 0, k.periodNs, 0), 0u);
            const std::vector<uint16_t> wave = ramp(1000, 0x100, 7);
            attach(0, 0, 1, wave);
            readTrace();
            ASSERT_EQ(client->dacArm(0), 0u);
            // Asks for 20,000 periods more than the waveform lasts, to give surplus samples time
            // to appear. play returns early once the run is disarmed.
            ASSERT_TRUE(play(int64_t(perChannel + 20000) * k.periodNs, k.piece));
            const std::vector<uint16_t> out = board->outputStream(0);
            ASSERT_EQ(out.size(), perChannel);
            for (size_t i = 0; i < out.size(); ++i)
                if (out[i] != wave[i % 1000]) {
                    ADD_FAILURE() << "sample " << i;
                    break;
                }
            acqclient::AcqClient::DacStatus st;
            EXPECT_EQ(client->dacStatus(&st), 0u);
            EXPECT_EQ(runError, 0u);
            EXPECT_EQ(st.output, perChannel);
            EXPECT_EQ(st.bits, 0u);   // disarmed, and the buffers released
            EXPECT_EQ(inst->lockedBuffersOutstanding(), 0u);
            EXPECT_NE(readTrace().find(k.ignored), std::string::npos);
        }
}

// Source 0 starts within the arm. Source 1 must put out nothing, however far the clock moves,
// until the software trigger comes.
TEST_F(Fenrow2kDac, AWaveformStartsByItsTriggerSource)
{
    for (uint32_t source : {0u, 1u}) {
        SCOPED_TRACE(source);
        TearDown();
        start(kType40);
        ASSERT_EQ(client->dacConfigure(0, 2, 0, 0, 1000, source), 0u);
        attach(0, 0, 1, ramp(1000));
        ASSERT_EQ(client->dacArm(0), 0u);
        // 1 MS/s: 10,000 samples in 10 ms, and a few more for the time the
        // worker's register accesses take.
        inst->clock().step(10 * kMs);
        if (source == 0) {
            EXPECT_GE(board->outputCount(0), 10000u);
            EXPECT_LT(board->outputCount(0), 11000u);
        } else {
            EXPECT_EQ(board->outputCount(0), 0u);
            ASSERT_EQ(client->dacSoftTrigger(), 0u);
            inst->clock().step(10 * kMs);
            EXPECT_GE(board->outputCount(0), 10000u);
            EXPECT_LT(board->outputCount(0), 11000u);
        }
        const std::vector<uint16_t> out = board->outputStream(0);
        ASSERT_FALSE(out.empty());
        // The ramp begins at 0, so the first sample out must be the first one of the buffer in
        // either case.
        EXPECT_EQ(out[0], 0u);
    }
}

// fault is applied to a run that has already been armed. error is the code that the status must
// deliver once.
struct RunErrorCase {
    const char *what;
    const std::string *board;
    uint32_t mode;         // 1 or 2 (two channels on one buffer)
    uint32_t bufferSamples;
    std::function<void(Fenrow2kDac &)> fault;
    uint32_t error;
};

// A failed run cleans up after itself: the status shows neither armed nor attached, the DMA is
// stopped and the locks are gone, without a disarm or stop from the caller.
TEST_F(Fenrow2kDac, RunErrorsEndTheRunAndAreReportedOnce)
{
    const RunErrorCase cases[] = {
        {"an older board's FIFO runs empty", &kType17, 1, 1000, [](F &f) { f.board->switches().dacDmaStall = true; },
         144},
        {"a newer board's FIFO runs empty", &kType40, 1, 1000, [](F &f) { f.board->switches().dacDmaStall = true; },
         159},
        {"a pacer faster than the DACs", &kType40, 1, 1000,
         [](F &f) { f.board->switches().dacShortestPeriodNs = 2000; }, 144},
        {"the board outputs more than the caller's buffer between passes", &kType40, 2, 300, [](F &) {}, 143},
    };
    for (const RunErrorCase &k : cases) {
        SCOPED_TRACE(k.what);
        TearDown();
        start(*k.board);
        // Compares addresses, which works because the table points to the same strings. The older
        // board's pacer runs at 100 kHz, so 10,000 ns is its shortest period.
        const uint32_t periodNs = k.board == &kType17 ? 10000 : 1000;
        ASSERT_EQ(client->dacConfigure(0, 2, 0, 0, periodNs, 0), 0u);
        if (k.mode == 1) {
            attach(0, 0, 1, ramp(k.bufferSamples));
        } else {
            // One buffer for both channels, because mode 2 refuses separate ones.
            const uint32_t at = samples(ramp(k.bufferSamples));
            for (uint32_t ch : {0u, 1u}) {
                ASSERT_EQ(client->dacMode(0, ch, 2), 0u);
                ASSERT_EQ(client->dacStart(0, ch, k.bufferSamples, at), 0u);
            }
        }
        // The worker may see the fault before the clock is stepped: its own
        // register accesses move the clock on.
        readTrace();
        ASSERT_EQ(client->dacArm(0), 0u);
        k.fault(*this);
        // For mode 2, 2 ms at 1,000 ns are 2,000 scans or 4,000 samples in a single step, far more
        // than the 300 in the caller's buffer. The worker cannot have refilled in between, and the
        // run must end with 143.
        inst->clock().step(k.mode == 2 ? 2 * kMs : 100 * kMs);
        const Seen seen = waitFor([](uint32_t e, const auto &) { return e != 0; });
        ASSERT_TRUE(seen.held);
        EXPECT_EQ(seen.error, k.error);
        EXPECT_EQ(seen.status.bits, 0u);
        EXPECT_FALSE(board->dmaRunning(0));
        EXPECT_EQ(inst->lockedBuffersOutstanding(), 0u);
        EXPECT_NE(readTrace().find("dacCheckFatalErrors: ERROR...transfer error " + std::to_string(k.error) + "\n"),
                  std::string::npos);
        // The poll in waitFor has taken the error. Neither the next one nor one after more clock
        // time may bring it back.
        EXPECT_EQ(client->dacStatus(), 0u);
        inst->clock().step(10 * kMs);
        EXPECT_EQ(client->dacStatus(), 0u);
    }
}

// Looks at the outputs themselves where the earlier test looks at the register log: each channel
// gets only its own values, in the order they were written.
TEST_F(Fenrow2kDac, ImmediateWritesReachTheirChannelsOutputs)
{
    start(kType40);
    ASSERT_EQ(client->dacWrite({{0, 1, 0x1234}, {0, 0, 0xABCD}}), 0u);
    ASSERT_EQ(client->dacWrite({{0, 1, 0x8000}}), 0u);
    EXPECT_EQ(board->immediateOutputs(0), (std::vector<uint16_t>{0xABCD}));
    EXPECT_EQ(board->immediateOutputs(1), (std::vector<uint16_t>{0x1234, 0x8000}));
}

// If the DMA channel does not confirm that it has stopped, the bus master may still read the ring,
// so the driver must not free that memory at close. The caller's buffers are unlocked all the
// same, as the DMA reads the ring and not them.
TEST_F(Fenrow2kDac, AnOutputChannelThatNeverSaysDoneKeepsTheAreasItReadsUntilUnload)
{
    start(kType40 + "fault.dmanodone = 1\n");
    armRunning();
    inst->clock().step(5 * kMs);
    // Empties the output so that both messages looked for below must come from the close.
    inst->clearDebugOutput();
    client->close();
    EXPECT_NE(inst->debugOutput().find("adcStopDmaTransfer: ERROR...Timeout waiting for done"), std::string::npos);
    EXPECT_NE(inst->debugOutput().find("its areas are kept until unload"), std::string::npos);
    EXPECT_EQ(inst->lockedBuffersOutstanding(), 0u);
    // The bus master still reads the ring: memory that is still there.
    inst->clock().step(50 * kMs);
    EXPECT_TRUE(inst->badPhysicalAccesses().empty());
    ASSERT_EQ(client->open(0), STATUS_SUCCESS);
}

// Trigger source 2 ties the start to the analog input. The arm then ends with 0x10, the pacer word
// without its run bit, and the software trigger is refused with 18, the answer for an output not
// armed for it.
TEST_F(Fenrow2kDac, AWaveformArmedToStartWithTheInputStartsAtTheNextInputArm)
{
    start(kType40);
    ASSERT_EQ(client->dacConfigure(0, 2, 0, 0, 1000, 2), 0u);
    attach(0, 0, 1, ramp(1000));
    board->clearLogs();
    ASSERT_EQ(client->dacArm(0), 0u);
    // The pacer word alone: armed, not running.
    const Writes armed = only(take(), {16});
    ASSERT_FALSE(armed.empty());
    EXPECT_EQ(armed.back(), (std::pair<uint32_t, uint16_t>{16, 0x10}));
    EXPECT_EQ(client->dacSoftTrigger(), 18u);
    inst->clock().step(10 * kMs);
    EXPECT_EQ(board->outputCount(0), 0u);
    // The input arm adds 0x34 to its pacer select and the output runs.
    acqclient::ScanListEntry entry{0, 1, acqclient::ScanListEntry::kBipolar};
    acqclient::AdcConfiguration input;
    input.mode = 2;
    input.periodMs = 1;
    input.postTrigger = 100;
    input.scanList = client->writeScanList({entry});
    input.scanLength = 1;
    input.triggerBlock = client->writeTriggerBlock({});
    ASSERT_EQ(client->adcConfigure(input), 0u);
    // The arm's last AcqControl word starts the conversions.
    auto starts = [](const Writes &w) {
        uint16_t last = 0;
        for (const auto &[index, value] : w)
            if (index == 0)
                last = value;
        return last;
    };
    ASSERT_EQ(client->adcArm(), 0u);
    // 0x35 is the ordinary input start 0x31 with the bit of value 4 added, and that bit makes the
    // output run too.
    EXPECT_EQ(starts(take()), 0x35);
    inst->clock().step(10 * kMs);
    EXPECT_GE(board->outputCount(0), 10000u);
    // The request was consumed: the next input arm starts the input alone.
    ASSERT_EQ(client->adcDisarm(), 0u);
    ASSERT_EQ(client->adcArm(), 0u);
    // take has emptied the log before, so this is the second arm's word, without the added bit.
    EXPECT_EQ(starts(take()), 0x31);
    ASSERT_EQ(client->adcDisarm(), 0u);
}

// With these mask bits the newer board is left waiting after the arm although trigger source 0
// asks for an immediate start. The older board starts as usual.
TEST_F(Fenrow2kDac, TheLoopbackTraceMaskLeavesTheStartToTheInputOnACapableBoardOnly)
{
    for (const auto &[b, started] : {std::pair{&kType40, false}, std::pair{&kType17, true}}) {
        SCOPED_TRACE(*b);
        TearDown();
        start(*b);
        setTraceMask(0x08000800 | 3);
        ASSERT_EQ(client->dacConfigure(0, 2, 0, 0, 10000, 0), 0u);
        attach(0, 0, 1, ramp(1000));
        board->clearLogs();
        ASSERT_EQ(client->dacArm(0), 0u);
        const Writes w = only(take(), {16});
        ASSERT_FALSE(w.empty());
        // 0x11 is the start word; 0x04 is the set-up's last write, which stays the last one when
        // the arm does not start the output.
        EXPECT_EQ(w.back().second, started ? 0x11 : 0x04);
        EXPECT_EQ(board->dacState().running, started);
        setTraceMask(3);
    }
}

} // namespace
