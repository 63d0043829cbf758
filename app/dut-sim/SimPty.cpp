/*
 * Both sides of a new pseudo-terminal are opened, the slave side is set to raw mode, and both stay
 * open until the object is destroyed. Data goes out through the master side, which does not block.
 */
#include "SimPty.h"

#include <QByteArray>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

TSimPty::~TSimPty()
{
    if (fiSlaveKeep >= 0)
        ::close(fiSlaveKeep);
    if (fiMaster >= 0)
        ::close(fiMaster);
}

bool TSimPty::Open(QString &aError)
{
    fiMaster = ::posix_openpt(O_RDWR | O_NOCTTY);
    // On failure the master descriptor stays in fiMaster, and the destructor closes it.
    if (fiMaster < 0 || ::grantpt(fiMaster) != 0 || ::unlockpt(fiMaster) != 0) {
        aError
            = QStringLiteral("Cannot create a pseudo-terminal: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // The name lies in a static buffer that a later ptsname call may overwrite, so the path is
    // copied.
    const char *name = ::ptsname(fiMaster);
    if (!name) {
        aError
            = QStringLiteral("Cannot name the pseudo-terminal: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    fsSlavePath = QString::fromLocal8Bit(name);
    // Raw from the start, so nothing is echoed back before the port opens.
    fiSlaveKeep = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fiSlaveKeep >= 0) {
        termios tio {};
        ::tcgetattr(fiSlaveKeep, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fiSlaveKeep, TCSANOW, &tio);
    }
    ::fcntl(fiMaster, F_SETFL, ::fcntl(fiMaster, F_GETFL) | O_NONBLOCK);
    return true;
}

bool TSimPty::Write(const QByteArray &aData) const
{
    qsizetype done = 0;
    // One write may take only a part: if 5 of 8 bytes go out, the next round sends the other 3.
    // After false, the first bytes may already be sent.
    while (done < aData.size()) {
        const ssize_t n = ::write(fiMaster, aData.constData() + done, size_t(aData.size() - done));
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}
