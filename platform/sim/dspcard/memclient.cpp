// Registry of DSP-memory client factories, and finding the cards of an instance.
#include <dlfcn.h>

#include <map>
#include <mutex>

#include "kernel/instance.h"
#include "kernel/simbus.h"
#include "sim/dspcard/dspcard.h"
#include "sim/dspcard/dspmem_client.h"

namespace sim {

namespace {
// The function-local static is built on the first call, so a factory can register from a static
// initialiser in another source file or a shared library, whatever the initialisation order.
std::mutex &registryMutex()
{
    static std::mutex m;
    return m;
}
// The map has no lock of its own: hold registryMutex() for as long as the returned reference is in
// use.
std::map<std::string, DspMemoryClientFactory> &registry()
{
    static std::map<std::string, DspMemoryClientFactory> r;
    return r;
}
} // namespace

void registerDspMemoryClient(const std::string &name, DspMemoryClientFactory factory)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    registry()[name] = std::move(factory);
}

bool dspMemoryClientRegistered(const std::string &name)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    return registry().count(name) != 0;
}

// Returns a copy, so the caller can run the factory without the registry lock and a later
// replacement does not affect it. An unknown name gives an empty function, which must be tested
// before it is called.
DspMemoryClientFactory findDspMemoryClient(const std::string &name)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    auto it = registry().find(name);
    return it == registry().end() ? DspMemoryClientFactory() : it->second;
}

DspCard *dspCard(kern::Instance &instance, int index)
{
    if (index < 0)
        return nullptr;
    int n = 0;
    for (size_t i = 0; i < instance.hardwareCount(); ++i) {
        // Other hardware fails the cast and does not use up an index: with a non-card first and
        // two cards after it, index 1 is the third device.
        if (auto *c = dynamic_cast<DspCard *>(instance.hardware(i))) {
            if (n == index)
                return c;
            ++n;
        }
    }
    return nullptr;
}

int dspCardCount(kern::Instance &instance)
{
    int n = 0;
    for (size_t i = 0; i < instance.hardwareCount(); ++i)
        if (dynamic_cast<DspCard *>(instance.hardware(i)))
            ++n;
    return n;
}

} // namespace sim
