/*
 * Holds typed variables by name in creation order and writes their values into texts wherever a
 * "%name" pattern occurs. Typed writes go through Store, which creates a variable at its first
 * assignment and raises when the type differs; textual writes go through UpdateValue, which parses
 * by the type of an existing variable and creates none. Both paths look the name up with Find and
 * tell OnAssigned once the new value is in place. The typed getters raise on an undefined name or
 * another type, while GetType and Confirm answer without raising.
 */
#include "VariableManager.h"

#include "foundation/Format.h"
#include "foundation/Msg.h"
#include "foundation/StringUtils.h"

namespace {

TVariableManager *gInstance = nullptr;

const char *const cInvalidType = "Invalid data type for variable \"%s\"!";
const char *const cUndefined = "Undefined variable \"%s\"!";

// Values may contain references to later variables, so a text can grow
// geometrically; far beyond any parameter a command sends, stop.
constexpr qsizetype cMaxInsertedLength = 1000000;

// The id comes from the caller, so the same message text carries a different number for each
// getter.
const TVariable &Declared(const TVariable *aVar, const QString &aName, std::uint32_t aUndefinedId)
{
    if (aVar == nullptr)
        throw EMsg(cUndefined, { aName }, aUndefinedId, 0);
    return *aVar;
}

template <class TVar>
const TVar &OfType(const TVariable *aVar, const QString &aName, std::uint32_t aUndefinedId, std::uint32_t aTypeId)
{
    // Declared runs first, so an undefined name and a wrong type raise different ids. Nothing is
    // converted: reading an integer variable as a real raises too.
    const auto *typed = dynamic_cast<const TVar *>(&Declared(aVar, aName, aUndefinedId));
    if (typed == nullptr)
        throw EMsg(cInvalidType, { aName }, aTypeId, 0);
    return *typed;
}

} // namespace

QString TVariableInt::AsString() const
{
    return QString::number(qlonglong(fiValue));
}

QString TVariableReal::AsString() const
{
    return FloatToStrG(frValue, 15, TFormatSettings::Current().DecimalSeparator);
}

TVariableManager *TVariableManager::Instance()
{
    if (gInstance == nullptr)
        gInstance = new TVariableManager;
    return gInstance;
}

void TVariableManager::InstanceRelease()
{
    TVariableManager *store = gInstance;
    // Cleared before the delete, so gInstance at no time points to a destroyed store. A later
    // Instance() starts with an empty one.
    gInstance = nullptr;
    delete store;
}

TVariable *TVariableManager::Find(const QString &aName) const
{
    // Names match without regard to case, so "Volt" and "VOLT" are one variable. The entry keeps
    // ownership of what is returned.
    for (const TEntry &entry : FVariables)
        if (entry.fsName.compare(aName, Qt::CaseInsensitive) == 0)
            return entry.fVariable.get();
    return nullptr;
}

template <class TVar, class TValue>
void TVariableManager::Store(const QString &sName, const TValue &aValue, std::uint32_t aMismatchId)
{
    TVariable *var = Find(sName);
    if (var == nullptr) {
        // The first assignment fixes the type, the spelling of the name and the pattern for as
        // long as the entry exists.
        FVariables.push_back({ sName, QLatin1Char('%') + sName, std::make_unique<TVar>(aValue) });
    } else {
        auto *typed = dynamic_cast<TVar *>(var);
        // Raised before Set and OnAssigned, so a mismatch keeps the old value and reports no
        // assignment.
        if (typed == nullptr)
            throw EMsg(cInvalidType, { sName }, aMismatchId, 0);
        typed->Set(aValue);
    }
    if (OnAssigned)
        OnAssigned(sName);
}

void TVariableManager::SetValue(const QString &sName, std::int64_t iValue)
{
    Store<TVariableInt>(sName, iValue, 0x0A120A);
}

void TVariableManager::SetValue(const QString &sName, double rValue)
{
    Store<TVariableReal>(sName, rValue, 0x0A1214);
}

void TVariableManager::SetValue(const QString &sName, const QString &sValue)
{
    Store<TVariableStr>(sName, sValue, 0x0A121E);
}

bool TVariableManager::Update(const QString &aName, const QString &aValue)
{
    const bool updated = UpdateValue(aName, aValue);
    if (updated && OnAssigned)
        OnAssigned(aName);
    return updated;
}

bool TVariableManager::UpdateValue(const QString &aName, const QString &aValue)
{
    TVariable *var = Find(aName);
    if (var == nullptr) {
        TMsg::Error("No variable \"%s\" declared!", { aName });
        return false;
    }
    // Separators are removed from a copy, because the error messages quote the text as it was
    // given.
    QString text = aValue;
    switch (var->Type()) {
    case evtInteger: {
        RemoveThousandSeparators(text);
        // Parsed into a local first: a failed conversion leaves the variable's old value.
        std::int64_t value = 0;
        if (!TryStrToInt64(text, value)) {
            TMsg::Error("Can not convert \"%s\" to integer \"%s\"", { EscapeText(aValue), aName });
            return false;
        }
        static_cast<TVariableInt *>(var)->fiValue = value;
        return true;
    }
    case evtFloat: {
        RemoveThousandSeparators(text);
        double value = 0.0;
        if (!TryStrToFloat(text, value, TFormatSettings::Current().DecimalSeparator)) {
            TMsg::Error("Can not convert \"%s\" to float \"%s\"", { EscapeText(aValue), aName });
            return false;
        }
        static_cast<TVariableReal *>(var)->frValue = value;
        return true;
    }
    case evtString:
        // Strings take the text unchanged, thousand separators included.
        static_cast<TVariableStr *>(var)->fsValue = aValue;
        return true;
    case evtNone:
        break;
    }
    throw EMsg(0x0A160A, 0);
}

bool TVariableManager::Confirm(const QString &aName, EConfirmTypes aConfirm) const
{
    // An undeclared name gives evtNone, which makes each of the answers below false.
    const EVariableTypes type = GetType(aName);
    switch (aConfirm) {
    case ectIsDeclared:
        return type != evtNone;
    case ectIsInteger:
        return type == evtInteger;
    case ectIsFloat:
        return type == evtFloat;
    case ectIsString:
        return type == evtString;
    case ectNone:
        break;
    }
    return false;
}

EVariableTypes TVariableManager::GetType(const QString &aName) const
{
    const TVariable *var = Find(aName);
    return var == nullptr ? evtNone : var->Type();
}

std::int64_t TVariableManager::GetAsInt(const QString &sName) const
{
    return OfType<TVariableInt>(Find(sName), sName, 0x0A130B, 0x0A130C).fiValue;
}

double TVariableManager::GetAsReal(const QString &sName) const
{
    return OfType<TVariableReal>(Find(sName), sName, 0x0A140B, 0x0A140C).frValue;
}

QString TVariableManager::GetAsStr(const QString &sName) const
{
    // Works for all three types: an integer variable holding 5 reads as "5".
    return Declared(Find(sName), sName, 0x0A150B).AsString();
}

// Existing definition files rely on this exact order: creation order, one
// variable at a time over the text as changed so far, no terminator after
// the name. Do not "fix" it into a single left-to-right scan.
QString TVariableManager::InsertValues(const QString &sText) const
{
    if (!sText.contains(QLatin1Char('%')))
        return sText;
    QString text = sText;
    QString report;
    for (const TEntry &entry : FVariables) {
        // With A=1 created before AB, "%AB" becomes "1B", since "%A" is replaced first. Unlike
        // Find, this match is case-sensitive.
        if (!text.contains(entry.fsPattern))
            continue;
        const QString value = entry.fVariable->AsString();
        // The length is computed before replacing, so an oversized text is never built. Two "%X"
        // in 6 characters with a value of 10 give 6 + 2 * (10 - 2) = 22.
        const qsizetype grown = text.size() + text.count(entry.fsPattern) * (value.size() - entry.fsPattern.size());
        if (grown > cMaxInsertedLength) {
            TMsg::Error("Variable substitution stopped at \"%s\": the text would exceed %d characters",
                { entry.fsPattern, static_cast<long long>(cMaxInsertedLength) });
            // Replacements made so far stay in the returned text; this pattern and those of later
            // variables remain as written.
            break;
        }
        text.replace(entry.fsPattern, value);
        report += Format("%s=\"%s\"; ", { entry.fsPattern, value });
    }
    if (!report.isEmpty())
        TMsg::Trace(QStringLiteral("Replaced variables: ") + report);
    return text;
}

void TVariableManager::ResetValues()
{
    // Variables stay declared and keep their types; OnAssigned is not told.
    for (TEntry &entry : FVariables)
        entry.fVariable->Reset();
}

bool TVariableManager::SetIntToStr(const QString &sStrName, const QString &sFormat, std::int64_t aInteger)
{
    QString text;
    try {
        text = Format(sFormat, { static_cast<long long>(aInteger) });
    } catch (const Exception &e) {
        TMsg::Error(QStringLiteral("Integer to string converstion failed: ") + e.Message());
        return false;
    }
    // Outside the try block: a bad format is logged and returns false, but a target of another
    // type still raises to the caller.
    SetValue(sStrName, text);
    return true;
}

bool TVariableManager::SetStrToStr(const QString &aString, const QString &aStrVarName, const QString &aFormat)
{
    SetValue(aStrVarName, FillHashPlaceholders(aString, aFormat));
    return true;
}
