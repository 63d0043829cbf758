#include "NetTestSupport.h"

#include "TestSupport.h"

#include <QStringList>

#include <sys/socket.h>

#include <gtest/gtest.h>

namespace NetTest {

TLogCapture::TLogCapture()
    : fOldLevel(TMsgClass::Instance()->Level)
{
    TMsgClass::Instance()->Level = eNone;
    TMsgClass::Instance()->OnNewMsg = [this](void *, TMsgId aId, const QString &aText) {
        fLines.push_back({ TMsgTypeId(aId.TypeNo()), aText });
    };
}

TLogCapture::~TLogCapture()
{
    TMsgClass::Instance()->OnNewMsg = nullptr;
    TMsgClass::Instance()->Level = fOldLevel;
}

bool TLogCapture::Has(TMsgTypeId aType, const QString &aText) const
{
    return Count(aType, aText) > 0;
}

int TLogCapture::Count(TMsgTypeId aType, const QString &aText) const
{
    int n = 0;
    for (const TLogLine &line : fLines)
        if (line.Type == aType && line.Text == aText)
            ++n;
    return n;
}

QStringList TLogCapture::Texts(TMsgTypeId aType) const
{
    QStringList texts;
    for (const TLogLine &line : fLines)
        if (line.Type == aType)
            texts.append(line.Text);
    return texts;
}

TLogHook::TLogHook(const QString &aMarker, std::function<void()> aAction)
    : fsMarker(aMarker)
    , fAction(std::move(aAction))
{
    TMsgClass::Instance()->OnNewMsg = [this](void *, TMsgId, const QString &aText) {
        if (fbFired || !aText.contains(fsMarker))
            return;
        fbFired = true;
        fAction();
    };
}

TLogHook::~TLogHook()
{
    TMsgClass::Instance()->OnNewMsg = nullptr;
}

void ExpectReplyDuringTransmissionJudged(TDevicePortBase &aPort, const QString &sParameter, const QString &aMarker)
{
    TStepRun run(Bind(aPort, QStringLiteral("Send"), sParameter));
    TLogHook hook(aMarker, [&run] { TestSupport::WaitFor([&run] { return run.Conclusions() > 0; }); });
    run.Start();
    ASSERT_TRUE(hook.Fired());
    ASSERT_TRUE(run.Wait());
    EXPECT_EQ(run.Result(), crOk) << run.ErrorText().toStdString();
    EXPECT_EQ(run.Conclusions(), 1);
    EXPECT_FALSE(aPort.IsTimeoutTimerEnable());
    EXPECT_FALSE(aPort.IsWaiting());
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

TStepRun::TStepRun(TCommand *aCmd)
    : fCmd(aCmd)
{
}

void TStepRun::Start()
{
    fiConclusions = 0;
    fCmd->OnResult = [this](void *) { ++fiConclusions; };
    fCmd->Execute(QStringLiteral("1.1 step"));
}

bool TStepRun::Wait(int iMs)
{
    return TestSupport::WaitFor([this] { return fiConclusions > 0; }, std::chrono::milliseconds(iMs));
}

TCommand *Bind(TDevice &aDevice, const QString &sFunction, const QString &sParameter)
{
    TCommand *registered = aDevice.Command(sFunction);
    if (registered == nullptr)
        throw Exception("No function %s", { sFunction });
    return registered->Init(sFunction, sParameter);
}

ECmdResult RunStep(TDevice &aDevice, const QString &sFunction, const QString &sParameter, QString *aErrorText)
{
    TStepRun run(Bind(aDevice, sFunction, sParameter));
    run.Start();
    if (!run.Wait())
        return crUnknown;
    if (aErrorText)
        *aErrorText = run.ErrorText();
    return run.Result();
}

void ResetConnection(QTcpSocket &aSocket)
{
    // A linger time of 0 makes the close a reset.
    const linger abort { 1, 0 };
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
