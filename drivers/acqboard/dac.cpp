// fenrow2k: the analog and waveform output: the channel records, immediate
// writes, the waveform's configuration, buffers, arm and disarm, the output
// ring with its scaling, and the 10 ms worker that refills the ring behind
// the board and watches for errors.
#include <algorithm>

#include "fenrow2k.h"

namespace fenrow2k {

namespace {

// Output registers the shared map does not name.
constexpr uint32_t kDacScanCounter = 14;
constexpr uint32_t kDacPacerClockDivHigh = 17;
constexpr uint32_t kDacPacerClockDivLow = 21;
constexpr uint32_t kDacPacerClockDivMed = 23;

constexpr uint16_t kDacClear = 0x04;           // clears the FIFO and the scan counter
constexpr uint16_t kDacRun = 0x11;             // with the pacer word: runs now
constexpr uint16_t kDacStopPacer = 0x10;
constexpr uint16_t kAcqPacerOverrun = 0x200;   // AcqStatus bit 9
constexpr uint16_t kDacUnderrun = 0x2;         // DacStatus bit 1
constexpr uint16_t kDacHasData = 0x1;          // DacStatus bit 0
constexpr uint32_t kLoopbackMask = 0x08000800;
constexpr uint32_t kMinInterleavedSamples = 256;

DriverState *drv(OpenContext *c)
{
    return c->board.driver;
}

uint16_t initialControl(uint32_t channel)
{
    return static_cast<uint16_t>(0x21 + 0x10 * channel);
}

void updateDacSnapshot(OpenContext *c)
{
    StatusBlock &sb = c->dac.statusBlock;
    if (!sb.mutex)
        return;
    acquire(sb.mutex);
    for (uint32_t i = 0; i < 8; ++i)
        sb.snapshot[i] = c->dac.status[i].load();
    release(sb.mutex);
}

void setCounts(DacState &s)
{
    s.status[6] = static_cast<uint32_t>(s.written);
    s.status[7] = static_cast<uint32_t>(s.output);
}

void releaseChannelBuffer(DacChannelRecord &ch)
{
    utilUnlockBuffer(&ch.mdl);
    ch.bufferStart = ch.current = nullptr;
    ch.bufferBytes = 0;
    ch.bufferSamples = 0;
}

bool loopbackStart(OpenContext *c)
{
    return (drv(c)->traceMask.load() & kLoopbackMask) == kLoopbackMask && c->caps.dmaLoopback;
}

// The output scan count: a 32-bit counter in two reads (low, then high), or
// 16 bits extended across their wraps since the last pass.
uint32_t readOutputScanCount(OpenContext *c)
{
    DacState &s = c->dac;
    BoardRecord *b = &c->board;
    if (c->caps.outputScanCounter32) {
        const uint32_t low = DaqioReadWord(b, kDacScanCounter);
        const uint32_t high = DaqioReadWord(b, kDacScanCounter);
        return high << 16 | low;
    }
    const uint16_t low = DaqioReadWord(b, kDacScanCounter);
    const uint32_t count = s.scanCurrent + static_cast<uint16_t>(low - s.scanLastLow);
    s.scanLastLow = low;
    return count;
}

// n samples of the one interleaved buffer into the ring at the written
// position, the scaling cycling through the channels taking part, wrapping
// in the caller's buffer.
void refillInterleaved(OpenContext *c, uint64_t n)
{
    DacState &s = c->dac;
    const DacChannelRecord &source = s.channels[s.runOrder[0]];
    uint16_t *ring = c->board.output.ring;
    for (uint64_t i = 0; i < n; ++i, ++s.written) {
        const DacChannelRecord &ch = s.channels[s.runOrder[s.written % s.waveChannels]];
        const uint16_t sample = source.bufferStart[s.written % source.bufferSamples];
        ring[s.written % s.usableRing] = dacScaleSample(ch, sample);
    }
}

// The ring's first fill. Mode 1: one frame interleaved from the channels'
// buffers, then copied on in whole frames. Mode 2: from the interleaved
// buffer, at most half of it, so that the caller may rewrite the half the
// board has played.
void fillRing(OpenContext *c)
{
    DacState &s = c->dac;
    uint64_t fill = s.usableRing;
    if (!s.runContinuous)
        fill = std::min(fill, s.totalSamples);
    if (s.interleaved) {
        fill = std::min<uint64_t>(fill, s.channels[s.runOrder[0]].bufferSamples / 2);
        refillInterleaved(c, fill);
        return;
    }
    uint16_t *ring = c->board.output.ring;
    const uint32_t perChannel = s.channels[s.runOrder[0]].bufferSamples;
    for (uint32_t k = 0; k < perChannel; ++k)
        for (uint32_t j = 0; j < s.waveChannels; ++j) {
            const DacChannelRecord &ch = s.channels[s.runOrder[j]];
            ring[uint64_t(k) * s.waveChannels + j] = dacScaleSample(ch, ch.bufferStart[k]);
        }
    for (uint64_t i = s.frameSamples; i < fill; ++i)
        ring[i] = ring[i - s.frameSamples];
    s.written = fill;
}

// The run ends with an error: traced, disarmed without waiting, stopped,
// and kept for DAC_STATUS.
void endRunWithError(OpenContext *c, uint32_t error)
{
    traceWrite(drv(c), 0, "dacCheckFatalErrors: ERROR...transfer error %u\n", error);
    dacDisarm(c, false);
    dacStopOutput(c);
    c->dac.status[1] = error;
}

// The fatal checks of a pass, after the count: 0, or the error with which
// the run ended. *ended: a finite waveform that was output whole ended.
uint32_t dacCheckFatalErrors(OpenContext *c, uint16_t acqStatus, uint16_t dacStatus, uint64_t e, uint64_t ahead,
                             bool *ended)
{
    DacState &s = c->dac;
    *ended = false;
    uint32_t error = 0;
    if (acqStatus & kAcqPacerOverrun)
        error = 144;
    else if (c->caps.newerBoard && (dacStatus & kDacUnderrun))
        error = 159;
    if (error) {
        if (!s.runContinuous && s.output >= s.totalSamples) {
            traceWrite(drv(c), 0,
                       error == 144 ? "dacCheckFatalErrors: Info...ignoring dac pacer overrun\n"
                                    : "dacCheckFatalErrors: Info...ignoring dac fifo underrun\n");
            dacDisarm(c, false);
            dacStopOutput(c);
            *ended = true;
            return 0;
        }
    } else if (s.interleaved && (e > s.channels[s.runOrder[0]].bufferSamples || e > ahead)) {
        error = 143;
    }
    if (error)
        endRunWithError(c, error);
    return error;
}

} // namespace

uint16_t dacScaleSample(const DacChannelRecord &ch, uint16_t sample)
{
    if (!ch.scaling)
        return sample;
    // In 64 bits: the product of a gain above 1.0 and a full-scale sample
    // does not fit 32.
    const int64_t s = ch.signedSamples ? int64_t(static_cast<int16_t>(sample)) : int64_t(sample);
    const int64_t v = int64_t(ch.gain) * (s + ch.offset);
    if (ch.signedSamples) {
        const int64_t limited = std::clamp<int64_t>(v, -(int64_t(1) << 30), (int64_t(1) << 30) - 1);
        return static_cast<uint16_t>(limited >> 15);
    }
    if (v < 0)
        return 0;
    if (v >= (int64_t(1) << 31))
        return 0xFFFF;
    return static_cast<uint16_t>(v >> 15);
}

void writeDacPacerClock(OpenContext *c)
{
    DacState &s = c->dac;
    BoardRecord *b = &c->board;
    const unsigned __int128 period = static_cast<unsigned __int128>(s.periodMs) * 1000000 + s.periodNs;
    const unsigned __int128 ticks = (period * s.clockKHz + 500000) / 1000000;
    // The divisor is ticks - 1 within what the pacer holds: a period of 0 is
    // the fastest rate, one too long for the pacer its slowest.
    const uint64_t limit = s.lowWordOnly ? 0xFFFF : 0xFFFFFFFFFFFFull;
    const uint64_t divisor = ticks == 0 ? 0 : static_cast<uint64_t>(std::min<unsigned __int128>(ticks - 1, limit));
    traceWrite(drv(c), 0,
               "writeDacPacerClock: Info...KHzClock=%u, mSecPeriod=%u, nSecPeriod=%u, divisorLow=%u, divisorHigh=%u, "
               "bLowWordOnly=%u\n",
               s.clockKHz, s.periodMs, s.periodNs, static_cast<uint32_t>(divisor),
               static_cast<uint32_t>(divisor >> 32), s.lowWordOnly);
    DaqioWriteWord(b, kDacPacerClockDivLow, static_cast<uint16_t>(divisor));
    if (!s.lowWordOnly) {
        DaqioWriteWord(b, kDacPacerClockDivMed, static_cast<uint16_t>(divisor >> 16));
        DaqioWriteWord(b, kDacPacerClockDivHigh, static_cast<uint16_t>(divisor >> 32));
    }
}

// ---- start-up and end ---------------------------------------------------------------

uint32_t initializeDac(OpenContext *c)
{
    DriverState *d = drv(c);
    DacState &s = c->dac;
    traceWrite(d, 0, "initializeDac: Entry...\n");
    if (!c->outputBufferMutex)
        c->outputBufferMutex = initMutex();
    if (!s.statusBlock.mutex)
        s.statusBlock.mutex = initMutex();
    for (auto &w : s.status)
        w = 0;
    updateDacSnapshot(c);
    if (!CreateDaqThread(d, &s.worker, dacWorkerPass, c, kOutputPeriodMs)) {
        traceWrite(d, 0, "initializeDac: CreateDaqThread - FAILURE\n");
        destroyMutex(s.statusBlock.mutex);
        s.statusBlock.mutex = nullptr;
        return 0;
    }
    // The records first, so that the disarm writes each channel's own word.
    for (uint32_t n = 0; n < kDacChannels; ++n) {
        s.channels[n] = DacChannelRecord{};
        s.channels[n].control = initialControl(n);
    }
    dacDisarm(c, true);
    dacStopOutput(c);
    traceWrite(d, 0, "initializeDac: Exit...\n");
    return 1;
}

void uninitializeDac(OpenContext *c)
{
    DriverState *d = drv(c);
    DacState &s = c->dac;
    traceWrite(d, 0, "uninitializeDac: Entry...\n");
    dacDisarm(c, true);
    dacStopOutput(c);
    traceWrite(d, 0, "uninitializeDac -- before ExitDaqThread\n");
    ExitDaqThread(&s.worker);
    traceWrite(d, 0, "uninitializeDac -- after ExitDaqThread\n");
    if (s.statusBlock.mutex)
        destroyMutex(s.statusBlock.mutex);
    s.statusBlock.mutex = nullptr;
    // Nothing uses the buffer mutex once the worker has ended.
    destroyMutex(c->outputBufferMutex);
    c->outputBufferMutex = nullptr;
    traceWrite(d, 0, "uninitializeDac: Exit...\n");
}

// ---- channel set-up and immediate writes ------------------------------------------------

namespace {

// The channel record a request names: type 2 the digital output channel
// (with digital I/O), type 0 an analog output of the board. 0, or 43 / 111.
uint32_t outputChannel(OpenContext *c, uint32_t type, uint32_t *channel)
{
    if (type == 2) {
        if (!c->caps.digitalIO)
            return 43;
        *channel = kDigitalOutputChannel;
        return 0;
    }
    if (type == 0)
        return *channel < c->caps.analogOutputs ? 0 : 43;
    return 111;
}

} // namespace

void dacSetMode(OpenContext *c, IoctlParams &p)
{
    const uint32_t type = p.u32(4), requested = p.u32(12);
    uint32_t channel = p.u32(8);
    if (const uint32_t e = outputChannel(c, type, &channel)) {
        p.setErrorCode(e);
        return;
    }
    // Only an analog output's samples may be signed.
    const uint32_t signedSamples = (type == 0 && (requested & 4)) ? 1 : 0;
    const uint32_t mode = requested & ~4u;
    if (mode > 2) {
        p.setErrorCode(101);
        return;
    }
    DacChannelRecord &ch = c->dac.channels[channel];
    if (c->board.output.active.load() && (ch.mode != 0 || mode != 0)) {
        p.setErrorCode(139);
        return;
    }
    const uint16_t gain = p.u16(16);
    const auto offset = static_cast<int16_t>(p.u16(20));
    ch.control &= static_cast<uint16_t>(~2u);
    ch.mode = mode;
    ch.scaling = (gain != 0x8000 || offset != 0) ? 1 : 0;
    ch.signedSamples = signedSamples;
    ch.gain = gain;
    ch.offset = offset;
    if (signedSamples)
        ch.control |= 2;
    writeDacControl(&c->board, static_cast<uint16_t>(ch.control & ~1u));
}

void dacWriteImmediate(OpenContext *c, Request *rq, IoctlParams &p)
{
    const uint32_t count = p.u32(16);
    if (count == 0 || count > c->caps.analogOutputs) {
        p.setErrorCode(16);
        return;
    }
    const uint32_t typesAt = p.u32(4), channelsAt = p.u32(8), valuesAt = p.u32(12);
    if (!typesAt || !channelsAt || !valuesAt) {
        p.setErrorCode(53);
        return;
    }
    // count is at most 4, so the sizes cannot wrap; each array is copied once.
    uint32_t types[4] = {}, channels[4] = {};
    uint16_t values[4] = {};
    if (!statusOk(copyFromCaller(rq, types, typesAt, count * 4)) ||
        !statusOk(copyFromCaller(rq, channels, channelsAt, count * 4)) ||
        !statusOk(copyFromCaller(rq, values, valuesAt, count * 2))) {
        p.setErrorCode(48);
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
        if (types[i] != 0) {
            p.setErrorCode(111);
            return;
        }
    for (uint32_t i = 0; i < count; ++i)
        if (channels[i] >= c->caps.analogOutputs) {
            p.setErrorCode(16);
            return;
        }
    for (uint32_t i = 0; i < count; ++i)
        if (c->dac.channels[channels[i]].mode != 0) {
            p.setErrorCode(101);
            return;
        }
    for (uint32_t i = 0; i < count; ++i)
        writeDacSetting(&c->board, channels[i], values[i]);
}

// ---- the waveform: configuration and buffers ---------------------------------------------

void dacConfigure(OpenContext *c, Request *, IoctlParams &p)
{
    DriverState *d = drv(c);
    DacState &s = c->dac;
    traceWrite(d, 0, "dacConfigure: Entry...\n");
    const uint32_t type = p.u32(4), mode = p.u32(12), samples = p.u32(16);
    const uint32_t trigger = p.u32(28) & ~0x10000u, clock = p.u32(32);
    const uint32_t clockSource = clock & 0xFF;
    uint32_t error = 0;
    if (type != 0 && type != 2)
        error = 111;
    else if (mode >= 3)
        error = 33;
    else if (samples == 0 && mode <= 1)
        error = 17;
    else if (trigger > 2)
        error = 18;
    else if (clockSource == 1 || clockSource >= 4)
        error = 27;
    if (!error) {
        s.outputMode = mode;
        s.samplesPerChannel = samples;
        s.periodMs = p.u32(20);
        s.periodNs = p.u32(24);
        s.triggerSource = trigger;
        s.clockFlags = clock;
        s.clockKHz = c->caps.outputClockKHz;
        s.lowWordOnly = c->caps.pacerLowWordOnly;
    }
    p.setErrorCode(error);
    traceWrite(d, 0, "dacConfigure: Exit...\n");
}

void dacStart(OpenContext *c, Request *rq, IoctlParams &p)
{
    DriverState *d = drv(c);
    DacState &s = c->dac;
    traceWrite(d, 0, "dacStart: Entry...\n");
    const uint32_t type = p.u32(4), samples = p.u32(12), address = p.u32(20);
    uint32_t channel = p.u32(8);
    if (const uint32_t e = outputChannel(c, type, &channel)) {
        if (type == 0)
            traceWrite(d, 0, "dacStart: Requested Analog Output Channel not Present - Not Capable \r\n");
        else if (e == 111)
            traceWrite(d, 0, "dacStart: Channel Requested not an analog output channel - Invalid Type \r\n");
        p.setErrorCode(e);
        return;
    }
    if (samples == 0) {
        traceWrite(d, 0, "dacStart: Invalid Buffer Size \r\n");
        p.setErrorCode(53);
        return;
    }
    // In 64 bits: a size of 2^31 samples or more must not lock a few bytes.
    const uint64_t bytes = uint64_t(samples) * 2;
    LockedBuffer *mdl = nullptr;
    void *system = bytes <= 0xFFFFFFFFull ? utilLockBuffer(d, rq, address, static_cast<uint32_t>(bytes), &mdl)
                                          : nullptr;
    if (!system) {
        traceWrite(d, 0, "dacStart: Unable to lock user buffer\n");
        p.setErrorCode(48);
        return;
    }
    DacChannelRecord &ch = s.channels[channel];
    acquire(c->outputBufferMutex);
    // A buffer the channel already holds is released, not forgotten locked.
    releaseChannelBuffer(ch);
    ch.bufferStart = ch.current = static_cast<uint16_t *>(system);
    ch.bufferBytes = bytes;
    ch.mdl = mdl;
    ch.bufferSamples = samples;
    s.frameSamples = samples;
    release(c->outputBufferMutex);
    s.status[0] |= kDacBufferAttached;
    updateDacSnapshot(c);
    traceWrite(d, 0, "dacStart: Exit...\n");
}

void dacStopOutput(OpenContext *c)
{
    DriverState *d = drv(c);
    traceWrite(d, 0, "dacStop: Entry...\n");
    c->dac.status[0] &= ~kDacBufferAttached;
    acquire(c->outputBufferMutex);
    for (DacChannelRecord &ch : c->dac.channels)
        releaseChannelBuffer(ch);
    release(c->outputBufferMutex);
    updateDacSnapshot(c);
    traceWrite(d, 0, "dacStop: Exit...\n");
}

void dacStop(OpenContext *c, IoctlParams &)
{
    dacStopOutput(c);
}

// ---- arm, disarm, trigger, status ---------------------------------------------------------

uint32_t dacArmOutput(OpenContext *c, uint32_t type, bool selfTest)
{
    DriverState *d = drv(c);
    DacState &s = c->dac;
    BoardRecord *b = &c->board;
    traceWrite(d, 0, "dacArm: Entry...\n");
    if (type != 0 && type != 2)
        return 111;
    if (s.status[0].load() & kDacArmed)
        return 139;
    dacDisarm(c, true);
    acquire(c->outputBufferMutex);
    s.written = s.output = 0;
    s.scanCurrent = s.scanPrevious = s.scanLastLow = 0;
    setCounts(s);
    // The channels that hold a buffer and are not off take part; an off
    // channel's samples would have no place in the board's interleaving.
    uint32_t n = 0, mode = 0, error = 0;
    for (uint32_t ch = 0; ch < kDacChannels && !error; ++ch) {
        const DacChannelRecord &r = s.channels[ch];
        const bool hasBuffer = r.mdl || (selfTest && r.mode == 1 && r.bufferStart);
        if (!hasBuffer || r.mode == 0)
            continue;
        if (mode && r.mode != mode)
            error = 101;
        mode = r.mode;
        s.runOrder[n++] = static_cast<uint8_t>(ch);
    }
    uint32_t perChannel = 0;
    if (!error && n == 0)
        error = 101;
    if (!error) {
        perChannel = s.channels[s.runOrder[0]].bufferSamples;
        for (uint32_t j = 1; j < n && !error; ++j)
            if (s.channels[s.runOrder[j]].bufferSamples != perChannel)
                error = 141;
    }
    if (!error && perChannel == 0)
        error = 101;
    const uint64_t total = uint64_t(n) * s.samplesPerChannel;
    const bool continuous = s.outputMode == 2;
    // A finite waveform needs its length, and its count must fit the
    // chain's and the status words' 32 bits.
    if (!error && !continuous && (total == 0 || total > 0xFFFFFFFFull))
        error = 17;
    if (!error && mode == 2) {
        for (uint32_t j = 1; j < n && !error; ++j)
            if (s.channels[s.runOrder[j]].bufferStart != s.channels[s.runOrder[0]].bufferStart)
                error = 141;
        if (!error && perChannel < kMinInterleavedSamples)
            error = 142;
        s.usableRing = kRingSamples;
    } else if (!error) {
        const uint64_t frame = uint64_t(n) * perChannel;
        const uint64_t usable = frame * (kRingSamples / frame);
        if (usable == 0)
            error = 140;
        s.frameSamples = static_cast<uint32_t>(frame);
        s.frameCount = frame ? static_cast<uint32_t>(kRingSamples / frame) : 0;
        s.usableRing = static_cast<uint32_t>(usable);
    }
    if (error) {
        release(c->outputBufferMutex);
        return error;
    }
    s.waveChannels = static_cast<uint16_t>(n);
    s.interleaved = mode == 2;
    s.totalSamples = total;
    s.runContinuous = continuous;
    s.runTrigger = s.triggerSource;
    const uint32_t chain =
        dmaProgram(b, &b->output, kOutputDmaChannel, kOutputFifoLocal, s.usableRing,
                   continuous ? 0 : static_cast<uint32_t>(total));
    if (!chain) {
        // Descriptors that cannot cover the ring would send the bus master
        // nowhere: nothing is started.
        traceWrite(d, 0, "dacArm: ERROR...the output ring cannot be chained\n");
        release(c->outputBufferMutex);
        return 140;
    }
    fillRing(c);
    setCounts(s);
    writeDacControl(b, kDacClear);
    for (uint32_t j = 0; j < n; ++j)
        writeDacControl(b, s.channels[s.runOrder[j]].control);
    writeDacControl(b, kDacClear);
    switch (s.clockFlags & 0xFF) {
    case 2:
        s.pacerWord = 0x14;
        break;
    case 3:
        s.pacerWord = (s.clockFlags & 0x100) ? 0x12 : 0x112;
        break;
    default:
        s.pacerWord = (s.clockFlags & 0x1000) ? 0x18 : 0x10;
        writeDacPacerClock(c);
        break;
    }
    dmaStart(b, &b->output, kOutputDmaChannel);
    writeDmaControl(b, 1);
    DaqioWait(b, DacControl, kDacHasData, kDacHasData, kDacStatusWaitUs);
    // The loopback test mode leaves the start to the input arm.
    if (!loopbackStart(c)) {
        if (s.runTrigger == 0) {
            writeDacControl(b, static_cast<uint16_t>(s.pacerWord | kDacRun));
        } else if (s.runTrigger == 2) {
            writeDacControl(b, s.pacerWord);
            c->dacStartWithInput = 1;
        }
    }
    s.status[0] |= kDacArmed;
    s.status[1] = 0;
    release(c->outputBufferMutex);
    updateDacSnapshot(c);
    StartAdcEvent(&s.worker, 1, 1);
    traceWrite(d, 0, "dacArm: Exit...\n");
    return 0;
}

void dacArm(OpenContext *c, IoctlParams &p)
{
    p.setErrorCode(dacArmOutput(c, p.u32(4), false));
}

void dacDisarm(OpenContext *c, bool wait)
{
    DriverState *d = drv(c);
    DacState &s = c->dac;
    BoardRecord *b = &c->board;
    traceWrite(d, 0, "dacDisarm: Entry...\n");
    // Under the buffer mutex, so that a worker pass sees the run whole or ended.
    acquire(c->outputBufferMutex);
    c->dacStartWithInput = 0;
    writeDacControl(b, static_cast<uint16_t>(s.pacerWord | kDacStopPacer));
    writeDmaControl(b, 0);
    adcStopDmaTransfer(b, &b->output, kOutputDmaChannel);
    for (const DacChannelRecord &ch : s.channels)
        writeDacControl(b, static_cast<uint16_t>(ch.control & ~1u));
    s.status[0] &= ~(kDacArmed | kDacRunning);
    release(c->outputBufferMutex);
    StopAdcEvent(&s.worker, 0, 0, wait);
    updateDacSnapshot(c);
    traceWrite(d, 0, "dacDisarm: Exit...\n");
}

void dacDisarmRequest(OpenContext *c, IoctlParams &)
{
    dacDisarm(c, true);
}

void dacSoftTrig(OpenContext *c, IoctlParams &p)
{
    DacState &s = c->dac;
    if (!(s.status[0].load() & kDacArmed)) {
        p.setErrorCode(138);
        return;
    }
    if (s.runTrigger != 1) {
        p.setErrorCode(18);
        return;
    }
    writeDacControl(&c->board, static_cast<uint16_t>(s.pacerWord | kDacRun));
}

void dacTransferStatus(OpenContext *c, IoctlParams &p)
{
    StatusBlock &sb = c->dac.statusBlock;
    acquire(sb.mutex);
    const uint32_t error = sb.snapshot[1];
    p.setErrorCode(error);
    p.setU32(12, sb.snapshot[7]);
    p.setU32(16, sb.snapshot[0]);
    p.setU32(20, sb.snapshot[6]);
    // Reported once: the live word goes too, or the next update copies it back.
    sb.snapshot[1] = 0;
    uint32_t live = error;
    c->dac.status[1].compare_exchange_strong(live, 0);
    release(sb.mutex);
}

// ---- the worker ---------------------------------------------------------------------------

uint32_t dacWorkerPass(void *context)
{
    auto *c = static_cast<OpenContext *>(context);
    DacState &s = c->dac;
    BoardRecord *b = &c->board;
    // The whole pass under the buffer mutex: the buffers it reads stay, and
    // a disarm is seen whole.
    acquire(c->outputBufferMutex);
    if (!(s.status[0].load() & kDacArmed) || !b->output.active.load()) {
        release(c->outputBufferMutex);
        return 0;
    }
    const uint16_t acqStatus = readAcqStatus(b);
    const uint16_t dacStatus = readDacStatus(b);
    s.scanPrevious = s.scanCurrent;
    s.scanCurrent = readOutputScanCount(c);
    const uint64_t e = uint64_t(s.scanCurrent - s.scanPrevious) * s.waveChannels;
    if (e > 0)
        s.status[0] |= kDacRunning;
    const uint64_t ahead = s.written - s.output;
    const uint64_t moved = std::min(e, ahead);
    s.output += moved;
    setCounts(s);
    bool ended = false;
    uint32_t error = dacCheckFatalErrors(c, acqStatus, dacStatus, e, ahead, &ended);
    if (!error && !ended) {
        uint64_t n = moved;
        if (!s.runContinuous)
            n = std::min(n, s.totalSamples - s.written);
        if (s.interleaved) {
            // The caller's buffer is read only while it is attached.
            const bool needed = s.runContinuous || s.written < s.totalSamples;
            if (needed && !s.channels[s.runOrder[0]].bufferStart) {
                error = 143;
                endRunWithError(c, error);
            } else {
                refillInterleaved(c, n);
            }
        } else {
            // The ring holds whole frames, so the block behind the board
            // already is the one that follows.
            s.written += n;
        }
        if (!error) {
            setCounts(s);
            if (!s.runContinuous && s.output + s.usableRing > s.totalSamples)
                dmaMarkEnd(&b->output);
        }
    }
    const uint32_t goOn = b->output.active.load() ? 1 : 0;
    release(c->outputBufferMutex);
    updateDacSnapshot(c);
    return goOn;
}

} // namespace fenrow2k
