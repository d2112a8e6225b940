/*
 * Formats the version line and builds a text report's bytes in memory, then hands the whole report
 * to the file layer in one call.
 */
#include "reportutil.h"

#include "cp1252.h"
#include "filelayer.h"
#include "version.h"

QString versionLine(int major, int minor, int revision)
{
    return QStringLiteral("Orvo-NDT v.") + QString::number(major) + QLatin1Char('.') + QString::number(minor) +
           QLatin1Char('.') + QStringLiteral("%1").arg(revision, 2, 10, QLatin1Char('0'));
}

QString appVersionLine()
{
    return versionLine(AppVersionMajor, AppVersionMinor, AppVersionRevision);
}

void appendReportLine(QByteArray &out, const QString &line)
{
    out += toCp1252(line);
    out += "\r\n";
}

QByteArray encodeReportLines(const QStringList &lines)
{
    // Counts one byte per character plus 2 for CR LF. This only sizes the reserve, so a wrong
    // estimate would cost a reallocation, not data.
    qsizetype n = 0;
    for (const QString &l : lines)
        n += l.size() + 2;
    QByteArray out;
    out.reserve(n);
    for (const QString &l : lines)
        appendReportLine(out, l);
    return out;
}

OrvoError writeReportFile(const QString &path, const QStringList &lines, const QString &source)
{
    return FileLayer::replaceFile(path, encodeReportLines(lines), source);
}
