// A new AppState runs as after start-up: start values and text tables in place, records empty.
#include "appstate.h"
#include "recordcodec.h"

#include <gtest/gtest.h>

#include <bit>

TEST(AppState, StartValuesBeforeAnyWindowExists)
{
    AppState s;
    EXPECT_EQ(s.TemplateSlot, 1);
    EXPECT_EQ(s.TemplateSet, 0);
    EXPECT_EQ(s.NeedDspInit, -1);
    EXPECT_EQ(s.IcpChargePending, -1);
    EXPECT_EQ(s.RelayPortOk, -1);
    EXPECT_EQ(s.SpecGraphShown, -1);
    EXPECT_EQ(s.TimeGraphShown, 0);
    EXPECT_EQ(s.Acquiring, 0);
    EXPECT_EQ(s.ProjectReadOnly, 0);
    EXPECT_EQ(s.CaptureTemplate, 0);
    // Compared as bit patterns, so even a difference in the last binary digit fails, which a
    // decimal comparison with a tolerance would let through.
    const quint32 bits[3] = {0x3E8FE79C, 0x3F055985, 0x3E4ACAF9};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(std::bit_cast<quint32>(s.FlatTopCoeffs(i)), bits[i]) << i;
    // Every record is zero or empty before a project is loaded.
    EXPECT_EQ(encodeRecord(s.Project), QByteArray(5648, '\0'));
    // Comparing the encoded form checks the record's size and all its stored bytes at once, so a
    // field with a start value other than zero would show.
    EXPECT_EQ(encodeRecord(s.ProjectHeader), QByteArray(52, '\0'));
    EXPECT_EQ(encodeRecord(s.TestResult), QByteArray(830, '\0'));
    EXPECT_TRUE(s.TemplateInfo == TTemplateSet{});
    EXPECT_EQ(s.TimeData(65536, 8), 0.0f);
    EXPECT_EQ(s.DspCrossSpectrum(65536, 8), 0.0f);
}

TEST(AppState, TextTables)
{
    AppState s;
    EXPECT_EQ(s.RelayStateText(0), "Open");
    EXPECT_EQ(s.RelayStateText(1), "Closed");
    EXPECT_EQ(s.EnabledText(0), "NOT Enabled");
    EXPECT_EQ(s.EnabledText(1), "ENABLED    ");
    // Four trailing blanks bring ENABLED to the 11 characters of NOT Enabled. Trimming them would
    // break the equal width.
    EXPECT_EQ(s.EnabledText(1).size(), s.EnabledText(0).size());
    EXPECT_EQ(s.DoTypeText(1), "Consecutive Fails");
    EXPECT_EQ(s.PassFailText(0), "FAIL");
    EXPECT_EQ(s.PassFailText(1), "PASS");
    // Four binary digits, highest bit first: 12 is 8 + 4 and gives 1100.
    EXPECT_EQ(s.BitPatternText(0).text(), "0000");
    EXPECT_EQ(s.BitPatternText(5).text(), "0101");
    EXPECT_EQ(s.BitPatternText(12).text(), "1100");
    EXPECT_EQ(s.BitPatternText(15).text(), "1111");
}

TEST(AppState, StartValuesCanBeSetAgain)
{
    AppState s;
    // These values differ from the start values, so the checks below pass only if setStartValues
    // really writes them again.
    s.TemplateSlot = 4;
    s.NeedDspInit = 0;
    s.FlatTopCoeffs(1) = 0;
    s.setStartValues();
    EXPECT_EQ(s.TemplateSlot, 1);
    EXPECT_EQ(s.NeedDspInit, -1);
    EXPECT_EQ(std::bit_cast<quint32>(s.FlatTopCoeffs(1)), 0x3F055985u);
}

TEST(AppState, InstrumentConfigurationInTheProgramFolder)
{
    AppState s;
    // The folder comes from ORVO_HOME, so the path follows the environment the test runs in.
    EXPECT_EQ(s.InstrConfigPath, qEnvironmentVariable("ORVO_HOME") + "/orvondt.xml");
}
