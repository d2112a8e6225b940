// Pieces of fenrow2k's analog-input configuration: sample periods by code,
// clock and oversampling, the newer boards' channel selects, and the
// trigger-DAC codes of a level.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "boardfixture.h"
#include "fenrow2k.h"

using namespace fenrow2k;

namespace {

// The fixture boots one simulated board for a test. The board type under test comes from
// makeContext instead, so a single boot serves types 17, 40 and 44, and the functions are called
// straight on a context with no client between.
class Fenrow2kConfigure : public BoardFixture {
protected:
    void SetUp() override { bootBoard("fault.configured = 1\n", 0, 9, 400); }
};

// Type 17 counts at 1 MHz and type 40 at 48 MHz, so code 0 is 5 ticks on one and 240 on the other,
// both 5 us. On type 40 the shift multiplies the period: code 3 with shift 2 is 48 x 4 = 192.
TEST_F(Fenrow2kConfigure, SamplePeriodsByCodeClockAndShift)
{
    // Codes 5 and 6 work out as one cycle of 50 and 60 Hz. Type 17, code 6, shift 3: 1000 x 1000 /
    // 60 = 16666, plus 4 is 16670, divided by 8 is 2083, so the period is 16664 ticks. The integer
    // divisions lose a little, which is why it is not 16666.
    struct Case {
        uint32_t type, code, shift;
        uint32_t ok, ticks;
        const char *line;
    } cases[] = {
        {17, 0, 0, 1, 5, nullptr},     {17, 1, 0, 1, 10, nullptr},    {17, 2, 0, 1, 20, nullptr},
        {17, 3, 0, 1, 1, nullptr},     {17, 4, 0, 1, 1000, nullptr},  {17, 7, 0, 1, 0, nullptr},
        {40, 0, 0, 1, 240, nullptr},   {40, 3, 2, 1, 192, nullptr},   {40, 4, 1, 1, 96000, nullptr},
        // Mains cycles: 2^s x q, q = (clock x 1000 / f + 2^s / 2) / 2^s.
        {17, 5, 3, 1, 8 * 2500, nullptr},
        {17, 6, 3, 1, 8 * 2083, nullptr},
        {40, 5, 4, 1, 16 * 60000, nullptr},
        {40, 6, 4, 1, 16 * 50000, nullptr},
        {17, 5, 0, 0, 0, "FENRW2K: LCR ERROR - LCR Flag enabled with no oversample value\n"},
        // 48 MHz with a shift of 1 to 3: the count does not fit the rate register.
        {40, 5, 3, 0, 0, "FENRW2K: getAnalogSamplePeriod: ERROR...mains-cycle count 120000 does not fit 16 bits, shift=3\n"},
        {40, 6, 1, 0, 0, "FENRW2K: getAnalogSamplePeriod: ERROR...mains-cycle count 400000 does not fit 16 bits, shift=1\n"},
    };
    for (const auto &k : cases) {
        OpenContext *c = makeContext(k.type);
        // The shift is read from the context, so it has to be set before the period is asked for.
        c->option7 = k.shift;
        takeTrace();
        // Code 7 succeeds with 0 ticks; starting from 7 shows that the zero was really stored.
        uint32_t ticks = 7;
        // The period code starts at bit 23. The shift binds tighter than the |, so 0x10 stays a
        // separate low bit.
        EXPECT_EQ(getAnalogSamplePeriod(c, k.code << 23 | 0x10, &ticks), k.ok) << k.type << " " << k.code;
        if (k.ok) {
            EXPECT_EQ(ticks, k.ticks) << k.type << " " << k.code << " " << k.shift;
        }
        // A successful case must leave the trace empty, so a stray message fails it too.
        EXPECT_EQ(takeTrace(), k.line ? k.line : "") << k.type << " " << k.code;
    }
}

// The channel number carries its own routing: 0x100 goes to the expansion side (select 0x800000),
// 0x80 to the second sub-bank (0x1000), and the low bits pick the input. The parts add up, so
// 0x183 with expansion 32 gives 0x801000.
TEST_F(Fenrow2kConfigure, NewerBoardsSelectTheirChannelsByBankAndSubBank)
{
    // Flag 8 adds 0x400000 and leaves the lower half of a block of 16 usable: base channel 7
    // passes and 8 is refused; on the expansion, 20 (16 + 4) passes and 10 is refused. Flag 0x8000
    // selects 0x200000 for channel 12, while 13 passes with no select bit.
    struct Case {
        uint32_t type, expansion, channel, flags;
        uint32_t err, select;
    } cases[] = {
        {40, 0, 5, 0, 0, 0},           {40, 0, 15, 0, 0, 0},           {40, 0, 16, 0, 16, 0},
        {40, 0, 7, 8, 0, 0x400000},    {40, 0, 8, 8, 16, 0},           {40, 0, 12, 0x8000, 0, 0x200000},
        {40, 0, 13, 0x8000, 0, 0},     {40, 0, 0x40, 0, 16, 0},        {44, 0, 0x85, 0, 0, 0x1000},
        {44, 0, 0x88, 0, 16, 0},       {44, 0, 0xC0, 0, 16, 0},        {17, 0, 1, 0, 16, 0},
        {40, 31, 0x100 + 47, 0, 0, 0x800000}, {40, 31, 0x100 + 48, 0, 16, 0},
        {40, 32, 0x100 + 0x80 + 3, 0, 0, 0x801000}, {40, 31, 0x100 + 20, 8, 0, 0xC00000},
        {40, 31, 0x100 + 10, 8, 16, 0}, {40, 0, 0x100, 0, 16, 0},     {40, 31, 0x200, 0, 16, 0},
    };
    for (const auto &k : cases) {
        OpenContext *c = makeContext(k.type);
        c->expansionType = k.expansion;
        // Refused cases expect 0 as well, so the select must be stored on failure too; the 7 makes
        // a missing store visible.
        uint32_t select = 7;
        EXPECT_EQ(GetScanSeq3KInfo(c, k.channel, k.flags, &select), k.err) << k.type << " " << std::hex << k.channel;
        EXPECT_EQ(select, k.select) << k.type << " " << std::hex << k.channel;
    }
}

TEST_F(Fenrow2kConfigure, TriggerDacCodesStayWithinTwelveBits)
{
    OpenContext *c = makeContext(17);
    initCalConstants(c);   // the default pairs: offset 0, gain 0xFFF
    EXPECT_EQ(trigDacCode(c, cal::ThresholdRising, 0x0000), 0x000);
    EXPECT_EQ(trigDacCode(c, cal::ThresholdRising, 0x8000), 0x800);
    // The default pair multiplies by 0x1000: 0xFFF7 gives 0xFFF7000 + 0x8000 = 0xFFFF000, which
    // shifts down to 0xFFF, the last level that needs no clamp.
    EXPECT_EQ(trigDacCode(c, cal::ThresholdRising, 0xFFF7), 0xFFF);
    // From 0xFFF8 on, the rounding carries to 0x1000, one past the 12-bit range, and the clamp
    // brings it back.
    for (uint32_t v = 0xFFF8; v <= 0xFFFF; ++v)
        EXPECT_EQ(trigDacCode(c, cal::ThresholdRising, static_cast<uint16_t>(v)), 0xFFF) << v;
    // A calibration pair: off + (((gain - off + 1) x value + 0x8000) >> 16).
    c->calTable[cal::HysteresisFalling] = 0x10;
    // The pair is stored low byte first, offset then gain. The offset's high byte keeps its
    // default 0, so the pair reads 0x010 and 0xFE0.
    c->calTable[cal::HysteresisFalling + 2] = 0xE0;
    c->calTable[cal::HysteresisFalling + 3] = 0x0F;
    for (uint32_t v : {0u, 0x1234u, 0x8000u, 0xFFFFu}) {
        // For 0x8000 this is 0x10 + 0x7E9 = 0x7F9. Full scale gives 0xFE1, one above the gain,
        // because of the + 1 in the span.
        const int64_t expected = 0x10 + (((0xFE0 - 0x10 + 1) * int64_t(v) + 0x8000) >> 16);
        EXPECT_EQ(trigDacCode(c, cal::HysteresisFalling, static_cast<uint16_t>(v)), expected) << v;
    }
    // A pair beyond 12 bits (a table of another kind): clamped, not masked.
    c->calTable[cal::ThresholdFalling] = 0x00;
    c->calTable[cal::ThresholdFalling + 1] = 0x20;
    c->calTable[cal::ThresholdFalling + 2] = 0x00;
    c->calTable[cal::ThresholdFalling + 3] = 0x30;
    // The pair is 0x2000 and 0x3000, so level 0 yields 0x2000. A mask would turn that into 0, the
    // opposite end of the range.
    EXPECT_EQ(trigDacCode(c, cal::ThresholdFalling, 0x0000), 0xFFF);
    // Without the table: the level's top 12 bits.
    OpenContext *n = makeContext(40);
    EXPECT_EQ(trigDacCode(n, cal::ThresholdRising, 0xFFFF), 0xFFF);
    // The low four bits are dropped without rounding: 0x1234 >> 4 is 0x123.
    EXPECT_EQ(trigDacCode(n, cal::ThresholdRising, 0x1234), 0x123);
}

} // namespace

namespace {

TEST_F(Fenrow2kConfigure, SetpointsGoIntoTheirFifoFiveWordsAnEntry)
{
    OpenContext *c = makeContext(40);
    // The zero fill matters: the second entry leaves its fields at 16 and 20 unset, and they must
    // come out as two zero words.
    uint8_t list[2 * kSetpointEntryBytes] = {};
    auto put16 = [&](uint32_t at, uint16_t v) {
        list[at] = static_cast<uint8_t>(v);
        list[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    put16(0, 0x1111);
    put16(2, 0xDEAD);   // not used
    put16(4, 0x2222);
    // The words at 8 and 12 share one FIFO word, the second shifted up by four: 0x5 | 0x3 << 4 =
    // 0x35. In the second entry, 0xF | 0xFFF << 4 fills it to 0xFFFF.
    put16(8, 0x0005);
    put16(12, 0x0003);
    put16(16, 0x3333);
    put16(20, 0x4444);
    // The second entry starts at byte 24, so these offsets hold only while kSetpointEntryBytes is
    // 24.
    put16(24 + 0, 0xAAAA);
    put16(24 + 4, 0xBBBB);
    put16(24 + 8, 0x000F);
    put16(24 + 12, 0x0FFF);
    board->clearLogs();
    adcSetSetPoints(c, list, 2);
    std::vector<std::pair<uint32_t, uint16_t>> w;
    for (const auto &r : board->registerWrites())
        w.emplace_back(r.index, r.value);
    // Register 9 takes all ten words, so their order alone tells the fields apart: the two limits,
    // the words from 16 and 20, then the combined flags. The write to register 0 comes before
    // them.
    EXPECT_EQ(w, (std::vector<std::pair<uint32_t, uint16_t>>{{0, 0x54},
                                                             {9, 0x1111},
                                                             {9, 0x2222},
                                                             {9, 0x3333},
                                                             {9, 0x4444},
                                                             {9, 0x0035},
                                                             {9, 0xAAAA},
                                                             {9, 0xBBBB},
                                                             {9, 0},
                                                             {9, 0},
                                                             {9, 0xFFFF}}));
    // With the detail category on, each field is traced.
    d->traceMask = 0x100100;
    takeTrace();
    adcSetSetPoints(c, list, 1);
    const std::string t = takeTrace();
    EXPECT_NE(t.find("FENRW2K: adcSetSetPoints: Point# 0 limitA = 0x1111 \n"), std::string::npos) << t;
    EXPECT_NE(t.find("FENRW2K: adcSetSetPoints: Point# 0 typeFlags = 0x35  \n"), std::string::npos) << t;
}

TEST_F(Fenrow2kConfigure, TheConversionControlWordCarriesTheShiftAndOptionEight)
{
    OpenContext *c = makeContext(40);
    // Bit 0 is option 8 and 0x40 is in every word. A nonzero shift sets bit 1 and puts shift - 1
    // from bit 8 up: shift 3 gives 0x40 + 0x02 + 0x200 = 0x242. Shift 0 leaves both fields clear.
    struct Case {
        uint32_t shift, option8;
        uint16_t word;
    } cases[] = {{0, 0, 0x40}, {0, 1, 0x41}, {1, 0, 0x42}, {3, 0, 0x242}, {3, 1, 0x243}, {14, 0, 0xD42}};
    for (const auto &k : cases) {
        c->option7 = k.shift;
        c->option8 = k.option8;
        EXPECT_EQ(conversionControlWord(c), k.word) << k.shift << " " << k.option8;
    }
}

} // namespace
