// Kernel instances: building the machine, the threads, the drivers, the
// default instance and its shutdown at process exit.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "outsidefile.h"

namespace kern {

void releaseAllMemory(Instance::Impl *impl);
bool parseRegValue(const std::string &name, const std::string &text, RegValue *v, std::string *why);

// ---- per-thread context -----------------------------------------------------

namespace {
// Each thread has its own slot, null until a scope sets it, so a thread that enters driver code or
// calls the layer needs a ContextScope or InstanceScope first.
thread_local Instance::Impl *t_instance = nullptr;
std::atomic<Instance::FaultHandler> g_faultHandler{nullptr};

// abort() runs no atexit handlers, so destroyDefault does not shut the default instance down after
// a fault handled here.
void defaultFault(const char *what)
{
    std::fprintf(stderr, "kernel layer: fault: %s\n", what);
    std::fflush(stderr);
    std::abort();
}
} // namespace

Instance::Impl *threadInstance()
{
    return t_instance;
}

// The previous pointer is kept so that scopes nest: when code working for one instance enters
// another and leaves it, the thread works for the first one again. A scope must end on the thread
// that began it, in reverse order of creation.
ContextScope::ContextScope(Instance::Impl *impl) : m_previous(t_instance)
{
    t_instance = impl;
}

ContextScope::~ContextScope()
{
    t_instance = m_previous;
}

// Uses the same thread slot as ContextScope, so the two kinds of scope can nest in each other.
InstanceScope::InstanceScope(Instance &instance) : m_previous(t_instance)
{
    t_instance = instance.impl();
}

InstanceScope::~InstanceScope()
{
    t_instance = m_previous;
}

Instance *currentInstance()
{
    return t_instance ? t_instance->self : nullptr;
}

// The text goes into the instance's debug output before the handler runs, because the default
// handler does not come back. An installed handler may return, and then the caller carries on
// after the fault.
void reportFault(const std::string &what)
{
    if (t_instance)
        t_instance->appendDebug("FAULT: " + what + "\n");
    Instance::FaultHandler h = g_faultHandler.load();
    (h ? h : defaultFault)(what.c_str());
}

// Returns null after the fault when an installed handler returns, so a caller has to test the
// result before using it.
Instance::Impl *instanceOrFault(const char *what)
{
    if (!t_instance)
        reportFault(std::string(what) + " called outside any kernel instance");
    return t_instance;
}

void bugCheck(const char *what)
{
    reportFault(what ? what : "bug check");
}

// The handler is shared by the instances of the process. The return value is the previous one,
// null standing for the default, so passing it back restores the earlier state.
Instance::FaultHandler Instance::setFaultHandler(FaultHandler handler)
{
    return g_faultHandler.exchange(handler);
}

// ---- clock --------------------------------------------------------------------

namespace {
int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

// Taking the start time here makes a running clock begin near 0, while a virtual one does not read
// the steady clock until it is told to.
ClockImpl::ClockImpl(bool isVirtual) : m_bornVirtual(isVirtual), m_virtual(isVirtual), m_start(steadyNs()) {}

// Skipped time is added in both modes. A running clock started 5 s ago with 2 s skipped reads 7 s;
// a frozen one reads its frozen value plus the skips and moves by skips alone.
int64_t ClockImpl::nowNs() const
{
    if (m_virtual.load())
        return m_frozen.load() + m_skipped.load();
    return steadyNs() - m_start.load() + m_skipped.load();
}

// Freezes or resumes a clock that was built running. One built virtual ignores the call, and so
// does a clock already in the wanted state.
void ClockImpl::setRunning(bool running)
{
    std::lock_guard<std::mutex> lock(m_modeMutex);
    if (m_bornVirtual || running == !m_virtual.load())
        return;
    if (!running) {
        // The frozen value is stored before the mode flips, so a reader that sees the virtual mode
        // finds the new value. With a start of 100 and a steady time of 130, the clock freezes at
        // 30.
        m_frozen.store(steadyNs() - m_start.load());
        m_virtual.store(true);
    } else {
        // Moves the start forward by the length of the pause, so time continues where it stopped.
        // Frozen at 30 and resumed at steady time 200, the start becomes 170 and the clock again
        // reads 30 before skips.
        m_start.store(steadyNs() - m_frozen.load());
        m_virtual.store(false);
    }
}

// Zero and negative amounts are ignored, so a skip cannot turn the clock back.
void ClockImpl::skip(int64_t ns)
{
    if (ns > 0)
        m_skipped.fetch_add(ns);
}

// Delivers one callback for each whole tick period since the last one, giving it the tick's own
// time rather than the current time. With the last tick at 3 periods and the clock at 5.5, it
// delivers 4 and 5 and leaves the half. The mutex is held during the callbacks, so a callback must
// not lead back here, as step() on a virtual clock would.
void ClockImpl::runDueTicks()
{
    std::lock_guard<std::mutex> lock(m_tickMutex);
    // Read once, so time that passes while the callbacks run is left to the next call and the loop
    // has a fixed end.
    const int64_t now = nowNs();
    while (m_lastTick.load() + kTickNs <= now && !stopping.load()) {
        const int64_t t = m_lastTick.load() + kTickNs;
        if (onTick)
            onTick(t);
        // Stored after the callback returns: step() watches this value and takes it to mean that
        // the tick's work is done.
        m_lastTick.store(t);
        m_ticks.fetch_add(1);
    }
}

// On a virtual or frozen clock the ticks run in the caller's thread and are finished on return. On
// a running clock the simulation thread delivers them, and this call waits for it.
void ClockImpl::step(int64_t ns)
{
    if (ns <= 0)
        return;
    skip(ns);
    if (m_virtual.load()) {
        runDueTicks();
        return;
    }
    // The simulation thread catches up; wait (bounded) until it has.
    const int64_t target = nowNs();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The same test as in runDueTicks, so the wait ends once no tick up to the target is due. The
    // time limit and the stop flag keep it from hanging when the simulation thread is stuck or
    // ending.
    while (!stopping.load() && m_lastTick.load() + kTickNs <= target && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// ---- the bus ------------------------------------------------------------------

void PortDevice::portReadBlock(uint32_t port, unsigned width, void *buffer, size_t count)
{
    // Packs the values without gaps: with width 2, access 3 lands at byte 6. memcpy copies the
    // first bytes of the value, the low ones on a little-endian host, and lets the buffer have any
    // alignment. The width must not exceed 4, the size of the value.
    auto *b = static_cast<uint8_t *>(buffer);
    for (size_t i = 0; i < count; ++i) {
        uint32_t v = portRead(port, width);
        std::memcpy(b + i * width, &v, width);
    }
}

void PortDevice::portWriteBlock(uint32_t port, unsigned width, const void *buffer, size_t count)
{
    auto *b = static_cast<const uint8_t *>(buffer);
    for (size_t i = 0; i < count; ++i) {
        // Zeroed so that a 1 or 2 byte access passes on clear upper bytes.
        uint32_t v = 0;
        std::memcpy(&v, b + i * width, width);
        portWrite(port, width, v);
    }
}

void BusImpl::mapPorts(uint32_t base, uint32_t length, PortDevice *device)
{
    // Ranges are half open: base 0x300 with length 0x10 covers 0x300 to 0x30F.
    ports.push_back({base, base + length, device});
}

void BusImpl::unmapPorts(PortDevice *device)
{
    std::erase_if(ports, [&](const PortRange &r) { return r.device == device; });
}

// Searches in mapping order, so where two ranges overlap the one mapped first answers.
PortDevice *BusImpl::findPort(uint32_t port, uint32_t *) const
{
    for (const auto &r : ports)
        if (port >= r.base && port < r.end)
            return r.device;
    return nullptr;
}

PortDevice *BusImpl::portDeviceAt(uint32_t port) const
{
    return findPort(port, nullptr);
}

void BusImpl::mapMemory(uint64_t physical, uint64_t length, MemoryDevice *device)
{
    memory.push_back({physical, physical + length, device});
    // No pool frame ever lies under a device window.
    std::lock_guard<std::mutex> lock(m_impl->poolMutex);
    m_impl->frames.reserve(physical, length);
}

// Takes away the device's windows but leaves the frames that mapMemory reserved as they are.
void BusImpl::unmapMemory(MemoryDevice *device)
{
    std::erase_if(memory, [&](const MemRange &r) { return r.device == device; });
}

void BusImpl::raiseInterrupt(unsigned line)
{
    // Pending lines are bits of a 64-bit word, and a shift by 64 or more is undefined.
    if (line >= 64)
        return;
    {
        std::lock_guard<std::mutex> lock(m_impl->irqMutex);
        // Raising a line whose bit is still set changes nothing, so two raises before the
        // interrupt thread takes the bit leave one pending interrupt.
        m_impl->pendingLines |= uint64_t(1) << line;
    }
    m_impl->irqCv.notify_all();
}

// The list has no lock of its own. A change must not overlap tickHardware, which walks it, and a
// ticker must not add or remove entries from within tick().
void BusImpl::addTicker(Ticker *ticker)
{
    m_impl->tickers.push_back(ticker);
}

void BusImpl::removeTicker(Ticker *ticker)
{
    std::erase(m_impl->tickers, ticker);
}

void BusImpl::plantForeignClaim(const Resource &resource)
{
    std::lock_guard<std::mutex> lock(m_impl->claimsMutex);
    // A claim without an owner matches no driver, so it stays when loadDriver and unloadDrivers
    // withdraw the claims of a driver.
    m_impl->claims.push_back({nullptr, nullptr, resource});
}

bool BusImpl::addPciFunction(uint32_t bus, uint32_t slot, PciFunction *function)
{
    if (bus > 255 || slot > 31 || !function)
        return false;
    // The bus sits above the low eight bits and the slot within them, so bus 2, slot 5 gives key
    // 0x205 and no two pairs share a key. emplace keeps an existing entry and reports false when
    // the slot is taken.
    return pciFunctions.emplace(bus << 8 | slot, function).second;
}

void BusImpl::removePciFunction(PciFunction *function)
{
    std::erase_if(pciFunctions, [&](const auto &kv) { return kv.second == function; });
}

void BusImpl::addPciBus(uint32_t bus)
{
    if (bus <= 255)
        pciBuses.insert(bus);
}

// ---- hardware types -----------------------------------------------------------

namespace {
// The mutex and the map are function-local statics, built on first call, so a type can be
// registered from a static initializer whatever order the initializers run in.
std::mutex &hardwareTypesMutex()
{
    static std::mutex m;
    return m;
}
std::map<std::string, HardwareFactory> &hardwareTypes()
{
    static std::map<std::string, HardwareFactory> m;
    return m;
}
} // namespace

void registerHardwareType(const std::string &type, HardwareFactory factory)
{
    std::lock_guard<std::mutex> lock(hardwareTypesMutex());
    hardwareTypes()[lower(type)] = factory;
}

// Null means that nobody registered the type, and build() then refuses the whole machine.
HardwareFactory findHardwareType(const std::string &type)
{
    std::lock_guard<std::mutex> lock(hardwareTypesMutex());
    auto it = hardwareTypes().find(lower(type));
    return it == hardwareTypes().end() ? nullptr : it->second;
}

// ---- building ---------------------------------------------------------------

namespace {

// Accepts both separators and drops empty parts, so "\a//b/" gives a and b, and an empty path
// gives no parts.
std::vector<std::string> splitPath(const std::string &path)
{
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            if (!cur.empty())
                parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        parts.push_back(cur);
    return parts;
}

} // namespace

RegNode *findChild(RegNode *n, const std::string &name)
{
    const std::string l = lower(name);
    for (RegNode *c : n->children)
        if (lower(c->name) == l)
            return c;
    return nullptr;
}

// Walks down from the root one key at a time and gives null at the first one missing. An empty
// path yields the root itself.
RegNode *findRegNode(Instance::Impl *impl, const std::string &relative)
{
    RegNode *n = impl->regRoot;
    for (const auto &p : splitPath(relative)) {
        n = findChild(n, p);
        if (!n)
            return nullptr;
    }
    return n;
}

// Builds in order of need: clock and bus first, since factories receive the bus, then folders,
// machine text, registry, driver list, hardware and finally threads. The clock has to exist before
// the first failing return, because create() then destroys the instance and stopAllThreads uses
// the clock.
Status Instance::Impl::build(std::string *error)
{
    if (options.systemTimeBase >= 0) {
        systemTimeBase = options.systemTimeBase;
    } else {
        // 100-ns units from 1601-01-01 to 1970-01-01, plus the real time now.
        const auto unixNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        // One unit is 100 ns, hence the division: one second of Unix time, 1,000,000,000 ns, adds
        // 10,000,000 units.
        systemTimeBase = 116444736000000000LL + unixNs / 100;
    }
    clock = std::make_unique<ClockImpl>(options.virtualClock);
    clock->onTick = [this](int64_t now) { tickHardware(now); };
    bus = std::make_unique<BusImpl>(this);
    codeFolder = options.codeFolder.empty() ? executableFolder() : options.codeFolder;
    if (!options.programFolder.empty()) {
        // An ORVO_HOME that is set but empty counts as unset.
        programFolder = options.programFolder;
    } else if (const char *home = std::getenv("ORVO_HOME"); home && *home) {
        programFolder = home;
    } else {
        programFolder = codeFolder;
    }

    std::string text;
    std::string origin = "machine text";
    if (!options.machineText.empty()) {
        text = options.machineText;
    } else {
        std::vector<std::string> candidates;
        if (!options.machineFile.empty()) {
            // A file named in the options is the sole candidate; the folders are not tried when it
            // is missing.
            candidates.push_back(options.machineFile);
        } else {
            candidates.push_back(programFolder + "/machine.ini");
            candidates.push_back(codeFolder + "/machine.ini");
        }
        bool found = false;
        for (const auto &c : candidates) {
            std::string why;
            const orvo::OutsideRead r = orvo::readOutsideFile(c, &text, &why);
            if (r == orvo::OutsideRead::Refused) {
                // Something stands there but is no file to read: refused, not
                // passed over for the next folder's file.
                if (error)
                    *error = "machine file " + c + " " + why;
                return STATUS_INVALID_PARAMETER;
            }
            if (r == orvo::OutsideRead::Ok) {
                origin = c;
                found = true;
                break;
            }
        }
        if (!found) {
            // The message names the first candidate, the preferred place, even when both folders
            // were tried.
            if (error)
                *error = "machine file not found: " + candidates.front();
            return STATUS_OBJECT_NAME_NOT_FOUND;
        }
    }
    if (!parseMachine(text, origin, &sections, error))
        return STATUS_INVALID_PARAMETER;

    // Registry.
    regNodes.push_back(std::make_unique<RegNode>());
    // Nodes are owned through unique_ptr, so the plain pointers for root, parent and children stay
    // valid while the vector grows.
    regRoot = regNodes.back().get();
    for (const auto &s : sections) {
        if (s.kind != "registry")
            continue;
        RegNode *n = regRoot;
        // Creates the keys missing on the way, so a section for "a\b" makes a first when it has
        // none of its own. Sections with the same path, in any letter case, fill one node.
        for (const auto &p : splitPath(s.name)) {
            RegNode *c = findChild(n, p);
            if (!c) {
                regNodes.push_back(std::make_unique<RegNode>());
                c = regNodes.back().get();
                c->name = p;
                c->parent = n;
                n->children.push_back(c);
            }
            n = c;
        }
        for (const auto &kv : s.values) {
            RegValue v;
            std::string why;
            if (!parseRegValue(kv.first, kv.second, &v, &why)) {
                if (error)
                    *error = origin + ": [registry " + s.name + "] " + kv.first + ": " + why;
                return STATUS_INVALID_PARAMETER;
            }
            // A repeated value name, compared without case, replaces the earlier value.
            std::erase_if(n->values, [&](const RegValue &o) { return lower(o.name) == lower(v.name); });
            n->values.push_back(std::move(v));
        }
    }

    // Driver services: top-level keys with an ImagePath.
    for (RegNode *c : regRoot->children) {
        // Just the direct children of the root are searched, so an ImagePath in a deeper key
        // starts no driver.
        for (const auto &v : c->values) {
            if (lower(v.name) == "imagepath" && v.type == REG_SZ) {
                auto rec = std::make_unique<DriverRecord>();
                rec->service = c->name;
                // Cuts the string at its first null character; when there is none, find gives npos
                // and the whole text is kept.
                rec->image = v.data.substr(0, v.data.find('\0'));
                for (const auto &b : options.builtinDrivers)
                    if (lower(b.first) == lower(c->name))
                        rec->entry = b.second;
                drivers.push_back(std::move(rec));
            }
        }
    }

    // Hardware.
    ContextScope ctx(this);
    for (const auto &s : sections) {
        if (s.kind != "hardware")
            continue;
        const std::string type = s.get("type");
        HardwareFactory f = findHardwareType(type);
        if (!f) {
            if (error)
                *error = origin + ":" + std::to_string(s.line) + ": unknown hardware type '" + type + "'";
            return STATUS_INVALID_PARAMETER;
        }
        std::string why;
        auto hw = f(*bus, s, &why);
        // One refused entry fails the whole build, so a created instance holds a device for every
        // hardware section.
        if (!hw) {
            if (error)
                *error = origin + ":" + std::to_string(s.line) + ": " + why;
            return STATUS_INVALID_PARAMETER;
        }
        // Hardware and names grow together, so one index fits both in hardware() and
        // hardwareName().
        hardware.push_back(std::move(hw));
        hardwareNames.push_back(s.name);
    }
    // Started last, so the steps above fill the registry and hardware lists before the instance's
    // own threads run, and a failed build has no threads to stop.
    startThreads();
    return STATUS_SUCCESS;
}

// Sets the context itself because a stepped virtual clock calls this from a thread that may belong
// to no instance.
void Instance::Impl::tickHardware(int64_t nowNs)
{
    ContextScope ctx(this);
    for (Ticker *t : tickers)
        t->tick(nowNs);
}

void Instance::Impl::appendDebug(const std::string &text)
{
    std::lock_guard<std::mutex> lock(logMutex);
    debugText += text;
    // Past 1 MiB the oldest text is dropped down to the last 512 KiB, so trimming happens now and
    // then and not at each append. At 1,048,600 bytes, the first 524,312 go and 524,288 remain;
    // the cut may fall inside a line.
    if (debugText.size() > (1u << 20))
        debugText.erase(0, debugText.size() - (1u << 19));
    if (std::getenv("ORVO_KERNEL_DEBUG"))
        std::fputs(text.c_str(), stderr);
}

// ---- threads --------------------------------------------------------------------

void Instance::Impl::startThreads()
{
    irqThread = std::thread([this] { deliverInterrupts(); });
    dpcThread = std::thread([this] { runDpcs(); });
    workThread = std::thread([this] { runWork(); });
    // With a virtual clock the ticks come from step(), so there is no simulation thread and
    // stopAllThreads finds nothing to join for it.
    if (!clock->isVirtual())
        simThread = std::thread([this] { runSimulation(); });
}

void Instance::Impl::runSimulation()
{
    ContextScope ctx(this);
    while (!clock->stopping.load()) {
        // A clock can be frozen while this thread lives. The thread then keeps polling but leaves
        // the ticks to step().
        if (!clock->isVirtual())
            clock->runDueTicks();
        std::unique_lock<std::mutex> lock(clock->tickWaitMutex);
        // The stop flag is set without this mutex, so a notification can be missed; the timeout
        // limits the delay to about 500 microseconds.
        clock->tickWaitCv.wait_for(lock, std::chrono::microseconds(500), [&] { return clock->stopping.load(); });
    }
}

void Instance::Impl::postWork(std::function<void()> fn)
{
    {
        std::lock_guard<std::mutex> lock(workMutex);
        work.push_back(std::move(fn));
    }
    // Both the worker and waitWorkIdle sleep on this condition, so waking a single thread could
    // wake the wrong one.
    workCv.notify_all();
}

void Instance::Impl::waitWorkIdle()
{
    std::unique_lock<std::mutex> lock(workMutex);
    // The running count is needed because runWork takes an item off the queue before running it. A
    // work item must not call this, since it would wait for itself.
    workCv.wait(lock, [&] { return work.empty() && workRunning == 0; });
}

void Instance::Impl::runWork()
{
    ContextScope ctx(this);
    std::unique_lock<std::mutex> lock(workMutex);
    for (;;) {
        workCv.wait(lock, [&] { return stopThreads || !work.empty(); });
        // Leaves only when the queue is empty, so work queued before the stop still runs.
        if (work.empty() && stopThreads)
            return;
        auto fn = std::move(work.front());
        work.pop_front();
        ++workRunning;
        // The item runs without the mutex, so it can post further work.
        lock.unlock();
        fn();
        lock.lock();
        --workRunning;
        workCv.notify_all();
    }
}

// Ends the threads one after another, waiting for each before stopping the next. Hardware ticks
// stop first, while the work, deferred-call and interrupt threads can still take what the last
// ticks produced.
void Instance::Impl::stopAllThreads()
{
    clock->stopping.store(true);
    clock->tickWaitCv.notify_all();
    if (simThread.joinable())
        simThread.join();
    {
        std::lock_guard<std::mutex> l(workMutex);
        // The one flag is set again under the mutex of each thread, so a thread that tests it
        // while holding that mutex cannot miss the wake-up between its test and its sleep.
        stopThreads = true;
    }
    workCv.notify_all();
    if (workThread.joinable())
        workThread.join();
    {
        std::lock_guard<std::mutex> l(dpcMutex);
        stopThreads = true;
    }
    dpcCv.notify_all();
    if (dpcThread.joinable())
        dpcThread.join();
    {
        std::lock_guard<std::mutex> l(irqMutex);
        stopThreads = true;
    }
    irqCv.notify_all();
    if (irqThread.joinable())
        irqThread.join();
}

// ---- drivers ----------------------------------------------------------------------

Status Instance::Impl::loadDriver(DriverRecord &rec)
{
    using EntryFn = Status (*)(Driver *, const char *);
    // A linked-in entry point skips the module search, and the record then has no module to close.
    EntryFn entry = rec.entry;
    if (!entry) {
        if (!isBareFileName(rec.image)) {
            // The machine file may sit where operators write: it names a
            // module of the code folder, never a library of its own choosing.
            std::fprintf(stderr,
                         "kernel layer: [registry %s] ImagePath '%s' refused: a driver image is a bare file "
                         "name in the code folder\n",
                         rec.service.c_str(), rec.image.c_str());
            appendDebug("driver " + rec.service + ": image path refused: " + rec.image + "\n");
            return STATUS_NOT_FOUND;
        }
        // The code folder is the executable's; the layer's own folder is the
        // same in an installed station and the build's bin/ for tests.
        std::vector<std::string> paths{codeFolder + "/" + rec.image, libraryFolder() + "/" + rec.image};
        // The code folder is tried first, so its module wins when both folders hold one of that
        // name.
        for (const auto &p : paths) {
            // Kept mapped after the last instance lets go of it: a module keeps
            // no state of its own, and instrumentation (coverage, sanitizer
            // reports) may still refer to its code.
            rec.module = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
            if (rec.module)
                break;
        }
        if (!rec.module) {
            // dlerror describes the last failed attempt, which is the one in the library folder.
            const char *why = dlerror();
            appendDebug("driver " + rec.service + ": cannot load " + rec.image + ": " + (why ? why : "?") + "\n");
            return STATUS_NOT_FOUND;
        }
        entry = reinterpret_cast<EntryFn>(dlsym(rec.module, "DriverEntry"));
        if (!entry) {
            appendDebug("driver " + rec.service + ": no DriverEntry in " + rec.image + "\n");
            dlclose(rec.module);
            rec.module = nullptr;
            return STATUS_NOT_FOUND;
        }
    }
    rec.driver = std::make_unique<Driver>();
    rec.driver->name = rec.service;
    rec.driver->registryPath = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + rec.service;
    rec.driver->instance = self;
    Status s;
    {
        ContextScope ctx(this);
        // The context covers just the entry call. The path pointer refers to a string in the
        // Driver object, which stays in the record even when the entry fails.
        s = entry(rec.driver.get(), rec.driver->registryPath.c_str());
    }
    // Informational values count as success, since the test is for a clear top bit: 0x00000103
    // passes, 0x80000005 does not.
    if (!statusOk(s)) {
        appendDebug("driver " + rec.service + ": DriverEntry failed\n");
        // A driver that fails its entry cleans up itself; withdraw what it left.
        {
            std::lock_guard<std::mutex> lock(claimsMutex);
            std::erase_if(claims, [&](const Claim &c) { return c.driver == rec.driver.get(); });
        }
        if (rec.module) {
            dlclose(rec.module);
            rec.module = nullptr;
        }
        return s;
    }
    // Set only after a successful entry. unloadDrivers relies on it, so a driver whose entry
    // failed does not get its unload routine called.
    rec.loaded = true;
    return s;
}

// The caller holds driversMutex. The first call tries each driver once, going on after a failure,
// and returns the first failing status in list order; later calls find the same answer in the
// stored statuses.
Status Instance::Impl::startDriversLocked()
{
    if (driversTried) {
        for (auto &r : drivers)
            if (!statusOk(r->status))
                return r->status;
        return STATUS_SUCCESS;
    }
    driversTried = true;
    // Conflicts the hardware asks for are planted before any driver claims.
    Status all = STATUS_SUCCESS;
    for (auto &r : drivers) {
        r->status = loadDriver(*r);
        if (!statusOk(r->status) && statusOk(all))
            all = r->status;
    }
    return all;
}

// Goes through the list backwards, so drivers that started later go first. driversMutex is held
// while the unload routines run, so a routine must not call driverStarted or driverStatus, which
// lock it too. Modules stay open here and are closed in ~Instance.
void Instance::Impl::unloadDrivers()
{
    std::lock_guard<std::mutex> lock(driversMutex);
    for (auto it = drivers.rbegin(); it != drivers.rend(); ++it) {
        DriverRecord &r = **it;
        if (!r.loaded)
            continue;
        if (r.driver->unload) {
            ContextScope ctx(this);
            r.driver->unload(r.driver.get());
        }
        // Devices the driver left behind are removed with it.
        {
            std::lock_guard<std::mutex> l(nsMutex);
            for (auto &d : allDevices) {
                if (d->driver == r.driver.get() && !d->deleted) {
                    appendDebug("driver " + r.service + " left device " + d->name + "\n");
                    // The device is marked and its name withdrawn, but the object stays in the
                    // list, so pointers to it remain usable.
                    d->deleted = true;
                    deviceNames.erase(lower(d->name));
                }
            }
        }
        {
            std::lock_guard<std::mutex> l(claimsMutex);
            std::erase_if(claims, [&](const Claim &c) { return c.driver == r.driver.get(); });
        }
        r.loaded = false;
    }
}

// ---- shutdown ------------------------------------------------------------------

void Instance::Impl::shutdownAll()
{
    // The first caller does the work. This lets the destructor call shutdown() again after an
    // explicit one.
    if (shutDown.exchange(true))
        return;
    // Close the handles still open: cleanup and cancel now, close when done.
    std::vector<FileHandle *> open;
    {
        std::lock_guard<std::mutex> lock(handlesMutex);
        open.assign(handles.begin(), handles.end());
        // The extra reference keeps the handle in existence after closeHandle, until
        // releaseHandleRef below gives it back.
        for (FileHandle *h : open)
            h->refs.fetch_add(1);
    }
    for (FileHandle *h : open)
        closeHandle(h);
    // Requests still pending after cleanup are cancelled, then waited for.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (FileHandle *h : open) {
        std::vector<RequestImpl *> pending;
        {
            std::lock_guard<std::mutex> l(h->mutex);
            for (RequestImpl *rq : h->inFlight) {
                // Each request gets a reference while the list is locked, so it can be cancelled
                // and waited for after the lock is gone.
                rq->refs.fetch_add(1);
                pending.push_back(rq);
            }
        }
        for (RequestImpl *rq : pending) {
            kCancel(static_cast<AsyncOp *>(rq));
            std::unique_lock<std::mutex> l(rq->doneMutex);
            // The deadline is shared by all requests, about 5 s in total and not for each one. A
            // request that misses it is logged and the shutdown goes on.
            if (!rq->doneCv.wait_until(l, deadline, [&] { return rq->done; }))
                appendDebug("shutdown: a request did not complete\n");
            // Unlocked before the reference is given back, as that may be the last one and the
            // mutex lives inside the request.
            l.unlock();
            releaseRequestRef(rq);
        }
    }
    // Unlike the wait above, this one has no time limit: a work item that does not return holds up
    // the shutdown.
    waitWorkIdle();
    for (FileHandle *h : open) {
        h->dead.store(true);
        releaseHandleRef(h);
    }

    unloadDrivers();
    {
        ContextScope ctx(this);
        flushQueuedDpcs();
    }
    // System threads a driver forgot to end are waited for briefly.
    for (auto &hw : hardware)
        hw->shutdown();
    stopAllThreads();
}

// ---- Instance -------------------------------------------------------------------

Instance::Instance(std::unique_ptr<Impl> impl) : m_impl(std::move(impl))
{
    m_impl->self = this;
}

Instance::~Instance()
{
    // Returns at once when shutdown() already ran. The bus belongs to m_impl, so it is still there
    // while the hardware below is destroyed.
    shutdown();
    // Hardware goes after the threads; its client modules after the hardware.
    m_impl->hardware.clear();
    releaseAllMemory(m_impl.get());
    for (void *m : m_impl->clientModules)
        dlclose(m);
    std::lock_guard<std::mutex> lock(m_impl->driversMutex);
    for (auto &r : m_impl->drivers)
        if (r->module)
            dlclose(r->module);
}

std::unique_ptr<Instance> Instance::create(const Options &options, std::string *error)
{
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    Impl *raw = impl.get();
    // The object wraps the Impl before build() runs, so the back pointer is set and a failed build
    // is cleaned up by the ordinary destructor. Plain new is used because make_unique cannot reach
    // the private constructor.
    std::unique_ptr<Instance> inst(new Instance(std::move(impl)));
    std::string why;
    if (!statusOk(raw->build(&why))) {
        if (error)
            *error = why;
        return nullptr;
    }
    return inst;
}

namespace {
std::mutex g_defaultMutex;
Instance *g_default = nullptr;

// The pointer is taken under the lock but deleted outside it, because the shutdown runs driver
// code and a call from there to defaultInstanceExists would otherwise block on the mutex.
void destroyDefault()
{
    Instance *d = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_defaultMutex);
        d = g_default;
        g_default = nullptr;
    }
    delete d;
}
} // namespace

Instance &Instance::defaultInstance()
{
    // Held for the whole build, so threads that race for the first use wait and share one
    // instance. Hardware factories run inside it and must not call defaultInstance().
    std::lock_guard<std::mutex> lock(g_defaultMutex);
    if (!g_default) {
        std::string error;
        auto inst = create(Options{}, &error);
        if (!inst) {
            // Without a usable machine file the machine is empty: every open
            // then fails with "not found" instead of the process ending here.
            std::fprintf(stderr, "kernel layer: %s; running with an empty machine\n", error.c_str());
            Options empty;
            // The text must not be empty, because empty text makes build() look for the machine
            // file again. The section holds no values, so no driver is listed.
            empty.machineText = "; no machine file could be read\n[registry empty]\n";
            inst = create(empty, &error);
            if (!inst)
                std::abort();
            inst->impl()->appendDebug("machine file: " + error + "\n");
        }
        g_default = inst.release();
        // Registered now, so it runs before the destructors of everything
        // built before the first use (the libraries that use the instance).
        std::atexit(destroyDefault);
    }
    return *g_default;
}

bool Instance::defaultInstanceExists()
{
    std::lock_guard<std::mutex> lock(g_defaultMutex);
    return g_default != nullptr;
}

Status Instance::startDrivers()
{
    std::lock_guard<std::mutex> lock(m_impl->driversMutex);
    // shutdownAll sets this flag before unloadDrivers takes driversMutex. A start therefore either
    // finishes before the unload begins or sees the flag and starts nothing.
    if (m_impl->shutDown.load())
        return STATUS_DELETE_PENDING;
    // driversTried is set in startDriversLocked, so the hardware gets this call once.
    if (!m_impl->driversTried) {
        // Fault switches that plant claims act now, before any driver claims.
        for (auto &hw : m_impl->hardware)
            hw->machineReady();
    }
    return m_impl->startDriversLocked();
}

// False for an unknown service, one not tried yet, one that failed and one already unloaded;
// driverStatus tells more.
bool Instance::driverStarted(const std::string &service) const
{
    std::lock_guard<std::mutex> lock(m_impl->driversMutex);
    for (auto &r : m_impl->drivers)
        if (lower(r->service) == lower(service))
            return r->loaded;
    return false;
}

Status Instance::driverStatus(const std::string &service) const
{
    std::lock_guard<std::mutex> lock(m_impl->driversMutex);
    for (auto &r : m_impl->drivers)
        if (lower(r->service) == lower(service))
            return r->status;
    return STATUS_NOT_FOUND;
}

Clock &Instance::clock()
{
    return *m_impl->clock;
}

SimBus &Instance::bus()
{
    return *m_impl->bus;
}

// Read without a lock: the list is filled during the build and stays as it is until the destructor
// clears it.
size_t Instance::hardwareCount() const
{
    return m_impl->hardware.size();
}

SimHardware *Instance::hardware(size_t index) const
{
    return index < m_impl->hardware.size() ? m_impl->hardware[index].get() : nullptr;
}

std::string Instance::hardwareName(size_t index) const
{
    return index < m_impl->hardwareNames.size() ? m_impl->hardwareNames[index] : std::string();
}

// Returns a copy made under the lock, so the caller can read it while drivers go on logging.
std::vector<ErrorLogEntry> Instance::errorLog() const
{
    std::lock_guard<std::mutex> lock(m_impl->logMutex);
    return m_impl->errorLog;
}

void Instance::clearErrorLog()
{
    std::lock_guard<std::mutex> lock(m_impl->logMutex);
    m_impl->errorLog.clear();
}

std::string Instance::debugOutput() const
{
    std::lock_guard<std::mutex> lock(m_impl->logMutex);
    return m_impl->debugText;
}

void Instance::clearDebugOutput()
{
    std::lock_guard<std::mutex> lock(m_impl->logMutex);
    m_impl->debugText.clear();
}

std::vector<std::string> Instance::links() const
{
    std::lock_guard<std::mutex> lock(m_impl->nsMutex);
    std::vector<std::string> r;
    for (const auto &kv : m_impl->links)
        r.push_back(kv.first);
    return r;
}

// Reads the name table, so a device whose name unloadDrivers withdrew no longer appears even
// though its object remains.
std::vector<std::string> Instance::devices() const
{
    std::lock_guard<std::mutex> lock(m_impl->nsMutex);
    std::vector<std::string> r;
    for (const auto &kv : m_impl->deviceNames)
        r.push_back(kv.first);
    return r;
}

void Instance::shutdown()
{
    m_impl->shutdownAll();
}

void Instance::failSystemThreadCreation(int successes)
{
    std::lock_guard<std::mutex> lock(m_impl->threadFaultMutex);
    m_impl->threadFailAfter = successes < 0 ? -1 : successes;
}

} // namespace kern
