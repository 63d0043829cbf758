/*
 * Drives a QTcpSocket and folds its signals into four connection states, traced and announced
 * through callbacks and a signal. Open starts an attempt whose outcome arrives later through
 * CSStateChanged or CSError, and Send is refused until the state is tcsConnected. While connected,
 * a duplicate descriptor is kept so that CSError can tell a reset from an orderly close. Received
 * bytes reach the virtual CSRead, which logs them in the base client, or stores them and fires
 * OnRxData in TTcpClient.
 */
#include "links/TcpClient.h"

#include "foundation/Msg.h"
#include "foundation/StringUtils.h"
#include "links/OrvIpUtils.h"

#include <QPointer>
#include <QTcpSocket>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

void TTcpBase::Trace(const QString &aText)
{
    // A trace handler replaces the message log; it does not add to it.
    if (OnConnectionTrace)
        OnConnectionTrace(fsMsgPrefix + aText);
    else
        TMsg::Trace(fsMsgPrefix + aText);
}

void TTcpBase::SetState(std::uint32_t iState)
{
    if (iState == FiState)
        return;
    // Stored before the notifications, so a handler that asks State() sees the new value.
    FiState = iState;
    // OnStateChanged may delete this object; the guard keeps the signal from being emitted on a
    // dead one.
    QPointer<TTcpBase> self(this);
    if (OnStateChanged)
        OnStateChanged(this);
    if (self)
        emit StateSignal();
}

TTcpBaseClient::TTcpBaseClient(const QString &aMsgPrefix)
    : TTcpBase(aMsgPrefix)
    , fCSocket(std::make_unique<QTcpSocket>())
{
    connect(fCSocket.get(), &QTcpSocket::stateChanged, this, &TTcpBaseClient::CSStateChanged);
    connect(fCSocket.get(), &QTcpSocket::errorOccurred, this, &TTcpBaseClient::CSError);
    connect(fCSocket.get(), &QTcpSocket::readyRead, this, [this] { CSRead(); });
}

TTcpBaseClient::~TTcpBaseClient()
{
    // The abort below changes the socket's state; callbacks and slots are detached first so that
    // nothing runs on a half-destroyed object.
    OnStateChanged = nullptr;
    OnConnectionTrace = nullptr;
    fCSocket->disconnect(this);
    ReleaseResetProbe();
    fCSocket->abort();
}

void TTcpBaseClient::Open(const QString &aHost, const QString &aAddress, int iPort)
{
    // The upper bound matters because of the quint16 cast below: 70000 would wrap to port 4464.
    if (iPort <= 0 || iPort > 0xFFFF) {
        Close();
        return;
    }
    // A socket still closing from the last run is dropped, not reused.
    ReleaseResetProbe();
    if (fCSocket->state() != QAbstractSocket::UnconnectedState)
        fCSocket->abort();
    SetState(tcsConnecting);
    fCSocket->connectToHost(aHost.isEmpty() ? aAddress : aHost, quint16(iPort));
}

void TTcpBaseClient::Close()
{
    // The probe would hold the connection open behind Qt's close.
    ReleaseResetProbe();
    fCSocket->disconnectFromHost();
    // ClosingState means Qt is still writing out buffered data, which is left to finish; an
    // attempt still looking up or connecting is cut off.
    if (fCSocket->state() != QAbstractSocket::UnconnectedState && fCSocket->state() != QAbstractSocket::ClosingState)
        fCSocket->abort();
}

void TTcpBaseClient::CSStateChanged(QAbstractSocket::SocketState aState)
{
    QPointer<TTcpBaseClient> self(this);
    switch (aState) {
    case QAbstractSocket::HostLookupState:
        Trace(QStringLiteral("TCP client look up"));
        break;
    case QAbstractSocket::ConnectingState:
        Trace(QStringLiteral("TCP client connecting"));
        SetState(tcsConnecting);
        break;
    case QAbstractSocket::ConnectedState:
        // Commands are short and answered at once: no Nagle delay behind an
        // unacknowledged one.
        fCSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        WatchForReset();
        Trace(QStringLiteral("TCP client connect"));
        // Qt reports the connection once it can be written to.
        if (self)
            Trace(QStringLiteral("TCP client connection established"));
        if (self)
            SetState(tcsConnected);
        break;
    case QAbstractSocket::UnconnectedState:
        ReleaseResetProbe();
        // An attempt that never connected is not reported as a disconnect, and a reset keeps the
        // tcsError that CSError has set.
        if (FiState == tcsConnected) {
            Trace(QStringLiteral("TCP client disconnect"));
            if (self)
                SetState(tcsDisconnected);
        }
        break;
    default:
        break;
    }
}

void TTcpBaseClient::CSError(QAbstractSocket::SocketError aError)
{
    int code = SocketErrorCodeFromQt(aError);
    if (aError == QAbstractSocket::RemoteHostClosedError) {
        // The kernel has to be asked before the probe is released, as WasReset answers false
        // without one.
        const bool reset = WasReset();
        ReleaseResetProbe();
        // The server closing the connection is an ordinary disconnect.
        if (!reset)
            return;
        code = SocketError::ConnectionReset;
    }
    // Set before the state changes, so a state handler can already read LastError.
    FsLastError = QStringLiteral("TCP connection error: %1").arg(code);
    QPointer<TTcpBaseClient> self(this);
    Trace(FsLastError);
    if (self)
        SetState(tcsError);
}

void TTcpBaseClient::WatchForReset()
{
    ReleaseResetProbe();
    // If the duplication fails this holds -1, and a reset then counts as an orderly close.
    fiResetProbe = fcntl(int(fCSocket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
}

// After a reset the connection is closed; after the server's orderly close
// it waits for this side to close too.
bool TTcpBaseClient::WasReset() const
{
    if (fiResetProbe < 0)
        return false;
    tcp_info info {};
    socklen_t size = sizeof info;
    if (getsockopt(fiResetProbe, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return false;
    return info.tcpi_state == TCP_CLOSE;
}

void TTcpBaseClient::ReleaseResetProbe()
{
    if (fiResetProbe < 0)
        return;
    ::close(fiResetProbe);
    fiResetProbe = -1;
}

void TTcpBaseClient::CSRead()
{
    TMsg::Info(QStringLiteral("TTcpBaseClient.CSRead: ") + AnsiToText(fCSocket->readAll()));
}

bool TTcpBaseClient::Send(const QByteArray &aStream)
{
    if (FiState != tcsConnected) {
        TMsg::Error(fsMsgPrefix + Format("Invalid state (%d) to send data", { unsigned(FiState) }));
        return false;
    }
    // The write only queues the bytes in Qt's buffer, so true does not mean delivered.
    if (fCSocket->write(aStream) != aStream.size()) {
        TMsg::Error(fsMsgPrefix + QStringLiteral("Send data failed!"));
        return false;
    }
    return true;
}

bool TTcpClient::Send(const QByteArray &aStream)
{
    if (FbDebugOn && TMsg::Shows(eDebug))
        TMsg::Debug(fsMsgPrefix + QStringLiteral("Tx ") + AnsiToText(aStream));
    return TTcpBaseClient::Send(aStream);
}

void TTcpClient::CSRead()
{
    const qint64 waiting = Socket().bytesAvailable();
    FRxData.Data.resize(waiting);
    FRxData.Position = 0;
    const qint64 read = Socket().read(FRxData.Data.data(), waiting);
    if (read != waiting) {
        TMsg::Error(fsMsgPrefix + Format("Rx length %d <> %d read buffer!", { waiting, read }));
        // Cut to what arrived: 6 of 10 bytes leaves 6, and a failed read (-1) leaves none.
        FRxData.Data.resize(read < 0 ? 0 : read);
    }
    if (FbDebugOn && TMsg::Shows(eDebug))
        TMsg::Debug(fsMsgPrefix + QStringLiteral("Rx ") + AnsiToText(FRxData.Data));
    // TCP keeps no message boundaries: a chunk may hold part of a message or several, and the next
    // read overwrites it.
    if (OnRxData)
        OnRxData(this);
}
