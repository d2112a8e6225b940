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
    uint16_t slotWord = 0;        // kinds 1, 2: slot code; kind 3: board register-1 shadow
    uint16_t controlA = 0;        // kinds 1, 2: control A; kind 3: board register-2 shadow
    uint16_t controlB = 0;        // kind 1
    // Ours: whether the link exists (for unload).
    bool linkCreated = false;
    // Serialises start-I/O's accesses to the card's ports with the register
    // write that a cancel or cleanup makes to disable the FPGA board's
    // interrupt. Taken before the cancel spin lock, never after it.
    SpinLock deviceLock;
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
bool SetUpFpgaBoard(Driver *driver, Device *device, uint32_t portAddress, uint32_t interrupt,
                    InterruptTable &table);
bool IdentifyModule(uint32_t port, uint8_t irq, DspDeviceExtension *e);
bool ProbeP3210(uint32_t port, uint8_t irq, DspDeviceExtension *e);
bool ProbeNox32(uint32_t port, uint8_t irq, DspDeviceExtension *e);
// transfers.cpp: kind 1 (byte addresses)
void Kind1SetAddress(uint32_t port, uint32_t byteAddress);
uint32_t Kind1ReadWord(uint32_t port, uint32_t byteAddress);
void Kind1WriteWord(uint32_t port, uint32_t byteAddress, uint32_t value);
void Kind1Read(uint32_t port, uint32_t byteAddress, uint8_t *buffer, uint32_t length);
void Kind1Write(uint32_t port, uint32_t byteAddress, const uint8_t *buffer, uint32_t length);
// kind 2 (word addresses; whole words only)
void Kind2SetAddress(uint32_t port, uint32_t wordAddress);
uint32_t Kind2ReadWord(uint32_t port, uint32_t wordAddress);
void Kind2WriteWord(uint32_t port, uint32_t wordAddress, uint32_t value);
void Kind2Read(uint32_t port, uint32_t wordAddress, uint8_t *buffer, uint32_t length);
void Kind2Write(uint32_t port, uint32_t wordAddress, const uint8_t *buffer, uint32_t length);
// kind 3 (byte addresses; the register-1 shadow is the slot word)
void Kind3WriteRegister1(DspDeviceExtension *e);
void Kind3WriteRegister2(DspDeviceExtension *e);
void Kind3SetAddress(uint32_t port, uint32_t byteAddress);
uint32_t Kind3ReadWord(DspDeviceExtension *e, uint32_t byteAddress);
void Kind3WriteWord(DspDeviceExtension *e, uint32_t byteAddress, uint32_t value);
void Kind3Read(DspDeviceExtension *e, uint32_t byteAddress, uint8_t *buffer, uint32_t length);
void Kind3Write(DspDeviceExtension *e, uint32_t byteAddress, const uint8_t *buffer, uint32_t length);
// byte-wide (flash) access on kinds 1 and 2
void ByteWideRead(DspDeviceExtension *e, uint32_t address, uint8_t *buffer, uint32_t length);
uint32_t ProgramFlash(DspDeviceExtension *e, uint32_t address, const uint8_t *buffer, uint32_t length);
bool EraseSector(DspDeviceExtension *e, uint32_t sectorAddress);

// The FPGA board's configuration, generated at build time.
extern const uint8_t kFpgaBitstream[];
extern const size_t kFpgaBitstreamSize;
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
