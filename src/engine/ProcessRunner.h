#pragma once

// The process runner: owns the test-case tree and walks it, one node at a
// time through its job, and decides after every job where to go next. The
// state of the run is the enabled and checked state of the process actions.
// It is not a window: the main window and the headless runner show its tree
// and actions and drive it; what it needs from a person goes through
// TOperator. Everything runs on the main thread. A node is executed from a
// queued invocation, so the decision taken inside a command's conclusion
// unwinds before the next command starts.

#include "Job.h"
#include "Measurement.h"
#include "TestTree.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>

class TOperator;

enum EProcessState : int {
    psNoProcess = 0,
    psReady = 1,
    psRunning = 2,
    psStepping = 3,
    psContinued = 4,
    psPaused = 5,
    psStopping = 6,
};

enum EProcessAction : int {
    paStart = 0,
    paStep,
    paPause,
    paContinue,
    paStop,
    paReset,
    paBreakPoint,
    paToggle,
    paFileMenu,
    paOpen,
    paReload,
    paCount,
};

struct TActionState {
    bool Enabled = false;
    bool Checked = false;
    bool operator==(const TActionState &) const = default;
};

// Offered every keyboard short-cut first; a hook that handles the key sets
// bHandled. iKeyCode is the virtual key code (Enter 13, Escape 27).
using TKeyHook = std::function<void(int iKeyCode, bool &bHandled)>;

class TProcessRunner : public QObject
{
    Q_OBJECT
public:
    explicit TProcessRunner(TOperator *aOperator, QObject *aParent = nullptr);
    ~TProcessRunner() override;

    // The runner of this process, for the commands (the newest one made).
    static TProcessRunner *Current();

    TTestTree *Tree() const { return FTree; }
    TOperator *Operator() const { return FOperator; }
    void SetOperator(TOperator *aOperator) { FOperator = aOperator; }

    // Forgets the run and deletes every node and job. Call it before the
    // device registry is released: a running job detaches from its command.
    void ClearTree();
    // Makes the runner every job's OnFinished (after a load).
    void AttachJobs();

    int ProcessState() const { return FiProcessState; }
    // Raises 01020A (value = state) above 6.
    void SetProcessState(int iState);
    TActionState Action(EProcessAction eAction) const { return FActions[std::size_t(eAction)]; }
    bool IsEnabled(EProcessAction eAction) const { return Action(eAction).Enabled; }
    bool IsChecked(EProcessAction eAction) const { return Action(eAction).Checked; }

    // Operator actions.
    void Start();
    void Reset();
    void Step();
    void Continue();
    void Pause();
    void Stop();
    void SetBreakPoint();
    void ToggleEnabled();
    // Ctrl+click: a test case runs as a whole and pauses after it, a step
    // runs as by Step. Shift+click toggles enabling. A plain click while
    // neither Start nor Step is checked forgets the current node.
    void NodeCtrlClick(TTestNode *aNode);
    void NodeShiftClick(TTestNode *aNode);
    void TreeClick();
    // The selection the actions work on; none while Start is checked.
    void SelectNode(TTestNode *aNode);
    // ">CallTestItem>" from the test manual page.
    void CallTestItem(const QString &sName);

    // For the flow commands.
    bool SetTestCaseStatus(const QString &aName, bool aEnabled);
    bool SetGotoCase(const QString &aName);
    void SetExitAfterFailure();
    bool SkipErrors() const;
    QString OperatorName() const { return FsOperatorName; }
    void SetOperatorName(const QString &aName);
    // Queues a definition file to load outside the caller's stack; with
    // bAutoStart the process starts once it loaded.
    void InitNewDefFile(const QString &sFileName, bool bAutoStart);
    // The key hook of a waiting command; OfferKey passes a key to it and
    // returns whether it was handled. bMeasures: the command measures until
    // its key comes (the interactive audio checks), as against one that only
    // waits for the key: an unattended operator lets such a measurement run
    // first. Both emit KeyHookChanged.
    void SetKeyHook(TKeyHook aHook, bool bMeasures = false);
    void ClearKeyHook();
    const TKeyHook &OnKeyContinue() const { return fOnKeyContinue; }
    bool KeyContinueMeasures() const { return fbKeyContinueMeasures; }
    bool OfferKey(int iKeyCode);

    // What the running step tells the operator beside its record, for the
    // window's step strip and the headless log: that it waits at most
    // iMilliseconds from now, and what ends it on a key ("Press Enter to
    // accept, Esc to fail"). Both hold until the step ends. The static forms
    // tell the current runner, if there is one.
    void AnnounceWait(int iMilliseconds);
    void AnnounceKeys(const QString &sHint);
    static void AnnounceWaitOfStep(int iMilliseconds);
    static void AnnounceKeysOfStep(const QString &sHint);
    // A value the step reads while it has not judged yet (a meter check that
    // waits for its value to come within its limits); what it judges goes
    // to the run record as a measurement instead.
    static void AnnounceReadingOfStep(const TMeasurement &aReading);

    // Runs aNode (or the current node when null) from a queued invocation.
    void RunNode(TTestNode *aNode);

    TTestNode *CurrentNode() const { return fCurrentNode; }
    TTestNode *GotoNode() const { return fGotoNode; }
    TTestNode *PauseMark() const { return fNodeAfterEntireTestCase; }
    int JobFailureCounter() const { return fJobFailureCounter; }
    bool ExitAfterFailure() const { return fbExitAfterFailure; }
    // The final dialog's entries collected during the run.
    QStringList Failures() const { return FFailures; }
    // From a handler of ProcessFinished: the run cannot end as passed (its
    // record was not kept); sReason joins the final dialog's entries.
    void FailFinishedRun(const QString &sReason);

signals:
    void ProcessStateChanged(int iState);
    // A command installed or removed the key hook.
    void KeyHookChanged();
    // A run began with its first node / ended (states settled, value log
    // written, before the final dialog); bCancelled: it was stopped.
    void ProcessStarted();
    void ProcessFinished(bool bPassed, bool bCancelled);
    // Some action's enabled or checked state changed.
    void ActionsChanged();
    // A node's job starts, and concluded (before the runner decides where to
    // go next): steps and test cases alike.
    void NodeStarted(TTestNode *aNode);
    void NodeFinished(TTestNode *aNode);
    // A node that did not pass, with its entry of the final dialog
    // ("Error: ", "Paused: " or "Stopped: " and the node's text); no node
    // for a reason of FailFinishedRun.
    void NodeFailed(TTestNode *aNode, const QString &sEntry);
    // See AnnounceWait and AnnounceKeys.
    void StepWaits(int iMilliseconds);
    void StepKeys(const QString &sHint);
    void StepReads(const TMeasurement &aReading);

protected:
    bool event(QEvent *aEvent) override;

private:
    class TExecuteEvent;
    void SetChecked(EProcessAction eAction, bool bChecked);
    void ApplyMenuRule();
    void DoStart();
    void DoReset();
    void DoStop();
    // Step (psStepping) or Continue (psContinued) from the selected node.
    void RunSelected(int iState);
    void ToggleNode(TTestNode *aNode);
    // A job is running or about to run.
    bool Busy() const;
    void PostExecute();
    void ExecuteCurrent(std::uint64_t iToken);
    void CancelCurrentJob();
    void JobFinished(TJob *aJob);
    void Decide(TJob *aJob);
    bool HandleFailure(TJob *aJob);
    bool SkipToFinalCase();
    void ChooseNext();
    void FinishProcess(bool bPassed);
    void SettleRunningCases();
    // False when the row could not be written: that is a failure of the run.
    bool WriteValueLog(bool bPassed);
    TTestNode *NextEnabled(const TTestNode *aNode) const;
    void LoadQueuedFile();
    bool EndOnFailureFlag() const;
    // The queued error report; true when the operator chose to end the run.
    bool ShowQueuedError();
    // An operator's answer; what the window raises is logged, counts as no.
    bool AskOperator(const std::function<bool()> &aQuestion);
    void InformationBox(const QString &sText);
    static void RunGuarded(const std::function<void()> &aAction);

    TTestTree *FTree;
    TOperator *FOperator;
    // Every job's OnFinished points here (AttachJobs).
    const TNotifyEvent FJobFinished = [this](void *aSender) { JobFinished(static_cast<TJob *>(aSender)); };
    std::array<TActionState, paCount> FActions {};
    int FiProcessState = psNoProcess;

    TTestNode *fCurrentNode = nullptr;
    TTestNode *fGotoNode = nullptr;
    TTestNode *fNodeAfterEntireTestCase = nullptr;
    int fJobFailureCounter = 0;
    bool fbExitAfterFailure = false;
    QString FsOperatorName;
    QStringList FFailures;
    bool fbFinishFailed = false;
    TKeyHook fOnKeyContinue;
    bool fbKeyContinueMeasures = false;

    // A posted execution runs only while its token is the current one: a
    // cancel or a cleared tree makes it stale.
    std::uint64_t FiExecuteToken = 0;
    bool fbExecutePending = false;

    QString fsNewDefFileName;
    bool fbAutoStart = false;
};
