// fenrow2k: the driver-wide trace ring, its mask and the trace request.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "fenrow2k.h"

namespace fenrow2k {

// Keeps a ring of trace text for the driver, filled by formatted lines and emptied into the
// debugger or a caller's buffer. A line is checked against traceMask, built on the stack, stamped
// and sent to the debugger if the mask asks for it, then appended under traceLock. Readers advance
// traceReadPos under the same lock, and equal read and write positions mean an empty ring. The
// state must be created before the first trace call, because its locks are made with it; it is
// null when memory runs out.
DriverState *createDriverState(Driver *driver)
{
    void *p = allocMemory(sizeof(DriverState), kPoolTag, kNonPaged);
    if (!p)
        return nullptr;
    auto *d = new (p) DriverState;
    d->driver = driver;
    d->traceLock = initMutex();
    d->keptLock = initMutex();
    return d;
}

void destroyDriverState(DriverState *d)
{
    if (!d)
        return;
    // Both locks still exist while the kept areas are freed. The destructor is called by hand
    // because the object was built with placement new.
    freeKeptDmaAreas(d);
    destroyMutex(d->keptLock);
    destroyMutex(d->traceLock);
    d->~DriverState();
    freeMemory(d, sizeof(DriverState), kNonPaged);
}

bool traceEnabled(const DriverState *d, uint32_t bits)
{
    // All the bits asked for must be set: 0x3 fails against a mask of 0x1, while 0 passes with any
    // mask.
    return (d->traceMask.load() & bits) == bits;
}

namespace {

// Appends under the trace lock, wrapping at the ring's wrap length; unread
// text is overwritten without notice.
void append(DriverState *d, const char *text, size_t n)
{
    acquire(d->traceLock);
    for (size_t i = 0; i < n; ++i) {
        d->traceRing[d->traceWritePos] = text[i];
        d->traceWritePos = (d->traceWritePos + 1) % kTraceWrap;
    }
    release(d->traceLock);
}

uint32_t unreadLocked(const DriverState *d)
{
    // The caller holds traceLock. After a wrap the count is tail plus head: 10 bytes before the
    // end and 5 after it give 15.
    return d->traceWritePos >= d->traceReadPos ? d->traceWritePos - d->traceReadPos
                                               : kTraceWrap - d->traceReadPos + d->traceWritePos;
}

void vtrace(DriverState *d, uint32_t category, const char *format, va_list ap)
{
    // One load serves the whole line, so a mask change midway cannot split its decisions. Category
    // 0 passes even a mask of 0.
    const uint32_t mask = d->traceMask.load();
    if ((mask & category) != category)
        return;
    // The line is built before the lock is taken; a longer one is cut.
    char line[kTraceLineBytes];
    int n = 0;
    if (mask & TRACE_STAMPS) {
        const int64_t now = elapsedTicks(0);
        acquire(d->traceLock);
        if (d->firstStamp) {
            d->firstStamp = false;
            d->timeBase = now;
        }
        // Time counts from the first stamped line: 12345678 ticks print as 1.2345678 seconds. A
        // line that read its time first but got the lock second comes out negative and takes the
        // blank stamp, which has the same width.
        const int64_t elapsed = now - d->timeBase;
        release(d->traceLock);
        if (elapsed < 100000)   // the first 10 ms
            n = std::snprintf(line, sizeof line, "    .        ");
        else
            n = std::snprintf(line, sizeof line, "%4u.%07u ", static_cast<unsigned>(elapsed / 10000000),
                              static_cast<unsigned>(elapsed % 10000000));
    }
    n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "FENRW2K: ");
    std::vsnprintf(line + n, sizeof line - static_cast<size_t>(n), format, ap);
    if (mask & TRACE_TO_DEBUGGER)
        debugPrint("%s", line);
    // The length comes from strlen because vsnprintf's result also counts characters that were cut
    // off.
    append(d, line, std::strlen(line));
}

} // namespace

void traceWrite(DriverState *d, uint32_t category, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vtrace(d, category, format, ap);
    va_end(ap);
}

void traceWriteUnmasked(DriverState *d, const char *format, ...)
{
    char message[kTraceLineBytes];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    // Passed through %s, the finished message cannot have its own percent signs read as formats.
    traceWrite(d, 0, "%s", message);
}

void traceHexDump(DriverState *d, const char *title, uint32_t base, const uint8_t *bytes, uint32_t count)
{
    traceWrite(d, 0, "%s", title);
    for (uint32_t at = 0; at < count; at += 16) {
        char line[kTraceLineBytes];
        int n = std::snprintf(line, sizeof line, "   %08x:", base + at);
        // The last row may be short: 20 bytes from base 0x100 give 16 at 00000100 and 4 at
        // 00000110.
        for (uint32_t i = at; i < count && i < at + 16; ++i)
            n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %02x", bytes[i]);
        traceWrite(d, 0, "%s\n", line);
    }
}

void traceAttach(DriverState *d, uint32_t flags, bool start)
{
    if (start) {
        // Flag 0x4 keeps the old text in the ring. Flag 0x8 leaves the mask on after the start
        // line; without it the mask is 0 until the end call or a trace request sets it.
        if (!(flags & 0x4)) {
            acquire(d->traceLock);
            d->traceReadPos = d->traceWritePos = 0;
            release(d->traceLock);
        }
        d->traceMask.store(flags);
        traceWrite(d, 0, "********************* Start of Attach Process ************************\n");
        if (!(flags & 0x8))
            d->traceMask.store(0);
        return;
    }
    d->traceMask.store(flags);
    traceWrite(d, 0, "********************* End of Attach Process ************************\n");
}

uint32_t traceUnread(DriverState *d)
{
    acquire(d->traceLock);
    const uint32_t n = unreadLocked(d);
    release(d->traceLock);
    return n;
}

void traceFlush(DriverState *d)
{
    acquire(d->traceLock);
    while (unreadLocked(d) > 0) {
        // Pieces of at most 63 characters; one that would cross the ring's
        // end is printed in two.
        uint32_t n = std::min<uint32_t>(63, unreadLocked(d));
        // With 10 bytes left before the ring's end and 100 unread, the pieces are 10, 63 and 27.
        n = std::min(n, kTraceWrap - d->traceReadPos);
        char piece[64];
        std::memcpy(piece, d->traceRing + d->traceReadPos, n);
        piece[n] = 0;
        debugPrint("%s", piece);
        d->traceReadPos = (d->traceReadPos + n) % kTraceWrap;
    }
    release(d->traceLock);
}

void traceControl(DriverState *d, Request *rq, IoctlParams &p)
{
    p.setErrorCode(0);
    p.setU32(20, 0);
    const uint32_t ops = p.u32(4);
    if (ops & 1)
        d->traceMask.store(p.u32(8));
    if (ops & 2) {
        LockedBuffer *mdl = nullptr;
        auto *out = static_cast<char *>(utilLockBuffer(d, rq, p.u32(16), p.u32(12), &mdl));
        if (!out) {
            // This error also skips the clearing step below, so unread text survives a failed
            // copy.
            p.setErrorCode(48);
        } else {
            acquire(d->traceLock);
            const uint32_t n = std::min(p.u32(12), unreadLocked(d));
            const uint32_t first = std::min(n, kTraceWrap - d->traceReadPos);
            // The second copy takes what wrapped round to the ring's start, and has length 0 when
            // nothing did.
            std::memcpy(out, d->traceRing + d->traceReadPos, first);
            std::memcpy(out + first, d->traceRing, n - first);
            d->traceReadPos = (d->traceReadPos + n) % kTraceWrap;
            release(d->traceLock);
            p.setU32(20, n);
            utilUnlockBuffer(&mdl);
        }
    }
    if ((ops & 4) && p.errorCode() == 0) {
        acquire(d->traceLock);
        d->traceReadPos = d->traceWritePos = 0;
        release(d->traceLock);
        p.setU32(24, 0);
    } else {
        p.setU32(24, traceUnread(d));
    }
}

} // namespace fenrow2k
