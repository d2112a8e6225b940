/*
 * Measures the texts of a window's widgets and compares the room each needs with the room it
 * really gets on screen. For the window and each visible descendant, the room from measureText is
 * cut to what the ancestors leave visible, and a text that fits is then tested for widgets stacked
 * over it. Table cells are measured separately, against the table's viewport. Misfits are gathered
 * as lines of text, which expectTextsFit turns into test failures after saving a picture.
 */
#include "textsfit.h"

#include "ui/textfit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QScrollBar>
#include <QTableView>
#include <QWidget>

namespace
{

// Walks up from the widget and prepends each name, so the window comes first. A widget without an
// object name shows its class name, as in "window/panel/QLabel".
QString pathOf(const QWidget &w, const QWidget &window)
{
    QStringList parts;
    for (const QWidget *p = &w; p; p = p->parentWidget()) {
        QString name = p->objectName();
        if (name.isEmpty())
            name = QString::fromLatin1(p->metaObject()->className());
        parts.prepend(name);
        if (p == &window)
            break;
    }
    return parts.join(QLatin1Char('/'));
}

// What the parents up to the window leave visible of `w`, in w's coordinates.
QRect visiblePart(const QWidget &w, const QWidget &window)
{
    QRect clip = w.rect();
    QPoint offset; // w's origin in the current ancestor's coordinates
    const QWidget *child = &w;
    // Ends once the window has clipped, so the window's own parents play no part. Example: a 50 x
    // 20 label at (90, 5) in a 100 x 40 parent keeps 10 x 20, since the parent's rectangle spans x
    // -90 to 9 in label coordinates.
    for (const QWidget *p = w.parentWidget(); p && child != &window; child = p, p = p->parentWidget()) {
        offset += child->pos();
        clip &= p->rect().translated(-offset);
    }
    return clip;
}

// The first visible control stacked above `w` (a later sibling of it or of one of its parents
// up to the window) that covers part of `text`, in w's coordinates.
const QWidget *coveredBy(const QWidget &w, const QRect &text, const QWidget &window)
{
    for (const QWidget *node = &w; node != &window && node->parentWidget(); node = node->parentWidget()) {
        const QWidget *p = node->parentWidget();
        const QObjectList &kids = p->children();
        // Qt keeps children in stacking order, later ones on top, so the search starts just past
        // the node itself.
        for (qsizetype i = kids.indexOf(const_cast<QWidget *>(node)) + 1; i < kids.size(); ++i) {
            const auto *s = qobject_cast<const QWidget *>(kids[i]);
            // Child dialogs and other top-level windows are skipped, as they do not lie within
            // this window's layout.
            if (!s || s->isWindow() || !s->isVisibleTo(&window))
                continue;
            if (QRect(w.mapFrom(p, s->pos()), s->size()).intersects(text))
                return s;
        }
    }
    return nullptr;
}

QString describe(const QString &who, const TextFit &f, const QRect &room)
{
    QString where = who;
    if (f.row >= 0)
        where += QStringLiteral(" cell (%1, %2)").arg(f.row).arg(f.column);
    // Limiting a cell's room to the viewport can leave its right edge before its left, giving a
    // negative width; that is reported as 0.
    return QStringLiteral("%1: %2 \"%3\" needs %4 x %5 px, has %6 x %7")
        .arg(where, f.kind, f.text)
        .arg(f.need.width())
        .arg(f.need.height())
        .arg(std::max(0, room.width()))
        .arg(std::max(0, room.height()));
}

} // namespace

QStringList textsThatDoNotFit(const QWidget &window)
{
    QStringList out;
    // findChildren returns descendants only, so the window is put in by hand.
    QList<const QWidget *> all{&window};
    for (const QWidget *w : window.findChildren<const QWidget *>())
        all << w;
    for (const QWidget *w : all) {
        // isVisibleTo asks whether the widget would show if the window did, so hidden pages are
        // passed over even when the window itself is not shown.
        if (w != &window && !w->isVisibleTo(&window))
            continue;
        const QRect visible = visiblePart(*w, window);
        if (const std::optional<TextFit> f = measureText(*w)) {
            const QRect room = f->room & visible;
            // A text exactly as large as its room fits. Covering is checked only for texts that
            // fit, so each widget text gives at most one line.
            if (f->need.width() > room.width() || f->need.height() > room.height())
                out << describe(pathOf(*w, window), *f, room);
            else if (const QWidget *over = coveredBy(*w, f->textRect(), window))
                out << QStringLiteral("%1: %2 \"%3\" is covered by %4")
                           .arg(pathOf(*w, window), f->kind, f->text, pathOf(*over, window));
        }
        if (const auto *grid = qobject_cast<const QTableView *>(w)) {
            const QWidget *vp = grid->viewport();
            const QRect shown = visiblePart(*vp, window);
            // A grid that scrolls sideways shows its far columns when scrolled; one that does not cuts them.
            const bool scrolls = grid->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff &&
                                 grid->horizontalScrollBar()->maximum() > 0;
            for (const TextFit &f : measureCells(*grid)) {
                QRect room = f.room;
                // Only the sides are cut, never top or bottom, so rows scrolled out of view
                // vertically are not reported for that.
                if (!scrolls) {
                    room.setLeft(std::max(room.left(), shown.left()));
                    room.setRight(std::min(room.right(), shown.right()));
                }
                if (f.need.width() > room.width() || f.need.height() > room.height())
                    out << describe(pathOf(*w, window), f, room);
            }
        }
    }
    return out;
}

void expectTextsFit(QWidget &window, const QString &shot)
{
    const QString folder = QStringLiteral(ORVO_TEST_ARTIFACTS);
    QDir().mkpath(folder);
    const QString file = folder + QLatin1Char('/') + shot;
    // A failed save is a non-fatal failure, so the texts are still checked, and each misfit is
    // then reported rather than just the first.
    EXPECT_TRUE(window.grab().toImage().save(file)) << file.toStdString();
    for (const QString &line : textsThatDoNotFit(window))
        ADD_FAILURE() << line.toStdString();
}
