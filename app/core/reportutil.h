#pragma once
// What every text report of the station shares: the version line that opens it, and the
// file itself, Windows-1252 text with CR LF line ends, written whole or not at all.
#include "errors.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// "Orvo-NDT v." major "." minor "." revision with at least two digits ("Orvo-NDT v.1.0.00").
QString versionLine(int major, int minor, int revision);
// The same for this build's version.
QString appVersionLine();

// One line as a report file holds it, appended to out: its Windows-1252 bytes (a character
// the code page lacks becomes '?') and CR LF.
void appendReportLine(QByteArray &out, const QString &line);
QByteArray encodeReportLines(const QStringList &lines);

// The report at path replaced by lines: written to a temporary file beside it, synced and
// renamed over it. On failure the previous file stays as it was and no temporary file is
// left; the error names source.
OrvoError writeReportFile(const QString &path, const QStringList &lines, const QString &source);
