// The configuration dialog's Automation tab.
#include "config_fixture.h"

#include "automationtab.h"
#include "convert.h"
#include "programfolder.h"

#include <QSpinBox>
#include <QtEndian>

namespace {

class AutoTest : public ConfigTest
{
  protected:
    // Tests change the project in `state` before calling this, as the dialog takes its working
    // copies from there when it opens. Running the queued events lets the page change settle
    // before cells are measured and clicked.
    void openAuto()
    {
        open();
        dlg->SSTab1->setCurrentIndex(2);
        QApplication::processEvents();
    }
    // Looked up through the dialog at each call, because some tests destroy it and open another; a
    // reference kept across that would dangle.
    AutomationTab &tab() { return dlg->automationTab(); }
    QTableWidget *outputs() { return tab().gridDO; }
    QTableWidget *inputs() { return tab().gridDI; }

    static QPoint centre(QTableWidget *g, int r, int c) { return gridCentre(g, r, c); }
    static void clickAt(QTableWidget *g, int r, int c) { clickCell(g, r, c); }
    // Takes both rows first and then the one column, unlike dragCells, which wants row and column
    // pairs. The first row may be the larger one, for a drag upwards.
    static void drag(QTableWidget *g, int r1, int r2, int c) { dragCells(g, r1, c, r2, c); }
    static void doubleClickAt(QTableWidget *g, int r, int c) { doubleClickCell(g, r, c); }
    // Opens the output edit box on (r, c) by double click and types over its text.
    void editOutput(int r, int c, const QString &text)
    {
        doubleClickAt(outputs(), r, c);
        // A failed assertion here leaves just this helper; the calling test carries on with its
        // next line.
        ASSERT_TRUE(tab().txtDIO->isVisible()) << r << "," << c;
        tab().txtDIO->selectAll();
        QTest::keyClicks(tab().txtDIO, text);
    }
    QString out(int r, int c) { return cellText(*outputs(), r, c); }
    QColor background(QTableWidget *g, int r, int c)
    {
        // A cell may have no item. It then yields an invalid colour, which equals neither white
        // nor the button face, so the comparison fails rather than crashes.
        const QTableWidgetItem *item = g->item(r, c);
        return item ? item->background().color() : QColor();
    }
    QColor buttonFace() { return colorFromRecord(SysButtonFace, outputs()->palette()); }
    // Compares pixels, since equal pictures may be separate pixmaps. Two null images compare
    // equal, so the null check keeps a missing picture from passing as a match.
    static bool same(const QPixmap &a, const QPixmap &b) { return !a.isNull() && a.toImage() == b.toImage(); }
    // Picks a list entry as the operator does with the keys, which runs the pick handler.
    static void pickModel(QComboBox *list, int index)
    {
        // Steps with the arrow keys until the entry is reached, so each step runs the pick
        // handler. The index must exist in the list or the loop would not end; if it is already
        // current, no key is sent and no handler runs.
        list->setFocus(Qt::OtherFocusReason);
        while (list->currentIndex() < index)
            QTest::keyClick(list, Qt::Key_Down);
        while (list->currentIndex() > index)
            QTest::keyClick(list, Qt::Key_Up);
    }
};

} // namespace

TEST_F(AutoTest, TheShippedProjectsOutputGrid)
{
    openAuto();
    QStringList headers;
    for (int c = 0; c < 10; ++c)
        headers << out(0, c);
    EXPECT_EQ(headers, (QStringList{"No.", "Active", "NO / NC", "Timer", "Type", "Count", "Ch1", "Ch2", "Ch3", "Ch4"}));
    for (int r = 1; r <= 4; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(out(r, 0), QString::number(r));
        EXPECT_EQ(out(r, 3), QStringLiteral("0.50"));
        // The count is blank and grey because the shipped outputs have type 0; it is shown and can
        // be edited for type 1 alone.
        EXPECT_EQ(out(r, 5), QString());
        EXPECT_EQ(background(outputs(), r, 5), buttonFace());
        EXPECT_TRUE(same(cellPicture(*outputs(), r, 1), CellPictures::checkBox(false)));
        EXPECT_TRUE(same(cellPicture(*outputs(), r, 2), CellPictures::closedContact()));
        EXPECT_TRUE(same(cellPicture(*outputs(), r, 4), CellPictures::testStatus()));
        // Columns 6 to 9 stand for channels 1 to 4. Channel 2 is the response channel of the
        // shipped project, so column 7 is the one with a white cell and a square.
        EXPECT_TRUE(same(cellPicture(*outputs(), r, 7), CellPictures::redSquare()));
        EXPECT_EQ(background(outputs(), r, 7), QColor(Qt::white));
        for (int c : {6, 8, 9}) {
            EXPECT_TRUE(cellPicture(*outputs(), r, c).isNull()) << c;
            EXPECT_EQ(background(outputs(), r, c), buttonFace()) << c;
        }
    }
    // The expected sizes are in fifteenths of a pixel: 6570 is 438 pixels wide, 1695 is 113 high
    // and 1815 is 121 high.
    EXPECT_EQ(outputs()->width() * 15, 6570);
    EXPECT_EQ(outputs()->height() * 15, 1695);
    EXPECT_EQ(inputs()->width(), outputs()->width());
    EXPECT_EQ(inputs()->height() * 15, 1815);
    EXPECT_EQ(tab().txtXfer[0]->text(), QStringLiteral("Invisible Window 2"));
    EXPECT_EQ(tab().txtXfer[1]->text(), QStringLiteral("Invisible Window 1"));
    EXPECT_EQ(tab().lblDIOascii->text(), QStringLiteral("DO File: \r\n") + programFolder() +
                                             QStringLiteral("/orvo-ndt-do.txt\r\n\r\nDI File: \r\n") + programFolder() +
                                             QStringLiteral("/orvo-ndt-di.txt"));
    EXPECT_FALSE(dlg->LinkTitlesChanged) << "filling the title boxes at load does not count";
}

// Every transport's page, and the input side of each relay model, at the default size.
TEST_F(AutoTest, EveryTextFitsOnEveryTransportAndModel)
{
    openAuto();
    const char *names[3] = {"relay", "ascii", "link"};
    // The mode number is at once the index of the option button, of the name for the picture file
    // and of the one frame that may be visible.
    for (int mode = 0; mode < 3; ++mode) {
        clickOption(tab().optDIO[std::size_t(mode)]);
        EXPECT_EQ(dlg->WorkPrefs.DioMode, mode);
        EXPECT_EQ(tab().frameDIOrelay->isVisible(), mode == 0);
        EXPECT_EQ(tab().frameDIOascii->isVisible(), mode == 1);
        EXPECT_EQ(tab().frameDIOxFer->isVisible(), mode == 2);
        expectTextsFit(*dlg, QStringLiteral("frmconfig-automation-%1.png").arg(QLatin1String(names[mode])));
    }
    // Returns to the relay page first, because the model list is worked there and the loop ended
    // on the link page.
    clickOption(tab().optDIO[0]);
    pickModel(tab().cmbRelayType, 0);
    expectTextsFit(*dlg, QStringLiteral("frmconfig-automation-lineswitch1.png"));
}

namespace {

// One row of the edit table: the text typed into output 1 and the outcome. For a refused text,
// `stored` and `shown` are the values from before the edit, 0.5 for a timer and 7 for a count.
struct EditCase {
    const char *name;
    int col; // 3 timer, 5 count
    const char *text;
    double stored; // the working value afterwards
    const char *shown;
    const char *message; // "" none
};

void PrintTo(const EditCase &c, std::ostream *os)
{
    *os << c.name;
}

class OutputEdits : public AutoTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(OutputEdits, StoreRoundOrRefuse)
{
    const EditCase &c = GetParam();
    // The count cell opens for type 1 only, so the type is set before the dialog loads. The 7 is
    // the value a refused count must fall back to.
    state.Project.Automation.DoType(1) = 1;
    state.Project.Automation.DoCount(1) = 7;
    openAuto();
    editOutput(1, c.col, QString::fromLatin1(c.text));
    // Output 3 has type 0, so its count cell opens no edit box of its own and the click does
    // nothing but leave the first cell.
    clickAt(outputs(), 3, 5); // leaving the cell commits
    EXPECT_FALSE(tab().txtDIO->isVisible());
    const double stored = c.col == 3 ? double(dlg->WorkAutomation.DoPulse(1)) : double(dlg->WorkAutomation.DoCount(1));
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(out(1, c.col), QString::fromLatin1(c.shown));
    const QString m = QString::fromLatin1(c.message);
    EXPECT_EQ(messages(), m.isEmpty() ? QStringList() : QStringList{m});
    if (!m.isEmpty()) {
        EXPECT_EQ(msgs.calls[0].buttons, MessageService::Buttons::Ok);
        EXPECT_EQ(msgs.calls[0].title, QStringLiteral("Orvo-NDT"));
    }
}

const char *const kTimer = "Invalid Timer Value.\n(0.1 < Value < 60.)";
const char *const kCount = "Invalid Count Value.\n(1 < Value < 100)";

// The range is checked before rounding: 100.5 is refused although it would round to 100. Halves go
// to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. The timer is a single, hence
// double(0.1f), and 1e39 is refused because it lies beyond the largest single, about 3.4e38.
INSTANTIATE_TEST_SUITE_P(
    Table, OutputEdits,
    ::testing::Values(EditCase{"Timer0_1", 3, "0.1", double(0.1f), "0.10", ""},
                      EditCase{"Timer60", 3, "60", 60, "60.00", ""},
                      EditCase{"Timer0_09", 3, "0.09", 0.5, "0.50", kTimer},
                      EditCase{"Timer60_01", 3, "60.01", 0.5, "0.50", kTimer},
                      EditCase{"Timer2_5", 3, "2.5", 2.5, "2.50", ""},
                      EditCase{"TimerText", 3, "abc", 0.5, "0.50", kTimer},
                      EditCase{"TimerBeyondSingle", 3, "1e39", 0.5, "0.50", kTimer},
                      EditCase{"Count1", 5, "1", 1, "1", ""}, EditCase{"Count100", 5, "100", 100, "100", ""},
                      EditCase{"Count0", 5, "0", 7, "7", kCount}, EditCase{"Count100_5", 5, "100.5", 7, "7", kCount},
                      EditCase{"Count2_5", 5, "2.5", 2, "2", ""}, EditCase{"Count3_5", 5, "3.5", 4, "4", ""},
                      EditCase{"CountText", 5, "abc", 7, "7", kCount}),
    [](const ::testing::TestParamInfo<EditCase> &info) { return std::string(info.param.name); });

} // namespace

TEST_F(AutoTest, ACountOpensOnlyOnAnOutputOfTypeOne)
{
    openAuto();
    doubleClickAt(outputs(), 2, 5);
    EXPECT_FALSE(tab().txtDIO->isVisible());
    QTest::keyClicks(outputs(), QStringLiteral("7"));
    EXPECT_FALSE(tab().txtDIO->isVisible()) << "a typed key neither";
    clickAt(outputs(), 2, 4); // test status -> consecutive fails
    EXPECT_EQ(dlg->WorkAutomation.DoType(2), 1);
    clickAt(outputs(), 2, 5);
    // The key goes to the grid, not to the edit box. It opens the box on the current cell and
    // becomes its first character, so the 7 must not get lost on the way.
    QTest::keyClicks(outputs(), QStringLiteral("7"));
    ASSERT_TRUE(tab().txtDIO->isVisible());
    EXPECT_EQ(tab().txtDIO->text(), QStringLiteral("7"));
    QTest::keyClick(tab().txtDIO, Qt::Key_Return);
    EXPECT_EQ(dlg->WorkAutomation.DoCount(2), 7);
    EXPECT_EQ(out(2, 5), QStringLiteral("7"));
}

TEST_F(AutoTest, ATimerTypedOverASelectionGoesIntoEveryRowOfIt)
{
    openAuto();
    drag(outputs(), 1, 4, 3);
    QTest::keyClicks(outputs(), QStringLiteral("5"));
    ASSERT_TRUE(tab().txtDIO->isVisible());
    // Clicking in another column commits the edit. The value must go to the rows selected when
    // typing began, not to the row clicked now.
    clickAt(outputs(), 2, 5);
    for (int r = 1; r <= 4; ++r) {
        EXPECT_EQ(dlg->WorkAutomation.DoPulse(r), 5.0f) << r;
        EXPECT_EQ(out(r, 3), QStringLiteral("5.00")) << r;
    }
    // Upwards from output 4 to output 2.
    drag(outputs(), 4, 2, 3);
    QTest::keyClicks(outputs(), QStringLiteral("7"));
    clickAt(outputs(), 2, 5);
    // Output 1 lies outside the second selection, so it keeps the 5 from the first.
    EXPECT_EQ(dlg->WorkAutomation.DoPulse(1), 5.0f);
    for (int r = 2; r <= 4; ++r)
        EXPECT_EQ(dlg->WorkAutomation.DoPulse(r), 7.0f) << r;
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(AutoTest, EscKeepsTheValueAndEnterOnTheLastOutputMovesToTheFirst)
{
    openAuto();
    editOutput(1, 3, QStringLiteral("9"));
    QTest::keyClick(tab().txtDIO, Qt::Key_Escape);
    EXPECT_FALSE(tab().txtDIO->isVisible());
    // Moves to another cell after Esc, because a cancelled text that was still pending would be
    // committed at this moment.
    clickAt(outputs(), 2, 3);
    EXPECT_EQ(dlg->WorkAutomation.DoPulse(1), 0.5f);
    EXPECT_EQ(out(1, 3), QStringLiteral("0.50"));

    editOutput(4, 3, QStringLiteral("7"));
    QTest::keyClick(tab().txtDIO, Qt::Key_Return);
    EXPECT_EQ(dlg->WorkAutomation.DoPulse(4), 7.0f);
    // Row 0 holds the headers, so the step down from output 4 wraps to row 1.
    EXPECT_EQ(outputs()->currentRow(), 1);
    EXPECT_EQ(outputs()->currentColumn(), 3);
    // Enter in the middle moves one output down; Tab acts as Enter.
    editOutput(2, 3, QStringLiteral("3"));
    QTest::keyClick(tab().txtDIO, Qt::Key_Tab);
    EXPECT_EQ(dlg->WorkAutomation.DoPulse(2), 3.0f);
    EXPECT_EQ(outputs()->currentRow(), 3);
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(AutoTest, AValueTypedAndOkPressedWithoutLeavingTheCellIsNotTaken)
{
    openAuto();
    editOutput(1, 3, QStringLiteral("9"));
    // Button 1 is Apply and leaves the dialog open; button 0 is OK and closes it. Neither commits
    // a text still standing in the edit box, so the old 0.5 must survive in memory and on disk.
    QTest::mouseClick(dlg->cmdOK[1], Qt::LeftButton);
    EXPECT_EQ(state.Project.Automation.DoPulse(1), 0.5f) << "Apply";
    editOutput(1, 3, QStringLiteral("9"));
    QTest::mouseClick(dlg->cmdOK[0], Qt::LeftButton);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(state.Project.Automation.DoPulse(1), 0.5f);
    EXPECT_EQ(stored().Automation.DoPulse(1), 0.5f);
    EXPECT_TRUE(messages().isEmpty());
}

// Clicking the type cell goes from 0 to 1, 2 and back to 0. The count of 12 stays stored
// throughout but is shown for type 1 alone, and the response channel's square appears for type 0
// alone. The loop ends on type 0, which the channel checks after it rely on.
TEST_F(AutoTest, TypeCyclesAndTheCountAndChannelCellsFollowIt)
{
    state.Project.Automation.DoCount(1) = 12;
    openAuto();
    const int expected[3] = {1, 2, 0};
    for (int i = 0; i < 3; ++i) {
        clickAt(outputs(), 1, 4);
        const int type = expected[i];
        SCOPED_TRACE(type);
        EXPECT_EQ(dlg->WorkAutomation.DoType(1), type);
        EXPECT_TRUE(same(cellPicture(*outputs(), 1, 4), AutomationTab::cmdDOtype(type)));
        EXPECT_EQ(out(1, 5), type == 1 ? QStringLiteral("12") : QString());
        EXPECT_EQ(background(outputs(), 1, 5), type == 1 ? QColor(Qt::white) : buttonFace());
        EXPECT_EQ(background(outputs(), 1, 7), type == 0 ? QColor(Qt::white) : buttonFace());
        EXPECT_EQ(cellPicture(*outputs(), 1, 7).isNull(), type != 0);
        EXPECT_EQ(outputs()->currentRow(), 1);
        EXPECT_EQ(outputs()->currentColumn(), 4);
    }
    // A response channel toggles red (fire on fail) and green (fire on pass).
    clickAt(outputs(), 1, 7);
    // The matrix is indexed by output and channel, and a channel's column is its number plus 5, so
    // column 7 is channel 2.
    EXPECT_EQ(dlg->WorkAutomation.DoMatrix(1, 2), 1);
    EXPECT_TRUE(same(cellPicture(*outputs(), 1, 7), CellPictures::greenSquare()));
    clickAt(outputs(), 1, 7);
    EXPECT_EQ(dlg->WorkAutomation.DoMatrix(1, 2), 0);
    EXPECT_TRUE(same(cellPicture(*outputs(), 1, 7), CellPictures::redSquare()));
    // The trigger channel's value toggles while its cell stays grey.
    clickAt(outputs(), 1, 6);
    EXPECT_EQ(dlg->WorkAutomation.DoMatrix(1, 1), 1);
    EXPECT_TRUE(cellPicture(*outputs(), 1, 6).isNull());
    EXPECT_EQ(background(outputs(), 1, 6), buttonFace());
    // Active and the contact toggle over a selection.
    drag(outputs(), 1, 3, 1);
    // Start and end are the same cell, so this is a selection of one and toggles the contact of
    // output 2 alone.
    drag(outputs(), 2, 2, 2);
    for (int r = 1; r <= 4; ++r)
        EXPECT_EQ(dlg->WorkAutomation.DoActive(r), r <= 3 ? 1 : 0) << r;
    EXPECT_EQ(dlg->WorkAutomation.DoNormal(2), 0);
    EXPECT_TRUE(same(cellPicture(*outputs(), 2, 2), CellPictures::openContact()));
    EXPECT_TRUE(same(cellPicture(*outputs(), 3, 1), CellPictures::checkBox(true)));
    // A selection over two columns toggles nothing.
    dragCells(outputs(), 4, 1, 4, 2);
    // Both values are still those of the shipped project, as output 4 was outside the earlier
    // selections too.
    EXPECT_EQ(dlg->WorkAutomation.DoActive(4), 0);
    EXPECT_EQ(dlg->WorkAutomation.DoNormal(4), 1);
}

TEST_F(AutoTest, TheRelayModelDecidesTheInputSide)
{
    openAuto();
    ASSERT_EQ(dlg->WorkAutomation.RelayModel, 1);
    pickModel(tab().cmbRelayType, 0);
    EXPECT_EQ(dlg->WorkAutomation.RelayModel, 0);
    // isHidden reports whether the widget itself was hidden, whatever its parents do; isVisible
    // would also be false on a page that is not showing.
    EXPECT_TRUE(tab().frameDI->isHidden());
    EXPECT_TRUE(tab().optDIO[1]->isHidden());
    EXPECT_TRUE(tab().optDIO[2]->isHidden());
    EXPECT_FALSE(tab().optDIO[0]->isHidden());
    pickModel(tab().cmbRelayType, 1);
    EXPECT_EQ(dlg->WorkAutomation.RelayModel, 1);
    EXPECT_FALSE(tab().frameDI->isHidden());
    EXPECT_FALSE(tab().optDIO[1]->isHidden());
    EXPECT_FALSE(tab().optDIO[2]->isHidden());
    // One header row and sixteen patterns, so pattern n is in row n + 1: row 6 holds pattern 5,
    // written in binary as 0101.
    ASSERT_EQ(inputs()->rowCount(), 17);
    EXPECT_EQ(cellText(*inputs(), 0, 0), QStringLiteral("(DI) Pattern"));
    EXPECT_EQ(cellText(*inputs(), 0, 1), QStringLiteral("Active"));
    EXPECT_EQ(cellText(*inputs(), 0, 2), QStringLiteral("Orvo-NDT Project"));
    EXPECT_EQ(cellText(*inputs(), 1, 0), QStringLiteral("(0)  0000"));
    EXPECT_EQ(cellText(*inputs(), 6, 0), QStringLiteral("(5)  0101"));
    EXPECT_EQ(cellText(*inputs(), 16, 0), QStringLiteral("(15)  1111"));
    EXPECT_EQ(inputs()->columnWidth(0) * 15, 1095);
    EXPECT_EQ(dlg->WorkPrefs.DioMode, 0) << "the transport stays as it was";
    QTest::mouseClick(dlg->cmdOK[0], Qt::LeftButton);
    EXPECT_EQ(stored().Automation.RelayModel, 1);
}

// Values the dialog cannot represent must survive an OK without edits. Mode 7 shows the relay page
// with option 0 checked, and model 5 leaves the list without a selection, yet 7 and 5 are what the
// project file holds afterwards.
TEST_F(AutoTest, AStoredTransportAndModelShowAsTheyAreAndStay)
{
    const struct {
        const char *name;
        qint32 mode;
        qint16 model;
        const char *frame;
    } cases[] = {{"ascii with model 0", 1, 0, "frameDIOascii"},
                 {"link with model 1", 2, 1, "frameDIOxFer"},
                 {"unknown mode", 7, 1, "frameDIOrelay"},
                 {"unknown model", 0, 5, "frameDIOrelay"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        state.Project.Prefs.DioMode = c.mode;
        state.Project.Automation.RelayModel = c.model;
        openAuto();
        for (QGroupBox *f : {tab().frameDIOrelay, tab().frameDIOascii, tab().frameDIOxFer})
            EXPECT_EQ(f->isVisible(), f->objectName() == QLatin1String(c.frame)) << f->objectName().toStdString();
        EXPECT_EQ(tab().optDIO[std::size_t(c.mode == 1 || c.mode == 2 ? c.mode : 0)]->isChecked(), true);
        EXPECT_EQ(tab().cmbRelayType->currentIndex(), c.model <= 1 ? c.model : -1);
        // Model 1 alone has the input side, so the unknown model hides it just as model 0 does.
        EXPECT_EQ(tab().frameDI->isHidden(), c.model != 1);
        QTest::mouseClick(dlg->cmdOK[0], Qt::LeftButton);
        EXPECT_EQ(stored().Prefs.DioMode, c.mode);
        EXPECT_EQ(stored().Automation.RelayModel, c.model);
        // Destroys this dialog before the next is built; assigning a new one in open() would
        // construct it while the old one still exists.
        dlg.reset();
    }
}

TEST_F(AutoTest, APatternToggles_PicksItsProjectAndACancelClearsIt)
{
    openAuto();
    clickAt(inputs(), 1, 1);
    EXPECT_EQ(dlg->WorkDio.PatternActive(0), 1);
    EXPECT_TRUE(same(cellPicture(*inputs(), 1, 1), CellPictures::checkBox(true)));
    clickAt(inputs(), 1, 1);
    EXPECT_EQ(dlg->WorkDio.PatternActive(0), 0);

    const QString job = dir.path() + QString::fromUtf8("/pi\u00E8ce.ndt");
    // Queues the answer for the next file dialog. Once the queue is used up, the fake acts as if
    // the operator had cancelled, which the second click on this cell relies on.
    msgs.fileNames << job;
    clickAt(inputs(), 6, 2);
    ASSERT_EQ(msgs.calls.size(), 1);
    EXPECT_EQ(msgs.calls[0].kind, FakeMessageService::Kind::OpenFile);
    EXPECT_EQ(msgs.calls[0].folder, dir.path() + QLatin1Char('/'));
    EXPECT_EQ(msgs.calls[0].text, QString()) << "an empty file name";
    EXPECT_EQ(msgs.calls[0].filter, QStringLiteral("Orvo-NDT Projects (*.ndt)"));
    EXPECT_EQ(cellText(*inputs(), 6, 2), job);
    // The working copy holds each path padded with blanks to 256 characters, while the grid shows
    // it without them.
    EXPECT_EQ(dlg->WorkDio.PatternProject(5).text(), job.leftJustified(256));

    clickAt(inputs(), 6, 2); // cancelled
    EXPECT_EQ(cellText(*inputs(), 6, 2), QString());
    // A cancel does not keep the earlier pick: it empties the entry, which in the padded form
    // means 256 blanks.
    EXPECT_EQ(dlg->WorkDio.PatternProject(5).text(), QString(256, QLatin1Char(' ')));
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(AutoTest, AProjectPathThePatternFileCannotHoldIsRefused)
{
    state.DioSettings.PatternProject(2) = QStringLiteral("  /p/kept.ndt");
    openAuto();
    EXPECT_EQ(cellText(*inputs(), 3, 2), QStringLiteral("/p/kept.ndt")) << "shown without blanks";
    // One slash, 252 letters and the four characters of the extension make 257, one more than an
    // entry can hold.
    const QString tooLong = QLatin1Char('/') + QString(252, QLatin1Char('a')) + QStringLiteral(".ndt");
    // This character has no place in Windows-1252, so the path is refused for its content although
    // it is short enough.
    const QString foreign = QString::fromUtf8("/p/\u4E2D.ndt");
    ASSERT_EQ(tooLong.size(), 257);
    for (const QString &path : {tooLong, foreign}) {
        msgs.calls.clear();
        msgs.fileNames << path;
        clickAt(inputs(), 3, 2);
        EXPECT_EQ(messages(), QStringList{QStringLiteral("The path cannot be stored:\r\n") + path +
                                          QStringLiteral("\r\n(at most 256 characters, Windows-1252 characters only)")});
        EXPECT_EQ(msgs.calls.last().icon, MessageService::Icon::Exclamation);
        // A refusal keeps the earlier project, unlike a cancel, which clears it. The entry no
        // longer has the leading blanks it was given above.
        EXPECT_EQ(dlg->WorkDio.PatternProject(2).text(), QStringLiteral("/p/kept.ndt").leftJustified(256));
        EXPECT_EQ(cellText(*inputs(), 3, 2), QStringLiteral("/p/kept.ndt"));
    }
    // 256 characters fit exactly.
    const QString longest = tooLong.mid(1);
    // Dropping the leading slash leaves exactly 256 characters, so the stored text needs no
    // padding.
    msgs.fileNames << longest;
    clickAt(inputs(), 3, 2);
    EXPECT_EQ(dlg->WorkDio.PatternProject(2).text(), longest);
}

TEST_F(AutoTest, EditedLinkTitlesReopenTheLinkAtEveryApplyAndAreCutTo32)
{
    openAuto();
    clickOption(tab().optDIO[2]);
    window.calls.clear();
    QTest::mouseClick(dlg->cmdOK[1], Qt::LeftButton);
    EXPECT_FALSE(window.calls.contains(QStringLiteral("OpenDIOLink()"))) << "untouched titles leave the link alone";
    const QString title = QStringLiteral("Line Controller Window Title 1234"); // 33
    const QString longTitle = title + QStringLiteral("567");                   // 36
    tab().txtXfer[1]->selectAll();
    QTest::keyClicks(tab().txtXfer[1], longTitle);
    EXPECT_TRUE(dlg->LinkTitlesChanged);
    // Applies twice without typing in between: the first Apply must not clear the mark set by the
    // edit, so the link is closed and opened again the second time.
    for (int apply = 0; apply < 2; ++apply) {
        window.calls.clear();
        QTest::mouseClick(dlg->cmdOK[1], Qt::LeftButton);
        // Looks at the first two calls alone, which fixes their order, closing before opening, and
        // leaves later calls open.
        EXPECT_EQ(window.calls.mid(0, 2), (QStringList{"CloseDIOLink()", "OpenDIOLink()"})) << apply;
    }
    EXPECT_EQ(tab().txtXfer[1]->text(), longTitle) << "the box keeps what was typed";
    EXPECT_EQ(state.DioSettings.LinkPartnerTitle.text(), longTitle.left(32));
    QTest::mouseClick(dlg->cmdOK[0], Qt::LeftButton);
    dlg.reset();

    // A new dialog starts with the mark cleared and reads the titles from the committed settings,
    // so it shows the 32 characters kept and an OK leaves the link alone.
    openAuto();
    EXPECT_EQ(tab().txtXfer[1]->text(), longTitle.left(32));
    window.calls.clear();
    QTest::mouseClick(dlg->cmdOK[0], Qt::LeftButton);
    EXPECT_FALSE(window.calls.contains(QStringLiteral("CloseDIOLink()")));
    EXPECT_FALSE(window.calls.contains(QStringLiteral("OpenDIOLink()")));
}

TEST_F(AutoTest, OkWritesThePatternFileAndTheProjectAsTheWorkingCopies)
{
    openAuto();
    clickAt(inputs(), 4, 1); // pattern 3 active
    const QString job = dir.path() + QStringLiteral("/job.ndt");
    msgs.fileNames << job;
    clickAt(inputs(), 10, 2); // pattern 9
    tab().txtXfer[0]->selectAll();
    QTest::keyClicks(tab().txtXfer[0], QStringLiteral("Station A"));
    tab().txtXfer[1]->selectAll();
    QTest::keyClicks(tab().txtXfer[1], QStringLiteral("Line B"));
    clickAt(outputs(), 2, 1);
    clickAt(outputs(), 3, 4);
    editOutput(4, 3, QStringLiteral("1.25"));
    // Enter commits the timer. Without it the OK below would drop the typed 1.25, as text left in
    // the edit box is not taken.
    QTest::keyClick(tab().txtDIO, Qt::Key_Return);
    clickOption(tab().optDIO[1]);
    tab().cwnPort->setValue(4);
    // Copied before OK so that the file and the project are compared with what the operator had
    // set, not with anything the commit might change in the dialog.
    const TDioSettings work = dlg->WorkDio;
    const TAutomation automation = dlg->WorkAutomation;
    QTest::mouseClick(dlg->cmdOK[0], Qt::LeftButton);

    const QByteArray dio = bytes(dioFile());
    // Sixteen flags of two bytes start at 16 and end at 48, sixteen paths of 256 bytes end at
    // 4144, and two titles of 32 bytes end at 4208. Pattern 3's flag is thus at 22 and pattern 9's
    // path at 2352.
    ASSERT_EQ(dio.size(), 4208);
    for (int n = 0; n <= 15; ++n) {
        EXPECT_EQ(qFromLittleEndian<qint16>(dio.constData() + 16 + 2 * n), n == 3 ? 1 : 0) << n;
        const QByteArray project = n == 9 ? job.toLatin1() : QByteArray();
        // Unused entries are filled with blanks, not zero bytes, so an empty project is compared
        // as 256 spaces.
        EXPECT_EQ(dio.mid(48 + 256 * n, 256), project.leftJustified(256, ' ')) << n;
    }
    EXPECT_EQ(dio.mid(4144, 32), QByteArray("Station A").leftJustified(32, ' '));
    EXPECT_EQ(dio.mid(4176, 32), QByteArray("Line B").leftJustified(32, ' '));
    EXPECT_EQ(state.DioSettings, work);

    const TProject p = stored();
    EXPECT_EQ(p.Automation, automation);
    EXPECT_EQ(p.Automation.ComPort, 4);
    EXPECT_EQ(p.Automation.DoActive(2), 1);
    EXPECT_EQ(p.Automation.DoType(3), 1);
    EXPECT_EQ(p.Automation.DoPulse(4), 1.25f);
    EXPECT_EQ(p.Prefs.DioMode, 1);
}

// A stored port out of range is not moved to the nearest limit: 12 becomes 1, not 9. The value
// shown is also what OK writes, so opening and confirming replaces the stored 0 or 12.
TEST_F(AutoTest, AStoredPortOutsideOneToNineShowsAndIsCommittedAsOne)
{
    for (qint16 port : {0, 12, 9}) {
        SCOPED_TRACE(port);
        state.Project.Automation.ComPort = port;
        openAuto();
        const int shown = port == 9 ? 9 : 1;
        EXPECT_EQ(tab().cwnPort->value(), shown);
        tab().cwnPort->setValue(15);
        EXPECT_EQ(tab().cwnPort->value(), 9) << "the box holds nothing beyond 9";
        // Puts the shown value back after the limit check, because OK would otherwise commit the
        // 9.
        tab().cwnPort->setValue(shown);
        QTest::mouseClick(dlg->cmdOK[0], Qt::LeftButton);
        EXPECT_EQ(stored().Automation.ComPort, shown);
        dlg.reset();
    }
}
