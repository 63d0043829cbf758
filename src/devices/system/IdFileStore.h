#pragma once

// Serial-number ID files on disk. Several stations share one file, so every
// read-check-write runs under an exclusive fcntl lock, an append is one write
// followed by fsync, and a rewrite goes through a temporary file, fsync and
// rename: a crash leaves the old or the new file, never a torn one. Lines are
// read with any line end and written with CR LF for the Windows stations.
// The lease file beside the ID file (IdLeases.h) is read and replaced under
// the same lock, the same way.

#include "devices/system/IdFile.h"
#include "devices/system/IdLeases.h"
#include "engine/IdPools.h"
#include "foundation/RegIO.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace IdFile {

// What the header (the lines up to "#start") says.
struct THeader {
    bool fbStart = false;
    bool fbSorted = false;
    QStringList fRanges; // the rest of every "#ranges" line, in order
};

// How long a station waits for another one to finish with the file.
constexpr int ciLockWaitMSecs = 10000;

// The file's lines, without line ends; raises the file error when it cannot
// be read.
QStringList ReadLines(const QString &aFileName);
THeader ReadHeader(const QStringList &aLines);
// Trimmed, any letter case: the line that ends the header.
bool IsStartLine(const QString &aLine);

// Who takes a number, and for how long it stays theirs.
struct TLeaseTerms {
    QString fsHolder = StationHolder();
    int fiHours = TRegIO::ciDefaultIdLeaseHours;
};

// The number GetNextID hands out: the last number plus one (or the next in
// the ranges), skipping numbers already registered and numbers that another
// holder holds; the holder holds it from now on. Sorted mode rewrites the
// file sorted under the lock first.
std::int64_t NextId(const QString &aFileName, bool bSorted, const TRange &aRanges, int iLockWaitMSecs = ciLockWaitMSecs,
    const TLeaseTerms &aTerms = TLeaseTerms());

// Appends aValue (trimmed) unless it is registered already, and ends the
// lease on it.
void Register(const QString &aFileName, const QString &aValue, int iLockWaitMSecs = ciLockWaitMSecs);

// The same for an ID file that "FleetIds" maps to a pool of the fleet
// database (engine/IdPools.h): the pool decides, this station's socket is
// the holder, the lease lasts IdLeaseHours. The errors are the file's
// (aFileName names it); a pool that cannot be asked fails with its own.
std::int64_t NextIdFromPool(const QString &sPool, const QString &aFileName);
void RegisterInPool(const QString &sPool, const QString &aValue);

// An ID file's lines as a pool keeps them: the header, the ranges and mode
// it sets, each entry (trimmed) at its line. Raises 11A20A without "#start".
TIdPoolContent PoolContent(const QStringList &aLines, const QString &aFileName);
// The file a pool's content makes, in the file's own encoding and line
// ends; a sorted pool's as GetNextID leaves the file, sorted.
QByteArray PoolFile(const TIdPoolContent &aContent);

} // namespace IdFile
