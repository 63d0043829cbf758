/*
 * Keeps a socket's row up to date from status events and renders rows as text. ApplyStatus changes
 * the row; TableLines and PlainLine only read it and take the current time as an argument, so the
 * time of a run going on grows from call to call without new events. A run's state follows from
 * the fields: a start without an end is a run in progress, and an exit status takes precedence
 * over both in the step column.
 */
#include "SocketsTable.h"

namespace {

QString Elapsed(const TSocketRow &aRow, qint64 iNowMs)
{
    if (aRow.StartedMs < 0)
        return QString();
    // The time stands still once the run has ended. A run started at 2000 and still going at 5200
    // gives "3.2 s".
    const qint64 end = aRow.EndedMs >= 0 ? aRow.EndedMs : iNowMs;
    return QString::number(double(end - aRow.StartedMs) / 1000.0, 'f', 1) + QStringLiteral(" s");
}

// What the runner does now: its step, or how it ended.
QString Activity(const TSocketRow &aRow)
{
    if (aRow.ExitStatus)
        return QStringLiteral("(ended, exit status %1)").arg(*aRow.ExitStatus);
    if (aRow.StartedMs >= 0 && aRow.EndedMs < 0)
        return aRow.Step;
    return QString();
}

QString Cut(const QString &aText, int iWidth)
{
    return iWidth > 0 && aText.size() > iWidth ? aText.left(iWidth).trimmed() : aText;
}

QString Line(const QStringList &aCells)
{
    // One width per heading cell; a row of more than seven cells would read past the end. With the
    // six blanks between the columns a full line has 87 characters.
    static const int widths[] = { 6, 12, 32, 9, 10, 6, 6 };
    QString line;
    for (qsizetype i = 0; i < aCells.size(); ++i) {
        const int width = widths[i];
        // A long caption is cut to its column; the other cells are short.
        line += i == 2 ? aCells[i].leftJustified(width, QLatin1Char(' '), true) : aCells[i].leftJustified(width);
        if (i + 1 < aCells.size())
            line += QLatin1Char(' ');
    }
    return line.trimmed();
}

} // namespace

void ApplyStatus(TSocketRow &aRow, const TStatusEvent &aEvent, qint64 iNowMs)
{
    switch (aEvent.Kind) {
    case TStatusEvent::seStart:
        // A new run drops the previous serial and step but keeps the last outcome and the counts.
        aRow.StartedMs = iNowMs;
        aRow.EndedMs = -1;
        aRow.Step.clear();
        aRow.Serial.clear();
        break;
    case TStatusEvent::seStep:
        aRow.Step = aEvent.Text;
        break;
    case TStatusEvent::seSerial:
        aRow.Serial = aEvent.Text;
        break;
    case TStatusEvent::seEnd:
        aRow.EndedMs = iNowMs;
        aRow.Step.clear();
        aRow.LastOutcome = aEvent.Text;
        // Any other outcome is shown as the last one but counted in neither column.
        if (aEvent.Text == QLatin1String("passed"))
            ++aRow.Passed;
        else if (aEvent.Text == QLatin1String("failed"))
            ++aRow.Failed;
        break;
    }
}

QStringList TableLines(const std::vector<TSocketRow> &aRows, qint64 iNowMs, int iWidth)
{
    QStringList lines { Cut(
        Line({ QStringLiteral("socket"), QStringLiteral("serial"), QStringLiteral("step"), QStringLiteral("elapsed"),
            QStringLiteral("last"), QStringLiteral("passed"), QStringLiteral("failed") }),
        iWidth) };
    for (const TSocketRow &row : aRows)
        lines << Cut(Line({ QString::number(row.Socket), row.Serial, Activity(row), Elapsed(row, iNowMs),
                         row.LastOutcome, QString::number(row.Passed), QString::number(row.Failed) }),
            iWidth);
    return lines;
}

QString PlainLine(const TSocketRow &aRow, qint64 iNowMs)
{
    QStringList parts;
    // Empty parts are left out, so a runner that ended before its first run gives "socket 1: 0
    // passed, 0 failed, ended with exit status 2".
    for (const QString &part : { aRow.LastOutcome,
             aRow.Serial.isEmpty() ? QString() : QStringLiteral("serial ") + aRow.Serial, Elapsed(aRow, iNowMs) })
        if (!part.isEmpty())
            parts << part;
    parts << QStringLiteral("%1 passed, %2 failed").arg(aRow.Passed).arg(aRow.Failed);
    if (aRow.ExitStatus)
        parts << QStringLiteral("ended with exit status %1").arg(*aRow.ExitStatus);
    return QStringLiteral("socket %1: ").arg(aRow.Socket) + parts.join(QStringLiteral(", "));
}
