#pragma once

// Numbers GetNextID has handed out and nobody has registered yet. Stations
// that share an ID file keep them in a lease file beside it ("<file>.leases"),
// so that no number goes to two units: GetNextID skips a number another
// holder still holds. The ID file and its format stay as they were, and a
// station that knows nothing of leases still meets the duplicate check of
// RegisterID. The lease file is read and replaced only under the ID file's
// lock (IdFileStore.h); these functions only make and read its text.
//
// One lease a line: "number;holder;expiry", the expiry in UTC as ISO 8601
// ("2024-05-01T10:00:00Z"). Lines starting with "#" and lines of any other
// shape are skipped, so a damaged line costs its lease and nothing else.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace IdFile {

struct TLease {
    std::int64_t fiNumber = 0;
    QString fsHolder;
    QDateTime fExpires; // UTC
    bool operator==(const TLease &) const = default;
};
using TLeases = std::vector<TLease>;

// Who holds a lease: this station, by its host name, and the socket of its
// fixture that this process tests ("host:0", TRegIO::Socket): each socket
// is a holder of its own.
QString StationHolder();

QString LeaseFileName(const QString &aIdFileName);

TLeases ParseLeases(const QByteArray &aBytes);
QByteArray EncodeLeases(const TLeases &aLeases);

// Numbers that holders other than aHolder still hold at aNow.
std::unordered_set<std::int64_t> HeldByOthers(const TLeases &aLeases, const QString &aHolder, const QDateTime &aNow);

// aHolder now holds aNumber until aExpires; its earlier lease ends, and so
// does every lease that has expired at aNow or whose number is registered.
void Grant(TLeases &aLeases, std::int64_t aNumber, const QString &aHolder, const QDateTime &aNow,
    const QDateTime &aExpires, const std::unordered_set<std::int64_t> &aRegistered);

// Ends the lease on aNumber, which is registered now; false when there was none.
bool Release(TLeases &aLeases, std::int64_t aNumber);

} // namespace IdFile
