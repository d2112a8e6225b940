#pragma once
// A file path split into drive, folder, name and extension, and put together again.
// The split works on the text alone; the file system is never asked. The rules are built
// once and parameterised by a path style: the program runs with the POSIX style, the
// Windows style keeps the rules of the older '\' paths (and their tests).
#include <QString>

struct PathStyle {
    QChar separator;
    bool hasDrives = false;   // "C:" drives and "\\" share prefixes
    QString folderInvalid;    // characters refused in drive and folder
    QString nameInvalid;      // characters refused in name and extension
    QString pathInvalid;      // characters that make IsValidFilePath false
    QString wild;             // characters that make IsWild true (name and extension)

    static PathStyle windows();
    static PathStyle posix(); // '/', no drive, only NUL refused
};

class clsFilePath
{
public:
    static constexpr int kInvalidCharsError = 32950;
    static const char *const kInvalidCharsSource;      // "clsFilePath: Property Set FullPath"
    static const char *const kInvalidCharsDescription; // "Invalid file name characters in path string."

    explicit clsFilePath(const PathStyle &style = PathStyle::posix());

    const PathStyle &style() const { return m_style; }

    // A new path object for the folder that holds this path.
    clsFilePath Parent() const;

    void setExt(const QString &ext); // a leading '.' is added when missing
    QString Ext() const { return m_ext; }
    void setName(const QString &name) { m_name = name; }
    QString Name() const { return m_name; }
    void setPath(const QString &path); // a separator is added at both ends when missing
    QString Path() const { return m_path; }
    // The folder without its last character (its closing separator); empty for a folder
    // shorter than two characters.
    QString PathShort() const;
    void setDrive(const QString &drive); // Windows style: ':' appended when missing
    QString Drive() const { return m_drive; }

    // Splits `value` (trimmed of blanks) into the four parts, then checks them. Returns 0, or
    // kInvalidCharsError when a part holds a refused character; the parts keep what was split.
    int setFullPath(const QString &value);
    // Drive, folder, name and extension joined.
    QString FullPath() const;
    bool IsWild() const;
    bool IsValidFilePath() const;

private:
    QString CollapseBackslashes(const QString &text) const; // runs of separators become one
    static QString ReverseString(const QString &text);

    PathStyle m_style;
    QString m_given; // the text last given to setFullPath, trimmed
    QString m_drive;
    QString m_path;
    QString m_name;
    QString m_ext;
};
