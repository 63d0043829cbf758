// Peak resident memory of one long reply (5, 20 and 40 MB) through the TCP
// and UDP port devices and their Send command, with no sink showing traces,
// each beside the same bytes received by a bare socket into one buffer in
// the same run. Each case is a process of its own (this program, started
// with --case), whose whole peak is taken, as a station's tevrin-cli would
// show it. The peers run on the same loop and hand the bytes over in pieces,
// so what they hold themselves stays small.
//
// Measured on the build machine (MB, whole process; a bare socket 21 / 45 /
// 77): the TCP port 34 / 94 / 174, the UDP port 21 / 45 / 77. While every
// reception still built the traffic line of the whole buffer, the TCP port
// took 131 / 355 / 757 (40 MB in 126 s) and the UDP port 133 / 353 (20 MB
// in 828 s).

#include "devices/ports/TcpPort.h"
#include "devices/ports/UdpPort.h"
#include "foundation/EscTaggedString.h"

#include <QCoreApplication>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

namespace {

constexpr qint64 kMB = 1024 * 1024;
constexpr qint64 kTcpPiece = 256 * 1024; // what the TCP peer keeps queued at most
constexpr int kDatagram = 8192;

void Pump(const std::function<bool()> &aDone)
{
    while (!aDone())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Answers the first request with iBytes of 'x' and a CR, at most kTcpPiece
// queued at a time.
class TTcpFeeder
{
public:
    explicit TTcpFeeder(qint64 iBytes)
        : fiLeft(iBytes)
    {
        fServer.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&fServer, &QTcpServer::newConnection, [this] {
            fClient = fServer.nextPendingConnection();
            QObject::connect(fClient, &QTcpSocket::readyRead, [this] {
                fClient->readAll();
                Feed();
            });
            QObject::connect(fClient, &QTcpSocket::bytesWritten, [this] { Feed(); });
        });
    }
    quint16 Port() const { return fServer.serverPort(); }

private:
    void Feed()
    {
        if (fiLeft < 0 || fClient->bytesToWrite() > 0)
            return;
        const qint64 piece = std::min(fiLeft, kTcpPiece);
        fClient->write(piece > 0 ? QByteArray(piece, 'x') : QByteArray("\r"));
        fiLeft = piece > 0 ? fiLeft - piece : -1;
    }

    QTcpServer fServer;
    QTcpSocket *fClient = nullptr;
    qint64 fiLeft;
};

// Sends the reply in datagrams, the next one when the receiver has taken the
// last (aTaken tells how many bytes it holds), so that none is dropped.
class TUdpFeeder
{
public:
    TUdpFeeder() { fSocket.bind(QHostAddress::LocalHost, 0); }
    quint16 Port() const { return fSocket.localPort(); }
    void Feed(quint16 aTo, qint64 iBytes, const std::function<qint64()> &aTaken)
    {
        const QByteArray datagram(kDatagram, 'x');
        for (qint64 sent = 0; sent < iBytes;) {
            const qint64 size = std::min<qint64>(kDatagram, iBytes - sent);
            fSocket.writeDatagram(datagram.left(size), QHostAddress::LocalHost, aTo);
            sent += size;
            Pump([&] { return aTaken() >= sent; });
        }
    }

private:
    QUdpSocket fSocket;
};

quint16 FreeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

bool RawTcp(qint64 iBytes)
{
    TTcpFeeder peer(iBytes);
    QTcpSocket client;
    QByteArray received;
    client.connectToHost(QHostAddress::LocalHost, peer.Port());
    QObject::connect(&client, &QTcpSocket::readyRead, [&] { received += client.readAll(); });
    client.write("GET\r");
    Pump([&] { return received.endsWith('\r'); });
    return received.size() == iBytes + 1;
}

bool TcpPort(qint64 iBytes)
{
    TTcpFeeder peer(iBytes);
    TDevicePortTcp port;
    port.Init(QStringLiteral("TCP.Client;Dut;900000;127.0.0.1:%1").arg(peer.Port()));
    port.Open();
    TCommand *step = port.Command("Send")->Init("Send", "\"1.1\";GET\\0D;;\\0D;x*");
    bool done = false;
    step->OnResult = [&done](void *) { done = true; };
    step->Execute("1.1");
    Pump([&] { return done; });
    return step->CmdResult == crOk;
}

bool RawUdp(qint64 iBytes)
{
    TUdpFeeder peer;
    QUdpSocket client;
    client.bind(QHostAddress::AnyIPv4, 0);
    QByteArray received;
    QObject::connect(&client, &QUdpSocket::readyRead, [&] {
        while (client.hasPendingDatagrams()) {
            QByteArray datagram(kDatagram, Qt::Uninitialized);
            const qint64 read = client.readDatagram(datagram.data(), datagram.size());
            received += datagram.left(read);
        }
    });
    peer.Feed(client.localPort(), iBytes, [&] { return qint64(received.size()); });
    return received.size() == iBytes;
}

bool UdpPort(qint64 iBytes)
{
    TUdpFeeder peer;
    const quint16 listen = FreeUdpPort();
    TDevicePortUdp port;
    port.Init(QStringLiteral("UDP;Dut;900000;127.0.0.1:%1;%2").arg(peer.Port()).arg(listen));
    port.Open();
    // No end tag comes: the step waits, judging the buffer at each datagram.
    TCommand *step = port.Command("Send")->Init("Send", "\"1.1\";GET\\0D;;\\0D;x*");
    step->OnResult = [](void *) {};
    step->Execute("1.1");
    peer.Feed(listen, iBytes, [&port] { return port.RxData().Size(); });
    const bool received = port.RxData().Size() == iBytes;
    step->Cancel();
    return received;
}

bool RunCase(const std::string &sKind, qint64 iBytes)
{
    if (sKind == "raw-tcp")
        return RawTcp(iBytes);
    if (sKind == "tcp-port")
        return TcpPort(iBytes);
    if (sKind == "raw-udp")
        return RawUdp(iBytes);
    if (sKind == "udp-port")
        return UdpPort(iBytes);
    return false;
}

std::string gSelf;

// The case in a process of its own; its peak resident memory in MB, or -1.
double CasePeakMb(const std::string &sKind, std::int64_t iMb)
{
    const std::string size = std::to_string(iMb);
    std::vector<char *> argv = { gSelf.data(), const_cast<char *>("--case"), const_cast<char *>(sKind.c_str()),
        const_cast<char *>(size.c_str()), nullptr };
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return double(usage.ru_maxrss) / 1024.0;
}

void BM_ReplyPeak(benchmark::State &aState, const char *sKind)
{
    double peak = -1;
    for (auto _ : aState)
        peak = CasePeakMb(sKind, aState.range(0));
    if (peak < 0)
        aState.SkipWithError("the case failed");
    aState.counters["peak_MB"] = peak;
    aState.counters["per_reply_MB"] = peak / double(aState.range(0));
}
BENCHMARK_CAPTURE(BM_ReplyPeak, raw_tcp, "raw-tcp")
    ->Arg(5)
    ->Arg(20)
    ->Arg(40)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReplyPeak, tcp_port, "tcp-port")
    ->Arg(5)
    ->Arg(20)
    ->Arg(40)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReplyPeak, raw_udp, "raw-udp")
    ->Arg(5)
    ->Arg(20)
    ->Arg(40)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReplyPeak, udp_port, "udp-port")
    ->Arg(5)
    ->Arg(20)
    ->Arg(40)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    RegisterStandardEscapeTags();
    if (argc == 4 && std::string(argv[1]) == "--case")
        return RunCase(argv[2], std::stoll(argv[3]) * kMB) ? 0 : 1;
    gSelf = QCoreApplication::applicationFilePath().toStdString();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
