#pragma once
// The one way the core touches files: whole-record reads and writes at fixed
// positions, explicit data syncs, and a fault injector that tests use to make
// a chosen write or sync fail, write short, or stop the run as a power cut
// would (every byte not yet synced is dropped).
#include "errors.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QPair>
#include <functional>
#include <memory>

enum class FileOpen {
    Read,           // read only; never creates
    ReadWrite,      // read and write; creates a missing file
    CreateTruncate, // write a new file from empty
    CreateNew,      // write a file that must not exist yet; never follows a link
};

class LayerFile
{
  public:
    LayerFile() = default;
    ~LayerFile() { close(); }
    LayerFile(LayerFile &&other) noexcept;
    LayerFile &operator=(LayerFile &&other) noexcept;
    LayerFile(const LayerFile &) = delete;
    LayerFile &operator=(const LayerFile &) = delete;

    // Opening for writing refuses a read-only file (no owner write bit) with 75,
    // also for root, for whom permissions deny nothing. Whatever the mode, only a
    // regular file is used (anything else is 75), and the open never waits (a named
    // pipe in a file's place cannot block the caller).
    OrvoError open(const QString &path, FileOpen mode, const QString &source);
    bool isOpen() const { return m_fd >= 0; }
    bool isWritable() const { return m_fd >= 0 && m_writable; }
    void close();
    const QString &path() const { return m_path; }

    qint64 size() const; // -1 when not open
    // Reads up to n bytes at pos; returns the count read (short at the end of the file), -1 on error.
    qint64 readAt(qint64 pos, void *buf, qint64 n) const;
    QByteArray readAt(qint64 pos, qint64 n) const;
    // Writes all n bytes at pos, or reports why not.
    OrvoError writeAt(qint64 pos, const void *buf, qint64 n, const QString &source);
    OrvoError writeAt(qint64 pos, const QByteArray &bytes, const QString &source)
    {
        return writeAt(pos, bytes.constData(), bytes.size(), source);
    }
    // fdatasync: the bytes written so far survive a power cut.
    OrvoError sync(const QString &source);
    // An exclusive advisory lock (flock) on the open file, taken without waiting: 70 when
    // another open of the file holds one. Released when the file is closed.
    OrvoError lockExclusive(const QString &source);
    // Device and inode of the open file; {0, 0} when not open.
    QPair<quint64, quint64> identity() const;

  private:
    int m_fd = -1;
    bool m_writable = false;
    QString m_path;
};

// Writes a file front to back, gathering small pieces into large writes, so a long report
// is streamed out without being held in memory.
class LayerAppender
{
  public:
    LayerAppender(LayerFile &file, const QString &source, qint64 pieceBytes = 1 << 18);
    LayerAppender(const LayerAppender &) = delete;
    LayerAppender &operator=(const LayerAppender &) = delete;

    OrvoError append(const char *bytes, qint64 n);
    OrvoError append(const QByteArray &bytes) { return append(bytes.constData(), bytes.size()); }
    // Writes what is gathered; the first failure sticks and every later call reports it.
    OrvoError flush();
    qint64 written() const { return m_pos + m_buffer.size(); }

  private:
    LayerFile &m_file;
    QString m_source;
    qint64 m_piece;
    qint64 m_pos = 0;
    QByteArray m_buffer;
    OrvoError m_error;
};

namespace FileLayer
{
bool exists(const QString &path);     // a regular file (or a link to one) exists at path
bool isReadOnly(const QString &path); // exists and its mode has no owner write bit; never access()
// Something other than a folder is at path (a regular file, a pipe, a device, a link).
bool present(const QString &path);
// stem + extension as it is on disk, whatever the letter case of the extension (files
// copied from other systems often carry it in capitals): the exact spelling when present,
// otherwise the first match in byte order, otherwise stem + extension itself.
QString withExtensionAnyCase(const QString &stem, const QString &extension);
OrvoError remove(const QString &path, const QString &source);
OrvoError rename(const QString &from, const QString &to, const QString &source);
// The whole file; a missing file is error 53.
OrvoError readAll(const QString &path, QByteArray *out, const QString &source);
// Writes bytes to a temporary file beside path, syncs it and renames it over path (a link
// at path is replaced, never followed).
OrvoError replaceFile(const QString &path, const QByteArray &bytes, const QString &source);
// Replaces the start of a small settings file with head, keeping what the old file holds
// beyond it, as an in-place write would leave it, but through replaceFile: the old
// bytes are kept only from a regular file (never from what a link names) of at most 1 MiB.
OrvoError overwriteStart(const QString &path, const QByteArray &head, const QString &source);
// The same with the temporary file filled by fill. With keepOpen the temporary file's handle
// (and any lock fill took on it) is handed over once it carries the name, instead of closed.
OrvoError replaceWith(const QString &path, const std::function<OrvoError(LayerFile &)> &fill,
                      const QString &source, LayerFile *keepOpen = nullptr);
// Syncs the folder that holds path, so a name just given there survives a power cut.
void syncFolderOf(const QString &path);
// The streaming form of replaceFile: fill appends the new contents in pieces to the
// temporary file beside path, which is then synced and renamed over path (and the folder
// synced), or removed when anything fails.
OrvoError replaceAppending(const QString &path, const std::function<OrvoError(LayerAppender &)> &fill,
                           const QString &source);
} // namespace FileLayer

// Fault injection for the file layer; active while the object lives (one at a time).
// Every writeAt and every sync is one operation, numbered from 0 in call order.
class FileFaults
{
  public:
    FileFaults();
    ~FileFaults();
    FileFaults(const FileFaults &) = delete;
    FileFaults &operator=(const FileFaults &) = delete;

    void failAt(int op, int err);       // the operation fails with errno err and does nothing
    void shortAt(int op, qint64 bytes); // the write stores only its first bytes, then reports a full disk
    void crashAt(int op); // the run stops there: unsynced bytes are dropped, nothing more is written
    // Every open of path (as given) fails with errno err, as an unreadable file or an I/O error would.
    void failOpen(const QString &path, int err);

    int operations() const; // operations seen so far
    bool crashed() const;
    QStringList log() const; // "write <path> <pos> <n>", "sync <path>", one per operation

    struct Impl;

  private:
    std::unique_ptr<Impl> d;
};
