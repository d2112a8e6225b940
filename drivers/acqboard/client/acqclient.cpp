// The small client of the acquisition-board driver.
#include "acqclient.h"

#include <cstring>

namespace acqclient {

using namespace kern;

namespace {

// A missing value, a failed query and a value of another type all come back as 0, so a caller
// cannot tell them from a stored 0.
uint32_t dwordOf(RegKey *key, const char *name)
{
    uint32_t v = 0, type = 0;
    if (!statusOk(kRegQueryValue(key, name, &type, &v, sizeof v)) || type != REG_DWORD)
        return 0;
    return v;
}

} // namespace

AcqClient::AcqClient(Instance *instance) : m_instance(instance), m_space(kCreateCallerSpace()) {}

AcqClient::~AcqClient()
{
    // The handle goes first because the device was opened with this caller space; destroying the
    // space earlier would leave an open device referring to it.
    close();
    kDestroyCallerSpace(m_space);
}

Status AcqClient::start()
{
    // Without an instance of its own the client starts the drivers of the default instance.
    return (m_instance ? *m_instance : Instance::defaultInstance()).startDrivers();
}

// Walks the subkeys of the present-devices key and builds one record from each. If the root key
// cannot be opened the list is empty, which looks the same as having no devices.
std::vector<PresentDevice> AcqClient::presentDevices() const
{
    std::vector<PresentDevice> out;
    RegKey *root = nullptr;
    if (!statusOk(kRegOpenKey("Tiro_Present_Devices", &root, m_instance)))
        return out;
    char name[64];
    // Any status other than success ends the walk, while a subkey that can be listed but not
    // opened is merely skipped.
    for (uint32_t i = 0; kRegEnumSubkey(root, i, name, sizeof name) == STATUS_SUCCESS; ++i) {
        RegKey *key = nullptr;
        if (!statusOk(kRegOpenKey((std::string("Tiro_Present_Devices\\") + name).c_str(), &key, m_instance)))
            continue;
        PresentDevice d;
        d.key = name;
        char alias[64] = {};
        uint32_t needed = 0;
        if (statusOk(kRegQueryValue(key, "AliasName", nullptr, alias, sizeof alias - 1, &needed)))
            d.aliasName.assign(alias, needed);
        d.deviceType = dwordOf(key, "DeviceType");
        d.location = dwordOf(key, "Location");
        d.serialNumber = dwordOf(key, "SerialNumber");
        d.protocol = dwordOf(key, "Protocol");
        kRegCloseKey(key);
        out.push_back(d);
    }
    kRegCloseKey(root);
    return out;
}

// Stores the protocol, location and type of a device under the numbered key from which unit n
// takes its name; the location is written as BasePortAddress. The alias and the serial number are
// not stored.
Status AcqClient::writeDeviceKey(uint32_t n, const PresentDevice &record) const
{
    RegKey *key = nullptr;
    const std::string path = "tiro\\fenrw2K" + std::to_string(n);
    Status s = kRegCreateKey(path.c_str(), &key, m_instance);
    if (!statusOk(s))
        return s;
    for (const auto &[name, value] : {std::pair{"Protocol", record.protocol}, std::pair{"BasePortAddress", record.location},
                                      std::pair{"DeviceType", record.deviceType}}) {
        // The first failure stops the loop, and its status is returned after the key is closed.
        // Values written before it stay in the registry.
        s = kRegSetValue(key, name, REG_DWORD, &value, 4);
        if (!statusOk(s))
            break;
    }
    kRegCloseKey(key);
    return s;
}

Status AcqClient::open(uint32_t n)
{
    // Only one device is held at a time, so the previous handle is given up even if the new open
    // then fails.
    close();
    const std::string name = "fenrw2K" + std::to_string(n);
    return kOpen(name.c_str(), &m_handle, m_instance, m_space);
}

void AcqClient::close()
{
    if (m_handle)
        kClose(m_handle);
    // Clearing the handle makes a second call harmless, which the destructor and open() depend on.
    m_handle = nullptr;
}

// Returns the 32-bit address that goes into request fields, while `host` receives the pointer
// through which this side fills the same memory. Release it with free() using the returned
// address.
uint32_t AcqClient::alloc(uint32_t bytes, bool writable, void **host, uint32_t at)
{
    return kCallerAlloc(m_space, bytes, writable, host, at);
}

void AcqClient::free(uint32_t address)
{
    kCallerFree(m_space, address);
}

Status AcqClient::request(uint32_t code, acq::IoctlParams &p, uint32_t *returned)
{
    // The same block is input and output, so results replace fields in place and a block should be
    // filled afresh before it is used again.
    return kIoControl(m_handle, code, p.bytes, sizeof p.bytes, p.bytes, sizeof p.bytes, returned);
}

namespace {

// Folds two kinds of failure into one number: kRefused when the call itself fails, otherwise the
// error code the driver left in the block.
uint32_t result(Status s, const acq::IoctlParams &p)
{
    return statusOk(s) ? p.errorCode() : AcqClient::kRefused;
}

} // namespace

uint32_t AcqClient::calConfigure(uint32_t command, acq::IoctlParams &p)
{
    // Only the command is set here. The caller fills the remaining fields beforehand and reads the
    // results from the same block: for command 0 that means selector at +4, gain at +8 and table
    // at +12 going in, with the pair coming back at +20 and +16.
    p.setU32(32, command);
    return result(request(acq::IOCTL_ACQ_CAL_CONFIGURE, p), p);
}

uint32_t AcqClient::calSetConstant(uint32_t kind, uint8_t gain, uint16_t channel, uint16_t differential,
                                   uint16_t polarity, uint16_t value)
{
    acq::IoctlParams p;
    // Kinds 0 and 1 use all the fields, while for kinds 2 and 3 the driver looks only at the
    // value, of which it keeps the low byte.
    p.setU32(4, kind);
    p.setU8(8, gain);
    p.setU16(10, channel);
    p.setU16(12, differential);
    p.setU16(14, polarity);
    p.setU16(16, value);
    return result(request(acq::IOCTL_ACQ_CAL_SET_CONSTANT, p), p);
}

uint32_t AcqClient::eepromBlock(uint32_t operation, uint32_t bank, uint16_t address, uint32_t buffer, uint16_t count)
{
    acq::IoctlParams p;
    p.setU32(4, operation);
    p.setU32(8, 4);
    p.setU32(12, bank);
    p.setU16(16, address);
    p.setU16(20, count);
    p.setU32(24, buffer);
    return result(request(acq::IOCTL_ACQ_EEPROM, p), p);
}

// Shares the request code of eepromBlock but fixes the operation at 2 and the field at +8 at 8,
// and passes no address.
uint32_t AcqClient::eepromSetInfo(uint32_t bank, uint32_t buffer, uint16_t count)
{
    acq::IoctlParams p;
    p.setU32(4, 2);
    p.setU32(8, 8);
    p.setU32(12, bank);
    p.setU16(20, count);
    p.setU32(24, buffer);
    return result(request(acq::IOCTL_ACQ_EEPROM, p), p);
}

// `usrPtr` is a caller-space address for items that return text or a word through memory. Items
// answered in the block, such as the type and subtype of item 3, arrive in `out`, which needs room
// for two values.
uint32_t AcqClient::getHwInfo(uint32_t item, uint32_t channel, uint32_t option, uint32_t usrPtr, uint32_t *out)
{
    acq::IoctlParams p;
    p.setU32(4, channel);
    p.setU32(8, option);
    p.setU32(12, usrPtr);
    p.setU32(16, item);
    const uint32_t e = result(request(acq::IOCTL_ACQ_GET_HW_INFO, p), p);
    if (out) {
        out[0] = p.u32(20);
        out[1] = p.u32(24);
    }
    return e;
}

uint32_t AcqClient::dioWrite(uint32_t type, uint32_t port, uint32_t group, uint16_t value, uint16_t mask)
{
    acq::IoctlParams p;
    p.setU16(4, value);
    p.setU32(8, type);
    p.setU32(12, port);
    p.setU32(16, group);
    p.setU16(20, mask);
    return result(request(acq::IOCTL_ACQ_DIO_WRITE, p), p);
}

uint32_t AcqClient::dioRead(uint32_t type, uint32_t port, uint32_t group, uint16_t *value)
{
    acq::IoctlParams p;
    p.setU32(8, type);
    p.setU32(12, port);
    p.setU32(16, group);
    const uint32_t e = result(request(acq::IOCTL_ACQ_DIO_READ, p), p);
    // The value comes back in the field that dioWrite uses to send one, +4.
    if (value)
        *value = p.u16(4);
    return e;
}

uint32_t AcqClient::counterRead(uint32_t kind, uint32_t width, uint16_t channel, uint32_t *value)
{
    acq::IoctlParams p;
    p.setU32(4, kind);
    p.setU32(8, width);
    p.setU16(12, channel);
    // The channel is sent twice, at +12 and at +24.
    p.setU16(24, channel);
    const uint32_t e = result(request(acq::IOCTL_ACQ_COUNTER_READ, p), p);
    if (value)
        *value = p.u32(28);
    return e;
}

uint32_t AcqClient::channelOption(uint32_t direction, uint32_t first, uint32_t last, uint32_t option, uint32_t *value)
{
    acq::IoctlParams p;
    p.setU32(4, direction);
    p.setU32(8, first);
    p.setU32(12, last);
    p.setU32(20, option);
    // `value` works in both directions: its content is sent, then overwritten with the field
    // returned, even if the request failed. A null pointer sends 0 and drops the answer.
    p.setU32(24, value ? *value : 0);
    const uint32_t e = result(request(acq::IOCTL_ACQ_CHANNEL_OPTION, p), p);
    if (value)
        *value = p.u32(24);
    return e;
}

// -- analog-input configuration

namespace {

void put16(uint8_t *out, uint32_t at, uint16_t v)
{
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Least significant byte first: 0x12345678 is stored as 78 56 34 12.
void put32(uint8_t *out, uint32_t at, uint32_t v)
{
    for (uint32_t i = 0; i < 4; ++i)
        out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

void ScanListEntry::encode(uint8_t *out) const
{
    // Clearing first gives the bytes between the fields, such as 6 and 7 behind the 16-bit gain, a
    // defined value of 0.
    std::memset(out, 0, kBytes);
    put32(out, 0, channel);
    put16(out, 4, gain);
    put32(out, 8, flags);
}

void TriggerRecord::encode(uint8_t *out) const
{
    std::memset(out, 0, kBytes);
    put32(out, 12, type);
    put32(out, 16, mode);
    put32(out, 20, level);
    put32(out, 24, hysteresis);
    put32(out, 28, channelIndex);
    put32(out, 40, flags);
}

void Triggers::encode(uint8_t *out) const
{
    for (uint32_t i = 0; i < 3; ++i)
        records[i].encode(out + i * TriggerRecord::kBytes);
    // The kind shares the first four bytes with record 0, whose encode() clears them and sets its
    // own fields from 12 onwards. It must therefore be written after the loop, or it would be
    // wiped.
    put32(out, 0, kind);
}

void SetpointEntry::encode(uint8_t *out) const
{
    std::memset(out, 0, kBytes);
    // The 16-bit limits and outputs each sit in a four-byte slot, of which the upper two bytes
    // stay 0.
    put16(out, 0, limitA);
    put16(out, 4, limitB);
    put32(out, 8, flags);
    put32(out, 12, outputType);
    put16(out, 16, output1);
    put16(out, 20, output2);
}

void AdcConfiguration::toParams(acq::IoctlParams &p) const
{
    p.setU32(4, mode);
    p.setU32(8, preTrigger);
    p.setU32(12, postTrigger);
    p.setU32(16, periodMs);
    p.setU32(20, periodNs);
    // The scan list, trigger block and setpoints travel as caller-space addresses, as returned by
    // the write functions below, so that memory must still be allocated when the request is made.
    p.setU32(40, scanList);
    p.setU32(44, scanLength);
    p.setU32(48, clockSource);
    p.setU32(88, triggerBlock);
    p.setU32(92, setpoints);
    p.setU32(96, setpointCount);
}

namespace {

template <typename Record>
uint32_t writeRecords(AcqClient &client, const Record *records, size_t count)
{
    // The cap of 256 MiB keeps the size calculation within 32 bits; with 16-byte records it allows
    // 16777216 of them. An empty list returns 0, the same as a failed allocation.
    if (count == 0 || count > (256u << 20) / Record::kBytes)
        return 0;
    void *host = nullptr;
    const uint32_t at = client.alloc(static_cast<uint32_t>(count * Record::kBytes), true, &host);
    if (at)
        for (size_t i = 0; i < count; ++i)
            records[i].encode(static_cast<uint8_t *>(host) + i * Record::kBytes);
    // The memory now belongs to the caller, who releases it with AcqClient::free.
    return at;
}

} // namespace

uint32_t AcqClient::writeScanList(const std::vector<ScanListEntry> &entries)
{
    return writeRecords(*this, entries.data(), entries.size());
}

uint32_t AcqClient::writeTriggerBlock(const Triggers &block)
{
    return writeRecords(*this, &block, 1);
}

uint32_t AcqClient::writeSetpoints(const std::vector<SetpointEntry> &entries)
{
    return writeRecords(*this, entries.data(), entries.size());
}

uint32_t AcqClient::adcConfigure(AdcConfiguration &config)
{
    acq::IoctlParams p;
    config.toParams(p);
    const uint32_t e = result(request(acq::IOCTL_ACQ_ADC_CONFIGURE, p), p);
    // The period fields are copied back from the block whatever the result, so `config` may hold a
    // different period after the call than the one asked for.
    config.periodMs = p.u32(16);
    config.periodNs = p.u32(20);
    return e;
}

uint32_t AcqClient::setOption(uint32_t option, uint32_t value)
{
    acq::IoctlParams p;
    p.setU32(4, option);
    p.setU32(8, value);
    return result(request(acq::IOCTL_ACQ_SET_OPTION, p), p);
}

// -- analog-input run

namespace {

// A request without fields.
uint32_t bare(AcqClient &c, uint32_t code)
{
    acq::IoctlParams p;
    return result(c.request(code, p), p);
}

} // namespace

uint32_t AcqClient::adcArm()
{
    return bare(*this, acq::IOCTL_ACQ_ADC_ARM);
}

uint32_t AcqClient::adcDisarm()
{
    return bare(*this, acq::IOCTL_ACQ_ADC_DISARM);
}

uint32_t AcqClient::adcStart(uint32_t buffer, uint32_t samples, uint32_t flags)
{
    acq::IoctlParams p;
    // The order in the block differs from that of the arguments: samples, flags, then the buffer
    // address.
    p.setU32(4, samples);
    p.setU32(8, flags);
    p.setU32(12, buffer);
    return result(request(acq::IOCTL_ACQ_ADC_START, p), p);
}

uint32_t AcqClient::adcStop()
{
    return bare(*this, acq::IOCTL_ACQ_ADC_STOP);
}

uint32_t AcqClient::adcSoftTrigger()
{
    return bare(*this, acq::IOCTL_ACQ_ADC_SOFT_TRIGGER);
}

uint32_t AcqClient::adcStatus(AdcStatus *status)
{
    acq::IoctlParams p;
    const uint32_t e = result(request(acq::IOCTL_ACQ_ADC_STATUS, p), p);
    if (status) {
        // The status fields are copied out even when the request failed, so check the return value
        // before relying on them.
        status->error = p.u32(0);
        status->samples = p.u32(4);
        status->bits = p.u32(8);
    }
    return e;
}

uint32_t AcqClient::adcWaitEvent(uint32_t timeoutMs, bool *expired)
{
    acq::IoctlParams p;
    p.setU32(4, timeoutMs);
    const uint32_t e = result(request(acq::IOCTL_ACQ_ADC_WAIT_EVENT, p), p);
    // A wait can end without an error and still have timed out; only the value 1 at +8 counts as
    // expired.
    if (expired)
        *expired = p.u32(8) == 1;
    return e;
}

// -- analog and waveform output

uint32_t AcqClient::dacMode(uint32_t type, uint32_t channel, uint32_t mode, uint16_t gain, int16_t offset)
{
    acq::IoctlParams p;
    p.setU32(4, type);
    p.setU32(8, channel);
    p.setU32(12, mode);
    p.setU16(16, gain);
    // The signed offset is sent as its 16-bit pattern, so -1 travels as 0xFFFF.
    p.setU16(20, static_cast<uint16_t>(offset));
    return result(request(acq::IOCTL_ACQ_DAC_MODE, p), p);
}

uint32_t AcqClient::dacWrite(uint32_t types, uint32_t channels, uint32_t values, uint32_t count)
{
    acq::IoctlParams p;
    p.setU32(4, types);
    p.setU32(8, channels);
    p.setU32(12, values);
    p.setU32(16, count);
    return result(request(acq::IOCTL_ACQ_DAC_WRITE, p), p);
}

// Splits the entries into three parallel arrays in caller space, passes them to the address-based
// overload and releases them afterwards.
uint32_t AcqClient::dacWrite(const std::vector<DacValue> &entries)
{
    const auto n = static_cast<uint32_t>(entries.size());
    void *hostTypes = nullptr, *hostChannels = nullptr, *hostValues = nullptr;
    // One spare element per array keeps the size above zero for an empty list. Three entries take
    // 16, 16 and 8 bytes.
    const uint32_t types = alloc(n * 4 + 4, true, &hostTypes);
    const uint32_t channels = alloc(n * 4 + 4, true, &hostChannels);
    const uint32_t values = alloc(n * 2 + 2, true, &hostValues);
    for (uint32_t i = 0; i < n && types && channels && values; ++i) {
        std::memcpy(static_cast<uint8_t *>(hostTypes) + 4 * i, &entries[i].type, 4);
        std::memcpy(static_cast<uint8_t *>(hostChannels) + 4 * i, &entries[i].channel, 4);
        std::memcpy(static_cast<uint8_t *>(hostValues) + 2 * i, &entries[i].value, 2);
    }
    const uint32_t e = dacWrite(types, channels, values, n);
    // The arrays are freed only after the request has returned, and whatever its result; the test
    // skips those that were not obtained.
    for (uint32_t at : {types, channels, values})
        if (at)
            free(at);
    return e;
}

uint32_t AcqClient::dacConfigure(uint32_t type, uint32_t outputMode, uint32_t samplesPerChannel, uint32_t periodMs,
                                 uint32_t periodNs, uint32_t triggerSource, uint32_t clockFlags)
{
    acq::IoctlParams p;
    p.setU32(4, type);
    p.setU32(12, outputMode);
    p.setU32(16, samplesPerChannel);
    p.setU32(20, periodMs);
    p.setU32(24, periodNs);
    p.setU32(28, triggerSource);
    p.setU32(32, clockFlags);
    return result(request(acq::IOCTL_ACQ_DAC_CONFIGURE, p), p);
}

uint32_t AcqClient::dacStart(uint32_t type, uint32_t channel, uint32_t samples, uint32_t buffer)
{
    acq::IoctlParams p;
    p.setU32(4, type);
    p.setU32(8, channel);
    p.setU32(12, samples);
    p.setU32(20, buffer);
    return result(request(acq::IOCTL_ACQ_DAC_START, p), p);
}

uint32_t AcqClient::dacStop()
{
    acq::IoctlParams p;
    return result(request(acq::IOCTL_ACQ_DAC_STOP, p), p);
}

uint32_t AcqClient::dacArm(uint32_t type)
{
    acq::IoctlParams p;
    p.setU32(4, type);
    return result(request(acq::IOCTL_ACQ_DAC_ARM, p), p);
}

uint32_t AcqClient::dacDisarm()
{
    acq::IoctlParams p;
    return result(request(acq::IOCTL_ACQ_DAC_DISARM, p), p);
}

uint32_t AcqClient::dacSoftTrigger()
{
    acq::IoctlParams p;
    return result(request(acq::IOCTL_ACQ_DAC_SOFT_TRIGGER, p), p);
}

uint32_t AcqClient::dacStatus(DacStatus *out)
{
    acq::IoctlParams p;
    const uint32_t e = result(request(acq::IOCTL_ACQ_DAC_STATUS, p), p);
    if (out) {
        // The results start at +12, unlike in adcStatus, where they start at +0.
        out->output = p.u32(12);
        out->bits = p.u32(16);
        out->written = p.u32(20);
    }
    return e;
}

// -- diagnostics

uint32_t AcqClient::diagnostic(uint32_t test, uint32_t count, uint32_t *ran, uint32_t *outcome)
{
    acq::IoctlParams p;
    p.setU32(4, test);
    p.setU32(8, count);
    // Test and count go in at +4 and +8; the number run and the outcome come back at +12 and +16,
    // and either pointer may be null.
    const uint32_t e = result(request(acq::IOCTL_ACQ_DIAGNOSTIC, p), p);
    if (ran)
        *ran = p.u32(12);
    if (outcome)
        *outcome = p.u32(16);
    return e;
}

} // namespace acqclient
