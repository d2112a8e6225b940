/*
 * Builds the error values that handlers pass around and gives them their wording. An errno is
 * first mapped to a classic number, then makeError() looks up that number's text in the table
 * unless the caller brought its own. Nothing here keeps state, so the functions can be called in
 * any order.
 */
#include "errors.h"

#include <cerrno>

namespace
{

struct ClassicError {
    int number;
    const char *description;
};

// A number with no row here still works as an error but gets only the generic text. The search is
// linear and the first match wins, so a second row for the same number would have no effect.
const ClassicError kClassicErrors[] = {
    {ErrNo::InvalidCall, "Invalid procedure call or argument"},
    {ErrNo::Overflow, "Overflow"},
    {ErrNo::OutOfMemory, "Out of memory"},
    {ErrNo::SubscriptOutOfRange, "Subscript out of range"},
    {ErrNo::DivisionByZero, "Division by zero"},
    {ErrNo::TypeMismatch, "Type mismatch"},
    {ErrNo::BadFileName, "Bad file name or number"},
    {ErrNo::FileNotFound, "File not found"},
    {ErrNo::BadFileMode, "Bad file mode"},
    {ErrNo::FileAlreadyOpen, "File already open"},
    {ErrNo::DeviceIoError, "Device I/O error"},
    {ErrNo::FileAlreadyExists, "File already exists"},
    {ErrNo::BadRecordLength, "Bad record length"},
    {ErrNo::DiskFull, "Disk full"},
    {ErrNo::InputPastEnd, "Input past end of file"},
    {ErrNo::BadRecordNumber, "Bad record number"},
    {ErrNo::TooManyFiles, "Too many files"},
    {ErrNo::DeviceUnavailable, "Device unavailable"},
    {ErrNo::PermissionDenied, "Permission denied"},
    {ErrNo::DiskNotReady, "Disk not ready"},
    {ErrNo::RenameAcrossDrives, "Can't rename with different drive"},
    {ErrNo::PathFileAccess, "Path/File access error"},
    {ErrNo::PathNotFound, "Path not found"},
    {ErrNo::ObjectNotSet, "Object variable or With block variable not set"},
    {ErrNo::NoSuchMember, "Object doesn't support this property or method"},
    {ErrNo::DllLoad, "Error in loading DLL"},
    {ErrNo::DllEntryNotFound, "Specified DLL function not found"},
    {ErrNo::ObjectUnloaded, "Object was unloaded"},
    {ErrNo::InvalidPropertyValue, "Invalid property value"},
    {ErrNo::DialogCancelled, "Cancel was selected."},
    {ErrNo::InvalidPortNumber, "Invalid port number"},
    {ErrNo::PortAlreadyOpen, "Port already open"},
};

} // namespace

QString classicErrorDescription(int number)
{
    for (const auto &e : kClassicErrors)
        if (e.number == number)
            return QString::fromLatin1(e.description);
    // Zero means no error and therefore gets an empty text rather than the generic one.
    return number == 0 ? QString() : QStringLiteral("Application-defined or object-defined error");
}

OrvoError makeError(int number, const QString &source, const QString &description)
{
    return OrvoError{number, source, description.isEmpty() ? classicErrorDescription(number) : description};
}

// Pass errno as saved right after the failed call, since later library calls may change it.
int classicNumberFromErrno(int err)
{
    switch (err) {
    case 0:
        return 0;
    // A missing folder within the path also raises ENOENT, so it gives 53; 76 comes only from
    // ENOTDIR, where a path component is not a folder.
    case ENOENT:
        return ErrNo::FileNotFound;
    case EACCES:
    case EPERM:
        return ErrNo::PermissionDenied;
    case EROFS:
    case EISDIR:
        return ErrNo::PathFileAccess;
    // A used-up quota and a file grown past its size limit count as a full disk, 61.
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return ErrNo::DiskFull;
    case EIO:
        return ErrNo::DeviceIoError;
    case EEXIST:
        return ErrNo::FileAlreadyExists;
    case ENOTDIR:
        return ErrNo::PathNotFound;
    case EMFILE:
    case ENFILE:
        return ErrNo::TooManyFiles;
    case ENAMETOOLONG:
        return ErrNo::BadFileName;
    case EXDEV:
        return ErrNo::RenameAcrossDrives;
    case ENOMEM:
        return ErrNo::OutOfMemory;
    default:
        // Unlisted codes become 75, so a non-zero errno is never reported as success.
        return ErrNo::PathFileAccess;
    }
}

OrvoError errorFromErrno(int err, const QString &source)
{
    return makeError(classicNumberFromErrno(err), source);
}

QString errorFooter(const OrvoError &e)
{
    // Source "SaveProject" with number 70 gives "(SaveProject)   Err No. = 70"; the description is
    // not included.
    return QStringLiteral("(%1)   Err No. = %2").arg(e.source).arg(e.number);
}
