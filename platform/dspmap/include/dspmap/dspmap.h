#pragma once
// The memory words shared by the analyzer library (host) and the program on the
// card's DSP. This is a wire format: the addresses are those of the DSP program
// image and must not move. Addresses are DSP byte addresses; every word is 32 bits,
// little-endian as seen by the host.
#include <cstddef>
#include <cstdint>

namespace dspmap
{

// ---- Address areas --------------------------------------------------------
inline constexpr uint32_t kBootVector = 0; // entry address, written before the first start
inline constexpr uint32_t kLowRamBase = 0x00000000u;
inline constexpr uint32_t kHighRamBase = 0xC0000000u; // result buffer and the DSP program's tables
inline constexpr uint32_t kResultBuffer = kHighRamBase;

// The start-up memory test covers both ends of each area, both included.
inline constexpr uint32_t kTestAreaBytes = 20000;

// ---- Mailbox (seven words at 0x1000) ----------------------------------------
inline constexpr uint32_t kMailbox = 0x1000;
inline constexpr uint32_t kMessageWord = 0x1000; // latest message: code in bits 0-3, averages in 8-15
inline constexpr uint32_t kFlagWord = 0x1004;    // kFlagMessage: posted; kFlagEndWait: also ends a wait
inline constexpr uint32_t kMailboxWord2 = 0x1008;
inline constexpr uint32_t kCommandWord = 0x100C;    // command code; the program echoes the code it took
inline constexpr uint32_t kAnswerWord = 0x1010;     // nonzero once the program took the command
inline constexpr uint32_t kAdcRate = 0x1014;        // ADC sample rate in Hz (read with the frame)
inline constexpr uint32_t kCompletionWord = 0x1018; // 1 when the command was carried out
inline constexpr uint32_t kMailboxWords = 7;

inline constexpr uint32_t kFlagMessage = 0x40;
inline constexpr uint32_t kFlagEndWait = 0x80;

// Word index of each mailbox word inside a seven-word frame read at kMailbox.
enum MailboxIndex : uint32_t {
    MbMessage = 0,
    MbFlag = 1,
    MbWord2 = 2,
    MbCommand = 3,
    MbAnswer = 4,
    MbRate = 5,
    MbCompletion = 6
};

// ---- Set-up words -----------------------------------------------------------
inline constexpr uint32_t kBlockSize = 0x101C; // N, a power of two
inline constexpr uint32_t kLog2BlockSize = 0x1020;
inline constexpr uint32_t kRawSampleBlock = 0x104C; // D: address of the current record's raw samples
inline constexpr uint32_t kWindowTables = 0x1060;   // D: two words, window tables of channels 1 and 2
inline constexpr uint32_t kTriggerChannel = 0x1078; // 0 = free run
inline constexpr uint32_t kPretrigger = 0x107C;
inline constexpr uint32_t kTriggerLevel = 0x1080;     // f32 fraction
inline constexpr uint32_t kHalfInvBlockSize = 0x108C; // f32 0.5 / requested size
inline constexpr uint32_t kAvgMode = 0x10A4;
inline constexpr uint32_t kAvgRequested = 0x10A8;
inline constexpr uint32_t kAvgDone = 0x10AC;           // D
inline constexpr uint32_t kFullScales = 0x10B0;        // f32 x8
inline constexpr uint32_t kSensitivities = 0x10D0;     // f32 x8
inline constexpr uint32_t kDecimation = 0x10F4;        // 2^k, or 0 when k = 0
inline constexpr uint32_t kWindowCorrection1 = 0x10FC; // f32
inline constexpr uint32_t kWindowCorrection2 = 0x1100; // f32
inline constexpr uint32_t kAnalysisWords = 0x110C;     // int 0; f32 range; f32 spacing; int lines
inline constexpr uint32_t kChannelConfig = 0x115C;     // int x4, one per channel pair
inline constexpr uint32_t kOverloadFlags = 0x11CC;     // D
inline constexpr uint32_t kCurrentPair = 0x11EC;       // two i16 {A, B}
inline constexpr uint32_t kPairTable = 0x11F0;         // i16 x16
inline constexpr uint32_t kScales = 0x1214;            // f32 x8, units per ADC count
inline constexpr uint32_t kCrossPair = 0x1234;         // two i16 {C, 0} or a pair index
inline constexpr uint32_t kSineFrequency = 0x1238;     // f32
inline constexpr uint32_t kSineAmplitude = 0x123C;     // f32
inline constexpr uint32_t kNoiseAmplitude = 0x1290;    // f32
inline constexpr uint32_t kWindowFlag = 0x136C;
inline constexpr uint32_t kThistChannels = 0x1370;
inline constexpr uint32_t kEepromControl = 0x1378;
inline constexpr uint32_t kPeaks = 0x137C;            // D: i16 x8
inline constexpr uint32_t kOffsets = 0x14AC;          // i16 x8
inline constexpr uint32_t kCalibrationBlock = 0x14EC; // 128 words
inline constexpr uint32_t kCalibrationWords = 128;
inline constexpr uint32_t kCalibrationBytes = kCalibrationWords * 4;
inline constexpr uint32_t kThistRecordsToTake = 0x176C;
inline constexpr uint32_t kThistBlockCounter = 0x1770;
inline constexpr uint32_t kThistBlocksConsumed = 0x1774;
inline constexpr uint32_t kThistInfoB = 0x1778;
inline constexpr uint32_t kThistInfoA = 0x177C;
inline constexpr uint32_t kThistRecordStatus = 0x17B0; // bit kThistTriggerBit = trigger in this record
inline constexpr uint32_t kThistTriggerBit = 0x200;
inline constexpr uint32_t kProgramEntry = 0x2000; // first word of the program
inline constexpr uint32_t kBootWord = kProgramEntry;
inline constexpr uint32_t kBootMark = 0x80000000u; // the boot word while the program is in place
inline constexpr uint32_t kSignatureWord = kProgramEntry + 4;

// Our own image's signature, the program's second word. The DSP program model
// runs an image only when it finds it there.
inline constexpr uint32_t kProgramSignature = 0x0D5B3210u;

// Parameter-block section of the image: it starts at the mailbox and ends just
// below the program.
inline constexpr uint32_t kParamBlockStart = kMailbox;
inline constexpr uint32_t kParamBlockEnd = kProgramEntry;

inline constexpr uint32_t kEepromRead = 0x02000200u;
inline constexpr uint32_t kEepromWrite = 0x02000000u;

// ---- Channel configuration word --------------------------------------------
// One word per channel pair. The odd channel of the pair: gain step bits 8-11,
// range bit 1 at 12, bank bits 13-15, range bit 2 at 24. The even channel: gain
// 0-3, range bit 1 at 4, bank 5-7, range bit 2 at 25.
inline constexpr uint32_t channelConfigAddress(int channel)
{
    return kChannelConfig + 4u * uint32_t((channel - 1) / 2);
}
inline constexpr bool isOddChannel(int channel)
{
    return (channel - 1) % 2 == 0;
}

inline constexpr uint32_t kOddGainShift = 8, kEvenGainShift = 0;
inline constexpr uint32_t kOddBankShift = 13, kEvenBankShift = 5;
inline constexpr uint32_t kOddBankMask = 0x0000E000u, kEvenBankMask = 0x000000E0u;
// Cleared before a new gain and range are set.
inline constexpr uint32_t kOddGainRangeKeep = 0xFEFFE0FFu, kEvenGainRangeKeep = 0xFDFFFFE0u;
// Range bits for decade 1, 2 and 3 (index 0 is decade 0: no bits).
inline constexpr uint32_t kOddRangeBits[4] = {0, 0x1000u, 0x1000000u, 0x1001000u};
inline constexpr uint32_t kEvenRangeBits[4] = {0, 0x10u, 0x2000000u, 0x2000010u};

inline constexpr uint32_t bankOf(uint32_t word, int channel)
{
    return isOddChannel(channel) ? (word & kOddBankMask) >> kOddBankShift
                                 : (word & kEvenBankMask) >> kEvenBankShift;
}
inline constexpr uint32_t withBank(uint32_t word, int channel, uint32_t bank)
{
    return isOddChannel(channel) ? (word & ~kOddBankMask) | ((bank & 7u) << kOddBankShift)
                                 : (word & ~kEvenBankMask) | ((bank & 7u) << kEvenBankShift);
}
inline constexpr uint32_t withGainRange(uint32_t word, int channel, uint32_t step, uint32_t decade)
{
    return isOddChannel(channel)
               ? (word & kOddGainRangeKeep) | ((step & 15u) << kOddGainShift) | kOddRangeBits[decade & 3u]
               : (word & kEvenGainRangeKeep) | (step & 15u) | kEvenRangeBits[decade & 3u];
}

// The memory test leaves a pattern in the pair words and the main program never
// selects a bank, so the image's defaults put every channel on bank 1.
inline constexpr uint32_t kDefaultPairWord = withBank(withBank(0, 1, 1), 2, 1);

// ---- Calibration block (512 bytes at kCalibrationBlock) ---------------------
namespace cal
{
inline constexpr size_t kIdCheck = 2;      // 8-bit sum of bytes 32-47
inline constexpr size_t kOffsetChecks = 3; // 3..6, offset groups 0..3
inline constexpr size_t kLevelChecks = 7;  // 7, 9, 11, 13, level groups 0..3
inline constexpr size_t kIdBytes = 32;     // 32..47
inline constexpr size_t kIdLength = 16;
inline constexpr size_t kValidMark = 38;      // the block counts only when this is not 0
inline constexpr size_t kModuleChannels = 40; // channel count of the input module
inline constexpr size_t kOffsetGroups = 48;   // i16 x8 per group, 16 bytes
inline constexpr size_t kOffsetGroupBytes = 16;
inline constexpr size_t kLevelGroups = 112; // f32 x8 per group, 32 bytes
inline constexpr size_t kLevelGroupBytes = 32;
inline constexpr size_t kGroups = 4;

inline constexpr size_t offsetCheck(size_t group)
{
    return kOffsetChecks + group;
}
inline constexpr size_t levelCheck(size_t group)
{
    return kLevelChecks + 2 * group;
}
inline constexpr size_t offsetGroup(size_t group)
{
    return kOffsetGroups + kOffsetGroupBytes * group;
}
inline constexpr size_t levelGroup(size_t group)
{
    return kLevelGroups + kLevelGroupBytes * group;
}

inline constexpr float kNominalLevel = 18.36f;

// The 8-bit sum of n consecutive bytes.
inline constexpr uint8_t checksum(const uint8_t *bytes, size_t n = 16)
{
    unsigned s = 0;
    for (size_t i = 0; i < n; ++i)
        s += bytes[i];
    return uint8_t(s & 0xFFu);
}
} // namespace cal

// ---- Command codes ----------------------------------------------------------
enum Command : uint32_t {
    CmdApplyChannels = 11,   // channel configuration, scales and offsets
    CmdArm = 12,             // wait for the trigger and measure
    CmdMeasureAverage = 18,  // measure and average
    CmdTimeBlock = 21,       // one time block into the result buffer
    CmdTimeBlockHammer = 22, // time block, hammer-test variant
    CmdStream = 25,          // start streaming records
    CmdBlockSize = 27,       // take the new block size
    CmdCalibration = 30,     // EEPROM transfer as kEepromControl says
    CmdPrepareStream = 34,   // prepare time-history streaming
    CmdRaw36 = 36,           // after it the status read closes the card
    CmdAvgMode4 = 39,        // averaging mode 4 takes effect
};

// ---- Message codes (bits 0-3 of the message word) -----------------------------
inline constexpr uint32_t kMessageCodeMask = 0x0F;
inline constexpr uint32_t kMessageAvgShift = 8;
inline constexpr uint32_t kMessageAvgMask = 0xFF00;
enum Message : uint32_t {
    MsgFinished = 1,  // 1, 3, 5, 7: measurement finished, two more follow
    MsgTriggered = 2, // 2, 6
    MsgArmed = 4,
    MsgDataReady = 8,
    MsgDone = 9,   // 0, 9-15 carry nothing for the host: a set-up command is done
    MsgReady = 15, // the program has initialised itself after a start
};
inline constexpr uint32_t kCalibrationOk = MsgFinished; // command 30 posts 1 on success

inline constexpr uint32_t messageCode(uint32_t message)
{
    return message & kMessageCodeMask;
}
inline constexpr uint32_t messageAverages(uint32_t message)
{
    return (message & kMessageAvgMask) >> kMessageAvgShift;
}

// ---- Compile-time checks of the map -----------------------------------------
static_assert(kMessageWord == 4096 && kFlagWord == 4100 && kCommandWord == 4108 && kAnswerWord == 4112);
static_assert(kAdcRate == 4116 && kCompletionWord == 4120);
static_assert(kMailbox + 4 * MbCompletion == kCompletionWord && kMailbox + 4 * MbRate == kAdcRate);
static_assert(kMailbox + 4 * MbAnswer == kAnswerWord && kMailbox + 4 * MbCommand == kCommandWord);
static_assert(kBlockSize == 4124 && kLog2BlockSize == 4128 && kRawSampleBlock == 4172 &&
              kWindowTables == 4192);
static_assert(kTriggerChannel == 4216 && kPretrigger == 4220 && kTriggerLevel == 4224 &&
              kHalfInvBlockSize == 4236);
static_assert(kAvgMode == 4260 && kAvgRequested == 4264 && kAvgDone == 4268);
static_assert(kFullScales == 4272 && kSensitivities == 4304 && kFullScales + 32 == kSensitivities);
static_assert(kDecimation == 4340 && kWindowCorrection1 == 4348 && kWindowCorrection2 == 4352);
static_assert(kAnalysisWords == 4364 && kChannelConfig == 4444 && kOverloadFlags == 4556);
static_assert(kCurrentPair == 4588 && kPairTable == 4592 && kScales == 4628 && kCrossPair == 4660);
static_assert(kSineFrequency == 4664 && kSineAmplitude == 4668 && kNoiseAmplitude == 4752);
static_assert(kWindowFlag == 4972 && kThistChannels == 4976 && kEepromControl == 4984 && kPeaks == 4988);
static_assert(kOffsets == 5292 && kCalibrationBlock == 5356);
static_assert(kThistRecordsToTake == 5996 && kThistBlockCounter == 6000 && kThistBlocksConsumed == 6004);
static_assert(kThistInfoB == 6008 && kThistInfoA == 6012 && kThistRecordStatus == 6064);
static_assert(kProgramEntry == 8192);
// The calibration block, the time-history words and the pair words lie inside
// the parameter-block section, below the program.
static_assert(kCalibrationBlock + kCalibrationBytes <= kThistRecordsToTake);
static_assert(kThistRecordStatus + 4 <= kParamBlockEnd);
static_assert(channelConfigAddress(1) == 4444 && channelConfigAddress(3) == 4448 &&
              channelConfigAddress(8) == 4456);
static_assert(kDefaultPairWord == 0x00002020u);
static_assert(cal::levelGroup(3) + cal::kLevelGroupBytes == 240 &&
              cal::offsetGroup(3) + 16 == cal::kLevelGroups);
static_assert(cal::levelCheck(3) == 13 && cal::offsetCheck(3) == 6);
static_assert(withGainRange(0xFFFFFFFFu, 3, 0, 0) == 0xFEFFE0FFu);      // odd channel: only its own bits
static_assert(withBank(0x00000F1Fu, 1, 2) == 0x00004F1Fu);              // bank change keeps gain and range
static_assert(withGainRange(kDefaultPairWord, 2, 5, 1) == 0x00002035u); // gain change keeps the bank

} // namespace dspmap
