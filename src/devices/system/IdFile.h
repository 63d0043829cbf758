#pragma once

// GetNextID and RegisterID: serial numbers handed out from a shared ID file,
// optionally restricted to ranges. A number counts as used only once it is
// registered, so a unit that fails before does not consume it; until then
// the station that got it holds a lease on it (IdLeases.h).

#include "engine/Command.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Inclusive ranges faMin[i]..faMax[i], in the order of the file.
class TRange
{
public:
    // Items separated by ";" or blanks, each min..max; others are skipped.
    // Returns the number of ranges.
    int Init(const QString &aText);
    int Count() const { return int(faMin.size()); }
    bool ValueInRange(std::int64_t aValue) const;
    // aValue + iStep, moved up to the next range where it lies below one;
    // false when it lies beyond every range (or would overflow).
    bool GetNextValue(std::int64_t &aValue, std::int64_t iStep) const;
    // "%d:%d..%d; " for each range, counted from 1.
    QString BoundaryInfo() const;

    std::vector<std::int64_t> faMin;
    std::vector<std::int64_t> faMax;
};

class TCmdIdBase : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    void Init(const QString &sParameter) override;

    QString fsSourceFile;
    QString fsVariableName;
    // The fleet database's pool that serves the file ("FleetIds"); empty:
    // the file itself.
    QString fsPool;

    // Told of each ID a step hands out or registers: the serial of the unit
    // under test, for a front end to show.
    static inline std::function<void(const QString &sId)> OnUnitId;

protected:
    static void UnitId(const QString &sId)
    {
        if (OnUnitId)
            OnUnitId(sId);
    }
    // Sets the error text, logs it and fails the step.
    void Fail(const std::exception &aError);
};

class TCmdIdGetNext : public TCmdIdBase
{
public:
    explicit TCmdIdGetNext(TDevice *AOwner);
    ~TCmdIdGetNext() override;
    using TCommand::Init;
    void Init(const QString &sParameter) override;
    void Execute(const QString &sParameter) override;

    bool fbSortedList = false;
    std::unique_ptr<TRange> fRanges;

private:
    void ReadHeader();
};

class TCmdIdRegister : public TCmdIdBase
{
public:
    using TCmdIdBase::TCmdIdBase;
    using TCommand::Init;
    void Init(const QString &sParameter) override;
    void Execute(const QString &sParameter) override;
};
