/*
 * Moves the header, setup and test results between memory and the project file, and claims that
 * file against other programs. SaveProject checks sizes, calls the matching write routine and
 * turns the error it returns into the operator's message. Reads and writes share the handle
 * s.ProjectFile: a save or a region read closes it on entry and on exit, while OpenProjectFile
 * leaves it open for a run of GetHistoryRecord calls. The lock lives in a handle of its own,
 * s.ProjectLock, so closing the shared one does not touch it.
 */
#include "projectfile.h"

#include "messages.h"
#include "recordcodec.h"
#include "templatefile.h"
#include "version.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace
{

// Texts of a test result may total this many characters in a 1,024-byte slot.
constexpr qint64 kResultTextRoom = HistorySlotSize - TTestResultFixedSize;

// Cuts the encoded text, not the QString. Windows-1252 has one byte per character, so the cut
// cannot split one.
QString cutText(const QString &text, qint64 bytes)
{
    QByteArray b = toCp1252(text);
    if (b.size() <= bytes)
        return text;
    return fromCp1252(b.constData(), bytes);
}

// The stored copy of a result whose texts would overflow the slot: serial
// number and inspector shortened, the longer one first.
TTestResult fittedResult(const TTestResult &r, bool *cut)
{
    // Works on a copy, so the test result in memory keeps its full texts.
    TTestResult out = r;
    qint64 s = cp1252Length(r.Info.SerialNumber);
    qint64 i = cp1252Length(r.Info.Inspector);
    *cut = false;
    if (s + i <= kResultTextRoom)
        return out;
    *cut = true;
    // The room is 1024 - 830 = 194 characters, half of it 97. Lengths 150 and 60 keep 134 and 60,
    // because the short text leaves its unused share to the other; 150 and 120 keep 97 each.
    const qint64 half = kResultTextRoom / 2;
    qint64 keepS, keepI;
    if (s <= half) {
        keepS = s;
        keepI = kResultTextRoom - s;
    } else if (i <= half) {
        keepI = i;
        keepS = kResultTextRoom - i;
    } else {
        keepS = half;
        keepI = kResultTextRoom - half;
    }
    out.Info.SerialNumber = cutText(r.Info.SerialNumber, keepS);
    out.Info.Inspector = cutText(r.Info.Inspector, keepI);
    return out;
}

OrvoError openForWriting(AppState &s, const QString &source)
{
    s.ProjectFile.close();
    if (s.ProjectPath.isEmpty()) // never ".ndt" in whatever the current folder is
        return makeError(ErrNo::BadFileName, source);
    return s.ProjectFile.open(projectFileName(s), FileOpen::ReadWrite, source);
}

// Writes one record at offset and syncs it.
OrvoError writeSynced(LayerFile &f, qint64 offset, const QByteArray &bytes, const QString &source)
{
    // An error counts as true here, so a failed write returns at once and is not followed by a
    // sync.
    if (OrvoError e = f.writeAt(offset, bytes, source))
        return e;
    return f.sync(source);
}

template <class R>
OrvoError readRegion(AppState &s, R &record, qint64 offset, qint64 region, const QString &source)
{
    // Cleared before the file is opened, so that a failed read leaves an empty record and not the
    // values of the project loaded before.
    record = R{};
    s.ProjectFile.close();
    if (s.ProjectPath.isEmpty())
        return makeError(ErrNo::BadFileName, source);
    OrvoError e = s.ProjectFile.open(projectFileName(s), FileOpen::Read, source);
    if (!e) {
        // A file that ends inside the region is no error: decodeRecord fills the missing fields
        // with zeros and empty texts.
        QByteArray b = s.ProjectFile.readAt(offset, region);
        decodeRecord(record, b);
    }
    s.ProjectFile.close();
    return e;
}

void reportFailure(const QString &what, const OrvoError &e)
{
    // The arg call with several texts replaces the markers in one pass, so a "%1" inside a
    // description is shown as it is.
    showMessage(QStringLiteral("An error occurred.  Attempting to %1.\n%2\n%3")
                    .arg(what, errorFooter(e), e.description),
                MessageService::Icon::Critical);
}

void reportTooLarge(const QString &record, qint64 size, qint64 region)
{
    showMessage(
        QStringLiteral("The %1 was not saved: with its texts it takes %2 bytes, more than the %3 bytes "
                       "its place in the project file holds.\nShorten its texts; the values are kept "
                       "in memory until then.")
            .arg(record)
            .arg(size)
            .arg(region),
        MessageService::Icon::Exclamation);
}

// The header with the rest of its region as zeros: a shorter text than before leaves
// nothing of the old one behind.
QByteArray headerRegion(const TProjectHeader &h)
{
    // Nothing is cut here. A header that encodes to more than 1,024 bytes comes back longer than
    // its region, and callers must test for that before they write.
    QByteArray b = encodeRecord(h);
    if (b.size() < ProjectHeaderRegion)
        b.append(QByteArray(ProjectHeaderRegion - b.size(), '\0'));
    return b;
}

// The header as a save after a test stores it: when its texts have grown past its region,
// the stored copy has them shortened, the longest first, never the manager password; the
// header in memory keeps them. *cut names the texts shortened.
TProjectHeader fittedHeader(const TProjectHeader &h, QStringList *cut)
{
    // fitTextsToRegion returns pointers into the record it was given. The comparisons below
    // therefore use the addresses of this copy's fields, not those of h. Names are added to *cut
    // without clearing it.
    TProjectHeader out = h;
    const std::vector<QString *> shortened = fitTextsToRegion(out, ProjectHeaderRegion, {&out.Password(2)});
    for (QString *t : shortened) {
        if (t == &out.PicturePath)
            *cut << QStringLiteral("part picture path");
        else if (t == &out.Password(0))
            *cut << QStringLiteral("first password entry");
        else if (t == &out.Password(1))
            *cut << QStringLiteral("second password entry");
    }
    return out;
}

void stampVersion(TProjectHeader &h)
{
    // Changes the header in memory as well. The numbers have a fixed width, so stamping never
    // alters the encoded size.
    h.Version[0] = qint16(AppVersionMajor);
    h.Version[1] = qint16(AppVersionMinor);
    h.Version[2] = qint16(AppVersionRevision);
}

QString canonicalStem(const QString &stem)
{
    // A stem has no extension and need not name a file, so only its folder is resolved. With
    // /data/link pointing to /data/real, "/data/link/job" becomes "/data/real/job". A folder that
    // does not exist is only tidied as text.
    QFileInfo fi(stem);
    QString dir = QFileInfo(fi.absolutePath()).canonicalFilePath();
    if (dir.isEmpty())
        dir = QDir::cleanPath(fi.absolutePath());
    return dir + '/' + fi.fileName();
}

} // namespace

QString projectFileName(const AppState &s)
{
    return projectFileOf(s.ProjectPath);
}

QString projectFileOf(const QString &stem)
{
    return FileLayer::withExtensionAnyCase(stem, QStringLiteral(".ndt"));
}

bool sameFile(const QString &a, const QString &b)
{
    // Equal paths match even when no such file exists. Different paths match only when both exist
    // with the same device and inode, which covers symbolic and hard links.
    if (a == b)
        return true;
    struct stat sa {
    }, sb{};
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

ProjectClaim ClaimProjectFile(const AppState &s, const QString &file, bool create)
{
    const QString src = QStringLiteral("ClaimProjectFile");
    ProjectClaim c;
    // Creation is a step of its own because the claim itself opens the file for reading only.
    // Losing the race to another program is no failure: the lock below decides who holds the file.
    if (create && !FileLayer::present(file)) {
        LayerFile made;
        c.error = made.open(file, FileOpen::CreateNew, src);
        if (c.error.number == ErrNo::FileAlreadyExists) // made meanwhile by another program
            c.error = {};
        if (c.error)
            return c;
    }
    if ((c.error = c.lock.open(file, FileOpen::Read, src)))
        return c;
    char probe = 0;
    // A file can open and still fail to read, so one byte is tried. An empty file gives 0 and
    // passes, which a file just created depends on.
    if (c.lock.readAt(0, &probe, 1) < 0) {
        c.lock.close();
        c.error = makeError(ErrNo::DeviceIoError, src);
        return c;
    }
    // The file the loaded project holds already is ours: no second lock (it would refuse).
    if (s.ProjectLock.isOpen() && s.ProjectLock.identity() == c.lock.identity()) {
        c.lock.close();
        return c;
    }
    if (OrvoError e = c.lock.lockExclusive(src)) {
        c.lock.close();
        // A refused lock means that another holder has the file, which is a normal state with its
        // own message; other errors are passed on as they are.
        if (e.number == ErrNo::PermissionDenied)
            c.inUse = true;
        else
            c.error = e;
    }
    return c;
}

void ReportRefusedClaim(const ProjectClaim &claim, const QString &file)
{
    // Call this only when claim.refused() is true: a claim with neither cause would fall through
    // to the "cannot be read" message.
    if (claim.inUse) {
        showMessage(QStringLiteral("The project ") + file +
                        QStringLiteral(" is in use by another program.\nIt was not opened."),
                    MessageService::Icon::Exclamation, MessageService::Buttons::Ok);
        return;
    }
    showMessage(QStringLiteral("The project file ") + file + QStringLiteral(" cannot be read.\n") +
                    claim.error.description + QStringLiteral("\n") + errorFooter(claim.error),
                MessageService::Icon::Exclamation, MessageService::Buttons::Ok);
}

OrvoError OpenProjectFile(AppState &s)
{
    // Drops whatever the shared handle had open. A save or a header or setup read closes it again,
    // so call this anew before further GetHistoryRecord calls.
    s.ProjectFile.close();
    if (s.ProjectPath.isEmpty())
        return makeError(ErrNo::BadFileName, QStringLiteral("OpenProjectFile"));
    return s.ProjectFile.open(projectFileName(s), FileOpen::Read, QStringLiteral("OpenProjectFile"));
}

void CloseProjectFile(AppState &s)
{
    s.ProjectFile.close();
}

OrvoError WriteProjectHeader(AppState &s)
{
    const QString src = QStringLiteral("WriteProjectHeader");
    stampVersion(s.ProjectHeader);
    QByteArray b = headerRegion(s.ProjectHeader);
    // Tested before the file is opened, so an oversized header leaves the stored one untouched.
    if (b.size() > ProjectHeaderRegion)
        return makeError(ErrNo::BadRecordLength, src);
    OrvoError e = openForWriting(s, src);
    if (!e)
        e = writeSynced(s.ProjectFile, ProjectHeaderOffset, b, src);
    s.ProjectFile.close();
    return e;
}

OrvoError ReadProjectHeader(AppState &s)
{
    return readRegion(s, s.ProjectHeader, ProjectHeaderOffset, ProjectHeaderRegion,
                      QStringLiteral("ReadProjectHeader"));
}

OrvoError WriteProjectSetup(AppState &s)
{
    const QString src = QStringLiteral("WriteProjectSetup");
    // Not padded to its region as the header is. The reader finds the end of the record from the
    // length stored with each text.
    QByteArray b = encodeRecord(s.Project);
    if (b.size() > ProjectSetupRegion)
        return makeError(ErrNo::BadRecordLength, src);
    OrvoError e = openForWriting(s, src);
    if (!e)
        e = writeSynced(s.ProjectFile, ProjectSetupOffset, b, src);
    s.ProjectFile.close();
    return e;
}

OrvoError ReadProjectSetup(AppState &s)
{
    return readRegion(s, s.Project, ProjectSetupOffset, ProjectSetupRegion,
                      QStringLiteral("ReadProjectSetup"));
}

OrvoError AppendHistoryRecord(AppState &s, bool *textsCut, QStringList *headerTextsCut)
{
    const QString src = QStringLiteral("AppendHistoryRecord");
    const qint32 oldIndex = s.ProjectHeader.HistoryIndex;
    // Computed in 64 bits so that the largest index cannot overflow. With 100 records, index 5
    // gives slot 6 and index 100 gives 101, which wraps to 1, the oldest result. A record count of
    // 0 or less always gives slot 1.
    qint64 slot = qint64(qMax<qint32>(0, oldIndex)) + 1;
    if (slot > s.Project.Acq.FifoRecords)
        slot = 1;

    bool cut = false;
    QByteArray record = encodeRecord(fittedResult(s.TestResult, &cut));
    if (textsCut)
        *textsCut = cut;
    // Set before the header is encoded, because the bytes on disk must carry the new index. From
    // here on, each failing path has to put oldIndex back.
    s.ProjectHeader.HistoryIndex = qint32(slot);
    QStringList headerCut;
    QByteArray header = headerRegion(fittedHeader(s.ProjectHeader, &headerCut));
    if (headerTextsCut)
        *headerTextsCut = headerCut;
    if (header.size() > ProjectHeaderRegion) {
        s.ProjectHeader.HistoryIndex = oldIndex;
        return makeError(ErrNo::BadRecordLength, src);
    }
    // The result is durable before the header points at it: a power cut in
    // between loses only this result, never an older one.
    OrvoError e = openForWriting(s, src);
    if (!e)
        e = writeSynced(s.ProjectFile, historySlotOffset(slot), record, src);
    if (!e)
        e = writeSynced(s.ProjectFile, ProjectHeaderOffset, header, src);
    s.ProjectFile.close();
    // With the old index restored, the next append takes the same slot again and overwrites
    // whatever this attempt left there.
    if (e)
        s.ProjectHeader.HistoryIndex = oldIndex;
    return e;
}

OrvoError ClearNextHistorySlot(AppState &s)
{
    const QString src = QStringLiteral("ClearNextHistorySlot");
    // Must follow the same rule as AppendHistoryRecord, so that the slot blanked is the one the
    // next result will fill.
    qint64 slot = qint64(qMax<qint32>(0, s.ProjectHeader.HistoryIndex)) + 1;
    if (slot > s.Project.Acq.FifoRecords)
        slot = 1;
    QStringList headerCut;
    QByteArray header = headerRegion(fittedHeader(s.ProjectHeader, &headerCut));
    if (header.size() > ProjectHeaderRegion)
        return makeError(ErrNo::BadRecordLength, src);
    OrvoError e = openForWriting(s, src);
    // Zeros over the fixed size are enough: the text lengths then read as 0, so the decoder does
    // not reach older text bytes further on in the slot.
    if (!e)
        e = writeSynced(s.ProjectFile, historySlotOffset(slot), QByteArray(TTestResultFixedSize, '\0'), src);
    if (!e)
        e = writeSynced(s.ProjectFile, ProjectHeaderOffset, header, src);
    s.ProjectFile.close();
    return e;
}

OrvoError GetHistoryRecord(AppState &s, qint32 n, TTestResult &record)
{
    const QString src = QStringLiteral("GetHistoryRecord");
    // Emptied first, so that an error return never leaves the caller with the previous record.
    record = TTestResult{};
    if (n < 1)
        return makeError(ErrNo::BadRecordNumber, src);
    if (!s.ProjectFile.isOpen())
        return makeError(ErrNo::BadFileName, src);
    char buf[HistorySlotSize];
    // Reads one slot at most, so a damaged text length cannot pull in the next result. Near the
    // end of the file got is smaller, or 0, and the decoder fills the rest with zeros and empty
    // texts.
    qint64 got = s.ProjectFile.readAt(historySlotOffset(n), buf, HistorySlotSize);
    if (got < 0)
        return makeError(ErrNo::DeviceIoError, src);
    decodeRecord(record, buf, got);
    return {};
}

OrvoError ReadHistoryRecord(AppState &s, qint32 n, TTestResult &record)
{
    record = TTestResult{};
    if (n < 1)
        return makeError(ErrNo::BadRecordNumber, QStringLiteral("ReadHistoryRecord"));
    // Opens and closes the shared handle itself, so a handle the caller had opened is closed
    // afterwards. For many records, open once and use GetHistoryRecord.
    if (OrvoError e = OpenProjectFile(s)) {
        e.source = QStringLiteral("ReadHistoryRecord");
        return e;
    }
    OrvoError e = GetHistoryRecord(s, n, record);
    CloseProjectFile(s);
    return e;
}

SaveResult SaveProject(AppState &s, qint16 kind)
{
    // These refusals come without a message; the size refusals below tell the operator.
    if (s.ProjectReadOnly || kind < 0 || kind > 5)
        return SaveResult::Refused;

    const QString what = QStringLiteral("Save the Project File");
    OrvoError e;
    switch (kind) {
    case 0:
    case 1:
    case 2: {
        // Both records are checked before either is written.
        if (kind != 2) {
            stampVersion(s.ProjectHeader);
            // The write routines test the same limits. Measuring here first lets the operator see
            // the byte counts, and stops kind 0 from writing a header whose setup would then be
            // refused.
            qint64 n = encodedSize(s.ProjectHeader);
            if (n > ProjectHeaderRegion) {
                reportTooLarge(QStringLiteral("project header"), n, ProjectHeaderRegion);
                return SaveResult::Refused;
            }
        }
        if (kind != 1) {
            qint64 n = encodedSize(s.Project);
            if (n > ProjectSetupRegion) {
                reportTooLarge(QStringLiteral("project setup"), n, ProjectSetupRegion);
                return SaveResult::Refused;
            }
        }
        if (kind != 2)
            e = WriteProjectHeader(s);
        if (!e && kind != 1)
            e = WriteProjectSetup(s);
        break;
    }
    case 3: {
        // A finished test is stored even when the header's texts have grown too long for
        // its region: the stored header has them shortened (see fittedHeader).
        QStringList headerCut;
        const qint64 fitted = encodedSize(fittedHeader(s.ProjectHeader, &headerCut));
        // Still too large only when the manager password, which is never cut, exceeds 1024 - 52 =
        // 972 characters by itself.
        if (fitted > ProjectHeaderRegion) {
            reportTooLarge(QStringLiteral("project header"), fitted, ProjectHeaderRegion);
            return SaveResult::Refused;
        }
        bool cut = false;
        // Replaces the names that the size test put into headerCut, so no text is listed twice in
        // the message below.
        e = AppendHistoryRecord(s, &cut, &headerCut);
        if (!e && cut)
            showMessage(
                QStringLiteral("The serial number and inspector name of this test were too long for its "
                               "history record.\nThey were stored shortened."),
                MessageService::Icon::Information);
        // Told once for each project load; every later test is stored the same way.
        if (!e && !headerCut.isEmpty() && s.headerCutToldAt != s.projectGeneration) {
            s.headerCutToldAt = s.projectGeneration;
            showMessage(QStringLiteral("The %1 did not fit the project header and was stored shortened."
                                       "\nThe test result is stored.")
                            .arg(headerCut.join(QStringLiteral(" and the "))),
                        MessageService::Icon::Information);
        }
        break;
    }
    case 4: {
        QStringList headerCut;
        // Same test as for kind 3, made before the slot is blanked.
        const qint64 fitted = encodedSize(fittedHeader(s.ProjectHeader, &headerCut));
        if (fitted > ProjectHeaderRegion) {
            reportTooLarge(QStringLiteral("project header"), fitted, ProjectHeaderRegion);
            return SaveResult::Refused;
        }
        e = ClearNextHistorySlot(s);
        break;
    }
    case 5:
        // The templates have files of their own, so this kind reports with its own wording and
        // returns without reaching the common exit. The data is written only after the records
        // succeeded.
        e = WriteTemplateInfo(s);
        if (!e)
            e = WriteTemplateData(s);
        if (e) {
            reportFailure(QStringLiteral("Save the Template File"), e);
            return SaveResult::Failed;
        }
        return SaveResult::Written;
    }
    if (e) {
        reportFailure(what, e);
        return SaveResult::Failed;
    }
    return SaveResult::Written;
}

bool CheckProjectReadOnly(const QString &path)
{
    if (!FileLayer::isReadOnly(path))
        return false;
    const QString title = appTitle();
    showMessage(QStringLiteral("This ") + title + QStringLiteral(" project file is Read Only.\n") +
                    QStringLiteral("Exit this applicaton and UnCheck the file's Read Only Property.\n\n") +
                    QStringLiteral("  ") + path + QStringLiteral("\n"),
                MessageService::Icon::Exclamation, MessageService::Buttons::Ok, title);
    return true;
}

OrvoError CopyProjectFiles(AppState &s, const QString &source, const QString &target)
{
    const QString src = QStringLiteral("CopyProjectFiles");
    // Source and target are the same project, perhaps by way of a linked folder, so there is
    // nothing to copy and memory is saved instead.
    if (canonicalStem(source) == canonicalStem(target)) {
        SaveProject(s, 0);
        return {};
    }
    // Replacing a file by rename leaves an open handle on the old one, so both are closed before
    // the copying starts.
    s.ProjectFile.close();
    s.TemplateFile.close();
    OrvoError e;
    for (const char *ext : {".ndt", ".n01", ".n02"}) {
        QString from = FileLayer::withExtensionAnyCase(source, QLatin1String(ext));
        // Finds a target whose extension is spelt in other letter case, so that file is replaced
        // and no second one appears beside it.
        QString to = FileLayer::withExtensionAnyCase(target, QLatin1String(ext));
        bool isProject = qstrcmp(ext, ".ndt") == 0;
        // Only template files may be absent. A missing .ndt goes on to readAll, whose error ends
        // the loop before the templates are touched.
        if (!isProject && !FileLayer::exists(from)) {
            // The new project must not show another project's templates.
            if (FileLayer::exists(to))
                e = FileLayer::remove(to, src);
        } else {
            QByteArray bytes;
            e = FileLayer::readAll(from, &bytes, src);
            if (!e)
                e = FileLayer::replaceFile(to, bytes, src);
        }
        if (e)
            break;
    }
    if (e)
        reportFailure(QStringLiteral("Copy the Project Files"), e);
    return e;
}

OrvoError ReplaceWithHeaderAndSetup(AppState &s, const QString &source)
{
    stampVersion(s.ProjectHeader);
    // Both records are encoded and measured before the existing file is touched.
    const QByteArray head = headerRegion(s.ProjectHeader);
    const QByteArray setup = encodeRecord(s.Project);
    if (head.size() > ProjectHeaderRegion || setup.size() > ProjectSetupRegion)
        return makeError(ErrNo::BadRecordLength, source);
    s.ProjectFile.close();
    LayerFile locked;
    const OrvoError e = FileLayer::replaceWith(
        projectFileName(s),
        [&](LayerFile &f) {
            // Locked while still under its temporary name, so the project name never leads to an
            // unlocked file after the rename.
            if (OrvoError l = f.lockExclusive(source))
                return l;
            if (OrvoError w = f.writeAt(ProjectHeaderOffset, head, source))
                return w;
            return f.writeAt(ProjectSetupOffset, setup, source);
        },
        source, &locked);
    // Taken over only on success; after a failure ProjectLock stays as it was.
    if (!e)
        s.ProjectLock = std::move(locked);
    return e;
}

QString GetProjectFolder(const AppState &s)
{
    // "/data/job" gives "/data/", so a file name can be appended directly.
    qsizetype i = s.ProjectPath.lastIndexOf('/');
    return i < 0 ? QString() : s.ProjectPath.left(i + 1);
}
