/*
 * Checks how clsFilePath cuts a text into drive, folder, name and extension and joins them again,
 * under Windows and POSIX rules. Table rows go through expectSplit, which gives one text to a new
 * object and compares the error code and the four parts. Inputs whose joined text differs from
 * what went in have tests of their own. The remaining tests write parts singly, read the wildcard
 * and validity flags and climb to the parent folder.
 */
#include "filepath.h"

#include "testsupport.h"

#include <gtest/gtest.h>

namespace {

// One input and the parts it must give; error is what setFullPath returns, 0 when the text is
// accepted.
struct SplitCase {
    const char *input;
    const char *drive;
    const char *folder;
    const char *name;
    const char *ext;
    int error;
};

// Pass roundTrips as false when the split itself changes the text, as with a collapsed separator
// or a dropped dot.
void expectSplit(const PathStyle &style, const SplitCase &c, bool roundTrips)
{
    clsFilePath p(style);
    EXPECT_EQ(p.setFullPath(QString::fromUtf8(c.input)), c.error) << c.input;
    EXPECT_EQ(p.Drive().toStdString(), c.drive) << c.input;
    EXPECT_EQ(p.Path().toStdString(), c.folder) << c.input;
    EXPECT_EQ(p.Name().toStdString(), c.name) << c.input;
    EXPECT_EQ(p.Ext().toStdString(), c.ext) << c.input;
    if (roundTrips) {
        // Blanks around the input belong to no part, so the join is compared with the trimmed
        // input.
        EXPECT_EQ(p.FullPath().toStdString(), QString::fromUtf8(c.input).trimmed().toStdString());
    }
}

// GoogleTest would otherwise print the raw bytes of the struct, which hold pointers that change
// between builds.
void PrintTo(const SplitCase &c, std::ostream *os)
{
    *os << caseName(c.input);
}
// Test names must be unique within a suite, so the same input must not appear in two rows.
std::string splitName(const ::testing::TestParamInfo<SplitCase> &info)
{
    return caseName(info.param.input);
}

class WindowsSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(WindowsSplit, PartsAndJoin)
{
    expectSplit(PathStyle::windows(), GetParam(), true);
}

const int kBad = clsFilePath::kInvalidCharsError;

// The extension starts at the last dot of the name, so "a.b.c" gives "a.b" and ".c", while the dot
// in "dir.x\file" belongs to the folder. A last piece without a separator after it counts as a
// name, as "sub" does. For "\\srv\sh\a.txt" the first backslash takes the place of the drive,
// which lets the join give both back. Rows with kBad still list all parts: a refused text is split
// and joined like any other.
INSTANTIATE_TEST_SUITE_P(
    Examples, WindowsSplit,
    ::testing::Values(SplitCase{"C:\\dir\\file.txt", "C:", "\\dir\\", "file", ".txt", 0},
                      SplitCase{"\\\\srv\\sh\\a.txt", "\\", "\\srv\\sh\\", "a", ".txt", 0},
                      SplitCase{"file", "", "", "file", "", 0}, SplitCase{"a.b.c", "", "", "a.b", ".c", 0},
                      SplitCase{"C:\\dir\\sub", "C:", "\\dir\\", "sub", "", 0},
                      SplitCase{"dir.x\\file", "", "dir.x\\", "file", "", 0},
                      SplitCase{"  C:\\dir\\file.txt  ", "C:", "\\dir\\", "file", ".txt", 0},
                      SplitCase{"C:\\a\\\\b\\c.txt", "C:", "\\a\\\\b\\", "c", ".txt", 0},
                      SplitCase{"C:\\dir\\", "C:", "\\dir\\", "", "", 0},
                      // parentheses are refused in folders but allowed in names
                      SplitCase{"C:\\Program Files (x86)\\a.ini", "C:", "\\Program Files (x86)\\", "a", ".ini", kBad},
                      SplitCase{"C:\\x\\f(1).txt", "C:", "\\x\\", "f(1)", ".txt", 0},
                      SplitCase{"C:\\x\\a<b.txt", "C:", "\\x\\", "a<b", ".txt", kBad},
                      SplitCase{"C:\\x\\a.t|t", "C:", "\\x\\", "a", ".t|t", kBad},
                      SplitCase{"C:\\x/y\\a.txt", "C:", "\\x/y\\", "a", ".txt", kBad}),
    splitName);

// The result is one character shorter than the input. With an extension, as in the table row
// "C:\a\\b\c.txt", both backslashes stay.
TEST(WindowsSplitEdges, DoubledBackslashCollapsedOnlyWithoutDot)
{
    expectSplit(PathStyle::windows(), {"C:\\a\\\\b\\c", "C:", "\\a\\b\\", "c", "", 0}, false);
}

// The dot goes to neither name nor extension, so the join gives "C:\x\file".
TEST(WindowsSplitEdges, TrailingDotGivesNoExtension)
{
    expectSplit(PathStyle::windows(), {"C:\\x\\file.", "C:", "\\x\\", "file", "", 0}, false);
}

// The object holds a real path first, so parts left over from it would show. A return of 0 does
// not mean a usable path here: IsValidFilePath must be asked as well.
TEST(WindowsSplitEdges, BlanksOnlyLeaveEverythingEmptyAndInvalid)
{
    clsFilePath p(PathStyle::windows());
    p.setFullPath(QStringLiteral("C:\\a\\b.c"));
    EXPECT_EQ(p.setFullPath(QStringLiteral("    ")), 0);
    EXPECT_TRUE(p.FullPath().isEmpty());
    EXPECT_FALSE(p.IsValidFilePath());
}

// A mark is added only where it is missing, so writing "txt" and ".txt" gives the same part. An
// empty text still gets its mark: the extension becomes "." and the folder "\".
TEST(WindowsParts, WritesAddTheirMarks)
{
    clsFilePath p(PathStyle::windows());
    p.setExt(QStringLiteral("txt"));
    EXPECT_EQ(p.Ext(), QStringLiteral(".txt"));
    p.setExt(QStringLiteral(".txt"));
    EXPECT_EQ(p.Ext(), QStringLiteral(".txt"));
    p.setExt(QString());
    EXPECT_EQ(p.Ext(), QStringLiteral("."));
    p.setPath(QStringLiteral("ndt"));
    EXPECT_EQ(p.Path(), QStringLiteral("\\ndt\\"));
    p.setPath(QStringLiteral("\\ndt\\"));
    EXPECT_EQ(p.Path(), QStringLiteral("\\ndt\\"));
    p.setPath(QString());
    EXPECT_EQ(p.Path(), QStringLiteral("\\"));
    EXPECT_TRUE(p.PathShort().isEmpty());
    p.setDrive(QStringLiteral("C"));
    EXPECT_EQ(p.Drive(), QStringLiteral("C:"));
    p.setDrive(QStringLiteral("C:"));
    EXPECT_EQ(p.Drive(), QStringLiteral("C:"));
}

// A wildcard in name or extension makes the path invalid, parentheses in a name do not, and an
// empty path is invalid without being wild.
TEST(WindowsFlags, WildAndValidity)
{
    struct Case {
        const char *path;
        bool wild;
        bool valid;
    } cases[] = {{"C:\\x\\a*.txt", true, false}, {"C:\\x\\a(1).txt", true, true}, {"C:\\x\\a?.txt", true, false},
                 {"C:\\x\\a.t?t", true, false},  {"C:\\x\\plain.txt", false, true}, {"", false, false}};
    for (const Case &c : cases) {
        clsFilePath p(PathStyle::windows());
        p.setFullPath(QString::fromUtf8(c.path));
        EXPECT_EQ(p.IsWild(), c.wild) << c.path;
        EXPECT_EQ(p.IsValidFilePath(), c.valid) << c.path;
    }
}

// Name, extension and the last folder all go: "C:\a\b\x.txt" leads to "C:\a\", not to the file's
// own folder "C:\a\b\".
TEST(WindowsParent, HoldsDriveAndContainingFolder)
{
    clsFilePath p(PathStyle::windows());
    p.setFullPath(QStringLiteral("C:\\a\\b\\x.txt"));
    clsFilePath up = p.Parent();
    EXPECT_EQ(up.Drive(), QStringLiteral("C:"));
    EXPECT_EQ(up.Path(), QStringLiteral("\\a\\"));
    EXPECT_TRUE(up.Name().isEmpty());
    EXPECT_TRUE(up.Ext().isEmpty());
}

class PosixSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(PosixSplit, PartsAndJoin)
{
    expectSplit(PathStyle::posix(), GetParam(), true);
}

// Backslash, colon and the other marks refused under Windows rules are plain characters here.
// "C:\dir\file.txt" therefore has no drive or folder, and its name is "C:\dir\file".
INSTANTIATE_TEST_SUITE_P(
    RunTime, PosixSplit,
    ::testing::Values(SplitCase{"/usr/share/orvo/ndt.ndt", "", "/usr/share/orvo/", "ndt", ".ndt", 0},
                      SplitCase{"/opt/Program Files (x86)/orvo/orvondt.xml", "", "/opt/Program Files (x86)/orvo/",
                                "orvondt", ".xml", 0},
                      SplitCase{"ndt", "", "", "ndt", "", 0}, SplitCase{"/home/u.x/file", "", "/home/u.x/", "file", "", 0},
                      SplitCase{"/data/", "", "/data/", "", "", 0},
                      SplitCase{"C:\\dir\\file.txt", "", "", "C:\\dir\\file", ".txt", 0},
                      SplitCase{"/a/b:c<d>|e\"f/g*h?.t", "", "/a/b:c<d>|e\"f/", "g*h?", ".t", 0},
                      SplitCase{"/a//b/c.txt", "", "/a//b/", "c", ".txt", 0}),
    splitName);

// The second call reuses the refused object, which shows that a good path clears the earlier
// invalid state.
TEST(PosixSplitEdges, RefusesOnlyNul)
{
    clsFilePath p;
    const QString withNul = QStringLiteral("/tmp/a") + QChar(0) + QStringLiteral("b/x.ndt");
    EXPECT_EQ(p.setFullPath(withNul), clsFilePath::kInvalidCharsError);
    EXPECT_FALSE(p.IsValidFilePath());
    EXPECT_EQ(p.setFullPath(QStringLiteral("/tmp/(odd) <name>|x.ndt")), 0);
    EXPECT_TRUE(p.IsValidFilePath());
}

// Same rule as for backslashes: the table row "/a//b/c.txt" has a dot and keeps both slashes.
TEST(PosixSplitEdges, DoubledSlashCollapsedWithoutDot)
{
    expectSplit(PathStyle::posix(), {"/a//b/c", "", "/a/b/", "c", "", 0}, false);
}

// The parts may be written in any order; the folder comes last here, gets only its closing slash
// and still leads the joined text.
TEST(PosixParts, PathGetsSlashesAndDriveStaysAsGiven)
{
    clsFilePath p;
    p.setPath(QStringLiteral("ndt"));
    EXPECT_EQ(p.Path(), QStringLiteral("/ndt/"));
    p.setPath(QString());
    EXPECT_EQ(p.Path(), QStringLiteral("/"));
    p.setDrive(QString());
    EXPECT_TRUE(p.Drive().isEmpty());
    p.setName(QStringLiteral("orvondt"));
    p.setExt(QStringLiteral("xml"));
    p.setPath(QStringLiteral("/opt/orvo"));
    EXPECT_EQ(p.FullPath(), QStringLiteral("/opt/orvo/orvondt.xml"));
}

// A file directly under the root has no folder above its own, so its parent is empty rather than
// "/".
TEST(PosixParent, WalksUpOneFolder)
{
    clsFilePath p;
    p.setFullPath(QStringLiteral("/a/b/x.txt"));
    EXPECT_EQ(p.Parent().FullPath(), QStringLiteral("/a/"));
    EXPECT_EQ(p.Parent().Parent().FullPath(), QStringLiteral("/"));
    p.setFullPath(QStringLiteral("/x.txt"));
    EXPECT_TRUE(p.Parent().FullPath().isEmpty());
}

} // namespace
