// tevrin-dut-sim: prints the pseudo-terminal path to map a COM port to
// (tevrin-cli --port COM5=PATH) and answers until it is terminated.

#include "DutSimulator.h"
#include "DutTcpServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

int gSignalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char c = 1;
    (void)!::write(gSignalPipe[1], &c, 1);
}

// SIGTERM and SIGINT end the event loop, so the link file is removed.
void QuitOnSignals(QCoreApplication &aApp)
{
    if (::pipe(gSignalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &aApp);
    QObject::connect(notifier, &QSocketNotifier::activated, &aApp, &QCoreApplication::quit);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tevrin-dut-sim"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated device under test on a pseudo-terminal."));
    parser.addHelpOption();
    const QCommandLineOption link(QStringLiteral("link"), QStringLiteral("Also make a symbolic link PATH to the pty."),
                                  QStringLiteral("PATH"));
    const QCommandLineOption serial(QStringLiteral("serial"), QStringLiteral("Serial number (SN?)."),
                                    QStringLiteral("TEXT"), QStringLiteral("SN000017"));
    const QCommandLineOption firmware(QStringLiteral("firmware"), QStringLiteral("Firmware version (FW?)."),
                                      QStringLiteral("TEXT"), QStringLiteral("1.4.2"));
    const QCommandLineOption volt(QStringLiteral("volt"), QStringLiteral("Answer to MEAS:VOLT?."),
                                  QStringLiteral("NUMBER"), QStringLiteral("5.02"));
    const QCommandLineOption curr(QStringLiteral("curr"), QStringLiteral("Answer to MEAS:CURR?."),
                                  QStringLiteral("NUMBER"), QStringLiteral("0.125"));
    const QCommandLineOption delay(QStringLiteral("delay"), QStringLiteral("Reply delay in ms."), QStringLiteral("MS"),
                                   QStringLiteral("0"));
    const QCommandLineOption tcp(QStringLiteral("tcp"),
                                 QStringLiteral("Also serve the protocol, and STATUS? as JSON, on TCP PORT of 127.0.0.1 "
                                                "(0: a free port; printed as \"tcp 127.0.0.1:PORT\")."),
                                 QStringLiteral("PORT"));
    parser.addOptions({link, serial, firmware, volt, curr, delay, tcp});
    parser.process(app);

    TDutSettings settings;
    settings.fsSerial = parser.value(serial);
    settings.fsFirmware = parser.value(firmware);
    settings.fsVoltage = parser.value(volt);
    settings.fsCurrent = parser.value(curr);
    settings.fiReplyDelayMs = parser.value(delay).toInt();

    TDutSimulator simulator(settings);
    if (!simulator.Start()) {
        std::fprintf(stderr, "tevrin-dut-sim: %s\n", qPrintable(simulator.ErrorText()));
        return 1;
    }
    const QString linkPath = parser.value(link);
    if (!linkPath.isEmpty()) {
        QFile::remove(linkPath);
        if (!QFile::link(simulator.SlavePath(), linkPath)) {
            std::fprintf(stderr, "tevrin-dut-sim: cannot create the link %s\n", qPrintable(linkPath));
            return 1;
        }
    }
    TDutTcpServer tcpServer(settings);
    if (parser.isSet(tcp) && !tcpServer.Start(QHostAddress::LocalHost, quint16(parser.value(tcp).toUInt()))) {
        std::fprintf(stderr, "tevrin-dut-sim: %s\n", qPrintable(tcpServer.ErrorText()));
        return 1;
    }
    std::printf("%s\n", qPrintable(simulator.SlavePath()));
    if (parser.isSet(tcp))
        std::printf("tcp 127.0.0.1:%u\n", unsigned(tcpServer.Port()));
    std::fflush(stdout);
    QuitOnSignals(app);
    const int rc = app.exec();
    if (!linkPath.isEmpty())
        QFile::remove(linkPath);
    return rc;
}
