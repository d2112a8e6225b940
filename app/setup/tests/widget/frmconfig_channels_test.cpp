// The configuration dialog's Input Channels tab.
#include "config_fixture.h"

#include <QAction>
#include <QMenu>

namespace {

class ChannelsTest : public ConfigTest
{
  protected:
    // A test that needs other project values must set them in `state.Project` before this call,
    // because the dialog then edits its own working copies (`WorkChannels`, `WorkPrefs`). The
    // event loop runs once so that pending show and layout events are done before any cell is
    // clicked.
    void openChannels()
    {
        open();
        showChannels();
        QApplication::processEvents();
    }
    // Chooses list item `index` in the open list editor and leaves it with Enter.
    void choose(QComboBox *list, int index)
    {
        // A fatal assertion leaves only this helper, not the calling test, so after a failure here
        // the caller runs on and its later checks fail as well.
        ASSERT_TRUE(list->isVisible());
        list->setCurrentIndex(index);
        QTest::keyClick(list, Qt::Key_Return);
    }
    // Collects the texts of columns 0 to 12, column 0 being the row number. A picture in a cell
    // does not appear in this list, so the IEPE and output pictures need `cellPicture` instead.
    QStringList row(int r) const
    {
        QStringList out;
        for (int c = 0; c < 13; ++c)
            out << cell(r, c);
        return out;
    }
};

// One edit of a cell in row 1 and its expected outcome. For a refused entry, `stored` and `shown`
// hold the value from before the edit: 100.5 typed as the level expects 10 and "10.0" again.
struct CommitCase {
    const char *name;
    int col;
    const char *text;
    double stored; // the working value afterwards
    const char *shown;
    const char *message; // "" none
};

// Maps a grid column to the working value behind it. Every column without its own case reads the
// trigger delay, so a table row for a further column needs a case here first, or it would be
// compared with the wrong field.
double workingField(const frmConfig &d, int n, int col)
{
    switch (col) {
    case 6: return d.WorkChannels.Sensitivity(n);
    case 7: return d.WorkChannels.MinY(n);
    case 8: return d.WorkChannels.MaxY(n);
    case 10: return d.WorkChannels.TriggerLevel(n);
    default: return d.WorkChannels.TriggerDelay(n);
    }
}

// ctest shows the case by its name.
void PrintTo(const CommitCase &c, std::ostream *os)
{
    *os << c.name;
}

class CommitCells : public ChannelsTest, public ::testing::WithParamInterface<CommitCase> {};

// Row 1 is the trigger channel of the shipped project, so its level and delay cells can be edited.
// Each case checks three results of one commit: the working value, the text painted back into the
// cell, and the messages raised.
TEST_P(CommitCells, TakesRoundsOrRefusesTheEntry)
{
    const CommitCase &c = GetParam();
    openChannels();
    editCell(1, c.col, QString::fromLatin1(c.text));
    click(3, 1); // leaving the cell commits
    EXPECT_DOUBLE_EQ(workingField(*dlg, 1, c.col), c.stored);
    EXPECT_EQ(cell(1, c.col), QString::fromLatin1(c.shown));
    // No message must compare as an empty list. `QStringList{m}` with an empty `m` would still
    // have one entry and could not equal the list of a run without messages.
    const QString m = QString::fromLatin1(c.message);
    EXPECT_EQ(messages(), m.isEmpty() ? QStringList() : QStringList{m});
}

const char *const kLevel = "Invalid Value Entered.\n(0. < Trigger Level % < 100.)";
const char *const kDelay = "Invalid Value Entered.\n(-100. < Trigger Delay < 200.)";
const char *const kSens = "Invalid Value Entered.\n(0. < mV / EU)";

// Both ends of a range are accepted: level 0 and 100, delay -100 and 200. Delays round halves to
// the even number, so 2.5 gives 2 and 3.5 gives 4. Leading digits count and other text reads as
// zero: "12abc" gives 12 and "abc" gives 0, which Min Y takes but the sensitivity refuses, as it
// must be above zero. Max Y may lie below Min Y. Numbers show five significant digits, zero as "
// 0.00".
INSTANTIATE_TEST_SUITE_P(
    Table, CommitCells,
    ::testing::Values(CommitCase{"Level0", 10, "0", 0, "0.0", ""}, CommitCase{"Level100", 10, "100", 100, "100.0", ""},
                      CommitCase{"Level100_5", 10, "100.5", 10, "10.0", kLevel},
                      CommitCase{"LevelNegative", 10, "-0.1", 10, "10.0", kLevel},
                      CommitCase{"DelayMin", 11, "-100", -100, "-100 ", ""},
                      CommitCase{"Delay200", 11, "200", 200, "200 ", ""},
                      CommitCase{"Delay200_5", 11, "200.5", 10, "10 ", kDelay},
                      CommitCase{"Delay2_5", 11, "2.5", 2, "2 ", ""}, CommitCase{"Delay3_5", 11, "3.5", 4, "4 ", ""},
                      CommitCase{"MinYText", 7, "abc", 0, "  0.00", ""}, CommitCase{"MinYLeading", 7, "12abc", 12, "12.000", ""},
                      CommitCase{"MaxYBelowMin", 8, "-3", -3, "-3.0000", ""},
                      CommitCase{"Sens5", 6, "5", 5, "5.0000", ""}, CommitCase{"SensZero", 6, "0", 1, "1.0000", kSens},
                      CommitCase{"SensNegative", 6, "-1", 1, "1.0000", kSens},
                      CommitCase{"SensText", 6, "abc", 1, "1.0000", kSens},
                      CommitCase{"SensHuge", 6, "1e999", 1, "1.0000", kSens}),
    [](const ::testing::TestParamInfo<CommitCase> &info) { return std::string(info.param.name); });

} // namespace

TEST_F(ChannelsTest, TheShippedProjectsCellsAndHeaders)
{
    openChannels();
    EXPECT_EQ(row(0), (QStringList{"NO. ", "Type ", "Name ", "FS Voltage", "IEPE", "Cplg", "mV / EU ", "Min Y", "Max Y",
                                   "Units ", "Trigger (%)", "Delay (%)", "FFT Window"}));
    EXPECT_EQ(row(1), (QStringList{"1", "Trigger", "Trigger 1", "+/- 0.20", "", "", "1.0000", "  0.00", "1.0000", "lbf",
                                   "10.0", "10 ", "Force"}));
    EXPECT_EQ(cell(2, 2), QStringLiteral("Response 2"));
    // The project stores units per volt while the grid shows millivolts per unit, so a stored 40
    // appears as 1000 / 40 = 25.
    EXPECT_EQ(cell(2, 6), QStringLiteral("25.000"));
    EXPECT_EQ(cell(2, 9), QStringLiteral("Pa"));
    // Level and delay belong to the trigger channel alone; a response row shows a dash in both
    // columns.
    EXPECT_EQ(cell(2, 10), QStringLiteral("-"));
    EXPECT_EQ(cell(2, 11), QStringLiteral("-"));
    EXPECT_EQ(cell(2, 12), QStringLiteral("Exponential"));
    for (int r : {3, 4})
        EXPECT_EQ(row(r), (QStringList{QString::number(r), "Unused", "", "", "", "", "", "", "", "", "", "", ""}));
    // Kind 0: the IEPE and coupling columns are collapsed and show no picture.
    EXPECT_EQ(dlg->gridCHNL->columnWidth(4), 1);
    EXPECT_EQ(dlg->gridCHNL->columnWidth(5), 1);
    EXPECT_TRUE(cellPicture(*dlg->gridCHNL, 1, 4).isNull());
    EXPECT_EQ(dlg->gridCHNL->rowHeight(0), 40);
    EXPECT_EQ(dlg->gridCHNL->rowHeight(1), 23);
    EXPECT_EQ(dlg->gridCHNL->columnWidth(1), 80);
}

// Picking Trigger from the type list keeps a single trigger: the former one becomes Unused and
// loses its texts, while the new one gets the trigger defaults. The test follows this through the
// grid, the limit flags, the output grid and, after OK, the project in memory and on disk.
TEST_F(ChannelsTest, ChoosingTriggerOnChannelThreeDisplacesChannelOne)
{
    // Set beforehand so that the reset to 0 by the type change can be seen.
    state.Project.Prefs.LimitEnabled(3, 4) = 1;
    openChannels();
    click(3, 1);
    ASSERT_TRUE(dlg->cmbIType->isVisible());
    EXPECT_EQ(dlg->cmbIType->currentText(), QStringLiteral("Unused"));
    QTableWidget *outputs = dlg->automationTab().gridDO;
    // Planted text that disappears only if the output grid is written again; row 1 then shows its
    // number, "1".
    setCellText(*outputs, 1, 0, QStringLiteral("stale"));
    // In this list index 0 is Trigger and index 1 is Response.
    choose(dlg->cmbIType, 0);
    EXPECT_EQ(row(1), (QStringList{"1", "Unused", "", "", "", "", "", "", "", "", "", "", ""}));
    // These are the defaults of a newly chosen trigger, not a copy of channel 1: the name is
    // "Hammer" and the delay 5, where the shipped trigger has "Trigger 1" and 10.
    EXPECT_EQ(row(3), (QStringList{"3", "Trigger", "Hammer", "+/- 0.20", "", "", "1.0000", "  0.00", "1.0000", "lbf",
                                   "10.0", "5 ", "Force"}));
    EXPECT_EQ(dlg->WorkPrefs.LimitEnabled(3, 4), 0);
    EXPECT_EQ(cellText(*outputs, 1, 0), QStringLiteral("1")) << "the output grid follows a change to a trigger too";
    EXPECT_EQ(dlg->gridCHNL->currentRow(), 3);
    EXPECT_EQ(dlg->gridCHNL->currentColumn(), 2) << "Enter moves one column right";
    QTest::mouseClick(dlg->cmdOK[0], Qt::LeftButton);
    EXPECT_EQ(state.TriggerChannel, 3);
    // OK converts the shown 1.0000 mV per unit back to units per volt: 1000 / 1 = 1000.
    EXPECT_NEAR(state.Project.Channels.Sensitivity(3), 1000.0, 1e-9);
    EXPECT_EQ(stored().Channels.ChanType(1), QStringLiteral("U"));
}

TEST_F(ChannelsTest, TheSameTypeChangesNothingAndResponseLeavesNoTrigger)
{
    openChannels();
    // A name that the response defaults would overwrite with "Microphone", so its survival shows
    // that choosing the current type again applies nothing.
    dlg->WorkChannels.ChanName(2) = QStringLiteral("Mic A");
    click(2, 1);
    choose(dlg->cmbIType, 1);
    EXPECT_EQ(dlg->WorkChannels.ChanName(2), QStringLiteral("Mic A")) << "no defaults for the same type";
    QTableWidget *outputs = dlg->automationTab().gridDO;
    EXPECT_TRUE(cellPicture(*outputs, 1, 6).isNull());
    click(1, 1);
    // Channel 1 was the only trigger. Making it a response promotes no other channel, so the loop
    // at the end finds no type "T" on channels 1 to 4.
    choose(dlg->cmbIType, 1);
    EXPECT_EQ(cell(1, 2), QStringLiteral("Microphone"));
    EXPECT_EQ(cell(1, 10), QStringLiteral("-"));
    EXPECT_FALSE(cellPicture(*outputs, 1, 6).isNull()) << "channel 1 joins the output grid as a response";
    for (int ch = 1; ch <= 4; ++ch)
        EXPECT_NE(dlg->WorkChannels.ChanType(ch), QStringLiteral("T"));
}

TEST_F(ChannelsTest, OpeningAndLeavingAnEditorStoresTheShownValueOnce)
{
    // Gives a working value of 25.12345 mV per unit, with more digits than the cell can show. The
    // editor starts from the cell text, so leaving it untouched still commits 25.123 and the
    // further digits are lost.
    state.Project.Channels.Sensitivity(2) = 1000.0 / 25.12345;
    openChannels();
    EXPECT_EQ(cell(2, 6), QStringLiteral("25.123"));
    doubleClick(2, 6);
    ASSERT_TRUE(dlg->txtEdit->isVisible());
    EXPECT_EQ(dlg->txtEdit->text(), QStringLiteral("25.123"));
    QTest::keyClick(dlg->txtEdit, Qt::Key_Return);
    EXPECT_EQ(dlg->WorkChannels.Sensitivity(2), 25.123);
    EXPECT_FALSE(dlg->txtEdit->isVisible());
    EXPECT_EQ(dlg->gridCHNL->currentColumn(), 7);
}

// Enter and Tab give the grid the focus (the box loses it) and move the cell (the grid
// leaves it); a refused value tells how often the edit was committed.
TEST_F(ChannelsTest, OneCommitPerEditHoweverManyTriggersFire)
{
    openChannels();
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Tab, Qt::Key_Down}) {
        // Emptied for each key, so the counts below belong to one edit only.
        msgs.calls.clear();
        editCell(1, 10, QStringLiteral("150"));
        QTest::keyClick(dlg->txtEdit, key);
        EXPECT_EQ(messages().size(), 1) << key;
        // Moving to another cell would raise a second message if the refused edit were still
        // pending after the key.
        click(3, 1);
        EXPECT_EQ(messages().size(), 1) << key;
    }
    msgs.calls.clear();
    editCell(1, 10, QStringLiteral("150"));
    dlg->coName->setFocus(Qt::MouseFocusReason); // the box loses the focus to another control
    // The focus change has already committed and refused the edit; the cell change that follows
    // must not do it again. The level stays at its former 10.
    dlg->gridCHNL->setCurrentCell(2, 3);
    EXPECT_EQ(messages().size(), 1);
    EXPECT_EQ(dlg->WorkChannels.TriggerLevel(1), 10.0);
}

TEST_F(ChannelsTest, EscapeLeavesTheValueAndTypedKeysFollowTheColumnRules)
{
    openChannels();
    editCell(2, 2, QStringLiteral("Changed"));
    QTest::keyClick(dlg->txtEdit, Qt::Key_Escape);
    EXPECT_FALSE(dlg->txtEdit->isVisible());
    // Leaving the cell would commit the text if Escape had only hidden the box, so the name is
    // checked after this click.
    click(1, 2);
    EXPECT_EQ(dlg->WorkChannels.ChanName(2), QStringLiteral("Response 2"));
    EXPECT_TRUE(dlg->isVisible());

    // A typed key on an unused row's name cell does nothing; on its type cell it opens the list.
    dlg->gridCHNL->setCurrentCell(3, 2);
    QTest::keyClick(dlg->gridCHNL, Qt::Key_X);
    EXPECT_FALSE(dlg->gridEditor()->isEditing());
    dlg->gridCHNL->setCurrentCell(3, 1);
    QTest::keyClick(dlg->gridCHNL, Qt::Key_X);
    EXPECT_TRUE(dlg->cmbIType->isVisible());
    // Closes the list without a commit, so that the next cell change starts with no open editor.
    dlg->gridEditor()->cancel();

    // A printable key replaces the text; on a response row's trigger cell it moves on.
    dlg->gridCHNL->setCurrentCell(2, 9);
    dlg->gridCHNL->setFocus();
    QTest::keyClick(dlg->gridCHNL, Qt::Key_V);
    ASSERT_TRUE(dlg->txtEdit->isVisible());
    // The key is sent without Shift, so the text is a small "v". It replaces the old unit "Pa"
    // instead of being appended to it.
    EXPECT_EQ(dlg->txtEdit->text(), QStringLiteral("v"));
    QTest::keyClicks(dlg->txtEdit, QStringLiteral("olt"));
    QTest::keyClick(dlg->txtEdit, Qt::Key_Tab);
    EXPECT_EQ(dlg->WorkChannels.Units(2), QStringLiteral("volt"));
    EXPECT_EQ(dlg->gridCHNL->currentColumn(), 10);
    // A response has no trigger level to edit, so the key opens no editor and the current cell
    // moves from column 10 to 11.
    QTest::keyClick(dlg->gridCHNL, Qt::Key_5);
    EXPECT_FALSE(dlg->gridEditor()->isEditing());
    EXPECT_EQ(dlg->gridCHNL->currentColumn(), 11);
    // Enter and Esc typed on the grid keep the text and close nothing.
    QTest::keyClick(dlg->gridCHNL, Qt::Key_Escape);
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(ChannelsTest, TheEditorKeyTable)
{
    openChannels();
    // Tab and Shift+Tab in the edit box both move right; on the delay column to the FFT window.
    editCell(1, 11, QStringLiteral("7"));
    // Qt reports Shift+Tab as `Key_Backtab` with the Shift modifier. In the edit box it commits
    // the 7 and goes right, from column 11 to 12, whereas a list editor goes left for the same
    // key.
    QTest::keyClick(dlg->txtEdit, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(dlg->WorkChannels.TriggerDelay(1), 7);
    EXPECT_EQ(dlg->gridCHNL->currentRow(), 1);
    EXPECT_EQ(dlg->gridCHNL->currentColumn(), 12);
    // Tab in a list editor on column 12 wraps to column 1.
    click(1, 12);
    ASSERT_TRUE(dlg->cmbFFTwin->isVisible());
    // Index 4 is "Force", the window the shipped trigger row shows.
    EXPECT_EQ(dlg->cmbFFTwin->currentIndex(), 4);
    dlg->cmbFFTwin->setCurrentIndex(1);
    QTest::keyClick(dlg->cmbFFTwin, Qt::Key_Tab);
    EXPECT_EQ(dlg->WorkChannels.FftWindow(1), 1);
    EXPECT_EQ(dlg->gridCHNL->currentColumn(), 1);
    // Shift+Tab in a list editor on column 1 wraps to column 12.
    click(1, 1);
    ASSERT_TRUE(dlg->cmbIType->isVisible());
    QTest::keyClick(dlg->cmbIType, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(dlg->gridCHNL->currentColumn(), 12);
    // Leaving the list without a new choice commits the preselected type, so channel 1 is still
    // the trigger.
    EXPECT_EQ(dlg->WorkChannels.ChanType(1), QStringLiteral("T"));
    // Down in the edit box commits and moves one row.
    editCell(1, 7, QStringLiteral("0.5"));
    QTest::keyClick(dlg->txtEdit, Qt::Key_Down);
    EXPECT_EQ(dlg->WorkChannels.MinY(1), 0.5);
    EXPECT_EQ(dlg->gridCHNL->currentRow(), 2);
    EXPECT_EQ(dlg->gridCHNL->currentColumn(), 7);
    EXPECT_TRUE(messages().isEmpty());
}

// The stored 0.30 is not in the list, so the list opens on the next larger range, 0.50. Opening
// and leaving it is enough to store that value: 0.3 becomes 0.5 without a choice by the user.
TEST_F(ChannelsTest, FullScaleListPreselectsTheSmallestCoveringRange)
{
    state.Project.Channels.FullScale(2) = 0.3;
    openChannels();
    EXPECT_EQ(cell(2, 3), QStringLiteral("+/- 0.30"));
    click(2, 3);
    ASSERT_TRUE(dlg->cmbFSV->isVisible());
    EXPECT_EQ(dlg->cmbFSV->currentText(), QStringLiteral("+/- 0.50"));
    click(3, 1);
    EXPECT_EQ(dlg->WorkChannels.FullScale(2), 0.5);
    click(2, 3);
    choose(dlg->cmbFSV, 11);
    // The range is held in single precision, and 0.2f widened to double is about 0.200000003. A
    // comparison with the plain double 0.2 would fail.
    EXPECT_EQ(dlg->WorkChannels.FullScale(2), static_cast<double>(0.2f)) << "the single widened";
    EXPECT_EQ(cell(2, 3), QStringLiteral("+/- 0.20"));
}

TEST_F(ChannelsTest, IepeAndCouplingRulesOnTheInstruments)
{
    // On this kind the IEPE and coupling columns are open. Coupling 1 is AC and 2 is DC. IEPE can
    // be on only with AC coupling, so channel 2 starts in the one state that allows it.
    state.Project.Prefs.HardwareKind = 2;
    state.Project.Prefs.IepeOn(2) = 1;
    state.Project.Prefs.Coupling(2) = 1;
    state.Project.Channels.FullScale(2) = 1.0;
    openChannels();
    EXPECT_GT(dlg->gridCHNL->columnWidth(4), 30);
    EXPECT_EQ(cell(2, 5), QStringLiteral("AC"));
    EXPECT_EQ(cellPicture(*dlg->gridCHNL, 2, 4).toImage(), CellPictures::checkBox(true).toImage());
    // Coupling to DC turns IEPE off; IEPE then refuses.
    click(2, 5);
    EXPECT_EQ(dlg->WorkPrefs.Coupling(2), 2);
    EXPECT_EQ(dlg->WorkPrefs.IepeOn(2), 0);
    EXPECT_EQ(cell(2, 5), QStringLiteral("DC"));
    EXPECT_EQ(dlg->gridCHNL->currentColumn(), 5);
    // The cell refuses while the coupling is DC. Only after the next click has brought back AC
    // does a click here turn IEPE on.
    click(2, 4);
    EXPECT_EQ(dlg->WorkPrefs.IepeOn(2), 0);
    click(2, 5);
    click(2, 4);
    EXPECT_EQ(dlg->WorkPrefs.IepeOn(2), 1);
    EXPECT_EQ(cellPicture(*dlg->gridCHNL, 2, 4).toImage(), CellPictures::checkBox(true).toImage());
    // Kind 2 at 25 V: IEPE off, DC, and both cells refuse.
    click(2, 3);
    // Index 0 is the 25 V range. Choosing it changes the two other settings at once, and the
    // clicks below then leave them as they are.
    choose(dlg->cmbFSV, 0);
    EXPECT_EQ(dlg->WorkChannels.FullScale(2), 25.0);
    EXPECT_EQ(dlg->WorkPrefs.IepeOn(2), 0);
    EXPECT_EQ(dlg->WorkPrefs.Coupling(2), 2);
    click(2, 5);
    click(2, 4);
    EXPECT_EQ(dlg->WorkPrefs.Coupling(2), 2);
    EXPECT_EQ(dlg->WorkPrefs.IepeOn(2), 0);
    // A double click on a toggle cell toggles it once.
    click(2, 3);
    choose(dlg->cmbFSV, 3);
    click(2, 5); // AC again
    // A double click sends a press and then a double-click event. If both toggled, IEPE would go
    // on and off again and end at 0.
    doubleClick(2, 4);
    EXPECT_EQ(dlg->WorkPrefs.IepeOn(2), 1);
}

TEST_F(ChannelsTest, FixedRangeKindsCannotOpenTheFullScale)
{
    state.Project.Prefs.HardwareKind = 4;
    state.Project.Channels.FullScale(2) = 40.0;
    openChannels();
    EXPECT_EQ(cell(2, 3), QStringLiteral("+/- 40.00"));
    click(2, 3);
    EXPECT_FALSE(dlg->gridEditor()->isEditing());
    dlg->gridCHNL->setFocus();
    // The range cannot be edited on this kind, so a typed key only moves from column 3 to column
    // 4.
    QTest::keyClick(dlg->gridCHNL, Qt::Key_A);
    EXPECT_EQ(dlg->gridCHNL->currentColumn(), 4);
}

TEST_F(ChannelsTest, FillDownUpAndPaste)
{
    openChannels();
    // Channel 3 a response, channel 4 a trigger (pasted, no rule applied).
    dlg->WorkChannels.ChanType(3) = QStringLiteral("R");
    dlg->WorkChannels.Units(3) = QStringLiteral("old");
    // Writing to `WorkChannels` does not repaint the grid; the row has to be filled again before
    // its cells show the new values.
    dlg->FillChannelRow(3);
    dlg->gridCHNL->setCurrentCell(1, 2);
    dlg->mnuCopyChnl->trigger();
    dlg->gridCHNL->setCurrentCell(4, 2);
    dlg->mnuPasteChnl->trigger();
    // Column 0 is left out because the pasted row keeps its own number.
    EXPECT_EQ(row(4).mid(1), row(1).mid(1));
    EXPECT_EQ(dlg->WorkChannels.ChanType(4), QStringLiteral("T"));
    EXPECT_EQ(cell(4, 2), QStringLiteral("Trigger 1"));
    EXPECT_EQ(dlg->WorkChannels.ChanType(1), QStringLiteral("T")) << "two trigger rows";

    // Fill Down from the response row 2 on the units column reaches only response rows.
    dlg->gridCHNL->setCurrentCell(2, 9);
    // Only rows below the source with the same channel type are filled. Row 3 is a response and
    // takes "Pa"; row 4 is a trigger and keeps "lbf".
    dlg->mnuFillDown->trigger();
    EXPECT_EQ(dlg->WorkChannels.Units(3), QStringLiteral("Pa"));
    EXPECT_EQ(dlg->WorkChannels.Units(4), QStringLiteral("lbf"));
    EXPECT_EQ(dlg->CopiedChannel, 2);

    // Fill Up from row 4 (trigger) on the name column reaches row 1 only.
    dlg->WorkChannels.ChanName(4) = QStringLiteral("Hammer B");
    dlg->FillChannelRow(4);
    dlg->gridCHNL->setCurrentCell(4, 2);
    EXPECT_EQ(dlg->gridCHNL->currentRow(), 4);
    dlg->mnuFillUp->trigger();
    EXPECT_EQ(dlg->CurrentRow, 4);
    EXPECT_EQ(dlg->CopiedChannel, 4);
    EXPECT_EQ(dlg->WorkChannels.ChanName(1), QStringLiteral("Hammer B"));
    EXPECT_EQ(dlg->WorkChannels.ChanName(2), QStringLiteral("Response 2"));
    EXPECT_EQ(cell(1, 2), QStringLiteral("Hammer B"));

    // Fill Down commits an open edit first and copies the committed value.
    editCell(2, 7, QStringLiteral("0.25"));
    dlg->mnuFillDown->trigger();
    EXPECT_EQ(dlg->WorkChannels.MinY(2), 0.25);
    EXPECT_EQ(dlg->WorkChannels.MinY(3), 0.25);
}

TEST_F(ChannelsTest, SetDefaultsDropsTheOpenEditor)
{
    openChannels();
    editCell(2, 2, QStringLiteral("Typed"));
    dlg->mnuSetDefaults->trigger();
    EXPECT_FALSE(dlg->txtEdit->isVisible());
    // Moving to another cell would commit "Typed" over the new default if the editor were still
    // open.
    click(3, 1);
    EXPECT_EQ(dlg->WorkChannels.ChanName(2), QStringLiteral("Microphone"));
    EXPECT_EQ(cell(2, 2), QStringLiteral("Microphone"));
    EXPECT_EQ(dlg->WorkChannels.FullScale(2), 1.0);
    EXPECT_EQ(cell(2, 6), QStringLiteral("25.000"));
}

TEST_F(ChannelsTest, EditMenuKeysLeaveAnEditBoxsOwnKeysAlone)
{
    openChannels();
    editCell(2, 2, QStringLiteral("abc"));
    dlg->txtEdit->selectAll();
    QTest::keyClick(dlg->txtEdit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(dlg->CopiedChannel, 0) << "Ctrl+C copied the text, not the channel";
    EXPECT_TRUE(dlg->txtEdit->isVisible());
    click(3, 1);
    // The click on the type cell opened its list; it is closed so that the next Ctrl+C reaches the
    // grid and not an editor.
    dlg->gridEditor()->cancel();
    dlg->gridCHNL->setCurrentCell(2, 2);
    dlg->gridCHNL->setFocus();
    QTest::keyClick(dlg->gridCHNL, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(dlg->CopiedChannel, 2);
}

TEST_F(ChannelsTest, AHardwareChangeRebuildsTheGrid)
{
    openChannels();
    dlg->SSTab1->setCurrentIndex(0);
    // The option acts on the working preferences at once: the grid shows the two instrument
    // columns without OK or Apply.
    clickOption(dlg->optHardware[1]);
    showChannels();
    EXPECT_GT(dlg->gridCHNL->columnWidth(4), 30);
    EXPECT_EQ(cell(1, 5), dlg->WorkPrefs.Coupling(1) == 2 ? QStringLiteral("DC") : QStringLiteral("AC"));
    EXPECT_EQ(cell(2, 3), QStringLiteral("+/- 1.00"));
}
