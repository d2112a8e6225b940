#pragma once
// The one clock of a kernel instance: steady real time plus skipped time.
//
// A stall (busy wait) adds its length to the skipped time and returns at once,
// because simulated hardware needs no settling time. A sleep at passive level
// is real. A simulation thread ticks the simulated devices every millisecond
// of this clock and catches up after a skip. A test instance may run on
// virtual time only: then no thread ticks, real time does not count, and the
// test moves the clock with step() (sleeps on such an instance step it too).
#include <cstdint>

namespace kern {

class Clock {
public:
    virtual ~Clock() = default;

    // Nanoseconds since the instance started, skipped time included.
    virtual int64_t nowNs() const = 0;
    // Total time skipped by stalls and steps so far.
    virtual int64_t skippedNs() const = 0;
    // Adds to the skipped time (what a stall does); ticks catch up later.
    virtual void skip(int64_t ns) = 0;
    // True when real time does not count (test instances only).
    virtual bool isVirtual() const = 0;
    // Virtual time: advances the clock by ns and runs every 1 ms tick that
    // falls due, in the calling thread, before it returns. On a real-time
    // clock it is a skip followed by waiting for the ticks to catch up.
    virtual void step(int64_t ns) = 0;
    // Number of simulation ticks run so far.
    virtual uint64_t ticks() const = 0;
    // Stops (false) or restarts (true) real time on a real-time clock: while
    // stopped, the clock moves only by stalls and steps, and step() runs the
    // ticks in the calling thread; the simulation thread ticks no more. An
    // instance made with a virtual clock stays virtual.
    virtual void setRunning(bool running) = 0;
};

constexpr int64_t kTickNs = 1000000; // one simulation tick: 1 ms

} // namespace kern
