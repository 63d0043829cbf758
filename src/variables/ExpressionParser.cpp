/*
 * Runs the compile stages in order, maintains the word table and evaluates stored expressions. A
 * text is compiled into a linked chain of steps, which TExpressionParser keeps beside the text
 * under an index; GetResults runs that chain anew on each call. Steps point straight at words and
 * at their double storage, so a word may be freed only after every stored chain has been moved to
 * its successor. AddExpression also selects the chain that EvaluateCurrent runs.
 */
#include "ExpressionParser.h"

#include "DefaultWords.h"
#include "ExprCompiler.h"

#include "foundation/Format.h"
#include "foundation/StringUtils.h"

#include <cmath>
#include <limits>

using ExprCompile::cPrefix;
using ExprCompile::Fail;

// The stages in order; each is in the file of its name (ExprCompiler.h).
TChainPtr TExprCompiler::Compile()
{
    // Lower-casing covers text inside quotes as well.
    Tokenize(Trim(FText.toLower()));
    CheckBrackets();
    CheckAndTransform();
    // Has to precede Build, which raises an error when it meets a string function that is still an
    // unbound template.
    StringPass();
    std::unique_ptr<TStep> root = Build(0, int(W.size()));
    // Checked before folding and flattening, so that neither meets a step with missing operands.
    CheckArgCounts(*root);
    if (P.FOptimize)
        Fold(root);
    std::vector<std::unique_ptr<TExpressionRec>> chain;
    // A lone variable or constant such as "x" has no operation to run, so it gets one copying step
    // that puts its value into Res.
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

// --- the parser ---------------------------------------------------------------

TCustomExpressionParser::TCustomExpressionParser()
    : WordsList(30)
    , ConstantsList(10)
{
    FDecimSeparator = TFormatSettings::Current().DecimalSeparator;
    FArgSeparator = SystemListSeparator();
    // The two separators come from different sources and can coincide: with "," as the decimal
    // separator in the settings and a system locale that uses ".", both would be ",", and
    // arguments are then separated by ";".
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
    // The separator is itself a word named after its character, so a change of FArgSeparator must
    // also replace this word, as SetArgSeparator does.
    AddWord(new TComma(QString(FArgSeparator)));
}

// Takes ownership in either case. The name is copied first because the message needs it after the
// word is deleted.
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

// Runs the steps strictly in link order and answers the Res of the last one; an empty chain gives
// NaN.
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

// A step can refer to the old word in two ways, as the word it executes and as an operand through
// the address of its value, so both are redirected.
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

// The address must not be null, or the unused slots of a step would match it.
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
    // Holds the new word until the table takes it, so each exception below frees it.
    std::unique_ptr<TExprWord> word(aNewWord);
    int index = 0;
    if (!WordsList.Search(aOldName, index)) {
        AddWord(word.release());
        return;
    }
    TExprWord *old = WordsList.At(index);
    // Compiled steps were laid out for the old number of arguments and would not fit another.
    if (old->GetNFunctionArg() != word->GetNFunctionArg())
        throw Exception(cPrefix + QStringLiteral("Cannot replace variable/function NFuntionArg doesn't match"));
    // Operands of stored chains would become null pointers, for instance when a number variable in
    // use is redefined as a string variable.
    if (old->AsPointer() != nullptr && word->AsPointer() == nullptr && ChainsRead(old->AsPointer()))
        throw Exception(
            cPrefix + QStringLiteral("Cannot replace %1 by a word without a numeric value").arg(old->Name()));
    // The new word may have another name than the old one, but not that of a third word.
    TExprWord *clash = WordsList.Find(word->Name());
    if (clash != nullptr && clash != old)
        throw Exception(cPrefix + QStringLiteral("%1 is already defined").arg(word->Name()));
    ReplaceExprWord(old, word.get());
    // Bound string functions hold their operand words directly, out of reach of the chain update
    // above.
    for (TExprWord *constant : ConstantsList.Items())
        if (auto *function = dynamic_cast<TSimpleStringFunction *>(constant))
            function->ReplaceArg(old, word.get());
    // From here nothing may refer to the old word any more. It leaves the table before the new one
    // is added, because Add refuses a name that is already present.
    WordsList.AtDelete(index);
    WordsList.FreeItem(old);
    WordsList.Add(word.release());
}

// A name that an earlier expression met as unknown is already in the table as a generated
// variable; this moves the stored chains to the host's storage without compiling them again.
void TCustomExpressionParser::DefineVariable(const QString &aName, double *aValue)
{
    ReplaceFunction(aName, new TDoubleVariable(aName, aValue));
}

void TCustomExpressionParser::DefineStringVariable(const QString &aName, QString *aValue)
{
    ReplaceFunction(aName, new TStringVariable(aName, aValue));
}

void TCustomExpressionParser::DefineFunction(
    const QString &aName, const QString &aDescription, int aNFunctionArg, TExprFunc aFunc)
{
    ReplaceFunction(aName, new TFunction(aName, aDescription, aFunc, aNFunctionArg));
}

void TCustomExpressionParser::DefineStringFunction(const QString &aName, const QString &aDescription, TStringFunc aFunc)
{
    // Two null operands make the word a template, to be bound for each use.
    ReplaceFunction(aName, new TSimpleStringFunction(aName, aDescription, aFunc, nullptr, nullptr));
}

// The pointers still belong to the table and become invalid once the variable is replaced, for
// example by DefineVariable.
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
        // The brackets show the argument count by separators alone: three arguments and "," give
        // "name(,,)".
        if (word->GetNFunctionArg() > 0)
            name += QLatin1Char('(') + QString(word->GetNFunctionArg() - 1, FArgSeparator) + QLatin1Char(')');
        aList.append(name);
    }
}

// Accepts a name as GetFunctionNames lists it, by dropping everything from the bracket on.
QString TCustomExpressionParser::GetFunctionDescription(const QString &aText) const
{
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
        // FArgSeparator still names the old word here, so it may change only after the
        // replacement.
        ReplaceFunction(QString(FArgSeparator), new TComma(QString(aCh)));
        FArgSeparator = aCh;
    }
    // On a conflict the separator just set wins and the decimal one moves: choosing "," while
    // decimals use "," turns them to ".".
    if (FArgSeparator == FDecimSeparator)
        FDecimSeparator = FDecimSeparator == QLatin1Char(',') ? QLatin1Char('.') : QLatin1Char(',');
}

void TCustomExpressionParser::SetDecimSeparator(QChar aCh)
{
    FDecimSeparator = aCh;
    // Here the decimal separator wins. The replacement always differs from aCh, so the closing
    // test in SetArgSeparator leaves the new decimal separator alone.
    if (aCh == FArgSeparator)
        SetArgSeparator(aCh == QLatin1Char(',') ? QLatin1Char(';') : QLatin1Char(','));
}

TExpressionParser::TExpressionParser()
{
    // The base constructor has already chosen the separators, which the separator word needs.
    FillExpressList();
}

TExpressionParser::~TExpressionParser()
{
    // The chains go while the words they point to still exist in the base class.
    ClearExpressions();
}

QString TExpressionParser::CurrentExpression() const
{
    return FCompiling;
}

// Selects the expression as current and answers its index. Blank text gives -1, which the numeric
// getters treat as NaN.
int TExpressionParser::AddExpression(const QString &aText)
{
    if (Trim(aText).isEmpty()) {
        FCurrentIndex = -1;
        CurrentRec = nullptr;
        return -1;
    }
    for (size_t i = 0; i < Expressions.size(); ++i) {
        // Ignoring case is sound because compiling lower-cases the text anyway.
        if (Expressions[i].fsText.compare(aText, Qt::CaseInsensitive) == 0) {
            FCurrentIndex = int(i);
            CurrentRec = Expressions[i].fChain.get();
            return FCurrentIndex;
        }
    }
    FCompiling = aText;
    // If this raises, nothing has been stored and the previous expression stays current.
    TChainPtr chain = CompileExpression(aText);
    CurrentRec = chain.get();
    // Growth of the vector moves the owning pointers but not the steps, so CurrentRec stays valid.
    Expressions.push_back({ aText, std::move(chain) });
    FCurrentIndex = int(Expressions.size()) - 1;
    return FCurrentIndex;
}

// Every index handed out before becomes invalid. The words stay, including generated variables and
// their values.
void TExpressionParser::ClearExpressions()
{
    Expressions.clear();
    FCurrentIndex = -1;
    CurrentRec = nullptr;
    LastRec = nullptr;
}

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
    // The type of the whole expression is that of the word in its last step.
    const TExpressionRec *last = aIndex == -1 ? nullptr : LastStep(StoredAt(aIndex).fChain.get());
    if (last == nullptr || last->ExprWord->GetVarType() != vtBoolean)
        Fail(QStringLiteral("Expression is not boolean"));
    const double value = GetResults(aIndex);
    // Anything at least 0.1 away from zero counts as true, and so does NaN, since its comparison
    // fails.
    return !(std::fabs(value) < 0.1);
}

QString TExpressionParser::GetAsString(int aIndex) const
{
    const double value = GetResults(aIndex);
    const TExpressionRec *last = aIndex == -1 ? nullptr : LastStep(StoredAt(aIndex).fChain.get());
    if (last != nullptr && last->ExprWord->GetVarType() == vtBoolean) {
        // A boolean result near neither 0 nor 1, such as 0.5, falls through and is shown as a
        // number.
        if (std::fabs(value) < 0.1)
            return QStringLiteral("False");
        if (value > 0.9 && value < 1.1)
            return QStringLiteral("True");
    }
    return Format("%.10g", { value });
}

QString TExpressionParser::GetAsHexadecimal(int aIndex) const
{
    // The result is rounded to an integer first, so 16.2 is shown as "$10" with the default
    // prefix.
    const std::int64_t value = ExprMath::Round(GetResults(aIndex));
    return QString(FHexChar) + Format("%x", { static_cast<long long>(value) });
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
    // Counts operations only: a lone variable or constant has one step but size 0.
    for (const TExpressionRec *rec = StoredAt(aIndex).fChain.get(); rec != nullptr; rec = rec->Next)
        if (!rec->ExprWord->IsVariable())
            ++size;
    return size;
}

double TExpressionParser::Evaluate(const QString &aText)
{
    if (aText.isEmpty())
        return std::numeric_limits<double>::quiet_NaN();
    // The text stays stored, so evaluating it again reuses its chain, while each new text adds an
    // entry until ClearExpressions.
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
    // Covers all stored expressions, not just the current one, because they share one word table.
    for (TStored &stored : Expressions)
        ReplaceInChain(stored.fChain.get(), aOldWord, aNewWord);
}
