#pragma once
// What the acquisition-board driver (fenrow2k) and the simulated boards share:
// the placeholders of our own for values that real boards would define.
// Real boards are therefore neither found, nor validated, nor configured.
#include <cstdint>

namespace kern::acq {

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
