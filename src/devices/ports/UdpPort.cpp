#include "devices/ports/UdpPort.h"

#include "engine/DeviceList.h"
#include "foundation/CommaSeparatedValue.h"
#include "foundation/Msg.h"
#include "links/UdpSocket.h"

#include <QStringBuilder>

TDevicePortUdp::TDevicePortUdp() = default;

TDevicePortUdp::~TDevicePortUdp()
{
    // Both handlers capture this, and the socket is destroyed after this body has run, so they are
    // detached first.
    if (fUdp) {
        fUdp->OnReceive = nullptr;
        fUdp->OnError = nullptr;
    }
}

void TDevicePortUdp::Info(QString &sName, QString &sVersion) const
{
    sName = QStringLiteral("Port: UDP");
    sVersion = QStringLiteral("V2.20.03");
}

void TDevicePortUdp::Init(const QString &aDefinition)
{
    TMsg::Debug(QStringLiteral("TDevicePortUdp.Init: ") + aDefinition);
    TDevicePortBase::Init(aDefinition);
    TCommaSeparatedValue csv;
    csv.SetStringLineWithLast(aDefinition);
    fAddress = StrToOrvIpAddress(csv.GetStringTrimmed(3));
    const int port = csv.GetInteger(4);
    // A number outside the port range would silently bind another port.
    if (port < 0 || port > 0xFFFF)
        throw Exception("Invalid listening port %d!", { port });
    fwListeningPort = quint16(port);
    UpdatePortId();
}

void TDevicePortUdp::UpdatePortId()
{
    FsPortId = Format("UDP%s,%d", { OrvIpAddressToStr(fAddress), int(fwListeningPort) });
}

void TDevicePortUdp::Open()
{
    if (fUdp) {
        TMsg::Warning("UDP port %d already open.", { std::int32_t(fAddress.Port) });
    } else {
        // Start would take 0 as leave to let the system choose a port, so it has to be refused
        // before the call.
        if (fwListeningPort == 0)
            throw EMsg(0x23010A, 0);
        auto udp = std::make_unique<TUdpSocket>();
        // The handlers are set before Start so that a failed bind reaches SocketFailed with its
        // reason before the exception is thrown.
        udp->OnReceive
            = [this](const QString &aIp, quint16 aPort, const QByteArray &aData) { Receive(aIp, aPort, aData); };
        udp->OnError = [this](const QString &aMessage, int iCode) { SocketFailed(aMessage, iCode); };
        // A socket that failed to start is not kept: the next Open tries again.
        if (!udp->Start(fwListeningPort))
            throw EMsg(0x23010A, 0);
        fUdp = std::move(udp);
        // This has to follow the move into fUdp: without a socket there is no host cache, and the
        // name lookup would be skipped.
        DestinationChanged();
    }
    FRxData.Clear();
    TDevicePortBase::Open();
}

void TDevicePortUdp::Close()
{
    if (fUdp) {
        fUdp->OnReceive = nullptr;
        fUdp->OnError = nullptr;
        fUdp.reset();
    }
    TDevicePortBase::Close();
}

bool TDevicePortUdp::Instruct(const QString &aStatement)
{
    ApplyOrvIpStatement(fAddress, aStatement);
    UpdatePortId();
    // From here on the sender check follows the new address, and datagrams from the previous
    // destination are dropped.
    DestinationChanged();
    return true;
}

// The sender check needs the destination's addresses before its answer
// comes; the lookup runs while the request is on its way.
void TDevicePortUdp::DestinationChanged()
{
    fDestination = fAddress.IPv4.isEmpty() ? QHostAddress() : QHostAddress(fAddress.IPv4);
    fbBroadcastDestination = !fDestination.isNull() && IsBroadcastAddress(fDestination);
    // The callback can stay empty because IsFromDestination reads the addresses from the socket's
    // host cache.
    if (fUdp && !fAddress.Host.isEmpty())
        fUdp->Hosts().Resolve(fAddress.Host, [](const QList<QHostAddress> &) {});
}

void TDevicePortUdp::SendStream(const QByteArray &aStream, int iTimeout)
{
    if (!fUdp) {
        SetErrorText(QStringLiteral("UDP is not open!"));
        TMsg::Error("UDP Socket %s,%d is not open!", { OrvIpAddressToStr(fAddress), int(fwListeningPort) });
        FireResult();
        return;
    }
    FRxData.Clear();
    StartTimer(iTimeout);
    if (aStream.isEmpty()) {
        TMsg::Trace(QStringLiteral("UDP : No command wait for data only"));
        return;
    }
    if (fAddress.Port == 0 || fAddress.Port > 0xFFFF) {
        SocketFailed(QStringLiteral("SendData: No Port Specified."), 0);
        return;
    }
    const QString host = fAddress.HostOrIPv4();
    if (fUdp->SendData(host, fAddress.Port16(), aStream) > 0)
        TraceStream(aStream, 0, [&] { return TrafficLine(host, fAddress.Port16(), QStringLiteral(": >")); });
    RenewWait(iTimeout);
}

// "UDP %s:%d: >" and "UDP %s:%d: <", the start of the traffic lines, built
// without a format call: one of them is written for every datagram.
QString TDevicePortUdp::TrafficLine(const QString &aHost, quint16 aPort, const QString &aDirection)
{
    return QStringLiteral("UDP ") % aHost % QLatin1Char(':') % QString::number(aPort) % aDirection;
}

bool TDevicePortUdp::IsFromDestination(quint16 aPeerPort) const
{
    if (fbBroadcastDestination)
        return true;
    // As on a connected socket: the destination's port, not only its host.
    if (aPeerPort != fAddress.Port16())
        return false;
    const QHostAddress &peer = fUdp->LastSender();
    if (!fDestination.isNull())
        return peer.isEqual(fDestination, QHostAddress::ConvertV4MappedToIPv4);
    return fUdp->Hosts().Cached(fAddress.Host).contains(peer);
}

void TDevicePortUdp::Receive(const QString &aPeerIp, quint16 aPeerPort, const QByteArray &aData)
{
    // Only the destination may answer: any other host on the network, or
    // another program on the device's host, could otherwise pass or fail a
    // step.
    if (!IsFromDestination(aPeerPort)) {
        TMsg::Trace("UDP %s:%d: datagram dropped, the sender is not the destination %s:%d",
            { aPeerIp, int(aPeerPort), fAddress.HostOrIPv4(), int(fAddress.Port16()) });
        return;
    }
    AppendRxData(aData);
    TraceStream(FRxData.Data, 0, [&] { return TrafficLine(aPeerIp, aPeerPort, QStringLiteral(": <")); });
    FireResult();
}

void TDevicePortUdp::SocketFailed(const QString &aMessage, int iCode)
{
    // The class's own checks pass code 0, which would mean nothing in the text: "SendData: No Port
    // Specified." becomes "UDP SendData: No Port Specified." without a number in brackets.
    const QString text = iCode <= 0 ? Format("UDP %s", { aMessage }) : Format("UDP %s (%d)", { aMessage, iCode });
    TMsg::Error(text);
    ChannelError(text);
}

void RegisterUdpPortType()
{
    TDeviceTypes::Register(TDevicePortUdp::KeyName(), [] { return std::make_unique<TDevicePortUdp>(); });
}
