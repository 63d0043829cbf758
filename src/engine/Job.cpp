#include "Job.h"

#include "Command.h"
#include "EngineUtils.h"
#include "TestTree.h"

TJob *TJob::CreateNewJob(const QString &sNodeLabel, TTestTree *tvTree, TTestNode *tnCurrentNode, TCommand *aCmd,
    ECaseType eType, bool bExpanded)
{
    // Made in one piece: every node keeps its text for the whole load.
    const QString text = tvTree->TextForNewChild(tnCurrentNode, sNodeLabel);
    auto job = std::make_unique<TJob>(eType, aCmd, bExpanded);
    TJob *result = job.get();
    tvTree->AddNode(tnCurrentNode, text, std::move(job), eType == ecDummy ? siDummy : siNotRun);
    TMsg::Hint(text);
    return result;
}

TJob::TJob(ECaseType eType, TCommand *aCmd, bool bExpanded)
    : FCmd(aCmd)
    , FCaseType(eType)
    , fbExpanded(bExpanded)
{
}

TJob::~TJob()
{
    // The command outlives the tree (the registry is released after it):
    // a step still running must not call back into a freed job.
    if (fbRunning && FCmd)
        DetachAndCancel();
}

// What a command's Cancel raises is reported; the step ends all the same.
bool TJob::DetachAndCancel()
{
    FCmd->OnResult = nullptr;
    try {
        FCmd->Cancel();
        return true;
    } catch (const std::exception &e) {
        TMsg::Fatal(ExceptionText(e));
        return false;
    }
}

int TJob::BaseImage() const
{
    if (!fTreeNode)
        return siNone;
    return fTreeNode->StateIndex() - (fbBreakPoint ? 1 : 0);
}

void TJob::SetBaseImage(int iBase)
{
    if (fTreeNode)
        fTreeNode->SetStateIndex(iBase + (fbBreakPoint ? 1 : 0));
}

void TJob::Reset()
{
    fbPassed = false;
    if (FCaseType == ecDummy)
        SetBaseImage(siDummy);
    else
        SetBaseImage(fbEnabled ? siNotRun : siDisabled);
}

void TJob::SetEnabled(bool aValue)
{
    if (fbEnabled == aValue)
        return;
    fbEnabled = aValue;
    if (!aValue)
        SetBaseImage(siDisabled);
    else
        SetBaseImage(FCaseType == ecDummy ? siDummy : siNotRun);
}

void TJob::SetBreakPoint(bool aValue)
{
    if (fbBreakPoint == aValue)
        return;
    const int base = BaseImage();
    fbBreakPoint = aValue;
    SetBaseImage(base);
}

QString TJob::GetName() const
{
    return fTreeNode ? fTreeNode->Text() : QString();
}

void TJob::Execute(const QString &sParameter)
{
    fbRunning = true;
    if (!FCmd) {
        if (FCaseType != ecDummy)
            SetBaseImage(siRunning);
        fbPassed = true;
        ResultArrived(nullptr);
        return;
    }
    SetBaseImage(siRunning);
    fbPassed = false;
    FCmd->OnResult = [this](void *aSender) { ResultArrived(aSender); };
    try {
        FCmd->Execute(sParameter);
    } catch (const std::exception &e) {
        ExecuteFailed(ExceptionText(e));
    }
}

// A command that raises instead of concluding would leave the step running
// and the station waiting for an operator who cannot tell why.
void TJob::ExecuteFailed(const QString &sMessage)
{
    TMsg::Fatal(sMessage);
    if (!fbRunning)
        return; // it concluded before it raised; the runner has moved on
    DetachAndCancel();
    FCmd->CmdResult = crFailed;
    FCmd->SetErrorText(sMessage);
    ResultArrived(FCmd);
}

void TJob::Cancel()
{
    fbRunning = true;
    if (FCmd && !DetachAndCancel())
        FCmd->CmdResult = crCancelled;
    ResultArrived(FCmd);
}

// Results arrive from timers, sockets and queued calls: nothing may escape
// into the event loop, and an invalid result must still end the step.
void TJob::ResultArrived(void *Sender)
{
    try {
        Conclusion(Sender);
    } catch (const std::exception &e) {
        const QString text = ExceptionText(e);
        TMsg::Fatal(text);
        if (!fbRunning || !FCmd)
            return;
        FCmd->CmdResult = crFailed;
        FCmd->SetErrorText(text);
        try {
            Conclusion(Sender);
        } catch (const std::exception &again) {
            TMsg::Fatal(ExceptionText(again));
        }
    }
}

void TJob::Conclusion(void *Sender)
{
    (void)Sender;
    if (TMsg::Shows(eDebug))
        TMsg::Debug(QStringLiteral("TJob.Conclusion: ") + GetName());
    if (FCmd) {
        FCmd->OnResult = nullptr;
        switch (FCmd->CmdResult) {
        case crDone:
        case crBreak:
            fbPassed = true;
            SetBaseImage(siDone);
            break;
        case crFailed:
        case crCancelled:
            fbPassed = false;
            SetBaseImage(siFailed);
            break;
        case crOk:
            fbPassed = true;
            SetBaseImage(siOk);
            break;
        default:
            throw EMsg(0x07010A, int(FCmd->CmdResult));
        }
    }
    fbRunning = false;
    UpdateParents(FCmd ? int(FCmd->CmdResult) : 0);
    if (OnFinished != nullptr && *OnFinished)
        (*OnFinished)(this);
}

int TJob::ImageFromChildren(const TTestNode *aParent, bool bIgnoreNotRun, int iErrValue, int *iCounted)
{
    const TTestNode::TChildCounts &counts = aParent->ChildCounts();
    if (counts.Invalid > 0)
        throw EMsg(0x07020A, iErrValue);
    if (iCounted)
        *iCounted = counts.Failed + counts.Passed + counts.Running + (bIgnoreNotRun ? 0 : counts.NotRun);
    if (counts.Failed > 0)
        return siFailed;
    if (counts.Running > 0 || (!bIgnoreNotRun && counts.NotRun > 0))
        return siRunning;
    return siOk;
}

// Every ancestor, not only while the node is its parent's last child: after
// a skip to the final cases, a jump or a disabled last child the case would
// otherwise go on showing "running".
void TJob::UpdateParents(int iErrValue)
{
    for (TTestNode *parent = fTreeNode ? fTreeNode->Parent() : nullptr; parent; parent = parent->Parent()) {
        TJob *job = parent->Job();
        if (!job || !job->Enabled())
            continue; // a disabled case keeps showing that it is disabled
        job->SetBaseImage(ImageFromChildren(parent, false, iErrValue));
    }
}
