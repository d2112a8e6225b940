/*
 * Simulates a data-acquisition library inside the process. Handles such as AcqDevice and
 * AcqChannel hold a shared pointer to a node, and their calls check the handle, the node's life
 * and any injected fault before they touch it. A unit is attached, activated and refreshed to get
 * channels, which are then listed and armed; arming copies the settings, a strike fixes the
 * trigger scan and end time, and a read computes the samples from the strike's number. No thread
 * or timer runs: device state moves when a call brings it up to the current time. The clock,
 * strikes, faults, units and device records are process-wide and are steered by the tirosim
 * functions at the end.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <QSaveFile>

#include "dspsimini.h"
#include "tiroconfigfile.h"
#include "tironodes.h"

namespace tiro
{

// Turns an error number into its fixed text. Unknown numbers get the general last text, so callers
// may pass any value; Sim::fault uses this for injected errors that carry no text.
QString errorDescription(std::int32_t number)
{
    switch (number) {
    case err::InvalidArgument:
        return QStringLiteral("Invalid procedure call or argument");
    case err::OutOfRange:
        return QStringLiteral("Subscript out of range");
    case err::NotSet:
        return QStringLiteral("Object variable or With block variable not set");
    case err::NoSuchView:
        return QStringLiteral("Object doesn't support this property or method");
    case err::SystemClosed:
        return QStringLiteral("The acquisition system is closed.");
    case err::ObjectRemoved:
        return QStringLiteral("The object was removed.");
    case err::UnitNotPresent:
        return QStringLiteral("The hardware unit is not present.");
    case err::ModuleInactive:
        return QStringLiteral("The module is not active.");
    case err::ScanListEmpty:
        return QStringLiteral("The scan list is empty.");
    case err::WriteFailed:
        return QStringLiteral("The configuration file could not be written.");
    case err::Simulated:
        return QStringLiteral("Simulated failure.");
    default:
        return QStringLiteral("Application-defined or object-defined error");
    }
}

Error makeError(std::int32_t number, const QString &source)
{
    return Error{number, source, errorDescription(number)};
}

namespace detail
{

namespace
{

// Seconds from arming to the first paced strike, also used when a re-arm finds that its next
// strike is already past.
constexpr double kStrikeDelay = simpart::kFirstStrikeDelay;
// Upper limit for pre-trigger, post-trigger and buffer scans alike. Pre plus post is therefore at
// most 33,554,432, well inside 32 bits.
constexpr std::int32_t kMaxScans = 16777216;

QString src(const char *cls, const char *op)
{
    return QLatin1String(cls) + QLatin1Char('.') + QLatin1String(op);
}

// Common gate of the calls; an empty result means go on. The fault switch is asked last, so a call
// that fails on a null or dead node does not use up a countdown set with failOn.
std::optional<Error> enter(const Node *n, const char *cls, const char *op)
{
    if (!n)
        return makeError(err::NotSet, src(cls, op));
    if (auto why = n->deadReason())
        return makeError(*why, src(cls, op));
    return sim().fault(cls, op);
}

// Appends one line to the device's record, with the node's path in front. SetRange(7) on channel 2
// of group 1 of Sim1038-1 becomes "Sim1038-1/1/2.SetRange(7)". A node without a live device or
// record leaves no line, and that is no error.
void trace(const Node &n, const QString &text)
{
    auto d = n.device.lock();
    if (!d || !d->record)
        return;
    const QString w = n.where();
    d->record->trace << (w.isEmpty() ? text : w + QLatin1Char('.') + text);
}

// Nine significant digits tell any two floats apart, so the trace shows the value really stored:
// 0.02f appears as 0.0199999996.
QString num(double v)
{
    return QString::number(v, 'g', 9);
}

// Copies the live settings into the record, so setters that change one of them call it after the
// change. The trigger channel is stored as path text, so renaming its module shows up at the next
// sync. The buffer options are not copied here; setOption writes those itself.
void syncSettings(DeviceNode &d)
{
    if (!d.record)
        return;
    tirosim::DeviceSettings &s = d.record->settings;
    s.scanRate = d.scanRate;
    s.preTriggerScans = d.pre;
    s.postTriggerScans = d.post;
    s.bufferScans = d.bufferScans;
    s.selectedOption = d.selectedOption;
    auto ch = d.triggerChannel.lock();
    s.triggerChannel = ch ? ch->where() : QString();
    s.triggerType = d.triggerType;
}

template <class T> std::shared_ptr<T> nodeAs(const std::shared_ptr<Node> &n)
{
    return std::dynamic_pointer_cast<T>(n);
}

// Builds a list that lives and dies with its owner. removesItems decides whether taking an item
// out also ends its life: true for modules and groups, false for the scan list, whose channels go
// on existing. base is the index callers use for the first item.
std::shared_ptr<ListNode> makeList(const std::shared_ptr<Node> &owner, std::initializer_list<View> views,
                                   bool editable, bool removesItems, QString where = {}, std::int32_t base = 1)
{
    auto l = std::make_shared<ListNode>(owner->core, views, editable, removesItems, std::move(where), base);
    l->owner = owner;
    l->hasOwner = true;
    l->device = owner->device;
    return l;
}

// Links a child to its owner weakly, so the tree has no ownership cycles. hasOwner tells a root
// from an orphan: deadReason reads a set flag with a vanished owner as removed. The device is
// copied from the owner, which must therefore have its own device set before it adopts anything.
void adopt(Node &child, const std::shared_ptr<Node> &owner)
{
    child.owner = owner;
    child.hasOwner = true;
    child.device = owner->device;
}

// Builds a device with its fixed parts, but does not put it into the system's list. The caller
// must do that, since the device list in Sim holds weak pointers and would not keep it alive.
std::shared_ptr<DeviceNode> newDevice(const std::shared_ptr<SystemNode> &sys)
{
    auto d = std::make_shared<DeviceNode>(sys->core);
    d->system = sys;
    // The device is its own device. This must come before the first adopt or makeList, which copy
    // the pointer from here to the children.
    d->device = d;
    d->record = std::make_shared<tirosim::DeviceRecord>();
    d->record->serial = ++sim().serial;
    // The record is held strongly and the device weakly: records stay readable after their device
    // is gone, until reset() drops them.
    sim().records.push_back(d->record);
    sim().devices.push_back(d);
    d->units = std::make_shared<UnitListNode>(sys->core);
    adopt(*d->units, d);
    d->modules = makeList(d, {}, true, true, QStringLiteral("Modules"));
    d->config = std::make_shared<ConfigNode>(sys->core);
    adopt(*d->config, d);
    d->scanList = makeList(d, {View::ScanList}, true, false, QStringLiteral("ScanList"));
    d->buffer = std::make_shared<BufferNode>(sys->core);
    adopt(*d->buffer, d);
    // Base 0, unlike the other lists, so the single option is reached with Item(0) and matches its
    // own index 0.
    d->options = makeList(d, {}, false, false, {}, 0);
    auto opt = std::make_shared<OptionNode>(sys->core, 0);
    adopt(*opt, d);
    opt->name = QStringLiteral("Start on trigger");
    opt->kind = 4;
    d->options->items.push_back(opt);
    syncSettings(*d);
    return d;
}

// The name is a label that SetName may change, while the identity is what Activate looks up among
// the present units. The new module has no channel groups yet; Refresh builds them once the module
// is active.
std::shared_ptr<ModuleNode> newModule(const std::shared_ptr<DeviceNode> &d, const QString &name, std::int32_t code,
                                      const QString &identity, std::int32_t identityOption)
{
    auto m = std::make_shared<ModuleNode>(d->core);
    adopt(*m, d);
    m->name = name;
    m->kind = 2;
    m->typeCode = code;
    m->identity = identity;
    m->identityOption = identityOption;
    m->groups = makeList(m, {}, true, true, QStringLiteral("ChannelGroups"));
    // The letter follows the position, so index 2 becomes SubListC, in step with the accessors
    // AcqModuleDetail defines.
    for (size_t i = 0; i < m->subLists.size(); ++i)
        m->subLists[i] = makeList(m, {}, true, true, QStringLiteral("SubList") + QChar(u'A' + char16_t(i)));
    d->modules->items.push_back(m);
    return m;
}

// The channel groups a unit of this type code offers.
struct GroupLayout {
    std::int32_t typeCode;
    int channels;
};

// Lists the groups in the order they are numbered. 1038 gets 8 + 2 channels, 1055 gets 4 + 1, and
// every other code gets 4 + 2, so an unknown type still yields channels.
std::vector<GroupLayout> layoutOf(std::int32_t code)
{
    if (code == 1038)
        return {{0x110023, 8}, {0x110020, 2}};
    if (code == 1055)
        return {{0x10027, 4}, {0x11001C, 1}};
    return {{0x10027, 4}, {1, 2}};
}

// Full-scale values in volts, in the order of the 1-based range number. Range 7 of a 1038 is 0.2,
// so reordering the table would change what existing SetRange calls mean.
std::vector<float> rangesOf(std::int32_t code)
{
    if (code == 1038)
        return {25.0f, 5.0f, 2.5f, 1.0f, 0.5f, 0.25f, 0.2f, 0.1f, 0.05f, 0.025f};
    if (code == 1055)
        return {40.0f};
    return {10.0f};
}

// Fills an empty group list; a second run on a filled one would add every group again, so Refresh
// checks first. Two counts run: number restarts in each group, place goes on through the unit. The
// first channel of a 1038's second group is number 1, place 9 and named Ch9.
void buildGroups(const std::shared_ptr<ModuleNode> &m)
{
    int place = 0;
    int gi = 0;
    const std::vector<float> ranges = rangesOf(m->typeCode);
    for (const GroupLayout &g : layoutOf(m->typeCode)) {
        auto group = std::make_shared<GroupNode>(m->core);
        // The group's owner is the list, whose owner is the module, so a channel's life is checked
        // through group, list, module and device.
        adopt(*group, m->groups);
        group->typeCode = g.typeCode;
        group->index = ++gi;
        group->kind = 3;
        group->name = QStringLiteral("Group %1").arg(gi);
        group->module = m;
        group->channels = makeList(group, {}, false, false);
        for (int c = 1; c <= g.channels; ++c) {
            auto ch = std::make_shared<ChannelNode>(m->core);
            adopt(*ch, group);
            ch->m_module = m;
            ch->group = group;
            ch->groupIndex = gi;
            ch->number = c;
            ch->place = ++place;
            ch->krx = g.typeCode == 0x110023;
            ch->icp = g.typeCode == 0x10027;
            ch->kind = 5;
            ch->name = QStringLiteral("Ch%1").arg(ch->place);
            ch->rangeTable = ranges;
            group->channels->items.push_back(ch);
        }
        m->groups->items.push_back(group);
    }
}

// Every scan-list entry must be a live channel of an active module.
bool entryUsable(const ChannelNode &c)
{
    if (c.deadReason())
        return false;
    auto m = c.module();
    // After a Reset of the module its listed channels are unusable: arming is refused and
    // ReadScans fills their columns with zeros.
    return m && m->active;
}

} // namespace

// Walks up the owners until it finds a reason or reaches a root; an empty result means alive.
// Removing a module therefore kills its groups, channels and trigger types without marking them
// one by one. A closed system is tested first and wins over removal.
std::optional<std::int32_t> Node::deadReason() const
{
    if (core && core->closed)
        return err::SystemClosed;
    const Node *n = this;
    // Keeps the locked owner alive while n points into it. Owner links are weak, so without this
    // the next step could read a freed node.
    std::shared_ptr<Node> hold;
    while (n) {
        if (n->removed)
            return err::ObjectRemoved;
        if (!n->hasOwner)
            return std::nullopt;
        hold = n->owner.lock();
        if (!hold)
            return err::ObjectRemoved;
        n = hold.get();
    }
    return std::nullopt;
}

void ListNode::retire(Node &item)
{
    if (m_removesItems)
        item.removed = true;
}

// Items are retired before they are dropped, because callers may still hold handles to them. Those
// handles then report ObjectRemoved instead of working on a node that no list contains.
void ListNode::clear()
{
    for (auto &i : items)
        retire(*i);
    items.clear();
}

// Takes a zero-based position and does not check it; Remove converts the caller's index and tests
// the range first.
void ListNode::removeAt(std::int32_t i)
{
    retire(*items[size_t(i)]);
    items.erase(items.begin() + i);
}

// Devices are marked removed whatever the list's flag says, and are also stopped, so that a
// removed one no longer waits for a strike.
void SystemNode::retire(Node &item)
{
    item.removed = true;
    if (auto *d = dynamic_cast<DeviceNode *>(&item))
        d->stop();
}

QString GroupNode::where() const
{
    auto m = module.lock();
    return (m ? m->name : QString()) + QLatin1Char('/') + QString::number(index);
}

QString ChannelNode::where() const
{
    auto m = module();
    return (m ? m->name : QString()) + QLatin1Char('/') + QString::number(groupIndex) + QLatin1Char('/') +
           QString::number(number);
}

// A range number outside the table falls back to the first range, and an empty table to 10 V, so
// the signal code gets a usable scale in either case.
float ChannelNode::fullScale() const
{
    if (range >= 1 && range <= std::int32_t(rangeTable.size()))
        return rangeTable[size_t(range - 1)];
    return rangeTable.empty() ? 10.0f : rangeTable.front();
}

QString TriggerTypeNode::where() const
{
    auto c = channel.lock();
    return (c ? c->where() : QString()) + QLatin1Char('/') + QString::number(number);
}

// Takes a 1-based number and answers 0 for a parameter that does not exist.
float TriggerTypeNode::parameter(int i) const
{
    if (!parameters || i < 1 || i > parameters->count())
        return 0;
    return static_cast<ParameterNode &>(*parameters->items[size_t(i - 1)]).value;
}

// Extends the trigger type's path, so parameter 1 of type 9 on a module's first channel reads
// "Sim1038-1/1/1/9/1".
QString ParameterNode::where() const
{
    auto t = std::dynamic_pointer_cast<TriggerTypeNode>(owner.lock());
    return (t ? t->where() : QString()) + QLatin1Char('/') + QString::number(index);
}

std::int32_t UnitListNode::count() const
{
    return std::int32_t(sim().presentUnits().size());
}

// Makes a new node at each call, with the name and type copied in. A handle taken earlier keeps
// its old values when the units change. A position out of range gives null, which callers turn
// into OutOfRange.
std::shared_ptr<Node> UnitListNode::at(std::int32_t i) const
{
    const auto units = sim().presentUnits();
    if (i < 0 || i >= std::int32_t(units.size()))
        return nullptr;
    auto u = std::make_shared<UnitInfoNode>(core);
    u->owner = owner;
    u->hasOwner = true;
    u->name = units[size_t(i)].name;
    u->typeCode = units[size_t(i)].typeCode;
    u->kind = 1;
    return u;
}

// --- the acquisition of a device ---------------------------------------------

std::int64_t DeviceNode::blockScans() const
{
    // Pre-trigger scans are cut to the buffer first, then the sum is cut again. With pre 1024 and
    // post 4096 the block is 5120 scans; with a buffer of 4000 it is 4000.
    const std::int64_t p = std::min(armedPre, armedBuffer);
    return std::min<std::int64_t>(p + armedPost, armedBuffer);
}

// Names the reason a device may not be armed, or nothing. A listed channel that was removed is
// reported as ModuleInactive too, since entryUsable does not tell the two apart.
std::optional<std::int32_t> DeviceNode::armCheck() const
{
    if (scanList->items.empty())
        return err::ScanListEmpty;
    for (const auto &e : scanList->items)
        if (!entryUsable(static_cast<const ChannelNode &>(*e)))
            return err::ModuleInactive;
    return std::nullopt;
}

// Freezes the rate, counts and trigger for the coming acquisition, so setters called while it runs
// count from the next Arm or Rearm. The scan list and the channels' range, scale and enabled flag
// are not frozen: strike and ReadScans look at them live.
void DeviceNode::takeSettings()
{
    rate = scanRate;
    armedPre = pre;
    armedPost = post;
    armedBuffer = bufferScans;
    armedTrigger = triggerChannel;
    armedType = triggerType;
    // The level stays 0 unless a live channel has the selected type. Type numbers start at 1, so
    // type 9 is item 8 of the list, and its parameter 1 is the level.
    armedLevel = 0;
    if (auto ch = triggerChannel.lock(); ch && ch->triggerTypes && triggerType >= 1 &&
                                         triggerType <= ch->triggerTypes->count())
        armedLevel = static_cast<TriggerTypeNode &>(*ch->triggerTypes->items[size_t(triggerType - 1)]).parameter(1);
    consumed = false;
}

// Applies one strike at time `at` to a waiting device. The strike takes the next process-wide
// number before anything can end the call, so one that triggers nothing still counts. Types other
// than 9 and 10, a dead trigger channel or a rate that is not positive leave the device waiting.
void DeviceNode::strike(double at)
{
    k = ++sim().k;
    auto ch = armedTrigger.lock();
    if (!ch || ch->deadReason() || (armedType != 9 && armedType != 10) || !(rate > 0))
        return;
    // Scan positions count from the strike, which is 0. Type 10 triggers right there; type 9 has
    // to search the pulse for its level.
    std::int64_t trigger = 0;
    if (armedType == 9) {
        // The first scan at or above the level, in the channel's scaled units,
        // from just before the strike to just after the pulse.
        const simpart::StruckPart hit(part, k);
        const simpart::ChannelSpec chan{rate, ch->fullScale(), simpart::ChannelRole::Trigger, ch->place};
        const std::int64_t from = -2;
        const std::int64_t to = std::int64_t(std::ceil(simpart::kPulseWidth * rate)) + 2;
        // Both ends are included, hence the + 1: a pulse of 12.3 scans gives to = 15, and from -2
        // that makes 18 samples.
        std::vector<float> v(size_t(to - from + 1));
        hit.recordVolts(chan, from, v);
        std::optional<std::int64_t> found;
        // The first hit wins, and index 0 stands for scan -2. Factor and offset are applied before
        // comparing, so with factor 1 and offset 0 a level of 0.02 means 0.02 V, while a factor of
        // 10 reaches it at 0.002 V.
        for (size_t i = 0; i < v.size(); ++i)
            if (double(v[i]) * ch->scaleFactor + ch->scaleOffset >= double(armedLevel)) {
                found = from + std::int64_t(i);
                break;
            }
        // Too weak a strike leaves the state at Waiting, ready for the next one.
        if (!found)
            return;
        trigger = *found;
    }
    triggerSample = trigger;
    // The block is complete once the post-trigger scans have passed. With the trigger at scan 0,
    // 5120 post scans at 51,200 a second end 0.1 s after the strike.
    completeAt = at + double(trigger + armedPost) / rate;
    state = State::Triggered;
    consumed = false;
}

// Catches the device up to time t: first the paced strikes that fell due, then the end of the
// block. In this order one large clock step can carry a device from Waiting through Triggered to
// Complete. Calls that report state or data must run it first, or they would answer from an old
// moment.
void DeviceNode::advance(double t)
{
    if (state == State::Waiting && sim().strikes == tirosim::Strikes::Paced && paced) {
        // A missing or non-positive interval becomes 1.5 s. The lower limit matters to the loop
        // below, which would hardly move on with a tiny step.
        const double interval = std::clamp(part.strikeInterval > 0 ? part.strikeInterval : 1.5, 0.001, 1e6);
        int guard = 0;
        while (state == State::Waiting && nextStrike <= t) {
            // Bounds the work after a long pause. Ten thousand strikes are computed, then the rest
            // are only numbered: with 10 s left and an interval of 1.5 s, floor(6.67) + 1 = 7 are
            // skipped, which moves the next strike 10.5 s on and past t.
            if (++guard > 10000) {
                // Parts that never trigger: count the rest without computing them.
                const double skipped = std::floor((t - nextStrike) / interval) + 1;
                sim().k += std::uint64_t(skipped);
                nextStrike += skipped * interval;
                break;
            }
            const double at = nextStrike;
            // The next strike is scheduled before this one is applied, so the pace holds even when
            // this strike triggers and ends the loop.
            nextStrike += interval;
            strike(at);
        }
    }
    if (state == State::Triggered && t >= completeAt)
        state = State::Complete;
}

// Catches up first, so a block that was finished by now stays complete and readable; anything
// still waiting or triggered is dropped.
void DeviceNode::stop()
{
    advance(sim().now());
    if (state != State::Complete)
        state = State::Idle;
}

// --- the simulation's process-wide state -------------------------------------

Sim &sim()
{
    // Created at first use and shared by every system in the process.
    static Sim s;
    return s;
}

// Seconds, either as moved by stepClock or as elapsed since the epoch. The two scales have no
// common zero, so times stored under one mean nothing under the other.
double Sim::now() const
{
    if (stepped)
        return steppedNow;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - epoch).count();
}

// Units set by setUnits win. Otherwise the file is read at every call, so an edit made in the
// configuration window is seen by the next Count, Attach or Activate.
std::vector<Unit> Sim::presentUnits()
{
    if (units)
        return *units;
    UnitsRead r = readUnitsFile(unitsFilePath());
    // Each problem once, not at every query of the list.
    if (r.problems != lastProblems) {
        for (const QString &p : r.problems)
            std::fprintf(stderr, "%s\n", qPrintable(p));
        // Stored even when the new list is empty, so a problem that went away and came back is
        // printed again.
        lastProblems = r.problems;
    }
    return std::move(r.units);
}

// Decides whether this call must fail. A switch may name the operation alone or with its class,
// such as "Arm" or "AcqDevice.Arm"; the short name is tried first, and if it fires the long one is
// not counted.
std::optional<Error> Sim::fault(const char *cls, const char *op)
{
    if (faults.empty())
        return std::nullopt;
    const QString names[2] = {QLatin1String(op), src(cls, op)};
    for (const QString &n : names) {
        auto it = faults.find(n);
        if (it == faults.end())
            continue;
        Fault &f = it->second;
        // Set for the third call, the countdown goes 3, 2, 1 over two calls that pass, and the
        // third brings it to 0 and fails. A switch set to always fail skips the counting.
        if (!f.always && --f.countdown > 0)
            continue;
        // Copied out of the map, since the switch may be erased before the error is returned.
        Error e = f.error ? *f.error : makeError(err::Simulated, src(cls, op));
        if (e.description.isEmpty())
            e.description = errorDescription(e.number);
        if (e.source.isEmpty())
            e.source = src(cls, op);
        if (!f.always)
            faults.erase(it); // a one-shot switch ends with its failure
        return e;
    }
    return std::nullopt;
}

} // namespace detail

using namespace detail;

// Opens a method: casts the handle's node to Type as `var` and returns from the method on failure.
// An empty handle gives NotSet and a wrong node class NoSuchView, then enter() tests life and
// faults. It tests the node's class, not its view, so methods that apply to just some groups or
// channels also ask supports().
#define TIRO_ENTER(Type, var, cls, op)                                                                                 \
    auto var = std::dynamic_pointer_cast<Type>(m_node);                                                               \
    if (!m_node)                                                                                                       \
        return makeError(err::NotSet, src(cls, op));                                                                   \
    if (!var)                                                                                                          \
        return makeError(err::NoSuchView, src(cls, op));                                                               \
    if (auto e_ = enter(var.get(), cls, op))                                                                           \
        return *e_;

// --- Object ------------------------------------------------------------------

bool Object::supports(View view) const
{
    return m_node && m_node->supports(view);
}

// Makes the same checks as a call would, but does not ask the fault switches, so testing a view
// does not use up a countdown.
std::optional<Error> Object::check(View view) const
{
    if (!m_node)
        return makeError(err::NotSet, QStringLiteral("Object"));
    if (auto why = m_node->deadReason())
        return makeError(*why, QStringLiteral("Object"));
    if (!m_node->supports(view))
        return makeError(err::NoSuchView, QStringLiteral("Object"));
    return std::nullopt;
}

// --- collections ---------------------------------------------------------------

namespace
{

// Counterpart of TIRO_ENTER for methods that work on the base node: it goes by the view, not the
// class, so different node types can serve the same interface.
std::optional<Error> listEnter(const std::shared_ptr<Node> &n, View view, const char *cls, const char *op)
{
    if (!n)
        return makeError(err::NotSet, src(cls, op));
    if (!n->supports(view))
        return makeError(err::NoSuchView, src(cls, op));
    return enter(n.get(), cls, op);
}

// Expects a handle already passed by listEnter. The caller's index is shifted by the list's base:
// item 1 of a list with base 1 and item 0 of the options are both position 0. at() may still
// answer null, as for a unit list that shrank since count(), and that is OutOfRange as well.
Result<Object> listItem(const std::shared_ptr<Node> &n, std::int32_t index, const char *cls)
{
    const std::int32_t i = index - n->base();
    if (i < 0 || i >= n->count())
        return makeError(err::OutOfRange, src(cls, "Item"));
    auto item = n->at(i);
    if (!item)
        return makeError(err::OutOfRange, src(cls, "Item"));
    return Object(item);
}

} // namespace

Result<std::int32_t> AcqCollection::Count() const
{
    if (auto e = listEnter(m_node, View::Collection, "AcqCollection", "Count"))
        return *e;
    return m_node->count();
}

Result<Object> AcqCollection::Item(std::int32_t index) const
{
    if (auto e = listEnter(m_node, View::Collection, "AcqCollection", "Item"))
        return *e;
    return listItem(m_node, index, "AcqCollection");
}

Status AcqEditableCollection::Clear() const
{
    if (auto e = listEnter(m_node, View::EditableCollection, "AcqEditableCollection", "Clear"))
        return *e;
    // Clearing also retires items in lists that own them: handles to the cleared modules or groups
    // go dead, while channels cleared from a scan list stay usable.
    m_node->clear();
    trace(*m_node, QStringLiteral("Clear()"));
    return {};
}

Status AcqEditableCollection::Remove(std::int32_t index) const
{
    if (auto e = listEnter(m_node, View::EditableCollection, "AcqEditableCollection", "Remove"))
        return *e;
    const std::int32_t i = index - m_node->base();
    if (i < 0 || i >= m_node->count())
        return makeError(err::OutOfRange, src("AcqEditableCollection", "Remove"));
    m_node->removeAt(i);
    // The trace keeps the index the caller gave, not the zero-based position.
    trace(*m_node, QStringLiteral("Remove(%1)").arg(index));
    return {};
}

// --- named items -----------------------------------------------------------------

Result<QString> AcqNamedItem::Name() const
{
    if (auto e = listEnter(m_node, View::NamedItem, "AcqNamedItem", "Name"))
        return *e;
    return m_node->name;
}

Status AcqNamedItem::SetName(const QString &name) const
{
    if (auto e = listEnter(m_node, View::NamedItem, "AcqNamedItem", "SetName"))
        return *e;
    if (name.size() > kMaxNameLength)
        return makeError(err::InvalidArgument, src("AcqNamedItem", "SetName"));
    if (dynamic_cast<UnitInfoNode *>(m_node.get()))
        return makeError(err::InvalidArgument, src("AcqNamedItem", "SetName")); // units are renamed by tiro-config
    // Taken before the change, so the trace line stands under the path the item had when it was
    // called.
    const QString before = m_node->where();
    m_node->name = name;
    if (auto d = m_node->device.lock(); d && d->record) {
        const QString text = QStringLiteral("SetName(%1)").arg(name);
        d->record->trace << (before.isEmpty() ? text : before + QLatin1Char('.') + text);
    }
    return {};
}

Result<std::int32_t> AcqNamedItem::Kind() const
{
    if (auto e = listEnter(m_node, View::NamedItem, "AcqNamedItem", "Kind"))
        return *e;
    return m_node->kind;
}

// --- units -------------------------------------------------------------------------

Result<std::int32_t> AcqUnitInfo::TypeCode() const
{
    TIRO_ENTER(UnitInfoNode, u, "AcqUnitInfo", "TypeCode")
    return u->typeCode;
}

Result<std::int32_t> AcqUnitList::Count() const
{
    TIRO_ENTER(UnitListNode, l, "AcqUnitList", "Count")
    return l->count();
}

Result<AcqUnitInfo> AcqUnitList::Item(std::int32_t unit) const
{
    TIRO_ENTER(UnitListNode, l, "AcqUnitList", "Item")
    auto u = l->at(unit - 1);
    // Units count from 1, and at() answers null on either side of the range, so 0 ends here too.
    if (!u)
        return makeError(err::OutOfRange, src("AcqUnitList", "Item"));
    return AcqUnitInfo(u);
}

// Adds a module for a present unit, with the unit's name as both label and identity. Nothing stops
// a unit from being attached twice; each call makes a new module. Activate and then Refresh must
// follow before it has channels.
Result<AcqModule> AcqUnitList::Attach(std::int32_t unit) const
{
    TIRO_ENTER(UnitListNode, l, "AcqUnitList", "Attach")
    const auto units = sim().presentUnits();
    if (unit < 1 || unit > std::int32_t(units.size()))
        return makeError(err::OutOfRange, src("AcqUnitList", "Attach"));
    auto d = l->device.lock();
    if (!d)
        return makeError(err::ObjectRemoved, src("AcqUnitList", "Attach"));
    const Unit &u = units[size_t(unit - 1)];
    auto m = newModule(d, u.name, u.typeCode, u.name, 0);
    trace(*l, QStringLiteral("Attach(%1)").arg(unit));
    return AcqModule(m);
}

// --- modules -----------------------------------------------------------------------

Result<std::int32_t> AcqModule::TypeCode() const
{
    TIRO_ENTER(ModuleNode, m, "AcqModule", "TypeCode")
    return m->typeCode;
}

Status AcqModule::SetIdentity(const QString &unitName) const
{
    TIRO_ENTER(ModuleNode, m, "AcqModule", "SetIdentity")
    if (unitName.isEmpty() || unitName.size() > kMaxNameLength)
        return makeError(err::InvalidArgument, src("AcqModule", "SetIdentity"));
    // Stored without looking for such a unit. The name is first tested by the next Activate, and
    // an already active module stays active.
    m->identity = unitName;
    trace(*m, QStringLiteral("SetIdentity(%1)").arg(unitName));
    return {};
}

Result<QString> AcqModule::Identity() const
{
    TIRO_ENTER(ModuleNode, m, "AcqModule", "Identity")
    return m->identity;
}

Status AcqModule::SetIdentityOption(std::int32_t option) const
{
    TIRO_ENTER(ModuleNode, m, "AcqModule", "SetIdentityOption")
    m->identityOption = option;
    trace(*m, QStringLiteral("SetIdentityOption(%1)").arg(option));
    return {};
}

Result<std::int32_t> AcqModule::IdentityOption() const
{
    TIRO_ENTER(ModuleNode, m, "AcqModule", "IdentityOption")
    return m->identityOption;
}

Status AcqModule::Activate() const
{
    TIRO_ENTER(ModuleNode, m, "AcqModule", "Activate")
    const auto units = sim().presentUnits();
    // Name and type code must both match. A module saved as type 1054 no longer activates after
    // its unit was changed to 1055 in the units file.
    const bool present = std::any_of(units.begin(), units.end(), [&](const Unit &u) {
        return u.name == m->identity && u.typeCode == m->typeCode;
    });
    if (!present)
        return makeError(err::UnitNotPresent, src("AcqModule", "Activate"));
    m->active = true;
    trace(*m, QStringLiteral("Activate()"));
    return {};
}

// Clears just the active flag. The groups and their settings stay, so activating again brings the
// same channels back into use.
Status AcqModule::Reset() const
{
    TIRO_ENTER(ModuleNode, m, "AcqModule", "Reset")
    m->active = false;
    trace(*m, QStringLiteral("Reset()"));
    return {};
}

Result<std::int32_t> AcqModule::IsActive() const
{
    TIRO_ENTER(ModuleNode, m, "AcqModule", "IsActive")
    return m->active ? 1 : 0;
}

Status AcqModuleDetail::Refresh() const
{
    TIRO_ENTER(ModuleNode, m, "AcqModuleDetail", "Refresh")
    if (!m->active)
        return makeError(err::ModuleInactive, src("AcqModuleDetail", "Refresh"));
    // Built once, so a repeated Refresh keeps channel handles and settings. After the groups were
    // cleared it builds new ones; channels of the old groups stay dead, and those still in the
    // scan list block arming until they are taken out.
    if (m->groups->items.empty())
        buildGroups(m);
    trace(*m, QStringLiteral("Refresh()"));
    return {};
}

Result<AcqCollection> AcqModuleDetail::ChannelGroups() const
{
    TIRO_ENTER(ModuleNode, m, "AcqModuleDetail", "ChannelGroups")
    return AcqCollection(m->groups);
}

// The accessor's own name is passed as the operation, so fault switches can name each one. The
// index picks the list that newModule named with the same letter.
#define TIRO_SUBLIST(Name, i)                                                                                          \
    Result<AcqCollection> AcqModuleDetail::Name() const                                                               \
    {                                                                                                                  \
        TIRO_ENTER(ModuleNode, m, "AcqModuleDetail", #Name)                                                            \
        return AcqCollection(m->subLists[i]);                                                                          \
    }
TIRO_SUBLIST(SubListA, 0)
TIRO_SUBLIST(SubListB, 1)
TIRO_SUBLIST(SubListC, 2)
TIRO_SUBLIST(SubListD, 3)
#undef TIRO_SUBLIST

// --- channel groups ----------------------------------------------------------------

Result<std::int32_t> AcqChannelGroupInfo::TypeCode() const
{
    TIRO_ENTER(GroupNode, g, "AcqChannelGroupInfo", "TypeCode")
    return g->typeCode;
}

Result<AcqCollection> AcqChannelGroup::Channels() const
{
    TIRO_ENTER(GroupNode, g, "AcqChannelGroup", "Channels")
    return AcqCollection(g->channels);
}

Status AcqKrx18Module::SetOverloadLevel(float percent) const
{
    // Needed before the cast, which would accept any group. An empty handle supports no view, so
    // it ends here with NoSuchView rather than NotSet; the other methods that begin this way do
    // the same.
    if (!supports(View::Krx18Module))
        return makeError(err::NoSuchView, src("AcqKrx18Module", "SetOverloadLevel"));
    TIRO_ENTER(GroupNode, g, "AcqKrx18Module", "SetOverloadLevel")
    if (!std::isfinite(percent) || percent < 0)
        return makeError(err::InvalidArgument, src("AcqKrx18Module", "SetOverloadLevel"));
    // Any finite percentage from 0 up is kept, with no upper limit. It is stored and reported
    // back, and the simulated signal does not depend on it.
    g->overloadLevel = percent;
    trace(*g, QStringLiteral("SetOverloadLevel(%1)").arg(num(percent)));
    return {};
}

Result<float> AcqKrx18Module::OverloadLevel() const
{
    if (!supports(View::Krx18Module))
        return makeError(err::NoSuchView, src("AcqKrx18Module", "OverloadLevel"));
    TIRO_ENTER(GroupNode, g, "AcqKrx18Module", "OverloadLevel")
    return g->overloadLevel;
}

Result<AcqCollection> AcqKrx18Module::Channels() const
{
    if (!supports(View::Krx18Module))
        return makeError(err::NoSuchView, src("AcqKrx18Module", "Channels"));
    TIRO_ENTER(GroupNode, g, "AcqKrx18Module", "Channels")
    return AcqCollection(g->channels);
}

Result<AcqCollection> AcqIcpModule::IcpChannels() const
{
    if (!supports(View::IcpModule))
        return makeError(err::NoSuchView, src("AcqIcpModule", "IcpChannels"));
    TIRO_ENTER(GroupNode, g, "AcqIcpModule", "IcpChannels")
    return AcqCollection(g->channels);
}

// --- channels ------------------------------------------------------------------------

namespace
{

// Shared body of the channel setters; `field` is a pointer to the member to write and `shown` the
// text for the trace. The checks come in the order view, null, class, then life and faults. A
// refused call changes nothing and leaves no trace line.
template <class T> Status setChannel(const std::shared_ptr<Node> &n, View view, const char *cls, const char *op,
                                     T ChannelNode::*field, T value, const QString &shown)
{
    if (n && !n->supports(view))
        return makeError(err::NoSuchView, src(cls, op));
    auto c = std::dynamic_pointer_cast<ChannelNode>(n);
    if (!n)
        return makeError(err::NotSet, src(cls, op));
    if (!c)
        return makeError(err::NoSuchView, src(cls, op));
    if (auto e = enter(c.get(), cls, op))
        return *e;
    (*c).*field = value;
    trace(*c, QLatin1String(op) + QLatin1Char('(') + shown + QLatin1Char(')'));
    return {};
}

// Reads through the same checks as setChannel, so faults can be injected into getters too. Reads
// are not traced.
template <class T> Result<T> getChannel(const std::shared_ptr<Node> &n, View view, const char *cls, const char *op,
                                        T ChannelNode::*field)
{
    if (n && !n->supports(view))
        return makeError(err::NoSuchView, src(cls, op));
    auto c = std::dynamic_pointer_cast<ChannelNode>(n);
    if (!n)
        return makeError(err::NotSet, src(cls, op));
    if (!c)
        return makeError(err::NoSuchView, src(cls, op));
    if (auto e = enter(c.get(), cls, op))
        return *e;
    return (*c).*field;
}

} // namespace

Status AcqChannel::Enable(bool on) const
{
    return setChannel(m_node, View::Channel, "AcqChannel", "Enable", &ChannelNode::enabled, on,
                      on ? QStringLiteral("true") : QStringLiteral("false"));
}

Result<bool> AcqChannel::IsEnabled() const
{
    return getChannel(m_node, View::Channel, "AcqChannel", "IsEnabled", &ChannelNode::enabled);
}

Status AcqChannel::SetUnits(const QString &units) const
{
    // The argument is tested before the handle, so too long a text gives InvalidArgument even on
    // an empty handle and does not count against a fault switch. The scale setters work the same
    // way.
    if (units.size() > kMaxNameLength)
        return makeError(err::InvalidArgument, src("AcqChannel", "SetUnits"));
    return setChannel(m_node, View::Channel, "AcqChannel", "SetUnits", &ChannelNode::units, units, units);
}

Result<QString> AcqChannel::Units() const
{
    return getChannel(m_node, View::Channel, "AcqChannel", "Units", &ChannelNode::units);
}

Status AcqChannel::SetScaleOffset(double offset) const
{
    // A NaN or infinity would spread into every sample and make the trigger comparison
    // meaningless.
    if (!std::isfinite(offset))
        return makeError(err::InvalidArgument, src("AcqChannel", "SetScaleOffset"));
    return setChannel(m_node, View::Channel, "AcqChannel", "SetScaleOffset", &ChannelNode::scaleOffset, offset,
                      num(offset));
}

Result<double> AcqChannel::ScaleOffset() const
{
    return getChannel(m_node, View::Channel, "AcqChannel", "ScaleOffset", &ChannelNode::scaleOffset);
}

Status AcqChannel::SetScaleFactor(double factor) const
{
    if (!std::isfinite(factor))
        return makeError(err::InvalidArgument, src("AcqChannel", "SetScaleFactor"));
    return setChannel(m_node, View::Channel, "AcqChannel", "SetScaleFactor", &ChannelNode::scaleFactor, factor,
                      num(factor));
}

Result<double> AcqChannel::ScaleFactor() const
{
    return getChannel(m_node, View::Channel, "AcqChannel", "ScaleFactor", &ChannelNode::scaleFactor);
}

Status AcqChannel::SetScaleOption(std::int32_t option) const
{
    // Kept and reported back; neither strike nor ReadScans uses it.
    return setChannel(m_node, View::Channel, "AcqChannel", "SetScaleOption", &ChannelNode::scaleOption, option,
                      QString::number(option));
}

Result<std::int32_t> AcqChannel::ScaleOption() const
{
    return getChannel(m_node, View::Channel, "AcqChannel", "ScaleOption", &ChannelNode::scaleOption);
}

Result<std::int32_t> AcqChannel::Number() const
{
    return getChannel(m_node, View::Channel, "AcqChannel", "Number", &ChannelNode::number);
}

Result<AcqTriggerTypeList> AcqChannel::TriggerTypes() const
{
    // The list is built at the first call and kept on the channel, so parameter values survive
    // between calls. If it were built anew each time, a level set through one handle would be lost
    // to the next.
    TIRO_ENTER(ChannelNode, c, "AcqChannel", "TriggerTypes")
    if (!c->triggerTypes) {
        c->triggerTypes = makeList(c, {View::TriggerTypeList}, false, false);
        // The position in the list must match the number, because takeSettings finds the selected
        // type at item number - 1.
        for (int n = 1; n <= 10; ++n) {
            auto t = std::make_shared<TriggerTypeNode>(c->core, n);
            adopt(*t, c);
            t->channel = c;
            t->kind = 6;
            t->name = QStringLiteral("Type %1").arg(n);
            t->parameters = makeList(t, {}, false, false);
            for (int p = 1; p <= 2; ++p) {
                auto par = std::make_shared<ParameterNode>(c->core, p);
                adopt(*par, t);
                t->parameters->items.push_back(par);
            }
            c->triggerTypes->items.push_back(t);
        }
    }
    return AcqTriggerTypeList(c->triggerTypes);
}

Result<AcqCollection> AcqAnalogChannel::Ranges() const
{
    TIRO_ENTER(ChannelNode, c, "AcqAnalogChannel", "Ranges")
    if (!c->ranges) {
        // Built once from the range table in the same order, so item n describes what SetRange(n)
        // selects.
        c->ranges = makeList(c, {}, false, false);
        for (float fs : c->rangeTable) {
            auto r = std::make_shared<RangeNode>(c->core, fs);
            adopt(*r, c);
            c->ranges->items.push_back(r);
        }
    }
    return AcqCollection(c->ranges);
}

Status AcqAnalogChannel::SetRange(std::int32_t range) const
{
    TIRO_ENTER(ChannelNode, c, "AcqAnalogChannel", "SetRange")
    if (range < 1 || range > std::int32_t(c->rangeTable.size()))
        return makeError(err::OutOfRange, src("AcqAnalogChannel", "SetRange"));
    // Valid numbers run from 1 to the table's size: 1 to 10 on a 1038, just 1 on a 1055. The new
    // range takes effect at once, even for a block already recorded but not yet read.
    c->range = range;
    trace(*c, QStringLiteral("SetRange(%1)").arg(range));
    return {};
}

Result<std::int32_t> AcqAnalogChannel::Range() const
{
    return getChannel(m_node, View::AnalogChannel, "AcqAnalogChannel", "Range", &ChannelNode::range);
}

// Coupling, filter and overload settings of a channel are stored and traced, but the simulated
// samples do not depend on them.
Status AcqKrx18Channel::SetCoupling(std::int32_t coupling) const
{
    return setChannel(m_node, View::Krx18Channel, "AcqKrx18Channel", "SetCoupling", &ChannelNode::coupling, coupling,
                      QString::number(coupling));
}

Result<std::int32_t> AcqKrx18Channel::Coupling() const
{
    return getChannel(m_node, View::Krx18Channel, "AcqKrx18Channel", "Coupling", &ChannelNode::coupling);
}

Status AcqKrx18Channel::SetFilterType(std::int32_t type) const
{
    return setChannel(m_node, View::Krx18Channel, "AcqKrx18Channel", "SetFilterType", &ChannelNode::filterType, type,
                      QString::number(type));
}

Result<std::int32_t> AcqKrx18Channel::FilterType() const
{
    return getChannel(m_node, View::Krx18Channel, "AcqKrx18Channel", "FilterType", &ChannelNode::filterType);
}

Status AcqKrx18Channel::SetFilterCutoff(std::int32_t step) const
{
    return setChannel(m_node, View::Krx18Channel, "AcqKrx18Channel", "SetFilterCutoff", &ChannelNode::filterCutoff,
                      step, QString::number(step));
}

Result<std::int32_t> AcqKrx18Channel::FilterCutoff() const
{
    return getChannel(m_node, View::Krx18Channel, "AcqKrx18Channel", "FilterCutoff", &ChannelNode::filterCutoff);
}

Status AcqKrx18Channel::SetIcp(std::int32_t on) const
{
    return setChannel(m_node, View::Krx18Channel, "AcqKrx18Channel", "SetIcp", &ChannelNode::icpOn, on,
                      QString::number(on));
}

Result<std::int32_t> AcqKrx18Channel::Icp() const
{
    return getChannel(m_node, View::Krx18Channel, "AcqKrx18Channel", "Icp", &ChannelNode::icpOn);
}

Status AcqKrx18Channel::SetOverloadDetect(std::int32_t on) const
{
    return setChannel(m_node, View::Krx18Channel, "AcqKrx18Channel", "SetOverloadDetect",
                      &ChannelNode::overloadDetect, on, QString::number(on));
}

Result<std::int32_t> AcqKrx18Channel::OverloadDetect() const
{
    return getChannel(m_node, View::Krx18Channel, "AcqKrx18Channel", "OverloadDetect", &ChannelNode::overloadDetect);
}

// Writes the same field as the Krx18 setter, as 1 or 0. IcpFault depends on it.
Status AcqIcpChannel::SetIcp(bool on) const
{
    return setChannel(m_node, View::IcpChannel, "AcqIcpChannel", "SetIcp", &ChannelNode::icpOn, std::int32_t(on),
                      on ? QStringLiteral("true") : QStringLiteral("false"));
}

Result<bool> AcqIcpChannel::Icp() const
{
    auto r = getChannel(m_node, View::IcpChannel, "AcqIcpChannel", "Icp", &ChannelNode::icpOn);
    if (!r)
        return r.error();
    // Any value other than 0 counts as on, because the integer setter stores what it is given.
    return *r != 0;
}

Status AcqIcpChannel::SetCoupling(std::int32_t coupling) const
{
    return setChannel(m_node, View::IcpChannel, "AcqIcpChannel", "SetCoupling", &ChannelNode::coupling, coupling,
                      QString::number(coupling));
}

Result<std::int32_t> AcqIcpChannel::Coupling() const
{
    return getChannel(m_node, View::IcpChannel, "AcqIcpChannel", "Coupling", &ChannelNode::coupling);
}

// Reports a fault of the channel's sensor supply, from the unit's own list or from setIcpFault, as
// 1 or 0. The unit is looked up by identity at each call, so one that has left the list gives
// UnitNotPresent.
Result<std::int32_t> AcqIcpChannel::IcpFault() const
{
    if (!supports(View::IcpChannel))
        return makeError(err::NoSuchView, src("AcqIcpChannel", "IcpFault"));
    TIRO_ENTER(ChannelNode, c, "AcqIcpChannel", "IcpFault")
    auto m = c->module();
    if (!m)
        return makeError(err::ObjectRemoved, src("AcqIcpChannel", "IcpFault"));
    const auto units = sim().presentUnits();
    auto u = std::find_if(units.begin(), units.end(), [&](const Unit &x) { return x.name == m->identity; });
    if (u == units.end())
        return makeError(err::UnitNotPresent, src("AcqIcpChannel", "IcpFault"));
    bool sw = false;
    // Faults belong to the first group; channels of other groups answer 0. The unit's list may be
    // shorter than the channel count, hence the size test.
    if (c->groupIndex == 1) {
        sw = c->number <= int(u->icpFaults.size()) && u->icpFaults[size_t(c->number - 1)];
        auto o = sim().icpFaults.find({m->identity, c->number});
        // The two sources are joined with or: setIcpFault can add a fault, but switching it off
        // does not cancel one listed for the unit.
        if (o != sim().icpFaults.end())
            sw = sw || o->second;
    }
    // A fault shows only while the supply is switched on.
    return (sw && c->icpOn) ? 1 : 0;
}

Result<float> AcqRange::FullScale() const
{
    TIRO_ENTER(RangeNode, r, "AcqRange", "FullScale")
    return r->fullScale;
}

// --- trigger types -------------------------------------------------------------------

Result<std::int32_t> AcqTriggerTypeList::Count() const
{
    if (auto e = listEnter(m_node, View::TriggerTypeList, "AcqTriggerTypeList", "Count"))
        return *e;
    return m_node->count();
}

Result<AcqTriggerType> AcqTriggerTypeList::Item(std::int32_t number) const
{
    if (auto e = listEnter(m_node, View::TriggerTypeList, "AcqTriggerTypeList", "Item"))
        return *e;
    auto r = listItem(m_node, number, "AcqTriggerTypeList");
    if (!r)
        return r.error();
    return AcqTriggerType(r->node());
}

Status AcqTriggerType::Select() const
{
    TIRO_ENTER(TriggerTypeNode, t, "AcqTriggerType", "Select")
    auto c = t->channel.lock();
    auto d = t->device.lock();
    if (!c || !d)
        return makeError(err::ObjectRemoved, src("AcqTriggerType", "Select"));
    // A device has one trigger, so this replaces the earlier selection even on another channel.
    // Whether the channel is in the scan list is not asked. An acquisition already armed keeps the
    // trigger it took.
    d->triggerChannel = c;
    d->triggerType = t->number;
    trace(*t, QStringLiteral("Select()"));
    syncSettings(*d);
    return {};
}

Result<std::int32_t> AcqTriggerType::IsSelected() const
{
    TIRO_ENTER(TriggerTypeNode, t, "AcqTriggerType", "IsSelected")
    auto d = t->device.lock();
    auto c = t->channel.lock();
    // The test for a live channel matters: two expired pointers would both lock to null and
    // compare equal.
    return (d && c && d->triggerChannel.lock() == c && d->triggerType == t->number) ? 1 : 0;
}

Result<AcqCollection> AcqTriggerType::Parameters() const
{
    TIRO_ENTER(TriggerTypeNode, t, "AcqTriggerType", "Parameters")
    return AcqCollection(t->parameters);
}

Result<float> AcqTriggerParameter::Value() const
{
    TIRO_ENTER(ParameterNode, p, "AcqTriggerParameter", "Value")
    return p->value;
}

Status AcqTriggerParameter::SetValue(float value) const
{
    TIRO_ENTER(ParameterNode, p, "AcqTriggerParameter", "SetValue")
    if (!std::isfinite(value))
        return makeError(err::InvalidArgument, src("AcqTriggerParameter", "SetValue"));
    // An armed device keeps the level it copied; the new value counts from the next Arm or Rearm.
    // Parameter 1 is the one read as the level.
    p->value = value;
    trace(*p, QStringLiteral("SetValue(%1)").arg(num(value)));
    return {};
}

Status AcqOption::Select() const
{
    TIRO_ENTER(OptionNode, o, "AcqOption", "Select")
    auto d = o->device.lock();
    if (!d)
        return makeError(err::ObjectRemoved, src("AcqOption", "Select"));
    // Recorded and reported back, with no effect on how the device arms or triggers.
    d->selectedOption = o->index;
    trace(*o, QStringLiteral("Select()"));
    syncSettings(*d);
    return {};
}

Result<std::int32_t> AcqOption::IsSelected() const
{
    TIRO_ENTER(OptionNode, o, "AcqOption", "IsSelected")
    auto d = o->device.lock();
    return (d && d->selectedOption == o->index) ? 1 : 0;
}

// --- scan list, acquisition settings and buffer -----------------------------------------

Result<std::int16_t> AcqScanList::Add(const Object &channel) const
{
    TIRO_ENTER(ListNode, l, "AcqScanList", "Add")
    if (!supports(View::ScanList))
        return makeError(err::NoSuchView, src("AcqScanList", "Add"));
    // A handle that is empty or not a channel, and a channel of another device, are all
    // InvalidArgument. The samples of a block belong to one device's clock and strike.
    auto c = std::dynamic_pointer_cast<ChannelNode>(channel.node());
    if (!c || c->device.lock() != l->device.lock())
        return makeError(err::InvalidArgument, src("AcqScanList", "Add"));
    if (auto why = c->deadReason())
        return makeError(*why, src("AcqScanList", "Add"));
    // A channel can be listed once. A repeat answers 1 and changes nothing, while a new entry
    // answers 0, which callers can use to do their first-time setup.
    for (const auto &e : l->items)
        if (e == c)
            return std::int16_t(1);
    // The order of adding is the order of the columns in ReadScans.
    l->items.push_back(c);
    trace(*l, QStringLiteral("Add(%1)").arg(c->where()));
    return std::int16_t(0);
}

Result<std::int32_t> AcqScanList::Count() const
{
    if (auto e = listEnter(m_node, View::ScanList, "AcqScanList", "Count"))
        return *e;
    return m_node->count();
}

Result<Object> AcqScanList::Item(std::int32_t index) const
{
    if (auto e = listEnter(m_node, View::ScanList, "AcqScanList", "Item"))
        return *e;
    return listItem(m_node, index, "AcqScanList");
}

namespace
{

// Gate for the configuration and buffer handles, whose nodes hold no settings themselves: the
// values live in the device, which is looked up here and returned as a strong pointer.
Result<std::shared_ptr<DeviceNode>> deviceOf(const std::shared_ptr<Node> &n, View view, const char *cls,
                                             const char *op)
{
    if (!n)
        return makeError(err::NotSet, src(cls, op));
    if (!n->supports(view))
        return makeError(err::NoSuchView, src(cls, op));
    if (auto e = enter(n.get(), cls, op))
        return *e;
    auto d = n->device.lock();
    if (!d)
        return makeError(err::ObjectRemoved, src(cls, op));
    return d;
}

// Opens a method with `var` as a reference to the device. The strong pointer stays in var_ until
// the method returns, so the reference cannot outlive the device.
#define TIRO_DEVICE_OF(var, view, cls, op)                                                                             \
    auto var##_ = deviceOf(m_node, view, cls, op);                                                                     \
    if (!var##_)                                                                                                       \
        return var##_.error();                                                                                         \
    DeviceNode &var = **var##_;

} // namespace

Result<AcqScanList> AcqConfig::ScanList() const
{
    TIRO_DEVICE_OF(d, View::Config, "AcqConfig", "ScanList")
    return AcqScanList(d.scanList);
}

Status AcqConfig::SetScanRate(float scansPerSecond) const
{
    TIRO_DEVICE_OF(d, View::Config, "AcqConfig", "SetScanRate")
    if (!std::isfinite(scansPerSecond) || scansPerSecond <= 0 || scansPerSecond > 1e7f)
        return makeError(err::InvalidArgument, src("AcqConfig", "SetScanRate"));
    // Above 0 and at most ten million, since strike divides by the rate and sizes its search by
    // it. An armed device keeps its old rate.
    d.scanRate = scansPerSecond;
    trace(*m_node, QStringLiteral("SetScanRate(%1)").arg(num(scansPerSecond)));
    syncSettings(d);
    return {};
}

Result<float> AcqConfig::ScanRate() const
{
    TIRO_DEVICE_OF(d, View::Config, "AcqConfig", "ScanRate")
    return d.scanRate;
}

Status AcqConfig::SetPreTriggerScans(std::int32_t scans) const
{
    TIRO_DEVICE_OF(d, View::Config, "AcqConfig", "SetPreTriggerScans")
    if (scans < 0 || scans > kMaxScans)
        return makeError(err::InvalidArgument, src("AcqConfig", "SetPreTriggerScans"));
    d.pre = scans;
    trace(*m_node, QStringLiteral("SetPreTriggerScans(%1)").arg(scans));
    syncSettings(d);
    return {};
}

Result<std::int32_t> AcqConfig::PreTriggerScans() const
{
    // Answers what the buffer can hold: 50,000 set with a buffer of 49,152 reads back as 49,152.
    // The set value is kept, so a larger buffer brings the 50,000 back.
    TIRO_DEVICE_OF(d, View::Config, "AcqConfig", "PreTriggerScans")
    return std::min(d.pre, d.bufferScans);
}

Status AcqConfig::SetPostTriggerScans(std::int32_t scans) const
{
    TIRO_DEVICE_OF(d, View::Config, "AcqConfig", "SetPostTriggerScans")
    if (scans < 0 || scans > kMaxScans)
        return makeError(err::InvalidArgument, src("AcqConfig", "SetPostTriggerScans"));
    d.post = scans;
    trace(*m_node, QStringLiteral("SetPostTriggerScans(%1)").arg(scans));
    syncSettings(d);
    return {};
}

Result<std::int32_t> AcqConfig::PostTriggerScans() const
{
    TIRO_DEVICE_OF(d, View::Config, "AcqConfig", "PostTriggerScans")
    return d.post;
}

namespace
{

// Shared body of the seven switches; i is 0 to 6 and picks the name used for errors, faults and
// the trace. The record is written here directly, because syncSettings leaves these flags out.
Status setOption(const std::shared_ptr<Node> &n, int i, bool on)
{
    static const char *names[7] = {"OptionA", "OptionB", "OptionC", "OptionD", "OptionE", "OptionF", "OptionG"};
    auto dr = deviceOf(n, View::Buffer, "AcqBuffer", names[i]);
    if (!dr)
        return dr.error();
    DeviceNode &d = **dr;
    d.bufferOptions[size_t(i)] = on;
    if (d.record)
        d.record->settings.bufferOptions[i] = on;
    trace(*n, QLatin1String(names[i]) + (on ? QStringLiteral("(true)") : QStringLiteral("(false)")));
    return {};
}

} // namespace

Status AcqBuffer::OptionA(bool on) const { return setOption(m_node, 0, on); }
Status AcqBuffer::OptionB(bool on) const { return setOption(m_node, 1, on); }
Status AcqBuffer::OptionC(bool on) const { return setOption(m_node, 2, on); }
Status AcqBuffer::OptionD(bool on) const { return setOption(m_node, 3, on); }
Status AcqBuffer::OptionE(bool on) const { return setOption(m_node, 4, on); }
Status AcqBuffer::OptionF(bool on) const { return setOption(m_node, 5, on); }
Status AcqBuffer::OptionG(bool on) const { return setOption(m_node, 6, on); }

Result<bool> AcqBuffer::Option(char letter) const
{
    TIRO_DEVICE_OF(d, View::Buffer, "AcqBuffer", "Option")
    if (letter < 'A' || letter > 'G')
        return makeError(err::InvalidArgument, src("AcqBuffer", "Option"));
    // Capital letters A to G map to positions 0 to 6, so 'C' reads the flag that OptionC sets.
    return d.bufferOptions[size_t(letter - 'A')];
}

Status AcqBuffer::SetBufferScans(std::int32_t scans) const
{
    TIRO_DEVICE_OF(d, View::Buffer, "AcqBuffer", "SetBufferScans")
    if (scans < 1 || scans > kMaxScans)
        return makeError(err::InvalidArgument, src("AcqBuffer", "SetBufferScans"));
    // At least one scan, so a buffer cannot be empty. The armed copy is untouched, and the new
    // size applies from the next Arm or Rearm.
    d.bufferScans = scans;
    trace(*m_node, QStringLiteral("SetBufferScans(%1)").arg(scans));
    syncSettings(d);
    return {};
}

Result<std::int32_t> AcqBuffer::BufferScans() const
{
    TIRO_DEVICE_OF(d, View::Buffer, "AcqBuffer", "BufferScans")
    return d.bufferScans;
}

Result<std::int32_t> AcqBuffer::ScansAvailable() const
{
    TIRO_DEVICE_OF(d, View::Buffer, "AcqBuffer", "ScansAvailable")
    d.advance(sim().now());
    // Scans appear all at once: 0 until the block is complete, then its full length, then 0 again
    // after it was read.
    if (d.state != DeviceNode::State::Complete || d.consumed)
        return 0;
    return std::int32_t(d.blockScans());
}

// Fills `destination` scan by scan with one value per listed channel and answers the number of
// scans, not of floats. Before the block is complete, or after it was read, the answer is 0 and
// nothing is written.
Result<std::int32_t> AcqBuffer::ReadScans(std::span<float> destination, std::int32_t scans) const
{
    TIRO_DEVICE_OF(d, View::Buffer, "AcqBuffer", "ReadScans")
    if (scans < 0)
        return makeError(err::InvalidArgument, src("AcqBuffer", "ReadScans"));
    const auto &entries = d.scanList->items;
    const size_t n = entries.size();
    // Multiplied in 64 bits so that the product cannot wrap round and pass the test. 5120 scans of
    // two channels need room for 10,240 floats.
    if (std::uint64_t(scans) * n > destination.size())
        return makeError(err::InvalidArgument, src("AcqBuffer", "ReadScans"));
    d.advance(sim().now());
    if (d.state != DeviceNode::State::Complete || d.consumed)
        return 0;
    // With pre 1024, post 4096 and the trigger at scan 3, a full block of 5120 starts at 3 + 4096
    // - 5120 = -1021, which puts the trigger at index 1024. Asking for 4096 scans gives the last
    // ones, from scan 3 on. Asking for 0 returns without using up the block.
    const std::int64_t m = std::min<std::int64_t>(scans, d.blockScans());
    if (m <= 0)
        return 0;
    // The scans that end the block: the block's last scan is trigger + post - 1.
    const std::int64_t start = d.triggerSample + d.armedPost - m;
    // Rebuilt from the same part settings and strike number that the trigger search used, so the
    // samples read agree with the trigger scan found then.
    const simpart::StruckPart hit(d.part, d.k);
    auto trig = d.armedTrigger.lock();
    std::vector<float> volts(static_cast<size_t>(m));
    for (size_t e = 0; e < n; ++e) {
        const auto &c = static_cast<const ChannelNode &>(*entries[e]);
        // Channels are interleaved: entry e starts at float e and moves on by n. With two
        // channels, the second one fills floats 1, 3, 5 and so on.
        float *out = destination.data() + e;
        // A disabled or unusable channel keeps its column, filled with zeros, so the places of the
        // other channels do not shift.
        if (!c.enabled || !entryUsable(c)) {
            for (std::int64_t i = 0; i < m; ++i)
                out[size_t(i) * n] = 0.0f;
            continue;
        }
        // The channel is compared with the armed trigger, not the current selection, so selecting
        // another trigger after the strike does not change this block.
        const auto role = trig.get() == &c ? simpart::ChannelRole::Trigger : simpart::ChannelRole::Response;
        const simpart::ChannelSpec chan{d.rate, c.fullScale(), role, c.place};
        hit.recordVolts(chan, start, volts);
        const double f = c.scaleFactor, o = c.scaleOffset;
        for (std::int64_t i = 0; i < m; ++i)
            out[size_t(i) * n] = float(double(volts[size_t(i)]) * f + o);
    }
    // A block can be read once, even when fewer scans were asked for than it holds; the next one
    // needs an Arm or Rearm.
    d.consumed = true;
    return std::int32_t(m);
}

// --- devices -------------------------------------------------------------------------

Result<AcqUnitList> AcqDevice::Units() const
{
    TIRO_ENTER(DeviceNode, d, "AcqDevice", "Units")
    return AcqUnitList(d->units);
}

Result<AcqCollection> AcqDevice::Modules() const
{
    TIRO_ENTER(DeviceNode, d, "AcqDevice", "Modules")
    return AcqCollection(d->modules);
}

Result<std::int32_t> AcqDevice::Index() const
{
    TIRO_ENTER(DeviceNode, d, "AcqDevice", "Index")
    auto sys = d->system.lock();
    if (!sys)
        return makeError(err::ObjectRemoved, src("AcqDevice", "Index"));
    // The number is the place in the system's list, counted from 1, so it drops when an earlier
    // device is removed.
    for (size_t i = 0; i < sys->items.size(); ++i)
        if (sys->items[i] == d)
            return std::int32_t(i + 1);
    return makeError(err::ObjectRemoved, src("AcqDevice", "Index"));
}

Result<AcqConfig> AcqDevice::Acquisition() const
{
    TIRO_ENTER(DeviceNode, d, "AcqDevice", "Acquisition")
    return AcqConfig(d->config);
}

Result<AcqBuffer> AcqDevice::Buffer() const
{
    TIRO_ENTER(DeviceNode, d, "AcqDevice", "Buffer")
    return AcqBuffer(d->buffer);
}

Result<AcqCollection> AcqDevice::Options() const
{
    TIRO_ENTER(DeviceNode, d, "AcqDevice", "Options")
    return AcqCollection(d->options);
}

Result<std::int32_t> AcqDevice::IsActive() const
{
    TIRO_ENTER(DeviceNode, d, "AcqDevice", "IsActive")
    d->advance(sim().now());
    return (d->state == DeviceNode::State::Waiting || d->state == DeviceNode::State::Triggered) ? 1 : 0;
}

Result<std::int32_t> AcqDevice::TriggerState() const
{
    TIRO_ENTER(DeviceNode, d, "AcqDevice", "TriggerState")
    d->advance(sim().now());
    // Answers 2 for idle, 0 for complete, and 1 both while waiting and while the post-trigger
    // scans still run.
    switch (d->state) {
    case DeviceNode::State::Idle:
        return 2;
    case DeviceNode::State::Complete:
        return 0;
    default:
        return 1;
    }
}

namespace
{

// Uses up one strike that strikeNow had saved because no device was waiting. The device must
// already be in the Waiting state with its settings taken, because strike works on the armed
// copies. One arming takes one saved strike; others stay for later.
void takePendingStrike(DeviceNode &d, double t)
{
    Sim &s = sim();
    if (s.pendingStrikes > 0 && s.strikes != tirosim::Strikes::Off) {
        --s.pendingStrikes;
        d.strike(t);
    }
}

} // namespace

Status AcqDevice::Arm() const
{
    // The check runs before anything changes, so a refused Arm leaves a running acquisition or an
    // unread block as it was.
    TIRO_ENTER(DeviceNode, d, "AcqDevice", "Arm")
    if (auto why = d->armCheck())
        return makeError(*why, src("AcqDevice", "Arm"));
    const double t = sim().now();
    // Strikes due before this moment are applied under the old settings and counted before the new
    // ones replace them.
    d->advance(t);
    // The part is read from its file at each Arm, so an edited file counts from here. Rearm keeps
    // the part it has.
    d->part = simpart::readDspSimIni((programFolder() + QStringLiteral("/") + QLatin1String(simpart::kDspSimIniName))
                                         .toStdString())
                  .settings;
    d->takeSettings();
    d->state = DeviceNode::State::Waiting;
    d->paced = true;
    d->nextStrike = t + kStrikeDelay;
    trace(*d, QStringLiteral("Arm()"));
    // Last, so the trace shows the arming first and the saved strike meets a waiting device.
    takePendingStrike(*d, t);
    return {};
}

Status AcqDevice::Disarm() const
{
    // A block that was already complete stays readable after this, because stop does not touch
    // that state.
    TIRO_ENTER(DeviceNode, d, "AcqDevice", "Disarm")
    d->stop();
    trace(*d, QStringLiteral("Disarm()"));
    return {};
}

// Waits for the next block without breaking the pace of the strikes. If one is due at 11.5 s and
// the re-arm comes at 10.2 s, it still falls at 11.5; if the re-arm comes at 12 s, it falls at 12
// plus the first-strike delay. A block that was not read is given up.
Status AcqDevice::Rearm() const
{
    TIRO_ENTER(DeviceNode, d, "AcqDevice", "Rearm")
    if (auto why = d->armCheck())
        return makeError(*why, src("AcqDevice", "Rearm"));
    const double t = sim().now();
    d->advance(t);
    d->takeSettings();
    d->state = DeviceNode::State::Waiting;
    // A strike that fell due while the device did not wait follows the re-arm.
    if (!d->paced || d->nextStrike <= t)
        d->nextStrike = t + kStrikeDelay;
    d->paced = true;
    trace(*d, QStringLiteral("Rearm()"));
    takePendingStrike(*d, t);
    return {};
}

// --- the system ------------------------------------------------------------------------

AcqSystem createAcqSystem()
{
    // One core per system, shared by all its nodes, so a single flag closes the whole tree. The
    // clock, strikes and faults in Sim are common to all systems.
    auto core = std::make_shared<Core>();
    return AcqSystem(std::make_shared<SystemNode>(core));
}

// Answers 1 when the devices were replaced, and 0 for a file that is unreadable, too large,
// malformed or without devices. Those cases are answers, not errors.
Result<std::int32_t> AcqSystem::LoadConfiguration(const QString &path) const
{
    TIRO_ENTER(SystemNode, s, "AcqSystem", "LoadConfiguration")
    QByteArray text;
    bool tooBig = false;
    if (path.isEmpty() || readRegularFile(path, kMaxIniBytes, &text, &tooBig) != FileRead::Ok || tooBig)
        return 0;
    const auto saved = parseConfiguration(text);
    if (!saved || saved->empty())
        return 0;
    // Cleared after the file was parsed, so a bad file leaves the present devices in place. From
    // here on, handles to the old devices are dead.
    s->clear();
    for (const SavedDevice &sd : *saved) {
        auto d = newDevice(s);
        // Modules come back inactive and without channels, and scan lists, rates and triggers are
        // not in the file. The caller has to activate, refresh and set them up again.
        for (const SavedModule &m : sd.modules)
            newModule(d, m.name, m.typeCode, m.identity, m.identityOption);
        s->items.push_back(d);
    }
    return 1;
}

// Writes the name, type, identity and identity option of each module, grouped by device. That is
// all LoadConfiguration can restore.
Status AcqSystem::SaveConfiguration(const QString &path) const
{
    TIRO_ENTER(SystemNode, s, "AcqSystem", "SaveConfiguration")
    if (path.isEmpty())
        return makeError(err::InvalidArgument, src("AcqSystem", "SaveConfiguration"));
    std::vector<SavedDevice> out;
    for (const auto &dn : s->items) {
        const auto &d = static_cast<const DeviceNode &>(*dn);
        SavedDevice sd;
        for (const auto &mn : d.modules->items) {
            const auto &m = static_cast<const ModuleNode &>(*mn);
            sd.modules.push_back({m.name, m.typeCode, m.identity, m.identityOption});
        }
        out.push_back(std::move(sd));
    }
    const QByteArray text = formatConfiguration(out);
    // QSaveFile writes to a temporary file and replaces the target at commit, so a failed save
    // leaves the earlier file intact.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit()) {
        f.cancelWriting();
        return makeError(err::WriteFailed, src("AcqSystem", "SaveConfiguration"));
    }
    return {};
}

Result<AcqDevice> AcqSystem::AddDevice() const
{
    TIRO_ENTER(SystemNode, s, "AcqSystem", "AddDevice")
    auto d = newDevice(s);
    // The system's list owns the device; without this it would vanish once the caller's handle is
    // gone.
    s->items.push_back(d);
    return AcqDevice(d);
}

Result<std::int32_t> AcqSystem::Count() const
{
    TIRO_ENTER(SystemNode, s, "AcqSystem", "Count")
    return s->count();
}

Result<AcqDevice> AcqSystem::Item(std::int32_t index) const
{
    TIRO_ENTER(SystemNode, s, "AcqSystem", "Item")
    if (index < 1 || index > s->count())
        return makeError(err::OutOfRange, src("AcqSystem", "Item"));
    return AcqDevice(s->items[size_t(index - 1)]);
}

// Ends every acquisition at once and drops blocks not yet read. Afterwards calls through any
// handle of this system report SystemClosed, a second Close included.
Status AcqSystem::Close() const
{
    TIRO_ENTER(SystemNode, s, "AcqSystem", "Close")
    for (auto &d : s->items)
        static_cast<DeviceNode &>(*d).state = DeviceNode::State::Idle;
    s->core->closed = true;
    return {};
}

} // namespace tiro

// --- simulation controls -------------------------------------------------------------------

namespace tirosim
{

using tiro::detail::sim;

// Puts the controls back to their defaults: units from the file, steady clock, paced strikes, no
// faults. The strike number k is not reset, so a test should compare differences of strikesSoFar.
// Devices still alive keep working and keep their own record, but deviceRecords no longer lists
// it.
void reset()
{
    auto &s = sim();
    s.units.reset();
    s.icpFaults.clear();
    s.stepped = false;
    s.steppedNow = 0;
    s.strikes = Strikes::Paced;
    s.pendingStrikes = 0;
    s.faults.clear();
    s.records.clear();
    s.serial = 0;
    std::erase_if(s.devices, [](const auto &w) { return w.expired(); });
}

// An empty list means that no unit is present, which differs from clearUnits, where the file
// counts again.
void setUnits(std::vector<tiro::Unit> units)
{
    sim().units = std::move(units);
}

void clearUnits()
{
    sim().units.reset();
}

// Kept by unit name and channel number without looking for the unit, so it may be set before the
// unit exists.
void setIcpFault(const QString &unitName, int channel, bool on)
{
    sim().icpFaults[{unitName, channel}] = on;
}

// Starts at 0. Call it before arming: a device armed on the other clock keeps strike and end times
// that do not fit this one.
void useSteppedClock()
{
    sim().stepped = true;
    sim().steppedNow = 0;
}

void useSteadyClock()
{
    sim().stepped = false;
}

namespace
{

// Strikes fall due on their own time: bring every live device up to now.
void advanceAll()
{
    auto &s = sim();
    const double t = s.now();
    // Devices are held weakly and are not struck off when they end, so expired entries are swept
    // out here before the loop.
    std::erase_if(s.devices, [](const auto &w) { return w.expired(); });
    const auto devices = s.devices;
    for (const auto &w : devices)
        if (auto d = w.lock(); d && !d->deadReason())
            d->advance(t);
}

} // namespace

// Time moves forward only; zero, negative or non-finite steps leave it alone. The devices are
// caught up in any case, so paced strikes inside the step happen before this returns.
void stepClock(double seconds)
{
    if (std::isfinite(seconds) && seconds > 0)
        sim().steppedNow += seconds;
    advanceAll();
}

double now()
{
    return sim().now();
}

// Turning strikes off also forgets the saved ones, so they do not come back when strikes are
// turned on again. Armed devices stay armed.
void setStrikes(Strikes mode)
{
    sim().strikes = mode;
    if (mode == Strikes::Off)
        sim().pendingStrikes = 0;
}

// Strikes every waiting device now and answers how many. It works with paced strikes too, as an
// extra one that does not move the schedule. Each device gets a strike number of its own.
int strikeNow()
{
    auto &s = sim();
    if (s.strikes == Strikes::Off)
        return 0;
    const double t = s.now();
    int struck = 0;
    std::erase_if(s.devices, [](const auto &w) { return w.expired(); });
    const auto devices = s.devices;
    for (const auto &w : devices) {
        auto d = w.lock();
        if (!d || d->deadReason())
            continue;
        // Caught up first, so a device whose paced strike is already due takes that one and is no
        // longer waiting here.
        d->advance(t);
        if (d->state == tiro::detail::DeviceNode::State::Waiting) {
            d->strike(t);
            // Counts strikes made, not triggers: a device whose level was not reached is included.
            ++struck;
        }
    }
    // Saved for the next Arm or Rearm, so a test may strike before the program gets round to
    // arming.
    if (struck == 0)
        ++s.pendingStrikes;
    return struck;
}

std::uint64_t strikesSoFar()
{
    // Paced strikes that fell due but were not yet applied are brought in first; otherwise the
    // number would depend on when a device was last asked.
    advanceAll();
    return sim().k;
}

void failOn(const QString &operation, int nthCall, std::optional<tiro::Error> error)
{
    // Counts below 1 are taken as 1, the next call. A new switch for the same name replaces the
    // old one along with its countdown.
    sim().faults[operation] = tiro::detail::Fault{std::max(1, nthCall), false, std::move(error)};
}

// Holds until clearFaults or reset, or until failOn sets the same name.
void failAlways(const QString &operation, std::optional<tiro::Error> error)
{
    sim().faults[operation] = tiro::detail::Fault{0, true, std::move(error)};
}

void clearFaults()
{
    sim().faults.clear();
}

// Copies of the records at this moment, including those of devices that no longer exist, in the
// order the devices were made.
std::vector<DeviceRecord> deviceRecords()
{
    std::vector<DeviceRecord> out;
    for (const auto &r : sim().records)
        out.push_back(*r);
    return out;
}

// Makes no check of the device's life, so the record can still be read after the device was
// removed or its system closed. An empty handle gives no record.
std::optional<DeviceRecord> recordOf(const tiro::AcqDevice &device)
{
    auto d = std::dynamic_pointer_cast<tiro::detail::DeviceNode>(device.node());
    if (!d || !d->record)
        return std::nullopt;
    return *d->record;
}

} // namespace tirosim
