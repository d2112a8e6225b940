#pragma once
// The fuzz targets' reader of their input: bytes and little-endian words,
// zeros once the input is used up.
#include <cstddef>
#include <cstdint>

struct FuzzReader {
    const uint8_t *p;
    size_t n;
    uint8_t byte()
    {
        if (!n)
            return 0;
        --n;
        return *p++;
    }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(byte()) << (8 * i);
        return v;
    }
};
