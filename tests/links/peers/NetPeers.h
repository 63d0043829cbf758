#pragma once

// Small loopback peers and a hook into the log: what the tests of the
// transports and of the port devices share.

#include "foundation/Msg.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <functional>
#include <ostream>

// Readable failure output for the Qt strings the tests compare.
inline void PrintTo(const QString &aText, std::ostream *aOut)
{
    *aOut << '"' << aText.toStdString() << '"';
}

namespace NetTest {

// Runs aAction once, from inside the first log line that contains aMarker,
// as if the event loop ran in the middle of the code that logs it. The
// sink's handler is the hook's for its lifetime.
class TLogHook
{
public:
    TLogHook(const QString &aMarker, std::function<void()> aAction);
    ~TLogHook();
    bool Fired() const { return fbFired; }

private:
    QString fsMarker;
    std::function<void()> fAction;
    bool fbFired = false;
};

// A UDP peer on 127.0.0.1 that keeps what it receives and can answer.
class TUdpPeer
{
public:
    explicit TUdpPeer(const QHostAddress &aBind = QHostAddress(QHostAddress::LocalHost));
    quint16 Port() const { return fSocket.localPort(); }
    // Datagrams received so far, with their sender ports.
    QList<QByteArray> Received();
    QList<quint16> SenderPorts() const { return fSenderPorts; }
    void SendTo(
        quint16 aPort, const QByteArray &aData, const QHostAddress &aTo = QHostAddress(QHostAddress::LocalHost));
    // Answers every datagram to its sender with what this returns (nothing
    // for an empty answer).
    std::function<QByteArray(const QByteArray &aRequest)> Reply;

private:
    void Drain();
    QUdpSocket fSocket;
    QList<QByteArray> fReceived;
    QList<quint16> fSenderPorts;
};

// A TCP server on 127.0.0.1; the first accepted connection is Client().
class TTcpPeer
{
public:
    TTcpPeer();
    // Answers each received chunk with what this returns.
    std::function<QByteArray(const QByteArray &aRequest)> Reply;
    quint16 Port() const { return fServer.serverPort(); }
    bool WaitConnected();
    QTcpSocket *Client() { return fClient; }
    QByteArray Received();
    void Send(const QByteArray &aData);

private:
    QTcpServer fServer;
    QTcpSocket *fClient = nullptr;
    QByteArray fReceived;
};

// Ends the connection with a reset (RST) instead of the orderly close.
void ResetConnection(QTcpSocket &aSocket);

// A loopback port nothing listens on (bound and released again).
quint16 UnusedPort();

} // namespace NetTest
