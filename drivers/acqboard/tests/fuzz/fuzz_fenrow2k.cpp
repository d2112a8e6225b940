// Fuzz target: one kernel instance per process with two configured 9056
// boards (a newer one with an expansion module, an older one that uses its
// calibration table) served by the real fenrow2k.so; around each input the
// client opens and closes the device its first byte picks, and the rest is
// a sequence of requests with arbitrary codes and blocks whose pointer words
// (buffers and counts alike) aim into a small caller region, at its edges,
// or anywhere. Input requests also come whole: configurations whose scan
// lists, trigger blocks and setpoint lists the input writes into a records
// region (some running past its end), arms and starts with a buffer that
// ends at its region's end, and runs of the clock between requests.
// Nothing may crash, and nothing may stay locked or mapped after the close.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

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

// ---- the input side's whole requests ------------------------------------------
const uint32_t kInputCodes[] = {
    kern::acq::IOCTL_ACQ_ADC_ARM,          kern::acq::IOCTL_ACQ_ADC_DISARM, kern::acq::IOCTL_ACQ_ADC_START,
    kern::acq::IOCTL_ACQ_ADC_STOP,         kern::acq::IOCTL_ACQ_ADC_SOFT_TRIGGER, kern::acq::IOCTL_ACQ_ADC_STATUS,
    kern::acq::IOCTL_ACQ_ADC_WAIT_EVENT,   kern::acq::IOCTL_ACQ_ADC_CONFIGURE, kern::acq::IOCTL_ACQ_SET_OPTION,
};
// Picks of 248 and above: a configuration from the input, a run of the
// clock, an arm with a start, or one input code with a block of input words.
constexpr uint8_t kPickConfigure = 248, kPickClock = 249, kPickRun = 250;
// Scan list at 0 (up to 32 entries), trigger block at 1,024, setpoints at 1,536.
constexpr uint32_t kRecordsBytes = 2048, kTriggerAt = 1024, kSetpointsAt = 1536;
constexpr uint32_t kBufferBytes = 4096;
// Digital entry types and flag bits that the checks and writers tell apart.
const uint32_t kEntryKinds[] = {0x0000, 0x0001, 0x0201, 0x0401, 0x0801, 0x0501, 0x0601, 0x0701,
                                0x2001, 0x4001, 0x8001, 0x0301};
const uint32_t kEntryBits[] = {0x2, 0x4, 0x8, 0x10, 0x8000, 1u << 16, 1u << 17, 1u << 18, 1u << 27};
const uint32_t kTriggerTypes[] = {0, 1, 4, 5, 6, 8, 10, 2};
const uint32_t kClockSources[] = {0, 3, 4, 0x103, 0x1000, 5};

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
    uint32_t records = 0;
    uint8_t *recordsHost = nullptr;
    uint32_t buffer = 0;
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
        void *host = nullptr;
        x->records = x->client->alloc(kRecordsBytes, true, &host);
        x->recordsHost = static_cast<uint8_t *>(host);
        x->buffer = x->client->alloc(kBufferBytes);
        return x;
    }();
    return *f;
}

// A record's address: where it was written, or moved so that it runs past
// the end of its region.
uint32_t placed(const Fixture &f, Reader &r, uint32_t offset, uint32_t bytes)
{
    const uint8_t how = r.byte();
    if (how % 8 == 7)
        return f.records + kRecordsBytes - bytes + 1 + how % 16 / 8;
    return how % 8 == 6 ? 0 : f.records + offset;
}

uint16_t u16(Reader &r)
{
    const uint32_t low = r.byte();
    return static_cast<uint16_t>(low | r.byte() << 8);
}

template <size_t N>
uint32_t oneOf(Reader &r, const uint32_t (&table)[N])
{
    return table[r.byte() % N];
}

void configureFromInput(Fixture &f, Reader &r)
{
    std::memset(f.recordsHost, 0, kRecordsBytes);
    const uint32_t length = 1 + r.byte() % 32;
    std::vector<acqclient::ScanListEntry> list(length);
    for (auto &e : list) {
        const uint8_t channel = r.byte();
        // Mostly small channels; now and then one of the expansion banks.
        e.channel = channel < 200 ? channel % 20 : 0x100 + channel % 64;
        e.gain = static_cast<uint16_t>(r.byte() % 32);
        e.flags = oneOf(r, kEntryKinds) | acqclient::ScanListEntry::period(r.byte() % 8);
        const uint8_t bits = r.byte();
        for (uint32_t b = 0; b < 8; ++b)
            if (bits & (1u << b))
                e.flags |= kEntryBits[b];
        if (r.byte() & 1)
            e.flags |= acqclient::ScanListEntry::kBipolar;
    }
    for (uint32_t i = 0; i < length; ++i)
        list[i].encode(f.recordsHost + i * acqclient::ScanListEntry::kBytes);
    acqclient::Triggers t;
    t.kind = r.byte() % 4;
    for (auto &rec : t.records) {
        rec.type = oneOf(r, kTriggerTypes);
        rec.mode = r.byte() % 10;
        rec.level = u16(r);
        rec.hysteresis = u16(r);
        rec.channelIndex = r.byte() % 34;
        rec.flags = r.byte() & 4;
    }
    t.encode(f.recordsHost + kTriggerAt);
    const uint32_t setpoints = r.byte() % 8;
    for (uint32_t i = 0; i < setpoints; ++i) {
        acqclient::SetpointEntry e;
        e.limitA = u16(r);
        e.limitB = u16(r);
        e.flags = r.byte();
        e.outputType = r.byte();
        e.output1 = u16(r);
        e.output2 = u16(r);
        e.encode(f.recordsHost + kSetpointsAt + i * acqclient::SetpointEntry::kBytes);
    }
    acqclient::AdcConfiguration c;
    c.mode = r.byte() % 3;
    c.preTrigger = r.byte() % 4 == 0 ? r.u32() % 200000 : 0;
    c.postTrigger = r.u32() % 5000;
    c.periodMs = r.byte() % 3;
    c.periodNs = r.u32() % 20000;
    c.clockSource = oneOf(r, kClockSources);
    c.scanLength = r.byte() == 255 ? 513 : length;
    c.scanList = placed(f, r, 0, length * acqclient::ScanListEntry::kBytes);
    c.triggerBlock = placed(f, r, kTriggerAt, acqclient::Triggers::kBytes);
    c.setpointCount = setpoints;
    c.setpoints = placed(f, r, kSetpointsAt, setpoints * acqclient::SetpointEntry::kBytes);
    f.client->adcConfigure(c);
}

// Up to 16 ms of virtual time: the boards convert and the workers' passes
// find what that time would have brought.
void runClock(Fixture &f, Reader &r)
{
    f.inst->clock().step(int64_t(1 + r.byte() % 64) * 250000);
    // The worker's pass runs in its own thread: give it a moment to find the
    // scans (a status wakes it when the start asked for that).
    for (int i = 0; i < 2; ++i) {
        acqclient::AcqClient::AdcStatus status;
        f.client->adcStatus(&status);
        if ((status.bits & 5) != 5)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Arm, then start into a buffer whose end is the end of its region (or past it).
void armAndStart(Fixture &f, Reader &r)
{
    if (r.byte() & 1)
        f.client->adcArm();
    const uint32_t samples = 1 + r.u32() % (kBufferBytes / 2 + 2);
    const uint32_t at = f.buffer + (samples * 2 <= kBufferBytes ? kBufferBytes - samples * 2 : 0);
    f.client->adcStart(at, samples, r.byte() & 0x41);
    if (r.byte() & 1)
        f.client->adcArm();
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
        if (pick == kPickConfigure) {
            configureFromInput(f, r);
            continue;
        }
        if (pick == kPickClock) {
            runClock(f, r);
            continue;
        }
        if (pick == kPickRun) {
            armAndStart(f, r);
            continue;
        }
        const uint32_t code = pick < 240   ? kCodes[pick % (sizeof kCodes / sizeof kCodes[0])]
                              : pick < 248 ? r.u32()
                                           : oneOf(r, kInputCodes);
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
        // The wait is real time: a few milliseconds at most.
        if (code == kern::acq::IOCTL_ACQ_ADC_WAIT_EVENT)
            p.setU32(4, p.u32(4) % 3);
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
