/*
 * Builds the colour preferences window and carries its edits back to the project. The constructor
 * creates and connects the controls and ends in Form_Load, which lays them out, fills the working
 * copy EditColors from the project and paints the buttons from it. A click on a colour button goes
 * through pickInto, which changes EditColors and repaints. cmdOK_Click writes the copy into the
 * project, saves and recolours the main window, provided the copy guard and the user level allow
 * it. A refused colour takes another path: ShowColorButtons then resets the project itself and
 * reloads the copy.
 */
#include "frmdisplayprefs.h"

#include "appstate.h"
#include "colors.h"
#include "convert.h"
#include "mainwindow_iface.h"
#include "messages.h"
#include "projectfile.h"
#include "startup.h"
#include "ui/textfit.h"

#include <QApplication>
#include <QGroupBox>
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>

#include <algorithm>

namespace {

// ShowColorButtons writes the record value under this dynamic property and buttonColour reads it
// back, so both must use the same name.
constexpr const char *kColourProperty = "orvoRecordColour";

// The design in twips: four frames side by side, the commands below them on the right.
constexpr int kMargin = 120;
constexpr int kColourButtonWidth = 1335;
constexpr int kColourButtonHeight = 375;
constexpr int kColourButtonGap = 90;
constexpr int kFrameTitle = 300; // the first button's top inside its frame
// 120 + 1335 + 120 = 1575 twips.
constexpr int kFrameWidth = kMargin + kColourButtonWidth + kMargin;
// Room for three buttons: 300 + 3 * 375 + 2 * 90 + 120 = 1725 twips. Frames with fewer buttons get
// the same height, so the commands can share one top below them.
constexpr int kFrameHeight = kFrameTitle + 3 * kColourButtonHeight + 2 * kColourButtonGap + kMargin;
constexpr int kButtonWidth = 1095;
constexpr int kButtonHeight = 375;

// Gives at least one pixel, so no size collapses to zero. A zero or negative twip value also
// becomes 1, which is why Form_Load converts the window position without it.
int px(int twips)
{
    return std::max(1, twipsToPixels(twips));
}

} // namespace

frmDisplayPrefs::frmDisplayPrefs(AppState &state, MainWindowIface &window, QWidget *parent)
    : QWidget(parent, Qt::Window), m_s(state), m_window(window), m_copy(state)
{
    setObjectName(QStringLiteral("frmDisplayPrefs"));
    // The platform window exists from here on, so the frame's allowances are known when the
    // window places and sizes itself.
    create();
    setWindowTitle(QStringLiteral("Display Preferences"));

    auto frame = [this](const char *name, const char *title) {
        auto *f = new QGroupBox(QString::fromLatin1(title), this);
        f->setObjectName(QString::fromLatin1(name));
        return f;
    };
    framePanel = frame("framePanel", "Panel Colors");
    framePlot = frame("framePlot", "Plot Colors");
    frameRange = frame("frameRange", "Range Colors");
    frameTrace = frame("frameTrace", "Inspection Trace");

    // The parent matters beyond ownership: layoutControls finds a frame's buttons as its children
    // when it widens the frame.
    auto button = [](QWidget *parent, const QString &name, const char *text) {
        auto *b = new QPushButton(QString::fromLatin1(text), parent);
        b->setObjectName(name);
        b->setAutoDefault(false);
        b->setDefault(false);
        return b;
    };
    const char *const panelTexts[3] = {"Background", "Pass", "Fail"};
    const char *const plotTexts[3] = {"Background", "Grid", "Border"};
    const char *const rangeTexts[2] = {"Range X LO", "Range X HI"};
    for (int i = 0; i < 3; ++i) {
        cmdPanel[std::size_t(i)] = button(framePanel, QStringLiteral("cmdPanel%1").arg(i), panelTexts[i]);
        // The index is captured by value, because the loop variable is gone by the time of a
        // click.
        connect(cmdPanel[std::size_t(i)], &QPushButton::clicked, this, [this, i] { cmdPanel_Click(i); });
        cmdPlot[std::size_t(i)] = button(framePlot, QStringLiteral("cmdPlot%1").arg(i), plotTexts[i]);
        connect(cmdPlot[std::size_t(i)], &QPushButton::clicked, this, [this, i] { cmdPlot_Click(i); });
    }
    for (int i = 0; i < 2; ++i) {
        cmdRange[std::size_t(i)] = button(frameRange, QStringLiteral("cmdRange%1").arg(i), rangeTexts[i]);
        connect(cmdRange[std::size_t(i)], &QPushButton::clicked, this, [this, i] { cmdRange_Click(i); });
    }
    cmdTrace = button(frameTrace, QStringLiteral("cmdTrace"), "Inspection");
    connect(cmdTrace, &QPushButton::clicked, this, &frmDisplayPrefs::cmdTrace_Click);

    // Created in their order from left to right, since Qt's default tab order follows creation.
    cmdOK[0] = button(this, QStringLiteral("cmdOK0"), "&OK");
    cmdCancel = button(this, QStringLiteral("cmdCancel"), "&Cancel");
    cmdOK[1] = button(this, QStringLiteral("cmdOK1"), "&Apply");
    connect(cmdOK[0], &QPushButton::clicked, this, [this] { cmdOK_Click(0); });
    connect(cmdOK[1], &QPushButton::clicked, this, [this] { cmdOK_Click(1); });
    connect(cmdCancel, &QPushButton::clicked, this, &frmDisplayPrefs::cmdCancel_Click);

    auto *help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    help->setContext(Qt::WindowShortcut);
    connect(help, &QShortcut::activated, this, [this] { m_window.mnuHelp_Click(1); });

    // Comes last, because the layout and the colouring dereference the control pointers set above.
    Form_Load();
}

frmDisplayPrefs::~frmDisplayPrefs() = default;

// Works in three passes: the twip design, then growth where a text needs more room, then the
// window size from what the controls really occupy.
void frmDisplayPrefs::layoutControls()
{
    QGroupBox *frames[4] = {framePanel, framePlot, frameRange, frameTrace};
    // Each frame starts 1575 + 120 = 1695 twips after the one before, so the left edges are 120,
    // 1815, 3510 and 5205.
    for (int f = 0; f < 4; ++f)
        frames[f]->setGeometry(px(kMargin + f * (kFrameWidth + kMargin)), px(kMargin), px(kFrameWidth),
                               px(kFrameHeight));
    // Rows are 375 + 90 = 465 twips apart, which puts the buttons at 300, 765 and 1230 inside the
    // frame.
    auto place = [](QPushButton *b, int row) {
        b->setGeometry(px(kMargin), px(kFrameTitle + row * (kColourButtonHeight + kColourButtonGap)),
                       px(kColourButtonWidth), px(kColourButtonHeight));
    };
    for (int i = 0; i < 3; ++i) {
        place(cmdPanel[std::size_t(i)], i);
        place(cmdPlot[std::size_t(i)], i);
    }
    place(cmdRange[0], 0);
    place(cmdRange[1], 1);
    place(cmdTrace, 0);

    // Counted back from the right edge: the width is 120 + 4 * 1695 = 6900, so Apply starts at
    // 5685, Cancel at 4470 and OK at 3255.
    const int width = kMargin + 4 * (kFrameWidth + kMargin);
    const int buttonsTop = kMargin + kFrameHeight + kMargin;
    const int applyLeft = width - kMargin - kButtonWidth;
    const int cancelLeft = applyLeft - kMargin - kButtonWidth;
    const int okLeft = cancelLeft - kMargin - kButtonWidth;
    cmdOK[0]->setGeometry(px(okLeft), px(buttonsTop), px(kButtonWidth), px(kButtonHeight));
    cmdCancel->setGeometry(px(cancelLeft), px(buttonsTop), px(kButtonWidth), px(kButtonHeight));
    cmdOK[1]->setGeometry(px(applyLeft), px(buttonsTop), px(kButtonWidth), px(kButtonHeight));
    // A text wider than its button (another font) widens the button; its frame follows.
    for (QGroupBox *f : frames) {
        for (QPushButton *b : f->findChildren<QPushButton *>())
            if (growToText(*b) && b->geometry().right() + px(kMargin) > f->width())
                f->resize(b->geometry().right() + px(kMargin), f->height());
        growToText(*f);
    }
    // Runs from left to right, because each frame is placed from its neighbour's final position.
    // QRect::right() is the last pixel inside, hence the + 1.
    for (int f = 1; f < 4; ++f)
        frames[f]->move(frames[f - 1]->geometry().right() + 1 + px(kMargin), frames[f]->y());
    int right = frames[3]->geometry().right() + 1 + px(kMargin);
    growRowToTexts({cmdOK[0], cmdCancel, cmdOK[1]});
    // Positive when the frames reach further right than the commands; the row then moves to stay
    // flush with them. When the commands reach further, they stay and the window widens instead.
    const int shift = right - (cmdOK[1]->geometry().right() + 1 + px(kMargin));
    if (shift > 0)
        for (QPushButton *b : {cmdOK[0], cmdCancel, cmdOK[1]})
            b->move(b->x() + shift, b->y());
    right = std::max(right, cmdOK[1]->geometry().right() + 1 + px(kMargin));

    // The classic height: the commands' bottom, the border offset and a margin (outer frame).
    const int outerHeight = pixelsToTwips(cmdOK[0]->geometry().bottom() + 1) + m_s.FormBorderOffset + 120;
    // resize() sets the area inside the window frame. The height was computed with the frame and
    // must lose it; the width was measured inside and needs no correction.
    const QSize margins = frameGeometry().size() - geometry().size();
    resize(std::max(1, right), std::max(1, px(outerHeight) - margins.height()));
}

void frmDisplayPrefs::Form_Load()
{
    layoutControls();
    const TwipsRect main = m_window.geometryTwips(MainArea::Window);
    move(twipsToPixels(main.left + m_s.FormBorderOffset), twipsToPixels(main.top + m_s.FormBorderOffset));
    // Taken together with EditColors, so that the guard and the copy refer to the same project
    // when cmdOK_Click asks.
    m_copy.retake();
    EditColors = m_s.Project.Colors;
    ShowColorButtons();
}

void frmDisplayPrefs::ShowColorButtons()
{
    // The table holds copies of the values, so the reset below can replace EditColors while the
    // loop stands on an entry.
    const struct {
        QPushButton *button;
        Colour value;
    } order[] = {{cmdPlot[0], EditColors.GraphColor(1)}, {cmdPlot[1], EditColors.GraphColor(2)},
                 {cmdPlot[2], EditColors.GraphColor(3)}, {cmdTrace, EditColors.TraceColor},
                 {cmdPanel[0], EditColors.PanelColor},   {cmdPanel[1], EditColors.PassColor},
                 {cmdPanel[2], EditColors.FailColor},    {cmdRange[0], EditColors.RangeColor(1)},
                 {cmdRange[1], EditColors.RangeColor(2)}};
    for (const auto &o : order) {
        const colors::ColorResult r = colors::toQColor(quint32(o.value), QApplication::palette());
        if (!r) {
            showMessage(QStringLiteral("Invalid Color Defined...\r\nReset Colors"), MessageService::Icon::None,
                        MessageService::Buttons::Ok);
            // Into the project at once; the file gets them with the next save.
            SetDefaults(m_s, m_window, 0, 0, 0, 0, 0, 1, 0, 0);
            // Without this the copy would still hold the refused value, and OK would write it back
            // over the defaults.
            EditColors = m_s.Project.Colors;
            return;
        }
        o.button->setProperty(kColourProperty, qint64(o.value));
        QPalette p = o.button->palette();
        // Qt fills an auto-filled background from the Window role, while Button is the role for
        // the button face; both get the colour so that they match.
        p.setColor(QPalette::Button, r.color);
        p.setColor(QPalette::Window, r.color);
        o.button->setPalette(p);
        o.button->setAutoFillBackground(true);
        o.button->repaint();
    }
}

// A null button gives -1 as well, so callers need no check of their own.
qint64 frmDisplayPrefs::buttonColour(const QPushButton *button)
{
    if (!button)
        return -1;
    const QVariant v = button->property(kColourProperty);
    return v.isValid() ? v.toLongLong() : -1;
}

// The reference must point into EditColors, because ShowColorButtons reads the colours from there.
void frmDisplayPrefs::pickInto(Colour &field)
{
    // No starting colour of our own; a cancelled dialog changes nothing.
    const std::optional<qint32> chosen = messages().chooseColor(0, QString());
    if (!chosen)
        return;
    field = *chosen;
    ShowColorButtons();
}

void frmDisplayPrefs::cmdPanel_Click(int index)
{
    switch (index) {
    case 0:
        pickInto(EditColors.PanelColor);
        break;
    case 1:
        pickInto(EditColors.PassColor);
        break;
    case 2:
        pickInto(EditColors.FailColor);
        break;
    default:
        break;
    }
}

// Buttons count from 0 and GraphColor from 1: button 2, "Border", sets GraphColor(3). Another
// index is ignored before it reaches the record.
void frmDisplayPrefs::cmdPlot_Click(int index)
{
    if (index >= 0 && index <= 2)
        pickInto(EditColors.GraphColor(index + 1));
}

void frmDisplayPrefs::cmdRange_Click(int index)
{
    if (index >= 0 && index <= 1)
        pickInto(EditColors.RangeColor(index + 1));
}

void frmDisplayPrefs::cmdTrace_Click()
{
    pickInto(EditColors.TraceColor);
}

void frmDisplayPrefs::cmdOK_Click(int index)
{
    if (index < 0 || index > 1)
        return;
    cmdOK[std::size_t(index)]->setFocus(Qt::OtherFocusReason);
    // The project check comes first, so its message appears even when the user level would refuse
    // as well.
    if (m_copy.refuseWhenChanged() || m_s.UserLevel != 3) {
        closeWithoutStoring();
        return;
    }
    // Must precede the next two calls: neither is given EditColors, so the project has to hold the
    // colours by then.
    m_s.Project.Colors = EditColors;
    (void)SaveProject(m_s, 0); // a failed write is reported by the save itself
    m_window.initBackGroundColors();
    if (index == 0)
        close();
}

// Picked colours live in EditColors until OK or Apply, so closing drops them. Defaults set by
// ShowColorButtons stay in the project.
void frmDisplayPrefs::cmdCancel_Click()
{
    close();
}

void frmDisplayPrefs::closeWithoutStoring()
{
    close();
}
