#pragma once

// The TCP client channel in three layers: connection state and trace
// output, a client over QTcpSocket, and a client that keeps what it read.

#include "foundation/MemoryStream.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QTcpSocket;

// Connection states; "connecting" is also the state before the first open.
enum TTcpState : std::uint32_t { tcsConnecting = 0, tcsError = 1, tcsDisconnected = 2, tcsConnected = 3 };

class TTcpBase : public QObject
{
    Q_OBJECT
public:
    using TStateEvent = std::function<void(TTcpBase *aSender)>;
    using TTraceEvent = std::function<void(const QString &aText)>;

    explicit TTcpBase(const QString &aMsgPrefix)
        : fsMsgPrefix(aMsgPrefix)
    {
    }

    std::uint32_t State() const { return FiState; }
    QString LastError() const { return FsLastError; }
    bool DebugOn() const { return FbDebugOn; }
    void SetDebugOn(bool bOn) { FbDebugOn = bOn; }
    QString MsgPrefix() const { return fsMsgPrefix; }

    void ClearLastError() { FsLastError.clear(); }

    TStateEvent OnStateChanged;
    TTraceEvent OnConnectionTrace;

signals:
    // Emitted with every state change, after OnStateChanged.
    void StateSignal();

protected:
    void Trace(const QString &aText);
    void SetState(std::uint32_t iState);

    QString fsMsgPrefix;
    QString FsLastError;
    bool FbDebugOn = false;
    std::uint32_t FiState = tcsConnecting;
};

class TTcpBaseClient : public TTcpBase
{
    Q_OBJECT
public:
    explicit TTcpBaseClient(const QString &aMsgPrefix);
    ~TTcpBaseClient() override;

    // A port of 0 or less closes instead. The connection completes later,
    // reported through the state.
    void Open(const QString &aHost, const QString &aAddress, int iPort);
    void Close();
    virtual bool Send(const QByteArray &aStream);

protected:
    virtual void CSRead();
    QTcpSocket &Socket() { return *fCSocket; }

private:
    void CSStateChanged(QAbstractSocket::SocketState aState);
    void CSError(QAbstractSocket::SocketError aError);
    // Qt reads a reset as the server's orderly close and closes its
    // descriptor before it says so. A second descriptor of the connection
    // outlives Qt's, and the kernel's state of it tells the two apart.
    void WatchForReset();
    bool WasReset() const;
    void ReleaseResetProbe();

    std::unique_ptr<QTcpSocket> fCSocket;
    int fiResetProbe = -1;
};

class TTcpClient : public TTcpBaseClient
{
    Q_OBJECT
public:
    using TRxEvent = std::function<void(TTcpClient *aSender)>;

    explicit TTcpClient(const QString &aMsgPrefix)
        : TTcpBaseClient(aMsgPrefix)
    {
    }

    bool Send(const QByteArray &aStream) override;
    // The chunk read last.
    const QByteArray &RxData() const { return FRxData.Data; }

    TRxEvent OnRxData;

protected:
    void CSRead() override;

private:
    TMemoryStream FRxData;
};
