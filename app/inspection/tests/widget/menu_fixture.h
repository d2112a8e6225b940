/*
 * Lets menu tests drive a real main window while its outside collaborators are replaced by doubles
 * that note each call and return a preset answer. SetUp only stores a hook; start() in the base
 * fixture runs it on the dependency set just before it builds the window, so menu helpers work
 * after start() and not before. The picture, reports, setup windows, instrument and print hook
 * append to one shared log, which keeps the order of calls across them, while the launcher keeps
 * its own list of files.
 */
#pragma once
// The main window with recording doubles for what its menus reach: the setup windows, the
// document launcher, the instrument, the print seam and the reports.
#include "ndt_fixture.h"

#include "dialogs_iface.h"
#include "frmpasschange.h"
#include "launcher.h"
#include "standins.h"

#include <QAction>
#include <QCryptographicHash>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <set>

struct RecordingPicture : PictureWindowIface {
    QStringList *log;
    explicit RecordingPicture(QStringList *l) : log(l) {}
    void show() override { *log << QStringLiteral("picture.show"); }
    bool isLoaded() const override { return false; }
    void Form_Unload(std::int16_t &) override { *log << QStringLiteral("picture.Form_Unload"); }
    void LoadPartPicture() override { *log << QStringLiteral("picture.LoadPartPicture"); }
    void clearPicture() override { *log << QStringLiteral("picture.clearPicture"); }
    // Leaves no entry in the log, so a test cannot count these calls.
    void CheckMTGwinPos() override {}
};

struct RecordingReports : ReportWriterIface {
    QStringList *log;
    int answer = 0;
    explicit RecordingReports(QStringList *l) : log(l) {}
    int GenerateReport(std::int16_t kind, std::int16_t open) override
    {
        *log << QStringLiteral("GenerateReport %1 %2").arg(kind).arg(open);
        return answer;
    }
};

struct RecordingWindows : SetupWindowsIface {
    QStringList *log;
    PictureWindowIface &picture;
    ReportWriterIface &writer;
    std::set<SetupWindow> loaded;
    int showAnswer = 0;
    RecordingWindows(QStringList *l, PictureWindowIface &p, ReportWriterIface &r) : log(l), picture(p), writer(r) {}
    // Returns at once without an event loop, so even a modal request does not block the test. The
    // window is logged by its enum number, as in "show 3 modal".
    int show(SetupWindow window, bool modal) override
    {
        *log << QStringLiteral("show %1 %2").arg(int(window)).arg(modal ? "modal" : "modeless");
        return showAnswer;
    }
    // Answers from the set a test fills by hand; show() does not add to it.
    bool isLoaded(SetupWindow window) const override { return loaded.count(window) != 0; }
    PictureWindowIface &frmMTG() override { return picture; }
    ReportWriterIface &reports() override { return writer; }
};

struct RecordingLauncher : DocumentLauncher {
    QStringList opened;
    bool launch(const QString &file, const QStringList &, const QString &) override
    {
        opened << file;
        return true;
    }
};

struct RecordingInstrument : InstrumentPort {
    QStringList *log;
    bool device = false;
    OrvoError saveFailure, releaseFailure; // what the calls answer
    explicit RecordingInstrument(QStringList *l) : log(l) {}
    bool hasDevice() const override { return device; }
    OrvoError ReleaseHardware() override
    {
        *log << QStringLiteral("ReleaseHardware");
        return releaseFailure;
    }
    // The file name is not logged, so a test sees that a save was asked for but not where to.
    OrvoError SaveConfiguration(const QString &) override
    {
        *log << QStringLiteral("SaveConfiguration");
        return saveFailure;
    }
};

class MenuTest : public NdtTest
{
  protected:
    MenuTest() : picture(&log), reports(&log), windows(&log, picture, reports), instrument(&log) {}

    void SetUp() override
    {
        NdtTest::SetUp();
        ASSERT_TRUE(codeDir.isValid());
        // A test that assigns adjustDeps itself replaces this hook and loses all the doubles; it
        // has to wrap the stored one to add to it.
        adjustDeps = [this](frmNDT::Deps &d) {
            d.picture = &picture;
            d.reports = &reports;
            d.windows = &windows;
            d.instrument = &instrument;
            d.launcher = &launcher;
            d.codeFolder = codeDir.path();
            d.printPicture = [this](QPrinter &printer, const QPixmap &pic) {
                log << QStringLiteral("print %1x%2 copies %3")
                           .arg(pic.width())
                           .arg(pic.height())
                           .arg(printer.copyCount());
                return QRectF(0, 0, 1, 1);
            };
        };
    }

    QAction *act(MenuArray a, int i) { return w->menuItems()->action({a, i}); }
    void trigger(MenuArray a, int i) { act(a, i)->trigger(); }
    MenuIface &menus() { return w->menus(); }

    // Answers the next modal password window (entry mode) with a password.
    void answerPasswordWindow(const QString &password)
    {
        // Call this before the action that opens the window: a modal window holds up its caller,
        // and the timer then fires inside that window's own event loop.
        QTimer::singleShot(0, [password] {
            auto *dlg = qobject_cast<frmPassChange *>(QApplication::activeModalWidget());
            // The answer is given once; if another window or none is active by then, it is dropped
            // without a retry.
            if (!dlg)
                return;
            QTest::keyClicks(dlg->txtEnterPswd(), password); // typing enables the button
            dlg->cmdSave()->click();
        });
    }

    static QByteArray hashOf(const QString &path)
    {
        QFile f(path);
        // An unreadable file gives an empty array, which differs from the digest of an empty file,
        // as that still has 32 bytes.
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }
    // Counts entries equal to the whole text: "show" alone does not match "show 3 modal".
    int count(const QString &entry) const { return int(log.count(entry)); }

    // Declared before the doubles because they take its address. The window holds pointers to
    // these members, and TearDown destroys it before they go.
    QStringList log;
    RecordingPicture picture;
    RecordingReports reports;
    RecordingWindows windows;
    RecordingInstrument instrument;
    RecordingLauncher launcher;
    QTemporaryDir codeDir;
};
