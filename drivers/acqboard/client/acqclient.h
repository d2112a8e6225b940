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

// -- analog-input configuration: the records the configuration points at

// One scan-list entry (16 bytes in the caller's memory).
struct ScanListEntry {
    uint32_t channel = 0;
    uint16_t gain = 0;
    uint32_t flags = 0;
    static constexpr uint32_t kBytes = 16;
    // Flags bits.
    static constexpr uint32_t kDigital = 0x1, kBipolar = 0x2, kDifferential = 0x8, kInternal = 0x8000;
    // A digital entry's type (flags & 0xFF01).
    static constexpr uint32_t kDigitalPort = 0x0001, kCounter = 0x0201, kCounterPairLow = 0x0401,
                              kCounterPairHigh = 0x0801, kCounterTimer0 = 0x0501, kCounterTimer1 = 0x0601,
                              kCounterTimer2 = 0x0701, k8255Port = 0x2001, kExpansionPort = 0x4001,
                              kFixedCode = 0x8001;
    // The sample-period code 0-7 in bits 23-25.
    static constexpr uint32_t period(uint32_t code) { return (code & 7) << 23; }
    void encode(uint8_t *out) const;
};

// One trigger record (48 bytes); the block holds three. The block's first
// word (word 0 of record 0) is the trigger kind.
struct TriggerRecord {
    uint32_t type = 0;
    uint32_t mode = 0;
    uint32_t level = 0;
    uint32_t hysteresis = 0;     // type 8: the mask
    uint32_t channelIndex = 0;   // of the trigger channel within the scan
    uint32_t flags = 0;          // bit 2: level and hysteresis are signed 16-bit values
    static constexpr uint32_t kBytes = 48;
    static constexpr uint32_t kSigned = 0x4;
    void encode(uint8_t *out) const;
};

// The trigger block: kind 0 starts by record 0; 1 by record 1; 2 starts by
// record 1 and stops by record 2.
struct Triggers {
    uint32_t kind = 0;
    TriggerRecord records[3];
    static constexpr uint32_t kBytes = 3 * TriggerRecord::kBytes;
    void encode(uint8_t *out) const;
};

// One setpoint (24 bytes).
struct SetpointEntry {
    uint16_t limitA = 0;
    uint16_t limitB = 0;
    uint32_t flags = 0;
    uint32_t outputType = 0;
    uint16_t output1 = 0;
    uint16_t output2 = 0;
    static constexpr uint32_t kBytes = 24;
    void encode(uint8_t *out) const;
};

// The fields of IOCTL_ACQ_ADC_CONFIGURE; the pointers are caller addresses.
struct AdcConfiguration {
    uint32_t mode = 0;            // 2: continuous
    uint32_t preTrigger = 0;      // samples
    uint32_t postTrigger = 0;     // samples
    uint32_t periodMs = 0;        // the scan period, in and out
    uint32_t periodNs = 0;
    uint32_t scanList = 0;
    uint32_t scanLength = 0;
    uint32_t clockSource = 0;     // 0 pacer, 3 external, 4 "COMP"; bits 8 and 12 modify the pacer select
    uint32_t triggerBlock = 0;
    uint32_t setpoints = 0;
    uint32_t setpointCount = 0;
    void toParams(kern::acq::IoctlParams &p) const;
};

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
    // The parts' requests, the block's fields set from the arguments. Each
    // returns the block's errorCode (kRefused when the layer did not serve it).
    static constexpr uint32_t kRefused = 0xFFFFFFFFu;
    // IOCTL_ACQ_CAL_CONFIGURE: +32 := command; the rest as the caller set it.
    uint32_t calConfigure(uint32_t command, kern::acq::IoctlParams &p);
    uint32_t calSetConstant(uint32_t kind, uint8_t gain, uint16_t channel, uint16_t differential, uint16_t polarity,
                            uint16_t value);
    // IOCTL_ACQ_EEPROM kind 4 (operation 0 read, 1 write) at a caller address.
    uint32_t eepromBlock(uint32_t operation, uint32_t bank, uint16_t address, uint32_t buffer, uint16_t count);
    // IOCTL_ACQ_EEPROM kind 8 operation 2: {type, subtype, serial} at `buffer`.
    uint32_t eepromSetInfo(uint32_t bank, uint32_t buffer, uint16_t count = 12);
    // IOCTL_ACQ_GET_HW_INFO: out +20, +24 into out[0], out[1] when given.
    uint32_t getHwInfo(uint32_t item, uint32_t channel, uint32_t option, uint32_t usrPtr, uint32_t *out = nullptr);
    uint32_t dioWrite(uint32_t type, uint32_t port, uint32_t group, uint16_t value, uint16_t mask = 0xFFFF);
    uint32_t dioRead(uint32_t type, uint32_t port, uint32_t group, uint16_t *value);
    // IOCTL_ACQ_COUNTER_READ: kind 0 (counter in +24) or 3 (channel in +12).
    uint32_t counterRead(uint32_t kind, uint32_t width, uint16_t channel, uint32_t *value);
    // IOCTL_ACQ_CHANNEL_OPTION: the value in and out.
    uint32_t channelOption(uint32_t direction, uint32_t first, uint32_t last, uint32_t option, uint32_t *value);

    // -- analog-input configuration
    // Each writes its records into a new region of exactly their size and
    // returns its address (0 for an empty list or when out of room). The
    // caller frees it with free().
    uint32_t writeScanList(const std::vector<ScanListEntry> &entries);
    uint32_t writeTriggerBlock(const Triggers &block);
    uint32_t writeSetpoints(const std::vector<SetpointEntry> &entries);
    // IOCTL_ACQ_ADC_CONFIGURE; the period the driver wrote back goes into
    // config.periodMs and config.periodNs.
    uint32_t adcConfigure(AdcConfiguration &config);
    // IOCTL_ACQ_SET_OPTION: +4 option (7 oversampling, 8 flag), +8 value.
    uint32_t setOption(uint32_t option, uint32_t value);

    // -- analog-input run
    uint32_t adcArm();
    uint32_t adcDisarm();
    // IOCTL_ACQ_ADC_START: the caller's buffer of `samples` 16-bit samples;
    // flags bit 0 circular, bit 6 each status request runs a worker pass.
    uint32_t adcStart(uint32_t buffer, uint32_t samples, uint32_t flags);
    uint32_t adcStop();
    uint32_t adcSoftTrigger();
    // IOCTL_ACQ_ADC_STATUS: the block's errorCode is the run's error (reported
    // once); samples moved so far and the status bits (1 armed, 2 triggered,
    // 4 transfer active).
    struct AdcStatus {
        uint32_t error = 0;
        uint32_t samples = 0;
        uint32_t bits = 0;
    };
    uint32_t adcStatus(AdcStatus *status);
    // IOCTL_ACQ_ADC_WAIT_EVENT: *expired when the time-out passed first.
    uint32_t adcWaitEvent(uint32_t timeoutMs, bool *expired = nullptr);

    // -- analog and waveform output

    // IOCTL_ACQ_DAC_MODE: type 0 (channel) or 2 (the digital output channel);
    // mode 0 off, 1 per-channel buffers, 2 one interleaved buffer, | 4 signed.
    uint32_t dacMode(uint32_t type, uint32_t channel, uint32_t mode, uint16_t gain = 0x8000, int16_t offset = 0);
    // IOCTL_ACQ_DAC_WRITE with the three arrays at caller addresses.
    uint32_t dacWrite(uint32_t types, uint32_t channels, uint32_t values, uint32_t count);
    // The same with the arrays made in caller memory from the entries.
    struct DacValue {
        uint32_t type = 0;
        uint32_t channel = 0;
        uint16_t value = 0;
    };
    uint32_t dacWrite(const std::vector<DacValue> &entries);
    // IOCTL_ACQ_DAC_CONFIGURE: output mode 0/1 one pass, 2 continuous;
    // trigger 0 immediate, 1 software, 2 with the input; clock flags' low
    // byte 0 internal pacer, 2 the input pacer, 3 external.
    uint32_t dacConfigure(uint32_t type, uint32_t outputMode, uint32_t samplesPerChannel, uint32_t periodMs,
                          uint32_t periodNs, uint32_t triggerSource, uint32_t clockFlags = 0);
    // IOCTL_ACQ_DAC_START: a buffer of `samples` 16-bit samples at a caller address.
    uint32_t dacStart(uint32_t type, uint32_t channel, uint32_t samples, uint32_t buffer);
    uint32_t dacStop();
    uint32_t dacArm(uint32_t type = 0);
    uint32_t dacDisarm();
    uint32_t dacSoftTrigger();
    // IOCTL_ACQ_DAC_STATUS: the errorCode is the error the run ended with
    // (reported once); out +12 samples output, +16 status bits (1 armed,
    // 2 running, 4 buffer attached), +20 samples written to the ring.
    struct DacStatus {
        uint32_t output = 0;
        uint32_t bits = 0;
        uint32_t written = 0;
    };
    uint32_t dacStatus(DacStatus *out = nullptr);

    // -- diagnostics

    // IOCTL_ACQ_DIAGNOSTIC: +4 test, +8 repeat count (test 0); out +12 (1
    // when a test ran) and +16 (its result) into *ran and *outcome when given.
    uint32_t diagnostic(uint32_t test, uint32_t count = 0, uint32_t *ran = nullptr, uint32_t *outcome = nullptr);

    kern::Handle handle() const { return m_handle; }
    kern::CallerSpace *space() const { return m_space; }

private:
    kern::Instance *m_instance;
    kern::CallerSpace *m_space;
    kern::Handle m_handle = nullptr;
};

} // namespace acqclient
