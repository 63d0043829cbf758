#pragma once

// The System device's operator dialogs: a message box whose answer passes or
// fails the step, and input boxes for a text that must match a pattern and
// for a number that must lie within limits. They ask through the runner's
// operator interface, so the GUI shows modal dialogs and the headless runner
// answers from its script.

#include "engine/Command.h"

#include <QString>

class TCmdMessageBox : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    void Init(const QString &sParameter) override;
    void Execute(const QString &sParameter) override;

    QString fsCaption;
    QString fsText;
    unsigned fiButton = 0;
};

class TCmdInputBoxStr : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    void Init(const QString &sParameter) override;
    void Execute(const QString &sParameter) override;

    QString fsCaption;
    QString fsPrompt;
    QString fsDefault;
    QString fsExpected;
    QString fsVariableName;

private:
    ECmdResult Judge(const QString &aInput);
};

class TCmdInputBoxValue : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    void Init(const QString &sParameter) override;
    void Execute(const QString &sParameter) override;
    void Cancel() override;

    QString fsCaption;
    QString fsPrompt1;
    QString fsPrompt2;
    QString fsDefault;
    double fdValueMin = 0.0;
    double fdValueMax = 0.0;
    QString fsVariableName;

private:
    // Asks until the answer is a number; false when the operator gave up.
    bool AskNumber(double &aValue);
    void Judge(double aValue);
    bool fbCancelled = false;
};
