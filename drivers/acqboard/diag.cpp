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

// The running count of samples the input has delivered, as the run counts
// them: the scan counter or the transfer counter, less the FIFO's offset,
// re-sampled once the count has stood still for the re-sample period.
uint64_t deliveredSamples(BoardRecord *b)
{
    BoardRecord::ScanCount &s = b->scanCount;
    if (s.mode == 1) {
        const uint32_t reading = readScanCounter(b);
        s.runningTotal += uint64_t((reading - s.lastRaw) & 0xFFFF) * s.channels;
        s.lastRaw = reading;
    } else if (s.active) {
        const uint32_t reading = readTransferCount(b);
        s.runningTotal += (uint64_t(reading - s.lastRaw) * 2) & ~uint64_t(3);
        s.lastRaw = reading;
    }
    const uint64_t delivered = s.runningTotal > s.offset ? s.runningTotal - s.offset : 0;
    s.maximum = std::max(s.maximum, delivered);
    if (s.resampleUs && elapsedTicks(s.stamp) > int64_t(s.resampleUs) * 10) {
        s.maximum = std::max(s.maximum, s.previousTotal);
        s.previousTotal = s.runningTotal;
        s.stamp = elapsedTicks(0);
    }
    return s.maximum;
}

// The scan counting of a run of one channel, set up as the arm sets it up.
void setUpScanCount(OpenContext *c)
{
    BoardRecord::ScanCount &s = c->board.scanCount;
    s.mode = c->caps.scanCountFromCounter ? 1 : 0;
    s.channels = 1;
    s.offset = c->caps.scanCountOffset;
    s.resampleUs = c->caps.scanCountResampleUs;
    s.previousTotal = s.maximum = s.runningTotal = 0;
    s.lastRaw = 0;
    s.active = 1;
    s.stamp = s.resampleUs ? elapsedTicks(0) : 0;
}

// A pacer's divisor for a period: ticks - 1 of the clock, low word first.
uint64_t pacerDivisor(uint32_t clockKHz, uint32_t ms, uint32_t ns)
{
    const uint64_t ticks = ((uint64_t(ms) * 1000000 + ns) * clockKHz + 500000) / 1000000;
    return ticks ? ticks - 1 : 0;
}

void writeInputPacer(OpenContext *c, uint32_t ms, uint32_t ns)
{
    const uint64_t divisor = pacerDivisor(c->caps.inputClockKHz, ms, ns);
    DaqioWriteWord(&c->board, AcqPacerClockDivLow, static_cast<uint16_t>(divisor));
    DaqioWriteWord(&c->board, AcqPacerClockDivMed, static_cast<uint16_t>(divisor >> 16));
    DaqioWriteWord(&c->board, AcqPacerClockDivHigh, static_cast<uint16_t>(divisor >> 32));
}

constexpr uint32_t kDacPacerClockDivLow = 21, kDacPacerClockDivMed = 23, kDacPacerClockDivHigh = 17;

void writeOutputPacer(OpenContext *c, uint32_t ms, uint32_t ns)
{
    const uint64_t divisor = pacerDivisor(c->caps.outputClockKHz, ms, ns);
    DaqioWriteWord(&c->board, kDacPacerClockDivLow, static_cast<uint16_t>(divisor));
    if (c->caps.pacerLowWordOnly)
        return;
    DaqioWriteWord(&c->board, kDacPacerClockDivMed, static_cast<uint16_t>(divisor >> 16));
    DaqioWriteWord(&c->board, kDacPacerClockDivHigh, static_cast<uint16_t>(divisor >> 32));
}

// The output side ended as a disarm request and a stop request end it.
void endOutput(OpenContext *c)
{
    IoctlParams scratch;
    dacDisarmRequest(c, scratch);
    dacStop(c, scratch);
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
    if (inLength == 0 || !b->input.ring || (loopback && !b->output.ring))
        return;

    p.setU32(16, 0);
    p.setU32(12, 1);
    DaqioWriteWord(b, kTestModeRegister, kTestModeOff);
    endInput(c);
    if (loopback)
        endOutput(c);
    // The caller's acquisition is gone with it: its scan list no longer holds.
    c->configured = 0;

    setUpScanCount(c);
    dmaProgram(b, &b->input, kInputDmaChannel, kInputFifoLocal, inLength, total);
    if (loopback)
        dmaProgram(b, &b->output, kOutputDmaChannel, kOutputFifoLocal, outLength, 0);
    writeAcqControl(b, 3);
    if (loopback)
        writeDacControl(b, 4);
    writeInputPacer(c, 0, periodNs);
    if (loopback)
        writeOutputPacer(c, 0, periodNs);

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
        const uint64_t delivered = done ? total : std::min<uint64_t>(deliveredSamples(b), total);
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

// Tests 3 to 6.
void runTest(OpenContext *c, IoctlParams &p, uint32_t test)
{
    if (!pciProtocol(c))
        return;
    switch (test) {
    case 3:
        if (c->caps.testPattern)
            DaqTestAndVerifyDmaInput(c, p, 1000, false);
        break;
    case 5:
        if (c->caps.testPattern)
            DaqTestAndVerifyDmaInput(c, p, 83, false);
        break;
    default:
        break;
    }
}

// Test 2: tests 3 to 6 in turn, up to the first that ran and failed; 1 when
// that was the last.
void allTests(OpenContext *c, IoctlParams &p)
{
    if (!pciProtocol(c))
        return;
    bool ran = false, lastFailed = false;
    for (uint32_t test : {3u, 4u, 5u, 6u}) {
        IoctlParams q = p;
        q.setU32(4, test);
        q.setU32(12, 0);
        q.setU32(16, 0);
        runTest(c, q, test);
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

void diagDispatch(OpenContext *c, Request *, IoctlParams &p)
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
        allTests(c, p);
        break;
    case 3:
    case 4:
    case 5:
    case 6:
        runTest(c, p, test);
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
