#pragma once

// Serial-number ID files on disk. Several stations share one file, so every
// read-check-write runs under an exclusive fcntl lock, an append is one write
// followed by fsync, and a rewrite goes through a temporary file, fsync and
// rename: a crash leaves the old or the new file, never a torn one. Lines are
// read with any line end and written with CR LF for the Windows stations.

#include "devices/system/IdFile.h"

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

// The number GetNextID hands out: the last number plus one (or the next in
// the ranges), skipping numbers already registered. Sorted mode rewrites the
// file sorted under the lock first.
std::int64_t NextId(
    const QString &aFileName, bool bSorted, const TRange &aRanges, int iLockWaitMSecs = ciLockWaitMSecs);

// Appends aValue (trimmed) unless it is registered already.
void Register(const QString &aFileName, const QString &aValue, int iLockWaitMSecs = ciLockWaitMSecs);

} // namespace IdFile
