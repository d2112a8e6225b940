#pragma once
#include <string>

// The fresh program folder the shared test main made for this binary (ORVO_HOME).
const std::string &orvoTestHome();

// A parameterised case's name made from its fields: letters and digits kept, '-' read as
// "minus", every other run of characters (also at either end) one '_', as test names allow.
std::string caseName(const std::string &text);
