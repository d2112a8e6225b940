#pragma once
// Acquisition control: arming the configured hardware, polling for a hit,
// stopping a run, and clearing the averaging state. The DSP card is driven
// through DspLibrary; the portable instrument through PortableAcquisition,
// which the portable-instrument layer implements.
//
// Two seams for the main window's test cycle: every place that used to yield
// to the message loop calls MainWindowIface::yieldToUi() (a repaint, never the
// event loop), and the card poll is resumable: PollDsp() does one step per
// call and says whether the hit is still pending, captured, or not coming.
// PollDataReady() keeps the classic Boolean meaning by looping those steps.
//
// A run as the main window's cycle drives it (one PollStep per timer tick):
//   acq.InitHardware(ok);                 // False: StopAcquisition, the run ends
//   tick: switch (acq.PollStep()) {
//     Pending: tick again;                // the card is waiting for a strike
//     Hit:     "Filling Data Arrays", fill.FillDataArrays(), the test steps, DataReady := False;
//     None:    tick again unless StopRequested (the next step starts a new measurement) }
// A poll failure is shown once per run (InitHardware starts a run); later ones of the
// same number only set lblStatus to the message's first line.
#include "appstate.h"
#include "dsplibrary.h"
#include "errors.h"
#include "mainwindow_iface.h"

#include <QString>
#include <vector>

// What acquisition requires of the portable instrument.
class PortableAcquisition
{
  public:
    virtual ~PortableAcquisition() = default;
    // Arms the instrument: 0 on success, anything else on failure.
    virtual qint32 SetupAndArm() = 0;
    // True exactly when the instrument was found triggered (it has then set DataReady);
    // on a stop it sets StopRequested, clears DataReady and returns False. It updates
    // lblStatus and yields itself.
    virtual qint16 PollPortable() = 0;
    // Reads one block of n scans into scanBuffer (interleaved, scan-list order) and the
    // number of channels of the scan list into channels; false (nothing read) when fewer
    // than n scans are available.
    virtual bool ReadScanBlock(qint32 n, std::vector<float> &scanBuffer, qint32 &channels) = 0;
    // The library failure of the last poll or read (the cycle reports it and ends the run),
    // cleared by taking it.
    virtual OrvoError takeError() { return {}; }
};

// Outcome of one step of the card poll.
enum class PollOutcome {
    Pending, // a measurement is running: call again
    Hit,     // a hit was captured: DataReady is True
    None,    // no hit (stopped, an empty answer, a failure, or DataReady was already True);
             // the next call starts a new measurement
};

// Zeroes HitCount, then PowerAvg, Spectrum, SpectrumIm, TimeData, CrossSumRe, CrossSumIm and
// PowerSum (as far as AppState::AcqInUse says they were written; the rest is zero already).
// RawData and the card's receive buffers are kept.
void EraseAcqArrays(AppState &state);
// Widens what EraseAcqArrays clears to rows 1..timeRows and lines 1..lineRows of every channel
// c whose bit (1 << c) is in `channels`.
void noteAcqArraysInUse(AppState &state, quint16 channels, qint32 timeRows, qint32 lineRows);

// The texts of the acquisition layer, exact.
namespace AcqText
{
QString noTriggerChannel();                   // two lines
QString sixteenChannelModule();               // three lines
QString unableToInitialize(qint32 r);         // four lines, "Error  3 occurred." / "Error -2 occurred."
QString acquisitionError(const OrvoError &e); // "Gorlan Acquisition Error  48" + line break + description
// A number as the classic Str() writes it: a leading blank when not negative.
QString signedNumber(qint64 n);
} // namespace AcqText

class Acquisition
{
  public:
    Acquisition(AppState &state, DspLibrary &dsp, MainWindowIface &window,
                PortableAcquisition *portable = nullptr);

    void setPortable(PortableAcquisition *portable) { m_portable = portable; }

    void EraseAcqArrays() { ::EraseAcqArrays(m_state); }

    // Arms the configured hardware before the first hit of a run; ok is written with the
    // result (False when refused). Also starts a new run for the poll's error message.
    void InitHardware(qint16 &ok);
    // Ends the run: Acquiring False, the switch off, StopRequested True, DataReady False.
    void StopAcquisition();
    // True when a new hit is ready (the card path loops PollDsp steps until the hit is
    // captured or not coming).
    qint16 PollDataReady();
    // One step of the poll of the configured hardware (the portable instrument's poll is
    // one step by itself: Hit or None).
    PollOutcome PollStep();
    // One step of the card poll.
    PollOutcome PollDsp();
    // Arms the DSP card; ok is left unwritten when there is no trigger channel.
    void ArmDspCard(qint16 &ok);

    // A measurement of the card poll has been started and not yet ended.
    bool measuring() const { return m_measuring; }

  private:
    void pollFailure(const OrvoError &e);
    void armFailureExit(qint16 &ok);
    void status(const QString &text);

    AppState &m_state;
    DspLibrary &m_dsp;
    MainWindowIface &m_window;
    PortableAcquisition *m_portable = nullptr;
    bool m_measuring = false;
    int m_shownPollError = 0; // error number whose message this run has shown
};
