#pragma once

// What the engine tests run on: a device whose commands conclude at once or
// after a timer with a chosen result, a scripted operator, a message catcher
// and a few helpers that build a tree the way the definition keywords do.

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

struct TFinalDialogCall {
    bool fbPassed;
    QStringList fFailures;
};

class TFakeOperator : public TOperator
{
public:
    QString AskOperatorName(const QString &sCurrent) override;
    EDialogAnswer MessageBox(const QString &sCaption, const QString &sText, EDialogButtons eButtons) override;
    QString InputBox(const QString &sCaption, const QString &sPrompt, const QString &sDefault) override;
    void InformationBox(const QString &sText) override;
    void QueueFailedJob(TJob *aJob) override;
    bool ShowQueuedError(const QString &sOperatorName) override;
    bool ShowFinalDialog(bool bPassed, const QStringList &aFailures) override;
    bool SkipErrors() const override { return fbSkipErrors; }
    void ShowTestCaseHeader(const QString &sText) override { fHeaders << sText; }
    void LoadDefinitionFile(const QString &sFileName) override;

    // Answers.
    QString fsName = QStringLiteral("Tester");
    int fiNextRuns = 0; // how many final dialogs answer "Next"
    bool fbStopAfterError = false;
    bool fbSkipErrors = false;
    std::function<void(const QString &)> fOnLoad;
    // Not empty: the error report raises with this text (a printer gone).
    QString fsErrorReportFails;

    // What it was asked.
    int fiNameAsked = 0;
    QStringList fInfoBoxes;
    QStringList fQueuedJobs;
    int fiErrorReportsShown = 0;
    std::vector<TFinalDialogCall> fFinalDialogs;
    QStringList fHeaders;
    QStringList fLoaded;
    // Called inside ShowFinalDialog, to look at the runner then.
    std::function<void()> fOnFinal;
};

struct TCaughtMsg {
    TMsgTypeId fType;
    QString fsText;
};

// Collects every message while it lives.
class TMsgCatcher
{
public:
    TMsgCatcher();
    ~TMsgCatcher();
    bool Has(TMsgTypeId aType, const QString &aText) const;
    int Count(TMsgTypeId aType, const QString &aText) const;
    QStringList Texts(TMsgTypeId aType) const;
    std::vector<TCaughtMsg> fCaught;
};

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
