#pragma once
// Limit evaluation of a finished test: per response channel and enabled limit
// window, the measured point inside the search range (a peak of the spectrum
// for a frequency window, an extreme of the time record for a time window),
// the window's verdict, and the channel's and the test's pass flags.
//
// What the evaluation shows (status-grid cell colours, the trigger-channel
// frame, the measured-point markers) goes through LimitView, which the main
// window implements; tests use LimitViewFake.
//
// Numbers the classic evaluation turned into trapped errors are defined here:
// a non-finite spectrum line or time sample counts as 0; search-range bounds
// are rounded and clamped as doubles before they become integers; a bound that
// is not a number makes the search range empty.
#include "appstate.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// Colours of the evaluation (0x00BBGGRR).
inline constexpr std::uint32_t kOverloadColour = 0x00FFFF;  // yellow
inline constexpr std::uint32_t kIepeFaultColour = 0xFFFF00; // cyan
inline constexpr std::uint32_t kNeutralColour = 0xFFFFFF;   // white

class LimitView
{
  public:
    virtual ~LimitView() = default;
    // Background of the status grid's cell (row = channel - 1, column 0 the channel's label,
    // column k limit window k).
    virtual void setStatusCellColour(int row, int column, std::uint32_t colour) = 0;
    // Background of the trigger-channel frame frameTChnl.
    virtual void setTriggerFrameColour(std::uint32_t colour) = 0;
    // Moves the measured-point marker of window k on the spectrum graph (sGraph) or the
    // time graph (tGraph) to a point of the data trace (zero-based index).
    virtual void moveSpectrumMarker(int window, int point) = 0;
    virtual void moveTimeMarker(int window, int point) = 0;
};

// Records what the evaluation shows, for tests.
class LimitViewFake : public LimitView
{
  public:
    void setStatusCellColour(int row, int column, std::uint32_t colour) override;
    void setTriggerFrameColour(std::uint32_t colour) override;
    void moveSpectrumMarker(int window, int point) override;
    void moveTimeMarker(int window, int point) override;

    // Current colour of a cell, -1 when never set.
    qint64 cell(int row, int column) const;
    qint64 frame = -1;
    // Current marker points, -1 when never moved; index = window 1..10.
    int spectrumMarker[11] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    int timeMarker[11] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    QStringList calls; // "cell(r,c)=0x..", "frame=0x..", "sMarker(k)=p", "tMarker(k)=p"

  private:
    std::vector<std::vector<qint64>> m_cells;
};

// The fault flags of the test before the newest hit; kept beside PrevChannelPass so that
// rejecting the last hit can restore them.
struct PreviousFaults {
    qint16 Overload = BoolNo;
    Bounded<qint16, 1, 8> ChannelOverload;
};

// At the start of every hit: PrevProjectHeader := ProjectHeader; LastResult := TestResult
// when the test time is set; PrevChannelPass := ChannelPass; prev := the fault flags.
void SavePreviousResult(AppState &state, PreviousFaults &prev);
// What rejecting the last hit puts back of the fault flags.
void RestorePreviousFaults(AppState &state, const PreviousFaults &prev);

// The four values every search of one evaluation shares.
struct SearchResult {
    float minPosition = 0;
    float maxPosition = 0;
    float minAmplitude = 0;
    float maxAmplitude = 0;
};

// Peak search of frequency window k of channel ch on Spectrum.
void FindSpectrumPeak(AppState &state, LimitView &view, qint16 ch, qint16 k, SearchResult &r);
// Extremes of time window k of channel ch on TimeData.
void MeasureTimeWindow(AppState &state, LimitView &view, qint16 ch, qint16 k, SearchResult &r);
// Window tests on the point the peak type chooses.
void TestPassWindow(AppState &state, qint16 ch, qint16 k, const SearchResult &r);
void TestFailWindow(AppState &state, qint16 ch, qint16 k, const SearchResult &r);

// Evaluates every enabled window of every response channel into TestResult and the pass flags.
void CheckLimits(AppState &state, LimitView &view);

// A search-range bound as a line or sample number: v rounded to the nearest integer (halves
// to even), clamped to the 32-bit range; nullopt-like `valid` false when v is not a number.
struct RangeBound {
    bool valid = false;
    qint64 value = 0;
};
RangeBound roundBound(double v);
