#pragma once
// Procedures the main window calls that belong to parts built later: the graphs, the
// menus, the portable instrument and the picture window. Each group is an interface whose default implementation does nothing, so
// the window runs its whole start-up, test cycle and shutdown today; the later parts
// implement the interface and hand it to frmNDT.
#include "acquisition.h"
#include "automationport.h"
#include "dialogs_iface.h"
#include "instrumentport.h"
#include "mainwindow_iface.h"
#include "templatefile.h"

#include <QRect>

#include <QString>

#include <cstdint>
#include <optional>

class QWidget;

// Graph set-up, plotting, templates and the window and status-grid layout.
class GraphPort
{
  public:
    virtual ~GraphPort() = default;
    virtual void SizePlotArrays() {}
    virtual void InitGraphButtons() {}
    virtual void FormatTimeGraph() {}
    virtual void FormatSpectrumGraph() {}
    virtual void initBackGroundColors() {}
    virtual void SetXAxisRanges() {}
    virtual void SetYAxisRanges() {}
    virtual void ShowGraphs() {}
    virtual void RefreshPlots() {}
    virtual void InitTemplateGrid() {}
    virtual void SetTemplateGridTip() {}
    virtual void Refresh_Limits() {}
    virtual void Refresh_Graph() {}
    virtual void ShowWindowsByKind() {}
    virtual void LayoutStatusGrid() {}
    virtual void Init_Channels() {}
    virtual void ZoomToSelectedLimit() {}
    virtual void UpdateCursorLabels() {}
    // The limit view's marker side: marker `window` of sGraph / tGraph onto trace point `point`.
    virtual void moveSpectrumMarker(int /*window*/, int /*point*/) {}
    virtual void moveTimeMarker(int /*window*/, int /*point*/) {}
    // Plot `plot` (11..20, a template overlay) of both graphs emptied.
    virtual void clearTemplateOverlay(int /*plot*/) {}
    // The template grid's selected cell takes `colour` (a captured slot became visible).
    virtual void setTemplateCellColour(std::uint32_t /*colour*/) {}
    // Window plot k (1..10) of sGraph (spectrumGraph) or tGraph shown or hidden; the blink
    // timer toggles it (visible() then tells the current state).
    virtual void setWindowPlotVisible(int /*k*/, bool /*spectrumGraph*/, bool /*visible*/) {}
    virtual bool windowPlotVisible(int /*k*/, bool /*spectrumGraph*/) const { return true; }
    // Form_Resize's part of the layout, run after the window placed its own controls.
    virtual void Form_Resize() {}
    // The widget behind an entry the graph part builds (graphs and their buttons), or null.
    virtual QWidget *entryWidget(MainEntry /*entry*/) const { return nullptr; }
    // Where sGraph stands in the window, once it exists.
    virtual std::optional<QRect> spectrumGraphGeometry() const { return std::nullopt; }
    // Measured-point marker k (1..10) of sGraph (spectrumGraph) or tGraph.
    virtual MarkerPosition markerPosition(bool /*spectrumGraph*/, int /*k*/) const { return {}; }
    // Where gridTemplate stands on the screen, once it exists.
    virtual std::optional<QRect> templateGridScreenGeometry() const { return std::nullopt; }
    // The current slot's cell of the template grid (row TemplateSlot, column TemplateSet)
    // made current, then the slot's overlays and that cell set from its record.
    virtual void SetTemplatePlotAttributes() {}
    // The graphs' side of removing template overlays (null: none).
    virtual TemplateOverlays *templateOverlays() { return nullptr; }

    // The graph buttons' handlers, and the Display menu (item i runs its button's handler).
    virtual void cmdSpec_Click() {}
    virtual void cmdTime_Click() {}
    virtual void cmdLog_Click() {}
    virtual void cmdScaleY_Click() {}
    virtual void cmdScaleX_Click() {}
    virtual void cmdShowRange_Click() {}
    virtual void cmdCursor_Click() {}
    virtual void cmdLockLimit_Click(int /*index*/) {}
    virtual void cmdShowMTG_Click() {}
    virtual void cmdStoreSpec_Click() {}
    virtual void mnuDisplay_Click(int /*index*/) {}
    // The Edit menu's "Erase Template File..." (asks first when ask is set).
    virtual void EraseTemplates(bool & /*ask*/) {}
    // The peak cursors of the shown graph one trace point on (step +1) or back (-1).
    virtual void NudgePeakCursors(int /*step*/) {}
    // The template overlays of the displayed channel drawn again.
    virtual void ReloadTemplateOverlays() {}
};

// The menu bar's own procedures (the window's own unless Deps gives others).
class MenuCommands
{
  public:
    virtual ~MenuCommands() = default;
    virtual void UpdateMenusByState() {}
    virtual void UpdateRecentFiles() {}
    virtual void mnuHelp_Click(int /*index*/) {}
};

// A main window without setup windows (tests of the window alone): nothing is shown or
// loaded, and the part picture and report writer are those the window was given, so there
// is one of each; without a given picture window, one that never loads.
class SetupWindowsStandIn : public SetupWindowsIface
{
  public:
    SetupWindowsStandIn(PictureWindowIface *picture, ReportWriterIface &reports)
        : m_picture(picture ? picture : &m_noPicture), m_reports(reports)
    {
    }
    int show(SetupWindow, bool) override { return 0; }
    bool isLoaded(SetupWindow) const override { return false; }
    PictureWindowIface &frmMTG() override { return *m_picture; }
    ReportWriterIface &reports() override { return m_reports; }

  private:
    class NoPictureWindow : public PictureWindowIface
    {
      public:
        void show() override {}
        bool isLoaded() const override { return false; }
        void Form_Unload(std::int16_t &) override {}
        void LoadPartPicture() override {}
        void clearPicture() override {}
        void CheckMTGwinPos() override {}
    };
    NoPictureWindow m_noPicture;
    PictureWindowIface *m_picture;
    ReportWriterIface &m_reports;
};
