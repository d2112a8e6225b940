#pragma once
// What the library's scenario tests need of the card under them: the DSP
// program model's switches and the card's own faults. Two rigs implement it:
// an in-process fake card (fast, no kernel layer) and the whole chain through
// the utility library, the kernel layer, the driver and the simulated card.
#include <cstdint>

#include "dspprog.h"

namespace gorlan::test
{

class Rig
{
  public:
    virtual ~Rig() = default;
    virtual dspprog::Switches &model() = 0;
    virtual void setAllOnes(bool on) = 0;
    // Bit 2 of one word stuck at 0 (so the word written with its own address
    // reads back wrong when that address has bit 2 set), or none.
    virtual void setStuckBit(bool on, uint32_t address) = 0;
    // Words as the card holds them, without going through the library.
    virtual uint32_t peek(uint32_t address) = 0;
    virtual void poke(uint32_t address, uint32_t value) = 0;
};

// The fake rig installs its own utility-library functions into the library;
// destroying it restores the real ones.
Rig *makeFakeRig();
// The rig of the test binary at hand.
Rig *makeRig();

} // namespace gorlan::test
