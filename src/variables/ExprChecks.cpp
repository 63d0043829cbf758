/*
 * Checks the word sequence W and rewrites it in place. CheckBrackets looks at nesting,
 * CheckAndTransform walks the words once, simplifying signs and negations before it checks each
 * neighbourhood, and StringPass replaces string operands and what joins them by single words.
 * Errors leave as EParserException. Since words are erased on the way, positions and sizes must be
 * read afresh after each change.
 */
#include "ExprCompiler.h"

#include <cmath>
#include <typeinfo>

using namespace ExprCompile;

namespace {

// typeid compares the exact class, so an object of a derived class does not count.
bool IsNumberLiteral(const TExprWord *w)
{
    return typeid(*w) == typeid(TDoubleConstant);
}

// An exponent written as a whole number is raised by multiplication. A text
// without decimal separator is not enough: 1e-3 has none and is no whole
// number, and 1e300 is beyond what an integer exponent can hold.
bool IsWholeExponent(const TExprWord *w, QChar aDecimSeparator)
{
    if (!IsNumberLiteral(w) || w->Name().contains(aDecimSeparator))
        return false;
    // 1e3 is whole and passes, while 1e-3 fails the comparison with its rounded value 0. The bound
    // keeps the exponent within what Round accepts.
    const double value = static_cast<const TDoubleConstant *>(w)->Value();
    return value == std::nearbyint(value) && std::fabs(value) < 9223372036854775808.0;
}

} // namespace

void TExprCompiler::CheckBrackets() const
{
    int depth = 0;
    for (const TExprWord *w : W) {
        if (IsLeftBracket(w))
            ++depth;
        else if (IsRightBracket(w))
            --depth;
        // Tested inside the loop, so the depth at any point counts, not the final one: 200 open
        // brackets pass, 201 fail.
        if (depth > cMaxBracketDepth)
            Fail(QStringLiteral("Expression is nested too deeply"));
    }
    // Only the total is compared; ")(" gets through here and is refused by CheckAt.
    if (depth != 0)
        throw EParserException(QStringLiteral("Unequal brackets"));
}

void TExprCompiler::CheckAndTransform()
{
    for (int i = 0; i < int(W.size()); ++i) {
        TransformAt(i);
        // TransformAt can erase the last words: for "not not" alone nothing is left at position i
        // to check.
        if (i < int(W.size()))
            CheckAt(i);
    }
}

void TExprCompiler::TransformAt(int aPos)
{
    auto isSign = [&](int j) {
        return j < int(W.size()) && (W[j]->Name() == QLatin1String("-") || W[j]->Name() == QLatin1String("+"));
    };
    const TExprWord *prev = aPos > 0 ? W[aPos - 1] : nullptr;
    // A sign is unary at the start, after a comma or left bracket, or after a two-operand
    // operator. After a one-operand word such as "!" it stays binary, as in 5! - 3.
    if (isSign(aPos)
        && (prev == nullptr || IsComma(prev) || IsLeftBracket(prev)
            || (prev->GetIsOper() && prev->GetNFunctionArg() == 2))) {
        int j = aPos;
        int minus = 0;
        for (; isSign(j); ++j)
            minus += W[j]->Name() == QLatin1String("-") ? 1 : 0;
        // The whole run shrinks to one word: three minus signs become "-@", two with a plus
        // between them "+@".
        W.erase(W.begin() + aPos + 1, W.begin() + j);
        W[aPos] = Word(minus % 2 != 0 ? "-@" : "+@");
    }
    auto isNot = [&](int j) { return j < int(W.size()) && W[j]->Name() == QLatin1String("not"); };
    if (isNot(aPos) && (prev == nullptr || IsLeftBracket(prev) || prev->GetIsOper())) {
        int j = aPos;
        while (isNot(j))
            ++j;
        // Pairs cancel: three "not" leave one, two leave none.
        const int keep = (j - aPos) % 2;
        W.erase(W.begin() + aPos + keep, W.begin() + j);
    }
}

void TExprCompiler::CheckAt(int aPos)
{
    const int n = int(W.size());
    TExprWord *w = W[aPos];
    TExprWord *next = aPos + 1 < n ? W[aPos + 1] : nullptr;
    const TExprWord *prev = aPos > 0 ? W[aPos - 1] : nullptr;
    if (next != nullptr && w->IsVariable() && next->IsVariable())
        Fail(w->Name() + QStringLiteral(" two space limited variables/constants"));
    // Found at the name, one position before the bracket check further down would fire, so the
    // message can name the function.
    if (next != nullptr && dynamic_cast<TGeneratedVariable *>(w) != nullptr && IsLeftBracket(next))
        Fail(w->Name() + QStringLiteral(" is an unknown function"));
    if (IsLeftBracket(w) && (next == nullptr || IsRightBracket(next)))
        Fail(QStringLiteral("Empty brackets ()"));
    if (IsRightBracket(w) && next != nullptr && IsLeftBracket(next))
        Fail(QStringLiteral("Missing operand between )("));
    if (IsRightBracket(w) && next != nullptr && next->IsVariable())
        Fail(QStringLiteral("Missing operand between ) and constant/variable"));
    if (IsLeftBracket(w) && prev != nullptr && prev->IsVariable())
        Fail(QStringLiteral("Missing operand between constant/variable and ("));
    // x ^ 3 becomes "^@" and is multiplied out by IntPower. A sign word after "^" is no literal
    // and leaves it unchanged.
    if (w->Name() == QLatin1String("^") && next != nullptr && IsWholeExponent(next, P.FDecimSeparator))
        W[aPos] = Word("^@");
}

// Binds string operands to the string functions and operators between them.
void TExprCompiler::StringPass()
{
    auto isString = [&](int j) { return j >= 0 && j < int(W.size()) && W[j]->GetVarType() == vtString; };
    // Runs from right to left, so erasing words behind p does not shift the ones still to be
    // visited.
    for (int p = int(W.size()) - 2; p >= 0; --p) {
        if (!isString(p))
            continue;
        auto *tmpl = p >= 2 ? dynamic_cast<TSimpleStringFunction *>(W[p - 2]) : nullptr;
        if (tmpl != nullptr && tmpl->IsTemplate()) {
            // p is the first argument: the name is at p - 2, the bracket at p - 1, and a second
            // argument at p + 2 after a comma.
            const bool two = isString(p + 2) && p + 3 < int(W.size()) && IsComma(W[p + 1]) && IsRightBracket(W[p + 3]);
            const bool one = !two && p + 1 < int(W.size()) && IsRightBracket(W[p + 1]);
            if (!IsLeftBracket(W[p - 1]) || (!two && !one))
                continue;
            TExprWord *right = two ? W[p + 2] : nullptr;
            TSimpleStringFunction *word = dynamic_cast<TVaryingStringFunction *>(tmpl) != nullptr
                ? new TVaryingStringFunction(tmpl->Name(), tmpl->GetDescription(), tmpl->StringFunc(), W[p], right)
                : new TSimpleStringFunction(tmpl->Name(), tmpl->GetDescription(), tmpl->StringFunc(), W[p], right);
            P.ConstantsList.Insert(word);
            // Removes both brackets and what they enclose, five words with two arguments and three
            // with one; the name's place then takes the bound word.
            W.erase(W.begin() + p - 1, W.begin() + p + (two ? 4 : 2));
            W[p - 2] = word;
            p -= 2;
        } else if (isString(p + 2)) {
            auto *word = new TLogicalStringOper(W[p + 1]->Name(), W[p], W[p + 2]);
            P.ConstantsList.Insert(word);
            W.erase(W.begin() + p + 1, W.begin() + p + 3);
            W[p] = word;
        }
    }
}
