#include "devices/ports/PortMonitor.h"

#include "foundation/CodePage.h"
#include "foundation/CommaSeparatedValue.h"
#include "foundation/Msg.h"
#include "foundation/StringUtils.h"
#include "links/UdpSocket.h"

TPortMonitor::TPortMonitor() = default;

TPortMonitor::~TPortMonitor()
{
    FOnInjectData = nullptr;
    Close();
}

bool TPortMonitor::Init(const QString &aCfg)
{
    TCommaSeparatedValue cfg;
    cfg.SetStringLineWithLast(aCfg);
    return InitFrom(cfg, aCfg);
}

bool TPortMonitor::Init(const TCommaSeparatedValue &aCfg)
{
    return InitFrom(aCfg, aCfg.Values().join(QLatin1Char(';')));
}

bool TPortMonitor::InitFrom(const TCommaSeparatedValue &aCfg, const QString &aLine)
{
    try {
        // Fields 3 and 4 are optional; when they are missing, the current port and flags stay. The
        // initial port 0 lets the system choose one.
        fAddress = StrToOrvIpAddress(aCfg.GetValueTrimmed(2));
        if (aCfg.ValueCount() > 3)
            fiListeningPort = aCfg.GetInteger(3);
        if (aCfg.ValueCount() > 4) {
            const QString options = aCfg.GetValue(4);
            fbVerbose = options.contains(QLatin1String("Verbose"), Qt::CaseInsensitive);
            fbSilent = options.contains(QLatin1String("Silent"), Qt::CaseInsensitive);
        }
        // A listening port outside 0..65535 would bind somewhere unexpected.
        if (fiListeningPort < 0 || fiListeningPort > 0xFFFF)
            throw Exception("Invalid listening port %d!", { fiListeningPort });
    } catch (const std::exception &e) {
        TMsg::Error("Invalid monitor configuration: <%s>", { aLine });
        TMsg::Debug(QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

bool TPortMonitor::Open()
{
    // An open monitor must be closed first; new settings do not reach a socket that is already
    // bound.
    if (fUdp)
        return false;
    auto udp = std::make_unique<TUdpSocket>();
    udp->OnReceive = [this](const QString &aPeerIp, quint16 aPeerPort, const QByteArray &aData) {
        Receive(aPeerIp, aPeerPort, aData);
    };
    udp->OnError = [this](const QString &aMessage, int iCode) { SocketFailed(aMessage, iCode); };
    // A monitor for a tool on this machine stays off the network.
    const QHostAddress destination(fAddress.IPv4);
    const bool local = fAddress.Host == QLatin1String("localhost") || destination.isLoopback();
    const QHostAddress bindTo(local ? QHostAddress::LocalHost : QHostAddress::AnyIPv4);
    // The cast loses nothing after a successful Init, which admits only 0 to 65535. fUdp is set
    // only after a successful start, so a failure leaves the monitor closed.
    if (!udp->Start(quint16(fiListeningPort), bindTo))
        return false;
    // Fills the cache early, hence the empty callback: IsFromDestination only reads the cache and
    // refuses senders until the name is resolved.
    if (!fAddress.Host.isEmpty())
        udp->Hosts().Resolve(fAddress.Host, [](const QList<QHostAddress> &) {});
    fUdp = std::move(udp);
    return true;
}

bool TPortMonitor::Close()
{
    if (!fUdp)
        return false;
    // The handlers capture this, so they are detached before the socket is destroyed.
    fUdp->OnReceive = nullptr;
    fUdp->OnError = nullptr;
    fUdp.reset();
    return true;
}

quint16 TPortMonitor::BoundPort() const
{
    return fUdp ? fUdp->LocalPort() : 0;
}

QHostAddress TPortMonitor::BoundAddress() const
{
    return fUdp ? fUdp->LocalAddress() : QHostAddress();
}

void TPortMonitor::Display(const QByteArray &aBytes)
{
    if (!fUdp || aBytes.isEmpty())
        return;
    if (fUdp->SendData(fAddress.HostOrIPv4(), fAddress.Port16(), aBytes) > 0 && fbVerbose && TMsg::Shows(eTrace))
        TMsg::Trace("UDP Monitor [%s:%d]: >%s", { fAddress.HostOrIPv4(), int(fAddress.Port16()), AnsiToText(aBytes) });
}

void TPortMonitor::Display(const TMemoryStream &aStream, qsizetype aPosition)
{
    if (aPosition < 0)
        aPosition = 0;
    // Sends the part from aPosition to the end: with 10 bytes and position 7, the last 3. A
    // position at or past the end sends nothing.
    if (aPosition < aStream.Size())
        Display(aStream.Data.mid(aPosition));
}

bool TPortMonitor::IsFromDestination(const QString &aPeerIp) const
{
    // Compared as addresses, not as text. The sender's port plays no part.
    if (!fAddress.IPv4.isEmpty())
        return QHostAddress(aPeerIp) == QHostAddress(fAddress.IPv4);
    const QList<QHostAddress> known = fUdp->Hosts().Cached(fAddress.Host);
    return known.contains(QHostAddress(aPeerIp));
}

void TPortMonitor::Receive(const QString &aPeerIp, quint16 aPeerPort, const QByteArray &aData)
{
    const QString text = AnsiToText(aData);
    // Traced before the sender check, so datagrams from other hosts show up in the log although
    // they are not injected.
    if (fbVerbose)
        TMsg::Trace("UDP Monitor [%s:%d]: <%s", { aPeerIp, int(aPeerPort), text });
    if (!IsFromDestination(aPeerIp))
        return;
    if (FOnInjectData)
        FOnInjectData(CodePage::ToUnicode(aData));
}

void TPortMonitor::SocketFailed(const QString &aMessage, int iCode)
{
    // Silent suppresses these errors only; Verbose traces still appear.
    if (fbSilent)
        return;
    // 10054 is what DatagramErrorCodeFromErrno makes of a refused datagram: nothing listens at the
    // destination port. Codes of 0 or below carry no number worth showing.
    if (iCode == SocketError::ConnectionReset)
        TMsg::Error("UDP Monitor \"Destination not reached\" - %d", { iCode });
    else if (iCode <= 0)
        TMsg::Error("UDP Monitor \"%s\"", { aMessage });
    else
        TMsg::Error("UDP Monitor \"%s\" - %d", { aMessage, iCode });
}
