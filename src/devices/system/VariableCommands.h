#pragma once

// The System device's commands that compute with the definition's variables
// and fill the value log: assignments (plain, with escape tags, on a
// condition), integer and string formatting, calculations, boolean checks
// and recording a value in a value-log column.

#include "engine/Command.h"

#include <QString>

#include <functional>

class TCmdAssignVariable : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    void Init(const QString &sParameter) override;
    void Execute(const QString &sParameter) override;

    QString fsValue;
    QString fsVariableName;

protected:
    // The text stored for a substituted value; AssignVariableEx expands tags.
    virtual QString Prepare(const QString &aText) const { return aText; }
    virtual QString ClassName() const { return QStringLiteral("TCmdAssignVariable"); }
    virtual void TraceUpdated() const;
};

class TCmdAssignVariableEx : public TCmdAssignVariable
{
public:
    using TCmdAssignVariable::TCmdAssignVariable;

protected:
    QString Prepare(const QString &aText) const override;
    QString ClassName() const override { return QStringLiteral("TCmdAssignVariableEx"); }
    void TraceUpdated() const override;
};

class TCmdAssignVarConditionally : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    void Init(const QString &sParameter) override;
    void Execute(const QString &sParameter) override;

    QString fsCondition;
    QString fsTrueValue;
    QString fsFalseValue;
    QString fsVariableName;

private:
    ECmdResult Assign();
};

class TCmdVarToVarBase : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    void Init(const QString &sParameter) override;

    QString fsVarNameA;
    QString fsVarNameB;
    QString fsFormat;

protected:
    // Runs one formatting and concludes: crDone when it returns true, an
    // error it raises is logged and fails the step.
    void ConcludeFormatting(const std::function<bool()> &aFormat);
};

class TCmdIntToStr : public TCmdVarToVarBase
{
public:
    using TCmdVarToVarBase::TCmdVarToVarBase;
    using TCommand::Init;
    void Init(const QString &sParameter) override;
    void Execute(const QString &sParameter) override;
};

class TCmdStrToStr : public TCmdVarToVarBase
{
public:
    using TCmdVarToVarBase::TCmdVarToVarBase;
    using TCommand::Init;
    void Init(const QString &sParameter) override;
    void Execute(const QString &sParameter) override;
};

class TCmdCalculate : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    void Init(const QString &sParameter) override;
    void Execute(const QString &sParameter) override;

    QString fsTerm;
    QString fsVariableName;

private:
    // Stores the term's value by the variable's type; raises on any error.
    void Store(const QString &aTerm);
};

class TCmdEvaluate : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    void Init(const QString &sParameter) override;
    void Execute(const QString &sParameter) override;

    QString fsTerm;

private:
    TMeasurement Measurement(const QString &sEvaluated, bool bTrue) const;
};

class TCmdAssignValueLog : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    void Init(const QString &sParameter) override;
    void Execute(const QString &sParameter) override;

    QString fsValue;
};
