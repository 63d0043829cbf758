/*
 * Checks the runner between and around runs: which actions each process state enables or checks,
 * and how selection, break points, enabling, jump targets, the key hook, queued loading and Reset
 * behave. Most tests need no complete run; they set a state or call an action directly and read
 * the flags, images and messages. Where calls are queued, the event loop must turn before the
 * result can be read. Ready puts a built tree into the ready state, while tests that call
 * SetProcessState themselves can do without it.
 */
#include "RaisesCheck.h"
#include "RunnerFixture.h"

namespace {

// E enabled, C checked (and not enabled), - neither; order: Start, Step,
// Pause, Continue, Stop, Reset, Set Break Point.
struct TStateRow {
    int fiState;
    // For psPaused, "-ECEE-E" means that Step, Continue, Stop and Set Break Point are enabled,
    // Pause is checked, and Start and Reset are neither.
    const char *fsFlags;
};

// Turns one letter into the pair enabled, checked. A dash gives false for both.
TActionState Cell(char c)
{
    return { c == 'E', c == 'C' };
}

TEST_F(RunnerTest, EveryProcessStateSetsTheActionsOfItsRow)
{
    // The rows hold for a loaded tree; with an empty one the process actions are off whatever the
    // state.
    Step("a", Case("A"));
    // psStopping has no row, because its enabled flags depend on the state before it; the next
    // test covers it.
    const TStateRow rows[] = { { psNoProcess, "-------" }, { psReady, "EE-E-EE" }, { psRunning, "C-E-E--" },
        { psStepping, "-CE-E-E" }, { psContinued, "C-E-E--" }, { psPaused, "-ECEE-E" } };
    // The order must match the letters in the rows, since both are read with the same index.
    const EProcessAction actions[] = { paStart, paStep, paPause, paContinue, paStop, paReset, paBreakPoint };
    for (const TStateRow &row : rows) {
        SCOPED_TRACE(row.fiState);
        fRunner->SetProcessState(row.fiState);
        EXPECT_EQ(fRunner->ProcessState(), row.fiState);
        for (int i = 0; i < 7; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(fRunner->Action(actions[i]), Cell(row.fsFlags[i]));
        }
        // With a tree: the File menu, Open and Reload follow Start.
        for (EProcessAction file : { paFileMenu, paOpen, paReload })
            EXPECT_EQ(fRunner->IsEnabled(file), row.fsFlags[0] == 'E');
        EXPECT_TRUE(fRunner->IsEnabled(paToggle));
    }
}

TEST_F(RunnerTest, StoppingChecksOnlyStopAndKeepsTheEnabledFlags)
{
    Step("a", Case("A"));
    fRunner->SetProcessState(psRunning);
    // Running had Pause and Stop enabled and Start checked. Stopping moves the check mark to Stop
    // and leaves the enabled flags as running had set them.
    fRunner->SetProcessState(psStopping);
    for (int i = paStart; i <= paBreakPoint; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fRunner->IsChecked(EProcessAction(i)), i == paStop);
    }
    EXPECT_TRUE(fRunner->IsEnabled(paPause));
    EXPECT_TRUE(fRunner->IsEnabled(paStop));
    EXPECT_FALSE(fRunner->IsEnabled(paStart));
}

TEST_F(RunnerTest, EmptyTreeEnablesOnlyTheFileActions)
{
    // Paused would disable the File menu if there were a tree. Without one it has to stay usable,
    // or no definition could be opened.
    for (int state : { psReady, psPaused }) {
        SCOPED_TRACE(state);
        fRunner->SetProcessState(state);
        for (EProcessAction file : { paFileMenu, paOpen, paReload })
            EXPECT_TRUE(fRunner->IsEnabled(file));
        for (int i = paStart; i <= paToggle; ++i)
            EXPECT_FALSE(fRunner->IsEnabled(EProcessAction(i)));
    }
}

TEST_F(RunnerTest, StateAboveSixRaises01020A)
{
    // The exception must carry the rejected state, 7, as its second number. The state is stored
    // only if valid, so it is still the initial one afterwards.
    ASSERT_TRUE(TestSupport::RaisesMsg([&] { fRunner->SetProcessState(7); }, 0x01020A, 7));
    EXPECT_EQ(fRunner->ProcessState(), psNoProcess);
}

TEST_F(RunnerTest, NoSelectionWhileStartIsChecked)
{
    TTestNode *a = Step("a", Case("A"));
    Ready();
    fRunner->SelectNode(a);
    EXPECT_EQ(fRunner->Tree()->Selected(), a);
    // Start is checked while running, so the selection made before is dropped and the SelectNode
    // call below has no effect.
    fRunner->SetProcessState(psRunning);
    EXPECT_EQ(fRunner->Tree()->Selected(), nullptr);
    fRunner->SelectNode(a);
    EXPECT_EQ(fRunner->Tree()->Selected(), nullptr);
}

TEST_F(RunnerTest, ActionsWithoutSelectionAskForOne)
{
    Step("a", Case("A"));
    Ready();
    fRunner->Step();
    fRunner->Continue();
    fRunner->SetBreakPoint();
    fRunner->ToggleEnabled();
    // Step and Continue need a place to run from and ask for an active step; the break point and
    // the toggle accept a disabled one, so their text leaves out "active".
    EXPECT_EQ(fOperator.fInfoBoxes,
        Steps({ "Select an active test step!", "Select an active test step!", "Select a test step!",
            "Select a test step!" }));
    EXPECT_EQ(fRunner->ProcessState(), psReady);
}

TEST_F(RunnerTest, ToggleSwitchesTheWholeSubtreeAndKeepsBreakPoints)
{
    TTestNode *a = Case("A");
    TTestNode *a1 = Step("a1", a);
    TTestNode *a2 = Step("a2", a);
    Ready();
    // With a2 already off, the toggle below shows that the new value comes from the selected node:
    // A is on, so all goes off, and a2 is not flipped on.
    a2->Job()->SetEnabled(false);
    fRunner->SelectNode(a1);
    fRunner->SetBreakPoint();
    EXPECT_EQ(a1->StateIndex(), siNotRun + 1);
    fRunner->SelectNode(a);
    fRunner->ToggleEnabled(); // A is enabled: everything below goes off
    EXPECT_EQ(a->StateIndex(), siDisabled);
    // A break point adds one to the image, and it survives the change from not run to disabled.
    EXPECT_EQ(a1->StateIndex(), siDisabled + 1);
    EXPECT_EQ(a2->StateIndex(), siDisabled);
    // A shift click toggles like the action. A is off now, so the whole subtree goes on, including
    // a2, which had been off before the first toggle.
    fRunner->NodeShiftClick(a);
    EXPECT_TRUE(a2->Job()->Enabled());
    EXPECT_EQ(a1->StateIndex(), siNotRun + 1);
    fRunner->SelectNode(a1);
    // The same action on a node that already has a break point removes it.
    fRunner->SetBreakPoint();
    EXPECT_EQ(a1->StateIndex(), siNotRun);
    // Reset keeps the offset of a break point.
    a1->Job()->SetBreakPoint(true);
    a1->Job()->Reset();
    EXPECT_EQ(a1->StateIndex(), siNotRun + 1);
}

TEST_F(RunnerTest, SetTestCaseStatusFindsTheLabelIgnoringCase)
{
    TTestNode *a = Case("Power up");
    TTestNode *a1 = Step("Switch on", a);
    TTestNode *b = Case("power UP"); // the first in tree order wins
    Ready();
    EXPECT_TRUE(fRunner->SetTestCaseStatus(QStringLiteral("POWER up"), false));
    EXPECT_FALSE(a->Job()->Enabled());
    EXPECT_FALSE(a1->Job()->Enabled());
    EXPECT_TRUE(b->Job()->Enabled());
    // Part of a label is not a match, so "Power" finds neither case; the call returns false and
    // reports the error.
    EXPECT_FALSE(fRunner->SetTestCaseStatus(QStringLiteral("Power"), true));
    EXPECT_TRUE(fMsgs.Has(eError, QStringLiteral("Test case \"Power\" not found!")));
}

TEST_F(RunnerTest, SetGotoCaseAcceptsOnlyAnEnabledCase)
{
    TTestNode *a = Case("A");
    Case("B")->Job()->SetEnabled(false);
    Ready();
    // The label is compared without regard to letter case here too.
    EXPECT_TRUE(fRunner->SetGotoCase(QStringLiteral("a")));
    EXPECT_EQ(fRunner->GotoNode(), a);
    EXPECT_FALSE(fRunner->SetGotoCase(QStringLiteral("B")));
    EXPECT_FALSE(fRunner->SetGotoCase(QStringLiteral("C")));
    EXPECT_EQ(fMsgs.Texts(eError), Steps({ "Test case \"B\" disabled!", "Test case \"C\" not found!" }));
}

TEST_F(RunnerTest, KeyHookSeesKeysFirstAndMayRemoveItself)
{
    QList<int> seen;
    fRunner->SetKeyHook([&](int iKey, bool &bHandled) {
        seen << iKey;
        if (iKey == 13) {
            bHandled = true;
            // The hook clears itself in the middle of its own call, so the runner must not depend
            // on the stored hook after calling it. The value set in bHandled must still reach the
            // caller.
            fRunner->ClearKeyHook();
        }
    });
    // The hook sees this key but leaves bHandled alone, so OfferKey returns false and the key
    // stays free for the front end.
    EXPECT_FALSE(fRunner->OfferKey(65));
    EXPECT_TRUE(fRunner->OfferKey(13));
    // The hook is gone, so the same key is now refused and not added to the list.
    EXPECT_FALSE(fRunner->OfferKey(13));
    EXPECT_EQ(seen, (QList<int> { 65, 13 }));
}

// Front ends learn of every change of the hook from the signal; a hook set
// without bMeasures never inherits the measuring mark of the one before.
TEST_F(RunnerTest, KeyHookChangesAreSignalledAndSetTogether)
{
    int changes = 0;
    QObject::connect(fRunner.get(), &TProcessRunner::KeyHookChanged, [&] { ++changes; });
    fRunner->SetKeyHook([](int, bool &) {}, true);
    EXPECT_TRUE(fRunner->OnKeyContinue());
    EXPECT_TRUE(fRunner->KeyContinueMeasures());
    fRunner->SetKeyHook([](int, bool &) {});
    EXPECT_TRUE(fRunner->OnKeyContinue());
    EXPECT_FALSE(fRunner->KeyContinueMeasures());
    // Setting an empty hook counts as a change, but without a hook the measuring mark stays off
    // even if it is asked for.
    fRunner->SetKeyHook(nullptr, true);
    EXPECT_FALSE(fRunner->KeyContinueMeasures());
    fRunner->SetKeyHook([](int, bool &) {}, true);
    fRunner->ClearKeyHook();
    EXPECT_FALSE(fRunner->OnKeyContinue());
    EXPECT_FALSE(fRunner->KeyContinueMeasures());
    // Four calls of SetKeyHook and one ClearKeyHook, each signalled once; replacing a hook does
    // not signal its removal separately.
    EXPECT_EQ(changes, 5);
    fRunner->ClearKeyHook(); // nothing to clear: no change
    EXPECT_EQ(changes, 5);
}

TEST_F(RunnerTest, QueuedLoadRunsOutsideTheCallerAndMayStart)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("next.TVD"));
    // The file has to exist for the load to reach the operator, as the missing one below shows.
    // The tree itself comes from the callback, not from this text.
    ASSERT_TRUE(TestSupport::WriteFile(file, "Set(FileInfo;\"x\";\"1\")\n"));
    fOperator.fOnLoad = [this](const QString &) {
        fRunner->ClearTree();
        Step("fresh", Case("Loaded"));
        Ready();
    };
    fRunner->InitNewDefFile(file, true);
    // The call has returned and nothing is loaded yet. The caller may sit in the very tree that
    // the load is going to clear.
    EXPECT_TRUE(fOperator.fLoaded.isEmpty());
    // No Start is called here: the true passed above makes the runner start the new tree by itself
    // after loading.
    ASSERT_TRUE(WaitForFinal(1));
    EXPECT_EQ(fOperator.fLoaded, QStringList { file });
    EXPECT_EQ(TTestDevice::Executed, Steps({ "1.1. fresh" }));

    fRunner->InitNewDefFile(dir.filePath(QStringLiteral("gone.TVD")), false);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return fMsgs.Has(eFatal, QStringLiteral("01040A:0")); }));
    // A missing file is reported without asking the operator to load, so the count stays at one.
    EXPECT_EQ(fOperator.fLoaded.size(), 1);
}

} // namespace

namespace {

TEST_F(RunnerTest, ResetClearsVariablesImagesAndSelection)
{
    TTestNode *a = Case("A");
    TTestNode *a1 = Step("a1", a);
    TTestNode *d = Build().Dummy(QStringLiteral("d"), a);
    Ready();
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(a1->StateIndex(), siOk);
    TVariableManager::Instance()->SetValue(QStringLiteral("N"), 5);
    // Set after the run, so that Reset has both a passed image to clear and a break point to keep.
    a->Child(0)->Job()->SetBreakPoint(true);
    fRunner->SelectNode(a1);
    fRunner->Reset();
    // The variable was 5 and reads as 0 once the variables are cleared.
    EXPECT_EQ(TVariableManager::Instance()->GetAsInt(QStringLiteral("N")), 0);
    EXPECT_EQ(a1->StateIndex(), siNotRun + 1);
    EXPECT_EQ(a->StateIndex(), siNotRun);
    // A dummy has no not-run image to go back to and keeps its own.
    EXPECT_EQ(d->StateIndex(), siDummy);
    EXPECT_FALSE(a1->Job()->Passed());
    EXPECT_EQ(fRunner->Tree()->Selected(), nullptr);
}

TEST_F(RunnerTest, RunningWithoutAPositionIsReported)
{
    Step("a1", Case("A"));
    Ready();
    // A null node means the process has lost its place. It must end in a message, with no step
    // executed.
    fRunner->RunNode(nullptr);
    Settle();
    EXPECT_TRUE(fMsgs.Has(eFatal, QStringLiteral("Unknown test process position.")));
    EXPECT_TRUE(TTestDevice::Executed.isEmpty());
}

} // namespace
