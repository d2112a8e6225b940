#include "dspsimini.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testsupport.h"

namespace
{

using namespace simpart;

TEST(DspSimIni, ReadsEveryKey)
{
    const DspSimIni ini = parseDspSimIni("# the part\n"
                                         "[part]\n"
                                         "Strike_Interval = 0.75\r\n"
                                         "mode = 3000, 0.02, 0.05   ; first mode replaces the defaults\n"
                                         "mode=6000,0.03,0.01\n"
                                         "bad_share = 1\n"
                                         "noise = 0.0002\n"
                                         "seed = 18446744073709551615\n");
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
        const DspSimIni ini = parseDspSimIni(std::string("\n") + c.line + "\n");
        ASSERT_EQ(ini.problems.size(), 1u) << c.line;
        EXPECT_EQ(ini.problems[0].rfind("line 2: ", 0), 0u) << ini.problems[0];
        const PartSettings &s = ini.settings;
        EXPECT_EQ(s.strikeInterval, defaults.strikeInterval) << c.line;
        EXPECT_EQ(s.badShare, defaults.badShare) << c.line;
        EXPECT_EQ(s.noise, defaults.noise) << c.line;
        EXPECT_EQ(s.seed, defaults.seed) << c.line;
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
    std::ofstream(file) << "seed = 42\nbad_share = 0\n";
    const DspSimIni read = readDspSimIni(file.string());
    EXPECT_TRUE(read.found);
    EXPECT_EQ(read.settings.seed, 42u);
    EXPECT_EQ(read.settings.badShare, 0.0);
    EXPECT_EQ(read.settings.modes.size(), 4u);
}

} // namespace
