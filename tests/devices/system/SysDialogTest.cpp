// The operator dialogs, run headless with scripted answers: the message box
// and its buttons, text input against a pattern, number input against
// limits, and the values they leave in variables and the value log.

#include "SysTestSupport.h"
#include "TestSupport.h"

#include "engine/Job.h"
#include "variables/VariableManager.h"

#include <gtest/gtest.h>

#include <ostream>

#include <optional>

namespace {

using TAnswer = std::optional<QString>;

// The tests build small definitions as text, load them into a station and run them against a
// scripted operator. Steps supplies the common frame, with one device, any extra declarations and
// a single test case that sets Count to 5 before the step under test. Answers are queued on the
// operator before the run. Afterwards the tests compare the questions the operator recorded, the
// step's image and error text, the variables and the caught messages. Row tables drive the three
// parameterised fixtures, and single tests cover logging, stopping and storing.
QStringList Steps(const QStringList &aDeclarations, const QString &aStep)
{
    // Count is assigned by a step because a run resets the variables, so a value set beforehand
    // would be lost. aStep is one list entry but may hold several definition lines joined with CR
    // LF.
    return QStringList { "Device.Create(SystemControl; Sys)", "Set(Integer; Count)" } + aDeclarations
        + QStringList { "Test.Case(\"Main\")", "{", "Sys.AssignVariable(\"Count it\"; 5; Count)", aStep, "}" };
}

// The manager is one instance shared by the whole process, so values are read after the test's own
// run.
TVariableManager *Vars()
{
    return TVariableManager::Instance();
}

// --- message box ------------------------------------------------------------------------

struct TBoxRow {
    const char *fsName;
    // Inserted without quotes as the last parameter of the dialog step.
    const char *fsButtons;
    // What the operator returns, which need not be one of the buttons shown.
    EDialogAnswer fAnswer;
    EDialogButtons fShown;
    int fiImage;
    const char *fsError;
};

// Names the row in test listings.
void PrintTo(const TBoxRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

class SysMessageBoxTest : public ::testing::TestWithParam<TBoxRow>
{
protected:
    // Declared before the station, so the catcher is built first and destroyed last.
    TMsgCatcher fMsgs;
    TStation fStation;
};

// Run is expected to return true in the failing rows too, so it tells that the run reached its
// end, not that it passed. The verdict of the step is in its image and error text.
TEST_P(SysMessageBoxTest, AnswerDecidesTheStep)
{
    const TBoxRow &row = GetParam();
    fStation.Operator().fBoxAnswers = { row.fAnswer };
    // arg fills only the numbered marker %1. The %Count texts have no digit after the percent
    // sign, so they reach the definition unchanged.
    ASSERT_TRUE(fStation.Load(
        Steps({}, QString("Sys.Dialog(\"Ask\"; \"Title %Count\"; \"Count is %Count\"; %1)").arg(row.fsButtons))));
    ASSERT_TRUE(fStation.Run());
    // This must stop the test on a mismatch, because the next line indexes the first box.
    ASSERT_EQ(fStation.Operator().fBoxes.size(), 1u);
    const TBoxQuestion &box = fStation.Operator().fBoxes[0];
    // The caption keeps its placeholder, while the same placeholder in the text below becomes 5.
    EXPECT_EQ(box.fsCaption, "Title %Count");
    EXPECT_EQ(box.fsText, "Count is 5");
    EXPECT_EQ(box.fButtons, row.fShown);
    EXPECT_EQ(fStation.Image("Ask"), row.fiImage);
    EXPECT_EQ(fStation.ErrorText("Ask"), row.fsError);
}

// A box with only OK passes even when it is closed with daCancel. With two buttons the negative
// one fails the step and is named in the error, so ButtonYesNo with daNo gives "Closed with [No]".
// An answer outside the offered buttons fails as well, with a numeric error text.
const TBoxRow kBoxRows[] = {
    { "OkOnlyClosedWithEscape", "ButtonOk", daCancel, dbOk, siOk, "" },
    { "OkCancelOk", "ButtonOkCancel", daOk, dbOkCancel, siOk, "" },
    { "OkCancelCancel", "ButtonOkCancel", daCancel, dbOkCancel, siFailed, "Closed with [Cancel]" },
    { "YesNoYes", "ButtonYesNo", daYes, dbYesNo, siOk, "" },
    { "YesNoNo", "ButtonYesNo", daNo, dbYesNo, siFailed, "Closed with [No]" },
    { "AnswerTheBoxCannotGive", "ButtonYesNo", daNone, dbYesNo, siFailed, "11320A:0" },
};

// The row name becomes part of the test name, so it must be unique in its table and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Rows, SysMessageBoxTest, ::testing::ValuesIn(kBoxRows),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

// --- text input ---------------------------------------------------------------------------

struct TTextRow {
    const char *fsName;
    const char *fsDefault;
    // An empty optional means the operator cancelled, and the default is then taken as the input.
    TAnswer fAnswer;
    int fiImage;
    const char *fsError;
    const char *fsSerial; // the variable afterwards
};

// Names the row in test listings.
void PrintTo(const TTextRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

class SysInputStringTest : public ::testing::TestWithParam<TTextRow>
{
protected:
    TMsgCatcher fMsgs;
    TStation fStation;
};

// Each row asks once. The default, the pattern SN* and the target variable follow the prompt in
// the step, and both typed text and a default taken on cancel are held against the pattern.
TEST_P(SysInputStringTest, InputMustMatchThePattern)
{
    const TTextRow &row = GetParam();
    fStation.Operator().fInputAnswers = { row.fAnswer };
    ASSERT_TRUE(fStation.Load(Steps({ "Set(String; Serial)" },
        QString("Sys.Dialog.Input.String(\"Scan\"; \"Title\"; \"Scan unit %Count\"; \"%1\"; SN*; Serial)")
            .arg(row.fsDefault))));
    // The failing rows expect an empty Serial rather than "old", which shows that the run cleared
    // this value and the rejected input was not stored.
    Vars()->SetValue("Serial", "old");
    ASSERT_TRUE(fStation.Run());
    ASSERT_EQ(fStation.Operator().fInputs.size(), 1u);
    EXPECT_EQ(fStation.Operator().fInputs[0].fsPrompt, "Scan unit 5");
    EXPECT_EQ(fStation.Image("Scan"), row.fiImage);
    EXPECT_EQ(fStation.ErrorText("Scan"), row.fsError);
    // Run resets the variables, so an unchanged one is empty.
    EXPECT_EQ(Vars()->GetAsStr("Serial"), row.fsSerial);
}

// In the cancel row the default "SN%Count" is first turned into "SN5", which matches SN* and is
// stored. The default "none" gets no exemption from the pattern and fails. Lower-case "sn12345"
// fails too, since the comparison minds case.
const TTextRow kTextRows[] = {
    { "Matches", "", QString("SN12345"), siOk, "", "SN12345" },
    { "CaseMatters", "", QString("sn12345"), siFailed, "\"SN*\"<>\"sn12345\"", "" },
    { "CancelTakesTheDefault", "SN%Count", std::nullopt, siOk, "", "SN5" },
    { "CancelWithADefaultThatFails", "none", std::nullopt, siFailed, "\"SN*\"<>\"none\"", "" },
};

INSTANTIATE_TEST_SUITE_P(Rows, SysInputStringTest, ::testing::ValuesIn(kTextRows),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

TEST(SysInputString, LogsTheComparison)
{
    TMsgCatcher msgs;
    TStation station;
    // The answers are used up in order, so "SN1" goes to Scan and "XX" to Again.
    station.Operator().fInputAnswers = { QString("SN1"), QString("XX") };
    ASSERT_TRUE(station.Load(Steps({},
        "Sys.Dialog.Input.String(\"Scan\"; T; P; \"\"; SN*)\r\n"
        "Sys.Dialog.Input.String(\"Again\"; T; P; \"\"; SN*)")));
    ASSERT_TRUE(station.Run());
    EXPECT_TRUE(msgs.Has(eInfo, "Input Passed: Expected= \"SN*\" Input= \"SN1\""));
    EXPECT_TRUE(msgs.Has(eError, "Input Failed: Expected= \"SN*\" Input= \"XX\""));
}

// The pattern * accepts "abc", but Count is an integer variable, so the step fails at storing and
// not at matching. Count must keep the 5 assigned by the step before.
TEST(SysInputString, MatchingInputThatCannotBeStoredFails)
{
    TMsgCatcher msgs;
    TStation station;
    station.Operator().fInputAnswers = { QString("abc") };
    ASSERT_TRUE(station.Load(Steps({}, "Sys.Dialog.Input.String(\"Scan\"; T; P; \"\"; *; Count)")));
    ASSERT_TRUE(station.Run());
    EXPECT_EQ(station.Image("Scan"), siFailed);
    EXPECT_EQ(station.ErrorText("Scan"), "Update Count with \"abc\" failed!");
    EXPECT_TRUE(msgs.Has(eError, "Invalid data type for variable Count"));
    EXPECT_EQ(Vars()->GetAsInt("Count"), 5);
}

// --- number input -------------------------------------------------------------------------

struct TValueRow {
    const char *fsName;
    const char *fsDefault;
    // One entry for each box, since a text that is no number leads to another question. An empty
    // optional is a cancel.
    std::vector<TAnswer> fAnswers;
    int fiImage;
    const char *fsError;
    // Stays 0.0 in the rows where the step fails, because a rejected number is not stored.
    double frVolt; // the variable afterwards
    // The expected prompts in order, which also fixes how many boxes may appear.
    QStringList fPrompts;
};

// Names the row in test listings.
void PrintTo(const TValueRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

class SysInputValueTest : public ::testing::TestWithParam<TValueRow>
{
protected:
    TMsgCatcher fMsgs;
    TStation fStation;
};

// The step carries two prompts, one for the first question and one for asking again, then the
// default, the limits 1 and 5 and the variable.
TEST_P(SysInputValueTest, NumberMustLieWithinTheLimits)
{
    const TValueRow &row = GetParam();
    fStation.Operator().fInputAnswers.assign(row.fAnswers.begin(), row.fAnswers.end());
    ASSERT_TRUE(fStation.Load(Steps({ "Set(Float; Volt)" },
        QString("Sys.Dialog.Input.Value(\"Measure\"; \"Title\"; \"Volts at %Count\"; "
                "\"Again at %Count\"; \"%1\"; 1; 5; Volt)")
            .arg(row.fsDefault))));
    ASSERT_TRUE(fStation.Run());
    QStringList prompts;
    for (const TInputQuestion &q : fStation.Operator().fInputs)
        prompts << q.fsPrompt;
    EXPECT_EQ(prompts, row.fPrompts);
    EXPECT_EQ(fStation.Image("Measure"), row.fiImage);
    EXPECT_EQ(fStation.ErrorText("Measure"), row.fsError);
    EXPECT_DOUBLE_EQ(Vars()->GetAsReal("Volt"), row.frVolt);
}

// Must stay above kValueRows, which copies it during static initialisation. Objects in one source
// file are initialised in the order they are defined.
const QStringList kOnce { "Volts at 5" };

// Both limits belong to the range, so 1 and 5 pass and 5.01 fails. "1,000" is read as the number
// 1000 and fails on the limits without a second question, whereas "four" is no number and brings
// up "Again at 5". A cancel with an empty default ends the questions with a failure instead of
// asking forever.
const TValueRow kValueRows[] = {
    { "Inside", "", { QString("3.3") }, siOk, "", 3.3, kOnce },
    { "LowerLimitIncluded", "", { QString("1") }, siOk, "", 1.0, kOnce },
    { "UpperLimitIncluded", "", { QString("5") }, siOk, "", 5.0, kOnce },
    { "JustAbove", "", { QString("5.01") }, siFailed, "1 <= 5.01 <= 5", 0.0, kOnce },
    { "ThousandGroups", "", { QString("1,000") }, siFailed, "1 <= 1000 <= 5", 0.0, kOnce },
    { "AsksAgainOnText", "", { QString("four"), QString("4") }, siOk, "", 4.0, { "Volts at 5", "Again at 5" } },
    { "CancelTakesTheDefault", "2.5", { std::nullopt }, siOk, "", 2.5, kOnce },
    { "CancelWithoutANumberEnds", "", { QString("x"), std::nullopt }, siFailed, "Unknown format for value \"\"!", 0.0,
        { "Volts at 5", "Again at 5" } },
};

INSTANTIATE_TEST_SUITE_P(Rows, SysInputValueTest, ::testing::ValuesIn(kValueRows),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

// A passed input is logged as information and a failed one as an error, here with 2 inside and 9
// outside the limits. Neither step names a variable, so that parameter can be left out.
TEST(SysInputValue, LogsTheLimits)
{
    TMsgCatcher msgs;
    TStation station;
    station.Operator().fInputAnswers = { QString("2"), QString("9") };
    ASSERT_TRUE(station.Load(Steps({},
        "Sys.Dialog.Input.Value(\"A\"; T; P; P2; \"\"; 1; 5)\r\n"
        "Sys.Dialog.Input.Value(\"B\"; T; P; P2; \"\"; 1; 5)")));
    ASSERT_TRUE(station.Run());
    EXPECT_TRUE(msgs.Has(eInfo, "Input Passed: 1 <= 2 <= 5"));
    EXPECT_TRUE(msgs.Has(eError, "Input Failed: 1 <= 9 <= 5!"));
}

TEST(SysInputValue, StopWhileAskingEndsTheQuestions)
{
    TStation station;
    // An operator who never types a number, and a stop on the third box.
    for (int i = 0; i < 10; ++i)
        station.Operator().fInputAnswers.push_back(QString("x%1").arg(i));
    station.Operator().fOnInput = [&station] {
        if (station.Operator().fInputs.size() == 3)
            station.Runner().Stop();
    };
    ASSERT_TRUE(station.Load(Steps({}, "Sys.Dialog.Input.Value(\"Measure\"; T; P; P2; \"\"; 1; 5)")));
    ASSERT_TRUE(station.Run());
    EXPECT_EQ(station.Operator().fInputs.size(), 3u);
    EXPECT_EQ(station.Image("Measure"), siFailed);
    // value(0) gives an empty string when there is no failure, so the check fails without an
    // invalid access. Only the nine characters of the prefix are compared.
    EXPECT_EQ(station.Operator().LastFailures().value(0).left(9), "Stopped: ");
}

// --- value log ------------------------------------------------------------------------------

TEST(SysDialogValueLog, EnteredTextAndNumberReachTheRow)
{
    TStation station;
    const QString log = station.Path("values.csv");
    // The semicolon in the first answer is also the column separator of the log. The row must show
    // "SN7,8", or the text would spill into a second column.
    station.Operator().fInputAnswers = { QString("SN7;8"), QString("3.25") };
    // The name after the section sign becomes the heading of the column that receives the input.
    ASSERT_TRUE(station.Load(Steps({ QString("Set(ValueLog;%1)").arg(log) },
        "Sys.Dialog.Input.String(\"Scan\" \u00A7Serial; T; P; \"\"; SN*)\r\n"
        "Sys.Dialog.Input.Value(\"Measure\" \u00A7Volt; T; P; P2; \"\"; 1; 5)")));
    ASSERT_TRUE(station.Run());
    // The empty part after the final line break is dropped, leaving the heading and one row.
    const QStringList lines = QString::fromLatin1(TestSupport::ReadFile(log)).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "Start;Duration;Serial;Volt;Result;Operator");
    // section skips the first two columns, start and duration, which differ from run to run.
    EXPECT_EQ(lines[1].section(';', 2), "SN7,8;3.25;Passed;Tester");
}

} // namespace
