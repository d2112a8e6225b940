// frmConfig: the Acquisition tab.
#include "frmconfig.h"

#include "appstate.h"
#include "format.h"
#include "linelists.h"
#include "messages.h"
#include "numberbox.h"
#include "ui/grideditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <cmath>

namespace {

// Positions on this tab are in pixels, unlike the twips that the dialog's own layout works with.
QLabel *label(QWidget *parent, const QString &text, int x, int y, int w, const QString &tip = QString())
{
    auto *l = new QLabel(text, parent);
    l->setGeometry(x, y, w, 20);
    l->setToolTip(tip);
    return l;
}

// Only shows the message; the check that calls it must still return false itself.
void refuse(const QString &text)
{
    showMessage(text, MessageService::Icon::None, MessageService::Buttons::Ok);
}

// The number a box holds, in single precision; false when it is beyond a single.
bool readSingle(const QString &text, float &v)
{
    // The text is read in double precision first, so 1e39 is a readable number that then fails the
    // step to single. Callers test the result before they look at v.
    const NumberText n = ReadNumber(text);
    if (n.tooLarge)
        return false;
    return toSingle(n.value, v);
}

} // namespace

// Needs the page made by buildFrame. Controls get their positions here but no values;
// FillAcquisitionTab supplies those. The handlers write to the working copies only, with the
// exception of a hardware change, which also marks the application state.
void frmConfig::buildAcquisitionTab()
{
    QWidget *page = m_pageAcq;
    auto group = [page](const QString &name, const QString &title, int x, int y, int w, int h) {
        auto *g = new QGroupBox(title, page);
        g->setObjectName(name);
        g->setGeometry(x, y, w, h);
        return g;
    };
    auto box = [](QWidget *parent, const QString &name, int x, int y, int w, const QString &tip = QString()) {
        auto *b = new NumberBox(parent);
        b->setObjectName(name);
        b->setGeometry(x, y, w, 22);
        b->setToolTip(tip);
        return b;
    };

    frameHardware = group(QStringLiteral("frameHardware"), QStringLiteral("Acquisition Hardware"), 8, 8, 200, 130);
    // The position in this array is the HardwareKind number that is stored in the project and
    // switched on elsewhere, so entries cannot be reordered without changing what existing
    // projects mean.
    const char *kinds[5] = {"MRT-Gorlan", "Corvel with KRX18", "Mirrant 618E", "Keltrop 640", "Keltrop 650"};
    for (int i = 0; i < 5; ++i) {
        optHardware[i] = new QRadioButton(QString::fromLatin1(kinds[i]), frameHardware);
        optHardware[i]->setObjectName(QStringLiteral("optHardware%1").arg(i));
        optHardware[i]->setGeometry(12, 22 + i * 21, 180, 20);
        // clicked is not sent by setChecked, so filling the tab does not count as a choice of
        // hardware.
        connect(optHardware[i], &QRadioButton::clicked, this, [this, i] { optHardware_Click(i); });
    }

    frameCalc = group(QStringLiteral("frameCalc"), QStringLiteral("Calculation"), 8, 146, 200, 70);
    optCalc[0] = new QRadioButton(QStringLiteral("Spectrum"), frameCalc);
    optCalc[1] = new QRadioButton(QStringLiteral("FRF-Magnitude"), frameCalc);
    for (int i = 0; i < 2; ++i) {
        optCalc[i]->setObjectName(QStringLiteral("optCalc%1").arg(i));
        optCalc[i]->setGeometry(12, 22 + i * 21, 180, 20);
        connect(optCalc[i], &QRadioButton::clicked, this, [this, i] {
            if (!Loading)
                WorkPrefs.Calculation = static_cast<qint16>(i);
        });
    }

    frameYScale = group(QStringLiteral("frameYScale"), QStringLiteral("Y Axis Scale"), 8, 224, 200, 70);
    optYScale[0] = new QRadioButton(QStringLiteral("EU"), frameYScale);
    optYScale[1] = new QRadioButton(QStringLiteral("dB"), frameYScale);
    for (int i = 0; i < 2; ++i) {
        optYScale[i]->setObjectName(QStringLiteral("optYScale%1").arg(i));
        optYScale[i]->setGeometry(12, 22 + i * 21, 60, 20);
        connect(optYScale[i], &QRadioButton::clicked, this, [this, i] {
            if (Loading)
                return;
            WorkAcq.YScale = static_cast<qint16>(i);
            // The reference value matters only for the dB scale, index 1, and is locked for EU.
            txtDBref->setEnabled(i != 0);
        });
    }
    txtDBref = box(frameYScale, QStringLiteral("txtDBref"), 80, 42, 108, QStringLiteral("dB Reference Value"));

    frameAcqParams = group(QStringLiteral("frameAcqParams"), QStringLiteral("Acquisition Parameters"), 216, 8, 280, 110);
    label(frameAcqParams, QStringLiteral("No. of Averages:"), 10, 24, 150);
    txtNAvg = box(frameAcqParams, QStringLiteral("txtNAvg"), 168, 22, 100);
    label(frameAcqParams, QStringLiteral("Analysis Frequency (Hz):"), 10, 52, 150);
    cmbAFreq = new QComboBox(frameAcqParams);
    cmbAFreq->setObjectName(QStringLiteral("cmbAFreq"));
    cmbAFreq->setGeometry(168, 50, 100, 22);
    label(frameAcqParams, QStringLiteral("Spectral Lines:"), 10, 80, 150);
    cmbBSize = new QComboBox(frameAcqParams);
    cmbBSize->setObjectName(QStringLiteral("cmbBSize"));
    cmbBSize->setGeometry(168, 78, 100, 22);
    // activated is sent only when the user picks an entry, not by setCurrentIndex. That is why
    // FillFreqList and FillLinesList call the click handlers themselves.
    connect(cmbAFreq, &QComboBox::activated, this, [this] {
        if (!Loading)
            cmbAFreq_Click();
    });
    connect(cmbBSize, &QComboBox::activated, this, [this] {
        if (!Loading)
            cmbBSize_Click();
    });

    framePrefs = group(QStringLiteral("framePrefs"), QStringLiteral("Preferences"), 216, 126, 280, 138);
    label(framePrefs, QStringLiteral("Display HPF (Hz): "), 10, 24, 150, QString());
    txtHPF = box(framePrefs, QStringLiteral("txtHPF"), 168, 22, 100, QStringLiteral("High Pass Display Filter (Hz)"));
    label(framePrefs, QStringLiteral("Status Flash (Count): "), 10, 52, 150,
          QStringLiteral("No. of Status Flashes after each ORVO-NDT Test"));
    txtFlash = box(framePrefs, QStringLiteral("txtFlash"), 168, 50, 100,
                   QStringLiteral("Number of Status Flashes after each ORVO-NDT Test"));
    label(framePrefs, QStringLiteral("File Size (FIFO Records):"), 10, 80, 150);
    txtNRecs = box(framePrefs, QStringLiteral("txtNRecs"), 168, 78, 100);
    label(framePrefs, QStringLiteral("Investigation Samples:"), 10, 108, 150);
    txtNParts = box(framePrefs, QStringLiteral("txtNParts"), 168, 106, 100, QStringLiteral("Number of Investigation Samples"));

    frameCompany =
        group(QStringLiteral("frameCompany"), QStringLiteral("Company and Part Information"), 504, 8, 249, 82);
    label(frameCompany, QStringLiteral("Company:"), 10, 24, 64, QStringLiteral("company name"));
    coName = new QLineEdit(frameCompany);
    coName->setObjectName(QStringLiteral("coName"));
    coName->setGeometry(78, 22, 160, 22);
    label(frameCompany, QStringLiteral("Part No."), 10, 52, 64, QStringLiteral("part number"));
    partNo = new QLineEdit(frameCompany);
    partNo->setObjectName(QStringLiteral("partNo"));
    partNo->setGeometry(78, 50, 160, 22);
    // textChanged also fires for setText, so the Loading test is what stops the fill from writing
    // back here.
    connect(coName, &QLineEdit::textChanged, this, [this](const QString &t) {
        if (!Loading)
            WorkAcq.CompanyName = t;
    });
    connect(partNo, &QLineEdit::textChanged, this, [this](const QString &t) {
        if (!Loading)
            WorkAcq.PartNumber = t;
    });

    frameOverload = group(QStringLiteral("frameOverload"), QStringLiteral("Overload Detection"), 504, 98, 249, 58);
    chkOverload = new QCheckBox(QStringLiteral("Enabled"), frameOverload);
    chkOverload->setObjectName(QStringLiteral("chkOverload"));
    chkOverload->setGeometry(12, 26, 100, 20);
    connect(chkOverload, &QCheckBox::clicked, this, [this] {
        if (!Loading)
            WorkPrefs.OverloadDetect = chkOverload->isChecked() ? 1 : 0;
    });
    txtOverload = box(frameOverload, QStringLiteral("txtOverload"), 130, 24, 100, QStringLiteral("Overload Level Pecentage"));

    lblAcqInfo = new QLabel(page);
    lblAcqInfo->setObjectName(QStringLiteral("lblAcqInfo"));
    lblAcqInfo->setTextFormat(Qt::PlainText);
    lblAcqInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblAcqInfo->setGeometry(512, 170, 241, 60);
    lblMBspace = new QLabel(page);
    lblMBspace->setObjectName(QStringLiteral("lblMBspace"));
    lblMBspace->setTextFormat(Qt::PlainText);
    lblMBspace->setGeometry(512, 238, 241, 20);

    // Comes last because it attaches to all seven number boxes, which must exist by then.
    connectAcquisitionChecks();
}

void frmConfig::connectAcquisitionChecks()
{
    // This is how a refused value reaches cmdOK_Click and checkFocusedEditor: they clear the flag,
    // trigger the check and then read it.
    for (NumberBox *b : {txtNAvg, txtNRecs, txtNParts, txtFlash, txtHPF, txtDBref, txtOverload})
        connect(b, &NumberBox::textRefused, this, [this] { m_refusal = true; });

    // This check and the six below share one pattern: during loading accept the text without
    // storing it, otherwise read, test, and either refuse with a message or store into the working
    // copy. A refused value never reaches the working copy.
    txtNAvg->setCheck([this](const QString &text) {
        if (Loading)
            return true;
        float v = 0;
        std::int16_t n = 0;
        // The range is tested before rounding: 1 and 50 pass, 50.4 is refused although it would
        // round to 50, and 2.5 is stored as 2 because halves go to the even number.
        if (!readSingle(text, v) || v < 1 || v > 50 || !toInt16HalfEven(v, n)) {
            refuse(QStringLiteral("Invalid Number of Averages\n1 < Averages < 50"));
            return false;
        }
        WorkAcq.Averages = n;
        return true;
    });
    txtNParts->setCheck([this](const QString &text) {
        if (Loading)
            return true;
        float v = 0;
        std::int32_t n = 0;
        // Tested before rounding as well, so 5.2 is refused, while 4.5 passes and is stored as 4.
        if (!readSingle(text, v) || v < 1 || v > 5 || !toInt32HalfEven(v, n)) {
            refuse(QStringLiteral("Invalid Value Entered.\n(1 <= No. of Samples <= 5)"));
            return false;
        }
        WorkPrefs.Samples = n;
        return true;
    });
    txtNRecs->setCheck([this](const QString &text) {
        if (Loading)
            return true;
        const NumberText r = ReadNumber(text);
        std::int32_t n = 0;
        // Here the rounding comes first and the range test below sees the whole number, so 9.5
        // becomes 10 and is accepted.
        if (r.tooLarge || !toInt32HalfEven(r.value, n)) {
            refuse(QStringLiteral("Invalid Value."));
            return false;
        }
        // The label shows the size for the entered count, also when it is then refused.
        ShowDiskSpace(static_cast<float>(n));
        if (n < 10 || n > 2050772) {
            refuse(QStringLiteral("Invalid Number of Records Entered.\nPlease enter a value within the following range.\n"
                                  "10 < No. of Records < 2050772"));
            return false;
        }
        // A warning, not a refusal: the smaller count is stored right after it. The comparison is
        // with the working copy, so each further reduction warns again.
        if (n < WorkAcq.FifoRecords)
            showMessage(recordsWarningText(), MessageService::Icon::None, MessageService::Buttons::Ok);
        WorkAcq.FifoRecords = n;
        return true;
    });
    txtHPF->setCheck([this](const QString &text) {
        if (Loading)
            return true;
        float v = 0;
        // Both limits are allowed, and fractions are kept, since nothing is rounded here.
        if (!readSingle(text, v) || v < 0 || v > 1000) {
            refuse(QStringLiteral("Invalid Value Entered.\n(0 < Display HPF < 1000)"));
            return false;
        }
        WorkPrefs.HpfFreq = v;
        return true;
    });
    txtDBref->setCheck([this](const QString &text) {
        if (Loading)
            return true;
        float v = 0;
        // Zero is refused because a level in dB is taken relative to this value. A number too
        // small for single precision, such as 1e-50, does not get through either.
        if (!readSingle(text, v) || !(v > 0) || v > 1000000) {
            refuse(QStringLiteral("Invalid Value Entered.\n(0 < dB Reference < 1,000,000)"));
            return false;
        }
        WorkPrefs.DbReference = v;
        return true;
    });
    txtFlash->setCheck([this](const QString &text) {
        if (Loading)
            return true;
        const NumberText r = ReadNumber(text);
        std::int16_t n = 0;
        // Rounded before the range test, so 10.5 becomes 10 and passes, while 10.6 becomes 11 and
        // is refused.
        if (r.tooLarge || !toInt16HalfEven(r.value, n) || n < 0 || n > 10) {
            refuse(QStringLiteral("Invalid Value Entered.\n(0 < Flashes < 10)"));
            return false;
        }
        WorkAcq.Flashes = n;
        return true;
    });
    txtOverload->setCheck([this](const QString &text) {
        if (Loading)
            return true;
        float v = 0;
        if (!readSingle(text, v) || v < 50 || v > 100) {
            refuse(QStringLiteral("Invalid Overload Level Percentage.\n50 < Value < 100"));
            return false;
        }
        WorkPrefs.OverloadLevel = v;
        // Only the display is cut to one decimal: 75.26 is stored as entered but shown as 75.3. A
        // later check of this box reads the shown text.
        txtOverload->setText(FormatPattern(v, QStringLiteral("###0.0")));
        return true;
    });
}

QString frmConfig::recordsWarningText()
{
    return QStringLiteral("            WARNING!!!            \n"
                          "Reducing the number of records stored \n"
                          "may corrupt previously recorded data. \n"
                          "You may want to export your current   \n"
                          "Orvo-NDT Project before changing this value.");
}

// Copies the working copies into the controls. Form_Load calls it with Loading set, which keeps
// the text handlers and checks from treating the filled values as edits. The frequency and lines
// lists are not filled here.
void frmConfig::FillAcquisitionTab()
{
    txtNAvg->setText(QString::number(WorkAcq.Averages));
    txtNRecs->setText(QString::number(WorkAcq.FifoRecords));
    txtNParts->setText(QString::number(WorkPrefs.Samples));
    txtFlash->setText(QString::number(WorkAcq.Flashes));
    txtHPF->setText(PlainNumberText(WorkPrefs.HpfFreq));
    txtDBref->setText(FormatValue(WorkPrefs.DbReference));

    const int kind = WorkPrefs.HardwareKind;
    for (int i = 0; i < 5; ++i)
        optHardware[i]->setChecked(i == kind);
    if (kind < 0 || kind > 4) {
        // No option stands for it: none is shown selected.
        for (QRadioButton *o : optHardware) {
            // In an exclusive group the checked button cannot be unchecked by setChecked(false),
            // so exclusivity is lifted for that moment and then restored.
            o->setAutoExclusive(false);
            o->setChecked(false);
            o->setAutoExclusive(true);
        }
    }
    // Values other than 0 and 1 would index past the two buttons; for them the buttons are left as
    // they are. The calculation setting below is guarded in the same way.
    if (WorkAcq.YScale >= 0 && WorkAcq.YScale <= 1)
        optYScale[WorkAcq.YScale]->setChecked(true);
    if (WorkPrefs.Calculation >= 0 && WorkPrefs.Calculation <= 1)
        optCalc[WorkPrefs.Calculation]->setChecked(true);

    partNo->setText(WorkAcq.PartNumber);
    coName->setText(WorkAcq.CompanyName);

    const QColor prefsBack = framePrefs->palette().color(QPalette::Window);
    for (QGroupBox *g : {frameYScale, frameCalc}) {
        QPalette p = g->palette();
        p.setColor(QPalette::Window, prefsBack);
        g->setPalette(p);
    }
    txtDBref->setEnabled(WorkAcq.YScale != 0);
    // Hidden for kind 1 and for numbers outside 0 to 4. optHardware_Click shows the frame again
    // whichever kind is then picked.
    frameOverload->setVisible(kind == 0 || kind == 2 || kind == 3 || kind == 4);
    chkOverload->setChecked(WorkPrefs.OverloadDetect != 0);
    txtOverload->setText(FormatPattern(WorkPrefs.OverloadLevel, QStringLiteral("###0.0")));
}

// Everything that depends on the hardware is rebuilt here: the full-scale list, the channels' full
// scales, the frequency and lines lists, and the grid. The kind is stored first because the fill
// functions read it from WorkPrefs.
void frmConfig::optHardware_Click(int index)
{
    // Clicking the option that is already selected sends clicked again. Without this return it
    // would reset the full scale of every channel.
    if (Loading || index == WorkPrefs.HardwareKind)
        return;
    WorkPrefs.HardwareKind = static_cast<qint16>(index);
    FillFullScaleList();
    double fs = 1.0;
    switch (index) {
    case 0: fs = FullScaleDsp[9]; break;
    case 1:
    case 2: fs = FullScaleInstr[3]; break;
    case 3: fs = 10.0f; break;
    case 4: fs = 40.0f; break;
    default: break;
    }
    // All eight channels get the default of the new kind, since their old full scale need not be
    // in its list. Values the user chose per channel are lost at this point.
    for (int ch = 1; ch <= 8; ++ch)
        WorkChannels.FullScale(ch) = fs;
    m_overloadAlwaysShown = true;
    frameOverload->show();
    FillFreqList();
    FillLinesList();
    // Runs after the full scales are set, so the grid is rebuilt from the new values.
    InitChannelGrid();
    // Goes straight to the application state, so it remains set even if the dialog is then
    // cancelled.
    m_s.NeedDspInit = BoolYes;
}

// Refills the list for the current hardware kind and moves the analysis frequency onto one of its
// entries. This can change WorkAcq without the user touching the box.
void frmConfig::FillFreqList()
{
    const std::vector<double> &list = analysisFreqList(WorkPrefs.HardwareKind);
    const QSignalBlocker block(cmbAFreq);
    cmbAFreq->clear();
    // Entries are shown as whole numbers with a trailing point, such as "2000.". A fraction would
    // be cut off, and cmbAFreq_Click reads the value back from this text.
    for (double f : list)
        cmbAFreq->addItem(QString::number(static_cast<qint64>(f)) + QLatin1Char('.'));
    // With no entries the box stays empty and the working frequency is left untouched, since
    // reading an empty text would replace it.
    if (list.empty())
        return;
    // The first entry not below the current frequency wins, or the last one if all are lower. With
    // 1000, 2000 and 5000 in the list, 1500 becomes 2000 and 9000 becomes 5000. This relies on
    // ascending order.
    int chosen = static_cast<int>(list.size()) - 1;
    for (int i = 0; i < static_cast<int>(list.size()); ++i) {
        if (list[std::size_t(i)] >= WorkAcq.AnalysisFreq) {
            chosen = i;
            break;
        }
    }
    // The fitted entry counts as a choice: its click handling runs here.
    cmbAFreq->setCurrentIndex(chosen);
    cmbAFreq_Click();
}

void frmConfig::FillLinesList()
{
    const std::vector<int> &list = spectralLinesList(WorkPrefs.HardwareKind);
    const QSignalBlocker block(cmbBSize);
    cmbBSize->clear();
    for (int n : list)
        cmbBSize->addItem(QString::number(n));
    if (list.empty())
        return;
    // The index is looked up from the block size, because WorkAcq holds that and not the number of
    // lines. The click handler then writes the block size of the chosen entry back.
    cmbBSize->setCurrentIndex(linesListIndex(WorkPrefs.HardwareKind, WorkAcq.BlockSize));
    cmbBSize_Click();
}

void frmConfig::cmbAFreq_Click()
{
    WorkAcq.AnalysisFreq = ReadNumberValue(cmbAFreq->currentText());
    ShowAcqInfo();
}

// The block size is 2.56 samples per spectral line: 400 lines give 1024 and 800 give 2048. The
// product is rounded because 2.56 has no exact binary form, and a plain cast could drop to the
// number below.
void frmConfig::cmbBSize_Click()
{
    const double lines = roundHalfEven(ReadNumberValue(cmbBSize->currentText()));
    WorkAcq.BlockSize = static_cast<qint32>(roundHalfEven(lines * 2.56));
    ShowAcqInfo();
}

// Kinds 3 and 4 offer a single range each, kind 0 has its own table, and the remaining kinds,
// unknown numbers included, share the instrument table. The values for 3 and 4 must agree with the
// defaults set in optHardware_Click.
void frmConfig::FillFullScaleList()
{
    const QSignalBlocker block(cmbFSV);
    cmbFSV->clear();
    const QString prefix = QStringLiteral("+/- ");
    switch (WorkPrefs.HardwareKind) {
    case 0:
        for (float v : FullScaleDsp)
            cmbFSV->addItem(prefix + FormatPattern(v, QStringLiteral("###0.00#")));
        break;
    case 3: cmbFSV->addItem(prefix + FormatPattern(10.0f, QStringLiteral("##0.00"))); break;
    case 4: cmbFSV->addItem(prefix + FormatPattern(40.0f, QStringLiteral("##0.00"))); break;
    default:
        for (float v : FullScaleInstr)
            cmbFSV->addItem(prefix + FormatPattern(v, QStringLiteral("##0.00#")));
        break;
    }
}

void frmConfig::ShowAcqInfo()
{
    // The sampling rate is 2.56 times the analysis frequency. For 10000 Hz and a block of 1024
    // that is 25600 samples per second: 0.04 s per block, 25 Hz between lines and 0.0390625 ms
    // between samples.
    const double r = WorkAcq.AnalysisFreq * 2.56;
    const float t = static_cast<float>(WorkAcq.BlockSize / r);
    const float df = static_cast<float>(r / WorkAcq.BlockSize);
    const float dt = static_cast<float>(1000.0 / r);
    const QString crlf = QStringLiteral("\r\n");
    lblAcqInfo->setText(QStringLiteral("Acq Time = ") + FormatValue(t) + QStringLiteral(" Sec") + crlf +
                        QStringLiteral("Delta X = ") + FormatValue(df) + QStringLiteral(" Hz") + crlf +
                        QStringLiteral("Delta X = ") + FormatValue(dt) + QStringLiteral(" mSec") + crlf);
}

void frmConfig::ShowDiskSpace(float records)
{
    // Counts 1024 bytes per record plus a fixed 9216, then converts to megabytes of 1024 * 1024.
    // So 1015 records give exactly 1.00, and the largest accepted count, 2050772, gives 2002.72.
    DiskSpaceMB = (records * 1024.0f + 1024.0f + 8192.0f) / 1024.0f / 1024.0f;
    lblMBspace->setText(QStringLiteral("Disk space required:  ") + FormatPattern(DiskSpaceMB, QStringLiteral("###0.00")) +
                        QStringLiteral(" MB"));
}
