// tevrin-dut-sim: prints the pseudo-terminal path to map a COM port to
// (tevrin-cli --port COM5=PATH) and answers until it is terminated. With
// --meter it is an MS8218 multimeter sending its frames instead.

#include "DutSimulator.h"
#include "DutTcpServer.h"
#include "MeterSimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// Read end, then write end; global because a signal handler gets no other context.
int gSignalPipe[2] = { -1, -1 };

// Quitting from inside a handler is not async-signal-safe, but write is, so the handler only wakes
// the event loop.
void OnSignal(int)
{
    // The value does not matter: nobody reads the byte, its arrival alone makes the notifier quit
    // the loop.
    const char c = 1;
    (void)!::write(gSignalPipe[1], &c, 1);
}

// SIGTERM and SIGINT end the event loop, so the link file is removed.
void QuitOnSignals(QCoreApplication &aApp)
{
    // Without a pipe no handler is installed, and both signals keep their default action.
    if (::pipe(gSignalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &aApp);
    QObject::connect(notifier, &QSocketNotifier::activated, &aApp, &QCoreApplication::quit);
    // Set only after the pipe and the notifier exist, so that a signal has somewhere to go.
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
}

// The options of the simulated multimeter.
struct TMeterOptions {
    // The same option objects register the options and later look up their values, so each name is
    // written once. The defaults repeat those of TMeterSettings and have to be changed together
    // with them.
    QCommandLineOption fMeter { QStringLiteral("meter"),
        QStringLiteral("Be an MS8218 multimeter sending its frames instead of a device under test.") };
    QCommandLineOption fMode { QStringLiteral("meter-mode"), QStringLiteral("Mode code (2 Volt DC, 10 Ohm, ...)."),
        QStringLiteral("CODE"), QStringLiteral("2") };
    QCommandLineOption fCounts { QStringLiteral("meter-counts"),
        QStringLiteral("The five display digits as a signed number (-99999..99999)."), QStringLiteral("N"),
        QStringLiteral("15000") };
    QCommandLineOption fExponent { QStringLiteral("meter-exponent"),
        QStringLiteral("Decimal exponent of the counts (0..15)."), QStringLiteral("E"), QStringLiteral("0") };
    QCommandLineOption fOverload { QStringLiteral("meter-overload"), QStringLiteral("Report a range overload.") };
    QCommandLineOption fAuto { QStringLiteral("meter-auto-range"), QStringLiteral("Report auto range.") };
    QCommandLineOption fSettle { QStringLiteral("meter-settle"),
        QStringLiteral("Show --meter-start counts for the first SECONDS, then the counts."), QStringLiteral("SECONDS"),
        QStringLiteral("0") };
    QCommandLineOption fStart { QStringLiteral("meter-start"), QStringLiteral("Counts shown until the value settles."),
        QStringLiteral("N"), QStringLiteral("0") };
    QCommandLineOption fInterval { QStringLiteral("meter-interval"), QStringLiteral("Milliseconds between frames."),
        QStringLiteral("MS"), QStringLiteral("500") };

    // Has to run before the parser processes the command line, or the meter options would be
    // rejected as unknown.
    explicit TMeterOptions(QCommandLineParser &aParser)
    {
        aParser.addOptions({ fMeter, fMode, fCounts, fExponent, fOverload, fAuto, fSettle, fStart, fInterval });
    }

    // Valid only after the parser has processed the arguments. A value that is not a whole number
    // becomes 0, as toInt returns on failure.
    TMeterSettings Settings(const QCommandLineParser &aParser) const
    {
        TMeterSettings settings;
        settings.fiModeCode = aParser.value(fMode).toInt();
        settings.fiCounts = aParser.value(fCounts).toInt();
        settings.fiExponent = aParser.value(fExponent).toInt();
        settings.fbOverload = aParser.isSet(fOverload);
        settings.fbAutoRange = aParser.isSet(fAuto);
        settings.fiSettleSeconds = aParser.value(fSettle).toInt();
        settings.fiStartCounts = aParser.value(fStart).toInt();
        // At least 10 ms between frames: "5" gives 10, and so does text that is no number, which
        // counts as 0. This keeps the timer from running without a pause.
        settings.fiIntervalMs = qMax(10, aParser.value(fInterval).toInt());
        return settings;
    }
};

// Runs until a signal ends the program; the link goes with it.
int Serve(QCoreApplication &aApp, const QString &aLinkPath)
{
    // Standard output to a pipe is buffered in full, so without this a caller waiting for the path
    // would see nothing while the loop runs.
    std::fflush(stdout);
    QuitOnSignals(aApp);
    const int rc = aApp.exec();
    // Reached only when the loop has ended, which is why the signals are turned into a quit
    // instead of ending the process.
    if (!aLinkPath.isEmpty())
        QFile::remove(aLinkPath);
    return rc;
}

// Makes the symbolic link; false after saying why.
bool MakeLink(const QString &aTarget, const QString &aLinkPath)
{
    // No --link was given, which counts as success.
    if (aLinkPath.isEmpty())
        return true;
    // QFile::link does not replace an existing name, so a link left by an earlier run has to go
    // first. Removing a link leaves its target alone; the result is ignored because usually
    // nothing is there.
    QFile::remove(aLinkPath);
    if (QFile::link(aTarget, aLinkPath))
        return true;
    std::fprintf(stderr, "tevrin-dut-sim: cannot create the link %s\n", qPrintable(aLinkPath));
    return false;
}

// The meter is a local that lives until Serve returns, so its pty stays open for the whole run.
// Returns 1 when the pty or the link cannot be made, otherwise the event loop's exit code.
int RunMeter(QCoreApplication &aApp, const TMeterSettings &aSettings, const QString &aLinkPath)
{
    TMeterSimulator meter(aSettings);
    if (!meter.Start()) {
        std::fprintf(stderr, "tevrin-dut-sim: %s\n", qPrintable(meter.ErrorText()));
        return 1;
    }
    // The slave path is known only after Start. The link is made before the path is printed, so a
    // caller that has read the path can use either.
    if (!MakeLink(meter.SlavePath(), aLinkPath))
        return 1;
    std::printf("%s\n", qPrintable(meter.SlavePath()));
    return Serve(aApp, aLinkPath);
}

} // namespace

// Sets up everything that can fail before printing anything on standard output, so a caller that
// reads the pty path knows the simulator is ready. The simulator and the TCP server are locals
// here and live until Serve returns.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tevrin-dut-sim"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated device under test on a pseudo-terminal."));
    parser.addHelpOption();
    const QCommandLineOption link(
        QStringLiteral("link"), QStringLiteral("Also make a symbolic link PATH to the pty."), QStringLiteral("PATH"));
    const QCommandLineOption serial(QStringLiteral("serial"), QStringLiteral("Serial number (SN?)."),
        QStringLiteral("TEXT"), QStringLiteral("SN000017"));
    const QCommandLineOption firmware(QStringLiteral("firmware"), QStringLiteral("Firmware version (FW?)."),
        QStringLiteral("TEXT"), QStringLiteral("1.4.2"));
    const QCommandLineOption volt(QStringLiteral("volt"), QStringLiteral("Answer to MEAS:VOLT?."),
        QStringLiteral("NUMBER"), QStringLiteral("5.02"));
    const QCommandLineOption curr(QStringLiteral("curr"), QStringLiteral("Answer to MEAS:CURR?."),
        QStringLiteral("NUMBER"), QStringLiteral("0.125"));
    const QCommandLineOption delay(
        QStringLiteral("delay"), QStringLiteral("Reply delay in ms."), QStringLiteral("MS"), QStringLiteral("0"));
    // Has no default value: 0 is a valid request for a free port, so isSet decides whether TCP is
    // served at all.
    const QCommandLineOption tcp(QStringLiteral("tcp"),
        QStringLiteral("Also serve the protocol, and STATUS? as JSON, on TCP PORT of 127.0.0.1 "
                       "(0: a free port; printed as \"tcp 127.0.0.1:PORT\")."),
        QStringLiteral("PORT"));
    // Without the option the value is empty, which leaves logging off.
    const QCommandLineOption log(QStringLiteral("log"),
        QStringLiteral("Append each request line received on the pty to FILE."), QStringLiteral("FILE"));
    parser.addOptions({ link, serial, firmware, volt, curr, delay, tcp, log });
    const TMeterOptions meterOptions(parser);
    // Ends the program by itself for --help and for unknown options, so the code below sees only
    // accepted arguments.
    parser.process(app);
    // The meter replaces the device under test altogether; of the options above only --link still
    // has an effect.
    if (parser.isSet(meterOptions.fMeter))
        return RunMeter(app, meterOptions.Settings(parser), parser.value(link));

    TDutSettings settings;
    settings.fsSerial = parser.value(serial);
    settings.fsFirmware = parser.value(firmware);
    settings.fsVoltage = parser.value(volt);
    settings.fsCurrent = parser.value(curr);
    // Text that is no number gives 0, an immediate reply.
    settings.fiReplyDelayMs = parser.value(delay).toInt();
    settings.fsLogFile = parser.value(log);

    TDutSimulator simulator(settings);
    if (!simulator.Start()) {
        std::fprintf(stderr, "tevrin-dut-sim: %s\n", qPrintable(simulator.ErrorText()));
        return 1;
    }
    const QString linkPath = parser.value(link);
    if (!MakeLink(simulator.SlavePath(), linkPath))
        return 1;
    // Keeps its own copy of the settings, so a serial set with "SN=" on the pty does not change
    // the one served here. It does not listen until Start is called.
    TDutTcpServer tcpServer(settings);
    if (parser.isSet(tcp) && !tcpServer.Start(QHostAddress::LocalHost, quint16(parser.value(tcp).toUInt()))) {
        std::fprintf(stderr, "tevrin-dut-sim: %s\n", qPrintable(tcpServer.ErrorText()));
        return 1;
    }
    // The pty path is the first line and the TCP address, if there is one, the second. Port() is
    // asked rather than the option, because with --tcp 0 the number is known only after listening
    // has begun.
    std::printf("%s\n", qPrintable(simulator.SlavePath()));
    if (parser.isSet(tcp))
        std::printf("tcp 127.0.0.1:%u\n", unsigned(tcpServer.Port()));
    return Serve(app, linkPath);
}
