// Error table, message service, version and the fault-injecting file layer.
#include "errors.h"
#include "filelayer.h"
#include "messages_fake.h"
#include "version.h"

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

namespace
{

// Paths lie under the folder that orvoTestHome() names, so tests that run in the same home need
// different file names to keep apart.
QString homePath(const QString &name)
{
    return QString::fromStdString(orvoTestHome()) + '/' + name;
}

// A missing or unreadable file gives the same empty array as an empty one, so tests that must tell
// them apart also ask QFile::exists.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// The file is flushed and closed when f goes out of scope, so the bytes are on disk on return.
// ASSERT_TRUE needs a function returning void, and a failure leaves this helper without ending the
// calling test.
void putFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

TEST(Errors, ClassicNumbersAndDescriptions)
{
    struct Case {
        int number;
        const char *text;
    } cases[] = {{53, "File not found"},       {75, "Path/File access error"}, {70, "Permission denied"},
                 {364, "Object was unloaded"}, {55, "File already open"},      {61, "Disk full"},
                 {438, "Object doesn't support this property or method"}};
    for (const auto &c : cases)
        EXPECT_EQ(classicErrorDescription(c.number), QString::fromLatin1(c.text)) << c.number;
    // The second argument is the name that errorFooter puts in brackets before the number.
    OrvoError e = makeError(ErrNo::FileNotFound, "ReadIniFile");
    EXPECT_TRUE(e.isError());
    EXPECT_EQ(e.description, "File not found");
    EXPECT_EQ(errorFooter(e), "(ReadIniFile)   Err No. = 53");
    EXPECT_EQ(classicNumberFromErrno(ENOENT), 53);
    EXPECT_EQ(classicNumberFromErrno(ENOSPC), 61);
    EXPECT_EQ(classicNumberFromErrno(EACCES), 70);
    // A default-constructed error stands for success.
    EXPECT_FALSE(OrvoError{}.isError());
}

TEST(Version, TitleAndNumbersFromBuild)
{
    EXPECT_EQ(appTitle(), "Orvo-NDT");
    EXPECT_EQ(AppVersionMajor, ORVO_VERSION_MAJOR);
    EXPECT_EQ(AppVersionMinor, ORVO_VERSION_MINOR);
    EXPECT_EQ(AppVersionRevision, ORVO_VERSION_PATCH);
}

TEST(Messages, FakeRecordsAndAnswersFromScript)
{
    FakeMessageService fake;
    // While this object lives, showMessage and messages() reach the fake.
    ScopedMessageService scope(fake);
    // One answer is queued. The first call takes No; the second finds the queue empty and gets
    // Yes, the first button of YesNoCancel.
    fake.answers << MessageService::Answer::No;
    EXPECT_EQ(showMessage("Erase?", MessageService::Icon::Question, MessageService::Buttons::YesNo),
              MessageService::Answer::No);
    // Unscripted: the first button.
    EXPECT_EQ(
        showMessage("<b>x</b>\n  y", MessageService::Icon::Exclamation, MessageService::Buttons::YesNoCancel),
        MessageService::Answer::Yes);
    // ASSERT stops the test here, because calls[1] below would be out of range with fewer entries.
    ASSERT_EQ(fake.calls.size(), 2);
    EXPECT_EQ(fake.calls[1].title, "Orvo-NDT");
    EXPECT_EQ(fake.calls[1].text, "<b>x</b>\n  y"); // exactly as given
    EXPECT_EQ(fake.calls[1].icon, MessageService::Icon::Exclamation);
    // With no file name queued, the fake returns an empty optional.
    EXPECT_FALSE(messages().openFileName({"Open", "", "a.ndt", ""}).has_value());
    fake.fileNames << QString("/x/y.ndt");
    EXPECT_EQ(messages().openFileName({"Open", "", "", ""}).value(), "/x/y.ndt");
    fake.colors << qint32(0x0000FF);
    EXPECT_EQ(messages().chooseColor(0, "c").value(), 0x0000FF);
}

TEST(Messages, ScopedServiceRestoresPrevious)
{
    FakeMessageService outer, inner;
    ScopedMessageService a(outer);
    {
        // Scopes nest: b hands back to the outer fake when it is destroyed, so the next message
        // lands there.
        ScopedMessageService b(inner);
        showMessage("inner");
    }
    showMessage("outer");
    EXPECT_EQ(inner.texts(), QStringList{"inner"});
    EXPECT_EQ(outer.texts(), QStringList{"outer"});
}

// Root may write to a file of mode 0444, so trying to open it would prove nothing. The layer has
// to look at the mode bit itself, and the test holds for root too.
TEST(FileLayer, ReadOnlyIsTheOwnerWriteBitEvenForRoot)
{
    QString p = homePath("ro.bin");
    putFile(p, "abc");
    EXPECT_FALSE(FileLayer::isReadOnly(p));
    ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), 0444), 0);
    EXPECT_TRUE(FileLayer::isReadOnly(p));
    // The same LayerFile is used again after the refused open, so a failed open must leave it
    // usable.
    LayerFile f;
    OrvoError e = f.open(p, FileOpen::ReadWrite, "T");
    EXPECT_EQ(e.number, ErrNo::PathFileAccess);
    EXPECT_EQ(fileBytes(p), "abc");
    EXPECT_FALSE(f.open(p, FileOpen::Read, "T").isError()); // still readable
    // Ten bytes are asked of a three-byte file; a read past the end returns what there is.
    EXPECT_EQ(f.readAt(0, 10), "abc");
    EXPECT_FALSE(FileLayer::isReadOnly(homePath("missing.bin")));
}

TEST(FileLayer, ReadingAMissingFileCreatesNothing)
{
    QString p = homePath("nothere.bin");
    LayerFile f;
    EXPECT_EQ(f.open(p, FileOpen::Read, "T").number, ErrNo::FileNotFound);
    EXPECT_FALSE(QFile::exists(p));
    QByteArray b;
    EXPECT_EQ(FileLayer::readAll(p, &b, "T").number, ErrNo::FileNotFound);
    EXPECT_FALSE(QFile::exists(p));
}

TEST(FileFaults, FailShortAndCountOperations)
{
    QString p = homePath("faults.bin");
    putFile(p, QByteArray(8, 'x'));
    // Faults act on the file layer while this object lives. Operations count from 0, and opening
    // is not one of them: three writes and a sync make four.
    FileFaults faults;
    faults.failAt(0, ENOSPC);
    faults.shortAt(1, 2);
    LayerFile f;
    // An OrvoError tests true when it holds an error, so ASSERT_FALSE means the call succeeded.
    ASSERT_FALSE(f.open(p, FileOpen::ReadWrite, "T"));
    EXPECT_EQ(f.writeAt(0, QByteArray("abcd"), "T").number, ErrNo::DiskFull); // op 0: nothing written
    EXPECT_EQ(fileBytes(p), QByteArray(8, 'x'));
    // A failed write may still have changed the file: "ab" replaces the first two bytes and the
    // rest keeps its x.
    EXPECT_EQ(f.writeAt(0, QByteArray("abcd"), "T").number, ErrNo::DiskFull); // op 1: two bytes written
    EXPECT_EQ(fileBytes(p), QByteArray("abxxxxxx"));
    EXPECT_FALSE(f.writeAt(4, QByteArray("zz"), "T")); // op 2
    EXPECT_FALSE(f.sync("T"));                         // op 3
    EXPECT_EQ(faults.operations(), 4);
    EXPECT_EQ(faults.log().size(), 4);
    EXPECT_TRUE(faults.log()[3].startsWith("sync "));
}

TEST(FileFaults, CrashDropsEverythingNotSynced)
{
    QString p = homePath("crash.bin");
    putFile(p, QByteArray("0123456789"));
    QString created = homePath("crash-new.bin");
    FileFaults faults;
    faults.crashAt(5);
    LayerFile f, g;
    ASSERT_FALSE(f.open(p, FileOpen::ReadWrite, "T"));
    ASSERT_FALSE(g.open(created, FileOpen::ReadWrite, "T"));
    EXPECT_FALSE(f.writeAt(0, QByteArray("AB"), "T"));    // op 0
    EXPECT_FALSE(f.sync("T"));                            // op 1: "AB" is durable
    // Five bytes at offset 8 take the ten-byte file to 13. The crash must undo the growth as well
    // as the changed bytes.
    EXPECT_FALSE(f.writeAt(8, QByteArray("CDEFG"), "T")); // op 2: grows the file
    EXPECT_FALSE(f.writeAt(1, QByteArray("h"), "T"));     // op 3
    EXPECT_FALSE(g.writeAt(0, QByteArray("new"), "T"));   // op 4: a new file never synced
    EXPECT_TRUE(f.sync("T").isError());                   // op 5: the power cut
    EXPECT_TRUE(faults.crashed());
    EXPECT_TRUE(f.writeAt(0, QByteArray("X"), "T").isError()); // nothing more is written
    f.close();
    g.close();
    // Back to the state of the last sync: "AB" over the first two digits, the old length of ten,
    // and no trace of operations 2 and 3.
    EXPECT_EQ(fileBytes(p), QByteArray("AB23456789"));
    EXPECT_FALSE(QFile::exists(created));
}

TEST(FileLayer, ReplaceFileGoesThroughATemporaryAndARename)
{
    QString p = homePath("replace.bin");
    putFile(p, "old contents");
    ASSERT_FALSE(FileLayer::replaceFile(p, "new", "T"));
    EXPECT_EQ(fileBytes(p), "new");
    EXPECT_FALSE(QFile::exists(p + ".tmp~"));
    {
        // The fault hits the first operation of the replacement, before the rename, so the target
        // still holds "new" and the temporary is removed.
        FileFaults faults;
        faults.failAt(0, ENOSPC);
        EXPECT_EQ(FileLayer::replaceFile(p, "newer", "T").number, ErrNo::DiskFull);
    }
    EXPECT_EQ(fileBytes(p), "new"); // a failed copy leaves the target as it was
    EXPECT_FALSE(QFile::exists(p + ".tmp~"));
}
