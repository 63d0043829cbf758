/*
 * Drives the runner through its user actions, such as pause, stop, continue, single step, node
 * clicks and a call by case name, and checks where the process halts and what runs next. Steps
 * start from the event loop and not inside the action, so a test acts, then waits for the executed
 * list, the paused state or the final dialog. Held or delayed steps keep a run in the middle of a
 * step while the test acts on it. A tree has to be made ready before the first action.
 */
#include "RunnerFixture.h"

namespace {

TEST_F(RunnerTest, PauseDuringAStepCancelsItAndContinueGoesOn)
{
    TTestNode *a = Case("A");
    // The delay keeps a1 running when Pause arrives; without it the step would conclude inside
    // Execute and there would be nothing to cancel.
    TTestNode *a1 = Step("a1", a, "Ok", 300);
    Step("a2", a);
    Ready();
    fRunner->Start();
    ASSERT_TRUE(WaitForExecuted(1));
    ASSERT_TRUE(a1->Job()->Running());
    fRunner->Pause();
    EXPECT_EQ(Cmd(a1)->fiCancelled, 1);
    EXPECT_EQ(a1->StateIndex(), siFailed);
    EXPECT_EQ(fRunner->ProcessState(), psPaused);
    // The cancelled step counts in the failure counter and shows failed, although it is not queued
    // for the error report.
    EXPECT_EQ(fRunner->JobFailureCounter(), 1);
    EXPECT_EQ(fRunner->Tree()->Selected(), a1);
    EXPECT_TRUE(fMsgs.Has(eInfo, QStringLiteral("Process paused by user at \"1.1. a1\"")));
    EXPECT_TRUE(fOperator.fQueuedJobs.isEmpty()); // a pause is no test failure
    Settle();
    EXPECT_EQ(TTestDevice::Executed.size(), 1); // nothing runs on by itself

    fRunner->Continue();
    ASSERT_TRUE(WaitForFinal(1));
    // Continue repeats the cancelled step from its beginning, so a1 is listed twice. Its image
    // ends as ok, but the pause stays counted: 1 error and the entry "Paused: 1.1. a1".
    EXPECT_EQ(TTestDevice::Executed, Steps({ "1.1. a1", "1.1. a1", "1.2. a2" }));
    EXPECT_TRUE(fMsgs.Texts(eInfo).filter(QStringLiteral("CONTINUE (")).size() == 1);
    EXPECT_TRUE(fMsgs.Has(eInfo, QStringLiteral("Test process ended with 1 Error(s)")));
    EXPECT_EQ(fOperator.fFinalDialogs[0].fFailures, Steps({ "Paused: 1.1. a1" }));
    EXPECT_EQ(a1->StateIndex(), siOk);
}

TEST_F(RunnerTest, StopDuringAStepSkipsToTheFinalCases)
{
    TTestNode *a = Case("A");
    TTestNode *a1 = Step("a1", a, "Ok", 300);
    Step("a2", a);
    Step("b1", Case("B"));
    TTestNode *f = Final("F");
    Step("f1", f);
    Ready();
    fRunner->Start();
    ASSERT_TRUE(WaitForExecuted(1));
    fRunner->Stop();
    ASSERT_TRUE(WaitForFinal(1));
    // Stop leaves out a2 and all of B but still runs the final case. F is the third top-level
    // node, hence 3.1.
    EXPECT_EQ(TTestDevice::Executed, Steps({ "1.1. a1", "3.1. f1" }));
    EXPECT_TRUE(fMsgs.Has(eInfo, QStringLiteral("Process stopped by user at \"1.1. a1\"")));
    EXPECT_EQ(fOperator.fFinalDialogs[0].fFailures, Steps({ "Stopped: 1.1. a1" }));
    EXPECT_EQ(a1->StateIndex(), siFailed);
    EXPECT_EQ(a->StateIndex(), siFailed);
    EXPECT_EQ(f->StateIndex(), siOk);
    EXPECT_FALSE(fRunner->IsChecked(paStop));
    EXPECT_EQ(fRunner->ProcessState(), psReady);
}

// Pause or stop before the queued step has started: it never starts.
TEST_F(RunnerTest, PauseBeforeTheQueuedStepStartsDropsIt)
{
    TTestNode *a = Case("A");
    Step("a1", a);
    Ready();
    fRunner->Start();
    // Start has merely queued the first step, and the event loop has not run since. The current
    // node is still the case, so the message names "1. A" and not "1.1. a1".
    fRunner->Pause();
    Settle();
    EXPECT_TRUE(TTestDevice::Executed.isEmpty());
    EXPECT_EQ(fRunner->ProcessState(), psPaused);
    EXPECT_TRUE(fMsgs.Has(eInfo, QStringLiteral("Process paused by user at \"1. A\"")));
    // Stop from the pause ends the run.
    fRunner->Stop();
    ASSERT_TRUE(WaitForFinal(1));
    // The pause and the stop each leave an entry, although no step was executed.
    EXPECT_EQ(fOperator.fFinalDialogs[0].fFailures, Steps({ "Paused: 1. A", "Stopped: 1. A" }));
    EXPECT_TRUE(TTestDevice::Executed.isEmpty());
}

TEST_F(RunnerTest, BreakPointPausesBeforeItsNodeAndContinueRunsIt)
{
    TTestNode *a = Case("A");
    Step("a1", a);
    TTestNode *a2 = Step("a2", a);
    Step("a3", a);
    Ready();
    // The break point is set on the selected node, so the selection has to come first.
    fRunner->SelectNode(a2);
    fRunner->SetBreakPoint();
    fRunner->Start();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return fRunner->ProcessState() == psPaused; }));
    EXPECT_TRUE(fMsgs.Has(eInfo, QStringLiteral("Pause at break point: \"1.2. a2\"")));
    EXPECT_EQ(TTestDevice::Executed, Steps({ "1.1. a1" }));
    EXPECT_EQ(fRunner->CurrentNode(), a2);
    EXPECT_EQ(fRunner->Tree()->Selected(), a2);
    // A break point shows as the image right after the plain one: siNotRun + 1 before the step
    // runs and siOk + 1 after it. Running the step does not remove the mark.
    EXPECT_EQ(a2->StateIndex(), siNotRun + 1);
    fRunner->Continue();
    ASSERT_TRUE(WaitForFinal(1));
    EXPECT_EQ(TTestDevice::Executed, Steps({ "1.1. a1", "1.2. a2", "1.3. a3" }));
    EXPECT_EQ(a2->StateIndex(), siOk + 1);
    EXPECT_TRUE(fOperator.fFinalDialogs[0].fbPassed);
}

TEST_F(RunnerTest, BreakResultPausesAfterItsStep)
{
    TTestNode *a = Case("A");
    TTestNode *a1 = Step("a1", a, "Break");
    TTestNode *a2 = Step("a2", a);
    Ready();
    fRunner->Start();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return fRunner->ProcessState() == psPaused; }));
    // Gives a wrongly queued a2 the chance to run before the list is checked.
    Settle();
    EXPECT_EQ(TTestDevice::Executed, Steps({ "1.1. a1" }));
    // Break is shown as done and is no failure: the run still passes after Continue.
    EXPECT_EQ(a1->StateIndex(), siDone);
    EXPECT_EQ(fRunner->Tree()->Selected(), a2);
    fRunner->Continue();
    ASSERT_TRUE(WaitForFinal(1));
    EXPECT_TRUE(fOperator.fFinalDialogs[0].fbPassed);
}

TEST_F(RunnerTest, StepRunsTheSelectedNodeAndPausesAtTheNext)
{
    TTestNode *a = Case("A");
    TTestNode *a1 = Step("a1", a);
    TTestNode *a2 = Step("a2", a);
    Ready();
    fRunner->SelectNode(a1);
    fRunner->Step();
    // Step returns before the node has run, so the stepping state can be seen here; the pause at
    // a2 comes later from the event loop.
    EXPECT_EQ(fRunner->ProcessState(), psStepping);
    EXPECT_TRUE(fRunner->IsChecked(paStep));
    ASSERT_TRUE(TestSupport::WaitFor([&] { return fRunner->ProcessState() == psPaused; }));
    EXPECT_EQ(TTestDevice::Executed, Steps({ "1.1. a1" }));
    EXPECT_EQ(fRunner->CurrentNode(), a2);
    EXPECT_EQ(fRunner->Tree()->Selected(), a2);
    EXPECT_FALSE(fRunner->IsChecked(paStep));
}

TEST_F(RunnerTest, CtrlClickRunsOneCaseAndPausesAfterIt)
{
    Step("a1", Case("A"));
    TTestNode *b = Case("B");
    Step("b1", b);
    Step("b2", b);
    TTestNode *c = Case("C");
    Step("c1", c);
    Ready();
    fRunner->NodeCtrlClick(b);
    // A control click on a case starts there and marks the next case. The run goes through b1 and
    // b2, pauses on reaching C and clears the mark; a1 is not run because it lies before the
    // start.
    EXPECT_EQ(fRunner->PauseMark(), c);
    EXPECT_EQ(fRunner->ProcessState(), psContinued);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return fRunner->ProcessState() == psPaused; }));
    EXPECT_EQ(TTestDevice::Executed, Steps({ "2.1. b1", "2.2. b2" }));
    EXPECT_TRUE(fMsgs.Has(eInfo, QStringLiteral("Pause after test case end on test: \"3. C\"")));
    EXPECT_EQ(fRunner->PauseMark(), nullptr);
    EXPECT_EQ(fRunner->Tree()->Selected(), c);
    EXPECT_EQ(b->StateIndex(), siOk);
}

TEST_F(RunnerTest, CtrlClickOnAStepStepsAndOnADisabledNodeRefuses)
{
    TTestNode *a = Case("A");
    TTestNode *a1 = Step("a1", a);
    TTestNode *a2 = Step("a2", a);
    Ready();
    // Disabling a2 serves twice: it makes the first click refuse, and it leaves no node after a1
    // at which stepping could pause.
    a2->Job()->SetEnabled(false);
    fRunner->NodeCtrlClick(a2);
    EXPECT_EQ(fOperator.fInfoBoxes, Steps({ "Select an active test step!" }));
    fRunner->NodeCtrlClick(a1);
    EXPECT_EQ(fRunner->ProcessState(), psStepping);
    // No second node while one is on its way.
    fRunner->NodeCtrlClick(a);
    ASSERT_TRUE(WaitForFinal(1)); // the next enabled node after a1 is none
    EXPECT_EQ(TTestDevice::Executed, Steps({ "1.1. a1" }));
}

TEST_F(RunnerTest, PlainClickWhileIdleForgetsTheCurrentNode)
{
    TTestNode *a = Case("A");
    TTestNode *a1 = Step("a1", a, "Hold");
    Ready();
    fRunner->Start();
    ASSERT_TRUE(WaitForExecuted(1));
    fRunner->TreeClick(); // Start is checked: ignored
    EXPECT_EQ(fRunner->CurrentNode(), a1);
    // Pausing cancels the held step and unchecks Start, so the next click is accepted: it forgets
    // the current node and takes the process from paused to ready.
    fRunner->Pause();
    fRunner->TreeClick();
    EXPECT_EQ(fRunner->CurrentNode(), nullptr);
    EXPECT_EQ(fRunner->ProcessState(), psReady);
}

// One refused call: the target as typed, whether a step is being held at that time, and the
// message expected. The target "off" finds the case "Off", so names match whatever their letter
// case, and the message repeats the text as typed.
struct TCallRow {
    const char *fsName;
    const char *fsTarget;
    bool fbDuringRun;
    TMsgTypeId fType;
    const char *fsMessage;
};

class CallTestItemTest : public RunnerTest, public ::testing::WithParamInterface<TCallRow>
{
};

TEST_P(CallTestItemTest, RefusesWithItsMessage)
{
    Step("a1", Case("A"), "Hold");
    Step("b1", Case("B"));
    Case("Off")->Job()->SetEnabled(false);
    Ready();
    if (GetParam().fbDuringRun) {
        fRunner->Start();
        ASSERT_TRUE(WaitForExecuted(1));
    }
    // Taken before the call, so one check serves the idle rows and the running one: a refused call
    // leaves the state as it was.
    const int state = fRunner->ProcessState();
    fRunner->CallTestItem(QString::fromUtf8(GetParam().fsTarget));
    Settle();
    EXPECT_TRUE(fMsgs.Has(GetParam().fType, QString::fromUtf8(GetParam().fsMessage)));
    EXPECT_EQ(fRunner->ProcessState(), state);
    // During a run the held a1 has been executed, which makes 1; in the idle rows nothing has.
    EXPECT_EQ(TTestDevice::Executed.size(), GetParam().fbDuringRun ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, CallTestItemTest,
    ::testing::Values(TCallRow { "Unknown", "Z", false, eError, "Test \"Z\" not found!" },
        TCallRow { "Disabled", "off", false, eWarning, "Call ignored - Test \"off\" disabled!" },
        TCallRow { "DuringARun", "B", true, eWarning, "Call ignored - Test process in progress!" }),
    [](const auto &info) { return std::string(info.param.fsName); });

TEST_F(RunnerTest, CallTestItemRunsTheNamedCaseFromAPause)
{
    TTestNode *a = Case("A");
    TTestNode *a1 = Step("a1", a);
    // Pauses the run before its first step, so a1 is current but not executed when the call jumps
    // to B.
    a1->Job()->SetBreakPoint(true);
    Step("b1", Case("B"));
    Ready();
    fRunner->Start();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return fRunner->ProcessState() == psPaused; }));
    fRunner->CallTestItem(QStringLiteral("b"));
    EXPECT_EQ(fRunner->ProcessState(), psContinued);
    EXPECT_TRUE(fMsgs.Has(eTrace, QStringLiteral("Jump from \"1.1. a1\" to \"2. B\"")));
    ASSERT_TRUE(WaitForFinal(1));
    // The jump leaves the paused step out for good: a1 does not appear.
    EXPECT_EQ(TTestDevice::Executed, Steps({ "2.1. b1" }));
}

TEST_F(RunnerTest, ClearingTheTreeDetachesARunningStep)
{
    TTestNode *a1 = Step("a1", Case("A"), "Ok", 50);
    Ready();
    fRunner->Start();
    ASSERT_TRUE(WaitForExecuted(1));
    // Fetched while the node still exists. The checks below read the command after the tree is
    // cleared, so they rely on it outliving its node.
    TCmdTestRun *cmd = Cmd(a1);
    fRunner->ClearTree();
    // With the handler gone, a conclusion that comes late cannot reach the runner; the step is
    // cancelled as well.
    EXPECT_FALSE(bool(cmd->OnResult));
    EXPECT_EQ(cmd->fiCancelled, 1);
    EXPECT_EQ(fRunner->ProcessState(), psNoProcess);
    EXPECT_EQ(fRunner->CurrentNode(), nullptr);
    Settle();
    EXPECT_TRUE(fOperator.fFinalDialogs.empty());
}

} // namespace
