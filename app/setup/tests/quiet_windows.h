#pragma once
// A part-picture window that does nothing, for tests that make the setup windows without
// their own.
#include "dialogs_iface.h"

struct NoPicture : PictureWindowIface {
    void show() override {}
    bool isLoaded() const override { return false; }
    void Form_Unload(std::int16_t &) override {}
    void LoadPartPicture() override {}
    void clearPicture() override {}
    void CheckMTGwinPos() override {}
};
