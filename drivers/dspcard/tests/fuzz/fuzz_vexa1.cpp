// Fuzz target: on the kernel instance of the card kind the first byte picks
// (a kind-1 or kind-2 PC card, a kind-1 or kind-2 carrier module, the FPGA
// board), open "dsp0a" and issue device controls (buffers up to 64 bytes) and
// reads and writes (any offset, lengths mostly up to 4 KiB, now and then up
// to 64 KiB), all asynchronous;
// close the handle and check that every request completes and the driver
// holds no more pool blocks than before. An armed interrupt wait that nothing
// else ended must still be pending before the close, whose cleanup completes
// it.
//
// Each kind's instance is made once and kept for the run (making one costs
// far more than an input); after each input the DSP is halted through the
// driver and the card's memory and flash are restored, so every input meets
// the same card.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzzreader.h"
#include "kernel/client.h"
#include "kernel/dspcard_ioctl.h"
#include "kernel/instance.h"
#include "sim/dspcard/dspcard.h"

namespace {

const char *const kMachines[] = {
    R"(
[registry vexa1]
ImagePath = sz:vexa1.so
[registry vexa1\dsp\dsp0]
Class = dword:4
Socket = dword:0
[registry vexa1\Parameters]
IoBaseAddress = dword:0x300
InterruptNumber = dword:10
PCCARDAttributeMemoryAddress = dword:0xD0000
[hardware card0]
type = pccard
io = 0x300
irq = 10
attribute = 0xD0000
)",
    R"(
[registry vexa1]
ImagePath = sz:vexa1.so
[registry vexa1\dsp\dsp0]
Class = 4
Socket = 0
[registry vexa1\Parameters]
IoBaseAddress = 0x300
InterruptNumber = 10
PCCARDAttributeMemoryAddress = 0xD0000
[hardware card0]
type = pccard
kind = 2
io = 0x300
irq = 10
attribute = 0xD0000
)",
    R"(
[registry vexa1]
ImagePath = sz:vexa1.so
[registry vexa1\clip\clip0]
PortAddress = 0x200
Interrupt = 5
[registry vexa1\dsp\dsp0]
Class = 0
Socket = 2
[hardware clip0]
type = carrier
port = 0x200
irq = 5
[hardware mod0]
type = module
carrier = 0x200
slot = 2
kind = 1
)",
    R"(
[registry vexa1]
ImagePath = sz:vexa1.so
[registry vexa1\clip\clip1]
PortAddress = 0x280
Interrupt = 7
[registry vexa1\dsp\dsp0]
Class = 1
Socket = 0
[hardware clip1]
type = carrier
port = 0x280
irq = 7
[hardware mod0]
type = module
carrier = 0x280
slot = 0
kind = 2
)",
    // Configured at power-up: the download itself takes no input.
    R"(
[registry vexa1]
ImagePath = sz:vexa1.so
[registry vexa1\dsp\dsp0]
Class = 5
PortAddress = 0x340
Interrupt = 11
[hardware board0]
type = fpga
port = 0x340
irq = 11
fault.configured = 1
)",
};

const uint32_t kCodes[] = {
    kern::dsp::IOCTL_DSP_SET_CONTROL, kern::dsp::IOCTL_DSP_GET_CONTROL, kern::dsp::IOCTL_DSP_GET_CONFIG,
    kern::dsp::IOCTL_DSP_START,       kern::dsp::IOCTL_DSP_HALT,        kern::dsp::IOCTL_DSP_WAIT_INTERRUPT,
    kern::dsp::IOCTL_DSP_ERASE_SECTOR,
};

using Reader = FuzzReader;

struct Op {
    kern::AsyncRequest rq = nullptr;
    std::vector<uint8_t> in, out;
};

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_vexa1: %s\n", what);
    std::abort();
}

constexpr unsigned kMachineCount = sizeof kMachines / sizeof kMachines[0];

// A kept instance, and the pool blocks its driver holds between inputs.
struct Machine {
    std::unique_ptr<kern::Instance> inst;
    size_t poolBlocks = 0;

    ~Machine()
    {
        if (!inst)
            return;
        inst->shutdown();
        if (inst->poolBlocksOutstanding() != 0)
            fail(inst->poolLeakReport().c_str());
    }
};

Machine &machineFor(unsigned index)
{
    static Machine machines[kMachineCount];
    Machine &m = machines[index];
    if (!m.inst) {
        kern::Instance::Options o;
        o.machineText = kMachines[index];
        o.virtualClock = true;
        std::string error;
        m.inst = kern::Instance::create(o, &error);
        if (!m.inst)
            fail(error.c_str());
        // The drivers start with the first open.
        kern::Handle h = nullptr;
        if (kern::kOpen("dsp0a", &h, m.inst.get()) != kern::STATUS_SUCCESS)
            fail("cannot open dsp0a");
        kern::kClose(h);
        m.poolBlocks = m.inst->poolBlocksOutstanding();
    }
    return m;
}

// Puts the card back as the next input must find it: the DSP held (through
// the driver, which keeps its own copy of the control registers), memory and
// flash as at power-up.
void restore(Machine &m)
{
    kern::Handle h = nullptr;
    if (kern::kOpen("dsp0a", &h, m.inst.get()) != kern::STATUS_SUCCESS)
        fail("cannot open dsp0a again");
    kern::kIoControl(h, kern::dsp::IOCTL_DSP_HALT, nullptr, 0, nullptr, 0);
    kern::kClose(h);
    sim::DspCard *card = sim::dspCard(*m.inst, 0);
    if (!card)
        fail("no card");
    card->restoreContents();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reader r{data, size};
    const unsigned machine = r.byte() % kMachineCount;
    Machine &m = machineFor(machine);
    kern::Instance *inst = m.inst.get();
    kern::Handle h = nullptr;
    if (kern::kOpen("dsp0a", &h, inst) != kern::STATUS_SUCCESS)
        fail("cannot open dsp0a");

    std::vector<std::unique_ptr<Op>> ops;
    // The last interrupt wait that was armed, while no later wait request ended it.
    const Op *armed = nullptr;
    for (int i = 0; i < 48 && r.n; ++i) {
        auto op = std::make_unique<Op>();
        const uint8_t kind = r.byte() % 3;
        if (kind == 0) {
            const uint8_t pick = r.byte();
            const uint32_t code = pick < 224 ? kCodes[pick % 7] : r.u32();
            op->in.resize(r.byte() % 65);
            op->out.resize(r.byte() % 65);
            for (auto &b : op->in)
                b = r.byte();
            // An erase names a sector of the card's flash: elsewhere the poll
            // runs to its bound of a million reads, which only slows the
            // fuzzer down (the bound itself is a unit test's business).
            if (code == kern::dsp::IOCTL_DSP_ERASE_SECTOR && op->in.size() >= 8) {
                uint32_t v;
                std::memcpy(&v, op->in.data() + 4, 4);
                v = machine == 1 || machine == 3 ? 0x980000 + (v & 0x70000) : 0x40000000 + 4 * (v & 0x70000);
                std::memcpy(op->in.data() + 4, &v, 4);
            }
            kern::kIoControlAsync(h, code, op->in.empty() ? nullptr : op->in.data(), uint32_t(op->in.size()),
                                  op->out.empty() ? nullptr : op->out.data(), uint32_t(op->out.size()), &op->rq);
            if (code == kern::dsp::IOCTL_DSP_WAIT_INTERRUPT && op->in.size() >= 8 && op->out.size() >= 8)
                armed = op->in[4] ? op.get() : nullptr;
        } else {
            uint64_t offset = r.u32();
            if (r.byte() & 1)
                offset |= uint64_t(r.u32()) << 32;
            // Up to 4 KiB, and one time in 32 up to 64 KiB: a simulated word
            // costs far more than a fuzzer's step, and every re-addressing
            // boundary (4 KiB apart at the least) is reached from an offset.
            const uint8_t scale = r.byte();
            uint32_t length = (uint32_t(r.byte()) | uint32_t(r.byte()) << 8 | uint32_t(scale & 1) << 16);
            if ((scale >> 1) % 32 != 0)
                length &= 0xFFF;
            if (length > 65536)
                length = 65536;
            op->out.resize(length);
            for (size_t k = 0; k < length && k < 16; ++k)
                op->out[k] = r.byte();
            void *buffer = length ? op->out.data() : nullptr;
            if (kind == 1)
                kern::kReadAsync(h, offset, buffer, length, &op->rq);
            else
                kern::kWriteAsync(h, offset, buffer, length, &op->rq);
        }
        if (!op->rq)
            fail("no request object");
        ops.push_back(std::move(op));
    }
    // Nothing raises the card's interrupt here, so the armed wait waits.
    if (armed && kern::kDone(armed->rq))
        fail("an armed wait completed before the close");
    kern::kClose(h);
    if (armed) {
        if (kern::kWait(armed->rq, 10000) != kern::STATUS_CANCELLED)
            fail("the close did not end the armed wait");
    }
    for (auto &op : ops) {
        if (kern::kWait(op->rq, 10000) == kern::STATUS_TIMEOUT)
            fail("a request did not complete");
        kern::kRelease(op->rq);
    }
    if (inst->poolBlocksOutstanding() != m.poolBlocks)
        fail(inst->poolLeakReport().c_str());
    restore(m);
    return 0;
}
