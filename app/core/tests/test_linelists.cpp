/*
 * Tests how acquisition settings are fitted to fixed lists, how the axes follow from them, and how
 * the program folder is chosen. The sample rate is 2.56 times the analysis frequency, and a block
 * holds 2.56 samples per line. The fits round up to the next list entry and stop at the last one.
 * The folder test changes an environment variable of the whole process and puts it back.
 */
#include "linelists.h"
#include "programfolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <cmath>

TEST(LineLists, BlockSizeFitsTheLinesList)
{
    struct Case {
        int kind;
        int32_t stored;
        int32_t fitted;
    };
    // 1000 samples are 390.6 lines, which round up to 400, and 400 x 2.56 = 1024. The largest
    // block is 16384 for kind 0 and 65536 for the others.
    const Case cases[] = {
        {0, 100, 512},
        {2, 1, 512},
        {2, 0, 512},
        {2, -5000, 512},
        {0, 8192, 8192},
        {0, 1000, 1024},
        {0, 20000, 16384},
        {0, 65536, 16384},
        {1, 70000, 65536},
        {4, 65536, 65536},
        {3, 40000, 65536},
        {2, 32768, 32768},
        // 3200 x 2.56 = 8192 exactly; 3201 lines round up to the 6400 entry.
        {2, 8195, 16384},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fitBlockSizeToLines(c.kind, c.stored), c.fitted)
            << "kind " << c.kind << " stored " << c.stored;
}

TEST(LineLists, FrequencyListsPerKind)
{
    EXPECT_EQ(analysisFreqList(0).size(), 16u);
    EXPECT_EQ(analysisFreqList(0).back(), 20000.0);
    EXPECT_EQ(analysisFreqList(3).size(), 26u);
    EXPECT_EQ(analysisFreqList(4).back(), 40000.0);
    EXPECT_EQ(analysisFreqList(1).size(), 13u);
    EXPECT_EQ(analysisFreqList(7).back(), 50000.0);
    for (int k = 0; k <= 4; ++k)
        EXPECT_EQ(analysisFreqList(k).front(), 100.0);
    EXPECT_EQ(fitAnalysisFreq(0, 4500), 5000.0);
    EXPECT_EQ(fitAnalysisFreq(0, 99999), 20000.0);
    // Kind 1 has a shorter list without 4000, so the next entry is taken.
    EXPECT_EQ(fitAnalysisFreq(1, 4000), 5000.0);
}

TEST(LineLists, RoundingSendsHalvesToTheEvenNeighbour)
{
    // Rounding halves away from zero would give 3 here.
    EXPECT_EQ(roundHalfEven(2.5), 2.0);
    EXPECT_EQ(roundHalfEven(3.5), 4.0);
    EXPECT_EQ(roundHalfEven(-2.5), -2.0);
    EXPECT_EQ(roundHalfEven(2.4), 2.0);
    EXPECT_EQ(roundHalfEven(2.6), 3.0);
}

TEST(LineLists, AxesAreComputedInDoubleAndKeptAsSingle)
{
    // 20 kHz analysis, 8192 samples: 51,200 samples/s and lines 6.25 Hz apart.
    EXPECT_EQ(lineFrequency(1, 20000.0, 8192), 6.25f);
    EXPECT_EQ(lineFrequency(3, 20000.0, 8192), 18.75f);
    EXPECT_EQ(lineFrequency(3200, 20000.0, 8192), 20000.0f);
    EXPECT_EQ(sampleTime(1, 20000.0), float(1.0 / 51200.0));
    EXPECT_EQ(sampleTime(8192, 20000.0), 0.16f);
    // The product is taken in double before it is rounded to single.
    EXPECT_EQ(sampleTime(777, 12800.0), float(777 * (1.0 / (12800.0 * 2.56))));
    // A zero frequency or block size gives 0 instead of a division by zero.
    EXPECT_EQ(lineFrequency(5, 0.0, 8192), 0.0f);
    EXPECT_EQ(lineFrequency(5, 20000.0, 0), 0.0f);
    EXPECT_EQ(sampleTime(5, 0.0), 0.0f);
}

TEST(ProgramFolder, FollowsOrvoHomeElseTheExecutable)
{
    // Later tests in the same process may need the variable, so it is restored at the end.
    const QByteArray saved = qgetenv("ORVO_HOME");
    qputenv("ORVO_HOME", "/tmp/some/where/");
    EXPECT_EQ(programFolder(), QStringLiteral("/tmp/some/where"));
    qunsetenv("ORVO_HOME");
    EXPECT_EQ(programFolder(), codeFolder());
    EXPECT_TRUE(QDir(codeFolder()).exists());
    qputenv("ORVO_HOME", saved);
}
