#pragma once
// Shared by the export bodies: no exception crosses an export, and an export
// whose operation is not in this build says so once per call on the console.
#include <exception>
#include <new>

#include "cardlink.h"

namespace gorlan
{

// Runs body; any exception becomes one console line and the fallback result
// (a failed allocation is a status, never the end of the calling process).
template <class R, class F> R guarded(const char *name, R fallback, F &&body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        consoleLine("%s: out of memory", name);
    } catch (const std::exception &e) {
        consoleLine("%s: %s", name, e.what());
    } catch (...) {
        consoleLine("%s: failed", name);
    }
    return fallback;
}

template <class F> void guardedVoid(const char *name, F &&body) noexcept
{
    try {
        body();
    } catch (...) {
        consoleLine("%s: failed", name);
    }
}

inline int notYet(const char *name)
{
    consoleLine("%s: not available in this build", name);
    return 0;
}

} // namespace gorlan
