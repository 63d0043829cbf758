#include "Command.h"

#include "Device.h"

#include "engine/ValueLog.h"
#include "foundation/CommaSeparatedValue.h"
#include "foundation/StringUtils.h"
#include "variables/VariableManager.h"

#include <cmath>

TCommand::TCommand(TDevice *AOwner)
    : FOwner(AOwner)
{
    if (!AOwner)
        throw EMsg(0x10020A, 0);
}

// An error text quoting a reply of megabytes would be shown, printed and
// written to every report whole: its start tells what went wrong.
void TCommand::SetErrorText(const QString &aText)
{
    if (!fbAdmitErrorText)
        return;
    if (aText.isEmpty())
        FsErrorText.reset();
    else if (FsErrorText)
        *FsErrorText = BoundedText(aText);
    else
        FsErrorText = std::make_unique<QString>(BoundedText(aText));
}

void TCommand::SetErrorTextFmt(const QString &aFormat, const TFormatArgs &aArgs)
{
    // Tested before formatting, so a command that admits no error text does not pay for Format.
    if (fbAdmitErrorText)
        SetErrorText(Format(aFormat, aArgs));
}

void TCommand::Init(const QString &sDefinition)
{
    TCommaSeparatedValue csv;
    csv.SetStringLineWithLast(sDefinition);
    QString caption = csv.GetValueTrimmed(0);
    // A "§" inside the quoted label is part of the label.
    const int lastQuote = int(caption.lastIndexOf(QLatin1Char('"')));
    if (lastQuote >= 0)
        caption = caption.mid(lastQuote + 1);
    const int mark = int(caption.indexOf(QChar(0x00A7)));
    if (mark < 0)
        return;
    fsLogValName = caption.mid(mark + 1).trimmed();
    if (!fsLogValName.isEmpty())
        RegisterLogValue(fsLogValName);
}

void TCommand::RegisterLogValue(const QString &aName)
{
    // A duplicate only warns. The command keeps the name, so both commands then log under the same
    // one.
    if (!TValueLog::Instance()->Append(aName))
        TMsg::Warning(QStringLiteral("Log value \"%s\" not unique!"), { aName });
}

void TCommand::LogValue(const QString &aName, const QString &aValue)
{
    TValueLog::Instance()->SetValue(aName, aValue);
    if (OnValueLogged)
        OnValueLogged(aName, aValue);
}

TCommand *TCommand::Init(const QString &sFunctionName, const QString &sParameter)
{
    (void)sFunctionName;
    (void)sParameter;
    throw EMsg(0x10040A, 0);
}

void TCommand::Cancel()
{
    TMsg::Debug(QStringLiteral("TCommand.Cancel"));
    // Only the result is set and no handler is called: TJob detaches its handler before cancelling
    // and reports the end of the step itself.
    CmdResult = crCancelled;
}

void TCommand::LogValue(const QString &aValue)
{
    if (!fsLogValName.isEmpty())
        LogValue(fsLogValName, aValue);
}

void TCommand::Measure(TMeasurement aMeasurement) const
{
    if (!OnMeasured)
        return;
    if (aMeasurement.Name.isEmpty() && aMeasurement.Qualifier.isEmpty() && aMeasurement.Variable.isEmpty())
        aMeasurement.Name = fsLogValName;
    OnMeasured(std::move(aMeasurement));
}

void TCommand::UnitIdentified(const QString &sId)
{
    if (OnUnitIdentified)
        OnUnitIdentified(sId);
}

void TCommand::Conclude(ECmdResult aResult)
{
    // Stored before the handler runs, because TJob::Conclusion reads CmdResult to decide how the
    // step ended.
    CmdResult = aResult;
    const TNotifyEvent handler = OnResult;
    if (handler)
        handler(this);
}

// --- limits ---------------------------------------------------------------

namespace {

bool IsAsciiDigit(QChar c)
{
    // QChar::isDigit would also accept the digits of other scripts, which the number format here
    // does not allow.
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool IsNumberStart(QChar c)
{
    return c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.') || IsAsciiDigit(c);
}

// Sign, digits, point, digits, exponent; the index of the first character
// that does not fit, or -1 when the whole text is a number.
int FirstInvalid(const QString &aText)
{
    const int n = int(aText.size());
    int i = 0;
    if (i < n && (aText[i] == QLatin1Char('+') || aText[i] == QLatin1Char('-')))
        ++i;
    int digits = 0;
    while (i < n && IsAsciiDigit(aText[i])) {
        ++i;
        ++digits;
    }
    if (i < n && aText[i] == QLatin1Char('.')) {
        ++i;
        while (i < n && IsAsciiDigit(aText[i])) {
            ++i;
            ++digits;
        }
    }
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
    // "+" do not.
    if (digits == 0)
        return i < n ? i : n;
    if (i < n && (aText[i] == QLatin1Char('e') || aText[i] == QLatin1Char('E'))) {
        ++i;
        if (i < n && (aText[i] == QLatin1Char('+') || aText[i] == QLatin1Char('-')))
            ++i;
        const int start = i;
        while (i < n && IsAsciiDigit(aText[i]))
            ++i;
        // An exponent needs at least one digit: "1e" gives 2 and "1e+" gives 3, the index just
        // past the end.
        if (i == start)
            return i < n ? i : n;
    }
    return i < n ? i : -1;
}

} // namespace

void TCmdAnalyser::ParseLimit(const QString &aText, QString &aOffset, double &aValue)
{
    int split = 0;
    // "Offset+1.5" splits into the variable "Offset" and the number "+1.5". A digit, sign or point
    // ends the name, so an offset variable cannot have one in its name.
    while (split < aText.size() && !IsNumberStart(aText[split]))
        ++split;
    const QString variable = aText.left(split).trimmed();
    const QString numberRaw = aText.mid(split);
    const QString number = numberRaw.trimmed();
    if (!variable.isEmpty() && !TVariableManager::Instance()->Confirm(variable, ectIsFloat))
        throw EMsg(QStringLiteral("Variable \"%s\" is not defined or wrong type!"), { variable }, 0x10050A, 0);
    // Without a number the previous constant stays; an empty text therefore removes the offset
    // variable but keeps the value.
    if (!number.isEmpty()) {
        // Reported as a position in the limit text the operator sees.
        const int offset = split + int(numberRaw.indexOf(number));
        // The reported position counts from 1. For "U + 1" split is 2 and the blank after the sign
        // has index 1 in the number, so position 4 is reported.
        const int bad = FirstInvalid(number);
        if (bad >= 0)
            throw EMsg(QStringLiteral("Unknown format for value \"%s\"!"), { aText }, 0x100514, offset + bad + 1);
        const double value = number.toDouble();
        // Out of range ("1e999") would be an infinite limit every value
        // passes; the whole number is what cannot be converted.
        if (!std::isfinite(value))
            throw EMsg(QStringLiteral("Unknown format for value \"%s\"!"), { aText }, 0x100514, offset + 1);
        aValue = value;
    }
    // Both outputs are written after the last check that can raise, so a rejected text leaves the
    // old limit whole.
    aOffset = variable;
}

void TCmdAnalyser::SetMinLimit(const QString &aText)
{
    ParseLimit(aText, fsMinOffset, frMinValue);
}

void TCmdAnalyser::SetMaxLimit(const QString &aText)
{
    ParseLimit(aText, fsMaxOffset, frMaxValue);
}

double TCmdAnalyser::LimitValue(const QString &aOffset, double aValue)
{
    if (aOffset.isEmpty())
        return aValue;
    return aValue + TVariableManager::Instance()->GetAsReal(aOffset);
}

double TCmdAnalyser::MinValue() const
{
    return LimitValue(fsMinOffset, frMinValue);
}

double TCmdAnalyser::MaxValue() const
{
    return LimitValue(fsMaxOffset, frMaxValue);
}

void TCmdAnalyser::SetResultVariable(const QString &aName)
{
    if (!TVariableManager::Instance()->Confirm(aName, ectIsFloat))
        throw EMsg(QStringLiteral("Variable \"%s\" is not defined or wrong type!"), { aName }, 0x10060A, 0);
    // Kept only once Confirm has accepted it as a float variable; after an error the former name
    // remains in use.
    fsVariableName = aName;
}

void TCmdAnalyser::StoreResult(double aValue)
{
    if (!fsVariableName.isEmpty())
        TVariableManager::Instance()->SetValue(fsVariableName, aValue);
}

void TCmdAnalyser::MeasureNoNumber(const QString &aText) const
{
    if (!Measuring())
        return;
    TMeasurement measurement = TMeasurement::Range(aText, 0.0, 0.0, 0.0, false);
    measurement.Value.reset();
    try {
        measurement.Low = MinValue();
        measurement.High = MaxValue();
    } catch (const std::exception &) {
        measurement.Low.reset();
        measurement.High.reset();
    }
    Measure(std::move(measurement));
}

// --- factory --------------------------------------------------------------

TCmdFactory::TCmdFactory(TDevice *AOwner, const QString &sLogFormat, std::uint32_t iUnknownId, std::uint32_t iExecuteId)
    : TCommand(AOwner)
    , FsLogFormat(sLogFormat)
    , FiUnknownId(iUnknownId)
    , FiExecuteId(iExecuteId)
{
}

void TCmdFactory::Add(const QString &sFunctionName, TCreator aCreator)
{
    // Names are not checked for duplicates; Init uses the first entry that matches.
    FEntries.push_back({ sFunctionName, std::move(aCreator) });
}

void TCmdFactory::RegisterAll()
{
    // The device takes ownership of the factory at the first name and only lists it again for the
    // others. Names added after this call are not listed.
    for (const TEntry &entry : FEntries)
        Owner()->AddCommand(entry.fsName, this);
}

std::vector<QString> TCmdFactory::FunctionNames() const
{
    std::vector<QString> names;
    names.reserve(FEntries.size());
    for (const TEntry &entry : FEntries)
        names.push_back(entry.fsName);
    return names;
}

TCommand *TCmdFactory::Init(const QString &sFunctionName, const QString &sParameter)
{
    TMsg::Debug(FsLogFormat, { sFunctionName, sParameter });
    for (const TEntry &entry : FEntries) {
        if (entry.fsName != sFunctionName)
            continue;
        // The creator must return an object, as it is used without a test. The unique_ptr holds it
        // until the device adopts it.
        std::unique_ptr<TCommand> cmd = entry.fCreator(Owner());
        cmd->Init(sParameter); // an error frees the new command
        return Owner()->AdoptCommand(std::move(cmd));
    }
    throw EMsg(QStringLiteral("Unknown function \"%s\" found!"), { sFunctionName }, FiUnknownId, 0);
}

void TCmdFactory::Execute(const QString &sParameter)
{
    // Steps run the command returned by Init, not the factory, so executing the factory itself is
    // an error.
    throw EMsg(FiExecuteId, int(sParameter.size()));
}
