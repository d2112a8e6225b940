// fenrow2k: the analog-input options and the analog-input run: the arm,
// the 2 ms worker pass that counts the board's scans, applies the triggers
// and copies scans from the input ring into the caller's buffer, and the
// requests that start, stop and watch a transfer.
#include <algorithm>
#include <cstring>

#include "fenrow2k.h"

namespace fenrow2k {

namespace {

// The event and the run's mutexes live from a successful start-up to its end.
void freeRunObjects(OpenContext *c)
{
    // Null handles are skipped and each one is cleared afterwards, so this also works after a
    // partial start-up, a second call does nothing, and the next start-up creates new objects.
    if (c->acquisitionEvent)
        destroyEvent(c->acquisitionEvent);
    if (c->statusBlock.mutex)
        destroyMutex(c->statusBlock.mutex);
    if (c->inputBufferMutex)
        destroyMutex(c->inputBufferMutex);
    c->acquisitionEvent = nullptr;
    c->statusBlock.mutex = nullptr;
    c->inputBufferMutex = nullptr;
}

} // namespace

// Copies the live status words under the status mutex, which gives adcTransferStatus one
// consistent set. Code that changes a live word has to call this afterwards, or status requests go
// on reporting the old values.
void updateSnapshot(OpenContext *c)
{
    acquire(c->statusBlock.mutex);
    for (uint32_t i = 0; i < 8; ++i)
        c->statusBlock.snapshot[i] = c->statusWords[i];
    release(c->statusBlock.mutex);
}

void setOption(OpenContext *c, IoctlParams &p)
{
    const uint32_t option = p.u32(4), value = p.u32(8);
    if (option == 7) {
        c->option7 = 0;
        // Keeps the number of the highest set bit from 14 down to 1: 0x4100 has bits 14 and 8 and
        // stores 14. Bit 0 and the bits above 14 are ignored, and with none set the option stays
        // 0.
        for (uint32_t bit = 14; bit >= 1; --bit)
            if (value & (1u << bit)) {
                c->option7 = bit;
                break;
            }
    } else if (option == 8) {
        c->option8 = value != 0;
    } else {
        traceWrite(c->board.driver, 0, "setOption NOT DEFINED = %d \r\n", static_cast<int>(option));
    }
}

// ---- the run's helpers ------------------------------------------------------------------

namespace {

// Masking stands in for a modulo here, which holds only while kRingSamples is a power of two.
constexpr uint32_t kRingMask = kRingSamples - 1;
constexpr int64_t kArmWaitTicks = 100 * 10000;      // 100 ms in 100-ns units
constexpr int64_t kShadowWaitTicks = 20 * 10000;    // 20 ms

uint32_t statusBits(const OpenContext *c)
{
    return c->statusWords[kStatusBits];
}

bool acquisitionActive(const OpenContext *c)
{
    return statusBits(c) & kAcqActive;
}

bool transferActive(const OpenContext *c)
{
    return statusBits(c) & kTransferActive;
}

// A plain read-modify-write with no lock of its own. The callers in this file hold
// inputBufferMutex, without which two changes at once could lose a bit.
void setBits(OpenContext *c, uint32_t bits, bool on)
{
    if (on)
        c->statusWords[kStatusBits] |= bits;
    else
        c->statusWords[kStatusBits] &= ~bits;
}

// The live error word and the snapshot together, so that a status request
// that clears the error meanwhile cannot lose it.
void setError(OpenContext *c, uint32_t error)
{
    // Repeats the copy of updateSnapshot instead of calling it, so the error and the copy happen
    // under one hold of the mutex.
    acquire(c->statusBlock.mutex);
    c->statusWords[kStatusError] = error;
    for (uint32_t i = 0; i < 8; ++i)
        c->statusBlock.snapshot[i] = c->statusWords[i];
    release(c->statusBlock.mutex);
}

bool hardwareStartTrigger(const OpenContext *c)
{
    return c->startBlock.trigControl != 0;
}

// The test mode that step 12 of the arm applies with the trace mask now.
uint32_t testModeByMask(const OpenContext *c)
{
    const DriverState *d = c->board.driver;
    if (traceEnabled(d, kRampTestMask) && c->caps.testPattern)
        return 1;
    if (traceEnabled(d, kLoopbackMask) && c->caps.dmaLoopback)
        return 2;
    return 0;
}

void releaseCallerBuffer(OpenContext *c)
{
    // With system null, moveScansToUser counts scans as pending instead of copying them. Call this
    // with inputBufferMutex held, so that no pass is copying into the buffer while it is unlocked.
    CallerBuffer &u = c->inputBuffer;
    utilUnlockBuffer(&u.mdl);
    u.system = u.write = nullptr;
    u.samples = 0;
    u.bytes = 0;
    u.circular = 0;
}

// Reads AcqStatus until done(status) holds or 100 ms pass; the last reading.
template <typename Done>
uint16_t pollAcqStatus(BoardRecord *b, Done done, bool *timedOut)
{
    const int64_t start = elapsedTicks(0);
    for (;;) {
        const uint16_t s = readAcqStatus(b);
        if (done(s)) {
            *timedOut = false;
            return s;
        }
        // Tested after the reading has been judged, so a thread that was held up still gets its
        // last reading accepted if it satisfies done.
        if (elapsedTicks(start) > kArmWaitTicks) {
            *timedOut = true;
            return s;
        }
        stallExecution(kPollQuantumUs);
    }
}

} // namespace

// ---- arm and disarm -------------------------------------------------------------------------

void writeAcqPacerClock(OpenContext *c)
{
    BoardRecord *b = &c->board;
    const uint64_t kHz = c->caps.inputClockKHz;
    // The period in nanoseconds times the clock in kHz, divided by 1,000,000, gives clock ticks;
    // the added 500,000 rounds to the nearest. With a 10,000 kHz clock and 19,531 ns this is
    // 195.31, so 195 ticks.
    const uint64_t ticks = ((uint64_t(c->periodMs) * 1000000 + c->periodNs) * kHz + 500000) / 1000000;
    // The registers take the tick count less one, 194 for 195 ticks, split over three 16-bit
    // words. A period that rounds to 0 ticks gives 0 instead of wrapping round.
    const uint64_t divisor = ticks ? ticks - 1 : 0;
    DaqioWriteWord(b, AcqPacerClockDivLow, static_cast<uint16_t>(divisor));
    DaqioWriteWord(b, AcqPacerClockDivMed, static_cast<uint16_t>(divisor >> 16));
    DaqioWriteWord(b, AcqPacerClockDivHigh, static_cast<uint16_t>(divisor >> 32));
    traceWrite(b->driver, TRACE_EVENT,
               "writeAcqPacerClock: Info...KHzClock=%u, mSecPeriod=%u, nSecPeriod=%u, divisorLow=%u, divisorHigh=%u\n",
               static_cast<uint32_t>(kHz), c->periodMs, c->periodNs, static_cast<uint32_t>(divisor),
               static_cast<uint32_t>(divisor >> 32));
}

// Chooses the pacer selection from the low byte of the clock source. The divider is written here
// for the internal modes, but the selection is only stored in pacerSelect; adcArm writes it later,
// once the DMA is running.
void setupPacerClock(OpenContext *c)
{
    BoardRecord *b = &c->board;
    DriverState *d = b->driver;
    const uint32_t source = c->clockSource;
    traceWrite(d, TRACE_EVENT, "setupPacerClock -- Start -- \r\n");
    const uint16_t internal = (source & 0x1000) ? 0x38 : 0x30;
    switch (source & 0xFF) {
    case 3:
        traceWrite(d, TRACE_EVENT, "setupPacerClock -- External -- \r\n");
        c->pacerSelect = (source & 0x100) ? 0x32 : 0x132;
        break;
    case 4:
        traceWrite(d, TRACE_EVENT, "setupPacerClock -- COMP Mode -- \r\n");
        writeAcqControl(b, 0x61);
        writeAcqPacerClock(c);
        c->pacerSelect = internal;
        break;
    default:
        traceWrite(d, TRACE_EVENT, "setupPacerClock -- MASTER (default) Mode-- \r\n");
        writeAcqControl(b, 0x60);
        writeAcqPacerClock(c);
        c->pacerSelect = internal;
        traceWrite(d, TRACE_EVENT, "setupPacerClock -- MASTER (default) Mode -- SETUP master\r\n");
        break;
    }
    // The waveform output armed to start with the input starts with its conversions.
    if (c->dacStartWithInput.exchange(0))
        c->pacerSelect |= 0x34;
}

void setupStartEvent(OpenContext *c)
{
    traceWrite(c->board.driver, TRACE_EVENT, "setupStartEvent -- Start Event =%xH \r\n", 0u);
    // The first sample to test lies after the pre-trigger scans: with 100 scans, 4 channels and
    // channel index 2 it is sample 402. It may exceed the ring here, since swTriggerTest masks it.
    c->triggerSampleIndex = c->startBlock.scans * c->channelsPerScan + c->startBlock.channelIndex();
    c->phase = 0;
    // Marks left from an earlier run would let the new one trigger at once.
    for (TriggerBlock *t : {&c->startBlock, &c->stopBlock})
        t->armed = t->fired = t->hwSeen = 0;
    // The analog threshold has to be in place before adcArm writes the trigger control.
    if (c->startBlock.type() == 5) {
        writeTrigHysteresis(&c->board, c->startBlock.dacHysteresis);
        writeTrigThreshold(&c->board, c->startBlock.dacThreshold);
    }
}

// Turns the run from waiting for the start to waiting for the stop. It needs the start position
// that triggerStateMachine has just set: position 1000, 50 stop scans, 4 channels and channel
// index 1 give sample 4201 before masking. The hardware trigger is switched off, as its work is
// done.
void setupStopEvent(OpenContext *c)
{
    c->triggerSampleIndex =
        ((c->stopBlock.scans + c->startBlock.position) * c->channelsPerScan + c->stopBlock.channelIndex()) & kRingMask;
    c->phase = 1;
    setBits(c, kStartTriggerPassed, true);
    writeTrigControl(&c->board, 0);
    writeTrigControl(&c->board, 0x10);
}

// The worker calls this from inside its own pass with inputBufferMutex held, so the mutex must be
// one that its owner can take again. The worker passes wait as false, since it must not pause the
// thread it runs on. pendingScans is left alone; callers that want those scans dropped clear it
// themselves.
void adcDisarmAcquisition(OpenContext *c, bool wait)
{
    BoardRecord *b = &c->board;
    DriverState *d = b->driver;
    acquire(c->inputBufferMutex);
    traceWrite(d, TRACE_EVENT, "adcDisarmAcquisition <Disable HARDWARE Triggers... \r\n");
    writeTrigControl(b, 0);
    writeTrigControl(b, 0x10);
    writeAcqControl(b, 0x30);
    writeAcqControl(b, 0x10);
    b->scanCount.active = 0;
    writeAcqControl(b, 3);
    // The trace mask may have changed since the arm, so the mode applied then is looked at as well
    // as the one the mask asks for now.
    if (c->inputTestMode || testModeByMask(c))
        DaqioWriteWord(b, kTestModeRegister, 0);
    c->inputTestMode = 0;
    writeDmaControl(b, 0x10);
    adcStopDmaTransfer(b, &b->input, kInputDmaChannel);
    ctrDisarmClear(c);
    setBits(c, kAcqActive | kStartTriggerPassed, false);
    release(c->inputBufferMutex);
    // Comes after the release because a pass in progress needs the mutex to finish; a waiting
    // caller that still held it would block that pass for good.
    StopAdcEvent(&c->inputWorker, transferActive(c), acquisitionActive(c), wait);
    // With the input DMA stopped the worker goes idle at its next pass; a
    // waiting disarm lets it and marks it not started even while a transfer
    // stays attached, so that the next arm or start resumes it.
    if (wait && c->inputWorker.started.load()) {
        workerPause(&c->inputWorker);
        c->inputWorker.started.store(0);
    }
    updateSnapshot(c);
    traceWrite(d, TRACE_EVENT, "adcDisarmAcquisition <Leaving... \r\n");
}

// Brings the board from any idle state to a running acquisition. Returns 0 on success, 99 when a
// run is already active, 134 when nothing is configured and 109 when the board is not ready or
// reports an error. A transfer may be attached before or after the arm.
uint32_t adcArm(OpenContext *c)
{
    BoardRecord *b = &c->board;
    DriverState *d = b->driver;
    if (acquisitionActive(c))
        return 99;
    if (!c->configured)
        return 134;
    // The waiting disarm also pauses the worker, so no pass runs on the counters while they are
    // reset below.
    adcDisarmAcquisition(c, true);
    c->pendingScans = 0;

    bool timedOut = false;
    // Ready means that bit 3 is clear. The bits in 0x1C0 are the error bits that
    // adcCheckFatalErrors also looks at, and they end the poll early.
    const uint16_t ready = pollAcqStatus(b, [](uint16_t s) { return (s & 0x1C0) || !(s & 8); }, &timedOut);
    if (timedOut || (ready & 0x1C0)) {
        traceWrite(d, 0, "adcArm: ERROR...board not ready, acqStatus=%04x\n", ready);
        return 109;
    }

    acquire(c->inputBufferMutex);
    const uint32_t channels = c->channelsPerScan;
    c->startBlock.countdown = c->startBlock.scans;
    c->stopBlock.countdown = c->stopBlock.scans;
    c->ringReadIndex = 0;
    c->previousTotal = c->currentTotal = 0;
    c->acceptedCount = 0;
    c->lastRaw16 = c->lastAcceptedLow = 0;
    c->lastPassScans = 0;
    c->pendingScans = 0;
    c->statusWords[kStatusScansMoved] = 0;
    // Makes the first count of the run take the cautious branch in acquiredScans.
    c->resync = 1;
    // The number of scans, about 66 samples' worth, that a moving count is held back by in
    // acquiredScans: 16 scans for 4 channels. The channel count must not be 0 here.
    c->maxLagStep = 66 / channels;
    c->ringScans = kRingSamples / channels;
    // A buffer handed over before a later configuration holds scans of this
    // one's width: its size in scans from the start would let a one-shot
    // transfer run past its end and wrap over its first scans.
    if (c->inputBuffer.system)
        c->bufferScans = c->inputBuffer.samples / channels;

    setUpScanCount(c, channels);

    setupStartEvent(c);
    setupPacerClock(c);
    // The ring's DMA is programmed and started before the pacer selection goes to the board
    // further down, so the first conversions already have a destination.
    dmaProgram(b, &b->input, kInputDmaChannel, kInputFifoLocal, kRingSamples, 0);

    writeAcqControl(b, 3);
    dmaStart(b, &b->input, kInputDmaChannel);
    writeDmaControl(b, 0x11);
    writeAcqControl(b, 0x71);
    writeAcqControl(b, 0x11);
    release(c->inputBufferMutex);

    const uint16_t s =
        pollAcqStatus(b, [](uint16_t v) { return (v & 0x1C7) || ((v & 0x10) && !(v & 8)); }, &timedOut);
    // Only error bits end the arm here; unlike the first poll, a time-out alone lets it go on.
    if (!timedOut && (s & 0x1C7)) {
        traceWrite(d, 0, "adcArm: ERROR...board reported an error while arming, acqStatus=%04x\n", s);
        adcDisarmAcquisition(c, true);
        return 109;
    }

    stallExecution(10);
    ctrArmSetup(c);

    acquire(c->inputBufferMutex);
    const uint32_t mode = testModeByMask(c);
    // A test mode takes the place of the normal start: neither the pacer selection nor the trigger
    // control is written.
    if (mode == 1) {
        DaqioWriteWord(b, kTestModeRegister, 1);
    } else if (mode == 2) {
        traceWrite(d, TRACE_EVENT, "adcArm: --------------ENABLING DMA LOOPBACK!!\r\n");
        DaqioWriteWord(b, kTestModeRegister, 2);
    } else if (hardwareStartTrigger(c)) {
        writeAcqControl(b, c->pacerSelect);
        traceWrite(d, TRACE_EVENT, "adcArm: <pacer clock select(AcqControl) =%04x> \r\n", c->pacerSelect);
        writeTrigControl(b, c->startBlock.trigControl);
        traceWrite(d, TRACE_EVENT, "adcArm: <HW TRIG = %04xH...Pacer Clock Select = %04x>\r\n",
                   c->startBlock.trigControl, c->pacerSelect);
    } else {
        // Without a hardware trigger the conversions are started from here, by the extra low bit:
        // 0x30 is written as 0x31. The branch above writes the selection as it is and leaves the
        // start to the trigger.
        writeAcqControl(b, static_cast<uint16_t>(c->pacerSelect | 0x31));
    }
    c->inputTestMode = mode;
    setBits(c, kAcqActive, true);
    // An error left from the run before must not be reported for this one.
    c->statusWords[kStatusError] = 0;
    release(c->inputBufferMutex);
    updateSnapshot(c);
    const bool transfer = transferActive(c);
    traceWrite(d, TRACE_EVENT, transfer ? "adcArm: <Transfer Active...>\r\n" : "adcArm: <Transfer NOT Active...>\r\n");
    // Without a transfer the worker is not started here; adcStartTransfer starts it when a buffer
    // arrives during the run.
    if (transfer)
        StartAdcEvent(&c->inputWorker, 1, 1);
    return 0;
}

// ---- the worker pass ---------------------------------------------------------------------

void setUpScanCount(OpenContext *c, uint32_t channels)
{
    // Starts the count of a run from zero. Mode 1 counts scans with the board's counter, the other
    // mode counts DMA transfers. The stamp matters only when a resample time is set.
    BoardRecord::ScanCount &sc = c->board.scanCount;
    sc.mode = c->caps.scanCountFromCounter;
    sc.channels = channels;
    sc.offset = c->caps.scanCountOffset;
    sc.resampleUs = c->caps.scanCountResampleUs;
    sc.previousTotal = sc.maximum = sc.runningTotal = 0;
    sc.lastRaw = 0;
    sc.active = 1;
    if (sc.resampleUs)
        sc.stamp = elapsedTicks(0);
}

// Returns the samples of the run so far, less the offset, and never a smaller number than before,
// because the result goes through maximum. The raw counter reading is handed back for the later
// check on the shadow register and is 0 when the counter is not used.
uint64_t deliveredSamples(BoardRecord *b, uint32_t channels, uint32_t *counterReading)
{
    BoardRecord::ScanCount &sc = b->scanCount;
    *counterReading = 0;
    if (sc.mode == 1) {
        *counterReading = readScanCounter(b);
        // The counter has 16 bits, so the difference is masked: from 65,530 to 4 is 10 scans. This
        // holds only if fewer than 65,536 scans arrive between two calls.
        sc.runningTotal += uint64_t((*counterReading - sc.lastRaw) & 0xFFFF) * channels;
        sc.lastRaw = *counterReading;
    } else if (sc.active) {
        const uint32_t reading = readTransferCount(b);
        const uint32_t transfers = reading - sc.lastRaw;
        // Whole pairs of transfers only; an odd one stays for the next pass
        // rather than being dropped from the total.
        sc.runningTotal += uint64_t(transfers & ~1u) * 2;
        // Each transfer carries two samples. Of 7 new transfers 6 are counted, which adds 12
        // samples, and the stored reading stays one short so that the seventh is in the next
        // difference.
        sc.lastRaw = reading - (transfers & 1u);
    }

    // Samples within the offset are held back, and the result stays 0 until the total has passed
    // it.
    const uint64_t delivered = sc.runningTotal > sc.offset ? sc.runningTotal - sc.offset : 0;
    sc.maximum = std::max(sc.maximum, delivered);
    if (sc.resampleUs) {
        const int64_t now = elapsedTicks(0);
        if (elapsedTicks(sc.stamp) > int64_t(sc.resampleUs) * 10) {
            // Releases the held-back samples once they have aged: with an offset of 8 and a total
            // resting at 1000, the result is 992 until the total noted at one resample point is
            // taken over at the next, which makes it 1000. The resample time is in microseconds,
            // hence the factor of 10 to 100 ns ticks.
            sc.maximum = std::max(sc.maximum, sc.previousTotal);
            sc.previousTotal = sc.runningTotal;
            sc.stamp = now;
        }
    }
    return sc.maximum;
}

// Returns how many scans of the run may be read from the ring. A count from DMA transfers is taken
// as it is. A count from the board's counter can run ahead of memory, so it is accepted in full
// only after it has stood still from one pass to the next.
uint32_t acquiredScans(OpenContext *c)
{
    BoardRecord *b = &c->board;
    BoardRecord::ScanCount &sc = b->scanCount;
    const uint32_t channels = std::max<uint32_t>(c->channelsPerScan, 1);
    uint32_t counterReading = 0;
    // The division drops a scan that has only partly arrived.
    const auto count = static_cast<uint32_t>(deliveredSamples(b, channels, &counterReading) / channels);

    const uint16_t status = readAcqStatus(b);
    // Until the hardware trigger shows in the trigger status, the accepted count does not move, so
    // the trigger logic sees no new scans.
    if (c->phase == 0 && hardwareStartTrigger(c) && !c->startBlock.hwSeen) {
        if (readTrigStatus(b) & 8) {
            c->startBlock.hwSeen = 1;
        } else {
            c->resync = 1;
            return c->acceptedCount;
        }
    }
    if (sc.mode == 0) {
        c->acceptedCount = count;
        return count;
    }

    const uint32_t c16 = count & 0xFFFF;
    // Rebuilds the 32-bit total from its low 16 bits. When the low part falls, it has wrapped:
    // from 0x1FFF0 with a new low part of 0x0005 the total becomes 0x20005.
    auto takeLow = [c](uint32_t low) {
        uint32_t accepted = (c->acceptedCount & 0xFFFF0000u) | low;
        if (low < c->lastAcceptedLow)
            accepted += 0x10000;
        c->acceptedCount = accepted;
        c->lastAcceptedLow = low;
    };
    if ((status & 9) || c16 != c->lastRaw16 || c->resync) {
        c->lastRaw16 = c16;
        const uint32_t delta = (c16 - c->lastAcceptedLow) & 0xFFFF;
        // While the count moves, the newest maxLagStep scans are held back. With a step of 16 and
        // 100 accepted, a count of 150 accepts 134, while a count of 110 is within the step and
        // leaves 100.
        takeLow(delta > c->maxLagStep ? ((c16 - c->maxLagStep) & 0xFFFF) : c->lastAcceptedLow);
    } else {
        takeLow(c16);
        c->lastRaw16 = c16;
        // With an odd number of channels the total can be an odd number of samples, and the last
        // one then has no partner to make up a transfer.
        if ((channels & 1) && (status & 2)) {
            // The last sample of the last scan waits in the shadow register.
            const int64_t start = elapsedTicks(0);
            uint16_t s = status;
            while (!(s & 2) && elapsedTicks(start) <= kShadowWaitTicks) {
                stallExecution(kPollQuantumUs);
                s = readAcqStatus(b);
            }
            const uint16_t value = DaqioReadWord(b, kAcqResultsShadow);
            s = readAcqStatus(b);
            // The value belongs to the last scan only if no further scan came in while it was
            // read, so status and counter are read again after it.
            const bool unchanged = readScanCounter(b) == counterReading;
            if ((s & 2) && !(s & 9) && unchanged) {
                b->input.ring[shadowSampleIndex(channels, c->acceptedCount)] = value;
            } else {
                // The last scan is still incomplete in memory, so it is taken off this count.
                c->acceptedCount -= 1;
            }
        }
    }
    // A board that was still busy at this reading sends the next pass through the cautious branch,
    // even if the count has not changed.
    c->resync = status & 9;
    return c->acceptedCount;
}

// The index of the last sample of the last accepted scan. Adding the mask is the same as
// subtracting 1 in the ring: 5 scans of 3 channels give index 14.
uint32_t shadowSampleIndex(uint32_t channels, uint32_t accepted)
{
    return (channels * accepted + kRingMask) & kRingMask;
}

// Tests one sample against the start block in phase 0 and the stop block otherwise. Modes 0 and 1
// of type 6 keep their armed mark between calls, so samples must be passed in order and once each.
bool swTriggerTest(OpenContext *c, uint32_t sampleIndex)
{
    TriggerBlock &t = c->phase == 0 ? c->startBlock : c->stopBlock;
    const uint16_t raw = c->board.input.ring[sampleIndex & kRingMask];
    if (t.type() == 6) {
        // Flag bit 2 decides how the 16-bit values read: 0xFFFF is -1 when signed and 65,535 when
        // not.
        const bool isSigned = t.flags() & 4;
        auto value = [isSigned](uint32_t v) -> int64_t {
            return isSigned ? int64_t(static_cast<int16_t>(v & 0xFFFF)) : int64_t(v & 0xFFFF);
        };
        const int64_t sample = value(raw), level = value(t.level()), hysteresis = value(t.hysteresis());
        switch (t.mode()) {
        case 0:
            // A crossing needs two steps: first below the hysteresis value, then above the level.
            // With level 100 and hysteresis 80, the samples 120, 70, 90, 110 trigger at 110. Case
            // 1 is the mirror image.
            if (t.armed)
                return sample > level;
            if (sample < hysteresis)
                t.armed = 1;
            return false;
        case 1:
            if (t.armed)
                return sample < level;
            if (sample > hysteresis)
                t.armed = 1;
            return false;
        case 2:
            return sample > level;
        case 3:
            return sample < level;
        case 8:
            // Here the hysteresis is a half width: level 100 and 5 accept 95 to 105, ends
            // included, and case 9 accepts the rest. The 64-bit values keep the sums from
            // wrapping.
            return level - hysteresis <= sample && sample <= level + hysteresis;
        case 9:
            return sample < level - hysteresis || sample > level + hysteresis;
        default:
            return false;
        }
    }
    if (t.type() == 8) {
        // For this type the hysteresis field is a bit mask applied to both sides: with mask 0x0F,
        // a level of 0x13 and a sample of 0x53 both become 3 and count as equal.
        const uint32_t mask = t.hysteresis() & 0xFFFF, level = t.level() & mask, sample = raw & mask;
        switch (t.mode()) {
        case 2:
            return level < sample;
        case 3:
            return sample < level;
        case 8:
            return sample == level;
        case 9:
            return sample != level;
        default:
            return false;
        }
    }
    return false;
}

namespace {

// The first of n scans of the trigger channel that passes (its offset), or n.
uint32_t searchTrigger(OpenContext *c, uint32_t n)
{
    const uint32_t channels = c->channelsPerScan;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = c->triggerSampleIndex;
        // Advanced before the test, so after a hit or at the end of the scans the next search goes
        // on with the scan that follows.
        c->triggerSampleIndex = (c->triggerSampleIndex + channels) & kRingMask;
        if (swTriggerTest(c, at))
            return i;
    }
    return n;
}

} // namespace

// Decides what the n new scans mean. Returns 0 when the start is found, 1 when the stop is found,
// 3 while waiting for the start and 4 while running without a stop yet. On 0 and 1 the block's
// position holds the scan of the trigger. n is reduced by the scans that the countdown used up, so
// the caller keeps its own copy.
uint32_t triggerStateMachine(OpenContext *c, uint32_t *n)
{
    const uint32_t current = c->currentTotal;
    if (c->phase == 0) {
        TriggerBlock &t = c->startBlock;
        // The pre-trigger scans have to be in before a start counts. An exact match still waits,
        // since the trigger scan itself must come after them.
        if (*n <= t.countdown) {
            t.countdown -= *n;
            return 3;
        }
        *n -= t.countdown;
        t.countdown = 0;
        // A software trigger starts the run whatever the type of the start block, at the first
        // scan beyond the countdown.
        if (t.fired) {
            t.position = current - *n;
            return 0;
        }
        switch (t.type()) {
        case 0:
            // Position 0 makes adcEvent take every scan since the arm as part of the run.
            t.position = 0;
            return 0;
        case 4:
        case 5:
            if (!t.hwSeen)
                return 3;
            t.position = 0;
            return 0;
        case 6:
        case 8: {
            const uint32_t i = searchTrigger(c, *n);
            if (i == *n)
                return 3;
            // With a total of 500, 40 scans searched and a hit at offset 7, the trigger is scan
            // 467.
            t.position = current - *n + i;
            return 0;
        }
        default:
            return 3;
        }
    }
    if (c->phase == 1) {
        TriggerBlock &t = c->stopBlock;
        // Unlike the start, an exact match passes, so a stop by count ends with the last scan it
        // needs and not one pass later.
        if (*n < t.countdown) {
            t.countdown -= *n;
            return 4;
        }
        *n -= t.countdown;
        t.countdown = 0;
        switch (t.type()) {
        case 1:
            if (!t.fired)
                return 4;
            t.position = current - *n;
            return 1;
        case 6:
        case 8: {
            const uint32_t i = searchTrigger(c, *n);
            if (i == *n)
                return 4;
            t.position = current - *n + i;
            return 1;
        }
        case 10:
            // Stops a set number of scans after the start: with 50 left, 80 new and a total of
            // 1080, n becomes 30 and the stop is at 1050.
            t.position = current - *n;
            return 1;
        default:
            return 4;
        }
    }
    return 4;
}

// Copies the next scans from the ring to the caller's buffer, with inputBufferMutex held by the
// caller. Without a transfer the scans are only counted as pending; ringReadIndex stays, so a
// later transfer can still fetch them. It does nothing once the run is inactive, so the last scans
// must be moved before the disarm.
void moveScansToUser(OpenContext *c, uint32_t scans)
{
    if (scans == 0 || !acquisitionActive(c))
        return;
    if (!transferActive(c) || !c->inputBuffer.system) {
        c->pendingScans += scans;
        return;
    }
    CallerBuffer &u = c->inputBuffer;
    bool stopAfter = false;
    const uint32_t moved = c->statusWords[kStatusScansMoved];
    // A one-shot buffer takes what fits: with room for 1000 scans, 950 moved and 80 new, 50 are
    // copied, 30 become pending and the transfer stops. An exact fill does not stop it; the next
    // scan does.
    if (!u.circular && uint64_t(moved) + scans > c->bufferScans) {
        const uint32_t fits = c->bufferScans > moved ? c->bufferScans - moved : 0;
        c->pendingScans += scans - fits;
        scans = fits;
        stopAfter = true;
    }
    const uint16_t *ring = c->board.input.ring;
    uint16_t *const end = u.system + u.samples;
    uint64_t samples = uint64_t(scans) * c->channelsPerScan;
    while (samples > 0 && u.samples > 0) {
        // Never past the ring's end nor past the caller buffer's end.
        const uint64_t chunk = std::min<uint64_t>(
            {samples, kRingSamples - c->ringReadIndex, static_cast<uint64_t>(end - u.write)});
        std::memcpy(u.write, ring + c->ringReadIndex, chunk * 2);
        c->ringReadIndex = static_cast<uint32_t>((c->ringReadIndex + chunk) & kRingMask);
        u.write += chunk;
        // Wrapping at once keeps the next chunk from having length 0, which would leave the loop
        // without progress.
        if (u.write == end)
            u.write = u.system;
        samples -= chunk;
    }
    // Written before adcStop, so that the snapshot taken there carries the final count.
    c->statusWords[kStatusScansMoved] = moved + scans;
    if (stopAfter)
        adcStop(c, false);
}

// Returns true when it has ended the run, and the pass must then move no scans. If several error
// bits are set, the first in the order below is reported.
bool adcCheckFatalErrors(OpenContext *c, uint32_t n)
{
    DriverState *d = c->board.driver;
    const uint16_t status = readAcqStatus(&c->board);
    uint32_t error = 0;
    if (status & 0x80)
        error = 147;
    else if (status & 0x100)
        error = 145;
    else if (status & 0x40)
        error = 146;
    else if (status & 4)
        error = 5;
    if (error) {
        traceWrite(d, 0, "adcCheckFatalErrors: ERROR...hardware error %u, acqStatus=%04x\n", error, status);
        adcDisarmAcquisition(c, false);
        c->pendingScans = 0;
        adcStop(c, false);
        // Published only once the run has ended, so that no status reports
        // the error of a run that still looks active.
        setError(c, error);
        return true;
    }
    // Pending scans, those of the last pass and the new ones must fit the ring together. With room
    // for 1000 scans, 700 pending, 200 from the last pass and 150 new make 1050, and the run ends
    // with error 44. The sum is in 64 bits so that it cannot wrap.
    if (uint64_t(c->ringScans) < uint64_t(c->pendingScans) + c->lastPassScans + n) {
        traceWrite(d, 0, "adcCheckFatalErrors: ERROR...buffer overrun\n");
        traceWrite(d, 0,
                   "adcCheckFatalErrors: Info...scansAcquired=%u, scansAcquiredLastPass=%u, scansToMoveToUserBuf=%u, "
                   "maxXferInpBufScans=%u\n",
                   n, c->lastPassScans, c->pendingScans, c->ringScans);
        adcDisarmAcquisition(c, false);
        c->pendingScans = 0;
        adcStop(c, false);
        setError(c, 44);
        return true;
    }
    c->lastPassScans = n;
    return false;
}

// One worker pass: count the new scans, check for errors, then let triggerStateMachine sort them
// until none are left or it has nothing more to decide. The mutex is held throughout, so stops and
// disarms from other threads fall between passes. The result is 1 while the input DMA is active.
uint32_t adcEvent(void *context)
{
    auto *c = static_cast<OpenContext *>(context);
    traceWrite(c->board.driver, TRACE_RUN, "adcEvent: Entry...\n");
    acquire(c->inputBufferMutex);
    c->previousTotal = c->currentTotal;
    // After the stop the total is pinned to the stop position, so scans the board still delivered
    // are not counted.
    uint32_t current = c->phase == 2 ? c->stopBlock.position : acquiredScans(c);
    // The total never goes back: a scan taken back (its last sample not yet
    // in memory) is counted again later, not as a wrap of 2^32 scans.
    if (static_cast<int32_t>(current - c->previousTotal) < 0)
        current = c->previousTotal;
    c->currentTotal = current;
    uint32_t n = current - c->previousTotal;
    if (!adcCheckFatalErrors(c, n)) {
        while (n > 0) {
            // Kept because triggerStateMachine lowers n, while the scans used up by the stop
            // countdown still belong to the caller.
            const uint32_t all = n;
            const uint32_t result = triggerStateMachine(c, &n);
            if (result == 0) {
                const uint32_t p = c->startBlock.position;
                // Goes back from the trigger to the first pre-trigger scan: trigger at 1000, 100
                // scans before it and 4 channels give sample 3600, then masked.
                c->ringReadIndex = ((p - c->startBlock.scans) * c->channelsPerScan) & kRingMask;
                moveScansToUser(c, c->startBlock.scans);
                setupStopEvent(c);
                // The scans from the trigger on go round again as part of the running phase, so
                // start and stop can both fall in one pass: with the start at 1000 and a total of
                // 1040, n is 40.
                c->previousTotal = p;
                n = current - p;
                continue;
            }
            if (result == 1) {
                c->phase = 2;
                // Only the scans up to the stop are moved: total 1080, 80 of them new and the stop
                // at 1050 give 50. This has to precede the disarm, which clears the active bit
                // that moveScansToUser needs.
                moveScansToUser(c, c->stopBlock.position - (current - all));
                adcDisarmAcquisition(c, false);
                adcStop(c, false);
            } else if (result == 4) {
                // Result 3 moves nothing: scans before the start stay in the ring, where the
                // pre-trigger part is fetched once the start is found.
                moveScansToUser(c, all);
            }
            break;
        }
    }
    release(c->inputBufferMutex);
    updateSnapshot(c);
    return c->board.input.active.load() ? 1 : 0;
}

// ---- the frame: open and close -------------------------------------------------------------

uint32_t adcCreateAdcEventTask(OpenContext *c)
{
    DriverState *d = c->board.driver;
    // Event and mutexes have to exist before the worker, whose pass takes them. An event that is
    // already there is reset and used again.
    if (!c->acquisitionEvent)
        c->acquisitionEvent = createEvent(EventType::Notification, false);
    else
        resetEvent(c->acquisitionEvent);
    if (!c->statusBlock.mutex)
        c->statusBlock.mutex = initMutex();
    if (!c->inputBufferMutex)
        c->inputBufferMutex = initMutex();
    for (uint32_t &w : c->statusWords)
        w = 0;
    updateSnapshot(c);
    if (!CreateDaqThread(d, &c->inputWorker, adcEvent, c, kInputPeriodMs)) {
        traceWrite(d, TRACE_WORKER_FAILED, "adcCreateAdcEventTask - FAILURE\n");
        freeRunObjects(c);
        return 0;
    }
    // Puts the board and the transfer state into a known idle state before calibration is read.
    adcDisarmAcquisition(c, true);
    c->pendingScans = 0;
    adcStop(c, true);
    readCalConstants(c, 0);
    activateReferenceDacs(c);
    return 1;
}

void uninitializeAdc(OpenContext *c)
{
    DriverState *d = c->board.driver;
    traceWrite(d, TRACE_RUN, "uninitializeAdc: Entry...\n");
    adcDisarmAcquisition(c, true);
    c->pendingScans = 0;
    adcStop(c, true);
    traceWrite(d, TRACE_RUN, "uninitializeAdc -- <4>\r\n");
    // The worker has to be gone before the mutexes that its pass uses are destroyed.
    ExitDaqThread(&c->inputWorker);
    freeRunObjects(c);
}

// Ends the transfer but not the acquisition, which goes on and counts its scans as pending. Code
// on the worker thread passes wait as false. Calling it with no transfer attached is allowed, and
// it still sets the event.
void adcStop(OpenContext *c, bool wait)
{
    DriverState *d = c->board.driver;
    traceWrite(d, TRACE_RUN, "adcStop: Entry...\n");
    acquire(c->inputBufferMutex);
    setBits(c, kTransferActive, false);
    release(c->inputBufferMutex);
    // Outside this function's own hold of the mutex, so that a pass being waited for can finish.
    StopAdcEvent(&c->inputWorker, 0, acquisitionActive(c), wait);
    updateSnapshot(c);
    // Set after the snapshot, so a caller woken by it finds the transfer already reported as
    // ended.
    setEvent(c->acquisitionEvent);
    // A pass that copies into the buffer holds the same mutex.
    acquire(c->inputBufferMutex);
    releaseCallerBuffer(c);
    release(c->inputBufferMutex);
    traceWrite(d, TRACE_RUN, "adcStop: Exit...\n");
}

// ---- the requests ---------------------------------------------------------------------------

void adcArmRequest(OpenContext *c, IoctlParams &p)
{
    p.setErrorCode(adcArm(c));
}

void adcDisarmRequest(OpenContext *c, IoctlParams &)
{
    adcDisarmAcquisition(c, true);
    // An explicit disarm gives up the undelivered scans; otherwise the next transfer would begin
    // with them.
    c->pendingScans = 0;
}

// Checks the request, locks the caller's memory and hands it to adcStartTransfer. Fails with 36
// when a transfer is active, 134 when nothing is configured and 48 when the buffer cannot be
// locked.
void adcStart(OpenContext *c, Request *rq, IoctlParams &p)
{
    DriverState *d = c->board.driver;
    traceWrite(d, TRACE_RUN, "adcStart: Entry...\n");
    if (transferActive(c)) {
        p.setErrorCode(36);
        return;
    }
    if (!c->configured) {
        p.setErrorCode(134);
        return;
    }
    const uint32_t samples = p.u32(4), flags = p.u32(8), address = p.u32(12);
    // In 64 bits: a size of 2^31 samples or more is no range the lock can take.
    const uint64_t bytes = uint64_t(samples) * 2;
    LockedBuffer *mdl = nullptr;
    void *system = nullptr;
    if (bytes <= 0xFFFFFFFFull)
        system = utilLockBuffer(d, rq, address, static_cast<uint32_t>(bytes), &mdl);
    else
        traceWrite(d, 0, "adcStart: ERROR...buffer of %u samples cannot be locked\n", samples);
    if (!system) {
        utilUnlockBuffer(&mdl);
        p.setErrorCode(48);
        return;
    }
    adcStartTransfer(c, mdl, system, samples, flags);
}

// Takes over the locked buffer: from here on adcStop unlocks it, not the caller. Pending scans are
// delivered first, so a transfer attached after the arm continues where the ring was last read.
void adcStartTransfer(OpenContext *c, LockedBuffer *mdl, void *system, uint32_t samples, uint32_t flags)
{
    DriverState *d = c->board.driver;
    const uint64_t bytes = uint64_t(samples) * 2;
    acquire(c->inputBufferMutex);
    CallerBuffer &u = c->inputBuffer;
    u.mdl = mdl;
    u.system = u.write = static_cast<uint16_t *>(system);
    u.samples = samples;
    u.bytes = bytes;
    u.circular = flags & kStartCircular;
    c->statusWords[kStatusScansMoved] = 0;
    c->bufferScans = samples / std::max<uint32_t>(c->channelsPerScan, 1);
    setBits(c, kTransferActive, true);
    // A new transfer: the end of the one before (or the stop at open) must
    // not release a caller who waits for this one.
    resetEvent(c->acquisitionEvent);
    updateSnapshot(c);
    if (c->pendingScans) {
        const uint32_t pending = c->pendingScans;
        // Cleared before the move, because moveScansToUser adds back whatever does not fit.
        c->pendingScans = 0;
        moveScansToUser(c, pending);
    }
    release(c->inputBufferMutex);

    // The pending scans may have filled a one-shot buffer.
    if (!transferActive(c))
        adcStop(c, true);
    c->statusWakesWorker = (flags & kStartStatusWakesWorker) ? 1 : 0;
    const bool active = acquisitionActive(c);
    traceWrite(d, TRACE_RUN, active ? "adcStart: <Acq Active...>\r\n" : "adcStart: <Acq NOT Active...>\r\n");
    // The transfer is tested again because the pending scans may have ended it just above.
    if (active && transferActive(c))
        StartAdcEvent(&c->inputWorker, 1, 1);
}

void adcStopRequest(OpenContext *c, IoctlParams &)
{
    adcStop(c, true);
}

void adcSoftTrig(OpenContext *c, IoctlParams &)
{
    acquire(c->inputBufferMutex);
    TriggerBlock *t = c->phase == 0 ? &c->startBlock : c->phase == 1 ? &c->stopBlock : nullptr;
    // A trigger is taken only once the countdown has run out; an earlier one is ignored, not
    // remembered. In phase 2 there is nothing left to trigger.
    if (t && t->countdown == 0) {
        t->fired = 1;
        traceWrite(c->board.driver, TRACE_EVENT, "adcSoftTrig <Trigger>\r\n");
    }
    release(c->inputBufferMutex);
}

void adcTransferStatus(OpenContext *c, IoctlParams &p)
{
    if (c->statusWakesWorker)
        wakeWorker(&c->inputWorker);
    uint32_t words[8];
    acquire(c->statusBlock.mutex);
    std::memcpy(words, c->statusBlock.snapshot, sizeof words);
    // Reported once: the live word goes too, or the next snapshot would
    // bring it back.
    c->statusBlock.snapshot[kStatusError] = 0;
    c->statusWords[kStatusError] = 0;
    release(c->statusBlock.mutex);
    p.setU32(0, words[kStatusError]);
    // The count is kept in scans and reported in samples: 250 scans of 4 channels give 1000.
    p.setU32(4, words[kStatusScansMoved] * c->channelsPerScan);
    p.setU32(8, words[kStatusBits]);
}

void adcWaitEvent(OpenContext *c, IoctlParams &p)
{
    // A time-out of 0 only looks: it does not wait.
    const int64_t us = int64_t(p.u32(4)) * 1000;
    // The request gives the time-out in milliseconds and the wait takes microseconds. The word at
    // offset 8 is written only when the wait did not succeed.
    if (waitForEvent(c->acquisitionEvent, us) != STATUS_SUCCESS)
        p.setU32(8, 1);
    // A notification event stays set until it is reset, so without this the next wait would return
    // at once for a transfer already reported.
    resetEvent(c->acquisitionEvent);
}

} // namespace fenrow2k
