/*
 * Turns an entry name into a callable address in three steps: the cache, then dlopen if no handle
 * is held yet, then dlsym under the respelled name. One mutex covers the handle and the cache, so
 * concurrent first calls load the library once. Only successes are stored, so a failed lookup
 * starts afresh next time.
 */
#include "dspbinder.h"

#include <dlfcn.h>
#include <unistd.h>

namespace orvo
{

DspBinder::DspBinder(std::string libraryPath) : m_path(std::move(libraryPath))
{
    if (m_path.empty())
        m_path = codeFolder() + "libgorlan.so";
}

DspBinder::~DspBinder()
{
    // Closing the library can invalidate the addresses entry() returned, so those must not be
    // called after this.
    if (m_handle && m_unloadAtEnd)
        dlclose(m_handle);
}

DspBinder &DspBinder::instance()
{
    // Never destroyed: entries handed out stay valid until the process ends.
    static DspBinder *binder = [] {
        auto *b = new DspBinder();
        b->m_unloadAtEnd = false;
        return b;
    }();
    return *binder;
}

std::string DspBinder::symbolName(std::string_view entryName)
{
    std::string s(entryName);
    auto at = s.find('@');
    if (at != std::string::npos)
        s[at] = '_';
    return s;
}

std::string DspBinder::codeFolder()
{
    char buf[4096];
    // readlink writes no terminating NUL, so the path is built from n; "/opt/a/app" then yields
    // "/opt/a/".
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "./";
    std::string path(buf, size_t(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

bool DspBinder::loaded() const
{
    std::lock_guard lock(m_mutex);
    return m_handle != nullptr;
}

void *DspBinder::entry(std::string_view entryName, DspBindError *error)
{
    std::lock_guard lock(m_mutex);
    std::string key(entryName);
    if (auto it = m_cache.find(key); it != m_cache.end())
        return it->second;

    auto fail = [&](int number, const char *description) -> void * {
        if (error) {
            error->number = number;
            error->source = QString::fromStdString(key);
            error->description = QString::fromLatin1(description);
        }
        return nullptr;
    };

    if (!m_handle) {
        m_handle = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_handle)
            return fail(kErrDllLoad, "Error in loading DLL");
    }
    void *p = dlsym(m_handle, symbolName(entryName).c_str());
    if (!p)
        return fail(kErrDllEntryNotFound, "Specified DLL function not found");
    // fail captures key by reference, so the move has to come after its last use.
    m_cache.emplace(std::move(key), p);
    if (error)
        *error = DspBindError{};
    return p;
}

} // namespace orvo
