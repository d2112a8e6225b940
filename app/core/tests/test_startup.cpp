// Booting and initialising a project through the core's half of init_TProject.
#include "startup_testutil.h"

#include "filelayer.h"
#include "inifile.h"
#include "projectfile.h"
#include "templatefile.h"
#include "version.h"

#include <QDir>
#include <cmath>

using namespace startuptest;

namespace
{

// These tests run the whole boot. BootProject takes the project named in the settings file, or the
// default one in the program folder, and ends in the window's initTProject with true for a project
// to be created and false for one already on disk. The fake window records these calls and the
// fixture's state receives the result, so a test arranges files first, boots, and then compares
// window, memory and disk.
class Boot : public StartupFixture
{
};

} // namespace

TEST_F(Boot, EmptyProgramFolderGivesAFullyInitialisedSavedDefaultProject)
{
    BootProject(startup());

    // ProjectPath is a stem without an extension. The project, template and other files of a
    // project are formed by appending to it.
    const QString stem = path("ndt");
    EXPECT_EQ(state.ProjectPath, stem);
    ASSERT_EQ(window.initCalls, std::vector<bool>{true});
    EXPECT_TRUE(window.calls.contains("setOpenDialogFileName(" + stem + ".ndt)"));
    EXPECT_EQ(window.openFileName, stem + ".ndt");

    // Header region, then the setup record with its 71 text characters; nothing after it.
    const QByteArray bytes = fileBytes(stem + ".ndt");
    // 6743 bytes. The text characters are part of the length, so changing a default text changes
    // this number as well.
    ASSERT_EQ(bytes.size(), 1024 + 5648 + 71);
    const TProjectHeader header = decodeAt<TProjectHeader>(bytes, 0);
    EXPECT_EQ(header.Initialized, 1);
    EXPECT_EQ(header.Version[0], AppVersionMajor);
    const TProject p = decodeAt<TProject>(bytes, 1024);
    // The size is worked out again from the decoded record, so it agrees with the file only if
    // decoding consumed the strings at their stored lengths.
    EXPECT_EQ(encodedSize(p), 5648 + 71);
    EXPECT_EQ(p.Acq.BlockSize, 8192);
    EXPECT_EQ(p.Acq.AnalysisFreq, 20000.0);
    EXPECT_EQ(p.Acq.FifoRecords, 100);
    EXPECT_EQ(p.Acq.CompanyName, "Your Co. Name...");
    EXPECT_EQ(p.Prefs.HardwareKind, 2);
    EXPECT_EQ(p.Channels.ChanType(1), "T");
    EXPECT_EQ(p.Channels.Units(1), "lbf");
    EXPECT_EQ(p.Channels.Sensitivity(1), 1000.0);
    EXPECT_EQ(p.Channels.ChanType(2), "R");
    EXPECT_EQ(p.Channels.ChanName(2), "Response 2");
    EXPECT_EQ(p.Channels.Sensitivity(2), 40.0);
    EXPECT_EQ(p.Channels.FftWindow(2), 3);
    for (int c = 3; c <= 8; ++c)
        EXPECT_EQ(p.Channels.ChanType(c), "U") << c;
    // Window k covers 3000 units starting at 1000 + 3000 * (k - 1), with its limits at 40 and 60
    // percent of that span. For k = 2 the range is 4000 to 7000 and the limits are 5200 and 5800.
    for (int k = 1; k <= 4; ++k) {
        const float lo = float(1000 + 3000 * (k - 1)), hi = float(1000 + 3000 * k);
        EXPECT_EQ(p.Limits.XRange(2, k, 1), lo) << k;
        EXPECT_EQ(p.Limits.XRange(2, k, 2), hi) << k;
        EXPECT_FLOAT_EQ(p.Limits.XLimit(2, k, 1), lo + 0.4f * (hi - lo)) << k;
        EXPECT_FLOAT_EQ(p.Limits.XLimit(2, k, 2), lo + 0.6f * (hi - lo)) << k;
        EXPECT_EQ(p.Limits.YLimit(2, k, 1), 0.0f);
        EXPECT_EQ(p.Limits.YLimit(2, k, 2), 1.0f);
        EXPECT_EQ(p.Prefs.LimitEnabled(2, k), 1);
    }
    EXPECT_EQ(p.Limits.XLimit(2, 1, 1), 2200.0f);
    EXPECT_EQ(p.Limits.XLimit(2, 1, 2), 2800.0f);
    // Windows 1 to 4 are switched on by default; number 6 stands for the ones beyond them.
    EXPECT_EQ(p.Prefs.LimitEnabled(2, 6), 0);
    EXPECT_EQ(p.Limits.XRange(1, 1, 2), 0.0f); // the trigger channel has no windows
    // The constant does not fit a signed 32-bit integer, so it is written unsigned and cast to the
    // negative value with the same bits.
    EXPECT_EQ(p.Colors.PanelColor, qint32(0x80000018u));
    EXPECT_EQ(p.Colors.PassColor, 0x00FF00);

    // The settings file names the default project; the template files exist.
    TIniSettings ini;
    decodeRecord(ini, fileBytes(path("Orvo-NDT.ini")));
    EXPECT_EQ(ini.BootProject, stem);
    EXPECT_TRUE(QFile::exists(stem + ".n01"));
    EXPECT_TRUE(QFile::exists(stem + ".n02"));

    // Derived values and what the window was asked for.
    EXPECT_EQ(state.TriggerChannel, 1);
    EXPECT_EQ(state.DisplayChannel, 2);
    // 20000 divided by the 3200 spectrum lines that go with a block of 8192 samples gives 6.25.
    EXPECT_FLOAT_EQ(state.FreqResolution, 6.25f);
    EXPECT_EQ(state.WindowFactor(1), 1.0f);
    // The factor follows the channel's FftWindow: channel 2 was given window 3 above, while the
    // trigger channel stays at 1.
    EXPECT_EQ(state.WindowFactor(2), 3.15f);
    EXPECT_EQ(state.UserLevel, 3);
    EXPECT_EQ(state.ProjectReadOnly, BoolNo);
    // The counter goes up with a load, so a first boot leaves it at 1.
    EXPECT_EQ(state.projectGeneration, 1u);
    EXPECT_FALSE(window.entry(MainEntry::EditLoadPicture).enabled);
    EXPECT_FALSE(window.entry(MainEntry::PictureRemovePopup).enabled);
    EXPECT_EQ(window.pictureWindowShows, 0);
    EXPECT_EQ(window.pointer, kPointerDefault);
    // Restoring the pointer has to be the very last call to the window, otherwise later work could
    // leave another pointer showing.
    EXPECT_EQ(window.calls.last(), "setMousePointer(0)");
    EXPECT_FALSE(window.endRequested);
    EXPECT_TRUE(msgs.calls.isEmpty());
    // One entry without an error means that storing the boot project was tried once and succeeded.
    ASSERT_EQ(storeErrors.size(), 1);
    EXPECT_FALSE(storeErrors[0]);
    // No password was entered, so both checks asked for one.
    EXPECT_EQ(window.passwordChangeShows, 2);
    EXPECT_EQ(state.PasswordEntryMode, BoolNo);
}

TEST_F(Boot, PasswordEnteredOnTheFirstRequestIsNotAskedAgain)
{
    // The hook plays the operator and fills in the password while the first request is open, so
    // the second check finds one and does not ask.
    window.onPasswordChange = [this] { state.ProjectHeader.Password(2) = "SECRET"; };
    BootProject(startup());
    EXPECT_EQ(window.passwordChangeShows, 1);
}

TEST_F(Boot, SecondBootOpensTheStoredProject)
{
    BootProject(startup());
    const QByteArray first = fileBytes(path("ndt.ndt"));
    state.ProjectLock.close(); // the first program has ended

    // Fresh state, window and context over the same folder: whatever the second boot knows must
    // have come from disk.
    AppState again;
    MainWindowFake window2;
    ProjectStartup ctx2(again, window2, dir.path());
    // The fake window does no initialising itself. This hook leads its initTProject back into the
    // core, with the context of the second boot.
    window2.onInitTProject = [&](bool n) { initTProjectCore(ctx2, n); };
    BootProject(ctx2);
    EXPECT_EQ(window2.initCalls, std::vector<bool>{false});
    EXPECT_EQ(again.ProjectPath, path("ndt"));
    EXPECT_EQ(again.Project, state.Project);
    EXPECT_EQ(fileBytes(path("ndt.ndt")), first); // loading writes nothing
}

TEST_F(Boot, BootProjectFromTheSettingsFile)
{
    // The project lives outside the program folder, so falling back to the default stem would be
    // noticed.
    QDir().mkpath(path("jobs"));
    const QString stem = path("jobs/Hub7");
    TProjectHeader h;
    h.Initialized = 1;
    // A stored password keeps the boot from asking for one, and LastUserLevel is what UserLevel is
    // restored from.
    h.Password(2) = "PW";
    h.LastUserLevel = 2;
    TProject p = defaultProject();
    p.Acq.PartNumber = "P-77";
    writeProject(stem, h, p);
    writeIni(stem);

    BootProject(startup());
    EXPECT_EQ(state.ProjectPath, stem);
    EXPECT_EQ(window.initCalls, std::vector<bool>{false});
    EXPECT_EQ(state.Project.Acq.PartNumber, "P-77");
    EXPECT_EQ(state.UserLevel, 2);
    EXPECT_EQ(window.passwordChangeShows, 0);
    // A boot project that was found must not cause the default project to be created as well.
    EXPECT_FALSE(QFile::exists(path("ndt.ndt")));
}

TEST_F(Boot, MissingBootProjectIsReportedAndTheDefaultOneUsed)
{
    writeIni("/no/such/place/Hub7");
    BootProject(startup());
    // An ASSERT, because calls[0] is read next and must exist. Further messages are allowed.
    ASSERT_GE(msgs.messageCount(), 1);
    EXPECT_EQ(msgs.calls[0].text, "Boot Project /no/such/place/Hub7 Not Found.");
    EXPECT_EQ(msgs.calls[0].buttons, MessageService::Buttons::Ok);
    EXPECT_EQ(msgs.calls[0].title, "Orvo-NDT");
    EXPECT_EQ(state.ProjectPath, path("ndt"));
    EXPECT_TRUE(QFile::exists(path("ndt.ndt")));
}

TEST_F(Boot, SettingsFileWithoutBootProjectMeansTheDefaultProject)
{
    writeIni(QString());
    BootProject(startup());
    EXPECT_EQ(state.ProjectPath, path("ndt"));
    EXPECT_EQ(window.openFileName, path("ndt.ndt"));
    EXPECT_TRUE(msgs.calls.isEmpty());
    // An empty stem used as it is would give the bare name ".ndt" in the working directory.
    EXPECT_FALSE(QFile::exists(".ndt"));
}

TEST_F(Boot, SettingsFileOfAnotherCaseIsTheOneReadAndWritten)
{
    TIniSettings ini;
    ini.BootProject = QString();
    putFile(path("orvo-ndt.ini"), encodeRecord(ini));
    BootProject(startup());
    // Exactly one name in the listing shows that the boot wrote its path into the existing file
    // and made no second one in the default spelling.
    EXPECT_EQ(QDir(dir.path()).entryList({"*.ini", "*.INI"}, QDir::Files), QStringList{"orvo-ndt.ini"});
    TIniSettings stored;
    decodeRecord(stored, fileBytes(path("orvo-ndt.ini")));
    EXPECT_EQ(stored.BootProject, path("ndt"));
}

TEST_F(Boot, ReadOnlySettingsFileIsReportedAndTheBootGoesOn)
{
    writeIni(QString());
    makeReadOnly(path("Orvo-NDT.ini"));
    BootProject(startup());
    ASSERT_EQ(msgs.messageCount(), 1);
    EXPECT_TRUE(msgs.texts()[0].startsWith("The INI file is a Read Only file."));
    EXPECT_EQ(state.Project.Acq.BlockSize, 8192);
    // A read-only settings file is told to the operator and does not count as an error. value(0)
    // gives a default object if nothing was recorded, so this line does not prove that a store
    // took place.
    EXPECT_FALSE(storeErrors.value(0));
}

TEST_F(Boot, BootPathThatTheCodePageCannotCarryIsNotStored)
{
    const QString folder = path("\u6d4b\u8bd5");
    QDir().mkpath(folder);
    AppState s;
    MainWindowFake w;
    // The context is built by hand because the program folder has to be the one with the unusual
    // name, not the fixture's own.
    ProjectStartup c(s, w, folder);
    w.onInitTProject = [&](bool n) { initTProjectCore(c, n); };
    BootProject(c);
    EXPECT_TRUE(QFile::exists(folder + "/ndt.ndt"));
    TIniSettings stored;
    decodeRecord(stored, fileBytes(folder + "/Orvo-NDT.ini"));
    EXPECT_TRUE(stored.BootProject.isEmpty()); // never a path naming another file
}

namespace
{

// These tests enter below the boot, at initTProjectLoad and initTProjectStoreBoot. The project to
// load is taken from the file name set in the window's open dialog, so that has to be set first;
// the flag tells a new project (true) from an existing one (false).
class InitTProject : public StartupFixture
{
};

} // namespace

TEST_F(InitTProject, NewProjectCopiesTheCurrentOne)
{
    BootProject(startup());
    state.Project.Acq.PartNumber = "changed";
    // The change has to reach the disk before the copy is made, since the new file is compared
    // byte for byte with the current project's file.
    ASSERT_EQ(SaveProject(state, 0), SaveResult::Written);

    window.setOpenDialogFileName(path("copy.ndt"));
    ASSERT_TRUE(initTProjectLoad(startup(), true));
    EXPECT_EQ(state.ProjectPath, path("copy"));
    EXPECT_EQ(fileBytes(path("copy.ndt")), fileBytes(path("ndt.ndt")));
    EXPECT_EQ(state.Project.Acq.PartNumber, "changed");
    EXPECT_TRUE(QFile::exists(path("copy.n01")));
    // The boot was the first load and this is the second.
    EXPECT_EQ(state.projectGeneration, 2u);
}

TEST_F(InitTProject, NewProjectWithoutACurrentFileGetsDefaults)
{
    window.setOpenDialogFileName(path("fresh.ndt"));
    // No file belongs to this stem, so there is nothing to copy and the new project is built from
    // the defaults, with the same length as a first boot gives.
    state.ProjectPath = path("gone");
    ASSERT_TRUE(initTProjectLoad(startup(), true));
    const QByteArray bytes = fileBytes(path("fresh.ndt"));
    EXPECT_EQ(bytes.size(), 1024 + 5648 + 71);
    EXPECT_EQ(decodeAt<TProjectHeader>(bytes, 0).Initialized, 1);
}

TEST_F(InitTProject, ReadOnlyProjectIsLoadedAndNeverWritten)
{
    TProjectHeader h;
    h.Initialized = 1;
    h.Password(2) = "X";
    h.LastUserLevel = 9; // repaired in memory only
    writeProject(path("ro"), h, defaultProject());
    // Made read-only after it was written, and the bytes are taken after that, so they cover the
    // load as well as the refused save.
    makeReadOnly(path("ro.ndt"));
    const QByteArray before = fileBytes(path("ro.ndt"));

    window.setOpenDialogFileName(path("ro.ndt"));
    ASSERT_TRUE(initTProjectLoad(startup(), false));
    EXPECT_EQ(state.ProjectReadOnly, BoolYes);
    ASSERT_GE(msgs.messageCount(), 1);
    EXPECT_TRUE(msgs.texts()[0].startsWith("This Orvo-NDT project file is Read Only."));
    // Level 9 is out of range and becomes 1 in memory, while the file keeps its 9.
    EXPECT_EQ(state.ProjectHeader.LastUserLevel, 1);
    EXPECT_EQ(SaveProject(state, 0), SaveResult::Refused);
    EXPECT_EQ(fileBytes(path("ro.ndt")), before);
}

TEST_F(InitTProject, StoreBootWritesTheSettingsFileAndReportsFailures)
{
    BootProject(startup());
    state.ProjectPath = path("other");
    // Created after the boot, so the boot's own writes succeed and index 0 is the first operation
    // of the store.
    FileFaults faults;
    faults.failAt(0, ENOSPC);
    OrvoError e = initTProjectStoreBoot(startup());
    EXPECT_EQ(e.number, ErrNo::DiskFull);
    // The path is set in memory before the write is tried, so it stays there although the disk was
    // full.
    EXPECT_EQ(state.IniSettings.BootProject, path("other"));
}

TEST_F(InitTProject, PictureWindowShownWhenTheProjectSaysSo)
{
    TProjectHeader h;
    h.Initialized = 1;
    h.Password(2) = "X";
    TProject p = defaultProject();
    // The single difference from the default project, for which the window stays hidden and its
    // menu entry is disabled.
    p.Prefs.PictureWindow.Shown = BoolYes;
    writeProject(path("pic"), h, p);
    window.setOpenDialogFileName(path("pic.ndt"));
    ASSERT_TRUE(initTProjectLoad(startup(), false));
    EXPECT_EQ(window.pictureWindowShows, 1);
    EXPECT_TRUE(window.entry(MainEntry::EditLoadPicture).enabled);
}

TEST_F(InitTProject, LastResultComesFromTheNewestHistorySlot)
{
    BootProject(startup());
    state.TestResult.Info.TestTime = 45000.5;
    state.TestResult.Info.SerialNumber = "SN-1";
    ASSERT_EQ(SaveProject(state, 3), SaveResult::Written);
    state.TestResult.Info.SerialNumber = "SN-2";
    // Two saves in a row put SN-2 in front of SN-1, so picking the wrong end of the history would
    // bring back SN-1.
    ASSERT_EQ(SaveProject(state, 3), SaveResult::Written);

    window.setOpenDialogFileName(path("ndt.ndt"));
    ASSERT_TRUE(initTProjectLoad(startup(), false));
    EXPECT_EQ(state.LastResult.Info.SerialNumber, "SN-2");
    // The stored result goes to LastResult; the current TestResult is emptied by the load, which
    // turns 45000.5 into 0.
    EXPECT_EQ(state.TestResult.Info.TestTime, 0.0);
}
