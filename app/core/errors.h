#pragma once
// The error value every handler reports, with the classic error numbers the
// operators and the service staff know from the station's messages.
#include <QString>

struct OrvoError {
    int number = 0; // 0: no error
    QString source; // the procedure that trapped it, e.g. "SaveProject"
    QString description;

    bool isError() const { return number != 0; }
    explicit operator bool() const { return number != 0; }
};

// Classic error numbers. Open-ended: add new ones here and to the table in errors.cpp.
namespace ErrNo
{
constexpr int None = 0;
constexpr int InvalidCall = 5;
constexpr int Overflow = 6;
constexpr int OutOfMemory = 7;
constexpr int SubscriptOutOfRange = 9;
constexpr int DivisionByZero = 11;
constexpr int TypeMismatch = 13;
constexpr int BadFileName = 52;
constexpr int FileNotFound = 53;
constexpr int BadFileMode = 54;
constexpr int FileAlreadyOpen = 55;
constexpr int DeviceIoError = 57;
constexpr int FileAlreadyExists = 58;
constexpr int BadRecordLength = 59;
constexpr int DiskFull = 61;
constexpr int InputPastEnd = 62;
constexpr int BadRecordNumber = 63;
constexpr int TooManyFiles = 67;
constexpr int DeviceUnavailable = 68;
constexpr int PermissionDenied = 70;
constexpr int DiskNotReady = 71;
constexpr int RenameAcrossDrives = 74;
constexpr int PathFileAccess = 75;
constexpr int PathNotFound = 76;
constexpr int ObjectNotSet = 91;
constexpr int NoSuchMember = 438; // an object without the property or method asked for
constexpr int DllLoad = 48;          // a library that cannot be loaded
constexpr int DllEntryNotFound = 453; // a library without the entry asked for
constexpr int ObjectUnloaded = 364;
constexpr int InvalidPropertyValue = 380;
constexpr int DialogCancelled = 32755; // a common dialog's Cancel
constexpr int InvalidPortNumber = 8002; // a serial port the machine does not have
constexpr int PortAlreadyOpen = 8005;   // a serial device that is busy or refused
} // namespace ErrNo

// The classic description of a number ("File not found" for 53); a generic text for unknown numbers.
QString classicErrorDescription(int number);

// An error value with the table's description unless one is given.
OrvoError makeError(int number, const QString &source, const QString &description = QString());

// Maps a C library errno to the classic number a file operation would have raised.
int classicNumberFromErrno(int err);
OrvoError errorFromErrno(int err, const QString &source);

// "(source)   Err No. = n" as the station's messages end.
QString errorFooter(const OrvoError &e);
