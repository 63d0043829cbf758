/*
 * Implements the words an expression is made of and the string comparisons behind the string
 * operators. Leaf words share CopyValue as their routine, which is also the mark IsVariable tests
 * for; functions bring their own routine and argument count. Strings do not travel through a
 * step's double pointers: a TSimpleStringFunction keeps its two operand words and asks them for
 * their text when its step runs.
 */
#include "ExpressionParser.h"

#include "DefaultWords.h"

#include "foundation/Format.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

TExprWord::TExprWord(const QString &aName, TExprFunc aDoubleFunc)
    : FName(aName.toLower())
    , FDoubleFunc(aDoubleFunc)
{
}

// Args[0] is read without a test, so whoever builds the step must have pointed it at storage, as
// Compile does for a lone leaf.
void TExprWord::CopyValue(TExpressionRec *aRec)
{
    aRec->Res = *aRec->Args[0];
}

TDoubleConstant::TDoubleConstant(const QString &aName, const QString &aValueText, QChar aDecimalSeparator)
    : TExprWord(aName, &TExprWord::CopyValue)
    , FValue(0.0)
{
    const QChar separator
        = aDecimalSeparator.isNull() ? TFormatSettings::Current().DecimalSeparator : aDecimalSeparator;
    if (!TryStrToFloat(aValueText, FValue, separator))
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(aValueText));
}

TDoubleConstant::TDoubleConstant(const QString &aName, double aValue)
    : TExprWord(aName, &TExprWord::CopyValue)
    , FValue(aValue)
{
}

// NaN stands for "not set yet" and carries through ordinary arithmetic into the result.
TDoubleConstant::TDoubleConstant(const QString &aName)
    : TExprWord(aName, &TExprWord::CopyValue)
    , FValue(std::numeric_limits<double>::quiet_NaN())
{
}

namespace {

// The answer is a view into the caller's text, not a copy. The size test keeps a single quote
// character from counting as both ends: "''" gives an empty view, "'" stays as it is.
QStringView WithoutQuotes(QStringView aText)
{
    if (aText.size() >= 2 && aText.startsWith(QLatin1Char('\'')) && aText.endsWith(QLatin1Char('\'')))
        return aText.mid(1, aText.size() - 2);
    return aText;
}

} // namespace

TStringConstant::TStringConstant(const QString &aText)
    : TExprWord(aText, &TExprWord::CopyValue)
    , FValue(WithoutQuotes(aText).toString())
{
}

// Keeps the host's address rather than the value, so the host's storage must outlive the word.
TDoubleVariable::TDoubleVariable(const QString &aName, double *aValue)
    : TExprWord(aName, &TExprWord::CopyValue)
    , FValue(aValue)
{
}

TStringVariable::TStringVariable(const QString &aName, QString *aValue)
    : TExprWord(aName, &TExprWord::CopyValue)
    , FValue(aValue)
{
}

// The view points into the host's string and holds only until that string is changed.
QStringView TStringVariable::StringValue() const
{
    return FValue == nullptr ? QStringView() : WithoutQuotes(*FValue);
}

TFunction::TFunction(const QString &aName, const QString &aDescription, TExprFunc aDoubleFunc, int aNFunctionArg,
    bool bIsOper, unsigned aOperPrec)
    : TExprWord(aName, aDoubleFunc)
    , FIsOper(bIsOper)
    , FOperPrec(aOperPrec)
    , FNFunctionArg(aNFunctionArg)
    , FDescription(aDescription)
{
    // A step has exactly MaxArg argument slots, so a larger count would write past Args.
    if (aNFunctionArg > MaxArg)
        throw EParserException(QStringLiteral("Too many arguments"));
    if (aNFunctionArg < 0)
        throw EParserException(QStringLiteral("Too few arguments"));
}

// A null left operand makes a template that takes two arguments. A bound word takes none, because
// its operands sit in the word itself and not in the step.
TSimpleStringFunction::TSimpleStringFunction(const QString &aName, const QString &aDescription, TStringFunc aStringFunc,
    TExprWord *aLeftArg, TExprWord *aRightArg)
    : TFunction(aName, aDescription, &TSimpleStringFunction::Evaluate, aLeftArg == nullptr ? 2 : 0)
    , FStringFunc(aStringFunc)
    , FLeftArg(aLeftArg)
    , FRightArg(aRightArg)
{
}

// A comparison of two string constants cannot vary; one varying operand is enough to make the
// whole word vary.
bool TSimpleStringFunction::GetCanVary() const
{
    return (FLeftArg != nullptr && FLeftArg->GetCanVary()) || (FRightArg != nullptr && FRightArg->GetCanVary());
}

void TSimpleStringFunction::ReplaceArg(const TExprWord *aOld, TExprWord *aNew)
{
    // Both sides are tested, since one word can be both operands, as in "s = s".
    if (FLeftArg == aOld)
        FLeftArg = aNew;
    if (FRightArg == aOld)
        FRightArg = aNew;
}

void TSimpleStringFunction::Evaluate(TExpressionRec *aRec)
{
    // The cast is unchecked: a step with this routine must carry a TSimpleStringFunction as its
    // word. ReplaceInChain keeps to this by changing word and routine together.
    const auto *word = static_cast<const TSimpleStringFunction *>(aRec->ExprWord);
    const QStringView left = word->FLeftArg != nullptr ? word->FLeftArg->StringValue() : QStringView();
    const QStringView right = word->FRightArg != nullptr ? word->FRightArg->StringValue() : QStringView();
    aRec->Res = word->FStringFunc(left, right);
}

namespace {

// These comparisons respect letter case and go by character code, not by the rules of a locale.
double StrEqual(QStringView a, QStringView b)
{
    return a.compare(b) == 0 ? 1.0 : 0.0;
}
double StrNotEqual(QStringView a, QStringView b)
{
    return a.compare(b) != 0 ? 1.0 : 0.0;
}
double StrLess(QStringView a, QStringView b)
{
    return a.compare(b) < 0 ? 1.0 : 0.0;
}
double StrGreater(QStringView a, QStringView b)
{
    return a.compare(b) > 0 ? 1.0 : 0.0;
}
double StrLessEqual(QStringView a, QStringView b)
{
    return a.compare(b) <= 0 ? 1.0 : 0.0;
}
double StrGreaterEqual(QStringView a, QStringView b)
{
    return a.compare(b) >= 0 ? 1.0 : 0.0;
}

// Items are taken as written, blanks included; an empty last item counts.
double StrIn(QStringView a, QStringView b)
{
    // Looking for "b" in "a,b": the comma at 1 ends the item "a", the search resumes at 2, no
    // further comma is found, and the rest "b" matches. An empty list still has one empty item.
    qsizetype from = 0;
    for (;;) {
        const qsizetype comma = b.indexOf(QLatin1Char(','), from);
        const QStringView item = b.mid(from, comma < 0 ? b.size() - from : comma - from);
        if (item.compare(a) == 0)
            return 1.0;
        if (comma < 0)
            return 0.0;
        from = comma + 1;
    }
}

TStringFunc StringOperFor(const QString &aOperName)
{
    static const struct {
        const char *fsName;
        TStringFunc fFunc;
    } cOpers[] = { { "=", StrEqual }, { "<>", StrNotEqual }, { "<", StrLess }, { ">", StrGreater },
        { "<=", StrLessEqual }, { ">=", StrGreaterEqual }, { "in", StrIn } };
    // The match is exact, so the operator name must arrive in lower case for "in" to be found.
    for (const auto &oper : cOpers)
        if (aOperName == QLatin1String(oper.fsName))
            return oper.fFunc;
    throw EParserException(aOperName + QStringLiteral(" is not a valid string operand"));
}

} // namespace

TLogicalStringOper::TLogicalStringOper(const QString &aOperName, TExprWord *aLeftArg, TExprWord *aRightArg)
    : TSimpleStringFunction(aOperName, QString(), StringOperFor(aOperName), aLeftArg, aRightArg)
{
}

TExprWord *TExpressList::Find(const QString &aName) const
{
    int index = 0;
    return Search(aName, index) ? At(index) : nullptr;
}

QChar SystemListSeparator()
{
    return QLocale::system().decimalPoint() == QLatin1String(",") ? QLatin1Char(';') : QLatin1Char(',');
}

// The successor is read before the step is deleted. The words that the steps point to are left
// alone, because the parser's collections manage them.
void TChainDeleter::operator()(TExpressionRec *aFirst) const
{
    while (aFirst != nullptr) {
        TExpressionRec *next = aFirst->Next;
        delete aFirst;
        aFirst = next;
    }
}
