#pragma once
// A small writer of COFF object files: a file header, an optional header of
// any length, section headers and their raw data. Used by the DSP program
// image generator and by the loader's tests to build good and broken images.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace coffw
{

struct Section {
    std::string name; // at most 8 characters
    uint32_t physicalAddress = 0;
    uint32_t size = 0;         // bytes
    std::vector<uint8_t> data; // raw data; empty = no raw data (pointer 0)
    uint32_t flags = 0;
    // Overrides for broken images: when set, written instead of the computed value.
    bool forcePointer = false;
    uint32_t pointer = 0;
};

struct Image {
    uint16_t magic = 0x0091;
    uint32_t timeStamp = 0;
    uint16_t flags = 0x0103;
    std::vector<uint8_t> optionalHeader;
    std::vector<Section> sections;
    int sectionCountOverride = -1; // >= 0: written as the section count
};

inline void put16(std::vector<uint8_t> &b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void put32(std::vector<uint8_t> &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
inline void putWords(std::vector<uint8_t> &b, const std::vector<uint32_t> &words)
{
    for (uint32_t w : words)
        put32(b, w);
}

inline constexpr size_t kFileHeaderBytes = 20;
inline constexpr size_t kSectionHeaderBytes = 40;

// The bytes of the whole file: header, optional header, section headers, then
// each section's raw data in section order.
inline std::vector<uint8_t> build(const Image &img)
{
    std::vector<uint8_t> out;
    uint16_t count =
        img.sectionCountOverride >= 0 ? uint16_t(img.sectionCountOverride) : uint16_t(img.sections.size());
    put16(out, img.magic);
    put16(out, count);
    put32(out, img.timeStamp);
    put32(out, 0); // symbol table pointer
    put32(out, 0); // symbols
    put16(out, uint16_t(img.optionalHeader.size()));
    put16(out, img.flags);
    out.insert(out.end(), img.optionalHeader.begin(), img.optionalHeader.end());

    uint32_t dataAt = uint32_t(out.size() + kSectionHeaderBytes * img.sections.size());
    for (const Section &s : img.sections) {
        char name[8] = {};
        std::memcpy(name, s.name.data(), s.name.size() < 8 ? s.name.size() : 8);
        out.insert(out.end(), name, name + 8);
        put32(out, s.physicalAddress);
        put32(out, s.physicalAddress); // virtual address
        put32(out, s.size);
        uint32_t ptr = s.data.empty() ? 0 : dataAt;
        if (s.forcePointer)
            ptr = s.pointer;
        put32(out, ptr);
        put32(out, 0); // relocations
        put32(out, 0); // line numbers
        put16(out, 0);
        put16(out, 0);
        put32(out, s.flags);
        dataAt += uint32_t(s.data.size());
    }
    for (const Section &s : img.sections)
        out.insert(out.end(), s.data.begin(), s.data.end());
    return out;
}

} // namespace coffw
