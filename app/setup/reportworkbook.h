#pragma once
// The workbook form of the production report: the report lines from row 2 on, one field a
// cell from column A, in a workbook file (Office Open XML, written with libxlsxwriter) that
// keeps the report's own name "_report.xls".
//
// - The workbook is written anew to a temporary file in the project folder, synced and
//   renamed over the report's name only when it is complete; a failed report leaves the
//   previous workbook as it was. Other worksheets of an earlier report file are not kept.
// - No cell is ever a formula: serial number, inspector, result, channel and markers are
//   text; a measured value is the number its text reads as (text when it reads as no finite
//   number); column A holds the test time in whole seconds as a date-time number.
// - Every cell from A1 to AJ of the last row carries its column's format, blank ones too.
// - Rows are written in order in the library's constant-memory mode, so a long ring is
//   never held in memory. A report that would pass the sheet's last row stops with 9.
#include "errors.h"

#include <QString>

#include <functional>
#include <memory>

class AppState;
struct ProductionReportRequest;

// The formats of the report's columns.
enum class CellStyle {
    None,     // beyond column AJ
    DateTime, // A: left, "dd-mmm-yyyy hh:mm"
    Centred,  // B and C
    Number,   // D to AJ: right, "#####0.0####"
};

// What the report asks of a workbook library; rows and columns count from 0. Every call
// returns the classic error of a failure: 7 where the library ran out of memory, 75 for
// its other failures.
class WorkbookWriter
{
  public:
    virtual ~WorkbookWriter() = default; // drops an unfinished workbook without writing it
    // A new workbook with one worksheet, to be written to file; tempFolder takes the
    // library's own temporary files.
    virtual OrvoError open(const QString &file, const QString &tempFolder) = 0;
    virtual OrvoError columnWidth(int column, double width) = 0; // in character units
    virtual OrvoError number(int row, int column, double value, CellStyle style) = 0;
    virtual OrvoError text(int row, int column, const QString &text, CellStyle style) = 0;
    virtual OrvoError blank(int row, int column, CellStyle style) = 0;
    // Writes the file and ends the workbook.
    virtual OrvoError close() = 0;
};

// The writer over libxlsxwriter in constant-memory mode.
std::unique_ptr<WorkbookWriter> makeXlsxWorkbookWriter();

// The format of a column (from 0).
CellStyle columnStyle(int column);
// The width of column c (from 0, A to AH) in character units.
double columnWidthOf(int column);
// A test time as the workbook's date-time number: the day and the time of day in whole
// seconds (the fraction of a second dropped).
double workbookDateTime(double ole);

// The last row a worksheet has (1,048,576 counted from 1).
inline constexpr int kWorkbookRows = 1048576;

// Writes the workbook form of the report to path through writer, all or nothing. A line
// that would land beyond lastRow (counted from 1) stops the report with 9.
OrvoError WriteWorkbookReport(AppState &s, const ProductionReportRequest &request, const QString &path,
                              WorkbookWriter &writer, const std::function<void(int percent)> &progress = {},
                              int lastRow = kWorkbookRows);
