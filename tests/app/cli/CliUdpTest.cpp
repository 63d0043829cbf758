// tevrin-cli against a UDP device of the test's own, with the port's traffic
// mirrored to a monitor destination where nothing listens.

#include "TestSupport.h"

#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

namespace {

// A loopback port nothing listens on (bound and released again).
quint16 ClosedPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

// The device answers every request with two datagrams at once, so that the
// port mirrors two receptions back to back.
TEST(CliUdpTest, EveryRefusedMirrorIsDestinationNotReached)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    QUdpSocket device;
    ASSERT_TRUE(device.bind(QHostAddress::LocalHost, 0));
    QObject::connect(&device, &QUdpSocket::readyRead, [&device] {
        while (device.hasPendingDatagrams()) {
            QHostAddress sender;
            quint16 port = 0;
            QByteArray request(int(device.pendingDatagramSize()), Qt::Uninitialized);
            device.readDatagram(request.data(), request.size(), &sender, &port);
            device.writeDatagram("A", sender, port);
            device.writeDatagram("B", sender, port);
        }
    });
    const quint16 listen = ClosedPort();
    quint16 closed = ClosedPort();
    while (closed == listen)
        closed = ClosedPort();
    QStringList lines
        = { QStringLiteral("Device.Create(UDP;Dut;2000;127.0.0.1:%1;%2)").arg(device.localPort()).arg(listen),
              QStringLiteral("Test.Case(\"Mirrored\";Expanded)"), QStringLiteral("{"),
              QStringLiteral("Dut.Monitor.Initialize(\"Mirror\";UDP;127.0.0.1:%1;0)").arg(closed),
              QStringLiteral("Dut.Open(\"Open\")") };
    for (int i = 0; i < 50; ++i)
        lines << QStringLiteral("Dut.Send(\"Ping %1\";PING;;;AB)").arg(i);
    lines << QStringLiteral("}");
    const QString file = tmp.filePath(QStringLiteral("udp.tvd"));
    ASSERT_TRUE(TestSupport::WriteFile(file, lines.join(QLatin1Char('\n')).toUtf8()));

    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), tmp.filePath(QStringLiteral("config")));
    cli.setProcessEnvironment(env);
    cli.setProcessChannelMode(QProcess::MergedChannels);
    cli.start(QStringLiteral(TEVRIN_CLI_PATH), { QStringLiteral("run"), file });
    ASSERT_TRUE(cli.waitForStarted());
    // The device answers on this loop while the run goes on.
    ASSERT_TRUE(TestSupport::WaitFor([&cli] { return cli.state() == QProcess::NotRunning; }, std::chrono::seconds(60)));
    const QString output = QString::fromUtf8(cli.readAll());
    EXPECT_EQ(cli.exitCode(), 0) << output.toStdString();
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d "));
    int refused = 0;
    for (QString line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        line.remove(stamp);
        if (!line.startsWith(QLatin1String("Error: ")))
            continue;
        EXPECT_EQ(line.toStdString(), "Error: UDP Monitor \"Destination not reached\" - 10054");
        ++refused;
    }
    EXPECT_GT(refused, 0) << output.toStdString();
}

} // namespace
