/*
 * Stands in for the main window in tests by recording calls instead of showing anything. A setter
 * writes a text line to calls and then keeps the value for the test to inspect, in some cases with
 * a history. Where a hook such as onYield is set, it runs last, so it sees the updated state and
 * whatever it calls is logged after its trigger. Queries answer from the geometry, entries and
 * markers maps, which a test can fill beforehand.
 */
#include "mainwindow_fake.h"

#include <QPoint>

#include <utility>

namespace {
QString onOff(bool b)
{
    return b ? QStringLiteral("1") : QStringLiteral("0");
}
} // namespace

MainWindowFake::MainWindowFake()
{
    // A 1024 x 768 pixel window: 300 twips of border offset, the mode frame at the left and
    // the spectrum graph beside it.
    geometry[MainArea::Window] = {0, 0, 15360, 11520};
    // Positions and sizes use 15 twips to the pixel, so 1024 x 768 pixels are the 15360 x 11520 of
    // the window above.
    geometry[MainArea::ClientArea] = {0, 0, 15240, 10920};
    geometry[MainArea::ModeFrame] = {120, 120, 2400, 1800};
    geometry[MainArea::SpectrumGraph] = {120, 2640, 12480, 6000};
    geometry[MainArea::StatusGrid] = {2400, 240, 9000, 1500};
    geometry[MainArea::TemplateGrid] = {1200, 1200, 1050, 1890};
}

void MainWindowFake::init_TProject(bool newProject)
{
    // The log entry comes before the hook, so calls made during the project initialisation follow
    // it in order.
    calls << QStringLiteral("init_TProject(%1)").arg(onOff(newProject));
    initCalls.push_back(newProject);
    if (onInitTProject)
        onInitTProject(newProject);
}

void MainWindowFake::setOpenDialogFileName(const QString &fileName)
{
    calls << QStringLiteral("setOpenDialogFileName(%1)").arg(fileName);
    openFileName = fileName;
}

void MainWindowFake::setSaveDialogFileName(const QString &fileName)
{
    calls << QStringLiteral("setSaveDialogFileName(%1)").arg(fileName);
    saveFileName = fileName;
}

TwipsRect MainWindowFake::geometryTwips(MainArea area) const
{
    // An area without an entry yields a default rectangle; find is used because this const method
    // must not insert one.
    auto it = geometry.find(area);
    return it == geometry.end() ? TwipsRect{} : it->second;
}

void MainWindowFake::setMousePointer(std::int16_t code)
{
    calls << QStringLiteral("setMousePointer(%1)").arg(code);
    pointer = code;
    // The history lets a test check that a busy pointer was shown and put back, which the final
    // value alone cannot tell.
    pointerHistory.push_back(code);
}

void MainWindowFake::yieldToUi()
{
    calls << QStringLiteral("yieldToUi()");
    // The hook lets a test act in the middle of a running operation, as user input would during a
    // real yield.
    ++yields;
    if (onYield)
        onYield();
}

void MainWindowFake::setStatusText(const QString &text)
{
    calls << QStringLiteral("setStatusText(%1)").arg(text);
    status = text;
    statusHistory << text;
}

void MainWindowFake::setAcquisitionSwitch(bool on)
{
    // Changing the switch does not trigger cwbACQ_Click; a test that needs the click must make it
    // itself.
    calls << QStringLiteral("setAcquisitionSwitch(%1)").arg(onOff(on));
    acquisitionSwitch = on;
    acquisitionSwitchHistory.push_back(on);
}

void MainWindowFake::cwbACQ_Click()
{
    calls << QStringLiteral("cwbACQ_Click()");
    ++acqClicks;
    if (onCwbACQClick)
        onCwbACQClick();
}

void MainWindowFake::whenOff(std::function<void()> fn)
{
    // While holdOff is set the callback waits for releaseOff; otherwise it runs inside this call,
    // before whenOff returns. An empty function is ignored in both cases, here or at release.
    calls << QStringLiteral("whenOff()");
    if (holdOff)
        offWaiting.push_back(std::move(fn));
    else if (fn)
        fn();
}

void MainWindowFake::releaseOff()
{
    // Cleared before the callbacks run, so one that calls whenOff again is served at once instead
    // of being queued.
    holdOff = false;
    // The queue is emptied into a local first. A callback that sets holdOff and queues another
    // function then cannot disturb the loop, and the new function waits for the next release.
    auto waiting = std::exchange(offWaiting, {});
    for (auto &fn : waiting)
        if (fn)
            fn();
}

void MainWindowFake::setRelayButton(int r, int state)
{
    // A relay number outside 1..4 leaves relayState alone but still reaches the log and
    // relayHistory, so a test can detect it.
    calls << QStringLiteral("setRelayButton(%1,%2)").arg(r).arg(state);
    if (r >= 1 && r <= 4)
        relayState[r] = state;
    relayHistory.emplace_back(r, state);
}

void MainWindowFake::setRelayButtonEnabled(int r, bool enabled)
{
    // There is no history for this property, so a number outside 1..4 shows up only in calls.
    calls << QStringLiteral("setRelayButtonEnabled(%1,%2)").arg(r).arg(onOff(enabled));
    if (r >= 1 && r <= 4)
        relayEnabled[r] = enabled;
}

void MainWindowFake::setDioSwitch(bool on)
{
    calls << QStringLiteral("setDioSwitch(%1)").arg(onOff(on));
    dioSwitch = on;
}

void MainWindowFake::setDiLabel(const QString &text)
{
    calls << QStringLiteral("setDiLabel(%1)").arg(text);
    diLabel = text;
}

void MainWindowFake::setDiLabelVisible(bool visible)
{
    calls << QStringLiteral("setDiLabelVisible(%1)").arg(onOff(visible));
    diLabelVisible = visible;
}

void MainWindowFake::setDioMessage(const QString &text)
{
    calls << QStringLiteral("setDioMessage(%1)").arg(text);
    dioMessage = text;
}

void MainWindowFake::setDioMessageVisible(bool visible)
{
    calls << QStringLiteral("setDioMessageVisible(%1)").arg(onOff(visible));
    dioMessageVisible = visible;
}

void MainWindowFake::setEntryEnabled(MainEntry e, bool enabled)
{
    calls << QStringLiteral("setEntryEnabled(%1,%2)").arg(QLatin1String(mainEntryName(e)), onOff(enabled));
    // The first use of an entry creates its default state; later setters change one property and
    // leave the others. The entryCalls list keeps the order across all entries.
    entries[e].enabled = enabled;
    entryCalls.push_back({e, EntryProperty::Enabled, enabled ? 1u : 0u});
}

void MainWindowFake::setEntryVisible(MainEntry e, bool visible)
{
    calls << QStringLiteral("setEntryVisible(%1,%2)").arg(QLatin1String(mainEntryName(e)), onOff(visible));
    entries[e].visible = visible;
    entryCalls.push_back({e, EntryProperty::Visible, visible ? 1u : 0u});
}

void MainWindowFake::setEntryChecked(MainEntry e, bool checked)
{
    calls << QStringLiteral("setEntryChecked(%1,%2)").arg(QLatin1String(mainEntryName(e)), onOff(checked));
    entries[e].checked = checked;
    entryCalls.push_back({e, EntryProperty::Checked, checked ? 1u : 0u});
}

void MainWindowFake::setEntryColour(MainEntry e, std::uint32_t colour)
{
    calls << QStringLiteral("setEntryColour(%1,0x%2)")
                 .arg(QLatin1String(mainEntryName(e)))
                 .arg(colour, 8, 16, QLatin1Char('0'));
    entries[e].colour = colour;
    // Colours share the numeric value field with the flags, which are stored there as 1 or 0; the
    // property tells them apart.
    entryCalls.push_back({e, EntryProperty::Colour, colour});
}

void MainWindowFake::showPictureWindow()
{
    calls << QStringLiteral("showPictureWindow()");
    // Counted before the hook, so the hook can tell the first showing from later ones.
    ++pictureWindowShows;
    if (onPictureWindow)
        onPictureWindow();
}

void MainWindowFake::showPasswordChange()
{
    calls << QStringLiteral("showPasswordChange()");
    ++passwordChangeShows;
    if (onPasswordChange)
        onPasswordChange();
}

void MainWindowFake::endProgram(int exitStatus)
{
    // The request is only recorded and control returns, so the calling code must stop by itself
    // after asking for the end.
    calls << QStringLiteral("endProgram(%1)").arg(exitStatus);
    endRequested = true;
    endStatus = exitStatus;
}

MainWindowFake::EntryState MainWindowFake::entry(MainEntry e) const
{
    // An entry never set gives the default state without being added to the map.
    auto it = entries.find(e);
    return it == entries.end() ? EntryState{} : it->second;
}

std::vector<MainWindowFake::EntryCall> MainWindowFake::callsFor(MainEntry e) const
{
    // Returns copies in call order, so the result stays unchanged when further calls arrive.
    std::vector<EntryCall> out;
    for (const EntryCall &c : entryCalls)
        if (c.entry == e)
            out.push_back(c);
    return out;
}

void MainWindowFake::Refresh_Graph()
{
    calls << QStringLiteral("Refresh_Graph()");
    if (onRefreshGraph)
        onRefreshGraph();
}

void MainWindowFake::Refresh_Limits()
{
    // No state or hook is behind this call; its place in calls is all that a test can check.
    calls << QStringLiteral("Refresh_Limits()");
}

void MainWindowFake::Init_Channels()
{
    calls << QStringLiteral("Init_Channels()");
}

void MainWindowFake::showPicturePopup(const QPoint &screenPoint)
{
    calls << QStringLiteral("showPicturePopup(%1,%2)").arg(screenPoint.x()).arg(screenPoint.y());
}

void MainWindowFake::mnuHelp_Click(int index)
{
    calls << QStringLiteral("mnuHelp_Click(%1)").arg(index);
}

void MainWindowFake::setStatusGridCell(int row, int col)
{
    calls << QStringLiteral("setStatusGridCell(%1,%2)").arg(row).arg(col);
}

void MainWindowFake::closeSerialPort()
{
    calls << QStringLiteral("closeSerialPort()");
}

void MainWindowFake::startRelayTimer(int r, int intervalMs)
{
    // No timer is started and the relay state stays as it is; a test must simulate the expiry
    // itself.
    calls << QStringLiteral("startRelayTimer(%1,%2)").arg(r).arg(intervalMs);
}

void MainWindowFake::OpenDIOLink()
{
    // Opening the link does not change dioSwitch or the labels, which have setters of their own.
    calls << QStringLiteral("OpenDIOLink()");
}

void MainWindowFake::CloseDIOLink()
{
    calls << QStringLiteral("CloseDIOLink()");
}

void MainWindowFake::userLevelApplied(std::int16_t level)
{
    // The hook receives the level after it is logged; the fake keeps no current level.
    calls << QStringLiteral("userLevelApplied(%1)").arg(level);
    if (onUserLevelApplied)
        onUserLevelApplied(level);
}

void MainWindowFake::initBackGroundColors()
{
    calls << QStringLiteral("initBackGroundColors()");
}

MarkerPosition MainWindowFake::markerPosition(bool spectrumGraph, int k) const
{
    // Reads go to a list of their own, so that querying a marker does not alter the sequence of
    // actions in calls.
    markerReads << QStringLiteral("markerPosition(%1,%2)").arg(spectrumGraph ? QStringLiteral("s") : QStringLiteral("t")).arg(k);
    // The key pairs the graph with the window number, so window 3 has separate positions on the
    // spectrum and time graphs. A marker without an entry gives a default position.
    const auto it = markers.find({spectrumGraph, k});
    return it == markers.end() ? MarkerPosition{} : it->second;
}

void MainWindowFake::SetTemplatePlotAttributes()
{
    calls << QStringLiteral("SetTemplatePlotAttributes()");
}
