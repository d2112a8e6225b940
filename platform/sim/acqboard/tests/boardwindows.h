#pragma once
// A simulated board's two windows as the driver's attach maps them: memory
// decoding enabled in the command word, then BAR 0 (the bridge, 256 bytes)
// and BAR 2 (the board, 8 KB). Inside an instance scope.
#include <cstdint>

#include "kernel/ddk.h"

struct BoardWindows {
    uint8_t *bridge = nullptr;
    uint8_t *regs = nullptr;

    void map(uint32_t bus, uint32_t slot)
    {
        const uint16_t command = 2;
        kern::writePciConfig(bus, slot, 4, &command, 2);
        uint32_t bar0 = 0, bar2 = 0;
        kern::readPciConfig(bus, slot, 0x10, &bar0, 4);
        kern::readPciConfig(bus, slot, 0x18, &bar2, 4);
        bridge = static_cast<uint8_t *>(kern::mapIoSpace(bar0, 256, false));
        regs = static_cast<uint8_t *>(kern::mapIoSpace(bar2, 8192, false));
    }
    void unmap()
    {
        if (bridge)
            kern::unmapIoSpace(bridge, 256);
        if (regs)
            kern::unmapIoSpace(regs, 8192);
        bridge = regs = nullptr;
    }
};
