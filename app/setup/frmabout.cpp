/*
 * Builds a dialog of fixed size from a picture, a version label and a framed disclaimer. The
 * constructor creates the controls and then hands over to Form_Load, which sets their texts,
 * places them and sizes the window. The design is given in twips, and px turns it into pixels.
 * Form_Load works in one direction: designed sizes first, then labels grown to their text, then
 * the frame and the window measured from the labels, so another order would size the window before
 * its contents are known.
 */
#include "frmabout.h"

#include "convert.h"
#include "version.h"
#include "ui/textfit.h"

#include <QGroupBox>
#include <QLabel>
#include <QPixmap>

#include <algorithm>

namespace {

// The design in twips.
constexpr int kMargin = 120;
constexpr int kPictureSize = 960;
constexpr int kTextLeft = kMargin + kPictureSize + 240;
constexpr int kTextWidth = 5400;
constexpr int kVersionHeight = 480;
constexpr int kWidth = kTextLeft + kTextWidth + kMargin;
constexpr int kDisclaimerTop = kMargin + kPictureSize + 120;
constexpr int kDisclaimerHeight = 960;

int px(int twips)
{
    // At least one pixel comes back, so no control shrinks to nothing at a coarse scale.
    return std::max(1, twipsToPixels(twips));
}

} // namespace

frmAbout::frmAbout(QWidget *parent) : QDialog(parent)
{
    Q_INIT_RESOURCE(about); // the picture lives in this static library
    setObjectName(QStringLiteral("frmAbout"));
    Picture1 = new QLabel(this);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setAlignment(Qt::AlignCenter);
    lblVersion = new QLabel(this);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    lblVersion->setTextFormat(Qt::PlainText);
    lblVersion->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    frameDisclaimer = new QGroupBox(QStringLiteral("Disclaimer"), this);
    frameDisclaimer->setObjectName(QStringLiteral("frameDisclaimer"));
    lblDisclaimer = new QLabel(frameDisclaimer);
    lblDisclaimer->setObjectName(QStringLiteral("lblDisclaimer"));
    lblDisclaimer->setTextFormat(Qt::PlainText);
    lblDisclaimer->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblDisclaimer->setWordWrap(true);
    Form_Load();
}

frmAbout::~frmAbout() = default;

QString frmAbout::versionText()
{
    // Each arg call fills the lowest-numbered marker left, so the legal notice goes in last: a
    // percent sign followed by a digit in it is then not taken for a marker.
    return QStringLiteral("Version %1.%2.%3\n%4")
        .arg(AppVersionMajor)
        .arg(AppVersionMinor)
        .arg(AppVersionRevision)
        .arg(QString::fromLatin1(AppLegalNotice));
}

QString frmAbout::disclaimerText()
{
    return QStringLiteral("The information contained in this document is subject to change without notice.  ") +
           QStringLiteral("  ") + QString();
}

void frmAbout::Form_Load()
{
    setWindowTitle(QStringLiteral("About ") + appTitle());
    lblVersion->setText(versionText());
    lblDisclaimer->setText(disclaimerText());
    Picture1->setPixmap(QPixmap(QStringLiteral(":/about/picture.xpm")));

    Picture1->setGeometry(px(kMargin), px(kMargin), px(kPictureSize), px(kPictureSize));
    lblVersion->setGeometry(px(kTextLeft), px(kMargin + 120), px(kTextWidth), px(kVersionHeight));
    frameDisclaimer->setGeometry(px(kMargin), px(kDisclaimerTop), px(kWidth - 2 * kMargin), px(kDisclaimerHeight));
    lblDisclaimer->setGeometry(px(kMargin), px(300), px(kWidth - 4 * kMargin), px(kDisclaimerHeight - 420));
    // A text wider than its room (another font) widens its control, and the window with it.
    growToText(*lblVersion);
    growToText(*lblDisclaimer);
    // QRect's right edge is its last pixel, hence the + 1. The wider of the two needs decides: the
    // version label wants one margin to the window edge, the disclaimer two, one up to its frame
    // and one beyond it.
    const int right = std::max(lblVersion->geometry().right() + 1 + px(kMargin),
                               frameDisclaimer->x() + lblDisclaimer->geometry().right() + 1 + 2 * px(kMargin));
    frameDisclaimer->resize(right - 2 * px(kMargin),
                            std::max(frameDisclaimer->height(), lblDisclaimer->geometry().bottom() + 1 + px(kMargin)));
    setFixedSize(right, frameDisclaimer->geometry().bottom() + 1 + px(kMargin));
}
