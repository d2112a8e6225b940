// Pool memory and its simulated physical frames, bus-master access to them,
// the caller's 32-bit address space, probes and locked buffers.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace kern {

namespace {

// Frames are numbered as physical address divided by kPageSize; kEndFrame is the first number past
// the range, so the range holds kEndFrame - kFirstFrame frames.
constexpr uint32_t kFirstFrame = static_cast<uint32_t>(kPoolFramesBegin / kPageSize);
constexpr uint32_t kEndFrame = static_cast<uint32_t>(kPoolFramesEnd / kPageSize);
constexpr uint32_t kLowestCallerAddress = 0x10000;
constexpr uint32_t kLargestCallerRegion = 256u << 20;
// Refused bus accesses past this count still fail, but are no longer recorded.
constexpr size_t kBadAccessesKept = 1024;

} // namespace

// ---- frames -------------------------------------------------------------------

FrameAllocator::FrameAllocator() : m_cursor(kFirstFrame)
{
    // m_free maps the first frame of each free run to its length. Runs never overlap or touch:
    // takeRun and reserve leave a gap where they cut, and give merges neighbours.
    m_free[kFirstFrame] = kEndFrame - kFirstFrame;
}

// Takes a physical range out of the free runs so that no later allocation gets it. Only free
// frames are affected; a frame already handed out stays with its block.
void FrameAllocator::reserve(uint64_t physical, uint64_t length)
{
    if (length == 0 || physical >= kPoolFramesEnd || physical + length <= kPoolFramesBegin)
        return;
    // The range is rounded outwards, lo down and hi up, so a page that is only partly covered is
    // withheld whole.
    const uint64_t lo = std::max(physical, kPoolFramesBegin) / kPageSize;
    const uint64_t hi = (std::min(physical + length, kPoolFramesEnd) + kPageSize - 1) / kPageSize;
    for (auto it = m_free.begin(); it != m_free.end();) {
        const uint64_t a = it->first, b = uint64_t(it->first) + it->second;
        if (b <= lo || a >= hi) {
            ++it;
            continue;
        }
        // The part below lo and the part above hi go back as separate runs. With frames 100 to 109
        // free, lo = 103 and hi = 105, the run 100:10 becomes 100:3 and 105:5. Both keys sort
        // before the new `it`, so the loop does not meet them again.
        it = m_free.erase(it);
        if (a < lo)
            m_free[static_cast<uint32_t>(a)] = static_cast<uint32_t>(lo - a);
        if (b > hi)
            m_free[static_cast<uint32_t>(hi)] = static_cast<uint32_t>(b - hi);
    }
}

bool FrameAllocator::takeRun(uint32_t count, uint32_t *first)
{
    // Next fit: the first run at or after the cursor that holds `count`
    // frames (a run that spans the cursor is used from the cursor on), then
    // from the start.
    for (int pass = 0; pass < 2; ++pass) {
        // upper_bound finds the first run that starts after the cursor; the step back picks up the
        // run before it, which may span the cursor.
        auto it = m_free.upper_bound(m_cursor);
        if (it != m_free.begin())
            --it;
        if (pass == 1)
            it = m_free.begin();
        for (; it != m_free.end(); ++it) {
            uint32_t a = it->first;
            const uint32_t b = it->first + it->second;
            // A run lying wholly before the cursor is clipped to length 0 and so fails the size
            // test below. The second pass does not clip, so it can also use a run that straddles
            // the cursor from its start.
            if (pass == 0 && a < m_cursor)
                a = std::min(m_cursor, b);
            if (b - a < count)
                continue;
            // The start is saved because erase invalidates the iterator. Taking 4 frames at cursor
            // 110 from the run 100:20 leaves 100:10 and 114:6, and moves the cursor to 114.
            const uint32_t runStart = it->first;
            m_free.erase(it);
            if (a > runStart)
                m_free[runStart] = a - runStart;
            if (b > a + count)
                m_free[a + count] = b - (a + count);
            *first = a;
            m_cursor = a + count;
            return true;
        }
    }
    return false;
}

// Returns a run to the free map. The frames must not be free already, since nothing here checks
// for that.
void FrameAllocator::give(uint32_t first, uint32_t count)
{
    // The following run is absorbed first, then the result is joined to the run before it. With
    // 10:2 and 15:3 free, give(12, 3) absorbs 15:3 to make 6 frames, then extends 10:2 to 10:8.
    auto next = m_free.lower_bound(first);
    if (next != m_free.end() && next->first == first + count) {
        count += next->second;
        next = m_free.erase(next);
    }
    if (next != m_free.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == first) {
            prev->second += count;
            return;
        }
    }
    m_free[first] = count;
}

// On success entry i of `frames` is the frame of page i. It is all or nothing: even a scattered
// request needs one contiguous run, and a failure leaves the vector empty.
bool FrameAllocator::allocate(size_t pages, bool scattered, std::vector<uint32_t> *frames)
{
    frames->clear();
    if (pages == 0 || pages > kEndFrame - kFirstFrame)
        return false;
    // Scattered: pages are taken from an even-sized run in the order 1, 0,
    // 3, 2, ... so no page's frame follows the one of the page before it.
    const uint32_t n = static_cast<uint32_t>(pages);
    // Rounded up to even because the last page of an odd count is swapped with a partner that no
    // page uses. For n = 3 the run is 4 and the pages get first+1, first+0 and first+3.
    const uint32_t run = scattered ? (n + 1) / 2 * 2 : n;
    uint32_t first = 0;
    if (!takeRun(run, &first))
        return false;
    for (uint32_t i = 0; i < n; ++i)
        frames->push_back(first + (scattered ? (i ^ 1u) : i));
    // Only an odd scattered count gets here. For n = 3 the index left over is 2, which is n - 1,
    // because page 2 took index 3.
    if (run > n) {
        // The one frame of the even run that no page uses.
        const uint32_t unused = first + (scattered && (n % 2) ? n - 1 : n);
        give(unused, 1);
    }
    return true;
}

void FrameAllocator::release(const std::vector<uint32_t> &frames)
{
    // One at a time, because a scattered block's frames are not in ascending order; give joins
    // them into runs again.
    for (uint32_t f : frames)
        give(f, 1);
}

// ---- pool ---------------------------------------------------------------------

void *allocatePool(PoolType type, size_t bytes, uint32_t tag)
{
    Instance::Impl *impl = instanceOrFault("allocatePool");
    if (!impl)
        return nullptr;
    // Host memory of exactly the block, so the sanitizers see a driver that
    // runs past its block; the frames only give its bytes physical addresses.
    void *p = std::calloc(1, bytes ? bytes : 1);
    // The block is zero-filled, and a request for 0 bytes still gets a distinct pointer that
    // freePool accepts.
    if (!p)
        return nullptr;
    std::lock_guard<std::mutex> lock(impl->poolMutex);
    PoolBlock b;
    b.tag = tag;
    b.bytes = bytes;
    b.type = type;
    b.firstOffset = impl->placement.firstByteOffset;
    // The offset into the first page counts towards the page total: a block of exactly kPageSize
    // bytes at offset 16 needs two frames. A 0-byte block still takes at least one.
    const size_t pages = (b.firstOffset + std::max<size_t>(bytes, 1) + kPageSize - 1) / kPageSize;
    if (!impl->frames.allocate(pages, impl->placement.scattered, &b.frames)) {
        std::free(p);
        return nullptr;
    }
    const auto key = reinterpret_cast<uintptr_t>(p);
    // The reverse map from frame to block and page index lets physicalAccess get from a bus
    // address to host memory.
    for (uint32_t i = 0; i < b.frames.size(); ++i)
        impl->frameOwner[b.frames[i]] = {key, i};
    impl->pool[key] = std::move(b);
    return p;
}

// The caller must hold poolMutex. The erase comes last because the frame list and the host pointer
// are both read from the entry, and `it` is invalid afterwards.
void Instance::Impl::releaseBlock(std::map<uintptr_t, PoolBlock>::iterator it)
{
    for (uint32_t f : it->second.frames)
        frameOwner.erase(f);
    frames.release(it->second.frames);
    std::free(reinterpret_cast<void *>(it->first));
    pool.erase(it);
}

void freePool(void *p)
{
    if (!p)
        return;
    Instance::Impl *impl = instanceOrFault("freePool");
    if (!impl)
        return;
    std::lock_guard<std::mutex> lock(impl->poolMutex);
    auto it = impl->pool.find(reinterpret_cast<uintptr_t>(p));
    // A block that is freed but still locked remains in the map, so the flag is what makes a
    // second freePool of it a fault. The pointer must be the block's start; an interior one is not
    // found.
    if (it == impl->pool.end() || it->second.freed) {
        reportFault("freePool of a block the pool does not hold");
        return;
    }
    if (it->second.locks > 0) {
        // Host memory and frames both stay in place, so a transfer already set up on the locked
        // buffer still reaches this block and not a new owner's.
        it->second.freed = true;   // stays until its last descriptor is unlocked
        return;
    }
    impl->releaseBlock(it);
}

namespace {

// The block holding byte `a` (freed-but-locked blocks included), or end().
std::map<uintptr_t, PoolBlock>::iterator blockAt(Instance::Impl *impl, uintptr_t a)
{
    // The caller must hold poolMutex. Keys are block starts, so the last key not above `a` is the
    // only candidate. One past the end is outside, and a 0-byte block holds no address.
    auto it = impl->pool.upper_bound(a);
    if (it == impl->pool.begin())
        return impl->pool.end();
    --it;
    if (a - it->first >= it->second.bytes)
        return impl->pool.end();
    return it;
}

} // namespace

// Accepts any address inside a block and returns 0 if there is none. The result holds only up to
// the end of its page, since the next page's frame need not follow.
uint64_t physicalAddress(const void *address)
{
    Instance::Impl *impl = instanceOrFault("physicalAddress");
    if (!impl || !address)
        return 0;
    std::lock_guard<std::mutex> lock(impl->poolMutex);
    auto it = blockAt(impl, reinterpret_cast<uintptr_t>(address));
    if (it == impl->pool.end())
        return 0;
    // The position is counted from the start of the first page, not of the block. With firstOffset
    // 16, the byte at kPageSize - 16 has pos = kPageSize and so is the first byte of frames[1].
    const uint64_t pos = it->second.firstOffset + (reinterpret_cast<uintptr_t>(address) - it->first);
    return uint64_t(it->second.frames[pos / kPageSize]) * kPageSize + pos % kPageSize;
}

// Copies between `buffer` and pool memory by physical address. The first loop resolves every page
// to a host pointer and the second copies, so a refused access moves no bytes at all. A length of
// 0 succeeds.
bool Instance::Impl::physicalAccess(uint64_t physical, void *buffer, size_t bytes, bool write)
{
    std::lock_guard<std::mutex> lock(poolMutex);
    // Every byte must lie in a block's own bytes; check the whole range first.
    struct Piece {
        uint8_t *host;
        size_t bytes;
    };
    std::vector<Piece> pieces;
    // Refuses a range whose end wraps past 64 bits.
    bool ok = physical + bytes >= physical;
    for (uint64_t pa = physical, left = bytes; ok && left > 0;) {
        const uint64_t inPage = std::min<uint64_t>(left, kPageSize - pa % kPageSize);
        // Each page must prove itself again; `ok` stays false, and ends the loop, unless a block
        // owns the whole piece.
        ok = false;
        // Frame numbers are 32 bits wide; without this test the cast below would fold a high
        // address onto an unrelated low frame.
        if (pa / kPageSize <= UINT32_MAX) {
            auto owner = frameOwner.find(static_cast<uint32_t>(pa / kPageSize));
            if (owner != frameOwner.end()) {
                const PoolBlock &b = pool.at(owner->second.first);
                // Signed, because bytes of the first page before the block give a negative
                // position: offset 8 in page 0 with firstOffset 16 gives -8 and is refused. The
                // test below also refuses the unused tail of the last page.
                const int64_t pos = int64_t(owner->second.second) * int64_t(kPageSize) + int64_t(pa % kPageSize) -
                                    int64_t(b.firstOffset);
                if (pos >= 0 && uint64_t(pos) + inPage <= b.bytes) {
                    pieces.push_back({reinterpret_cast<uint8_t *>(owner->second.first) + pos, inPage});
                    ok = true;
                }
            }
        }
        pa += inPage;
        left -= inPage;
    }
    if (!ok) {
        if (badAccesses.size() < kBadAccessesKept)
            badAccesses.push_back({physical, bytes, write});
        return false;
    }
    auto *b = static_cast<uint8_t *>(buffer);
    for (const auto &p : pieces) {
        if (write)
            std::memcpy(p.host, b, p.bytes);
        else
            std::memcpy(b, p.host, p.bytes);
        b += p.bytes;
    }
    return true;
}

// ---- the caller's space ---------------------------------------------------------

CallerSpace *kCreateCallerSpace()
{
    return new CallerSpace;
}

void kDestroyCallerSpace(CallerSpace *space)
{
    // Drops the space's references to its regions; a region that is still locked lives on through
    // its lock record.
    delete space;
}

// Returns the region's start address, or 0 on failure. A nonzero `at` is taken exactly or refused;
// 0 lets the space choose. `*host` receives the zero-filled memory behind the region.
uint32_t kCallerAlloc(CallerSpace *space, uint32_t bytes, bool writable, void **host, uint32_t at)
{
    if (host)
        *host = nullptr;
    if (!space || bytes == 0 || bytes > kLargestCallerRegion)
        return 0;
    std::lock_guard<std::mutex> lock(space->mutex);
    auto fits = [&](uint64_t start) {
        // The sums are 64-bit so that a region may end exactly at 4 GiB without wrapping.
        if (start < kLowestCallerAddress || start + bytes > (uint64_t(1) << 32))
            return false;
        // Not touching a neighbour: one unmapped page on either side.
        const uint64_t lo = start >= kPageSize ? start - kPageSize : 0, hi = start + bytes + kPageSize;
        // The candidate is widened by a page at both ends before the overlap test, so a gap of
        // exactly one page passes and anything smaller fails.
        for (const auto &kv : space->regions) {
            const uint64_t a = kv.first, b = a + kv.second->bytes;
            if (a < hi && lo < b)
                return false;
        }
        return true;
    };
    uint64_t start = at;
    if (at) {
        if (!fits(at))
            return 0;
    } else {
        // The search only goes upwards from `next`, so a freed range below it is not handed out
        // again unless asked for through `at`.
        start = space->next;
        while (!fits(start)) {
            start += kPageSize;
            if (start + bytes > (uint64_t(1) << 32))
                return 0;
        }
        // Moves to the page boundary after the region plus one empty page: 100 bytes at an aligned
        // start put `next` two pages further on. The cap keeps the value within 32 bits.
        space->next = static_cast<uint32_t>(std::min<uint64_t>((start + bytes + 2 * kPageSize - 1) / kPageSize * kPageSize,
                                                               0xFFFFF000u));
    }
    auto r = std::make_shared<CallerRegion>();
    r->start = static_cast<uint32_t>(start);
    r->bytes = bytes;
    r->writable = writable;
    r->host.reset(new (std::nothrow) uint8_t[bytes]());
    if (!r->host)
        return 0;
    if (host)
        *host = r->host.get();
    space->regions[r->start] = r;
    return r->start;
}

bool kCallerFree(CallerSpace *space, uint32_t address)
{
    if (!space)
        return false;
    std::lock_guard<std::mutex> lock(space->mutex);
    // Only a region's exact start address frees it; an address inside it returns false.
    return space->regions.erase(address) > 0;
}

namespace {

// The region holding [address, address + length), under the space's lock.
CallerRegion *regionFor(CallerSpace *space, uint32_t address, uint32_t length, bool write)
{
    // The returned pointer is good only while the caller holds space->mutex. As regions are never
    // adjacent, a range running past the end of its region fails without looking at the next one.
    if (!space || address < kLowestCallerAddress)
        return nullptr;
    auto it = space->regions.upper_bound(address);
    if (it == space->regions.begin())
        return nullptr;
    --it;
    CallerRegion *r = it->second.get();
    // Added in 64 bits, so a large length cannot wrap round to a small end address.
    const uint64_t end = uint64_t(address) + length;
    if (end > uint64_t(r->start) + r->bytes)
        return nullptr;
    if (write && !r->writable)
        return nullptr;
    return r;
}

Status probe(Request *rq, uint32_t address, uint32_t length, bool write)
{
    // A length of 0 succeeds whatever the address, even with no request or caller space.
    if (length == 0)
        return STATUS_SUCCESS;
    CallerSpace *space = rq ? rq->caller : nullptr;
    if (!space)
        return STATUS_ACCESS_VIOLATION;
    // The answer holds only while the lock does, which is why copyCaller looks the region up again
    // instead of relying on an earlier probe.
    std::lock_guard<std::mutex> lock(space->mutex);
    return regionFor(space, address, length, write) ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION;
}

Status copyCaller(Request *rq, uint32_t address, void *local, uint32_t length, bool toCaller)
{
    if (length == 0)
        return STATUS_SUCCESS;
    CallerSpace *space = rq ? rq->caller : nullptr;
    if (!space || !local)
        return STATUS_ACCESS_VIOLATION;
    std::lock_guard<std::mutex> lock(space->mutex);
    // The copy direction doubles as the access check: writing to the caller needs a writable
    // region. The lock is kept through the memcpy so that the region cannot be freed during it.
    CallerRegion *r = regionFor(space, address, length, toCaller);
    if (!r)
        return STATUS_ACCESS_VIOLATION;
    uint8_t *host = r->host.get() + (address - r->start);
    if (toCaller)
        std::memcpy(host, local, length);
    else
        std::memcpy(local, host, length);
    return STATUS_SUCCESS;
}

} // namespace

Status probeForRead(Request *rq, uint32_t address, uint32_t length)
{
    return probe(rq, address, length, false);
}

Status probeForWrite(Request *rq, uint32_t address, uint32_t length)
{
    return probe(rq, address, length, true);
}

Status copyFromCaller(Request *rq, void *to, uint32_t address, uint32_t length)
{
    return copyCaller(rq, address, to, length, false);
}

Status copyToCaller(Request *rq, uint32_t address, const void *from, uint32_t length)
{
    // The cast is sound because with toCaller set the local buffer is only read.
    return copyCaller(rq, address, const_cast<void *>(from), length, true);
}

// ---- locked buffers ---------------------------------------------------------------

Status lockCallerBuffer(Request *rq, uint32_t address, uint32_t length, bool write, LockedBuffer **out)
{
    if (!out)
        return STATUS_INVALID_PARAMETER;
    *out = nullptr;
    Instance::Impl *impl = instanceOrFault("lockCallerBuffer");
    if (!impl)
        return STATUS_UNSUCCESSFUL;
    // Unlike the probes and copies, a lock of 0 bytes is refused.
    if (length == 0)
        return STATUS_INVALID_PARAMETER;
    CallerSpace *space = rq ? rq->caller : nullptr;
    if (!space)
        return STATUS_ACCESS_VIOLATION;
    auto *rec = new LockRecord;
    rec->impl = impl;
    auto *mdl = new LockedBuffer;
    {
        // The space's mutex is released before poolMutex is taken below, so this function never
        // holds both.
        std::lock_guard<std::mutex> lock(space->mutex);
        CallerRegion *r = regionFor(space, address, length, write);
        if (!r) {
            delete rec;
            delete mdl;
            return STATUS_ACCESS_VIOLATION;
        }
        // Sharing ownership of the region keeps mdl->address valid even if kCallerFree removes the
        // region while it is locked.
        rec->region = space->regions.at(r->start);
        mdl->address = r->host.get() + (address - r->start);
    }
    mdl->length = length;
    mdl->record = rec;
    std::lock_guard<std::mutex> lock(impl->poolMutex);
    impl->locked.insert(mdl);
    *out = mdl;
    return STATUS_SUCCESS;
}

Status lockPoolBuffer(void *address, uint32_t length, LockedBuffer **out)
{
    if (!out)
        return STATUS_INVALID_PARAMETER;
    *out = nullptr;
    Instance::Impl *impl = instanceOrFault("lockPoolBuffer");
    if (!impl)
        return STATUS_UNSUCCESSFUL;
    if (!address || length == 0)
        return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(impl->poolMutex);
    const auto a = reinterpret_cast<uintptr_t>(address);
    auto it = blockAt(impl, a);
    // Paged blocks cannot be locked, nor can a block whose free is already pending. The range must
    // lie within one block.
    if (it == impl->pool.end() || it->second.freed || it->second.type == PoolType::Paged ||
        uint64_t(a - it->first) + length > it->second.bytes)
        return STATUS_ACCESS_VIOLATION;
    // The count lets several descriptors hold the same block; each unlockBuffer takes one off.
    ++it->second.locks;
    auto *rec = new LockRecord;
    rec->impl = impl;
    rec->poolBlock = it->first;
    auto *mdl = new LockedBuffer{address, length, rec};
    impl->locked.insert(mdl);
    *out = mdl;
    return STATUS_SUCCESS;
}

void unlockBuffer(LockedBuffer *mdl)
{
    if (!mdl)
        return;
    if (!mdl->record) {
        reportFault("unlockBuffer of a descriptor the layer did not lock");
        return;
    }
    Instance::Impl *impl = mdl->record->impl;
    {
        std::lock_guard<std::mutex> lock(impl->poolMutex);
        // Removal from the locked set under the mutex decides who may go on to delete the
        // descriptor.
        if (!impl->locked.erase(mdl)) {
            reportFault("unlockBuffer of a descriptor that is not locked");
            return;
        }
        // Set for pool locks only. If a block is locked twice and then freed, the first unlock
        // leaves the count at 1 and the second brings it to 0 and releases the block.
        if (mdl->record->poolBlock) {
            auto it = impl->pool.find(mdl->record->poolBlock);
            if (it != impl->pool.end() && --it->second.locks == 0 && it->second.freed)
                impl->releaseBlock(it);
        }
    }
    delete mdl->record;   // a caller region freed meanwhile goes with it
    delete mdl;
}

void *mapLockedBuffer(LockedBuffer *mdl)
{
    if (!mdl) {
        reportFault("mapLockedBuffer without a descriptor");
        return nullptr;
    }
    // The address was fixed when the buffer was locked, so this creates nothing that would have to
    // be undone.
    return mdl->address;
}

// ---- the instance's read-outs and switches --------------------------------------

void releaseAllMemory(Instance::Impl *impl)
{
    // Lock counts and pending frees are ignored here: every descriptor and block goes, and
    // pointers a driver still keeps to them become invalid.
    std::lock_guard<std::mutex> lock(impl->poolMutex);
    // Descriptors and blocks a driver left behind were in the leak report.
    for (LockedBuffer *mdl : impl->locked) {
        delete mdl->record;
        delete mdl;
    }
    impl->locked.clear();
    for (auto &kv : impl->pool)
        std::free(reinterpret_cast<void *>(kv.first));
    impl->pool.clear();
    impl->frameOwner.clear();
}

size_t Instance::poolBlocksOutstanding() const
{
    std::lock_guard<std::mutex> lock(m_impl->poolMutex);
    // Blocks freed while locked are left out; what holds them shows up in lockedBuffersOutstanding
    // instead.
    return static_cast<size_t>(std::count_if(m_impl->pool.begin(), m_impl->pool.end(),
                                             [](const auto &kv) { return !kv.second.freed; }));
}

std::string Instance::poolLeakReport() const
{
    std::lock_guard<std::mutex> lock(m_impl->poolMutex);
    std::string r;
    for (const auto &kv : m_impl->pool) {
        if (kv.second.freed)
            continue;
        char tag[5];
        // The tag is read lowest byte first, so 0x64636261 prints as "abcd"; bytes outside
        // printable ASCII become '?'.
        for (int i = 0; i < 4; ++i) {
            char c = static_cast<char>((kv.second.tag >> (8 * i)) & 0xFF);
            tag[i] = (c >= 32 && c < 127) ? c : '?';
        }
        tag[4] = 0;
        r += std::string("leak: tag '") + tag + "' " + std::to_string(kv.second.bytes) + " bytes\n";
    }
    for (const LockedBuffer *mdl : m_impl->locked)
        r += std::string("leak: locked ") + (mdl->record->region ? "caller" : "pool") + " buffer of " +
             std::to_string(mdl->length) + " bytes\n";
    return r;
}

size_t Instance::lockedBuffersOutstanding() const
{
    std::lock_guard<std::mutex> lock(m_impl->poolMutex);
    return m_impl->locked.size();
}

void Instance::setFramePlacement(const FramePlacement &placement)
{
    std::lock_guard<std::mutex> lock(m_impl->poolMutex);
    // Affects later allocations only, since each block keeps the offset it was made with. The
    // remainder keeps the offset inside the first page, so kPageSize + 16 becomes 16.
    m_impl->placement = placement;
    m_impl->placement.firstByteOffset %= kPageSize;
}

std::vector<Instance::BadPhysicalAccess> Instance::badPhysicalAccesses() const
{
    std::lock_guard<std::mutex> lock(m_impl->poolMutex);
    return m_impl->badAccesses;
}

size_t Instance::mappingsOutstanding() const
{
    // Mappings have their own mutex, separate from the pool's.
    std::lock_guard<std::mutex> lock(m_impl->mappingsMutex);
    return m_impl->mappings.size();
}

} // namespace kern
