#include "ExprCompiler.h"

using namespace ExprCompile;

// The index of the ")" that closes the "(" at aOpen, or -1.
int TExprCompiler::Match(int aOpen, int aEnd) const
{
    int depth = 0;
    for (int i = aOpen; i < aEnd; ++i) {
        if (IsLeftBracket(W[i]))
            ++depth;
        else if (IsRightBracket(W[i]) && --depth == 0)
            return i;
    }
    return -1;
}

std::unique_ptr<TExprCompiler::TStep> TExprCompiler::Build(int aBegin, int aEnd) const
{
    while (aEnd - aBegin >= 2 && IsLeftBracket(W[aBegin]) && Match(aBegin, aEnd) == aEnd - 1) {
        ++aBegin;
        --aEnd;
    }
    if (aEnd <= aBegin)
        Fail(QStringLiteral("Syntax error: function or operand has too few arguments"));
    if (aEnd - aBegin == 1)
        return Leaf(W[aBegin]);
    // Each round takes the next operator or function; what was built so far
    // becomes its first argument, so equal precedence associates to the left.
    std::unique_ptr<TStep> current;
    int at = aBegin;
    while (at < aEnd) {
        const int k = FindAtDepthZero(at, aEnd, [](const TExprWord *w) { return w->GetNFunctionArg() > 0; });
        if (k >= aEnd)
            SyntaxError();
        auto step = std::make_unique<TStep>();
        step->fWord = W[k];
        if (current)
            step->AddArg(std::move(current));
        at = W[k]->GetIsOper() ? AddOperatorArgs(*step, at, k, aEnd) : AddFunctionArgs(*step, at, k, aEnd);
        current = std::move(step);
    }
    return current;
}

std::unique_ptr<TExprCompiler::TStep> TExprCompiler::Leaf(TExprWord *aWord) const
{
    if (aWord->DoubleFunc() == nullptr) // a bracket or separator standing alone
        SyntaxError();
    auto leaf = std::make_unique<TStep>();
    leaf->fWord = aWord;
    return leaf;
}

// The first index in [aFrom, aEnd) at bracket depth 0 whose word matches, or aEnd.
int TExprCompiler::FindAtDepthZero(int aFrom, int aEnd, bool (*aMatch)(const TExprWord *)) const
{
    int depth = 0;
    for (int i = aFrom; i < aEnd; ++i) {
        if (IsLeftBracket(W[i]))
            ++depth;
        else if (IsRightBracket(W[i]) && --depth < 0)
            SyntaxError();
        else if (depth == 0 && aMatch(W[i]))
            return i;
    }
    return aEnd;
}

// The words before the operator at k (from pos) are its left operand; its
// right operand runs to the next operator that binds as loosely or looser.
int TExprCompiler::AddOperatorArgs(TStep &aStep, int aPos, int aOper, int aEnd) const
{
    if (aOper > aPos) {
        if (aStep.fiArgs > 0)
            SyntaxError();
        aStep.AddArg(Build(aPos, aOper));
    }
    if (aStep.fiArgs >= aStep.fWord->GetNFunctionArg())
        return aOper + 1;
    int r = aOper + 1;
    const unsigned prec = aStep.fWord->GetOperPrec();
    for (int depth = 0; r < aEnd; ++r) {
        if (IsLeftBracket(W[r]))
            ++depth;
        else if (IsRightBracket(W[r]) && --depth < 0)
            SyntaxError();
        else if (depth == 0 && W[r]->GetIsOper() && W[r]->GetOperPrec() >= prec)
            break;
    }
    if (r > aOper + 1)
        aStep.AddArg(Build(aOper + 1, r));
    return r;
}

// Builds the bracketed arguments of the function at k; answers the position after them.
int TExprCompiler::AddFunctionArgs(TStep &aStep, int aPos, int aFunc, int aEnd) const
{
    if (aFunc > aPos || aStep.fiArgs > 0)
        SyntaxError();
    if (auto *tmpl = dynamic_cast<TSimpleStringFunction *>(aStep.fWord); tmpl != nullptr && tmpl->IsTemplate())
        Fail(aStep.fWord->Name() + QStringLiteral(" needs string arguments"));
    if (aFunc + 1 >= aEnd || !IsLeftBracket(W[aFunc + 1]))
        return aFunc + 1;
    const int close = Match(aFunc + 1, aEnd);
    if (close < 0)
        SyntaxError();
    int from = aFunc + 2;
    int depth = 0;
    for (int i = from; i <= close; ++i) {
        if (IsLeftBracket(W[i]))
            ++depth;
        else if (IsRightBracket(W[i]) && i < close)
            --depth;
        if (i == close || (depth == 0 && IsComma(W[i]))) {
            aStep.AddArg(Build(from, i));
            from = i + 1;
        }
    }
    return close + 1;
}

void TExprCompiler::CheckArgCounts(const TStep &aStep)
{
    if (aStep.fiArgs != aStep.fWord->GetNFunctionArg())
        Fail(QStringLiteral("Syntax error: function or operand has too few arguments"));
    for (int i = 0; i < aStep.fiArgs; ++i)
        CheckArgCounts(*aStep.fArgs[i]);
}
