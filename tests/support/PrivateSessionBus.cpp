/*
 * Runs a dbus-daemon as a child process with a configuration written into the object's temporary
 * folder. Start succeeds only once the daemon has printed its address, so a caller can connect at
 * once. Stop asks the daemon to end before forcing it, and Kill forces it straight away; both do
 * nothing when it is not running, so the destructor's Stop may follow either.
 */
#include "PrivateSessionBus.h"

#include "TestSupport.h"

namespace TestSupport {

bool TPrivateSessionBus::Start(const QString &sServiceDir)
{
    if (!fDir.isValid()) {
        fsError = QStringLiteral("no temporary folder");
        return false;
    }
    const QString services
        = sServiceDir.isEmpty() ? QString() : QStringLiteral("  <servicedir>%1</servicedir>\n").arg(sServiceDir);
    // unix:dir lets the daemon pick the socket's name in that folder, so the address is known only
    // from its output.
    const QString config
        = QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig>\n"
                         "  <type>session</type>\n"
                         "  <listen>unix:dir=%1</listen>\n"
                         "%2"
                         "  <policy context=\"default\">\n"
                         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                         "    <allow eavesdrop=\"true\"/>\n"
                         "    <allow own=\"*\"/>\n"
                         "  </policy>\n"
                         "</busconfig>\n")
              .arg(fDir.path(), services);
    const QString configFile = fDir.filePath(QStringLiteral("bus.conf"));
    if (!WriteFile(configFile, config.toUtf8())) {
        fsError = QStringLiteral("cannot write ") + configFile;
        return false;
    }
    // Without --nofork the daemon could detach, and terminate or kill would miss it.
    fDaemon.start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--config-file=") + configFile, QStringLiteral("--nofork"),
            QStringLiteral("--print-address=1") });
    if (!fDaemon.waitForStarted(10000)) {
        fsError = QStringLiteral("dbus-daemon does not start: ") + fDaemon.errorString();
        return false;
    }
    // Waits for a whole line, as output may arrive in pieces. If the daemon exits first, the
    // address stays empty and its standard error explains why.
    while (!fDaemon.canReadLine() && fDaemon.state() == QProcess::Running)
        fDaemon.waitForReadyRead(10000);
    fsAddress = QString::fromUtf8(fDaemon.readLine()).trimmed();
    if (fsAddress.isEmpty()) {
        fsError
            = QStringLiteral("dbus-daemon printed no address: ") + QString::fromUtf8(fDaemon.readAllStandardError());
        return false;
    }
    return true;
}

void TPrivateSessionBus::Stop()
{
    if (fDaemon.state() == QProcess::NotRunning)
        return;
    fDaemon.terminate();
    if (!fDaemon.waitForFinished(5000)) {
        fDaemon.kill();
        fDaemon.waitForFinished(5000);
    }
}

} // namespace TestSupport

namespace TestSupport {

void TPrivateSessionBus::Kill()
{
    if (fDaemon.state() == QProcess::NotRunning)
        return;
    fDaemon.kill();
    // Waits for the exit, so the bus is gone when a test goes on.
    fDaemon.waitForFinished(5000);
}

} // namespace TestSupport
