#pragma once
// The station's COM ports, as the [serial] section of the machine file names them
// ("COM1 = /dev/ttyUSB0"; the format is described in platform/kernel/machine.cpp).
#include <map>
#include <string>

namespace kern {

// COM port number (1..9) -> device path as written. machine.ini is looked up in the
// program folder, then in the code folder (empty: the running executable's folder), as the
// default instance does; the first that reads counts, and one that is there but no
// readable regular file (a pipe, a huge file) ends the search. Read anew at every call. A
// missing, refused or malformed file names no port.
std::map<int, std::string> serialPorts(const std::string &programFolder, const std::string &codeFolder = {});

// The same from the text of a machine file.
std::map<int, std::string> serialPortsFromText(const std::string &text);

} // namespace kern
