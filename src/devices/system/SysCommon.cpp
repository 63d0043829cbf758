#include "devices/system/SysCommon.h"

#include "engine/Command.h"
#include "engine/Operator.h"
#include "engine/ProcessRunner.h"
#include "foundation/Msg.h"
#include "foundation/StringUtils.h"
#include "variables/ExpressionParser.h"

namespace SysCmd {

QString SharedName(QStringView aName)
{
    thread_local QString last;
    // The same name again returns the stored string, which shares its data, without a new
    // allocation. Each thread has its own copy, so no lock is needed.
    if (last != aName)
        last = aName.toString();
    return last;
}

void RequireValues(const TCommaSeparatedValue &aValues, int iMinimum, const QString &aFormat)
{
    RequireValues(aValues.ValueCount(), iMinimum, aFormat);
}

void RequireValues(int iCount, int iMinimum, const QString &aFormat)
{
    if (iCount < iMinimum)
        throw Exception(aFormat, { iCount, iMinimum });
}

static void ReportMissing(TCommand *aCmd, const QString &aText)
{
    // Passing no command asks silently: the caller just gets null.
    if (aCmd)
        Failed(aCmd, aText);
}

TProcessRunner *Runner(TCommand *aCmd)
{
    TProcessRunner *runner = TProcessRunner::Current();
    if (!runner)
        ReportMissing(aCmd, QStringLiteral("No test process runner available!"));
    return runner;
}

TOperator *Operator(TCommand *aCmd)
{
    TProcessRunner *runner = Runner(aCmd);
    if (!runner)
        return nullptr;
    TOperator *op = runner->Operator();
    if (!op)
        ReportMissing(aCmd, QStringLiteral("No operator available!"));
    return op;
}

QString OperatorName()
{
    TProcessRunner *runner = TProcessRunner::Current();
    return runner ? runner->OperatorName() : QString();
}

bool EvaluateCondition(const QString &aTerm, bool &aResult, QString &aError)
{
    // The return value says whether the term could be evaluated and aResult what it gave. An empty
    // term counts as evaluated, with the result false.
    aResult = false;
    aError.clear();
    const QString term = Trim(aTerm);
    if (term.isEmpty())
        return true;
    try {
        TExpressionParser parser;
        aResult = parser.GetAsBoolean(parser.AddExpression(term));
        return true;
    } catch (const std::exception &e) {
        aError = ErrorMessage(e);
        return false;
    }
}

QString ErrorMessage(const std::exception &aError)
{
    // Exception keeps its message as a QString; other exceptions offer only bytes, which are read
    // as UTF-8.
    if (auto *e = dynamic_cast<const Exception *>(&aError))
        return e->Message();
    return QString::fromUtf8(aError.what());
}

ECmdResult Failed(TCommand *aCmd, const QString &aText)
{
    // Needs a command, unlike ReportMissing. The result is constant so that callers can return it
    // directly.
    aCmd->SetErrorText(aText);
    TMsg::Error(aText);
    return crFailed;
}

ECmdResult Failed(TCommand *aCmd, const std::exception &aError, const QString &aPrefix)
{
    return Failed(aCmd, aPrefix + ErrorMessage(aError));
}

} // namespace SysCmd
