// What a machine file can make the layer do is confined: driver images and
// bitstreams are bare file names in the code (or program) folder, the file
// itself is a bounded regular file, and the numbers it gives the simulated
// devices fit those devices.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include "kernel/client.h"
#include "kernel/instance.h"
#include "testsupport.h"

using namespace kern;
namespace fs = std::filesystem;

namespace {

// A folder of its own for one case, under the test's program folder.
std::string freshFolder(const std::string &name)
{
    const fs::path p = fs::path(orvoTestHome()) / name;
    fs::remove_all(p);
    fs::create_directories(p);
    return p.string();
}

struct Loaded {
    Status open = 0;
    std::string stderrText;
    bool marker = false;
};

// Boots a machine whose only driver service names `image`, with `code` as the
// code folder, opens a device (which starts the drivers) and reports what ran.
Loaded bootWithImage(const std::string &code, const std::string &image)
{
    const std::string marker = orvoTestHome() + "/marker";
    fs::remove(marker);
    setenv("ORVO_MARKER_FILE", marker.c_str(), 1);
    Instance::Options o;
    o.machineText = "[registry evil]\nImagePath = sz:" + image + "\n";
    o.codeFolder = code;
    o.virtualClock = true;
    std::string error;
    auto inst = Instance::create(o, &error);
    EXPECT_TRUE(inst) << error;
    Loaded r;
    if (!inst)
        return r;
    testing::internal::CaptureStderr();
    Handle h = nullptr;
    r.open = kOpen("dsp0a", &h, inst.get());
    r.stderrText = testing::internal::GetCapturedStderr();
    if (h)
        kClose(h);
    inst->shutdown();
    r.marker = fs::exists(marker);
    unsetenv("ORVO_MARKER_FILE");
    return r;
}

} // namespace

TEST(MachineConfined, ADriverImageIsABareNameInTheCodeFolder)
{
    // The module lies beside a code folder, as a file an operator could plant.
    const std::string outside = freshFolder("outside");
    const std::string code = freshFolder("outside/code");
    fs::create_directories(code + "/sub");
    fs::copy_file(ORVO_MARKER_MODULE, code + "/libmodule.so");

    // The marker shows a load: a bare name in the code folder is loaded (it
    // has no entry point, so the driver then fails as a missing one does).
    const Loaded bare = bootWithImage(code, "libmodule.so");
    EXPECT_TRUE(bare.marker);
    EXPECT_EQ(bare.open, STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(bare.stderrText, "");

    // Each case plants its own copy: a library is loaded (and its constructor
    // run) only once per process.
    const char *refused[] = {
        "{outside}/libplanted0.so",   // absolute
        "../libplanted1.so",          // climbs out of the code folder
        "./../libplanted2.so",
        "sub/../../libplanted3.so",
    };
    int n = 0;
    for (std::string image : refused) {
        fs::copy_file(ORVO_MARKER_MODULE, outside + "/libplanted" + std::to_string(n++) + ".so");
        if (image.rfind("{outside}", 0) == 0)
            image.replace(0, 9, outside);
        const Loaded r = bootWithImage(code, image);
        EXPECT_FALSE(r.marker) << image << " was loaded";
        EXPECT_EQ(r.open, STATUS_OBJECT_NAME_NOT_FOUND) << image;
        EXPECT_EQ(r.stderrText, "kernel layer: [registry evil] ImagePath '" + image +
                                    "' refused: a driver image is a bare file name in the code folder\n");
    }
}

TEST(MachineConfined, TheMachineFileIsABoundedRegularFile)
{
    struct Case {
        const char *what;
        std::function<void(const std::string &)> plant;
        const char *error;
    } cases[] = {
        {"2 MiB", [](const std::string &p) { std::ofstream(p) << std::string(2u << 20, ';'); },
         " is longer than 1 MiB"},
        {"a named pipe", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         " is not a regular file"},
        {"a link to /dev/zero", [](const std::string &p) { fs::create_symlink("/dev/zero", p); },
         " is not a regular file"},
    };
    for (const auto &c : cases) {
        const std::string home = freshFolder("home");
        c.plant(home + "/machine.ini");
        Instance::Options o;
        o.programFolder = home;
        o.virtualClock = true;
        std::string error;
        // Refused rather than passed over for the code folder's machine.
        EXPECT_FALSE(Instance::create(o, &error)) << c.what;
        EXPECT_EQ(error, "machine file " + home + "/machine.ini" + c.error) << c.what;
    }
}

TEST(MachineConfined, NumbersMustFitTheSimulatedDevice)
{
    const struct {
        std::string entry;
        const char *error;
    } cases[] = {
        {"type = pccard\ntuplesat = 4294967295\n", "pccard: tuplesat = 4294967295 is outside 0-2047"},
        {"type = pccard\ntuplesat = 2048\n", "pccard: tuplesat = 2048 is outside 0-2047"},
        {"type = pccard\nio = 0xFFF1\n", "pccard: io = 0xFFF1 is outside 0-65520"},
        {"type = pccard\nirq = 16\n", "pccard: irq = 16 is outside 0-15"},
        {"type = pccard\nslotword = 256\n", "pccard: slotword = 256 is outside 0-255"},
        {"type = pccard\nattribute = 0xFFFFF001\n", "pccard: attribute = 0xFFFFF001 is outside 0-4294963200"},
        {"type = pccard\nfault.stuck = 0x100000000\n", "pccard: fault.stuck = 0x100000000 is outside 0-4294967295"},
        {"type = pccard\nflash.busyreads = 4x\n", "pccard: flash.busyreads = 4x is not a number"},
        {"type = pccard\nmemclient.channels = 300\n", "pccard: memclient.channels = 300 is outside 0-255"},
        {"type = fpga\nport = 0x10000\n", "fpga: port = 0x10000 is outside 0-65520"},
        {"type = carrier\nport = 0xE400\n", "carrier: port = 0xE400 is outside 0-58352"},
        {"type = carrier\nirq = 99\n", "carrier: irq = 99 is outside 0-15"},
    };
    for (const auto &c : cases) {
        Instance::Options o;
        o.machineText = "[hardware card0]\n" + c.entry;
        o.virtualClock = true;
        std::string error;
        EXPECT_FALSE(Instance::create(o, &error)) << c.entry;
        EXPECT_EQ(error, "machine text:1: " + std::string(c.error)) << c.entry;
    }
    // A module's identification holds 256 tuple bytes.
    Instance::Options o;
    o.machineText = "[hardware c]\ntype = carrier\n[hardware m]\ntype = module\ntuplesat = 256\n";
    o.virtualClock = true;
    std::string error;
    EXPECT_FALSE(Instance::create(o, &error));
    EXPECT_EQ(error, "machine text:3: module: tuplesat = 256 is outside 0-255");
    // The values at the edges are taken.
    o.machineText = "[hardware c]\ntype = carrier\nport = 0xE3F0\nirq = 15\n[hardware m]\ntype = module\n"
                    "carrier = 0xE3F0\ntuplesat = 255\n[hardware p]\ntype = pccard\ntuplesat = 2047\n"
                    "io = 0xFFF0\nattribute = 0xFFFFF000\n";
    EXPECT_TRUE(Instance::create(o, &error)) << error;
}
