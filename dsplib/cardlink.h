#pragma once
// The library's link to the DSP card: the utility library's nine operations, the
// primitives built on them and the mailbox handshake with the DSP program.
#include <atomic>
#include <cstdint>
#include <string>

#include "d32util.h"

namespace gorlan
{

// The utility library as the link calls it. Tests may replace it with a fake.
struct D32Api {
    D32Handle (*open)(const char *, uint32_t);
    void (*close)(D32Handle);
    uint32_t (*readWord)(D32Handle, uint32_t);
    int32_t (*writeWord)(D32Handle, uint32_t, uint32_t);
    int32_t (*readBlock)(D32Handle, uint32_t, uint32_t, uint32_t *);
    int32_t (*writeBlock)(D32Handle, uint32_t, uint32_t, const uint32_t *);
    int32_t (*ioControl)(D32Handle, uint32_t, uint32_t *);
    int32_t (*halt)(D32Handle);
    int32_t (*start)(D32Handle, uint32_t);
};
const D32Api &realD32Api();
// Installs api (nullptr: the real utility library) and forgets the card handle.
void setD32Api(const D32Api *api);
const D32Api &d32();

// ---- Time ---------------------------------------------------------------------
// Milliseconds of a steady clock (never process CPU time).
int64_t steadyMs();
// Sleeps and counts what was asked for, so benchmarks can compare the wall time
// of an operation with the sleeps the protocol itself requires.
void dspSleep(int64_t ms);
int64_t requestedSleepMs();
void resetRequestedSleep();

// One console line of the library (debug text goes to standard output).
void consoleLine(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- Card handle and primitives -----------------------------------------------
D32Handle cardHandle();
void lazyOpen(); // opens "dsp0a" when the handle is 0; the result is not tested
void DspClose();
uint32_t DspPollFlag(uint32_t *flag = nullptr);
uint32_t DspReadMessage(uint32_t *message = nullptr);
void DspHalt();
void DspRun();
int32_t DspWriteWords(const uint32_t *src, uint32_t address, uint32_t count);
void DspReadWords(uint32_t *dst, uint32_t address, uint32_t count);
uint32_t DspReadWord(uint32_t address);
void DspWriteWord(uint32_t address, uint32_t value);
void DspWriteFloat(uint32_t address, float value);
float DspReadFloat(uint32_t address);

// Mailbox statuses.
enum MailboxStatus : int32_t {
    MbCarriedOut = 1,
    MbNotTaken = 0,
    MbNotCompleted = -1,
    MbOtherCode = -2,
    MbAllOnes = -3,
    MbNoProgram = -4,
};
void DspCommand(uint32_t code, int32_t *status);

// The message that ends a wait, or kWaitTimedOut after timeoutMs.
inline constexpr uint32_t kWaitTimedOut = 0xFFFFFFFFu;
inline constexpr int64_t kSetupWaitMs = 2000;
inline constexpr int64_t kMeasurementWaitMs = 30000;
uint32_t DspWaitDone(uint32_t *message = nullptr, int64_t timeoutMs = kSetupWaitMs);

inline constexpr int64_t kCalReadPollMs = 3000;
inline constexpr int64_t kCalWritePollMs = 5000;
uint32_t ReadCalibration(uint32_t *buffer128);
uint32_t WriteCalibration(const uint32_t *buffer128);
uint8_t CalChecksum(const uint8_t *bytes16);

} // namespace gorlan
