#pragma once
// libtiro: the portable-instrument acquisition library, with simulated
// instruments behind it.
//
// Objects are reference-counted handles (copy freely; a default-constructed
// handle is empty). `createAcqSystem()` gives the root object; everything else
// is reached from it. An object offers one or more views: `as<View>()` gives
// the same object seen through another interface, or error 438 when it lacks
// that view (a channel group is `AcqChannelGroupInfo` and `AcqChannelGroup`,
// and by its type also `AcqKrx18Module` or `AcqIcpModule`; a channel is
// `AcqChannel` and `AcqAnalogChannel`, and by its group `AcqKrx18Channel` or
// `AcqIcpChannel`; a module is also `AcqModuleDetail`; every named object is
// `AcqNamedItem`; the system and every list are `AcqCollection`, the lists one
// may edit also `AcqEditableCollection`).
//
// Lists count from 1, except a device's option list, which counts from 0.
// Nothing throws: every operation gives its result or an error value.
//
// One thread only (the caller's); the library starts no thread of its own.
// Time, strikes and faults of the simulated instruments are steered through
// tirosim.h.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include <QString>

namespace tiro
{

// Error numbers the library answers with.
namespace err
{
inline constexpr std::int32_t InvalidArgument = 5;
inline constexpr std::int32_t OutOfRange = 9;
inline constexpr std::int32_t NotSet = 91;
inline constexpr std::int32_t NoSuchView = 438;
inline constexpr std::int32_t SystemClosed = -2147220991;   // 0x80040201
inline constexpr std::int32_t ObjectRemoved = -2147220990;  // 0x80040202
inline constexpr std::int32_t UnitNotPresent = -2147220989; // 0x80040203
inline constexpr std::int32_t ModuleInactive = -2147220988; // 0x80040204
inline constexpr std::int32_t ScanListEmpty = -2147220987;  // 0x80040205
inline constexpr std::int32_t WriteFailed = -2147220986;    // 0x80040206
inline constexpr std::int32_t Simulated = -2147220985;      // 0x80040207
} // namespace err

struct Error {
    std::int32_t number = 0;
    QString source;
    QString description;
};

// The library's description of one of its error numbers.
QString errorDescription(std::int32_t number);
Error makeError(std::int32_t number, const QString &source);

template <class T> class [[nodiscard]] Result
{
  public:
    Result(T value) : m_value(std::move(value)) {}
    Result(Error error) : m_error(std::move(error)) {}
    bool ok() const { return !m_error; }
    explicit operator bool() const { return ok(); }
    // The value; a default one when the operation failed.
    const T &value() const { return m_value; }
    const T &operator*() const { return m_value; }
    const T *operator->() const { return &m_value; }
    T valueOr(T fallback) const { return ok() ? m_value : std::move(fallback); }
    const Error &error() const { return *m_error; }

  private:
    T m_value{};
    std::optional<Error> m_error;
};

template <> class [[nodiscard]] Result<void>
{
  public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)) {}
    bool ok() const { return !m_error; }
    explicit operator bool() const { return ok(); }
    const Error &error() const { return *m_error; }

  private:
    std::optional<Error> m_error;
};

using Status = Result<void>;

namespace detail
{
class Node;
}

enum class View {
    System, Device, Collection, EditableCollection, UnitList, UnitInfo, NamedItem, Module, ModuleDetail,
    ChannelGroupInfo, ChannelGroup, Krx18Module, IcpModule, Channel, AnalogChannel, Krx18Channel, IcpChannel,
    Range, TriggerTypeList, TriggerType, TriggerParameter, Option, Config, ScanList, Buffer
};

class Object
{
  public:
    Object() = default;
    explicit Object(std::shared_ptr<detail::Node> node) : m_node(std::move(node)) {}

    bool isNull() const { return !m_node; }
    // The same library object (not merely an equal one).
    bool sameAs(const Object &other) const { return m_node && m_node == other.m_node; }
    bool supports(View view) const;

    template <class V> Result<V> as() const
    {
        if (auto e = check(V::kView))
            return *e;
        return V(m_node);
    }

    const std::shared_ptr<detail::Node> &node() const { return m_node; }

  protected:
    std::optional<Error> check(View view) const;
    std::shared_ptr<detail::Node> m_node;
};

class AcqCollection : public Object
{
  public:
    static constexpr View kView = View::Collection;
    using Object::Object;
    Result<std::int32_t> Count() const;
    Result<Object> Item(std::int32_t index) const;
};

class AcqEditableCollection : public Object
{
  public:
    static constexpr View kView = View::EditableCollection;
    using Object::Object;
    Status Clear() const;
    Status Remove(std::int32_t index) const;
};

class AcqNamedItem : public Object
{
  public:
    static constexpr View kView = View::NamedItem;
    using Object::Object;
    Result<QString> Name() const;
    Status SetName(const QString &name) const; // at most 255 characters
    // 1 unit, 2 module, 3 channel group, 4 option, 5 channel, 6 trigger type.
    Result<std::int32_t> Kind() const;
};

class AcqUnitInfo : public Object
{
  public:
    static constexpr View kView = View::UnitInfo;
    using Object::Object;
    Result<std::int32_t> TypeCode() const;
};

class AcqModule;

class AcqUnitList : public Object
{
  public:
    static constexpr View kView = View::UnitList;
    using Object::Object;
    Result<std::int32_t> Count() const;
    Result<AcqUnitInfo> Item(std::int32_t unit) const;
    // A new module of the device, bound to unit `unit` of the units present now.
    Result<AcqModule> Attach(std::int32_t unit) const;
};

class AcqModule : public Object
{
  public:
    static constexpr View kView = View::Module;
    using Object::Object;
    Result<std::int32_t> TypeCode() const;
    Status SetIdentity(const QString &unitName) const;
    Result<QString> Identity() const;
    Status SetIdentityOption(std::int32_t option) const;
    Result<std::int32_t> IdentityOption() const;
    Status Activate() const; // the unit its identity names must be present, of the module's type code
    Status Reset() const;    // inactive again
    Result<std::int32_t> IsActive() const;
};

class AcqModuleDetail : public Object
{
  public:
    static constexpr View kView = View::ModuleDetail;
    using Object::Object;
    Status Refresh() const; // builds the channel groups of an active module (once)
    Result<AcqCollection> ChannelGroups() const;
    Result<AcqCollection> SubListA() const;
    Result<AcqCollection> SubListB() const;
    Result<AcqCollection> SubListC() const;
    Result<AcqCollection> SubListD() const;
};

class AcqChannelGroupInfo : public Object
{
  public:
    static constexpr View kView = View::ChannelGroupInfo;
    using Object::Object;
    Result<std::int32_t> TypeCode() const;
};

class AcqChannelGroup : public Object
{
  public:
    static constexpr View kView = View::ChannelGroup;
    using Object::Object;
    Result<AcqCollection> Channels() const;
};

class AcqKrx18Module : public Object
{
  public:
    static constexpr View kView = View::Krx18Module;
    using Object::Object;
    Status SetOverloadLevel(float percent) const;
    Result<float> OverloadLevel() const;
    Result<AcqCollection> Channels() const;
};

class AcqIcpModule : public Object
{
  public:
    static constexpr View kView = View::IcpModule;
    using Object::Object;
    Result<AcqCollection> IcpChannels() const;
};

class AcqTriggerTypeList;

class AcqChannel : public Object
{
  public:
    static constexpr View kView = View::Channel;
    using Object::Object;
    Status Enable(bool on = true) const;
    Result<bool> IsEnabled() const;
    Status SetUnits(const QString &units) const;
    Result<QString> Units() const;
    Status SetScaleOffset(double offset) const; // value = volts x factor + offset
    Result<double> ScaleOffset() const;
    Status SetScaleFactor(double factor) const;
    Result<double> ScaleFactor() const;
    Status SetScaleOption(std::int32_t option) const;
    Result<std::int32_t> ScaleOption() const;
    Result<AcqTriggerTypeList> TriggerTypes() const;
    Result<std::int32_t> Number() const; // place in its group, from 1
};

class AcqAnalogChannel : public Object
{
  public:
    static constexpr View kView = View::AnalogChannel;
    using Object::Object;
    Result<AcqCollection> Ranges() const;
    Status SetRange(std::int32_t range) const;
    Result<std::int32_t> Range() const;
};

class AcqKrx18Channel : public Object
{
  public:
    static constexpr View kView = View::Krx18Channel;
    using Object::Object;
    Status SetCoupling(std::int32_t coupling) const;
    Result<std::int32_t> Coupling() const;
    Status SetFilterType(std::int32_t type) const;
    Result<std::int32_t> FilterType() const;
    Status SetFilterCutoff(std::int32_t step) const;
    Result<std::int32_t> FilterCutoff() const;
    Status SetIcp(std::int32_t on) const;
    Result<std::int32_t> Icp() const;
    Status SetOverloadDetect(std::int32_t on) const;
    Result<std::int32_t> OverloadDetect() const;
};

class AcqIcpChannel : public Object
{
  public:
    static constexpr View kView = View::IcpChannel;
    using Object::Object;
    Status SetIcp(bool on) const;
    Result<bool> Icp() const;
    Status SetCoupling(std::int32_t coupling) const;
    Result<std::int32_t> Coupling() const;
    // Nonzero while the unit's fault switch of this channel is set and its ICP is on.
    Result<std::int32_t> IcpFault() const;
};

class AcqRange : public Object
{
  public:
    static constexpr View kView = View::Range;
    using Object::Object;
    Result<float> FullScale() const; // V
};

class AcqTriggerType : public Object
{
  public:
    static constexpr View kView = View::TriggerType;
    using Object::Object;
    // Makes this the device's trigger, and its channel the trigger channel.
    Status Select() const;
    Result<std::int32_t> IsSelected() const;
    Result<AcqCollection> Parameters() const; // two AcqTriggerParameter
};

class AcqTriggerTypeList : public Object
{
  public:
    static constexpr View kView = View::TriggerTypeList;
    using Object::Object;
    Result<std::int32_t> Count() const;
    Result<AcqTriggerType> Item(std::int32_t number) const;
};

class AcqTriggerParameter : public Object
{
  public:
    static constexpr View kView = View::TriggerParameter;
    using Object::Object;
    Result<float> Value() const;
    Status SetValue(float value) const;
};

class AcqOption : public Object
{
  public:
    static constexpr View kView = View::Option;
    using Object::Object;
    Status Select() const;
    Result<std::int32_t> IsSelected() const;
};

class AcqScanList : public Object
{
  public:
    static constexpr View kView = View::ScanList;
    using Object::Object;
    // 0 when the channel is listed anew (the caller then enables it), 1 when it
    // is listed already (nothing changes).
    Result<std::int16_t> Add(const Object &channel) const;
    Result<std::int32_t> Count() const;
    Result<Object> Item(std::int32_t index) const;
};

class AcqConfig : public Object
{
  public:
    static constexpr View kView = View::Config;
    using Object::Object;
    Result<AcqScanList> ScanList() const;
    // These apply from the next Arm or Rearm.
    Status SetScanRate(float scansPerSecond) const;
    Result<float> ScanRate() const;
    Status SetPreTriggerScans(std::int32_t scans) const;
    Result<std::int32_t> PreTriggerScans() const; // at most the buffer's scans
    Status SetPostTriggerScans(std::int32_t scans) const;
    Result<std::int32_t> PostTriggerScans() const;
};

class AcqBuffer : public Object
{
  public:
    static constexpr View kView = View::Buffer;
    using Object::Object;
    Status OptionA(bool on) const;
    Status OptionB(bool on) const;
    Status OptionC(bool on) const;
    Status OptionD(bool on) const;
    Status OptionE(bool on) const;
    Status OptionF(bool on) const;
    Status OptionG(bool on) const;
    Result<bool> Option(char letter) const; // 'A' .. 'G'
    Status SetBufferScans(std::int32_t scans) const; // 1 .. 16,777,216
    Result<std::int32_t> BufferScans() const;
    // The scans of the captured block (at most the buffer's) once it is complete; 0 before.
    Result<std::int32_t> ScansAvailable() const;
    // The min(scans, available) scans that end the block, one value per scan-list
    // entry, interleaved in list order; consumes the block. A destination
    // smaller than scans x entries fails and is left untouched.
    Result<std::int32_t> ReadScans(std::span<float> destination, std::int32_t scans) const;
};

class AcqDevice : public Object
{
  public:
    static constexpr View kView = View::Device;
    using Object::Object;
    Result<AcqUnitList> Units() const;
    Result<AcqCollection> Modules() const;
    Result<std::int32_t> Index() const;
    Result<AcqConfig> Acquisition() const;
    Result<AcqBuffer> Buffer() const;
    Result<AcqCollection> Options() const; // counts from 0
    Result<std::int32_t> IsActive() const;     // nonzero while armed with the block incomplete
    Result<std::int32_t> TriggerState() const; // 1 armed until the block is complete, 0 complete, 2 idle
    Status Arm() const;
    Status Disarm() const; // a complete block stays
    Status Rearm() const;  // empties the buffer and waits again
};

class AcqSystem : public Object
{
  public:
    static constexpr View kView = View::System;
    using Object::Object;
    // Nonzero when at least one device was restored; the device list is then
    // the saved one. Anything else leaves the system as it was and answers 0.
    Result<std::int32_t> LoadConfiguration(const QString &path) const;
    Status SaveConfiguration(const QString &path) const;
    Result<AcqDevice> AddDevice() const;
    Result<std::int32_t> Count() const;
    Result<AcqDevice> Item(std::int32_t index) const;
    // Disarms every device and ends the system: every later call on it or on
    // any of its objects fails.
    Status Close() const;
};

// The root object: a new, empty acquisition system.
AcqSystem createAcqSystem();

} // namespace tiro
