/*
 * Turns an operator's answer into a step result. Init splits the parameter text into the dialog's
 * texts, limits and target variable and raises an error on a bad definition, so such a step never
 * gets as far as asking. Execute inserts the current variable values, asks through the operator
 * interface and judges the answer, and without an operator the step fails. The two input boxes
 * also log and measure what was entered before the result is concluded, so a rejected input is on
 * record too.
 */
#include "devices/system/DialogCommands.h"

#include "devices/system/SysCommon.h"
#include "engine/Operator.h"
#include "foundation/StringUtils.h"
#include "variables/VariableManager.h"

#include <cmath>

namespace {

// Raises aError with the caller's iId, so that a bad minimum and a bad maximum can be told apart.
double ReadLimit(const QString &aText, const QString &aError, std::uint32_t iId)
{
    // The separators are removed in a copy, because the error message quotes the text as it was
    // written.
    QString text = aText;
    RemoveThousandSeparators(text);
    double value = 0.0;
    if (!TryStrToFloat(text, value))
        throw EMsg(aError, { aText }, iId, 0);
    return value;
}

// The variable named by the optional value iIndex, or empty without one; a
// name that fails aCheck raises 11520A with aError.
QString OptionalVariable(const TCommaSeparatedValue &aValues, int iIndex, EConfirmTypes aCheck, const QString &aError)
{
    // The key counts as value 0, so an optional value at index 5 exists only from six values on.
    // One that is present but blank still goes through the check.
    if (aValues.ValueCount() <= iIndex)
        return QString();
    const QString name = aValues.GetStringTrimmed(iIndex);
    // Checking at load reports an unsuitable variable before the operator has typed anything.
    if (!TVariableManager::Instance()->Confirm(name, aCheck))
        throw EMsg(aError, { name }, 0x11520A, 0);
    return name;
}

} // namespace

// --- Dialog ---------------------------------------------------------------------

void TCmdMessageBox::Init(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("TCmdMessageBox.Init: ") + sParameter);
    const TCommaSeparatedValue values = TCommaSeparatedValue::WithLast(sParameter);
    fsCaption = values.GetStringTrimmed(1);
    fsText = values.GetStringTrimmed(2);
    // The button names are compared case-sensitively, and there is no default: a missing or
    // misspelt name raises an error.
    const QString button = values.GetValueTrimmed(3);
    if (button == QLatin1String("ButtonOk"))
        fiButton = dbOk;
    else if (button == QLatin1String("ButtonOkCancel"))
        fiButton = dbOkCancel;
    else if (button == QLatin1String("ButtonYesNo"))
        fiButton = dbYesNo;
    else
        throw EMsg(QStringLiteral("Unknown button definition \"%s\"!"), { button }, 0x11310A, 0);
}

void TCmdMessageBox::Execute(const QString &)
{
    TOperator *op = SysCmd::Operator(this);
    if (!op) {
        Conclude(crFailed);
        return;
    }
    // Only the text takes variable values; the caption is shown as it was defined.
    const QString text = TVariableManager::Instance()->InsertValues(fsText);
    const EDialogAnswer answer = op->MessageBox(fsCaption, text, EDialogButtons(fiButton));
    // A box with only an OK button answers OK however it is closed.
    if (fiButton == dbOk || answer == daOk || answer == daYes) {
        Conclude(crOk);
        return;
    }
    // Both refusals fail the step and differ only in the error text. With Yes and No buttons,
    // daYes has already concluded crOk above, while daNo ends here as crFailed.
    if (answer == daCancel)
        SetErrorText(QStringLiteral("Closed with [Cancel]"));
    else if (answer == daNo)
        SetErrorText(QStringLiteral("Closed with [No]"));
    else {
        // An answer the box cannot give fails the step instead of leaving it running.
        SysCmd::Failed(this, EMsg(0x11320A, int(answer)).Message());
    }
    Conclude(crFailed);
}

// --- Dialog.Input.String ----------------------------------------------------------

void TCmdInputBoxStr::Init(const QString &sParameter)
{
    TCommand::Init(sParameter);
    TMsg::Debug(QStringLiteral("TCmdInputBoxStr.Init: ") + sParameter);
    const TCommaSeparatedValue values = TCommaSeparatedValue::WithLast(sParameter);
    fsCaption = values.GetStringTrimmed(1);
    fsPrompt = values.GetStringTrimmed(2);
    fsDefault = values.GetStringTrimmed(3);
    fsExpected = values.GetStringTrimmed(4);
    fsVariableName = OptionalVariable(values, 5, ectIsDeclared, QStringLiteral("Variable \"%s\" is not defined!"));
}

void TCmdInputBoxStr::Execute(const QString &)
{
    TOperator *op = SysCmd::Operator(this);
    if (!op) {
        Conclude(crFailed);
        return;
    }
    TVariableManager *vars = TVariableManager::Instance();
    // Values are inserted at each execution and not in Init, so a repeated step offers the current
    // value as its default.
    const QString defaultText = vars->InsertValues(fsDefault);
    const QString prompt = vars->InsertValues(fsPrompt);
    const QString input = op->InputBox(fsCaption, prompt, defaultText);
    LogValue(input);
    Conclude(Judge(input));
}

// Matches first, then records the measurement, and writes the variable last, so a rejected input
// leaves the variable unchanged. The pattern is used as defined, without inserted variable values.
ECmdResult TCmdInputBoxStr::Judge(const QString &aInput)
{
    const bool matched = MatchWildcard(aInput, fsExpected);
    Measure(TMeasurement::Match(aInput, fsExpected, matched));
    if (!matched) {
        SetErrorTextFmt(QStringLiteral("\"%s\"<>\"%s\""), { fsExpected, aInput });
        TMsg::Error(QStringLiteral("Input Failed: Expected= \"%s\" Input= \"%s\""), { fsExpected, aInput });
        return crFailed;
    }
    TMsg::Info(QStringLiteral("Input Passed: Expected= \"%s\" Input= \"%s\""), { fsExpected, aInput });
    // A matching text can still fail the step when the variable does not take it. The measurement
    // has been recorded as matched by then.
    if (!fsVariableName.isEmpty() && !TVariableManager::Instance()->Update(fsVariableName, aInput)) {
        SetErrorTextFmt(QStringLiteral("Update %s with \"%s\" failed!"), { fsVariableName, aInput });
        TMsg::Error(QStringLiteral("Invalid data type for variable %s"), { fsVariableName });
        return crFailed;
    }
    return crOk;
}

// --- Dialog.Input.Value -----------------------------------------------------------

void TCmdInputBoxValue::Init(const QString &sParameter)
{
    TCommand::Init(sParameter);
    TMsg::Debug(QStringLiteral("TCmdInputBoxValue.Init: ") + sParameter);
    const TCommaSeparatedValue values = TCommaSeparatedValue::WithLast(sParameter);
    fsCaption = values.GetStringTrimmed(1);
    fsPrompt1 = values.GetStringTrimmed(2);
    fsPrompt2 = values.GetStringTrimmed(3);
    fsDefault = values.GetStringTrimmed(4);
    // Both limits are fixed at load; no variable values are inserted into them here.
    fdValueMin = ReadLimit(values.GetValueTrimmed(5), QStringLiteral("Unknown format for value min \"%s\"!"), 0x11410A);
    fdValueMax = ReadLimit(values.GetValueTrimmed(6), QStringLiteral("Unknown format for value max \"%s\"!"), 0x114114);
    fsVariableName
        = OptionalVariable(values, 7, ectIsFloat, QStringLiteral("Variable \"%s\" is not defined or wrong type!"));
}

void TCmdInputBoxValue::Execute(const QString &)
{
    // Cleared for each run, otherwise a stop during an earlier run would end this one without a
    // result.
    fbCancelled = false;
    double value = 0.0;
    if (!AskNumber(value)) {
        // AskNumber also returns false without an operator or after an unusable default, and then
        // the step must still be concluded. After a stop, Cancel has already passed the end on to
        // TCommand.
        if (!fbCancelled)
            Conclude(crFailed);
        return;
    }
    // This text serves the log and the measurement; the limits are compared with the number
    // itself.
    const QString text = Format(QStringLiteral("%g"), { value });
    LogValue(text);
    Measure(TMeasurement::Range(text, value, fdValueMin, fdValueMax, fdValueMin <= value && value <= fdValueMax));
    Judge(value);
}

void TCmdInputBoxValue::Cancel()
{
    // A stop while the box is open: the loop ends without a result.
    fbCancelled = true;
    TCommand::Cancel();
}

// Asks with the first prompt once and with the second after each unreadable answer. With the
// default "1.5", the answer "abc" asks again, and "1.5" is then accepted as a number. With the
// default "none", leaving it unchanged ends the loop with an error.
bool TCmdInputBoxValue::AskNumber(double &aValue)
{
    TOperator *op = SysCmd::Operator(this);
    if (!op)
        return false;
    TVariableManager *vars = TVariableManager::Instance();
    QString prompt = vars->InsertValues(fsPrompt1);
    for (;;) {
        const QString defaultText = vars->InsertValues(fsDefault);
        const QString answer = op->InputBox(fsCaption, prompt, defaultText);
        // Tested before the answer is read, so whatever a stopped box returns is discarded.
        if (fbCancelled)
            return false;
        // The answer itself stays untouched, because it is compared with the default below.
        QString text = answer;
        RemoveThousandSeparators(text);
        if (TryStrToFloat(text, aValue))
            return true;
        // Cancel returns the default unchanged: asking again would never end.
        if (answer == defaultText) {
            SetErrorTextFmt(QStringLiteral("Unknown format for value \"%s\"!"), { answer });
            TMsg::Error(QStringLiteral("Input Failed: ") + ErrorText());
            return false;
        }
        prompt = vars->InsertValues(fsPrompt2);
    }
}

// Both limits belong to the range: with 1 and 5, an input of 5 passes and 5.1 fails. The variable
// is written only for a value within them.
void TCmdInputBoxValue::Judge(double aValue)
{
    if (fdValueMin <= aValue && aValue <= fdValueMax) {
        TMsg::Info(QStringLiteral("Input Passed: %g <= %g <= %g"), { fdValueMin, aValue, fdValueMax });
        // An exception from SetValue becomes a failed step here instead of leaving Execute without
        // a conclusion.
        try {
            if (!fsVariableName.isEmpty())
                TVariableManager::Instance()->SetValue(fsVariableName, aValue);
        } catch (const std::exception &e) {
            Conclude(SysCmd::Failed(this, e));
            return;
        }
        Conclude(crOk);
        return;
    }
    SetErrorTextFmt(QStringLiteral("%g <= %g <= %g"), { fdValueMin, aValue, fdValueMax });
    TMsg::Error(QStringLiteral("Input Failed: %g <= %g <= %g!"), { fdValueMin, aValue, fdValueMax });
    Conclude(crFailed);
}
