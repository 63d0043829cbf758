// Request/response round trips on loopback through the UDP and TCP port
// devices and their Send command, each beside a raw socket ping-pong with
// the same peer in the same run.

#include "devices/ports/TcpPort.h"
#include "devices/ports/UdpPort.h"
#include "foundation/EscTaggedString.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// The closing \r matters: TTcpResponder answers at that byte, and without it the raw TCP loop
// would wait for ever.
const QByteArray Request("MEAS?\r");
// The raw TCP client takes \x03 as the end of an answer, so that byte has to come last and nowhere
// else.
const QByteArray Response("\x02+12.50\x03");

// bDone is a reference because a handler run by processEvents on this same thread changes it. The
// wait sleeps between events and has no time limit, so the caller must have something under way
// that sets it.
void PumpUntil(const bool &bDone)
{
    while (!bDone)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Answers every datagram with the response, to its sender.
class TUdpResponder
{
public:
    TUdpResponder()
    {
        // Port 0 lets the system pick a free port, which Port() then reports. The responder shares
        // the client's thread and answers while PumpUntil handles events.
        fSocket.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&fSocket, &QUdpSocket::readyRead, [this] {
            // Empties the queue, as one signal may stand for several datagrams.
            while (fSocket.hasPendingDatagrams()) {
                char buffer[256];
                QHostAddress sender;
                quint16 port = 0;
                fSocket.readDatagram(buffer, sizeof buffer, &sender, &port);
                fSocket.writeDatagram(Response, sender, port);
            }
        });
    }
    quint16 Port() const { return fSocket.localPort(); }

private:
    QUdpSocket fSocket;
};

// Answers every complete request ("\r") with the response.
class TTcpResponder
{
public:
    TTcpResponder()
    {
        fServer.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&fServer, &QTcpServer::newConnection, [this] {
            QTcpSocket *socket = fServer.nextPendingConnection();
            // Sends small answers at once instead of holding them back to be joined with later
            // data.
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            // Every connection gets a buffer of its own, which lives as long as the handler that
            // holds it.
            QObject::connect(socket, &QTcpSocket::readyRead, [socket, pending = std::make_shared<QByteArray>()] {
                *pending += socket->readAll();
                // A read may end within a request: "MEAS?\rME" has its \r at index 5, so 6 bytes
                // go, one answer is sent and "ME" waits for the rest.
                for (qsizetype end; (end = pending->indexOf('\r')) >= 0;) {
                    pending->remove(0, end + 1);
                    socket->write(Response);
                }
            });
        });
    }
    quint16 Port() const { return fServer.serverPort(); }

private:
    QTcpServer fServer;
};

// The port has to be initialised and open. The flag is cleared before Execute, so a result that
// arrives during the call is not lost.
void RunSendSteps(benchmark::State &aState, TDevicePortBase &aPort)
{
    TCommand *step = aPort.Command("Send")->Init("Send", "\"1.1\";MEAS?\\0D;\\STX;\\ETX;+12.5?");
    bool done = false;
    step->OnResult = [&done](void *) { done = true; };
    for (auto _ : aState) {
        done = false;
        step->Execute("1.1");
        PumpUntil(done);
        if (step->CmdResult != crOk) {
            // SkipWithError does not leave the loop by itself, hence the break.
            aState.SkipWithError("step failed");
            break;
        }
    }
}

// The same socket work the port does: bound to any address, and the sender
// of each answer read with it.
void BM_RawUdpRoundTrip(benchmark::State &aState)
{
    TUdpResponder peer;
    QUdpSocket client;
    client.bind(QHostAddress::AnyIPv4, 0);
    bool done = false;
    QObject::connect(&client, &QUdpSocket::readyRead, [&] {
        while (client.hasPendingDatagrams()) {
            char buffer[256];
            QHostAddress sender;
            quint16 port = 0;
            client.readDatagram(buffer, sizeof buffer, &sender, &port);
        }
        done = true;
    });
    for (auto _ : aState) {
        done = false;
        client.writeDatagram(Request, QHostAddress::LocalHost, peer.Port());
        PumpUntil(done);
    }
}
// Wall time, because the loop sleeps while it waits and CPU time would leave that out.
BENCHMARK(BM_RawUdpRoundTrip)->UseRealTime();

void BM_UdpPortSend(benchmark::State &aState)
{
    TUdpResponder peer;
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    const quint16 listen = probe.localPort();
    probe.close();
    TDevicePortUdp port;
    port.Init(QStringLiteral("UDP;Dut;2000;127.0.0.1:%1;%2").arg(peer.Port()).arg(listen));
    port.Open();
    RunSendSteps(aState, port);
}
BENCHMARK(BM_UdpPortSend)->UseRealTime();

void BM_RawTcpRoundTrip(benchmark::State &aState)
{
    TTcpResponder peer;
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, peer.Port());
    // The system completes the connection for a listening socket, so this succeeds before the
    // responder's handler has run.
    client.waitForConnected(5000);
    client.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QByteArray received;
    bool done = false;
    QObject::connect(&client, &QTcpSocket::readyRead, [&] {
        // TCP keeps no message borders, so pieces are gathered until the end byte arrives. One
        // request is under way at a time, so nothing can follow that byte.
        received += client.readAll();
        if (received.endsWith('\x03')) {
            received.clear();
            done = true;
        }
    });
    for (auto _ : aState) {
        done = false;
        client.write(Request);
        PumpUntil(done);
    }
}
BENCHMARK(BM_RawTcpRoundTrip)->UseRealTime();

void BM_TcpPortSend(benchmark::State &aState)
{
    TTcpResponder peer;
    TDevicePortTcp port;
    port.Init(QStringLiteral("TCP.Client;Dut;2000;127.0.0.1:%1").arg(peer.Port()));
    port.Open();
    RunSendSteps(aState, port);
}
BENCHMARK(BM_TcpPortSend)->UseRealTime();

// The traffic log text every transmission and reception builds while a sink
// shows traces: the part of a step's cost that is not the socket.
void BM_TrafficLogText(benchmark::State &aState)
{
    // Set up but not opened, so the loop measures building the text without socket traffic.
    TDevicePortUdp port;
    port.Init(QStringLiteral("UDP;Dut;2000;127.0.0.1:9;9"));
    for (auto _ : aState) {
        benchmark::DoNotOptimize(port.StreamLogText(Request));
        benchmark::DoNotOptimize(port.StreamLogText(Response));
    }
}
// Nothing waits here, so the default CPU time fits.
BENCHMARK(BM_TrafficLogText);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The Send parameters contain escape tags such as \STX, so these are registered before the
    // benchmarks run.
    RegisterStandardEscapeTags();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
