// The main window's display tools: the setup windows it reaches, the graph toggles, the
// marker value labels, the status-grid selection and zoom, and the wave-file export.
#include "ndt_fixture.h"

#include <vector>

namespace
{

class RecordingPicture : public PictureWindowIface
{
  public:
    void show() override { ++shows; }
    bool isLoaded() const override { return false; }
    void Form_Unload(std::int16_t &) override { ++unloads; }
    void LoadPartPicture() override {}
    void clearPicture() override {}
    void CheckMTGwinPos() override {}
    int shows = 0;
    int unloads = 0;
};

class RecordingReports : public ReportWriterIface
{
  public:
    int GenerateReport(std::int16_t kind, std::int16_t openInEditor) override
    {
        calls.push_back({kind, openInEditor});
        return failWith;
    }
    std::vector<std::pair<int, int>> calls;
    int failWith = 0;
};

} // namespace

TEST_F(NdtTest, WithoutSetupWindowsTheStandInShowsNothingAndHandsOutTheWindowsOwnInterfaces)
{
    RecordingPicture picture;
    RecordingReports reports;
    for (const bool given : {false, true}) {
        SCOPED_TRACE(given);
        adjustDeps = [&](frmNDT::Deps &d) {
            if (given) {
                d.picture = &picture;
                d.reports = &reports;
            }
        };
        writeProject();
        start();
        SetupWindowsIface &sw = w->windows();
        EXPECT_EQ(sw.show(SetupWindow::frmLimitTool, false), 0);
        EXPECT_EQ(sw.show(SetupWindow::frmConfig, true), 0);
        EXPECT_FALSE(sw.isLoaded(SetupWindow::frmConfig));
        EXPECT_EQ(&sw.frmMTG(), &w->picture());
        EXPECT_EQ(&sw.reports(), &w->reports());
        if (given) {
            EXPECT_EQ(&sw.frmMTG(), &picture);
            EXPECT_EQ(&sw.reports(), &reports);
        }
        w->close();
        w.reset();
    }
}
