// The [serial] section of the machine file: the COM ports it names, where the file is
// looked up, and that the rest of the machine is built as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel/client.h"
#include "kernel/instance.h"
#include "kernel/serialports.h"

using namespace kern;

namespace {

// Returns the folder of the running test binary. readlink writes no terminating zero, so the
// string is built from the returned length. If the link can't be read, the result is empty.
std::string exeFolder()
{
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string p(buf, n > 0 ? size_t(n) : 0);
    return p.substr(0, p.rfind('/'));
}

// Gives an empty string for a file that can't be opened, so callers check for expected text before
// relying on it.
std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A unique folder that lives as long as the object. mkdtemp overwrites the six X characters in
// place, which is why it gets the string's own writable buffer.
struct TempFolder {
    TempFolder()
    {
        std::string t = (std::filesystem::temp_directory_path() / "orvo-serial-XXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
    // Each call replaces the whole file. The temporary stream is closed at the end of the
    // statement, so the text is on disk before the next lookup.
    void write(const std::string &text) const { std::ofstream(path + "/machine.ini") << text; }
    std::string path;
};

} // namespace

TEST(SerialSection, EntriesReadBackAsWritten)
{
    const std::string text = "; ports\n"
                             "[registry a]\nV = 1\n"
                             "[serial]\n"
                             "COM1 = /dev/ttyUSB0\n"
                             "com9=/dev/pts/7\n"
                             "COM0 = /dev/ttyS0\n"
                             "COM10 = /dev/ttyS1\n"
                             "Speed = 9600\n"
                             "[hardware x]\ntype = none\n"
                             "[SERIAL]\n"
                             "Com3 = /dev/serial/by-id/usb-relay board-if00\n";
    // Keys match in any letter case, and the later [SERIAL] section adds to the first. COM0, COM10
    // and Speed yield no port, and the space inside the COM3 path is kept.
    const std::map<int, std::string> want = {
        {1, "/dev/ttyUSB0"}, {3, "/dev/serial/by-id/usb-relay board-if00"}, {9, "/dev/pts/7"}};
    EXPECT_EQ(serialPortsFromText(text), want);
    EXPECT_TRUE(serialPortsFromText("[registry a]\nV = 1\n").empty());
    EXPECT_TRUE(serialPortsFromText("[serial]\nCOM1 = /dev/ttyS0\n[broken\n").empty())
        << "a malformed file names no port";

    // The instance parses the section and builds nothing from it; a named one is refused.
    Instance::Options o;
    o.virtualClock = true;
    // The cut leaves the registry entry and the first serial section. COM0, COM10 and Speed are
    // still in it, so the instance has to accept entries that the port map drops.
    o.machineText = text.substr(0, text.find("[hardware"));
    std::string error;
    EXPECT_TRUE(Instance::create(o, &error)) << error;
    o.machineText = "[serial ports]\nCOM1 = /dev/ttyS0\n";
    EXPECT_FALSE(Instance::create(o, &error));
    EXPECT_NE(error.find(":1: the serial section takes no name"), std::string::npos) << error;
}

TEST(SerialSection, TheProgramFolderComesFirstAndEveryCallReadsAgain)
{
    TempFolder program, code;
    code.write("[serial]\nCOM2 = /dev/ttyS1\n");
    // The program folder has no machine file yet, so the lookup falls through to the code folder.
    EXPECT_EQ(serialPorts(program.path, code.path), (std::map<int, std::string>{{2, "/dev/ttyS1"}}));
    program.write("[serial]\nCOM1 = /dev/ttyUSB0\n");
    EXPECT_EQ(serialPorts(program.path, code.path), (std::map<int, std::string>{{1, "/dev/ttyUSB0"}}));
    // This file has no serial section but still hides the code folder's: COM2 must not reappear.
    program.write("[registry a]\nV = 1\n");
    EXPECT_TRUE(serialPorts(program.path, code.path).empty()) << "the program folder's file holds no port";
    EXPECT_TRUE(serialPorts("/nonexistent", "/nonexistent").empty());

    // A pipe in the file's place neither blocks nor lets the code folder's ports through.
    std::filesystem::remove(program.path + "/machine.ini");
    // mkfifo fails if the name exists, hence the removal before it. Nothing ever writes to this
    // pipe, so a blocking open would hang the test here.
    ASSERT_EQ(mkfifo((program.path + "/machine.ini").c_str(), 0600), 0);
    EXPECT_TRUE(serialPorts(program.path, code.path).empty());
}

TEST(SerialSection, TheShippedMachineNamesNoPortAndStillRunsItsCardWithOne)
{
    const std::string shipped = slurp(exeFolder() + "/machine.ini");
    // Also catches an unreadable file, whose empty text would let the next check pass without
    // proving anything.
    ASSERT_NE(shipped.find("[hardware card0]"), std::string::npos);
    EXPECT_TRUE(serialPortsFromText(shipped).empty());
    EXPECT_TRUE(serialPorts("/nonexistent").empty()) << "the code folder's shipped file";

    Instance::Options o;
    o.virtualClock = true;
    // The leading newline keeps the section header on its own line even if the shipped text
    // doesn't end with one.
    o.machineText = shipped + "\n[serial]\nCOM1 = /dev/ttyUSB0\n";
    std::string error;
    auto inst = Instance::create(o, &error);
    ASSERT_TRUE(inst) << error;
    EXPECT_EQ(inst->hardwareCount(), 1u);
    Handle h = nullptr;
    ASSERT_EQ(kOpen("dsp0a", &h, inst.get()), STATUS_SUCCESS) << "the driver started";
    kClose(h);
    EXPECT_EQ(serialPortsFromText(o.machineText), (std::map<int, std::string>{{1, "/dev/ttyUSB0"}}));
}
