// The variable and value-log commands, loaded from definition files and run
// headless: assignments, conditional assignment, formatting, calculations
// into each variable type, boolean checks and value-log columns.

#include "SysTestSupport.h"
#include "TestSupport.h"

#include "engine/Job.h"
#include "foundation/EscTaggedString.h"
#include "variables/VariableManager.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

TVariableManager *Vars()
{
    return TVariableManager::Instance();
}

// One test case: Count = 5 and Text = "abc" are set first, then aSteps run
// with "Continue on failure", so every step runs.
QStringList Definition(const QStringList &aSteps, const QStringList &aSettings = {})
{
    // aSettings goes in front of Test.Case, beside the variable declarations; the closing brace of
    // the test case comes after the last of aSteps.
    return QStringList { "Device.Create(SystemControl; Sys)", "Set(Integer; Count)", "Set(Float; Volt)",
        "Set(String; Text)" }
    + aSettings
        + QStringList { "Test.Case(\"Main\")", "{", "Sys.Process(\"Mode\"; ContinueOnFailure)",
              "Sys.AssignVariable(\"Count it\"; 5; Count)", "Sys.AssignVariable(\"Text it\"; abc; Text)" }
    + aSteps + QStringList { "}" };
}

// Run gives false if loading fails or no final dialog comes. Failed steps do not make it false, so
// the tests check the image of each step they care about.
class SysVariableTest : public ::testing::Test
{
protected:
    // The standard tags have to be known before AssignVariableEx meets a text with an escape tag.
    void SetUp() override { RegisterStandardEscapeTags(); }
    bool Run(const QStringList &aSteps, const QStringList &aSettings = {})
    {
        return fStation.Load(Definition(aSteps, aSettings)) && fStation.Run();
    }

    // Declared ahead of fStation so that the catcher is listening before the station is built and
    // is destroyed after it.
    TMsgCatcher fMsgs;
    TStation fStation;
};

// --- assignments --------------------------------------------------------------------------

TEST_F(SysVariableTest, AssignVariableSubstitutesAndDropsTheQuotes)
{
    // The semicolon inside the quotes belongs to the value and does not start a new parameter;
    // %Count turns into 5 and the outer quotes are not stored, giving unit 5; ok.
    ASSERT_TRUE(Run({ "Sys.AssignVariable(\"Quoted\"; \"unit %Count; ok\"; Text)" }));
    EXPECT_EQ(fStation.Image("Quoted"), siDone);
    EXPECT_EQ(Vars()->GetAsStr("Text"), "unit 5; ok");
    EXPECT_TRUE(fMsgs.Has(eTrace, "Updated variable Text = unit 5; ok"));
}

TEST_F(SysVariableTest, AssignVariableThatCannotConvertKeepsTheOldValue)
{
    // 12x starts with digits but is not a whole number, so the conversion is refused instead of
    // storing 12, and Count keeps the 5 it was given at the start.
    ASSERT_TRUE(Run({ "Sys.AssignVariable(\"Bad\"; 12x; Count)" }));
    EXPECT_EQ(fStation.Image("Bad"), siFailed);
    EXPECT_EQ(fStation.ErrorText("Bad"), "Update \"Count\" with \"12x\" failed!");
    EXPECT_EQ(Vars()->GetAsInt("Count"), 5);
    EXPECT_TRUE(fMsgs.Has(eError, "Can not convert \"12x\" to integer \"Count\""));
}

TEST_F(SysVariableTest, AssignVariableExExpandsEscapeTags)
{
    ASSERT_TRUE(Run({ "Sys.AssignVariableEx(\"Tagged\"; \"A\\rB%Count\"; Text)",
        "Sys.AssignVariableEx(\"Unknown tag\"; \"A\\XYZ\"; Text)" }));
    EXPECT_EQ(fStation.Image("Tagged"), siDone);
    // The trace line shows the carriage return as \0D and then lists the bytes: 41 is A, 0D the
    // carriage return, 42 is B and 35 the digit 5.
    EXPECT_TRUE(fMsgs.Has(eTrace, "Updated variable Text = \"A\\0DB5\"; 41 0D 42 35"));
    EXPECT_EQ(fStation.Image("Unknown tag"), siFailed);
    EXPECT_EQ(fStation.ErrorText("Unknown tag"), "Variable assigment failed: Unknown tag in string \"\\XYZ\"!");
    EXPECT_TRUE(fMsgs.Has(eError, "Variable assigment failed: Unknown tag in string \"\\XYZ\"!"));
    EXPECT_EQ(Vars()->GetAsStr("Text"), "A\rB5");
}

struct TConditionRow {
    const char *fsName;
    const char *fsCondition;
    int fiImage;
    const char *fsText; // Text afterwards
    const char *fsLogged; // the info or error line
};

// Names the row in test listings.
void PrintTo(const TConditionRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

class SysConditionTest : public SysVariableTest, public ::testing::WithParamInterface<TConditionRow>
{
};

TEST_P(SysConditionTest, AssignsOneOfTwoValues)
{
    const TConditionRow &row = GetParam();
    // Only %1 is a place marker for arg; %Count has no digit after the percent sign, so it stays
    // in the line for the command to substitute.
    ASSERT_TRUE(
        Run({ QString("Sys.AssignVarConditionally(\"Pick\"; %1; \"big %Count\"; small; Text)").arg(row.fsCondition) }));
    EXPECT_EQ(fStation.Image("Pick"), row.fiImage);
    EXPECT_EQ(Vars()->GetAsStr("Text"), row.fsText);
    const bool failed = row.fiImage == siFailed;
    EXPECT_TRUE(fMsgs.Has(failed ? eError : eInfo, row.fsLogged)) << fMsgs.Texts(eError).join("|").toStdString();
}

// Count is 5, so the first condition holds and the second does not. The chosen value keeps its
// quotes here, unlike in AssignVariable. An empty condition counts as false, whereas a numeric
// result such as 5 + 1 is an error and leaves Text at abc.
const TConditionRow kConditionRows[] = {
    { "True", "%Count > 3", siDone, "\"big 5\"", "Condition is TRUE: 5 > 3" },
    { "False", "%Count > 7", siDone, "small", "Condition is FALSE: 5 > 7" },
    { "Empty", "", siDone, "small", "Condition is FALSE: " },
    { "NotBoolean", "%Count + 1", siFailed, "abc",
        "Conditional variable assignment failed: Error in math expression: Expression is not boolean" },
};

// The row name becomes part of the test name, so it must be unique in the table and consist of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Rows, SysConditionTest, ::testing::ValuesIn(kConditionRows),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

TEST_F(SysVariableTest, ConditionalValueThatCannotBeStoredFails)
{
    ASSERT_TRUE(Run({ "Sys.AssignVarConditionally(\"Pick\"; 1 = 1; many; 0; Count)" }));
    EXPECT_EQ(fStation.Image("Pick"), siFailed);
    EXPECT_EQ(fStation.ErrorText("Pick"), "Update \"Count\" with \"many\" failed!");
}

// --- formatting --------------------------------------------------------------------------------

TEST_F(SysVariableTest, VarIntToStrFormatsIntoAStringVariable)
{
    // Padded is not among the declared variables, yet the step stores into it. The format %.6d
    // asks for at least six digits, so 42 becomes 000042; %s does not fit an integer, and Volt is
    // refused because it is a Float.
    ASSERT_TRUE(Run({ "Sys.AssignVariable(\"Set\"; 42; Count)", "Sys.VarIntToStr(\"Pad\"; Count; %.6d; Padded)",
        "Sys.VarIntToStr(\"Bad format\"; Count; %s; Padded)", "Sys.VarIntToStr(\"Not a string\"; Count; %d; Volt)" }));
    EXPECT_EQ(fStation.Image("Pad"), siDone);
    EXPECT_EQ(Vars()->GetAsStr("Padded"), "000042");
    EXPECT_TRUE(fMsgs.Has(eTrace, "Variable Count=42 saved formatted in Padded=\"000042\""));
    EXPECT_EQ(fStation.Image("Bad format"), siFailed);
    EXPECT_EQ(fMsgs.Containing(eError, "Integer to string converstion failed: ").size(), 1);
    EXPECT_EQ(fStation.Image("Not a string"), siFailed);
    EXPECT_EQ(fStation.ErrorText("Not a string"), "Invalid data type for variable \"Volt\"!\r\nID: 0A121E:0");
}

TEST_F(SysVariableTest, VarStrToStrFillsTheTemplate)
{
    // Each hash sign takes one character and the dash is copied. ABCD fills the four places
    // exactly; 12345 has one character more than there are places, and it is kept at the end,
    // giving 12-345.
    ASSERT_TRUE(Run({ "Sys.AssignVariable(\"Letters\"; ABCD; Text)", "Sys.VarStrToStr(\"From text\"; Text; ##-##; Out)",
        "Sys.AssignVariable(\"Digits\"; 12345; Count)", "Sys.VarStrToStr(\"From number\"; Count; ##-##; Out2)",
        "Sys.VarStrToStr(\"Into a number\"; Text; ##; Count)" }));
    EXPECT_EQ(Vars()->GetAsStr("Out"), "AB-CD");
    EXPECT_EQ(Vars()->GetAsStr("Out2"), "12-345");
    EXPECT_TRUE(fMsgs.Has(eTrace, "Variable Text=\"ABCD\" saved formatted in Out=\"AB-CD\""));
    EXPECT_EQ(fStation.Image("Into a number"), siFailed);
    EXPECT_TRUE(fMsgs.Has(eError, "Invalid data type for variable \"Count\"!\r\nID: 0A120A:0")
        || fMsgs.Has(eError, "Invalid data type for variable \"Count\"!\r\nID: 0A121E:0"));
    EXPECT_EQ(Vars()->GetAsInt("Count"), 12345);
}

// --- calculations --------------------------------------------------------------------------------

struct TCalcRow {
    const char *fsName;
    const char *fsTerm;
    const char *fsVariable;
    int fiImage;
    const char *fsResult; // the variable's text afterwards, or the "Invalid term" line
};

// Names the row in test listings.
void PrintTo(const TCalcRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

class SysCalculateTest : public SysVariableTest, public ::testing::WithParamInterface<TCalcRow>
{
};

TEST_P(SysCalculateTest, StoresByTheVariableType)
{
    const TCalcRow &row = GetParam();
    ASSERT_TRUE(Run({ QString("Sys.Calculate(\"Calc\"; %1; %2)").arg(row.fsTerm, row.fsVariable) }));
    EXPECT_EQ(fStation.Image("Calc"), row.fiImage);
    // Messages quote the term after substitution: %Count * 3 - 1 is logged as 5 * 3 - 1.
    const QString term = QString(row.fsTerm).replace("%Count", "5");
    if (row.fiImage == siFailed) {
        EXPECT_TRUE(fMsgs.Has(eError, row.fsResult)) << fMsgs.Texts(eError).join("|").toStdString();
        EXPECT_EQ(fStation.ErrorText("Calc"), QString("Calculation failed: %1!").arg(term));
        EXPECT_TRUE(fMsgs.Has(eError, QString("Calculation failed: %1!").arg(term)));
        return;
    }
    EXPECT_EQ(Vars()->GetAsStr(row.fsVariable), row.fsResult);
    // The blank at the end is part of the logged line and must stay, since Has looks for an exact
    // match.
    EXPECT_TRUE(fMsgs.Has(eInfo, QString("Result in \"%1\" = %2 from %3 ").arg(row.fsVariable, row.fsResult, term)));
}

// An integer target rounds halves to the even neighbour: 3.5 gives 4 and 2.5 gives 2. The same
// quotient 2 / 3 keeps fifteen digits in a Float but five in a String. A target that was not
// declared, such as Nobody, makes the calculation fail.
const TCalcRow kCalcRows[] = {
    { "HalfRoundsUpToEven", "7 / 2", "Count", siDone, "4" },
    { "HalfRoundsDownToEven", "5 / 2", "Count", siDone, "2" },
    { "WithAVariable", "%Count * 3 - 1", "Count", siDone, "14" },
    { "IntoFloat", "2 / 3", "Volt", siDone, "0.666666666666667" },
    { "IntoString", "2 / 3", "Text", siDone, "0.66667" },
    { "Undeclared", "1 + 1", "Nobody", siFailed,
        "Invalid term \"1 + 1\": Unknown variable type \"Nobody\"\r\nID: 11B100:0" },
    { "UnknownName", "foo + 1", "Count", siFailed, "Invalid term \"foo + 1\": Result is not a number!" },
    { "Malformed", "5 *", "Count", siFailed,
        "Invalid term \"5 *\": Error in math expression: Syntax error: function or operand has too few arguments" },
    { "BeyondTheIntegerRange", "10 ^ 30", "Count", siFailed,
        "Invalid term \"10 ^ 30\": Result 1E30 is out of the integer range!" },
};

INSTANTIATE_TEST_SUITE_P(Rows, SysCalculateTest, ::testing::ValuesIn(kCalcRows),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

TEST_F(SysVariableTest, FailedCalculationKeepsTheOldValue)
{
    ASSERT_TRUE(Run({ "Sys.Calculate(\"Calc\"; foo; Count)" }));
    EXPECT_EQ(Vars()->GetAsInt("Count"), 5);
}

// --- boolean checks ---------------------------------------------------------------------------------

struct TEvaluateRow {
    const char *fsName;
    const char *fsExpression;
    int fiImage;
    const char *fsError; // the step's error text
    const char *fsLogged; // the info line when true, the evaluation error otherwise
};

// Names the row in test listings.
void PrintTo(const TEvaluateRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

class SysEvaluateTest : public SysVariableTest, public ::testing::WithParamInterface<TEvaluateRow>
{
};

TEST_P(SysEvaluateTest, PassesOnlyWhenTrue)
{
    const TEvaluateRow &row = GetParam();
    ASSERT_TRUE(Run({ QString("Sys.Evaluate(\"Check\"; %1)").arg(row.fsExpression) }));
    EXPECT_EQ(fStation.Image("Check"), row.fiImage);
    EXPECT_EQ(fStation.ErrorText("Check"), row.fsError);
    const QString expression = QString(row.fsExpression).replace("%Count", "5");
    if (row.fiImage == siOk) {
        EXPECT_TRUE(fMsgs.Has(eInfo, row.fsLogged));
        return;
    }
    // A false result and an expression that cannot be evaluated share this line; only the latter
    // logs a further one with the cause.
    EXPECT_TRUE(fMsgs.Has(eError, QString("Expression is false or evaluation failed: %1!").arg(expression)));
    if (*row.fsLogged) {
        EXPECT_TRUE(fMsgs.Has(eError, row.fsLogged)) << fMsgs.Texts(eError).join("|").toStdString();
    }
}

// Numbers are not taken for truth values: 1 + 1 is rejected as not boolean instead of counting as
// true. The step's error text is the same sentence in all failing rows, with %Count already
// replaced by 5.
const TEvaluateRow kEvaluateRows[] = {
    { "True", "1 + 1 = 2", siOk, "", "Expression is true: 1 + 1 = 2" },
    { "TrueWithVariable", "%Count >= 5", siOk, "", "Expression is true: 5 >= 5" },
    { "False", "%Count = 4", siFailed, "Expression is false: 5 = 4!", "" },
    { "NotBoolean", "1 + 1", siFailed, "Expression is false: 1 + 1!",
        "Invalid expression 1 + 1: Error in math expression: Expression is not boolean" },
    { "Malformed", "1 = = 1", siFailed, "Expression is false: 1 = = 1!",
        "Invalid expression 1 = = 1: Error in math expression: Syntax error: function or operand has too few "
        "arguments" },
};

INSTANTIATE_TEST_SUITE_P(Rows, SysEvaluateTest, ::testing::ValuesIn(kEvaluateRows),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

// --- value-log columns --------------------------------------------------------------------------------

TEST_F(SysVariableTest, AssignValueLogAndCalculateFillTheWrittenRow)
{
    const QString log = fStation.Path("values.csv");
    // The name after the section sign becomes the column title, and the ValueLog setting names the
    // output file.
    ASSERT_TRUE(Run(
        { "Sys.AssignValueLog(\"Serial\" \u00A7Serial; \"SN-%Count\")",
            "Sys.Calculate(\"Double\" \u00A7Twice; %Count * 2; Volt)", "Sys.Evaluate(\"Check\" \u00A7Unused; 1 = 1)" },
        { QString("Set(ValueLog;%1)").arg(log) }));
    // Each line ends with CR LF, so skipping empty parts drops the empty piece after the last line
    // and leaves the header and one row.
    const QStringList lines = QString::fromLatin1(TestSupport::ReadFile(log)).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "Start;Duration;Serial;Twice;Unused;Result;Operator");
    // Evaluate records nothing: its column keeps the blank of an unrecorded value.
    EXPECT_EQ(lines[1].section(';', 2), "SN-5;10; ;Passed;Tester");
}

} // namespace
