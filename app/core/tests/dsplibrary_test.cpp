// The production library's failures as the acquisition layer sees them: a
// library that cannot be loaded (48) and a library without the entry (453).
#include "acquisition.h"
#include "dsplibrary.h"
#include "mainwindow_fake.h"
#include "messages_fake.h"

#include <fftw3.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace
{

TEST(DspLibraryBinding, UnloadableLibraryGives48OnEveryEntry)
{
    auto lib = makeDspLibrary(QStringLiteral("/nonexistent/libgorlan.so"));
    const DspResult r = lib->Init32_8ch();
    EXPECT_EQ(r.error.number, 48);
    EXPECT_EQ(r.error.description, "Error in loading DLL");
    qint32 count = 0, overloads = 0, n = 8192;
    EXPECT_EQ(lib->GetMAVGStatus(n, count, nullptr, nullptr, nullptr).error.number, 48);
    EXPECT_EQ(lib->GetFloatArr(1, nullptr, 0, overloads).error.number, 48);
}

TEST(DspLibraryBinding, MissingEntryGives453AndTheArmingShowsIt)
{
    // A library that loads but has none of the entries.
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&fftwf_execute), &info), 0);
    auto lib = makeDspLibrary(QString::fromLocal8Bit(info.dli_fname));
    qint32 averages = 1;
    const DspResult r = lib->StartMAV32C(averages);
    EXPECT_EQ(r.error.number, 453);
    EXPECT_EQ(r.error.description, "Specified DLL function not found");

    AppState s;
    s.TriggerChannel = 1;
    s.NeedDspInit = BoolYes;
    MainWindowFake win;
    FakeMessageService msgs;
    ScopedMessageService scoped(msgs);
    Acquisition acq(s, *lib, win);
    qint16 ok = BoolYes;
    acq.InitHardware(ok);
    EXPECT_EQ(ok, BoolNo);
    EXPECT_EQ(msgs.texts(), QStringList{"Gorlan Acquisition Error  453\nSpecified DLL function not found"});
}

} // namespace
