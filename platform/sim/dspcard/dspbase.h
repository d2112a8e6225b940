#pragma once
// What every simulated DSP card shares: the DSP memory (sparse, with the
// stuck-bit switch), the flash of kinds 1 and 2, the DSP's release and hold,
// the attached DSP-memory client, and for kinds 1 and 2 the word-latch ports
// (+0/+2 data, +4/+6 address, +8 control A, +10 control B on kind 1).
//
// Address spaces: kinds 1 and 3 address DSP memory by bytes; kind 2 by words,
// and word w is kept at byte 4w, which is also how a DSP-memory client on a
// kind-2 card sees it. Flash byte b sits at byte address 0x40000000 + 4b on
// kind 1; on kind 2 reads take word 0x900000 + b and commands word
// 0x980000 + b (both areas reach the whole chip). Kind 3 has no flash.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "flash.h"
#include "kernel/simbus.h"
#include "sim/dspcard/dspcard.h"
#include "sim/dspcard/dspmem_client.h"
#include "sparsemem.h"

namespace sim {

class SimDspCard : public kern::SimHardware, public DspCard, public kern::Ticker, public DspMemoryAccess {
public:
    SimDspCard(kern::SimBus &bus, const kern::MachineSection &entry, int kind);
    ~SimDspCard() override;

    // ---- DspCard
    DspCardSwitches &switches() override { return m_sw; }
    DspMemoryClient *memoryClient() override { return m_client.get(); }
    DspMemoryAccess &memory() override { return *this; }
    bool dspRunning() const override { return m_running.load(); }
    uint16_t controlA() const override { return m_controlA.load(); }
    uint16_t controlB() const override { return m_controlB.load(); }
    uint16_t addressLow() const override { return m_addressLowSeen.load(); }
    uint16_t addressHigh() const override { return m_addressHighSeen.load(); }
    uint32_t releases() const override { return m_releases.load(); }
    uint32_t holds() const override { return m_holds.load(); }
    uint8_t configOption() const override { return m_configOption.load(); }
    int kind() const override { return m_kind; }
    uint8_t flashByte(uint32_t b) const override;
    void setFlashByte(uint32_t b, uint8_t v) override;
    uint32_t flashStatusReads() const override;
    uint32_t flashPrograms() const override;
    uint32_t flashErases() const override;
    uint32_t interruptsRaised() const override { return m_interrupts.load(); }
    void restoreContents() override;

    // ---- Ticker
    void tick(int64_t nowNs) override;

    // ---- DspMemoryAccess
    std::recursive_mutex &cardLock() override { return m_lock; }
    uint32_t readWord(uint32_t byteAddress) override;
    void writeWord(uint32_t byteAddress, uint32_t value) override;
    void readBlock(uint32_t byteAddress, uint32_t *words, size_t count) override;
    void writeBlock(uint32_t byteAddress, const uint32_t *words, size_t count) override;
    void watchHostWrites(uint32_t firstByte, uint32_t lastByte) override;
    void raiseInterrupt() override;
    kern::Clock &clock() override;
    std::string programFolder() const override;
    std::string codeFolder() const override;

protected:
    // The card's own interrupt source (its line, a carrier's pending bit, or
    // nothing while the board's interrupt is disabled).
    virtual void signalInterrupt() = 0;

    // Cards that are absent or unpowered float; a loaded card may answer all ones.
    virtual bool floating() { return m_sw.absent.load(); }
    bool answersAllOnes() const { return m_loaded && m_sw.allOnesAfterLoad.load(); }
    static uint32_t ones(unsigned width) { return width == 4 ? 0xFFFFFFFFu : (width == 2 ? 0xFFFFu : 0xFFu); }

    // Host accesses by byte address (card lock held): flash, the stuck bit,
    // the client's watches.
    uint32_t hostRead(uint32_t byteAddress);
    void hostReadRun(uint32_t byteAddress, uint8_t *out, size_t count);   // any alignment
    void hostStore(uint32_t byteAddress, const uint32_t *words, size_t count);
    void hostStoreBytes(uint32_t byteAddress, const uint8_t *in, size_t count);   // any alignment

    // The release rule of control A (kinds 1 and 2) and board register 1
    // (kind 3): a write that sets bit 0x80 while the DSP is held releases it
    // (word 0 is the start address, then cleared); later writes that keep
    // 0x80 change nothing; a write without 0x80 holds the DSP.
    void releaseBit(bool set);

    // ---- kinds 1 and 2: the word-latch ports (offset from the card's base)
    uint32_t latchRead(uint32_t offset, unsigned width);
    void latchWrite(uint32_t offset, unsigned width, uint32_t value);
    void latchReadBlock(void *buffer, size_t count);        // 32-bit string read at +0
    void latchWriteBlock(const void *buffer, size_t count); // 32-bit string write at +0

    kern::SimBus &m_bus;
    const int m_kind;
    mutable std::recursive_mutex m_lock;
    SparseMemory m_mem;
    Flash m_flash;
    std::atomic<uint8_t> m_configOption{0};
    bool m_loaded = false;
    std::atomic<uint16_t> m_controlA{0};
    std::atomic<uint16_t> m_controlB{0};
    std::atomic<uint16_t> m_addressLowSeen{0};
    std::atomic<uint16_t> m_addressHighSeen{0};
    std::atomic<bool> m_running{false};
    std::atomic<uint32_t> m_releases{0};
    std::atomic<uint32_t> m_holds{0};
    std::atomic<uint32_t> m_interrupts{0};
    DspCardSwitches m_sw;

private:
    bool flashIndex(uint32_t byteAddress, uint32_t *b) const;
    bool runTouchesSpecial(uint32_t byteAddress, size_t count) const;
    void syncFlashSwitches();
    uint32_t latchAddress(uint16_t counter) const;
    uint16_t latchNext(uint16_t counter) const;
    uint16_t latchAdvance(uint16_t counter, size_t n) const;
    size_t latchRun(uint16_t counter) const;   // words before the counter wraps
    uint32_t readHigh();
    void writeHigh(uint32_t half);
    void attachClient(const std::string &name, const kern::MachineSection &entry);

    std::string m_signaturePlace;
    uint8_t m_slotWord = 0;
    bool m_flashWritten = false;   // since the last restoreContents()
    uint16_t m_counter = 0;
    uint16_t m_high = 0;
    uint32_t m_latch = 0;
    std::vector<std::pair<uint32_t, uint32_t>> m_watches;
    std::unique_ptr<DspMemoryClient> m_client;
};

// Identification tuples (a device tuple, the version tuple with maker and
// model, the end mark) as consecutive bytes; a PC card spreads them over the
// even addresses of its attribute memory, a module keeps them as they are.
// With `at` > 0 the chain starts with four-byte filler tuples, so the device
// tuple starts at byte `at` (rounded down to a multiple of 4).
std::vector<uint8_t> identificationTuples(const std::string &maker, const std::string &model, uint32_t at = 0);

// Where a card keeps its signature: the flash bytes of the places the driver
// probes (kind 1: 0x40050000 or 0x401FF400; kind 2: word 0x97FD00), the two
// signature bytes and the slot word 13 bytes further on.
void plantSignature(SimDspCard &card, int kind, const std::string &place, uint8_t slotWord);

// The I/O port space the simulated cards sit in, and the interrupt lines.
inline constexpr uint64_t kLastPort = 0xFFFF;
inline constexpr uint64_t kLastIrq = 15;

// Checks the numbers every card's entry may give (fault switches, flash, the
// DSP-memory client's) and then `own`, the type's; false with *why naming the
// first key outside what the card holds. Factories call it before building.
bool cardNumbersWithin(const kern::MachineSection &entry, const std::vector<kern::MachineSection::Range> &own,
                       std::string *why);

} // namespace sim
