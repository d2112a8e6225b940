// One live hit through libgorlan.so bound by name, exactly as the main program
// binds it: the ten entries it uses, each looked up with the one rule that
// turns the classic '@' into '_'.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "testsupport.h"

namespace
{

const std::string kLibrary = std::string(ORVO_BIN_DIR) + "/libgorlan.so";

// Edits its own copy of the name: "_SetTrig_VB@20" becomes "_SetTrig_VB_20", while a name without
// '@', such as "Init32", comes back unchanged, so plain and decorated entries share one lookup.
std::string symbolOf(std::string name)
{
    for (char &c : name)
        if (c == '@')
            c = '_';
    return name;
}

class Bound
{
  public:
    Bound() : m_lib(dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~Bound()
    {
        if (m_lib)
            dlclose(m_lib);
    }
    bool loaded() const { return m_lib != nullptr; }
    // The string from symbolOf lives until the end of the full expression, so its c_str() is still
    // valid inside dlsym. dlsym knows nothing of F: a signature that differs from the export's
    // goes unnoticed here. An unknown name gives null.
    template <class F> F *entry(const char *name) { return reinterpret_cast<F *>(dlsym(m_lib, symbolOf(name).c_str())); }

  private:
    void *m_lib;
};

TEST(GorlanBoundLive, TheTenEntriesOfTheMainProgramServeALiveHit)
{
    // The temporary stream closes at the end of the statement, so the settings are on disk before
    // the library is loaded.
    std::ofstream(orvoTestHome() + "/dspsim.ini") << "bad_share = 0\nstrike_interval = 0.3\n";
    Bound lib;
    ASSERT_TRUE(lib.loaded()) << dlerror();
    auto *init8 = lib.entry<int32_t()>("Init32_8ch");
    auto *init = lib.entry<int32_t()>("Init32");
    auto *avgMode = lib.entry<int32_t(int32_t)>("_SetAvgMode_VB@4");
    auto *frange = lib.entry<int32_t(double *, double *)>("_SetFrange_VB@8");
    auto *bsize = lib.entry<int32_t(int32_t *)>("_SetBSize_VB@4");
    // The 36 is the argument bytes of a 32-bit standard call, where a short or a pointer takes 4:
    // 4 + 4 + 8 + 4 + 8 + 4 + 4.
    auto *channel = lib.entry<int32_t(int16_t, double *, double, int16_t, double, int16_t, int32_t)>("_SetChannel_VB@36");
    auto *trig = lib.entry<int32_t(int16_t, double, int16_t, int32_t)>("_SetTrig_VB@20");
    auto *start = lib.entry<int32_t(int32_t *)>("_StartMAV32C_VB@4");
    auto *status = lib.entry<int32_t(int32_t *, int32_t *, float *, float *, float *)>("_GetMAVGStatus_VB@20");
    auto *floats = lib.entry<int32_t(int32_t, float *, int32_t, int32_t *)>("_GetFloatArr_VB@16");
    ASSERT_TRUE(init8 && init && avgMode && frange && bsize && channel && trig && start && status && floats);

    ASSERT_EQ(init8(), 0);
    avgMode(1);
    double range = 20000.0, ratio = 2.56;
    frange(&range, &ratio);
    int32_t n = 8192;
    bsize(&n);
    ASSERT_EQ(n, 8192);
    for (int16_t ch : {int16_t(1), int16_t(2)}) {
        double fs = 0.2;
        channel(ch, &fs, 1.0, 1, 10.0, -10, n);
    }
    trig(1, 10.0, -10, n);

    int32_t one = 1;
    start(&one);
    std::vector<float> a(65536), b(65536), c(65536);
    int32_t r, count = 0, polls = 0;
    // 0 or a negative code ends the loop, and so does the 200th positive one; r is then still
    // positive and fails the check below.
    do
        r = status(&n, &count, a.data(), b.data(), c.data());
    while (r > 0 && ++polls < 200);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(count, 1);

    std::vector<float> trigger(65536), response(65536);
    int32_t ov = -1;
    EXPECT_EQ(floats(1, trigger.data(), n, &ov), 0);
    EXPECT_EQ(ov, 0);
    EXPECT_EQ(floats(2, response.data(), n, &ov), 0);
    // A delay of -10 puts the trigger 10 % into the record, 8192 * 10 / 100 = 819. The level is 10
    // % of the 0.2163 full scale, less 0.1 % for rounding.
    EXPECT_GE(trigger[819], 0.1f * 0.2163f * 0.999f) << "the trigger at sample 819 of the record";
    float peak = 0;
    for (int i = 0; i < n; ++i)
        peak = std::max(peak, std::abs(response[size_t(i)]));
    EXPECT_GT(peak, 0.05f) << "the modes ring on the response channel";
    EXPECT_LT(peak, 0.18f) << "below the overload level";
}

} // namespace
