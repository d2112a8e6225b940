// Dataset-58 writers: exact text per slot, the slot rules, and a read-back
// by an independent reader.
#include "gorlan_math.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

using namespace gorlan;

// Binary mode keeps the raw floats of slot 2 and the line ends unchanged. A file that cannot be
// opened reads as an empty string.
std::string readAll(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Gives 81 characters with the newline. The text may have at most 80, since 80 - s.size() is
// unsigned and would wrap.
std::string pad80(const std::string &s)
{
    return s + std::string(80 - s.size(), ' ') + "\n";
}

// One data set in the form the writers take it; the members follow the order in which write()
// hands them over. The strings are literals, so copies may share the pointers.
struct Dataset {
    const char *ids[5];
    // Entries 4 and 7 do not appear in the output: the response and reference names stand at those
    // places in the record.
    int rec6[10];
    const char *response;
    const char *reference;
    // Entry 0 is the data type and entry 1 the number of points, which write() also passes to
    // record 12.
    int rec7[3];
    // Start and step come first. Slot 3 computes its first data column from them.
    float abscissa[3];
    int axes[4][4];
    const char *labels[4];
    const char *units[4];
    // The form argument of writeRecord12: 1 for real values, 3 for complex pairs.
    int form;
    std::vector<float> data;
};

// A spectrum: 8 real points (record 7 data type 2) over 0, 2.5, 5 ... Hz.
Dataset realSet()
{
    return Dataset{{"Accelerance", "Part 17 hit 3", "12-Dec-2026 10:14:00", "Orvo", "None"},
                   {1, 12, 0, 0, 0, 101, 3, 0, 1, 3},
                   "RESP",
                   "REF",
                   {2, 8, 1},
                   {0.0f, 2.5f, 0.0f},
                   {{18, 0, 0, 0}, {12, 0, 0, 0}, {13, 0, 0, 0}, {0, 0, 0, 0}},
                   {"Frequency", "Acceleration", "Force", "NONE"},
                   {"Hz", "g", "N", "NONE"},
                   1,
                   {1.0f, -0.0025f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f}};
}

// A frequency response: 4 complex points (record 7 data type 5).
Dataset complexSet()
{
    Dataset d = realSet();
    d.ids[0] = "FRF";
    d.rec6[0] = 4;
    d.rec7[0] = 5;
    // Counts complex points, so the data below has twice as many floats.
    d.rec7[1] = 4;
    d.abscissa[0] = 10.0f;
    d.abscissa[1] = 0.5f;
    d.form = 3;
    // Covers both signs, zero, large and tiny exponents, and a value that must be rounded:
    // 123456.7 prints as 1.23457E+05.
    d.data = {0.5f, -1.5f, 123456.7f, 1e-20f, -3.25e10f, 0.0f, 2.0f, -2.0f};
    return d;
}

void write(UffSlots &u, const Dataset &d, int slot)
{
    // Opens and closes the data set but not the file, so several sets can be written one after
    // another. Record 7 has to come before record 12, because slot 3 takes start and step from it.
    u.openDataSet(slot);
    u.writeRecord1To5(d.ids[0], d.ids[1], d.ids[2], d.ids[3], d.ids[4], slot);
    u.writeRecord6(d.rec6, d.response, d.reference, slot);
    u.writeRecord7(d.rec7, d.abscissa, slot);
    for (int a = 0; a < 4; ++a)
        u.writeRecord8To11(d.axes[a], d.labels[a], d.units[a], slot);
    u.writeRecord12(d.form, d.rec7[1], d.data.data(), slot);
    u.closeDataSet(slot);
}

// googletest builds a new fixture for each test, so each one starts with its slots closed.
class Uff : public ::testing::Test {
protected:
    std::string path(const char *name) const { return orvoTestHome() + "/" + name; }
    UffSlots slots;
};

// The delimiter and the data set number, each six columns wide plus a newline.
const char *const kRealSlot1 =
    "    -1\n"
    "    58\n";

TEST_F(Uff, SlotOneText)
{
    const std::string file = path("one.uff");
    ASSERT_EQ(slots.openNewFile(file.c_str(), 1), 0);
    write(slots, realSet(), 1);
    // The file has to be closed before it is read back, or buffered text could be absent.
    ASSERT_EQ(slots.closeFile(1), 0);

    // Names are padded to fixed widths, and the data goes six values to a line, so eight values
    // fill one line and leave two for the next. The data ends with a newline, so the closing
    // delimiter needs none in front.
    const std::string expected = std::string(kRealSlot1) + pad80("Accelerance") + pad80("Part 17 hit 3") +
                                 pad80("12-Dec-2026 10:14:00") + pad80("Orvo") + pad80("None") +
                                 "    1        12    0         0 RESP             101   3 REF                1   3\n"
                                 "         2         8         1  0.00000E+00  2.50000E+00  0.00000E+00\n"
                                 "        18    0    0    0 Frequency            Hz                  \n"
                                 "        12    0    0    0 Acceleration         g                   \n"
                                 "        13    0    0    0 Force                N                   \n"
                                 "         0    0    0    0 NONE                 NONE                \n"
                                 "  1.00000E+00 -2.50000E-03  3.00000E+00  4.00000E+00  5.00000E+00  6.00000E+00\n"
                                 "  7.00000E+00  8.00000E+00\n"
                                 "    -1\n";
    EXPECT_EQ(readAll(file), expected);
}

// The expected result 27 is the length of the last line: two values of 13 columns plus the
// newline.
TEST_F(Uff, SlotOneComplexLines)
{
    const std::string file = path("cplx.uff");
    ASSERT_EQ(slots.openNewFile(file.c_str(), 1), 0);
    const Dataset d = complexSet();
    // Three complex values a line; the fourth alone on the last line.
    EXPECT_EQ(slots.writeRecord12(3, 4, d.data.data(), 1), 27);
    slots.closeFile(1);
    EXPECT_EQ(readAll(file), "  5.00000E-01 -1.50000E+00  1.23457E+05  1.00000E-20 -3.25000E+10  0.00000E+00\n"
                             "  2.00000E+00 -2.00000E+00\n");
}

// The header records stay text in this slot, while record 12 is the floats' raw bytes with no
// separators.
TEST_F(Uff, SlotTwoBinaryData)
{
    const std::string file = path("two.uff");
    ASSERT_EQ(slots.openNewFile(file.c_str(), 2), 0);
    const Dataset d = realSet();
    slots.writeRecord7(d.rec7, d.abscissa, 2);
    // Here the result counts floats, not characters: 8 real values give 8, and 2 complex points in
    // the next call give 4.
    EXPECT_EQ(slots.writeRecord12(1, 8, d.data.data(), 2), 8);
    EXPECT_EQ(slots.writeRecord12(3, 2, d.data.data(), 2), 4);
    // Raw data has no line end, so the delimiter starts with a newline: 1 + 7 = 8 characters.
    EXPECT_EQ(slots.closeDataSet(2), 8);
    slots.closeFile(2);

    std::string expected = "         2         8         1  0.00000E+00  2.50000E+00  0.00000E+00\n";
    // Copied straight from memory, so the file is expected in the host's byte order: 32 bytes,
    // then 16 from the second call.
    expected.append(reinterpret_cast<const char *>(d.data.data()), 8 * sizeof(float));
    expected.append(reinterpret_cast<const char *>(d.data.data()), 4 * sizeof(float));
    expected += "\n    -1\n";
    EXPECT_EQ(readAll(file), expected);
}

// Tabs separate the fields and names are not padded. Each data line pairs a computed abscissa with
// its value: point 3 is 0 + 3 * 2.5 = 7.5. The last line has no newline, so the closing delimiter
// brings its own.
TEST_F(Uff, SlotThreeColumns)
{
    const std::string file = path("three.txt");
    ASSERT_EQ(slots.openNewFile(file.c_str(), 3), 0);
    write(slots, realSet(), 3);
    slots.closeFile(3);
    const std::string expected = "    -1\n    58\n"
                                 "Accelerance\nPart 17 hit 3\n12-Dec-2026 10:14:00\nOrvo\nNone\n"
                                 "    1\t        12\t    0\t         0\t       RESP\t       101\t   3\t        REF\t"
                                 "         1\t   3\n"
                                 "         2\t         8\t         1\t  0.00000E+00\t  2.50000E+00\t  0.00000E+00\n"
                                 "        18\t    0\t    0\t    0\t Frequency\t Hz\n"
                                 "        12\t    0\t    0\t    0\t Acceleration\t g\n"
                                 "        13\t    0\t    0\t    0\t Force\t N\n"
                                 "         0\t    0\t    0\t    0\t NONE\t NONE\n"
                                 "  0.00000e+00\t  1.00000e+00\n"
                                 "  2.50000e+00\t -2.50000e-03\n"
                                 "  5.00000e+00\t  3.00000e+00\n"
                                 "  7.50000e+00\t  4.00000e+00\n"
                                 "  1.00000e+01\t  5.00000e+00\n"
                                 "  1.25000e+01\t  6.00000e+00\n"
                                 "  1.50000e+01\t  7.00000e+00\n"
                                 "  1.75000e+01\t  8.00000e+00"
                                 "\n    -1\n";
    EXPECT_EQ(readAll(file), expected);
}

TEST_F(Uff, SlotThreeComplexPoints)
{
    const std::string file = path("three-c.txt");
    ASSERT_EQ(slots.openNewFile(file.c_str(), 3), 0);
    const Dataset d = complexSet();
    slots.writeRecord7(d.rec7, d.abscissa, 3);
    // Two of the four points are written, and the result is the number of points, not of floats.
    EXPECT_EQ(slots.writeRecord12(3, 2, d.data.data(), 3), 2);
    slots.closeFile(3);
    // The second abscissa is 10 + 1 * 0.5 = 10.5. Nothing follows the last value because
    // closeDataSet is not called.
    EXPECT_EQ(readAll(file), "         5\t         4\t         1\t  1.00000E+01\t  5.00000E-01\t  0.00000E+00\n"
                             "  1.00000e+01\t  5.00000e-01\t -1.50000e+00\n"
                             "  1.05000e+01\t  1.23457e+05\t  1.00000e-20");
}

TEST_F(Uff, ResultsAreTheLastWritesCharacterCount)
{
    const std::string file = path("counts.uff");
    ASSERT_EQ(slots.openNewFile(file.c_str(), 1), 0);
    const Dataset d = realSet();
    // The two header lines are 7 characters each, but the result covers just the second.
    EXPECT_EQ(slots.openDataSet(1), 7);
    // One padded line, 80 characters and its newline, although five lines were written.
    EXPECT_EQ(slots.writeRecord1To5("a", "b", "c", "d", "e", 1), 81);
    // The last field of the record, four columns, plus the newline.
    EXPECT_EQ(slots.writeRecord6(d.rec6, "R", "F", 1), 5);
    // One 13-column number plus the newline.
    EXPECT_EQ(slots.writeRecord7(d.rec7, d.abscissa, 1), 14);
    // The units part: a space, 20 padded columns and the newline.
    EXPECT_EQ(slots.writeRecord8To11(d.axes[0], "x", "y", 1), 22);
    // A full line, 6 * 13 + 1 characters.
    EXPECT_EQ(slots.writeRecord12(1, 6, d.data.data(), 1), 79);
    EXPECT_EQ(slots.writeRecord12(1, 0, d.data.data(), 1), 0);
    // The unknown form comes back as the result, so 2 here is not a character count.
    EXPECT_EQ(slots.writeRecord12(2, 6, d.data.data(), 1), 2) << "unknown forms write nothing";
    EXPECT_EQ(slots.closeDataSet(1), 7);
}

TEST_F(Uff, SlotsThatAreNotOpen)
{
    const Dataset d = realSet();
    // An unopened slot refuses every record instead of writing through no file.
    for (int slot : {1, 2, 3}) {
        EXPECT_EQ(slots.isTheFileOpen(slot), -1);
        EXPECT_EQ(slots.openDataSet(slot), -1);
        EXPECT_EQ(slots.closeDataSet(slot), -1);
        EXPECT_EQ(slots.writeRecord1To5("a", "b", "c", "d", "e", slot), -1);
        EXPECT_EQ(slots.writeRecord6(d.rec6, "R", "F", slot), -1);
        EXPECT_EQ(slots.writeRecord7(d.rec7, d.abscissa, slot), -1);
        EXPECT_EQ(slots.writeRecord8To11(d.axes[0], "x", "y", slot), -1);
        EXPECT_EQ(slots.writeRecord12(1, 8, d.data.data(), slot), -1);
        // Closing a slot that is not open reports the slot number, not -1 like the record writers.
        EXPECT_EQ(slots.closeFile(slot), slot);
    }
    // Slots outside 1..3.
    for (int slot : {0, 4, -2}) {
        // An out-of-range slot gives 0 from both open calls, the same value as a successful open,
        // so a caller cannot tell the two apart by the result.
        EXPECT_EQ(slots.openNewFile(path("x").c_str(), slot), 0);
        EXPECT_EQ(slots.openFileToAppend(path("x").c_str(), slot), 0);
        EXPECT_EQ(slots.isTheFileOpen(slot), 0);
        EXPECT_EQ(slots.writeRecord12(1, 8, d.data.data(), slot), 0);
        // The data set and record 6 calls hand back the slot number instead, whereas record 12
        // above gives 0.
        EXPECT_EQ(slots.openDataSet(slot), slot);
        EXPECT_EQ(slots.closeDataSet(slot), slot);
        EXPECT_EQ(slots.writeRecord6(d.rec6, "R", "F", slot), slot);
        EXPECT_EQ(slots.closeFile(slot), slot);
    }
    // The refused open calls must not have created the file either.
    EXPECT_FALSE(std::ifstream(path("x")).good());
}

TEST_F(Uff, CloseTwiceAndReopen)
{
    const std::string a = path("a.uff");
    const std::string b = path("b.uff");
    ASSERT_EQ(slots.openNewFile(a.c_str(), 2), 0);
    EXPECT_EQ(slots.isTheFileOpen(2), 1);
    slots.openDataSet(2);
    // Reopening closes (and so flushes) the old file.
    ASSERT_EQ(slots.openNewFile(b.c_str(), 2), 0);
    EXPECT_EQ(readAll(a), "    -1\n    58\n");
    slots.closeDataSet(2);
    // The first close succeeds with 0; the second finds the slot closed and returns its number.
    EXPECT_EQ(slots.closeFile(2), 0);
    EXPECT_EQ(slots.closeFile(2), 2);
    EXPECT_EQ(slots.isTheFileOpen(2), -1);
    // Just the closing text, because openDataSet went to the first file. Slot 2 starts it with a
    // newline.
    EXPECT_EQ(readAll(b), "\n    -1\n");

    // Append adds behind what is there; new truncates.
    ASSERT_EQ(slots.openFileToAppend(a.c_str(), 1), 0);
    // Slot 1 writes its delimiter without a leading newline, so the file written through slot 2
    // gains exactly one line.
    slots.closeDataSet(1);
    slots.closeFile(1);
    EXPECT_EQ(readAll(a), "    -1\n    58\n    -1\n");
    ASSERT_EQ(slots.openNewFile(a.c_str(), 1), 0);
    slots.closeFile(1);
    EXPECT_EQ(readAll(a), "");

    // An open that fails leaves the slot closed.
    EXPECT_EQ(slots.openNewFile(path("no/such/folder/c.uff").c_str(), 3), -1);
    EXPECT_EQ(slots.isTheFileOpen(3), -1);
    // A null path is refused with the same -1 as a folder that does not exist.
    EXPECT_EQ(slots.openNewFile(nullptr, 3), -1);
}

TEST(UffFormat, E13)
{
    struct Case {
        float v;
        const char *text;
    };
    // Includes the ends of the float range: the largest finite value, and 1e-45, which is stored
    // as the smallest subnormal and so prints as 1.40130E-45.
    const Case cases[] = {{1.0f, "  1.00000E+00"}, {-0.0025f, " -2.50000E-03"}, {0.0f, "  0.00000E+00"},
                          {3.4028235e38f, "  3.40282E+38"}, {-1.5e-30f, " -1.50000E-30"}, {1e-45f, "  1.40130E-45"}};
    for (const Case &c : cases) {
        // 13 columns and the terminating zero.
        char out[14];
        formatE13(c.v, out);
        EXPECT_STREQ(out, c.text);
    }
}

// --- read back by the independent reader ---------------------------------

void appendJson(std::ostringstream &j, const Dataset &d)
{
    // Nothing is escaped, so the strings must not contain quotes, backslashes or control
    // characters.
    auto str = [&](const char *s) { j << '"' << s << '"'; };
    auto flt = [&](float v) {
        char b[32];
        // Ten significant digits; nine are enough to recover a float exactly, so the expected data
        // loses nothing.
        std::snprintf(b, sizeof b, "%.9e", static_cast<double>(v));
        j << b;
    };
    j << "{\"records1to5\":[";
    for (int i = 0; i < 5; ++i) {
        if (i)
            j << ',';
        str(d.ids[i]);
    }
    j << "],\"record6\":{\"fields\":[";
    // Skips entries 4 and 7, which the writers do not print; the two names follow as separate
    // strings.
    const int used[8] = {0, 1, 2, 3, 5, 6, 8, 9};
    for (int i = 0; i < 8; ++i)
        j << (i ? "," : "") << d.rec6[used[i]];
    j << "],\"response\":";
    str(d.response);
    j << ",\"reference\":";
    str(d.reference);
    j << "},\"record7\":{\"fields\":[" << d.rec7[0] << ',' << d.rec7[1] << ',' << d.rec7[2] << "],\"abscissa\":[";
    for (int i = 0; i < 3; ++i) {
        if (i)
            j << ',';
        flt(d.abscissa[i]);
    }
    j << "]},\"axes\":[";
    for (int a = 0; a < 4; ++a) {
        j << (a ? "," : "") << "{\"fields\":[" << d.axes[a][0] << ',' << d.axes[a][1] << ',' << d.axes[a][2] << ','
          << d.axes[a][3] << "],\"label\":";
        str(d.labels[a]);
        j << ",\"units\":";
        str(d.units[a]);
        j << '}';
    }
    j << "],\"data\":[";
    // One flat list, in which a complex set has real and imaginary parts alternating.
    for (std::size_t i = 0; i < d.data.size(); ++i) {
        if (i)
            j << ',';
        flt(d.data[i]);
    }
    j << "]}";
}

TEST_F(Uff, IndependentReaderReadsEverySlot)
{
    // Real, complex, real: the data type changes in both directions within one file, so state left
    // over from one set would spoil the next.
    const std::vector<Dataset> sets = {realSet(), complexSet(), realSet()};
    std::ostringstream j;
    j << '[';
    for (std::size_t i = 0; i < sets.size(); ++i) {
        if (i)
            j << ',';
        appendJson(j, sets[i]);
    }
    j << ']';
    const std::string expected = path("expected.json");
    // The temporary stream is destroyed at the end of the statement, which closes the file before
    // the script reads it.
    std::ofstream(expected) << j.str();

    // The same expected values serve the three layouts; the slot number tells the reader which one
    // to parse.
    for (int slot : {1, 2, 3}) {
        const std::string file = path(("read" + std::to_string(slot) + ".uff").c_str());
        ASSERT_EQ(slots.openNewFile(file.c_str(), slot), 0);
        for (const Dataset &d : sets)
            write(slots, d, slot);
        ASSERT_EQ(slots.closeFile(slot), 0);
        const std::string cmd = std::string("'") + ORVO_PYTHON + "' '" + GORLAN_MATH_TEST_DIR + "/uff_reader.py' '" +
                                file + "' " + std::to_string(slot) + " '" + expected + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << "slot " << slot << ": " << cmd;
    }
}

TEST_F(Uff, IndependentReaderCatchesADamagedFile)
{
    // The reader itself must refuse a file whose columns are off.
    const std::string file = path("bad.uff");
    ASSERT_EQ(slots.openNewFile(file.c_str(), 1), 0);
    write(slots, realSet(), 1);
    slots.closeFile(1);
    std::string text = readAll(file);
    // The start of record 7 with its data type 2 and point count 8.
    const std::size_t at = text.find("         2         8");
    // erase would throw on npos, so the search result is checked first.
    ASSERT_NE(at, std::string::npos);
    // Removing one leading blank shifts the fixed columns but leaves the numbers intact, so a
    // reader that merely split at blanks would not notice.
    text.erase(at, 1);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    std::ostringstream j;
    j << '[';
    appendJson(j, realSet());
    j << ']';
    const std::string expected = path("expected-bad.json");
    std::ofstream(expected) << j.str();
    // A complaint is expected here, so the reader's standard output is discarded.
    const std::string cmd = std::string("'") + ORVO_PYTHON + "' '" + GORLAN_MATH_TEST_DIR + "/uff_reader.py' '" +
                            file + "' 1 '" + expected + "' >/dev/null";
    EXPECT_NE(std::system(cmd.c_str()), 0);
}

} // namespace
