#include "devices/other/DeviceKalvor.h"

#include "devices/other/KalvorClient.h"
#include "engine/DialogKeys.h"
#include "engine/Operator.h"
#include "engine/ProcessRunner.h"
#include "foundation/CommaSeparatedValue.h"
#include "foundation/StringUtils.h"
#include "foundation/WaitTimer.h"
#include "variables/VariableManager.h"

#include <QRegularExpression>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kClientMargin = 2000; // the client waits this much longer than the server may take

// The cast is unchecked, so commands of this family must be created with a TDeviceKalvor as owner.
TDeviceKalvor *KalvorOf(TCommand *aCmd)
{
    return static_cast<TDeviceKalvor *>(aCmd->Owner());
}

// Keeps a message to one log line: "Refused\r\nDetails" gives "Refused", and a text without a line
// break comes back whole.
QString FirstLine(const QString &aText)
{
    const qsizetype end = aText.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    return end < 0 ? aText : aText.left(end);
}

// The number tells the cause in the log: -1 for a request of another kind, -2 for a question that
// cannot be shown, otherwise the dialog's own answer of zero or below.
QString InvalidRequest(int iResult, const QString &sRequest)
{
    return Format(QStringLiteral("Invalid request %d: %s"), { iResult, sRequest });
}

struct TDialogRequest {
    QString fsText;
    std::vector<EDialogAnswer> fButtons;
};

// "ShowMsgDlg: Text=\"...\"; Button=[OK,CANCEL]": the items after the
// request's first ":".
TDialogRequest ParseDialogRequest(const QString &sRequest)
{
    static const std::pair<const char *, EDialogAnswer> kNames[]
        = { { "YES", daYes }, { "NO", daNo }, { "OK", daOk }, { "CANCEL", daCancel }, { "ABORT", daAbort } };
    TDialogRequest dialog;
    TCommaSeparatedValue items;
    items.SetStringLineWithLast(sRequest.mid(sRequest.indexOf(QLatin1Char(':')) + 1));
    QStringList listed;
    for (int i = 0; i < items.ValueCount(); ++i) {
        const QString item = items.GetValueTrimmed(i);
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString name = item.left(eq).trimmed();
        const QString value = item.mid(eq + 1).trimmed();
        if (name == QLatin1String("Text"))
            dialog.fsText = Dequote(value, QLatin1Char('"'));
        else if (name == QLatin1String("Button"))
            for (const QString &b : BracketContent(value, QLatin1Char('['), QLatin1Char(']')).split(QLatin1Char(',')))
                listed << b.trimmed();
    }
    for (const auto &[name, answer] : kNames)
        if (listed.contains(QLatin1String(name), Qt::CaseInsensitive))
            dialog.fButtons.push_back(answer);
    // A dialog the operator cannot leave would hold the call until its
    // timeout; without a known button it can still be rejected.
    if (dialog.fButtons.empty())
        dialog.fButtons.push_back(daCancel);
    return dialog;
}

} // namespace

// --- device -----------------------------------------------------------------

TDeviceKalvor::TDeviceKalvor()
    : fTimer(std::make_unique<TWaitTimer>())
{
    QObject::connect(fTimer.get(), &TWaitTimer::timeout, fTimer.get(), [this] { TimerEvent(); });
    AddCommand(QStringLiteral("Open"), std::make_unique<DeviceKalvor::TCmdOpen>(this));
    AddCommand(QStringLiteral("Close"), std::make_unique<DeviceKalvor::TCmdClose>(this));
    (new DeviceKalvor::TCmdCreateCmd(this))->RegisterAll();
}

TDeviceKalvor::~TDeviceKalvor()
{
    // Cleared first so that nothing during the teardown can conclude a step. Close also drops the
    // pending open callback, which refers to a command, before FreeCommands runs.
    OnResult = nullptr;
    fTimer->stop();
    Close();
    FreeCommands();
}

void TDeviceKalvor::Info(QString &sName, QString &sVersion) const
{
    sName = QStringLiteral("Kalvor - Kalvor Client");
    sVersion = QStringLiteral("V1.01.01");
}

void TDeviceKalvor::Init(const QString &sDefinition)
{
    TMsg::Debug(QStringLiteral("TDeviceKalvor.Init: ") + sDefinition);
    TCommaSeparatedValue csv;
    csv.SetStringLineWithLast(sDefinition);
    SetTimer(csv.GetInteger(2));
}

bool TDeviceKalvor::IsOpen() const
{
    // The client object exists from the start of Open, but fbOpened is set only after the server
    // has answered GetInfo. Between the two, IsOpening is true and calls are still refused.
    return fCom && fbOpened;
}

bool TDeviceKalvor::IsOpening() const
{
    return fCom && !fbOpened;
}

QString TDeviceKalvor::ServerName() const
{
    return fCom ? fCom->ServerName() : QString();
}

QString TDeviceKalvor::ClientName() const
{
    return fCom ? fCom->ClientName() : QString();
}

int TDeviceKalvor::TimerInterval() const
{
    return fTimer->interval();
}

void TDeviceKalvor::Open(std::function<void(const QString &)> aDone)
{
    if (IsOpen()) {
        TMsg::Warning(QStringLiteral("Kalvor already open"));
        aDone(QString());
        return;
    }
    AbortOpen();
    fCom = std::make_unique<TKalvorClient>(TKalvorClient::StationService(), TKalvorClient::StationPath());
    fCom->OnFunctionResult = [this](int iCode, const QString &sResult) { ResultEvent(iCode, sResult); };
    fCom->OnFunctionNotification
        = [this](const QString &sRequest, TKalvorClient::TReply aReply) { Notification(sRequest, std::move(aReply)); };
    fCom->OnServerLost = [this] { ServerLost(); };
    fCom->OnBusLost = [this] { BusLost(); };
    FOpenDone = std::move(aDone);
    fCom->Connect(TimerInterval(), [this](const QString &sError) {
        OpenStep(sError, [this] {
            fCom->SetTimeout(fKalvorTimeout, TimerInterval(), [this](const QString &sError) {
                OpenStep(sError, [this] {
                    fCom->GetInfo(TimerInterval(), [this](const QString &sInfo, const QString &sError) {
                        OpenStep(sError, [this, sInfo] {
                            fbOpened = true;
                            TMsg::Info(QStringLiteral("Kalvor Server opened: %s"), { sInfo });
                            const auto done = std::move(FOpenDone);
                            FOpenDone = nullptr;
                            done(QString());
                        });
                    });
                });
            });
        });
    });
}

void TDeviceKalvor::OpenStep(const QString &sError, const std::function<void()> &aNext)
{
    if (sError.isEmpty())
        aNext();
    else
        OpenFailed(sError);
}

void TDeviceKalvor::OpenFailed(const QString &sMessage)
{
    TMsg::Debug(QStringLiteral("Kalvor open exception: %s"), { sMessage });
    // Taken out before Close, which would discard it. The caller is told last and so finds the
    // device closed and ready for another Open.
    const auto done = std::move(FOpenDone);
    FOpenDone = nullptr;
    Close();
    if (done)
        done(EMsg(QStringLiteral("Error \"%s\"!"), { sMessage }, 0x29010A, 0).Message());
}

void TDeviceKalvor::AbortOpen()
{
    if (IsOpening())
        Close();
}

void TDeviceKalvor::Close()
{
    if (!fCom)
        return;
    // The server hears the answer to its question before the client leaves.
    CloseDialog();
    // From here on the device no longer counts as open. FOpenDone is dropped uncalled, so whoever
    // must report a failed open has to take it out first, as OpenFailed does.
    fbOpened = false;
    FOpenDone = nullptr;
    fCom->Shutdown();
    // Close may run inside one of the client's own callbacks.
    fCom.release()->deleteLater();
}

bool TDeviceKalvor::SetTimer(int aMilliSeconds)
{
    // A negative interval would never fire and leave a waiting step hanging.
    if (aMilliSeconds < 0)
        aMilliSeconds = aMilliSeconds == INT_MIN ? INT_MAX : -aMilliSeconds;
    // The server gets the plain value and the client the value plus the margin: 5000 gives 5000 ms
    // and 7000 ms, and ExecFunction lets the bus wait 8000 ms. Near INT_MAX the sums are capped to
    // avoid overflow.
    fKalvorTimeout = aMilliSeconds;
    fTimer->setInterval(aMilliSeconds > INT_MAX - kClientMargin ? INT_MAX : aMilliSeconds + kClientMargin);
    // False means only that no server could be told; both stored values have changed already and
    // the next Open sends them.
    if (!IsOpen())
        return false;
    fCom->SetTimeout(fKalvorTimeout, TimerInterval(), [](const QString &sError) {
        if (!sError.isEmpty())
            TMsg::Error(QStringLiteral("Kalvor SetTimeout failed: %s"), { sError });
    });
    return true;
}

void TDeviceKalvor::DisableTimer()
{
    fTimer->stop();
}

bool TDeviceKalvor::IsTimeoutTimerEnable() const
{
    return fTimer->isActive();
}

void TDeviceKalvor::ExecFunction(const QString &aFunctionCall)
{
    ClearErrorText();
    FsFunctionResult.clear();
    TMsg::Trace(QStringLiteral("Kalvor call: %s"), { aFunctionCall });
    if (!IsOpen()) {
        CallFailed(QStringLiteral("Kalvor not open!"));
        return;
    }
    fTimer->start();
    TProcessRunner::AnnounceWaitOfStep(fTimer->interval());
    const std::uint64_t call = ++fiCall;
    // The bus gives up after the call timer, which reports first. The bus's
    // own time-out runs on a coarse Qt timer: up to 5 % early, and from 20 s
    // on rounded to whole seconds, up to 1.5 s early.
    const int busTimeout = int(std::min<qint64>(INT_MAX, qint64(TimerInterval()) * 11 / 10 + 2000));
    fCom->ExecuteFunction(
        aFunctionCall, busTimeout, [this, call](int iCode, const QString &sResult, const QString &sError) {
            if (call != fiCall)
                return;
            if (!sError.isEmpty()) {
                if (OnResult)
                    CallFailed(sError);
                return;
            }
            CallAnswered(iCode, sResult);
        });
}

void TDeviceKalvor::CallFailed(const QString &sMessage)
{
    SetErrorText(QStringLiteral("Kalvor error!"));
    TMsg::Error(QStringLiteral("Kalvor error: ") + sMessage);
    FireResult();
}

void TDeviceKalvor::SetFunctionError(int iCode, const QString &sResult)
{
    if (sResult.isEmpty())
        SetErrorTextFmt(QStringLiteral("Function error %d!"), { iCode });
    else
        SetErrorTextFmt(QStringLiteral("Function error %d: %s!"), { iCode, sResult });
}

void TDeviceKalvor::CallAnswered(int iCode, const QString &sResult)
{
    // Zero carries the result at once. A positive code means that the call was accepted and the
    // result follows through OnFunctionResult, so the step keeps waiting. A negative code is a
    // failure.
    if (iCode == 0) {
        ResultEvent(iCode, sResult);
        return;
    }
    if (!OnResult)
        return; // concluded already (timeout, cancel, or the result came first)
    if (iCode > 0) {
        TMsg::Debug(QStringLiteral("TDeviceKalvor.ExecFunction: Return code %d"), { iCode });
        return;
    }
    SetFunctionError(iCode, sResult);
    FireResult();
}

void TDeviceKalvor::ResultEvent(int iCode, const QString &sResult)
{
    // Reached both for an immediate result and for one the server sends later. The text is stored
    // before FireResult because the step reads it from there.
    FsFunctionResult = sResult;
    TMsg::Trace(QStringLiteral("Kalvor result: %s"), { sResult });
    // An asynchronous failure fails the step like an immediate one, instead
    // of passing when its text happens to match the pattern.
    if (iCode < 0 && OnResult && ErrorText().isEmpty())
        SetFunctionError(iCode, sResult);
    // The call is over, so a question still on the screen has lost its purpose and is closed
    // before the step ends.
    CloseDialog();
    FireResult();
}

void TDeviceKalvor::TimerEvent()
{
    // A stopped timer together with an empty error text is how ConcludeCall recognises a timeout.
    fTimer->stop();
    TMsg::Error(QStringLiteral("Kalvor timeout event!"));
    CloseDialog();
    FireResult();
}

void TDeviceKalvor::ServerLost()
{
    const QString cause = Format(QStringLiteral("%s has left the session bus"), { ServerName() });
    TMsg::Error(QStringLiteral("Kalvor server lost: ") + cause);
    ConnectionLost(cause, QStringLiteral("Kalvor server lost!"));
}

void TDeviceKalvor::BusLost()
{
    const QString cause = QStringLiteral("the connection to the session bus was closed");
    TMsg::Error(QStringLiteral("Kalvor session bus lost: ") + cause);
    ConnectionLost(cause, QStringLiteral("Kalvor session bus lost!"));
}

void TDeviceKalvor::ConnectionLost(const QString &sCause, const QString &sErrorText)
{
    // Closing drops the answers Open still waits for: Open must end here.
    if (IsOpening()) {
        OpenFailed(sCause);
        return;
    }
    Close();
    if (!OnResult)
        return;
    fTimer->stop();
    SetErrorText(sErrorText);
    FireResult();
}

void TDeviceKalvor::CancelAtServer()
{
    if (!IsOpen())
        return;
    fCom->CancelFunction([](const QString &sError) {
        if (!sError.isEmpty())
            TMsg::Error(QStringLiteral("Kalvor CancelFunction failed: %s"), { sError });
    });
}

// Does not fire a result: the calling command has removed its OnResult already and ends itself
// through its own Cancel.
void TDeviceKalvor::CancelFunction()
{
    fTimer->stop();
    CloseDialog();
    CancelAtServer();
    SetErrorText(QStringLiteral("Cancelled by user!"));
    TMsg::Error(QStringLiteral("Cancelled by user!"));
}

void TDeviceKalvor::CloseDialog()
{
    // Zero means that no dialog is shown. DialogAnswered sets it back to zero, so closing twice
    // does nothing.
    if (fiDialogId == 0)
        return;
    TMsg::Debug(QStringLiteral("Modal message dialog handle: %x"), { fiDialogId });
    // Answers daCancel before it returns: the server hears REJECTED.
    FDialogOperator->CloseMessageDialog(fiDialogId);
}

void TDeviceKalvor::Notification(const QString &sRequest, std::function<void(const QString &)> aReply)
{
    TMsg::Trace(QStringLiteral("Notification: ") + sRequest);
    if (!sRequest.contains(QLatin1String("ShowMsgDlg:"))) {
        NotificationFailed(aReply, InvalidRequest(-1, sRequest));
        return;
    }
    // One question at a time: a second one while the first is shown is a
    // request that cannot be shown.
    TProcessRunner *runner = TProcessRunner::Current();
    TOperator *op = runner != nullptr ? runner->Operator() : nullptr;
    if (fbWaitForMsgDlg || op == nullptr) {
        NotificationFailed(aReply, InvalidRequest(-2, sRequest));
        return;
    }
    const TDialogRequest dialog = ParseDialogRequest(sRequest);
    const int id = op->OpenMessageDialog(QString(), dialog.fsText, dialog.fButtons,
        [this, sRequest, aReply](EDialogAnswer eAnswer) { DialogAnswered(sRequest, aReply, int(eAnswer)); });
    if (id == 0) {
        NotificationFailed(aReply, InvalidRequest(-2, sRequest));
        return;
    }
    fiDialogId = id;
    FDialogOperator = op;
    fbWaitForMsgDlg = true;
    runner->AnnounceKeys(DialogKeyHint(dialog.fButtons));
}

void TDeviceKalvor::DialogAnswered(
    const QString &sRequest, const std::function<void(const QString &)> &aReply, int iAnswer)
{
    fiDialogId = 0;
    FDialogOperator = nullptr;
    fbWaitForMsgDlg = false;
    TProcessRunner::AnnounceKeysOfStep(QString());
    if (iAnswer <= 0) {
        NotificationFailed(aReply, InvalidRequest(iAnswer, sRequest));
        return;
    }
    const QString response
        = iAnswer == daOk || iAnswer == daYes ? QStringLiteral("AGREED") : QStringLiteral("REJECTED");
    TMsg::Trace(QStringLiteral("Response: ") + response);
    aReply(response);
}

void TDeviceKalvor::NotificationFailed(const std::function<void(const QString &)> &aReply, const QString &sMessage)
{
    aReply(QStringLiteral("ERROR"));
    // The stored error makes the step fail whatever result still arrives, because ConcludeCall
    // looks at the error text first and ResultEvent does not overwrite it.
    SetErrorText(QStringLiteral("Kalvor fatal error!"));
    TMsg::Error(QStringLiteral("Kalvor fatal error in notification: ") + sMessage);
    // The step ends when the server reports the cancelled call; a server
    // that never does must not hold the station, so the wait keeps a limit.
    if (OnResult)
        fTimer->start();
    else
        fTimer->stop();
    CancelAtServer();
}

// --- commands -----------------------------------------------------------------

DeviceKalvor::TCmdCreateCmd::TCmdCreateCmd(TDevice *AOwner)
    : TCmdFactory(AOwner, QStringLiteral("TDeviceKalvor TCmdCreateCmd.Init2: %s %s"), 0x291114, 0x29120A)
{
    Add<TCmdTimeout>(QStringLiteral("Timeout"));
    Add<TCmdExecFunction>(QStringLiteral("Execute"));
}

// Returns the object itself and not a new command, so every step using Open shares it; there are
// no parameters to keep.
TCommand *DeviceKalvor::TCmdOpen::Init(const QString &sFunctionName, const QString &sParameter)
{
    (void)sFunctionName;
    (void)sParameter;
    return this;
}

void DeviceKalvor::TCmdOpen::Execute(const QString &)
{
    CmdResult = crFailed;
    // The step stays unfinished when Execute returns and is concluded from this callback, once the
    // whole chain has succeeded or failed.
    KalvorOf(this)->Open([this](const QString &sError) {
        if (sError.isEmpty()) {
            Conclude(crOk);
            return;
        }
        SetErrorText(QStringLiteral("Cannot open Kalvor!"));
        TMsg::Error(QStringLiteral("Cannot open Kalvor: ") + FirstLine(sError));
        Conclude(crFailed);
    });
}

void DeviceKalvor::TCmdOpen::Cancel()
{
    // Closes only an attempt still in progress. That discards the callback, so it cannot conclude
    // the step after the cancel; an open connection stays.
    KalvorOf(this)->AbortOpen();
    TCommand::Cancel();
}

TCommand *DeviceKalvor::TCmdClose::Init(const QString &sFunctionName, const QString &sParameter)
{
    (void)sFunctionName;
    (void)sParameter;
    return this;
}

void DeviceKalvor::TCmdClose::Execute(const QString &)
{
    CmdResult = crFailed;
    try {
        // Close returns at once when there is no client, so closing a device that was never opened
        // passes.
        KalvorOf(this)->Close();
        CmdResult = crOk;
    } catch (const Exception &e) {
        SetErrorText(QStringLiteral("Cannot close Kalvor!"));
        TMsg::Error(QStringLiteral("Cannot close Kalvor: ") + FirstLine(e.Message()));
    }
    Conclude(CmdResult);
}

void DeviceKalvor::TCmdTimeout::Init(const QString &sDefinition)
{
    TMsg::Debug(QStringLiteral("TDeviceKalvor TCmdTimeout.Init: ") + sDefinition);
    TCommaSeparatedValue csv;
    csv.SetStringLineWithLast(sDefinition);
    const int value = csv.GetInteger(1);
    fnTime = value == INT_MIN ? INT_MAX : std::abs(value);
}

void DeviceKalvor::TCmdTimeout::Execute(const QString &)
{
    TMsg::Debug(QStringLiteral("TDeviceKalvor TCmdTimeout.Execute"));
    // Fails on a closed device, although the new time is kept for the next Open.
    if (KalvorOf(this)->SetTimer(fnTime)) {
        Conclude(crOk);
        return;
    }
    SetErrorText(QStringLiteral("Cannot set timeout!"));
    TMsg::Error(QStringLiteral("Missing open device to set timeout!"));
    Conclude(crFailed);
}

void DeviceKalvor::TCmdExecFunction::Init(const QString &sDefinition)
{
    TCommand::Init(sDefinition);
    TMsg::Debug(QStringLiteral("TDeviceKalvor TCmdExecFunction.Init: ") + sDefinition);
    TCommaSeparatedValue csv;
    csv.SetStringLineWithLast(sDefinition);
    fsFunctionCall = csv.GetString(1);
    TMsg::Debug(QStringLiteral("TDeviceKalvor TCmdExecFunction.Init fsFunctionCall: ") + fsFunctionCall);
    fsExpectedResult = csv.GetString(2);
    TMsg::Debug(QStringLiteral("TDeviceKalvor TCmdExecFunction.Init fsExpectedResult: ") + fsExpectedResult);
    fsVariableName.clear();
    if (csv.ValueCount() > 3)
        fsVariableName = csv.GetStringTrimmed(3);
    if (!fsVariableName.isEmpty() && !TVariableManager::Instance()->Confirm(fsVariableName, ectIsDeclared))
        throw EMsg(QStringLiteral("Variable \"%s\" is not defined!"), { fsVariableName }, 0x29210A, 0);
}

void DeviceKalvor::TCmdExecFunction::Execute(const QString &)
{
    TMsg::Debug(QStringLiteral("TDeviceKalvor TCmdExecFunction.Execute"));
    TDeviceKalvor *device = KalvorOf(this);
    // OnResult doubles as the busy mark: the device handles one call at a time, and a second would
    // take over the handler of the first.
    if (device->OnResult)
        throw EMsg(QStringLiteral("Command execution not finished last time!"), 0x29220A, 0);
    // Done before OnResult is set, so an error raised here does not leave the device marked as
    // busy.
    const QString call = TVariableManager::Instance()->InsertValues(fsFunctionCall);
    fbWaiting = true;
    // Must be in place before the call: on a closed device ExecFunction reports the failure at
    // once, and ConcludeCall then runs inside Execute.
    device->OnResult = [this](void *) { ConcludeCall(); };
    device->ExecFunction(call);
}

void DeviceKalvor::TCmdExecFunction::ConcludeCall()
{
    TDeviceKalvor *device = KalvorOf(this);
    ECmdResult result = crFailed;
    if (!device->ErrorText().isEmpty()) {
        SetErrorText(device->ErrorText());
    } else if (device->IsTimeoutTimerEnable()) {
        const QString text = device->FunctionResult();
        TMsg::Debug(QStringLiteral("TDeviceKalvor TCmdExecFunction.Conclude: \"%s\""), { text });
        LogValue(text);
        const QString expected = TVariableManager::Instance()->InsertValues(fsExpectedResult);
        const bool matched = MatchWildcard(text, expected);
        Measure(TMeasurement::Match(text, expected, matched));
        if (matched) {
            result = crOk;
            TMsg::Info(QStringLiteral("Response Passed: Expected= \"%s\" = \"%s\""), { expected, text });
        } else {
            SetErrorTextFmt(QStringLiteral("\"%s\"<>\"%s\""), { expected, text });
            TMsg::Error(QStringLiteral("Response Failed: Expected= \"%s\" <> \"%s\""), { expected, text });
        }
        if (!fsVariableName.isEmpty() && !TVariableManager::Instance()->Update(fsVariableName, text)) {
            result = crFailed;
            SetErrorTextFmt(QStringLiteral("Update %s with \"%s\" failed!"), { fsVariableName, text });
            TMsg::Error(QStringLiteral("Response Failed: Invalid data type for variable %s"), { fsVariableName });
        }
    } else {
        SetErrorText(QStringLiteral("Timeout!"));
        TMsg::Error(QStringLiteral("Kalvor timeout!"));
    }
    device->DisableTimer();
    device->OnResult = nullptr;
    fbWaiting = false;
    Conclude(result);
}

void DeviceKalvor::TCmdExecFunction::Cancel()
{
    if (fbWaiting) {
        fbWaiting = false;
        TDeviceKalvor *device = KalvorOf(this);
        // Removed before cancelling, so a late answer finds no handler and cannot conclude a step
        // that has been cancelled.
        device->OnResult = nullptr;
        device->CancelFunction();
    }
    TCommand::Cancel();
}
