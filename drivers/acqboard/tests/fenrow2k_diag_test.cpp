// fenrow2k's built-in tests: the requests through the driver module and its
// client on simulated boards, healthy and under the boards' fault switches,
// and the DMA test's loopback form through the driver's own interface.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "boardfixture.h"
#include "clientfixture.h"
#include "fenrow2k.h"

using namespace kern;
using namespace kern::acq;
using Writes = std::vector<std::pair<uint32_t, uint16_t>>;

namespace {

// Type 19 and type 40 stand for the two FIFO widths: the scan-list test below expects bytes from
// the first and 16-bit words from the second. Type 40 also runs the ramp test, where the older
// board runs the acquisition and waveform tests.
const std::string kType19 = "device = 0x0409\nsubsystem = 0x3000\neeprom = board\nserial = 19\nboardtype = 19\n";
const std::string kType40 = "device = 0x0468\nsubsystem = 0x0002\neeprom = board\nserial = 40\nboardtype = 40\n";

// The error is what the client call returns; the other two come back through pointers. A test that
// ran and failed still has error 0 and ran 1, so a check of the error alone proves nothing about
// the board.
struct Outcome {
    uint32_t error = 0, ran = 0, result = 0;
};

// Requests take the whole way through client and driver to a simulated board. Faults are switched
// on after start(), so that the open itself meets a healthy board.
class Fenrow2kDiag : public ClientFixture {
protected:
    // The parameter hides the fixture's member of the same name, hence the this-> below. The logs
    // and the trace are emptied last: the open leaves its own entries there, and the tests compare
    // complete write lists and count trace lines.
    void start(const std::string &board)
    {
        boot(board);
        open();
        this->board->clearLogs();
        readTrace();
    }
    // The count matters to test 0, which repeats its register test that many times; the other
    // tests are called without it, or with a value that must change nothing.
    Outcome run(uint32_t test, uint32_t count = 0)
    {
        Outcome o;
        o.error = client->diagnostic(test, count, &o.ran, &o.result);
        return o;
    }
    // Tests that do not run: no result, no error, no register touched.
    void expectNotRun(std::initializer_list<uint32_t> tests)
    {
        // The write log is emptied before each number, so a write is blamed on the test named in
        // the scoped trace and not on the one before it.
        for (uint32_t test : tests) {
            SCOPED_TRACE(test);
            board->clearLogs();
            const Outcome o = run(test);
            EXPECT_EQ(o.error, 0u);
            EXPECT_EQ(o.ran, 0u);
            EXPECT_EQ(o.result, 0u);
            EXPECT_TRUE(writes().empty());
        }
    }
    // The search goes on one character after each hit, so overlapping hits count too: "aa" is
    // found twice in "aaa". The trace lines looked for here do not overlap themselves.
    static size_t occurrences(const std::string &text, const std::string &what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
};

// ---- test 0: the register test ---------------------------------------------------------------

TEST_F(Fenrow2kDiag, TheRegisterTestReportsTheBoardsLocationWhenEveryRunPassed)
{
    start(kOlderBoard);
    // A count of 0 runs nothing, and nothing failed.
    Outcome o = run(0, 0);
    EXPECT_EQ(o.error, 0u);
    EXPECT_EQ(o.ran, 1u);
    // A pass gives the location, 1 in the upper half and 4 in the lower, and a failure gives 0.
    // With a count of 0 the pass value comes back although no register was written.
    EXPECT_EQ(o.result, 0x00010004u);
    EXPECT_TRUE(writes().empty());

    o = run(0, 3);
    EXPECT_EQ(o.ran, 1u);
    EXPECT_EQ(o.result, 0x00010004u);
    // Three runs of the eight bytes through DigitalMark.
    const Writes w = writes();
    // 3 runs of 8 bytes make 24 writes, all looked for at register 93 where sampled. Entry 8 is
    // the first byte of the second run and must equal entry 0. The size is asserted first because
    // the lines below index the list.
    ASSERT_EQ(w.size(), 24u);
    EXPECT_EQ(w[0], (std::pair<uint32_t, uint16_t>{93, 0xFE}));
    EXPECT_EQ(w[7], (std::pair<uint32_t, uint16_t>{93, 0x80}));
    EXPECT_EQ(w[8], (std::pair<uint32_t, uint16_t>{93, 0xFE}));
}

TEST_F(Fenrow2kDiag, ARegisterThatDoesNotHoldItsBitsFailsTheRegisterTest)
{
    start(kType40);
    // The bit sticks after the open, whose own register test passed.
    board->switches().stuckValue = 0x0004;
    board->switches().stuckMask = 0x0004;
    const Outcome o = run(0, 1);
    EXPECT_EQ(o.error, 0u);
    EXPECT_EQ(o.ran, 1u);
    EXPECT_EQ(o.result, 0u);
    const std::string t = readTrace();
    EXPECT_NE(t.find("entryTestBaseAddressValid: ERROR...test loop, ByteWritten=0x02, ByteRead=0x06"), std::string::npos)
        << t;
    EXPECT_NE(t.find("entryTestBaseAddressValid: Info...1 FPGA 16-bit register tests completed"), std::string::npos);
    // A later run that passes does not hide the failure of an earlier one.
    board->switches().stuckMask = 0;
    // With the mask at 0 the register holds its bits again, and a new request reports the
    // location: the failed request leaves no state behind.
    EXPECT_EQ(run(0, 2).result, 0x00010004u);
}

// ---- the numbers that do nothing, and those outside the list -----------------------------------

TEST_F(Fenrow2kDiag, TestsOneAndSevenToTenDoNothingAndUnknownNumbersGive114)
{
    start(kType40);
    struct Case {
        // 13 is missing between 12 and 14 because it is a real test. The largest 32-bit number
        // checks that the range test has no wrap or sign trouble.
        uint32_t test;
        uint32_t error;
    } cases[] = {{1, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}, {11, 114}, {12, 114}, {14, 114}, {0xFFFFFFFFu, 114}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.test);
        board->clearLogs();
        // A count of 5 is passed to show that even a non-zero count makes these numbers run
        // nothing.
        const Outcome o = run(k.test, 5);
        EXPECT_EQ(o.error, k.error);
        EXPECT_EQ(o.ran, 0u);
        EXPECT_EQ(o.result, 0u);
        EXPECT_TRUE(writes().empty());
    }
}

// ---- test 13: the scan-list FIFO -------------------------------------------------------------

uint16_t fifoPattern(uint32_t j, uint16_t mask)
{
    // Odd words hold their index and even words its complement, so neighbours differ in nearly all
    // bits: 0xFFFF, 0x0001, 0xFFFD. The added upper byte keeps the 8-bit form from repeating every
    // 256 entries: under mask 0xFF, word 1 is 0x01 but word 257 is 1 + 0x101 = 0x102, cut to 0x02.
    return static_cast<uint16_t>(((j >> 8) + (j & 1 ? j : j ^ 0xFFFF)) & mask);
}

// Both widths go through the same control sequence; the number of entries and the mask are what
// differs. A result of 0 is the pass here, because this test returns its number of failures.
TEST_F(Fenrow2kDiag, TheScanListFifoTestWritesAndReadsBackThePatternOfItsBoard)
{
    struct Case {
        const char *name;
        std::string board;
        uint32_t words;
        uint16_t mask;
    } cases[] = {
        {"type 19: 4,096 bytes", kType19, 4096, 0xFF},
        {"type 40: 1,024 words", kType40, 1024, 0xFFFF},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        start(k.board);
        const Outcome o = run(13);
        EXPECT_EQ(o.error, 0u);
        EXPECT_EQ(o.ran, 1u);
        EXPECT_EQ(o.result, 0u);
        // Register 0 takes the control words and register 1 the pattern. The whole list is
        // compared in order, so a control word that is missing, extra or out of place fails the
        // test just as a wrong pattern word does.
        Writes expected{{0, 0x30}, {0, 0x10}, {0, 7}, {0, 0}};
        for (uint32_t j = 0; j < k.words; ++j)
            expected.emplace_back(1, fifoPattern(j, k.mask));
        for (uint16_t w : {3, 0x15, 0x10, 4, 0})
            expected.emplace_back(0, w);
        EXPECT_EQ(writes(), expected);
        const std::string t = readTrace();
        EXPECT_NE(t.find("adcScanListFifoTest: Entry...\n"), std::string::npos);
        EXPECT_NE(t.find("adcScanListFifoTest: Info...Configuring the scan list fifo for reading\n"), std::string::npos);
        EXPECT_NE(t.find("adcScanListFifoTest: Exit...Total number of failures=0, err=0\n"), std::string::npos);
        // The next case boots another board, so this one is closed and torn down by hand. Since
        // gtest calls TearDown again after the body, it has to bear a second call.
        client->close();
        TearDown();
    }
}

TEST_F(Fenrow2kDiag, AStuckScanListFifoBitCountsItsFailuresAndEndsAtTheTwentyFifth)
{
    start(kType40);
    // A word fails when its bit 4 should be 1. By the pattern those are the even words 0 to 14,
    // the odd ones 17 to 31 and the even ones 32 to 46, which makes 24; word 49 is the
    // twenty-fifth.
    board->switches().scanListStuckMask = 0x0010;
    const Outcome o = run(13);
    EXPECT_EQ(o.error, 0u);
    EXPECT_EQ(o.ran, 1u);
    EXPECT_EQ(o.result, 25u);
    const std::string t = readTrace();
    // Word 0 of the pattern is 0xFFFF, and its bit 4 reads 0.
    EXPECT_NE(t.find("   Failure #1 : location 0    was 0xffef but expected 0xffff\n"), std::string::npos) << t;
    // The twenty-fifth failure is counted but has no line of its own: the "Too many failures" line
    // takes its place. Hence 24 lines beside a result of 25.
    EXPECT_EQ(occurrences(t, "   Failure #"), 24u);
    EXPECT_NE(t.find("   Failure #24: location "), std::string::npos);
    EXPECT_EQ(occurrences(t, "   Too many failures...ending test\n"), 1u);
    EXPECT_NE(t.find("adcScanListFifoTest: Exit...Total number of failures=25, err=0\n"), std::string::npos);
    // The FIFO leaves its test modes all the same.
    const Writes w = writes();
    // The size is asserted first, because taking the last three elements of a shorter vector would
    // be undefined behaviour.
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(Writes(w.end() - 3, w.end()), (Writes{{0, 0x10}, {0, 4}, {0, 0}}));
}

// ---- the DMA ramp test (type 40) ------------------------------------------------------------------

TEST_F(Fenrow2kDiag, TheRampTestStreamsOneSecondOfSamplesThroughTheInputRing)
{
    // The total is one second at the nominal period: 1,000,000,000 / 83 = 12,048,192 samples. The
    // clock's 4 ticks give 12,000,000 a second, so the measured rate lies a little below the
    // total, and the result is checked against a range.
    struct Case {
        uint32_t test;
        uint32_t total;
        uint32_t minimum, maximum;   // samples per second
    } cases[] = {
        // 1,000 ns: 48 ticks of the 48 MHz clock.
        {3, 1000000, 990000, 1000000},
        // 83 ns: 4 ticks, 83.3 ns; the ring streams about 23 times.
        {5, 12048192, 11900000, 12048192},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.test);
        start(kType40);
        // The board's counter runs on from the open, so the test looks at the difference. It may
        // exceed the total, since the board goes on converting until it is stopped.
        const uint64_t before = board->samplesConverted();
        const Outcome o = run(k.test);
        EXPECT_EQ(o.error, 0u);
        EXPECT_EQ(o.ran, 1u);
        EXPECT_GE(o.result, k.minimum);
        EXPECT_LE(o.result, k.maximum);
        EXPECT_GE(board->samplesConverted() - before, k.total);
        const std::string t = readTrace();
        EXPECT_NE(t.find("DaqTestAndVerifyDmaInput: Entry...Ramp Data Test\n"), std::string::npos) << t;
        // The ring holds 524,288 samples, so even the shorter case, 1,000,000 samples, has to go
        // past its end and wrap.
        EXPECT_NE(t.find("DaqTestAndVerifyDmaInput: Info...nTotalLen=" + std::to_string(k.total) +
                         ", nInBufferLen=524288, nOutBufferLen=524288\n"),
                  std::string::npos);
        EXPECT_NE(t.find("DaqTestAndVerifyDmaInput: Exit...samplesPerSecond=" + std::to_string(o.result) + "\n"),
                  std::string::npos);
        EXPECT_EQ(t.find("ERROR"), std::string::npos) << t;
        // The test mode, the DMA and its channel are off again.
        EXPECT_EQ(board->fpgaRegister(123), 0);
        EXPECT_FALSE(board->dmaRunning(1));
        client->close();
        TearDown();
    }
}

TEST_F(Fenrow2kDiag, AFifoErrorOrAStuckRampBitFailsTheRampTest)
{
    struct Case {
        const char *name;
        // A plain function pointer is enough, as the lambdas capture nothing. It is called after
        // start(), when there is a board to switch.
        void (*fault)(sim::AcqBoardSwitches &);
        std::string trace;
    } cases[] = {
        {"FIFO error",
         [](sim::AcqBoardSwitches &s) {
             s.fifoErrorBit = 7;
             s.fifoErrorAtScan = 5000;
         },
         "DaqTestAndVerifyDmaInput: ERROR...fatal acquisition error occured, acqStatus=0x"},
        // Bit 3 reads 1: sample 0 comes as 8, and sample 8 after 15 as 8 again.
        {"stuck ramp bit",
         [](sim::AcqBoardSwitches &s) {
             s.rampStuckValue = 0x0008;
             s.rampStuckMask = 0x0008;
         },
         "VerifyFifoIOData: ERROR...iAcq=0x0, iBuf=0x0 ==>  [0008] 0009 000a 000b 000c\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        start(kType40);
        k.fault(board->switches());
        const Outcome o = run(3);
        EXPECT_EQ(o.error, 0u);
        EXPECT_EQ(o.ran, 1u);
        // Both faults give the same answer to the caller, a rate of 0, so the trace has to tell
        // which check found the failure.
        EXPECT_EQ(o.result, 0u);
        const std::string t = readTrace();
        EXPECT_NE(t.find(k.trace), std::string::npos) << t;
        EXPECT_NE(t.find("DaqTestAndVerifyDmaInput: Exit...samplesPerSecond=0\n"), std::string::npos);
        EXPECT_EQ(board->fpgaRegister(123), 0);
        EXPECT_FALSE(board->dmaRunning(1));
        client->close();
        TearDown();
    }
}

// The whole run turns the meaning of the result round: 0 says that nothing failed and 1 that a
// test did, while test 3 alone gives its rate on success and 0 on failure.
TEST_F(Fenrow2kDiag, TheWholeRunStopsAtTheFirstTestThatFailsAndReportsOne)
{
    start(kType40);
    // Healthy: tests 3 and 5 pass; the waveform tests do not run on type 40.
    Outcome o = run(2);
    EXPECT_EQ(o.error, 0u);
    EXPECT_EQ(o.ran, 1u);
    EXPECT_EQ(o.result, 0u);
    std::string t = readTrace();
    EXPECT_EQ(occurrences(t, "DaqTestAndVerifyDmaInput: Entry...Ramp Data Test\n"), 2u) << t;

    // Bit 8 reads 1, so the ramp is wrong from sample 0 on. The single entry line counted below
    // relies on readTrace() having taken away the two lines of the healthy run.
    board->switches().rampStuckValue = 0x0100;
    board->switches().rampStuckMask = 0x0100;
    o = run(2);
    EXPECT_EQ(o.ran, 1u);
    EXPECT_EQ(o.result, 1u);
    t = readTrace();
    // Test 3 failed: test 5 did not run.
    EXPECT_EQ(occurrences(t, "DaqTestAndVerifyDmaInput: Entry...Ramp Data Test\n"), 1u) << t;
    // The total tells which ramp test ran: 1,000,000 belongs to test 3, 12,048,192 to test 5.
    EXPECT_NE(t.find("nTotalLen=1000000,"), std::string::npos);
}

// ---- the waveform test ---------------------------------------------------------------------

TEST_F(Fenrow2kDiag, TheWaveformTestPlaysTheHighSpeedPortsValueOutOfTheDigitalChannel)
{
    // The test sleeps between its polls while the output worker runs.
    realClock = true;
    start(kOlderBoard);
    // The port gets a value that is neither 0 nor all ones, so an idle or unwritten output cannot
    // pass for it.
    ASSERT_EQ(client->dioWrite(1, 0, 2, 0x5A3C), 0u);
    for (uint32_t test : {4u, 6u}) {
        SCOPED_TRACE(test);
        // Without this the second test would find the first one's 1,000 samples in front of its
        // own, and the exact comparison would fail.
        board->clearOutputStreams();
        const Outcome o = run(test);
        EXPECT_EQ(o.error, 0u);
        EXPECT_EQ(o.ran, 1u);
        EXPECT_EQ(o.result, 100000u);
        // Channel 4 is the digital one. The analog channels 0 to 3 must stay silent, so a wrong
        // channel choice shows even if the digital stream is right.
        const std::vector<uint16_t> out = board->outputStream(4);
        EXPECT_EQ(out, std::vector<uint16_t>(1000, 0x5A3C));
        for (uint32_t ch = 0; ch < 4; ++ch)
            EXPECT_EQ(board->outputCount(ch), 0u) << ch;
        // Ended: nothing armed, nothing running, no error left for the caller.
        EXPECT_FALSE(board->dacState().running);
        EXPECT_FALSE(board->dmaRunning(0));
        acqclient::AcqClient::DacStatus status;
        EXPECT_EQ(client->dacStatus(&status), 0u);
        EXPECT_EQ(status.bits & 3, 0u);
    }
}

TEST_F(Fenrow2kDiag, TheWaveformTestDoesNotRunOnTheNewerBoards)
{
    start(kType40);
    // Not running is no error: the request succeeds with ran at 0, which is why the whole run on
    // type 40 can still report success.
    expectNotRun({4, 6});
}

// ---- the DMA test's loopback form, through the driver's own interface -------------------------

class Fenrow2kDiagLoopback : public BoardFixture {
protected:
    // The context is put together by hand here: areas first, then the channels over them, then the
    // DAC and the event task that work with those channels. Trace and logs are emptied at the end
    // so that the tests see their own entries.
    void SetUp() override
    {
        bootBoard("fault.configured = 1\ndevice = 0x0468\nsubsystem = 0x0002\neeprom = board\nboardtype = 40\n", 1, 4,
                  400);
        c = makeContext(40);
        // Even entries are rings and odd ones descriptor areas, so 0 and 1 serve the input and 2
        // and 3 the output.
        for (int i = 0; i < 4; ++i)
            areas[i] = static_cast<uint8_t *>(fenrow2k::allocMemory(
                i % 2 ? fenrow2k::kDescriptorBytes : fenrow2k::kRingBytes, fenrow2k::kPoolTag, fenrow2k::kNonPaged));
        fenrow2k::dmaSetup(&c->board.input, areas[0], fenrow2k::kRingSamples, areas[1], fenrow2k::kDescriptors, 1);
        fenrow2k::dmaSetup(&c->board.output, areas[2], fenrow2k::kRingSamples, areas[3], fenrow2k::kDescriptors, 0);
        c->board.input.is32Bit = c->board.output.is32Bit = c->caps.dma32Bit;
        ASSERT_EQ(fenrow2k::initializeDac(c), 1u);
        // Set by hand because the loopback refuses to start while it is 0, as the test without a
        // ready output shows.
        c->analogOutputReady = 1;
        ASSERT_EQ(fenrow2k::adcCreateAdcEventTask(c), 1u);
        takeTrace();
        board->clearLogs();
    }
    void TearDown() override
    {
        // There may be no context if the boot failed. The DAC and ADC are shut down before the
        // areas are freed, because the channels still point into them.
        if (c) {
            fenrow2k::uninitializeDac(c);
            fenrow2k::uninitializeAdc(c);
            for (uint8_t *area : areas)
                fenrow2k::freeMemory(area, 0, fenrow2k::kNonPaged);
        }
        BoardFixture::TearDown();
    }

    fenrow2k::OpenContext *c = nullptr;
    uint8_t *areas[4] = {};   // input ring and descriptors, output ring and descriptors
};

TEST_F(Fenrow2kDiagLoopback, TheOutputRingsRampComesBackThroughTheInput)
{
    IoctlParams p;
    // The same period as test 3, hence the same range of rates. The parameter block carries the
    // ran flag at offset 12 and the result at offset 16.
    fenrow2k::DaqTestAndVerifyDmaInput(c, p, 1000, true);
    EXPECT_EQ(p.u32(12), 1u);
    EXPECT_GE(p.u32(16), 990000u);
    EXPECT_LE(p.u32(16), 1000000u);
    const std::string t = takeTrace();
    EXPECT_NE(t.find("DaqTestAndVerifyDmaInput: Entry...Loopback Test\n"), std::string::npos) << t;
    EXPECT_EQ(t.find("ERROR"), std::string::npos) << t;
    // More than the output ring's length came back: the ramp went on
    // behind the board.
    EXPECT_GE(board->dacState().loopbackSamples, 1000000u);
    EXPECT_EQ(board->fpgaRegister(123), 0);
    EXPECT_FALSE(board->dmaRunning(0));
    EXPECT_FALSE(board->dmaRunning(1));
}

TEST_F(Fenrow2kDiagLoopback, WithoutAnOutputRingOrAReadyOutputTheLoopbackDoesNothing)
{
    uint16_t *ring = c->board.output.ring;
    struct Case {
        const char *name;
        bool ring, ready;
    } cases[] = {{"no output ring", false, true}, {"output not ready", true, false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        c->board.output.ring = k.ring ? ring : nullptr;
        c->analogOutputReady = k.ready;
        IoctlParams p;
        // The 7 is a marker: finding it afterwards proves that the result was left unwritten,
        // which a 0 could not show.
        p.setU32(16, 7);
        fenrow2k::DaqTestAndVerifyDmaInput(c, p, 1000, true);
        EXPECT_EQ(p.u32(12), 0u);
        EXPECT_EQ(p.u32(16), 7u);
        EXPECT_TRUE(board->registerWrites().empty());
    }
    // Put back before TearDown, which still shuts the DAC down through this context.
    c->board.output.ring = ring;
    c->analogOutputReady = 1;
}

// ---- the acquisition test (boards without the test pattern) -------------------------------------

TEST_F(Fenrow2kDiag, TheAcquisitionTestTakesTwoThousandScansIntoTheDriversOwnBuffer)
{
    // The test sleeps between its polls while the input worker runs.
    realClock = true;
    start(kOlderBoard);
    struct Case {
        uint32_t test;
        const char *entry;
    } cases[] = {{3, "analog"}, {5, "digital"}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.entry);
        const uint64_t before = board->scansConverted();
        const Outcome o = run(k.test);
        EXPECT_EQ(o.error, 0u);
        EXPECT_EQ(o.ran, 1u);
        EXPECT_EQ(o.result, 200000u);
        // A lower bound, because the board may convert more scans before the stop reaches it.
        EXPECT_GE(board->scansConverted() - before, 2000u);
        // Ended: disarmed, stopped, and its scan list no caller's configuration.
        acqclient::AcqClient::AdcStatus status;
        EXPECT_EQ(client->adcStatus(&status), 0u);
        EXPECT_EQ(status.bits, 0u);
        EXPECT_FALSE(board->dmaRunning(1));
        EXPECT_EQ(client->adcArm(), 134u);
        // The self-test buffer is no longer locked.
        EXPECT_EQ(inst->lockedBuffersOutstanding(), 0u);
        const std::vector<sim::AcqScanEntry> list = board->scanList();
        ASSERT_EQ(list.size(), 1u);
        // Test 5 differs from test 3 in the kind of its one scan-list entry. The channel is
        // compared just for the analog form.
        EXPECT_EQ(list[0].digital, k.test == 5);
        if (!list[0].digital) {
            EXPECT_EQ(list[0].channel, 0u);
        }
    }
}

TEST_F(Fenrow2kDiag, TheWholeRunOnAnOlderBoardRunsTheAcquisitionAndWaveformTestsInTurn)
{
    realClock = true;
    start(kOlderBoard);
    const uint64_t before = board->scansConverted();
    const Outcome o = run(2);
    EXPECT_EQ(o.error, 0u);
    EXPECT_EQ(o.ran, 1u);
    EXPECT_EQ(o.result, 0u);
    // Tests 3 and 5 took their scans, tests 4 and 6 played their waveforms.
    EXPECT_GE(board->scansConverted() - before, 4000u);
    // Two waveform tests of 1,000 samples make 2,000, and two acquisitions of 2,000 scans make the
    // 4,000 above. Exact output and a lower bound for input: the input may run on a little.
    EXPECT_EQ(board->outputCount(4), 2000u);
}

TEST_F(Fenrow2kDiag, WithoutAReadyOutputTheWaveformTestDoesNotRunAndTheInputTestsDo)
{
    realClock = true;
    // Boot and open are called apart instead of through start(), since the fault has to be set
    // between them, after the instance exists and before the open makes its threads.
    boot(kOlderBoard);
    // The output worker is the first made at the open.
    inst->failSystemThreadCreation(0);
    open();
    expectNotRun({4, 6});
    EXPECT_EQ(board->outputCount(4), 0u);
    const Outcome o = run(2);
    EXPECT_EQ(o.ran, 1u);
    // The two waveform tests are passed over and not counted as failures, so the whole run still
    // ends with 0.
    EXPECT_EQ(o.result, 0u);
}

TEST_F(Fenrow2kDiagLoopback, AnOutputThatFallsBehindFailsTheLoopbackWithTheUnderrun)
{
    // The stall is set after SetUp, so initialising the DAC is not affected and the failure
    // belongs to the loopback itself.
    board->switches().dacDmaStall = true;
    IoctlParams p;
    fenrow2k::DaqTestAndVerifyDmaInput(c, p, 1000, true);
    EXPECT_EQ(p.u32(12), 1u);
    EXPECT_EQ(p.u32(16), 0u);
    const std::string t = takeTrace();
    // The loopback finds the output's FIFO empty: DacStatus bit 1.
    EXPECT_NE(t.find("DaqTestAndVerifyDmaInput: ERROR...fatal waveform error occured, acqStatus=0x"), std::string::npos)
        << t;
    EXPECT_NE(t.find(", dacStatus=0x0002\n"), std::string::npos);
    EXPECT_NE(t.find("DaqTestAndVerifyDmaInput: Exit...samplesPerSecond=0\n"), std::string::npos);
    EXPECT_FALSE(board->dmaRunning(0));
    EXPECT_FALSE(board->dmaRunning(1));
}

TEST_F(Fenrow2kDiag, AConversionErrorFailsTheAcquisitionTestAndEndsTheWholeRun)
{
    realClock = true;
    start(kOlderBoard);
    // Scan 100 comes long before the 2,000 the test wants, so the error strikes in the middle of
    // the acquisition. The switch stays on for the whole run below.
    board->switches().conversionErrorAtScan = 100;
    Outcome o = run(3);
    EXPECT_EQ(o.error, 0u);
    EXPECT_EQ(o.ran, 1u);
    EXPECT_EQ(o.result, 0u);
    board->clearOutputStreams();
    o = run(2);
    EXPECT_EQ(o.ran, 1u);
    EXPECT_EQ(o.result, 1u);
    // Test 3 failed: the waveform test after it did not run.
    EXPECT_EQ(board->outputCount(4), 0u);
    // The failing path has to unlock the self-test buffer too, or each failed run would leave one
    // locked.
    EXPECT_EQ(inst->lockedBuffersOutstanding(), 0u);
}

} // namespace
