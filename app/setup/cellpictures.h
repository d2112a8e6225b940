#pragma once
// The small pictures the setup windows show in their grid cells, our own drawings made
// once with QPainter and shared by every window: check boxes 13 x 13 pixels, the others
// 19 x 19.
#include <QPixmap>

namespace CellPictures {
constexpr int CheckBoxSize = 13;
constexpr int PictureSize = 19;

// An empty check box, or one with a tick.
const QPixmap &checkBox(bool ticked);
// A pass window (green) and a fail window (red).
const QPixmap &greenSquare();
const QPixmap &redSquare();
// A window on the spectrum (vertical lines over a base line) and on the time record (a
// decaying oscillation).
const QPixmap &spectrumSketch();
const QPixmap &timeSketch();
// The maximum (a peak with an upward arrow) and the minimum (a valley with a downward arrow).
const QPixmap &peakUp();
const QPixmap &valleyDown();
// A relay contact, open (the blade lifted off the right terminal) and closed.
const QPixmap &openContact();
const QPixmap &closedContact();
// What drives a digital output: the test's verdict (a pass and a fail half), a run of
// consecutive fails (three red bars) and acquisition switched on (a green run arrow).
const QPixmap &testStatus();
const QPixmap &consecutiveFails();
const QPixmap &acquisitionOn();
} // namespace CellPictures
