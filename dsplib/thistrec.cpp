/*
 * Records blocks of samples streamed by the card into a ring in memory and, when a file name is
 * given, into a time-history file. startThist sets up the card, the ring and the file, then starts
 * one recorder thread that moves each block into the ring, decides whether to keep it and
 * acknowledges it. thistStatus and thistData run on the caller's side and follow the progress
 * through atomic counters in the one shared Recorder. thistFree, or the next startThist, joins the
 * thread before the buffers are emptied.
 */
#include "thistrec.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "cardlink.h"
#include "dspmap/dspmap.h"
#include "thistfile.h"
#include "thistshm.h"

namespace gorlan
{

namespace
{

// Library-wide recorder state; one recording at a time. The caller's thread
// reads the counters and ring slots while the recorder thread writes them, so
// everything both touch is atomic (or written before the counter that
// publishes it).
struct Recorder {
    ThistHeader header{};     // records: the count promised at start (without pre-trigger history)
    int fd = -1;              // the file, or -1
    int64_t fileRecords = 0;  // records actually in the file
    int32_t headerOnDisk = 0; // records the header on disk says
    int32_t n = 0, c = 0;
    int32_t capacity = 0;
    int32_t pre = 0;            // the pretrigger setting read at start (negative: records before the trigger)
    int32_t triggerChannel = 0; // 0 free run; the recorder switches to 0 after a pre-trigger dump
    int32_t decimation = 0;
    uint32_t timeBuffer = 0;
    int64_t waitLimitMs = 2000;
    std::vector<int16_t> ring;
    std::vector<uint32_t> words; // one block as read from the card
    std::vector<ThistRecordInfo> info;
    std::vector<int32_t> positions; // ring-slot offsets of blocks that came without the trigger
    int32_t posWrite = 0, posCount = 0;
    // writeIndex is the slot the next block goes to; reserved is the slot thistData is converting,
    // or -1. written and skipped grow only after the block is in the ring, so a change in their
    // sum tells a waiting caller that new samples are there.
    std::atomic<int32_t> writeIndex{0}, reserved{-1}, written{0}, skipped{0}, remainingPre{0}, stop{0};
    std::atomic<int16_t> maxima[8];
    std::atomic<bool> running{false};
    std::thread thread;
};

// Never destroyed: a recording that ended without ThistFree must not end the
// process at exit through its thread object.
Recorder &g_rec = *new Recorder;

size_t slotSamples()
{
    return size_t(g_rec.n) * size_t(g_rec.c);
}

void writeHeader(int32_t records)
{
    if (g_rec.fd < 0)
        return;
    ThistHeader h = g_rec.header;
    h.records = records;
    if (pwrite(g_rec.fd, &h, sizeof h, 0) == ssize_t(sizeof h))
        g_rec.headerOnDisk = records;
}

void appendSlot(int32_t slot)
{
    if (g_rec.fd < 0)
        return;
    const size_t bytes = slotSamples() * 2;
    const int16_t *p = g_rec.ring.data() + size_t(slot) * slotSamples();
    // The place follows from fileRecords, which grows only on a complete write. After a failed one
    // the next record goes to the same place, and finishFile cuts off a partial rest.
    off_t at = off_t(kThistHeaderBytes) + off_t(g_rec.fileRecords) * off_t(bytes);
    if (pwrite(g_rec.fd, p, bytes, at) == ssize_t(bytes))
        ++g_rec.fileRecords;
}

// Cuts the file after its last record, makes the header say how many records
// it holds, and closes it.
void finishFile()
{
    if (g_rec.fd < 0)
        return;
    const off_t end = off_t(kThistHeaderBytes) + off_t(g_rec.fileRecords) * off_t(slotSamples() * 2);
    if (ftruncate(g_rec.fd, end) != 0)
        consoleLine("ThistStatus: the time-history file could not be cut after its last record");
    // The header was written at the start with the promised count. A recording that promised 100
    // records and was stopped after 40 gets its header rewritten to 40 here.
    if (g_rec.headerOnDisk != int32_t(g_rec.fileRecords))
        writeHeader(int32_t(g_rec.fileRecords));
    ::close(g_rec.fd);
    g_rec.fd = -1;
}

void raisePriority()
{
    // Acts on the calling thread, so the recorder thread has to call it itself.
    sched_param sp{};
    sp.sched_priority = sched_get_priority_max(SCHED_FIFO);
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) != 0)
        consoleLine("StartThist: no real-time priority here; the recorder runs at normal priority");
}

// Writes the remembered pre-trigger blocks, oldest first (those whose ring slots
// still hold them: at most |P|, and never more than were remembered).
void dumpPretrigger()
{
    const int32_t want = std::min<int32_t>(std::abs(g_rec.pre), g_rec.posCount);
    const int32_t cap = int32_t(g_rec.positions.size());
    for (int32_t k = want; k >= 1; --k) {
        // The added cap is needed because % keeps the sign in C++: with cap 10, posWrite 2 and k
        // 5, -3 becomes 7.
        int32_t p = ((g_rec.posWrite - k) % cap + cap) % cap;
        appendSlot(g_rec.positions[size_t(p)] / int32_t(slotSamples()));
    }
}

void recorderThread()
{
    using namespace dspmap;
    raisePriority();
    Recorder &r = g_rec;
    const size_t wordsPerBlock = slotSamples() / 2;
    while (r.written.load() < r.header.records) {
        // 1. Wait for the next block; a stop request ends the recording.
        bool stopped = false;
        // A stop is looked at only while no block is waiting, so a block already announced is
        // still taken first.
        while ((DspPollFlag() & kFlagMessage) == 0) {
            if (r.stop.load() != 0) {
                stopped = true;
                break;
            }
            dspSleep(1);
        }
        if (stopped) {
            DspReadMessage();
            DspReadWord(kThistBlockCounter);
            DspReadWord(kAnswerWord);
            DspRun(); // ends streaming
            finishFile();
            r.running.store(false);
            return;
        }
        // 2-3. The block into the ring.
        const int32_t counter = int32_t(DspReadWord(kThistBlockCounter));
        const uint32_t status = DspReadWord(kThistRecordStatus);
        const int32_t w = r.writeIndex.load();
        DspReadWords(r.words.data(), r.timeBuffer, uint32_t(wordsPerBlock));
        std::memcpy(r.ring.data() + size_t(w) * slotSamples(), r.words.data(), wordsPerBlock * 4);
        // 4. Advance, never into the slot ThistData is converting.
        if (r.capacity > 1) {
            int32_t next = (w + 1) % r.capacity;
            // With capacity 4, w 2 and slot 3 reserved, next becomes 0. writeIndex moves before
            // the counters below do, so a caller woken by them looks for this block just behind
            // writeIndex.
            if (next == r.reserved.load())
                next = (next + 1) % r.capacity;
            r.writeIndex.store(next);
        }
        // 5. What ThistStatus reports of this record.
        const int32_t rec = r.written.load();
        uint32_t peaks[4];
        DspReadWords(peaks, kPeaks, 4);
        // written grows only for kept blocks, so the skipped ones overwrite the same entry until a
        // kept block fills it for good.
        if (rec >= 0 && size_t(rec) < r.info.size()) {
            ThistRecordInfo &e = r.info[size_t(rec)];
            e.overloads = int32_t(DspReadWord(kOverloadFlags));
            // Two 16-bit peaks share a word, low half first: 0x00050003 in peaks[1] gives peak[2]
            // = 3 and peak[3] = 5.
            for (int i = 0; i < 8; ++i)
                e.peak[i] = int16_t(uint16_t(peaks[i / 2] >> (16 * (i % 2))));
            e.infoA = int32_t(DspReadWord(kThistInfoA));
            e.infoB = int32_t(DspReadWord(kThistInfoB));
            const int32_t again = int32_t(DspReadWord(kThistBlockCounter));
            // 6. The block number of the record.
            const int32_t done = r.written.load() + r.skipped.load() - 1;
            // This block is not yet in written or skipped. With written 4, skipped 2, decimation 4
            // and a counter of 26, done is 5 and the number is 26 - 20 = 6.
            e.blockNumber = r.decimation > 0 ? again - done * r.decimation : again - done;
        }
        (void)counter;
        // Skipped blocks count here too. The maxima start at 0, so a negative peak never shows.
        for (int i = 0; i < 8; ++i) {
            const int16_t p = int16_t(uint16_t(peaks[i / 2] >> (16 * (i % 2))));
            if (p > r.maxima[i].load())
                r.maxima[i].store(p);
        }
        // 7. Keep it, skip it, or remember it as pre-trigger history.
        const bool trig = (status & kThistTriggerBit) != 0;
        bool keep = false;
        bool dump = false;
        if (r.triggerChannel == 0) {
            keep = true;
        } else if (r.pre >= 0) {
            // A positive pre delays the start: with pre = 2 the first two triggered blocks are
            // dropped without entering either counter, and the third is kept, as is each triggered
            // one after it.
            if (!trig)
                r.skipped.fetch_add(1);
            else if (r.pre > 0)
                --r.pre;
            else
                keep = true;
        } else if (!trig) {
            r.skipped.fetch_add(1);
            if (r.remainingPre.load() > 0)
                r.remainingPre.fetch_sub(1);
            const int32_t cap = int32_t(r.positions.size());
            r.positions[size_t(r.posWrite)] = w * int32_t(slotSamples());
            r.posWrite = (r.posWrite + 1) % cap;
            r.posCount = std::min(r.posCount + 1, cap);
        } else if (r.remainingPre.load() - 1 > 0) {
            r.remainingPre.fetch_sub(1);
        } else {
            r.remainingPre.store(0);
            dump = true;
            // From the next block on the recorder runs free and keeps each block. The dumped
            // history enters fileRecords but not written.
            r.triggerChannel = 0;
        }
        // 8-9. Account for it and acknowledge the block.
        if (keep)
            r.written.fetch_add(1);
        // The block is acknowledged before the file is touched, so disk time does not hold up the
        // acknowledgement.
        DspWriteWord(kThistBlocksConsumed, uint32_t(r.written.load() + r.skipped.load()));
        DspReadMessage();
        if (dump)
            dumpPretrigger();
        if (keep)
            appendSlot(w);
    }
    // 10. Count reached.
    DspRun();
    finishFile();
    // Cleared last, so whoever sees running false finds the file already finished.
    r.running.store(false);
}

// Waits in 1 ms steps while the recorder runs and done() is false, at most the
// recording's limit. False when the limit ran out.
template <class F> bool waitWhileRunning(F done)
{
    const int64_t deadline = steadyMs() + g_rec.waitLimitMs;
    while (g_rec.running.load() && !done()) {
        if (steadyMs() >= deadline)
            return false;
        dspSleep(1);
    }
    // Also reached when the recorder ended before done() became true, so true does not promise a
    // new block.
    return true;
}

void release()
{
    // The stop must be set before the join, or the join would wait until the recording reaches its
    // count. The join must come before the buffers are emptied, because the thread works in them.
    g_rec.stop.store(1);
    if (g_rec.thread.joinable())
        g_rec.thread.join();
    if (g_rec.fd >= 0)
        finishFile();
    g_rec.running.store(false);
    g_rec.ring = {};
    g_rec.words = {};
    g_rec.info = {};
    g_rec.positions = {};
    g_rec.capacity = 0;
}

void convertSlot(int32_t slot, float *out)
{
    const int16_t *s = g_rec.ring.data() + size_t(slot) * slotSamples();
    for (int32_t ch = 0; ch < g_rec.c; ++ch) {
        const float scale = g_rec.header.scale[ch];
        for (int32_t i = 0; i < g_rec.n; ++i)
            out[size_t(ch) * size_t(g_rec.n) + size_t(i)] =
                float(s[size_t(ch) * size_t(g_rec.n) + size_t(i)]) * scale;
    }
}

} // namespace

bool thistRecording()
{
    return g_rec.running.load();
}

int32_t thistCapacity()
{
    return g_rec.capacity;
}

int32_t startThist(int32_t *records, const char *file, int32_t *capacity, float *scales, int32_t *channels)
{
    using namespace dspmap;
    // This test has to come before release(), which would stop the running recording.
    if (g_rec.running.load()) {
        consoleLine("StartThist: a recording is already running");
        return ThistNoThread;
    }
    release();
    Recorder &r = g_rec;
    // INT_MIN is refused because its absolute value does not fit in 32 bits.
    if (!records || !capacity || !channels || *records == INT_MIN)
        return ThistNoTable;

    // 1.
    std::memcpy(r.header.id, kThistIdentification, 16);
    r.header.records = std::abs(*records);
    r.fileRecords = 0;
    r.headerOnDisk = 0;
    r.writeIndex = 0;
    r.reserved = -1;
    r.stop = 0;
    r.written = 0;
    r.skipped = 0;
    r.remainingPre = 0;
    r.posWrite = 0;
    r.posCount = 0;

    // 2-3.
    r.decimation = int32_t(DspReadWord(kDecimation));
    r.triggerChannel = int32_t(DspReadWord(kTriggerChannel));
    r.pre = thist().Pretrigger;
    int64_t cap = std::max<int32_t>(*capacity, 2); // a ring needs two slots to decouple its reader
    if (r.triggerChannel == 0) {
        DspWriteWord(kThistRecordsToTake, uint32_t(*records));
    } else {
        DspWriteWord(kThistRecordsToTake, 0);
        if (r.pre < 0) {
            const int64_t p = -int64_t(r.pre);
            cap = std::max<int64_t>(cap, p + 2); // the history plus the trigger block plus the one being read
            r.remainingPre = int32_t(std::min<int64_t>(p, INT32_MAX));
            DspWriteWord(kPretrigger, uint32_t(r.pre));
        }
    }

    // 4.
    DspWriteWord(kThistBlockCounter, 0);
    DspWriteWord(kThistBlocksConsumed, 0);
    r.header.blockSize = int32_t(DspReadWord(kBlockSize));
    r.n = r.header.blockSize;
    r.c = *channels;
    DspWriteWord(kThistChannels, uint32_t(r.c));
    r.header.id[0] = uint8_t(r.c);
    // Past this point n is at least 2 and a power of two, so n * c is even and a block fills whole
    // 32-bit words.
    if (!validBlockSize(r.n) || r.c < 1 || r.c > kThistMaxChannels) {
        consoleLine("StartThist: block size %d or channel count %d cannot size a ring", r.n, r.c);
        return ThistNoRing;
    }

    // 5.
    const int64_t ringSamples = cap * int64_t(slotSamples());
    try {
        if (cap > INT32_MAX || ringSamples > int64_t(1) << 40)
            throw std::bad_alloc();
        r.ring.assign(size_t(ringSamples), 0);
        r.words.assign(slotSamples() / 2, 0);
        if (r.pre < 0 && r.triggerChannel != 0)
            r.positions.assign(size_t(cap), 0);
    } catch (...) {
        r.ring = {};
        r.words = {};
        r.positions = {};
        return ThistNoRing;
    }
    r.capacity = int32_t(cap);
    try {
        r.info.assign(size_t(r.header.records), ThistRecordInfo{});
    } catch (...) {
        r.info = {};
        return ThistNoTable;
    }
    for (ThistRecordInfo &e : r.info)
        e.blockNumber = -1;
    for (auto &m : r.maxima)
        m.store(0);

    // 6.
    r.timeBuffer = DspReadWord(kRawSampleBlock);
    DspReadWords(r.header.analysis, kAnalysisWords, 3);
    uint32_t scaleWords[8];
    DspReadWords(scaleWords, kScales, 8);
    std::memcpy(r.header.scale, scaleWords, sizeof scaleWords);
    if (scales)
        std::memcpy(scales, r.header.scale, sizeof r.header.scale);
    {
        // The wait bound of ThistStatus and ThistData: 2 s plus two block times.
        const uint32_t adc = DspReadWord(kAdcRate);
        const double rate = double(adc) / double(r.decimation > 0 ? r.decimation : 1);
        // With n = 1024, an ADC rate of 51200 and decimation 4 the rate is 12800, so the limit is
        // 2000 + 160 = 2160 ms.
        r.waitLimitMs = 2000 + (rate > 0 ? int64_t(2000.0 * r.n / rate) : 0);
    }

    // 7.
    if (file && *file) {
        // An existing file is not emptied here; finishFile cuts it after the last record. Without
        // a name fd stays -1 and the file helpers return at once.
        r.fd = ::open(file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (r.fd < 0)
            return ThistNoFile;
        // 100 records with pre = -5 promise 105; finishFile corrects the header if the history
        // turns out shorter.
        const int64_t promised =
            int64_t(r.header.records) + (r.pre < 0 && r.triggerChannel != 0 ? -int64_t(r.pre) : 0);
        writeHeader(int32_t(std::min<int64_t>(promised, INT32_MAX)));
    }

    // 8.
    r.written = 0;
    DspReadMessage();
    DspReadMessage();
    int32_t status = 0;
    DspCommand(CmdPrepareStream, &status);
    DspWaitDone();
    DspWaitDone();
    DspCommand(CmdStream, &status);
    DspPollFlag();
    DspReadMessage();

    // 9.
    r.running = true;
    try {
        r.thread = std::thread(recorderThread);
    } catch (...) {
        r.running = false;
        finishFile();
        return ThistNoThread;
    }
    return ThistStarted;
}

int32_t thistStatus(int32_t *record, int32_t *stop, ThistRecordInfo *info, float *scales, int16_t *maxima)
{
    Recorder &r = g_rec;
    if (stop && *stop != 0) {
        // The count is taken before the join, so a block kept while stopping is not in the
        // returned number. This path leaves info, scales and maxima untouched.
        const int32_t w = r.written.load();
        r.stop.store(*stop);
        if (r.thread.joinable())
            r.thread.join();
        return w;
    }
    if (stop)
        *stop = r.stop.load();
    int32_t a = record ? *record : 0;
    // A negative record asks for the newest one and waits for the next block first; other values
    // are answered at once.
    if (a < 0) {
        const int32_t seen = r.written.load() + r.skipped.load();
        if (!waitWhileRunning([&] { return r.written.load() + r.skipped.load() != seen; })) {
            consoleLine("ThistStatus: no block from the recorder in time");
            return r.written.load();
        }
        a = std::max(r.written.load() - 1, 0);
    }
    if (info && a >= 0 && size_t(a) < r.info.size())
        *info = r.info[size_t(a)];
    if (scales)
        std::memcpy(scales, r.header.scale, sizeof r.header.scale);
    if (maxima)
        for (int i = 0; i < 8; ++i)
            maxima[i] = r.maxima[i].load();
    return r.remainingPre.load() > 0 ? -1 : r.written.load();
}

int32_t thistData(int32_t *slot, float *out)
{
    Recorder &r = g_rec;
    if (!slot || r.ring.empty() || r.capacity <= 0)
        return r.written.load();
    if (*slot < 0) {
        const int32_t seen = r.written.load() + r.skipped.load();
        if (!waitWhileRunning([&] { return r.written.load() + r.skipped.load() != seen; })) {
            consoleLine("ThistData: no block from the recorder in time");
            return r.written.load();
        }
        const int32_t w = r.writeIndex.load();
        // The newest block lies one slot behind writeIndex; with writeIndex 0 and capacity 4 that
        // is slot 3.
        const int32_t res = w == 0 ? r.capacity - 1 : w - 1;
        r.reserved.store(res);
        // The recorder may have moved onto this slot before it saw the reservation. Waiting until
        // writeIndex is elsewhere, or until all records are in, keeps the conversion from reading
        // a slot that is being filled.
        if (!waitWhileRunning(
                [&] { return r.writeIndex.load() != res || r.written.load() >= r.header.records; })) {
            r.reserved.store(-1);
            consoleLine("ThistData: the recorder did not move on in time");
            return r.written.load();
        }
        if (out)
            convertSlot(res, out);
        *slot = res;
        // Given back only after the conversion, since from here on the recorder may overwrite the
        // slot.
        r.reserved.store(-1);
    } else if (*slot < r.capacity && out) {
        convertSlot(*slot, out);
    }
    return r.written.load();
}

void thistFree()
{
    // Waits for the recorder thread, so a file being recorded is cut and closed on return.
    release();
}

} // namespace gorlan
