#pragma once
// The graph side of frmNDT: the spectrum graph sGraph and the time graph tGraph with
// their limit windows, markers and labels, plotting and axis ranges, the template grid
// and overlays, the window and status-grid layout, and the colour scheme.
//
// frmNDT owns one of these and calls it through GraphPort; the core's template code
// removes overlays through TemplateOverlays. Every graph change marks its graph; the
// graphs are drawn once per RefreshPlots, and changes made outside it (a limit redraw,
// a mode switch) are drawn together when control returns to the event loop.
#include "graphview.h"
#include "standins.h"
#include "templatefile.h"

#include <QObject>
#include <QPointer>

#include <functional>

class AppState;
class frmNDT;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QTableWidget;

class NdtGraphs : public QObject, public GraphPort, public TemplateOverlays
{
    Q_OBJECT
  public:
    explicit NdtGraphs(frmNDT &window);
    ~NdtGraphs() override;

    // ---- GraphPort
    void SizePlotArrays() override;
    void InitGraphButtons() override;
    void FormatTimeGraph() override;
    void FormatSpectrumGraph() override;
    void initBackGroundColors() override;
    void SetXAxisRanges() override;
    void SetYAxisRanges() override;
    void ShowGraphs() override;
    void RefreshPlots() override;
    void InitTemplateGrid() override;
    void SetTemplateGridTip() override;
    void Refresh_Limits() override;
    void ShowWindowsByKind() override;
    void LayoutStatusGrid() override;
    void Init_Channels() override;
    void moveSpectrumMarker(int window, int point) override;
    void moveTimeMarker(int window, int point) override;
    void clearTemplateOverlay(int plot) override;
    void setTemplateCellColour(std::uint32_t colour) override;
    void setWindowPlotVisible(int k, bool spectrumGraph, bool visible) override;
    bool windowPlotVisible(int k, bool spectrumGraph) const override;
    void Form_Resize() override;
    QWidget *entryWidget(MainEntry entry) const override;
    std::optional<QRect> spectrumGraphGeometry() const override;
    MarkerPosition markerPosition(bool spectrumGraph, int k) const override;
    std::optional<QRect> templateGridScreenGeometry() const override;
    TemplateOverlays *templateOverlays() override { return this; }
    void ZoomToSelectedLimit() override;
    void UpdateCursorLabels() override;

    // ---- display toggles: each flips its flag, then redraws what depends on it
    void cmdSpec_Click() override;
    void cmdTime_Click() override;
    void cmdLog_Click() override;
    void cmdScaleY_Click() override;
    void cmdScaleX_Click() override;
    void cmdShowRange_Click() override;
    void cmdCursor_Click() override;
    void cmdLockLimit_Click(int index) override;
    void cmdShowMTG_Click() override;
    void cmdStoreSpec_Click() override;
    void mnuDisplay_Click(int index) override;

    // ---- TemplateOverlays
    void clearOverlay(Graph graph, int plot) override;
    void yieldToUi() override;

    // ---- graph set-up and limit windows
    void CreateMarkersAndLabels(GraphView &g);
    void DrawLimitWindows(int kind);
    void PlaceWindowLabel(GraphView &g, int k, bool shown);
    void FixLogWindowBases();
    void Refresh_Graph() override;

    // ---- plotting and axes
    void PlotSpectrum();
    void PlotTimeRecord();
    void SetYAxisCaptions();

    // ---- templates
    // The current slot's cell made current first, then the slot's overlays and cell.
    void SetTemplatePlotAttributes() override;
    // The slot's overlays and the grid's current cell, without moving the current cell.
    void SetSlotPlotAttributes();
    void BuildTemplateAxes();
    void LoadTemplateSlot();
    void RefreshTemplateGrid();
    void ReloadTemplateOverlays() override;
    void EraseTemplates(bool &ask) override;
    // The template grid's mouse-button release: button 1 left, 2 right.
    void gridTemplate_MouseUp(int button);

    // ---- layout
    void LayoutGraphArea();

    // ---- cursors and limit editing on the graphs
    void SetPlotTrackMode(GraphView &g, int button, int shift);
    void SetTrackMode(GraphView &g, int shift);
    // x, y in the graph's own units (twips from its top-left corner).
    void PlaceValueFrame(GraphView &g, float x, float y);
    void BeginLimitDrag(int button, double x, double y);
    void GraphMouseMove(GraphView &g, double x, double y);
    void HitTestLimitHandles(GraphView &g, double x, double y);
    void EndLimitDrag(GraphView &g, double x, double y);
    // Commits a dragged search-range edge, or puts the marker of g back.
    void ValidateRangeValue(GraphView &g);
    void ShowCursorValue(GraphView &g, int index, double x, double y);
    void NudgePeakCursors(int step) override;

    // The editing state (all idle at start).
    qint16 HandleWindow = 0;
    qint16 HandleEnd = 0;
    bool HandlePosition = false;
    bool HandleAmplitude = false;
    bool HandleRange = false;
    bool HandleMove = false;
    bool MarkerGrab = false;
    bool LimitDragging = false;
    float MoveStartX = 0;
    float RangeMarkerValue = 0;
    bool SplitterDragging = false;

    // ---- marker value labels and the status grid
    // The placement code of value label k of g, from marker k's place in g's axes.
    int LabelPlacement(int k, const GraphView &g) const;
    // The status grid's mouse-button release: button 1 left, 2 right; x and y in the
    // grid's cell-area pixels.
    void gridStatus_MouseUp(int button, float x, float y);

    // ---- form-level display state (the display toggles change it)
    bool AutoScaleY = false;
    bool AutoScaleX = false;
    bool LogScaleY = false;
    bool ShowRanges = true;
    int LimitEditOn = 0;
    double SpecMaxY = 0, SpecMinY = 0, TimeMaxY = 0, TimeMinY = 0;
    float GraphSplitRatio = 0;
    // True exactly while the test mode is inspection.
    bool InspectionView() const;

    // Shows the template editor modeless for the current slot (frmNDT sets it).
    std::function<void()> showMasterTool;

    // The channel caption's design width (twips); a longer caption widens it.
    static constexpr int ChannelLabelWidth = 2400;

    // ---- controls by their classic names
    GraphView *sGraph = nullptr;
    GraphView *tGraph = nullptr;
    QPushButton *cmdSpec = nullptr;
    QPushButton *cmdTime = nullptr;
    QPushButton *cmdLog = nullptr;
    QPushButton *cmdScaleY = nullptr;
    QPushButton *cmdScaleX = nullptr;
    QPushButton *cmdCursor = nullptr;
    QPushButton *cmdShowRange = nullptr;
    QPushButton *cmdLockLimit[2] = {nullptr, nullptr};
    QPushButton *cmdShowMTG = nullptr;
    QPushButton *cmdStoreSpec = nullptr;
    QLabel *lblDisplayChannel = nullptr;
    QGroupBox *frameRelay = nullptr;
    QTableWidget *gridTemplate = nullptr;
    QFrame *frameValue = nullptr; // the floating value box, with lblValue
    QLabel *lblValue = nullptr;

    // The colour last applied to a template-grid cell (record value, -1 never).
    qint64 templateCellColour(int row, int column) const;
    // How many times each graph was drawn.
    int replots(bool spectrumGraph) const;
    // The record colour cmdShowRange's picture treats as transparent.
    static qint64 maskColour(const QWidget *button);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void buildControls();
    void formatGraph(GraphView &g, const QString &xCaption);
    void colourTemplateCell(int row, int column, quint32 colour);
    // The status grid, its label column `labelWidth` wide, and what follows its size.
    void sizeStatusGrid(int labelWidth);
    // Applies a record colour to a widget's background; a refused value is returned.
    colors::ColorResult paintWidget(QWidget *w, quint32 colour);
    void markDirty();
    void drawPending();
    bool applyColours(colors::ColorResult &failed);
    bool displayChannelValid() const;
    void buildDisplayTools();
    void connectGraphEvents(GraphView &g, bool timeGraph);
    void pointerReleased(GraphView &g, bool timeGraph, float y);
    void setValueBoxWidths(int boxTwips, int labelTwips);
    void setValueBoxColour(quint32 colour);
    void clearHandleMarks();
    double xMaximum() const;
    void refuse(const QString &what, double lo, const char *between, double hi);
    void colourToggle(QPushButton *button, bool on);
    void checkDisplayItem(int index, bool on);
    void toggleGraph(qint16 &shown, int item);
    void paintRangeButton();

    frmNDT &m_w;
    AppState &m_s;
    bool m_dirty = false;
    bool m_drawQueued = false;
    int m_summaryLeft = -1; // lblSummary's design left, kept clear of the status overview
    std::vector<float> m_plotX, m_plotY; // PlotX, PlotY
};
