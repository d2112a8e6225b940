#pragma once
// Time-history files written byte by byte for the readers' tests, so the
// readers are checked against the file layout rather than against the recorder.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace gorlan::test
{

struct ThistFixture {
    int channels = 2;
    int blockSize = 16;
    int records = 10;
    float scale[8] = {0.5f, 0.25f, 1, 1, 1, 1, 1, 1};
    uint32_t analysis[3] = {0, 0x45FA0000u /* 8000.0f */, 0x42FA0000u /* 125.0f */};
    bool equalIdBytes = false; // byte 1 equal to byte 0: read as eight channels

    // Sample i of channel c (0-based) in record r.
    static int16_t sample(int r, int c, int i, int n)
    {
        const double x = 2.0 * M_PI * double(i) / double(n);
        return int16_t(
            std::lround(1000.0 * std::sin((c + 1) * x + 0.3 * r) + 200.0 * std::cos(3 * x) + 17 * r));
    }
    int fileChannels() const { return equalIdBytes ? 8 : channels; }

    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> b(68);
        std::memcpy(b.data(), "0000000000000001", 16);
        b[0] = uint8_t(channels);
        if (equalIdBytes)
            b[1] = b[0];
        std::memcpy(&b[16], &records, 4);
        std::memcpy(&b[20], &blockSize, 4);
        std::memcpy(&b[24], analysis, 12);
        std::memcpy(&b[36], scale, 32);
        for (int r = 0; r < records; ++r)
            for (int c = 0; c < fileChannels(); ++c)
                for (int i = 0; i < blockSize; ++i) {
                    int16_t s = sample(r, c, i, blockSize);
                    b.push_back(uint8_t(uint16_t(s) & 0xFF));
                    b.push_back(uint8_t(uint16_t(s) >> 8));
                }
        return b;
    }
    void write(const std::string &path) const
    {
        std::vector<uint8_t> b = bytes();
        std::FILE *f = std::fopen(path.c_str(), "wb");
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
    }
};

} // namespace gorlan::test
