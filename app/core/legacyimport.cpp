#include "legacyimport.h"

#include "filelayer.h"
#include "messages.h"
#include "recordcodec.h"
#include "version.h"

#include <QDir>
#include <QFileInfo>

#include <cstring>
#include <optional>

namespace
{

// Reads never go further than a record's largest possible encoding.
constexpr qint64 MaxRecordRead = 2 * 1024 * 1024;

// Decodes one record at a 64-bit offset of an open file; what is missing reads as zero.
template <class R> void readRecordAt(const LayerFile &f, qint64 offset, R &record)
{
    record = R{};
    if (!f.isOpen())
        return;
    const qint64 size = f.size();
    if (offset < 0 || offset >= size)
        return;
    const QByteArray bytes = f.readAt(offset, qMin(size - offset, MaxRecordRead));
    decodeRecord(record, bytes);
}

// An absent file reads as zeros; it is never created by a reader.
LayerFile openLegacy(const AppState &s, int k, const QString &source)
{
    LayerFile f;
    (void)f.open(legacyFileName(s, k), FileOpen::Read, source);
    return f;
}

QString cutToBytes(const QString &text, qint64 bytes)
{
    const QByteArray b = toCp1252(text);
    return b.size() <= bytes ? text : fromCp1252(b.constData(), qMax<qint64>(0, bytes));
}

// A legacy test's texts may be longer than a history slot holds: shorten them so the
// record never reaches into the next slot.
QByteArray slotBytes(const TTestResult &r)
{
    const qint64 room = HistorySlotSize - TTestResultFixedSize;
    TTestResult out = r;
    const qint64 serial = cp1252Length(r.Info.SerialNumber);
    if (serial + cp1252Length(r.Info.Inspector) > room) {
        out.Info.SerialNumber = cutToBytes(r.Info.SerialNumber, qMin(serial, room / 2));
        out.Info.Inspector = cutToBytes(r.Info.Inspector, room - cp1252Length(out.Info.SerialNumber));
    }
    return encodeRecord(out);
}

void reportCorrupted(const AppState &s, MainWindowIface &window)
{
    showMessage(QStringLiteral("The Orvo-NDT Project file maybe corrupted.\nProject: ") + s.ProjectPath +
                    QStringLiteral("\nPlease Email these files to Marrick."),
                MessageService::Icon::None, MessageService::Buttons::Ok);
    window.endProgram(1);
}

void reportNotStored(const AppState &s)
{
    showMessage(QStringLiteral("The older project could not be converted into ") + projectFileName(s) +
                    QStringLiteral(".\nIts files were kept."),
                MessageService::Icon::Exclamation, MessageService::Buttons::Ok);
}

// The newest valid set at or below n (the walk starts no higher than the sets the file
// really holds); 0 when there is none.
qint32 newestValidSet(const LayerFile &acq, qint32 n)
{
    const qint64 size = acq.isOpen() ? acq.size() : 0;
    const qint64 held = (qMax<qint64>(0, size) + LegacyAcqSlot - 1) / LegacyAcqSlot;
    if (n > held)
        n = qint32(held);
    // Only the block size decides; it follows the 16-bit Averages at the start of a set.
    for (; n >= 1; --n) {
        qint32 blockSize = 0;
        const QByteArray b = acq.readAt(LegacyAcqSlot * (qint64(n) - 1) + 2, 4);
        if (b.size() == 4)
            std::memcpy(&blockSize, b.constData(), 4);
        if (blockSize > 0)
            return n;
    }
    return 0;
}

} // namespace

QString legacyFileName(const QString &stem, int k)
{
    return FileLayer::withExtensionAnyCase(stem, QStringLiteral(".ndt") + QString::number(k));
}

QString legacyFileName(const AppState &s, int k)
{
    return legacyFileName(s.ProjectPath, k);
}

bool legacyProjectExists(const QString &stem)
{
    return FileLayer::exists(legacyFileName(stem, 1));
}

SaveResult ReadLegacyHeader(AppState &s)
{
    LayerFile f = openLegacy(s, 1, QStringLiteral("ReadLegacyHeader"));
    readRecordAt(f, 0, s.ProjectHeader);
    f.close();
    return SaveProject(s, 1);
}

void ConvertLegacyLimits(AppState &s)
{
    TLimitSet &to = s.Project.Limits;
    const TLegacyLimitSet &from = s.LegacyLimits;
    for (int c = 1; c <= 8; ++c) {
        for (int w = 1; w <= 10; ++w) {
            to.PeakType(c, w) = from.PeakType(c, w);
            to.XAxis(c, w) = from.XAxis(c, w);
            to.XRange(c, w, 1) = from.LowRange(c, w);
            to.XRange(c, w, 2) = from.HighRange(c, w);
            for (int e = 1; e <= 2; ++e) {
                to.YLimit(c, w, e) = from.YLimit(c, w, e);
                to.XLimit(c, w, e) = from.XLimit(c, w, e);
            }
        }
    }
}

std::optional<SaveResult> ImportLegacySetup(AppState &s, MainWindowIface &window, qint32 &n)
{
    const QString source = QStringLiteral("ImportLegacySetup");
    LayerFile acq = openLegacy(s, 2, source);
    LayerFile channels = openLegacy(s, 3, source);
    LayerFile limits = openLegacy(s, 4, source);
    LayerFile automation = openLegacy(s, 5, source);

    n = newestValidSet(acq, n);
    if (n < 1) {
        reportCorrupted(s, window);
        return std::nullopt;
    }

    readRecordAt(acq, LegacyAcqSlot * (qint64(n) - 1), s.Project.Acq);
    readRecordAt(channels, LegacyChannelSlot * (qint64(n) - 1), s.Project.Channels);
    readRecordAt(limits, 0, s.LegacyLimits);
    readRecordAt(automation, LegacyAutomationSlot * (qint64(n) - 1), s.Project.Automation);
    acq.close();
    channels.close();
    limits.close();
    automation.close();

    ConvertLegacyLimits(s);
    return SaveProject(s, 2);
}

OrvoError ImportLegacyHistory(AppState &s)
{
    const QString source = QStringLiteral("ImportLegacyHistory");
    LayerFile infos = openLegacy(s, 6, source);
    LayerFile results = openLegacy(s, 8, source);
    LayerFile project;
    if (OrvoError e = project.open(projectFileName(s), FileOpen::ReadWrite, source))
        return e;
    const qint64 last = s.Project.Acq.FifoRecords;
    for (qint64 i = 1; i <= last; ++i) {
        readRecordAt(infos, LegacyInfoSlot * (i - 1), s.TestResult.Info);
        s.TestResult.Limits = TLimitResults{};
        if (results.isOpen()) {
            const QByteArray bytes = results.readAt(LegacyLimitResultSlot * (i - 1), 800);
            decodeRecord(s.TestResult.Limits, bytes);
        }
        if (!(s.TestResult.Info.TestTime >= LegacyFirstTestTime))
            break;
        if (OrvoError e = project.writeAt(historySlotOffset(i), slotBytes(s.TestResult), source))
            return e;
    }
    if (OrvoError e = project.sync(source))
        return e;
    project.close();
    return {};
}

OrvoError DeleteLegacyFiles(AppState &s)
{
    const QString source = QStringLiteral("DeleteLegacyFiles");
    OrvoError first;
    for (int k : {1, 2, 3, 4, 5, 6, 8}) {
        const QString name = legacyFileName(s, k);
        if (!FileLayer::exists(name))
            continue;
        OrvoError e = FileLayer::remove(name, source);
        if (e && !first)
            first = e;
    }
    return first;
}

LegacyImportResult ImportLegacyProject(AppState &s, MainWindowIface &window)
{
    // The new project file is written whatever the previous project's read-only state;
    // only a read-only target file itself refuses the import.
    const qint16 previousReadOnly = s.ProjectReadOnly;
    s.ProjectReadOnly = yesNo(FileLayer::isReadOnly(projectFileName(s)));
    auto done = [&](LegacyImportResult r) {
        s.ProjectReadOnly = previousReadOnly;
        if (r == LegacyImportResult::NotStored)
            reportNotStored(s);
        return r;
    };

    // The sets are checked before anything is stored: an older project without a valid
    // set ends the program with no file changed.
    {
        const QString source = QStringLiteral("ImportLegacyProject");
        TProjectHeader legacy;
        LayerFile header = openLegacy(s, 1, source);
        readRecordAt(header, 0, legacy);
        if (newestValidSet(openLegacy(s, 2, source), legacy.Initialized) < 1) {
            reportCorrupted(s, window);
            return done(LegacyImportResult::Ended);
        }
    }
    if (ReadLegacyHeader(s) != SaveResult::Written)
        return done(LegacyImportResult::NotStored);
    const std::optional<SaveResult> setup = ImportLegacySetup(s, window, s.ProjectHeader.Initialized);
    if (!setup)
        return done(LegacyImportResult::Ended);
    if (*setup != SaveResult::Written)
        return done(LegacyImportResult::NotStored);
    if (OrvoError e = ImportLegacyHistory(s)) {
        showMessage(QStringLiteral("An error occurred.  Attempting to import the project history.\n") +
                        errorFooter(e),
                    MessageService::Icon::Exclamation, MessageService::Buttons::Ok);
        return done(LegacyImportResult::NotStored);
    }
    // Marked as converted before the old files go, so that nothing is lost when a
    // write fails.
    s.ProjectHeader.Initialized = 1;
    if (SaveProject(s, 1) != SaveResult::Written)
        return done(LegacyImportResult::NotStored);
    if (OrvoError e = DeleteLegacyFiles(s)) {
        showMessage(QStringLiteral("An error occurred.  Attempting to delete the older project files.\n") +
                        errorFooter(e),
                    MessageService::Icon::Exclamation, MessageService::Buttons::Ok);
    }
    return done(LegacyImportResult::Imported);
}
