#pragma once
// The time-history file: a 68-byte header, then records of C x N i16 samples
// (channel 1's N samples first). And the library-wide reader of such a file,
// which the replay engine and the plain GetFloatArr share with ReadThist.
//
// Everything read from a file is checked before it sizes or indexes anything:
// a block size that is not a power of two from 2 to 32,768, a channel count
// outside 1..8 or a negative record count makes the file unusable.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace gorlan
{

inline constexpr size_t kThistHeaderBytes = 68;
inline constexpr int32_t kThistMaxBlock = 32768;
inline constexpr int kThistMaxChannels = 8;
inline constexpr char kThistIdentification[17] = "0000000000000001";

struct ThistHeader {
    uint8_t id[16];       // "0000000000000001" with byte 0 the channel count
    int32_t records;      // number of records
    int32_t blockSize;    // N
    uint32_t analysis[3]; // int 0, f32 frequency range, f32 line spacing
    float scale[8];       // engineering units per count, channels 1-8
};
static_assert(sizeof(ThistHeader) == kThistHeaderBytes);

inline bool validBlockSize(int64_t n)
{
    return n >= 2 && n <= kThistMaxBlock && (n & (n - 1)) == 0;
}
inline int log2Of(int32_t n)
{
    int m = 0;
    while ((int32_t(1) << m) < n)
        ++m;
    return m;
}

// A reader takes C from byte 0, except that byte 0 equal to byte 1 means eight.
inline int headerChannels(const ThistHeader &h)
{
    return h.id[0] == h.id[1] ? 8 : int(h.id[0]);
}
// Whether the header can size a reader.
bool headerUsable(const ThistHeader &h);

// Read statuses of OpenThist.
enum ThistOpenStatus : int32_t { ThistOpened = 0, ThistCannotOpen = -2, ThistNoMemory = -4 };

// The reader: one open file, its header and a one-record buffer.
class ThistReader
{
  public:
    ~ThistReader() { close(); }
    // Opens file and reads its header; the shared block gets block size,
    // analysis value, ratio 2.56, channel count, count and extra 0.
    int32_t open(const char *file);
    // Reads record `index` into the buffer; 1 when read, 0 otherwise (a
    // record outside the file, a short read, nothing open).
    int32_t read(int64_t index);
    int close(); // the close result; 0 when nothing was open
    bool isOpen() const { return m_file != nullptr; }
    bool hasRecord() const { return m_hasRecord; }
    bool hasBuffer() const { return !m_record.empty(); }
    const ThistHeader &header() const { return m_header; }
    int channels() const { return m_channels; }
    int32_t blockSize() const { return m_header.blockSize; }
    // Channel c (0-based) of the buffered record scaled to units; count values
    // at most N. False when c is outside the file's channels or nothing is buffered.
    bool channel(int c, float *out, int64_t count) const;
    // Every channel, out[c * N + i].
    bool allChannels(float *out) const;
    // Opens the file named in the shared block when no file is open.
    bool ensureOpenFromShared();

  private:
    std::FILE *m_file = nullptr;
    ThistHeader m_header{};
    int m_channels = 0;
    std::vector<int16_t> m_record;
    bool m_hasRecord = false;
};

// The library-wide reader.
ThistReader &thistReader();

// The shared block's file name as a terminated string (at most 131 characters).
std::string sharedThistName();

} // namespace gorlan
