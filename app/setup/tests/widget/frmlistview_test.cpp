// The project browser over a real folder tree: which files it lists, how, and what a double
// click opens.
#include "config_fixture.h"

#include "colors.h"
#include "format.h"
#include "frmlistview.h"
#include "setupwindows.h"

#include <QHeaderView>
#include <QTreeWidget>

#include <sys/stat.h>

#include <cmath>

namespace {

// The first three columns of one line in the list. The date is left out because the files are
// written during the test; the equality operator lets whole lists be compared at once.
struct Row {
    QString project, folder, size;
    friend bool operator==(const Row &, const Row &) = default;
};
// GoogleTest finds this through the namespace of Row, so it has to stay beside the type. It makes
// a failed comparison of lists readable.
void PrintTo(const Row &r, std::ostream *os)
{
    *os << '{' << r.project.toStdString() << " | " << r.folder.toStdString() << " | " << r.size.toStdString() << '}';
}

// Builds a small folder tree, makes A/p1 the current project and opens the browser around it. The
// list takes in the current folder, its subfolders, the parent folder and the folders beside the
// current one. The tree therefore also holds files that must not appear: one a level too deep, one
// in a hidden folder and one with a longer extension. Tests read the lines back with rows and
// find, send double clicks to the viewport and check the calls that the fake main window records.
class ListViewTest : public SetupWindowsTest
{
  protected:
    void SetUp() override
    {
        SetupWindowsTest::SetUp();
        jobs = dir.path() + QStringLiteral("/Jobs/");
        for (const char *sub : {"A/sub/deep", "B", ".hid"})
            ASSERT_TRUE(QDir().mkpath(jobs + QLatin1String(sub)));
        // The sizes test the rounding to kilobytes: 1536 bytes are 1.5 and show 2, 2560 are 2.5
        // and also show 2, 100 round to 0 and show nothing, and 3000000 are 2929.7 and show 2,930.
        writeFile(jobs + QStringLiteral("A/p1.ndt"), 1536);
        writeFile(jobs + QStringLiteral("A/sub/q.ndt"), 2560);
        writeFile(jobs + QStringLiteral("A/sub/deep/z.ndt"), 10);
        writeFile(jobs + QStringLiteral("r.ndt"), 100);
        writeFile(jobs + QStringLiteral("B/s.ndt"), 3000000);
        writeFile(jobs + QStringLiteral("B/old.ndt1"), 10);
        writeFile(jobs + QStringLiteral(".hid/h.ndt"), 10);
        // A real project saved under its usual name, then given a capital extension.
        state.ProjectPath = jobs + QStringLiteral("B/X");
        ASSERT_EQ(SaveProject(state, 0), SaveResult::Written);
        ASSERT_TRUE(QFile::rename(jobs + QStringLiteral("B/X.ndt"), jobs + QStringLiteral("B/X.NDT")));
        // Set last, because the save above needed the path of X, while the list is built around
        // the folder of the project named here.
        state.ProjectPath = jobs + QStringLiteral("A/p1");
    }

    // Fills the file with plain bytes, so it is no loadable project. That is enough for the list,
    // which goes by name, size and date.
    static void writeFile(const QString &path, qint64 size)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        ASSERT_TRUE(f.write(QByteArray(size, 'x')) == size);
    }

    frmListView *openBrowser()
    {
        return showAndWait(*windows, SetupWindow::frmListView, [this] { return windows->projectBrowser(); });
    }
    // Reads the lines from top to bottom, so a comparison also checks their order.
    static std::vector<Row> rows(const frmListView *w)
    {
        std::vector<Row> out;
        for (int i = 0; i < w->LView->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *it = w->LView->topLevelItem(i);
            out.push_back({it->text(0), it->text(1), it->text(2)});
        }
        return out;
    }
    // Needs name and folder together, since files of the same name can stand in several folders.
    // Returns null when there is no such line.
    static QTreeWidgetItem *find(const frmListView *w, const QString &project, const QString &folder)
    {
        for (int i = 0; i < w->LView->topLevelItemCount(); ++i) {
            QTreeWidgetItem *it = w->LView->topLevelItem(i);
            if (it->text(0) == project && it->text(1) == folder)
                return it;
        }
        return nullptr;
    }
    static void doubleClick(frmListView *w, QTreeWidgetItem *item)
    {
        ASSERT_NE(item, nullptr);
        // The item's rectangle is in viewport coordinates, and a line outside the visible part
        // could not be hit.
        w->LView->scrollToItem(item);
        const QPoint at = w->LView->visualItemRect(item).center();
        QWidget *vp = w->LView->viewport();
        // Sends the whole sequence of a real double click: the first press and release select the
        // line, then the double click event and its release follow.
        QTest::mousePress(vp, Qt::LeftButton, {}, at);
        QTest::mouseRelease(vp, Qt::LeftButton, {}, at);
        QTest::mouseDClick(vp, Qt::LeftButton, {}, at);
        QTest::mouseRelease(vp, Qt::LeftButton, {}, at);
    }
    QString xSize() const
    {
        // Its length in kilobytes, halves to the even number.
        const double kb = std::nearbyint(double(QFileInfo(jobs + QStringLiteral("B/X.NDT")).size()) / 1024.0);
        // Without a thousands separator, so this matches the list only while the saved project
        // stays below 1,000 KB.
        return kb == 0 ? QString() : QString::number(qint64(kb));
    }
    // Sorted by folder and then by name. Capitals come before small letters, which puts X.NDT
    // ahead of s.ndt.
    std::vector<Row> expectedRows() const
    {
        return {{"r.ndt", jobs, ""},
                {"p1.ndt", jobs + "A/", "2"},
                {"q.ndt", jobs + "A/sub/", "2"},
                {"X.NDT", jobs + "B/", xSize()},
                {"s.ndt", jobs + "B/", "2,930"}};
    }

    QString jobs;
};

} // namespace

TEST_F(ListViewTest, ListsTheProjectsNearTheCurrentOneInFolderOrder)
{
    {
        QFile s(jobs + QStringLiteral("B/s.ndt"));
        ASSERT_TRUE(s.open(QIODevice::ReadWrite));
        // A fixed time makes one date predictable to the second; the others are only checked for
        // their form. The inner block closes the file before the browser looks at it.
        ASSERT_TRUE(s.setFileTime(QDateTime(QDate(2007, 3, 5), QTime(14, 7, 9)), QFileDevice::FileModificationTime));
    }
    frmListView *w = openBrowser();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("ORVO-NDT Projects"));
    EXPECT_EQ(rows(w), expectedRows());
    // This is the order of the search, not of the display: the current folder, its subfolder, the
    // parent, then the folder beside it. A is also a subfolder of the parent but is not entered
    // twice.
    EXPECT_EQ(w->ProjectFolders,
              (QStringList{jobs + "A/", jobs + "A/sub/", jobs, jobs + "B/"}))
        << "each folder once, hidden folders left out";
    EXPECT_EQ(find(w, "s.ndt", jobs + "B/")->text(3), QStringLiteral("05-Mar-2007 14:07:09"));
    const QRegularExpression stamp(QStringLiteral(R"(^\d\d-[A-Z][a-z]{2}-\d{4} \d\d:\d\d:\d\d$)"));
    for (int i = 0; i < w->LView->topLevelItemCount(); ++i)
        EXPECT_TRUE(stamp.match(w->LView->topLevelItem(i)->text(3)).hasMatch()) << i;

    // The columns, their alignments and proportions; the list fills the window.
    QTreeWidgetItem *header = w->LView->headerItem();
    EXPECT_EQ((QStringList{header->text(0), header->text(1), header->text(2), header->text(3)}),
              (QStringList{"Project", "Directory", "Size (KB)", "Last Modified"}));
    EXPECT_TRUE(Qt::Alignment(header->textAlignment(2)) & Qt::AlignRight);
    EXPECT_TRUE(Qt::Alignment(w->LView->topLevelItem(4)->textAlignment(2)) & Qt::AlignRight);
    EXPECT_FALSE(Qt::Alignment(w->LView->topLevelItem(4)->textAlignment(1)) & Qt::AlignRight);
    // The widths stand as 2 : 4 : 1 : 2, nine parts in all. A total of 900 pixels gives 200, 400,
    // 100 and 200. One pixel of tolerance allows for whole widths, and the 90 percent leave room
    // for a frame or a scroll bar.
    auto expectProportions = [w] {
        int total = 0;
        for (int c = 0; c < 4; ++c)
            total += w->LView->columnWidth(c);
        EXPECT_GE(total, w->LView->width() * 9 / 10) << "the columns share the list's width";
        const double parts[4] = {2, 4, 1, 2};
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(w->LView->columnWidth(c), total * parts[c] / 9.0, 1.0) << c;
    };
    expectProportions();
    EXPECT_EQ(w->LView->geometry(), w->rect());
    // Checked again at a new size, because the widths have to follow the window and not just its
    // first layout.
    w->resize(w->width() + 150, w->height() + 60);
    EXPECT_EQ(w->LView->geometry(), w->rect());
    expectProportions();
    EXPECT_EQ(w->LView->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(w->LView->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_FALSE(w->FormLoading);
    EXPECT_EQ(w->parentWidget(), &owner);
    EXPECT_EQ(w->palette().color(QPalette::Window), colors::toQColor(quint32(state.Project.Colors.PanelColor)).color);
    expectTextsFit(*w, QStringLiteral("listview.png"));
}

TEST_F(ListViewTest, OpeningAndClosingColourTheButtonAndCheckTheMenuItem)
{
    frmListView *w = openBrowser();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(window.entry(MainEntry::ListViewButton).colour, 0x00FF00u);
    EXPECT_TRUE(window.entry(MainEntry::ProjectShowProjects).checked);
    // A second request only brings it to the front: the list is not rebuilt.
    delete w->LView->takeTopLevelItem(0);
    windows->show(SetupWindow::frmListView, false);
    EXPECT_EQ(windows->projectBrowser(), w);
    // One of the five lines was removed by hand. Four lines left prove that the second request did
    // not fill the list again.
    EXPECT_EQ(w->LView->topLevelItemCount(), 4);
    EXPECT_EQ(window.callsFor(MainEntry::ListViewButton).size(), 1u);

    std::int16_t cancel = 0;
    // Called directly, without a close event, to show that this step alone resets the button and
    // closes the window.
    w->Form_Unload(cancel);
    QApplication::processEvents();
    EXPECT_FALSE(windows->isLoaded(SetupWindow::frmListView));
    EXPECT_EQ(window.entry(MainEntry::ListViewButton).colour, 0x8000000Fu);
    EXPECT_FALSE(window.entry(MainEntry::ProjectShowProjects).checked);
    // One call from opening and one from closing; a second run of the unload step would add a
    // third.
    EXPECT_EQ(window.callsFor(MainEntry::ListViewButton).size(), 2u) << "reset once";

    // The close box runs the same step; nothing is stored.
    const QByteArray before = hash(jobs + QStringLiteral("B/X.NDT"));
    w = openBrowser();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(window.entry(MainEntry::ListViewButton).colour, 0x00FF00u);
    w->close();
    EXPECT_EQ(window.entry(MainEntry::ListViewButton).colour, 0x8000000Fu);
    EXPECT_FALSE(window.entry(MainEntry::ProjectShowProjects).checked);
    EXPECT_EQ(hash(jobs + QStringLiteral("B/X.NDT")), before);
}

TEST_F(ListViewTest, ADoubleClickOpensTheProjectAndRebuildsTheListAroundIt)
{
    frmListView *w = openBrowser();
    ASSERT_NE(w, nullptr);
    window.onInitTProject = [this](bool) {
        // The fake's load: the chosen project becomes the current one.
        QString name = window.openFileName;
        // The project path is kept without its extension, so the four characters of ".ndt" are cut
        // off.
        state.ProjectPath = name.left(name.size() - 4);
    };
    window.calls.clear();
    doubleClick(w, find(w, "s.ndt", jobs + "B/"));
    // The file name has to be set first, because the start-up that follows reads it from there.
    EXPECT_EQ(window.calls,
              (QStringList{"setOpenDialogFileName(" + jobs + "B/s.ndt)", QStringLiteral("init_TProject(0)")}));
    // The search now begins at B, which has no subfolders; A is reached as a folder beside it, but
    // A/sub no longer is.
    EXPECT_EQ(w->ProjectFolders, (QStringList{jobs + "B/", jobs, jobs + "A/"}));
    EXPECT_EQ(rows(w), (std::vector<Row>{{"r.ndt", jobs, ""},
                                         {"p1.ndt", jobs + "A/", "2"},
                                         {"X.NDT", jobs + "B/", xSize()},
                                         {"s.ndt", jobs + "B/", "2,930"}}))
        << "q.ndt, two levels below the new folder's parent, drops out";
}

// Through the real start-up: the capital extension opens that very file, and no second
// file with the usual spelling appears beside it.
TEST_F(ListViewTest, ADoubleClickOnACapitalExtensionOpensThatFile)
{
    window.onInitTProject = [this](bool isNew) {
        ProjectStartup ctx(state, window, dir.path());
        (void)initTProjectCore(ctx, isNew);
    };
    frmListView *w = openBrowser();
    ASSERT_NE(w, nullptr);
    // Kept from before the double click, so that the higher number afterwards shows a project was
    // really loaded.
    const quint64 generation = state.projectGeneration;
    doubleClick(w, find(w, "X.NDT", jobs + "B/"));
    EXPECT_EQ(window.openFileName, jobs + QStringLiteral("B/X.NDT"));
    EXPECT_EQ(state.ProjectPath, jobs + QStringLiteral("B/X"));
    EXPECT_GT(state.projectGeneration, generation);
    // The path has no extension, so the name of the file has to be found again on disk, in the
    // spelling it has there.
    EXPECT_EQ(projectFileName(state), jobs + QStringLiteral("B/X.NDT"));
    EXPECT_FALSE(QFileInfo::exists(jobs + QStringLiteral("B/X.ndt")));
    QStringList inB;
    for (const Row &r : rows(w))
        if (r.folder == jobs + "B/")
            inB << r.project;
    // The list was rebuilt after the load. A file written under the usual spelling would show up
    // here as a third line.
    EXPECT_EQ(inB, (QStringList{"X.NDT", "s.ndt"}));
}

TEST_F(ListViewTest, ADoubleClickDoesNothingWhileAcquiring)
{
    frmListView *w = openBrowser();
    ASSERT_NE(w, nullptr);
    state.Acquiring = BoolYes;
    window.calls.clear();
    doubleClick(w, find(w, "s.ndt", jobs + "B/"));
    EXPECT_TRUE(window.calls.isEmpty()) << window.calls.join(u' ').toStdString();
    state.Acquiring = BoolNo;
    // The double click above left the line selected. With the selection cleared and acquisition
    // off, only the missing selection can stop the direct call.
    w->LView->clearSelection();
    w->LView_DblClick();
    EXPECT_TRUE(window.calls.isEmpty()) << "nothing selected, nothing opened";
}

// Folder names end in a slash, and so does the parent: "/a/b/" gives "/a/". The root, a name
// without a slash and empty text have no parent and give empty text.
TEST(ListViewFolders, TheParentFolder)
{
    const struct {
        const char *folder, *parent;
    } cases[] = {{"/", ""}, {"/a/", "/"}, {"/a/b/", "/a/"}, {"ab", ""}, {"", ""}, {"/a/b c/", "/a/"}};
    for (const auto &c : cases)
        EXPECT_EQ(frmListView::GetParentFolder(QString::fromLatin1(c.folder)), QString::fromLatin1(c.parent))
            << c.folder;
}

TEST_F(ListViewTest, AFileRemovedBetweenTheListingAndTheLookUpShowsNoSizeAndTheZeroDate)
{
    // Drops the usual windows, as this test needs a browser of its own on which the hook can be
    // set before the list is filled.
    windows.reset();
    frmListView w(state, window, nullptr);
    // Runs after the names are collected and before sizes and dates are read, which is the gap in
    // which another program could delete a file.
    w.setAfterListingHook([this] { QFile::remove(jobs + QStringLiteral("B/s.ndt")); });
    w.Refresh_LView();
    QTreeWidgetItem *s = find(&w, "s.ndt", jobs + "B/");
    ASSERT_NE(s, nullptr);
    // The line stays in the list, with values that stand for a file that cannot be looked up. The
    // date is day zero of the OLE date format.
    EXPECT_EQ(s->text(2), QString());
    EXPECT_EQ(s->text(3), QStringLiteral("30-Dec-1899 00:00:00"));
    // A small file has an empty size too, so a blank size alone does not mean that the file is
    // gone; the date tells them apart.
    EXPECT_EQ(find(&w, "r.ndt", jobs)->text(2), QString());
    EXPECT_NE(find(&w, "r.ndt", jobs)->text(3), QStringLiteral("30-Dec-1899 00:00:00"));
}

// Hostile folder contents: nothing is opened, nothing hangs, only regular files are listed.
TEST_F(ListViewTest, HostileFolderContentsAreLookedUpNeverOpened)
{
    const QString here = jobs + QStringLiteral("A/");
    // Opening a pipe for reading would wait for a writer and hang the test, so a pass shows that
    // the browser did not open it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(here + "pipe.ndt").constData(), 0600), 0);
    // A link whose target does not exist; it has the right extension but must not be listed.
    ASSERT_TRUE(QFile::link(here + "missing-target", here + "gone.ndt"));
    // A link to a regular file is listed, with the size of its target: 2,930.
    ASSERT_TRUE(QFile::link(jobs + "B/s.ndt", here + "alias.ndt"));
    // A folder whose name ends like a project; it must not be taken for a file.
    ASSERT_TRUE(QDir().mkpath(here + "dir.ndt"));
    ASSERT_TRUE(QFile::link(jobs + "B", jobs + "L")); // a link to a folder counts as a folder
    ASSERT_TRUE(QFile::link(here, here + "loop"));     // one level only: a loop cannot recur
    writeFile(here + "Mixed.nDt", 0);
    writeFile(here + " pad.ndt", 2048);
    {
        // Sparse: 5,000,000,000 bytes is 4,882,812.5 KB, which goes to the even number.
        QFile huge(here + "huge.ndt");
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        // Only the length is set, so hardly any disk space is used. The size lies beyond 32 bits
        // and would come out wrong if it were cut to that width.
        ASSERT_TRUE(huge.resize(5000000000LL));
    }
    writeFile(here + "damaged.ndt", 7);

    frmListView *w = openBrowser();
    ASSERT_NE(w, nullptr);
    std::vector<Row> inA;
    for (const Row &r : rows(w))
        if (r.folder == here)
            inA.push_back(r);
    // The pipe, the dead link and the folder are missing. The order goes by the trimmed name: "
    // pad.ndt" stands last, whereas its leading space would have put it first.
    EXPECT_EQ(inA, (std::vector<Row>{{"Mixed.nDt", here, ""},
                                     {"alias.ndt", here, "2,930"},
                                     {"damaged.ndt", here, ""},
                                     {"huge.ndt", here, "4,882,812"},
                                     {"p1.ndt", here, "2"},
                                     {"pad.ndt", here, "2"}}));
    EXPECT_NE(find(w, "s.ndt", jobs + "L/"), nullptr);
    // The link leads back to A, so p1.ndt appears once more under A/loop/. The search does not go
    // down from there, so A/loop/loop/ is not listed.
    EXPECT_NE(find(w, "p1.ndt", here + "loop/"), nullptr);
    EXPECT_EQ(find(w, "p1.ndt", here + "loop/loop/"), nullptr);

    // The name shown is trimmed; the file opened is the one on disk.
    doubleClick(w, find(w, "pad.ndt", here));
    EXPECT_EQ(window.openFileName, here + QStringLiteral(" pad.ndt"));
}
