// The shared library exports exactly the names the callers bind, no more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Order does not matter, as the tests copy the names into a set or look them up one by one. A new
// export needs its line here and a new total in ExactlyTheTableNames.
const char *const kExports[] = {
    // plain forms
    "Init32",
    "Init32_8ch",
    "HaltAndRerunFrontEnd",
    "CallDo32",
    "GetDo32Status",
    "SetAvgMode",
    "SetFrange",
    "SetBSize",
    "SetChannel",
    "SetTrig",
    "SetDataType",
    "SelectBank",
    "setscp",
    "SetCurrentChannel",
    "SetSineWave",
    "SetRandomWave",
    "get_actual_fsv",
    "StartMAV32C",
    "GetMAVGStatus",
    "GetAuto",
    "GetSyx",
    "GetFloatArr",
    "GetFloatExcel",
    "Getoverloads",
    "Arm",
    "IsDoubleHammerFound",
    "calc_window",
    "loadw",
    "StartThist",
    "ThistStatus",
    "ThistData",
    "ThistFree",
    "OpenThist",
    "ReadThist",
    "CloseThist",
    "GetThist",
    "Get_Thist_Analset",
    "OpenNewFile",
    "OpenFileToAppend",
    "IsTheFileOpen",
    "CloseFile",
    "OpenDataSet",
    "CloseDataSet",
    "WriteRecord1To5",
    "WriteRecord6",
    "WriteRecord7",
    "WriteRecord8To11",
    "WriteRecord12",
    // standard-call twins, '@' spelt '_'
    "_CallDo32_VB_4",
    "_SetAvgMode_VB_4",
    "_SetFrange_VB_8",
    "_SetBSize_VB_4",
    "_SetChannel_VB_36",
    "_SetTrig_VB_20",
    "_SetDataType_VB_8",
    "_SelectBank_VB_8",
    "_setscp_VB_4",
    "_StartMAV32C_VB_4",
    "_GetMAVGStatus_VB_20",
    "_GetMAVGStub_VB_4",
    "_GetAuto_VB_8",
    "_GetSyx_VB_8",
    "_GetFloatArr_VB_16",
    "_loadw_VB_36",
    "_StartThist_VB_20",
    "_ThistStatus_VB_20",
    "_ThistData_VB_8",
    "_ThistFree_VB_0",
    "_OpenThist_VB_24",
    "_ReadThist_VB_20",
    "_GetThist_VB_24",
    "_SetThist_VB_24",
    "_Get_Thist_Analset_VB_8",
};

const std::string kLibrary = std::string(ORVO_BIN_DIR) + "/libgorlan.so";

// The defined dynamic function symbols of the library, as nm lists them.
std::set<std::string> definedFunctions()
{
    std::set<std::string> names;
    std::string cmd = std::string(ORVO_NM) + " -D --defined-only " + kLibrary;
    FILE *p = popen(cmd.c_str(), "r");
    // The empty set then makes the caller report the whole table as missing, so a failure to run
    // nm cannot pass.
    if (!p)
        return names;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        char addr[64], type[8], name[512];
        // Keeps lines of the form address, type, name whose type is T (global code) or W (weak);
        // data symbols are passed over. Each width is one less than its array, which leaves room
        // for the closing zero.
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
    // A name entered twice makes the set smaller than the array; without this check the comparison
    // below would hide it.
    ASSERT_EQ(expected.size(), std::size(kExports)) << "duplicate in the table";
    EXPECT_EQ(expected.size(), 73u);

    std::set<std::string> actual = definedFunctions();
    std::set<std::string> missing, extra;
    // Needs both ranges sorted, which a std::set is. The two calls take the difference in each
    // direction: names promised but absent, then names exported but not promised.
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
    // RTLD_NOW resolves the library's own references at load, so an unresolved function fails here
    // and not at its first call.
    void *lib = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char *name : kExports)
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    // Internal names stay local.
    EXPECT_EQ(dlsym(lib, "_ZN6gorlan7BootDspERKNS_8DspImageE"), nullptr);
    dlclose(lib);
}

namespace
{

// 2396160 bytes, 585 pages of 4096; the last test requires the library to create the block with
// exactly this size.
constexpr size_t kBlockBytes = 0x249000;

// The shared block as another process sees it: word 0 the replay switch, the
// file name at byte 20.
struct Segment {
    int fd = -1;
    unsigned char *p = nullptr;
    // Opens the block or creates it. ftruncate leaves the content of a block that already has this
    // size and fills a new one with zeros. No lock is taken here, so a Segment alone does not
    // count as a holder for the library.
    explicit Segment(const char *name)
    {
        fd = shm_open(name, O_RDWR | O_CREAT, 0600);
        if (fd >= 0 && ftruncate(fd, kBlockBytes) == 0)
            p = static_cast<unsigned char *>(
                mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    }
    ~Segment()
    {
        // p stays null when the opening or sizing failed and is MAP_FAILED when mmap did, so both
        // are tested, as the tests do before using p. The name is not unlinked: the content
        // outlives the object and can meet the next test.
        if (p && p != MAP_FAILED)
            munmap(p, kBlockBytes);
        if (fd >= 0)
            close(fd);
    }
    int32_t &replayState() { return *reinterpret_cast<int32_t *>(p); }
    char *name() { return reinterpret_cast<char *>(p + 20); }
};

} // namespace

TEST(GorlanSharedBlock, LoadingClearsALeftOverBlockAndItsSwitchServesReplay)
{
    // The block's name comes from the environment, which must be set before the test runs.
    const char *name = std::getenv("ORVO_THIST");
    ASSERT_NE(name, nullptr);
    Segment seg(name);
    ASSERT_TRUE(seg.p && seg.p != MAP_FAILED);
    // Written before dlopen, because attaching happens in the library's load-time constructor.
    seg.replayState() = 3; // left by a process that has gone
    std::strcpy(seg.name(), "old.thi");

    void *lib = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_EQ(seg.replayState(), 0) << "the first to attach clears the switch";
    EXPECT_EQ(seg.name()[0], 0);

    // Another process switches to replay: the mailbox exports answer 1 without the card.
    seg.replayState() = 2;
    // dlsym gives an untyped address; the signature is set by this cast and has to be kept equal
    // to the export's by hand.
    auto *call = reinterpret_cast<int32_t (*)(int32_t)>(dlsym(lib, "CallDo32"));
    auto *status = reinterpret_cast<int32_t (*)()>(dlsym(lib, "GetDo32Status"));
    ASSERT_TRUE(call && status);
    EXPECT_EQ(call(11), 1);
    EXPECT_EQ(status(), 1);
    // The block stays after the library goes, so replay is switched off for whoever maps it next.
    seg.replayState() = 0;
    dlclose(lib);
}

TEST(GorlanSharedBlock, LoadingKeepsTheBlockWhileAnotherProcessHoldsIt)
{
    const char *name = std::getenv("ORVO_THIST");
    ASSERT_NE(name, nullptr);
    Segment seg(name);
    ASSERT_TRUE(seg.p && seg.p != MAP_FAILED);
    // flock belongs to the open file description, so this lock counts as another holder's even
    // though the library is loaded into the same process.
    ASSERT_EQ(flock(seg.fd, LOCK_SH), 0); // a viewer has the library loaded
    seg.replayState() = 4;
    void *lib = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_EQ(seg.replayState(), 4);
    seg.replayState() = 0;
    dlclose(lib);
}

TEST(GorlanSharedBlock, LoadingCreatesTheBlockForItsOwnerOnly)
{
    const char *name = std::getenv("ORVO_THIST");
    ASSERT_NE(name, nullptr);
    // Removes any block left by an earlier run so that the library has to create one; the result
    // is ignored, as there may be none.
    shm_unlink(name);
    void *lib = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    // Without O_CREAT the open succeeds only if loading made the block.
    int fd = shm_open(name, O_RDWR, 0);
    ASSERT_GE(fd, 0) << "created when the library loads";
    struct stat st {
    };
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(size_t(st.st_size), kBlockBytes);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // This descriptor comes from its own open, so it conflicts with the library's shared lock
    // within one process. LOCK_NB makes the refusal immediate where a plain request would wait for
    // ever.
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0) << "the library holds it shared";
    close(fd);
    dlclose(lib);
}
