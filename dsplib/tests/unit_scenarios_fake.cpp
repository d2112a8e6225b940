// The card scenarios on the in-process fake card.
#include "rig.h"

namespace gorlan::test
{
Rig *makeRig()
{
    return makeFakeRig();
}
} // namespace gorlan::test

#include "scenarios.inc"
