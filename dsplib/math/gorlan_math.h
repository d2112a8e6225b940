// Signal mathematics and result writers of the DSP analyzer library.
//
// Everything here works on plain caller-owned arrays and is linked into
// libgorlan.so, whose exported C functions are thin wrappers around it:
//
//   calc_window                          -> gorlan::calcWindow
//   loadw, _loadw_VB@36                  -> gorlan::loadWindow (the card link supplies a DspWordSink)
//   SetDataType's window corrections     -> gorlan::setWindowCorrection
//   replay engine's spectra              -> gorlan::realFft
//   OpenNewFile, OpenFileToAppend, IsTheFileOpen, CloseFile, OpenDataSet,
//   CloseDataSet, WriteRecord1To5, WriteRecord6, WriteRecord7,
//   WriteRecord8To11, WriteRecord12      -> gorlan::UffSlots (library-wide: gorlan::uffSlots())
//
// None of it throws across its interface.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace gorlan {

// ---------------------------------------------------------------------------
// Windows
// ---------------------------------------------------------------------------

// Window types (the `type` argument of calc_window and loadw).
enum WindowType : int {
    WindowNone = 0,          // loadw only; calc_window reads it as Hanning
    WindowHanning = 1,       // also every type outside 2..9
    WindowFourTermCosine = 2,
    WindowBlackmanHarris3 = 3,
    WindowBlackmanHarris4 = 4,
    WindowExponential = 5,   // last sample equals `shape`
    WindowGate = 6,          // 1 for start <= i <= end
    WindowLevel = 7,         // level / 100 everywhere
    WindowFlatTop = 8,
    WindowTaperedGate = 9,   // gate with quarter-sine edges of `taper` samples
};

// Fills out[0 .. n-1] with the window of `type` (single-precision arithmetic
// as the DSP tables expect). n <= 0 or a null `out` writes nothing. Returns 0.
int makeWindow(int type, float shape, int start, int end, int taper, float level, float *out, int n);

// calc_window: the same as makeWindow. Returns 0.
int calcWindow(int type, float shape, int start, int end, int taper, float level, float *out, int n);

// The window step of loadw: type 0 gives all ones, any other type
// makeWindow(type, shape, start, end, taper, level = shape). `channel` is not
// used. Returns 0.
int applyWindow(int channel, int type, float shape, int n, float *buffer, int start, int end, int taper);

// Amplitude correction that belongs to a window: the value written to the
// DSP's correction word (or the replay block) for `windowType` under
// `dataType` (2 always gives 1.0). Type -1 reads the table's unused first
// entry (0.0); types outside -1..9 are windowed as Hanning, so they get
// Hanning's correction. SetDataType and loadw both use it.
float windowCorrection(int dataType, int windowType);

// DSP byte addresses of the window words in the parameter block.
inline constexpr std::uint32_t kWindowTableAddresses = 4192; // two words: table of channel 1, channel 2
inline constexpr std::uint32_t kWindowCorrection1 = 4348;    // f32
inline constexpr std::uint32_t kWindowCorrection2 = 4352;    // f32
inline constexpr std::uint32_t kWindowFlag = 4972;           // 0 after channel 1, the type after channel 2

// What the card link must implement so that loadw can reach the card:
// reads and writes of 32-bit words at a DSP byte address (f32 values travel
// as their bit patterns). Statuses are the link's own; loadw does not test
// them, as no set-up operation reports card failures.
class DspWordSink {
public:
    virtual ~DspWordSink() = default;
    virtual int readWords(std::uint32_t dspAddress, std::uint32_t *words, std::size_t count) = 0;
    virtual int writeWords(std::uint32_t dspAddress, const std::uint32_t *words, std::size_t count) = 0;
};

// The replay block's window words, as pointers into the shared block "thist".
// Tables hold `capacity` values each (32,768 in the block); longer windows
// are cut there.
struct SharedWindowWords {
    float *table1 = nullptr;        // applied by the replay engine
    float *table2 = nullptr;        // channel-2 window as loaded
    std::size_t capacity = 0;
    float *correction = nullptr;    // window amplitude correction
    std::int32_t *channel2Type = nullptr;
};

// SetWindowCorrection: live (replay == nullptr) writes the correction of
// `windowType` to 4352 for which == 2, else to 4348; replay sets the shared
// correction for which == 1 and leaves it for 2.
void setWindowCorrection(DspWordSink &card, const SharedWindowWords *replay, int which, int dataType, int windowType);

// loadw: builds the window (applyWindow), puts it into the card's table of
// `channel` (replay == nullptr; reads the table addresses at 4192, writes the
// table, then the window flag 4972) or into the replay block's tables (replay
// != nullptr; the card is not touched), then sets the amplitude correction.
// Returns 0, or -1 when the buffer cannot be obtained (n <= 0 or out of
// memory) or the channel is not 1 or 2 (nothing is written then).
int loadWindow(DspWordSink &card, const SharedWindowWords *replay, int channel, int type, double shape,
               int dataType, int n, int start, int end, int taper);

// ---------------------------------------------------------------------------
// Host transforms (the replay engine's spectra depend on their exact outputs)
// ---------------------------------------------------------------------------

using Complex32 = std::complex<float>;

// In-place forward transform of 2^m complex values (decimation in frequency,
// bit-reversed reorder, no scaling). The twiddle table is cached per thread
// until a call with another m; m == 0 only forgets the table. m outside
// 0..30 does nothing.
void fft(Complex32 *x, int m);

// In-place inverse transform scaled by 1 / 2^m; returns 2^m (0 for m outside 0..30).
int inverseFft(Complex32 *x, int m);

// Forward transform of 2^m real values. `in` is overwritten (it serves as
// the half-size complex work array); out receives bins 0 .. 2^(m-1) - 1 as
// interleaved (re, im) pairs, 2^m floats; the Nyquist bin is not kept and
// out[1] (the imaginary part of bin 0) is 0. `out` must not overlap `in`.
// Returns false, with `out` untouched, when m lies outside 1..30 or a table
// could not be allocated (the transform is skipped then).
bool realFft(float *in, float *out, int m);

namespace test
{
// The next `count` transform-table builds fail as if memory had run out.
void failNextTableBuilds(int count);
} // namespace test

// Direct transforms of any length n (the inverse scaled by 1 / n). They
// print a line break, a star every 32 outputs and a closing line break on
// the console. `out` must not overlap `in`. n <= 0 does nothing.
void dft(const Complex32 *in, Complex32 *out, int n);
void inverseDft(const Complex32 *in, Complex32 *out, int n);

// Window applicators for complex arrays: multiply both parts of x[i];
// return n. Hamming, Hanning, Blackman and the triangle use
// y = 2*pi*i / (n - 1), the four-term Blackman-Harris y = 2*pi*i / n.
int hammingComplex(Complex32 *x, int n);
int hanningComplex(Complex32 *x, int n);
int blackmanComplex(Complex32 *x, int n);
int triangleComplex(Complex32 *x, int n);
int blackmanHarrisComplex(Complex32 *x, int n);

// ---------------------------------------------------------------------------
// Universal-file-format writers (dataset 58)
// ---------------------------------------------------------------------------

// E13.5: " 1.00000E+00" right-aligned in 13 columns.
void formatE13(float value, char out[14]);

// The three file slots: 1 text, 2 binary data in record 12, 3 tab-separated
// columns. Slot numbers other than 1..3 do nothing and return the slot
// number (openNewFile, openFileToAppend, isTheFileOpen and writeRecord12
// return 0 instead). The record writers return the character count of their
// last formatted write, or -1 when the slot has no open file (or a field
// array is null). Null texts are written as empty texts. Lines end with LF.
class UffSlots {
public:
    UffSlots() = default;
    ~UffSlots();
    UffSlots(const UffSlots &) = delete;
    UffSlots &operator=(const UffSlots &) = delete;

    int openNewFile(const char *name, int slot);      // 0, or -1 when the open failed
    int openFileToAppend(const char *name, int slot); // 0, or -1
    int isTheFileOpen(int slot) const;                // 1 open, -1 not open
    int closeFile(int slot);                          // close result, or the slot number when nothing was open

    int openDataSet(int slot);
    int closeDataSet(int slot);
    int writeRecord1To5(const char *r1, const char *r2, const char *r3, const char *r4, const char *r5, int slot);
    int writeRecord6(const int *fields, const char *responseEntity, const char *referenceEntity, int slot);
    int writeRecord7(const int *fields, const float *abscissa, int slot);
    int writeRecord8To11(const int *fields, const char *label, const char *units, int slot);
    // form 1: `count` reals; form 3: `count` complex pairs (real part first);
    // another form writes nothing and returns the form.
    int writeRecord12(int form, int count, const float *data, int slot);

private:
    int open(const char *name, int slot, const char *mode);
    std::FILE *m_files[3] = {nullptr, nullptr, nullptr};
    float m_abscissaMin = 0.0f;
    float m_abscissaInc = 0.0f;
};

// The library-wide slots behind the exports.
UffSlots &uffSlots();

} // namespace gorlan
