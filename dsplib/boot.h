#pragma once
// Loading the DSP program image, the memory test, download and boot.
#include <cstdint>
#include <string>

#include "coffloader.h"

namespace gorlan
{

// Boot statuses (Init32's results besides the image statuses).
enum BootStatus : int32_t {
    BootReady = 0,
    BootLowWordTest = -2,
    BootBlockTest = -3,
    BootDownload = -4,
    BootNoReady = -5,
    BootNoReadyFor8ch = -6, // Init32_8ch's form of a missing ready message
};

inline constexpr int kReadyPolls = 10;
inline constexpr int64_t kReadyPollMs = 100;
inline constexpr int kMaxBadCalibrationBlocks = 4;
inline constexpr int kMaxCalibrationReads = 8;

// BootDsp's status as it proceeds; 1 once the ready message came.
int32_t BootDsp(const DspImage &image);
// The body of Init32: choose the image, load it, boot; 0 when ready.
int32_t LoadDspProgram();
int32_t Init32Body();
int32_t Init32_8chBody();

// The calibration block's validity: byte 38 nonzero and byte 2 the sum of bytes 32-47.
bool calibrationBlockValid(const uint8_t *block512);

} // namespace gorlan
