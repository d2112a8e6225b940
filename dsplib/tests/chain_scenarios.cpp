// The card scenarios through the whole chain.
#include "scenarios.inc"
