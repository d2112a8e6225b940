// The display preferences: the nine colour buttons, the picker, OK, Apply and Cancel.
#include "config_fixture.h"

#include "frmdisplayprefs.h"
#include "setupwindows.h"
#include "userlevel.h"

#include <functional>

namespace {

// The fixture drives the window through real mouse clicks. Answers for the colour dialog are
// queued in msgs.colors before a click, and an empty queue counts as cancelled. Picks go into the
// window's EditColors and reach state.Project.Colors, the file and the main window only through OK
// or Apply, so the tests compare these places separately.
class DisplayPrefsTest : public SetupWindowsTest
{
  protected:
    void SetUp() override
    {
        SetupWindowsTest::SetUp();
        // The window stays open at level 3 and closes when the level drops to 2, as a later test
        // shows, so every test starts here.
        state.UserLevel = 3;
    }

    // Opens the window through the manager, or hands back the one already open. The result can be
    // null, so callers assert on it before use.
    frmDisplayPrefs *openPrefs()
    {
        return showAndWait(*windows, SetupWindow::frmDisplayPrefs, [this] { return windows->displayPrefs(); });
    }
    static void click(QPushButton *b) { QTest::mouseClick(b, Qt::LeftButton); }
    // The buttons with the field each edits, in the table's order.
    struct ButtonField {
        QPushButton *button;
        Colour TColors::*plain; // or null for an array element
        // Bounded arrays count from 1, so this takes elements 1 to 3 and the range array 1 to 2.
        // One of the three member pointers is set in each row.
        Bounded<Colour, 1, 3> TColors::*graph;
        Bounded<Colour, 1, 2> TColors::*range;
        // The array element, counted from 1. It is 0 in the rows with a plain field, where it is
        // not read.
        int element;
    };
    // The order matters: the caption list in the first test and the pick numbers in the second
    // follow it, so a moved row needs the same move there. The button arrays count from 0 and the
    // colour arrays from 1, which is why cmdPlot[0] goes with GraphColor(1).
    static std::vector<ButtonField> buttonsOf(frmDisplayPrefs *w)
    {
        return {{w->cmdPanel[0], &TColors::PanelColor, nullptr, nullptr, 0},
                {w->cmdPanel[1], &TColors::PassColor, nullptr, nullptr, 0},
                {w->cmdPanel[2], &TColors::FailColor, nullptr, nullptr, 0},
                {w->cmdPlot[0], nullptr, &TColors::GraphColor, nullptr, 1},
                {w->cmdPlot[1], nullptr, &TColors::GraphColor, nullptr, 2},
                {w->cmdPlot[2], nullptr, &TColors::GraphColor, nullptr, 3},
                {w->cmdRange[0], nullptr, nullptr, &TColors::RangeColor, 1},
                {w->cmdRange[1], nullptr, nullptr, &TColors::RangeColor, 2},
                {w->cmdTrace, &TColors::TraceColor, nullptr, nullptr, 0}};
    }
    // Reads a button's field from whichever colour set is passed, be it the project's or the
    // window's edited copy. The last return relies on the range pointer being set when the other
    // two are null.
    static Colour field(const TColors &c, const ButtonField &f)
    {
        if (f.plain)
            return c.*f.plain;
        if (f.graph)
            return (c.*f.graph)(f.element);
        return (c.*f.range)(f.element);
    }
    // Counts the colour dialogs only, leaving message boxes in the same log out of the number.
    int colourDialogs() const
    {
        int n = 0;
        for (const auto &c : msgs.calls)
            n += c.kind == FakeMessageService::Kind::Color;
        return n;
    }
};

} // namespace

TEST_F(DisplayPrefsTest, EveryTextFitsAndTheButtonsShowTheProjectsColours)
{
    frmDisplayPrefs *w = openPrefs();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Display Preferences"));
    expectTextsFit(*w, QStringLiteral("displayprefs.png"));

    const QStringList captions = {"Background", "Pass", "Fail", "Background", "Grid", "Border",
                                  "Range X LO", "Range X HI", "Inspection"};
    const auto buttons = buttonsOf(w);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        EXPECT_EQ(buttons[i].button->text(), captions[qsizetype(i)]) << i;
        // The colour is compared as a 64-bit value because buttonColour gives -1 for a button that
        // has not been painted yet.
        EXPECT_EQ(frmDisplayPrefs::buttonColour(buttons[i].button), qint64(field(state.Project.Colors, buttons[i])))
            << buttons[i].button->objectName().toStdString();
    }
    EXPECT_EQ(w->cmdPanel[1]->palette().color(QPalette::Button), QColor(0, 255, 0));
    EXPECT_EQ(w->framePanel->title(), QStringLiteral("Panel Colors"));
    EXPECT_EQ(w->framePlot->title(), QStringLiteral("Plot Colors"));
    EXPECT_EQ(w->frameRange->title(), QStringLiteral("Range Colors"));
    EXPECT_EQ(w->frameTrace->title(), QStringLiteral("Inspection Trace"));
    // With both flags off, pressing Enter cannot set off OK, Apply or Cancel as a default button.
    for (QPushButton *b : {w->cmdOK[0], w->cmdOK[1], w->cmdCancel}) {
        EXPECT_FALSE(b->isDefault()) << b->objectName().toStdString();
        EXPECT_FALSE(b->autoDefault()) << b->objectName().toStdString();
    }
    EXPECT_EQ(w->cmdOK[0]->text(), QStringLiteral("&OK"));
    EXPECT_EQ(w->cmdOK[1]->text(), QStringLiteral("&Apply"));
    EXPECT_EQ(w->cmdCancel->text(), QStringLiteral("&Cancel"));

    // At the main window's corner plus the border offset; the classic height.
    const TwipsRect main = window.geometryTwips(MainArea::Window);
    EXPECT_EQ(w->frameGeometry().topLeft(), QPoint(twipsToPixels(main.left + 300), twipsToPixels(main.top + 300)));
    // QRect::bottom() is the last row inside the rectangle, so adding 1 gives the true lower edge
    // before the conversion to twips.
    const int okBottom = pixelsToTwips(w->cmdOK[0]->geometry().bottom() + 1);
    // The outer height is the lower edge of OK plus 420 twips in all.
    EXPECT_EQ(w->frameGeometry().height(), twipsToPixels(okBottom + 300 + 120));
    EXPECT_EQ(w->parentWidget(), nullptr);
}

// Each button opens the colour dialog with no starting colour and edits its own field only.
TEST_F(DisplayPrefsTest, EachButtonPicksItsOwnFieldAndCancelStoresNothing)
{
    frmDisplayPrefs *w = openPrefs();
    ASSERT_NE(w, nullptr);
    // Taken before the first pick, so the comparison at the end covers all nine edits and the
    // cancel.
    const QByteArray before = hash(projectFile());
    const TColors original = state.Project.Colors;
    const auto buttons = buttonsOf(w);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        // Blue runs from 30 to 38, a different value for each button, so a pick that lands in
        // another button's field is noticed. The last one, the trace button, gets 38.
        const Colour pick = rgbColor(10, 20, int(30 + i));
        msgs.colors << std::optional<qint32>(pick);
        // Copied anew in each round, because earlier picks stay in EditColors. Comparing with the
        // original colours would report those as changes.
        const TColors edited = w->EditColors;
        click(buttons[i].button);
        EXPECT_EQ(msgs.calls.last().kind, FakeMessageService::Kind::Color);
        EXPECT_EQ(msgs.calls.last().text, QStringLiteral("0")) << "no starting colour of its own";
        EXPECT_EQ(field(w->EditColors, buttons[i]), pick) << i;
        EXPECT_EQ(frmDisplayPrefs::buttonColour(buttons[i].button), qint64(pick)) << i;
        for (std::size_t j = 0; j < buttons.size(); ++j) {
            if (j != i) {
                EXPECT_EQ(field(w->EditColors, buttons[j]), field(edited, buttons[j])) << i << " changed " << j;
            }
        }
    }
    EXPECT_EQ(w->cmdTrace->palette().color(QPalette::Button), QColor(10, 20, 38));
    // Nine picks later the project's colours are still the old ones, since the window works on its
    // own copy.
    EXPECT_EQ(state.Project.Colors, original);
    click(w->cmdCancel);
    // Lets the close finish before the manager is asked whether the window is still loaded.
    QApplication::processEvents();
    EXPECT_FALSE(windows->isLoaded(SetupWindow::frmDisplayPrefs));
    EXPECT_EQ(state.Project.Colors, original);
    EXPECT_EQ(hash(projectFile()), before);
    EXPECT_FALSE(window.calls.contains(QStringLiteral("initBackGroundColors()")));
}

TEST_F(DisplayPrefsTest, ACancelledColourDialogLeavesTheButtonAsItWas)
{
    frmDisplayPrefs *w = openPrefs();
    ASSERT_NE(w, nullptr);
    const TColors edited = w->EditColors;
    // The painted colour is kept as well as the edited fields, so a repaint without a change of
    // data would also be caught.
    const QColor shown = w->cmdRange[1]->palette().color(QPalette::Button);
    click(w->cmdRange[1]); // no scripted answer: cancelled
    EXPECT_EQ(colourDialogs(), 1);
    EXPECT_EQ(w->EditColors, edited);
    EXPECT_EQ(frmDisplayPrefs::buttonColour(w->cmdRange[1]), qint64(edited.RangeColor(2)));
    EXPECT_EQ(w->cmdRange[1]->palette().color(QPalette::Button), shown);
    // The cancelled dialog must pass silently. It is in the call log but does not count as a
    // message.
    EXPECT_EQ(msgs.messageCount(), 0);
}

// Apply stores, saves and recolours the main window, and stays open; OK does the same and
// closes. The spare words travel through unchanged.
TEST_F(DisplayPrefsTest, ApplyStoresSavesAndStaysOpenOkClosesAndTheSpareWordsStay)
{
    // Values that would not turn up by chance, one of them negative, so that a lost, zeroed or
    // swapped word shows up after the save.
    state.Project.Colors.Spare = {0x11223344, -5};
    frmDisplayPrefs *w = openPrefs();
    ASSERT_NE(w, nullptr);
    msgs.colors << std::optional<qint32>(rgbColor(1, 2, 3));
    click(w->cmdPlot[1]);
    click(w->cmdOK[1]);
    EXPECT_TRUE(w->cmdOK[1]->hasFocus());
    EXPECT_EQ(state.Project.Colors.GraphColor(2), rgbColor(1, 2, 3));
    // Read back from the file: Apply has saved the pick, not just copied it into memory.
    EXPECT_EQ(stored().Colors.GraphColor(2), rgbColor(1, 2, 3));
    EXPECT_EQ(window.calls.count(QStringLiteral("initBackGroundColors()")), 1);
    // A close might still be waiting in the event queue, so the queue is run first. Only then does
    // the check below prove that Apply leaves the window open.
    QApplication::processEvents();
    EXPECT_TRUE(windows->isLoaded(SetupWindow::frmDisplayPrefs));

    msgs.colors << std::optional<qint32>(rgbColor(200, 100, 50));
    click(w->cmdPanel[2]);
    // QPointer turns null when its object is deleted, which lets the test see the deletion without
    // touching w, which must not be used after the close.
    QPointer<frmDisplayPrefs> alive(w);
    click(w->cmdOK[0]);
    QApplication::processEvents();
    EXPECT_FALSE(windows->isLoaded(SetupWindow::frmDisplayPrefs));
    EXPECT_TRUE(alive.isNull()) << "the closed window goes";
    // One recolouring from Apply and one from OK.
    EXPECT_EQ(window.calls.count(QStringLiteral("initBackGroundColors()")), 2);
    const TColors onDisk = stored().Colors;
    EXPECT_EQ(onDisk.FailColor, rgbColor(200, 100, 50));
    // Picked before Apply, and still there after OK has stored the whole set a second time.
    EXPECT_EQ(onDisk.GraphColor(2), rgbColor(1, 2, 3));
    EXPECT_EQ(onDisk.Spare, (std::array<qint32, 2>{0x11223344, -5}));
    EXPECT_EQ(state.Project.Colors.Spare, (std::array<qint32, 2>{0x11223344, -5}));
}

// A colour the core's rule refuses resets the colours in memory, once, and leaves the file.
TEST_F(DisplayPrefsTest, ARefusedColourResetsTheColoursInMemoryOnly)
{
    // Both values go into the trace colour, one with a nonzero high byte and the other with the
    // system colour bit and an index that is not known.
    struct Case {
        const char *name;
        quint32 value;
    } cases[] = {{"high byte", 0x12345678u}, {"unknown system colour", 0x800000FFu}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        msgs.calls.clear();
        // The cast keeps the bit pattern. 0x800000FF becomes a negative number, as Colour is
        // signed.
        state.Project.Colors.TraceColor = qint32(c.value);
        state.Project.Colors.Spare = {7, 8};
        const QByteArray before = hash(projectFile());
        frmDisplayPrefs *w = openPrefs();
        ASSERT_NE(w, nullptr);
        // Opening alone raises the message, and it does so once, although the reset covers all the
        // colours.
        ASSERT_EQ(msgs.calls.size(), 1);
        EXPECT_EQ(msgs.calls[0].text, QStringLiteral("Invalid Color Defined...\r\nReset Colors"));
        EXPECT_EQ(msgs.calls[0].buttons, MessageService::Buttons::Ok);
        EXPECT_EQ(state.Project.Colors.TraceColor, RecordDefaults::TraceColor);
        // The panel colour was not the refused one, yet it is checked against its default too, as
        // the reset is not limited to the bad field.
        EXPECT_EQ(state.Project.Colors.PanelColor, RecordDefaults::PanelColor);
        EXPECT_EQ(state.Project.Colors.Spare, (std::array<qint32, 2>{7, 8})) << "the spare words are left alone";
        // The window edits the colours as they are after the reset, not the refused set it was
        // opened with.
        EXPECT_EQ(w->EditColors, state.Project.Colors);
        // The plot buttons came first and show their colours; the rest was not repainted.
        EXPECT_EQ(frmDisplayPrefs::buttonColour(w->cmdPlot[0]), qint64(state.Project.Colors.GraphColor(1)));
        EXPECT_EQ(frmDisplayPrefs::buttonColour(w->cmdTrace), -1);
        // The window has to go before the next row, because another request would only raise the
        // open one and would not look at the new colour.
        click(w->cmdCancel);
        QApplication::processEvents();
        EXPECT_EQ(hash(projectFile()), before) << "nothing is saved";
        // Still the one message from opening; Cancel adds none.
        EXPECT_EQ(msgs.messageCount(), 1);
    }
}

// The level that opened the window goes, or another project is loaded: the window closes
// and stores nothing.
TEST_F(DisplayPrefsTest, LeavingTheManagerLevelOrAnotherProjectClosesWithoutStoring)
{
    const struct Case {
        const char *name;
        // Runs while the window holds a pick that has not been stored, which is the moment when a
        // wrong save would show.
        std::function<void(frmDisplayPrefs *)> meanwhile;
        QStringList messages;
    } cases[] = {
        {"the level lowered",
         [this](frmDisplayPrefs *) {
             std::int16_t last = 0;
             // Setting the same level again must not close the window, so the closing below is due
             // to the drop to 2 and not to the call itself.
             SetUserLevel(window, 3, true, true, last);
             EXPECT_TRUE(windows->isLoaded(SetupWindow::frmDisplayPrefs)) << "the manager's level keeps it";
             state.UserLevel = 2;
             SetUserLevel(window, 2, true, true, last);
         },
         {}},
        {"another project loaded",
         [this](frmDisplayPrefs *w) {
             // Raising the counter stands in for loading a project. The window notices that it was
             // opened for an earlier one when Apply is clicked, and it then closes instead of
             // storing.
             ++state.projectGeneration;
             click(w->cmdOK[1]);
         },
         {"The project was changed while this window was open.\nNothing was stored."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        state.UserLevel = 3;
        msgs.calls.clear();
        window.calls.clear();
        frmDisplayPrefs *w = openPrefs();
        ASSERT_NE(w, nullptr);
        // Without an edit that differs from the project, the unchanged file and colours below
        // would prove nothing.
        msgs.colors << std::optional<qint32>(rgbColor(9, 9, 9));
        click(w->cmdPanel[0]);
        const QByteArray before = hash(projectFile());
        const TColors original = state.Project.Colors;
        c.meanwhile(w);
        QApplication::processEvents();
        EXPECT_FALSE(windows->isLoaded(SetupWindow::frmDisplayPrefs));
        // The lowered level closes the window without a word, while the changed project is
        // reported. The colour dialog from the pick is not among these texts.
        EXPECT_EQ(msgs.texts(), c.messages);
        EXPECT_EQ(hash(projectFile()), before);
        EXPECT_EQ(state.Project.Colors, original);
        EXPECT_FALSE(window.calls.contains(QStringLiteral("initBackGroundColors()")));
    }
}

TEST_F(DisplayPrefsTest, F1OpensTheHelpAndASecondRequestOnlyRaisesTheWindow)
{
    frmDisplayPrefs *w = openPrefs();
    ASSERT_NE(w, nullptr);
    w->activateWindow();
    // Activation is up to the window system and takes effect later, so the test waits for it
    // before sending the key.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    // The key goes to a button, not to the window itself, so this also shows that F1 works while a
    // child has the focus.
    QTest::keyClick(w->cmdPanel[0], Qt::Key_F1);
    EXPECT_EQ(window.calls.count(QStringLiteral("mnuHelp_Click(1)")), 1);

    // An unsaved pick serves as the marker: a window rebuilt from the project would have lost it,
    // so finding it after the second request shows that the same edit is still going on.
    msgs.colors << std::optional<qint32>(rgbColor(4, 5, 6));
    click(w->cmdPlot[0]);
    windows->show(SetupWindow::frmDisplayPrefs, false);
    EXPECT_EQ(windows->displayPrefs(), w);
    EXPECT_EQ(w->EditColors.GraphColor(1), rgbColor(4, 5, 6)) << "nothing is rebuilt";
}
