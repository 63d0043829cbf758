/*
 * Turns the text of an expression into a linear chain of steps and runs that chain to get a
 * double. The text is cut into words, the word sequence is checked and rewritten in place, a tree
 * is built from it by precedence, constant parts are folded, and the tree is flattened so that
 * operands come before their users. Steps hold raw pointers to words and to the numbers inside
 * them, so the parser's word lists must outlive the chains. Redefining a word therefore patches
 * the stored chains before the old word is freed.
 */
#include "ExpressionParser.h"

#include "DefaultWords.h"

#include "foundation/Format.h"
#include "foundation/StringUtils.h"

#include <cmath>
#include <limits>
#include <typeinfo>

namespace {

const QString cPrefix = QStringLiteral("Error in math expression: ");

// Beyond these the compiler's recursion could exhaust the stack; no
// condition written by hand comes near them.
constexpr int cMaxBracketDepth = 200;
// Bracket depth alone does not bound the tree: in 1+1+1 each sum becomes the first argument of the
// next, so the depth grows with the number of operators.
constexpr int cMaxTreeDepth = 1000;

[[noreturn]] void Fail(const QString &aText)
{
    throw EParserException(cPrefix + aText);
}

bool IsLeftBracket(const TExprWord *w) { return w->GetVarType() == vtLeftBracket; }
bool IsRightBracket(const TExprWord *w) { return w->GetVarType() == vtRightBracket; }
bool IsComma(const TExprWord *w) { return w->GetVarType() == vtComma; }
// Compares the exact type, so a class derived from TDoubleConstant does not count as a literal.
bool IsNumberLiteral(const TExprWord *w) { return typeid(*w) == typeid(TDoubleConstant); }

// An exponent written as a whole number is raised by multiplication. A text
// without decimal separator is not enough: 1e-3 has none and is no whole
// number, and 1e300 is beyond what an integer exponent can hold.
bool IsWholeExponent(const TExprWord *w, QChar aDecimSeparator)
{
    if (!IsNumberLiteral(w) || w->Name().contains(aDecimSeparator))
        return false;
    // 1e3 is 1000 and passes; 1e-3 rounds to 0 and fails. 2.0 was already turned away by its
    // separator, although its value is whole. The upper bound is 2 to the power 63, the first
    // value past a signed 64-bit integer.
    const double value = static_cast<const TDoubleConstant *>(w)->Value();
    return value == std::nearbyint(value) && std::fabs(value) < 9223372036854775808.0;
}

bool IsDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
bool IsHexDigit(QChar c)
{
    return IsDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}
// Lower case letters suffice because Compile lowers the whole text before it is cut into tokens.
bool IsNameStart(QChar c) { return c == QLatin1Char('_') || (c >= QLatin1Char('a') && c <= QLatin1Char('z')); }
bool IsNameChar(QChar c) { return IsNameStart(c) || IsDigit(c); }

} // namespace

// One node of the step tree; flattened into TExpressionRec steps.
struct TCustomExpressionParser::TStep {
    // Not owned: the word belongs to one of the parser's lists. The argument nodes below are owned
    // by this node.
    TExprWord *fWord = nullptr;
    std::unique_ptr<TStep> fArgs[MaxArg];
    int fiArgs = 0;
    int fiDepth = 1;

    void AddArg(std::unique_ptr<TStep> aArg)
    {
        // The first test keeps the index inside fArgs, the second holds the word to the number of
        // arguments it declares.
        if (fiArgs >= MaxArg || fiArgs >= fWord->GetNFunctionArg())
            Fail(QStringLiteral("Syntax error: function or operand has too many arguments"));
        // A leaf has depth 1, so a node over two leaves has 2. The check sits here, where the tree
        // grows, and so protects the recursive walks that come later.
        fiDepth = std::max(fiDepth, aArg->fiDepth + 1);
        if (fiDepth > cMaxTreeDepth)
            Fail(QStringLiteral("Expression is nested too deeply"));
        fArgs[fiArgs++] = std::move(aArg);
    }
};

// Compiles one text for one parser. The passes share W and change it in place, so they depend on
// the order in which Compile calls them. Words made on the way go into the parser's lists, because
// the finished chain points to them.
class TExprCompiler
{
public:
    using TStep = TCustomExpressionParser::TStep;

    TExprCompiler(TCustomExpressionParser &aParser, const QString &aText) : P(aParser), FText(aText) {}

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
    [[noreturn]] void SyntaxError() const { Fail(QStringLiteral("Syntax error in expression ") + FText); }

    TCustomExpressionParser &P;
    QString FText;
    std::vector<TExprWord *> W; // the word sequence of the expression
};

TChainPtr TExprCompiler::Compile()
{
    Tokenize(Trim(FText.toLower()));
    // The bracket limit must be checked before Build recurses into brackets. StringPass must come
    // before Build too, because AddFunctionArgs refuses a string function that has no operands
    // bound yet.
    CheckBrackets();
    CheckAndTransform();
    StringPass();
    std::unique_ptr<TStep> root = Build(0, int(W.size()));
    // Must pass before folding, which already runs steps: a step with a missing argument would
    // read an operand that was never set.
    CheckArgCounts(*root);
    if (P.FOptimize)
        Fold(root);
    std::vector<std::unique_ptr<TExpressionRec>> chain;
    // A lone variable or a result folded to a constant has no operation to run, so one step is
    // made that copies its value into Res.
    if (root->fWord->IsVariable()) {
        auto rec = std::make_unique<TExpressionRec>();
        rec->Oper = &TExprWord::CopyValue;
        rec->ExprWord = root->fWord;
        rec->Args[0] = Storage(root->fWord);
        chain.push_back(std::move(rec));
    } else {
        Flatten(*root, chain);
    }
    return Link(chain);
}

// --- tokenizing -------------------------------------------------------------

void TExprCompiler::Tokenize(const QString &aText)
{
    qsizetype i = 0;
    while (i < aText.size()) {
        if (aText[i] == QLatin1Char(' ')) {
            ++i;
            continue;
        }
        const qsizetype end = ReadToken(aText, i);
        AppendToken(aText.mid(i, end - i));
        i = end;
    }
}

// The end of the token that starts at i.
qsizetype TExprCompiler::ReadToken(const QString &aText, qsizetype aStart) const
{
    const qsizetype n = aText.size();
    const QChar c = aText[aStart];
    const QChar next = aStart + 1 < n ? aText[aStart + 1] : QChar();
    const QChar decim = P.FDecimSeparator;
    auto digits = [&](qsizetype j) {
        while (j < n && IsDigit(aText[j]))
            ++j;
        return j;
    };
    // With a point as separator, 1.5e-3 is read as digits to 1, the separator, digits to 3, then
    // e, the sign and a digit, and ends at 6. The sign belongs to the number here and never
    // becomes a subtraction.
    if (IsDigit(c) || c == decim) {
        qsizetype j = digits(aStart);
        if (j < n && aText[j] == decim)
            j = digits(j + 1);
        if (j < n && aText[j] == QLatin1Char('e')) {
            ++j;
            if (j < n && (aText[j] == QLatin1Char('+') || aText[j] == QLatin1Char('-')))
                ++j;
            j = digits(j);
        }
        return j;
    }
    // Must come before the name branch, which accepts the hex character as a first character too.
    // Without a hex digit after it, the character starts a name instead.
    if (c == P.FHexChar && IsHexDigit(next)) {
        qsizetype j = aStart + 1;
        while (j < n && IsHexDigit(aText[j]))
            ++j;
        return j;
    }
    if (c == QLatin1Char('\'')) {
        const qsizetype close = aText.indexOf(QLatin1Char('\''), aStart + 1);
        // A quote without a partner takes the rest of the text as its token.
        return close < 0 ? n : close + 1;
    }
    if (IsNameStart(c) || c == P.FHexChar) {
        qsizetype j = aStart + 1;
        while (j < n && IsNameChar(aText[j]))
            ++j;
        return j;
    }
    const QString pair = aText.mid(aStart, 2);
    if (pair == QLatin1String(":=") || pair == QLatin1String("!=") || pair == QLatin1String("&&") ||
        pair == QLatin1String("||"))
        return aStart + 2;
    // Any two of these characters form one token here; the word list decides later whether such a
    // word is known.
    if ((c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('=')) &&
        (next == QLatin1Char('<') || next == QLatin1Char('=') || next == QLatin1Char('>')))
        return aStart + 2;
    // Read as one token just when the word is defined. Otherwise a--b gives two separate minus
    // words, and TransformAt makes the second one a sign.
    if ((pair == QLatin1String("++") || pair == QLatin1String("--")) && P.WordsList.Find(pair) != nullptr)
        return aStart + 2;
    return aStart + 1;
}

void TExprCompiler::AppendToken(const QString &aToken)
{
    const QChar c = aToken[0];
    TExprWord *word = nullptr;
    if (IsDigit(c) || c == P.FDecimSeparator) {
        word = new TDoubleConstant(aToken, aToken, P.FDecimSeparator);
        P.ConstantsList.Insert(word);
    } else if (c == P.FHexChar && aToken.size() > 1 && IsHexDigit(aToken[1])) {
        // A 32-bit signed number, as the definition files were written for.
        if (aToken.size() > 9)
            throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(aToken));
        bool ok = false;
        // Eight digits can set the sign bit: ffffffff is read as 4294967295 and becomes -1, while
        // 7fffffff stays 2147483647.
        const auto value = std::int32_t(aToken.mid(1).toUInt(&ok, 16));
        word = new TDoubleConstant(QString::number(value), double(value));
        P.ConstantsList.Insert(word);
    } else if (c == QLatin1Char('\'')) {
        word = new TStringConstant(aToken);
        P.ConstantsList.Insert(word);
    } else {
        word = P.WordsList.Find(aToken);
        if (word == nullptr) {
            // An unknown name is no error yet. It joins the word list, so a second mention finds
            // the same word, and defining the name later replaces it in the stored chains through
            // ReplaceFunction.
            word = new TGeneratedVariable(aToken);
            P.WordsList.Add(word);
        }
    }
    W.push_back(word);
}

TExprWord *TExprCompiler::Word(const char *aName) const
{
    TExprWord *word = P.WordsList.Find(QString::fromLatin1(aName));
    if (word == nullptr)
        Fail(QStringLiteral("%1 is not defined").arg(QString::fromLatin1(aName)));
    return word;
}

// --- check and transform ----------------------------------------------------

void TExprCompiler::CheckBrackets() const
{
    // Just the balance is tested at the end: in ")(" the depth goes to -1 and back to 0, so it
    // passes here and is rejected by CheckAt.
    int depth = 0;
    for (const TExprWord *w : W) {
        if (IsLeftBracket(w))
            ++depth;
        else if (IsRightBracket(w))
            --depth;
        if (depth > cMaxBracketDepth)
            Fail(QStringLiteral("Expression is nested too deeply"));
    }
    if (depth != 0)
        throw EParserException(QStringLiteral("Unequal brackets"));
}

void TExprCompiler::CheckAndTransform()
{
    for (int i = 0; i < int(W.size()); ++i) {
        TransformAt(i);
        // TransformAt can erase words, so the position may lie past the end by now: two words
        // "not" and nothing else leave W empty.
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
    // A sign belongs to its operand when it opens the expression or follows a separator, a left
    // bracket or a two-argument operator. After an operand it stays an ordinary operator.
    if (isSign(aPos) && (prev == nullptr || IsComma(prev) || IsLeftBracket(prev) ||
                      (prev->GetIsOper() && prev->GetNFunctionArg() == 2))) {
        int j = aPos;
        int minus = 0;
        // For a * - + b the run starts at 2 and ends at 4 with one minus, so one word is erased
        // and position 2 becomes "-@". An even number of minus words gives "+@".
        for (; isSign(j); ++j)
            minus += W[j]->Name() == QLatin1String("-") ? 1 : 0;
        W.erase(W.begin() + aPos + 1, W.begin() + j);
        W[aPos] = Word(minus % 2 != 0 ? "-@" : "+@");
    }
    auto isNot = [&](int j) { return j < int(W.size()) && W[j]->Name() == QLatin1String("not"); };
    if (isNot(aPos) && (prev == nullptr || IsLeftBracket(prev) || prev->GetIsOper())) {
        int j = aPos;
        while (isNot(j))
            ++j;
        // Pairs of "not" cancel: three in a row keep one and erase two, two in a row vanish
        // together.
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
    // The tokenizer has made a variable of the unknown name, so a call such as foo(1) shows up
    // here as a variable before a bracket. This position is reached before the bracket's own, so
    // this message comes ahead of the one about a missing operand.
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
    // x^2 changes to "^@", x^2.5 keeps "^". So does x^-2, because the next word is still the sign
    // at this point and not a literal.
    if (w->Name() == QLatin1String("^") && next != nullptr && IsWholeExponent(next, P.FDecimSeparator))
        W[aPos] = Word("^@");
}

// Binds string operands to the string functions and operators between them.
void TExprCompiler::StringPass()
{
    auto isString = [&](int j) { return j >= 0 && j < int(W.size()) && W[j]->GetVarType() == vtString; };
    // Runs from right to left, so erasing words behind p leaves the positions still to be visited
    // unchanged. The last word is skipped, since a string operand needs at least one word after it
    // to be bound.
    for (int p = int(W.size()) - 2; p >= 0; --p) {
        if (!isString(p))
            continue;
        auto *tmpl = p >= 2 ? dynamic_cast<TSimpleStringFunction *>(W[p - 2]) : nullptr;
        if (tmpl != nullptr && tmpl->IsTemplate()) {
            // The string at p is the first argument, so the template stands at p - 2 and its
            // bracket at p - 1. With two strings the separator, the second string and the closing
            // bracket follow at p + 1 to p + 3; with one, the bracket follows at once.
            const bool two = isString(p + 2) && p + 3 < int(W.size()) && IsComma(W[p + 1]) && IsRightBracket(W[p + 3]);
            const bool one = !two && p + 1 < int(W.size()) && IsRightBracket(W[p + 1]);
            if (!IsLeftBracket(W[p - 1]) || (!two && !one))
                continue;
            TExprWord *right = two ? W[p + 2] : nullptr;
            // A new word is made for this use, as the template is shared by each call of the
            // function. The varying kind is carried over to the bound word.
            TSimpleStringFunction *word =
                dynamic_cast<TVaryingStringFunction *>(tmpl) != nullptr
                    ? new TVaryingStringFunction(tmpl->Name(), tmpl->GetDescription(), tmpl->StringFunc(), W[p], right)
                    : new TSimpleStringFunction(tmpl->Name(), tmpl->GetDescription(), tmpl->StringFunc(), W[p], right);
            P.ConstantsList.Insert(word);
            // For f ( 'a' , 'b' ) with p at 2, positions 1 to 5 are erased and the bound word
            // takes position 0. With one string, positions 1 to 3 go.
            W.erase(W.begin() + p - 1, W.begin() + p + (two ? 4 : 2));
            W[p - 2] = word;
            p -= 2;
        } else if (isString(p + 2)) {
            // Three words become one: the operator takes the place of the left string. A word
            // between two strings that is not a string operator makes the constructor throw.
            auto *word = new TLogicalStringOper(W[p + 1]->Name(), W[p], W[p + 2]);
            P.ConstantsList.Insert(word);
            W.erase(W.begin() + p + 1, W.begin() + p + 3);
            W[p] = word;
        }
    }
}

// --- the step tree ----------------------------------------------------------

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

// Builds the tree for the words in [aBegin, aEnd) and calls itself through the argument methods
// for each operand's range, so W must not change while it runs.
std::unique_ptr<TExprCompiler::TStep> TExprCompiler::Build(int aBegin, int aEnd) const
{
    // The pair is dropped just when the first bracket closes at the very end. In (a)+(b) it closes
    // at 2, not at 6, so both pairs stay; ((a)) loses both in two rounds.
    while (aEnd - aBegin >= 2 && IsLeftBracket(W[aBegin]) && Match(aBegin, aEnd) == aEnd - 1) {
        ++aBegin;
        --aEnd;
    }
    // An empty range comes from an argument left out, as between the bracket and the separator in
    // f(,a).
    if (aEnd <= aBegin)
        Fail(QStringLiteral("Syntax error: function or operand has too few arguments"));
    if (aEnd - aBegin == 1)
        return Leaf(W[aBegin]);
    // Each round takes the next operator or function; what was built so far
    // becomes its first argument, so equal precedence associates to the left.
    std::unique_ptr<TStep> current;
    int at = aBegin;
    while (at < aEnd) {
        // For a-b-c the first round finds the minus at 1 and takes a and b, and at becomes 3. The
        // second round finds the minus there, gets the first difference as its left argument and
        // adds c.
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
    // The bracket that brings the depth back to 0 is itself passed to aMatch, so aMatch must not
    // accept a closing bracket. Words inside brackets are skipped.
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
        // The result so far already is the left operand, so further words before the operator mean
        // that an operator is missing between them.
        if (aStep.fiArgs > 0)
            SyntaxError();
        aStep.AddArg(Build(aPos, aOper));
    }
    // A one-argument operator that found its operand on the left is complete, and reading goes on
    // right behind it.
    if (aStep.fiArgs >= aStep.fWord->GetNFunctionArg())
        return aOper + 1;
    int r = aOper + 1;
    // A higher number binds more loosely. In a*b+c the operand of * stops at +, while in a+b*c the
    // operand of + runs over the * to the end and becomes a subtree.
    const unsigned prec = aStep.fWord->GetOperPrec();
    for (int depth = 0; r < aEnd; ++r) {
        if (IsLeftBracket(W[r]))
            ++depth;
        else if (IsRightBracket(W[r]) && --depth < 0)
            SyntaxError();
        else if (depth == 0 && W[r]->GetIsOper() && W[r]->GetOperPrec() >= prec)
            break;
    }
    // A missing right operand is not reported here; CheckArgCounts finds it by the count.
    if (r > aOper + 1)
        aStep.AddArg(Build(aOper + 1, r));
    return r;
}

// Builds the bracketed arguments of the function at k; answers the position after them.
int TExprCompiler::AddFunctionArgs(TStep &aStep, int aPos, int aFunc, int aEnd) const
{
    // A function has to open its range. Words or a finished result in front of it, as in a f(b),
    // mean a missing operator.
    if (aFunc > aPos || aStep.fiArgs > 0)
        SyntaxError();
    // StringPass replaces a template whose operands are strings, so one that is still here was
    // called with something else or without brackets.
    if (auto *tmpl = dynamic_cast<TSimpleStringFunction *>(aStep.fWord); tmpl != nullptr && tmpl->IsTemplate())
        Fail(aStep.fWord->Name() + QStringLiteral(" needs string arguments"));
    if (aFunc + 1 >= aEnd || !IsLeftBracket(W[aFunc + 1]))
        return aFunc + 1;
    const int close = Match(aFunc + 1, aEnd);
    if (close < 0)
        SyntaxError();
    int from = aFunc + 2;
    int depth = 0;
    // For f(a,b) the closing bracket is at 5: the separator at 3 ends the range 2 to 3, from moves
    // to 4, and the bracket ends the range 4 to 5. Separators in inner brackets have a depth above
    // 0 and are passed over.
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

// Leaf and AddOperatorArgs let short counts through, so "a+" arrives here with one of two
// arguments and a lone operator with none.
void TExprCompiler::CheckArgCounts(const TStep &aStep)
{
    if (aStep.fiArgs != aStep.fWord->GetNFunctionArg())
        Fail(QStringLiteral("Syntax error: function or operand has too few arguments"));
    for (int i = 0; i < aStep.fiArgs; ++i)
        CheckArgCounts(*aStep.fArgs[i]);
}

// --- folding and flattening ---------------------------------------------------

bool TExprCompiler::CanVary(const TStep &aStep)
{
    if (aStep.fWord->GetCanVary())
        return true;
    for (int i = 0; i < aStep.fiArgs; ++i)
        if (CanVary(*aStep.fArgs[i]))
            return true;
    return false;
}

void TExprCompiler::Fold(std::unique_ptr<TStep> &aStep)
{
    if (aStep->fWord->IsVariable())
        return;
    // In x+2*3 the sum depends on x and is kept, but its right argument does not vary, so the
    // recursion replaces it by the constant 6.
    if (CanVary(*aStep)) {
        for (int i = 0; i < aStep->fiArgs; ++i)
            Fold(aStep->fArgs[i]);
        return;
    }
    std::vector<std::unique_ptr<TExpressionRec>> chain;
    Flatten(*aStep, chain);
    // The kind has to survive folding, because GetAsBoolean and GetAsString look at the type of
    // the last step's word. It is read before the node is replaced.
    const bool boolean = aStep->fWord->GetVarType() == vtBoolean;
    // The linked chain is a temporary that lives to the end of this statement, so its steps are
    // freed only after the run.
    const double value = TCustomExpressionParser::RunChain(Link(chain).get());
    TExprWord *word = boolean ? static_cast<TExprWord *>(new TBooleanConstant(QString(), value))
                              : new TDoubleConstant(QString(), value);
    // The new constant is kept by the parser and not by the tree, since the final chain will point
    // to the number inside it.
    P.ConstantsList.Insert(word);
    aStep = std::make_unique<TStep>();
    aStep->fWord = word;
}

double *TExprCompiler::Storage(TExprWord *aWord)
{
    // The result is the address and not the value, so a variable that changes later is seen at the
    // next run without compiling again.
    double *storage = aWord->AsPointer();
    if (storage == nullptr)
        Fail(QStringLiteral("The string %1 has no numeric value").arg(aWord->Name()));
    return storage;
}

// Post order: every step comes after the steps whose results it reads.
TExpressionRec *TExprCompiler::Flatten(TStep &aStep, std::vector<std::unique_ptr<TExpressionRec>> &aChain)
{
    // For a+b*c the record of + is created first but appended last, after the one of *, whose Res
    // becomes its second operand. The records are separate heap objects, so these addresses hold
    // while the vector grows.
    auto rec = std::make_unique<TExpressionRec>();
    rec->Oper = aStep.fWord->DoubleFunc();
    rec->ExprWord = aStep.fWord;
    for (int i = 0; i < aStep.fiArgs; ++i) {
        TStep &arg = *aStep.fArgs[i];
        if (arg.fWord->IsVariable())
            rec->Args[i] = Storage(arg.fWord);
        else
            rec->Args[i] = &Flatten(arg, aChain)->Res;
    }
    aChain.push_back(std::move(rec));
    return aChain.back().get();
}

TChainPtr TExprCompiler::Link(std::vector<std::unique_ptr<TExpressionRec>> &aChain)
{
    // The links are set while the vector still owns the records. After that each one is released,
    // and the returned pointer is the single owner of the whole chain.
    for (size_t i = 0; i + 1 < aChain.size(); ++i)
        aChain[i]->Next = aChain[i + 1].get();
    TChainPtr first(aChain.empty() ? nullptr : aChain.front().get());
    for (auto &rec : aChain)
        (void)rec.release();
    aChain.clear();
    return first;
}

// --- the parser ---------------------------------------------------------------

TCustomExpressionParser::TCustomExpressionParser() : WordsList(30), ConstantsList(10)
{
    FDecimSeparator = TFormatSettings::Current().DecimalSeparator;
    FArgSeparator = SystemListSeparator();
    // The two separators must differ, or 1,2 could be one number as well as two arguments.
    if (FArgSeparator == FDecimSeparator)
        FArgSeparator = FDecimSeparator == QLatin1Char(',') ? QLatin1Char(';') : QLatin1Char(',');
}

TCustomExpressionParser::~TCustomExpressionParser() = default;

void TCustomExpressionParser::FillExpressList()
{
    const std::vector<TExprWord *> &shared = SharedDefaultWords();
    for (TExprWord *word : shared)
        WordsList.Insert(word); // already in order
    // Words with storage of their own: ":=" and "++" may write into it.
    AddWord(new TConstant(QStringLiteral("pi"), 3.141592653589793, QStringLiteral("pi = 3.1415926535897932385")));
    // The separator is known both as this word and as FArgSeparator; SetArgSeparator changes the
    // two together.
    AddWord(new TComma(QString(FArgSeparator)));
}

// Takes ownership in either case: a word the list refuses is deleted here. Its name is copied
// first for the message.
void TCustomExpressionParser::AddWord(TExprWord *aWord)
{
    if (!WordsList.Add(aWord)) {
        const QString name = aWord->Name();
        delete aWord;
        throw EParserException(cPrefix + QStringLiteral("%1 is already defined").arg(name));
    }
}

TChainPtr TCustomExpressionParser::CompileExpression(const QString &aText)
{
    TExprCompiler compiler(*this, aText);
    return compiler.Compile();
}

// Each step writes Res into its own record, where later steps read it, so running a chain changes
// it. The last step is the root of the expression and gives its value; no chain gives NaN.
double TCustomExpressionParser::RunChain(TExpressionRec *aFirst)
{
    if (aFirst == nullptr)
        return std::numeric_limits<double>::quiet_NaN();
    TExpressionRec *rec = aFirst;
    for (;;) {
        rec->Oper(rec);
        if (rec->Next == nullptr)
            return rec->Res;
        rec = rec->Next;
    }
}

const TExpressionRec *TCustomExpressionParser::LastStep(const TExpressionRec *aFirst)
{
    if (aFirst == nullptr)
        return nullptr;
    while (aFirst->Next != nullptr)
        aFirst = aFirst->Next;
    return aFirst;
}

double TCustomExpressionParser::EvaluateCurrent() const
{
    return RunChain(CurrentRec);
}

// A word can be present in two ways, as the word of a step and as the address of its number in a
// step's arguments, and both are redirected. A word without numeric storage is matched just by the
// first.
void TCustomExpressionParser::ReplaceInChain(TExpressionRec *aFirst, TExprWord *aOldWord, TExprWord *aNewWord)
{
    double *oldStorage = aOldWord->AsPointer();
    double *newStorage = aNewWord->AsPointer();
    for (TExpressionRec *rec = aFirst; rec != nullptr; rec = rec->Next) {
        if (rec->ExprWord == aOldWord) {
            rec->ExprWord = aNewWord;
            rec->Oper = aNewWord->DoubleFunc();
        }
        for (double *&arg : rec->Args)
            if (oldStorage != nullptr && arg == oldStorage)
                arg = newStorage;
    }
}

bool TCustomExpressionParser::ChainReads(const TExpressionRec *aFirst, const double *aStorage)
{
    for (const TExpressionRec *rec = aFirst; rec != nullptr; rec = rec->Next)
        for (const double *arg : rec->Args)
            if (arg == aStorage)
                return true;
    return false;
}

void TCustomExpressionParser::ReplaceFunction(const QString &aOldName, TExprWord *aNewWord)
{
    // Holds the new word until a list takes it over, so the checks below can throw without leaking
    // it. They all come before the first change, which leaves chains and lists as they were on
    // failure.
    std::unique_ptr<TExprWord> word(aNewWord);
    int index = 0;
    if (!WordsList.Search(aOldName, index)) {
        AddWord(word.release());
        return;
    }
    TExprWord *old = WordsList.At(index);
    // Stored steps were filled for the old number of arguments, so a different count would not fit
    // them.
    if (old->GetNFunctionArg() != word->GetNFunctionArg())
        throw Exception(cPrefix + QStringLiteral("Cannot replace variable/function NFuntionArg doesn't match"));
    // Replacing a number by a string is refused just when a stored chain reads that number,
    // because its argument would become a null pointer.
    if (old->AsPointer() != nullptr && word->AsPointer() == nullptr && ChainsRead(old->AsPointer()))
        throw Exception(cPrefix + QStringLiteral("Cannot replace %1 by a word without a numeric value").arg(old->Name()));
    TExprWord *clash = WordsList.Find(word->Name());
    // The new word may carry another name than the one it replaces, as when the argument separator
    // changes, and that name must be free.
    if (clash != nullptr && clash != old)
        throw Exception(cPrefix + QStringLiteral("%1 is already defined").arg(word->Name()));
    ReplaceExprWord(old, word.get());
    // Bound string functions point to their operand words directly and not through Args, so
    // patching the chains does not reach them.
    for (TExprWord *constant : ConstantsList.Items())
        if (auto *function = dynamic_cast<TSimpleStringFunction *>(constant))
            function->ReplaceArg(old, word.get());
    // The old word is freed after the last pointer to it has been redirected, and it leaves the
    // list before the new one is added, because Add refuses a name that is present.
    WordsList.AtDelete(index);
    WordsList.FreeItem(old);
    WordsList.Add(word.release());
}

// Keeps the pointer, not the value, so the caller's variable must stay alive as long as the parser
// can read it.
void TCustomExpressionParser::DefineVariable(const QString &aName, double *aValue)
{
    ReplaceFunction(aName, new TDoubleVariable(aName, aValue));
}

void TCustomExpressionParser::DefineStringVariable(const QString &aName, QString *aValue)
{
    ReplaceFunction(aName, new TStringVariable(aName, aValue));
}

void TCustomExpressionParser::DefineFunction(const QString &aName, const QString &aDescription, int aNFunctionArg,
                                             TExprFunc aFunc)
{
    ReplaceFunction(aName, new TFunction(aName, aDescription, aFunc, aNFunctionArg));
}

void TCustomExpressionParser::DefineStringFunction(const QString &aName, const QString &aDescription,
                                                   TStringFunc aFunc)
{
    // Without operands the word is a template; StringPass makes a bound copy for each call.
    ReplaceFunction(aName, new TSimpleStringFunction(aName, aDescription, aFunc, nullptr, nullptr));
}

void TCustomExpressionParser::GetGeneratedVars(std::vector<TGeneratedVariable *> &aList) const
{
    aList.clear();
    for (TExprWord *word : WordsList.Items())
        if (auto *generated = dynamic_cast<TGeneratedVariable *>(word))
            aList.push_back(generated);
}

void TCustomExpressionParser::GetFunctionNames(QStringList &aList) const
{
    aList.clear();
    for (const TExprWord *word : WordsList.Items()) {
        if (word->GetDescription().isEmpty())
            continue;
        QString name = word->Name();
        // Shows the places of the arguments: three of them with a semicolon as separator give
        // f(;;). Words without a description were left out above.
        if (word->GetNFunctionArg() > 0)
            name += QLatin1Char('(') + QString(word->GetNFunctionArg() - 1, FArgSeparator) + QLatin1Char(')');
        aList.append(name);
    }
}

QString TCustomExpressionParser::GetFunctionDescription(const QString &aText) const
{
    // Cutting at the bracket lets a name be passed in the form GetFunctionNames returns it.
    const qsizetype bracket = aText.indexOf(QLatin1Char('('));
    const TExprWord *word = WordsList.Find(bracket < 0 ? aText : aText.left(bracket));
    return word == nullptr ? QString() : word->GetDescription();
}

void TCustomExpressionParser::SetArgSeparator(QChar aCh)
{
    if (aCh != FArgSeparator) {
        const TExprWord *clash = WordsList.Find(QString(aCh));
        if (clash != nullptr)
            throw Exception(cPrefix + QStringLiteral("%1 cannot be the argument separator").arg(aCh));
        // FArgSeparator is set after the replacement, so if that throws, the field still names the
        // word in the list.
        ReplaceFunction(QString(FArgSeparator), new TComma(QString(aCh)));
        FArgSeparator = aCh;
    }
    if (FArgSeparator == FDecimSeparator)
        FDecimSeparator = FDecimSeparator == QLatin1Char(',') ? QLatin1Char('.') : QLatin1Char(',');
}

void TCustomExpressionParser::SetDecimSeparator(QChar aCh)
{
    FDecimSeparator = aCh;
    // Setting the decimal sign to a comma while the comma separates arguments moves the arguments
    // to the semicolon. The decimal sign is already stored by then, so SetArgSeparator finds no
    // clash and leaves it alone.
    if (aCh == FArgSeparator)
        SetArgSeparator(aCh == QLatin1Char(',') ? QLatin1Char(';') : QLatin1Char(','));
}

TExpressionParser::TExpressionParser()
{
    FillExpressList();
}

TExpressionParser::~TExpressionParser()
{
    ClearExpressions();
}

QString TExpressionParser::CurrentExpression() const
{
    return FCompiling;
}

int TExpressionParser::AddExpression(const QString &aText)
{
    // Blank text is not stored. It has index -1 and no current chain, which the evaluating methods
    // answer with NaN.
    if (Trim(aText).isEmpty()) {
        FCurrentIndex = -1;
        CurrentRec = nullptr;
        return -1;
    }
    for (size_t i = 0; i < Expressions.size(); ++i) {
        // Case is ignored because the compiler lowers the text anyway, so the same text in another
        // case shares the stored chain and its index.
        if (Expressions[i].fsText.compare(aText, Qt::CaseInsensitive) == 0) {
            FCurrentIndex = int(i);
            CurrentRec = Expressions[i].fChain.get();
            return FCurrentIndex;
        }
    }
    // Set before compiling, so CurrentExpression gives this text while the compile runs and after
    // it has thrown.
    FCompiling = aText;
    TChainPtr chain = CompileExpression(aText);
    // Points to a record owned by the stored chain. It stays valid when the vector grows, as only
    // the owning pointers move, and ends with ClearExpressions.
    CurrentRec = chain.get();
    Expressions.push_back({aText, std::move(chain)});
    FCurrentIndex = int(Expressions.size()) - 1;
    return FCurrentIndex;
}

void TExpressionParser::ClearExpressions()
{
    Expressions.clear();
    FCurrentIndex = -1;
    CurrentRec = nullptr;
    LastRec = nullptr;
}

// Index -1 is out of range here, so methods that give it a meaning test for it before the call.
const TExpressionParser::TStored &TExpressionParser::StoredAt(int aIndex) const
{
    if (aIndex < 0 || aIndex >= int(Expressions.size()))
        throw EParserException(QStringLiteral("Expression index %1 out of range").arg(aIndex));
    return Expressions[size_t(aIndex)];
}

double TExpressionParser::GetResults(int aIndex) const
{
    if (aIndex == -1)
        return std::numeric_limits<double>::quiet_NaN();
    return RunChain(StoredAt(aIndex).fChain.get());
}

bool TExpressionParser::GetAsBoolean(int aIndex) const
{
    const TExpressionRec *last = aIndex == -1 ? nullptr : LastStep(StoredAt(aIndex).fChain.get());
    if (last == nullptr || last->ExprWord->GetVarType() != vtBoolean)
        Fail(QStringLiteral("Expression is not boolean"));
    const double value = GetResults(aIndex);
    // Compares with a tolerance: 0.05 is false and 0.5 is true. NaN is not below 0.1 and so counts
    // as true.
    return !(std::fabs(value) < 0.1);
}

QString TExpressionParser::GetAsString(int aIndex) const
{
    const double value = GetResults(aIndex);
    const TExpressionRec *last = aIndex == -1 ? nullptr : LastStep(StoredAt(aIndex).fChain.get());
    // A boolean result that is near neither 0 nor 1, such as 0.5, falls through and is written as
    // a number.
    if (last != nullptr && last->ExprWord->GetVarType() == vtBoolean) {
        if (std::fabs(value) < 0.1)
            return QStringLiteral("False");
        if (value > 0.9 && value < 1.1)
            return QStringLiteral("True");
    }
    return Format("%.10g", {value});
}

QString TExpressionParser::GetAsHexadecimal(int aIndex) const
{
    const std::int64_t value = ExprMath::Round(GetResults(aIndex));
    return QString(FHexChar) + Format("%x", {static_cast<long long>(value)});
}

QString TExpressionParser::GetExpression(int aIndex) const
{
    return StoredAt(aIndex).fsText;
}

int TExpressionParser::GetExprSize(int aIndex) const
{
    if (aIndex == -1)
        return 0;
    int size = 0;
    // Counts operations, so the copying step of a lone variable adds nothing and such an
    // expression has size 0.
    for (const TExpressionRec *rec = StoredAt(aIndex).fChain.get(); rec != nullptr; rec = rec->Next)
        if (!rec->ExprWord->IsVariable())
            ++size;
    return size;
}

double TExpressionParser::Evaluate(const QString &aText)
{
    if (aText.isEmpty())
        return std::numeric_limits<double>::quiet_NaN();
    // Stores the text, so evaluating it again reuses the compiled chain; distinct texts add up
    // until ClearExpressions.
    AddExpression(aText);
    return EvaluateCurrent();
}

bool TExpressionParser::ChainsRead(const double *aStorage) const
{
    for (const TStored &stored : Expressions)
        if (ChainReads(stored.fChain.get(), aStorage))
            return true;
    return false;
}

void TExpressionParser::ReplaceExprWord(TExprWord *aOldWord, TExprWord *aNewWord)
{
    // Covers the current expression too, since CurrentRec points into one of these chains.
    for (TStored &stored : Expressions)
        ReplaceInChain(stored.fChain.get(), aOldWord, aNewWord);
}
