/*
 * Checks the settings reader on plain text through parseDspSimIni, then on real files through
 * readDspSimIni. A default PartSettings is the yardstick for whatever the input leaves unset or
 * gets wrong. The tests of refused and faulty files also compare standard error, where a problem
 * appears once per process, so the order of reads of one path matters.
 */
#include "dspsimini.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "testsupport.h"

namespace
{

using namespace simpart;

TEST(DspSimIni, ReadsEveryKey)
{
    // Mixed case, a CRLF ending, missing blanks, a trailing comment and a section line are all
    // packed in here, and none of them may cost a problem.
    const DspSimIni ini = parseDspSimIni("# the part\n"
                                         "[part]\n"
                                         "Strike_Interval = 0.75\r\n"
                                         "mode = 3000, 0.02, 0.05   ; first mode replaces the defaults\n"
                                         "mode=6000,0.03,0.01\n"
                                         "bad_share = 1\n"
                                         "noise = 0.0002\n"
                                         "seed = 18446744073709551615\n");
    // The message is evaluated only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(ini.problems.empty()) << ini.problems.front();
    const PartSettings &s = ini.settings;
    EXPECT_DOUBLE_EQ(s.strikeInterval, 0.75);
    ASSERT_EQ(s.modes.size(), 2u);
    EXPECT_DOUBLE_EQ(s.modes[0].frequency, 3000);
    EXPECT_DOUBLE_EQ(s.modes[0].decay, 0.02);
    EXPECT_DOUBLE_EQ(s.modes[0].amplitude, 0.05);
    EXPECT_DOUBLE_EQ(s.modes[1].frequency, 6000);
    EXPECT_DOUBLE_EQ(s.badShare, 1.0);
    EXPECT_DOUBLE_EQ(s.noise, 0.0002);
    // This is 2^64 - 1, which a parse through double would round to 2^64.
    EXPECT_EQ(s.seed, 18446744073709551615ull);
}

TEST(DspSimIni, BadLinesAreReportedAndKeepTheDefaults)
{
    const PartSettings defaults;
    const struct {
        const char *line;
    } cases[] = {
        {"strike_interval = 0"}, {"strike_interval = fast"},
        {"bad_share = 1.5"},     {"bad_share = -0.1"},
        {"noise = nan"},         {"seed = -1"},
        {"seed = 12x"},          {"mode = 2500, 0.05"},
        {"mode = 2500, 0, 0.1"}, {"mode = -1, 0.05, 0.1"},
        {"mode = 1,2,3,4"},      {"colour = red"},
        {"just words"},          {"bad_share = 1e999"},
    };
    for (const auto &c : cases) {
        // The leading newline puts the bad line second, which shows that blank lines are counted
        // and that counting starts at 1.
        const DspSimIni ini = parseDspSimIni(std::string("\n") + c.line + "\n");
        ASSERT_EQ(ini.problems.size(), 1u) << c.line;
        EXPECT_EQ(ini.problems[0].rfind("line 2: ", 0), 0u) << ini.problems[0];
        const PartSettings &s = ini.settings;
        EXPECT_EQ(s.strikeInterval, defaults.strikeInterval) << c.line;
        EXPECT_EQ(s.badShare, defaults.badShare) << c.line;
        EXPECT_EQ(s.noise, defaults.noise) << c.line;
        EXPECT_EQ(s.seed, defaults.seed) << c.line;
        // An accepted mode line would leave one mode in place of the four defaults, so the size is
        // enough to show a refusal.
        EXPECT_EQ(s.modes.size(), defaults.modes.size()) << c.line;
    }
}

TEST(DspSimIni, DefaultsAndFiles)
{
    const PartSettings d;
    ASSERT_EQ(d.modes.size(), 4u);
    const double freqs[] = {2500, 5500, 8500, 11500};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(d.modes[i].frequency, freqs[i]);
        EXPECT_EQ(d.modes[i].decay, 0.050);
        EXPECT_EQ(d.modes[i].amplitude, 0.045);
    }
    EXPECT_EQ(d.strikeInterval, 1.5);
    EXPECT_EQ(d.badShare, 0.25);
    EXPECT_LE(d.noise, 0.001);

    namespace fs = std::filesystem;
    const fs::path dir =
        fs::path(orvoTestHome().empty() ? fs::temp_directory_path().string() : orvoTestHome());
    const DspSimIni missing = readDspSimIni((dir / "no-such-dspsim.ini").string());
    EXPECT_FALSE(missing.found);
    EXPECT_TRUE(missing.problems.empty());
    EXPECT_EQ(missing.settings.seed, d.seed);

    const fs::path file = dir / kDspSimIniName;
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the read.
    std::ofstream(file) << "seed = 42\nbad_share = 0\n";
    const DspSimIni read = readDspSimIni(file.string());
    EXPECT_TRUE(read.found);
    EXPECT_EQ(read.settings.seed, 42u);
    EXPECT_EQ(read.settings.badShare, 0.0);
    EXPECT_EQ(read.settings.modes.size(), 4u);
}

TEST(DspSimIni, AFileThatIsNoBoundedRegularFileIsRefusedWithoutBlocking)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(orvoTestHome()) / "refused";
    fs::create_directories(dir);
    // Only the length is wrong: a valid seed line, then 2 MiB of comment. A reader that took the
    // start of it would show seed 7 instead of the default 1.
    std::ofstream(dir / "big.ini") << "seed = 7\n" << std::string(2u << 20, ';');
    // Opening a pipe for reading normally waits for a writer, and there is none here, so a
    // blocking open would hang the test.
    ASSERT_EQ(mkfifo((dir / "pipe.ini").c_str(), 0600), 0);
    // The link leads to a device that never ends, so the reader has to judge the target and cannot
    // wait for an end of file.
    fs::create_symlink("/dev/zero", dir / "zero.ini");
    const struct {
        const char *name, *why;
    } cases[] = {
        {"big.ini", "is longer than 1 MiB"},
        {"pipe.ini", "is not a regular file"},
        {"zero.ini", "is not a regular file"},
    };
    const PartSettings defaults;
    for (const auto &c : cases) {
        const std::string path = (dir / c.name).string();
        testing::internal::CaptureStderr();
        const DspSimIni ini = readDspSimIni(path);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  path + ": not read, it " + c.why + "; the defaults are kept\n");
        EXPECT_FALSE(ini.found) << c.name;
        EXPECT_EQ(ini.settings.seed, defaults.seed) << c.name;
    }
}

TEST(DspSimIni, EachProblemIsWrittenOnceNamingItsLineAndWhatWasKept)
{
    const std::string path = orvoTestHome() + "/problems-dspsim.ini";
    std::ofstream(path) << "bad_share = 0.5\n"
                           "bad_share = 2\n"
                           "colour = red\n"
                           "seed = -4\n"
                           "mode = 100, 0.1\n"
                           "noise = loud\n"
                           "strike_interval = 0\n"
                           "just words\n";
    const std::string expected = path + ": line 2: bad_share must be a number from 0 to 1; kept 0.5\n" +
                                 path + ": line 3: unknown key 'colour'; ignored\n" +
                                 path + ": line 4: seed must be an unsigned integer; kept 1\n" +
                                 path +
                                 ": line 5: mode must be frequency (Hz, > 0), decay time (s, > 0), amplitude "
                                 "(V, >= 0); this mode is left out\n" +
                                 path + ": line 6: noise must be a fraction of full scale from 0 to 1; kept 0.0005\n" +
                                 path + ": line 7: strike_interval must be a number of seconds above 0; kept 1.5\n" +
                                 path + ": line 8: not a key = value line; ignored\n";
    // This has to be the first read of these problems in the process, or they would count as
    // already written.
    testing::internal::CaptureStderr();
    const DspSimIni first = readDspSimIni(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    EXPECT_EQ(first.problems.size(), 7u);
    EXPECT_EQ(first.settings.badShare, 0.5);

    // The card reads the file at every arming: the same problems are not repeated.
    testing::internal::CaptureStderr();
    // Only the writing happens once; the returned list is full again on this second read.
    EXPECT_EQ(readDspSimIni(path).problems.size(), 7u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // A new problem is.
    std::ofstream(path, std::ios::app) << "seed = x\n";
    testing::internal::CaptureStderr();
    readDspSimIni(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), path + ": line 9: seed must be an unsigned integer; kept 1\n");
}

} // namespace
