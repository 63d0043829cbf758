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

namespace {

[[noreturn]] void RaiseFileError(const char *aFormat, const QString &aFileName, int iErrno)
{
    throw Exception(QString::fromLatin1(aFormat), { aFileName, QString::fromLocal8Bit(std::strerror(iErrno)) });
}

class TFd
{
public:
    explicit TFd(int aFd)
        : fiFd(aFd)
    {
    }
    ~TFd()
    {
        if (fiFd >= 0)
            ::close(fiFd);
    }
    TFd(const TFd &) = delete;
    TFd &operator=(const TFd &) = delete;
    int Get() const { return fiFd; }

private:
    int fiFd;
};

bool TryLock(int aFd, int iCommand)
{
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(aFd, iCommand, &lock) == 0;
}

void Lock(int aFd, const QString &sFileName, int iWaitMSecs)
{
    int command = F_OFD_SETLK;
    const QDeadlineTimer deadline(iWaitMSecs);
    for (;;) {
        if (TryLock(aFd, command))
            return;
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error == EINVAL && command == F_OFD_SETLK) {
            command = F_SETLK; // a kernel without open-file-description locks
            continue;
        }
        if ((error != EAGAIN && error != EACCES) || deadline.hasExpired())
            RaiseFileError("Cannot lock file \"%s\". %s", sFileName, error);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void WriteAll(int aFd, const QByteArray &aBytes, const QString &sFileName)
{
    qint64 done = 0;
    while (done < aBytes.size()) {
        const ssize_t put = ::write(aFd, aBytes.constData() + done, size_t(aBytes.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            RaiseFileError("Cannot write file \"%s\". %s", sFileName, put == 0 ? ENOSPC : errno);
        done += put;
    }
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

// A writer that died mid-record left a torn last line; the next record must
// not be glued to it.
bool EndsInsideALine(int aFd)
{
    const off_t size = ::lseek(aFd, 0, SEEK_END);
    char last = '\n';
    return size > 0 && ::pread(aFd, &last, 1, size - 1) == 1 && last != '\n';
}

} // namespace

void AppendLocked(const QString &sFileName, const QByteArray &aBytes, int iLockWaitMSecs)
{
    const bool existed = QFileInfo::exists(sFileName);
    const QByteArray path = QFile::encodeName(sFileName);
    TFd fd(::open(path.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (fd.Get() < 0)
        RaiseFileError("Cannot open file \"%s\". %s", sFileName, errno);
    Lock(fd.Get(), sFileName, iLockWaitMSecs);
    WriteAll(fd.Get(), EndsInsideALine(fd.Get()) ? QByteArray(1, '\n') + aBytes : aBytes, sFileName);
    if (::fsync(fd.Get()) != 0)
        RaiseFileError("Cannot write file \"%s\". %s", sFileName, errno);
    if (!existed)
        SyncFolderOf(sFileName);
}
