// Fuzz target: one kernel instance per process with a configured 9056 board
// served by the real fenrow2k.so; around each input the client opens and
// closes device 0, and the input is a sequence of requests with arbitrary
// codes and blocks whose pointer words aim into a small caller region, at its
// edges, or anywhere. Nothing may crash, and nothing may stay locked or
// mapped after the close.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "acqclient.h"
#include "kernel/instance.h"

namespace {

const char *kMachine = R"(
[registry fenrow2k]
ImagePath = sz:fenrow2k.so
[hardware board]
type = acqboard
bus = 1
slot = 4
device = 0x0468
subsystem = 0x0002
eeprom = board
serial = 1234
boardtype = 40
fault.configured = 1
)";

const uint32_t kCodes[] = {
    kern::acq::IOCTL_ACQ_READ_REGISTER, kern::acq::IOCTL_ACQ_WRITE_REGISTER, kern::acq::IOCTL_ACQ_GET_VERSION,
    kern::acq::IOCTL_ACQ_IS_PCI,        kern::acq::IOCTL_ACQ_TRACE,          kern::acq::IOCTL_ACQ_GET_DRIVER_ID,
    kern::acq::IOCTL_ACQ_EEPROM,        kern::acq::IOCTL_ACQ_CAL_CONFIGURE,  kern::acq::IOCTL_ACQ_ADC_CONFIGURE,
    0xFFFFFFFFu,
};
constexpr uint32_t kRegionBytes = 256;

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

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_fenrow2k: %s\n", what);
    std::abort();
}

struct Fixture {
    std::unique_ptr<kern::Instance> inst;
    std::unique_ptr<acqclient::AcqClient> client;
    uint32_t region = 0;
};

Fixture &fixture()
{
    static Fixture *f = [] {
        auto *x = new Fixture;
        kern::Instance::Options o;
        o.machineText = kMachine;
        o.virtualClock = true;
        std::string error;
        x->inst = kern::Instance::create(o, &error);
        if (!x->inst)
            fail(error.c_str());
        x->client = std::make_unique<acqclient::AcqClient>(x->inst.get());
        if (x->client->start() != kern::STATUS_SUCCESS)
            fail("the driver did not start");
        const auto boards = x->client->presentDevices();
        if (boards.size() != 1 || x->client->writeDeviceKey(0, boards[0]) != kern::STATUS_SUCCESS)
            fail("the board was not published");
        x->region = x->client->alloc(kRegionBytes);
        return x;
    }();
    return *f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fixture &f = fixture();
    if (f.client->open(0) != kern::STATUS_SUCCESS)
        fail("cannot open fenrw2K0");
    Reader r{data, size};
    for (int i = 0; i < 16 && r.n; ++i) {
        const uint8_t pick = r.byte();
        const uint32_t code = pick < 240 ? kCodes[pick % (sizeof kCodes / sizeof kCodes[0])] : r.u32();
        kern::acq::IoctlParams p;
        for (uint32_t w = 0; w < 26 && r.n; ++w) {
            const uint8_t how = r.byte();
            uint32_t v = r.u32();
            // Pointer-like words land in the region, at its edges, or anywhere.
            if (how % 4 == 0)
                v = f.region + v % (kRegionBytes + 8);
            else if (how % 4 == 1)
                v = f.region + kRegionBytes - v % 16;
            else if (how % 4 == 2)
                v %= 512;
            p.setU32(4 * w, v);
        }
        if (f.client->request(code, p) != kern::STATUS_SUCCESS)
            fail("a full block was refused");
    }
    f.client->close();
    if (f.inst->lockedBuffersOutstanding() != 0)
        fail(f.inst->poolLeakReport().c_str());
    if (f.inst->mappingsOutstanding() != 0)
        fail("a window stayed mapped");
    return 0;
}
