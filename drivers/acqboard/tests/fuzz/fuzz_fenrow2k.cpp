// Fuzz target: one kernel instance per process with two configured 9056
// boards (a newer one with an expansion module, an older one that uses its
// calibration table) served by the real fenrow2k.so; around each input the
// client opens and closes the device its first byte picks, and the rest is
// a sequence of requests with arbitrary codes and blocks whose pointer words
// (buffers and counts alike) aim into a small caller region, at its edges,
// or anywhere. Nothing may crash, and nothing may stay locked or
// mapped after the close.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "acqclient.h"
#include "fuzzreader.h"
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
module = descriptor
moduletype = 31
modulesubtype = 2
moduleserial = 77
rate.input0 = 1000
rate.channel1 = 1000
fault.configured = 1
[hardware older]
type = acqboard
bus = 1
slot = 5
device = 0x0409
subsystem = 0x0002
eeprom = board
serial = 99
boardtype = 17
fault.configured = 1
)";

const uint32_t kCodes[] = {
    kern::acq::IOCTL_ACQ_READ_REGISTER, kern::acq::IOCTL_ACQ_WRITE_REGISTER, kern::acq::IOCTL_ACQ_GET_VERSION,
    kern::acq::IOCTL_ACQ_IS_PCI,        kern::acq::IOCTL_ACQ_TRACE,          kern::acq::IOCTL_ACQ_GET_DRIVER_ID,
    kern::acq::IOCTL_ACQ_EEPROM,        kern::acq::IOCTL_ACQ_CAL_CONFIGURE,  kern::acq::IOCTL_ACQ_ADC_CONFIGURE,
    kern::acq::IOCTL_ACQ_DIO_WRITE,     kern::acq::IOCTL_ACQ_DIO_READ,       kern::acq::IOCTL_ACQ_COUNTER_READ,
    kern::acq::IOCTL_ACQ_CHANNEL_OPTION, kern::acq::IOCTL_ACQ_CAL_SET_CONSTANT, kern::acq::IOCTL_ACQ_GET_HW_INFO,
    kern::acq::IOCTL_ACQ_SET_OPTION,    0xFFFFFFFFu,
    // The output side, and the built-in tests (the quick ones only, below).
    kern::acq::IOCTL_ACQ_DAC_MODE, kern::acq::IOCTL_ACQ_DAC_WRITE, kern::acq::IOCTL_ACQ_DAC_CONFIGURE,
    kern::acq::IOCTL_ACQ_DAC_START, kern::acq::IOCTL_ACQ_DAC_STOP, kern::acq::IOCTL_ACQ_DAC_ARM,
    kern::acq::IOCTL_ACQ_DAC_DISARM, kern::acq::IOCTL_ACQ_DAC_SOFT_TRIGGER, kern::acq::IOCTL_ACQ_DAC_STATUS,
    kern::acq::IOCTL_ACQ_DIAGNOSTIC,
};
constexpr uint32_t kRegionBytes = 256;

using Reader = FuzzReader;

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
        if (boards.size() != 2 || x->client->writeDeviceKey(0, boards[0]) != kern::STATUS_SUCCESS ||
            x->client->writeDeviceKey(1, boards[1]) != kern::STATUS_SUCCESS)
            fail("the boards were not published");
        x->region = x->client->alloc(kRegionBytes);
        return x;
    }();
    return *f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fixture &f = fixture();
    Reader r{data, size};
    // The first byte picks the board: the newer one with its module, or the
    // older one that uses its calibration table.
    if (f.client->open(r.byte() & 1) != kern::STATUS_SUCCESS)
        fail("cannot open the board");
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
        // Of the built-in tests only the register test (a few runs) and the
        // scan-list FIFO test: the others stream for a second or sleep.
        if (code == kern::acq::IOCTL_ACQ_DIAGNOSTIC) {
            p.setU32(4, p.u32(4) & 1 ? 13 : 0);
            p.setU32(8, p.u32(8) % 4);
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
