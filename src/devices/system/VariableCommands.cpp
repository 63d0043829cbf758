#include "devices/system/VariableCommands.h"

#include "devices/system/PlainComparison.h"
#include "devices/system/SysCommon.h"
#include "engine/ValueLog.h"
#include "foundation/EscTaggedString.h"
#include "foundation/StringUtils.h"
#include "variables/ExpressionParser.h"
#include "variables/VariableManager.h"

#include <cmath>

namespace {

TVariableManager *Vars()
{
    return TVariableManager::Instance();
}

// Called from Init, so an undeclared target stops the step before it executes.
void RequireDeclared(const QString &aName)
{
    if (!Vars()->Confirm(aName, ectIsDeclared))
        throw Exception(QStringLiteral("Variable \"%s\" is not defined!"), { aName });
}

// Halves to even, as the station's rounding always did; a value beyond the
// 64-bit range is an error, never a wrapped number.
std::int64_t RoundToInt64(double aValue)
{
    // With the default rounding mode 2.5 becomes 2 and 3.5 becomes 4.
    const double rounded = std::nearbyint(aValue);
    // The upper bound is exclusive because 2^63 itself no longer fits, and the largest 64-bit
    // integer has no exact double. Written as a negated range, the test also refuses NaN, for
    // which every comparison is false.
    if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0))
        throw Exception(QStringLiteral("Result %g is out of the integer range!"), { aValue });
    return std::int64_t(rounded);
}

// The text after the caption's last double quote and its first "§".
QString ColumnName(const QString &aCaption)
{
    // For the caption "Step 1" §Volt, with its quotes, this leaves §Volt and the result is Volt. A
    // "§" inside the quotes is therefore ignored. Without any quote lastIndexOf gives -1, and the
    // whole caption is searched.
    QString rest = aCaption.mid(aCaption.lastIndexOf(QLatin1Char('"')) + 1);
    const qsizetype mark = rest.indexOf(QChar(0x00A7));
    return mark < 0 ? QString() : rest.mid(mark + 1).trimmed();
}

} // namespace

// --- AssignVariable, AssignVariableEx ---------------------------------------------

void TCmdAssignVariable::Init(const QString &sParameter)
{
    // The level is tested first so that the message is not put together when nobody will see it.
    if (TMsg::Shows(eDebug))
        TMsg::Debug(ClassName() + QStringLiteral(".Init: ") + sParameter);
    // Views: the caption is not kept, and the name mostly is the one before.
    const TCommaSeparatedValue::TViews values = TCommaSeparatedValue::ViewsWithLast(sParameter);
    // The count includes the caption at index 0, followed by the value and the variable name.
    SysCmd::RequireValues(int(values.size()), 3);
    // A view owns no text, so what the step keeps is turned into a string here.
    fsValue = Dequote(TrimView(values[1]).toString(), QLatin1Char('"'));
    fsVariableName = SysCmd::SharedName(TrimView(values[2]));
    RequireDeclared(fsVariableName);
}

void TCmdAssignVariable::Execute(const QString &sParameter)
{
    if (TMsg::Shows(eDebug))
        TMsg::Debug(ClassName() + QStringLiteral(".Execute: ") + sParameter);
    CmdResult = crFailed;
    // Stays at crFailed unless Update succeeds. Success, refusal and exception all meet at the one
    // Conclude at the end.
    ECmdResult result = crFailed;
    try {
        // Substitution comes before Prepare. In AssignVariableEx, escape tags that come out of a
        // variable's value are therefore expanded along with those written in the parameter.
        const QString text = Prepare(Vars()->InsertValues(fsValue));
        if (Vars()->Update(fsVariableName, text)) {
            TraceUpdated();
            result = crDone;
        } else
            SetErrorTextFmt(QStringLiteral("Update \"%s\" with \"%s\" failed!"), { fsVariableName, text });
    } catch (const std::exception &e) {
        result = SysCmd::Failed(this, e, QStringLiteral("Variable assigment failed: "));
    }
    Conclude(result);
}

void TCmdAssignVariable::TraceUpdated() const
{
    if (!TMsg::Shows(eTrace))
        return;
    // The value is read back from the store, so the trace shows what the variable holds now and
    // not the text that was passed in.
    TMsg::Trace(QStringLiteral("Updated variable %s = %s"), { fsVariableName, Vars()->GetAsStr(fsVariableName) });
}

QString TCmdAssignVariableEx::Prepare(const QString &aText) const
{
    return TEscTaggedString::Transform(aText);
}

void TCmdAssignVariableEx::TraceUpdated() const
{
    if (!TMsg::Shows(eTrace))
        return;
    // Expanded tags can yield characters that do not show in a log, hence the escaped form and the
    // hex dump beside it.
    const QString value = Vars()->GetAsStr(fsVariableName);
    TMsg::Trace(
        QStringLiteral("Updated variable %s = \"%s\"; %s"), { fsVariableName, EscapeText(value), HexDumpText(value) });
}

// --- AssignVarConditionally ---------------------------------------------------------

void TCmdAssignVarConditionally::Init(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("TCmdAssignVarConditionally.Init: ") + sParameter);
    const TCommaSeparatedValue values = TCommaSeparatedValue::WithLast(sParameter);
    SysCmd::RequireValues(values, 5);
    fsCondition = values.GetValueTrimmed(1);
    fsTrueValue = values.GetValueTrimmed(2);
    fsFalseValue = values.GetValueTrimmed(3);
    fsVariableName = values.GetValueTrimmed(4);
    RequireDeclared(fsVariableName);
}

void TCmdAssignVarConditionally::Execute(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("TCmdAssignVarConditionally.Execute: ") + sParameter);
    CmdResult = crFailed;
    ECmdResult result = crFailed;
    try {
        // Assign sets the error text itself when the store refuses the value. Only exceptions are
        // turned into a failure here.
        result = Assign();
    } catch (const std::exception &e) {
        result = SysCmd::Failed(this, e, QStringLiteral("Conditional variable assignment failed: "));
    }
    Conclude(result);
}

ECmdResult TCmdAssignVarConditionally::Assign()
{
    const QString condition = Vars()->InsertValues(fsCondition);
    bool met = false;
    // A condition that is blank after substitution counts as false and never reaches the parser.
    if (!Trim(condition).isEmpty()) {
        TExpressionParser parser;
        met = parser.GetAsBoolean(parser.AddExpression(condition));
    }
    TMsg::Info(met ? QStringLiteral("Condition is TRUE: %s") : QStringLiteral("Condition is FALSE: %s"), { condition });
    // Only the chosen text is substituted. A variable named in the other one is not looked up and
    // cannot fail the step.
    const QString value = Vars()->InsertValues(met ? fsTrueValue : fsFalseValue);
    if (!Vars()->Update(fsVariableName, value)) {
        SetErrorTextFmt(QStringLiteral("Update \"%s\" with \"%s\" failed!"), { fsVariableName, value });
        return crFailed;
    }
    TMsg::Trace(QStringLiteral("Updated variable %s = %s"), { fsVariableName, Vars()->GetAsStr(fsVariableName) });
    return crDone;
}

// --- VarIntToStr, VarStrToStr ---------------------------------------------------------

void TCmdVarToVarBase::Init(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("TCmdVarToVarBase.Init: ") + sParameter);
    const TCommaSeparatedValue values = TCommaSeparatedValue::WithLast(sParameter);
    fsVarNameA = values.GetValueTrimmed(1);
    fsFormat = values.GetStringTrimmed(2);
    fsVarNameB = values.GetValueTrimmed(3);
}

void TCmdIntToStr::Init(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("TCmdIntToStr.Init: ") + sParameter);
    // The base has to run first, as it fills fsVarNameA for the check below.
    TCmdVarToVarBase::Init(sParameter);
    if (!Vars()->Confirm(fsVarNameA, ectIsInteger))
        throw EMsg(QStringLiteral("Variable \"%s\" is not defined or wrong type!"), { fsVarNameA }, 0x11920A, 0);
}

// Shared end of both formatting commands. False from aFormat gives the general error text with
// source and format, an exception gives its own message, and either way Conclude is called once.
void TCmdVarToVarBase::ConcludeFormatting(const std::function<bool()> &aFormat)
{
    ECmdResult result = crFailed;
    try {
        if (aFormat())
            result = crDone;
        else
            SetErrorTextFmt(QStringLiteral("Formatting %s with \"%s\" failed!"), { fsVarNameA, fsFormat });
    } catch (const std::exception &e) {
        result = SysCmd::Failed(this, e);
    }
    Conclude(result);
}

void TCmdIntToStr::Execute(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("TCmdIntToStr.Execute: ") + sParameter);
    // Capturing this is enough, because the function is run before ConcludeFormatting returns and
    // is not kept.
    ConcludeFormatting([this] {
        const std::int64_t value = Vars()->GetAsInt(fsVarNameA);
        if (!Vars()->SetIntToStr(fsVarNameB, fsFormat, value))
            return false; // the store logged why
        TMsg::Trace(QStringLiteral("Variable %s=%d saved formatted in %s=\"%s\""),
            { fsVarNameA, value, fsVarNameB, Vars()->GetAsStr(fsVarNameB) });
        return true;
    });
}

void TCmdStrToStr::Init(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("TCmdStrToStr.Init: ") + sParameter);
    TCmdVarToVarBase::Init(sParameter);
    // Being declared is enough here, whatever the type, since Execute reads the source as text.
    // TCmdIntToStr needs an integer.
    if (!Vars()->Confirm(fsVarNameA, ectIsDeclared))
        throw EMsg(QStringLiteral("Variable \"%s\" is not defined!"), { fsVarNameA }, 0x11930A, 0);
}

void TCmdStrToStr::Execute(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("TCmdStrToStr.Execute: ") + sParameter);
    ConcludeFormatting([this] {
        const QString text = Vars()->GetAsStr(fsVarNameA);
        if (!Vars()->SetStrToStr(text, fsVarNameB, fsFormat))
            return false;
        TMsg::Trace(QStringLiteral("Variable %s=\"%s\" saved formatted in %s=\"%s\""),
            { fsVarNameA, text, fsVarNameB, Vars()->GetAsStr(fsVarNameB) });
        return true;
    });
}

// --- Calculate ----------------------------------------------------------------------

void TCmdCalculate::Init(const QString &sParameter)
{
    TCommand::Init(sParameter);
    TMsg::Debug(QStringLiteral("TCmdCalculate.Init: ") + sParameter);
    const TCommaSeparatedValue values = TCommaSeparatedValue::WithLast(sParameter);
    fsTerm = values.GetValueTrimmed(1);
    fsVariableName = values.GetValueTrimmed(2);
}

void TCmdCalculate::Execute(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("TCmdCalculate.Execute: ") + sParameter);
    // Kept outside the try block because the error messages and the result line both show the
    // substituted term.
    const QString term = Vars()->InsertValues(fsTerm);
    try {
        Store(term);
    } catch (const std::exception &e) {
        // The first line gives the reason; the second repeats the shorter text that the step keeps
        // as its error.
        TMsg::Error(QStringLiteral("Invalid term \"%s\": %s"), { term, SysCmd::ErrorMessage(e) });
        SetErrorTextFmt(QStringLiteral("Calculation failed: %s!"), { term });
        TMsg::Error(QStringLiteral("Calculation failed: %s!"), { term });
        Conclude(crFailed);
        return;
    }
    // Read back after storing, so the log shows the converted value: a result of 2.5 in an integer
    // variable appears as 2.
    const QString text = Vars()->GetAsStr(fsVariableName);
    TMsg::Info(QStringLiteral("Result in \"%s\" = %s from %s "), { fsVariableName, text, term });
    LogValue(text);
    Conclude(crDone);
}

void TCmdCalculate::Store(const QString &aTerm)
{
    // A parser of its own for each call, so no expression of an earlier step is left in it.
    TExpressionParser parser;
    const double result = parser.GetResults(parser.AddExpression(aTerm));
    // Tested before the switch because the float and string branches have no check of their own
    // that would stop NaN.
    if (std::isnan(result))
        throw Exception(QStringLiteral("Result is not a number!"));
    // The type of the target decides the conversion: integers are rounded with a range check,
    // floats are stored unchanged and strings get formatted text.
    const EVariableTypes type = Vars()->GetType(fsVariableName);
    switch (type) {
    case evtInteger:
        Vars()->SetValue(fsVariableName, RoundToInt64(result));
        break;
    case evtFloat:
        Vars()->SetValue(fsVariableName, result);
        break;
    case evtString:
        Vars()->SetValue(fsVariableName, FloatToStrG(result, 5));
        break;
    default:
        // Raised for any other type, with the type's number in the exception. Execute catches it
        // and fails the step.
        throw EMsg(QStringLiteral("Unknown variable type \"%s\""), { fsVariableName }, 0x11B100, int(type));
    }
}

// --- Evaluate -----------------------------------------------------------------------

void TCmdEvaluate::Init(const QString &sParameter)
{
    TCommand::Init(sParameter);
    TMsg::Debug(QStringLiteral("TCmdEvaluate.Init: ") + sParameter);
    const TCommaSeparatedValue values = TCommaSeparatedValue::WithLast(sParameter);
    fsTerm = values.GetValueTrimmed(1);
}

void TCmdEvaluate::Execute(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("TCmdEvaluate.Execute: ") + sParameter);
    const QString expression = Vars()->InsertValues(fsTerm);
    bool isTrue = false;
    QString error;
    if (!SysCmd::EvaluateCondition(expression, isTrue, error))
        TMsg::Error(QStringLiteral("Invalid expression %s: %s"), { expression, error });
    if (Measuring())
        Measure(Measurement(expression, isTrue));
    if (isTrue) {
        TMsg::Info(QStringLiteral("Expression is true: %s"), { expression });
        Conclude(crOk);
        return;
    }
    SetErrorText(QStringLiteral("Expression is false: ") + expression + QLatin1Char('!'));
    TMsg::Error(QStringLiteral("Expression is false or evaluation failed: %s!"), { expression });
    Conclude(crFailed);
}

// A comparison of one numeric variable with constants measures the
// variable's value against them; any other expression is only its verdict.
TMeasurement TCmdEvaluate::Measurement(const QString &sEvaluated, bool bTrue) const
{
    TMeasurement measurement;
    measurement.Expression = fsTerm;
    measurement.Evaluated = sEvaluated;
    measurement.Passed = bTrue;
    const std::optional<TPlainComparison> plain
        = ParsePlainComparison(fsTerm, TFormatSettings::Current().DecimalSeparator);
    const EVariableTypes type = plain ? Vars()->GetType(plain->Variable) : evtNone;
    if (type != evtInteger && type != evtFloat) {
        measurement.Text = bTrue ? QStringLiteral("true") : QStringLiteral("false");
        measurement.Comparison = QStringLiteral("EXPR");
        return measurement;
    }
    measurement.Variable = plain->Variable;
    measurement.Text = Vars()->GetAsStr(plain->Variable);
    measurement.Value
        = type == evtInteger ? double(Vars()->GetAsInt(plain->Variable)) : Vars()->GetAsReal(plain->Variable);
    measurement.Low = plain->Low;
    measurement.High = plain->High;
    measurement.Comparison = plain->Comparison;
    return measurement;
}

// --- AssignValueLog -----------------------------------------------------------------

void TCmdAssignValueLog::Init(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("TCmdAssignValueLog.Init: ") + sParameter);
    const TCommaSeparatedValue values = TCommaSeparatedValue::WithLast(sParameter);
    SysCmd::RequireValues(values, 2, QStringLiteral("Number of parameters found: %d < min. %d needed parameters!"));
    const QString name = ColumnName(values.GetValueTrimmed(0));
    if (name.isEmpty())
        throw Exception(QStringLiteral("Missing value log name: \u00A7Sample!"));
    fsLogValName = name;
    fsValue = values.GetStringTrimmed(1);
    const bool multipleUse = values.ValueCount() > 2 && values.GetValue(2).contains(QLatin1String("MultipleUse"));
    if (!TValueLog::Instance()->Append(name) && !multipleUse)
        TMsg::Warning(QStringLiteral("Log value \"%s\" multiple used!"), { name });
}

void TCmdAssignValueLog::Execute(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("TCmdAssignValueLog.Execute: ") + sParameter);
    try {
        const QString value = Vars()->InsertValues(fsValue);
        TValueLog::Instance()->SetValue(fsLogValName, value);
        // The callback is optional and runs after the log has the value, so a listener that reads
        // the log finds it there. An exception from the listener fails the step as well.
        if (OnValueLogged)
            OnValueLogged(fsLogValName, value);
    } catch (const std::exception &e) {
        Conclude(SysCmd::Failed(this, e, QStringLiteral("Value log assigment failed: ")));
        return;
    }
    Conclude(crDone);
}
