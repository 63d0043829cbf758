// tevrin-kalvor-sim: the reference Kalvor server on the D-Bus session bus,
// for the tests and the demo. Prints "SERVICE ready as UNIQUE-NAME" once it
// owns its name and serves until it is terminated or its bus goes away.

#include "KalvorServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tevrin-kalvor-sim"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Reference Kalvor automation server on the D-Bus session bus."));
    parser.addHelpOption();
    const QCommandLineOption service(QStringLiteral("service"), QStringLiteral("Bus name to own."),
        QStringLiteral("NAME"), QStringLiteral("com.kalvor.Server"));
    const QCommandLineOption path(QStringLiteral("path"), QStringLiteral("Object path of the server."),
        QStringLiteral("PATH"), QStringLiteral("/com/kalvor/Server"));
    const QCommandLineOption serial(QStringLiteral("serial"), QStringLiteral("Answer of GetSerial()."),
        QStringLiteral("TEXT"), QStringLiteral("SN12345"));
    parser.addOptions({ service, path, serial });
    parser.process(app);

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "tevrin-kalvor-sim: no session bus: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    TKalvorServer server(parser.value(serial));
    if (!bus.registerObject(parser.value(path), &server, QDBusConnection::ExportScriptableContents)) {
        std::fprintf(stderr, "tevrin-kalvor-sim: cannot register %s\n", qPrintable(parser.value(path)));
        return 1;
    }
    if (!bus.registerService(parser.value(service))) {
        std::fprintf(stderr, "tevrin-kalvor-sim: cannot own %s: %s\n", qPrintable(parser.value(service)),
            qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("%s ready as %s\n", qPrintable(parser.value(service)), qPrintable(bus.baseService()));
    std::fflush(stdout);
    // A server started by the bus must not outlive it.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [&bus] {
        if (!bus.isConnected())
            QCoreApplication::quit();
    });
    watch.start(200);
    return app.exec();
}
