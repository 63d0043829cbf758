/*
 * Appends records to files that several processes write to, under an exclusive lock. AppendLocked
 * opens the file, waits for the lock, looks at the file's last byte, writes and flushes, and the
 * lock ends when its TFileDescriptor closes. Helpers report a failure through errno, which must
 * reach RaiseFileError before another call can change it.
 */
#include "LockedFile.h"

#include "Msg.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

TFileDescriptor::~TFileDescriptor()
{
    if (fiFd >= 0)
        ::close(fiFd);
}

QString OsErrorText(int iErrno)
{
    return QString::fromLocal8Bit(std::strerror(iErrno));
}

void RaiseFileError(const char *aFormat, const QString &sFileName, int iErrno)
{
    throw Exception(QString::fromLatin1(aFormat), { sFileName, OsErrorText(iErrno) });
}

namespace {

bool TryLock(int aFd, int iCommand)
{
    // Start 0 with length 0 covers the file to its end, however far it grows. The zeroed l_pid is
    // required by the open-file-description commands.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return ::fcntl(aFd, iCommand, &lock) == 0;
}

// A writer that died mid-record left a torn last line; the next record must
// not be glued to it.
bool EndsInsideALine(int aFd)
{
    // An empty file gives false. With 10 bytes the byte at offset 9 decides.
    const off_t size = ::lseek(aFd, 0, SEEK_END);
    char last = '\n';
    return size > 0 && ::pread(aFd, &last, 1, size - 1) == 1 && last != '\n';
}

} // namespace

void LockExclusive(int aFd, const QString &sFileName, int iWaitMSecs)
{
    int command = F_OFD_SETLK;
    const QDeadlineTimer deadline(iWaitMSecs);
    for (;;) {
        if (TryLock(aFd, command))
            return;
        const int error = errno;
        if (error == EINTR)
            continue;
        // The test of command lets the fallback happen once; a second EINVAL is raised instead of
        // looping.
        if (error == EINVAL && command == F_OFD_SETLK) {
            command = F_SETLK; // a kernel without open-file-description locks
            continue;
        }
        // EAGAIN and EACCES mean another holder. The deadline is checked after the attempt, so a
        // wait of 0 still tries once.
        if ((error != EAGAIN && error != EACCES) || deadline.hasExpired())
            RaiseFileError("Cannot lock file \"%s\". %s", sFileName, error);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

qint64 WriteAll(int aFd, const QByteArray &aBytes)
{
    qint64 done = 0;
    while (done < aBytes.size()) {
        const ssize_t put = ::write(aFd, aBytes.constData() + done, size_t(aBytes.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            // A write of 0 bytes sets no errno, yet callers read it to explain a short count.
            if (put == 0)
                errno = ENOSPC;
            break;
        }
        done += put;
    }
    return done;
}

void SyncFolderOf(const QString &sFileName)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(sFileName).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void AppendLocked(const QString &sFileName, const QByteArray &aBytes, int iLockWaitMSecs)
{
    // Must be asked before open, because O_CREAT makes the file.
    const bool existed = QFileInfo::exists(sFileName);
    const QByteArray path = QFile::encodeName(sFileName);
    const TFileDescriptor file(::open(path.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (file.Fd() < 0)
        RaiseFileError("Cannot open file \"%s\". %s", sFileName, errno);
    LockExclusive(file.Fd(), sFileName, iLockWaitMSecs);
    // The end is examined only under the lock; earlier, another writer could still change it.
    const QByteArray bytes = EndsInsideALine(file.Fd()) ? QByteArray(1, '\n') + aBytes : aBytes;
    if (WriteAll(file.Fd(), bytes) < bytes.size() || ::fsync(file.Fd()) != 0)
        RaiseFileError("Cannot write file \"%s\". %s", sFileName, errno);
    if (!existed)
        SyncFolderOf(sFileName);
}
