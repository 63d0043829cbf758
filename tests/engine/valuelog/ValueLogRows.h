#pragma once

// The rows the writer program appends, shared with the tests that check them:
// each row carries its writer's tag, its sequence number and a payload made
// from both, so a torn or merged row can never pass for a whole one.

#include <QString>
#include <QStringList>

namespace ValueLogRows {

inline QStringList Columns(const QString &aTag)
{
    // Writers of different tags use different column sets, so their header
    // lines alternate in a shared file.
    if (aTag == QLatin1String("B"))
        return { QStringLiteral("Tag"), QStringLiteral("Seq"), QStringLiteral("PayloadB"), QStringLiteral("Extra") };
    return { QStringLiteral("Tag"), QStringLiteral("Seq"), QStringLiteral("PayloadA") };
}

inline QString Header(const QString &aTag)
{
    return QStringLiteral("Start;Duration;") + Columns(aTag).join(QLatin1Char(';'))
        + QStringLiteral(";Result;Operator");
}

inline QString Payload(const QString &aTag, int aSeq, int aSize)
{
    const QString unit = QStringLiteral("%1%2:").arg(aTag).arg(aSeq);
    QString payload;
    while (payload.size() < aSize)
        payload += unit;
    return payload.left(aSize);
}

inline QStringList Values(const QString &aTag, int aSeq, int aSize)
{
    QStringList values { aTag, QString::number(aSeq), Payload(aTag, aSeq, aSize) };
    if (aTag == QLatin1String("B"))
        values.append(QStringLiteral("x"));
    return values;
}

} // namespace ValueLogRows
