/*
 * Carries a test run from an operator action to the final dialog. Start, Step, Continue and the
 * click handlers set the process state and call RunNode, which posts an event that ExecuteCurrent
 * turns into the job's Execute. The job reports back through FJobFinished, and Decide then pauses,
 * handles a failure or lets ChooseNext pick the next node, which leads back to RunNode or on to
 * FinishProcess. The action flags double as control state: the code asks whether Pause, Stop or
 * Step is checked, so the state must be set before a job is run or cancelled. fCurrentNode holds
 * the position in the tree, and a token decides whether a posted execution still counts.
 */
#include "ProcessRunner.h"

#include "Command.h"
#include "EngineUtils.h"
#include "Operator.h"

#include "engine/ValueLog.h"
#include "foundation/Format.h"
#include "foundation/Msg.h"
#include "foundation/RegIO.h"
#include "variables/VariableManager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QMetaObject>

namespace {

// Set by the constructor and cleared when that same runner is destroyed. It does not fall back to
// an older runner that still exists.
TProcessRunner *gCurrent = nullptr;

// Enabled and checked flags of Start, Step, Pause, Continue, Stop, Reset and
// Set Break Point in states 0 to 5. A checked action is not enabled: it
// shows what the runner is doing, and a second press must not restart it.
enum ECell : char { cOff, cEnabled, cChecked };
// Columns follow EProcessAction from paStart to paBreakPoint, so a reordered enum needs reordered
// columns. State 6, stopping, has no row because SetProcessState handles it apart.
constexpr ECell kStateTable[6][7] = {
    { cOff, cOff, cOff, cOff, cOff, cOff, cOff }, // 0 no process
    { cEnabled, cEnabled, cOff, cEnabled, cOff, cEnabled, cEnabled }, // 1 ready
    { cChecked, cOff, cEnabled, cOff, cEnabled, cOff, cOff }, // 2 running
    { cOff, cChecked, cEnabled, cOff, cEnabled, cOff, cEnabled }, // 3 stepping
    { cChecked, cOff, cEnabled, cOff, cEnabled, cOff, cOff }, // 4 continued
    { cOff, cEnabled, cChecked, cEnabled, cEnabled, cOff, cEnabled }, // 5 paused
};

QString Now()
{
    return FormatDateTime(QStringLiteral("c"), QDateTime::currentDateTime());
}

bool IsActive(const TTestNode *aNode)
{
    // Accepts null, so callers can pass a selection or the result of a search without testing it
    // first.
    return aNode && aNode->Job() && aNode->Job()->Enabled();
}

} // namespace

TProcessRunner::TProcessRunner(TOperator *aOperator, QObject *aParent)
    : QObject(aParent)
    , FTree(new TTestTree(this))
    , FOperator(aOperator)
{
    gCurrent = this;
    SetProcessState(psNoProcess);
}

TProcessRunner::~TProcessRunner()
{
    if (gCurrent == this)
        gCurrent = nullptr;
    // Makes an execution that is still posted stale. The tree is cleared here, while FJobFinished
    // still exists, because the jobs hold its address.
    ++FiExecuteToken;
    FTree->Clear();
}

TProcessRunner *TProcessRunner::Current()
{
    return gCurrent;
}

// --- tree and actions -------------------------------------------------------

void TProcessRunner::ClearTree()
{
    // The token goes up and the node pointers are dropped before the nodes go, so neither a posted
    // event nor a later call can reach a deleted node.
    ++FiExecuteToken;
    fbExecutePending = false;
    fCurrentNode = nullptr;
    fGotoNode = nullptr;
    fNodeAfterEntireTestCase = nullptr;
    fJobFailureCounter = 0;
    fbExitAfterFailure = false;
    FFailures.clear();
    ClearKeyHook(); // it belongs to a command of the old definition
    FTree->Clear();
    // Must follow the clearing: ApplyMenuRule looks at whether the tree is empty, and with an
    // empty tree it leaves just the file actions enabled.
    SetProcessState(psNoProcess);
}

void TProcessRunner::AttachJobs()
{
    FTree->ForEach([this](TTestNode *aNode) {
        // The job gets the address of the member, not a copy of the function, so the runner has to
        // outlive its jobs. Jobs created by a later load need this call again.
        if (aNode->Job())
            aNode->Job()->OnFinished = &FJobFinished;
    });
}

void TProcessRunner::SetProcessState(int iState)
{
    // Checked before anything changes, so a refused state leaves the flags and the old state as
    // they were. It also keeps the table index in range: 0 to 5 pick a row, 6 takes the branch
    // below.
    if (iState < 0 || iState > psStopping)
        throw EMsg(0x01020A, iState);
    FiProcessState = iState;
    if (iState == psStopping) {
        // Stopping changes just the check marks; the enabled flags stay as the previous state left
        // them. The checked Stop is what HandleFailure later reads to tell a stop from a real
        // failure.
        for (TActionState &action : FActions)
            action.Checked = false;
        FActions[paStop].Checked = true;
    } else {
        for (int i = 0; i < 7; ++i) {
            FActions[std::size_t(i)].Enabled = kStateTable[iState][i] == cEnabled;
            FActions[std::size_t(i)].Checked = kStateTable[iState][i] == cChecked;
        }
    }
    // Runs after the table was applied because the file actions copy the enabled flag that Start
    // has just received.
    ApplyMenuRule();
    // Start is checked in states 2 and 4, running and continued. The selection is dropped there,
    // and SelectNode refuses a new one until the state changes.
    if (IsChecked(paStart))
        FTree->Select(nullptr);
    emit ProcessStateChanged(iState);
    emit ActionsChanged();
}

void TProcessRunner::ApplyMenuRule()
{
    if (!FTree->IsEmpty()) {
        // With a loaded tree, a file can be opened just when a run could be started. Paused, for
        // example, has Start off in the table, so Open and Reload are off too.
        for (EProcessAction file : { paFileMenu, paOpen, paReload })
            FActions[file].Enabled = FActions[paStart].Enabled;
        FActions[paToggle].Enabled = true;
        return;
    }
    for (EProcessAction file : { paFileMenu, paOpen, paReload })
        FActions[file].Enabled = true;
    for (int i = paStart; i <= paToggle; ++i)
        FActions[std::size_t(i)].Enabled = false;
}

// Changes one check mark and leaves FiProcessState alone, so the mark and the state can differ on
// purpose. No signal goes out when the mark already has the wanted value.
void TProcessRunner::SetChecked(EProcessAction eAction, bool bChecked)
{
    if (FActions[eAction].Checked == bChecked)
        return;
    FActions[eAction].Checked = bChecked;
    emit ActionsChanged();
}

void TProcessRunner::SelectNode(TTestNode *aNode)
{
    if (IsChecked(paStart))
        return;
    FTree->Select(aNode);
}

// --- operator actions -------------------------------------------------------

void TProcessRunner::Start()
{
    if (IsEnabled(paStart))
        DoStart();
}

// Starts without asking whether Start is enabled, because FinishProcess calls it to repeat a run
// while the state is still that of the old one.
void TProcessRunner::DoStart()
{
    SetProcessState(psRunning);
    DoReset();
    if (FOperator)
        FOperator->ProtocolSeparator();
    TTestNode *first = FTree->First();
    if (first && !IsActive(first))
        first = NextEnabled(first);
    if (!first) {
        TMsg::Error(QStringLiteral("No active test item found!"));
        // Nothing runs, so nothing would ever leave the running state.
        SetProcessState(psReady);
        return;
    }
    TMsg::Info(QStringLiteral("START (%s)"), { Now() });
    // Guarded on its own, so an error from the value log is reported and the run still begins.
    RunGuarded([] { TValueLog::Instance()->SetStart(); });
    emit ProcessStarted();
    RunNode(first);
}

void TProcessRunner::Reset()
{
    if (IsEnabled(paReset))
        DoReset();
}

// Called from DoStart while Start is checked, so it clears the selection on the tree directly;
// SelectNode would return without doing anything.
void TProcessRunner::DoReset()
{
    fJobFailureCounter = 0;
    fNodeAfterEntireTestCase = nullptr;
    fbExitAfterFailure = false;
    FFailures.clear();
    TVariableManager::Instance()->ResetValues();
    FTree->ForEach([](TTestNode *aNode) {
        if (aNode->Job())
            aNode->Job()->Reset();
    });
    FTree->Select(nullptr);
}

void TProcessRunner::Step()
{
    if (IsEnabled(paStep))
        RunSelected(psStepping);
}

void TProcessRunner::Continue()
{
    if (IsEnabled(paContinue))
        RunSelected(psContinued);
}

void TProcessRunner::RunSelected(int iState)
{
    TTestNode *selected = FTree->Selected();
    if (!IsActive(selected)) {
        InformationBox(QStringLiteral("Select an active test step!"));
        return;
    }
    // The state decides what happens after this node: with psStepping, ChooseNext finds Step
    // checked and pauses at the next node, while psContinued lets the run go on.
    SetProcessState(iState);
    if (iState == psContinued)
        TMsg::Info(QStringLiteral("CONTINUE (%s)"), { Now() });
    RunNode(selected);
}

void TProcessRunner::Pause()
{
    if (!IsEnabled(paPause) || !fCurrentNode)
        return;
    // Set before the job is cancelled, because HandleFailure reads the Pause mark to record
    // "Paused: " instead of an error, and Decide reads it to stay on the current node.
    SetProcessState(psPaused);
    CancelCurrentJob();
}

void TProcessRunner::Stop()
{
    if (IsEnabled(paStop))
        DoStop();
}

void TProcessRunner::DoStop()
{
    if (!fCurrentNode)
        return;
    SetProcessState(psStopping);
    CancelCurrentJob();
}

void TProcessRunner::SetBreakPoint()
{
    if (!IsEnabled(paBreakPoint))
        return;
    TTestNode *selected = FTree->Selected();
    if (!selected) {
        InformationBox(QStringLiteral("Select a test step!"));
        return;
    }
    if (!selected->Job()) {
        TMsg::Fatal(EMsg(0x010300, 0).Message());
        return;
    }
    selected->Job()->SetBreakPoint(!selected->Job()->BreakPoint());
}

void TProcessRunner::ToggleEnabled()
{
    if (IsEnabled(paToggle))
        ToggleNode(FTree->Selected());
}

void TProcessRunner::ToggleNode(TTestNode *aNode)
{
    if (!aNode || !aNode->Job()) {
        InformationBox(QStringLiteral("Select a test step!"));
        return;
    }
    // The mark was chosen as the first enabled node after a case. Switching nodes on or off can
    // make that choice wrong, so it is dropped.
    fNodeAfterEntireTestCase = nullptr;
    // The clicked node alone gives the new value, and its whole subtree takes it. An enabled case
    // with one disabled step ends up with everything disabled, and the next toggle enables
    // everything, that step included.
    const bool enable = !aNode->Job()->Enabled();
    FTree->ForEachInSubtree(aNode, [enable](TTestNode *aChild) {
        if (aChild->Job())
            aChild->Job()->SetEnabled(enable);
    });
}

void TProcessRunner::NodeShiftClick(TTestNode *aNode)
{
    if (IsEnabled(paToggle))
        ToggleNode(aNode);
}

bool TProcessRunner::Busy() const
{
    return fbExecutePending || (fCurrentNode && fCurrentNode->Job() && fCurrentNode->Job()->Running());
}

void TProcessRunner::NodeCtrlClick(TTestNode *aNode)
{
    // Only from the idle or paused process: a second node must never run
    // beside the one in progress.
    if (!IsEnabled(paContinue) || Busy())
        return;
    if (!IsActive(aNode)) {
        InformationBox(QStringLiteral("Select an active test step!"));
        return;
    }
    if (!aNode->HasChildren()) {
        fNodeAfterEntireTestCase = nullptr;
        SelectNode(aNode);
        // In the ready and paused rows, which enable Continue, Step is enabled as well and Start
        // is unchecked, so both the selection and the step take effect.
        Step();
        return;
    }
    // The pause mark is the first enabled node behind the subtree. If case A is followed by a
    // disabled B and an enabled C, the mark is C, and the run pauses when ChooseNext arrives
    // there. With nothing enabled after A the mark is null and the process ends normally.
    TTestNode *after = FTree->NextAfterSubtree(aNode);
    if (after && !IsActive(after))
        after = NextEnabled(after);
    fNodeAfterEntireTestCase = after;
    SetProcessState(psContinued);
    RunNode(aNode);
}

void TProcessRunner::TreeClick()
{
    if (IsChecked(paStart) || IsChecked(paStep) || !fCurrentNode || Busy())
        return;
    // Giving up the position leads from paused back to ready, where Start and the file actions are
    // available again.
    fCurrentNode = nullptr;
    SetProcessState(psReady);
}

void TProcessRunner::CallTestItem(const QString &sName)
{
    if (!IsEnabled(paContinue) || Busy()) {
        TMsg::Warning(QStringLiteral("Call ignored - Test process in progress!"));
        return;
    }
    TTestNode *node = FTree->FindByLabel(sName);
    if (!node) {
        TMsg::Error(QStringLiteral("Test \"%s\" not found!"), { sName });
        return;
    }
    if (!IsActive(node)) {
        TMsg::Warning(QStringLiteral("Call ignored - Test \"%s\" disabled!"), { sName });
        return;
    }
    if (fCurrentNode)
        TMsg::Trace(QStringLiteral("Jump from \"%s\" to \"%s\""), { fCurrentNode->Text(), node->Text() });
    // The run goes on past the called item as after Continue; it does not end with that item.
    SetProcessState(psContinued);
    RunNode(node);
}

// --- for the flow commands --------------------------------------------------

bool TProcessRunner::SetTestCaseStatus(const QString &aName, bool aEnabled)
{
    TTestNode *node = FTree->FindByLabel(aName);
    if (!node) {
        TMsg::Error(QStringLiteral("Test case \"%s\" not found!"), { aName });
        return false;
    }
    FTree->ForEachInSubtree(node, [aEnabled](TTestNode *aChild) {
        if (aChild->Job())
            aChild->Job()->SetEnabled(aEnabled);
    });
    return true;
}

bool TProcessRunner::SetGotoCase(const QString &aName)
{
    TTestNode *node = FTree->FindByLabel(aName);
    if (!node) {
        TMsg::Error(QStringLiteral("Test case \"%s\" not found!"), { aName });
        return false;
    }
    // Refused here so that the command learns of it. Had the jump been accepted, RunNode would
    // stop the process on reaching the disabled node.
    if (!IsActive(node)) {
        TMsg::Error(QStringLiteral("Test case \"%s\" disabled!"), { aName });
        return false;
    }
    // Only noted here. ChooseNext takes it up once the running job has finished, and RunNode
    // clears it, so a jump request does not outlive the next node started.
    fGotoNode = node;
    return true;
}

void TProcessRunner::SetExitAfterFailure()
{
    // Also takes the flag back when there has been no failure so far. While it is set, ChooseNext
    // ends the process ahead of any jump, and final cases are not visited.
    fbExitAfterFailure = fJobFailureCounter > 0;
}

bool TProcessRunner::SkipErrors() const
{
    return FOperator && FOperator->SkipErrors();
}

void TProcessRunner::SetOperatorName(const QString &aName)
{
    FsOperatorName = aName.trimmed();
}

void TProcessRunner::InitNewDefFile(const QString &sFileName, bool bAutoStart)
{
    fsNewDefFileName = sFileName;
    fbAutoStart = bAutoStart;
    QMetaObject::invokeMethod(
        this, [this] { RunGuarded([this] { LoadQueuedFile(); }); }, Qt::QueuedConnection);
}

void TProcessRunner::LoadQueuedFile()
{
    // The name is taken and cleared before loading, so a load that throws does not leave it behind
    // for a later call.
    const QString name = fsNewDefFileName;
    fsNewDefFileName.clear();
    if (name.isEmpty() || !QFileInfo(name).isFile())
        throw EMsg(0x01040A, 0);
    if (FOperator)
        FOperator->LoadDefinitionFile(name);
    // Reached when loading did not throw. Start still checks its action, so nothing begins unless
    // the load left the process ready with a tree that is not empty.
    if (fbAutoStart)
        Start();
}

void TProcessRunner::SetKeyHook(TKeyHook aHook, bool bMeasures)
{
    fOnKeyContinue = std::move(aHook);
    // Tests the member, since aHook has been moved from by now. Removing the hook therefore also
    // clears the measuring flag, whatever bMeasures says.
    fbKeyContinueMeasures = bool(fOnKeyContinue) && bMeasures;
    emit KeyHookChanged();
}

void TProcessRunner::ClearKeyHook()
{
    // Without a hook there is nothing to remove, and KeyHookChanged is not emitted for nothing.
    if (fOnKeyContinue || fbKeyContinueMeasures)
        SetKeyHook(nullptr);
}

bool TProcessRunner::OfferKey(int iKeyCode)
{
    if (!fOnKeyContinue)
        return false;
    bool handled = false;
    const TKeyHook hook = fOnKeyContinue; // a hook may remove itself
    hook(iKeyCode, handled);
    return handled;
}

void TProcessRunner::AnnounceWait(int iMilliseconds)
{
    emit StepWaits(iMilliseconds);
}

void TProcessRunner::AnnounceKeys(const QString &sHint)
{
    emit StepKeys(sHint);
}

void TProcessRunner::AnnounceWaitOfStep(int iMilliseconds)
{
    if (gCurrent)
        gCurrent->AnnounceWait(iMilliseconds);
}

void TProcessRunner::AnnounceKeysOfStep(const QString &sHint)
{
    if (gCurrent)
        gCurrent->AnnounceKeys(sHint);
}

void TProcessRunner::AnnounceReadingOfStep(const TMeasurement &aReading)
{
    if (gCurrent)
        emit gCurrent->StepReads(aReading);
}

// --- running ----------------------------------------------------------------

void TProcessRunner::RunNode(TTestNode *aNode)
{
    // Asked when a node is about to run and no name is known yet. An answer of blanks is trimmed
    // to empty, so the question comes again with the next node.
    if (FsOperatorName.isEmpty() && FOperator)
        SetOperatorName(FOperator->AskOperatorName(FsOperatorName));
    // A jump asked for earlier must not divert the run after the node that starts now.
    fGotoNode = nullptr;
    if (aNode)
        fCurrentNode = aNode;
    if (!fCurrentNode) {
        TMsg::Fatal(QStringLiteral("Unknown test process position."));
        return;
    }
    if (!IsActive(fCurrentNode)) {
        TMsg::Error(QStringLiteral("Test \"%s\" disabled, process stopped!"), { fCurrentNode->Text() });
        DoStop();
        return;
    }
    PostExecute();
}

// One plain event per step, the cheapest way back through the event loop:
// no functor to allocate and call, no timer.
class TProcessRunner::TExecuteEvent : public QEvent
{
public:
    explicit TExecuteEvent(std::uint64_t iToken)
        : QEvent(Type())
        , FiToken(iToken)
    {
    }
    static QEvent::Type Type()
    {
        // A function-local static registers the type once, and later calls return the same number,
        // which event() relies on to recognise its own events.
        static const auto type = QEvent::Type(QEvent::registerEventType());
        return type;
    }
    std::uint64_t FiToken;
};

void TProcessRunner::PostExecute()
{
    // Each post gets a new number, so an earlier event that is still queued no longer matches. If
    // 7 is posted and a cancel raises the token to 8, event 7 arrives and is ignored.
    const std::uint64_t token = ++FiExecuteToken;
    fbExecutePending = true;
    // Qt takes ownership of the posted event and deletes it, so it must be on the heap and is not
    // deleted here.
    QCoreApplication::postEvent(this, new TExecuteEvent(token));
}

bool TProcessRunner::event(QEvent *aEvent)
{
    // The type is compared before the cast below, which is valid for this event class alone.
    // Everything else goes to QObject, including the queued call that InitNewDefFile makes.
    if (aEvent->type() != TExecuteEvent::Type())
        return QObject::event(aEvent);
    ExecuteCurrent(static_cast<TExecuteEvent *>(aEvent)->FiToken);
    return true;
}

void TProcessRunner::ExecuteCurrent(std::uint64_t iToken)
{
    if (iToken != FiExecuteToken || !fbExecutePending)
        return; // cancelled, or the tree was cleared meanwhile
    // Cleared before the job runs. A job that finishes inside Execute can already post the next
    // node through ChooseNext, and clearing the flag afterwards would lose that node.
    fbExecutePending = false;
    RunGuarded([this] {
        if (!fCurrentNode)
            throw EMsg(0x010500, 0);
        const QString text = fCurrentNode->Text();
        if (fCurrentNode->HasChildren()) {
            if (FOperator)
                FOperator->ShowTestCaseHeader(QStringLiteral(" Test Case: ") + text);
            TMsg::Info(text);
        } else {
            TMsg::Trace(text);
        }
        emit NodeStarted(fCurrentNode);
        fCurrentNode->Job()->Execute(text);
    });
}

void TProcessRunner::CancelCurrentJob()
{
    if (!fCurrentNode || !fCurrentNode->Job())
        return;
    if (fbExecutePending) {
        // Not started yet: it must not start after all.
        fbExecutePending = false;
        ++FiExecuteToken;
    }
    fCurrentNode->Job()->Cancel();
}

void TProcessRunner::JobFinished(TJob *aJob)
{
    // Listeners hear of the finished node before Decide runs, since Decide may change the state,
    // start another node or end the whole process.
    if (aJob && aJob->TreeNode())
        emit NodeFinished(aJob->TreeNode());
    RunGuarded([this, aJob] { Decide(aJob); });
}

void TProcessRunner::Decide(TJob *aJob)
{
    if (!aJob)
        return;
    // Looked at before the result, so a break pauses without being counted as a failure even if
    // the job did not pass.
    if (aJob->Cmd() && aJob->Cmd()->CmdResult == crBreak) {
        // The state comes first: SelectNode does nothing while Start is checked, as it is during a
        // continuous run.
        SetProcessState(psPaused);
        // Continue goes on after the break, not with the break again.
        if (TTestNode *next = NextEnabled(aJob->TreeNode()))
            SelectNode(next);
        return;
    }
    // True from HandleFailure means that the process has already been finished, so nothing more
    // may be chosen here.
    if (!aJob->Passed() && HandleFailure(aJob))
        return;
    if (IsChecked(paPause)) {
        // The current node stays selected, so Step or Continue begins with it again, not with the
        // one after it.
        SelectNode(fCurrentNode);
        return;
    }
    ChooseNext();
}

bool TProcessRunner::HandleFailure(TJob *aJob)
{
    // Counts pauses and stops by the user as well as errors, so a run that was paused in the
    // middle of a job does not end as passed.
    ++fJobFailureCounter;
    const QString name = aJob->GetName();
    bool endOnFailure;
    if (IsChecked(paPause)) {
        TMsg::Info(QStringLiteral("Process paused by user at \"%s\""), { name });
        FFailures << QStringLiteral("Paused: ") + name;
        emit NodeFailed(aJob->TreeNode(), FFailures.last());
        endOnFailure = false;
    } else if (IsChecked(paStop)) {
        // Only the mark goes; the state stays psStopping, so ProcessFinished can still report the
        // run as cancelled. A later failure in a final case is then recorded as an error, not as a
        // second stop.
        SetChecked(paStop, false);
        TMsg::Info(QStringLiteral("Process stopped by user at \"%s\""), { name });
        FFailures << QStringLiteral("Stopped: ") + name;
        emit NodeFailed(aJob->TreeNode(), FFailures.last());
        endOnFailure = true;
    } else {
        TMsg::Error(QStringLiteral("Failure occured in test case \"%s\""), { name });
        FFailures << QStringLiteral("Error: ") + name;
        emit NodeFailed(aJob->TreeNode(), FFailures.last());
        if (FOperator)
            FOperator->QueueFailedJob(aJob);
        endOnFailure = EndOnFailureFlag();
        // With EndOnFailure set, the operator is not asked here and the run skips ahead to the
        // final cases. Otherwise a yes to the report sets the exit flag, and ChooseNext ends the
        // run without them.
        if (!endOnFailure && ShowQueuedError())
            SetExitAfterFailure();
    }
    return endOnFailure && SkipToFinalCase();
}

bool TProcessRunner::SkipToFinalCase()
{
    for (;;) {
        TTestNode *next = NextEnabled(fCurrentNode);
        if (!next) {
            FinishProcess(fJobFailureCounter == 0);
            return true;
        }
        // Stops one node short of the final case, so that ChooseNext steps onto it. With A failed,
        // then B, C and final case F, the position moves to B and then C without running them, and
        // the next enabled node is F.
        if (next->Job()->CaseType() == ecFinalCase)
            return false;
        fCurrentNode = next;
    }
}

void TProcessRunner::ChooseNext()
{
    TTestNode *next = nullptr;
    // The order gives the priority: leaving after a failure beats a jump, and a jump beats tree
    // order. A null result ends the process below.
    if (fbExitAfterFailure) {
        next = nullptr;
    } else if (fGotoNode) {
        TMsg::Trace(QStringLiteral("Jump from \"%s\" to \"%s\""),
            { fCurrentNode ? fCurrentNode->Text() : QString(), fGotoNode->Text() });
        next = fGotoNode;
        fGotoNode = nullptr;
    } else {
        next = NextEnabled(fCurrentNode);
    }

    if (!next) {
        // Handled first, so the branches below can use next freely, and an unset pause mark, which
        // is null, cannot match.
        FinishProcess(fJobFailureCounter == 0);
    } else if (next->Job()->BreakPoint()) {
        // The node has not run yet. RunNode does not look at break points, so Continue from here
        // runs it instead of pausing at the same place again.
        TMsg::Info(QStringLiteral("Pause at break point: \"%s\""), { next->Text() });
        fCurrentNode = next;
        SetProcessState(psPaused);
        next->Job()->Reset();
        SelectNode(next);
    } else if (next == fNodeAfterEntireTestCase) {
        TMsg::Info(QStringLiteral("Pause after test case end on test: \"%s\""), { next->Text() });
        fNodeAfterEntireTestCase = nullptr;
        fCurrentNode = next;
        SetProcessState(psPaused);
        SelectNode(next);
    } else if (IsChecked(paStep)) {
        fCurrentNode = next;
        SetProcessState(psPaused);
        SelectNode(next);
    } else {
        RunNode(next);
    }
    SetChecked(paStep, false);
}

TTestNode *TProcessRunner::NextEnabled(const TTestNode *aNode) const
{
    // The search begins behind aNode, never at it. With nodes 1 and 4 enabled and 2 and 3
    // disabled, the answer for 1 is 4; at the end of the tree it is null.
    TTestNode *node = FTree->Next(aNode);
    while (node && !IsActive(node))
        node = FTree->Next(node);
    return node;
}

void TProcessRunner::FinishProcess(bool bPassed)
{
    fNodeAfterEntireTestCase = nullptr;
    RunGuarded([this] { SettleRunningCases(); });
    if (!bPassed)
        ShowQueuedError();
    // The row goes out before the outcome is told: a run whose row was lost
    // has not passed.
    bPassed = WriteValueLog(bPassed) && bPassed;
    if (bPassed)
        TMsg::Info(QStringLiteral("Test process successfully finished"));
    else
        TMsg::Info(QStringLiteral("Test process ended with %d Error(s)"), { fJobFailureCounter });
    // Cleared just before the signal and read just after it, because a handler of ProcessFinished
    // may call FailFinishedRun in between. A call made before this point adds its reason to the
    // list but does not change the outcome.
    fbFinishFailed = false;
    emit ProcessFinished(bPassed, ProcessState() == psStopping);
    const bool passed = bPassed && !fbFinishFailed;
    const bool next = AskOperator([this, passed] { return FOperator->ShowFinalDialog(passed, FFailures); });
    FFailures.clear();
    if (next) {
        // DoStart does its own reset, so the repeat skips the clean-up below and does not pass
        // through the ready state.
        DoStart();
        return;
    }
    fJobFailureCounter = 0;
    fbExitAfterFailure = false;
    SetProcessState(psReady);
}

// A case can be left while it shows "running" (a skip to the final cases, a
// jump, a stop), and a case without steps (all of them left out by the
// preprocessor) has no step to update it: at the end it shows what its steps
// that ran gave.
void TProcessRunner::SettleRunningCases()
{
    std::vector<TTestNode *> cases;
    FTree->ForEach([&cases](TTestNode *aNode) {
        const TJob *job = aNode->Job();
        if (aNode->HasChildren() || (job && (job->CaseType() == ecNormalCase || job->CaseType() == ecFinalCase)))
            cases.push_back(aNode);
    });
    // Reverse tree order: inner cases settle before the cases around them.
    for (auto it = cases.rbegin(); it != cases.rend(); ++it) {
        TJob *job = (*it)->Job();
        // Touches just enabled cases that still show running and have no running child; a case
        // that has already settled keeps its image.
        if (!job || !job->Enabled() || job->BaseImage() != siRunning || (*it)->ChildCounts().Running > 0)
            continue;
        int counted = 0;
        const int image = TJob::ImageFromChildren(*it, true, 0, &counted);
        // The image worked out from the children is used when at least one of them counted. With
        // none, the case shows as not run.
        job->SetBaseImage(counted == 0 ? siNotRun : image);
    }
}

// A full disk or a vanished folder must not cost the operator the end of the
// run: the row stays queued in the log and goes out with the next write. The
// run fails with the file's error, which the final dialog lists.
bool TProcessRunner::WriteValueLog(bool bPassed)
{
    try {
        TValueLog::Instance()->Write(bPassed, FsOperatorName);
    } catch (const std::exception &e) {
        const QString text = ExceptionText(e);
        TMsg::Error(text);
        // Keeps the closing message in line with the outcome: a run without failures whose row was
        // lost goes from 0 to 1 and is reported with 1 error.
        ++fJobFailureCounter;
        FFailures << QStringLiteral("Error: ") + text;
        return false;
    }
    return true;
}

void TProcessRunner::FailFinishedRun(const QString &sReason)
{
    fbFinishFailed = true;
    FFailures << sReason;
    emit NodeFailed(nullptr, sReason);
}

bool TProcessRunner::ShowQueuedError()
{
    return AskOperator([this] { return FOperator->ShowQueuedError(FsOperatorName); });
}

// The error report prints, the final dialog may fail to show: the run must
// still come to its end, or the station stays "running" with nothing to do.
bool TProcessRunner::AskOperator(const std::function<bool()> &aQuestion)
{
    // No operator counts as a no. Because of this test, the questions passed in can use FOperator
    // without checking it themselves.
    if (!FOperator)
        return false;
    try {
        return aQuestion();
    } catch (const std::exception &e) {
        TMsg::Error(ExceptionText(e));
        return false;
    }
}

bool TProcessRunner::EndOnFailureFlag() const
{
    return TRegIO::Instance()->EndOnFailure;
}

void TProcessRunner::InformationBox(const QString &sText)
{
    if (FOperator)
        FOperator->InformationBox(sText);
}

// Queued calls and result handlers are entered from the event loop: what
// escapes them is reported as the application's handler would, at fatal
// level, and goes no further.
void TProcessRunner::RunGuarded(const std::function<void()> &aAction)
{
    try {
        aAction();
    } catch (const std::exception &e) {
        // The action ends where it threw and nothing is rolled back. A queued file that fails to
        // load, for example, is reported here and its automatic start is skipped.
        TMsg::Fatal(ExceptionText(e));
    }
}
