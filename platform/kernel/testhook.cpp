// The exported test hook: the default instance's simulated hardware.
#include "kernel/testhook.h"

#include "kernel/instance.h"

namespace kern::testhook {

// Gives tests a C-callable way to the default instance's simulated cards, boards and clock.
// orvoKernelTestHook() returns a table of functions, and each of them looks its object up anew
// through instance(). The lookups build on one another, and a null from one step is passed on.
Instance &instance()
{
    return Instance::defaultInstance();
}

sim::DspCard *dspCard(int card)
{
    return sim::dspCard(instance(), card);
}

sim::DspCardSwitches *dspCardSwitches(int card)
{
    sim::DspCard *c = dspCard(card);
    return c ? &c->switches() : nullptr;
}

sim::DspMemoryClient *dspMemoryClient(int card)
{
    sim::DspCard *c = dspCard(card);
    return c ? c->memoryClient() : nullptr;
}

void *dspMemoryClientSwitches(int card)
{
    sim::DspMemoryClient *c = dspMemoryClient(card);
    return c ? c->switches() : nullptr;
}

sim::AcqBoard *acqBoard(int board)
{
    return sim::acqBoard(instance(), board);
}

int64_t skippedNs()
{
    return instance().clock().skippedNs();
}

Clock &clock()
{
    return instance().clock();
}

} // namespace kern::testhook

namespace {
void *hookInstance()
{
    return &kern::testhook::instance();
}

// Filled by position, so the entries must keep the order of the fields in OrvoKernelTestHook.
const OrvoKernelTestHook g_hook = {
    2,
    hookInstance,
    kern::testhook::dspCardSwitches,
    kern::testhook::dspMemoryClient,
    kern::testhook::dspMemoryClientSwitches,
    kern::testhook::skippedNs,
    kern::testhook::acqBoard,
};
} // namespace

extern "C" const OrvoKernelTestHook *orvoKernelTestHook()
{
    return &g_hook;
}
