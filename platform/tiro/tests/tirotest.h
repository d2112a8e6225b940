#pragma once
// Shared helpers of the libtiro tests: unwrap results, write the program
// folder's files, and set a unit up as the program does for the default project.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>

#include "testsupport.h"
#include "tiro.h"
#include "tirosim.h"

// Readable failures: texts as texts.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace tirotest
{

template <class T> T get(const tiro::Result<T> &r, const char *what)
{
    if (!r)
        ADD_FAILURE() << what << " failed: " << r.error().number << " " << r.error().description.toStdString();
    return r.value();
}

inline void expectOk(const tiro::Status &s, const char *what)
{
    if (!s)
        ADD_FAILURE() << what << " failed: " << s.error().number << " " << s.error().description.toStdString();
}

template <class R> std::int32_t errorOf(const R &r)
{
    return r.ok() ? 0 : r.error().number;
}

#define GET(expr) ::tirotest::get((expr), #expr)
#define EXPECT_DONE(expr) ::tirotest::expectOk((expr), #expr)

inline QString home()
{
    return QString::fromStdString(orvoTestHome());
}

inline void writeHomeFile(const QString &name, const QByteArray &text)
{
    QFile f(home() + QLatin1Char('/') + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

inline void removeHomeFile(const QString &name)
{
    QFile::remove(home() + QLatin1Char('/') + name);
}

// Every test starts from the defaults on a stepped clock with strikes on demand.
class TiroTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        tirosim::reset();
        tirosim::useSteppedClock();
        tirosim::setStrikes(tirosim::Strikes::OnDemand);
        removeHomeFile(QStringLiteral("tirosim.ini"));
        removeHomeFile(QStringLiteral("dspsim.ini"));
        removeHomeFile(QStringLiteral("orvondt.xml"));
    }
    void TearDown() override { tirosim::reset(); }
};

// A unit attached, activated and refreshed on a new device of a new system.
struct Rig {
    tiro::AcqSystem system;
    tiro::AcqDevice device;
    tiro::AcqModule module;
    tiro::AcqScanList scanList;
    tiro::AcqConfig config;
    tiro::AcqBuffer buffer;

    // Channel `number` of group `group`.
    tiro::AcqChannel channel(int group, int number) const
    {
        auto groups = GET(tiro::Object(module).as<tiro::AcqModuleDetail>()->ChannelGroups());
        auto g = GET(GET(groups.Item(group)).as<tiro::AcqChannelGroup>());
        return GET(GET(GET(g.Channels()).Item(number)).as<tiro::AcqChannel>());
    }
};

inline Rig makeRig(int unit)
{
    Rig r;
    r.system = tiro::createAcqSystem();
    r.device = GET(r.system.AddDevice());
    r.module = GET(GET(r.device.Units()).Attach(unit));
    EXPECT_DONE(r.module.Activate());
    EXPECT_DONE(GET(tiro::Object(r.module).as<tiro::AcqModuleDetail>()).Refresh());
    r.config = GET(r.device.Acquisition());
    r.scanList = GET(r.config.ScanList());
    r.buffer = GET(r.device.Buffer());
    return r;
}

// Lists the channel and enables it when the list answers 0.
inline void list(const Rig &r, const tiro::AcqChannel &c)
{
    if (GET(r.scanList.Add(c)) == 0)
        EXPECT_DONE(c.Enable());
}

inline void setRange(const tiro::AcqChannel &c, int range)
{
    EXPECT_DONE(GET(tiro::Object(c).as<tiro::AcqAnalogChannel>()).SetRange(range));
}

// Selects trigger type `type` of the channel with parameter 1 = level.
inline void selectTrigger(const tiro::AcqChannel &c, int type, float level)
{
    auto t = GET(GET(c.TriggerTypes()).Item(type));
    auto p1 = GET(GET(GET(t.Parameters()).Item(1)).as<tiro::AcqTriggerParameter>());
    EXPECT_DONE(p1.SetValue(level));
    EXPECT_DONE(t.Select());
}

// The 1038 unit as the program sets it up for the default project: channels 1
// and 2 of the KRX18 group on the 0.2 V range, 51,200 scans a second, trigger
// type 9 at 0.02 V on entry 1, and the given pre- and post-trigger scans.
inline Rig makeCardLikeRig(int pre, int post, int bufferScans = 49152)
{
    Rig r = makeRig(1);
    for (int n : {1, 2}) {
        auto c = r.channel(1, n);
        list(r, c);
        setRange(c, 7);
        EXPECT_DONE(c.SetScaleOffset(0));
        EXPECT_DONE(c.SetScaleFactor(1.0));
    }
    EXPECT_DONE(r.config.SetScanRate(51200.0f));
    EXPECT_DONE(r.buffer.SetBufferScans(bufferScans));
    selectTrigger(GET(GET(r.scanList.Item(1)).as<tiro::AcqChannel>()), 9, 0.02f);
    EXPECT_DONE(r.config.SetPreTriggerScans(pre));
    EXPECT_DONE(r.config.SetPostTriggerScans(post));
    return r;
}

} // namespace tirotest
