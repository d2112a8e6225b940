/*
 * Converts simulated units between the ini text and a list of Unit values, and finds, reads and
 * replaces the file that holds them. Reading goes from readUnitsFile through readRegularFile,
 * which limits the size and turns away pipes and devices, to parseUnits, which keeps the good
 * entries and collects a message for the others. Writing goes from formatUnits into a temporary
 * file that replaces the old one on commit. Both directions take the length of the switch list
 * from firstGroupChannels, so a unit's type decides how many switches it has.
 */
#include "tiroinventory.h"

#include <cerrno>
#include <optional>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>

namespace tiro
{

std::vector<Unit> defaultUnits()
{
    // The empty switch lists mean all off. After a write and a read back the same units hold 8, 4
    // and 4 false values, so == tells them apart from these.
    return {{QStringLiteral("Sim1038-1"), 1038, {}},
            {QStringLiteral("Sim1054-1"), 1054, {}},
            {QStringLiteral("Sim1055-1"), 1055, {}}};
}

int firstGroupChannels(std::int32_t typeCode)
{
    return typeCode == 1038 ? 8 : 4;
}

QString unitNameProblem(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("the name is empty");
    if (name.size() > kMaxUnitName)
        return QStringLiteral("the name is longer than %1 characters").arg(kMaxUnitName);
    // This looks at UTF-16 units, so a character stored as a surrogate pair is refused too. A
    // plain space counts as printable and may stand inside a name.
    for (QChar c : name)
        if (!c.isPrint())
            return QStringLiteral("the name holds a character that is not printable");
    // parseUnits trims values, so a name with outer blanks would come back from the file changed.
    if (name.trimmed() != name)
        return QStringLiteral("the name starts or ends with a blank");
    return {};
}

namespace
{

// Parses in 64 bits first so that the range can be checked before narrowing: "3000000000" converts
// but is over INT32_MAX and is refused. On failure *out keeps its old value.
bool parseInt32(const QString &text, std::int32_t *out)
{
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok, 10);
    if (!ok || v < INT32_MIN || v > INT32_MAX)
        return false;
    *out = std::int32_t(v);
    return true;
}

// One [unit] section while its lines are still coming in. Keys may come in any order, so whether
// the unit is complete is judged only when the section ends; the has flags tell a key that was
// absent from one with an empty or zero value.
struct Pending {
    int line = 0;
    QString name;
    bool hasName = false, hasType = false;
    std::int32_t type = 0;
    QString switches;
    bool hasSwitches = false;
    QString problem;
};

} // namespace

UnitsRead parseUnits(const QByteArray &text)
{
    UnitsRead r;
    r.found = true;
    QSet<QString> names;
    std::optional<Pending> unit;

    // Closes the open section, if there is one, and either adds its unit or reports one problem.
    // The checks run in order and the first problem found is the one kept. The section is reset
    // before the checks, so a second call cannot add the same unit again.
    auto finish = [&] {
        if (!unit)
            return;
        Pending p = *unit;
        unit.reset();
        const QString where = QStringLiteral("tirosim.ini line %1: ").arg(p.line);
        if (p.problem.isEmpty() && !p.hasName)
            p.problem = QStringLiteral("the unit has no name");
        if (p.problem.isEmpty())
            if (QString why = unitNameProblem(p.name); !why.isEmpty())
                p.problem = why;
        if (p.problem.isEmpty() && !p.hasType)
            p.problem = QStringLiteral("the unit has no type");
        // Only accepted units enter names, so a skipped unit does not block a later one of the
        // same name.
        if (p.problem.isEmpty() && names.contains(p.name))
            p.problem = QStringLiteral("a unit named \"%1\" is listed already").arg(p.name);
        Unit u{p.name, p.type, {}};
        if (p.problem.isEmpty() && p.hasSwitches) {
            // Runs of blanks and commas act as one separator: "0, 1" gives two parts. For type
            // 1038 that becomes off, on, and the resize below adds six more off switches to reach
            // 8.
            const QStringList parts = p.switches.split(QRegularExpression(QStringLiteral("[\\s,]+")),
                                                       Qt::SkipEmptyParts);
            if (parts.size() > firstGroupChannels(p.type))
                p.problem = QStringLiteral("more ICP switches than channels");
            for (const QString &s : parts) {
                if (s == QLatin1String("0") || s == QLatin1String("1"))
                    u.icpFaults.push_back(s == QLatin1String("1"));
                else if (p.problem.isEmpty())
                    p.problem = QStringLiteral("an ICP switch is neither 0 nor 1");
            }
        }
        if (p.problem.isEmpty() && int(r.units.size()) >= kMaxUnits)
            p.problem = QStringLiteral("more than %1 units").arg(kMaxUnits);
        u.icpFaults.resize(size_t(firstGroupChannels(u.typeCode)), false);
        if (!p.problem.isEmpty()) {
            r.problems << where + p.problem + QStringLiteral("; unit skipped");
            return;
        }
        names.insert(u.name);
        r.units.push_back(std::move(u));
    };

    const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const int lineNo = i + 1;
        // Trimming also removes the carriage return of a file with CRLF line ends.
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Any section header ends the unit before it, even an unknown one. Settings under an
            // unknown section then find no open unit and are reported instead of changing the
            // previous one.
            finish();
            if (line.compare(QLatin1String("[unit]"), Qt::CaseInsensitive) != 0) {
                r.problems << QStringLiteral("tirosim.ini line %1: unknown section %2; skipped").arg(lineNo).arg(line);
                continue;
            }
            unit = Pending{};
            unit->line = lineNo;
            continue;
        }
        // The first '=' splits the line, so "name = a=b" gives the name "a=b".
        const int eq = line.indexOf(QLatin1Char('='));
        if (!unit || eq < 0) {
            r.problems << QStringLiteral("tirosim.ini line %1: not a setting of a unit; skipped").arg(lineNo);
            continue;
        }
        const QString key = line.left(eq).trimmed().toLower();
        const QString value = line.mid(eq + 1).trimmed();
        // After the first problem the unit is lost anyway, so its other settings are passed over
        // and it yields one message.
        if (!unit->problem.isEmpty())
            continue;
        if (key == QLatin1String("name")) {
            unit->name = value;
            unit->hasName = true;
        } else if (key == QLatin1String("type")) {
            if (!parseInt32(value, &unit->type))
                unit->problem = QStringLiteral("the type \"%1\" is not a 32-bit integer").arg(value);
            unit->hasType = true;
        } else if (key == QLatin1String("icp_fault")) {
            unit->switches = value;
            unit->hasSwitches = true;
        } else {
            unit->problem = QStringLiteral("unknown key \"%1\"").arg(key);
        }
    }
    // The last section has no header after it to close it.
    finish();
    return r;
}

QByteArray formatUnits(const std::vector<Unit> &units)
{
    QByteArray out = "# The simulated instrument units present, in list order (see tiro-config).\n";
    for (const Unit &u : units) {
        out += "\n[unit]\nname = " + u.name.toUtf8() + "\ntype = " + QByteArray::number(u.typeCode) + "\n";
        const int n = firstGroupChannels(u.typeCode);
        out += "icp_fault =";
        // Writes exactly as many switches as the type has channels: a short list is filled up with
        // 0 and extra entries are dropped.
        for (int c = 0; c < n; ++c)
            out += (c < int(u.icpFaults.size()) && u.icpFaults[size_t(c)]) ? " 1" : " 0";
        out += "\n";
    }
    return out;
}

QString programFolder()
{
    if (const char *home = std::getenv("ORVO_HOME"); home && *home)
        return QString::fromLocal8Bit(home);
    char buf[4096];
    // readlink adds no terminating zero, so one byte of the buffer is held back for it.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return QStringLiteral(".");
    buf[n] = 0;
    return QFileInfo(QString::fromLocal8Bit(buf)).absolutePath();
}

QString unitsFilePath()
{
    return programFolder() + QLatin1Char('/') + QLatin1String(kTiroSimIniName);
}

FileRead readRegularFile(const QString &path, std::int64_t maxBytes, QByteArray *data, bool *tooBig)
{
    data->clear();
    if (tooBig)
        *tooBig = false;
    const QByteArray local = QFile::encodeName(path);
    // O_NONBLOCK keeps the open from waiting for a writer on a pipe, and O_NOCTTY keeps a terminal
    // from becoming the controlling one. The type is then checked on the open descriptor, so it
    // belongs to the very file that is read.
    const int fd = ::open(local.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? FileRead::Missing : FileRead::Unreadable;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return FileRead::Unreadable;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return FileRead::NotRegular;
    }
    // The one byte beyond the limit shows whether there is more. With a limit of 1048576 and a
    // file of 2000000 bytes, 1048577 are asked for; getting them all sets tooBig, and the extra
    // byte is cut off again.
    const std::int64_t want = std::min<std::int64_t>(std::int64_t(st.st_size), maxBytes) + 1;
    data->resize(qsizetype(want));
    std::int64_t got = 0;
    while (got < want) {
        const ssize_t n = ::read(fd, data->data() + got, size_t(want - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            data->clear();
            return FileRead::Unreadable;
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    if (got > maxBytes) {
        got = maxBytes;
        if (tooBig)
            *tooBig = true;
    }
    data->resize(qsizetype(got));
    return FileRead::Ok;
}

// The default units stand in when the file is missing or cannot be used, and found then stays
// false. A file that is present but empty is different: it gives no units at all, with found true.
UnitsRead readUnitsFile(const QString &path)
{
    QByteArray text;
    bool tooBig = false;
    switch (readRegularFile(path, kMaxIniBytes, &text, &tooBig)) {
    case FileRead::Ok:
        break;
    case FileRead::Missing: {
        UnitsRead r;
        r.units = defaultUnits();
        return r;
    }
    case FileRead::NotRegular: {
        UnitsRead r;
        r.units = defaultUnits();
        r.problems << QStringLiteral("%1 is not a regular file; the default units stand").arg(path);
        return r;
    }
    case FileRead::Unreadable: {
        UnitsRead r;
        r.units = defaultUnits();
        r.problems << QStringLiteral("%1 cannot be read; the default units stand").arg(path);
        return r;
    }
    }
    if (tooBig) {
        // Cut at the last whole line so no entry is taken half.
        const qsizetype nl = text.lastIndexOf('\n');
        text.truncate(nl < 0 ? 0 : nl + 1);
    }
    UnitsRead r = parseUnits(text);
    if (tooBig)
        r.problems << QStringLiteral("%1 is longer than 1 MiB; the rest is ignored").arg(path);
    return r;
}

bool writeUnitsFile(const QString &path, const std::vector<Unit> &units, QString *why)
{
    // QSaveFile writes to a temporary file and renames it on commit, so a failure before that
    // leaves the old file as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        if (why)
            *why = f.errorString();
        return false;
    }
    const QByteArray text = formatUnits(units);
    if (f.write(text) != text.size() || !f.commit()) {
        if (why)
            *why = f.errorString();
        f.cancelWriting();
        return false;
    }
    return true;
}

} // namespace tiro
