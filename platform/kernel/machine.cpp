// The machine file: parser and folder lookup.
//
// Format (machine.ini): plain text, one item per line.
//   ; comment        # comment        (whole lines only)
//   [registry <path>]                 a registry key; <path> is relative to
//                                     the services key, with '\' between
//                                     names ("vexa1\dsp\dsp0"); parent keys
//                                     exist implicitly; subkeys enumerate in
//                                     the order they first appear
//   Name = dword:0x300                a REG_DWORD value (decimal, 0x hex)
//   Name = 0x300                      the same: a bare number is a REG_DWORD
//   Name = sz:text                    a REG_SZ value (the rest of the line),
//                                     stored with its terminating zero
//   Name = "text"                     the same
//   [hardware <name>]                 one piece of simulated hardware;
//   type = pccard                     its `type` selects the builder, the
//   key = value                       other keys are the builder's (see the
//                                     hardware's own source)
//   [serial]                          the station's COM ports (no name): each
//   COM1 = /dev/ttyUSB0               COM<n>, n 1..9, is the character device
//                                     named (under /dev/, links followed); a
//                                     COM port without an entry is not there.
//                                     Other keys are ignored. The instance
//                                     builds nothing from it; the program
//                                     reads it through serialPorts()
//                                     (kernel/serialports.h).
// Names and keys compare case-insensitively; blanks around '=' and at the
// ends of lines are ignored. A top-level registry key with an ImagePath value
// is a driver service: the instance loads the module it names and calls its
// DriverEntry. The name is a bare file name in the code folder (no '/', no
// ".."); any other is refused, and that driver then fails to load as a
// missing one does. Numbers given to simulated hardware are checked against
// what the device can hold; a value outside refuses the entry.
#include <dlfcn.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <limits.h>
#include <sstream>

#include "internal.h"
#include "outsidefile.h"
#include "kernel/serialports.h"

namespace kern {

std::string lower(std::string s)
{
    for (auto &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

namespace {

std::string trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

bool parseNumber(const std::string &text, uint64_t *out)
{
    std::string t = trim(text);
    if (t.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(t.c_str(), &end, 0);
    if (errno != 0 || end == t.c_str() || *end != '\0' || t[0] == '-')
        return false;
    *out = v;
    return true;
}

} // namespace

bool MachineSection::has(const std::string &key) const
{
    const std::string k = lower(key);
    for (auto &kv : values)
        if (lower(kv.first) == k)
            return true;
    return false;
}

std::string MachineSection::get(const std::string &key, const std::string &fallback) const
{
    const std::string k = lower(key);
    for (auto &kv : values)
        if (lower(kv.first) == k)
            return kv.second;
    return fallback;
}

uint64_t MachineSection::number(const std::string &key, uint64_t fallback) const
{
    uint64_t v = 0;
    if (!has(key) || !parseNumber(get(key), &v))
        return fallback;
    return v;
}

bool MachineSection::flag(const std::string &key, bool fallback) const
{
    if (!has(key))
        return fallback;
    const std::string v = lower(trim(get(key)));
    if (v == "1" || v == "yes" || v == "true" || v == "on")
        return true;
    if (v == "0" || v == "no" || v == "false" || v == "off")
        return false;
    return fallback;
}

bool MachineSection::numbersWithin(const std::vector<Range> &ranges, std::string *why) const
{
    for (const auto &r : ranges) {
        if (!has(r.key))
            continue;
        const std::string text = trim(get(r.key));
        uint64_t v = 0;
        if (!parseNumber(text, &v)) {
            *why = std::string(r.key) + " = " + text + " is not a number";
            return false;
        }
        if (v < r.lo || v > r.hi) {
            *why = std::string(r.key) + " = " + text + " is outside " + std::to_string(r.lo) + "-" +
                   std::to_string(r.hi);
            return false;
        }
    }
    return true;
}

bool isBareFileName(const std::string &name)
{
    return !name.empty() && name.find('/') == std::string::npos && name.find("..") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool parseMachine(const std::string &text, const std::string &origin, std::vector<MachineSection> *out,
                  std::string *error)
{
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    MachineSection *current = nullptr;
    auto fail = [&](const std::string &msg) {
        if (error)
            *error = origin + ":" + std::to_string(lineNo) + ": " + msg;
        return false;
    };
    while (std::getline(in, raw)) {
        ++lineNo;
        std::string line = trim(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            if (line.back() != ']')
                return fail("section header without ']'");
            std::string inner = trim(line.substr(1, line.size() - 2));
            size_t sp = inner.find_first_of(" \t");
            MachineSection s;
            s.line = lineNo;
            if (lower(inner) == "serial") {
                s.kind = "serial";
            } else {
                if (sp == std::string::npos)
                    return fail("section header needs a kind and a name");
                s.kind = lower(inner.substr(0, sp));
                s.name = trim(inner.substr(sp + 1));
                if (s.kind == "serial")
                    return fail("the serial section takes no name");
                if (s.kind != "registry" && s.kind != "hardware")
                    return fail("unknown section kind '" + s.kind + "'");
                if (s.name.empty())
                    return fail("section without a name");
            }
            out->push_back(std::move(s));
            current = &out->back();
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            return fail("expected 'key = value'");
        if (!current)
            return fail("value outside any section");
        std::string key = trim(line.substr(0, eq));
        if (key.empty())
            return fail("empty key");
        current->values.emplace_back(key, trim(line.substr(eq + 1)));
    }
    return true;
}

std::string executableFolder()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string p(buf, static_cast<size_t>(n));
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

std::string libraryFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&libraryFolder), &info) == 0 || !info.dli_fname)
        return executableFolder();
    std::string p = info.dli_fname;
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

namespace {
void setDword(RegValue *v, uint32_t n)
{
    v->type = REG_DWORD;
    v->data.assign({static_cast<char>(n & 0xFF), static_cast<char>(n >> 8 & 0xFF), static_cast<char>(n >> 16 & 0xFF),
                    static_cast<char>(n >> 24)});
}
} // namespace

// Registry values from the text after '='.
bool parseRegValue(const std::string &name, const std::string &text, RegValue *v, std::string *why)
{
    v->name = name;
    std::string t = trim(text);
    std::string lt = lower(t);
    uint64_t n = 0;
    if (lt.rfind("dword:", 0) == 0) {
        if (!parseNumber(t.substr(6), &n) || n > 0xFFFFFFFFull) {
            *why = "bad dword value";
            return false;
        }
        setDword(v, static_cast<uint32_t>(n));
        return true;
    }
    // Strings of the file are stored with their terminating zero.
    if (lt.rfind("sz:", 0) == 0) {
        v->type = REG_SZ;
        v->data = t.substr(3) + '\0';
        return true;
    }
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
        v->type = REG_SZ;
        v->data = t.substr(1, t.size() - 2) + '\0';
        return true;
    }
    if (parseNumber(t, &n) && n <= 0xFFFFFFFFull) {
        setDword(v, static_cast<uint32_t>(n));
        return true;
    }
    *why = "value must be dword:<n>, sz:<text>, a number or a quoted text";
    return false;
}

std::map<int, std::string> serialPortsFromText(const std::string &text)
{
    std::map<int, std::string> ports;
    std::vector<MachineSection> sections;
    if (!parseMachine(text, "machine text", &sections, nullptr))
        return ports;
    for (const auto &s : sections) {
        if (s.kind != "serial")
            continue;
        for (const auto &kv : s.values) {
            const std::string k = lower(kv.first);
            if (k.size() != 4 || k.compare(0, 3, "com") != 0 || k[3] < '1' || k[3] > '9' || kv.second.empty())
                continue;
            ports[k[3] - '0'] = kv.second; // a later entry for the same port wins
        }
    }
    return ports;
}

std::map<int, std::string> serialPorts(const std::string &programFolder, const std::string &codeFolder)
{
    const std::string code = codeFolder.empty() ? executableFolder() : codeFolder;
    for (const std::string &folder : {programFolder, code}) {
        if (folder.empty())
            continue;
        std::string text, why;
        const orvo::OutsideRead r = orvo::readOutsideFile(folder + "/machine.ini", &text, &why);
        if (r == orvo::OutsideRead::Ok)
            return serialPortsFromText(text);
        if (r == orvo::OutsideRead::Refused)
            return {}; // as the instance: something unreadable there is not passed over
    }
    return {};
}

} // namespace kern
