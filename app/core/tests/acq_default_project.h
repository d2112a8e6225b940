#pragma once
// The default project as SetDefaults makes it, switched to the DSP card (hardware
// kind 0), as the shipped project is: channel 1 the hammer, channel 2 the response
// with four position windows (2.2-2.8, 5.2-5.8, 8.2-8.8, 11.2-11.8 kHz) and 0..1.0.
#include "appstate.h"
#include "mainwindow_fake.h"
#include "startup.h"

inline void setupDefaultProject(AppState &s)
{
    const MainWindowFake window;
    SetAllDefaults(s, window);
    s.Project.Prefs.HardwareKind = 0;
    // Stricter than the default: a good part must not overload either.
    s.Project.Prefs.OverloadDetect = 1;
    s.Project.Prefs.OverloadLevel = 90.0f;
    FindTriggerChannel(s);
    CalcChannelFactors(s);
    s.NeedDspInit = BoolYes;
}
