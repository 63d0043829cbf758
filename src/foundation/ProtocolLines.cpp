#include "ProtocolLines.h"

#include "StringUtils.h"

namespace ProtocolLines {

QString Prefix(TMsgTypeId aType)
{
    switch (aType) {
    case eDebug:
        return QStringLiteral("Debug: ");
    case eTrace:
        return QStringLiteral("Trace: ");
    case eInfo:
        return QStringLiteral("Info: ");
    case eWarning:
        return QStringLiteral("Warning: ");
    case eError:
        return QStringLiteral("Error: ");
    case eFatal:
        return QStringLiteral("Fatal: ");
    default:
        throw EMsg(0x01010A, int(aType));
    }
}

QStringList Format(TMsgTypeId aType, const QString &aText, const QTime &aTime)
{
    const QString stamp = aTime.toString(QStringLiteral("HH:mm:ss.zzz"));
    // Coded errors end their text with "\r\nID: ..."; every line end counts.
    // A text of megabytes (a reply quoted whole) is cut first.
    const QStringList parts = SplitAtLineEnds(BoundedText(aText));
    QStringList lines;
    lines.reserve(parts.size());
    lines << stamp + QLatin1Char(' ') + Prefix(aType) + parts.first();
    for (qsizetype i = 1; i < parts.size(); ++i)
        lines << QStringLiteral("> ") + parts[i];
    return lines;
}

} // namespace ProtocolLines
