#include "Uuid7.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QUuid>

#include <array>

QString NewUuid7(std::int64_t iUnixMs)
{
    std::array<quint8, 16> bytes {};
    QRandomGenerator::system()->generate(bytes.begin() + 6, bytes.end());
    const auto ms = std::uint64_t(iUnixMs) & 0xFFFFFFFFFFFFull;
    for (int i = 0; i < 6; ++i)
        bytes[std::size_t(i)] = quint8(ms >> (8 * (5 - i)));
    bytes[6] = quint8(0x70 | (bytes[6] & 0x0F)); // version 7
    bytes[8] = quint8(0x80 | (bytes[8] & 0x3F)); // variant 10
    const QByteArray raw(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
    return QUuid::fromRfc4122(raw).toString(QUuid::WithoutBraces);
}

QString NewUuid7()
{
    return NewUuid7(QDateTime::currentMSecsSinceEpoch());
}
