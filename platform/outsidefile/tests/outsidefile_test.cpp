// The outside-file reader: what it takes, and what it refuses without
// blocking or growing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include "outsidefile.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace
{

std::string at(const char *name)
{
    return orvoTestHome() + "/" + name;
}

// The stream is a temporary, so the file is complete and closed on return.
void writeFile(const std::string &path, std::size_t size)
{
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

} // namespace

TEST(OutsideFile, ReadsRegularFilesUpToTheLimitAndRefusesTheRest)
{
    writeFile(at("small.ini"), 12);
    // Exactly 1048576 bytes: the buffer gets one spare byte, the next read returns 0, and the file
    // is accepted.
    writeFile(at("exact.ini"), orvo::kOutsideFileLimit);
    writeFile(at("big.ini"), 2 * orvo::kOutsideFileLimit);
    // mkfifo and the symlink calls fail on an existing name, so the test folder must not hold
    // these from an earlier run.
    ASSERT_EQ(mkfifo(at("pipe.ini").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", at("zero.ini"));
    fs::create_symlink(at("small.ini"), at("link.ini"));
    // A directory can be opened read-only, so its refusal comes from the file type check and not
    // from open.
    fs::create_directory(at("dir.ini"));

    struct Case {
        const char *name;
        orvo::OutsideRead result;
        std::size_t size;
        const char *why;
    } cases[] = {
        {"small.ini", orvo::OutsideRead::Ok, 12, ""},
        {"exact.ini", orvo::OutsideRead::Ok, orvo::kOutsideFileLimit, ""},
        {"link.ini", orvo::OutsideRead::Ok, 12, ""},
        {"missing.ini", orvo::OutsideRead::Missing, 0, ""},
        {"big.ini", orvo::OutsideRead::Refused, 0, "is longer than 1 MiB"},
        {"pipe.ini", orvo::OutsideRead::Refused, 0, "is not a regular file"},
        {"zero.ini", orvo::OutsideRead::Refused, 0, "is not a regular file"},
        {"dir.ini", orvo::OutsideRead::Refused, 0, "is not a regular file"},
    };
    for (const auto &c : cases) {
        // The stale text shows that Missing and Refused clear the output. The reason starts empty,
        // so the empty values expected above show that Ok and Missing don't set it.
        std::string text = "stale", why;
        EXPECT_EQ(orvo::readOutsideFile(at(c.name), &text, &why), c.result) << c.name;
        EXPECT_EQ(text.size(), c.size) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
}

TEST(OutsideFile, AFileWithoutAStatedSizeIsStillBounded)
{
    // Files under /proc say 0 bytes and hold more.
    std::string text, why;
    ASSERT_EQ(orvo::readOutsideFile("/proc/self/status", &text, &why), orvo::OutsideRead::Ok) << why;
    EXPECT_NE(text.find("Name:"), std::string::npos);
    // The stated size of 0 passes the early check, so this refusal has to come from counting the
    // bytes read.
    EXPECT_EQ(orvo::readOutsideFile("/proc/self/status", &text, &why, 8), orvo::OutsideRead::Refused);
    EXPECT_EQ(why, "is longer than 8 bytes");
    // Bytes had already been read into the text before the refusal, and none of them may remain.
    EXPECT_TRUE(text.empty());
}
