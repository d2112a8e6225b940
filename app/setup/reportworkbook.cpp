/*
 * Writes the report lines into a workbook under a temporary name and renames it over the report
 * once it is complete. WriteWorkbookReport makes the temporary file, opens the writer on it and
 * passes WorkbookSink to WriteProductionReport, which drives the rows; the sink picks each cell's
 * type and style and calls the writer. The writer must be opened before cells are written and
 * closed before the sync and rename. Rows have to arrive in rising order, because constant-memory
 * mode flushes a row when a later one begins.
 */
#include "reportworkbook.h"

#include "appstate.h"
#include "filelayer.h"
#include "format.h"
#include "productionreport.h"

#include <QFile>
#include <QFileInfo>

#include <xlsxwriter.h>

#include <cmath>
#include <sys/stat.h>

namespace
{

const QString kSource = QStringLiteral("cmdOK_Click");

OrvoError fromLibrary(lxw_error e)
{
    if (e == LXW_NO_ERROR)
        return {};
    return makeError(e == LXW_ERROR_MEMORY_MALLOC_FAILED ? ErrNo::OutOfMemory : ErrNo::PathFileAccess, kSource);
}

class XlsxWorkbookWriter : public WorkbookWriter
{
  public:
    ~XlsxWorkbookWriter() override
    {
        if (m_book)
            lxw_workbook_free(m_book);
    }

    OrvoError open(const QString &file, const QString &tempFolder) override
    {
        // One workbook at a time: close() clears m_book, after which the writer can be opened
        // again.
        if (m_book)
            return makeError(ErrNo::FileAlreadyOpen, kSource);
        // Kept as members so that the pointers handed to the library stay valid while the workbook
        // is open.
        m_file = QFile::encodeName(file);
        m_tempFolder = QFile::encodeName(tempFolder);
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        options.tmpdir = m_tempFolder.data();
        m_book = workbook_new_opt(m_file.constData(), &options);
        if (!m_book)
            return makeError(ErrNo::OutOfMemory, kSource);
        m_sheet = workbook_add_worksheet(m_book, nullptr);
        lxw_format *date = workbook_add_format(m_book);
        lxw_format *centred = workbook_add_format(m_book);
        lxw_format *number = workbook_add_format(m_book);
        // m_book stays set on this error, so the destructor still frees the half-made workbook.
        if (!m_sheet || !date || !centred || !number)
            return makeError(ErrNo::OutOfMemory, kSource);
        format_set_align(date, LXW_ALIGN_LEFT);
        format_set_num_format(date, "dd-mmm-yyyy hh:mm");
        format_set_align(centred, LXW_ALIGN_CENTER);
        format_set_align(number, LXW_ALIGN_RIGHT);
        format_set_num_format(number, "#####0.0####");
        // The entry for CellStyle::None stays null, which the library takes as its default format.
        m_formats[int(CellStyle::DateTime)] = date;
        m_formats[int(CellStyle::Centred)] = centred;
        m_formats[int(CellStyle::Number)] = number;
        return {};
    }

    OrvoError columnWidth(int column, double width) override
    {
        if (!m_sheet)
            return makeError(ErrNo::ObjectNotSet, kSource);
        return fromLibrary(worksheet_set_column(m_sheet, lxw_col_t(column), lxw_col_t(column), width, nullptr));
    }

    OrvoError number(int row, int column, double value, CellStyle style) override
    {
        if (!m_sheet)
            return makeError(ErrNo::ObjectNotSet, kSource);
        return fromLibrary(worksheet_write_number(m_sheet, lxw_row_t(row), lxw_col_t(column), value, format(style)));
    }

    OrvoError text(int row, int column, const QString &text, CellStyle style) override
    {
        if (!m_sheet)
            return makeError(ErrNo::ObjectNotSet, kSource);
        m_utf8 = text.toUtf8();
        return fromLibrary(
            worksheet_write_string(m_sheet, lxw_row_t(row), lxw_col_t(column), m_utf8.constData(), format(style)));
    }

    OrvoError blank(int row, int column, CellStyle style) override
    {
        if (!m_sheet)
            return makeError(ErrNo::ObjectNotSet, kSource);
        return fromLibrary(worksheet_write_blank(m_sheet, lxw_row_t(row), lxw_col_t(column), format(style)));
    }

    OrvoError close() override
    {
        if (!m_book)
            return makeError(ErrNo::ObjectNotSet, kSource);
        lxw_workbook *book = m_book;
        m_book = nullptr; // closing frees it, whatever the outcome
        m_sheet = nullptr;
        return fromLibrary(workbook_close(book));
    }

  private:
    lxw_format *format(CellStyle style) const { return m_formats[int(style)]; }

    lxw_workbook *m_book = nullptr;
    lxw_worksheet *m_sheet = nullptr;
    lxw_format *m_formats[4] = {};
    QByteArray m_file;
    QByteArray m_tempFolder;
    QByteArray m_utf8;
};

// The columns every row carries formatted: A to AJ.
constexpr int kFormattedColumns = 36;

class WorkbookSink : public ReportSink
{
  public:
    WorkbookSink(WorkbookWriter &writer, int lastRow) : m_writer(writer), m_lastRow(lastRow) {}

    bool takesHeaderAndStatistics() const override { return false; }
    OrvoError plainLine(const QString &) override { return {}; }

    // Row 1 stays empty but formatted.
    OrvoError firstRow()
    {
        for (int c = 0; c < kFormattedColumns; ++c)
            if (OrvoError e = m_writer.blank(0, c, columnStyle(c)))
                return e;
        return {};
    }

    OrvoError reportLine(const ReportLine &line) override
    {
        // With a last row of 3 the lines fill rows 2 and 3, leaving m_row at 2; the next one finds
        // 2 + 1 >= 3 and stops before anything is written.
        if (m_row + 1 >= m_lastRow) // m_row counts from 0
            return makeError(ErrNo::SubscriptOutOfRange, kSource);
        ++m_row;
        // line.size counts, not fields.size(), since the storage may hold fields of an earlier,
        // longer line. A short line is filled up to AJ with blanks; fields beyond AJ are written
        // without a format.
        const int columns = qMax(line.size, kFormattedColumns);
        for (int c = 0; c < columns; ++c) {
            const CellStyle style = columnStyle(c);
            if (OrvoError e = c < line.size ? cell(c, line.fields[size_t(c)], style) : m_writer.blank(m_row, c, style))
                return e;
        }
        return {};
    }

  private:
    OrvoError cell(int c, const ReportField &f, CellStyle style)
    {
        using K = ReportField::Kind;
        if (f.kind == K::Date)
            return m_writer.number(m_row, c, workbookDateTime(f.number), style);
        if (f.text.isEmpty())
            return m_writer.blank(m_row, c, style);
        // The number is read back from the text, so the cell holds the value as the report line
        // words it and not f.number.
        if (f.kind == K::Value) {
            const NumberText n = ReadNumber(f.text);
            if (n.isNumber && !n.tooLarge && std::isfinite(n.value))
                return m_writer.number(m_row, c, n.value, style);
        }
        return m_writer.text(m_row, c, f.text, style);
    }

    WorkbookWriter &m_writer;
    int m_lastRow;
    int m_row = 0; // the row of the last line (0: row 1)
};

} // namespace

std::unique_ptr<WorkbookWriter> makeXlsxWorkbookWriter()
{
    return std::make_unique<XlsxWorkbookWriter>();
}

CellStyle columnStyle(int column)
{
    if (column == 0)
        return CellStyle::DateTime;
    if (column <= 2)
        return CellStyle::Centred;
    if (column < kFormattedColumns)
        return CellStyle::Number;
    return CellStyle::None;
}

double columnWidthOf(int column)
{
    static const double first[3] = {18, 9, 6};
    if (column < 3)
        return first[column];
    // From D on the columns go in threes, a narrow one and two wide: columns 3, 6 and 9 give 2,
    // columns 4 and 5 give 8.
    return (column + 1) % 3 == 1 ? 2 : 8;
}

double workbookDateTime(double ole)
{
    // Written with ! so that NaN is returned unchanged too, like zero and negative dates.
    if (!(ole > 0) || !std::isfinite(ole))
        return ole;
    double days = std::trunc(ole);
    // Rounding to milliseconds first keeps a whole second that its binary fraction puts just below
    // itself from losing a second; 3.999999999 rounds to 86400000 ms and so becomes 4.
    qint64 ms = qint64(std::llround((ole - days) * 86400000.0));
    if (ms >= 86400000) {
        ms -= 86400000;
        days += 1;
    }
    return days + double(ms / 1000) / 86400.0;
}

OrvoError WriteWorkbookReport(AppState &s, const ProductionReportRequest &request, const QString &path,
                              WorkbookWriter &writer, const std::function<void(int percent)> &progress, int lastRow)
{
    // On POSIX systems a rename needs write access to the folder, not to the file it replaces, so
    // a read-only report must be refused here.
    if (FileLayer::isReadOnly(path))
        return makeError(ErrNo::PathFileAccess, kSource);
    const QString tmp = path + QStringLiteral(".tmp~");
    const QString folder = QFileInfo(path).absolutePath();
    // A leftover (or a planted link) under the temporary name goes first; the file is then
    // made here, exclusively, so the library never writes through a link.
    struct stat st {
    };
    // lstat sees a link itself and not its target. A failed removal is passed over, as CreateNew
    // then fails on the name that is still there.
    if (::lstat(QFile::encodeName(tmp).constData(), &st) == 0 && !S_ISDIR(st.st_mode))
        (void)FileLayer::remove(tmp, kSource);
    {
        LayerFile made;
        if (OrvoError e = made.open(tmp, FileOpen::CreateNew, kSource))
            return e;
    }
    // Returns the first error whatever the removal gives; the unfinished workbook stays with the
    // writer.
    auto fail = [&](OrvoError e) {
        (void)FileLayer::remove(tmp, kSource);
        return e;
    };

    if (OrvoError e = writer.open(tmp, folder))
        return fail(e);
    for (int c = 0; c <= 33; ++c)
        if (OrvoError e = writer.columnWidth(c, columnWidthOf(c)))
            return fail(e);
    WorkbookSink sink(writer, lastRow);
    if (OrvoError e = sink.firstRow())
        return fail(e);
    if (OrvoError e = WriteProductionReport(s, request, sink, progress))
        return fail(e);
    if (OrvoError e = writer.close())
        return fail(e);

    {
        // The library has closed its file, so it is opened again to sync it: the contents must be
        // on disk before the rename makes them the report.
        LayerFile written;
        OrvoError e = written.open(tmp, FileOpen::Read, kSource);
        if (!e)
            e = written.sync(kSource);
        if (e)
            return fail(e);
    }
    if (OrvoError e = FileLayer::rename(tmp, path, kSource))
        return fail(e);
    FileLayer::syncFolderOf(path);
    return {};
}
