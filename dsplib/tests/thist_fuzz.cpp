// The time-history readers and the replay engine over arbitrary file bytes:
// only the documented statuses, never a read or write outside the buffers,
// whatever the header says.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "gorlan.h"
#include "replay.h"
#include "thistfile.h"
#include "thistshm.h"

namespace
{

// A block of this process only: a name that cannot be mapped falls back to a
// private one, so fuzzing never touches a shared block.
struct PrivateBlock {
    PrivateBlock() { setenv("ORVO_THIST", "/no/such/folder/thist", 1); }
} g_private;

char g_path[] = "/tmp/thist-fuzz-XXXXXX";

std::string tempFile()
{
    static bool made = [] {
        int fd = mkstemp(g_path);
        if (fd >= 0)
            close(fd);
        std::atexit([] { unlink(g_path); });
        return true;
    }();
    (void)made;
    return g_path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace gorlan;
    const std::string path = tempFile();
    if (std::FILE *f = std::fopen(path.c_str(), "wb")) {
        if (size > 0)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    static std::vector<float> out(9 * 32768);
    int32_t records = 0, n = 0, channels = 0, analysis[3] = {};
    char id[16];
    std::vector<char> name(path.begin(), path.end());
    name.push_back(0);
    const int32_t s = OpenThist(&records, name.data(), &n, analysis, &channels, id);
    if (s != 0 && s != -2 && s != -4)
        std::abort();
    if (s == 0) {
        if (!validBlockSize(n) || records < 0)
            std::abort();
        const int32_t c = thist().ChannelCount;
        for (int32_t rec : {0, records - 1, records, -1}) {
            for (int32_t ch : {0, 1, c, -c, c + 1}) {
                int32_t r = rec, k = ch;
                ReadThist(&r, nullptr, nullptr, out.data(), &k);
            }
        }
    }
    // A replay of the same file with settings taken from its last bytes.
    ThistSharedBlock &b = thist();
    std::snprintf(b.FileName, sizeof b.FileName, "%s", path.c_str());
    b.ReplayState = 2;
    b.Count = records;
    b.Step = 1;
    b.Current = size > 0 ? int32_t(int8_t(data[size - 1])) : 0;
    b.PairTable[0] = size > 1 ? int32_t(data[size - 2] % 11) - 1 : 1;
    b.PairTable[1] = size > 2 ? int32_t(data[size - 3] % 11) - 1 : 2;
    b.Correction = 1.0f;
    int32_t bs = size > 3 ? int32_t(1) << (data[size - 4] % 17) : 16;
    int32_t avg = 0;
    replayPoll(&bs, &avg, out.data(), out.data() + 32768, out.data() + 2 * 32768);
    replayAuto(b.PairTable[0], out.data());
    replaySyx(size > 4 ? int32_t(data[size - 5] % 10) - 1 : 0, out.data());
    replayFloatArr(1, out.data(), 32768);
    CloseThist();
    return 0;
}
