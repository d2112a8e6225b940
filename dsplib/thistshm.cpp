#include "thistshm.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>


namespace gorlan
{

namespace
{

// Opens the named segment: made anew (then ours, 0600, of the block's size), or
// one that exists, used only when this user made it private and of the
// block's size (or still empty: a sibling process is just making it). Any
// other is refused with the reason in *why.
int openSegment(const std::string &name, std::string *why)
{
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
        if (fchmod(fd, 0600) != 0 || ftruncate(fd, off_t(kThistBlockBytes)) != 0) {
            *why = std::string("cannot be sized: ") + std::strerror(errno);
            close(fd);
            shm_unlink(name.c_str());
            return -1;
        }
        return fd;
    }
    if (errno != EEXIST) {
        *why = std::string("cannot be made: ") + std::strerror(errno);
        return -1;
    }
    fd = shm_open(name.c_str(), O_RDWR, 0);
    if (fd < 0) {
        *why = std::string("cannot be opened: ") + std::strerror(errno);
        return -1;
    }
    struct stat st {
    };
    if (fstat(fd, &st) != 0) {
        *why = std::string("cannot be examined: ") + std::strerror(errno);
    } else if (st.st_uid != geteuid()) {
        *why = "belongs to another user";
    } else if ((st.st_mode & 07777) != 0600) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        *why = std::string("has mode ") + mode + ", not 0600";
    } else if (st.st_size != 0 && size_t(st.st_size) != kThistBlockBytes) {
        *why = "is " + std::to_string(st.st_size) + " bytes, not " + std::to_string(kThistBlockBytes);
    } else if (st.st_size == 0 && ftruncate(fd, off_t(kThistBlockBytes)) != 0) {
        *why = std::string("cannot be sized: ") + std::strerror(errno);
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

} // namespace

ThistMapping::ThistMapping(const std::string &name)
{
    std::string why;
    const int fd = openSegment(name, &why);
    if (fd >= 0) {
        // Alone on the segment means first: clear it while holding it
        // exclusively. The others wait for the shared lock until it is clear.
        const bool first = flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (!first)
            flock(fd, LOCK_SH);
        void *p = mmap(nullptr, kThistBlockBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) {
            m_block = static_cast<ThistSharedBlock *>(p);
            if (first) {
                // The segment outlives the processes that used it: whatever an
                // earlier one left (counts, tables, a negative pre-trigger)
                // must not reach this one. Cleared as a new block would be.
                std::memset(p, 0, kThistBlockBytes);
                m_cleared = true;
                flock(fd, LOCK_SH);
            }
            m_shared = true;
            m_fd = fd;
            return;
        }
        why = std::string("cannot be mapped: ") + std::strerror(errno);
        close(fd);
    }
    std::fprintf(stderr, "thist: shared block %s %s; working on a private block\n", name.c_str(), why.c_str());
    void *p = mmap(nullptr, kThistBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    m_block = p == MAP_FAILED ? nullptr : static_cast<ThistSharedBlock *>(p);
}

ThistMapping::~ThistMapping()
{
    if (m_block)
        munmap(m_block, kThistBlockBytes);
    if (m_fd >= 0)
        close(m_fd); // drops the lock
}

namespace
{

// Plain pointers, not objects with destructors: the unload hook runs after the
// library's static objects are gone.
std::mutex g_mutex;
std::atomic<ThistSharedBlock *> g_block{nullptr};
ThistMapping *g_mapping = nullptr;
char g_name[256];
// Stands in when not even a private mapping could be made.
ThistSharedBlock *lastResort()
{
    static ThistSharedBlock *b = static_cast<ThistSharedBlock *>(std::calloc(1, sizeof(ThistSharedBlock)));
    return b;
}

void attachLocked()
{
    if (g_block.load())
        return;
    const char *env = std::getenv("ORVO_THIST");
    std::snprintf(g_name, sizeof g_name, "%s", env && *env ? env : "/thist");
    try {
        g_mapping = new ThistMapping(g_name);
    } catch (...) {
        g_mapping = nullptr;
    }
    ThistSharedBlock *b = g_mapping && g_mapping->block() ? g_mapping->block() : lastResort();
    g_block.store(b, std::memory_order_release);
}

} // namespace

void thistAttach()
{
    std::lock_guard lock(g_mutex);
    attachLocked();
}

ThistSharedBlock &thist()
{
    if (ThistSharedBlock *b = g_block.load(std::memory_order_acquire))
        return *b;
    std::lock_guard lock(g_mutex);
    attachLocked();
    return *g_block.load();
}

bool thistIsShared()
{
    thist();
    std::lock_guard lock(g_mutex);
    return g_mapping && g_mapping->shared();
}

void thistDetach()
{
    std::lock_guard lock(g_mutex);
    g_block.store(nullptr);
    delete g_mapping;
    g_mapping = nullptr;
}

const char *thistName()
{
    thist();
    return g_name;
}

} // namespace gorlan
