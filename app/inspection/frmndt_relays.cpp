// The relay and digital-I/O controls of frameRelay: the switch cwbDIO, the relay buttons
// cmdRelay 1..4 with their state pictures, and the labels lblDI and lblDIOmessage. The
// outputs themselves live in the core (Automation); these show what it sets.
#include "frmndt.h"

#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

namespace
{

constexpr qint64 kButtonFace = qint64(0x8000000F);
constexpr qint64 kGreen = 0x00FF00;
constexpr const char *kRelayStateProperty = "orvoRelayState";

// The two state pictures (cmdNormal 0 and 1): an open and a closed contact.
const QIcon &statePicture(int state)
{
    static const QIcon open(QStringLiteral(":/relays/open.xpm"));
    static const QIcon closed(QStringLiteral(":/relays/closed.xpm"));
    return state == 0 ? open : closed;
}

} // namespace

static void initRelayPictures()
{
    Q_INIT_RESOURCE(relays); // the pictures live in this static library
}

void frmNDT::buildRelayControls(QWidget *frame)
{
    initRelayPictures();
    if (!frame) {
        // Graphs of the caller's own: the controls still exist, in a frame nobody places.
        auto *own = new QGroupBox(QStringLiteral("Digital I/O"), centralWidget());
        own->setObjectName(QStringLiteral("frameRelay"));
        own->resize(120, frameACQ->height());
        own->hide();
        m_ownRelayFrame = own;
        frame = own;
    }
    const int inner = frame->width() - 8;
    cwbDIO = new QPushButton(QStringLiteral("DIO"), frame);
    cwbDIO->setObjectName(QStringLiteral("cwbDIO"));
    cwbDIO->setCheckable(true);
    cwbDIO->setGeometry(10, 22, frame->width() - 20, 32);
    for (int r = 1; r <= 4; ++r) {
        auto *b = new QPushButton(QStringLiteral("Output Relay %1").arg(r - 1), frame);
        b->setObjectName(QStringLiteral("cmdRelay%1").arg(r));
        b->setGeometry(4, 60 + (r - 1) * 28, inner, 26);
        b->setIconSize(QSize(16, 16));
        b->setEnabled(false);
        connect(b, &QPushButton::clicked, this, [this, r] { m_automation->cmdRelay_Click(r); });
        cmdRelay[r] = b;
    }
    lblDI = new QLabel(frame);
    lblDI->setObjectName(QStringLiteral("lblDI"));
    lblDI->setTextFormat(Qt::PlainText);
    lblDI->setGeometry(6, 174, inner - 2, 18);
    lblDIOmessage = new QLabel(frame);
    lblDIOmessage->setObjectName(QStringLiteral("lblDIOmessage"));
    lblDIOmessage->setTextFormat(Qt::PlainText);
    lblDIOmessage->setWordWrap(true);
    lblDIOmessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblDIOmessage->setGeometry(6, 194, inner - 2, frame->height() - 198);
    lblDIOmessage->hide();
    connect(cwbDIO, &QPushButton::clicked, this, [this] { m_automation->cwbDIO_Click(); });
}

int frmNDT::relayButtonState(int r) const
{
    if (r < 1 || r > 4 || !cmdRelay[r])
        return -1;
    const QVariant v = cmdRelay[r]->property(kRelayStateProperty);
    return v.isValid() ? v.toInt() : -1;
}

void frmNDT::setRelayButton(int r, int state)
{
    if (r < 1 || r > 4)
        return;
    const int s = state == 0 ? 0 : 1;
    cmdRelay[r]->setProperty(kRelayStateProperty, s);
    cmdRelay[r]->setIcon(statePicture(s));
    yieldToUi();
}

void frmNDT::setRelayButtonEnabled(int r, bool enabled)
{
    if (r >= 1 && r <= 4)
        cmdRelay[r]->setEnabled(enabled);
}

void frmNDT::setDioSwitch(bool on)
{
    cwbDIO->setChecked(on);
    cwbDIO->setText(on ? QStringLiteral("DIO ON") : QStringLiteral("DIO"));
    // Off, it stands in its frame's colour (initBackGroundColors gives it the same).
    const qint64 frame = widgetColour(cwbDIO->parentWidget());
    setWidgetColour(cwbDIO, on ? kGreen : frame >= 0 ? frame : kButtonFace);
}

void frmNDT::setDiLabel(const QString &text)
{
    lblDI->setText(text);
}

void frmNDT::setDiLabelVisible(bool visible)
{
    lblDI->setVisible(visible);
}

void frmNDT::setDioMessage(const QString &text)
{
    lblDIOmessage->setText(text);
}

void frmNDT::setDioMessageVisible(bool visible)
{
    lblDIOmessage->setVisible(visible);
}
