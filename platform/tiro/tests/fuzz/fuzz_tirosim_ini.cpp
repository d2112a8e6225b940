// Feeds arbitrary bytes to the reader of tirosim.ini: it must never crash,
// and every unit it takes must meet the file's own limits.
#include <cstdint>
#include <cstdlib>

#include <QSet>

#include "tiroinventory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    const tiro::UnitsRead r = tiro::parseUnits(text);
    if (r.units.size() > size_t(tiro::kMaxUnits))
        std::abort();
    QSet<QString> names;
    for (const tiro::Unit &u : r.units) {
        if (!tiro::unitNameProblem(u.name).isEmpty() || names.contains(u.name) ||
            u.icpFaults.size() > size_t(tiro::firstGroupChannels(u.typeCode)))
            std::abort();
        names.insert(u.name);
    }
    // What the writer makes of it reads back the same.
    if (tiro::parseUnits(tiro::formatUnits(r.units)).units != r.units)
        std::abort();
    return 0;
}
