// Fuzz target: on a fresh kernel instance per input, open "dsp0a" and issue
// device controls (buffers up to 64 bytes) and reads and writes (any offset,
// lengths up to 64 KiB), all asynchronous; close the handle and check that
// every request completes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/client.h"
#include "kernel/dspcard_ioctl.h"
#include "kernel/instance.h"

namespace {

const char *kMachine = R"(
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
)";

const uint32_t kCodes[] = {
    kern::dsp::IOCTL_DSP_SET_CONTROL, kern::dsp::IOCTL_DSP_GET_CONTROL, kern::dsp::IOCTL_DSP_GET_CONFIG,
    kern::dsp::IOCTL_DSP_START,       kern::dsp::IOCTL_DSP_HALT,        kern::dsp::IOCTL_DSP_WAIT_INTERRUPT,
    kern::dsp::IOCTL_DSP_ERASE_SECTOR,
};

struct Reader {
    const uint8_t *p;
    size_t n;
    uint8_t byte()
    {
        if (!n)
            return 0;
        --n;
        return *p++;
    }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(byte()) << (8 * i);
        return v;
    }
};

struct Op {
    kern::AsyncRequest rq = nullptr;
    std::vector<uint8_t> in, out;
};

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_vexa1: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kern::Instance::Options o;
    o.machineText = kMachine;
    o.virtualClock = true;
    std::string error;
    auto inst = kern::Instance::create(o, &error);
    if (!inst)
        fail(error.c_str());
    kern::Handle h = nullptr;
    if (kern::kOpen("dsp0a", &h, inst.get()) != kern::STATUS_SUCCESS)
        fail("cannot open dsp0a");

    Reader r{data, size};
    std::vector<std::unique_ptr<Op>> ops;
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
            kern::kIoControlAsync(h, code, op->in.empty() ? nullptr : op->in.data(), uint32_t(op->in.size()),
                                  op->out.empty() ? nullptr : op->out.data(), uint32_t(op->out.size()), &op->rq);
        } else {
            uint64_t offset = r.u32();
            if (r.byte() & 1)
                offset |= uint64_t(r.u32()) << 32;
            uint32_t length = (uint32_t(r.byte()) | uint32_t(r.byte()) << 8 | uint32_t(r.byte() & 1) << 16);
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
    kern::kClose(h);
    for (auto &op : ops) {
        if (kern::kWait(op->rq, 10000) == kern::STATUS_TIMEOUT)
            fail("a request did not complete");
        kern::kRelease(op->rq);
    }
    inst->shutdown();
    if (inst->poolBlocksOutstanding() != 0)
        fail(inst->poolLeakReport().c_str());
    return 0;
}
