// fenrow2k's built-in tests: the requests through the driver module and its
// client on simulated boards, healthy and under the boards' fault switches,
// and the DMA test's loopback form through the driver's own interface.
#include <gtest/gtest.h>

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

const std::string kType19 = "device = 0x0409\nsubsystem = 0x3000\neeprom = board\nserial = 19\nboardtype = 19\n";
const std::string kType40 = "device = 0x0468\nsubsystem = 0x0002\neeprom = board\nserial = 40\nboardtype = 40\n";

struct Outcome {
    uint32_t error = 0, ran = 0, result = 0;
};

class Fenrow2kDiag : public ClientFixture {
protected:
    void start(const std::string &board)
    {
        boot(board);
        open();
        this->board->clearLogs();
        readTrace();
    }
    Outcome run(uint32_t test, uint32_t count = 0)
    {
        Outcome o;
        o.error = client->diagnostic(test, count, &o.ran, &o.result);
        return o;
    }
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
    EXPECT_EQ(o.result, 0x00010004u);
    EXPECT_TRUE(writes().empty());

    o = run(0, 3);
    EXPECT_EQ(o.ran, 1u);
    EXPECT_EQ(o.result, 0x00010004u);
    // Three runs of the eight bytes through DigitalMark.
    const Writes w = writes();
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
    EXPECT_EQ(run(0, 2).result, 0x00010004u);
}

// ---- the numbers that do nothing, and those outside the list -----------------------------------

TEST_F(Fenrow2kDiag, TestsOneAndSevenToTenDoNothingAndUnknownNumbersGive114)
{
    start(kType40);
    struct Case {
        uint32_t test;
        uint32_t error;
    } cases[] = {{1, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}, {11, 114}, {12, 114}, {14, 114}, {0xFFFFFFFFu, 114}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.test);
        board->clearLogs();
        const Outcome o = run(k.test, 5);
        EXPECT_EQ(o.error, k.error);
        EXPECT_EQ(o.ran, 0u);
        EXPECT_EQ(o.result, 0u);
        EXPECT_TRUE(writes().empty());
    }
}

} // namespace
