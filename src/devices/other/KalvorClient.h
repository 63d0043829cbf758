#pragma once

// The client side of the Kalvor automation server on the D-Bus session bus
// (interface com.kalvor.Server1, callback com.kalvor.Client1; the contract
// is written down in data/dbus/).
//
// Each client has a bus connection of its own: the server calls back the
// sender of ExecuteFunction at a fixed object path, so two devices of one
// definition must not share a connection. At Connect the client binds to the
// unique name that owns the service then (activating the service when no one
// owns it) and from then on hears that connection only. Every call is
// asynchronous; its answer arrives on the main thread, and never once the
// client has been shut down or destroyed.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <functional>

class QDBusPendingCall;
class QDBusServiceWatcher;
class TKalvorClient;

// The object a server calls back; it hands the requests of the bound server
// to the client and refuses everyone else.
class TKalvorCallback : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.kalvor.Client1")
public:
    explicit TKalvorCallback(TKalvorClient *aClient);

public Q_SLOTS:
    Q_SCRIPTABLE QString FunctionNotification(const QString &request);

private:
    TKalvorClient *FClient;
};

class TKalvorClient : public QObject
{
    Q_OBJECT
public:
    // The server side's texts of the contract.
    static QString DefaultService() { return QStringLiteral("com.kalvor.Server"); }
    static QString DefaultPath() { return QStringLiteral("/com/kalvor/Server"); }
    // The server the station names in the settings group "Kalvor"
    // ("Service", "Path"), else the defaults.
    static QString StationService();
    static QString StationPath();
    static QString Interface() { return QStringLiteral("com.kalvor.Server1"); }
    static QString CallbackPath() { return QStringLiteral("/com/kalvor/Client"); }

    TKalvorClient(const QString &sService, const QString &sPath, QObject *aParent = nullptr);
    ~TKalvorClient() override;

    // An empty text is success; otherwise the reason, as the bus gave it.
    using TDone = std::function<void(const QString &sError)>;

    // Connects to the session bus, finds the service's owner (asking the
    // bus to start it when there is none) and binds to it. iTimeoutMs limits
    // each call to the bus.
    void Connect(int iTimeoutMs, TDone aDone);
    bool Bound() const { return !fsServer.isEmpty(); }
    // The unique names of the bound server and of this client's connection.
    QString ServerName() const { return fsServer; }
    QString ClientName() const;

    void SetTimeout(int iInterval, int iTimeoutMs, TDone aDone);
    void GetInfo(int iTimeoutMs, std::function<void(const QString &sInfo, const QString &sError)> aDone);
    void ExecuteFunction(const QString &sFunctionCall, int iTimeoutMs,
        std::function<void(int iCode, const QString &sResult, const QString &sError)> aDone);
    void CancelFunction(TDone aDone);

    // Stops every callback and leaves the bus; pending answers are dropped.
    void Shutdown();

    // FunctionResult of the bound server.
    std::function<void(int iCode, const QString &sResult)> OnFunctionResult;
    // FunctionNotification of the bound server: aReply sends the response
    // (only the first call counts).
    using TReply = std::function<void(const QString &sResponse)>;
    std::function<void(const QString &sRequest, TReply aReply)> OnFunctionNotification;
    // The bound server left the bus.
    std::function<void()> OnServerLost;
    // The connection to the bus itself was closed (the bus died).
    std::function<void()> OnBusLost;

private Q_SLOTS:
    void ResultSignal(int iCode, const QString &sResult, const QDBusMessage &aMessage);
    void BusDisconnected();

private:
    friend class TKalvorCallback;
    void Call(const QDBusMessage &aMessage, int iTimeoutMs, std::function<void(const QDBusMessage &)> aReply);
    QDBusMessage ServerCall(const QString &sMethod) const;
    void FindOwner(int iTimeoutMs, bool bStart, TDone aDone);
    void Bind(const QString &sUniqueName, TDone aDone);
    static QString ErrorText(const QDBusMessage &aReply);

    QString fsService;
    QString fsPath;
    QString fsConnectionName;
    QDBusConnection fConnection;
    QString fsServer;
    bool fbShutdown = false;
    TKalvorCallback *FCallback = nullptr;
    QDBusServiceWatcher *FWatcher = nullptr;
};
