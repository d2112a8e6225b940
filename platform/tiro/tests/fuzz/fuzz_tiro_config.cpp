// Feeds arbitrary bytes to the reader of the saved device configuration: it
// must never crash, keep to its limits, and what it accepts must survive a
// write and a second read unchanged.
#include <cstdint>
#include <cstdlib>

#include "tiroconfigfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto devices = tiro::parseConfiguration(text);
    if (!devices)
        return 0;
    if (devices->size() > size_t(tiro::kMaxSavedDevices))
        std::abort();
    for (const auto &d : *devices) {
        if (d.modules.size() > size_t(tiro::kMaxSavedModules))
            std::abort();
        for (const auto &m : d.modules)
            if (m.name.size() > tiro::kMaxNameLength || m.identity.size() > tiro::kMaxNameLength)
                std::abort();
    }
    const auto again = tiro::parseConfiguration(tiro::formatConfiguration(*devices));
    if (!again || *again != *devices)
        std::abort();
    return 0;
}
