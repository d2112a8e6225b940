#pragma once
// The data fill of one hit: the time records of the trigger channel and of
// every response channel, mean removed, scaled to engineering units, windowed,
// their power and cross spectra added to the sums of the test, and the final
// spectrum of every used channel (averaged amplitude, dB, or the FRF magnitude
// against the trigger channel). Then the overload test.
//
// Spectra follow the scaling documented in sigproc.h. The FRF scale is
// sqrt(WF(ch) x S(ch) x WF(tc) / S(tc)) and dB values leave the window factor
// out; stored limit sets rely on both.
//
// Overload flags are those of the test: the OR over its hits, reset when a test
// starts. SavePreviousResult keeps them (in `previous`) at the start of each hit,
// so rejecting the last hit restores the flags from before it.
#include "acquisition.h"
#include "limitcheck.h"
#include "sigproc.h"

#include <vector>

class DataFill
{
  public:
    DataFill(AppState &state, DspLibrary &dsp, MainWindowIface &window,
             PortableAcquisition *portable = nullptr);

    void setPortable(PortableAcquisition *portable) { m_portable = portable; }

    // One hit into the measurement arrays; nothing happens while DataReady is False or
    // when there is no trigger channel.
    void FillDataArrays();

    // The fault flags from before the newest hit (see SavePreviousResult).
    PreviousFaults previous;

  private:
    void processResponse(int ch, int k, int n, int lines, const sigproc::ForceBounds &force);

    AppState &m_state;
    DspLibrary &m_dsp;
    MainWindowIface &m_window;
    PortableAcquisition *m_portable = nullptr;

    // Kept between hits so that nothing is allocated per hit once the size is known.
    std::vector<float> m_x; // trigger record
    std::vector<float> m_y; // response record
    std::vector<float> m_scan;
    qint32 m_scanChannels = 0;
    bool m_scanRead = false;
    sigproc::RecordSpectrum m_trig;
    sigproc::RecordSpectrum m_resp;
};

// Spectral lines kept for N samples: the integer nearest N / 2.56 (halves to even), cut to
// the stored lines and to the record's own lines.
int keptLines(qint32 n);

// The channel's largest absolute sample of TimeData (in volts when its sensitivity is
// positive) above OverloadLevel percent of its full scale.
qint16 IsOverloaded(const AppState &state, qint32 ch);
