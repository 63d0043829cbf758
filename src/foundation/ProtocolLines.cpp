/*
 * Turns a message into protocol lines. Format puts the time stamp and the level's prefix before
 * the first line of the text and marks the further ones; it throws for the levels Prefix refuses.
 * CurrentTime supplies the local time of day and remembers the zone offset per thread, so it needs
 * no lock.
 */
#include "ProtocolLines.h"

#include "StringUtils.h"

#include <QDateTime>

#include <limits>

namespace {

constexpr qint64 cMSecsPerDay = 24 * 60 * 60 * 1000;

// "hh:nn:ss.zzz", written digit by digit: every protocol line has one.
QString Stamp(const QTime &aTime)
{
    // The parts of an invalid time are -1, which the digit writer below cannot show.
    if (!aTime.isValid())
        return aTime.toString(QStringLiteral("HH:mm:ss.zzz"));
    QChar text[12];
    const auto put = [&text](int iAt, int iValue, int iDigits) {
        // Fills from the right, so 7 in three digits becomes "007".
        for (int i = iDigits - 1; i >= 0; --i, iValue /= 10)
            text[iAt + i] = QLatin1Char(char('0' + iValue % 10));
    };
    put(0, aTime.hour(), 2);
    text[2] = QLatin1Char(':');
    put(3, aTime.minute(), 2);
    text[5] = QLatin1Char(':');
    put(6, aTime.second(), 2);
    text[8] = QLatin1Char('.');
    put(9, aTime.msec(), 3);
    return QString(text, 12);
}

} // namespace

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
    const QString stamp = Stamp(aTime);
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

QTime CurrentTime()
{
    // No real second equals this start value, so the first call on each thread asks for the
    // offset.
    thread_local qint64 second = std::numeric_limits<qint64>::min();
    thread_local qint64 offsetMSecs = 0;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Integer division rounds toward zero; the shift makes times before 1970 round down, so -1 ms
    // belongs to second -1.
    const qint64 nowSecond = now >= 0 ? now / 1000 : (now - 999) / 1000;
    if (nowSecond != second) {
        second = nowSecond;
        offsetMSecs = qint64(QDateTime::fromMSecsSinceEpoch(nowSecond * 1000).offsetFromUtc()) * 1000;
    }
    // The second modulo lifts a negative remainder into the day: -3600000 becomes 82800000, which
    // is 23:00.
    const qint64 local = ((now + offsetMSecs) % cMSecsPerDay + cMSecsPerDay) % cMSecsPerDay;
    return QTime::fromMSecsSinceStartOfDay(int(local));
}

} // namespace ProtocolLines
