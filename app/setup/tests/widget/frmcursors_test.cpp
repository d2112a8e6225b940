// The cursor read-out: which markers it lists, how it sizes itself, and what opening and
// closing store.
#include "config_fixture.h"

#include "colors.h"
#include "format.h"
#include "frmcursors.h"
#include "setupwindows.h"

namespace {

// The fixture gives ten windows of the display channel a marker on both graphs but enables only 2,
// 5 and 7. The read-out takes its settings from state and its positions from the window double,
// which logs every read. A test can therefore tell from the label and the log which windows were
// used, on which graph and in what order.
class CursorsTest : public SetupWindowsTest
{
  protected:
    void SetUp() override
    {
        SetupWindowsTest::SetUp();
        state.TestMode = 0;
        state.SpecGraphShown = BoolYes;
        state.TimeGraphShown = BoolNo;
        state.CursorsOn = BoolNo;
        // The channel is the first index of the limit arrays below, so a value under 1 must stop
        // here. A fatal failure in SetUp also keeps the test body from running.
        ASSERT_GE(state.DisplayChannel, 1);
        ch = state.DisplayChannel;
        for (int k = 1; k <= 10; ++k) {
            state.Project.Prefs.LimitEnabled(ch, k) = 0;
            state.Project.Limits.XAxis(ch, k) = 1;
            // The key is the spectrum flag and the window number. Window 2 gets 2000.5 and 0.02 on
            // the spectrum but 0.002 and -0.4 on the time graph, so a read from the wrong graph
            // gives other values.
            window.markers[{true, k}] = {1000.0 * k + 0.5, 0.01 * k};
            window.markers[{false, k}] = {0.001 * k, -0.2 * k};
        }
        for (int k : {2, 5, 7})
            state.Project.Prefs.LimitEnabled(ch, k) = 1;
        // Nothing stored: the designed size.
        state.Project.Prefs.CursorWindow = TWindowPos{};
    }

    // Opens the read-out through the window manager, as the program would, and may return null, so
    // callers assert on the result first.
    frmCursors *openReadout()
    {
        return showAndWait(*windows, SetupWindow::frmCursors, [this] { return windows->cursorReadout(); });
    }
    // Builds the expected text with the same FormatValue, so the tests check which lines appear
    // and in what order, not the number format. Every line ends in a line break, the last one too.
    QString line(bool spectrum, int k) const
    {
        const MarkerPosition m = window.markers.at({spectrum, k});
        return FormatValue(m.x) + QStringLiteral(", ") + FormatValue(m.y) + QStringLiteral("\r\n");
    }
    // Measures the outer frame, title bar included, because the stored and computed heights refer
    // to that and not to the client area.
    static int outerHeightTwips(const QWidget *w) { return pixelsToTwips(w->frameGeometry().height()); }

    int ch = 0;
};

} // namespace

TEST_F(CursorsTest, ListsTheEnabledWindowsMarkersOfTheShownGraphInOrder)
{
    frmCursors *w = openReadout();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Cursor Values"));
    EXPECT_EQ(w->parentWidget(), &owner);
    EXPECT_EQ(w->cLabel->text(), line(true, 2) + line(true, 5) + line(true, 7));
    EXPECT_EQ(window.markerReads, (QStringList{"markerPosition(s,2)", "markerPosition(s,5)", "markerPosition(s,7)"}))
        << "a disabled window reads no marker, though its marker has a position";
    // Three lines of 235 twips plus 360 make 1065. This is only a lower bound, since a taller
    // window is left as it is.
    EXPECT_GE(outerHeightTwips(w), 3 * 235 + 360);
    EXPECT_EQ(w->cLabel->textFormat(), Qt::PlainText);
    EXPECT_EQ(w->cLabel->palette().color(QPalette::Window),
              colors::toQColor(quint32(state.Project.Colors.PanelColor)).color);
    // The label at 30, 30 twips, the classic allowances off the outer frame.
    const QRect outer = w->frameGeometry();
    EXPECT_EQ(w->cLabel->pos(), QPoint(twipsToPixels(30), twipsToPixels(30)));
    // The label takes the outer width less 60 twips, but stays 2 pixels narrower than the client
    // area when the frame's borders would make it too wide. The height below follows the same
    // pattern with 360.
    EXPECT_EQ(w->cLabel->width(), std::min(twipsToPixels(pixelsToTwips(outer.width()) - 60), w->width() - 2));
    EXPECT_EQ(w->cLabel->height(), std::min(twipsToPixels(pixelsToTwips(outer.height()) - 360), w->height() - 2));
    expectTextsFit(*w, QStringLiteral("cursors.png"));
}

// The graph a window's marker is read from follows its axis and the graph shown.
TEST_F(CursorsTest, WhatTheShownGraphAndTheModeLeaveInTheLabel)
{
    // Together the rows show that axis 0 is read on the time graph only, that 1 and 2 are read on
    // the spectrum, and that a negative axis does not count as time.
    const struct Case {
        const char *name;
        qint16 testMode;
        qint16 spectrumShown;
        qint16 axis5; // window 5's axis (2 and 7 stay on the frequency axis)
        QStringList reads;
    } cases[] = {
        {"time graph shown", 0, BoolNo, 1, {}},
        {"investigation mode", 1, BoolYes, 1, {}},
        {"a time window on the time graph", 0, BoolNo, 0, {"markerPosition(t,5)"}},
        {"a time window beside the spectrum graph", 0, BoolYes, 0, {"markerPosition(s,2)", "markerPosition(s,7)"}},
        {"an axis beyond the frequency code", 0, BoolYes, 2,
         {"markerPosition(s,2)", "markerPosition(s,5)", "markerPosition(s,7)"}},
        {"a negative axis", 0, BoolNo, -1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        state.TestMode = c.testMode;
        state.SpecGraphShown = c.spectrumShown;
        state.Project.Limits.XAxis(ch, 5) = c.axis5;
        // The log is shared by all rows, so it is emptied before the constructor below fills the
        // label.
        window.markerReads.clear();
        // Built directly and never shown: the constructor alone must have filled the label by the
        // next line.
        frmCursors w(state, window, nullptr);
        EXPECT_EQ(window.markerReads, c.reads);
        QString text;
        // Rebuilds the label from the expected reads. In "markerPosition(t,5)" character 15 is the
        // graph letter and 17 the window number, so this works for single-digit windows only.
        for (const QString &r : c.reads)
            text += line(r.at(15) == u's', r.at(17).digitValue());
        EXPECT_EQ(w.cLabel->text(), text);
        EXPECT_GE(outerHeightTwips(&w), int(c.reads.size()) * 235 + 360);
    }
}

TEST_F(CursorsTest, TheStoredGeometryIsRestoredAndATallerWindowKeepsItsHeight)
{
    // The fields are top, left, height after width, then the shown flag: 1500 is the top and 3000
    // the left edge, the reverse of QRect's order below.
    state.Project.Prefs.CursorWindow = {1500, 3000, 2400, 3000, BoolNo};
    frmCursors *w = openReadout();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->frameGeometry(), QRect(twipsToPixels(3000), twipsToPixels(1500), twipsToPixels(2400),
                                        twipsToPixels(3000)));
    // Three lines need 1065 twips, which is less than the stored 3000, so this second fill has no
    // reason to resize.
    w->FillCursorLabel();
    EXPECT_EQ(outerHeightTwips(w), 3000) << "the fill never shrinks the window";

    // A lower window grows to the lines, once more on every fill that needs it.
    w->resize(w->width(), twipsToPixels(600));
    w->FillCursorLabel();
    // Starting from a window that is too low, the height lands exactly on the 1065 twips needed,
    // not merely above them.
    EXPECT_EQ(outerHeightTwips(w), 3 * 235 + 360);
}

TEST_F(CursorsTest, OpeningAndClosingSwitchTheCursorsAndStoreTheWindow)
{
    state.Project.Prefs.CursorWindow = {1200, 2400, 1800, 1500, BoolNo};
    frmCursors *w = openReadout();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(state.CursorsOn, BoolYes);
    EXPECT_EQ(window.entry(MainEntry::CursorButton).colour, 0x00FF00u);
    EXPECT_TRUE(window.entry(MainEntry::DisplayShowCursor).checked);
    EXPECT_EQ(state.ProjectHeader.Initialized, 1);
    // Read back from the file, so this shows that opening already saves the shown flag, before
    // anything is closed.
    TWindowPos onDisk = stored().Prefs.CursorWindow;
    EXPECT_EQ(onDisk.Shown, BoolYes);
    EXPECT_EQ(onDisk.Top, 1200);
    EXPECT_EQ(onDisk.Height, 1500);
    // The designed size is what the defaults give.
    EXPECT_EQ(RecordDefaults::CursorWindowWidth, 1200);

    w->move(twipsToPixels(4500), twipsToPixels(3000));
    w->resize(twipsToPixels(2700), twipsToPixels(2100));
    // Taken before the unload, because the window may be gone afterwards.
    const QRect outer = w->frameGeometry();
    std::int16_t cancel = 0;
    w->Form_Unload(cancel);
    QApplication::processEvents();
    EXPECT_FALSE(windows->isLoaded(SetupWindow::frmCursors));
    EXPECT_EQ(state.CursorsOn, BoolNo);
    EXPECT_EQ(window.entry(MainEntry::CursorButton).colour, 0x8000000Fu);
    EXPECT_FALSE(window.entry(MainEntry::DisplayShowCursor).checked);
    onDisk = stored().Prefs.CursorWindow;
    // The outer frame, in whole twips.
    EXPECT_EQ(onDisk, (TWindowPos{3000, 4500, pixelsToTwips(outer.width()), pixelsToTwips(outer.height()), BoolNo}));
    // resize sets the client area while the stored width is that of the outer frame, so it can be
    // larger than 2700 by the borders.
    EXPECT_GE(onDisk.Width, 2700);
    EXPECT_EQ(state.Project.Prefs.CursorWindow, onDisk);

    // The close box runs the same step.
    w = openReadout();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(stored().Prefs.CursorWindow.Shown, BoolYes);
    w->close();
    EXPECT_EQ(stored().Prefs.CursorWindow.Shown, BoolNo);
    EXPECT_EQ(state.CursorsOn, BoolNo);
    // Two openings and two closings, with one call on the button for each.
    EXPECT_EQ(window.callsFor(MainEntry::CursorButton).size(), 4u);
}
