// The shared library exports exactly the names the callers bind, no more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include <dlfcn.h>

namespace {

const char *const kExports[] = {
    // plain forms
    "Init32", "Init32_8ch", "HaltAndRerunFrontEnd", "CallDo32", "GetDo32Status", "SetAvgMode", "SetFrange",
    "SetBSize", "SetChannel", "SetTrig", "SetDataType", "SelectBank", "setscp", "SetCurrentChannel", "SetSineWave",
    "SetRandomWave", "get_actual_fsv", "StartMAV32C", "GetMAVGStatus", "GetAuto", "GetSyx", "GetFloatArr",
    "GetFloatExcel", "Getoverloads", "Arm", "IsDoubleHammerFound", "calc_window", "loadw", "StartThist",
    "ThistStatus", "ThistData", "ThistFree", "OpenThist", "ReadThist", "CloseThist", "GetThist",
    "Get_Thist_Analset", "OpenNewFile", "OpenFileToAppend", "IsTheFileOpen", "CloseFile", "OpenDataSet",
    "CloseDataSet", "WriteRecord1To5", "WriteRecord6", "WriteRecord7", "WriteRecord8To11", "WriteRecord12",
    // standard-call twins, '@' spelt '_'
    "_CallDo32_VB_4", "_SetAvgMode_VB_4", "_SetFrange_VB_8", "_SetBSize_VB_4", "_SetChannel_VB_36",
    "_SetTrig_VB_20", "_SetDataType_VB_8", "_SelectBank_VB_8", "_setscp_VB_4", "_StartMAV32C_VB_4",
    "_GetMAVGStatus_VB_20", "_GetMAVGStub_VB_4", "_GetAuto_VB_8", "_GetSyx_VB_8", "_GetFloatArr_VB_16",
    "_loadw_VB_36", "_StartThist_VB_20", "_ThistStatus_VB_20", "_ThistData_VB_8", "_ThistFree_VB_0",
    "_OpenThist_VB_24", "_ReadThist_VB_20", "_GetThist_VB_24", "_SetThist_VB_24", "_Get_Thist_Analset_VB_8",
};

const std::string kLibrary = std::string(ORVO_BIN_DIR) + "/libgorlan.so";

// The defined dynamic function symbols of the library, as nm lists them.
std::set<std::string> definedFunctions()
{
    std::set<std::string> names;
    std::string cmd = std::string(ORVO_NM) + " -D --defined-only " + kLibrary;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return names;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        char addr[64], type[8], name[512];
        if (std::sscanf(line, "%63s %7s %511s", addr, type, name) == 3 && (type[0] == 'T' || type[0] == 'W'))
            names.insert(name);
    }
    pclose(p);
    return names;
}

} // namespace

TEST(GorlanExports, ExactlyTheTableNames)
{
    std::set<std::string> expected(std::begin(kExports), std::end(kExports));
    ASSERT_EQ(expected.size(), std::size(kExports)) << "duplicate in the table";
    EXPECT_EQ(expected.size(), 73u);

    std::set<std::string> actual = definedFunctions();
    std::set<std::string> missing, extra;
    std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                        std::inserter(missing, missing.end()));
    std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(),
                        std::inserter(extra, extra.end()));
    auto join = [](const std::set<std::string> &s) {
        std::string r;
        for (auto &n : s)
            r += n + " ";
        return r;
    };
    EXPECT_TRUE(missing.empty()) << "missing: " << join(missing);
    EXPECT_TRUE(extra.empty()) << "not in the table: " << join(extra);
}

TEST(GorlanExports, EveryNameResolvesWithDlsym)
{
    void *lib = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char *name : kExports)
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    // Internal names stay local.
    EXPECT_EQ(dlsym(lib, "_ZN6gorlan7BootDspERKNS_8DspImageE"), nullptr);
    dlclose(lib);
}
