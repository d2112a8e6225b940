#pragma once
// The test hook of the kernel layer: what tests that go through libraries by
// name (the card utility library, the DSP library) use to reach the default
// instance's simulated hardware.
//
// Point ORVO_HOME at a folder holding your own machine.ini before the first
// call to use your own machine; otherwise the shipped one is used.
//
// The same functions are reachable with dlsym through orvoKernelTestHook(),
// for code that does not link the layer.
#include <cstdint>

#include "sim/acqboard/acqboard.h"
#include "sim/dspcard/dspcard.h"
#include "sim/dspcard/dspmem_client.h"

namespace kern {
class Instance;
class Clock;
} // namespace kern

namespace kern::testhook {

// The default instance with its hardware built (its drivers start at the first open).
Instance &instance();
// Fault switches of the index-th DSP card (null when there is none).
sim::DspCardSwitches *dspCardSwitches(int card);
// The DSP-memory client attached to that card, and its own switches.
sim::DspMemoryClient *dspMemoryClient(int card);
void *dspMemoryClientSwitches(int card);
sim::DspCard *dspCard(int card);
// The index-th PCI acquisition board (null when there is none).
sim::AcqBoard *acqBoard(int board);
// Time the default instance's clock has skipped (stalls), in nanoseconds.
int64_t skippedNs();
Clock &clock();

} // namespace kern::testhook

extern "C" {
struct OrvoKernelTestHook {
    uint32_t version; // 2
    void *(*instance)();                       // kern::Instance*
    sim::DspCardSwitches *(*dspCardSwitches)(int card);
    sim::DspMemoryClient *(*dspMemoryClient)(int card);
    void *(*dspMemoryClientSwitches)(int card);
    int64_t (*skippedNs)();
    // version 2
    sim::AcqBoard *(*acqBoard)(int board);
};
const OrvoKernelTestHook *orvoKernelTestHook();
}
