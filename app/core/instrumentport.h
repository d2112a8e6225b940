#pragma once
// The portable instrument as the main window and the configuration dialog reach it: the
// outside library's root object and device, the release of the hardware, the saving of the
// device configuration and the re-arm. The default does nothing (no instrument library).
#include <QString>

#include "errors.h"

class InstrumentPort
{
  public:
    virtual ~InstrumentPort() = default;
    // The root object of the outside acquisition library (InitGlobals creates it every start).
    virtual void createSystem() {}
    virtual void releaseSystem() {}
    // Whether an instrument device object exists (InstrDevice).
    virtual bool hasDevice() const { return false; }
    // Stops and drops the instrument's acquisition object and resets the modules and channels
    // of every device of the root object (creating the root object when there is none).
    virtual OrvoError ReleaseHardware() { return {}; }
    // Makes the outside library write its current device configuration to `path`.
    virtual OrvoError SaveConfiguration(const QString & /*path*/) { return {}; }
    virtual OrvoError ShutdownHardware() { return {}; }
    // Re-arms the instrument for the next hit (AcqDevice.Rearm).
    virtual OrvoError Rearm() { return {}; }
};
