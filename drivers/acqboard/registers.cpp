// fenrow2k: the board's 16-bit registers, their names, the guarded
// primitives, the traced accesses, the polling wait, the one-register
// accessors, the register requests and the register test.
#include "fenrow2k.h"

namespace fenrow2k {

// Searches the table in order and returns a string literal, so the result is never null and needs
// no freeing. Indexes in the gaps, such as 82, give the fallback text.
const char *registerName(uint32_t index)
{
    struct Named {
        uint32_t index;
        const char *name;
    };
    static const Named kNames[] = {
        {0, "AcqControl/AcqStatus"},
        {1, "AcqScanListFIFO"},
        {2, "AcqPacerClockDivLow"},
        {3, "AcqPacerClockDivMed"},
        {4, "AcqScanCounter"},
        {5, "AcqPacerClockDivHigh"},
        {8, "AcqResultsFIFOLow"},
        {9, "SetpointFIFO"},
        {10, "AcqResultsShadow"},
        {11, "SetpointResult"},
        {12, "AcqAdcResult"},
        {14, "DacScanCounter"},
        {15, "VariableConvRate"},
        {16, "DacControl/DacStatus"},
        {17, "DacPacerClockDivHigh"},
        {18, "DacFIFOLow"},
        {21, "DacPacerClockDivLow"},
        {22, "RefDacs"},
        {23, "DacPacerClockDivMed"},
        {24, "DioControl/DioStatus"},
        {25, "DioP3hsioData"},
        {27, "CalEepromControl"},
        {28, "DacSetting0"},
        {29, "DacSetting1"},
        {30, "DacSetting2"},
        {31, "DacSetting3"},
        {32, "DioP28255A"},
        {33, "DioP28255B"},
        {34, "DioP28255C"},
        {35, "DioP28255Control"},
        {64, "CtrTmrControl/CtrTmrStatus"},
        {68, "CtrInput0"},
        {69, "CtrInput1"},
        {70, "CtrInput2"},
        {71, "CtrInput3"},
        {80, "TimerDivisor0"},
        {81, "TimerDivisor1"},
        {88, "DmaControl"},
        {89, "TrigControl/TrigStatus"},
        {92, "CalEeprom"},
        {93, "DigitalMark"},
        {94, "TriggerDacs"},
        {116, "ExtClockDiv"},
        {118, "MasterClock"},
        {120, "Command"},
        {121, "CommandData"},
        {122, "FIFOStatus"},
        {124, "FIFOLow"},
        {125, "FIFOHigh"},
        {126, "FIFOAlt"},
        {127, "InterruptControl"},
    };
    for (const auto &n : kNames)
        if (n.index == index)
            return n.name;
    return "Undefined Register";
}

bool servedProtocol(int32_t protocol)
{
    return protocol == 400 || protocol == 500;
}

namespace {

// Under the register mutex; with a DMA channel running, 2 us first.
bool beginAccess(BoardRecord *b, uint32_t index)
{
    // All refusals come before the mutex is taken. A false return therefore leaves nothing to
    // release, while a true return obliges the caller to release it after the access.
    if (!servedProtocol(b->protocol) || !b->location.registers || !b->registerMutex || index > kLastRegister)
        return false;
    acquire(b->registerMutex);
    // Activity in either direction is enough. The stall happens with the mutex held, so other
    // register accesses wait behind it too.
    if (b->input.active.load() || b->output.active.load())
        stallExecution(2);
    return true;
}

} // namespace

// A refused write is dropped without any sign to the caller.
void regWriteRaw(BoardRecord *b, uint32_t index, uint16_t value)
{
    if (!beginAccess(b, index))
        return;
    // Registers are 16 bits wide, so the index is doubled into a byte offset: Command, index 120,
    // lies at 240.
    writeRegister16(b->location.registers + 2 * index, value);
    release(b->registerMutex);
}

// Returns 0 when the access is refused, which callers cannot tell from a register that holds 0.
uint16_t regReadRaw(BoardRecord *b, uint32_t index)
{
    if (!beginAccess(b, index))
        return 0;
    const uint16_t v = readRegister16(b->location.registers + 2 * index);
    release(b->registerMutex);
    return v;
}

void DaqioWriteWord(BoardRecord *b, uint32_t index, uint16_t value)
{
    // The line is formatted only when its category is on.
    if (traceEnabled(b->driver, TRACE_REGISTER))
        traceWrite(b->driver, TRACE_REGISTER, "DaqioWriteWord: Info...write to %s, 0x%04x-->reg(0x%02x)\n",
                   registerName(index), value, index);
    regWriteRaw(b, index, value);
}

uint16_t DaqioReadWord(BoardRecord *b, uint32_t index)
{
    // The read comes before the trace because the line shows the value; a write is traced before
    // it is made.
    const uint16_t v = regReadRaw(b, index);
    if (traceEnabled(b->driver, TRACE_REGISTER))
        traceWrite(b->driver, TRACE_REGISTER, "DaqioReadWord: Info...read from %s, reg(0x%02x)-->0x%04x\n",
                   registerName(index), index, v);
    return v;
}

// Polls until the masked bits match and returns 1, or 0 on timeout. The register is read before
// the clock is checked, so even a zero timeout gets one look. With the register category on, each
// poll adds a trace line.
uint32_t DaqioWait(BoardRecord *b, uint32_t index, uint16_t mask, uint16_t value, uint32_t timeoutUs)
{
    const int64_t start = elapsedTicks(0);
    for (;;) {
        const uint16_t read = DaqioReadWord(b, index);
        // Masking both sides makes bits of value outside the mask irrelevant: with mask 0x0008 and
        // value 0, a read of 0x00F7 matches.
        if ((read & mask) == (value & mask))
            return 1;
        if (elapsedTicks(start) > int64_t(timeoutUs) * 10) {
            traceWrite(b->driver, 0,
                       "DaqioWait: ERROR...timeout after %u uSec, reg=%s, wRead=%04x, wValue=%04x, wMask=%04x\n",
                       timeoutUs, registerName(index), read, value, mask);
            return 0;
        }
        stallExecution(kPollQuantumUs);
    }
}

namespace {

// The written register and the polled one differ: whatever the index, completion shows as the mask
// bits reading 0 in DacControl. The result is that of the wait, so 0 means the bits were still set
// at the timeout.
uint32_t writeAndWait(BoardRecord *b, uint32_t index, uint16_t v, uint16_t mask)
{
    DaqioWriteWord(b, index, v);
    return DaqioWait(b, DacControl, mask, 0, kDacStatusWaitUs);
}

} // namespace

void writeAcqControl(BoardRecord *b, uint16_t v)
{
    DaqioWriteWord(b, AcqControl, v);
}

// Uses the same index as writeAcqControl; the name table lists it as control and status together,
// so don't rely on reading back what was written.
uint16_t readAcqStatus(BoardRecord *b)
{
    return DaqioReadWord(b, AcqControl);
}

// Sends the word in one write, or split into two writes to the same register with the low byte
// first: 0x1234 goes out as 0x0034, then 0x0012. Since both halves share one address, their order
// is all that tells them apart.
void writeScanListWord(BoardRecord *b, uint16_t v, bool whole)
{
    if (whole) {
        DaqioWriteWord(b, AcqScanListFIFO, v);
        return;
    }
    DaqioWriteWord(b, AcqScanListFIFO, v & 0xFF);
    DaqioWriteWord(b, AcqScanListFIFO, v >> 8);
}

uint16_t readScanCounter(BoardRecord *b)
{
    return DaqioReadWord(b, AcqScanCounter);
}

void writeVariableConvRate(BoardRecord *b, uint16_t v)
{
    DaqioWriteWord(b, VariableConvRate, v);
}

void writeDacControl(BoardRecord *b, uint16_t v)
{
    DaqioWriteWord(b, DacControl, v);
}

uint16_t readDacStatus(BoardRecord *b)
{
    return DaqioReadWord(b, DacControl);
}

// Both reference DACs sit behind one register, and bit 8 picks the positive one: 0x80 is written
// as 0x0180 here and as 0x0080 by writeNegRefDac. Bits of v above the low byte are dropped.
uint32_t writePosRefDac(BoardRecord *b, uint16_t v)
{
    return writeAndWait(b, RefDacs, static_cast<uint16_t>((v & 0xFF) | 0x100), 0x0002);
}

uint32_t writeNegRefDac(BoardRecord *b, uint16_t v)
{
    return writeAndWait(b, RefDacs, v & 0xFF, 0x0002);
}

void writeDioControl(BoardRecord *b, uint16_t v)
{
    DaqioWriteWord(b, DioControl, v);
}

void writeHsDio(BoardRecord *b, uint16_t v)
{
    DaqioWriteWord(b, DioP3hsioData, v);
}

uint16_t readHsDio(BoardRecord *b)
{
    return DaqioReadWord(b, DioP3hsioData);
}

void writeCalEepromControl(BoardRecord *b, uint16_t v)
{
    DaqioWriteWord(b, CalEepromControl, v);
}

// Bit 3 of the DAC status word covers the EEPROM, for writes here and for reads below.
uint32_t writeCalEeprom(BoardRecord *b, uint16_t v)
{
    return writeAndWait(b, CalEeprom, v, 0x0008);
}

// The value is taken before the wait, so it is returned even when the wait times out; that shows
// just in *ok, which may be null if the caller doesn't care.
uint16_t readCalEeprom(BoardRecord *b, uint32_t *ok)
{
    const uint16_t v = DaqioReadWord(b, CalEeprom);
    const uint32_t waited = DaqioWait(b, DacControl, 0x0008, 0, kDacStatusWaitUs);
    if (ok)
        *ok = waited;
    return v;
}

// Each DAC has its own busy bit, from 0x10 for DAC 0 to 0x80 for DAC 3; n = 2 writes DacSetting2
// and waits on 0x40. A number above 3 returns 0, as a timeout does, without writing.
uint32_t writeDacSetting(BoardRecord *b, uint32_t n, uint16_t v)
{
    if (n > 3)
        return 0;
    return writeAndWait(b, DacSetting0 + n, v, static_cast<uint16_t>(0x10 << n));
}

// Numbers 0 to 2 are the ports A to C and 3 is the control register, which lie at consecutive
// indexes. Larger numbers are ignored.
void write8255(BoardRecord *b, uint32_t n, uint16_t v)
{
    if (n <= 3)
        DaqioWriteWord(b, DioP28255A + n, v);
}

uint16_t read8255(BoardRecord *b, uint32_t n)
{
    return n <= 3 ? DaqioReadWord(b, DioP28255A + n) : 0;
}

void writeCtrTmrControl(BoardRecord *b, uint16_t v)
{
    DaqioWriteWord(b, CtrTmrControl, v);
}

// An input number above 3 gives 0 without touching the board.
uint16_t readCtrInput(BoardRecord *b, uint32_t n)
{
    return n <= 3 ? DaqioReadWord(b, CtrInput0 + n) : 0;
}

void writeTimerDivisor(BoardRecord *b, uint32_t n, uint16_t v)
{
    // Timer 2's divisor goes to 82, a register without a name.
    if (n <= 2)
        DaqioWriteWord(b, TimerDivisor0 + n, v);
}

void writeDmaControl(BoardRecord *b, uint16_t v)
{
    DaqioWriteWord(b, DmaControl, v);
}

void writeTrigControl(BoardRecord *b, uint16_t v)
{
    DaqioWriteWord(b, TrigControl, v);
}

uint16_t readTrigStatus(BoardRecord *b)
{
    return DaqioReadWord(b, TrigControl);
}

void writeDigitalMark(BoardRecord *b, uint16_t v)
{
    DaqioWriteWord(b, DigitalMark, v);
}

uint16_t readDigitalMark(BoardRecord *b)
{
    return DaqioReadWord(b, DigitalMark);
}

// Shares TriggerDacs with the threshold, and bit 15 tells the two apart: 0x1ABC is written as
// 0x0ABC here and as 0x8ABC by writeTrigThreshold. Values are cut to 12 bits, not rejected.
uint32_t writeTrigHysteresis(BoardRecord *b, uint16_t v)
{
    const auto w = static_cast<uint16_t>(v & 0x0FFF);
    traceWriteUnmasked(b->driver,
                       "writeTrigHysteresis: Info...writing 0x%04x <<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<\n", w);
    return writeAndWait(b, TriggerDacs, w, 0x0004);
}

uint32_t writeTrigThreshold(BoardRecord *b, uint16_t v)
{
    const auto w = static_cast<uint16_t>((v & 0x0FFF) | 0x8000);
    traceWriteUnmasked(b->driver,
                       "writeTrigThreshold: Info...writing 0x%04x <<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<\n", w);
    return writeAndWait(b, TriggerDacs, w, 0x0004);
}

// Two reads of the same register deliver the low half, then the high half: 0x5678 followed by
// 0x1234 gives 0x12345678. Keep them as separate statements, because C++ doesn't fix the order of
// two reads inside one | expression.
uint32_t readTransferCount(BoardRecord *b)
{
    const uint32_t low = DaqioReadWord(b, FIFOAlt);
    const uint32_t high = DaqioReadWord(b, FIFOAlt);
    return low | high << 16;
}

// The request carries a byte offset at +4 and the data from +8 on; a read puts its result where a
// write takes its value.
void registerRequest(BoardRecord *b, IoctlParams &p, bool write)
{
    // Halving turns the byte offset into an index and rounds odd offsets down, so 4 and 5 both
    // mean index 2. An index past the last register sets the error code and leaves the board
    // alone.
    const uint32_t index = p.u16(4) / 2u;
    if (index > kLastRegister) {
        p.setErrorCode(124);
        return;
    }
    // Offset 4 is the 32-bit pacer divisor pair: index 2 at +8, index 3 at +10.
    const bool pair = index == AcqPacerClockDivLow;
    if (write) {
        DaqioWriteWord(b, index, p.u16(8));
        if (pair)
            DaqioWriteWord(b, index + 1, p.u16(10));
        return;
    }
    p.setU16(8, DaqioReadWord(b, index));
    // The two halves are separate accesses, with the mutex released in between.
    if (pair)
        p.setU16(10, DaqioReadWord(b, index + 1));
}

// Writes eight patterns to DigitalMark and reads each one back, stopping at the first mismatch.
// The register's earlier content is not restored: after a full pass it holds 0x80. A refused
// access reads 0 and so fails on the first pattern, 0xFE.
bool entryTestBaseAddressValid(BoardRecord *b)
{
    uint32_t passed = 0;
    bool ok = true;
    for (uint32_t i = 0; i < 8; ++i) {
        uint8_t byte = static_cast<uint8_t>(1u << i);
        // Even steps are inverted, so a lone 1 and a lone 0 take turns: 0xFE, 0x02, 0xFB, 0x08 and
        // so on.
        if (i % 2 == 0)
            byte = static_cast<uint8_t>(~byte);
        DaqioWriteWord(b, DigitalMark, byte);
        // The comparison covers the low byte; the upper eight bits of the read are discarded.
        const auto read = static_cast<uint8_t>(DaqioReadWord(b, DigitalMark));
        if (read != byte) {
            traceWrite(b->driver, 0,
                       "entryTestBaseAddressValid: ERROR...test loop, ByteWritten=0x%02x, ByteRead=0x%02x, bRet=%u\n",
                       byte, read, 0u);
            ok = false;
            break;
        }
        ++passed;
    }
    traceWrite(b->driver, 0, "entryTestBaseAddressValid: Info...%u FPGA 16-bit register tests completed\n", passed);
    return ok;
}

// Passes on the test's verdict after tracing it; nothing is retried here, so the caller decides
// what a failure means.
bool InitializeAndTestComm(BoardRecord *b)
{
    const bool ok = entryTestBaseAddressValid(b);
    traceWrite(b->driver, 0, "InitializeAndTestComm: Status...FPGA 16-bit register IO is %s\n",
               ok ? "synchronized" : "OUT OF SYNC");
    return ok;
}

} // namespace fenrow2k
