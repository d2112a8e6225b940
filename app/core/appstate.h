#pragma once
// The program-wide state: the current project's records, switches and modes,
// the test in progress, the template selection, the relay module's send state,
// the fixed text tables and the measurement arrays. One object, passed by
// reference; window references stay in the window layers.
#include "filelayer.h"
#include "records.h"

#include <QString>
#include <vector>

class AppState
{
  public:
    AppState(); // zero everywhere, then the start values the program runs with before any window exists
    AppState(const AppState &) = delete;
    AppState &operator=(const AppState &) = delete;

    // Sets the start values again (the main window's InitGlobals does the same at start-up).
    void setStartValues();

    // ---- current project and its records
    QString ProjectPath; // full path of the current project without extension
    qint16 ProjectReadOnly = BoolNo;
    // Counts project loads; windows that copied the project compare it to see that it changed.
    quint64 projectGeneration = 0;
    // The load (projectGeneration) for which a missing template file was last reported.
    quint64 templateMissingToldAt = ~quint64(0);
    // The load for which a header stored with shortened texts was last reported.
    quint64 headerCutToldAt = ~quint64(0);
    TProject Project;
    TProjectHeader ProjectHeader;
    TProjectHeader PrevProjectHeader;
    TTestResult TestResult;
    TTestResult LastResult;
    TTemplateSet TemplateInfo;
    TDioSettings DioSettings;
    TIniSettings IniSettings;
    TLegacyLimitSet LegacyLimits;

    // ---- channels and analysis
    qint32 TriggerChannel = 0;
    qint32 DisplayChannel = 0;
    qint32 SelectedLimit = 0;
    float FreqResolution = 0;
    Bounded<float, 1, 8> WindowFactor;
    Bounded<float, 0, 2> FlatTopCoeffs;

    // ---- switches and modes
    qint16 Acquiring = BoolNo;
    qint16 DioOn = BoolNo;
    qint16 RelayPortOk = BoolNo;
    qint16 TestMode = 0; // 0 inspection, 1 investigation
    qint16 UserLevel = 0;
    qint16 PasswordEntryMode = BoolNo;
    qint16 SpecGraphShown = BoolNo;
    qint16 TimeGraphShown = BoolNo;
    qint16 CursorsOn = BoolNo;
    qint16 NeedDspInit = BoolNo;
    qint16 IcpChargePending = BoolNo;
    qint16 InstrConnectPending = BoolNo; // never cleared: every start connects the portable instrument
    qint16 MasterToolOpen = BoolNo;
    qint16 WindowLoading = BoolNo;
    qint16 ConfigApplied = BoolNo;
    // The configuration dialog's tab shown last; kept for the program's lifetime, never stored.
    qint16 LastConfigTab = 0;
    qint32 FormBorderOffset = 0;
    // The production report window's choices: summary (BoolYes) or detailed, text (0) or workbook (1).
    qint16 ReportSummaryOnly = BoolNo;
    qint16 ReportAsXls = 0;

    // ---- the test in progress
    qint16 StopRequested = BoolNo;
    qint16 DataReady = BoolNo;
    qint16 HitCount = 0;
    qint16 TestPassed = BoolNo;
    qint16 Overload = BoolNo;
    Bounded<qint16, 1, 8> ChannelOverload;
    qint16 IepeFault = BoolNo;
    Bounded<qint16, 1, 8> ChannelIepeFault;
    Bounded<qint16, 1, 8> ChannelPass;
    Bounded<qint16, 1, 8> PrevChannelPass;

    // ---- templates
    qint16 TemplateSet = 0;  // 0 pass (.n01), 1 fail (.n02)
    qint16 TemplateSlot = 0; // 1..5
    qint16 CaptureTemplate = BoolNo;
    std::vector<float> TemplateSpectrum; // element i (from 1) at [i - 1]
    std::vector<float> TemplateTime;     // element i (from 1) at [i - 1]

    // ---- serial relay module
    QString RelayCommand;
    qint16 SerialBusy = BoolNo;
    qint16 SerialReplyPending = BoolNo;
    // One warning about a missing link partner is allowed; set to DioOn at every switch.
    qint16 LinkWarnings = BoolNo;
    // The input query as last sent, and the input value of the last accepted reply.
    QString DiQuery;
    qint32 LastSerialDi = 0;
    // The last input text of the file or link transport.
    QString DiText;

    // ---- fixed text tables
    Bounded<QString, 0, 1> RelayStateText;
    Bounded<QString, 0, 1> EnabledText;
    Bounded<QString, 0, 2> DoTypeText;
    Bounded<QString, 0, 1> PassFailText;
    Bounded<FixedText<4>, 0, 15> BitPatternText;

    // ---- measurement arrays: allocated once, never resized; column = channel
    BoundedHeap<float, 1, 65536, 1, 8> RawData;
    BoundedHeap<float, 1, 65536, 1, 8> TimeData;
    BoundedHeap<float, 1, 32768, 1, 8> Spectrum;
    BoundedHeap<float, 1, 32768, 1, 8> SpectrumIm;
    BoundedHeap<float, 1, 32768, 1, 8> PowerAvg;
    BoundedHeap<float, 1, 32768, 1, 8> PowerSum;
    BoundedHeap<float, 1, 32768, 1, 8> CrossSumRe;
    BoundedHeap<float, 1, 32768, 1, 8> CrossSumIm;
    // Where TimeData, Spectrum, SpectrumIm, PowerAvg, PowerSum and the cross sums may hold
    // anything but zeros: channels as bits 1..8, rows 1..timeRows and lines 1..lineRows.
    // EraseAcqArrays clears only that much; a writer widens it (noteAcqArraysInUse) first.
    struct AcqArraysInUse {
        quint16 channels = 0x1FE; // nothing known yet: everything
        qint32 timeRows = 65536;
        qint32 lineRows = 32768;
    } AcqInUse;
    BoundedHeap<float, 1, 32768, 1, 8> DspAutoSpectra;
    BoundedHeap<float, 1, 65536, 1, 8> DspCrossSpectrum;

    // ---- plot buffers shared by the graphs and the text reports (element i at [i - 1])
    std::vector<float> TimeAxis;
    std::vector<float> TimeTrace;
    std::vector<float> FreqAxis;
    std::vector<float> SpecTrace;

    // ---- objects
    // The portable instrument's device-configuration file: program folder (ORVO_HOME, else the
    // executable's folder) + "/orvondt.xml". Held as a plain full path until the file-path
    // object takes this slot.
    QString InstrConfigPath;

    // The one project-file handle (open only inside a project-file operation, or
    // between OpenProjectFile and CloseProjectFile while reading many history slots).
    LayerFile ProjectFile;
    // The one template-file handle.
    LayerFile TemplateFile;
    // Holds the exclusive advisory lock on the loaded project's file for as long as it is
    // loaded, so that no second program (or station on a shared folder) loads it too.
    LayerFile ProjectLock;
};

// The flat-top window's coefficients, bit-exact.
inline constexpr quint32 FlatTopCoeffBits[3] = {0x3E8FE79Cu, 0x3F055985u, 0x3E4ACAF9u};
