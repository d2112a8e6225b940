#pragma once
// The contents of our DSP program image "dsp3210.cof": the parameter-block
// defaults, a section without data, and the program text at the entry address.
#include <bit>
#include <cstdint>
#include <vector>

#include "coffwriter.h"
#include "dspmap/dspmap.h"

namespace dspimage
{

// The parameter-block section stops short of the program, so the loader's one
// extra word per section lands on an unused word instead of the program.
inline constexpr uint32_t kParamSectionBytes = dspmap::kParamBlockEnd - dspmap::kParamBlockStart - 16;
inline constexpr uint32_t kTextWords = 64;
inline constexpr uint32_t kBssAddress = 0xC0080000u;
inline constexpr uint32_t kBssBytes = 0x8000;

inline void setWord(std::vector<uint8_t> &b, uint32_t address, uint32_t value)
{
    uint32_t at = address - dspmap::kParamBlockStart;
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(value >> (8 * i));
}
inline void setFloat(std::vector<uint8_t> &b, uint32_t address, float value)
{
    setWord(b, address, std::bit_cast<uint32_t>(value));
}

inline std::vector<uint8_t> parameterDefaults()
{
    using namespace dspmap;
    std::vector<uint8_t> b(kParamSectionBytes, 0);
    setWord(b, kAdcRate, 12800);
    setWord(b, kBlockSize, 2048);
    setWord(b, kLog2BlockSize, 11);
    setFloat(b, kHalfInvBlockSize, 0.5f / 2048.0f);
    setWord(b, kAvgMode, 0);
    setWord(b, kAvgRequested, 1);
    for (uint32_t c = 0; c < 8; ++c) {
        setFloat(b, kFullScales + 4 * c, 10.0f);
        setFloat(b, kSensitivities + 4 * c, 1.0f);
        setFloat(b, kScales + 4 * c, 1.0f / 32767.0f);
    }
    setFloat(b, kWindowCorrection1, 1.0f);
    setFloat(b, kWindowCorrection2, 1.0f);
    setWord(b, kAnalysisWords, 0);
    setFloat(b, kAnalysisWords + 4, 5000.0f);
    setFloat(b, kAnalysisWords + 8, 5000.0f / 800.0f);
    setWord(b, kAnalysisWords + 12, 800);
    for (uint32_t p = 0; p < 4; ++p)
        setWord(b, kChannelConfig + 4 * p, kDefaultPairWord);
    // Pairs {1, 2}: auto-spectra of channels 1 and 2 and their cross-spectrum.
    setWord(b, kCurrentPair, 0x00020001u);
    for (uint32_t i = 0; i < 8; ++i)
        setWord(b, kPairTable + 4 * i, 0x00020001u);
    return b;
}

inline std::vector<uint8_t> programText()
{
    std::vector<uint32_t> words(kTextWords, 0);
    words[0] = dspmap::kBootMark;
    words[1] = dspmap::kProgramSignature;
    for (uint32_t i = 2; i < kTextWords; ++i)
        words[i] = 0x00000000u; // no-operations: the model stands in for the program itself
    std::vector<uint8_t> b;
    coffw::putWords(b, words);
    return b;
}

inline coffw::Image image()
{
    coffw::Image img;
    img.timeStamp = 0x5F000000u;
    img.optionalHeader.assign(28, 0); // an a.out-style optional header the loader skips
    img.sections.push_back(
        {".params", dspmap::kParamBlockStart, kParamSectionBytes, parameterDefaults(), 0x40});
    img.sections.push_back({".bss", kBssAddress, kBssBytes, {}, 0x80});
    std::vector<uint8_t> text = programText();
    img.sections.push_back({".text", dspmap::kProgramEntry, uint32_t(text.size()), text, 0x20});
    return img;
}

} // namespace dspimage
