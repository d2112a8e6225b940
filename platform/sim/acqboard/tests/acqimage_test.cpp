// The acquisition boards' placeholder FPGA images: their layout, the 9080
// image's lead-in, a generator that repeats itself, and the generated source
// the driver carries holding the same bytes as the boards' references.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kernel/acqboard_ioctl.h"
#include "testsupport.h"

namespace fenrow2k {
// The array lengths are typed out here, so a change in an image's size has to be made here as well
// as in the table of cases below.
extern const uint8_t kFpgaImage9056[212472];
extern const size_t kFpgaImage9056Size;
extern const uint8_t kFpgaImage9080[41236];
extern const size_t kFpgaImage9080Size;
} // namespace fenrow2k

namespace {

// A file that can't be opened gives an empty vector, not an error, so a caller has to check the
// size before it indexes. Binary mode keeps line-end bytes as they are.
std::vector<uint8_t> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads a NUL-padded field: strnlen stops at the first NUL or at the width, so a field that fills
// its width needs no terminator. The whole field must lie inside the image.
std::string text(const std::vector<uint8_t> &image, size_t at, size_t width)
{
    const char *p = reinterpret_cast<const char *>(image.data() + at);
    return std::string(p, strnlen(p, width));
}

// Most significant byte first: 00 03 3D A8 gives 212392. The casts come before the shifts because
// a byte of 0x80 or more, promoted to int, would overflow when shifted by 24.
uint32_t be32(const std::vector<uint8_t> &image, size_t at)
{
    return uint32_t(image[at]) << 24 | uint32_t(image[at + 1]) << 16 | uint32_t(image[at + 2]) << 8 | image[at + 3];
}

// Read on the first call and kept until the program ends, so the table of cases can hold pointers
// to it.
const std::vector<uint8_t> &newer()
{
    static const auto v = readFile(std::string(ORVO_BIN_DIR) + "/" + kern::acq::kImage9056FileName);
    return v;
}

const std::vector<uint8_t> &older()
{
    static const auto v = readFile(std::string(ORVO_BIN_DIR) + "/" + kern::acq::kImage9080FileName);
    return v;
}

TEST(AcqImages, SizesAndHeaderFieldsSitWhereTheLayoutPutsThem)
{
    // A field's width is the distance to the next offset: the 9080 design name has 28 - 8 = 20
    // bytes, just enough for its 19 characters and a NUL.
    struct Case {
        const std::vector<uint8_t> *image;
        size_t size, header, partAt, dateAt, timeAt, lengthAt;
        const char *design, *part, *date, *time;
    } cases[] = {
        {&newer(), 212472, 80, 32, 48, 60, 72, "fenrow3000_1_0.ncd", "3s400ft256", "2006/01/23", "16:12:21"},
        {&older(), 41236, 72, 28, 40, 52, 64, "orvo_fenrow2000.ncd", "s40pq208", "2000/08/03", "09:41:52"},
    };
    for (const auto &c : cases) {
        const auto &v = *c.image;
        // Ends the test on a missing or short file before the reads below index into it.
        ASSERT_EQ(v.size(), c.size);
        EXPECT_EQ(std::string(v.begin(), v.begin() + 4), "OFPG");
        EXPECT_EQ(v[5], c.header);
        EXPECT_EQ(text(v, 8, c.partAt - 8), c.design);
        EXPECT_EQ(text(v, c.partAt, c.dateAt - c.partAt), c.part);
        EXPECT_EQ(text(v, c.dateAt, 12), c.date);
        EXPECT_EQ(text(v, c.timeAt, 12), c.time);
        // The stored length leaves out the header: 41236 - 72 = 41164 for the 9080 image.
        EXPECT_EQ(be32(v, c.lengthAt), c.size - c.header);
    }
    EXPECT_EQ(newer().size() - kern::acq::kImage9056HeaderSize, 212392u);   // 106,196 words
}

TEST(AcqImages, The9080DataBeginAfterAHeaderWithoutFF)
{
    const auto &v = older();
    // With no 0xFF in the header, the image's first 0xFF is the one at 72, where the data begin.
    for (size_t i = 0; i < kern::acq::kImage9080HeaderSize; ++i)
        ASSERT_NE(v[i], 0xFF) << i;
    EXPECT_EQ(v[72], 0xFF);
    EXPECT_EQ(v[73], 0x20);
    // The data are no constant filler.
    EXPECT_NE(std::vector<uint8_t>(v.begin() + 100, v.begin() + 116), std::vector<uint8_t>(16, v[100]));
    EXPECT_NE(std::vector<uint8_t>(newer().begin() + 80, newer().begin() + 96), std::vector<uint8_t>(16, newer()[80]));
}

TEST(AcqImages, TheGeneratorWritesTheSameBytesEveryRun)
{
    const std::string dir = orvoTestHome();
    for (const char *run : {"a", "b"}) {
        // The arguments are the 9056 image, the 9080 image and the C++ source, in that order.
        const std::string cmd = std::string(ORVO_MKACQIMAGE) + " " + dir + "/" + run + "56.bin " + dir + "/" + run +
                                "80.bin " + dir + "/" + run + ".cpp";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    EXPECT_EQ(readFile(dir + "/a56.bin"), readFile(dir + "/b56.bin"));
    EXPECT_EQ(readFile(dir + "/a80.bin"), readFile(dir + "/b80.bin"));
    EXPECT_EQ(readFile(dir + "/a.cpp"), readFile(dir + "/b.cpp"));
    // Equal runs only show that the generator repeats itself; this ties its output to the
    // reference files. Run a is enough, as b was compared with it above.
    EXPECT_EQ(readFile(dir + "/a56.bin"), newer());
    EXPECT_EQ(readFile(dir + "/a80.bin"), older());
}

TEST(AcqImages, TheGeneratedSourceHoldsTheReferenceBytes)
{
    // The sizes are asserted first because memcmp takes its length from the reference file and
    // must not run past the array.
    ASSERT_EQ(fenrow2k::kFpgaImage9056Size, newer().size());
    ASSERT_EQ(fenrow2k::kFpgaImage9080Size, older().size());
    EXPECT_EQ(std::memcmp(fenrow2k::kFpgaImage9056, newer().data(), newer().size()), 0);
    EXPECT_EQ(std::memcmp(fenrow2k::kFpgaImage9080, older().data(), older().size()), 0);
}

} // namespace
