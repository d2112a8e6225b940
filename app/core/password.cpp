/*
 * Turns passwords into salted PBKDF2 text, checks entries against stored text, and keeps a file of
 * fallback hashes that can be filled from a terminal. Hashing and checking both start from
 * passwordBytes, while derive does the PBKDF2 work and counts it. Text with the hash prefix goes
 * through parse before its salt, count or key is used. Loading the fallback file keeps just the
 * lines parse accepts, and matches runs verify over them. The terminal path reads a line, hashes
 * it and appends the result to that same file.
 */
#include "password.h"

#include "filelayer.h"

#include "cp1252.h"

#include <QCryptographicHash>
#include <QFile>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// An empty view passes, so parse tests the field lengths as well.
bool isLowerHex(QStringView s)
{
    for (QChar c : s)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

// Atomic, so derivations running on several threads lose no counts.
std::atomic<quint64> g_iterationsDerived{0};

QByteArray derive(const QByteArray &bytes, const QByteArray &salt, int iterations)
{
    g_iterationsDerived += quint64(iterations);
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, bytes, salt, iterations,
                                              ManagerPassword::kKeyBytes);
}

// write may take fewer bytes than offered, so the loop goes on from what was accepted. After a
// failure errno still holds the cause, which appendFallbackManagerPassword puts in its message.
bool writeAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
}

void writeText(int fd, const QString &text)
{
    if (fd >= 0)
        writeAll(fd, text.toUtf8());
}

} // namespace

namespace ManagerPassword {

// Stored and entered passwords both pass through here. Changing the case rule or the code page
// would make existing hashes stop matching.
QByteArray passwordBytes(const QString &password)
{
    return toCp1252(password.toUpper());
}

QString hashWithSalt(const QString &password, const QByteArray &salt, int iterations)
{
    // The same salt length and iteration range that parse demands, so a text produced here can be
    // read back.
    if (salt.size() != kSaltBytes || iterations < 1 || iterations > kMaxIterations)
        return QString();
    const QByteArray key = derive(passwordBytes(password), salt, iterations);
    if (key.size() != kKeyBytes)
        return QString();
    return QLatin1String(kPrefix) + QString::number(iterations) + u'$' + QString::fromLatin1(salt.toHex()) +
           u'$' + QString::fromLatin1(key.toHex());
}

QString hash(const QString &password)
{
    QByteArray salt(kSaltBytes, Qt::Uninitialized);
    // The generator fills whole 32-bit words: the 16 salt bytes are four of them. kSaltBytes must
    // therefore stay a multiple of 4.
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(salt.data()),
                                         reinterpret_cast<quint32 *>(salt.data() + salt.size()));
    return hashWithSalt(password, salt, kIterations);
}

bool hasHashPrefix(const QString &stored)
{
    return stored.startsWith(QLatin1String(kPrefix));
}

bool isLegacyClearText(const QString &stored)
{
    return !stored.isEmpty() && !hasHashPrefix(stored);
}

std::optional<ParsedHash> parse(const QString &stored)
{
    if (!hasHashPrefix(stored))
        return std::nullopt;
    // The prefix ends in '$', so the rest begins with the iteration count and splits into exactly
    // three fields: count, salt, key.
    const QStringView rest = QStringView(stored).mid(qsizetype(std::strlen(kPrefix)));
    const auto parts = rest.split(u'$');
    if (parts.size() != 3)
        return std::nullopt;
    const QStringView iter = parts[0];
    // Nine digits at most keep toInt from overflowing: 999999999 still fits an int. Refusing a
    // leading zero leaves one spelling for each count, so "0200000" is rejected where "200000" is
    // accepted.
    if (iter.isEmpty() || iter.size() > 9 || iter.front() == u'0')
        return std::nullopt;
    for (QChar c : iter)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    const int iterations = iter.toInt();
    if (iterations < 1 || iterations > kMaxIterations)
        return std::nullopt;
    // Checked before decoding, because QByteArray::fromHex skips characters that are not hex
    // instead of failing. The 32 and 64 digits then give exactly 16 and 32 bytes.
    if (parts[1].size() != 2 * kSaltBytes || parts[2].size() != 2 * kKeyBytes || !isLowerHex(parts[1]) ||
        !isLowerHex(parts[2]))
        return std::nullopt;
    ParsedHash h;
    h.iterations = iterations;
    h.salt = QByteArray::fromHex(parts[1].toLatin1());
    h.key = QByteArray::fromHex(parts[2].toLatin1());
    return h;
}

bool constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    // Differences are gathered with OR and tested after the last byte: 0x41 against 0x43 leaves
    // 0x02 set whatever follows. volatile keeps the compiler from ending the loop early.
    volatile unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

quint64 iterationsDerived()
{
    return g_iterationsDerived.load();
}

bool verify(const QString &entered, const QString &stored)
{
    if (stored.isEmpty())
        return false;
    // Both texts are digested first, so the comparison gets two 32-byte values and never leaves at
    // its length test, which would depend on the length of the stored password.
    if (!hasHashPrefix(stored)) {
        // An older file's clear text, not yet upgraded: both sides upper-cased.
        return constantTimeEquals(QCryptographicHash::hash(passwordBytes(entered), QCryptographicHash::Sha256),
                                  QCryptographicHash::hash(passwordBytes(stored), QCryptographicHash::Sha256));
    }
    const auto h = parse(stored);
    if (!h)
        return false;
    // The salt and count come from the stored text, not from kIterations, so a hash written with a
    // lower count still verifies. A failed derivation gives no 32-byte key and so cannot match.
    return constantTimeEquals(derive(passwordBytes(entered), h->salt, h->iterations), h->key);
}

// A second call changes nothing, since the new value carries the prefix. If hashing fails, stored
// keeps its clear text and the password stays usable.
bool upgradeInPlace(QString &stored)
{
    if (!isLegacyClearText(stored))
        return false;
    const QString hashed = hash(stored);
    if (hashed.isEmpty())
        return false;
    stored = hashed;
    return true;
}

} // namespace ManagerPassword

// ---- fallback passwords ------------------------------------------------------------------

QString FallbackManagerPasswords::filePath(const QString &programFolder)
{
    QString folder = programFolder;
    // Trailing slashes go, so "/opt/app//" and "/opt/app" name the same file.
    while (folder.endsWith(u'/') && folder.size() > 1)
        folder.chop(1);
    return folder + u'/' + QLatin1String(kFileName);
}

FallbackManagerPasswords FallbackManagerPasswords::load(const QString &programFolder)
{
    // Opened without blocking and read only as a regular file: a pipe in its place must
    // not hold up the window.
    LayerFile f;
    if (f.open(filePath(programFolder), FileOpen::Read, QStringLiteral("FallbackManagerPasswords")))
        return {};
    // A hash line is about 120 bytes; anything far larger is not ours.
    const QByteArray data = f.readAt(0, 64 * 1024);
    QStringList hashes;
    int ignored = 0;
    for (const QByteArray &raw : data.split('\n')) {
        const QString line = QString::fromLatin1(raw).trimmed();
        if (line.isEmpty())
            continue;
        // The line was trimmed above, so a carriage return before the line end does not spoil the
        // key field.
        if (!ManagerPassword::parse(line)) {
            ++ignored;
            continue;
        }
        // Only well-formed hashes use up the limit: with two bad lines before four good ones, the
        // first three good ones are kept and three lines are reported as ignored.
        if (hashes.size() >= kMaxEntries) {
            ++ignored;
            continue;
        }
        hashes << line;
    }
    if (ignored > 0)
        qWarning("%s: %d line(s) ignored (not a password hash, or more than %d entries)",
                 qPrintable(filePath(programFolder)), ignored, kMaxEntries);
    return FallbackManagerPasswords(std::move(hashes));
}

bool FallbackManagerPasswords::matches(const QString &entered) const
{
    if (entered.isEmpty())
        return false;
    bool any = false;
    // Every entry is tried, so the time does not tell which one matched.
    for (const QString &h : m_hashes)
        any = ManagerPassword::verify(entered, h) || any;
    return any;
}

QString appendFallbackManagerPassword(const QString &programFolder, const QString &password)
{
    if (password.isEmpty())
        return QStringLiteral("An empty password is not accepted.");
    const QString hashed = ManagerPassword::hash(password);
    if (hashed.isEmpty())
        return QStringLiteral("The password could not be hashed.");
    const QByteArray path = QFile::encodeName(FallbackManagerPasswords::filePath(programFolder));
    // O_APPEND puts the new line after whatever the file holds at the moment of writing, and
    // O_NOFOLLOW makes open fail when the file name itself is a symbolic link.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return QStringLiteral("Cannot open %1: %2").arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(std::strerror(errno)));
    QString error;
    // The mode given to open counts only when the file is created, so an existing file needs this
    // call. If it fails, nothing is written.
    if (::fchmod(fd, 0600) != 0)
        error = QStringLiteral("Cannot set the mode of %1: %2").arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(std::strerror(errno)));
    // A file whose last line has no line end gets one first.
    struct stat st {};
    QByteArray line = hashed.toLatin1() + '\n';
    // The first descriptor is write-only, so the last byte is read through a second one. An empty
    // file skips this and gets no blank first line.
    if (error.isEmpty() && ::fstat(fd, &st) == 0 && st.st_size > 0) {
        const int rfd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (rfd >= 0) {
            char last = '\n';
            if (::pread(rfd, &last, 1, st.st_size - 1) == 1 && last != '\n')
                line.prepend('\n');
            ::close(rfd);
        }
    }
    // fsync makes success mean that the data was handed to the storage device, not just to the
    // system's cache.
    if (error.isEmpty() && (!writeAll(fd, line) || ::fsync(fd) != 0))
        error = QStringLiteral("Cannot write %1: %2").arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(std::strerror(errno)));
    // Reached after earlier errors too, so the descriptor is released on those paths; the first
    // error is the one returned.
    if (::close(fd) != 0 && error.isEmpty())
        error = QStringLiteral("Cannot write %1: %2").arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(std::strerror(errno)));
    return error;
}

// ---- terminal --------------------------------------------------------------------------------

std::optional<QString> readPasswordFromTerminal(int inFd, int outFd, const QString &prompt)
{
    constexpr int kMaxBytes = 1024;
    struct termios saved {};
    const bool tty = ::isatty(inFd) && ::tcgetattr(inFd, &saved) == 0;
    if (tty) {
        struct termios quiet = saved;
        // ICANON keeps line editing in the terminal, so a corrected typing error never arrives
        // here. ECHONL still shows the line end, which moves the cursor on although ECHO is off.
        quiet.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK);
        quiet.c_lflag |= ICANON | ECHONL;
        if (::tcsetattr(inFd, TCSAFLUSH, &quiet) != 0)
            return std::nullopt; // never read a password with the echo on
    }
    writeText(outFd, prompt);

    QByteArray line;
    bool ok = true;
    bool tooLong = false;
    bool gotAny = false;
    // One byte per read, so nothing past the line end is taken from a pipe and a later call finds
    // the next line whole.
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(inFd, &c, 1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (n == 0) {
            // End of input closes a last line without a line end: "abc" is accepted, while no
            // bytes at all count as a failure.
            ok = gotAny;
            break;
        }
        // Set before the line-end test, so a bare Enter gives an empty text rather than nothing,
        // and the caller can tell the two apart.
        gotAny = true;
        if (c == '\n')
            break;
        if (line.size() >= kMaxBytes) {
            tooLong = true; // read on to the line end so the rest is not taken as the next answer
            continue;
        }
        line.append(c);
    }
    // Each way out of the loop, read errors included, leads here, so the echo comes back before
    // the function returns.
    if (tty)
        ::tcsetattr(inFd, TCSAFLUSH, &saved);
    if (line.endsWith('\r'))
        line.chop(1);
    // Clear the copy the line buffer held.
    QString result = QString::fromUtf8(line);
    line.fill('\0');
    if (!ok || tooLong)
        return std::nullopt;
    return result;
}

int addFallbackPasswordFromTerminal(int inFd, int outFd, int errFd, const QString &programFolder)
{
    const bool tty = ::isatty(inFd);
    const auto first = readPasswordFromTerminal(inFd, outFd, QStringLiteral("New fallback manager password: "));
    if (!first) {
        writeText(errFd, QStringLiteral("No password read.\n"));
        return 1;
    }
    if (first->isEmpty()) {
        writeText(errFd, QStringLiteral("An empty password is not accepted.\n"));
        return 1;
    }
    // A pipe is read once, as there is no unseen typing to confirm. On a terminal the two entries
    // must agree in case too, although hashing ignores it.
    if (tty) {
        const auto again = readPasswordFromTerminal(inFd, outFd, QStringLiteral("Repeat the password: "));
        if (!again || *again != *first) {
            writeText(errFd, QStringLiteral("The passwords differ; nothing stored.\n"));
            return 1;
        }
    }
    const QString error = appendFallbackManagerPassword(programFolder, *first);
    if (!error.isEmpty()) {
        writeText(errFd, error + u'\n');
        return 1;
    }
    writeText(outFd, QStringLiteral("Fallback manager password added to %1\n")
                         .arg(FallbackManagerPasswords::filePath(programFolder)));
    return 0;
}
