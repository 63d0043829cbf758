#pragma once

// Captures the log lines of a test and offers small loopback peers.

#include "devices/ports/DevicePortBase.h"
#include "engine/Command.h"
#include "engine/Device.h"
#include "foundation/Msg.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <functional>

#include <memory>
#include <ostream>
#include <utility>
#include <vector>

// Readable failure output for the Qt strings the tests compare.
inline void PrintTo(const QString &aText, std::ostream *aOut)
{
    *aOut << '"' << aText.toStdString() << '"';
}

namespace NetTest {

struct TLogLine {
    TMsgTypeId Type;
    QString Text;
};

// Installs itself as the sink's handler for its lifetime.
class TLogCapture
{
public:
    TLogCapture();
    ~TLogCapture();
    const std::vector<TLogLine> &Lines() const { return fLines; }
    bool Has(TMsgTypeId aType, const QString &aText) const;
    int Count(TMsgTypeId aType, const QString &aText) const;
    // Lines of that level, in order.
    QStringList Texts(TMsgTypeId aType) const;
    void Clear() { fLines.clear(); }

private:
    std::vector<TLogLine> fLines;
    TMsgTypeId fOldLevel;
};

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

// Runs a Send step on aPort whose peer answers at once, and takes the answer
// from inside the step's transmission line (the one containing aMarker), as
// if the write had let the event loop run. The wait must be armed by then:
// the step passes, concludes once, and its timer is not started again.
void ExpectReplyDuringTransmissionJudged(TDevicePortBase &aPort, const QString &sParameter, const QString &aMarker);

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

// Runs one step the way a job does: OnResult set, Execute, wait for the
// conclusion. Done() tells whether it concluded, and how often.
class TStepRun
{
public:
    explicit TStepRun(TCommand *aCmd);
    void Start();
    bool Wait(int iMs = 10000);
    int Conclusions() const { return fiConclusions; }
    ECmdResult Result() const { return fCmd->CmdResult; }
    QString ErrorText() const { return fCmd->ErrorText(); }

private:
    TCommand *fCmd;
    int fiConclusions = 0;
};

// Binds a function line of a device: the step's own command.
TCommand *Bind(TDevice &aDevice, const QString &sFunction, const QString &sParameter);
// Binds, runs and waits; the result of the step.
ECmdResult RunStep(
    TDevice &aDevice, const QString &sFunction, const QString &sParameter, QString *aErrorText = nullptr);

// Ends the connection with a reset (RST) instead of the orderly close.
void ResetConnection(QTcpSocket &aSocket);

// A loopback port nothing listens on (bound and released again).
quint16 UnusedPort();

} // namespace NetTest
