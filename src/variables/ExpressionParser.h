#pragma once

// The expression language of conditions and calculations: words, the word
// table, the compiler into a flat chain of steps over argument pointers, and
// the evaluator. A parser is not shared between threads.

#include "foundation/Msg.h"
#include "variables/ExprCollections.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <vector>

// Compile errors and misuse of the parser; the message is the text shown.
class EParserException : public Exception
{
public:
    using Exception::Exception;
};

// Arithmetic without a defined result: integer division by zero, integer
// overflow, rounding a NaN or a value outside the 64-bit range.
class EMathError : public Exception
{
public:
    using Exception::Exception;
};

enum TVarType { vtDouble = 0, vtBoolean = 1, vtString = 2, vtLeftBracket = 3, vtRightBracket = 4, vtComma = 5 };

constexpr int MaxArg = 6;

class TExprWord;
struct TExpressionRec;

// A word's evaluation routine: reads the values behind Args, writes Res.
using TExprFunc = void (*)(TExpressionRec *aRec);
// A string routine: two strings (the right one empty when absent) to a number.
using TStringFunc = double (*)(QStringView aLeft, QStringView aRight);

// One evaluation step.
struct TExpressionRec {
    TExprFunc Oper = nullptr;
    TExpressionRec *Next = nullptr;
    double Res = 0.0;
    TExprWord *ExprWord = nullptr;
    double *Args[MaxArg] = {};
};

class TExprWord
{
public:
    TExprWord(const QString &aName, TExprFunc aDoubleFunc);
    virtual ~TExprWord() = default;
    TExprWord(const TExprWord &) = delete;
    TExprWord &operator=(const TExprWord &) = delete;

    const QString &Name() const { return FName; }
    TExprFunc DoubleFunc() const { return FDoubleFunc; }
    // A leaf that only delivers its stored value.
    bool IsVariable() const { return FDoubleFunc == &TExprWord::CopyValue; }

    virtual bool GetIsOper() const { return false; }
    virtual QString GetAsString() const { return QString(); }
    virtual bool GetCanVary() const { return false; }
    virtual TVarType GetVarType() const { return vtDouble; }
    virtual int GetNFunctionArg() const { return 0; }
    virtual QString GetDescription() const { return QString(); }
    virtual double *AsPointer() { return nullptr; }
    // The string value without copying, for the string routines.
    virtual QStringView StringValue() const { return QStringView(); }
    virtual unsigned GetOperPrec() const { return 0; }

    // The shared routine of every leaf word: Res = *Args[0].
    static void CopyValue(TExpressionRec *aRec);

    // Words of the process-wide default table are shared by every parser
    // and never freed by one.
    bool fbShared = false;

protected:
    QString FName;
    TExprFunc FDoubleFunc;
};

class TDoubleConstant : public TExprWord
{
public:
    // The text is converted with the given decimal separator (the process-wide one when null).
    TDoubleConstant(const QString &aName, const QString &aValueText, QChar aDecimalSeparator = QChar());
    TDoubleConstant(const QString &aName, double aValue);
    explicit TDoubleConstant(const QString &aName); // holds NaN
    double *AsPointer() override { return &FValue; }
    double Value() const { return FValue; }
    void SetValue(double aValue) { FValue = aValue; }

protected:
    double FValue;
};

class TConstant : public TDoubleConstant
{
public:
    TConstant(const QString &aName, double aValue, const QString &aDescription)
        : TDoubleConstant(aName, aValue)
        , FDescription(aDescription)
    {
    }
    QString GetDescription() const override { return FDescription; }

private:
    QString FDescription;
};

class TBooleanConstant : public TDoubleConstant
{
public:
    using TDoubleConstant::TDoubleConstant;
    TVarType GetVarType() const override { return vtBoolean; }
};

// A name the parser met without knowing it; NaN until the host sets it.
class TGeneratedVariable : public TDoubleConstant
{
public:
    explicit TGeneratedVariable(const QString &aName)
        : TDoubleConstant(aName)
    {
    }
    QString GetAsString() const override { return FAsString; }
    bool GetCanVary() const override { return true; }
    TVarType GetVarType() const override { return FVarType; }

    QString FAsString;
    TVarType FVarType = vtDouble;
};

class TStringConstant : public TExprWord
{
public:
    // The literal text; one pair of enclosing single quotes is removed.
    explicit TStringConstant(const QString &aText);
    QString GetAsString() const override { return FValue; }
    QStringView StringValue() const override { return FValue; }
    TVarType GetVarType() const override { return vtString; }

private:
    QString FValue;
};

class TDoubleVariable : public TExprWord
{
public:
    TDoubleVariable(const QString &aName, double *aValue);
    bool GetCanVary() const override { return true; }
    double *AsPointer() override { return FValue; }

private:
    double *FValue;
};

class TStringVariable : public TExprWord
{
public:
    TStringVariable(const QString &aName, QString *aValue);
    // The host string with one pair of enclosing single quotes removed.
    QString GetAsString() const override { return StringValue().toString(); }
    QStringView StringValue() const override;
    TVarType GetVarType() const override { return vtString; }
    bool GetCanVary() const override { return true; }

private:
    QString *FValue;
};

class TLeftBracket : public TExprWord
{
public:
    explicit TLeftBracket(const QString &aName)
        : TExprWord(aName, nullptr)
    {
    }
    TVarType GetVarType() const override { return vtLeftBracket; }
};

class TRightBracket : public TExprWord
{
public:
    explicit TRightBracket(const QString &aName)
        : TExprWord(aName, nullptr)
    {
    }
    TVarType GetVarType() const override { return vtRightBracket; }
};

class TComma : public TExprWord
{
public:
    explicit TComma(const QString &aName)
        : TExprWord(aName, nullptr)
    {
    }
    TVarType GetVarType() const override { return vtComma; }
};

class TFunction : public TExprWord
{
public:
    // More than MaxArg arguments raise EParserException "Too many arguments".
    TFunction(const QString &aName, const QString &aDescription, TExprFunc aDoubleFunc, int aNFunctionArg,
        bool bIsOper = false, unsigned aOperPrec = 0);
    bool GetIsOper() const override { return FIsOper; }
    int GetNFunctionArg() const override { return FNFunctionArg; }
    QString GetDescription() const override { return FDescription; }
    unsigned GetOperPrec() const override { return FOperPrec; }

protected:
    bool FIsOper;
    unsigned FOperPrec;
    int FNFunctionArg;
    QString FDescription;
};

class TVaryingFunction : public TFunction
{
public:
    using TFunction::TFunction;
    bool GetCanVary() const override { return true; }
};

class TBooleanFunction : public TFunction
{
public:
    using TFunction::TFunction;
    TVarType GetVarType() const override { return vtBoolean; }
};

// As a template in the word table it takes two arguments; the compiler makes
// one word per use with its operands bound, which takes none.
class TSimpleStringFunction : public TFunction
{
public:
    TSimpleStringFunction(const QString &aName, const QString &aDescription, TStringFunc aStringFunc,
        TExprWord *aLeftArg, TExprWord *aRightArg);
    bool GetCanVary() const override;
    TStringFunc StringFunc() const { return FStringFunc; }
    bool IsTemplate() const { return FNFunctionArg > 0; }
    void ReplaceArg(const TExprWord *aOld, TExprWord *aNew);

    static void Evaluate(TExpressionRec *aRec);

protected:
    TStringFunc FStringFunc;
    TExprWord *FLeftArg;
    TExprWord *FRightArg;
};

class TVaryingStringFunction : public TSimpleStringFunction
{
public:
    using TSimpleStringFunction::TSimpleStringFunction;
    bool GetCanVary() const override { return true; }
};

class TLogicalStringOper : public TSimpleStringFunction
{
public:
    // Raises EParserException "<oper> is not a valid string operand" for an
    // operator without a string form.
    TLogicalStringOper(const QString &aOperName, TExprWord *aLeftArg, TExprWord *aRightArg);
    TVarType GetVarType() const override { return vtBoolean; }
};

// The word table: sorted by name, letter case ignored.
class TExpressList : public TSortedCollection<TExprWord, QString>
{
public:
    using TSortedCollection::TSortedCollection;
    ~TExpressList() override { FreeAll(); }
    void FreeItem(TExprWord *aItem) override
    {
        if (aItem != nullptr && !aItem->fbShared)
            delete aItem;
    }
    int Compare(const QString &aKey1, const QString &aKey2) const override
    {
        return aKey1.compare(aKey2, Qt::CaseInsensitive);
    }
    QString KeyOf(const TExprWord *aItem) const override { return aItem->Name(); }
    TExprWord *Find(const QString &aName) const;
};

class TExprCollection : public TNoOwnerCollection<TExprWord>
{
public:
    using TNoOwnerCollection::TNoOwnerCollection;
};

// The operating system's list separator as the user's locale implies it:
// ";" where the decimal separator is the comma, else ",".
QChar SystemListSeparator();

// Frees a chain of steps linked by Next.
struct TChainDeleter {
    void operator()(TExpressionRec *aFirst) const;
};
using TChainPtr = std::unique_ptr<TExpressionRec, TChainDeleter>;

class TCustomExpressionParser
{
public:
    TCustomExpressionParser();
    virtual ~TCustomExpressionParser();
    TCustomExpressionParser(const TCustomExpressionParser &) = delete;
    TCustomExpressionParser &operator=(const TCustomExpressionParser &) = delete;

    QChar FHexChar = QLatin1Char('$');
    QChar FDecimSeparator;
    QChar FArgSeparator;
    bool FOptimize = true;

    virtual int AddExpression(const QString &aText) = 0;
    virtual void ClearExpressions() = 0;

    double EvaluateCurrent() const;

    void DefineVariable(const QString &aName, double *aValue);
    void DefineStringVariable(const QString &aName, QString *aValue);
    void DefineFunction(const QString &aName, const QString &aDescription, int aNFunctionArg, TExprFunc aFunc);
    void DefineStringFunction(const QString &aName, const QString &aDescription, TStringFunc aFunc);
    // Takes ownership of the new word, also when it raises.
    void ReplaceFunction(const QString &aOldName, TExprWord *aNewWord);

    void GetGeneratedVars(std::vector<TGeneratedVariable *> &aList) const;
    void GetFunctionNames(QStringList &aList) const;
    QString GetFunctionDescription(const QString &aText) const;

    void SetArgSeparator(QChar aCh);
    void SetDecimSeparator(QChar aCh);

protected:
    // Points every stored chain from the old word at the new one.
    virtual void ReplaceExprWord(TExprWord *aOldWord, TExprWord *aNewWord) = 0;
    // True when a stored chain reads this storage as an operand.
    virtual bool ChainsRead(const double *aStorage) const = 0;
    virtual void FillExpressList();
    virtual QString CurrentExpression() const = 0;

    // Compiles the text into a chain; the last step holds the result.
    TChainPtr CompileExpression(const QString &aText);
    static double RunChain(TExpressionRec *aFirst);
    static const TExpressionRec *LastStep(const TExpressionRec *aFirst);
    static void ReplaceInChain(TExpressionRec *aFirst, TExprWord *aOldWord, TExprWord *aNewWord);
    static bool ChainReads(const TExpressionRec *aFirst, const double *aStorage);

    TExpressList WordsList;
    TOCollection<TExprWord> ConstantsList;
    TExpressionRec *CurrentRec = nullptr;
    TExpressionRec *LastRec = nullptr;

private:
    struct TStep;
    friend class TExprCompiler;
    void AddWord(TExprWord *aWord);
};

class TExpressionParser : public TCustomExpressionParser
{
public:
    TExpressionParser();
    ~TExpressionParser() override;

    int AddExpression(const QString &aText) override;
    void ClearExpressions() override;

    double GetResults(int aIndex) const;
    bool GetAsBoolean(int aIndex) const;
    QString GetAsString(int aIndex) const;
    QString GetAsHexadecimal(int aIndex) const;
    QString GetExpression(int aIndex) const;
    int GetExprSize(int aIndex) const;
    int ExpressionCount() const { return int(Expressions.size()); }

    double Evaluate(const QString &aText);

protected:
    void ReplaceExprWord(TExprWord *aOldWord, TExprWord *aNewWord) override;
    bool ChainsRead(const double *aStorage) const override;
    QString CurrentExpression() const override;

private:
    struct TStored {
        QString fsText;
        TChainPtr fChain;
    };
    const TStored &StoredAt(int aIndex) const;

    std::vector<TStored> Expressions;
    int FCurrentIndex = -1;
    QString FCompiling; // the text being compiled, for the syntax error
};
