// Two processes on one shared block: what one sets with _SetThist_VB@24 the
// other reads with GetThist, both ways.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <dlfcn.h>

namespace
{

using ThistFn = int (*)(int *, int *, int *, int *, int *, char *);

const std::string kLibrary = std::string(ORVO_BIN_DIR) + "/libgorlan.so";
const std::string kPeer = std::string(ORVO_BIN_DIR) + "/thist_peer";

std::string run(const std::string &args)
{
    std::string out;
    if (std::FILE *p = popen(("'" + kPeer + "' '" + kLibrary + "' " + args).c_str(), "r")) {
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

} // namespace
