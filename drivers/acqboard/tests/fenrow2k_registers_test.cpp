// fenrow2k's register layer against a simulated board whose windows the test
// maps as the attach would: names, the guarded primitives, traced accesses,
// the polling wait, the accessors, the register requests and the register test.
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

// Boots a board with its windows mapped and calls the register functions directly on b. Results
// are checked from the far side where possible: in the board's own registers, its write log and
// its count of status reads. The clock is the simulation's, so the pauses and time-outs can be
// measured exactly.
class Fenrow2kRegisters : public BoardFixture {
protected:
    void boot(const std::string &faults = "", bool configured = true)
    {
        // A busy bit stays set for three status reads, which the read counts below rely on. With
        // configured false the FPGA is left unloaded.
        bootBoard(std::string("busyreads = 3\n") + (configured ? "fault.configured = 1\n" : "") + faults, 1, 3, 400);
    }
    std::string trace() { return takeTrace(); }
};

// Needs no board, as the names depend on the number alone. The unnamed ones are gaps in the range
// and numbers past 127; 2048 is the register at byte offset 0x1000.
TEST(Fenrow2kRegisterNames, NamedRegistersAndTheRest)
{
    EXPECT_STREQ(registerName(0), "AcqControl/AcqStatus");
    EXPECT_STREQ(registerName(16), "DacControl/DacStatus");
    EXPECT_STREQ(registerName(31), "DacSetting3");
    EXPECT_STREQ(registerName(71), "CtrInput3");
    EXPECT_STREQ(registerName(93), "DigitalMark");
    EXPECT_STREQ(registerName(127), "InterruptControl");
    for (uint32_t i : {6u, 7u, 13u, 40u, 123u, 128u, 2048u})
        EXPECT_STREQ(registerName(i), "Undefined Register") << i;
}

TEST_F(Fenrow2kRegisters, AccessesAreTracedOnlyUnderTheirCategory)
{
    boot();
    DaqioWriteWord(b.get(), DigitalMark, 0x00FE);
    EXPECT_EQ(DaqioReadWord(b.get(), DigitalMark), 0x00FE);
    // The accesses worked but left no text, since the register category is not in the mask yet.
    EXPECT_EQ(trace(), "");
    d->traceMask = TRACE_REGISTER;
    DaqioWriteWord(b.get(), DigitalMark, 0x00FE);
    (void)DaqioReadWord(b.get(), DigitalMark);
    EXPECT_EQ(trace(), "FENRW2K: DaqioWriteWord: Info...write to DigitalMark, 0x00fe-->reg(0x5d)\n"
                       "FENRW2K: DaqioReadWord: Info...read from DigitalMark, reg(0x5d)-->0x00fe\n");
}

TEST_F(Fenrow2kRegisters, OnlyTheServedProtocolsTouchTheBoardAndARunningChannelPausesEachAccess)
{
    boot();
    for (int32_t protocol : {0, 200, 300, 7}) {
        b->protocol = protocol;
        regWriteRaw(b.get(), 40, 0x1234);
        // Without a served protocol the write is dropped and the read gives 0, which a caller
        // cannot tell from a register that holds 0.
        EXPECT_EQ(regReadRaw(b.get(), 40), 0) << protocol;
    }
    EXPECT_TRUE(board->registerWrites().empty());
    b->protocol = 500;
    const int64_t t0 = inst->clock().nowNs();
    regWriteRaw(b.get(), 40, 0x1234);
    EXPECT_EQ(inst->clock().nowNs(), t0);
    b->input.active = 1;
    regWriteRaw(b.get(), 40, 0x4321);
    EXPECT_EQ(regReadRaw(b.get(), 40), 0x4321);
    // One write and one read, each with a pause of 2000 ns. An active output channel adds the same
    // pause below, which makes three.
    EXPECT_EQ(inst->clock().nowNs() - t0, 2 * 2000);
    b->input.active = 0;
    b->output.active = 1;
    (void)regReadRaw(b.get(), 40);
    EXPECT_EQ(inst->clock().nowNs() - t0, 3 * 2000);
}

TEST_F(Fenrow2kRegisters, TheWaitEndsAtItsValueOrItsTimeOut)
{
    boot();
    // Mask 0: the first read.
    const uint32_t before = board->dacStatusReads();
    // Under mask 0 any value compares equal to 0, so a single read ends the wait.
    EXPECT_EQ(DaqioWait(b.get(), DacControl, 0, 0, 100), 1u);
    EXPECT_EQ(board->dacStatusReads() - before, 1u);
    // A busy bit that clears after its three reads.
    EXPECT_EQ(writePosRefDac(b.get(), 0x1AB), 1u);
    EXPECT_EQ(board->fpgaRegister(RefDacs), 0x1AB);
    // Three busy reads and the one that finds the bit clear make four.
    EXPECT_EQ(board->dacStatusReads() - before, 1u + 4);
    EXPECT_EQ(writeNegRefDac(b.get(), 0x1AB), 1u);
    // Both references share one register. The negative one goes out with bit 8 clear, so 0x1AB
    // arrives as 0xAB.
    EXPECT_EQ(board->fpgaRegister(RefDacs), 0xAB);
    // Held by its switch: a time-out after at most time-out / quantum reads.
    board->switches().holdBusy = 0x0004;
    const uint32_t start = board->dacStatusReads();
    EXPECT_EQ(writeTrigThreshold(b.get(), 0xF123), 0u);
    // The value is cut to 12 bits and bit 15 marks the threshold: 0xF123 becomes 0x8123. The
    // register is written before the wait, so a result of 0 means that the board stayed busy, not
    // that nothing was written.
    EXPECT_EQ(board->fpgaRegister(TriggerDacs), 0x8123);
    EXPECT_LE(board->dacStatusReads() - start, kDacStatusWaitUs / kPollQuantumUs + 2);
    const std::string t = trace();
    EXPECT_NE(t.find("FENRW2K: writeTrigThreshold: Info...writing 0x8123 <<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<\n"),
              std::string::npos);
    EXPECT_NE(t.find("FENRW2K: DaqioWait: ERROR...timeout after 20000 uSec, reg=DacControl/DacStatus, wRead=0004, "
                     "wValue=0000, wMask=0004\n"),
              std::string::npos);
    board->switches().holdBusy = 0;
}

TEST_F(Fenrow2kRegisters, AccessorsWriteTheirRegistersAsTheTableSays)
{
    boot();
    EXPECT_EQ(writeTrigHysteresis(b.get(), 0xF456), 1u);
    // The hysteresis shares the register with the threshold but leaves bit 15 clear, so 0xF456
    // becomes 0x0456.
    EXPECT_EQ(board->fpgaRegister(TriggerDacs), 0x0456);
    EXPECT_EQ(writeDacSetting(b.get(), 2, 0x0800), 1u);
    EXPECT_EQ(board->fpgaRegister(DacSetting0 + 2), 0x0800);
    board->clearLogs();
    // With false the word goes out as two writes, low byte first; with true it goes as one. That
    // makes three log entries for two calls.
    writeScanListWord(b.get(), 0xA1B2, false);
    writeScanListWord(b.get(), 0xC3D4, true);
    const auto log = board->registerWrites();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].value, 0xB2);
    EXPECT_EQ(log[1].value, 0xA1);
    EXPECT_EQ(log[2].value, 0xC3D4);
    writeTimerDivisor(b.get(), 1, 77);
    EXPECT_EQ(board->fpgaRegister(TimerDivisor0 + 1), 77);
    write8255(b.get(), 3, 0x9B);
    EXPECT_EQ(read8255(b.get(), 3), 0x9B);
    // The transfer counter is two reads of one register: low, then high (the
    // low read latches the high half, so the other order gives 0x00050000).
    // Ten samples of one channel make five transfers.
    for (uint16_t v : {4, 0x0006, 0x0000, 3})
        regWriteRaw(b.get(), v == 4 || v == 3 ? AcqControl : AcqScanListFIFO, v);
    regWriteRaw(b.get(), AcqPacerClockDivLow, 47);   // 1 us
    regWriteRaw(b.get(), AcqControl, 0x31);
    // 10000 ns at 1 us a sample give the ten samples, two to a transfer.
    inst->clock().step(10000);
    EXPECT_EQ(readTransferCount(b.get()), 5u);
    // The EEPROM data register waits for bit 3 after the write and after the read.
    const uint32_t before = board->dacStatusReads();
    uint32_t ok = 0;
    EXPECT_EQ(writeCalEeprom(b.get(), 0), 1u);
    (void)readCalEeprom(b.get(), &ok);
    EXPECT_EQ(ok, 1u);
    // Two waits of four reads each, three busy and one clear.
    EXPECT_EQ(board->dacStatusReads() - before, 8u);
}

TEST_F(Fenrow2kRegisters, RegisterRequestsReadAndWriteByByteOffset)
{
    boot();
    regWriteRaw(b.get(), 2, 0x1111);
    regWriteRaw(b.get(), 3, 0x2222);
    IoctlParams p;
    // Offset 4 is register 2. This request also returns register 3, at offset 10 of the block.
    p.setU16(4, 4);
    registerRequest(b.get(), p, false);
    EXPECT_EQ(p.u16(8), 0x1111);
    EXPECT_EQ(p.u16(10), 0x2222);
    IoctlParams q;
    q.setU16(4, 6);
    q.setU16(10, 0xEEEE);
    registerRequest(b.get(), q, false);
    EXPECT_EQ(q.u16(8), 0x2222);
    // At offset 6 only one register is read, so the second word keeps what the caller put there.
    EXPECT_EQ(q.u16(10), 0xEEEE);
    IoctlParams w;
    w.setU16(4, 4);
    w.setU16(8, 0xAAAA);
    w.setU16(10, 0xBBBB);
    registerRequest(b.get(), w, true);
    EXPECT_EQ(board->fpgaRegister(2), 0xAAAA);
    EXPECT_EQ(board->fpgaRegister(3), 0xBBBB);
    // The CPLD register is the last one; anything beyond is refused untouched.
    board->clearLogs();
    IoctlParams far;
    far.setU16(4, 0x1002);
    far.setU16(8, 1);
    registerRequest(b.get(), far, true);
    EXPECT_EQ(far.errorCode(), 124u);
    // Close to the top of 16 bits, an offset must be refused as well and not wrap back into the
    // range. The caller's word at 8 stays as it was.
    far.setU16(4, 0xFFFE);
    registerRequest(b.get(), far, false);
    EXPECT_EQ(far.errorCode(), 124u);
    EXPECT_EQ(far.u16(8), 1);
    IoctlParams cpld;
    cpld.setU16(4, 0x1000);
    registerRequest(b.get(), cpld, false);
    EXPECT_EQ(cpld.errorCode(), 0u);
    // The upper four bits hold the CPLD's version, 4 on this board.
    EXPECT_EQ(cpld.u16(8) >> 12, 4);
    // The log was cleared before the first refused request, so an empty one shows that the refused
    // write never reached the board.
    EXPECT_TRUE(board->registerWrites().empty());
}

TEST_F(Fenrow2kRegisters, TheRegisterTestPassesOnAnAnsweringBoardOnly)
{
    const std::string sync = "FENRW2K: InitializeAndTestComm: Status...FPGA 16-bit register IO is synchronized\n";
    const std::string out = "FENRW2K: InitializeAndTestComm: Status...FPGA 16-bit register IO is OUT OF SYNC\n";
    auto done = [](int n) {
        return "FENRW2K: entryTestBaseAddressValid: Info..." + std::to_string(n) +
               " FPGA 16-bit register tests completed\n";
    };
    auto error = [](const char *written, const char *read) {
        return std::string("FENRW2K: entryTestBaseAddressValid: ERROR...test loop, ByteWritten=") + written +
               ", ByteRead=" + read + ", bRet=0\n";
    };
    // The count in each row is the number of patterns passed before the first failure. The
    // patterns start with 0xfe, 0x02 and 0xfb. Bit 0 stuck at 0 goes unseen in the first two and
    // turns 0xfb into 0xfa, after 2 tests. Bit 7 stuck at 1 agrees with 0xfe and turns 0x02 into
    // 0x82, after 1.
    struct Case {
        const char *faults;
        bool configured;
        bool passes;
        std::string lines;
    } cases[] = {
        {"", true, true, done(8) + sync},
        {"fault.stuckmask = 0x0002\n", true, false, error("0xfe", "0xfc") + done(0) + out},
        {"fault.stuckmask = 0x0001\n", true, false, error("0xfb", "0xfa") + done(2) + out},
        {"fault.stuckmask = 0x0080\nfault.stuckvalue = 0x0080\n", true, false, error("0x02", "0x82") + done(1) + out},
        // An FPGA that was never loaded answers 0xFFFF.
        {"", false, false, error("0xfe", "0xff") + done(0) + out},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.faults) + (c.configured ? "" : "unconfigured"));
        boot(c.faults, c.configured);
        EXPECT_EQ(InitializeAndTestComm(b.get()), c.passes);
        // The whole trace is compared, so the test must stop at its first error and write no line
        // beyond these.
        EXPECT_EQ(trace(), c.lines);
        TearDown();
        inst.reset();
    }
}

} // namespace
