// The part-picture window: the edge rules, what opening and closing set on the main window,
// the stored geometry, and picture files as they come from outside.
#include "config_fixture.h"

#include "frmmtg.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// One row of the edge table. The name becomes the test's suffix, so it has to be unique and made
// of letters and digits.
struct EdgeCase {
    const char *name;
    TwipsRect window;
    TwipsRect expected;
};

// GoogleTest finds this through the argument's namespace, so it must stay beside EdgeCase. Without
// it a failure would print the struct's raw bytes.
void PrintTo(const EdgeCase &c, std::ostream *os)
{
    *os << c.name;
}

class EdgeRules : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(EdgeRules, TheWindowIsKeptInsideTheMainWindowsLowerAndRightEdges)
{
    // The lower edge lies at 1500 + 9000 = 10500 and the right edge at 1500 + 15000 = 16500. A
    // window at 9500 with height 2000 would end at 11500, so it moves up to 8500. With height
    // 11000 it would have to start at -500, so it stops at the main window's top, 1500. A window
    // above the main window is not moved down.
    const TwipsRect main{1500, 1500, 15000, 9000};
    const EdgeCase &c = GetParam();
    EXPECT_EQ(keepInsideMainWindow(c.window, main), c.expected);
}

// {top, left, width, height}
INSTANTIATE_TEST_SUITE_P(
    Picture, EdgeRules,
    ::testing::Values(EdgeCase{"BottomPulledUp", {9500, 2000, 1750, 2000}, {8500, 2000, 1750, 2000}},
                      EdgeCase{"TallerThanTheRoomGoesToTheTop", {9500, 2000, 1750, 11000}, {1500, 2000, 1750, 11000}},
                      EdgeCase{"RightPulledLeft", {3000, 15500, 2000, 2000}, {3000, 14500, 2000, 2000}},
                      EdgeCase{"WiderThanTheRoomGoesToTheLeft", {3000, 15500, 17000, 2000}, {3000, 1500, 17000, 2000}},
                      EdgeCase{"AboveStays", {300, 2000, 1750, 2000}, {300, 2000, 1750, 2000}}),
    [](const auto &info) { return std::string(info.param.name); });

class PictureTest : public ConfigTest
{
  protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        // In twips: the corner is at 100, 100 pixels. The geometry is there before a picture
        // window opens, since opening places the window by it.
        window.geometry[MainArea::Window] = {1500, 1500, 15000, 9000};
        picture.setMainWindow(&window);
    }
    void TearDown() override
    {
        // A test may end with the window open. It is deleted here, while the main window and state
        // it works with still exist; form() gives null when there is none.
        if (QWidget *f = picture.form())
            delete f;
        ConfigTest::TearDown();
    }

    // A single colour makes the check at the picture's centre independent of scaling. A failed
    // save is recorded, but the path is returned all the same.
    QString writeImage(const QString &name, const char *format, const QColor &colour) const
    {
        QImage img(40, 30, QImage::Format_RGB32);
        img.fill(colour);
        const QString path = dir.path() + QLatin1Char('/') + name;
        EXPECT_TRUE(img.save(path, format)) << name.toStdString();
        return path;
    }
    // The colour at the centre of the picture shown (invalid when none).
    QColor shownColour() const
    {
        const QPixmap pm = picture.picPart()->pixmap();
        if (pm.isNull())
            return QColor();
        return pm.toImage().pixelColor(pm.width() / 2, pm.height() / 2);
    }
    // The assertions leave only this helper. After a failure here the test itself goes on.
    void openWindow()
    {
        picture.show();
        ASSERT_TRUE(picture.isLoaded());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(picture.form()));
    }
    // Turns a stored place in twips into pixels, 15 to 1. QRect wants left before top, while
    // TWindowPos is filled top first.
    static QRect twips(const TWindowPos &p) { return QRect(p.Left / 15, p.Top / 15, p.Width / 15, p.Height / 15); }

    frmMTG picture{state};
};

} // namespace

TEST_F(PictureTest, OpeningAndClosingSetAndResetTheMainWindowsEntries)
{
    TWindowPos &pos = state.Project.Prefs.PictureWindow;
    // Top, left, width, height, then Shown. In pixels that is left 4500 / 15 = 300, top 200, width
    // 200 and height 160, the rectangle expected below.
    pos = {3000, 4500, 3000, 2400, BoolNo};
    openWindow();
    QWidget *f = picture.form();
    EXPECT_EQ(f->windowTitle(), QStringLiteral("Part Picture"));
    EXPECT_EQ(f->parentWidget(), window.owner);
    EXPECT_EQ(picture.picPart()->toolTip(), QStringLiteral("BMP or JPG picture file of tested part."));
    EXPECT_TRUE(picture.picPart()->hasScaledContents());
    EXPECT_EQ(pos.Shown, BoolYes);
    EXPECT_EQ(window.entry(MainEntry::ShowPictureButton).colour, 0x00FF00u);
    for (MainEntry e : {MainEntry::PictureLoadPopup, MainEntry::EditLoadPicture, MainEntry::EditRemovePicture})
        EXPECT_TRUE(window.entry(e).enabled) << mainEntryName(e);
    EXPECT_TRUE(window.entry(MainEntry::ProjectShowPicture).checked);
    EXPECT_EQ(f->frameGeometry(), QRect(300, 200, 200, 160));
    EXPECT_EQ(picture.picPart()->geometry(), f->rect());

    // Shown again while open: only brought to the front.
    const int calls = int(window.entryCalls.size());
    picture.show();
    EXPECT_EQ(int(window.entryCalls.size()), calls);

    f->move(330, 210);
    f->resize(240, 180);
    const QRect moved = f->frameGeometry();
    // The checks below rest on the move having taken effect, so the test stops here if the window
    // system put the window elsewhere.
    ASSERT_EQ(moved.topLeft(), QPoint(330, 210));
    const TWindowPos storedBefore = stored().Prefs.PictureWindow;
    std::int16_t cancel = 0;
    // Called directly, without a close event. The close box is tested further down and must end in
    // the same state.
    picture.Form_Unload(cancel);
    EXPECT_FALSE(picture.isLoaded());
    EXPECT_EQ(window.entry(MainEntry::ShowPictureButton).colour, 0x8000000Fu);
    for (MainEntry e : {MainEntry::PictureLoadPopup, MainEntry::EditLoadPicture, MainEntry::EditRemovePicture})
        EXPECT_FALSE(window.entry(e).enabled) << mainEntryName(e);
    EXPECT_FALSE(window.entry(MainEntry::ProjectShowPicture).checked);
    EXPECT_EQ(pos.Shown, BoolNo);
    EXPECT_EQ(twips(pos), moved);
    // The top of 210 pixels goes back to twips: 210 x 15 = 3150.
    EXPECT_EQ(pos.Top, 3150);
    // Closing saves nothing: the project file is as it was.
    EXPECT_EQ(stored().Prefs.PictureWindow, storedBefore);

    // Reopened where it was left; the close box runs the same unload.
    openWindow();
    EXPECT_EQ(picture.form()->frameGeometry(), moved);
    picture.form()->move(350, 220);
    QPointer<QWidget> form = picture.form();
    form->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.isNull(); }, 2000));
    EXPECT_EQ(pos.Shown, BoolNo);
    EXPECT_EQ(pos.Left, 350 * 15);
    EXPECT_EQ(window.entry(MainEntry::ShowPictureButton).colour, 0x8000000Fu);
}

TEST_F(PictureTest, NothingStoredOpensTheDesignedSizeAtTheMainWindowsCorner)
{
    // All zeros stand for no stored place. The window then takes the main window's corner, 1500 /
    // 15 = 100 pixels both ways, with its own size.
    state.Project.Prefs.PictureWindow = {};
    openWindow();
    EXPECT_EQ(picture.form()->frameGeometry(), QRect(100, 100, 117, 133));
    // CheckMTGwinPos records without touching Shown.
    picture.CheckMTGwinPos();
    EXPECT_EQ(state.Project.Prefs.PictureWindow.Top, 1500);
    EXPECT_EQ(state.Project.Prefs.PictureWindow.Shown, BoolYes);
}

TEST_F(PictureTest, AStoredPlaceBelowTheMainWindowIsPulledUp)
{
    // 9500 + 2100 = 11600 lies below the main window's lower edge at 10500, so the top becomes
    // 8400 twips or 560 pixels. Opening thus applies the same rule as keepInsideMainWindow.
    state.Project.Prefs.PictureWindow = {9500, 2000, 1800, 2100, BoolNo};
    openWindow();
    EXPECT_EQ(picture.form()->frameGeometry().top(), (10500 - 2100) / 15);
}

TEST_F(PictureTest, WithoutAWindowTheOperationsLeaveEverythingAsItIs)
{
    // Shown is Yes although no window is open, so an unload that went ahead would be noticed: it
    // would write No and a new place.
    state.Project.Prefs.PictureWindow = {3000, 3000, 1800, 2100, BoolYes};
    picture.CheckMTGwinPos();
    picture.clearPicture();
    picture.LoadPartPicture();
    std::int16_t cancel = 0;
    picture.Form_Unload(cancel);
    EXPECT_EQ(state.Project.Prefs.PictureWindow, (TWindowPos{3000, 3000, 1800, 2100, BoolYes}));
    EXPECT_TRUE(window.entryCalls.empty());
}

TEST_F(PictureTest, ABmpAndAJpegLoadAndAnythingElseKeepsTheCurrentPicture)
{
    const QString bmp = writeImage(QStringLiteral("part.bmp"), "BMP", Qt::red);
    const QString jpg = writeImage(QStringLiteral("part.jpg"), "JPEG", Qt::blue);
    state.ProjectHeader.PicturePath = bmp;
    openWindow();
    EXPECT_EQ(shownColour(), QColor(Qt::red));
    state.ProjectHeader.PicturePath = jpg;
    picture.LoadPartPicture();
    // JPEG is lossy, so pure blue is only checked within limits. The colour actually shown is kept
    // for the exact comparisons below.
    const QColor blue = shownColour();
    EXPECT_LT(blue.red(), 30);
    EXPECT_GT(blue.blue(), 220);

    // Files that are no picture, or no file at all.
    const QString text = dir.path() + QStringLiteral("/notes.jpg");
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture\n");
    }
    const QString damaged = dir.path() + QStringLiteral("/damaged.bmp");
    {
        QFile in(bmp), out(damaged);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
        out.write(in.read(40)); // the header, without the pixels
    }
    // A header that claims 30000 x 30000 pixels: refused before anything is allocated.
    const QString bomb = dir.path() + QStringLiteral("/bomb.bmp");
    {
        QFile in(bmp), out(bomb);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
        QByteArray b = in.readAll();
        const qint32 side = 30000;
        // Offsets 18 and 22 hold width and height in a BMP header, each four bytes with the lowest
        // first: 30000 is 0x7530, so 30 75 00 00. At four bytes a pixel the picture would need 3.6
        // GB.
        for (int at : {18, 22})
            for (int k = 0; k < 4; ++k)
                b[at + k] = char((side >> (8 * k)) & 0xFF);
        out.write(b);
    }
    const QString pipe = dir.path() + QStringLiteral("/pipe.bmp");
    // Opening a pipe for reading blocks until someone writes to it, so a loader that just opens
    // the path would hang here.
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString toDevice = dir.path() + QStringLiteral("/zero.bmp");
    // The name looks like a picture, but the link leads to a device that delivers bytes without
    // end. A size check alone would not stop such a read.
    ASSERT_EQ(symlink("/dev/zero", QFile::encodeName(toDevice).constData()), 0);
    const QString huge = dir.path() + QStringLiteral("/huge.bmp");
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // One byte over the limit, the smallest size that must be refused. resize sets the length
        // without writing any data.
        ASSERT_TRUE(f.resize(kPictureFileLimit + 1));
    }
    for (const QString &path : {text, damaged, bomb, pipe, toDevice, huge, dir.path() + QStringLiteral("/missing.bmp"),
                                QString()}) {
        SCOPED_TRACE(path.toStdString());
        state.ProjectHeader.PicturePath = path;
        picture.LoadPartPicture();
        // The exact colour from before shows that the old picture stayed, not that the box was
        // emptied.
        EXPECT_EQ(shownColour(), blue);
    }
    EXPECT_TRUE(msgs.calls.isEmpty());

    // A link to a picture shows the picture; clearing empties the box.
    const QString link = dir.path() + QStringLiteral("/link.bmp");
    // A link as such is accepted; what counts is the file it leads to, unlike the link to the
    // device above.
    ASSERT_EQ(symlink(QFile::encodeName(bmp).constData(), QFile::encodeName(link).constData()), 0);
    state.ProjectHeader.PicturePath = link;
    picture.LoadPartPicture();
    EXPECT_EQ(shownColour(), QColor(Qt::red));
    picture.clearPicture();
    EXPECT_FALSE(shownColour().isValid());
}

TEST_F(PictureTest, ARightClickAsksForThePopupAtTheMousePositionAndALeftClickDoesNothing)
{
    openWindow();
    QLabel *pic = picture.picPart();
    const QPoint at(17, 23);
    QTest::mouseClick(pic, Qt::LeftButton, {}, at);
    EXPECT_TRUE(window.calls.filter(QStringLiteral("showPicturePopup")).isEmpty());
    // Press and release are sent separately. The exact one-element list below shows that the two
    // together ask for the popup just once, in screen coordinates.
    QTest::mousePress(pic, Qt::RightButton, {}, at);
    QTest::mouseRelease(pic, Qt::RightButton, {}, at);
    const QPoint screen = pic->mapToGlobal(at);
    EXPECT_EQ(window.calls.filter(QStringLiteral("showPicturePopup")),
              QStringList{QStringLiteral("showPicturePopup(%1,%2)").arg(screen.x()).arg(screen.y())});
}

TEST_F(PictureTest, AResizeKeepsThePictureOverTheWholeInnerArea)
{
    state.ProjectHeader.PicturePath = writeImage(QStringLiteral("part.bmp"), "BMP", Qt::green);
    openWindow();
    // One size is wide and one tall, so the picture has to fill the area without keeping its
    // proportions. No events are processed in between; the label must follow within the resize
    // itself.
    for (const QSize s : {QSize(300, 200), QSize(90, 260)}) {
        picture.form()->resize(s);
        EXPECT_EQ(picture.picPart()->geometry(), QRect(QPoint(0, 0), s));
    }
}

TEST_F(PictureTest, ScreenshotWithAPartPicture)
{
    // A drawn part: a grey flange with its bolt holes, saved as a JPEG.
    QImage img(240, 200, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is saved.
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(0x90, 0x98, 0xA0));
        p.setPen(QPen(Qt::black, 2));
        p.drawEllipse(QPointF(120, 100), 80, 80);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(120, 100), 30, 30);
        // Six holes 60 degrees apart on a circle of radius 55. For k = 1 the centre is at 120 +
        // 27.5 = 147.5 across and 100 + 47.6 = 147.6 down.
        for (int k = 0; k < 6; ++k) {
            const double a = k * M_PI / 3;
            p.drawEllipse(QPointF(120 + 55 * std::cos(a), 100 + 55 * std::sin(a)), 8, 8);
        }
    }
    const QString path = dir.path() + QStringLiteral("/flange.jpg");
    ASSERT_TRUE(img.save(path, "JPEG"));
    state.ProjectHeader.PicturePath = path;
    // 3600 x 3000 twips are 240 x 200 pixels, the size of the image drawn above.
    state.Project.Prefs.PictureWindow = {3000, 3000, 3600, 3000, BoolNo};
    openWindow();
    ASSERT_FALSE(picture.picPart()->pixmap().isNull());
    expectTextsFit(*picture.form(), QStringLiteral("frmmtg.png"));
}
