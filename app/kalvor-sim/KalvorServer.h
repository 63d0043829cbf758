#pragma once

// The reference Kalvor server: com.kalvor.Server1 on the session bus, with
// a handful of scripted functions that take every path a Kalvor client has
// to handle. A function call reads NAME or NAME(ARGUMENTS); arguments are
// separated by "," and the last one takes the rest of the text:
//   Echo(text)            0, text
//   GetSerial()           0, the serial number (--serial)
//   GetTimeout()          0, the timeout last set with SetTimeout, in ms
//   Fail(code, text)      code (below 0), text (may be empty)
//   Delay(ms, text)       1; FunctionResult(0, text) after ms
//   DelayFail(ms, code, text)  1; FunctionResult(code, text) after ms
//   Slow(ms, text)        the method itself answers 0, text after ms
//   Ask(BUTTONS, text)    1; asks the caller "ShowMsgDlg: Text="text";
//                         Button=[BUTTONS]" (BUTTONS: YES/NO/OK/CANCEL/ABORT
//                         joined by "/") and reports FunctionResult(0, the
//                         response)
//   Notify(text)          1; sends the caller text as a notification and
//                         waits for CancelFunction
//   AskUntil(ms, BUTTONS, text)  as Ask, but reports FunctionResult(0,
//                         "done") after ms whether or not the caller answered
//   LastResponse()        0, the caller's last answer to a notification
//   NotifyDeaf(text)      as Notify, but ignores CancelFunction: the call
//                         is never reported (a server that misbehaves)
//   Hang()                1; never reports unless cancelled
//   Quit(ms)              1; leaves the bus after ms without reporting
// Anything else answers -1 with "Unknown function" and sets the last error.
// CancelFunction ends the running call and reports it with
// FunctionResult(-2, "Cancelled"); GetLastErrorMsg then names the call.

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QTimer>

class TKalvorServer : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.kalvor.Server1")
public:
    TKalvorServer(const QString &sSerial, QObject *aParent = nullptr);

public Q_SLOTS:
    Q_SCRIPTABLE QString GetInfo();
    Q_SCRIPTABLE uint GetCurrentIds(uint &threadId);
    Q_SCRIPTABLE QString GetLastErrorMsg();
    Q_SCRIPTABLE void ResetLastError();
    Q_SCRIPTABLE void SetTimeout(int interval);
    Q_SCRIPTABLE void CancelFunction();
    Q_SCRIPTABLE int ExecuteFunction(const QString &functionCall, QString &functionResult);

Q_SIGNALS:
    Q_SCRIPTABLE void FunctionResult(int returnCode, const QString &functionResult);

private:
    // Starts an asynchronous call: code 1 now, the report later.
    int Running(const QString &sCall);
    void Report(int iCode, const QString &sResult);
    void Notify(const QString &sRequest, bool bReportResponse);
    static QString DialogRequest(const QString &sButtons, const QString &sText);

    QString fsSerial;
    int fiTimeout = 0;
    QString fsLastError;
    QString fsLastResponse;
    // The call still running, its caller (who gets the notifications) and
    // the timer that finishes it.
    QString fsRunning;
    QString fsCaller;
    bool fbIgnoreCancel = false;
    QTimer fFinish;
    int fiGeneration = 0;
};
