/*
 * Connects to an acquisition device through the tiro library, sets up its channels and trigger,
 * arms it, then polls it and copies its scans out. Control runs from SetupAndArm through
 * ConnectHardware, which uses FindMatchingHardware or OpenDevice to get a module and InitICP to
 * fill the scan list; PollPortable and ReadScanBlock then work on the armed device. The steps
 * share m_system, m_device, m_acq and m_scanBuffer, and releaseHardware empties the first three
 * before a new device is chosen. A failing library call travels as a thrown LibraryFailure until a
 * routine turns it into a return code, a message or a stored OrvoError.
 */
#include "portable.h"

#include <QDateTime>
#include <QFile>

#include <cfenv>
#include <cmath>

#include "convert.h"
#include "messages.h"
#include "waitcursor.h"

namespace
{

// Returned by OpenDevice when the dialog ends with SelResult 2. ConnectHardware and
// FindMatchingHardware loop on it: they release everything, add a fresh device and show the dialog
// again.
constexpr qint32 kApplet = 32950;
// Group type codes that SetupChannels compares. The first two select a set-up path; kGroupOther is
// left out of the channel total, as is type 1.
constexpr std::int32_t kGroupKrx18 = 0x110023;
constexpr std::int32_t kGroupIcp = 0x10027;
constexpr std::int32_t kGroupOther = 0x110020;

// A library failure on its way to the routine that handles it.
struct LibraryFailure {
    OrvoError error;
};

OrvoError toOrvo(const tiro::Error &e)
{
    return OrvoError{e.number, e.source, e.description};
}

// Starts a failure that did not come from the library, in the same form as one that did, so that
// one catch clause handles both.
[[noreturn]] void raise(int number, const QString &source)
{
    throw LibraryFailure{makeError(number, source)};
}

// Unwraps a result or throws. A chain such as must(must(a).B()) therefore stops at the first
// failing call, and the calls after it are not made.
template <class T> T must(const tiro::Result<T> &r)
{
    if (!r)
        throw LibraryFailure{toOrvo(r.error())};
    return r.value();
}

void must(const tiro::Status &s)
{
    if (!s)
        throw LibraryFailure{toOrvo(s.error())};
}

// Asks the object for another of its interfaces. The null test comes first so that an empty
// reference is reported as ObjectNotSet instead of reaching the library.
template <class V> V view(const tiro::Object &o)
{
    if (o.isNull())
        raise(ErrNo::ObjectNotSet, QStringLiteral("PortableInstrument"));
    return must(o.template as<V>());
}

QString nameOf(const tiro::Object &o)
{
    return must(view<tiro::AcqNamedItem>(o).Name());
}

// nearest(): to the nearest integer, halves to even, as a 32-bit integer.
qint32 nearest(double v)
{
    // NaN has to be caught here: both comparisons of the range test below are false for it, so it
    // would pass through to the integer conversion.
    if (!std::isfinite(v))
        raise(ErrNo::Overflow, QStringLiteral("SetupAndArm"));
    const double r = std::nearbyint(v); // the default rounding mode: halves to even
    // The limits are tested after rounding: 2147483647.4 becomes 2147483647 and passes, while
    // 2147483647.5 becomes 2147483648 and raises Overflow. A conversion of an out-of-range double
    // to qint32 would be undefined behaviour.
    if (r < -2147483648.0 || r > 2147483647.0)
        raise(ErrNo::Overflow, QStringLiteral("SetupAndArm"));
    return qint32(r);
}

// The comparison is exact, in case and in length, so a type stored with a trailing blank matches
// nothing.
bool isType(const AppState &s, int ch, const char *type)
{
    return s.Project.Channels.ChanType(ch) == QLatin1String(type);
}

// Channel total that SetupChannels requires for each HardwareKind. An unlisted kind gives 0, so
// any hardware with counted channels is then reported as a mismatch.
int expectedChannels(qint16 kind)
{
    switch (kind) {
    case 2:
        return 8;
    case 3:
        return 4;
    case 4:
        return 5;
    default:
        return 0;
    }
}

std::int32_t cutoffStep(double f)
{
    if (f > 50000)
        return 0;
    const double bounds[] = {10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 50000};
    // Takes the index of the first bound that is not below f: 3000 passes 2000 and stops at 5000,
    // giving 8, while exactly 2000 gives 7. The bounds must stay in ascending order for this to
    // work.
    for (int i = 0; i < 12; ++i)
        if (f <= bounds[i])
            return i;
    return 0;
}

// VB's Str(): a blank before a number that is not negative.
QString str(qint64 n)
{
    return (n >= 0 ? QStringLiteral(" ") : QString()) + QString::number(n);
}

} // namespace

// The clock is kept as a callable that yields an OLE date, a count of days. CheckIEPE measures its
// interval in that unit.
PortableInstrument::PortableInstrument(AppState &state, MainWindowIface &window)
    : m_s(state), m_window(window), m_now([] { return dateTimeToOle(QDateTime::currentDateTime()); })
{
}

QString PortableInstrument::notDetectedText()
{
    return QStringLiteral("The Hardware that matches your configuration setup was not detected");
}

QString PortableInstrument::otherDeviceQuestion(const QString &name)
{
    return QStringLiteral("The Hardware device used in your last monitoring session could not be found.\n\n"
                          "However, a device matching the same configuration was found.  Do you want to\n"
                          "use the hardware configuration named: ") +
           name;
}

QString PortableInstrument::newConfigurationQuestion()
{
    return QStringLiteral("Orvo-NDT has detected a new hardware configuration, Continue?");
}

// The total fills %1 and the expected count fills %2, so the order of the two arg() calls matters.
QString PortableInstrument::channelCountText(int total, int expected)
{
    return QStringLiteral("The connected hardware channel count does not match your configuration.\n"
                          "You must change your project channel settings if you wish to use the\n"
                          "currently connected hardware.\n\n"
                          "The connected hardware contains %1 channels.  Your project settings\n"
                          "have been set for %2 channels.")
        .arg(total)
        .arg(expected);
}

// str() adds its own blank, so error 9 reads "Error =  9" with two blanks and error -9 reads
// "Error = -9" with one.
QString PortableInstrument::setupFailedText(int number)
{
    return QStringLiteral("Unable to Setup Hardware Device,  Error = ") + str(number);
}

// Yields after setting the text because the callers go straight on to library calls, during which
// the window would get no turn to show it. Other UI work may run during the yield.
void PortableInstrument::status(const QString &text)
{
    m_window.setStatusText(text);
    m_window.yieldToUi();
}

// ---- the root object and the release -------------------------------------------------------

void PortableInstrument::createSystem()
{
    m_system = tiro::createAcqSystem();
}

// Drops the references without clearing or closing anything, the scan list and the device before
// the root object they came from. releaseHardware is the routine that empties the hardware side.
void PortableInstrument::releaseSystem()
{
    m_acq = {};
    m_device = {};
    m_system = {};
}

void PortableInstrument::releaseHardware()
{
    // Nothing was ever opened, so there is nothing to empty. Callers can still rely on a usable
    // m_system after a normal return.
    if (m_system.isNull()) {
        m_system = tiro::createAcqSystem();
        return;
    }
    // The scan list is emptied before the channels it refers to go away with their modules below.
    if (!m_acq.isNull()) {
        must(view<tiro::AcqEditableCollection>(m_acq).Clear());
        m_acq = {};
    }
    // Works from the inside out: each module is reset, its groups and sub-lists are cleared, then
    // the module list, then the device list. Library collections are counted from 1. A failure at
    // any point throws, leaving the remaining steps undone and the old m_system in place.
    const qint32 devices = must(m_system.Count());
    for (qint32 d = 1; d <= devices; ++d) {
        const tiro::AcqCollection modules = must(must(m_system.Item(d)).Modules());
        const qint32 n = must(modules.Count());
        for (qint32 m = 1; m <= n; ++m) {
            const tiro::Object module = must(modules.Item(m));
            must(view<tiro::AcqModule>(module).Reset());
            const auto detail = view<tiro::AcqModuleDetail>(module);
            must(view<tiro::AcqEditableCollection>(must(detail.ChannelGroups())).Clear());
            for (auto sub : {detail.SubListA(), detail.SubListD(), detail.SubListB(), detail.SubListC()})
                must(view<tiro::AcqEditableCollection>(must(sub)).Clear());
        }
        must(view<tiro::AcqEditableCollection>(modules).Clear());
    }
    // Our own device reference goes before the device list is cleared and the root is closed; a
    // new root then replaces the closed one, ready for AddDevice or LoadConfiguration.
    m_device = {};
    must(view<tiro::AcqEditableCollection>(m_system).Clear());
    must(m_system.Close());
    m_system = tiro::createAcqSystem();
}

// Form of releaseHardware for callers that expect an error value rather than an exception. An
// empty OrvoError means success.
OrvoError PortableInstrument::ReleaseHardware()
{
    try {
        releaseHardware();
    } catch (const LibraryFailure &f) {
        return f.error;
    }
    return {};
}

OrvoError PortableInstrument::SaveConfiguration(const QString &path)
{
    if (m_system.isNull())
        return makeError(ErrNo::ObjectNotSet, QStringLiteral("SaveConfiguration"));
    const tiro::Status s = m_system.SaveConfiguration(path);
    return s ? OrvoError{} : toOrvo(s.error());
}

// clear() alone would keep the vector's capacity, so shrink_to_fit() is called to ask for the
// memory back. The next setupAndArm sizes the buffer again before arming.
OrvoError PortableInstrument::ShutdownHardware()
{
    m_scanBuffer.clear();
    m_scanBuffer.shrink_to_fit();
    return ReleaseHardware();
}

// Arms the held device again without touching its configuration, the scan list or m_scanBuffer, so
// it depends on an earlier SetupAndArm having prepared them.
OrvoError PortableInstrument::Rearm()
{
    if (m_device.isNull())
        return makeError(ErrNo::ObjectNotSet, QStringLiteral("Rearm"));
    const tiro::Status s = m_device.Rearm();
    return s ? OrvoError{} : toOrvo(s.error());
}

// Hands over the failure stored by PollPortable or ReadScanBlock and resets it, so a second call
// returns an empty error. Both routines return a plain "no" on failure; this call tells that apart
// from "nothing yet".
OrvoError PortableInstrument::takeError()
{
    return std::exchange(m_error, OrvoError{});
}

// ---- connection and matching ------------------------------------------------------------

qint32 PortableInstrument::ConnectHardware()
{
    ClsWaitCursor wait(m_window);
    qint32 code = 0;
    if (m_device.isNull()) {
        releaseHardware();
        bool restored = false;
        // The saved configuration is used when its file exists, loads with a nonzero result and
        // its first device holds exactly one module. In every other case restored stays false and
        // the user chooses a device.
        if (!m_s.InstrConfigPath.isEmpty() && QFile::exists(m_s.InstrConfigPath) &&
            must(m_system.LoadConfiguration(m_s.InstrConfigPath)) != 0) {
            m_device = must(m_system.Item(1));
            if (must(must(m_device.Modules()).Count()) == 1) {
                code = FindMatchingHardware();
                restored = true;
            }
        }
        if (!restored) {
            do {
                // Released on every pass, which also discards a loaded configuration that was not
                // usable and the device added by the previous pass.
                releaseHardware();
                m_device = must(m_system.AddDevice());
                code = OpenDevice(m_device);
            } while (code == kApplet);
        }
    }
    // The scan list is rebuilt at every start, a held device's included, so that it holds
    // each used channel once and in channel order.
    if (!m_acq.isNull()) {
        // Dropping the reference as well makes InitICP fetch the list from the current device
        // instead of reusing this one.
        must(view<tiro::AcqEditableCollection>(m_acq).Clear());
        m_acq = {};
    } else if (!m_device.isNull()) {
        must(view<tiro::AcqEditableCollection>(must(must(m_device.Acquisition()).ScanList())).Clear());
    }
    // The hardware is not released on this path; setupAndArm does that when it sees a negative
    // code.
    if (code != 0)
        return code;
    status(QStringLiteral("Connected to ") + nameOf(must(must(m_device.Modules()).Item(1))));
    // The count must be exactly four. When the channel total of a single module is wrong,
    // SetupChannels reports it and leaves the count at 0, so this message follows that one.
    if (InitICP() != 4) {
        showMessage(notDetectedText(), MessageService::Icon::Information, MessageService::Buttons::Ok);
        releaseHardware();
        return -7;
    }
    return 4;
}

// Compares type codes only; names are the caller's business. An empty module or an unreadable code
// counts as no match, and code 1038 matches only while HardwareKind is 2.
bool PortableInstrument::ModulesMatch(const tiro::AcqModule &configured, const tiro::AcqModule &trial)
{
    if (configured.isNull() || trial.isNull())
        return false;
    const auto a = configured.TypeCode();
    const auto b = trial.TypeCode();
    if (!a || !b)
        return false;
    return *a == *b && (*b != 1038 || m_s.Project.Prefs.HardwareKind == 2);
}

// Attaches one unit to the scratch device, brings it up as its type needs and tells whether it
// matches the configured module. The scratch module list is emptied afterwards, so the next trial
// starts from nothing.
bool PortableInstrument::trial(tiro::AcqDevice &scratch, int unit, const tiro::AcqModule &configured)
{
    tiro::AcqModule t;
    try {
        // If Attach fails, t stays empty and the comparison below says no. If a later step such as
        // Activate fails, t exists and its type code can still match, so true does not prove that
        // the module was activated.
        t = must(must(scratch.Units()).Attach(unit));
        const qint32 code = must(configured.TypeCode());
        if (code == 1038) {
            must(t.SetIdentity(nameOf(t)));
            must(t.SetIdentityOption(0));
            must(t.Activate());
            must(view<tiro::AcqModuleDetail>(t).Refresh());
        } else if (code == 1054 || code == 1055) {
            must(t.Activate());
            must(view<tiro::AcqModuleDetail>(t).Refresh());
        }
    } catch (const LibraryFailure &) {
        // The trial's set-up ends here; the comparison decides on what exists.
    }
    const bool same = ModulesMatch(configured, t);
    // The module reference is given up before the list that holds the module is cleared.
    t = {};
    if (auto modules = scratch.Modules())
        (void)tiro::Object(*modules).as<tiro::AcqEditableCollection>()->Clear();
    return same;
}

// Binds a configured module to the hardware under the given name. The identity is set before
// Activate, and the details are refreshed after it.
void PortableInstrument::identify(const tiro::AcqModule &module, const QString &name)
{
    must(view<tiro::AcqNamedItem>(module).SetName(name));
    must(module.SetIdentity(name));
    must(module.SetIdentityOption(0));
    must(module.Activate());
    must(view<tiro::AcqModuleDetail>(module).Refresh());
}

// Binds the module of a loaded configuration to a connected unit and returns 0, or returns -13. It
// tries name and type first, then type alone with the user's consent, and last lets the user pick
// a device. The scratch device takes the trial attachments, so the configured modules stay
// untouched until a match is found.
qint32 PortableInstrument::FindMatchingHardware()
{
    ClsWaitCursor wait(m_window);
    tiro::AcqDevice scratch;
    // The index is read at the moment of removal instead of being remembered from AddDevice.
    auto removeScratch = [&] {
        must(view<tiro::AcqEditableCollection>(m_system).Remove(must(scratch.Index())));
    };
    try {
        scratch = must(m_system.AddDevice());
        status(QStringLiteral("Scanning Hardware"));
        const tiro::AcqUnitList units = must(m_device.Units());
        const tiro::AcqCollection modules = must(m_device.Modules());
        const qint32 nu = must(units.Count());
        const qint32 nm = must(modules.Count());
        // Exact pass: name and type code.
        for (qint32 u = 1; u <= nu; ++u)
            for (qint32 m = 1; m <= nm; ++m) {
                const tiro::AcqUnitInfo unit = must(units.Item(u));
                const auto module = view<tiro::AcqModule>(must(modules.Item(m)));
                if (nameOf(module) != nameOf(unit) || must(module.TypeCode()) != must(unit.TypeCode()))
                    continue;
                must(view<tiro::AcqNamedItem>(module).SetName(nameOf(unit)));
                const QString name = nameOf(module);
                if (trial(scratch, u, module)) {
                    status(QStringLiteral("Initializing Hardware"));
                    identify(module, name);
                    removeScratch();
                    return 0;
                }
            }
        // Type pass: the type code alone, after a question.
        for (qint32 u = 1; u <= nu; ++u)
            for (qint32 m = 1; m <= nm; ++m) {
                const tiro::AcqUnitInfo unit = must(units.Item(u));
                const auto module = view<tiro::AcqModule>(must(modules.Item(m)));
                if (must(module.TypeCode()) != must(unit.TypeCode()))
                    continue;
                // The name is taken before the trial, since the question and identify() both need
                // it.
                const QString name = nameOf(must(must(scratch.Units()).Item(u)));
                if (!trial(scratch, u, module))
                    continue;
                // The question comes after a successful trial, so the user is not asked about a
                // unit that does not match. "No" moves on to the next pair, which may bring
                // another question.
                if (showMessage(otherDeviceQuestion(name), MessageService::Icon::Question,
                                MessageService::Buttons::YesNo) != MessageService::Answer::Yes)
                    continue;
                m_window.yieldToUi();
                identify(module, name);
                removeScratch();
                return 0;
            }
    } catch (const LibraryFailure &) {
        return -13; // the scratch device stays until the caller's release
    }
    // Fallback: the user's choice.
    try {
        // No pair was accepted. The scratch device goes first, then releaseHardware drops the
        // loaded configuration, so the choice below starts with a new device.
        must(view<tiro::AcqEditableCollection>(must(scratch.Modules())).Clear());
        removeScratch();
        showMessage(notDetectedText(), MessageService::Icon::Information, MessageService::Buttons::Ok);
        qint32 code = 0;
        do {
            releaseHardware();
            m_device = must(m_system.AddDevice());
            code = OpenDevice(m_device);
        } while (code == kApplet);
        // Any failing code becomes -13 here, including the -15 that ConnectHardware would pass on
        // from its own call to OpenDevice.
        if (code != 0)
            return -13;
        return must(must(m_device.Modules()).Count()) > 0 ? 0 : -13;
    } catch (const LibraryFailure &) {
        if (showMessage(newConfigurationQuestion(), MessageService::Icon::Exclamation,
                        MessageService::Buttons::YesNo) != MessageService::Answer::Yes)
            return -13;
        return chooseAgain();
    }
}

// One last attempt after the fallback has failed. It shows the dialog once, without the kApplet
// loop, so that code ends as -13 like any other nonzero one.
qint32 PortableInstrument::chooseAgain()
{
    try {
        if (!m_acq.isNull()) {
            must(view<tiro::AcqEditableCollection>(m_acq).Clear());
            m_acq = {};
        }
        releaseHardware();
        m_device = must(m_system.AddDevice());
        const qint32 code = OpenDevice(m_device);
        return code == 0 && must(must(m_device.Modules()).Count()) > 0 ? 0 : -13;
    } catch (const LibraryFailure &) {
        return -13;
    }
}

// Lets the user choose a unit and attaches it to the given device. Returns 0 when a module is up,
// -15 when the dialog ends with SelResult 0, kApplet for SelResult 2, -11 for a type code without
// a set-up here, and -13 after a failure.
qint32 PortableInstrument::OpenDevice(tiro::AcqDevice &device)
{
    ClsWaitCursor wait(m_window);
    qint32 result = -13;
    bool failed = false;
    QString chosenName;
    qint32 chosenCode = -1;
    {
        // The normal pointer is shown while the user works in the dialog, and the hourglass
        // returns afterwards. The inner block ends the dialog's life before the device's units are
        // queried.
        wait.setCursor(kPointerDefault);
        frmDevSel dialog(m_system, m_window, m_window.ownerWindow(), m_applet);
        // Tested twice: a dialog that failed while being built is not run, and one that failed
        // while running is caught by the second test.
        if (!dialog.failure()) {
            m_runner->run(dialog);
        }
        wait.setCursor(kPointerHourglass);
        if (dialog.failure()) {
            failed = true;
        } else if (dialog.SelResult == 0) {
            return -15;
        } else if (dialog.SelResult == 2) {
            return kApplet;
        } else {
            chosenName = dialog.SelDeviceName;
            chosenCode = dialog.SelTypeCode;
        }
    } // unloaded: the scratch device is removed
    try {
        // An empty LibraryFailure serves as a jump to the clean-up below. Its error content is not
        // read there.
        if (failed)
            throw LibraryFailure{};
        status(QStringLiteral("Querying Hardware Device: ") + chosenName);
        const tiro::AcqUnitList units = must(device.Units());
        const qint32 n = must(units.Count());
        if (n == 0)
            throw LibraryFailure{};
        qint32 taken = n; // the chosen unit gone: the last one
        for (qint32 u = 1; u <= n; ++u) {
            const tiro::AcqUnitInfo unit = must(units.Item(u));
            // The unit is looked up again by name and type code because the list may have changed
            // since the dialog was filled. With three units and no match, taken stays 3.
            if (nameOf(unit) == chosenName && must(unit.TypeCode()) == chosenCode) {
                taken = u;
                break;
            }
        }
        const qint32 code = must(must(units.Item(taken)).TypeCode());
        if (code == 1038) {
            const tiro::AcqModule m = must(units.Attach(taken));
            must(view<tiro::AcqNamedItem>(m).SetName(chosenName));
            must(m.SetIdentity(nameOf(m)));
            must(m.SetIdentityOption(0));
            must(m.Activate());
            must(view<tiro::AcqModuleDetail>(m).Refresh());
            result = 0;
        } else if (code == 1054 || code == 1055) {
            const tiro::AcqModule m = must(units.Attach(taken));
            must(m.Activate());
            must(view<tiro::AcqModuleDetail>(m).Refresh());
            result = 0;
        } else {
            result = -11;
        }
        status(QStringLiteral("Initializing Hardware"));
    } catch (const LibraryFailure &) {
        // Every module reset and emptied, then the module list cleared.
        result = -13;
        // Clean-up reads each result without must(), so one failing call does not stop the rest or
        // throw out of this handler.
        if (auto modules = device.Modules()) {
            const qint32 n = modules->Count().valueOr(0);
            for (qint32 i = 1; i <= n; ++i) {
                const auto o = modules->Item(i);
                if (!o)
                    continue;
                if (auto m = o->as<tiro::AcqModule>())
                    (void)m->Reset();
                if (auto d = o->as<tiro::AcqModuleDetail>()) {
                    for (auto list : {d->ChannelGroups(), d->SubListA(), d->SubListD(), d->SubListC()})
                        if (list)
                            (void)tiro::Object(*list).as<tiro::AcqEditableCollection>()->Clear();
                }
            }
            (void)tiro::Object(*modules).as<tiro::AcqEditableCollection>()->Clear();
        }
    }
    // Only the newest module stays.
    if (auto modules = device.Modules()) {
        // Older modules stand at the front, so removing item 1 until one is left keeps the last.
        // The break on a failed removal prevents an endless loop, since the count would not fall.
        while (modules->Count().valueOr(0) > 1)
            if (!tiro::Object(*modules).as<tiro::AcqEditableCollection>()->Remove(1))
                break;
    }
    return result;
}

// ---- set-up ----------------------------------------------------------------------------------

qint32 PortableInstrument::SetupAndArm()
{
    try {
        return setupAndArm();
    } catch (const LibraryFailure &f) {
        showMessage(setupFailedText(f.error.number), MessageService::Icon::None, MessageService::Buttons::Ok);
        return 21;
    }
}

qint32 PortableInstrument::setupAndArm()
{
    AppState &s = m_s;
    const auto &acq = s.Project.Acq;
    const qint16 kind = s.Project.Prefs.HardwareKind;
    // Checked by hand because a floating-point division by zero gives infinity and raises no error
    // by itself.
    if (acq.BlockSize == 0)
        raise(ErrNo::DivisionByZero, QStringLiteral("SetupAndArm"));
    // b is the number of blocks sampled per second, at least 2. With AnalysisFreq 1000 the rate is
    // 2560, and a BlockSize of 1024 gives b = 2.5.
    float b = float(acq.AnalysisFreq * 2.56) / float(acq.BlockSize);
    if (b < 2)
        b = 2;
    float m = 1;
    if (kind == 3 || kind == 4) {
        float x = float(acq.AnalysisFreq * 2.56);
        // x is multiplied by 2, then 3, then 4 and so on, not by m alone. From a rate of 2560 it
        // goes 5120, 15360, 61440 and stops with m = 4.
        while (x < 27000) {
            m = m + 1;
            x = float(m * x);
            if (!(x > 0) || m > 64) // a rate of 0 or below would never get there
                raise(ErrNo::Overflow, QStringLiteral("SetupAndArm"));
        }
    }
    // Without a pending connect, the device and scan list from the earlier connect are used as
    // they are.
    if (s.InstrConnectPending) {
        status(QStringLiteral("Looking for Hardware Device"));
        const qint32 r = ConnectHardware();
        if (r < 0) {
            releaseHardware();
            m_window.setStatusText(QString());
            return r;
        }
    }
    m_window.yieldToUi();
    if (m_device.isNull())
        raise(ErrNo::ObjectNotSet, QStringLiteral("SetupAndArm"));
    // An active device is stopped before its scan rate, buffer and trigger are changed below.
    if (must(m_device.IsActive()) != 0 || must(m_device.TriggerState()) == 1) {
        must(m_device.Disarm());
        m_window.yieldToUi();
    }
    const tiro::AcqConfig config = must(m_device.Acquisition());
    must(config.SetScanRate(float(acq.AnalysisFreq * 2.56)));
    const tiro::AcqBuffer buffer = must(m_device.Buffer());
    must(buffer.OptionD(false));
    must(buffer.OptionE(true));
    must(buffer.OptionF(true));
    must(buffer.OptionG(true));
    must(buffer.OptionC(false));
    // Uses the rounded b: 2.5 goes to 2, so 1024-scan blocks ask for 2048 scans with m = 1 and
    // 8192 with m = 4. The product is formed in double and range-checked by nearest().
    must(buffer.SetBufferScans(nearest(double(m) * double(nearest(b)) * double(acq.BlockSize))));
    must(buffer.OptionB(true));
    must(buffer.OptionA(false));

    const tiro::AcqScanList list = must(config.ScanList());
    // The trigger entry is the one InitICP found for the trigger channel.
    if (s.TriggerChannel > 0 && m_triggerPos > 0 &&
        must(view<tiro::AcqNamedItem>(must(list.Item(m_triggerPos))).Kind()) == 5) {
        const int tc = s.TriggerChannel;
        const auto &ch = s.Project.Channels;
        const double level = ch.TriggerLevel(tc), full = ch.FullScale(tc), sens = ch.Sensitivity(tc);
        const qint16 d = ch.TriggerDelay(tc);
        const auto channel = view<tiro::AcqChannel>(must(list.Item(m_triggerPos)));
        const tiro::AcqTriggerType type = must(must(channel.TriggerTypes()).Item(level > 0 ? 9 : 10));
        const tiro::AcqCollection params = must(type.Parameters());
        const auto p1 = view<tiro::AcqTriggerParameter>(must(params.Item(1)));
        const auto p2 = view<tiro::AcqTriggerParameter>(must(params.Item(2)));
        // The level is a percentage of full scale, scaled by the sensitivity over 1000: level 50,
        // full scale 10 and sensitivity 100 give 0.5. The second parameter becomes a tenth of the
        // value read back from the first, here 0.05, so the first must be set before it.
        must(p1.SetValue(float(level / 100 * full * sens / 1000)));
        must(p2.SetValue(float(0.1 * double(must(p1.Value())))));
        must(type.Select());
        must(view<tiro::AcqOption>(must(must(m_device.Options()).Item(0))).Select());
        const qint32 block = acq.BlockSize;
        // A negative delay moves part of the block before the trigger: -25 with a block of 1024
        // gives 256 scans before and 768 after. The second figure uses the count read back from
        // the library, so the two add up to the block even if the first was adjusted.
        if (d < 0) {
            const qint64 product = qint64(std::abs(int(d))) * qint64(block);
            if (product > INT32_MAX)
                raise(ErrNo::Overflow, QStringLiteral("SetupAndArm"));
            must(config.SetPreTriggerScans(nearest(double(product) / 100)));
            must(config.SetPostTriggerScans(block - must(config.PreTriggerScans())));
        } else {
            // A positive delay lengthens the post-trigger part instead: 50 with a block of 1024
            // gives 1536 scans. A delay of 0 gives exactly one block.
            must(config.SetPostTriggerScans(nearest((double(d) / 100 + 1) * double(block))));
            must(config.SetPreTriggerScans(0));
        }
    }
    const qint64 entries = must(list.Count());
    // Room for one block of every scan-list entry plus one element: 4 entries of 1024 need 4097
    // floats. The 64-bit arithmetic lets the limit below be tested before anything is allocated.
    const qint64 size = entries * qint64(acq.BlockSize) + 1;
    if (acq.BlockSize < 0 || size > (qint64(1) << 31))
        raise(ErrNo::Overflow, QStringLiteral("SetupAndArm"));
    m_scanBuffer.assign(size_t(size), 0.0f);
    status(QStringLiteral("Arming Acquisition"));
    // Arming comes last, once the trigger is set and the buffer has its size.
    must(m_device.Arm());
    return 0;
}

// Sets up the channels of every module and returns how many were walked, which ConnectHardware
// checks. m_channelCount starts at 0 here and runs on across groups and modules, so it doubles as
// the project channel number.
qint32 PortableInstrument::InitICP()
{
    AppState &s = m_s;
    m_channelCount = 0;
    if (m_acq.isNull())
        m_acq = must(must(m_device.Acquisition()).ScanList());
    const tiro::AcqCollection modules = must(m_device.Modules());
    const qint32 n = must(modules.Count());
    for (qint32 i = 1; i <= n; ++i)
        SetupChannels(must(view<tiro::AcqModuleDetail>(must(modules.Item(i))).ChannelGroups()));
    if (s.IcpChargePending) {
        bool any = false;
        for (int ch = 1; ch <= 8; ++ch)
            any = any || s.Project.Prefs.IepeOn(ch) == 1;
        if (any) {
            status(QStringLiteral("Initializing ICP"));
            const float rate = float(s.Project.Acq.AnalysisFreq * 2.56);
            // Time for one block, from which five seconds are turned into blocks: 2048 scans at
            // 2560 per second take 0.8 s, so the count is 6.25 and the status shows 6. A block
            // size of 0 makes the count non-finite, which is shown as 0 because llround has no
            // defined result for it.
            const float seconds = float(s.Project.Acq.BlockSize) / rate;
            m_icpChargeCount = 5.0f / seconds;
            status(QStringLiteral("Charging ICP... ") +
                   QString::number(std::isfinite(m_icpChargeCount) ? std::llround(m_icpChargeCount) : 0));
        }
        // Cleared even when no channel has IEPE on, so the charge is considered once for each time
        // the flag is set.
        s.IcpChargePending = BoolNo;
    }
    return m_channelCount;
}

// Totals the channels in a first pass and touches nothing unless the total fits the hardware kind.
// The second pass then sets up the groups of the two known types; other groups may count towards
// the total but are not configured.
qint16 PortableInstrument::SetupChannels(const tiro::AcqCollection &groups)
{
    const qint32 n = must(groups.Count());
    qint32 total = 0;
    for (qint32 g = 1; g <= n; ++g) {
        const tiro::Object group = must(groups.Item(g));
        const qint32 type = must(view<tiro::AcqChannelGroupInfo>(group).TypeCode());
        if (type != 1 && type != kGroupOther)
            total += must(must(view<tiro::AcqChannelGroup>(group).Channels()).Count());
    }
    const int expected = expectedChannels(m_s.Project.Prefs.HardwareKind);
    if (total != expected) {
        showMessage(channelCountText(total, expected), MessageService::Icon::Information, MessageService::Buttons::Ok);
        return qint16(total);
    }
    for (qint32 g = 1; g <= n; ++g) {
        const tiro::Object group = must(groups.Item(g));
        // Remembered before SetupModule advances m_channelCount, because SetupKrx18Icp needs the
        // channel number at which this group began.
        m_groupBase = m_channelCount;
        const qint32 type = must(view<tiro::AcqChannelGroupInfo>(group).TypeCode());
        if (type == kGroupKrx18) {
            SetupModule(group);
            SetupKrx18Icp(group);
        } else if (type == kGroupIcp) {
            SetupModule(group);
            SetupChannelIcp(group);
        }
    }
    return qint16(total);
}

void PortableInstrument::SetupModule(const tiro::Object &group)
{
    SetupModuleChannels(must(view<tiro::AcqChannelGroup>(group).Channels()));
}

// Walks four channels, adds those of type T or R to the scan list in channel order, and applies
// the project's name, units, range and scale. It also records the scan-list position of the first
// T channel for setupAndArm.
void PortableInstrument::SetupModuleChannels(const tiro::AcqCollection &channels)
{
    const AppState &s = m_s;
    const auto &chans = s.Project.Channels;
    const qint16 kind = s.Project.Prefs.HardwareKind;
    m_triggerPos = 0;
    int pos = 0;
    std::int32_t previousRange = 0;
    // Each step on its own: a failing one is skipped.
    auto step = [](auto &&f) {
        try {
            f();
        } catch (const LibraryFailure &) {
        }
    };
    for (int i = 1; i <= 4; ++i) {
        ++m_channelCount;
        const int ch = m_channelCount;
        // Project settings exist for channels 1 to 8. Beyond that the count still advances, but
        // nothing is configured.
        if (ch > 8)
            continue;
        tiro::Object c;
        step([&] { c = must(channels.Item(i)); });
        if (isType(s, ch, "T") || isType(s, ch, "R")) {
            // Counts T and R channels alone, so it differs from the channel number: with types U,
            // R, T, R the T channel is the third channel but gets position 2.
            ++pos;
            step([&] {
                if (must(m_acq.Add(c)) == 0)
                    must(view<tiro::AcqChannel>(c).Enable());
            });
            if (isType(s, ch, "T") && m_triggerPos == 0)
                m_triggerPos = pos;
        }
        step([&] { must(view<tiro::AcqNamedItem>(c).SetName(chans.ChanName(ch).trimmed())); });
        step([&] { must(view<tiro::AcqChannel>(c).SetUnits(chans.Units(ch).trimmed())); });
        step([&] {
            const auto analog = view<tiro::AcqAnalogChannel>(c);
            std::int32_t range = 0;
            if (kind == 2) {
                const tiro::AcqCollection ranges = must(analog.Ranges());
                const qint32 n = must(ranges.Count());
                const float want = float(chans.FullScale(ch));
                // Takes the first range whose full scale does not exceed the project's. With
                // ranges of 10, 5 and 1 and a wanted 5 the result is 2, so the outcome depends on
                // the order in which the library lists them.
                for (qint32 k = 1; k <= n && range == 0; ++k)
                    if (must(view<tiro::AcqRange>(must(ranges.Item(k))).FullScale()) <= want)
                        range = k;
                // When no range fits, the one set for the preceding channel is used. If there was
                // none, range stays 0 and the hardware keeps its setting.
                if (range == 0)
                    range = previousRange;
            } else if (kind == 3) {
                range = 1;
            }
            if (range > 0) {
                must(analog.SetRange(range));
                previousRange = range;
            }
        });
        step([&] { must(view<tiro::AcqChannel>(c).SetScaleOffset(0)); });
        step([&] { must(view<tiro::AcqChannel>(c).SetScaleFactor(1.0)); });
        step([&] { must(view<tiro::AcqChannel>(c).SetScaleOption(0)); });
    }
}

void PortableInstrument::SetupKrx18Icp(const tiro::Object &group)
{
    const AppState &s = m_s;
    // One try surrounds the whole group: the first failure ends the loop with a message, and
    // channels already configured keep their settings.
    try {
        const auto krx = view<tiro::AcqKrx18Module>(group);
        must(krx.SetOverloadLevel(s.Project.Prefs.OverloadLevel));
        const std::int32_t cutoff = cutoffStep(s.Project.Acq.AnalysisFreq);
        const tiro::AcqCollection channels = must(krx.Channels());
        const qint32 n = must(channels.Count());
        for (qint32 i = 1; i <= n; ++i) {
            // Turns the group's own numbering into project channel numbers: with a base of 4, the
            // group's second channel reads the settings of channel 6.
            const int ch = m_groupBase + i;
            if (ch > 8)
                raise(ErrNo::SubscriptOutOfRange, QStringLiteral("SetupKrx18Icp"));
            const auto c = view<tiro::AcqKrx18Channel>(must(channels.Item(i)));
            must(c.SetCoupling(s.Project.Prefs.Coupling(ch) == 1 ? 1 : 2));
            must(c.SetFilterType(2));
            must(c.SetFilterCutoff(cutoff));
            must(c.SetIcp(s.Project.Prefs.IepeOn(ch) == 1 ? 1 : 0));
            // Overload detection needs both a channel that is not of type U and the preference
            // switched on.
            must(c.SetOverloadDetect(!isType(s, ch, "U") && s.Project.Prefs.OverloadDetect != 0 ? 1 : 0));
        }
    } catch (const LibraryFailure &) {
        showMessage(QStringLiteral("Unable to setup ICP for KRX18 Module"), MessageService::Icon::Information,
                    MessageService::Buttons::Ok);
    }
}

void PortableInstrument::SetupChannelIcp(const tiro::Object &group)
{
    const AppState &s = m_s;
    // Declared outside the try so that the handler can name the channel that was being set up. The
    // message shows 0 when its number cannot be read.
    tiro::Object current;
    try {
        const tiro::AcqCollection channels = must(view<tiro::AcqIcpModule>(group).IcpChannels());
        const qint32 n = must(channels.Count());
        for (qint32 i = 1; i <= n; ++i) {
            current = must(channels.Item(i));
            if (i > 8)
                raise(ErrNo::SubscriptOutOfRange, QStringLiteral("SetupChannelIcp"));
            const auto c = view<tiro::AcqIcpChannel>(current);
            must(c.SetIcp(s.Project.Prefs.IepeOn(int(i)) == 1));
            must(c.SetCoupling(s.Project.Prefs.Coupling(int(i)) == 1 ? 1 : 0));
        }
    } catch (const LibraryFailure &) {
        qint32 number = 0;
        if (auto c = current.as<tiro::AcqChannel>())
            number = c->Number().valueOr(0);
        showMessage(QStringLiteral("Unable to setup ICP for channel: ") + QString::number(number),
                    MessageService::Icon::Information, MessageService::Buttons::Ok);
    }
}

// Refreshes the fault flag of each channel and the overall one, which is set as soon as one
// channel reports a fault. Channels of type U or with IEPE off are cleared and not queried.
void PortableInstrument::CheckIEPE()
{
    AppState &s = m_s;
    const double now = m_now();
    // One second as a fraction of a day, 1/86400. PollPortable may call at any pace, but the
    // hardware is asked only when more than two seconds have passed; in between, the earlier flags
    // stand.
    const float oneSecond = 1.1574074051168282e-5f;
    if (now - m_iepeLastCheck <= 2 * double(oneSecond))
        return;
    m_iepeLastCheck = now;
    s.IepeFault = BoolNo;
    for (int ch = 1; ch <= 8; ++ch) {
        s.ChannelIepeFault(ch) = BoolNo;
        if (isType(s, ch, "U") || s.Project.Prefs.IepeOn(ch) != 1)
            continue;
        try {
            const tiro::Object module = must(must(m_device.Modules()).Item(1));
            const tiro::Object group = must(must(view<tiro::AcqModuleDetail>(module).ChannelGroups()).Item(1));
            const auto c = view<tiro::AcqIcpChannel>(must(must(view<tiro::AcqChannelGroup>(group).Channels()).Item(ch)));
            if (must(c.IcpFault()) != 0) {
                s.ChannelIepeFault(ch) = BoolYes;
                s.IepeFault = BoolYes;
            }
        } catch (const LibraryFailure &) {
            // a channel whose state cannot be read stays unmarked
        }
    }
}

// Returns BoolYes once the trigger has fired, with the device disarmed and DataReady set. BoolNo
// covers waiting, stopping and failure; for a failure the error is kept for takeError and the IEPE
// check is skipped.
qint16 PortableInstrument::PollPortable()
{
    AppState &s = m_s;
    qint16 result = BoolNo;
    try {
        if (!s.StopRequested && s.Acquiring) {
            if (m_device.isNull())
                raise(ErrNo::ObjectNotSet, QStringLiteral("PollPortable"));
            if (must(m_device.TriggerState()) == 0) {
                m_window.setStatusText(QStringLiteral("Triggered"));
                must(m_device.Disarm());
                m_window.yieldToUi();
                s.DataReady = BoolYes;
                result = BoolYes;
            } else if (s.HitCount < s.Project.Acq.Averages) {
                m_window.setStatusText(QStringLiteral("Waiting Trigger... ") + QString::number(s.HitCount) +
                                       QStringLiteral("/") + QString::number(s.Project.Acq.Averages));
            } else {
                m_window.setStatusText(QStringLiteral("Waiting Trigger... "));
            }
        } else {
            // Reached on a stop request or when no acquisition is running. Both flags are left in
            // the stopped state, and a missing device is no error here.
            if (!m_device.isNull()) {
                must(m_device.Disarm());
                m_window.yieldToUi();
            }
            s.DataReady = BoolNo;
            s.StopRequested = BoolYes;
        }
    } catch (const LibraryFailure &f) {
        m_error = f.error;
        return BoolNo;
    }
    if (s.Project.Prefs.HardwareKind == 3 || s.Project.Prefs.HardwareKind == 4) {
        CheckIEPE();
    } else {
        // Other hardware kinds are not checked, so flags left over from a previous kind are
        // cleared.
        s.IepeFault = BoolNo;
        s.ChannelIepeFault.fill(BoolNo);
    }
    m_window.yieldToUi();
    return result;
}

// Copies n scans out and returns true, or returns false without waiting. False means either too
// few scans so far or a failure, and in both cases scanBuffer and channels keep their old values
// unless the failure came after they were set.
bool PortableInstrument::ReadScanBlock(qint32 n, std::vector<float> &scanBuffer, qint32 &channels)
{
    try {
        if (m_device.isNull() || m_acq.isNull())
            raise(ErrNo::ObjectNotSet, QStringLiteral("FillDataArrays"));
        const tiro::AcqBuffer buffer = must(m_device.Buffer());
        if (must(buffer.ScansAvailable()) < n)
            return false;
        // Reads into m_scanBuffer, which setupAndArm sized for one block of each entry plus one
        // element. The caller receives the whole vector, so the scan count has to be taken from n
        // and not from its size.
        must(buffer.ReadScans(m_scanBuffer, n));
        channels = must(m_acq.Count());
        scanBuffer.assign(m_scanBuffer.begin(), m_scanBuffer.end()); // the vector's capacity is reused
        return true;
    } catch (const LibraryFailure &f) {
        m_error = f.error;
        return false;
    }
}
