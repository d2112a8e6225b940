// fenrow2k: the built-in tests of IOCTL_ACQ_DIAGNOSTIC. They run in the
// request thread under all four part mutexes and use the same workers and
// state as the caller's runs, which they end.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fenrow2k.h"

namespace fenrow2k {

namespace {

constexpr uint16_t kTestModeOff = 0, kTestModeRamp = 1, kTestModeLoopback = 2;
constexpr uint32_t kDmaTestTimeoutTicks = 40000000;   // 4 s in 100-ns units
// The DMA test reads the board's progress this often while it waits for data.
constexpr uint32_t kDmaTestPollUs = 20;

bool pciProtocol(const OpenContext *c)
{
    return servedProtocol(c->board.protocol);
}

// Test 0: the register test, count times; the board's location when every
// run passed.
void repeatedRegisterTest(OpenContext *c, IoctlParams &p)
{
    const uint32_t count = p.u32(8);
    bool passed = true;
    for (uint32_t i = 0; i < count && passed; ++i)
        passed = entryTestBaseAddressValid(&c->board);
    p.setU32(12, 1);
    if (pciProtocol(c))
        p.setU32(16, passed ? c->board.location.bus << 16 | (c->board.location.slot & 0xFFFF) : 0);
}

// Words of the scan-list FIFO by device type; 0: no test.
uint32_t scanListFifoWords(uint32_t deviceType)
{
    if ((deviceType >= 17 && deviceType <= 23) || (deviceType >= 34 && deviceType <= 37))
        return 4096;
    switch (deviceType) {
    case 40:
    case 41:
    case 42:
    case 44:
    case 46:
    case 47:
        return 1024;
    default:
        return 0;
    }
}

// The output side disarmed and every buffer released.
void endOutput(OpenContext *c)
{
    dacDisarm(c, true);
    dacStopOutput(c);
}

void endInput(OpenContext *c)
{
    adcDisarmAcquisition(c, true);
    c->pendingScans = 0;
    adcStop(c, true);
}

} // namespace

bool VerifyFifoIOData(DriverState *d, FifoVerifyState *state, const uint16_t *buffer, uint32_t bufferSamples,
                      uint32_t at, uint32_t count, uint64_t acqIndex)
{
    bool ok = true;
    for (uint32_t i = 0; i < count && state->budget > 0; ++i) {
        const uint32_t k = at + i;
        const uint16_t sample = buffer[k];
        if (sample != state->expected) {
            ok = false;
            char around[9 * 8 + 1] = {};
            size_t used = 0;
            const uint32_t from = k >= 4 ? k - 4 : 0, to = std::min(bufferSamples - 1, k + 4);
            for (uint32_t j = from; j <= to; ++j)
                used += static_cast<size_t>(std::snprintf(around + used, sizeof around - used,
                                                          j == k ? " [%04x]" : " %04x", buffer[j]));
            traceWrite(d, 0, "VerifyFifoIOData: ERROR...iAcq=0x%x, iBuf=0x%x ==> %s\n",
                       static_cast<uint32_t>(acqIndex + i), k, around);
            if (--state->budget == 0)
                traceWrite(d, 0, "VerifyFifoIOData: ERROR...Too many errors\n");
        }
        state->expected = static_cast<uint16_t>(sample + 1);
    }
    return ok;
}

void DaqTestAndVerifyDmaInput(OpenContext *c, IoctlParams &p, uint32_t periodNs, bool loopback)
{
    DriverState *d = c->board.driver;
    BoardRecord *b = &c->board;
    const uint32_t total = periodNs ? 1000000000u / periodNs : 0;
    const uint32_t inLength = std::min(total, kRingSamples);
    const uint32_t outLength = std::min(total, kRingSamples);
    traceWrite(d, 0, "DaqTestAndVerifyDmaInput: Entry...%s Test\n", loopback ? "Loopback" : "Ramp Data");
    traceWrite(d, 0, "DaqTestAndVerifyDmaInput: Info...nTotalLen=%u, nInBufferLen=%u, nOutBufferLen=%u\n", total,
               inLength, outLength);
    if (inLength == 0 || !b->input.ring || (loopback && (!b->output.ring || !c->analogOutputReady)))
        return;

    p.setU32(16, 0);
    p.setU32(12, 1);
    DaqioWriteWord(b, kTestModeRegister, kTestModeOff);
    endInput(c);
    if (loopback)
        endOutput(c);
    // The caller's acquisition is gone with it: its scan list no longer holds.
    c->configured = 0;

    setUpScanCount(c, 1);
    dmaProgram(b, &b->input, kInputDmaChannel, kInputFifoLocal, inLength, total);
    if (loopback)
        dmaProgram(b, &b->output, kOutputDmaChannel, kOutputFifoLocal, outLength, 0);
    writeAcqControl(b, 3);
    if (loopback)
        writeDacControl(b, 4);
    c->periodMs = 0;
    c->periodNs = periodNs;
    writeAcqPacerClock(c);
    if (loopback) {
        DacState &s = c->dac;
        s.periodMs = 0;
        s.periodNs = periodNs;
        s.clockKHz = c->caps.outputClockKHz;
        s.lowWordOnly = c->caps.pacerLowWordOnly;
        writeDacPacerClock(c);
    }

    uint16_t *in = b->input.ring;
    std::memset(in, 0x55, size_t(inLength) * 2);
    uint16_t *out = b->output.ring;
    uint64_t refilled = 0;   // output samples of the ramp written behind the board
    if (loopback) {
        for (uint16_t w : {0x20, 0x30, 0x40, 0x50, 0x61})
            writeDacControl(b, w);
        for (uint32_t i = 0; i < outLength; ++i)
            out[i] = static_cast<uint16_t>(i);
        dmaStart(b, &b->output, kOutputDmaChannel);
        writeDmaControl(b, 1);
        delayExecution(d, 100000);
    }

    FifoVerifyState verify;
    dmaStart(b, &b->input, kInputDmaChannel);
    writeDmaControl(b, 0x11);
    DaqioWriteWord(b, kTestModeRegister, loopback ? kTestModeLoopback : kTestModeRamp);
    const int64_t start = elapsedTicks(0);

    uint64_t verified = 0;
    uint32_t unused = 0;
    bool ok = true;
    while (verified < total) {
        if (elapsedTicks(start) > kDmaTestTimeoutTicks) {
            traceWrite(d, 0, "DaqTestAndVerifyDmaInput: ERROR...timed out waiting for data\n");
            ok = false;
            break;
        }
        const uint16_t acqStatus = readAcqStatus(b);
        if (loopback) {
            const uint16_t dacStatus = readDacStatus(b);
            if (acqStatus & 0x200 || dacStatus & 0x2) {
                traceWrite(d, 0,
                           "DaqTestAndVerifyDmaInput: ERROR...fatal waveform error occured, acqStatus=0x%04x, "
                           "dacStatus=0x%04x\n",
                           acqStatus, dacStatus);
                ok = false;
                break;
            }
            // Every sample that came back has left the output ring: its
            // place takes the ramp one ring further on.
            for (; refilled < verified; ++refilled)
                out[refilled % outLength] = static_cast<uint16_t>(refilled + outLength);
        }
        if (acqStatus & 0x1C0) {
            traceWrite(d, 0, "DaqTestAndVerifyDmaInput: ERROR...fatal acquisition error occured, acqStatus=0x%04x\n",
                       acqStatus);
            ok = false;
            break;
        }
        const bool done = dmaDone(b);
        const uint64_t delivered = done ? total : std::min<uint64_t>(deliveredSamples(b, 1, &unused), total);
        if (delivered > verified) {
            const auto at = static_cast<uint32_t>(verified % inLength);
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(delivered - verified, inLength - at));
            if (!VerifyFifoIOData(d, &verify, in, inLength, at, n, verified)) {
                ok = false;
                break;
            }
            std::memset(in + at, 0xAA, size_t(n) * 2);
            verified += n;
            continue;
        }
        if (done)
            break;
        stallExecution(kDmaTestPollUs);
    }
    const int64_t elapsed = elapsedTicks(start);
    ok = ok && verified == total;

    DaqioWriteWord(b, kTestModeRegister, kTestModeOff);
    if (loopback)
        writeDmaControl(b, 0);
    writeDmaControl(b, 0x10);
    adcStopDmaTransfer(b, &b->input, kInputDmaChannel);
    if (loopback)
        adcStopDmaTransfer(b, &b->output, kOutputDmaChannel);
    b->scanCount.active = 0;

    uint32_t perSecond = 0;
    if (ok)
        perSecond = elapsed > 0 ? static_cast<uint32_t>(std::min<uint64_t>(uint64_t(total) * 10000000 / uint64_t(elapsed),
                                                                             0xFFFFFFFFu))
                                : 0xFFFFFFFFu;
    p.setU32(16, perSecond);
    traceWrite(d, 0, "DaqTestAndVerifyDmaInput: Exit...samplesPerSecond=%u\n", perSecond);
}

void adcScanListFifoTest(OpenContext *c, IoctlParams &p)
{
    DriverState *d = c->board.driver;
    BoardRecord *b = &c->board;
    p.setU32(12, 1);
    p.setU32(16, 0);
    traceWrite(d, 0, "adcScanListFifoTest: Entry...\n");
    const uint32_t words = scanListFifoWords(b->deviceType);
    if (!words)
        return;
    // The test leaves the FIFO empty: the caller's scan list is gone.
    c->configured = 0;
    const uint16_t mask = c->caps.scanListWhole ? 0xFFFF : 0xFF;
    auto pattern = [mask](uint32_t j) { return static_cast<uint16_t>(((j >> 8) + (j & 1 ? j : j ^ 0xFFFF)) & mask); };
    for (uint16_t w : {0x30, 0x10, 7, 0})
        writeAcqControl(b, w);
    for (uint32_t j = 0; j < words; ++j)
        DaqioWriteWord(b, AcqScanListFIFO, pattern(j));
    traceWrite(d, 0, "adcScanListFifoTest: Info...Configuring the scan list fifo for reading\n");
    writeAcqControl(b, 3);
    writeAcqControl(b, 0x15);
    uint32_t failures = 0;
    for (uint32_t j = 0; j < words; ++j) {
        // Boards that take the scan list as bytes hold 8 bits a word.
        const uint16_t read = DaqioReadWord(b, AcqScanListFIFO) & mask;
        const uint16_t expected = pattern(j);
        if (read == expected)
            continue;
        if (++failures > 24) {
            traceWrite(d, 0, "   Too many failures...ending test\n");
            break;
        }
        traceWrite(d, 0, "   Failure #%-2u: location %-4u was 0x%04x but expected 0x%04x\n", failures, j, read,
                   expected);
    }
    for (uint16_t w : {0x10, 4, 0})
        writeAcqControl(b, w);
    traceWrite(d, 0, "adcScanListFifoTest: Exit...Total number of failures=%u, err=%u\n", failures, 0u);
    p.setU32(16, failures);
}

namespace {

// The acquisition and waveform tests poll 15 times. Each try sleeps 16 ms,
// about what a 1 ms sleep lasts on a platform whose sleeps end at the next
// timer tick, where these tries were sized: the waveform alone needs 10 ms
// of output and up to one 10 ms worker period.
constexpr uint32_t kPollTries = 15;
constexpr int64_t kPollSleepUs = 16000;
constexpr uint32_t kWaveformSamples = 1000;
constexpr uint32_t kSelfTestSamples = 2000;
constexpr uint32_t kOneShot = 2;   // IOCTL_ACQ_ADC_START flags: not circular

// The acquisition test: 2,000 scans of one entry into the self-test buffer,
// locked as the driver's own memory; 200,000 when all arrived.
void acquisitionTest(OpenContext *c, IoctlParams &p, bool digital)
{
    if (digital ? !c->caps.digitalIO : !c->caps.analogInput)
        return;
    p.setU32(12, 1);
    endInput(c);
    // Channel 0, gain 0: an analog bipolar entry or the digital port, each with bit 2.
    uint8_t entry[kScanListEntryBytes] = {};
    entry[8] = digital ? 5 : 6;
    // Trigger kind 0 with an immediate start: every word 0.
    const uint8_t triggers[kTriggerBlockBytes] = {};
    IoctlParams q;
    q.setU32(4, 0);                   // stopped by the post-trigger count
    q.setU32(12, kSelfTestSamples);   // post-trigger samples
    q.setU32(20, 5000);
    q.setU32(44, 1);
    adcConfigureFrom(c, q, entry, triggers, nullptr);
    LockedBuffer *mdl = nullptr;
    void *system = nullptr;
    if (!q.errorCode() && !adcArm(c))
        system = utilLockKernelBuffer(c->board.driver, c->selfTestBuffer, sizeof c->selfTestBuffer, &mdl);
    if (system) {
        adcStartTransfer(c, mdl, system, kSelfTestSamples, kOneShot);
        for (uint32_t i = 0; i < kPollTries; ++i) {
            kern::delayExecution(kPollSleepUs);
            acquire(c->statusBlock.mutex);
            const uint32_t bits = c->statusBlock.snapshot[kStatusBits];
            const uint32_t moved = c->statusBlock.snapshot[kStatusScansMoved];
            release(c->statusBlock.mutex);
            if (!(bits & kTransferActive)) {
                if (moved == kSelfTestSamples)
                    p.setU32(16, 200000);
                break;
            }
        }
    }
    endInput(c);
    // The test's scan list is not the caller's.
    c->configured = 0;
}

// The waveform test: 1,000 samples of the high-speed port's own value out of
// the digital output channel, from the output ring; 100,000 when all went.
void waveformTest(OpenContext *c, Request *rq, IoctlParams &p, bool digital)
{
    switch (c->board.deviceType) {
    case 40:
    case 41:
    case 42:
    case 46:
        return;
    default:
        break;
    }
    // An output whose start-up failed has no worker to run the waveform.
    if ((digital ? !c->caps.digitalIO : !c->caps.waveformOutput) || !c->board.output.ring || !c->analogOutputReady)
        return;
    p.setU32(12, 1);
    endOutput(c);
    DacState &s = c->dac;
    uint16_t *ring = c->board.output.ring;
    std::fill(ring, ring + kWaveformSamples, readHsDio(&c->board));
    // Every channel off without a buffer; the digital output channel plays
    // the ring's first samples as a buffer of the driver's own.
    acquire(c->outputBufferMutex);
    for (DacChannelRecord &ch : s.channels) {
        ch.mode = 0;
        ch.bufferStart = ch.current = nullptr;
        ch.bufferBytes = 0;
        ch.bufferSamples = 0;
    }
    DacChannelRecord &out = s.channels[kDigitalOutputChannel];
    out.mode = 1;
    out.bufferStart = out.current = ring;
    out.bufferSamples = kWaveformSamples;
    out.bufferBytes = kWaveformSamples * 2;
    release(c->outputBufferMutex);

    IoctlParams q;
    q.setU32(4, 2);                   // the digital output channel
    q.setU32(12, 0);                  // one pass
    q.setU32(16, kWaveformSamples);
    q.setU32(20, 0);
    q.setU32(24, 10000);
    q.setU32(28, 0);                  // immediate
    q.setU32(32, 0);                  // internal pacer
    dacConfigure(c, rq, q);
    if (!q.errorCode() && !dacArmOutput(c, 2, true)) {
        for (uint32_t i = 0; i < kPollTries; ++i) {
            kern::delayExecution(kPollSleepUs);
            if (!(s.status[0].load() & kDacArmed)) {
                if (s.status[7].load() == kWaveformSamples)
                    p.setU32(16, 100000);
                break;
            }
        }
    }
    endOutput(c);
    // The channel no longer points into the ring.
    acquire(c->outputBufferMutex);
    out.mode = 0;
    out.bufferStart = out.current = nullptr;
    out.bufferBytes = 0;
    out.bufferSamples = 0;
    release(c->outputBufferMutex);
}

// Tests 3 to 6.
void runTest(OpenContext *c, Request *rq, IoctlParams &p, uint32_t test)
{
    if (!pciProtocol(c))
        return;
    switch (test) {
    case 3:
        if (c->caps.testPattern)
            DaqTestAndVerifyDmaInput(c, p, 1000, false);
        else
            acquisitionTest(c, p, false);
        break;
    case 4:
        waveformTest(c, rq, p, false);
        break;
    case 5:
        if (c->caps.testPattern)
            DaqTestAndVerifyDmaInput(c, p, 83, false);
        else
            acquisitionTest(c, p, true);
        break;
    case 6:
        waveformTest(c, rq, p, true);
        break;
    default:
        break;
    }
}

// Test 2: tests 3 to 6 in turn, up to the first that ran and failed; 1 when
// that was the last.
void allTests(OpenContext *c, Request *rq, IoctlParams &p)
{
    if (!pciProtocol(c))
        return;
    bool ran = false, lastFailed = false;
    for (uint32_t test : {3u, 4u, 5u, 6u}) {
        IoctlParams q = p;
        q.setU32(4, test);
        q.setU32(12, 0);
        q.setU32(16, 0);
        runTest(c, rq, q, test);
        if (!q.u32(12))
            continue;
        ran = true;
        lastFailed = q.u32(16) == 0;
        if (lastFailed)
            break;
    }
    if (ran) {
        p.setU32(12, 1);
        p.setU32(16, lastFailed ? 1 : 0);
    }
}

} // namespace

void diagDispatch(OpenContext *c, Request *rq, IoctlParams &p)
{
    p.setU32(12, 0);
    p.setU32(16, 0);
    const uint32_t test = p.u32(4);
    switch (test) {
    case 0:
        repeatedRegisterTest(c, p);
        break;
    case 1:
    case 7:
    case 8:
    case 9:
    case 10:
        break;
    case 2:
        allTests(c, rq, p);
        break;
    case 3:
    case 4:
    case 5:
    case 6:
        runTest(c, rq, p, test);
        break;
    case 13:
        adcScanListFifoTest(c, p);
        break;
    default:
        p.setErrorCode(114);
        break;
    }
}

} // namespace fenrow2k
