// Every text of the main window fits its control, at the default size, before and after a
// test has shown its results.
#include "ndt_fixture.h"
#include "textsfit.h"
#include "convert.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

namespace {

class TextsFitTest : public NdtTest
{
};

TEST_F(TextsFitTest, EveryTextOfTheMainWindowFitsItsControl)
{
    writeProject(1);
    start();
    // The offscreen screen is smaller than the window's own default size.
    w->showNormal();
    w->resize(1280, 800);
    QApplication::processEvents();
    ASSERT_EQ(w->size(), QSize(1280, 800));
    expectTextsFit(*w, QStringLiteral("mainwindow-start.png"));

    w->cwbACQ_Click();
    deliver({Part::Good});
    ASSERT_TRUE(settle());
    QApplication::processEvents();
    expectTextsFit(*w, QStringLiteral("mainwindow-after-a-test.png"));
    w->cwbACQ_Click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->phase() == frmNDT::Phase::Off; }, 5000));
}

// Channel names longer than the design's label column: the column (and the trigger label
// above it) grows to them, and the counts beside the overview move along.
TEST_F(TextsFitTest, LongChannelNamesWidenTheLabelColumn)
{
    writeProject(1, [](AppState &s) {
        s.Project.Channels.ChanName(1) = QStringLiteral("Force hammer on the fixture");
        s.Project.Channels.ChanName(2) = QStringLiteral("  Response channel two, left side ");
    });
    start();
    // Wide enough for the grown overview and the counts beside the template grid.
    w->showNormal();
    w->resize(1600, 800);
    QApplication::processEvents();
    ASSERT_EQ(w->gridStatus->item(1, 0)->text(), QStringLiteral("Ch2: Response channel two, left side"));
    EXPECT_GT(w->gridStatus->columnWidth(0), twipsToPixels(1400));
    EXPECT_EQ(w->frameTChnl->width(), w->gridStatus->columnWidth(0));
    EXPECT_EQ(w->frameTChnl->pos(), QPoint(10, 46));
    EXPECT_GE(w->lblSummary->x(), w->frameOverall->geometry().right());
    EXPECT_GE(w->cmdResetCounts->x(), w->frameOverall->geometry().right());
    expectTextsFit(*w, QStringLiteral("mainwindow-long-channel-names.png"));
}

} // namespace
