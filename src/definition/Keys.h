#pragma once

// The keyword handlers of a definition file, asked in this order: block
// begin "{", block end "}", "Set(", "Test.", "Device.Create(", and the test
// step, which takes every other line. Prefixes are compared case-sensitively
// at the start of the trimmed line. A handler raises to fail its line.

#include "KeyBase.h"

#include "foundation/CommaSeparatedValue.h"

#include <QString>

class TInterpreter;

// A handler whose line carries a parameter text in round brackets.
class TKeyWithParameter : public TKeyBase
{
public:
    // Raises EMsg 050100 without an owner.
    explicit TKeyWithParameter(TInterpreter *aOwner);

protected:
    TInterpreter *Interpreter() const { return FInterpreter; }
    // The text inside the first "(" and its matching ")".
    static QString ParameterText(const QString &aLine);
    // Splits aParameters into FParameter with iSeparators separators
    // appended (so that missing trailing values read as empty).
    void SplitParameters(const QString &aParameters, int iSeparators);

    TCommaSeparatedValue FParameter;

private:
    TInterpreter *FInterpreter;
};

// "{": braces only mark blocks for the reader.
class TKeyBlockBegin : public TKeyBase
{
public:
    explicit TKeyBlockBegin(TInterpreter *aOwner);
    bool Process(const QString &sFileName, const QString &aLine) override;
};

// "}": closes the current test case. Raises 06010A with none open.
class TKeyBlockEnd : public TKeyBase
{
public:
    explicit TKeyBlockEnd(TInterpreter *aOwner);
    bool Process(const QString &sFileName, const QString &aLine) override;

private:
    TInterpreter *FInterpreter;
};

// "Set(" key ";" values ")": the settings of the run and the variable
// declarations.
class TKeySet : public TKeyWithParameter
{
public:
    using TKeyWithParameter::TKeyWithParameter;
    bool Process(const QString &sFileName, const QString &aLine) override;

private:
    using THandler = void (TKeySet::*)();
    THandler HandlerFor(const QString &aKey) const;

    void SetFileInfo();
    void SetDecimalSeparator();
    void SetThousandSeparator();
    void SetDefaultDoc();
    void SetAuthor();
    void SetKeyCodeToFunction();
    void SetValueLog();
    void SetErrorReport();
    void DeclareInteger();
    void DeclareFloat();
    void DeclareString();
    // A new variable with its type's initial value.
    template <class T> void Declare(const T &aInitial);
    // False (with the warning) when the name is declared already.
    bool CheckNewVariable(const QString &aName) const;
    QString VariableName() const;
    // A present, non-empty value at iIndex.
    bool HasValue(int iIndex) const;

    QString FsParameters;
};

// "Test.Case(" or "Test.Final(" label [";" expanded flag] ")": a test case
// under the current one, which it then becomes.
class TKeyTestCase : public TKeyWithParameter
{
public:
    using TKeyWithParameter::TKeyWithParameter;
    bool Process(const QString &sFileName, const QString &aLine) override;
};

// "Device.Create(" type ";" name ... ")": declares a device in the registry.
class TKeyDeviceCreate : public TKeyWithParameter
{
public:
    using TKeyWithParameter::TKeyWithParameter;
    bool Process(const QString &sFileName, const QString &aLine) override;
};

// Device "." function "(" parameters ")": a test step under the current
// test case. The function name runs to the first "(", so it may contain
// points ("Dialog.Input.String").
class TKeyDeviceFunction : public TKeyWithParameter
{
public:
    using TKeyWithParameter::TKeyWithParameter;
    bool Process(const QString &sFileName, const QString &aLine) override;

    // Device = text before the first point, function = text from there to
    // the first "(". A line with no point before its "(" names no function.
    static void SplitStepLine(const QString &aLine, QString &aDevice, QString &aFunction);

private:
    QString StepLabel(const QString &aLine, const QString &aParameters);
    void AddStep(const QString &aLine, const QString &aParameters, const QString &aDevice, const QString &aFunction);
    void AddDummy(const QString &aLine, const QString &aParameters);

    // The names of the last step line, kept from line to line.
    QString FsDevice;
    QString FsFunction;
};
