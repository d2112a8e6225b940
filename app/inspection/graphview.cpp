/*
 * Keeps the state of numbered plots, markers, labels and axes and mirrors it into a QCustomPlot
 * through the apply methods. Numbers start at 1, and the public setters ignore a number out of
 * range. Building the layout deletes and recreates the plottables and items, so it has to run
 * before any plot, marker or label is touched. The first plots are filled limit windows and the
 * others are line graphs; the trace plot also carries the measured-point markers, which are fitted
 * again whenever its points change. Setters do not redraw, so the caller ends a group of changes
 * with a replot.
 */
#include "graphview.h"

#include <qcustomplot.h>

#include <QStaticText>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// What the axis shows for a kept range: QCustomPlot needs lower < upper with a
// non-zero width (and positive bounds on a log axis); a reversed range is shown
// flipped instead of swapped silently.
struct ShownRange {
    double lower;
    double upper;
    bool reversed;
};

// Linear examples: 10..2 is shown as 2..10 reversed, 5..5 as 4.95..5.05, and 0..0 as -0.5..0.5. On
// a log axis -1..100 becomes 1e-7..100, and a range with no positive part falls back to 1e-9..1.
ShownRange shownRange(double a, double b, bool log)
{
    // Has to come first: NaN fails every comparison, so the ordering and width tests below could
    // not sort it out.
    if (!std::isfinite(a) || !std::isfinite(b))
        return log ? ShownRange{1e-9, 1.0, false} : ShownRange{0.0, 1.0, false};
    const bool reversed = a > b;
    double lo = std::min(a, b);
    double hi = std::max(a, b);
    if (log) {
        if (hi <= 0) {
            lo = 1e-9;
            hi = 1.0;
        } else if (lo <= 0) {
            lo = hi * 1e-9;
        }
        // Width on a log axis is a ratio, so equal bounds are spread by a factor and not by a sum:
        // 10..10 becomes about 9.9..10.1, and the lower bound stays positive.
        if (!(hi / lo > 1.0 + 1e-9)) { // equal bounds
            lo /= 1.01;
            hi *= 1.01;
        }
    } else if (!(hi > lo)) { // equal bounds: a small span around the value
        const double half = lo != 0 ? std::abs(lo) * 0.01 : 0.5;
        lo -= half;
        hi += half;
    }
    // Finite bounds can still be too close together or too far apart for QCustomPlot, which would
    // ignore such a range and keep showing the previous one.
    if (!QCPRange::validRange(lo, hi))
        return log ? ShownRange{1e-9, 1.0, reversed} : ShownRange{0.0, 1.0, reversed};
    return ShownRange{lo, hi, reversed};
}

// Zero-width (cosmetic) pens draw one pixel wide on the raster engine's fast
// path; wider pens go through the stroker, which costs a long trace dearly.
QPen thinPen(const QColor &c, Qt::PenStyle style = Qt::SolidLine)
{
    return QPen(QBrush(c), 0, style);
}

QPen markerPen(const QColor &c)
{
    return thinPen(c);
}

// A limit window: while its points are the two top corners of a rectangle (as the
// window drawing gives them) it is filled as a rectangle, which the raster engine
// does far faster than the general polygon the curve would draw.
class WindowCurve : public QCPCurve
{
public:
    using QCPCurve::QCPCurve;

    // The corners are kept in axis coordinates and turned into pixels at each draw, so zooming or
    // a new axis range needs no further call. They are not used while isRectangle is false.
    void setRectangle(bool isRectangle, double left, double right, double base, double top)
    {
        m_isRectangle = isRectangle;
        m_left = left;
        m_right = right;
        m_base = base;
        m_top = top;
    }

protected:
    void draw(QCPPainter *painter) override
    {
        if (!m_isRectangle) {
            QCPCurve::draw(painter);
            return;
        }
        QCPAxis *kx = keyAxis();
        QCPAxis *vy = valueAxis();
        if (!kx || !vy)
            return;
        // The two extra pixels push the cut sides out of the visible area, so a window that runs
        // off the graph shows no false edge where it was clipped.
        const QRectF area = QRectF(clipRect()).adjusted(-2, -2, 2, 2);
        // Pixel Y grows downwards and either axis may be reversed, so the two corners can come in
        // any order; normalizing makes width and height positive.
        QRectF r = QRectF(QPointF(kx->coordToPixel(m_left), vy->coordToPixel(m_base)),
                          QPointF(kx->coordToPixel(m_right), vy->coordToPixel(m_top)))
                       .normalized();
        // Clipped before drawing: a base far below the axis maps to a huge pixel value.
        r = r.intersected(area);
        if (r.width() <= 0 && r.height() <= 0)
            return;
        painter->setAntialiasing(false);
        if (brush().style() != Qt::NoBrush)
            painter->fillRect(r, brush());
        // The outline only shows where it differs from the fill.
        if (pen().style() != Qt::NoPen && (brush().style() == Qt::NoBrush || pen().color() != brush().color())) {
            painter->setPen(pen());
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(r);
        }
    }

private:
    bool m_isRectangle = false;
    double m_left = 0;
    double m_right = 0;
    double m_base = 0;
    double m_top = 0;
};

// A label drawn from a prepared static text: laying the text out again at every
// replot costs more than the rest of the label items together.
class LabelItem : public QCPItemText
{
public:
    using QCPItemText::QCPItemText;

protected:
    void draw(QCPPainter *painter) override
    {
        const QString t = text();
        if (t.isEmpty())
            return;
        const QFont f = mainFont();
        // Only the text and the font decide the layout. Colour, frame and position are applied at
        // each draw, so changing them does not cost a new one.
        if (t != m_text || f != m_font || !m_prepared) {
            m_text = t;
            m_font = f;
            // Plain text keeps a caption that contains angle brackets from being read as rich
            // text.
            m_static.setTextFormat(Qt::PlainText);
            m_static.setText(t);
            m_static.prepare(QTransform(), f);
            m_prepared = true;
        }
        const QMargins pad = padding();
        const QSizeF size = m_static.size();
        QRectF box(QPointF(0, 0), QSizeF(size.width() + pad.left() + pad.right(), size.height() + pad.top() + pad.bottom()));
        QPointF topLeft = position->pixelPosition();
        const Qt::Alignment a = positionAlignment();
        // The position is an anchor, and the box is moved so that the aligned side touches it. For
        // a box 40 wide at pixel 100, centre alignment starts it at 80, right alignment at 60 and
        // left alignment at 100; the height works the same way.
        if (a & Qt::AlignHCenter)
            topLeft.rx() -= box.width() / 2;
        else if (a & Qt::AlignRight)
            topLeft.rx() -= box.width();
        if (a & Qt::AlignVCenter)
            topLeft.ry() -= box.height() / 2;
        else if (a & Qt::AlignBottom)
            topLeft.ry() -= box.height();
        box.moveTopLeft(topLeft);
        if (!box.intersects(QRectF(clipRect())))
            return;
        const QPen framePen = mainPen();
        const QBrush fill = mainBrush();
        // Only the value labels are given a pen and a fill, so the other labels draw their text
        // without a box.
        if (framePen.style() != Qt::NoPen || fill.style() != Qt::NoBrush) {
            painter->setAntialiasing(false);
            painter->setPen(framePen);
            painter->setBrush(fill);
            painter->drawRect(box);
        }
        painter->setAntialiasing(true);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(mainColor()));
        painter->setFont(f);
        painter->drawStaticText(topLeft + QPointF(pad.left(), pad.top()), m_static);
    }

private:
    QStaticText m_static;
    QString m_text;
    QFont m_font;
    bool m_prepared = false;
};

} // namespace

// The plot widget is a child of the view and is deleted by Qt. It in turn owns the plottables and
// items, so the pointers in the state arrays must not be deleted by hand.
GraphView::GraphView(QWidget *parent) : QWidget(parent), m_plot(new QCustomPlot(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_plot);
    // Has to be set before the colour calls below, because resolve passes it on with each colour
    // number.
    m_palette = palette();

    // Fixed look: ticks and grid on both axes, no legend, no interactions of the
    // plot's own (pointer handling belongs to the window).
    m_plot->setInteractions(QCP::Interactions());
    m_plot->legend->setVisible(false);
    // No legend entries: the layout would measure all 21 at every replot.
    m_plot->setAutoAddPlottableToLegend(false);
    for (QCPAxis *a : {m_plot->xAxis, m_plot->yAxis}) {
        a->setTicks(true);
        a->setTickLabels(true);
        a->grid()->setVisible(true);
        a->grid()->setSubGridVisible(false);
    }
    applyAxis(Axis::X);
    applyAxis(Axis::Y);
    setPlotAreaColor(m_plotAreaColor);
    setBorderColor(m_borderColor);
    setGridColor(m_gridColor);
    // The calls above touch only the axes and backgrounds. Plots, markers and labels have no
    // objects behind them until this call.
    format(QString());

    // Pointer and key events of the plot reach the window through the view's signals.
    m_plot->setMouseTracking(true);
    // Without focus the plot would get no key events; a click on the graph gives it.
    m_plot->setFocusPolicy(Qt::ClickFocus);
    m_plot->installEventFilter(this);
    // The kept range follows the plot only during a gesture. Changes made by applyAxis are left
    // out because it may show a corrected range, such as 4.95..5.05 for 5..5, which would replace
    // the range that was asked for.
    connect(m_plot->xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this,
            [this](const QCPRange &r) {
                if (m_gesture && !m_applyingAxis)
                    m_x.range = Range{r.lower, r.upper};
            });
    connect(m_plot->yAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this,
            [this](const QCPRange &r) {
                if (m_gesture && !m_applyingAxis)
                    m_y.range = Range{r.lower, r.upper};
            });
}

GraphView::~GraphView() = default;

// ---- layout -----------------------------------------------------------------------------

void GraphView::format(const QString &xCaption)
{
    // Puts plots, markers and labels back to their defaults, so points, colours, visibility and
    // positions have to be set again afterwards. Axis ranges, scales and the graph colours stay as
    // they are.
    setCaption(Axis::X, xCaption);
    m_plot->clearItems();
    // This deletes the curves and graphs, so the pointers in m_plots are stale until the loop
    // below has replaced them.
    m_plot->clearPlottables();
    // Element 0 stays unused, so a plot number can index the array directly; markers and labels do
    // the same.
    for (int i = 1; i <= PlotCount; ++i) {
        PlotState &p = m_plots[std::size_t(i)];
        p = PlotState{};
        if (i <= WindowCount) {
            // The constructor registers the curve with the plot of its axes, which then owns it.
            p.curve = new WindowCurve(m_plot->xAxis, m_plot->yAxis);
            p.curve->setLineStyle(QCPCurve::lsLine);
            p.curve->setScatterSkip(0);
            // Axis-parallel rectangles gain nothing from smoothing and fill much faster without.
            p.curve->setAntialiased(false);
            p.curve->setAntialiasedFill(false);
        } else {
            p.graph = m_plot->addGraph(m_plot->xAxis, m_plot->yAxis);
            p.graph->setLineStyle(QCPGraph::lsLine);
            // Adaptive sampling lets QCustomPlot draw a dense trace with far fewer line segments
            // than it has points, while the data itself stays complete.
            p.graph->setAdaptiveSampling(true);
            p.graph->setBrush(Qt::NoBrush);
        }
        plottable(i)->setVisible(false);
        applyPlotColor(i, QColor(Qt::black));
    }
    createMarkersAndLabels();
}

void GraphView::createMarkersAndLabels()
{
    // Items are all the view has besides the plots, so clearing them is safe.
    m_plot->clearItems();
    for (int i = 1; i <= MarkerCount; ++i) {
        MarkerState &m = m_markers[std::size_t(i)];
        m = MarkerState{};
        if (i <= WindowCount) {
            // The tracer is not attached to a graph. Its coordinates come from applyMarker, so
            // choosing the trace point stays with the view.
            m.tracer = new QCPItemTracer(m_plot);
            m.tracer->setStyle(QCPItemTracer::tsCircle);
            m.tracer->setSize(9);
            m.tracer->setBrush(Qt::NoBrush);
        } else {
            m.line = new QCPItemLine(m_plot);
            // Only Y becomes a share of the plot area's height. X stays in axis coordinates, so
            // the line moves with the X range but always spans the full height.
            m.line->start->setTypeY(QCPItemPosition::ptAxisRectRatio);
            m.line->end->setTypeY(QCPItemPosition::ptAxisRectRatio);
            m.line->setAntialiased(false); // vertical: sharp without, and much cheaper
        }
        applyMarker(i);

        LabelState &l = m_labels[std::size_t(i)];
        l = LabelState{};
        l.item = new LabelItem(m_plot);
        if (i <= WindowCount) { // value label: boxed
            l.item->setPen(thinPen(Qt::black));
            l.item->setBrush(QBrush(Qt::white));
            l.item->setPadding(QMargins(2, 1, 2, 1));
        }
        applyLabel(i);
    }
}

// ---- axes -------------------------------------------------------------------------------

void GraphView::setRange(Axis axis, double minimum, double maximum)
{
    // The range is kept as given, even when it is reversed or empty, and range returns exactly
    // that; only the plot gets the corrected version.
    axisState(axis).range = Range{minimum, maximum};
    applyAxis(axis);
}

GraphView::Range GraphView::range(Axis axis) const
{
    return axisState(axis).range;
}

void GraphView::setLogScale(Axis axis, bool on)
{
    AxisState &a = axisState(axis);
    if (a.log == on)
        return;
    a.log = on;
    QCPAxis *qa = axis == Axis::X ? m_plot->xAxis : m_plot->yAxis;
    // QCustomPlot does not change the ticker along with the scale type, so both have to be
    // switched together or the ticks would not suit the axis.
    if (on) {
        qa->setScaleType(QCPAxis::stLogarithmic);
        qa->setTicker(QSharedPointer<QCPAxisTickerLog>(new QCPAxisTickerLog));
    } else {
        qa->setScaleType(QCPAxis::stLinear);
        qa->setTicker(QSharedPointer<QCPAxisTicker>(new QCPAxisTicker));
    }
    // The shown range depends on the scale: a kept 0..50 has to become 5e-8..50 on a log axis, and
    // going back to linear restores the 0.
    applyAxis(axis);
}

bool GraphView::isLogScale(Axis axis) const
{
    return axisState(axis).log;
}

void GraphView::setCaption(Axis axis, const QString &caption)
{
    axisState(axis).caption = caption;
    (axis == Axis::X ? m_plot->xAxis : m_plot->yAxis)->setLabel(caption);
}

QString GraphView::caption(Axis axis) const
{
    return axisState(axis).caption;
}

void GraphView::applyAxis(Axis axis)
{
    const AxisState &a = axisState(axis);
    QCPAxis *qa = axis == Axis::X ? m_plot->xAxis : m_plot->yAxis;
    const ShownRange s = shownRange(a.range.minimum, a.range.maximum, a.log);
    // rangeChanged is emitted inside setRange, so the flag has to be up before the call and may
    // drop only after it.
    m_applyingAxis = true;
    qa->setRangeReversed(s.reversed);
    qa->setRange(s.lower, s.upper);
    m_applyingAxis = false;
}

// ---- plots ------------------------------------------------------------------------------

QCPAbstractPlottable *GraphView::plottable(int plot) const
{
    if (!validPlot(plot))
        return nullptr;
    const PlotState &p = m_plots[std::size_t(plot)];
    // After format exactly one of the two pointers is set; the cast only gives both branches the
    // same type.
    return p.curve ? static_cast<QCPAbstractPlottable *>(p.curve) : p.graph;
}

template <class T>
void GraphView::setPoints(int plot, std::span<const T> x, std::span<const T> y)
{
    if (!validPlot(plot))
        return;
    // Lists of unequal length are cut to the shorter one, so a value without a partner is dropped.
    const std::size_t n = std::min(x.size(), y.size());
    PlotState &p = m_plots[std::size_t(plot)];
    if (p.curve) {
        // A filled plot keeps its own copy of the points because the drawn outline also contains
        // base points and is built again whenever the base changes.
        p.points.resize(qsizetype(n));
        for (std::size_t i = 0; i < n; ++i)
            p.points[qsizetype(i)] = QPointF(double(x[i]), double(y[i]));
        applyCurve(plot);
        return;
    }
    // Straight into the graph's own container: the trace is kept once, and a trace of
    // the same length as before is overwritten in place, without allocating.
    QCPGraphDataContainer &c = *p.graph->data();
    // QCPGraph finds its visible points by binary search on the key, so they must be in ascending
    // order. Keys 1, 3, 2 clear the flag at the third point; equal keys count as ordered.
    bool sorted = true;
    if (c.size() == int(n)) {
        const auto it = c.begin();
        for (std::size_t i = 0; i < n; ++i) {
            QCPGraphData &d = it[qsizetype(i)];
            d.key = double(x[i]);
            d.value = double(y[i]);
            if (i > 0 && d.key < it[qsizetype(i - 1)].key)
                sorted = false;
        }
        if (!sorted)
            c.sort();
    } else {
        QVector<QCPGraphData> data;
        data.reserve(qsizetype(n));
        for (std::size_t i = 0; i < n; ++i) {
            data.append(QCPGraphData(double(x[i]), double(y[i])));
            if (i > 0 && data[qsizetype(i)].key < data[qsizetype(i - 1)].key)
                sorted = false;
        }
        // With sorted false the container sorts the new points itself.
        c.set(data, sorted);
    }
    // Markers refer to trace points by index, so they have to be fitted to the new points before
    // the next draw.
    if (plot == TracePlot)
        traceChanged();
}

void GraphView::setPlotData(int plot, std::span<const float> x, std::span<const float> y)
{
    setPoints(plot, x, y);
}

void GraphView::setPlotData(int plot, std::span<const double> x, std::span<const double> y)
{
    setPoints(plot, x, y);
}

void GraphView::clearPlot(int plot)
{
    if (!validPlot(plot))
        return;
    PlotState &p = m_plots[std::size_t(plot)];
    if (p.curve) {
        p.points.clear();
        applyCurve(plot);
    } else {
        p.graph->data()->clear();
        // An empty trace moves no marker; those tied to it keep their index for the next data.
        if (plot == TracePlot)
            traceChanged();
    }
}

int GraphView::plotPointCount(int plot) const
{
    if (!validPlot(plot))
        return 0;
    const PlotState &p = m_plots[std::size_t(plot)];
    return p.curve ? int(p.points.size()) : p.graph->data()->size();
}

QPointF GraphView::plotPoint(int plot, int index) const
{
    // The result (0, 0) can also be a real point, so a caller that must tell them apart checks
    // plotPointCount first.
    if (!validPlot(plot) || index < 0 || index >= plotPointCount(plot))
        return QPointF();
    const PlotState &p = m_plots[std::size_t(plot)];
    if (p.curve)
        return p.points[index];
    const auto it = p.graph->data()->constBegin() + index;
    return QPointF(it->key, it->value);
}

void GraphView::setPlotVisible(int plot, bool shown)
{
    if (!validPlot(plot))
        return;
    m_plots[std::size_t(plot)].visible = shown;
    plottable(plot)->setVisible(shown);
}

bool GraphView::plotVisible(int plot) const
{
    return validPlot(plot) && m_plots[std::size_t(plot)].visible;
}

bool GraphView::plotFilled(int plot) const
{
    return validPlot(plot) && m_plots[std::size_t(plot)].curve != nullptr;
}

void GraphView::setPlotBaseValue(int plot, double base)
{
    if (!validPlot(plot))
        return;
    m_plots[std::size_t(plot)].base = base;
    // A line graph stores its base too, but is not drawn with it.
    if (m_plots[std::size_t(plot)].curve)
        applyCurve(plot);
}

double GraphView::plotBaseValue(int plot) const
{
    return validPlot(plot) ? m_plots[std::size_t(plot)].base : 0.0;
}

// A filled plot is drawn as the closed outline from the base up to its points
// and back: for the two points of a limit window, the window's rectangle.
void GraphView::applyCurve(int plot)
{
    // Points (10, 5) and (20, 5) with base 1 give the outline (10, 1), (10, 5), (20, 5), (20, 1),
    // (10, 1). Without points the curve is emptied.
    const PlotState &p = m_plots[std::size_t(plot)];
    QVector<QCPCurveData> d;
    if (!p.points.isEmpty()) {
        d.reserve(p.points.size() + 3);
        // QCPCurve joins its points in the order of t and not of X, which is what lets the outline
        // run back to its start.
        double t = 0;
        d.append(QCPCurveData(t++, p.points.first().x(), p.base));
        for (const QPointF &pt : p.points)
            d.append(QCPCurveData(t++, pt.x(), pt.y()));
        d.append(QCPCurveData(t++, p.points.last().x(), p.base));
        d.append(QCPCurveData(t++, p.points.first().x(), p.base));
    }
    // t only rises, so the data can be handed over as already sorted.
    p.curve->data()->set(d, true);
    // The exact comparison is enough because a limit window passes the same top value twice. Any
    // other shape is drawn from the outline above.
    const bool rectangle = p.points.size() == 2 && p.points[0].y() == p.points[1].y();
    // value returns a default point when the index does not exist, so this also holds for a plot
    // with no points or only one.
    static_cast<WindowCurve *>(p.curve)->setRectangle(rectangle, p.points.value(0).x(), p.points.value(1).x(), p.base,
                                                      p.points.value(0).y());
}

colors::ColorResult GraphView::setPlotColor(int plot, quint32 color)
{
    // The colour is resolved before the number is checked, so a refused colour is reported even
    // for a plot that does not exist. A good colour for such a plot returns success and changes
    // nothing.
    colors::ColorResult r = resolve(color);
    if (!r || !validPlot(plot))
        return r;
    m_plots[std::size_t(plot)].color = color;
    applyPlotColor(plot, r.color);
    return r;
}

quint32 GraphView::plotColor(int plot) const
{
    return validPlot(plot) ? m_plots[std::size_t(plot)].color : 0;
}

void GraphView::applyPlotColor(int plot, const QColor &c)
{
    QCPAbstractPlottable *pl = plottable(plot);
    pl->setPen(thinPen(c));
    // Outline and fill get the same colour, which lets WindowCurve leave out drawing the outline.
    if (plotFilled(plot))
        pl->setBrush(QBrush(c));
}

// ---- the data trace under markers 1..10 ---------------------------------------------------

int GraphView::traceCount() const
{
    return m_plots[TracePlot].graph->data()->size();
}

QPointF GraphView::tracePoint(int index) const
{
    // The index is not checked here: it must lie in 0..traceCount() - 1, so callers clamp it
    // first.
    const auto it = m_plots[TracePlot].graph->data()->constBegin() + index;
    return QPointF(it->key, it->value);
}

int GraphView::nearestTraceIndex(double x) const
{
    // The search finds the first point at or right of x, so the nearest is either that one or the
    // one before it. With X values 1, 2, 3 and x = 2.5 it finds 3, the distances are equal, and
    // index 1 is returned.
    const auto &c = *m_plots[TracePlot].graph->data();
    const auto begin = c.constBegin();
    const auto end = c.constEnd();
    // Points are ordered by X (unordered input is sorted on the way in).
    auto it = std::lower_bound(begin, end, x, [](const QCPGraphData &d, double v) { return d.key < v; });
    // Right of all points the last one is nearest. For an empty trace this gives -1, which
    // setMarkerPointIndex ignores.
    if (it == end)
        return int(end - begin) - 1;
    if (it == begin)
        return 0;
    const auto prev = it - 1;
    // Of equal distances the lower point wins; of equal X the first point.
    if (x - prev->key <= it->key - x) {
        // Stepping back is needed only on this side, since lower_bound already stops at the first
        // of several equal X values.
        auto first = prev;
        while (first != begin && (first - 1)->key == prev->key)
            --first;
        return int(first - begin);
    }
    return int(it - begin);
}

void GraphView::traceChanged()
{
    const int n = traceCount();
    for (int k = 1; k <= WindowCount; ++k) {
        MarkerState &m = m_markers[std::size_t(k)];
        // Markers that were never tied to a point keep their free position.
        if (!m.onTrace || n == 0)
            continue;
        // The index is kept, not the X: a marker on point 500 moves to 399 when the new trace has
        // 400 points, and it stays at 399 when a longer trace follows.
        m.index = std::clamp(m.index, 0, n - 1);
        const QPointF pt = tracePoint(m.index);
        m.x = pt.x();
        m.y = pt.y();
        applyMarker(k);
    }
}

// ---- markers ----------------------------------------------------------------------------

void GraphView::setMarkerPointIndex(int marker, int index)
{
    // Range markers are not tied to the trace and can be placed only by coordinates.
    if (!validMarker(marker) || marker > WindowCount)
        return;
    // No point (a search that found no sample, a step below the first point): the
    // marker stays where it is.
    if (index < 0)
        return;
    MarkerState &m = m_markers[std::size_t(marker)];
    const int n = traceCount();
    // Set even while there is no trace: the index is then stored unchecked, and traceChanged
    // clamps it and fills in X and Y once points arrive.
    m.onTrace = true;
    if (n == 0) {
        m.index = index;
    } else {
        m.index = std::clamp(index, 0, n - 1);
        const QPointF pt = tracePoint(m.index);
        m.x = pt.x();
        m.y = pt.y();
    }
    applyMarker(marker);
}

int GraphView::markerPointIndex(int marker) const
{
    return validMarker(marker) ? m_markers[std::size_t(marker)].index : 0;
}

void GraphView::setMarkerX(int marker, double x)
{
    if (!validMarker(marker))
        return;
    // Measured-point markers snap to the nearest trace point. Before there is a trace the X is
    // taken as given, and this call does not tie the marker to points that come later.
    if (marker <= WindowCount && traceCount() > 0) {
        setMarkerPointIndex(marker, nearestTraceIndex(x));
        return;
    }
    m_markers[std::size_t(marker)].x = x;
    applyMarker(marker);
}

void GraphView::setMarkerPosition(int marker, double x, double y)
{
    if (!validMarker(marker))
        return;
    // When the marker snaps, the given y is dropped, because the marker takes the value of the
    // trace point.
    if (marker <= WindowCount && traceCount() > 0) {
        setMarkerPointIndex(marker, nearestTraceIndex(x));
        return;
    }
    MarkerState &m = m_markers[std::size_t(marker)];
    m.x = x;
    m.y = y;
    applyMarker(marker);
}

double GraphView::markerX(int marker) const
{
    return validMarker(marker) ? m_markers[std::size_t(marker)].x : 0.0;
}

double GraphView::markerY(int marker) const
{
    return validMarker(marker) ? m_markers[std::size_t(marker)].y : 0.0;
}

void GraphView::setMarkerVisible(int marker, bool shown)
{
    if (!validMarker(marker))
        return;
    m_markers[std::size_t(marker)].visible = shown;
    applyMarker(marker);
}

bool GraphView::markerVisible(int marker) const
{
    return validMarker(marker) && m_markers[std::size_t(marker)].visible;
}

colors::ColorResult GraphView::setMarkerColor(int marker, quint32 color)
{
    colors::ColorResult r = resolve(color);
    if (!r || !validMarker(marker))
        return r;
    // The number is stored only after it was accepted, as applyMarker resolves it again at every
    // update without looking at the result.
    m_markers[std::size_t(marker)].color = color;
    applyMarker(marker);
    return r;
}

quint32 GraphView::markerColor(int marker) const
{
    return validMarker(marker) ? m_markers[std::size_t(marker)].color : 0;
}

QCPAbstractItem *GraphView::markerItem(int marker) const
{
    if (!validMarker(marker))
        return nullptr;
    const MarkerState &m = m_markers[std::size_t(marker)];
    return m.tracer ? static_cast<QCPAbstractItem *>(m.tracer) : m.line;
}

void GraphView::applyMarker(int marker)
{
    const MarkerState &m = m_markers[std::size_t(marker)];
    const QColor c = resolve(m.color).color;
    // A measured-point marker is drawn at both coordinates. For a range marker only X matters to
    // the drawing; its Y is just kept for markerY.
    if (m.tracer) {
        m.tracer->position->setCoords(m.x, m.y);
        m.tracer->setPen(markerPen(c));
        m.tracer->setVisible(m.visible);
    } else {
        // Top to bottom of the plot area at X, whatever the Y scale.
        m.line->start->setCoords(m.x, 0.0);
        m.line->end->setCoords(m.x, 1.0);
        m.line->setPen(markerPen(c));
        m.line->setVisible(m.visible);
    }
}

// ---- labels -----------------------------------------------------------------------------

void GraphView::setLabelText(int label, const QString &text)
{
    if (!validLabel(label))
        return;
    m_labels[std::size_t(label)].text = text;
    applyLabel(label);
}

QString GraphView::labelText(int label) const
{
    return validLabel(label) ? m_labels[std::size_t(label)].text : QString();
}

void GraphView::setLabelPosition(int label, double x, double y)
{
    if (!validLabel(label))
        return;
    LabelState &l = m_labels[std::size_t(label)];
    l.x = x;
    l.y = y;
    applyLabel(label);
}

QPointF GraphView::labelPosition(int label) const
{
    if (!validLabel(label))
        return QPointF();
    const LabelState &l = m_labels[std::size_t(label)];
    return QPointF(l.x, l.y);
}

void GraphView::setLabelPlacement(int label, int code)
{
    if (!validLabel(label))
        return;
    // Any code is stored and returned as given; placementAlignment settles what an unlisted one
    // means.
    m_labels[std::size_t(label)].placement = code;
    applyLabel(label);
}

int GraphView::labelPlacement(int label) const
{
    return validLabel(label) ? m_labels[std::size_t(label)].placement : 0;
}

void GraphView::hideLabel(int label)
{
    if (!validLabel(label))
        return;
    LabelState &l = m_labels[std::size_t(label)];
    // Clearing the text is what hides the label, since applyLabel takes the visibility from it.
    // The placement code is kept, but text and position have to be set again to show the label.
    l.text.clear();
    l.x = OutOfView;
    l.y = OutOfView;
    applyLabel(label);
}

QCPItemText *GraphView::labelItem(int label) const
{
    return validLabel(label) ? m_labels[std::size_t(label)].item : nullptr;
}

Qt::Alignment GraphView::placementAlignment(int code)
{
    // The alignment names the side of the text that touches the position.
    switch (code) {
    case 3:
        return Qt::AlignLeft | Qt::AlignTop;
    case 4:
        return Qt::AlignRight | Qt::AlignTop;
    case 5:
        // The text hangs centred below its position, which keeps a window label placed at the Y
        // maximum inside the plot area.
        return Qt::AlignHCenter | Qt::AlignTop;
    case 6:
        return Qt::AlignLeft | Qt::AlignBottom;
    case 7:
        return Qt::AlignRight | Qt::AlignBottom;
    // All other codes centre the text above its position.
    default:
        return Qt::AlignHCenter | Qt::AlignBottom;
    }
}

void GraphView::applyLabel(int label)
{
    const LabelState &l = m_labels[std::size_t(label)];
    l.item->setText(l.text);
    l.item->position->setCoords(l.x, l.y);
    l.item->setPositionAlignment(placementAlignment(l.placement));
    // Labels have no visible flag of their own, so setting a non-empty text is enough to show one.
    l.item->setVisible(!l.text.isEmpty());
}

// ---- graph colours ----------------------------------------------------------------------

colors::ColorResult GraphView::resolve(quint32 color) const
{
    return colors::toQColor(color, m_palette);
}

colors::ColorResult GraphView::setPlotAreaColor(quint32 color)
{
    colors::ColorResult r = resolve(color);
    // Returning before anything is stored leaves both the kept number and the look unchanged when
    // a colour is refused.
    if (!r)
        return r;
    m_plotAreaColor = color;
    m_plot->axisRect()->setBackground(QBrush(r.color));
    return r;
}

colors::ColorResult GraphView::setBorderColor(quint32 color)
{
    colors::ColorResult r = resolve(color);
    if (!r)
        return r;
    m_borderColor = color;
    // This fills the whole plot widget; the axis rectangle paints its own background over it, so
    // the colour shows only around the plot area.
    m_plot->setBackground(QBrush(r.color));
    return r;
}

colors::ColorResult GraphView::setGridColor(quint32 color)
{
    colors::ColorResult r = resolve(color);
    if (!r)
        return r;
    m_gridColor = color;
    for (QCPAxis *a : {m_plot->xAxis, m_plot->yAxis}) {
        const QPen pen = thinPen(r.color, Qt::DotLine);
        a->grid()->setPen(pen);
        // QCustomPlot draws the grid line at 0 with a separate pen, which would stand out from the
        // rest if it were not set as well.
        a->grid()->setZeroLinePen(pen);
    }
    return r;
}

// ---- pointer positions ------------------------------------------------------------------

QPointF GraphView::pixelToCoords(const QPointF &pixel) const
{
    // Pixels are given relative to the view, but the axes count from the plot widget. With the
    // plot at (5, 5), pixel (105, 55) is looked up as (100, 50).
    const QPointF p = pixel - QPointF(m_plot->pos());
    return QPointF(m_plot->xAxis->pixelToCoord(p.x()), m_plot->yAxis->pixelToCoord(p.y()));
}

QPointF GraphView::coordsToPixel(double x, double y) const
{
    // Adds the same offset back, so the result is again relative to the view and undoes
    // pixelToCoords.
    return QPointF(m_plot->xAxis->coordToPixel(x), m_plot->yAxis->coordToPixel(y)) + QPointF(m_plot->pos());
}

// ---- drawing ----------------------------------------------------------------------------

void GraphView::replot()
{
    // Counts only the redraws requested through the view, not those the plot starts itself, for
    // example on a resize.
    ++m_replotCount;
    m_plot->replot();
}
