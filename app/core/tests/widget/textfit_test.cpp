// The application font, the room of a control's text, and the walk that names every
// control of a window whose text does not fit.
#include "textsfit.h"
#include "ui/textfit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

#include <functional>
#include <memory>

namespace {

// The requested size is checked on any machine, but the family only where it is installed:
// QFontInfo reports the font actually matched, which elsewhere would be a substitute.
TEST(ApplicationFont, IsLiberationSansAtEightPointsWhereInstalled)
{
    const QFont f = applicationFont();
    EXPECT_EQ(f.pointSize(), 8);
    if (QFontDatabase::hasFamily(QStringLiteral("Liberation Sans"))) {
        EXPECT_EQ(QFontInfo(f).family(), QStringLiteral("Liberation Sans"));
    }
    // The test application runs in it, as the program does.
    EXPECT_EQ(QApplication::font().family(), f.family());
    EXPECT_EQ(QApplication::font().pointSize(), 8);
}

// One control under test. The factory receives the parent, so the window owns the new control and
// deletes it with itself.
struct ControlCase {
    const char *name;
    std::function<QWidget *(QWidget *parent)> make;
};

// GoogleTest prints a parameter through this operator, so a failing case shows its name.
std::ostream &operator<<(std::ostream &os, const ControlCase &c)
{
    return os << c.name;
}

class TextRoom : public ::testing::TestWithParam<ControlCase>
{
};

// At Qt's own size hint a control shows its whole text; 8 pixels narrower (more than the
// focus frame and indent Qt adds to the hint) cuts it.
TEST_P(TextRoom, FitsAtItsSizeHintAndNotWhenNarrower)
{
    QWidget window;
    window.resize(800, 200);
    QWidget *w = GetParam().make(&window);
    window.show();
    w->resize(w->sizeHint());
    std::optional<TextFit> f = measureText(*w);
    // The optional is dereferenced below, so an absent measurement has to end the test here.
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->fits()) << f->need.width() << " > " << f->room.width();
    w->resize(w->sizeHint().width() - 8, w->sizeHint().height());
    f = measureText(*w);
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->fits()) << f->need.width() << " <= " << f->room.width();
}

// The closing lambda turns each case's name into part of the test name, so names must be unique
// and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Controls, TextRoom,
    ::testing::Values(
        ControlCase{"Label", [](QWidget *p) { return new QLabel(QStringLiteral("Ch2: Response 2"), p); }},
        ControlCase{"FramedLabel",
                    [](QWidget *p) {
                        auto *l = new QLabel(QStringLiteral("Ch1: Trigger 1"), p);
                        l->setFrameShape(QFrame::Box);
                        return l;
                    }},
        ControlCase{"TwoLineLabel",
                    [](QWidget *p) { return new QLabel(QStringLiteral("Analyzing Data. \n2 / 5"), p); }},
        ControlCase{"CheckBox", [](QWidget *p) { return new QCheckBox(QStringLiteral("Overload Detect"), p); }},
        ControlCase{"RadioButton",
                    [](QWidget *p) { return new QRadioButton(QStringLiteral("Investigation"), p); }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TextRoom, ButtonsAndGroupBoxTitlesFitWhenWideAndNotWhenNarrow)
{
    QWidget window;
    window.resize(800, 200);
    auto *button = new QPushButton(QStringLiteral("Reset Counts"), &window);
    auto *box = new QGroupBox(QStringLiteral("Acquistion State on Startup"), &window);
    window.show();
    // The casts give both elements the one type that a braced list needs for deduction. Only the
    // width changes between the two checks, so the height cannot decide the result.
    for (QWidget *w : {static_cast<QWidget *>(button), static_cast<QWidget *>(box)}) {
        w->resize(400, 40);
        EXPECT_TRUE(measureText(*w)->fits()) << w->metaObject()->className();
        w->resize(30, 40);
        EXPECT_FALSE(measureText(*w)->fits()) << w->metaObject()->className();
    }
    // An empty text has nothing to fit.
    EXPECT_FALSE(measureText(QPushButton()));
    // A plain widget is not a control with text, so it yields no measurement at all rather than
    // one that fits.
    EXPECT_FALSE(measureText(QWidget()));
}

// Covers the three outcomes of growToText: a single-line label widens, a word-wrapped one keeps
// its width and gets taller, and a control that already fits returns false with its size
// untouched.
TEST(TextRoom, AGrownControlKeepsItsLeftAndTopAndFits)
{
    QWidget window;
    window.resize(800, 300);
    auto *plain = new QLabel(QStringLiteral("User Level on Startup"), &window);
    plain->setGeometry(16, 60, 40, 20);
    auto *wrapping = new QLabel(QStringLiteral("Click to Overlay Template / Right Click to view Attributes."), &window);
    wrapping->setWordWrap(true);
    wrapping->setGeometry(16, 100, 120, 16);
    auto *fitting = new QPushButton(QStringLiteral("OK"), &window);
    fitting->setGeometry(200, 10, 120, 30);
    window.show();

    EXPECT_TRUE(growToText(*plain));
    EXPECT_EQ(plain->pos(), QPoint(16, 60));
    EXPECT_TRUE(measureText(*plain)->fits());
    EXPECT_TRUE(growToText(*wrapping));
    EXPECT_EQ(wrapping->geometry().topLeft(), QPoint(16, 100));
    EXPECT_EQ(wrapping->width(), 120); // a wrapping text grows downwards
    EXPECT_GT(wrapping->height(), 16);
    EXPECT_TRUE(measureText(*wrapping)->fits());
    EXPECT_FALSE(growToText(*fitting));
    EXPECT_EQ(fitting->size(), QSize(120, 30));
}

// The same grid is measured in three states: narrow columns, column 0 grown, and rows made
// unreadable. Column 0 needs widening for its longest text, while column 1 holds one letter that
// fits in 40 pixels.
TEST(TextRoom, AGridColumnGrowsToItsWidestCell)
{
    QTableWidget grid(3, 2);
    grid.resize(400, 200);
    grid.setColumnWidth(0, 40);
    grid.setColumnWidth(1, 40);
    grid.setItem(0, 0, new QTableWidgetItem(QStringLiteral("Ch2: Response 2")));
    grid.setItem(1, 0, new QTableWidgetItem(QStringLiteral("Ch3: R3")));
    grid.setItem(0, 1, new QTableWidgetItem(QStringLiteral("A")));
    grid.show();
    // Six cells exist but three have items, and just those are measured; row 0, column 0 comes
    // first.
    ASSERT_EQ(measureCells(grid).size(), 3u);
    EXPECT_EQ(measureCells(grid)[0].text, QStringLiteral("Ch2: Response 2"));
    EXPECT_FALSE(measureCells(grid)[0].fits());
    EXPECT_TRUE(growColumnToText(grid, 0));
    for (const TextFit &f : measureCells(grid))
        EXPECT_TRUE(f.fits()) << f.text.toStdString();
    // False means nothing had to grow, so the width of 40 below must be unchanged.
    EXPECT_FALSE(growColumnToText(grid, 1));
    EXPECT_EQ(grid.columnWidth(1), 40);
    // A row the grid keeps practically invisible holds no text to read.
    grid.setColumnWidth(0, 40);
    // The header raises a smaller row height to its minimum section size, so the minimum has to
    // drop before the height of 1 can take effect.
    grid.verticalHeader()->setMinimumSectionSize(1);
    grid.setRowHeight(0, 1);
    grid.setItem(2, 1, new QTableWidgetItem(QStringLiteral("B")));
    grid.setRowHidden(2, true);
    // Four items now exist. The two in row 0 are squeezed to one pixel and the one in row 2 is
    // hidden, which leaves row 1, column 0.
    ASSERT_EQ(measureCells(grid).size(), 1u);
    EXPECT_EQ(measureCells(grid)[0].text, QStringLiteral("Ch3: R3"));
}

// The walk names each control that cuts its text, by its path of object names, and no other.
TEST(TextsFit, TheWalkNamesEveryControlThatCutsItsText)
{
    QWidget window;
    window.setObjectName(QStringLiteral("frmTest"));
    window.resize(400, 300);
    auto *frame = new QGroupBox(QStringLiteral("Start"), &window);
    frame->setObjectName(QStringLiteral("frameStart"));
    frame->setGeometry(10, 10, 150, 100);
    auto *ok = new QRadioButton(QStringLiteral("ON"), frame);
    ok->setObjectName(QStringLiteral("optOn"));
    ok->setGeometry(10, 30, 60, 22);
    // Fits its own width, but its frame ends before the text does.
    auto *clipped = new QRadioButton(QStringLiteral("Investigation"), frame);
    clipped->setObjectName(QStringLiteral("optClipped"));
    // Spans x 100 to 220 inside a frame 150 wide, so only the first 50 pixels can be seen.
    clipped->setGeometry(100, 60, 120, 22);
    auto *narrow = new QPushButton(QStringLiteral("Reset Counts"), &window);
    narrow->setObjectName(QStringLiteral("cmdNarrow"));
    narrow->setGeometry(200, 10, 30, 28);
    auto *hidden = new QLabel(QStringLiteral("a text far too long for its label"), &window);
    hidden->setGeometry(200, 60, 10, 20);
    // This text is far wider than its 10 pixels, yet a hidden control must not be reported.
    hidden->hide();
    auto *grid = new QTableWidget(2, 1, &window);
    grid->setObjectName(QStringLiteral("gridStatus"));
    grid->setGeometry(10, 150, 60, 80);
    // The cell has enough room in its column of 200, but the grid is 60 wide, so it is the visible
    // part of the cell that is too small.
    grid->setColumnWidth(0, 200); // wider than the grid shows
    grid->setItem(1, 0, new QTableWidgetItem(QStringLiteral("Ch2: Response 2")));
    grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A label whose text runs under a control stacked above it, and one whose empty part only does.
    auto *under = new QLabel(QStringLiteral("Since: 19-Dec-2026"), &window);
    under->setObjectName(QStringLiteral("lblUnder"));
    // Spans x 200 to 390, and the cover starts at x 260, so the longer text runs beneath it. The
    // label below it has the same width and is overlapped too, but its short text ends before the
    // cover.
    under->setGeometry(200, 100, 190, 20);
    auto *beside = new QLabel(QStringLiteral("Pass: 1"), &window);
    beside->setObjectName(QStringLiteral("lblBeside"));
    beside->setGeometry(200, 130, 190, 20);
    // Created after both labels, because later siblings are stacked above earlier ones.
    auto *cover = new QFrame(&window);
    cover->setObjectName(QStringLiteral("gridTemplate"));
    cover->setGeometry(260, 95, 100, 60);
    window.show();
    // Lets pending show and layout events run, so that the walk sees final geometry.
    QApplication::processEvents();

    const QStringList lines = textsThatDoNotFit(window);
    // The count is asserted before indexing. It also proves that the fitting radio button, the
    // hidden label and the label with only its empty part covered are left out.
    ASSERT_EQ(lines.size(), 4) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("frmTest/frameStart/optClipped: radio button \"Investigation\"")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("frmTest/cmdNarrow: button \"Reset Counts\""))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("frmTest/gridStatus cell (1, 0): cell \"Ch2: Response 2\"")))
        << lines[2].toStdString();
    EXPECT_EQ(lines[3], QStringLiteral("frmTest/lblUnder: label \"Since: 19-Dec-2026\" is covered by frmTest/gridTemplate"));

    // Each step cures one reported line: the radio button now ends at 130 of 150, the cover starts
    // at x 300 beyond the text, the button is 200 wide, and the grid at 240 shows its whole column
    // of 200.
    clipped->move(10, 60);
    cover->move(300, 95);
    narrow->resize(200, 28);
    grid->resize(240, 80);
    QApplication::processEvents();
    EXPECT_EQ(textsThatDoNotFit(window), QStringList());
}

} // namespace
