#pragma once
// Controls of the simulated instruments behind libtiro, for tests. They act on
// the whole process (every system, every device) and, like the library, are
// called from one thread.
//
// Strikes: on the model's pace by default (the first about 0.3 s after Arm,
// then one per strike interval of `dspsim.ini`; a strike that falls due while
// a device is not waiting comes 0.3 s after its next Rearm), or only when
// asked for, or never. k, the struck part's number, counts every strike of the
// process from 1 and never starts again.

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "tiro.h"
#include "tiroinventory.h"

namespace tirosim
{

// Everything back to the defaults: the file's units, the steady clock, paced
// strikes, no faults, no device records. k keeps counting.
void reset();

// Units held in memory in place of tirosim.ini; clearUnits() goes back to the file.
void setUnits(std::vector<tiro::Unit> units);
void clearUnits();
// A channel's ICP fault, on top of the unit's own switches (channel of the
// unit's first group, from 1).
void setIcpFault(const QString &unitName, int channel, bool on);

// Time. The stepped clock starts at 0 s and moves only by stepClock().
void useSteppedClock();
void useSteadyClock();
void stepClock(double seconds);
double now();

enum class Strikes { Paced, OnDemand, Off };
void setStrikes(Strikes mode);
// A strike at this instant on every device that waits for a trigger; when none
// waits, the next one to start waiting (Arm, Rearm) is struck then. Nothing
// happens while strikes are off. Answers the number of devices struck.
int strikeNow();
std::uint64_t strikesSoFar(); // the k of the last strike

// Fault switches. `operation` is a plain name ("Arm") or a qualified one
// ("AcqDevice.Arm"). The n-th call from now (1 = the next) fails once, or
// every call fails; with no error of its own the failure is "Simulated failure.".
void failOn(const QString &operation, int nthCall, std::optional<tiro::Error> error = std::nullopt);
void failAlways(const QString &operation, std::optional<tiro::Error> error = std::nullopt);
void clearFaults();

// What a device was last set to, and every setter call made on it and on its
// modules, channels and lists, in order, as "<where>.<Operation>(<arguments>)":
// "Buffer.OptionD(false)", "Acquisition.SetScanRate(51200)", "Arm()",
// "Sim1038-1.SetIdentity(Sim1038-1)", "Sim1038-1/1/2.SetRange(7)" (module name,
// group, channel), "Sim1038-1/1/2/9.Select()" (trigger type 9 of that channel).
struct DeviceSettings {
    float scanRate = 0;
    std::int32_t preTriggerScans = 0;
    std::int32_t postTriggerScans = 0;
    std::int32_t bufferScans = 0;
    std::optional<bool> bufferOptions[7]; // A .. G, unset until set
    std::int32_t selectedOption = -1;
    QString triggerChannel;              // "<module>/<group>/<channel>", empty when none selected
    std::int32_t triggerType = 0;
};

struct DeviceRecord {
    int serial = 0; // devices in the order they were made, from 1
    DeviceSettings settings;
    QStringList trace;
};

// Every device made since the last reset, in the order made.
std::vector<DeviceRecord> deviceRecords();
std::optional<DeviceRecord> recordOf(const tiro::AcqDevice &device);

} // namespace tirosim
