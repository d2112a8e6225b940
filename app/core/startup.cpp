/*
 * Chooses the project to start with, loads it and brings its stored values into a usable range
 * before the rest of the program reads them. BootProject settles the path and hands it on as the
 * window's open-dialog file name, which initTProjectLoad reads back, so that name must be set
 * before init_TProject is called. The load claims the file, imports or creates it where needed,
 * and lets InitProject read, repair and derive. The outcome travels in the shared ProjectStartup:
 * programEnding and loadRefused tell the callers to stop or to try another project. The repairs
 * run in a fixed order, since later ones rely on values that earlier ones have corrected.
 */
#include "startup.h"

#include "filelayer.h"
#include "inifile.h"
#include "legacyimport.h"
#include "linelists.h"
#include "messages.h"
#include "projectfile.h"
#include "recordcodec.h"
#include "templatefile.h"

#include <QDir>
#include <algorithm>
#include <cmath>
#include <limits>

// From convert.h, which cannot share a translation unit with mainwindow_iface.h
// while both define the twips helpers.
double oleNow();

namespace
{

// Both letters count, so the answer is the same before and after CheckChannelTypes has turned F
// into T.
bool isTrigger(const QString &type)
{
    return type == QLatin1String("T") || type == QLatin1String("F");
}

// Keeps a value inside lo..hi (NaN counts as outside) or replaces it.
template <class T> void keepWithin(T &value, T lo, T hi, T replacement)
{
    // Written as a negated in-range test because every comparison with NaN is false; testing value
    // < lo || value > hi would let NaN through.
    if (!(value >= lo && value <= hi))
        value = replacement;
}

// Upper and lower case are treated alike. A name that is nothing but the extension also matches
// and leaves an empty stem.
bool endsWithLegacyExtension(const QString &name)
{
    return name.size() >= 5 && name.right(5).toUpper() == QLatin1String(".NDT1");
}

} // namespace

// The settings file is resolved once here, so BootProject reads the same file that
// initTProjectStoreBoot later writes.
ProjectStartup::ProjectStartup(AppState &s, MainWindowIface &w, const QString &folder)
    : state(s), window(w), programFolder(folder), iniFile(resolveIniFile(folder))
{
}

// Gives a project path without an extension, the form ProjectPath holds; callers pass it through
// projectFileOf before they look for a file.
QString defaultProjectPath(const QString &programFolder)
{
    return QDir(programFolder).filePath(QStringLiteral("ndt"));
}

// ---- boot ----------------------------------------------------------------------------

void BootProject(ProjectStartup &ctx)
{
    AppState &s = ctx.state;
    if (!FileLayer::exists(ctx.iniFile)) {
        s.ProjectPath = defaultProjectPath(ctx.programFolder);
    } else {
        (void)ReadIniFile(s, ctx.iniFile);
        const QString boot = s.IniSettings.BootProject;
        if (!boot.isEmpty()) {
            // The importer is given only the state and the window, so ProjectPath has to name the
            // legacy project before the call.
            if (legacyProjectExists(boot)) {
                s.ProjectPath = boot;
                if (ImportLegacyProject(s, ctx.window) == LegacyImportResult::Ended) {
                    ctx.programEnding = true;
                    return;
                }
                s.ProjectPath.clear();
            }
            // Tested after the import, so a project file the import leaves behind is found here
            // and boots like any other.
            if (!FileLayer::exists(projectFileOf(boot))) {
                showMessage(QStringLiteral("Boot Project ") + boot + QStringLiteral(" Not Found."),
                            MessageService::Icon::None, MessageService::Buttons::Ok);
                s.ProjectPath = defaultProjectPath(ctx.programFolder);
            } else {
                s.ProjectPath = boot;
            }
        } else {
            // A settings file without a boot project means the default project.
            s.ProjectPath = defaultProjectPath(ctx.programFolder);
        }
    }

    const QString file = projectFileOf(s.ProjectPath);
    ctx.window.setOpenDialogFileName(file);
    // The argument is true when the file is absent: a first start without a project file creates
    // one instead of failing.
    ctx.window.init_TProject(!FileLayer::present(file));
    if (ctx.programEnding)
        return;
    if (ctx.loadRefused) {
        // As when the boot project is not found: the program folder's default project.
        const QString fallback = projectFileOf(defaultProjectPath(ctx.programFolder));
        // A second try makes sense only for a different file; the same one would just be refused
        // again. If they are the same, loadRefused stays set and the program ends below.
        if (!sameFile(fallback, file)) {
            ctx.window.setOpenDialogFileName(fallback);
            // The operator has already been told about the first refusal, so a fallback that is
            // merely in use is refused without a second message. An unreadable one is still
            // reported. The flag is dropped right after the call so that later opens report
            // normally.
            ctx.quietWhenInUse = true;
            ctx.window.init_TProject(!FileLayer::present(fallback));
            ctx.quietWhenInUse = false;
            if (ctx.programEnding)
                return;
        }
        // initTProjectLoad clears loadRefused on entry, so here it is set only if the fallback was
        // refused too or was never tried.
        if (ctx.loadRefused) {
            ctx.programEnding = true;
            ctx.window.endProgram(1);
            return;
        }
    }

    FindTriggerChannel(s);
    FindResponseChannel(s);
    CheckPasswordSet(s, ctx.window);
    ctx.window.setMousePointer(kPointerDefault);
}

// ---- init_TProject, core half ---------------------------------------------------------

bool initTProjectLoad(ProjectStartup &ctx, bool newProject)
{
    AppState &s = ctx.state;
    // Cleared first, so that after the call the flag speaks of this attempt and not of an earlier
    // one.
    ctx.loadRefused = false;
    // Kept because ProjectPath is overwritten below, while a new project still needs the old path
    // as the source of its copy.
    const QString old = s.ProjectPath;
    const QString name = ctx.window.openDialogFileName();
    const bool legacy = endsWithLegacyExtension(name);
    // The ending is cut by length, five characters for a legacy name and four otherwise, without
    // looking at what they are: "run.ndt1" and "run.ndt" both give "run". The name must therefore
    // carry its extension. The lower bound of 0 matters for names under four characters, since
    // left() with a negative count returns the whole string.
    const QString stem = legacy ? name.left(name.size() - 5) : name.left(qMax<qsizetype>(0, name.size() - 4));

    // A project that another program holds, or that cannot be read, is not loaded: nothing
    // changes in memory or on disk, and the operator is told once.
    const QString target = projectFileOf(stem);
    // Held locally until the load is past its refusals, so a refused project leaves ProjectLock
    // with the project that is open now.
    ProjectClaim claim;
    // An existing target is claimed in every case, a missing one only for a new project. A legacy
    // import without a target file has nothing to claim yet and gets its lock after the import.
    if (FileLayer::present(target) || (newProject && !legacy)) {
        claim = ClaimProjectFile(s, target, !FileLayer::present(target));
        if (claim.refused()) {
            if (!(claim.inUse && ctx.quietWhenInUse))
                ReportRefusedClaim(claim, target);
            ctx.loadRefused = true;
            return false;
        }
    }

    if (legacy) {
        s.ProjectPath = stem;
        if (ImportLegacyProject(s, ctx.window) == LegacyImportResult::Ended) {
            ctx.programEnding = true;
            return false;
        }
        // Drops the final "1", so "run.ndt1" becomes "run.ndt" and the dialog names the converted
        // project from now on.
        ctx.window.setOpenDialogFileName(name.left(name.size() - 1));
    } else {
        s.ProjectPath = stem;
    }

    // Must come before InitProject, which may fill LastResult again from the history.
    s.TestResult.Info.TestTime = 0;
    s.LastResult.Info.TestTime = 0;

    const QString file = projectFileName(s);
    // A new project starts as a copy of the one at the old path, or from defaults if there is
    // none. The defaults are stored at once because InitProject below reads the project again.
    if (newProject) {
        // Without a current project there is nothing to copy (and no stray ".ndt" to pick up).
        if (!old.isEmpty() && FileLayer::exists(projectFileOf(old))) {
            (void)CopyProjectFiles(s, old, s.ProjectPath);
            // The copy replaced the file: the lock goes onto the new one.
            claim = ProjectClaim{};
        } else {
            // Set before the save: InitProject takes a value of 0 or less as never set up and
            // would put the defaults in a second time.
            s.ProjectHeader.Initialized = 1;
            SetAllDefaults(s, ctx.window);
            s.ProjectReadOnly = yesNo(CheckProjectReadOnly(file));
            (void)SaveProject(s, 0);
        }
    }
    // Reached without a lock after a copy, which gave its claim up, or after an import that had no
    // target file before.
    if (!claim.lock.isOpen() && FileLayer::present(file))
        claim = ClaimProjectFile(s, file, false);
    if (claim.lock.isOpen())
        s.ProjectLock = std::move(claim.lock); // the previous project's lock goes with it
    s.ProjectReadOnly = yesNo(CheckProjectReadOnly(file));
    InitProject(s, ctx.window);
    CheckPasswordSet(s, ctx.window);
    // Raised only at the end of a completed load, so a refused project or an ended import leaves
    // the count as it was.
    ++s.projectGeneration;
    return true;
}

// Puts the current project into the settings file, where BootProject finds it at the next start.
OrvoError initTProjectStoreBoot(ProjectStartup &ctx)
{
    ctx.state.IniSettings.BootProject = ctx.state.ProjectPath;
    return WriteIniFile(ctx.state, ctx.iniFile);
}

// A refused load or an ended import returns a default OrvoError and skips the settings file, so
// the stored boot project stays the last one that loaded. Callers tell these cases from success by
// loadRefused and programEnding.
OrvoError initTProjectCore(ProjectStartup &ctx, bool newProject)
{
    if (!initTProjectLoad(ctx, newProject))
        return {};
    return initTProjectStoreBoot(ctx);
}

// ---- InitProject ---------------------------------------------------------------------

void InitProject(AppState &s, MainWindowIface &window)
{
    (void)ReadProjectHeader(s);
    // Needed before the level is taken from the header: a StartupLevel of 7 first becomes 0 and
    // then falls back to LastUserLevel, which by then lies in 1 to 3.
    CheckHeaderSettings(s);
    s.UserLevel =
        s.ProjectHeader.StartupLevel != 0 ? s.ProjectHeader.StartupLevel : s.ProjectHeader.LastUserLevel;

    // A header that was never set up gets the full defaults and is stored; otherwise the setup is
    // read. Both ways then pass through the same checks.
    if (s.ProjectHeader.Initialized <= 0) {
        s.ProjectHeader.Initialized = 1;
        SetAllDefaults(s, window);
        (void)SaveProject(s, 0);
    } else {
        (void)ReadProjectSetup(s);
    }

    // The order matters. CheckAcquisitionRanges needs the channel types and the HardwareKind
    // repaired before it, and CheckLimitEnables must see a NaN limit as unset before
    // CheckFiniteValues replaces it with a default. CheckSetupTexts comes last, when the other
    // checks have already changed or emptied texts and the final size is known.
    CheckChannelTypes(s);
    CheckAutomationSettings(s);
    CheckGeneralSettings(s);
    CheckAcquisitionRanges(s);
    CheckColours(s);
    CheckWindowPositions(s, window);
    CheckLimitEnables(s);
    CheckFiniteValues(s, window);
    CheckSetupTexts(s);

    // Changes the settings in memory only; initTProjectStoreBoot writes them to disk.
    s.IniSettings.BootProject = s.ProjectPath;

    FindTriggerChannel(s);
    FindResponseChannel(s);
    CalcChannelFactors(s);

    if (s.Project.Prefs.PictureWindow.Shown) {
        window.showPictureWindow();
    } else {
        for (MainEntry e : {MainEntry::PictureLoadPopup, MainEntry::PictureRemovePopup,
                            MainEntry::EditLoadPicture, MainEntry::EditRemovePicture})
            window.setEntryEnabled(e, false);
    }

    // With an index of 0 nothing is read, and LastResult keeps the TestTime of 0 that
    // initTProjectLoad gave it.
    if (s.ProjectHeader.HistoryIndex > 0)
        (void)ReadHistoryRecord(s, s.ProjectHeader.HistoryIndex, s.LastResult);

    (void)InitTemplateFiles(s);
}

// ---- defaults ------------------------------------------------------------------------

void SetDefaults(AppState &s, const MainWindowIface &window, qint16 acquisition, qint16 channels,
                 qint16 limits, qint16 automation, qint16 counters, qint16 colours, qint16 ignored,
                 qint16 windows)
{
    namespace D = RecordDefaults;
    (void)ignored;
    // Each nonzero flag resets one group and leaves the others alone. The groups run in the order
    // of the parameters, and the limits depend on that: they read the channel types and Y ranges
    // which the channels group has just set.
    TProject &p = s.Project;

    if (acquisition) {
        p.Acq.Averages = D::Averages;
        p.Acq.BlockSize = D::BlockSize;
        p.Acq.AnalysisFreq = D::AnalysisFreq;
        p.Acq.FifoRecords = D::FifoRecords;
        p.Acq.CompanyName = QString::fromLatin1(D::CompanyName);
        p.Acq.PartNumber = QString::fromLatin1(D::PartNumber);
        p.Acq.YScale = D::YScale;
        p.Prefs.Calculation = D::Calculation;
        p.Prefs.Samples = D::Samples;
        p.Prefs.HardwareKind = D::HardwareKind;
        p.Prefs.HpfFreq = D::HpfFreq;
        p.Prefs.DbReference = D::DbReference;
        p.Prefs.SpareMode = D::SpareMode;
    }

    if (channels) {
        TChannelSetup &ch = p.Channels;
        for (int c = 1; c <= 8; ++c) {
            ch.ChanType(c) = QString::fromLatin1(D::ChanType[c]);
            // A channel without a default name keeps the name it has.
            if (D::ChanName[c])
                ch.ChanName(c) = QString::fromLatin1(D::ChanName[c]);
        }
        for (int c = 1; c <= 8; ++c) {
            // Chosen by the type set in the loop above, so trigger channels get their own
            // sensitivity, range, delay and window.
            const D::ChannelValues &v = isTrigger(ch.ChanType(c)) ? D::TriggerChannel : D::OrdinaryChannel;
            ch.Sensitivity(c) = v.Sensitivity;
            ch.MinY(c) = v.MinY;
            ch.MaxY(c) = v.MaxY;
            ch.Units(c) = QString::fromLatin1(v.Units);
            ch.FullScale(c) = v.FullScale;
            ch.TriggerDelay(c) = v.TriggerDelay;
            ch.TriggerLevel(c) = v.TriggerLevel;
            ch.FftWindow(c) = v.FftWindow;
        }
    }

    if (limits) {
        TLimitSet &l = p.Limits;
        for (int c = 1; c <= 8; ++c) {
            // Limits belong to response channels; for other types even the enable flags stay as
            // they were.
            if (p.Channels.ChanType(c) != QLatin1String("R"))
                continue;
            for (int k = 1; k <= D::LimitWindows; ++k) {
                const double low = D::XRangeLow(k);
                const double high = D::XRangeHigh(k);
                l.PeakType(c, k) = D::PeakType;
                l.XRange(c, k, 1) = float(low);
                l.XRange(c, k, 2) = float(high);
                // The limits are placed as fractions of the range, so they scale with it: for a
                // range of 100 to 200, a fraction of 0.25 would put a limit at 125.
                l.XLimit(c, k, 1) = float(low + D::XLimitLowFraction * (high - low));
                l.XLimit(c, k, 2) = float(low + D::XLimitHighFraction * (high - low));
                l.YLimit(c, k, 1) = float(p.Channels.MinY(c));
                l.YLimit(c, k, 2) = float(p.Channels.MaxY(c));
                p.Prefs.LimitEnabled(c, k) = 1;
            }
            // Runs after the loop above, so windows 6 to 10 end up off whatever LimitWindows is.
            // Their ranges are not touched.
            for (int k = 6; k <= 10; ++k)
                p.Prefs.LimitEnabled(c, k) = 0;
            for (int k = 1; k <= 10; ++k) {
                l.XAxis(c, k) = D::XAxis;
                p.Prefs.LimitType(c, k) = D::LimitType;
            }
        }
    }

    if (automation) {
        TAutomation &a = p.Automation;
        a.RelayModel = D::RelayModel;
        a.ComPort = D::ComPort;
        for (int o = 1; o <= 4; ++o) {
            a.DoNormal(o) = D::DoNormal;
            for (int c = 1; c <= 8; ++c)
                a.DoMatrix(o, c) = D::DoMatrix;
            a.DoActive(o) = D::DoActive;
            a.DoPulse(o) = D::DoPulse;
            a.DoType(o) = D::DoType;
            a.DoCount(o) = D::DoCount;
        }
    }

    // These counters live in the header and not in Project, which is why CheckFiniteValues leaves
    // this group out when it builds its defaults.
    if (counters) {
        s.ProjectHeader.PassCount = 0;
        s.ProjectHeader.FailCount = 0;
        s.ProjectHeader.CurrentRun = 0;
        s.ProjectHeader.CountsSince = oleNow();
    }

    if (colours) {
        TColors &c = p.Colors;
        c.PanelColor = D::PanelColor;
        c.PassColor = D::PassColor;
        c.FailColor = D::FailColor;
        // The default tables are read from index 1, like the channel and colour accessors.
        for (int i = 1; i <= 3; ++i)
            c.GraphColor(i) = D::GraphColor[i];
        for (int i = 1; i <= 2; ++i)
            c.RangeColor(i) = D::RangeColor[i];
        c.TraceColor = D::TraceColor;
    }

    if (windows) {
        const TwipsRect mode = window.geometryTwips(MainArea::ModeFrame);
        const TwipsRect graph = window.geometryTwips(MainArea::SpectrumGraph);
        TWindowPos &pic = p.Prefs.PictureWindow;
        // Places the picture window at the lower right corner of the mode frame: a frame with top
        // 300 and height 900 gives a top of 1200, in twips.
        pic.Top = mode.top + mode.height;
        pic.Left = mode.left + mode.width;
        pic.Width = D::PictureWindowWidth;
        pic.Height = D::PictureWindowHeight;
        pic.Shown = BoolNo;
        TWindowPos &cur = p.Prefs.CursorWindow;
        cur.Top = graph.top + D::CursorWindowTopOffset;
        cur.Left = graph.left + D::CursorWindowLeftOffset;
        cur.Width = D::CursorWindowWidth;
        cur.Height = D::CursorWindowHeight;
        cur.Shown = BoolNo;
    }
}

// This includes the pass and fail counters and their start time, so calling it on a project in use
// loses its counts. The seventh flag has no effect.
void SetAllDefaults(AppState &s, const MainWindowIface &window)
{
    SetDefaults(s, window, BoolYes, BoolYes, BoolYes, BoolYes, BoolYes, BoolYes, BoolYes, BoolYes);
}

// ---- checks --------------------------------------------------------------------------

void CheckHeaderSettings(AppState &s)
{
    TProjectHeader &h = s.ProjectHeader;
    // The replacement 0 is a valid setting that stands for no fixed level, so InitProject then
    // uses LastUserLevel.
    keepWithin<qint16>(h.StartupLevel, 0, 3, 0);
    // Without a manager password the manager level is open to anyone anyway; with one,
    // a damaged level must not grant it.
    const qint16 repairedLevel = h.Password(2).isEmpty() ? 3 : 1;
    // A damaged level of 9 becomes 1 when password 2 is set and 3 when it is empty.
    keepWithin<qint16>(h.LastUserLevel, 1, 3, repairedLevel);
    keepWithin<qint16>(h.StartupAcq, 0, 1, 0);
    keepWithin<qint16>(h.SpareFlag, 0, 1, 0);
    keepWithin<qint16>(h.StartupDio, 0, 1, 0);
    // A damaged length field can make a text swallow the rest of the header; shortened
    // here, the header can be stored again. The manager password goes last.
    if (encodedSize(h) > ProjectHeaderRegion) {
        fitTextsToRegion(h, ProjectHeaderRegion, {&h.Password(2)});
        fitTextsToRegion(h, ProjectHeaderRegion);
    }
}

// Afterwards channels 1 to 4 hold T, R or U and channels 5 to 8 hold U. Several channels may still
// be T; FindTriggerChannel settles that.
void CheckChannelTypes(AppState &s)
{
    TChannelSetup &ch = s.Project.Channels;
    for (int c = 1; c <= 8; ++c) {
        QString &type = ch.ChanType(c);
        if (type == QLatin1String("F"))
            type = QStringLiteral("T");
        if (c >= 5)
            type = QStringLiteral("U");
        // A window number outside 0 to 4 is replaced to suit the type: the force window (4) for a
        // trigger, the exponential one (3) for the others.
        if (type == QLatin1String("T"))
            keepWithin<qint16>(ch.FftWindow(c), 0, 4, 4);
        else if (type == QLatin1String("R") || type == QLatin1String("U"))
            keepWithin<qint16>(ch.FftWindow(c), 0, 4, 3);
        else
            type = QStringLiteral("U");
    }
}

void CheckAutomationSettings(AppState &s)
{
    TAutomation &a = s.Project.Automation;
    keepWithin<qint16>(a.ComPort, 1, 9, 1);
    a.SpareText.clear();
    for (int o = 1; o <= 4; ++o) {
        // Flags may hold any nonzero value for yes; -1, for example, is stored as 1 from here on.
        if (a.DoActive(o) != 0)
            a.DoActive(o) = 1;
        // The two sides are repaired differently: -1 becomes 1, while 5 becomes 0.
        if (a.DoType(o) < 0)
            a.DoType(o) = 1;
        else if (a.DoType(o) > 2)
            a.DoType(o) = 0;
        if (a.DoNormal(o) != 0)
            a.DoNormal(o) = 1;
        for (int c = 1; c <= 4; ++c)
            if (a.DoMatrix(o, c) != 0)
                a.DoMatrix(o, c) = 1;
    }
}

void CheckGeneralSettings(AppState &s)
{
    TPreferences &p = s.Project.Prefs;
    keepWithin<qint16>(p.Calculation, 0, 1, 0);
    keepWithin<qint16>(p.HardwareKind, 0, 4, 2);
    keepWithin<qint32>(p.Samples, 1, 5, 5);
    keepWithin<float>(p.HpfFreq, 0.0f, 1000.0f, 20.0f);
    // Not done with keepWithin because the lower bound itself is excluded. Zero, negative values
    // and NaN all fail the test and are replaced.
    if (!(p.DbReference > 1e-7f && p.DbReference <= 1e6f))
        p.DbReference = 2e-5f;
    keepWithin<qint32>(p.SpareMode, 1, 3, 1);
    for (int c = 1; c <= 8; ++c) {
        keepWithin<qint16>(p.Coupling(c), 1, 2, 1);
        keepWithin<qint16>(p.IepeOn(c), 0, 1, 1);
        for (int w = 1; w <= 10; ++w)
            keepWithin<qint16>(p.LimitType(c, w), 0, 1, 0);
    }
    keepWithin<qint32>(p.DioMode, 0, 2, 0);
    keepWithin<qint32>(p.OverloadDetect, 0, 1, 0);
    keepWithin<float>(p.OverloadLevel, 50.0f, 100.0f, 90.0f);
    keepWithin<qint32>(p.StoreSpectra, 0, 1, 0);
    keepWithin<qint32>(p.StoreTimeData, 0, 1, 0);
}

void CheckAcquisitionRanges(AppState &s)
{
    TAcqSetup &acq = s.Project.Acq;
    const int kind = s.Project.Prefs.HardwareKind;
    // Asking for the largest possible integer yields the largest block this hardware kind allows.
    const qint32 largestBlock = fitBlockSizeToLines(kind, std::numeric_limits<qint32>::max());
    // A size between 512 and that maximum is kept as stored; only sizes outside are fitted, which
    // also deals with 0 and negative values.
    if (acq.BlockSize < 512 || acq.BlockSize > largestBlock)
        acq.BlockSize = fitBlockSizeToLines(kind, acq.BlockSize);
    if (!std::isfinite(acq.AnalysisFreq) || acq.AnalysisFreq <= 0)
        acq.AnalysisFreq = analysisFreqList(kind).front();
    keepWithin<qint16>(acq.Averages, 1, 50, 1);
    // Too small a count gets the default, while one that is too large is cut to the maximum, the
    // nearest permitted value.
    if (acq.FifoRecords < 1)
        acq.FifoRecords = RecordDefaults::FifoRecords;
    else if (acq.FifoRecords > MaxFifoRecords)
        acq.FifoRecords = MaxFifoRecords;

    TChannelSetup &ch = s.Project.Channels;
    for (int c = 1; c <= 8; ++c) {
        double &sens = ch.Sensitivity(c);
        if (!std::isfinite(sens) || sens <= 0)
            sens = isTrigger(ch.ChanType(c)) ? RecordDefaults::TriggerChannel.Sensitivity
                                             : RecordDefaults::OrdinaryChannel.Sensitivity;
        // Cut to the nearest bound and not reset to a default: -150 becomes -100. Negative delays
        // are what makes the force window active in forceWindowBounds.
        ch.TriggerDelay(c) = std::clamp<qint16>(ch.TriggerDelay(c), -100, 200);
    }
    if (s.ProjectHeader.HistoryIndex < 0)
        s.ProjectHeader.HistoryIndex = 0;
}

// Replaces each float or double in the setup that is NaN or infinite by the default of the same
// field; finite values are kept even if they are odd.
void CheckFiniteValues(AppState &s, const MainWindowIface &window)
{
    // The defaults of every group, made in place and put back: no second state is needed.
    const TProject stored = s.Project;
    // Starts from a fresh TProject, so fields that SetDefaults does not fill do not carry the
    // damaged values over into the defaults.
    s.Project = TProject{};
    // The counters flag is off because that group writes to ProjectHeader, which is not put back
    // afterwards; turning it on would wipe the real counts at every load.
    SetDefaults(s, window, BoolYes, BoolYes, BoolYes, BoolYes, BoolNo, BoolYes, BoolYes, BoolYes);
    TProject defaults = s.Project;
    s.Project = stored;
    auto repair = [&](auto sample) {
        using T = decltype(sample);
        // Both lists come from the same type, so entry i is the same field in each and can be
        // replaced by position. The sample argument only selects float or double.
        const std::vector<T *> values = fieldsOfType<T>(s.Project);
        const std::vector<T *> fallback = fieldsOfType<T>(defaults);
        for (std::size_t i = 0; i < values.size() && i < fallback.size(); ++i)
            if (!std::isfinite(*values[i]))
                *values[i] = *fallback[i];
    };
    repair(float{});
    repair(double{});
}

void CheckSetupTexts(AppState &s)
{
    if (encodedSize(s.Project) > ProjectSetupRegion)
        fitTextsToRegion(s.Project, ProjectSetupRegion);
}

void CheckColours(AppState &s)
{
    namespace D = RecordDefaults;
    TColors &c = s.Project.Colors;
    // Zero is also a valid colour, so only all nine values being 0 together counts as never
    // stored. A single 0 among other colours is kept.
    const bool neverStored = c.PanelColor == 0 && c.PassColor == 0 && c.FailColor == 0 &&
                             c.GraphColor(1) == 0 && c.GraphColor(2) == 0 && c.GraphColor(3) == 0 &&
                             c.RangeColor(1) == 0 && c.RangeColor(2) == 0 && c.TraceColor == 0;
    if (neverStored) {
        c.PanelColor = D::PanelColor;
        c.PassColor = D::PassColor;
        c.FailColor = D::FailColor;
        for (int i = 1; i <= 3; ++i)
            c.GraphColor(i) = D::GraphColor[i];
        for (int i = 1; i <= 2; ++i)
            c.RangeColor(i) = D::RangeColor[i];
        c.TraceColor = D::TraceColor;
        return;
    }
    if (c.PanelColor < 0)
        c.PanelColor = D::PanelColor;
    if (c.PassColor < 0)
        c.PassColor = D::PassColor;
    if (c.FailColor < 0)
        c.FailColor = D::FailColor;
    for (int i = 1; i <= 3; ++i)
        if (c.GraphColor(i) < 0)
            c.GraphColor(i) = D::GraphColor[i];
    for (int i = 1; i <= 2; ++i)
        if (c.RangeColor(i) < 0)
            c.RangeColor(i) = D::RangeColor[i];
    // Unlike the other colours, a negative trace colour becomes 0 and not its default.
    if (c.TraceColor < 0)
        c.TraceColor = 0;
}

void CheckWindowPositions(AppState &s, const MainWindowIface &window)
{
    namespace D = RecordDefaults;
    const TwipsRect outer = window.geometryTwips(MainArea::Window);
    const TwipsRect mode = window.geometryTwips(MainArea::ModeFrame);
    const TwipsRect graph = window.geometryTwips(MainArea::SpectrumGraph);
    // Accepts 1 up to and including the limit, so a position of 0 is replaced too. Sizes and
    // positions are each held against the main window's own size.
    auto fit = [](qint32 &v, qint32 limit, qint32 replacement) {
        if (v < 1 || v > limit)
            v = replacement;
    };
    TWindowPos &cur = s.Project.Prefs.CursorWindow;
    fit(cur.Height, outer.height, D::CursorWindowHeight);
    fit(cur.Width, outer.width, D::CursorWindowWidth);
    fit(cur.Top, outer.height, graph.top + D::CursorWindowTopOffset);
    fit(cur.Left, outer.width, graph.left + D::CursorWindowLeftOffset);
    // The repair sizes of the picture window are those of the classic program:
    // height 1750 and width 2000, the other way round from its defaults.
    TWindowPos &pic = s.Project.Prefs.PictureWindow;
    fit(pic.Height, outer.height, 1750);
    fit(pic.Width, outer.width, 2000);
    // The same corner of the mode frame that SetDefaults uses.
    fit(pic.Top, outer.height, mode.top + mode.height);
    fit(pic.Left, outer.width, mode.left + mode.width);
}

void CheckLimitEnables(AppState &s)
{
    const TLimitSet &l = s.Project.Limits;
    for (int c = 1; c <= 8; ++c) {
        for (int w = 1; w <= 10; ++w) {
            qint16 &enabled = s.Project.Prefs.LimitEnabled(c, w);
            if (enabled == 0 || enabled == 1)
                continue;
            // A flag that is neither 0 nor 1 is worked out from the limits: X values of 100 and
            // 200 with an upper Y limit of 5 give 1, while an X value of 0 or NaN gives 0.
            enabled = (l.XRange(c, w, 1) > 0 && l.XRange(c, w, 2) > 0 && l.YLimit(c, w, 2) > 0) ? 1 : 0;
        }
    }
}

// ---- derived values ------------------------------------------------------------------

void FindTriggerChannel(AppState &s)
{
    // Channels count from 1, so 0 means no trigger. The lowest trigger channel wins and further
    // ones are changed to U in the setup itself: with T on channels 1 and 3, the result is 1 and
    // channel 3 becomes U.
    s.TriggerChannel = 0;
    for (int c = 1; c <= 8; ++c) {
        QString &type = s.Project.Channels.ChanType(c);
        if (!isTrigger(type))
            continue;
        if (s.TriggerChannel == 0)
            s.TriggerChannel = c;
        else
            type = QStringLiteral("U");
    }
}

void FindResponseChannel(AppState &s)
{
    // Stays 0 if no channel is a response; otherwise the lowest one is taken.
    s.DisplayChannel = 0;
    for (int c = 1; c <= 8; ++c) {
        if (s.Project.Channels.ChanType(c) == QLatin1String("R")) {
            s.DisplayChannel = c;
            return;
        }
    }
}

// The factors repeat those of windowFactor in sigproc.h and must be changed together with them.
// Four channels are enough here because CheckChannelTypes makes channels 5 to 8 unused.
void CalcChannelFactors(AppState &s)
{
    for (int c = 1; c <= 4; ++c) {
        switch (s.Project.Channels.FftWindow(c)) {
        case 1:
            s.WindowFactor(c) = 2.0f;
            break;
        case 2:
            s.WindowFactor(c) = 3.55f;
            break;
        case 3:
            s.WindowFactor(c) = 3.15f;
            break;
        default:
            s.WindowFactor(c) = 1.0f;
            break;
        }
    }
    // An AnalysisFreq of 1000 with a BlockSize of 2048 gives 1000 * 2.56 / 2048 = 1.25 between
    // lines.
    const TAcqSetup &acq = s.Project.Acq;
    // A block size of 0 would give an infinite resolution; the load checks never leave one.
    s.FreqResolution = acq.BlockSize > 0 ? float(acq.AnalysisFreq * 2.56 / acq.BlockSize) : 0.0f;
}

// Password 1 does not stand without password 2: if the second is empty, the first is cleared as
// well and the window's password change is shown. With password 2 set, nothing happens.
void CheckPasswordSet(AppState &s, MainWindowIface &window)
{
    if (!s.ProjectHeader.Password(2).isEmpty())
        return;
    s.ProjectHeader.Password(1).clear();
    s.ProjectHeader.Password(2).clear();
    s.PasswordEntryMode = BoolNo;
    window.showPasswordChange();
}
