#include "DutSimulator.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

QByteArray DutAnswer(const TDutSettings &aSettings, const QByteArray &aRequest)
{
    const QByteArray request = aRequest.trimmed();
    if (request == "*IDN?")
        return "TEVRIN,DUT-SIM," + aSettings.fsSerial.toLatin1() + "," + aSettings.fsFirmware.toLatin1();
    if (request == "FW?")
        return aSettings.fsFirmware.toLatin1();
    if (request == "SN?")
        return aSettings.fsSerial.toLatin1();
    if (request == "MEAS:VOLT?")
        return aSettings.fsVoltage.toLatin1();
    if (request == "MEAS:CURR?")
        return aSettings.fsCurrent.toLatin1();
    if (request.startsWith("ECHO "))
        return request.mid(5);
    if (request == "*RST")
        return "OK";
    return "ERR";
}

TDutSimulator::TDutSimulator(const TDutSettings &aSettings, QObject *aParent)
    : QObject(aParent), fSettings(aSettings)
{
}

TDutSimulator::~TDutSimulator()
{
    if (fiSlaveKeep >= 0)
        ::close(fiSlaveKeep);
    if (fiMaster >= 0)
        ::close(fiMaster);
}

bool TDutSimulator::Start()
{
    fiMaster = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (fiMaster < 0 || ::grantpt(fiMaster) != 0 || ::unlockpt(fiMaster) != 0) {
        fsError = QStringLiteral("Cannot create a pseudo-terminal: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const char *name = ::ptsname(fiMaster);
    if (!name) {
        fsError = QStringLiteral("Cannot name the pseudo-terminal: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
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
    fNotifier = new QSocketNotifier(fiMaster, QSocketNotifier::Read, this);
    connect(fNotifier, &QSocketNotifier::activated, this, &TDutSimulator::ReadRequests);
    return true;
}

void TDutSimulator::ReadRequests()
{
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(fiMaster, buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buf[i];
            if (c != '\r' && c != '\n') {
                // A runaway line without an end is dropped rather than kept growing.
                if (fLine.size() < 4096)
                    fLine += c;
                continue;
            }
            if (!fLine.trimmed().isEmpty())
                Reply(DutAnswer(fSettings, fLine));
            fLine.clear();
        }
    }
}

void TDutSimulator::Reply(const QByteArray &aAnswer)
{
    const QByteArray line = aAnswer + "\r\n";
    auto send = [this, line] {
        qsizetype done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(fiMaster, line.constData() + done, size_t(line.size() - done));
            if (n <= 0)
                return;
            done += n;
        }
    };
    if (fSettings.fiReplyDelayMs > 0)
        QTimer::singleShot(fSettings.fiReplyDelayMs, this, send);
    else
        send();
}
