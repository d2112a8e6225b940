// fenrow2k's digital ports, counters, timers and counter/timer channels:
// the requests through the driver module and its client, checked against
// the simulated board's register log and pins, and the arm's and disarm's
// part through the driver's own interface.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "boardfixture.h"
#include "clientfixture.h"
#include "fenrow2k.h"

using namespace kern;
using namespace kern::acq;
using Writes = std::vector<std::pair<uint32_t, uint16_t>>;

namespace {

// The two rates drive counter input 2 and counter/timer channel 1, and the read test computes its
// expected counts from these same numbers.
const std::string kType40 = "device = 0x0468\nsubsystem = 0x0002\neeprom = board\nserial = 5\nboardtype = 40\n"
                            "rate.input2 = 1000\nrate.channel1 = 100000\n";

// Tests here go through the client to a type 40 board. The log is cleared after the open, so a
// test's first take() holds its own register writes and not those of the start-up.
class Fenrow2kDio : public ClientFixture {
protected:
    void SetUp() override
    {
        boot(kType40);
        open();
        board->clearLogs();
    }
    // The writes since the last call.
    Writes take()
    {
        // Reading and clearing together lets a test check one request at a time; a take() whose
        // result is ignored simply discards earlier writes.
        Writes w = writes();
        board->clearLogs();
        return w;
    }
    // The value travels both ways in one variable: it is the input of a set (direction 1) and is
    // overwritten by a get (direction 0). It is copied out even when the request is refused, so
    // look at the returned code first.
    uint32_t option(uint32_t direction, uint32_t first, uint32_t last, uint32_t code, uint32_t value = 0,
                    uint32_t *out = nullptr)
    {
        uint32_t v = value;
        const uint32_t e = client->channelOption(direction, first, last, code, &v);
        if (out)
            *out = v;
        return e;
    }
};

// The first write keeps 0xABCD & 0x00F0 = 0x00C0. The second adds 0x1234 & 0x000F = 0x0004 and
// leaves the earlier bits, so the register receives 0x00C4. Register 24 is written before the port
// register on both occasions.
TEST_F(Fenrow2kDio, AMaskedWriteMergesIntoItsShadowAndWritesTheWholeShadow)
{
    ASSERT_EQ(client->dioWrite(1, 0, 1, 0xABCD, 0x00F0), 0u);
    EXPECT_EQ(take(), (Writes{{24, 0x30}, {32, 0x00C0}}));
    ASSERT_EQ(client->dioWrite(1, 0, 1, 0x1234, 0x000F), 0u);
    EXPECT_EQ(take(), (Writes{{24, 0x30}, {32, 0x00C4}}));
    EXPECT_EQ(board->fpgaRegister(32), 0x00C4);
}

TEST_F(Fenrow2kDio, TheBaseControlRegisterAndExpansionPortZeroShareAShadow)
{
    ASSERT_EQ(client->dioWrite(1, 3, 1, 0x00FF, 0x00FF), 0u);
    EXPECT_EQ(take(), (Writes{{24, 0x30}, {35, 0x00FF}}));
    // The expansion port's masked write merges with the control register's bits.
    ASSERT_EQ(client->dioWrite(2, 0, 0, 0xAB00, 0xFF00), 0u);
    // Register 32 also serves base port 0; the value put in register 24 first, 0x32 here against
    // 0x30 there, decides which port receives the word. Swapping the two writes would send it to
    // the wrong one.
    EXPECT_EQ(take(), (Writes{{24, 0x32}, {32, 0xABFF}}));
    EXPECT_EQ(board->expansionPort(0), 0xABFF);
    ASSERT_EQ(client->dioWrite(1, 3, 1, 0x0000, 0x000F), 0u);
    // The low four bits are cleared from the shared 0xABFF, so the control register gets 0xABF0.
    // The expansion port keeps 0xABFF on its pins until it is written itself.
    EXPECT_EQ(take(), (Writes{{24, 0x30}, {35, 0xABF0}}));
    EXPECT_EQ(board->expansionPort(0), 0xABFF);
}

TEST_F(Fenrow2kDio, PortsTypesAndTheHighSpeedPort)
{
    ASSERT_EQ(client->dioWrite(2, 31, 0, 0x5555), 0u);
    EXPECT_EQ(board->expansionPort(31), 0x5555);
    setTraceMask(0);
    // Empties the trace so that the comparison below holds the four refusals and nothing from the
    // boot.
    readTrace();
    // These are the first values past each limit: expansion ports end at 31 and base ports at 3.
    // An unknown type gives 111 instead of 23. The number in the message names the check that
    // refused, not the port: ports 32, 4 and 0 print 3, 1 and 2.
    EXPECT_EQ(client->dioWrite(2, 32, 0, 1), 23u);
    EXPECT_EQ(client->dioWrite(1, 4, 1, 1), 23u);
    EXPECT_EQ(client->dioWrite(1, 0, 3, 1), 23u);
    EXPECT_EQ(client->dioWrite(3, 0, 1, 1), 111u);
    EXPECT_EQ(readTrace(), "FENRW2K: dioWrite ERROR - Invalid Port Number(3) \r\n"
                           "FENRW2K: dioWrite ERROR - Invalid Port Number(1) \r\n"
                           "FENRW2K: dioWrite ERROR - Invalid Port Number (2) \r\n"
                           "FENRW2K: dioWrite ERROR - Invalid IO type \r\n");
    take();
    uint16_t v = 0;
    ASSERT_EQ(client->dioWrite(1, 1, 2, 1), 0u);
    ASSERT_EQ(client->dioRead(1, 1, 2, &v), 0u);
    EXPECT_EQ(v, 1);
    ASSERT_EQ(client->dioWrite(1, 1, 2, 0), 0u);
    ASSERT_EQ(client->dioWrite(1, 0, 2, 0x0F0F, 0x00FF), 0u);
    // High-speed port 1 is a single line carried in bit 1 of register 24, hence 0x52 for 1 and
    // 0x50 for 0. Port 0 has register 25 and honours the mask: 0x0F0F & 0x00FF = 0x000F. The read
    // in between adds no write.
    EXPECT_EQ(take(), (Writes{{24, 0x52}, {24, 0x50}, {25, 0x000F}}));
    ASSERT_EQ(client->dioRead(1, 1, 2, &v), 0u);
    EXPECT_EQ(v, 0);
}

TEST_F(Fenrow2kDio, ReadsTakeThePinsTheirSequencesSelect)
{
    board->setInputPins(sim::DioPort::Base, 1, 0x5A);
    board->setInputPins(sim::DioPort::Expansion, 5, 0x0102);
    board->setInputPins(sim::DioPort::HighSpeed, 0, 0x3C3C);
    uint16_t v = 0;
    ASSERT_EQ(client->dioRead(1, 1, 1, &v), 0u);
    EXPECT_EQ(v, 0x5A);
    // A base read writes register 24 twice, 0 and then 0x30, while an expansion read needs one
    // write and a high-speed read none.
    EXPECT_EQ(take(), (Writes{{24, 0}, {24, 0x30}}));
    ASSERT_EQ(client->dioRead(2, 5, 0, &v), 0u);
    EXPECT_EQ(v, 0x0102);
    EXPECT_EQ(take(), (Writes{{24, 0x32}}));
    ASSERT_EQ(client->dioRead(1, 0, 2, &v), 0u);
    EXPECT_EQ(v, 0x3C3C);
    EXPECT_TRUE(take().empty());
    // A port without pins reads its latch.
    ASSERT_EQ(client->dioWrite(1, 2, 1, 0x77), 0u);
    ASSERT_EQ(client->dioRead(1, 2, 1, &v), 0u);
    EXPECT_EQ(v, 0x77);
    // Reads refuse with the same codes as writes: 23 for a bad port or group, 111 for a bad type.
    for (auto [type, port, group, expected] : {std::tuple{2u, 32u, 0u, 23u}, std::tuple{1u, 4u, 1u, 23u},
                                               std::tuple{1u, 0u, 0u, 23u}, std::tuple{0u, 0u, 1u, 111u}})
        EXPECT_EQ(client->dioRead(type, port, group, &v), expected) << type << " " << port << " " << group;
}

TEST_F(Fenrow2kDio, CountersReadTheirInputsAndChannelsReadDirectly)
{
    uint32_t v = 0;
    // Expected counts come from the simulated clock: rate x time in ns / 10^9. Counter inputs are
    // cut to 16 bits.
    const int64_t now = inst->clock().nowNs();
    ASSERT_EQ(client->counterRead(0, 0, 2, &v), 0u);
    EXPECT_EQ(v, static_cast<uint32_t>(1000 * now / 1000000000) & 0xFFFF);
    EXPECT_EQ(client->counterRead(0, 0, 4, &v), 29u);
    EXPECT_EQ(client->counterRead(1, 0, 0, &v), 111u);
    take();
    // Channel 1 (mode 0x100): the direct-read flag once, then the 32-bit count.
    ASSERT_EQ(client->counterRead(3, 0, 1, &v), 0u);
    EXPECT_EQ(v, static_cast<uint32_t>(100000 * inst->clock().nowNs() / 1000000000));
    // 0x1441 is the mode word for channel 1: 0x01 from mode 0x100, 0x40 for the direct read, and 4
    // + 1 from bit 10 up (0x1400).
    EXPECT_EQ(take(), (Writes{{41, 0x1441}}));
    // A second argument of 1 asks for the low 16 bits. The flag is already set from the read
    // before, so no register is written; 2 is refused with 29.
    ASSERT_EQ(client->counterRead(3, 1, 1, &v), 0u);
    EXPECT_EQ(v, static_cast<uint32_t>(100000 * inst->clock().nowNs() / 1000000000) & 0xFFFF);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(client->counterRead(3, 2, 1, &v), 29u);
    EXPECT_EQ(client->counterRead(3, 0, 4, &v), 29u);
    // Mode class 0x200 is not read directly; 0x500 only without bit 5.
    ASSERT_EQ(option(1, 0, 0, 0x2104, 0x200), 0u);
    EXPECT_EQ(client->counterRead(3, 0, 0, &v), 43u);
    ASSERT_EQ(option(1, 0, 0, 0x2104, 0x520), 0u);
    EXPECT_EQ(client->counterRead(3, 0, 0, &v), 43u);
    ASSERT_EQ(option(1, 0, 0, 0x2104, 0x500), 0u);
    EXPECT_EQ(client->counterRead(3, 0, 0, &v), 0u);
}

TEST_F(Fenrow2kDio, CounterOptionsWriteTheControlWordsTheirFormulasGive)
{
    // The steps run in order on one open board, and later words contain what earlier steps stored.
    // Moving or removing a step changes the words expected after it.
    struct Step {
        uint32_t direction, first, last, code, value;
        uint32_t expected;
        Writes writes;
        uint32_t out;   // the value a get returns
    } steps[] = {
        // Counters 1 and 3 both take A; the pair select, then each control.
        {1, 1, 1, 0x2001, 1, 0, {{64, 0x61}, {64, 0x8C}, {64, 0xAC}}, 0},
        {0, 3, 3, 0x2001, 0, 0, {}, 1},
        {0, 0, 0, 0x2001, 0, 0, {}, 0},
        {1, 0, 0, 0x2002, 1, 0, {{64, 0x50}, {64, 0x78}}, 0},
        {1, 2, 2, 0x2005, 0, 0, {{64, 0x50}, {64, 0x94}}, 0},
        {1, 3, 3, 0x2003, 1, 0, {{64, 0x61}, {64, 0xAD}}, 0},
        {0, 3, 3, 0x2003, 0, 0, {}, 1},
        // Value 2: the control with bit 2, nothing stored.
        {1, 0, 0, 0x2003, 2, 0, {{64, 0x50}, {64, 0x7C}}, 0},
        {0, 0, 0, 0x2003, 0, 0, {}, 0},
        // Entry 4: both pair selects, its B from entry 3's (0).
        {1, 0, 0, 0x2004, 2, 0, {{64, 0x50}, {64, 0x61}, {64, 0xFE}}, 0},
        {1, 0, 0, 0x2004, 1, 0, {{64, 0x50}, {64, 0x61}, {64, 0xFD}}, 0},
        {0, 0, 0, 0x2004, 0, 0, {}, 1},
        {0, 2, 2, 0x2003, 0, 0, {}, 1},
        // Timers: divisors to 80 + n, enabled flags into the control.
        {1, 0, 2, 0x4001, 0x1234, 0, {{80, 0x1234}, {81, 0x1234}, {82, 0x1234}}, 0},
        {0, 2, 2, 0x4001, 0, 0, {}, 0x1234},
        {1, 0, 3, 0x4001, 1, 29, {}, 1},
        {1, 0, 0, 0x4001, 0x10000, 37, {}, 0x10000},
        {1, 1, 1, 0x4002, 1, 0, {{64, 0x11}}, 0},
        {0, 1, 1, 0x4002, 0, 0, {}, 1},
        {1, 2, 2, 0x4002, 1, 29, {}, 1},
        {1, 0, 0, 0x4003, 1, 0, {{64, 0x41}}, 0},
        {0, 0, 1, 0x4003, 0, 0, {}, 1},
        {1, 1, 2, 0x4003, 1, 29, {}, 1},
        // Refusals.
        {1, 0, 0, 0x2001, 2, 68, {}, 2},
        {1, 0, 0, 0x3000, 0, 67, {}, 0},
        {2, 0, 0, 0x2001, 0, 31, {}, 0},
        {1, 2, 1, 0x2001, 0, 29, {}, 0},
        {1, 0, 4, 0x2001, 0, 29, {}, 0},
        {0, 0, 0, 0x2005, 0, 67, {}, 0},
    };
    // The returned value is compared for successful gets alone. The write list is compared for
    // each step, so a refusal must also leave the registers untouched. Counter 2 reading back 1
    // for 0x2003 comes from the 0x2004 step with value 1, as no step sets it directly.
    for (const auto &s : steps) {
        uint32_t out = 0;
        EXPECT_EQ(option(s.direction, s.first, s.last, s.code, s.value, &out), s.expected)
            << std::hex << s.code << " " << s.first << "-" << s.last;
        EXPECT_EQ(take(), s.writes) << std::hex << s.code << " " << s.first << "-" << s.last;
        if (s.direction == 0 && s.expected == 0) {
            EXPECT_EQ(out, s.out) << std::hex << s.code;
        }
    }
}

// Mode 0x512 gives (0x2890 & 0x3FF) | 5 = 0x95. Option 0x2106 is added from bit 10 (3 gives
// 0x0C00) and 0x2105 from bit 14 (1 gives 0x4000), which makes 0x4C95. Mode 0x4FF gives 0x3FC, cut
// to 0x7C.
TEST_F(Fenrow2kDio, CounterTimerChannelOptionsWriteModeAndPairWords)
{
    // In a pair byte, 0x2101 values 0 to 15 appear as 0x10 + value, and 16 as 0. Options 0x2103,
    // 0x2102 and 0x2107 are bits 5, 6 and 7. Channel 2 with value 5 is therefore 0x80 + 0x15 =
    // 0x95 in the high byte of register 45.
    struct Step {
        uint32_t direction, first, last, code, value;
        uint32_t expected;
        Writes writes;
    } steps[] = {
        // Mode words: e = ((m << 3) & 0x3FF) | ((m >> 8) & 7), then the fields.
        {1, 1, 1, 0x2104, 0x512, 0, {{41, 0x0095}}},
        {1, 1, 1, 0x2106, 3, 0, {{41, 0x0C95}}},
        {1, 1, 1, 0x2105, 1, 0, {{41, 0x4C95}}},
        {1, 1, 1, 0x2105, 1, 0, {}},   // unchanged, flag clear: no rewrite
        {1, 0, 0, 0x2104, 0x4FF, 0, {{40, 0x007C}}},   // class 0x400 keeps 7 bits
        // 0x2107 value 2: a reload with mode 0, storing nothing.
        {1, 1, 1, 0x2107, 2, 0, {{41, 0x4C00}, {41, 0x4C95}}},
        // Pair words: byte 0 from the odd channel, byte 1 from the even one.
        {1, 2, 2, 0x2101, 5, 0, {{45, 0x9580}}},
        {1, 3, 3, 0x2102, 1, 0, {{45, 0x95C0}}},
        {1, 2, 2, 0x2103, 1, 0, {{45, 0xB5C0}}},
        // The first set rewrites even an unchanged value (the flag), the next does not.
        {1, 0, 0, 0x2101, 16, 0, {{44, 0x8080}}},
        {1, 0, 0, 0x2101, 16, 0, {}},
        {1, 0, 0, 0x2107, 3, 0, {}},
        // Ranges and codes.
        {0, 4, 4, 0x2101, 0, 16, {}},
        {1, 0, 4, 0x2101, 1, 68, {}},
        {1, 3, 2, 0x2101, 1, 0, {}},
        {1, 0, 0, 0x2100, 1, 68, {}},
        {0, 0, 0, 0x2108, 0, 67, {}},
        {1, 0, 3, 0x2108, 0, 68, {}},
        // 0x2108 with an empty range: 0x2107 on channels 0-3.
        {1, 3, 0, 0x2108, 0, 0, {{44, 0x0080}, {44, 0x0000}, {45, 0x35C0}, {45, 0x3540}}},
        {2, 0, 0, 0x2101, 0, 31, {}},
    };
    // Range errors differ by direction: a get past channel 3 gives 16, a set 68. A set with first
    // above last succeeds and writes nothing, except for 0x2108, where it clears bit 7 one channel
    // at a time: 0xB5C0 becomes 0x35C0, then 0x3540.
    for (const auto &s : steps) {
        uint32_t out = 0;
        EXPECT_EQ(option(s.direction, s.first, s.last, s.code, s.value, &out), s.expected)
            << std::hex << s.code << " " << s.first << "-" << s.last << " " << s.value;
        EXPECT_EQ(take(), s.writes) << std::hex << s.code << " " << s.first << "-" << s.last << " " << s.value;
    }
    uint32_t v = 0;
    ASSERT_EQ(option(0, 1, 1, 0x2104, 0, &v), 0u);
    EXPECT_EQ(v, 0x512u);
    ASSERT_EQ(option(0, 2, 2, 0x2101, 0, &v), 0u);
    EXPECT_EQ(v, 5u);
    // Reading 0x2107 gives its value with errorCode 0.
    ASSERT_EQ(option(0, 0, 0, 0x2107, 9, &v), 0u);
    EXPECT_EQ(v, 0u);
}

TEST_F(Fenrow2kDio, ABoardWithoutDigitalPortsOrCountersRefusesThem)
{
    // SetUp has already booted a type 40 board, so it has to be torn down before another can be
    // booted in its place.
    TearDown();
    boot("device = 0x0409\nsubsystem = 0xD004\neeprom = board\nserial = 5\nboardtype = 20\n");
    open();
    setTraceMask(0);
    readTrace();
    uint16_t v = 0;
    uint32_t w = 0;
    EXPECT_EQ(client->dioWrite(1, 0, 1, 1), 43u);
    EXPECT_EQ(client->dioRead(1, 0, 1, &v), 43u);
    EXPECT_EQ(client->counterRead(0, 0, 0, &w), 43u);
    EXPECT_EQ(option(1, 0, 0, 0x2101, 1), 43u);
    EXPECT_EQ(option(1, 0, 0, 0x2001, 1), 43u);
    // All five requests return 43, but just the digital write leaves a trace line.
    EXPECT_EQ(readTrace(), "FENRW2K: dioWrite ERROR - Not Capable \r\n");
}

TEST_F(Fenrow2kDio, AWorkerThatCannotBeMadeLeavesAnalogInputNotReady)
{
    client->close();
    // The output worker is made first: the second creation is the input's.
    inst->failSystemThreadCreation(1);
    // The open itself succeeds without the input worker. The failure shows up later, as 128 from
    // the requests that need analog input, so a good open status does not mean they will work.
    ASSERT_EQ(client->open(0), STATUS_SUCCESS);
    EXPECT_EQ(client->dioWrite(1, 0, 1, 1), 128u);
    EXPECT_EQ(client->counterRead(0, 0, 0, nullptr), 128u);
    EXPECT_EQ(option(1, 0, 0, 0x2001, 1), 128u);
    EXPECT_EQ(client->getHwInfo(9, 0, 0, 0), 128u);
    EXPECT_EQ(client->calSetConstant(0, 0, 0, 0, 0, 0), 128u);
    // The board-attached requests still work.
    uint8_t *host = nullptr;
    const uint32_t at = callerTail(4, &host);
    EXPECT_EQ(client->eepromBlock(0, 0, 4064, at, 4), 0u);
    EXPECT_EQ(host[0], 0x4F);
    // The failure line's category (0x100800) is not recorded by the attach's mask 0.
    EXPECT_EQ(readTrace().find("adcCreateAdcEventTask - FAILURE"), std::string::npos);
    // The next open makes its worker again.
    client->close();
    // The injected failure is used up by one open, so closing and opening again is enough to
    // recover.
    ASSERT_EQ(client->open(0), STATUS_SUCCESS);
    EXPECT_EQ(client->dioWrite(1, 0, 1, 1), 0u);
}

// ---- the arm's and the disarm's part, through the driver's own interface ----

class Fenrow2kCounterArm : public BoardFixture {};

// Arming writes the nonzero scan control words to register 64 and stores what they imply in the
// counters. Entries 0 and 2 are zero here, so they cause no write and counter 0 keeps d at 0.
TEST_F(Fenrow2kCounterArm, ArmWritesScanControlWordsAndMarksScannedChannelsUntilDisarm)
{
    bootBoard("fault.configured = 1\n", 0, 9, 400);
    fenrow2k::OpenContext *c = makeContext(40);
    c->counterScanControl[1] = 0x86;   // bit 2 set: B := 0
    c->counterScanControl[3] = 0x0A;   // bit 2 clear: B := 1
    c->ctChannels[2].inScan = 1;
    // A channel cannot be both read directly and scanned, so this flag is set to show that the arm
    // takes it away.
    c->ctChannels[2].directRead = 1;
    board->clearLogs();
    fenrow2k::ctrArmSetup(c);
    Writes w;
    for (const auto &r : board->registerWrites())
        w.emplace_back(r.index, r.value);
    // Channel 2 has mode register 40 + 2 and shares pair register 44 + 1. Its mode word is 0x2000
    // for the scan plus 0x01 from mode 0x100; bit 6 is absent because the direct read was dropped
    // first. 0x8080 is the pair word of two untouched channels.
    EXPECT_EQ(w, (Writes{{64, 0x86}, {64, 0x0A}, {42, 0x2001}, {45, 0x8080}}));
    EXPECT_EQ(c->counters[1].d, 1);
    EXPECT_EQ(c->counters[1].b, 0);
    EXPECT_EQ(c->counters[3].d, 1);
    EXPECT_EQ(c->counters[3].b, 1);
    EXPECT_EQ(c->counters[0].d, 0);
    EXPECT_EQ(c->ctChannels[2].scanUse, 1u);
    EXPECT_EQ(c->ctChannels[2].directRead, 0u);
    EXPECT_EQ(c->ctChannels[0].scanUse, 0u);
    // A channel the armed acquisition samples is not read directly.
    IoctlParams p;
    p.setU32(4, 3);
    p.setU16(12, 2);
    fenrow2k::ctrRead(c, p);
    EXPECT_EQ(p.errorCode(), 43u);
    fenrow2k::ctrDisarmClear(c);
    EXPECT_EQ(c->ctChannels[2].scanUse, 0u);
    EXPECT_EQ(c->ctChannels[2].inScan, 1u);   // the next scan list clears it
    // The 43 is cleared so that the next check cannot pass or fail on a stale code; the same
    // request then succeeds because the disarm released the channel.
    p.setErrorCode(0);
    fenrow2k::ctrRead(c, p);
    EXPECT_EQ(p.errorCode(), 0u);
}

// These functions work on plain structs, so the formulas are checked without a board.
TEST_F(Fenrow2kCounterArm, ModeAndPairWordsFromTheirFormulas)
{
    // inScan adds 0x2000: mode 0x512 with f2106 = 7 is 0x95 + 0x1C00 + 0x2000 = 0x3C95. directRead
    // adds 0x40 and 4 + n from bit 10: for n = 3 that is 0x1C00, so mode 0x100 becomes 0x1C41.
    struct Case {
        uint32_t mode;
        uint16_t f2105, f2106;
        uint32_t directRead, inScan, n;
        uint16_t word;
    } cases[] = {
        {0x100, 0, 0, 0, 0, 0, 0x0001}, {0x100, 0, 0, 1, 0, 3, 0x1C41}, {0x512, 1, 3, 0, 0, 1, 0x4C95},
        {0x512, 0, 7, 0, 1, 1, 0x3C95}, {0x4FF, 0, 0, 0, 0, 0, 0x007C}, {0x512, 3, 0, 0, 0, 0, 0xC095},
    };
    for (const auto &k : cases) {
        fenrow2k::CounterTimerChannel ch;
        ch.f2105 = k.f2105;
        ch.f2106 = k.f2106;
        ch.directRead = k.directRead;
        ch.inScan = k.inScan;
        EXPECT_EQ(fenrow2k::counterTimerModeWord(ch, k.n, k.mode), k.word) << std::hex << k.mode;
    }
    fenrow2k::CounterTimerChannel even, odd;
    // A fresh channel has f2107 set and f2101 at 16, which gives 0x80 for its byte.
    EXPECT_EQ(fenrow2k::counterTimerPairWord(even, odd), 0x8080);
    even.f2101 = 0;
    even.f2107 = 0;
    odd.f2101 = 15;
    odd.f2102 = odd.f2103 = 1;
    // The even channel gives 0x10 for f2101 = 0 with bit 7 off. The odd one gives 0x80 + 0x40 +
    // 0x20 + 0x1F = 0xFF.
    EXPECT_EQ(fenrow2k::counterTimerPairWord(even, odd), 0x10FF);
}

} // namespace

namespace {

TEST_F(Fenrow2kCounterArm, SetOptionTakesTheShiftFromTheHighestBitAndTheFlag)
{
    bootBoard("fault.configured = 1\n", 0, 9, 400);
    fenrow2k::OpenContext *c = makeContext(40);
    // Bits 0 to 14 count towards the shift: 0x0A has bit 3 highest and gives 3, 0xFFFF gives 14,
    // and 0x8000 alone gives 0, like 0 and 1. Option 8 turns a nonzero value into 1; the shift
    // column is not compared for it.
    struct Case {
        uint32_t option, value, shift, flag;
    } cases[] = {
        {7, 8, 3, 0}, {7, 0, 0, 0}, {7, 1, 0, 0}, {7, 0x4000, 14, 0}, {7, 0xFFFF, 14, 0},
        {7, 0x8000, 0, 0}, {7, 0x0A, 3, 0}, {8, 5, 3, 1}, {8, 0, 3, 0},
    };
    // The context is reused, so a case that expects 0 after a larger shift also shows that the old
    // value is overwritten.
    for (const auto &k : cases) {
        IoctlParams p;
        p.setU32(4, k.option);
        p.setU32(8, k.value);
        fenrow2k::setOption(c, p);
        EXPECT_EQ(p.errorCode(), 0u);
        if (k.option == 7) {
            EXPECT_EQ(c->option7, k.shift) << k.value;
        } else {
            EXPECT_EQ(c->option8, k.flag) << k.value;
        }
    }
    takeTrace();
    IoctlParams other;
    other.setU32(4, 9);
    other.setU32(8, 1);
    // An unknown option is not an error to the caller: the code stays 0 and the trace line is the
    // sole sign that nothing was set.
    fenrow2k::setOption(c, other);
    EXPECT_EQ(other.errorCode(), 0u);
    EXPECT_EQ(takeTrace(), "FENRW2K: setOption NOT DEFINED = 9 \r\n");
}

TEST_F(Fenrow2kDio, SetOptionIsServedOnceAnalogInputIsReady)
{
    // The same layout as in the direct calls, option number at byte 4 and value at 8, now sent as
    // a real request through the module.
    IoctlParams p;
    p.setU32(4, 7);
    p.setU32(8, 8);
    ASSERT_EQ(client->request(IOCTL_ACQ_SET_OPTION, p), STATUS_SUCCESS);
    EXPECT_EQ(p.errorCode(), 0u);
}

} // namespace
