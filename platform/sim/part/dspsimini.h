#pragma once
// Reader of `dspsim.ini`, the settings of the simulated struck part, kept in
// the program folder. A missing file means the defaults.
//
// Format: plain text, one `key = value` per line. Blanks around keys and
// values are ignored, keys are case-insensitive, `#` or `;` starts a comment
// (whole line or after a value), `[section]` lines are accepted and ignored.
// Unknown keys and values that do not parse or are out of range leave the
// value in force; the reader writes each such problem once to standard error,
// as one line naming the file, the line and what was kept. Keys:
//
//   strike_interval = 1.5           seconds between strikes (> 0)
//   mode = 2500, 0.050, 0.045       one resonance mode: frequency in Hz (> 0),
//                                   amplitude decay time in s (> 0), amplitude
//                                   in V at the strike (>= 0); the first `mode`
//                                   line replaces the default modes, each
//                                   further line adds one (at most 32)
//   bad_share = 0.25                share of bad parts, 0..1 (0 all good, 1 all bad)
//   noise = 0.0005                  noise sigma as a fraction of each channel's
//                                   full scale, 0..1
//   seed = 1                        unsigned 64-bit integer; hit k depends only on (seed, k)
//
// A test that needs a known good or bad part sets `bad_share = 0` or `1`.

#include <string>
#include <string_view>
#include <vector>

#include "struckpart.h"

namespace simpart
{

inline constexpr const char *kDspSimIniName = "dspsim.ini";
inline constexpr std::size_t kMaxModes = 32;

struct DspSimIni {
    PartSettings settings;             // defaults where the file says nothing valid
    bool found = false;                // the file existed and was read
    std::vector<std::string> problems; // "line 3: ...; kept 0.25" for every line that was not taken
};

// Parses the text of the file.
DspSimIni parseDspSimIni(std::string_view text);

// Reads the file at path and writes its problems to standard error (each
// once per process). A file that does not exist gives the defaults; so does
// one that is no regular file, is longer than 1 MiB or cannot be read, which
// is a problem. The file is opened without blocking.
DspSimIni readDspSimIni(const std::string &path);

} // namespace simpart
