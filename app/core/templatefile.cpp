#include "templatefile.h"

#include "convert.h"
#include "messages.h"
#include "projectfile.h"
#include "recordcodec.h"
#include "version.h"

#include <cmath>
#include <vector>

namespace
{

constexpr qint64 kRecordsRegion = 4096;
constexpr qint64 kSpectrumBlock = TemplateSpectrumValues * 4;      // 102,400 bytes
constexpr qint64 kTimeBlock = TemplateTimeValues * 4;              // 262,144 bytes
constexpr qint64 kTimeBase = kRecordsRegion + 20 * kSpectrumBlock; // 2,052,096

// File offset (from 0) of a block; the selection must be valid.
qint64 blockOffset(int slot, bool spectrum, int c)
{
    if (spectrum)
        return kRecordsRegion + kSpectrumBlock * (4 * (slot - 1) + (c - 1));
    return kTimeBase + 4 * kTimeBlock * (slot - 1) + kTimeBlock * (c - 1);
}

OrvoError refuseSelection(const QString &source)
{
    return makeError(ErrNo::SubscriptOutOfRange, source);
}

// Values of a block size that the fixed blocks and measurement arrays can carry.
qint64 timeCount(qint64 blockSize)
{
    return qBound<qint64>(0, blockSize, TemplateTimeValues);
}
qint64 spectrumCount(qint64 blockSize)
{
    return qBound<qint64>(0, spectrumLines(qBound<qint64>(0, blockSize, TemplateTimeValues)),
                          TemplateSpectrumValues);
}

OrvoError openCurrentForWriting(AppState &s, const QString &source)
{
    s.TemplateFile.close();
    return s.TemplateFile.open(templateFileName(s, s.TemplateSet), FileOpen::ReadWrite, source);
}

void resetSlot(TTemplateInfo &t)
{
    t.SavedAt = 0;
    t.BlockSize = 0;
    t.AnalysisFreq = 0;
    t.Visible = 0;
    t.SerialNo = QString();
    t.ChannelStored.fill(0);
}

} // namespace

QString templateFileName(const AppState &s, int set)
{
    return s.ProjectPath + (set == 1 ? QStringLiteral(".n02") : QStringLiteral(".n01"));
}

bool templateSelectionValid(const AppState &s)
{
    return !s.ProjectPath.isEmpty() && s.TemplateSet >= 0 && s.TemplateSet <= 1 && s.TemplateSlot >= 1 &&
           s.TemplateSlot <= 5;
}

qint64 spectrumLines(qint64 blockSize)
{
    return qint64(std::nearbyint(double(blockSize) / 2.56));
}

qint64 TemplateDataOffset(const AppState &s, qint32 kind, qint32 c)
{
    if (!templateSelectionValid(s) || c < 1 || c > 4)
        return -1;
    return blockOffset(s.TemplateSlot, kind == 0, c) + 1;
}

OrvoError WriteTemplateInfo(AppState &s)
{
    const QString src = QStringLiteral("WriteTemplateInfo");
    if (!templateSelectionValid(s))
        return refuseSelection(src);
    if (s.CaptureTemplate) {
        TTemplateInfo &t = s.TemplateInfo(s.TemplateSlot);
        t.BlockSize = s.Project.Acq.BlockSize;
        t.AnalysisFreq = float(s.Project.Acq.AnalysisFreq);
        t.SerialNo = s.TestResult.Info.SerialNumber;
        t.SavedAt = oleNow();
        for (int c = 1; c <= 4; ++c)
            t.ChannelStored(c) = yesNo(s.Project.Channels.ChanType(c) != QLatin1String("U"));
    }
    OrvoError e = openCurrentForWriting(s, src);
    if (!e)
        e = s.TemplateFile.writeAt(0, encodeRecord(s.TemplateInfo), src);
    if (!e)
        e = s.TemplateFile.sync(src);
    s.TemplateFile.close();
    return e;
}

OrvoError WriteTemplateData(AppState &s)
{
    const QString src = QStringLiteral("WriteTemplateData");
    if (!templateSelectionValid(s))
        return refuseSelection(src);
    OrvoError e = openCurrentForWriting(s, src);
    const bool capture = s.CaptureTemplate != 0;
    const qint64 nSpec = spectrumCount(s.Project.Acq.BlockSize);
    const qint64 nTime = timeCount(s.Project.Acq.BlockSize);
    std::vector<float> lines(std::size_t(TemplateSpectrumValues), 0.0f);
    std::vector<float> time(std::size_t(TemplateTimeValues), 0.0f);
    for (int c = 1; c <= 4 && !e; ++c) {
        if (capture)
            std::copy_n(s.Spectrum.column(c), nSpec, lines.begin());
        e = s.TemplateFile.writeAt(blockOffset(s.TemplateSlot, true, c), lines.data(), kSpectrumBlock, src);
    }
    for (int c = 1; c <= 4 && !e; ++c) {
        if (capture)
            std::copy_n(s.TimeData.column(c), nTime, time.begin());
        e = s.TemplateFile.writeAt(blockOffset(s.TemplateSlot, false, c), time.data(), kTimeBlock, src);
    }
    if (!e)
        e = s.TemplateFile.sync(src);
    s.TemplateFile.close();
    return e;
}

OrvoError ReadTemplateData(AppState &s, qint32 c)
{
    const QString src = QStringLiteral("ReadTemplateData");
    if (!templateSelectionValid(s))
        return refuseSelection(src);
    const QString path = templateFileName(s, s.TemplateSet);
    if (!FileLayer::exists(path)) {
        if (c == 0)
            showMessage(QStringLiteral("The NDT Template Data File does not exist."),
                        MessageService::Icon::Information, MessageService::Buttons::Ok, appTitle());
        return makeError(ErrNo::FileNotFound, src);
    }
    s.TemplateFile.close();
    if (OrvoError e = s.TemplateFile.open(path, FileOpen::Read, src))
        return e;
    s.TemplateInfo = TTemplateSet{};
    decodeRecord(s.TemplateInfo, s.TemplateFile.readAt(0, TTemplateInfoSize * 5));
    if (c >= 1 && c <= 4) {
        const TTemplateInfo &t = s.TemplateInfo(s.TemplateSlot);
        // A stored block size is trusted only within what the fixed blocks hold.
        bool usable = t.SavedAt > 0 && t.BlockSize >= 1 && t.BlockSize <= TemplateTimeValues;
        if (usable && t.ChannelStored(c) == BoolYes) {
            qint64 nSpec = spectrumCount(t.BlockSize);
            qint64 nTime = timeCount(t.BlockSize);
            s.TemplateSpectrum.assign(std::size_t(nSpec), 0.0f);
            s.TemplateTime.assign(std::size_t(nTime), 0.0f);
            s.TemplateFile.readAt(blockOffset(s.TemplateSlot, true, c), s.TemplateSpectrum.data(), nSpec * 4);
            s.TemplateFile.readAt(blockOffset(s.TemplateSlot, false, c), s.TemplateTime.data(), nTime * 4);
        }
    }
    s.TemplateFile.close();
    return {};
}

OrvoError InitTemplateFiles(AppState &s)
{
    const QString src = QStringLiteral("InitTemplateFiles");
    OrvoError first;
    for (int set = 0; set <= 1; ++set) {
        if (FileLayer::exists(templateFileName(s, set)))
            continue;
        s.TemplateSet = qint16(set);
        const Colour *colours =
            set == 0 ? RecordDefaults::PassTemplateColor : RecordDefaults::FailTemplateColor;
        for (int t = 1; t <= 5; ++t) {
            resetSlot(s.TemplateInfo(t));
            s.TemplateInfo(t).SerialNo = QString();
            s.TemplateInfo(t).TraceColor = colours[t];
        }
        if (SaveProject(s, 5) == SaveResult::Failed && !first)
            first = makeError(ErrNo::PathFileAccess, src);
    }
    s.TemplateSet = 0;
    for (int n = 11; n <= 30; ++n) {
        QString tmp = s.ProjectPath + QStringLiteral(".t%1").arg(n, 2, 10, QLatin1Char('0'));
        if (FileLayer::exists(tmp))
            FileLayer::remove(tmp, src);
    }
    return first;
}

OrvoError ClearTemplate(AppState &s, TemplateOverlays &overlays)
{
    const QString src = QStringLiteral("ClearTemplate");
    if (!templateSelectionValid(s))
        return refuseSelection(src);
    resetSlot(s.TemplateInfo(s.TemplateSlot));
    const qint16 capture = s.CaptureTemplate;
    s.CaptureTemplate = BoolNo;
    SaveResult r = SaveProject(s, 5);
    s.CaptureTemplate = capture;
    const int plot = s.TemplateSet * 5 + 10 + s.TemplateSlot;
    overlays.clearOverlay(TemplateOverlays::Graph::Time, plot);
    overlays.clearOverlay(TemplateOverlays::Graph::Spectrum, plot);
    overlays.yieldToUi();
    return r == SaveResult::Failed ? makeError(ErrNo::PathFileAccess, src) : OrvoError{};
}
