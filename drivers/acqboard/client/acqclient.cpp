// The small client of the acquisition-board driver.
#include "acqclient.h"

#include <cstring>

namespace acqclient {

using namespace kern;

namespace {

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
    close();
    kDestroyCallerSpace(m_space);
}

Status AcqClient::start()
{
    return (m_instance ? *m_instance : Instance::defaultInstance()).startDrivers();
}

std::vector<PresentDevice> AcqClient::presentDevices() const
{
    std::vector<PresentDevice> out;
    RegKey *root = nullptr;
    if (!statusOk(kRegOpenKey("Tiro_Present_Devices", &root, m_instance)))
        return out;
    char name[64];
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

Status AcqClient::writeDeviceKey(uint32_t n, const PresentDevice &record) const
{
    RegKey *key = nullptr;
    const std::string path = "tiro\\fenrw2K" + std::to_string(n);
    Status s = kRegCreateKey(path.c_str(), &key, m_instance);
    if (!statusOk(s))
        return s;
    for (const auto &[name, value] : {std::pair{"Protocol", record.protocol}, std::pair{"BasePortAddress", record.location},
                                      std::pair{"DeviceType", record.deviceType}}) {
        s = kRegSetValue(key, name, REG_DWORD, &value, 4);
        if (!statusOk(s))
            break;
    }
    kRegCloseKey(key);
    return s;
}

Status AcqClient::open(uint32_t n)
{
    close();
    const std::string name = "fenrw2K" + std::to_string(n);
    return kOpen(name.c_str(), &m_handle, m_instance, m_space);
}

void AcqClient::close()
{
    if (m_handle)
        kClose(m_handle);
    m_handle = nullptr;
}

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
    return kIoControl(m_handle, code, p.bytes, sizeof p.bytes, p.bytes, sizeof p.bytes, returned);
}

} // namespace acqclient
