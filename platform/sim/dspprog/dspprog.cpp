#include "dspprog.h"

#include "measure.h"

#include <cstring>
#include <mutex>

namespace dspprog
{

using namespace dspmap;

namespace
{

// The last message of a command is marked in the queue by this bit, which the
// message codes never use.
constexpr uint32_t kLastMark = 0x80000000u;

} // namespace

void sealCalibration(std::vector<uint8_t> &b)
{
    b.resize(kCalibrationBytes, 0);
    b[cal::kIdCheck] = cal::checksum(&b[cal::kIdBytes], cal::kIdLength);
    for (size_t g = 0; g < cal::kGroups; ++g) {
        b[cal::offsetCheck(g)] = cal::checksum(&b[cal::offsetGroup(g)], 16);
        b[cal::levelCheck(g)] = cal::checksum(&b[cal::levelGroup(g)], 16);
    }
}

std::vector<uint8_t> defaultCalibration(int moduleChannels)
{
    std::vector<uint8_t> b(kCalibrationBytes, 0);
    const char id[] = "CAL-SIM-";
    std::memcpy(&b[cal::kIdBytes], id, 8);
    b[cal::kValidMark] = 1;
    b[cal::kModuleChannels] = uint8_t(moduleChannels);
    for (size_t g = 0; g < cal::kGroups; ++g)
        for (size_t c = 0; c < 8; ++c)
            std::memcpy(&b[cal::levelGroup(g) + 4 * c], &cal::kNominalLevel, 4);
    sealCalibration(b);
    return b;
}

DspProgramModel::DspProgramModel(sim::DspMemoryAccess &memory, const Config &config)
    : m_mem(memory), m_config(config), m_eeprom(defaultCalibration(config.moduleChannels))
{
    m_commands[CmdApplyChannels] = [](DspProgramModel &m) { return m.done(); };
    m_commands[CmdBlockSize] = [](DspProgramModel &m) { return m.done(); };
    m_commands[CmdRaw36] = [](DspProgramModel &m) { return m.done(); };
    // Mode 4 takes effect in two steps; the host waits for both messages.
    m_commands[CmdAvgMode4] = [](DspProgramModel &m) { return m.done(2); };
    m_commands[CmdCalibration] = [](DspProgramModel &m) { return m.calibration(); };

    m_mem.watchHostWrites(kFlagWord, kFlagWord);
    m_measure = std::make_unique<MeasureUnit>(*this);
    for (uint32_t code : {CmdArm, CmdMeasureAverage})
        m_commands[code] = [code](DspProgramModel &m) {
            m.m_measure->startMeasurement(code);
            return Outcome{};
        };
    auto block = [](DspProgramModel &m) {
        m.m_measure->timeBlock();
        return m.done();
    };
    m_commands[CmdTimeBlock] = block;
    m_commands[CmdTimeBlockHammer] = block;
}

DspProgramModel::~DspProgramModel() = default;

void DspProgramModel::onHostWrite(uint32_t byteAddress, const uint32_t *, size_t count)
{
    // The host has read a message and cleared its flag bit: like the real
    // program, post the next one at once rather than a tick later. Only that
    // single write counts; the frame of a new command also clears the flag
    // word, and messages the host never read must not slip out before the
    // command drops them.
    if (byteAddress == kFlagWord && count == 1 && m_running && m_ready && m_mem.dspRunning())
        postNext();
}

void DspProgramModel::setCommand(uint32_t code, CommandFn fn)
{
    std::lock_guard lock(m_mem.cardLock());
    m_commands[code] = std::move(fn);
}

void DspProgramModel::setTickHandler(TickFn fn)
{
    std::lock_guard lock(m_mem.cardLock());
    m_tick = std::move(fn);
}

void DspProgramModel::post(uint32_t message, bool last)
{
    m_pending.push_back(message | (last ? kLastMark : 0));
}

std::vector<uint8_t> DspProgramModel::eeprom() const
{
    std::lock_guard lock(m_mem.cardLock());
    return m_eeprom;
}

DspProgramModel::Outcome DspProgramModel::done(int count)
{
    return Outcome{std::vector<uint32_t>(size_t(count), MsgDone)};
}

DspProgramModel::Outcome DspProgramModel::calibration()
{
    uint32_t control = m_mem.readWord(kEepromControl);
    if (control == kEepromWrite) {
        std::vector<uint32_t> words(kCalibrationWords);
        m_mem.readBlock(kCalibrationBlock, words.data(), words.size());
        std::memcpy(m_eeprom.data(), words.data(), kCalibrationBytes);
        return Outcome{{kCalibrationOk}};
    }
    if (control != kEepromRead)
        return Outcome{{MsgDone}}; // no transfer: nothing to report as done
    std::vector<uint8_t> block = m_eeprom;
    if (int n = m_switches.moduleChannels.load(); n != 0) {
        block[cal::kModuleChannels] = uint8_t(n);
        sealCalibration(block);
    }
    if (m_switches.invalidCalibration.load())
        block[cal::kValidMark] = 0;
    std::vector<uint32_t> words(kCalibrationWords);
    std::memcpy(words.data(), block.data(), kCalibrationBytes);
    m_mem.writeBlock(kCalibrationBlock, words.data(), words.size());
    return Outcome{{kCalibrationOk}};
}

void DspProgramModel::onRelease(uint32_t startAddress)
{
    m_pending.clear();
    m_ready = false;
    // Our program runs only from its entry, and only when our image is there.
    m_running = startAddress == kProgramEntry && m_mem.readWord(kBootWord) == kBootMark &&
                m_mem.readWord(kSignatureWord) == kProgramSignature;
    m_measure->onHalt();
    if (!m_running)
        return;
    m_mem.writeWord(kFlagWord, 0);
    m_measure->onRelease();
    m_bootCountdown = m_config.bootTicks;
}

void DspProgramModel::onHalt()
{
    m_running = false;
    m_ready = false;
    m_pending.clear();
    m_measure->onHalt();
}

void DspProgramModel::boot()
{
    // Initialised: the window tables are where the host can find them.
    m_mem.writeWord(kWindowTables, kWindowTable1);
    m_mem.writeWord(kWindowTables + 4, kWindowTable2);
    m_ready = true;
    if (!m_switches.neverReady.load())
        m_pending.push_back(MsgReady);
}

void DspProgramModel::takeCommand()
{
    uint32_t code = m_mem.readWord(kCommandWord);
    if (code == 0 || m_mem.readWord(kAnswerWord) != 0 || m_switches.ignoreMailbox.load())
        return;
    ++m_commandsTaken;
    m_pending.clear(); // a new command drops what the host never read
    m_measure->onCommand(code);
    m_mem.writeWord(kAnswerWord, 1);
    m_mem.writeWord(kCommandWord, m_switches.echoOtherCode.load() ? code + 1 : code);
    m_mem.writeWord(kCompletionWord, 0);

    Outcome out;
    if (auto it = m_commands.find(code); it != m_commands.end())
        out = it->second(*this);
    else
        out = done();
    m_mem.writeWord(kCompletionWord, m_switches.badCompletion.load() ? 2 : 1);
    for (size_t i = 0; i < out.messages.size(); ++i)
        post(out.messages[i], i + 1 == out.messages.size());
}

void DspProgramModel::postNext()
{
    if (m_pending.empty())
        return;
    uint32_t flag = m_mem.readWord(kFlagWord);
    if (flag & kFlagMessage)
        return; // the host has not read the previous one yet
    uint32_t entry = m_pending.front();
    m_pending.pop_front();
    bool last = (entry & kLastMark) != 0;
    m_mem.writeWord(kMessageWord, entry & ~kLastMark);
    m_mem.writeWord(kFlagWord,
                    (flag & ~(kFlagMessage | kFlagEndWait)) | kFlagMessage | (last ? kFlagEndWait : 0));
}

void DspProgramModel::onTick(int64_t nowNs)
{
    std::lock_guard lock(m_mem.cardLock());
    if (!m_running || !m_mem.dspRunning())
        return;
    if (m_bootCountdown > 0) {
        if (--m_bootCountdown == 0)
            boot();
        return;
    }
    takeCommand();
    m_measure->tick();
    if (m_tick)
        m_tick(*this, nowNs);
    postNext();
}

} // namespace dspprog
