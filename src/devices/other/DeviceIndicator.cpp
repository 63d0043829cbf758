#include "devices/other/DeviceIndicator.h"

#include "devices/other/MeterDisplay.h"
#include "devices/other/OperatorInterface.h"
#include "engine/EngineUtils.h"
#include "foundation/CommaSeparatedValue.h"
#include "foundation/StringUtils.h"
#include "variables/VariableManager.h"

namespace {

// A platform colour value written as hexadecimal digits (00BBGGRR).
std::uint32_t ColorValue(const QString &sHex)
{
    // The "$" prefix marks the digits as hexadecimal: "000000FF" gives 255, which is pure red
    // because red is the lowest byte.
    const QString text = QStringLiteral("$") + sHex;
    std::int64_t value = 0;
    // Parsing in 64 bits lets FFFFFFFF through while anything longer than 32 bits is rejected
    // rather than cut.
    if (!TryStrToInt64(text, value) || value < 0 || value > 0xFFFFFFFF)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return std::uint32_t(value);
}

} // namespace

TMeterDisplay *CurrentMeterDisplay()
{
    return CurrentOperatorAs<TMeterDisplay>(QStringLiteral("No indicator panel"));
}

QString DeviceIndicator::NumberText(const QString &sText)
{
    QString text = sText;
    RemoveThousandSeparators(text);
    double value = 0.0;
    if (!TryStrToFloat(text, value))
        return QString();
    return Format(QStringLiteral("%g"), { value });
}

DeviceIndicator::TCmdCreateCmd::TCmdCreateCmd(TDevice *AOwner)
    : TCmdFactory(AOwner, QStringLiteral("TCmdCreateCmd TCmdCreateCmd.Init: %s %s"), 0x13010A, 0x13020A)
{
    Add<TCmdIndicate>(QStringLiteral("Indicate"));
}

TDeviceIndicator::TDeviceIndicator()
{
    (new DeviceIndicator::TCmdCreateCmd(this))->RegisterAll();
}

TDeviceIndicator::~TDeviceIndicator() = default;

void TDeviceIndicator::Info(QString &sName, QString &sVersion) const
{
    sName = QStringLiteral("Indicator");
    sVersion = QStringLiteral("V2.20.05");
}

void TDeviceIndicator::Init(const QString &sDefinition)
{
    TMsg::Debug(QStringLiteral("TDeviceIndicator.Init: ") + sDefinition);
    const TCommaSeparatedValue csv = TCommaSeparatedValue::WithLast(sDefinition);
    const QString caption = csv.GetStringTrimmed(2);
    const int digits = csv.GetInteger(3);
    const auto color = ColorValue(csv.GetStringTrimmed(4));
    std::unique_ptr<TMeterWindow> window = CurrentMeterDisplay()->NewMeterWindow(Name);
    window->SetText(caption);
    window->SetDigits(digits);
    window->SetValueColor(color);
    fDMM = std::move(window);
}

void TDeviceIndicator::Indicate(const QString &sText, const QString &sValue)
{
    if (!fDMM)
        throw Exception(QStringLiteral("No indicator panel"));
    fDMM->SetText(sText);
    // Works on a copy because replace changes the string itself; "3,5" is shown as "3.5".
    fDMM->SetValue(QString(sValue).replace(QLatin1Char(','), QLatin1Char('.')));
}

void TCmdIndicate::Init(const QString &sDefinition)
{
    TCommand::Init(sDefinition);
    TMsg::Debug(QStringLiteral("Indicator TCmdIndicate.Init: ") + sDefinition);
    const TCommaSeparatedValue csv = TCommaSeparatedValue::WithLast(sDefinition);
    fsText = csv.GetString(1);
    fsVariableName = csv.GetString(2);
    if (DeviceIndicator::NumberText(fsVariableName).isEmpty()
        && !TVariableManager::Instance()->Confirm(fsVariableName, ectIsDeclared))
        throw EMsg(QStringLiteral("Variable \"%s\" is not defined!"), { fsVariableName }, 0x13030A, 0);
}

void TCmdIndicate::Execute(const QString &sParameter)
{
    (void)sParameter;
    CmdResult = crUnknown;
    try {
        QString value = DeviceIndicator::NumberText(fsVariableName);
        // Read when the step runs, so the display gets the variable's value of that moment.
        if (value.isEmpty())
            value = TVariableManager::Instance()->GetAsStr(fsVariableName);
        static_cast<TDeviceIndicator *>(Owner())->Indicate(fsText, value);
    } catch (const std::exception &e) {
        const QString text = ExceptionText(e);
        TMsg::Error(QStringLiteral("Cannot indicate value: \"%s\"!"), { text });
        SetErrorTextFmt(QStringLiteral("Cannot indicate value: \"%s\"!"), { text });
        Conclude(crFailed);
        return;
    }
    // Outside the try block, so an exception from Conclude is not reported as a display failure.
    Conclude(crDone);
}
