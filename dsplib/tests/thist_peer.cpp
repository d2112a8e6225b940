// A second process on the shared block: loads libgorlan.so by name and either
// sets the replay words (set STATE COUNT CURRENT STEP EXTRA NAME) or prints
// them (get), one line: STATE COUNT CURRENT STEP EXTRA NAME. `dirty` leaves
// words all over the block (replay words, a negative pre-trigger); `words`
// prints how many bytes of the named segment are not zero.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

using ThistFn = int (*)(int *, int *, int *, int *, int *, char *);
using TrigFn = int (*)(short, double, short, int);

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return 3;
    if (std::strcmp(argv[2], "set") == 0 && argc == 9) {
        auto set = reinterpret_cast<ThistFn>(dlsym(lib, "_SetThist_VB_24"));
        int v[5];
        for (int i = 0; i < 5; ++i)
            v[i] = std::atoi(argv[3 + i]);
        return set && set(&v[0], &v[1], &v[2], &v[3], &v[4], argv[8]) == 0 ? 0 : 4;
    }
    if (std::strcmp(argv[2], "get") == 0) {
        auto get = reinterpret_cast<ThistFn>(dlsym(lib, "GetThist"));
        int v[5] = {};
        char name[133] = {};
        if (!get || get(&v[0], &v[1], &v[2], &v[3], &v[4], name) != 0)
            return 4;
        std::printf("%d %d %d %d %d %s\n", v[0], v[1], v[2], v[3], v[4], name);
        return 0;
    }
    if (std::strcmp(argv[2], "dirty") == 0) {
        auto set = reinterpret_cast<ThistFn>(dlsym(lib, "_SetThist_VB_24"));
        auto trig = reinterpret_cast<TrigFn>(dlsym(lib, "_SetTrig_VB_20"));
        int v[5] = {1, 10, 3, 1, 7}; // replay mode: the trigger goes to the block only
        char name[] = "rec.thi";
        if (!set || !trig || set(&v[0], &v[1], &v[2], &v[3], &v[4], name) != 0)
            return 4;
        return trig(1, 10.0, -5, 8192) == 0 ? 0 : 4;
    }
    if (std::strcmp(argv[2], "words") == 0) {
        const char *segment = std::getenv("ORVO_THIST");
        const int fd = segment ? shm_open(segment, O_RDONLY, 0) : -1;
        if (fd < 0)
            return 5;
        const size_t bytes = 0x249000;
        void *p = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED)
            return 5;
        size_t nonzero = 0;
        for (size_t i = 0; i < bytes; ++i)
            nonzero += static_cast<const unsigned char *>(p)[i] != 0;
        std::printf("%zu\n", nonzero);
        return 0;
    }
    return 2;
}
