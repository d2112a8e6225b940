#pragma once
// The DSP analyzer library the program drives: libgorlan.so of the code folder, bound by
// entry name at the first call of each entry.
#include "dsplibrary.h"

DspLibrary &programDspLibrary();
