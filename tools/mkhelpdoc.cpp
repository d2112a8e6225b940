// Renders the operator's guide (HTML) into the PDF the Help menu opens.
//
//   mkhelpdoc <guide.html> <out.pdf>
//
// Runs at build time, also where no display exists: the offscreen platform is forced.
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: mkhelpdoc <guide.html> <out.pdf>\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "mkhelpdoc: cannot read %s\n", argv[1]);
        return 1;
    }
    const QString html = QString::fromUtf8(in.readAll());

    // Written beside the target and renamed, so a failed run never leaves half a document.
    QSaveFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "mkhelpdoc: cannot write %s\n", argv[2]);
        return 1;
    }
    {
        QPdfWriter pdf(&out);
        pdf.setTitle(QStringLiteral("Orvo-NDT RI - Operator's Guide"));
        pdf.setCreator(QStringLiteral("Orvo-NDT"));
        pdf.setPageSize(QPageSize(QPageSize::A4));
        pdf.setPageMargins(QMarginsF(18, 18, 18, 18), QPageLayout::Millimeter);
        pdf.setResolution(300);
        QTextDocument doc;
        QFont font(QStringLiteral("Liberation Sans")); // the application font (fonts-liberation2)
        font.setPointSizeF(10);
        doc.setDefaultFont(font);
        doc.setHtml(html);
        doc.print(&pdf);
    }
    if (!out.commit()) {
        std::fprintf(stderr, "mkhelpdoc: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
