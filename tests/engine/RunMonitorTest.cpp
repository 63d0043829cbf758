// What the operator is shown of a run: the outcome and time, the steps that
// did not pass, and the running step with its wait and keys, as the monitor
// follows a runner over test-device steps.

#include "RunnerFixture.h"

#include "engine/DialogKeys.h"
#include "engine/RunMonitor.h"

namespace {

// Adds a monitor to the runner fixture and keeps the sequence of outcomes it signals, so that a
// test can check the states a run went through and not just the last one.
class RunMonitorTest : public RunnerTest
{
protected:
    void SetUp() override
    {
        // The base comes first because the monitor is built on the fRunner it provides.
        RunnerTest::SetUp();
        fMonitor = std::make_unique<TRunMonitor>(fRunner.get());
        QObject::connect(fMonitor.get(), &TRunMonitor::OutcomeChanged, [this] {
            // An outcome equal to the last one kept is dropped, so fOutcomes holds changes only: a
            // repeated signal for moRunning still leaves one entry.
            if (fOutcomes.empty() || fOutcomes.back() != fMonitor->Outcome())
                fOutcomes.push_back(fMonitor->Outcome());
        });
    }
    void TearDown() override
    {
        // The monitor was given a bare pointer to the runner, so it goes before the base fixture
        // is torn down.
        fMonitor.reset();
        RunnerTest::TearDown();
    }
    // Compares the whole text, number and caption, as in "1.1. long". Waiting for it proves that
    // the monitor, and not just the runner, has taken up the step.
    bool WaitForStep(const char *sText)
    {
        return TestSupport::WaitFor([&] { return fMonitor->StepText() == QString::fromUtf8(sText); });
    }

    std::unique_ptr<TRunMonitor> fMonitor;
    std::vector<TRunMonitor::EOutcome> fOutcomes;
};

TEST_F(RunMonitorTest, PassedRunEndsPassedWithItsTimeAndLastStep)
{
    TTestNode *a = Case("A");
    Step("a1", a, "Ok");
    // The 30 ms give the time checks below something to measure: 5 % early is 28.5 ms, still above
    // the 25 they ask for.
    Step("a2", a, "Done", 30);
    Ready();
    EXPECT_EQ(fMonitor->Outcome(), TRunMonitor::moIdle);
    EXPECT_FALSE(fMonitor->HasStep());
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(fOutcomes, (std::vector { TRunMonitor::moRunning, TRunMonitor::moPassed }));
    EXPECT_TRUE(fMonitor->Failures().empty());
    // A Qt timer of the test device may end up to 5 % early.
    EXPECT_GE(fMonitor->ElapsedMs(), 25);
    // The last step stays readable after the run. Its EndedMs of 0 or more marks it as ended.
    ASSERT_TRUE(fMonitor->HasStep());
    EXPECT_EQ(fMonitor->StepText(), QStringLiteral("1.2. a2"));
    EXPECT_GE(fMonitor->StepElapsedMs(), 25);
    EXPECT_GE(fMonitor->Step().EndedMs, 0);
    // The prefix stops after the first digit of the seconds, so a slow machine passes with
    // anything from 0:00 to 0:09.
    EXPECT_TRUE(fMonitor->ResultLine().startsWith(QStringLiteral("Result: PASSED in 0:0")))
        << fMonitor->ResultLine().toStdString();
    // The time stands still once the run ended.
    const std::int64_t elapsed = fMonitor->ElapsedMs();
    Settle();
    EXPECT_EQ(fMonitor->ElapsedMs(), elapsed);
}

TEST_F(RunMonitorTest, FailuresKeepTheFinalDialogsEntriesAndTheirErrors)
{
    // With this off, the failure of a1 does not end the run there, and the list can be checked
    // with entries from an ordinary and a final case.
    TRegIO::Instance()->EndOnFailure = false;
    TTestNode *a = Case("A");
    Step("a1", a, "Failed", 0, "Out of range");
    Step("a2", a, "Ok");
    Step("f1", Final("F"), "Failed", 0, "Lid open");
    Ready();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(fMonitor->Outcome(), TRunMonitor::moFailed);
    const std::vector<TRunMonitor::TFailure> &failures = fMonitor->Failures();
    ASSERT_EQ(failures.size(), 2u);
    QStringList entries;
    for (const TRunMonitor::TFailure &failure : failures)
        entries << failure.Entry;
    // Texts and order must both agree with what the operator's final dialog was given.
    EXPECT_EQ(entries, fOperator.fFinalDialogs[0].fFailures);
    EXPECT_EQ(failures[0].Entry, QStringLiteral("Error: 1.1. a1"));
    EXPECT_EQ(failures[0].Number, QStringLiteral("1.1."));
    EXPECT_EQ(failures[0].Caption, QStringLiteral("a1"));
    EXPECT_EQ(failures[0].Error, QStringLiteral("Out of range"));
    // The final case is numbered after the ordinary one, hence 2.1. The line is number, caption
    // and error, without the "Error: " that Entry carries.
    EXPECT_EQ(TRunMonitor::FailureLine(failures[1]), QStringLiteral("2.1. f1: Lid open"));
    EXPECT_EQ(fMonitor->FailedSteps(), QStringLiteral("1.1. a1; 2.1. f1"));
    EXPECT_TRUE(fMonitor->ResultLine().endsWith(QStringLiteral(": 1.1. a1; 2.1. f1")))
        << fMonitor->ResultLine().toStdString();
    // The next run starts without them.
    ASSERT_TRUE(RunToEnd());
    // Two again and not four: the failures of the first run were dropped when the second began.
    EXPECT_EQ(fMonitor->Failures().size(), 2u);
    EXPECT_EQ(fOperator.fFinalDialogs[1].fFailures.size(), 2);
}

// The store refuses the record of a run that passed: the run ends failed
// with that reason, here as in the final dialog.
TEST_F(RunMonitorTest, ARunWhoseRecordIsNotKeptEndsFailedWithTheReason)
{
    Step("a1", Case("A"));
    Ready();
    // The verdict is turned from within ProcessFinished, which must come before the final dialog
    // is filled; otherwise the dialog would still report the run as passed.
    QObject::connect(fRunner.get(), &TProcessRunner::ProcessFinished,
        [this] { fRunner->FailFinishedRun(QStringLiteral("Results not stored: disk full")); });
    ASSERT_TRUE(RunToEnd());
    EXPECT_FALSE(fOperator.fFinalDialogs[0].fbPassed);
    EXPECT_EQ(fMonitor->Outcome(), TRunMonitor::moFailed);
    ASSERT_EQ(fMonitor->Failures().size(), 1u);
    // This failure belongs to no step, so its line is the bare reason with no number or caption
    // before it.
    EXPECT_EQ(TRunMonitor::FailureLine(fMonitor->Failures()[0]), QStringLiteral("Results not stored: disk full"));
    EXPECT_EQ(fMonitor->FailedSteps(), QStringLiteral("Results not stored: disk full"));
}

TEST_F(RunMonitorTest, AStoppedStepSaysSoAndTheRunFails)
{
    // At 60 seconds the step cannot conclude by itself within the test, so only Stop can end it.
    Step("long", Case("A"), "Ok", 60000);
    Step("f1", Final("F"));
    Ready();
    fRunner->Start();
    ASSERT_TRUE(WaitForStep("1.1. long"));
    EXPECT_EQ(fMonitor->Outcome(), TRunMonitor::moRunning);
    fRunner->Stop();
    ASSERT_TRUE(WaitForFinal(1));
    EXPECT_EQ(fMonitor->Outcome(), TRunMonitor::moFailed);
    ASSERT_EQ(fMonitor->Failures().size(), 1u);
    // A stopped step is entered with "Stopped: " where a failed one has "Error: ". The final step
    // passes, so this stays the only entry.
    EXPECT_EQ(fMonitor->Failures()[0].Entry, QStringLiteral("Stopped: 1.1. long"));
    EXPECT_TRUE(fMonitor->Failures()[0].Detail.startsWith(QStringLiteral("Stopped")))
        << fMonitor->Failures()[0].Detail.toStdString();
}

TEST_F(RunMonitorTest, WaitAndKeysHoldWhileTheStepRuns)
{
    TTestNode *a = Case("A");
    TTestNode *slow = Step("slow", a, "Ok", 60000);
    Ready();
    // Nothing runs: nothing to tell.
    fRunner->AnnounceWait(1000);
    fRunner->AnnounceKeys(QStringLiteral("Press Enter"));
    EXPECT_FALSE(fMonitor->HasStep());
    fRunner->Start();
    ASSERT_TRUE(WaitForStep("1.1. slow"));
    EXPECT_EQ(fMonitor->Step().Node, slow);
    // -1 stands for no announced wait, which keeps it apart from a wait that has run down to 0.
    EXPECT_EQ(fMonitor->RemainingMs(), -1);
    EXPECT_TRUE(fMonitor->Step().KeyHint.isEmpty());
    // The static forms take no runner: the call has to find the running step by itself.
    TProcessRunner::AnnounceWaitOfStep(5000);
    TProcessRunner::AnnounceKeysOfStep(QStringLiteral("Press Enter to accept, Esc to fail"));
    // Time passes between the announcement and the check, so the rest is checked as a range, above
    // 0 and up to 5000.
    EXPECT_GT(fMonitor->RemainingMs(), 0);
    EXPECT_LE(fMonitor->RemainingMs(), 5000);
    EXPECT_EQ(fMonitor->Step().KeyHint, QStringLiteral("Press Enter to accept, Esc to fail"));
    // Pausing ends the running step long before its 60 seconds are over, which is what clears the
    // wait and the hint below.
    fRunner->Pause();
    EXPECT_EQ(fMonitor->Outcome(), TRunMonitor::moPaused);
    // The step ended: no wait and no key are left.
    EXPECT_GE(fMonitor->Step().EndedMs, 0);
    EXPECT_EQ(fMonitor->RemainingMs(), -1);
    EXPECT_TRUE(fMonitor->Step().KeyHint.isEmpty());
}

// The run fails first so that there is an outcome, a failure and a step for ClearTree to remove.
TEST_F(RunMonitorTest, ANewTreeMakesItIdle)
{
    Step("a1", Case("A"), "Failed");
    Ready();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(fMonitor->Outcome(), TRunMonitor::moFailed);
    fRunner->ClearTree();
    EXPECT_EQ(fMonitor->Outcome(), TRunMonitor::moIdle);
    EXPECT_TRUE(fMonitor->Failures().empty());
    EXPECT_FALSE(fMonitor->HasStep());
    // The change must also be signalled, as a display that follows OutcomeChanged would otherwise
    // keep showing the failure.
    EXPECT_EQ(fOutcomes.back(), TRunMonitor::moIdle);
}

// Parts of a second are cut off, not rounded: 7500 ms reads 0:07. 725000 ms are 725 s, thus 12:05,
// and 3723000 ms are 3600 + 120 + 3 s, thus 1:02:03. Minutes get a leading zero only behind hours,
// and a negative time reads as zero.
TEST(RunMonitorTexts, ElapsedTimesReadAtAGlance)
{
    const struct {
        const char *fsName;
        std::int64_t iMs;
        const char *fsText;
    } rows[] = {
        { "Zero", 0, "0:00" },
        { "BelowASecond", 999, "0:00" },
        { "Seconds", 7500, "0:07" },
        { "Minutes", 725000, "12:05" },
        { "Hours", 3723000, "1:02:03" },
        { "Negative", -5, "0:00" },
    };
    for (const auto &row : rows)
        EXPECT_EQ(ElapsedText(row.iMs), QString::fromUtf8(row.fsText)) << row.fsName;
}

// Esc takes Cancel when it is there, even beside No. With No and Abort but no Cancel the choice
// would be ambiguous, so Esc gets daNone and the hint leaves it out. The order of the buttons does
// not matter: Abort before Yes still gives Enter to Yes. A lone OK answers to both keys, but the
// hint names Enter only.
TEST(DialogKeysTest, EnterAndEscNameTheButtonsTheyChoose)
{
    const struct {
        const char *fsName;
        std::vector<EDialogAnswer> aButtons;
        EDialogAnswer eEnter;
        EDialogAnswer eEscape;
        const char *fsHint;
    } rows[] = {
        { "YesNo", { daYes, daNo }, daYes, daNo, "Press Enter for Yes, Esc for No" },
        { "OkCancel", { daOk, daCancel }, daOk, daCancel, "Press Enter for OK, Esc for Cancel" },
        { "YesNoCancel", { daYes, daNo, daCancel }, daYes, daCancel, "Press Enter for Yes, Esc for Cancel" },
        { "OkAlone", { daOk }, daOk, daOk, "Press Enter for OK" },
        { "NoAlone", { daNo }, daNone, daNo, "Press Esc for No" },
        { "TwoRefusals", { daYes, daNo, daAbort }, daYes, daNone, "Press Enter for Yes" },
        { "AbortOnly", { daAbort, daYes }, daYes, daAbort, "Press Enter for Yes, Esc for Abort" },
        { "None", {}, daNone, daNone, "" },
    };
    for (const auto &row : rows) {
        EXPECT_EQ(DialogEnterButton(row.aButtons), row.eEnter) << row.fsName;
        EXPECT_EQ(DialogEscapeButton(row.aButtons), row.eEscape) << row.fsName;
        EXPECT_EQ(DialogKeyHint(row.aButtons), QString::fromUtf8(row.fsHint)) << row.fsName;
    }
}

} // namespace
