#pragma once
// The manager password of a project and the program-wide fallback passwords.
//
// A project header never holds the manager password in the clear: element 2 of
// TProjectHeader.Password holds
//     pbkdf2-sha256$<iterations>$<salt hex>$<key hex>
// PBKDF2-HMAC-SHA256 over the Windows-1252 bytes of the upper-cased password,
// with a 16-byte random salt and a 32-byte key (lower-case hex). Entries are
// upper-cased before hashing, so "secret" and "SECRET" are the same password.
//
// Older projects kept the upper-cased password itself; such a value is
// recognised (it does not start with the lower-case prefix, which an
// upper-cased text never can) and replaced by its hash when the project loads.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace ManagerPassword {

inline constexpr const char *kPrefix = "pbkdf2-sha256$";
inline constexpr int kIterations = 200000; // what new hashes use
inline constexpr int kSaltBytes = 16;
inline constexpr int kKeyBytes = 32;
// A stored hash asking for more work than the program itself writes is refused:
// a crafted project must not hold the window thread. With the fallback entries'
// limit, a wrong password costs at most 4 x kMaxIterations (about 1.6 s here).
inline constexpr int kMaxIterations = kIterations;

// The bytes that are hashed: the upper-cased text in Windows-1252 (a character
// the code page lacks becomes '?').
QByteArray passwordBytes(const QString &password);

// A new hash of `password` with a fresh salt from the system's random source.
QString hash(const QString &password);
// The same with a given salt and iteration count (tests, known vectors).
// An empty result when salt is not kSaltBytes long or iterations is outside 1..kMaxIterations.
QString hashWithSalt(const QString &password, const QByteArray &salt, int iterations);

struct ParsedHash {
    int iterations = 0;
    QByteArray salt; // kSaltBytes
    QByteArray key;  // kKeyBytes
};
// The parts of a well-formed hash; nothing for anything else (including a
// value with the prefix but a bad field, which never matches an entry).
std::optional<ParsedHash> parse(const QString &stored);

// True when `stored` starts with the hash prefix (well-formed or not).
bool hasHashPrefix(const QString &stored);
// True for a non-empty value of an older file: clear text, not a hash.
bool isLegacyClearText(const QString &stored);

// Iterations derived by this process so far (every check adds what it cost).
quint64 iterationsDerived();

// Whether `entered` is the password `stored` stands for. An empty stored value
// never matches; a malformed hash never matches; an older clear-text value is
// compared upper-cased. Key bytes are compared in constant time.
bool verify(const QString &entered, const QString &stored);

// Replaces an older clear-text value by its hash, in place. True when it did;
// empty values and hashes stay as they are.
bool upgradeInPlace(QString &stored);

// Whether a manager password is set (a non-empty stored value).
inline bool isSet(const QString &stored) { return !stored.isEmpty(); }

// Equal byte strings, in time that depends only on their lengths.
bool constantTimeEquals(const QByteArray &a, const QByteArray &b);

} // namespace ManagerPassword

// Manager passwords every project accepts in entry mode besides its own: one
// hash per line in "orvondt.pwd" in the program folder. None is built in; a
// missing or empty file turns the fallback off. Lines that are not a
// well-formed hash are ignored (clear text is never accepted).
class FallbackManagerPasswords
{
public:
    static constexpr const char *kFileName = "orvondt.pwd";
    // At most this many hashes are read: each costs one key derivation per entry, and a
    // wrong password is checked against all of them besides the project's own.
    static constexpr int kMaxEntries = 3;

    FallbackManagerPasswords() = default;
    explicit FallbackManagerPasswords(QStringList hashes) : m_hashes(std::move(hashes)) {}

    // Reads programFolder + "/orvondt.pwd"; an unreadable or missing file gives an empty list.
    static FallbackManagerPasswords load(const QString &programFolder);
    static QString filePath(const QString &programFolder);

    bool isEmpty() const { return m_hashes.isEmpty(); }
    const QStringList &hashes() const { return m_hashes; }
    // Whether `entered` matches any entry. An empty entry never matches.
    bool matches(const QString &entered) const;

private:
    QStringList m_hashes;
};

// Appends the hash of `password` to programFolder + "/orvondt.pwd", creating
// the file with mode 0600 (an existing file is set to 0600 too). Refuses an
// empty password. Returns an empty text on success, otherwise what went wrong.
QString appendFallbackManagerPassword(const QString &programFolder, const QString &password);

// Reads one line from inFd with the terminal's echo off when inFd is a
// terminal (a pipe is read as it is), after writing `prompt` to outFd. The
// line end is not part of the result. Nothing on end of input before any
// character, on a read error, or on a line longer than 1,024 bytes. The bytes
// are read as UTF-8.
std::optional<QString> readPasswordFromTerminal(int inFd, int outFd, const QString &prompt);

// What `--add-fallback-password` does: asks twice on the terminal (once on a
// pipe), appends the hash, reports to errFd. Returns the process exit status
// (0 success).
int addFallbackPasswordFromTerminal(int inFd, int outFd, int errFd, const QString &programFolder);
