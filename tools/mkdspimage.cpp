// Writes our DSP program image to the path given on the command line.
#include <cstdio>

#include "dspimage.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkdspimage <output file>\n");
        return 2;
    }
    std::vector<uint8_t> bytes = coffw::build(dspimage::image());
    std::FILE *f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        std::fprintf(stderr, "mkdspimage: short write to %s\n", argv[1]);
        return 1;
    }
    return 0;
}
