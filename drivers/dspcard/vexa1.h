#pragma once
// vexa1, the DSP-card driver: its per-card record, its driver-wide state and
// the routines its parts share.
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/ddk.h"
#include "kernel/dspcard_ioctl.h"

namespace vexa1 {

using namespace kern;
using namespace kern::dsp;

// One per card, in the device extension (sized by sizeof).
struct DspDeviceExtension {
    uint32_t port = 0;            // translated I/O port base
    uint8_t irq = 0;              // 0: none
    uint8_t kind = 0;             // DSP_KIND_*
    uint8_t flags = 0;            // DSP_FLAG_*
    uint8_t waitArmed = 0;
    Request *armedRequest = nullptr;
    uint8_t interruptConnected = 0;
    std::string linkName;         // sized from the device name
    Dpc waitDpc;                  // completes the interrupt wait
    uint16_t slotWord = 0;
    uint16_t controlA = 0;
    uint16_t controlB = 0;
    // Ours: whether the link exists (for unload).
    bool linkCreated = false;
};

struct InterruptEntry {
    uint32_t vector = 0;
    Level irql = 0;
    uint64_t affinity = 0;
    void *context = nullptr;      // a carrier record or a device
    IsrFn routine = nullptr;
    uint8_t carrier = 0;
};
constexpr int kInterrupts = 16;
using InterruptTable = InterruptEntry[kInterrupts];

struct CarrierRecord {
    uint32_t port = 0;
    uint8_t irq = 0;
    Device *slots[8] = {};
};

// Everything that would be a global of the driver lives here, so one module
// can serve several kernel instances.
struct DriverState {
    Driver *driver = nullptr;
    CarrierRecord carriers[4];
    std::vector<Device *> devices;
    Interrupt *interrupts[kInterrupts] = {};
    SpinLock interruptLock;
    // PC card
    void *attributeWindow = nullptr;
    bool pcCardConfigured = false;
    uint32_t socketIndexPort = 0;
    uint32_t socketDataPort = 0;
    uint32_t socketRegisterOffset = 0;
};

constexpr uint32_t kPoolTag = poolTag("Ddk ");
constexpr size_t kSubkeyBuffer = 536;

inline DspDeviceExtension *ext(Device *d)
{
    return static_cast<DspDeviceExtension *>(d->extension);
}
inline DriverState *state(Driver *d)
{
    return static_cast<DriverState *>(d->extension);
}

void LogError(Driver *driver, uint32_t uniqueValue, Status status);

// entry.cpp
void DspUnload(Driver *driver);
// setup.cpp
bool SetUpPcCard(Driver *driver, Device *device, InterruptTable &table, uint32_t index);
bool ProbeP3210(uint32_t port, uint8_t irq, DspDeviceExtension *e);
// transfers.cpp (kind 1)
void Kind1SetAddress(uint32_t port, uint32_t byteAddress);
uint32_t Kind1ReadWord(uint32_t port, uint32_t byteAddress);
void Kind1WriteWord(uint32_t port, uint32_t byteAddress, uint32_t value);
void Kind1Read(uint32_t port, uint32_t byteAddress, uint8_t *buffer, uint32_t length);
void Kind1Write(uint32_t port, uint32_t byteAddress, const uint8_t *buffer, uint32_t length);
// dispatch.cpp
Status DspDispatchControl(Device *device, Request *rq);
Status DspQueueTransfer(Device *device, Request *rq);
Status DspCleanup(Device *device, Request *rq);
void DspStartIo(Device *device, Request *rq);
void DspCancel(Device *device, Request *rq);
bool DspDeviceIsr(Interrupt *interrupt, void *context);
bool DspCarrierIsr(Interrupt *interrupt, void *context);
void DspWaitDpc(Dpc *dpc, void *context, void *arg1, void *arg2);

} // namespace vexa1

extern "C" kern::Status DriverEntry(kern::Driver *driver, const char *registryPath);
