#include "devices/ports/TcpPort.h"

#include "engine/DeviceList.h"
#include "foundation/CommaSeparatedValue.h"
#include "links/TcpClient.h"

#include "foundation/Msg.h"
#include "foundation/WaitTimer.h"
#include <QStringBuilder>

#include <QEventLoop>

TDevicePortTcp::TDevicePortTcp()
    : fClient(std::make_unique<TTcpClient>(QStringLiteral("TCP.Client - ")))
{
    fClient->OnRxData = [this](TTcpClient *) { Received(); };
    fClient->OnStateChanged = [this](TTcpBase *) { StateChanged(); };
    fClient->SetDebugOn(true);
}

TDevicePortTcp::~TDevicePortTcp()
{
    // The client is a member and is destroyed only after this body. Both handlers hold a plain
    // this, so they are cleared first, or an event during the client's teardown would call into a
    // port that is going away.
    fClient->OnRxData = nullptr;
    fClient->OnStateChanged = nullptr;
}

void TDevicePortTcp::Info(QString &sName, QString &sVersion) const
{
    sName = QStringLiteral("Port: TCP Client");
    sVersion = QStringLiteral("V2.20.01");
}

void TDevicePortTcp::Init(const QString &aDefinition)
{
    TMsg::Debug(QStringLiteral("TDevicePortTcp.Init: ") + aDefinition);
    TDevicePortBase::Init(aDefinition);
    TCommaSeparatedValue csv;
    csv.SetStringLineWithLast(aDefinition);
    fAddress = StrToOrvIpAddress(csv.GetStringTrimmed(3));
    UpdatePortId();
}

void TDevicePortTcp::UpdatePortId()
{
    FsPortId = QStringLiteral("TCP client ") + OrvIpAddressToStr(fAddress);
}

void TDevicePortTcp::Open()
{
    if (fClient->State() == tcsConnected) {
        TMsg::Warning("%s already open.", { FsPortId });
        TDevicePortBase::Open();
        return;
    }
    // Without a port the client would only close again and the wait run out.
    if (fAddress.Port == 0 || fAddress.Port > 0xFFFF)
        throw EMsg("%s connection error \"%s\"!", { FsPortId, QStringLiteral("No Port Specified.") }, 0x24010A, 0);
    fClient->ClearLastError();
    fClient->Open(fAddress.Host, fAddress.IPv4, std::int32_t(fAddress.Port));
    if (fClient->State() != tcsConnected && fClient->State() != tcsError) {
        // The wait keeps the window alive; the socket's own events finish
        // the connection inside it.
        QEventLoop loop;
        TWaitTimer limit;
        QObject::connect(&limit, &TWaitTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(fClient.get(), &TTcpBase::StateSignal, &loop, [this, &loop] {
            if (fClient->State() == tcsConnected || fClient->State() == tcsError)
                loop.quit();
        });
        limit.start(ConnectTimeoutMs);
        loop.exec();
    }
    if (fClient->State() != tcsConnected) {
        fClient->Close();
        QString reason = fClient->LastError();
        if (reason.isEmpty())
            reason = QStringLiteral("TCP connection error: %1").arg(SocketError::TimedOut);
        throw EMsg("%s connection error \"%s\"!", { FsPortId, reason }, 0x24010A, 0);
    }
    TDevicePortBase::Open();
}

void TDevicePortTcp::Close()
{
    fClient->Close();
    TDevicePortBase::Close();
}

bool TDevicePortTcp::Instruct(const QString &aStatement)
{
    // Only the stored address and the port text change here. A live connection stays with its
    // server until Close and the next Open.
    ApplyOrvIpStatement(fAddress, aStatement);
    UpdatePortId();
    return true;
}

void TDevicePortTcp::SendStream(const QByteArray &aStream, int iTimeout)
{
    FRxData.Clear();
    StartTimer(iTimeout);
    if (aStream.isEmpty()) {
        TMsg::Trace("%s: No command wait for data only", { FsPortId });
        return;
    }
    if (fClient->Send(aStream)) {
        TraceStream(aStream, 0, [this]() -> QString { return FsPortId % QStringLiteral(": >"); });
        RenewWait(iTimeout);
        return;
    }
    SetErrorTextFmt("%s send failed!", { FsPortId });
    TMsg::Error(ErrorText());
    FireResult();
}

void TDevicePortTcp::Received()
{
    AppendRxData(fClient->RxData());
    TraceStream(FRxData.Data, 0, [this]() -> QString { return FsPortId % QStringLiteral(": <"); });
    FireResult();
}

void TDevicePortTcp::StateChanged()
{
    if (fClient->State() != tcsError)
        return;
    const QString text = Format("%s \"%s\"", { FsPortId, fClient->LastError() });
    TMsg::Error(text);
    ChannelError(text);
}

void RegisterTcpPortType()
{
    TDeviceTypes::Register(TDevicePortTcp::KeyName(), [] { return std::make_unique<TDevicePortTcp>(); });
}
