#pragma once

// The functions every port device offers: Open, Close, Timeout,
// Monitor.Initialize, Instruct, Send, WaitForResponse, Evaluate.Value (and
// SendJson, WaitForJson from JsonCommands.h), with the factory that makes
// one command per step.

#include "devices/ports/DevicePortBase.h"
#include "engine/Command.h"

#include <QString>

#include <cstdint>

// The number in a response for Evaluate.Value: leading blanks, sign, digits
// with an optional "." fraction and exponent; the whole text, the point
// whatever the locale. False for anything else.
bool ParseResponseNumber(const QString &aText, double &aValue);

// Base of the commands that wait for a response cut out between two tags.
class TCmdData : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;

    QString fsVariableName;
    QString fsStartTag;
    QString fsEndTag;
    QString fsExpected;
    bool fbExpectNoResponse = false;

    TDevicePortBase *Port() const { return static_cast<TDevicePortBase *>(Owner()); }
    // Stops the wait without calling back; the receive buffer is cleared.
    void Cancel() override;

    // The conclusion handlers, called on every arrival and on the timer.
    void ConcludeResponse();
    void ConcludeWithNoResponse();

protected:
    // Reads parameters iFirst.. : start tag, end tag, expected (or
    // "NoResponse"), optional variable (which must be declared, else iVarId).
    void ReadResponseParameters(
        const class TCommaSeparatedValue &aCsv, int iFirst, const QString &sLogPrefix, std::uint32_t iVarId);
    // Disables the timer, ends the wait and reports aResult.
    void Finish(ECmdResult aResult);
    // Sets the handler and sends; a text that cannot be sent fails the
    // command at once and leaves the port ready.
    void StartExchange(const QString &sData);
    // True (after concluding) when the port failed or the timer ran out.
    bool ConcludedByPortState(ECmdResult aTimeoutResult);
};

class TCmdDataSend : public TCmdData
{
public:
    using TCmdData::TCmdData;
    using TCommand::Init;
    QString fsData;
    void Init(const QString &sParameter) override;
    void Execute(const QString &sParameter) override;
};

class TCmdDataWaitForRsp : public TCmdData
{
public:
    using TCmdData::TCmdData;
    using TCommand::Init;
    void Init(const QString &sParameter) override;
    void Execute(const QString &sParameter) override;
};

class TCmdGetValue : public TCmdAnalyser
{
public:
    using TCmdAnalyser::TCmdAnalyser;
    using TCommand::Init;
    QString fsCmd;
    QString fsStartTag;
    QString fsEndTag;

    TDevicePortBase *Port() const { return static_cast<TDevicePortBase *>(Owner()); }
    void Init(const QString &sParameter) override;
    void Execute(const QString &sParameter) override;
    void Cancel() override;
    void ConcludeValue();

private:
    void Finish(ECmdResult aResult);
};

class TCmdTimeout : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    std::uint32_t fnTime = 0;
    void Init(const QString &sParameter) override;
    void Execute(const QString &sParameter) override;
};

class TCmdInitMonitor : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    QString fsConfig;
    void Init(const QString &sParameter) override;
    void Execute(const QString &sParameter) override;
};

class TCmdInstruct : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    QString fsStatement;
    void Init(const QString &sParameter) override;
    void Execute(const QString &sParameter) override;
};

// Open and Close are shared: one object serves every step.
class TCmdOpen : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    TCommand *Init(const QString &sFunctionName, const QString &sParameter) override;
    void Execute(const QString &sParameter) override;
};

class TCmdClose : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    TCommand *Init(const QString &sFunctionName, const QString &sParameter) override;
    void Execute(const QString &sParameter) override;
};

// Every device family has its own factory of this name.
namespace DevicePort {
class TCmdCreateCmd : public TCmdFactory
{
public:
    explicit TCmdCreateCmd(TDevice *AOwner);
};
} // namespace DevicePort

// The port's function table in its fixed order.
void RegisterPortFunctions(TDevicePortBase *aPort);
