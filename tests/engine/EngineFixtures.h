#pragma once

// What the engine tests run on: a device whose commands conclude at once or
// after a timer with a chosen result, the scripted operator and the message
// catcher of the test support, and a few helpers that build a tree the way
// the definition keywords do.

#include "MsgCatcher.h"
#include "ScriptOperator.h"
#include "engine/Command.h"
#include "engine/Device.h"
#include "engine/Job.h"
#include "engine/Operator.h"
#include "engine/ProcessRunner.h"

#include <QStringList>
#include <QTimer>

#include <memory>
#include <vector>

// "Run": value 1 the result (Done, Ok, Failed, Cancelled, Break, Unknown,
// Throw, Hold = never concludes by itself), value 2 a delay in ms (0 or
// missing: concludes inside Execute), value 3 the error text.
// "Goto": value 1 the target, "Exit": SetExitAfterFailure, "Shared": one
// shared instance concluding crDone.
class TCmdTestRun : public TCommand
{
public:
    explicit TCmdTestRun(TDevice *AOwner);
    ~TCmdTestRun() override;
    using TCommand::Init;
    void Init(const QString &sDefinition) override;
    void Execute(const QString &sParameter) override;
    void Cancel() override;

    QString fsResult;
    int fiDelay = 0;
    QString fsError;
    int fiExecuted = 0;
    int fiCancelled = 0;

    static int Destroyed;
    // The address of a local in every Execute: recursion shows as spread.
    static const char *StackLow;
    static const char *StackHigh;

private:
    void Finish();
    QTimer fTimer;
};

class TCmdTestGoto : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    void Init(const QString &sDefinition) override;
    void Execute(const QString &sParameter) override;
    QString fsTarget;
};

class TCmdTestExit : public TCommand
{
public:
    using TCommand::TCommand;
    void Execute(const QString &sParameter) override;
};

class TCmdTestShared : public TCommand
{
public:
    using TCommand::TCommand;
    TCommand *Init(const QString &sFunctionName, const QString &sParameter) override;
    using TCommand::Init;
    void Execute(const QString &sParameter) override;
};

class TTestDevice : public TDevice
{
public:
    TTestDevice();
    ~TTestDevice() override;
    void Info(QString &sName, QString &sVersion) const override;
    // "TestDevice;Name[;FailInit]"
    void Init(const QString &sDefinition) override;

    QString fsDefinition;
    static int Destroyed;
    // Step names in the order they executed, over all test devices.
    static QStringList Executed;
};

void RegisterTestDevice();

// Builds trees as the keyword pass does.
class TTreeBuilder
{
public:
    TTreeBuilder(TProcessRunner &aRunner, TDevice *aDevice)
        : fRunner(aRunner)
        , fDevice(aDevice)
    {
    }
    TTestNode *Case(const QString &sLabel, TTestNode *aParent = nullptr, bool bExpanded = false);
    TTestNode *Final(const QString &sLabel, TTestNode *aParent = nullptr);
    // sParameter as written between the parentheses of Dev.Run(...).
    TTestNode *Step(const QString &sFunction, const QString &sParameter, TTestNode *aParent);
    TTestNode *Dummy(const QString &sLabel, TTestNode *aParent);
    // Attaches the runner and makes the process ready.
    void Ready();

    TProcessRunner &fRunner;
    TDevice *fDevice;
};

// The first quoted text of a parameter line: the step's label.
QString FirstQuoted(const QString &sParameter);
