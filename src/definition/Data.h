#pragma once

// One chunk of consecutive lines of one definition file. Lines keep their
// number in the source file: they are emptied, and a pass that never goes
// back may drop those it has read from the front of the list. Lines that
// were empty when read (blank lines, comments) take no entry: a gap in the
// numbering stands for them.

#include <QString>
#include <QStringList>

#include <vector>

class TData
{
public:
    // The lines from DroppedLines() on.
    QStringList Text;
    // 0-based index, in the source file, of the chunk's first line.
    int LineOffset = 0;
    // Lines read so far; after a read, the 1-based index of that line here.
    int LineCounter = 0;

    // The 1-based number, in the source file, of the line read last.
    int LineInFile() const { return LineCounter > 0 ? LineNumberOf(LineCounter - 1) : LineOffset; }
    // The 1-based number, in the source file, of the iEntry-th line here
    // (0-based, dropped lines included).
    int LineNumberOf(int iEntry) const;
    int LineCount() const { return FiDropped + int(Text.size()); }
    int DroppedLines() const { return FiDropped; }
    bool EndOfFile() const { return LineCounter >= LineCount(); }
    // Empty once every line was read.
    QString GetNextLine();
    // iSkippedBefore: the empty lines of the file between the last line
    // added and this one.
    void Add(const QString &aLine, int iSkippedBefore = 0);
    // Overwrites the line read last; raises EMsg 030600 before the first read.
    void ReplaceCurrentLine(const QString &aLine);
    // Empties the line read last (its text is freed with the caller's copy).
    void ReleaseCurrentLine()
    {
        if (LineCounter > FiDropped && LineCounter <= LineCount())
            Text[LineCounter - 1 - FiDropped] = QString();
    }
    // Empties the line read last and gives back the list's room for the lines
    // before it once they fill half of it: a pass over a long file then never
    // holds the whole list beside what it builds. Read again (after a
    // rewind), dropped lines are empty.
    void ReleaseReadLines();

private:
    int FiDropped = 0;
    // From entry Entry on, the file's lines are Skipped further on than the
    // entries count: one mark per gap, in entry order.
    struct TGap {
        int Entry;
        int Skipped;
    };
    std::vector<TGap> FGaps;
};
