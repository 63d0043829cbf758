#include "LoadCondition.h"

#include "foundation/Msg.h"

#if __has_include("variables/ExpressionParser.h")
#include "variables/ExpressionParser.h"

bool ExpressionTermIsTrue(const QString &aTerm)
{
    TExpressionParser parser;
    const int index = parser.AddExpression(aTerm);
    return parser.GetAsBoolean(index);
}
#else
bool ExpressionTermIsTrue(const QString &)
{
    throw Exception("Expression compiler not available");
}
#endif
