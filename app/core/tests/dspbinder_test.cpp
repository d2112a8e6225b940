// Binding the DSP analyzer library by file and entry name, as the station does.
#include <gtest/gtest.h>

#include <cstdint>

#include "dspbinder.h"

namespace
{

using orvo::DspBinder;
using orvo::DspBindError;

TEST(DspBinder, StandardCallNamesSpellTheAtAsUnderscore)
{
    EXPECT_EQ(DspBinder::symbolName("_SetChannel_VB@36"), "_SetChannel_VB_36");
    EXPECT_EQ(DspBinder::symbolName("_ThistFree_VB@0"), "_ThistFree_VB_0");
    EXPECT_EQ(DspBinder::symbolName("Init32_8ch"), "Init32_8ch");
}

TEST(DspBinder, BindsPlainAndStandardCallEntriesAndCachesThem)
{
    DspBinder b;
    EXPECT_EQ(b.libraryPath(), DspBinder::codeFolder() + "libgorlan.so");
    EXPECT_FALSE(b.loaded()); // nothing is loaded before the first call
    DspBindError err;
    void *init = b.entry("Init32_8ch", &err);
    ASSERT_NE(init, nullptr) << err.description.toStdString();
    EXPECT_FALSE(err.failed());
    EXPECT_TRUE(b.loaded());
    EXPECT_EQ(b.entry("Init32_8ch"), init);
    for (const char *name : {"Init32", "_SetChannel_VB@36", "_GetMAVGStatus_VB@20", "_GetFloatArr_VB@16",
                             "_SetThist_VB@24", "_ThistFree_VB@0"})
        EXPECT_NE(b.entry(name, &err), nullptr) << name;
}

TEST(DspBinder, MissingEntryIs453AndMissingLibraryIs48)
{
    DspBinder b;
    DspBindError err;
    EXPECT_EQ(b.entry("_SetChannel_VB@32", &err), nullptr); // wrong byte count: no such entry
    EXPECT_EQ(err.number, 453);
    EXPECT_EQ(err.description, "Specified DLL function not found");
    EXPECT_EQ(err.source, "_SetChannel_VB@32");

    DspBinder none(DspBinder::codeFolder() + "no-such-libgorlan.so");
    EXPECT_EQ(none.entry("Init32_8ch", &err), nullptr);
    EXPECT_EQ(err.number, 48);
    EXPECT_EQ(err.description, "Error in loading DLL");
    EXPECT_FALSE(none.loaded());
}

} // namespace

#ifdef ORVO_HAVE_SIM_CHAIN
// The station's card start, bound by name through the whole simulated chain:
// Init32_8ch first, Init32 only when that reports -5.
TEST(DspBinderChain, CardStartByNameGivesZero)
{
    DspBinder b;
    DspBindError err;
    using StartFn = int32_t();
    auto *init8 = b.function<StartFn>("Init32_8ch", &err);
    ASSERT_NE(init8, nullptr) << err.description.toStdString();
    int32_t r = init8();
    if (r == -5) {
        auto *init = b.function<StartFn>("Init32", &err);
        ASSERT_NE(init, nullptr);
        r = init();
    }
    EXPECT_EQ(r, 0);

    // The first set-up call after the start reaches the running program.
    using CallFn = int32_t(int32_t);
    auto *call = b.function<CallFn>("_CallDo32_VB@4", &err);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call(27), 1);
}
#endif
