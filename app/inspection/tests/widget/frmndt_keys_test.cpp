// The keys the main window reads before its controls, the View menu, the Help menu's
// document and the small window handlers.
#include "menu_fixture.h"

#include "frmndt_graphs.h"
#include "userlevel.h"

#include <QDialog>
#include <QLabel>
#include <QMenu>

namespace {

using A = MenuArray;

struct RecordingGraphs : GraphPort {
    QStringList *log;
    explicit RecordingGraphs(QStringList *l) : log(l) {}
    void cmdSpec_Click() override { *log << QStringLiteral("cmdSpec"); }
    void cmdTime_Click() override { *log << QStringLiteral("cmdTime"); }
    void cmdLog_Click() override { *log << QStringLiteral("cmdLog"); }
    void cmdScaleY_Click() override { *log << QStringLiteral("cmdScaleY"); }
    void cmdCursor_Click() override { *log << QStringLiteral("cmdCursor"); }
    void ZoomToSelectedLimit() override { *log << QStringLiteral("Zoom"); }
    void NudgePeakCursors(int step) override { *log << QStringLiteral("Nudge %1").arg(step); }
    void RefreshPlots() override { *log << QStringLiteral("RefreshPlots"); }
    void Refresh_Limits() override { *log << QStringLiteral("Refresh_Limits"); }
    void ReloadTemplateOverlays() override { *log << QStringLiteral("ReloadTemplateOverlays"); }
};

class KeysTest : public MenuTest
{
  protected:
    // The window over recording graphs; windows 1..4 and 10 of channel 2 enabled.
    void startWithRecordingGraphs()
    {
        writeProject(1, [](AppState &s) { s.Project.Prefs.LimitEnabled(2, 10) = 1; });
        auto base = adjustDeps;
        adjustDeps = [this, base](frmNDT::Deps &d) {
            base(d);
            d.graphs = &graphs;
        };
        start();
        keys.clear();
    }
    RecordingGraphs graphs{&keys};
    QStringList keys;
};

TEST_F(KeysTest, TheKeyTable)
{
    startWithRecordingGraphs();
    ASSERT_EQ(state.DisplayChannel, 2);
    struct Case {
        const char *name;
        std::function<void()> arrange;
        QChar key;
        QStringList calls;
        std::function<void()> check;
    };
    auto selected = [&](int n) { return [&, n] { EXPECT_EQ(state.SelectedLimit, n); }; };
    auto slot = [&](int n) { return [&, n] { EXPECT_EQ(state.TemplateSlot, n); }; };
    auto mode = [&](int m) { return [&, m] { EXPECT_EQ(state.TestMode, m); }; };
    auto level = [&](int l, int m) {
        return [&, l, m] {
            if (state.TestMode != m)
                w->optMODE_Click(m);
            state.UserLevel = qint16(l);
            SetUserLevel(*w, state.UserLevel, true, false, state.ProjectHeader.LastUserLevel);
            state.SelectedLimit = 0;
        };
    };
    auto none = [] {};
    const std::vector<Case> cases = {
        {"P at slot 3", [&] { level(3, 1)(); state.TemplateSlot = 3; }, u'P', {}, slot(4)},
        {"p at slot 5", [&] { level(3, 1)(); state.TemplateSlot = 5; }, u'p', {}, slot(5)},
        {"P inspecting", [&] { level(3, 0)(); state.TemplateSlot = 3; }, u'P', {}, slot(3)},
        {"0", level(3, 0), u'0', {"Zoom"}, selected(10)},
        {"j", level(3, 0), u'j', {"Zoom"}, selected(10)},
        {"1", level(1, 0), u'1', {"Zoom"}, selected(1)},
        {"a", level(3, 0), u'a', {"Zoom"}, selected(1)},
        {"5 disabled window", level(3, 0), u'5', {}, selected(0)},
        {"k", level(3, 0), u'k', {}, selected(0)},
        {"B", level(3, 0), u'B', {}, selected(0)},
        {"L spectrum shown", [&] { level(3, 0)(); state.SpecGraphShown = BoolYes; }, u'L', {"cmdLog"}, none},
        {"l spectrum hidden", [&] { level(3, 0)(); state.SpecGraphShown = BoolNo; }, u'l', {}, none},
        {"M level 1", level(1, 0), u'M', {}, mode(0)},
        {"M level 2", level(2, 0), u'm', {}, mode(0)},
        {"M level 3", level(3, 0), u'M', {}, mode(1)},
        {"M back at level 1", [&] { level(3, 1)(); level(1, 1)(); }, u'M', {}, mode(0)},
        {"m back at level 2", [&] { level(3, 1)(); level(2, 1)(); }, u'm', {}, mode(0)},
        {"Z", [&] { level(3, 0)(); state.SelectedLimit = 3; }, u'Z', {"Zoom"}, selected(0)},
        {"z", [&] { level(3, 0)(); state.SelectedLimit = 3; }, u'z', {"Zoom"}, selected(0)},
        {"C", level(1, 0), u'C', {"cmdCursor"}, none},
        {"c selects window 3", level(3, 0), u'c', {"Zoom"}, selected(3)},
        {"A", level(1, 0), u'A', {"cmdScaleY"}, none},
        {"T", level(1, 0), u'T', {"cmdTime"}, none},
        {"t", level(1, 0), u't', {"cmdTime"}, none},
        {"S", level(1, 0), u'S', {"cmdSpec"}, none},
        {"s", level(1, 0), u's', {"cmdSpec"}, none},
        {"'", level(3, 0), u'\'', {"Nudge 1"}, none},
        {".", level(3, 0), u'.', {"Nudge 1"}, none},
        {">", level(3, 0), u'>', {"Nudge 1"}, none},
        {"%", level(3, 0), u'%', {"Nudge -1"}, none},
        {",", level(3, 0), u',', {"Nudge -1"}, none},
        {"<", level(3, 0), u'<', {"Nudge -1"}, none},
        {"X without a test", level(3, 0), u'X', {}, none},
    };
    for (const Case &c : cases) {
        c.arrange();
        keys.clear();
        w->Form_KeyPress(c.key);
        QStringList got = keys;
        got.removeAll(QStringLiteral("RefreshPlots")); // a mode switch redraws
        EXPECT_EQ(got, c.calls) << c.name;
        c.check();
    }
}

TEST_F(KeysTest, ViewMenuFollowsTheEnabledWindows)
{
    writeProject(1, [](AppState &s) { s.Project.Prefs.LimitEnabled(2, 10) = 1; });
    start();
    for (int k = 1; k <= 10; ++k)
        EXPECT_EQ(act(A::mnuView, k)->isEnabled(), k <= 4 || k == 10) << k;
    trigger(A::mnuView, 10);
    EXPECT_EQ(state.SelectedLimit, 10);
    trigger(A::mnuView, 12);
    EXPECT_EQ(state.SelectedLimit, 0);
    // A channel beyond 4 leaves the items as they are.
    state.DisplayChannel = 6;
    state.Project.Prefs.LimitEnabled(6, 7) = 1;
    w->EnableViewMenu();
    EXPECT_FALSE(act(A::mnuView, 7)->isEnabled());
    EXPECT_TRUE(act(A::mnuView, 10)->isEnabled());
}

TEST_F(KeysTest, TheTriggerLabelShowsTheTriggerChannelOnce)
{
    startWithRecordingGraphs();
    ASSERT_EQ(state.TriggerChannel, 1);
    state.SelectedLimit = 2;
    QTest::mouseClick(static_cast<QWidget *>(w->lblTChnl), Qt::LeftButton);
    QTest::mouseClick(static_cast<QWidget *>(w->lblTChnl), Qt::LeftButton);
    EXPECT_EQ(state.DisplayChannel, 1);
    EXPECT_EQ(state.SelectedLimit, 0);
    EXPECT_EQ(keys, (QStringList{"RefreshPlots", "Refresh_Limits", "Zoom", "ReloadTemplateOverlays"}));
    // Without a trigger channel a click changes nothing.
    state.DisplayChannel = 2;
    state.TriggerChannel = 0;
    keys.clear();
    QTest::mouseClick(static_cast<QWidget *>(w->lblTChnl), Qt::LeftButton);
    EXPECT_EQ(state.DisplayChannel, 2);
    EXPECT_TRUE(keys.isEmpty());
}

TEST_F(KeysTest, RejectActsOncePerTest)
{
    writeProject();
    start();
    w->cwbACQ_Click();
    deliver({Part::Good});
    ASSERT_TRUE(settle());
    ASSERT_EQ(state.ProjectHeader.PassCount, 1);
    trigger(A::mnuControl, 8);
    EXPECT_EQ(state.ProjectHeader.PassCount, 0);
    trigger(A::mnuControl, 8);
    deliver({Part::Good, Part::Good});
    ASSERT_TRUE(settle());
    ASSERT_EQ(state.ProjectHeader.PassCount, 2);
    w->Form_KeyPress(QLatin1Char('X'));
    w->Form_KeyPress(QLatin1Char('x'));
    EXPECT_EQ(state.ProjectHeader.PassCount, 1);
    w->cwbACQ_Click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->phase() == frmNDT::Phase::Off; }, 5000));
}

// Real key presses: the window sees each once, wherever the focus is in it, but not in the
// serial-number box or in a dialog of its own.
TEST_F(KeysTest, KeyPreviewActsOnceAndOnlyInTheWindow)
{
    writeProject();
    start();
    w->showNormal();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    auto *graphs = dynamic_cast<NdtGraphs *>(&w->graphs());
    ASSERT_NE(graphs, nullptr);
    const qint16 shown = state.SpecGraphShown;

    w->cmdResetCounts->setFocus();
    QTest::keyClick(w->cmdResetCounts, Qt::Key_S, Qt::NoModifier);
    EXPECT_NE(state.SpecGraphShown, shown) << "once: twice would have toggled it back";
    QTest::keyClick(graphs->tGraph, Qt::Key_S, Qt::NoModifier);
    EXPECT_EQ(state.SpecGraphShown, shown);

    w->serialNo->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->serialNo->hasFocus(); }, 2000));
    EXPECT_FALSE(w->keyPreview());
    QTest::keyClicks(w->serialNo, QStringLiteral("s"));
    EXPECT_EQ(state.SpecGraphShown, shown);
    EXPECT_TRUE(w->serialNo->text().endsWith(QLatin1Char('s')));
    w->cmdResetCounts->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->keyPreview(); }, 2000));

    QDialog owned(w.get());
    QLineEdit box(&owned);
    owned.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owned));
    QTest::keyClick(&box, Qt::Key_S, Qt::NoModifier);
    EXPECT_EQ(state.SpecGraphShown, shown);
    EXPECT_EQ(box.text(), QStringLiteral("s"));
}

TEST_F(KeysTest, HelpOpensTheDocumentOnceByEveryWay)
{
    writeProject();
    start();
    w->showNormal();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    w->cmdResetCounts->setFocus(); // away from the serial-number box, where keys are text
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->keyPreview(); }, 2000));
    // Missing in both folders: nothing.
    w->mnuHelp_Click(1);
    QTest::keyClick(w.get(), Qt::Key_F1);
    EXPECT_TRUE(launcher.opened.isEmpty());
    EXPECT_TRUE(msgs.calls.isEmpty());

    const QString doc = codeDir.path() + QStringLiteral("/orvo-ndt_ri.pdf");
    {
        QFile f(doc);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4\n");
    }
    const struct {
        const char *name;
        std::function<void()> act;
    } ways[] = {
        {"F1", [&] { QTest::keyClick(w.get(), Qt::Key_F1); }},
        {"Shift+F1", [&] { QTest::keyClick(w->cmdResetCounts, Qt::Key_F1, Qt::ShiftModifier); }},
        {"Ctrl+F1", [&] { QTest::keyClick(w.get(), Qt::Key_F1, Qt::ControlModifier); }},
        {"Help 1", [&] { trigger(A::mnuHelp, 1); }},
        {"Help 2", [&] { trigger(A::mnuHelp, 2); }},
        {"a dialog's F1", [&] { static_cast<MainWindowIface &>(*w).mnuHelp_Click(1); }},
    };
    for (const auto &way : ways) {
        launcher.opened.clear();
        way.act();
        EXPECT_EQ(launcher.opened, QStringList{doc}) << way.name;
    }
    // The program folder's copy comes first.
    const QString own = folder() + QStringLiteral("/orvo-ndt_ri.pdf");
    ASSERT_TRUE(QFile::copy(doc, own));
    launcher.opened.clear();
    trigger(A::mnuHelp, 1);
    EXPECT_EQ(launcher.opened, QStringList{own});
}

TEST_F(KeysTest, TheBuildShipsTheHelpDocument)
{
    QFile f(QCoreApplication::applicationDirPath() + QStringLiteral("/orvo-ndt_ri.pdf"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "the build writes it into the code folder";
    EXPECT_EQ(f.read(5), QByteArray("%PDF-"));
    EXPECT_GT(f.size(), 4000);
}

TEST_F(KeysTest, MenuShortcutsReachTheirItems)
{
    writeProject();
    start();
    w->showNormal();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    msgs.calls.clear();
    QTest::keyClick(w.get(), Qt::Key_O, Qt::ControlModifier); // Open: its dialog, then a cancel
    ASSERT_EQ(msgs.calls.size(), 1);
    EXPECT_EQ(msgs.calls[0].kind, FakeMessageService::Kind::OpenFile);
    QTest::keyClick(w.get(), Qt::Key_F5); // Acquisition on, and off again
    EXPECT_TRUE(state.Acquiring);
    EXPECT_TRUE(act(A::mnuControl, 1)->isChecked());
    QTest::keyClick(w.get(), Qt::Key_F5);
    EXPECT_FALSE(state.Acquiring);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->phase() == frmNDT::Phase::Off; }, 5000));
    EXPECT_FALSE(act(A::mnuControl, 1)->isChecked());
}

} // namespace
