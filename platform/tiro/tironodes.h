/*
 * Models the acquisition system as a tree of shared objects, in which each class tells through
 * supports() which views of the interface it answers. Strong pointers lead down from a list or
 * device to its parts, while links back up are weak, so a parent is not kept alive by its
 * children. Nodes made with the same Core share its closed flag. A device keeps the settings for
 * the next block apart from the block under way, and the process-wide Sim supplies units, time,
 * strikes and faults.
 */
#pragma once
// The library's objects behind the handles. Internal to libtiro.
#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QSet>
#include <QString>
#include <QStringList>

#include "struckpart.h"
#include "tiro.h"
#include "tiroinventory.h"
#include "tirosim.h"

namespace tiro::detail
{

// Held by shared pointer in every node, so an object that outlives its system can still see that
// the system was closed.
struct Core {
    bool closed = false;
};

class DeviceNode;

// Base of all objects here. The list methods have harmless defaults, so an object that is no list
// acts as an empty one. Nodes must be held by a shared_ptr for shared_from_this to work.
class Node : public std::enable_shared_from_this<Node>
{
  public:
    explicit Node(std::shared_ptr<Core> c) : core(std::move(c)) {}
    virtual ~Node() = default;
    virtual bool supports(View v) const = 0;

    // Why calls on this object fail now (closed system, removed owner), if they do.
    std::optional<std::int32_t> deadReason() const;

    std::shared_ptr<Core> core;
    std::weak_ptr<Node> owner; // the object whose removal ends this one
    // A weak pointer looks the same whether it was never set or its object is gone; this flag can
    // tell an object without an owner from one whose owner has vanished.
    bool hasOwner = false;
    bool removed = false;
    std::weak_ptr<DeviceNode> device; // for the trace; empty outside a device

    // Named objects.
    QString name;
    std::int32_t kind = 0;

    // Lists.
    virtual std::int32_t count() const { return 0; }
    virtual std::int32_t base() const { return 1; }
    virtual std::shared_ptr<Node> at(std::int32_t) const { return nullptr; }
    virtual void clear() {}
    virtual void removeAt(std::int32_t) {}
    // Where the trace names this object ("Buffer", "Sim1038-1/1/2").
    virtual QString where() const { return {}; }
};

// A list of objects held in a vector.
class ListNode : public Node
{
  public:
    ListNode(std::shared_ptr<Core> c, std::initializer_list<View> views, bool editable, bool removesItems,
             QString where = {}, std::int32_t firstIndex = 1)
        : Node(std::move(c)), m_views(views), m_editable(editable), m_removesItems(removesItems),
          m_where(std::move(where)), m_base(firstIndex)
    {
    }
    // The editable view depends on m_editable alone; listing it among the constructor's views has
    // no effect.
    bool supports(View v) const override
    {
        if (v == View::Collection)
            return true;
        if (v == View::EditableCollection)
            return m_editable;
        for (View x : m_views)
            if (x == v)
                return true;
        return false;
    }
    std::int32_t count() const override { return std::int32_t(items.size()); }
    std::int32_t base() const override { return m_base; }
    // Counts from 0 whatever base() says, and does not check the range, so i must lie between 0
    // and count() - 1. In a list whose base is 1, its first object is at(0).
    std::shared_ptr<Node> at(std::int32_t i) const override { return items[size_t(i)]; }
    void clear() override;
    void removeAt(std::int32_t i) override;
    QString where() const override { return m_where; }

    std::vector<std::shared_ptr<Node>> items;

  protected:
    // Virtual because SystemNode replaces it for devices; code that gives up an item has to go
    // through this call to get the right treatment.
    virtual void retire(Node &item);
    std::vector<View> m_views;
    bool m_editable;
    bool m_removesItems;
    QString m_where;
    std::int32_t m_base;
};

class ModuleNode;
class GroupNode;
class ChannelNode;

class RangeNode : public Node
{
  public:
    RangeNode(std::shared_ptr<Core> c, float fs) : Node(std::move(c)), fullScale(fs) {}
    bool supports(View v) const override { return v == View::Range; }
    float fullScale;
};

class TriggerTypeNode;

class ParameterNode : public Node
{
  public:
    ParameterNode(std::shared_ptr<Core> c, int i) : Node(std::move(c)), index(i) {}
    bool supports(View v) const override { return v == View::TriggerParameter; }
    QString where() const override;
    int index;
    float value = 0;
};

class TriggerTypeNode : public Node
{
  public:
    TriggerTypeNode(std::shared_ptr<Core> c, int n) : Node(std::move(c)), number(n) {}
    bool supports(View v) const override { return v == View::TriggerType || v == View::NamedItem; }
    QString where() const override;
    int number;
    std::weak_ptr<ChannelNode> channel;
    std::shared_ptr<ListNode> parameters;
    float parameter(int i) const;
};

class ChannelNode : public Node
{
  public:
    ChannelNode(std::shared_ptr<Core> c) : Node(std::move(c)) {}
    // The last two views depend on the krx and icp flags, so these must be set before anyone asks
    // for those views.
    bool supports(View v) const override
    {
        return v == View::Channel || v == View::AnalogChannel || v == View::NamedItem ||
               (v == View::Krx18Channel && krx) || (v == View::IcpChannel && icp);
    }
    QString where() const override;
    float fullScale() const;
    std::shared_ptr<ModuleNode> module() const { return m_module.lock(); }

    std::weak_ptr<ModuleNode> m_module;
    std::weak_ptr<GroupNode> group;
    int groupIndex = 1;
    int number = 1; // in its group
    int place = 1;  // in its module: keys its noise
    bool krx = false, icp = false;
    std::vector<float> rangeTable;

    bool enabled = false;
    QString units = QStringLiteral("V");
    std::int32_t range = 1;
    double scaleOffset = 0, scaleFactor = 1;
    std::int32_t scaleOption = 0;
    std::int32_t coupling = 0, filterType = 0, filterCutoff = 0, icpOn = 0, overloadDetect = 0;

    // Null until then, so code that reads this or triggerTypes has to make the list first or check
    // for null.
    std::shared_ptr<ListNode> ranges;       // made on first use
    std::shared_ptr<ListNode> triggerTypes; // made on first use
};

class GroupNode : public Node
{
  public:
    GroupNode(std::shared_ptr<Core> c) : Node(std::move(c)) {}
    bool supports(View v) const override
    {
        // The type code tested here is the group's own, not the module's, so groups of one module
        // can answer different views.
        return v == View::ChannelGroupInfo || v == View::ChannelGroup || v == View::NamedItem ||
               (v == View::Krx18Module && typeCode == 0x110023) || (v == View::IcpModule && typeCode == 0x10027);
    }
    QString where() const override;
    std::int32_t typeCode = 0;
    int index = 1;
    float overloadLevel = 0;
    std::weak_ptr<ModuleNode> module;
    std::shared_ptr<ListNode> channels;
};

class ModuleNode : public Node
{
  public:
    ModuleNode(std::shared_ptr<Core> c) : Node(std::move(c)) {}
    bool supports(View v) const override
    {
        return v == View::Module || v == View::ModuleDetail || v == View::NamedItem;
    }
    QString where() const override { return name; }
    std::int32_t typeCode = 0;
    QString identity;
    std::int32_t identityOption = 0;
    bool active = false;
    std::shared_ptr<ListNode> groups;
    std::array<std::shared_ptr<ListNode>, 4> subLists;
};

class UnitInfoNode : public Node
{
  public:
    UnitInfoNode(std::shared_ptr<Core> c) : Node(std::move(c)) {}
    bool supports(View v) const override { return v == View::UnitInfo || v == View::NamedItem; }
    std::int32_t typeCode = 0;
};

// Computes its count and items through overrides instead of holding a vector like ListNode, and
// does not offer the editable view.
class UnitListNode : public Node
{
  public:
    UnitListNode(std::shared_ptr<Core> c) : Node(std::move(c)) {}
    bool supports(View v) const override { return v == View::UnitList || v == View::Collection; }
    std::int32_t count() const override;
    std::shared_ptr<Node> at(std::int32_t i) const override;
    QString where() const override { return QStringLiteral("Units"); }
};

class OptionNode : public Node
{
  public:
    OptionNode(std::shared_ptr<Core> c, int i) : Node(std::move(c)), index(i) {}
    bool supports(View v) const override { return v == View::Option || v == View::NamedItem; }
    QString where() const override { return QStringLiteral("Option%1").arg(index); }
    int index;
};

class ConfigNode : public Node
{
  public:
    ConfigNode(std::shared_ptr<Core> c) : Node(std::move(c)) {}
    bool supports(View v) const override { return v == View::Config; }
    QString where() const override { return QStringLiteral("Acquisition"); }
};

class BufferNode : public Node
{
  public:
    BufferNode(std::shared_ptr<Core> c) : Node(std::move(c)) {}
    bool supports(View v) const override { return v == View::Buffer; }
    QString where() const override { return QStringLiteral("Buffer"); }
};

class SystemNode;

// One acquisition device: its object tree, the settings as last made, and the state of the block
// being acquired. With the starting values a block is 0 + 8192 scans, which at 51200 per second
// lasts 0.16 s, and the buffer has room for eight such blocks.
class DeviceNode : public Node
{
  public:
    DeviceNode(std::shared_ptr<Core> c) : Node(std::move(c)) {}
    bool supports(View v) const override { return v == View::Device; }

    // Takes the time as an argument, so the device is judged at one instant and works alike on the
    // steady and the stepped clock.
    void advance(double now);
    void strike(double at);
    void stop(); // disarmed: a complete block stays
    std::int64_t blockScans() const;
    std::optional<std::int32_t> armCheck() const;
    void takeSettings();

    std::weak_ptr<SystemNode> system;
    // Also listed in Sim::records, so the settings and the trace can still be read after the
    // device is gone.
    std::shared_ptr<tirosim::DeviceRecord> record;
    std::shared_ptr<UnitListNode> units;
    std::shared_ptr<ListNode> modules;
    std::shared_ptr<ConfigNode> config;
    std::shared_ptr<ListNode> scanList;
    std::shared_ptr<BufferNode> buffer;
    std::shared_ptr<ListNode> options;

    // As set; they apply from the next Arm or Rearm.
    float scanRate = 51200;
    std::int32_t pre = 0, post = 8192, bufferScans = 65536;
    // Options A to G. These start as false, while the record keeps them unset until a setter is
    // called, so only the record tells "never set" from "set to false".
    std::array<bool, 7> bufferOptions{};
    std::int32_t selectedOption = -1;
    // Weak, so it can expire when the channel goes away; lock it and check the result at each use.
    std::weak_ptr<ChannelNode> triggerChannel;
    std::int32_t triggerType = 0;

    // The acquisition.
    enum class State { Idle, Waiting, Triggered, Complete };
    State state = State::Idle;
    double rate = 51200;
    // Kept apart from pre, post and bufferScans so that a setter called during an acquisition
    // changes the next block and not the one under way. The same goes for rate and for the armed
    // trigger fields below.
    std::int32_t armedPre = 0, armedPost = 0, armedBuffer = 1;
    std::weak_ptr<ChannelNode> armedTrigger;
    std::int32_t armedType = 0;
    float armedLevel = 0;
    simpart::PartSettings part;
    bool paced = false;
    double nextStrike = 0;
    std::uint64_t k = 0;
    std::int64_t triggerSample = 0;
    double completeAt = 0;
    bool consumed = false;
};

// The top of the tree: an editable list whose items are the devices, with the first index left at
// 1.
class SystemNode : public ListNode
{
  public:
    SystemNode(std::shared_ptr<Core> c)
        : ListNode(std::move(c), {View::System}, true, true, QStringLiteral("Devices"))
    {
    }

  protected:
    void retire(Node &item) override;
};

// Process-wide state of the simulation.
struct Fault {
    int countdown = 0; // calls left until the one that fails
    bool always = false;
    // When empty, the failure carries the text "Simulated failure.".
    std::optional<Error> error;
};

struct Sim {
    // Unset means the units come from the file. A vector that is set but empty is a different
    // case: no units are present.
    std::optional<std::vector<Unit>> units;
    // Keyed by unit name and channel, with channels counted from 1, while Unit::icpFaults counts
    // from 0: channel 3 here matches icpFaults[2] there.
    std::map<std::pair<QString, int>, bool> icpFaults;
    bool stepped = false;
    double steppedNow = 0;
    // Starting point of the steady clock, which changes to the system's date and time do not move.
    std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();
    tirosim::Strikes strikes = tirosim::Strikes::Paced;
    // Strikes asked for while no device was waiting; they are owed to the next one that starts to
    // wait.
    int pendingStrikes = 0;
    std::uint64_t k = 0;
    // Keyed by operation, either plain ("Arm") or qualified ("AcqDevice.Arm"), which is why
    // fault() takes the class and the operation separately.
    std::map<QString, Fault> faults;
    // Weak, so this list keeps no device alive; entries can be expired and must be locked before
    // use.
    std::vector<std::weak_ptr<DeviceNode>> devices;
    std::vector<std::shared_ptr<tirosim::DeviceRecord>> records;
    int serial = 0;
    QStringList lastProblems;

    double now() const;
    std::vector<Unit> presentUnits();
    std::optional<Error> fault(const char *cls, const char *op);
};

// Gives the one state shared by the whole process. It holds no lock, so calls must come from a
// single thread.
Sim &sim();

} // namespace tiro::detail
