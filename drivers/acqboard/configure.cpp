// fenrow2k: pieces of the analog-input configuration: the sample period of
// a scan entry, the newer boards' channel selects, and the trigger-DAC
// codes of a level.
#include <algorithm>

#include "fenrow2k.h"

namespace fenrow2k {

// The clock is in kHz, so clock is the tick count of 1 ms and clock / 200 that of 5 us. Codes 0 to
// 4 give 5, 10, 20, 1 and 1000 us, multiplied by 2^option7 conversions. At 48000 kHz, code 0 gives
// 240 ticks, or 960 with option7 = 2. Returns 1 on success; on 0 *ticks is left as it was, so the
// caller must test the result first.
uint32_t getAnalogSamplePeriod(OpenContext *c, uint32_t flags, uint32_t *ticks)
{
    const uint32_t clock = c->caps.inputClockKHz, shift = c->option7, code = (flags >> 23) & 7;
    const uint64_t factor = uint64_t(1) << shift;
    switch (code) {
    case 0:
        *ticks = static_cast<uint32_t>(clock / 200 * factor);
        return 1;
    case 1:
        *ticks = static_cast<uint32_t>(clock / 100 * factor);
        return 1;
    case 2:
        *ticks = static_cast<uint32_t>(clock / 50 * factor);
        return 1;
    case 3:
        *ticks = static_cast<uint32_t>(clock / 1000 * factor);
        return 1;
    case 4:
        *ticks = static_cast<uint32_t>(clock * factor);
        return 1;
    case 5:
    case 6: {
        // A mains-cycle period is spread over the oversampled conversions, so codes 5 and 6 are
        // refused when option7 is 0. configureWith relies on this when it writes the line-cycle
        // rate.
        if (shift == 0) {
            traceWrite(c->board.driver, 0, "LCR ERROR - LCR Flag enabled with no oversample value\n");
            return 0;
        }
        const uint64_t mains = code == 5 ? 50 : 60;
        // One mains cycle in ticks, divided by the oversampling factor; adding factor / 2 rounds
        // to nearest. At 48000 kHz and 50 Hz a cycle is 960000 ticks: shift 4 gives q = 60000,
        // which fits, while shift 3 gives 120000 and is refused below.
        const uint64_t q = (uint64_t(clock) * 1000 / mains + factor / 2) / factor;
        // The rate register holds q - 1 in 16 bits: a longer count would
        // give a period that is not one mains cycle.
        if (q == 0 || q - 1 > 0xFFFF) {
            traceWrite(c->board.driver, 0,
                       "getAnalogSamplePeriod: ERROR...mains-cycle count %llu does not fit 16 bits, shift=%u\n",
                       static_cast<unsigned long long>(q), shift);
            return 0;
        }
        *ticks = static_cast<uint32_t>(factor * q);
        return 1;
    }
    // Code 7 is accepted with zero ticks, so such an entry adds nothing to the scan time that
    // adcTestConfiguration sums.
    default:
        *ticks = 0;
        return 1;
    }
}

// Splits the channel into bank (bits 8 and up), sub-bank (bits 6-7) and local number (bits 0-5),
// and turns them into select bits for the scan-list word. Channel 130 is bank 0, sub-bank 2, local
// 2, which gives 0x1000 on types 44, 47, 48 and 49. Returns 0 or 16. A select of 0 is also the
// valid single-ended answer, so validity must be read from the result and not from *select.
uint32_t GetScanSeq3KInfo(OpenContext *c, uint32_t channel, uint32_t flags, uint32_t *select)
{
    DriverState *d = c->board.driver;
    const uint32_t bank = channel >> 8, subBank = (channel >> 6) & 3, local = channel & 0x3F;
    const bool differential = flags & 8;
    const uint32_t type = c->board.deviceType;
    // Starts as a refusal: a branch that recognises the channel has to clear it, so an unknown
    // type, bank or sub-bank ends with 16 without further code.
    uint32_t err = 16;
    *select = 0;
    traceWrite(d, TRACE_DETAIL, "GetScanSeq3KInfo: Info...Chan=%u\n", channel);
    auto localChannel = [&](bool ok, uint32_t bits) {
        if (ok) {
            *select = bits;
            err = 0;
        } else {
            traceWrite(d, TRACE_DETAIL, "GetScanSeq3KInfo -- invalid local channel\n");
        }
    };
    // The order matters: flag 0x8000 with a local number below 13 is taken before the differential
    // flag is looked at. Otherwise a differential channel must be 0-7 and a single-ended one 0-15.
    auto subBankZero = [&] {
        if (flags & 0x8000 && local < 13)
            localChannel(true, 0x200000);
        else if (differential)
            localChannel(local < 8, 0x400000);
        else
            localChannel(local < 16, 0);
    };
    if (bank == 0) {
        if (type == 40 || type == 41 || type == 42 || type == 46) {
            if (subBank == 0)
                subBankZero();
            else
                localChannel(false, 0);
        } else if (type == 44 || type == 47 || type == 48 || type == 49) {
            if (subBank == 0)
                subBankZero();
            else if (subBank == 2)
                localChannel(local < 8, 0x1000);
            else
                localChannel(false, 0);
        } else {
            traceWrite(d, TRACE_DETAIL, "GetScanSeq3KInfo -- unsupported base unit type\n");
        }
    } else if (bank == 1) {
        // The low byte keeps the sub-bank bits, so the ranges below are numbers within the bank.
        // Single-ended channels run from 0 to 47; differential ones are 0-7, 16-23 and 32-39, the
        // lower half of each group of 16. Channels 384-391 (sub-bank 2) get their own select.
        const uint32_t low = channel & 0xFF;
        if (c->expansionType != 31 && c->expansionType != 32) {
            traceWrite(d, TRACE_DETAIL, "GetScanSeq3KInfo -- unsupported expansion type\n");
        } else if (subBank == 2 && local < 8) {
            *select = 0x801000;
            err = 0;
        } else if (subBank == 0 && differential && (low < 8 || (low >= 16 && low < 24) || (low >= 32 && low < 40))) {
            *select = 0xC00000;
            err = 0;
        } else if (subBank == 0 && !differential && low < 48) {
            *select = 0x800000;
            err = 0;
        } else {
            traceWrite(d, TRACE_DETAIL, "GetScanSeq3KInfo -- invalid zuv channel\n");
        }
    } else {
        traceWrite(d, TRACE_DETAIL, "GetScanSeq3KInfo -- invalid bank\n");
    }
    traceWrite(d, TRACE_DETAIL, "GetScanSeq3KInfo: Info...Chan=%u, Bank=%u, SubBank=%u, err=%u\n", channel, bank,
               subBank, err);
    return err;
}

// Maps a 16-bit level to a 12-bit DAC code. Without a calibration table it keeps the top 12 bits,
// so 0x8000 becomes 0x800. With one, it interpolates between the two calibrated codes at
// pairOffset, which the caller picks by threshold or hysteresis and by direction.
uint16_t trigDacCode(OpenContext *c, uint32_t pairOffset, uint16_t value)
{
    if (!c->calTableInUse)
        return static_cast<uint16_t>(value >> 4);
    const uint8_t *t = c->calTable + pairOffset;
    // The pair holds the codes for the bottom and the top of the range. With off = 0 and gain =
    // 0xFFF, value 0x8000 gives 0x800, and 0xFFFF rounds up to 0x1000, which the clamp brings back
    // to 0xFFF.
    const int64_t off = t[0] | t[1] << 8, gain = t[2] | t[3] << 8;
    // In 64 bits and clamped: the top levels would otherwise reach 0x1000,
    // which the DAC's 12-bit mask turns into 0.
    const int64_t code = off + (((gain - off + 1) * int64_t(value) + 0x8000) >> 16);
    return static_cast<uint16_t>(std::clamp<int64_t>(code, 0, 0xFFF));
}

// Sends five words per setpoint to the FIFO, after selecting control 0x54. With count 0 the
// control word is still written and entries is not read, so it may be null then.
void adcSetSetPoints(OpenContext *c, const uint8_t *entries, uint32_t count)
{
    DriverState *d = c->board.driver;
    writeAcqControl(&c->board, 0x54);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *e = entries + kSetpointEntryBytes * i;
        auto u16 = [&](uint32_t at) { return static_cast<uint16_t>(e[at] | e[at + 1] << 8); };
        auto u32 = [&](uint32_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
        // The four 16-bit values sit at the start of 4-byte slots; the upper half of each slot is
        // ignored.
        const uint16_t limitA = u16(0), limitB = u16(4), output1 = u16(16), output2 = u16(20);
        const uint32_t flags = u32(8), type = u32(12);
        // Type and flags share one word, with the type from bit 4 up: type 2 with flags 1 gives
        // 0x21. Flag bits above bit 3 would merge with the type, and whatever exceeds 16 bits is
        // cut off.
        const auto typeFlags = static_cast<uint16_t>(type << 4 | flags);
        const int n = static_cast<int>(i);
        traceWrite(d, TRACE_DETAIL, "adcSetSetPoints: Point# %d limitA = 0x%X \n", n, limitA);
        traceWrite(d, TRACE_DETAIL, "adcSetSetPoints: Point# %d limitB = 0x%X  \n", n, limitB);
        traceWrite(d, TRACE_DETAIL, "adcSetSetPoints: Point# %d setpointFlags = 0x%X  \n", n, flags);
        traceWrite(d, TRACE_DETAIL, "adcSetSetPoints: Point# %d setpointOutputType = 0x%X  \n", n, type);
        traceWrite(d, TRACE_DETAIL, "adcSetSetPoints: Point# %d output1 = 0x%X  \n", n, output1);
        traceWrite(d, TRACE_DETAIL, "adcSetSetPoints: Point# %d output2 = 0x%X  \n", n, output2);
        traceWrite(d, TRACE_DETAIL, "adcSetSetPoints: Point# %d typeFlags = 0x%X  \n", n, typeFlags);
        // The write order is the record format of the FIFO: both limits, both outputs, then the
        // combined type and flags word.
        for (uint16_t w : {limitA, limitB, output1, output2, typeFlags})
            DaqioWriteWord(&c->board, SetpointFIFO, w);
    }
}

// Without oversampling the base is 0x40. Otherwise bit 1 is added and option7 - 1 goes in from bit
// 8, so option7 = 3 gives 0x242, and 0x243 when option8 is set as well. The zero case is kept
// apart because s - 1 would wrap.
uint16_t conversionControlWord(const OpenContext *c)
{
    const uint32_t s = c->option7;
    const uint32_t word = (s ? ((s - 1) << 8) | 0x42 : 0x40) | (c->option8 ? 1 : 0);
    return static_cast<uint16_t>(word);
}

namespace {

// The records a configuration points at: the scan list, the trigger block
// and the setpoint list.
enum RecordKind { kScanListRecords, kTriggerRecords, kSetpointRecords };

// Each record range is fetched once, just before it is first read: from the
// caller's memory into driver memory (the copy is what is validated and
// written), or, for the driver's own configurations, as given.
class Records {
public:
    // A request selects the copying mode. With a null request there are no given pointers either,
    // so every fetch reports 53.
    explicit Records(Request *rq) : m_rq(rq) {}
    // Borrowed pointers: they are not copied or freed here, so they must outlive the object.
    Records(const uint8_t *scanList, const uint8_t *triggers, const uint8_t *setpoints)
        : m_given{scanList, triggers, setpoints}
    {
    }
    ~Records()
    {
        for (Copy &c : m_copies)
            if (c.data)
                freeMemory(c.data, c.bytes, kNonPaged);
    }
    // The object owns its copies and frees them in the destructor; a copied object would free them
    // twice.
    Records(const Records &) = delete;
    Records &operator=(const Records &) = delete;

    // 0, 53 without an address, 48 when the range is not the caller's readable memory.
    uint32_t fetch(RecordKind kind, uint32_t address, uint64_t bytes)
    {
        // With given pointers the address and the size are ignored; the caller vouches for the
        // length of its own arrays.
        if (!m_rq)
            return m_given[kind] ? 0 : 53;
        if (!address)
            return 53;
        // Probed before anything is allocated for it: a huge count is refused here.
        if (bytes > 0xFFFFFFFFull || !statusOk(probeForRead(m_rq, address, static_cast<uint32_t>(bytes))))
            return 48;
        auto *data = static_cast<uint8_t *>(allocMemory(bytes, kPoolTag, kNonPaged));
        if (!data)
            return 48;
        // Recorded before the copy is tried, so the destructor frees the block even when
        // copyFromCaller fails. A second fetch of the same kind would overwrite this entry and
        // lose the first block, hence one fetch per kind.
        m_copies[kind] = {data, static_cast<size_t>(bytes)};
        return statusOk(copyFromCaller(m_rq, data, address, static_cast<uint32_t>(bytes))) ? 0 : 48;
    }
    // For a request this is null until fetch has returned 0 or at least allocated, so use it after
    // a successful fetch.
    const uint8_t *operator[](RecordKind kind) const { return m_rq ? m_copies[kind].data : m_given[kind]; }

private:
    struct Copy {
        uint8_t *data = nullptr;
        size_t bytes = 0;
    };
    Request *m_rq = nullptr;
    const uint8_t *m_given[3] = {};
    Copy m_copies[3];
};

// Built from single bytes, so the record may lie at an unaligned address and the host's byte order
// does not matter.
uint32_t le32(const uint8_t *at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

uint16_t le16(const uint8_t *at)
{
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

// A decoded scan-list record. The mask in digitalType includes bit 0, the digital flag itself,
// which is why the type values in the switches are all odd.
struct ScanEntry {
    uint32_t channel = 0;
    uint16_t gain = 0;
    uint32_t flags = 0;
    bool digital() const { return flags & 1; }
    bool bipolar() const { return flags & 2; }
    bool differential() const { return flags & 8; }
    uint32_t digitalType() const { return flags & 0xFF01; }
    uint32_t periodCode() const { return (flags >> 23) & 7; }
};

// The index is not checked: callers keep i below the validated length. Bytes 6-7 and those after
// byte 11 are skipped.
ScanEntry scanEntry(const uint8_t *list, uint32_t i)
{
    const uint8_t *e = list + kScanListEntryBytes * i;
    return {le32(e), le16(e + 4), le32(e + 8)};
}

constexpr uint32_t kLongestPeriodMs = 68719476, kLongestPeriodNsPart = 740000;

// The digital entries that cannot share one scan list.
struct DigitalUse {
    bool counter[2] = {};       // 0x0201 by the parity of its number
    bool counterPair[2] = {};   // 0x0401, 0x0801 likewise
    bool port8255 = false;
    bool expansionPort = false;
};

// Checks one digital entry against the board's capabilities and against the entries before it,
// which it remembers in use; one DigitalUse must therefore serve the whole list. Returns 43 for a
// missing capability, 16 for a bad number, 100 for a conflict and 129 for an unknown type.
uint32_t testDigitalEntry(const OpenContext *c, const ScanEntry &e, DigitalUse &use)
{
    const Capabilities &caps = c->caps;
    const uint32_t n = e.channel;
    switch (e.digitalType()) {
    case 0x0001:
        return caps.digitalIO ? 0 : 43;
    case 0x0201:
    case 0x0401:
    case 0x0801: {
        if (!caps.counters)
            return 43;
        if (n > 3)
            return 16;
        // A counter and a counter pair of the same parity use the same counters.
        const bool single = e.digitalType() == 0x0201;
        // Type 0x0201 on channel 1 followed by 0x0401 on channel 3 has parity 1 in both, so it
        // returns 100. Two single counters of the same parity, such as 0 and 2, may share a list,
        // since only the other kind is looked up.
        if ((single ? use.counterPair : use.counter)[n & 1])
            return 100;
        (single ? use.counter : use.counterPair)[n & 1] = true;
        return 0;
    }
    case 0x0501:
    case 0x0601:
    case 0x0701:
        if (!caps.counterInputsInScan)
            return 43;
        return n > 3 ? 16 : 0;
    case 0x2001:
        if (!caps.digitalIO)
            return 43;
        if (n > 3)
            return 16;
        // The two port types need different DIO control words (0x30 and 0x32 in the scan-list
        // writers), and a list can leave only one of them in force.
        if (use.expansionPort)
            return 100;
        use.port8255 = true;
        return 0;
    case 0x4001:
        if (!caps.digitalIO)
            return 43;
        if (n >= 32)
            return 16;
        if (use.port8255)
            return 100;
        use.expansionPort = true;
        return 0;
    case 0x8001:
        return 0;
    default:
        traceWrite(c->board.driver, 0, "adcTestConfiguration: Invalid DIO \n");
        return 129;
    }
}

// Checks one analog entry and returns the first error found: 43, 124, 16 or 20. The older
// scan-list writer depends on it, since the channel limit of 272 keeps the local channel within
// 0-15 for its calibration look-up.
uint32_t testAnalogEntry(OpenContext *c, const ScanEntry &e)
{
    DriverState *d = c->board.driver;
    const Capabilities &caps = c->caps;
    if (!caps.analogInput) {
        traceWrite(d, 0, "adcTestConfiguration -- Not Capable of Analog Input  \r\n");
        return 43;
    }
    if (!e.bipolar() && caps.bipolarOnly) {
        traceWrite(d, 0, "adcTestConfiguration -- Unipolar channel configured on bipolar only device\n");
        return 124;
    }
    // A working copy, because on older boards an expansion channel's word also carries the
    // expansion gain in bits 0-1. A word of 13 is local gain 3 with expansion gain 1, and only the
    // 3 is compared with the limits below.
    uint32_t gain = e.gain;
    if (!caps.newerBoard) {
        if (e.channel >= 272) {
            traceWrite(d, 0, "adcTestConfiguration -- Invalid Analog Input Channel Number = %d flags = %x \r\n",
                       static_cast<int>(e.channel), e.flags);
            return 16;
        }
        if (e.differential() && e.channel > 7) {
            traceWrite(d, 0, "adcTestConfiguration -- Invalid Diff Channel = %d \r\n", static_cast<int>(e.channel));
            return 124;
        }
        // An expansion channel's gain word holds the gain index in bits 2-4.
        if (e.channel > 15)
            gain >>= 2;
    } else {
        // The select bits are dropped here; only the verdict on the channel counts.
        // adcSetScanSeq3K asks again for the bits themselves.
        uint32_t select = 0;
        if (GetScanSeq3KInfo(c, e.channel, e.flags, &select)) {
            traceWrite(d, 0, "adcTestConfiguration -- Invalid Analog Input Channel Number = %d flags = %x\n",
                       static_cast<int>(e.channel), e.flags);
            return 16;
        }
    }
    if (gain > 6) {
        traceWrite(d, 0, "adcTestConfiguration -- Invalid Local Gain = %d \r\n", static_cast<int>(gain));
        return 20;
    }
    if (gain && caps.gainFixedX1) {
        traceWrite(d, 0, "adcTestConfiguration -- Invalid Local Gain = %d on a x1 only device\n",
                   static_cast<int>(gain));
        return 20;
    }
    if (gain == 0 && !e.bipolar()) {
        traceWrite(d, 0, "adcTestConfiguration -- Invalid Local Gain on X1 Range = %d \r\n", static_cast<int>(gain));
        return 20;
    }
    return 0;
}

// Level and hysteresis in their order for the edge modes (signed 16-bit
// values with flags bit 2).
bool levelsInOrder(const TriggerBlock &t, bool signedValues)
{
    // Only modes 0 and 1 tie the two values together; for the others any pair passes.
    if (t.mode() > 1)
        return true;
    // The sign changes the outcome: level 5 with hysteresis 0xFFF0 passes mode 0 as 5 >= -16 when
    // signed, but fails as 5 >= 65520 when unsigned.
    const int64_t level = signedValues ? int16_t(t.level() & 0xFFFF) : int64_t(t.level());
    const int64_t hysteresis = signedValues ? int16_t(t.hysteresis() & 0xFFFF) : int64_t(t.hysteresis());
    return t.mode() == 0 ? level >= hysteresis : level <= hysteresis;
}

bool channelMode(uint32_t mode)
{
    return mode <= 3 || mode == 8 || mode == 9;
}

// The modes of channelMode without 0 and 1, the two whose level and hysteresis have an order; a
// type 8 trigger uses the hysteresis word as a mask.
bool patternMode(uint32_t mode)
{
    return mode == 2 || mode == 3 || mode == 8 || mode == 9;
}

// Returns 0 or the error for the start record. Types 0, 4 and 5 refuse a pre-trigger count with
// 17, while 1, 6 and 8 accept one. The channel index of types 6 and 8 is a position in the scan
// list, so it must be below scanLength.
uint32_t testStartTrigger(const TriggerBlock &t, uint32_t preTrigger, uint32_t scanLength)
{
    switch (t.type()) {
    case 0:
        return preTrigger ? 17 : 0;
    case 4:
        if (preTrigger)
            return 17;
        return t.mode() > 3 ? 135 : 0;
    case 5:
        if (preTrigger)
            return 17;
        if (t.mode() > 3)
            return 135;
        return levelsInOrder(t, false) ? 0 : 19;
    case 6:
        if (t.channelIndex() >= scanLength)
            return 137;
        if (!channelMode(t.mode()))
            return 135;
        return levelsInOrder(t, t.flags() & 4) ? 0 : 19;
    case 8:
        if (t.channelIndex() >= scanLength)
            return 137;
        return patternMode(t.mode()) ? 0 : 135;
    case 1:
        return 0;
    default:
        return 18;
    }
}

// Types 6 and 8 follow the start rules; the pre-trigger argument can be 0 because those two cases
// do not read it. Type 10 is accepted because takeTriggerRecords supplies it when the block has no
// stop record.
uint32_t testStopTrigger(const TriggerBlock &t, uint32_t scanLength)
{
    switch (t.type()) {
    case 6:
    case 8:
        return testStartTrigger(t, 0, scanLength);
    case 1:
    case 10:
        return 0;
    default:
        return 18;
    }
}

constexpr uint32_t kStopAtPostTrigger = 10;

// Check 5: the trigger kind, and the records into the trigger blocks.
uint32_t takeTriggerRecords(OpenContext *c, const uint8_t *block)
{
    const uint32_t kind = le32(block);
    if (kind > 2)
        return 136;
    // The block is reset before its 12 words are loaded, so scan counts, control bits and DAC
    // codes from an earlier configuration do not survive.
    auto copy = [&](TriggerBlock &t, uint32_t record) {
        t = TriggerBlock{};
        for (uint32_t w = 0; w < 12; ++w)
            t.record[w] = le32(block + kTriggerRecordBytes * record + 4 * w);
    };
    copy(c->startBlock, kind == 0 ? 0 : 1);
    if (kind == 2) {
        copy(c->stopBlock, 2);
    } else {
        // Kinds 0 and 1 bring no stop record, so one is made up that ends the run by the
        // post-trigger count.
        c->stopBlock = TriggerBlock{};
        c->stopBlock.record[3] = kStopAtPostTrigger;
    }
    return 0;
}

// Validates the request in a fixed order: scan list, sample counts, triggers, clock and period.
// Returns 0 or the first error. It has effects besides the verdict: it fills records, loads
// startBlock and stopBlock in the context before they are tested, and on success with an internal
// clock writes the corrected period back to p. It writes no board register.
uint32_t adcTestConfiguration(OpenContext *c, IoctlParams &p, Records &records)
{
    DriverState *d = c->board.driver;
    const Capabilities &caps = c->caps;
    const bool newer = caps.newerBoard;
    const uint32_t length = p.u32(44);
    // The limit comes before the fetch, so the list cannot exceed 512 entries, and the loops below
    // can index it by length.
    if (length == 0 || length > 512) {
        traceWrite(d, 0, "adcTestConfiguration -- Invalid Channel Count = %d \r\n", static_cast<int>(length));
        return 17;
    }
    if (const uint32_t e = records.fetch(kScanListRecords, p.u32(40), uint64_t(length) * kScanListEntryBytes))
        return e;
    const uint8_t *list = records[kScanListRecords];

    // On newer boards a list that begins with a digital entry must be digital throughout. Analog
    // entries first and digital ones among or after them pass this check.
    if (newer && scanEntry(list, 0).digital())
        for (uint32_t i = 1; i < length; ++i)
            if (!scanEntry(list, i).digital()) {
                traceWrite(d, 0, "adcTestConfiguration -- Digital channel followed by an analog channel (%u)\n", i);
                return 16;
            }

    uint64_t analogTotal = 0, digitalTotal = 0;
    bool mains50 = false, mains60 = false;
    DigitalUse use;
    for (uint32_t i = 0; i < length; ++i) {
        const ScanEntry e = scanEntry(list, i);
        uint32_t ticks = 0;
        if (!getAnalogSamplePeriod(c, e.flags, &ticks)) {
            traceWrite(d, 0, "adcTestConfiguration -- getAnalogSamplePeriod Failed\n");
            return 100;
        }
        mains50 |= e.periodCode() == 5;
        mains60 |= e.periodCode() == 6;
        // The board gets a single line-cycle rate for the whole list, so the two mains codes
        // cannot be mixed.
        if (mains50 && mains60) {
            traceWrite(d, 0, "BAD!!!! 50 and 60 hz LCR flags in scanlist\n");
            return 100;
        }
        if (e.digital()) {
            // A digital entry on a newer board counts as a flat 4 ticks and may not carry a period
            // code; on an older board it takes the time of its own code.
            digitalTotal += newer ? 4 : ticks;
            if (newer && e.periodCode())
                return 34;
            if (const uint32_t err = testDigitalEntry(c, e, use))
                return err;
        } else {
            analogTotal += ticks;
            if (const uint32_t err = testAnalogEntry(c, e))
                return err;
        }
    }

    const uint32_t preTrigger = p.u32(8), postTrigger = p.u32(12), mode = p.u32(4);
    if (preTrigger > 100000)
        return 17;
    // Unless the run is continuous, the post-trigger count must cover at least one whole scan.
    if (mode != 2 && postTrigger < length)
        return 17;

    if (const uint32_t e = records.fetch(kTriggerRecords, p.u32(88), kTriggerBlockBytes))
        return e;
    if (const uint32_t e = takeTriggerRecords(c, records[kTriggerRecords]))
        return e;
    if (const uint32_t e = testStartTrigger(c->startBlock, preTrigger, length))
        return e;
    if (const uint32_t e = testStopTrigger(c->stopBlock, length))
        return e;

    const uint32_t clockKHz = caps.inputClockKHz, source = p.u32(48) & 0xFF;
    uint64_t total = 0;
    if (source == 3)
        return 0;   // an external clock sets the period itself
    if (source == 4) {
        if (newer)
            return 106;
        // A fixed 10 us per entry replaces the periods asked for in the list.
        total = uint64_t(clockKHz / 100) * length;
    } else if (source != 0) {
        traceWrite(d, 0, "adcTestConfiguration -- Invalid Clock source =%x\r\n", source);
        return 106;
    } else {
        // On older boards analog and digital times add up. On newer ones the digital time counts
        // only when the list has no analog entry: two analog entries of 480 ticks and one digital
        // give 960, three digital ones give 12.
        total = analogTotal;
        if (!newer)
            total += digitalTotal;
        else if (analogTotal == 0)
            total = digitalTotal;
    }
    const uint64_t mhz = std::max<uint32_t>(clockKHz / 1000, 1);
    // Ticks to nanoseconds: at 48000 kHz, four entries of 480 ticks are 1920 ticks, or 40000 ns.
    // The clock is cut to whole MHz, and the minimum of 1 above keeps this division from failing.
    const uint64_t shortestNs = total * 1000 / mhz;

    uint64_t ms = p.u32(16), ns = p.u32(20);
    // Both parts form one value: the nanosecond limit applies only at the largest millisecond
    // count, and the board's shortest period only when the millisecond part is zero.
    if (ms > kLongestPeriodMs || (ms == kLongestPeriodMs && ns > kLongestPeriodNsPart) ||
        (ms == 0 && ns < caps.shortestPeriodNs))
        return 65;
    // Rounds to the nearest tick and converts back: at 48 MHz, 20830 ns is 1000 ticks after
    // rounding and returns as 20833 ns. Whole milliseconds are already whole ticks.
    ns = (mhz * ns + 500) / 1000 * 1000 / mhz;   // whole clock ticks
    // A period too short for the scan is lengthened without an error; the caller learns the value
    // used from the two fields written back. A shortest period of 2500000 ns becomes 2 ms and
    // 500000 ns.
    if (ms * 1000000 + ns < shortestNs) {
        ms = shortestNs / 1000000;
        ns = shortestNs % 1000000;
    }
    p.setU32(16, static_cast<uint32_t>(ms));
    p.setU32(20, static_cast<uint32_t>(ns));
    return 0;
}

// A counter entry's scan-control word: 0x171 + 0x10 n, with 4 added when
// flags bit 18 is clear and bit 3 set when bit 16 is.
uint16_t counterScanWord(uint32_t n, uint32_t flags)
{
    // For counter 1 with both flag bits clear this is 0x181, then 0x185, then 0x18D; for counter 0
    // with both set it stays 0x171.
    uint32_t w = 0x171 + 0x10 * n;
    if (!(flags & (1u << 18)))
        w += 4;
    if (!(flags & (1u << 16)))
        w |= 8;
    return static_cast<uint16_t>(w);
}

// The counter set-up of a counter entry (0x0201) or a counter-pair entry
// (0x0401, 0x0801), the same in both formats.
void setUpScanCounter(OpenContext *c, const ScanEntry &e)
{
    // A single counter keeps its own control slot 0-3, while a pair uses the slot of its parity.
    // Type 0x0401 on channel 3 stores into slot 1, writes control 0x61 and marks counters 1 and 3.
    // Both kinds mark both counters of the parity, which is why testDigitalEntry refuses to mix
    // them.
    const uint32_t n = e.channel & 3, odd = n & 1;
    const bool pair = e.digitalType() != 0x0201;
    c->counterScanControl[pair ? odd : n] = counterScanWord(pair ? odd : n, e.flags);
    writeCtrTmrControl(&c->board, static_cast<uint16_t>((odd ? 0x60 : 0x50) | (pair ? 1 : 0)));
    c->counters[odd].a = c->counters[odd + 2].a = pair ? 1 : 0;
}

// The older format: four words an entry, each as two byte writes.
void adcSetScanSeqOlder(OpenContext *c, const uint8_t *list, uint32_t length)
{
    BoardRecord *b = &c->board;
    static constexpr uint16_t kGainCodes[7] = {0x00, 0x10, 0x18, 0x20, 0x28, 0x30, 0x38};
    static constexpr uint16_t kSingleEndedMux[4] = {5, 6, 0x41, 0x42};
    writeAcqControl(b, 4);
    for (uint16_t &w : c->counterScanControl)
        w = 0;
    // Kept across entries: a digital entry changes only parts of these words and otherwise repeats
    // the preceding analog entry. The starting values serve a list that begins with a digital
    // entry; they hold the uncalibrated offset 0x800 and gain 0xC00.
    uint16_t w[4] = {0, 0, 0x0800, 0xC001};
    for (uint32_t i = 0; i < length; ++i) {
        const ScanEntry e = scanEntry(list, i);
        if (!e.digital()) {
            const bool expansion = e.channel > 15;
            // Channels 16 and up are groups of 16 behind one local channel. Channel 37 is local
            // channel 1 with position 5 on the expansion, and channel 271 is local 15 with
            // position 15.
            const uint32_t l = expansion ? (e.channel >> 4) - 1 : e.channel;
            const uint32_t g = (expansion ? e.gain >> 2 : e.gain) & 7;
            const uint32_t expansionGain = expansion ? e.gain & 3 : 0, onExpansion = expansion ? e.channel & 15 : 0;
            const uint32_t mux = e.differential() ? (l < 4 ? 1 : 2) : kSingleEndedMux[(l >> 2) & 3];
            uint32_t offset = 0x800, gain = 0xC00;
            if (c->calTableInUse) {
                const uint8_t *pair = c->calTable + cal::entry(e.differential(), l & 15, g, e.bipolar() ? 1 : 0);
                offset = le16(pair);
                gain = le16(pair + 2);
            }
            w[0] = 0;
            // The two 12-bit calibration codes are split over three words: offset bits 0-7 go to
            // the top of w[1], offset bits 8-11 and gain bits 0-3 to the top of w[2], and gain
            // bits 4-11 to the top of w[3].
            w[1] = static_cast<uint16_t>((offset & 0xFF) << 8);
            w[2] = static_cast<uint16_t>((l & 3) << 6 | onExpansion | expansionGain << 4 | (offset & 0xF00) |
                                         gain << 12);
            w[3] = static_cast<uint16_t>(mux | (e.bipolar() ? 0 : 0x80) | kGainCodes[g > 6 ? 0 : g] |
                                         (gain & 0xFFF0) << 4);
        } else {
            const uint32_t n = e.channel;
            uint32_t code = 0;
            switch (e.digitalType()) {
            case 0x0001:
                code = 0x32;
                break;
            case 0x0201:
                code = 0x88 + 2 * (n & 3);
                setUpScanCounter(c, e);
                break;
            case 0x0401:
            case 0x0801:
                // The high half of a pair lies two codes above the low half: on channel 1, type
                // 0x0401 gives 0x8A and 0x0801 gives 0x8E.
                code = 0x88 + 2 * ((n & 1) | (e.digitalType() == 0x0801 ? 2 : 0));
                setUpScanCounter(c, e);
                break;
            case 0x2001:
                code = 0x40 + 2 * (n & 3);
                writeDioControl(b, 0x30);
                break;
            case 0x4001:
                code = 0x40 + 2 * (n & 31);
                writeDioControl(b, 0x32);
                break;
            default:
                break;   // a fixed digital code: the board's code 0
            }
            // The code replaces the channel byte of w[2], but the calibration bits above it stay;
            // bit 0 of w[1] marks the entry as digital.
            w[2] = static_cast<uint16_t>((w[2] & 0xFF00) | code);
            w[1] |= 1;
        }
        if (e.flags & 0x10)
            w[1] |= 8;
        // Marks the end of the scan, so it must be set on the final entry alone.
        if (i == length - 1)
            w[1] |= 4;
        if (e.flags & 0x4)
            w[1] |= 0x10;
        // The older format takes the two low bits of the period code separately: bit 23 into w[1]
        // and bit 24 into w[3].
        if (e.flags & (1u << 23))
            w[1] |= 2;
        if (e.flags & (1u << 24))
            w[3] |= 0x44;
        for (uint16_t word : w)
            writeScanListWord(b, word, c->caps.scanListWhole);
    }
}

// Reduces the 3-bit period code to the class stored in bits 29-31 of a newer scan-list word. Both
// mains codes share class 4, because configureWith writes the actual cycle length to the board
// separately.
uint32_t periodClass(uint32_t code)
{
    switch (code) {
    case 0:
        return 1;
    case 1:
        return 2;
    case 4:
        return 3;
    case 5:
    case 6:
        return 4;
    default:
        return 0;
    }
}

// A counter/timer channel sampled by the scan list.
void setUpScanCounterTimer(OpenContext *c, const ScanEntry &e)
{
    // The set-up is stored in the context; no register is written here.
    CounterTimerChannel &ch = c->ctChannels[e.channel & 3];
    ch.f2107 = 1;
    ch.inScan = 1;
    ch.f2103 = (e.flags >> 16) & 1;
    // Bit 17 wins over bit 18. With neither set the channel keeps its earlier mode, apart from bit
    // 2, which the entry type decides below.
    if (e.flags & (1u << 17))
        ch.mode = 0x101;
    else if (e.flags & (1u << 18))
        ch.mode = 0x100;
    if (e.digitalType() == 0x0501)
        ch.mode &= ~4u;
    else
        ch.mode |= 4u;
}

} // namespace

// Writes one 32-bit word per entry, low half first. It expects a list that passed
// adcTestConfiguration: it checks no channel and ignores the result of GetScanSeq3KInfo.
void adcSetScanSeq3K(OpenContext *c, const uint8_t *list, uint32_t length)
{
    DriverState *d = c->board.driver;
    BoardRecord *b = &c->board;
    traceWrite(d, TRACE_DETAIL,
               "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\n");
    traceWrite(d, TRACE_DETAIL, "adcSetScanSeq: Entry...adcScanLength=%u\n", length);
    writeAcqControl(b, 4);
    for (uint16_t &w : c->counterScanControl)
        w = 0;
    // Cleared before the list is walked, so a counter/timer channel dropped from the scan does not
    // stay marked; setUpScanCounterTimer marks those in use again.
    for (CounterTimerChannel &ch : c->ctChannels)
        ch.inScan = 0;
    // A digital entry repeats the channel, gain and period class of the analog entry before it, or
    // zeros when there was none.
    uint32_t lastChannel = 0, lastGain = 0, lastClass = 0;
    for (uint32_t i = 0; i < length; ++i) {
        const ScanEntry e = scanEntry(list, i);
        // Bit 0 is digital, bit 1 is set throughout, bit 2 marks the last entry, bit 3 follows
        // flag 0x10 and bit 11 follows flag bit 27. A lone single-ended entry on channel 5 of a
        // type 40 board, with gain 0 and period code 0, ends as 0x20000056.
        uint32_t word = (e.digital() ? 1 : 0) | (e.flags & 0x10 ? 10 : 2) | (i == length - 1 ? 4 : 0) |
                        ((e.flags >> 27) & 1) << 11;
        traceWrite(d, TRACE_DETAIL, "adcSetScanSeq3K: Info...%s Channel, channel=%u, gains=%u, flags=0x%x\n",
                   e.digital() ? "Digital" : "Analog", e.channel, e.gain, e.flags);
        if (!e.digital()) {
            uint32_t select = 0;
            GetScanSeq3KInfo(c, e.channel, e.flags, &select);
            lastChannel = e.channel;
            lastGain = e.gain;
            lastClass = periodClass(e.periodCode());
            word |= select;
        } else {
            const uint32_t n = e.channel;
            uint32_t code = 0;
            switch (e.digitalType()) {
            case 0x0001:
                code = 25;
                break;
            case 0x0201:
                code = 68 + (n & 3);
                setUpScanCounter(c, e);
                break;
            case 0x0401:
            case 0x0801:
                code = (e.digitalType() == 0x0401 ? 68 : 70) + (n & 1);
                setUpScanCounter(c, e);
                break;
            case 0x0501:
            case 0x0601:
            case 0x0701:
                // Two codes per channel: channel 2 gives 52 for types 0x0501 and 0x0601 and 53 for
                // 0x0701. The first two differ only in the mode bit set by setUpScanCounterTimer.
                code = 48 + 2 * (n & 3) + (e.digitalType() == 0x0701 ? 1 : 0);
                setUpScanCounterTimer(c, e);
                break;
            case 0x2001:
                code = 32 + (n & 3);
                writeDioControl(b, 0x30);
                break;
            case 0x4001:
                code = 32 + (n & 31);
                writeDioControl(b, 0x32);
                break;
            case 0x8001:
                code = 11;
                break;
            default:
                break;
            }
            // The largest code is 71, so the field ends at bit 23, just below the gain.
            word |= code << 17;
        }
        // Only seven channel bits fit. Channel 130 is stored as 2, and select bit 12 tells it
        // apart from channel 2.
        word |= (lastChannel & 0x7F) << 4 | (lastGain & 0xF) << 24 | lastClass << 29;
        traceWrite(d, TRACE_DETAIL, "adcSetScanSeq3K: Info...ScanListEntry[%2u]=0x%08x\n", i, word);
        writeScanListWord(b, static_cast<uint16_t>(word), true);
        writeScanListWord(b, static_cast<uint16_t>(word >> 16), true);
    }
}

// Completes the trigger blocks loaded by takeTriggerRecords: scan counts, control bits, DAC codes
// and level format. It needs channelsPerScan from the current list, so it runs after configureWith
// has stored it. Nothing is written to the board here.
uint32_t adcSetTrig(OpenContext *c, const IoctlParams &p)
{
    DriverState *d = c->board.driver;
    TriggerBlock &start = c->startBlock, &stop = c->stopBlock;
    const uint32_t channels = std::max<uint32_t>(c->channelsPerScan, 1);
    // The request counts samples, the blocks count whole scans, and the remainder is dropped: 1000
    // samples on 3 channels are 333 scans.
    start.scans = p.u32(8) / channels;
    stop.scans = p.u32(12) / channels;
    // A continuous run replaces the stop type, even one that came from a stop record of kind 2.
    if (p.u32(4) == 2)
        stop.record[3] = kStopNever;
    const uint32_t type = start.type();
    // The four modes become 0x01, 0x05, 0x03 and 0x07: bit 1 tells level from edge and bit 2
    // selects falling or below. Type 4 adds 0x10 further down.
    if (type == 4 || type == 5) {
        switch (start.mode()) {
        case 0:
            start.trigControl = 0x01;
            traceWrite(d, TRACE_EVENT, "adcSetTrig -- HW RISING EDGE  -- <trigControl = %04x>\r\n", start.trigControl);
            break;
        case 1:
            start.trigControl = 0x05;
            traceWrite(d, TRACE_EVENT, "adcSetTrig -- HW FALLING EDGE  -- <trigControl = %04x>\r\n",
                       start.trigControl);
            break;
        case 2:
            start.trigControl = 0x03;
            traceWrite(d, TRACE_EVENT, "adcSetTrig -- HW ABOVE LEVEL  -- <trigControl = %04x>\r\n", start.trigControl);
            break;
        case 3:
            start.trigControl = 0x07;
            traceWrite(d, TRACE_EVENT, "adcSetTrig -- HW BELOW LEVEL  -- <trigControl = %04x>\r\n", start.trigControl);
            break;
        default:
            return 135;
        }
    }
    // Newer boards compare offset-binary codes: a signed level moves by 0x8000.
    auto unsign = [&](TriggerBlock &t) {
        // Signed -32768, 0 and 32767 become 0, 0x8000 and 0xFFFF. The signed flag is cleared
        // afterwards, so the values are not shifted or read as signed a second time.
        if (!c->caps.newerBoard || !(t.flags() & 4))
            return;
        t.record[5] = static_cast<uint16_t>(int16_t(t.level() & 0xFFFF) + 0x8000);
        t.record[6] = static_cast<uint16_t>(int16_t(t.hysteresis() & 0xFFFF) + 0x8000);
        t.record[10] &= ~4u;
    };
    switch (type) {
    case 0:
        start.scans = 0;
        break;
    case 4:
        start.trigControl |= 0x10;
        traceWrite(d, TRACE_EVENT, "adcSetTrig -- HW TTL  -- <trigControl = %04x>\r\n", start.trigControl);
        start.scans = 0;
        break;
    case 5: {
        start.scans = 0;
        traceWrite(d, TRACE_EVENT, "adcSetTrig -- HW ANALOG  -- <trigControl = %04x>\r\n", start.trigControl);
        // Modes 1 and 3 use the falling calibration pairs, for threshold and hysteresis alike;
        // modes 0 and 2 use the rising ones.
        const bool falling = start.mode() == 1 || start.mode() == 3;
        start.dacThreshold = trigDacCode(c, falling ? cal::ThresholdFalling : cal::ThresholdRising,
                                         static_cast<uint16_t>(start.level()));
        start.dacHysteresis = trigDacCode(c, falling ? cal::HysteresisFalling : cal::HysteresisRising,
                                          static_cast<uint16_t>(start.hysteresis()));
        traceWrite(d, TRACE_EVENT, "adcSetTrig -- HW ANALOG  -- <Threshold = %04x>, Hist = %04x\r\n",
                   start.dacThreshold, start.dacHysteresis);
        break;
    }
    case 6:
        unsign(start);
        break;
    default:
        break;
    }
    if (stop.type() == 6)
        unsign(stop);
    return 0;
}

namespace {

bool acquisitionActive(OpenContext *c)
{
    // Without the mutex there is no status to read, which counts as not running. Otherwise bit 0
    // of the snapshot is read under the lock.
    if (!c->statusBlock.mutex)
        return false;
    acquire(c->statusBlock.mutex);
    const bool active = c->statusBlock.snapshot[0] & 1;
    release(c->statusBlock.mutex);
    return active;
}

// The common path of both entry points: refuse while running, validate, store the settings, write
// the board, then finish the triggers. An error goes into the block's errorCode; on success that
// field is left alone.
void configureWith(OpenContext *c, IoctlParams &p, Records &records)
{
    DriverState *d = c->board.driver;
    // Cleared before the first check and set again as the last step, so an early return leaves the
    // context unconfigured. This matters because the trigger blocks may already hold values from a
    // refused request.
    c->configured = 0;
    if (acquisitionActive(c)) {
        p.setErrorCode(99);
        return;
    }
    uint32_t e = adcTestConfiguration(c, p, records);
    const uint32_t setpoints = p.u32(96);
    // The setpoint list is read by no check: fetched once they passed, before
    // anything is written.
    if (!e && setpoints)
        e = records.fetch(kSetpointRecords, p.u32(92), uint64_t(setpoints) * kSetpointEntryBytes);
    if (e) {
        p.setErrorCode(e);
        return;
    }
    // Stored once the checks and fetches have passed. The period is read from p after
    // adcTestConfiguration, so it is the rounded or lengthened one.
    c->acqMode = p.u32(4);
    c->channelsPerScan = p.u32(44);
    c->periodMs = p.u32(16);
    c->periodNs = p.u32(20);
    c->clockSource = p.u32(48);
    const uint8_t *list = records[kScanListRecords];
    if (c->caps.newerBoard)
        adcSetScanSeq3K(c, list, c->channelsPerScan);
    else
        adcSetScanSeqOlder(c, list, c->channelsPerScan);
    // Called without setpoints too: the control word is still written, and the null list is not
    // read.
    adcSetSetPoints(c, setpoints ? records[kSetpointRecords] : nullptr, setpoints);
    writeAcqControl(&c->board, conversionControlWord(c));

    // The line-cycle rate, from the first entry with a mains-cycle code;
    // nothing is written without one (the checks made sure it has oversampling).
    uint32_t mains = 0;
    for (uint32_t i = 0; i < c->channelsPerScan && !mains; ++i) {
        const uint32_t code = scanEntry(list, i).periodCode();
        if (code == 5) {
            traceWrite(d, 0, "adcConfigure -- found 50Hz Flag \n");
            mains = 50;
        } else if (code == 6) {
            traceWrite(d, 0, "adcConfigure -- found 60Hz Flag \n");
            mains = 60;
        }
    }
    if (mains && c->option7) {
        const uint64_t factor = uint64_t(1) << c->option7;
        // The same formula as in getAnalogSamplePeriod, whose 16-bit check is what makes the cast
        // below lossless, so the two must change together. In the 48000 kHz, 50 Hz, shift 4 case
        // the register gets 59999.
        const uint64_t q = (uint64_t(c->caps.inputClockKHz) * 1000 / mains + factor / 2) / factor;
        writeVariableConvRate(&c->board, static_cast<uint16_t>(q - 1));
    }

    // The scan list is already on the board at this point; a failure here is reported and leaves
    // configured at 0.
    if ((e = adcSetTrig(c, p))) {
        p.setErrorCode(e);
        return;
    }
    c->configured = 1;
}

} // namespace

void adcConfigure(OpenContext *c, Request *rq, IoctlParams &p)
{
    // Lives for this call: the copies of the caller's records are freed on return, after the board
    // has been written.
    Records records(rq);
    configureWith(c, p, records);
}

// Takes the records from driver memory, so the address fields of p are ignored, but its counts
// still apply: the scan list must hold the number of entries at +44 and the trigger block three
// records. A null setpoints pointer is accepted when the count at +96 is 0; otherwise it gives 53.
void adcConfigureFrom(OpenContext *c, IoctlParams &p, const uint8_t *scanList, const uint8_t *triggerBlock,
                      const uint8_t *setpoints)
{
    Records records(scanList, triggerBlock, setpoints);
    configureWith(c, p, records);
}

} // namespace fenrow2k
