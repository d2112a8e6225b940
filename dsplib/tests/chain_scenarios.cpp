// The card scenarios through the whole chain.
#define CARD_SCENARIO ChainScenario
#include "scenarios.inc"
