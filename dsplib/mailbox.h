#pragma once
// The raw mailbox exports' bodies.
#include <cstdint>

namespace gorlan
{

// The plain form records the code for getDo32Status; code -1 restarts the DSP
// program and returns its message instead of a mailbox status.
int32_t callDo32(int32_t code, bool twin);
int32_t getDo32Status();
// The last code given to the plain CallDo32 (0 before the first).
int32_t lastRawCommand();

} // namespace gorlan
