// The desktop launcher hands every file to the desktop's opener; it never runs one.
#include "launcher.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QTest>
#include <QUrl>

namespace {

// Takes the place of the desktop's opener for file addresses, so no viewer starts.
class Opener : public QObject
{
    Q_OBJECT
  public:
    QList<QUrl> opened;
  public slots:
    void open(const QUrl &url) { opened << url; }
};

TEST(DesktopLauncher, AnExecutableFileIsOpenedAsADocumentNeverRun)
{
    const QDir home(QString::fromStdString(orvoTestHome()));
    const QString marker = home.filePath(QStringLiteral("ran"));
    const QString script = home.filePath(QStringLiteral("orvo-ndt_ri.pdf"));
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(marker).toUtf8());
        f.close();
        ASSERT_TRUE(f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
    }
    Opener opener;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");

    DesktopLauncher launcher;
    EXPECT_TRUE(launcher.launch(script, {QStringLiteral("--flag")}, home.path()));
    EXPECT_EQ(OpenDocument(launcher, script, QStringLiteral("-x"), QString(), 1), 0);
    QTest::qWait(300); // a program started on its own would have written its marker by now
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    EXPECT_EQ(opener.opened, (QList<QUrl>{QUrl::fromLocalFile(script), QUrl::fromLocalFile(script)}));
    EXPECT_FALSE(QFile::exists(marker));
}

} // namespace

#include "desktoplauncher_test.moc"
