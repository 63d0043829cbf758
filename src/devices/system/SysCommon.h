#pragma once

// What the System commands share: the parameter-count check, the runner and operator of the running process, and
// the evaluation of a condition with a parser of its own.

#include "engine/Command.h"
#include "foundation/CommaSeparatedValue.h"

#include <QString>

class TOperator;
class TProcessRunner;

namespace SysCmd {

// Step after step names the same variable: a name equal to the one the
// step before kept is shared with it instead of being stored once more.
QString SharedName(QStringView aName);

// Raises the plain error aFormat (count, minimum) when there are too few values.
void RequireValues(const TCommaSeparatedValue &aValues, int iMinimum,
    const QString &aFormat = QStringLiteral("Number of parameters found: %d < %d needed parameters!"));
void RequireValues(int iCount, int iMinimum,
    const QString &aFormat = QStringLiteral("Number of parameters found: %d < %d needed parameters!"));

// The runner of the process; null outside one. With aCmd given, a missing
// runner (or operator) is set as its error text and logged.
TProcessRunner *Runner(TCommand *aCmd = nullptr);
TOperator *Operator(TCommand *aCmd = nullptr);
QString OperatorName();

// Evaluates aTerm as a boolean with a new parser. An empty term is false.
// Returns false with the parser's message in aError when it cannot be
// evaluated.
bool EvaluateCondition(const QString &aTerm, bool &aResult, QString &aError);

// The message of any exception the commands catch while executing.
QString ErrorMessage(const std::exception &aError);

// Makes aText the step's error text and logs it as an error; returns
// crFailed for the caller to conclude with. aPrefix goes before the
// exception's message.
ECmdResult Failed(TCommand *aCmd, const QString &aText);
ECmdResult Failed(TCommand *aCmd, const std::exception &aError, const QString &aPrefix = QString());

} // namespace SysCmd
