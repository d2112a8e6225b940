#pragma once
// The struck-part signal model of the simulated hardware.
//
// A strike on the part puts a half-sine force pulse on the trigger (hammer)
// channel and a sum of decaying resonance modes on every response channel,
// each channel with its own seeded noise, all seen through a 16-bit converter
// at the channel's full scale. Time runs in samples relative to the strike:
// sample 0 is the instant the hammer touches the part.
//
// Reproducibility: everything about hit k (good or bad, which mode moved, every
// noise sample of every channel) is a pure function of (seed, k); there is no
// global generator, so hits can be made in any order, on any thread, and any
// stretch of a hit's samples comes out the same however records are placed.
//
// Typical use by a card model:
//   StruckPart hit(settings, k);
//   auto trig = hit.triggerSample(trigChannel, levelFraction);     // nullopt: never triggers
//   std::int64_t start = recordStart(*trig, preTriggerWord);
//   bool over = hit.recordCounts(channel, start, counts);          // counts * fullScale/32768 = volts

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace simpart
{

// One resonance mode of the part.
struct Mode {
    double frequency = 0; // Hz
    double decay = 0;     // amplitude decay time constant, s
    double amplitude = 0; // response amplitude at the strike, V
};

// What `dspsim.ini` sets (see dspsimini.h for the file).
struct PartSettings {
    double strikeInterval = 1.5; // s between strikes while measurements keep coming
    std::vector<Mode> modes;     // the good part's modes
    double badShare = 0.25;      // 0 = every part good, 1 = every part bad
    double noise = 0.0005;       // noise sigma as a fraction of each channel's full scale
    std::uint64_t seed = 1;

    PartSettings();
};

// 2.5, 5.5, 8.5 and 11.5 kHz, 50 ms, 0.045 V each: one mode inside each of the
// default project's four position windows, peaks near 0.4 of its 0..1.0
// amplitude window, well below overload.
std::vector<Mode> defaultModes();

inline constexpr double kFirstStrikeDelay = 0.3; // s from the first measurement command to its strike
inline constexpr double kPulseWidth = 0.0005;    // s, the force pulse's duration
inline constexpr double kPulsePeak = 0.4;        // of the trigger channel's full scale
inline constexpr double kBadShift = 800.0;       // Hz a bad part moves one of its modes by
inline constexpr int kCountsFullScale = 32768;   // converter counts at full scale

enum class ChannelRole { Trigger, Response, Unused };

// One converter channel as the card has set it up.
struct ChannelSpec {
    double sampleRate = 0; // samples per second
    double fullScale = 0;  // V at kCountsFullScale counts (the range actually reached)
    ChannelRole role = ChannelRole::Unused;
    int channel = 1; // the channel number, which keys its own noise
};

// Volts per count of a channel of this full scale.
inline double voltsPerCount(double fullScale)
{
    return fullScale / kCountsFullScale;
}

// One strike of one part.
class StruckPart
{
  public:
    StruckPart(const PartSettings &settings, std::uint64_t k);

    std::uint64_t k() const { return m_k; }
    bool bad() const { return m_shiftedMode >= 0; }
    int shiftedMode() const { return m_shiftedMode; }          // index into modes(), -1 for a good part
    const std::vector<Mode> &modes() const { return m_modes; } // with the shift applied

    // The noiseless signals in volts at strike-relative time t (s).
    double force(double t, double fullScale) const;
    double response(double t) const; // the sum of all modes

    // Converter output for samples start .. start + n - 1 of a channel: 16-bit
    // counts (clipped to -32768..32767); returns true when any sample clipped
    // (the channel's overload). Response modes at or above half the sample rate
    // are left out, as the converter's anti-alias filter would.
    bool recordCounts(const ChannelSpec &ch, std::int64_t start, std::span<std::int16_t> counts) const;
    // The same as volts (counts x voltsPerCount).
    bool recordVolts(const ChannelSpec &ch, std::int64_t start, std::span<float> volts) const;

    // The trigger sample of this strike: the first rising converter sample at or
    // above levelFraction x full scale of the trigger channel, searched from
    // just before the strike to just after the pulse; nullopt when the pulse
    // never reaches the level.
    std::optional<std::int64_t> triggerSample(const ChannelSpec &trigger, double levelFraction) const;

  private:
    double noiseSample(int channel, std::int64_t s) const;

    std::uint64_t m_seed;
    std::uint64_t m_k;
    double m_noise;
    std::vector<Mode> m_modes;
    int m_shiftedMode = -1;
};

// Index of the first rising sample at or above levelFraction x fullScale: the
// first n >= 1 with x[n] >= threshold > x[n-1]; nullopt when there is none.
std::optional<std::size_t> findTrigger(std::span<const float> volts, double levelFraction, double fullScale);

// Strike-relative first sample of the record for the card's pre-trigger word:
// negative = that many samples before the trigger, positive = the record
// starts that many samples after it (so in both cases trigger + word).
inline std::int64_t recordStart(std::int64_t triggerSample, std::int32_t preTrigger)
{
    return triggerSample + std::int64_t(preTrigger);
}

} // namespace simpart
