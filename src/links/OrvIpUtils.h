#pragma once

// Addresses as definition files write them (host or dotted IPv4, port,
// extension), the Winsock-numbered socket error codes the messages show, and
// a host-name cache that resolves without blocking the main thread.

#include <QAbstractSocket>
#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

struct TOrvIpAddress {
    static constexpr std::uint32_t NoPort = 0xFFFFFFFFu;

    QString Host;
    QString IPv4;
    std::uint32_t Port = NoPort;
    QString Extension;

    QString HostOrIPv4() const { return Host.isEmpty() ? IPv4 : Host; }
    // The low 16 bits, as the socket calls take the port.
    quint16 Port16() const { return quint16(Port & 0xFFFF); }
    bool operator==(const TOrvIpAddress &) const = default;
};

// Exactly four "."-separated decimal parts, each 0 to 255.
bool IsDottedIPv4(const QString &aText);
TOrvIpAddress StrToOrvIpAddress(const QString &aText);
QString OrvIpAddressToStr(const TOrvIpAddress &aAddress);
// An Instruct statement of the network ports applied to their address: host
// and IPv4 replaced when the statement names one, the port when above 0.
void ApplyOrvIpStatement(TOrvIpAddress &aAddress, const QString &aStatement);
// Dotted decimal of an IPv4 (or IPv4-mapped) address.
QString PeerAddressText(const QHostAddress &aAddress);
// 255.255.255.255 or the directed broadcast address of a local interface.
bool IsBroadcastAddress(const QHostAddress &aAddress);

// The Winsock numbering the messages use (10061 "Connection refused", ...).
namespace SocketError {
constexpr int Interrupted = 10004;
constexpr int InvalidArgument = 10022;
constexpr int WouldBlock = 10035;
constexpr int MessageTooLong = 10040;
constexpr int AddressInUse = 10048;
constexpr int AddressNotAvailable = 10049;
constexpr int NetworkDown = 10050;
constexpr int NetworkUnreachable = 10051;
constexpr int ConnectionReset = 10054;
constexpr int NotConnected = 10057;
constexpr int TimedOut = 10060;
constexpr int ConnectionRefused = 10061;
constexpr int HostUnreachable = 10065;
constexpr int HostNotFound = 11001;
} // namespace SocketError

// The text of a code followed by "!", or "#%d is not a WinSock error!".
QString SocketErrorText(int iCode);
// A Linux errno as its Winsock code; unknown numbers pass unchanged.
int SocketErrorCodeFromErrno(int iErrno);
// An ICMP error queued on a datagram socket: Windows reports "port
// unreachable" as a reset of the connection, so ECONNREFUSED becomes 10054.
int DatagramErrorCodeFromErrno(int iErrno);
// A Qt socket error as its Winsock code; 0 when Qt reports none.
int SocketErrorCodeFromQt(QAbstractSocket::SocketError aError);

// Host names resolved through QHostInfo, without blocking. Dotted addresses
// are answered at once; a name is looked up once and then kept.
class TOrvHostCache : public QObject
{
    Q_OBJECT
public:
    using TResolved = std::function<void(const QList<QHostAddress> &aAddresses)>;

    explicit TOrvHostCache(QObject *aParent = nullptr)
        : QObject(aParent)
    {
    }
    // Lookups still running are aborted; their callbacks are never called.
    ~TOrvHostCache() override;

    // The IPv4 addresses known for aHost; empty while unresolved or unknown.
    QList<QHostAddress> Cached(const QString &aHost) const;
    bool IsKnown(const QString &aHost) const;
    // Calls aDone with the IPv4 addresses (empty: not found), at once when
    // known, else when the lookup ends. Callbacks run on this object's thread.
    void Resolve(const QString &aHost, const TResolved &aDone);

private slots:
    void LookedUp(const QHostInfo &aInfo);

private:
    QHash<QString, QList<QHostAddress>> fCache;
    QHash<QString, std::vector<TResolved>> fPending;
    QHash<int, QString> fLookups; // running lookups by their id
};
