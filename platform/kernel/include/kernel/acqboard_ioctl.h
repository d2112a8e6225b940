#pragma once
// The request interface of the acquisition-board driver (fenrow2k), shared by
// the driver and its clients, and what the driver and the simulated boards
// share: the placeholders of our own for values that real boards would
// define. Real boards are therefore neither found, nor validated, nor
// configured.
//
// Every request carries one IoctlParams block of 104 bytes as its input and
// its output; word 0 (errorCode) is the driver's result. Pointers inside the
// block are 32-bit addresses in the caller's space (kern::kOpen with a
// caller space). The codes keep their access bits ("any access"): the layer
// exposes the devices to the process's own code only, so there is no other
// user to keep out.
#include <cstdint>

namespace kern::acq {

// Device type 0x5000, function 0x900 + i, buffered, any access: 0x50002400 + 4 i.
constexpr uint32_t IOCTL_ACQ_READ_REGISTER = 0x50002400;
constexpr uint32_t IOCTL_ACQ_WRITE_REGISTER = 0x50002404;
constexpr uint32_t IOCTL_ACQ_GET_VERSION = 0x50002408;
constexpr uint32_t IOCTL_ACQ_DIO_WRITE = 0x5000240C;
constexpr uint32_t IOCTL_ACQ_DIO_READ = 0x50002410;
constexpr uint32_t IOCTL_ACQ_ADC_CONFIGURE = 0x50002414;
constexpr uint32_t IOCTL_ACQ_ADC_START = 0x50002418;
constexpr uint32_t IOCTL_ACQ_ADC_STOP = 0x5000241C;
constexpr uint32_t IOCTL_ACQ_ADC_ARM = 0x50002420;
constexpr uint32_t IOCTL_ACQ_ADC_DISARM = 0x50002424;
constexpr uint32_t IOCTL_ACQ_ADC_SOFT_TRIGGER = 0x50002428;
constexpr uint32_t IOCTL_ACQ_ADC_STATUS = 0x5000242C;
constexpr uint32_t IOCTL_ACQ_COUNTER_READ = 0x50002434;
constexpr uint32_t IOCTL_ACQ_DAC_MODE = 0x50002448;
constexpr uint32_t IOCTL_ACQ_DAC_WRITE = 0x50002454;
constexpr uint32_t IOCTL_ACQ_DAC_CONFIGURE = 0x50002458;
constexpr uint32_t IOCTL_ACQ_DAC_START = 0x5000245C;
constexpr uint32_t IOCTL_ACQ_DAC_STOP = 0x50002460;
constexpr uint32_t IOCTL_ACQ_DAC_ARM = 0x50002464;
constexpr uint32_t IOCTL_ACQ_DAC_DISARM = 0x50002468;
constexpr uint32_t IOCTL_ACQ_DAC_SOFT_TRIGGER = 0x5000246C;
constexpr uint32_t IOCTL_ACQ_DAC_STATUS = 0x50002470;
constexpr uint32_t IOCTL_ACQ_DIAGNOSTIC = 0x50002478;
constexpr uint32_t IOCTL_ACQ_IS_PCI = 0x5000247C;
constexpr uint32_t IOCTL_ACQ_ADC_WAIT_EVENT = 0x50002480;
constexpr uint32_t IOCTL_ACQ_GET_HW_INFO = 0x50002484;
constexpr uint32_t IOCTL_ACQ_CAL_CONFIGURE = 0x50002490;
constexpr uint32_t IOCTL_ACQ_CHANNEL_OPTION = 0x50002494;
constexpr uint32_t IOCTL_ACQ_CAL_SET_CONSTANT = 0x50002498;
constexpr uint32_t IOCTL_ACQ_SET_OPTION = 0x5000249C;
constexpr uint32_t IOCTL_ACQ_EEPROM = 0x500024A0;
constexpr uint32_t IOCTL_ACQ_TRACE = 0x500024A4;
constexpr uint32_t IOCTL_ACQ_GET_DRIVER_ID = 0x500024A8;

// The parameter block: 26 little-endian 32-bit words, addressed by byte offset.
struct IoctlParams {
    uint8_t bytes[104] = {};

    uint32_t errorCode() const { return u32(0); }
    void setErrorCode(uint32_t v) { setU32(0, v); }
    uint32_t u32(uint32_t offset) const
    {
        return offset + 4 <= sizeof bytes ? uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 |
                                                uint32_t(bytes[offset + 2]) << 16 | uint32_t(bytes[offset + 3]) << 24
                                          : 0;
    }
    uint16_t u16(uint32_t offset) const
    {
        return offset + 2 <= sizeof bytes ? static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8) : 0;
    }
    uint8_t u8(uint32_t offset) const { return offset < sizeof bytes ? bytes[offset] : 0; }
    void setU32(uint32_t offset, uint32_t v)
    {
        if (offset + 4 <= sizeof bytes)
            for (int i = 0; i < 4; ++i)
                bytes[offset + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    void setU16(uint32_t offset, uint16_t v)
    {
        if (offset + 2 <= sizeof bytes) {
            bytes[offset] = static_cast<uint8_t>(v);
            bytes[offset + 1] = static_cast<uint8_t>(v >> 8);
        }
    }
    void setU8(uint32_t offset, uint8_t v)
    {
        if (offset < sizeof bytes)
            bytes[offset] = v;
    }
};
static_assert(sizeof(IoctlParams) == 104);

// The boards' PCI vendor id (also the subsystem vendor id).
constexpr uint16_t kVendorId = 0x4F52;
// The validity value of a BoardInfo record: the bytes "ORVO" in the EEPROM.
constexpr uint32_t kBoardInfoValidity = 0x4F56524F;

// The two placeholder FPGA images, written by the build's generator into the
// code folder (the simulated boards' default references).
constexpr const char *kImage9056FileName = "fenrow2k_9056.bin";
constexpr const char *kImage9080FileName = "fenrow2k_9080.bin";
constexpr uint32_t kImage9056Size = 212472;
constexpr uint32_t kImage9056HeaderSize = 80;
constexpr uint32_t kImage9080Size = 41236;
constexpr uint32_t kImage9080HeaderSize = 72;

} // namespace kern::acq
