/*
 * Runs whole test processes and checks what they leave behind: the order of executed steps, the
 * images of steps and cases, the messages, the value-log rows and the final dialog. A test builds
 * a tree, calls Ready, runs to the final dialog and then reads the results. The first tests cover
 * reporting and errors at the end of a run, the parameterized ones where a run goes on after a
 * failure or a jump, and the rest disabled, empty, dummy and raising nodes. EndOnFailure is on
 * from the fixture, so tests that expect steps after a failure turn it off before they start.
 */
#include "RunnerFixture.h"

#include <QDir>

namespace {

TEST_F(RunnerTest, PassingRunShowsEveryImageAndEndsReady)
{
    TTestNode *a = Case("A");
    TTestNode *a1 = Step("a1", a, "Ok");
    // The delay of 5 makes this step conclude later, between two that have none, so both ways of
    // concluding are mixed in one run.
    TTestNode *a2 = Step("a2", a, "Done", 5);
    TTestNode *b = Case("B");
    TTestNode *b1 = Step("b1", b, "Ok");
    Ready();
    // With an empty name the runner has to ask the operator, whose scripted answer is "Tester";
    // the checks below expect one question and that name.
    fRunner->SetOperatorName(QString());
    ASSERT_TRUE(RunToEnd());
    // The device records the full node text, number included, so this compares the positions in
    // the tree as well as the labels.
    EXPECT_EQ(TTestDevice::Executed, Steps({ "1.1. a1", "1.2. a2", "2.1. b1" }));
    EXPECT_EQ(a1->StateIndex(), siOk);
    EXPECT_EQ(a2->StateIndex(), siDone);
    EXPECT_EQ(a->StateIndex(), siOk);
    EXPECT_EQ(b1->StateIndex(), siOk);
    EXPECT_EQ(b->StateIndex(), siOk);
    EXPECT_EQ(fOperator.fiNameAsked, 1);
    EXPECT_EQ(fRunner->OperatorName(), QStringLiteral("Tester"));
    // Headers are shown for the two cases and not for their steps.
    EXPECT_EQ(fOperator.fHeaders, Steps({ " Test Case: 1. A", " Test Case: 2. B" }));
    EXPECT_TRUE(fMsgs.Has(eInfo, QStringLiteral("1. A")));
    EXPECT_TRUE(fMsgs.Has(eTrace, QStringLiteral("1.2. a2")));
    EXPECT_TRUE(fMsgs.Has(eDebug, QStringLiteral("TJob.Conclusion: 1.2. a2")));
    EXPECT_TRUE(fMsgs.Has(eInfo, QStringLiteral("Test process successfully finished")));
    EXPECT_TRUE(fMsgs.Texts(eInfo).first().startsWith(QStringLiteral("START (")));
    ASSERT_EQ(fOperator.fFinalDialogs.size(), 1u);
    EXPECT_TRUE(fOperator.fFinalDialogs[0].fbPassed);
    EXPECT_TRUE(fOperator.fFinalDialogs[0].fFailures.isEmpty());
    EXPECT_EQ(fOperator.ErrorReportsShown(), 0);
    EXPECT_EQ(fRunner->ProcessState(), psReady);
}

TEST_F(RunnerTest, RunWritesTheValueLogRowWithOutcomeAndOperator)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("log.csv"));
    // Init has to come before the run, since the row is written when the run ends.
    TValueLog::Instance()->Init(file, QString());
    Step("a1", Case("A"), "Failed");
    Ready();
    // The blanks around the name must be gone in the row, which ends with ";Failed;Ann".
    fRunner->SetOperatorName(QStringLiteral(" Ann "));
    ASSERT_TRUE(RunToEnd());
    const QStringList lines = QString::fromLatin1(TestSupport::ReadFile(file)).split(QStringLiteral("\r\n"));
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("Start;Duration;Result;Operator"));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(";Failed;Ann"))) << lines[1].toStdString();
}

// A full disk or a vanished folder at the end of a run: the run fails with
// the file's error, the operator still gets the final dialog, and the row
// waits for the next write.
TEST_F(RunnerTest, ValueLogWriteErrorFailsTheRunAndTheFinishGoesOn)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("logs"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/log.csv");
    TValueLog::Instance()->Init(file, QString());
    Step("a1", Case("A"));
    Ready();
    // The folder goes after Init and Ready have succeeded, so the error arises when the finished
    // run tries to write its row.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    bool errorBeforeDialog = false;
    const QString expected = QStringLiteral("Cannot open file \"%1\". No such file or directory").arg(file);
    // The check sits inside the dialog callback because the order matters: the operator must
    // already have the error message when the dialog opens. A look at the messages after the run
    // could not tell which came first.
    fOperator.fOnFinal = [&] { errorBeforeDialog = fMsgs.Has(eError, expected); };
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(errorBeforeDialog) << fMsgs.Texts(eError).join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(fOperator.fFinalDialogs[0].fbPassed);
    // The step itself passed, so the file error is the single entry in the failure list and alone
    // turns the result to failed.
    EXPECT_EQ(fOperator.fFinalDialogs[0].fFailures, QStringList { QStringLiteral("Error: ") + expected });
    EXPECT_TRUE(fMsgs.Has(eInfo, QStringLiteral("Test process ended with 1 Error(s)")));
    EXPECT_FALSE(fMsgs.Has(eInfo, QStringLiteral("Test process successfully finished")));
    EXPECT_EQ(fRunner->ProcessState(), psReady);
    // The row that could not be written is still held in memory.
    EXPECT_EQ(TValueLog::Instance()->PendingRowCount(), 1);
}

// A printer gone while the error report prints: the run still ends with
// its value-log row and the final dialog, and the process is ready again.
TEST_F(RunnerTest, ErrorReportThatRaisesDoesNotStopTheFinish)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("log.csv"));
    TValueLog::Instance()->Init(file, QString());
    // Both passes use the same runner and log file, so the file ends up with two rows, which are
    // checked after the loop.
    for (bool endOnFailure : { true, false }) {
        SCOPED_TRACE(endOnFailure);
        TRegIO::Instance()->EndOnFailure = endOnFailure;
        // The tree and the caught messages are cleared for each pass, and Executed at its end, so
        // the counts below belong to one pass. The final dialogs pile up, which is why the last
        // one is read with back().
        fRunner->ClearTree();
        fMsgs.fCaught.clear();
        fOperator.fsErrorReportFails = QStringLiteral("Printer \"Label\" not available");
        Step("a1", Case("A"), "Failed");
        // A second step in the same case shows whether the run went on: it stays out when
        // EndOnFailure is set and runs otherwise.
        Step("a2", fRunner->Tree()->TopLevel(0));
        Ready();
        ASSERT_TRUE(RunToEnd());
        // The printer message appears once for each report attempted. With EndOnFailure there is
        // one report, without it there are two, as in the rows of FailurePolicyTest.
        EXPECT_EQ(fMsgs.Count(eError, QStringLiteral("Printer \"Label\" not available")), endOnFailure ? 1 : 2);
        EXPECT_EQ(TTestDevice::Executed.size(), endOnFailure ? 1 : 2);
        EXPECT_FALSE(fOperator.fFinalDialogs.back().fbPassed);
        // The printer message is not counted as a failure of the run: the total stays at 1, the
        // failed step.
        EXPECT_TRUE(fMsgs.Has(eInfo, QStringLiteral("Test process ended with 1 Error(s)")));
        EXPECT_EQ(fRunner->ProcessState(), psReady);
        TTestDevice::Executed.clear();
    }
    const QStringList lines = QString::fromLatin1(TestSupport::ReadFile(file)).split(QStringLiteral("\r\n"));
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(";Failed;Tester"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(";Failed;Tester"))) << lines[2].toStdString();
}

// One failure policy with its expected outcome. The first three settings go in before the run; the
// executed steps are joined with commas and compared as one text.
struct TFailureRow {
    const char *fsName;
    bool fbEndOnFailure;
    bool fbWithFinal;
    bool fbOperatorStops; // "Stop Test Process" in the error report
    const char *fsExecuted;
    int fiReportsShown;
};

// Holds no state of its own; it joins the runner fixture with the row as parameter.
class FailurePolicyTest : public RunnerTest, public ::testing::WithParamInterface<TFailureRow>
{
};

// A 1.1 fails; A 1.2, B 2.1 follow; the final case F 3.1 when present.
TEST_P(FailurePolicyTest, DecidesWhereTheRunGoesOn)
{
    const TFailureRow &row = GetParam();
    TRegIO::Instance()->EndOnFailure = row.fbEndOnFailure;
    fOperator.fbStopAfterError = row.fbOperatorStops;
    TTestNode *a = Case("A");
    // The result word fails the step, and the last argument is the error text the command must
    // keep.
    TTestNode *a1 = Step("a1", a, "Failed", 0, "Timeout");
    TTestNode *a2 = Step("a2", a);
    TTestNode *b = Case("B");
    Step("b1", b);
    // The final case is left out in one row to show that the run then ends right after the
    // failure.
    if (row.fbWithFinal)
        Step("f1", Final("F"));
    Ready();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(TTestDevice::Executed.join(QLatin1Char(',')), QString::fromUtf8(row.fsExecuted));
    EXPECT_EQ(a1->StateIndex(), siFailed);
    EXPECT_EQ(Cmd(a1)->ErrorText(), QStringLiteral("Timeout"));
    EXPECT_EQ(a->StateIndex(), siFailed);
    // The expected image is derived from the executed list, so the same check serves the rows
    // where 1.2 ran and those where it did not.
    EXPECT_EQ(a2->StateIndex(), TTestDevice::Executed.contains(QStringLiteral("1.2. a2")) ? siOk : siNotRun);
    // A case none of whose steps ran keeps its not-run image.
    EXPECT_EQ(b->StateIndex(), TTestDevice::Executed.contains(QStringLiteral("2.1. b1")) ? siOk : siNotRun);
    EXPECT_TRUE(fMsgs.Has(eError, QStringLiteral("Failure occured in test case \"1.1. a1\"")));
    // The failed job is queued for the report once, even in the rows where the report is shown
    // twice.
    EXPECT_EQ(fOperator.fQueuedJobs, Steps({ "1.1. a1" }));
    EXPECT_EQ(fOperator.ErrorReportsShown(), row.fiReportsShown);
    ASSERT_EQ(fOperator.fFinalDialogs.size(), 1u);
    EXPECT_FALSE(fOperator.fFinalDialogs[0].fbPassed);
    EXPECT_EQ(fOperator.fFinalDialogs[0].fFailures, Steps({ "Error: 1.1. a1" }));
    EXPECT_TRUE(fMsgs.Has(eInfo, QStringLiteral("Test process ended with 1 Error(s)")));
    // The counter is back at zero once the run is over; the failure count lives on in the message
    // and the dialog.
    EXPECT_EQ(fRunner->JobFailureCounter(), 0);
    EXPECT_EQ(fRunner->ProcessState(), psReady);
}

// Rows one and four both stop after 1.1, but differ in the final case: ending by EndOnFailure
// still runs 3.1, while a stop chosen by the operator in the report skips it. In row three nothing
// is skipped, so 1.2, 2.1 and 3.1 follow the failure.
INSTANTIATE_TEST_SUITE_P(Rows, FailurePolicyTest,
    ::testing::Values(TFailureRow { "EndOnFailureRunsTheFinalCase", true, true, false, "1.1. a1,3.1. f1", 1 },
        TFailureRow { "EndOnFailureWithoutFinalEndsAtOnce", true, false, false, "1.1. a1", 1 },
        TFailureRow { "ContinueOnFailure", false, true, false, "1.1. a1,1.2. a2,2.1. b1,3.1. f1", 2 },
        TFailureRow { "OperatorStopsInTheErrorReport", false, true, true, "1.1. a1", 2 }),
    [](const auto &info) { return std::string(info.param.fsName); });

// A jump target with the steps expected to run and, for a refused jump, the error text.
struct TGotoRow {
    const char *fsName;
    const char *fsTarget;
    const char *fsExecuted;
    const char *fsError; // empty: the jump is taken
};

// Adds the row parameter to the runner fixture.
class GotoTest : public RunnerTest, public ::testing::WithParamInterface<TGotoRow>
{
};

TEST_P(GotoTest, JumpsOnlyToAnEnabledCase)
{
    const TGotoRow &row = GetParam();
    // A refused jump fails its step. With EndOnFailure off the run falls through to 1.2, which
    // makes the refusal visible in the executed list.
    TRegIO::Instance()->EndOnFailure = false;
    TTestNode *a = Case("A");
    TTestNode *jump = Goto("jump", row.fsTarget, a);
    Step("a2", a);
    TTestNode *b = Case("B");
    Step("b1", b);
    TTestNode *c = Case("C");
    Step("c1", c);
    // The fourth case has no steps and is disabled before Ready, so it is there to be found as a
    // target but adds nothing to the executed list.
    Case("Off")->Job()->SetEnabled(false);
    Ready();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(TTestDevice::Executed.join(QLatin1Char(',')), QString::fromUtf8(row.fsExecuted));
    // The refusing rows end here, since the checks below hold for a jump that was taken. The first
    // error is compared because the failure of the step is reported after it.
    if (*row.fsError) {
        EXPECT_EQ(fMsgs.Texts(eError).first(), QString::fromUtf8(row.fsError));
        EXPECT_EQ(jump->StateIndex(), siFailed);
        return;
    }
    EXPECT_TRUE(fMsgs.Has(eTrace, QStringLiteral("Jump from \"1.1. jump\" to \"3. C\"")));
    EXPECT_EQ(jump->StateIndex(), siOk);
    // Left while it showed "running": it shows what its step that ran gave.
    EXPECT_EQ(a->StateIndex(), siOk);
    // Case B was jumped over, so it must look as if the run had not reached it.
    EXPECT_EQ(b->StateIndex(), siNotRun);
    EXPECT_TRUE(fOperator.fFinalDialogs[0].fbPassed);
}

// The target "c" finds case "C", so letter case does not count. That jump leaves out 1.2 and 2.1;
// the two refused ones run 1.2, 2.1 and 3.1 in order.
INSTANTIATE_TEST_SUITE_P(Rows, GotoTest,
    ::testing::Values(TGotoRow { "Enabled", "c", "1.1. jump,3.1. c1", "" },
        TGotoRow { "Disabled", "Off", "1.1. jump,1.2. a2,2.1. b1,3.1. c1", "Test case \"Off\" disabled!" },
        TGotoRow { "Unknown", "Nowhere", "1.1. jump,1.2. a2,2.1. b1,3.1. c1", "Test case \"Nowhere\" not found!" }),
    [](const auto &info) { return std::string(info.param.fsName); });

// A case gets its final image from its steps. With the last step disabled, nothing concludes after
// a1, so the runner has to settle the image when it leaves the case.
TEST_F(RunnerTest, DisabledLastChildDoesNotLeaveItsCaseRunning)
{
    TTestNode *a = Case("A");
    Step("a1", a);
    TTestNode *a2 = Step("a2", a);
    // This step stays running, which keeps the process inside B while the image of A is read.
    Step("b1", Case("B"), "Hold");
    a2->Job()->SetEnabled(false);
    Ready();
    fRunner->Start();
    // The two steps are a1 and b1; a2 is disabled and is not recorded.
    ASSERT_TRUE(WaitForExecuted(2));
    EXPECT_EQ(a->StateIndex(), siOk); // already while B runs
}

// A case whose steps were all left out has no step to update its image.
TEST_F(RunnerTest, EmptyCaseDoesNotShowRunningAfterTheRun)
{
    TTestNode *empty = Case("Empty");
    TTestNode *b = Case("B");
    Step("b1", b);
    TTestNode *emptyFinal = Final("Nothing to clean");
    Ready();
    QList<int> emptyImages;
    // Connected after Ready, so the images set while the tree was built are not gathered.
    QObject::connect(fRunner->Tree(), &TTestTree::NodeChanged, [&](TTestNode *aNode) {
        if (aNode == empty)
            emptyImages << aNode->StateIndex();
    });
    ASSERT_TRUE(RunToEnd());
    // The case shows running when the process enters it and goes back to not run when it is left,
    // since none of its steps passed or failed.
    EXPECT_EQ(emptyImages, (QList<int> { siRunning, siNotRun }));
    EXPECT_EQ(empty->StateIndex(), siNotRun);
    // A final case without steps follows the same rule.
    EXPECT_EQ(emptyFinal->StateIndex(), siNotRun);
    EXPECT_EQ(b->StateIndex(), siOk);
    EXPECT_TRUE(fOperator.fFinalDialogs[0].fbPassed);
}

// A dummy stands for a step that cannot run. It counts as passed, so neither its case nor the
// whole run fails because of it, and it keeps its own image.
TEST_F(RunnerTest, DummyStepIsPassedOver)
{
    TTestNode *a = Case("A");
    TTestNode *dummy = Build().Dummy(QStringLiteral("Missing device"), a);
    Step("a2", a);
    Ready();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(dummy->StateIndex(), siDummy);
    EXPECT_TRUE(dummy->Job()->Passed());
    EXPECT_EQ(a->StateIndex(), siOk);
    EXPECT_TRUE(fOperator.fFinalDialogs[0].fbPassed);
}

TEST_F(RunnerTest, DisabledFirstNodeStartsAtTheNextEnabledNode)
{
    TTestNode *a = Case("A");
    Step("a1", a);
    Step("b1", Case("B"));
    Ready();
    // Both the case and its step are switched off, so the next enabled node in tree order is case
    // B.
    a->Job()->SetEnabled(false);
    a->Child(0)->Job()->SetEnabled(false);
    ASSERT_TRUE(RunToEnd());
    // Disabled nodes keep their place in the numbering, so the step of B is still 2.1.
    EXPECT_EQ(TTestDevice::Executed, Steps({ "2.1. b1" }));
    EXPECT_EQ(a->StateIndex(), siDisabled);
}

TEST_F(RunnerTest, NothingEnabledReportsAndStaysReady)
{
    TTestNode *a = Case("A");
    Step("a1", a);
    Ready();
    fRunner->SelectNode(a);
    // Toggling the selected case switches its step off too, which leaves no enabled node in the
    // tree.
    fRunner->ToggleEnabled();
    fRunner->Start();
    // No final dialog will come, so there is nothing to wait for; the event loop runs a few times
    // to let a wrongly queued step show up.
    Settle();
    EXPECT_TRUE(fMsgs.Has(eError, QStringLiteral("No active test item found!")));
    EXPECT_EQ(fRunner->ProcessState(), psReady);
    EXPECT_TRUE(TTestDevice::Executed.isEmpty());
}

TEST_F(RunnerTest, NextInTheFinalDialogStartsAFreshRun)
{
    TRegIO::Instance()->EndOnFailure = false;
    Step("a1", Case("A"), "Failed");
    Step("b1", Case("B"));
    Ready();
    // The operator answers the first final dialog with Next and the second without it, which gives
    // two runs from one Start.
    fOperator.fiNextRuns = 1;
    const std::size_t before = fOperator.fFinalDialogs.size();
    fRunner->Start();
    ASSERT_TRUE(WaitForFinal(before + 2));
    // Gives a third run the chance to appear before the dialogs are counted.
    Settle();
    EXPECT_EQ(fOperator.fFinalDialogs.size(), before + 2);
    EXPECT_EQ(fMsgs.Count(eInfo, QStringLiteral("Test process ended with 1 Error(s)")), 2);
    // One entry, not two: the failure list of the first run is not carried into the second.
    EXPECT_EQ(fOperator.fFinalDialogs[1].fFailures, Steps({ "Error: 1.1. a1" }));
    // Two runs of two steps each.
    EXPECT_EQ(TTestDevice::Executed.size(), 4);
    int starts = 0;
    for (const QString &text : fMsgs.Texts(eInfo))
        starts += text.startsWith(QStringLiteral("START (")) ? 1 : 0;
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(fRunner->ProcessState(), psReady);
}

// Exit asks for an end in case of failure. The first one finds no failure yet, so a2 runs; a2
// fails, so the second one ends the run after itself and a4 is left out.
TEST_F(RunnerTest, ExitAfterFailureEndsAfterTheCurrentStepOnlyAfterAFailure)
{
    TRegIO::Instance()->EndOnFailure = false;
    TTestNode *a = Case("A");
    Build().Step(QStringLiteral("Exit"), QStringLiteral("\"exit\""), a);
    Step("a2", a, "Failed");
    Build().Step(QStringLiteral("Exit"), QStringLiteral("\"exit again\""), a);
    Step("a4", a);
    Ready();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(TTestDevice::Executed, Steps({ "1.1. exit", "1.2. a2", "1.3. exit again" }));
    // The request belongs to the run and is withdrawn when it ends.
    EXPECT_FALSE(fRunner->ExitAfterFailure());
}

// A command that raises would otherwise leave its step running for good.
TEST_F(RunnerTest, ExceptionFromExecuteFailsTheStepWithItsText)
{
    TRegIO::Instance()->EndOnFailure = false;
    // This result word makes the device raise from inside Execute.
    TTestNode *a1 = Step("a1", Case("A"), "Throw");
    Step("a2", a1->Parent());
    Ready();
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(fMsgs.Has(eFatal, QStringLiteral("Device exploded")));
    EXPECT_EQ(a1->StateIndex(), siFailed);
    EXPECT_EQ(Cmd(a1)->CmdResult, crFailed);
    EXPECT_EQ(Cmd(a1)->ErrorText(), QStringLiteral("Device exploded"));
    // The command is cancelled exactly once, so whatever it had begun gets its chance to stop.
    EXPECT_EQ(Cmd(a1)->fiCancelled, 1);
    // With EndOnFailure off, the step after the raising one still runs, so the exception did not
    // break the chain of steps.
    EXPECT_EQ(TTestDevice::Executed, Steps({ "1.1. a1", "1.2. a2" }));
    EXPECT_EQ(fOperator.fFinalDialogs[0].fFailures, Steps({ "Error: 1.1. a1" }));
}

TEST_F(RunnerTest, UnknownResultIsReportedAndFailsTheStep)
{
    TRegIO::Instance()->EndOnFailure = false;
    // The delay lets the odd result arrive from the event loop rather than inside Execute.
    TTestNode *a1 = Step("a1", Case("A"), "Unknown", 5);
    Ready();
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(fMsgs.Has(eFatal, QStringLiteral("07010A:0")));
    EXPECT_EQ(a1->StateIndex(), siFailed);
    // The text of the message also becomes the error text of the step, so a result the runner does
    // not know counts as a failure.
    EXPECT_EQ(Cmd(a1)->ErrorText(), QStringLiteral("07010A:0"));
    EXPECT_FALSE(fOperator.fFinalDialogs[0].fbPassed);
}

// Synchronous conclusions must not nest: every step starts from the event
// loop at the same depth.
TEST_F(RunnerTest, HundredThousandSynchronousStepsDoNotGrowTheStack)
{
    TMsgClass::Instance()->OnNewMsg = nullptr; // 300,000 lines are not the point here
    TTestNode *a = Case("A");
    for (int i = 0; i < 100000; ++i)
        Step("s", a);
    Ready();
    // The marks are static and may hold values from an earlier test, so they are cleared before
    // the run.
    TCmdTestRun::StackLow = nullptr;
    TCmdTestRun::StackHigh = nullptr;
    const std::size_t dialogs = fOperator.fFinalDialogs.size();
    fRunner->Start();
    // A run this long gets its own limit of 120 seconds instead of the default of WaitFor.
    ASSERT_TRUE(
        TestSupport::WaitFor([&] { return fOperator.fFinalDialogs.size() > dialogs; }, std::chrono::seconds(120)));
    EXPECT_EQ(TTestDevice::Executed.size(), 100000);
    EXPECT_TRUE(fOperator.fFinalDialogs.back().fbPassed);
    EXPECT_EQ(a->StateIndex(), siOk);
    // The bound does not depend on the number of steps. If each step left just one more byte on
    // the stack, 100000 steps would spread the marks far beyond 4096.
    EXPECT_LT(TCmdTestRun::StackHigh - TCmdTestRun::StackLow, 4096);
}

} // namespace

namespace {

TEST_F(RunnerTest, DisabledCaseKeepsItsImageWhileAStepInsideRuns)
{
    TTestNode *a = Case("A");
    TTestNode *a1 = Step("a1", a);
    Ready();
    // Switches off the case and the step below it; the next line brings back the step alone,
    // giving an enabled step inside a disabled case.
    fRunner->SetTestCaseStatus(QStringLiteral("A"), false);
    a1->Job()->SetEnabled(true);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(TTestDevice::Executed, Steps({ "1.1. a1" }));
    EXPECT_EQ(a1->StateIndex(), siOk);
    // The passed step must not write its result over the disabled image of the case.
    EXPECT_EQ(a->StateIndex(), siDisabled);
}

TEST_F(RunnerTest, RunningADisabledNodeStopsTheProcess)
{
    TTestNode *a = Case("A");
    TTestNode *a1 = Step("a1", a);
    Step("f1", Final("F"));
    Ready();
    a1->Job()->SetEnabled(false);
    // Start would look for an enabled node, so the state is set by hand and RunNode is called
    // directly to reach a disabled one.
    fRunner->SetProcessState(psRunning);
    fRunner->RunNode(a1);
    ASSERT_TRUE(WaitForFinal(1));
    EXPECT_TRUE(fMsgs.Has(eError, QStringLiteral("Test \"1.1. a1\" disabled, process stopped!")));
    EXPECT_TRUE(fMsgs.Has(eInfo, QStringLiteral("Process stopped by user at \"1.1. a1\"")));
    // The stop still leads through the final case, while the disabled step itself is not executed.
    EXPECT_EQ(TTestDevice::Executed, Steps({ "2.1. f1" }));
}

} // namespace
