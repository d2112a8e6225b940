#pragma once
// Records the overlay calls the template operations make, for tests.
#include "templatefile.h"

#include <QList>
#include <utility>

class FakeTemplateOverlays : public TemplateOverlays
{
  public:
    QList<std::pair<Graph, int>> cleared; // in call order
    int yields = 0;

    void clearOverlay(Graph graph, int plot) override { cleared.append({graph, plot}); }
    void yieldToUi() override { ++yields; }
};
