#pragma once
// One graph of the main window (sGraph or tGraph) over QCustomPlot, keeping the
// fixed item layout the rest of the program addresses by number:
//
//   plots    1..10  limit windows of the displayed channel (filled down to a base value)
//            11..20 template overlays (set x 5 + 10 + slot)
//            21     the data trace
//   markers  1..10  measured points, sitting on points of the data trace by index
//            11..20 low search-range edges, 21..30 high ones (vertical lines)
//   labels   1..10  marker values, 11..20 window labels, 21..30 unused
//
// The view keeps every value as it was set (axis ranges included: QCustomPlot
// ignores a zero-width range and swaps a reversed one, so what is shown may be a
// widened or flipped version of it) and reads back only what it keeps. Nothing
// is drawn until replot(), which draws once per call.
#include "colors.h"

#include <QPointF>
#include <QString>
#include <QVector>
#include <QWidget>

#include <array>
#include <span>

class QCustomPlot;
class QCPAbstractPlottable;
class QCPCurve;
class QCPGraph;
class QCPAbstractItem;
class QCPItemTracer;
class QCPItemLine;
class QCPItemText;
class QKeyEvent;
class QMouseEvent;

class GraphView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int PlotCount = 21;
    static constexpr int MarkerCount = 30;
    static constexpr int LabelCount = 30;
    static constexpr int WindowCount = 10;    // plots, measured markers, value labels 1..10
    static constexpr int FirstTemplatePlot = 11;
    static constexpr int TracePlot = 21;
    static constexpr int FirstLowRangeMarker = 11;
    static constexpr int FirstHighRangeMarker = 21;
    static constexpr int FirstWindowLabel = 11;
    static constexpr double OutOfView = -1000.0; // a hidden label stands at (-1000, -1000)

    enum class Axis { X = 1, Y = 2 };

    // An axis range exactly as set: minimum may equal or exceed maximum.
    struct Range {
        double minimum = 0;
        double maximum = 0;
        bool operator==(const Range &) const = default;
    };

    explicit GraphView(QWidget *parent = nullptr);
    ~GraphView() override;

    // ---- layout -------------------------------------------------------------------------
    // Rebuilds the 21 plots (all hidden, 1..10 filled, base 0, no points, black) and the
    // markers and labels in their start state; sets the X caption. Axis ranges, scales,
    // the Y caption and the plot-area, border and grid colours are kept; plot and marker
    // colours are black until the colour scheme is applied again.
    void format(const QString &xCaption);
    // Replaces the 30 markers and 30 labels by their start state: every marker shown and
    // black, markers 1..10 at X = 0 and not yet on a trace point, labels empty at
    // (-1000, -1000) with placement 0.
    void createMarkersAndLabels();

    int plotCount() const { return PlotCount; }
    int markerCount() const { return MarkerCount; }
    int labelCount() const { return LabelCount; }

    // ---- axes ---------------------------------------------------------------------------
    void setRange(Axis axis, double minimum, double maximum);
    Range range(Axis axis) const;
    double minimum(Axis axis) const { return range(axis).minimum; }
    double maximum(Axis axis) const { return range(axis).maximum; }
    void setLogScale(Axis axis, bool on);
    bool isLogScale(Axis axis) const;
    void setCaption(Axis axis, const QString &caption);
    QString caption(Axis axis) const;

    // ---- plots 1..21 --------------------------------------------------------------------
    // Points in the given order (point index = position). Unequal lengths use the shorter.
    void setPlotData(int plot, std::span<const float> x, std::span<const float> y);
    void setPlotData(int plot, std::span<const double> x, std::span<const double> y);
    void clearPlot(int plot);
    int plotPointCount(int plot) const;
    QPointF plotPoint(int plot, int index) const; // (0, 0) outside the points
    void setPlotVisible(int plot, bool shown);
    bool plotVisible(int plot) const;
    bool plotFilled(int plot) const; // plots 1..10
    // The value a filled plot is filled down to.
    void setPlotBaseValue(int plot, double base);
    double plotBaseValue(int plot) const;
    // Line colour, and fill colour of a filled plot. A refused value changes nothing.
    colors::ColorResult setPlotColor(int plot, quint32 color);
    quint32 plotColor(int plot) const;

    // ---- markers 1..30 ------------------------------------------------------------------
    // Markers 1..10 sit on points of the data trace (plot 21). Setting a point index puts
    // the marker on that point (an index beyond the last point means the last point; a
    // negative one, no point, leaves the marker where it is); setting X
    // moves it to the trace point nearest to X. Before the trace has points, or before a
    // marker was ever placed, it keeps the X and Y it was given. A marker on the trace
    // follows its point when the trace's data change.
    // Markers 11..30 are free vertical lines at their X; their Y is kept for readers.
    void setMarkerPointIndex(int marker, int index);
    int markerPointIndex(int marker) const;
    void setMarkerX(int marker, double x);
    void setMarkerPosition(int marker, double x, double y);
    double markerX(int marker) const;
    double markerY(int marker) const;
    void setMarkerVisible(int marker, bool shown);
    bool markerVisible(int marker) const;
    colors::ColorResult setMarkerColor(int marker, quint32 color);
    quint32 markerColor(int marker) const;

    // ---- labels 1..30 -------------------------------------------------------------------
    // A label is drawn only while its text is not empty; its placement code says on which
    // side of its position the text lies (placementAlignment).
    void setLabelText(int label, const QString &text);
    QString labelText(int label) const;
    void setLabelPosition(int label, double x, double y);
    QPointF labelPosition(int label) const;
    void setLabelPlacement(int label, int code);
    int labelPlacement(int label) const;
    // Empty text and position (-1000, -1000).
    void hideLabel(int label);

    // Placement codes: 3 top-left, 4 top-right, 5 top-middle, 6 left, 7 right, 8 middle of
    // the plot area. The text is drawn from its position towards the inside of the plot
    // area: right of it near the left edge, left of it near the right edge, below it near
    // the top, above it otherwise. Unknown codes draw like 8.
    static Qt::Alignment placementAlignment(int code);

    // ---- graph colours ------------------------------------------------------------------
    colors::ColorResult setPlotAreaColor(quint32 color); // inside the axes
    colors::ColorResult setBorderColor(quint32 color);   // around the axes
    colors::ColorResult setGridColor(quint32 color);     // X and Y grid
    quint32 plotAreaColor() const { return m_plotAreaColor; }
    quint32 borderColor() const { return m_borderColor; }
    quint32 gridColor() const { return m_gridColor; }
    // The palette system colours are taken from (the application's by default).
    void setColorPalette(const QPalette &palette) { m_palette = palette; }

    // ---- pointer handling ---------------------------------------------------------------
    // The track mode decides what a drag on the plot area does; the mode in force at a
    // press applies to that press's drag. 0 nothing; 2 drags a marker (1..10 from trace
    // point to trace point, 11..30 in X inside the X axis); 7 zooms both axes to a dragged
    // rectangle, 6 the X axis only; 8 pans. A zoom or pan becomes the kept ranges.
    void setTrackMode(int mode) { m_trackMode = mode; }
    int trackMode() const { return m_trackMode; }
    // The marker a press in mode 2 takes when it is shown (0: the nearest shown marker
    // within 5 pixels). Cleared by every release.
    void setGrabMarker(int marker) { m_grabMarker = marker; }
    int grabMarker() const { return m_grabMarker; }

    // Between the view's own pixel positions and axis values, as the axes are shown (a
    // zero-width range is shown widened, so these never divide by zero). The plot area is
    // laid out by replot(): before the first one the mapping is not yet the final one.
    QPointF pixelToCoords(const QPointF &pixel) const;
    QPointF coordsToPixel(double x, double y) const;

    // ---- drawing ------------------------------------------------------------------------
    // Draws the graph once with everything set since the last call.
    void replot();
    int replotCount() const { return m_replotCount; }

    // The underlying plot, for pointer events and for rendering checks. Changing its
    // items or ranges directly bypasses the kept values.
    QCustomPlot *customPlot() const { return m_plot; }
    QCPAbstractPlottable *plottable(int plot) const;
    QCPAbstractItem *markerItem(int marker) const;
    QCPItemText *labelItem(int label) const;

    // Button codes 1 left, 2 right, 4 middle; shift masks 1 Shift, 2 Ctrl, 4 Alt.
    static int buttonCode(Qt::MouseButtons buttons);
    static int shiftMask(Qt::KeyboardModifiers modifiers);

signals:
    // For one mouse event the pointer event comes first, then the plot-area event.
    // Pointer events: position in twips from the view's top-left corner (pixels x 15).
    void pointerPressed(int button, int shift, float x, float y);
    void pointerMoved(int button, int shift, float x, float y);
    void pointerReleased(int button, int shift, float x, float y);
    // Plot-area events, in axis units: press and move only inside the axis rectangle; a
    // release for every press that began inside, wherever the button is let go.
    void plotPressed(int button, int shift, double x, double y);
    void plotMoved(int button, int shift, double x, double y);
    void plotReleased(int button, int shift, double x, double y);
    // Keys on the focused graph, with the modifiers held (the pressed modifier included).
    void keyDown(int key, int shift);
    void keyUp(int key, int shift);
    // A marker dragged by the user (never when the program moves one).
    void markerMoved(int marker, double x, double y);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void mouseEvent(QMouseEvent *event);
    bool keyEvent(QKeyEvent *event);
    int markerNear(const QPointF &pixel) const;
    void dragMarker(const QPointF &coords);

    struct PlotState {
        QCPCurve *curve = nullptr; // plots 1..10
        QCPGraph *graph = nullptr; // plots 11..21
        QVector<QPointF> points;   // filled plots only; a graph keeps its own points
        double base = 0;
        bool visible = false;
        quint32 color = 0;
    };
    struct MarkerState {
        QCPItemTracer *tracer = nullptr; // 1..10
        QCPItemLine *line = nullptr;     // 11..30
        double x = 0;
        double y = 0;
        int index = 0;
        bool onTrace = false;
        bool visible = true;
        quint32 color = 0;
    };
    struct LabelState {
        QCPItemText *item = nullptr;
        QString text;
        double x = OutOfView;
        double y = OutOfView;
        int placement = 0;
    };
    struct AxisState {
        Range range{0, 1};
        bool log = false;
        QString caption;
    };

    static bool validPlot(int plot) { return plot >= 1 && plot <= PlotCount; }
    static bool validMarker(int marker) { return marker >= 1 && marker <= MarkerCount; }
    static bool validLabel(int label) { return label >= 1 && label <= LabelCount; }

    AxisState &axisState(Axis axis) { return axis == Axis::X ? m_x : m_y; }
    const AxisState &axisState(Axis axis) const { return axis == Axis::X ? m_x : m_y; }
    template <class T>
    void setPoints(int plot, std::span<const T> x, std::span<const T> y);
    void applyAxis(Axis axis);
    void applyCurve(int plot);
    void applyPlotColor(int plot, const QColor &c);
    void applyMarker(int marker);
    void applyLabel(int label);
    void traceChanged();
    int traceCount() const;
    QPointF tracePoint(int index) const;
    int nearestTraceIndex(double x) const;
    colors::ColorResult resolve(quint32 color) const;

    QCustomPlot *m_plot = nullptr;
    std::array<PlotState, PlotCount + 1> m_plots{};       // [0] unused
    std::array<MarkerState, MarkerCount + 1> m_markers{}; // [0] unused
    std::array<LabelState, LabelCount + 1> m_labels{};    // [0] unused
    AxisState m_x;
    AxisState m_y;
    quint32 m_plotAreaColor = 0x00FFFFFF;
    quint32 m_borderColor = 0x00FFFFFF;
    quint32 m_gridColor = 0x00C0C0C0;
    QPalette m_palette;
    int m_trackMode = 0;
    int m_replotCount = 0;
    int m_grabMarker = 0;
    int m_dragMarker = 0;       // the marker a mode-2 press took
    bool m_plotPressOpen = false; // a press began inside the axis rectangle
    bool m_gesture = false;      // a zoom or pan of the plot's own is in progress
    bool m_applyingAxis = false;
};
