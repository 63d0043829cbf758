#pragma once

// One chunk of consecutive lines of one definition file. Lines are never
// deleted, only emptied, so every line keeps its number in the source file.

#include <QString>
#include <QStringList>

class TData
{
public:
    QStringList Text;
    // 0-based index, in the source file, of the chunk's first line.
    int LineOffset = 0;
    // Lines read so far; after a read, the 1-based index of that line here.
    int LineCounter = 0;

    // The 1-based number, in the source file, of the line read last.
    int LineInFile() const { return LineOffset + LineCounter; }
    bool EndOfFile() const { return LineCounter >= Text.size(); }
    // Empty once every line was read.
    QString GetNextLine();
    void Add(const QString &aLine) { Text.append(aLine); }
    // Overwrites the line read last; raises EMsg 030600 before the first read.
    void ReplaceCurrentLine(const QString &aLine);
    // Empties the line read last (its text is freed with the caller's copy).
    void ReleaseCurrentLine()
    {
        if (LineCounter > 0 && LineCounter <= Text.size())
            Text[LineCounter - 1] = QString();
    }
};
