#pragma once
// The default project as the records' defaults table makes it, on the DSP card
// (hardware kind 0): channel 1 the hammer, channel 2 the response with four
// position windows (2.2-2.8, 5.2-5.8, 8.2-8.8, 11.2-11.8 kHz) and 0..1.0.
#include "appstate.h"
#include "records.h"
#include "sigproc.h"

inline void setupDefaultProject(AppState &s)
{
    namespace D = RecordDefaults;
    auto &p = s.Project;
    p.Acq.Averages = D::Averages;
    p.Acq.BlockSize = D::BlockSize;
    p.Acq.AnalysisFreq = D::AnalysisFreq;
    p.Acq.YScale = D::YScale;
    p.Prefs.Calculation = D::Calculation;
    p.Prefs.HardwareKind = 0;
    p.Prefs.DbReference = D::DbReference;
    p.Prefs.OverloadDetect = 1; // stricter than the default: a good part must not overload either
    p.Prefs.OverloadLevel = 90.0f;
    p.Colors.PanelColor = D::PanelColor;
    p.Colors.PassColor = D::PassColor;
    p.Colors.FailColor = D::FailColor;
    for (int ch = 1; ch <= 8; ++ch) {
        const bool trig = ch == 1;
        const auto &v = trig ? D::TriggerChannel : D::OrdinaryChannel;
        p.Channels.ChanType(ch) = QString::fromLatin1(D::ChanType[ch]);
        p.Channels.Sensitivity(ch) = v.Sensitivity;
        p.Channels.MaxY(ch) = v.MaxY;
        p.Channels.FullScale(ch) = v.FullScale;
        p.Channels.TriggerDelay(ch) = v.TriggerDelay;
        p.Channels.TriggerLevel(ch) = v.TriggerLevel;
        p.Channels.FftWindow(ch) = v.FftWindow;
    }
    const int r = 2;
    for (int k = 1; k <= D::LimitWindows; ++k) {
        const float lo = D::XRangeLow(k), hi = D::XRangeHigh(k);
        p.Limits.PeakType(r, k) = D::PeakType;
        p.Limits.XAxis(r, k) = D::XAxis;
        p.Limits.XRange(r, k, 1) = lo;
        p.Limits.XRange(r, k, 2) = hi;
        p.Limits.XLimit(r, k, 1) = float(lo + D::XLimitLowFraction * (hi - lo));
        p.Limits.XLimit(r, k, 2) = float(lo + D::XLimitHighFraction * (hi - lo));
        p.Limits.YLimit(r, k, 1) = float(D::OrdinaryChannel.MinY);
        p.Limits.YLimit(r, k, 2) = float(D::OrdinaryChannel.MaxY);
        p.Prefs.LimitEnabled(r, k) = 1;
        p.Prefs.LimitType(r, k) = D::LimitType;
    }
    s.TriggerChannel = 1;
    s.FreqResolution = float(p.Acq.AnalysisFreq * 2.56 / p.Acq.BlockSize);
    for (int ch = 1; ch <= 4; ++ch)
        s.WindowFactor(ch) = sigproc::windowFactor(p.Channels.FftWindow(ch));
    s.NeedDspInit = BoolYes;
}
