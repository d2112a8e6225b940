/*
 * Measures the size a control's or table cell's text takes against the rectangle left for it, and
 * enlarges controls, rows and columns that fall short. measureText picks a path by kind: a label
 * goes through labelRoom and then labelNeed, the three button kinds share buttonFit, and a
 * group-box title is worked out in place. growToText acts on measureText, growRowToTexts on
 * growToText, and growColumnToText on measureCells. Nothing is kept between calls, so each result
 * holds only for the font, style and size the control has at that moment.
 */
#include "textfit.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTableView>
#include <QTextDocument>

#include <algorithm>
#include <climits>

// The needed size is capped to the room first, so the result never reaches outside it: a need of
// 120x14 in a room of 100x20, left and vertically centred, gives 100x14 placed 3 pixels down.
// LeftToRight is passed because measureText has already mirrored a label's alignment, and a second
// mirroring would undo it.
QRect TextFit::textRect() const
{
    return QStyle::alignedRect(Qt::LeftToRight, align, need.boundedTo(room.size()), room);
}

// Asks the font database, so the application object must exist before this is called.
QFont applicationFont()
{
    const QString liberation = QStringLiteral("Liberation Sans");
    QFont f;
    if (QFontDatabase::hasFamily(liberation)) {
        f = QFont(liberation);
    } else {
        f = QFont(QStringLiteral("Sans Serif"));
        // The hint lets Qt's font matching settle on a sans-serif face where no family has the
        // name asked for.
        f.setStyleHint(QFont::SansSerif);
    }
    f.setPointSize(8);
    return f;
}

void useApplicationFont()
{
    QApplication::setFont(applicationFont());
}

namespace
{

QSize labelNeed(const QLabel &l, const QRect &room)
{
    const QString text = l.text();
    // AutoText is decided by the text itself through mightBeRichText, so the same label can change
    // paths when its text changes.
    const bool rich = l.textFormat() == Qt::RichText || l.textFormat() == Qt::MarkdownText ||
                      (l.textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    if (rich) {
        QTextDocument doc;
        doc.setDefaultFont(l.font());
        // The document's default margin would otherwise be counted as part of the text.
        doc.setDocumentMargin(0);
        if (l.textFormat() == Qt::MarkdownText)
            doc.setMarkdown(text);
        else
            doc.setHtml(text);
        if (l.wordWrap())
            doc.setTextWidth(room.width());
        else
            doc.setTextWidth(-1);
        const QSizeF s = doc.size();
        // With wrapping, the document's width is just the width set above, so only idealWidth
        // tells what the lines really use; without wrapping the larger of the two counts.
        // Fractions round up so that no part of a pixel is cut off.
        return QSize(qCeil(std::max(doc.idealWidth(), l.wordWrap() ? 0.0 : s.width())), qCeil(s.height()));
    }
    int flags = Qt::TextExpandTabs;
    // With a buddy an ampersand marks the shortcut and takes no width; without one it is drawn as
    // a character.
    if (l.buddy())
        flags |= Qt::TextShowMnemonic;
    const QFontMetrics fm = l.fontMetrics();
    // The height is practically unlimited, so only the width breaks lines; INT_MAX / 4 leaves
    // headroom for arithmetic on the rectangle. A room of no width is measured as 1 pixel.
    if (l.wordWrap())
        return fm.boundingRect(QRect(0, 0, std::max(1, room.width()), INT_MAX / 4), flags | Qt::TextWordWrap, text)
            .size();
    return fm.size(flags, text);
}

QRect labelRoom(const QLabel &l)
{
    const int m = l.margin();
    QRect cr = l.contentsRect().adjusted(m, m, -m, -m);
    // A negative indent means automatic: a framed label gets half the width of an x less the
    // margin, so 6 pixels and a margin of 1 give 3 - 1 = 2. Without a frame it stays negative and
    // takes nothing away.
    int indent = l.indent();
    if (indent < 0 && l.frameWidth() > 0) // as the label paints a framed text
        indent = l.fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - m;
    if (indent > 0) {
        // The indent is taken from the side the text leans on after right-to-left mirroring; a
        // centred direction loses nothing.
        const Qt::Alignment a = QStyle::visualAlignment(l.layoutDirection(), l.alignment());
        if (a & Qt::AlignLeft)
            cr.setLeft(cr.left() + indent);
        if (a & Qt::AlignRight)
            cr.setRight(cr.right() - indent);
        if (a & Qt::AlignTop)
            cr.setTop(cr.top() + indent);
        if (a & Qt::AlignBottom)
            cr.setBottom(cr.bottom() - indent);
    }
    return cr;
}

// The option comes by value with any button features already set by the caller; initFrom fills in
// state, rectangle and font metrics and leaves those features alone.
TextFit buttonFit(const QAbstractButton &b, const QString &kind, QStyle::SubElement contents,
                  QStyleOptionButton opt)
{
    opt.initFrom(&b);
    opt.text = b.text();
    opt.icon = b.icon();
    opt.iconSize = b.iconSize();
    TextFit f;
    f.kind = kind;
    f.text = b.text();
    f.room = b.style()->subElementRect(contents, &opt, &b);
    QSize need = b.fontMetrics().size(Qt::TextShowMnemonic, b.text());
    // The icon stands beside the text with 4 pixels between them: a text of 40x13 with a 16x16
    // icon needs 60x16.
    if (!b.icon().isNull())
        need = QSize(need.width() + b.iconSize().width() + 4, std::max(need.height(), b.iconSize().height()));
    f.need = need;
    return f;
}

} // namespace

std::optional<TextFit> measureText(const QWidget &control)
{
    if (const auto *l = qobject_cast<const QLabel *>(&control)) {
        if (l->text().isEmpty())
            return std::nullopt;
        TextFit f;
        f.kind = QStringLiteral("label");
        f.text = l->text();
        f.align = QStyle::visualAlignment(l->layoutDirection(), l->alignment());
        // The room must be known before the need, since a wrapped label's height follows from the
        // width it may use.
        f.room = labelRoom(*l);
        f.need = labelNeed(*l, f.room);
        return f;
    }
    if (const auto *c = qobject_cast<const QCheckBox *>(&control)) {
        if (c->text().isEmpty())
            return std::nullopt;
        return buttonFit(*c, QStringLiteral("check box"), QStyle::SE_CheckBoxContents, {});
    }
    if (const auto *r = qobject_cast<const QRadioButton *>(&control)) {
        if (r->text().isEmpty())
            return std::nullopt;
        return buttonFit(*r, QStringLiteral("radio button"), QStyle::SE_RadioButtonContents, {});
    }
    if (const auto *p = qobject_cast<const QPushButton *>(&control)) {
        if (p->text().isEmpty())
            return std::nullopt;
        // The style works out the contents rectangle from these features, so they must describe
        // the button as it is painted.
        QStyleOptionButton opt;
        opt.features = QStyleOptionButton::None;
        if (p->isFlat())
            opt.features |= QStyleOptionButton::Flat;
        if (p->menu())
            opt.features |= QStyleOptionButton::HasMenu;
        if (p->autoDefault())
            opt.features |= QStyleOptionButton::AutoDefaultButton;
        if (p->isDefault())
            opt.features |= QStyleOptionButton::DefaultButton;
        TextFit f = buttonFit(*p, QStringLiteral("button"), QStyle::SE_PushButtonContents, opt);
        f.align = Qt::AlignCenter;
        // The menu arrow stands at the right edge and takes its width from the text.
        if (p->menu())
            f.room.setRight(f.room.right() - p->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, p));
        return f;
    }
    if (const auto *g = qobject_cast<const QGroupBox *>(&control)) {
        if (g->title().isEmpty())
            return std::nullopt;
        QStyleOptionGroupBox opt;
        opt.initFrom(g);
        opt.text = g->title();
        opt.lineWidth = 1;
        opt.midLineWidth = 0;
        opt.textAlignment = g->alignment();
        opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        if (g->isCheckable())
            opt.subControls |= QStyle::SC_GroupBoxCheckBox;
        opt.features = g->isFlat() ? QStyleOptionFrame::Flat : QStyleOptionFrame::None;
        QRect label = g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
        int needWidth = g->fontMetrics().size(Qt::TextShowMnemonic, g->title()).width();
        if (g->isCheckable()) {
            const QRect box = g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxCheckBox, g);
            // The check box counts as part of the title: with the box at 9, the title at 29 and a
            // text of 80 pixels, the need is 80 + 20 = 100, and the room starts at the box.
            needWidth += label.left() - box.left();
            label = label.united(box);
        }
        // The title keeps as much room from the right edge as it starts from the left one.
        const int inset = std::max(0, label.left());
        TextFit f;
        f.kind = QStringLiteral("group-box title");
        f.align = Qt::AlignLeft | Qt::AlignTop;
        f.text = g->title();
        // A box 200 pixels wide whose title starts at 9 leaves 200 - 18 = 182 pixels.
        f.room = QRect(label.left(), label.top(), std::max(0, g->width() - 2 * inset), label.height());
        f.need = QSize(needWidth, g->fontMetrics().height());
        return f;
    }
    return std::nullopt;
}

std::vector<TextFit> measureCells(const QTableView &grid)
{
    std::vector<TextFit> out;
    const QAbstractItemModel *model = grid.model();
    if (!model)
        return out;
    const QStyle *style = grid.style();
    // One pixel more than the focus frame margin, the same text margin Qt's styles use when they
    // draw an item.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &grid) + 1;
    const int line = grid.showGrid() ? 1 : 0;
    for (int r = 0; r < model->rowCount(grid.rootIndex()); ++r) {
        if (grid.isRowHidden(r) || grid.rowHeight(r) <= 1)
            continue;
        for (int c = 0; c < model->columnCount(grid.rootIndex()); ++c) {
            if (grid.isColumnHidden(c) || grid.columnWidth(c) <= 1)
                continue;
            const QModelIndex i = model->index(r, c, grid.rootIndex());
            const QString text = i.data(Qt::DisplayRole).toString();
            if (text.isEmpty())
                continue;
            QFont font = grid.font();
            // The model's font may set only some attributes, such as bold; resolve takes the rest
            // from the grid's font.
            if (const QVariant v = i.data(Qt::FontRole); v.isValid())
                font = qvariant_cast<QFont>(v).resolve(font);
            TextFit f;
            f.kind = QStringLiteral("cell");
            if (const QVariant a = i.data(Qt::TextAlignmentRole); a.isValid())
                f.align = Qt::Alignment(a.toInt());
            f.text = text;
            f.row = r;
            f.column = c;
            f.room = QRect(grid.columnViewportPosition(c), grid.rowViewportPosition(r), grid.columnWidth(c) - line,
                           grid.rowHeight(r) - line)
                         .adjusted(margin, 0, -margin, 0);
            const QFontMetrics fm(font);
            f.need = fm.size(0, text);
            // A wrapping grid breaks a text that is too wide at its blanks; where the lines
            // do not fit the cell's height either, the width is what must grow.
            if (grid.wordWrap() && f.need.width() > f.room.width()) {
                const QSize wrapped = fm.boundingRect(QRect(0, 0, std::max(1, f.room.width()), INT_MAX / 4),
                                                      Qt::TextWordWrap, text)
                                          .size();
                // In a room of 60x15, a text of 100x13 that wraps to 58x26 is too tall, so the
                // single-line need of 100 stays and asks for 40 more pixels of width.
                if (wrapped.height() <= f.room.height())
                    f.need = wrapped;
            }
            out.push_back(f);
        }
    }
    return out;
}

// The shortage is added to the control's own size, which relies on frame, margins and indicators
// keeping theirs.
bool growToText(QWidget &control)
{
    const std::optional<TextFit> f = measureText(control);
    if (!f || f->fits())
        return false;
    const int dw = std::max(0, f->need.width() - f->room.width());
    int dh = std::max(0, f->need.height() - f->room.height());
    // The height is measured again at the new width, because both the room and a wrapped text's
    // need can change with it.
    if (dw > 0 && dh == 0) {
        // A wrapping label may need less height once it is wider.
        control.resize(control.width() + dw, control.height());
        const std::optional<TextFit> again = measureText(control);
        dh = again ? std::max(0, again->need.height() - again->room.height()) : 0;
        control.resize(control.width(), control.height() + dh);
        return true;
    }
    control.resize(control.width() + dw, control.height() + dh);
    return true;
}

// Each control is moved before it grows: if the first grows by 10 and the second by 5, the second
// moves 10, the third 15, and 15 is returned. None of the pointers may be null.
int growRowToTexts(std::initializer_list<QWidget *> row)
{
    int shift = 0;
    for (QWidget *w : row) {
        w->move(w->x() + shift, w->y());
        const int before = w->width();
        growToText(*w);
        shift += w->width() - before;
    }
    return shift;
}

bool growColumnToText(QTableView &grid, int column)
{
    int extra = 0;
    // The widest shortage decides. Header texts are not among the measured cells, and a column
    // without texts leaves extra at 0.
    for (const TextFit &f : measureCells(grid))
        if (f.column == column)
            extra = std::max(extra, f.need.width() - f.room.width());
    if (extra <= 0)
        return false;
    grid.setColumnWidth(column, grid.columnWidth(column) + extra);
    return true;
}
