// The image loader: our generated image, the skip rule, and each refusal with
// its status, from files in the test's own folders.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "boot.h"
#include "coffloader.h"
#include "dspimage.h"
#include "testsupport.h"

namespace
{

using namespace gorlan;

// Writes the bytes under the test home folder and returns the full path. The unnamed stream is
// destroyed at the end of its statement, so the file is flushed and closed before a caller opens
// the path. A file of the same name is replaced, not appended to.
std::string writeFile(const std::string &name, const std::vector<uint8_t> &bytes)
{
    std::string path = orvoTestHome() + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// Header size and data length agree here. A case that needs a lying header changes `size`
// afterwards and leaves `data` alone. The distinct fill bytes let a test tell which section a
// buffer byte came from.
coffw::Section dataSection(uint32_t address, uint32_t bytes, uint8_t fill)
{
    coffw::Section s;
    s.name = ".d";
    s.physicalAddress = address;
    s.size = bytes;
    s.data.assign(bytes, fill);
    return s;
}

TEST(CoffLoader, GeneratedImageLoadsItsTwoDataSectionsInOrder)
{
    DspImage img;
    std::string path = std::string(ORVO_BIN_DIR) + "/dsp3210.cof";
    ASSERT_EQ(LoadCoffImage(path, img), ImgOk);
    // An ASSERT, because both entries are indexed below.
    ASSERT_EQ(img.sections.size(), 2u); // the section without data is skipped
    EXPECT_EQ(img.sections[0].physicalAddress, dspmap::kParamBlockStart);
    EXPECT_EQ(img.sections[0].size, dspimage::kParamSectionBytes);
    EXPECT_EQ(img.sections[1].physicalAddress, dspmap::kProgramEntry);

    // Reads a 32-bit word at a byte offset of the buffer; memcpy keeps this valid at an offset
    // that is not aligned for a uint32_t.
    auto word = [&](size_t at) {
        uint32_t w;
        std::memcpy(&w, img.buffer.data() + at, 4);
        return w;
    };
    // Back to back: the text follows the parameter block in the buffer.
    size_t text = img.sections[0].size;
    EXPECT_EQ(word(text), dspmap::kBootMark);
    EXPECT_EQ(word(text + 4), dspmap::kProgramSignature);
    // Section 0 starts at buffer offset 0, so a card address becomes an offset by subtracting
    // kParamBlockStart. The four consecutive words are the channel pairs' configuration.
    for (uint32_t pair = 0; pair < 4; ++pair)
        EXPECT_EQ(word(dspmap::kChannelConfig - dspmap::kParamBlockStart + 4 * pair), 0x00002020u);
    // The extra download word of the parameter section must not reach the program.
    EXPECT_LT(dspmap::kParamBlockStart + (img.sections[0].size / 4 + 1) * 4, dspmap::kProgramEntry + 1);
}

struct BadImage {
    // Also becomes the gtest name suffix and part of the file name, so it must be unique among the
    // cases and hold only letters, digits and underscores.
    const char *what;
    // A function rather than a vector: the image is built when the test asks for it. The test
    // calls it twice, so it must give the same bytes each time.
    std::function<std::vector<uint8_t>()> bytes;
    int32_t status;
};

// Found by gtest through the argument's namespace; a failure then shows the case's name instead of
// a dump of the struct's bytes.
void PrintTo(const BadImage &b, std::ostream *os)
{
    *os << b.what;
}

class CoffRefusal : public ::testing::TestWithParam<BadImage>
{
};

// Each image goes in twice, once as a file and once as bytes in memory, and both ways must give
// the same status. The section list is checked after the file load, where a refusal must leave
// nothing behind.
TEST_P(CoffRefusal, GivesItsStatusAndNoSections)
{
    DspImage img;
    std::string path =
        writeFile(std::string("bad-") + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                      GetParam().what + ".cof",
                  GetParam().bytes());
    EXPECT_EQ(LoadCoffImage(path, img), GetParam().status) << GetParam().what;
    EXPECT_TRUE(img.sections.empty());
    std::vector<uint8_t> b = GetParam().bytes();
    EXPECT_EQ(LoadCoffBytes(b.data(), b.size(), img), GetParam().status) << GetParam().what;
}

std::vector<uint8_t> good()
{
    return coffw::build(dspimage::image());
}

INSTANTIATE_TEST_SUITE_P(
    Images, CoffRefusal,
    ::testing::Values(BadImage{"shortheader",
                               [] {
                                   auto b = good();
                                   // One byte short of the 20-byte COFF file header.
                                   b.resize(19);
                                   return b;
                               },
                               ImgShortHeader},
                      BadImage{"empty", [] { return std::vector<uint8_t>{}; }, ImgShortHeader},
                      BadImage{"shortsectiontable",
                               [] {
                                   auto b = good();
                                   // File header 20, optional header 28, two whole section headers
                                   // of 40 each, then 10 bytes of the third: 138 bytes, so the
                                   // table breaks off inside an entry.
                                   b.resize(20 + 28 + 40 * 2 + 10);
                                   return b;
                               },
                               ImgShortHeader},
                      BadImage{"optionalheaderpastend",
                               [] {
                                   coffw::Image i;
                                   i.optionalHeader.assign(4, 0);
                                   i.sections.push_back(dataSection(0x1000, 16, 1));
                                   auto b = coffw::build(i);
                                   // Bytes 16 and 17 of the file header hold the optional header's
                                   // size, low byte first: 0x7FFF, or 32,767 bytes, where the
                                   // image really has 4.
                                   b[16] = 0xFF, b[17] = 0x7F; // optional header larger than the file
                                   return b;
                               },
                               ImgShortHeader},
                      BadImage{"elevensections",
                               [] {
                                   coffw::Image i;
                                   // Eleven sections of 16 bytes are only 176 bytes of data, far
                                   // below the buffer's limit, so it is the count that is refused.
                                   // Ten sections still load, as a later test shows.
                                   for (uint32_t k = 0; k < 11; ++k)
                                       i.sections.push_back(dataSection(0x1000 + 0x100 * k, 16, uint8_t(k)));
                                   return coffw::build(i);
                               },
                               ImgTooLarge},
                      BadImage{"overbuffer",
                               [] {
                                   coffw::Image i;
                                   // Either section would fit alone; only the running total with
                                   // the spare word, 60,001, is one byte too many.
                                   i.sections.push_back(dataSection(0x1000, 30000, 1));
                                   i.sections.push_back(
                                       dataSection(0xC0000000u, 29997, 2)); // 59,997 + 4 > 60,000
                                   return coffw::build(i);
                               },
                               ImgTooLarge},
                      BadImage{"hugesizefield",
                               [] {
                                   coffw::Image i;
                                   coffw::Section s = dataSection(0x1000, 16, 1);
                                   // The size also reaches past the end of the file, yet the
                                   // expected status is ImgTooLarge: the buffer limit has to be
                                   // judged before the data's place in the file. In 32 bits a file
                                   // offset of 16 or more plus this size would wrap to a small
                                   // number.
                                   s.size = 0xFFFFFFF0u; // the header lies about the size
                                   i.sections.push_back(s);
                                   return coffw::build(i);
                               },
                               ImgTooLarge},
                      BadImage{"pointerpastend",
                               [] {
                                   coffw::Image i;
                                   coffw::Section s = dataSection(0x1000, 16, 1);
                                   s.forcePointer = true;
                                   // The size of 16 is fine, so only the pointer can be at fault.
                                   // Pointer plus size is 0x80000000, which no longer fits a
                                   // signed 32-bit integer.
                                   s.pointer = 0x7FFFFFF0u;
                                   i.sections.push_back(s);
                                   return coffw::build(i);
                               },
                               ImgBadPointer},
                      BadImage{"datapastend",
                               [] {
                                   auto b = good();
                                   // All headers stay whole; only the end of the last section's
                                   // data is gone.
                                   b.resize(b.size() - 8);
                                   return b;
                               },
                               ImgBadPointer}),
    [](const auto &info) { return std::string(info.param.what); });

TEST(CoffLoader, TenSectionsExactlyFillingTheBufferLoad)
{
    coffw::Image i;
    // Addresses 0x2000 (8,192) apart keep the 6,000-byte sections from overlapping on the card,
    // and the fill is the section's number counted from 1.
    for (uint32_t k = 0; k < 10; ++k)
        i.sections.push_back(dataSection(0x1000 + 0x2000 * k, k == 9 ? 5996 - 0 : 6000, uint8_t(k + 1)));
    // 9 x 6,000 + 5,996 = 59,996 bytes: with the spare word exactly 60,000.
    auto b = coffw::build(i);
    DspImage img;
    ASSERT_EQ(LoadCoffBytes(b.data(), b.size(), img), ImgOk);
    EXPECT_EQ(img.sections.size(), 10u);
    // Last byte of the tenth section: 9 x 6,000 + 5,996 - 1 = 59,995, holding its fill of 10.
    EXPECT_EQ(img.buffer[59995], 10);
    EXPECT_EQ(img.buffer[59996], 0); // the spare word stays zero
}

// Two kinds of section are skipped: one with a size but no data, and one with size 0. They sit
// between two real sections, so a gap or an extra entry left by either would show.
TEST(CoffLoader, SectionsWithoutDataOrSizeAreNeitherLoadedNorCounted)
{
    coffw::Image i;
    i.sections.push_back(dataSection(0x1000, 8, 0xAA));
    coffw::Section bss;
    bss.name = ".bss";
    bss.physicalAddress = 0x5000;
    bss.size = 4000;
    i.sections.push_back(bss);
    coffw::Section zero = dataSection(0x6000, 0, 0);
    i.sections.push_back(zero);
    i.sections.push_back(dataSection(0x3000, 12, 0xBB));
    auto b = coffw::build(i);
    DspImage img;
    ASSERT_EQ(LoadCoffBytes(b.data(), b.size(), img), ImgOk);
    ASSERT_EQ(img.sections.size(), 2u);
    EXPECT_EQ(img.sections[1].physicalAddress, 0x3000u);
    // The first section fills offsets 0 to 7, and the next one that is kept starts directly at 8,
    // although 4,000 bytes of .bss were declared in between.
    EXPECT_EQ(img.buffer[7], 0xAA);
    EXPECT_EQ(img.buffer[8], 0xBB);
}

TEST(CoffLoader, SearchListOrderAndFirstThatOpens)
{
    std::vector<std::string> list = imageSearchList();
    ASSERT_GE(list.size(), 2u);
    // The library's own folder (here the test program's, the code folder) first,
    // the program folder (ORVO_HOME) next, the current folder last.
    EXPECT_EQ(std::filesystem::path(list.front()).parent_path(),
              std::filesystem::weakly_canonical(ORVO_BIN_DIR));
    EXPECT_EQ(list[1], orvoTestHome() + "/dsp3210.cof");
    EXPECT_EQ(list.back(), "dsp3210.cof");

    // The folder does not exist, so opening this path fails and the choice moves on to the next
    // entry.
    std::string missing = orvoTestHome() + "/nowhere/dsp3210.cof";
    std::string present = writeFile("found.cof", good());
    EXPECT_EQ(chooseImageFile({missing, present}), present);
    // When no entry opens, the choice is an empty string, which the loader reports as ImgNotFound,
    // as the last check here shows.
    EXPECT_EQ(chooseImageFile({missing}), "");
    DspImage img;
    EXPECT_EQ(LoadCoffImage(chooseImageFile({missing}), img), ImgNotFound);
}

TEST(CoffLoader, Init32WithoutAnyImageGivesOneWithoutTouchingTheCard)
{
    // Replaces the search list, so that the generated image in the code folder is not picked up
    // instead.
    setImageSearchOverride({orvoTestHome() + "/none-here/dsp3210.cof"});
    EXPECT_EQ(LoadDspProgram(), ImgNotFound);
    // The check above is an EXPECT, so this line runs even when it fails and the missing path does
    // not stay in force for later tests.
    setImageSearchOverride({});
}

} // namespace
