/*
 * Gives a new program state its start values: switches and modes, the fixed display texts, the
 * window coefficients and the path of the portable instrument's configuration file. The
 * constructor delegates to setStartValues, which can run again later and then resets just what it
 * assigns, leaving project records and measurement arrays as they are.
 */
#include "appstate.h"

#include <QFileInfo>

#include <bit>

namespace
{

// The program folder: ORVO_HOME when set, otherwise the executable's own folder.
QString programFolder()
{
    QString home = qEnvironmentVariable("ORVO_HOME");
    if (!home.isEmpty())
        return home;
    // Resolving the link gives the folder of the real executable, whatever the working directory
    // is.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

} // namespace

AppState::AppState()
{
    setStartValues();
}

void AppState::setStartValues()
{
    PasswordEntryMode = BoolNo;
    NeedDspInit = BoolYes;
    IcpChargePending = BoolYes;
    InstrConnectPending = BoolYes;
    CaptureTemplate = BoolNo;
    TestMode = 0;
    TemplateSet = 0;
    TemplateSlot = 1;
    RelayPortOk = BoolYes;
    SpecGraphShown = BoolYes;
    SelectedLimit = 0;
    CursorsOn = BoolNo;
    TimeGraphShown = BoolNo;
    Acquiring = BoolNo;
    DioOn = BoolNo;
    MasterToolOpen = BoolNo;
    for (int i = 0; i < 3; ++i)
        FlatTopCoeffs(i) = std::bit_cast<float>(FlatTopCoeffBits[i]);

    RelayStateText(0) = QStringLiteral("Open");
    RelayStateText(1) = QStringLiteral("Closed");
    EnabledText(0) = QStringLiteral("NOT Enabled");
    EnabledText(1) = QStringLiteral("ENABLED    ");
    DoTypeText(0) = QStringLiteral("Test Status");
    DoTypeText(1) = QStringLiteral("Consecutive Fails");
    DoTypeText(2) = QStringLiteral("Acquisition ON");
    PassFailText(0) = QStringLiteral("FAIL");
    PassFailText(1) = QStringLiteral("PASS");
    for (int n = 0; n < 16; ++n) {
        QString bits;
        // Bits are appended from the highest down, so n = 5 gives "0101".
        for (int b = 3; b >= 0; --b)
            bits.append((n >> b) & 1 ? '1' : '0');
        BitPatternText(n) = bits;
    }
    InstrConfigPath = programFolder() + QStringLiteral("/orvondt.xml");
}
