// The input file's field read by the leading-number reader: only 0..15 or nothing.
#include "automation.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int v = diFieldPattern(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (v < -1 || v > 15)
        std::abort();
    return 0;
}
