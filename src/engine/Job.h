#pragma once

// One job per tree node: what the node is (test case, final test case, step,
// dummy), its command, whether it is enabled, has a break point, is shown
// expanded by default and passed; and the state image it shows.

#include "foundation/BlockPool.h"
#include "foundation/Msg.h"

#include <QString>

#include <cstdint>

class TCommand;
class TTestNode;
class TTestTree;

enum ECaseType : std::uint8_t {
    ecNormalCase = 0,
    ecFinalCase = 1,
    ecWorkCase = 2,
    ecDummy = 3,
};

// Base state images; a node with a break point shows base + 1.
enum EStateImage : std::uint8_t {
    siNone = 0,
    siDummy = 1,
    siDisabled = 3,
    siFailed = 5,
    siNotRun = 7,
    siRunning = 9,
    siDone = 11,
    siOk = 13,
    siLast = 14,
};

class TJob : public TPooled
{
public:
    // Creates the job and its node as the last child of tnCurrentNode (null:
    // top level). The node text is the node's number ("2.3.1.") , a blank
    // and sNodeLabel; it is logged as a hint. Image 1 for a dummy, else 7.
    static TJob *CreateNewJob(const QString &sNodeLabel, TTestTree *tvTree, TTestNode *tnCurrentNode, TCommand *aCmd,
        ECaseType eType, bool bExpanded);

    // The node it belongs to is set when a node takes it (TTestNode::SetJob).
    TJob(ECaseType eType, TCommand *aCmd, bool bExpanded);
    ~TJob();

    TJob(const TJob &) = delete;
    TJob &operator=(const TJob &) = delete;

    TTestNode *TreeNode() const { return fTreeNode; }
    ECaseType CaseType() const { return FCaseType; }
    TCommand *Cmd() const { return FCmd; }
    bool Expanded() const { return fbExpanded; }
    bool Passed() const { return fbPassed; }
    bool Enabled() const { return fbEnabled; }
    bool BreakPoint() const { return fbBreakPoint; }
    // Between Execute and Conclusion.
    bool Running() const { return fbRunning; }

    // Called after every conclusion; the runner attaches itself. Not owned:
    // one handler of the runner's serves every job of the tree.
    const TNotifyEvent *OnFinished = nullptr;

    void Reset();
    void SetEnabled(bool aValue);
    void SetBreakPoint(bool aValue);
    void Execute(const QString &sParameter);
    // Detaches from the command, cancels it and concludes at once.
    void Cancel();
    void Conclusion(void *Sender);
    QString GetName() const;

    // The node's image without / with the break-point offset.
    int BaseImage() const;
    void SetBaseImage(int iBase);

    // The image a test case takes from its children: dummies and disabled
    // children are ignored, a failed one wins, then not run or running;
    // with bIgnoreNotRun the not-run children are ignored too. iCounted
    // gives how many children took part. Raises 07020A (value = iErrValue)
    // for an image outside 1..14.
    static int ImageFromChildren(const TTestNode *aParent, bool bIgnoreNotRun, int iErrValue, int *iCounted = nullptr);

private:
    friend class TTestNode;
    void UpdateParents(int iErrValue);
    void ResultArrived(void *Sender);
    void ExecuteFailed(const QString &sMessage);
    // Clears the command's OnResult and cancels it; false when Cancel raised.
    bool DetachAndCancel();

    TTestNode *fTreeNode = nullptr;
    TCommand *FCmd;
    ECaseType FCaseType;
    bool fbExpanded;
    bool fbEnabled = true;
    bool fbBreakPoint = false;
    bool fbPassed = false;
    bool fbRunning = false;
};
