#pragma once
// A small client of the acquisition-board driver (fenrow2k), as the outside
// acquisition interface would use it:
//
//   AcqClient c(instance);              // null: the default instance
//   c.start();                          // starts the drivers
//   auto boards = c.presentDevices();   // Tiro_Present_Devices
//   c.writeDeviceKey(0, boards[0]);     // tiro\fenrw2K0 from record 0
//   c.open(0);                          // "fenrw2K0" with the client's caller space
//   kern::acq::IoctlParams p;
//   c.request(kern::acq::IOCTL_ACQ_GET_VERSION, p);
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/acqboard_ioctl.h"
#include "kernel/client.h"
#include "kernel/instance.h"

namespace acqclient {

struct PresentDevice {
    std::string key;         // "fenrw2K<k>"
    std::string aliasName;
    uint32_t deviceType = 0;
    uint32_t location = 0;   // bus << 16 | slot
    uint32_t serialNumber = 0;
    uint32_t protocol = 0;
};

class AcqClient {
public:
    explicit AcqClient(kern::Instance *instance = nullptr);
    ~AcqClient();
    AcqClient(const AcqClient &) = delete;
    AcqClient &operator=(const AcqClient &) = delete;

    kern::Status start();
    std::vector<PresentDevice> presentDevices() const;
    // tiro\fenrw2K<n>: Protocol, BasePortAddress := Location, DeviceType.
    kern::Status writeDeviceKey(uint32_t n, const PresentDevice &record) const;

    kern::Status open(uint32_t n);
    void close();
    bool isOpen() const { return m_handle != nullptr; }
    // Memory of the client's 32-bit space (0 when it cannot be had).
    uint32_t alloc(uint32_t bytes, bool writable = true, void **host = nullptr, uint32_t at = 0);
    void free(uint32_t address);
    // One request with the block as input and output; the layer's status.
    kern::Status request(uint32_t code, kern::acq::IoctlParams &p, uint32_t *returned = nullptr);
    kern::Handle handle() const { return m_handle; }
    kern::CallerSpace *space() const { return m_space; }

private:
    kern::Instance *m_instance;
    kern::CallerSpace *m_space;
    kern::Handle m_handle = nullptr;
};

} // namespace acqclient
