#pragma once
// The simulated instrument units present now: `tirosim.ini` in the program
// folder ($ORVO_HOME, else the executable's folder).
//
// Format: plain text (UTF-8), one section per unit, in list order:
//
//   # comment lines start with '#' or ';'
//   [unit]
//   name = Sim1038-1          1 to 63 printable characters, unique in the file
//   type = 1038               the unit's type code, a 32-bit integer
//   icp_fault = 0 0 0 0       optional: one 0/1 switch per channel of the unit's
//                             first channel group (blank- or comma-separated;
//                             missing switches are 0)
//
// Keys are case-insensitive and blanks around keys and values are ignored.
// A unit with a missing, bad or duplicate name, a bad type, a bad switch list
// or an unknown key is skipped, and so is every unit after the 64th; each
// skipped entry is reported with one line. Without the file there are three
// units: "Sim1038-1" (1038), "Sim1054-1" (1054) and "Sim1055-1" (1055).
// The file is read only when it is a regular file, and only its first MiB.

#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tiro
{

inline constexpr const char *kTiroSimIniName = "tirosim.ini";
inline constexpr int kMaxUnits = 64;
inline constexpr int kMaxUnitName = 63;
inline constexpr std::int64_t kMaxIniBytes = 1 << 20;

struct Unit {
    QString name;
    std::int32_t typeCode = 0;
    std::vector<bool> icpFaults; // per channel of the first group (missing ones are off)

    bool operator==(const Unit &) const = default;
};

struct UnitsRead {
    std::vector<Unit> units;
    bool found = false;   // the file was there and read
    QStringList problems; // one line per skipped entry
};

// The three units present without a file.
std::vector<Unit> defaultUnits();

// Channels of the unit's first channel group (the one its ICP switches are for).
int firstGroupChannels(std::int32_t typeCode);

// Empty when the name is acceptable; else why not.
QString unitNameProblem(const QString &name);

UnitsRead parseUnits(const QByteArray &text);
QByteArray formatUnits(const std::vector<Unit> &units);

// The program folder: $ORVO_HOME when set, else the executable's folder.
QString programFolder();
QString unitsFilePath();

// Reads the file at path (defaults when it does not exist).
UnitsRead readUnitsFile(const QString &path);
// Writes the file all or nothing; false with a reason when it could not.
bool writeUnitsFile(const QString &path, const std::vector<Unit> &units, QString *why);

// Reads at most maxBytes of a regular file without blocking on a pipe or device.
// tooBig is set when the file holds more.
enum class FileRead { Ok, Missing, NotRegular, Unreadable };
FileRead readRegularFile(const QString &path, std::int64_t maxBytes, QByteArray *data, bool *tooBig);

} // namespace tiro
