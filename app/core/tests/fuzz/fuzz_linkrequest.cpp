// The link's request reader fed arbitrary bytes: it takes whole requests, refuses long
// ones, and never holds more than it was given.
#include "diolink.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray buffer(reinterpret_cast<const char *>(data), qsizetype(size));
    for (;;) {
        const qsizetype before = buffer.size();
        quint32 msg = 0;
        QByteArray text;
        const LinkRequest r = takeLinkRequest(buffer, msg, text);
        if (r != LinkRequest::Complete)
            break;
        if (text.size() > 4096 || buffer.size() != before - 12 - text.size())
            std::abort();
    }
    return 0;
}
