/*
 * Converts leases to and from the text of a lease file and decides which of them still count. It
 * keeps no list of its own: the caller parses the bytes into a TLeases, asks HeldByOthers which
 * numbers to avoid, changes the list with Grant or Release and encodes it again.
 */
#include "devices/system/IdLeases.h"

#include "foundation/Format.h"
#include "foundation/RegIO.h"
#include "foundation/StringUtils.h"

#include <QSysInfo>

#include <algorithm>

namespace IdFile {

namespace {

// The leading "#" makes ParseLeases skip this line, and the CR LF at its end puts the first lease
// on a new one.
constexpr char kHeader[] = "# Numbers handed out by GetNextID and not registered yet: number;holder;expiry (UTC)\r\n";

// The holder is what lies between the first and the last ";", so a holder
// with a ";" of its own still reads back.
bool ParseLease(const QString &aLine, TLease &aLease)
{
    const qsizetype first = aLine.indexOf(QLatin1Char(';'));
    const qsizetype last = aLine.lastIndexOf(QLatin1Char(';'));
    // Refuses a line without a number before the first ";" or with fewer than two of them.
    if (first <= 0 || last <= first)
        return false;
    if (!TryStrToInt64(aLine.left(first).trimmed(), aLease.fiNumber))
        return false;
    aLease.fsHolder = aLine.mid(first + 1, last - first - 1).trimmed();
    // The text's own offset is honoured and the result turned into UTC. An unreadable date stays
    // invalid and fails the check below.
    aLease.fExpires = QDateTime::fromString(aLine.mid(last + 1).trimmed(), Qt::ISODate).toUTC();
    return !aLease.fsHolder.isEmpty() && aLease.fExpires.isValid();
}

} // namespace

QString StationHolder()
{
    return QSysInfo::machineHostName() + QLatin1Char(':') + QString::number(TRegIO::Instance()->Socket());
}

QString LeaseFileName(const QString &aIdFileName)
{
    return aIdFileName + QStringLiteral(".leases");
}

TLeases ParseLeases(const QByteArray &aBytes)
{
    TLeases leases;
    for (const QString &raw : TextLines(QString::fromUtf8(aBytes))) {
        const QString line = raw.trimmed();
        // A fresh lease for each line, since ParseLease may fill in part of it before it fails.
        TLease lease;
        if (!line.startsWith(QLatin1Char('#')) && ParseLease(line, lease))
            leases.push_back(lease);
    }
    return leases;
}

QByteArray EncodeLeases(const TLeases &aLeases)
{
    QByteArray bytes(kHeader);
    for (const TLease &lease : aLeases) {
        // A line break in a holder would split its line and lose the lease.
        QString holder = lease.fsHolder;
        holder.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        // ISODate has whole seconds, so a lease read back may end up to a second earlier than it
        // was granted.
        bytes += QByteArray::number(qlonglong(lease.fiNumber)) + ';' + holder.toUtf8() + ';'
            + lease.fExpires.toUTC().toString(Qt::ISODate).toLatin1() + "\r\n";
    }
    return bytes;
}

std::unordered_set<std::int64_t> HeldByOthers(const TLeases &aLeases, const QString &aHolder, const QDateTime &aNow)
{
    std::unordered_set<std::int64_t> held;
    for (const TLease &lease : aLeases)
        if (lease.fsHolder != aHolder && lease.fExpires > aNow)
            held.insert(lease.fiNumber);
    return held;
}

void Grant(TLeases &aLeases, std::int64_t aNumber, const QString &aHolder, const QDateTime &aNow,
    const QDateTime &aExpires, const std::unordered_set<std::int64_t> &aRegistered)
{
    // Dropping the holder's earlier leases leaves it with one at most, and the list does not grow
    // with numbers long expired or registered.
    std::erase_if(aLeases, [&](const TLease &lease) {
        return lease.fsHolder == aHolder || lease.fExpires <= aNow || aRegistered.count(lease.fiNumber) > 0;
    });
    aLeases.push_back({ aNumber, aHolder, aExpires.toUTC() });
}

bool Release(TLeases &aLeases, std::int64_t aNumber)
{
    // Removes the number whoever holds it, because a registered number is of no use to any holder.
    return std::erase_if(aLeases, [aNumber](const TLease &lease) { return lease.fiNumber == aNumber; }) > 0;
}

} // namespace IdFile
