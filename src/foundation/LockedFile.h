#pragma once

// Files that other stations or processes share (value logs, result logs):
// writes run under an exclusive lock on the whole file and reach the disk
// before the call returns, so a crash never leaves half a record behind a
// later one and two writers never interleave.

#include <QByteArray>
#include <QString>

// An open file descriptor, closed (and so unlocked) with the object.
class TFileDescriptor
{
public:
    explicit TFileDescriptor(int aFd)
        : fiFd(aFd)
    {
    }
    ~TFileDescriptor();
    TFileDescriptor(const TFileDescriptor &) = delete;
    TFileDescriptor &operator=(const TFileDescriptor &) = delete;
    int Fd() const { return fiFd; }

private:
    int fiFd;
};

QString OsErrorText(int iErrno);
// Raises Exception(aFormat, {sFileName, the OS's text for iErrno}).
[[noreturn]] void RaiseFileError(const char *aFormat, const QString &sFileName, int iErrno);

// Takes an exclusive lock on the whole file, waiting up to iWaitMSecs for
// another holder; raises "Cannot lock file ..." when it cannot.
void LockExclusive(int aFd, const QString &sFileName, int iWaitMSecs);
// The number of bytes written; errno tells why when it is short.
qint64 WriteAll(int aFd, const QByteArray &aBytes);
// A new directory entry is only durable once its folder is flushed too.
void SyncFolderOf(const QString &sFileName);

// Appends aBytes to sFileName (created when missing), on a line of its own
// when the file ends inside a line (a writer died mid-record), then fsyncs
// the file and, for a new file, its folder. Raises Exception with the OS's
// text when the file cannot be opened, locked within iLockWaitMSecs, or
// written.
void AppendLocked(const QString &sFileName, const QByteArray &aBytes, int iLockWaitMSecs = 10000);
