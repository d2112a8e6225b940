// vexa1: request dispatch, start-I/O, control requests, cancel and cleanup,
// the interrupt routines and the wait DPC.
#include <cstring>

#include "vexa1.h"

namespace vexa1 {

namespace {

// Takes requests for a DSP board from dispatch to completion. Those answered from memory finish at
// once; the rest go through queueIt to DspStartIo, which handles one at a time, works the
// hardware, completes the request and starts the next. A wait for an interrupt is held apart from
// that queue in armedRequest, and the interrupt routines queue DspWaitDpc to complete it. Cancel,
// cleanup and the DPC take armedRequest under the cancel spin lock and complete it after releasing
// the lock, so just one of them finishes it.
DspIoctlBuffer *ioctlBuffer(Request *rq)
{
    return static_cast<DspIoctlBuffer *>(rq->systemBuffer);
}

void finish(Request *rq, Status status, uintptr_t information)
{
    // completeRequest gives the request away, so status and byte count go in first, and callers
    // return their own copy of the status.
    rq->ioStatus.status = status;
    rq->ioStatus.information = information;
    completeRequest(rq);
}

Status queueIt(Device *device, Request *rq)
{
    // The mark must come before startPacket, which may run DspStartIo and complete the request
    // before returning. After that rq must not be touched.
    markPending(rq);
    startPacket(device, rq, DspCancel);
    return STATUS_PENDING;
}

uint16_t applyBits(uint16_t shadow, uint32_t value)
{
    // The high half of value names bits to clear, the low half bits to set, and a bit in both ends
    // up set: 0x00C0 with 0x00800001 becomes 0x0041.
    return static_cast<uint16_t>((shadow & ~(value >> 16)) | (value & 0xFFFF));
}

bool isPcCard12(const DspDeviceExtension *e)
{
    return (e->flags & DSP_FLAG_PCCARD) && (e->kind == DSP_KIND_P3210 || e->kind == DSP_KIND_NOX32);
}

uint8_t socketRegister(DriverState *st, uint8_t reg)
{
    // The index write selects the register that the data port then shows, so no other access may
    // come between the two. The sum is cut to 8 bits: socket 5 has offset 320, so its register 2
    // is index 66.
    writePort8(st->socketIndexPort, static_cast<uint8_t>(st->socketRegisterOffset + reg));
    return readPort8(st->socketDataPort);
}

void setSocketRegister(DriverState *st, uint8_t reg, uint8_t v)
{
    writePort8(st->socketIndexPort, static_cast<uint8_t>(st->socketRegisterOffset + reg));
    writePort8(st->socketDataPort, v);
}

uint8_t *configOption(DriverState *st)
{
    return static_cast<uint8_t *>(st->attributeWindow) + 0x1E0;
}

Status setControl(Device *device, DspIoctlBuffer *b)
{
    DspDeviceExtension *e = ext(device);
    DriverState *st = state(device->driver);
    const uint32_t value = b->Value;
    switch (b->Select) {
    case DSP_SEL_CONTROL_A:
        if (e->kind != DSP_KIND_P3210 && e->kind != DSP_KIND_NOX32)
            return STATUS_INVALID_PARAMETER;
        e->controlA = applyBits(e->controlA, value);
        writePort16(e->port + 8, e->controlA);
        // With bit 0x20 clear, bit 0x40 reaches the port in the write above and is then dropped
        // from the shadow, so later writes do not repeat it unless asked to.
        if (e->kind == DSP_KIND_P3210 && !(e->controlA & 0x20))
            e->controlA &= static_cast<uint16_t>(~0x40);
        return STATUS_SUCCESS;
    case DSP_SEL_CONTROL_B:
        if (e->kind != DSP_KIND_P3210)
            return STATUS_INVALID_PARAMETER;
        e->controlB = applyBits(e->controlB, value);
        writePort16(e->port + 10, e->controlB);
        return STATUS_SUCCESS;
    case DSP_SEL_PCCARD_VCC:
    case DSP_SEL_PCCARD_VPP:
    case DSP_SEL_PCCARD_CONFIG_BIT:
    case DSP_SEL_PCCARD_CONFIG:
        if (!isPcCard12(e) || !st->attributeWindow)
            return STATUS_INVALID_PARAMETER;
        break;
    default:
        // Selects 2 and 3 belong to the FPGA board, which this build does not serve.
        return STATUS_INVALID_PARAMETER;
    }
    if (b->Select == DSP_SEL_PCCARD_VCC) {
        uint8_t r = socketRegister(st, 2);
        // On clears 0x08 and sets 0x10; off clears both. The remaining bits are read back and
        // kept.
        r = value ? static_cast<uint8_t>((r & 0xF7) | 0x10) : static_cast<uint8_t>(r & 0xE7);
        setSocketRegister(st, 2, r);
    } else if (b->Select == DSP_SEL_PCCARD_VPP) {
        uint8_t r = static_cast<uint8_t>(socketRegister(st, 2) & 0xFC);
        // 12 and 5 also set bit 0x10. Any other value leaves the two low bits at 0 and bit 0x10 as
        // it was.
        if (value == 12)
            r |= 0x12;
        else if (value == 5)
            r |= 0x11;
        setSocketRegister(st, 2, r);
    } else if (b->Select == DSP_SEL_PCCARD_CONFIG_BIT) {
        uint8_t r = readRegister8(configOption(st));
        // The bit is inverted: a non-zero value clears 0x04, and zero sets it.
        r = value ? static_cast<uint8_t>(r & ~0x04) : static_cast<uint8_t>(r | 0x04);
        writeRegister8(configOption(st), r);
    } else {
        writeRegister8(configOption(st), static_cast<uint8_t>(value & 0xFF));
    }
    return STATUS_SUCCESS;
}

Status start(Device *device, DspIoctlBuffer *b)
{
    DspDeviceExtension *e = ext(device);
    if (e->kind != DSP_KIND_P3210)
        return STATUS_INVALID_PARAMETER;
    // Word 0 gets a non-zero value, 4 if the caller gave 0, and the start succeeds only if the
    // word reads back as 0 after the last stall.
    const uint32_t value = b->Value ? b->Value : 4;
    Kind1WriteWord(e->port, 0, value);
    // Control A steps through 0, 0x80, 0xC0 and 0x80 with a stall after each. Bits set earlier by
    // setControl are lost, and the queue stands still meanwhile.
    e->controlA = 0;
    writePort16(e->port + 8, 0);
    stallExecution(100000);
    e->controlA = 0x80;
    writePort16(e->port + 8, e->controlA);
    stallExecution(100000);
    e->controlA = 0xC0;
    writePort16(e->port + 8, e->controlA);
    stallExecution(100000);
    e->controlA = 0x80;
    writePort16(e->port + 8, e->controlA);
    stallExecution(100000);
    return Kind1ReadWord(e->port, 0) != 0 ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

Status halt(Device *device)
{
    DspDeviceExtension *e = ext(device);
    if (e->kind != DSP_KIND_P3210 && e->kind != DSP_KIND_NOX32)
        return STATUS_INVALID_PARAMETER;
    e->controlA = 0;
    writePort16(e->port + 8, 0);
    return STATUS_SUCCESS;
}

} // namespace

Status DspDispatchControl(Device *device, Request *rq)
{
    DspDeviceExtension *e = ext(device);
    if (rq->major == MJ_CREATE || rq->major == MJ_CLOSE) {
        finish(rq, STATUS_SUCCESS, 0);
        return STATUS_SUCCESS;
    }
    if (rq->major != MJ_DEVICE_CONTROL) {
        finish(rq, STATUS_INVALID_PARAMETER, 0);
        return STATUS_INVALID_PARAMETER;
    }
    DspIoctlBuffer *b = ioctlBuffer(rq);
    const uint32_t in = rq->inputLength, out = rq->outputLength;
    switch (rq->controlCode) {
    case IOCTL_DSP_GET_CONTROL: {
        if (out < 8)
            break;
        Status s = STATUS_SUCCESS;
        const uint32_t select = b->Select;
        if (select == DSP_SEL_CONTROL_A && (e->kind == DSP_KIND_P3210 || e->kind == DSP_KIND_NOX32))
            b->Value = e->controlA;
        else if (select == DSP_SEL_CONTROL_B && e->kind == DSP_KIND_P3210)
            b->Value = e->controlB;
        else if (select == DSP_SEL_BOARD_CONTROL_A && e->kind == DSP_KIND_FPGA)
            b->Value = e->slotWord;
        else if (select == DSP_SEL_BOARD_CONTROL_B && e->kind == DSP_KIND_FPGA)
            b->Value = e->controlA;
        else if (select == DSP_SEL_STATUS || select == DSP_SEL_PCCARD_CONFIG)
            return queueIt(device, rq);
        else
            s = STATUS_INVALID_PARAMETER;
        finish(rq, s, statusOk(s) ? 8 : 0);
        return s;
    }
    case IOCTL_DSP_GET_CONFIG: {
        if (out < 8)
            break;
        auto *w = static_cast<uint32_t *>(rq->systemBuffer);
        // Interrupt 5 at port 0x300 gives 0x00050300.
        w[0] = uint32_t(e->irq) << 16 | e->port;
        w[1] = uint32_t(e->slotWord) << 16 | uint32_t(e->flags) << 8 | e->kind;
        finish(rq, STATUS_SUCCESS, 8);
        return STATUS_SUCCESS;
    }
    case IOCTL_DSP_SET_CONTROL:
    case IOCTL_DSP_START:
    case IOCTL_DSP_ERASE_SECTOR:
        // setControl and start read the buffer without checking its length again, so it is checked
        // here; halt reads no buffer.
        if (in < 8)
            break;
        return queueIt(device, rq);
    case IOCTL_DSP_HALT:
        return queueIt(device, rq);
    case IOCTL_DSP_WAIT_INTERRUPT:
        // Without a connected interrupt no DPC would ever end the wait. The output must hold 8
        // bytes because DspWaitDpc writes the second word.
        if (in < 8 || out < 8 || !e->interruptConnected)
            break;
        return queueIt(device, rq);
    default:
        break;
    }
    finish(rq, STATUS_INVALID_PARAMETER, 0);
    return STATUS_INVALID_PARAMETER;
}

Status DspQueueTransfer(Device *device, Request *rq)
{
    // Nothing to move: done at once, without a trip through the queue.
    if (rq->length == 0) {
        finish(rq, STATUS_SUCCESS, 0);
        return STATUS_SUCCESS;
    }
    return queueIt(device, rq);
}

void DspStartIo(Device *device, Request *rq)
{
    DspDeviceExtension *e = ext(device);
    Level old;
    acquireCancelSpinLock(&old);
    // Taking the routine away under the lock decides who owns the request. Past this block the
    // cancel routine can no longer complete it, and it runs to its end.
    CancelFn was = setCancelRoutine(rq, nullptr);
    if (rq->cancel.load()) {
        releaseCancelSpinLock(old);
        // Without its cancel routine the request belongs to that routine,
        // which completes it and starts the next.
        if (was) {
            finish(rq, STATUS_CANCELLED, 0);
            startNextPacket(device, true);
        }
        return;
    }
    releaseCancelSpinLock(old);

    Status status = STATUS_SUCCESS;
    uintptr_t information = 0;
    // Board addresses are 32 bits wide, so an offset of 4 GB or more is refused instead of
    // wrapping to a low address.
    const uint32_t high = static_cast<uint32_t>(static_cast<uint64_t>(rq->byteOffset) >> 32);
    const uint32_t address = static_cast<uint32_t>(rq->byteOffset);
    switch (rq->major) {
    case MJ_READ:
    case MJ_WRITE:
        // Byte-wide (flash) access is served by a later build of this driver.
        if (high != 0 || e->kind != DSP_KIND_P3210 || !rq->lockedBuffer) {
            status = STATUS_INVALID_PARAMETER;
            break;
        }
        if (rq->major == MJ_READ)
            Kind1Read(e->port, address, static_cast<uint8_t *>(mapLockedBuffer(rq->lockedBuffer)), rq->length);
        else
            Kind1Write(e->port, address, static_cast<const uint8_t *>(mapLockedBuffer(rq->lockedBuffer)), rq->length);
        information = rq->length;
        break;
    case MJ_DEVICE_CONTROL: {
        DspIoctlBuffer *b = ioctlBuffer(rq);
        switch (rq->controlCode) {
        case IOCTL_DSP_SET_CONTROL:
            status = setControl(device, b);
            break;
        case IOCTL_DSP_GET_CONTROL:
            if (b->Select == DSP_SEL_PCCARD_CONFIG && isPcCard12(e) && state(device->driver)->attributeWindow) {
                b->Value = readRegister8(configOption(state(device->driver))) != 0 ? 1 : 0;
                information = 8;
            } else {
                status = STATUS_INVALID_PARAMETER;
            }
            break;
        case IOCTL_DSP_START:
            status = start(device, b);
            break;
        case IOCTL_DSP_HALT:
            status = halt(device);
            break;
        default:
            // The interrupt wait and sector erase come with a later build.
            status = STATUS_INVALID_PARAMETER;
            break;
        }
        break;
    }
    default:
        status = STATUS_INVALID_PARAMETER;
        break;
    }
    // A failed request reports 0 bytes. Whoever ends the current request must also start the next
    // one, or the queue stops here.
    finish(rq, status, statusOk(status) ? information : 0);
    startNextPacket(device, true);
}

void DspCancel(Device *device, Request *rq)
{
    DspDeviceExtension *e = ext(device);
    // This routine is entered with the cancel spin lock held, and each path must release it at the
    // level saved in the request. The level is copied first because a completed request may not be
    // read.
    const Level level = rq->cancelLevel;
    if (e->armedRequest == rq) {
        e->armedRequest = nullptr;
        e->waitArmed = 0;
        releaseCancelSpinLock(level);
        finish(rq, STATUS_CANCELLED, 0);
        return;
    }
    // The cancel came between startPacket and DspStartIo's own check. DspStartIo finds the routine
    // gone and leaves, so the next packet is started from here.
    if (device->currentRequest == rq) {
        releaseCancelSpinLock(level);
        finish(rq, STATUS_CANCELLED, 0);
        startNextPacket(device, true);
        return;
    }
    // A request still waiting in the queue is just taken out; the current one goes on, so no next
    // packet is started.
    if (removeQueuedRequest(device, rq)) {
        releaseCancelSpinLock(level);
        finish(rq, STATUS_CANCELLED, 0);
        return;
    }
    releaseCancelSpinLock(level);
}

Status DspCleanup(Device *device, Request *rq)
{
    DspDeviceExtension *e = ext(device);
    Level old;
    acquireCancelSpinLock(&old);
    Request *armed = e->armedRequest;
    // Only the handle that armed the wait ends it: the device is not exclusive.
    if (armed && armed->file == rq->file) {
        e->armedRequest = nullptr;
        e->waitArmed = 0;
        // With the routine removed under the lock, a later cancel cannot reach a request that is
        // about to be completed.
        setCancelRoutine(armed, nullptr);
    } else {
        armed = nullptr;
    }
    releaseCancelSpinLock(old);
    if (armed)
        finish(armed, STATUS_CANCELLED, 0);
    finish(rq, STATUS_SUCCESS, 0);
    return STATUS_SUCCESS;
}

bool DspDeviceIsr(Interrupt *, void *context)
{
    auto *device = static_cast<Device *>(context);
    // The DPC is queued whether or not a wait is armed. DspWaitDpc sorts that out under the cancel
    // spin lock, which may not be taken at interrupt level.
    insertQueueDpc(&ext(device)->waitDpc, device, nullptr);
    return true;
}

bool DspCarrierIsr(Interrupt *, void *context)
{
    auto *carrier = static_cast<CarrierRecord *>(context);
    uint8_t pending = readPort8(carrier->port + 14);
    uint8_t seen = pending;
    // Acknowledge, then look again for slots that fired meanwhile. If 0x01 is followed by 0x05,
    // bit 0x04 is new and joins seen; a second 0x05 adds nothing and ends the loop, so a bit that
    // merely stays set does not hold it.
    while (pending) {
        writePort8(carrier->port + 12, pending);
        const uint8_t now = readPort8(carrier->port + 14);
        if (!(now & ~pending))
            break;
        pending = now;
        seen |= now;
    }
    for (int slot = 0; slot < 8; ++slot) {
        Device *d = carrier->slots[slot];
        if ((seen & (1u << slot)) && d && ext(d)->waitArmed)
            insertQueueDpc(&ext(d)->waitDpc, d, nullptr);
    }
    return true;
}

void DspWaitDpc(Dpc *, void *context, void *, void *)
{
    auto *device = static_cast<Device *>(context);
    DspDeviceExtension *e = ext(device);
    Level old;
    acquireCancelSpinLock(&old);
    Request *armed = e->armedRequest;
    e->armedRequest = nullptr;
    e->waitArmed = 0;
    // Cancel or cleanup got there first, or the interrupt came with no wait armed.
    if (!armed) {
        releaseCancelSpinLock(old);
        return;
    }
    setCancelRoutine(armed, nullptr);
    releaseCancelSpinLock(old);
    static_cast<uint32_t *>(armed->systemBuffer)[1] = 1;
    finish(armed, STATUS_SUCCESS, 8);
}

} // namespace vexa1
