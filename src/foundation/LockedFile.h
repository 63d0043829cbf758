#pragma once

// Appending to files that other stations or processes share (result logs):
// the write runs under an exclusive lock on the whole file and is flushed to
// the disk before the call returns, so a crash never leaves half a record and
// two writers never interleave.

#include <QByteArray>
#include <QString>

// Appends aBytes to sFileName (created when missing), on a line of its own
// when the file ends inside a line (a writer died mid-record), then fsyncs the file
// and, for a new file, its folder. Raises Exception with the OS's text when
// the file cannot be opened, locked within iLockWaitMSecs, or written.
void AppendLocked(const QString &sFileName, const QByteArray &aBytes, int iLockWaitMSecs = 10000);
