// The configuration dialog's frame: load, OK, Apply, Cancel, F1, tabs and layout.
#include "config_fixture.h"

#include "setupwindows.h"

#include <QMenu>
#include <QMenuBar>
#include <QTabBar>
#include <QTimer>

// Each tab of the shipped project at the default size, on the DSP card and on an instrument
// (whose IEPE and coupling columns show), in the application font.
TEST_F(ConfigTest, EveryTextFitsItsControlOnEveryTab)
{
    // These names serve only for the picture file names; the tab index selects the page.
    const char *tabs[3] = {"acquisition", "channels", "automation"};
    for (qint16 kind : {0, 2}) {
        state.Project.Prefs.HardwareKind = kind;
        open();
        for (int tab = 0; tab < 3; ++tab) {
            dlg->SSTab1->setCurrentIndex(tab);
            QApplication::processEvents();
            expectTextsFit(*dlg, QStringLiteral("frmconfig-kind%1-%2.png").arg(kind).arg(QLatin1String(tabs[tab])));
        }
        // Destroys the dialog so that the next round builds a new one, which loads the other
        // hardware kind.
        dlg.reset();
    }
}

TEST_F(ConfigTest, CancelRightAfterOpeningChangesNothing)
{
    const QByteArray project = hash(projectFile());
    const QByteArray pattern = hash(dioFile());
    // Starts from Yes so that the reset to No on opening can be seen.
    state.ConfigApplied = BoolYes;
    open();
    // Drops the calls made while opening; what is recorded afterwards comes from Cancel alone.
    window.calls.clear();
    EXPECT_EQ(state.ConfigApplied, BoolNo);
    QTest::mouseClick(dlg->cmdCancel, Qt::LeftButton);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(hash(projectFile()), project);
    EXPECT_EQ(hash(dioFile()), pattern);
    EXPECT_TRUE(window.calls.isEmpty()) << window.calls.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(state.ConfigApplied, BoolNo);
    EXPECT_EQ(state.ProjectHeader.Initialized, 0);
}

TEST_F(ConfigTest, ApplyThenCancelKeepsTheAppliedSettings)
{
    open();
    enter(dlg->txtNAvg, QStringLiteral("7"));
    // `cmdOK[0]` is OK and `cmdOK[1]` is Apply. Apply stores the settings as OK does but leaves
    // the dialog open.
    QTest::mouseClick(dlg->cmdOK[1], Qt::LeftButton);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(state.ConfigApplied, BoolYes);
    enter(dlg->txtNAvg, QStringLiteral("9"));
    QTest::mouseClick(dlg->cmdCancel, Qt::LeftButton);
    EXPECT_EQ(state.Project.Acq.Averages, 7);
    EXPECT_EQ(stored().Acq.Averages, 7);
    // Cancel resets the flag even after an Apply, while the applied 7 stays in memory and in the
    // file; only the later 9 is dropped.
    EXPECT_EQ(state.ConfigApplied, BoolNo);
}

TEST_F(ConfigTest, OkRewritesTheSetupAndThePatternFileThenRefreshesAndRearms)
{
    const QByteArray header = bytes(projectFile()).left(1024);
    // A new installation: the titles are zero bytes in the file and defaults in memory.
    {
        QByteArray b = bytes(dioFile());
        ASSERT_EQ(b.size(), 4208);
        // The two window titles are the last 64 bytes of the file, 32 each: 4144 + 64 = 4208.
        b.replace(4144, 64, QByteArray(64, '\0'));
        // The block ends before `open()`, so the file object is closed and its bytes are written
        // out by the time the dialog loads.
        QFile f(dioFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(b);
    }
    open();
    window.calls.clear();
    QTest::mouseClick(dlg->cmdOK[0], Qt::LeftButton);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(state.ConfigApplied, BoolYes);
    EXPECT_EQ(state.ProjectHeader.Initialized, 1);
    EXPECT_EQ(bytes(projectFile()).left(1024), header) << "the header region is not saved";

    const QByteArray dio = bytes(dioFile());
    ASSERT_EQ(dio.size(), 4208);
    // Titles are padded with spaces to their fixed width: "Invisible Window 2" has 18 characters
    // and gets 14 spaces. Saving thus replaces the zero bytes with the defaults held in memory.
    EXPECT_EQ(dio.mid(4144, 32), QByteArray("Invisible Window 2").leftJustified(32, ' '));
    EXPECT_EQ(dio.mid(4176, 32), QByteArray("Invisible Window 1").leftJustified(32, ' '));
    // The order counts as well: the graph is refreshed and the serial port closed before the four
    // relay timers start.
    EXPECT_EQ(window.calls, (QStringList{"Refresh_Graph()", "closeSerialPort()", "startRelayTimer(1,250)",
                                         "startRelayTimer(2,250)", "startRelayTimer(3,250)", "startRelayTimer(4,250)"}));
    EXPECT_EQ(stored(), state.Project);
}

TEST_F(ConfigTest, AReadOnlyProjectKeepsItsFileButTheRestFollows)
{
    open();
    enter(dlg->txtNAvg, QStringLiteral("12"));
    const QByteArray project = hash(projectFile());
    const QByteArray pattern = hash(dioFile());
    QFile::setPermissions(projectFile(), QFile::ReadOwner | QFile::ReadGroup);
    state.ProjectReadOnly = BoolYes;
    // Changes the pattern data, so that a new hash proves the pattern file was written although
    // the project file was not.
    dlg->WorkDio.PatternActive(3) = 1;
    window.calls.clear();
    QTest::mouseClick(dlg->cmdOK[0], Qt::LeftButton);
    // Write access comes back before the checks, so a failed check does not leave the file locked.
    QFile::setPermissions(projectFile(), QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(state.Project.Acq.Averages, 12);
    EXPECT_EQ(hash(projectFile()), project);
    EXPECT_NE(hash(dioFile()), pattern);
    EXPECT_TRUE(window.calls.contains(QStringLiteral("startRelayTimer(4,250)")));
    EXPECT_TRUE(msgs.calls.isEmpty()) << messages().join(QLatin1Char('|')).toStdString();
}

TEST_F(ConfigTest, SensitivitiesShowAsMillivoltsAndGoBackAsUnitsPerVolt)
{
    // Channels beyond the four in the grid must pass through unconverted. A conversion would show
    // clearly here, as 1000 / 0.125 is 8000.
    state.Project.Channels.Sensitivity(5) = 0.125;
    state.Project.Channels.Sensitivity(8) = 77.0;
    ASSERT_EQ(SaveProject(state, 2), SaveResult::Written);
    open();
    showChannels();
    EXPECT_EQ(cell(2, 6), QStringLiteral("25.000"));
    EXPECT_EQ(dlg->WorkChannels.Sensitivity(5), 0.125) << "channels 5..8 unconverted";
    QTest::mouseClick(dlg->cmdOK[1], Qt::LeftButton);
    // 1000 / 25 = 40, compared with a tolerance because the value went through two divisions.
    EXPECT_NEAR(state.Project.Channels.Sensitivity(2), 40.0, 1e-9);
    EXPECT_EQ(state.Project.Channels.Sensitivity(5), 0.125);
    EXPECT_EQ(state.Project.Channels.Sensitivity(8), 77.0);
    // A second Apply converts the same working value again.
    QTest::mouseClick(dlg->cmdOK[1], Qt::LeftButton);
    // The working value must stay in millivolts after an Apply. If it were converted in place, the
    // second Apply would store 1000 / 40 = 25.
    EXPECT_NEAR(state.Project.Channels.Sensitivity(2), 40.0, 1e-9);

    editCell(2, 6, QStringLiteral("50"));
    QTest::keyClick(dlg->txtEdit, Qt::Key_Return);
    QTest::mouseClick(dlg->cmdOK[0], Qt::LeftButton);
    EXPECT_NEAR(state.Project.Channels.Sensitivity(2), 20.0, 1e-12);
    EXPECT_NEAR(stored().Channels.Sensitivity(2), 20.0, 1e-12);
    EXPECT_EQ(stored().Channels.Sensitivity(5), 0.125);
    EXPECT_EQ(stored().Channels.Sensitivity(8), 77.0);
}

TEST_F(ConfigTest, ADamagedStoredSensitivityShowsZeroAndIsLeftAsItIs)
{
    // Zero has no reciprocal and a negative value is no valid sensitivity. Both must come back
    // from an OK without edits exactly as they were stored, and zero is shown as zero.
    state.Project.Channels.Sensitivity(2) = 0.0;
    state.Project.Channels.Sensitivity(1) = -5.0;
    open();
    showChannels();
    EXPECT_EQ(cell(2, 6), QStringLiteral("  0.00"));
    QTest::mouseClick(dlg->cmdOK[0], Qt::LeftButton);
    EXPECT_EQ(state.Project.Channels.Sensitivity(2), 0.0);
    EXPECT_EQ(state.Project.Channels.Sensitivity(1), -5.0);
}

TEST_F(ConfigTest, AHardwareChangeReleasesAndSavesOnlyWithADeviceOrAConfigurationFile)
{
    struct Case {
        const char *name;
        bool device;
        bool file;
        bool calls;
    } cases[] = {{"neither", false, false, false}, {"device", true, false, true}, {"file", false, true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the file a former case may have created; each case decides for itself whether it
        // exists.
        QFile::remove(state.InstrConfigPath);
        if (c.file) {
            QFile f(state.InstrConfigPath);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        window.instrumentHasDevice = c.device;
        // An Apply in the former case stored the new kind, so the project goes back to kind 0.
        // Otherwise the click on option 3 would not be a change.
        state.Project.Prefs.HardwareKind = 0;
        open();
        clickOption(dlg->optHardware[3]);
        // The click alone requests the initialization, before anything is applied.
        EXPECT_EQ(state.NeedDspInit, BoolYes);
        window.calls.clear();
        QTest::mouseClick(dlg->cmdOK[1], Qt::LeftButton);
        // The second Apply releases and saves again although the kind has not changed since the
        // first, hence two pairs of calls in `expected`.
        QTest::mouseClick(dlg->cmdOK[1], Qt::LeftButton);
        const QStringList expected =
            c.calls ? QStringList{"ReleaseHardware()", "SaveConfiguration(" + state.InstrConfigPath + ")",
                                  "ReleaseHardware()", "SaveConfiguration(" + state.InstrConfigPath + ")"}
                    : QStringList{};
        // Apply makes other calls too, such as the graph refresh; only the two kinds under test
        // are kept, in their order.
        QStringList seen;
        for (const QString &call : window.calls)
            if (call.startsWith(QLatin1String("ReleaseHardware")) || call.startsWith(QLatin1String("SaveConfiguration")))
                seen << call;
        EXPECT_EQ(seen, expected);
        QTest::mouseClick(dlg->cmdCancel, Qt::LeftButton);
        dlg.reset();
        state.NeedDspInit = BoolNo;
    }
}

TEST_F(ConfigTest, TheLastTabReturnsAndTheEditMenuFollowsTheTab)
{
    open();
    EXPECT_EQ(dlg->SSTab1->currentIndex(), 0);
    EXPECT_FALSE(dlg->mnuEdit->menuAction()->isEnabled());
    showChannels();
    EXPECT_TRUE(dlg->mnuEdit->menuAction()->isEnabled());
    EXPECT_TRUE(dlg->mnuCopyChnl->isEnabled());
    EXPECT_FALSE(dlg->mnuPasteChnl->isEnabled());
    // Paste needs a copied channel, so it becomes available only now. Leaving the tab and coming
    // back disables it again, even though the copy was made.
    dlg->mnuCopyChnl->trigger();
    EXPECT_TRUE(dlg->mnuPasteChnl->isEnabled());
    dlg->SSTab1->setCurrentIndex(2);
    EXPECT_FALSE(dlg->mnuEdit->menuAction()->isEnabled());
    showChannels();
    EXPECT_FALSE(dlg->mnuPasteChnl->isEnabled()) << "disabled at every entry";
    QTest::mouseClick(dlg->cmdCancel, Qt::LeftButton);
    dlg.reset();

    open();
    // The tab last shown is kept in `state`, not in the dialog, so a newly built dialog opens on
    // the channels tab with its Edit menu already enabled.
    EXPECT_EQ(dlg->SSTab1->currentIndex(), 1);
    EXPECT_TRUE(dlg->mnuEdit->menuAction()->isEnabled());
    EXPECT_FALSE(dlg->mnuPasteChnl->isEnabled());
    EXPECT_EQ(dlg->gridCHNL->currentRow(), 2) << "the first response channel";
    EXPECT_EQ(dlg->gridCHNL->currentColumn(), 1);
}

TEST_F(ConfigTest, F1OnEveryTabAsksForHelp)
{
    open();
    for (int tab = 0; tab < 3; ++tab) {
        dlg->SSTab1->setCurrentIndex(tab);
        window.calls.clear();
        // A tab may have no focused control; the key then goes to the dialog itself. From a
        // control it has to travel up to the dialog, and must ask for help exactly once.
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : dlg.get();
        QTest::keyClick(target, Qt::Key_F1);
        EXPECT_EQ(window.calls, QStringList{"mnuHelp_Click(1)"}) << tab;
    }
    // A plain `QDialog` would be rejected and hidden by Escape, so the dialog has to handle this
    // key itself.
    QTest::keyClick(dlg.get(), Qt::Key_Escape);
    EXPECT_TRUE(dlg->isVisible()) << "Esc does not close the dialog";
}

TEST_F(ConfigTest, TheButtonsStandRightAlignedUnderTheTabs)
{
    open();
    // Positions are checked in twips at 15 to a pixel: the gap of 120 is 8 pixels and the button
    // width of 1095 is 73.
    auto twips = [](int px) { return px * 15; };
    const QRect ok = dlg->cmdOK[0]->geometry(), cancel = dlg->cmdCancel->geometry(), apply = dlg->cmdOK[1]->geometry();
    EXPECT_EQ(ok.y(), cancel.y());
    EXPECT_EQ(cancel.y(), apply.y());
    EXPECT_EQ(twips(cancel.x() - (ok.x() + ok.width())), 120);
    EXPECT_EQ(twips(apply.x() - (cancel.x() + cancel.width())), 120);
    // `QRect::bottom()` is the last row inside the rectangle, so 1 is added to get the edge. The
    // same holds for `right()` further down.
    EXPECT_EQ(twips(dlg->SSTab1->geometry().bottom() + 1), twips(apply.y()) - 120);
    EXPECT_EQ(twips(dlg->SSTab1->width() - apply.x() - apply.width()), 120);
    EXPECT_EQ(ok.width() * 15, 1095);
    // The dialog stands at the main window's corner plus the border offset.
    EXPECT_EQ(dlg->x() * 15, window.geometry[MainArea::Window].left + 300);
    EXPECT_EQ(dlg->y() * 15, window.geometry[MainArea::Window].top + 300);

    const QRect before = dlg->cmdOK[1]->geometry();
    const QRect tabBefore = dlg->SSTab1->geometry();
    // Smaller than the layout allows: tabs and buttons must keep their geometry. The larger size
    // below stretches the tabs to the full width and keeps the right margin of 120 twips.
    dlg->resize(200, 100);
    QApplication::processEvents();
    EXPECT_EQ(dlg->cmdOK[1]->geometry(), before);
    EXPECT_EQ(dlg->SSTab1->geometry(), tabBefore);
    dlg->resize(900, 560);
    QApplication::processEvents();
    EXPECT_EQ(dlg->SSTab1->width(), dlg->width());
    EXPECT_EQ(twips(dlg->SSTab1->width() - dlg->cmdOK[1]->geometry().right() - 1), 120);
}

// ---- the mends

TEST_F(ConfigTest, ARefusedEntryDuringOkStoresNothingAndKeepsTheDialogOpen)
{
    open();
    const QByteArray project = hash(projectFile());
    // The box is typed into but not left, so the entry is still uncommitted when OK is clicked. OK
    // must commit it first and stop at the refusal: file, flag and the stored average of 1 stay as
    // they were.
    dlg->txtNAvg->setFocus(Qt::TabFocusReason);
    dlg->txtNAvg->selectAll();
    QTest::keyClicks(dlg->txtNAvg, QStringLiteral("60"));
    QTest::mouseClick(dlg->cmdOK[0], Qt::LeftButton);
    EXPECT_EQ(messages(), QStringList{"Invalid Number of Averages\n1 < Averages < 50"});
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(dlg->txtNAvg->hasFocus());
    EXPECT_EQ(hash(projectFile()), project);
    EXPECT_EQ(state.ConfigApplied, BoolNo);
    EXPECT_EQ(state.Project.Acq.Averages, 1);
}

TEST_F(ConfigTest, AProjectLoadedMeanwhileMakesOkStoreNothing)
{
    open();
    enter(dlg->txtNAvg, QStringLiteral("9"));
    const QString first = projectFile();
    const QByteArray project = hash(first);
    const QByteArray pattern = hash(dioFile());
    // A digital-input pattern loads another project while the dialog is open.
    QTemporaryDir other;
    AppState otherState;
    otherState.ProjectPath = other.path() + QStringLiteral("/other");
    SetAllDefaults(otherState, window);
    ASSERT_EQ(SaveProject(otherState, 0), SaveResult::Written);
    const QByteArray otherHash = hash(otherState.ProjectPath + QStringLiteral(".ndt"));
    // Stands for the load itself: the path now names the other project and the generation count
    // has moved on since the dialog opened.
    window.onInitTProject = [&](bool) {
        state.ProjectPath = otherState.ProjectPath;
        ++state.projectGeneration;
    };
    window.init_TProject(false);
    window.calls.clear();
    QTest::mouseClick(dlg->cmdOK[0], Qt::LeftButton);
    ASSERT_EQ(msgs.calls.size(), 1);
    EXPECT_EQ(msgs.calls[0].text, QStringLiteral("The project was changed while this window was open.\nNothing was stored."));
    EXPECT_EQ(msgs.calls[0].icon, MessageService::Icon::Exclamation);
    // Unlike a refused entry, this case closes the dialog. Both project files, the pattern file
    // and the main window are left untouched.
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(hash(first), project);
    EXPECT_EQ(hash(otherState.ProjectPath + QStringLiteral(".ndt")), otherHash);
    EXPECT_EQ(hash(dioFile()), pattern);
    EXPECT_TRUE(window.calls.isEmpty());
    EXPECT_EQ(state.ConfigApplied, BoolNo);
}

TEST_F(ConfigTest, SetupWindowsShowsTheDialogModallyAndKnowsItIsLoaded)
{
    NoPicture picture;
    DocumentRecorder launcher;
    SetupWindows windows(state, picture);
    windows.setLauncher(&launcher);
    windows.setProgramFolder(dir.path());
    EXPECT_EQ(&windows.frmMTG(), &picture);
    // The report writer works on the main window's save dialog: nothing before it is known.
    const QString config = state.ProjectPath + QStringLiteral("_config.txt");
    // Without a main window the report returns 91 and writes no file; the same call returns 0 once
    // the window has been set.
    EXPECT_EQ(windows.reports().GenerateReport(3, 1), 91);
    EXPECT_FALSE(QFileInfo::exists(config));
    windows.setMainWindow(&window);
    EXPECT_EQ(windows.reports().GenerateReport(3, 1), 0);
    EXPECT_TRUE(QFileInfo(config).isFile());
    EXPECT_EQ(window.saveFileName, config);
    ASSERT_EQ(launcher.calls.size(), 1u);
    EXPECT_EQ(launcher.calls[0].file, config);
    bool loadedMeanwhile = false;
    // `show` does not return while a modal dialog is open, so the checks and the click that ends
    // it have to run from this callback. Any other window is simply closed.
    windows.setOnModalShown([&](SetupWindow w, QWidget *dialog) {
        if (w != SetupWindow::frmConfig) {
            dialog->close();
            return;
        }
        loadedMeanwhile = windows.isLoaded(SetupWindow::frmConfig) && QApplication::activeModalWidget() == dialog;
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("cmdCancel")), Qt::LeftButton);
    });
    EXPECT_EQ(windows.show(SetupWindow::frmConfig, true), 0);
    EXPECT_TRUE(loadedMeanwhile);
    EXPECT_FALSE(windows.isLoaded(SetupWindow::frmConfig));
    EXPECT_EQ(windows.show(SetupWindow::frmAbout, true), 0);
    EXPECT_FALSE(windows.isLoaded(SetupWindow::frmAbout));
}

TEST_F(ConfigTest, ARefusalKeepsItsTabShown)
{
    open();
    dlg->txtNAvg->setFocus(Qt::TabFocusReason);
    dlg->txtNAvg->selectAll();
    QTest::keyClicks(dlg->txtNAvg, QStringLiteral("0"));
    QTabBar *bar = dlg->SSTab1->tabBar();
    // The click on the tab commits the open entry first. A refusal keeps tab 0 and the focus in
    // the box; after a valid 3 the same click switches and the new tab is remembered.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    EXPECT_EQ(messages(), QStringList{"Invalid Number of Averages\n1 < Averages < 50"});
    EXPECT_EQ(dlg->SSTab1->currentIndex(), 0);
    EXPECT_TRUE(dlg->txtNAvg->hasFocus());
    dlg->txtNAvg->selectAll();
    QTest::keyClicks(dlg->txtNAvg, QStringLiteral("3"));
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    EXPECT_EQ(dlg->SSTab1->currentIndex(), 1);
    EXPECT_EQ(dlg->WorkAcq.Averages, 3);
    EXPECT_EQ(state.LastConfigTab, 1);
}

TEST_F(ConfigTest, EditedLinkTitlesReopenTheLinkAtEveryApply)
{
    open();
    window.calls.clear();
    QTest::mouseClick(dlg->cmdOK[1], Qt::LeftButton);
    EXPECT_FALSE(window.calls.contains(QStringLiteral("OpenDIOLink()"))) << "untouched titles leave the link alone";
    dlg->LinkTitlesChanged = true; // as the Automation tab's title boxes set it
    // Apply does not clear the flag, so the link is closed and opened on the second round too.
    // Closing must come first, and only these two leading calls are compared.
    for (int apply = 0; apply < 2; ++apply) {
        window.calls.clear();
        QTest::mouseClick(dlg->cmdOK[1], Qt::LeftButton);
        EXPECT_EQ(window.calls.mid(0, 2), (QStringList{"CloseDIOLink()", "OpenDIOLink()"})) << apply;
    }
}

TEST_F(ConfigTest, TheTitleBarCloseActsAsCancel)
{
    open();
    enter(dlg->txtNAvg, QStringLiteral("8"));
    QTest::mouseClick(dlg->cmdOK[1], Qt::LeftButton);
    EXPECT_EQ(state.ConfigApplied, BoolYes);
    enter(dlg->txtNAvg, QStringLiteral("9"));
    // Goes through the window's close event and not the Cancel button, with the same result: the
    // applied 8 stays, the 9 is dropped and the flag returns to No.
    dlg->close();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(state.ConfigApplied, BoolNo);
    EXPECT_EQ(state.Project.Acq.Averages, 8);
}
