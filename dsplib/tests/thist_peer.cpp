// A second process on the shared block: loads libgorlan.so by name and either
// sets the replay words (set STATE COUNT CURRENT STEP EXTRA NAME) or prints
// them (get), one line: STATE COUNT CURRENT STEP EXTRA NAME.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>

using ThistFn = int (*)(int *, int *, int *, int *, int *, char *);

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
    return 2;
}
