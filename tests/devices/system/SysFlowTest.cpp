// The flow commands, loaded from definition files and run headless through
// the runner: beeps, failure policy, enabling test cases, jumps, delays,
// pauses, breaks, the error report, value-log rows and opening another
// definition.

#include "SysTestSupport.h"
#include "TestSupport.h"

#include "devices/system/FlowCommands.h"
#include "engine/Job.h"
#include "engine/TestTree.h"
#include "engine/ValueLog.h"
#include "foundation/RegIO.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <ostream>

namespace {

// Each test writes a short definition, loads it into the fixture's station and drives the runner,
// either through a whole run or by hand with start, key, stop and continue. Definition only puts
// the device line in front, so test cases and declarations are spelled out in each test. Results
// are read back by step label as images and error texts, and from the scripted operator, the
// caught messages and the log file. The failure policy lives in a process-wide object that steps
// can change, so the fixture sets it before and after each test.
QStringList Definition(const QStringList &aBody)
{
    return QStringList { "Device.Create(SystemControl; Sys)" } + aBody;
}

class SysFlowTest : public ::testing::Test
{
protected:
    // The tests start from a policy where a failure ends the run. A test that needs later steps to
    // run after a failure therefore begins with a ContinueOnFailure step.
    void SetUp() override
    {
        TRegIO::Instance()->EndOnFailure = true;
        // No audio here: the beep must not depend on a server.
        qputenv("PULSE_SERVER", "unix:/nonexistent/pulse/native");
    }
    // Runs even after a failed ASSERT in the test body, so a changed policy cannot leak into the
    // next test.
    void TearDown() override { TRegIO::Instance()->EndOnFailure = true; }

    // Gives null when no node has the label or the node has no job. Callers that use the command
    // directly check for null first.
    TCommand *Cmd(const QString &aLabel)
    {
        TTestNode *node = fStation.Runner().Tree()->FindByLabel(aLabel);
        return node && node->Job() ? node->Job()->Cmd() : nullptr;
    }

    TMsgCatcher fMsgs;
    TStation fStation;
};

// Both labels lead to the same command object, so the results must be kept with the steps. Each
// one has its own image.
TEST_F(SysFlowTest, BeepStepsShareOneCommandAndEachConcludes)
{
    ASSERT_TRUE(
        fStation.Load(Definition({ "Test.Case(\"Main\")", "{", "Sys.Beep(\"First\")", "Sys.Beep(\"Second\")", "}" })));
    EXPECT_EQ(Cmd("First"), Cmd("Second"));
    ASSERT_TRUE(fStation.Run());
    EXPECT_EQ(fStation.Image("First"), siDone);
    EXPECT_EQ(fStation.Image("Second"), siDone);
    EXPECT_TRUE(fStation.Operator().LastPassed());
}

// --- failure policy -------------------------------------------------------------------

TEST_F(SysFlowTest, ContinueOnFailureGoesOnAndShowsTheReportAtOnce)
{
    // The option is written in lower case here and in mixed case elsewhere, and both must work.
    ASSERT_TRUE(fStation.Load(Definition({ "Test.Case(\"Main\")", "{", "Sys.Process(\"Mode\"; continueonfailure)",
        "Sys.Evaluate(\"Check\"; 1 = 2)", "Sys.Beep(\"After\")", "}" })));
    ASSERT_TRUE(fStation.Run());
    // The fixture set this to true, so false can only come from the Mode step.
    EXPECT_FALSE(TRegIO::Instance()->EndOnFailure);
    EXPECT_EQ(fStation.Image("Mode"), siDone);
    EXPECT_EQ(fStation.Image("Check"), siFailed);
    EXPECT_EQ(fStation.Image("After"), siDone);
    // Shown right after the failure, and the queued one again at the end.
    EXPECT_EQ(fStation.Operator().fReportOperators, QStringList({ "Tester", "Tester" }));
}

// The failing Check ends the Main case, leaving After untouched, but the Test.Final case still
// runs.
TEST_F(SysFlowTest, BreakOnFailureSkipsToTheFinalCases)
{
    // Starts from the opposite setting, so the later check for true proves that the step changed
    // it.
    TRegIO::Instance()->EndOnFailure = false;
    ASSERT_TRUE(fStation.Load(Definition(
        { "Test.Case(\"Main\")", "{", "Sys.Process(\"Mode\"; BreakOnFailure)", "Sys.Evaluate(\"Check\"; 1 = 2)",
            "Sys.Beep(\"After\")", "}", "Test.Final(\"Cleanup\")", "{", "Sys.Beep(\"Final step\")", "}" })));
    ASSERT_TRUE(fStation.Run());
    EXPECT_TRUE(TRegIO::Instance()->EndOnFailure);
    EXPECT_EQ(fStation.Image("After"), siNotRun);
    EXPECT_EQ(fStation.Image("Final step"), siDone);
}

// Mode lets the run go on past a failing Check, so that Checkpoint is reached in both rows.
// Checkpoint itself concludes as done either way and ends the run only when something failed
// before it.
TEST_F(SysFlowTest, ExitAfterFailureEndsTheRunOnlyAfterAFailure)
{
    struct TRow {
        const char *fsName;
        const char *fsCheck;
        // Expected for the step after the checkpoint and for the final case alike.
        int fiAfterImage;
    } rows[] = { { "AfterAFailure", "1 = 2", siNotRun }, { "WithoutFailure", "1 = 1", siDone } };
    // The same station is loaded and run again for each row, so the second row also shows that the
    // failure of the first is forgotten.
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.fsName);
        ASSERT_TRUE(fStation.Load(Definition({ "Test.Case(\"Main\")", "{", "Sys.Process(\"Mode\"; ContinueOnFailure)",
            QString("Sys.Evaluate(\"Check\"; %1)").arg(row.fsCheck), "Sys.Process(\"Checkpoint\"; ExitAfterFailure)",
            "Sys.Beep(\"After\")", "}", "Test.Final(\"Cleanup\")", "{", "Sys.Beep(\"Final step\")", "}" })));
        ASSERT_TRUE(fStation.Run());
        EXPECT_EQ(fStation.Image("Checkpoint"), siDone);
        EXPECT_EQ(fStation.Image("After"), row.fiAfterImage);
        // Unlike a break on failure, this exit skips the final case too.
        EXPECT_EQ(fStation.Image("Final step"), row.fiAfterImage);
    }
}

// --- enabling test cases ------------------------------------------------------------------

TEST_F(SysFlowTest, SetTestCaseStatusFindsCasesByTheSubstitutedName)
{
    // Target holds "Case B" by the time the first status step runs, so %Target must be replaced at
    // that moment. Case C is disabled and then enabled again as "case c", which shows that names
    // are found regardless of case. The Missing step fails, and only ContinueOnFailure lets the
    // run get as far as Case C.
    ASSERT_TRUE(fStation.Load(Definition({ "Set(String; Target)", "Test.Case(\"Main\")", "{",
        "Sys.Process(\"Mode\"; ContinueOnFailure)", "Sys.AssignVariable(\"Name it\"; \"Case B\"; Target)",
        "Sys.SetTestCaseStatus(\"Disable B\"; %Target; Disabled)",
        "Sys.SetTestCaseStatus(\"Disable C\"; \"Case C\"; disabled)",
        "Sys.SetTestCaseStatus(\"Enable C\"; \"case c\"; ENABLED)",
        "Sys.SetTestCaseStatus(\"Missing\"; \"Case Z\"; Enabled)", "}", "Test.Case(\"Case B\")", "{",
        "Sys.Beep(\"B step\")", "}", "Test.Case(\"Case C\")", "{", "Sys.Beep(\"C step\")", "}" })));
    ASSERT_TRUE(fStation.Run());
    EXPECT_EQ(fStation.Image("Disable B"), siDone);
    EXPECT_FALSE(fStation.Enabled("Case B"));
    // Disabling a test case reaches the steps inside it.
    EXPECT_FALSE(fStation.Enabled("B step"));
    EXPECT_EQ(fStation.Image("B step"), siDisabled);
    EXPECT_EQ(fStation.Image("C step"), siDone);
    EXPECT_EQ(fStation.Image("Missing"), siFailed);
    EXPECT_EQ(fStation.ErrorText("Missing"), "Test case \"Case Z\" not found!");
    EXPECT_TRUE(fMsgs.Has(eTrace, "Test case \"Case B\" disabled!"));
    // The message repeats the name as the step wrote it, not as the test case spells it.
    EXPECT_TRUE(fMsgs.Has(eTrace, "Test case \"case c\" enabled!"));
    EXPECT_TRUE(fMsgs.Has(eError, "Test case \"Case Z\" not found!"));
}

// --- jumps ---------------------------------------------------------------------------------

struct TGotoRow {
    const char *fsName;
    const char *fsGoto; // the Goto step's parameters after its caption
    // siOk for a jump, siDone for a condition that was not met, siFailed for a bad target or
    // condition.
    int fiJumpImage;
    // siNotRun when the jump passed over the step, siDone when the run simply went on.
    int fiSkippedImage;
    const char *fsError; // the step's error text, empty when it passes
};

// Names the row in test listings.
void PrintTo(const TGotoRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

// The parameter comes from WithParamInterface because SysFlowTest already derives from
// ::testing::Test, and TestWithParam would bring in that base a second time.
class SysGotoTest : public SysFlowTest, public ::testing::WithParamInterface<TGotoRow>
{
};

// The Skipped case lies between the jump and its target, so its image tells whether the jump
// happened. Target step runs in every row, either by the jump or in normal order, and therefore
// proves only that the run continued.
TEST_P(SysGotoTest, JumpsOnlyWhenItShould)
{
    const TGotoRow &row = GetParam();
    // ContinueOnFailure is needed for the rows where the jump fails, since the cases after it must
    // still run. Name is set to "Target" for the row that passes %Name as the destination.
    ASSERT_TRUE(fStation.Load(Definition({ "Set(Integer; Count)", "Set(String; Name)", "Test.Case(\"Start\")", "{",
        "Sys.Process(\"Mode\"; ContinueOnFailure)", "Sys.AssignVariable(\"Count it\"; 5; Count)",
        "Sys.AssignVariable(\"Name it\"; Target; Name)", "Sys.SetTestCaseStatus(\"Switch off\"; Off; Disabled)",
        QString("Sys.Goto(\"Jump\"; %1)").arg(row.fsGoto), "}", "Test.Case(\"Skipped\")", "{",
        "Sys.Beep(\"Skipped step\")", "}", "Test.Case(\"Target\")", "{", "Sys.Beep(\"Target step\")", "}",
        "Test.Case(\"Off\")", "{", "Sys.Beep(\"Off step\")", "}" })));
    ASSERT_TRUE(fStation.Run());
    EXPECT_EQ(fStation.Image("Jump"), row.fiJumpImage);
    EXPECT_EQ(fStation.Image("Skipped step"), row.fiSkippedImage);
    EXPECT_EQ(fStation.Image("Target step"), siDone);
    EXPECT_EQ(fStation.Image("Off step"), siDisabled);
    EXPECT_EQ(fStation.ErrorText("Jump"), row.fsError);
}

// With Count at 5, "%Count > 3" jumps and "%Count > 7" falls through to the Skipped case.
// Placeholders are replaced in the condition but not in the target, so %Name is looked up
// literally although the variable holds a valid case name. The broken condition is reported in its
// replaced form, "5 >".
const TGotoRow kGotoRows[] = {
    { "NoCondition", "Target", siOk, siNotRun, "" },
    { "ConditionTrue", "Target; \"%Count > 3\"", siOk, siNotRun, "" },
    { "ConditionFalse", "Target; \"%Count > 7\"", siDone, siDone, "" },
    { "DisabledTarget", "Off", siFailed, siDone, "Test case \"Off\" disabled!" },
    { "UnknownTarget", "Nowhere", siFailed, siDone, "Test case \"Nowhere\" not found!" },
    { "TargetNotSubstituted", "%Name", siFailed, siDone, "Test case \"%Name\" not found!" },
    { "BrokenCondition", "Target; \"%Count >\"", siFailed, siDone,
        "Goto condition invalid \"5 >\": Error in math expression: Syntax error: function or operand has too few "
        "arguments" },
};

INSTANTIATE_TEST_SUITE_P(Rows, SysGotoTest, ::testing::ValuesIn(kGotoRows),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

TEST_F(SysFlowTest, GotoLogsWhyItDidNotJump)
{
    // Both jumps sit in one case. Broken is reached only because Not met did not jump.
    ASSERT_TRUE(fStation.Load(Definition({ "Test.Case(\"Start\")", "{", "Sys.Process(\"Mode\"; ContinueOnFailure)",
        "Sys.Goto(\"Not met\"; Next; \"1 > 2\")", "Sys.Goto(\"Broken\"; Next; \"1 2\")", "}", "Test.Case(\"Next\")",
        "{", "Sys.Beep(\"Next step\")", "}" })));
    ASSERT_TRUE(fStation.Run());
    EXPECT_TRUE(fMsgs.Has(eTrace, "Goto condition \"1 > 2\" not met - goto ignored."));
    EXPECT_TRUE(fMsgs.Has(
        eError, "Goto condition invalid \"1 2\": Error in math expression: 1 two space limited variables/constants"));
    // An empty list shows that neither step left a jump message, which the image of the last case
    // could not tell, as it is next in order anyway.
    EXPECT_TRUE(fMsgs.Containing(eTrace, "Jump from").isEmpty());
}

// --- delays ------------------------------------------------------------------------------------

TEST_F(SysFlowTest, DelaysConcludeFromTheEventLoop)
{
    // A delay of 0 is valid and is logged like any other.
    ASSERT_TRUE(fStation.Load(
        Definition({ "Test.Case(\"Main\")", "{", "Sys.Delay(\"Zero\"; 0)", "Sys.Delay(\"Short\"; 20)", "}" })));
    ASSERT_TRUE(fStation.Run());
    EXPECT_EQ(fStation.Image("Zero"), siDone);
    EXPECT_EQ(fStation.Image("Short"), siDone);
    EXPECT_TRUE(fMsgs.Has(eTrace, "Delay for 0 ms"));
    EXPECT_TRUE(fMsgs.Has(eTrace, "Delay for 20 ms"));
}

// The command is executed directly, without the runner, so that nothing but the delay itself is
// timed.
TEST_F(SysFlowTest, ADelayNeverEndsBeforeItsTime)
{
    ASSERT_TRUE(fStation.Load(Definition({ "Test.Case(\"Main\")", "{", "Sys.Delay(\"Second\"; 1000)", "}" })));
    TCommand *delay = Cmd("Second");
    ASSERT_NE(delay, nullptr);
    bool done = false;
    // Must be set before Execute, or the end of the delay could go unnoticed. It refers to a local
    // variable, so it is valid only within this test.
    delay->OnResult = [&](void *) { done = true; };
    // Created before Execute, so that the measured span covers the whole delay.
    const TestSupport::TWaitProbe probe { std::chrono::milliseconds(1000) };
    delay->Execute(QString());
    ASSERT_TRUE(TestSupport::WaitFor([&] { return done; }));
    EXPECT_TRUE(probe.NotBeforeItsTime());
    EXPECT_EQ(delay->CmdResult, crDone);
}

TEST_F(SysFlowTest, StopDuringADelayStopsItsTimer)
{
    // The delay is 600000 ms, ten minutes, so the run can end in reasonable time only through the
    // stop.
    ASSERT_TRUE(fStation.Load(Definition({ "Test.Case(\"Main\")", "{", "Sys.Delay(\"Long\"; 600000)", "}" })));
    // Waiting is reached through TCmdDelay, so the cast is needed. It gives null if the label is
    // missing or belongs to another kind of command.
    auto *delay = dynamic_cast<TCmdDelay *>(Cmd("Long"));
    ASSERT_NE(delay, nullptr);
    fStation.Runner().Start();
    // Stop must come while the timer runs. Called straight after Start, it might end the run
    // before the delay had begun.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return delay->Waiting(); }));
    fStation.Runner().Stop();
    ASSERT_TRUE(fStation.WaitForFinal(1));
    EXPECT_FALSE(delay->Waiting());
    // The command reports cancelled, while its step in the tree is shown as failed.
    EXPECT_EQ(delay->CmdResult, crCancelled);
    EXPECT_EQ(fStation.Image("Long"), siFailed);
}

// --- pause for a key -------------------------------------------------------------------------

TEST_F(SysFlowTest, PauseWaitsForEnterAndLeavesOtherKeysAlone)
{
    ASSERT_TRUE(fStation.Load(Definition({ "Test.Case(\"Main\")", "{", "Sys.Pause(\"Wait\")", "}" })));
    TProcessRunner &runner = fStation.Runner();
    runner.Start();
    // An installed key hook is the sign that the pause has begun. A key offered earlier would find
    // nobody waiting for it.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return bool(runner.OnKeyContinue()); }));
    // OfferKey tells whether the key was used. Refused keys must leave the step running and the
    // hook in place, so that Enter still works afterwards.
    EXPECT_FALSE(runner.OfferKey(0x20));
    EXPECT_FALSE(runner.OfferKey(0x74));
    EXPECT_EQ(fStation.Image("Wait"), siRunning);
    EXPECT_TRUE(runner.OfferKey(13));
    ASSERT_TRUE(fStation.WaitForFinal(1));
    EXPECT_EQ(fStation.Image("Wait"), siOk);
    // The hook has to go with the step, or a later key would be handed to a pause that is over.
    EXPECT_FALSE(bool(runner.OnKeyContinue()));
}

// Escape counts as used, just like Enter, but concludes the step as failed with its own error
// text.
TEST_F(SysFlowTest, PauseEndedWithEscapeFails)
{
    ASSERT_TRUE(fStation.Load(Definition({ "Test.Case(\"Main\")", "{", "Sys.Pause(\"Wait\")", "}" })));
    TProcessRunner &runner = fStation.Runner();
    runner.Start();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return bool(runner.OnKeyContinue()); }));
    EXPECT_TRUE(runner.OfferKey(27));
    ASSERT_TRUE(fStation.WaitForFinal(1));
    EXPECT_EQ(fStation.Image("Wait"), siFailed);
    EXPECT_EQ(fStation.ErrorText("Wait"), "Pause ended with [Esc]");
    EXPECT_FALSE(bool(runner.OnKeyContinue()));
}

// A pause only waits for its key, whatever hook it replaces: the headless
// operator must not take it for a measurement.
TEST_F(SysFlowTest, APauseAfterAMeasuringHookOnlyWaits)
{
    ASSERT_TRUE(fStation.Load(Definition({ "Test.Case(\"Main\")", "{", "Sys.Pause(\"Wait\")", "}" })));
    TProcessRunner &runner = fStation.Runner();
    // Stands for a hook left by an earlier step, with the measuring flag set. The pause has to
    // replace the hook and the flag together.
    runner.SetKeyHook([](int, bool &) {}, true);
    runner.Start();
    // Waits for the image and not for a hook, because one is installed already and that check
    // would succeed at once.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return fStation.Image("Wait") == siRunning; }));
    EXPECT_FALSE(runner.KeyContinueMeasures());
    EXPECT_TRUE(runner.OfferKey(13));
    ASSERT_TRUE(fStation.WaitForFinal(1));
    EXPECT_FALSE(bool(runner.OnKeyContinue()));
    EXPECT_FALSE(runner.KeyContinueMeasures());
}

// Stopping is a third way out of the pause besides the two keys, and it must clean up as well.
// Enter is refused afterwards, since no hook is left to take it.
TEST_F(SysFlowTest, StoppingAPauseRemovesItsKeyHook)
{
    ASSERT_TRUE(fStation.Load(Definition({ "Test.Case(\"Main\")", "{", "Sys.Pause(\"Wait\")", "}" })));
    TProcessRunner &runner = fStation.Runner();
    runner.Start();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return bool(runner.OnKeyContinue()); }));
    runner.Stop();
    ASSERT_TRUE(fStation.WaitForFinal(1));
    EXPECT_FALSE(bool(runner.OnKeyContinue()));
    EXPECT_FALSE(runner.OfferKey(13));
    EXPECT_EQ(Cmd("Wait")->CmdResult, crCancelled);
}

// --- break -------------------------------------------------------------------------------------

TEST_F(SysFlowTest, BreakPassesAndHaltsTheProcess)
{
    // The break step itself concludes as done, and the halt takes effect before the next step.
    ASSERT_TRUE(
        fStation.Load(Definition({ "Test.Case(\"Main\")", "{", "Sys.Break(\"Halt\")", "Sys.Beep(\"After\")", "}" })));
    ASSERT_TRUE(fStation.RunToPause());
    EXPECT_EQ(fStation.Image("Halt"), siDone);
    EXPECT_EQ(fStation.Image("After"), siNotRun);
    // A halted run has not ended, so the final dialog must not have been shown yet.
    EXPECT_EQ(fStation.Operator().FinalDialogCount(), 0);
    // Continue resumes behind the break and carries the run to its end.
    ASSERT_TRUE(fStation.Continue());
    EXPECT_EQ(fStation.Image("After"), siDone);
    EXPECT_TRUE(fStation.Operator().LastPassed());
}

// --- error report and value-log rows --------------------------------------------------------------

TEST_F(SysFlowTest, ShowErrorReportEndsTheRunWhenTheOperatorSaysSo)
{
    // Makes the operator ask for the end of the run when the error report is shown.
    fStation.Operator().fbStopAfterError = true;
    // The failing Check ends Main under the default policy, yet the final case still starts. Final
    // step can therefore stay unrun only because of the answer to the report.
    ASSERT_TRUE(fStation.Load(Definition({ "Test.Case(\"Main\")", "{", "Sys.Evaluate(\"Check\"; 1 = 2)", "}",
        "Test.Final(\"Cleanup\")", "{", "Sys.ShowErrorReport(\"Report\")", "Sys.Beep(\"Final step\")", "}" })));
    ASSERT_TRUE(fStation.Run());
    EXPECT_EQ(fStation.Image("Report"), siDone);
    EXPECT_EQ(fStation.Image("Final step"), siNotRun);
    // value(0) gives an empty string if no report was shown, so the comparison fails without an
    // invalid access.
    EXPECT_EQ(fStation.Operator().fReportOperators.value(0), "Tester");
}

// Serial is filled twice in one run. The Row step writes the first value out as a finished row,
// and the second value goes into the row written at the end of the run, which makes two rows below
// the heading.
TEST_F(SysFlowTest, WriteValueLogWritesAPassedRowAndRestartsTheRow)
{
    const QString log = fStation.Path("values.csv");
    ASSERT_TRUE(fStation.Load(Definition({ QString("Set(ValueLog;%1)").arg(log), "Test.Case(\"Main\")", "{",
        "Sys.AssignValueLog(\"First\" \u00A7Serial; SN-1)", "Sys.WriteValueLog(\"Row\")",
        "Sys.AssignValueLog(\"Second\" \u00A7Serial; SN-2; MultipleUse)", "}" })));
    ASSERT_TRUE(fStation.Run());
    const QStringList lines = QString::fromLatin1(TestSupport::ReadFile(log)).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << lines.join(" | ").toStdString();
    EXPECT_EQ(lines[0], "Start;Duration;Serial;Result;Operator");
    EXPECT_EQ(lines[1].section(';', 2), "SN-1;Passed;Tester");
    EXPECT_EQ(lines[2].section(';', 2), "SN-2;Passed;Tester");
}

// The folder must exist while the definition is loaded and be gone before the run, so that the
// failure falls on the writing step and not on the declaration.
TEST_F(SysFlowTest, WriteValueLogThatCannotWriteFailsAndKeepsTheRow)
{
    const QString folder = fStation.Path("logs");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(fStation.Load(Definition({ QString("Set(ValueLog;%1/values.csv)").arg(folder), "Test.Case(\"Main\")",
        "{", "Sys.WriteValueLog(\"Row\")", "}" })));
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(fStation.Run());
    EXPECT_EQ(fStation.Image("Row"), siFailed);
    // The wording is left open, but the step and the message log must carry the same text.
    EXPECT_FALSE(fStation.ErrorText("Row").isEmpty());
    EXPECT_TRUE(fMsgs.Has(eError, fStation.ErrorText("Row")));
    // The row that could not be written stays pending and is not lost.
    EXPECT_GE(TValueLog::Instance()->PendingRowCount(), 1);
}

// --- opening another definition --------------------------------------------------------------

TEST_F(SysFlowTest, OpenTvdLoadsAndStartsTheNamedDefinition)
{
    // The step names this file as "TVD:next.tvd", and the path recorded by the operator shows that
    // it was found in the station's folder.
    const QString next = fStation.Path("next.tvd");
    ASSERT_TRUE(TestSupport::WriteFile(next,
        "Device.Create(SystemControl; Sys)\r\nTest.Case(\"Second\")\r\n{\r\n"
        "Sys.Beep(\"Second step\")\r\n}\r\n"));
    ASSERT_TRUE(fStation.Load(Definition({ "Test.Case(\"Main\")", "{",
        "Sys.OpenTVD(\"Open\"; \"TVD:next.tvd\"; autostart)", "Sys.Beep(\"After\")", "}" })));
    ASSERT_TRUE(fStation.Run());
    EXPECT_EQ(fStation.Operator().fLoaded, QStringList({ next }));
    EXPECT_EQ(fStation.Image("Second step"), siDone);
    // -1 is the image for a label that is not in the tree. The steps of the first definition are
    // gone once the second one is loaded.
    EXPECT_EQ(fStation.Image("Open"), -1);
}

TEST_F(SysFlowTest, OpenTvdOfAFileDeletedBeforeTheStepFails)
{
    const QString next = fStation.Path("next.tvd");
    // The file has to be there while the definition is loaded and is removed before the run, so
    // the step itself meets the missing file.
    ASSERT_TRUE(TestSupport::WriteFile(next, "Test.Case(\"Second\")\r\n"));
    ASSERT_TRUE(fStation.Load(
        Definition({ "Test.Case(\"Main\")", "{", QString("Sys.OpenTVD(\"Open\"; \"%1\"; OpenOnly)").arg(next), "}" })));
    ASSERT_TRUE(QFile::remove(next));
    ASSERT_TRUE(fStation.Run());
    EXPECT_EQ(fStation.Image("Open"), siFailed);
    EXPECT_EQ(fStation.ErrorText("Open"), QString("File not found: \"%1\"").arg(next));
    // A failed opening must not get as far as loading anything.
    EXPECT_TRUE(fStation.Operator().fLoaded.isEmpty());
}

TEST_F(SysFlowTest, ABadLineFailsOnlyItself)
{
    // Without this the rejected lines would be put to the operator as load errors, and the test
    // relies on them being skipped.
    fStation.Operator().fbSkipErrors = true;
    ASSERT_TRUE(fStation.Load(Definition({ "Test.Case(\"Main\")", "{", "Sys.Delay(\"Bad\"; -1)",
        "Sys.Delay(\"Good\"; 0)", "Sys.Shutdown(\"Later\"; now)", "}" })));
    // Rejected lines leave no node in the tree, hence -1. Good was accepted but never started, as
    // this test only loads.
    EXPECT_EQ(fStation.Image("Bad"), -1);
    EXPECT_EQ(fStation.Image("Later"), -1);
    EXPECT_EQ(fStation.Image("Good"), siNotRun);
    EXPECT_EQ(fMsgs.Containing(eError, "Invalid delay -1 ms!").size(), 1);
    EXPECT_EQ(fMsgs.Containing(eError, "Unkown command \"Shutdown\" in device \"Sys\" skipped.").size(), 1);
}

} // namespace
