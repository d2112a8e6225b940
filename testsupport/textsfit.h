#pragma once
// Widget tests: every text of a window fits its control.
//
// A window's test calls expectTextsFit on the shown window at its default size (and again
// in any state that changes its texts); each control whose text is wider (or, when it
// wraps, taller) than the room it has is named in the failure.
#include <QString>
#include <QStringList>

class QWidget;

// One line per visible label, push button, check box, radio button, group-box title and
// grid cell of `window` whose text does not fit, naming the control by its path of object
// names. The room counts only what the control's parents leave visible of it, and a text
// that another control stacked above it covers does not fit either.
QStringList textsThatDoNotFit(const QWidget &window);

// Saves a picture of `window` as test-artifacts/<shot> (for a reader to look at) and fails
// the running test with every line of textsThatDoNotFit.
void expectTextsFit(QWidget &window, const QString &shot);
