/*
 * Runs the test steps that talk to a port: each command takes its parameters apart in Init, acts
 * on the owning port in Execute and reports through Conclude. Commands that expect an answer hang
 * a handler on the port with BeginWait; the port calls it for arrivals and for its timer, and the
 * handler either returns to keep waiting or finishes the command. The port holds one waiting
 * command at a time, so these commands refuse to start while IsWaiting is true. Timer, error text
 * and receive buffer belong to the port and are shared by its commands, which is why the finishing
 * steps tidy them before reporting.
 */
#include "DataCommands.h"

#include "devices/ports/JsonCommands.h"
#include "devices/ports/PortLogText.h"
#include "devices/ports/PortParameters.h"
#include "foundation/CommaSeparatedValue.h"
#include "foundation/EscTaggedString.h"
#include "foundation/StringUtils.h"
#include "variables/VariableManager.h"

#include <QStringBuilder>

bool ParseResponseNumber(const QString &aText, double &aValue)
{
    qsizetype i = 0;
    const qsizetype n = aText.size();
    auto digits = [&] {
        const qsizetype from = i;
        while (i < n && aText[i] >= QLatin1Char('0') && aText[i] <= QLatin1Char('9'))
            ++i;
        return i - from;
    };
    while (i < n && aText[i] == QLatin1Char(' '))
        ++i;
    const qsizetype begin = i;
    if (i < n && (aText[i] == QLatin1Char('+') || aText[i] == QLatin1Char('-')))
        ++i;
    // Digits before and after the point are counted together, so ".5" gets past this check with a
    // count of 1, while "." or a lone sign has 0 and is refused.
    qsizetype count = digits();
    if (i < n && aText[i] == QLatin1Char('.')) {
        ++i;
        count += digits();
    }
    if (count == 0)
        return false;
    if (i < n && (aText[i] == QLatin1Char('e') || aText[i] == QLatin1Char('E'))) {
        ++i;
        if (i < n && (aText[i] == QLatin1Char('+') || aText[i] == QLatin1Char('-')))
            ++i;
        if (digits() == 0)
            return false;
    }
    // Anything left over, even a trailing blank, makes the text no number.
    if (i != n)
        return false;
    bool ok = false;
    // Only the leading blanks are cut off. The conversion can still fail on a number too large for
    // a double, such as "1e999"; aValue is overwritten even then, so callers must look at the
    // result first.
    aValue = aText.mid(begin).toDouble(&ok);
    return ok;
}

// --- TCmdData --------------------------------------------------------------

void TCmdData::ReadResponseParameters(
    const TCommaSeparatedValue &aCsv, int iFirst, const QString &sLogPrefix, std::uint32_t iVarId)
{
    // The layout is relative to iFirst: Send passes 2, which puts the variable in field 5, and
    // WaitForResponse passes 1, which puts it in field 4.
    fsStartTag = TEscTaggedString::Transform(aCsv.GetString(iFirst));
    TMsg::Debug(sLogPrefix + QStringLiteral(" fsStartTag: ") + fsStartTag);
    fsEndTag = TEscTaggedString::Transform(aCsv.GetString(iFirst + 1));
    TMsg::Debug(sLogPrefix + QStringLiteral(" fsEndTag: ") + fsEndTag);
    // The keyword is recognised in the trimmed raw field in any letter case, before tags are
    // transformed, so "noresponse" counts as well.
    fbExpectNoResponse
        = aCsv.GetValueTrimmed(iFirst + 2).compare(QLatin1String("NoResponse"), Qt::CaseInsensitive) == 0;
    if (fbExpectNoResponse) {
        fsExpected.clear();
        TMsg::Debug(sLogPrefix + QStringLiteral(" Expected = NoResponse"));
    } else {
        fsExpected = TEscTaggedString::Transform(aCsv.GetString(iFirst + 2));
        TMsg::Debug(sLogPrefix + QStringLiteral(" fsExpected: ") + fsExpected);
    }
    fsVariableName.clear();
    if (aCsv.ValueCount() > iFirst + 3)
        fsVariableName = aCsv.GetStringTrimmed(iFirst + 3);
    // Checked while the step is being initialised, so a misspelt variable stops it before anything
    // is sent.
    if (!fsVariableName.isEmpty() && !TVariableManager::Instance()->Confirm(fsVariableName, ectIsDeclared))
        throw EMsg(QStringLiteral("Variable \"%s\" is not defined!"), { fsVariableName }, iVarId, 0);
}

// Conclude comes last, when the port is already free: a command started from that report must not
// find IsWaiting still true. The receive buffer is left alone, so bytes behind an end tag remain
// for a following WaitForResponse.
void TCmdData::Finish(ECmdResult aResult)
{
    Port()->DisableTimer();
    Port()->EndWait();
    Conclude(aResult);
}

void TCmdData::Cancel()
{
    // StopWait stops the timer and empties the buffer in any case, but drops the registered wait
    // only if it is this command's.
    Port()->StopWait(this);
    TCommand::Cancel();
}

void TCmdData::StartExchange(const QString &sData)
{
    // The handler is set before sending, because an answer or a channel error may come in while
    // the send is still running and would otherwise reach nobody.
    TDevicePortBase *port = Port();
    if (fbExpectNoResponse)
        port->BeginWait(this, [this](void *) { ConcludeWithNoResponse(); });
    else
        port->BeginWait(this, [this](void *) { ConcludeResponse(); });
    // The wait must not outlive a send that never happened.
    QString error;
    // False comes back only while this command still holds the wait. If the handler concluded it
    // during the send, SendForResponse returns true even after an exception, so Finish does not
    // run twice.
    if (!port->SendForResponse(this, sData, error)) {
        SetErrorText(error);
        Finish(crFailed);
    }
}

// The shared first check of both handlers. After true the command is concluded, and the caller
// must return without touching the port again.
bool TCmdData::ConcludedByPortState(ECmdResult aTimeoutResult)
{
    TDevicePortBase *port = Port();
    // The error text has to be looked at before the timer: ChannelError reports through a one-tick
    // timer, which has stopped by the time the handler runs, so the failure would otherwise pass
    // for a timeout.
    if (!port->ErrorText().isEmpty()) {
        SetErrorText(port->ErrorText());
        if (fbExpectNoResponse)
            port->RxData().Clear();
        Finish(crFailed);
        return true;
    }
    // TimerEvent stops the timer before calling the handler, so a running timer means the call
    // came from an arrival, and a stopped one means the time is up.
    if (port->IsTimeoutTimerEnable())
        return false;
    // For a command expecting silence, running out of time is the success; its caller passes crOk
    // here, ConcludeResponse passes crFailed.
    if (aTimeoutResult == crOk) {
        TMsg::Info(QStringLiteral("No response expected = No response received"));
        port->RxData().Clear();
    } else {
        SetErrorText(QStringLiteral("Timeout!"));
        TMsg::Error(QStringLiteral("Timeout at port \"%s\"!"), { port->PortId() });
    }
    Finish(aTimeoutResult);
    return true;
}

// Runs on every arrival: its two regular log lines are joined directly, not
// through a format call.
void TCmdData::ConcludeResponse()
{
    if (ConcludedByPortState(crFailed))
        return;
    // With an end tag the response is cut out of the buffer; without one the bytes stay, and the
    // next arrival yields the longer text from the same start.
    const QString response = Port()->GetRxDataEx(fsStartTag, fsEndTag);
    // Judged at every arrival, and as long as the receive buffer.
    if (TMsg::Shows(eDebug))
        TMsg::Debug(QStringLiteral("DevicePortBase TCmdData.Conclusion: \"") % response % QLatin1Char('"'));
    // No complete response yet: the wait and its timer go on.
    if (response.isEmpty())
        return;
    LogValue(response);
    const QString expected = TVariableManager::Instance()->InsertValues(fsExpected);
    QByteArray expectedBytes;
    // The comparison is made in bytes, so a character such as "€" in the expected text matches the
    // single byte it has in the system code page. Text that cannot be encoded never matches.
    const bool encodable = TDevicePortBase::TextToPortBytes(expected, expectedBytes);
    const QByteArray responseBytes = TextToAnsi(response);
    ECmdResult result = crOk;
    if (encodable && MatchWildcardBytes(responseBytes, expectedBytes)) {
        if (TMsg::Shows(eInfo))
            TMsg::Info(QStringLiteral("Response Passed: Expected= \"") % EscapeText(expected)
                % QStringLiteral("\" = \"") % EscapeText(response) % QLatin1Char('"'));
        Measure(TMeasurement::Match(response, expected, true));
    } else if ((fsStartTag.isEmpty() || fsEndTag.isEmpty())
        && (expected.contains(QLatin1Char('*')) || responseBytes.size() < expectedBytes.size())) {
        if (TMsg::Shows(eTrace))
            TMsg::Trace(QStringLiteral("Response received \"%s\" wait for expected \"%s\""),
                { EscapeText(response), EscapeText(expected) });
        return;
    } else {
        result = crFailed;
        Measure(TMeasurement::Match(response, expected, false));
        SetErrorTextFmt(QStringLiteral("\"%s\"<>\"%s\""), { EscapeText(expected), EscapeText(response) });
        TMsg::Error(QStringLiteral("Response Failed: Expected= \"%s\" <> \"%s\""),
            { EscapeText(expected), EscapeText(response) });
    }
    // The variable receives the response after a mismatch too. A failed update turns a pass into a
    // failure and replaces the error text set above.
    if (!fsVariableName.isEmpty() && !TVariableManager::Instance()->Update(fsVariableName, response)) {
        result = crFailed;
        SetErrorTextFmt(QStringLiteral("Update %s with \"%s\" failed!"), { fsVariableName, response });
        TMsg::Error(QStringLiteral("Response Failed: Invalid data type for variable %s"), { fsVariableName });
    }
    Finish(result);
}

// Here the timer brings success and a response brings failure. With tags given, only text cut out
// between them counts, so other traffic does not fail the step.
void TCmdData::ConcludeWithNoResponse()
{
    if (ConcludedByPortState(crOk))
        return;
    const QString response = Port()->GetRxDataEx(fsStartTag, fsEndTag);
    TMsg::Debug(QStringLiteral("DevicePortBase TCmdData.ConcludeWithNoResponse: \"%s\""), { response });
    if (response.isEmpty())
        return;
    SetErrorTextFmt(QStringLiteral("No response <> \"%s\""), { response });
    TMsg::Error(QStringLiteral("No response expected <> \"%s\""), { response });
    // Update stores a string variable unchanged and never raises for a
    // variable of another type, which is not to end this conclusion.
    if (!fsVariableName.isEmpty())
        TVariableManager::Instance()->Update(fsVariableName, response);
    // The unwanted response is dropped, so that a following WaitForResponse does not take it for
    // its own.
    Port()->RxData().Clear();
    Finish(crFailed);
}

// --- Send ------------------------------------------------------------------

void TCmdDataSend::Init(const QString &sParameter)
{
    TCommand::Init(sParameter);
    const QString prefix = QStringLiteral("DevicePortBase TCmdDataSend.Init");
    TMsg::Debug(prefix + QStringLiteral(": ") + sParameter);
    const TCommaSeparatedValue csv = TCommaSeparatedValue::WithLast(sParameter);
    fsData = TEscTaggedString::Transform(csv.GetString(1));
    TMsg::Debug(prefix + QStringLiteral(" fsData: ") + fsData);
    ReadResponseParameters(csv, 2, prefix, 0x20210A);
}

void TCmdDataSend::Execute(const QString &sParameter)
{
    (void)sParameter;
    TMsg::Debug(QStringLiteral("DevicePortBase TCmdDataSend.Execute"));
    TDevicePortBase *port = Port();
    if (port->IsWaiting())
        throw EMsg(QStringLiteral("Command execution not finished last time!"), 0x20220A, 0);
    SetErrorText(QString());
    // Variables are inserted at run time, not in Init, so the data carries the values they have
    // when the step runs.
    const QString data = TVariableManager::Instance()->InsertValues(fsData);
    // With neither NoResponse nor an expected text there is nothing to wait for, and the step ends
    // as soon as the data is out.
    if (fbExpectNoResponse || !fsExpected.isEmpty()) {
        StartExchange(data);
        return;
    }
    try {
        port->SendCmd(data, 0);
    } catch (const Exception &e) {
        // An exception is put into the port's error text so that both kinds of failure, raised or
        // only noted at the port, go through the one check below. SendCmd clears that text first,
        // so an old error does not count.
        port->SetErrorText(PortParameters::ErrorText(e));
        TMsg::Error(PortParameters::ErrorText(e));
    }
    if (!port->ErrorText().isEmpty()) {
        SetErrorText(port->ErrorText());
        Conclude(crFailed);
    } else {
        Conclude(crDone);
    }
}

// --- WaitForResponse -------------------------------------------------------

void TCmdDataWaitForRsp::Init(const QString &sParameter)
{
    TCommand::Init(sParameter);
    const QString prefix = QStringLiteral("DevicePortBase TCmdDataWaitForRsp.Init");
    TMsg::Debug(prefix + QStringLiteral(": ") + sParameter);
    const TCommaSeparatedValue csv = TCommaSeparatedValue::WithLast(sParameter);
    // The count includes field 0, so 4 means that start tag, end tag and expected text are all
    // present; the variable may be missing.
    if (csv.ValueCount() < 4)
        throw Exception(
            QStringLiteral("Number of parameters found: %d < %d needed parameters!"), { csv.ValueCount(), 4 });
    ReadResponseParameters(csv, 1, prefix, 0x20230A);
}

void TCmdDataWaitForRsp::Execute(const QString &sParameter)
{
    (void)sParameter;
    TMsg::Debug(QStringLiteral("DevicePortBase TCmdDataWaitForRsp.Execute"));
    TDevicePortBase *port = Port();
    if (port->IsWaiting())
        throw EMsg(QStringLiteral("Command execution not finished last time!"), 0x20240A, 0);
    SetErrorText(QString());
    // -1 keeps the configured interval. The timer must run before the handler is called below,
    // since a stopped timer is read as a timeout.
    port->StartTimer(-1);
    if (fbExpectNoResponse) {
        port->BeginWait(this, [this](void *) { ConcludeWithNoResponse(); });
        ConcludeWithNoResponse();
    } else {
        port->BeginWait(this, [this](void *) { ConcludeResponse(); });
        // The response may have arrived before this step began, so the buffer is judged once right
        // away; the command can therefore conclude inside Execute. An error text still standing at
        // the port also ends it here.
        ConcludeResponse();
    }
}

// --- Evaluate.Value --------------------------------------------------------

void TCmdGetValue::Init(const QString &sParameter)
{
    TCommand::Init(sParameter);
    TMsg::Debug(QStringLiteral("DevicePortBase TCmdGetValue.Init: ") + sParameter);
    const TCommaSeparatedValue csv = TCommaSeparatedValue::WithLast(sParameter);
    fsCmd = TEscTaggedString::Transform(csv.GetString(1));
    TMsg::Debug(QStringLiteral("DevicePortBase TCmdGetValue.Init fsCmd: ") + fsCmd);
    fsStartTag = TEscTaggedString::Transform(csv.GetString(2));
    TMsg::Debug(QStringLiteral("DevicePortBase TCmdGetValue.Init fsStartTag: ") + fsStartTag);
    fsEndTag = TEscTaggedString::Transform(csv.GetString(3));
    TMsg::Debug(QStringLiteral("DevicePortBase TCmdGetValue.Init fsEndTag: ") + fsEndTag);
    SetMinLimit(csv.GetValue(4));
    SetMaxLimit(csv.GetValue(5));
    if (csv.ValueCount() > 6 && !csv.GetStringTrimmed(6).isEmpty())
        SetResultVariable(csv.GetStringTrimmed(6));
}

void TCmdGetValue::Execute(const QString &sParameter)
{
    (void)sParameter;
    TMsg::Debug(QStringLiteral("DevicePortBase TCmdGetValue.Execute"));
    TDevicePortBase *port = Port();
    if (port->IsWaiting())
        throw EMsg(QStringLiteral("Command execution not finished last time!"), 0x20320A, 0);
    SetErrorText(QString());
    port->BeginWait(this, [this](void *) { ConcludeValue(); });
    QString error;
    if (!port->SendForResponse(this, fsCmd, error)) {
        SetErrorText(error);
        Finish(crFailed);
    }
}

void TCmdGetValue::Finish(ECmdResult aResult)
{
    TDevicePortBase *port = Port();
    port->DisableTimer();
    // Unlike the response commands, this one empties the buffer, so leftovers are not read as the
    // number of the next evaluation.
    port->RxData().Clear();
    port->EndWait();
    Conclude(aResult);
}

void TCmdGetValue::Cancel()
{
    Port()->StopWait(this);
    TCommand::Cancel();
}

void TCmdGetValue::ConcludeValue()
{
    TDevicePortBase *port = Port();
    // Same order as in ConcludedByPortState: the port's error first, then the stopped timer as
    // timeout.
    if (!port->ErrorText().isEmpty()) {
        SetErrorText(port->ErrorText());
        Finish(crFailed);
        return;
    }
    if (!port->IsTimeoutTimerEnable()) {
        SetErrorText(QStringLiteral("Timeout!"));
        TMsg::Error(QStringLiteral("Timeout at port \"%s\"!"), { port->PortId() });
        Finish(crFailed);
        return;
    }
    // The end tag decides when the response is complete; if it is empty, whatever has arrived is
    // judged at once.
    const QString response = port->GetRxDataEx(fsStartTag, fsEndTag);
    TMsg::Debug(QStringLiteral("DevicePortBase TCmdSend.Conclusion: \"%s\""), { response });
    if (response.isEmpty())
        return;
    LogValue(response);
    double value = 0.0;
    // The tags must leave the bare number: "5.02V" is invalid unless "V" belongs to the end tag.
    if (!ParseResponseNumber(response, value)) {
        SetErrorTextFmt(QStringLiteral("Inv. Rsp: \"%s\""), { response });
        TMsg::Error(QStringLiteral("Invalid response: \"%s\""), { response });
        MeasureNoNumber(response);
        Finish(crFailed);
        return;
    }
    double lower = 0.0;
    double upper = 0.0;
    // Reading the limits can raise. It is caught here so that the step fails with the reason and
    // the port does not stay waiting.
    try {
        lower = MinValue();
        upper = MaxValue();
    } catch (const Exception &e) {
        SetErrorText(PortParameters::ErrorText(e));
        TMsg::Error(PortParameters::ErrorText(e));
        Finish(crFailed);
        return;
    }
    ECmdResult result = crOk;
    // Both limits belong to the range: with 4.5 and 5.5, a value of exactly 5.5 passes.
    const bool passed = lower <= value && value <= upper;
    Measure(TMeasurement::Range(response, value, lower, upper, passed));
    if (passed) {
        TMsg::Info(QStringLiteral("Response Passed: %g <= %g <= %g"), { lower, value, upper });
    } else {
        result = crFailed;
        SetErrorTextFmt(QStringLiteral("%g <= %g <= %g"), { lower, value, upper });
        TMsg::Error(QStringLiteral("Response Failed: %g <= %g <= %g!"), { lower, value, upper });
    }
    // A number outside the limits is stored as well; a response that is no number never gets this
    // far.
    StoreResult(value);
    Finish(result);
}

// --- Timeout, Instruct, Monitor.Initialize ---------------------------------

void TCmdTimeout::Init(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("DevicePortBase TCmdTimeout.Init: ") + sParameter);
    const TCommaSeparatedValue csv = TCommaSeparatedValue::WithLast(sParameter);
    const qint64 value = csv.GetInteger(1);
    // The sign is dropped, so -2000 means 2000 milliseconds, just as SetTimer treats it.
    fnTime = std::uint32_t(value < 0 ? -value : value);
}

void TCmdTimeout::Execute(const QString &sParameter)
{
    (void)sParameter;
    TMsg::Debug(QStringLiteral("DevicePortBase TCmdTimeout.Execute"));
    // This changes the port's configured interval, so it holds for the steps that follow until it
    // is set again.
    static_cast<TDevicePortBase *>(Owner())->SetTimer(int(fnTime));
    Conclude(crDone);
}

void TCmdInstruct::Init(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("DevicePortBase TCmdInstruct.Init: ") + sParameter);
    fsStatement = TCommaSeparatedValue::WithLast(sParameter).GetValueTrimmed(1);
}

void TCmdInstruct::Execute(const QString &sParameter)
{
    (void)sParameter;
    TMsg::Debug(QStringLiteral("DevicePortBase TCmdInstruct.Execute"));
    auto *port = static_cast<TDevicePortBase *>(Owner());
    SetErrorText(QString());
    // The base port's own Instruct refuses every statement and leaves the reason in the port's
    // error text, which is copied to the step below.
    if (port->Instruct(TVariableManager::Instance()->InsertValues(fsStatement))) {
        Conclude(crDone);
        return;
    }
    SetErrorText(port->ErrorText());
    Conclude(crFailed);
}

void TCmdInitMonitor::Init(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("DevicePortBase TCmdInitMonitor.Init: ") + sParameter);
    // The whole line is kept, because InitMonitor splits it itself after the variables have been
    // inserted.
    fsConfig = sParameter;
}

void TCmdInitMonitor::Execute(const QString &sParameter)
{
    (void)sParameter;
    TMsg::Debug(QStringLiteral("DevicePortBase TCmdInitMonitor.Execute"));
    auto *port = static_cast<TDevicePortBase *>(Owner());
    SetErrorText(QString());
    // 1 means a monitor was set up now, 0 that one existed already and stays as it is, and -1 that
    // the configuration was refused. A repeated step therefore does no harm to a running monitor.
    switch (port->InitMonitor(TVariableManager::Instance()->InsertValues(fsConfig))) {
    case 1:
        Conclude(crOk);
        break;
    case 0:
        Conclude(crDone);
        break;
    default:
        SetErrorText(port->ErrorText());
        Conclude(crFailed);
        break;
    }
}

// --- Open, Close -----------------------------------------------------------

TCommand *TCmdOpen::Init(const QString &sFunctionName, const QString &sParameter)
{
    (void)sFunctionName;
    (void)sParameter;
    return this;
}

namespace {

// The reason (the system's text, the device path) is logged as an error,
// not only at debug level: it is what the operator needs to fix the station.
ECmdResult RunPortAction(
    TCommand &aCmd, void (TDevicePortBase::*aAction)(), const QString &sStepError, const QString &sLogFormat)
{
    auto *port = static_cast<TDevicePortBase *>(aCmd.Owner());
    aCmd.SetErrorText(QString());
    try {
        (port->*aAction)();
        return crOk;
    } catch (const Exception &e) {
        // The step shows only the short general text; the port's name and the exception's own
        // message go to the log.
        aCmd.SetErrorText(sStepError);
        TMsg::Error(sLogFormat, { port->PortId() });
        TMsg::Error(PortParameters::ErrorText(e));
    }
    return crFailed;
}

} // namespace

void TCmdOpen::Execute(const QString &sParameter)
{
    (void)sParameter;
    Conclude(RunPortAction(*this, &TDevicePortBase::Open, QStringLiteral("Cannot open port!"),
        QStringLiteral("Cannot open port \"%s\"!")));
}

TCommand *TCmdClose::Init(const QString &sFunctionName, const QString &sParameter)
{
    (void)sFunctionName;
    (void)sParameter;
    return this;
}

void TCmdClose::Execute(const QString &sParameter)
{
    (void)sParameter;
    // The base Close first cancels a command still waiting at the port and calls its result
    // handler, so that command's failure is reported before this step concludes.
    Conclude(RunPortAction(*this, &TDevicePortBase::Close, QStringLiteral("Cannot close port!"),
        QStringLiteral("Cannot close port \"%s\"!")));
}

// --- factory ---------------------------------------------------------------

DevicePort::TCmdCreateCmd::TCmdCreateCmd(TDevice *AOwner)
    : TCmdFactory(AOwner, QStringLiteral("DevicePortBase TCmdCreateCmd.Init2: %s %s"), 0x201114, 0x20120A)
{
    Add<TCmdTimeout>(QStringLiteral("Timeout"));
    Add<TCmdInitMonitor>(QStringLiteral("Monitor.Initialize"));
    Add<TCmdInstruct>(QStringLiteral("Instruct"));
    Add<TCmdDataSend>(QStringLiteral("Send"));
    Add<TCmdDataWaitForRsp>(QStringLiteral("WaitForResponse"));
    Add<TCmdDataSendJson>(QStringLiteral("SendJson"));
    Add<TCmdDataWaitForJson>(QStringLiteral("WaitForJson"));
    Add<TCmdGetValue>(QStringLiteral("Evaluate.Value"));
}

// Called from the constructor of TDevicePortBase, when no derived part of the port exists yet: the
// commands may keep the pointer, but must not rely on a derived port here.
void RegisterPortFunctions(TDevicePortBase *aPort)
{
    aPort->AddCommand(QStringLiteral("Open"), std::make_unique<TCmdOpen>(aPort));
    aPort->AddCommand(QStringLiteral("Close"), std::make_unique<TCmdClose>(aPort));
    auto factory = std::make_unique<DevicePort::TCmdCreateCmd>(aPort);
    // The plain pointer is taken before the move empties the unique_ptr; the port owns the factory
    // by the time RegisterAll runs.
    DevicePort::TCmdCreateCmd *raw = factory.get();
    aPort->AdoptCommand(std::move(factory));
    raw->RegisterAll();
}
