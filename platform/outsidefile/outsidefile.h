#pragma once
// Reading a text file whose contents the program does not control (the
// machine file, the simulated part's and instruments' settings).
//
// The file is opened without blocking, so a named pipe or a device in its
// place cannot hold up the caller; it is used only when fstat says it is a
// regular file (a link is followed to what it names), and only when it is
// no longer than the limit, so a link to /dev/zero or a huge file cannot
// grow the process.

#include <cstddef>
#include <string>

namespace orvo
{

inline constexpr std::size_t kOutsideFileLimit = std::size_t(1) << 20; // 1 MiB

enum class OutsideRead {
    Ok,      // *text holds the whole file
    Missing, // no such file (nothing to report: the caller's defaults apply)
    Refused, // there is something, but not a file we read; *why says what
};

// Reads the file at path into *text. On Refused, *why is a short reason
// without the path, such as "is not a regular file" or "is longer than
// 1 MiB"; the caller names the file in its own message.
OutsideRead readOutsideFile(const std::string &path, std::string *text, std::string *why,
                            std::size_t limit = kOutsideFileLimit);

} // namespace orvo
