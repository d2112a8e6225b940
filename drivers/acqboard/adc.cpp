// fenrow2k: the analog-input options, and the run's frame: its event,
// status block and 2 ms worker made at open and ended at close.
#include "fenrow2k.h"

namespace fenrow2k {

namespace {

// The event and the status mutex live from a successful start-up to its end.
void freeRunObjects(OpenContext *c)
{
    if (c->acquisitionEvent)
        destroyEvent(c->acquisitionEvent);
    if (c->statusBlock.mutex)
        destroyMutex(c->statusBlock.mutex);
    c->acquisitionEvent = nullptr;
    c->statusBlock.mutex = nullptr;
}

void updateSnapshot(OpenContext *c)
{
    acquire(c->statusBlock.mutex);
    for (uint32_t i = 0; i < 8; ++i)
        c->statusBlock.snapshot[i] = c->statusWords[i];
    release(c->statusBlock.mutex);
}

} // namespace

void setOption(OpenContext *c, IoctlParams &p)
{
    const uint32_t option = p.u32(4), value = p.u32(8);
    if (option == 7) {
        c->option7 = 0;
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

uint32_t adcEvent(void *)
{
    return 0;
}

void adcDisarmAcquisition(OpenContext *c, bool)
{
    ctrDisarmClear(c);
}

void adcStop(OpenContext *, bool)
{
}

uint32_t adcCreateAdcEventTask(OpenContext *c)
{
    DriverState *d = c->board.driver;
    if (!c->acquisitionEvent)
        c->acquisitionEvent = createEvent(EventType::Notification, false);
    else
        resetEvent(c->acquisitionEvent);
    if (!c->statusBlock.mutex)
        c->statusBlock.mutex = initMutex();
    for (uint32_t &w : c->statusWords)
        w = 0;
    updateSnapshot(c);
    if (!CreateDaqThread(d, &c->inputWorker, adcEvent, c, kInputPeriodMs)) {
        traceWrite(d, TRACE_WORKER_FAILED, "adcCreateAdcEventTask - FAILURE\n");
        freeRunObjects(c);
        return 0;
    }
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
    ExitDaqThread(&c->inputWorker);
    freeRunObjects(c);
}

// Not served yet.
void adcArmRequest(OpenContext *, IoctlParams &p)
{
    p.setErrorCode(128);
}

void adcDisarmRequest(OpenContext *, IoctlParams &p)
{
    p.setErrorCode(128);
}

void adcStart(OpenContext *, Request *, IoctlParams &p)
{
    p.setErrorCode(128);
}

void adcStopRequest(OpenContext *, IoctlParams &p)
{
    p.setErrorCode(128);
}

void adcSoftTrig(OpenContext *, IoctlParams &p)
{
    p.setErrorCode(128);
}

void adcTransferStatus(OpenContext *, IoctlParams &p)
{
    p.setErrorCode(128);
}

void adcWaitEvent(OpenContext *, IoctlParams &p)
{
    p.setErrorCode(128);
}

} // namespace fenrow2k
