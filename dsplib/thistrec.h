#pragma once
// The time-history recorder: one thread per recording streams the DSP
// program's blocks into a ring (and a file when one is named) while the caller
// watches through ThistStatus and converts slots with ThistData.
#include <cstdint>

#include "gorlan.h"

namespace gorlan
{

// StartThist's statuses.
enum ThistStartStatus : int32_t {
    ThistStarted = 0,
    ThistNoThread = -1,
    ThistNoFile = -2,
    ThistNoTable = -3,
    ThistNoRing = -4,
};

int32_t startThist(int32_t *records, const char *file, int32_t *capacity, float *scales, int32_t *channels);
int32_t thistStatus(int32_t *record, int32_t *stop, ThistRecordInfo *info, float *scales, int16_t *maxima);
int32_t thistData(int32_t *slot, float *out);
// Stops a running recording (and waits for its thread), then forgets the ring,
// the position ring and the record-information table.
void thistFree();
// Whether the recorder thread is running.
bool thistRecording();
// The ring's capacity in force (0 when none).
int32_t thistCapacity();

} // namespace gorlan
