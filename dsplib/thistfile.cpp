/*
 * Reads time-history files one record at a time and hands out their samples scaled to units.
 * Opening checks the header, sizes the one-record buffer and publishes the file's parameters in
 * the shared block. A read then fills the buffer and the channel methods convert from it, so they
 * fail until a read has succeeded. One reader serves the whole library, and it can also start from
 * the file name found in the shared block.
 */
#include "thistfile.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "thistshm.h"

namespace gorlan
{

bool headerUsable(const ThistHeader &h)
{
    int c = headerChannels(h);
    return validBlockSize(h.blockSize) && c >= 1 && c <= kThistMaxChannels && h.records >= 0;
}

ThistReader &thistReader()
{
    static ThistReader reader;
    return reader;
}

std::string sharedThistName()
{
    const char *n = thist().FileName;
    return std::string(n, strnlen(n, kThistNameBytes - 1));
}

int32_t ThistReader::open(const char *file)
{
    close();
    if (!file || !*file)
        return ThistCannotOpen;
    std::FILE *f = std::fopen(file, "rb");
    if (!f)
        return ThistCannotOpen;
    ThistHeader h{};
    if (std::fread(&h, sizeof h, 1, f) != 1 || !headerUsable(h)) {
        std::fclose(f);
        return ThistCannotOpen;
    }
    int c = headerChannels(h);
    try {
        // The reader's members are set only after this allocation, so a failure leaves it closed.
        m_record.assign(size_t(h.blockSize) * size_t(c), 0);
    } catch (const std::bad_alloc &) {
        std::fclose(f);
        m_record.clear();
        return ThistNoMemory;
    }
    m_file = f;
    m_header = h;
    m_channels = c;
    m_hasRecord = false;

    ThistSharedBlock &b = thist();
    b.BlockSize = h.blockSize;
    b.AnalysisValue = int32_t(h.analysis[1]);
    b.Ratio = 2.56f;
    b.ChannelCount = c;
    b.Count = h.records;
    b.Extra = 0;
    return ThistOpened;
}

int32_t ThistReader::read(int64_t index)
{
    if (!m_file || m_record.empty() || index < 0 || index >= m_header.records)
        return 0;
    const int64_t bytes = int64_t(m_record.size()) * 2;
    // With N = 1024 and two channels a record takes 4096 bytes, so index 3 starts at 68 + 12288 =
    // 12356.
    const int64_t at = int64_t(kThistHeaderBytes) + index * bytes;
    if (fseeko(m_file, off_t(at), SEEK_SET) != 0)
        return 0;
    if (std::fread(m_record.data(), size_t(bytes), 1, m_file) != 1) {
        std::clearerr(m_file);
        return 0;
    }
    m_hasRecord = true;
    return 1;
}

int ThistReader::close()
{
    int r = 0;
    if (m_file)
        r = std::fclose(m_file);
    m_file = nullptr;
    m_record.clear();
    m_record.shrink_to_fit();
    m_hasRecord = false;
    m_channels = 0;
    m_header = ThistHeader{};
    return r;
}

bool ThistReader::channel(int c, float *out, int64_t count) const
{
    if (!out || !m_hasRecord || c < 0 || c >= m_channels)
        return false;
    // A count above N is cut to N, and out keeps its old values past that; a negative count copies
    // nothing.
    const int64_t n = std::min<int64_t>(count, m_header.blockSize);
    const int16_t *s = m_record.data() + size_t(c) * size_t(m_header.blockSize);
    const float scale = m_header.scale[c];
    for (int64_t i = 0; i < n; ++i)
        out[i] = float(s[i]) * scale;
    return true;
}

bool ThistReader::allChannels(float *out) const
{
    if (!out || !m_hasRecord)
        return false;
    for (int c = 0; c < m_channels; ++c)
        channel(c, out + size_t(c) * size_t(m_header.blockSize), m_header.blockSize);
    return true;
}

bool ThistReader::ensureOpenFromShared()
{
    // A file already open stays in use even if the shared name has changed since.
    if (m_file)
        return true;
    std::string name = sharedThistName();
    return open(name.c_str()) == ThistOpened;
}

} // namespace gorlan
