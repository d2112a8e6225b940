#pragma once
// The measuring half of the DSP program model: arming and averaged
// measurements (commands 12 and 18), the time blocks of the last record
// (21 and 22), and the struck part that the simulated hammer hits.
//
// Strikes: the first comes about 0.3 s after a measurement command, then one
// every strike interval while measurements keep coming (a command that finds
// the next strike overdue starts the pace afresh). Tests choose instead strikes
// on demand or none at all through the model's switches. k counts strikes
// since the last release of the program at its entry, from 1; each release
// reads `dspsim.ini` in the program folder again.
//
// Records: the trigger is the first rising sample of the trigger channel at or
// above the level fraction of its full scale; the record starts at trigger +
// pre-trigger word (negative: that many samples before the trigger; positive:
// that many after it). Channel 0 as trigger channel (free run) places the
// record as if the strike instant were the trigger. Every channel goes through
// a 16-bit converter at its full scale; a clipped channel sets its bit
// (channel 1 = bit 0) in the overload word.
//
// Spectra: X = correction x 2/N x DFT(record x window table), the record in
// counts x the channel's scale word; auto-spectrum |X|^2, cross-spectrum
// X_a x conj(X_b). The auto-spectra are those of the current pair {A, B}; the
// cross-spectrum is that of the pair-table entry named by the low half of the
// cross-pair word when that entry holds two channels, else of {A, B}. Over the
// averages the sums are left in the result buffer, unless the averaging mode
// is 1, when the averaged spectra are.
#include <complex>
#include <cstdint>
#include <vector>

#include "struckpart.h"

namespace dspprog
{

class DspProgramModel;

class MeasureUnit
{
  public:
    explicit MeasureUnit(DspProgramModel &model);

    // The program was released at its entry: settings read again (k counts on).
    void onRelease();
    void onHalt();
    // Any command the program takes ends a measurement that still waits.
    void onCommand(uint32_t code);
    // Commands 12 and 18: accepted at once, the rest follows from tick().
    void startMeasurement(uint32_t code);
    // Commands 21 and 22: the selected channel of the last record, as floats.
    void timeBlock();
    void tick();

    const simpart::PartSettings &settings() const { return m_settings; }
    uint64_t lastHit() const { return m_k; }

  private:
    enum class State { Idle, Waiting, Recording };
    struct Setup {
        int n = 0;
        double sampleRate = 0;
        float fullScale[8] = {};
        float scale[8] = {};
        int triggerChannel = 0;
        int32_t preTrigger = 0;
        float level = 0;
        int32_t avgMode = 0;
        int averages = 1;
        int pairA = 1, pairB = 2, crossA = 1, crossB = 2;
        float correction1 = 1, correction2 = 1;
    };

    Setup readSetup();
    bool strikeDue();
    void strike();
    void capture();
    void spectrum(int channel, uint32_t windowTable, float correction, std::vector<std::complex<double>> &x);
    void finish();

    DspProgramModel &m_model;
    simpart::PartSettings m_settings;
    State m_state = State::Idle;
    uint32_t m_code = 0;
    Setup m_setup;
    int64_t m_nowMs = 0;        // the program's own time: one tick is 1 ms
    int64_t m_nextStrikeMs = -1; // -1: no pace set
    int64_t m_strikeMs = 0;
    int64_t m_recordEndMs = 0;
    int64_t m_recordStart = 0; // strike-relative sample of the record's first sample
    uint64_t m_k = 0;
    int m_done = 0;
    bool m_tablesReady = false;

    // The last captured record, channel after channel.
    int m_recordN = 0;
    std::vector<int16_t> m_record;
    std::vector<double> m_sumA, m_sumB, m_sumCross;
    std::vector<std::complex<double>> m_xa, m_xb;
};

} // namespace dspprog
