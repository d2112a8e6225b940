// fenrow2k's FPGA download against the simulated boards of both bridge kinds,
// with the boards' fault switches.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "boardfixture.h"
#include "fenrow2k.h"
#include "kernel/client.h"
#include "kernel/instance.h"
#include "sim/acqboard/acqboard.h"

using namespace fenrow2k;

namespace {

// Boots a board from a machine entry that picks the bridge and the faults, runs a loader on it and
// then compares two views of the download: the board's counters of configurations and the driver's
// trace. No configured state is preset here, so a load really starts unless a test asks for that
// switch.
class Fenrow2kLoader : public BoardFixture {
protected:
    void boot(const std::string &entry) { bootBoard(entry, 2, 5, 400); }
    // Copies the text between the read and the write position and moves neither, so it can be
    // called again. It takes the text as one run, which holds only while the ring has not wrapped.
    std::string trace() const
    {
        return std::string(d->traceRing + d->traceReadPos, d->traceWritePos - d->traceReadPos);
    }
    // The search resumes one character after each hit, so overlapping hits would count too.
    static size_t count(const std::string &text, const std::string &what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
};

// loadFpga ends its trace with one of these two banners, so the tests compare them with the tail
// of the text.
const std::string kSuccess = "FENRW2K: <<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<< SUCCESS >>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>\n";
const std::string kFailure = "FENRW2K: <<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<< FAILURE >>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>\n";

TEST_F(Fenrow2kLoader, A9056BoardIsLoadedUntilItsDoneBitRises)
{
    boot("bridge = 9056\n");
    b->location.forceFpgaLoad = 1;
    // The ID has the PCI layout, device 0x9056 above vendor 0x10B5, and loadFpga picks the loader
    // by it.
    EXPECT_EQ(loadFpga(b.get(), 0x905610B5), 1u);
    EXPECT_TRUE(board->fpgaConfigured());
    EXPECT_EQ(board->configurationsStarted(), 1u);
    const std::string t = trace();
    // rfind with position 0 matches only at the start, so these four lines must open the trace.
    // The done bit is seen with 4 bytes still unsent, and that ends the download.
    EXPECT_EQ(t.rfind("FENRW2K: <<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<< loadFpga9056 >>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>\n"
                      "FENRW2K: loadFpga9056: Info...Attempting to reset PLX chip and load FPGA image\n"
                      "FENRW2K: waitForCPLDBit: Info...FPGA Programmed\n"
                      "FENRW2K: loadFpga9056: Info...FPGA Programmed (4 bytes left)\n",
                      0),
              0u);
    EXPECT_EQ(t.substr(t.size() - kSuccess.size()), kSuccess);
    // The 70 ms reset wait was a busy wait on the clock.
    EXPECT_GE(inst->clock().nowNs(), 70000000);
}

TEST_F(Fenrow2kLoader, AConfigured9056BoardIsKeptUnlessTheLoadIsForced)
{
    boot("bridge = 9056\nfault.configured = 1\n");
    // Called directly and without the force flag, the loader succeeds without starting a
    // configuration; with the flag set below, the same board goes through exactly one.
    EXPECT_EQ(loadFpga9056(b.get()), 1u);
    EXPECT_EQ(board->configurationsStarted(), 0u);
    EXPECT_NE(trace().find("FENRW2K: loadFpga9056: Info...FPGA already programmed\n"), std::string::npos);
    b->location.forceFpgaLoad = 1;
    EXPECT_EQ(loadFpga9056(b.get()), 1u);
    EXPECT_EQ(board->configurationsStarted(), 1u);
    EXPECT_EQ(board->configurationsDone(), 1u);
}

// Each attempt starts with a new reset and a new configuration, so the fault's line, the reset
// line and the board's start counter must all reach 5 before loadFpga gives up with 0. The 106196
// bytes left in the second row show that nothing was sent there.
TEST_F(Fenrow2kLoader, Failed9056LoadsTryFiveTimes)
{
    struct Case {
        const char *fault;
        const char *line;
        uint32_t words;   // accepted by the board in the last attempt
    } cases[] = {
        {"fault.signature = 1", "FENRW2K: loadFpga9056: ERROR...Invalid CPLD signature after PLX reset (0x5000)\n", 0},
        {"fault.neverready = 1", "FENRW2K: loadFpga9056: ERROR...timed out waiting for INIT|TXDONE bits (106196 bytes "
                                 "left)\n",
         0},
        // "Done" only after the last word: the loader as it stands reports a failure.
        {"fault.donelate = 1", "FENRW2K: loadFpga9056: ERROR...Failed to program FPGA\n", 106196},
        {"fault.nodone = 1", "FENRW2K: loadFpga9056: ERROR...Failed to program FPGA\n", 106196},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        boot(std::string("bridge = 9056\n") + c.fault + "\n");
        b->location.forceFpgaLoad = 1;
        EXPECT_EQ(loadFpga(b.get(), 0x905610B5), 0u);
        const std::string t = trace();
        EXPECT_EQ(count(t, c.line), 5u);
        EXPECT_EQ(count(t, "Attempting to reset PLX chip"), 5u);
        EXPECT_EQ(board->configurationsStarted(), 5u);
        EXPECT_EQ(t.substr(t.size() - kFailure.size()), kFailure);
        // With a late done bit the board can end up configured although the loader reported a
        // failure, so its state is not checked for that fault.
        if (std::string(c.fault) != "fault.donelate = 1") {
            EXPECT_FALSE(board->fpgaConfigured());
        }
        TearDown();
        inst.reset();
    }
}

TEST_F(Fenrow2kLoader, A9080BoardIsLoadedWithItsHandshakeOrItsPace)
{
    // Both CPLD versions must give the same result: one start, one finish and no data error.
    for (const char *cpld : {"5", "6"}) {
        SCOPED_TRACE(cpld);
        boot(std::string("bridge = 9080\ncpld = ") + cpld + "\n");
        EXPECT_EQ(loadFpga(b.get(), 0x908010B5), 1u);
        EXPECT_TRUE(board->fpgaConfigured());
        EXPECT_EQ(board->configurationsStarted(), 1u);
        EXPECT_EQ(board->dataErrors(), 0u);
        EXPECT_EQ(board->configurationsDone(), 1u);   // the closing resets leave it configured
        TearDown();
        inst.reset();
    }
}

TEST_F(Fenrow2kLoader, Failed9080LoadsTryThreeTimes)
{
    // These faults stop the load at different points, yet each must use up all three attempts and
    // leave the FPGA unconfigured.
    for (const char *fault : {"fault.noinit = 1", "fault.dataerror = 7", "fault.nodone = 1"}) {
        SCOPED_TRACE(fault);
        boot(std::string("bridge = 9080\n") + fault + "\n");
        EXPECT_EQ(loadFpga9080(b.get()), 0u);
        EXPECT_EQ(board->configurationsStarted(), 3u);
        EXPECT_FALSE(board->fpgaConfigured());
        TearDown();
        inst.reset();
    }
    // An ID of neither bridge kind fails before a configuration is started, so there are no
    // attempts to count.
    boot("bridge = 0x12345678\n");
    EXPECT_EQ(loadFpga(b.get(), 0x12345678), 0u);
    EXPECT_EQ(board->configurationsStarted(), 0u);
}

} // namespace
