// Two processes on one shared block: what one sets with _SetThist_VB@24 the
// other reads with GetThist, both ways.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using ThistFn = int (*)(int *, int *, int *, int *, int *, char *);

const std::string kLibrary = std::string(ORVO_BIN_DIR) + "/libgorlan.so";
const std::string kPeer = std::string(ORVO_BIN_DIR) + "/thist_peer";

// Runs the peer; `prefix` goes before the command (an environment, say) and
// `suffix` after it (a redirection).
std::string run(const std::string &args, const std::string &prefix = "", const std::string &suffix = "")
{
    std::string out;
    if (std::FILE *p = popen((prefix + "'" + kPeer + "' '" + kLibrary + "' " + args + suffix).c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        if (pclose(p) != 0)
            out += "(failed)";
    }
    return out;
}

TEST(ThistPeers, WhatOneProcessSetsTheOtherReads)
{
    ASSERT_NE(std::getenv("ORVO_THIST"), nullptr) << "both processes use the test's own block";
    void *lib = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto get = reinterpret_cast<ThistFn>(dlsym(lib, "GetThist"));
    auto set = reinterpret_cast<ThistFn>(dlsym(lib, "_SetThist_VB_24"));
    ASSERT_TRUE(get && set);

    // The viewer process steers this one.
    ASSERT_EQ(run("set 2 10 3 1 7 /data/rec-0815.thi"), "");
    int v[5] = {};
    char name[140];
    std::fill(std::begin(name), std::end(name), 'x');
    ASSERT_EQ(get(&v[0], &v[1], &v[2], &v[3], &v[4], name), 0);
    EXPECT_EQ(v[0], 2);
    EXPECT_EQ(v[1], 10);
    EXPECT_EQ(v[2], 3);
    EXPECT_EQ(v[3], 1);
    EXPECT_EQ(v[4], 7);
    EXPECT_EQ(std::string(name, 19), "/data/rec-0815.thix");

    // And the other way round.
    int s = 5, c = 12, cur = 11, st = 2, ex = 0;
    char other[] = "/data/next.thi";
    ASSERT_EQ(set(&s, &c, &cur, &st, &ex, other), 0);
    EXPECT_EQ(run("get"), "5 12 11 2 0 /data/next.thi\n");

    s = 0; // leave the block live for whoever comes next
    set(&s, &c, &cur, &st, &ex, other);
}

// A block of its own, which no process of this test holds.
struct OwnBlock {
    std::string name = "/thist-peers-" + std::to_string(getpid());
    OwnBlock() { shm_unlink(name.c_str()); }
    ~OwnBlock() { shm_unlink(name.c_str()); }
    std::string env() const { return "ORVO_THIST=" + name + " "; }
};

TEST(ThistPeers, AProcessThatComesAfterAnotherFindsTheBlockEmpty)
{
    OwnBlock b;
    ASSERT_EQ(run("dirty", b.env()), "");
    ASSERT_EQ(run("get", b.env()), "0 0 0 0 0 \n");
    EXPECT_EQ(run("dirty", b.env()) + run("words", b.env()), "0\n")
        << "the second process saw what the first left (a stale negative pre-trigger among it)";
}

TEST(ThistPeers, ABlockThatIsNotPrivatelyOursIsLeftAloneForAPrivateOne)
{
    const struct {
        const char *what;
        mode_t mode;
        uid_t owner;
        off_t size;
        const char *why;
    } cases[] = {
        {"mode 0644", 0644, geteuid(), 0x249000, "has mode 0644, not 0600"},
        {"another user's", 0600, geteuid() == 0 ? 65534 : geteuid(), 0x249000, "belongs to another user"},
        {"too small", 0600, geteuid(), 4096, "is 4096 bytes, not 2396160"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.owner == geteuid() && std::string(c.what) == "another user's")
            continue; // only root can give a block away
        OwnBlock b;
        const int fd = shm_open(b.name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, c.size), 0);
        ASSERT_EQ(fchmod(fd, c.mode), 0);
        ASSERT_EQ(fchown(fd, c.owner, getegid()), 0);
        void *p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ASSERT_NE(p, MAP_FAILED);
        static_cast<int *>(p)[0] = 3; // a replay switch a stranger set
        static_cast<int *>(p)[3] = 10;

        EXPECT_EQ(run("get", b.env(), " 2>&1"),
                  "thist: shared block " + b.name + " " + c.why + "; working on a private block\n0 0 0 0 0 \n");
        struct stat st {};
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_EQ(st.st_size, c.size) << "grown";
        EXPECT_EQ(static_cast<int *>(p)[0], 3) << "cleared";
        munmap(p, 4096);
        close(fd);
    }
}

} // namespace
