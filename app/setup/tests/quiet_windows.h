#pragma once
// A part-picture window and a report writer that do nothing, for tests that make the setup
// windows without their own.
#include "dialogs_iface.h"

struct NoPicture : PictureWindowIface {
    void show() override {}
    bool isLoaded() const override { return false; }
    void Form_Unload(std::int16_t &) override {}
    void LoadPartPicture() override {}
    void clearPicture() override {}
    void CheckMTGwinPos() override {}
};
struct NoReports : ReportWriterIface {
    int GenerateReport(std::int16_t, std::int16_t) override { return 0; }
};
