/*
 * Helpers for IP links: they convert address text of the form host:port:extension, bring socket
 * errors to WinSock numbers, and resolve host names to IPv4 addresses. Errors from errno or from
 * Qt are first mapped to a WinSock code, which SocketErrorText turns into a message. TOrvHostCache
 * answers from its cache where it can; otherwise Resolve queues the callback and starts a lookup,
 * and LookedUp stores the result and runs the queued callbacks.
 */
#include "links/OrvIpUtils.h"

#include "foundation/Format.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QPointer>
#include <QStringList>

#include <cerrno>
#include <map>

bool IsDottedIPv4(const QString &aText)
{
    const QStringList parts = aText.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

TOrvIpAddress StrToOrvIpAddress(const QString &aText)
{
    TOrvIpAddress address;
    // Splitting gives at least one part, even for empty text, so parts[0] exists; empty text ends
    // up as an empty Host.
    const QStringList parts = aText.split(QLatin1Char(':'));
    if (IsDottedIPv4(parts[0]))
        address.IPv4 = parts[0];
    else
        address.Host = parts[0];
    // Without a second part Port keeps its default; a second part that is not a number gives
    // NoPort. Parts after the third are ignored.
    if (parts.size() > 1) {
        int port = 0;
        address.Port = TryStrToInt(parts[1], port) ? std::uint32_t(port) : TOrvIpAddress::NoPort;
    }
    if (parts.size() > 2)
        address.Extension = parts[2];
    return address;
}

QString OrvIpAddressToStr(const TOrvIpAddress &aAddress)
{
    QString text = aAddress.HostOrIPv4();
    // Port is unsigned but tested as signed, so values from 0x80000000 up count as no port and are
    // left out, while port 0 is printed.
    if (std::int32_t(aAddress.Port) >= 0)
        text += Format(":%d", { std::int32_t(aAddress.Port) });
    if (!aAddress.Extension.isEmpty())
        text += Format(":%s", { aAddress.Extension });
    return text;
}

// Lays a partial address over an existing one: ":2000" changes the port and keeps the host,
// "station" changes the host and keeps the port. Port 0 does not replace anything, and an
// extension in the statement is not taken over.
void ApplyOrvIpStatement(TOrvIpAddress &aAddress, const QString &aStatement)
{
    const TOrvIpAddress statement = StrToOrvIpAddress(aStatement);
    if (!statement.HostOrIPv4().isEmpty()) {
        // Host and IPv4 are replaced together, so that a name does not leave the old numeric
        // address beside it, or the other way round.
        aAddress.Host = statement.Host;
        aAddress.IPv4 = statement.IPv4;
    }
    if (std::int32_t(statement.Port) > 0)
        aAddress.Port = statement.Port;
}

QString PeerAddressText(const QHostAddress &aAddress)
{
    if (aAddress.protocol() == QAbstractSocket::IPv4Protocol)
        return aAddress.toString();
    bool isV4 = false;
    // Succeeds for an IPv4-mapped IPv6 address, the form in which a dual-stack socket reports an
    // IPv4 peer. Such a peer then gets the same dotted text as on a plain IPv4 socket.
    const quint32 ip = aAddress.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(ip).toString() : aAddress.toString();
}

bool IsBroadcastAddress(const QHostAddress &aAddress)
{
    if (aAddress == QHostAddress(QHostAddress::Broadcast))
        return true;
    // Read again on each call, so interfaces that came up or changed since the last one are taken
    // into account.
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces)
        for (const QNetworkAddressEntry &entry : interface.addressEntries())
            if (!entry.broadcast().isNull() && entry.broadcast() == aAddress)
                return true;
    return false;
}

namespace {

const std::map<int, const char *> &SocketErrorTexts()
{
    static const std::map<int, const char *> texts = {
        { 10004, "Interrupted system call" },
        { 10009, "Bad file number" },
        { 10013, "Permission denied" },
        { 10014, "Bad address" },
        { 10022, "Invalid argument" },
        { 10024, "Too many open files" },
        { 10035, "Operation would block" },
        { 10036, "Operation now in progress" },
        { 10037, "Operation already in progress" },
        { 10038, "Socket operation on non-socket" },
        { 10039, "Destination address required" },
        { 10040, "Message too long" },
        { 10041, "Protocol wrong type for socket" },
        { 10042, "Protocol not available" },
        { 10043, "Protocol not supported" },
        { 10044, "Socket type not supported" },
        { 10045, "Operation not supported on socket" },
        { 10046, "Protocol family not supported" },
        { 10047, "Address family not supported by protocol family" },
        { 10048, "Address already in use" },
        { 10049, "Can't assign requested address" },
        { 10050, "Network is down" },
        { 10051, "Network is unreachable" },
        { 10052, "Network dropped connection on reset" },
        { 10053, "Software caused connection abort" },
        { 10054, "Connection reset by peer" },
        { 10055, "No buffer space available" },
        { 10056, "Socket is already connected" },
        { 10057, "Socket is not connected" },
        { 10058, "Can't send after socket shutdown" },
        { 10059, "Too many references: can't splice" },
        { 10060, "Connection timed out" },
        { 10061, "Connection refused" },
        { 10062, "Too many levels of symbolic links" },
        { 10063, "File name too long" },
        { 10064, "Host is down" },
        { 10065, "No route to host" },
        { 10066, "Directory not empty" },
        { 10067, "Too many processes" },
        { 10068, "Too many users" },
        { 10069, "Disc quota exceeded" },
        { 10070, "Stale NFS file handle" },
        { 10071, "Too many levels of remote in path" },
        { 10091, "Network sub-system is unusable" },
        { 10092, "WinSock DLL cannot support this application" },
        { 10093, "WinSock not initialized" },
        { 11001, "Host not found" },
        { 11002, "Non-authoritative host not found" },
        { 11003, "Non-recoverable error" },
        { 11004, "No Data" },
    };
    return texts;
}

} // namespace

// Gives "Connection refused!" for 10061 and "#0 is not a WinSock error!" for 0, so a code outside
// the table still shows its number.
QString SocketErrorText(int iCode)
{
    const auto &texts = SocketErrorTexts();
    const auto it = texts.find(iCode);
    if (it == texts.end())
        return Format("#%d is not a WinSock error", { iCode }) + QLatin1Char('!');
    return QString::fromLatin1(it->second) + QLatin1Char('!');
}

int SocketErrorCodeFromErrno(int iErrno)
{
    // EACCES and EPERM share 10013. On Linux EWOULDBLOCK is the same number as EAGAIN and needs no
    // entry.
    static const std::map<int, int> codes = {
        { EINTR, 10004 },
        { EBADF, 10009 },
        { EACCES, 10013 },
        { EPERM, 10013 },
        { EFAULT, 10014 },
        { EINVAL, 10022 },
        { EMFILE, 10024 },
        { EAGAIN, 10035 },
        { EINPROGRESS, 10036 },
        { EALREADY, 10037 },
        { ENOTSOCK, 10038 },
        { EDESTADDRREQ, 10039 },
        { EMSGSIZE, 10040 },
        { EPROTOTYPE, 10041 },
        { ENOPROTOOPT, 10042 },
        { EPROTONOSUPPORT, 10043 },
        { ESOCKTNOSUPPORT, 10044 },
        { EOPNOTSUPP, 10045 },
        { EPFNOSUPPORT, 10046 },
        { EAFNOSUPPORT, 10047 },
        { EADDRINUSE, 10048 },
        { EADDRNOTAVAIL, 10049 },
        { ENETDOWN, 10050 },
        { ENETUNREACH, 10051 },
        { ENETRESET, 10052 },
        { ECONNABORTED, 10053 },
        { ECONNRESET, 10054 },
        { ENOBUFS, 10055 },
        { EISCONN, 10056 },
        { ENOTCONN, 10057 },
        { ESHUTDOWN, 10058 },
        { ETOOMANYREFS, 10059 },
        { ETIMEDOUT, 10060 },
        { ECONNREFUSED, 10061 },
        { ELOOP, 10062 },
        { ENAMETOOLONG, 10063 },
        { EHOSTDOWN, 10064 },
        { EHOSTUNREACH, 10065 },
        { ENOTEMPTY, 10066 },
        { EUSERS, 10068 },
        { EDQUOT, 10069 },
        { ESTALE, 10070 },
        { EREMOTE, 10071 },
    };
    const auto it = codes.find(iErrno);
    // An errno without a counterpart passes through unchanged, and SocketErrorText then reports it
    // as not a WinSock error.
    return it == codes.end() ? iErrno : it->second;
}

// On a datagram socket ECONNREFUSED means an earlier datagram met a closed port. WinSock reports
// that case as a connection reset, not as a refusal.
int DatagramErrorCodeFromErrno(int iErrno)
{
    return iErrno == ECONNREFUSED ? SocketError::ConnectionReset : SocketErrorCodeFromErrno(iErrno);
}

// Coarser than the errno mapping, as Qt folds several causes into one value. An unknown error
// gives 0, and values not listed give 10022.
int SocketErrorCodeFromQt(QAbstractSocket::SocketError aError)
{
    switch (aError) {
    case QAbstractSocket::ConnectionRefusedError:
        return SocketError::ConnectionRefused;
    // Qt uses this value for an orderly close by the peer too, so 10054 does not prove that the
    // connection was broken off.
    case QAbstractSocket::RemoteHostClosedError:
        return SocketError::ConnectionReset;
    case QAbstractSocket::HostNotFoundError:
        return SocketError::HostNotFound;
    case QAbstractSocket::SocketAccessError:
        return 10013;
    case QAbstractSocket::SocketResourceError:
        return 10055;
    case QAbstractSocket::SocketTimeoutError:
        return SocketError::TimedOut;
    case QAbstractSocket::DatagramTooLargeError:
        return SocketError::MessageTooLong;
    case QAbstractSocket::NetworkError:
        return SocketError::NetworkUnreachable;
    case QAbstractSocket::AddressInUseError:
        return SocketError::AddressInUse;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return SocketError::AddressNotAvailable;
    case QAbstractSocket::UnsupportedSocketOperationError:
        return 10045;
    case QAbstractSocket::UnfinishedSocketOperationError:
        return 10036;
    case QAbstractSocket::TemporaryError:
        return SocketError::WouldBlock;
    case QAbstractSocket::UnknownSocketError:
        return 0;
    default:
        return 10022;
    }
}

namespace {

// Keeps the resolver's order and drops pure IPv6 addresses; IPv4-mapped ones are turned into plain
// IPv4.
QList<QHostAddress> IPv4Only(const QList<QHostAddress> &aAddresses)
{
    QList<QHostAddress> result;
    for (const QHostAddress &address : aAddresses) {
        bool isV4 = false;
        const quint32 ip = address.toIPv4Address(&isV4);
        if (isV4)
            result.append(QHostAddress(ip));
    }
    return result;
}

} // namespace

// Starts no lookup: a name not resolved yet gives an empty list. Dotted text is its own answer and
// is not stored.
QList<QHostAddress> TOrvHostCache::Cached(const QString &aHost) const
{
    if (IsDottedIPv4(aHost))
        return { QHostAddress(aHost) };
    return fCache.value(aHost);
}

bool TOrvHostCache::IsKnown(const QString &aHost) const
{
    return IsDottedIPv4(aHost) || fCache.contains(aHost);
}

// Stops the lookups still running; callbacks waiting for them are dropped without being called.
TOrvHostCache::~TOrvHostCache()
{
    for (auto it = fLookups.cbegin(); it != fLookups.cend(); ++it)
        QHostInfo::abortHostLookup(it.key());
}

// For a known host aDone runs before this returns, otherwise later from LookedUp, so callers must
// be ready for both. A failed lookup calls it with an empty list.
void TOrvHostCache::Resolve(const QString &aHost, const TResolved &aDone)
{
    if (IsKnown(aHost)) {
        aDone(Cached(aHost));
        return;
    }
    // The first caller for a host starts the lookup and later ones just join the queue: three
    // calls for one name make one lookup and three callbacks.
    auto &waiting = fPending[aHost];
    waiting.push_back(aDone);
    if (waiting.size() > 1)
        return;
    // By the slot's name: Qt 6.4 keeps a functor for good when its lookup is
    // aborted or its receiver goes first.
    fLookups.insert(QHostInfo::lookupHost(aHost, this, SLOT(LookedUp(QHostInfo))), aHost);
}

void TOrvHostCache::LookedUp(const QHostInfo &aInfo)
{
    // The lookup id leads back to the name as it was asked for, which is the key of both fPending
    // and fCache.
    const QString host = fLookups.take(aInfo.lookupId());
    const QList<QHostAddress> addresses = IPv4Only(aInfo.addresses());
    // A failed lookup is not kept: the next send asks the resolver again.
    if (!addresses.isEmpty())
        fCache.insert(host, addresses);
    // Taken out before the callbacks run: one that calls Resolve for the same host after a failure
    // then starts a new queue and a new lookup, instead of growing the list this loop walks.
    const std::vector<TResolved> callbacks = fPending.take(host);
    // A callback may delete this cache. The loop uses local copies and stops as soon as the object
    // is gone; the remaining callbacks are then not called.
    QPointer<TOrvHostCache> self(this);
    for (const TResolved &done : callbacks) {
        if (!self)
            return;
        done(addresses);
    }
}
