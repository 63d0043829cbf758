#include "Data.h"

#include "foundation/Msg.h"

QString TData::GetNextLine()
{
    if (EndOfFile())
        return QString();
    if (LineCounter < FiDropped) {
        ++LineCounter;
        return QString();
    }
    return Text[LineCounter++ - FiDropped];
}

void TData::ReplaceCurrentLine(const QString &aLine)
{
    if (LineCounter <= 0 || LineCounter > LineCount())
        throw EMsg(0x030600, LineCount(), LineCounter);
    if (LineCounter <= FiDropped) {
        // Back before the dropped lines: they can no longer change.
        if (!aLine.isEmpty())
            throw EMsg(0x030600, LineCount(), LineCounter);
        return;
    }
    QString &current = Text[LineCounter - 1 - FiDropped];
    if (current != aLine)
        current = aLine;
}

void TData::ReleaseReadLines()
{
    ReleaseCurrentLine();
    // Below this the list is small enough to keep as it is.
    constexpr int cMinDrop = 256;
    const int read = LineCounter - 1 - FiDropped;
    if (read < cMinDrop || read < int(Text.capacity()) / 2)
        return;
    Text.remove(0, read);
    Text.squeeze();
    FiDropped += read;
}
