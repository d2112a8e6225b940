// What the setup windows reach of the main window goes to the window's own parts.
#include "ndt_fixture.h"

#include "frmndt_graphs.h"
#include "graphview.h"
#include "standins.h"

#include <QPushButton>
#include <QTableWidget>

namespace {

// Checks that calls made on the main window through MainWindowIface arrive at the parts behind it.
// The recorders append to one shared string list, so comparing that list proves both which port
// was reached and in which order. The first test hands the recorders in through adjustDeps before
// start(); the second keeps the real NdtGraphs and reads its graphs, buttons and menu checks after
// each call. The recorders borrow the list by pointer, so it has to outlive them.
struct RecordingGraphs : GraphPort {
    QStringList *log;
    explicit RecordingGraphs(QStringList *l) : log(l) {}
    void Refresh_Graph() override { *log << QStringLiteral("Refresh_Graph"); }
    void Refresh_Limits() override { *log << QStringLiteral("Refresh_Limits"); }
    void Init_Channels() override { *log << QStringLiteral("Init_Channels"); }
};

struct RecordingAutomation : AutomationPort {
    QStringList *log;
    explicit RecordingAutomation(QStringList *l) : log(l) {}
    void closeSerialPort() override { *log << QStringLiteral("closeSerialPort"); }
    // Both arguments go into the log text, so a swapped pair would show: (3, 250) must read
    // "startRelayTimer 3 250".
    void startRelayTimer(int r, int ms) override { *log << QStringLiteral("startRelayTimer %1 %2").arg(r).arg(ms); }
    void OpenDIOLink() override { *log << QStringLiteral("OpenDIOLink"); }
    void CloseDIOLink() override { *log << QStringLiteral("CloseDIOLink"); }
};

struct RecordingMenus : MenuCommands {
    QStringList *log;
    explicit RecordingMenus(QStringList *l) : log(l) {}
    void mnuHelp_Click(int index) override { *log << QStringLiteral("mnuHelp_Click %1").arg(index); }
};

struct RecordingInstrument : InstrumentPort {
    QStringList *log;
    explicit RecordingInstrument(QStringList *l) : log(l) {}
    OrvoError ReleaseHardware() override
    {
        *log << QStringLiteral("ReleaseHardware");
        return {};
    }
};

} // namespace

TEST_F(NdtTest, SetupWindowEntriesReachTheWindowsParts)
{
    writeProject();
    QStringList log;
    RecordingGraphs graphs(&log);
    RecordingAutomation automation(&log);
    RecordingMenus menus(&log);
    RecordingInstrument instrument(&log);
    // Set before start(), so the window gets the recorders as its ports. Deps takes plain pointers
    // to locals of this test, which is why the window has to be destroyed before the test body
    // ends.
    adjustDeps = [&](frmNDT::Deps &d) {
        d.graphs = &graphs;
        d.automation = &automation;
        d.menuCommands = &menus;
        d.instrument = &instrument;
    };
    start();
    // Drops whatever the start-up logged, so the list below holds just the calls made here.
    log.clear();

    MainWindowIface &iface = *w;
    iface.Refresh_Graph();
    iface.Refresh_Limits();
    iface.Init_Channels();
    iface.mnuHelp_Click(1);
    iface.closeSerialPort();
    iface.startRelayTimer(3, 250);
    iface.CloseDIOLink();
    iface.OpenDIOLink();
    iface.instrument().ReleaseHardware();
    // The comparison is exact: a missing, doubled or reordered call fails it.
    EXPECT_EQ(log, (QStringList{"Refresh_Graph", "Refresh_Limits", "Init_Channels", "mnuHelp_Click 1", "closeSerialPort",
                                "startRelayTimer 3 250", "CloseDIOLink", "OpenDIOLink", "ReleaseHardware"}));
    EXPECT_EQ(iface.ownerWindow(), w.get());

    auto *grid = w->findChild<QTableWidget *>(QStringLiteral("gridStatus"));
    ASSERT_NE(grid, nullptr);
    // The row comes first: (1, 3) makes row 1, column 3 the current cell.
    iface.setStatusGridCell(1, 3);
    EXPECT_EQ(grid->currentRow(), 1);
    EXPECT_EQ(grid->currentColumn(), 3);
    const QPoint at = grid->mapToGlobal(QPoint(0, 0));
    const TwipsRect r = iface.geometryTwips(MainArea::StatusGrid);
    // Position and size are expected in twips of the grid's place on the screen, not within the
    // window, hence mapToGlobal above.
    EXPECT_EQ(r.left, at.x() * kTwipsPerPixel);
    EXPECT_EQ(r.top, at.y() * kTwipsPerPixel);
    EXPECT_EQ(r.width, grid->width() * kTwipsPerPixel);
    EXPECT_EQ(r.height, grid->height() * kTwipsPerPixel);

    // The ports above go before the fixture closes the window.
    w->close();
    w.reset();
}

// The entries of the other windows: markers and colours from the real graphs, the cursor
// button and the menu checks of the browser and the cursors.
TEST_F(NdtTest, TheOtherWindowsEntriesReachTheGraphsAndTheMenus)
{
    writeProject();
    start();
    // graphs() gives the port type; the cast proves that the real graphs are in place and opens
    // their widgets to the test.
    auto *graphs = dynamic_cast<NdtGraphs *>(&w->graphs());
    ASSERT_NE(graphs, nullptr);
    MainWindowIface &iface = *w;

    // The two graphs get different coordinates for the same marker number, so an answer taken from
    // the wrong graph is noticed by the EXPECT_NE below.
    graphs->sGraph->setMarkerPosition(3, 5000.0, 0.25);
    graphs->tGraph->setMarkerPosition(3, 0.01, -0.5);
    const MarkerPosition s = iface.markerPosition(true, 3);
    const MarkerPosition t = iface.markerPosition(false, 3);
    // Compared with what the graph reports back rather than with the numbers set above, so any
    // adjustment made by the graph does not matter.
    EXPECT_EQ(s, (MarkerPosition{graphs->sGraph->markerX(3), graphs->sGraph->markerY(3)}));
    EXPECT_EQ(t, (MarkerPosition{graphs->tGraph->markerX(3), graphs->tGraph->markerY(3)}));
    EXPECT_NE(s, t);
    EXPECT_EQ(iface.markerPosition(true, 0), MarkerPosition{});
    EXPECT_EQ(iface.markerPosition(true, 11), MarkerPosition{}) << "only the measured-point markers";

    iface.setEntryColour(MainEntry::CursorButton, 0x00FF00);
    EXPECT_EQ(frmNDT::widgetColour(graphs->cmdCursor), 0x00FF00);
    // This value is larger than a signed 32-bit integer can hold; it has to come back unchanged,
    // not negative.
    iface.setEntryColour(MainEntry::CursorButton, 0x8000000F);
    EXPECT_EQ(frmNDT::widgetColour(graphs->cmdCursor), 0x8000000F);
    iface.setEntryChecked(MainEntry::DisplayShowCursor, true);
    EXPECT_TRUE(w->menus().isChecked({MenuArray::mnuDisplay, 4}));
    iface.setEntryChecked(MainEntry::ProjectShowProjects, true);
    EXPECT_TRUE(w->menus().isChecked({MenuArray::mnuOption, 1}));
    iface.setEntryChecked(MainEntry::ProjectShowProjects, false);
    EXPECT_FALSE(w->menus().isChecked({MenuArray::mnuOption, 1}));

    // One entry, GraphColor(1), feeds the plot area of both graphs; initBackGroundColors carries
    // it from the state to them.
    w->state().Project.Colors.GraphColor(1) = rgbColor(10, 20, 30);
    iface.initBackGroundColors();
    EXPECT_EQ(graphs->sGraph->plotAreaColor(), quint32(rgbColor(10, 20, 30)));
    EXPECT_EQ(graphs->tGraph->plotAreaColor(), quint32(rgbColor(10, 20, 30)));
}
