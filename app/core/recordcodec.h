#pragma once
// The one codec of the record files: every record is written field by field in
// declaration order, numbers little-endian in their own width, texts as a 16-bit
// length plus Windows-1252 bytes, fixed texts and reserved bytes as they are,
// arrays first index fastest, nothing in between.
//
// Reading never goes past the bytes given: what is missing reads as zero
// numbers and empty texts.
#include "records.h"

#include <QByteArray>
#include <bit>
#include <concepts>
#include <cstring>
#include <type_traits>
#include <vector>
#include <algorithm>

namespace recordcodec_detail
{

template <class S, class T>
concept Rec = std::is_same_v<std::remove_const_t<S>, T>;

template <class T> struct IsBounded : std::false_type {
};
template <class T, int... B> struct IsBounded<Bounded<T, B...>> : std::true_type {
};

template <class T> struct IsFixedText : std::false_type {
};
template <int N> struct IsFixedText<FixedText<N>> : std::true_type {
};

template <class T> struct IsStdArray : std::false_type {
};
template <class T, std::size_t N> struct IsStdArray<std::array<T, N>> : std::true_type {
};

// Arrays of numbers: their storage is already the file order.
template <class T> struct IsNumberArray : std::false_type {
};
template <class T, int... B> struct IsNumberArray<Bounded<T, B...>> : std::is_arithmetic<T> {
};
template <class T, std::size_t N> struct IsNumberArray<std::array<T, N>> : std::is_arithmetic<T> {
};

} // namespace recordcodec_detail

// ---- field lists, in file order ----------------------------------------------------------

template <class S, class V>
requires recordcodec_detail::Rec<S, TAcqSetup>
void recordFields(S &r, V &v)
{
    v(r.Averages), v(r.BlockSize), v(r.AnalysisFreq), v(r.FifoRecords), v(r.CompanyName), v(r.PartNumber),
        v(r.YScale), v(r.Flashes);
}

template <class S, class V>
requires recordcodec_detail::Rec<S, TChannelSetup>
void recordFields(S &r, V &v)
{
    v(r.ChanType), v(r.ChanName), v(r.Sensitivity), v(r.MinY), v(r.MaxY), v(r.Units), v(r.FullScale),
        v(r.TriggerDelay), v(r.TriggerLevel), v(r.FftWindow);
}

template <class S, class V>
requires recordcodec_detail::Rec<S, TAutomation>
void recordFields(S &r, V &v)
{
    v(r.RelayModel), v(r.ComPort), v(r.Reserved), v(r.DoNormal), v(r.DoMatrix), v(r.DoActive), v(r.SpareText),
        v(r.DoPulse), v(r.DoType), v(r.DoCount);
}

template <class S, class V>
requires recordcodec_detail::Rec<S, TLimitSet>
void recordFields(S &r, V &v)
{
    v(r.PeakType), v(r.XAxis), v(r.XRange), v(r.YLimit), v(r.XLimit);
}

template <class S, class V>
requires recordcodec_detail::Rec<S, TWindowPos>
void recordFields(S &r, V &v)
{
    v(r.Top), v(r.Left), v(r.Width), v(r.Height), v(r.Shown);
}

template <class S, class V>
requires recordcodec_detail::Rec<S, TPreferences>
void recordFields(S &r, V &v)
{
    v(r.Calculation), v(r.LimitType), v(r.LimitEnabled), v(r.IepeOn), v(r.Coupling), v(r.PictureWindow),
        v(r.CursorWindow), v(r.Samples), v(r.HardwareKind), v(r.HpfFreq), v(r.DbReference), v(r.DioMode),
        v(r.OverloadDetect), v(r.OverloadLevel), v(r.StoreTimeData), v(r.StoreSpectra), v(r.SpareMode),
        v(r.Spare);
}

template <class S, class V>
requires recordcodec_detail::Rec<S, TColors>
void recordFields(S &r, V &v)
{
    v(r.PanelColor), v(r.PassColor), v(r.FailColor), v(r.GraphColor), v(r.RangeColor), v(r.TraceColor),
        v(r.Spare);
}

template <class S, class V>
requires recordcodec_detail::Rec<S, TProject>
void recordFields(S &r, V &v)
{
    v(r.Acq), v(r.Channels), v(r.Automation), v(r.Limits), v(r.Prefs), v(r.Colors);
}

template <class S, class V>
requires recordcodec_detail::Rec<S, TProjectHeader>
void recordFields(S &r, V &v)
{
    v(r.Initialized), v(r.HistoryIndex), v(r.Password), v(r.PassCount), v(r.FailCount), v(r.CountsSince),
        v(r.CurrentRun), v(r.PicturePath), v(r.LastUserLevel), v(r.Version), v(r.StartupLevel),
        v(r.StartupAcq), v(r.StartupDio), v(r.SpareFlag);
}

template <class S, class V>
requires recordcodec_detail::Rec<S, TLimitResults>
void recordFields(S &r, V &v)
{
    v(r.Amplitude), v(r.Position), v(r.LimitPass);
}

template <class S, class V>
requires recordcodec_detail::Rec<S, TTestInfo>
void recordFields(S &r, V &v)
{
    v(r.TestTime), v(r.Reserved1), v(r.SerialNumber), v(r.Inspector), v(r.Passed), v(r.Reserved2);
}

template <class S, class V>
requires recordcodec_detail::Rec<S, TTestResult>
void recordFields(S &r, V &v)
{
    v(r.Limits), v(r.Info);
}

template <class S, class V>
requires recordcodec_detail::Rec<S, TTemplateInfo>
void recordFields(S &r, V &v)
{
    v(r.SavedAt), v(r.SerialNo), v(r.BlockSize), v(r.AnalysisFreq), v(r.ChannelStored), v(r.TraceColor),
        v(r.Visible);
}

template <class S, class V>
requires recordcodec_detail::Rec<S, TDioSettings>
void recordFields(S &r, V &v)
{
    v(r.PatternActive), v(r.PatternProject), v(r.LinkOwnTitle), v(r.LinkPartnerTitle);
}

template <class S, class V>
requires recordcodec_detail::Rec<S, TIniSettings>
void recordFields(S &r, V &v)
{
    v(r.BootProject), v(r.AcquisitionOn), v(r.Spare), v(r.RecentProjects);
}

template <class S, class V>
requires recordcodec_detail::Rec<S, TLegacyLimitSet>
void recordFields(S &r, V &v)
{
    v(r.WindowText), v(r.LowRange), v(r.HighRange), v(r.PeakType), v(r.XAxis), v(r.YLimit), v(r.XLimit);
}

// ---- the walkers ------------------------------------------------------------------------

// Longest text a 16-bit length can carry; longer texts are cut when written.
inline constexpr qsizetype MaxTextBytes = 65535;

// Counts the bytes a value takes on disk.
struct RecordSizer {
    qint64 size = 0;

    template <class T> void operator()(const T &x)
    {
        using namespace recordcodec_detail;
        if constexpr (std::is_arithmetic_v<T>) {
            size += qint64(sizeof(T));
        } else if constexpr (std::is_same_v<T, QString>) {
            size += 2 + qMin<qint64>(cp1252Length(x), MaxTextBytes);
        } else if constexpr (IsFixedText<T>::value) {
            size += T::Width;
        } else if constexpr (IsBounded<T>::value || IsStdArray<T>::value) {
            for (const auto &e : x)
                (*this)(e);
        } else {
            recordFields(x, *this);
        }
    }
};

// Writes into a buffer of exactly the size RecordSizer gave.
struct RecordWriter {
    char *out;

    template <class T> void operator()(const T &x)
    {
        using namespace recordcodec_detail;
        if constexpr (std::is_arithmetic_v<T>) {
            static_assert(std::endian::native == std::endian::little, "records are little-endian");
            std::memcpy(out, &x, sizeof(T));
            out += sizeof(T);
        } else if constexpr (std::is_same_v<T, QString>) {
            QByteArray b = toCp1252(x);
            quint16 n = quint16(qMin<qsizetype>(b.size(), MaxTextBytes));
            (*this)(n);
            std::memcpy(out, b.constData(), n);
            out += n;
        } else if constexpr (IsFixedText<T>::value) {
            std::memcpy(out, x.bytes.data(), std::size_t(T::Width));
            out += T::Width;
        } else if constexpr (IsNumberArray<T>::value) {
            std::memcpy(out, x.data(), sizeof(typename T::value_type) * x.size());
            out += sizeof(typename T::value_type) * x.size();
        } else if constexpr (IsBounded<T>::value || IsStdArray<T>::value) {
            for (const auto &e : x)
                (*this)(e);
        } else {
            recordFields(x, *this);
        }
    }
};

// Reads from a byte range; past its end numbers are 0 and texts empty.
struct RecordReader {
    const char *data;
    qint64 size;
    qint64 pos = 0;

    qint64 remaining() const { return size - pos; }

    template <class T> void operator()(T &x)
    {
        using namespace recordcodec_detail;
        if constexpr (std::is_arithmetic_v<T>) {
            if (remaining() >= qint64(sizeof(T))) {
                std::memcpy(&x, data + pos, sizeof(T));
                pos += qint64(sizeof(T));
            } else {
                x = T(0);
                pos = size;
            }
        } else if constexpr (std::is_same_v<T, QString>) {
            quint16 n = 0;
            (*this)(n);
            qint64 take = qMin<qint64>(n, remaining());
            x = fromCp1252(data + pos, take);
            pos += take;
        } else if constexpr (IsFixedText<T>::value) {
            x.bytes.fill('\0');
            qint64 take = qMin<qint64>(T::Width, remaining());
            if (take > 0)
                std::memcpy(x.bytes.data(), data + pos, std::size_t(take));
            pos += take;
        } else if constexpr (IsNumberArray<T>::value) {
            const qint64 bytes = qint64(sizeof(typename T::value_type) * x.size());
            if (remaining() >= bytes) {
                std::memcpy(x.data(), data + pos, std::size_t(bytes));
                pos += bytes;
            } else {
                for (auto &e : x)
                    (*this)(e);
            }
        } else if constexpr (IsBounded<T>::value || IsStdArray<T>::value) {
            for (auto &e : x)
                (*this)(e);
        } else {
            recordFields(x, *this);
        }
    }
};

// ---- the interface the rest of the program uses --------------------------------------------

template <class R> qint64 encodedSize(const R &r)
{
    RecordSizer s;
    s(r);
    return s.size;
}

template <class R> QByteArray encodeRecord(const R &r)
{
    QByteArray out(encodedSize(r), Qt::Uninitialized);
    RecordWriter w{out.data()};
    w(r);
    return out;
}

// Fills every field of r from bytes (zero or empty where they run out); returns the bytes consumed.
template <class R> qint64 decodeRecord(R &r, const char *bytes, qint64 n)
{
    RecordReader rd{bytes, n < 0 ? 0 : n};
    rd(r);
    return rd.pos;
}

template <class R> qint64 decodeRecord(R &r, const QByteArray &bytes)
{
    return decodeRecord(r, bytes.constData(), bytes.size());
}

// Every field of type Leaf in a record, in file order (the load checks walk the texts and
// the floating-point fields of a whole record this way).
template <class Leaf> struct FieldCollector {
    std::vector<Leaf *> fields;

    template <class T> void operator()(T &x)
    {
        using namespace recordcodec_detail;
        if constexpr (std::is_same_v<T, Leaf>) {
            fields.push_back(&x);
        } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, QString> || IsFixedText<T>::value) {
        } else if constexpr (IsBounded<T>::value || IsStdArray<T>::value) {
            for (auto &e : x)
                (*this)(e);
        } else {
            recordFields(x, *this);
        }
    }
};

template <class Leaf, class R> std::vector<Leaf *> fieldsOfType(R &r)
{
    FieldCollector<Leaf> c;
    c(r);
    return std::move(c.fields);
}

// Shortens the texts of r, the longest first, until r encodes into region bytes; texts
// listed in keep are never shortened. Returns the texts that were shortened, in the
// order they were cut (r may still be too large when keep holds the rest).
template <class R> std::vector<QString *> fitTextsToRegion(R &r, qint64 region, const std::vector<const QString *> &keep = {})
{
    std::vector<QString *> cut;
    std::vector<QString *> texts;
    for (QString *t : fieldsOfType<QString>(r))
        if (std::find(keep.begin(), keep.end(), t) == keep.end())
            texts.push_back(t);
    qint64 excess = encodedSize(r) - region;
    while (excess > 0) {
        QString *longest = nullptr;
        qint64 longestBytes = 0;
        for (QString *t : texts) {
            const qint64 n = qMin<qint64>(cp1252Length(*t), MaxTextBytes);
            if (n > longestBytes) {
                longest = t;
                longestBytes = n;
            }
        }
        if (!longest)
            break;
        const qint64 keepBytes = qMax<qint64>(0, longestBytes - excess);
        const QByteArray b = toCp1252(*longest);
        *longest = fromCp1252(b.constData(), keepBytes);
        if (std::find(cut.begin(), cut.end(), longest) == cut.end())
            cut.push_back(longest);
        excess = encodedSize(r) - region;
    }
    return cut;
}

// Fixed sizes on disk of the records without texts (their texts add their characters).
inline constexpr qint64 TProjectFixedSize = 5648;
inline constexpr qint64 TProjectHeaderFixedSize = 52;
inline constexpr qint64 TTestResultFixedSize = 830;
inline constexpr qint64 TTemplateInfoSize = 64;
inline constexpr qint64 TDioSettingsSize = 4192;
inline constexpr qint64 TIniSettingsFixedSize = 18;
inline constexpr qint64 TLegacyLimitSetFixedSize = 3762;
