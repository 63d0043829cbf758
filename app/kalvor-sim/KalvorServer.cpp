/*
 * Function calls arrive as text over D-Bus and are answered in one of two ways: at once with a
 * result, or with code 1 and a later FunctionResult. Running marks the start of such a long call
 * and Report its end. Each long call gets a new generation number, and timers and client replies
 * compare theirs with the current one, so those of a cancelled or replaced call do nothing.
 */
#include "KalvorServer.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>

#include <climits>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The first iCount - 1 arguments; the last one takes the rest of the text.
QStringList Arguments(const QString &sText, int iCount)
{
    // With iCount 2, "500, a, b" gives "500" and "a, b", so the last argument may hold commas.
    QStringList parts;
    QString rest = sText;
    while (parts.size() < iCount - 1) {
        const qsizetype comma = rest.indexOf(QLatin1Char(','));
        if (comma < 0)
            break;
        parts << rest.left(comma).trimmed();
        rest = rest.mid(comma + 1);
    }
    parts << rest.trimmed();
    // Missing arguments become empty strings, so callers can index up to iCount - 1 without a
    // check.
    while (parts.size() < iCount)
        parts << QString();
    return parts;
}

} // namespace

TKalvorServer::TKalvorServer(const QString &sSerial, QObject *aParent)
    : QObject(aParent)
    , fsSerial(sSerial)
{
    fFinish.setSingleShot(true);
}

QString TKalvorServer::GetInfo()
{
    return QStringLiteral("Tevrin Kalvor reference server 1.0, pid %1").arg(QCoreApplication::applicationPid());
}

uint TKalvorServer::GetCurrentIds(uint &threadId)
{
    threadId = uint(::syscall(SYS_gettid));
    return uint(QCoreApplication::applicationPid());
}

QString TKalvorServer::GetLastErrorMsg()
{
    return fsLastError;
}

void TKalvorServer::ResetLastError()
{
    fsLastError.clear();
}

void TKalvorServer::SetTimeout(int interval)
{
    fiTimeout = interval;
}

void TKalvorServer::CancelFunction()
{
    // With nothing running the last error stays as it was.
    if (fsRunning.isEmpty())
        return;
    if (fbIgnoreCancel) {
        fsLastError = QStringLiteral("Cancel ignored ") + fsRunning;
        return;
    }
    fsLastError = QStringLiteral("Cancelled ") + fsRunning;
    // The new number silences the timers and replies still pending for the cancelled call. The
    // error text is built first, because Report clears fsRunning.
    ++fiGeneration;
    Report(-2, QStringLiteral("Cancelled"));
}

int TKalvorServer::ExecuteFunction(const QString &functionCall, QString &functionResult)
{
    // "Delay(500, ok)" splits into the name "Delay" and the arguments "500, ok". Only one closing
    // bracket is cut off, so "Echo(f(x))" gives "f(x)". A call without brackets has empty
    // arguments.
    const QString call = functionCall.trimmed();
    const qsizetype open = call.indexOf(QLatin1Char('('));
    const QString name = (open < 0 ? call : call.left(open)).trimmed();
    QString args = open < 0 ? QString() : call.mid(open + 1);
    if (args.endsWith(QLatin1Char(')')))
        args.chop(1);
    // This is the number Running will give to this call, worked out ahead so that later can be
    // used before or after Running. If the last call was 4, the timer remembers 5 and Running then
    // counts up to 5.
    const int generation = fiGeneration + 1;
    auto later = [this, generation](int iMs, int iCode, const QString &sText) {
        QTimer::singleShot(iMs, this, [this, generation, iCode, sText] {
            if (generation == fiGeneration && !fsRunning.isEmpty())
                Report(iCode, sText);
        });
    };
    if (name == QLatin1String("Echo")) {
        functionResult = args;
        return 0;
    }
    if (name == QLatin1String("GetSerial")) {
        functionResult = fsSerial;
        return 0;
    }
    if (name == QLatin1String("GetTimeout")) {
        functionResult = QString::number(fiTimeout);
        return 0;
    }
    // The caller picks the code: "Fail(-3, broken)" returns -3 with "broken".
    if (name == QLatin1String("Fail")) {
        const QStringList a = Arguments(args, 2);
        functionResult = a[1];
        return a[0].toInt();
    }
    if (name == QLatin1String("Delay")) {
        const QStringList a = Arguments(args, 2);
        later(a[0].toInt(), 0, a[1]);
        return Running(call);
    }
    if (name == QLatin1String("DelayFail")) {
        const QStringList a = Arguments(args, 3);
        later(a[0].toInt(), a[1].toInt(), a[2]);
        return Running(call);
    }
    // The reply itself is held back here, unlike Delay, which answers with 1 at once. After
    // setDelayedReply Qt ignores the return value, and the timer sends code 0 and the text
    // instead. Message and connection are copied now because the D-Bus context is valid only
    // during the call.
    if (name == QLatin1String("Slow")) {
        const QStringList a = Arguments(args, 2);
        setDelayedReply(true);
        const QDBusMessage request = message();
        QDBusConnection bus = connection();
        QTimer::singleShot(a[0].toInt(), this, [request, bus, a]() mutable {
            bus.send(request.createReply(QVariantList { 0, a[1] }));
        });
        return 0;
    }
    if (name == QLatin1String("Ask")) {
        const QStringList a = Arguments(args, 2);
        // Running has to come before Notify, which takes over the generation and the caller set
        // there.
        const int code = Running(call);
        Notify(DialogRequest(a[0], a[1]), true);
        return code;
    }
    // The time ends this call, not the operator: the answer to the dialog is stored for
    // LastResponse, but "done" is reported when the timer fires.
    if (name == QLatin1String("AskUntil")) {
        const QStringList a = Arguments(args, 3);
        const int code = Running(call);
        Notify(DialogRequest(a[1], a[2]), false);
        later(a[0].toInt(), 0, QStringLiteral("done"));
        return code;
    }
    if (name == QLatin1String("LastResponse")) {
        functionResult = fsLastResponse;
        return 0;
    }
    if (name == QLatin1String("Notify") || name == QLatin1String("NotifyDeaf")) {
        const int code = Running(call);
        // The flag is set after Running, which resets it for every new call.
        fbIgnoreCancel = name == QLatin1String("NotifyDeaf");
        Notify(args, false);
        return code;
    }
    // No timer is set, so the call stays open until it is cancelled or another long call replaces
    // it.
    if (name == QLatin1String("Hang"))
        return Running(call);
    if (name == QLatin1String("Quit")) {
        QTimer::singleShot(args.toInt(), QCoreApplication::instance(), &QCoreApplication::quit);
        return Running(call);
    }
    fsLastError = QStringLiteral("Unknown function \"%1\"").arg(name);
    functionResult = fsLastError;
    return -1;
}

// Buttons come separated by slashes because a comma separates the arguments: "Yes/No" and "Go on?"
// give ShowMsgDlg: Text="Go on?"; Button=[Yes,No]. Both texts go into one arg call, so a "%2"
// inside sText is not replaced.
QString TKalvorServer::DialogRequest(const QString &sButtons, const QString &sText)
{
    QString buttons = sButtons;
    buttons.replace(QLatin1Char('/'), QLatin1Char(','));
    return QStringLiteral("ShowMsgDlg: Text=\"%1\"; Button=[%2]").arg(sText, buttons);
}

// The caller's bus name is kept because Notify sends its request there after this call has
// returned.
int TKalvorServer::Running(const QString &sCall)
{
    ++fiGeneration;
    fbIgnoreCancel = false;
    fsRunning = sCall;
    fsCaller = message().service();
    return 1;
}

void TKalvorServer::Report(int iCode, const QString &sResult)
{
    // Cleared before the signal, so a directly connected receiver already finds nothing running.
    fsRunning.clear();
    emit FunctionResult(iCode, sResult);
}

// Sent once the call that asks has been answered with its code, so the
// caller sees the code first.
void TKalvorServer::Notify(const QString &sRequest, bool bReportResponse)
{
    // Both values are copied now, since another call may change the members before the timer
    // fires.
    const int generation = fiGeneration;
    const QString caller = fsCaller;
    QTimer::singleShot(0, this, [this, generation, caller, sRequest, bReportResponse] {
        QDBusMessage call = QDBusMessage::createMethodCall(caller, QStringLiteral("/com/kalvor/Client"),
            QStringLiteral("com.kalvor.Client1"), QStringLiteral("FunctionNotification"));
        call << sRequest;
        // The operator may take as long as they like.
        auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, INT_MAX), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation, bReportResponse](QDBusPendingCallWatcher *aWatcher) {
                aWatcher->deleteLater();
                // The response is stored even when the call is over by then; an error reply leaves
                // the earlier one in place.
                const QDBusMessage reply = aWatcher->reply();
                if (reply.type() == QDBusMessage::ReplyMessage)
                    fsLastResponse = reply.arguments().value(0).toString();
                if (generation != fiGeneration || fsRunning.isEmpty())
                    return;
                // An error reply, for example when the client has gone, ends the call with -4,
                // even where a normal answer would not end it.
                if (reply.type() != QDBusMessage::ReplyMessage) {
                    fsLastError = reply.errorMessage();
                    Report(-4, fsLastError);
                    return;
                }
                if (bReportResponse)
                    Report(0, reply.arguments().value(0).toString());
            });
    });
}
