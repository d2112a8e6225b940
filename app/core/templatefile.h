#pragma once
// Template files: <ProjectPath>.n01 (pass set) and .n02 (fail set). Five
// TTemplateInfo records at the start, then for slot t (1..5) and channel c (1..4)
// a spectrum block of 25,600 singles and a time block of 65,536 singles at fixed
// positions. TemplateSet and TemplateSlot choose file and slot; operations refuse
// (error 9) a set outside 0..1 or a slot outside 1..5.
#include "appstate.h"
#include "errors.h"

inline constexpr qint64 TemplateSpectrumValues = 25600;
inline constexpr qint64 TemplateTimeValues = 65536;
inline constexpr qint64 TemplateFileSize = 7294976;

// The graphs of the main window, for removing a template overlay.
class TemplateOverlays
{
  public:
    enum class Graph { Time, Spectrum };
    virtual ~TemplateOverlays() = default;
    // Gives overlay plot `plot` of graph the single point (0, 0), removing its trace.
    virtual void clearOverlay(Graph graph, int plot) = 0;
    // Lets the graphs repaint (the main window's yieldToUi).
    virtual void yieldToUi() = 0;
};

QString templateFileName(const AppState &s, int set); // ProjectPath + ".n01" / ".n02"
bool templateSelectionValid(const AppState &s); // a project path, TemplateSet 0..1 and TemplateSlot 1..5
// Spectral lines of a block size: the whole number nearest to blockSize / 2.56.
qint64 spectrumLines(qint64 blockSize);

// Classic byte position (from 1) of the current slot's block of channel c: kind 0 the
// spectrum, any other the time record. -1 for an invalid set, slot or channel.
qint64 TemplateDataOffset(const AppState &s, qint32 kind, qint32 c);

// Creates missing template files (through SaveProject 5) and deletes <ProjectPath>.t11 .. .t30.
OrvoError InitTemplateFiles(AppState &s);
// With CaptureTemplate set, first fills the current slot's record from the current
// test; then writes the five records of the current set.
OrvoError WriteTemplateInfo(AppState &s);
// Writes the current slot's spectrum and time blocks of channels 1 to 4: the current
// test's data with CaptureTemplate set, zeros otherwise.
OrvoError WriteTemplateData(AppState &s);
// Reads the five records; for c in 1..4 also the current slot's data of channel c into
// TemplateSpectrum and TemplateTime (only when the slot is filled and holds that channel).
// A missing file reads nothing; for c = 0 the operator is told.
OrvoError ReadTemplateData(AppState &s, qint32 c);
// Makes set (0 or 1) the current template set, with that set's own five slot records in
// memory: read from its file, or empty slots in the set's default colours when the file
// cannot be read. Nothing is shown. Every change of TemplateSet that is not followed by a
// read of the records goes through here, so a later save never writes one set's records
// into the other set's file.
void SelectTemplateSet(AppState &s, qint16 set);
// The report of a failed template-file write: "An error occurred.  Attempting to Save the
// Template File.", the error's footer and its description, on three lines.
QString templateSaveErrorText(const OrvoError &e);
// Empties the current slot (keeping its colour), stores it and removes its overlays.
OrvoError ClearTemplate(AppState &s, TemplateOverlays &overlays);
