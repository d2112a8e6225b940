// Manager-password hashes, the fallback file and the no-echo terminal reader.
#include "password.h"
#include <cstring>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace ManagerPassword;

namespace {

// Gives the bytes 0x00 to 0x0f in order, the same sixteen that kSaltHex spells out in hex. A fixed
// salt makes hashWithSalt repeatable, so its result can be compared with a key worked out
// beforehand.
QByteArray salt0to15()
{
    QByteArray s;
    for (int i = 0; i < 16; ++i)
        s.append(char(i));
    return s;
}

// Puts a stored line together without checking its parts, so the tests can also build malformed
// ones with it. The second arg call fills %2 and %3 in one pass, so nothing inside the salt text
// is taken for a marker.
QString hashLine(int iterations, const QString &saltHex, const QString &keyHex)
{
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3").arg(iterations).arg(saltHex, keyHex);
}

// Has to stay the hex form of salt0to15(): the expected lines carry this text while hashWithSalt
// gets the bytes.
const QString kSaltHex = QStringLiteral("000102030405060708090a0b0c0d0e0f");

} // namespace

// Keys computed independently (Python's hashlib over the Windows-1252 bytes of the upper-cased text).
TEST(ManagerPasswordHash, MatchesIndependentDerivationOfUpperCasedCp1252Bytes)
{
    // `bytes` is what the entry must become before the derivation, and `keyHex` is the key those
    // bytes give with the fixed salt and 1000 iterations.
    struct Case {
        QString entered;
        QByteArray bytes;
        const char *keyHex;
    };
    // The second entry shows both steps: it is upper-cased first, then each character becomes one
    // Windows-1252 byte, so C A F is 43 41 46, the accented E is c9 and the euro sign is 80.
    const Case cases[] = {
        {QStringLiteral("secret"), QByteArray("SECRET"),
         "936392bc1f3630f6efbd5eb7c4cb251b8b32fc53e10d8145ed1c016975620c7d"},
        {QString::fromUtf8("caf\u00e9\u20ac"), QByteArray::fromHex("434146c980"),
         "b49bc86d6754418ecc83bebc50d05c3cb5ac9b9178dda3110186bec09bb4b6e8"},
        // y-diaeresis upper-cases to U+0178 (0x9F), sharp s to "SS", a character without a byte to '?'
        {QString::fromUtf8("\u00ff\u00df\u4e2d"), QByteArray::fromHex("9f53533f"),
         "0fdbad951f1963295f23f5314df9d6eed0367183965d0fdd5938d87804b6d128"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entered.toStdString());
        // Checked apart from the key, so a failure shows whether the encoding or the derivation
        // changed. Hex keeps the non-ASCII bytes readable in the failure message.
        EXPECT_EQ(passwordBytes(c.entered).toHex(), c.bytes.toHex());
        EXPECT_EQ(hashWithSalt(c.entered, salt0to15(), 1000), hashLine(1000, kSaltHex, QLatin1String(c.keyHex)));
        // The salt and the count have to come from the stored line, since verify gets nothing
        // else. A line with 1000 iterations is accepted although new hashes use more, so raising
        // the count leaves older lines usable.
        EXPECT_TRUE(verify(c.entered, hashLine(1000, kSaltHex, QLatin1String(c.keyHex))));
    }
}

TEST(ManagerPasswordHash, NewHashHasTheFixedFormAndAFreshSalt)
{
    // The same text is hashed twice so that the two salts can be compared below.
    const QString a = hash(QStringLiteral("Secret"));
    const QString b = hash(QStringLiteral("Secret"));
    for (const QString &h : {a, b}) {
        const auto parts = h.split(u'$');
        // An ASSERT, because the lines below index all four fields and would read past the end of
        // a shorter list.
        ASSERT_EQ(parts.size(), 4) << h.toStdString();
        EXPECT_EQ(parts[0], QStringLiteral("pbkdf2-sha256"));
        // A lower bound and not an exact count, so a higher kIterations does not break this test.
        EXPECT_GE(parts[1].toInt(), 200000);
        // Two hex digits for each byte: 16 salt bytes give 32 digits, and the 32-byte key below
        // gives 64.
        EXPECT_EQ(parts[2].size(), 32);
        EXPECT_EQ(parts[3].size(), 64);
        // No chance match is possible in the hex fields, as S, R and T are not hex digits.
        EXPECT_FALSE(h.contains(QStringLiteral("SECRET"), Qt::CaseInsensitive));
    }
    // With a shared salt, equal passwords would show as equal keys.
    EXPECT_NE(a.split(u'$')[2], b.split(u'$')[2]);
    EXPECT_TRUE(verify(QStringLiteral("secret"), a));
    EXPECT_TRUE(verify(QStringLiteral("SECRET"), b));
    // Only letter case is ignored. A trailing blank belongs to the password and is not trimmed
    // away.
    EXPECT_FALSE(verify(QStringLiteral("secret "), a));
    // The production count against the independent key.
    EXPECT_EQ(hashWithSalt(QStringLiteral("secret"), salt0to15(), 200000),
              hashLine(200000, kSaltHex,
                       QStringLiteral("9686ebb31a215a05b63127dc948dd85c327178b0c76f4e8848ae2501deaff9d9")));
}

TEST(ManagerPasswordHash, EmptyAndMalformedStoredValuesNeverMatch)
{
    // The base line is the hash of the empty text on purpose. If a damaged copy of it were still
    // parsed, verify with an empty entry would succeed and the loop would notice; with another
    // password the mismatch would hide the lenient parse.
    const QString good = hashWithSalt(QString(), salt0to15(), 10);
    // Also guards the index into the split line below.
    ASSERT_TRUE(parse(good).has_value());
    const QString key = good.split(u'$')[3];
    struct Case {
        const char *what;
        QString stored;
    };
    // Thirty hex digits make a salt of 15 bytes and 62 make a key of 31, each one byte short.
    // "010" and " 10" would both read as 10 in a forgiving number parse, so they show that the
    // count has just one accepted spelling.
    const Case cases[] = {
        {"empty", QString()},
        {"prefix only", QStringLiteral("pbkdf2-sha256$")},
        {"upper-case hex", hashLine(10, kSaltHex.toUpper(), key)},
        {"short salt", hashLine(10, kSaltHex.left(30), key)},
        {"short key", hashLine(10, kSaltHex, key.left(62))},
        {"zero iterations", hashLine(0, kSaltHex, key)},
        {"leading zero", QStringLiteral("pbkdf2-sha256$010$") + kSaltHex + u'$' + key},
        {"too many iterations", hashLine(kMaxIterations + 1, kSaltHex, key)},
        {"extra field", good + QStringLiteral("$00")},
        {"blank inside", QStringLiteral("pbkdf2-sha256$ 10$") + kSaltHex + u'$' + key},
        {"other algorithm", QStringLiteral("pbkdf2-sha1$10$") + kSaltHex + u'$' + key},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(verify(QString(), c.stored));
        EXPECT_FALSE(verify(QStringLiteral("x"), c.stored));
        // The empty value and the line of the other algorithm lack this prefix, so for them only
        // verify is checked.
        if (c.stored.startsWith(QLatin1String("pbkdf2-sha256$"))) {
            EXPECT_FALSE(parse(c.stored).has_value());
        }
    }
    // The well-formed hash of an empty password does match an empty entry: the
    // dialog and the fallback list never store one.
    EXPECT_TRUE(verify(QString(), good));
}

TEST(ManagerPasswordHash, OlderClearTextIsRecognisedComparedAndUpgraded)
{
    // An older value is the upper-cased password itself, so a value that is neither empty nor a
    // hash line counts as clear text. The lower-case prefix is what tells the two apart.
    EXPECT_TRUE(isLegacyClearText(QStringLiteral("SECRET")));
    EXPECT_TRUE(isLegacyClearText(QStringLiteral("PBKDF2-SHA256$1$AA$BB"))); // upper-cased text is never a hash
    EXPECT_FALSE(isLegacyClearText(QString()));
    EXPECT_FALSE(isLegacyClearText(hashWithSalt(QStringLiteral("x"), salt0to15(), 10)));

    // The entry is upper-cased before it is compared with the clear text, and the whole text has
    // to agree: five of the six letters are not enough.
    EXPECT_TRUE(verify(QStringLiteral("secret"), QStringLiteral("SECRET")));
    EXPECT_FALSE(verify(QStringLiteral("secre"), QStringLiteral("SECRET")));

    QString stored = QStringLiteral("SECRET");
    // Returns true only when it replaced the string, so the result tells a caller whether the
    // value changed.
    EXPECT_TRUE(upgradeInPlace(stored));
    EXPECT_TRUE(parse(stored).has_value());
    // The upgrade uses the count for new hashes. Hashing the already upper-cased text gives the
    // same bytes as hashing the original entry, so "Secret" still matches afterwards.
    EXPECT_EQ(parse(stored)->iterations, kIterations);
    EXPECT_TRUE(verify(QStringLiteral("Secret"), stored));
    EXPECT_FALSE(verify(QStringLiteral("SECRET2"), stored));

    const QString before = stored;
    // Hashing a hash again would make the line text the password, and the real one would no longer
    // match.
    EXPECT_FALSE(upgradeInPlace(stored)); // a hash stays
    EXPECT_EQ(stored, before);
    QString empty;
    EXPECT_FALSE(upgradeInPlace(empty)); // no password stays no password
    EXPECT_TRUE(empty.isEmpty());
}

TEST(ManagerPasswordHash, ConstantTimeEqualsComparesWholeValues)
{
    // The second pair differs in its last byte and the third is a prefix, so both the end of the
    // data and its length must count. Only results are checked here, not timing.
    EXPECT_TRUE(constantTimeEquals(QByteArray("abc"), QByteArray("abc")));
    EXPECT_FALSE(constantTimeEquals(QByteArray("abc"), QByteArray("abd")));
    EXPECT_FALSE(constantTimeEquals(QByteArray("abc"), QByteArray("ab")));
    EXPECT_TRUE(constantTimeEquals(QByteArray(), QByteArray()));
}

// ---- fallback file ---------------------------------------------------------------------

class FallbackFile : public ::testing::Test
{
protected:
    // The test framework builds a new fixture for each test, so every test starts with an empty
    // folder, which is removed with its content at the end.
    QTemporaryDir dir;
    // Has to be the name that load and appendFallbackManagerPassword use within the folder,
    // because the tests write and inspect the file directly.
    QString path() const { return dir.path() + QStringLiteral("/orvondt.pwd"); }
    // Opening for writing empties the file, so each call replaces what was there. Leaving the
    // function closes the file, and the bytes are on disk before load reads them.
    void write(const QByteArray &bytes)
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A file that is missing or cannot be opened gives the same empty result as an empty one.
    QByteArray read() const
    {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(FallbackFile, MissingOrEmptyFileTurnsTheFallbackOff)
{
    EXPECT_TRUE(FallbackManagerPasswords::load(dir.path()).isEmpty());
    write(QByteArray());
    const auto none = FallbackManagerPasswords::load(dir.path());
    EXPECT_TRUE(none.isEmpty());
    EXPECT_FALSE(none.matches(QStringLiteral("anything")));
    // An empty entry must not match merely because the list is empty too.
    EXPECT_FALSE(none.matches(QString()));
}

TEST_F(FallbackFile, OnlyWellFormedHashLinesCountAndClearTextIsNeverAccepted)
{
    const QString h = hashWithSalt(QStringLiteral("backdoor"), salt0to15(), 50);
    // Five lines: empty, blanks only, clear text, the hash, clear text. Two of them end in a
    // carriage return as well, which must be dropped before the hash is parsed. One entry is left,
    // and "Backdoor" matches through that hash and not through the clear-text line.
    write("\n   \nBACKDOOR\r\n" + h.toLatin1() + "\r\nOPEN\n");
    const auto list = FallbackManagerPasswords::load(dir.path());
    ASSERT_EQ(list.hashes().size(), 1);
    EXPECT_TRUE(list.matches(QStringLiteral("Backdoor")));
    EXPECT_FALSE(list.matches(QStringLiteral("open")));
    EXPECT_FALSE(list.matches(QStringLiteral("BACKDOOR2")));
}

TEST_F(FallbackFile, ReadsAtMostTheEntryLimit)
{
    QByteArray text;
    // Three lines more than the limit, each well formed, so only the limit can leave them out.
    // Five iterations keep the many derivations quick.
    for (int i = 0; i < FallbackManagerPasswords::kMaxEntries + 3; ++i)
        text += hashWithSalt(QStringLiteral("p%1").arg(i), salt0to15(), 5).toLatin1() + '\n';
    write(text);
    const auto list = FallbackManagerPasswords::load(dir.path());
    EXPECT_EQ(list.hashes().size(), FallbackManagerPasswords::kMaxEntries);
    EXPECT_TRUE(list.matches(QStringLiteral("p0")));
    // Numbering starts at p0, so the password with the number kMaxEntries is the first one past
    // the limit.
    EXPECT_FALSE(list.matches(QStringLiteral("p%1").arg(FallbackManagerPasswords::kMaxEntries)));
}

TEST_F(FallbackFile, AppendCreatesAPrivateFileAndAddsOneLineEach)
{
    // An empty result means success; a refusal returns a text, as the test for empty passwords and
    // links shows.
    EXPECT_EQ(appendFallbackManagerPassword(dir.path(), QStringLiteral("first")), QString());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &st), 0);
    // The mask drops the file-type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // An existing file too open for others is tightened, and a missing last line end mended.
    QFile f(path());
    // Leaves the last line without its line end, as an editor might.
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(hashWithSalt(QStringLiteral("second"), salt0to15(), 5).toLatin1());
    f.close();
    ::chmod(QFile::encodeName(path()).constData(), 0644);
    // The append has to end the open line first. Otherwise "second" and "third" would run together
    // into one malformed line and both would be lost.
    EXPECT_EQ(appendFallbackManagerPassword(dir.path(), QStringLiteral("third")), QString());
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const QByteArray text = read();
    // One line end for each entry; the one after "second" came from the append that followed it.
    EXPECT_EQ(text.count('\n'), 3);
    EXPECT_FALSE(text.contains("FIRST") || text.contains("first") || text.contains("THIRD"));
    const auto list = FallbackManagerPasswords::load(dir.path());
    ASSERT_EQ(list.hashes().size(), 3);
    for (const char *pw : {"First", "second", "THIRD"})
        EXPECT_TRUE(list.matches(QLatin1String(pw))) << pw;
}

TEST_F(FallbackFile, AppendRefusesAnEmptyPasswordAndASymlink)
{
    // The refusal has to come before the file is created, so no empty file is left behind.
    EXPECT_NE(appendFallbackManagerPassword(dir.path(), QString()), QString());
    EXPECT_FALSE(QFileInfo::exists(path()));

    // The target does not exist, so the link dangles. An append that followed the link would
    // create the target, which the last check would see.
    const QString target = dir.path() + QStringLiteral("/elsewhere");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path()).constData()), 0);
    EXPECT_NE(appendFallbackManagerPassword(dir.path(), QStringLiteral("x")), QString());
    EXPECT_FALSE(QFileInfo::exists(target));
}

// ---- terminal reader ------------------------------------------------------------------------

namespace {

// Owns both ends of a pipe, with -1 for an end that is not open. Do not copy it: each copy would
// close the same descriptors.
struct Pipe {
    int r = -1, w = -1;
    Pipe()
    {
        int fds[2];
        if (::pipe(fds) == 0) {
            r = fds[0];
            w = fds[1];
        }
    }
    ~Pipe()
    {
        closeWrite();
        if (r >= 0)
            ::close(r);
    }
    // Lets the reader see the end of input. The reset to -1 allows the destructor to call this
    // again without closing a number that may belong to another file by then.
    void closeWrite()
    {
        if (w >= 0)
            ::close(w);
        w = -1;
    }
    // Nobody reads while this writes, so the text has to fit into the pipe's buffer or the test
    // would hang.
    void put(const std::string &s) { ASSERT_EQ(::write(w, s.data(), s.size()), ssize_t(s.size())); }
    std::string drain() const
    {
        std::string out;
        char buf[256];
        pollfd p{r, POLLIN, 0};
        // A poll with no waiting time takes only what is already there. The write end is still
        // open, so a plain read on the empty pipe would block.
        while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(r, buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, size_t(n));
        }
        return out;
    }
};

// A pseudo-terminal pair: the program reads from the secondary side, the test types on the primary.
struct Pty {
    int primary = -1, secondary = -1;
    Pty()
    {
        // O_NOCTTY keeps the pair from becoming the test process's controlling terminal. grantpt
        // and unlockpt must succeed before the secondary side can be opened; on failure
        // `secondary` stays -1, which tests can check.
        primary = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (primary < 0 || ::grantpt(primary) != 0 || ::unlockpt(primary) != 0)
            return;
        secondary = ::open(::ptsname(primary), O_RDWR | O_NOCTTY);
    }
    ~Pty()
    {
        if (secondary >= 0)
            ::close(secondary);
        if (primary >= 0)
            ::close(primary);
    }
    // Reads what the terminal showed until `want` appears or a second passes.
    std::string readUntil(const std::string &want, std::string &seen)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        char buf[256];
        // `seen` is kept by the caller and grows over several calls, so a text that has already
        // arrived ends the loop at once. The short poll lets the deadline be checked while the
        // terminal is silent, and on a timeout the caller gets what came so far.
        while (seen.find(want) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{primary, POLLIN, 50};
            if (::poll(&p, 1, 50) > 0) {
                const ssize_t n = ::read(primary, buf, sizeof buf);
                if (n > 0)
                    seen.append(buf, size_t(n));
            }
        }
        return seen;
    }
    void type(const std::string &s) { ASSERT_EQ(::write(primary, s.data(), s.size()), ssize_t(s.size())); }
};

} // namespace

TEST(PasswordTerminal, ReadsOneLineFromAPipe)
{
    // closeAfter closes the write end after the input, which makes the reader meet the end of
    // input instead of waiting for more.
    struct Case {
        const char *what;
        std::string input;
        bool closeAfter;
        std::optional<QString> expected;
    };
    // An empty line is an answer, an empty text, while the end of input without a character is
    // none. Text before the end of input counts even without a line end, and 1025 characters are
    // already too many.
    const Case cases[] = {
        {"plain line", "s3cret\nnext\n", false, QStringLiteral("s3cret")},
        {"carriage return", "s3cret\r\n", false, QStringLiteral("s3cret")},
        {"utf-8", "caf\xc3\xa9\n", false, QString::fromUtf8("caf\u00e9")},
        {"empty line", "\n", false, QString()},
        {"no line end at the end", "last", true, QStringLiteral("last")},
        {"end of input", "", true, std::nullopt},
        {"too long", std::string(1025, 'a') + "\n", false, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Pipe in, out;
        // The input waits in the pipe before the reader starts, so no second thread is needed.
        in.put(c.input);
        if (c.closeAfter)
            in.closeWrite();
        EXPECT_EQ(readPasswordFromTerminal(in.r, out.w, QStringLiteral("Password: ")), c.expected);
        // The prompt is shown exactly once, with nothing after it on a pipe, also when the answer
        // is refused.
        EXPECT_EQ(out.drain(), "Password: ");
    }
}

TEST(PasswordTerminal, ReadsLineByLineSoASecondAnswerIsLeftForTheNextRead)
{
    Pipe in, out;
    // The refused line must be read up to its line end, or the next call would return the
    // remaining x characters. Nothing past that line end may be taken, or "second" would be lost
    // with the first call.
    in.put(std::string(1100, 'x') + "\nsecond\n");
    EXPECT_EQ(readPasswordFromTerminal(in.r, out.w, QString()), std::nullopt);
    EXPECT_EQ(readPasswordFromTerminal(in.r, out.w, QString()), QStringLiteral("second"));
}

TEST(PasswordTerminal, EchoIsOffWhileTypingAndRestoredAfterwards)
{
    Pty pty;
    ASSERT_GE(pty.secondary, 0) << std::strerror(errno);
    termios before {};
    ASSERT_EQ(::tcgetattr(pty.secondary, &before), 0);
    // Without echo at the start, the checks below would pass whatever the reader did.
    ASSERT_TRUE(before.c_lflag & ECHO);

    std::optional<QString> got;
    // The reader blocks until a line is typed, so it needs its own thread. `got` is looked at only
    // after the join.
    std::thread reader([&] { got = readPasswordFromTerminal(pty.secondary, pty.secondary, QStringLiteral("PW: ")); });
    std::string seen;
    // The prompt is the signal to type, so the reader must have switched echo off before showing
    // it. Typing earlier could put the password on the screen.
    pty.readUntil("PW: ", seen);
    pty.type("hunter2\n");
    reader.join();
    // Waits for the line end shown after the entry; an echoed password would be in `seen` by then.
    pty.readUntil("\n", seen);

    EXPECT_EQ(got, QStringLiteral("hunter2"));
    EXPECT_NE(seen.find("PW: "), std::string::npos);
    EXPECT_EQ(seen.find("hunter2"), std::string::npos) << seen;
    termios after {};
    ASSERT_EQ(::tcgetattr(pty.secondary, &after), 0);
    // Compares the whole set of local flags, so any other mode the reader changed has to be put
    // back too.
    EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST(PasswordTerminal, AddFromTerminalAsksTwiceAndStoresOnlyTheHash)
{
    QTemporaryDir dir;
    {
        Pty pty;
        ASSERT_GE(pty.secondary, 0);
        int rc = -1;
        std::thread t([&] { rc = addFallbackPasswordFromTerminal(pty.secondary, pty.secondary, pty.secondary, dir.path()); });
        std::string seen;
        pty.readUntil("password: ", seen);
        pty.type("Spare1\n");
        // The longer text is needed here: `seen` already holds the first "password: " and a wait
        // for that would return at once.
        pty.readUntil("Repeat the password: ", seen);
        pty.type("Spare2\n");
        t.join();
        // Two different answers give 1 and leave no file.
        EXPECT_EQ(rc, 1);
        EXPECT_FALSE(QFileInfo::exists(FallbackManagerPasswords::filePath(dir.path())));
    }
    {
        Pty pty;
        int rc = -1;
        std::thread t([&] { rc = addFallbackPasswordFromTerminal(pty.secondary, pty.secondary, pty.secondary, dir.path()); });
        std::string seen;
        pty.readUntil("password: ", seen);
        pty.type("Spare1\n");
        pty.readUntil("Repeat the password: ", seen);
        pty.type("Spare1\n");
        t.join();
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(seen.find("Spare1"), std::string::npos);
    }
    {
        // From a pipe: one answer; an empty one is refused.
        Pipe in, out;
        // An empty answer is refused with the same result as a mismatch.
        in.put("\n");
        EXPECT_EQ(addFallbackPasswordFromTerminal(in.r, out.w, out.w, dir.path()), 1);
    }
    const auto list = FallbackManagerPasswords::load(dir.path());
    // Of the three attempts in the same folder only the second may have stored anything.
    ASSERT_EQ(list.hashes().size(), 1);
    EXPECT_TRUE(list.matches(QStringLiteral("SPARE1")));
}
