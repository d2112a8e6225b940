// Shared main for every GoogleTest binary of the project.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "testsupport.h"

namespace {

// Stays empty when the run only lists cases or the folder could not be made, and cleanUp then
// removes nothing.
std::string g_home;
std::string g_thist;
// True only when main made up the block name itself. A name inherited through ORVO_THIST belongs
// to the caller, so it is not unlinked.
bool g_ownThist = false;

// Registered with atexit, so it also runs when a test calls exit(). The error_code overload keeps
// a failed removal from throwing out of an exit handler.
void cleanUp()
{
    if (!g_home.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(g_home, ec);
    }
    if (g_ownThist && !g_thist.empty())
        shm_unlink(g_thist.c_str());
}

} // namespace

// Widget tests link an object that replaces this with one creating a QApplication.
__attribute__((weak)) void orvoTestAppInit(int &, char **) {}
__attribute__((weak)) void orvoTestAppDone() {}

const std::string &orvoTestHome()
{
    return g_home;
}

std::string caseName(const std::string &text)
{
    // A gap is written only when the next kept character or the end arrives, which folds a run
    // into one '_': "-3.5 V" becomes "minus3_5_V". Bytes of non-ASCII characters count as gap too.
    std::string out;
    bool gap = false;
    for (unsigned char c : text) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (alnum || c == '-') {
            if (gap)
                out += '_';
            gap = false;
            out += alnum ? std::string(1, char(c)) : std::string("minus");
        } else {
            gap = true;
        }
    }
    if (gap)
        out += '_';
    // Input without a letter, digit or '-' leaves "" or "_"; both become "empty", so two such
    // cases in one suite would share a name.
    return out == "_" || out.empty() ? std::string("empty") : out;
}

int main(int argc, char **argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    // gtest_discover_tests runs the binary to list cases: no folders then.
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0)
            listing = true;

    if (!listing) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "orvo-test-XXXXXX").string();
        if (char *dir = mkdtemp(tmpl.data())) {
            g_home = dir;
            setenv("ORVO_HOME", dir, 1);
        }
        if (const char *t = std::getenv("ORVO_THIST"); t && *t) {
            g_thist = t;
        } else {
            g_thist = "/thist-" + std::to_string(getpid());
            setenv("ORVO_THIST", g_thist.c_str(), 1);
            g_ownThist = true;
        }
        std::atexit(cleanUp);
    }

    ::testing::InitGoogleTest(&argc, argv);
    // Comes after InitGoogleTest, which takes its own flags out of argv, and after the platform is
    // set, which Qt reads when the application is constructed.
    orvoTestAppInit(argc, argv);
    int rc = RUN_ALL_TESTS();
    orvoTestAppDone();
    return rc;
}
