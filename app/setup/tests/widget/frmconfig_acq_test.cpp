// The configuration dialog's Acquisition tab.
#include "config_fixture.h"

#include <functional>

namespace {

// One row of the table: the text typed into the box with object name `box`, and what must follow.
// A refused entry has a message, and its expected value is the start value the test sets.
struct BoxCase {
    // Becomes part of the test's name, so it must be unique in the table and hold just letters,
    // digits and underscores.
    const char *name;
    const char *box;
    const char *text;
    // The working value afterwards, read by `value`.
    double expected;
    // The message lines shown ("" none).
    const char *message;
};

// Reads the dialog's working copy, not the project, because an entry lands there first. Integer
// and single fields are widened to double so that one column of the table serves them all.
double workingValue(const frmConfig &d, const std::string &box)
{
    if (box == "txtNAvg")
        return d.WorkAcq.Averages;
    if (box == "txtNParts")
        return d.WorkPrefs.Samples;
    if (box == "txtNRecs")
        return d.WorkAcq.FifoRecords;
    if (box == "txtHPF")
        return d.WorkPrefs.HpfFreq;
    if (box == "txtDBref")
        return d.WorkPrefs.DbReference;
    if (box == "txtFlash")
        return d.WorkAcq.Flashes;
    // Any name not matched above ends here, so a new box needs its own branch or it would be
    // judged by the overload level.
    return d.WorkPrefs.OverloadLevel;
}

const char *const kAvg = "Invalid Number of Averages\n1 < Averages < 50";
const char *const kParts = "Invalid Value Entered.\n(1 <= No. of Samples <= 5)";
const char *const kRecs =
    "Invalid Number of Records Entered.\nPlease enter a value within the following range.\n10 < No. of Records < 2050772";
const char *const kHpf = "Invalid Value Entered.\n(0 < Display HPF < 1000)";
const char *const kDb = "Invalid Value Entered.\n(0 < dB Reference < 1,000,000)";
const char *const kFlash = "Invalid Value Entered.\n(0 < Flashes < 10)";
const char *const kOver = "Invalid Overload Level Percentage.\n50 < Value < 100";

// ctest shows the case by its name.
void PrintTo(const BoxCase &c, std::ostream *os)
{
    *os << c.name;
}

class AcqBoxes : public ConfigTest, public ::testing::WithParamInterface<BoxCase> {};

// Sets known start values, opens the dialog, types one text and leaves the box. An accepted text
// must change the working value silently and let the focus go; a refused one must keep the start
// value, show one message and bring the focus back.
TEST_P(AcqBoxes, StoresOrRefusesWithTheExactMessage)
{
    const BoxCase &c = GetParam();
    // Start values the cases are judged against.
    state.Project.Acq.Averages = 4;
    state.Project.Prefs.Samples = 3;
    // Ten is the smallest count the table accepts, so no accepted entry lowers the number of
    // records and brings up the warning about recorded data.
    state.Project.Acq.FifoRecords = 10;
    state.Project.Prefs.HpfFreq = 20;
    // The field is a single, so the refused cases expect double(1e-5f); the double literal 1e-5 is
    // a slightly different number.
    state.Project.Prefs.DbReference = 1e-5f;
    state.Project.Acq.Flashes = 2;
    state.Project.Prefs.OverloadLevel = 90;
    open();
    auto *box = dlg->findChild<NumberBox *>(QString::fromLatin1(c.box));
    ASSERT_NE(box, nullptr);
    // Done before typing because a disabled box can take neither focus nor keys. It runs for all
    // rows and does not touch the values the other boxes are judged by.
    dlg->optYScale[1]->click(); // the dB box is enabled
    enter(box, QString::fromLatin1(c.text));
    EXPECT_DOUBLE_EQ(workingValue(*dlg, c.box), c.expected);
    const QString message = QString::fromLatin1(c.message);
    if (message.isEmpty()) {
        EXPECT_TRUE(messages().isEmpty()) << messages().join(QLatin1Char('|')).toStdString();
        EXPECT_FALSE(box->hasFocus());
    } else {
        // Comparing the whole list also proves that moving the focus back to the box does not
        // raise the same message a second time.
        EXPECT_EQ(messages(), QStringList{message});
        EXPECT_TRUE(box->hasFocus());
        // With the whole text selected, the operator's next key replaces the refused entry.
        EXPECT_EQ(box->selectedText(), box->text());
        EXPECT_EQ(box->text(), QString::fromLatin1(c.text)) << "the refused text stays";
        EXPECT_EQ(msgs.calls[0].buttons, MessageService::Buttons::Ok);
        EXPECT_EQ(msgs.calls[0].icon, MessageService::Icon::None);
    }
}

// Halves round to the even neighbour: 49.5 averages give 50, 2.5 samples give 2 and 10.5 flashes
// give 10. Averages are checked before rounding, so 50.4 is refused although it would round to 50.
// Flashes are checked after it, so 10.5 and -0.4 pass as 10 and 0. Twelve digits do not fit a
// 32-bit integer and get a message of their own.
INSTANTIATE_TEST_SUITE_P(
    Table, AcqBoxes,
    ::testing::Values(
        BoxCase{"Averages50", "txtNAvg", "50", 50, ""}, BoxCase{"Averages50_4", "txtNAvg", "50.4", 4, kAvg},
        BoxCase{"Averages49_5", "txtNAvg", "49.5", 50, ""}, BoxCase{"Averages0_9", "txtNAvg", "0.9", 4, kAvg},
        BoxCase{"AveragesEmpty", "txtNAvg", "", 4, kAvg}, BoxCase{"AveragesHuge", "txtNAvg", "1e999", 4, kAvg},
        BoxCase{"Samples5", "txtNParts", "5", 5, ""}, BoxCase{"Samples5_1", "txtNParts", "5.1", 3, kParts},
        BoxCase{"Samples2_5", "txtNParts", "2.5", 2, ""}, BoxCase{"Records10", "txtNRecs", "10", 10, ""},
        BoxCase{"Records9", "txtNRecs", "9", 10, kRecs}, BoxCase{"RecordsMax", "txtNRecs", "2050772", 2050772, ""},
        BoxCase{"RecordsPastMax", "txtNRecs", "2050773", 10, kRecs},
        BoxCase{"RecordsTwelveDigits", "txtNRecs", "123456789012", 10, "Invalid Value."},
        BoxCase{"Hpf0", "txtHPF", "0", 0, ""}, BoxCase{"Hpf1000", "txtHPF", "1000", 1000, ""},
        BoxCase{"HpfNegative", "txtHPF", "-1", 20, kHpf}, BoxCase{"HpfAbove", "txtHPF", "1000.5", 20, kHpf},
        BoxCase{"DbZero", "txtDBref", "0", double(1e-5f), kDb}, BoxCase{"DbMillion", "txtDBref", "1000000", 1e6, ""},
        BoxCase{"DbAbove", "txtDBref", "1000001", double(1e-5f), kDb},
        BoxCase{"DbSmall", "txtDBref", "1e-9", double(1e-9f), ""},
        BoxCase{"Flash10", "txtFlash", "10", 10, ""}, BoxCase{"Flash10_5", "txtFlash", "10.5", 10, ""},
        BoxCase{"Flash11", "txtFlash", "11", 2, kFlash}, BoxCase{"FlashMinus0_4", "txtFlash", "-0.4", 0, ""},
        BoxCase{"Overload75", "txtOverload", "75", 75, ""}, BoxCase{"Overload49_9", "txtOverload", "49.9", 90, kOver},
        BoxCase{"Overload100_1", "txtOverload", "100.1", 90, kOver}),
    [](const ::testing::TestParamInfo<BoxCase> &info) { return std::string(info.param.name); });

} // namespace

TEST_F(ConfigTest, OverloadLevelIsShownBackWithOneDecimal)
{
    open();
    enter(dlg->txtOverload, QStringLiteral("75"));
    EXPECT_EQ(dlg->txtOverload->text(), QStringLiteral("75.0"));
}

// The label's figures fit about 1 KB a record plus a small fixed part: 2050772 / 1024 is 2002.71,
// and the label shows 2002.72.
TEST_F(ConfigTest, FewerRecordsWarnFirstAndTheLabelFollowsEveryEntry)
{
    state.Project.Acq.FifoRecords = 100;
    open();
    EXPECT_EQ(dlg->lblMBspace->text(), QStringLiteral("Disk space required:  0.11 MB"));
    enter(dlg->txtNRecs, QStringLiteral("50"));
    EXPECT_EQ(messages(), QStringList{"            WARNING!!!            \n"
                                      "Reducing the number of records stored \n"
                                      "may corrupt previously recorded data. \n"
                                      "You may want to export your current   \n"
                                      "Orvo-NDT Project before changing this value."});
    // The warning does not hold the entry back: 50 is stored although it is lower than 100.
    EXPECT_EQ(dlg->WorkAcq.FifoRecords, 50);
    msgs.calls.clear();
    enter(dlg->txtNRecs, QStringLiteral("10"));
    EXPECT_EQ(dlg->lblMBspace->text(), QStringLiteral("Disk space required:  0.02 MB"));
    // Going from 50 to 10 is another reduction and warns again; that message is dropped here so
    // the check after the next entry sees just its own.
    msgs.calls.clear();
    enter(dlg->txtNRecs, QStringLiteral("2050772"));
    EXPECT_TRUE(messages().isEmpty()) << "raising the count shows nothing";
    EXPECT_EQ(dlg->lblMBspace->text(), QStringLiteral("Disk space required:  2002.72 MB"));
    enter(dlg->txtNRecs, QStringLiteral("9"));
    EXPECT_EQ(dlg->lblMBspace->text(), QStringLiteral("Disk space required:  0.02 MB")) << "shown before the check";
    // The refused 9 has already changed the label, but the working count keeps the last accepted
    // value, so the two differ until the next entry.
    EXPECT_EQ(dlg->WorkAcq.FifoRecords, 2050772);
}

// The figures follow from a sample rate of 2.56 times the analysis frequency: 20000 gives 51200
// samples a second, 8192 samples last .16 s, the line spacing is 1 / .16 = 6.25 Hz and the sample
// spacing .16 / 8192 = .01953 ms. Numbers below one are shown without the leading zero.
TEST_F(ConfigTest, AcquisitionInfoHasThreeCrLfLines)
{
    state.Project.Acq.AnalysisFreq = 20000;
    state.Project.Acq.BlockSize = 8192;
    open();
    EXPECT_EQ(dlg->lblAcqInfo->text(),
              QStringLiteral("Acq Time = .16000 Sec\r\nDelta X = 6.2500 Hz\r\nDelta X = .01953 mSec\r\n"));
}

TEST_F(ConfigTest, AHardwareChangeRefitsTheListsAndResetsTheFullScales)
{
    state.Project.Prefs.HardwareKind = 3;
    state.Project.Acq.AnalysisFreq = 30000;
    state.Project.Acq.BlockSize = 65536;
    for (int ch = 1; ch <= 8; ++ch)
        state.Project.Channels.FullScale(ch) = 10.0;
    open();
    EXPECT_EQ(dlg->cmbAFreq->currentText(), QStringLiteral("30000."));
    // The list shows the block size divided by 2.56 while the working copy keeps the block size
    // itself: 65536 reads 25600, and further down 16384 reads 6400.
    EXPECT_EQ(dlg->cmbBSize->currentText(), QStringLiteral("25600"));
    EXPECT_EQ(dlg->cmbFSV->count(), 1);
    EXPECT_EQ(dlg->cmbFSV->itemText(0), QStringLiteral("+/- 10.00"));

    // Kind 0 does not offer the values held so far, so 30000 drops to 20000 and 65536 to 16384.
    // The full scales are not fitted but replaced in all eight channels, by 1.0 here and by 40.0
    // for kind 4 below.
    clickOption(dlg->optHardware[0]);
    EXPECT_EQ(dlg->WorkAcq.AnalysisFreq, 20000);
    EXPECT_EQ(dlg->cmbAFreq->currentText(), QStringLiteral("20000."));
    EXPECT_EQ(dlg->cmbBSize->currentText(), QStringLiteral("6400"));
    EXPECT_EQ(dlg->WorkAcq.BlockSize, 16384);
    for (int ch = 1; ch <= 8; ++ch)
        EXPECT_EQ(dlg->WorkChannels.FullScale(ch), 1.0) << ch;
    ASSERT_EQ(dlg->cmbFSV->count(), 16);
    EXPECT_EQ(dlg->cmbFSV->itemText(0), QStringLiteral("+/- 25.00"));
    EXPECT_EQ(dlg->cmbFSV->itemText(15), QStringLiteral("+/- 0.01"));
    EXPECT_EQ(dlg->cmbAFreq->count(), 16);
    EXPECT_EQ(dlg->cmbBSize->count(), 6);
    EXPECT_EQ(state.NeedDspInit, BoolYes);
    // 16384 samples at 51200 a second last .32 s, so the text was recomputed from the refitted
    // values. The 22 characters cover the first line with its carriage return.
    EXPECT_EQ(dlg->lblAcqInfo->text().left(22), QStringLiteral("Acq Time = .32000 Sec\r"));

    clickOption(dlg->optHardware[4]);
    for (int ch = 1; ch <= 8; ++ch)
        EXPECT_EQ(dlg->WorkChannels.FullScale(ch), 40.0) << ch;
    ASSERT_EQ(dlg->cmbFSV->count(), 1);
    EXPECT_EQ(dlg->cmbFSV->itemText(0), QStringLiteral("+/- 40.00"));
    EXPECT_EQ(dlg->cmbAFreq->count(), 26);

    clickOption(dlg->optHardware[1]);
    EXPECT_EQ(dlg->cmbFSV->itemText(8), QStringLiteral("+/- 0.025"));
    EXPECT_EQ(dlg->cmbAFreq->count(), 13);
    EXPECT_TRUE(dlg->frameOverload->isVisible()) << "shown for every kind once changed";
}

TEST_F(ConfigTest, ClickingTheSelectedKindChangesNothing)
{
    // Cleared beforehand so that a request for a new initialization would show. The fixture's
    // project has kind 0, which makes option 0 the one already selected.
    state.NeedDspInit = BoolNo;
    open();
    const TChannelSetup before = dlg->WorkChannels;
    clickOption(dlg->optHardware[0]);
    EXPECT_EQ(state.NeedDspInit, BoolNo);
    EXPECT_EQ(dlg->WorkChannels, before);
}

// Opening the dialog is enough to change the working copy: a block of 1000 moves up to 1024, and a
// frequency of 0, below the first entry, becomes 100.
TEST_F(ConfigTest, FittingPicksTheCoveringEntryAndStoresIt)
{
    state.Project.Acq.BlockSize = 1000;
    state.Project.Acq.AnalysisFreq = 0;
    open();
    EXPECT_EQ(dlg->WorkAcq.BlockSize, 1024);
    EXPECT_EQ(dlg->cmbBSize->currentText(), QStringLiteral("400"));
    EXPECT_EQ(dlg->WorkAcq.AnalysisFreq, 100);
    EXPECT_EQ(dlg->cmbAFreq->currentText(), QStringLiteral("100."));
    // A choice by the operator stores the entry's value.
    dlg->cmbBSize->setCurrentIndex(4);
    // Qt emits activated for the user's choice and not for setCurrentIndex, so the signal is sent
    // by hand to run the handler that stores the value.
    emit dlg->cmbBSize->activated(4);
    EXPECT_EQ(dlg->WorkAcq.BlockSize, 8192);
}

// This holds for the stored kind at load; a change to kind 1 in the open dialog leaves the frame
// visible, as the hardware test above expects.
TEST_F(ConfigTest, OverloadFrameIsHiddenForKindOneAtLoad)
{
    state.Project.Prefs.HardwareKind = 1;
    open();
    EXPECT_FALSE(dlg->frameOverload->isVisible());
}

TEST_F(ConfigTest, EngineeringUnitsDisableTheDbReference)
{
    state.Project.Acq.YScale = 1;
    state.Project.Prefs.DbReference = 2e-5f;
    open();
    EXPECT_TRUE(dlg->txtDBref->isEnabled());
    EXPECT_EQ(dlg->txtDBref->text(), QStringLiteral(".00002"));
    clickOption(dlg->optYScale[0]);
    EXPECT_FALSE(dlg->txtDBref->isEnabled());
    EXPECT_EQ(dlg->WorkAcq.YScale, 0);
    // Disabling the box does not clear the reference, so switching the scale back finds the old
    // value.
    EXPECT_EQ(dlg->WorkPrefs.DbReference, 2e-5f);
}

TEST_F(ConfigTest, CompanyAndOptionsGoToTheWorkingCopiesOnly)
{
    open();
    dlg->coName->setFocus();
    dlg->coName->selectAll();
    QTest::keyClicks(dlg->coName, QStringLiteral("Acme"));
    clickOption(dlg->optCalc[1]);
    clickOption(dlg->chkOverload);
    EXPECT_EQ(dlg->WorkAcq.CompanyName, QStringLiteral("Acme"));
    EXPECT_EQ(dlg->WorkPrefs.Calculation, 1);
    EXPECT_EQ(dlg->WorkPrefs.OverloadDetect, state.Project.Prefs.OverloadDetect == 0 ? 1 : 0);
    // Still the old name, because the edits stay in the working copies until OK copies them into
    // the project.
    EXPECT_NE(state.Project.Acq.CompanyName, QStringLiteral("Acme"));
    QTest::mouseClick(dlg->cmdOK[0], Qt::LeftButton);
    EXPECT_EQ(state.Project.Acq.CompanyName, QStringLiteral("Acme"));
    EXPECT_EQ(state.Project.Prefs.Calculation, 1);
}
