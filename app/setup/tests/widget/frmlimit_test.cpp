// The limit editors: the table of the first response channel and the one-window tool.
#include "config_fixture.h"

#include "format.h"
#include "frmlimit.h"
#include "frmlimittool.h"
#include "setupwindows.h"
#include "userlevel.h"

#include <QAction>
#include <QMenu>

namespace {

// Drives the two limit editors with simulated mouse and key events and compares three places: the
// editor's working copy, the project in memory and the project file. The fixture saves a project
// with response channels 2 and 3 before the windows are built, so a test starts from a stored
// file. A test seeds the project, opens an editor, types or clicks, and then looks at what OK,
// Apply or Cancel did. Seeding comes before opening, because the editors work on copies taken from
// the project. The calls recorded by the fake main window show which refreshes a store sets off,
// and in which order.
class LimitTest : public ConfigTest
{
  protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        // At level 3 the editors may stay open; at level 1 both are closed, as the last test of
        // the limit editors shows.
        state.UserLevel = 3;
        // A second response channel beside channel 2, so that the tests can tell the first one
        // from a later one.
        state.Project.Channels.ChanType(3) = QStringLiteral("R");
        state.Project.Channels.ChanName(3) = QStringLiteral("Response 3");
        ASSERT_EQ(SaveProject(state, 2), SaveResult::Written);
        windows = std::make_unique<SetupWindows>(state, noPicture);
        windows->setMainWindow(&window);
        // The path from SetUserLevel to the closing of the editors runs through this callback;
        // without it a change of level would not reach the windows.
        window.onUserLevelApplied = [this](std::int16_t level) { windows->userLevelChanged(level); };
    }
    void TearDown() override
    {
        // The windows go before the base fixture is taken down, because they were built on its
        // state and hold a pointer to its main window.
        windows.reset();
        ConfigTest::TearDown();
    }

    // Uses EXPECT rather than ASSERT, because a failed ASSERT returns without a value and cannot
    // stand in a function that returns one. The result can therefore be null after a failure, and
    // the caller has to check it where that matters.
    frmLimit *openLimit()
    {
        windows->show(SetupWindow::frmLimit, false);
        frmLimit *w = windows->limitEditor();
        EXPECT_NE(w, nullptr);
        if (w) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        }
        return w;
    }
    frmLimitTool *openTool(int channel, int limit)
    {
        // The tool takes its channel and limit from the state, so both are set before it is shown.
        // Calling this again while the tool is open makes it load the new selection.
        state.DisplayChannel = channel;
        state.SelectedLimit = limit;
        windows->show(SetupWindow::frmLimitTool, false);
        frmLimitTool *t = windows->limitTool();
        EXPECT_NE(t, nullptr);
        if (t) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(t));
        }
        return t;
    }

    static QString text(QTableWidget *g, int r, int c) { return cellText(*g, r, c); }
    static QPoint centre(QTableWidget *g, int r, int c) { return gridCentre(g, r, c); }
    static void click(QTableWidget *g, int r, int c) { clickCell(g, r, c); }
    static void drag(QTableWidget *g, int r0, int c0, int r1, int c1) { dragCells(g, r0, c0, r1, c1); }
    static void doubleClick(QTableWidget *g, int r, int c) { doubleClickCell(g, r, c); }
    // Types into a number cell over its text.
    static void edit(QTableWidget *g, QLineEdit *box, int r, int c, const QString &typed)
    {
        doubleClick(g, r, c);
        // A failed ASSERT leaves just this helper; the test that called it goes on.
        ASSERT_TRUE(box->isVisible());
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Delete);
        // The box stays open here. The caller ends the edit with Return, Tab or Escape, with a
        // click on another cell, or with a button, and that choice is often the very thing under
        // test.
        QTest::keyClicks(box, typed);
    }
    // Turned into a QImage because that type can be compared by content, which QPixmap does not
    // offer.
    QImage picture(QTableWidget *g, int r, int c) const { return cellPicture(*g, r, c).toImage(); }

    NoPicture noPicture;
    // Declared after noPicture, which it is built with, so the order of destruction is right even
    // without the reset in TearDown.
    std::unique_ptr<SetupWindows> windows;
};

} // namespace

TEST_F(LimitTest, TheTableShowsTheFirstResponseChannel)
{
    frmLimit *w = openLimit();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Limit Values"));
    EXPECT_EQ(w->lblLimitChnl->text(), QStringLiteral("Limits for Chnl 2, Response 2"));
    EXPECT_EQ(w->EditedChannel, 2);
    // Column 1 of the channel table; an invalid QVariant means that the cell has no background of
    // its own.
    auto bg = [w](int r) { return w->gridLimitCh->item(r, 1)->data(Qt::BackgroundRole); };
    EXPECT_EQ(bg(2).value<QBrush>().color(), QColor(0, 255, 0));
    EXPECT_FALSE(bg(3).isValid()) << "a later response channel keeps the normal background";
    const QColor face = w->palette().color(QPalette::Button);
    // The rows of channels that are not response channels take the button colour. Row 2 is the
    // edited channel and row 3 the later response channel, so both are left out.
    for (int r : {1, 4, 5, 6, 7, 8})
        EXPECT_EQ(bg(r).value<QBrush>().color(), face) << r;
    EXPECT_EQ(text(w->gridLimitCh, 4, 1), QStringLiteral("Unused"));
    EXPECT_EQ(text(w->gridLimitCh, 0, 0), QStringLiteral("CH"));

    QStringList rowA;
    for (int c = 0; c <= 10; ++c)
        rowA << text(w->gridLimit, 1, c);
    // Columns 4 to 7 hold the X values in rising order: low range, low limit, high limit, high
    // range. Columns 9 and 10 hold the two Y limits. Columns 1, 2, 3 and 8 have no text because
    // they show pictures, which are compared below.
    EXPECT_EQ(rowA, (QStringList{"A", "", "", "", "1000.0", "2200.0", "2800.0", "4000.0", "", "  0.00", "1.0000"}));
    EXPECT_EQ(picture(w->gridLimit, 1, 1), CellPictures::checkBox(true).toImage());
    // The colour of the square follows the stored limit type, so the expected picture is chosen
    // from the project and not fixed.
    EXPECT_EQ(picture(w->gridLimit, 1, 2),
              (state.Project.Prefs.LimitType(2, 1) ? CellPictures::redSquare() : CellPictures::greenSquare()).toImage());
    EXPECT_EQ(picture(w->gridLimit, 1, 3), CellPictures::spectrumSketch().toImage());
    EXPECT_EQ(picture(w->gridLimit, 1, 8), CellPictures::peakUp().toImage());
    EXPECT_EQ(text(w->gridLimit, 0, 4), QStringLiteral("X LO Range"));
    EXPECT_EQ(text(w->gridLimit, 10, 0), QStringLiteral("J"));
    expectTextsFit(*w, QStringLiteral("frmlimit.png"));

    // Placed at the main window's corner plus the border offset; buttons right-aligned.
    EXPECT_EQ(w->x() * 15, window.geometry[MainArea::Window].left + 300);
    EXPECT_EQ((w->cmdOK[1]->geometry().right() + 1), w->gridLimit->geometry().right() + 1);
    // QRect::right() is the last pixel inside the button, hence the extra 1. A right edge at 99
    // and a Cancel button at 108 leave 8 free pixels, and 8 * 15 gives the 120 twips expected.
    EXPECT_EQ((w->cmdCancel->x() - w->cmdOK[0]->geometry().right() - 1) * 15, 120);
}

TEST_F(LimitTest, WithoutAResponseChannelTheGridIsHiddenAndOkStillSaves)
{
    // Both response channels of the fixture have to go; with channel 3 left, the editor would take
    // that one as the first.
    state.Project.Channels.ChanType(2) = QStringLiteral("U");
    state.Project.Channels.ChanType(3) = QStringLiteral("U");
    frmLimit *w = openLimit();
    EXPECT_FALSE(w->gridLimit->isVisible());
    EXPECT_TRUE(w->lblLimitChnl->text().isEmpty());
    const TLimitSet before = w->WorkLimits;
    w->mnuEdit[5]->trigger();
    EXPECT_EQ(w->WorkLimits, before);
    // Set to 0 so that the 1 expected after OK can only come from the click. Clearing the calls
    // likewise drops those made while the window was opening.
    state.ProjectHeader.Initialized = 0;
    window.calls.clear();
    QTest::mouseClick(w->cmdOK[0], Qt::LeftButton);
    EXPECT_EQ(state.ProjectHeader.Initialized, 1);
    EXPECT_EQ(window.calls, (QStringList{"Refresh_Limits()", "Init_Channels()"}));
}

namespace {
// One row of the table below. a to d are the starting values of columns 4 to 7, col and typed say
// what is entered where, and ra to rd are the values expected afterwards. A null entry in shown
// leaves the text of that cell unchecked.
struct OrderCase {
    const char *name;
    float a, b, c, d;
    int col;
    const char *typed;
    float ra, rb, rc, rd;
    const char *shown[4];
};

// ctest shows the case by its name.
void PrintTo(const OrderCase &c, std::ostream *os)
{
    *os << c.name;
}

// Joins the fixture with the table, so that each case runs with its own project and windows.
class OrderCells : public LimitTest, public ::testing::WithParamInterface<OrderCase> {};

// The values must not fall from left to right. Where a typed value breaks this, the value on the
// right of the broken pair becomes its left neighbour plus 50, and those further right follow in
// the same steps. With 900 typed as low limit under a range start of 1000, the row 1000, 900,
// 1600, 4000 becomes 1000, 1050, 1100, 1150.
TEST_P(OrderCells, TheFirstBrokenRelationIsRepairedInStepsOfFifty)
{
    const OrderCase &t = GetParam();
    state.Project.Limits.XRange(2, 1, 1) = t.a;
    state.Project.Limits.XLimit(2, 1, 1) = t.b;
    state.Project.Limits.XLimit(2, 1, 2) = t.c;
    state.Project.Limits.XRange(2, 1, 2) = t.d;
    frmLimit *w = openLimit();
    edit(w->gridLimit, w->txtLEdit, 1, t.col, QString::fromLatin1(t.typed));
    // Leaving the cell is what takes the typed value over. The target is a number cell in another
    // row, so the click itself flips nothing.
    click(w->gridLimit, 3, 4);
    EXPECT_EQ(w->WorkLimits.XRange(2, 1, 1), t.ra);
    EXPECT_EQ(w->WorkLimits.XLimit(2, 1, 1), t.rb);
    EXPECT_EQ(w->WorkLimits.XLimit(2, 1, 2), t.rc);
    EXPECT_EQ(w->WorkLimits.XRange(2, 1, 2), t.rd);
    for (int i = 0; i < 4; ++i) {
        // Null means that the case makes no claim about this text; the number behind it was still
        // compared above.
        if (t.shown[i]) {
            EXPECT_EQ(text(w->gridLimit, 1, 4 + i), QString::fromLatin1(t.shown[i])) << i;
        }
    }
}

// A typed 4100 breaks only the last pair, so just the range end moves, to 4150. Equal neighbours
// count as in order. "12abc" is read as 12, which lies below 1600 and gives 1650, while "abc" is
// read as 0. 1e39 does not fit a float, so the old 1400 stays. The time window sums are written as
// repeated additions because the comparison is exact and each step rounds. The case names become
// test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, OrderCells,
    ::testing::Values(
        OrderCase{"LowLimitBelowRange", 1000, 1400, 1600, 4000, 5, "900", 1000, 1050, 1100, 1150,
                  {"1000.0", "1050.0", "1100.0", "1150.0"}},
        OrderCase{"HighLimitAboveRange", 1000, 1400, 1600, 4000, 6, "4100", 1000, 1400, 4100, 4150,
                  {"1000.0", "1400.0", "4100.0", "4150.0"}},
        OrderCase{"EqualIsInOrder", 1000, 1400, 1600, 4000, 6, "1400", 1000, 1400, 1400, 4000,
                  {nullptr, nullptr, "1400.0", "4000.0"}},
        OrderCase{"TimeWindowStepsFiftyToo", 0.002f, 0.01f, 0.02f, 0.03f, 5, "0.001", 0.002f, 0.002f + 50.0f,
                  0.002f + 50.0f + 50.0f, 0.002f + 50.0f + 50.0f + 50.0f, {nullptr, "50.002", "100.00", "150.00"}},
        OrderCase{"LeadingNumber", 1000, 1400, 1600, 4000, 7, "12abc", 1000, 1400, 1600, 1650,
                  {nullptr, nullptr, nullptr, "1650.0"}},
        OrderCase{"NoNumberIsZero", 1000, 1400, 1600, 4000, 4, "abc", 0, 1400, 1600, 4000,
                  {"  0.00", "1400.0", nullptr, nullptr}},
        OrderCase{"BeyondSingleKeepsTheOld", 1000, 1400, 1600, 4000, 5, "1e39", 1000, 1400, 1600, 4000,
                  {nullptr, "1400.0", nullptr, nullptr}}),
    [](const ::testing::TestParamInfo<OrderCase> &info) { return std::string(info.param.name); });
} // namespace

// Unlike the X values, the Y limits are not put in order: a lower limit of 5 stays above an upper
// limit of 1.
TEST_F(LimitTest, YLimitsAreStoredAsTyped)
{
    frmLimit *w = openLimit();
    edit(w->gridLimit, w->txtLEdit, 2, 9, QStringLiteral("5"));
    QTest::keyClick(w->txtLEdit, Qt::Key_Return);
    EXPECT_EQ(w->WorkLimits.YLimit(2, 2, 1), 5.0f);
    EXPECT_EQ(w->WorkLimits.YLimit(2, 2, 2), 1.0f);
    // Return stores the value and moves one column on, from 9 to 10.
    EXPECT_EQ(w->gridLimit->currentColumn(), 10);
}

TEST_F(LimitTest, ClicksFlipEveryRowOfAOneColumnSelection)
{
    // The value 2 is drawn as a valley just like 1, and a click takes it to 0, the peak.
    state.Project.Limits.PeakType(2, 6) = 2;
    frmLimit *w = openLimit();
    // Eleven entries so that the index equals the window number 1 to 10; entry 0 is unused.
    std::array<qint16, 11> before{};
    for (int k = 1; k <= 10; ++k)
        before[std::size_t(k)] = w->WorkLimitEnabled(2, k);
    // Dragged upwards on purpose: the rows between both ends flip, whichever end the drag began
    // at.
    drag(w->gridLimit, 5, 1, 2, 1);
    // Rows 2 to 5 must be flipped exactly once and the others left alone. A nonzero flag becomes 0
    // and a zero becomes 1.
    for (int k = 1; k <= 10; ++k)
        EXPECT_EQ(w->WorkLimitEnabled(2, k), k >= 2 && k <= 5 ? (before[std::size_t(k)] ? 0 : 1) : before[std::size_t(k)]) << k;
    drag(w->gridLimit, 2, 1, 3, 2);
    // Row 2 still has the value from the first drag; a second flip would have brought back the old
    // one.
    EXPECT_EQ(w->WorkLimitEnabled(2, 2), before[2] ? 0 : 1) << "two columns flip nothing";
    EXPECT_EQ(picture(w->gridLimit, 6, 8), CellPictures::valleyDown().toImage());
    click(w->gridLimit, 6, 8);
    EXPECT_EQ(w->WorkLimits.PeakType(2, 6), 0);
    EXPECT_EQ(picture(w->gridLimit, 6, 8), CellPictures::peakUp().toImage());
    click(w->gridLimit, 6, 6); // a number column: nothing
    click(w->gridLimit, 0, 1); // a heading: nothing
    EXPECT_EQ(w->WorkLimitEnabled(2, 1), before[1]);
}

TEST_F(LimitTest, EscapeKeepsTheTextAndEnterWalksTheTable)
{
    frmLimit *w = openLimit();
    edit(w->gridLimit, w->txtLEdit, 2, 5, QStringLiteral("123"));
    QTest::keyClick(w->txtLEdit, Qt::Key_Escape);
    // Leaves the cell after Escape. Had the box kept its 123, this click would store it.
    click(w->gridLimit, 4, 4);
    EXPECT_EQ(text(w->gridLimit, 2, 5), FormatValue(state.Project.Limits.XLimit(2, 2, 1)));
    EXPECT_EQ(w->WorkLimits.XLimit(2, 2, 1), state.Project.Limits.XLimit(2, 2, 1));

    edit(w->gridLimit, w->txtLEdit, 3, 10, QStringLiteral("2"));
    QTest::keyClick(w->txtLEdit, Qt::Key_Return);
    // Return in the last column goes to column 1 of the next row, here from row 3 to row 4.
    EXPECT_EQ(w->gridLimit->currentRow(), 4);
    EXPECT_EQ(w->gridLimit->currentColumn(), 1);
    edit(w->gridLimit, w->txtLEdit, 10, 10, QStringLiteral("3"));
    QTest::keyClick(w->txtLEdit, Qt::Key_Tab);
    // After the last cell of row 10 the walk starts again at row 1, and the typed 3 is stored on
    // the way.
    EXPECT_EQ(w->gridLimit->currentRow(), 1);
    EXPECT_EQ(w->gridLimit->currentColumn(), 1);
    EXPECT_EQ(w->WorkLimits.YLimit(2, 10, 2), 3.0f);
    // A typed digit on a number cell opens the box with it.
    w->gridLimit->setCurrentCell(5, 6);
    w->gridLimit->setFocus();
    QTest::keyClick(w->gridLimit, Qt::Key_7);
    ASSERT_TRUE(w->txtLEdit->isVisible());
    EXPECT_EQ(w->txtLEdit->text(), QStringLiteral("7"));
}

TEST_F(LimitTest, TheEditMenu)
{
    frmLimit *w = openLimit();
    // Entry 2 is disabled until entry 1 has been used. Using both on the same spot must leave the
    // limits as they were.
    EXPECT_FALSE(w->mnuEdit[2]->isEnabled());
    const TLimitSet before = w->WorkLimits;
    w->mnuEdit[1]->trigger();
    EXPECT_TRUE(w->mnuEdit[2]->isEnabled());
    w->mnuEdit[2]->trigger();
    EXPECT_EQ(w->WorkLimits, before);

    // Clear Limit after entering a cell of window C keeps its pictures.
    click(w->gridLimit, 3, 6);
    // Taken before the clearing, so that the comparison below shows the picture column was left
    // alone.
    const QImage enabled = picture(w->gridLimit, 3, 1);
    w->mnuEdit[4]->trigger();
    // These are the number columns; the picture columns 1, 2, 3 and 8 are not cleared to a number.
    for (int col : {4, 5, 6, 7, 9, 10})
        EXPECT_EQ(text(w->gridLimit, 3, col), QStringLiteral("  0.00")) << col;
    EXPECT_EQ(picture(w->gridLimit, 3, 1), enabled);
    EXPECT_EQ(w->WorkLimitEnabled(2, 3), before.XAxis(2, 3) * 0 + state.Project.Prefs.LimitEnabled(2, 3));

    // With an edit box open, Clear Limit drops it; leaving the cell keeps the zeros.
    edit(w->gridLimit, w->txtLEdit, 4, 5, QStringLiteral("999"));
    w->mnuEdit[4]->trigger();
    EXPECT_FALSE(w->txtLEdit->isVisible());
    // Leaving the cell would store 999 if the box were still open or its text still pending.
    click(w->gridLimit, 6, 6);
    EXPECT_EQ(w->WorkLimits.XLimit(2, 4, 1), 0.0f);
    EXPECT_EQ(text(w->gridLimit, 4, 5), QStringLiteral("  0.00"));
}

TEST_F(LimitTest, OkStoresTheEditedChannelAndKeepsTheOthers)
{
    frmLimit *w = openLimit();
    edit(w->gridLimit, w->txtLEdit, 1, 10, QStringLiteral("7.5"));
    // Meanwhile a limit of channel 3 is moved on the graphs and saved.
    state.Project.Limits.YLimit(3, 2, 2) = 42.0f;
    // Set to 0 so that the 1 expected below must come from the store.
    state.ProjectHeader.Initialized = 0;
    window.calls.clear();
    // The box with 7.5 is still open at this point, so OK has to take its text over before it
    // stores.
    QTest::mouseClick(w->cmdOK[0], Qt::LeftButton);
    EXPECT_FALSE(windows->isLoaded(SetupWindow::frmLimit));
    EXPECT_EQ(state.Project.Limits.YLimit(2, 1, 2), 7.5f);
    // The window's own copy still holds the old value of channel 3. Writing the whole copy back
    // would undo the change made meanwhile, so only the edited channel may be stored.
    EXPECT_EQ(state.Project.Limits.YLimit(3, 2, 2), 42.0f);
    EXPECT_EQ(state.ProjectHeader.Initialized, 1);
    EXPECT_EQ(stored().Limits.YLimit(2, 1, 2), 7.5f);
    EXPECT_EQ(stored().Limits.YLimit(3, 2, 2), 42.0f);
    EXPECT_EQ(window.calls, (QStringList{"Refresh_Limits()", "Init_Channels()"}));
}

TEST_F(LimitTest, ApplyThenCancelAndAReadOnlyProject)
{
    frmLimit *w = openLimit();
    edit(w->gridLimit, w->txtLEdit, 1, 9, QStringLiteral("0.5"));
    // The second button stores and leaves the window open; the first one stores and closes it.
    QTest::mouseClick(w->cmdOK[1], Qt::LeftButton);
    EXPECT_TRUE(w->isVisible());
    edit(w->gridLimit, w->txtLEdit, 1, 9, QStringLiteral("0.7"));
    QTest::mouseClick(w->cmdCancel, Qt::LeftButton);
    // 0.5 was applied and stays. 0.7 was typed after that and goes with Cancel, both in memory and
    // in the file.
    EXPECT_EQ(state.Project.Limits.YLimit(2, 1, 1), 0.5f);
    EXPECT_EQ(stored().Limits.YLimit(2, 1, 1), 0.5f);

    const QByteArray before = hash(projectFile());
    // The file is write-protected as well as flagged in the state. The new limit must then reach
    // the project in memory while the file keeps its bytes.
    QFile::setPermissions(projectFile(), QFile::ReadOwner);
    state.ProjectReadOnly = BoolYes;
    // The pointer is fetched again because Cancel ended the earlier window.
    w = openLimit();
    edit(w->gridLimit, w->txtLEdit, 1, 9, QStringLiteral("0.25"));
    QTest::mouseClick(w->cmdOK[0], Qt::LeftButton);
    QFile::setPermissions(projectFile(), QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(state.Project.Limits.YLimit(2, 1, 1), 0.25f);
    EXPECT_EQ(hash(projectFile()), before);
}

TEST_F(LimitTest, AnotherProjectLoadedMeanwhileStoresNothing)
{
    frmLimit *w = openLimit();
    edit(w->gridLimit, w->txtLEdit, 1, 9, QStringLiteral("0.5"));
    // Taken before the click, to show that the refused store does not touch the file.
    const QByteArray before = hash(projectFile());
    ++state.projectGeneration; // as init_TProject does
    QTest::mouseClick(w->cmdOK[1], Qt::LeftButton);
    EXPECT_EQ(messages(), QStringList{"The project was changed while this window was open.\nNothing was stored."});
    // This button normally leaves the window open. It closes here because its copies belong to a
    // project that is no longer loaded.
    EXPECT_FALSE(windows->isLoaded(SetupWindow::frmLimit));
    EXPECT_EQ(hash(projectFile()), before);
    EXPECT_NE(state.Project.Limits.YLimit(2, 1, 1), 0.5f);
}

TEST_F(LimitTest, F1AndASecondRequestKeepTheCopies)
{
    frmLimit *w = openLimit();
    window.calls.clear();
    QTest::keyClick(w, Qt::Key_F1);
    EXPECT_EQ(window.calls, QStringList{"mnuHelp_Click(1)"});
    // Written straight into the working copy as a marker: if the second request loaded the limits
    // again, the 9 would be gone.
    w->WorkLimits.YLimit(2, 1, 1) = 9.0f;
    windows->show(SetupWindow::frmLimit, false);
    EXPECT_EQ(windows->limitEditor(), w);
    EXPECT_EQ(w->WorkLimits.YLimit(2, 1, 1), 9.0f);
}

TEST_F(LimitTest, TheToolShowsTheSelectedWindow)
{
    // Makes window 3 start as a valley, so that the first click goes from 1 to 0 and the second
    // back to 1.
    state.Project.Limits.PeakType(2, 3) = 1;
    frmLimitTool *t = openTool(2, 3);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->windowTitle(), QStringLiteral("Response 2, Limit C"));
    EXPECT_EQ(text(t->gridLimit, 0, 0), QStringLiteral("Limit Setup"));
    EXPECT_EQ(text(t->gridLimit, 0, 1), QStringLiteral("Value"));
    // The rows of the tool match the columns of the table: 4 to 7 are the X values, 8 is the peak
    // type, 9 and 10 are the Y limits.
    EXPECT_EQ(text(t->gridLimit, 4, 1), FormatValue(state.Project.Limits.XRange(2, 3, 1)));
    EXPECT_EQ(text(t->gridLimit, 10, 1), FormatValue(state.Project.Limits.YLimit(2, 3, 2)));
    // Apply stays disabled until something has been changed; the click on row 8 enables it.
    EXPECT_FALSE(t->cmdApply->isEnabled());
    expectTextsFit(*t, QStringLiteral("frmlimittool.png"));

    click(t->gridLimit, 8, 1);
    EXPECT_EQ(t->WorkLimits.PeakType(2, 3), 0);
    EXPECT_EQ(picture(t->gridLimit, 8, 1), CellPictures::peakUp().toImage());
    EXPECT_TRUE(t->cmdApply->isEnabled());
    click(t->gridLimit, 8, 1);
    EXPECT_EQ(t->WorkLimits.PeakType(2, 3), 1);
    EXPECT_EQ(picture(t->gridLimit, 8, 1), CellPictures::valleyDown().toImage());

    const qint16 enabled = t->WorkLimitEnabled(2, 3);
    // In the table a drag over rows flips the same setting of several windows. Here the rows are
    // different settings of one window, so a drag must do nothing.
    drag(t->gridLimit, 1, 1, 3, 1);
    EXPECT_EQ(t->WorkLimitEnabled(2, 3), enabled) << "a selection of rows changes nothing";

    // No reordering; Enter on row 10 goes to row 1.
    edit(t->gridLimit, t->txtLEdit, 5, 1, QStringLiteral("1"));
    QTest::keyClick(t->txtLEdit, Qt::Key_Return);
    EXPECT_EQ(t->WorkLimits.XLimit(2, 3, 1), 1.0f);
    // The limit of 1 may lie below the range start, which stays as stored; the stepping by 50
    // belongs to the table alone.
    EXPECT_EQ(t->WorkLimits.XRange(2, 3, 1), state.Project.Limits.XRange(2, 3, 1));
    EXPECT_EQ(t->gridLimit->currentRow(), 6);
    edit(t->gridLimit, t->txtLEdit, 10, 1, QStringLiteral("3"));
    QTest::keyClick(t->txtLEdit, Qt::Key_Return);
    EXPECT_EQ(t->WorkLimits.YLimit(2, 3, 2), 3.0f);
    EXPECT_EQ(t->gridLimit->currentRow(), 1);

    // Asking again for window 5 shows window 5.
    openTool(2, 5);
    // The same window is reused but loads its values again, whereas the table keeps its edits on a
    // second request.
    EXPECT_EQ(windows->limitTool(), t);
    EXPECT_EQ(t->windowTitle(), QStringLiteral("Response 2, Limit E"));
    EXPECT_EQ(t->WorkLimits.YLimit(2, 3, 2), state.Project.Limits.YLimit(2, 3, 2)) << "a reload drops the edits";
}

TEST_F(LimitTest, ToolApplyStoresRefreshesAndMarksTheStatusCell)
{
    frmLimitTool *t = openTool(2, 4);
    edit(t->gridLimit, t->txtLEdit, 9, 1, QStringLiteral("0.125"));
    window.calls.clear();
    state.ProjectHeader.Initialized = 0;
    QTest::mouseClick(t->cmdApply, Qt::LeftButton);
    EXPECT_EQ(state.Project.Limits.YLimit(2, 4, 1), 0.125f);
    EXPECT_EQ(stored().Limits.YLimit(2, 4, 1), 0.125f);
    EXPECT_EQ(state.ProjectHeader.Initialized, 1);
    // The order counts: the graphs are refreshed first, then the status cell of limit 4 is marked,
    // and the channels are set up last.
    EXPECT_EQ(window.calls, (QStringList{"Refresh_Limits()", "setStatusGridCell(1,4)", "Init_Channels()"}));
    EXPECT_TRUE(t->isVisible());
    // Apply remains usable after a store; it is not disabled again.
    EXPECT_TRUE(t->cmdApply->isEnabled());
}

TEST_F(LimitTest, ToolWithoutASelectionOffersNothing)
{
    // Limit 0 means that no window is selected. The title then names the channel alone and the
    // value cells stay blank.
    frmLimitTool *t = openTool(2, 0);
    for (int r = 1; r <= 10; ++r) {
        EXPECT_TRUE(text(t->gridLimit, r, 1).isEmpty()) << r;
        EXPECT_TRUE(cellPicture(*t->gridLimit, r, 1).isNull()) << r;
    }
    EXPECT_EQ(t->windowTitle(), QStringLiteral("Response 2"));
    click(t->gridLimit, 1, 1);
    EXPECT_FALSE(t->cmdApply->isEnabled());
    // Now the limit is valid but the channel is 0; this must leave the tool just as empty, without
    // a title.
    openTool(0, 3);
    EXPECT_TRUE(t->windowTitle().isEmpty());
    EXPECT_FALSE(t->cmdApply->isEnabled());
}

TEST_F(LimitTest, ToolStandsBelowTheStatusGridWhereverItIs)
{
    // Two positions, so that a fixed place on the screen could not pass. The numbers are multiples
    // of 15, so the twips turn into whole pixels and back without rounding.
    for (TwipsRect grid : {TwipsRect{2400, 240, 9000, 1500}, TwipsRect{4500, 3000, 6000, 900}}) {
        window.geometry[MainArea::StatusGrid] = grid;
        frmLimitTool *t = openTool(2, 1);
        EXPECT_EQ(t->x() * 15, grid.left + 120);
        EXPECT_EQ(t->y() * 15, grid.top + grid.height + 120);
        // Closed, with its events handled, so that the next round opens the tool anew and places
        // it by the second rectangle.
        t->close();
        QApplication::processEvents();
    }
}

TEST_F(LimitTest, LeavingTheManagerLevelClosesBothWithoutStoring)
{
    frmLimit *w = openLimit();
    edit(w->gridLimit, w->txtLEdit, 1, 9, QStringLiteral("0.5"));
    frmLimitTool *t = openTool(2, 1);
    click(t->gridLimit, 1, 1);
    const QByteArray before = hash(projectFile());
    std::int16_t last = 0;
    // Applying level 3 again must close nothing, which shows that the level and not the call
    // itself closes the editors.
    SetUserLevel(window, 3, true, true, last);
    EXPECT_TRUE(windows->isLoaded(SetupWindow::frmLimit));
    EXPECT_TRUE(windows->isLoaded(SetupWindow::frmLimitTool));
    SetUserLevel(window, 1, true, true, last);
    QApplication::processEvents();
    EXPECT_FALSE(windows->isLoaded(SetupWindow::frmLimit));
    EXPECT_FALSE(windows->isLoaded(SetupWindow::frmLimitTool));
    // Both windows held changes that were not applied; closing them by the level drops these and
    // leaves the file as it was.
    EXPECT_EQ(hash(projectFile()), before);
    EXPECT_TRUE(window.calls.contains(QStringLiteral("userLevelApplied(1)")));
}
