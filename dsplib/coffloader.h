#pragma once
// Reading the DSP program image: a COFF object file whose loadable sections are
// read back to back into one image buffer.
#include <cstdint>
#include <string>
#include <vector>

namespace gorlan
{

inline constexpr size_t kImageBufferBytes = 60000;
inline constexpr size_t kMaxLoadableSections = 10;
inline constexpr const char kImageFileName[] = "dsp3210.cof";

// Statuses of the image steps.
enum ImageStatus : int32_t {
    ImgOk = 0,
    ImgNotFound = 1,    // no image file could be opened
    ImgShortHeader = 2, // file header or section-header table cut short
    ImgTooLarge = 3,    // more than ten loadable sections or more data than the buffer holds
    ImgBadPointer = 9,  // a raw-data pointer or data running past the end of the file
    ImgNoMemory = -1,   // no memory for the image buffer
};

struct CoffFileHeader {
    uint16_t magic = 0;
    uint16_t sectionCount = 0;
    uint32_t timeStamp = 0;
    uint32_t symbolTable = 0;
    uint32_t symbolCount = 0;
    uint16_t optionalHeaderSize = 0;
    uint16_t flags = 0;
};

struct CoffSectionHeader {
    char name[8] = {};
    uint32_t physicalAddress = 0;
    uint32_t virtualAddress = 0;
    uint32_t size = 0;
    uint32_t rawDataPointer = 0;
    uint32_t relocationPointer = 0;
    uint32_t lineNumberPointer = 0;
    uint16_t relocationCount = 0;
    uint16_t lineNumberCount = 0;
    uint32_t flags = 0;
};

struct LoadedSection {
    uint32_t size = 0;            // bytes
    uint32_t physicalAddress = 0; // DSP load address
};

// The image as loaded: the buffer (kImageBufferBytes, zero beyond the data) and
// the loadable sections in load order.
struct DspImage {
    std::vector<uint8_t> buffer;
    std::vector<LoadedSection> sections;
};

// Where the image is looked for, in order: the library's own folder, the
// program folder (ORVO_HOME, else the executable's folder), the current folder.
std::vector<std::string> imageSearchList();
// Tests replace the list; an empty vector restores the default.
void setImageSearchOverride(const std::vector<std::string> &paths);
std::vector<std::string> effectiveImageSearchList();

// The first candidate that opens for reading, or "" when none does.
std::string chooseImageFile(const std::vector<std::string> &candidates);

// From a file: 0, 1, 2, 3 or 9 (see ImageStatus); -1 when the buffer cannot be had.
int32_t LoadCoffImage(const std::string &fileName, DspImage &image);
// The same rules over bytes in memory (the fuzz target drives this).
int32_t LoadCoffBytes(const uint8_t *data, size_t size, DspImage &image);

} // namespace gorlan
