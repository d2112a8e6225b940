/*
 * Fills an AppState field by field with a fixed set-up and then derives the line spacing and
 * window factors from it, so that a test can start measuring without running the startup code.
 */
#pragma once
// A small project for the acquisition, data-fill and limit tests: channel 1 the
// trigger ("T"), channel 2 a response ("R"), 3..8 unused, the DSP card.
#include "appstate.h"
#include "sigproc.h"

inline void setupSmallProject(AppState &s, int responses = 1)
{
    auto &c = s.Project.Channels;
    for (int ch = 1; ch <= 8; ++ch) {
        c.ChanType(ch) = QStringLiteral("U");
        c.Sensitivity(ch) = 40.0;
        c.FullScale(ch) = 0.2;
        c.MaxY(ch) = 1.0;
        c.TriggerLevel(ch) = 0;
        c.TriggerDelay(ch) = 0;
        c.FftWindow(ch) = sigproc::WindowExponential;
    }
    c.ChanType(1) = QStringLiteral("T");
    c.Sensitivity(1) = 1000.0;
    c.TriggerLevel(1) = 10.0;
    c.TriggerDelay(1) = 10;
    c.FftWindow(1) = sigproc::WindowForce;
    // Responses take the channels from 2 upwards, so at most 7 fit; responses = 2 makes channels 2
    // and 3 responses.
    for (int r = 0; r < responses; ++r)
        c.ChanType(2 + r) = QStringLiteral("R");
    s.TriggerChannel = 1;
    s.Project.Acq.Averages = 1;
    s.Project.Acq.BlockSize = 8192;
    s.Project.Acq.AnalysisFreq = 20000.0;
    s.Project.Acq.YScale = 0;
    s.Project.Prefs.HardwareKind = 0;
    s.Project.Prefs.Calculation = 0;
    s.Project.Prefs.DbReference = 2e-5f;
    s.Project.Prefs.OverloadDetect = 1;
    s.Project.Prefs.OverloadLevel = 90.0f;
    s.Project.Colors.PanelColor = qint32(0x80000018u);
    s.Project.Colors.PassColor = 0x00FF00;
    s.Project.Colors.FailColor = 0x0000FF;
    // Must follow the Acq assignments it reads: 20000 * 2.56 / 8192 gives 6.25 Hz between lines.
    s.FreqResolution = float(s.Project.Acq.AnalysisFreq * 2.56 / s.Project.Acq.BlockSize);
    for (int ch = 1; ch <= 4; ++ch)
        s.WindowFactor(ch) = sigproc::windowFactor(c.FftWindow(ch));
}
