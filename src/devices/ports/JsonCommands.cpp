/*
 * Sends a request, or only listens, and judges the JSON text that comes back. Init unpacks the
 * parameters; Execute claims the port with BeginWait, after which the port calls ConcludeJson on
 * arrivals and at the timeout until the step has concluded. ConcludeJson cuts out the response,
 * parses it, checks the terms in order and stores the last value found in an optional variable.
 * The waiting command inherits this judging and brings its own parameter positions and an Execute
 * that sends nothing.
 */
#include "devices/ports/JsonCommands.h"

#include "foundation/CommaSeparatedValue.h"
#include "foundation/EscTaggedString.h"
#include "foundation/Msg.h"
#include "variables/VariableManager.h"

void TCmdDataSendJson::LoadExpectedValues(const QString &aText)
{
    // Emptied first, so that no terms of an earlier load remain when LoadJsonTerms raises.
    fslExpectedResponse.clear();
    fslExpectedResponse = LoadJsonTerms(aText);
}

void TCmdDataSendJson::ReadVariable(const TCommaSeparatedValue &aCsv, int iIndex, std::uint32_t iId)
{
    fsVariableName.clear();
    // The variable is optional: with iIndex 5, a list of five values (0 to 4) leaves the name
    // empty. A name that is given must already be declared, so a misspelt one shows here and not
    // after the response.
    if (aCsv.ValueCount() <= iIndex)
        return;
    fsVariableName = aCsv.GetValueTrimmed(iIndex);
    if (!fsVariableName.isEmpty() && !TVariableManager::Instance()->Confirm(fsVariableName, ectIsDeclared))
        throw EMsg("Variable \"%s\" is not defined!", { fsVariableName }, iId, 0);
}

void TCmdDataSendJson::Init(const QString &sParameter)
{
    TCommand::Init(sParameter);
    TMsg::Debug(QStringLiteral("DevicePortBase TCmdDataSendJson.Init: ") + sParameter);
    const TCommaSeparatedValue csv = TCommaSeparatedValue::WithLast(sParameter);
    fsData = TEscTaggedString::Transform(csv.GetValueTrimmed(1));
    TMsg::Debug(QStringLiteral("DevicePortBase TCmdDataSendJson.Init fsData: ") + fsData);
    fsStartTag = TEscTaggedString::Transform(csv.GetValueTrimmed(2));
    TMsg::Debug(QStringLiteral("DevicePortBase TCmdDataSendJson.Init fsStartTag: ") + fsStartTag);
    fsEndTag = TEscTaggedString::Transform(csv.GetValueTrimmed(3));
    TMsg::Debug(QStringLiteral("DevicePortBase TCmdDataSendJson.Init fsEndTag: ") + fsEndTag);
    LoadExpectedValues(csv.GetValueTrimmed(4));
    ReadVariable(csv, 5, 0x20250A);
}

// Without a data field the positions lie one lower than in the sending command: tags at 1 and 2,
// terms at 3, variable at 4.
void TCmdDataWaitForJson::Init(const QString &sParameter)
{
    TCommand::Init(sParameter);
    TMsg::Debug(QStringLiteral("DevicePortBase TCmdDataWaitForJson.Init: ") + sParameter);
    const TCommaSeparatedValue csv = TCommaSeparatedValue::WithLast(sParameter);
    fsData.clear();
    fsStartTag = TEscTaggedString::Transform(csv.GetValueTrimmed(1));
    TMsg::Debug(QStringLiteral("DevicePortBase TCmdDataWaitForJson.Init fsStartTag: ") + fsStartTag);
    fsEndTag = TEscTaggedString::Transform(csv.GetValueTrimmed(2));
    TMsg::Debug(QStringLiteral("DevicePortBase TCmdDataWaitForJson.Init fsEndTag: ") + fsEndTag);
    LoadExpectedValues(csv.GetValueTrimmed(3));
    ReadVariable(csv, 4, 0x20270A);
}

void TCmdDataSendJson::Execute(const QString &sParameter)
{
    (void)sParameter;
    TMsg::Debug(QStringLiteral("DevicePortBase TCmdDataSendJson.Execute"));
    TDevicePortBase *port = Port();
    // The port holds a single waiting command with its handler, so another may begin only after
    // that one has concluded.
    if (port->IsWaiting())
        throw EMsg(QStringLiteral("Command execution not finished last time!"), 0x20260A, 0);
    SetErrorText(QString());
    // Inserted at each execution and not in Init, so that a repeated step sends the current
    // values.
    const QString data = TVariableManager::Instance()->InsertValues(fsData);
    // Must come before the sending: a closed port fires the result from within the send call, and
    // the handler has to be there by then.
    port->BeginWait(this, [this](void *) { ConcludeJson(); });
    // Nothing was sent: the step fails here instead of waiting in vain.
    QString error;
    if (!port->SendForResponse(this, data, error))
        Fail(error);
}

void TCmdDataWaitForJson::Execute(const QString &sParameter)
{
    (void)sParameter;
    TMsg::Debug(QStringLiteral("DevicePortBase TCmdDataWaitForJson.Execute"));
    TDevicePortBase *port = Port();
    if (port->IsWaiting())
        throw EMsg(QStringLiteral("Command execution not finished last time!"), 0x20280A, 0);
    SetErrorText(QString());
    port->StartTimer(-1);
    port->BeginWait(this, [this](void *) { ConcludeJson(); });
    // The receive buffer is not cleared here, and the response may already be in it; without this
    // call it would be noticed only at the next arrival or the timeout.
    ConcludeJson();
}

// One term: named as the step's value; several: each also by its path.
void TCmdDataSendJson::MeasureTerm(const TJsonTerm &aTerm, TMeasurement aMeasurement) const
{
    // With the name "Supply" and the terms "u" and "i", the values are named "Supply u" and
    // "Supply i".
    if (fslExpectedResponse.size() > 1) {
        aMeasurement.Qualifier = aTerm.Key;
        if (!fsLogValName.isEmpty())
            aMeasurement.Name = fsLogValName + QLatin1Char(' ') + aTerm.Key;
    }
    Measure(std::move(aMeasurement));
}

void TCmdDataSendJson::Fail(const QString &aErrorText)
{
    SetErrorText(aErrorText);
    Finish(crFailed);
}

void TCmdDataSendJson::ConcludeJson()
{
    // True means that the port's state has already concluded the step; going on would finish it
    // twice.
    if (ConcludedByPortState(crFailed))
        return;
    TDevicePortBase *port = Port();
    const QString response = port->GetRxDataEx(fsStartTag, fsEndTag);
    TMsg::Debug("TCmdDataSendJson TCmdSend.Conclusion: \"%s\"", { response });
    // Both sizes count: a response cut out may have left the buffer, and an unfinished one is
    // still only there. 1048576 passes, one more fails.
    const qsizetype length = std::max(response.size(), port->RxData().Size());
    if (length > MaxResponseLength) {
        const QString text = Format("JSON response too long: %d > %d bytes!", { length, MaxResponseLength });
        TMsg::Error(text);
        port->RxData().Clear();
        Fail(text);
        return;
    }
    // Not complete yet: the step stays open and the next callback tries again.
    if (response.isEmpty())
        return;
    // A repeated run must not report the value of the run before when no term is found.
    fsLastValue.clear();
    nlohmann::json document;
    if (!ParseJsonResponse(response, document)) {
        TMsg::Error("No valid JSON response: \"%s\"!", { response });
        Fail(QStringLiteral("No valid JSON response!"));
        return;
    }
    ECmdResult result = crOk;
    for (const TJsonTerm &term : fslExpectedResponse) {
        TJsonTermCheck check = CheckJsonTerm(document, term);
        // Taken over for a failing term too, so the log and the variable show the value that
        // failed.
        if (check.Found)
            fsLastValue = check.LastValue;
        if (check.Measurement)
            MeasureTerm(term, std::move(*check.Measurement));
        // The first failure ends the check; later terms are neither measured nor able to replace
        // its error text.
        if (!check.Passed) {
            SetErrorText(check.ErrorText);
            result = crFailed;
            break;
        }
    }
    LogValue(fsLastValue);
    // Runs after a failed term as well; if the update fails too, its error text replaces the
    // term's.
    if (!fsVariableName.isEmpty() && !TVariableManager::Instance()->Update(fsVariableName, fsLastValue)) {
        SetErrorTextFmt("Update %s with \"%s\" failed!", { fsVariableName, fsLastValue });
        TMsg::Error("Response Failed: Invalid data type for variable %s", { fsVariableName });
        result = crFailed;
    }
    Finish(result);
}
