// The parts every simulated DSP card shares (see dspbase.h).
#include "dspbase.h"

#include <dlfcn.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>

#include "kernel/ddk.h"

namespace sim {

// An empty result means no client goes by that name, which is what sends attachClient on to load a
// library.
DspMemoryClientFactory findDspMemoryClient(const std::string &name);

namespace {
constexpr uint32_t kKind1FlashFirst = 0x40000000;
// Each flash byte takes up a whole 32-bit word of the card's address space, hence the factor 4.
constexpr uint32_t kKind1FlashEnd = kKind1FlashFirst + 4 * Flash::kSize;
constexpr uint32_t kKind2FlashFirst = 0x900000 * 4;   // word 0x900000
constexpr uint32_t kKind2FlashEnd = 0xA00000 * 4;     // reads and commands
} // namespace

// The client is attached last, so its factory sees the switches set. The derived card is not
// constructed at that point, so virtual calls made from the factory do not reach its overrides.
SimDspCard::SimDspCard(kern::SimBus &bus, const kern::MachineSection &entry, int kind) : m_bus(bus), m_kind(kind)
{
    m_sw.absent = entry.flag("fault.absent");
    m_sw.allOnesAfterLoad = entry.flag("fault.allones");
    m_sw.claimConflict = entry.flag("fault.conflict");
    m_sw.releaseKeepsWord0 = entry.flag("fault.keepword0");
    // With fault.stuck alone, the defaults of mask 1 and value 0 make bit 0 of that word read as
    // zero. Without it, stuckBit is not set here and the other two keys are ignored.
    if (entry.has("fault.stuck")) {
        m_sw.stuckAddress = static_cast<uint32_t>(entry.number("fault.stuck"));
        m_sw.stuckMask = static_cast<uint32_t>(entry.number("fault.stuckmask", 1));
        m_sw.stuckValue = static_cast<uint32_t>(entry.number("fault.stuckvalue", 0));
        m_sw.stuckBit = true;
    }
    m_sw.flashStuckBusy = entry.flag("fault.flashbusy");
    m_sw.flashFail = entry.flag("fault.flashfail");
    m_sw.flashBusyReads = static_cast<uint32_t>(entry.number("flash.busyreads", 4));
    m_sw.bitstreamMismatch = entry.flag("fault.bitstream");
    m_sw.alreadyConfigured = entry.flag("fault.configured");
    // Kept because restoreContents must plant the same signature again after it replaces the
    // flash.
    m_signaturePlace = entry.get("signature", "first");
    m_slotWord = static_cast<uint8_t>(entry.number("slotword", 0));
    bus.addTicker(this);
    const std::string clientName = entry.get("memclient");
    if (!clientName.empty())
        attachClient(clientName, entry);
}

SimDspCard::~SimDspCard()
{
    // The client was handed a reference to this card, so it is destroyed while the card's memory
    // and lock still exist.
    m_client.reset();
    m_bus.removeTicker(this);
}

// Puts back memory and flash only; the latch, the counter, the running state and the watches stay
// as they are.
void SimDspCard::restoreContents()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_mem = SparseMemory();
    // Half a megabyte: made again only when something was written to it.
    if (m_flashWritten) {
        m_flash = Flash();
        m_flashWritten = false;
        // This takes m_lock again through setFlashByte, which works because the mutex is
        // recursive.
        if (m_kind != 3)
            plantSignature(*this, m_kind, m_signaturePlace, m_slotWord);
    }
}

uint8_t SimDspCard::flashByte(uint32_t b) const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_flash.byte(b);
}

// Sets the byte directly, not as a flash command, and leaves m_flashWritten alone. Bytes changed
// only this way therefore survive restoreContents.
void SimDspCard::setFlashByte(uint32_t b, uint8_t v)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_flash.setByte(b, v);
}

uint32_t SimDspCard::flashStatusReads() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_flash.statusReads();
}

uint32_t SimDspCard::flashPrograms() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_flash.programs();
}

uint32_t SimDspCard::flashErases() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_flash.erases();
}

// m_lock is not held during the callback; the word and block accessors below take it for
// themselves.
void SimDspCard::tick(int64_t nowNs)
{
    if (m_client)
        m_client->onTick(nowNs);
}

// The card's own view of memory: this and the next three accessors go straight to m_mem. They
// bypass the flash window and the stuck-bit fault, and writes made here do not trigger
// onHostWrite.
uint32_t SimDspCard::readWord(uint32_t byteAddress)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_mem.read(byteAddress & ~3u);
}

void SimDspCard::writeWord(uint32_t byteAddress, uint32_t value)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_mem.write(byteAddress & ~3u, value);
}

void SimDspCard::readBlock(uint32_t byteAddress, uint32_t *words, size_t count)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_mem.readBlock(byteAddress & ~3u, words, count);
}

void SimDspCard::writeBlock(uint32_t byteAddress, const uint32_t *words, size_t count)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_mem.writeBlock(byteAddress & ~3u, words, count);
}

// Both ends are inclusive and widened to whole words: 0x1002 to 0x1005 becomes 0x1000 to 0x1007.
void SimDspCard::watchHostWrites(uint32_t firstByte, uint32_t lastByte)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_watches.emplace_back(firstByte & ~3u, lastByte | 3u);
}

void SimDspCard::raiseInterrupt()
{
    signalInterrupt();
}

kern::Clock &SimDspCard::clock()
{
    return m_bus.clock();
}

std::string SimDspCard::programFolder() const
{
    return m_bus.programFolder();
}

std::string SimDspCard::codeFolder() const
{
    return m_bus.codeFolder();
}

// ---- host accesses ------------------------------------------------------------

bool SimDspCard::flashIndex(uint32_t a, uint32_t *b) const
{
    // For example 0x40050000 lies 0x50000 bytes into the window, which is flash byte 0x14000.
    if (m_kind == 1 && a >= kKind1FlashFirst && a < kKind1FlashEnd) {
        *b = (a - kKind1FlashFirst) / 4;
        return true;
    }
    // Word 0x97FD00 gives flash byte 0x7FD00; the remainder folds any index past the flash's size
    // back to its start. When neither window matches, *b is left untouched and callers go to
    // m_mem.
    if (m_kind == 2 && a >= kKind2FlashFirst && a < kKind2FlashEnd) {
        *b = ((a - kKind2FlashFirst) / 4) % Flash::kSize;
        return true;
    }
    return false;
}

// The flash keeps plain copies of the switches, refreshed only when hostStore takes its
// word-by-word path. A switch changed in between has no effect on flash reads until then.
void SimDspCard::syncFlashSwitches()
{
    m_flash.stuckBusy = m_sw.flashStuckBusy.load();
    m_flash.fail = m_sw.flashFail.load();
    m_flash.busyReads = m_sw.flashBusyReads.load();
}

// Tells whether a run needs word-by-word handling. The end is computed in 64 bits so that a wrap
// shows: two words from 0xFFFFFFFC end at 0x100000003.
bool SimDspCard::runTouchesSpecial(uint32_t a, size_t count) const
{
    const uint64_t first = a, last = uint64_t(a) + 4 * count - 1;
    if (m_kind == 1 && first < kKind1FlashEnd && last >= kKind1FlashFirst)
        return true;
    if (m_kind == 2 && first < kKind2FlashEnd && last >= kKind2FlashFirst)
        return true;
    return last > 0xFFFFFFFFull;   // wraps around the space
}

uint32_t SimDspCard::hostRead(uint32_t a)
{
    a &= ~3u;
    uint32_t b = 0;
    uint32_t v;
    if (flashIndex(a, &b))
        v = m_flash.read(b);
    else
        v = m_mem.read(a);
    // The fault changes only the value returned, never the stored word. With mask 1 and value 0, a
    // stored 0xA5 reads as 0xA4 here and still as 0xA5 through readWord.
    if (m_sw.stuckBit.load() && a == (m_sw.stuckAddress.load() & ~3u)) {
        const uint32_t mask = m_sw.stuckMask.load();
        v = (v & ~mask) | (m_sw.stuckValue.load() & mask);
    }
    return v;
}

// Must give the same words as hostRead called count times. The block copy is used only for plain
// memory and an aligned destination, and the stuck bit is then patched into the copy.
void SimDspCard::hostReadRun(uint32_t a, uint8_t *out, size_t count)
{
    a &= ~3u;
    if (runTouchesSpecial(a, count) || reinterpret_cast<uintptr_t>(out) % alignof(uint32_t) != 0) {
        for (size_t i = 0; i < count; ++i) {
            const uint32_t w = hostRead(a + static_cast<uint32_t>(4 * i));
            std::memcpy(out + 4 * i, &w, 4);
        }
        return;
    }
    auto *words = reinterpret_cast<uint32_t *>(out);
    m_mem.readBlock(a, words, count);
    if (m_sw.stuckBit.load()) {
        const uint32_t at = m_sw.stuckAddress.load() & ~3u;
        // Unsigned subtraction covers both sides with one test. From 0x1000, a stuck word at
        // 0x1008 gives index 2, while one at 0x0FFC wraps to index 0x3FFFFFFF and falls outside
        // the run.
        const uint32_t delta = at - a;
        if (delta / 4 < count) {
            const uint32_t mask = m_sw.stuckMask.load();
            uint32_t &w = words[delta / 4];
            w = (w & ~mask) | (m_sw.stuckValue.load() & mask);
        }
    }
}

// Expects m_lock to be held. The words are stored before the client is told, so a client that
// reads back from onHostWrite sees the new contents.
void SimDspCard::hostStore(uint32_t a, const uint32_t *words, size_t count)
{
    a &= ~3u;
    if (runTouchesSpecial(a, count)) {
        syncFlashSwitches();
        for (size_t i = 0; i < count; ++i) {
            const uint32_t at = a + static_cast<uint32_t>(4 * i);
            uint32_t b = 0;
            if (flashIndex(at, &b)) {
                // The flash is one byte wide, so only the low 8 bits of each word reach it.
                m_flash.write(b, static_cast<uint8_t>(words[i]));
                m_flashWritten = true;
            }
            else
                m_mem.write(at, words[i]);
        }
    } else {
        m_mem.writeBlock(a, words, count);
    }
    if (!m_client || m_watches.empty())
        return;
    const uint64_t first = a, last = uint64_t(a) + count * 4 - 1;
    // One overlapping watch is enough: the client gets the whole run once, however many watches
    // match. Returning right after the call also keeps this loop valid if the client adds a watch
    // from inside onHostWrite.
    for (const auto &w : m_watches) {
        if (first <= w.second && w.first <= last) {
            m_client->onHostWrite(a, words, count);
            return;
        }
    }
}

void SimDspCard::hostStoreBytes(uint32_t a, const uint8_t *in, size_t count)
{
    if (reinterpret_cast<uintptr_t>(in) % alignof(uint32_t) == 0) {
        hostStore(a, reinterpret_cast<const uint32_t *>(in), count);
        return;
    }
    // A misaligned source cannot be read as words, so it is copied through an aligned buffer.
    // 2,500 words become stores of 1,024, 1,024 and 452, and a client may get a call for each
    // piece.
    uint32_t bounce[1024];
    for (size_t k = 0; k < count;) {
        const size_t m = count - k < 1024 ? count - k : 1024;
        std::memcpy(bounce, in + 4 * k, 4 * m);
        hostStore(a + static_cast<uint32_t>(4 * k), bounce, m);
        k += m;
    }
}

// Acts only on a change of state, so writing the same bit twice releases or halts once.
void SimDspCard::releaseBit(bool set)
{
    if (set && !m_running.load()) {
        // Word 0 has to be read before it is cleared, since the client receives it as the start
        // value. Both accesses use m_mem directly, so the clearing is not reported as a host
        // write.
        const uint32_t start = m_mem.read(0);
        if (!m_sw.releaseKeepsWord0.load())
            m_mem.write(0, 0);
        m_running = true;
        ++m_releases;
        if (m_client)
            m_client->onRelease(start);
    } else if (!set && m_running.load()) {
        m_running = false;
        ++m_holds;
        if (m_client)
            m_client->onHalt();
    }
}

// ---- the word-latch ports of kinds 1 and 2 ----------------------------------

uint32_t SimDspCard::latchAddress(uint16_t c) const
{
    // With m_high 0x97 and counter 0xFD00 the word is 0x97FD00, byte address 0x25FF400. The upper
    // six bits come from m_counter, not from c, so block loops must not change them midway.
    if (m_kind == 2)   // +6 holds bits 16-23, +4 bits 10-15 and the 10-bit counter
        return ((uint32_t(m_high & 0xFF) << 16) | (m_counter & 0xFC00u) | (c & 0x3FFu)) * 4;
    // Bits 14-15 of m_high become address bits 30-31, bits 0-9 become 18-27, and c fills 2-17.
    // With m_high 0x4001 and c 0x4000 the address is 0x40050000.
    return (uint32_t((m_high >> 14) & 3) << 30) | (uint32_t(m_high & 0x3FF) << 18) | (uint32_t(c) << 2);
}

uint16_t SimDspCard::latchNext(uint16_t c) const
{
    if (m_kind == 2)   // the counter wraps within its ten bits, without carry
        return static_cast<uint16_t>((c & 0xFC00u) | ((c + 1) & 0x3FFu));
    // Wraps from 0xFFFF to 0 without carrying into m_high, so the host has to set +6 again to go
    // further.
    return static_cast<uint16_t>(c + 1);
}

// Must equal n calls of latchNext, or block transfers would end on a different counter than single
// ones.
uint16_t SimDspCard::latchAdvance(uint16_t c, size_t n) const
{
    if (m_kind == 2)
        return static_cast<uint16_t>((c & 0xFC00u) | ((c + n) & 0x3FFu));
    return static_cast<uint16_t>(c + n);
}

// Counts the words from c up to the counter's wrap, the longest stretch with consecutive
// addresses. Kind 2 at 0xFFFE gives 2, after which c is 0xFC00. The result is at least 1, so the
// block loops always move on.
size_t SimDspCard::latchRun(uint16_t c) const
{
    return m_kind == 2 ? 1024u - (c & 0x3FFu) : 65536u - c;
}

// Returns the word fetched earlier, then advances and fetches the next. To read word A the host
// sets the counter to A - 1 and discards the first result, because setting the counter fetches
// nothing.
uint32_t SimDspCard::readHigh()
{
    const uint32_t r = m_latch >> 16;
    m_counter = latchNext(m_counter);
    m_latch = hostRead(latchAddress(m_counter));
    return r;
}

// The counter advances before the store, so a host writing word A first sets the counter to A - 1.
void SimDspCard::writeHigh(uint32_t half)
{
    m_latch = (m_latch & 0xFFFF) | (half << 16);
    m_counter = latchNext(m_counter);
    const uint32_t word = m_latch;
    hostStore(latchAddress(m_counter), &word, 1);
}

uint32_t SimDspCard::latchRead(uint32_t off, unsigned width)
{
    uint32_t v = 0;
    switch (off & ~1u) {
    case 0:
        v = width == 4 ? (m_latch & 0xFFFF) | (readHigh() << 16) : m_latch & 0xFFFF;
        break;
    // Reading this half moves the latch on to the next word, so a 16-bit host must read +0 first.
    case 2:
        v = readHigh();
        break;
    case 4:
        v = m_counter;
        break;
    case 6:
        v = m_high;
        break;
    case 8:
        v = m_controlA.load();
        break;
    case 10:
        v = m_kind == 1 ? m_controlB.load() : 0xFFFF;   // kind 2 has no control B
        break;
    default:
        v = 0;
    }
    // Tested after the switch, so a read of +2 still advances the counter although its value is
    // replaced.
    if (answersAllOnes())
        return ones(width);
    return width == 1 ? (v & 0xFF) : v;
}

void SimDspCard::latchWrite(uint32_t off, unsigned width, uint32_t value)
{
    switch (off & ~1u) {
    // A 16-bit write here only fills the low half of the latch; the word is stored when the high
    // half arrives at +2.
    case 0:
        m_latch = (m_latch & 0xFFFF0000u) | (value & 0xFFFF);
        if (width == 4)
            writeHigh(value >> 16);
        break;
    case 2:
        writeHigh(value & 0xFFFF);
        break;
    case 4:
        m_counter = static_cast<uint16_t>(value);
        m_addressLowSeen = static_cast<uint16_t>(value);
        break;
    case 6:
        m_high = static_cast<uint16_t>(value);
        m_addressHighSeen = static_cast<uint16_t>(value);
        break;
    case 8:
        m_controlA = static_cast<uint16_t>(value);
        releaseBit((value & 0x80) != 0);
        break;
    case 10:
        // Kind 2 drops the write, in line with its fixed 0xFFFF on reads.
        if (m_kind == 1)
            m_controlB = static_cast<uint16_t>(value);
        break;
    default:
        break;
    }
}

// Leaves the same state as count single 32-bit reads. With the counter at 9 and count 3, it
// returns the latch and words 10 and 11, then ends with the counter at 12 and word 12 latched.
void SimDspCard::latchReadBlock(void *buffer, size_t count)
{
    if (answersAllOnes()) {
        std::memset(buffer, 0xFF, count * 4);
        return;
    }
    if (count == 0)
        return;
    // Each word: the latch, then the counter advances and fetches the next.
    auto *bytes = static_cast<uint8_t *>(buffer);
    const uint32_t first = m_latch;
    // Copied bytewise because the caller's buffer need not be aligned for words.
    std::memcpy(bytes, &first, 4);
    size_t done = 1;
    uint16_t c = latchNext(m_counter);
    while (done < count) {
        size_t n = latchRun(c);
        if (n > count - done)
            n = count - done;
        hostReadRun(latchAddress(c), bytes + 4 * done, n);
        done += n;
        c = latchAdvance(c, n);
    }
    m_counter = c;
    m_latch = hostRead(latchAddress(m_counter));
}

// With the counter at 9, three words go to 10, 11 and 12. A kind 2 counter of 0x3FE puts them at
// 0x3FF, 0 and 1, in two runs split at the wrap.
void SimDspCard::latchWriteBlock(const void *buffer, size_t count)
{
    if (count == 0)
        return;
    const auto *in = static_cast<const uint8_t *>(buffer);
    // Each word: latched, the counter advances, the word is stored there.
    size_t done = 0;
    uint16_t c = latchNext(m_counter);
    while (done < count) {
        size_t n = latchRun(c);
        if (n > count - done)
            n = count - done;
        hostStoreBytes(latchAddress(c), in + 4 * done, n);
        done += n;
        c = latchAdvance(c, n);
    }
    // The counter stays on the last word stored.
    m_counter = latchAdvance(m_counter, count);
    // writeHigh would also leave the last word in the latch, so a read that follows returns it
    // first.
    std::memcpy(&m_latch, in + 4 * (count - 1), 4);
}

// Every failure leaves m_client empty and the card works on without it, which is why each use
// tests the pointer.
void SimDspCard::attachClient(const std::string &name, const kern::MachineSection &entry)
{
    DspMemoryClientFactory f = findDspMemoryClient(name);
    if (!f && !kern::isBareFileName(name)) {
        // It becomes part of a library's path in the code folder.
        std::fprintf(stderr, "dspcard: memclient '%s' refused: a DSP-memory client is a bare name\n", name.c_str());
        return;
    }
    if (!f) {
        // Shared by all cards in the process: loads happen one at a time, and a name is tried once
        // even if loading failed.
        static std::mutex loadMutex;
        static std::set<std::string> tried;
        std::lock_guard<std::mutex> lock(loadMutex);
        if (!tried.count(name)) {
            tried.insert(name);
            const std::string path = m_bus.codeFolder() + "/lib" + name + ".so";
            // Kept loaded for the life of the process: clients may outlive
            // any one instance's bookkeeping.
            if (!dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE))
                kern::debugPrint("dspcard: DSP-memory client '%s' not found (%s)\n", name.c_str(), path.c_str());
        }
        // Loading runs the library's static initialisers, and the client must have registered
        // itself there to be found by this second lookup.
        f = findDspMemoryClient(name);
    }
    if (!f) {
        kern::debugPrint("dspcard: running without DSP-memory client '%s'\n", name.c_str());
        return;
    }
    m_client = f(*this, entry);
}

// Run this before constructing a card: the limits ensure that the constructor's casts to 32 bits
// lose nothing.
bool cardNumbersWithin(const kern::MachineSection &entry, const std::vector<kern::MachineSection::Range> &own,
                       std::string *why)
{
    static const std::vector<kern::MachineSection::Range> shared = {
        {"fault.stuck", 0, 0xFFFFFFFF},      {"fault.stuckmask", 0, 0xFFFFFFFF},
        {"fault.stuckvalue", 0, 0xFFFFFFFF}, {"flash.busyreads", 0, 0xFFFFFFFF},
        {"memclient.channels", 0, 0xFF},     // a byte of the calibration block
    };
    return entry.numbersWithin(shared, why) && entry.numbersWithin(own, why);
}

// Each tuple is a code, a length and that many bytes. Fillers stop before passing `at`, so the
// device tuple starts at the multiple of four at or below it: 10 gives 8.
std::vector<uint8_t> identificationTuples(const std::string &maker, const std::string &model, uint32_t at)
{
    std::vector<uint8_t> t;
    while (t.size() + 4 <= at) {   // filler tuples of four bytes up to `at`
        const uint8_t filler[] = {0x01, 0x02, 0x00, 0x00};
        t.insert(t.end(), filler, filler + 4);
    }
    const uint8_t device[] = {0x01, 0x03, 0x53, 0x05, 0xFF};
    t.insert(t.end(), device, device + 5);
    std::vector<uint8_t> version = {0x04, 0x01};
    for (char c : maker)
        version.push_back(static_cast<uint8_t>(c));
    version.push_back(0);
    for (char c : model)
        version.push_back(static_cast<uint8_t>(c));
    version.push_back(0);
    version.push_back(0xFF);
    t.push_back(0x15);
    // The length is a single byte, so maker and model together may have at most 250 characters.
    // "KXQ" with "P3210" gives 13.
    t.push_back(static_cast<uint8_t>(version.size()));
    t.insert(t.end(), version.begin(), version.end());
    t.push_back(0xFF);
    return t;
}

// The place is matched without regard to case, and any name other than the two known ones plants
// nothing, which yields a card without a signature.
void plantSignature(SimDspCard &card, int kind, const std::string &where, uint8_t slotWord)
{
    std::string place = where;
    for (auto &ch : place)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    uint32_t b;
    // Kind 2 has a single place, so "first" and "second" mean the same there.
    if (place == "second" || (kind == 2 && place == "first"))
        b = 0x7FD00;   // kind 1: 0x401FF400; kind 2: word 0x97FD00
    else if (place == "first")
        b = 0x14000;   // kind 1: 0x40050000
    else
        return;
    card.setFlashByte(b, 0x55);
    card.setFlashByte(b + 1, 0x02);
    card.setFlashByte(b + 13, slotWord);
}

} // namespace sim
