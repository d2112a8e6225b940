// Analysis windows computed on the host and loaded into the DSP's tables.
#include "gorlan_math.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace gorlan {

namespace {

// The DSP program was tuned against windows built with this value of pi in
// single precision; keep it so tables and corrections still match.
constexpr float kPi0 = 3.14159f;

// Every window value passes through this factor; kept for symmetry with the
// DSP program's own tables.
constexpr float kAmplitude = 1.0f;

// Indexed by window type + 1; index 0 (type -1) belongs to no window.
constexpr float kWindowCorrectionTable[11] = {0.0f, 1.0f, 2.0f, 4.1726f, 2.381f, 2.778f,
                                              1.0f, 1.0f, 1.0f, 3.5545f, 1.0f};

// cos(k x) with k x formed in single precision; the sum of the terms is
// formed in double from the f32 coefficients and rounded once on store.
inline double cosTerm(float x, int k)
{
    return std::cos(static_cast<double>(static_cast<float>(k) * x));
}

inline double c(float coefficient)
{
    return static_cast<double>(coefficient);
}

std::uint32_t bits(float v)
{
    std::uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

} // namespace

int makeWindow(int type, float shape, int start, int end, int taper, float level, float *out, int n)
{
    if (!out || n <= 0)
        return 0;
    const float w = 2.0f * kPi0 / static_cast<float>(n);

    for (int i = 0; i < n; ++i) {
        const float x = static_cast<float>(i) * w;
        float v;
        switch (type) {
        case WindowFourTermCosine:
            v = static_cast<float>(c(0.2395f) - c(0.4581f) * cosTerm(x, 1) + c(0.2585f) * cosTerm(x, 2) -
                                   c(0.0439f) * cosTerm(x, 3));
            break;
        case WindowBlackmanHarris3:
            v = static_cast<float>(c(0.42323f) - c(0.49755f) * cosTerm(x, 1) + c(0.07922f) * cosTerm(x, 2));
            break;
        case WindowBlackmanHarris4:
            v = static_cast<float>(c(0.35875f) - c(0.48829f) * cosTerm(x, 1) + c(0.14128f) * cosTerm(x, 2) -
                                   c(0.01168f) * cosTerm(x, 3));
            break;
        case WindowExponential:
            v = static_cast<float>(
                std::exp(static_cast<double>(i + 1) * std::log(static_cast<double>(shape)) / static_cast<double>(n)));
            break;
        case WindowGate:
            v = (i >= start && i <= end) ? 1.0f : 0.0f;
            break;
        case WindowLevel:
            v = level / 100.0f;
            break;
        case WindowFlatTop:
            v = static_cast<float>(c(0.2811f) - c(0.5209f) * cosTerm(x, 1) + c(0.198f) * cosTerm(x, 2));
            break;
        case WindowTaperedGate: {
            // Widen in 64 bits so extreme start/end/taper values cannot overflow.
            const long long lo = static_cast<long long>(start) - taper;
            const long long hi = static_cast<long long>(end) + taper;
            const float f = 4.0f * static_cast<float>(taper);
            if (i < lo || i > hi)
                v = 0.0f;
            else if (i < start)
                v = static_cast<float>(std::sin(static_cast<double>(static_cast<float>(i - lo) * kPi0 * 2.0f / f)));
            else if (i <= end)
                v = 1.0f;
            else
                v = static_cast<float>(std::cos(static_cast<double>(static_cast<float>(i - end) * kPi0 * 2.0f / f)));
            break;
        }
        default: // Hanning: type 1, and every type outside 2..9
            v = static_cast<float>(c(0.5f) - c(0.5f) * cosTerm(x, 1));
            break;
        }
        out[i] = v * kAmplitude;
    }
    return 0;
}

int calcWindow(int type, float shape, int start, int end, int taper, float level, float *out, int n)
{
    return makeWindow(type, shape, start, end, taper, level, out, n);
}

int applyWindow(int /*channel*/, int type, float shape, int n, float *buffer, int start, int end, int taper)
{
    if (!buffer || n <= 0)
        return 0;
    if (type == WindowNone) {
        std::fill(buffer, buffer + n, 1.0f);
        return 0;
    }
    return makeWindow(type, shape, start, end, taper, shape, buffer, n);
}

float windowCorrection(int dataType, int windowType)
{
    if (dataType == 2)
        return kWindowCorrectionTable[1];
    // Type -1 reads the table's first entry (0.0), as set-up always did;
    // outside -1..9 the window is a Hanning window, so is its correction.
    if (windowType < -1 || windowType > 9)
        windowType = WindowHanning;
    return kWindowCorrectionTable[windowType + 1];
}

void setWindowCorrection(DspWordSink &card, const SharedWindowWords *replay, int which, int dataType, int windowType)
{
    const float value = windowCorrection(dataType, windowType);
    if (replay) {
        if (which == 1 && replay->correction)
            *replay->correction = value;
        return;
    }
    const std::uint32_t word = bits(value);
    card.writeWords(which == 2 ? kWindowCorrection2 : kWindowCorrection1, &word, 1);
}

int loadWindow(DspWordSink &card, const SharedWindowWords *replay, int channel, int type, double shape,
               int dataType, int n, int start, int end, int taper)
{
    if (n <= 0 || (channel != 1 && channel != 2))
        return -1;
    std::unique_ptr<float[]> buffer(new (std::nothrow) float[static_cast<std::size_t>(n)]);
    if (!buffer)
        return -1;

    applyWindow(channel, type, static_cast<float>(shape), n, buffer.get(), start, end, taper);

    if (replay) {
        if (replay->channel2Type)
            *replay->channel2Type = 0;
        float *table = channel == 1 ? replay->table1 : replay->table2;
        if (table)
            std::copy_n(buffer.get(), std::min<std::size_t>(static_cast<std::size_t>(n), replay->capacity), table);
        if (channel == 2 && replay->channel2Type)
            *replay->channel2Type = type;
    } else {
        std::uint32_t addresses[2] = {0, 0};
        card.readWords(kWindowTableAddresses, addresses, 2);
        static_assert(sizeof(float) == sizeof(std::uint32_t));
        std::unique_ptr<std::uint32_t[]> words(new (std::nothrow) std::uint32_t[static_cast<std::size_t>(n)]);
        if (!words)
            return -1;
        std::memcpy(words.get(), buffer.get(), sizeof(float) * static_cast<std::size_t>(n));
        card.writeWords(addresses[channel - 1], words.get(), static_cast<std::size_t>(n));
        const std::uint32_t zero = 0;
        card.writeWords(kWindowFlag, &zero, 1);
        if (channel == 2) {
            const std::uint32_t t = static_cast<std::uint32_t>(type);
            card.writeWords(kWindowFlag, &t, 1);
        }
    }

    buffer.reset();
    setWindowCorrection(card, replay, channel, dataType, type);
    return 0;
}

} // namespace gorlan
