#include "links/UdpSocket.h"

#include "foundation/Format.h"

#include <QPointer>
#include <QUdpSocket>

#include <cerrno>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>

TUdpSocket::TUdpSocket(QObject *aParent)
    : QObject(aParent)
{
}

TUdpSocket::~TUdpSocket()
{
    OnReceive = nullptr;
    OnError = nullptr;
    if (Socket_Handle)
        Socket_Handle->disconnect(this);
}

void TUdpSocket::Error(const QString &aMessage, int iCode)
{
    if (OnError)
        OnError(aMessage, iCode);
}

bool TUdpSocket::Start(quint16 aListeningPort, const QHostAddress &aBindAddress)
{
    if (Socket_Handle) {
        Socket_Handle->disconnect(this);
        Socket_Handle.reset();
    }
    Socket_IsBound = false;
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(aBindAddress, aListeningPort)) {
        // Qt creates the socket inside bind; running out of descriptors or
        // buffers means the socket itself could not be made.
        const QAbstractSocket::SocketError error = socket->error();
        const bool created = error != QAbstractSocket::SocketResourceError
            && error != QAbstractSocket::UnsupportedSocketOperationError;
        Error(created ? QStringLiteral("Start: Cannot Bind Socket.") : QStringLiteral("Start: Cannot Create Socket."));
        return false;
    }
    // Without IP_RECVERR Linux keeps ICMP errors of an unconnected socket to
    // itself; with it they come back like Windows reports them.
    const int on = 1;
    setsockopt(int(socket->socketDescriptor()), IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    connect(socket.get(), &QUdpSocket::readyRead, this, &TUdpSocket::HandleReadyRead);
    Socket_Handle = std::move(socket);
    Socket_IsBound = true;
    return true;
}

quint16 TUdpSocket::LocalPort() const
{
    return Socket_Handle ? Socket_Handle->localPort() : 0;
}

QHostAddress TUdpSocket::LocalAddress() const
{
    return Socket_Handle ? Socket_Handle->localAddress() : QHostAddress();
}

qint64 TUdpSocket::SendData(const QString &aHost, quint16 aPort, const QByteArray &aBuffer)
{
    if (aHost.isEmpty()) {
        Error(QStringLiteral("SendData: No Host Specified."));
        return 0;
    }
    if (!Socket_IsBound) {
        Error(QStringLiteral("SendData: Socket Not Bound."));
        return 0;
    }
    if (aBuffer.size() > FiMaxLength) {
        Error(Format("SendData: Packet Too Big (%d Bytes Max).", { FiMaxLength }));
        return 0;
    }
    if (aHost == fsLastHost)
        return SendResolved(fLastHostAddress, aPort, aBuffer);
    if (fHosts.IsKnown(aHost)) {
        const QList<QHostAddress> addresses = fHosts.Cached(aHost);
        if (addresses.isEmpty()) {
            Error(QStringLiteral("SendData: Host Not Found."));
            return 0;
        }
        fsLastHost = aHost;
        fLastHostAddress = addresses.first();
        return SendResolved(fLastHostAddress, aPort, aBuffer);
    }
    QPointer<TUdpSocket> self(this);
    fHosts.Resolve(aHost, [self, aPort, aBuffer](const QList<QHostAddress> &aAddresses) {
        if (!self || !self->Socket_IsBound)
            return;
        if (aAddresses.isEmpty())
            self->Error(QStringLiteral("SendData: Host Not Found."));
        else
            self->SendResolved(aAddresses.first(), aPort, aBuffer);
    });
    return aBuffer.size();
}

qint64 TUdpSocket::SendResolved(const QHostAddress &aAddress, quint16 aPort, const QByteArray &aBuffer)
{
    return SendTo(aAddress, aPort, aBuffer, QStringLiteral("SendData: "));
}

// The datagram goes out through the descriptor itself: Qt folds the send
// errors into a coarse NetworkError, the kernel's errno tells a refusal from
// a network that cannot be reached.
qint64 TUdpSocket::SendTo(
    const QHostAddress &aAddress, quint16 aPort, const QByteArray &aBuffer, const QString &aErrorPrefix)
{
    bool isV4 = false;
    const quint32 ip = aAddress.toIPv4Address(&isV4);
    if (!isV4) {
        Error(aErrorPrefix + SocketErrorText(SocketErrorCodeFromErrno(EAFNOSUPPORT)),
            SocketErrorCodeFromErrno(EAFNOSUPPORT));
        return 0;
    }
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(aPort);
    to.sin_addr.s_addr = htonl(ip);
    int error = 0;
    qint64 sent = SendOnce(to, aBuffer, error);
    if (sent < 0 && error == ECONNREFUSED) {
        // The refusal of an earlier datagram, kept for the socket until this
        // call: it is reported as the refusal it is, and this one still goes.
        QPointer<TUdpSocket> self(this);
        if (!ReportQueuedErrors()) {
            const int code = DatagramErrorCodeFromErrno(ECONNREFUSED);
            Error(aErrorPrefix + SocketErrorText(code), code);
        }
        if (!self || !Socket_Handle)
            return 0;
        sent = SendOnce(to, aBuffer, error);
    }
    if (sent < 0) {
        const int code = DatagramErrorCodeFromErrno(error);
        Error(aErrorPrefix + SocketErrorText(code), code);
        return 0;
    }
    return sent;
}

qint64 TUdpSocket::SendOnce(const sockaddr_in &aTo, const QByteArray &aBuffer, int &iErrno)
{
    const int fd = int(Socket_Handle->socketDescriptor());
    ssize_t sent = 0;
    do {
        sent = ::sendto(fd, aBuffer.constData(), size_t(aBuffer.size()), MSG_NOSIGNAL,
            reinterpret_cast<const sockaddr *>(&aTo), sizeof aTo);
    } while (sent < 0 && errno == EINTR);
    iErrno = sent < 0 ? errno : 0;
    return sent;
}

qint64 TUdpSocket::Broadcast(quint16 aPort, const QByteArray &aBuffer, bool bLocal)
{
    if (!Socket_IsBound) {
        Error(QStringLiteral("Broadcast: Socket Not Bound."));
        return 0;
    }
    if (aBuffer.size() > MaxBroadcastLength) {
        Error(QStringLiteral("Broadcast: Packet Too Big (512 Bytes Max)."));
        return 0;
    }
    const int fd = int(Socket_Handle->socketDescriptor());
    int dontRoute = bLocal ? 1 : 0;
    setsockopt(fd, SOL_SOCKET, SO_DONTROUTE, &dontRoute, sizeof dontRoute);
    QPointer<TUdpSocket> self(this);
    const qint64 sent = SendTo(QHostAddress(QHostAddress::Broadcast), aPort, aBuffer, QStringLiteral("Broadcast: "));
    if (self && Socket_Handle) {
        dontRoute = 0;
        setsockopt(fd, SOL_SOCKET, SO_DONTROUTE, &dontRoute, sizeof dontRoute);
    }
    return sent;
}

void TUdpSocket::HandleReadyRead()
{
    QPointer<TUdpSocket> self(this);
    bool anyRead = false;
    while (self && Socket_Handle && Socket_Handle->hasPendingDatagrams()) {
        anyRead = true;
        ReadOneDatagram();
    }
    if (!self || !Socket_Handle || anyRead)
        return;
    // Readable without a datagram: an ICMP error is queued. An error queued
    // behind datagrams keeps the socket readable and is taken next time.
    ReportQueuedErrors();
    // Qt re-arms the read notification only on a read; after an error alone
    // nothing was read, and later datagrams would go unnoticed.
    if (self && Socket_Handle)
        ReadOneDatagram();
}

// ICMP errors that IP_RECVERR queued for this socket, oldest first; false
// when there was none.
bool TUdpSocket::ReportQueuedErrors()
{
    QPointer<TUdpSocket> self(this);
    bool reported = false;
    while (self && Socket_Handle) {
        char data[64];
        char control[512];
        iovec io { data, sizeof data };
        msghdr msg {};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        if (recvmsg(int(Socket_Handle->socketDescriptor()), &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
            break;
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR)
                continue;
            const auto *ee = reinterpret_cast<const sock_extended_err *>(CMSG_DATA(c));
            const int code = DatagramErrorCodeFromErrno(int(ee->ee_errno));
            reported = true;
            Error(QStringLiteral("OnReceive: ") + SocketErrorText(code), code);
            break;
        }
    }
    return reported;
}

bool TUdpSocket::ReadOneDatagram()
{
    if (fReadBuffer.size() != FiMaxLength)
        fReadBuffer.resize(FiMaxLength);
    QHostAddress sender;
    quint16 senderPort = 0;
    const qint64 read = Socket_Handle->readDatagram(fReadBuffer.data(), fReadBuffer.size(), &sender, &senderPort);
    if (read < 0 || sender.isNull()) {
        const QAbstractSocket::SocketError error = Socket_Handle->error();
        if (read >= 0 || error == QAbstractSocket::TemporaryError || error == QAbstractSocket::UnknownSocketError)
            return false;
        // A read fails on a datagram socket for an ICMP error, which waits
        // in the queue with the kernel's own errno; Qt's names for it are
        // coarse (a refusal is a "refused connection").
        if (ReportQueuedErrors())
            return false;
        const int code = error == QAbstractSocket::ConnectionRefusedError ? DatagramErrorCodeFromErrno(ECONNREFUSED)
                                                                          : SocketErrorCodeFromQt(error);
        Error(QStringLiteral("OnReceive: ") + SocketErrorText(code), code);
        return false;
    }
    fLastSender = sender;
    if (OnReceive)
        OnReceive(PeerAddressText(sender), senderPort, QByteArray(fReadBuffer.constData(), read));
    return true;
}
