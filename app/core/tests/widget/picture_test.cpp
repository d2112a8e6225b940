/*
 * Checks how a picture is fitted to a page, printed to PDF and grabbed from a window. The fitting
 * is tested first as plain arithmetic. The printing tests then compare the rectangle that
 * PrintPictureToFit returns with the printer's own size, which is read after the call because the
 * call also turns the page to suit the picture. The grabbing test needs a form that is shown and
 * active, since one of its calls takes whichever window is in front.
 */
#include "picture.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPrinter>
#include <QTest>
#include <QVBoxLayout>

namespace {

TEST(FitPictureRect, FullWidthOrFullHeightByRatio)
{
    // In the first row the picture's ratio 1.33 exceeds the page's 1.25, so the width limits: 1000
    // * 600 / 800 = 750. In the second the page has 1.5, so the height limits: 800 * 800 / 600 =
    // 1066.67.
    struct Case {
        QSizeF picture, printable, expect;
    } cases[] = {
        {{800, 600}, {1000, 800}, {1000, 750}},  // wider than the page: full width
        {{800, 600}, {1200, 800}, {1066.6666666666667, 800}}, // page wider: full height
        {{600, 800}, {800, 1000}, {750, 1000}},  // portrait picture on a slimmer page
        {{400, 400}, {500, 500}, {500, 500}},    // equal ratios count as wide enough
    };
    for (const Case &c : cases) {
        const QRectF r = FitPictureRect(c.picture, c.printable);
        EXPECT_EQ(r.topLeft(), QPointF(0, 0));
        EXPECT_NEAR(r.width(), c.expect.width(), 1e-6);
        EXPECT_NEAR(r.height(), c.expect.height(), 1e-6);
    }
    // A picture without width has no usable ratio and gives an empty rectangle.
    EXPECT_TRUE(FitPictureRect({0, 10}, {100, 100}).isEmpty());
}

QPixmap picture(int w, int h)
{
    QPixmap p(w, h);
    // A new QPixmap holds undefined pixels until it is filled.
    p.fill(Qt::red);
    return p;
}

TEST(PrintPictureToFit, WideWindowPrintsLandscapeAcrossTheWidth)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPageSize(QPageSize(QPageSize::Letter));
    const QString out = QDir(QString::fromStdString(orvoTestHome())).filePath(QStringLiteral("wide.pdf"));
    printer.setOutputFileName(out);
    const QRectF drawn = PrintPictureToFit(printer, picture(800, 600));
    EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Landscape);
    ASSERT_FALSE(drawn.isEmpty());
    EXPECT_NEAR(drawn.width(), printer.width(), 1e-6);
    EXPECT_NEAR(drawn.width() / drawn.height(), 800.0 / 600.0, 1e-9);
    // Read while the printer still exists, so the file has to be written out by the time
    // PrintPictureToFit returns.
    QFile pdf(out);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.read(5).startsWith("%PDF"));
}

TEST(PrintPictureToFit, TallPicturePrintsPortrait)
{
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    // Starts in the wrong orientation, so the Portrait found below must come from the call.
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setOutputFileName(QDir(QString::fromStdString(orvoTestHome())).filePath(QStringLiteral("tall.pdf")));
    const QRectF drawn = PrintPictureToFit(printer, picture(300, 900));
    EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Portrait);
    EXPECT_NEAR(drawn.height(), printer.height(), 1e-6);
    EXPECT_TRUE(PrintPictureToFit(printer, QPixmap()).isEmpty());
}

TEST(WindowPictures, GrabsTheAskedRectangle)
{
    QWidget form;
    form.resize(320, 200);
    auto *label = new QLabel(QStringLiteral("Part Picture"), &form);
    label->setGeometry(0, 0, 320, 200);
    label->setAutoFillBackground(true);
    QPalette pal = label->palette();
    pal.setColor(QPalette::Window, Qt::green);
    label->setPalette(pal);
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

    const QPixmap whole = FormToPicture(&form);
    EXPECT_EQ(whole.size(), form.frameGeometry().size());
    const QPixmap part = WindowToPicture(label, true, 10, 20, 50, 40);
    EXPECT_EQ(part.size(), QSize(50, 40));
    // (25, 20) is the middle of the part and (35, 40) in the label, well above its vertically
    // centred text.
    EXPECT_EQ(part.toImage().pixelColor(25, 20), QColor(Qt::green));
    // Beyond the window the picture stays black.
    const QPixmap over = WindowToPicture(&form, true, 300, 0, 60, 10);
    EXPECT_EQ(over.size(), QSize(60, 10));
    EXPECT_EQ(over.toImage().pixelColor(55, 5), QColor(Qt::black));
    EXPECT_EQ(ForegroundWindowToPicture().size(), form.frameGeometry().size());
    EXPECT_TRUE(WindowToPicture(nullptr, true, 0, 0, 10, 10).isNull());
}

} // namespace
