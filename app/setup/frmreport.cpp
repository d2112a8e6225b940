/*
 * Lets the user mark a stretch of stored test results with a two-handled slider and writes it out
 * as text or as a workbook. The constructor only builds and wires the controls; Form_Load must
 * then succeed, because it fills the range that the slider and the report work on. Slider moves
 * become StartSlot and EndSlot, the option buttons write straight into the shared AppState, and
 * cmdOK_Click turns both into a request. While a report is being written, m_writing holds off
 * slider, OK and closing.
 */
#include "frmreport.h"

#include "appstate.h"
#include "convert.h"
#include "format.h"
#include "launcher.h"
#include "mainwindow_iface.h"
#include "messages.h"
#include "projectfile.h"
#include "rangeslide.h"
#include "reportutil.h"
#include "waitcursor.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

namespace
{

QPushButton *makeButton(QWidget *parent, const char *name, const QString &caption, const QRect &geometry)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false);
    b->setDefault(false);
    b->setGeometry(geometry);
    return b;
}

QRadioButton *makeOption(QWidget *parent, const QString &name, const QString &caption, const QRect &geometry)
{
    auto *o = new QRadioButton(caption, parent);
    o->setObjectName(name);
    o->setGeometry(geometry);
    return o;
}

QGroupBox *makeFrame(QWidget *parent, const char *name, const QString &caption, const QRect &geometry)
{
    auto *g = new QGroupBox(caption, parent);
    g->setObjectName(QLatin1String(name));
    g->setGeometry(geometry);
    return g;
}

// The plain frames that decorate the slide's frame.
void makeShape(QWidget *parent, const char *name, const QRect &geometry)
{
    auto *f = new QFrame(parent);
    f->setObjectName(QLatin1String(name));
    f->setFrameShape(QFrame::Box);
    f->setFrameShadow(QFrame::Plain);
    f->setGeometry(geometry);
    f->lower();
}

} // namespace

frmReport::frmReport(AppState &state, MainWindowIface &window, DocumentLauncher &launcher, QWidget *parent)
    : QWidget(parent, Qt::Window), m_s(state), m_window(window), m_launcher(launcher), m_copy(state)
{
    setObjectName(QStringLiteral("frmReport"));
    setWindowTitle(QStringLiteral("ORVO-NDT Production Report"));
    // A window without owner must not keep the program running once the main window closed.
    setAttribute(Qt::WA_QuitOnClose, false);

    frameReport = makeFrame(this, "frameReport", QStringLiteral("History File Contents"), QRect(8, 6, 400, 112));
    makeShape(frameReport, "Shape1", QRect(8, 20, 384, 84));
    makeShape(frameReport, "Shape2", QRect(12, 24, 186, 20));
    makeShape(frameReport, "Shape4", QRect(202, 24, 186, 20));
    startLabel = new QLabel(QStringLiteral("start"), frameReport);
    startLabel->setObjectName(QStringLiteral("startLabel"));
    startLabel->setGeometry(16, 26, 178, 16);
    endLabel = new QLabel(QStringLiteral("end"), frameReport);
    endLabel->setObjectName(QStringLiteral("endLabel"));
    endLabel->setGeometry(206, 26, 178, 16);
    endLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    histSlide = new RangeSlide(frameReport);
    histSlide->setObjectName(QStringLiteral("histSlide"));
    histSlide->setGeometry(12, 48, 376, 38);
    progressPointer = new QProgressBar(frameReport);
    progressPointer->setObjectName(QStringLiteral("progressPointer"));
    progressPointer->setRange(0, 100);
    progressPointer->setTextVisible(false);
    progressPointer->setGeometry(18, 88, 364, 10);
    progressPointer->hide();

    frameFormat = makeFrame(this, "frameFormat", QStringLiteral("Report Format"), QRect(8, 124, 130, 64));
    optFormat[0] = makeOption(frameFormat, QStringLiteral("optFormat0"), QStringLiteral("TXT"), QRect(12, 20, 110, 18));
    optFormat[0]->setToolTip(QStringLiteral("Report saved in Text Format"));
    optFormat[1] = makeOption(frameFormat, QStringLiteral("optFormat1"), QStringLiteral("XLS"), QRect(12, 40, 110, 18));
    optFormat[1]->setToolTip(QStringLiteral("Report saved in XLS format"));
    // setChecked does not emit clicked, so AppState is not touched here; Form_Load sets the values
    // that match this button and Detailed.
    optFormat[0]->setChecked(true);

    Frame1 = makeFrame(this, "Frame1", QStringLiteral("Report Type"), QRect(146, 124, 130, 64));
    optReport[0] = makeOption(Frame1, QStringLiteral("optReport0"), QStringLiteral("Summary"), QRect(12, 20, 110, 18));
    optReport[1] = makeOption(Frame1, QStringLiteral("optReport1"), QStringLiteral("Detailed"), QRect(12, 40, 110, 18));
    optReport[1]->setChecked(true);

    cmdOK = makeButton(this, "cmdOK", QStringLiteral("&OK"), QRect(288, 130, 120, 25));
    cmdCancel = makeButton(this, "cmdCancel", QStringLiteral("&Cancel"), QRect(288, 161, 120, 25));

    for (int i = 0; i < 2; ++i) {
        connect(optFormat[size_t(i)], &QRadioButton::clicked, this, [this, i] { optFormat_Click(i); });
        connect(optReport[size_t(i)], &QRadioButton::clicked, this, [this, i] { optReport_Click(i); });
    }
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
    // The value goes by reference, so the handler can hand a corrected position back to the
    // slider.
    histSlide->onPointerValueChanged = [this](int index, double &value) { histSlide_PointerValueChanged(index, value); };

    setFixedWidth(416);
    resize(416, 200);
}

frmReport::~frmReport() = default;

bool frmReport::Form_Load()
{
    // These must agree with the buttons checked in the constructor: text format, detailed type.
    m_s.ReportSummaryOnly = BoolNo;
    m_s.ReportAsXls = 0;
    progressPointer->hide();

    // HistoryIndex is the newest slot and slots count from 1, so anything below 1 means an empty
    // history.
    if (m_s.ProjectHeader.HistoryIndex >= 1) {
        if (OrvoError e = TakeHistoryRange(m_s, range)) {
            CloseProjectFile(m_s);
            reportFailure(e);
            return false;
        }
        m_copy.retake();
        // Handle 2 at 100 stands for the newest slot and handle 1 at 0 for the oldest, the same
        // pairs MapSlideValue gives.
        EndSlot = range.NewestSlot;
        endLabel->setText(dateForm(range.newestTime));
        histSlide->setValue(2, 100);
        histSlide->setHandleColour(2, 255);
        StartSlot = range.OldestSlot;
        startLabel->setText(dateForm(range.oldestTime));
        histSlide->setValue(1, 0);
        histSlide->setHandleColour(1, 65280);
        // cmdOK's top + its height + the border offset + 120 twips is the outer height; the
        // border itself is the window system's.
        const int outer = pixelsToTwips(cmdOK->y() + cmdOK->height()) + m_s.FormBorderOffset + 120;
        // The border offset added above is taken off again, and the result may not cut off
        // cmdCancel. That button ends at 161 + 25 = 186, so the client height is at least 194; at
        // 15 twips a pixel the first term gives only 155 + 8 = 163.
        const int client = qMax(twipsToPixels(outer - m_s.FormBorderOffset), cmdCancel->y() + cmdCancel->height() + 8);
        setFixedHeight(client);
        return true;
    }
    showMessage(QStringLiteral("No data has been stored.\nReport can not be generated."));
    CloseProjectFile(m_s);
    return false;
}

void frmReport::optFormat_Click(int index)
{
    m_s.ReportAsXls = qint16(index);
}

void frmReport::optReport_Click(int index)
{
    m_s.ReportSummaryOnly = index == 0 ? BoolYes : BoolNo;
}

void frmReport::showSlot(int index, qint32 slot)
{
    TTestResult r;
    (void)ReadHistoryRecord(m_s, slot, r); // a slot that cannot be read shows the empty date
    (index == 1 ? startLabel : endLabel)->setText(dateForm(r.Info.TestTime));
    (index == 1 ? StartSlot : EndSlot) = slot;
}

// value is both input and output: it brings the position that the handle is moving to and leaves
// with the position actually used. Dragging the start to 70 while the end is at 40 shows the
// message and sets the start to 0; an end dragged below the start goes to 100.
void frmReport::histSlide_PointerValueChanged(int index, double &value)
{
    // A move during a report would make showSlot read the project file in the middle of the walk.
    if (m_writing || progressPointer->isVisible())
        return;
    // The moving handle is judged by value and the other by the slider, which may not hold the new
    // position yet.
    const double start = index == 1 ? value : histSlide->value(1);
    const double end = index == 2 ? value : histSlide->value(2);
    if (start > end) {
        showMessage(QStringLiteral("The END must be greater than the START\nThe default value will be set."));
        value = index == 1 ? 0.0 : 100.0;
    }
    const SlideSlot mapped = MapSlideValue(range, value);
    showSlot(index, mapped.slot);
    value = mapped.value;
}

OrvoError frmReport::writeReport()
{
    ClsWaitCursor hourglass(m_window);
    m_writing = true;
    progressPointer->setValue(0);
    progressPointer->show();
    progressPointer->repaint();
    const auto progress = [this](int percent) {
        progressPointer->setValue(percent);
        progressPointer->repaint();
    };

    ProductionReportRequest rq;
    rq.range = range;
    // The request carries the bounds and the label texts the user saw, so the header names the
    // same stretch that the walk covers.
    rq.StartSlot = StartSlot;
    rq.EndSlot = EndSlot;
    rq.summaryOnly = m_s.ReportSummaryOnly != BoolNo;
    rq.startLabel = startLabel->text();
    rq.endLabel = endLabel->text();
    OrvoError e;
    if (m_s.ReportAsXls == 0) {
        ReportFileName = m_s.ProjectPath + QStringLiteral("_report.txt");
        e = WriteTextReport(m_s, rq, ReportFileName, progress);
    } else {
        ReportFileName = m_s.ProjectPath + QStringLiteral("_report.xls");
        std::unique_ptr<WorkbookWriter> writer = m_writers ? m_writers() : makeXlsxWorkbookWriter();
        e = WriteWorkbookReport(m_s, rq, ReportFileName, *writer, progress);
    }
    // Errors come back as values, so success and failure both pass here. If m_writing stayed true,
    // closeEvent would refuse every later close.
    progressPointer->hide();
    m_writing = false;
    return e;
}

void frmReport::reportFailure(const OrvoError &e)
{
    // Numbers outside 1 to 32699 show no message.
    if (e.number < 1 || e.number > 32699)
        return;
    showMessage(QStringLiteral("Error:  ") + numberForm(e.number) +
                QStringLiteral("\nUnable to open the specified file.  OR \nUnable to access the application needed to "
                               "create the file."));
}

void frmReport::cmdOK_Click()
{
    if (m_writing)
        return;
    // When the guard refuses, nothing is written, but the window still closes below.
    if (!m_copy.refuseWhenChanged()) {
        // An OrvoError tests true when it carries a failure. A workbook is only announced by name,
        // while a text report is opened in a viewer, where a result other than 0 means it did not
        // start.
        if (OrvoError e = writeReport()) {
            reportFailure(e);
        } else if (m_s.ReportAsXls != 0) {
            showMessage(QStringLiteral("ORVO-NDT Report Created.  Filename:\n") + ReportFileName);
        } else if (OpenDocument(m_launcher, ReportFileName, QString(), QString(), 1) != 0) {
            // The written file stays; the viewer did not start.
            reportFailure(makeError(ErrNo::FileNotFound, QStringLiteral("cmdOK_Click")));
        }
    }
    // Reached from every branch, and after writeReport has cleared m_writing, so closeEvent lets
    // the window go.
    CloseProjectFile(m_s);
    close();
}

void frmReport::cmdCancel_Click()
{
    // Goes through closeEvent, so Cancel cannot interrupt a report that is being written.
    close();
}

void frmReport::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F1) {
        m_window.mnuHelp_Click(1);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void frmReport::closeEvent(QCloseEvent *event)
{
    // writeReport still uses the controls and fields after the walk, so the window stays until it
    // returns. A refused close does not emit closed().
    if (m_writing) {
        event->ignore();
        return;
    }
    event->accept();
    emit closed();
}
