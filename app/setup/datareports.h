#pragma once
// DataReports: the text reports of the current test and project, written beside the project
// file: the time records (kind 1, "<project>_<serial>t.txt"), the spectra (kind 2,
// "<project>_<serial>s.txt") and the configuration listing (kind 3, "<project>_config.txt").
// The contents are plain functions over the shared state, so they can be checked without
// windows or files; GenerateReport puts them together and writes the file whole or not at all.
#include "dialogs_iface.h"
#include "errors.h"

#include <QString>
#include <QStringList>

#include <cstdint>

class AppState;
class DocumentLauncher;
class MainWindowIface;

namespace datareports
{
// The report's file name for kind 1, 2 or 3; an empty text for another kind.
QString reportFileName(const AppState &s, int kind);
// 0 when the name of kind 1 or 2 can be made from the current serial number, else 52: a
// serial number holding '/' or NUL would name another folder, or no file at all.
int checkSerialForFileName(const AppState &s);

// The opening lines: nine for kinds 1 and 2, seven for kind 3; `now` is the OLE date-time
// shown on the third line.
QStringList reportHeader(const AppState &s, int kind, double now);
// The pass/fail block of the current test: nothing outside inspection mode.
QStringList testStatusLines(const AppState &s);
// The tables: title (by test mode), column line, an empty line and one row per spectral line
// or sample. The first column is the line's frequency or the sample's time as the axes are
// computed, not as a plot last left them. Error 9 when the block size asks for more rows than
// the measurement arrays hold.
OrvoError spectrumTable(const AppState &s, QStringList *lines);
OrvoError timeTable(const AppState &s, QStringList *lines);
// The configuration listing. Error 9 for a table index out of range (FFT window, output
// state or type, enable flag, pass/fail value), 11 for a sensitivity of 0; lines are then
// left as they were.
OrvoError configReport(const AppState &s, QStringList *lines);

// Every line of the report of `kind`, header to end.
OrvoError reportLines(const AppState &s, int kind, double now, QStringList *lines);
} // namespace datareports

class DataReports : public ReportWriterIface
{
  public:
    DataReports(AppState &state, MainWindowIface &window, DocumentLauncher &launcher);

    // Writes the report of kind 1, 2 or 3 and, with openInEditor set, hands the written file
    // to the launcher. Returns 0, or the classic number of what failed (5 for another kind,
    // 52 for a serial number that cannot be part of a file name, the file layer's numbers,
    // 53 when the file was written but nothing opened it); nothing is shown.
    int GenerateReport(std::int16_t kind, std::int16_t openInEditor) override;

  private:
    AppState &m_state;
    MainWindowIface &m_window;
    DocumentLauncher &m_launcher;
};
