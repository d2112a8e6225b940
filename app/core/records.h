#pragma once
// The records of a project and of the settings files: plain structs with value
// semantics, zero-initialised, every field in file order. Their byte encoding
// lives in recordcodec.h; the values SetDefaults assigns are in RecordDefaults.
#include "bounded.h"
#include "cp1252.h"

#include <QString>
#include <QtGlobal>
#include <array>

// Yes/no values are 16-bit integers: yes -1, no 0.
inline constexpr qint16 BoolYes = -1;
inline constexpr qint16 BoolNo = 0;
inline constexpr qint16 yesNo(bool b)
{
    return b ? BoolYes : BoolNo;
}

// A fixed text of N characters: N raw bytes, zero until assigned; assigning
// pads with blanks or cuts to N.
template <int N> struct FixedText {
    std::array<char, N> bytes{};

    static constexpr int Width = N;

    FixedText &operator=(const QString &text)
    {
        assign(text);
        return *this;
    }
    void assign(const QString &text)
    {
        QByteArray b = toCp1252(text);
        for (int i = 0; i < N; ++i)
            bytes[std::size_t(i)] = i < b.size() ? b[i] : ' ';
    }
    // All N characters, padding included (a never-assigned text gives N U+0000).
    QString text() const { return fromCp1252(bytes.data(), N); }
    // Without the trailing blanks and zero characters.
    QString trimmed() const
    {
        int n = N;
        while (n > 0 && (bytes[std::size_t(n - 1)] == ' ' || bytes[std::size_t(n - 1)] == '\0'))
            --n;
        return fromCp1252(bytes.data(), n);
    }
    bool isZero() const
    {
        for (char c : bytes)
            if (c != '\0')
                return false;
        return true;
    }
    bool operator==(const FixedText &) const = default;
};

// Bytes kept only to be carried unchanged.
template <int N> using ReservedBytes = std::array<quint8, N>;

using Colour = qint32; // 0x00BBGGRR, or 0x800000nn for a system colour

// ---- TProject and its sub-records ----------------------------------------------------

struct TAcqSetup {
    qint16 Averages = 0;
    qint32 BlockSize = 0;
    double AnalysisFreq = 0;
    qint32 FifoRecords = 0;
    QString CompanyName;
    QString PartNumber;
    qint16 YScale = 0;
    qint16 Flashes = 0;
    bool operator==(const TAcqSetup &) const = default;
};

struct TChannelSetup {
    Bounded<QString, 0, 8> ChanType;
    Bounded<QString, 0, 8> ChanName;
    Bounded<double, 0, 8> Sensitivity;
    Bounded<double, 0, 8> MinY;
    Bounded<double, 0, 8> MaxY;
    Bounded<QString, 0, 8> Units;
    Bounded<double, 0, 8> FullScale;
    Bounded<qint16, 0, 8> TriggerDelay;
    Bounded<double, 0, 8> TriggerLevel;
    Bounded<qint16, 0, 8> FftWindow;
    bool operator==(const TChannelSetup &) const = default;
};

struct TAutomation {
    qint16 RelayModel = 0;
    qint16 ComPort = 0;
    ReservedBytes<6> Reserved{};
    Bounded<qint16, 1, 4> DoNormal;
    Bounded<qint16, 1, 4, 1, 8> DoMatrix;
    Bounded<qint16, 1, 4> DoActive;
    QString SpareText;
    Bounded<float, 1, 4> DoPulse;
    Bounded<qint16, 1, 4> DoType;
    Bounded<qint32, 1, 4> DoCount;
    bool operator==(const TAutomation &) const = default;
};

struct TLimitSet {
    Bounded<qint16, 0, 8, 0, 10> PeakType;
    Bounded<qint16, 0, 8, 0, 10> XAxis;
    Bounded<float, 0, 8, 0, 10, 0, 2> XRange;
    Bounded<float, 0, 8, 0, 10, 0, 2> YLimit;
    Bounded<float, 0, 8, 0, 10, 0, 2> XLimit;
    bool operator==(const TLimitSet &) const = default;
};

struct TWindowPos {
    qint32 Top = 0;
    qint32 Left = 0;
    qint32 Width = 0;
    qint32 Height = 0;
    qint16 Shown = 0;
    bool operator==(const TWindowPos &) const = default;
};

struct TPreferences {
    qint16 Calculation = 0;
    Bounded<qint16, 1, 8, 1, 10> LimitType;
    Bounded<qint16, 1, 8, 1, 10> LimitEnabled;
    Bounded<qint16, 1, 8> IepeOn;
    Bounded<qint16, 1, 8> Coupling;
    TWindowPos PictureWindow;
    TWindowPos CursorWindow;
    qint32 Samples = 0;
    qint16 HardwareKind = 0;
    float HpfFreq = 0;
    float DbReference = 0;
    qint32 DioMode = 0;
    qint32 OverloadDetect = 0;
    float OverloadLevel = 0;
    qint32 StoreTimeData = 0;
    qint32 StoreSpectra = 0;
    qint32 SpareMode = 0;
    ReservedBytes<608> Spare{};
    bool operator==(const TPreferences &) const = default;
};

struct TColors {
    Colour PanelColor = 0;
    Colour PassColor = 0;
    Colour FailColor = 0;
    Bounded<Colour, 1, 3> GraphColor;
    Bounded<Colour, 1, 2> RangeColor;
    Colour TraceColor = 0;
    std::array<qint32, 2> Spare{};
    bool operator==(const TColors &) const = default;
};

struct TProject {
    TAcqSetup Acq;
    TChannelSetup Channels;
    TAutomation Automation;
    TLimitSet Limits;
    TPreferences Prefs;
    TColors Colors;
    bool operator==(const TProject &) const = default;
};

// ---- header, results, templates, settings --------------------------------------------

struct TProjectHeader {
    qint32 Initialized = 0;
    qint32 HistoryIndex = 0;
    Bounded<QString, 0, 2> Password;
    qint32 PassCount = 0;
    qint32 FailCount = 0;
    double CountsSince = 0;
    qint32 CurrentRun = 0;
    QString PicturePath;
    qint16 LastUserLevel = 0;
    std::array<qint16, 3> Version{}; // major, minor, revision
    qint16 StartupLevel = 0;
    qint16 StartupAcq = 0;
    qint16 StartupDio = 0;
    qint16 SpareFlag = 0;
    bool operator==(const TProjectHeader &) const = default;
};

struct TLimitResults {
    Bounded<float, 1, 8, 1, 10> Amplitude;
    Bounded<float, 1, 8, 1, 10> Position;
    Bounded<qint16, 1, 8, 1, 10> LimitPass;
    bool operator==(const TLimitResults &) const = default;
};

struct TTestInfo {
    double TestTime = 0; // 0 marks an empty history slot
    ReservedBytes<4> Reserved1{};
    QString SerialNumber;
    QString Inspector;
    qint16 Passed = 0;
    ReservedBytes<12> Reserved2{};
    bool operator==(const TTestInfo &) const = default;
};

struct TTestResult {
    TLimitResults Limits;
    TTestInfo Info;
    bool operator==(const TTestResult &) const = default;
};

struct TTemplateInfo {
    double SavedAt = 0;
    FixedText<32> SerialNo;
    qint32 BlockSize = 0;
    float AnalysisFreq = 0;
    Bounded<qint16, 1, 4> ChannelStored;
    Colour TraceColor = 0;
    qint32 Visible = 0;
    bool operator==(const TTemplateInfo &) const = default;
};

using TTemplateSet = Bounded<TTemplateInfo, 1, 5>;

struct TDioSettings {
    Bounded<qint16, 0, 15> PatternActive;
    Bounded<FixedText<256>, 0, 15> PatternProject;
    FixedText<32> LinkOwnTitle;
    FixedText<32> LinkPartnerTitle;
    bool operator==(const TDioSettings &) const = default;
};

struct TIniSettings {
    QString BootProject;
    qint16 AcquisitionOn = 0;
    qint32 Spare = 0;
    Bounded<QString, 1, 5> RecentProjects;
    bool operator==(const TIniSettings &) const = default;
};

struct TLegacyLimitSet {
    Bounded<QString, 0, 8, 0, 10> WindowText;
    Bounded<float, 0, 8, 0, 10> LowRange;
    Bounded<float, 0, 8, 0, 10> HighRange;
    Bounded<qint16, 0, 8, 0, 10> PeakType;
    Bounded<qint16, 0, 8, 0, 10> XAxis;
    Bounded<float, 0, 8, 0, 10, 0, 2> YLimit;
    Bounded<float, 0, 8, 0, 10, 0, 2> XLimit;
    bool operator==(const TLegacyLimitSet &) const = default;
};

// ---- the defaults column ------------------------------------------------------------------
// What SetDefaults assigns, group by group. Fields without a default are absent:
// SetDefaults leaves them as they are.
namespace RecordDefaults
{

// [acquisition]
inline constexpr qint16 Averages = 1;
inline constexpr qint32 BlockSize = 8192;
inline constexpr double AnalysisFreq = 20000.0;
inline constexpr qint32 FifoRecords = 100;
inline constexpr const char *CompanyName = "Your Co. Name...";
inline constexpr const char *PartNumber = "Your P/N...";
inline constexpr qint16 YScale = 0;
inline constexpr qint16 Calculation = 0;
inline constexpr qint32 Samples = 5;
inline constexpr qint16 HardwareKind = 2;
inline constexpr float HpfFreq = 20.0f;
inline constexpr float DbReference = 2e-5f;
inline constexpr qint32 SpareMode = 1;

// [channels]: types and names first (nullptr: name not assigned), index = channel 0..8 (0 unused).
inline constexpr const char *ChanType[9] = {nullptr, "T", "R", "U", "U", "U", "U", "U", "U"};
inline constexpr const char *ChanName[9] = {nullptr, "Trigger 1", "Response 2", nullptr, nullptr,
                                            nullptr, nullptr,     nullptr,      nullptr};
struct ChannelValues {
    double Sensitivity;
    double MinY;
    double MaxY;
    const char *Units;
    double FullScale;
    qint16 TriggerDelay;
    double TriggerLevel;
    qint16 FftWindow;
};
// Every channel 1..8 gets Ordinary; a channel typed "T" or "F" then gets Trigger.
inline constexpr ChannelValues OrdinaryChannel = {40.0, 0.0, 1.0, "Pa", 0.2, 0, 0.0, 3};
inline constexpr ChannelValues TriggerChannel = {1000.0, 0.0, 1.0, "lbf", 0.2, 10, 10.0, 4};

// [limits], for every "R" channel c: windows k = 1..4 get PeakType 0, XRange low/high below,
// XLimit = low + fraction x (high - low), YLimit = MinY(c) .. MaxY(c), LimitEnabled 1;
// windows 6..10 LimitEnabled 0 (window 5 unchanged); windows 1..10 XAxis 1 and LimitType 0.
inline constexpr int LimitWindows = 4;
inline constexpr float XRangeLow(int k)
{
    return float(1000 + 3000 * (k - 1));
}
inline constexpr float XRangeHigh(int k)
{
    return float(1000 + 3000 * k);
}
inline constexpr double XLimitLowFraction = 0.4;
inline constexpr double XLimitHighFraction = 0.6;
inline constexpr qint16 PeakType = 0;
inline constexpr qint16 XAxis = 1;
inline constexpr qint16 LimitType = 0;

// [automation], outputs 1..4 (DoMatrix for every output and channel).
inline constexpr qint16 RelayModel = 1;
inline constexpr qint16 ComPort = 1;
inline constexpr qint16 DoNormal = 1;
inline constexpr qint16 DoMatrix = 0;
inline constexpr qint16 DoActive = 0;
inline constexpr float DoPulse = 0.5f;
inline constexpr qint16 DoType = 0;
inline constexpr qint32 DoCount = 5;

// [counters]: PassCount, FailCount and CurrentRun 0; CountsSince the current date and time.

// [colours]
inline constexpr Colour PanelColor = qint32(0x80000018u);
inline constexpr Colour PassColor = 0x00FF00;
inline constexpr Colour FailColor = 0x0000FF;
inline constexpr Colour GraphColor[4] = {0, 0xFFFFFF, 0xFFFF00, qint32(0x80000018u)}; // 1..3
inline constexpr Colour RangeColor[3] = {0, 0x80C0FF, 0xFF80FF};                      // 1..2
inline constexpr Colour TraceColor = 0;

// [windows], twips; top and left come from the main window's layout.
inline constexpr qint32 PictureWindowWidth = 1750;
inline constexpr qint32 PictureWindowHeight = 2000;
inline constexpr qint32 CursorWindowTopOffset = 500;  // below the top of the spectrum graph
inline constexpr qint32 CursorWindowLeftOffset = 750; // right of the left of the spectrum graph
inline constexpr qint32 CursorWindowWidth = 1200;
inline constexpr qint32 CursorWindowHeight = 1200;

// Template files, slots 1..5 (index 0 unused).
inline constexpr Colour PassTemplateColor[6] = {0, 0xD50000, 0xFF0000, 0xFF2B2B, 0xFF5555, 0xFF8080};
inline constexpr Colour FailTemplateColor[6] = {0, 0x0000D5, 0x0000FF, 0x2B2BFF, 0x5555FF, 0x8080FF};

// Digital-input pattern file: titles used when the stored one starts below character 33.
inline constexpr const char *LinkOwnTitle = "Invisible Window 2";
inline constexpr const char *LinkPartnerTitle = "Invisible Window 1";

} // namespace RecordDefaults
