/*
 * Splits a path text into drive, folder, name and extension and joins the parts again, under the
 * rules of a PathStyle. setFullPath does the splitting: it reverses the text so that a plain
 * forward search finds the last colon, separator or dot, cuts there and reverses each piece back.
 * The folder part keeps its closing separator, so FullPath is a plain joining of the four strings.
 * The setters replace single parts and do not check characters; only setFullPath and
 * IsValidFilePath do.
 */
#include "filepath.h"

#include "format.h"

#include <algorithm>

const char *const clsFilePath::kInvalidCharsSource = "clsFilePath: Property Set FullPath";
const char *const clsFilePath::kInvalidCharsDescription = "Invalid file name characters in path string.";

namespace {

bool containsAny(const QString &text, const QString &chars)
{
    return std::any_of(chars.begin(), chars.end(), [&](QChar c) { return text.contains(c); });
}

} // namespace

// The name set leaves out the wild characters, so "*.txt" passes setFullPath and IsWild reports
// it, while pathInvalid makes IsValidFilePath false. The folder set refuses them at once.
PathStyle PathStyle::windows()
{
    PathStyle s;
    s.separator = QLatin1Char('\\');
    s.hasDrives = true;
    s.folderInvalid = QStringLiteral("<>/|\"()*?");
    s.nameInvalid = QStringLiteral("<>/|\"");
    s.pathInvalid = QStringLiteral("/*?<>|\"");
    s.wild = QStringLiteral("()*?");
    return s;
}

PathStyle PathStyle::posix()
{
    PathStyle s;
    s.separator = QLatin1Char('/');
    s.hasDrives = false;
    // A POSIX file name may hold any byte but NUL; parentheses in install folders are common.
    s.folderInvalid = QString(QChar(0));
    // A string of one NUL character, not an empty one, so containsAny still has something to look
    // for.
    s.nameInvalid = QString(QChar(0));
    s.pathInvalid = QString(QChar(0));
    s.wild = QStringLiteral("()*?");
    return s;
}

clsFilePath::clsFilePath(const PathStyle &style) : m_style(style) {}

clsFilePath clsFilePath::Parent() const
{
    clsFilePath p(m_style);
    // Without its closing separator the last folder is read as a name, and the second call drops
    // it: "/a/b/" becomes "/a/b", splits into "/a/" and "b", and ends as "/a/". This object's own
    // name and extension play no part.
    p.setFullPath(m_drive + PathShort());
    p.setFullPath(p.Drive() + p.Path());
    return p;
}

void clsFilePath::setExt(const QString &ext)
{
    m_ext = ext.startsWith(QLatin1Char('.')) ? ext : QLatin1Char('.') + ext;
}

void clsFilePath::setPath(const QString &path)
{
    const QChar sep = m_style.separator;
    // "usr/lib" becomes "/usr/lib/", and an empty path becomes the lone separator.
    QString p = path.startsWith(sep) ? path : sep + path;
    // A lone separator is both its first and its last character.
    if (!p.endsWith(sep))
        p += sep;
    m_path = p;
}

QString clsFilePath::PathShort() const
{
    return m_path.size() >= 2 ? m_path.left(m_path.size() - 1) : QString();
}

void clsFilePath::setDrive(const QString &drive)
{
    if (m_style.hasDrives && !drive.endsWith(QLatin1Char(':')))
        m_drive = drive + QLatin1Char(':');
    else
        m_drive = drive;
}

int clsFilePath::setFullPath(const QString &value)
{
    const QString s = trimBlanks(value);
    m_given = s;
    // Cleared before the empty test, so no part of an earlier path survives.
    m_drive.clear();
    m_path.clear();
    m_name.clear();
    m_ext.clear();
    if (s.isEmpty())
        return 0;

    const QChar sep = m_style.separator;
    // Searching the reversed text finds the last match of the original first.
    QString r = ReverseString(s);

    if (m_style.hasDrives) {
        const qsizetype colon = r.indexOf(QLatin1Char(':'));
        const qsizetype pair = r.indexOf(QString(2, sep));
        if (colon >= 0) {
            // "C:\a\b.txt" reversed is "txt.b\a\:C": ":C" gives the drive "C:", and "txt.b\a\" is
            // left to split.
            m_drive = ReverseString(r.mid(colon)); // up to and including the last colon
            r = r.left(colon);
        } else if (pair >= 0) {
            // For "\\srv\share\f.txt" the drive takes the first separator and the folder becomes
            // "\srv\share\", so joining them restores the double prefix.
            m_drive = ReverseString(r.mid(pair + 1)); // up to the first separator of the last pair
            r = r.left(pair + 1);
        }
    }

    const qsizetype b = r.indexOf(sep);
    if (r.contains(QLatin1Char('.'))) {
        QString nameExt;
        if (b >= 0) {
            nameExt = r.left(b);
            m_path = ReverseString(r.mid(b));
        } else {
            nameExt = r;
        }
        // The first dot in the reversed name is the last one in the original: "a.tar.gz" gives
        // name "a.tar" and extension ".gz".
        const qsizetype d = nameExt.indexOf(QLatin1Char('.'));
        if (d >= 0) {
            m_ext = ReverseString(nameExt.left(d + 1));
            // A name ending in a dot gets no extension, and FullPath then returns it without that
            // dot.
            if (m_ext == QLatin1String("."))
                m_ext.clear();
            m_name = ReverseString(nameExt.mid(d + 1));
        } else {
            m_name = ReverseString(nameExt); // the dot was in the folder
        }
    } else if (b < 0) {
        m_name = ReverseString(r);
    } else if (b == 0) {
        // Position 0 means that the text ends with a separator, so all of it is folder. "/usr/lib"
        // without one takes the branch below: folder "/usr/", name "lib".
        m_path = CollapseBackslashes(ReverseString(r));
    } else {
        m_name = ReverseString(r.left(b));
        m_path = CollapseBackslashes(ReverseString(r.mid(b)));
    }

    if (containsAny(m_path, m_style.folderInvalid) || containsAny(m_drive, m_style.folderInvalid) ||
        containsAny(m_name, m_style.nameInvalid) || containsAny(m_ext, m_style.nameInvalid))
        return kInvalidCharsError;
    return 0;
}

QString clsFilePath::FullPath() const
{
    return m_drive + m_path + m_name + m_ext;
}

bool clsFilePath::IsWild() const
{
    return containsAny(m_name, m_style.wild) || containsAny(m_ext, m_style.wild);
}

bool clsFilePath::IsValidFilePath() const
{
    const QString all = FullPath();
    return !all.isEmpty() && !containsAny(all, m_style.pathInvalid);
}

QString clsFilePath::CollapseBackslashes(const QString &text) const
{
    QString out;
    out.reserve(text.size());
    const QChar sep = m_style.separator;
    // Works on the style's separator, whichever it is: "/a//b/" becomes "/a/b/".
    for (QChar c : text)
        if (c != sep || !out.endsWith(sep))
            out += c;
    return out;
}

QString clsFilePath::ReverseString(const QString &text)
{
    QString out(text);
    std::reverse(out.begin(), out.end());
    return out;
}
