// The whole chain as a rig: the library's real utility library, the kernel
// layer's default instance on the shipped machine file, vexa1 and the simulated
// card with the DSP program model, reached through the layer's test hook.
#include <stdexcept>

#include "kernel/testhook.h"
#include "rig.h"
#include "sim/dspcard/dspcard.h"

namespace gorlan::test
{

namespace
{

class ChainRig : public Rig
{
  public:
    ChainRig()
    {
        kern::testhook::instance();
        m_card = kern::testhook::dspCard(0);
        m_switches = kern::testhook::dspCardSwitches(0);
        m_model = static_cast<dspprog::Switches *>(kern::testhook::dspMemoryClientSwitches(0));
        if (!m_card || !m_switches || !m_model)
            throw std::runtime_error("the default machine has no DSP card with the program model");
        reset();
    }
    ~ChainRig() override { reset(); }

    dspprog::Switches &model() override { return *m_model; }
    void setAllOnes(bool on) override { m_switches->allOnesAfterLoad = on; }
    void setStuckBit(bool on, uint32_t address) override
    {
        m_switches->stuckAddress = address;
        m_switches->stuckMask = 4;
        m_switches->stuckValue = 0;
        m_switches->stuckBit = on;
    }
    uint32_t peek(uint32_t a) override { return m_card->memory().readWord(a); }
    void poke(uint32_t a, uint32_t v) override { m_card->memory().writeWord(a, v); }

  private:
    void reset()
    {
        m_switches->allOnesAfterLoad = false;
        m_switches->stuckBit = false;
        m_model->badCompletion = false;
        m_model->echoOtherCode = false;
        m_model->ignoreMailbox = false;
        m_model->neverReady = false;
        m_model->invalidCalibration = false;
        m_model->moduleChannels = 0;
        m_model->strikeMode = dspprog::StrikePaced;
        m_model->strikeRequests = 0;
    }
    sim::DspCard *m_card = nullptr;
    sim::DspCardSwitches *m_switches = nullptr;
    dspprog::Switches *m_model = nullptr;
};

} // namespace

Rig *makeRig()
{
    return new ChainRig();
}

} // namespace gorlan::test
