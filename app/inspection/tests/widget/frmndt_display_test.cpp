// The main window's display tools: the setup windows it reaches, the graph toggles, the
// marker value labels, the status-grid selection and zoom, and the wave-file export.
#include "ndt_fixture.h"

#include "filelayer.h"
#include "frmndt_graphs.h"
#include "graphview.h"
#include "textsfit.h"
#include "userlevel.h"

#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QtEndian>

#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace
{

using Axis = GraphView::Axis;
constexpr qint64 kGreen = 0x00FF00;
// As a qint64 the value stays the positive 2147483663. A 32-bit int would hold it as a negative
// number, and the comparisons with what widgetColour returns would fail.
constexpr qint64 kFace = qint64(0x8000000F);

// Does what the part-picture window does to the main window when it opens and closes.
class RecordingPicture : public PictureWindowIface
{
  public:
    // Both pointers stay null until startDefault fills them in after the main window exists.
    // isLoaded answers false on a null state, but show and Form_Unload dereference both pointers,
    // so a test that clicks the picture button has to start through startDefault.
    AppState *state = nullptr;
    MainWindowIface *window = nullptr;
    void show() override
    {
        ++shows;
        state->Project.Prefs.PictureWindow.Shown = BoolYes;
        window->setEntryColour(MainEntry::ShowPictureButton, 0x00FF00);
    }
    bool isLoaded() const override { return state && state->Project.Prefs.PictureWindow.Shown != 0; }
    void Form_Unload(std::int16_t &cancel) override
    {
        ++unloads;
        lastCancel = cancel;
        state->Project.Prefs.PictureWindow.Shown = BoolNo;
        window->setEntryColour(MainEntry::ShowPictureButton, 0x8000000F);
    }
    void LoadPartPicture() override {}
    void clearPicture() override {}
    void CheckMTGwinPos() override {}
    int shows = 0;
    int unloads = 0;
    // Starts at -1 so that a test expecting 0 also proves that Form_Unload ran and received 0.
    int lastCancel = -1;
};

// Keeps the two arguments of each report request and answers with failWith. The default 0 counts
// as success; a test sets another number to drive the error message of the caller.
class RecordingReports : public ReportWriterIface
{
  public:
    int GenerateReport(std::int16_t kind, std::int16_t openInEditor) override
    {
        calls.push_back({kind, openInEditor});
        return failWith;
    }
    std::vector<std::pair<int, int>> calls;
    int failWith = 0;
};

// Records each window shown with the selection it was shown for.
class RecordingWindows : public SetupWindowsIface
{
  public:
    RecordingWindows(AppState &s, PictureWindowIface &p, ReportWriterIface &r) : m_s(s), m_p(p), m_r(r) {}
    struct Shown {
        SetupWindow window;
        bool modal;
        int channel, limit;
    };
    int show(SetupWindow window, bool modal) override
    {
        // The channel and window are copied at the moment of the call. A test can therefore tell
        // whether the click had already changed the selection when the window opened, which
        // reading the state afterwards would not show.
        shown.push_back({window, modal, m_s.DisplayChannel, m_s.SelectedLimit});
        return 0;
    }
    // Answers false for each setup window, even after show, so the main window meets them as not
    // open throughout a test.
    bool isLoaded(SetupWindow) const override { return false; }
    PictureWindowIface &frmMTG() override { return m_p; }
    ReportWriterIface &reports() override { return m_r; }
    std::vector<Shown> shown;

  private:
    AppState &m_s;
    PictureWindowIface &m_p;
    ReportWriterIface &m_r;
};

class DisplayTest : public NdtTest
{
  protected:
    void SetUp() override
    {
        NdtTest::SetUp();
        // The callable has to be in place before start() builds the main window. It hands over
        // addresses of fixture members, so the window works on the same recorders that the tests
        // read.
        adjustDeps = [this](frmNDT::Deps &d) {
            d.picture = &picture;
            d.reports = &reports;
            d.windows = &windows;
        };
    }

    // Writes the default project, with adjust given the chance to change it first, and then starts
    // the window on it. The picture recorder is wired last because w has no window to point at
    // before start() has run.
    void startDefault(const std::function<void(AppState &)> &adjust = {})
    {
        writeDefaultLimitsProject(adjust);
        start();
        picture.state = &state;
        picture.window = w.get();
    }

    // Looks the graphs up in the window's child tree on each call, so the result belongs to the
    // window that w holds now. There is no null check: a test must have started the window first.
    NdtGraphs &g() { return *w->findChild<NdtGraphs *>(); }
    GraphView &sg() { return *g().sGraph; }
    GraphView &tg() { return *g().tGraph; }
    bool checked(MenuArray a, int i) { return w->menus().isChecked({a, i}); }

    // visualItemRect answers in viewport coordinates, which is why the click helpers send their
    // events to the viewport and not to the table widget. The cell needs an item, otherwise the
    // rectangle is empty and the point falls outside the cell.
    QPoint cellCentre(int row, int column)
    {
        return w->gridStatus->visualItemRect(w->gridStatus->item(row, column)).center();
    }
    void clickCell(int row, int column, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(w->gridStatus->viewport(), button, {}, cellCentre(row, column));
    }
    void clickAt(QPoint p) { QTest::mouseClick(w->gridStatus->viewport(), Qt::LeftButton, {}, p); }


    RecordingPicture picture;
    RecordingReports reports;
    // Declared after picture and reports because it keeps references to them. Members are
    // destroyed in reverse order, so the referenced objects outlive it.
    RecordingWindows windows{state, picture, reports};
};

// Window E of channel 2 as an enabled time window over 0.01..0.05 s.
void timeWindowE(AppState &s)
{
    // XAxis 0 puts the window on the time graph, where 1 would mean the frequency graph. The last
    // index picks the low (1) or high (2) value. The range has to enclose the limits, here 0.01 <
    // 0.02 < 0.04 < 0.05.
    s.Project.Limits.XAxis(2, 5) = 0;
    s.Project.Limits.XRange(2, 5, 1) = 0.01f;
    s.Project.Limits.XRange(2, 5, 2) = 0.05f;
    s.Project.Limits.XLimit(2, 5, 1) = 0.02f;
    s.Project.Limits.XLimit(2, 5, 2) = 0.04f;
    s.Project.Limits.YLimit(2, 5, 1) = 0.0f;
    s.Project.Limits.YLimit(2, 5, 2) = 1.0f;
    s.Project.Prefs.LimitEnabled(2, 5) = 1;
}

// A second response channel below the first.
void responseChannel3(AppState &s)
{
    // Gives the status grid a second channel row. Rows do not carry the channel number: row 1
    // belongs to channel 2 and row 2 to this channel 3.
    s.Project.Channels.ChanType(3) = QStringLiteral("R");
    s.Project.Channels.ChanName(3) = QStringLiteral("Response 3");
}

} // namespace

// ---- the setup windows ------------------------------------------------------------------------

TEST_F(NdtTest, WithoutSetupWindowsTheStandInShowsNothingAndHandsOutTheWindowsOwnInterfaces)
{
    RecordingPicture picture;
    RecordingReports reports;
    for (const bool given : {false, true}) {
        SCOPED_TRACE(given);
        adjustDeps = [&](frmNDT::Deps &d) {
            if (given) {
                d.picture = &picture;
                d.reports = &reports;
            }
        };
        writeProject();
        start();
        SetupWindowsIface &sw = w->windows();
        EXPECT_EQ(sw.show(SetupWindow::frmLimitTool, false), 0);
        EXPECT_EQ(sw.show(SetupWindow::frmConfig, true), 0);
        EXPECT_FALSE(sw.isLoaded(SetupWindow::frmConfig));
        EXPECT_EQ(&sw.frmMTG(), &w->picture());
        EXPECT_EQ(&sw.reports(), &w->reports());
        if (given) {
            EXPECT_EQ(&sw.frmMTG(), &picture);
            EXPECT_EQ(&sw.reports(), &reports);
        }
        // The window has to go before the next pass starts another one. After the last pass it
        // also has to go before the local picture and reports are destroyed, since the window
        // holds their addresses.
        w->close();
        w.reset();
    }
}

// ---- toggles ----------------------------------------------------------------------------------

TEST_F(DisplayTest, TwoClicksOnAnyToggleRestoreItsFlagColourAndCheckMark)
{
    startDefault();
    // One row of the toggle table. The flag and colour are callables, so they are read afresh
    // after each click; a plain value would keep what it was when the table was built.
    struct Toggle {
        const char *name;
        QPushButton *button;
        int item;
        std::function<bool()> flag;
        std::function<qint64()> colour; // what shows the state
        qint64 onColour, offColour;
    };
    NdtGraphs &gr = g();
    // Makes a colour reader for one button. The inner lambda copies the pointer, because the
    // parameter b is gone by the time the reader is called.
    const auto colourOf = [](QPushButton *b) { return [b] { return frmNDT::widgetColour(b); }; };
    // The item number is the button's place in the Display menu. cmdShowRange shows its state by
    // the mask colour of its picture, so it needs its own reader and its own pair of colours.
    const std::vector<Toggle> toggles = {
        {"cmdSpec", gr.cmdSpec, 1, [&] { return state.SpecGraphShown != 0; }, colourOf(gr.cmdSpec), kGreen, kFace},
        {"cmdTime", gr.cmdTime, 2, [&] { return state.TimeGraphShown != 0; }, colourOf(gr.cmdTime), kGreen, kFace},
        {"cmdCursor", gr.cmdCursor, 4, [&] { return state.CursorsOn != 0; }, colourOf(gr.cmdCursor), kGreen,
         kFace},
        {"cmdLog", gr.cmdLog, 5, [&] { return gr.LogScaleY; }, colourOf(gr.cmdLog), kGreen, kFace},
        {"cmdScaleY", gr.cmdScaleY, 6, [&] { return gr.AutoScaleY; }, colourOf(gr.cmdScaleY), kGreen, kFace},
        {"cmdScaleX", gr.cmdScaleX, 7, [&] { return gr.AutoScaleX; }, colourOf(gr.cmdScaleX), kGreen, kFace},
        {"cmdShowRange", gr.cmdShowRange, 8, [&] { return gr.ShowRanges; },
         [&] { return NdtGraphs::maskColour(gr.cmdShowRange); }, 0xFFFFFF, 0x0000FF},
    };
    for (const Toggle &t : toggles) {
        SCOPED_TRACE(t.name);
        // The expectations are relative to the state found here, so the loop holds for toggles
        // that start on as well as for those that start off.
        const bool before = t.flag();
        const qint64 colourBefore = t.colour();
        EXPECT_EQ(checked(MenuArray::mnuDisplay, t.item), before);
        // First the button, then the Display menu item: both run the same handler.
        t.button->click();
        EXPECT_EQ(t.flag(), !before);
        EXPECT_EQ(t.colour(), !before ? t.onColour : t.offColour);
        EXPECT_EQ(checked(MenuArray::mnuDisplay, t.item), !before);
        w->mnuDisplay_Click(t.item);
        EXPECT_EQ(t.flag(), before);
        EXPECT_EQ(checked(MenuArray::mnuDisplay, t.item), before);
        EXPECT_EQ(t.colour(), before ? t.onColour : t.offColour);
        // A negative colour read before the first click is not compared. The colour after the
        // second click has already been checked against the table by then.
        if (colourBefore >= 0) {
            EXPECT_EQ(t.colour(), colourBefore);
        }
    }
    // The log button switched the spectrum graph's Y axis and back.
    EXPECT_FALSE(sg().isLogScale(Axis::Y));
}

// With a span of 12000 the margin is 0.02 * 12000 = 240, so autoscaling should show 760..13240.
// Switching it off must bring back the whole 0..20000, with the logarithmic Y axis still on.
TEST_F(DisplayTest, TheLogAndAutoscaleTogglesReachTheAxes)
{
    startDefault();
    g().cmdLog->click();
    EXPECT_TRUE(sg().isLogScale(Axis::Y));
    // Autoscale X spans the enabled frequency windows A..D (1000..13000) with a 2 % margin.
    g().cmdScaleX->click();
    EXPECT_NEAR(sg().minimum(Axis::X), 1000 - 0.02 * 12000, 1e-3);
    EXPECT_NEAR(sg().maximum(Axis::X), 13000 + 0.02 * 12000, 1e-3);
    g().cmdScaleX->click();
    EXPECT_EQ(sg().range(Axis::X), (GraphView::Range{0, 20000}));
}

TEST_F(DisplayTest, TheCursorToggleRewritesTheSetupAndOnlyThatAtEachClick)
{
    startDefault();
    // Cleared so that the 1 expected after the first click can only come from the click's own
    // handling and not from the project load.
    state.ProjectHeader.Initialized = 0;
    QByteArray before = projectBytes();
    // Without this guard a short or empty file would make the comparisons of the regions below
    // pass on empty byte arrays.
    ASSERT_GT(before.size(), ProjectSetupOffset);
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        g().cmdCursor->click();
        EXPECT_EQ(state.Project.Prefs.CursorWindow.Shown, on ? BoolYes : BoolNo);
        EXPECT_EQ(state.ProjectHeader.Initialized, 1);
        const QByteArray after = projectBytes();
        ASSERT_EQ(after.size(), before.size());
        // The file is compared in three parts: the bytes before the setup must match, the setup
        // region must differ, and the bytes from HistoryOffset on must match. Mid beyond the end
        // gives an empty array, so a file without that part compares equal.
        EXPECT_EQ(after.left(ProjectSetupOffset), before.left(ProjectSetupOffset));
        EXPECT_NE(after.mid(ProjectSetupOffset, ProjectSetupRegion), before.mid(ProjectSetupOffset, ProjectSetupRegion));
        EXPECT_EQ(after.mid(HistoryOffset), before.mid(HistoryOffset)); // the history, when there is one
        // Reading into a fresh AppState proves that the flag reached the disk; the running
        // window's state would show it even if nothing had been written.
        AppState stored;
        stored.ProjectPath = stem();
        ASSERT_FALSE(ReadProjectSetup(stored).isError());
        EXPECT_EQ(stored.Project.Prefs.CursorWindow.Shown, on ? BoolYes : BoolNo);
        // The second click is compared with the file the first one left. Against the starting file
        // it might show no difference, because the cursor flag is then back at its old value.
        before = after;
    }
}

TEST_F(DisplayTest, TheLockButtonsAlternateWithExactlyOneShown)
{
    startDefault();
    NdtGraphs &gr = g();
    EXPECT_EQ(gr.LimitEditOn, 0);
    for (const int want : {1, 0, 1}) {
        // LimitEditOn is also the index of the button on view. Starting at 0, a click on button 0
        // gives 1, so button 1 appears and button 0 hides; the next click must go to button 1.
        // isHidden reads the button's own setting, whether or not its parents are on screen.
        gr.cmdLockLimit[gr.LimitEditOn]->click();
        EXPECT_EQ(gr.LimitEditOn, want);
        EXPECT_EQ(gr.cmdLockLimit[want]->isHidden(), false);
        EXPECT_EQ(gr.cmdLockLimit[1 - want]->isHidden(), true);
    }
}

TEST_F(DisplayTest, StoreSpectraCyclesWritesAReportWhenSwitchedOnAndDoesNotSave)
{
    startDefault();
    // The invalid 5 must count as on: the first click turns it into 0 and not into 6 or 1. The
    // clicks then run 5, 0, 1, 0, and the step to 1 is the one that asks for a report.
    state.Project.Prefs.StoreSpectra = 5; // an invalid stored value
    const QByteArray file = projectBytes();
    NdtGraphs &gr = g();
    gr.cmdStoreSpec->click();
    EXPECT_EQ(state.Project.Prefs.StoreSpectra, 0);
    EXPECT_TRUE(reports.calls.empty());
    EXPECT_FALSE(checked(MenuArray::mnuControl, 3));
    EXPECT_EQ(frmNDT::widgetColour(gr.cmdStoreSpec), kFace);

    gr.cmdStoreSpec->click();
    EXPECT_EQ(state.Project.Prefs.StoreSpectra, 1);
    ASSERT_EQ(reports.calls.size(), 1u);
    // Kind 2 with openInEditor 0: the report is written without being opened for the user.
    EXPECT_EQ(reports.calls[0], (std::pair<int, int>{2, 0}));
    EXPECT_TRUE(checked(MenuArray::mnuControl, 3));
    EXPECT_EQ(frmNDT::widgetColour(gr.cmdStoreSpec), kGreen);

    // Calls the handler through the window's graphs interface this time, which must act like a
    // click on the button. The report count stays at 1 because switching off writes nothing.
    w->graphs().cmdStoreSpec_Click();
    EXPECT_EQ(state.Project.Prefs.StoreSpectra, 0);
    EXPECT_EQ(reports.calls.size(), 1u);
    EXPECT_FALSE(checked(MenuArray::mnuControl, 3));
    EXPECT_EQ(frmNDT::widgetColour(gr.cmdStoreSpec), kFace);
    EXPECT_TRUE(msgs.texts().isEmpty());
    // The file still equals the copy taken before the first click, so the changed setting lives in
    // memory alone until something else saves the project.
    EXPECT_EQ(projectBytes(), file);
}

TEST_F(DisplayTest, AFailedSpectrumReportIsReportedOnceAndTheSettingStaysOn)
{
    startDefault();
    // The recorder returns 75 for the report, and that number must reappear in the message
    // together with its error text. The failure does not roll the setting back, so StoreSpectra is
    // expected to be 1.
    reports.failWith = 75;
    g().cmdStoreSpec->click();
    EXPECT_EQ(state.Project.Prefs.StoreSpectra, 1);
    ASSERT_EQ(msgs.texts().size(), 1);
    EXPECT_EQ(msgs.texts().front(), QStringLiteral("An error occurred.  Attempting to Save Spectrum Data.\n"
                                                   "Path/File access error\n"
                                                   "(GenerateReport)   Err No. = 75"));
    EXPECT_EQ(msgs.calls.back().buttons, MessageService::Buttons::Ok);
}

TEST_F(DisplayTest, ThePictureButtonOpensAndClosesThePartPicture)
{
    startDefault();
    NdtGraphs &gr = g();
    EXPECT_EQ(gr.cmdShowMTG->toolTip(), QStringLiteral("Show Picture of Part"));
    EXPECT_EQ(gr.cmdStoreSpec->toolTip(), QStringLiteral("Store Spectrum Data After Each Test"));
    // The first click reaches show(), which sets the Shown flag and colours the button through
    // setEntryColour. The second click finds isLoaded true and goes to Form_Unload with a cancel
    // value of 0. The colours checked here therefore also prove that ShowPictureButton is mapped
    // to cmdShowMTG.
    gr.cmdShowMTG->click();
    EXPECT_EQ(picture.shows, 1);
    EXPECT_EQ(picture.unloads, 0);
    EXPECT_EQ(frmNDT::widgetColour(gr.cmdShowMTG), kGreen);
    gr.cmdShowMTG->click();
    EXPECT_EQ(picture.shows, 1);
    EXPECT_EQ(picture.unloads, 1);
    EXPECT_EQ(picture.lastCancel, 0);
    EXPECT_EQ(state.Project.Prefs.PictureWindow.Shown, BoolNo);
    EXPECT_EQ(frmNDT::widgetColour(gr.cmdShowMTG), kFace);
}

TEST_F(DisplayTest, TheSpectrumToggleCancelsTheZoomAndReplotsTheShownGraphs)
{
    startDefault();
    g().cmdTime->click();
    clickCell(1, 1); // window A of channel 2
    ASSERT_EQ(state.SelectedLimit, 1);
    // Window A has the range 1000..4000. The zoom adds 2.5 % of its width on both sides: 3000 *
    // 0.025 = 75, which gives 925..4075.
    ASSERT_EQ(sg().range(Axis::X), (GraphView::Range{925, 4075}));
    // replots(true) counts for the spectrum graph and replots(false) for the time graph. Hiding
    // the spectrum must still redraw the time graph, and showing it again must redraw both.
    const int s0 = g().replots(true), t0 = g().replots(false);
    g().cmdSpec->click();
    EXPECT_EQ(state.SelectedLimit, 0);
    EXPECT_GT(g().replots(false), t0);
    EXPECT_TRUE(sg().isHidden());
    const int t1 = g().replots(false);
    g().cmdSpec->click();
    EXPECT_EQ(state.SelectedLimit, 0);
    EXPECT_EQ(sg().range(Axis::X), (GraphView::Range{0, 20000}));
    EXPECT_GT(g().replots(true), s0);
    EXPECT_GT(g().replots(false), t1);
    EXPECT_FALSE(sg().isHidden());
    EXPECT_FALSE(tg().isHidden());
}

TEST_F(DisplayTest, ALevelChangeKeepsEachGraphAsItsFlagSays)
{
    startDefault();
    g().cmdTime->click();
    ASSERT_FALSE(tg().isHidden());
    // A project load applies the user level again: both graphs stay.
    w->setOpenDialogFileName(stem() + QStringLiteral(".ndt"));
    w->init_TProject(false);
    EXPECT_FALSE(sg().isHidden());
    EXPECT_FALSE(tg().isHidden());
    EXPECT_EQ(frmNDT::widgetColour(g().cmdTime), kGreen);

    g().cmdTime->click();
    // The level is set in the state as well as passed to SetUserLevel. Going down to level 2 must
    // not bring back the time graph that was just switched off, nor hide the spectrum.
    state.UserLevel = 2;
    SetUserLevel(*w, 2, true, false, state.ProjectHeader.LastUserLevel);
    EXPECT_FALSE(sg().isHidden());
    EXPECT_TRUE(tg().isHidden());
}

// ---- value labels -----------------------------------------------------------------------------

TEST_F(DisplayTest, AValueLabelReadsItsMarkersPointBesideIt)
{
    startDefault();
    // Both markers are put exactly on a point of this short trace, so the labels can be checked
    // without rounding to a neighbour. The second point lies at 95 % of the X axis and 0.97 in
    // height, close enough to the corner to change the label's placement.
    const std::vector<float> x = {1000.0f, 2500.0f, 19000.0f}, y = {0.0f, 0.25f, 0.97f};
    sg().setPlotData(GraphView::TracePlot, std::span<const float>(x), std::span<const float>(y));
    sg().setMarkerX(1, 2500.0);
    sg().setMarkerX(2, 19000.0);
    g().cmdCursor->click();
    // Both numbers are written with five digits and a floating point position, hence 2500.0 and
    // .25000 here and 19000. and .97000 for the other marker.
    EXPECT_EQ(sg().labelText(1), QStringLiteral("2500.0, .25000"));
    EXPECT_EQ(sg().labelPosition(1), QPointF(2500.0, 0.25));
    EXPECT_EQ(sg().labelPlacement(1), 8);
    // Near the top right corner the label is drawn below and left of its point.
    EXPECT_EQ(sg().labelText(2), QStringLiteral("19000., .97000"));
    EXPECT_EQ(sg().labelPlacement(2), 4);
    EXPECT_EQ(g().LabelPlacement(2, sg()), 4);
    // Off again: the labels are hidden.
    g().cmdCursor->click();
    EXPECT_EQ(sg().labelText(1), QString());
    EXPECT_EQ(sg().labelPosition(1), QPointF(GraphView::OutOfView, GraphView::OutOfView));
}

TEST_F(DisplayTest, ALabelShowsOnlyOnItsWindowsGraphAndNotForADisabledWindow)
{
    startDefault(timeWindowE);
    // Both graphs must be on view before the cursors are switched on, so that an empty label means
    // the window belongs to the other graph and not that the graph is hidden.
    g().cmdTime->click();
    g().cmdCursor->click();
    EXPECT_FALSE(sg().labelText(1).isEmpty());
    EXPECT_TRUE(tg().labelText(1).isEmpty());
    EXPECT_TRUE(sg().labelText(5).isEmpty());
    EXPECT_FALSE(tg().labelText(5).isEmpty());
    for (GraphView *gv : {&sg(), &tg()})
        EXPECT_TRUE(gv->labelText(6).isEmpty()); // window F is disabled
}

TEST_F(DisplayTest, LabelsStayInInvestigationOrWithoutADisplayChannel)
{
    startDefault();
    for (const int variant : {0, 1}) {
        SCOPED_TRACE(variant);
        // A text the program would not write itself. If UpdateCursorLabels did any work for marker
        // 1, it would be overwritten.
        sg().setLabelText(1, QStringLiteral("kept"));
        // Set in the state directly, because a click on the cursor button would fill in the labels
        // before the case under test is reached.
        state.CursorsOn = BoolYes;
        if (variant == 0)
            state.TestMode = 1;
        else
            state.DisplayChannel = 0;
        g().UpdateCursorLabels();
        EXPECT_EQ(sg().labelText(1), QStringLiteral("kept"));
        // Both values are put back after each pass, so the second variant tests the missing
        // display channel alone, without the test mode of the first.
        state.TestMode = 0;
        state.DisplayChannel = 2;
    }
}

TEST_F(DisplayTest, ScreenshotOfTheValueLabelsAfterAHit)
{
    startDefault();
    g().cmdCursor->click();
    runHits({Part::Good});
    EXPECT_FALSE(sg().labelText(1).isEmpty());
    // The window gets a fixed size and the pending events are handled first, so the texts are
    // measured in a finished layout.
    w->showNormal();
    w->resize(1280, 800);
    QCoreApplication::processEvents();
    expectTextsFit(*w, QStringLiteral("value-labels.png"));
}

// ---- status grid and zoom -----------------------------------------------------------------------

TEST_F(DisplayTest, AClickInTheStatusGridSelectsAndZoomsAsTheTableSays)
{
    struct Case {
        const char *what;
        int preselect; // window selected on channel 2 before the click
        int row, column;
        Qt::MouseButton button;
        int level;
        int channel, limit;
        GraphView::Range spectrumX;
        bool editor;
    };
    const GraphView::Range full{0, 20000}, zoomA{925, 4075};
    // Row 1 is channel 2, row 2 is channel 3 and column 0 holds the labels. A disabled window is
    // selected but does not zoom: after window A it leaves 925..4075, after no selection it leaves
    // 0..20000. The editor needs a right click, level 3 and the row of the channel already
    // displayed.
    const Case cases[] = {
        {"window A", 0, 1, 1, Qt::LeftButton, 3, 2, 1, zoomA, false},
        {"another channel's row", 1, 2, 2, Qt::LeftButton, 3, 3, 0, full, false},
        {"the label column", 1, 1, 0, Qt::LeftButton, 3, 2, 0, full, false},
        {"a disabled window", 1, 1, 6, Qt::LeftButton, 3, 2, 6, zoomA, false},
        {"right click at level 3", 0, 1, 1, Qt::RightButton, 3, 2, 1, zoomA, true},
        {"right click on a disabled window", 0, 1, 6, Qt::RightButton, 3, 2, 6, full, true},
        {"right click at level 2", 0, 1, 1, Qt::RightButton, 2, 2, 1, zoomA, false},
        {"right click in another row", 0, 2, 1, Qt::RightButton, 3, 3, 0, full, false},
    };
    startDefault(responseChannel3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case sets its start state directly. RefreshPlots and ZoomToSelectedLimit then bring
        // the graphs into line with it; otherwise the zoom left by the case before would leak into
        // this one.
        state.DisplayChannel = 2;
        state.SelectedLimit = c.preselect;
        state.UserLevel = qint16(c.level);
        g().RefreshPlots();
        g().ZoomToSelectedLimit();
        windows.shown.clear();
        const int replotsBefore = g().replots(true);
        clickCell(c.row, c.column, c.button);
        EXPECT_EQ(state.DisplayChannel, c.channel);
        EXPECT_EQ(state.SelectedLimit, c.limit);
        EXPECT_EQ(sg().range(Axis::X), c.spectrumX);
        // Another channel has another trace, so changing the axis range is not enough; the
        // spectrum must have been drawn again.
        if (c.channel != 2) {
            EXPECT_GT(g().replots(true), replotsBefore);
        }
        ASSERT_EQ(windows.shown.size(), c.editor ? 1u : 0u);
        if (c.editor) {
            EXPECT_EQ(windows.shown[0].window, SetupWindow::frmLimitTool);
            EXPECT_FALSE(windows.shown[0].modal);
            // The recorder copied the selection inside show(), so this proves that the clicked
            // window was already selected when the editor opened. The editor would otherwise come
            // up for the previous window.
            EXPECT_EQ(windows.shown[0].channel, 2);
            EXPECT_EQ(windows.shown[0].limit, c.limit);
        }
    }
}

TEST_F(DisplayTest, TheBorderAndPointsOutsideTheCellsSelectNothing)
{
    startDefault(responseChannel3);
    clickCell(1, 1);
    ASSERT_EQ(state.SelectedLimit, 1);
    QWidget *vp = w->gridStatus->viewport();
    // Adds up the columns and the visible rows to find where the cells end. Hidden rows take no
    // space and count as 0; with their height included, the point below the table would lie
    // further out than intended.
    int width = 0, height = 0;
    for (int c = 0; c < 11; ++c)
        width += w->gridStatus->columnWidth(c);
    for (int r = 0; r < 8; ++r)
        height += w->gridStatus->isRowHidden(r) ? 0 : w->gridStatus->rowHeight(r);
    // In each point one coordinate is the centre of a real cell and the other is outside, on the
    // top border or 3 pixels past the last row or column. A handler that checks one direction only
    // would select something.
    for (const QPoint p : {QPoint(cellCentre(1, 2).x(), 0), QPoint(cellCentre(1, 2).x(), height + 3),
                           QPoint(width + 3, cellCentre(1, 2).y())}) {
        SCOPED_TRACE(testing::Message() << p.x() << "," << p.y());
        QTest::mouseClick(vp, Qt::LeftButton, {}, p);
        EXPECT_EQ(state.DisplayChannel, 2);
        EXPECT_EQ(state.SelectedLimit, 1);
        EXPECT_EQ(sg().range(Axis::X), (GraphView::Range{925, 4075}));
    }
}

TEST_F(DisplayTest, ZoomFiguresForAFrequencyAndATimeWindow)
{
    startDefault(timeWindowE);
    g().cmdTime->click();
    clickCell(1, 1);
    EXPECT_EQ(sg().range(Axis::X), (GraphView::Range{925, 4075}));
    EXPECT_NEAR(tg().minimum(Axis::X), 0.0, 0.0);
    // The whole time record: 8192 samples at 51200 Hz last 8192 / 51200 = 0.16 s. Choosing a
    // frequency window leaves this axis unzoomed.
    EXPECT_NEAR(tg().maximum(Axis::X), 0.16, 1e-6);
    EXPECT_EQ(w->findChild<QLabel *>(QStringLiteral("lblDisplayChannel"))->text(),
              QStringLiteral("Ch2:  Response 2    "));
    clickCell(1, 5);
    // A time window is shown without a margin, unlike a frequency window. The expected values are
    // float literals because the limits are stored as floats, and a double 0.01 would not compare
    // equal.
    EXPECT_EQ(tg().range(Axis::X), (GraphView::Range{0.01f, 0.05f}));
    EXPECT_EQ(sg().range(Axis::X), (GraphView::Range{0, 20000}));
}

TEST_F(DisplayTest, ChoosingAWindowOfAHiddenGraphShowsItAndKeepsTheSelection)
{
    startDefault(timeWindowE);
    // This toggle clears the selection as well as hiding the graph. The following click must
    // therefore show the spectrum again and still end with window 1 selected and zoomed.
    g().cmdSpec->click();
    ASSERT_TRUE(sg().isHidden());
    clickCell(1, 1);
    EXPECT_EQ(state.SpecGraphShown, BoolYes);
    EXPECT_FALSE(sg().isHidden());
    EXPECT_EQ(state.SelectedLimit, 1);
    EXPECT_EQ(sg().range(Axis::X), (GraphView::Range{925, 4075}));
    // The same for a time window while the time graph is hidden.
    clickCell(1, 5);
    EXPECT_EQ(state.TimeGraphShown, BoolYes);
    EXPECT_FALSE(tg().isHidden());
    EXPECT_EQ(state.SelectedLimit, 5);
    EXPECT_EQ(tg().range(Axis::X), (GraphView::Range{0.01f, 0.05f}));
}

// ---- wave export ------------------------------------------------------------------------------

namespace
{

// A file that cannot be opened gives an empty array, which the size checks of the callers turn
// into a failure.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns what sox prints, or a text starting with "sox failed" when it is missing, takes over 30
// seconds or ends with an error. The callers' checks then fail on that text and show it. The exit
// code is looked at after the exit status, because it has no meaning after a crash.
QString runSox(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("sox"), args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("sox failed: ") + QString::fromLocal8Bit(p.readAllStandardError());
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

} // namespace

TEST_F(DisplayTest, TheWaveExportOfAHitIsReadBySox)
{
    startDefault();
    // Plotting the time graph scans the record for TimeMinY and TimeMaxY, which the export uses
    // for scaling. The graph must be on view before the hit, or the samples would come out as
    // zeros.
    g().cmdTime->click();
    runHits({Part::Good});
    ASSERT_GT(g().TimeMaxY, g().TimeMinY);
    const QString path = folder() + QStringLiteral("/ring.wav");
    w->setSaveDialogFileName(path);
    ASSERT_TRUE(w->SaveWaveData());
    const QByteArray bytes = readFile(path);
    // 44 header bytes plus two bytes per sample; 8192 * 48000 / 51200 = 7680 samples.
    ASSERT_EQ(bytes.size(), 44 + 2 * 7680); // 8192 samples at 51200 Hz resampled to 48000 Hz

    const QString info = runSox({QStringLiteral("--i"), path});
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Channels\\s*:\\s*1\\b")))) << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Sample Rate\\s*:\\s*48000\\b"))))
        << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Precision\\s*:\\s*16-bit"))))
        << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("7680 samples"))) << info.toStdString();

    const QStringList lines =
        runSox({path, QStringLiteral("-t"), QStringLiteral("dat"), QStringLiteral("-")}).split(QLatin1Char('\n'));
    std::vector<double> values;
    for (const QString &l : lines) {
        const QStringList f = l.simplified().split(QLatin1Char(' '));
        // The dat output starts with comment lines marked by a semicolon, followed by lines of
        // time and value. Anything that does not split into exactly two fields is skipped,
        // including the empty piece after the last newline.
        if (l.startsWith(QLatin1Char(';')) || f.size() != 2)
            continue;
        values.push_back(f[1].toDouble());
    }
    ASSERT_EQ(values.size(), 7680u);
    bool loud = false;
    for (int i = 0; i < 7680; ++i) {
        const qint16 s = qFromLittleEndian<qint16>(bytes.constData() + 44 + 2 * i);
        // sox divides a 16-bit sample by 32768, so 16384 reads as 0.5. One sample step is about
        // 0.00003, far above the tolerance, so a sample that is off by one fails.
        EXPECT_NEAR(values[std::size_t(i)], s / 32768.0, 1e-6) << i;
        loud = loud || s > 30000;
    }
    EXPECT_TRUE(loud); // the record's largest value is near the top of the range
}

TEST_F(DisplayTest, TheWaveExportBeforeAnyTimePlotIsSilenceAndCutsAnOlderFile)
{
    startDefault();
    runHits({Part::Good}); // the time graph is hidden: its extremes were never scanned
    const QString path = folder() + QStringLiteral("/quiet.wav");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The older file is much longer than the 15404 bytes of the export. If the export
        // overwrote it without cutting it, the size check would see the leftover bytes.
        f.write(QByteArray(100000, 'x'));
    }
    w->setSaveDialogFileName(path);
    ASSERT_TRUE(w->SaveWaveData());
    const QByteArray bytes = readFile(path);
    ASSERT_EQ(bytes.size(), 44 + 2 * 7680);
    EXPECT_EQ(bytes.mid(44), QByteArray(2 * 7680, '\0'));
    EXPECT_TRUE(msgs.texts().isEmpty());
}

TEST_F(DisplayTest, AFailedOrRefusedWaveWriteReturnsFalseAndShowsNothing)
{
    startDefault();
    const QString path = folder() + QStringLiteral("/fail.wav");
    w->setSaveDialogFileName(path);
    {
        // Each fault lives in its own block, so it has ended before the next write is tried. The
        // first one makes the write fail as on a full disk, the second cuts it short after 10
        // bytes; a partial write must count as failure too.
        FileFaults faults;
        faults.failAt(0, ENOSPC);
        EXPECT_FALSE(w->SaveWaveData());
    }
    {
        FileFaults faults;
        faults.shortAt(0, 10);
        EXPECT_FALSE(w->SaveWaveData());
    }
    // A pipe in place of the file is never opened (a write could block the window).
    const QString fifo = folder() + QStringLiteral("/pipe.wav");
    // Opening a pipe for writing waits until someone reads from it, and nobody does here. The
    // refusal must come from checking the kind of file before the open, or this test would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    w->setSaveDialogFileName(fifo);
    EXPECT_FALSE(w->SaveWaveData());
    w->setSaveDialogFileName(QString());
    EXPECT_FALSE(w->SaveWaveData());
    w->setSaveDialogFileName(folder());
    EXPECT_FALSE(w->SaveWaveData());
    // Covers all the attempts above: the caller learns of the failure from the return value alone.
    EXPECT_TRUE(msgs.texts().isEmpty());
}
