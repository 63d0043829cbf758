/*
 * Hands out the lines of one chunk in order and lets a caller overwrite the line it just read.
 */
#include "Data.h"

#include "foundation/Msg.h"

QString TData::GetNextLine()
{
    if (EndOfFile())
        return QString();
    return Text[LineCounter++];
}

void TData::ReplaceCurrentLine(const QString &aLine)
{
    if (LineCounter <= 0 || LineCounter > Text.size())
        throw EMsg(0x030600, int(Text.size()), LineCounter);
    QString &current = Text[LineCounter - 1];
    if (current != aLine)
        current = aLine;
}
