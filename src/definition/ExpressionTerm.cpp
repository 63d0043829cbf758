#include "LoadCondition.h"

#include "variables/ExpressionParser.h"

bool ExpressionTermIsTrue(const QString &aTerm)
{
    TExpressionParser parser;
    return parser.GetAsBoolean(parser.AddExpression(aTerm));
}
