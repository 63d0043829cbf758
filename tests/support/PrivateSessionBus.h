#pragma once

// A D-Bus session bus of the test's own (dbus-daemon), with an optional
// folder of service files for D-Bus activation. Every wait has a limit.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace TestSupport {

class TPrivateSessionBus
{
public:
    TPrivateSessionBus() = default;
    ~TPrivateSessionBus() { Stop(); }
    TPrivateSessionBus(const TPrivateSessionBus &) = delete;
    TPrivateSessionBus &operator=(const TPrivateSessionBus &) = delete;

    // Starts the daemon; false with ErrorText set when it does not come up.
    bool Start(const QString &sServiceDir = QString());
    void Stop();
    // Ends the daemon at once (SIGKILL), as a bus that dies.
    void Kill();
    QString Address() const { return fsAddress; }
    QString ErrorText() const { return fsError; }

private:
    QTemporaryDir fDir;
    QProcess fDaemon;
    QString fsAddress;
    QString fsError;
};

} // namespace TestSupport
