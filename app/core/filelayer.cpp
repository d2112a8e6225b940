/*
 * Reads, writes, syncs and locks regular files through one descriptor per LayerFile, and replaces
 * whole files by filling a temporary neighbour, syncing it and renaming it over the target.
 * LayerAppender gathers small pieces for writeAt; replaceFile, replaceAppending and overwriteStart
 * all end in replaceWith. While a FileFaults object lives, g_faults points at its state: opens and
 * writes record how to undo themselves per inode, a sync forgets those records, and a planned
 * crash plays them back. After that crash, opens for writing, writes, syncs, removals and renames
 * fail with EIO, while reads still work.
 */
#include "filelayer.h"

#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QMap>

#include <algorithm>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// ---- fault injector state ------------------------------------------------

struct FileFaults::Impl {
    enum class Action { Fail, Short, Crash };
    // Fail and Short report err, and Short alone uses bytes. A Crash is answered with EIO whatever
    // err holds.
    struct Plan {
        Action action;
        int err = 0;
        qint64 bytes = 0;
    };
    // Enough to reverse one write. Writing 5 bytes at 8 into a 10-byte file stores oldSize 10, pos
    // 8 and the 2 bytes that were there; the 3 added bytes need no copy, since cutting back to 10
    // removes them.
    struct Undo {
        qint64 oldSize;
        qint64 pos;
        QByteArray oldBytes;
    };
    struct Tracked {
        QString path;
        bool created = false;   // did not exist before the first tracked open, never synced since
        std::vector<Undo> undo; // writes since the last sync, oldest first
    };

    QMap<int, Plan> plans;
    QMap<QString, int> openFailures; // path -> errno
    int ops = 0;
    bool crashed = false;
    QStringList log;
    // Keyed by inode rather than path, so two descriptors on one file share an undo list and a
    // rename leaves the key valid.
    QMap<QPair<quint64, quint64>, Tracked> files; // by (device, inode)

    static QPair<quint64, quint64> key(int fd)
    {
        struct stat st {
        };
        if (fstat(fd, &st) != 0)
            return {0, 0};
        return {quint64(st.st_dev), quint64(st.st_ino)};
    }

    // The path counts only when the entry is new; a known inode keeps the path it has, which
    // FileLayer::rename updates.
    Tracked &track(int fd, const QString &path)
    {
        auto k = key(fd);
        auto it = files.find(k);
        if (it == files.end())
            it = files.insert(k, Tracked{path, false, {}});
        return it.value();
    }

    // Drop every byte not yet synced, as after a power cut.
    void crash()
    {
        crashed = true;
        for (auto it = files.begin(); it != files.end(); ++it) {
            Tracked &t = it.value();
            QByteArray p = QFile::encodeName(t.path);
            // A file that was created and never synced has no earlier state to go back to, so it
            // goes away whole and its undo list is not needed.
            if (t.created) {
                ::unlink(p.constData());
                continue;
            }
            if (t.undo.empty())
                continue;
            // The undo works through the path with a descriptor of its own, because the entry
            // holds none. That is why the tracked path must follow renames.
            int fd = ::open(p.constData(), O_WRONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            // Newest first, since each record describes the file just before its own write. Oldest
            // first would put back early bytes and then overwrite them with later ones.
            for (auto u = t.undo.rbegin(); u != t.undo.rend(); ++u) {
                // Setting the size comes before the old bytes: it cuts off what the write added,
                // or regrows a file that a truncating open emptied, and pwrite then fills in the
                // contents.
                if (::ftruncate(fd, u->oldSize) != 0)
                    break;
                if (!u->oldBytes.isEmpty() &&
                    ::pwrite(fd, u->oldBytes.constData(), size_t(u->oldBytes.size()), u->pos) < 0)
                    break;
            }
            ::fsync(fd);
            ::close(fd);
            t.undo.clear();
        }
    }
};

namespace
{
using Impl = FileFaults::Impl;
Impl *g_faults = nullptr;
} // namespace

FileFaults::FileFaults() : d(std::make_unique<Impl>())
{
    g_faults = d.get();
}

// Clears the pointer only if it is still this object's, so destroying an older injector does not
// switch off a newer one.
FileFaults::~FileFaults()
{
    if (g_faults == d.get())
        g_faults = nullptr;
}

void FileFaults::failAt(int op, int err)
{
    // Operation numbers start at 0 and are shared by writes and syncs over all files. A second
    // plan for the same number replaces the first.
    d->plans[op] = {Impl::Action::Fail, err, 0};
}

void FileFaults::shortAt(int op, qint64 bytes)
{
    d->plans[op] = {Impl::Action::Short, ENOSPC, bytes};
}

void FileFaults::crashAt(int op)
{
    d->plans[op] = {Impl::Action::Crash, EIO, 0};
}

void FileFaults::failOpen(const QString &path, int err)
{
    d->openFailures[path] = err;
}

int FileFaults::operations() const
{
    return d->ops;
}

bool FileFaults::crashed() const
{
    return d->crashed;
}

QStringList FileFaults::log() const
{
    return d->log;
}

// ---- LayerFile ---------------------------------------------------------------

LayerFile::LayerFile(LayerFile &&other) noexcept
    : m_fd(other.m_fd), m_writable(other.m_writable), m_path(std::move(other.m_path))
{
    // The moved-from object's destructor calls close(), which would otherwise close the descriptor
    // that now belongs here.
    other.m_fd = -1;
}

LayerFile &LayerFile::operator=(LayerFile &&other) noexcept
{
    // Without this test a self-assignment would close the descriptor it is about to keep.
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        m_writable = other.m_writable;
        m_path = std::move(other.m_path);
        other.m_fd = -1;
    }
    return *this;
}

namespace
{

// Opens without waiting (a named pipe would block an ordinary open) and keeps the
// descriptor only for a regular file; the descriptor then blocks again as usual.
int openRegular(const QByteArray &path, int flags, int *err)
{
    // The mode 0666 matters only when O_CREAT makes the file, and the process umask narrows it.
    int fd = ::open(path.constData(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    struct stat st {
    };
    // The check uses the open descriptor, not the path, so the file cannot be swapped between
    // check and use. An err of -1 tells the caller "not a regular file", as errno values are
    // positive.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *err = -1;
        return -1;
    }
    const int fl = ::fcntl(fd, F_GETFL);
    // errno is saved before close(), which may overwrite it.
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        *err = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

OrvoError LayerFile::open(const QString &path, FileOpen mode, const QString &source)
{
    // Any earlier file is closed first, so after a failed open the object is closed rather than
    // still on the old file.
    close();
    if (path.isEmpty())
        return makeError(ErrNo::BadFileName, source);
    if (g_faults) {
        // Matched against the path text exactly as given, and for reading as well as writing;
        // another spelling of the same file is not hit.
        auto it = g_faults->openFailures.find(path);
        if (it != g_faults->openFailures.end())
            return errorFromErrno(it.value(), source);
    }
    QByteArray p = QFile::encodeName(path);
    int err = 0;
    if (mode == FileOpen::Read) {
        int fd = openRegular(p, O_RDONLY, &err);
        if (fd < 0)
            return err < 0 ? makeError(ErrNo::PathFileAccess, source) : errorFromErrno(err, source);
        m_fd = fd;
        m_writable = false;
        m_path = path;
        return {};
    }
    if (g_faults && g_faults->crashed)
        return errorFromErrno(EIO, source);
    struct stat st {
    };
    // stat follows links, so the type and write-bit checks apply to the target. They run before
    // the open because O_TRUNC would already have emptied the file.
    bool existed = ::stat(p.constData(), &st) == 0;
    if (existed && !S_ISREG(st.st_mode))
        return makeError(ErrNo::PathFileAccess, source);
    if (existed && !(st.st_mode & S_IWUSR))
        return makeError(ErrNo::PathFileAccess, source);
    // Read access is asked for even in the writing modes: writeAt reads back the bytes it is about
    // to replace when faults are active.
    int flags = O_RDWR | O_CREAT;
    if (mode == FileOpen::CreateTruncate)
        flags |= O_TRUNC;
    if (mode == FileOpen::CreateNew)
        flags |= O_EXCL | O_NOFOLLOW;
    // A truncating open is a write of its own: remember the old contents for a simulated power cut.
    QByteArray before;
    // Must happen before openRegular, whose O_TRUNC destroys these bytes.
    if (g_faults && existed && mode == FileOpen::CreateTruncate) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            before = f.readAll();
    }
    int fd = openRegular(p, flags, &err);
    if (fd < 0) {
        if (err < 0)
            return makeError(ErrNo::PathFileAccess, source);
        // With O_CREAT a missing file is no error, so ENOENT here means that a folder on the way
        // to it is missing.
        return err == ENOENT ? makeError(ErrNo::PathNotFound, source) : errorFromErrno(err, source);
    }
    m_fd = fd;
    m_writable = true;
    m_path = path;
    if (g_faults) {
        // The truncation is recorded as an undo but not counted in ops, so planned operation
        // numbers refer to writeAt and sync calls alone.
        auto &t = g_faults->track(fd, path);
        if (!existed)
            t.created = true;
        else if (mode == FileOpen::CreateTruncate)
            t.undo.push_back({qint64(before.size()), 0, before});
    }
    return {};
}

OrvoError LayerFile::lockExclusive(const QString &source)
{
    if (m_fd < 0)
        return makeError(ErrNo::BadFileMode, source);
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK, reported as PermissionDenied; only
    // an interrupting signal leads to another try. The lock belongs to the open file, so moving
    // the LayerFile carries it along.
    while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            return makeError(ErrNo::PermissionDenied, source);
        return errorFromErrno(errno, source);
    }
    return {};
}

QPair<quint64, quint64> LayerFile::identity() const
{
    struct stat st {
    };
    if (m_fd < 0 || fstat(m_fd, &st) != 0)
        return {0, 0};
    return {quint64(st.st_dev), quint64(st.st_ino)};
}

void LayerFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_writable = false;
}

qint64 LayerFile::size() const
{
    if (m_fd < 0)
        return -1;
    struct stat st {
    };
    if (fstat(m_fd, &st) != 0)
        return -1;
    return qint64(st.st_size);
}

qint64 LayerFile::readAt(qint64 pos, void *buf, qint64 n) const
{
    if (m_fd < 0 || pos < 0 || n < 0)
        return -1;
    qint64 done = 0;
    auto *out = static_cast<char *>(buf);
    // pread may return fewer bytes than asked, so the loop goes on until n or the end of the file.
    // Asking for 100 bytes of a 60-byte file reads 60, then gets 0 and returns 60.
    while (done < n) {
        ssize_t r = ::pread(m_fd, out + done, size_t(n - done), off_t(pos + done));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            // An error after some bytes were read returns their count; a caller that needs all n
            // must compare the result with n.
            return done > 0 ? done : -1;
        }
        if (r == 0)
            break;
        done += r;
    }
    return done;
}

QByteArray LayerFile::readAt(qint64 pos, qint64 n) const
{
    QByteArray out;
    if (n <= 0)
        return out;
    out.resize(n);
    qint64 got = readAt(pos, out.data(), n);
    // An error and a position past the end both give an empty array here. Callers that must tell
    // them apart check the length, as FileLayer::readAll does.
    out.resize(got > 0 ? got : 0);
    return out;
}

OrvoError LayerFile::writeAt(qint64 pos, const void *buf, qint64 n, const QString &source)
{
    if (m_fd < 0 || !m_writable)
        return makeError(ErrNo::BadFileMode, source);
    if (pos < 0 || n < 0)
        return makeError(ErrNo::BadRecordNumber, source);
    qint64 limit = n;
    int failErr = 0;
    if (g_faults) {
        Impl *f = g_faults;
        // Counted and logged before the crash test, so operations() and log() include writes that
        // are then refused.
        int op = f->ops++;
        f->log << QStringLiteral("write %1 %2 %3").arg(m_path).arg(pos).arg(n);
        if (f->crashed)
            return errorFromErrno(EIO, source);
        auto plan = f->plans.find(op);
        if (plan != f->plans.end()) {
            switch (plan->action) {
            case Impl::Action::Crash:
                // The crash comes before this write has touched the file, so nothing of it remains
                // and only earlier unsynced writes are undone.
                f->crash();
                return errorFromErrno(EIO, source);
            case Impl::Action::Fail:
                return errorFromErrno(plan->err, source);
            case Impl::Action::Short:
                // A planned 30 bytes of a 100-byte write gives limit 30: the loop below really
                // stores 30, and failErr then reports the full disk. The clamp keeps the limit
                // between 0 and n.
                limit = qMin(n, qMax<qint64>(0, plan->bytes));
                failErr = plan->err;
                break;
            }
        }
        // Keep what this write replaces, to drop it again on a simulated power cut.
        auto &t = f->track(m_fd, m_path);
        // Recorded before the first pwrite, so a write that fails halfway can still be undone.
        qint64 oldSize = size();
        Impl::Undo u{oldSize, pos, {}};
        // Only bytes inside the old file can be replaced. A write starting at or past the end is
        // undone by the size alone.
        if (pos < oldSize)
            u.oldBytes = readAt(pos, qMin(limit, oldSize - pos));
        t.undo.push_back(std::move(u));
    }
    const auto *in = static_cast<const char *>(buf);
    qint64 done = 0;
    while (done < limit) {
        ssize_t w = ::pwrite(m_fd, in + done, size_t(limit - done), off_t(pos + done));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return errorFromErrno(errno, source);
        }
        // No progress without an error would loop forever, so it is taken as a full disk.
        if (w == 0)
            return errorFromErrno(ENOSPC, source);
        done += w;
    }
    // Reached only after the shortened part is in the file.
    if (failErr)
        return errorFromErrno(failErr, source);
    return {};
}

OrvoError LayerFile::sync(const QString &source)
{
    if (m_fd < 0)
        return makeError(ErrNo::BadFileMode, source);
    // A sync takes its number from the same counter as writeAt. A Fail or Short plan on it returns
    // the error before fdatasync, so the undo records stay and a later crash still drops those
    // writes.
    if (g_faults) {
        Impl *f = g_faults;
        int op = f->ops++;
        f->log << QStringLiteral("sync %1").arg(m_path);
        if (f->crashed)
            return errorFromErrno(EIO, source);
        auto plan = f->plans.find(op);
        if (plan != f->plans.end()) {
            if (plan->action == Impl::Action::Crash) {
                f->crash();
                return errorFromErrno(EIO, source);
            }
            return errorFromErrno(plan->err, source);
        }
    }
    while (::fdatasync(m_fd) != 0) {
        if (errno != EINTR)
            return errorFromErrno(errno, source);
    }
    // The current contents become the state that a later crash goes back to, including writes made
    // through other descriptors of the same file.
    if (g_faults) {
        auto &t = g_faults->track(m_fd, m_path);
        t.undo.clear();
        t.created = false;
    }
    return {};
}

// The file is held by reference and must outlive the appender. A piece size below 1 is raised to
// 1.
LayerAppender::LayerAppender(LayerFile &file, const QString &source, qint64 pieceBytes)
    : m_file(file), m_source(source), m_piece(qMax<qint64>(1, pieceBytes))
{
    m_buffer.reserve(m_piece);
}

OrvoError LayerAppender::append(const char *bytes, qint64 n)
{
    if (m_error)
        return m_error;
    // With a piece of 262144 and 200000 bytes gathered, appending 100000 writes the 200000 and
    // gathers the 100000. Order in the file holds because the gathered bytes go out before
    // anything new.
    if (m_buffer.size() + n > m_piece) {
        if (OrvoError e = flush())
            return e;
        // The buffer is empty at this point, so a block that would fill it goes straight to the
        // file without a copy.
        if (n >= m_piece) {
            m_error = m_file.writeAt(m_pos, bytes, n, m_source);
            if (!m_error)
                m_pos += n;
            return m_error;
        }
    }
    m_buffer.append(bytes, n);
    return {};
}

// Must be called after the last append, since the destructor writes nothing. m_pos moves on only
// after a successful write, and an empty buffer causes no writeAt and so no counted operation.
OrvoError LayerAppender::flush()
{
    if (m_error || m_buffer.isEmpty())
        return m_error;
    m_error = m_file.writeAt(m_pos, m_buffer, m_source);
    if (!m_error) {
        m_pos += m_buffer.size();
        m_buffer.resize(0); // keeps its room for the next piece
    }
    return m_error;
}

// ---- path operations -----------------------------------------------------------

namespace FileLayer
{

bool exists(const QString &path)
{
    if (path.isEmpty())
        return false;
    struct stat st {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// A missing file is not read-only, which lets replaceWith create new files.
bool isReadOnly(const QString &path)
{
    if (path.isEmpty())
        return false;
    struct stat st {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return !(st.st_mode & S_IWUSR);
}

// lstat looks at the link itself, so a link whose target is gone still counts as present, unlike
// in exists().
bool present(const QString &path)
{
    struct stat st {
    };
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

QString withExtensionAnyCase(const QString &stem, const QString &extension)
{
    const QString exact = stem + extension;
    if (present(exact))
        return exact;
    const QFileInfo info(exact);
    const QString base = QFileInfo(stem).fileName();
    const QDir dir = info.dir();
    // System and Hidden bring in broken links, special files and dot names, in line with what
    // present() accepts.
    QStringList names = dir.entryList(QDir::Files | QDir::System | QDir::Hidden,
                                      QDir::Unsorted);
    // The folder order is arbitrary; sorting by encoded bytes makes the pick among ".DAT" and
    // ".Dat" the same on each run, here ".DAT".
    std::sort(names.begin(), names.end(),
              [](const QString &a, const QString &b) { return QFile::encodeName(a) < QFile::encodeName(b); });
    // Only the extension ignores case: stem "Data" with ".txt" finds "Data.TXT" but not
    // "data.TXT".
    for (const QString &name : names)
        if (name.size() == base.size() + extension.size() && name.startsWith(base) &&
            name.mid(base.size()).compare(extension, Qt::CaseInsensitive) == 0)
            return dir.filePath(name);
    return exact;
}

OrvoError remove(const QString &path, const QString &source)
{
    if (g_faults && g_faults->crashed)
        return errorFromErrno(EIO, source);
    if (::unlink(QFile::encodeName(path).constData()) != 0)
        return errorFromErrno(errno, source);
    return {};
}

OrvoError rename(const QString &from, const QString &to, const QString &source)
{
    if (g_faults && g_faults->crashed)
        return errorFromErrno(EIO, source);
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return errorFromErrno(errno, source);
    if (g_faults) {
        // Keeps crash() working on the file under its new name. The entry is found by path because
        // the map key is an inode.
        for (auto &t : g_faults->files)
            if (t.path == from)
                t.path = to;
    }
    return {};
}

OrvoError readAll(const QString &path, QByteArray *out, const QString &source)
{
    out->clear();
    LayerFile f;
    if (OrvoError e = f.open(path, FileOpen::Read, source))
        return e;
    qint64 n = f.size();
    if (n < 0)
        return makeError(ErrNo::DeviceIoError, source);
    *out = f.readAt(0, n);
    // The size was taken beforehand, so a file that shrinks meanwhile is an error rather than a
    // short result. On this error out still holds the bytes that were read.
    if (out->size() != n)
        return makeError(ErrNo::DeviceIoError, source);
    return {};
}

OrvoError replaceFile(const QString &path, const QByteArray &bytes, const QString &source)
{
    return replaceWith(
        path, [&](LayerFile &f) { return f.writeAt(0, bytes, source); }, source);
}

OrvoError replaceAppending(const QString &path, const std::function<OrvoError(LayerAppender &)> &fill,
                           const QString &source)
{
    return replaceWith(
        path,
        [&](LayerFile &f) {
            LayerAppender out(f, source);
            OrvoError e = fill(out);
            // Writes the last gathered piece before replaceWith syncs. It also returns an earlier
            // append failure that fill did not pass on.
            if (!e)
                e = out.flush();
            return e;
        },
        source);
}

OrvoError overwriteStart(const QString &path, const QByteArray &head, const QString &source)
{
    constexpr qint64 kLargestKept = 1 << 20;
    QByteArray bytes = head;
    struct stat st {
    };
    // A 4-byte head over a 10-byte file gives the head followed by the old bytes 4 to 9. An old
    // file no longer than head adds nothing.
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size > head.size() && st.st_size <= kLargestKept) {
        QByteArray old;
        // The length is tested again because the file may have changed since lstat.
        if (!readAll(path, &old, source) && old.size() > head.size())
            bytes += old.mid(head.size());
    }
    return replaceFile(path, bytes, source);
}

OrvoError replaceWith(const QString &path, const std::function<OrvoError(LayerFile &)> &fill,
                      const QString &source, LayerFile *keepOpen)
{
    // A rename needs write permission on the folder only, so without this test a read-only file
    // would be replaced.
    if (isReadOnly(path))
        return makeError(ErrNo::PathFileAccess, source);
    // Beside the target, so that both names are on one file system, as rename requires.
    QString tmp = path + QStringLiteral(".tmp~");
    // A leftover (or a planted link) under the temporary name goes first; the new file is
    // then made exclusively, so nothing is written through a link.
    struct stat st {
    };
    if (::lstat(QFile::encodeName(tmp).constData(), &st) == 0 && !S_ISDIR(st.st_mode))
        (void)remove(tmp, source);
    LayerFile f;
    if (OrvoError e = f.open(tmp, FileOpen::CreateNew, source))
        return e;
    OrvoError e = fill(f);
    // The sync must precede the rename; otherwise a power cut could leave the final name on a file
    // whose contents never reached the disk.
    if (!e)
        e = f.sync(source);
    // Until the rename the target has not been touched, so dropping the temporary file leaves the
    // old contents in place. After a simulated crash remove() refuses, but crash() has already
    // unlinked the unsynced file.
    if (e) {
        f.close();
        remove(tmp, source);
        return e;
    }
    if (!keepOpen)
        f.close();
    if (OrvoError e = rename(tmp, path, source)) {
        f.close();
        remove(tmp, source);
        return e;
    }
    // Handed over only after the rename succeeded. The assignment closes whatever keepOpen held
    // before.
    if (keepOpen)
        *keepOpen = std::move(f);
    // The new name itself must survive a power cut too.
    syncFolderOf(path);
    return {};
}

void syncFolderOf(const QString &path)
{
    // absolutePath gives a folder even for a bare file name, namely the current one. This folder
    // sync is not a counted operation.
    QString folder = QFileInfo(path).absolutePath();
    int dfd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

} // namespace FileLayer
