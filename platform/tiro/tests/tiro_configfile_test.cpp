// "orvondt.xml": the saved device configuration, written all or nothing and
// read back only when the whole file is sound.
#include "tirotest.h"

#include <QProcess>
#include <QTemporaryDir>
#include <sys/stat.h>

#include "tiroconfigfile.h"

using namespace tiro;
using namespace tirotest;

namespace
{

// Saves the devices of a system to an XML file and loads them into another, comparing both sides
// as plain SavedDevice values made by devicesOf. threeDevices builds the system that most saving
// tests use, with names and codes chosen to strain the escaping and the number format. A load
// answers nonzero when it restored devices. For a file it does not accept it answers 0 rather than
// an error and leaves the existing devices in place, while a save that fails gives an error.
class TiroConfigFile : public TiroTest
{
  protected:
    QString path() const { return home() + QStringLiteral("/orvondt.xml"); }
};

// The devices of a system as saved modules, field by field.
std::vector<SavedDevice> devicesOf(const AcqSystem &sys)
{
    // The result holds copies of the values, not views of the system, so it can be compared with
    // that of another system.
    std::vector<SavedDevice> out;
    for (int d = 1; d <= GET(sys.Count()); ++d) {
        auto modules = GET(GET(sys.Item(d)).Modules());
        SavedDevice sd;
        for (int m = 1; m <= GET(modules.Count()); ++m) {
            // A module has its name in one view and its type code and identity in another, so the
            // plain object is kept to ask for both.
            Object o = GET(modules.Item(m));
            auto mod = GET(o.as<AcqModule>());
            sd.modules.push_back({GET(GET(o.as<AcqNamedItem>()).Name()), GET(mod.TypeCode()), GET(mod.Identity()),
                                  GET(mod.IdentityOption())});
        }
        out.push_back(sd);
    }
    return out;
}

// A system of three devices: one module, two modules (names that need escaping
// and letters beyond ASCII), and one module of a unit with an unusual code.
AcqSystem threeDevices()
{
    // Attach below takes the position in this list, counted from 1 and the same for each device.
    // Units 2 and 3 both go to the second device.
    tirosim::setUnits({{QStringLiteral("Sim1038-1"), 1038, {}},
                       {QStringLiteral("Prüfstand <A> & B"), 1054, {}},
                       {QStringLiteral("Sim1055-1"), 1055, {}},
                       {QStringLiteral("Odd"), -42, {}}});
    AcqSystem sys = createAcqSystem();
    AcqDevice d1 = GET(sys.AddDevice()), d2 = GET(sys.AddDevice()), d3 = GET(sys.AddDevice());
    auto m1 = GET(GET(d1.Units()).Attach(1));
    EXPECT_DONE(m1.SetIdentityOption(0));
    auto m2 = GET(GET(d2.Units()).Attach(2));
    // Only the name changes. The identity keeps the unit's own name, so a file that mixed up the
    // two fields would show in the comparison.
    EXPECT_DONE(GET(Object(m2).as<AcqNamedItem>()).SetName(QStringLiteral("Größe \"1\" & <2>")));
    EXPECT_DONE(m2.SetIdentityOption(7));
    auto m3 = GET(GET(d2.Units()).Attach(3));
    // The other way round from m2: the identity changes and the name stays as Attach set it.
    EXPECT_DONE(m3.SetIdentity(QStringLiteral("Ærø")));
    GET(GET(d3.Units()).Attach(4));
    return sys;
}

TEST_F(TiroConfigFile, ASaveLoadsIntoAFreshSystemFieldByField)
{
    AcqSystem sys = threeDevices();
    EXPECT_DONE(sys.SaveConfiguration(path()));
    const auto saved = devicesOf(sys);
    // The sizes are asserted because saved[1] is indexed next, and because two empty lists would
    // also compare equal.
    ASSERT_EQ(saved.size(), 3u);
    ASSERT_EQ(saved[1].modules.size(), 2u);

    AcqSystem fresh = createAcqSystem();
    // If the load added to the existing devices instead of replacing them, this one would make the
    // comparison below fail with four devices against three.
    GET(fresh.AddDevice()); // replaced by the load
    EXPECT_NE(GET(fresh.LoadConfiguration(path())), 0);
    EXPECT_EQ(devicesOf(fresh), saved);
    // Restored modules are inactive and have no groups.
    auto m = GET(GET(GET(GET(fresh.Item(2)).Modules()).Item(1)).as<AcqModule>());
    EXPECT_EQ(GET(m.IsActive()), 0);
    EXPECT_EQ(GET(GET(Object(m).as<AcqModuleDetail>()).ChannelGroups()->Count()), 0);
    EXPECT_EQ(GET(GET(fresh.Item(3)).Index()), 3);
}

TEST_F(TiroConfigFile, AnIndependentXmlReaderReadsTheSameDevices)
{
    AcqSystem sys = threeDevices();
    EXPECT_DONE(sys.SaveConfiguration(path()));
    // With -c, sys.argv[0] is "-c" and the path is sys.argv[1]. The lines are written as UTF-8
    // bytes, so the locale of the process cannot change the letters beyond ASCII.
    const char *script = R"(import sys
import xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == "TiroConfiguration" and root.get("version") == "1"
for i, d in enumerate(root.findall("Device")):
    for m in d.findall("Module"):
        sys.stdout.buffer.write(("%d|%s|%s|%s|%s\n" % (i + 1, m.get("name"), m.get("typeCode"), m.get("identity"), m.get("identityOption"))).encode("utf-8"))
)";
    QProcess py;
    py.start(QStringLiteral(ORVO_PYTHON), {QStringLiteral("-c"), QString::fromUtf8(script), path()});
    ASSERT_TRUE(py.waitForFinished(30000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    QStringList want;
    const auto devices = devicesOf(sys);
    // Gives lines such as 1|Sim1038-1|1038|Sim1038-1|0. Each arg call replaces the lowest place
    // marker left in the whole text, so the names used here must not contain a percent sign
    // followed by a digit.
    for (size_t d = 0; d < devices.size(); ++d)
        for (const SavedModule &m : devices[d].modules)
            want << QStringLiteral("%1|%2|%3|%4|%5").arg(d + 1).arg(m.name).arg(m.typeCode).arg(m.identity).arg(m.identityOption);
    EXPECT_EQ(QString::fromUtf8(py.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts), want);
}

TEST_F(TiroConfigFile, FilesThatAreNotSoundAreNotLoadedAndTheSystemStaysAsItWas)
{
    // The sound text from which most cases are made by one replacement. If the format changed and
    // a replacement no longer matched, the text would stay sound, load, and fail its case.
    const QByteArray good = formatConfiguration({{{{"Sim1038-1", 1038, "Sim1038-1", 0}}}});
    QByteArray many = "<TiroConfiguration version=\"1\">";
    for (int i = 0; i < 65; ++i)
        many += "<Device/>";
    many += "</TiroConfiguration>";
    QByteArray manyModules = "<TiroConfiguration version=\"1\"><Device>";
    for (int i = 0; i < 65; ++i)
        manyModules += "<Module name=\"m\" typeCode=\"1\"/>";
    manyModules += "</Device></TiroConfiguration>";
    QByteArray huge = good;
    // A comment of 2 MiB of spaces before the root element keeps the XML well formed, so only the
    // size can be the reason for refusing it.
    huge.insert(huge.indexOf("<TiroConfiguration"), "<!--" + QByteArray(2 << 20, ' ') + "-->\n");
    struct Case {
        const char *what;
        // No file and an empty file are different cases, which an empty QByteArray alone could not
        // tell apart.
        std::optional<QByteArray> text; // nullopt: no file at all
    } cases[] = {
        {"missing", std::nullopt},
        {"empty", QByteArray()},
        {"truncated", good.left(good.size() / 2)},
        {"garbage", QByteArray("\x89PNG\r\n\x1a\n\0\0\0 garbage", 20)},
        {"external entity",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE TiroConfiguration [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"
         "<TiroConfiguration version=\"1\"><Device><Module name=\"&x;\" typeCode=\"1038\"/></Device></TiroConfiguration>"},
        {"version 2", QByteArray(good).replace("version=\"1\">", "version=\"2\">")},
        {"type code 10x38", QByteArray(good).replace("typeCode=\"1038\"", "typeCode=\"10x38\"")},
        {"type code beyond 32 bits", QByteArray(good).replace("typeCode=\"1038\"", "typeCode=\"2147483648\"")},
        {"no device", "<TiroConfiguration version=\"1\"/>"},
        {"65 devices", many},
        {"65 modules", manyModules},
        {"256-character name", QByteArray(good).replace("name=\"Sim1038-1\"", "name=\"" + QByteArray(256, 'n') + "\"")},
        {"2 MiB", huge},
        {"unknown element", QByteArray(good).replace("<Device>", "<Device><Channel/>")},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Each case starts without a file. Otherwise a case without text would read the file of
        // the one before.
        removeHomeFile(QStringLiteral("orvondt.xml"));
        if (k.text)
            writeHomeFile(QStringLiteral("orvondt.xml"), *k.text);
        AcqSystem sys = createAcqSystem();
        AcqDevice kept = GET(sys.AddDevice());
        EXPECT_EQ(GET(sys.LoadConfiguration(path())), 0);
        EXPECT_EQ(GET(sys.Count()), 1);
        // The handle taken before the load still answers, so the device is the same object and was
        // not replaced by an equal one.
        EXPECT_EQ(GET(kept.Index()), 1);
    }
    // The 255-character name is still taken.
    writeHomeFile(QStringLiteral("orvondt.xml"),
                  QByteArray(good).replace("name=\"Sim1038-1\"", "name=\"" + QByteArray(255, 'n') + "\""));
    EXPECT_NE(GET(createAcqSystem().LoadConfiguration(path())), 0);
}

TEST_F(TiroConfigFile, ANamedPipeInPlaceOfTheFileIsNotLoadedAndNotWaitedOn)
{
    // Opening a pipe for reading normally blocks until a writer comes. None comes here, so a
    // loader that simply opened the path would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path()).constData(), 0600), 0);
    AcqSystem sys = createAcqSystem();
    EXPECT_EQ(GET(sys.LoadConfiguration(path())), 0);
    QFile::remove(path());
}

TEST_F(TiroConfigFile, ASaveIntoAMissingFolderGivesTheWriteErrorAndLeavesNoFile)
{
    AcqSystem sys = threeDevices();
    const QString missing = home() + QStringLiteral("/no-such-folder/orvondt.xml");
    const Status s = sys.SaveConfiguration(missing);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().number, err::WriteFailed);
    EXPECT_EQ(s.error().description, QStringLiteral("The configuration file could not be written."));
    EXPECT_FALSE(QFile::exists(missing));
    // The save must not create the folder to make the write succeed.
    EXPECT_FALSE(QDir(home() + QStringLiteral("/no-such-folder")).exists());
}

TEST_F(TiroConfigFile, ASystemWithoutDevicesSavesAFileThatRestoresNothing)
{
    // The configuration dialog releases the instrument before it saves: the
    // file then holds no device, and the next start must ask for a unit
    // rather than take device 1 of an empty system.
    AcqSystem sys = createAcqSystem();
    EXPECT_DONE(sys.SaveConfiguration(path()));
    AcqSystem next = createAcqSystem();
    // The save succeeded, yet loading its file gives 0, the same answer as for a missing file. A
    // caller can therefore treat both alike.
    EXPECT_EQ(GET(next.LoadConfiguration(path())), 0);
    EXPECT_EQ(GET(next.Count()), 0);
}

} // namespace
