#pragma once

// The compiler of the expression language, inside the variables library: it
// reads an expression into words, checks and transforms the word sequence,
// builds the step tree, folds what cannot vary and flattens the tree into
// the chain the parser runs. One file per stage: ExprTokenizer.cpp,
// ExprChecks.cpp, ExprTree.cpp, ExprFolding.cpp; Compile runs them in
// ExpressionParser.cpp.

#include "variables/ExpressionParser.h"

#include <QString>

#include <algorithm>
#include <memory>
#include <vector>

namespace ExprCompile {

inline const QString cPrefix = QStringLiteral("Error in math expression: ");

// Beyond these the compiler's recursion could exhaust the stack; no
// condition written by hand comes near them.
constexpr int cMaxBracketDepth = 200;
constexpr int cMaxTreeDepth = 1000;

[[noreturn]] inline void Fail(const QString &aText)
{
    throw EParserException(cPrefix + aText);
}

inline bool IsLeftBracket(const TExprWord *w)
{
    return w->GetVarType() == vtLeftBracket;
}
inline bool IsRightBracket(const TExprWord *w)
{
    return w->GetVarType() == vtRightBracket;
}
inline bool IsComma(const TExprWord *w)
{
    return w->GetVarType() == vtComma;
}

} // namespace ExprCompile

// One node of the step tree; flattened into TExpressionRec steps.
struct TCustomExpressionParser::TStep {
    TExprWord *fWord = nullptr;
    std::unique_ptr<TStep> fArgs[MaxArg];
    int fiArgs = 0;
    int fiDepth = 1;

    void AddArg(std::unique_ptr<TStep> aArg)
    {
        if (fiArgs >= MaxArg || fiArgs >= fWord->GetNFunctionArg())
            ExprCompile::Fail(QStringLiteral("Syntax error: function or operand has too many arguments"));
        fiDepth = std::max(fiDepth, aArg->fiDepth + 1);
        if (fiDepth > ExprCompile::cMaxTreeDepth)
            ExprCompile::Fail(QStringLiteral("Expression is nested too deeply"));
        fArgs[fiArgs++] = std::move(aArg);
    }
};

class TExprCompiler
{
public:
    using TStep = TCustomExpressionParser::TStep;

    TExprCompiler(TCustomExpressionParser &aParser, const QString &aText)
        : P(aParser)
        , FText(aText)
    {
    }

    TChainPtr Compile();

private:
    void Tokenize(const QString &aText);
    qsizetype ReadToken(const QString &aText, qsizetype aStart) const;
    void AppendToken(const QString &aToken);
    TExprWord *Word(const char *aName) const;
    void CheckBrackets() const;
    void CheckAndTransform();
    void TransformAt(int aPos);
    void CheckAt(int aPos);
    void StringPass();
    int Match(int aOpen, int aEnd) const;
    std::unique_ptr<TStep> Build(int aBegin, int aEnd) const;
    std::unique_ptr<TStep> Leaf(TExprWord *aWord) const;
    int FindAtDepthZero(int aFrom, int aEnd, bool (*aMatch)(const TExprWord *)) const;
    int AddOperatorArgs(TStep &aStep, int aPos, int aOper, int aEnd) const;
    int AddFunctionArgs(TStep &aStep, int aPos, int aFunc, int aEnd) const;
    static void CheckArgCounts(const TStep &aStep);
    void Fold(std::unique_ptr<TStep> &aStep);
    static bool CanVary(const TStep &aStep);
    static TExpressionRec *Flatten(TStep &aStep, std::vector<std::unique_ptr<TExpressionRec>> &aChain);
    static TChainPtr Link(std::vector<std::unique_ptr<TExpressionRec>> &aChain);
    static double *Storage(TExprWord *aWord);
    [[noreturn]] void SyntaxError() const { ExprCompile::Fail(QStringLiteral("Syntax error in expression ") + FText); }

    TCustomExpressionParser &P;
    QString FText;
    std::vector<TExprWord *> W; // the word sequence of the expression
};
