#pragma once

// Turning the bytes of a definition file into trimmed, comment-free lines.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// Directive and include keywords are recognised without regard to case.
inline bool StartsWithText(const QString &aLine, QLatin1String aPrefix)
{
    return aLine.startsWith(aPrefix, Qt::CaseInsensitive);
}

// Longest line accepted, in characters.
inline constexpr qsizetype MaxDefinitionLine = 1024 * 1024;

// Decodes the bytes (a UTF-8 byte-order mark selects UTF-8, otherwise the
// system code page) and splits them at CR, LF and CR LF. A line break at the
// very end does not start another line. Raises "%s, %d: Line longer than
// 1 MiB!" (aFileName, line number) for a line over MaxDefinitionLine.
// ForEachDefinitionLine hands each line over as it is made, which may move
// from it; no list of the lines is ever held.
void ForEachDefinitionLine(
    const QByteArray &aBytes, const QString &aFileName, const std::function<void(QString &aLine)> &aVisit);
QStringList SplitDefinitionLines(const QByteArray &aBytes, const QString &aFileName);

// Removes "//" comments (to the end of the line, also inside quotes) and
// "/* ... */" comments (across lines; a stray "*/" is dropped too), then
// trims the line. Line breaks inside comments stay, so no line moves. One
// stripper per file, given its lines in order: a block comment runs on.
class TCommentStripper
{
public:
    void Strip(QString &aLine);

private:
    bool fbInBlock = false;
};
void StripComments(QStringList &aLines);
