/*
 * Finds the DSP program image on disk and turns its COFF content into a DspImage: section data
 * packed back to back in one buffer, with the sizes and load addresses listed beside it. A caller
 * takes the effective search list, picks the first candidate that opens and passes that name to
 * the loader. Files and memory ranges go through one parser behind a small byte-source interface,
 * so both meet the same limits and give the same statuses. The search override is state shared by
 * the whole process.
 */
#include "coffloader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

#include <dlfcn.h>
#include <unistd.h>

#include "cardlink.h"

namespace gorlan
{

namespace
{

std::vector<std::string> g_override;

// Keeps the trailing slash so a file name can be appended directly: "/opt/x/a.so" gives "/opt/x/",
// and a bare name gives an empty string.
std::string folderOf(const std::string &path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string executableFolder()
{
    char buf[4096];
    // readlink does not terminate its result, so one byte of the buffer is held back for the zero
    // written below.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    buf[n] = 0;
    return folderOf(buf);
}

std::string libraryFolder()
{
    Dl_info info{};
    // The address of a function defined here leads dladdr to the binary that contains this code,
    // whichever program loaded it.
    if (dladdr(reinterpret_cast<void *>(&imageSearchList), &info) && info.dli_fname) {
        std::error_code ec;
        // Resolving symbolic links gives the folder of the real file; if that fails, the name as
        // the loader reports it is used.
        auto p = std::filesystem::weakly_canonical(info.dli_fname, ec);
        return folderOf(ec ? std::string(info.dli_fname) : p.string());
    }
    return {};
}

// A source of bytes: a file or a memory range, read sequentially with seeks.
class Source
{
  public:
    virtual ~Source() = default;
    virtual size_t read(void *dst, size_t n) = 0;
    virtual bool seek(uint64_t pos) = 0;
    virtual bool skip(uint64_t n) = 0;
    virtual uint64_t size() const = 0;
};

class FileSource : public Source
{
  public:
    // Borrows f, which LoadCoffImage closes. If the size cannot be found it stays 0, and then
    // every section with data fails the bounds check.
    explicit FileSource(std::FILE *f) : m_f(f)
    {
        if (std::fseek(m_f, 0, SEEK_END) == 0) {
            long end = std::ftell(m_f);
            m_size = end > 0 ? uint64_t(end) : 0;
        }
        std::fseek(m_f, 0, SEEK_SET);
    }
    size_t read(void *dst, size_t n) override { return std::fread(dst, 1, n, m_f); }
    bool seek(uint64_t pos) override
    {
        // The limit is tested before the cast, because a larger value would not fit fseek's signed
        // offset.
        return pos <= uint64_t(LONG_MAX) && std::fseek(m_f, long(pos), SEEK_SET) == 0;
    }
    bool skip(uint64_t n) override
    {
        return n <= uint64_t(LONG_MAX) && std::fseek(m_f, long(n), SEEK_CUR) == 0;
    }
    uint64_t size() const override { return m_size; }

  private:
    std::FILE *m_f;
    uint64_t m_size = 0;
};

class MemorySource : public Source
{
  public:
    MemorySource(const uint8_t *d, size_t n) : m_d(d), m_n(n) {}
    size_t read(void *dst, size_t n) override
    {
        // seek and skip accept positions beyond the end, so this is where overrunning shows: the
        // read returns 0 bytes and the caller sees a short read.
        size_t k = m_pos >= m_n ? 0 : std::min(n, size_t(m_n - m_pos));
        if (k)
            std::memcpy(dst, m_d + m_pos, k);
        m_pos += k;
        return k;
    }
    bool seek(uint64_t pos) override
    {
        m_pos = pos;
        return true;
    }
    bool skip(uint64_t n) override
    {
        m_pos += n;
        return true;
    }
    uint64_t size() const override { return m_n; }

  private:
    const uint8_t *m_d;
    size_t m_n;
    uint64_t m_pos = 0;
};

// Assembling the value from single bytes makes it independent of the host's byte order and of
// alignment.
uint16_t le16(const uint8_t *p)
{
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool readFileHeader(Source &src, CoffFileHeader &h)
{
    uint8_t b[20];
    if (src.read(b, sizeof b) != sizeof b)
        return false;
    h.magic = le16(b);
    h.sectionCount = le16(b + 2);
    h.timeStamp = le32(b + 4);
    h.symbolTable = le32(b + 8);
    h.symbolCount = le32(b + 12);
    h.optionalHeaderSize = le16(b + 16);
    h.flags = le16(b + 18);
    return true;
}

bool readSectionHeader(Source &src, CoffSectionHeader &s)
{
    uint8_t b[40];
    if (src.read(b, sizeof b) != sizeof b)
        return false;
    // The name is eight raw bytes and has no terminator when all eight are in use.
    std::memcpy(s.name, b, 8);
    s.physicalAddress = le32(b + 8);
    s.virtualAddress = le32(b + 12);
    s.size = le32(b + 16);
    s.rawDataPointer = le32(b + 20);
    s.relocationPointer = le32(b + 24);
    s.lineNumberPointer = le32(b + 28);
    s.relocationCount = le16(b + 32);
    s.lineNumberCount = le16(b + 34);
    s.flags = le32(b + 36);
    return true;
}

// The loading rules, checked in this order: the header, every section header
// (read one at a time) with the count and size limits, then each section's data
// against the end of the file. Nothing is read into the buffer before all
// headers have passed.
int32_t loadFrom(Source &src, DspImage &image)
{
    image.sections.clear();
    CoffFileHeader fh;
    if (!readFileHeader(src, fh))
        return ImgShortHeader;
    // A skip past the end can succeed; the missing bytes are then noticed when the next section
    // header is read.
    if (!src.skip(fh.optionalHeaderSize))
        return ImgShortHeader;

    struct Pending {
        uint32_t size, address, pointer;
    };
    Pending pending[kMaxLoadableSections];
    size_t loadable = 0;
    uint64_t total = 0;
    for (unsigned i = 0; i < fh.sectionCount; ++i) {
        CoffSectionHeader sh;
        if (!readSectionHeader(src, sh))
            return ImgShortHeader;
        // Sections without data in the file take no entry and no buffer space, so they do not
        // count towards the limit of ten.
        if (sh.size == 0 || sh.rawDataPointer == 0)
            continue;
        if (loadable == kMaxLoadableSections)
            return ImgTooLarge;
        // A 64-bit sum of 32-bit sizes cannot wrap here, so huge sizes cannot slip under the
        // limit.
        total += sh.size;
        // Four bytes stay free behind the data: a total of 59996 is accepted, while 59997 gives
        // 60001 and is refused.
        if (total + 4 > kImageBufferBytes)
            return ImgTooLarge;
        pending[loadable++] = {sh.size, sh.physicalAddress, sh.rawDataPointer};
    }

    try {
        // assign also overwrites what an earlier load left, which keeps the bytes beyond the data
        // zero.
        image.buffer.assign(kImageBufferBytes, 0);
    } catch (const std::bad_alloc &) {
        return ImgNoMemory;
    }
    size_t offset = 0;
    for (size_t i = 0; i < loadable; ++i) {
        const Pending &p = pending[i];
        // The sum is made in 64 bits: pointer 0xFFFFFFF0 with size 0x20 gives 0x100000010 and
        // fails, where 32 bits would wrap to 0x10.
        if (uint64_t(p.pointer) + p.size > src.size() || !src.seek(p.pointer)) {
            image.sections.clear();
            return ImgBadPointer;
        }
        if (src.read(image.buffer.data() + offset, p.size) != p.size) {
            image.sections.clear();
            return ImgBadPointer;
        }
        // Offsets are not stored: a section starts in the buffer at the sum of the sizes listed
        // before it, so the order of this list matters.
        image.sections.push_back({p.size, p.address});
        offset += p.size;
    }
    return ImgOk;
}

} // namespace

std::vector<std::string> imageSearchList()
{
    std::vector<std::string> list;
    auto add = [&list](const std::string &folder) {
        std::string path = folder + kImageFileName;
        // A path is listed once, compared as text, as when the library lies in the program's own
        // folder.
        for (const auto &p : list)
            if (p == path)
                return;
        list.push_back(path);
    };
    std::string lib = libraryFolder();
    if (!lib.empty())
        add(lib);
    const char *home = std::getenv("ORVO_HOME");
    std::string program = home && *home ? std::string(home) : executableFolder();
    if (!program.empty()) {
        if (program.back() != '/')
            program += '/';
        add(program);
    }
    // An empty folder leaves the bare file name, which opens relative to the current folder. It
    // also means the list is never empty.
    add(std::string());
    return list;
}

void setImageSearchOverride(const std::vector<std::string> &paths)
{
    g_override = paths;
}

std::vector<std::string> effectiveImageSearchList()
{
    return g_override.empty() ? imageSearchList() : g_override;
}

std::string chooseImageFile(const std::vector<std::string> &candidates)
{
    for (const auto &c : candidates) {
        // Opening is the test, so a file that exists but may not be read is passed over.
        if (std::FILE *f = std::fopen(c.c_str(), "rb")) {
            std::fclose(f);
            return c;
        }
    }
    return {};
}

int32_t LoadCoffImage(const std::string &fileName, DspImage &image)
{
    // Cleared before the early returns too, so a missing file does not leave the sections of an
    // earlier load.
    image.sections.clear();
    if (fileName.empty())
        return ImgNotFound;
    std::FILE *f = std::fopen(fileName.c_str(), "rb");
    if (!f)
        return ImgNotFound;
    FileSource src(f);
    int32_t s = loadFrom(src, image);
    std::fclose(f);
    return s;
}

int32_t LoadCoffBytes(const uint8_t *data, size_t size, DspImage &image)
{
    // Null data counts as zero bytes and ends as a short header.
    MemorySource src(data, data ? size : 0);
    return loadFrom(src, image);
}

} // namespace gorlan
