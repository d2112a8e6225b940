#include "boot.h"

#include <cstring>
#include <vector>

#include "cardlink.h"
#include "dspmap/dspmap.h"

namespace gorlan
{

using namespace dspmap;

bool calibrationBlockValid(const uint8_t *b)
{
    return b[cal::kValidMark] != 0 && CalChecksum(b + cal::kIdBytes) == b[cal::kIdCheck];
}

namespace
{

// Low area: every word written with its own address, then read back singly.
bool lowWordTest()
{
    for (uint32_t a = 0; a <= kTestAreaBytes; a += 4)
        DspWriteWord(a, a);
    for (uint32_t a = 0; a <= kTestAreaBytes; a += 4)
        if (DspReadWord(a) != a)
            return false;
    return true;
}

// Blocks of 128 words compared with the address pattern.
bool blockTest(uint32_t base)
{
    uint32_t words[128];
    for (uint32_t b = 0; b < kTestAreaBytes - 512; b += 512) {
        DspReadWords(words, base + b, 128);
        for (uint32_t i = 0; i < 128; ++i)
            if (words[i] != base + b + 4 * i)
                return false;
    }
    return true;
}

void download(const DspImage &image)
{
    size_t offset = 0;
    for (const LoadedSection &s : image.sections) {
        // One word more than the whole words of the section; the buffer keeps a
        // spare word beyond the data, so this never reads past it.
        uint32_t words = s.size / 4 + 1;
        std::vector<uint32_t> chunk(words, 0);
        std::memcpy(chunk.data(), image.buffer.data() + offset,
                    std::min<size_t>(size_t(words) * 4, image.buffer.size() - offset));
        DspWriteWords(chunk.data(), s.physicalAddress, words);
        offset += s.size;
    }
}

void readRateBenchmark()
{
    std::vector<uint32_t> buf(7500);
    int64_t t0 = steadyMs();
    for (int i = 0; i < 100; ++i)
        DspReadWords(buf.data(), 0, 7500);
    int64_t t1 = steadyMs();
    double ms = double(t1 - t0);
    if (ms < 1.0)
        ms = 1.0;
    std::printf(" rd32 rate = %6.3f Mb/s\n", 7500.0 * 400000.0 / 1024.0 / 1024.0 / ms);
    std::fflush(stdout);
}

// Lets the DSP program read the calibration EEPROM until a good block came, four
// bad blocks came, or eight reads went unanswered or bad. The block itself is
// not kept: the program keeps its copy.
void readCalibrationUntilGood()
{
    uint32_t words[kCalibrationWords];
    int bad = 0;
    for (int reads = 0; reads < kMaxCalibrationReads; ++reads) {
        std::memset(words, 0, sizeof words);
        uint32_t message = ReadCalibration(words);
        if (message != kCalibrationOk)
            continue;
        if (calibrationBlockValid(reinterpret_cast<const uint8_t *>(words)))
            return;
        if (++bad >= kMaxBadCalibrationBlocks)
            return;
    }
    consoleLine("Init32: no calibration block after %d reads", kMaxCalibrationReads);
}

} // namespace

int32_t BootDsp(const DspImage &image)
{
    int32_t status = BootLowWordTest;
    DspHalt();
    if (!lowWordTest()) {
        DspClose();
        return status;
    }
    status = BootBlockTest;
    if (!blockTest(kLowRamBase)) {
        DspClose();
        return status;
    }
    for (uint32_t a = 0; a <= kTestAreaBytes; a += 4)
        DspWriteWord(kHighRamBase + a, kHighRamBase + a);
    if (!blockTest(kHighRamBase)) {
        DspClose();
        return status;
    }

    status = BootDownload;
    download(image);
    DspWriteWord(kBootVector, kProgramEntry);

    DspHalt();
    DspRun();
    dspSleep(500);
    DspRun();
    DspReadMessage();
    DspHalt();
    DspRun();

    bool ready = false;
    for (int i = 0; i < kReadyPolls && !ready; ++i) {
        dspSleep(kReadyPollMs);
        ready = (DspPollFlag() & kFlagMessage) != 0;
    }
    if (!ready) {
        DspReadMessage();
        readRateBenchmark();
        return BootNoReady; // the card stays open
    }
    DspReadMessage();
    status = 1;
    readCalibrationUntilGood();
    DspRun();
    DspClose();
    return status;
}

int32_t LoadDspProgram()
{
    DspImage image;
    std::string file = chooseImageFile(effectiveImageSearchList());
    int32_t s = LoadCoffImage(file, image);
    if (s != ImgOk)
        return s;
    // BootDsp's 1 (ready) must not be mistaken for the image's 1 (not found).
    int32_t b = BootDsp(image);
    return b == 1 ? BootReady : b;
}

int32_t Init32Body()
{
    return LoadDspProgram();
}

int32_t Init32_8chBody()
{
    int32_t s = Init32Body();
    if (s == BootNoReady)
        return BootNoReadyFor8ch;
    if (s != BootReady)
        return s;
    uint32_t words[kCalibrationWords];
    DspReadWords(words, kCalibrationBlock, kCalibrationWords);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(words);
    DspClose(); // leave the link as Init32 does
    if (!calibrationBlockValid(b)) {
        consoleLine("Init32_8ch: the calibration block is not valid; taking the input module as it is");
        return BootReady;
    }
    uint8_t channels = b[cal::kModuleChannels];
    return channels == 4 || channels == 8 ? BootReady : BootNoReady;
}

} // namespace gorlan
