// The About box: caption, version with its legal notice, the disclaimer, and how it closes.
#include "config_fixture.h"

#include "frmabout.h"
#include "setupwindows.h"

#include <QRegularExpression>

namespace {

// The version the top-level CMake file declares, read from the file itself.
QString cmakeVersion()
{
    // The path is joined from two adjacent literals at compile time, so ORVO_SOURCE_DIR has to be
    // defined as a quoted string. A file that can't be opened gives an empty version, which the
    // caller rejects.
    QFile f(QStringLiteral(ORVO_SOURCE_DIR "/CMakeLists.txt"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // The project name must be a single word and the version must have three numeric parts. Since
    // \s also matches line ends, the call may be spread over several lines.
    const auto m = QRegularExpression(QStringLiteral(R"(project\(\s*\w+\s+VERSION\s+([0-9]+\.[0-9]+\.[0-9]+))"))
                       .match(QString::fromUtf8(f.readAll()));
    return m.hasMatch() ? m.captured(1) : QString();
}

} // namespace

TEST_F(ConfigTest, TheAboutBoxShowsTheVersionItsNoticeAndTheDisclaimer)
{
    frmAbout about;
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Orvo-NDT"));
    const QStringList lines = about.lblVersion->text().split(u'\n');
    ASSERT_EQ(lines.size(), 2) << about.lblVersion->text().toStdString();
    const QString version = cmakeVersion();
    // Without this stop an unreadable or unmatched CMake file would turn the next comparison into
    // a check against the bare word Version.
    ASSERT_FALSE(version.isEmpty());
    EXPECT_EQ(lines[0], QStringLiteral("Version ") + version);
    EXPECT_EQ(lines[1], QStringLiteral("Licensed under the GNU General Public License, version 3 or later."));
    EXPECT_EQ(about.lblDisclaimer->text(),
              QStringLiteral("The information contained in this document is subject to change without notice.    "));
    EXPECT_EQ(about.frameDisclaimer->title(), QStringLiteral("Disclaimer"));
    EXPECT_EQ(about.lblDisclaimer->parentWidget(), about.frameDisclaimer);
    EXPECT_EQ(about.lblVersion->textFormat(), Qt::PlainText);
    ASSERT_NE(about.Picture1, nullptr);
    EXPECT_FALSE(about.Picture1->pixmap().isNull()) << "the picture is compiled into the program";
    EXPECT_TRUE(about.findChildren<QPushButton *>().isEmpty()) << "it has no button of its own";
    expectTextsFit(about, QStringLiteral("about.png"));
}

// Shown modally through the dialogs interface: loaded exactly while open; Esc closes it.
TEST_F(ConfigTest, TheAboutBoxIsModalLoadedWhileOpenAndEscClosesIt)
{
    NoPicture picture;
    NoReports reports;
    SetupWindows windows(state, picture, reports);
    QWidget owner;
    window.owner = &owner;
    windows.setMainWindow(&window);
    EXPECT_FALSE(windows.isLoaded(SetupWindow::frmAbout));
    bool loaded = false, modal = false, owned = false;
    int shown = 0;
    // The handler runs while show() below is still blocked in the modal dialog, so it has to close
    // the dialog itself. It records what it sees in locals, which are judged once show() has
    // returned.
    windows.setOnModalShown([&](SetupWindow w, QWidget *dialog) {
        ASSERT_EQ(w, SetupWindow::frmAbout);
        ++shown;
        loaded = windows.isLoaded(SetupWindow::frmAbout);
        modal = QApplication::activeModalWidget() == dialog;
        owned = dialog->parentWidget() == &owner;
        QTest::keyClick(dialog, Qt::Key_Escape);
        // Closing by hand after a failed Esc lets show() return, so the test reports a failure
        // instead of hanging.
        if (dialog->isVisible()) {
            ADD_FAILURE() << "Esc did not close the About box";
            dialog->close();
        }
    });
    EXPECT_EQ(windows.show(SetupWindow::frmAbout, true), 0);
    // Proves that the handler ran exactly once; without a run the three flags would just keep
    // their false start values.
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(modal);
    EXPECT_TRUE(owned);
    EXPECT_FALSE(windows.isLoaded(SetupWindow::frmAbout));
    EXPECT_TRUE(window.calls.isEmpty()) << window.calls.join(u' ').toStdString();
}
