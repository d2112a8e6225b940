/*
 * Keeps saved measurements, the templates, in two files beside the project, one per set, each with
 * five slots of four channels. InitTemplateFiles makes the missing files and selects set 0; after
 * that the writers and ReadTemplateData work on whatever TemplateSet and TemplateSlot name in
 * AppState, so both must be set first. CaptureTemplate decides whether a write takes the current
 * test or leaves the records as they are and zeroes the slot's curves. The records come first in a
 * file, then the spectrum blocks of every slot, then the time blocks, all at fixed offsets.
 */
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

// The offsets of all blocks build on this value, so changing it would make existing files read
// from the wrong places.
constexpr qint64 kRecordsRegion = 4096;
constexpr qint64 kSpectrumBlock = TemplateSpectrumValues * 4;      // 102,400 bytes
constexpr qint64 kTimeBlock = TemplateTimeValues * 4;              // 262,144 bytes
constexpr qint64 kTimeBase = kRecordsRegion + 20 * kSpectrumBlock; // 2,052,096

// File offset (from 0) of a block; the selection must be valid.
qint64 blockOffset(int slot, bool spectrum, int c)
{
    // Slot and channel count from 1. Slot 2, channel 3 is spectrum block 4 * 1 + 2 = 6, at 4096 +
    // 6 * 102,400 = 618,496; its time block lies at 2,052,096 + 6 * 262,144 = 3,624,960.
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
    // The block size is bounded before the division, so a negative one gives 0 lines; the largest,
    // 65,536, gives 25,600, which exactly fills a spectrum block.
    return qBound<qint64>(0, spectrumLines(qBound<qint64>(0, blockSize, TemplateTimeValues)),
                          TemplateSpectrumValues);
}

OrvoError openCurrentForWriting(AppState &s, const QString &source)
{
    s.TemplateFile.close();
    return s.TemplateFile.open(templateFileName(s, s.TemplateSet), FileOpen::ReadWrite, source);
}

// TraceColor is left alone, so a cleared slot keeps its colour; defaultRecords sets the colour
// itself.
void resetSlot(TTemplateInfo &t)
{
    t.SavedAt = 0;
    t.BlockSize = 0;
    t.AnalysisFreq = 0;
    t.Visible = 0;
    t.SerialNo = QString();
    t.ChannelStored.fill(0);
}

// The five records a new file of a set starts with.
void defaultRecords(AppState &s, int set)
{
    const Colour *colours = set == 0 ? RecordDefaults::PassTemplateColor : RecordDefaults::FailTemplateColor;
    for (int t = 1; t <= 5; ++t) {
        resetSlot(s.TemplateInfo(t));
        s.TemplateInfo(t).SerialNo = QString();
        s.TemplateInfo(t).TraceColor = colours[t];
    }
}

} // namespace

QString templateFileName(const AppState &s, int set)
{
    // Any set other than 1 gets the ".n01" name, so a caller must check the set separately before
    // relying on the file.
    return FileLayer::withExtensionAnyCase(s.ProjectPath, set == 1 ? QStringLiteral(".n02") : QStringLiteral(".n01"));
}

bool templateSelectionValid(const AppState &s)
{
    return !s.ProjectPath.isEmpty() && s.TemplateSet >= 0 && s.TemplateSet <= 1 && s.TemplateSlot >= 1 &&
           s.TemplateSlot <= 5;
}

// One line per 2.56 samples, rounded to the nearest whole number: 1024 samples give 400 lines,
// 1000 give 390.625 and so 391.
qint64 spectrumLines(qint64 blockSize)
{
    return qint64(std::nearbyint(double(blockSize) / 2.56));
}

qint64 TemplateDataOffset(const AppState &s, qint32 kind, qint32 c)
{
    if (!templateSelectionValid(s) || c < 1 || c > 4)
        return -1;
    // The result counts from 1, unlike blockOffset: slot 1, channel 1 of the spectrum gives 4097.
    // Any kind other than 0 means the time block.
    return blockOffset(s.TemplateSlot, kind == 0, c) + 1;
}

namespace
{

// The five records of the current set (the current slot's filled from the test first
// when capturing), into an open file.
OrvoError writeRecords(AppState &s, LayerFile &f, const QString &src)
{
    // Only the current slot's record changes, but all five are written, so TemplateInfo must
    // already hold the records of the current set. A channel of type "U" is marked as not stored.
    if (s.CaptureTemplate) {
        TTemplateInfo &t = s.TemplateInfo(s.TemplateSlot);
        t.BlockSize = s.Project.Acq.BlockSize;
        t.AnalysisFreq = float(s.Project.Acq.AnalysisFreq);
        t.SerialNo = s.TestResult.Info.SerialNumber;
        t.SavedAt = oleNow();
        for (int c = 1; c <= 4; ++c)
            t.ChannelStored(c) = yesNo(s.Project.Channels.ChanType(c) != QLatin1String("U"));
    }
    return f.writeAt(0, encodeRecord(s.TemplateInfo), src);
}

// The current slot's blocks of channels 1 to 4: the test's data when capturing, zeros otherwise.
OrvoError writeSlotData(AppState &s, LayerFile &f, const QString &src)
{
    const bool capture = s.CaptureTemplate != 0;
    const qint64 nSpec = spectrumCount(s.Project.Acq.BlockSize);
    const qint64 nTime = timeCount(s.Project.Acq.BlockSize);
    // The buffers have the full block length and start as zeros, so a short measurement is padded:
    // with 1024 samples, 400 lines are copied and the other 25,200 stay 0.
    std::vector<float> lines(std::size_t(TemplateSpectrumValues), 0.0f);
    std::vector<float> time(std::size_t(TemplateTimeValues), 0.0f);
    OrvoError e;
    for (int c = 1; c <= 4 && !e; ++c) {
        if (capture)
            std::copy_n(s.Spectrum.column(c), nSpec, lines.begin());
        e = f.writeAt(blockOffset(s.TemplateSlot, true, c), lines.data(), kSpectrumBlock, src);
    }
    for (int c = 1; c <= 4 && !e; ++c) {
        if (capture)
            std::copy_n(s.TimeData.column(c), nTime, time.begin());
        e = f.writeAt(blockOffset(s.TemplateSlot, false, c), time.data(), kTimeBlock, src);
    }
    return e;
}

// A file too short for its five slot records (a creation cut off by a full disk) is no
// template file: it counts as missing and is made again.
bool templateFileUsable(const QString &path)
{
    LayerFile f;
    if (!FileLayer::exists(path) || f.open(path, FileOpen::Read, QString()))
        return false;
    return f.size() >= TTemplateInfoSize * 5;
}

// A new template file is made complete under a temporary name and then renamed into
// place, so that it is never left half written.
OrvoError createTemplateFile(AppState &s, int set, const QString &src)
{
    // For a read-only project nothing is created and no error is returned; the readers then fall
    // back to the default records.
    if (s.ProjectReadOnly)
        return {};
    s.TemplateSet = qint16(set);
    defaultRecords(s, set);
    if (s.TemplateSlot < 1 || s.TemplateSlot > 5)
        s.TemplateSlot = 1;
    // Capture is switched off for the creation, as otherwise the current test would land in the
    // new file's slot; the caller's setting is put back even when the write fails.
    const qint16 capture = s.CaptureTemplate;
    s.CaptureTemplate = BoolNo;
    s.TemplateFile.close();
    OrvoError e = FileLayer::replaceWith(
        templateFileName(s, set),
        [&](LayerFile &f) {
            OrvoError w = writeRecords(s, f, src);
            // Only the current slot's data is written, so with slot 1 the file ends at 2,052,096 +
            // 4 * 262,144 = 3,100,672 bytes. A later slot extends it when it is first saved.
            return w ? w : writeSlotData(s, f, src);
        },
        src);
    s.CaptureTemplate = capture;
    return e;
}

} // namespace

namespace
{

// One write of the current set's file: opened, written, synced and closed again.
OrvoError writeCurrentFile(AppState &s, const QString &src, OrvoError (*write)(AppState &, LayerFile &, const QString &))
{
    if (!templateSelectionValid(s))
        return refuseSelection(src);
    OrvoError e = openCurrentForWriting(s, src);
    if (!e)
        e = write(s, s.TemplateFile, src);
    // The sync runs only after a successful write, while the close below runs on every path, so
    // the shared handle never stays open after a write.
    if (!e)
        e = s.TemplateFile.sync(src);
    s.TemplateFile.close();
    return e;
}

} // namespace

OrvoError WriteTemplateInfo(AppState &s)
{
    return writeCurrentFile(s, QStringLiteral("WriteTemplateInfo"), writeRecords);
}

OrvoError WriteTemplateData(AppState &s)
{
    return writeCurrentFile(s, QStringLiteral("WriteTemplateData"), writeSlotData);
}

// Channels 1 to 4 load the records and that channel's curves; any other value loads the records
// only. The curve buffers are replaced only if the slot holds that channel.
OrvoError ReadTemplateData(AppState &s, qint32 c)
{
    const QString src = QStringLiteral("ReadTemplateData");
    if (!templateSelectionValid(s))
        return refuseSelection(src);
    const QString path = templateFileName(s, s.TemplateSet);
    if (!templateFileUsable(path)) {
        // Told once for each project load, however many slots the grid walks.
        if (c == 0 && s.templateMissingToldAt != s.projectGeneration) {
            s.templateMissingToldAt = s.projectGeneration;
            showMessage(QStringLiteral("The NDT Template Data File does not exist."),
                        MessageService::Icon::Information, MessageService::Buttons::Ok, appTitle());
        }
        // Default records replace those in memory, so that slots of a previously selected set are
        // not taken for this one's.
        defaultRecords(s, s.TemplateSet);
        return makeError(ErrNo::FileNotFound, src);
    }
    s.TemplateFile.close();
    if (OrvoError e = s.TemplateFile.open(path, FileOpen::Read, src)) {
        defaultRecords(s, s.TemplateSet);
        return e;
    }
    s.TemplateInfo = TTemplateSet{};
    decodeRecord(s.TemplateInfo, s.TemplateFile.readAt(0, TTemplateInfoSize * 5));
    if (c >= 1 && c <= 4) {
        const TTemplateInfo &t = s.TemplateInfo(s.TemplateSlot);
        // A stored block size is trusted only within what the fixed blocks hold.
        bool usable = t.SavedAt > 0 && t.BlockSize >= 1 && t.BlockSize <= TemplateTimeValues;
        if (usable && t.ChannelStored(c) == BoolYes) {
            // The lengths come from the block size saved with the template, not from the project's
            // present one, which may have changed since.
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

QString templateSaveErrorText(const OrvoError &e)
{
    // Both values go in through one arg call, so a "%1" inside the error description is not itself
    // replaced.
    return QStringLiteral("An error occurred.  Attempting to Save the Template File.\n%1\n%2")
        .arg(errorFooter(e), e.description);
}

OrvoError InitTemplateFiles(AppState &s)
{
    const QString src = QStringLiteral("InitTemplateFiles");
    OrvoError first;
    for (int set = 0; set <= 1; ++set) {
        if (templateFileUsable(templateFileName(s, set)))
            continue;
        // A failure does not stop the loop: the other set is still tried, each failure gets its
        // own message, and the first error is the one returned.
        OrvoError e = createTemplateFile(s, set, src);
        if (e) {
            showMessage(templateSaveErrorText(e), MessageService::Icon::Critical);
            if (!first)
                first = e;
        }
    }
    // createTemplateFile leaves its own set selected with default records, so set 0 is loaded
    // again here.
    SelectTemplateSet(s, 0);
    // Removes files ending in ".t11" to ".t30" beside the project; a failed removal is not
    // reported.
    for (int n = 11; n <= 30; ++n) {
        QString tmp = s.ProjectPath + QStringLiteral(".t%1").arg(n, 2, 10, QLatin1Char('0'));
        if (FileLayer::exists(tmp))
            FileLayer::remove(tmp, src);
    }
    return first;
}

void SelectTemplateSet(AppState &s, qint16 set)
{
    s.TemplateSet = set;
    // An out-of-range set is still stored, but the records stay as they were, and
    // templateSelectionValid then refuses reads and writes until a valid set is chosen.
    if (set < 0 || set > 1)
        return;
    const QString path = templateFileName(s, set);
    LayerFile f;
    if (s.ProjectPath.isEmpty() || !templateFileUsable(path) ||
        f.open(path, FileOpen::Read, QStringLiteral("SelectTemplateSet"))) {
        defaultRecords(s, set);
        return;
    }
    s.TemplateInfo = TTemplateSet{};
    decodeRecord(s.TemplateInfo, f.readAt(0, TTemplateInfoSize * 5));
}

OrvoError ClearTemplate(AppState &s, TemplateOverlays &overlays)
{
    const QString src = QStringLiteral("ClearTemplate");
    if (!templateSelectionValid(s))
        return refuseSelection(src);
    resetSlot(s.TemplateInfo(s.TemplateSlot));
    const qint16 capture = s.CaptureTemplate;
    // With capture on, writeRecords would fill the slot from the current test again and undo the
    // reset above.
    s.CaptureTemplate = BoolNo;
    SaveResult r = SaveProject(s, 5);
    s.CaptureTemplate = capture;
    // Set 0 uses plots 11 to 15 and set 1 uses 16 to 20: set 1, slot 3 gives 5 + 10 + 3 = 18. The
    // overlays go even when the save failed.
    const int plot = s.TemplateSet * 5 + 10 + s.TemplateSlot;
    overlays.clearOverlay(TemplateOverlays::Graph::Time, plot);
    overlays.clearOverlay(TemplateOverlays::Graph::Spectrum, plot);
    overlays.yieldToUi();
    return r == SaveResult::Failed ? makeError(ErrNo::PathFileAccess, src) : OrvoError{};
}
