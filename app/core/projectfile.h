#pragma once
// The project file (<ProjectPath>.ndt) and the save dispatcher SaveProject.
//
// Layout (file offsets from 0; the classic positions count from byte 1):
//   header   0 .. 1023      one TProjectHeader
//   setup    1024 .. 9215   one TProject
//   history  from 9216      slot n (1..FifoRecords) at 9216 + 1024 (n - 1), one TTestResult each
// A record never spills into the next region: saves that would are refused (header,
// setup) or store their texts shortened (a result, and the header stored with it).
//
// Readers open the file read-only and never create it; only writers open it
// for writing. Every save syncs its bytes before it returns, and an appended
// result is synced before the header that points at it.
#include "appstate.h"
#include "errors.h"

inline constexpr qint64 ProjectHeaderOffset = 0;
inline constexpr qint64 ProjectHeaderRegion = 1024;
inline constexpr qint64 ProjectSetupOffset = 1024;
inline constexpr qint64 ProjectSetupRegion = 8192;
inline constexpr qint64 HistoryOffset = 9216;
inline constexpr qint64 HistorySlotSize = 1024;

// File offset of history slot n (n >= 1), computed in 64 bits.
inline constexpr qint64 historySlotOffset(qint64 n)
{
    return HistoryOffset + HistorySlotSize * (n - 1);
}

// ProjectPath + ".ndt", or the file there whose ".ndt" is spelt in other letter case.
QString projectFileName(const AppState &s);
QString projectFileOf(const QString &stem); // the same for any project stem

// What a load may do with a project file: hold it (lock open and locked, or empty when
// the loaded project already holds this file), or not, because another program holds it
// (inUse) or it cannot be read (error).
struct ProjectClaim {
    LayerFile lock;
    bool inUse = false;
    OrvoError error;
    bool refused() const { return inUse || error.isError(); }
};
// Opens file for reading and takes its exclusive lock without waiting; with create a
// missing file is made (empty) first. Nothing is read into memory.
ProjectClaim ClaimProjectFile(const AppState &s, const QString &file, bool create);
// The operator's message for a refused claim, naming the file.
void ReportRefusedClaim(const ProjectClaim &claim, const QString &file);
// Both paths name one file.
bool sameFile(const QString &a, const QString &b);

// Opens the project file for reading (GetHistoryRecord reads through it); never creates it.
OrvoError OpenProjectFile(AppState &s);
void CloseProjectFile(AppState &s);

// Stamps the program's version into ProjectHeader and writes it (59 when it does not fit its region).
OrvoError WriteProjectHeader(AppState &s);
// Reads ProjectHeader; a missing file gives 53 and an all-zero header.
OrvoError ReadProjectHeader(AppState &s);
OrvoError WriteProjectSetup(AppState &s); // 59 when Project does not fit its region
OrvoError ReadProjectSetup(AppState &s);  // a missing file gives 53 and an all-zero Project

// Stores TestResult in the slot after HistoryIndex (wrapping after FifoRecords) and
// then the header pointing at it. A HistoryIndex below 0 counts as 0. On failure
// HistoryIndex keeps its old value. *textsCut tells whether serial number and
// inspector had to be shortened to fit the slot; *headerTextsCut names the header texts
// the stored header has shortened to fit its region (the header in memory keeps them).
OrvoError AppendHistoryRecord(AppState &s, bool *textsCut = nullptr, QStringList *headerTextsCut = nullptr);
// Blanks the slot after HistoryIndex (830 zero bytes) and writes the header; HistoryIndex is unchanged.
OrvoError ClearNextHistorySlot(AppState &s);
// Slot n (from 1) into record; a slot beyond the end of the file reads as empty.
OrvoError ReadHistoryRecord(AppState &s, qint32 n, TTestResult &record);
// The same through the handle OpenProjectFile opened.
OrvoError GetHistoryRecord(AppState &s, qint32 n, TTestResult &record);

enum class SaveResult {
    Written, // the save kind's records are on disk
    Refused, // nothing written: read-only project, unknown kind, or a record too large for its region
    Failed,  // a file operation failed (reported to the operator)
};

// 0 header and setup, 1 header, 2 setup, 3 append TestResult, 4 blank the slot of a
// rejected test, 5 template records and data. Failures and refusals other than
// read-only and unknown kinds are reported through the message service.
SaveResult SaveProject(AppState &s, qint16 kind);

// True (after the operator's message) when a file exists at path and is read-only.
bool CheckProjectReadOnly(const QString &path);

// Save As: copies source.ndt, .n01 and .n02 (stems without extension) to target.
// Equal paths only save. Copies go through a temporary file and a rename; target
// template files the source lacks are removed.
OrvoError CopyProjectFiles(AppState &s, const QString &source, const QString &target);

// Replaces the project file with one that holds header and setup only, exactly the bytes
// SaveProject(0) writes into an empty file: a temporary file beside it is written, synced,
// locked and renamed over it, so the old file with its history stays whole until the new one
// is complete, and the project stays locked (ProjectLock takes the new file's lock).
OrvoError ReplaceWithHeaderAndSetup(AppState &s, const QString &source);

// ProjectPath up to and including its last '/'; empty when there is none.
QString GetProjectFolder(const AppState &s);
