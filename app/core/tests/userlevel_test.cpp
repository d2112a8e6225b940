/*
 * Checks which main-window entries SetUserLevel enables or shows at each access level, and that
 * twips and pixels convert at 15 to 1. The level tests run SetUserLevel on a fresh MainWindowFake,
 * which keeps the resulting state per entry and a log of the calls made. The sets below split
 * entries by what unlocks them: level 3 for the manager entries, 2 or 3 for the technician ones.
 * Levels outside 1 to 3 are expected to act like level 1.
 */
#include "mainwindow_fake.h"
#include "userlevel.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using E = MainEntry;

// Ten entries enabled at level 3 alone. With the 14 technician entries, the 6 open at any level
// and the 4 frames and graphs they make up the 34 calls that the table-order test counts, so a new
// table entry changes that count too.
const std::set<E> kManagerOnly = {E::FileNew,         E::FileSave,          E::FileSaveAs,
                                  E::EditConfiguration, E::EditLimits,      E::EditDisplayPrefs,
                                  E::EditEraseHistory,  E::ControlInvestigation, E::UserChangePassword,
                                  E::InvestigationOption};
const std::set<E> kTechnician = {E::ViewMenu,         E::DisplayMenu,     E::ProjectMenu,     E::ControlRejectLast,
                                 E::UserTechnician,   E::ResetCountsButton, E::ShowRangeButton, E::SpectrumButton,
                                 E::TimeButton,       E::LogButton,       E::ScaleYButton,    E::ScaleXButton,
                                 E::ReportSaveSpectrum, E::ReportSaveTimeWave};
const std::set<E> kAlways = {E::FileOpen,       E::RecentProject1, E::RecentProject2,
                             E::RecentProject3, E::RecentProject4, E::RecentProject5};

struct LevelCase {
    std::int16_t level;
    bool tech;
    bool manager;
};

// GoogleTest finds this through argument-dependent lookup when it prints a parameter, so it must
// stay in the struct's namespace; otherwise the value is shown as raw bytes.
void PrintTo(const LevelCase &c, std::ostream *os)
{
    *os << "level " << c.level;
}

class UserLevels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(UserLevels, EnablesWhatTheLevelMayUse)
{
    const LevelCase c = GetParam();
    MainWindowFake w;
    // 99 is none of the tested levels, so the final check holds only if SetUserLevel wrote the
    // variable.
    std::int16_t last = 99;
    SetUserLevel(w, c.level, true, false, last);
    for (E e : kManagerOnly)
        EXPECT_EQ(w.entry(e).enabled, c.manager) << mainEntryName(e) << " level " << c.level;
    for (E e : kTechnician)
        EXPECT_EQ(w.entry(e).enabled, c.tech) << mainEntryName(e) << " level " << c.level;
    for (E e : kAlways)
        EXPECT_TRUE(w.entry(e).enabled) << mainEntryName(e);
    EXPECT_EQ(w.entry(E::LevelOneFrame).visible, !c.tech);
    EXPECT_EQ(w.entry(E::DisplayFrame).visible, c.tech);
    EXPECT_EQ(w.entry(E::SpectrumGraph).visible, c.tech);
    // The time flag was passed as false, which keeps this graph hidden even at levels 2 and 3.
    EXPECT_FALSE(w.entry(E::TimeGraph).visible);
    // Out-of-range levels are still stored; the next load repairs them.
    EXPECT_EQ(last, c.level);
}

INSTANTIATE_TEST_SUITE_P(AllLevels, UserLevels,
                         ::testing::Values(LevelCase{1, false, false}, LevelCase{2, true, false},
                                           LevelCase{3, true, true}, LevelCase{0, false, false},
                                           LevelCase{4, false, false}, LevelCase{-1, false, false}),
                         [](const auto &info) { return caseName("Level" + std::to_string(info.param.level)); });

TEST(UserLevel, ATechnicianSeesEachGraphWhoseFlagIsSet)
{
    struct Case {
        std::int16_t level;
        bool spectrum, time;
        bool spectrumVisible, timeVisible;
    };
    // A graph needs both its flag and level 2 or 3: the last row sets both flags at level 1 and
    // still shows neither.
    const Case cases[] = {
        {2, true, false, true, false}, {2, false, true, false, true}, {2, true, true, true, true},
        {3, true, true, true, true},   {2, false, false, false, false}, {1, true, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " spectrum " << c.spectrum << " time " << c.time);
        MainWindowFake w;
        std::int16_t last = 0;
        SetUserLevel(w, c.level, c.spectrum, c.time, last);
        EXPECT_EQ(w.entry(E::SpectrumGraph).visible, c.spectrumVisible);
        EXPECT_EQ(w.entry(E::TimeGraph).visible, c.timeVisible);
    }
}

TEST(UserLevel, LeavesUnlistedEntriesAlone)
{
    MainWindowFake w;
    w.entries[E::EditLoadPicture].enabled = false;
    w.entries[E::ProjectShowPicture].checked = true;
    std::int16_t last = 0;
    SetUserLevel(w, 3, true, false, last);
    EXPECT_TRUE(w.callsFor(E::EditLoadPicture).empty());
    EXPECT_TRUE(w.callsFor(E::PictureLoadPopup).empty());
    EXPECT_FALSE(w.entry(E::EditLoadPicture).enabled);
    EXPECT_TRUE(w.entry(E::ProjectShowPicture).checked);
}

TEST(UserLevel, AppliesInTableOrderEachEntryOnce)
{
    MainWindowFake w;
    std::int16_t last = 0;
    SetUserLevel(w, 3, true, false, last);
    // A wrong size ends the test here, before the fixed indexes below could run past the end.
    ASSERT_EQ(w.entryCalls.size(), 34u);
    EXPECT_EQ(w.entryCalls.front().entry, E::FileNew);
    EXPECT_EQ(w.entryCalls[13].entry, E::ViewMenu);
    EXPECT_EQ(w.entryCalls[29].entry, E::SpectrumGraph);
    EXPECT_EQ(w.entryCalls[29].property, EntryProperty::Visible);
    EXPECT_EQ(w.entryCalls.back().entry, E::InvestigationOption);
    EXPECT_EQ(w.entryCalls.back().property, EntryProperty::Enabled);
    std::set<E> seen;
    // insert reports false for an entry already in the set, so a repeated entry fails under its
    // own name.
    for (const auto &c : w.entryCalls)
        EXPECT_TRUE(seen.insert(c.entry).second) << mainEntryName(c.entry);
}

TEST(Twips, FifteenPerPixel)
{
    EXPECT_EQ(pixelsToTwips(800), 12000);
    EXPECT_EQ(twipsToPixels(12000), 800);
    // Conversion rounds to the nearest pixel: 1750 / 15 = 116.67 gives 117, 7 / 15 = 0.47 gives 0
    // and 8 / 15 = 0.53 gives 1.
    EXPECT_EQ(twipsToPixels(1750), 117);
    EXPECT_EQ(twipsToPixels(7), 0);
    EXPECT_EQ(twipsToPixels(8), 1);
    EXPECT_EQ(twipsToPixels(-8), -1);
}

} // namespace
