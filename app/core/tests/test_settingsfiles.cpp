// The settings file and the digital-input pattern file.
#include "diofile.h"
#include "filelayer.h"
#include "inifile.h"
#include "messages_fake.h"
#include "recordcodec.h"
#include "version.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <sys/stat.h>

namespace
{

// A file that cannot be opened and an empty file both give an empty array, so a comparison with
// non-empty bytes also proves that the file exists.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The file is closed when f goes out of scope, so the bytes are on disk before the caller goes on.
// A failing ASSERT returns from this helper alone and the calling test continues, which is also
// why the helper has to return void.
void putFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

void makeReadOnly(const QString &path)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
}

class SettingsFiles : public ::testing::Test
{
  protected:
    QTemporaryDir dir;
    AppState state;
    FakeMessageService msgs;
    // Declared after msgs because it holds a reference to it. Members are destroyed in reverse
    // order, so the fake outlives its registration.
    ScopedMessageService scoped{msgs};

    QString path(const QString &name) const { return dir.filePath(name); }
};

} // namespace

TEST_F(SettingsFiles, IniWriteThenReadKeepsEveryField)
{
    // The folder is still empty here, so the resolver has to answer with the default spelling
    // without finding a file.
    const QString ini = resolveIniFile(dir.path());
    EXPECT_EQ(ini, path("Orvo-NDT.ini"));
    state.IniSettings.BootProject = "/data/parts/Hub7";
    state.IniSettings.AcquisitionOn = -1;
    // Four different bytes, so a swapped byte order or a field read from the wrong offset changes
    // the value.
    state.IniSettings.Spare = 0x12345678;
    state.IniSettings.RecentProjects(1) = "/data/parts/Hub7";
    state.IniSettings.RecentProjects(5) = "/data/parts/Caf\u00e9";
    ASSERT_FALSE(WriteIniFile(state, ini));
    // Taken after the write, so the comparisons below use the settings as the writer left them in
    // memory.
    const TIniSettings written = state.IniSettings;
    EXPECT_EQ(fileBytes(ini), encodeRecord(written));

    state.IniSettings = TIniSettings{};
    // A leftover in a slot that was stored empty. The read must overwrite it; filling just the
    // non-empty slots would leave "stale" behind and break the equality.
    state.IniSettings.RecentProjects(3) = "stale";
    ASSERT_FALSE(ReadIniFile(state, ini));
    EXPECT_EQ(state.IniSettings, written);
    EXPECT_TRUE(msgs.calls.isEmpty());
}

TEST_F(SettingsFiles, ShorterBootPathKeepsTheFileLengthAndItsTail)
{
    const QString ini = resolveIniFile(dir.path());
    // This path has 39 characters and the next one has 4, so the second record can end before the
    // first one did.
    state.IniSettings.BootProject = "/a/rather/long/folder/name/of/a/project";
    ASSERT_FALSE(WriteIniFile(state, ini));
    const QByteArray before = fileBytes(ini);

    state.IniSettings.BootProject = "/p/x";
    ASSERT_FALSE(WriteIniFile(state, ini));
    const QByteArray after = fileBytes(ini);
    const QByteArray record = encodeRecord(state.IniSettings);
    // An ASSERT, because the two slices below compare matching ranges only while both files have
    // the same length.
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.left(record.size()), record);
    EXPECT_EQ(after.mid(record.size()), before.mid(record.size()));

    // The reader must take the path's end from the record itself; the old tail still follows it in
    // the file and must not leak into the result.
    state.IniSettings = TIniSettings{};
    ASSERT_FALSE(ReadIniFile(state, ini));
    EXPECT_EQ(state.IniSettings.BootProject, "/p/x");
}

TEST_F(SettingsFiles, IniNameIsMatchedWithoutRegardToCaseAndThatFileIsWritten)
{
    TIniSettings old;
    old.BootProject = "/old/boot";
    // The file exists under a spelling that differs from the default in case alone, so the
    // resolver has to search the folder instead of building the name.
    putFile(path("ORVO-ndt.INI"), encodeRecord(old));
    const QString ini = resolveIniFile(dir.path());
    EXPECT_EQ(ini, path("ORVO-ndt.INI"));
    ASSERT_FALSE(ReadIniFile(state, ini));
    EXPECT_EQ(state.IniSettings.BootProject, "/old/boot");

    state.IniSettings.BootProject = "/new/boot";
    ASSERT_FALSE(WriteIniFile(state, ini));
    // The whole folder is listed because a writer that fell back to the default spelling would
    // leave a second settings file beside this one.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"ORVO-ndt.INI"});

    // With the exact spelling present as well, that one is the settings file.
    putFile(path("Orvo-NDT.ini"), encodeRecord(old));
    EXPECT_EQ(resolveIniFile(dir.path()), path("Orvo-NDT.ini"));
}

TEST_F(SettingsFiles, ReadOnlyIniIsReportedAndLeftUntouched)
{
    const QString ini = resolveIniFile(dir.path());
    state.IniSettings.BootProject = "/kept";
    ASSERT_FALSE(WriteIniFile(state, ini));
    makeReadOnly(ini);
    const QByteArray hash = QCryptographicHash::hash(fileBytes(ini), QCryptographicHash::Sha256);

    // Memory now differs from the disk, so a write that slipped through would change the hash.
    state.IniSettings.BootProject = "/changed/in/memory";
    EXPECT_FALSE(WriteIniFile(state, ini)); // reported to the operator, not an error
    ASSERT_EQ(msgs.calls.size(), 1);
    EXPECT_EQ(msgs.calls[0].icon, MessageService::Icon::Exclamation);
    EXPECT_EQ(msgs.calls[0].title, "Orvo-NDT");
    EXPECT_EQ(msgs.calls[0].text,
              "The INI file is a Read Only file.\nUnCheck the file's Read Only Property.\n\n " + ini + "\n");
    EXPECT_EQ(QCryptographicHash::hash(fileBytes(ini), QCryptographicHash::Sha256), hash);
    EXPECT_EQ(state.IniSettings.BootProject, "/changed/in/memory");
}

TEST_F(SettingsFiles, FailedIniWriteComesBackAsAnError)
{
    const QString ini = resolveIniFile(dir.path());
    // Faults are counted from the creation of this object, so index 0 is the first file operation
    // of the write below. Creating it earlier would shift the index if other file work came in
    // between.
    FileFaults faults;
    faults.failAt(0, ENOSPC);
    OrvoError e = WriteIniFile(state, ini);
    EXPECT_EQ(e.number, ErrNo::DiskFull);
    // ENOSPC becomes DiskFull, which is printed as 61. The two blanks before the number belong to
    // the expected text.
    EXPECT_EQ(iniStoreErrorText(e), "Error:  61\nProblem storing data to Orvo-NDT.ini");
}

TEST_F(SettingsFiles, MissingIniReadsAsEmpty)
{
    state.IniSettings.BootProject = "/left/over";
    EXPECT_EQ(ReadIniFile(state, path("Orvo-NDT.ini")).number, ErrNo::FileNotFound);
    // A missing file resets the settings rather than keeping the previous ones, so "/left/over" is
    // gone. The read must not create the file as a side effect either.
    EXPECT_EQ(state.IniSettings, TIniSettings{});
    EXPECT_FALSE(QFile::exists(path("Orvo-NDT.ini")));
}

TEST_F(SettingsFiles, NewInstallationGetsAPatternFileOf4208Bytes)
{
    const QString dio = dioFilePath(dir.path());
    EXPECT_TRUE(dio.endsWith("/orvondt.dio"));
    state.DioSettings.PatternActive(3) = 1; // whatever memory held is replaced
    ASSERT_FALSE(InitDioFile(state, dio));
    const QByteArray bytes = fileBytes(dio);
    // 16 bytes of version tag and a record of 4192: 32 bytes, then 16 project names of 256, then
    // two titles of 32. That is 16 + 32 + 4096 + 64 = 4208.
    ASSERT_EQ(bytes.size(), 4208);
    EXPECT_EQ(bytes.left(16), dioVersionTag(AppVersionMajor, AppVersionMinor, AppVersionRevision));
    // Name n starts at 48 + 256 * n. The last one, n = 15, covers 3888 to 4143, and the titles
    // follow at 4144, which is 16 + 4128.
    for (int n = 0; n <= 15; ++n) {
        EXPECT_EQ(state.DioSettings.PatternActive(n), 0);
        EXPECT_EQ(bytes.mid(16 + 32 + 256 * n, 256), QByteArray(256, ' ')) << n;
    }
    EXPECT_EQ(bytes.mid(16, 32), QByteArray(32, '\0'));
    // The titles are zero on disk until the next write, the defaults in memory already.
    EXPECT_EQ(bytes.mid(16 + 4128, 64), QByteArray(64, '\0'));
    EXPECT_EQ(state.DioSettings.LinkOwnTitle.trimmed(), "Invisible Window 2");
    EXPECT_EQ(state.DioSettings.LinkPartnerTitle.trimmed(), "Invisible Window 1");
    EXPECT_TRUE(msgs.calls.isEmpty());
}

TEST_F(SettingsFiles, VersionTagHasFixedWidthFields)
{
    // The width is 4 for "NDT_", 3 and 3 for the first two numbers, 4 for the last and 2 for the
    // dots, 16 in total. The record starts right after it, so a field that grew would shift
    // everything behind it.
    EXPECT_EQ(dioVersionTag(1, 2, 3), QByteArray("NDT_001.002.0003"));
    EXPECT_EQ(dioVersionTag(12, 0, 345), QByteArray("NDT_012.000.0345"));
    EXPECT_EQ(dioVersionTag(AppVersionMajor, AppVersionMinor, AppVersionRevision).size(), 16);
}

TEST_F(SettingsFiles, ExistingPatternFileIsReadAndTitlesRepairedOnlyInMemory)
{
    const QString dio = dioFilePath(dir.path());
    TDioSettings stored;
    // Index 15 is the last pattern, so a loop that stops one short would lose it.
    stored.PatternActive(15) = 1;
    stored.PatternProject(15) = QString("/parts/Hub9.ndt");
    stored.LinkOwnTitle = QString("Line Controller");
    // A title that starts with a blank counts as unset and is replaced by its default, while "Line
    // Controller" above is kept.
    stored.LinkPartnerTitle = QString(" starts with a blank");
    // The tag belongs to another version on purpose: the read must accept it and the next write
    // must replace it.
    putFile(dio, QByteArray("NDT_999.999.9999") + encodeRecord(stored));
    const QByteArray before = fileBytes(dio);

    ASSERT_FALSE(InitDioFile(state, dio));
    EXPECT_EQ(state.DioSettings.PatternActive(15), 1);
    EXPECT_EQ(state.DioSettings.PatternProject(15).trimmed(), "/parts/Hub9.ndt");
    EXPECT_EQ(state.DioSettings.LinkOwnTitle.trimmed(), "Line Controller");
    EXPECT_EQ(state.DioSettings.LinkPartnerTitle.trimmed(), "Invisible Window 1");
    EXPECT_EQ(fileBytes(dio), before);

    ASSERT_FALSE(WriteDioFile(state, dio));
    const QByteArray after = fileBytes(dio);
    EXPECT_EQ(after.left(16), dioVersionTag(AppVersionMajor, AppVersionMinor, AppVersionRevision));
    // The partner title is the second of the two, at 4128 + 32 = 4160 in the record, and its text
    // is 18 characters long. The write is what carries the repair from memory to disk.
    EXPECT_EQ(after.mid(16 + 4160, 18), QByteArray("Invisible Window 1"));
}

TEST_F(SettingsFiles, PatternFileFailureIsReportedAndMemoryKeepsDefaults)
{
    const QString dio = dioFilePath(dir.path());
    FileFaults faults;
    faults.failAt(0, EIO);
    OrvoError e = InitDioFile(state, dio);
    EXPECT_TRUE(e.isError());
    ASSERT_EQ(msgs.messageCount(), 1);
    EXPECT_TRUE(msgs.texts()[0].contains(dio));
    // The defaults have to be in memory even though the file could not be made, because the
    // program goes on with them.
    EXPECT_EQ(state.DioSettings.LinkOwnTitle.trimmed(), "Invisible Window 2");
}

TEST_F(SettingsFiles, PathsTheCodePageCannotCarryAreStoredEmpty)
{
    const QString ini = resolveIniFile(dir.path());
    state.IniSettings.BootProject = "/data/\u6d4b\u8bd5/Hub7";
    state.IniSettings.RecentProjects(1) = "/data/\u6d4b\u8bd5/Hub7";
    // An accented letter that the code page does have, stored in the same list, shows that entries
    // are emptied one by one and not the list as a whole.
    state.IniSettings.RecentProjects(2) = "/data/Caf\u00e9/Hub8";
    ASSERT_FALSE(WriteIniFile(state, ini));
    EXPECT_EQ(state.IniSettings.BootProject, "/data/\u6d4b\u8bd5/Hub7"); // memory keeps it
    // A separate state, so that what is checked came from the file and not from the memory that
    // still holds the full paths.
    AppState read;
    ASSERT_FALSE(ReadIniFile(read, ini));
    EXPECT_TRUE(read.IniSettings.BootProject.isEmpty());
    EXPECT_TRUE(read.IniSettings.RecentProjects(1).isEmpty());
    EXPECT_EQ(read.IniSettings.RecentProjects(2), "/data/Caf\u00e9/Hub8");
}

TEST_F(SettingsFiles, ALinkInPlaceOfASettingsFileIsReplacedNeverWrittenThrough)
{
    // 47 characters repeated 200 times make 9400 bytes. That is longer than the 4208-byte pattern
    // file, so a tail carried over from the link's target would show up in the size and the
    // contents.
    const QByteArray victimBytes = QByteArray("root:x:0:0:a file the station must never touch\n").repeated(200);
    const QString victim = path("victim");
    putFile(victim, victimBytes);
    state.IniSettings.BootProject = "/data/parts/Hub7";
    state.DioSettings.LinkOwnTitle = QStringLiteral("Own");

    struct Case {
        const char *name;
        QString file;
        std::function<OrvoError()> write;
        QByteArray expected;
    };
    // The expected bytes are encoded while the table is built, but the lambdas write the state
    // later through references. The state must therefore stay unchanged inside the loop.
    const Case cases[] = {
        {"settings file", path("Orvo-NDT.ini"), [&] { return WriteIniFile(state, path("Orvo-NDT.ini")); },
         encodeRecord(state.IniSettings)},
        {"pattern file", path("orvondt.dio"), [&] { return WriteDioFile(state, path("orvondt.dio")); },
         dioVersionTag(AppVersionMajor, AppVersionMinor, AppVersionRevision) + encodeRecord(state.DioSettings)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // QFile::link does not overwrite an existing name, so the place has to be free first.
        QFile::remove(c.file);
        ASSERT_TRUE(QFile::link(victim, c.file));
        ASSERT_FALSE(c.write());
        EXPECT_EQ(fileBytes(victim), victimBytes);
        // The name must now be a plain file of its own; an unchanged target alone would not show
        // that the link is gone.
        EXPECT_FALSE(QFileInfo(c.file).isSymLink());
        // Nothing of what the link named is copied into the new file either.
        EXPECT_EQ(fileBytes(c.file), c.expected);

        // A plain file keeps its bytes beyond the new record, as an in-place write leaves them.
        const QByteArray tail = QByteArray("old tail of a longer record");
        // The filler is exactly as long as the record, so after the write no 'x' may remain and
        // the tail must start right behind the new bytes.
        putFile(c.file, QByteArray(c.expected.size(), 'x') + tail);
        ASSERT_FALSE(c.write());
        EXPECT_EQ(fileBytes(c.file), c.expected + tail);
        // Hidden is included so that a leftover temporary file is found even if its name starts
        // with a dot.
        EXPECT_TRUE(QDir(dir.path()).entryList({"*~"}, QDir::Files | QDir::Hidden).isEmpty());
    }
}

TEST_F(SettingsFiles, APlantedLinkUnderTheTemporaryNameIsNotFollowed)
{
    const QString victim = path("victim");
    putFile(victim, "keep me");
    // The link occupies the name that the settings file's temporary copy would take. The write
    // must still succeed, and the target must keep its bytes.
    ASSERT_TRUE(QFile::link(victim, path("Orvo-NDT.ini.tmp~")));
    state.IniSettings.BootProject = "/data/parts/Hub7";
    ASSERT_FALSE(WriteIniFile(state, path("Orvo-NDT.ini")));
    EXPECT_EQ(fileBytes(victim), "keep me");
    EXPECT_EQ(fileBytes(path("Orvo-NDT.ini")), encodeRecord(state.IniSettings));
}
