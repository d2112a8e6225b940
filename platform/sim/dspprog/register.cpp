// libdspprog.so: registers the DSP program model as the card's DSP-memory
// client "dspprog" when the kernel layer loads it for a card whose hardware
// entry names it (memclient = dspprog). Keys of that entry:
//   memclient.channels = 8   ; the input module's channel count in the calibration block
#include <memory>

#include "dspprog.h"
#include "kernel/simbus.h"

namespace
{

struct Registrar {
    Registrar()
    {
        sim::registerDspMemoryClient("dspprog",
                                     [](sim::DspMemoryAccess &memory, const kern::MachineSection &entry) {
                                         dspprog::Config config;
                                         config.moduleChannels = int(entry.number("memclient.channels", 8));
                                         return std::unique_ptr<sim::DspMemoryClient>(
                                             std::make_unique<dspprog::DspProgramModel>(memory, config));
                                     });
    }
} g_registrar;

} // namespace
