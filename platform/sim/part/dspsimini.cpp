/*
 * Turns the text of a settings file into part settings, keeping the current value wherever a line
 * can't be used. Parsing works line by line on views of the text and collects problems instead of
 * stopping at the first. Reading a file adds the outcome of the read and prints each distinct
 * problem to stderr once per process. The set of printed problems is shared state under a mutex;
 * the parser itself touches no shared state.
 */
#include "dspsimini.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>

#include "outsidefile.h"

namespace simpart
{

namespace
{

std::string_view trim(std::string_view s)
{
    // The carriage return is in the list so that files with Windows line ends parse the same.
    const char *blanks = " \t\r\n\f\v";
    const auto b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos)
        return {};
    const auto e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

// Folds only A to Z, so the result does not depend on the locale.
std::string lower(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// The whole text must be one finite number (C locale).
bool toDouble(std::string_view s, double &out)
{
    s = trim(s);
    if (s.empty())
        return false;
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // "1.5x" stops short of the end and is refused. from_chars accepts "inf" and "nan", so those
    // need the isfinite test.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

bool toU64(std::string_view s, std::uint64_t &out)
{
    s = trim(s);
    if (s.empty())
        return false;
    // Parsing into a local leaves the caller's value untouched on failure. A minus sign or a
    // number too large for 64 bits is refused, not wrapped.
    std::uint64_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
        return false;
    out = v;
    return true;
}

std::string shown(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Problems already written, so a file read at every arming reports each once.
std::mutex g_reportedMutex;
std::set<std::string> g_reported;

} // namespace

// When a key is repeated the last valid value wins, and "kept" in a problem names the value in
// force at that line, which may come from an earlier line.
DspSimIni parseDspSimIni(std::string_view text)
{
    DspSimIni ini;
    PartSettings &set = ini.settings;
    bool modesFromFile = false;
    std::size_t lineNo = 0;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A last line without a newline is still handled: the view becomes empty and the loop ends
        // after it.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        ++lineNo;

        // The cut is made wherever the character stands, so a value can't contain # or ;.
        const auto hashPos = line.find_first_of("#;");
        if (hashPos != std::string_view::npos)
            line = line.substr(0, hashPos);
        line = trim(line);
        // Section headers are skipped without being remembered, so a key means the same under any
        // of them.
        if (line.empty() || line.front() == '[')
            continue;
        const auto problem = [&](const std::string &what) {
            ini.problems.push_back("line " + std::to_string(lineNo) + ": " + what);
        };
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) {
            problem("not a key = value line; ignored");
            continue;
        }
        const std::string key = lower(trim(line.substr(0, eq)));
        const std::string_view value = trim(line.substr(eq + 1));

        double d = 0;
        if (key == "strike_interval") {
            if (toDouble(value, d) && d > 0)
                set.strikeInterval = d;
            else
                problem("strike_interval must be a number of seconds above 0; kept " + shown(set.strikeInterval));
        } else if (key == "bad_share") {
            if (toDouble(value, d) && d >= 0 && d <= 1)
                set.badShare = d;
            else
                problem("bad_share must be a number from 0 to 1; kept " + shown(set.badShare));
        } else if (key == "noise") {
            if (toDouble(value, d) && d >= 0 && d <= 1)
                set.noise = d;
            else
                problem("noise must be a fraction of full scale from 0 to 1; kept " + shown(set.noise));
        } else if (key == "seed") {
            std::uint64_t s = 0;
            if (toU64(value, s))
                set.seed = s;
            else
                problem("seed must be an unsigned integer; kept " + std::to_string(set.seed));
        } else if (key == "mode") {
            Mode m;
            double parts[3] = {0, 0, 0};
            int count = 0;
            bool ok = true;
            std::string_view rest = value;
            while (ok) {
                const auto comma = rest.find(',');
                const std::string_view field = rest.substr(0, comma);
                // The count is tested first, so a fourth field fails before parts[3] could be
                // touched. "900, 0.02" passes here with a count of 2 and is refused below.
                if (count >= 3 || !toDouble(field, parts[count]))
                    ok = false;
                ++count;
                if (comma == std::string_view::npos)
                    break;
                rest = rest.substr(comma + 1);
            }
            m.frequency = parts[0];
            m.decay = parts[1];
            m.amplitude = parts[2];
            if (!ok || count != 3 || !(m.frequency > 0) || !(m.decay > 0) || !(m.amplitude >= 0)) {
                problem("mode must be frequency (Hz, > 0), decay time (s, > 0), amplitude (V, >= 0); "
                        "this mode is left out");
                continue;
            }
            // The first valid mode replaces the default list and later ones add to it. A file
            // whose mode lines are all bad therefore keeps the defaults.
            if (!modesFromFile) {
                set.modes.clear();
                modesFromFile = true;
            }
            if (set.modes.size() >= kMaxModes) {
                problem("more than " + std::to_string(kMaxModes) + " modes; this mode is left out");
                continue;
            }
            set.modes.push_back(m);
        } else {
            problem("unknown key '" + key + "'; ignored");
        }
    }
    return ini;
}

// A missing file is no problem and returns silently with the defaults. A refused one leaves found
// unset but reports why; a file that was read counts as found even if some lines were bad.
DspSimIni readDspSimIni(const std::string &path)
{
    DspSimIni ini;
    std::string text, why;
    switch (orvo::readOutsideFile(path, &text, &why)) {
    case orvo::OutsideRead::Missing:
        return ini;
    case orvo::OutsideRead::Refused:
        ini.problems.push_back("not read, it " + why + "; the defaults are kept");
        break;
    case orvo::OutsideRead::Ok:
        ini = parseDspSimIni(text);
        // Set after the assignment above, which replaces the whole struct.
        ini.found = true;
        break;
    }
    std::lock_guard lock(g_reportedMutex);
    for (const std::string &p : ini.problems) {
        const std::string line = path + ": " + p;
        // Only the printing is limited to once; the returned list holds the problems on every
        // call. The path is part of the key, so the same mistake in two files is printed for both.
        if (g_reported.insert(line).second)
            std::fprintf(stderr, "%s\n", line.c_str());
    }
    return ini;
}

} // namespace simpart
