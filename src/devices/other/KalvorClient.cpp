/*
 * Binds one client to one server over asynchronous D-Bus calls. Connect opens a private
 * connection, FindOwner turns the service name into a unique name, and Bind subscribes to that
 * peer's signals; only then can server calls be addressed. Call carries the outgoing requests and
 * hands each reply back as a closure, while signals and notifications reach the owner through the
 * On... handlers. The unique name in fsServer decides which peer is heard, and fbShutdown silences
 * everything once Shutdown has run.
 */
#include "devices/other/KalvorClient.h"

#include "foundation/Msg.h"
#include "foundation/RegIO.h"

#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>

#include <memory>

namespace {

// An empty station value counts as not set, so a blank entry cannot produce an empty service name
// or path.
QString StationValueOr(const char *sKey, const QString &sDefault)
{
    const QString value = TRegIO::Instance()->StationValue(QStringLiteral("Kalvor"), QString::fromLatin1(sKey));
    return value.isEmpty() ? sDefault : value;
}

} // namespace

QString TKalvorClient::StationService()
{
    return StationValueOr("Service", DefaultService());
}

QString TKalvorClient::StationPath()
{
    return StationValueOr("Path", DefaultPath());
}

namespace {

const QString kBus = QStringLiteral("org.freedesktop.DBus");
// The signal libdbus gives its own connection when the bus goes away.
const QString kLocalPath = QStringLiteral("/org/freedesktop/DBus/Local");
const QString kLocalInterface = QStringLiteral("org.freedesktop.DBus.Local");
const QString kDisconnected = QStringLiteral("Disconnected");

// Addresses the bus daemon itself, not the server; used to look up and start the service.
QDBusMessage BusCall(const QString &sMethod, const QVariantList &aArguments)
{
    QDBusMessage m = QDBusMessage::createMethodCall(kBus, QStringLiteral("/org/freedesktop/DBus"), kBus, sMethod);
    m.setArguments(aArguments);
    return m;
}

// Checking the signature as well as the type lets callers index the arguments unchecked: "s"
// guarantees one string, "is" an int followed by a string.
bool IsReply(const QDBusMessage &aReply, const QString &sSignature)
{
    return aReply.type() == QDBusMessage::ReplyMessage && aReply.signature() == sSignature;
}

} // namespace

TKalvorCallback::TKalvorCallback(TKalvorClient *aClient)
    : QObject(aClient)
    , FClient(aClient)
{
}

QString TKalvorCallback::FunctionNotification(const QString &request)
{
    // The context's message is available only while this slot runs, so a copy is kept for the late
    // reply.
    const QDBusMessage call = message();
    // A peer other than the server this client bound to could otherwise put
    // any question to the operator, or answer one for the server.
    if (FClient->fbShutdown || !FClient->Bound() || call.service() != FClient->fsServer
        || !FClient->OnFunctionNotification) {
        TMsg::Warning("Kalvor notification from %s refused: it is not the server bound at Open (%s)",
            { call.service(), FClient->fsServer });
        sendErrorReply(QDBusError::AccessDenied,
            QStringLiteral("Only the Kalvor server bound at Open may call FunctionNotification"));
        // The error has already been sent as the reply, so this value goes nowhere.
        return QString();
    }
    // The answer may take as long as the operator does; the main loop runs on.
    setDelayedReply(true);
    // Shared, because copying the std::function copies its captures: with a plain bool each copy
    // could reply once.
    auto sent = std::make_shared<bool>(false);
    QDBusConnection bus = connection();
    // A copy, because the handler may shut the client down, which clears the member while it runs.
    // The reply closure holds its own bus and call, so it does not use the client either.
    const auto notification = FClient->OnFunctionNotification;
    notification(request, [bus, call, sent](const QString &sResponse) mutable {
        if (*sent)
            return;
        *sent = true;
        bus.send(call.createReply(sResponse));
    });
    return QString();
}

TKalvorClient::TKalvorClient(const QString &sService, const QString &sPath, QObject *aParent)
    : QObject(aParent)
    , fsService(sService)
    , fsPath(sPath)
    , fConnection(QString())
{
}

// Shutdown comes first because it still needs the connection. An empty name means Connect never
// ran and there is nothing to close. The member's reference is dropped before disconnectFromBus,
// since Qt keeps a connection open while any QDBusConnection object refers to it.
TKalvorClient::~TKalvorClient()
{
    Shutdown();
    if (fsConnectionName.isEmpty())
        return;
    fConnection = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(fsConnectionName);
}

QString TKalvorClient::ClientName() const
{
    return fConnection.isConnected() ? fConnection.baseService() : QString();
}

void TKalvorClient::Connect(int iTimeoutMs, TDone aDone)
{
    // Qt returns the existing connection when a name is reused, so the counter gives each client
    // its own: "tevrin-kalvor-1", then "tevrin-kalvor-2".
    static int counter = 0;
    fsConnectionName = QStringLiteral("tevrin-kalvor-%1").arg(++counter);
    fConnection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, fsConnectionName);
    // Failures up to here and at registration call aDone before Connect returns; later outcomes
    // arrive from the main loop.
    if (!fConnection.isConnected()) {
        const QString why = fConnection.lastError().message();
        aDone(why.isEmpty() ? QStringLiteral("No D-Bus session bus") : QStringLiteral("No D-Bus session bus: ") + why);
        return;
    }
    // A bus that dies says nothing else: a call waiting for its result
    // signal would wait for its time-out.
    fConnection.connect(QString(), kLocalPath, kLocalInterface, kDisconnected, this, SLOT(BusDisconnected()));
    FCallback = new TKalvorCallback(this);
    if (!fConnection.registerObject(CallbackPath(), FCallback, QDBusConnection::ExportScriptableSlots)) {
        aDone(QStringLiteral("Cannot register %1 on the session bus").arg(CallbackPath()));
        return;
    }
    FindOwner(iTimeoutMs, true, std::move(aDone));
}

// Makes at most three bus calls: look up, start, look up again with bStart false, so a name still
// without an owner ends in an error instead of a loop. The limit applies to each call: with 5000
// ms the whole search may take 15000 ms.
void TKalvorClient::FindOwner(int iTimeoutMs, bool bStart, TDone aDone)
{
    Call(BusCall(QStringLiteral("GetNameOwner"), { fsService }), iTimeoutMs,
        [this, iTimeoutMs, bStart, aDone](const QDBusMessage &aReply) {
            if (IsReply(aReply, QStringLiteral("s"))) {
                Bind(aReply.arguments().at(0).toString(), aDone);
                return;
            }
            if (!bStart || aReply.errorName() != QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
                aDone(ErrorText(aReply));
                return;
            }
            // No one serves the name yet: the bus starts the program its
            // service file names, and the owner is looked up once more.
            Call(BusCall(QStringLiteral("StartServiceByName"), { fsService, 0u }), iTimeoutMs,
                [this, iTimeoutMs, aDone](const QDBusMessage &aStarted) {
                    if (aStarted.type() != QDBusMessage::ReplyMessage)
                        aDone(ErrorText(aStarted));
                    else
                        FindOwner(iTimeoutMs, false, aDone);
                });
        });
}

void TKalvorClient::Bind(const QString &sUniqueName, TDone aDone)
{
    // Set before subscribing because the match rule uses it, and cleared on failure so that Bound
    // stays false.
    fsServer = sUniqueName;
    // The match rule names the unique sender: another peer's signal of the
    // same name never reaches the slot (which checks the sender once more).
    if (!fConnection.connect(fsServer, fsPath, Interface(), QStringLiteral("FunctionResult"), this,
            SLOT(ResultSignal(int, QString, QDBusMessage)))) {
        fsServer.clear();
        aDone(QStringLiteral("Cannot subscribe to FunctionResult: ") + fConnection.lastError().message());
        return;
    }
    // Watches the unique name, which the bus does not give out again: a restarted server has a new
    // one and is not picked up by this client.
    FWatcher = new QDBusServiceWatcher(fsServer, fConnection, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(FWatcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        // A copy: the handler may shut the client down.
        const std::function<void()> lost = OnServerLost;
        if (!fbShutdown && lost)
            lost();
    });
    aDone(QString());
}

void TKalvorClient::ResultSignal(int iCode, const QString &sResult, const QDBusMessage &aMessage)
{
    // A copy, as the handler may call Shutdown, which clears the member.
    const std::function<void(int, const QString &)> result = OnFunctionResult;
    if (fbShutdown || aMessage.service() != fsServer || !result)
        return;
    result(iCode, sResult);
}

void TKalvorClient::BusDisconnected()
{
    // A copy: the handler may shut the client down.
    const std::function<void()> lost = OnBusLost;
    if (!fbShutdown && lost)
        lost();
}

// Uses the unique name, so a call can never reach another process that took over the service name.
// Valid only after Bind.
QDBusMessage TKalvorClient::ServerCall(const QString &sMethod) const
{
    return QDBusMessage::createMethodCall(fsServer, fsPath, Interface(), sMethod);
}

void TKalvorClient::Call(const QDBusMessage &aMessage, int iTimeoutMs, std::function<void(const QDBusMessage &)> aReply)
{
    // The client owns the watcher, so destroying the client also drops its pending answers. A
    // time-out arrives as an error reply, so aReply still runs then; after Shutdown it does not.
    auto *watcher = new QDBusPendingCallWatcher(fConnection.asyncCall(aMessage, iTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, reply = std::move(aReply)](QDBusPendingCallWatcher *aWatcher) {
            aWatcher->deleteLater();
            if (!fbShutdown)
                reply(aWatcher->reply());
        });
}

// iInterval is sent to the server; iTimeoutMs only limits the wait for this call's own reply.
void TKalvorClient::SetTimeout(int iInterval, int iTimeoutMs, TDone aDone)
{
    QDBusMessage m = ServerCall(QStringLiteral("SetTimeout"));
    m << iInterval;
    Call(m, iTimeoutMs, [aDone](const QDBusMessage &aReply) {
        aDone(aReply.type() == QDBusMessage::ReplyMessage ? QString() : ErrorText(aReply));
    });
}

void TKalvorClient::GetInfo(int iTimeoutMs, std::function<void(const QString &, const QString &)> aDone)
{
    Call(ServerCall(QStringLiteral("GetInfo")), iTimeoutMs, [aDone](const QDBusMessage &aReply) {
        if (IsReply(aReply, QStringLiteral("s")))
            aDone(aReply.arguments().at(0).toString(), QString());
        else
            aDone(QString(), ErrorText(aReply));
    });
}

// On failure the code is 0 and the result empty, so the caller must test sError before the code.
void TKalvorClient::ExecuteFunction(
    const QString &sFunctionCall, int iTimeoutMs, std::function<void(int, const QString &, const QString &)> aDone)
{
    QDBusMessage m = ServerCall(QStringLiteral("ExecuteFunction"));
    m << sFunctionCall;
    Call(m, iTimeoutMs, [aDone](const QDBusMessage &aReply) {
        if (IsReply(aReply, QStringLiteral("is")))
            aDone(aReply.arguments().at(0).toInt(), aReply.arguments().at(1).toString(), QString());
        else
            aDone(0, QString(), ErrorText(aReply));
    });
}

void TKalvorClient::CancelFunction(TDone aDone)
{
    // -1 selects the D-Bus default time-out.
    Call(ServerCall(QStringLiteral("CancelFunction")), -1, [aDone](const QDBusMessage &aReply) {
        aDone(aReply.type() == QDBusMessage::ReplyMessage ? QString() : ErrorText(aReply));
    });
}

void TKalvorClient::Shutdown()
{
    if (fbShutdown)
        return;
    // Set first, so that answers still under way are dropped by Call. The connection itself stays
    // open until the destructor, and fsServer keeps its value.
    fbShutdown = true;
    OnFunctionResult = nullptr;
    OnFunctionNotification = nullptr;
    OnServerLost = nullptr;
    OnBusLost = nullptr;
    if (fsConnectionName.isEmpty())
        return;
    fConnection.disconnect(QString(), kLocalPath, kLocalInterface, kDisconnected, this, SLOT(BusDisconnected()));
    if (fConnection.isConnected()) {
        fConnection.unregisterObject(CallbackPath());
        if (!fsServer.isEmpty())
            fConnection.disconnect(fsServer, fsPath, Interface(), QStringLiteral("FunctionResult"), this,
                SLOT(ResultSignal(int, QString, QDBusMessage)));
    }
    // Shutdown may run inside a signal of the watcher or of the connection:
    // both go only with the client itself.
    if (FWatcher != nullptr)
        FWatcher->disconnect(this);
}

// Never empty, so callers can take an empty text as success. A normal reply gets here only when
// its signature was not the expected one: "i" instead of "s" gives "Unexpected reply (i)".
QString TKalvorClient::ErrorText(const QDBusMessage &aReply)
{
    if (aReply.type() == QDBusMessage::ReplyMessage)
        return QStringLiteral("Unexpected reply (%1)").arg(aReply.signature());
    return QStringLiteral("%1 (%2)").arg(aReply.errorMessage(), aReply.errorName());
}
