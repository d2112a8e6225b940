#pragma once
// Paths the records keep as Windows-1252 text. A path the code page cannot hold exactly, or
// one longer than the field it goes into, would name another file (or none) once read back,
// so it is refused before it is stored.
#include <QString>

// Every character of `path` has a Windows-1252 byte and, with a maxLength above 0, the path
// has at most maxLength characters.
bool isStorablePath(const QString &path, qsizetype maxLength = 0);

// "The path cannot be stored:" CRLF the path CRLF "(Windows-1252 characters only)"; with a
// maxLength above 0 the last line reads "(at most n characters, Windows-1252 characters only)".
QString pathRefusalText(const QString &path, qsizetype maxLength = 0);

// True when the path can be stored; otherwise shows the refusal (OK, an exclamation icon,
// the application title) and returns false.
bool checkStorablePath(const QString &path, qsizetype maxLength = 0);
