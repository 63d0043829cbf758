/*
 * Claims a socket number for this process by locking a file made for that number. Take makes and
 * checks the folder, opens and locks the file, then writes the process id, which a later contender
 * reads to name the holder. The descriptor moves into FFile as the last step, so a failed Take
 * leaves FFile as it was.
 */
#include "SocketLock.h"

#include "Format.h"
#include "LockedFile.h"
#include "Msg.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whoever holds the file wrote its process id into it after locking it; an
// empty file is a holder caught between the two.
QString HolderText(int aFd)
{
    char buffer[32] = {};
    const ssize_t got = ::pread(aFd, buffer, sizeof buffer - 1, 0);
    bool ok = false;
    const qint64 pid = got > 0 ? QByteArray(buffer, int(got)).trimmed().toLongLong(&ok) : 0;
    return ok && pid > 0 ? Format("process %d", { pid }) : QStringLiteral("another process");
}

bool TryLock(int aFd)
{
    // The zeroed start and length cover the whole file however long it grows, and an F_OFD lock
    // requires a zero l_pid.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    for (;;) {
        if (::fcntl(aFd, F_OFD_SETLK, &lock) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

} // namespace

TSocketLock::TSocketLock() = default;

// Defined here, where TFileDescriptor is complete, because the header only declares it and
// unique_ptr needs the full type to delete it.
TSocketLock::~TSocketLock() = default;

QString TSocketLock::Folder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return QDir::tempPath() + QStringLiteral("/tevrin-%1").arg(::getuid());
    return runtime + QStringLiteral("/tevrin");
}

// Taking a socket this object already holds fails too: the lock belongs to the open file, and each
// call opens the file anew.
QString TSocketLock::Take(int iSocket)
{
    const QString folder = Folder();
    const QString name = Format("%s/socket-%d.lock", { folder, iSocket });
    const QByteArray path = QFile::encodeName(name);
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        return Format("Cannot make the folder \"%s\" for the socket's lock file: %s", { folder, OsErrorText(errno) });
    // Another user must not be able to hold a socket by a lock file of theirs.
    struct stat info = {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode)
        || info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
        return Format("The folder \"%s\" for the socket's lock file is not this user's alone", { folder });
    // Without O_CLOEXEC a program started from here would inherit the open file and keep the lock
    // after this process has ended.
    auto file = std::make_unique<TFileDescriptor>(::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (file->Fd() < 0)
        return Format("Cannot open the socket's lock file \"%s\": %s", { name, OsErrorText(errno) });
    if (!TryLock(file->Fd())) {
        if (errno != EAGAIN && errno != EACCES)
            return Format("Cannot lock the socket's lock file \"%s\": %s", { name, OsErrorText(errno) });
        return Format(
            "Socket %d is in use by %s on this station (lock file %s)", { iSocket, HolderText(file->Fd()), name });
    }
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    // Truncated first, since a shorter id would leave old digits behind: "4711" written over
    // "123456" would read as "4711", a line end and "6", which HolderText cannot parse.
    if (::ftruncate(file->Fd(), 0) != 0 || WriteAll(file->Fd(), pid) != pid.size())
        return Format("Cannot write the socket's lock file \"%s\": %s", { name, OsErrorText(errno) });
    FFile = std::move(file);
    return QString();
}
