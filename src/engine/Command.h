#pragma once

// The command contract every device follows. One command object executes a
// test step: Init binds it to the step's parameters at load time, Execute
// starts the step, and the command concludes exactly once, now or later on
// the main thread, by setting CmdResult and calling OnResult.

#include "engine/Measurement.h"
#include "foundation/BlockPool.h"
#include "foundation/Format.h"
#include "foundation/Msg.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TDevice;

// A command's result handler, kept apart from the command: of the many
// commands of a large definition only the running ones have one. Assigned,
// tested and copied as the handler itself.
class TResultHandler
{
public:
    TResultHandler() = default;
    TResultHandler(const TResultHandler &) = delete;
    TResultHandler &operator=(const TResultHandler &) = delete;

    TResultHandler &operator=(std::nullptr_t)
    {
        FHandler.reset();
        return *this;
    }
    TResultHandler &operator=(TNotifyEvent aHandler)
    {
        if (aHandler)
            FHandler = std::make_unique<TNotifyEvent>(std::move(aHandler));
        else
            FHandler.reset();
        return *this;
    }
    explicit operator bool() const { return FHandler != nullptr; }
    // Called through a copy only (the handler may clear itself meanwhile):
    // no call operator, which also keeps std::function from wrapping it.
    operator TNotifyEvent() const { return FHandler ? *FHandler : TNotifyEvent(); }

private:
    std::unique_ptr<TNotifyEvent> FHandler;
};

enum ECmdResult : std::uint8_t {
    crUnknown = 0,
    crDone = 1,
    crFailed = 2,
    crCancelled = 3,
    crOk = 4,
    crBreak = 5,
};

class TCommand : public TPooled
{
public:
    // A command always belongs to a device: a null owner raises 10020A.
    explicit TCommand(TDevice *AOwner);
    virtual ~TCommand() = default;

    TCommand(const TCommand &) = delete;
    TCommand &operator=(const TCommand &) = delete;

    TDevice *Owner() const { return FOwner; }

    // Set by the job before each execution, cleared when the result arrives
    // or on cancel. Sender is the command.
    TResultHandler OnResult;

    QString fsLogValName;
    // Beside the flags below: no padding of their own in every command.
    ECmdResult CmdResult = crUnknown;
    bool fbAdmitErrorText = true;

    QString ErrorText() const { return FsErrorText ? *FsErrorText : QString(); }
    // Cut to MaxShownText characters (BoundedText).
    void SetErrorText(const QString &aText);
    void SetErrorTextFmt(const QString &aFormat, const TFormatArgs &aArgs);

    // Common parameter handling: the "§" name after the caption's quoted
    // text becomes the value-log column of this command.
    virtual void Init(const QString &sDefinition);
    // Binds a step: returns the command that executes it (this for shared
    // commands, a new object owned by the device for factory-made ones).
    // The base raises 10040A.
    virtual TCommand *Init(const QString &sFunctionName, const QString &sParameter);
    // Starts the step; sParameter is the step's name as shown in the tree.
    virtual void Execute(const QString &sParameter) = 0;
    // Overrides stop their own activity first, then call this.
    virtual void Cancel();

    // Records aValue under fsLogValName in the value log, if a name is set.
    void LogValue(const QString &aValue);
    // Told of every value LogValue records (the run's results record).
    static inline std::function<void(const QString &sName, const QString &sValue)> OnValueLogged;
    // For a command that logs several values (one per channel): registers
    // one more column, warning "Log value \"%s\" not unique!" as Init does,
    // and records a value under it.
    static void RegisterLogValue(const QString &aName);
    static void LogValue(const QString &aName, const QString &aValue);

    // Told of every value a step judged (the run's results record); while
    // it is unset, commands make no measurements.
    static inline std::function<void(TMeasurement &&aMeasurement)> OnMeasured;
    static bool Measuring() { return bool(OnMeasured); }
    // Told of the unit's ID a step registered (RegisterID).
    static inline std::function<void(const QString &sId)> OnUnitIdentified;
    static void UnitIdentified(const QString &sId);

protected:
    // Sets the result and reports it. The handler is copied first: the job
    // clears OnResult from inside the call.
    void Conclude(ECmdResult aResult);
    // Hands aMeasurement to OnMeasured; one without a name or qualifier
    // takes the command's value-log name.
    void Measure(TMeasurement aMeasurement) const;

private:
    // Set once a device keeps the object: it is freed by that device only,
    // however often and wherever it is listed.
    friend class TDevice;
    bool fbOwnedByDevice = false;

    TDevice *FOwner;
    // Only a failed step has one: a pointer instead of a string in every
    // command of a large definition.
    std::unique_ptr<QString> FsErrorText;
};

// Base of commands that compare a number with a lower and an upper limit and
// may store it in a floating-point variable.
class TCmdAnalyser : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;

    QString fsMinOffset;
    double frMinValue = 0.0;
    QString fsMaxOffset;
    double frMaxValue = 0.0;
    QString fsVariableName;

    void SetMinLimit(const QString &aText);
    void SetMaxLimit(const QString &aText);
    // The constant plus the offset variable's value at the time of the call.
    double MinValue() const;
    double MaxValue() const;
    void SetResultVariable(const QString &aName);
    void StoreResult(double aValue);
    // A text that is no number was judged and failed: measured without a
    // value, against the limits as far as they can be evaluated now.
    void MeasureNoNumber(const QString &aText) const;

private:
    static void ParseLimit(const QString &aText, QString &aOffset, double &aValue);
    static double LimitValue(const QString &aOffset, double aValue);
};

// The per-device factory: one object listed under every function name that
// makes a new command per step. A device derives its own TCmdCreateCmd from
// it (or uses it as it is) and adds its functions in their fixed order.
class TCmdFactory : public TCommand
{
public:
    using TCreator = std::function<std::unique_ptr<TCommand>(TDevice *aOwner)>;

    // sLogFormat: the debug line of Init with the function name and the
    // parameter text, e.g. "DeviceSys TCmdCreateCmd.Init: \"%s\" \"%s\"".
    // iUnknownId: "Unknown function \"%s\" found!". iExecuteId: Execute of
    // the factory itself (value = length of the step name).
    TCmdFactory(TDevice *AOwner, const QString &sLogFormat, std::uint32_t iUnknownId, std::uint32_t iExecuteId);

    void Add(const QString &sFunctionName, TCreator aCreator);
    template <class T> void Add(const QString &sFunctionName)
    {
        Add(sFunctionName, [](TDevice *aOwner) { return std::unique_ptr<TCommand>(new T(aOwner)); });
    }
    // Lists this factory in the owner's command list under every function
    // name added so far, in the order they were added.
    void RegisterAll();
    std::vector<QString> FunctionNames() const;

    using TCommand::Init;
    TCommand *Init(const QString &sFunctionName, const QString &sParameter) override;
    void Execute(const QString &sParameter) override;

private:
    struct TEntry {
        QString fsName;
        TCreator fCreator;
    };
    std::vector<TEntry> FEntries;
    QString FsLogFormat;
    std::uint32_t FiUnknownId;
    std::uint32_t FiExecuteId;
};
