#pragma once

// The one store of the definition's typed variables: declaration, typed and
// textual access, reset, and the substitution of "%Name" references into the
// text parameters of commands. Main thread only.

#include <QString>

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

enum EConfirmTypes { ectNone = 0, ectIsDeclared = 1, ectIsInteger = 2, ectIsFloat = 3, ectIsString = 4 };

enum EVariableTypes { evtNone = 0, evtInteger = 1, evtFloat = 2, evtString = 3 };

// A variable value. Only the three typed forms below exist.
class TVariable
{
public:
    virtual ~TVariable() = default;
    virtual QString AsString() const = 0;
    virtual EVariableTypes Type() const = 0;
    virtual void Reset() = 0;

protected:
    TVariable() = default;
};

class TVariableInt : public TVariable
{
public:
    explicit TVariableInt(std::int64_t aValue = 0)
        : fiValue(aValue)
    {
    }
    QString AsString() const override;
    EVariableTypes Type() const override { return evtInteger; }
    void Reset() override { fiValue = 0; }
    void Set(std::int64_t aValue) { fiValue = aValue; }

    std::int64_t fiValue;
};

class TVariableReal : public TVariable
{
public:
    explicit TVariableReal(double aValue = 0.0)
        : frValue(aValue)
    {
    }
    // "%g" with 15 significant digits and the process-wide decimal separator.
    QString AsString() const override;
    EVariableTypes Type() const override { return evtFloat; }
    void Reset() override { frValue = 0.0; }
    void Set(double aValue) { frValue = aValue; }

    double frValue;
};

class TVariableStr : public TVariable
{
public:
    explicit TVariableStr(const QString &aValue = QString())
        : fsValue(aValue)
    {
    }
    QString AsString() const override { return fsValue; }
    EVariableTypes Type() const override { return evtString; }
    void Reset() override { fsValue.clear(); }
    void Set(const QString &aValue) { fsValue = aValue; }

    QString fsValue;
};

class TVariableManager
{
public:
    static TVariableManager *Instance();
    static void InstanceRelease();

    TVariableManager() = default;
    TVariableManager(const TVariableManager &) = delete;
    TVariableManager &operator=(const TVariableManager &) = delete;

    // Create the variable, or set an existing one of the same type; another
    // type raises 0A120A / 0A1214 / 0A121E "Invalid data type for variable".
    void SetValue(const QString &sName, std::int64_t iValue);
    void SetValue(const QString &sName, double rValue);
    void SetValue(const QString &sName, const QString &sValue);
    // Any other integer type (int, qint64, ...) is an integer variable, and a
    // string literal a string one, instead of an ambiguous or wrong overload.
    template <std::integral I>
    requires(!std::same_as<I, std::int64_t> && !std::same_as<I, bool>) void SetValue(const QString &sName, I iValue)
    {
        SetValue(sName, std::int64_t(iValue));
    }
    void SetValue(const QString &sName, const char *sValue) { SetValue(sName, QString::fromUtf8(sValue)); }

    // Converts the text to the variable's type; logs and returns false on failure.
    bool Update(const QString &aName, const QString &aValue);
    bool Confirm(const QString &aName, EConfirmTypes aConfirm) const;
    EVariableTypes GetType(const QString &aName) const;

    std::int64_t GetAsInt(const QString &sName) const;
    double GetAsReal(const QString &sName) const;
    QString GetAsStr(const QString &sName) const;

    QString InsertValues(const QString &sText) const;
    void ResetValues();

    bool SetIntToStr(const QString &sStrName, const QString &sFormat, std::int64_t aInteger);
    bool SetStrToStr(const QString &aString, const QString &aStrVarName, const QString &aFormat);

    // Told of every value stored or updated, by the variable's name as first
    // written (the run record: which step last assigned a variable).
    static inline std::function<void(const QString &sName)> OnAssigned;

    int Count() const { return int(FVariables.size()); }
    // The name as first written and the variable, in creation order.
    QString NameAt(int aIndex) const { return FVariables.at(size_t(aIndex)).fsName; }
    const TVariable *VariableAt(int aIndex) const { return FVariables.at(size_t(aIndex)).fVariable.get(); }

private:
    struct TEntry {
        QString fsName;
        QString fsPattern; // "%" + name, built once for InsertValues
        std::unique_ptr<TVariable> fVariable;
    };

    TVariable *Find(const QString &aName) const;
    bool UpdateValue(const QString &aName, const QString &aValue);
    template <class TVar, class TValue>
    void Store(const QString &sName, const TValue &aValue, std::uint32_t aMismatchId);

    std::vector<TEntry> FVariables;
};
