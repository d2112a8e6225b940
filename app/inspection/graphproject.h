#pragma once
// The graph logic fed from the project records and the shared state: the
// displayed channel's limit windows, the Y-range inputs, the plot arrays the
// reports read, and the points of the two data traces.
#include "colors.h"
#include "graphaxes.h"

#include "appstate.h"
#include "errors.h"
#include "records.h"

#include <vector>

namespace graphproject {

// Windows 1..10 of channel c (0..8). Channel 0 has no enable flags or types in the
// preferences: its windows read as disabled pass windows.
graphaxes::ChannelWindows channelWindows(const TProject &p, int channel);

// The Y-range inputs of the displayed channel c with the window's display state.
graphaxes::YRangeInput yRangeInput(const TProject &p, int channel, bool autoScaleY, bool logScaleY,
                                   const graphaxes::Extremes &spectrum, const graphaxes::Extremes &time,
                                   int selectedLimit);

// The Y caption of the spectrum graph for the displayed channel (currentCaption kept for
// a Y scale other than 0 and 1), and of the time graph.
QString spectrumYCaption(const AppState &s, const QString &currentCaption);
QString timeYCaption(const AppState &s);

// TimeAxis and TimeTrace sized to the block size, FreqAxis and SpecTrace to the line count,
// the traces zero and the axes filled from the set-up (i x dt, i x dF), so a report written
// before anything was plotted reads the right axis. Sizes are limited to what TimeData and
// Spectrum hold. Run at start-up, at every project load and every configuration apply.
void sizePlotArrays(AppState &s);

// The display channel's spectrum as the spectrum graph draws it (high-pass line applied,
// extremes widened over visibleX), copied into FreqAxis and SpecTrace. A display channel
// outside 1..8 gives no points.
void spectrumPlotPoints(AppState &s, graphaxes::Range visibleX, std::vector<float> &x, std::vector<float> &y,
                        graphaxes::Extremes &extremes);
// The display channel's time record, copied into TimeAxis and TimeTrace; the extremes start
// at 0. A display channel outside 1..8 gives no points and leaves the arrays.
void timePlotPoints(AppState &s, std::vector<float> &x, std::vector<float> &y, graphaxes::Extremes &extremes);

// A refused colour as the error value the colour scheme's failure path reports.
OrvoError colorError(const colors::ColorResult &r, const QString &source);

} // namespace graphproject
