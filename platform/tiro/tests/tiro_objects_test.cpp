// The library's objects: lists, views, errors, devices, modules and channels,
// and the units present now.
#include "tirotest.h"

#include <cmath>
#include <sys/stat.h>

#include "tiroinventory.h"

using namespace tiro;
using namespace tirotest;

namespace
{

// Walks the object tree of the library from the system down through devices, modules, groups and
// channels to trigger parameters, and checks what the handles answer in each state. Objects are
// reached through views: as<> gives another view of the same object or an error, so settings made
// through one view show in the others. Handles outlive what they point to and then answer with an
// error that tells a closed system from a removed object. The simulated units come from
// tirosim.ini in the home folder, from setUnits or from built-in defaults, and the last tests
// check how that file is read.
class TiroObjects : public TiroTest
{
};

TEST_F(TiroObjects, ItemsOutsideEveryListGiveSubscriptOutOfRangeWhileOptionZeroWorks)
{
    Rig r = makeRig(1);
    auto groups = GET(Object(r.module).as<AcqModuleDetail>()->ChannelGroups());
    auto channels = GET(GET(GET(groups.Item(1)).as<AcqChannelGroup>()).Channels());
    auto c = r.channel(1, 1);
    auto ranges = GET(GET(Object(c).as<AcqAnalogChannel>()).Ranges());
    auto types = GET(c.TriggerTypes());
    auto params = GET(GET(types.Item(9)).Parameters());
    list(r, c);
    // The lists have different types of their own, so each is turned into the common collection
    // view and one loop can check them all.
    struct Case {
        const char *what;
        AcqCollection list;
        int count;
    } cases[] = {
        {"units", GET(GET(r.device.Units()).as<AcqCollection>()), 3},
        {"modules", GET(r.device.Modules()), 1},
        {"groups", groups, 2},
        {"channels", channels, 8},
        {"ranges", ranges, 10},
        {"trigger types", GET(Object(types).as<AcqCollection>()), 10},
        {"parameters", params, 2},
        {"scan list", GET(Object(r.scanList).as<AcqCollection>()), 1},
        {"devices", GET(Object(r.system).as<AcqCollection>()), 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(GET(k.list.Count()), k.count);
        EXPECT_EQ(errorOf(k.list.Item(0)), err::OutOfRange);
        // Both ends are tried: 0 and count + 1 fail, 1 and count work. For the ten ranges that
        // means 0 and 11 fail while 1 and 10 are valid.
        EXPECT_EQ(errorOf(k.list.Item(k.count + 1)), err::OutOfRange);
        EXPECT_TRUE(k.list.Item(1).ok());
        EXPECT_TRUE(k.list.Item(k.count).ok());
    }
    // The same limits hold through the typed views, which have an Item of their own, and for
    // Attach.
    EXPECT_EQ(errorOf(r.system.Item(0)), err::OutOfRange);
    EXPECT_EQ(errorOf(GET(r.device.Units()).Item(4)), err::OutOfRange);
    EXPECT_EQ(errorOf(GET(r.device.Units()).Attach(0)), err::OutOfRange);
    EXPECT_EQ(errorOf(types.Item(11)), err::OutOfRange);

    // The device's option list counts from 0.
    auto options = GET(r.device.Options());
    // Valid positions here run from 0 to n - 1, so n itself is already outside, unlike in the
    // lists above.
    const int n = GET(options.Count());
    ASSERT_GE(n, 1);
    auto option = GET(GET(options.Item(0)).as<AcqOption>());
    EXPECT_DONE(option.Select());
    EXPECT_EQ(GET(option.IsSelected()), 1);
    EXPECT_EQ(errorOf(options.Item(-1)), err::OutOfRange);
    EXPECT_EQ(errorOf(options.Item(n)), err::OutOfRange);
    // The record keeps the position counted from 0, just as it was passed to Item.
    EXPECT_EQ(tirosim::recordOf(r.device)->settings.selectedOption, 0);
}

TEST_F(TiroObjects, RemovingADeviceRenumbersTheLaterOnesAndEndsTheRemovedOne)
{
    AcqSystem sys = createAcqSystem();
    AcqDevice a = GET(sys.AddDevice()), b = GET(sys.AddDevice()), c = GET(sys.AddDevice());
    EXPECT_EQ(GET(c.Index()), 3);
    EXPECT_DONE(GET(Object(sys).as<AcqEditableCollection>()).Remove(1));
    EXPECT_EQ(GET(sys.Count()), 2);
    // The index is the present place in the list, not a number given once: b moves from 2 to 1 and
    // c from 3 to 2, through handles taken before the removal.
    EXPECT_EQ(GET(b.Index()), 1);
    EXPECT_EQ(GET(c.Index()), 2);
    EXPECT_TRUE(GET(sys.Item(1)).sameAs(b));
    // The handle of the removed device does not pass over to the device that now has its index.
    EXPECT_EQ(errorOf(a.Index()), err::ObjectRemoved);
    EXPECT_EQ(errorOf(a.Units()), err::ObjectRemoved);
    EXPECT_EQ(errorOf(GET(Object(sys).as<AcqEditableCollection>()).Remove(3)), err::OutOfRange);
}

TEST_F(TiroObjects, EveryCallAfterCloseGivesTheClosedError)
{
    Rig r = makeRig(2);
    auto c = r.channel(1, 1);
    list(r, c);
    // The system is closed while a device is still armed, so closing needs no Disarm first.
    EXPECT_DONE(r.device.Arm());
    EXPECT_DONE(r.system.Close());
    EXPECT_EQ(errorOf(r.system.AddDevice()), err::SystemClosed);
    EXPECT_EQ(errorOf(r.system.Count()), err::SystemClosed);
    // A second Close is an error too, not a silent success.
    EXPECT_EQ(errorOf(r.system.Close()), err::SystemClosed);
    EXPECT_EQ(errorOf(r.device.TriggerState()), err::SystemClosed);
    EXPECT_EQ(errorOf(r.module.Activate()), err::SystemClosed);
    EXPECT_EQ(errorOf(c.SetUnits(QStringLiteral("g"))), err::SystemClosed);
    EXPECT_EQ(errorOf(r.scanList.Count()), err::SystemClosed);
    EXPECT_EQ(errorOf(r.buffer.ScansAvailable()), err::SystemClosed);
    // Even asking for another view fails with the closed error, so code that changes views after
    // Close learns the real cause and not that a view is absent.
    EXPECT_EQ(errorOf(Object(c).as<AcqIcpChannel>()), err::SystemClosed);
    const Result<std::int32_t> closed = r.device.IsActive();
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error().description, QStringLiteral("The acquisition system is closed."));
    // The source names the view and the method called, which lets a caller report where the error
    // arose.
    EXPECT_EQ(closed.error().source, QStringLiteral("AcqDevice.IsActive"));
}

TEST_F(TiroObjects, ViewsFollowTheGroupAndAMissingOneGives438)
{
    Rig icp = makeRig(2); // 1054: ICP group first
    auto groups = GET(Object(icp.module).as<AcqModuleDetail>()->ChannelGroups());
    // The groups are kept as plain objects because each offers different views, and asking for
    // them is what is tested here.
    Object g1 = GET(groups.Item(1)), g2 = GET(groups.Item(2));
    EXPECT_EQ(GET(GET(g1.as<AcqChannelGroupInfo>()).TypeCode()), 0x10027);
    EXPECT_EQ(GET(GET(g2.as<AcqChannelGroupInfo>()).TypeCode()), 1);
    const auto krx = g1.as<AcqKrx18Module>();
    ASSERT_FALSE(krx.ok());
    EXPECT_EQ(krx.error().number, err::NoSuchView);
    EXPECT_EQ(krx.error().description, QStringLiteral("Object doesn't support this property or method"));
    EXPECT_EQ(errorOf(g2.as<AcqIcpModule>()), err::NoSuchView);
    // Channels reached through the ICP view of the group offer the ICP view and the general analog
    // view at once, but not the KRX18 one.
    auto icpChannel = GET(GET(GET(g1.as<AcqIcpModule>()).IcpChannels()).Item(3));
    EXPECT_TRUE(icpChannel.as<AcqIcpChannel>().ok());
    EXPECT_TRUE(icpChannel.as<AcqAnalogChannel>().ok());
    EXPECT_EQ(errorOf(icpChannel.as<AcqKrx18Channel>()), err::NoSuchView);
    EXPECT_EQ(GET(GET(icpChannel.as<AcqNamedItem>()).Kind()), 5);
    EXPECT_EQ(GET(GET(icpChannel.as<AcqChannel>()).Number()), 3);
    EXPECT_EQ(errorOf(Object(icp.device).as<AcqModule>()), err::NoSuchView);
    // An object that holds nothing gives NotSet, which differs from a real object without the
    // requested view.
    EXPECT_EQ(errorOf(Object().as<AcqDevice>()), err::NotSet);
    // A view class made straight from the wrong object still answers 438.
    EXPECT_EQ(errorOf(AcqDevice(icp.module.node()).Arm()), err::NoSuchView);

    Rig k = makeRig(1); // 1038: KRX18 group first
    auto kg = GET(GET(Object(k.module).as<AcqModuleDetail>()->ChannelGroups()).Item(1));
    EXPECT_EQ(GET(GET(kg.as<AcqChannelGroupInfo>()).TypeCode()), 0x110023);
    // The same questions for the other kind of unit, with the last of the eight channels: here the
    // KRX18 view exists and the ICP view does not.
    auto kc = GET(GET(GET(kg.as<AcqKrx18Module>()).Channels()).Item(8));
    EXPECT_TRUE(kc.as<AcqKrx18Channel>().ok());
    EXPECT_EQ(errorOf(kc.as<AcqIcpChannel>()), err::NoSuchView);
}

TEST_F(TiroObjects, EachTypeCodeHasItsLayoutAndRanges)
{
    // The code 4711 stands for one without a layout of its own: it gets the same groups and the
    // same range as 1054.
    tirosim::setUnits({{QStringLiteral("A"), 1038, {}}, {QStringLiteral("B"), 1054, {}},
                       {QStringLiteral("C"), 1055, {}}, {QStringLiteral("D"), 4711, {}}});
    struct Case {
        int unit;
        std::vector<std::pair<int, int>> groups; // type code, channels
        // The place in this list, counted from 1, is the number SetRange takes. For the 1038,
        // range 7 is 0.2 V and range 8 is 0.1 V.
        std::vector<float> ranges;
    } cases[] = {
        {1, {{0x110023, 8}, {0x110020, 2}}, {25, 5, 2.5f, 1, 0.5f, 0.25f, 0.2f, 0.1f, 0.05f, 0.025f}},
        {2, {{0x10027, 4}, {1, 2}}, {10}},
        {3, {{0x10027, 4}, {0x11001C, 1}}, {40}},
        {4, {{0x10027, 4}, {1, 2}}, {10}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.unit);
        Rig r = makeRig(k.unit);
        auto groups = GET(Object(r.module).as<AcqModuleDetail>()->ChannelGroups());
        ASSERT_EQ(GET(groups.Count()), int(k.groups.size()));
        int place = 0;
        for (int g = 1; g <= int(k.groups.size()); ++g) {
            Object group = GET(groups.Item(g));
            EXPECT_EQ(GET(GET(group.as<AcqChannelGroupInfo>()).TypeCode()), k.groups[size_t(g - 1)].first);
            auto channels = GET(GET(group.as<AcqChannelGroup>()).Channels());
            ASSERT_EQ(GET(channels.Count()), k.groups[size_t(g - 1)].second);
            for (int n = 1; n <= GET(channels.Count()); ++n) {
                ++place;
                Object c = GET(channels.Item(n));
                EXPECT_EQ(GET(GET(c.as<AcqNamedItem>()).Kind()), 5);
                // Channel numbers start again at 1 in each group. The ninth channel of the 1038 is
                // number 1 of its second group.
                EXPECT_EQ(GET(GET(c.as<AcqChannel>()).Number()), n);
                auto analog = GET(c.as<AcqAnalogChannel>());
                // A new channel stands at range 1, which is 25 V on the 1038, so a test that needs
                // a finer range has to set it.
                EXPECT_EQ(GET(analog.Range()), 1);
                auto ranges = GET(analog.Ranges());
                ASSERT_EQ(GET(ranges.Count()), int(k.ranges.size()));
                for (int i = 1; i <= int(k.ranges.size()); ++i)
                    EXPECT_FLOAT_EQ(GET(GET(GET(ranges.Item(i)).as<AcqRange>()).FullScale()), k.ranges[size_t(i - 1)]);
            }
        }
    }
}

TEST_F(TiroObjects, AttachBindsTheUnitAndActivateNeedsItPresentUnderItsName)
{
    Rig r = makeRig(1);
    EXPECT_EQ(GET(GET(Object(r.module).as<AcqNamedItem>()).Name()), QStringLiteral("Sim1038-1"));
    // Attach copies the unit's name into both the name and the identity. The two can be changed
    // separately afterwards, and Activate looks for the identity.
    EXPECT_EQ(GET(r.module.Identity()), QStringLiteral("Sim1038-1"));
    EXPECT_EQ(GET(r.module.TypeCode()), 1038);
    EXPECT_EQ(GET(r.module.IsActive()), 1);

    // Renamed in the configuration applet: the unit of the old name is gone.
    tirosim::setUnits({{QStringLiteral("Bench-A"), 1038, {}}});
    // Changing the units present does not reach into the module. It is reset here so that Activate
    // has to look for its unit again.
    EXPECT_DONE(r.module.Reset());
    EXPECT_EQ(GET(r.module.IsActive()), 0);
    const Status gone = r.module.Activate();
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().number, err::UnitNotPresent);
    EXPECT_EQ(gone.error().description, QStringLiteral("The hardware unit is not present."));
    EXPECT_EQ(errorOf(GET(Object(r.module).as<AcqModuleDetail>()).Refresh()), err::ModuleInactive);

    // The same name with another type code is not that unit either.
    tirosim::setUnits({{QStringLiteral("Sim1038-1"), 1054, {}}});
    // Name and type code must both match. A match by name alone would activate a 1038 module on a
    // 1054 unit.
    EXPECT_EQ(errorOf(r.module.Activate()), err::UnitNotPresent);

    // Bound again to the unit under its new name.
    tirosim::setUnits({{QStringLiteral("Bench-A"), 1038, {}}});
    EXPECT_DONE(r.module.SetIdentity(QStringLiteral("Bench-A")));
    // Activation works again on the same module object, so a renamed unit needs a new identity but
    // no new Attach.
    EXPECT_DONE(r.module.Activate());
    EXPECT_EQ(errorOf(r.module.SetIdentity(QString())), err::InvalidArgument);
}

TEST_F(TiroObjects, ResettingAndClearingTheModuleEndsItsChannelsAndSubListsClear)
{
    Rig r = makeRig(1);
    auto detail = GET(Object(r.module).as<AcqModuleDetail>());
    for (auto sub : {detail.SubListA(), detail.SubListB(), detail.SubListC(), detail.SubListD()}) {
        EXPECT_EQ(GET(GET(sub).Count()), 0);
        // Clearing a list that is already empty succeeds, so callers need not check the count
        // first.
        EXPECT_DONE(GET(Object(GET(sub)).as<AcqEditableCollection>()).Clear());
    }
    auto c = r.channel(1, 2);
    list(r, c);
    EXPECT_DONE(r.module.Reset());
    // The channel stays in the scan list through the reset, which is why the error names the
    // module and not an empty list.
    EXPECT_EQ(errorOf(r.device.Arm()), err::ModuleInactive);
    EXPECT_DONE(GET(Object(GET(detail.ChannelGroups())).as<AcqEditableCollection>()).Clear());
    EXPECT_EQ(GET(GET(detail.ChannelGroups()).Count()), 0);
    // Clearing the groups ends the channels in them. A handle taken before answers that its object
    // was removed, although the module itself still exists.
    EXPECT_EQ(errorOf(c.SetUnits(QStringLiteral("g"))), err::ObjectRemoved);

    // Removing the module from the device ends the module itself.
    EXPECT_DONE(GET(Object(GET(r.device.Modules())).as<AcqEditableCollection>()).Remove(1));
    EXPECT_EQ(errorOf(r.module.TypeCode()), err::ObjectRemoved);
    // Asked twice on purpose: the first error must not change what the handle answers next.
    EXPECT_EQ(errorOf(r.module.TypeCode()), err::ObjectRemoved);
}

TEST_F(TiroObjects, AddingAListedChannelAgainAnswersOneAndChangesNothing)
{
    Rig r = makeRig(1);
    auto c1 = r.channel(1, 1), c2 = r.channel(1, 2);
    EXPECT_EQ(GET(r.scanList.Add(c1)), 0);
    EXPECT_EQ(GET(r.scanList.Add(c2)), 0);
    // Add answers 0 for a new entry and 1 for one already listed. Both are successes, so a caller
    // who cares has to look at the value and not only at ok().
    EXPECT_EQ(GET(r.scanList.Add(c1)), 1);
    EXPECT_EQ(GET(r.scanList.Count()), 2);
    EXPECT_TRUE(GET(r.scanList.Item(1)).sameAs(c1));
    EXPECT_TRUE(GET(r.scanList.Item(2)).sameAs(c2));
    // Only channels of this device's own modules can be listed.
    Rig other = makeRig(1);
    // The other rig has the same unit, group and channel numbers but belongs to another system.
    // Membership goes by the object and not by the numbers.
    EXPECT_EQ(errorOf(r.scanList.Add(other.channel(1, 1))), err::InvalidArgument);
    EXPECT_EQ(errorOf(r.scanList.Add(r.module)), err::InvalidArgument);
    EXPECT_DONE(GET(Object(r.scanList).as<AcqEditableCollection>()).Clear());
    EXPECT_EQ(GET(r.scanList.Count()), 0);
    // Clearing the scan list leaves the module active, so this error can only come from the empty
    // list.
    EXPECT_EQ(errorOf(r.device.Arm()), err::ScanListEmpty);
}

TEST_F(TiroObjects, ChannelSettingsAreKeptAndReadBack)
{
    Rig r = makeRig(1);
    auto c = r.channel(1, 3);
    auto named = GET(Object(c).as<AcqNamedItem>());
    auto krx = GET(Object(c).as<AcqKrx18Channel>());
    EXPECT_DONE(named.SetName(QStringLiteral("Hammer")));
    EXPECT_DONE(c.SetUnits(QStringLiteral("lbf")));
    EXPECT_DONE(c.Enable());
    setRange(c, 7);
    EXPECT_DONE(c.SetScaleOffset(0.5));
    EXPECT_DONE(c.SetScaleFactor(40.0));
    EXPECT_DONE(c.SetScaleOption(2));
    EXPECT_DONE(krx.SetCoupling(2));
    EXPECT_DONE(krx.SetFilterType(2));
    EXPECT_DONE(krx.SetFilterCutoff(10));
    EXPECT_DONE(krx.SetIcp(1));
    EXPECT_DONE(krx.SetOverloadDetect(1));
    // The overload level belongs to the group, not to a single channel, so it is set through the
    // group's KRX18 view.
    auto krxModule = GET(GET(GET(Object(r.module).as<AcqModuleDetail>()->ChannelGroups()).Item(1)).as<AcqKrx18Module>());
    EXPECT_DONE(krxModule.SetOverloadLevel(90.0f));

    // Reading starts only after the last setter, so a setter that overwrote another one's value
    // would show here.
    EXPECT_EQ(GET(named.Name()), QStringLiteral("Hammer"));
    EXPECT_EQ(GET(c.Units()), QStringLiteral("lbf"));
    EXPECT_TRUE(GET(c.IsEnabled()));
    EXPECT_EQ(GET(GET(Object(c).as<AcqAnalogChannel>()).Range()), 7);
    EXPECT_DOUBLE_EQ(GET(c.ScaleOffset()), 0.5);
    EXPECT_DOUBLE_EQ(GET(c.ScaleFactor()), 40.0);
    EXPECT_EQ(GET(c.ScaleOption()), 2);
    EXPECT_EQ(GET(krx.Coupling()), 2);
    EXPECT_EQ(GET(krx.FilterType()), 2);
    EXPECT_EQ(GET(krx.FilterCutoff()), 10);
    EXPECT_EQ(GET(krx.Icp()), 1);
    EXPECT_EQ(GET(krx.OverloadDetect()), 1);
    EXPECT_FLOAT_EQ(GET(krxModule.OverloadLevel()), 90.0f);

    // Trigger parameters are singles and read back unchanged.
    auto t = GET(GET(c.TriggerTypes()).Item(9));
    auto p1 = GET(GET(GET(t.Parameters()).Item(1)).as<AcqTriggerParameter>());
    auto p2 = GET(GET(GET(t.Parameters()).Item(2)).as<AcqTriggerParameter>());
    // Works out to about 0.0000002. Such a small level would be lost if the parameter were rounded
    // to a fixed number of decimals, so the comparisons below are exact.
    const float level = 0.1f / 100 * 0.2f * 1.0f / 1000;
    EXPECT_DONE(p1.SetValue(level));
    // The second value is computed from the first as read back, so it can only match below if the
    // first came back unchanged.
    EXPECT_DONE(p2.SetValue(0.1f * GET(p1.Value())));
    EXPECT_EQ(GET(p1.Value()), level);
    EXPECT_EQ(GET(p2.Value()), 0.1f * level);

    // Values a setter does not take.
    EXPECT_EQ(errorOf(GET(Object(c).as<AcqAnalogChannel>()).SetRange(11)), err::OutOfRange);
    EXPECT_EQ(errorOf(GET(Object(c).as<AcqAnalogChannel>()).SetRange(0)), err::OutOfRange);
    EXPECT_EQ(errorOf(c.SetScaleFactor(std::nan(""))), err::InvalidArgument);
    EXPECT_EQ(errorOf(named.SetName(QString(256, QLatin1Char('x')))), err::InvalidArgument);
    EXPECT_EQ(errorOf(p1.SetValue(INFINITY)), err::InvalidArgument);
    EXPECT_EQ(errorOf(r.config.SetScanRate(0)), err::InvalidArgument);
    EXPECT_EQ(errorOf(r.config.SetPreTriggerScans(-1)), err::InvalidArgument);
    EXPECT_EQ(errorOf(r.buffer.SetBufferScans(0)), err::InvalidArgument);
    // The limit is 16,777,216 scans, or 2 to the power of 24. One more is refused, and the next
    // line shows that the limit itself is accepted.
    EXPECT_EQ(errorOf(r.buffer.SetBufferScans(16777217)), err::InvalidArgument);
    EXPECT_DONE(r.buffer.SetBufferScans(16777216));
}

TEST_F(TiroObjects, TheTraceListsTheSetterCallsInOrderAndTheSettingsAsLastSet)
{
    Rig r = makeRig(1);
    auto c = r.channel(1, 1);
    list(r, c);
    setRange(c, 7);
    EXPECT_DONE(r.config.SetScanRate(51200.0f));
    EXPECT_DONE(r.buffer.OptionD(false));
    EXPECT_DONE(r.buffer.OptionE(true));
    EXPECT_DONE(r.buffer.SetBufferScans(49152));
    selectTrigger(c, 9, 0.02f);
    EXPECT_DONE(r.config.SetPreTriggerScans(819));
    EXPECT_DONE(r.config.SetPostTriggerScans(7373));
    EXPECT_DONE(r.device.Arm());

    const auto rec = tirosim::recordOf(r.device);
    ASSERT_TRUE(rec);
    // An entry names its target by identity, group, channel, trigger type and parameter, so
    // Sim1038-1/1/1/9/1 is parameter 1 of type 9 on the first channel. The first three entries
    // come from makeRig, and list and selectTrigger add two each. A change in the order of calls
    // inside these helpers changes this list.
    EXPECT_EQ(rec->trace, (QStringList{
                              "Units.Attach(1)",
                              "Sim1038-1.Activate()",
                              "Sim1038-1.Refresh()",
                              "ScanList.Add(Sim1038-1/1/1)",
                              "Sim1038-1/1/1.Enable(true)",
                              "Sim1038-1/1/1.SetRange(7)",
                              "Acquisition.SetScanRate(51200)",
                              "Buffer.OptionD(false)",
                              "Buffer.OptionE(true)",
                              "Buffer.SetBufferScans(49152)",
                              "Sim1038-1/1/1/9/1.SetValue(0.0199999996)",
                              "Sim1038-1/1/1/9.Select()",
                              "Acquisition.SetPreTriggerScans(819)",
                              "Acquisition.SetPostTriggerScans(7373)",
                              "Arm()",
                          }));
    EXPECT_EQ(rec->settings.scanRate, 51200.0f);
    EXPECT_EQ(rec->settings.bufferScans, 49152);
    EXPECT_EQ(rec->settings.preTriggerScans, 819);
    EXPECT_EQ(rec->settings.postTriggerScans, 7373);
    // OptionA to OptionE fill places 0 to 4, so D is 3 and E is 4. The optional keeps an option
    // set to false apart from one that was not set.
    EXPECT_EQ(rec->settings.bufferOptions[3], std::optional<bool>(false));
    EXPECT_EQ(rec->settings.bufferOptions[4], std::optional<bool>(true));
    EXPECT_FALSE(rec->settings.bufferOptions[0].has_value());
    EXPECT_EQ(rec->settings.triggerChannel, QStringLiteral("Sim1038-1/1/1"));
    EXPECT_EQ(rec->settings.triggerType, 9);
    EXPECT_EQ(tirosim::deviceRecords().size(), 1u);
    // What was set reads back; pre-trigger scans at most the buffer's.
    EXPECT_EQ(GET(r.config.PreTriggerScans()), 819);
    EXPECT_DONE(r.buffer.SetBufferScans(500));
    // Set to 819 and read back as 500: the getter gives the smaller of the scans set and the
    // buffer size.
    EXPECT_EQ(GET(r.config.PreTriggerScans()), 500);
}

TEST_F(TiroObjects, FaultSwitchesFailTheNthCallOrEveryCall)
{
    Rig r = makeRig(2);
    list(r, r.channel(1, 1));
    // Calls are counted from here on: the first Arm passes, the second fails and the third passes
    // again. The name may be given without its view, as here, or with it, as in failAlways below.
    tirosim::failOn(QStringLiteral("Arm"), 2);
    EXPECT_DONE(r.device.Arm());
    const Status second = r.device.Arm();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().number, err::Simulated);
    EXPECT_EQ(second.error().description, QStringLiteral("Simulated failure."));
    EXPECT_DONE(r.device.Arm()); // once only

    // The source is left empty in the error given here. The library fills in the name of the
    // failing method, which is checked in the loop.
    tirosim::failAlways(QStringLiteral("AcqModule.Activate"), Error{-7, {}, QStringLiteral("Unit busy")});
    for (int i = 0; i < 3; ++i) {
        const Status s = r.module.Activate();
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().number, -7);
        EXPECT_EQ(s.error().description, QStringLiteral("Unit busy"));
        EXPECT_EQ(s.error().source, QStringLiteral("AcqModule.Activate"));
    }
    tirosim::clearFaults();
    EXPECT_DONE(r.module.Activate());
}

TEST_F(TiroObjects, IcpFaultShowsWhileTheSwitchIsSetAndTheIcpIsOn)
{
    // The switches go by position, so "0 1" means no fault on channel 1 and a fault on channel 2.
    // The file is written before the rig is made, so that Line-7 is the unit at place 1.
    writeHomeFile(QStringLiteral("tirosim.ini"), "[unit]\nname = Line-7\ntype = 1054\nicp_fault = 0 1\n");
    Rig r = makeRig(1);
    // Each call gets a new view of the channel. The settings must therefore live in the channel
    // itself, or SetIcp on one view would not show in the next.
    auto ch = [&](int n) { return GET(Object(r.channel(1, n)).as<AcqIcpChannel>()); };
    EXPECT_EQ(GET(ch(2).IcpFault()), 0); // ICP off
    EXPECT_DONE(ch(2).SetIcp(true));
    EXPECT_DONE(ch(1).SetIcp(true));
    EXPECT_EQ(GET(ch(2).IcpFault()), 1);
    EXPECT_EQ(GET(ch(1).IcpFault()), 0);
    EXPECT_TRUE(GET(ch(2).Icp()));
    // ICP is already on for this channel, so setting the switch is enough for the fault to show.
    tirosim::setIcpFault(QStringLiteral("Line-7"), 1, true);
    EXPECT_EQ(GET(ch(1).IcpFault()), 1);
    // The file is read at every query: the switch cleared there shows at once.
    writeHomeFile(QStringLiteral("tirosim.ini"), "[unit]\nname = Line-7\ntype = 1054\n");
    EXPECT_EQ(GET(ch(2).IcpFault()), 0);
}

// --- the units present now --------------------------------------------------------------

TEST_F(TiroObjects, WithoutTheFileThereAreTheThreeDefaultUnits)
{
    AcqSystem sys = createAcqSystem();
    auto units = GET(GET(sys.AddDevice()).Units());
    ASSERT_EQ(GET(units.Count()), 3);
    const std::pair<const char *, int> want[] = {{"Sim1038-1", 1038}, {"Sim1054-1", 1054}, {"Sim1055-1", 1055}};
    for (int u = 1; u <= 3; ++u) {
        auto info = GET(units.Item(u));
        EXPECT_EQ(GET(GET(Object(info).as<AcqNamedItem>()).Name()), QLatin1String(want[u - 1].first));
        EXPECT_EQ(GET(info.TypeCode()), want[u - 1].second);
    }
}

TEST_F(TiroObjects, TheFileIsReadAtEveryQueryAndEveryDeviceListsTheSameUnits)
{
    AcqSystem sys = createAcqSystem();
    // Both lists are fetched before the file exists. They must look up the units at each call
    // instead of keeping those found at the start.
    auto u1 = GET(GET(sys.AddDevice()).Units()), u2 = GET(GET(sys.AddDevice()).Units());
    writeHomeFile(QStringLiteral("tirosim.ini"),
                  "[unit]\nname = Bay 1\ntype = 1055\n\n[unit]\nname = Bay 2\ntype = 1038\n");
    ASSERT_EQ(GET(u1.Count()), 2);
    for (auto *units : {&u1, &u2})
        EXPECT_EQ(GET(GET(Object(GET(units->Item(2))).as<AcqNamedItem>()).Name()), QStringLiteral("Bay 2"));
    writeHomeFile(QStringLiteral("tirosim.ini"), "[unit]\nname = Bay 3\ntype = 1054\n");
    EXPECT_EQ(GET(u1.Count()), 1);
    EXPECT_EQ(GET(GET(u2.Item(1)).TypeCode()), 1054);
    // After the file shrinks to one unit, a place that was valid a moment ago is out of range.
    EXPECT_EQ(errorOf(u2.Item(2)), err::OutOfRange);
}

TEST(TiroUnitsFile, BadEntriesAreSkippedEachWithOneLine)
{
    struct Case {
        const char *what;
        QByteArray text;
        QStringList names;
        // The number of problem lines expected. The first row shows what is tolerated without one:
        // other letter case, spaces around keys, a comma between switches and a negative type
        // code.
        int problems;
    } cases[] = {
        {"good", "[unit]\nname = A\ntype = 1038\n[UNIT]\n NAME = B \nType=-5\nicp_fault = 1,0\n", {"A", "B"}, 0},
        {"duplicate name", "[unit]\nname = A\ntype = 1038\n[unit]\nname = A\ntype = 1054\n", {"A"}, 1},
        {"empty name", "[unit]\nname =\ntype = 1038\n", {}, 1},
        {"64 characters", "[unit]\nname = " + QByteArray(64, 'n') + "\ntype = 1038\n", {}, 1},
        {"63 characters", "[unit]\nname = " + QByteArray(63, 'n') + "\ntype = 1038\n", {QString(63, 'n')}, 0},
        {"control character", "[unit]\nname = A\x01" "B\ntype = 1038\n", {}, 1},
        {"bad type", "[unit]\nname = A\ntype = 10x38\n", {}, 1},
        {"type beyond 32 bits", "[unit]\nname = A\ntype = 4294967296\n", {}, 1},
        {"no type", "[unit]\nname = A\n", {}, 1},
        {"bad switch", "[unit]\nname = A\ntype = 1054\nicp_fault = 0 2\n", {}, 1},
        {"too many switches", "[unit]\nname = A\ntype = 1054\nicp_fault = 0 0 0 0 0\n", {}, 1},
        {"unknown key", "[unit]\nname = A\ntype = 1054\ncolour = red\n", {}, 1},
        {"line outside a unit", "name = A\n[unit]\nname = B\ntype = 1054\n", {"B"}, 1},
    };
    // A faulty key costs its whole unit and gives one line, while sound units next to it stay. Of
    // two units with the same name the first is kept.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const UnitsRead r = parseUnits(k.text);
        QStringList names;
        for (const Unit &u : r.units)
            names << u.name;
        EXPECT_EQ(names, k.names);
        EXPECT_EQ(r.problems.size(), k.problems) << r.problems.join('\n').toStdString();
    }
    QByteArray many;
    for (int i = 0; i < 70; ++i)
        many += "[unit]\nname = U" + QByteArray::number(i) + "\ntype = 1054\n";
    const UnitsRead r = parseUnits(many);
    // 70 units are given, the first 64 are kept, and each of the other 6 gives a problem line of
    // its own.
    EXPECT_EQ(r.units.size(), 64u);
    EXPECT_EQ(r.problems.size(), 6);
}

TEST_F(TiroObjects, AUnitsFileThatIsNotARegularFileIsNeverWaitedOn)
{
    const QString path = home() + QStringLiteral("/tirosim.ini");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    const UnitsRead r = readUnitsFile(path); // a pipe: must not block
    // A file that cannot be used gives the default units and one problem line, not an empty list.
    EXPECT_EQ(r.units, defaultUnits());
    EXPECT_EQ(r.problems.size(), 1);
    // The pipe has to go before a regular file can be written under the same path below.
    QFile::remove(path);

    // Only the first MiB of a huge file counts.
    QByteArray big = "[unit]\nname = First\ntype = 1054\n";
    // The filler is one line of 2 MiB of # signs, so the second unit begins beyond the part that
    // is read, while the first is complete before the filler starts.
    big += QByteArray(2 << 20, '#');
    big += "\n[unit]\nname = Late\ntype = 1054\n";
    writeHomeFile(QStringLiteral("tirosim.ini"), big);
    const UnitsRead b = readUnitsFile(path);
    ASSERT_EQ(b.units.size(), 1u);
    EXPECT_EQ(b.units[0].name, QStringLiteral("First"));
}

} // namespace
