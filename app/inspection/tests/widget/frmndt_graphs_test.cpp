// The graphs of the main window over the real core and a scripted card: axis ranges and
// limit windows of a loaded project, markers after a hit, dB and log scales, template
// overlays, colours and their refusal, the layout, and screenshots for a reviewer.
#include "ndt_fixture.h"

#include "frmndt_graphs.h"
#include "graphaxes.h"
#include "graphview.h"
#include "templatefile.h"

#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>
#include <cmath>

namespace
{

using Axis = GraphView::Axis;

class GraphsTest : public NdtTest
{
  protected:
    NdtGraphs &g() { return *w->findChild<NdtGraphs *>(); }
    GraphView &sg() { return *g().sGraph; }
    GraphView &tg() { return *g().tGraph; }
};

} // namespace

TEST_F(GraphsTest, DefaultProjectGivesFullSpansAndTheWindowRectangles)
{
    writeProject(1, defaultLimits);
    start();
    const AppState &s = state;
    ASSERT_EQ(s.DisplayChannel, 2);
    const double af = s.Project.Acq.AnalysisFreq;
    EXPECT_EQ(sg().range(Axis::X), (GraphView::Range{0, af}));
    EXPECT_EQ(sg().range(Axis::Y),
              (GraphView::Range{float(s.Project.Channels.MinY(2)), float(s.Project.Channels.MaxY(2))}));
    EXPECT_NEAR(tg().maximum(Axis::X), s.Project.Acq.BlockSize / (af * 2.56), 1e-6);
    EXPECT_EQ(tg().minimum(Axis::X), 0.0);
    EXPECT_EQ(tg().range(Axis::Y),
              (GraphView::Range{-float(s.Project.Channels.MaxY(2)), float(s.Project.Channels.MaxY(2))}));
    EXPECT_EQ(sg().caption(Axis::X), QStringLiteral("Hz"));
    for (int i : {1, 2, 4, 5, 6, 7, 8})
        EXPECT_EQ(w->menus().isChecked({MenuArray::mnuDisplay, i}), i == 1 || i == 8) << i;
    EXPECT_EQ(tg().caption(Axis::X), QStringLiteral("Seconds"));

    const double windows[4][2] = {{2200, 2800}, {5200, 5800}, {8200, 8800}, {11200, 11800}};
    for (int k = 1; k <= 10; ++k) {
        SCOPED_TRACE(k);
        const bool enabled = s.Project.Prefs.LimitEnabled(2, k) == 1;
        EXPECT_EQ(enabled, k <= 4);
        EXPECT_EQ(sg().plotVisible(k), enabled);
        EXPECT_FALSE(tg().plotVisible(k)); // frequency windows only
        EXPECT_EQ(sg().markerVisible(10 + k), enabled);
        if (!enabled) {
            EXPECT_TRUE(sg().labelText(10 + k).isEmpty());
            continue;
        }
        ASSERT_EQ(sg().plotPointCount(k), 2);
        EXPECT_FLOAT_EQ(sg().plotPoint(k, 0).x(), windows[k - 1][0]);
        EXPECT_FLOAT_EQ(sg().plotPoint(k, 1).x(), windows[k - 1][1]);
        EXPECT_FLOAT_EQ(sg().plotPoint(k, 0).y(), s.Project.Limits.YLimit(2, k, 2));
        EXPECT_FLOAT_EQ(sg().plotBaseValue(k), s.Project.Limits.YLimit(2, k, 1));
        EXPECT_FLOAT_EQ(sg().markerX(10 + k), s.Project.Limits.XRange(2, k, 1));
        EXPECT_FLOAT_EQ(sg().markerX(20 + k), s.Project.Limits.XRange(2, k, 2));
        EXPECT_DOUBLE_EQ(sg().markerY(20 + k), sg().maximum(Axis::Y));
        // The window label carries the status grid's letter at the top of the window.
        EXPECT_EQ(sg().labelText(10 + k), QString(QChar(u'A' + (k - 1))));
        EXPECT_FLOAT_EQ(sg().labelPosition(10 + k).x(), (windows[k - 1][0] + windows[k - 1][1]) / 2);
        EXPECT_EQ(sg().labelPlacement(10 + k), 5);
    }
}

TEST_F(GraphsTest, AfterAHitEachMarkerStandsOnThePeakTheEvaluationFound)
{
    writeProject(1);
    start();
    const int before = sg().replotCount();
    runHits({Part::Good});
    ASSERT_EQ(state.ProjectHeader.PassCount, 1);
    EXPECT_GT(sg().plotPointCount(GraphView::TracePlot), 1000);
    EXPECT_TRUE(sg().plotVisible(GraphView::TracePlot));
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        const int idx = sg().markerPointIndex(k);
        ASSERT_GE(idx, 0);
        const QPointF p = sg().plotPoint(GraphView::TracePlot, idx);
        EXPECT_FLOAT_EQ(float(p.x()), state.TestResult.Limits.Position(2, k));
        EXPECT_FLOAT_EQ(float(p.y()), state.TestResult.Limits.Amplitude(2, k));
        EXPECT_DOUBLE_EQ(sg().markerX(k), p.x());
    }
    // One drawing of the spectrum graph per hit, plus the redraw when acquisition stops at most.
    EXPECT_LE(sg().replotCount() - before, 3);
    // The plotted arrays the reports read.
    ASSERT_EQ(state.FreqAxis.size(), std::size_t(graphaxes::lineCount(state.Project.Acq.BlockSize)));
    EXPECT_FLOAT_EQ(state.SpecTrace[100], state.Spectrum(101, 2));
}

TEST_F(GraphsTest, DecibelAndLogarithmicScales)
{
    writeProject(1, [](AppState &s) {
        defaultLimits(s);
        s.Project.Acq.YScale = 1;
        s.Project.Channels.MinY(2) = 0.0;
        s.Project.Channels.MaxY(2) = 2.0;
    });
    start();
    const double ref = state.Project.Prefs.DbReference;
    // dB: the top converted, a bottom <= 0 kept as it is.
    EXPECT_FLOAT_EQ(float(sg().maximum(Axis::Y)), float(20 * std::log10(2.0 / ref)));
    EXPECT_EQ(sg().minimum(Axis::Y), 0.0);
    EXPECT_EQ(sg().caption(Axis::Y), QStringLiteral("dB"));

    state.Project.Acq.YScale = 0;
    state.Project.Limits.YLimit(2, 1, 1) = 0.0f;
    g().Refresh_Limits();
    g().LogScaleY = true;
    g().SetYAxisRanges();
    EXPECT_TRUE(sg().isLogScale(Axis::Y));
    EXPECT_FLOAT_EQ(float(sg().minimum(Axis::Y)), 1e-9f);
    EXPECT_FLOAT_EQ(float(sg().maximum(Axis::Y)), 2.0f);
    // A window reaching down to 0 is drawn down to the log axis' bottom instead.
    EXPECT_FLOAT_EQ(float(sg().plotBaseValue(1)), 1e-9f);
    EXPECT_FALSE(tg().isLogScale(Axis::Y));
}

TEST_F(GraphsTest, TemplateOverlaysFollowTheirSlotAndTheFile)
{
    writeProject(1);
    start();
    EXPECT_EQ(g().gridTemplate->toolTip(),
              QStringLiteral("Click to Overlay Template / Right Click to view Attributes."));
    w->optMODE_Click(1);
    EXPECT_EQ(g().gridTemplate->toolTip(),
              QStringLiteral("Click to Select Template / Right Click to view Attributes."));
    runHits({Part::Good}); // captured into pass slot 1
    const int plot = 11;
    EXPECT_TRUE(sg().plotVisible(plot));
    EXPECT_GT(sg().plotPointCount(plot), 1000);
    EXPECT_FALSE(sg().plotVisible(GraphView::TracePlot)); // investigation hides the data trace
    // The time graph (not shown, so not plotted) keeps its overlay's visibility.
    EXPECT_FALSE(tg().plotVisible(plot));
    const quint32 colour = quint32(state.TemplateInfo(1).TraceColor);
    EXPECT_EQ(g().templateCellColour(1, 0), qint64(colour));

    // A left click on the slot hides its overlay, whitens its cell and stores the flag.
    g().gridTemplate->setCurrentCell(1, 0);
    g().gridTemplate_MouseUp(1);
    EXPECT_FALSE(sg().plotVisible(plot));
    EXPECT_FALSE(tg().plotVisible(plot));
    EXPECT_EQ(g().templateCellColour(1, 0), 0xFFFFFF);
    {
        AppState s;
        s.ProjectPath = stem();
        s.TemplateSet = 0;
        s.TemplateSlot = 1;
        ASSERT_FALSE(ReadTemplateData(s, 0).isError());
        EXPECT_EQ(s.TemplateInfo(1).Visible, 0);
    }
    // A second click shows it again in its colour, on both graphs.
    g().gridTemplate_MouseUp(1);
    EXPECT_TRUE(sg().plotVisible(plot));
    EXPECT_TRUE(tg().plotVisible(plot));
    EXPECT_EQ(sg().plotColor(plot), colour);
    // An empty fail slot toggles its flag but plots nothing.
    g().gridTemplate->setCurrentCell(3, 1);
    g().gridTemplate_MouseUp(1);
    EXPECT_EQ(state.TemplateInfo(3).Visible, 1);
    EXPECT_EQ(state.TemplateSet, 1);
    EXPECT_LE(sg().plotPointCount(18), 1);

    // Erasing, confirmed: every overlay hidden, every cell white, the current slot kept.
    msgs.answers = {MessageService::Answer::Ok};
    bool ask = true;
    g().EraseTemplates(ask);
    ASSERT_FALSE(msgs.calls.isEmpty());
    EXPECT_EQ(msgs.calls.last().text,
              QStringLiteral("--------- Warning ------------\rErase Template File will "
                             "permanently delete\rall template data. Click OK to Delete."));
    for (int p = 11; p <= 20; ++p)
        EXPECT_FALSE(sg().plotVisible(p)) << p;
    for (int r = 1; r < g().gridTemplate->rowCount(); ++r)
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(g().templateCellColour(r, c), 0xFFFFFF) << r << c;
    EXPECT_EQ(state.TemplateSet, 1);
    EXPECT_EQ(state.TemplateSlot, 3);
}

TEST_F(GraphsTest, AClickOnTheGridAndADraggedSelectionToggleTheirSlots)
{
    writeProject(1);
    start();
    QTableWidget *grid = g().gridTemplate;
    // A real click on fail slot 2 goes through the grid's mouse handling.
    const QRect cell = grid->visualRect(grid->model()->index(2, 1));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.TemplateInfo(2).Visible == 1; }, 2000));
    EXPECT_EQ(state.TemplateSet, 1);
    EXPECT_EQ(state.TemplateSlot, 2);
    EXPECT_TRUE(grid->item(2, 1)->font().bold());
    EXPECT_EQ(grid->item(2, 1)->font().pointSize(), 10);

    // Rows 3 up to 1 of the pass set, dragged from row 3: each toggled, row 3 stays current.
    grid->setCurrentCell(3, 0, QItemSelectionModel::ClearAndSelect);
    grid->setRangeSelected(QTableWidgetSelectionRange(1, 0, 3, 0), true);
    g().gridTemplate_MouseUp(1);
    for (int r = 1; r <= 3; ++r)
        EXPECT_EQ(state.TemplateInfo(r).Visible, 1) << r;
    EXPECT_EQ(state.TemplateInfo(4).Visible, 0);
    EXPECT_EQ(state.TemplateSet, 0);
    EXPECT_EQ(state.TemplateSlot, 3);
    EXPECT_EQ(grid->currentRow(), 3);

    // A right click below level 3 only makes the slot current.
    state.UserLevel = 2;
    grid->setCurrentCell(5, 1, QItemSelectionModel::ClearAndSelect);
    g().gridTemplate_MouseUp(2);
    EXPECT_EQ(state.TemplateSlot, 5);
    EXPECT_EQ(state.TemplateInfo(5).Visible, 0);
}

TEST_F(GraphsTest, EraseTemplatesCancelledChangesNothing)
{
    writeProject(1);
    start();
    w->optMODE_Click(1);
    runHits({Part::Good});
    msgs.answers = {MessageService::Answer::Cancel};
    bool ask = true;
    g().EraseTemplates(ask);
    EXPECT_TRUE(sg().plotVisible(11));
    EXPECT_EQ(state.TemplateInfo(1).Visible, 1);
}

TEST_F(GraphsTest, ErasingEmptiesTheSlotsBeyondTheGridToo)
{
    writeProject(1, [](AppState &s) { s.Project.Prefs.Samples = 3; });
    start();
    ASSERT_EQ(g().gridTemplate->rowCount(), 4);
    for (int set = 0; set <= 1; ++set) {
        state.TemplateSet = qint16(set);
        ASSERT_FALSE(ReadTemplateData(state, 0).isError());
        state.TemplateInfo(5).SavedAt = 46000.0;
        state.TemplateInfo(5).Visible = 1;
        ASSERT_FALSE(WriteTemplateInfo(state).isError());
    }
    state.TemplateSet = 0;
    state.TemplateSlot = 2;
    bool ask = false;
    g().EraseTemplates(ask);
    EXPECT_TRUE(msgs.calls.isEmpty() || msgs.calls.last().buttons != MessageService::Buttons::OkCancel);
    for (int set = 0; set <= 1; ++set) {
        AppState s;
        s.ProjectPath = stem();
        s.TemplateSet = qint16(set);
        s.TemplateSlot = 1;
        ASSERT_FALSE(ReadTemplateData(s, 0).isError());
        EXPECT_EQ(s.TemplateInfo(5).SavedAt, 0.0) << set;
        EXPECT_EQ(s.TemplateInfo(5).Visible, 0) << set;
    }
    EXPECT_FALSE(sg().plotVisible(15));
    EXPECT_FALSE(sg().plotVisible(20));
    EXPECT_EQ(state.TemplateSet, 0);
    EXPECT_EQ(state.TemplateSlot, 2);
    EXPECT_EQ(g().gridTemplate->currentRow(), 2);
}

TEST_F(GraphsTest, DefaultColoursOnBothGraphs)
{
    writeProject(1, [](AppState &s) { s.Project.Prefs.LimitType(2, 2) = 1; });
    start();
    for (GraphView *v : {&sg(), &tg()}) {
        EXPECT_EQ(v->plotColor(1), 0x0000FF00u);
        EXPECT_EQ(v->plotColor(2), 0x000000FFu); // a fail window
        EXPECT_EQ(v->plotColor(GraphView::TracePlot), 0u);
        EXPECT_EQ(v->markerColor(1), 0u);
        EXPECT_EQ(v->markerColor(11), 0x0080C0FFu);
        EXPECT_EQ(v->markerColor(21), 0x00FF80FFu);
        EXPECT_EQ(v->plotAreaColor(), 0x00FFFFFFu);
        EXPECT_EQ(v->gridColor(), 0x00FFFF00u);
    }
    EXPECT_EQ(frmNDT::widgetColour(w->frameMode), qint64(0x80000018));
    // Changing a window to a fail window recolours it at the next limit refresh.
    state.Project.Prefs.LimitType(2, 1) = 1;
    g().Refresh_Limits();
    EXPECT_EQ(sg().plotColor(1), 0x000000FFu);
}

TEST_F(GraphsTest, AColourTheWindowCannotApplyIsReportedOnceAndTheDefaultsReturn)
{
    struct Case {
        const char *name;
        quint32 value;
    };
    const Case cases[] = {{"high byte neither 0x00 nor 0x80", 0x12000000u},
                          {"system colour without a role", 0x800000FFu}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeProject(1);
        start();
        msgs.calls.clear();
        state.Project.Colors.GraphColor(2) = Colour(c.value);
        state.Project.Colors.PassColor = 0x00123456;
        g().initBackGroundColors();
        ASSERT_EQ(msgs.calls.size(), 1);
        EXPECT_EQ(msgs.calls[0].text,
                  QStringLiteral("Invalid Color Defined...  Error= 380\r\nReseting Colors..."));
        EXPECT_EQ(msgs.calls[0].buttons, MessageService::Buttons::Ok);
        EXPECT_EQ(state.Project.Colors.GraphColor(2), Colour(0x00FFFF00));
        EXPECT_EQ(state.Project.Colors.PassColor, Colour(0x0000FF00));
        // The defaults reach the graphs at the next application.
        g().initBackGroundColors();
        EXPECT_EQ(msgs.calls.size(), 1);
        EXPECT_EQ(sg().gridColor(), 0x00FFFF00u);
        EXPECT_EQ(sg().plotColor(1), 0x0000FF00u);
        w->close();
        w.reset();
    }
}

TEST_F(GraphsTest, GraphAreaAndStatusGridLayout)
{
    writeProject(1, [](AppState &s) {
        s.Project.Channels.ChanType(3) = QStringLiteral("R");
        s.Project.Channels.ChanName(3) = QStringLiteral("  Second\t  ");
        s.Project.Prefs.LimitEnabled(2, 4) = 0;
    });
    start();
    w->showNormal();
    w->resize(1280, 800);
    QCoreApplication::processEvents();
    QFrame *d = w->frameDisplay;
    const int buttonsBottom = g().cmdSpec->y() + g().cmdSpec->height();
    // Only the spectrum graph: it fills the area below the buttons, 30 twips (2 px) kept free.
    EXPECT_EQ(sg().y(), buttonsBottom);
    EXPECT_EQ(sg().height(), d->height() - buttonsBottom - 2);
    EXPECT_EQ(sg().width(), d->width() - 2 * sg().x());
    EXPECT_EQ(d->width(), w->centralWidget()->width() - 2 * d->x());
    EXPECT_EQ(w->frameMode->x() + w->frameMode->width(), w->centralWidget()->width() - w->frameCorp->x());
    EXPECT_EQ(g().gridTemplate->x() + g().gridTemplate->width(), w->frameMode->width() - 8);

    // Both graphs, a split ratio out of range: half each, the spectrum on top.
    state.TimeGraphShown = BoolYes;
    g().GraphSplitRatio = 0.9f;
    g().ShowGraphs();
    EXPECT_FLOAT_EQ(g().GraphSplitRatio, 0.5f);
    EXPECT_TRUE(tg().isVisible());
    EXPECT_EQ(tg().y(), sg().y() + sg().height());
    EXPECT_LE(std::abs(tg().height() - sg().height()), 1);
    g().GraphSplitRatio = 0.8f;
    g().ShowGraphs();
    EXPECT_FLOAT_EQ(g().GraphSplitRatio, 0.8f);
    EXPECT_GT(sg().height(), 3 * tg().height());

    // Status grid: one row per response channel, labelled, letters in the window cells.
    QTableWidget *grid = w->gridStatus;
    EXPECT_EQ(grid->item(1, 0)->text(),
              QStringLiteral("Ch2: ") + state.Project.Channels.ChanName(2).trimmed());
    EXPECT_EQ(grid->item(2, 0)->text(), QStringLiteral("Ch3: Second\t")); // blanks only are trimmed
    EXPECT_EQ(grid->item(2, 10)->text(), QStringLiteral("J"));
    EXPECT_FALSE(grid->isRowHidden(1));
    EXPECT_TRUE(grid->isRowHidden(0));
    EXPECT_EQ(grid->height(), 2 * grid->rowHeight(1) + 2 * grid->frameWidth());
    EXPECT_TRUE(w->lblTChnl->text().startsWith(QStringLiteral("Ch1: ")));
    // A disabled window's cell is button face; enabling it makes it white, a result colour stays.
    EXPECT_EQ(w->statusCellColour(1, 4), qint64(0x8000000F));
    state.Project.Prefs.LimitEnabled(2, 4) = 1;
    w->setStatusCellColour(1, 3, 0x0000FF);
    g().Init_Channels();
    EXPECT_EQ(w->statusCellColour(1, 4), 0xFFFFFF);
    EXPECT_EQ(w->statusCellColour(1, 3), 0x0000FF);
}

TEST_F(GraphsTest, RejectingACaptureEmptiesItsOverlayOnBothGraphs)
{
    writeProject(1);
    start();
    w->optMODE_Click(1);
    w->cwbACQ_Click();
    deliver({Part::Good});
    ASSERT_TRUE(settle());
    ASSERT_GT(sg().plotPointCount(11), 1000);
    w->RejectLastHit();
    // The time graph (not shown) keeps the emptied overlay; the spectrum graph then plots
    // the rejected (now empty) averages into it again.
    EXPECT_EQ(tg().plotPointCount(11), 1);
    EXPECT_EQ(tg().plotPoint(11, 0), QPointF(0, 0));
    double largest = 0;
    for (int i = 0; i < sg().plotPointCount(11); ++i)
        largest = std::max(largest, std::abs(sg().plotPoint(11, i).y()));
    EXPECT_EQ(largest, 0.0);
}

TEST_F(GraphsTest, TheBlinkTogglesTheFailedWindowOnItsGraph)
{
    writeProject(1, [](AppState &s) { s.Project.Acq.Flashes = 2; });
    start();
    runHits({Part::Bad});
    ASSERT_EQ(state.TestResult.Limits.LimitPass(2, 1), BoolNo);
    w->timer2()->stop();
    const bool before = sg().plotVisible(1);
    w->Timer2_Timer();
    EXPECT_NE(sg().plotVisible(1), before);
    EXPECT_TRUE(sg().plotVisible(2)); // a passed window does not blink
    while (w->timer2()->isActive() || w->FlashTicks() != 0)
        w->Timer2_Timer();
    EXPECT_TRUE(sg().plotVisible(1)); // shown again when the blinking ends
}

TEST_F(GraphsTest, TooSmallAWindowSnapsBackAndAMinimisedOneKeepsItsLayout)
{
    writeProject(1);
    start();
    w->showNormal();
    w->resize(400, 300);
    QCoreApplication::processEvents();
    EXPECT_GE(w->frameGeometry().height(), 500); // 7500 twips
    EXPECT_GE(w->width(), w->frameMode->x() + w->frameOverall->x() + w->frameOverall->width());
    const QRect graph = sg().geometry();
    w->showMinimized();
    QCoreApplication::processEvents();
    EXPECT_EQ(sg().geometry(), graph);
}

TEST_F(GraphsTest, AProjectWithoutAResponseChannelLoadsWithoutTemplateData)
{
    writeProject(1, [](AppState &s) {
        for (int c = 2; c <= 8; ++c)
            s.Project.Channels.ChanType(c) = QStringLiteral("U");
    });
    start();
    ASSERT_FALSE(w->programEnding());
    EXPECT_EQ(state.DisplayChannel, 0);
    const QString told =
        QStringLiteral("There must be at least one channel configured as a Response channel.\r\n"
                       "To add a Response Channel, Select the Edit - Confguration menu, then Input Channels Tab.");
    EXPECT_TRUE(std::any_of(msgs.calls.begin(), msgs.calls.end(), [&](const auto &m) {
        return m.text == told && m.buttons == MessageService::Buttons::Ok;
    }));
    EXPECT_TRUE(state.TemplateSpectrum.empty());
    EXPECT_TRUE(state.TemplateTime.empty());
}

TEST_F(GraphsTest, ReportAxesFollowTheSetUpAtLevelOneAndAfterAConfigurationApply)
{
    writeProject(1, [](AppState &s) { s.ProjectHeader.LastUserLevel = 1; });
    start();
    ASSERT_EQ(state.UserLevel, 1);
    auto check = [&] {
        const graphaxes::AcqDerived d =
            graphaxes::deriveAcq(state.Project.Acq.AnalysisFreq, state.Project.Acq.BlockSize);
        ASSERT_EQ(state.FreqAxis.size(), std::size_t(d.lineCount));
        ASSERT_EQ(state.TimeAxis.size(), std::size_t(state.Project.Acq.BlockSize));
        EXPECT_FLOAT_EQ(state.FreqAxis[0], float(d.lineSpacing));
        EXPECT_FLOAT_EQ(state.FreqAxis.back(), float(d.lineCount * d.lineSpacing));
        EXPECT_FLOAT_EQ(state.TimeAxis[9], float(10 * d.samplePeriod));
    };
    check();
    runHits({Part::Good}); // nothing is plotted at level 1
    check();
    // An apply that leaves the acquisition set-up keeps the traces for the reports.
    state.SpecTrace[5] = 0.25f;
    state.ConfigApplied = BoolYes;
    g().Refresh_Graph();
    EXPECT_EQ(state.SpecTrace[5], 0.25f);
    state.Project.Acq.BlockSize = 4096;
    state.Project.Acq.AnalysisFreq = 10000.0f;
    state.ConfigApplied = BoolYes;
    g().Refresh_Graph();
    check();
}

TEST_F(GraphsTest, ScreenshotsAfterAPassAndAFail)
{
    writeProject(1, [](AppState &s) { s.Project.Acq.CompanyName = QStringLiteral("Orvo-NDT test station"); });
    start();
    runHits({Part::Good});
    ASSERT_TRUE(w->lblUser1->text().endsWith(QStringLiteral("PASSED")));
    saveShot(QStringLiteral("mainwindow-pass.png"));
    runHits({Part::Bad});
    ASSERT_TRUE(w->lblUser1->text().endsWith(QStringLiteral("FAILED")));
    saveShot(QStringLiteral("mainwindow-fail.png"));
    // Both graphs, the time record below the spectrum.
    state.TimeGraphShown = BoolYes;
    g().ShowGraphs();
    g().RefreshPlots();
    EXPECT_TRUE(tg().isVisible());
    saveShot(QStringLiteral("mainwindow-fail-both-graphs.png"));
}
