#pragma once

// A datagram socket for the UDP port and the port monitor: bound to one local
// port, sending to a host name or dotted address, reporting every received
// datagram and every socket error through its events on the main thread.

#include "links/OrvIpUtils.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QUdpSocket;
struct sockaddr_in;

class TUdpSocket : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxBroadcastLength = 512;

    using TReceiveEvent = std::function<void(const QString &aPeerIp, quint16 aPeerPort, const QByteArray &aData)>;
    // iCode is 0 for the class's own checks, else the socket error code.
    using TErrorEvent = std::function<void(const QString &aMessage, int iCode)>;

    explicit TUdpSocket(QObject *aParent = nullptr);
    ~TUdpSocket() override;

    // Binds to aListeningPort (0: the system chooses) on aBindAddress.
    bool Start(quint16 aListeningPort, const QHostAddress &aBindAddress = QHostAddress(QHostAddress::AnyIPv4));
    // Bytes sent, or 0 after an error event. A host name that is not yet
    // resolved is looked up first; the datagram goes out when the answer
    // comes, and a failed lookup ends in the error event.
    qint64 SendData(const QString &aHost, quint16 aPort, const QByteArray &aBuffer);
    qint64 Broadcast(quint16 aPort, const QByteArray &aBuffer, bool bLocal);

    bool IsBound() const { return Socket_IsBound; }
    quint16 LocalPort() const;
    QHostAddress LocalAddress() const;
    TOrvHostCache &Hosts() { return fHosts; }
    // The sender of the datagram OnReceive reports, while it runs.
    const QHostAddress &LastSender() const { return fLastSender; }

    TReceiveEvent OnReceive;
    TErrorEvent OnError;
    int FiMaxLength = 8192;

private:
    void Error(const QString &aMessage, int iCode = 0);
    qint64 SendResolved(const QHostAddress &aAddress, quint16 aPort, const QByteArray &aBuffer);
    qint64 SendTo(const QHostAddress &aAddress, quint16 aPort, const QByteArray &aBuffer, const QString &aErrorPrefix);
    // One sendto; below 0 with iErrno set on failure.
    qint64 SendOnce(const sockaddr_in &aTo, const QByteArray &aBuffer, int &iErrno);
    void HandleReadyRead();
    bool ReportQueuedErrors();
    bool ReadOneDatagram();

    std::unique_ptr<QUdpSocket> Socket_Handle;
    TOrvHostCache fHosts;
    QByteArray fReadBuffer;
    QHostAddress fLastSender;
    QString fsLastHost; // the host sent to last, and its address
    QHostAddress fLastHostAddress;
    bool Socket_IsBound = false;
};
