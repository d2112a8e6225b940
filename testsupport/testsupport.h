#pragma once
#include <string>

// The fresh program folder the shared test main made for this binary (ORVO_HOME).
const std::string &orvoTestHome();
