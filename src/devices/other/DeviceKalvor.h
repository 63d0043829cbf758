#pragma once

// The Kalvor device (type key "Kalvor"): test steps call functions of the
// Kalvor automation server on the session bus, wait for the result text
// with a timeout and compare it with a pattern. While a call runs the
// server may ask the operator a question; the device shows it through the
// operator and answers the server when the operator has chosen.
//
// Everything runs on the main thread and nothing waits in place: the bus
// calls answer later, the call timer and the runner's Stop work meanwhile.
// At most one Execute waits per device (the device's OnResult).

#include "engine/Command.h"
#include "engine/Device.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class TWaitTimer;
class TKalvorClient;
class TOperator;

class TDeviceKalvor : public TDevice
{
public:
    TDeviceKalvor();
    ~TDeviceKalvor() override;

    static QString KeyName() { return QStringLiteral("Kalvor"); }
    void Info(QString &sName, QString &sVersion) const override;
    void Init(const QString &sDefinition) override;

    // Connects and binds to the server; aDone gets an empty text, or the
    // message of the error 29010A. Already open: a warning, and done.
    void Open(std::function<void(const QString &sError)> aDone);
    // Drops a connection still being made; aDone of Open is never called.
    void AbortOpen();
    void Close();
    bool IsOpen() const;
    bool IsOpening() const;

    // The server timeout; the call timer waits 2000 ms longer. False when
    // the device is closed (the value is used at the next Open).
    bool SetTimer(int aMilliSeconds);
    void DisableTimer();
    bool IsTimeoutTimerEnable() const;
    int TimeoutMs() const { return fKalvorTimeout; }
    // The call timer's interval; also the limit of each bus call at Open.
    int TimerInterval() const;

    // Starts one call; the device's OnResult reports its end.
    void ExecFunction(const QString &aFunctionCall);
    // The operator's cancel of the running call.
    void CancelFunction();

    QString FunctionResult() const { return FsFunctionResult; }
    bool WaitForMsgDlg() const { return fbWaitForMsgDlg; }
    // The bus names of the bound server and of the device's own connection.
    QString ServerName() const;
    QString ClientName() const;

private:
    void CallFailed(const QString &sMessage);
    void CallAnswered(int iCode, const QString &sResult);
    void SetFunctionError(int iCode, const QString &sResult);
    void ResultEvent(int iCode, const QString &sResult);
    void TimerEvent();
    void ServerLost();
    void BusLost();
    // The step waiting, or the Open, fails with the cause; the device closes.
    void ConnectionLost(const QString &sCause, const QString &sErrorText);
    void OpenFailed(const QString &sMessage);
    void OpenStep(const QString &sError, const std::function<void()> &aNext);
    void Notification(const QString &sRequest, std::function<void(const QString &)> aReply);
    void DialogAnswered(const QString &sRequest, const std::function<void(const QString &)> &aReply, int iAnswer);
    void NotificationFailed(const std::function<void(const QString &)> &aReply, const QString &sMessage);
    void CloseDialog();
    void CancelAtServer();

    std::unique_ptr<TWaitTimer> fTimer;
    std::unique_ptr<TKalvorClient> fCom;
    bool fbOpened = false;
    std::function<void(const QString &)> FOpenDone;
    int fKalvorTimeout = 0;
    bool fbWaitForMsgDlg = false;
    QString FsFunctionResult;
    // Counts the calls: an answer to an older call changes nothing.
    std::uint64_t fiCall = 0;
    // The notification dialog shown now, and the operator showing it.
    int fiDialogId = 0;
    TOperator *FDialogOperator = nullptr;
};

namespace DeviceKalvor {

class TCmdCreateCmd : public TCmdFactory
{
public:
    explicit TCmdCreateCmd(TDevice *AOwner);
};

class TCmdOpen : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    // Shared: one object serves every step, whatever its parameters.
    TCommand *Init(const QString &sFunctionName, const QString &sParameter) override;
    void Execute(const QString &sParameter) override;
    void Cancel() override;
};

class TCmdClose : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    // Shared: one object serves every step, whatever its parameters.
    TCommand *Init(const QString &sFunctionName, const QString &sParameter) override;
    void Execute(const QString &sParameter) override;
};

class TCmdTimeout : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    void Init(const QString &sDefinition) override;
    void Execute(const QString &sParameter) override;

    int fnTime = 0;
};

class TCmdExecFunction : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    void Init(const QString &sDefinition) override;
    void Execute(const QString &sParameter) override;
    void Cancel() override;

    QString fsVariableName;
    QString fsFunctionCall;
    QString fsExpectedResult;

private:
    void ConcludeCall();
    // True from Execute to the conclusion: only the waiting step may take
    // the device's result slot back.
    bool fbWaiting = false;
};

} // namespace DeviceKalvor
