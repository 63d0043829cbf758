/*
 * Plays the far end of a UDP or TCP connection inside the test program. Sockets take a port the
 * system picks, and their Qt signals collect what arrives and write back what Reply returns. Those
 * signals need a running event loop, so a test has to wait through one; the UDP peer can also read
 * on demand. The log hook takes over the message sink's one handler and leaves it empty when
 * destroyed.
 */
#include "NetPeers.h"

#include "TestSupport.h"

#include <sys/socket.h>

namespace NetTest {

TLogHook::TLogHook(const QString &aMarker, std::function<void()> aAction)
    : fsMarker(aMarker)
    , fAction(std::move(aAction))
{
    TMsgClass::Instance()->OnNewMsg = [this](void *, TMsgId, const QString &aText) {
        if (fbFired || !aText.contains(fsMarker))
            return;
        // Set before the action runs, so a matching line logged by the action itself cannot start
        // it again.
        fbFired = true;
        fAction();
    };
}

TLogHook::~TLogHook()
{
    TMsgClass::Instance()->OnNewMsg = nullptr;
}

TUdpPeer::TUdpPeer(const QHostAddress &aBind)
{
    fSocket.bind(aBind, 0);
    QObject::connect(&fSocket, &QUdpSocket::readyRead, [this] { Drain(); });
}

void TUdpPeer::Drain()
{
    while (fSocket.hasPendingDatagrams()) {
        QByteArray data(int(fSocket.pendingDatagramSize()), Qt::Uninitialized);
        QHostAddress sender;
        quint16 port = 0;
        fSocket.readDatagram(data.data(), data.size(), &sender, &port);
        fReceived.append(data);
        fSenderPorts.append(port);
        if (Reply) {
            const QByteArray answer = Reply(data);
            if (!answer.isEmpty())
                fSocket.writeDatagram(answer, sender, port);
        }
    }
}

QList<QByteArray> TUdpPeer::Received()
{
    // Picks up datagrams that arrived while no event loop ran to deliver readyRead.
    Drain();
    return fReceived;
}

void TUdpPeer::SendTo(quint16 aPort, const QByteArray &aData, const QHostAddress &aTo)
{
    fSocket.writeDatagram(aData, aTo, aPort);
}

TTcpPeer::TTcpPeer()
{
    fServer.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&fServer, &QTcpServer::newConnection, [this] {
        QTcpSocket *socket = fServer.nextPendingConnection();
        // A later connection is taken from the queue but gets no handlers, so fClient stays the
        // first one.
        if (fClient != nullptr)
            return;
        fClient = socket;
        QObject::connect(fClient, &QTcpSocket::readyRead, [this] {
            const QByteArray chunk = fClient->readAll();
            fReceived += chunk;
            if (Reply) {
                const QByteArray answer = Reply(chunk);
                if (!answer.isEmpty())
                    fClient->write(answer);
            }
        });
    });
}

bool TTcpPeer::WaitConnected()
{
    return TestSupport::WaitFor([this] { return fClient != nullptr; });
}

QByteArray TTcpPeer::Received()
{
    return fReceived;
}

void TTcpPeer::Send(const QByteArray &aData)
{
    fClient->write(aData);
    fClient->flush();
}

void ResetConnection(QTcpSocket &aSocket)
{
    // A linger time of 0 makes the close a reset.
    const linger abort { 1, 0 };
    // Must come before the abort, which gives up the descriptor.
    setsockopt(int(aSocket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    aSocket.abort();
}

quint16 UnusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace NetTest
