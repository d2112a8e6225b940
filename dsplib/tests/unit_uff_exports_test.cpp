// The result-file exports: one dataset 58 in each slot, its exact text, and a
// read-back by the independent reader of the writer tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "gorlan.h"
#include "testsupport.h"

namespace
{

std::string readAll(const std::string &path)
{
    // Binary mode keeps the bytes as written, so the exact-text comparison covers line endings
    // too.
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string pad80(const std::string &s)
{
    // s must be at most 80 characters: the subtraction is unsigned and would wrap for a longer
    // one. The 14 characters of "Hit 4 response" get 66 spaces, then the newline.
    return s + std::string(80 - s.size(), ' ') + "\n";
}

// Writes one dataset into a slot that OpenNewFile has opened, with the records in ascending order
// between OpenDataSet and CloseDataSet. kExpectedJson and the text in SlotOneTextIsExact spell out
// the same values, so the three have to change together.
void writeDataset(int slot)
{
    char id1[] = "Hit 4 response", id2[] = "Part 0815", id3[] = "19-Dec-2026 05:20:00", id4[] = "Orvo",
         id5[] = "None";
    char resp[] = "RESP", ref[] = "REF", xl[] = "Frequency", xu[] = "Hz", yl[] = "Amplitude", yu[] = "V";
    char nl[] = "NONE";
    // Ten values go in, but the expected line prints eight numbers: 1 4 0 0, RESP, 2 3, REF, 1 3.
    // The zero next to each name has no numeric field in the text.
    int32_t rec6[10] = {1, 4, 0, 0, 0, 2, 3, 0, 1, 3};
    int32_t rec7[3] = {2, 8, 1};
    float abscissa[3] = {0.0f, 2.5f, 0.0f};
    int32_t axis[4][4] = {{18, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    // Eight values with mixed signs and exponents: at six to a line, the expected text needs one
    // full line and a second with two.
    float data[8] = {1.0f, -0.0025f, 3.5f, 4e-7f, 5e10f, -6.0f, 7.25f, 8.0f};
    EXPECT_EQ(OpenDataSet(slot), 7);
    WriteRecord1To5(id1, id2, id3, id4, id5, slot);
    WriteRecord6(rec6, resp, ref, slot);
    WriteRecord7(rec7, abscissa, slot);
    WriteRecord8To11(axis[0], xl, xu, slot);
    WriteRecord8To11(axis[1], yl, yu, slot);
    WriteRecord8To11(axis[2], nl, nl, slot);
    WriteRecord8To11(axis[3], nl, nl, slot);
    WriteRecord12(1, 8, data, slot);
    CloseDataSet(slot);
}

const char kExpectedJson[] =
    R"([{"records1to5":["Hit 4 response","Part 0815","19-Dec-2026 05:20:00","Orvo","None"],)"
    R"("record6":{"fields":[1,4,0,0,2,3,1,3],"response":"RESP","reference":"REF"},)"
    R"("record7":{"fields":[2,8,1],"abscissa":[0.0,2.5,0.0]},)"
    R"("axes":[{"fields":[18,0,0,0],"label":"Frequency","units":"Hz"},)"
    R"({"fields":[1,0,0,0],"label":"Amplitude","units":"V"},)"
    R"({"fields":[0,0,0,0],"label":"NONE","units":"NONE"},{"fields":[0,0,0,0],"label":"NONE","units":"NONE"}],)"
    R"("data":[1.0,-0.0025,3.5,4e-7,5e10,-6.0,7.25,8.0]}])";

TEST(UffExports, SlotOneTextIsExact)
{
    const std::string file = orvoTestHome() + "/slot1.uff";
    ASSERT_EQ(OpenNewFile(const_cast<char *>(file.c_str()), 1), 0);
    EXPECT_EQ(IsTheFileOpen(1), 1);
    writeDataset(1);
    EXPECT_EQ(CloseFile(1), 0);
    const std::string expected =
        std::string("    -1\n    58\n") + pad80("Hit 4 response") + pad80("Part 0815") +
        pad80("19-Dec-2026 05:20:00") + pad80("Orvo") + pad80("None") +
        "    1         4    0         0 RESP               2   3 REF                1   3\n"
        "         2         8         1  0.00000E+00  2.50000E+00  0.00000E+00\n"
        "        18    0    0    0 Frequency            Hz                  \n"
        "         1    0    0    0 Amplitude            V                   \n"
        "         0    0    0    0 NONE                 NONE                \n"
        "         0    0    0    0 NONE                 NONE                \n"
        "  1.00000E+00 -2.50000E-03  3.50000E+00  4.00000E-07  5.00000E+10 -6.00000E+00\n"
        "  7.25000E+00  8.00000E+00\n"
        "    -1\n";
    EXPECT_EQ(readAll(file), expected);
}

TEST(UffExports, EverySlotReadsBackWithTheIndependentReader)
{
    const std::string json = orvoTestHome() + "/expected-exports.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the reader process opens it.
    std::ofstream(json) << kExpectedJson;
    for (int slot : {1, 2, 3}) {
        const std::string file = orvoTestHome() + "/exports" + std::to_string(slot) + ".uff";
        ASSERT_EQ(OpenNewFile(const_cast<char *>(file.c_str()), slot), 0);
        writeDataset(slot);
        ASSERT_EQ(CloseFile(slot), 0);
        // The single quotes keep a path with spaces together as one shell argument.
        const std::string cmd = std::string("'") + ORVO_PYTHON + "' '" + GORLAN_MATH_TEST_DIR +
                                "/uff_reader.py' '" + file + "' " + std::to_string(slot) + " '" + json + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
}

TEST(UffExports, ClosedSlotsRefuseRecords)
{
    int32_t f[10] = {};
    char t[] = "x";
    // Slot 2 must be closed when this test starts. The expected answers differ between a closed
    // slot and the number 7: IsTheFileOpen gives -1 for 2 but 0 for 7, while CloseFile hands back
    // the number it was given for both.
    EXPECT_EQ(IsTheFileOpen(2), -1);
    EXPECT_EQ(OpenDataSet(2), -1);
    EXPECT_EQ(WriteRecord6(f, t, t, 2), -1);
    EXPECT_EQ(CloseDataSet(2), -1);
    EXPECT_EQ(CloseFile(2), 2);
    EXPECT_EQ(CloseFile(7), 7);
    EXPECT_EQ(IsTheFileOpen(7), 0);
}

} // namespace
