// The image loader over arbitrary bytes: any status, never a read outside the
// input or the image buffer, never more than ten sections or 60,000 bytes.
#include <cstdint>
#include <cstdlib>

#include "coffloader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    gorlan::DspImage image;
    int32_t s = gorlan::LoadCoffBytes(data, size, image);
    if (s != 0 && s != 2 && s != 3 && s != 9)
        std::abort();
    if (s == 0) {
        size_t total = 0;
        for (const auto &sec : image.sections)
            total += sec.size;
        if (image.sections.size() > gorlan::kMaxLoadableSections || total + 4 > gorlan::kImageBufferBytes)
            std::abort();
    } else if (!image.sections.empty()) {
        std::abort();
    }
    return 0;
}
