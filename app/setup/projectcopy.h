#pragma once
// The generation check of the windows that keep a copy of the project: a window notes the
// program's count of project loads when it takes its copy and stores nothing when another
// project was loaded meanwhile.
#include "appstate.h"

#include <QString>

class ProjectCopyGuard
{
  public:
    explicit ProjectCopyGuard(const AppState &state) : m_state(state), m_generation(state.projectGeneration) {}

    // Notes the current generation (the copy was taken again).
    void retake() { m_generation = m_state.projectGeneration; }
    bool projectChanged() const { return m_state.projectGeneration != m_generation; }

    // When the project changed: shows the message (OK button, exclamation icon, the
    // application title) and returns true; the caller then stores nothing.
    bool refuseWhenChanged() const;

    static QString changedText();

  private:
    const AppState &m_state;
    quint64 m_generation;
};
