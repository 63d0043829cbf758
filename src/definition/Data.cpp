/*
 * Hands out stored lines in order while positions go on counting the dropped ones. An entry number
 * minus FiDropped is the index in Text, a rule that reading, rewriting and dropping share. Gap
 * marks turn entry numbers back into line numbers of the file.
 */
#include "Data.h"

#include "foundation/Msg.h"

#include <algorithm>

void TData::Add(const QString &aLine, int iSkippedBefore)
{
    if (iSkippedBefore > 0)
        FGaps.push_back({ LineCount(), (FGaps.empty() ? 0 : FGaps.back().Skipped) + iSkippedBefore });
    Text.append(aLine);
}

int TData::LineNumberOf(int iEntry) const
{
    const auto after = std::upper_bound(
        FGaps.begin(), FGaps.end(), iEntry, [](int iAt, const TGap &aGap) { return iAt < aGap.Entry; });
    return LineOffset + iEntry + 1 + (after == FGaps.begin() ? 0 : std::prev(after)->Skipped);
}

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
    // The line read last is not counted, so it keeps its entry.
    const int read = LineCounter - 1 - FiDropped;
    if (read < cMinDrop || read < int(Text.capacity()) / 2)
        return;
    Text.remove(0, read);
    Text.squeeze();
    FiDropped += read;
}
