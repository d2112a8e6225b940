// fenrow2k: the device-control entry, the dispatcher with its order of
// checks, and the requests that need no board.
#include <cstdio>
#include <cstring>

#include "fenrow2k.h"

namespace fenrow2k {

namespace {

// IOCTL_ACQ_GET_VERSION: +4 buffer, +8 its size; out +12 characters copied,
// +16 the version number.
void getVersion(Request *rq, IoctlParams &p)
{
    p.setU32(16, kVersion);
    const uint32_t buffer = p.u32(4), size = p.u32(8);
    if (!buffer || !size)
        return;
    char text[16];
    std::snprintf(text, sizeof text, "V%1d.%1d.%03d", 4, 9, 3);
    const uint32_t length = static_cast<uint32_t>(std::strlen(text));
    const uint32_t n = std::min(length, size - 1);
    char out[16] = {};
    std::memcpy(out, text, n);
    if (!statusOk(copyToCaller(rq, buffer, out, n + 1))) {
        p.setErrorCode(48);
        return;
    }
    p.setU32(12, n);
    if (n < length)
        p.setErrorCode(110);
}

// IOCTL_ACQ_GET_DRIVER_ID: +4 capacity, +8 buffer, +12 length used (in and out).
void getDriverId(Request *rq, IoctlParams &p)
{
    const uint32_t capacity = p.u32(4), buffer = p.u32(8), used = p.u32(12);
    const auto length = static_cast<uint32_t>(std::strlen(kDriverId));
    // Room is tested without wrapping: the text and its zero after `used`.
    if (used < capacity && capacity - used > length + 1) {
        const uint64_t at = uint64_t(buffer) + used;
        if (!buffer) {
            p.setErrorCode(53);
        } else if (at > 0xFFFFFFFFull || !statusOk(copyToCaller(rq, static_cast<uint32_t>(at), kDriverId, length + 1))) {
            p.setErrorCode(48);
        }
    }
    p.setU32(12, used + length);
}

bool isRegisterRequest(uint32_t code)
{
    return code == IOCTL_ACQ_READ_REGISTER || code == IOCTL_ACQ_WRITE_REGISTER;
}

// The part mutexes a request takes, in the order input, output, counters,
// calibration.
class PartLocks {
public:
    PartLocks(OpenContext *c, bool counters, bool calibration, bool input = false, bool output = false)
        : m_input(input ? c->inputMutex : nullptr), m_output(output ? c->outputMutex : nullptr),
          m_counters(counters ? c->countersMutex : nullptr), m_calibration(calibration ? c->calibrationMutex : nullptr)
    {
        for (KMutex *m : {m_input, m_output, m_counters, m_calibration})
            if (m)
                acquire(m);
    }
    ~PartLocks()
    {
        for (KMutex *m : {m_calibration, m_counters, m_output, m_input})
            if (m)
                release(m);
    }
    PartLocks(const PartLocks &) = delete;
    PartLocks &operator=(const PartLocks &) = delete;

private:
    KMutex *m_input;
    KMutex *m_output;
    KMutex *m_counters;
    KMutex *m_calibration;
};

// The requests that need analog input ready; false for a code they do not serve.
bool analogInputRequest(OpenContext *c, uint32_t code, IoctlParams &p, Request *rq)
{
    switch (code) {
    case IOCTL_ACQ_DIO_WRITE: {
        PartLocks lock(c, true, false);
        dioWrite(c, p);
        return true;
    }
    case IOCTL_ACQ_DIO_READ: {
        PartLocks lock(c, true, false);
        dioRead(c, p);
        return true;
    }
    case IOCTL_ACQ_COUNTER_READ: {
        PartLocks lock(c, true, false);
        ctrRead(c, p);
        return true;
    }
    case IOCTL_ACQ_CHANNEL_OPTION: {
        PartLocks lock(c, true, false);
        // Byte 1 of the option code 0x21: the counter/timer channel options.
        if ((p.u32(20) >> 8 & 0xFF) == 0x21)
            ctrChannelOption(c, p);
        else
            adcChannelOption(c, p);
        return true;
    }
    case IOCTL_ACQ_CAL_SET_CONSTANT: {
        PartLocks lock(c, false, true);
        calSetConstant(c, p);
        return true;
    }
    case IOCTL_ACQ_SET_OPTION: {
        PartLocks lock(c, false, false, true);
        setOption(c, p);
        return true;
    }
    case IOCTL_ACQ_GET_HW_INFO: {
        PartLocks lock(c, false, true);
        adcGetHWInfo(c, rq, p);
        return true;
    }
    case IOCTL_ACQ_ADC_CONFIGURE: {
        PartLocks lock(c, false, true, true);
        adcConfigure(c, rq, p);
        return true;
    }
    case IOCTL_ACQ_ADC_ARM: {
        // The arm consumes the output's start-with-input request and sets up counters.
        PartLocks lock(c, true, false, true, true);
        adcArmRequest(c, p);
        return true;
    }
    case IOCTL_ACQ_ADC_DISARM: {
        PartLocks lock(c, false, false, true);
        adcDisarmRequest(c, p);
        return true;
    }
    case IOCTL_ACQ_ADC_START: {
        PartLocks lock(c, false, false, true);
        adcStart(c, rq, p);
        return true;
    }
    case IOCTL_ACQ_ADC_STOP: {
        PartLocks lock(c, false, false, true);
        adcStopRequest(c, p);
        return true;
    }
    case IOCTL_ACQ_ADC_SOFT_TRIGGER: {
        PartLocks lock(c, false, false, true);
        adcSoftTrig(c, p);
        return true;
    }
    // Status and wait take no part mutex: a waiting caller must not keep
    // the others out.
    case IOCTL_ACQ_ADC_STATUS:
        adcTransferStatus(c, p);
        return true;
    case IOCTL_ACQ_ADC_WAIT_EVENT:
        adcWaitEvent(c, p);
        return true;
    case IOCTL_ACQ_DIAGNOSTIC: {
        // Its tests configure, arm and run both sides.
        PartLocks lock(c, true, true, true, true);
        diagDispatch(c, rq, p);
        return true;
    }
    default:
        return false;
    }
}

// The requests that need analog output ready; false for a code they do not serve.
bool analogOutputRequest(OpenContext *c, uint32_t code, IoctlParams &p, Request *rq)
{
    switch (code) {
    case IOCTL_ACQ_DAC_MODE:
    case IOCTL_ACQ_DAC_WRITE:
    case IOCTL_ACQ_DAC_CONFIGURE:
    case IOCTL_ACQ_DAC_START:
    case IOCTL_ACQ_DAC_STOP:
    case IOCTL_ACQ_DAC_ARM:
    case IOCTL_ACQ_DAC_DISARM:
    case IOCTL_ACQ_DAC_SOFT_TRIGGER:
    case IOCTL_ACQ_DAC_STATUS:
        break;
    default:
        return false;
    }
    PartLocks lock(c, false, false, false, true);
    switch (code) {
    case IOCTL_ACQ_DAC_MODE:
        dacSetMode(c, p);
        break;
    case IOCTL_ACQ_DAC_WRITE:
        dacWriteImmediate(c, rq, p);
        break;
    case IOCTL_ACQ_DAC_CONFIGURE:
        dacConfigure(c, rq, p);
        break;
    case IOCTL_ACQ_DAC_START:
        dacStart(c, rq, p);
        break;
    case IOCTL_ACQ_DAC_STOP:
        dacStop(c, p);
        break;
    case IOCTL_ACQ_DAC_ARM:
        dacArm(c, p);
        break;
    case IOCTL_ACQ_DAC_DISARM:
        dacDisarmRequest(c, p);
        break;
    case IOCTL_ACQ_DAC_SOFT_TRIGGER:
        dacSoftTrig(c, p);
        break;
    default:
        dacTransferStatus(c, p);
        break;
    }
    return true;
}

} // namespace

void ioctlDispatch(OpenContext *c, uint32_t code, IoctlParams &p, Request *rq)
{
    DriverState *d = c->board.driver;
    if (code == 0xFFFFFFFFu)
        return;
    p.setErrorCode(0);
    switch (code) {
    case IOCTL_ACQ_IS_PCI:
        p.setU32(4, servedProtocol(c->board.protocol) ? 1 : 0);
        return;
    case IOCTL_ACQ_GET_VERSION:
        getVersion(rq, p);
        return;
    case IOCTL_ACQ_TRACE:
        traceControl(d, rq, p);
        return;
    case IOCTL_ACQ_GET_DRIVER_ID:
        getDriverId(rq, p);
        return;
    default:
        break;
    }
    if (!c->board.location.attached) {
        p.setErrorCode(2);
        return;
    }
    if (code == IOCTL_ACQ_EEPROM || code == IOCTL_ACQ_CAL_CONFIGURE) {
        PartLocks lock(c, false, true);
        if (code == IOCTL_ACQ_EEPROM)
            eepromAccess(c, rq, p);
        else
            calConfigure(c, p);
        return;
    }
    if (isRegisterRequest(code) && c->registerTestPassed) {
        registerRequest(&c->board, p, code == IOCTL_ACQ_WRITE_REGISTER);
        return;
    }
    if (c->analogInputReady && analogInputRequest(c, code, p, rq))
        return;
    if (c->analogOutputReady && analogOutputRequest(c, code, p, rq))
        return;
    // Every other code: its side is not ready yet, or it is not in the table.
    p.setErrorCode(128);
}

Status entryDeviceControl(Device *device, Request *rq)
{
    auto *e = static_cast<DeviceExtension *>(device->extension);
    rq->ioStatus.information = 0;
    if (!e->context) {
        rq->ioStatus.status = STATUS_DEVICE_OFF_LINE;
        completeRequest(rq);
        return STATUS_DEVICE_OFF_LINE;
    }
    // A block shorter than 104 bytes either way is not served: nothing is
    // read or written.
    if (rq->inputLength < sizeof(IoctlParams) || rq->outputLength < sizeof(IoctlParams) || !rq->systemBuffer) {
        rq->ioStatus.status = STATUS_INVALID_PARAMETER;
        completeRequest(rq);
        return STATUS_INVALID_PARAMETER;
    }
    IoctlParams p;
    std::memcpy(p.bytes, rq->systemBuffer, sizeof p.bytes);
    ioctlDispatch(e->context, rq->controlCode, p, rq);
    std::memcpy(rq->systemBuffer, p.bytes, sizeof p.bytes);
    rq->ioStatus = {STATUS_SUCCESS, sizeof(IoctlParams)};
    completeRequest(rq);
    return STATUS_SUCCESS;
}

} // namespace fenrow2k
