#include "thistshm.h"

#include <atomic>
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

#include "cardlink.h"

namespace gorlan
{

ThistMapping::ThistMapping(const std::string &name)
{
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd >= 0) {
        // Alone on the segment means first: clear it while holding it exclusively.
        bool first = flock(fd, LOCK_EX | LOCK_NB) == 0;
        bool ok = true;
        struct stat st {
        };
        if (fstat(fd, &st) != 0)
            ok = false;
        else if (size_t(st.st_size) < kThistBlockBytes && ftruncate(fd, off_t(kThistBlockBytes)) != 0)
            ok = false;
        void *p =
            ok ? mmap(nullptr, kThistBlockBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
        if (p != MAP_FAILED) {
            m_block = static_cast<ThistSharedBlock *>(p);
            if (first) {
                m_block->ReplayState = 0;
                std::memset(m_block->FileName, 0, sizeof m_block->FileName);
                m_cleared = true;
            }
            flock(fd, LOCK_SH);
            m_shared = true;
            m_fd = fd;
            return;
        }
        close(fd);
    }
    consoleLine("thist: shared block %s not available; working live", name.c_str());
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
