#pragma once
// frmReport, "ORVO-NDT Production Report": a stretch of the project's history ring as a
// text report (opened for reading) or as a workbook. A modeless top-level window without
// owner; controls carry their classic names as object names ("optFormat1").
//
// Rules beyond the classic window:
// - success is shown only once the report file is complete and in place, and every
//   failure shows the error message; the window closes after either;
// - OK writes nothing when another project was loaded while the window was open;
// - the range bounds are taken once, when the window opens (see productionreport.h for
//   the ring after a rejected test and the slots that hold no result).
#include "productionreport.h"
#include "projectcopy.h"
#include "reportworkbook.h"

#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class AppState;
class DocumentLauncher;
class MainWindowIface;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class RangeSlide;

class frmReport : public QWidget
{
    Q_OBJECT
  public:
    using WriterFactory = std::function<std::unique_ptr<WorkbookWriter>()>;

    frmReport(AppState &state, MainWindowIface &window, DocumentLauncher &launcher, QWidget *parent = nullptr);
    ~frmReport() override;

    // The workbook library (default: libxlsxwriter); tests hand in doubles that fail.
    void setWriterFactory(WriterFactory factory) { m_writers = std::move(factory); }

    // Sets the defaults and takes the range; false (after the message) when the history is
    // empty or cannot be read: the window is then not shown.
    bool Form_Load();

    void optFormat_Click(int index);
    void optReport_Click(int index);
    void histSlide_PointerValueChanged(int index, double &value);
    void cmdOK_Click();
    void cmdCancel_Click();

    // The window's fields.
    HistoryRange range;
    qint32 StartSlot = 0;
    qint32 EndSlot = 0;
    QString ReportFileName; // the report's name, once OK was pressed

    // Controls.
    QGroupBox *frameFormat = nullptr;
    std::array<QRadioButton *, 2> optFormat{};
    QGroupBox *Frame1 = nullptr;
    std::array<QRadioButton *, 2> optReport{};
    QGroupBox *frameReport = nullptr;
    RangeSlide *histSlide = nullptr;
    QProgressBar *progressPointer = nullptr;
    QLabel *startLabel = nullptr;
    QLabel *endLabel = nullptr;
    QPushButton *cmdOK = nullptr;
    QPushButton *cmdCancel = nullptr;

  signals:
    void closed();

  protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

  private:
    void showSlot(int index, qint32 slot);
    OrvoError writeReport();
    void reportFailure(const OrvoError &e);

    AppState &m_s;
    MainWindowIface &m_window;
    DocumentLauncher &m_launcher;
    ProjectCopyGuard m_copy;
    WriterFactory m_writers;
    bool m_writing = false;
};
