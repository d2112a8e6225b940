// Limit editing on the graphs of the real main window: hovering and dragging the handles
// of window A, the refusals, the mends around markers, track modes and keys, the marker
// steps and the splitter between the graphs.
#include "ndt_fixture.h"

#include "filelayer.h"
#include "format.h"
#include "frmndt_graphs.h"
#include "graphview.h"
#include "textsfit.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include <qcustomplot.h>

namespace
{

using Axis = GraphView::Axis;

class EditTest : public NdtTest
{
  protected:
    // The tests aim the mouse in axis values that are converted to pixels, so the plots need their
    // final size. The window is shown at a fixed 1280 x 800 and the events are handled before a
    // test takes any position.
    void startEditing(const std::function<void(AppState &)> &adjust = {})
    {
        writeDefaultLimitsProject(adjust);
        start();
        w->showNormal();
        w->resize(1280, 800);
        QCoreApplication::processEvents();
    }
    // Window A selected by its status cell, graphical editing unlocked.
    void selectAUnlocked()
    {
        // Row 1 of the status grid is channel 2 and column 1 is window A. A failed ASSERT leaves
        // this helper but not the test that called it.
        const QPoint c = w->gridStatus->visualItemRect(w->gridStatus->item(1, 1)).center();
        QTest::mouseClick(w->gridStatus->viewport(), Qt::LeftButton, {}, c);
        ASSERT_EQ(state.SelectedLimit, 1);
        // Button 0 is the one on view while editing is locked; clicking it sets LimitEditOn to 1.
        g().cmdLockLimit[0]->click();
        ASSERT_EQ(g().LimitEditOn, 1);
    }

    NdtGraphs &g() { return *w->findChild<NdtGraphs *>(); }
    GraphView &sg() { return *g().sGraph; }
    GraphView &tg() { return *g().tGraph; }

    // Turns axis values into a position inside the plot widget. The replot comes first so that a
    // range or size just changed is used. coordsToPixel counts from the corner of the GraphView,
    // so the plot's own offset is taken off.
    QPointF at(GraphView &v, double x, double y)
    {
        v.replot();
        return v.coordsToPixel(x, y) - QPointF(v.customPlot()->pos());
    }
    // Sends one event straight to the plot and returns after it has been handled, so the effect
    // can be checked on the next line. b is the button that changed and held the buttons down
    // afterwards: a move during a drag has no b, a release has nothing held.
    void mouse(GraphView &v, QEvent::Type t, QPointF p, Qt::MouseButton b, Qt::MouseButtons held,
               Qt::KeyboardModifiers mods = {})
    {
        QWidget *plot = v.customPlot();
        QMouseEvent e(t, p, plot->mapToGlobal(p), b, held, mods);
        QApplication::sendEvent(plot, &e);
    }
    void hover(GraphView &v, double x, double y) { mouse(v, QEvent::MouseMove, at(v, x, y), Qt::NoButton, {}); }
    void press(GraphView &v, double x, double y, Qt::KeyboardModifiers mods = {})
    {
        mouse(v, QEvent::MouseButtonPress, at(v, x, y), Qt::LeftButton, Qt::LeftButton, mods);
    }
    void dragTo(GraphView &v, double x, double y)
    {
        mouse(v, QEvent::MouseMove, at(v, x, y), Qt::NoButton, Qt::LeftButton);
    }
    void release(GraphView &v, double x, double y)
    {
        mouse(v, QEvent::MouseButtonRelease, at(v, x, y), Qt::LeftButton, {});
    }
    // Hover, press, drag and release: one whole drag on the graph.
    void drag(GraphView &v, double x0, double y0, double x1, double y1)
    {
        // The move without a button comes first because hovering is what finds the handle; the
        // press then takes hold of it. The stop halfway makes the drag at least two moves, as with
        // a real mouse.
        hover(v, x0, y0);
        press(v, x0, y0);
        dragTo(v, (x0 + x1) / 2, (y0 + y1) / 2);
        dragTo(v, x1, y1);
        release(v, x1, y1);
    }
    // Reads as empty when the value box is hidden, whatever text the label still holds.
    QString caption() const { return g_const().frameValue->isHidden() ? QString() : g_const().lblValue->text(); }
    const NdtGraphs &g_const() const { return *w->findChild<NdtGraphs *>(); }
    // Reads the limits back from the project file into a fresh state, so a test can tell a saved
    // change from one that is only in memory. EXPECT is used because ASSERT cannot appear in a
    // function that returns a value.
    TLimitSet storedLimits()
    {
        AppState s;
        s.ProjectPath = stem();
        EXPECT_FALSE(ReadProjectSetup(s).isError());
        return s.Project.Limits;
    }
};

} // namespace

TEST_F(EditTest, HoveringNamesTheHandleAndSetsThePointer)
{
    startEditing();
    selectAUnlocked();
    ASSERT_EQ(sg().range(Axis::X), (GraphView::Range{925, 4075}));
    ASSERT_EQ(sg().range(Axis::Y), (GraphView::Range{0, 1}));
    struct Case {
        double x, y;
        const char *caption; // empty: the box is hidden
        int pointer;
    };
    // Window A has the range 1000..4000, the limits 2200 and 2800 and amplitudes 0..1. A point 5
    // from a vertical handle hits it. At 2216, 16 away and between the limits, the whole window is
    // offered, while 2184, 16 away on the other side, gives nothing.
    const Case cases[] = {
        {2205, 0.5, "LFL (A)", kPointerSizeWE}, {2216, 0.5, "Move (A)", kPointerCross},
        {2184, 0.5, "", kPointerDefault},       {1005, 0.5, "LFR (A)", kPointerSizeWE},
        {2795, 0.5, "HFL (A)", kPointerSizeWE}, {2300, 0.003, "LAL (A)", kPointerSizeNS},
        {2300, 0.997, "HAL (A)", kPointerSizeNS}, {3995, 0.5, "HFR (A)", kPointerSizeWE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        hover(sg(), c.x, c.y);
        EXPECT_EQ(caption(), QString::fromLatin1(c.caption));
        EXPECT_EQ(w->mousePointer(), c.pointer);
    }
    // A point on an axis limit is outside; a move over the acquisition frame resets the pointer.
    hover(sg(), 2205, 0.5);
    // Called directly because the exact axis minimum 925 could be lost in the conversion to pixels
    // and back.
    g().GraphMouseMove(sg(), 925, 0.5);
    EXPECT_EQ(caption(), QString());
    // Gives the pointer a shape other than the default again, so the reset checked below must come
    // from the move over the frame.
    hover(sg(), 2205, 0.5);
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), w->frameACQ->mapToGlobal(QPointF(5, 5)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w->frameACQ, &move);
    EXPECT_EQ(w->mousePointer(), kPointerDefault);
}

TEST_F(EditTest, WithoutASelectionOnlyWholeWindowsAndRangeEdgesRespond)
{
    // Adds window J (number 10) of channel 2 as a frequency window with its own range
    // 14000..18000, well away from the default windows. That makes the range edge at 18000 easy to
    // reach without touching another handle.
    startEditing([](AppState &s) {
        s.Project.Prefs.LimitEnabled(2, 10) = 1;
        s.Project.Limits.XAxis(2, 10) = 1;
        s.Project.Limits.XRange(2, 10, 1) = 14000;
        s.Project.Limits.XRange(2, 10, 2) = 18000;
        s.Project.Limits.XLimit(2, 10, 1) = 15000;
        s.Project.Limits.XLimit(2, 10, 2) = 17000;
        s.Project.Limits.YLimit(2, 10, 2) = 1;
    });
    g().cmdLockLimit[0]->click();
    ASSERT_EQ(state.SelectedLimit, 0);
    hover(sg(), 2205, 0.5); // A's low limit, unselected: the whole window
    EXPECT_EQ(caption(), QStringLiteral("Move (A)"));
    // The axis now spans 20000 and not 3150, so 30 units here are about as many pixels as 4.7
    // units were in the zoomed view. The distance to a handle counts on the screen, not in axis
    // units.
    hover(sg(), 18030, 0.5);
    EXPECT_EQ(caption(), QStringLiteral("HFR (J)"));
    // Below level 3 nothing is hit, and Ctrl still chooses the zoom.
    hover(sg(), 19000, 0.5);
    EXPECT_EQ(caption(), QString());
    state.UserLevel = 2;
    hover(sg(), 2205, 0.5);
    hover(sg(), 18030, 0.5);
    EXPECT_EQ(caption(), QString());
    EXPECT_EQ(w->mousePointer(), kPointerDefault);
    press(sg(), 5000, 0.5, Qt::ControlModifier);
    EXPECT_EQ(sg().trackMode(), 7);
    release(sg(), 5000, 0.5);
    EXPECT_EQ(sg().trackMode(), 0);
}

TEST_F(EditTest, APositionLimitDraggedIsStoredAndOneOutsideIsRefusedButSaved)
{
    startEditing();
    selectAUnlocked();
    // The limit takes the release point itself, 2000. Shifting the old 2200 by the dragged
    // distance of 205 would give 1995.
    drag(sg(), 2205, 0.5, 2000, 0.5);
    EXPECT_FLOAT_EQ(state.Project.Limits.XLimit(2, 1, 1), 2000.0f);
    EXPECT_FLOAT_EQ(storedLimits().XLimit(2, 1, 1), 2000.0f);
    EXPECT_TRUE(msgs.texts().isEmpty());
    EXPECT_EQ(caption(), QString());
    EXPECT_EQ(w->mousePointer(), kPointerDefault);

    FileFaults faults; // records the writes
    // The handle is now at 2000, so the drag starts at 2005. The target 990 lies below the range
    // edge 1000; the allowed span in the message runs from that edge to the high limit 2800. The
    // old value stays, yet the setup is written all the same.
    drag(sg(), 2005, 0.5, 990, 0.5);
    EXPECT_FLOAT_EQ(state.Project.Limits.XLimit(2, 1, 1), 2000.0f);
    ASSERT_EQ(msgs.texts().size(), 1);
    EXPECT_EQ(msgs.texts().front(), QStringLiteral("The Limit Value must be: \r\n1000.  < Value < 2800."));
    EXPECT_EQ(msgs.calls.back().buttons, MessageService::Buttons::Ok);
    EXPECT_FALSE(faults.log().filter(QStringLiteral("write")).isEmpty());
}

TEST_F(EditTest, PositionAndAmplitudeValuesOnABoundAreAccepted)
{
    // Raises the low amplitude limit to 0.2 so that it can be dragged down to the axis minimum.
    startEditing([](AppState &s) { s.Project.Limits.YLimit(2, 1, 1) = 0.2f; });
    selectAUnlocked();
    // The low amplitude limit dragged a little, then released exactly on the Y axis minimum.
    hover(sg(), 2300, 0.201);
    ASSERT_EQ(caption(), QStringLiteral("LAL (A)"));
    press(sg(), 2300, 0.201);
    dragTo(sg(), 2300, 0.1);
    // The end of the drag is called directly with exactly 0.0, since a pixel position might land a
    // little beside the bound. A value equal to the bound is stored without a message, and so is
    // the low limit placed on the high one at 2800.
    g().EndLimitDrag(sg(), 2300, 0.0);
    EXPECT_FLOAT_EQ(state.Project.Limits.YLimit(2, 1, 1), 0.0f);
    // The low position limit released exactly on the high one.
    hover(sg(), 2205, 0.5);
    ASSERT_EQ(caption(), QStringLiteral("LFL (A)"));
    press(sg(), 2205, 0.5);
    g().EndLimitDrag(sg(), 2800, 0.5);
    EXPECT_FLOAT_EQ(state.Project.Limits.XLimit(2, 1, 1), 2800.0f);
    EXPECT_TRUE(msgs.texts().isEmpty());
}

TEST_F(EditTest, ARangeEdgeIsStoredOrRefusedAndItsMarkerReturns)
{
    startEditing();
    selectAUnlocked();
    drag(sg(), 1005, 0.5, 1500, 0.5);
    EXPECT_FLOAT_EQ(state.Project.Limits.XRange(2, 1, 1), 1500.0f);
    EXPECT_FLOAT_EQ(storedLimits().XRange(2, 1, 1), 1500.0f);
    EXPECT_TRUE(msgs.texts().isEmpty());

    // The low edge may go up to the low limit 2200, so 2300 is refused. The drag starts at 1505
    // because the first one left the edge at 1500.
    drag(sg(), 1505, 0.5, 2300, 0.5);
    EXPECT_FLOAT_EQ(state.Project.Limits.XRange(2, 1, 1), 1500.0f);
    ASSERT_EQ(msgs.texts().size(), 1);
    EXPECT_EQ(msgs.texts().front(), QStringLiteral("The Range Value must be: \r\n0. < Value < 2200."));
    // Marker 11 stands for window A's dragged range edge (15 for window E). It followed the mouse
    // to 2300 and must be put back, or the screen would disagree with the stored value.
    EXPECT_DOUBLE_EQ(sg().markerX(11), 1500.0);
}

TEST_F(EditTest, AWholeWindowMovesByTheDragAndAMoveOntoZeroIsRefused)
{
    startEditing();
    selectAUnlocked();
    // 2400 lies between the limits and away from the handles, so the whole window is taken. All
    // four X values shift by 300: 1000, 4000, 2200 and 2800 become 1300, 4300, 2500 and 3100. The
    // amplitudes do not change, since the drag is level.
    drag(sg(), 2400, 0.5, 2700, 0.5);
    const TLimitSet &l = state.Project.Limits;
    EXPECT_FLOAT_EQ(l.XRange(2, 1, 1), 1300.0f);
    EXPECT_FLOAT_EQ(l.XRange(2, 1, 2), 4300.0f);
    EXPECT_FLOAT_EQ(l.XLimit(2, 1, 1), 2500.0f);
    EXPECT_FLOAT_EQ(l.XLimit(2, 1, 2), 3100.0f);
    EXPECT_FLOAT_EQ(l.YLimit(2, 1, 1), 0.0f);
    EXPECT_FLOAT_EQ(l.YLimit(2, 1, 2), 1.0f);
    EXPECT_FLOAT_EQ(storedLimits().XRange(2, 1, 2), 4300.0f);

    // Shifting by -1300 takes the low edge from 1300 to 0. A range edge must be greater than zero,
    // unlike a position or amplitude limit, which may sit on its bound. The move is refused as a
    // whole.
    drag(sg(), 2600, 0.5, 1300, 0.5); // the low edge would land on exactly 0
    EXPECT_FLOAT_EQ(l.XRange(2, 1, 1), 1300.0f);
    ASSERT_EQ(msgs.texts().size(), 1);
    EXPECT_EQ(msgs.texts().front(), QStringLiteral("The Range Value must be: \r\n0.  < Value < 20000."));
}

TEST_F(EditTest, DraggingAMarkerInsideAWindowLeavesTheWindowAlone)
{
    startEditing();
    runHits({Part::Good});
    selectAUnlocked();
    const TLimitSet before = state.Project.Limits;
    const QByteArray file = projectBytes();
    hover(sg(), 2400, 0.5);
    ASSERT_EQ(caption(), QStringLiteral("Move (A)"));
    // The marker lies inside window A, where the hover just offered to move the window. Close to
    // the marker the marker must win, shown by MarkerGrab and the other pointer.
    const double mx = sg().markerX(1), my = sg().markerY(1);
    hover(sg(), mx, my);
    EXPECT_TRUE(g().MarkerGrab);
    EXPECT_EQ(w->mousePointer(), kPointerSizeWE);
    press(sg(), mx, my);
    EXPECT_EQ(sg().trackMode(), 2);
    dragTo(sg(), mx + 100, my);
    EXPECT_NE(sg().markerX(1), mx);
    release(sg(), mx + 100, my);
    // Neither the limits in memory nor the bytes of the file may change, although the drag passed
    // through a window that was unlocked for editing.
    EXPECT_EQ(state.Project.Limits, before);
    EXPECT_EQ(projectBytes(), file);
}

TEST_F(EditTest, AClickOnARangeEdgeWithoutMovingStoresWhatIsThere)
{
    startEditing();
    selectAUnlocked();
    drag(sg(), 1005, 0.5, 1500, 0.5); // a drag of A's edge leaves 1500 behind
    // Window B's low range edge (4000), clicked without a move.
    const QPoint c = w->gridStatus->visualItemRect(w->gridStatus->item(1, 2)).center();
    QTest::mouseClick(w->gridStatus->viewport(), Qt::LeftButton, {}, c);
    ASSERT_EQ(state.SelectedLimit, 2);
    hover(sg(), 4005, 0.5);
    ASSERT_EQ(caption(), QStringLiteral("LFR (B)"));
    // Press and release at the same spot, without a move between them. The edge must keep its own
    // 4000: not the 1500 remembered from the drag of window A, and not the 4005 under the pointer.
    press(sg(), 4005, 0.5);
    release(sg(), 4005, 0.5);
    EXPECT_FLOAT_EQ(state.Project.Limits.XRange(2, 2, 1), 4000.0f);
    EXPECT_TRUE(msgs.texts().isEmpty());
}

TEST_F(EditTest, ARefusedTimeRangeEdgeReturnsOnTheTimeGraph)
{
    startEditing([](AppState &s) {
        s.Project.Limits.XAxis(2, 5) = 0;
        s.Project.Limits.XRange(2, 5, 1) = 0.01f;
        s.Project.Limits.XRange(2, 5, 2) = 0.05f;
        s.Project.Limits.XLimit(2, 5, 1) = 0.02f;
        s.Project.Limits.XLimit(2, 5, 2) = 0.04f;
        s.Project.Limits.YLimit(2, 5, 1) = -1.0f;
        s.Project.Limits.YLimit(2, 5, 2) = 1.0f;
        s.Project.Prefs.LimitEnabled(2, 5) = 1;
    });
    g().cmdTime->click();
    ASSERT_FALSE(sg().isHidden());
    g().cmdLockLimit[0]->click();
    // No window selected, so no redraw of the windows hides where the marker was left.
    ASSERT_EQ(state.SelectedLimit, 0);
    // The low edge dragged past the low limit: refused, back at 0.01 on the time graph.
    drag(tg(), 0.0102, 0.1, 0.03, 0.1);
    ASSERT_EQ(msgs.texts().size(), 1);
    EXPECT_FLOAT_EQ(state.Project.Limits.XRange(2, 5, 1), 0.01f);
    EXPECT_NEAR(tg().markerX(15), 0.01, 1e-7);
}

TEST_F(EditTest, TrackModesFollowTheShiftMaskAndTheKeys)
{
    startEditing();
    // Pairs of key mask and expected mode. Mask 2 is Ctrl, 4 is Alt and 6 is both together; the
    // combinations 3, 5 and 7 have no mode of their own and fall back to 0.
    const std::pair<int, int> cases[] = {{1, 2}, {2, 7}, {4, 8}, {6, 6}, {0, 0}, {3, 0}, {5, 0}, {7, 0}};
    for (const auto &[shift, mode] : cases) {
        // 5 is not among the expected results, so a mask that left the mode untouched would be
        // noticed.
        sg().setTrackMode(5);
        g().SetTrackMode(sg(), shift);
        EXPECT_EQ(sg().trackMode(), mode) << shift;
    }
    QWidget *plot = sg().customPlot();
    plot->setFocus();
    QTest::keyPress(plot, Qt::Key_Control);
    EXPECT_EQ(sg().trackMode(), 7);
    QTest::keyRelease(plot, Qt::Key_Control);
    EXPECT_EQ(sg().trackMode(), 0);
}

TEST_F(EditTest, AMeasuredMarkerDraggedLandsOnTracePointsAndReadsOut)
{
    startEditing();
    runHits({Part::Good});
    int moved = 0;
    QObject::connect(&sg(), &GraphView::markerMoved, [&](int, double, double) { ++moved; });
    g().RefreshPlots(); // the program moving markers sends nothing
    EXPECT_EQ(moved, 0);
    const double mx = sg().markerX(1), my = sg().markerY(1);
    hover(sg(), mx, my);
    press(sg(), mx, my);
    // Trace points lie 20000 / 3200 = 6.25 apart, and neither offset is a multiple of that. The
    // mouse therefore stops between points, and the marker must settle on a point of the trace.
    for (double x : {mx + 37.3, mx + 81.9}) {
        dragTo(sg(), x, my);
        const int i = sg().markerPointIndex(1);
        EXPECT_EQ(QPointF(sg().markerX(1), sg().markerY(1)), sg().plotPoint(GraphView::TracePlot, i));
        const QString text = FormatValue(sg().markerX(1)) + QStringLiteral(", ") + FormatValue(sg().markerY(1));
        EXPECT_EQ(g().lblValue->text(), text);
        // The value box and the label beside the marker have to show the same text, built from the
        // marker's position and not from the mouse's.
        EXPECT_EQ(sg().labelText(1), text);
    }
    // One signal for each of the two drag steps; the press and the redraw before it sent none.
    EXPECT_EQ(moved, 2);
    release(sg(), mx + 81.9, my);
}

TEST_F(EditTest, ACtrlDragZoomsToTheRectangleAndTheKeptRangesFollow)
{
    startEditing();
    // The press and the release are opposite corners of the rectangle: 4000..8000 in X and
    // 0.2..0.8 in Y. The tolerances leave room for rounding to whole pixels.
    press(sg(), 4000, 0.8, Qt::ControlModifier);
    ASSERT_EQ(sg().trackMode(), 7);
    mouse(sg(), QEvent::MouseMove, at(sg(), 6000, 0.5), Qt::NoButton, Qt::LeftButton, Qt::ControlModifier);
    mouse(sg(), QEvent::MouseMove, at(sg(), 8000, 0.2), Qt::NoButton, Qt::LeftButton, Qt::ControlModifier);
    const QPointF end = at(sg(), 8000, 0.2);
    mouse(sg(), QEvent::MouseButtonRelease, end, Qt::LeftButton, {}, Qt::ControlModifier);
    const QCPRange shownX = sg().customPlot()->xAxis->range();
    const QCPRange shownY = sg().customPlot()->yAxis->range();
    EXPECT_NEAR(shownX.lower, 4000, 40);
    EXPECT_NEAR(shownX.upper, 8000, 40);
    EXPECT_NEAR(shownY.lower, 0.2, 0.01);
    EXPECT_NEAR(shownY.upper, 0.8, 0.01);
    // GraphView keeps its own copy of the ranges, while the zoom is made on the plot's axes. Both
    // have to agree afterwards, or the next hover or zoom would work with outdated figures.
    EXPECT_EQ(sg().range(Axis::X), (GraphView::Range{shownX.lower, shownX.upper}));
    EXPECT_EQ(sg().range(Axis::Y), (GraphView::Range{shownY.lower, shownY.upper}));
}

TEST_F(EditTest, NudgingStepsTheSelectedMarkerOrAllButNotPastTheLastPoint)
{
    startEditing();
    runHits({Part::Good});
    std::array<int, 5> before{};
    for (int k = 1; k <= 4; ++k)
        before[std::size_t(k)] = sg().markerPointIndex(k);
    g().NudgePeakCursors(1);
    for (int k = 1; k <= 4; ++k)
        EXPECT_EQ(sg().markerPointIndex(k), before[std::size_t(k)] + 1) << k;
    // With window 2 selected, the step back moves marker 2 alone. It returns to its first index,
    // while marker 1 stays one step ahead.
    state.SelectedLimit = 2;
    g().NudgePeakCursors(-1);
    EXPECT_EQ(sg().markerPointIndex(1), before[1] + 1);
    EXPECT_EQ(sg().markerPointIndex(2), before[2]);
    state.SelectedLimit = 0;
    // The last point (3200 lines: index 3199) and a hidden marker stay; below the first point too.
    sg().setMarkerPointIndex(1, 3199);
    sg().setMarkerVisible(3, false);
    sg().setMarkerPointIndex(4, 0);
    const int hidden = sg().markerPointIndex(3);
    g().NudgePeakCursors(1);
    EXPECT_EQ(sg().markerPointIndex(1), 3199);
    EXPECT_EQ(sg().markerPointIndex(3), hidden);
    // Marker 4 went from 0 to 1 with the step forward. The first step back takes it to 0 and the
    // second must leave it there, not at -1.
    g().NudgePeakCursors(-1);
    g().NudgePeakCursors(-1);
    EXPECT_EQ(sg().markerPointIndex(4), 0);
}

TEST_F(EditTest, TheSplitterBetweenTheGraphsStopsAtATenthFromEitherEnd)
{
    startEditing();
    g().cmdTime->click();
    ASSERT_FALSE(tg().isHidden());
    // The targets lie far outside the window, so the ratio must be held at 0.2 or 0.8. With a
    // total height of 600 that is 120 or 480 for the spectrum.
    for (const auto &[far, ratio] : {std::pair{-5000.0, 0.2f}, std::pair{5000.0, 0.8f}}) {
        SCOPED_TRACE(ratio);
        const int total = sg().height() + tg().height();
        // A spot 2 pixels below the top edge of the time graph, where the splitter can be grabbed.
        // It is given in pixels and not through at(), since the band does not depend on the axes.
        const QPointF band(tg().width() / 2.0, 2);
        mouse(tg(), QEvent::MouseMove, band, Qt::NoButton, {});
        ASSERT_EQ(w->mousePointer(), kPointerSizeNS);
        mouse(tg(), QEvent::MouseButtonPress, band, Qt::LeftButton, Qt::LeftButton);
        EXPECT_TRUE(g().SplitterDragging);
        // The release alone carries the new position, with no move before it, so the ratio has to
        // be worked out from the release point.
        mouse(tg(), QEvent::MouseButtonRelease, QPointF(band.x(), far), Qt::LeftButton, {});
        EXPECT_FALSE(g().SplitterDragging);
        EXPECT_FLOAT_EQ(g().GraphSplitRatio, ratio);
        EXPECT_NEAR(sg().height(), total * ratio, 1.5);
        EXPECT_NEAR(tg().height(), total * (1 - ratio), 1.5);
        EXPECT_EQ(tg().y(), sg().y() + sg().height());
        // A change of the window's height must share the new space by the same ratio and not
        // change the ratio. The old size is restored below so that the second pass starts from the
        // same heights.
        w->resize(1280, 820);
        QCoreApplication::processEvents();
        EXPECT_FLOAT_EQ(g().GraphSplitRatio, ratio);
        w->resize(1280, 800);
        QCoreApplication::processEvents();
    }
}

TEST_F(EditTest, ScreenshotOfTheValueBoxDuringALimitDrag)
{
    startEditing();
    runHits({Part::Good});
    selectAUnlocked();
    hover(sg(), 2205, 0.5);
    press(sg(), 2205, 0.5);
    // 2150 is between the range edge 1000 and the high limit 2800, so the release later ends
    // without a message. The picture is taken while the button is down because the value box
    // disappears at the end of the drag.
    dragTo(sg(), 2150, 0.5);
    EXPECT_FALSE(g().frameValue->isHidden());
    EXPECT_EQ(g().lblValue->text(), QStringLiteral("2150.0"));
    expectTextsFit(*w, QStringLiteral("limit-drag.png"));
    release(sg(), 2150, 0.5);
}

TEST_F(EditTest, CtrlAltZoomsTheXAxisOnlyAndAltPans)
{
    startEditing();
    const Qt::KeyboardModifiers both = Qt::ControlModifier | Qt::AltModifier;
    press(sg(), 4000, 0.8, both);
    ASSERT_EQ(sg().trackMode(), 6);
    mouse(sg(), QEvent::MouseMove, at(sg(), 8000, 0.2), Qt::NoButton, Qt::LeftButton, both);
    mouse(sg(), QEvent::MouseButtonRelease, at(sg(), 8000, 0.2), Qt::LeftButton, {}, both);
    EXPECT_NEAR(sg().minimum(Axis::X), 4000, 40);
    EXPECT_NEAR(sg().maximum(Axis::X), 8000, 40);
    // The drag also runs from 0.8 to 0.2 in height, but with both keys held the Y axis must stay
    // at 0..1.
    EXPECT_EQ(sg().range(Axis::Y), (GraphView::Range{0, 1}));

    const GraphView::Range x0 = sg().range(Axis::X);
    press(sg(), 6000, 0.5, Qt::AltModifier);
    ASSERT_EQ(sg().trackMode(), 8);
    // The start is turned into pixels once and the move is given as an offset from it. During a
    // pan the axis moves under the mouse, so converting the same axis value again would give
    // another pixel.
    const QPointF from = at(sg(), 6000, 0.5);
    mouse(sg(), QEvent::MouseMove, from + QPointF(-100, 0), Qt::NoButton, Qt::LeftButton, Qt::AltModifier);
    mouse(sg(), QEvent::MouseButtonRelease, from + QPointF(-100, 0), Qt::LeftButton, {}, Qt::AltModifier);
    const QCPRange shown = sg().customPlot()->xAxis->range();
    // Pulling the plot 100 pixels to the left brings higher values into view, so the lower end of
    // the axis rises. The kept range has to follow here as well.
    EXPECT_GT(shown.lower, x0.minimum + 1);
    EXPECT_EQ(sg().range(Axis::X), (GraphView::Range{shown.lower, shown.upper}));
}
